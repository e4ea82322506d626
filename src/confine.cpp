// SPDX-License-Identifier: Zlib
// brelt's confinement on Linux. Once its command line is accepted brelt needs
// nothing but the standard streams it holds and memory, so a decoder taken
// over by hostile input (brelt's or zlib's) should be able to do nothing
// else. Two layers, each standing where the other is missing:
//
//   Landlock (Linux 5.13 on) refuses every file, TCP, abstract socket and
//   signal right that the kernel and brelt both know; and
//   a seccomp filter (Linux 3.17 on) refuses every system call but reading
//   descriptor 0, writing descriptors 1 and 2, memory that cannot be
//   executed, and what exit and a failed assertion need.
//
// Where a layer is missing or refused, brelt goes on without it and says
// nothing: the confinement never changes what brelt writes or how it exits.
#include "confine.hpp"

#if defined(__linux__) && !defined(BRELT_UNCONFINED)

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

// New system calls are numbered alike on every architecture but alpha.
#if !defined(SYS_landlock_create_ruleset) && !defined(__alpha__)
#define SYS_landlock_create_ruleset 444
#define SYS_landlock_restrict_self 446
#endif

namespace {

// Landlock's interface (linux/landlock.h), which older headers lack or hold
// only in part.
constexpr std::uint32_t LANDLOCK_CREATE_RULESET_VERSION = 1U << 0;
constexpr std::uint64_t LANDLOCK_ACCESS_FS_EXECUTE = 1ULL << 0;
constexpr std::uint64_t LANDLOCK_ACCESS_FS_WRITE_FILE = 1ULL << 1;
constexpr std::uint64_t LANDLOCK_ACCESS_FS_READ_FILE = 1ULL << 2;
constexpr std::uint64_t LANDLOCK_ACCESS_FS_READ_DIR = 1ULL << 3;
constexpr std::uint64_t LANDLOCK_ACCESS_FS_REMOVE_DIR = 1ULL << 4;
constexpr std::uint64_t LANDLOCK_ACCESS_FS_REMOVE_FILE = 1ULL << 5;
constexpr std::uint64_t LANDLOCK_ACCESS_FS_MAKE_CHAR = 1ULL << 6;
constexpr std::uint64_t LANDLOCK_ACCESS_FS_MAKE_DIR = 1ULL << 7;
constexpr std::uint64_t LANDLOCK_ACCESS_FS_MAKE_REG = 1ULL << 8;
constexpr std::uint64_t LANDLOCK_ACCESS_FS_MAKE_SOCK = 1ULL << 9;
constexpr std::uint64_t LANDLOCK_ACCESS_FS_MAKE_FIFO = 1ULL << 10;
constexpr std::uint64_t LANDLOCK_ACCESS_FS_MAKE_BLOCK = 1ULL << 11;
constexpr std::uint64_t LANDLOCK_ACCESS_FS_MAKE_SYM = 1ULL << 12;
constexpr std::uint64_t LANDLOCK_ACCESS_FS_REFER = 1ULL << 13;           // ABI 2
constexpr std::uint64_t LANDLOCK_ACCESS_FS_TRUNCATE = 1ULL << 14;        // ABI 3
constexpr std::uint64_t LANDLOCK_ACCESS_FS_IOCTL_DEV = 1ULL << 15;       // ABI 5
constexpr std::uint64_t LANDLOCK_ACCESS_NET_BIND_TCP = 1ULL << 0;        // ABI 4
constexpr std::uint64_t LANDLOCK_ACCESS_NET_CONNECT_TCP = 1ULL << 1;     // ABI 4
constexpr std::uint64_t LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET = 1ULL << 0; // ABI 6
constexpr std::uint64_t LANDLOCK_SCOPE_SIGNAL = 1ULL << 1;               // ABI 6

struct landlock_ruleset_attr {
    std::uint64_t handled_access_fs;
    std::uint64_t handled_access_net;
    std::uint64_t scoped;
};

// Handles every right of the kernel's ABI that brelt knows, and allows none.
void restrict_landlock()
{
    const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, // NOLINT: C interface
                             LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1)
        return; // ENOSYS or EOPNOTSUPP: no Landlock
    landlock_ruleset_attr attr{};
    attr.handled_access_fs =
        LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
        LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR |
        LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
        LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK |
        LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (abi >= 2)
        attr.handled_access_fs |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3)
        attr.handled_access_fs |= LANDLOCK_ACCESS_FS_TRUNCATE;
    if (abi >= 4)
        attr.handled_access_net = LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
    if (abi >= 5)
        attr.handled_access_fs |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
    if (abi >= 6)
        attr.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
    // The whole record, whatever the ABI: a kernel that knows a shorter one
    // takes it when the fields it does not know are zero, as they are here.
    const long ruleset = syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0); // NOLINT
    if (ruleset < 0)
        return;
    (void)syscall(SYS_landlock_restrict_self, ruleset, 0); // NOLINT: C interface
    (void)close(static_cast<int>(ruleset));
}

// The filter is written for each architecture the test suite checks it on;
// elsewhere brelt has Landlock alone.
#if defined(__x86_64__) && !defined(__ILP32__)
#define BRELT_FILTER_ARCH AUDIT_ARCH_X86_64
#elif defined(__i386__)
#define BRELT_FILTER_ARCH AUDIT_ARCH_I386
#elif defined(__aarch64__) && !defined(__ILP32__)
#define BRELT_FILTER_ARCH AUDIT_ARCH_AARCH64
#elif defined(__s390x__)
#define BRELT_FILTER_ARCH AUDIT_ARCH_S390X
#endif

#if defined(BRELT_FILTER_ARCH)

// A call that is not allowed fails with ENOSYS, as on a kernel that lacks it,
// rather than killing brelt: the C library then takes its fallback, if it
// has one, and a call brelt itself depends on shows as a failed read or
// write, with its message and exit status, instead of a silent death.
constexpr std::uint32_t refused = SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA);
constexpr std::uint32_t allowed = SECCOMP_RET_ALLOW;

// A call brelt may make, and what it asks of one of the call's arguments.
struct rule {
    enum test { any, one_of, not_exec };
    long nr;
    test when = any;
    unsigned arg = 0;
    std::array<std::uint32_t, 2> values{}; // for one_of: count of them
    unsigned count = 0;
};

// Everything brelt does once confined. strace shows these, and no other,
// on every path: work, bad data, failed reads and writes, no memory, SIGPIPE
// and a failed assertion.
// One call to a line, as the list is read.
// clang-format off
constexpr std::array rules = {
    // The work itself, on the streams brelt was given.
    rule{SYS_read, rule::one_of, 0, {STDIN_FILENO}, 1},
    rule{SYS_write, rule::one_of, 0, {STDOUT_FILENO, STDERR_FILENO}, 2},
    // Memory, through malloc, and never executable. s390x's mmap takes its
    // arguments in memory, where no filter can read the protection: it is
    // refused there, and malloc takes its memory from brk alone.
    rule{SYS_brk},
#if defined(__i386__)
    rule{SYS_mmap2, rule::not_exec, 2},
#elif !defined(__s390x__)
    rule{SYS_mmap, rule::not_exec, 2},
#endif
    rule{SYS_mprotect, rule::not_exec, 2},
    rule{SYS_munmap},
    rule{SYS_mremap},
    rule{SYS_madvise},
    rule{SYS_getrandom}, // malloc's first call seeds its tcache
    // The end of the process, and a return from a signal handler.
    rule{SYS_exit_group},
    rule{SYS_exit},
    rule{SYS_rt_sigreturn},
    // A failed assertion writes its message (above), then raises SIGABRT
    // against brelt itself, and no other process.
    rule{SYS_rt_sigprocmask},
    rule{SYS_getpid},
    rule{SYS_gettid},
    rule{SYS_tgkill, rule::one_of, 0, {0}, 1}, // 0 stands for brelt's process id
};
// clang-format on

constexpr std::uint32_t arch_at = offsetof(seccomp_data, arch);
constexpr std::uint32_t nr_at = offsetof(seccomp_data, nr);

// Where an argument's low 32 bits lie: every argument tested here is one the
// kernel reads as a 32-bit value (a descriptor, a process id) or tests for a
// low bit (PROT_EXEC), so the low word decides. On a big-endian machine it is
// the second half of the 64-bit field.
constexpr std::uint32_t low_word(unsigned arg)
{
    constexpr bool big_endian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
    return offsetof(seccomp_data, args) + std::size_t{8} * arg + (big_endian ? 4 : 0);
}

// Built at compile time alone, where an index out of range fails the build.
// NOLINTBEGIN(cppcoreguidelines-pro-bounds-constant-array-index)

// The filter, a classic BPF program, laid out as: the architecture's check;
// a search tree over the allowed numbers, sorted; the argument tests of the
// calls that have them; one refusing and one allowing return, which every
// path ends in. The kernel runs the program for every call number when it is
// installed, to learn which calls it always allows, and that run and the
// program's translation cost about as much as the rest of brelt's start: so
// the tree keeps the path of the many refused numbers short, and the shared
// returns keep the program small.
struct filter {
    std::array<sock_filter, 64> code{};
    std::uint16_t size = 0;
    std::uint16_t pid_at = 0; // the instruction that is to hold brelt's process id
};

// Where a jump goes, before the layout fixes its offset.
struct target {
    enum kind { next, at, refused, allowed, test } what = next;
    std::size_t index = 0; // for at: the instruction; for test: whose rule
};

class assembler {
public:
    constexpr explicit assembler(const std::array<rule, rules.size()> &sorted) : rules_(sorted) {}

    constexpr void put(std::uint16_t op, std::uint32_t k, target jt = {}, target jf = {})
    {
        jt_[f_.size] = jt;
        jf_[f_.size] = jf;
        f_.code[f_.size++] = sock_filter{op, 0, 0, k}; // overflowing fails the build
    }
    constexpr void load(std::uint32_t at) { put(BPF_LD | BPF_W | BPF_ABS, at); }

    // With the call's number in the accumulator, rules first to last. Its
    // depth is the logarithm of the rules' count.
    constexpr void tree(std::size_t first, std::size_t last) // NOLINT(misc-no-recursion)
    {
        if (first == last) {
            const rule &r = rules_[first];
            const target pass =
                r.when == rule::any ? target{target::allowed} : target{target::test, first};
            put(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(r.nr), pass,
                {target::refused});
            return;
        }
        const std::size_t upper = (first + last + 1) / 2;
        const std::uint16_t at = f_.size;
        put(BPF_JMP | BPF_JGE | BPF_K, static_cast<std::uint32_t>(rules_[upper].nr));
        tree(first, upper - 1);
        jt_[at] = {target::at, f_.size}; // the upper half starts here
        tree(upper, last);
    }

    // Each rule's argument test, then the two returns.
    constexpr filter finish()
    {
        for (std::size_t i = 0; i < rules_.size(); ++i) {
            const rule &r = rules_[i];
            if (r.when == rule::any)
                continue;
            test_at_[i] = f_.size;
            load(low_word(r.arg));
            if (r.when == rule::not_exec) {
                put(BPF_JMP | BPF_JSET | BPF_K, PROT_EXEC, {target::refused}, {target::allowed});
                continue;
            }
            if (r.nr == SYS_tgkill)
                f_.pid_at = f_.size;
            for (unsigned v = 0; v < r.count; ++v)
                put(BPF_JMP | BPF_JEQ | BPF_K, r.values[v], {target::allowed},
                    v + 1 < r.count ? target{} : target{target::refused});
        }
        const std::uint16_t refused_at = f_.size;
        put(BPF_RET | BPF_K, refused);
        const std::uint16_t allowed_at = f_.size;
        put(BPF_RET | BPF_K, allowed);

        // Every jump is forward.
        for (std::uint16_t i = 0; i < f_.size; ++i) {
            const auto offset = [&](const target &t) {
                std::size_t to = i + 1;
                if (t.what == target::at)
                    to = t.index;
                else if (t.what == target::refused)
                    to = refused_at;
                else if (t.what == target::allowed)
                    to = allowed_at;
                else if (t.what == target::test)
                    to = test_at_[t.index];
                return static_cast<std::uint8_t>(to - i - 1);
            };
            f_.code[i].jt = offset(jt_[i]);
            f_.code[i].jf = offset(jf_[i]);
        }
        return f_;
    }

private:
    std::array<rule, rules.size()> rules_;
    filter f_;
    std::array<target, 64> jt_{}, jf_{};
    std::array<std::uint16_t, rules.size()> test_at_{};
};

constexpr filter build()
{
    std::array<rule, rules.size()> sorted = rules;
    for (std::size_t i = 1; i < sorted.size(); ++i)
        for (std::size_t j = i; j > 0 && sorted[j - 1].nr > sorted[j].nr; --j) {
            const rule r = sorted[j];
            sorted[j] = sorted[j - 1];
            sorted[j - 1] = r;
        }

    assembler a(sorted);
    // Numbers mean other calls under another architecture's table (a 32-bit
    // program's int 0x80 arrives as i386 on x86-64): only brelt's own pass.
    a.load(arch_at);
    a.put(BPF_JMP | BPF_JEQ | BPF_K, BRELT_FILTER_ARCH, {}, {target::refused});
    a.load(nr_at);
#if defined(__x86_64__)
    // x32's calls arrive under x86-64's arch value, their numbers with bit 30
    // set. The tree's leaves test exact numbers, which x32's never equal;
    // refusing them here keeps that true whatever is added.
    constexpr std::uint32_t x32_syscall_bit = 0x40000000;
    a.put(BPF_JMP | BPF_JGE | BPF_K, x32_syscall_bit, {target::refused});
#endif
    a.tree(0, sorted.size() - 1);
    return a.finish();
}

constexpr filter built = build();

// NOLINTEND(cppcoreguidelines-pro-bounds-constant-array-index)

void install_filter()
{
    filter f = built;
    constexpr std::uint16_t pid_at = built.pid_at;
    f.code[pid_at].k = static_cast<std::uint32_t>(getpid());
    const sock_fprog program{f.size, f.code.data()};
    // seccomp(2) only, never its prctl form: valgrind does not know seccomp(2)
    // and fails it, so under memcheck brelt runs unfiltered, where the prctl
    // form would reach the kernel and filter valgrind itself.
    //
    // Kernels before 5.16 by default also turn on mitigations against
    // Spectre variants 2 and 4 for any filtered process: variant 4's alone
    // slows deflate by a quarter to a third. brelt runs no untrusted code
    // whose reach they could narrow, so it asks for them not to be forced
    // (Linux 4.17 on), and where the kernel does not know that, installs the
    // filter without.
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_SPEC_ALLOW, // NOLINT
                &program) != 0)
        (void)syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program); // NOLINT
}

#else

void install_filter() {}

#endif

} // namespace

void confine()
{
    // No program run from here could gain privileges: what both layers
    // require of a process without CAP_SYS_ADMIN.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) // NOLINT: C interface
        return;
    restrict_landlock();
    install_filter();
}

#else

// Other systems, and the sanitized build, whose runtime reads /proc and may
// start a symbolizer when it reports.
void confine() {}

#endif
