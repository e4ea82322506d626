# SPDX-License-Identifier: Zlib
# BRELT_INFLATE=zlib-rs: brelt -d decodes with zlib-rs, a memory-safe inflate,
# built by Cargo from the Rust crates Debian packages (librust-libz-rs-sys-dev,
# with rustc and cargo: Debian unstable), offline, into a static library
# whose functions carry brelt's prefix; brelt still compresses with zlib's
# deflate. cmake/zlib-rs-cargo.cmake writes the crate's manifest (src/zlib-rs)
# and Cargo's home into the build tree, where the lock file is made, and runs
# cargo.
#
# BRELT_ZLIB_RS_ARCHIVE: that library already built (release/zlib-rs.sh
# builds one for each architecture), linked as it is, with no cargo here;
# the way to cross-build brelt on zlib-rs.
set(BRELT_CARGO_REGISTRY /usr/share/cargo/registry CACHE PATH
  "The folder of Rust crates that zlib-rs is built from (Debian's)")
set(BRELT_ZLIB_RS_ARCHIVE "" CACHE FILEPATH
  "zlib-rs's inflate built for the target (release/zlib-rs.sh), or empty to build it with cargo")
include(${CMAKE_CURRENT_LIST_DIR}/zlib-rs-cargo.cmake)
add_library(brelt_zlib_rs STATIC IMPORTED)

if(BRELT_ZLIB_RS_ARCHIVE)
  if(NOT EXISTS "${BRELT_ZLIB_RS_ARCHIVE}")
    message(FATAL_ERROR "BRELT_ZLIB_RS_ARCHIVE: ${BRELT_ZLIB_RS_ARCHIVE} is not there")
  endif()
  if(BUILD_TESTING)
    message(FATAL_ERROR "BRELT_ZLIB_RS_ARCHIVE is for a build without tests (the release "
      "programs'): the test suite builds zlib-rs with cargo, for its panicking program too")
  endif()
  set_target_properties(brelt_zlib_rs PROPERTIES IMPORTED_LOCATION ${BRELT_ZLIB_RS_ARCHIVE})
  return()
endif()

find_program(BRELT_CARGO cargo)
if(NOT BRELT_CARGO OR NOT EXISTS "${BRELT_CARGO_REGISTRY}")
  message(FATAL_ERROR "BRELT_INFLATE=zlib-rs builds zlib-rs with cargo from "
    "${BRELT_CARGO_REGISTRY} (Debian unstable: rustc, cargo, librust-libz-rs-sys-dev), "
    "or links BRELT_ZLIB_RS_ARCHIVE")
endif()
if(CMAKE_CROSSCOMPILING)
  message(FATAL_ERROR "BRELT_INFLATE=zlib-rs builds zlib-rs with cargo for this machine alone: "
    "cross-built, it links BRELT_ZLIB_RS_ARCHIVE (release/zlib-rs.sh)")
endif()

# brelt_zlib_rs_library(NAME DIR COMMENT [FEATURE...]): the library as the
# imported target NAME, built by cargo in DIR with the crate's FEATUREs.
function(brelt_zlib_rs_library library dir comment)
  set(archive ${dir}/target/release/libbrelt_zlib_rs.a)
  add_custom_command(OUTPUT ${archive}
    COMMAND ${CMAKE_COMMAND} -D DIR=${dir} -D REGISTRY=${BRELT_CARGO_REGISTRY}
      -D CARGO=${BRELT_CARGO} "-D FEATURES=${ARGN}"
      -P ${PROJECT_SOURCE_DIR}/cmake/zlib-rs-cargo.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/src/zlib-rs/lib.rs ${PROJECT_SOURCE_DIR}/src/zlib-rs/Cargo.toml.in
      ${PROJECT_SOURCE_DIR}/cmake/zlib-rs-cargo.cmake
    COMMENT "${comment}" VERBATIM)
  add_custom_target(${library}_build DEPENDS ${archive})
  if(NOT TARGET ${library})
    add_library(${library} STATIC IMPORTED)
  endif()
  set_target_properties(${library} PROPERTIES IMPORTED_LOCATION ${archive})
  add_dependencies(${library} ${library}_build)
endfunction()

# brelt's library, and the test suite's, the same with the panic-probe
# feature, in a folder of its own so that neither is built over the other:
# only what the suite builds asks for it.
brelt_zlib_rs_library(brelt_zlib_rs ${PROJECT_BINARY_DIR}/zlib-rs
  "Building zlib-rs's inflate with cargo, offline")
brelt_zlib_rs_library(brelt_zlib_rs_probe ${PROJECT_BINARY_DIR}/zlib-rs-probe
  "Building zlib-rs's inflate with cargo, offline, with the test suite's panicking inflate"
  panic-probe)
