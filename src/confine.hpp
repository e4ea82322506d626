// SPDX-License-Identifier: Zlib
#pragma once

#include <cstddef>

// Gives up, for the rest of the process, everything brelt does not need once
// its command line is accepted: it keeps reading standard input, writing
// standard output and error, and using memory. It never fails: where the
// kernel offers no way to confine, brelt runs as it would otherwise.
void confine();

// Holds, for after confine(), size more bytes than malloc has given: the
// heap, which confine() then lets grow no further, keeps room for them, and
// the C library's malloc is told to keep what it has and take nothing from
// elsewhere. False where they cannot be had.
bool hold_memory(std::size_t size);
