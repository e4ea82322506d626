// SPDX-License-Identifier: Zlib
#pragma once

// Gives up, for the rest of the process, everything brelt does not need once
// its command line is accepted: it keeps reading standard input, writing
// standard output and error, and using memory. It never fails: where the
// kernel offers no way to confine, brelt runs as it would otherwise.
void confine();
