# SPDX-License-Identifier: Zlib
# cmake -D from=DESCRIPTION -D to=DESCRIPTION -D name=NAME -D kernel=KERNEL
# -P describe.cmake: a build's description (tests/run.hpp), as that build
# runs on the kernel KERNEL, named NAME: the same program, traits and all,
# with its name and a column kernel.
file(STRINGS ${from} lines)
set(content "# brelt's build ${name}, as the test suite runs it on the ${kernel} kernel\n")
foreach(line IN LISTS lines)
  if(line MATCHES "^#")
    continue()
  elseif(line MATCHES "^name=")
    set(line "name=${name}")
  endif()
  string(APPEND content "${line}\n")
endforeach()
string(APPEND content "kernel=${kernel}\n")
file(WRITE ${to} "${content}")
