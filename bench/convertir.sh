#!/usr/bin/env bash
# Conversion speed against the bare OCR engine on the same scanned pages.
# Usage: bench/convertir.sh [PAGINAS] (default 8). Needs a built tree (build/).
# Prints seconds per page for the whole conversion (default settings: PDF,
# straightening on) and for `tesseract IMG out -l spa --oem 1 pdf` run with the
# same parallelism, their ratio, and the conversion's peak memory.
set -euo pipefail
cd "$(dirname "$0")/.."
n="${1:-8}"
p="$(nproc)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/in" "$tmp/out" "$tmp/bare"

# Scanned A4 pages at 300 dpi: twenty lines of running text each.
for i in $(seq 1 "$n"); do
  args=(-size 2480x3508 xc:white -font DejaVu-Sans -pointsize 34 -fill black)
  for l in $(seq 0 19); do
    args+=(-annotate "+200+$((300 + l * 140))" "Linea $l de la pagina $i: importe $((l * 37 + i)),50 euros, factura F-$i$l")
  done
  /usr/bin/convert "${args[@]}" -rotate 0.7 -colorspace Gray -depth 8 "$tmp/in/pagina$i.png"
done

export LECTURNIA_RECURSOS="$PWD/build/recursos"
t0=$(date +%s.%N)
/usr/bin/time -f '%M' -o "$tmp/mem" ./build/lecturnia convertir "$tmp/in" "$tmp/out" --formatos pdf >/dev/null
t1=$(date +%s.%N)
ls "$tmp/in"/*.png | xargs -P "$p" -I{} sh -c \
  'OMP_THREAD_LIMIT=1 TESSDATA_PREFIX="$0" tesseract "{}" "$1/$(basename "{}" .png)" -l spa --oem 1 pdf >/dev/null 2>&1' \
  "$LECTURNIA_RECURSOS/tessdata" "$tmp/bare"
t2=$(date +%s.%N)

awk -v n="$n" -v a="$t0" -v b="$t1" -v c="$t2" -v mem="$(cat "$tmp/mem")" 'BEGIN {
  conv = (b - a) / n; bare = (c - b) / n;
  printf "paginas: %d\nconversion: %.2f s/pagina\ntesseract solo: %.2f s/pagina\nrazon: %.2f\nmemoria maxima: %.0f MiB\n",
         n, conv, bare, conv / bare, mem / 1024
}'
