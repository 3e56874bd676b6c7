# The Windows build so far: the file layer (fs/ with fs/windows/), the code
# that makes no system call, as libraries of its own, and their unit tables,
# run under wine (make test-windows). A folder takes its part back from here
# once it has Windows files beside its posix/ ones; until then its library
# is not built for Windows.

# The file layer, with its Win32 files (fs/windows/).
add_subdirectory(fs)

# The run's end, and the console with its Win32 device (console/windows/).
add_subdirectory(runend)
add_subdirectory(console)

# The date rules, and the dialogue's texts and progress line.
add_library(upload_date stamp/upload_date.cpp)
target_include_directories(upload_date PUBLIC ${PROJECT_SOURCE_DIR})
add_library(app_text app/dialogue.cpp app/progress_line.cpp)
target_link_libraries(app_text PUBLIC console)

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
target_link_libraries(unit_tests PRIVATE upload_date app_text)
# The typed dates' table, shared with the pass's tests.
target_include_directories(unit_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)

# The file layer's Win32 files, in a directory of the wine prefix.
restamp_windows_tests(fs_windows_tests tests/fs_windows/fs_windows_test.cpp)
target_link_libraries(fs_windows_tests PRIVATE fs)
