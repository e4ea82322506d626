# SPDX-License-Identifier: Zlib
# The one reader of tests/builds.tsv, the table of every build the test suite
# runs. Included, brelt_read_builds() sets, in the caller's scope:
#
#   BRELT_BUILDS                the builds' names, in the table's order
#   BRELT_BUILD_COLUMNS         the columns' names, from the table's heading
#   BRELT_BUILD_<name>_<column> each cell
#
# Run as a script, `cmake -D columns=A;B;... -P cmake/builds.cmake` prints one
# line for each build, those columns' cells split by tabs, for .ci/run.

# The heading is the comment line that names the first column, "# name ...".
function(brelt_read_builds)
  get_filename_component(table ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tests/builds.tsv ABSOLUTE)
  file(STRINGS ${table} lines)
  set(columns)
  set(names)
  foreach(line IN LISTS lines)
    if(line MATCHES "^# name[ \t]")
      string(REGEX REPLACE "^#[ \t]+" "" heading "${line}")
      string(REGEX REPLACE "[ \t]+" ";" columns "${heading}")
      continue()
    endif()
    if(line MATCHES "^#" OR line MATCHES "^[ \t]*$")
      continue()
    endif()
    if(NOT columns)
      message(FATAL_ERROR "${table}: a build comes before the \"# name ...\" heading")
    endif()
    string(REGEX REPLACE "[ \t]+" ";" cells "${line}")
    list(LENGTH cells have)
    list(LENGTH columns want)
    if(NOT have EQUAL want)
      message(FATAL_ERROR "${table}: \"${line}\" has ${have} cells, the heading ${want} columns")
    endif()
    list(GET cells 0 name)
    list(APPEND names ${name})
    foreach(column cell IN ZIP_LISTS columns cells)
      set(BRELT_BUILD_${name}_${column} "${cell}" PARENT_SCOPE)
    endforeach()
  endforeach()
  set(BRELT_BUILDS "${names}" PARENT_SCOPE)
  set(BRELT_BUILD_COLUMNS "${columns}" PARENT_SCOPE)
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
  brelt_read_builds()
  foreach(name IN LISTS BRELT_BUILDS)
    set(row)
    foreach(column IN LISTS columns)
      if(NOT column IN_LIST BRELT_BUILD_COLUMNS)
        message(FATAL_ERROR "tests/builds.tsv has no column ${column}")
      endif()
      list(APPEND row "${BRELT_BUILD_${name}_${column}}")
    endforeach()
    string(REPLACE ";" "\t" row "${row}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${row}")
  endforeach()
endif()
