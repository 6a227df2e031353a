#!/usr/bin/env bash
# The Debian package as a user gets it: CPack builds it from the build tree;
# it depends on every library the program links and on the programs it runs;
# unpacked into a scratch root, the installed program converts the samples
# with its installed components, its integrity check passes (and catches a
# changed file), it writes its log in the user's state folder and nothing
# beside itself. `cmake --install --prefix` lays out the same files.
#
# Usage: probar_paquete.sh BUILD MUESTRAS
set -euo pipefail
build=$(realpath "$1")
muestras=$(realpath "$2")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
falla() {
  echo "FALLO: $*" >&2
  exit 1
}

# ---- The package ----
cd "$build"
rm -rf paquete
cpack -G DEB >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; falla "cpack -G DEB"; }
debs=(paquete/lecturnia_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || falla "no hay un solo .deb en paquete/: ${debs[*]}"
deb=${debs[0]}
echo "paquete: $deb ($(du -h "$deb" | cut -f1))"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
nombres=$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*//; s/^ *//; s/ *$//')

raiz=$tmp/raiz
dpkg-deb -x "$deb" "$raiz"
programa=$raiz/usr/bin/lecturnia
[[ -x $programa ]] || falla "el paquete no instala /usr/bin/lecturnia"

# Every shared library the program loads belongs to a package it depends on.
triplete=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for lib in $(objdump -p "$programa" | awk '$1 == "NEEDED" {print $2}'); do
  paquete=$( (dpkg -S "*/$triplete/$lib" 2>/dev/null || true) | head -1 | cut -d: -f1)
  [[ -n $paquete ]] || falla "ningún paquete da $lib"
  grep -qx "$paquete" <<<"$nombres" || falla "Depends no incluye $paquete (de $lib)"
done
for p in tesseract-ocr tesseract-ocr-spa tesseract-ocr-osd imagemagick libwebkit2gtk-4.1-0 libxmlsec1-openssl; do
  grep -qx "$p" <<<"$nombres" || falla "Depends no incluye $p"
done

for f in usr/share/lecturnia/tessdata/spa.traineddata usr/share/lecturnia/tessdata/configs/tsv \
  usr/share/applications/lecturnia.desktop usr/share/icons/hicolor/scalable/apps/lecturnia.svg \
  usr/share/icons/hicolor/48x48/apps/lecturnia.png usr/share/man/man1/lecturnia.1.gz \
  usr/share/bash-completion/completions/lecturnia usr/share/doc/lecturnia/copyright; do
  [[ -s $raiz/$f ]] || falla "el paquete no instala /$f"
done
readelf -S "$programa" | grep -q '\.debug_info' && falla "el programa instalado conserva su depuración"

# ---- The installed program ----
instalado=$(cd "$raiz" && find . | sort)
casa=$tmp/casa
mkdir -p "$casa"
# A clean session: only what a desktop sets, nothing pointing at the build tree.
sesion=(env -i HOME="$casa" PATH=/usr/bin:/bin LANG=C.UTF-8 USER=prueba TMPDIR="$tmp")

salida=$tmp/salida
"${sesion[@]}" "$programa" convertir "$muestras" "$salida" --formatos pdf,txt >"$tmp/convertir.log" 2>&1 ||
  { cat "$tmp/convertir.log"; falla "lecturnia convertir sobre las muestras"; }
n=$(find "$muestras" -maxdepth 1 -type f | wc -l)
[[ $(find "$salida" -name '*.pdf' | wc -l) -eq $n ]] || falla "no hay un PDF por muestra en $(ls -R "$salida")"
grep -qi '[a-z]\{4\}' "$salida"/escaneo*.txt || falla "el texto del escaneo está vacío"

log=$casa/.local/state/lecturnia/lecturnia.log
[[ -s $log ]] || falla "no hay registro en ~/.local/state/lecturnia: $(cd "$casa" && find .)"
[[ $(stat -c %a "$log") == 600 ]] || falla "el registro no es privado: $(stat -c %a "$log")"

# The integrity check runs when the program starts its interface: browser
# mode, with no screen. It logs its verdict in the background.
integridad() {
  local estado=$1
  "${sesion[@]}" XDG_STATE_HOME="$estado" "$programa" web >"$tmp/web.log" 2>&1 &
  local pid=$! linea=""
  for _ in $(seq 120); do
    linea=$(grep -h 'integridad:' "$estado/lecturnia/lecturnia.log" 2>/dev/null || true)
    [[ -n $linea ]] && break
    sleep 0.5
  done
  kill -TERM "$pid"
  wait "$pid" || true
  echo "$linea"
}
linea=$(integridad "$tmp/estado1")
[[ $linea == *"INFO  integridad: 7 componentes comprobados, todo correcto"* ]] ||
  falla "integridad de lo instalado: «$linea»; $(cat "$tmp/web.log")"

[[ $(cd "$raiz" && find . | sort) == "$instalado" ]] || falla "el programa escribió junto a sus archivos: $(
  diff <(echo "$instalado") <(cd "$raiz" && find . | sort)
)"

# The manifest really verifies the installed files: one changed byte shows.
# The log names the file by its redacted token.
printf x >>"$raiz/usr/share/lecturnia/tessdata/eus.traineddata"
linea=$(integridad "$tmp/estado2")
token="ruta #$(printf eus.traineddata | sha1sum | cut -c1-4 | tr a-f A-F)"
[[ $linea == *"ERROR integridad: 1 componente(s) con problemas: modificado: $token" ]] ||
  falla "un componente cambiado no se detecta: «$linea»"

# ---- cmake --install lays out the same files ----
prefijo=$tmp/prefijo
cmake --install "$build" --prefix "$prefijo" >/dev/null
diff <(cd "$raiz/usr" && find . | sort) <(cd "$prefijo" && find . | sort) ||
  falla "cmake --install y el paquete instalan archivos distintos"
echo "bien"
