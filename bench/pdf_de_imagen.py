#!/usr/bin/python3
"""Wraps one scanned image into a one-page PDF as a scanner would: a JPEG as
DCTDecode, a single-strip CCITT G4 TIFF as CCITTFaxDecode, bytes unchanged.
Usage: pdf_de_imagen.py IMAGEN DPI SALIDA.pdf"""
import struct
import sys


def tiff_g4(datos):
    orden = "<" if datos[:2] == b"II" else ">"
    (ifd,) = struct.unpack(orden + "I", datos[4:8])
    (n,) = struct.unpack(orden + "H", datos[ifd:ifd + 2])
    campos = {}
    for i in range(n):
        e = datos[ifd + 2 + 12 * i: ifd + 14 + 12 * i]
        etiqueta, tipo, cuenta = struct.unpack(orden + "HHI", e[:8])
        valor = struct.unpack(orden + ("H" if tipo == 3 else "I"), e[8:10] if tipo == 3 else e[8:12])[0]
        campos[etiqueta] = valor
    assert campos.get(259) == 4, "no es CCITT G4"
    ancho, alto, desde, largo = campos[256], campos[257], campos[273], campos[279]
    negro_cero = campos.get(262, 0) == 1
    parms = "/K -1 /Columns %d /Rows %d" % (ancho, alto)
    dicc = "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << %s >>%s" % (
        parms, " /Decode [1 0]" if negro_cero else "")
    return ancho, alto, dicc, datos[desde:desde + largo]


def jpeg(datos):
    i = 2
    while i < len(datos):
        marca, largo = datos[i + 1], struct.unpack(">H", datos[i + 2:i + 4])[0]
        if marca in (0xC0, 0xC1, 0xC2):
            alto, ancho, comps = struct.unpack(">HHB", datos[i + 5:i + 10])
            espacio = "DeviceGray" if comps == 1 else "DeviceRGB"
            return ancho, alto, "/ColorSpace /%s /BitsPerComponent 8 /Filter /DCTDecode" % espacio, datos
        i += 2 + largo
    raise ValueError("JPEG sin cabecera de cuadro")


def main():
    imagen, dpi, salida = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    datos = open(imagen, "rb").read()
    ancho, alto, dicc, flujo = (tiff_g4 if datos[:2] in (b"II", b"MM") else jpeg)(datos)
    w, h = ancho * 72 / dpi, alto * 72 / dpi
    contenido = b"q %.2f 0 0 %.2f 0 0 cm /Im0 Do Q" % (w, h)
    objetos = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.2f %.2f] /Contents 4 0 R "
        b"/Resources << /XObject << /Im0 5 0 R >> >> >>" % (w, h),
        b"<< /Length %d >>\nstream\n%s\nendstream" % (len(contenido), contenido),
        b"<< /Type /XObject /Subtype /Image /Width %d /Height %d %s /Length %d >>\nstream\n%s\nendstream"
        % (ancho, alto, dicc.encode(), len(flujo), flujo),
    ]
    pdf = b"%PDF-1.4\n"
    offsets = []
    for n, o in enumerate(objetos, 1):
        offsets.append(len(pdf))
        pdf += b"%d 0 obj\n%s\nendobj\n" % (n, o)
    xref = len(pdf)
    pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objetos) + 1)
    pdf += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objetos) + 1, xref)
    open(salida, "wb").write(pdf)


main()
