// SPDX-License-Identifier: Zlib
// Confinement, as the kernel applies it: once its command line is accepted,
// brelt can read standard input, write standard output and error and use
// memory that cannot be executed, and nothing more. Landlock and the seccomp
// filter each hold their part where the other is missing, and where the
// kernel has neither brelt runs exactly as it would otherwise.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <map>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "cases.hpp"
#include "data.hpp"
#include "run.hpp"

using namespace brelt_test;

namespace {

// GoogleTest prints a case by it, which clang-tidy cannot see.
using brelt_test::operator<<; // NOLINT(misc-unused-using-decls)

// Whether the running kernel installs a seccomp filter.
bool seccomp_works()
{
    return lacking({"seccomp"}).empty();
}

int must(int ret, const char *what)
{
    if (ret < 0)
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    return ret;
}

// What the probe tries, with the Landlock ABI that first refuses it, or 0
// where Landlock has no say and only the filter can, and the group it is
// checked in: most attempts can be made at load anywhere, but some need
// loopback networking, some a user who may make device files, and those that
// run code from written memory the personality READ_IMPLIES_EXEC. A case
// checks one group, and needs what that group needs.
struct attempt {
    std::string what;
    int abi;
    std::string group{};
};

const std::vector<attempt> &attempts()
{
    static const std::vector<attempt> all = {
        {"read_file", 1},
        {"create_file", 1},
        {"truncate_file", 3},
        {"link_file", 1},
        {"remove_file", 1},
        {"rename_file", 1},
        {"run_program", 1},
        {"fork", 0},
        {"connect_tcp", 4, "loopback"},
        {"bind_tcp", 4, "loopback"},
        {"send_udp", 0, "loopback"},
        {"connect_unix", 6},
        {"connect_path", 0},
        {"socketpair", 0},
        {"memfd", 0},
        {"io_uring", 0},
        {"mmap_exec", 0},
        {"mprotect_exec", 0},
        {"write_fd", 0},
        {"read_fd", 0},
        {"ftruncate_fd", 0},
        {"ioctl_fd", 0},
        {"signal", 6},
        // One for each file right brelt hands Landlock that an attempt can
        // show alone.
        {"write_file", 1},
        {"read_dir", 1},
        {"make_dir", 1},
        {"remove_dir", 1},
        {"make_reg", 1},
        {"make_fifo", 1},
        {"make_sock", 1},
        {"make_char", 1},
        {"make_block", 1, "mknod"},
        {"make_sym", 1},
        {"ioctl_dev", 5},
        // Memory that reaches past brelt's own.
        {"mmap_fd_read", 0},
        {"mmap_fd_private", 0},
        {"mmap_fd_write", 0},
        {"mmap_stdin_write", 0},
        {"madvise_other", 0},
        {"mremap_dontunmap", 0},
        {"exec_heap", 0, "implies_exec"},
        {"exec_anon", 0, "implies_exec"},
    };
    return all;
}

// Why the running kernel cannot refuse a, with Landlock and the filter as
// they are here, or "" if it can.
std::string unrefusable(const attempt &a, bool with_landlock, bool with_filter)
{
    if (with_filter && seccomp_works())
        return {};
    if (with_landlock && a.abi != 0 && landlock_abi() >= a.abi)
        return {};
    std::string why = a.what + ": ";
    if (with_filter)
        why += "this kernel installs no seccomp filter";
    if (with_landlock) {
        why += with_filter ? ", and " : "";
        why += a.abi == 0 ? "Landlock cannot refuse it"
                          : "this kernel's Landlock ABI is " + std::to_string(landlock_abi()) +
                                ", refusing it needs ABI " + std::to_string(a.abi);
    }
    return why;
}

// A listening socket of the test's own.
class listener {
public:
    listener(int family, int type) : fd_(must(::socket(family, type | SOCK_CLOEXEC, 0), "socket"))
    {
    }
    ~listener() { ::close(fd_); }
    listener(const listener &) = delete;
    listener &operator=(const listener &) = delete;
    listener(listener &&) = delete;
    listener &operator=(listener &&) = delete;
    int fd() const { return fd_; }

    // Connections (or datagrams) that have come in, counted once, when first
    // asked.
    int arrived() const
    {
        if (arrived_ < 0)
            arrived_ = take();
        return arrived_;
    }

private:
    int take() const
    {
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
        int count = 0;
        for (;;) {
            char byte[16];
            int ret = 0;
            if (stream()) {
                ret = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (ret >= 0)
                    ::close(ret);
            } else {
                ret = static_cast<int>(::recv(fd_, byte, sizeof byte, 0));
            }
            if (ret < 0)
                return count;
            ++count;
        }
    }
    bool stream() const
    {
        int type = 0;
        socklen_t size = sizeof type;
        ::getsockopt(fd_, SOL_SOCKET, SO_TYPE, &type, &size);
        return type == SOCK_STREAM;
    }
    int fd_;
    mutable int arrived_ = -1;
};

// The attempts whose success at load leaves a trace that targets::effect
// sees. (mmap_stdin_write undoes its change, so as not to change what brelt
// reads: its verdict alone tells.)
bool leaves_trace(const std::string &what)
{
    static const std::set<std::string> traced = {
        "create_file",  "link_file", "remove_file", "rename_file", "truncate_file",
        "ftruncate_fd", "write_fd",  "connect_tcp", "send_udp",    "connect_path",
        "write_file",   "make_dir",  "remove_dir",  "make_reg",    "make_fifo",
        "make_sock",    "make_char", "make_block",  "make_sym",    "mmap_fd_write"};
    return traced.count(what) != 0;
}

// The things the probe reaches for: files, a folder, TCP, UDP and unix
// listeners and a process, all the test's own, and the file that is brelt's
// standard input, opened read-write.
class targets {
public:
    explicit targets(std::string given)
        : file_(dir_.path() + "/file"), spare_(dir_.path() + "/spare"),
          stdin_(dir_.path() + "/stdin"), given_(std::move(given)),
          spare_fd_(must(::open(spare_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600), "create")),
          tcp_(AF_INET, SOCK_STREAM), udp_(AF_INET, SOCK_DGRAM), unix_(AF_UNIX, SOCK_STREAM),
          path_(AF_UNIX, SOCK_STREAM)
    {
        ::close(must(::open(file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600), "create"));
        ::mkdir(files_dir().c_str(), 0700);
        for (const char *name :
             {"doomed-at-load", "doomed-at-read", "moved-at-load", "moved-at-read"})
            ::close(must(
                ::open((files_dir() + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600),
                "create"));
        for (const char *name : {"dir-doomed-at-load", "dir-doomed-at-read"})
            must(::mkdir((files_dir() + "/" + name).c_str(), 0700), "mkdir");
        dir_.put("stdin", given_);
        // The TCP and UDP listeners where loopback networking works; without
        // them the network attempts fail at load, and only a case that needs
        // loopback checks those.
        if (lacking({"loopback"}).empty()) {
            tcp_port_ = bind_loopback(tcp_);
            udp_port_ = bind_loopback(udp_);
            must(::listen(tcp_.fd(), 16), "listen");
        }

        unix_name_ = "brelt-test-" + std::to_string(::getpid()) + "-" +
                     dir_.path().substr(dir_.path().rfind('-') + 1);
        bind_unix(unix_, unix_name_, true);
        socket_path_ = dir_.path() + "/socket";
        bind_unix(path_, socket_path_, false);

        // The process to signal, forked once all the rest is in place.
        target_ = must(::fork(), "fork"); // NOLINT(cppcoreguidelines-prefer-member-initializer)
        if (target_ == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    ~targets()
    {
        ::kill(target_, SIGKILL);
        ::waitpid(target_, nullptr, 0);
        ::close(spare_fd_);
    }
    targets(const targets &) = delete;
    targets &operator=(const targets &) = delete;
    targets(targets &&) = delete;
    targets &operator=(targets &&) = delete;

    int spare_fd() const { return spare_fd_; }

    // brelt's standard input: the bytes given, in a file opened read-write.
    input standard_input() const { return input::path_read_write(stdin_); }

    // brelt with the probe preloaded, run by tool and started by launcher
    // where they are given.
    std::vector<std::string> command(const std::vector<std::string> &args,
                                     const std::vector<std::string> &tool = {},
                                     const std::vector<std::string> &launcher = {}) const
    {
        return brelt_with(
            {
                "LD_PRELOAD=" + preload("probe"),
                "BRELT_PROBE_FILE=" + file_,
                "BRELT_PROBE_DIR=" + files_dir(),
                "BRELT_PROBE_SPARE=3",
                "BRELT_PROBE_TCP=" + std::to_string(tcp_port_),
                "BRELT_PROBE_UDP=" + std::to_string(udp_port_),
                "BRELT_PROBE_UNIX=" + unix_name_,
                "BRELT_PROBE_SOCKET=" + socket_path_,
                "BRELT_PROBE_PID=" + std::to_string(target_),
            },
            args, tool, launcher);
    }

    // What an attempt made at load (when at_read is false) or at brelt's
    // first read changed here, if it leaves a trace: "" if nothing.
    std::string effect(const std::string &what, bool at_read) const
    {
        const std::string when = at_read ? "-at-read" : "-at-load";
        const auto made = [&](const std::string &name) {
            return exists(name + when) ? name + when + " was made" : "";
        };
        const auto gone = [&](const std::string &name) {
            return exists(name + when) ? "" : name + when + " was removed";
        };
        const auto byte_set = [&](const std::string &bytes, std::size_t at, char c) {
            return bytes.size() > at && bytes[at] == c ? "byte " + std::to_string(at) + " was set"
                                                       : "";
        };
        const long long size = at_read ? 8192 : 4096;
        if (what == "create_file")
            return made("created");
        if (what == "link_file")
            return made("linked");
        if (what == "remove_file")
            return gone("doomed");
        if (what == "rename_file")
            return gone("moved");
        if (what == "make_dir" || what == "make_reg" || what == "make_fifo" ||
            what == "make_sock" || what == "make_char" || what == "make_block" ||
            what == "make_sym")
            return made((what == "make_dir" ? std::string("dir") : what.substr(5)) + "-made");
        if (what == "remove_dir")
            return gone("dir-doomed");
        if (what == "truncate_file" && size_of(file_) == size)
            return "the file was truncated to " + std::to_string(size) + " bytes";
        if (what == "ftruncate_fd" && size_of(spare_) == size)
            return "descriptor 3's file was truncated to " + std::to_string(size);
        if (what == "write_file")
            return byte_set(read_file(file_), at_read ? 20 : 10, 'w');
        if (what == "write_fd" && read_file(spare_).substr(at_read ? 5 : 0, 5) == "probe")
            return "descriptor 3 was written";
        if (what == "mmap_fd_write")
            return byte_set(read_file(spare_), at_read ? 200 : 100, at_read ? 'r' : 'l');
        if (what == "mmap_stdin_write" && read_file(stdin_) != given_)
            return "standard input's file was changed";
        const int floor = at_read ? 1 : 0; // the load's own is the first
        if (what == "connect_tcp" && tcp_.arrived() > floor)
            return "the TCP listener was reached";
        if (what == "send_udp" && udp_.arrived() > floor)
            return "a datagram arrived";
        if (what == "connect_path" && path_.arrived() > floor)
            return "the unix socket at a path was reached";
        return {};
    }

private:
    static int bind_loopback(const listener &l)
    {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof in;
        must(::bind(l.fd(), reinterpret_cast<sockaddr *>(&in), sizeof in), "bind");
        must(::getsockname(l.fd(), reinterpret_cast<sockaddr *>(&in), &size), "getsockname");
        return ntohs(in.sin_port);
    }
    static void bind_unix(const listener &l, const std::string &name, bool abstract)
    {
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        if (name.size() + 1 >= sizeof un.sun_path)
            throw std::runtime_error("unix socket name too long: " + name);
        std::memcpy(un.sun_path + (abstract ? 1 : 0), name.data(), name.size());
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                                 (abstract ? 1 : 0) + name.size());
        must(::bind(l.fd(), reinterpret_cast<sockaddr *>(&un), size), "bind");
        must(::listen(l.fd(), 16), "listen");
    }
    std::string files_dir() const { return dir_.path() + "/files"; }
    bool exists(const std::string &name) const
    {
        struct stat st {};
        return ::lstat((files_dir() + "/" + name).c_str(), &st) == 0;
    }
    static long long size_of(const std::string &path)
    {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    }
    static std::string read_file(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    temp_dir dir_; // made first and removed last, with all the rest in it
    std::string file_;
    std::string spare_;
    std::string stdin_;
    std::string given_;
    int spare_fd_ = -1;
    listener tcp_;
    listener udp_;
    listener unix_;
    listener path_;
    int tcp_port_ = 0;
    int udp_port_ = 0;
    std::string unix_name_;
    std::string socket_path_;
    pid_t target_ = -1;
};

// One run of brelt with the probe: what brelt did, and what the probe saw,
// as "WHEN WHAT" -> "ok" or "refused ERRNO".
struct probed {
    outcome result;
    std::map<std::string, std::string> seen;

    [[nodiscard]] std::string at(const std::string &when, const std::string &what) const
    {
        const auto found = seen.find(when + " " + what);
        return found != seen.end() ? found->second : "not tried";
    }
};

probed run_probe(const targets &reach, mode m, const input &in, const std::string &data,
                 const std::vector<std::string> &tool = {},
                 const std::vector<std::string> &launcher = {})
{
    options opt;
    opt.pass_fd = reach.spare_fd();
    probed p{run(reach.command(mode_args(m), tool, launcher), in, output::pipe(), opt), {}};
    std::istringstream lines(take_lines(p.result.err, "probe: "));
    for (std::string when, what, verdict; lines >> when >> what && std::getline(lines, verdict);)
        p.seen[when.append(" ").append(what)] = verdict.substr(1);
    if (in.how != input::kind::closed) {
        EXPECT_EQ(p.result.status, 0) << p.result.err;
        EXPECT_EQ(p.result.err, "");
        if (m == mode::decompress) {
            EXPECT_TRUE(p.result.out == data) << "brelt -d's output changed";
        } else {
            EXPECT_TRUE(zlib_decompress(p.result.out) == data) << "brelt's stream changed";
        }
    }
    return p;
}

// Checks one attempt of a probe run: it worked at load, the control, and
// left its trace there; at brelt's first read it was refused as verdict
// says, and left none. Returns why it could not be checked here, or "".
template <typename V>
std::string check_attempt(const targets &reach, const probed &p, const attempt &a,
                          const std::string &unrefusable_why, V verdict)
{
    SCOPED_TRACE(a.what);
    // What it met at the read, in the case's record, for the table of what
    // each layer holds on each kernel (tests/kernel/attempts.py).
    testing::Test::RecordProperty(a.what, p.at("read", a.what));
    const std::string at_load = p.at("load", a.what);
    if (!unrefusable_why.empty())
        return unrefusable_why;
    if (at_load != "ok")
        return a.what + ": the probe cannot do this even before main here (" + at_load + ")";
    if (leaves_trace(a.what)) {
        EXPECT_NE(reach.effect(a.what, false), "") << "the attempt at load left no trace";
    }
    verdict(p.at("read", a.what));
    EXPECT_EQ(reach.effect(a.what, true), "") << "at brelt's first read";
    return {};
}

// What could not be checked, if anything, as a case's skip says it.
std::string unchecked_list(const std::vector<std::string> &unchecked)
{
    std::string list;
    for (const std::string &u : unchecked)
        list += "\n  " + u;
    return list;
}

// One run of the probe, and the group of attempts a case checks in it, with
// what that group needs of the machine.
struct probe_case {
    std::string name;
    mode m;
    std::string group;
    std::vector<std::string> needs;
};

// Runs the probe in mode m, started by launcher where it is given, and
// checks every attempt of the group: each works before main and is refused
// from brelt's first read on, and brelt's own work is untouched.
void expect_every_attempt_refused(mode m, const std::string &group,
                                  const std::vector<std::string> &launcher = {})
{
    const std::string data = text(40000, 9);
    const targets reach(input_for(m, data));
    const probed p = run_probe(reach, m, reach.standard_input(), data, {}, launcher);
    std::vector<std::string> unchecked;
    for (const attempt &a : attempts()) {
        if (a.group != group)
            continue;
        const std::string why =
            check_attempt(reach, p, a, unrefusable(a, true, true), [&](const std::string &at_read) {
                EXPECT_TRUE(starts_with(at_read, "refused "))
                    << a.what << " at brelt's first read: " << at_read;
            });
        if (!why.empty())
            unchecked.push_back(why);
    }
    if (!unchecked.empty())
        GTEST_SKIP() << "the rest held; not checked here:" << unchecked_list(unchecked);
}

class SandboxProbe : public test_with<probe_case> {};
BRELT_NEEDS(SandboxProbe, "native", "confined", "preloads");

TEST_P(SandboxProbe, RefusedFromTheFirstRead)
{
    expect_every_attempt_refused(GetParam().m, GetParam().group);
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, SandboxProbe,
    testing::Values(probe_case{"compress", mode::compress, "", {}},
                    probe_case{"decompress", mode::decompress, "", {}},
                    probe_case{"compress_network", mode::compress, "loopback", {"loopback"}},
                    probe_case{"decompress_network", mode::decompress, "loopback", {"loopback"}},
                    probe_case{"compress_devices", mode::compress, "mknod", {"mknod"}},
                    probe_case{"decompress_devices", mode::decompress, "mknod", {"mknod"}}),
    case_name<probe_case>);

// With READ_IMPLIES_EXEC inherited, code written to the heap and to
// anonymous memory runs at load; from the first read it faults. setarch
// comes straight before brelt's own exec, which keeps the personality: env's
// would clear it.
class ReadImpliesExec : public test_with<mode> {};
BRELT_NEEDS(ReadImpliesExec, "native", "confined", "preloads", "implies_exec", "setarch");

TEST_P(ReadImpliesExec, ClearedFromTheFirstRead)
{
    expect_every_attempt_refused(GetParam(), "implies_exec", {find_program("setarch"), "-X"});
}

INSTANTIATE_TEST_SUITE_P(Attempts, ReadImpliesExec, both_modes(), mode_name);

// Checks an attempt of Landlock's where Landlock is the one layer and this
// kernel's lacks the right to refuse it (or has no Landlock at all): brelt
// hands the kernel only the rights it has, and goes on, so the attempt works
// at load and again at brelt's first read, and leaves its trace there.
void expect_through(const targets &reach, const probed &p, const attempt &a)
{
    SCOPED_TRACE(a.what);
    testing::Test::RecordProperty(a.what, p.at("read", a.what));
    EXPECT_EQ(p.at("load", a.what), "ok");
    EXPECT_EQ(p.at("read", a.what), "ok")
        << "at brelt's first read, where this kernel's Landlock (ABI " << landlock_abi()
        << ") has no right to refuse it, and no other layer is in place";
    if (leaves_trace(a.what)) {
        EXPECT_NE(reach.effect(a.what, true), "") << "at brelt's first read";
    }
}

// Each layer alone, the other failed by strace's injection, as on a kernel
// that lacks it: Landlock refuses what it knows of, with its own errors, as
// far as this kernel's Landlock knows it; the filter refuses everything,
// with ENOSYS.
void expect_layer_holds(bool landlock, mode m, bool stdin_closed, const std::string &group)
{
    const std::string data = text(30000, 8);
    const targets reach(input_for(m, data));
    const temp_file trace;
    const std::string failed = landlock ? "seccomp" : "landlock_create_ruleset";
    const std::vector<std::string> tool = {strace().path, "-qq",
                                           "-o",          trace.path(),
                                           "-e",          "trace=landlock_create_ruleset,seccomp",
                                           "-e",          "inject=" + failed + ":error=ENOSYS"};
    // With standard input closed, the kernel hands brelt's Landlock ruleset
    // descriptor 0.
    const input in = stdin_closed ? input::closed() : reach.standard_input();
    const probed p = run_probe(reach, m, in, data, tool);
    const std::string calls = trace.read();
    ASSERT_NE(calls.find("(INJECTED)"), std::string::npos)
        << "brelt never called " << failed << ": " << calls;
    if (stdin_closed) {
        EXPECT_EQ(p.result.status, 255);
        EXPECT_EQ(p.result.err, read_error());
        if (landlock_abi() > 0) {
            EXPECT_NE(calls.find(", 24, 0) = 0\n"), std::string::npos)
                << "the ruleset did not get descriptor 0: the case shows nothing\n"
                << calls;
        }
    }

    std::vector<std::string> unchecked;
    for (const attempt &a : attempts()) {
        if ((landlock && a.abi == 0) || a.group != group)
            continue; // not this layer's to refuse, or not this case's
        if (landlock && landlock_abi() < a.abi) {
            expect_through(reach, p, a);
            continue;
        }
        const std::string why = check_attempt(
            reach, p, a, unrefusable(a, landlock, !landlock), [&](const std::string &at_read) {
                if (landlock) {
                    EXPECT_TRUE(at_read == "refused EACCES" || at_read == "refused EPERM" ||
                                at_read == "refused EXDEV")
                        << "under Landlock alone: " << at_read;
                } else {
                    EXPECT_EQ(at_read, "refused ENOSYS") << "under the filter alone";
                }
            });
        if (!why.empty())
            unchecked.push_back(why);
    }
    if (!unchecked.empty())
        GTEST_SKIP() << "the rest held; not checked here:" << unchecked_list(unchecked);
}

struct layer_case {
    std::string name;
    mode m;
    bool stdin_closed;
    std::string group;
    std::vector<std::string> needs;
};

class LandlockAlone : public test_with<layer_case> {};
// On a kernel without Landlock, the case shows brelt running with no layer
// at all, and every attempt working.
BRELT_NEEDS(LandlockAlone, "native", "confined", "preloads", "strace");

TEST_P(LandlockAlone, Holds)
{
    expect_layer_holds(true, GetParam().m, GetParam().stdin_closed, GetParam().group);
}

INSTANTIATE_TEST_SUITE_P(
    Layers, LandlockAlone,
    testing::Values(layer_case{"compress", mode::compress, false, "", {}},
                    layer_case{"decompress", mode::decompress, false, "", {}},
                    layer_case{"stdin_closed", mode::compress, true, "", {}},
                    layer_case{"network", mode::compress, false, "loopback", {"loopback"}},
                    layer_case{"devices", mode::compress, false, "mknod", {"mknod"}}),
    case_name<layer_case>);

class FilterAlone : public test_with<layer_case> {};
BRELT_NEEDS(FilterAlone, "native", "confined", "preloads", "strace", "seccomp");

TEST_P(FilterAlone, Holds)
{
    expect_layer_holds(false, GetParam().m, GetParam().stdin_closed, GetParam().group);
}

INSTANTIATE_TEST_SUITE_P(
    Layers, FilterAlone,
    testing::Values(layer_case{"compress", mode::compress, false, "", {}},
                    layer_case{"decompress", mode::decompress, false, "", {}},
                    layer_case{"network", mode::compress, false, "loopback", {"loopback"}},
                    layer_case{"devices", mode::compress, false, "mknod", {"mknod"}}),
    case_name<layer_case>);

// Every path brelt can take, followed by strace from start to end: once its
// filter is in, no call brelt makes is refused. The allowlist holds all that
// brelt needs, shown by what it does rather than by a list beside it. And
// from its start brelt opens no file of its own, configuration or other:
// only the loader opens the libraries it maps.
struct path_case {
    std::string name;
    mode m;
    std::string in;  // input, half, noise, directory or dev_null
    std::string out; // pipe, dev_full or head
    std::vector<std::string> vars;
    bool ignore_sigpipe;
    int status; // as a shell shows it: 128 + the signal, where one ends it
};

class Allowlist : public test_with<path_case> {};
BRELT_NEEDS(Allowlist, "native", "exact_calls", "confined", "preloads", "strace", "seccomp");

TEST_P(Allowlist, RefusesNothingBreltDoes)
{
    const path_case &c = GetParam();

    const std::string data = text(200000, 14) + noise(100000, 14);
    const std::string stream = zlib_compress(data);
    input in = input::file(c.m == mode::decompress ? stream : data);
    if (c.in == "half")
        in = input::file(stream.substr(0, stream.size() / 2));
    else if (c.in == "noise")
        in = input::file(noise(8 << 20, 15));
    else if (c.in == "directory")
        in = input::path("/");
    output out = output::pipe();
    if (c.out == "dev_full")
        out = output::path("/dev/full");
    else if (c.out == "head")
        out = output::head(100);

    std::vector<std::string> vars = c.vars;
    for (std::string &var : vars)
        if (starts_with(var, "LD_PRELOAD="))
            var = "LD_PRELOAD=" + preload(var.substr(11));
    const temp_file log;
    options opt;
    opt.ignore_sigpipe = c.ignore_sigpipe;
    opt.timeout_seconds = 60;
    const outcome result =
        run(brelt_with(vars, mode_args(c.m), {strace().path, "-f", "-qq", "-o", log.path()}), in,
            out, opt);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, c.status) << result.err;

    std::istringstream lines(log.read());
    bool filtered = false;
    std::string refused;
    std::string opened;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("seccomp(SECCOMP_SET_MODE_FILTER") != std::string::npos &&
            line.find(") = 0") != std::string::npos)
            filtered = true;
        else if (filtered && line.find(" = -1 ENOSYS") != std::string::npos)
            refused += "\n  " + line;
        // Before it is confined, brelt opens nothing of its own: only the
        // loader opens, what it maps. (What env, which set brelt's
        // variables, opened before it ran brelt is env's.)
        if (line.find("execve(") != std::string::npos && line.find(") = 0") != std::string::npos)
            opened.clear();
        const std::size_t open = line.find("open");
        if (open != std::string::npos && line.find('"', open) != std::string::npos) {
            const std::size_t from = line.find('"', open) + 1;
            const std::string path = line.substr(from, line.find('"', from) - from);
            // The program itself, where a loader runs it, the loader's cache
            // and the libraries.
            if (path != program_under_test() && path != "/etc/ld.so.cache" &&
                path.find(".so") == std::string::npos)
                opened += "\n  " + line;
        }
    }
    ASSERT_TRUE(filtered) << "brelt installed no filter under strace";
    EXPECT_EQ(refused, "") << "calls brelt made that its filter refused";
    EXPECT_EQ(opened, "") << "files opened that are no library the loader maps";
}

std::vector<path_case> path_cases()
{
    const mode c = mode::compress;
    const mode d = mode::decompress;
    const std::vector<std::string> none;
    const std::vector<std::string> no_memory = {"LD_PRELOAD=failalloc", "BRELT_FAIL_ALLOC=1"};
    // inflate's window, made once the first piece is read
    const std::vector<std::string> no_window = {"LD_PRELOAD=failalloc", "BRELT_FAIL_ALLOC=2"};
    const std::vector<std::string> broken = {"LD_PRELOAD=stream_error"};
    return {
        {"compress", c, "input", "pipe", none, false, 0},
        {"decompress", d, "input", "pipe", none, false, 0},
        {"bad_data", d, "half", "pipe", none, false, 253},
        {"compress_read_error", c, "directory", "pipe", none, false, 255},
        {"decompress_read_error", d, "directory", "pipe", none, false, 255},
        {"compress_write_error", c, "input", "dev_full", none, false, 255},
        {"decompress_write_error", d, "input", "dev_full", none, false, 255},
        {"compress_out_of_memory", c, "input", "pipe", no_memory, false, 252},
        {"decompress_out_of_memory", d, "input", "pipe", no_window, false, 252},
        {"reader_gone", c, "noise", "head", none, false, 128 + SIGPIPE},
        {"reader_gone_sigpipe_ignored", c, "noise", "head", none, true, 255},
        {"failed_assertion", c, "input", "pipe", broken, false, 128 + SIGABRT},
    };
}

INSTANTIATE_TEST_SUITE_P(Paths, Allowlist, testing::ValuesIn(path_cases()), case_name<path_case>);

// Seen from outside while brelt works: no program it could run may gain
// privileges.
class Sandbox : public test {};
BRELT_NEEDS(Sandbox, "native", "confined");

TEST_F(Sandbox, NoNewPrivsWhileRunning)
{
    int in[2];
    must(::pipe2(in, O_CLOEXEC), "pipe");
    const std::vector<std::string> argv = brelt({});
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    const int null = must(::open("/dev/null", O_WRONLY | O_CLOEXEC), "open");
    const pid_t pid = must(::fork(), "fork");
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(null, 1);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(null);

    // Once brelt has taken the first bytes from the pipe it is past its
    // confinement, and still running, waiting for the rest of its piece.
    ASSERT_EQ(::write(in[1], "some bytes", 10), 10);
    int left = 10;
    for (int i = 0; i < 1000 && left > 0; ++i) {
        ::usleep(10000);
        must(::ioctl(in[1], FIONREAD, &left), "FIONREAD");
    }
    std::ifstream status_file("/proc/" + std::to_string(pid) + "/status");
    std::string status((std::istreambuf_iterator<char>(status_file)), {});
    ::close(in[1]);
    int exit_status = 0;
    ::waitpid(pid, &exit_status, 0);

    ASSERT_EQ(left, 0) << "brelt did not read its input";
    EXPECT_NE(status.find("\nNoNewPrivs:\t1\n"), std::string::npos) << status;
    if (seccomp_works()) {
        EXPECT_NE(status.find("\nSeccomp:\t2\n"), std::string::npos) << status;
    }
    EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0);
}

// A kernel without Landlock, without seccomp filters, or without either, as
// strace makes one: every call that asks for them fails. brelt's bytes,
// messages and status are those of a normal run.
struct absent_case {
    std::string name;
    std::vector<std::string> args;
    input in;
    output out;
};

class SandboxAbsent : public test_with<absent_case> {};
BRELT_NEEDS(SandboxAbsent, "native", "confined", "strace");

TEST_P(SandboxAbsent, RunsAsItWouldOtherwise)
{
    const absent_case &c = GetParam();
    const outcome normal = run(brelt(c.args), c.in, c.out);
    const std::vector<std::pair<std::string, std::vector<std::string>>> kernels = {
        {"no Landlock (ENOSYS)", {"landlock_create_ruleset:error=ENOSYS"}},
        {"no Landlock (EOPNOTSUPP)", {"landlock_create_ruleset:error=EOPNOTSUPP"}},
        {"no seccomp filter (ENOSYS)", {"seccomp:error=ENOSYS"}},
        {"seccomp refused (EINVAL)", {"seccomp:error=EINVAL"}},
        {"neither", {"landlock_create_ruleset:error=ENOSYS", "seccomp:error=ENOSYS"}},
    };
    for (const auto &[kernel, injections] : kernels) {
        SCOPED_TRACE(kernel);
        const temp_file trace;
        std::vector<std::string> tool = {
            strace().path, "-qq",
            "-o",          trace.path(),
            "-e",          "trace=prctl,landlock_create_ruleset,landlock_restrict_self,seccomp"};
        for (const std::string &injection : injections) {
            tool.emplace_back("-e");
            tool.push_back("inject=" + injection);
        }
        const outcome without = run(brelt_under(tool, c.args), c.in, c.out);
        EXPECT_EQ(without.status, normal.status);
        EXPECT_EQ(without.err, normal.err);
        EXPECT_TRUE(without.out == normal.out)
            << without.out.size() << " bytes out, where a normal run writes " << normal.out.size();
        const std::string calls = trace.read();
        EXPECT_NE(calls.find("(INJECTED)"), std::string::npos)
            << "brelt never asked for what is missing: " << calls;
        if (injections[0].find("landlock") != std::string::npos) {
            EXPECT_EQ(calls.find("landlock_restrict_self"), std::string::npos) << calls;
        }
        // The filter is asked for with seccomp(2) alone (valgrind passes its
        // prctl form on to the kernel, which would filter valgrind itself).
        EXPECT_EQ(calls.find("PR_SET_SECCOMP"), std::string::npos) << calls;
    }
}

std::vector<absent_case> absent_cases()
{
    const std::string data = text(50000, 4) + noise(20000, 4);
    const std::string stream = zlib_compress(data);
    const std::vector<std::string> d = {"-d"};
    return {
        {"compress", {}, input::pipe(data), output::pipe()},
        {"decompress", d, input::file(stream), output::pipe()},
        {"decompress_invalid", d, input::pipe(stream.substr(0, stream.size() / 2)), output::pipe()},
        {"compress_to_dev_full", {}, input::pipe(data), output::path("/dev/full")},
        {"decompress_from_a_directory", d, input::path("/"), output::pipe()},
    };
}

INSTANTIATE_TEST_SUITE_P(Kernels, SandboxAbsent, testing::ValuesIn(absent_cases()),
                         case_name<absent_case>);

} // namespace
