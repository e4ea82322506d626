# SPDX-License-Identifier: Zlib
# The hardening a distribution's build flags give a program, and a little
# more, and a build whose output does not depend on where it was made.
#
# Each flag is added only where the compiler takes it without a word, as a
# build with warnings as errors would (clang takes a flag for another
# architecture with a warning that it is unused), and the packager's own
# CXXFLAGS or LDFLAGS say nothing of the same thing, so that a packager's
# choice, made in either direction, always stands.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

string(TOUPPER "${CMAKE_BUILD_TYPE}" _brelt_config)
set(_brelt_cxxflags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${_brelt_config}}")
set(_brelt_ldflags "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${_brelt_config}}")

set(BRELT_HARDENING_COMPILE)
set(BRELT_HARDENING_LINK)

# Adds flag to BRELT_HARDENING_<kind> (COMPILE or LINK) unless the packager's
# flags match chosen or the toolchain refuses it.
function(brelt_harden kind flag chosen)
  string(MAKE_C_IDENTIFIER "brelt_takes${flag}" takes)
  set(CMAKE_REQUIRED_FLAGS -Werror)
  if(kind STREQUAL "COMPILE")
    if(_brelt_cxxflags MATCHES "${chosen}")
      return()
    endif()
    check_cxx_compiler_flag(${flag} ${takes})
  else()
    if(_brelt_ldflags MATCHES "${chosen}")
      return()
    endif()
    check_linker_flag(CXX ${flag} ${takes})
  endif()
  if(${takes})
    set(BRELT_HARDENING_${kind} ${BRELT_HARDENING_${kind}} ${flag} PARENT_SCOPE)
  endif()
endfunction()

# PE has its own forms of these (and the flags need libssp there).
if(NOT WIN32)
  brelt_harden(COMPILE -fstack-protector-strong "stack-protector")
  brelt_harden(COMPILE -fstack-clash-protection "stack-clash-protection")
  brelt_harden(COMPILE -fcf-protection "cf-protection")
  brelt_harden(COMPILE -mbranch-protection=standard "branch-protection")
  # Fortified calls need the optimiser; glibc warns without it.
  if(NOT _brelt_cxxflags MATCHES "_FORTIFY_SOURCE")
    list(APPEND BRELT_HARDENING_COMPILE $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  endif()
  brelt_harden(LINK -Wl,-z,relro "relro")
  brelt_harden(LINK -Wl,-z,now "-z[ ,]*(now|lazy)")
endif()

# The same program from any folder, inside the source tree or not: paths in
# __FILE__ (an assertion's message) and in debug information are relative to
# the source tree, and the folder the compiler runs in, the build folder
# (debug information's DW_AT_comp_dir, and so the build id), is ".". Where
# both apply, the build folder's, more specific, is the one taken.
set(BRELT_REPRODUCIBLE_COMPILE
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
  -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
