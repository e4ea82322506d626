// SPDX-License-Identifier: Zlib
// brelt confines itself once its command line is accepted: from its first
// read on it can open, make or run no file, use no TCP port, reach no
// abstract socket and signal no process; and where the kernel has no
// Landlock it runs exactly as it would otherwise.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

int must(int ret, const char *what)
{
    if (ret < 0)
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    return ret;
}

// What the probe tries, with the Landlock ABI that first refuses it.
struct attempt {
    std::string what;
    int abi;
};

const std::vector<attempt> attempts = {
    {"read_file", 1}, {"create_file", 1},  {"run_program", 1}, {"connect_tcp", 4},
    {"bind_tcp", 4},  {"connect_unix", 6}, {"signal", 6},
};

// The things the probe reaches for: a file, a folder, a TCP listener, an
// abstract unix listener and a process, all the test's own.
class targets {
public:
    targets()
        : file_("a file brelt must not read\n"), dir_(make_dir()),
          tcp_(must(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket")),
          unix_(must(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket"))
    {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof in;
        must(::bind(tcp_, reinterpret_cast<sockaddr *>(&in), sizeof in), "bind");
        must(::listen(tcp_, 16), "listen");
        must(::getsockname(tcp_, reinterpret_cast<sockaddr *>(&in), &size), "getsockname");
        port_ = ntohs(in.sin_port);

        unix_name_ = "brelt-test-" + std::to_string(::getpid()) + "-" + std::to_string(port_);
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        std::memcpy(un.sun_path + 1, unix_name_.data(), unix_name_.size());
        must(
            ::bind(unix_, reinterpret_cast<sockaddr *>(&un),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + unix_name_.size())),
            "bind");
        must(::listen(unix_, 16), "listen");

        target_ = must(::fork(), "fork");
        if (target_ == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    ~targets()
    {
        ::kill(target_, SIGKILL);
        ::waitpid(target_, nullptr, 0);
        ::close(tcp_);
        ::close(unix_);
        for (const char *when : {"load", "read"})
            ::unlink((dir_ + "/created-at-" + when).c_str());
        ::rmdir(dir_.c_str());
    }
    targets(const targets &) = delete;
    targets &operator=(const targets &) = delete;

    bool created(const std::string &when) const
    {
        return ::access((dir_ + "/created-at-" + when).c_str(), F_OK) == 0;
    }

    // brelt with the probe preloaded, reporting on descriptor 3.
    std::vector<std::string> command(const std::vector<std::string> &args) const
    {
        std::vector<std::string> command = {
            "env",
            std::string("LD_PRELOAD=") + BRELT_PROBE,
            "BRELT_PROBE_FD=3",
            "BRELT_PROBE_FILE=" + file_.path(),
            "BRELT_PROBE_DIR=" + dir_,
            "BRELT_PROBE_TCP=" + std::to_string(port_),
            "BRELT_PROBE_UNIX=" + unix_name_,
            "BRELT_PROBE_PID=" + std::to_string(target_),
        };
        const std::vector<std::string> program = brelt(args);
        command.insert(command.end(), program.begin(), program.end());
        return command;
    }

private:
    static std::string make_dir()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp != nullptr ? tmp : "/tmp") + "/brelt-probe-XXXXXX";
        if (::mkdtemp(dir.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        return dir;
    }

    temp_file file_;
    std::string dir_;
    int tcp_;
    int unix_;
    int port_ = 0;
    std::string unix_name_;
    pid_t target_ = -1;
};

struct probe_case {
    std::string name;
    bool decompress;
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
    const int abi = landlock_abi();
    if (abi < c.tried.abi)
        GTEST_SKIP() << "this kernel's Landlock ABI is " << abi << "; refusing " << c.tried.what
                     << " needs ABI " << c.tried.abi;

    const targets reach;
    const std::string data = text(40000, 9);
    const std::string in = c.decompress ? zlib_compress(data) : data;
    const reported probed = run_reporting(reach.command(mode_args(c.decompress)), input::pipe(in));
    const outcome &result = probed.result;

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    if (c.decompress) {
        EXPECT_TRUE(result.out == data) << "brelt -d's output changed";
    } else {
        EXPECT_TRUE(zlib_decompress(result.out) == data) << "brelt's stream changed";
    }

    std::map<std::string, std::string> seen;
    std::istringstream lines(probed.report);
    for (std::string when, what, verdict; lines >> when >> what && std::getline(lines, verdict);)
        seen[when + " " + what] = verdict.substr(1);
    EXPECT_EQ(seen["load " + c.tried.what], "ok") << "the probe cannot do this even before main";
    const std::string at_read = seen["read " + c.tried.what];
    ASSERT_FALSE(at_read.empty()) << "the probe did not run at brelt's first read";
    EXPECT_TRUE(starts_with(at_read, "refused EACCES") || starts_with(at_read, "refused EPERM"))
        << c.tried.what << " at brelt's first read: " << at_read;
    if (c.tried.what == "create_file") {
        EXPECT_TRUE(reach.created("load"));
        EXPECT_FALSE(reach.created("read")) << "a file was made after confinement";
    }
}

std::vector<probe_case> probe_cases()
{
    std::vector<probe_case> cases;
    for (const auto &[mode, decompress] : {std::pair{"compress", false}, {"decompress", true}})
        for (const attempt &a : attempts)
            cases.push_back({std::string(mode) + "_" + a.what, decompress, a});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Attempts, SandboxProbe, testing::ValuesIn(probe_cases()),
                         case_name<probe_case>);

// Seen from outside while brelt works: no program it could run may gain
// privileges.
TEST(Sandbox, NoNewPrivsWhileRunning)
{
    int in[2];
    must(::pipe2(in, O_CLOEXEC), "pipe");
    const std::vector<std::string> argv = brelt({});
    std::vector<char *> args;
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
    EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0);
}

// A kernel without Landlock, as strace makes one: every call to ask for a
// ruleset fails. brelt's bytes, messages and status are those of a normal run.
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
    if (!strace().why_not.empty())
        GTEST_SKIP() << strace().why_not;
    const absent_case &c = GetParam();
    const outcome normal = run(brelt(c.args), c.in, c.out);
    for (const char *error : {"ENOSYS", "EOPNOTSUPP"}) {
        SCOPED_TRACE(error);
        const temp_file trace;
        const outcome without =
            run(brelt_under({strace().path, "-qq", "-o", trace.path(), "-e",
                             "trace=landlock_create_ruleset,landlock_restrict_self", "-e",
                             std::string("inject=landlock_create_ruleset:error=") + error},
                            c.args),
                c.in, c.out);
        EXPECT_EQ(without.status, normal.status);
        EXPECT_EQ(without.err, normal.err);
        EXPECT_TRUE(without.out == normal.out)
            << without.out.size() << " bytes out, where a normal run writes " << normal.out.size();
        const std::string calls = trace.read();
        EXPECT_NE(calls.find("(INJECTED)"), std::string::npos)
            << "brelt never asked for Landlock: " << calls;
        EXPECT_EQ(calls.find("landlock_restrict_self"), std::string::npos) << calls;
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
