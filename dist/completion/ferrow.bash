# bash completion for ferrow(1): the options (one dash, as in the usage
# listing), the -remove policies, and file names after the options that take
# a path.

_ferrow() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    _init_completion -n = || return
  else
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    # Readline splits "-remove=u" into "-remove", "=" and "u".
    if [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
      prev=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == = ]]; then
      cur=
    fi
  fi

  local options="-ics -caldav -cal -netrc -remove -timeout -allow-empty -dry-run -quiet -config -help -version -legal"
  local policies="all unknown error"

  # -option=value: complete the value after the "=".
  if [[ $cur == -*=* ]]; then
    prev=${cur%%=*}
    cur=${cur#*=}
  fi

  case ${prev#-} in
    -remove | remove)
      COMPREPLY=($(compgen -W "$policies" -- "$cur"))
      return
      ;;
    -ics | ics | -netrc | netrc | -config | config)
      COMPREPLY=($(compgen -f -- "$cur"))
      compopt -o filenames 2>/dev/null
      return
      ;;
    -caldav | caldav | -cal | cal | -timeout | timeout)
      return
      ;;
  esac

  if [[ $cur == -* || -z $cur ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  fi
}

complete -F _ferrow ferrow
