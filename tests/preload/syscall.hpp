// SPDX-License-Identifier: Zlib
// What the preloads that stand in for the C library's syscall() share: the
// arguments of a call, and the real syscall() behind them. Every call brelt
// makes through syscall() has at most six arguments, all of them integers or
// pointers.
#pragma once

#include <array>
#include <cstdarg>
#include <dlfcn.h>

// The six arguments of a call, from its variadic list.
inline std::array<long, 6> syscall_args(va_list ap)
{
    std::array<long, 6> a{};
    for (long &arg : a)
        arg = va_arg(ap, long);
    return a;
}

// The C library's own syscall(), with those arguments.
inline long real_syscall(long number, const std::array<long, 6> &a)
{
    using syscall_t = long (*)(long, ...);
    static const auto real = reinterpret_cast<syscall_t>(::dlsym(RTLD_NEXT, "syscall"));
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
