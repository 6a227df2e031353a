"""Layout families: each draws one invoice's data as a digital PDF, with its own
arrangement, wordings and pieces (tables, bands, footers, tickets)."""

from decimal import Decimal

import datos
import identificadores as ids
from lienzo import Estilo, Lienzo

ET_NUMERO = ["Factura nº", "Nº Factura", "Nº Fra.", "Fra. nº", "Número de factura", "Núm. factura",
             "Factura núm.", "Nº de factura", "FACTURA Nº", "Número"]
ET_FECHA = ["Fecha", "Fecha factura", "Fecha de emisión", "F. emisión", "Fecha de expedición",
            "Fecha expedición", "Fecha fra."]
ET_VTO = ["Vencimiento", "Vto.", "Fecha de vencimiento", "F. vencimiento", "Vence", "Fecha vto.",
          "Vencimientos"]
ET_BASE = ["Base imponible", "B. Imponible", "Base Imp.", "Base", "Importe neto", "Total base imponible"]
ET_CUOTA = ["Cuota", "Cuota IVA", "I.V.A.", "IVA", "Importe IVA"]
ET_TOTAL = ["TOTAL FACTURA", "Total a pagar", "Importe total", "TOTAL", "Total factura", "TOTAL EUROS",
            "Total (EUR)", "TOTAL A PAGAR"]
ET_NIF_EMPRESA = ["NIF", "CIF", "N.I.F.", "C.I.F.", "NIF/CIF"]
ET_CLIENTE = ["Cliente", "Datos del cliente", "Facturar a", "Destinatario", "Señor/es", "CLIENTE"]
COLS_LINEAS = [
    [("concepto", "Concepto"), ("cantidad", "Cant."), ("precio", "Precio"), ("importe", "Importe")],
    [("concepto", "Descripción"), ("cantidad", "Uds."), ("precio", "P. Unit."), ("dto", "Dto.%"),
     ("importe", "Total")],
    [("concepto", "Artículo"), ("cantidad", "Cantidad"), ("precio", "Precio unit."),
     ("importe", "Subtotal")],
    [("concepto", "Descripción"), ("cantidad", "Cant."), ("precio", "Precio"), ("tipo", "% IVA"),
     ("importe", "Importe")],
]
ANCHOS = {"concepto": 0, "cantidad": 16, "precio": 22, "dto": 14, "tipo": 14, "importe": 26}


def lh(c, tam=None):
    return (tam or c.est.tam) * 0.45


def cantidad(q, est):
    s = f"{q.normalize():f}"
    return s if est.importe == "en" else s.replace(".", ",")


def nif_impreso(c, nif):
    return ids.con_separadores(nif, c.est.rng)


def bloque_parte(c, x, y, p, titulo=None, etiqueta=None, tam=None, grande=False, extra=True):
    tam = tam or c.est.tam
    if titulo:
        c.texto(x, y, titulo, tam, True)
        y += lh(c, tam) * 1.2
    c.texto(x, y, p.nombre, tam + (3 if grande else 1), True)
    y += lh(c, tam + (3 if grande else 1)) * 1.1
    for linea in p.direccion:
        c.texto(x, y, linea, tam)
        y += lh(c, tam)
    if etiqueta is None:
        etiqueta = ("NIE" if p.nif[0] in "XYZ" else c.est.elegir(["DNI", "NIF"])) if p.persona \
            else c.est.elegir(ET_NIF_EMPRESA)
    c.texto(x, y, f"{etiqueta}: {nif_impreso(c, p.nif)}", tam)
    y += lh(c, tam)
    if extra:
        c.texto(x, y, f"Tel. {p.telefono} · {p.correo}", tam - 1)
        y += lh(c, tam)
    return y


def tabla_lineas(c, x0, x1, y, lineas, cols, hasta=None):
    """The lines table from y down; stops before `hasta` mm. Returns (y, lines drawn)."""
    est = c.est
    fijo = sum(ANCHOS[k] for k, _ in cols)
    anchos = [ANCHOS[k] or (x1 - x0 - fijo) for k, _ in cols]
    alto = lh(c) * 1.5
    if est.gris_cabecera:
        c.caja(x0, y, x1 - x0, alto, relleno=est.gris_cabecera, borde=False)
    x = x0
    for (k, titulo), w in zip(cols, anchos):
        if k == "concepto":
            c.texto(x + 1.5, y + alto - 1.6, titulo, negrita=True)
        else:
            c.texto(x + w - 1.5, y + alto - 1.6, titulo, negrita=True, alinear="der")
        x += w
    y += alto
    if not est.gris_cabecera:
        c.raya(x0, y, x1, y)
    hechas = 0
    for l in lineas:
        if hasta is not None and y + alto > hasta:
            break
        x = x0
        for (k, _), w in zip(cols, anchos):
            if k == "concepto":
                c.texto(x + 1.5, y + alto - 1.6, l.concepto)
            else:
                s = {"cantidad": cantidad(l.cantidad, est), "precio": est.imp(l.precio, False),
                     "dto": f"{l.descuento}" if l.descuento else "", "tipo": est.pct(l.tipo),
                     "importe": est.imp(l.importe, False)}[k]
                c.texto(x + w - 1.5, y + alto - 1.6, s, alinear="der")
            x += w
        y += alto
        hechas += 1
        if est.rejilla:
            c.raya(x0, y, x1, y, grosor=0.2)
    c.raya(x0, y, x1, y)
    return y + 2, hechas


def tabla_columnas(c, x0, y, cabeceras, filas, anchos, negrita_ultima=False):
    """A table of amounts: labels on a header row, values beneath, right-aligned."""
    alto = lh(c) * 1.5
    total = sum(anchos)
    if c.est.gris_cabecera:
        c.caja(x0, y, total, alto, relleno=c.est.gris_cabecera, borde=False)
    else:
        c.caja(x0, y, total, alto)
    x = x0
    for t, w in zip(cabeceras, anchos):
        c.texto(x + w - 1.5, y + alto - 1.6, t, negrita=True, alinear="der")
        x += w
    y += alto
    for i, fila in enumerate(filas):
        x = x0
        for v, w in zip(fila, anchos):
            c.texto(x + w - 1.5, y + alto - 1.6, v, alinear="der",
                    negrita=negrita_ultima and i == len(filas) - 1)
            x += w
        y += alto
    if c.est.rejilla:
        c.caja(x0, y - alto * (len(filas) + 1), total, alto * (len(filas) + 1))
    return y + 2


def tabla_iva(c, x0, y, fac, recargo=False, con_total=False):
    est = c.est
    imp = fac.impuesto
    cab = est.elegir([["Base imponible", f"% {imp}", f"Cuota {imp}"], ["Base", "Tipo", "Cuota"],
                      ["B. Imponible", f"{imp} %", f"Importe {imp}"]])
    filas = [[est.imp(t.base, False), est.pct(t.tipo), est.imp(t.cuota, False)] for t in fac.tramos]
    anchos = [30, 16, 26]
    if recargo:
        cab = cab + est.elegir([["R.E.", "Cuota R.E."], ["% Rec.", "Recargo"]])
        for fila, t in zip(filas, fac.tramos):
            fila += [est.pct(t.recargo_tipo), est.imp(t.recargo, False)]
        anchos += [16, 24]
    if con_total:
        cab = cab + ["Total"]
        for fila, t in zip(filas, fac.tramos):
            fila.append(est.imp(t.base + t.cuota + t.recargo, False))
        anchos.append(28)
    return tabla_columnas(c, x0, y, cab, filas, anchos)


def totales(c, xe, xv, y, pares, tam=None, negrita_ultimo=True):
    """Label and value pairs, labels left at xe, values right-aligned at xv."""
    tam = tam or c.est.tam
    for i, (e, v) in enumerate(pares):
        ultimo = negrita_ultimo and i == len(pares) - 1
        t = tam + (2 if ultimo else 0)
        c.texto(xe, y, e, t, ultimo)
        c.texto(xv, y, v, t, ultimo, alinear="der")
        y += lh(c, t) * 1.35
    return y


def pares_totales(c, fac, una_linea_por_tipo=True):
    """The usual right-hand totals: base, tax (by rate or summed), surcharge, withholding, total."""
    est = c.est
    pares = [(est.et(est.elegir(ET_BASE)), est.imp(fac.base))]
    if una_linea_por_tipo or len(fac.tramos) == 1:
        for t in fac.tramos:
            pares.append((est.et(f"{est.elegir([fac.impuesto, 'Cuota ' + fac.impuesto])} {est.pct(t.tipo)}%"),
                          est.imp(t.cuota)))
    else:
        pares.append((est.et(f"Total {fac.impuesto}"), est.imp(fac.cuota)))
    if fac.recargo:
        pares.append((est.et("Recargo de equivalencia"), est.imp(fac.recargo)))
    if fac.irpf:
        pares.append((est.et(f"{est.elegir(['Retención IRPF', 'Ret. IRPF', 'I.R.P.F.'])} {est.pct(fac.irpf_tipo)}%"),
                      est.imp(-fac.irpf)))
    pares.append((est.et(est.elegir(ET_TOTAL)), est.imp(fac.total_impreso)))
    return pares


def qr(c, fac, x, y, lado=24):
    if not fac.qr:
        return
    c.texto(x, y - 1.5, "QR tributario:", c.est.tam - 1)
    c.qr(x, y, lado, fac.qr["url"])
    c.texto(x, y + lado + 3.5, "VERI*FACTU", c.est.tam - 1, True)


def cabecera_datos(c, x, y, fac, con_vto=True):
    """Number, date and due date as label: value lines."""
    est = c.est
    pares = [(est.elegir(ET_NUMERO), fac.numero), (est.elegir(ET_FECHA), est.fecha(fac.fecha))]
    if con_vto and fac.vencimiento:
        pares.append((est.elegir(ET_VTO), est.fecha(fac.vencimiento)))
    for e, v in pares:
        c.texto(x, y, est.et(e), negrita=True)
        c.texto(x + max(c.medir(est.et(e2), negrita=True) for e2, _ in pares) + 3, y, v)
        y += lh(c) * 1.3
    return y


def pie_pago(c, fac, y):
    c.texto(20, y, f"Forma de pago: {fac.forma_pago}", c.est.tam - 0.5)
    if fac.forma_pago.startswith(("Transferencia", "Recibo")):
        iban = " ".join(fac.iban[i:i + 4] for i in range(0, len(fac.iban), 4))
        c.texto(20, y + lh(c), f"IBAN: {iban}", c.est.tam - 0.5)


# ---------------------------------------------------------------- families

def clasica(ruta, fac, rng):
    c = Lienzo(ruta, Estilo(rng))
    y = bloque_parte(c, 20, 20, fac.emisor, grande=True)
    c.texto(190, 22, c.est.elegir(["FACTURA", "Factura"]), 18, True, alinear="der")
    cabecera_datos(c, 115, 32, fac)
    bloque_parte(c, 115, 58, fac.cliente, titulo=c.est.et(c.est.elegir(ET_CLIENTE)), extra=False)
    y, _ = tabla_lineas(c, 20, 190, max(y, 85) + 5, fac.lineas, rng.choice(COLS_LINEAS))
    y_iva = tabla_iva(c, 20, y + 4, fac)
    totales(c, 125, 190, y + 8, pares_totales(c, fac, una_linea_por_tipo=False))
    qr(c, fac, 20, max(y_iva, y + 30) + 6)
    pie_pago(c, fac, 272)
    c.guardar()
    return c.paginas


def cliente_primero(ruta, fac, rng):
    est = Estilo(rng)
    c = Lienzo(ruta, est)
    c.caja(18, 16, 88, 34)
    bloque_parte(c, 21, 21, fac.cliente, titulo=est.et(est.elegir(ET_CLIENTE)), extra=False)
    comercial = fac.emisor.nombre.split(",")[0].split(" S")[0]
    c.texto(190, 24, comercial.upper(), 15, True, alinear="der")
    c.texto(190, 30, fac.emisor.direccion[0], alinear="der")
    c.texto(190, 34, fac.emisor.direccion[1], alinear="der")
    cab = [est.elegir(["Nº factura", "Factura nº", "Nº Fra."]), est.elegir(["Fecha factura", "Fecha", "F. emisión"])]
    vals = [fac.numero, est.fecha(fac.fecha)]
    if fac.vencimiento:
        cab.append(est.elegir(["Vencimiento", "Vto.", "Fecha de vencimiento"]))
        vals.append(est.fecha(fac.vencimiento))
    cab.append("Forma de pago")
    vals.append(fac.forma_pago)
    w = 170 / len(cab)
    alto = lh(c) * 1.5
    for i, (e, v) in enumerate(zip(cab, vals)):
        c.caja(20 + i * w, 60, w, alto, relleno=est.gris_cabecera or 0.9)
        c.caja(20 + i * w, 60 + alto, w, alto)
        c.texto(22 + i * w, 60 + alto - 1.6, e, negrita=True)
        c.texto(22 + i * w, 60 + 2 * alto - 1.6, v)
    y, _ = tabla_lineas(c, 20, 190, 80, fac.lineas, rng.choice(COLS_LINEAS))
    y = tabla_iva(c, 20, y + 4, fac, con_total=len(fac.tramos) == 1)
    totales(c, 125, 190, y + 4, [(est.et(est.elegir(ET_TOTAL)), est.imp(fac.total_impreso))])
    qr(c, fac, 160, 235)
    e = fac.emisor
    c.raya(20, 268, 190, 268)
    c.texto(105, 273, f"{e.nombre} · {est.elegir(ET_NIF_EMPRESA)} {nif_impreso(c, e.nif)} · "
            f"{e.direccion[0]} · {e.direccion[1]}", est.tam - 1.5, alinear="centro")
    c.texto(105, 277, f"Inscrita en el Registro Mercantil, Tomo {rng.randint(1000, 40000)}, "
            f"Folio {rng.randint(1, 220)}, Hoja {rng.randint(10000, 99999)}", est.tam - 2, alinear="centro")
    c.guardar()
    return c.paginas


def profesional(ruta, fac, rng):
    est = Estilo(rng)
    c = Lienzo(ruta, est)
    y = bloque_parte(c, 20, 20, fac.emisor, grande=rng.random() < 0.5)
    c.texto(20, y + 6, est.elegir(["FACTURA", "Factura de honorarios", "FACTURA"]), 14, True)
    yd = cabecera_datos(c, 20, y + 14, fac)
    bloque_parte(c, 115, y + 14, fac.cliente, titulo=est.et(est.elegir(ET_CLIENTE)), extra=False)
    cols = [("concepto", "Concepto"), ("importe", "Importe")]
    y, _ = tabla_lineas(c, 20, 190, max(yd, y + 40) + 6, fac.lineas, cols)
    pares = pares_totales(c, fac)
    if rng.random() < 0.5:  # gross total printed before the withholding
        pares.insert(-2, (est.et("Total factura"), est.imp(fac.base + fac.cuota)))
        pares[-1] = (est.et(est.elegir(["Líquido a percibir", "Total a pagar", "Líquido"])), pares[-1][1])
    totales(c, 115, 190, y + 8, pares)
    qr(c, fac, 20, y + 8)
    c.texto(20, 262, "Operación sujeta a retención a cuenta del IRPF.", est.tam - 1)
    pie_pago(c, fac, 270)
    c.guardar()
    return c.paginas


def recargo(ruta, fac, rng):
    est = Estilo(rng)
    c = Lienzo(ruta, est)
    bloque_parte(c, 20, 20, fac.emisor, grande=True)
    c.caja(115, 18, 75, 30)
    bloque_parte(c, 118, 23, fac.cliente, titulo=est.et(est.elegir(ET_CLIENTE)), extra=False)
    c.texto(20, 56, "FACTURA", 14, True)
    cabecera_datos(c, 20, 63, fac)
    c.texto(115, 56, "Cliente en régimen de recargo de equivalencia", est.tam - 1)
    y, _ = tabla_lineas(c, 20, 190, 82, fac.lineas, rng.choice(COLS_LINEAS))
    y = tabla_iva(c, 20, y + 4, fac, recargo=True)
    pares = [(est.et("Total bases"), est.imp(fac.base)), (est.et("Total IVA"), est.imp(fac.cuota)),
             (est.et("Total recargo"), est.imp(fac.recargo)),
             (est.et(est.elegir(ET_TOTAL)), est.imp(fac.total_impreso))]
    totales(c, 125, 190, y + 4, pares)
    qr(c, fac, 20, y + 4)
    pie_pago(c, fac, 272)
    c.guardar()
    return c.paginas


def igic(ruta, fac, rng):
    est = Estilo(rng)
    c = Lienzo(ruta, est)
    c.texto(105, 16, est.elegir(["FACTURA", "FACTURA - IGIC"]), 16, True, alinear="centro")
    bloque_parte(c, 20, 28, fac.emisor)
    bloque_parte(c, 120, 28, fac.cliente, titulo=est.et(est.elegir(ET_CLIENTE)), extra=False)
    y = cabecera_datos(c, 20, 62, fac)
    y, _ = tabla_lineas(c, 20, 190, y + 4, fac.lineas, rng.choice(COLS_LINEAS[:3]))
    y = tabla_iva(c, 20, y + 4, fac, con_total=rng.random() < 0.4)
    totales(c, 125, 190, y + 4, pares_totales(c, fac, una_linea_por_tipo=rng.random() < 0.5))
    qr(c, fac, 20, y + 4)
    c.texto(20, 266, "Operación sujeta al Impuesto General Indirecto Canario.", est.tam - 1)
    pie_pago(c, fac, 272)
    c.guardar()
    return c.paginas


def multipagina(ruta, fac, rng):
    est = Estilo(rng)
    c = Lienzo(ruta, est)
    cols = rng.choice(COLS_LINEAS)
    resto = list(fac.lineas)
    suma = Decimal(0)
    pagina = 1
    while True:
        bloque_parte(c, 20, 18, fac.emisor, grande=True, extra=False)
        c.texto(190, 20, f"Página {pagina}", alinear="der")
        cabecera_datos(c, 120, 28, fac, con_vto=pagina == 1)
        y = 52
        if pagina == 1:
            y = bloque_parte(c, 120, 46, fac.cliente, titulo=est.et(est.elegir(ET_CLIENTE)), extra=False) + 4
        if suma:
            c.texto(120, y + 2, est.et("Suma anterior"), negrita=True)
            c.texto(190, y + 2, est.imp(suma, False), alinear="der")
            y += 6
        ultima = len(resto) <= 14
        y, hechas = tabla_lineas(c, 20, 190, y + 2, resto, cols, hasta=200 if ultima else 262)
        suma += sum((l.importe for l in resto[:hechas]), Decimal(0))
        resto = resto[hechas:]
        if not resto:
            break
        c.texto(120, y + 4, est.et(est.elegir(["Suma y sigue", "SUMA Y SIGUE"])), negrita=True)
        c.texto(190, y + 4, est.imp(suma, False), alinear="der")
        c.nueva_pagina()
        pagina += 1
    y = tabla_iva(c, 20, y + 4, fac)
    totales(c, 125, 190, y + 4, pares_totales(c, fac, una_linea_por_tipo=False))
    qr(c, fac, 20, y + 4)
    pie_pago(c, fac, 272)
    c.guardar()
    return c.paginas


def ingles(ruta, fac, rng):
    est = Estilo(rng, ingles=True)
    c = Lienzo(ruta, est)
    c.texto(20, 22, "INVOICE", 20, True)
    e = fac.emisor
    c.texto(190, 20, e.nombre, est.tam + 2, True, alinear="der")
    for i, l in enumerate(e.direccion + ["Spain", f"{est.elegir(['VAT No.', 'VAT ID', 'Tax ID'])}: "
                                                   f"{est.elegir(['ES', ''])}{e.nif}"]):
        c.texto(190, 25 + i * lh(c), l, alinear="der")
    pares = [(est.elegir(["Invoice No.", "Invoice number", "Invoice #"]), fac.numero),
             (est.elegir(["Invoice date", "Date", "Issue date"]), est.fecha(fac.fecha))]
    if fac.vencimiento:
        pares.append((est.elegir(["Due date", "Payment due"]), est.fecha(fac.vencimiento)))
    y = 52
    for k, v in pares:
        c.texto(20, y, k + ":", negrita=True)
        c.texto(55, y, v)
        y += lh(c) * 1.3
    bloque_parte(c, 120, 52, fac.cliente, titulo=est.elegir(["Bill to:", "Billed to:", "Customer:"]),
                 etiqueta="VAT No.", extra=False)
    cols = [("concepto", "Description"), ("cantidad", "Qty"), ("precio", "Unit price"), ("importe", "Amount")]
    y, _ = tabla_lineas(c, 20, 190, 85, fac.lineas, cols)
    pares = [("Subtotal:", est.imp(fac.base))]
    pares += [(f"VAT {est.pct(t.tipo)}%:", est.imp(t.cuota)) for t in fac.tramos]
    pares.append((est.elegir(["Total due:", "TOTAL:", "Amount due:", "Total (EUR):"]), est.imp(fac.total_impreso)))
    totales(c, 125, 190, y + 6, pares)
    qr(c, fac, 20, y + 6)
    c.texto(20, 270, f"Payment by bank transfer. IBAN: {fac.iban}", est.tam - 0.5)
    c.guardar()
    return c.paginas


def ticket(ruta, fac, rng):
    est = Estilo(rng, monoespaciada=rng.random() < 0.7)
    est.moneda = rng.choice(["", "€"])
    est.dx = est.dy = 0
    alto = 120 + 6 * len(fac.lineas) + (34 if fac.qr else 0)
    c = Lienzo(ruta, est, ancho=80, alto=alto)
    t = 8
    e = fac.emisor
    y = 10
    for s, neg in [(e.nombre, True), (f"{est.elegir(['NIF', 'CIF', 'N.I.F.'])} {e.nif}", False),
                   (e.direccion[0], False), (e.direccion[1], False)]:
        c.texto(40, y, s, t, neg, alinear="centro")
        y += 4
    y += 3
    c.texto(40, y, est.elegir(["FACTURA SIMPLIFICADA", "Factura simplificada", "TIQUE - FACTURA SIMPLIFICADA"]),
            t, True, alinear="centro")
    y += 6
    c.texto(4, y, f"{est.elegir(['Nº:', 'Nº Fra.:', 'Factura:', 'Núm.:'])} {fac.numero}", t)
    y += 4
    c.texto(4, y, f"{est.elegir(['Fecha:', 'Fecha'])} {est.fecha(fac.fecha)}  {rng.randint(8, 21):02d}:{rng.randint(0, 59):02d}", t)
    y += 6
    c.raya(4, y - 3, 76, y - 3, 0.3)
    for l in fac.lineas:
        c.texto(4, y, f"{cantidad(l.cantidad, est)} {l.concepto[:24]}", t)
        c.texto(76, y, est.imp(l.importe, False), t, alinear="der")
        y += 4
    c.raya(4, y - 2, 76, y - 2, 0.3)
    y += 3
    c.texto(4, y, est.elegir(["TOTAL", "TOTAL EUR", "TOTAL A PAGAR"]), t + 3, True)
    c.texto(76, y, est.imp(fac.total_impreso), t + 3, True, alinear="der")
    y += 7
    entregado = (fac.total_impreso // 10 + 1) * 10
    c.texto(4, y, "Entregado", t)
    c.texto(76, y, est.imp(entregado, False), t, alinear="der")
    y += 4
    c.texto(4, y, "Cambio", t)
    c.texto(76, y, est.imp(entregado - fac.total_impreso, False), t, alinear="der")
    y += 7
    c.texto(4, y, "Tipo", t)
    c.texto(42, y, "Base", t, alinear="der")
    c.texto(66, y, "Cuota", t, alinear="der")
    y += 4
    for tr in fac.tramos:
        c.texto(4, y, f"{est.pct(tr.tipo)}%", t)
        c.texto(42, y, est.imp(tr.base, False), t, alinear="der")
        c.texto(66, y, est.imp(tr.cuota, False), t, alinear="der")
        y += 4
    c.texto(40, y + 3, est.elegir(["IVA INCLUIDO", "Precios con IVA incluido"]), t - 1, alinear="centro")
    y += 8
    if fac.qr:
        c.qr(26, y + 2, 28, fac.qr["url"])
        c.texto(40, y + 34, "VERI*FACTU", t, True, alinear="centro")
        y += 36
    c.texto(40, y + 3, "Gracias por su visita", t, alinear="centro")
    c.guardar()
    return c.paginas


def abono(ruta, fac, rng):
    est = Estilo(rng)
    c = Lienzo(ruta, est)
    y = bloque_parte(c, 20, 20, fac.emisor, grande=True)
    c.texto(190, 22, est.elegir(["FACTURA RECTIFICATIVA", "ABONO", "Factura rectificativa (abono)"]), 14, True,
            alinear="der")
    pares = [(est.elegir(["Nº rectificativa", "Factura nº", "Nº abono", "Número"]), fac.numero),
             (est.elegir(ET_FECHA), est.fecha(fac.fecha))]
    for i, (k, v) in enumerate(pares):
        c.texto(120, 32 + i * 5, est.et(k), negrita=True)
        c.texto(160, 32 + i * 5, v)
    bloque_parte(c, 120, 48, fac.cliente, titulo=est.et(est.elegir(ET_CLIENTE)), extra=False)
    original = fac.fecha.replace(day=1)
    c.texto(20, max(y, 72) + 4, f"Rectifica la factura {fac.rectifica} de fecha {est.fecha(original)}. "
            f"Motivo: {est.elegir(['devolución de mercancía', 'error en precio', 'descuento por volumen'])}.")
    y, _ = tabla_lineas(c, 20, 190, max(y, 72) + 10, fac.lineas, rng.choice(COLS_LINEAS))
    y = tabla_iva(c, 20, y + 4, fac)
    totales(c, 125, 190, y + 4, pares_totales(c, fac, una_linea_por_tipo=False))
    qr(c, fac, 20, y + 4)
    pie_pago(c, fac, 272)
    c.guardar()
    return c.paginas


def franja(ruta, fac, rng):
    est = Estilo(rng)
    c = Lienzo(ruta, est)
    c.caja(0, 0, 210, 30, relleno=rng.choice([0.8, 0.88, 0.93]), borde=False)
    e = fac.emisor
    c.texto(20, 14, e.nombre, 16, True)
    c.texto(20, 21, f"{e.direccion[0]} · {e.direccion[1]}", est.tam)
    c.texto(20, 26, f"{est.elegir(ET_NIF_EMPRESA)} {nif_impreso(c, e.nif)} · Tel. {e.telefono}", est.tam)
    c.texto(190, 14, "FACTURA", 14, True, alinear="der")
    cab = [est.elegir(["Nº Fra.", "Nº factura", "Factura"]), est.elegir(["Fecha", "F. factura"])]
    vals = [fac.numero, est.fecha(fac.fecha)]
    if fac.vencimiento:
        cab.append(est.elegir(["Vto.", "Vencimiento"]))
        vals.append(est.fecha(fac.vencimiento))
    cab += ["Cód. cliente", "Página"]
    vals += [f"{rng.randint(100, 9999)}", "1 de 1"]
    tabla_texto(c, 20, 38, 100, cab, vals)
    bloque_parte(c, 128, 38, fac.cliente, titulo=est.elegir(["Señor/es:", "Cliente:"]), extra=False)
    y, _ = tabla_lineas(c, 20, 190, 66, fac.lineas, rng.choice(COLS_LINEAS))
    y = max(y + 6, 215)
    cab = ["B. Imponible", "%", est.elegir(["I.V.A.", "Cuota"])]
    filas = [[est.imp(t.base, False), est.pct(t.tipo), est.imp(t.cuota, False)] for t in fac.tramos]
    tabla_columnas(c, 20, y, cab, filas, [34, 14, 28])
    c.caja(130, y, 60, 16, relleno=0.92)
    c.texto(133, y + 5, est.elegir(["TOTAL A PAGAR", "Total a pagar", "TOTAL"]), negrita=True)
    c.texto(187, y + 12.5, est.imp(fac.total_impreso), est.tam + 3, True, alinear="der")
    qr(c, fac, 100, y)
    pie_pago(c, fac, 272)
    c.guardar()
    return c.paginas


def tabla_texto(c, x0, y, ancho, cabeceras, valores):
    """A boxed row of labels with their values in the row beneath."""
    w = ancho / len(cabeceras)
    alto = lh(c) * 1.5
    for i, (e, v) in enumerate(zip(cabeceras, valores)):
        c.caja(x0 + i * w, y, w, alto, relleno=c.est.gris_cabecera)
        c.caja(x0 + i * w, y + alto, w, alto)
        c.texto(x0 + i * w + w / 2, y + alto - 1.6, e, c.est.tam - 1, True, alinear="centro")
        c.texto(x0 + i * w + w / 2, y + 2 * alto - 1.6, v, c.est.tam - 0.5, alinear="centro")


def compacta(ruta, fac, rng):
    est = Estilo(rng)
    c = Lienzo(ruta, est)
    e = fac.emisor
    for i, s in enumerate([e.nombre] + e.direccion + [f"{est.elegir(ET_NIF_EMPRESA)}: {nif_impreso(c, e.nif)}"]):
        c.texto(190, 20 + i * 4.5, s, est.tam + (2 if i == 0 else 0), i == 0, alinear="der")
    frase = est.elegir(["Fra. nº {n} de fecha {f}", "Factura {n} de {f}", "Factura número {n}, de fecha {f}"])
    c.texto(20, 50, frase.format(n=fac.numero, f=est.fecha(fac.fecha)), est.tam + 1, True)
    if fac.vencimiento:
        c.texto(20, 56, f"{est.et(est.elegir(['Vto.', 'Vencimiento', 'Vencimientos']))} "
                f"{est.fecha(fac.vencimiento)} {est.imp(fac.total_impreso)}")
    bloque_parte(c, 20, 66, fac.cliente, titulo=est.et(est.elegir(ET_CLIENTE)), extra=False)
    y, _ = tabla_lineas(c, 20, 190, 95, fac.lineas, rng.choice(COLS_LINEAS))
    totales(c, 120, 190, y + 6, pares_totales(c, fac))
    qr(c, fac, 20, y + 6)
    pie_pago(c, fac, 272)
    c.guardar()
    return c.paginas


CONCEPTOS_LUZ = ["Término de potencia", "Término de energía consumida", "Impuesto sobre electricidad",
                 "Alquiler de equipos de medida", "Servicios adicionales"]


def suministro(ruta, fac, rng):
    est = Estilo(rng)
    c = Lienzo(ruta, est)
    e = fac.emisor
    c.texto(20, 20, e.nombre, 14, True)
    c.texto(20, 26, f"{est.elegir(ET_NIF_EMPRESA)}: {nif_impreso(c, e.nif)} · {e.direccion[0]}, {e.direccion[1]}",
            est.tam - 1)
    c.texto(20, 38, est.elegir(["Factura de electricidad", "Factura de suministro", "Su factura de gas"]), 13, True)
    desde = fac.fecha.replace(day=1)
    pares = [(est.elegir(["Nº de factura", "Número de factura", "Nº factura"]), fac.numero),
             (est.elegir(["Fecha de emisión", "Fecha de factura", "Fecha emisión"]), est.fecha(fac.fecha)),
             ("Periodo de facturación", f"del {est.fecha(desde)} al {est.fecha(fac.fecha)}")]
    if fac.vencimiento:
        pares.append((est.elegir(["Fecha límite de pago", "Vencimiento", "Fecha de cargo"]), est.fecha(fac.vencimiento)))
    pares.append(("Referencia del contrato", f"{rng.randint(10**9, 10**10 - 1)}"))
    y = 46
    for k, v in pares:
        c.texto(20, y, est.et(k))
        c.texto(75, y, v, negrita=True)
        y += 5
    y = bloque_parte(c, 20, y + 4, fac.cliente, titulo=est.elegir(["Titular del contrato:", "Titular:"]),
                     extra=False)
    c.caja(130, 34, 60, 14, relleno=0.9)
    c.texto(133, 40, est.elegir(["Importe total", "IMPORTE TOTAL", "Total a pagar"]), est.tam + 1, True)
    c.texto(187, 45, est.imp(fac.total_impreso), est.tam + 4, True, alinear="der")
    y, _ = tabla_lineas(c, 20, 190, y + 8, fac.lineas, [("concepto", "Concepto"), ("importe", "Importe")])
    pares = [(est.et("Total base imponible"), est.imp(fac.base)),
             (est.et(f"IVA {est.pct(fac.tramos[0].tipo)}% s/ {est.imp(fac.base, False)}"), est.imp(fac.cuota)),
             (est.et(est.elegir(["Total factura", "TOTAL IMPORTE FACTURA"])), est.imp(fac.total_impreso))]
    totales(c, 105, 190, y + 6, pares)
    qr(c, fac, 20, y + 6)
    c.texto(20, 262, f"Consumo: {rng.randint(80, 900)} kWh. Lectura real a {est.fecha(fac.fecha)}.", est.tam - 1)
    pie_pago(c, fac, 272)
    c.guardar()
    return c.paginas


def lineas_iva(ruta, fac, rng):
    est = Estilo(rng)
    c = Lienzo(ruta, est)
    bloque_parte(c, 20, 20, fac.emisor, grande=True)
    c.texto(120, 22, est.elegir(["FACTURA", "Factura"]), 16, True)
    cabecera_datos(c, 120, 30, fac)
    bloque_parte(c, 20, 56, fac.cliente, titulo=est.et(est.elegir(ET_CLIENTE)), extra=False)
    cab = ["Concepto", "Importe", f"% {fac.impuesto}", "Cuota", "Total"]
    anchos = [70, 28, 16, 26, 30]
    y = 86
    alto = lh(c) * 1.5
    c.caja(20, y, sum(anchos), alto, relleno=est.gris_cabecera or 0.9)
    filas = [[l.concepto, est.imp(l.importe, False), est.pct(l.tipo), est.imp(datos.redondear(l.importe * l.tipo / 100), False),
              est.imp(l.importe + datos.redondear(l.importe * l.tipo / 100), False)] for l in fac.lineas]
    for fila in [cab] + filas:
        x = 20
        for i, (v, w) in enumerate(zip(fila, anchos)):
            if i == 0:
                c.texto(x + 1.5, y + alto - 1.6, v, negrita=fila is cab)
            else:
                c.texto(x + w - 1.5, y + alto - 1.6, v, negrita=fila is cab, alinear="der")
            x += w
        y += alto
    c.raya(20, y, 190, y)
    y = tabla_iva(c, 20, y + 6, fac, con_total=True)
    totales(c, 125, 190, y + 4, [(est.et(est.elegir(ET_TOTAL)), est.imp(fac.total_impreso))])
    qr(c, fac, 20, y + 4)
    pie_pago(c, fac, 272)
    c.guardar()
    return c.paginas
