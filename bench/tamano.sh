#!/usr/bin/env bash
# Bytes of the searchable PDF against the bytes of its input, on pages that
# look like real scans: bilevel (G4 TIFF, 1-bit PNG, CCITT in a PDF), grey
# JPEG and colour JPEG (as files and inside PDFs), straight and skewed 2°.
# Usage: bench/tamano.sh [NIVEL] (alta, media or baja; default media).
# Needs a built tree (build/). Prints one line per input and the totals.
set -euo pipefail
cd "$(dirname "$0")/.."
nivel="${1:-media}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/in" "$tmp/out"
im=/usr/bin/convert

# One A4 page of running text at 300 dpi, slightly uneven as paper is.
pagina() {  # $1 output, $2 rotation
  local args=(-size 2480x3508 xc:white -font DejaVu-Serif -pointsize 30 -fill black)
  for l in $(seq 0 34); do
    args+=(-annotate "+220+$((320 + l * 88))" "Linea $l: el importe de la factura F-20$l asciende a $((l * 37 + 11)),50 euros, IVA incluido.")
  done
  "$im" "${args[@]}" -rotate "$2" -gravity center -extent 2480x3508 -attenuate 0.4 +noise Gaussian -blur 0x0.6 "$1"
}

for giro in 0 2; do
  pagina "$tmp/base$giro.png" "$giro"
  b="$tmp/base$giro.png"
  "$im" "$b" -colorspace Gray -threshold 60% -compress Group4 -define tiff:rows-per-strip=4000 "$tmp/in/fax$giro.tif"
  "$im" "$b" -colorspace Gray -threshold 60% -type bilevel "$tmp/in/libro$giro.png"
  bench/pdf_de_imagen.py "$tmp/in/fax$giro.tif" 300 "$tmp/in/fax$giro.pdf"
  "$im" "$b" -colorspace Gray -quality 75 "$tmp/in/gris$giro.jpg"
  bench/pdf_de_imagen.py "$tmp/in/gris$giro.jpg" 300 "$tmp/in/gris$giro.pdf"
  "$im" "$b" -fill '#1f4e9a' -draw 'rectangle 0,0 2480,260' -fill '#f2e6c9' -colorize 8 \
    -quality 80 "$tmp/in/color$giro.jpg"
  bench/pdf_de_imagen.py "$tmp/in/color$giro.jpg" 300 "$tmp/in/color$giro.pdf"
done
rm -f "$tmp"/base*.png

export LECTURNIA_RECURSOS="$PWD/build/recursos"
./build/lecturnia convertir "$tmp/in" "$tmp/out" --formatos pdf --compresion "$nivel" >/dev/null || true
total_in=0
total_out=0
for f in "$tmp/in"/*; do
  n="$(basename "$f")"
  o="$tmp/out/${n%.*}_${n##*.}.pdf"
  [ -f "$o" ] || o="$tmp/out/${n%.*}.pdf"
  a=$(stat -c %s "$f")
  s=$(stat -c %s "$o" 2>/dev/null || echo 0)
  total_in=$((total_in + a))
  total_out=$((total_out + s))
  printf '%-14s %9d -> %9d bytes  %.2fx\n' "$n" "$a" "$s" "$(echo "$s / $a" | bc -l)"
done
printf 'total (%s)    %9d -> %9d bytes  %.2fx\n' "$nivel" "$total_in" "$total_out" "$(echo "$total_out / $total_in" | bc -l)"
