// SPDX-License-Identifier: Zlib
// Included before brelt's own code in a test build: zlib's header as it is,
// but claiming another major version, as a header from another zlib would.
// The library's init functions then answer Z_VERSION_ERROR.
#include <zlib.h>
#undef ZLIB_VERSION
#define ZLIB_VERSION "9.9.9-not-this-zlib"
