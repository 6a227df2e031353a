"""The data of one invoice (parties, lines, taxes, totals), drawn from a seeded
random source; the layouts only print it. Amounts are exact Decimals."""

import datetime
import math
from dataclasses import dataclass
from decimal import Decimal, ROUND_HALF_UP

import identificadores as ids

C = Decimal("0.01")

ACTIVIDADES = ["Talleres", "Distribuciones", "Construcciones", "Suministros", "Asesoría",
               "Transportes", "Comercial", "Instalaciones Eléctricas", "Frutas y Verduras",
               "Gráficas", "Climatización", "Informática", "Carpintería", "Ferretería",
               "Servicios Integrales", "Hostelería", "Reformas", "Limpiezas", "Imprenta",
               "Logística", "Ingeniería", "Papelería", "Bodegas", "Maderas"]
NOMBRES_LUGAR = ["Ebro", "del Sur", "Levante", "Montejo", "Iberia", "Mediterráneo", "Alcántara",
                 "Guadalquivir", "Peñalara", "Norte", "Hermanos Ruiz", "Castellana", "Arlanzón",
                 "Miño", "Sierra Nevada", "Atlántico", "Moncayo", "Tajo", "Almanzora", "Ordesa",
                 "Cantábrico", "Génova", "Duero", "Segura", "Aneto", "Jiménez e Hijos"]
FORMAS = [("S.L.", "B"), ("S.A.", "A"), ("S.L.U.", "B"), ("S. Coop.", "F"), ("C.B.", "E"),
          ("SL", "B"), ("S.A.U.", "A"), ("S.L.L.", "B")]
NOMBRES = ["María", "José", "Antonio", "Carmen", "Javier", "Lucía", "Manuel", "Isabel",
           "Francisco", "Pilar", "Álvaro", "Nuria", "Sergio", "Begoña", "Íñigo", "Montserrat",
           "Raúl", "Elena", "Andrés", "Rocío"]
APELLIDOS = ["García", "Fernández", "López", "Martínez", "Sánchez", "Pérez", "Gómez",
             "Martín", "Jiménez", "Ruiz", "Hernández", "Díaz", "Moreno", "Muñoz", "Álvarez",
             "Romero", "Alonso", "Gutiérrez", "Navarro", "Torres", "Domínguez", "Vázquez",
             "Ramos", "Gil", "Ramírez", "Serrano", "Blanco", "Molina", "Ortega", "Castro",
             "Ibáñez", "Echeverría", "Núñez"]
CALLES = ["C/", "Calle", "Avda.", "Avenida", "Plaza", "Pº", "Ctra.", "Pol. Ind.", "Camino"]
VIAS = ["Mayor", "de la Constitución", "Real", "San Antonio", "del Carmen", "Gran Vía",
        "de Andalucía", "Castilla", "La Estación", "Los Olmos", "Nueva", "del Prado",
        "de Aragón", "Reyes Católicos", "Doctor Fleming", "El Henares"]
CIUDADES = [("28014", "Madrid", "Madrid"), ("08013", "Barcelona", "Barcelona"),
            ("46021", "Valencia", "Valencia"), ("41011", "Sevilla", "Sevilla"),
            ("50004", "Zaragoza", "Zaragoza"), ("29016", "Málaga", "Málaga"),
            ("48009", "Bilbao", "Bizkaia"), ("15003", "A Coruña", "A Coruña"),
            ("30005", "Murcia", "Murcia"), ("47014", "Valladolid", "Valladolid"),
            ("33201", "Gijón", "Asturias"), ("18009", "Granada", "Granada"),
            ("31002", "Pamplona", "Navarra"), ("03001", "Alicante", "Alicante"),
            ("45600", "Talavera de la Reina", "Toledo"), ("10003", "Cáceres", "Cáceres")]
CIUDADES_CANARIAS = [("35002", "Las Palmas de Gran Canaria", "Las Palmas"),
                     ("38003", "Santa Cruz de Tenerife", "Santa Cruz de Tenerife"),
                     ("35500", "Arrecife", "Las Palmas"), ("38400", "Puerto de la Cruz",
                                                           "Santa Cruz de Tenerife")]
PRODUCTOS = ["Tornillo hexagonal M8 (caja 100 uds.)", "Cable unipolar 2,5 mm² (rollo 100 m)",
             "Papel A4 80 g (caja 5 paquetes)", "Tóner compatible negro", "Mano de obra oficial 1ª",
             "Desplazamiento", "Mantenimiento mensual equipos", "Licencia software anual",
             "Tubería PVC 40 mm", "Pintura plástica blanca 15 l", "Azulejo 20x20 (m²)",
             "Bombilla LED 9 W", "Servicio de limpieza oficinas", "Portes", "Aceite de oliva 5 l",
             "Agua mineral 1,5 l (pack 6)", "Transporte de mercancía Madrid-Valencia",
             "Revisión caldera", "Diseño de folleto", "Impresión 500 tarjetas",
             "Alquiler andamio (semana)", "Tablero aglomerado 19 mm", "Silla de oficina",
             "Monitor 24\"", "Consultoría (horas)", "Formación en prevención de riesgos",
             "Cemento gris 25 kg", "Reparación persiana", "Frutas variadas (kg)",
             "Libro de texto", "Medicamento veterinario", "Pan de molde", "Leche entera 1 l",
             "Auditoría de cuentas", "Alojamiento web anual", "Dominio .es"]
SERVICIOS_PROF = ["Honorarios profesionales", "Asesoramiento fiscal trimestral",
                  "Redacción de proyecto técnico", "Dirección de obra", "Traducción jurada",
                  "Sesiones de fisioterapia", "Informe pericial", "Gestión de nóminas",
                  "Diseño gráfico de marca", "Clases de formación", "Defensa jurídica"]

TIPOS_IVA = [Decimal(21), Decimal(10), Decimal(4)]
TIPOS_IGIC = [Decimal(7), Decimal(3), Decimal("9.5"), Decimal(15)]
RECARGO = {Decimal(21): Decimal("5.2"), Decimal(10): Decimal("1.4"), Decimal(4): Decimal("0.5")}


def redondear(d):
    return d.quantize(C, rounding=ROUND_HALF_UP)


@dataclass
class Parte:
    nombre: str
    nif: str
    direccion: list
    persona: bool = False
    telefono: str = ""
    correo: str = ""


@dataclass
class Linea:
    concepto: str
    cantidad: Decimal
    precio: Decimal
    descuento: Decimal
    tipo: Decimal
    importe: Decimal


@dataclass
class Tramo:
    tipo: Decimal
    base: Decimal
    cuota: Decimal
    recargo_tipo: Decimal = Decimal(0)
    recargo: Decimal = Decimal(0)


@dataclass
class Factura:
    emisor: Parte
    cliente: Parte
    numero: str
    fecha: datetime.date
    vencimiento: datetime.date | None
    impuesto: str  # "IVA" or "IGIC"
    lineas: list
    tramos: list
    irpf_tipo: Decimal = Decimal(0)
    irpf: Decimal = Decimal(0)
    total_impreso: Decimal = Decimal(0)
    cuadra: bool = True
    rectifica: str = ""
    forma_pago: str = ""
    iban: str = ""
    qr: dict | None = None

    @property
    def base(self):
        return sum((t.base for t in self.tramos), Decimal(0))

    @property
    def cuota(self):
        return sum((t.cuota for t in self.tramos), Decimal(0))

    @property
    def recargo(self):
        return sum((t.recargo for t in self.tramos), Decimal(0))

    @property
    def total_correcto(self):
        return self.base + self.cuota + self.recargo - self.irpf


def empresa(rng, canarias=False):
    forma, letra = rng.choice(FORMAS)
    nombre = f"{rng.choice(ACTIVIDADES)} {rng.choice(NOMBRES_LUGAR)}, {forma}"
    if forma in ("SL",):
        nombre = nombre.replace(", SL", " SL")
    if rng.random() < 0.3:
        nombre = nombre.upper()
    return Parte(nombre, ids.cif(rng, letra), direccion(rng, canarias),
                 telefono=telefono(rng), correo=correo(rng, nombre))


def persona(rng, canarias=False):
    nombre = f"{rng.choice(NOMBRES)} {rng.choice(APELLIDOS)} {rng.choice(APELLIDOS)}"
    nif = ids.nie(rng) if rng.random() < 0.3 else ids.dni(rng)
    return Parte(nombre, nif, direccion(rng, canarias), persona=True,
                 telefono=telefono(rng), correo=correo(rng, nombre))


def direccion(rng, canarias=False):
    cp, ciudad, prov = rng.choice(CIUDADES_CANARIAS if canarias else CIUDADES)
    calle = f"{rng.choice(CALLES)} {rng.choice(VIAS)}, {rng.randint(1, 180)}"
    if rng.random() < 0.4:
        calle += f", {rng.randint(1, 8)}º {rng.choice('ABCD')}"
    ciudad_linea = f"{cp} {ciudad}" + (f" ({prov})" if prov != ciudad else "")
    return [calle, ciudad_linea]


def telefono(rng):
    return f"{rng.choice('69')}{rng.randint(10, 99)} {rng.randint(100, 999)} {rng.randint(100, 999)}"


def correo(rng, nombre):
    base = "".join(ch for ch in nombre.lower().split(",")[0] if ch.isascii() and ch.isalpha())
    return f"{base[:12] or 'info'}@{rng.choice(['gmail.com', 'empresa.es', 'correo.es', 'outlook.es'])}"


def numero(rng, fecha, credito=False):
    serie = rng.choice(["F", "FV", "A", "FRA", "", "2", "T"]) if not credito else rng.choice(["R", "AB", "RECT"])
    n = rng.randint(1, 4999)
    forma = rng.randrange(7)
    if forma == 0:
        return f"{serie or 'F'}{fecha.year}-{n:04d}"
    if forma == 1:
        return f"{serie or 'A'}/{n}"
    if forma == 2:
        return f"{fecha.year}/{n:06d}"
    if forma == 3:
        return f"{serie or 'FV'}{fecha.year % 100:02d}-{n:05d}"
    if forma == 4:
        return f"{serie or 'F'}-{fecha.year}/{n:04d}"
    if forma == 5:
        return f"{n:05d}"
    return f"{serie or 'E'}{fecha.year % 100:02d}{n:04d}"


def iban(rng):
    return "ES" + f"{rng.randint(10, 99)}" + "".join(str(rng.randint(0, 9)) for _ in range(20))


def lineas(rng, n, tipos, conceptos, credito=False, precio_max=480, pocas=0):
    """n lines; `pocas` keeps the quantities among the first choices (counter sales)."""
    out = []
    for _ in range(n):
        cantidad = Decimal(rng.choice([1, 1, 1, 2, 3, 4, 5, 6, 10, 12, 20, 25, 50][:pocas or None]))
        if rng.random() < 0.15:
            cantidad = Decimal(rng.choice(["0.5", "1.5", "2.5", "7.25", "3.75"]))
        precio = redondear(Decimal(math.exp(rng.uniform(math.log(0.8), math.log(precio_max)))))
        descuento = Decimal(rng.choice([0, 0, 0, 0, 5, 10, 15]))
        importe = redondear(cantidad * precio * (100 - descuento) / 100)
        if credito:
            cantidad, importe = -cantidad, -importe
        out.append(Linea(rng.choice(conceptos), cantidad, precio, descuento, rng.choice(tipos), importe))
    return out


def tramos_de(lineas_, recargo=False, por_linea=False):
    """Brackets by rate; the quota rounded once per bracket, or line by line as
    some invoicing programs do (then it is the sum of the lines' rounded quotas)."""
    bases, cuotas = {}, {}
    for l in lineas_:
        bases[l.tipo] = bases.get(l.tipo, Decimal(0)) + l.importe
        cuotas[l.tipo] = cuotas.get(l.tipo, Decimal(0)) + redondear(l.importe * l.tipo / 100)
    out = []
    for tipo in sorted(bases, reverse=True):
        base = bases[tipo]
        t = Tramo(tipo, base, cuotas[tipo] if por_linea else redondear(base * tipo / 100))
        if recargo and tipo in RECARGO:
            t.recargo_tipo = RECARGO[tipo]
            t.recargo = redondear(base * t.recargo_tipo / 100)
        out.append(t)
    return out


def tramos_incluido(lineas_):
    """Brackets of a ticket whose line amounts already include the tax."""
    brutos = {}
    for l in lineas_:
        brutos[l.tipo] = brutos.get(l.tipo, Decimal(0)) + l.importe
    out = []
    for tipo in sorted(brutos, reverse=True):
        base = redondear(brutos[tipo] * 100 / (100 + tipo))
        out.append(Tramo(tipo, base, brutos[tipo] - base))
    return out


def descuadrar(rng, total):
    """A printed total that does not add up, as a typing or software slip gives it."""
    forma = rng.randrange(4)
    if forma == 0:
        return total + Decimal(rng.choice([1, -1, 10, -10, 100]))
    if forma == 1:
        return total + Decimal(rng.choice(["0.10", "-0.10", "0.50", "0.05", "-0.20"]))
    if forma == 2:  # two digits swapped
        s = f"{abs(total):.2f}".replace(".", "")
        i = next((k for k in range(len(s) - 1) if s[k] != s[k + 1]), None)
        if i is not None:
            s = s[:i] + s[i + 1] + s[i] + s[i + 2:]
            nuevo = Decimal(s) / 100
            return nuevo if total >= 0 else -nuevo
        return total + Decimal(1)
    return redondear(total * Decimal("1.001")) + Decimal("0.02")  # about 0,1 % more


def nueva(rng, n_lineas, *, impuesto="IVA", tipos=None, recargo=False, irpf=None,
          emisor_persona=False, credito=False, vencimiento=True, cliente_persona=None,
          conceptos=None, incluido=False, por_linea=False, precio_max=480):
    canarias = impuesto == "IGIC"
    emisor = persona(rng, canarias) if emisor_persona else empresa(rng, canarias)
    if cliente_persona is None:
        cliente_persona = rng.random() < 0.2
    cliente = persona(rng, canarias) if cliente_persona else empresa(rng, canarias)
    fecha = datetime.date(2025, 1, 1) + datetime.timedelta(days=rng.randrange(0, 540))
    venc = fecha + datetime.timedelta(days=rng.choice([0, 15, 30, 30, 45, 60, 90])) if vencimiento else None
    if tipos is None:
        todos = TIPOS_IGIC if canarias else TIPOS_IVA
        tipos = rng.sample(todos, rng.choice([1, 1, 1, 2, 2, 3]))
    ls = lineas(rng, n_lineas, tipos, conceptos or PRODUCTOS, credito, precio_max, 6 if incluido else 0)
    f = Factura(emisor, cliente, numero(rng, fecha, credito), fecha, venc, impuesto, ls,
                tramos_incluido(ls) if incluido else tramos_de(ls, recargo, por_linea))
    if irpf:
        f.irpf_tipo = Decimal(irpf)
        f.irpf = redondear(f.base * f.irpf_tipo / 100)
    f.total_impreso = f.total_correcto
    if credito:
        f.rectifica = numero(rng, fecha - datetime.timedelta(days=rng.randint(5, 60)))
    f.forma_pago = rng.choice(["Transferencia bancaria", "Recibo domiciliado", "Contado",
                               "Tarjeta", "Confirming 60 días", "Pagaré"])
    f.iban = iban(rng)
    return f
