#!/usr/bin/env bash
# Installs the Debian packages Lecturnia needs to build, run and test.
# Idempotent and non-interactive: only missing packages are installed.
set -euo pipefail

PAQUETES=(
  # build
  g++ cmake make pkg-config ninja-build
  esbuild
  # libraries
  libfmt-dev libre2-dev libutf8proc-dev nlohmann-json3-dev libssl-dev
  libmupdf-dev libharfbuzz-dev libfreetype-dev libjbig2dec0-dev libopenjp2-7-dev
  libgumbo-dev libmujs-dev zlib1g-dev
  libturbojpeg0-dev libjpeg62-turbo-dev libpng-dev libtiff-dev libwebp-dev
  libxlsxwriter-dev libzip-dev libsqlite3-dev libpq-dev libcpp-httplib-dev libwebkit2gtk-4.1-dev libgtk-3-dev
  libzxing-dev libpugixml-dev libxmlsec1-dev libtesseract-dev libleptonica-dev
  # tests, fuzz targets and the package
  libgtest-dev libgmock-dev qrencode desktop-file-utils dpkg-dev python3 librsvg2-bin
  # re-signing the signed invoice fixtures (tests/fixtures/efactura/firmar.sh)
  xmlsec1
  # fuzz targets (libFuzzer; clang 16 compiles the program's C++23 library headers)
  clang-16 libclang-rt-16-dev libomp-16-dev
  # code checks run by the tests
  clang-format clang-tidy-16
  # engines
  tesseract-ocr tesseract-ocr-spa tesseract-ocr-eng tesseract-ocr-cat
  tesseract-ocr-eus tesseract-ocr-glg tesseract-ocr-osd
  imagemagick ghostscript fonts-dejavu-core fonts-noto-color-emoji
  # the shared register's tests start a throwaway PostgreSQL server of their own
  postgresql
  # inspecting outputs in tests
  poppler-utils qpdf xvfb xauth chromium python3-openpyxl
  # driving the window under a virtual screen
  xdotool x11-utils
  # the invoice benchmark's generator
  python3-reportlab python3-pil
)

faltan=()
for p in "${PAQUETES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    faltan+=("$p")
  fi
done

# The page's browser tests run on Node.js; the machine may bring its own.
command -v node >/dev/null || faltan+=(nodejs)
command -v npm >/dev/null || faltan+=(npm)

if ((${#faltan[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${faltan[@]}"
fi
