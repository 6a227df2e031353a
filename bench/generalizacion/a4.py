"""A4 invoice layouts, one function per family: each draws its PDF and returns (invoice, number)."""

import datetime
from decimal import Decimal

import dibujo
import formato as fmt
import identidades
import modelo
import piezas

M = 40  # left margin
D = 555  # right edge


def _num(r, f):
    a = f["fecha"].year
    return r.choice([f"F{a % 100}-{r.randint(1, 9999):05d}", f"{a}/{r.randint(1, 9999):04d}",
                     f"A-{r.randint(100, 99999)}", f"FV{a}{r.randint(1, 999999):06d}",
                     f"{r.randint(1, 999):03d}/{a % 100}", f"{a}.{r.randint(1, 9999):04d}"])


def _meta(h, r, x, y, f, numero, est_fecha="barra", etiqueta=None, vencimiento=True):
    h.txt(x, y, f"{etiqueta or r.choice(['Factura nº:', 'Nº Factura:', 'FACTURA Nº', 'Número de factura:'])} {numero}", 10, True)
    h.txt(x, y + 14, f"Fecha: {fmt.fecha(f['fecha'], est_fecha)}", 9)
    if vencimiento and f["vencimiento"]:
        h.txt(x, y + 27, f"{r.choice(['Vencimiento:', 'Fecha de vencimiento:', 'Vto.:'])} {fmt.fecha(f['vencimiento'], est_fecha)}", 9)
    return y + 42


def _descuadre_a_veces(r, f, p=0.12):
    if r.random() < p:
        modelo.descuadrar(r, f)


def cabecera_imagen(r, ruta):
    """The issuer's letterhead is a picture: name and address have no text layer."""
    f = modelo.nueva(r, piezas.OFICINA, r.randint(2, 8))
    _descuadre_a_veces(r, f)
    e = f["emisor"]
    numero = _num(r, f)
    h = dibujo.Hoja(ruta, fuente=r.choice(["helvetica", "dejavu"]))
    en_imagen = [(e["nombre"], 1.0), (e["direccion"], 0.45), (e["ciudad"], 0.45)]
    cif_en_imagen = r.random() < 0.5
    if cif_en_imagen:
        en_imagen.append((f"CIF {e['nif']}", 0.45))
    h.imagen_texto(M, 30, en_imagen, 18, color=r.choice([(20, 40, 110), (120, 20, 20), (0, 0, 0)]), marco=r.random() < 0.3)
    if not cif_en_imagen:
        h.txt(M, 128, f"CIF: {e['nif']}", 8.5)
    h.txt(D, 40, "FACTURA", 20, True, "r")
    _meta(h, r, 360, 150, f, numero)
    piezas.cliente(h, r, M + 6, 160, f["cliente"])
    y = piezas.lineas(h, M, 250, f, estilo=r.choice(["completo", "codigo"]), rejilla=True)
    piezas.resumen_renglones(h, D, y + 30, f, euro="suf")
    piezas.pie_pago(h, r, 760, identidades.iban(r))
    h.guardar()
    return f, numero


def pie_registro(r, ruta):
    """A brand logo at the top; the legal name and CIF only in the registry line of the footer."""
    f = modelo.nueva(r, piezas.CONSTRUCCION, r.randint(2, 8))
    _descuadre_a_veces(r, f)
    e = f["emisor"]
    marca = e["nombre"].split()[-2].upper()
    numero = _num(r, f)
    h = dibujo.Hoja(ruta, fuente=r.choice(["helvetica", "times"]))
    h.imagen_texto(M, 28, [(marca, 1.0), ("materiales y obra", 0.4)], 22, color=(30, 90, 40))
    h.txt(D, 36, e["direccion"], 8, al="r")
    h.txt(D, 47, f"{e['ciudad']} · Tel. {e['telefono']}", 8, al="r")
    h.txt(M, 130, "FACTURA", 16, True)
    _meta(h, r, M, 152, f, numero, r.choice(["barra", "guion"]))
    piezas.cliente(h, r, 330, 140, f["cliente"], r.choice(["Cliente", "Datos del cliente", "Facturar a"]))
    y = piezas.lineas(h, M, 240, f, estilo="completo")
    y = piezas.resumen_tabla(h, r, 300, y + 25, f, ["base", "tipo", "cuota"], rejilla=True)
    piezas.total_destacado(h, D, y + 30, f)
    t = r.randint(1000, 39999)
    registro = (f"{e['nombre']} - Inscrita en el Registro Mercantil de {e['ciudad'][6:]}, Tomo {t}, Folio {r.randint(1, 220)}, "
                f"Hoja {e['nif'][:1]}-{r.randint(10000, 99999)} - CIF {e['nif']}")
    h.txt(297, 800, registro, 6.5, al="c", gris=0.3)
    h.guardar()
    return f, numero


def codigo_cliente(r, ruta):
    """A grid of labelled cells where the customer code sits beside the invoice number."""
    f = modelo.nueva(r, piezas.MIXTO, r.randint(2, 9), tipos=r.choice([(21,), (21, 10)]))
    _descuadre_a_veces(r, f)
    numero = f"{f['fecha'].year}/{r.randint(1, 999999):06d}"
    codigo = r.choice([f"{r.randint(430000, 430999)}", f"C-{r.randint(1, 99999):05d}", f"{r.randint(1000, 99999)}"])
    h = dibujo.Hoja(ruta, fuente=r.choice(["dejavu", "helvetica"]))
    y = piezas.emisor(h, r, M, 40, f["emisor"], 15)
    piezas.cliente(h, r, 330, 50, f["cliente"], r.choice(["Cliente", "Destinatario"]))
    cols = [("Nº Factura", 110, "c"), ("Fecha", 90, "c"), ("Cód. cliente", 90, "c"), ("Forma de pago", 120, "c"), ("Página", 60, "c")]
    if r.random() < 0.5:
        cols[0], cols[2] = cols[2], cols[0]
    valores = {"Nº Factura": numero, "Fecha": fmt.fecha(f["fecha"]), "Cód. cliente": codigo,
               "Forma de pago": "Transferencia", "Página": "1 de 1"}
    y = h.tabla(M, max(y, 130) + 10, cols, [[valores[c[0]] for c in cols]], t=8.5, rejilla=True, fondo=0.9)
    if f["vencimiento"]:
        h.txt(M, y + 14, f"Vencimientos: {fmt.fecha(f['vencimiento'])}  {fmt.importe(f['total'])}", 8.5)
    y = piezas.lineas(h, M, y + 30, f, estilo="codigo")
    y = piezas.resumen_tabla(h, r, M, y + 30, f, ["base", "tipo", "cuota"], rejilla=True, totales=False)
    piezas.total_destacado(h, D, y + 20, f, r.choice(["TOTAL FACTURA", "TOTAL", "Total (EUR)"]))
    h.guardar()
    return f, numero


def pedido_albaran(r, ruta):
    """Order and delivery-note numbers printed near the invoice number, and lines grouped by albarán."""
    f = modelo.nueva(r, piezas.CONSTRUCCION + piezas.OFICINA[:2], r.randint(3, 9))
    _descuadre_a_veces(r, f)
    numero = f"{r.choice(['FA', 'F', 'FC'])}{r.randint(1, 99999):05d}"
    pedido = f"{r.randint(10000, 99999)}"
    albaran = f"AL-{f['fecha'].year % 100}-{r.randint(1, 9999):04d}"
    h = dibujo.Hoja(ruta, fuente=r.choice(["helvetica", "dejavu_serif"]))
    piezas.emisor(h, r, M, 40, f["emisor"], 14)
    piezas.cliente(h, r, 330, 50, f["cliente"])
    renglones = [("Su pedido nº:", pedido), ("Albarán nº:", albaran), ("Factura nº:", numero),
                 ("Fecha factura:", fmt.fecha(f["fecha"]))]
    r.shuffle(renglones)
    y = 140
    for et, v in renglones:
        h.txt(M, y, et, 9, True)
        h.txt(M + 90, y, v, 9)
        y += 13
    h.txt(M, y + 12, f"Albarán {albaran} de {fmt.fecha(f['fecha'] - datetime.timedelta(days=r.randint(1, 20)))}", 8.5, True)
    y = piezas.lineas(h, M, y + 20, f, estilo="completo")
    y = piezas.resumen_renglones(h, D, y + 25, f, euro=r.choice(["", "suf"]))
    if f["vencimiento"]:
        h.txt(M, y + 10, f"Vencimiento {fmt.fecha(f['vencimiento'])}: {fmt.importe(f['total'])} €", 8.5)
    piezas.pie_pago(h, r, 780, identidades.iban(r))
    h.guardar()
    return f, numero


def dos_tipos(r, ruta):
    """Two rates and a small "Base imponible / % IVA / Cuota" table under the lines."""
    f = modelo.nueva(r, piezas.LIBRERIA + piezas.SANITARIO, r.randint(3, 9), tipos=r.choice([(21, 10), (21, 4), (10, 4)]))
    _descuadre_a_veces(r, f)
    numero = _num(r, f)
    h = dibujo.Hoja(ruta, fuente=r.choice(["helvetica", "times", "dejavu"]))
    piezas.emisor(h, r, M, 40, f["emisor"], 16)
    h.txt(D, 40, "FACTURA", 18, True, "r")
    _meta(h, r, 360, 70, f, numero, r.choice(["barra", "guion", "punto"]))
    piezas.cliente(h, r, M + 6, 140, f["cliente"], r.choice(["Cliente", "Facturar a"]))
    y = piezas.lineas(h, M, 230, f, estilo="completo", rejilla=r.random() < 0.5)
    y = piezas.resumen_tabla(h, r, M, y + 30, f, ["base", "tipo", "cuota"], rejilla=r.random() < 0.6)
    piezas.total_destacado(h, D, y + 20, f, r.choice(["TOTAL FACTURA", "Total", "TOTAL A PAGAR"]))
    h.guardar()
    return f, numero


def tres_tipos(r, ruta):
    """Three rates; the VAT table's columns in an unusual order."""
    f = modelo.nueva(r, piezas.MIXTO + piezas.LIBRERIA, r.randint(4, 10), tipos=(21, 10, 4))
    _descuadre_a_veces(r, f)
    numero = _num(r, f)
    h = dibujo.Hoja(ruta, fuente=r.choice(["helvetica", "dejavu", "condensada"]))
    h.txt(M, 40, "FACTURA", 20, True)
    _meta(h, r, M, 66, f, numero, r.choice(["barra", "iso", "guion"]))
    piezas.emisor(h, r, D, 40, f["emisor"], 13, al="r")
    piezas.cliente(h, r, M + 6, 130, f["cliente"])
    y = piezas.lineas(h, M, 220, f, estilo=r.choice(["completo", "codigo"]))
    orden = r.choice([["tipo", "base", "cuota"], ["cuota", "tipo", "base"], ["tipo", "cuota", "base"], ["base", "cuota", "tipo"]])
    y = piezas.resumen_tabla(h, r, M, y + 30, f, orden, rejilla=True)
    h.txt(D - 160, y + 24, "Total factura", 11, True)
    h.txt(D, y + 24, fmt.importe(f["total"], "es", "suf"), 11, True, "r")
    h.guardar()
    return f, numero


def _igic(r, ruta, conceptos, tipos, tabla):
    f = modelo.nueva(r, conceptos, r.randint(2, 8), tipos=tipos, impuesto="IGIC")
    _descuadre_a_veces(r, f)
    numero = _num(r, f)
    h = dibujo.Hoja(ruta, fuente=r.choice(["helvetica", "dejavu"]))
    piezas.emisor(h, r, M, 40, f["emisor"], 14)
    h.txt(D, 40, "FACTURA", 16, True, "r")
    _meta(h, r, 360, 62, f, numero)
    piezas.cliente(h, r, M + 6, 140, f["cliente"])
    y = piezas.lineas(h, M, 230, f, estilo="completo")
    if tabla:
        y = piezas.resumen_tabla(h, r, M, y + 30, f, r.choice([["base", "tipo", "cuota"], ["tipo", "base", "cuota"]]))
        piezas.total_destacado(h, D, y + 20, f, "TOTAL")
    else:
        piezas.resumen_renglones(h, D, y + 30, f, euro="suf")
    h.txt(M, 790, "Operación sujeta al Impuesto General Indirecto Canario (IGIC).", 7.5)
    h.guardar()
    return f, numero


def igic_servicios(r, ruta):
    return _igic(r, ruta, piezas.CANARIAS, r.choice([(7,), (7, 3)]), False)


def igic_comercio(r, ruta):
    return _igic(r, ruta, piezas.CANARIAS, r.choice([(7, 3), (7, 3, 0), (7, 0)]), True)


def irpf_profesional(r, ruta):
    """Professional services with IRPF withheld; the issuer a company or a person with NIE/DNI."""
    emisor = identidades.persona(r) if r.random() < 0.4 else identidades.empresa(r)
    f = modelo.nueva(r, piezas.PROFESIONAL, r.randint(1, 4), irpf=r.choice([15, 15, 7]), emisor=emisor,
                     precio=(60, 1500), cantidades=lambda r: Decimal(r.choice([1, 1, 2, 4, 8])))
    _descuadre_a_veces(r, f)
    numero = f"{r.randint(1, 199)}/{f['fecha'].year}"
    h = dibujo.Hoja(ruta, fuente=r.choice(["times", "dejavu_serif", "helvetica"]))
    piezas.emisor(h, r, M, 40, f["emisor"], 14, etiqueta="NIF:" if emisor["persona"] else None)
    piezas.cliente(h, r, 330, 50, f["cliente"])
    _meta(h, r, M, 150, f, numero, r.choice(["barra", "letras"]))
    y = piezas.lineas(h, M, 210, f, estilo="simple")
    piezas.resumen_renglones(h, D, y + 30, f, euro="suf", etiquetas={"total": "TOTAL A PERCIBIR"})
    piezas.pie_pago(h, r, 760, identidades.iban(r), "Transferencia bancaria")
    h.guardar()
    return f, numero


def autonomo_irpf(r, ruta):
    """A self-employed issuer (person and DNI) at the top right, amounts as boxes with labels above."""
    emisor = identidades.persona(r)
    f = modelo.nueva(r, piezas.PROFESIONAL + piezas.CONSTRUCCION[4:5], r.randint(1, 5), emisor=emisor,
                     irpf=r.choice([15, 7]), precio=(40, 900), cantidades=lambda r: Decimal(r.choice([1, 1, 2, 3, 5, 10])))
    _descuadre_a_veces(r, f)
    numero = r.choice([f"{f['fecha'].year}-{r.randint(1, 150):03d}", f"{r.randint(1, 150)}/{f['fecha'].year % 100}"])
    h = dibujo.Hoja(ruta, fuente=r.choice(["dejavu", "helvetica"]))
    y = 40
    for s, t, n in [(emisor["nombre"], 13, True), (f"DNI {emisor['nif']}" if not emisor["nif"][0].isalpha() else f"NIE {emisor['nif']}", 9, False),
                    (emisor["direccion"], 9, False), (emisor["ciudad"], 9, False), (f"Tel. {emisor['telefono']}", 9, False)]:
        h.txt(D, y, s, t, n, "r")
        y += t + 4
    h.txt(M, 40, "Factura", 22, True)
    h.txt(M, 66, f"Nº {numero}", 11)
    h.txt(M, 80, f"{emisor['ciudad'][6:]}, {fmt.fecha(f['fecha'], r.choice(['letras', 'barra']))}", 9)
    piezas.cliente(h, r, M + 6, 130, f["cliente"], "Cliente")
    y = piezas.lineas(h, M, 220, f, estilo="simple")
    cajas = [("Base imponible", f["base"]), ("IVA 21 %", f["iva"]),
             (f"IRPF -{fmt.tipo(f['irpf_tipo'])} %", -f["retencion"]), ("TOTAL", f["total"])]
    x = M
    for et, v in cajas:
        h.caja(x, y + 30, 118, 40)
        h.txt(x + 59, y + 44, et, 8.5, True, "c")
        h.txt(x + 59, y + 62, fmt.importe(v, "es", "suf"), 10, al="c")
        x += 128
    if f["vencimiento"]:
        h.txt(M, y + 100, f"Fecha de vencimiento: {fmt.fecha(f['vencimiento'])}", 8.5)
    piezas.pie_pago(h, r, 760, identidades.iban(r), "Transferencia")
    h.guardar()
    return f, numero


def _multipagina(r, ruta, suma_y_sigue):
    f = modelo.nueva(r, piezas.OFICINA + piezas.CONSTRUCCION, r.randint(34, 70), tipos=r.choice([(21,), (21, 10)]),
                     precio=(1, 120))
    _descuadre_a_veces(r, f)
    numero = _num(r, f)
    h = dibujo.Hoja(ruta, fuente=r.choice(["helvetica", "dejavu"]))
    por_pagina = 40
    paginas = (len(f["lineas"]) + por_pagina - 1) // por_pagina
    # leave room for the totals on the last page
    if len(f["lineas"]) - (paginas - 1) * por_pagina > 26:
        paginas += 1
    corte = [min(i * por_pagina, len(f["lineas"])) for i in range(paginas)] + [len(f["lineas"])]
    acumulado = Decimal(0)
    for p in range(paginas):
        piezas.emisor(h, r, M, 40, f["emisor"], 13, telefono=False)
        h.txt(D, 40, f"FACTURA {numero}", 12, True, "r")
        h.txt(D, 54, f"Fecha: {fmt.fecha(f['fecha'])}", 9, al="r")
        h.txt(D, 67, f"Página {p + 1} de {paginas}", 8, al="r")
        if p == 0:
            piezas.cliente(h, r, 330, 95, f["cliente"])
        lineas_pag = f["lineas"][corte[p]:corte[p + 1]]
        y = piezas.lineas(h, M, 170, f, estilo="codigo", desde=corte[p], hasta=corte[p + 1], t=8, rejilla=False)
        acumulado += sum((l["importe"] for l in lineas_pag), Decimal(0))
        if p < paginas - 1:
            if suma_y_sigue:
                h.txt(D - 150, y + 16, "Suma y sigue", 9, True)
                h.txt(D, y + 16, fmt.importe(acumulado), 9, True, "r")
            else:
                h.txt(D, y + 16, "Continúa en la página siguiente", 8, al="r")
            h.pagina()
    if f["vencimiento"]:
        h.txt(M, y + 20, f"Vencimiento: {fmt.fecha(f['vencimiento'])}", 8.5)
    y = piezas.resumen_tabla(h, r, M, y + 40, f, ["base", "tipo", "cuota"])
    piezas.total_destacado(h, D, y + 24, f, "TOTAL FACTURA")
    h.guardar()
    return f, numero


def multipagina_suma(r, ruta):
    return _multipagina(r, ruta, True)


def multipagina_continua(r, ruta):
    return _multipagina(r, ruta, False)


def espaciado(r, ruta):
    """Every character set apart, as some producers print: the text layer reads "B 1 2 3 ..."."""
    f = modelo.nueva(r, piezas.OFICINA + piezas.SANITARIO, r.randint(2, 7), tipos=r.choice([(21,), (21, 10)]))
    _descuadre_a_veces(r, f)
    numero = _num(r, f)
    h = dibujo.Hoja(ruta, fuente=r.choice(["helvetica", "dejavu"]), espacio=r.choice([1.6, 2.2, 3.0]))
    piezas.emisor(h, r, M, 40, f["emisor"], 13)
    h.txt(D, 40, "FACTURA", 16, True, "r")
    _meta(h, r, 340, 70, f, numero)
    piezas.cliente(h, r, M + 6, 140, f["cliente"], w=260)
    y = piezas.lineas(h, M, 230, f, estilo="simple")
    piezas.resumen_renglones(h, D, y + 30, f, euro="suf", ancho_etiqueta=230)
    h.guardar()
    return f, numero


def fecha_letras(r, ruta):
    """Dates in words, the place before the date, and the due date in words too."""
    f = modelo.nueva(r, piezas.SANITARIO + piezas.OFICINA, r.randint(2, 8), tipos=r.choice([(21,), (21, 10)]))
    _descuadre_a_veces(r, f)
    numero = _num(r, f)
    est = r.choice(["letras", "letras_mayus", "mes_abreviado"])
    h = dibujo.Hoja(ruta, fuente=r.choice(["times", "dejavu_serif"]))
    piezas.emisor(h, r, M, 40, f["emisor"], 15)
    h.txt(D, 120, f"{f['emisor']['ciudad'][6:]}, a {fmt.fecha(f['fecha'], est)}", 10, al="r")
    h.txt(M, 140, f"FACTURA NÚMERO {numero}", 12, True)
    piezas.cliente(h, r, M + 6, 172, f["cliente"])
    y = piezas.lineas(h, M, 260, f, estilo="completo")
    y = piezas.resumen_renglones(h, D, y + 30, f, euro="suf")
    if f["vencimiento"]:
        h.txt(M, y + 10, f"Fecha de vencimiento: {fmt.fecha(f['vencimiento'], est)}", 9)
    h.guardar()
    return f, numero


def _recargo(r, ruta, tabla):
    f = modelo.nueva(r, piezas.ALIMENTACION + piezas.COMERCIO, r.randint(3, 10),
                     tipos=r.choice([(21,), (21, 10), (21, 10, 4)]), recargo=True)
    _descuadre_a_veces(r, f)
    numero = _num(r, f)
    h = dibujo.Hoja(ruta, fuente=r.choice(["helvetica", "dejavu"]))
    piezas.emisor(h, r, M, 40, f["emisor"], 14)
    _meta(h, r, 360, 40, f, numero)
    piezas.cliente(h, r, 330, 100, f["cliente"], "Cliente (recargo de equivalencia)", w=235)
    y = piezas.lineas(h, M, 200, f, estilo="completo")
    if tabla:
        y = piezas.resumen_tabla(h, r, M, y + 30, f, ["base", "tipo", "cuota", "re_tipo", "re"],
                                 anchos={"base": 95, "tipo": 55, "cuota": 85, "re_tipo": 60, "re": 85})
        piezas.total_destacado(h, D, y + 24, f, "TOTAL FACTURA")
    else:
        piezas.resumen_renglones(h, D, y + 30, f, euro="suf", ancho_etiqueta=200)
    h.guardar()
    return f, numero


def recargo_tabla(r, ruta):
    return _recargo(r, ruta, True)


def recargo_renglones(r, ruta):
    return _recargo(r, ruta, False)


def abono(r, ruta):
    """A credit note: every amount negative, the original invoice quoted."""
    f = modelo.nueva(r, piezas.OFICINA + piezas.COMERCIO, r.randint(1, 5), tipos=r.choice([(21,), (21, 10)]), signo=-1,
                     vencimiento=False)
    numero = f"{r.choice(['AB', 'R', 'FR'])}-{f['fecha'].year}-{r.randint(1, 999):04d}"
    original = _num(r, f)
    h = dibujo.Hoja(ruta, fuente=r.choice(["helvetica", "dejavu"]))
    piezas.emisor(h, r, M, 40, f["emisor"], 14)
    h.txt(D, 40, r.choice(["FACTURA DE ABONO", "FACTURA RECTIFICATIVA"]), 14, True, "r")
    _meta(h, r, 360, 62, f, numero, etiqueta=r.choice(["Nº:", "Número:", "Rectificativa nº"]), vencimiento=False)
    h.txt(360, 100, f"Rectifica a la factura {original}", 8.5)
    h.txt(360, 112, f"de fecha {fmt.fecha(f['fecha'] - datetime.timedelta(days=r.randint(5, 90)))}", 8.5)
    piezas.cliente(h, r, M + 6, 140, f["cliente"])
    h.txt(M, 215, "Motivo: devolución de mercancía", 8.5)
    y = piezas.lineas(h, M, 230, f, estilo="completo")
    piezas.resumen_renglones(h, D, y + 30, f, euro="suf", etiquetas={"total": "TOTAL ABONO"})
    h.guardar()
    return f, numero


def suministro_luz(r, ruta):
    """An electricity bill: power, energy, electricity tax, meter rental; periods and CUPS as decoys."""
    f = modelo.nueva(r, [("x", 21)], 1, tipos=(21,))
    dias = r.randint(28, 33)
    kw = Decimal(r.choice(["3.45", "4.6", "5.75", "6.9"]))
    kwh = r.randint(90, 900)
    pot = modelo.c(kw * dias * Decimal("0.104229"))
    ene = modelo.c(kwh * Decimal(r.randint(900, 2200)) / 10000)
    ie = modelo.c((pot + ene) * Decimal("0.0511269632"))
    alq = modelo.c(dias * Decimal("0.026630"))
    f["lineas"] = [{"concepto": c_, "cantidad": Decimal(1), "precio": v, "tipo": Decimal(21), "importe": v}
                   for c_, v in [(f"Término de potencia {fmt.tipo(kw)} kW x {dias} días", pot),
                                 (f"Energía consumida {kwh} kWh", ene), ("Impuesto sobre la electricidad 5,11 %", ie),
                                 ("Alquiler de equipos de medida", alq)]]
    modelo.calcular(f)
    _descuadre_a_veces(r, f, 0.1)
    numero = f"{r.choice(['FE', 'PI', 'E'])}{f['fecha'].year % 100}{r.randint(10**9, 10**10 - 1)}"
    fin = f["fecha"] - datetime.timedelta(days=r.randint(2, 8))
    ini = fin - datetime.timedelta(days=dias - 1)
    h = dibujo.Hoja(ruta, fuente=r.choice(["helvetica", "dejavu"]))
    e = f["emisor"]
    h.txt(M, 40, e["nombre"], 15, True)
    h.txt(M, 54, f"{e['direccion']} · {e['ciudad']} · CIF {e['nif']}", 7.5)
    h.caja(M, 70, 515, 70, relleno=0.93)
    meta = [("Nº de factura", numero), ("Fecha de emisión", fmt.fecha(f["fecha"])),
            ("Periodo de facturación", f"{fmt.fecha(ini)} a {fmt.fecha(fin)}"),
            ("Fecha de cargo", fmt.fecha(f["vencimiento"])), ("Nº de contrato", f"{r.randint(10**9, 10**10 - 1)}"),
            ("CUPS", f"ES00{r.randint(10**15, 10**16 - 1)}AB")]
    for i, (et, v) in enumerate(meta):
        x, y = M + 8 + (i % 2) * 260, 86 + (i // 2) * 18
        h.txt(x, y, et + ":", 8.5, True)
        h.txt(x + 122, y, v, 8.5)
    piezas.cliente(h, r, M + 6, 170, f["cliente"], "Titular del contrato")
    h.txt(M, 260, "Detalle de la factura", 11, True)
    y = 280
    for l in f["lineas"]:
        h.txt(M, y, l["concepto"], 9)
        h.txt(D, y, fmt.importe(l["importe"], "es", "suf"), 9, al="r")
        y += 14
    h.txt(M, y + 4, "Importe total energía", 9, True)
    h.txt(D, y + 4, fmt.importe(f["base"], "es", "suf"), 9, al="r")
    h.txt(M, y + 18, f"IVA 21 % s/ {fmt.importe(f['base'])}", 9)
    h.txt(D, y + 18, fmt.importe(f["iva"], "es", "suf"), 9, al="r")
    h.linea(M, y + 26, D, y + 26)
    h.txt(M, y + 42, "TOTAL IMPORTE FACTURA", 12, True)
    h.txt(D, y + 42, fmt.importe(f["total"], "es", "suf"), 12, True, "r")
    h.txt(M, y + 70, f"Consumo medio diario: {fmt.importe(modelo.c(Decimal(kwh) / dias))} kWh", 8)
    h.guardar()
    return f, numero


def suministro_agua(r, ruta):
    """A water bill: service fee and consumption blocks at 10 %, meter rental at 21 %."""
    f = modelo.nueva(r, [("x", 10)], 2, tipos=(10, 21))
    m3 = r.randint(8, 60)
    b1 = min(m3, 20)
    conceptos = [("Cuota de servicio", modelo.c(Decimal(r.randint(600, 1400)) / 100), 10),
                 (f"Consumo bloque 1: {b1} m³ x 0,6120", modelo.c(b1 * Decimal("0.612")), 10),
                 (f"Consumo bloque 2: {m3 - b1} m³ x 1,0480", modelo.c((m3 - b1) * Decimal("1.048")), 10),
                 ("Alcantarillado", modelo.c(m3 * Decimal("0.3125")), 10),
                 ("Conservación de contador", modelo.c(Decimal(r.randint(150, 400)) / 100), 21)]
    f["lineas"] = [{"concepto": c_, "cantidad": Decimal(1), "precio": v, "tipo": Decimal(t), "importe": v}
                   for c_, v, t in conceptos]
    modelo.calcular(f)
    _descuadre_a_veces(r, f, 0.1)
    numero = f"{r.randint(10, 99)}/{f['fecha'].year}/{r.randint(100000, 999999)}"
    h = dibujo.Hoja(ruta, fuente=r.choice(["helvetica", "condensada"]))
    e = f["emisor"]
    piezas.emisor(h, r, M, 40, e, 13)
    h.txt(D, 40, "FACTURA DE AGUA", 13, True, "r")
    datos = [("Referencia cliente", f"{r.randint(1000000, 9999999)}"), ("Factura", numero),
             ("Emitida el", fmt.fecha(f["fecha"])), ("Lectura anterior", f"{r.randint(100, 999)} m³"),
             ("Lectura actual", "según contador"), ("Fecha límite de pago", fmt.fecha(f["vencimiento"]))]
    y = 60
    for et, v in datos:
        h.txt(360, y, et, 8.5)
        h.txt(D, y, v, 8.5, True, "r")
        y += 12
    piezas.cliente(h, r, M + 6, 150, f["cliente"], "Abonado")
    y = h.tabla(M, 240, [("Concepto", 300, "l"), ("% IVA", 60, "r"), ("Importe", 100, "r")],
                [[l["concepto"], fmt.tipo(l["tipo"]), fmt.importe(l["importe"])] for l in f["lineas"]])
    y = piezas.resumen_tabla(h, r, M, y + 30, f, r.choice([["tipo", "base", "cuota"], ["base", "tipo", "cuota"]]), rejilla=True)
    piezas.total_destacado(h, D, y + 24, f, "TOTAL A PAGAR")
    h.guardar()
    return f, numero


def punto_decimal(r, ruta):
    """Amounts with a decimal point and no thousands mark, as foreign billing software prints them."""
    f = modelo.nueva(r, piezas.OFICINA + piezas.PROFESIONAL, r.randint(2, 7), tipos=r.choice([(21,), (21, 10)]),
                     precio=(5, 2500))
    _descuadre_a_veces(r, f)
    numero = f"INV-{f['fecha'].year}-{r.randint(1, 99999):05d}"
    h = dibujo.Hoja(ruta, fuente=r.choice(["helvetica", "dejavu"]))
    piezas.emisor(h, r, M, 40, f["emisor"], 14)
    h.txt(D, 40, "Factura / Invoice", 14, True, "r")
    h.txt(D, 58, f"Nº factura / Invoice no.: {numero}", 9, al="r")
    h.txt(D, 71, f"Fecha / Date: {fmt.fecha(f['fecha'], r.choice(['iso', 'barra']))}", 9, al="r")
    if f["vencimiento"]:
        h.txt(D, 84, f"Vencimiento / Due date: {fmt.fecha(f['vencimiento'], 'iso')}", 9, al="r")
    piezas.cliente(h, r, M + 6, 140, f["cliente"], "Cliente / Bill to")
    y = piezas.lineas(h, M, 230, f, est="punto", estilo="completo")
    piezas.resumen_renglones(h, D, y + 30, f, est="punto", euro="EUR",
                             etiquetas={"base": "Subtotal (base imponible)", "total": "Total EUR"})
    h.guardar()
    return f, numero


def cliente_primero(r, ruta):
    """The customer's block and identifier come first, at the top left; the issuer at the right and in the footer."""
    f = modelo.nueva(r, piezas.MIXTO, r.randint(2, 9), tipos=r.choice([(21,), (21, 10), (21, 4)]))
    _descuadre_a_veces(r, f)
    numero = _num(r, f)
    h = dibujo.Hoja(ruta, fuente=r.choice(["helvetica", "dejavu", "times"]))
    cl = f["cliente"]
    h.txt(M, 40, r.choice(["Facturar a:", "Datos del cliente", "Cliente:"]), 9, True)
    y = 54
    for s in [cl["nombre"], cl["direccion"], cl["ciudad"], f"{'NIF' if cl['persona'] else 'CIF'}: {cl['nif']}"]:
        h.txt(M, y, s, 10 if y == 54 else 9, y == 54)
        y += 13
    piezas.emisor(h, r, D, 40, f["emisor"], 11, al="r")
    _meta(h, r, M, 140, f, numero, r.choice(["barra", "guion"]))
    y = piezas.lineas(h, M, 200, f, estilo=r.choice(["completo", "simple"]))
    piezas.resumen_renglones(h, D, y + 30, f, euro="suf")
    e = f["emisor"]
    h.txt(297, 805, f"{e['nombre']} · {e['direccion']} · {e['ciudad']} · {e['nif']}", 7, al="c")
    h.guardar()
    return f, numero


def _descuadre(r, ruta, etiquetas_encima):
    f = modelo.nueva(r, piezas.OFICINA + piezas.CONSTRUCCION, r.randint(2, 8), tipos=r.choice([(21,), (21, 10)]))
    modelo.descuadrar(r, f)
    numero = _num(r, f)
    h = dibujo.Hoja(ruta, fuente=r.choice(["helvetica", "dejavu"]))
    if etiquetas_encima:
        h.txt(M, 40, "FACTURA", 18, True)
        cols = [("Número", 120, "l"), ("Fecha", 100, "l"), ("Vencimiento", 100, "l")]
        h.tabla(M, 56, cols, [[numero, fmt.fecha(f["fecha"]), fmt.fecha(f["vencimiento"]) if f["vencimiento"] else "-"]],
                rejilla=True)
        piezas.emisor(h, r, D, 40, f["emisor"], 12, al="r")
        piezas.cliente(h, r, M + 6, 120, f["cliente"])
        y = piezas.lineas(h, M, 210, f, estilo="codigo", rejilla=True)
        cajas = [("BASE IMPONIBLE", f["base"]), ("CUOTA IVA", f["iva"]), ("TOTAL FACTURA", f["total"])]
        x = D - 3 * 130
        for et, v in cajas:
            h.tabla(x, y + 30, [(et, 125, "r")], [[fmt.importe(v, "es", "suf")]], rejilla=True, fondo=0.9)
            x += 130
    else:
        h.txt(M, 40, "Emisor", 8, True)
        piezas.emisor(h, r, M, 54, f["emisor"], 12)
        piezas.cliente(h, r, 330, 54, f["cliente"], r.choice(["Cliente", "Destinatario"]))
        _meta(h, r, M, 150, f, numero)
        y = piezas.lineas(h, M, 210, f, estilo="completo")
        piezas.resumen_renglones(h, D, y + 30, f, euro="suf")
    h.guardar()
    return f, numero


def descuadre_renglones(r, ruta):
    return _descuadre(r, ruta, False)


def descuadre_cajas(r, ruta):
    return _descuadre(r, ruta, True)


def proveedor_cliente(r, ruta):
    """Two labelled boxes side by side, "Proveedor" and "Cliente", each with its identifier;
    sometimes a credit note."""
    signo = -1 if r.random() < 0.3 else 1
    f = modelo.nueva(r, piezas.MIXTO + piezas.CONSTRUCCION, r.randint(2, 8), tipos=r.choice([(21,), (21, 10), (10, 4)]),
                     signo=signo, vencimiento=signo > 0)
    _descuadre_a_veces(r, f)
    numero = _num(r, f)
    h = dibujo.Hoja(ruta, fuente=r.choice(["helvetica", "dejavu", "condensada"]))
    h.txt(297, 40, "FACTURA" if signo > 0 else "FACTURA RECTIFICATIVA (ABONO)", 16, True, "c")
    for x, et, p in [(M, r.choice(["PROVEEDOR", "Datos del proveedor", "EMISOR"]), f["emisor"]),
                     (305, r.choice(["CLIENTE", "Datos del cliente", "DESTINATARIO"]), f["cliente"])]:
        h.caja(x, 60, 250, 80, relleno=None)
        h.txt(x + 6, 72, et, 8, True)
        y = 86
        for s in [p["nombre"], p["direccion"], p["ciudad"], f"NIF: {p['nif']}"]:
            h.txt(x + 6, y, s, 9, y == 86)
            y += 12
    h.tabla(M, 155, [("Factura", 130, "l"), ("Fecha", 100, "l"), ("Vencimiento", 100, "l"), ("Forma de pago", 185, "l")],
            [[numero, fmt.fecha(f["fecha"], "corta"), fmt.fecha(f["vencimiento"], "corta") if f["vencimiento"] else "",
              "Transferencia"]], rejilla=True, fondo=0.9)
    y = piezas.lineas(h, M, 200, f, estilo="completo", rejilla=True)
    y = piezas.resumen_tabla(h, r, M, y + 30, f, ["base", "tipo", "cuota"], rejilla=True)
    piezas.total_destacado(h, D, y + 24, f, "TOTAL")
    h.guardar()
    return f, numero
