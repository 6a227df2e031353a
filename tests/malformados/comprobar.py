#!/usr/bin/python3
"""Runs the program over generated malformed inputs mixed with good ones.

Usage: comprobar.py PROGRAMA [--cantidad N] [--pesados] [--solo-castellano] [--conservar]

`lecturnia convertir` and `lecturnia extraer --json` must both end normally
(code 0 or 1, never a signal or a hang), convert every good file and report
every bad one by name. Messages carrying a library's English text are listed;
with --solo-castellano they fail the run. Prints a summary; exit code 1 on any
fault.
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generar  # noqa: E402

# Words of the libraries' own messages that no Spanish message of the program uses.
INGLES = re.compile(
    r"\b(the|is|not|cannot|can't|could|invalid|failed|failure|unsupported|unexpected|corrupt\w*|"
    r"premature|expected|object|objects|stream|syntax|found|operation|sequence|dict|truncated|"
    r"bogus|unknown|missing|too|file|read|write|support\w*|header|end|data|bad|wrong)\b",
    re.IGNORECASE)


def ingles(mensaje, nombres):
    """The English words of a message once the file names are taken out."""
    for n in sorted(nombres, key=len, reverse=True):
        mensaje = mensaje.replace(n, " ")
    mensaje = re.sub(r"(/[^\s:]+)+", " ", mensaje)  # paths
    return sorted({m.group(0).lower() for m in INGLES.finditer(mensaje)})


def salida_de(nombre):
    """The start of a document's output names: its name without extension, cut
    as the program cuts output names (120 characters, then 200 bytes on a
    character boundary), and the dot."""
    raiz = nombre.rsplit(".", 1)[0][:120]
    return raiz.encode()[:200].decode("utf-8", "ignore") + "."


def qpdf_mal(ruta):
    """qpdf's complaint about a PDF (errors or warnings), or "" when it passes."""
    p = subprocess.run(["qpdf", "--check", ruta], capture_output=True, text=True, errors="replace")
    if p.returncode == 0:
        return ""
    lineas = [l for l in (p.stderr + p.stdout).splitlines() if "WARNING" in l or "ERROR" in l or "error" in l]
    return (lineas or [f"código {p.returncode}"])[0][-200:]


def ejecutar(args, entorno, limite):
    inicio = time.monotonic()
    try:
        p = subprocess.run(args, capture_output=True, text=True, errors="replace", env=entorno,
                           timeout=limite)
        return p.returncode, p.stdout, p.stderr, time.monotonic() - inicio
    except subprocess.TimeoutExpired as e:
        texto = lambda b: b.decode("utf-8", "replace") if isinstance(b, bytes) else (b or "")
        return None, texto(e.stdout), texto(e.stderr), limite


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    programa = os.path.abspath(args[0])
    cantidad = int(args[args.index("--cantidad") + 1]) if "--cantidad" in args else 200
    limite = 3600 if "--pesados" in args else 600
    tmp = tempfile.mkdtemp(prefix="lecturnia-malformados-")
    entrada, salida = os.path.join(tmp, "entrada"), os.path.join(tmp, "salida")
    catalogo = generar.generar(entrada, cantidad, "--pesados" in args)
    entorno = dict(os.environ, LC_ALL="C.UTF-8", TMPDIR=os.path.join(tmp, "tmp"),
                   XDG_RUNTIME_DIR=os.path.join(tmp, "run"), XDG_CONFIG_HOME=os.path.join(tmp, "config"),
                   XDG_STATE_HOME=os.path.join(tmp, "estado"), XDG_CACHE_HOME=os.path.join(tmp, "cache"))
    for v in ("TMPDIR", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"):
        os.makedirs(entorno[v], mode=0o700, exist_ok=True)
    nombres = list(catalogo)
    fallos = []

    # ---- convertir ----
    codigo, out, err, segundos_c = ejecutar(
        [programa, "convertir", entrada, salida, "--formatos", "pdf,txt"], entorno, limite)
    if codigo not in (0, 1):
        fallos.append(f"convertir terminó con {codigo} (¿fallo o bloqueo?); stderr: {err[-2000:]}")
    avisos = [l for l in out.splitlines() if l.startswith(("Error: ", "Revisar: "))]
    hechos = set(os.listdir(salida)) if os.path.isdir(salida) else set()
    convertidos = errores_c = revisar_c = 0
    qpdf_malos = qpdf_informados = 0
    for n, clase in catalogo.items():
        raiz = salida_de(n)
        suyos = [h for h in hechos if h.startswith(raiz)]
        convertido = bool(suyos)
        error = any(l.startswith("Error: ") and n in l for l in avisos)
        revisar = any(l.startswith("Revisar: ") and n in l for l in avisos)
        # An output carrying damage passes qpdf cleanly or is reported.
        for h in suyos:
            if h.endswith(".pdf") and (motivo := qpdf_mal(os.path.join(salida, h))):
                qpdf_malos += 1
                qpdf_informados += error or revisar
                if clase == "bueno" or not (error or revisar):
                    fallos.append(f"convertir: el PDF de {n} no pasa qpdf --check y no se "
                                  f"informó: {motivo}")
        convertidos += convertido and not error
        errores_c += error
        revisar_c += revisar
        if clase == "bueno" and (not convertido or error):
            fallos.append(f"convertir: {n} es bueno y no se convirtió")
        elif clase == "malo" and not error:
            fallos.append(f"convertir: {n} está dañado y no se informó con su nombre")
        elif clase == "dudoso" and not (convertido or error or revisar):
            fallos.append(f"convertir: {n} ni se convirtió ni se informó")
    extranjeros = []
    for l in avisos + [l for l in err.splitlines() if l.strip()]:
        if palabras := ingles(l, nombres):
            extranjeros.append(f"convertir {palabras}: {l}")

    # ---- extraer --json ----
    codigo, out, err, segundos_e = ejecutar(
        [programa, "extraer", entrada, "--json", "--salida", os.path.join(tmp, "extraer")], entorno, limite)
    if codigo not in (0, 1):
        fallos.append(f"extraer terminó con {codigo} (¿fallo o bloqueo?); stderr: {err[-2000:]}")
    try:
        docs = {os.path.basename(d["rutaOriginal"]): d for d in json.loads(out or "[]")}
    except (ValueError, KeyError, TypeError) as e:
        fallos.append(f"extraer --json no dio JSON válido: {e}")
        docs = {}
    errores_e = 0
    for n, clase in catalogo.items():
        d = docs.get(n)
        if d is None:
            if codigo in (0, 1) and clase != "ignorado":
                fallos.append(f"extraer: {n} no aparece en el resultado")
            continue
        errores_e += "error" in d
        if clase == "bueno" and "error" in d:
            fallos.append(f"extraer: {n} es bueno y dio error: {d['error']}")
        elif clase == "malo" and "error" not in d:
            fallos.append(f"extraer: {n} está dañado y no dio error")
        if "error" in d and (palabras := ingles(d["error"], nombres)):
            extranjeros.append(f"extraer {palabras}: {n}: {d['error']}")
    for l in err.splitlines():
        if l.strip() and (palabras := ingles(l, nombres)):
            extranjeros.append(f"extraer {palabras}, salida de errores: {l}")

    clases = {c: sum(1 for v in catalogo.values() if v == c) for c in ("bueno", "malo", "dudoso", "ignorado")}
    print(f"entradas: {len(catalogo)} ({clases['bueno']} buenas, {clases['malo']} dañadas con "
          f"certeza, {clases['dudoso']} dañadas al azar, {clases['ignorado']} WebP que no se admiten)")
    print(f"convertir: {segundos_c:.1f} s, {convertidos} convertidas, {errores_c} con error, "
          f"{revisar_c} a revisar; {qpdf_malos} PDF con quejas de qpdf, {qpdf_informados} informados")
    print(f"extraer --json: {segundos_e:.1f} s, {len(docs)} documentos, {errores_e} con error")
    print(f"mensajes con texto en inglés: {len(extranjeros)}")
    for e in extranjeros:
        print("INGLÉS:", e)
    if "--solo-castellano" in args:
        fallos += extranjeros
    for f in fallos:
        print("FALLO:", f)
    print(f"{len(fallos)} fallo(s)")
    if "--conservar" in args:
        print("carpeta:", tmp)
    else:
        subprocess.run(["rm", "-rf", tmp])
    sys.exit(1 if fallos else 0)


if __name__ == "__main__":
    main()
