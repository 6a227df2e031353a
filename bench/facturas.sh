#!/usr/bin/env bash
# Invoice reading accuracy and speed on generated Spanish invoices.
# Usage: bench/facturas.sh [FACTURAS] [CARPETA]   (default 80 invoices; needs build/)
#        CONJUNTOS=escaneado bench/facturas.sh 8      (only the scans: the timing run)
# Generates FACTURAS invoices (13 layout families; digital PDFs and degraded scans)
# into CARPETA (default: a new folder under /tmp, reused when it already holds a
# set of that size), reads both sets with `lecturnia extraer --perfil facturas
# --json` and prints per-field accuracy, the verdict's precision, the share of
# wrong values marked doubtful, the QR fields read exactly, seconds per page, and
# bare Tesseract on the same scanned pages with the same parallelism; for the
# scans also processor seconds per page against bare Tesseract's (the figure
# that compares on a busy machine) and the peak memory of `extraer`.
# Heavy: not part of the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
n="${1:-80}"
dir="${2:-$(mktemp -d /tmp/lecturnia-facturas.XXXXXX)}"
p="$(nproc)"
py=/usr/bin/python3
prog="$PWD/build/lecturnia"
[ -x "$prog" ] || { echo "falta $prog: compila antes (cmake --build build --target lecturnia)" >&2; exit 2; }

if ! [ -f "$dir/esperado.json" ] || [ "$($py -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["facturas"]))' "$dir/esperado.json")" != "$n" ]; then
  rm -rf "$dir/digital" "$dir/escaneado" "$dir/paginas"
  echo "Generando $n facturas en $dir ..." >&2
  $py bench/facturas/generar.py "$dir" --n "$n" --procesos "$p" >&2
fi

export LECTURNIA_RECURSOS="$PWD/build/recursos"
run="$dir/ejecucion-$(date +%s)"
mkdir -p "$run"

# Each set is read from a fresh folder of links, so that no earlier batch is resumed.
leer() {
  local conjunto="$1"
  mkdir -p "$run/$conjunto"
  cp -l "$dir/$conjunto"/* "$run/$conjunto/"
  local t0 t1
  t0=$(date +%s.%N)
  /usr/bin/time -f '%M %U %S' -o "$run/memoria-$conjunto" \
    "$prog" extraer "$run/$conjunto" --perfil facturas --json >"$run/$conjunto.json" 2>"$run/$conjunto.err" || true
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

conjuntos="${CONJUNTOS:-digital escaneado}"
medidas=()
for c in $conjuntos; do
  echo "Leyendo las facturas del conjunto $c ..." >&2
  medidas+=("$c=$run/$c.json:$(leer "$c")")
done

echo "Tesseract solo sobre las mismas páginas escaneadas ..." >&2
mkdir -p "$run/tesseract"
t0=$(date +%s.%N)
ls "$dir/paginas"/*.jpg | /usr/bin/time -f '%U %S' -o "$run/cpu-tesseract" xargs -P "$p" -I{} sh -c \
  'OMP_THREAD_LIMIT=1 TESSDATA_PREFIX="$0" tesseract "{}" "$1/$(basename "{}" .jpg)" -l spa --oem 1 tsv >/dev/null 2>&1' \
  "$LECTURNIA_RECURSOS/tessdata" "$run/tesseract"
t1=$(date +%s.%N)
t_tess=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')

echo "Facturas: $n (carpeta $dir)"
$py bench/facturas/puntuar.py "$dir/esperado.json" "${medidas[@]}" --tesseract "$t_tess"
if [ -f "$run/memoria-escaneado" ]; then
  paginas=$(ls "$dir/paginas"/*.jpg | wc -l)
  awk -v n="$paginas" -v bare="$(awk '{ print $1 + $2 }' "$run/cpu-tesseract")" '{
    printf "memoria máxima de extraer (escaneadas): %.0f MiB\n", $1 / 1024
    printf "procesador, escaneadas: extraer %.2f s/página, tesseract solo %.2f s/página; razón %.2f\n",
      ($2 + $3) / n, bare / n, ($2 + $3) / bare
  }' "$run/memoria-escaneado"
fi
echo "Errores campo a campo: $run/errores-*.tsv"
