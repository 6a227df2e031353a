"""A degraded scan of a digital invoice: rendered at 300 dpi, skewed, sometimes
turned a quarter or half turn, blurred, with noise and grey paper, saved as JPEG
at a low quality, and kept as a JPEG or wrapped in a PDF."""

import glob
import random
import os
import subprocess
import tempfile

from PIL import Image, ImageChops, ImageFilter
from reportlab.pdfgen import canvas

PPP = 300


def parametros(rng, paginas):
    """The degradation of one document, drawn from its own random source."""
    if rng.random() < 0.25:
        sesgo = rng.uniform(-0.5, 0.5)
    else:
        sesgo = rng.choice([-1, 1]) * rng.uniform(0.5, 5.0)
    r = rng.random()
    giro = 90 if r < 0.05 else -90 if r < 0.09 else 180 if r < 0.14 else 0
    return {
        "sesgo": round(sesgo, 2),
        "giro": giro,
        "desenfoque": round(rng.uniform(0, 1.3), 2),
        "ruido": round(rng.uniform(0, 14), 1),
        "calidad": rng.randint(30, 80),
        "color": rng.random() < 0.3,
        "papel": rng.randint(222, 250),
        "tinta": rng.randint(0, 60),
        "jpeg": paginas == 1 and rng.random() < 0.4,
    }


def degradar(img, p, semilla):
    lo, hi = p["tinta"], p["papel"]
    img = img.point(lambda v: lo + v * (hi - lo) // 255)
    relleno = (hi, hi, hi) if img.mode == "RGB" else hi
    if p["sesgo"]:
        img = img.rotate(p["sesgo"], resample=Image.BICUBIC, expand=True, fillcolor=relleno)
    if p["giro"]:
        img = img.rotate(p["giro"], expand=True)
    if p["desenfoque"] > 0.05:
        img = img.filter(ImageFilter.GaussianBlur(p["desenfoque"]))
    if p["ruido"] > 0.5:
        # Uniform noise from the document's own seed (with the same spread as a
        # Gaussian of that sigma), so that a scan is the same on every run.
        amplitud = p["ruido"] * 1.73
        crudo = random.Random(semilla).randbytes(img.size[0] * img.size[1])
        ruido = Image.frombytes("L", img.size, crudo).point(lambda v: round(128 + (v - 127.5) * amplitud / 128))
        if img.mode == "RGB":
            ruido = Image.merge("RGB", [ruido] * 3)
        img = ImageChops.add(img, ruido, scale=1.0, offset=-128)
    return img


def escanear(pdf, destino, paginas_dir, p, semilla):
    """Writes destino + ".jpg" or ".pdf"; page JPEGs go to paginas_dir. Returns the paths."""
    base = os.path.basename(destino)
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["pdftoppm", "-r", str(PPP), "-png"] + ([] if p["color"] else ["-gray"]) +
                       [pdf, os.path.join(tmp, "p")], check=True)
        jpgs = []
        for i, png in enumerate(sorted(glob.glob(os.path.join(tmp, "p*.png"))), 1):
            img = degradar(Image.open(png), p, semilla)
            jpg = os.path.join(paginas_dir, f"{base}-p{i}.jpg")
            img.save(jpg, quality=p["calidad"], dpi=(PPP, PPP))
            jpgs.append((jpg, img.size))
    if p["jpeg"]:
        salida = destino + ".jpg"
        with open(jpgs[0][0], "rb") as a, open(salida, "wb") as b:
            b.write(a.read())
    else:
        salida = destino + ".pdf"
        c = canvas.Canvas(salida, invariant=1)
        for jpg, (w, h) in jpgs:
            pw, ph = w * 72 / PPP, h * 72 / PPP
            c.setPageSize((pw, ph))
            c.drawImage(jpg, 0, 0, pw, ph)  # JPEG bytes are embedded as they are
            c.showPage()
        c.save()
    return salida, [j for j, _ in jpgs]
