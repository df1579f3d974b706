#!/usr/bin/env bash
# The bash completion loads in a non-interactive bash and completes the
# options and the -remove policies, alone and under bash-completion; the zsh
# completion loads through compinit. Both know every option of the usage
# listing.
#   completion_test.sh COMPLETION_DIR FERROW_BINARY
set -uo pipefail
. "$(dirname "$0")/lib.sh"
dir=$1 ferrow=$2
bash_file=$dir/ferrow.bash zsh_file=$dir/_ferrow

out=$(bash -c 'source "$1" && complete -p ferrow' _ "$bash_file" 2>&1)
[ "$out" = "complete -F _ferrow ferrow" ] || fail "complete -p ferrow: $out"

# word list (the last word is the one completed) | expected candidates
cases=(
  "-remove ''|all unknown error"
  "--remove u|unknown"
  "-remove=e|error"
  "-re|-remove"
  "-d|-dry-run"
  "-cal ''|"
  "-name ''|"
  "-na|-name"
  "-caldav https://|"
  "-timeout ''|"
  "-ics x -q|-quiet"
  "-transp ''|keep opaque transparent"
  "-alarms=d|drop"
  "-include c|categories= class="
  "-past ''|"
  "-bu|-busy-only"
  "-me|-metrics"
)
bash_completion=/usr/share/bash-completion/bash_completion
for loader in none "$bash_completion"; do
  if [ "$loader" != none ] && [ ! -r "$loader" ]; then
    echo "bash-completion not installed: completion under it skipped" >&2
    continue
  fi
  for c in "${cases[@]}"; do
    words=${c%%|*} want=${c#*|}
    got=$(bash -c '
      [ "$1" = none ] || source "$1"
      source "$2"
      eval "words=($3)"
      line="ferrow ${words[*]}"
      COMP_LINE=$line COMP_POINT=${#line}
      # Split as readline does: "=" breaks words when COMP_WORDBREAKS holds it.
      COMP_WORDS=(ferrow)
      for w in "${words[@]}"; do
        if [[ $COMP_WORDBREAKS == *=* && $w == -*=* ]]; then COMP_WORDS+=("${w%%=*}" = "${w#*=}"); else COMP_WORDS+=("$w"); fi
      done
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      _ferrow ferrow "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
      echo "${COMPREPLY[*]}"' _ "$loader" "$bash_file" "$words" 2>&1)
    [ "$got" = "$want" ] || fail "bash ($loader) ferrow $words: got '$got', want '$want'"
  done
done

while read -r option; do
  [ ${#option} -le 2 ] && continue  # -h and -v are shorthands of -help and -version
  all=$(bash -c 'source "$1"; COMP_WORDS=(ferrow -); COMP_CWORD=1; _ferrow; echo " ${COMPREPLY[*]} "' _ "$bash_file")
  [[ $all == *" $option "* ]] || fail "bash completion lacks $option"
  grep -qE -- "'(\([^)]*\))?\*?$option\[" "$zsh_file" || grep -qF -- "{$option," "$zsh_file" ||
    fail "zsh completion lacks $option"
done < <(help_options "$ferrow")

if command -v zsh >/dev/null; then
  zsh -n "$zsh_file" || fail "zsh -n $zsh_file"
  out=$(zsh -f -c 'fpath=("$1" $fpath); autoload -Uz compinit; compinit -u -D; print -r -- ${_comps[ferrow]}' _ "$dir" 2>&1)
  [ "$out" = "_ferrow" ] || fail "compinit did not register _ferrow: $out"
else
  echo "zsh not installed: its completion is checked only by text" >&2
fi
finish
