"""Blocks that A4 invoice layouts share: issuer and customer blocks, line tables, VAT summaries."""

import formato as fmt

# Concepts by trade, with the VAT rate they usually carry.
OFICINA = [("Paquete folios A4 500 h.", 21), ("Tóner impresora láser negro", 21), ("Archivador de palanca", 21),
           ("Silla de oficina ergonómica", 21), ("Bolígrafos azul caja 50", 21), ("Pizarra blanca 90x60", 21),
           ("Grapadora metálica", 21), ("Sobres americanos caja 500", 21)]
LIBRERIA = [("Libro de texto Matemáticas 3º", 4), ("Diccionario escolar", 4), ("Revista técnica anual", 4),
            ("Cuaderno espiral A4", 21), ("Mochila escolar", 21), ("Estuche de lápices", 21)]
ALIMENTACION = [("Pan de barra", 4), ("Leche entera 1 l", 4), ("Huevos docena", 4), ("Manzanas golden kg", 4),
                ("Yogur natural pack 4", 10), ("Agua mineral 1,5 l", 10), ("Café molido 250 g", 10),
                ("Galletas María", 10), ("Detergente líquido 3 l", 21), ("Papel de cocina 2 rollos", 21),
                ("Cerveza lata pack 6", 21), ("Suavizante 2 l", 21), ("Arroz redondo 1 kg", 4),
                ("Aceite de oliva 1 l", 5), ("Macarrones 500 g", 5)]
HOSTELERIA = [("Menú del día", 10), ("Café con leche", 10), ("Caña de cerveza", 10), ("Ración de calamares", 10),
              ("Agua mineral", 10), ("Tarta de queso", 10), ("Ensalada mixta", 10), ("Entrecot a la brasa", 10),
              ("Copa de vino tinto", 10), ("Refresco de cola", 10)]
PROFESIONAL = [("Honorarios asesoría fiscal, trimestre", 21), ("Consultoría técnica (horas)", 21),
               ("Diseño de página web", 21), ("Traducción jurada", 21), ("Dirección de obra", 21),
               ("Auditoría de cuentas anuales", 21), ("Formación in company (horas)", 21)]
CONSTRUCCION = [("Saco de cemento 25 kg", 21), ("Ladrillo perforado (millar)", 21), ("Azulejo 20x20 m²", 21),
                ("Tubería PVC 110 mm", 21), ("Mano de obra oficial (horas)", 21), ("Pintura plástica 15 l", 21),
                ("Alquiler andamio (días)", 21)]
SANITARIO = [("Consulta veterinaria", 21), ("Vacuna antirrábica", 10), ("Pienso especial 12 kg", 10),
             ("Antiparasitario", 10), ("Gafas graduadas", 10), ("Gel hidroalcohólico", 21)]
MIXTO = OFICINA[:4] + LIBRERIA[:3] + ALIMENTACION[4:8] + SANITARIO[1:4]
CANARIAS = [("Material de oficina", 7), ("Mobiliario", 7), ("Reparación equipo", 7), ("Agua embotellada", 3),
            ("Alimentación básica", 0), ("Libros", 0), ("Productos de limpieza", 7), ("Pan", 0),
            ("Transporte de mercancía", 3), ("Material eléctrico", 7)]
COMERCIO = [("Camiseta algodón", 21), ("Pantalón vaquero", 21), ("Zapatillas deportivas", 21), ("Calcetines pack 3", 21),
            ("Chaqueta punto", 21), ("Cinturón piel", 21)]

ETIQUETA_NIF = ["CIF:", "NIF:", "C.I.F.:", "N.I.F.", "CIF", "NIF/CIF:"]


def nif_texto(r, nif, etiqueta=None):
    forma = r.choice([nif, nif, f"{nif[0]}-{nif[1:]}", f"ES{nif}", f"{nif[:-1]}-{nif[-1]}"]) \
        if not nif[0].isdigit() else r.choice([nif, f"{nif[:-1]}-{nif[-1]}", f"{nif[:2]}.{nif[2:5]}.{nif[5:8]}-{nif[8]}"])
    return f"{etiqueta or r.choice(ETIQUETA_NIF)} {forma}"


def emisor(h, r, x, y, e, t=14, al="l", etiqueta=None, telefono=True):
    """Issuer block: name, address, city, identifier. Returns the y below it."""
    h.txt(x, y, e["nombre"], t, True, al)
    y += t * 0.9 + 4
    renglones = [e["direccion"], e["ciudad"], nif_texto(r, e["nif"], etiqueta)]
    if telefono:
        renglones.append(f"Tel. {e['telefono']}")
    for s in renglones:
        h.txt(x, y, s, 8.5, al=al)
        y += 11
    return y


def cliente(h, r, x, y, cl, etiqueta="Cliente", w=230, caja=True):
    if caja:
        h.caja(x - 6, y - 12, w, 66, grosor=0.5)
    h.txt(x, y, etiqueta, 8, True)
    y += 12
    for s in [cl["nombre"], cl["direccion"], cl["ciudad"], f"{'NIF' if cl['persona'] else 'CIF'}: {cl['nif']}"]:
        h.txt(x, y, s, 8.5)
        y += 11
    return y


def lineas(h, x, y, f, est="es", estilo="completo", t=8.5, rejilla=False, fondo=None, columna_tipo=None, desde=0, hasta=None):
    """The invoice's lines as a table. estilo picks the columns."""
    ls = f["lineas"][desde:hasta]
    imp = f["impuesto"]
    if estilo == "completo":
        cols = [("Concepto", 230, "l"), ("Cant.", 45, "r"), ("Precio", 70, "r"), (f"% {imp}", 45, "r"), ("Importe", 85, "r")]
        filas = [[l["concepto"], fmt.cantidad(l["cantidad"]), fmt.importe(l["precio"], est), fmt.tipo(l["tipo"]),
                  fmt.importe(l["importe"], est)] for l in ls]
    elif estilo == "codigo":
        cols = [("Ref.", 55, "l"), ("Descripción", 215, "l"), ("Uds.", 40, "r"), ("P. unit.", 65, "r"), ("Total", 80, "r")]
        filas = [[f"{1000 + 37 * i + len(l['concepto'])}", l["concepto"], fmt.cantidad(l["cantidad"]),
                  fmt.importe(l["precio"], est), fmt.importe(l["importe"], est)] for i, l in enumerate(ls)]
    else:  # "simple": description and amount only
        cols = [("Descripción", 380, "l"), ("Importe", 95, "r")]
        filas = [[f"{l['concepto']} ({fmt.cantidad(l['cantidad'])} x {fmt.importe(l['precio'], est)})",
                  fmt.importe(l["importe"], est)] for l in ls]
    return h.tabla(x, y, cols, filas, t=t, rejilla=rejilla, fondo=fondo)


def resumen_renglones(h, xr, y, f, est="es", euro="", t=9, etiquetas=None, ancho_etiqueta=150):
    """Summary as label/value lines aligned on the right edge xr."""
    e = {"base": "Base imponible", "total": "TOTAL FACTURA"} | (etiquetas or {})
    imp = f["impuesto"]
    renglones = [(e["base"], f["base"])]
    if len(f["filas"]) > 1:
        renglones = [(f"Base imponible al {fmt.tipo(x['tipo'])} %", x["base"]) for x in f["filas"]] + renglones
    for x in f["filas"]:
        renglones.append((f"{imp} {fmt.tipo(x['tipo'])} %", x["cuota"]))
    for x in f["filas"]:
        if f["recargo"] is not None:
            renglones.append((f"Recargo equivalencia {fmt.tipo(x['re_tipo'])} %", x["re"]))
    if f["retencion"] is not None:
        renglones.append((f"Retención IRPF {fmt.tipo(f['irpf_tipo'])} %", -f["retencion"]))
    total = fmt.importe(f["total"], est, euro)
    if ancho_etiqueta > 0:  # the label column widens until no value runs into its label
        ancho_etiqueta = max([ancho_etiqueta, h.ancho_de(e["total"], t + 2, True) + h.ancho_de(total, t + 2, True) + 10]
                             + [h.ancho_de(s, t) + h.ancho_de(fmt.importe(v, est, euro), t) + 10 for s, v in renglones])
    for s, v in renglones:
        h.txt(xr - ancho_etiqueta, y, s, t, al="r" if ancho_etiqueta < 0 else "l")
        h.txt(xr, y, fmt.importe(v, est, euro), t, al="r")
        y += t + 4
    h.linea(xr - ancho_etiqueta, y - t + 1, xr, y - t + 1)
    y += 4
    h.txt(xr - ancho_etiqueta, y, e["total"], t + 2, True)
    h.txt(xr, y, total, t + 2, True, al="r")
    return y + t + 8


NOMBRES_COL = {"base": ["Base imponible", "Base", "B. Imponible", "Importe base"],
               "tipo": ["% IVA", "Tipo", "% Tipo", "Tipo IVA"],
               "cuota": ["Cuota", "Cuota IVA", "Importe IVA", "IVA"],
               "re_tipo": ["% R.E.", "Tipo R.E.", "% Rec."],
               "re": ["Cuota R.E.", "Recargo", "R. Equiv."]}


def resumen_tabla(h, r, x, y, f, orden, est="es", anchos=None, rejilla=True, totales=True, t=8.5):
    """VAT table: one row per rate, columns in the given order, and a "Totales" row."""
    imp = f["impuesto"]
    nombres = {k: r.choice(v).replace("IVA", imp) for k, v in NOMBRES_COL.items()}
    cols = [(nombres[k], (anchos or {}).get(k, 80), "r") for k in orden]
    filas = []
    for x_ in f["filas"]:
        v = {"base": fmt.importe(x_["base"], est), "tipo": fmt.tipo(x_["tipo"]) + (" %" if r.random() < 0.5 else ""),
             "cuota": fmt.importe(x_["cuota"], est), "re_tipo": fmt.tipo(x_["re_tipo"]), "re": fmt.importe(x_["re"], est)}
        filas.append([v[k] for k in orden])
    if totales and len(f["filas"]) > 1:
        suma = {"base": fmt.importe(f["base"], est), "tipo": "", "cuota": fmt.importe(f["iva"], est), "re_tipo": "",
                "re": fmt.importe(f["recargo"] or 0, est)}
        fila = [suma[k] for k in orden]
        if "tipo" in orden:
            fila[orden.index("tipo")] = "Totales"
        filas.append(fila)
    return h.tabla(x, y, cols, filas, t=t, rejilla=rejilla)


def total_destacado(h, xr, y, f, etiqueta="TOTAL A PAGAR", est="es", euro="suf", t=12, caja=True):
    w = h.ancho_de(etiqueta, t, True) + h.ancho_de(fmt.importe(f["total"], est, euro), t, True) + 30
    if caja:
        h.caja(xr - w - 6, y - t - 2, w + 12, t + 12, grosor=0.8)
    h.txt(xr - w, y, etiqueta, t, True)
    h.txt(xr, y, fmt.importe(f["total"], est, euro), t, True, al="r")
    return y + t + 14


def pie_pago(h, r, y, iban, forma=None):
    h.txt(40, y, f"Forma de pago: {forma or r.choice(['Transferencia bancaria', 'Recibo domiciliado', 'Transferencia a 30 días'])}", 8)
    h.txt(40, y + 11, f"IBAN: {iban[:4]} {iban[4:8]} {iban[8:12]} {iban[12:16]} {iban[16:20]} {iban[20:]}", 8)

