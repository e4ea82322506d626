# SPDX-License-Identifier: Zlib
# What is installed beside the program, the Debian package and the source
# archive, all with time stamps from SOURCE_DATE_EPOCH, so that two builds of
# one commit give the same bytes wherever and whenever they are made.
include(GNUInstallDirs)

set(brelt_authors "the brelt authors <maintainers@users.noreply.c-seed-93db1be0.example>")
set(BRELT_MAINTAINER "${brelt_authors}" CACHE STRING
  "Maintainer of the Debian package, as Name <address>; empty for the project's own")
# A packager who clears it gets the project's own, not a package without one.
if(BRELT_MAINTAINER STREQUAL "")
  set(maintainer "${brelt_authors}")
else()
  set(maintainer "${BRELT_MAINTAINER}")
endif()

find_package(Git QUIET)

# The time of the source: the packager's SOURCE_DATE_EPOCH, else the commit
# a source archive was made from, else the last commit of the checkout.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(BRELT_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/source-date archived LIMIT_COUNT 1)
  if(archived MATCHES "^[0-9]+$")
    set(BRELT_SOURCE_DATE_EPOCH ${archived})
  else()
    if(GIT_FOUND)
      execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE BRELT_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_QUIET)
    endif()
    if(NOT BRELT_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
      string(TIMESTAMP BRELT_SOURCE_DATE_EPOCH "%s" UTC)
      message(WARNING "No SOURCE_DATE_EPOCH and no commit to take it from: the "
        "build's time stamps are the time of this build, and it is not reproducible.")
    endif()
  endif()
endif()
# string(TIMESTAMP) and CPack take their times from here.
set(ENV{SOURCE_DATE_EPOCH} ${BRELT_SOURCE_DATE_EPOCH})
string(TIMESTAMP BRELT_DATE "%Y-%m-%d" UTC)

# Writes text to the build tree's file name, touching it only when the text
# changed.
function(brelt_write name text)
  file(WRITE ${PROJECT_BINARY_DIR}/${name}.new "${text}")
  configure_file(${PROJECT_BINARY_DIR}/${name}.new ${PROJECT_BINARY_DIR}/${name} COPYONLY)
  file(REMOVE ${PROJECT_BINARY_DIR}/${name}.new)
endfunction()

find_program(GZIP gzip REQUIRED)
# gzip -9n: the smallest file, and no name or time stamp inside it.
function(brelt_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${GZIP} -9n -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
endfunction()

# The manual page, with the version and the source's date.
configure_file(man/brelt.1.in brelt.1 @ONLY)
brelt_gzip(${PROJECT_BINARY_DIR}/brelt.1 ${PROJECT_BINARY_DIR}/brelt.1.gz)

# The copyright file in Debian's machine-readable form, from LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX REPLACE "\n$" "" license "${license}")
string(REGEX REPLACE "^Copyright \\(c\\) ([^\n]*)\n\n" "" license_text "${license}")
set(holder ${CMAKE_MATCH_1})
string(REGEX REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REGEX REPLACE "\n" "\n " license_text " ${license_text}")
# brelt -d links libdeflate's Adler-32 sum in (CMakeLists.txt), whose
# licence asks that its notice go with every copy.
set(linked_in "")
if(BRELT_LIBDEFLATE)
  set(linked_in "Comment: The program holds libdeflate's Adler-32 sum, linked in from
 Debian's libdeflate-dev, under this notice:
 .
 Copyright 2016, 2018 Eric Biggers
 .
 Permission is hereby granted, free of charge, to any person obtaining a
 copy of this software and associated documentation files (the
 \"Software\"), to deal in the Software without restriction, including
 without limitation the rights to use, copy, modify, merge, publish,
 distribute, sublicense, and/or sell copies of the Software, and to permit
 persons to whom the Software is furnished to do so, subject to the
 following conditions:
 .
 The above copyright notice and this permission notice shall be included
 in all copies or substantial portions of the Software.
 .
 THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS
 OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF
 MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN
 NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM,
 DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR
 OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE
 USE OR OTHER DEALINGS IN THE SOFTWARE.
")
endif()
brelt_write(copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: brelt
${linked_in}
Files: *
Copyright: ${holder}
License: Zlib
${license_text}
")

# Debian's changelog, from CHANGELOG.md: each "## VERSION - YYYY-MM-DD"
# section and its "- " items. A second release on one day gives its time too,
# "YYYY-MM-DD HH:MM" (UTC), for Debian's entries must each be newer than the
# one below.
function(brelt_rfc2822 date time var)
  string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" ok "${date}")
  if(NOT ok)
    message(FATAL_ERROR "CHANGELOG.md: ${date} is not a YYYY-MM-DD date")
  endif()
  set(year ${CMAKE_MATCH_1})
  math(EXPR y "${CMAKE_MATCH_1}")
  math(EXPR m "${CMAKE_MATCH_2}")
  math(EXPR d "${CMAKE_MATCH_3}")
  # Days since 1970-01-01 of a proleptic Gregorian date, for the weekday.
  if(m LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR yoe "${y} - ${era} * 400")
  math(EXPR mp "(${m} + 9) % 12")
  math(EXPR doy "(153 * ${mp} + 2) / 5 + ${d} - 1")
  math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
  math(EXPR days "${era} * 146097 + ${doe} - 719468")
  math(EXPR wd "(${days} + 4) % 7")
  math(EXPR mi "${m} - 1")
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET weekdays ${wd} wday)
  list(GET months ${mi} mon)
  if(time STREQUAL "")
    set(time "00:00")
  endif()
  set(${var} "${wday}, ${d} ${mon} ${year} ${time}:00 +0000" PARENT_SCOPE)
endfunction()

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/LICENSE)
# Read as a list of lines, a semicolon in the text standing in for itself.
file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG.md lines)
string(REPLACE ";" "@semicolon@" lines "${lines}")
string(REPLACE "\n" ";" lines "${lines}")
set(changelog "")
set(version "")
foreach(line IN LISTS lines)
  if(line MATCHES "^## ([^ ]+) - ([0-9-]+)( ([0-2][0-9]:[0-5][0-9]))?$")
    if(version)
      string(APPEND changelog "\n -- ${maintainer}  ${stamp}\n\n")
    endif()
    set(version ${CMAKE_MATCH_1})
    brelt_rfc2822("${CMAKE_MATCH_2}" "${CMAKE_MATCH_4}" stamp)
    string(APPEND changelog "brelt (${version}) unstable; urgency=medium\n\n")
  elseif(version AND line MATCHES "^- (.*)")
    string(APPEND changelog "  * ${CMAKE_MATCH_1}\n")
  elseif(version AND line MATCHES "^  +(.*)")
    string(APPEND changelog "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
if(NOT version)
  message(FATAL_ERROR "CHANGELOG.md has no \"## VERSION - YYYY-MM-DD\" section")
endif()
string(APPEND changelog "\n -- ${maintainer}  ${stamp}\n")
string(REGEX MATCH "brelt \\(([^)]+)\\)" newest "${changelog}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG.md's newest section is ${CMAKE_MATCH_1}, "
    "not the project's version ${PROJECT_VERSION}")
endif()
string(REPLACE "@semicolon@" ";" changelog "${changelog}")
brelt_write(changelog "${changelog}")
brelt_gzip(${PROJECT_BINARY_DIR}/changelog ${PROJECT_BINARY_DIR}/changelog.gz)

add_custom_target(brelt-docs ALL
  DEPENDS ${PROJECT_BINARY_DIR}/brelt.1.gz ${PROJECT_BINARY_DIR}/changelog.gz)

# cmake --install puts the program and its manual page in place, and nothing
# else: a distribution's packaging writes its own copyright file and
# changelog. brelt's own .deb carries these, as component deb, which only
# cpack installs.
install(TARGETS brelt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/brelt.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)

# cpack -G DEB: the package's dependencies (zlib1g, libc6) come from what the
# program is linked against.
set(CPACK_PACKAGE_NAME brelt)
set(CPACK_PACKAGE_CONTACT "${maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compress or decompress a zlib stream")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "brelt is a filter: it compresses standard input into a zlib stream on\n standard output, or with -d decompresses one.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# One package, with what cmake --install installs and the copyright file and
# changelog Debian's policy asks of it.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified deb)
# cpack runs later, in an environment of its own: it is given the same time.
configure_file(cmake/cpack-options.cmake.in cpack-options.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack-options.cmake)
include(CPack)

# The source archive, brelt-VERSION.tar.gz, of the commit checked out: made by
# git, so that the archive of a commit is the same bytes whoever makes it.
# An unpacked archive is not a checkout, and is the release already.
set(archive brelt-${PROJECT_VERSION}.tar)
set(checkout "")
if(GIT_FOUND)
  # brelt's own checkout, not one it happens to be unpacked inside of.
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --show-toplevel
    OUTPUT_VARIABLE checkout OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  file(REAL_PATH "${PROJECT_SOURCE_DIR}" source)
  if(checkout)
    file(REAL_PATH "${checkout}" checkout)
  endif()
endif()
if(checkout AND checkout STREQUAL source)
  add_custom_target(dist
    COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} archive --format=tar
            --prefix=brelt-${PROJECT_VERSION}/ -o ${PROJECT_BINARY_DIR}/${archive} HEAD
    COMMAND ${GZIP} -9nf ${PROJECT_BINARY_DIR}/${archive}
    COMMENT "Making ${archive}.gz from the commit checked out"
    VERBATIM)
else()
  add_custom_target(dist
    COMMAND ${CMAKE_COMMAND} -E echo
      "dist makes ${archive}.gz from a git checkout of brelt, and ${PROJECT_SOURCE_DIR} is not one: an unpacked source archive is the release already."
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()
