"""Drawing on a PDF page in millimetres from the top-left corner, with the
invoice's own style (font, sizes, amount and date forms, label wordings)."""

import io
import os
import subprocess

from reportlab.lib.units import mm
from reportlab.lib.utils import ImageReader
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.pdfgen import canvas

import formatos

DEJAVU = "/usr/share/fonts/truetype/dejavu"
FUENTES = [("Helvetica", "Helvetica-Bold"), ("Times-Roman", "Times-Bold"),
           ("Courier", "Courier-Bold"), ("DejaVuSans", "DejaVuSans-Bold"),
           ("DejaVuSerif", "DejaVuSerif-Bold"), ("Helvetica", "Helvetica-Bold"),
           ("DejaVuSansMono", "DejaVuSansMono-Bold")]
_registradas = False


def registrar_fuentes():
    global _registradas
    if _registradas:
        return
    for nombre in ["DejaVuSans", "DejaVuSans-Bold", "DejaVuSerif", "DejaVuSerif-Bold",
                   "DejaVuSansMono", "DejaVuSansMono-Bold"]:
        pdfmetrics.registerFont(TTFont(nombre, os.path.join(DEJAVU, nombre + ".ttf")))
    _registradas = True


class Estilo:
    """Choices that make two invoices of one family look different."""

    def __init__(self, rng, ingles=False, monoespaciada=False):
        self.fuente, self.negrita = FUENTES[6] if monoespaciada else rng.choice(FUENTES[:6])
        self.tam = rng.choice([8, 8.5, 9, 9, 9.5, 10])
        self.ingles = ingles
        self.importe = "en" if ingles else rng.choice(["es", "es", "es", "es_plano"])
        self.moneda = rng.choice(["", "", "€", "€", "€pre", "EUR"]) if not ingles else rng.choice(["", "€"])
        self.fecha_forma = rng.choice(formatos.FECHAS_EN if ingles else formatos.FECHAS_ES)
        self.dx = rng.uniform(-4, 4)
        self.dy = rng.uniform(-4, 6)
        self.rejilla = rng.random() < 0.5
        self.gris_cabecera = rng.choice([None, 0.85, 0.9, 0.75])
        self.dos_puntos = rng.random() < 0.75
        self.rng = rng

    def imp(self, d, moneda=True):
        return formatos.importe(d, self.importe, self.moneda if moneda else "")

    def fecha(self, f):
        return formatos.fecha(f, self.fecha_forma)

    def pct(self, p):
        return formatos.porcentaje(p, self.importe)

    def et(self, s):
        """A label as printed before its value: with or without a colon."""
        return s + ":" if self.dos_puntos else s

    def elegir(self, opciones):
        return self.rng.choice(opciones)


class Lienzo:
    def __init__(self, ruta, estilo, ancho=210, alto=297):
        registrar_fuentes()
        self.est = estilo
        self.ancho, self.alto = ancho, alto
        self.c = canvas.Canvas(ruta, pagesize=(ancho * mm, alto * mm), invariant=1)
        self.c.setTitle("Factura")
        self.paginas = 1

    def _xy(self, x, y):
        return (x + self.est.dx) * mm, (self.alto - y - self.est.dy) * mm

    def fuente(self, negrita=False):
        return self.est.negrita if negrita else self.est.fuente

    def medir(self, s, tam=None, negrita=False):
        return pdfmetrics.stringWidth(s, self.fuente(negrita), tam or self.est.tam) / mm

    def texto(self, x, y, s, tam=None, negrita=False, alinear="izq", gris=0):
        tam = tam or self.est.tam
        self.c.setFont(self.fuente(negrita), tam)
        self.c.setFillGray(gris)
        px, py = self._xy(x, y)
        if alinear == "der":
            self.c.drawRightString(px, py, s)
        elif alinear == "centro":
            self.c.drawCentredString(px, py, s)
        else:
            self.c.drawString(px, py, s)
        self.c.setFillGray(0)

    def caja(self, x, y, w, h, relleno=None, borde=True, grosor=0.5):
        """A rectangle whose top-left corner is (x, y)."""
        px, py = self._xy(x, y + h)
        self.c.setLineWidth(grosor)
        if relleno is not None:
            self.c.setFillGray(relleno)
        self.c.rect(px, py, w * mm, h * mm, stroke=1 if borde else 0, fill=1 if relleno is not None else 0)
        self.c.setFillGray(0)

    def raya(self, x1, y1, x2, y2, grosor=0.5):
        self.c.setLineWidth(grosor)
        self.c.line(*self._xy(x1, y1), *self._xy(x2, y2))

    def qr(self, x, y, lado, texto):
        """A QR code made by qrencode, lado millimetres square, top-left at (x, y)."""
        png = subprocess.run(["qrencode", "-l", "M", "-m", "1", "-s", "8", "-o", "-", texto],
                             check=True, capture_output=True).stdout
        px, py = self._xy(x, y + lado)
        self.c.drawImage(ImageReader(io.BytesIO(png)), px, py, lado * mm, lado * mm)

    def nueva_pagina(self):
        self.c.showPage()
        self.paginas += 1

    def guardar(self):
        self.c.showPage()
        self.c.save()
