# The Windows build: every folder from its own CMakeLists, with its Win32
# files beside its posix/ ones, giving restamp.exe; and the unit tables that
# run under wine (make test-windows).

# The file layer, with its Win32 files (fs/windows/).
add_subdirectory(fs)

# The run's end, and the console with its Win32 device (console/windows/).
add_subdirectory(runend)
add_subdirectory(console)

# The passes, and the program itself.
add_subdirectory(stamp)
add_subdirectory(app)

option(RESTAMP_TESTS "Build the tests" ON)
if(NOT RESTAMP_TESTS)
  return()
endif()

# GoogleTest built from its sources with this compiler (Debian's googletest).
set(RESTAMP_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
if(NOT EXISTS ${RESTAMP_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "no GoogleTest sources in ${RESTAMP_GTEST_SOURCE}: "
                      "scripts/install-deps.sh --windows")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${RESTAMP_GTEST_SOURCE} googletest EXCLUDE_FROM_ALL)

enable_testing()
include(GoogleTest)
# GCC 12 warns wrongly of overlap in "text" + std::string at -O2.
add_compile_options(-Wno-restrict)

# The tests are listed when CTest starts, not at build time: each listing is
# a start of wine, and wine's first start holds a build for seconds.
function(restamp_windows_tests name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
endfunction()

restamp_windows_tests(console_tests tests/console/codepage_test.cpp
  tests/console/screen_test.cpp tests/console/keys_test.cpp
  tests/console/line_editor_test.cpp tests/console/session_test.cpp)
target_link_libraries(console_tests PRIVATE console)

restamp_windows_tests(console_windows_tests tests/console/windows_console_test.cpp)
target_link_libraries(console_windows_tests PRIVATE console)
# Drawn under wine on a pseudo-terminal by the Linux build's
# wine_console_test (make test-windows).
add_executable(console_draw tests/console/windows_draw.cpp)
target_link_libraries(console_draw PRIVATE console)

restamp_windows_tests(unit_tests tests/unit/upload_date_test.cpp
  tests/unit/dialogue_test.cpp tests/unit/progress_line_test.cpp
  tests/unit/windows_streams_test.cpp)
target_link_libraries(unit_tests PRIVATE stamp app)
# The typed dates' table, shared with the pass's tests.
target_include_directories(unit_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)

# The file layer's Win32 files, in a directory of the wine prefix.
restamp_windows_tests(fs_windows_tests tests/fs_windows/fs_windows_test.cpp)
target_link_libraries(fs_windows_tests PRIVATE fs)
