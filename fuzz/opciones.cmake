# Fuzz build: every project source gets libFuzzer's coverage and the address
# and undefined-behaviour checks, so a fault in a parser or in what it calls
# stops the run. Its own build folder, configured with clang (fuzz/ejecutar.sh).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "LECTURNIA_FUZZ necesita clang (por ejemplo -DCMAKE_CXX_COMPILER=clang++-16)")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
# libstdc++ 12 offers <expected> only above clang 16's concepts level, though
# clang 16 has what that header uses.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>
                    $<$<COMPILE_LANGUAGE:CXX>:-Wno-macro-redefined>)
add_link_options(-fsanitize=address,undefined)
