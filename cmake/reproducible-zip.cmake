# Run by cpack once it has packed the zip (CPACK_POST_BUILD_SCRIPTS): the
# zip made again from its own members, in the order of their names, each
# with one fixed time and mode and no extra field (libarchive's carries the
# owner and the access and change times), so that two builds of the same
# sources give the same bytes. The time is SOURCE_DATE_EPOCH where set, else
# the last commit's, else the changelog's date.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  execute_process(COMMAND git -C "${CPACK_RESTAMP_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT epoch MATCHES "^[0-9]+$")
    set(epoch 1798027200)  # 2026-12-23 12:00 UTC
  endif()
endif()

foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  set(dir "${zip}.members")
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  execute_process(COMMAND unzip -q "${zip}" -d "${dir}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "unzip ${zip}: ${failed}")
  endif()
  file(GLOB names RELATIVE "${dir}" "${dir}/*")
  list(SORT names)
  foreach(name IN LISTS names)
    if(name MATCHES "[.]exe$")
      file(CHMOD "${dir}/${name}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
           GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    else()
      file(CHMOD "${dir}/${name}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endforeach()
  file(REMOVE "${zip}")
  # zip writes the time as the local time of its TZ.
  execute_process(COMMAND touch -d "@${epoch}" ${names} WORKING_DIRECTORY "${dir}"
                  RESULT_VARIABLE failed)
  if(NOT failed)
    execute_process(COMMAND env TZ=UTC zip -X -q -9 "${zip}" ${names}
                    WORKING_DIRECTORY "${dir}" RESULT_VARIABLE failed)
  endif()
  file(REMOVE_RECURSE "${dir}")
  if(failed)
    message(FATAL_ERROR "packing ${zip} again with fixed times: ${failed}")
  endif()
endforeach()
