# Types a line into an interactive zsh that has the completions of the folder
# loaded, presses Tab, and prints what the terminal then shows.
#   zsh -f zsh_complete.zsh COMPLETIONS_FOLDER LINE
zmodload zsh/zpty
zpty z 'zsh -f -i'
zpty -w z "PS1='> '; fpath=(${(q)1} \$fpath); autoload -U compinit; compinit -u -D; zstyle ':completion:*' list-prompt ''; print READY"
out=
integer i
for (( i = 0; i < 100; i++ )); do
  zpty -r -t z chunk && out+=$chunk
  [[ $out == *$'\nREADY'* ]] && break
  sleep 0.05
done
zpty -w -n z "$2"$'\t'
# Until the terminal has been quiet for a moment after the completion came.
out=
integer quiet=0
for (( i = 0; i < 100 && quiet < 12; i++ )); do
  if zpty -r -t z chunk; then
    out+=$chunk
    quiet=0
  else
    [[ -n $out ]] && (( quiet++ ))
    sleep 0.05
  fi
done
print -r -- "$out"
zpty -d z
