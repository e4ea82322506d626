// SPDX-License-Identifier: Zlib
// i386's numbers of the calls brelt_sandbox may refuse, from i386's own
// header, which cannot share a file with this machine's.
#include <asm/unistd_32.h>

#include "sandbox_calls.hpp"

const long i386_calls[sandbox_calls] = {
    __NR_seccomp,   __NR_landlock_create_ruleset,
    __NR_prctl,     __NR_personality,
    __NR_setrlimit, __NR_prlimit64,
    __NR_ptrace,    __NR_capset,
};
