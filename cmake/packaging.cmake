# Installation and packages: `cmake --install` puts both programs into bin/
# (their own install rules) and README.md and LICENSE beside them; `cpack`
# makes a zip for Windows users from the mingw32 build (both .exe files,
# README, LICENSE) and a tarball for Linux users from a native build.
if(WIN32)
  # Windows users unzip the package and read the documents at its top.
  set(TABULON_DOC_DESTINATION .)
else()
  include(GNUInstallDirs)
  set(TABULON_DOC_DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
        DESTINATION ${TABULON_DOC_DESTINATION})

set(CPACK_PACKAGE_NAME tabulon)
set(CPACK_PACKAGE_VENDOR "The Tabulon authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "tonehoard (WAV files into a DAT sound bank) and dirsmith (export and relocation tables of 32-bit PE files)")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${CMAKE_SOURCE_DIR}/README.md)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_GENERATOR TGZ)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" CPACK_SYSTEM_NAME)
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
# The programs' symbol tables are of no use to a user.
set(CPACK_STRIP_FILES ON)
include(CPack)
