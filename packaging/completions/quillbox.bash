# bash completion for quillbox: subcommands, flags (one or two dashes),
# shells for shell-init, files where a file is expected.

_quillbox() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    # -n =: keep -name=value one word; its value is completed below.
    _init_completion -n = || return
  else
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
    # Readline splits -name=value at the equals sign: complete the value as
    # after -name value.
    if [[ $cur == = ]]; then
      cur=
    elif [[ $prev == = ]] && ((cword >= 2)); then
      prev=${COMP_WORDS[cword - 2]}
    fi
  fi

  local subcommands="find search add import shell-init help"
  local server_flags="-port -host -vault -seed -no-browser -exit-on-idle
    -exit-on-close -env -share-port -pin -share -h -help -version -v"
  local client_flags="-port -vault -h -help"

  # The first word that is not a flag (nor a flag's value) names the
  # subcommand.
  local sub='' i w
  for ((i = 1; i < cword; i++)); do
    w=${words[i]}
    case $w in
      --) break ;;
      -port | --port | -host | --host | -vault | --vault | -seed | --seed | \
        -exit-on-idle | --exit-on-idle | -exit-on-close | --exit-on-close | \
        -env | --env | -share-port | --share-port | -pin | --pin | \
        -limit | --limit | -height | --height | -title | --title | -from | --from | \
        -top | --top | -skip | --skip | -group | --group)
        # Its value follows, after an equals sign when readline split there.
        [[ ${words[i + 1]-} == = ]] && ((i++))
        ((i++))
        ;;
      -*) ;;
      *)
        sub=$w
        break
        ;;
    esac
  done

  # Values of the flag before the cursor.
  case ${prev#-} in
    -vault | vault | -seed | seed)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    -env | env)
      mapfile -t COMPREPLY < <(compgen -W "dev prod" -- "$cur")
      return
      ;;
    -from | from)
      mapfile -t COMPREPLY < <(compgen -W "toml cheat markdown bash zsh fish quillbox" -- "$cur")
      return
      ;;
    -port | port | -host | host | -share-port | share-port | -pin | pin | \
      -exit-on-idle | exit-on-idle | -exit-on-close | exit-on-close | -limit | limit | \
      -height | height | -title | title | -top | top | -skip | skip | -group | group)
      return
      ;;
  esac

  # -name=value: complete the value.
  if [[ $cur == -*=* ]]; then
    local name=${cur%%=*} value=${cur#*=}
    case ${name#-} in
      -vault | vault | -seed | seed)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$value")
        ;;
      -env | env) mapfile -t COMPREPLY < <(compgen -W "dev prod" -- "$value") ;;
      -from | from) mapfile -t COMPREPLY < <(compgen -W "toml cheat markdown bash zsh fish quillbox" -- "$value") ;;
    esac
    return
  fi

  case $sub in
    "")
      if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$server_flags" -- "$cur")
        # --name works as well as -name.
        [[ $cur == --* ]] && mapfile -t COMPREPLY < <(compgen -W "$(printf -- '-%s ' $server_flags)" -- "$cur")
      else
        mapfile -t COMPREPLY < <(compgen -W "$subcommands" -- "$cur")
      fi
      ;;
    shell-init)
      [[ $prev == shell-init ]] && mapfile -t COMPREPLY < <(compgen -W "bash zsh fish" -- "$cur")
      ;;
    search)
      [[ $cur == -* ]] && mapfile -t COMPREPLY < <(compgen -W "$client_flags -limit -json -explain" -- "$cur")
      ;;
    find)
      [[ $cur == -* ]] && mapfile -t COMPREPLY < <(compgen -W "$client_flags -height" -- "$cur")
      ;;
    add)
      [[ $cur == -* ]] && mapfile -t COMPREPLY < <(compgen -W "$client_flags -title" -- "$cur")
      ;;
    import)
      if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$client_flags -from -top -skip -group -dry-run -yes" -- "$cur")
      else
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      fi
      ;;
  esac
}

complete -F _quillbox quillbox
