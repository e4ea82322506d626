# SPDX-License-Identifier: Zlib
# The builds of brelt for other systems and architectures that the test suite
# runs, each made by an ExternalProject of this same source tree. Included by
# tests/CMakeLists.txt, which says which builds there are (tests/builds.tsv).
include(ExternalProject)

# Each is configured afresh in its own folder, without the CFLAGS, CXXFLAGS,
# CPPFLAGS and LDFLAGS a packager exports for this machine's build: they are
# for this machine's compiler and linker, which the other targets' are not.
set(brelt_configure_elsewhere ${CMAKE_COMMAND} -E env --unset=CFLAGS --unset=CXXFLAGS
  --unset=CPPFLAGS --unset=LDFLAGS ${CMAKE_COMMAND} -S <SOURCE_DIR> -B <BINARY_DIR> -G Ninja)

# brelt_windows_build(PROGRAM_VAR WHY_VAR): brelt.exe for 64-bit Windows,
# cross-built with mingw-w64, where it and wine are installed; otherwise
# why not.
function(brelt_windows_build program_var why_var)
  find_program(MINGW_CXX x86_64-w64-mingw32-g++)
  find_program(WINE wine)
  find_program(WINESERVER wineserver)
  if(NOT (MINGW_CXX AND WINE AND WINESERVER))
    set(${why_var} "mingw-w64 or wine is not installed" PARENT_SCOPE)
    return()
  endif()
  ExternalProject_Add(brelt-windows
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/windows
    CONFIGURE_COMMAND ${brelt_configure_elsewhere}
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64.cmake
      -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR>
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  set(${program_var} ${CMAKE_BINARY_DIR}/windows/brelt.exe PARENT_SCOPE)
  set(${why_var} "" PARENT_SCOPE)
endfunction()

# brelt_linux_build(NAME DEBIAN TRIPLET RUNS PROGRAM_VAR WHY_VAR): brelt for
# another Linux architecture, cross-built with Debian's g++-TRIPLET against
# Debian's zlib (and libdeflate, as BRELT_LIBDEFLATE says) for DEBIAN, which
# tests/cross-zlib.sh unpacks into BRELT_CROSS_ZLIB/DEBIAN, with the suite's
# preloads built alongside in preload/; otherwise why not. RUNS is how the suite will run it: loader
# needs the cross C library's loader, qemu-NAME qemu-user.
set(BRELT_CROSS_ZLIB ${PROJECT_SOURCE_DIR}/build/cross CACHE PATH
  "Folder of Debian's zlib for each other architecture, as tests/cross-zlib.sh makes it")
function(brelt_linux_build name debian triplet runs program_var why_var)
  find_program(CROSS_CXX_${name} ${triplet}-g++)
  set(zlib ${BRELT_CROSS_ZLIB}/${debian})
  execute_process(COMMAND ${triplet}-gcc -print-multiarch
    OUTPUT_VARIABLE multiarch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(why "")
  if(NOT CROSS_CXX_${name})
    set(why "${triplet}-g++ is not installed")
  elseif(runs STREQUAL "loader" AND NOT EXISTS /usr/${triplet}/lib/ld-linux.so.2)
    set(why "the loader of ${triplet}'s C library is not installed")
  elseif(runs MATCHES "^qemu-")
    find_program(QEMU_${name} ${runs})
    if(NOT QEMU_${name})
      set(why "${runs} is not installed")
    endif()
  endif()
  if(NOT why AND NOT EXISTS ${zlib}/usr/lib/${multiarch}/libz.so)
    set(why "Debian's zlib for ${debian} is not in ${zlib} (tests/cross-zlib.sh)")
  elseif(NOT why AND BRELT_LIBDEFLATE AND NOT EXISTS ${zlib}/usr/lib/${multiarch}/libdeflate.a)
    set(why "Debian's libdeflate for ${debian} is not in ${zlib} (tests/cross-zlib.sh)")
  endif()
  set(${why_var} "${why}" PARENT_SCOPE)
  if(why)
    return()
  endif()
  ExternalProject_Add(brelt-${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/${name}
    CONFIGURE_COMMAND ${brelt_configure_elsewhere}
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/linux-cross.cmake
      -DBRELT_TRIPLET=${triplet} -DBRELT_MULTIARCH=${multiarch}
      -DBRELT_CROSS_ZLIB=${zlib} -DBRELT_LIBDEFLATE=${BRELT_LIBDEFLATE}
      -DCMAKE_BUILD_TYPE=Release -DBRELT_PRELOADS=ON
      -DBUILD_TESTING=OFF
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR>
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  set(${program_var} ${CMAKE_BINARY_DIR}/${name}/brelt PARENT_SCOPE)
endfunction()
