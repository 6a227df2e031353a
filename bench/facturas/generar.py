#!/usr/bin/python3
"""Generates realistic Spanish invoices with their expected fields.

    generar.py SALIDA [--n 80] [--semilla 1] [--sin-escaneos] [--procesos 2] [--indices 0,5,7]

Writes SALIDA/digital/fNNN.pdf, SALIDA/escaneado/fNNN.{pdf,jpg} (degraded scans),
SALIDA/paginas/ (the scanned page images, for timing the bare OCR engine) and
SALIDA/esperado.json. Each invoice is drawn from a random generator started from
(semilla, k), so a run of N invoices repeats the first N invoices of a longer run."""

import argparse
import json
import multiprocessing
import os
import random
import sys
import urllib.parse
from decimal import Decimal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import datos  # noqa: E402
import escaneo  # noqa: E402
import maquetas  # noqa: E402

# family -> (drawing, how its data is drawn)
FAMILIAS = {
    "clasica": (maquetas.clasica, lambda r: datos.nueva(r, r.randint(2, 12),
                                                         emisor_persona=r.random() < 0.15)),
    "cliente_primero": (maquetas.cliente_primero, lambda r: datos.nueva(r, r.randint(2, 10))),
    "profesional": (maquetas.profesional, lambda r: datos.nueva(
        r, r.randint(1, 4), tipos=[Decimal(21)], irpf=r.choice([15, 15, 7]),
        emisor_persona=True, cliente_persona=False, conceptos=datos.SERVICIOS_PROF, vencimiento=r.random() < 0.6)),
    "recargo": (maquetas.recargo, lambda r: datos.nueva(r, r.randint(3, 12), recargo=True,
                                                         cliente_persona=r.random() < 0.6)),
    "igic": (maquetas.igic, lambda r: datos.nueva(r, r.randint(2, 10), impuesto="IGIC")),
    "multipagina": (maquetas.multipagina, lambda r: datos.nueva(r, r.randint(26, 48))),
    "ingles": (maquetas.ingles, lambda r: datos.nueva(r, r.randint(2, 8), tipos=[Decimal(21)])),
    "ticket": (maquetas.ticket, lambda r: datos.nueva(r, r.randint(2, 12), incluido=True,
                                                       vencimiento=False, cliente_persona=True, precio_max=40)),
    "abono": (maquetas.abono, lambda r: datos.nueva(r, r.randint(1, 6), credito=True,
                                                     vencimiento=False)),
    "franja": (maquetas.franja, lambda r: datos.nueva(r, r.randint(2, 12))),
    "compacta": (maquetas.compacta, lambda r: datos.nueva(r, r.randint(1, 8),
                                                           emisor_persona=r.random() < 0.2)),
    "suministro": (maquetas.suministro, lambda r: datos.nueva(
        r, r.randint(3, 5), tipos=[Decimal(21)], conceptos=maquetas.CONCEPTOS_LUZ,
        cliente_persona=True, precio_max=60)),
    "lineas_iva": (maquetas.lineas_iva, lambda r: datos.nueva(r, r.randint(3, 10), por_linea=True)),
}
NOMBRES = list(FAMILIAS)
CAMPOS_QR = ["Nº factura", "Fecha", "Total", "NIF emisor"]


def url_qr(fac, r):
    host = r.choice(["https://www2.agenciatributaria.gob.es", "https://prewww2.aeat.es"])
    consulta = urllib.parse.urlencode({
        "nif": fac.emisor.nif, "numserie": fac.numero, "fecha": fac.fecha.strftime("%d-%m-%Y"),
        "importe": f"{fac.total_impreso:.2f}"})
    return f"{host}/wlpl/TIKE-CONT/ValidarQR?{consulta}"


def factura(semilla, k):
    """The data of invoice k: its family (families take turns), fields and extras."""
    r = random.Random(f"{semilla}:{k}")
    familia = NOMBRES[k % len(NOMBRES)]
    fac = FAMILIAS[familia][1](r)
    if r.random() < 0.2:
        fac.total_impreso = datos.descuadrar(r, fac.total_impreso)
        fac.cuadra = fac.total_impreso == fac.total_correcto
    if r.random() < 0.3:
        fac.qr = {"url": url_qr(fac, r), "campos": CAMPOS_QR}
    return familia, fac, r


def esperado(fac):
    """The eight fields and the verdict as a bookkeeper reads them off the invoice."""
    return {
        "Nº factura": fac.numero,
        "Fecha": fac.fecha.isoformat(),
        "Vencimiento": fac.vencimiento.isoformat() if fac.vencimiento else "",
        "Base imponible": f"{fac.base:.2f}",
        "IVA": f"{fac.cuota:.2f}",
        "Total": f"{fac.total_impreso:.2f}",
        "Emisor": fac.emisor.nombre,
        "NIF emisor": fac.emisor.nif,
        "Comprobación": "Cuadra" if fac.cuadra else "No cuadra: revisar",
    }


def una(args):
    semilla, k, salida, escanear = args
    familia, fac, r = factura(semilla, k)
    nombre = f"f{k + 1:03d}"
    pdf = os.path.join(salida, "digital", nombre + ".pdf")
    paginas = FAMILIAS[familia][0](pdf, fac, r)
    reg = {"id": nombre, "familia": familia, "paginas": paginas, "digital": os.path.relpath(pdf, salida),
           "campos": esperado(fac), "qr": fac.qr,
           "tramos": [{"tipo": str(t.tipo), "base": f"{t.base:.2f}", "cuota": f"{t.cuota:.2f}",
                       "recargo": f"{t.recargo:.2f}"} for t in fac.tramos],
           "irpf": f"{fac.irpf:.2f}"}
    if escanear:
        p = escaneo.parametros(r, paginas)
        archivo, jpgs = escaneo.escanear(pdf, os.path.join(salida, "escaneado", nombre),
                                         os.path.join(salida, "paginas"), p, f"{semilla}:{k}:ruido")
        reg["escaneo"] = p
        reg["escaneado"] = os.path.relpath(archivo, salida)
        reg["paginasEscaneadas"] = [os.path.relpath(j, salida) for j in jpgs]
    return reg


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("salida")
    ap.add_argument("--n", type=int, default=80)
    ap.add_argument("--semilla", default="1")
    ap.add_argument("--sin-escaneos", action="store_true")
    ap.add_argument("--procesos", type=int, default=2)
    ap.add_argument("--indices", help="only these invoices (0-based, comma-separated)")
    a = ap.parse_args()
    for d in ["digital", "escaneado", "paginas"]:
        os.makedirs(os.path.join(a.salida, d), exist_ok=True)
    indices = [int(i) for i in a.indices.split(",")] if a.indices else range(a.n)
    trabajos = [(a.semilla, k, a.salida, not a.sin_escaneos) for k in indices]
    with multiprocessing.Pool(a.procesos) as pool:
        regs = pool.map(una, trabajos)
    with open(os.path.join(a.salida, "esperado.json"), "w", encoding="utf-8") as f:
        json.dump({"semilla": a.semilla, "facturas": regs}, f, ensure_ascii=False, indent=1)
    print(f"{len(regs)} facturas en {a.salida}")


if __name__ == "__main__":
    main()
