"""Simplified invoices on till rolls: supermarket, retail, restaurant and fuel tickets."""

from decimal import Decimal

import dibujo
import formato as fmt
import modelo
import piezas

LETRAS = "ABCD"


def _alto(n):
    return 330 + 24 * n


def _cabecera(h, r, y, f, mayus):
    e = f["emisor"]
    cx = h.ancho / 2
    nombre = e["nombre"].upper() if mayus else e["nombre"]
    h.txt(cx, y, nombre, 9.5, True, "c")
    y += 12
    for s in [e["direccion"], e["ciudad"], piezas.nif_texto(r, e["nif"]), f"Tel: {e['telefono']}"]:
        h.txt(cx, y, s, 7.5, al="c")
        y += 10
    return y + 6


def _numero_y_fecha(h, r, y, f, numero, titulo="FACTURA SIMPLIFICADA", etiqueta=None):
    m = 8
    h.txt(h.ancho / 2, y, titulo, 8, True, "c")
    y += 12
    hora = f"{r.randint(8, 21):02d}:{r.randint(0, 59):02d}"
    h.txt(m, y, f"{etiqueta or r.choice(['Nº:', 'Núm.:', 'Ticket nº', 'Fra. simpl.'])} {numero}", 7.5)
    y += 10
    h.txt(m, y, f"Fecha: {fmt.fecha(f['fecha'], f['estilo_fecha'])}  {hora}", 7.5)
    h.txt(h.ancho - m, y, f"Caja {r.randint(1, 9)} Op. {r.randint(10, 99)}", 7.5, al="r")
    return y + 14


def _pagos(h, r, y, total, est):
    m = 8
    if r.random() < 0.5:
        h.txt(m, y, "TARJETA", 7.5)
        h.txt(h.ancho - m, y, fmt.importe(total, est), 7.5, al="r")
        y += 10
        h.txt(m, y, f"**** **** **** {r.randint(1000, 9999)}  AUT: {r.randint(100000, 999999)}", 7)
        return y + 12
    entregado = (total // 10 + 1) * 10 + (10 if r.random() < 0.5 else 0)
    for s, v in [("ENTREGADO", entregado), ("CAMBIO", entregado - total)]:
        h.txt(m, y, s, 7.5)
        h.txt(h.ancho - m, y, fmt.importe(v, est), 7.5, al="r")
        y += 10
    return y + 4


def supermercado(r, ruta):
    """Rate letters beside each line, explained in a table at the bottom."""
    tipos = r.choice([(4, 10, 21), (10, 21), (0, 10, 21), (0, 5, 10, 21)])
    hasta = (2024, 6, 30) if 5 in tipos else (2024, 12, 31)
    f = modelo.nueva(r, piezas.ALIMENTACION, r.randint(4, 16), tipos=tipos, incluido=True, cliente=False,
                     vencimiento=False, fechas=((2023, 1, 1), hasta), precio=(1, 9))
    f["estilo_fecha"] = r.choice(["barra", "corta", "guion"])
    numero = f"{r.randint(1, 999):03d}-{r.randint(1, 9)}-{r.randint(100000, 999999)}"
    h = dibujo.Hoja(ruta, 226.8, _alto(len(f["lineas"])), r.choice(["courier", "dejavu_mono"]))
    y = _cabecera(h, r, 20, f, True)
    y = _numero_y_fecha(h, r, y, f, numero)
    letra = {x["tipo"]: LETRAS[i] for i, x in enumerate(sorted(f["filas"], key=lambda x: x["tipo"]))}
    for l in f["lineas"]:
        if l["cantidad"] > 1:
            h.txt(14, y, f"{fmt.cantidad(l['cantidad'])} x {fmt.importe(l['precio'])}", 7)
            y += 9
        h.txt(8, y, l["concepto"].upper()[:24], 7.5)
        h.txt(200, y, fmt.importe(l["importe"]), 7.5, al="r")
        h.txt(212, y, letra[l["tipo"]], 7.5)
        y += 10
    h.linea(8, y - 4, 218, y - 4)
    h.txt(8, y + 6, r.choice(["TOTAL (€)", "TOTAL COMPRA", "TOTAL"]), 10, True)
    h.txt(218, y + 6, fmt.importe(f["total"]), 10, True, "r")
    y = _pagos(h, r, y + 22, f["total"], "es")
    cols = [("", 20, "l"), ("IVA", 40, "r"), ("BASE", 70, "r"), ("CUOTA", 70, "r")]
    filas = [[letra[x["tipo"]], fmt.tipo(x["tipo"]) + "%", fmt.importe(x["base"]), fmt.importe(x["cuota"])]
             for x in sorted(f["filas"], key=lambda x: x["tipo"])]
    y = h.tabla(10, y, cols, filas, t=7.5, alto=11)
    h.txt(113, y + 10, "Gracias por su compra", 7.5, al="c")
    h.txt(113, y + 20, f"Artículos: {len(f['lineas'])}", 7, al="c")
    h.guardar()
    return f, numero


def tienda(r, ruta):
    """A shop ticket: one rate, "IVA incluido", and the rate's base and cuota in one line."""
    f = modelo.nueva(r, piezas.COMERCIO + piezas.OFICINA[:3], r.randint(1, 6), tipos=(21,), incluido=True,
                     cliente=False, vencimiento=False, precio=(3, 80))
    f["estilo_fecha"] = r.choice(["barra", "guion"])
    numero = f"T{f['fecha'].year % 100}{r.randint(1, 30):02d}/{r.randint(1, 99999):05d}"
    h = dibujo.Hoja(ruta, 226.8, _alto(len(f["lineas"])), r.choice(["helvetica", "dejavu"]))
    y = _cabecera(h, r, 20, f, r.random() < 0.5)
    y = _numero_y_fecha(h, r, y, f, numero, r.choice(["FACTURA SIMPLIFICADA", "TICKET"]), "Ticket:")
    h.txt(8, y, "Art.", 7, True)
    h.txt(150, y, "Uds", 7, True, "r")
    h.txt(218, y, "Importe", 7, True, "r")
    y += 11
    for l in f["lineas"]:
        h.txt(8, y, l["concepto"][:26], 7.5)
        h.txt(150, y, fmt.cantidad(l["cantidad"]), 7.5, al="r")
        h.txt(218, y, fmt.importe(l["importe"]), 7.5, al="r")
        y += 10
    y += 6
    h.txt(8, y, r.choice(["TOTAL", "TOTAL A PAGAR", "IMPORTE TOTAL"]), 10.5, True)
    h.txt(218, y, fmt.importe(f["total"], "es", "suf"), 10.5, True, "r")
    h.txt(8, y + 12, "(IVA incluido)", 7)
    y = _pagos(h, r, y + 26, f["total"], "es")
    x = f["filas"][0]
    h.txt(8, y, f"Base imp. {fmt.importe(x['base'])}  IVA 21% {fmt.importe(x['cuota'])}", 7.5)
    h.txt(113, y + 16, "No se admiten devoluciones sin ticket", 6.5, al="c")
    h.guardar()
    return f, numero


def restaurante(r, ruta):
    """A restaurant bill: table, diners, "A PAGAR", a base / IVA / total line."""
    f = modelo.nueva(r, piezas.HOSTELERIA, r.randint(3, 12), tipos=(10,), incluido=True, cliente=False,
                     vencimiento=False, precio=(2, 22), cantidades=lambda r: Decimal(r.choice([1, 1, 2, 2, 3, 4])))
    f["estilo_fecha"] = r.choice(["barra", "corta", "punto"])
    numero = f"{r.choice(['R', 'S', 'FS'])}{f['fecha'].year}-{r.randint(1, 9999):04d}"
    h = dibujo.Hoja(ruta, 226.8, _alto(len(f["lineas"])) + 30, r.choice(["courier", "dejavu_mono", "helvetica"]))
    e = f["emisor"]
    h.txt(113, 22, r.choice(["Restaurante", "Bar", "Asador", "Mesón"]) + " " + e["nombre"].split()[1], 11, True, "c")
    y = _cabecera(h, r, 40, f, False)
    h.txt(8, y, f"Mesa: {r.randint(1, 30)}   Comensales: {r.randint(1, 8)}   Camarero: {r.randint(1, 12)}", 7.5)
    y = _numero_y_fecha(h, r, y + 14, f, numero, "FACTURA SIMPLIFICADA", "Factura:")
    for l in f["lineas"]:
        h.txt(8, y, fmt.cantidad(l["cantidad"]), 7.5)
        h.txt(22, y, l["concepto"][:22], 7.5)
        h.txt(165, y, fmt.importe(l["precio"]), 7.5, al="r")
        h.txt(218, y, fmt.importe(l["importe"]), 7.5, al="r")
        y += 10
    y += 8
    x = f["filas"][0]
    h.tabla(8, y, [("BASE IMP.", 72, "r"), ("IVA 10%", 60, "r"), ("TOTAL", 78, "r")],
            [[fmt.importe(x["base"]), fmt.importe(x["cuota"]), fmt.importe(f["total"])]], t=7.5, alto=11)
    y += 34
    h.txt(8, y, "A PAGAR", 12, True)
    h.txt(218, y, fmt.importe(f["total"], "es", "suf"), 12, True, "r")
    y = _pagos(h, r, y + 16, f["total"], "es")
    h.txt(113, y + 6, "Servicio no incluido. Gracias por su visita", 6.5, al="c")
    h.guardar()
    return f, numero


def gasolinera(r, ruta):
    """A narrow fuel ticket: litres and price per litre with decimal points, "IMPORTE"."""
    f = modelo.nueva(r, [("GASOLEO A", 21)], 1, incluido=True, cliente=False, vencimiento=False)
    importe = Decimal(r.choice([20, 30, 40, 50, 60, 70])) if r.random() < 0.5 else modelo.c(Decimal(r.randint(1500, 9000)) / 100)
    precio = Decimal(r.randint(1399, 1899)) / 1000
    litros = (importe / precio).quantize(Decimal("0.01"))
    producto = r.choice(["GASOLEO A", "SIN PLOMO 95", "SIN PLOMO 98", "DIESEL+"])
    f["lineas"] = [{"concepto": producto, "cantidad": litros, "precio": precio, "tipo": Decimal(21), "importe": importe}]
    modelo.calcular(f)
    f["estilo_fecha"] = r.choice(["barra", "iso", "corta"])
    numero = f"{r.randint(1, 99):02d}{r.randint(1000000, 9999999)}"
    h = dibujo.Hoja(ruta, 164.4, 420, "courier")
    e = f["emisor"]
    y = 20
    h.txt(82, y, "ESTACION DE SERVICIO", 7.5, True, "c")
    for s in [e["nombre"].upper(), e["direccion"], e["ciudad"], f"C.I.F. {e['nif']}"]:
        y += 10
        h.txt(82, y, s[:30], 6.8, al="c")
    y += 18
    h.txt(6, y, f"FACTURA SIMPLIFICADA N. {numero}", 6.8)
    y += 10
    h.txt(6, y, f"FECHA {fmt.fecha(f['fecha'], f['estilo_fecha'])} HORA {r.randint(6, 23):02d}:{r.randint(0, 59):02d}", 6.8)
    y += 16
    for s, v in [("SURTIDOR", str(r.randint(1, 8))), ("PRODUCTO", producto), ("LITROS", f"{litros:.2f}"),
                 ("PRECIO/L", f"{precio:.3f}")]:
        h.txt(6, y, s, 6.8)
        h.txt(158, y, v, 6.8, al="r")
        y += 10
    y += 4
    h.txt(6, y, "IMPORTE", 9, True)
    h.txt(158, y, f"{importe:.2f} EUR", 9, True, "r")
    y += 16
    x = f["filas"][0]
    for s, v in [("BASE IMPONIBLE", x["base"]), ("IVA 21.00%", x["cuota"])]:
        h.txt(6, y, s, 6.8)
        h.txt(158, y, f"{v:.2f}", 6.8, al="r")
        y += 10
    y += 6
    h.txt(6, y, f"PAGO {r.choice(['TARJETA', 'EFECTIVO'])}", 6.8)
    h.txt(82, y + 20, "GRACIAS POR SU VISITA", 6.8, al="c")
    h.guardar()
    return f, numero
