"""Drawing helpers over a reportlab canvas: text, boxes, tables, text drawn as a picture."""

import io
import os

from PIL import Image, ImageDraw, ImageFont
from reportlab.lib.utils import ImageReader
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.pdfgen import canvas

DEJAVU = "/usr/share/fonts/truetype/dejavu"
_registradas = False

# family -> (regular, bold)
FUENTES = {"helvetica": ("Helvetica", "Helvetica-Bold"), "times": ("Times-Roman", "Times-Bold"),
           "courier": ("Courier", "Courier-Bold"), "dejavu": ("DejaVuSans", "DejaVuSans-Bold"),
           "dejavu_mono": ("DejaVuSansMono", "DejaVuSansMono-Bold"),
           "dejavu_serif": ("DejaVuSerif", "DejaVuSerif-Bold"),
           "condensada": ("DejaVuSansCondensed", "DejaVuSansCondensed-Bold")}


def registrar():
    global _registradas
    if _registradas:
        return
    for nombre in ["DejaVuSans", "DejaVuSans-Bold", "DejaVuSansMono", "DejaVuSansMono-Bold",
                   "DejaVuSerif", "DejaVuSerif-Bold", "DejaVuSansCondensed", "DejaVuSansCondensed-Bold"]:
        pdfmetrics.registerFont(TTFont(nombre, os.path.join(DEJAVU, nombre + ".ttf")))
    _registradas = True


# When a list, every text drawn is added to it as (hoja, página, x0, y0, x1, y1): the boxes a
# test checks for overlaps (a value printed over its label cannot be read on a scan).
trazas = None


class Hoja:
    """A document being drawn; y grows downwards from the top edge, in points."""

    def __init__(self, ruta, ancho=595.0, alto=842.0, fuente="helvetica", espacio=0.0):
        registrar()
        self.c = canvas.Canvas(ruta, pagesize=(ancho, alto), invariant=1)
        self.ancho, self.alto = ancho, alto
        self.fuente = FUENTES[fuente]
        self.espacio = espacio  # letter spacing of every text, in points
        self.pagina_actual = 0

    def txt(self, x, y, s, t=9, negrita=False, al="l", espacio=None, gris=0):
        s = str(s)
        f = self.fuente[1 if negrita else 0]
        e = self.espacio if espacio is None else espacio
        w = pdfmetrics.stringWidth(s, f, t) + e * max(len(s) - 1, 0)
        x0 = {"l": x, "r": x - w, "c": x - w / 2}[al]
        o = self.c.beginText(x0, self.alto - y)
        o.setFont(f, t)
        o.setCharSpace(e)
        o.setFillGray(gris)
        o.textOut(s)
        self.c.drawText(o)
        if trazas is not None and s.strip():
            trazas.append((id(self), self.pagina_actual, x0, y - 0.7 * t, x0 + w, y))
        return w

    def ancho_de(self, s, t=9, negrita=False):
        return pdfmetrics.stringWidth(str(s), self.fuente[1 if negrita else 0], t) + self.espacio * max(len(str(s)) - 1, 0)

    def linea(self, x0, y0, x1, y1, grosor=0.6, gris=0):
        self.c.setLineWidth(grosor)
        self.c.setStrokeGray(gris)
        self.c.line(x0, self.alto - y0, x1, self.alto - y1)

    def caja(self, x, y, w, h, grosor=0.6, relleno=None):
        self.c.setLineWidth(grosor)
        if relleno is not None:
            self.c.setFillGray(relleno)
        self.c.rect(x, self.alto - y - h, w, h, stroke=1, fill=relleno is not None)
        self.c.setFillGray(0)

    def imagen_texto(self, x, y, lineas, alto_pt, color=(20, 40, 110), fondo=None, marco=False):
        """Text drawn as a picture (a logo or a scanned letterhead): it has no text layer."""
        escala = 4  # pixels per point
        fuente = ImageFont.truetype(os.path.join(DEJAVU, "DejaVuSans-Bold.ttf"), int(alto_pt * escala))
        medidas = [fuente.getbbox(s) for s, _ in lineas]
        w = max(b[2] for b in medidas) + 40
        h = sum(int(alto_pt * escala * k * 1.35) for _, k in lineas) + 30
        im = Image.new("RGB", (w, h), fondo or (255, 255, 255))
        d = ImageDraw.Draw(im)
        if marco:
            d.rectangle([2, 2, w - 3, h - 3], outline=color, width=6)
        yy = 15
        for s, k in lineas:
            f = ImageFont.truetype(os.path.join(DEJAVU, "DejaVuSans-Bold.ttf"), int(alto_pt * escala * k))
            d.text((20, yy), s, font=f, fill=color)
            yy += int(alto_pt * escala * k * 1.35)
        b = io.BytesIO()
        im.save(b, "PNG")
        self.c.drawImage(ImageReader(b), x, self.alto - y - h / escala, w / escala, h / escala)
        return w / escala, h / escala

    def tabla(self, x, y, columnas, filas, t=8.5, alto=13, rejilla=False, fondo=None, negrita_cab=True):
        """columnas: [(title, width, align)]; filas: lists of strings. Returns the y below."""
        total = sum(c[1] for c in columnas)
        if fondo is not None:
            self.caja(x, y, total, alto, grosor=0.3, relleno=fondo)
        yy = y + alto - 3.5
        self.fila(x, yy, columnas, [c[0] for c in columnas], t, negrita_cab)
        if not rejilla:
            self.linea(x, y + alto, x + total, y + alto)
        y += alto
        for f in filas:
            yy = y + alto - 3.5
            self.fila(x, yy, columnas, f, t, False)
            y += alto
        if rejilla:
            self.caja(x, y - alto * (len(filas) + 1), total, alto * (len(filas) + 1), grosor=0.5)
            xx = x
            for c in columnas[:-1]:
                xx += c[1]
                self.linea(xx, y - alto * (len(filas) + 1), xx, y, grosor=0.4)
            self.linea(x, y - alto * len(filas), x + total, y - alto * len(filas), grosor=0.4)
        return y

    def fila(self, x, yy, columnas, valores, t, negrita):
        xx = x
        for (titulo, w, al), v in zip(columnas, valores):
            px = {"l": xx + 3, "r": xx + w - 3, "c": xx + w / 2}[al]
            self.txt(px, yy, v, t, negrita, al)
            xx += w

    def pagina(self):
        self.c.showPage()
        self.pagina_actual += 1

    def guardar(self):
        self.c.save()
