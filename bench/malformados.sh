#!/bin/sh
# The malformed-input run at full size: 200 damaged inputs (truncations, byte
# flips, lying headers, empty and zeroed files, wrong extensions, garbage)
# plus a huge PDF page and a PDF of 2000 blank pages, mixed with good files,
# through `lecturnia convertir` and `lecturnia extraer --json`.
# Usage: bench/malformados.sh [CANTIDAD] (default 200). Needs build/lecturnia.
set -eu
cd "$(dirname "$0")/.."
exec /usr/bin/python3 tests/malformados/comprobar.py build/lecturnia --cantidad "${1:-200}" --pesados --solo-castellano
