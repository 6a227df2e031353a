"""Spanish tax identifiers with valid check characters: DNI, NIE and CIF."""

LETRAS_DNI = "TRWAGMYFPDXBNJZSQVHLCKE"
LETRAS_CIF = "JABCDEFGHI"


def dni(rng):
    n = rng.randrange(1_000_000, 99_999_999)
    return f"{n:08d}{LETRAS_DNI[n % 23]}"


def nie(rng):
    prefijo = rng.choice("XYZ")
    n = rng.randrange(0, 9_999_999)
    control = int(str("XYZ".index(prefijo)) + f"{n:07d}") % 23
    return f"{prefijo}{n:07d}{LETRAS_DNI[control]}"


def control_cif(digitos):
    """Check character value (0-9) of the seven digits of a CIF."""
    pares = sum(int(d) for d in digitos[1::2])
    impares = sum(sum(divmod(2 * int(d), 10)) for d in digitos[0::2])
    return (10 - (pares + impares) % 10) % 10


def cif(rng, letra):
    digitos = f"{rng.randrange(0, 10_000_000):07d}"
    c = control_cif(digitos)
    # Public bodies and foreign entities carry a letter; companies a digit.
    fin = LETRAS_CIF[c] if letra in "KPQSNW" else str(c)
    return f"{letra}{digitos}{fin}"


def valido(nif):
    """Whether an identifier (already without separators) has a valid check character."""
    nif = nif.upper()
    if len(nif) != 9:
        return False
    if nif[:8].isdigit():
        return nif[8] == LETRAS_DNI[int(nif[:8]) % 23]
    if nif[0] in "XYZ" and nif[1:8].isdigit():
        return nif[8] == LETRAS_DNI[int(str("XYZ".index(nif[0])) + nif[1:8]) % 23]
    if nif[0] in "ABCDEFGHJNPQRSUVW" and nif[1:8].isdigit():
        c = control_cif(nif[1:8])
        return nif[8] in (str(c), LETRAS_CIF[c])
    return False


def con_separadores(nif, rng):
    """The identifier as invoices print it: bare, with a hyphen, or with dots."""
    forma = rng.random()
    if forma < 0.6:
        return nif
    if nif[0].isalpha():
        return f"{nif[0]}-{nif[1:]}" if forma < 0.85 else f"{nif[0]}-{nif[1:3]}.{nif[3:6]}.{nif[6:]}"
    return f"{nif[:8]}-{nif[8]}" if forma < 0.85 else f"{nif[:2]}.{nif[2:5]}.{nif[5:8]}-{nif[8]}"
