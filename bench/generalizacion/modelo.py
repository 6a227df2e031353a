"""An invoice's data and its arithmetic: lines, per-rate rows, recargo, withholding, total,
and the expected fields the benchmark scores. Amounts are Decimal, rounded half up to cents."""

import datetime
from decimal import ROUND_HALF_UP, Decimal

import identidades

CENT = Decimal("0.01")
RECARGO = {Decimal(21): Decimal("5.2"), Decimal(10): Decimal("1.4"), Decimal(4): Decimal("0.5"),
           Decimal(5): Decimal("0.62"), Decimal(0): Decimal(0)}


def c(x):
    return Decimal(x).quantize(CENT, rounding=ROUND_HALF_UP)


def fecha(r, desde=(2023, 1, 1), hasta=(2025, 12, 31)):
    a, b = datetime.date(*desde), datetime.date(*hasta)
    return a + datetime.timedelta(days=r.randint(0, (b - a).days))


def nueva(r, conceptos, n_lineas, tipos=(21,), impuesto="IVA", recargo=False, irpf=None,
          signo=1, incluido=False, emisor=None, cliente=True, vencimiento=True, fechas=None,
          cantidades=None, precio=(2, 400)):
    """Draws an invoice. conceptos: list of (text, rate); a concept's rate is used when it is in
    tipos, else a rate of tipos. incluido: line prices carry the tax (tickets)."""
    canarias = impuesto == "IGIC"
    tipos = [Decimal(str(t)) for t in tipos]
    f = {"impuesto": impuesto, "incluido": incluido, "signo": signo,
         "emisor": emisor or identidades.empresa(r, canarias),
         "cliente": (identidades.empresa(r, canarias) if r.random() < 0.7 else identidades.persona(r, canarias))
         if cliente else None,
         "fecha": fecha(r, *(fechas or ()))}
    f["vencimiento"] = f["fecha"] + datetime.timedelta(days=r.choice([15, 30, 30, 45, 60])) if vencimiento else None
    f["lineas"] = []
    usados = set()
    for i in range(n_lineas):
        texto, t = r.choice(conceptos)
        t = Decimal(str(t))
        # basic food went 4 % -> 0 % and oils and pasta 10 % -> 5 % in 2023-2024
        afin = {Decimal(4): Decimal(0), Decimal(0): Decimal(4), Decimal(5): Decimal(10)}.get(t)
        if t not in tipos and afin in tipos:
            t = afin
        if t not in tipos or len(usados) < len(tipos) and i >= n_lineas - len(tipos):
            # the last lines bring in rates not yet used, so every rate of the invoice appears
            faltan = [x for x in tipos if x not in usados]
            t = faltan[0] if faltan else r.choice(tipos)
        usados.add(t)
        cant = (cantidades or (lambda r: Decimal(r.choice([1, 1, 1, 2, 3, 4, 5, 6, 10, 12]))))(r)
        pu = c(Decimal(r.randint(precio[0] * 100, precio[1] * 100)) / 100)
        f["lineas"].append({"concepto": texto, "cantidad": cant, "precio": pu,
                            "tipo": t, "importe": c(cant * pu) * signo})
    calcular(f, recargo, irpf)
    return f


def calcular(f, recargo=False, irpf=None):
    """Per-rate rows and totals from the lines."""
    grupos = {}
    for l in f["lineas"]:
        grupos[l["tipo"]] = grupos.get(l["tipo"], Decimal(0)) + l["importe"]
    filas = []
    for t in sorted(grupos, reverse=True):
        if f["incluido"]:
            pvp = grupos[t]
            base = c(pvp / (1 + t / 100))
            cuota = pvp - base
        else:
            base = grupos[t]
            cuota = c(base * t / 100)
        re_t = RECARGO[t] if recargo else Decimal(0)
        filas.append({"tipo": t, "base": base, "cuota": cuota, "re_tipo": re_t, "re": c(base * re_t / 100)})
    f["filas"] = filas
    f["base"] = sum((x["base"] for x in filas), Decimal(0))
    f["iva"] = sum((x["cuota"] for x in filas), Decimal(0))
    f["recargo"] = sum((x["re"] for x in filas), Decimal(0)) if recargo else None
    f["irpf_tipo"] = Decimal(irpf) if irpf else None
    f["retencion"] = c(f["base"] * f["irpf_tipo"] / 100) if irpf else None
    f["total"] = f["base"] + f["iva"] + (f["recargo"] or 0) - (f["retencion"] or 0)
    f["cuadra"] = True


def descuadrar(r, f):
    """Makes the printed amounts not add up: a wrong total or a wrong row's cuota."""
    delta = c(Decimal(r.choice([1, 2, 5, 10, 12, 20, 50, 100])) + Decimal(r.randint(0, 99)) / 100)
    if r.random() < 0.5 or f["incluido"]:
        f["total"] += delta * r.choice([1, -1])
    else:
        fila = r.choice(f["filas"])
        fila["cuota"] += delta
        f["iva"] += delta
        f["total"] += delta
    f["cuadra"] = False


def campos(f, numero):
    """The expected fields, as the scorer compares them."""
    e = f["emisor"]
    return {"Nº factura": numero, "Fecha": f["fecha"].isoformat(),
            "Vencimiento": f["vencimiento"].isoformat() if f["vencimiento"] else "",
            "Base imponible": str(f["base"]), "IVA": str(f["iva"]), "Total": str(f["total"]),
            "Emisor": e["nombre"], "NIF emisor": e["nif"],
            "Comprobación": "Cuadra" if f["cuadra"] else "No cuadra: revisar"}


def verdad(f, numero):
    """The whole ground truth of one invoice."""
    return {"campos": campos(f, numero), "cuadra": f["cuadra"], "impuesto": f["impuesto"],
            "desglose": [{"tipo": str(x["tipo"]), "base": str(x["base"]), "cuota": str(x["cuota"]),
                          "recargo_tipo": str(x["re_tipo"]), "recargo": str(x["re"])} for x in f["filas"]],
            "recargo": str(f["recargo"]) if f["recargo"] is not None else None,
            "retencion": str(f["retencion"]) if f["retencion"] is not None else None,
            "retencion_tipo": str(f["irpf_tipo"]) if f["irpf_tipo"] is not None else None}
