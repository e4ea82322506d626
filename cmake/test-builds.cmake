# SPDX-License-Identifier: Zlib
# The builds of brelt that the test suite runs, made from their rows of
# tests/builds.tsv alone: this tree's own programs, and the others, each an
# ExternalProject of this same source tree. Included by tests/CMakeLists.txt,
# after brelt_read_builds().
include(ExternalProject)

# Each is configured afresh in its own folder, with this tree's generator,
# without the CFLAGS, CXXFLAGS, CPPFLAGS and LDFLAGS a packager exports for
# this machine's build: they are for this tree's compiler and linker, which
# the other builds' are not. Any warning fails them.
set(brelt_configure_elsewhere ${CMAKE_COMMAND} -E env --unset=CFLAGS --unset=CXXFLAGS
  --unset=CPPFLAGS --unset=LDFLAGS ${CMAKE_COMMAND} -S <SOURCE_DIR> -B <BINARY_DIR>
  -G "${CMAKE_GENERATOR}" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
if(CMAKE_MAKE_PROGRAM)
  list(APPEND brelt_configure_elsewhere -DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM})
endif()

set(BRELT_CROSS_ZLIB ${PROJECT_SOURCE_DIR}/build/cross CACHE PATH
  "Folder of Debian's zlib for each other architecture, as tests/cross-zlib.sh makes it")

# The cells of row name, as the caller's variables row_<column>.
macro(brelt_row name)
  foreach(column IN LISTS BRELT_BUILD_COLUMNS)
    set(row_${column} "${BRELT_BUILD_${name}_${column}}")
  endforeach()
endmacro()

# brelt_row_compiler(NAME COMMAND_VAR WHY_VAR): the compiler that builds row
# NAME, as a command (a list), or why it is not here.
function(brelt_row_compiler name command_var why_var)
  brelt_row(${name})
  set(why "")
  if(row_compiler STREQUAL "-")
    set(command ${CMAKE_CXX_COMPILER})
  elseif(row_compiler STREQUAL "clang")
    find_program(BRELT_CLANGXX clang++)
    set(command ${BRELT_CLANGXX})
    if(NOT BRELT_CLANGXX)
      set(why "clang++ is not installed")
    elseif(NOT row_triplet STREQUAL "-")
      list(APPEND command --target=${row_triplet})
    endif()
  elseif(row_triplet STREQUAL "-")
    find_program(BRELT_GXX g++)
    set(command ${BRELT_GXX})
    if(NOT BRELT_GXX)
      set(why "g++ is not installed")
    endif()
  else()
    find_program(BRELT_CXX_${name} ${row_triplet}-g++)
    set(command ${BRELT_CXX_${name}})
    if(NOT BRELT_CXX_${name})
      set(why "${row_triplet}-g++ is not installed")
    endif()
  endif()
  set(${command_var} "${command}" PARENT_SCOPE)
  set(${why_var} "${why}" PARENT_SCOPE)
endfunction()

# brelt_has_filter(COMMAND DEFINES VAR): whether src/confine.cpp, compiled
# by COMMAND with DEFINES (-D...), builds a seccomp filter in: whether it
# chooses an architecture for it (BRELT_FILTER_ARCH).
function(brelt_has_filter command defines var)
  execute_process(COMMAND ${command} -std=c++17 ${defines} -E -dM
      ${PROJECT_SOURCE_DIR}/src/confine.cpp
    OUTPUT_VARIABLE macros ERROR_VARIABLE errors RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${command} cannot read src/confine.cpp:\n${errors}")
  endif()
  if(macros MATCHES "#define BRELT_FILTER_ARCH ")
    set(${var} ON PARENT_SCOPE)
  else()
    set(${var} OFF PARENT_SCOPE)
  endif()
endfunction()

# The compiler's definitions for a build's options: those that change what
# the program is built with.
function(brelt_option_defines options var)
  set(defines)
  if("BRELT_FILTER=OFF" IN_LIST options)
    list(APPEND defines -DBRELT_NO_FILTER)
  endif()
  set(${var} "${defines}" PARENT_SCOPE)
endfunction()

# brelt_check_row(NAME): stops configuring where row NAME is not a build
# there can be, or claims a trait its build cannot have, saying why.
set(brelt_known_traits native exact_calls confined filter preloads glibc implies_exec valgrind
  version_mismatch windows long static leak_check)
function(brelt_check_row name)
  brelt_row(${name})
  string(REPLACE "," ";" traits "${row_traits}")
  set(wrong)
  if(NOT row_system MATCHES "^(linux|windows)$")
    list(APPEND wrong "system is linux or windows")
  endif()
  if(NOT row_compiler MATCHES "^(-|gcc|clang)$")
    list(APPEND wrong "compiler is -, gcc or clang")
  endif()
  if(NOT row_link MATCHES "^(dynamic|static)$")
    list(APPEND wrong "link is dynamic or static")
  endif()
  if(NOT row_runs MATCHES "^(native|loader|wine|qemu-.+)$")
    list(APPEND wrong "runs is native, loader, wine or qemu-NAME")
  endif()
  if((row_system STREQUAL "windows") AND NOT (row_runs STREQUAL "wine"))
    list(APPEND wrong "windows runs under wine")
  endif()
  if(row_runs STREQUAL "loader" AND row_triplet STREQUAL "-")
    list(APPEND wrong "loader is a cross compiler's C library's: it needs a triplet")
  endif()
  if(row_compiler STREQUAL "-" AND NOT name MATCHES "^(release|sanitized)$")
    list(APPEND wrong "compiler - is this tree's own, whose programs are release and sanitized")
  endif()
  if(row_compiler STREQUAL "-" AND NOT (row_triplet STREQUAL "-" AND row_link STREQUAL "dynamic"
                                        AND row_options STREQUAL "-"))
    list(APPEND wrong "this tree's own programs are built as the tree is configured: no triplet, link or options of their own")
  endif()
  foreach(trait IN LISTS traits)
    if(NOT trait IN_LIST brelt_known_traits)
      list(APPEND wrong "no such trait as ${trait} (tests/run.hpp)")
    endif()
  endforeach()
  # What each trait needs of the row.
  if(("windows" IN_LIST traits) AND NOT (row_system STREQUAL "windows"))
    list(APPEND wrong "windows is the windows system's")
  endif()
  if((row_system STREQUAL "windows") AND NOT ("windows" IN_LIST traits))
    list(APPEND wrong "the windows system has the trait windows")
  endif()
  foreach(trait confined filter preloads glibc implies_exec exact_calls valgrind)
    if((trait IN_LIST traits) AND NOT (row_system STREQUAL "linux"))
      list(APPEND wrong "${trait} is a Linux build's")
    endif()
  endforeach()
  if(("native" IN_LIST traits) AND NOT (row_runs MATCHES "^(native|loader)$"))
    list(APPEND wrong "native runs on this kernel: runs native or loader")
  endif()
  foreach(trait exact_calls valgrind implies_exec)
    if((trait IN_LIST traits) AND NOT ("native" IN_LIST traits))
      list(APPEND wrong "${trait} needs native")
    endif()
  endforeach()
  if(("filter" IN_LIST traits) AND NOT ("confined" IN_LIST traits))
    list(APPEND wrong "filter is part of the confinement: it needs confined")
  endif()
  if(("filter" IN_LIST traits) AND row_seccomp STREQUAL "-")
    list(APPEND wrong "filter needs libseccomp's name for the architecture (seccomp)")
  endif()
  if(("static" IN_LIST traits) AND NOT (row_link STREQUAL "static" AND row_triplet STREQUAL "-"))
    list(APPEND wrong "static is this machine's static release program: link static, no triplet")
  endif()
  if(("preloads" IN_LIST traits) AND NOT (row_link STREQUAL "dynamic"))
    list(APPEND wrong "preloads needs a dynamic link: a static program loads no library")
  endif()
  if(("version_mismatch" IN_LIST traits) AND NOT (row_compiler STREQUAL "-"))
    list(APPEND wrong "version_mismatch is this tree's own programs', beside which the copies are built")
  endif()
  if(("implies_exec" IN_LIST traits) AND NOT (row_triplet MATCHES "^i[3-6]86-" OR
      (row_triplet STREQUAL "-" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^i[3-6]86$")))
    list(APPEND wrong "implies_exec is a 32-bit x86 program's")
  endif()
  if(wrong)
    string(REPLACE ";" "\n  " wrong "${wrong}")
    message(FATAL_ERROR "tests/builds.tsv: the ${name} build cannot be as its row says:\n  ${wrong}")
  endif()
endfunction()

# brelt_check_filter(NAME COMMAND): stops configuring where row NAME's
# program, as COMMAND compiles it with the row's options, has a seccomp
# filter and the row does not say filter, or the other way round.
function(brelt_check_filter name command)
  brelt_row(${name})
  string(REPLACE "," ";" options "${row_options}")
  brelt_option_defines("${options}" defines)
  brelt_has_filter("${command}" "${defines}" has)
  string(REPLACE "," ";" traits "${row_traits}")
  if(has AND NOT "filter" IN_LIST traits)
    message(FATAL_ERROR "tests/builds.tsv: the ${name} build has a seccomp filter, "
      "and its row does not say filter")
  elseif(NOT has AND "filter" IN_LIST traits)
    set(target "${row_triplet}")
    if(target STREQUAL "-")
      set(target "this machine")
    endif()
    message(FATAL_ERROR "tests/builds.tsv: the ${name} build says filter, and src/confine.cpp "
      "has no seccomp filter for ${target} with the options ${row_options}")
  endif()
endfunction()

# brelt_windows_build(NAME PROGRAM_VAR WHY_VAR): brelt.exe for 64-bit
# Windows, cross-built with mingw-w64, where it and wine are installed;
# otherwise why not.
function(brelt_windows_build name program_var why_var)
  brelt_row(${name})
  find_program(MINGW_CXX ${row_triplet}-g++)
  find_program(WINE wine)
  find_program(WINESERVER wineserver)
  if(NOT (MINGW_CXX AND WINE AND WINESERVER))
    set(${why_var} "mingw-w64 or wine is not installed" PARENT_SCOPE)
    return()
  endif()
  ExternalProject_Add(brelt-${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/${name}
    CONFIGURE_COMMAND ${brelt_configure_elsewhere}
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64.cmake
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR>
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  set(${program_var} ${CMAKE_BINARY_DIR}/${name}/brelt.exe PARENT_SCOPE)
  set(${why_var} "" PARENT_SCOPE)
endfunction()

# brelt_linux_build(NAME COMMAND PROGRAM_VAR WHY_VAR): brelt for Linux as row
# NAME says, built by COMMAND (brelt_row_compiler's), with the suite's
# preloads alongside in preload/: for another architecture against Debian's
# zlib for it, which tests/cross-zlib.sh unpacks into BRELT_CROSS_ZLIB/DEBIAN;
# for this machine's against its own zlib. Otherwise why not: the row's runs
# says what the suite will run it with, the loader of the cross C library or
# qemu-user.
function(brelt_linux_build name command program_var why_var)
  brelt_row(${name})
  set(why "")
  set(args)
  if(NOT row_triplet STREQUAL "-")
    set(zlib ${BRELT_CROSS_ZLIB}/${row_debian})
    execute_process(COMMAND ${row_triplet}-gcc -print-multiarch
      OUTPUT_VARIABLE multiarch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(row_runs STREQUAL "loader" AND NOT EXISTS /usr/${row_triplet}/lib/ld-linux.so.2)
      set(why "the loader of ${row_triplet}'s C library is not installed")
    elseif(NOT multiarch)
      set(why "${row_triplet}-gcc, which knows where the libraries go, is not installed")
    elseif(NOT EXISTS ${zlib}/usr/lib/${multiarch}/libz.so)
      set(why "Debian's zlib for ${row_debian} is not in ${zlib}: `sh tests/cross-zlib.sh ${BRELT_CROSS_ZLIB} ${row_debian}` fetches it")
    elseif(BRELT_LIBDEFLATE AND NOT EXISTS ${zlib}/usr/lib/${multiarch}/libdeflate.a)
      set(why "Debian's libdeflate for ${row_debian} is not in ${zlib}: `sh tests/cross-zlib.sh ${BRELT_CROSS_ZLIB} ${row_debian}` fetches it")
    endif()
    set(args -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/linux-cross.cmake
      -DBRELT_TRIPLET=${row_triplet} -DBRELT_MULTIARCH=${multiarch} -DBRELT_CROSS_ZLIB=${zlib}
      -DBRELT_COMPILER=${row_compiler})
  else()
    list(GET command 0 cxx)
    set(args -DCMAKE_CXX_COMPILER=${cxx})
  endif()
  if(row_runs MATCHES "^qemu-")
    find_program(QEMU_${name} ${row_runs})
    if(NOT QEMU_${name})
      set(why "${row_runs} is not installed")
    endif()
  endif()
  set(${why_var} "${why}" PARENT_SCOPE)
  if(why)
    return()
  endif()
  if(NOT row_options STREQUAL "-")
    string(REPLACE "," ";" options "${row_options}")
    foreach(option IN LISTS options)
      list(APPEND args -D${option})
    endforeach()
  endif()
  # libdeflate's sum as this tree has it, and its zlib-check twin beside the
  # program where it is dynamic.
  list(APPEND args -DBRELT_LIBDEFLATE=${BRELT_LIBDEFLATE})
  if(row_link STREQUAL "static")
    list(APPEND args -DBRELT_STATIC=ON)
  else()
    list(APPEND args -DBRELT_PRELOADS=ON)
  endif()
  ExternalProject_Add(brelt-${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/${name}
    CONFIGURE_COMMAND ${brelt_configure_elsewhere} ${args}
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR>
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  set(${program_var} ${CMAKE_BINARY_DIR}/${name}/brelt PARENT_SCOPE)
endfunction()
