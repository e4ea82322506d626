// SPDX-License-Identifier: Zlib
// Preloaded into brelt: at its first read of standard input, once it is
// confined, the C library ends it as it ends a process it finds broken,
// with a message on standard error (written with writev) and SIGABRT.
// BRELT_FATAL says which:
//
//   overflow   a fortified call found its buffer too small (__chk_fail, as
//              brelt's own __fread_chk would call it)
//   free       free of memory malloc never gave, as a corrupted heap hands it
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

// glibc's, which a fortified call calls where its buffer is too small.
extern "C" [[noreturn]] void
__chk_fail(); // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace {

// Not on the heap, and the size its chunk's header claims is 0. (An address
// malloc could never give, misaligned, faults on MIPS before free can say so.)
alignas(16) char stray[64];

void end(FILE *stream)
{
    static bool done = false;
    const char *how = std::getenv("BRELT_FATAL");
    if (done || stream != stdin || how == nullptr)
        return;
    done = true;
    if (std::strcmp(how, "overflow") == 0)
        __chk_fail();
    if (std::strcmp(how, "free") == 0) {
        void *volatile pointer = stray + 16;
        // NOLINTNEXTLINE(clang-analyzer-unix.Malloc,cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
        std::free(pointer);
    }
}

} // namespace

// brelt's reads of standard input, plain and fortified.
extern "C" std::size_t fread(void *ptr, std::size_t size, std::size_t n, FILE *stream)
{
    using fread_t = std::size_t (*)(void *, std::size_t, std::size_t, FILE *);
    static const auto real = reinterpret_cast<fread_t>(::dlsym(RTLD_NEXT, "fread"));
    end(stream);
    return real(ptr, size, n, stream);
}

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): glibc's own
extern "C" std::size_t __fread_chk(void *ptr, std::size_t ptrlen, std::size_t size, std::size_t n,
                                   FILE *stream)
{
    using chk_t = std::size_t (*)(void *, std::size_t, std::size_t, std::size_t, FILE *);
    static const auto real = reinterpret_cast<chk_t>(::dlsym(RTLD_NEXT, "__fread_chk"));
    end(stream);
    return real(ptr, ptrlen, size, n, stream);
}
