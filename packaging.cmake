# The packages: the zip on Windows (first), the Debian package on Linux.
#
# Who answers for the package and who holds its copyright: a packager sets
# these two and nothing else (-DRESTAMP_MAINTAINER="Name <address>"). The
# control file, the changelog, the copyright file and the zip's README.txt
# all take them from here.
set(RESTAMP_MAINTAINER "Restamp developers <restamp@example.org>" CACHE STRING
    "The package's maintainer, as \"Name <address>\"")
set(RESTAMP_COPYRIGHT "2026 Restamp developers" CACHE STRING
    "The copyright notice's years and holder")

# The Windows zip: cpack -G ZIP in the build directory (make windows-zip)
# gives restamp-VERSION-win64.zip, its files at the top: restamp.exe, the
# manual's Windows page as HTML (mandoc -Thtml, at build time) and
# README.txt with DOS line ends, which names the copyright. The exe goes in
# as built (CPack strips nothing), so the one tested under wine is the one
# shipped. The same sources give the same zip, byte for byte
# (cmake/reproducible-zip.cmake).
if(WIN32)
  find_program(RESTAMP_MANDOC mandoc)
  if(NOT RESTAMP_MANDOC)
    message(FATAL_ERROR "no mandoc for the HTML manual: scripts/install-deps.sh --windows")
  endif()
  set(RESTAMP_MANUAL_HTML ${PROJECT_BINARY_DIR}/restamp.html)
  # The page's Windows passages (doc/restamp-windows.1 sets the register
  # for them); its .so is found from doc/.
  add_custom_command(OUTPUT ${RESTAMP_MANUAL_HTML}
    COMMAND ${RESTAMP_MANDOC} -Thtml restamp-windows.1 > ${RESTAMP_MANUAL_HTML}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/doc
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/restamp.1 ${PROJECT_SOURCE_DIR}/doc/restamp-windows.1
    COMMENT "The Windows manual page as HTML" VERBATIM)
  add_custom_target(manual_html ALL DEPENDS ${RESTAMP_MANUAL_HTML})
  configure_file(doc/README-windows.txt.in ${PROJECT_BINARY_DIR}/README.txt
                 @ONLY NEWLINE_STYLE CRLF)

  install(TARGETS restamp RUNTIME DESTINATION .)
  install(FILES ${RESTAMP_MANUAL_HTML} ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)

  # cpack packs the build as it stands, building nothing: make windows-zip
  # builds first, and a test that packs a Windows build left stale by the
  # sources must not rebuild it under make test.
  set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME restamp)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME restamp-${PROJECT_VERSION}-win64)
  # Unpacked where the user likes, as Explorer's "Extract All" makes a
  # folder of the zip's name itself.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  # Fixed member times and modes (zip, in the script).
  set(CPACK_RESTAMP_SOURCE_DIR ${PROJECT_SOURCE_DIR})
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/reproducible-zip.cmake)
  include(CPack)
  return()
endif()

# The Debian package: cpack -G DEB in the build directory (make deb) gives
# restamp_VERSION_ARCH.deb with the program, its manual page (gzipped), a
# changelog and a copyright file, its bash completion, and an example drive
# map and crontab; the libraries it needs are found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME restamp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${RESTAMP_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${RESTAMP_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "sets the upload date of every file in a BBS file base")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Restamp rewrites the upload date of every record in the HDR and IDX
record files of a bulletin-board system's file base, through a temporary
copy per file, so that every file appears new.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Only what install() names in these two components goes in: the program,
# and what only the package carries. The plain manual page is `make
# install`'s; the package has it gzipped.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};restamp;Unspecified;/"
    "${PROJECT_BINARY_DIR};restamp;deb;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# The version has no Debian revision, so the package is native and its one
# changelog is changelog.gz, in Debian's format.
set(RESTAMP_PACKAGE_DOCS ${PROJECT_BINARY_DIR}/package-docs)
configure_file(doc/copyright.in ${RESTAMP_PACKAGE_DOCS}/copyright @ONLY)
configure_file(doc/changelog.in ${RESTAMP_PACKAGE_DOCS}/changelog @ONLY)
install(FILES ${RESTAMP_PACKAGE_DOCS}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR} EXCLUDE_FROM_ALL COMPONENT deb)
# bash-completion loads a command's completion from its own name there.
install(FILES doc/completion.bash RENAME restamp
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        EXCLUDE_FROM_ALL COMPONENT deb)
install(FILES doc/examples/drives doc/examples/crontab
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples EXCLUDE_FROM_ALL COMPONENT deb)

# Gzipped into the package's staging tree when cpack installs it: -n leaves
# out the name and time, so the same sources give the same bytes.
function(restamp_install_gzipped source destination)
  install(CODE "
    set(to \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}\")
    get_filename_component(dir \"\${to}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${dir}\")
    execute_process(COMMAND gzip -9n -c \"${source}\" OUTPUT_FILE \"\${to}\"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"gzip -9n ${source}: \${failed}\")
    endif()"
    EXCLUDE_FROM_ALL COMPONENT deb)
endfunction()
restamp_install_gzipped(${PROJECT_SOURCE_DIR}/doc/restamp.1
                        ${CMAKE_INSTALL_MANDIR}/man1/restamp.1.gz)
restamp_install_gzipped(${RESTAMP_PACKAGE_DOCS}/changelog
                        ${CMAKE_INSTALL_DOCDIR}/changelog.gz)
include(CPack)
