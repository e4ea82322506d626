// SPDX-License-Identifier: Zlib
// The calls brelt_sandbox may refuse, as indexes into i386's numbers, which
// sandbox_i386.cpp takes from i386's own header.
#pragma once

enum sandbox_call {
    call_seccomp,
    call_landlock_create_ruleset,
    call_prctl,
    call_personality,
    call_setrlimit,
    call_prlimit64,
    call_capset,
    sandbox_calls
};

extern const long i386_calls[sandbox_calls];
