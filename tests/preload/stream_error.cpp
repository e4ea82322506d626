// SPDX-License-Identifier: Zlib
// Preloaded into brelt: deflate and inflate answer Z_STREAM_ERROR, which only
// a fault in zlib could make them do, so that brelt's assertion fails.
#include <zlib.h>

extern "C" int deflate(z_streamp /*strm*/, int /*flush*/)
{
    return Z_STREAM_ERROR;
}

extern "C" int inflate(z_streamp /*strm*/, int /*flush*/)
{
    return Z_STREAM_ERROR;
}
