# fish completion for zanthpc: commands, forms, options and file arguments.

set -l commands list convert new pack

complete -c zanthpc -f
complete -c zanthpc -n "not __fish_seen_subcommand_from $commands" -a list -d 'Print the plugin tree'
complete -c zanthpc -n "not __fish_seen_subcommand_from $commands" -a convert -d 'Write the plugin in another form'
complete -c zanthpc -n "not __fish_seen_subcommand_from $commands" -a new -d 'Write a new empty plugin'
complete -c zanthpc -n "not __fish_seen_subcommand_from $commands" -a pack -d 'Turn a folder or an old plugin into a .kvx'
complete -c zanthpc -n "not __fish_seen_subcommand_from $commands" -l help -d 'Show the usage'
complete -c zanthpc -n "not __fish_seen_subcommand_from $commands" -l version -d 'Show the version'

# SOURCE: a plugin folder or a package file.
complete -c zanthpc -n "__fish_seen_subcommand_from list convert pack" -F
complete -c zanthpc -n "__fish_seen_subcommand_from $commands" -l help -d 'Show the usage'
complete -c zanthpc -n "__fish_seen_subcommand_from list" -l json -d 'Print the tree as JSON'
complete -c zanthpc -n "__fish_seen_subcommand_from convert new" -l to -x -a 'folder kvx zanth project' -d 'The form to write'
complete -c zanthpc -n "__fish_seen_subcommand_from convert new" -s o -x -a '(__fish_complete_directories)' -d 'The output folder'
complete -c zanthpc -n "__fish_seen_subcommand_from convert new" -l name -x -d 'The name of the plugin'
complete -c zanthpc -n "__fish_seen_subcommand_from new" -l classic -d 'The classic platform folders'
complete -c zanthpc -n "__fish_seen_subcommand_from pack" -s o -r -F -d 'The package file'
