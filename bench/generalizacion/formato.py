"""How amounts, rates and dates are printed, in the styles Spanish invoices use."""

from decimal import Decimal

MESES = ["enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto",
         "septiembre", "octubre", "noviembre", "diciembre"]


def importe(x, estilo="es", euro=""):
    """estilo: "es" 1.234,56 | "es_sin_miles" 1234,56 | "punto" 1234.56 | "miles_sin_decimales"
    1.235 (only when the amount has no cents). euro: "" | "suf" (1,00 €) | "pre" (€ 1,00) | "EUR"."""
    x = Decimal(x)
    neg = x < 0
    x = abs(x)
    entero, frac = f"{x:.2f}".split(".")
    miles = f"{int(entero):,}".replace(",", ".")
    if estilo == "es":
        s = f"{miles},{frac}"
    elif estilo == "es_sin_miles":
        s = f"{entero},{frac}"
    elif estilo == "punto":
        s = f"{entero}.{frac}"
    elif estilo == "miles_sin_decimales" and frac == "00":
        s = miles
    else:
        s = f"{miles},{frac}"
    s = ("-" if neg else "") + s
    return {"": s, "suf": f"{s} €", "pre": f"€ {s}", "EUR": f"{s} EUR"}[euro]


def tipo(t, estilo="es"):
    """A rate: 21 -> "21", 5.2 -> "5,2" (or "5.2")."""
    s = f"{Decimal(t).normalize():f}"
    return s.replace(".", ",") if estilo != "punto" else s


def fecha(d, estilo="barra"):
    return {
        "barra": f"{d.day:02d}/{d.month:02d}/{d.year}",
        "guion": f"{d.day:02d}-{d.month:02d}-{d.year}",
        "punto": f"{d.day}.{d.month}.{d.year}",
        "corta": f"{d.day:02d}/{d.month:02d}/{d.year % 100:02d}",
        "iso": d.isoformat(),
        "letras": f"{d.day} de {MESES[d.month - 1]} de {d.year}",
        "mes_abreviado": f"{d.day:02d}-{MESES[d.month - 1][:3]}-{d.year}",
        "letras_mayus": f"{d.day} DE {MESES[d.month - 1].upper()} DE {d.year}",
    }[estilo]


def cantidad(q):
    q = Decimal(q)
    return f"{q:f}".replace(".", ",") if q != q.to_integral() else str(int(q))

