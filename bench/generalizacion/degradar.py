"""Turns a digital invoice into a degraded scan or a photo: skew, blur, noise, low contrast,
uneven light, perspective, JPEG artefacts. Pages are rasterised with Ghostscript."""

import glob
import os
import subprocess
import tempfile

from PIL import Image, ImageChops, ImageEnhance, ImageFilter


def rasterizar(pdf, dpi):
    with tempfile.TemporaryDirectory() as d:
        subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=png16m", f"-r{dpi}",
                        "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", f"-sOutputFile={d}/p%03d.png", pdf], check=True)
        return [Image.open(p).convert("RGB") for p in sorted(glob.glob(os.path.join(d, "p*.png")))]


def _resolver(a, b):
    """Solves a small linear system by Gaussian elimination (8 unknowns)."""
    n = len(b)
    m = [row[:] + [b[i]] for i, row in enumerate(a)]
    for i in range(n):
        p = max(range(i, n), key=lambda k: abs(m[k][i]))
        m[i], m[p] = m[p], m[i]
        for k in range(i + 1, n):
            q = m[k][i] / m[i][i]
            for j in range(i, n + 1):
                m[k][j] -= q * m[i][j]
    x = [0.0] * n
    for i in reversed(range(n)):
        x[i] = (m[i][n] - sum(m[i][j] * x[j] for j in range(i + 1, n))) / m[i][i]
    return x


def coeficientes(destino, origen):
    """PIL's perspective coefficients mapping output corners (destino) to input corners (origen)."""
    a, b = [], []
    for (x, y), (u, v) in zip(destino, origen):
        a.append([x, y, 1, 0, 0, 0, -u * x, -u * y])
        a.append([0, 0, 0, x, y, 1, -v * x, -v * y])
        b += [u, v]
    return _resolver(a, b)


def _luz(im, r, fuerza):
    """Uneven light: a gradient from one side, multiplied in."""
    g = Image.linear_gradient("L").rotate(r.choice([0, 90, 180, 270])).resize(im.size)
    g = g.point(lambda v: int(255 - fuerza * v / 255))
    return ImageChops.multiply(im, Image.merge("RGB", [g, g, g]))


def _ruido(im, r, sigma):
    n = Image.effect_noise(im.size, sigma).convert("RGB")
    return ImageChops.add(im, n, 1.0, -128)


def escaneo(im, r):
    """A flatbed scan: slight skew, blur, noise, a greyish paper and faint ink."""
    im = ImageEnhance.Contrast(im).enhance(r.uniform(0.55, 0.9))
    im = im.rotate(r.uniform(-4, 4), resample=Image.BICUBIC, expand=True, fillcolor=(250, 250, 248))
    im = im.filter(ImageFilter.GaussianBlur(r.uniform(0.4, 1.1)))
    im = _ruido(im, r, r.uniform(6, 16))
    if r.random() < 0.4:
        im = _luz(im, r, r.randint(20, 60))
    return im


def foto(im, r):
    """A phone photo: the page on a darker table, in perspective, under uneven light."""
    w, h = im.size
    borde = int(0.08 * max(w, h))
    fondo = Image.new("RGB", (w + 2 * borde, h + 2 * borde), tuple(r.randint(60, 130) for _ in range(3)))
    fondo.paste(im, (borde, borde))
    W, H = fondo.size
    j = lambda k: r.uniform(0, k * min(W, H))  # noqa: E731
    origen = [(j(0.06), j(0.06)), (W - j(0.06), j(0.06)), (W - j(0.06), H - j(0.06)), (j(0.06), H - j(0.06))]
    destino = [(0, 0), (W, 0), (W, H), (0, H)]
    im = fondo.transform((W, H), Image.PERSPECTIVE, coeficientes(destino, origen), Image.BICUBIC)
    im = im.rotate(r.uniform(-6, 6), resample=Image.BICUBIC, expand=False, fillcolor=(90, 90, 90))
    im = _luz(im, r, r.randint(30, 90))
    im = ImageEnhance.Contrast(im).enhance(r.uniform(0.5, 0.8))
    im = im.filter(ImageFilter.GaussianBlur(r.uniform(0.6, 1.4)))
    return _ruido(im, r, r.uniform(8, 18))


def degradar(pdf, destino_sin_ext, paginas_dir, id_, r, modo):
    """Writes the scan as a JPEG (one page) or a PDF of JPEG pages; returns the page image names."""
    dpi = r.choice([200, 300]) if modo == "escaneo" else r.choice([150, 200])
    if modo == "foto" and r.random() < 0.5:
        dpi = 250  # tickets are narrow: a closer photo
    paginas = [(escaneo if modo == "escaneo" else foto)(p, r) for p in rasterizar(pdf, dpi)]
    calidad = r.randint(35, 80)
    nombres = []
    for i, p in enumerate(paginas):
        n = f"{id_}-{i + 1}.jpg"
        p.save(os.path.join(paginas_dir, n), "JPEG", quality=calidad, dpi=(dpi, dpi))
        nombres.append(n)
    if len(paginas) == 1:
        paginas[0].save(destino_sin_ext + ".jpg", "JPEG", quality=calidad, dpi=(dpi, dpi))
        return nombres, destino_sin_ext + ".jpg"
    jpgs = [Image.open(os.path.join(paginas_dir, n)) for n in nombres]
    jpgs[0].save(destino_sin_ext + ".pdf", "PDF", save_all=True, append_images=jpgs[1:], resolution=dpi)
    return nombres, destino_sin_ext + ".pdf"
