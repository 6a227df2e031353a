"""Fictitious issuers and customers: invented names and tax identifiers with valid check characters."""

LETRAS_DNI = "TRWAGMYFPDXBNJZSQVHLCKE"

# Invented words: no list of real companies or people is used.
RAICES = ["Albera", "Quintavel", "Roblemar", "Cendrales", "Ortuvia", "Valdelisa", "Marbenia",
          "Torquemil", "Sabinar", "Lurdana", "Peñacal", "Vireo", "Almenor", "Castelgrís",
          "Ribasol", "Monteyra", "Galdano", "Nevalia", "Tresmares", "Orbisur"]
ACTIVIDADES = ["Distribuciones", "Suministros", "Talleres", "Comercial", "Servicios Técnicos",
               "Construcciones", "Papelería", "Ferretería", "Instalaciones", "Transportes",
               "Alimentación", "Asesores", "Reformas", "Hostelería", "Electricidad"]
FORMAS = ["S.L.", "S.A.", "S.L.U.", "SL", "S.Coop."]
NOMBRES = ["Lucía", "Marcos", "Inés", "Tomás", "Elena", "Rubén", "Nuria", "Adrián", "Carmen",
           "Jaime", "Olga", "Víctor", "Irene", "Hugo", "Alba", "Samuel"]
APELLIDOS = ["Ferrando", "Quílez", "Arribas", "Montalvo", "Zubiri", "Escolano", "Barbadillo",
             "Llorente", "Cisneros", "Valcárcel", "Urquiza", "Toledano", "Ballester", "Recio"]
CALLES = ["C/ Mayor", "Avda. de la Constitución", "C/ del Olmo", "Pza. de España", "C/ Real",
          "Ctra. de Circunvalación", "C/ San Roque", "Pol. Ind. El Cerrado, nave", "C/ Goya",
          "Paseo del Río"]
CIUDADES = [("28", "Madrid"), ("08", "Barcelona"), ("46", "Valencia"), ("41", "Sevilla"),
            ("50", "Zaragoza"), ("29", "Málaga"), ("33", "Oviedo"), ("47", "Valladolid"),
            ("15", "A Coruña"), ("30", "Murcia"), ("31", "Pamplona"), ("37", "Salamanca")]
CANARIAS = [("35", "Las Palmas de Gran Canaria"), ("38", "Santa Cruz de Tenerife"),
            ("35", "Arrecife"), ("38", "La Laguna")]


def dni(r):
    n = r.randint(10000000, 79999999)
    return f"{n:08d}{LETRAS_DNI[n % 23]}"


def nie(r):
    p = r.choice("XYZ")
    n = r.randint(0, 9999999)
    return f"{p}{n:07d}{LETRAS_DNI[int('XYZ'.index(p) * 10**7 + n) % 23]}"


def control_cif(cuerpo):
    """The check digit of a CIF's seven digits (even places plus doubled odd places)."""
    suma = 0
    for i, ch in enumerate(cuerpo):
        d = int(ch)
        if i % 2 == 0:
            d *= 2
            d = d // 10 + d % 10
        suma += d
    return (10 - suma % 10) % 10


def cif(r, letra="B", provincia="28"):
    cuerpo = f"{provincia}{r.randint(0, 99999):05d}"
    c = control_cif(cuerpo)
    return f"{letra}{cuerpo}{'JABCDEFGHI'[c] if letra in 'PQRSW' else c}"


def valido(nif):
    """Whether a DNI, NIE or CIF carries its right check character."""
    if nif[0].isdigit():
        return nif[8] == LETRAS_DNI[int(nif[:8]) % 23]
    if nif[0] in "XYZ":
        return nif[8] == LETRAS_DNI[int(str("XYZ".index(nif[0])) + nif[1:8]) % 23]
    c = control_cif(nif[1:8])
    return nif[8] in (str(c), "JABCDEFGHI"[c])


def empresa(r, canarias=False):
    prov, ciudad = r.choice(CANARIAS if canarias else CIUDADES)
    forma = r.choice(FORMAS)
    letra = "A" if forma == "S.A." else ("F" if forma == "S.Coop." else "B")
    nombre = f"{r.choice(ACTIVIDADES)} {r.choice(RAICES)} {forma}"
    return {"nombre": nombre, "nif": cif(r, letra, prov), "persona": False,
            "direccion": f"{r.choice(CALLES)}, {r.randint(1, 180)}",
            "ciudad": f"{prov}{r.randint(0, 999):03d} {ciudad}", "telefono": telefono(r)}


def persona(r, canarias=False):
    prov, ciudad = r.choice(CANARIAS if canarias else CIUDADES)
    nombre = f"{r.choice(NOMBRES)} {r.choice(APELLIDOS)} {r.choice(APELLIDOS)}"
    return {"nombre": nombre, "nif": nie(r) if r.random() < 0.25 else dni(r), "persona": True,
            "direccion": f"{r.choice(CALLES)}, {r.randint(1, 180)}",
            "ciudad": f"{prov}{r.randint(0, 999):03d} {ciudad}", "telefono": telefono(r)}


def telefono(r):
    return f"9{r.randint(10, 99)} {r.randint(100, 999)} {r.randint(100, 999)}"


def iban(r):
    return "ES" + "".join(str(r.randint(0, 9)) for _ in range(22))

