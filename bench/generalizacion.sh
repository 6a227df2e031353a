#!/usr/bin/env bash
# Invoice reading on layouts the reader was not written against: 28 families of Spanish
# invoices split into a tuning half ("ajuste") and a held-out half ("reservada").
# Usage: bench/generalizacion.sh [FACTURAS] [CARPETA]   (FACTURAS per half, default 56; needs build/)
#        MITADES=reservada CONJUNTOS=digital bench/generalizacion.sh 28
# Generates (or reuses, when CARPETA holds halves of that size) the invoices with
# bench/generalizacion/generar.py, reads each half and set with `lecturnia extraer --perfil
# facturas --json`, and prints per half and set: each field exact, the eight fields exact, the
# verdict table, wrong values marked doubtful, recargo inside VAT, and seconds per page.
# The held-out half is the figure that counts. Heavy: not part of the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
n="${1:-56}"
dir="${2:-$(mktemp -d /tmp/lecturnia-generalizacion.XXXXXX)}"
p="$(nproc)"
py=/usr/bin/python3
prog="$PWD/build/lecturnia"
[ -x "$prog" ] || { echo "falta $prog: compila antes (cmake --build build --target lecturnia)" >&2; exit 2; }
mitades="${MITADES:-ajuste reservada}"
conjuntos="${CONJUNTOS:-digital escaneado}"

cantidad() {
  [ -f "$1" ] && $py -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["facturas"]))' "$1" || echo 0
}
for m in $mitades; do
  if [ "$(cantidad "$dir/$m/esperado.json")" != "$n" ]; then
    rm -rf "${dir:?}/$m"
    echo "Generando $n facturas de la mitad $m en $dir ..." >&2
    $py bench/generalizacion/generar.py "$dir" --mitad "$m" --n "$n" --procesos "$p" >&2
  fi
done

export LECTURNIA_RECURSOS="$PWD/build/recursos"
run="$dir/ejecucion-$(date +%s)"
mkdir -p "$run"

# Each set is read from a fresh folder of links, so that no earlier batch is resumed.
leer() {
  local m="$1" c="$2"
  mkdir -p "$run/$m-$c"
  cp -l "$dir/$m/$c"/* "$run/$m-$c/"
  local t0 t1
  t0=$(date +%s.%N)
  "$prog" extraer "$run/$m-$c" --perfil facturas --json >"$run/$m-$c.json" 2>"$run/$m-$c.err" || true
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

echo "Facturas: $n por mitad (carpeta $dir)"
for m in $mitades; do
  medidas=()
  for c in $conjuntos; do
    echo "Leyendo $m / $c ..." >&2
    medidas+=("$c=$run/$m-$c.json:$(leer "$m" "$c")")
  done
  $py bench/generalizacion/evaluar.py "$dir/$m/esperado.json" "${medidas[@]}" --errores "$run"
done
echo "Errores campo a campo: $run/errores-*.tsv"
