// SPDX-License-Identifier: Zlib
#pragma once

#include <cstddef>

// Gives up, for the rest of the process, everything brelt does not need once
// its command line is accepted: it keeps reading standard input, writing
// standard output and error, and using memory, of which it holds first room
// for memory bytes more than it was given, and can have no more. False where
// that room could not be had: brelt is out of memory. Otherwise it never
// fails: where the kernel offers no way to confine, brelt runs as it would
// otherwise.
bool confine(std::size_t memory);
