// SPDX-License-Identifier: Zlib
// Confinement, as a program: brelt's seccomp filter, as the program under
// test asks the kernel to
// install it, run through a classic BPF evaluator over system-call records
// laid out as that program's kernel lays them out: its architecture's value,
// its call numbers (libseccomp's, which knows every architecture's table)
// and its byte order. So the filter is checked for each architecture the
// suite builds, including those that qemu-user runs without any filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <tuple>
#include <vector>

#if defined(BRELT_HAVE_LIBSECCOMP)
#include <seccomp.h>
#endif

#include "cases.hpp"
#include "run.hpp"

using namespace brelt_test;

namespace {

// What the filter's cases must know of an architecture beyond its call
// numbers (libseccomp's): its values of the constants the filter tests, which
// the cases, built for this machine, cannot take from their own headers.
struct memory_flags {
    std::uint64_t private_ = 0x2;
    std::uint64_t shared = 0x1;
    std::uint64_t anonymous = 0x20;
    std::uint64_t fixed = 0x10;
    std::uint64_t hugetlb = 0x40000;
    std::uint64_t locked = 0x2000;
    std::uint64_t noreserve = 0x4000;
};

struct arch_facts {
    std::uint32_t enosys = 38;
    memory_flags flags;
    // The call the C library maps memory with, the one the filter allows,
    // or "" where the filter refuses mappings (s390x's take their
    // arguments in memory).
    std::string mapping = "mmap";
    // Where its call numbers start: MIPS numbers each ABI's from a base.
    std::uint32_t base = 0;
    // How rt_sigprocmask is asked to block, unblock or set the mask, and
    // SIGSTOP's number: MIPS has its own.
    std::uint64_t sig_block = 0;
    std::uint64_t sig_unblock = 1;
    std::uint64_t sig_setmask = 2;
    std::uint64_t sigstop = 19;
};

arch_facts facts_of(std::uint32_t arch)
{
    // MIPS has errno values and mapping flags of its own; ppc64's flags
    // differ in two.
    constexpr memory_flags mips{0x2, 0x1, 0x800, 0x10, 0x80000, 0x8000, 0x400};
    constexpr memory_flags ppc64{0x2, 0x1, 0x20, 0x10, 0x40000, 0x80, 0x40};
    arch_facts facts;
    switch (arch) {
    case AUDIT_ARCH_I386:
    case AUDIT_ARCH_ARM:
        facts.mapping = "mmap2";
        break;
    case AUDIT_ARCH_S390X:
        facts.mapping = "";
        break;
    case AUDIT_ARCH_MIPSEL:
    case AUDIT_ARCH_MIPSEL64:
        facts.enosys = 89;
        facts.flags = mips;
        facts.mapping = arch == AUDIT_ARCH_MIPSEL ? "mmap2" : "mmap";
        facts.base = arch == AUDIT_ARCH_MIPSEL ? 4000 : 5000;
        facts.sig_block = 1;
        facts.sig_unblock = 2;
        facts.sig_setmask = 3;
        facts.sigstop = 23;
        break;
    case AUDIT_ARCH_PPC64LE:
        facts.flags = ppc64;
        break;
    // riscv64: the generic errno values, mapping flags, signal numbers and
    // call table (the target's asm-generic headers), which are the defaults.
    case AUDIT_ARCH_RISCV64:
    default:
        break;
    }
    return facts;
}

// The filter as brelt asked for it, as the capturing library reported it.
struct captured {
    long pid = 0;
    unsigned long flags = 0;
    std::vector<sock_filter> code;
};

// Runs brelt with the capturing library; nothing if no filter was asked for.
std::optional<captured> capture()
{
    outcome result =
        run(brelt_with({"LD_PRELOAD=" + preload("capture")}, {}), input::path("/dev/null"));
    EXPECT_EQ(result.status, 0) << result.err;
    std::istringstream lines(take_lines(result.err, "filter: "));
    captured c;
    std::string word;
    std::size_t length = 0;
    if (!(lines >> word >> c.pid >> word >> c.flags >> word >> length))
        return std::nullopt;
    for (unsigned code = 0, jt = 0, jf = 0, k = 0; lines >> code >> jt >> jf >> k;)
        c.code.push_back(sock_filter{static_cast<std::uint16_t>(code),
                                     static_cast<std::uint8_t>(jt), static_cast<std::uint8_t>(jf),
                                     static_cast<std::uint32_t>(k)});
    EXPECT_EQ(c.code.size(), length) << "the report was cut short";
    return c;
}

// struct seccomp_data as the kernel fills it in on a machine of the given
// byte order: nr and arch, 32 bits each; the instruction pointer and six
// arguments, 64 bits each.
std::array<unsigned char, 64> record(std::uint32_t arch, std::uint32_t nr,
                                     const std::array<std::uint64_t, 6> &args)
{
    const bool big_endian = (arch & __AUDIT_ARCH_LE) == 0;
    std::array<unsigned char, 64> bytes{};
    const auto put = [&](std::size_t at, std::uint64_t value, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            const std::size_t shift = 8 * (big_endian ? size - 1 - i : i);
            bytes[at + i] = static_cast<unsigned char>(value >> shift);
        }
    };
    put(0, nr, 4);
    put(4, arch, 4);
    put(8, 0x7f0000001000, 8); // the instruction pointer: the filter loads it, tests nothing
    for (std::size_t i = 0; i < args.size(); ++i)
        put(16 + 8 * i, args[i], 8);
    return bytes;
}

// Runs a classic BPF program over one record as the kernel's seccomp does:
// the action it returns, or why it is not a program the kernel would run.
// It knows the instructions a filter on the call's number and arguments
// needs (loads from the record, jumps on constants, returns); any other is a
// fault, so a filter that starts to use one fails here until this learns it.
struct verdict {
    std::uint32_t action = 0;
    std::string fault; // empty if the program ran to a return
};

verdict evaluate(const std::vector<sock_filter> &code, const std::array<unsigned char, 64> &data,
                 bool big_endian)
{
    const auto word = [&](std::uint32_t at) {
        std::uint32_t value = 0;
        for (std::uint32_t i = 0; i < 4; ++i)
            value |= static_cast<std::uint32_t>(data[at + i]) << 8 * (big_endian ? 3 - i : i);
        return value;
    };
    std::uint32_t a = 0;
    if (code.empty() || code.size() > BPF_MAXINSNS)
        return {0, "a program of " + std::to_string(code.size()) + " instructions"};
    for (std::size_t pc = 0; pc < code.size(); ++pc) {
        const sock_filter &i = code[pc];
        const std::string at = " at instruction " + std::to_string(pc);
        if (i.code == (BPF_LD | BPF_W | BPF_ABS)) {
            if (i.k % 4 != 0 || i.k + 4 > data.size())
                return {0, "a load from offset " + std::to_string(i.k) + at};
            a = word(i.k);
        } else if (i.code == (BPF_RET | BPF_K)) {
            return {i.k, {}};
        } else if (BPF_CLASS(i.code) == BPF_JMP && BPF_SRC(i.code) == BPF_K) {
            std::size_t skip = 0;
            switch (BPF_OP(i.code)) {
            case BPF_JA:
                skip = i.k;
                break;
            case BPF_JEQ:
                skip = a == i.k ? i.jt : i.jf;
                break;
            case BPF_JGT:
                skip = a > i.k ? i.jt : i.jf;
                break;
            case BPF_JGE:
                skip = a >= i.k ? i.jt : i.jf;
                break;
            case BPF_JSET:
                skip = (a & i.k) != 0 ? i.jt : i.jf;
                break;
            default:
                return {0, "an unknown jump" + at};
            }
            if (pc + 1 + skip >= code.size())
                return {0, "a jump past the end" + at};
            pc += skip;
        } else {
            return {0, "an instruction this evaluator does not run" + at};
        }
    }
    return {0, "no return at the end"};
}

std::string action_name(std::uint32_t action)
{
    if (action == SECCOMP_RET_ALLOW)
        return "allowed";
    std::ostringstream os;
    if ((action & SECCOMP_RET_ACTION_FULL) == SECCOMP_RET_ERRNO)
        os << "refused with errno " << (action & SECCOMP_RET_DATA);
    else
        os << "action 0x" << std::hex << action;
    return os.str();
}

// A system call as one architecture numbers it, with its arguments.
struct call {
    std::string name;
    std::array<std::uint64_t, 6> args{};
    std::string why{}; // what the case shows
};

class SeccompFilter : public test {
protected:
    void SetUp() override
    {
        test::SetUp();
        if (IsSkipped())
            return;
#if defined(BRELT_HAVE_LIBSECCOMP)
        const std::string name = under_test().column("seccomp");
        ASSERT_NE(name, "") << "the build declares no architecture";
        // host: libseccomp's own architecture, the one the compiler that
        // built these cases, and this tree's brelt, builds for.
        arch_ = name == "host" ? seccomp_arch_native() : seccomp_arch_resolve_name(name.c_str());
        ASSERT_NE(arch_, 0U) << "libseccomp does not know the architecture " << name;
        facts_ = facts_of(arch_);
        const std::optional<captured> c = capture();
        ASSERT_TRUE(c.has_value()) << "brelt asked for no seccomp filter";
        filter_ = *c;
#endif
    }

    [[nodiscard]] bool big_endian() const
    {
        return (arch_ & __AUDIT_ARCH_LE) == 0;
    }

    [[nodiscard]] const arch_facts &facts() const
    {
        return facts_;
    }

    // What the filter answers a call it refuses: ENOSYS, as this
    // architecture numbers it.
    [[nodiscard]] std::uint32_t refused() const
    {
        return SECCOMP_RET_ERRNO | facts_.enosys;
    }

    // The call's number here, or nothing if this architecture has no such call.
    [[nodiscard]] std::optional<std::uint32_t> number(const std::string &name) const
    {
#if defined(BRELT_HAVE_LIBSECCOMP)
        const int nr = seccomp_syscall_resolve_name_arch(arch_, name.c_str());
        if (nr >= 0)
            return static_cast<std::uint32_t>(nr);
#endif
        (void)name;
        return std::nullopt;
    }

    verdict decide(std::uint32_t arch, std::uint32_t nr, const std::array<std::uint64_t, 6> &args)
    {
        return evaluate(filter_.code, record(arch, nr, args), big_endian());
    }

    // Each call that this architecture has meets expected.
    void expect(const std::vector<call> &calls, std::uint32_t expected)
    {
        int checked = 0;
        for (const call &c : calls) {
            SCOPED_TRACE(c.name + (c.why.empty() ? "" : ", " + c.why));
            const std::optional<std::uint32_t> nr = number(c.name);
            if (!nr)
                continue;
            const verdict v = decide(arch_, *nr, c.args);
            ASSERT_EQ(v.fault, "");
            EXPECT_EQ(action_name(v.action), action_name(expected));
            ++checked;
        }
        EXPECT_GT(checked, 0);
    }

    [[nodiscard]] std::uint32_t arch() const
    {
        return arch_;
    }
    [[nodiscard]] const captured &filter() const
    {
        return filter_;
    }

private:
    std::uint32_t arch_ = 0;
    arch_facts facts_;
    captured filter_;
};
BRELT_NEEDS(SeccompFilter, "filter", "preloads", "libseccomp");

constexpr std::uint64_t rw = PROT_READ | PROT_WRITE;
constexpr std::uint64_t rx = PROT_READ | PROT_EXEC;
// Arguments the filter must not look at, where it should not.
constexpr std::uint64_t junk = 0xdeadbeefcafef00d;

// The calls of every path brelt takes once confined, as strace shows them,
// and the other arguments the C library may pass them.
std::vector<call> allowed_calls(long pid, const arch_facts &arch)
{
    const auto p = static_cast<std::uint64_t>(pid);
    const memory_flags &f = arch.flags;
    const std::uint64_t memory = f.private_ | f.anonymous;
    std::vector<call> calls = {
        {"read", {0, junk, 16384}, "standard input"},
        {"write", {1, junk, 16384}, "standard output"},
        {"write", {2, junk, 7}, "standard error"},
        {"writev", {2, junk, 2}, "standard error, as glibc writes a fatal message"},
        {"brk", {junk}},
        {"mprotect", {junk, 4096, PROT_READ}},
        {"mprotect", {junk, 4096, rw}},
        {"munmap", {junk, 4096}},
        {"mremap", {junk, 4096, 8192, 0}, "growing in place"},
        {"mremap", {junk, 4096, 8192, MREMAP_MAYMOVE}, "moving"},
        {"madvise", {junk, 4096, MADV_DONTNEED}, "a trimmed heap's pages"},
        {"madvise", {junk, 4096, MADV_HUGEPAGE}, "glibc.malloc.hugetlb=1"},
        {"getrandom", {junk, 8, 1}},
        {"clock_gettime", {CLOCK_MONOTONIC, junk}, "malloc's seed, the random pool not ready"},
        {"clock_gettime64", {CLOCK_MONOTONIC, junk}, "the same, where time is 32-bit"},
        {"exit_group", {253}},
        {"exit", {0}},
        {"rt_sigprocmask", {arch.sig_unblock, junk, 0, 8}, "unblocking SIGABRT"},
        {"getpid", {}},
        {"gettid", {}},
        {"tgkill", {p, p, SIGABRT}, "SIGABRT to brelt itself"},
    };
    if (!arch.mapping.empty()) {
        const std::string &mmap = arch.mapping;
        calls.push_back({mmap, {0, 4096, rw, memory, ~0ULL, 0}, "memory to read and write"});
        calls.push_back({mmap, {0, 4096, PROT_NONE, memory, ~0ULL, 0}, "memory to reserve"});
        calls.push_back({mmap, {0, 4096, rw, memory, 3, 0}, "a descriptor, which is not read"});
    }
    return calls;
}

TEST_F(SeccompFilter, AllowsWhatBreltDoes)
{
    expect(allowed_calls(filter().pid, facts()), SECCOMP_RET_ALLOW);
    EXPECT_EQ(filter().flags, static_cast<unsigned long>(SECCOMP_FILTER_FLAG_SPEC_ALLOW))
        << "the filter should ask that no mitigation be forced on brelt";
}

TEST_F(SeccompFilter, RefusesTheSameCallsOtherwise)
{
    const auto p = static_cast<std::uint64_t>(filter().pid);
    std::vector<call> calls = {
        {"read", {3, junk, 16384}, "another descriptor"},
        {"read", {1, junk, 16384}, "standard output"},
        {"write", {0, junk, 16384}, "standard input"},
        {"write", {3, junk, 16384}, "another descriptor"},
        {"write", {0x100000003, junk, 1}, "descriptor 3 in the low word"},
        {"writev", {0, junk, 2}, "standard input"},
        {"writev", {1, junk, 2}, "standard output"},
        {"writev", {3, junk, 2}, "another descriptor"},
        {"writev", {0x100000003, junk, 2}, "descriptor 3 in the low word"},
        {"mprotect", {junk, 4096, rx}, "to execute"},
        {"mprotect", {junk, 4096, rw | PROT_EXEC}, "to execute"},
        {"tgkill", {p + 1, p + 1, SIGABRT}, "another process"},
        {"clock_gettime", {CLOCK_REALTIME, junk}, "another clock"},
        {"clock_gettime64", {CLOCK_PROCESS_CPUTIME_ID, junk}, "another clock"},
        {"tgkill", {1, 1, 9}, "init"},
        {"tgkill", {p, p, facts().sigstop}, "stopping itself"},
        {"tgkill", {p, p, SIGQUIT}, "another signal to itself"},
        {"tgkill", {p, p, 0}, "asking whether it is there"},
        {"rt_sigprocmask", {facts().sig_block, junk, 0, 8}, "blocking signals"},
        {"rt_sigprocmask", {facts().sig_setmask, junk, 0, 8}, "setting the mask"},
        {"rt_sigprocmask", {facts().sig_block, 0, junk, 8}, "only asking the mask"},
    };
    const memory_flags &f = facts().flags;
    const std::uint64_t memory = f.private_ | f.anonymous;
    for (const char *mmap : {"mmap", "mmap2"}) {
        for (const auto &[prot, flags, why] :
             std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>>{
                 {rx, memory, "memory to execute"},
                 {rw | PROT_EXEC, memory, "memory to write and execute"},
                 {PROT_READ, f.shared, "a descriptor's file, shared"},
                 {PROT_READ, f.private_, "a descriptor's file, private"},
                 {rw, f.shared, "a descriptor's file, to write"},
                 {rw, f.shared | f.anonymous, "shared memory"},
                 {rw, memory | f.fixed, "over a mapping already there"},
                 {rw, memory | f.hugetlb, "huge pages"},
                 {rw, memory | f.locked, "locked, where mlock is refused"},
                 {rw, memory | f.noreserve, "not reserved, which malloc never asks"},
                 {rw, memory | (1ULL << 31), "with a flag past every other"},
             })
            calls.push_back({mmap, {0, 4096, prot, flags, 3, 0}, why});
    }
    for (const auto &[advice, why] : std::vector<std::pair<std::uint64_t, std::string>>{
             {MADV_NORMAL, "advice malloc never gives"},
             {MADV_RANDOM, "advice malloc never gives"},
             {MADV_FREE, "advice malloc never gives"},
             {MADV_REMOVE, "punching a hole in a file"},
             {MADV_DONTFORK, "advice malloc never gives"},
             {MADV_NOHUGEPAGE, "advice malloc never gives"},
             {MADV_HWPOISON, "poisoning a page, host-wide"},
             {101, "taking a page offline (MADV_SOFT_OFFLINE)"},
         })
        calls.push_back({"madvise", {junk, 4096, advice}, why});
    for (const auto &[flags, why] : std::vector<std::pair<std::uint64_t, std::string>>{
             {MREMAP_MAYMOVE | MREMAP_FIXED, "moving over a mapping already there"},
             {MREMAP_MAYMOVE | MREMAP_DONTUNMAP, "keeping the old pages as well"},
             {0x80, "a flag the kernel does not know"},
         })
        calls.push_back({"mremap", {junk, 4096, 4096, flags, junk}, why});
    // Whichever of the two the C library does not use is refused whatever
    // its arguments: on i386 and s390x mmap's lie in memory.
    for (const char *mmap : {"mmap", "mmap2"})
        if (mmap != facts().mapping)
            calls.push_back(
                {mmap, {0, 4096, rw, memory, ~0ULL, 0}, "the C library's other mapping call"});
    expect(calls, refused());
}

TEST_F(SeccompFilter, RefusesEveryOtherCall)
{
    std::set<std::uint32_t> mine;
    for (const call &c : allowed_calls(filter().pid, facts()))
        if (const auto nr = number(c.name))
            mine.insert(*nr);
    // Every number of the table and past its end, counted from the ABI's
    // base, and from 0 where that is not it; on x86-64 also x32's, which
    // arrive under the same arch value with bit 30 set; on ARM its private
    // calls (cacheflush, set_tls, ...) and the old ABI's numbers.
    std::set<std::uint32_t> numbers;
    for (std::uint32_t nr = 0; nr < 1024; ++nr) {
        numbers.insert(nr);
        numbers.insert(facts().base + nr);
        if (arch() == AUDIT_ARCH_X86_64)
            numbers.insert(0x40000000 | nr);
        if (arch() == AUDIT_ARCH_ARM) {
            numbers.insert(0xf0000 | (nr & 0xff));
            numbers.insert(0x900000 + nr);
        }
    }
    numbers.insert(0xffffffff); // -1, what a tracer sets to skip a call
    int refusals = 0;
    for (const std::uint32_t nr : numbers) {
        if (mine.count(nr) != 0)
            continue;
        for (const std::array<std::uint64_t, 6> &args :
             {std::array<std::uint64_t, 6>{}, std::array<std::uint64_t, 6>{0, 0, rw, 0, 0, 0},
              std::array<std::uint64_t, 6>{1, junk, junk, junk, junk, junk}}) {
            const verdict v = decide(arch(), nr, args);
            ASSERT_EQ(v.fault, "") << "call " << nr;
            EXPECT_EQ(action_name(v.action), action_name(refused())) << "call number " << nr;
            ++refusals;
        }
    }
    EXPECT_GT(refusals, 2500);
    // And by name, what a taken-over decoder would reach for first.
    std::vector<call> named;
    for (const char *name :
         {"open", "openat", "openat2", "creat", "truncate", "ftruncate", "link", "linkat", "rename",
          "unlink", "execve", "execveat", "fork", "vfork", "clone", "clone3", "socket",
          "socketcall", "socketpair", "connect", "sendto", "sendmsg", "bind", "ioctl",
          "memfd_create", "io_uring_setup", "io_uring_enter", "kill", "tkill", "ptrace", "prctl",
          "seccomp", "bpf", "process_vm_writev", "pidfd_open", "landlock_create_ruleset", "mount",
          "chdir", "fcntl", "dup", "dup2", "dup3", "pread64", "pwrite64", "readv", "pwritev",
          "pwritev2", "sendfile", "splice", "personality", "sigreturn", "rt_sigreturn",
          "sigprocmask", "rt_sigaction", "rt_sigsuspend", "rt_sigtimedwait", "sigaltstack",
          "signalfd4", "setrlimit", "prlimit64", "pkey_mprotect",
          // ARM's own
          "cacheflush", "set_tls", "breakpoint", "usr26", "usr32",
          // MIPS's own; syscall is o32's indirect call
          "syscall", "cachectl", "sysmips", "set_thread_area",
          // powerpc's own
          "switch_endian", "subpage_prot", "swapcontext", "sys_debug_setcontext", "multiplexer",
          "rtas", "spu_run",
          // riscv64's own
          "riscv_flush_icache"})
        named.push_back({name, {0, 0, 0, 0, 0, 0}});
    expect(named, refused());
}

TEST_F(SeccompFilter, RefusesOtherArchitectures)
{
    int others = 0;
    for (const std::uint32_t other : std::initializer_list<std::uint32_t>{
             AUDIT_ARCH_X86_64, AUDIT_ARCH_I386, AUDIT_ARCH_AARCH64, AUDIT_ARCH_ARM,
             AUDIT_ARCH_ARMEB, AUDIT_ARCH_S390X, AUDIT_ARCH_S390, AUDIT_ARCH_PPC64LE,
             AUDIT_ARCH_PPC64, AUDIT_ARCH_PPC, AUDIT_ARCH_RISCV64, AUDIT_ARCH_MIPS,
             AUDIT_ARCH_MIPSEL, AUDIT_ARCH_MIPS64, AUDIT_ARCH_MIPSEL64, AUDIT_ARCH_MIPS64N32,
             AUDIT_ARCH_MIPSEL64N32, 0U}) {
        if (other == arch())
            continue;
        // Standard input's read by any numbering: calls 0 to 511 there, and
        // from this architecture's base.
        for (std::uint32_t nr = 0; nr < 512; ++nr)
            for (const std::uint32_t number : {nr, facts().base + nr}) {
                const verdict v = decide(other, number, {0, junk, 16384});
                ASSERT_EQ(v.fault, "");
                EXPECT_EQ(action_name(v.action), action_name(refused()))
                    << "call " << number << " under arch 0x" << std::hex << other;
            }
        ++others;
    }
    EXPECT_GE(others, 16);
}

// Whether brelt asks for a filter at all is the build's: every confined
// build with the trait filter asks for one, and one without it (an
// architecture brelt has no filter for, or a build that leaves it out) asks
// for none, whatever the kernel offers.
class FilterAsked : public test {};
BRELT_NEEDS(FilterAsked, "confined", "preloads");

TEST_F(FilterAsked, ExactlyWhereTheBuildHasOne)
{
    const std::optional<captured> c = capture();
    if (under_test().has("filter")) {
        ASSERT_TRUE(c.has_value()) << "brelt asked for no seccomp filter";
        EXPECT_GT(c->code.size(), 10U);
    } else {
        EXPECT_FALSE(c.has_value())
            << "the " << under_test().name << " build has no filter, and brelt asked for one of "
            << c->code.size() << " instructions";
    }
}

} // namespace
