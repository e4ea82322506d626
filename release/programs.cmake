# SPDX-License-Identifier: Zlib
# The release programs (release/programs.sh), as targets of the build.
#
# `programs`, in every build tree: the release, from Debian's zlib for each
# architecture fetched afresh (tests/cross-zlib.sh), into
# BUILD/brelt-VERSION; `cmake --workflow --preset programs` builds it in
# build/programs. It fails unless every program is built, and built
# reproducibly.
#
# BRELT_ZLIB_RS_ARCHIVES: the folder release/zlib-rs.sh made in Debian
# unstable, whose archives the Linux programs decode with where they keep to
# the size allowed; without it, every program decodes with zlib's inflate,
# and configuring and programs.sh say so.
set(BRELT_ZLIB_RS_ARCHIVES "" CACHE PATH
  "zlib-rs's inflate for each architecture, from release/zlib-rs.sh, for the release programs")
set(BRELT_ZLIB_RS_ARGS)
if(BRELT_ZLIB_RS_ARCHIVES)
  if(NOT EXISTS ${BRELT_ZLIB_RS_ARCHIVES}/manifest)
    message(FATAL_ERROR "BRELT_ZLIB_RS_ARCHIVES: ${BRELT_ZLIB_RS_ARCHIVES} has no manifest: "
      "it is the folder release/zlib-rs.sh makes")
  endif()
  set(BRELT_ZLIB_RS_ARGS --zlib-rs ${BRELT_ZLIB_RS_ARCHIVES})
else()
  message(STATUS "BRELT_ZLIB_RS_ARCHIVES is not set: the release programs decode with zlib's "
    "inflate (docs/releases.md, \"zlib-rs\")")
endif()
set(BRELT_RELEASE_DIR ${CMAKE_BINARY_DIR}/brelt-${PROJECT_VERSION})
add_custom_target(programs
  COMMAND sh ${PROJECT_SOURCE_DIR}/release/programs.sh --fetch ${BRELT_ZLIB_RS_ARGS} ${PROJECT_SOURCE_DIR}
          ${BRELT_RELEASE_DIR} ${CMAKE_BINARY_DIR}/programs-work ${CMAKE_BINARY_DIR}/programs-cross
  COMMENT "Making the release programs in ${BRELT_RELEASE_DIR}"
  USES_TERMINAL
  VERBATIM)

# brelt_test_programs(TARGET OUT_DIR WORK_DIR CROSS_DIR): for the test
# suite, a target that makes them into OUT_DIR from the zlib already in
# CROSS_DIR, passing over those this machine cannot make (WORK_DIR/missing
# says why, for their checks to skip), again whenever what goes into them
# has changed.
function(brelt_test_programs target out work cross)
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/* ${PROJECT_SOURCE_DIR}/cmake/* ${PROJECT_SOURCE_DIR}/release/*)
  if(BRELT_ZLIB_RS_ARCHIVES)
    file(GLOB_RECURSE archives CONFIGURE_DEPENDS ${BRELT_ZLIB_RS_ARCHIVES}/*)
    list(APPEND inputs ${archives})
  endif()
  list(APPEND inputs ${PROJECT_SOURCE_DIR}/CMakeLists.txt ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/man/brelt.1.in
    ${PROJECT_SOURCE_DIR}/tests/builds.tsv)
  add_custom_command(OUTPUT ${work}/made
    COMMAND sh ${PROJECT_SOURCE_DIR}/release/programs.sh --allow-missing ${BRELT_ZLIB_RS_ARGS}
            ${PROJECT_SOURCE_DIR} ${out} ${work} ${cross}
    COMMAND ${CMAKE_COMMAND} -E touch ${work}/made
    DEPENDS ${inputs}
    COMMENT "Making the release programs in ${out}, each twice"
    USES_TERMINAL
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${work}/made)
endfunction()
