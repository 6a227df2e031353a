"""Checks the generalisation generator and its scoring.

    /usr/bin/python3 -m unittest discover -s bench/generalizacion -p '*_test.py'"""

import json
import os
import random
import re
import subprocess
import sys
import tempfile
import unittest
from decimal import Decimal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import evaluar  # noqa: E402
import formato  # noqa: E402
import dibujo  # noqa: E402
import generar  # noqa: E402
import identidades  # noqa: E402


def texto_pdf(ruta):
    t = subprocess.run(["pdftotext", "-layout", ruta, "-"], capture_output=True, text=True, check=True).stdout
    return re.sub(r"\s", "", t)


class Identificadores(unittest.TestCase):
    def test_letras_y_digitos_de_control(self):
        for nif, valido in [("12345678Z", True), ("12345678A", False), ("X0000000T", True),
                            ("B28123453", True), ("B28123454", False), ("P2812345C", True)]:
            with self.subTest(nif=nif):
                self.assertEqual(identidades.valido(nif), valido)
        r = random.Random(3)
        for nif in [identidades.dni(r) for _ in range(50)] + [identidades.nie(r) for _ in range(50)] + \
                   [identidades.cif(r, l) for l in "ABFPQ" for _ in range(10)]:
            self.assertTrue(identidades.valido(nif), nif)


class Familias(unittest.TestCase):
    def test_mitades_fijas_y_separadas(self):
        self.assertFalse(set(generar.AJUSTE) & set(generar.RESERVADA))
        self.assertGreaterEqual(len(generar.AJUSTE) + len(generar.RESERVADA), 25)
        self.assertEqual(generar.lista("reservada", 30)[:2], generar.lista("reservada", 2))

    def test_cada_familia_dibuja_lo_que_dice_su_verdad(self):
        """Every family's printed number, NIF and total are in its PDF (except what it draws as a
        picture), and its amounts add up exactly when it says they do."""
        con_imagen = {"cabecera_imagen", "pie_registro"}
        with tempfile.TemporaryDirectory() as d:
            os.makedirs(os.path.join(d, "digital"))
            for mitad, familias in generar.MITADES.items():
                for familia in familias:
                    with self.subTest(familia=familia):
                        v = generar.una((d, mitad, familia, familia, 0, 7, False))
                        self.assertEqual(v, generar.una((d, mitad, familia, familia, 0, 7, False)))
                        c = v["campos"]
                        texto = texto_pdf(os.path.join(d, "digital", familia + ".pdf"))
                        self.assertIn(re.sub(r"\s", "", c["Nº factura"]), texto)
                        total = Decimal(c["Total"])
                        self.assertTrue(any(formato.importe(total, e) in texto for e in ["es", "punto"]), familia)
                        if familia not in con_imagen:
                            self.assertIn(c["NIF emisor"][1:8], texto)
                        self.assertTrue(identidades.valido(c["NIF emisor"]))
                        self.assertEqual(v["cuadra"], c["Comprobación"] == "Cuadra")
                        self.assertEqual(v["cuadra"], cuadra(v))

    def test_ningun_texto_se_imprime_sobre_otro(self):
        """A value printed over its label loses its first digits on every scan of it."""
        with tempfile.TemporaryDirectory() as d:
            os.makedirs(os.path.join(d, "digital"))
            for mitad, familias in generar.MITADES.items():
                for familia in familias:
                    for semilla in range(4):
                        dibujo.trazas = []
                        generar.una((d, mitad, familia, familia, 0, semilla, False))
                        with self.subTest(familia=familia, semilla=semilla):
                            self.assertEqual(solapes(dibujo.trazas), [])
            dibujo.trazas = None


def solapes(cajas):
    """Pairs of texts on the same page whose boxes meet by more than half a point."""
    malos = []
    for i, a in enumerate(cajas):
        for b in cajas[i + 1:]:
            if a[:2] == b[:2] and min(a[4], b[4]) - max(a[2], b[2]) > 0.5 and min(a[5], b[5]) - max(a[3], b[3]) > 0.5:
                malos.append((a, b))
    return malos


def cuadra(v):
    d = v["desglose"]
    base, iva, total = (Decimal(v["campos"][k]) for k in ["Base imponible", "IVA", "Total"])
    filas = all(abs(Decimal(x["base"]) * Decimal(x["tipo"]) / 100 - Decimal(x["cuota"])) <= Decimal("0.01") for x in d)
    suma = base + iva + Decimal(v["recargo"] or 0) - Decimal(v["retencion"] or 0)
    return filas and suma == total and base == sum(Decimal(x["base"]) for x in d) and iva == sum(Decimal(x["cuota"]) for x in d)


class Evaluacion(unittest.TestCase):
    def test_tabla_de_veredictos_recargo_y_dudosos(self):
        def factura(id_, cuadra, recargo=None):
            campos = {"Nº factura": "F-1", "Fecha": "2024-03-05", "Vencimiento": "", "Base imponible": "100.00",
                      "IVA": "21.00", "Total": "126.20" if recargo else "121.00", "Emisor": "Talleres Sabinar S.L.",
                      "NIF emisor": "B28123453", "Comprobación": "Cuadra" if cuadra else "No cuadra: revisar"}
            return {"id": id_, "familia": "x", "cuadra": cuadra, "campos": campos, "recargo": recargo,
                    "retencion": None, "desglose": [{"base": "100.00", "cuota": "21.00"}]}

        def leido(id_, iva, veredicto, numero="F-1 ", dudoso=False):
            campos = [{"nombre": "Nº factura", "valor": numero, "dudoso": dudoso}, {"nombre": "Fecha", "valor": "05/03/2024"},
                      {"nombre": "Base imponible", "valor": "100,00"}, {"nombre": "IVA", "valor": iva},
                      {"nombre": "Emisor", "valor": "TALLERES SABINAR S.L."}, {"nombre": "NIF emisor", "valor": "B-28123453"},
                      {"nombre": "Comprobación", "valor": veredicto}]
            return {"nombreBase": id_ + ".pdf", "campos": campos}

        facturas = [factura("a", True), factura("b", False), factura("c", True, recargo="5.20")]
        salida = [leido("a", "21,00", "Cuadra"), leido("b", "21,00", "Cuadra", numero="X-9", dudoso=True),
                  leido("c", "26,20", "No cuadra: revisar")]
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump(salida, f)
        k = evaluar.puntuar(facturas, evaluar.leer_salida(f.name))
        os.unlink(f.name)
        self.assertEqual(k.veredictos, {(True, True): 1, (True, False): 1, (False, True): 1, (False, False): 0})
        self.assertEqual((k.recargo_en_iva, k.con_recargo), (1, 1))
        self.assertEqual(k.exactos["Nº factura"], 2)
        self.assertEqual(k.exactos["Total"], 0)  # no total was read
        self.assertEqual((k.malos_dudosos, k.malos), (1, 2))  # X-9 doubtful; c's IVA sure
        self.assertEqual(k.exactos["Emisor"], 3)


if __name__ == "__main__":
    unittest.main()
