#!/usr/bin/env bash
# Keyword fields of the generic profile on generated documents: forms, receipts,
# delivery notes and letters, Spanish and English, digital and degraded scans, in
# two sets of eight layout families, four of each held out from tuning
# ("reservada", "reservada-nuevas").
# Usage: [PROGRAMA=...] bench/campos.sh [DOCUMENTOS] [CARPETA]   (DOCUMENTOS per set,
# default 64; needs build/)
# Prints per half and set the share of fields read right per type and the share
# of typed values that are not of their type (must be zero). Errors go to
# errores.tsv in the run folder, those of the later held-out families to
# errores-reservada-nuevas.tsv (not to be looked at while tuning). Heavy: not
# part of the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
n="${1:-64}"
dir="${2:-$(mktemp -d /tmp/lecturnia-campos.XXXXXX)}"
py=/usr/bin/python3
prog="${PROGRAMA:-$PWD/build/lecturnia}"  # PROGRAMA: another build to compare
[ -x "$prog" ] || { echo "falta $prog: compila antes (cmake --build build --target lecturnia)" >&2; exit 2; }

if ! [ -f "$dir/esperado.json" ] || [ "$($py -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["documentos"]))' "$dir/esperado.json")" != "$((2 * n))" ]; then
  rm -rf "$dir/digital" "$dir/escaneado" "$dir/paginas"
  echo "Generando $n documentos en $dir ..." >&2
  $py bench/campos/generar.py "$dir" --n "$n" >&2
fi

export LECTURNIA_RECURSOS="$PWD/build/recursos"
run="$dir/ejecucion-$(date +%s)"
mkdir -p "$run"
medidas=()
for conjunto in ${CONJUNTOS:-digital escaneado}; do
  for idioma in es en; do
    ocr=$([ "$idioma" = es ] && echo spa || echo eng)
    args=()
    while IFS= read -r c; do args+=(--campo "$c"); done < <($py -c '
import json, sys
for n, t, k in json.load(open(sys.argv[1]))["campos"][sys.argv[2]]:
    print(f"{n}={k}:{t}")' "$dir/esperado.json" "$idioma")
    # A fresh folder of links, so that no earlier batch is resumed.
    mkdir -p "$run/$conjunto-$idioma"
    cp -l "$dir/$conjunto/$idioma"/* "$run/$conjunto-$idioma/"
    echo "Leyendo $conjunto/$idioma ..." >&2
    "$prog" extraer "$run/$conjunto-$idioma" --idioma "$ocr" "${args[@]}" --json \
      >"$run/$conjunto-$idioma.json" 2>"$run/$conjunto-$idioma.err" || true
    medidas+=("$conjunto=$run/$conjunto-$idioma.json")
  done
done
echo "Documentos: $n por conjunto de familias (carpeta $dir)"
$py bench/campos/puntuar.py "$dir/esperado.json" "${medidas[@]}"
echo "Errores campo a campo: $run/errores.tsv"
