# libFuzzer targets, one per input path (included from the top level when
# RESTAMP_FUZZ is on; make fuzz builds and runs them).
set(fuzz_dir ${PROJECT_SOURCE_DIR}/tests/fuzz)
foreach(target keys line_editor screen date recovery journal)
  add_executable(fuzz_${target} ${fuzz_dir}/${target}_fuzz.cpp)
  target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer,address,undefined)
endforeach()
target_link_libraries(fuzz_keys PRIVATE console)
target_link_libraries(fuzz_line_editor PRIVATE console)
target_link_libraries(fuzz_screen PRIVATE console)
target_link_libraries(fuzz_date PRIVATE stamp)
target_link_libraries(fuzz_recovery PRIVATE stamp)
target_link_libraries(fuzz_journal PRIVATE stamp)
