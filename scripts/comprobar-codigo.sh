#!/usr/bin/env bash
# Checks the project's own C++: "formato" with clang-format, "tidy CARPETA_BUILD" with
# clang-tidy (the checks in .clang-tidy) over the program's sources. Run by CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
fuentes() { find src tools fuzz -name '*.cpp' -o -name '*.h' | sort; }

case "${1:-}" in
  formato)
    fuentes | xargs clang-format --dry-run -Werror
    ;;
  tidy)
    build="${2:?falta la carpeta de compilación}"
    # clang 16 reads libstdc++ 12's C++23 headers as c++2b with this concepts level; the
    # compiler's own warnings are g++'s job (-Wall -Wextra in the build).
    mkdir -p "$build/tidy"
    sed 's/-std=c++23/-std=c++2b -D__cpp_concepts=202002L -Wno-macro-redefined -w/' "$build/compile_commands.json" \
      > "$build/tidy/compile_commands.json"
    fuentes | grep '^src/.*\.cpp$' | grep -v '_test\.cpp$' |
      xargs run-clang-tidy-16 -p "$build/tidy" -quiet -j "${TIDY_HILOS:-1}"
    ;;
  *)
    echo "uso: $0 formato | tidy CARPETA_BUILD" >&2
    exit 2
    ;;
esac
