#!/usr/bin/env bash
# The manual page and the bash completion follow the program's --help: the
# page formats without warnings and names every command and option the help
# texts name; the completion offers commands, options and their values.
#
# Usage: probar_ayuda.sh PROGRAMA PAGINA.1 COMPLETADO.bash
set -euo pipefail
programa=$1 pagina=$2 completado=$3
falla() {
  echo "FALLO: $*" >&2
  exit 1
}

avisos=$(groff -k -man -ww -z "$pagina" 2>&1)
[[ -z $avisos ]] || falla "groff avisa: $avisos"
# Wide lines and no hyphenation: every option stays whole on one line.
texto=$(groff -k -man -Tascii -rLL=400n -rHY=0 -P-cbou "$pagina" 2>/dev/null)
for orden in convertir extraer unir analizar web registro; do
  uso=$("$programa" "$orden" --help | head -1 | sed 's/^Uso: //')
  grep -qF -- "$uso" <<<"$texto" || falla "la página no trae «$uso»"
  for opcion in $("$programa" "$orden" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -- "$opcion" <<<"$texto" || falla "la página no trae $opcion de $orden"
  done
done
grep -qF "lecturnia RUTA" <<<"$texto" || falla "la página no trae «lecturnia RUTA…»"

# The completion, called as bash calls it; the command word is the program
# under test, whose --help gives the options.
source "$completado"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/Facturas"
cd "$dir"
completar() {
  COMP_WORDS=("$programa" "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _lecturnia
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' '
}
while IFS='|' read -r palabras esperado; do
  read -ra p <<<"$palabras"
  [[ $palabras == *" " ]] && p+=("")
  obtenido=$(completar "${p[@]}")
  [[ $obtenido == "$esperado" ]] || falla "«lecturnia $palabras»: «$obtenido», no «$esperado»"
done <<'CASOS'
con|convertir
Fac|Facturas
--v|--version
convertir --fo|--formatos --forzar-ocr
convertir --compresion |alta baja media
extraer --perfil f|facturas
extraer --exportar |excel pdf txt word
extraer --salida F|Facturas
web --|--puerto --registro
analizar --|--recursivo
convertir --parte |auto
un|unir
CASOS
echo "bien"
