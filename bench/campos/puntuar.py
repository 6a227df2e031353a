#!/usr/bin/python3
"""Scores `lecturnia extraer --json` runs of the keyword-field benchmark against
esperado.json: per half of the layout families (ajuste, reservada, and the same
halves of the families added later) and per set, the share of fields read right
per type, and the share of typed values that are not of their type at all (which
must be zero). The later held-out half's field errors go to a file of their own,
errores-reservada-nuevas.tsv, so that tuning never looks at them.

Usage: puntuar.py esperado.json CONJUNTO=RUTA.json ...   (CONJUNTO: digital, escaneado)"""

import datetime
import json
import re
import sys
import unicodedata
from collections import defaultdict

MESES = {m: i + 1 for i, m in enumerate(["enero", "febrero", "marzo", "abril", "mayo", "junio", "julio",
                                          "agosto", "septiembre", "octubre", "noviembre", "diciembre"])}
MESES.update({m: i + 1 for i, m in enumerate(["january", "february", "march", "april", "may", "june", "july",
                                               "august", "september", "october", "november", "december"])})
MESES.update({k[:3]: v for k, v in list(MESES.items())})


def importe(s):
    s = re.sub(r"[\s€$£]|EUR", "", s)
    m = re.fullmatch(r"-?(\d{1,3}(?:[.,]\d{3})+|\d+)(?:([.,])(\d{2}))?", s)
    if not m:
        return None
    entero = re.sub(r"[.,]", "", m.group(1))
    return int(entero) * 100 + int(m.group(3) or 0)


def fecha(s):
    s = s.strip().lower()
    try:
        if m := re.fullmatch(r"(\d{4})-(\d{1,2})-(\d{1,2})", s):
            return datetime.date(int(m[1]), int(m[2]), int(m[3]))
        if m := re.fullmatch(r"(\d{1,2})[/.\-](\d{1,2})[/.\-](\d{2}|\d{4})", s):
            a = int(m[3])
            return datetime.date(a + 2000 if a < 100 else a, int(m[2]), int(m[1]))
        if m := re.fullmatch(r"(\d{1,2})(?:\s+de\s+|\s+|-)([a-záéíóúñ]+)\.?(?:\s+de\s+|\s+|-)(\d{4})", s):
            return datetime.date(int(m[3]), MESES[m[2]], int(m[1]))
        if m := re.fullmatch(r"([a-z]+)\.?\s+(\d{1,2}),?\s+(\d{4})", s):
            return datetime.date(int(m[3]), MESES[m[1]], int(m[2]))
    except (KeyError, ValueError):
        return None
    return None


def dni_valido(s):
    s = re.sub(r"[\s.\-/]", "", s.upper())
    letras = "TRWAGMYFPDXBNJZSQVHLCKE"
    if m := re.fullmatch(r"([XYZ]?)(\d{7,8})([A-Z])", s):
        n = int(str("XYZ".index(m[1])) + m[2]) if m[1] else int(m[2])
        return (len(m[2]) == 8 or m[1]) and letras[n % 23] == m[3]
    return bool(re.fullmatch(r"[ABCDEFGHJNPQRSUVW]\d{7}[0-9A-J]", s))


def isbn_valido(s):
    d = re.sub(r"[\s\-]", "", s.upper())
    if len(d) == 10 and re.fullmatch(r"\d{9}[\dX]", d):
        return sum((10 - i) * (10 if c == "X" else int(c)) for i, c in enumerate(d)) % 11 == 0
    return len(d) == 13 and d.isdigit() and sum(int(c) * (3 if i % 2 else 1) for i, c in enumerate(d)) % 10 == 0


def del_tipo(tipo, v):
    digitos = sum(c.isdigit() for c in v)
    return {
        "monto": lambda: importe(v) is not None,
        "fecha": lambda: fecha(v) is not None,
        "dni": lambda: dni_valido(v),
        "email": lambda: re.fullmatch(r"[^@\s]+@[^@\s]+\.[A-Za-z]{2,}", v) is not None,
        "telefono": lambda: 7 <= digitos <= 15 and re.fullmatch(r"\+?[\d\s()\-]+", v) is not None,
        "isbn": lambda: isbn_valido(v),
        "numero_factura": lambda: digitos > 0 and re.fullmatch(r"[A-Za-z0-9/_.\-]+", v) is not None,
        "edad": lambda: v.isdigit() and int(v) <= 130,
    }.get(tipo, lambda: True)()


def plano(s):
    return " ".join(unicodedata.normalize("NFC", s).split())


def correcto(tipo, leido, esperado):
    if tipo == "monto":
        return importe(leido) is not None and importe(leido) == round(float(esperado) * 100)
    if tipo == "fecha":
        return fecha(leido) == datetime.date.fromisoformat(esperado)
    if tipo == "telefono":
        return re.sub(r"\D", "", leido) == re.sub(r"\D", "", esperado)
    if tipo == "dni":
        return re.sub(r"[\s.\-]", "", leido.upper()) == esperado
    return plano(leido) == plano(esperado)


MITADES = ["ajuste", "reservada", "ajuste-nuevas", "reservada-nuevas"]


def main():
    esperado = json.load(open(sys.argv[1]))
    tipos = {i: {n: t for n, t, _ in cs} for i, cs in esperado["campos"].items()}
    docs = {(d["idioma"], d["archivo"]): d for d in esperado["documentos"]}
    bien = defaultdict(lambda: [0, 0])     # (set, half, type) -> [right, asked]
    ajenos = defaultdict(lambda: [0, 0])   # (set, half) -> [not of type, typed values]
    errores = []
    for arg in sys.argv[2:]:
        conjunto, ruta = arg.split("=", 1)
        idioma = "en" if ruta.endswith("-en.json") else "es"
        for leido in json.load(open(ruta)):
            base = re.sub(r"\.(jpg|pdf)$", ".pdf", leido["nombreBase"])
            d = docs.get((idioma, base))
            if not d:
                continue
            valores = {c["nombre"]: c.get("valor", "") for c in leido.get("campos") or []}
            for nombre, tipo in tipos[idioma].items():
                v = valores.get(nombre, "")
                if v and tipo != "texto":
                    a = ajenos[(conjunto, d["mitad"])]
                    a[1] += 1
                    if not del_tipo(tipo, v):
                        a[0] += 1
                        errores.append((d["mitad"], f"{conjunto}\t{d['familia']}\t{base}\t{nombre}\tajeno\t{v!r}"))
                if nombre not in d["valores"]:
                    continue
                b = bien[(conjunto, d["mitad"], tipo)]
                b[1] += 1
                if correcto(tipo, v, d["valores"][nombre]):
                    b[0] += 1
                else:
                    errores.append((d["mitad"], f"{conjunto}\t{d['familia']}\t{base}\t{nombre}\t{d['valores'][nombre]!r}\t{v!r}"))
    conjuntos = sorted({k[0] for k in bien}, key=lambda c: c != "digital")
    for conjunto in conjuntos:
        for mitad in MITADES:
            partes = []
            for tipo in ["monto", "fecha", "numero_factura", "dni", "telefono", "email", "edad", "texto"]:
                r, n = bien.get((conjunto, mitad, tipo), [0, 0])
                if n:
                    partes.append(f"{tipo} {100 * r / n:.0f}% ({r}/{n})")
            x, n = ajenos.get((conjunto, mitad), [0, 0])
            if not any(k[:2] == (conjunto, mitad) for k in bien):
                continue
            print(f"{conjunto:9} {mitad:16} " + ", ".join(partes) +
                  f"; valores de otro tipo {100 * x / max(n, 1):.1f}% ({x}/{n})")
    if len(sys.argv) > 2:
        carpeta = sys.argv[2].split("=", 1)[1].rsplit("/", 1)[0]
        for archivo, aparte in (("errores.tsv", False), ("errores-reservada-nuevas.tsv", True)):
            with open(f"{carpeta}/{archivo}", "w") as f:
                f.write("".join(e + "\n" for m, e in errores if (m == "reservada-nuevas") == aparte))


if __name__ == "__main__":
    main()
