#!/usr/bin/python3
"""Draws Spanish invoices of 28 layout families for the generalisation benchmark.

    generar.py CARPETA --mitad ajuste|reservada|todas [--n 56] [--semilla 1] [--procesos 2]
               [--sin-escaneos] [--familias a,b]

The families are split once, here, into two halves: "ajuste" (for tuning the reader) and
"reservada" (held out: measured, never used to fix a rule). For each half asked for it writes
CARPETA/<mitad>/digital/<id>.pdf, CARPETA/<mitad>/escaneado/<id>.{jpg,pdf} (a degraded scan,
or a photo for tickets), CARPETA/<mitad>/paginas/ (each scanned page as JPEG) and
CARPETA/<mitad>/esperado.json (ground truth). --n invoices per half, dealt to its families in
turn; invoice k of a family is drawn from (semilla, family, k) alone, so runs repeat and a
larger --n only adds invoices."""

import argparse
import json
import multiprocessing
import os
import random
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import a4  # noqa: E402
import degradar  # noqa: E402
import modelo  # noqa: E402
import tickets  # noqa: E402

# family -> (drawing function, how it is scanned)
AJUSTE = {
    "ticket_supermercado": (tickets.supermercado, "foto"),
    "ticket_gasolinera": (tickets.gasolinera, "foto"),
    "suministro_luz": (a4.suministro_luz, "escaneo"),
    "cabecera_imagen": (a4.cabecera_imagen, "escaneo"),
    "codigo_cliente": (a4.codigo_cliente, "escaneo"),
    "dos_tipos": (a4.dos_tipos, "foto"),
    "igic_servicios": (a4.igic_servicios, "escaneo"),
    "irpf_profesional": (a4.irpf_profesional, "escaneo"),
    "multipagina_suma": (a4.multipagina_suma, "escaneo"),
    "espaciado": (a4.espaciado, "escaneo"),
    "fecha_letras": (a4.fecha_letras, "escaneo"),
    "recargo_tabla": (a4.recargo_tabla, "escaneo"),
    "abono": (a4.abono, "escaneo"),
    "descuadre_renglones": (a4.descuadre_renglones, "escaneo"),
}
RESERVADA = {
    "ticket_tienda": (tickets.tienda, "foto"),
    "ticket_restaurante": (tickets.restaurante, "foto"),
    "suministro_agua": (a4.suministro_agua, "escaneo"),
    "pie_registro": (a4.pie_registro, "escaneo"),
    "pedido_albaran": (a4.pedido_albaran, "escaneo"),
    "tres_tipos": (a4.tres_tipos, "escaneo"),
    "igic_comercio": (a4.igic_comercio, "foto"),
    "autonomo_irpf": (a4.autonomo_irpf, "escaneo"),
    "multipagina_continua": (a4.multipagina_continua, "escaneo"),
    "punto_decimal": (a4.punto_decimal, "escaneo"),
    "cliente_primero": (a4.cliente_primero, "escaneo"),
    "recargo_renglones": (a4.recargo_renglones, "foto"),
    "descuadre_cajas": (a4.descuadre_cajas, "escaneo"),
    "proveedor_cliente": (a4.proveedor_cliente, "escaneo"),
}
MITADES = {"ajuste": AJUSTE, "reservada": RESERVADA}


def lista(mitad, n, familias=None):
    """(id, family, k) of the invoices of a half: families taken in turn."""
    nombres = [f for f in MITADES[mitad] if not familias or f in familias]
    return [(f"{nombres[i % len(nombres)]}-{i // len(nombres) + 1:02d}", nombres[i % len(nombres)], i // len(nombres))
            for i in range(n)]


def una(args):
    carpeta, mitad, id_, familia, k, semilla, escaneos = args
    dibujar, modo = MITADES[mitad][familia]
    r = random.Random(f"{semilla}/{familia}/{k}")
    pdf = os.path.join(carpeta, "digital", id_ + ".pdf")
    f, numero = dibujar(r, pdf)
    v = modelo.verdad(f, numero) | {"id": id_, "familia": familia, "mitad": mitad}
    v["paginas"] = pdf_paginas(pdf)
    v["paginasEscaneadas"] = []
    if escaneos:
        nombres, ruta = degradar.degradar(pdf, os.path.join(carpeta, "escaneado", id_),
                                          os.path.join(carpeta, "paginas"), id_, r, modo)
        v["paginasEscaneadas"] = nombres
        v["escaneo"] = {"modo": modo, "archivo": os.path.basename(ruta)}
    return v


def pdf_paginas(ruta):
    with open(ruta, "rb") as f:
        return len(re.findall(rb"/Type\s*/Page[^s]", f.read()))


def generar(carpeta, mitad, n, semilla=1, procesos=2, escaneos=True, familias=None):
    dest = os.path.join(carpeta, mitad)
    for d in ["digital", "escaneado", "paginas"]:
        os.makedirs(os.path.join(dest, d), exist_ok=True)
    trabajos = [(dest, mitad, id_, fam, k, semilla, escaneos) for id_, fam, k in lista(mitad, n, familias)]
    with multiprocessing.Pool(procesos) as p:
        facturas = p.map(una, trabajos, chunksize=1)
    with open(os.path.join(dest, "esperado.json"), "w", encoding="utf-8") as f:
        json.dump({"mitad": mitad, "semilla": semilla, "facturas": facturas}, f, ensure_ascii=False, indent=1)
    return facturas


def main():
    a = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    a.add_argument("carpeta")
    a.add_argument("--mitad", choices=["ajuste", "reservada", "todas"], required=True)
    a.add_argument("--n", type=int, default=56, help="facturas por mitad (por defecto 56: 4 por familia)")
    a.add_argument("--semilla", type=int, default=1)
    a.add_argument("--procesos", type=int, default=2)
    a.add_argument("--sin-escaneos", action="store_true")
    a.add_argument("--familias", help="solo estas familias, separadas por comas")
    o = a.parse_args()
    familias = set(o.familias.split(",")) if o.familias else None
    for mitad in (["ajuste", "reservada"] if o.mitad == "todas" else [o.mitad]):
        fs = generar(o.carpeta, mitad, o.n, o.semilla, o.procesos, not o.sin_escaneos, familias)
        print(f"{mitad}: {len(fs)} facturas, {sum(f['paginas'] for f in fs)} páginas, "
              f"{sum(not f['cuadra'] for f in fs)} que no cuadran -> {os.path.join(o.carpeta, mitad)}")


if __name__ == "__main__":
    main()
