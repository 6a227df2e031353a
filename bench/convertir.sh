#!/usr/bin/env bash
# Conversion against the bare OCR engine on pages that look like scans.
# Usage: bench/convertir.sh [PAGINAS] (default 12). Needs a built tree (build/).
#
# The pages are drawn here (nothing is committed): A4 at 300 dpi, by turns a
# colour magazine page under uneven light (JPEG), a grey book page with a shadow
# (PNG), a bilevel fax (1-bit PNG), a colour page scanned sideways (JPEG), a
# typewritten page (grey JPEG) and a bilevel page upside down (CCITT G4 TIFF),
# skewed between 0 and 5 degrees, with noise and blur.
#
# Prints seconds per page for `lecturnia convertir` (PDF and text, default
# settings: straightening on) and for `tesseract IMG out -l spa --oem 1 pdf txt`
# run with the same parallelism, their ratio, the conversion's peak memory (the
# program and its child processes together; beside it, the peak of a second run
# that adds a PDF page holding a huge, almost blank picture, bench/enorme.py),
# output bytes against input bytes,
# the share of the drawn words each one read back, and the OCR passes per page
# from the orientation step's debug lines (full readings, band readings,
# enlarged and sparse passes, Tesseract orientation detections).
set -euo pipefail
cd "$(dirname "$0")/.."
n="${1:-12}"
p="$(nproc)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/in" "$tmp/out" "$tmp/bare" "$tmp/texto"

frases=(
  "El presente documento recoge las condiciones generales del servicio contratado"
  "La factura debera abonarse mediante transferencia bancaria en un plazo de treinta dias"
  "Los precios indicados incluyen el impuesto sobre el valor anadido vigente"
  "Cualquier reclamacion debera presentarse por escrito en las oficinas de la empresa"
  "El cliente declara conocer y aceptar las condiciones de entrega del material"
  "Las mercancias viajan por cuenta y riesgo del comprador salvo pacto en contrario"
  "En caso de retraso en el pago se aplicaran los intereses de demora legales"
  "La garantia cubre los defectos de fabricacion durante un periodo de dos anos"
)

# pagina N FONDO TINTA FUENTE GIRO ACABADO... SALIDA: draws page N's text.
pagina() {
  local i="$1" fondo="$2" tinta="$3" fuente="$4" giro="$5"
  shift 5
  local args=(-size 2480x3508 "$fondo" -font "$fuente" -pointsize 40 -fill "$tinta")
  : >"$tmp/texto/$i.txt"
  for l in $(seq 0 27); do
    local linea="${frases[$(((i + l) % 8))]} $((l * 37 + i)),50"
    args+=(-annotate "+220+$((330 + l * 105))" "$linea")
    echo "$linea" >>"$tmp/texto/$i.txt"
  done
  /usr/bin/convert "${args[@]}" -background white -rotate "$giro" +repage "$@"
}

for i in $(seq 1 "$n"); do
  case $((i % 6)) in
    1) pagina "$i" radial-gradient:'#fffaf0-#a89c84' '#14235a' DejaVu-Serif 1.5 \
         -attenuate 0.3 +noise Gaussian -quality 85 "$tmp/in/p$i.jpg" ;;
    2) pagina "$i" gradient:white-gray60 black DejaVu-Serif -3 \
         -rotate 90 -blur 0x0.7 -rotate -90 -colorspace Gray "$tmp/in/p$i.png" ;;
    3) pagina "$i" xc:white black DejaVu-Sans 0.8 \
         -blur 0x0.8 -attenuate 0.2 +noise Impulse -monochrome "$tmp/in/p$i.png" ;;
    4) pagina "$i" xc:'#f4f1ea' '#202020' DejaVu-Sans 92 \
         -attenuate 0.2 +noise Gaussian -quality 85 "$tmp/in/p$i.jpg" ;;
    5) pagina "$i" xc:'#eeeeee' '#222222' DejaVu-Sans-Mono 0 \
         -blur 0x0.6 -colorspace Gray -quality 80 "$tmp/in/p$i.jpg" ;;
    0) pagina "$i" xc:white black DejaVu-Sans 184.5 \
         -monochrome -compress Group4 "$tmp/in/p$i.tif" ;;
  esac
done

# The sum of resident memory of a process and all its descendants, sampled
# until it ends. Read from /proc by the shell itself: the sampler starts no
# process, so it takes no processor time from the run it measures.
exec {dormir}<> <(:)
suma=0
rssArbol() {
  local p="$1" k v resto t h
  local -a hijos
  [[ -r /proc/$p/status ]] || return 0
  {
    while read -r k v resto; do
      if [[ $k == VmRSS: ]]; then suma=$((suma + v)); fi
    done <"/proc/$p/status"
    for t in /proc/"$p"/task/*/children; do
      read -r -a hijos <"$t" || true
      for h in "${hijos[@]}"; do rssArbol "$h"; done
    done
  } 2>/dev/null || true
}
memoria() {
  local pid="$1" max=0
  while kill -0 "$pid" 2>/dev/null; do
    suma=0
    rssArbol "$pid"
    ((suma > max)) && max=$suma
    read -r -t 0.2 -u "$dormir" || true
  done
  echo "$max"
}

# Processor seconds (user and system, children included) go beside the wall
# clock: on a busy machine they are the figure that compares.
export LECTURNIA_RECURSOS="$PWD/build/recursos"
t0=$(date +%s.%N)
LECTURNIA_DEBUG=1 /usr/bin/time -f '%U %S %M' -o "$tmp/cpu-conv" \
  ./build/lecturnia convertir "$tmp/in" "$tmp/out" --formatos pdf,txt >/dev/null 2>"$tmp/depuracion" &
mem=$(memoria $!)
wait $!
# The kernel's own peak of the program alone, which a sample may miss.
mem=$(awk -v m="$mem" 'END { print ($3 > m ? $3 : m) }' "$tmp/cpu-conv")
t1=$(date +%s.%N)
# The system's language folder: it holds the pdf and txt configurations.
ls "$tmp/in"/* | /usr/bin/time -f '%U %S' -o "$tmp/cpu-bare" xargs -P "$p" -I{} sh -c \
  'OMP_THREAD_LIMIT=1 tesseract "{}" "$0/$(basename "{}" | sed "s/[.][a-z]*$//")" -l spa --oem 1 pdf txt >/dev/null 2>&1' \
  "$tmp/bare"
t2=$(date +%s.%N)
cpuConv=$(awk '{print $1 + $2}' "$tmp/cpu-conv")
cpuBare=$(awk '{print $1 + $2}' "$tmp/cpu-bare")

entrada=$(cat "$tmp/in"/* | wc -c)
salida=$(cat "$tmp/out"/*.pdf | wc -c)
desnudo=$(cat "$tmp/bare"/*.pdf | wc -c)

# Memory with a huge, mostly blank picture (bench/enorme.py: 9000 x 9000
# pixels at 300 dpi), converted beside the first five pages above. Only the
# peak is kept: this run's time is not compared with anything.
mkdir -p "$tmp/enorme/in" "$tmp/enorme/out"
/usr/bin/python3 bench/enorme.py "$tmp/enorme/in/enorme.pdf"
cp "$tmp/in"/p[1-5].* "$tmp/enorme/in/"
/usr/bin/time -f '%U %S %M' -o "$tmp/cpu-enorme" \
  ./build/lecturnia convertir "$tmp/enorme/in" "$tmp/enorme/out" --formatos pdf,txt >/dev/null 2>&1 &
memEnorme=$(memoria $!)
wait $! || true
memEnorme=$(awk -v m="$memEnorme" 'END { print ($3 > m ? $3 : m) }' "$tmp/cpu-enorme")

# Share of the drawn words (as a multiset) found in each reading.
acierto() {
  /usr/bin/python3 - "$tmp/texto" "$1" <<'EOF'
import collections, pathlib, re, sys
def palabras(t):
    return collections.Counter(re.findall(r"\w+", t.lower()))
total = bien = 0
for verdad in pathlib.Path(sys.argv[1]).glob("*.txt"):
    leida = pathlib.Path(sys.argv[2]) / ("p" + verdad.name)
    v = palabras(verdad.read_text())
    l = palabras(leida.read_text(errors="replace")) if leida.exists() else collections.Counter()
    total += sum(v.values())
    bien += sum((v & l).values())
print(f"{100 * bien / max(total, 1):.1f}")
EOF
}

# Passes per page, by kind, from the debug lines.
pasadas() { grep -c -- "$1" "$tmp/depuracion" || true; }
# A "franjas" line stands for two band readings (both ways up).
franjas=$(($(pasadas ' franja ') + 2 * $(pasadas ' franjas ')))
printf 'pasadas por pagina: completas %s, franjas %s, ampliadas %s, dispersas %s\n' \
  "$(pasadas ' cand ')" "$franjas" "$(pasadas 'ampliada x')" "$(pasadas 'dispersa:')" | awk -v n="$n" '{ for (i = 1; i <= NF; ++i) if ($i ~ /^[0-9]+,?$/) $i = sprintf("%.2f%s", $i / n, $i ~ /,$/ ? "," : ""); print }'
if [[ -n "${LECTURNIA_BENCH_DETALLE:-}" ]]; then cat "$tmp/depuracion" >&2; fi

awk -v n="$n" -v a="$t0" -v b="$t1" -v c="$t2" -v mem="$mem" -v e="$entrada" -v s="$salida" \
    -v d="$desnudo" -v aq="$(acierto "$tmp/out")" -v ad="$(acierto "$tmp/bare")" \
    -v pc="$cpuConv" -v pb="$cpuBare" -v me="$memEnorme" 'BEGIN {
  conv = (b - a) / n; bare = (c - b) / n;
  printf "paginas: %d\nconversion: %.2f s/pagina (%.2f s de procesador)\n", n, conv, pc / n
  printf "tesseract solo: %.2f s/pagina (%.2f s de procesador)\n", bare, pb / n
  printf "razon: %.2f (procesador: %.2f)\n", conv / bare, pc / pb
  printf "memoria maxima: %.0f MiB (con una pagina enorme casi en blanco: %.0f MiB)\nbytes: entrada %d, PDF %d (%.2fx), PDF de tesseract solo %d (%.2fx)\n", mem / 1024, me / 1024, e, s, s / e, d, d / e
  printf "palabras leidas: %s %% (tesseract solo: %s %%)\n", aq, ad
}'
