# What only the Windows build has, once every folder is added: the exe's
# resources, the zip (packaging.cmake), GoogleTest built from its sources,
# and the test tables of the folders that have Windows ones
# (tests/CMakeLists.txt), run under wine by make test-windows.

# The exe without its debug information, which no Windows tool reads and
# which is most of its size; the one the tests run is the one shipped. No
# link time in it either, so that two builds of the same sources give the
# same bytes.
target_link_options(restamp PRIVATE -s -Wl,--no-insert-timestamp)
include(packaging.cmake)

# The exe's version resource and its manifest (long paths, the Windows
# versions it is made for), compiled by windres from app/windows, with the
# version and the copyright holder packaging.cmake gives the zip.
enable_language(RC)
string(REPLACE "\"" "\"\"" RESTAMP_RC_COPYRIGHT "${RESTAMP_COPYRIGHT}")
string(REGEX REPLACE "^[0-9, -]+ " "" RESTAMP_RC_HOLDER "${RESTAMP_RC_COPYRIGHT}")
set(RESTAMP_MANIFEST ${PROJECT_BINARY_DIR}/app/restamp.exe.manifest)
configure_file(app/windows/restamp.exe.manifest.in ${RESTAMP_MANIFEST} @ONLY)
configure_file(app/windows/restamp.rc.in ${PROJECT_BINARY_DIR}/app/restamp.rc @ONLY)
target_sources(restamp PRIVATE ${PROJECT_BINARY_DIR}/app/restamp.rc)

option(RESTAMP_TESTS "Build the tests" ON)
if(NOT RESTAMP_TESTS)
  return()
endif()

# GoogleTest built from its sources with this compiler (Debian's googletest);
# it names its targets GTest::gtest and GTest::gtest_main, as find_package does.
set(RESTAMP_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
if(NOT EXISTS ${RESTAMP_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "no GoogleTest sources in ${RESTAMP_GTEST_SOURCE}: "
                      "scripts/install-deps.sh --windows")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${RESTAMP_GTEST_SOURCE} googletest EXCLUDE_FROM_ALL)

enable_testing()
# The tests are listed when CTest starts, not at build time: each listing is
# a start of wine, and wine's first start holds a build for seconds.
set(RESTAMP_GTEST_DISCOVERY DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
add_subdirectory(tests)
