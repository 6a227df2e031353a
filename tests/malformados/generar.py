#!/usr/bin/python3
"""Writes good documents and malformed variants of them into a folder.

Usage: generar.py CARPETA [--cantidad N] [--pesados]

Good files are small PDFs (digital text, scanned image) and JPEG, PNG, TIFF
and WebP images of one line of text; the malformed ones are truncations, byte
flips, lying headers, empty or zeroed files, wrong extensions and garbage.
--pesados adds a huge PDF page and a PDF of many blank pages. Prints the
catalogue as JSON: name -> "bueno" (must convert), "malo" (must be reported),
"dudoso" (either) or "ignorado" (WebP, which the program does not take as
input: never a crash, nothing more).
"""
import json
import re
import os
import random
import struct
import subprocess
import sys
import zlib

TEXTO = "Factura 2024-17 Total 121,00 EUR"


def imagen(formato, ancho=640, alto=120):
    """One line of dark text on white, encoded by ImageMagick."""
    args = ["convert", "-size", f"{ancho}x{alto}", "xc:white", "-font", "DejaVu-Sans",
            "-pointsize", "30", "-fill", "black", "-annotate", "+20+75", TEXTO,
            "-colorspace", "Gray", "-depth", "8"]
    if formato == "tif":
        args += ["-compress", "lzw"]
    return subprocess.run(args + [f"{formato}:-"], check=True, capture_output=True).stdout


def pdf(objetos):
    """A PDF from its objects (1-based, catalog first) with a correct xref."""
    salida = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    desplazamientos = []
    for i, o in enumerate(objetos, 1):
        desplazamientos.append(len(salida))
        salida += b"%d 0 obj\n" % i + o + b"\nendobj\n"
    xref = len(salida)
    salida += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objetos) + 1)
    for d in desplazamientos:
        salida += b"%010d 00000 n \n" % d
    salida += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objetos) + 1, xref)
    return bytes(salida)


def flujo(datos, extra=b""):
    return b"<< /Length %d %s>>\nstream\n" % (len(datos), extra) + datos + b"\nendstream"


def pdf_digital(paginas=1, caja=(420, 120), texto=TEXTO):
    # A small page (a label or a receipt) keeps rendering and OCR cheap.
    contenido = b"BT /F1 18 Tf 20 %d Td (%s) Tj ET" % (caja[1] - 60, texto.encode("latin-1"))
    kids = b" ".join(b"%d 0 R" % (5 + i) for i in range(paginas))
    objetos = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, paginas),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        flujo(contenido),
    ]
    for i in range(paginas):
        # Only the first page carries the text; the rest are blank.
        c = b"/Contents 4 0 R " if i == 0 else b""
        objetos.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] %s/Resources << /Font << /F1 3 0 R >> >> >>"
                       % (caja[0], caja[1], c))
    return pdf(objetos)


def pdf_escaneado():
    jpeg = imagen("jpg", 1240, 240)
    contenido = b"q 420 0 0 81 0 20 cm /Im0 Do Q"
    return pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 420 120] /Contents 4 0 R "
        b"/Resources << /XObject << /Im0 5 0 R >> >> >>",
        flujo(contenido),
        flujo(jpeg, b"/Type /XObject /Subtype /Image /Width 1240 /Height 240 /ColorSpace /DeviceGray "
                    b"/BitsPerComponent 8 /Filter /DCTDecode "),
    ])


def png_mentiroso(datos):
    """The IHDR claims 100000 x 100000 pixels, with a correct checksum."""
    ihdr = bytearray(datos[16:29])
    ihdr[0:8] = struct.pack(">II", 100000, 100000)
    crc = struct.pack(">I", zlib.crc32(b"IHDR" + bytes(ihdr)) & 0xFFFFFFFF)
    return datos[:16] + bytes(ihdr) + crc + datos[33:]


def jpeg_mentiroso(datos):
    """The frame header claims 65000 x 65000 pixels."""
    i = 2
    while i + 9 < len(datos):
        marca, largo = datos[i + 1], struct.unpack(">H", datos[i + 2:i + 4])[0]
        if marca in (0xC0, 0xC1, 0xC2):
            return datos[:i + 5] + struct.pack(">HH", 65000, 65000) + datos[i + 9:]
        i += 2 + largo
    return datos


def tiff_mentiroso(datos):
    """Every width and length tag of the first directory says 2^31 - 1."""
    orden = "<" if datos[:2] == b"II" else ">"
    ifd = struct.unpack(orden + "I", datos[4:8])[0]
    n = struct.unpack(orden + "H", datos[ifd:ifd + 2])[0]
    d = bytearray(datos)
    for k in range(n):
        e = ifd + 2 + 12 * k
        etiqueta, tipo = struct.unpack(orden + "HH", d[e:e + 4])
        if etiqueta in (256, 257):
            d[e + 2:e + 12] = struct.pack(orden + "HII", 4, 1, 0x7FFFFFFF)
    return bytes(d)


def pdf_mentiroso(datos):
    """Page count and stream lengths that lie, and a broken cross-reference."""
    d = datos.replace(b"/Count 1", b"/Count 999999").replace(b"/Length ", b"/Length 9")
    return d.replace(b"startxref\n", b"startxref\n99")


def largo_mentiroso(datos):
    """Every stream's /Length says more bytes than the whole file holds."""
    return re.sub(rb"/Length \d+", b"/Length %d" % (len(datos) + 9556), datos)


def voltear(datos, rnd, n, desde=0):
    d = bytearray(datos)
    for _ in range(n):
        k = rnd.randrange(desde, len(d))
        d[k] ^= 1 << rnd.randrange(8)
    return bytes(d)


def generar(carpeta, cantidad, pesados):
    rnd = random.Random(20261215)
    buenos = {
        "pdf-digital.pdf": pdf_digital(),
        "pdf-escaneado.pdf": pdf_escaneado(),
        "imagen-jpg.jpg": imagen("jpg"),
        "imagen-png.png": imagen("png"),
        "imagen-tif.tif": imagen("tif"),
        "imagen-webp.webp": imagen("webp"),
    }
    mentirosos = {"png": png_mentiroso, "jpg": jpeg_mentiroso, "tif": tiff_mentiroso, "pdf": pdf_mentiroso}
    catalogo = {}
    ficheros = {}

    def poner(nombre, datos, clase):
        ficheros[nombre] = datos
        catalogo[nombre] = clase

    for nombre, datos in buenos.items():
        poner("bueno-" + nombre, datos, "ignorado" if nombre.endswith(".webp") else "bueno")
    # The certain failures first, then random damage until `cantidad`.
    for nombre, datos in buenos.items():
        base, ext = nombre.rsplit(".", 1)
        malo = "ignorado" if ext == "webp" else "malo"
        poner(f"vacio-{base}.{ext}", b"", malo)
        poner(f"ceros-{base}.{ext}", bytes(4096), malo)
        poner(f"basura-{base}.{ext}", bytes(rnd.randrange(256) for _ in range(3000)), malo)
        poner(f"cabecera-{base}.{ext}", datos[:24], malo)
        poner(f"mentiroso-{base}.{ext}", mentirosos.get(ext, lambda d: d[:12] + bytes(64))(datos),
              "ignorado" if ext == "webp" else "dudoso")
    # Damage met in use: a stream length past the end of the file, files cut
    # at 90 %, and a 250-byte name of two-byte characters (legal on ext4).
    for nombre in ("pdf-digital.pdf", "pdf-escaneado.pdf"):
        poner("largo-mentiroso-" + nombre, largo_mentiroso(buenos[nombre]), "dudoso")
    for nombre in ("pdf-digital.pdf", "pdf-escaneado.pdf", "imagen-jpg.jpg", "imagen-png.png"):
        poner("noventa-" + nombre, buenos[nombre][:len(buenos[nombre]) * 9 // 10], "dudoso")
    poner("ñ" * 123 + ".pdf", buenos["pdf-escaneado.pdf"], "bueno")
    poner("é" * 123 + ".jpg", buenos["imagen-jpg.jpg"], "bueno")
    poner("texto-como-png.png", b"esto no es una imagen\n" * 20, "malo")
    poner("texto-como-pdf.pdf", b"esto no es un PDF\n" * 20, "malo")
    poner("png-como.pdf", buenos["imagen-png.png"], "dudoso")
    poner("pdf-como.jpg", buenos["pdf-digital.pdf"], "dudoso")
    poner("jpeg-como.tif", buenos["imagen-jpg.jpg"], "dudoso")
    poner("webp-como.png", buenos["imagen-webp.webp"], "dudoso")
    if pesados:
        poner("pesado-pagina-enorme.pdf", pdf_digital(caja=(14400, 14400)), "dudoso")
        poner("pesado-paginas-en-blanco.pdf", pdf_digital(paginas=2000), "dudoso")

    # WebP is no input of the program: its damage would never reach a decoder.
    nombres = [(n, d) for n, d in buenos.items() if not n.endswith(".webp")]
    k = 0
    while sum(1 for c in catalogo.values() if c in ("malo", "dudoso")) < cantidad:
        nombre, datos = nombres[k % len(nombres)]
        base, ext = nombre.rsplit(".", 1)
        if (k // len(nombres)) % 2 == 0:
            corte = rnd.randrange(24, len(datos))
            poner(f"truncado-{k:03d}-{base}.{ext}", datos[:corte], "dudoso")
        else:
            # Past the signature, so the damage reaches the decoder.
            poner(f"volteado-{k:03d}-{base}.{ext}", voltear(datos, rnd, rnd.choice([1, 4, 32]), 16), "dudoso")
        k += 1

    os.makedirs(carpeta, exist_ok=True)
    for nombre, datos in ficheros.items():
        with open(os.path.join(carpeta, nombre), "wb") as f:
            f.write(datos)
    return catalogo


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    cantidad = int(args[args.index("--cantidad") + 1]) if "--cantidad" in args else 200
    json.dump(generar(args[0], cantidad, "--pesados" in args), sys.stdout, indent=1, ensure_ascii=False)
    print()


if __name__ == "__main__":
    main()
