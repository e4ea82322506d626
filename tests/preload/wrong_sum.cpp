// SPDX-License-Identifier: Zlib
// Preloaded into brelt: zlib's adler32 gives a sum one off the true one, as a
// zlib with a fault in it would, so that wherever zlib checks a stream's
// Adler-32 itself it refuses every stream. Debian's zlib calls adler32
// through its own exported name, which the preload answers for.
#include <dlfcn.h>

namespace {

using adler32_t = unsigned long (*)(unsigned long, const unsigned char *, unsigned);

adler32_t real_adler32 = nullptr;

// Before main: brelt's confinement may refuse what dlsym would need later.
__attribute__((constructor)) void at_load()
{
    real_adler32 = reinterpret_cast<adler32_t>(::dlsym(RTLD_NEXT, "adler32"));
}

} // namespace

extern "C" unsigned long adler32(unsigned long adler, const unsigned char *buf, unsigned len)
{
    return real_adler32(adler, buf, len) ^ 1U;
}
