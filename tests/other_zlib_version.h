// SPDX-License-Identifier: Zlib
// Included before brelt's own code in a test build: zlib's header as it is,
// but claiming the version BRELT_ZLIB_VERSION, as a header from another zlib
// would. zlib's init functions compare only the version's first character
// with their own: another major version makes them answer Z_VERSION_ERROR.
#include <zlib.h>
#undef ZLIB_VERSION
#define ZLIB_VERSION BRELT_ZLIB_VERSION
