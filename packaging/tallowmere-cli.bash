# bash completion for tallowmere-cli
_tallowmere_cli() {
  local cur prev command i
  COMPREPLY=()
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  command=
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -*) ;;
      *) command=${COMP_WORDS[i]}; break ;;
    esac
  done

  if [[ -z $command ]]; then
    COMPREPLY=($(compgen -W 'disks scan files recover image --help --version' -- "$cur"))
    return
  fi

  case $prev in
    --to)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -d -- "$cur"))
      return ;;
    --types)
      # A comma-separated list: complete the item after the last comma.
      local done=${cur%"${cur##*,}"} item=${cur##*,}
      COMPREPLY=($(compgen -P "$done" -W 'photo audio video document archive others all jpg cr2 nef arw dng png mp4 mov mp3 wav pdf zip' -- "$item"))
      compopt -o nospace 2>/dev/null
      return ;;
  esac

  local options
  case $command in
    disks) options='--all --json --quiet' ;;
    scan) options='--fast --new --json --quiet' ;;
    files) options='--json --quiet' ;;
    recover) options='--to --types --fast --new --json --quiet' ;;
    image) options='--quiet' ;;
    *) return ;;
  esac
  if [[ $cur == -* || $command == disks ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  # Sources: /dev nodes and image files.
  compopt -o filenames 2>/dev/null
  if [[ $cur == /dev/* ]]; then
    COMPREPLY=($(compgen -f -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur") $(compgen -W "$options" -- "$cur"))
  fi
}
complete -F _tallowmere_cli tallowmere-cli
