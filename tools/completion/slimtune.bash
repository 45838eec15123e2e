# bash completion for slimtune: the module name or pattern first, then the switches and the
# run's options. The lists are those of --help (src/driver/base/help.cc; help_test.cc checks).
_slimtune() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local switches="-NP -NS -NSL -NB"
  if [ "$COMP_CWORD" -eq 1 ]; then
    case $cur in
      -*) COMPREPLY=($(compgen -W "--help --version" -- "$cur")) ;;
      *)
        # Folders to go into, and the modules in them (letter case ignored, as the program does).
        local IFS=$'\n'
        COMPREPLY=($(compgen -d -S / -- "$cur"; compgen -f -- "$cur" | grep -i '\.xm$'))
        compopt -o nospace -o filenames 2>/dev/null
        ;;
    esac
    return 0
  fi
  # --output=DIR|FILE (-o DIR, --output DIR): the folder the modules are written to (or the one
  # module's file). Bash may have split the word at "=".
  local before=${COMP_WORDS[COMP_CWORD-1]} prefix= folder=
  if [[ $cur == --output=* ]]; then
    prefix=--output= folder=${cur#--output=}
  elif [[ $before == = && ${COMP_WORDS[COMP_CWORD-2]} == --output ]]; then
    folder=$cur
  elif [[ ($before == -o || $before == --output) && $cur != = ]]; then
    folder=$cur
  elif ! [[ $cur == = && $before == --output ]]; then
    folder=-
  fi
  if [ "$folder" != - ]; then
    local IFS=$'\n'
    COMPREPLY=($(compgen -d -S / -P "$prefix" -- "$folder"))
    compopt -o nospace -o filenames 2>/dev/null
    return 0
  fi
  # The run's options: whole words, each given once.
  if [[ $cur == --* ]]; then
    local options=(--dry-run --recursive --keep-going --output= --quiet --json --jobs=) unused=() option
    for option in "${options[@]}"; do
      [[ " ${COMP_WORDS[*]:1:COMP_CWORD-1} " == *" ${option%=}"[=\ ]* ]] || unused+=("$option")
    done
    COMPREPLY=($(compgen -W "${unused[*]}" -- "$cur"))
    [[ ${COMPREPLY[*]} == *= ]] && compopt -o nospace 2>/dev/null
    return 0
  fi
  local word used=" "
  for word in "${COMP_WORDS[@]:2:COMP_CWORD-2}"; do used+="${word^^} "; done
  local left=() one
  for one in $switches; do [[ $used == *" $one "* ]] || left+=("$one"); done
  COMPREPLY=($(compgen -W "${left[*]}" -- "${cur^^}"))
}
complete -F _slimtune slimtune
