# AddressSanitizer and UndefinedBehaviorSanitizer; any report ends the run.
set(TABULON_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
add_compile_options(${TABULON_SANITIZER_FLAGS})
add_link_options(${TABULON_SANITIZER_FLAGS})
