// SPDX-License-Identifier: Zlib
// Preloaded into brelt: deflate and inflate break the rules zlib keeps, as
// only a fault in zlib could, so that one of brelt's assertions fails.
// BRELT_BROKEN says how:
//   stream_error   (or unset) deflate and inflate answer Z_STREAM_ERROR
//   input_left     deflate takes no input and gives no output, answering Z_OK
//   no_stream_end  deflate does its work, but answers Z_OK where it ends the
//                  stream
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <zlib.h>

namespace {

using deflate_t = int (*)(z_streamp, int);

deflate_t real_deflate = nullptr;
const char *broken = "stream_error";

bool is(const char *how)
{
    return std::strcmp(broken, how) == 0;
}

// zlib's own deflate, looked up only where it is called: a static brelt
// links this file ahead of libz.a (tests/release/static-start.sh), and
// answers Z_STREAM_ERROR alone.
__attribute__((constructor)) void at_load()
{
    const char *how = std::getenv("BRELT_BROKEN");
    if (how != nullptr && *how != '\0')
        broken = how;
    if (is("no_stream_end"))
        real_deflate = reinterpret_cast<deflate_t>(::dlsym(RTLD_NEXT, "deflate"));
}

} // namespace

extern "C" int deflate(z_streamp strm, int flush)
{
    if (is("input_left"))
        return Z_OK;
    if (is("no_stream_end")) {
        const int ret = real_deflate(strm, flush);
        return ret == Z_STREAM_END ? Z_OK : ret;
    }
    return Z_STREAM_ERROR;
}

extern "C" int inflate(z_streamp /*strm*/, int /*flush*/)
{
    return Z_STREAM_ERROR;
}
