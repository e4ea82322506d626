# SPDX-License-Identifier: Zlib
# The release programs (release/programs.sh), as targets of the build.
#
# `programs`, in every build tree: the release, from Debian's zlib for each
# architecture fetched afresh (tests/cross-zlib.sh), into
# BUILD/brelt-VERSION; `cmake --workflow --preset programs` builds it in
# build/programs. It fails unless every program is built, and built
# reproducibly.
set(BRELT_RELEASE_DIR ${CMAKE_BINARY_DIR}/brelt-${PROJECT_VERSION})
add_custom_target(programs
  COMMAND sh ${PROJECT_SOURCE_DIR}/release/programs.sh --fetch ${PROJECT_SOURCE_DIR}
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
  list(APPEND inputs ${PROJECT_SOURCE_DIR}/CMakeLists.txt ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/man/brelt.1.in
    ${PROJECT_SOURCE_DIR}/tests/builds.tsv)
  add_custom_command(OUTPUT ${work}/made
    COMMAND sh ${PROJECT_SOURCE_DIR}/release/programs.sh --allow-missing ${PROJECT_SOURCE_DIR}
            ${out} ${work} ${cross}
    COMMAND ${CMAKE_COMMAND} -E touch ${work}/made
    DEPENDS ${inputs}
    COMMENT "Making the release programs in ${out}, each twice"
    USES_TERMINAL
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${work}/made)
endfunction()
