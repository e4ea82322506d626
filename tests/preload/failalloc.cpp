// SPDX-License-Identifier: Zlib
// Preloaded into brelt: counts the allocations the run makes once main has
// started and, with BRELT_FAIL_ALLOC=k, makes the k-th of them fail (null,
// with errno ENOMEM). At exit it reports "failalloc: allocations N failed F"
// on standard error, the one descriptor a confined brelt may still write.
// Only a program whose name begins with "brelt" is touched, so a launcher in
// front of it (valgrind's) is left alone.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace {

using malloc_t = void *(*)(std::size_t);
using calloc_t = void *(*)(std::size_t, std::size_t);
using realloc_t = void *(*)(void *, std::size_t);
using memalign_t = int (*)(void **, std::size_t, std::size_t);
using free_t = void (*)(void *);
using main_t = int (*)(int, char **, char **);
using start_t = int (*)(main_t, int, char **, void (*)(), void (*)(), void (*)(), void *);

malloc_t real_malloc = nullptr;
calloc_t real_calloc = nullptr;
realloc_t real_realloc = nullptr;
memalign_t real_memalign = nullptr;
free_t real_free = nullptr;
main_t real_main = nullptr;

bool counting = false;
long fail_at = 0;
long allocations = 0;
long failed = 0;

// dlsym may itself ask for memory before calloc is known: a little from here.
alignas(16) char early[4096];
std::size_t early_used = 0;

void *early_alloc(std::size_t size)
{
    size = (size + 15) & ~static_cast<std::size_t>(15);
    if (early_used + size > sizeof early)
        return nullptr;
    void *p = early + early_used;
    early_used += size;
    return p;
}

void resolve()
{
    static bool busy = false;
    if (real_malloc != nullptr || busy)
        return;
    busy = true;
    real_calloc = reinterpret_cast<calloc_t>(::dlsym(RTLD_NEXT, "calloc"));
    real_realloc = reinterpret_cast<realloc_t>(::dlsym(RTLD_NEXT, "realloc"));
    real_free = reinterpret_cast<free_t>(::dlsym(RTLD_NEXT, "free"));
    real_memalign = reinterpret_cast<memalign_t>(::dlsym(RTLD_NEXT, "posix_memalign"));
    real_malloc = reinterpret_cast<malloc_t>(::dlsym(RTLD_NEXT, "malloc"));
    busy = false;
}

// True when this allocation is the one to fail.
bool fail_this()
{
    if (!counting)
        return false;
    if (++allocations != fail_at)
        return false;
    ++failed;
    errno = ENOMEM;
    return true;
}

void report()
{
    if (!counting)
        return;
    char line[64];
    const int n = std::snprintf(line, sizeof line, "failalloc: allocations %ld failed %ld\n",
                                allocations, failed);
    (void)!::write(2, line, static_cast<std::size_t>(n));
}

int counted_main(int argc, char **argv, char **envp)
{
    const char *name = std::strrchr(argv[0], '/');
    name = name != nullptr ? name + 1 : argv[0];
    if (std::strncmp(name, "brelt", 5) == 0) {
        const char *k = std::getenv("BRELT_FAIL_ALLOC");
        fail_at = k != nullptr ? std::strtol(k, nullptr, 10) : 0;
        (void)std::atexit(report);
        counting = true;
    }
    return real_main(argc, argv, envp);
}

} // namespace

// glibc's own names, which these interpose. powerpc's glibc starts a
// program with another __libc_start_main: main and its neighbours come in a
// record of their own, after the auxiliary vector.
#if defined(__powerpc__)
struct startup_info {
    void *sda_base;
    main_t main;
    void (*init)();
    void (*fini)();
};
using ppc_start_t = int (*)(int, char **, char **, void *, void (*)(), startup_info *, char **);

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" int __libc_start_main(int argc, char **argv, char **envp, void *auxv,
                                 void (*rtld_fini)(), startup_info *info, char **stack_on_entry)
{
    static startup_info counted;
    counted = *info;
    real_main = info->main;
    counted.main = counted_main;
    const auto start = reinterpret_cast<ppc_start_t>(::dlsym(RTLD_NEXT, "__libc_start_main"));
    return start(argc, argv, envp, auxv, rtld_fini, &counted, stack_on_entry);
}
#else
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" int __libc_start_main(main_t main, int argc, char **argv, void (*init)(), void (*fini)(),
                                 void (*rtld_fini)(), void *stack_end)
{
    real_main = main;
    const auto start = reinterpret_cast<start_t>(::dlsym(RTLD_NEXT, "__libc_start_main"));
    return start(counted_main, argc, argv, init, fini, rtld_fini, stack_end);
}
#endif

extern "C" void *malloc(std::size_t size)
{
    resolve();
    if (real_malloc == nullptr)
        return early_alloc(size);
    return fail_this() ? nullptr : real_malloc(size);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" void *calloc(std::size_t n, std::size_t size)
{
    resolve();
    if (real_calloc == nullptr)
        return early_alloc(n * size); // fresh static memory is zero
    return fail_this() ? nullptr : real_calloc(n, size);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" void *realloc(void *p, std::size_t size)
{
    resolve();
    return fail_this() ? nullptr : real_realloc(p, size);
}

// zlib-rs's allocator, which aligns its state and window for vector
// instructions.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int posix_memalign(void **out, std::size_t alignment, std::size_t size)
{
    resolve();
    return fail_this() ? ENOMEM : real_memalign(out, alignment, size);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" void free(void *p)
{
    if (p >= static_cast<void *>(early) && p < static_cast<void *>(early + sizeof early))
        return;
    resolve();
    if (real_free != nullptr)
        real_free(p);
}
