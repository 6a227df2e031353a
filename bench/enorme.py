"""A PDF of one page that is a 9000 x 9000 JPEG at 300 dpi (76 cm a side),
almost blank: a large-format scan of a few lines. Usage: enorme.py SALIDA.pdf
[PUNTOS] (the page's side in points, 2160 by default; 595 prints the same
picture on an A4-wide page, far larger than its print size). Needs
python3-pil."""
import io
import sys

from PIL import Image, ImageDraw, ImageFont

LADO = 9000
PUNTOS = int(sys.argv[2]) if len(sys.argv) > 2 else 2160


def jpeg():
    img = Image.new("L", (LADO, LADO), 255)
    d = ImageDraw.Draw(img)
    fuente = ImageFont.truetype("DejaVuSans.ttf", 150)
    for i in range(6):
        d.text((900, 1200 + 300 * i), f"Linea {i + 1} de una hoja casi en blanco", font=fuente,
               fill=0)
    b = io.BytesIO()
    img.save(b, "JPEG", quality=85)
    return b.getvalue()


def pdf(datos):
    dibujo = b"q %d 0 0 %d 0 0 cm /Im Do Q" % (PUNTOS, PUNTOS)
    objetos = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Contents 4 0 R "
        b"/Resources << /XObject << /Im 5 0 R >> >> >>" % (PUNTOS, PUNTOS),
        b"<< /Length %d >>\nstream\n%s\nendstream" % (len(dibujo), dibujo),
        b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray "
        b"/BitsPerComponent 8 /Filter /DCTDecode /Length %d >>\nstream\n" % (LADO, LADO, len(datos))
        + datos + b"\nendstream",
    ]
    r = bytearray(b"%PDF-1.4\n")
    pos = []
    for n, o in enumerate(objetos, 1):
        pos.append(len(r))
        r += b"%d 0 obj\n" % n + o + b"\nendobj\n"
    xref = len(r)
    r += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objetos) + 1)
    r += b"".join(b"%010d 00000 n \n" % p for p in pos)
    r += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objetos) + 1, xref)
    return bytes(r)


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(pdf(jpeg()))
