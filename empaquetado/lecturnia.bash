# bash completion for lecturnia. The options of each command are read from
# its own --help, so they follow the program.

_lecturnia_opciones() {
  "$1" "$2" --help 2>/dev/null | grep -o -- '--[a-z][a-z-]*' | sort -u
}

_lecturnia() {
  local programa=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]} orden=${COMP_WORDS[1]}
  local IFS=$'\n'
  COMPREPLY=()

  if ((COMP_CWORD == 1)); then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W $'--help\n--version' -- "$cur"))
    else
      # A folder or file opens the window with it loaded.
      COMPREPLY=($(compgen -W $'convertir\nextraer\nunir\nanalizar\nweb\nregistro' -- "$cur") $(compgen -f -- "$cur"))
      compopt -o filenames 2>/dev/null
    fi
    return
  fi

  case $prev in
    --formatos) COMPREPLY=($(compgen -W $'pdf\ntxt\nword\npdf,txt,word' -- "$cur")); return ;;
    --compresion) COMPREPLY=($(compgen -W $'alta\nmedia\nbaja' -- "$cur")); return ;;
    --perfil) COMPREPLY=($(compgen -W $'generico\nfacturas' -- "$cur")); return ;;
    --exportar) COMPREPLY=($(compgen -W $'excel\ntxt\nword\npdf' -- "$cur")); return ;;
    --parte) COMPREPLY=($(compgen -W 'auto' -- "$cur")); return ;;
    --periodo) COMPREPLY=($(compgen -W $'1T\n2T\n3T\n4T' -- "$cur")); return ;;
    --idioma) COMPREPLY=($(compgen -W $'spa\neng\ncat\neus\nglg\nspa+eng' -- "$cur")); return ;;
    --salida)
      COMPREPLY=($(compgen -d -- "$cur"))
      compopt -o filenames 2>/dev/null
      return
      ;;
    --registro) COMPREPLY=($(compgen -W 'local' -- "$cur")); return ;;
    --puerto | --campo | --libro-aeat | --partes) return ;;
  esac

  case $orden in
    convertir | extraer | unir | analizar | web | registro) ;;
    *)
      COMPREPLY=($(compgen -f -- "$cur"))
      compopt -o filenames 2>/dev/null
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(_lecturnia_opciones "$programa" "$orden")" -- "$cur"))
  elif [[ $orden != web && $orden != registro ]]; then
    COMPREPLY=($(compgen -f -- "$cur"))
    compopt -o filenames 2>/dev/null
  fi
}
complete -F _lecturnia lecturnia
