# SPDX-License-Identifier: Zlib
# BRELT_INFLATE=zlib-rs: brelt -d decodes with zlib-rs, a memory-safe inflate,
# built by Cargo from the Rust crates Debian packages (librust-libz-rs-sys-dev,
# with rustc and cargo: Debian unstable), offline, into a static library
# whose functions carry brelt's prefix; brelt still compresses with zlib's
# deflate. The crate's manifest (src/zlib-rs) and Cargo's home, whose
# configuration puts Debian's folder of crates in crates.io's place, are
# written into the build tree, where the lock file is made.
set(BRELT_CARGO_REGISTRY /usr/share/cargo/registry CACHE PATH
  "The folder of Rust crates that zlib-rs is built from (Debian's)")
set(BRELT_ZLIB_RS_PREFIX brelt_rs_)
find_program(BRELT_CARGO cargo)
if(NOT BRELT_CARGO OR NOT EXISTS "${BRELT_CARGO_REGISTRY}")
  message(FATAL_ERROR "BRELT_INFLATE=zlib-rs builds zlib-rs with cargo from "
    "${BRELT_CARGO_REGISTRY} (Debian unstable: rustc, cargo, librust-libz-rs-sys-dev)")
endif()
if(CMAKE_CROSSCOMPILING)
  message(FATAL_ERROR "BRELT_INFLATE=zlib-rs is built for this machine alone, not cross-built")
endif()

set(dir ${PROJECT_BINARY_DIR}/zlib-rs)
configure_file(${PROJECT_SOURCE_DIR}/src/zlib-rs/Cargo.toml.in ${dir}/Cargo.toml @ONLY)
file(WRITE ${dir}/home/config.toml
  "[source.crates-io]\nreplace-with = \"debian\"\n\n"
  "[source.debian]\ndirectory = \"${BRELT_CARGO_REGISTRY}\"\n\n"
  "[net]\noffline = true\n")
set(archive ${dir}/target/release/libbrelt_zlib_rs.a)
add_custom_command(OUTPUT ${archive}
  COMMAND ${CMAKE_COMMAND} -E env CARGO_HOME=${dir}/home
    LIBZ_RS_SYS_PREFIX=${BRELT_ZLIB_RS_PREFIX}
    ${BRELT_CARGO} build --release --offline --quiet --manifest-path ${dir}/Cargo.toml
    --target-dir ${dir}/target
  DEPENDS ${PROJECT_SOURCE_DIR}/src/zlib-rs/lib.rs ${dir}/Cargo.toml
  COMMENT "Building zlib-rs's inflate with cargo, offline" VERBATIM)
add_custom_target(brelt_zlib_rs_build DEPENDS ${archive})
add_library(brelt_zlib_rs STATIC IMPORTED)
set_target_properties(brelt_zlib_rs PROPERTIES IMPORTED_LOCATION ${archive})
add_dependencies(brelt_zlib_rs brelt_zlib_rs_build)
