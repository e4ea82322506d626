// SPDX-License-Identifier: Zlib
// Preloaded into brelt: reports the first seccomp filter brelt asks the
// kernel to install, on standard error, before passing the call on:
//
//   filter: pid PID flags FLAGS length N
//   filter: CODE JT JF K           (N lines, one for each instruction)
//
// The numbers are printed by the program's own architecture, so the report
// reads the same whatever that architecture's byte order.
#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "syscall.hpp"

namespace {

void say(const char *format, ...) // NOLINT(cert-dcl50-cpp): printf's own form
{
    char line[128];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (n > 0)
        (void)!::write(2, line, static_cast<std::size_t>(n));
}

void report(unsigned long flags, const sock_fprog *program)
{
    static bool done = false;
    if (done)
        return;
    done = true;
    say("filter: pid %ld flags %lu length %u\n", static_cast<long>(::getpid()), flags,
        static_cast<unsigned>(program->len));
    for (unsigned i = 0; i < program->len; ++i) {
        const sock_filter &f = program->filter[i];
        say("filter: %u %u %u %lu\n", static_cast<unsigned>(f.code), static_cast<unsigned>(f.jt),
            static_cast<unsigned>(f.jf), static_cast<unsigned long>(f.k));
    }
}

} // namespace

// brelt asks through the C library's syscall().
// NOLINTNEXTLINE(cert-dcl50-cpp,readability-inconsistent-declaration-parameter-name)
extern "C" long syscall(long number, ...)
{
    va_list ap;
    va_start(ap, number);
    const std::array<long, 6> a = syscall_args(ap);
    va_end(ap);
    if (number == SYS_seccomp && a[0] == SECCOMP_SET_MODE_FILTER)
        report(static_cast<unsigned long>(a[1]),
               reinterpret_cast<const sock_fprog *>(a[2])); // NOLINT(performance-no-int-to-ptr)
    return real_syscall(number, a);
}
