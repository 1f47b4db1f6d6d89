# Cross build for 32-bit Windows with Debian's mingw-w64 (i686-w64-mingw32).
#
# The programs are linked statically, so the .exe files need no mingw
# runtime DLLs on the user's machine. Test programs run under Wine through
# CMAKE_CROSSCOMPILING_EMULATOR, so `ctest` runs them unchanged.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(TABULON_MINGW_TRIPLE i686-w64-mingw32)
# The posix thread model gives the C++ library its full thread support
# (std::thread, std::mutex); the win32 model of GCC 12 lacks it.
find_program(CMAKE_C_COMPILER NAMES ${TABULON_MINGW_TRIPLE}-gcc-posix ${TABULON_MINGW_TRIPLE}-gcc
             REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${TABULON_MINGW_TRIPLE}-g++-posix ${TABULON_MINGW_TRIPLE}-g++
             REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${TABULON_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TABULON_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC 12 for 32-bit targets reports copies inlined from libstdc++'s string
# and vector code (its size arithmetic wraps at 2 GB) as overlapping, over-read
# or out of bounds: known false positives of that compiler. The native builds
# keep these checks for the same sources.
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict -Wno-array-bounds -Wno-stringop-overread")

# No libgcc, libstdc++ or winpthread DLLs beside the .exe files. Large
# address aware: on 64-bit Windows the programs get 4 GiB of address space
# instead of 2 GiB, room for the largest banks and file images.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--large-address-aware")

# Windows programs run under Wine with a prefix of their own, made once
# per build tree (or once per CI run: TABULON_WINEPREFIX names a shared one).
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix)
endif()
