// SPDX-License-Identifier: Zlib
// brelt's confinement on Linux. Once its command line is accepted brelt needs
// nothing but the standard streams it holds and memory, so a decoder taken
// over by hostile input (brelt's or zlib's) should be able to do nothing
// else. Layers, each standing where the others are missing:
//
//   Landlock (Linux 5.13 on) refuses every file, TCP and UDP port, unix
//   socket (abstract, or by its path) and signal right that the kernel and
//   brelt both know (to ABI 10; Linux 7.3's ABI 11 adds no right);
//   the memory switch (PR_SET_MDWE, Linux 6.3 on) refuses any mapping that
//   is writable and executable, and any that becomes executable;
//   limits of no descriptor, no process and no more memory (RLIMIT_NOFILE,
//   RLIMIT_NPROC, RLIMIT_AS) refuse every new file, socket, pipe and memfd,
//   every new mapping and any growth of the heap, and, but to root, every
//   new process; root holds no capability from then on, to raise them again
//   or for anything else; and
//   a seccomp filter (Linux 3.17 on) refuses every system call but reading
//   descriptor 0, writing descriptors 1 and 2, private anonymous memory that
//   cannot be executed, and what exit and a failed assertion need.
//
// Before them, brelt drops a READ_IMPLIES_EXEC it inherited, which would
// make every readable mapping executable where no filter can see it, and
// makes itself undumpable: no core file, and no debugger of the same user
// from then on, can take the data its memory holds.
//
// Where a layer is missing or refused, brelt goes on without it and says
// nothing: the confinement never changes what brelt writes or how it exits.
#include "confine.hpp"

#if defined(__linux__) && !defined(BRELT_UNCONFINED)

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// New system calls are numbered alike on every architecture but alpha.
#if !defined(SYS_landlock_create_ruleset) && !defined(__alpha__)
#define SYS_landlock_create_ruleset 444
#define SYS_landlock_restrict_self 446
#endif

namespace {

// A mapping as /proc/self/maps lists it: its range and what it allows.
struct mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool read = false;
    bool write = false;
    bool exec = false;
};

// Reads /proc/self/maps, "START-END PERMS ..." to a line, a character at a
// time: only the range and the permissions are kept, the rest of each line
// skipped.
class maps_reader {
public:
    // Takes the next character; true when it ends a line whose mapping is
    // whole, false on one that is not as the kernel writes it.
    bool take(char c, bool &line_done)
    {
        line_done = false;
        begun_ = true;
        if (c == '\n') {
            line_done = true;
            return field_ == rest;
        }
        if (field_ == start || field_ == end)
            return hex(c);
        if (field_ == perms)
            perm(c);
        return true;
    }
    [[nodiscard]] const mapping &got() const { return m_; }
    void next()
    {
        m_ = mapping{};
        field_ = start;
        perm_ = 0;
        begun_ = false;
    }
    [[nodiscard]] bool at_line_start() const { return !begun_; }

private:
    // The kernel writes the range in hex that fits an address.
    bool hex(char c)
    {
        if (c == (field_ == start ? '-' : ' ')) {
            field_ = field_ == start ? end : perms;
            return true;
        }
        const bool digit = c >= '0' && c <= '9';
        if (!digit && (c < 'a' || c > 'f'))
            return false;
        std::uintptr_t &value = field_ == start ? m_.start : m_.end;
        value = value * 16 + static_cast<std::uintptr_t>(digit ? c - '0' : c - 'a' + 10);
        return true;
    }
    void perm(char c)
    {
        if (c == ' ')
            field_ = rest;
        else if (perm_ == 0)
            m_.read = c == 'r';
        else if (perm_ == 1)
            m_.write = c == 'w';
        else if (perm_ == 2)
            m_.exec = c == 'x';
        ++perm_;
    }

    enum { start, end, perms, rest } field_ = start;
    mapping m_;
    unsigned perm_ = 0;
    bool begun_ = false;
};

// Calls found(m) for each mapping /proc/self/maps lists, with nothing
// allocated, so that every allocation after main is zlib's, and one that
// fails is reported as such. False if the list could not be read whole.
template <typename F> bool each_mapping(F found)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): open's C interface
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    maps_reader reader;
    bool whole = true;
    std::array<char, 4096> chunk; // NOLINT(cppcoreguidelines-pro-type-member-init): read fills it
    for (ssize_t got = 0; whole && (got = read(fd, chunk.data(), chunk.size())) != 0;) {
        if (got < 0) {
            whole = errno == EINTR;
            continue;
        }
        for (auto *c = chunk.begin(); whole && c != chunk.begin() + got; ++c) {
            bool line_done = false;
            whole = reader.take(*c, line_done);
            if (whole && line_done) {
                found(reader.got());
                reader.next();
            }
        }
    }
    (void)close(fd);
    return whole && reader.at_line_start();
}

// A parent that ran `setarch -X` (on x86-64 a 64-bit exec clears it, so it
// reaches a 32-bit brelt), or a 32-bit parent whose program has no
// PT_GNU_STACK, hands brelt the personality READ_IMPLIES_EXEC: every mapping
// that can be read is then executable as well, heap and data included, and
// no filter can see that, since it asks for no PROT_EXEC. brelt clears it, so
// that nothing mapped from here on is executable unless it asks. A sandbox
// may allow only the plain personas (a container runtime's default profile
// allows PER_LINUX and PER_LINUX32, with UNAME26 or without): then brelt
// takes the plain one, as the other flags matter only at an exec, which
// brelt will not make. Sets cleared where it cleared it; false where it is
// still in force.
bool clear_read_implies_exec(bool &cleared)
{
    const int persona = personality(0xffffffff); // only asks
    if (persona == -1 || (static_cast<unsigned>(persona) & READ_IMPLIES_EXEC) == 0)
        return true;
    const auto was = static_cast<unsigned>(persona);
    for (const unsigned plain : {was & ~READ_IMPLIES_EXEC, was & PER_MASK, unsigned{PER_LINUX}})
        if (personality(plain) != -1) {
            cleared = true;
            return true;
        }
    return false;
}

// Whether a mapping is left that is writable and executable, as
// /proc/self/maps lists them; where strip, after taking PROT_EXEC from each
// (those READ_IMPLIES_EXEC made before it was cleared). None is, in brelt
// started plainly; under a JIT that runs it, such as valgrind, the JIT's own
// are. Where /proc cannot be read, none is seen.
bool writable_exec_left(bool strip)
{
    // mprotect splits and merges mappings under the list being read: read
    // it again until it shows none left to change.
    for (int pass = 0; pass < 8; ++pass) {
        bool changed = false;
        bool left = false;
        const bool listed = each_mapping([&](const mapping &m) {
            if (!m.write || !m.exec)
                return;
            const int prot = (m.read ? PROT_READ : 0) | PROT_WRITE;
            // The address the kernel listed, as the kernel takes it.
            // NOLINTNEXTLINE(performance-no-int-to-ptr,cppcoreguidelines-pro-type-reinterpret-cast)
            if (strip && mprotect(reinterpret_cast<void *>(m.start), m.end - m.start, prot) == 0)
                changed = true;
            else
                left = true;
        });
        if (!listed || !changed)
            return listed && left;
    }
    return true;
}

// The memory switch (PR_SET_MDWE and PR_MDWE_REFUSE_EXEC_GAIN in
// linux/prctl.h from 6.3), which older headers lack.
constexpr int set_mdwe = 65;
constexpr unsigned long refuse_exec_gain = 1;

// After it starts, brelt needs no new descriptor, no new process and no
// memory it does not hold already (hold_memory): with all three limits at 0,
// soft and hard, the kernel refuses every new file, socket, pipe, memfd and
// ruleset, every fork, and every mapping or growth of the heap or the stack,
// whatever was given back before (the address space limit counts all that is
// mapped, which is never 0). So no code can be mapped from standard input,
// nor a writable view made of executable memory, nor the heap grown
// executable under a READ_IMPLIES_EXEC set again, where no filter refuses
// the calls. Root's processes are not counted against RLIMIT_NPROC, and a
// process with CAP_SYS_RESOURCE may raise a limit again: brelt gives up
// every capability (all it holds as root), which also refuses root's
// administrative calls (sethostname, chroot, unshare, raw sockets). Only
// where no_new_privs could not be set does it keep CAP_SYS_ADMIN until the
// filter is in, which needs it then. Under a JIT such as valgrind, which
// maps memory for the code it runs, the address space is left as it is.
void limit_descriptors_and_processes(bool jit)
{
    const rlimit none{0, 0};
    (void)setrlimit(RLIMIT_NOFILE, &none);
    (void)setrlimit(RLIMIT_NPROC, &none);
    if (!jit)
        (void)setrlimit(RLIMIT_AS, &none);
}

// capset's header and sets (linux/capability.h, version 3: two words of
// each set).
struct cap_header {
    std::uint32_t version;
    int pid;
};
struct cap_data {
    std::uint32_t effective;
    std::uint32_t permitted;
    std::uint32_t inheritable;
};
constexpr std::uint32_t capability_v3 = 0x20080522;
constexpr std::uint32_t cap_sys_admin = 1U << 21;

// Gives up every capability but, where keep_admin, CAP_SYS_ADMIN, if held.
void drop_capabilities(bool keep_admin)
{
    cap_header header{capability_v3, 0};
    std::array<cap_data, 2> sets{};
    if (keep_admin && syscall(SYS_capget, &header, sets.data()) == 0) { // NOLINT: C interface
        sets[0] = {sets[0].permitted & cap_sys_admin, sets[0].permitted & cap_sys_admin, 0};
        sets[1] = {};
    }
    (void)syscall(SYS_capset, &header, sets.data()); // NOLINT: C interface
}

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
constexpr std::uint64_t LANDLOCK_ACCESS_FS_REFER = 1ULL << 13;            // ABI 2
constexpr std::uint64_t LANDLOCK_ACCESS_FS_TRUNCATE = 1ULL << 14;         // ABI 3
constexpr std::uint64_t LANDLOCK_ACCESS_FS_IOCTL_DEV = 1ULL << 15;        // ABI 5
constexpr std::uint64_t LANDLOCK_ACCESS_FS_RESOLVE_UNIX = 1ULL << 16;     // ABI 9
constexpr std::uint64_t LANDLOCK_ACCESS_NET_BIND_TCP = 1ULL << 0;         // ABI 4
constexpr std::uint64_t LANDLOCK_ACCESS_NET_CONNECT_TCP = 1ULL << 1;      // ABI 4
constexpr std::uint64_t LANDLOCK_ACCESS_NET_BIND_UDP = 1ULL << 2;         // ABI 10
constexpr std::uint64_t LANDLOCK_ACCESS_NET_CONNECT_SEND_UDP = 1ULL << 3; // ABI 10
constexpr std::uint64_t LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET = 1ULL << 0;  // ABI 6
constexpr std::uint64_t LANDLOCK_SCOPE_SIGNAL = 1ULL << 1;                // ABI 6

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
    // Every right the kernel knows, none of them granted. No attempt can show
    // two of them at work alone: running a program also needs READ_FILE,
    // which the kernel asks for when it opens one, and linking or renaming
    // into another folder (REFER) is refused under any ruleset, handled or
    // not. They are handled all the same, in case a kernel changes that.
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
    // Connecting to a unix socket by its path, which no file right covers.
    if (abi >= 9)
        attr.handled_access_fs |= LANDLOCK_ACCESS_FS_RESOLVE_UNIX;
    if (abi >= 10)
        attr.handled_access_net |=
            LANDLOCK_ACCESS_NET_BIND_UDP | LANDLOCK_ACCESS_NET_CONNECT_SEND_UDP;
    // The record as ABI 6 has it, whatever the ABI: later ones add only
    // fields for what is left out of the log (ABI 10), zero where unused,
    // and a kernel takes a shorter record than its own.
    const long ruleset = syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0); // NOLINT
    if (ruleset < 0)
        return;
    // No flags, on every ABI: those of ABI 7 only take refusals out of the
    // audit log, which should see them, and ABI 8's applies the domain to
    // other threads, which brelt has none of.
    (void)syscall(SYS_landlock_restrict_self, ruleset, 0); // NOLINT: C interface
    (void)close(static_cast<int>(ruleset));
}

// The filter is written for each architecture the test suite checks it on:
// those Debian 12 and 13 release on. Each ABI has an audit value of its own,
// which the filter checks first. armel and armhf share ARM's EABI and its
// call table (their ABIs differ only in how floating point is passed), so one
// filter serves both; a kernel with OABI compatibility offers no seccomp
// filter at all. On MIPS only little-endian o32 and n64 are Debian's, each numbering
// its calls from its own base (4000 and 5000); n32's arrive under another
// audit value and are refused. riscv64 numbers its calls as the generic
// table does, and maps with mmap. Elsewhere, and in a build that leaves the
// filter out (BRELT_NO_FILTER, CMake's BRELT_FILTER=OFF), brelt has the other
// layers alone. (tests/CMakeLists.txt asks the compiler whether this chooses
// an architecture, BRELT_FILTER_ARCH, to know whether a build has a filter.)
#if defined(BRELT_NO_FILTER)
#elif defined(__x86_64__) && !defined(__ILP32__)
#define BRELT_FILTER_ARCH AUDIT_ARCH_X86_64
#elif defined(__i386__)
#define BRELT_FILTER_ARCH AUDIT_ARCH_I386
#elif defined(__aarch64__) && !defined(__ILP32__)
#define BRELT_FILTER_ARCH AUDIT_ARCH_AARCH64
#elif defined(__s390x__)
#define BRELT_FILTER_ARCH AUDIT_ARCH_S390X
#elif defined(__arm__) && defined(__ARM_EABI__) && !defined(__ARMEB__)
#define BRELT_FILTER_ARCH AUDIT_ARCH_ARM
#elif defined(__mips__) && defined(__MIPSEL__) && _MIPS_SIM == _ABIO32
#define BRELT_FILTER_ARCH AUDIT_ARCH_MIPSEL
#elif defined(__mips__) && defined(__MIPSEL__) && _MIPS_SIM == _ABI64
#define BRELT_FILTER_ARCH AUDIT_ARCH_MIPSEL64
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define BRELT_FILTER_ARCH AUDIT_ARCH_PPC64LE
#elif defined(__riscv) && __riscv_xlen == 64
#define BRELT_FILTER_ARCH AUDIT_ARCH_RISCV64
#endif

#if defined(BRELT_FILTER_ARCH)

// A call that is not allowed fails with ENOSYS, as on a kernel that lacks it,
// rather than killing brelt: the C library then takes its fallback, if it
// has one, and a call brelt itself depends on shows as a failed read or
// write, with its message and exit status, instead of a silent death.
constexpr std::uint32_t refused = SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA);
constexpr std::uint32_t allowed = SECCOMP_RET_ALLOW;

// What a call's argument must be for the call to pass: one of a few values,
// or free of some bits.
struct check {
    enum kind { one_of, without };
    kind what = one_of;
    unsigned arg = 0;
    std::array<std::uint32_t, 2> values{}; // one_of: the first count of them; without: the bits
    unsigned count = 0;
};
constexpr check is(unsigned arg, std::uint32_t value)
{
    return {check::one_of, arg, {value}, 1};
}
constexpr check is(unsigned arg, std::uint32_t value, std::uint32_t other)
{
    return {check::one_of, arg, {value, other}, 2};
}
constexpr check without(unsigned arg, std::uint32_t bits)
{
    return {check::without, arg, {bits}, 1};
}

// A call brelt may make, and what it asks of the call's arguments: all of
// its checks must hold.
struct rule {
    long nr;
    std::array<check, 2> checks{};
    unsigned count = 0;
};
constexpr rule allow(long nr)
{
    return {nr};
}
constexpr rule allow(long nr, check a)
{
    return {nr, {a}, 1};
}
constexpr rule allow(long nr, check a, check b)
{
    return {nr, {a, b}, 2};
}

// What the C library's malloc asks of the kernel, and the assertion path's
// one mapping for its message: private memory, backed by no file, so that no
// descriptor can be mapped (the kernel ignores the descriptor of an anonymous
// mapping), and never executable.
constexpr std::uint32_t private_memory = MAP_PRIVATE | MAP_ANONYMOUS;
// The advice malloc gives: giving back a trimmed heap's pages, and asking for
// huge pages where glibc.malloc.hugetlb=1 says so.
constexpr std::uint32_t trimmed = MADV_DONTNEED;
constexpr std::uint32_t huge = MADV_HUGEPAGE;

// Everything brelt does once confined. strace shows these, and no other,
// on every path: work, bad data, failed reads and writes, no memory, SIGPIPE
// and a failed assertion.
// One call to a line, as the list is read.
// clang-format off
constexpr std::array rules = {
    // The work itself, on the streams brelt was given.
    allow(SYS_read, is(0, STDIN_FILENO)),
    allow(SYS_write, is(0, STDOUT_FILENO, STDERR_FILENO)),
    // Memory, through malloc, and never executable. The 32-bit ABIs map
    // with mmap2, whose offset counts pages: on i386 the call named mmap
    // takes its arguments in memory, ARM's EABI has no other, and MIPS o32's
    // C library uses mmap2 alone. s390x's mmap takes its arguments in memory
    // too, where no filter can read them: it is refused there, and malloc
    // takes its memory from brk alone. Every ABI here passes protection and
    // flags in registers, as the third and fourth arguments (o32 passes only
    // the fifth and sixth on the stack).
    allow(SYS_brk),
#if defined(__i386__) || defined(__arm__) || (defined(__mips__) && _MIPS_SIM == _ABIO32)
    allow(SYS_mmap2, without(2, PROT_EXEC), is(3, private_memory)),
#elif !defined(__s390x__)
    allow(SYS_mmap, without(2, PROT_EXEC), is(3, private_memory)),
#endif
    allow(SYS_mprotect, without(2, PROT_EXEC)),
    allow(SYS_munmap),
    allow(SYS_mremap, is(3, 0, MREMAP_MAYMOVE)), // moving, never keeping the old pages
    allow(SYS_madvise, is(2, trimmed, huge)),
    allow(SYS_getrandom), // malloc's first call seeds its tcache
    // Where the kernel's random pool is not ready yet (early at boot),
    // malloc seeds it from the monotonic clock instead, which the vDSO reads
    // without a call unless the clock source is one it cannot read (an
    // HPET, ACPI's timer): then it asks the kernel. 32-bit ABIs ask with
    // the 64-bit time call first.
    allow(SYS_clock_gettime, is(0, CLOCK_MONOTONIC)),
#if defined(SYS_clock_gettime64)
    allow(SYS_clock_gettime64, is(0, CLOCK_MONOTONIC)),
#endif
    // The end of the process.
    allow(SYS_exit_group),
    allow(SYS_exit),
    // A failed assertion writes its message (above), unblocks SIGABRT and
    // raises it against brelt itself: no other signal, and to no other
    // process. So a taken-over brelt can block no signal that ends a filter
    // (and brelt sets no handler, so no signal frame's return, forged or
    // not, can change its mask), nor stop itself and leave its caller
    // waiting.
    allow(SYS_rt_sigprocmask, is(0, SIG_UNBLOCK)),
    allow(SYS_getpid),
    allow(SYS_gettid),
    allow(SYS_tgkill, is(0, 0), is(2, SIGABRT)), // 0 stands for brelt's process id
};
// clang-format on

constexpr std::uint32_t arch_at = offsetof(seccomp_data, arch);
constexpr std::uint32_t nr_at = offsetof(seccomp_data, nr);

// Where an argument's low 32 bits lie: every argument tested here is one the
// kernel reads as a 32-bit value (a descriptor, a process id, an advice) or
// one whose every meaningful bit is in the low word (protection and mapping
// flags, which user space passes as an int), so the low word decides. On a
// big-endian machine it is the second half of the 64-bit field.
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
// installed, to learn which calls it always allows, so the tree keeps the
// path of the many refused numbers short, and the shared returns keep the
// program small. Measured against a plain list of compares (41 instructions
// on x86-64, to the tree's 56), brelt with the tree starts 11 to 28 us
// sooner, 1 to 2 % of its start, in each of five runs of 800 to 1500
// spawns.
struct filter {
    std::array<sock_filter, 80> code{};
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
                r.count == 0 ? target{target::allowed} : target{target::test, first};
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

    // A rule's argument checks, one after the other: a check that holds goes
    // on to the next, the last to the allowing return; one that fails goes
    // to the refusing return.
    constexpr void checks(const rule &r)
    {
        for (unsigned c = 0; c < r.count; ++c) {
            const check &k = r.checks[c];
            const target pass = c + 1 == r.count ? target{target::allowed} : target{};
            load(low_word(k.arg));
            if (k.what == check::without) {
                put(BPF_JMP | BPF_JSET | BPF_K, k.values[0], {target::refused}, pass);
                continue;
            }
            if (r.nr == SYS_tgkill && k.arg == 0)
                f_.pid_at = f_.size;
            // Each value but the last falls through to the next when it does
            // not hold; each that holds jumps past the rest.
            for (unsigned v = 0; v < k.count; ++v) {
                const bool last = v + 1 == k.count;
                const target next_check =
                    pass.what == target::allowed ? pass : target{target::at, f_.size + k.count - v};
                put(BPF_JMP | BPF_JEQ | BPF_K, k.values[v], last ? pass : next_check,
                    last ? target{target::refused} : target{});
            }
        }
    }

    // Each rule's checks, then the two returns.
    constexpr filter finish()
    {
        for (std::size_t i = 0; i < rules_.size(); ++i) {
            if (rules_[i].count == 0)
                continue;
            test_at_[i] = f_.size;
            checks(rules_[i]);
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
    std::array<target, 80> jt_{}, jf_{};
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

// True where the filter is in.
bool install_filter()
{
    filter f = built;
    constexpr std::uint16_t pid_at = built.pid_at;
    f.code[pid_at].k = static_cast<std::uint32_t>(getpid());
    const sock_fprog program{f.size, f.code.data()};
    // seccomp(2) only, never its prctl form: valgrind does not know seccomp(2)
    // and fails it, so under memcheck brelt runs unfiltered, where the prctl
    // form would reach the kernel and filter valgrind itself.
    //
    // Kernels before 5.16 by default also force two mitigations on any
    // filtered process: of Spectre variant 4 (speculative store bypass
    // disabled) and of variant 2 (its indirect branch predictions kept from
    // the sibling thread, and flushed when switching to and from it). They
    // are for a sandbox that runs code it does not trust, and brelt taken
    // over by hostile input would run such code; but from 5.16 the kernel
    // forces them on no one, and no program that installs no filter has
    // them. Asking that they not be forced (Linux 4.17 on) leaves brelt where
    // any such program stands, and keeps deflate a quarter to a third faster
    // than under variant 4's alone. A kernel that does not know the flag gets
    // the filter without it.
    return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_SPEC_ALLOW, // NOLINT
                   &program) == 0 ||
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0; // NOLINT
}

#else

bool install_filter()
{
    return false;
}

#endif

} // namespace

void confine()
{
    // First, while /proc can be read: Landlock and the limits refuse it.
    bool cleared = false;
    const bool implies_exec = !clear_read_implies_exec(cleared);
    // The memory switch refuses, for good, any mapping both writable and
    // executable and any that would become executable (Linux 6.3 on), so
    // that code written to brelt's memory can never run. But it would refuse
    // brelt memory where READ_IMPLIES_EXEC still makes every writable
    // mapping executable too, and a JIT that runs brelt, such as valgrind,
    // the memory it keeps making writable and executable: there brelt goes
    // without it. Reading the mappings costs more than the rest of brelt's
    // start, so they are read only where READ_IMPLIES_EXEC made some, and
    // where there is no vDSO: the kernel maps one into every process, and
    // valgrind gives the programs it runs none.
    const bool jit = getauxval(AT_SYSINFO_EHDR) == 0;
    const bool left = (cleared || jit) && writable_exec_left(cleared);
    const bool switch_fits = !implies_exec && !left;
    // No program run from here could gain privileges: what the layers
    // require of a process without CAP_SYS_ADMIN. Where a sandbox refuses
    // it, brelt goes on: either it is set already, or each layer refuses
    // itself.
    const bool no_new_privs = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 || // NOLINT
                              prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1;   // NOLINT
    // No core file, and no debugger of the same user, takes the data that
    // brelt's memory holds from here on.
    (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); // NOLINT: C interface
    if (switch_fits)
        (void)prctl(set_mdwe, refuse_exec_gain, 0, 0, 0); // NOLINT: C interface
    restrict_landlock();
    limit_descriptors_and_processes(jit);
    drop_capabilities(!no_new_privs);
    if (!install_filter() && !no_new_privs)
        drop_capabilities(false);
}

bool hold_memory(std::size_t size)
{
#if defined(__GLIBC__)
    // From the heap alone, which is never trimmed: what malloc has, it
    // keeps, and it maps nothing of its own.
    (void)mallopt(M_MMAP_MAX, 0);
    (void)mallopt(M_TRIM_THRESHOLD, -1);
#endif
    // Freed, the room stays in the heap for what asks for it next. (Held in
    // a volatile, or the optimiser may take a malloc freed unused for none.)
    // NOLINTBEGIN(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory): as zlib asks
    void *volatile room = std::malloc(size);
    const bool had = room != nullptr;
    std::free(room);
    // NOLINTEND(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
    return had;
}

#else

// Other systems, and the sanitized build, whose runtime reads /proc and may
// start a symbolizer when it reports.
void confine() {}
bool hold_memory(std::size_t /*size*/)
{
    return true;
}

#endif
