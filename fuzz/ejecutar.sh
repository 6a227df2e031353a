#!/bin/sh
# Builds the fuzz targets in build-fuzz/ and runs each for N seconds (default
# 600), one after another, at the lowest priority:
#   fuzz/ejecutar.sh [segundos] [objetivo ...]      e.g. fuzz/ejecutar.sh 60 tsv fechas
# Each corpus grows in build-fuzz/corpus/<objetivo> (started from
# fuzz/semillas/<objetivo>); a finding is kept in build-fuzz/hallazgos/<objetivo>
# and makes the script end with code 1.
set -eu
raiz=$(cd "$(dirname "$0")/.." && pwd)
segundos=${1:-600}
[ $# -gt 0 ] && shift
objetivos=${*:-"diario config tsv cabeceras importes fechas documento"}
build="$raiz/build-fuzz"
cxx=${CXX_FUZZ:-clang++-16}
cc=${CC_FUZZ:-clang-16}

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$raiz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLECTURNIA_FUZZ=ON \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc"
fi
nice -n 19 cmake --build "$build" --target $(for o in $objetivos; do printf 'fuzz_%s ' "$o"; done) -j"${JOBS:-2}"

fallos=0
for o in $objetivos; do
  corpus="$build/corpus/$o"
  hallazgos="$build/hallazgos/$o"
  mkdir -p "$corpus" "$hallazgos"
  [ -d "$raiz/fuzz/semillas/$o" ] && cp -n "$raiz/fuzz/semillas/$o"/* "$corpus"/ 2>/dev/null || true
  echo "== $o: $segundos s"
  if ! (cd "$hallazgos" && nice -n 19 "$build/fuzz/fuzz_$o" "$corpus" \
        -max_total_time="$segundos" -timeout=60 -rss_limit_mb=2048 -max_len=65536 \
        -print_final_stats=1 -artifact_prefix="$hallazgos/" >"$build/fuzz-$o.log" 2>&1); then
    fallos=1
    echo "   HALLAZGO en $o: ver $build/fuzz-$o.log y $hallazgos/"
  fi
  grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb|^#[0-9]+.*DONE" "$build/fuzz-$o.log" | sed 's/^/   /' || true
done
exit $fallos
