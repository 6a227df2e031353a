#!/usr/bin/env bash
# Installs what is missing, builds, and converts the sample folder into
# searchable PDFs, text and Word files.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/compilar.sh
salida="${1:-$PWD/salida-muestras}"
./build/lecturnia convertir muestras "$salida" --formatos pdf,txt,word
