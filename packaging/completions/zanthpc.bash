# bash completion for zanthpc: commands, forms, options and file arguments.

_zanthpc() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            list | convert | new | pack)
                command=${COMP_WORDS[i]}
                break
                ;;
        esac
    done
    COMPREPLY=()

    case $prev in
        --to)
            mapfile -t COMPREPLY < <(compgen -W "folder kvx zanth project" -- "$cur")
            return
            ;;
        -o)
            compopt -o filenames 2>/dev/null
            if [[ $command == pack ]]; then
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            else
                mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            fi
            return
            ;;
        --name)
            return
            ;;
    esac

    if [[ -z $command ]]; then
        mapfile -t COMPREPLY < <(compgen -W "list convert new pack --help --version" -- "$cur")
        return
    fi

    local options
    case $command in
        list) options="--json --help" ;;
        convert) options="--to -o --name --help" ;;
        new) options="--classic --to -o --name --help" ;;
        pack) options="-o --help" ;;
    esac
    if [[ $cur == -* || $command == new ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi
    # SOURCE: a plugin folder or a package file.
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

complete -F _zanthpc zanthpc
