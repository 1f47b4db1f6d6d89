# Installation and packages: `cmake --install` puts both programs into bin/
# (their own install rules), the man pages into share/man/man1 and the
# documents into share/doc/tabulon; `cpack` makes a zip for Windows users from
# the mingw32 build (both .exe files, the documents, the man pages as HTML),
# and a tarball and a Debian package for Linux users from a native build.

# What a user reads, in the same folders as in the source tree, so that the
# links between them keep working.
set(TABULON_DOCUMENTS README.md LICENSE doc/formats.md doc/worked-example.md doc/sound-banks.md
    doc/symbol-files.md doc/symbol-file-forms.md)
set(TABULON_MAN_PAGES doc/tonehoard.1 doc/dirsmith.1)

if(WIN32)
  # Windows users unzip the package and read the documents at its top.
  set(TABULON_DOC_DESTINATION .)
else()
  include(GNUInstallDirs)
  set(TABULON_DOC_DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
foreach(document ${TABULON_DOCUMENTS})
  get_filename_component(folder ${document} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/${document} DESTINATION ${TABULON_DOC_DESTINATION}/${folder})
endforeach()

# One formatted copy of each of the `files` (paths in the source tree), made
# by `formatter` (words separated by "|") into the build tree's doc/ with the
# file name suffix `suffix`.
function(tabulon_formatted_copies formatter suffix out)
  set(copies "")
  foreach(file ${ARGN})
    get_filename_component(name ${file} NAME)
    set(output ${CMAKE_BINARY_DIR}/doc/${name}${suffix})
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} "-DFORMATTER=${formatter}" -DPAGE=${CMAKE_SOURCE_DIR}/${file}
              -DOUTPUT=${output} -P ${CMAKE_SOURCE_DIR}/cmake/formatted_copy.cmake
      DEPENDS ${CMAKE_SOURCE_DIR}/${file} ${CMAKE_SOURCE_DIR}/cmake/formatted_copy.cmake
      VERBATIM)
    list(APPEND copies ${output})
  endforeach()
  set(${out} ${copies} PARENT_SCOPE)
endfunction()

# The man pages are written in mdoc. Linux installs them compressed, as
# Debian's policy asks (man reads them either way); Windows has no man, so
# its zip holds them as HTML, formatted by mandoc when the build machine has
# it (CI does), with links between the two pages.
set(TABULON_FORMATTED_COPIES "")
if(WIN32)
  find_program(TABULON_MANDOC mandoc)
  if(TABULON_MANDOC)
    tabulon_formatted_copies("${TABULON_MANDOC}|-T|html|-O|man=%N.%S.html" .html TABULON_FORMATTED_COPIES ${TABULON_MAN_PAGES})
    install(FILES ${TABULON_FORMATTED_COPIES} DESTINATION ${TABULON_DOC_DESTINATION}/doc)
  else()
    message(WARNING "mandoc not found: the Windows package will hold no man pages")
  endif()
else()
  # -n keeps name and time out of the file, so that builds are reproducible.
  find_program(TABULON_GZIP gzip REQUIRED)
  tabulon_formatted_copies("${TABULON_GZIP}|-9|-n|-c" .gz TABULON_FORMATTED_COPIES ${TABULON_MAN_PAGES})
  install(FILES ${TABULON_FORMATTED_COPIES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # What Debian asks of every package's documents: the licence in its
  # copyright format, and the release history (a native package's, as
  # changelog.gz). The changelog's newest entry names this version.
  file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog newest_release LIMIT_COUNT 1)
  if(NOT newest_release MATCHES "^tabulon \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog has no entry for ${PROJECT_VERSION} at its top")
  endif()
  tabulon_formatted_copies("${TABULON_GZIP}|-9|-n|-c" .gz TABULON_CHANGELOG packaging/changelog)
  list(APPEND TABULON_FORMATTED_COPIES ${TABULON_CHANGELOG})
  install(FILES ${TABULON_CHANGELOG} ${CMAKE_SOURCE_DIR}/packaging/copyright
          DESTINATION ${TABULON_DOC_DESTINATION})
endif()
add_custom_target(formatted_documents ALL DEPENDS ${TABULON_FORMATTED_COPIES})

set(CPACK_PACKAGE_NAME tabulon)
set(CPACK_PACKAGE_VENDOR "The Tabulon authors")
set(CPACK_PACKAGE_CONTACT "The Tabulon authors <tabulon@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sound banks and PE export/relocation tables for old Windows programs")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${CMAKE_SOURCE_DIR}/README.md)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_GENERATOR TGZ)
  # The Debian package's dependencies come from dpkg-shlibdeps (dpkg-dev);
  # without it there is no Debian package.
  find_program(TABULON_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(TABULON_DPKG_SHLIBDEPS)
    list(APPEND CPACK_GENERATOR DEB)
  endif()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" CPACK_SYSTEM_NAME)
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
# The programs' symbol tables are of no use to a user.
set(CPACK_STRIP_FILES ON)

# The Debian package: tabulon_<version>_<architecture>.deb, installed below
# /usr, its dependencies found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_NAME tabulon)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Two command-line build tools for people who port and mod old 32-bit
Windows programs.
.
tonehoard packs the WAV files named in a sound list into one DAT sound bank:
the sample bytes, a directory of 32-byte records and a fixed trailer.
.
dirsmith rebuilds tables inside a 32-bit PE file: it turns an EXE into a DLL
whose export table names every public symbol of a linker .MAP file, rebuilds
the base relocation section from an .RMAP list, writes a .DEF file for an
import library, and writes a file's relocations back out as text.")
include(CPack)
