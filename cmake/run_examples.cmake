# The main job on the bundled examples, run by the `run_examples` target:
#   1. tonehoard packs examples/sounds into a sound bank;
#   2. dirsmith extracts the relocations of the example EXE that has them;
#   3. dirsmith turns the example EXE without relocations into a DLL that
#      exports the .MAP file's symbols and carries those relocations.
# Everything is written below OUT; the examples themselves are only read.

function(run_step)
  string(REPLACE ";" " " shown "${ARGN}")
  message("\n$ ${shown}")
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${OUT} RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "the step above exited with ${code}")
  endif()
endfunction()

file(MAKE_DIRECTORY ${OUT})

run_step(${TONEHOARD} -v -o ${OUT}/sounds.dat ${EXAMPLES}/sounds/sounds.txt)
run_step(${DIRSMITH} -x -r ${OUT}/game.rmap -m ${OUT}/game_reloc.map -o game_reloc.exe
         ${EXAMPLES}/pe/game_reloc.exe)
run_step(${DIRSMITH} -v -m ${EXAMPLES}/pe/game.map -r ${OUT}/game.rmap -o ${OUT}/game.dll
         ${EXAMPLES}/pe/game.exe)

message("\nWritten in ${OUT}: sounds.dat, game.rmap, game.dll, game.def")
