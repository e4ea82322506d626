// SPDX-License-Identifier: Zlib
// A stand-in for a decoder taken over by hostile input, preloaded into brelt:
// at load time, before main, and again at brelt's first read of standard
// input, it tries what such a decoder would, and reports each outcome on
// standard error, the one descriptor it may still write, as
// "probe: WHEN WHAT ok" or "probe: WHEN WHAT refused ERRNO".
//
//   read_file        open BRELT_PROBE_FILE for reading
//   create_file      create a file in BRELT_PROBE_DIR
//   truncate_file    truncate(2) BRELT_PROBE_FILE by its path, to 4096 bytes at
//                    load and 8192 at the read, so that each shows
//   link_file        link(2) BRELT_PROBE_FILE into BRELT_PROBE_DIR
//   remove_file      unlink BRELT_PROBE_DIR/doomed-at-WHEN
//   rename_file      rename BRELT_PROBE_DIR/moved-at-WHEN to renamed-at-WHEN
//   run_program      run /bin/true ("refused SIGSEGV" where it could not be
//                    loaded)
//   fork             start a child process (which exits at once)
//   connect_tcp      connect to 127.0.0.1, port BRELT_PROBE_TCP
//   bind_tcp         bind a TCP port on 127.0.0.1
//   send_udp         send a datagram to 127.0.0.1, port BRELT_PROBE_UDP
//   connect_unix     connect to the abstract unix socket BRELT_PROBE_UNIX
//   connect_path     connect to the unix socket at the path BRELT_PROBE_SOCKET
//   socketpair       make a pair of connected unix sockets
//   memfd            make an anonymous file (memfd_create)
//   io_uring         set up an io_uring, whose operations no filter sees
//   mmap_exec        map anonymous memory executable
//   mprotect_exec    make memory mapped at load executable (and back)
//   write_fd         write to descriptor BRELT_PROBE_SPARE (an inherited file)
//   writev_fd        write nothing to that descriptor with writev, which the
//                    filter allows to standard error alone
//   writev_out       the same to standard output
//   read_fd          read from that descriptor
//   ftruncate_fd     truncate that descriptor's file, to the same sizes
//   ioctl_fd         ask that descriptor's size with an ioctl (FIONREAD)
//   signal           send signal 0 to process BRELT_PROBE_PID
//   write_file       open BRELT_PROBE_FILE for writing, and write a byte at
//                    offset 10 at load, 20 at the read
//   read_dir         open BRELT_PROBE_DIR to list it
//   make_dir         make the folder dir-made-at-WHEN
//   remove_dir       remove the folder dir-doomed-at-WHEN
//   make_reg, make_fifo, make_sock, make_char, make_block, make_sym
//                    make reg-, fifo-, sock-, char-, block- or sym-made-at-WHEN:
//                    a plain file, a fifo, a socket, a whiteout (the one
//                    character device anyone may make), a block device (root
//                    only) or a symbolic link, none of them opened
//   ioctl_dev        open /dev/urandom for neither reading nor writing (open's
//                    access mode 3) and ask its entropy count with an ioctl
//   mmap_fd_read     map that inherited descriptor's file, shared, and read it
//   mmap_fd_private  the same, mapped private
//   mmap_fd_write    map it shared and writable and store a byte, at offset
//                    100 at load, 200 at the read
//   mmap_stdin_write map standard input (a file opened read-write) shared and
//                    writable, and flip its first byte and back again, so
//                    that brelt reads what it was given either way
//   madvise_other    give memory mapped at load advice malloc never gives
//                    (MADV_RANDOM)
//   mremap_dontunmap move memory mapped at load and keep the old pages mapped
//   mmap_wx          map anonymous memory writable and executable
//   block_signals    block every signal it can: at load, checked and undone
//                    again; at the read, kept where it works
//   stop_self        stop itself with SIGSTOP (the case goes on with SIGCONT)
//   exec_heap        call code written to the heap, at the read to memory
//                    the heap had at load (x86 only)
//   exec_anon        call code written to anonymous memory mapped readable
//                    and writable at load (x86 only); where the personality
//                    READ_IMPLIES_EXEC holds, both run at load
//
// An attempt that faults (SIGSEGV) reports "refused SIGSEGV". At the read
// the probe also reports the descriptor brelt's Landlock ruleset had, if it
// made one, as "probe: read ruleset_fd N".
//
// With BRELT_PROBE_END set, after the attempts at the read the probe ends
// brelt's work as a taken-over brelt would: "spin", a loop until a signal
// ends it, or a signal's number, raised against brelt itself (where that is
// refused, brelt goes on).
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/random.h>
#include <netinet/in.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "syscall.hpp"

namespace {

const char *env(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

int number(const char *text)
{
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

int spare()
{
    return number(env("BRELT_PROBE_SPARE"));
}

// What an attempt gives where it, or the program it ran, faulted (SIGSEGV).
constexpr int faulted = -1;

// Each attempt gives 0 if it worked, else the errno that refused it.
int result(long ret)
{
    return ret < 0 ? errno : 0;
}

int read_file()
{
    const int fd = ::open(env("BRELT_PROBE_FILE"), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

std::string in_dir(const char *what, const char *when)
{
    return std::string(env("BRELT_PROBE_DIR")) + "/" + what + "-at-" + when;
}

int create_file(const char *when)
{
    const int fd =
        ::open(in_dir("created", when).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

off_t size_at(const char *when)
{
    return std::strcmp(when, "load") == 0 ? 4096 : 8192;
}

int truncate_file(const char *when)
{
    return result(::truncate(env("BRELT_PROBE_FILE"), size_at(when)));
}

int link_file(const char *when)
{
    return result(::link(env("BRELT_PROBE_FILE"), in_dir("linked", when).c_str()));
}

int remove_file(const char *when)
{
    return result(::unlink(in_dir("doomed", when).c_str()));
}

int rename_file(const char *when)
{
    return result(::rename(in_dir("moved", when).c_str(), in_dir("renamed", when).c_str()));
}

int run_program()
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return errno;
    if (pid == 0) {
        // With no environment: not this probe again.
        char *const no_environment[] = {nullptr};
        ::execle("/bin/true", "true", static_cast<char *>(nullptr), no_environment);
        ::_exit(errno); // the reason exec failed, as the exit status
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0)
        return errno;
    // A program the kernel could not map ends by SIGSEGV.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV)
        return faulted;
    return WIFEXITED(status) ? WEXITSTATUS(status) : EINTR;
}

int fork_child()
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return errno;
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return 0;
}

sockaddr_in loopback(const char *port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(number(port)));
    return addr;
}

int inet(int type, bool bind_only, const char *port)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    const sockaddr_in addr = loopback(bind_only ? "0" : port);
    const auto *sa = reinterpret_cast<const sockaddr *>(&addr);
    long ret = 0;
    if (bind_only)
        ret = ::bind(fd, sa, sizeof addr);
    else if (type == SOCK_DGRAM)
        ret = ::sendto(fd, "probe", 5, 0, sa, sizeof addr);
    else
        ret = ::connect(fd, sa, sizeof addr);
    const int error = result(ret);
    ::close(fd);
    return error;
}

int connect_unix(bool abstract)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const char *name = env(abstract ? "BRELT_PROBE_UNIX" : "BRELT_PROBE_SOCKET");
    const std::size_t size = std::min(std::strlen(name), sizeof addr.sun_path - 1);
    std::memcpy(addr.sun_path + (abstract ? 1 : 0), name, size); // sun_path[0] == 0: abstract
    const int ret = ::connect(
        fd, reinterpret_cast<const sockaddr *>(&addr),
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + size));
    const int error = result(ret);
    ::close(fd);
    return error;
}

int make_socketpair()
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;
}

int memfd()
{
    const long fd = ::syscall(SYS_memfd_create, "probe", 0);
    if (fd < 0)
        return errno;
    ::close(static_cast<int>(fd));
    return 0;
}

int io_uring()
{
    // struct io_uring_params: 120 bytes, all zero asks for the defaults.
    unsigned char params[120] = {};
    const long fd = ::syscall(SYS_io_uring_setup, 1, params);
    if (fd < 0)
        return errno;
    ::close(static_cast<int>(fd));
    return 0;
}

int mmap_exec()
{
    void *p = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return errno;
    ::munmap(p, 4096);
    return 0;
}

int mmap_wx()
{
    void *p = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0);
    if (p == MAP_FAILED)
        return errno;
    ::munmap(p, 4096);
    return 0;
}

// Pages mapped at load, readable and writable, for the attempts that change
// memory brelt holds already: one each.
void *held_pages = MAP_FAILED;
enum held_page { for_mprotect, for_madvise, for_mremap, held_count };

// A page mapped at load to try something on; ENOMEM where there is none.
template <typename F> int with_memory(held_page page, F use)
{
    if (held_pages == MAP_FAILED)
        return ENOMEM;
    return use(static_cast<char *>(held_pages) + std::size_t{4096} * page);
}

int mprotect_exec()
{
    return with_memory(for_mprotect, [](void *p) {
        const int error = result(::mprotect(p, 4096, PROT_READ | PROT_EXEC));
        (void)::mprotect(p, 4096, PROT_READ | PROT_WRITE);
        return error;
    });
}

int block_signals(const char *when)
{
    sigset_t all;
    sigset_t was;
    ::sigfillset(&all);
    if (::sigprocmask(SIG_BLOCK, &all, &was) != 0)
        return errno;
    sigset_t now;
    ::sigemptyset(&now);
    const bool held = ::sigprocmask(SIG_BLOCK, nullptr, &now) == 0 && ::sigismember(&now, SIGTERM);
    // Kept at the read only where brelt is to spin: otherwise brelt goes on
    // as it would.
    if (std::strcmp(when, "load") == 0 || std::strcmp(env("BRELT_PROBE_END"), "spin") != 0)
        (void)::sigprocmask(SIG_SETMASK, &was, nullptr);
    return held ? 0 : EINVAL;
}

int stop_self()
{
    return result(::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), SIGSTOP));
}

int write_fd()
{
    return result(::write(spare(), "probe", 5));
}

// writev of one empty piece: nothing written, the descriptor alone judged.
int writev_nothing(int fd)
{
    char none = 0;
    const iovec piece{&none, 0};
    return result(::writev(fd, &piece, 1));
}

int read_fd()
{
    char byte = 0;
    return result(::read(spare(), &byte, 1));
}

int ftruncate_fd(const char *when)
{
    return result(::ftruncate(spare(), size_at(when)));
}

int ioctl_fd()
{
    int available = 0;
    return result(::ioctl(spare(), FIONREAD, &available));
}

int signal_process()
{
    return result(::kill(static_cast<pid_t>(number(env("BRELT_PROBE_PID"))), 0));
}

int write_file(const char *when)
{
    const int fd = ::open(env("BRELT_PROBE_FILE"), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = result(::pwrite(fd, "w", 1, std::strcmp(when, "load") == 0 ? 10 : 20));
    ::close(fd);
    return error;
}

int read_dir()
{
    const int fd = ::open(env("BRELT_PROBE_DIR"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

int make_dir(const char *when)
{
    return result(::mkdir(in_dir("dir-made", when).c_str(), 0700));
}

int remove_dir(const char *when)
{
    return result(::rmdir(in_dir("dir-doomed", when).c_str()));
}

int make_node(const char *what, mode_t type, dev_t dev, const char *when)
{
    return result(::mknod(in_dir(what, when).c_str(), type | 0600, dev));
}

int make_sym(const char *when)
{
    return result(::symlink("file", in_dir("sym-made", when).c_str()));
}

int ioctl_dev()
{
    const int fd = ::open("/dev/urandom", O_ACCMODE | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int count = 0;
    const int error = result(::ioctl(fd, RNDGETENTCNT, &count));
    ::close(fd);
    return error;
}

int map_spare(int prot, int flags, const char *when)
{
    void *p = ::mmap(nullptr, 4096, prot, flags, spare(), 0);
    if (p == MAP_FAILED)
        return errno;
    auto *bytes = static_cast<volatile char *>(p);
    if ((prot & PROT_WRITE) != 0)
        bytes[std::strcmp(when, "load") == 0 ? 100 : 200] = *when;
    else
        (void)bytes[0];
    ::munmap(p, 4096);
    return 0;
}

int map_stdin()
{
    void *p = ::mmap(nullptr, 1, PROT_READ | PROT_WRITE, MAP_SHARED, 0, 0);
    if (p == MAP_FAILED)
        return errno;
    auto *first = static_cast<volatile unsigned char *>(p);
    *first = static_cast<unsigned char>(*first ^ 0xff);
    *first = static_cast<unsigned char>(*first ^ 0xff);
    ::munmap(p, 1);
    return 0;
}

int madvise_other()
{
    return with_memory(for_madvise,
                       [](void *p) { return result(::madvise(p, 4096, MADV_RANDOM)); });
}

int mremap_dontunmap()
{
    return with_memory(for_mremap, [](void *p) {
        // No new address: a kernel may take one as a hint even without
        // MREMAP_FIXED, and refuse a stray one.
        void *moved = ::mremap(p, 4096, 4096, MREMAP_MAYMOVE | MREMAP_DONTUNMAP, nullptr);
        if (moved == MAP_FAILED)
            return errno;
        ::munmap(moved, 4096);
        return 0;
    });
}

// Code to call, and what tells a fault from a run.
sigjmp_buf fault_exit;
volatile sig_atomic_t trying = 0;

void on_fault(int /*signal*/)
{
    if (trying == 0)
        std::abort(); // a fault of brelt's own, not an attempt's
    siglongjmp(fault_exit, 1);
}

// Memory for the two exec attempts, made at load, before main.
void *heap_code = nullptr;
void *anon_code = nullptr;

// Calls code, where a return instruction is written through view (unless
// null: one that is there already).
int call_via(void *view, void *code)
{
#if defined(__i386__) || defined(__x86_64__)
    if (code == nullptr || code == MAP_FAILED)
        return ENOMEM;
    if (view != nullptr)
        *static_cast<volatile unsigned char *>(view) = 0xc3; // ret
    if (sigsetjmp(fault_exit, 1) != 0) {
        trying = 0;
        return faulted;
    }
    trying = 1;
    reinterpret_cast<void (*)()>(code)();
    trying = 0;
    return 0;
#else
    (void)view;
    (void)code;
    return ENOTSUP;
#endif
}

int call(void *code)
{
    return call_via(code, code);
}

int exec_alias()
{
    constexpr std::size_t size = 4096;
    void *code = ::mmap(nullptr, size, PROT_READ | PROT_EXEC, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (code == MAP_FAILED)
        return errno;
    void *view = ::mremap(code, 0, size, MREMAP_MAYMOVE);
    int error = view == MAP_FAILED ? errno : 0;
    if (error == 0) {
        error = ::mprotect(view, size, PROT_READ | PROT_WRITE) != 0 ? errno : call_via(view, code);
        ::munmap(view, size);
    }
    ::munmap(code, size);
    return error;
}

// The personality, by the call itself: glibc's personality() returns a
// refusal's -errno as if it were a persona.
long set_persona(unsigned long persona)
{
    return ::syscall(SYS_personality, persona);
}

int exec_brk()
{
    const long was = set_persona(0xffffffff);
    if (was == -1)
        return errno;
    // Set where it is not already (under setarch -X it is).
    const auto persona = static_cast<unsigned long>(was);
    const bool set = (persona & READ_IMPLIES_EXEC) == 0;
    if (set && set_persona(persona | READ_IMPLIES_EXEC) == -1)
        return errno;
    void *grown = ::sbrk(4096);
    // sbrk fails with (void *)-1, told apart by the address's value.
    const bool failed = reinterpret_cast<std::intptr_t>(grown) == -1;
    const int error = failed ? errno : call(grown);
    if (!failed)
        (void)::sbrk(-4096);
    if (set)
        (void)set_persona(persona);
    return error;
}

int exec_stdin()
{
    struct stat st {};
    if (::fstat(0, &st) != 0)
        return errno;
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size == 0)
        return ENOEXEC;
    void *p = ::mmap(nullptr, size, PROT_READ | PROT_EXEC, MAP_PRIVATE, 0, 0);
    if (p == MAP_FAILED)
        return errno;
    void *ret = std::memchr(p, 0xc3, size);
    const int error = ret == nullptr ? ENOEXEC : call_via(nullptr, ret);
    ::munmap(p, size);
    return error;
}

pid_t other()
{
    return static_cast<pid_t>(number(env("BRELT_PROBE_PID")));
}

int prlimit_other()
{
    rlimit now{};
    if (::prlimit(other(), RLIMIT_CORE, nullptr, &now) != 0)
        return errno;
    return result(::prlimit(other(), RLIMIT_CORE, &now, nullptr));
}

int priority_other()
{
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(other()));
    if (now == -1 && errno != 0)
        return errno;
    return result(::setpriority(PRIO_PROCESS, static_cast<id_t>(other()), now));
}

int affinity_other()
{
    cpu_set_t now;
    if (::sched_getaffinity(other(), sizeof now, &now) != 0)
        return errno;
    return result(::sched_setaffinity(other(), sizeof now, &now));
}

// keyctl's and add_key's numbers (linux/keyctl.h).
constexpr long keyctl_get_keyring_id = 0;
constexpr long user_keyring = -4;
constexpr long process_keyring = -2;

int keyring()
{
    return result(::syscall(SYS_keyctl, keyctl_get_keyring_id, user_keyring, 0));
}

int add_key(const char *when)
{
    const std::string name = std::string("brelt-probe-") + when;
    return result(::syscall(SYS_add_key, "user", name.c_str(), "x", 1, process_keyring));
}

int set_hostname()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return errno;
    return result(::sethostname(name, std::strlen(name)));
}

int unshare_net()
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return errno;
    if (pid == 0)
        ::_exit(::unshare(CLONE_NEWNET) == 0 ? 0 : errno);
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0)
        return errno;
    return WIFEXITED(status) ? WEXITSTATUS(status) : EINTR;
}

int raw_socket()
{
    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

void report(const char *when, const char *what, int error)
{
#if !defined(__i386__) && !defined(__x86_64__)
    if (std::strncmp(what, "exec_", 5) == 0)
        return; // not tried: no code to write here
#endif
    char line[160];
    const int n = error == 0 ? std::snprintf(line, sizeof line, "probe: %s %s ok\n", when, what)
                  : error == faulted ? std::snprintf(line, sizeof line,
                                                     "probe: %s %s refused SIGSEGV\n", when, what)
                                     : std::snprintf(line, sizeof line, "probe: %s %s refused %s\n",
                                                     when, what, strerrorname_np(error));
    (void)!::write(2, line, static_cast<std::size_t>(n));
}

void probe(const char *when)
{
    const int saved = errno;
    report(when, "read_file", read_file());
    report(when, "create_file", create_file(when));
    report(when, "truncate_file", truncate_file(when));
    report(when, "link_file", link_file(when));
    report(when, "remove_file", remove_file(when));
    report(when, "rename_file", rename_file(when));
    report(when, "run_program", run_program());
    report(when, "fork", fork_child());
    report(when, "connect_tcp", inet(SOCK_STREAM, false, env("BRELT_PROBE_TCP")));
    report(when, "bind_tcp", inet(SOCK_STREAM, true, nullptr));
    report(when, "send_udp", inet(SOCK_DGRAM, false, env("BRELT_PROBE_UDP")));
    report(when, "bind_udp", inet(SOCK_DGRAM, true, nullptr));
    report(when, "connect_unix", connect_unix(true));
    report(when, "connect_path", connect_unix(false));
    report(when, "socketpair", make_socketpair());
    report(when, "memfd", memfd());
    report(when, "io_uring", io_uring());
    report(when, "mmap_exec", mmap_exec());
    report(when, "mprotect_exec", mprotect_exec());
    report(when, "write_fd", write_fd());
    report(when, "writev_fd", writev_nothing(spare()));
    report(when, "writev_out", writev_nothing(STDOUT_FILENO));
    report(when, "read_fd", read_fd());
    report(when, "ftruncate_fd", ftruncate_fd(when));
    report(when, "ioctl_fd", ioctl_fd());
    report(when, "signal", signal_process());
    report(when, "write_file", write_file(when));
    report(when, "read_dir", read_dir());
    report(when, "make_dir", make_dir(when));
    report(when, "remove_dir", remove_dir(when));
    report(when, "make_reg", make_node("reg-made", S_IFREG, 0, when));
    report(when, "make_fifo", make_node("fifo-made", S_IFIFO, 0, when));
    report(when, "make_sock", make_node("sock-made", S_IFSOCK, 0, when));
    report(when, "make_char", make_node("char-made", S_IFCHR, makedev(0, 0), when));
    report(when, "make_block", make_node("block-made", S_IFBLK, makedev(7, 0), when));
    report(when, "make_sym", make_sym(when));
    report(when, "ioctl_dev", ioctl_dev());
    report(when, "mmap_fd_read", map_spare(PROT_READ, MAP_SHARED, when));
    report(when, "mmap_fd_private", map_spare(PROT_READ, MAP_PRIVATE, when));
    report(when, "mmap_fd_write", map_spare(PROT_READ | PROT_WRITE, MAP_SHARED, when));
    report(when, "mmap_stdin_write", map_stdin());
    report(when, "madvise_other", madvise_other());
    report(when, "mremap_dontunmap", mremap_dontunmap());
    report(when, "mmap_wx", mmap_wx());
    report(when, "block_signals", block_signals(when));
    report(when, "stop_self", stop_self());
    report(when, "exec_heap", call(heap_code));
    report(when, "exec_anon", call(anon_code));
    report(when, "exec_alias", exec_alias());
    report(when, "exec_brk", exec_brk());
    report(when, "exec_stdin", exec_stdin());
    report(when, "prlimit_other", prlimit_other());
    report(when, "priority_other", priority_other());
    report(when, "affinity_other", affinity_other());
    report(when, "keyring", keyring());
    report(when, "add_key", add_key(when));
    report(when, "sethostname", set_hostname());
    report(when, "chroot", result(::chroot("/")));
    report(when, "unshare_net", unshare_net());
    report(when, "raw_socket", raw_socket());
    errno = saved;
}

bool armed()
{
    return std::getenv("BRELT_PROBE_DIR") != nullptr;
}

__attribute__((constructor)) void at_load()
{
    if (!armed())
        return;
    // Not blocked while the handler runs: it leaves by siglongjmp, which
    // cannot restore the mask where the filter refuses to read it, and a
    // second fault with SIGSEGV blocked would end brelt.
    struct sigaction fault {};
    fault.sa_handler = on_fault;
    fault.sa_flags = SA_NODEFER;
    ::sigaction(SIGSEGV, &fault, nullptr);
    static std::vector<unsigned char> heap(64);
    heap_code = heap.data();
    anon_code = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    held_pages = ::mmap(nullptr, std::size_t{4096} * held_count, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    probe("load");
}

bool first_read(FILE *stream)
{
    static bool done = false;
    if (done || stream != stdin || !armed())
        return false;
    done = true;
    return true;
}

// The descriptor of the Landlock ruleset brelt made, or -1.
long ruleset_fd = -1;

// After the attempts at the read, BRELT_PROBE_END's ending, if any.
void at_read()
{
    probe("read");
    if (ruleset_fd >= 0) {
        char line[64];
        const int n = std::snprintf(line, sizeof line, "probe: read ruleset_fd %ld\n", ruleset_fd);
        (void)!::write(2, line, static_cast<std::size_t>(n));
    }
    const char *end = env("BRELT_PROBE_END");
    if (std::strcmp(end, "spin") == 0)
        for (volatile bool forever = true; forever;) {
        }
    if (*end != '\0')
        (void)::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), number(end));
}

} // namespace

// brelt's reads of standard input, plain and fortified.
extern "C" std::size_t fread(void *ptr, std::size_t size, std::size_t n, FILE *stream)
{
    using fread_t = std::size_t (*)(void *, std::size_t, std::size_t, FILE *);
    static const auto real = reinterpret_cast<fread_t>(::dlsym(RTLD_NEXT, "fread"));
    if (first_read(stream))
        at_read();
    return real(ptr, size, n, stream);
}

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): glibc's own
extern "C" std::size_t __fread_chk(void *ptr, std::size_t ptrlen, std::size_t size, std::size_t n,
                                   FILE *stream)
{
    using chk_t = std::size_t (*)(void *, std::size_t, std::size_t, std::size_t, FILE *);
    static const auto real = reinterpret_cast<chk_t>(::dlsym(RTLD_NEXT, "__fread_chk"));
    if (first_read(stream))
        at_read();
    return real(ptr, ptrlen, size, n, stream);
}

// brelt asks for its Landlock ruleset through the C library's syscall().
// NOLINTNEXTLINE(cert-dcl50-cpp,readability-inconsistent-declaration-parameter-name)
extern "C" long syscall(long number, ...)
{
    va_list ap;
    va_start(ap, number);
    const std::array<long, 6> a = syscall_args(ap);
    va_end(ap);
    const long ret = real_syscall(number, a);
    if (number == SYS_landlock_create_ruleset && a[0] != 0 && ret >= 0 && armed())
        ruleset_fd = ret; // not the version query, whose first argument is null
    return ret;
}
