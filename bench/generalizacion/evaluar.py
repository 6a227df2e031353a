#!/usr/bin/python3
"""Scores the program's invoice readings on one half of the generalisation set.

    evaluar.py ESPERADO.json CONJUNTO=SALIDA.json[:SEGUNDOS] ... [--errores CARPETA]

CONJUNTO is "digital" or "escaneado"; SALIDA.json is what `lecturnia extraer --perfil facturas
--json` printed. Fields are compared as bench/facturas/puntuar.py compares them."""

import json
import os
import re
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "facturas"))

from puntuar import CAMPOS, detalle, importe, leer_salida, normal, pct  # noqa: E402

VEREDICTO = "Comprobación"
RECARGO = "Recargo de equivalencia"
RETENCION = "Retención IRPF"
DESGLOSE = "Desglose IVA"


def _importe(s):
    return importe(s) if str(s or "").strip() else None


def _exacto(c, leido, esperado):
    return normal(c, leido) == normal(c, esperado)


def cifras(texto):
    """Every amount with cents in a text, as numbers."""
    return {importe(m) for m in re.findall(r"-?\d[\d.]*[,.]\d{2}(?!\d)", texto or "")}


class Cuenta:
    def __init__(self):
        self.n = 0
        self.exactos = {c: 0 for c in CAMPOS}
        self.ocho = 0
        self.veredictos = {(True, True): 0, (True, False): 0, (False, True): 0, (False, False): 0}
        self.otros = {}  # verdicts other than "Cuadra", by (adds up, text)
        self.malos = 0
        self.malos_dudosos = 0
        self.bien = 0
        self.bien_dudosos = 0
        self.con_recargo = 0
        self.recargo_en_iva = 0
        self.recargo_leido = 0
        self.con_retencion = 0
        self.retencion_como_iva = 0
        self.retencion_leida = 0
        self.desgloses = 0
        self.desgloses_completos = 0
        self.tipo_invalido = 0
        self.familias = {}
        self.errores = []
        self.fallidos = []


def _campos(k, f, got):
    todos = True
    for c in CAMPOS:
        valor, dudoso = got.get(c, ("", False))
        bien = _exacto(c, valor, f["campos"][c])
        k.exactos[c] += bien
        todos &= bien
        if bien and str(valor).strip():
            k.bien += 1
            k.bien_dudosos += dudoso
        elif not bien:
            k.errores.append((f["id"], c, f["campos"][c], valor, dudoso))
            if str(valor).strip():
                k.malos += 1
                k.malos_dudosos += dudoso
    k.ocho += todos
    fam = k.familias.setdefault(f["familia"], [0, 0])
    fam[0] += sum(_exacto(c, got.get(c, ("", False))[0], f["campos"][c]) for c in CAMPOS)
    fam[1] += len(CAMPOS)


def _impuestos(k, f, got):
    """Recargo and withholding apart from VAT, and the breakdown rows."""
    iva = _importe(got.get("IVA", ("", False))[0])
    if f["recargo"] is not None:
        k.con_recargo += 1
        k.recargo_en_iva += iva is not None and iva == importe(f["campos"]["IVA"]) + importe(f["recargo"])
        k.recargo_leido += _importe(got.get(RECARGO, ("", False))[0]) == importe(f["recargo"])
    if f["retencion"] is not None:
        k.con_retencion += 1
        r = importe(f["retencion"])
        k.retencion_como_iva += iva is not None and abs(iva) == r
        leida = _importe(got.get(RETENCION, ("", False))[0])
        k.retencion_leida += leida is not None and abs(leida) == r
    if len(f["desglose"]) > 1:
        k.desgloses += 1
        hay = cifras(got.get(DESGLOSE, ("", False))[0])
        k.desgloses_completos += all(importe(d["base"]) in hay and importe(d["cuota"]) in hay for d in f["desglose"])


def puntuar(facturas, leidos):
    """leidos: document name (no extension) -> {field: (value, doubtful)}."""
    k = Cuenta()
    for f in facturas:
        k.n += 1
        got = leidos.get(f["id"])
        if got is None:
            k.fallidos.append(f["id"])
            got = {}
        _campos(k, f, got)
        _impuestos(k, f, got)
        veredicto = got.get(VEREDICTO, ("", False))[0]
        k.veredictos[(f["cuadra"], veredicto == "Cuadra")] += 1
        if veredicto != "Cuadra":
            clave = (f["cuadra"], veredicto or "(vacío)")
            k.otros[clave] = k.otros.get(clave, 0) + 1
        k.tipo_invalido += f["cuadra"] and veredicto.startswith("Tipo de IVA no válido")
    return k


def informe(titulo, k, paginas, segundos):
    print(f"\n== {titulo}: {k.n} facturas, {paginas} páginas ==")
    for c in CAMPOS:
        print(f"  {c:<16} {pct(k.exactos[c], k.n)}  ({k.exactos[c]}/{k.n})")
    total = sum(k.exactos.values())
    print(f"  {'los ocho campos':<16} {pct(total, 8 * k.n)}  ({total}/{8 * k.n}); facturas con los ocho exactos: {k.ocho}/{k.n}")
    v = k.veredictos
    print("  veredicto            | dice \"Cuadra\" | dice otra cosa")
    print(f"  cuadra               | {v[(True, True)]:>13} | {v[(True, False)]:>14}")
    print(f"  no cuadra            | {v[(False, True)]:>13} | {v[(False, False)]:>14}")
    print(f"  \"Cuadra\" de las que cuadran: {pct(v[(True, True)], v[(True, True)] + v[(True, False)]).strip()}; "
          f"\"Tipo de IVA no válido\" de una válida: {k.tipo_invalido}")
    if k.otros:
        print("  otros veredictos: " + "; ".join(f"{'cuadra' if a else 'no cuadra'} → {t!r} ×{n}"
                                                for (a, t), n in sorted(k.otros.items(), key=lambda x: -x[1])))
    print(f"  valores erróneos no vacíos marcados dudosos: {k.malos_dudosos} de {k.malos} ({pct(k.malos_dudosos, k.malos).strip()})")
    print(f"  valores correctos marcados dudosos: {k.bien_dudosos} de {k.bien} ({pct(k.bien_dudosos, k.bien).strip()})")
    print(f"  recargo dentro del IVA: {k.recargo_en_iva} de {k.con_recargo}; recargo leído aparte: {k.recargo_leido} de {k.con_recargo}")
    print(f"  retención tomada por IVA: {k.retencion_como_iva} de {k.con_retencion}; retención leída: {k.retencion_leida} de {k.con_retencion}")
    print(f"  desglose con todas sus filas (varios tipos): {k.desgloses_completos} de {k.desgloses}")
    if segundos is not None and paginas:
        print(f"  segundos por página: {segundos / paginas:.2f}")
    print("  por familia (ocho campos): " + ", ".join(
        f"{n} {pct(a, b).strip()}" for n, (a, b) in sorted(k.familias.items())))
    if k.fallidos:
        print(f"  sin resultado: {' '.join(k.fallidos)}")


def main(args):
    with open(args[0], encoding="utf-8") as f:
        esperado = json.load(f)
    errores = None
    conjuntos = []
    i = 1
    while i < len(args):
        if args[i] == "--errores":
            errores = args[i + 1]
            i += 2
            continue
        nombre, _, resto = args[i].partition("=")
        ruta, _, seg = resto.partition(":")
        conjuntos.append((nombre, ruta, float(seg) if seg else None))
        i += 1
    facturas = esperado["facturas"]
    for nombre, ruta, seg in conjuntos:
        k = puntuar(facturas, leer_salida(ruta))
        paginas = sum(len(f["paginasEscaneadas"]) if nombre == "escaneado" else f["paginas"] for f in facturas)
        titulo = f"{esperado['mitad']} / {nombre}"
        informe(titulo, k, paginas, seg)
        if errores:
            detalle(titulo, k, os.path.join(errores, f"errores-{esperado['mitad']}-{nombre}.tsv"))


if __name__ == "__main__":
    main(sys.argv[1:])
