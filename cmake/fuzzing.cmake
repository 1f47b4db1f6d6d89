# libFuzzer builds (clang only). The libraries get the coverage hooks and
# both sanitizers too, so that a fault deep inside them is found and
# reported where it happens; only the fuzz targets link libFuzzer's main.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TABULON_FUZZ needs clang (libFuzzer); configure with the fuzz preset")
endif()

set(TABULON_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
add_compile_options(-fsanitize=fuzzer-no-link ${TABULON_FUZZ_SANITIZERS})
add_link_options(${TABULON_FUZZ_SANITIZERS})
