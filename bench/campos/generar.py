#!/usr/bin/python3
"""Documents for the keyword-field benchmark: forms, receipts, delivery notes and
letters with reference numbers and dates, in Spanish and English, in two sets of
eight layout families. In each set four are the ones the reader may be tuned on
("ajuste", "ajuste-nuevas") and four are held out ("reservada", "reservada-nuevas").
Writes N documents of each set as digital PDFs and degraded scans of the same
documents, and esperado.json with every document's expected values.

Usage: generar.py CARPETA [--n N] [--semilla S]"""

import argparse
import datetime
import json
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "facturas"))
import escaneo  # noqa: E402
from lienzo import Estilo, Lienzo  # noqa: E402

# The fields the benchmark asks for, per language: name, type, keywords.
CAMPOS = {
    "es": [("Total", "monto", "TOTAL, IMPORTE TOTAL, TOTAL A PAGAR"),
           ("Fecha", "fecha", "FECHA, FECHA DE EMISIÓN"),
           ("Referencia", "numero_factura", "REFERENCIA, Nº REFERENCIA, Nº PEDIDO, Nº ALBARÁN"),
           ("DNI", "dni", "DNI, NIF, DNI/NIE"),
           ("Teléfono", "telefono", "TELÉFONO, TEL"),
           ("Email", "email", "EMAIL, CORREO ELECTRÓNICO"),
           ("Edad", "edad", "EDAD"),
           ("Nombre", "texto", "NOMBRE, NOMBRE Y APELLIDOS")],
    "en": [("Total", "monto", "TOTAL, AMOUNT DUE, GRAND TOTAL"),
           ("Date", "fecha", "DATE, ISSUE DATE"),
           ("Reference", "numero_factura", "REFERENCE, REF, ORDER NO, DELIVERY NOTE NO"),
           ("Phone", "telefono", "PHONE, TEL"),
           ("Email", "email", "EMAIL, E-MAIL"),
           ("Age", "edad", "AGE"),
           ("Name", "texto", "NAME, FULL NAME")],
}

NOMBRES = ["Ana", "Luis", "Marta", "Jorge", "Lucía", "Pablo", "Elena", "Sergio", "Carmen", "David"]
APELLIDOS = ["Ruiz", "García", "López", "Martín", "Sánchez", "Pérez", "Gómez", "Navarro", "Torres"]
NAMES = ["Emma", "Oliver", "Grace", "Henry", "Chloe", "Jack", "Sophie", "Thomas", "Lily"]
SURNAMES = ["Smith", "Jones", "Taylor", "Brown", "Wilson", "Evans", "Walker", "Wright"]
TIENDAS = ["FERRETERÍA EL CLAVO", "PANADERÍA LA ESPIGA", "PAPELERÍA CENTRAL", "FRUTAS PACO"]
SHOPS = ["CORNER HARDWARE", "GREEN GROCERS", "CITY BOOKS", "BLUE CAFE"]
ARTICULOS = ["Tornillos 4x40", "Silicona blanca", "Cinta americana", "Pan integral", "Cuaderno A4",
             "Bolígrafo azul", "Manzanas 1 kg", "Broca 8 mm", "Pilas AA"]
ITEMS = ["Screws 4x40", "White sealant", "Duct tape", "Brown bread", "A4 notebook", "Blue pen",
         "Apples 1 kg", "Drill bit 8 mm", "AA batteries"]

FAMILIAS = [("formulario", "ajuste"), ("ticket", "ajuste"), ("albaran", "ajuste"), ("carta", "ajuste"),
            ("formulario_cajas", "reservada"), ("recibo_puntos", "reservada"),
            ("albaran_bloques", "reservada"), ("carta_cabecera", "reservada")]
# Families added later, drawn as a second set of their own (names "nNNN-...") so that
# the first set and its figures stay as they were. Their held-out half was written
# before the reader was changed for the second round, and is never looked into.
NUEVAS = [("formulario_columnas", "ajuste-nuevas"), ("recibo_raya", "ajuste-nuevas"),
          ("carta_derecha", "ajuste-nuevas"), ("tabla_clave_valor", "ajuste-nuevas"),
          ("etiquetas_encima", "reservada-nuevas"), ("cuadricula", "reservada-nuevas"),
          ("recibo_alineado", "reservada-nuevas"), ("carta_referencias", "reservada-nuevas")]


class Datos:
    """The values of one document, drawn from its own random source."""

    def __init__(self, rng, ingles):
        self.rng, self.ingles = rng, ingles
        if ingles:
            self.nombre = f"{rng.choice(NAMES)} {rng.choice(SURNAMES)}"
            self.telefono = rng.choice([f"({rng.randint(200, 989)}) {rng.randint(200, 999)}-{rng.randint(1000, 9999)}",
                                        f"+44 20 {rng.randint(7000, 7999)} {rng.randint(1000, 9999)}"])
        else:
            self.nombre = f"{rng.choice(NOMBRES)} {rng.choice(APELLIDOS)} {rng.choice(APELLIDOS)}"
            self.telefono = rng.choice([f"6{rng.randint(10, 99)} {rng.randint(100, 999)} {rng.randint(100, 999)}",
                                        f"91 {rng.randint(100, 999)} {rng.randint(10, 99)} {rng.randint(10, 99)}",
                                        f"+34 6{rng.randint(10, 99)} {rng.randint(100, 999)} {rng.randint(100, 999)}"])
        n = rng.randint(10000000, 99999999)
        self.dni = f"{n}{'TRWAGMYFPDXBNJZSQVHLCKE'[n % 23]}"
        usuario = self.nombre.split()[0].lower().replace("í", "i").replace("á", "a")
        self.email = f"{usuario}.{rng.randint(1, 99)}@{rng.choice(['correo.es', 'mail.com', 'empresa.net'])}"
        self.edad = str(rng.randint(18, 90))
        self.fecha = datetime.date(2024, 1, 1) + datetime.timedelta(days=rng.randint(0, 700))
        letras = rng.choice(["PED", "AB", "R", "ALB", "REF", "ORD"])
        self.referencia = rng.choice([f"{letras}-{rng.randint(2023, 2025)}/{rng.randint(1, 9999):04d}",
                                      f"{letras}{rng.randint(10000, 99999)}", f"{rng.randint(100, 999)}-{rng.randint(1000, 9999)}"])
        self.lineas = [(rng.randint(1, 5), rng.choice(ITEMS if ingles else ARTICULOS), rng.randint(50, 9000) / 100)
                       for _ in range(rng.randint(2, 6))]
        self.base = round(sum(round(c * p, 2) for c, _, p in self.lineas), 2)
        self.tipo = 20 if ingles else rng.choice([21, 10])
        self.iva = round(self.base * self.tipo / 100, 2)
        self.total = round(self.base + self.iva, 2)


def t(ingles, es, en):
    return en if ingles else es


def formulario(lz, est, d, ing):
    lz.texto(20, 25, t(ing, "SOLICITUD DE INSCRIPCIÓN", "REGISTRATION FORM"), tam=14, negrita=True)
    pares = [(t(ing, "Nombre y apellidos", "Full name"), d.nombre), (t(ing, "Edad", "Age"), d.edad),
             (t(ing, "Teléfono", "Phone"), d.telefono), (t(ing, "Correo electrónico", "Email"), d.email)]
    if not ing:
        pares.insert(1, ("DNI", d.dni))
    y = 45
    for i, (et, v) in enumerate(pares):
        dos = est.rng.random() < 0.4 and i % 2 == 1
        x = 110 if dos else 20
        yy = y - 10 if dos else y
        lz.texto(x, yy, f"{et}: {v}")
        if not dos:
            y += 10
    lz.texto(20, y + 10, t(ing, "Curso: Ofimática básica (20 horas)", "Course: Office basics (20 hours)"))
    lz.texto(20, y + 30, f"{t(ing, 'Fecha', 'Date')}: {est.fecha(d.fecha)}")
    lz.texto(110, y + 30, t(ing, "Firma:", "Signature:"))
    v = {"Nombre": d.nombre, "Edad": d.edad, "Teléfono": d.telefono, "Email": d.email, "Fecha": d.fecha}
    if not ing:
        v["DNI"] = d.dni
    return v


def pie_importes(lz, est, d, ing, x, y, ancho, puntos=False):
    filas = [(t(ing, "Base imponible", "Subtotal"), d.base), (f"{t(ing, 'IVA', 'VAT')} {d.tipo}%", d.iva),
             (t(ing, "TOTAL", "TOTAL"), d.total)]
    for et, imp in filas:
        s = est.imp(imp)
        if puntos:
            et = et + " " + "." * 18
        lz.texto(x, y, et, negrita=et.startswith("TOTAL"))
        lz.texto(x + ancho, y, s, alinear="der", negrita=et.startswith("TOTAL"))
        y += 6
    return y


def ticket(lz, est, d, ing):
    x, der = 65, 145
    lz.texto(105, 20, est.rng.choice(SHOPS if ing else TIENDAS), negrita=True, alinear="centro")
    lz.texto(105, 26, f"{t(ing, 'Tel', 'Tel')}: {d.telefono}", alinear="centro")
    lz.texto(x, 36, f"{t(ing, 'Fecha', 'Date')}: {est.fecha(d.fecha)}")
    lz.texto(der, 36, f"{t(ing, 'Hora', 'Time')}: {est.rng.randint(8, 21)}:{est.rng.randint(10, 59)}", alinear="der")
    y = 46
    for c, art, p in d.lineas:
        lz.texto(x, y, f"{c} {art}")
        lz.texto(der, y, est.imp(c * p, moneda=False), alinear="der")
        y += 5
    lz.texto(x, y + 2, t(ing, f"Nº artículos: {sum(c for c, _, _ in d.lineas)}",
                         f"TOTAL ITEMS {sum(c for c, _, _ in d.lineas)}"))
    y = pie_importes(lz, est, d, ing, x, y + 10, der - x)
    lz.texto(105, y + 8, t(ing, "Gracias por su compra", "Thank you for shopping"), alinear="centro")
    return {"Total": d.total, "Fecha": d.fecha, "Teléfono": d.telefono}


def tabla_lineas(lz, est, d, ing, y):
    cab = [t(ing, "Cant.", "Qty"), t(ing, "Descripción", "Description"), t(ing, "Precio", "Price"),
           t(ing, "Importe", "Amount")]
    for x, s in zip([20, 40, 140, 185], cab):
        lz.texto(x, y, s, negrita=True, alinear="der" if x > 130 else "izq")
    lz.raya(20, y + 2, 190, y + 2)
    y += 8
    for c, art, p in d.lineas:
        lz.texto(20, y, str(c))
        lz.texto(40, y, art)
        lz.texto(140, y, est.imp(p, moneda=False), alinear="der")
        lz.texto(185, y, est.imp(c * p, moneda=False), alinear="der")
        y += 6
    return y


def albaran(lz, est, d, ing):
    lz.texto(20, 20, t(ing, "ALBARÁN DE ENTREGA", "DELIVERY NOTE"), tam=14, negrita=True)
    lz.texto(20, 27, f"{t(ing, 'Tel.', 'Tel.')}: {d.telefono}")
    cab = [(20, t(ing, "Nº albarán", "Delivery note no"), d.referencia), (80, t(ing, "Fecha", "Date"), est.fecha(d.fecha)),
           (130, t(ing, "Cliente", "Customer"), d.nombre)]
    for x, et, v in cab:
        lz.texto(x, 40, et, negrita=True)
        lz.texto(x, 46, v)
    y = tabla_lineas(lz, est, d, ing, 60)
    pie_importes(lz, est, d, ing, 120, y + 6, 65)
    return {"Referencia": d.referencia, "Fecha": d.fecha, "Total": d.total, "Teléfono": d.telefono}


def cuerpo(lz, ing, y):
    lineas = t(ing, ["Estimado cliente:", "Le confirmamos la recepción de su pedido, que será enviado",
                     "en el plazo habitual de cinco días hábiles. Para cualquier consulta",
                     "puede llamarnos o escribirnos indicando la referencia de arriba.", "",
                     "Atentamente,"],
               ["Dear customer,", "We confirm that your order has been received and will be shipped",
                "within five working days. Should you have any question, please call us",
                "or write to us quoting the reference above.", "", "Yours faithfully,"])
    for s in lineas:
        lz.texto(25, y, s)
        y += 6
    return y


def carta(lz, est, d, ing):
    lz.texto(20, 20, t(ing, "Suministros Norte S.L.", "Northern Supplies Ltd"), negrita=True)
    lz.texto(20, 26, f"{t(ing, 'Tel.', 'Tel.')} {d.telefono}")
    lz.texto(20, 32, f"{t(ing, 'Email', 'Email')}: {d.email}")
    lz.texto(120, 50, f"{t(ing, 'Fecha', 'Date')}: {est.fecha(d.fecha)}")
    lz.texto(120, 56, f"{t(ing, 'Referencia', 'Reference')}: {d.referencia}")
    cuerpo(lz, ing, 80)
    return {"Fecha": d.fecha, "Referencia": d.referencia, "Teléfono": d.telefono, "Email": d.email}


def formulario_cajas(lz, est, d, ing):
    lz.texto(20, 22, t(ing, "FICHA DE SOCIO", "MEMBERSHIP CARD"), tam=13, negrita=True)
    cajas = [(t(ing, "NOMBRE", "NAME"), d.nombre), (t(ing, "EDAD", "AGE"), d.edad),
             (t(ing, "TELÉFONO", "PHONE"), d.telefono), (t(ing, "CORREO ELECTRÓNICO", "EMAIL"), d.email),
             (t(ing, "FECHA", "DATE"), est.fecha(d.fecha))]
    if not ing:
        cajas.insert(1, ("DNI/NIE", d.dni))
    for i, (et, v) in enumerate(cajas):
        x, y = 20 + (i % 2) * 90, 32 + (i // 2) * 18
        lz.caja(x, y, 85, 15)
        lz.texto(x + 2, y + 4, et, tam=est.tam - 1.5, gris=0.3)
        lz.texto(x + 2, y + 11, v)
    v = {"Nombre": d.nombre, "Edad": d.edad, "Teléfono": d.telefono, "Email": d.email, "Fecha": d.fecha}
    if not ing:
        v["DNI"] = d.dni
    return v


def recibo_puntos(lz, est, d, ing):
    lz.texto(105, 20, t(ing, "RECIBO", "RECEIPT"), tam=14, negrita=True, alinear="centro")
    pares = [(t(ing, "Fecha", "Date"), est.fecha(d.fecha)), (t(ing, "Referencia", "Reference"), d.referencia),
             (t(ing, "Teléfono", "Phone"), d.telefono)]
    y = 35
    for et, v in pares:
        lz.texto(30, y, et + " " + "." * 30)
        lz.texto(180, y, v, alinear="der")
        y += 7
    y = tabla_lineas(lz, est, d, ing, y + 6)
    pie_importes(lz, est, d, ing, 30, y + 6, 150, puntos=True)
    return {"Fecha": d.fecha, "Referencia": d.referencia, "Teléfono": d.telefono, "Total": d.total}


def albaran_bloques(lz, est, d, ing):
    lz.texto(20, 20, t(ing, "NOTA DE ENTREGA", "GOODS RECEIVED NOTE"), tam=13, negrita=True)
    pares = [(t(ing, "Nº pedido", "Order no"), d.referencia), (t(ing, "Fecha", "Date"), est.fecha(d.fecha)),
             (t(ing, "Teléfono", "Phone"), d.telefono)]
    if est.rng.random() < 0.5:
        entrega = est.fecha(d.fecha + datetime.timedelta(days=3))
        pares.insert(2, (t(ing, "Entrega prevista", "Expected delivery"), entrega))
    y = 30
    for et, v in pares:
        lz.caja(20, y, 50, 8, relleno=0.88)
        lz.caja(70, y, 70, 8)
        lz.texto(22, y + 5.5, et)
        lz.texto(72, y + 5.5, v)
        y += 8
    y = tabla_lineas(lz, est, d, ing, y + 10)
    lz.caja(145, y + 4, 45, 16)
    lz.texto(147, y + 9, t(ing, "TOTAL", "TOTAL"), negrita=True)
    lz.texto(188, y + 16, est.imp(d.total), alinear="der", negrita=True)
    return {"Referencia": d.referencia, "Fecha": d.fecha, "Teléfono": d.telefono, "Total": d.total}


def carta_cabecera(lz, est, d, ing):
    lz.texto(20, 20, t(ing, "Talleres del Sur S.A.", "Southern Works plc"), negrita=True)
    cab = [(t(ing, "Nuestra referencia", "Our ref"), d.referencia), (t(ing, "Fecha", "Date"), est.fecha(d.fecha))]
    for i, (et, v) in enumerate(cab):
        x = 100 + i * 50
        lz.caja(x, 30, 48, 14)
        lz.texto(x + 2, 35, et, tam=est.tam - 1)
        lz.texto(x + 2, 41, v)
    cuerpo(lz, ing, 60)
    lz.raya(20, 270, 190, 270)
    lz.texto(105, 276, f"{t(ing, 'Tel.', 'Tel.')} {d.telefono}  ·  {d.email}", alinear="centro")
    # The footer's address has no label of its own: no keyword field can ask for it.
    return {"Referencia": d.referencia, "Fecha": d.fecha, "Teléfono": d.telefono}


def formulario_columnas(lz, est, d, ing):
    """Two columns of labels, each value at a tab stop after its label."""
    lz.texto(20, 22, t(ing, "DATOS DEL SOLICITANTE", "APPLICANT DETAILS"), tam=13, negrita=True)
    lz.texto(20, 36, est.et(t(ing, "Nombre y apellidos", "Full name")))
    lz.texto(62, 36, d.nombre)
    filas = [((t(ing, "Teléfono", "Phone"), d.telefono), (t(ing, "Edad", "Age"), d.edad)),
             ((t(ing, "Fecha", "Date"), est.fecha(d.fecha)), ("DNI/NIE", d.dni) if not ing else None)]
    y = 44
    for izq, der in filas:
        for x, par in ((20, izq), (112, der)):
            if par:
                lz.texto(x, y, est.et(par[0]))
                lz.texto(x + 42 if x == 20 else x + 22, y, par[1])
        y += 8
    lz.texto(20, y, est.et(t(ing, "Correo electrónico", "E-mail")))
    lz.texto(62, y, d.email)
    lz.raya(20, y + 6, 190, y + 6)
    lz.texto(20, y + 14, t(ing, "Firma del solicitante", "Applicant's signature"), gris=0.3)
    v = {"Nombre": d.nombre, "Edad": d.edad, "Teléfono": d.telefono, "Email": d.email, "Fecha": d.fecha}
    if not ing:
        v["DNI"] = d.dni
    return v


def recibo_raya(lz, est, d, ing):
    """A narrow receipt whose total sits under a rule, on one line or in a box."""
    x, der = 62, 148
    lz.texto(105, 20, est.rng.choice(SHOPS if ing else TIENDAS), negrita=True, alinear="centro")
    lz.texto(105, 26, f"Tel. {d.telefono}", alinear="centro")
    lz.texto(x, 36, est.et(t(ing, "Fecha", "Date")) + " " + est.fecha(d.fecha))
    lz.texto(x, 42, est.et(t(ing, "Nº pedido", "Order no")) + " " + d.referencia)
    y = 52
    for c, art, p in d.lineas:
        lz.texto(x, y, f"{c} x {art}")
        lz.texto(der, y, est.imp(c * p, moneda=False), alinear="der")
        y += 5
    lz.raya(x, y, der, y)
    if est.rng.random() < 0.5:
        lz.texto(x, y + 6, t(ing, "TOTAL A PAGAR", "AMOUNT DUE"), negrita=True)
        lz.texto(der, y + 6, est.imp(d.total), alinear="der", negrita=True)
        y += 10
    else:
        lz.caja(x + 30, y + 3, der - x - 30, 15)
        lz.texto(x + 32, y + 8, t(ing, "TOTAL", "TOTAL"), tam=est.tam - 1)
        lz.texto(der - 2, y + 15, est.imp(d.total), alinear="der", negrita=True)
        y += 20
    lz.texto(x, y + 6, f"{t(ing, 'Email', 'Email')}: {d.email}")
    return {"Total": d.total, "Fecha": d.fecha, "Referencia": d.referencia, "Teléfono": d.telefono,
            "Email": d.email}


def carta_derecha(lz, est, d, ing):
    """A letter with its date and reference at the top right and contacts under the signature."""
    lz.texto(20, 20, t(ing, "Gestoría Almansa", "Harbour Accountants"), negrita=True)
    lz.texto(20, 26, t(ing, "C/ Mayor 12, 28013 Madrid", "12 High Street, Leeds"))
    lz.texto(190, 40, est.et(t(ing, "Fecha", "Date")) + " " + est.fecha(d.fecha), alinear="der")
    lz.texto(190, 46, est.et(t(ing, "Referencia", "Ref")) + " " + d.referencia, alinear="der")
    y = cuerpo(lz, ing, 64)
    lz.texto(25, y + 12, d.nombre)
    lz.texto(25, y + 18, f"{est.et(t(ing, 'Teléfono', 'Phone'))} {d.telefono}")
    lz.texto(25, y + 24, f"{est.et(t(ing, 'Correo electrónico', 'Email'))} {d.email}")
    return {"Fecha": d.fecha, "Referencia": d.referencia, "Teléfono": d.telefono, "Email": d.email}


def tabla_clave_valor(lz, est, d, ing):
    """A ruled table of two columns: the label's cell and the value's."""
    lz.texto(20, 22, t(ing, "INSCRIPCIÓN AL CURSO", "COURSE ENROLMENT"), tam=13, negrita=True)
    filas = [(t(ing, "Nombre", "Name"), d.nombre), (t(ing, "Edad", "Age"), d.edad),
             (t(ing, "Teléfono", "Phone"), d.telefono), (t(ing, "Correo electrónico", "E-mail"), d.email),
             (t(ing, "Fecha de inscripción", "Date"), est.fecha(d.fecha)),
             (t(ing, "Importe total", "Grand total"), est.imp(d.total))]
    if not ing:
        filas.insert(1, ("DNI", d.dni))
    # Values start the value's cell, or end it on some forms.
    derecha = est.rng.random() < 0.3
    y = 32
    for et, v in filas:
        lz.texto(23, y + 5.5, et)
        lz.texto(187 if derecha else 80, y + 5.5, v, alinear="der" if derecha else "izq")
        lz.raya(20, y, 190, y)
        y += 8
    lz.raya(20, y, 190, y)
    for x in (20, 77, 190):
        lz.raya(x, 32, x, y)
    v = {"Nombre": d.nombre, "Edad": d.edad, "Teléfono": d.telefono, "Email": d.email, "Fecha": d.fecha,
         "Total": d.total}
    if not ing:
        v["DNI"] = d.dni
    return v


def etiquetas_encima(lz, est, d, ing):
    """Small labels over their values, in three columns, without boxes."""
    lz.texto(20, 22, t(ing, "HOJA DE ENCARGO", "ORDER SHEET"), tam=13, negrita=True)
    filas = [[(20, t(ing, "NOMBRE Y APELLIDOS", "FULL NAME"), d.nombre), (150, t(ing, "EDAD", "AGE"), d.edad)],
             [(20, t(ing, "TELÉFONO", "PHONE"), d.telefono), (80, t(ing, "CORREO ELECTRÓNICO", "EMAIL"), d.email)],
             [(20, t(ing, "FECHA", "DATE"), est.fecha(d.fecha)), (80, t(ing, "Nº PEDIDO", "ORDER NO"), d.referencia),
              (150, t(ing, "IMPORTE TOTAL", "AMOUNT DUE"), est.imp(d.total))]]
    if not ing:
        filas[1].append((150, "DNI", d.dni))
    y = 36
    for fila in filas:
        for x, et, v in fila:
            lz.texto(x, y, et, tam=est.tam - 2, gris=0.35)
            lz.texto(x, y + 6, v)
        y += 16
    v = {"Nombre": d.nombre, "Edad": d.edad, "Teléfono": d.telefono, "Email": d.email, "Fecha": d.fecha,
         "Referencia": d.referencia, "Total": d.total}
    if not ing:
        v["DNI"] = d.dni
    return v


def cuadricula(lz, est, d, ing):
    """A grid of ruled cells sharing their sides: each label at a cell's top left,
    its value at the cell's bottom right."""
    lz.texto(20, 22, t(ing, "RESGUARDO DE PEDIDO", "ORDER RECEIPT"), tam=13, negrita=True)
    celdas = [(t(ing, "Nº pedido", "Order no"), d.referencia), (t(ing, "Fecha", "Date"), est.fecha(d.fecha)),
              (t(ing, "Total a pagar", "Amount due"), est.imp(d.total)), (t(ing, "Nombre", "Name"), d.nombre),
              (t(ing, "Teléfono", "Phone"), d.telefono), (t(ing, "Email", "Email"), d.email)]
    ancho, alto = 56, 16
    for i, (et, v) in enumerate(celdas):
        x, y = 20 + (i % 3) * ancho, 32 + (i // 3) * alto
        lz.caja(x, y, ancho, alto)
        lz.texto(x + 2, y + 4.5, et, tam=est.tam - 1.5, gris=0.3)
        lz.texto(x + ancho - 2, y + alto - 3, v, alinear="der")
    return {"Referencia": d.referencia, "Fecha": d.fecha, "Total": d.total, "Nombre": d.nombre,
            "Teléfono": d.telefono, "Email": d.email}


def recibo_alineado(lz, est, d, ing):
    """A receipt whose values are right-aligned against their labels, totals under a rule."""
    x, der = 55, 155
    lz.texto(105, 20, est.rng.choice(SHOPS if ing else TIENDAS), negrita=True, alinear="centro")
    pares = [(t(ing, "Fecha", "Date"), est.fecha(d.fecha)), (t(ing, "Referencia", "Reference"), d.referencia)]
    y = 32
    for et, v in pares:
        lz.texto(x, y, et)
        lz.texto(der, y, v, alinear="der")
        y += 6
    y += 4
    for c, art, p in d.lineas:
        lz.texto(x, y, art)
        lz.texto(der - 35, y, str(c), alinear="der")
        lz.texto(der, y, est.imp(c * p, moneda=False), alinear="der")
        y += 5
    lz.raya(x, y, der, y)
    y = pie_importes(lz, est, d, ing, x, y + 6, der - x)
    lz.raya(x, y - 3, der, y - 3)
    lz.texto(105, y + 6, f"{t(ing, 'Teléfono', 'Phone')} {d.telefono}", alinear="centro")
    lz.texto(105, y + 12, f"Email {d.email}", alinear="centro")
    return {"Fecha": d.fecha, "Referencia": d.referencia, "Total": d.total, "Teléfono": d.telefono,
            "Email": d.email}


def carta_referencias(lz, est, d, ing):
    """A letter with a block of references at the top right and contacts in its footer."""
    lz.texto(20, 20, t(ing, "Transportes Ibéricos S.L.", "Iberian Haulage Ltd"), negrita=True)
    lz.texto(20, 40, est.et(t(ing, "Nombre del cliente", "Customer name")) + " " + d.nombre)
    for i, (et, v) in enumerate([(t(ing, "Nº pedido", "Order no"), d.referencia),
                                 (t(ing, "Fecha", "Date"), est.fecha(d.fecha))]):
        lz.texto(120, 22 + 6 * i, est.et(et))
        lz.texto(152, 22 + 6 * i, v)
    cuerpo(lz, ing, 60)
    lz.raya(20, 268, 190, 268)
    lz.texto(20, 274, f"{t(ing, 'Teléfono', 'Phone')} {d.telefono}")
    lz.texto(110, 274, f"{t(ing, 'Correo electrónico', 'E-mail')} {d.email}")
    return {"Nombre": d.nombre, "Referencia": d.referencia, "Fecha": d.fecha, "Teléfono": d.telefono,
            "Email": d.email}


def texto_esperado(v):
    if isinstance(v, datetime.date):
        return v.isoformat()
    if isinstance(v, float):
        return f"{v:.2f}"
    return v


def documento(carpeta, k, semilla, escaneado, familias=FAMILIAS, prefijo=""):
    clave = f"{semilla}-{prefijo}{k}"
    rng = random.Random(clave)
    familia, mitad = familias[k % len(familias)]
    ing = (k // len(familias)) % 2 == 1
    idioma = "en" if ing else "es"
    est = Estilo(rng, ingles=ing)
    d = Datos(rng, ing)
    nombre = f"{prefijo}{k:03d}-{familia}"
    pdf = os.path.join(carpeta, "digital", idioma, nombre + ".pdf")
    lz = Lienzo(pdf, est)
    valores = globals()[familia](lz, est, d, ing)
    lz.guardar()
    if escaneado:
        p = escaneo.parametros(rng, 1)
        p["giro"] = 0
        p["jpeg"] = False
        escaneo.escanear(pdf, os.path.join(carpeta, "escaneado", idioma, nombre), os.path.join(carpeta, "paginas"),
                         p, clave)
    nombres = {"Fecha": "Date", "Referencia": "Reference", "Teléfono": "Phone", "Edad": "Age", "Nombre": "Name"}
    return {"archivo": nombre + ".pdf", "familia": familia, "mitad": mitad, "idioma": idioma,
            "valores": {(nombres.get(c, c) if ing else c): texto_esperado(v) for c, v in valores.items()}}


def main():
    a = argparse.ArgumentParser()
    a.add_argument("carpeta")
    a.add_argument("--n", type=int, default=64)
    a.add_argument("--semilla", default="campos-1")
    a.add_argument("--sin-escaneo", action="store_true")
    args = a.parse_args()
    for sub in ["digital/es", "digital/en", "escaneado/es", "escaneado/en", "paginas"]:
        os.makedirs(os.path.join(args.carpeta, sub), exist_ok=True)
    docs = [documento(args.carpeta, k, args.semilla, not args.sin_escaneo) for k in range(args.n)]
    docs += [documento(args.carpeta, k, args.semilla, not args.sin_escaneo, NUEVAS, "n") for k in range(args.n)]
    with open(os.path.join(args.carpeta, "esperado.json"), "w") as f:
        json.dump({"campos": CAMPOS, "documentos": docs}, f, ensure_ascii=False, indent=1)


if __name__ == "__main__":
    main()
