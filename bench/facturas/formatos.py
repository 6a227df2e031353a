"""How invoices print amounts and dates, in the many forms found on paper."""

from decimal import Decimal

MESES = ["enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto",
         "septiembre", "octubre", "noviembre", "diciembre"]
MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August",
          "September", "October", "November", "December"]

# Spanish date forms; the English ones are used by English invoices only.
FECHAS_ES = ["dd/mm/aaaa", "dd-mm-aaaa", "dd.mm.aaaa", "d de mes de aaaa", "dd/mm/aa",
             "dd-mes-aaaa", "aaaa-mm-dd", "d/m/aaaa"]
FECHAS_EN = ["d Month aaaa", "Month d, aaaa", "dd/mm/aaaa", "aaaa-mm-dd"]


def fecha(f, forma):
    if forma == "dd/mm/aaaa":
        return f"{f.day:02d}/{f.month:02d}/{f.year}"
    if forma == "dd-mm-aaaa":
        return f"{f.day:02d}-{f.month:02d}-{f.year}"
    if forma == "dd.mm.aaaa":
        return f"{f.day:02d}.{f.month:02d}.{f.year}"
    if forma == "d de mes de aaaa":
        return f"{f.day} de {MESES[f.month - 1]} de {f.year}"
    if forma == "dd/mm/aa":
        return f"{f.day:02d}/{f.month:02d}/{f.year % 100:02d}"
    if forma == "dd-mes-aaaa":
        return f"{f.day:02d}-{MESES[f.month - 1][:3]}-{f.year}"
    if forma == "aaaa-mm-dd":
        return f.isoformat()
    if forma == "d/m/aaaa":
        return f"{f.day}/{f.month}/{f.year}"
    if forma == "d Month aaaa":
        return f"{f.day} {MONTHS[f.month - 1]} {f.year}"
    if forma == "Month d, aaaa":
        return f"{MONTHS[f.month - 1]} {f.day}, {f.year}"
    raise ValueError(forma)


def _agrupar(entero, sep):
    s = str(entero)
    grupos = []
    while len(s) > 3:
        grupos.insert(0, s[-3:])
        s = s[:-3]
    grupos.insert(0, s)
    return sep.join(grupos)


def importe(d, estilo, moneda=""):
    """An amount as printed. estilo: "es" 1.234,56; "es_plano" 1234,56; "en" 1,234.56.
    moneda: "" | "€" (after) | "€pre" (before) | "EUR" (after)."""
    d = Decimal(d).quantize(Decimal("0.01"))
    signo = "-" if d < 0 else ""
    entero, dec = f"{abs(d):.2f}".split(".")
    if estilo == "es":
        s = _agrupar(int(entero), ".") + "," + dec
    elif estilo == "es_plano":
        s = entero + "," + dec
    elif estilo == "en":
        s = _agrupar(int(entero), ",") + "." + dec
    else:
        raise ValueError(estilo)
    s = signo + s
    if moneda == "€":
        return s + " €"
    if moneda == "€pre":
        return "€ " + s
    if moneda == "EUR":
        return s + " EUR"
    return s


def porcentaje(p, estilo):
    """A rate such as 21, 9.5 or 5.2 as printed: "21 %", "21%", "9,5%"."""
    p = Decimal(p)
    s = f"{p.normalize():f}"
    if estilo != "en":
        s = s.replace(".", ",")
    return s
