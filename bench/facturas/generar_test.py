"""The generator prints what its expected fields say, with valid identifiers,
consistent arithmetic and the same bytes for the same seed.
Run: /usr/bin/python3 -m unittest discover -s bench/facturas -p '*_test.py'"""

import json
import os
import random
import re
import subprocess
import tempfile
import unittest
import urllib.parse
from decimal import Decimal

import datos
import escaneo
import formatos
import generar
import identificadores as ids

AQUI = os.path.dirname(os.path.abspath(__file__))


class Identificadores(unittest.TestCase):
    def test_ejemplos_conocidos(self):
        for nif, bien in [("12345678Z", True), ("12345678A", False), ("X1234567L", True),
                          ("Y1234567X", True), ("B12345674", True), ("B12345675", False),
                          ("P2800000J", False), ("Q2826000H", True), ("1234567Z", False)]:
            self.assertEqual(ids.valido(nif), bien, nif)

    def test_generados_validos(self):
        r = random.Random(7)
        for _ in range(300):
            for nif in (ids.dni(r), ids.nie(r), ids.cif(r, r.choice("ABEFJQS"))):
                self.assertTrue(ids.valido(nif), nif)
                self.assertEqual(re.sub(r"[-.]", "", ids.con_separadores(nif, r)), nif)


class Datos(unittest.TestCase):
    def test_aritmetica_y_veredicto(self):
        for k in range(200):
            familia, fac, _ = generar.factura("prueba", k)
            for t in fac.tramos:
                self.assertTrue(abs(t.cuota - t.base * t.tipo / 100) <= Decimal("0.05"), (k, t))
            self.assertEqual(fac.total_correcto, fac.base + fac.cuota + fac.recargo - fac.irpf)
            self.assertEqual(fac.cuadra, fac.total_impreso == fac.total_correcto)
            if not fac.cuadra:
                # Beyond a cent per bracket: no reader may call it rounding.
                self.assertGreater(abs(fac.total_impreso - fac.total_correcto),
                                   Decimal("0.01") * len(fac.tramos), k)
            if familia == "ticket":
                self.assertEqual(sum(l.importe for l in fac.lineas), fac.base + fac.cuota)
            elif familia != "lineas_iva":
                self.assertEqual(sum(l.importe for l in fac.lineas), fac.base)
            self.assertTrue(ids.valido(fac.emisor.nif), fac.emisor.nif)

    def test_mezcla_de_casos(self):
        facs = [generar.factura("1", k) for k in range(80)]
        self.assertEqual({f for f, _, _ in facs}, set(generar.NOMBRES))
        self.assertGreaterEqual(len(generar.NOMBRES), 12)
        self.assertGreater(sum(not f.cuadra for _, f, _ in facs), 8)
        self.assertGreater(sum(bool(f.qr) for _, f, _ in facs), 12)
        self.assertTrue(any(f.emisor.persona and f.emisor.nif[0] in "XYZ" for _, f, _ in facs))
        self.assertTrue(any(len(f.tramos) == 3 for _, f, _ in facs))

    def test_url_del_qr(self):
        fac = next(f for _, f, _ in (generar.factura("1", k) for k in range(80)) if f.qr)
        u = urllib.parse.urlparse(fac.qr["url"])
        self.assertIn(u.netloc, ["www2.agenciatributaria.gob.es", "prewww2.aeat.es"])
        self.assertEqual(u.path, "/wlpl/TIKE-CONT/ValidarQR")
        q = dict(urllib.parse.parse_qsl(u.query))
        self.assertEqual(q, {"nif": fac.emisor.nif, "numserie": fac.numero,
                             "fecha": fac.fecha.strftime("%d-%m-%Y"), "importe": f"{fac.total_impreso:.2f}"})


def leer(ruta):
    with open(ruta, "rb") as f:
        return f.read()


def formas_importe(v):
    return {formatos.importe(v, e) for e in ("es", "es_plano", "en")}


def formas_fecha(f):
    return {formatos.fecha(f, x) for x in formatos.FECHAS_ES + formatos.FECHAS_EN}


class Impresion(unittest.TestCase):
    """Every family prints the expected values where a reader can find them."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.n = 2 * len(generar.NOMBRES)
        subprocess.run(["/usr/bin/python3", os.path.join(AQUI, "generar.py"), cls.tmp.name, "--n", str(cls.n),
                        "--semilla", "prueba", "--sin-escaneos"], check=True, capture_output=True)
        with open(os.path.join(cls.tmp.name, "esperado.json"), encoding="utf-8") as f:
            cls.esperado = json.load(f)["facturas"]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_los_campos_estan_impresos(self):
        for reg in self.esperado:
            texto = subprocess.run(["pdftotext", "-layout", os.path.join(self.tmp.name, reg["digital"]), "-"],
                                   check=True, capture_output=True, text=True).stdout
            plano = re.sub(r"[-.]", "", texto)
            c = reg["campos"]
            with self.subTest(reg["id"], familia=reg["familia"]):
                self.assertIn(c["Nº factura"], texto)
                self.assertIn(c["Emisor"], texto)
                self.assertIn(c["NIF emisor"], plano)
                self.assertTrue(formas_importe(Decimal(c["Total"])) & set(re.findall(r"-?[\d.,]+\d", texto)))
                fechas = formas_fecha(datos.datetime.date.fromisoformat(c["Fecha"]))
                self.assertTrue(any(f in texto for f in fechas))
                if c["Vencimiento"]:
                    vto = formas_fecha(datos.datetime.date.fromisoformat(c["Vencimiento"]))
                    self.assertTrue(any(f in texto for f in vto))

    def test_la_semilla_guardada_es_la_del_generador(self):
        """Same seed, same bytes: the committed seed set is what the generator makes."""
        semilla = os.path.join(AQUI, "semilla")
        with open(os.path.join(semilla, "esperado.json"), encoding="utf-8") as f:
            guardado = json.load(f)
        indices = ",".join(str(int(r["id"][1:]) - 1) for r in guardado["facturas"])
        with tempfile.TemporaryDirectory() as otro:
            subprocess.run(["/usr/bin/python3", os.path.join(AQUI, "generar.py"), otro, "--semilla",
                            guardado["semilla"], "--indices", indices, "--sin-escaneos"],
                           check=True, capture_output=True)
            with open(os.path.join(otro, "esperado.json"), encoding="utf-8") as f:
                self.assertEqual(json.load(f), guardado)
            for reg in guardado["facturas"]:
                self.assertEqual(leer(os.path.join(otro, reg["digital"])), leer(os.path.join(semilla, reg["digital"])),
                                 reg["id"])


class Escaneo(unittest.TestCase):
    def test_giro_y_formato(self):
        from PIL import Image
        with tempfile.TemporaryDirectory() as tmp:
            familia, fac, r = generar.factura("1", generar.NOMBRES.index("ticket"))
            pdf = os.path.join(tmp, "t.pdf")
            generar.FAMILIAS[familia][0](pdf, fac, r)
            for giro, jpeg in [(90, True), (0, False)]:
                p = dict(sesgo=3.0, giro=giro, desenfoque=0.8, ruido=8, calidad=40, color=False,
                         papel=240, tinta=20, jpeg=jpeg)
                salida, paginas = escaneo.escanear(pdf, os.path.join(tmp, f"s{giro}"), tmp, p, "x")
                self.assertTrue(salida.endswith(".jpg" if jpeg else ".pdf"))
                with Image.open(paginas[0]) as im:
                    w, h = im.size
                self.assertEqual(w > h, giro == 90)  # the ticket is tall; a quarter turn lays it down


if __name__ == "__main__":
    unittest.main()
