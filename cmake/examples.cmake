# `run_examples` runs both programs on the bundled examples, in a scratch
# folder of the build tree, and prints what they print.
set(TABULON_EXAMPLES_OUT ${CMAKE_BINARY_DIR}/examples-out)
add_custom_target(run_examples
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TABULON_EXAMPLES_OUT}
  COMMAND ${CMAKE_COMMAND} -DTONEHOARD=$<TARGET_FILE:tonehoard> -DDIRSMITH=$<TARGET_FILE:dirsmith>
          -DEXAMPLES=${CMAKE_SOURCE_DIR}/examples -DOUT=${TABULON_EXAMPLES_OUT}
          -P ${CMAKE_SOURCE_DIR}/cmake/run_examples.cmake
  DEPENDS tonehoard dirsmith
  USES_TERMINAL)
