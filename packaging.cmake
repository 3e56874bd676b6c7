# The Debian package: cpack -G DEB in the build directory (make deb) gives
# restamp_VERSION_ARCH.deb with the program, its manual page and a copyright
# file; the libraries it needs are found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME restamp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Restamp maintainers <restamp@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "sets the upload date of every file in a BBS file base")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Restamp rewrites the upload date of every record in the HDR and IDX
record files of a bulletin-board system's file base, through a temporary
copy per file, so that every file appears new.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Only what install() names goes in: the program and the manual page.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};restamp;Unspecified;/"
    "${PROJECT_BINARY_DIR};restamp;deb;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
install(FILES ${PROJECT_SOURCE_DIR}/doc/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR} EXCLUDE_FROM_ALL COMPONENT deb)
include(CPack)
