#!/usr/bin/env bash
# Exact invoice data: how many of the fields that a QR code or an XML invoice
# carries come out exact in extraction. Usage: bench/exactos.sh [FACTURAS]
# (default 20 QR pages, a fifth of them clean and the rest blurred, saved as
# JPEG at quality 30, skewed 5° or scanned at 150 dpi), plus the electronic
# invoice fixtures as XML files and as Factur-X PDFs. Needs a built tree (build/).
set -euo pipefail
cd "$(dirname "$0")/.."
n="${1:-20}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/in"
: >"$tmp/esperado.tsv"

danos=("" "-blur 0x2.5" "-quality 30" "-background white -rotate 5" "-resize 50%")
for i in $(seq 1 "$n"); do
  total="$((i * 137)).$(printf %02d $((i * 7 % 100)))"
  url="https://www2.agenciatributaria.gob.es/wlpl/TIKE-CONT/ValidarQR?nif=B12345674&numserie=F-2025%2F$i&fecha=$(printf %02d $((i % 28 + 1)))-03-2025&importe=$total"
  qrencode -l M -m 4 -s 8 -o "$tmp/qr.png" "$url"
  d="${danos[$((i % 5))]}"
  ext=png; [[ "$d" == *quality* ]] && ext=jpg
  # shellcheck disable=SC2086
  /usr/bin/convert -size 2480x3508 xc:white -font DejaVu-Sans -pointsize 48 -fill black \
    -annotate +200+700 "FACTURA F-2025/$i" -annotate +200+820 "TOTAL ${total/./,} EUR" \
    "$tmp/qr.png" -geometry +150+150 -composite $d "$tmp/in/qr$i.$ext"
  printf 'qr%s.%s\tNº factura\tF-2025/%s\nqr%s.%s\tFecha\t%02d/03/2025\nqr%s.%s\tNIF emisor\tB12345674\nqr%s.%s\tTotal\t%s\n' \
    "$i" "$ext" "$i" "$i" "$ext" $((i % 28 + 1)) "$i" "$ext" "$i" "$ext" "${total/./,}" >>"$tmp/esperado.tsv"
done

fx=tests/fixtures/efactura
cp "$fx/facturae.xsig" "$fx/ubl.xml" "$tmp/in/"
# ImageMagick's own policy refuses to write PDF: the carrier page comes from reportlab.
/usr/bin/python3 -c 'import sys; from reportlab.pdfgen import canvas
c = canvas.Canvas(sys.argv[1]); c.setFont("Helvetica", 24); c.drawString(72, 760, "FACTURA"); c.save()' "$tmp/p.pdf"
for par in factur-x:factur-x.xml zugferd1:ZUGFeRD-invoice.xml; do
  x="${par%%:*}" nombre="${par#*:}"
  qpdf "$tmp/p.pdf" --add-attachment "$fx/$x.xml" --key="$nombre" --filename="$nombre" -- "$tmp/in/$x.pdf"
done
cat >>"$tmp/esperado.tsv" <<'T'
facturae.xsig	Nº factura	FE-2025/031
facturae.xsig	Fecha	28/02/2025
facturae.xsig	Vencimiento	30/03/2025
facturae.xsig	NIF emisor	12345678Z
facturae.xsig	Emisor	Lucía Arregui Pérez
facturae.xsig	Base imponible	1000,00
facturae.xsig	IVA	210,00
facturae.xsig	Total	1060,00
facturae.xsig	Desglose IVA	21%: 1000,00 → 210,00
ubl.xml	Nº factura	UBL-77/2025
ubl.xml	Fecha	09/01/2025
ubl.xml	Vencimiento	08/02/2025
ubl.xml	NIF emisor	B12345674
ubl.xml	Emisor	Distribuciones Sur S.L.
ubl.xml	Base imponible	155,00
ubl.xml	IVA	26,50
ubl.xml	Total	181,50
ubl.xml	Desglose IVA	21%: 100,00 → 21,00; 10%: 55,00 → 5,50
factur-x.pdf	Nº factura	FX-2025-0117
factur-x.pdf	Fecha	14/03/2025
factur-x.pdf	Total	1453,88
factur-x.pdf	Desglose IVA	21%: 1000,00 → 210,00; 4%: 234,50 → 9,38
zugferd1.pdf	Nº factura	RE-471102
zugferd1.pdf	NIF emisor	DE123456789
zugferd1.pdf	Total	529,87
T

export LECTURNIA_RECURSOS="$PWD/build/recursos"
./build/lecturnia extraer "$tmp/in" --perfil facturas --json >"$tmp/salida.json" 2>/dev/null || true
/usr/bin/python3 - "$tmp/esperado.tsv" "$tmp/salida.json" <<'PY'
import json, os, sys
docs = {os.path.basename(d["rutaOriginal"]): d for d in json.load(open(sys.argv[2]))}
cuenta = {}
for linea in open(sys.argv[1], encoding="utf-8"):
    archivo, campo, valor = linea.rstrip("\n").split("\t")
    tipo = "QR" if archivo.startswith("qr") else "XML"
    campos = {c["nombre"]: c for c in (docs.get(archivo, {}).get("campos") or [])}
    c = campos.get(campo, {})
    ok = c.get("valor") == valor and c.get("origen") == tipo
    n, bien = cuenta.get(tipo, (0, 0))
    cuenta[tipo] = (n + 1, bien + ok)
    if not ok:
        print(f"  {archivo} {campo}: {c.get('valor')!r} ({c.get('origen')}), se esperaba {valor!r}")
for tipo, (n, bien) in sorted(cuenta.items()):
    print(f"{tipo}: {bien}/{n} campos exactos ({100 * bien / n:.0f} %)")
PY
