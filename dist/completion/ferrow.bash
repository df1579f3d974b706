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

  local options="-ics -caldav -cal -netrc -oauth -login -remove -name -timeout -jobs -allow-empty -full -dry-run -quiet -metrics -config -help -version -legal
    -include -exclude -past -future -busy-only -alarms -prefix -transp"
  local policies="all unknown error"
  local fields="summary= description= location= categories= class= status= any="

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
    -include | include | -exclude | exclude)
      COMPREPLY=($(compgen -W "$fields" -- "$cur"))
      compopt -o nospace 2>/dev/null
      return
      ;;
    -alarms | alarms)
      COMPREPLY=($(compgen -W "keep drop" -- "$cur"))
      return
      ;;
    -transp | transp)
      COMPREPLY=($(compgen -W "keep opaque transparent" -- "$cur"))
      return
      ;;
    -ics | ics | -netrc | netrc | -oauth | oauth | -login | login | -config | config | -metrics | metrics)
      COMPREPLY=($(compgen -f -- "$cur"))
      compopt -o filenames 2>/dev/null
      return
      ;;
    -caldav | caldav | -cal | cal | -name | name | -timeout | timeout | -jobs | jobs | -past | past | -future | future | -prefix | prefix)
      return
      ;;
  esac

  if [[ $cur == -* || -z $cur ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  fi
}

complete -F _ferrow ferrow
