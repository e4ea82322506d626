# SPDX-License-Identifier: Zlib
# Cargo's build of zlib-rs's inflate, for the build tree (cmake/zlib-rs.cmake
# runs it) and for the release's archives of each architecture
# (release/zlib-rs.sh), one way for both:
#
#   cmake -D DIR=... [-D TARGET=TRIPLE -D SYSROOT=...] [-D REGISTRY=...]
#         [-D FEATURES=...] -P cmake/zlib-rs-cargo.cmake
#
# writes the crate's manifest (src/zlib-rs) and Cargo's home, whose
# configuration puts Debian's folder of crates in crates.io's place, into
# DIR, and has cargo build the static library offline into DIR/target, for
# TARGET (a Rust triple) with that target's core library from SYSROOT, or
# for this machine, with the crate's FEATURES (the test suite's
# panic-probe) if any. Its functions carry brelt's prefix, BRELT_ZLIB_RS_PREFIX,
# which CMakeLists.txt renames zlib.h's inflate functions to. Included, it
# sets the prefix alone.
set(BRELT_ZLIB_RS_PREFIX brelt_rs_)
if(NOT CMAKE_SCRIPT_MODE_FILE)
  return()
endif()

get_filename_component(PROJECT_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
if(NOT DIR)
  message(FATAL_ERROR "usage: cmake -D DIR=... [-D TARGET=TRIPLE -D SYSROOT=...] -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
if(NOT REGISTRY)
  set(REGISTRY /usr/share/cargo/registry)
endif()
if(NOT CARGO)
  set(CARGO cargo)
endif()
file(STRINGS ${PROJECT_SOURCE_DIR}/CMakeLists.txt line REGEX "^project\\(brelt VERSION ")
string(REGEX REPLACE "^project\\(brelt VERSION ([^ )]+).*" "\\1" PROJECT_VERSION "${line}")
configure_file(${PROJECT_SOURCE_DIR}/src/zlib-rs/Cargo.toml.in ${DIR}/Cargo.toml @ONLY)
file(WRITE ${DIR}/home/config.toml
  "[source.crates-io]\nreplace-with = \"debian\"\n\n"
  "[source.debian]\ndirectory = \"${REGISTRY}\"\n\n"
  "[net]\noffline = true\n")

# The source's folder named alike wherever it is checked out, so that the
# archive is the same bytes from any checkout. Cargo splits RUSTFLAGS at
# blanks: the folders must have none.
set(flags --remap-path-prefix=${PROJECT_SOURCE_DIR}=brelt)
set(target_args)
if(TARGET)
  set(target_args --target ${TARGET})
  if(SYSROOT)
    list(APPEND flags --sysroot ${SYSROOT})
  endif()
endif()
if(FEATURES)
  list(APPEND target_args --features ${FEATURES})
endif()
list(JOIN flags " " flags)
set(env CARGO_HOME=${DIR}/home LIBZ_RS_SYS_PREFIX=${BRELT_ZLIB_RS_PREFIX} "RUSTFLAGS=${flags}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${env}
    ${CARGO} build --release --offline --quiet --manifest-path ${DIR}/Cargo.toml
    --target-dir ${DIR}/target ${target_args}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cargo could not build zlib-rs's inflate${target_args}")
endif()
