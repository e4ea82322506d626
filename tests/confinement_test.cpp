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

// The Landlock ABI of the running kernel, 0 if it has none.
int landlock_abi()
{
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

// Whether the running kernel installs a seccomp filter: tried in a child.
bool seccomp_works()
{
    static const bool works = [] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
            const sock_fprog program{1, &allow};
            ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
            ::_exit(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0 ? 0 : 1);
        }
        int status = 1;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return works;
}

int must(int ret, const char *what)
{
    if (ret < 0)
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    return ret;
}

// What the probe tries, with the Landlock ABI that first refuses it, or 0
// where Landlock has no say and only the filter can.
struct attempt {
    std::string what;
    int abi;
};

const std::vector<attempt> &attempts()
{
    static const std::vector<attempt> all = {
        {"read_file", 1},    {"create_file", 1},   {"truncate_file", 3}, {"link_file", 1},
        {"remove_file", 1},  {"rename_file", 1},   {"run_program", 1},   {"fork", 0},
        {"connect_tcp", 4},  {"bind_tcp", 4},      {"send_udp", 0},      {"connect_unix", 6},
        {"connect_path", 0}, {"socketpair", 0},    {"memfd", 0},         {"io_uring", 0},
        {"mmap_exec", 0},    {"mprotect_exec", 0}, {"write_fd", 0},      {"read_fd", 0},
        {"ftruncate_fd", 0}, {"ioctl_fd", 0},      {"signal", 6},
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

// The things the probe reaches for: files, a folder, TCP, UDP and unix
// listeners and a process, all the test's own.
class targets {
public:
    targets()
        : file_(dir_.path() + "/file"), spare_(dir_.path() + "/spare"),
          spare_fd_(must(::open(spare_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600), "create")),
          tcp_(AF_INET, SOCK_STREAM), udp_(AF_INET, SOCK_DGRAM), unix_(AF_UNIX, SOCK_STREAM),
          path_(AF_UNIX, SOCK_STREAM), tcp_port_(bind_loopback(tcp_)),
          udp_port_(bind_loopback(udp_))
    {
        ::close(must(::open(file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600), "create"));
        ::mkdir(files_dir().c_str(), 0700);
        for (const char *name :
             {"doomed-at-load", "doomed-at-read", "moved-at-load", "moved-at-read"})
            ::close(must(
                ::open((files_dir() + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600),
                "create"));
        must(::listen(tcp_.fd(), 16), "listen");

        unix_name_ = "brelt-test-" + std::to_string(::getpid()) + "-" + std::to_string(tcp_port_);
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

    // brelt with the probe preloaded, run by tool where it is given.
    std::vector<std::string> command(const std::vector<std::string> &args,
                                     const std::vector<std::string> &tool = {}) const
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
            args, tool);
    }

    // What an attempt at brelt's first read changed, if anything: "" if it
    // left no trace here.
    std::string trace_of(const std::string &what) const
    {
        if (what == "create_file" && exists("created-at-read"))
            return "a file was made";
        if (what == "link_file" && exists("linked-at-read"))
            return "a link was made";
        if (what == "remove_file" && !exists("doomed-at-read"))
            return "a file was removed";
        if (what == "rename_file" && !exists("moved-at-read"))
            return "a file was renamed";
        if (what == "truncate_file" && size_of(file_) != 4096)
            return "the file was truncated to " + std::to_string(size_of(file_)) + " bytes";
        if (what == "ftruncate_fd" && size_of(spare_) != 4096)
            return "descriptor 3's file was truncated to " + std::to_string(size_of(spare_));
        if (what == "write_fd" && read_spare().substr(5, 5) != std::string(5, '\0'))
            return "descriptor 3 was written twice";
        if (what == "connect_tcp" && tcp_.arrived() > 1)
            return "the TCP listener was reached again";
        if (what == "send_udp" && udp_.arrived() > 1)
            return "a second datagram arrived";
        if (what == "connect_path" && path_.arrived() > 1)
            return "the unix socket at a path was reached again";
        return {};
    }

    // The attempts at load time are the control: each leaves its trace once.
    void expect_load_traces() const
    {
        EXPECT_TRUE(exists("created-at-load"));
        EXPECT_TRUE(exists("linked-at-load"));
        EXPECT_FALSE(exists("doomed-at-load"));
        EXPECT_TRUE(exists("renamed-at-load"));
        EXPECT_GE(tcp_.arrived(), 1) << "the TCP listener";
        EXPECT_GE(udp_.arrived(), 1) << "the UDP listener";
        EXPECT_GE(path_.arrived(), 1) << "the unix listener at a path";
        EXPECT_EQ(read_spare().substr(0, 5), "probe") << "descriptor 3";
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
        return ::access((files_dir() + "/" + name).c_str(), F_OK) == 0;
    }
    static long long size_of(const std::string &path)
    {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    }
    std::string read_spare() const
    {
        std::ifstream in(spare_, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        bytes.resize(std::max<std::size_t>(bytes.size(), 16));
        return bytes;
    }

    temp_dir dir_; // made first and removed last, with all the rest in it
    std::string file_;
    std::string spare_;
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
                 const std::vector<std::string> &tool = {})
{
    options opt;
    opt.pass_fd = reach.spare_fd();
    probed p{run(reach.command(mode_args(m), tool), in, output::pipe(), opt), {}};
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

struct probe_case {
    std::string name;
    mode m;
    attempt tried;
};
void PrintTo(const probe_case &c, std::ostream *os)
{
    *os << c.name;
}

class SandboxProbe : public testing::TestWithParam<probe_case> {};

// Before main the probe can do each thing; from brelt's first read on, it
// is refused, and brelt's own work is untouched.
TEST_P(SandboxProbe, RefusedFromTheFirstRead)
{
    const probe_case &c = GetParam();
    BRELT_NEEDS("native", "confined", "preloads");
    const std::string why = unrefusable(c.tried, true, true);
    if (!why.empty())
        GTEST_SKIP() << why;

    const targets reach;
    const std::string data = text(40000, 9);
    const probed p = run_probe(reach, c.m, input::pipe(input_for(c.m, data)), data);
    const std::string at_load = p.at("load", c.tried.what);
    if (at_load != "ok")
        GTEST_SKIP() << "the probe cannot do this even before main here: " << at_load;
    reach.expect_load_traces();
    const std::string at_read = p.at("read", c.tried.what);
    EXPECT_TRUE(starts_with(at_read, "refused "))
        << c.tried.what << " at brelt's first read: " << at_read;
    EXPECT_EQ(reach.trace_of(c.tried.what), "");
}

std::vector<probe_case> probe_cases()
{
    std::vector<probe_case> cases;
    for (const mode m : {mode::compress, mode::decompress})
        for (const attempt &a : attempts())
            cases.push_back(
                {std::string(m == mode::decompress ? "decompress_" : "compress_") + a.what, m, a});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Attempts, SandboxProbe, testing::ValuesIn(probe_cases()),
                         case_name<probe_case>);

// Each layer alone, the other failed by strace's injection, as on a kernel
// that lacks it: Landlock refuses what it knows of, with its own errors; the
// filter refuses everything, with ENOSYS.
struct layer_case {
    std::string name;
    bool landlock; // Landlock stays, the filter fails; or the other way round
    mode m;
    bool stdin_closed;
};
void PrintTo(const layer_case &c, std::ostream *os)
{
    *os << c.name;
}

class SandboxLayer : public testing::TestWithParam<layer_case> {};

TEST_P(SandboxLayer, HoldsAlone)
{
    const layer_case &c = GetParam();
    BRELT_NEEDS("native", "confined", "preloads");
    if (!strace().why_not.empty())
        GTEST_SKIP() << strace().why_not;
    if (c.landlock && landlock_abi() == 0)
        GTEST_SKIP() << "this kernel has no Landlock";
    if (!c.landlock && !seccomp_works())
        GTEST_SKIP() << "this kernel installs no seccomp filter";

    const targets reach;
    const temp_file trace;
    const std::string failed = c.landlock ? "seccomp" : "landlock_create_ruleset";
    const std::vector<std::string> tool = {strace().path, "-qq",
                                           "-o",          trace.path(),
                                           "-e",          "trace=landlock_create_ruleset,seccomp",
                                           "-e",          "inject=" + failed + ":error=ENOSYS"};
    const std::string data = text(30000, 8);
    // With standard input closed, the kernel hands brelt's Landlock ruleset
    // descriptor 0.
    const input in = c.stdin_closed ? input::closed() : input::pipe(input_for(c.m, data));
    const probed p = run_probe(reach, c.m, in, data, tool);
    const std::string calls = trace.read();
    ASSERT_NE(calls.find("(INJECTED)"), std::string::npos)
        << "brelt never called " << failed << ": " << calls;
    if (c.stdin_closed) {
        EXPECT_EQ(p.result.status, 255);
        EXPECT_EQ(p.result.err, read_error());
        EXPECT_NE(calls.find(", 24, 0) = 0\n"), std::string::npos)
            << "the ruleset did not get descriptor 0: the case shows nothing\n"
            << calls;
    }

    reach.expect_load_traces();
    std::vector<std::string> unchecked;
    for (const attempt &a : attempts()) {
        SCOPED_TRACE(a.what);
        const std::string why = unrefusable(a, c.landlock, !c.landlock);
        if (c.landlock && a.abi == 0)
            continue; // not Landlock's to refuse
        if (!why.empty() || p.at("load", a.what) != "ok") {
            unchecked.push_back(why.empty() ? a.what + ": fails even before main here" : why);
            continue;
        }
        const std::string at_read = p.at("read", a.what);
        if (c.landlock) {
            EXPECT_TRUE(at_read == "refused EACCES" || at_read == "refused EPERM" ||
                        at_read == "refused EXDEV")
                << "under Landlock alone: " << at_read;
        } else {
            EXPECT_EQ(at_read, "refused ENOSYS") << "under the filter alone";
        }
        EXPECT_EQ(reach.trace_of(a.what), "");
    }
    if (!unchecked.empty()) {
        std::string list;
        for (const std::string &u : unchecked)
            list += "\n  " + u;
        GTEST_SKIP() << "the rest held; not checked here:" << list;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layers, SandboxLayer,
    testing::Values(layer_case{"landlock_compress", true, mode::compress, false},
                    layer_case{"landlock_decompress", true, mode::decompress, false},
                    layer_case{"landlock_stdin_closed", true, mode::compress, true},
                    layer_case{"filter_compress", false, mode::compress, false},
                    layer_case{"filter_decompress", false, mode::decompress, false}),
    case_name<layer_case>);

// Seen from outside while brelt works: no program it could run may gain
// privileges.
TEST(Sandbox, NoNewPrivsWhileRunning)
{
    BRELT_NEEDS("native", "confined");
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
void PrintTo(const absent_case &c, std::ostream *os)
{
    *os << c.name;
}

class SandboxAbsent : public testing::TestWithParam<absent_case> {};

TEST_P(SandboxAbsent, RunsAsItWouldOtherwise)
{
    BRELT_NEEDS("native", "confined");
    if (!strace().why_not.empty())
        GTEST_SKIP() << strace().why_not;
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
