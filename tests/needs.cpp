// SPDX-License-Identifier: Zlib
// What suites need, the one vocabulary for it, and the suite's main: it
// leaves out the suites the build under test can never run, and keeps the
// reason of every case that skips, for the run's summary (tests/skips.cmake).
#include "cases.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <map>
#include <netinet/in.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brelt_test {

namespace {

// The machine's needs: each probed once, when a case first needs it, giving
// "" or why not.
std::string strace_missing()
{
    return strace().why_not;
}

std::string valgrind_missing()
{
    return memcheck().why_not;
}

std::string libseccomp_missing()
{
#if defined(BRELT_HAVE_LIBSECCOMP)
    return {};
#else
    return "libseccomp's header and library were not found when the suite was built "
           "(libseccomp-dev): they give each architecture's call numbers";
#endif
}

std::string landlock_missing()
{
    return landlock_abi() > 0 ? "" : "this kernel has no Landlock";
}

std::string seccomp_missing()
{
    // Tried in a child, which the filter then holds.
    const pid_t pid = ::fork();
    if (pid == 0) {
        sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
        const sock_fprog program{1, &allow};
        ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
        ::_exit(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0 ? 0 : 1);
    }
    int status = 1;
    ::waitpid(pid, &status, 0);
    const bool works = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return works ? "" : "this kernel installs no seccomp filter";
}

std::string mdwe_missing()
{
    // Tried in a child, which the switch then holds.
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(::prctl(65 /* PR_SET_MDWE */, 1 /* PR_MDWE_REFUSE_EXEC_GAIN */, 0, 0, 0) == 0 ? 0
                                                                                              : 1);
    int status = 1;
    ::waitpid(pid, &status, 0);
    const bool works = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return works ? "" : "this kernel has no memory switch (PR_SET_MDWE, Linux 6.3)";
}

std::string root_missing()
{
    return ::geteuid() == 0 ? "" : "the suite does not run as root";
}

std::string cores_missing()
{
    std::ifstream file("/proc/sys/kernel/core_pattern");
    std::string pattern;
    std::getline(file, pattern);
    if (!file)
        return "/proc/sys/kernel/core_pattern cannot be read";
    if (!pattern.empty() && pattern[0] == '|')
        return "this kernel hands core files to a program (core_pattern " + pattern +
               "), not to a file a case can look at";
    if (pattern.find('/') != std::string::npos)
        return "this kernel writes core files elsewhere (core_pattern " + pattern +
               "), not into the folder a case runs brelt in";
    return {};
}

std::string python3_missing()
{
    return find_program("python3").empty() ? "python3 is not installed" : "";
}

std::string gdb_missing()
{
    const std::string gdb = find_program("gdb");
    if (gdb.empty())
        return "gdb is not installed";
    const outcome result = run({gdb, "-q", "-batch", "-nx", "-ex", "run", find_program("true")},
                               input::path("/dev/null"));
    if (result.out.find("exited normally") == std::string::npos)
        return "gdb cannot run a program under itself here (a parent refuses ptrace, or "
               "already traces the suite)";
    return {};
}

std::string leak_check_missing()
{
    const outcome result = run(brelt({}), input::path("/dev/null"));
    if (result.err.find("LeakSanitizer has encountered a fatal error") == std::string::npos)
        return {};
    return "LeakSanitizer, which checks the " + under_test().name +
           " build as it ends, cannot stop its threads here: a parent refuses ptrace, or "
           "already traces the suite";
}

std::string ptrace_missing()
{
    // As the Debugger cases attach: a process of the unprivileged user
    // attaches to another of its own, which is not its child.
    const uid_t user = ::geteuid() == 0 ? unprivileged_uid : ::geteuid();
    const auto become = [user] {
        return ::geteuid() == user ||
               (::setresgid(user, user, user) == 0 && ::setresuid(user, user, user) == 0 &&
                ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) == 0);
    };
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return std::string("pipe: ") + std::strerror(errno);
    const pid_t target = ::fork();
    if (target == 0) {
        if (!become())
            ::_exit(1);
        ::close(ready[1]);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char none = 0;
    (void)!::read(ready[0], &none, 1); // the end of file, once the target has become the user
    ::close(ready[0]);
    const pid_t tracer = ::fork();
    if (tracer == 0) {
        if (!become())
            ::_exit(255);
        if (::ptrace(PTRACE_ATTACH, target, nullptr, nullptr) != 0)
            ::_exit(errno);
        ::waitpid(target, nullptr, 0);
        ::ptrace(PTRACE_DETACH, target, nullptr, nullptr);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(tracer, &status, 0);
    ::kill(target, SIGKILL);
    ::waitpid(target, nullptr, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    const int error = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    return "a process may not attach to another of its user's here (ptrace: " +
           std::string(error != 0 && error != 255 ? std::strerror(error) : "failed") +
           "): a parent refuses ptrace or already traces the suite, or Yama forbids it";
}

std::string setarch_missing()
{
    return find_program("setarch").empty() ? "setarch (util-linux) is not installed" : "";
}

std::string loopback_missing()
{
    // A connection from 127.0.0.1 to itself.
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    auto *const where = reinterpret_cast<sockaddr *>(&at);
    const bool works = server >= 0 && client >= 0 && ::bind(server, where, sizeof at) == 0 &&
                       ::listen(server, 1) == 0 && ::getsockname(server, where, &size) == 0 &&
                       ::connect(client, where, sizeof at) == 0;
    const int error = errno;
    ::close(client);
    ::close(server);
    return works ? "" : std::string("TCP on 127.0.0.1 does not work here: ") + std::strerror(error);
}

std::string mknod_missing()
{
    const temp_dir dir;
    const std::string node = dir.path() + "/block";
    if (::mknod(node.c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0)
        return {};
    return std::string("this user may not make a device file (root can): ") + std::strerror(errno);
}

std::string corpus_missing()
{
    const std::string dir = corpus_dir();
    struct stat st {};
    // The same words wherever a run is, with the way to mend it.
    const std::string what = "BRELT_CORPUS names a folder of the eleven benchmark files these "
                             "cases read (docs/testing.md, The corpus)";
    if (dir.empty())
        return "no corpus is set: " + what;
    return ::stat(dir.c_str(), &st) == 0 ? "" : "the corpus " + dir + " is not there: " + what;
}

// The vocabulary. A trait is the build's (tests/builds.tsv gives each build
// its own); a probe is the machine's. valgrind is both: memcheck can run the
// build, and it is installed and quiet.
struct need {
    bool trait;
    std::string (*probe)();
};

const std::map<std::string, need> &vocabulary()
{
    static const std::map<std::string, need> all = {
        // The build's, as tests/run.hpp says what each means.
        {"native", {true, nullptr}},
        {"exact_calls", {true, nullptr}},
        {"confined", {true, nullptr}},
        {"filter", {true, nullptr}},
        {"preloads", {true, nullptr}},
        {"glibc", {true, nullptr}},
        {"implies_exec", {true, nullptr}},
        {"valgrind", {true, valgrind_missing}},
        {"version_mismatch", {true, nullptr}},
        {"libdeflate", {true, nullptr}},
        {"twin", {true, nullptr}},
        {"zlib_rs", {true, nullptr}},
        {"windows", {true, nullptr}},
        {"long", {true, nullptr}},
        {"static", {true, nullptr}},
        {"leak_check", {true, leak_check_missing}},
        // The machine's.
        {"strace", {false, strace_missing}},
        {"libseccomp", {false, libseccomp_missing}},
        {"landlock", {false, landlock_missing}},
        {"seccomp", {false, seccomp_missing}},
        {"mdwe", {false, mdwe_missing}},
        {"root", {false, root_missing}},
        {"cores", {false, cores_missing}},
        {"setarch", {false, setarch_missing}},
        {"gdb", {false, gdb_missing}},
        {"ptrace", {false, ptrace_missing}},
        {"python3", {false, python3_missing}},
        {"corpus", {false, corpus_missing}},
        {"loopback", {false, loopback_missing}},
        {"mknod", {false, mknod_missing}},
    };
    return all;
}

const need &find_need(const std::string &name)
{
    const auto found = vocabulary().find(name);
    if (found == vocabulary().end()) {
        (void)std::fprintf(stderr, "brelt_tests: no such need: %s (tests/cases.hpp)\n",
                           name.c_str());
        std::abort();
    }
    return found->second;
}

// Each probe's answer, once.
const std::string &probed(const std::string &name)
{
    static std::map<std::string, std::string> answers;
    const auto found = answers.find(name);
    if (found != answers.end())
        return found->second;
    return answers[name] = find_need(name).probe();
}

std::map<std::string, std::vector<std::string>> &declared()
{
    static std::map<std::string, std::vector<std::string>> suites;
    return suites;
}

// A suite's declared needs, by its name in GoogleTest (an instantiation's
// prefix, "Prefix/", left off).
const std::vector<std::string> *needs_of(const std::string &suite)
{
    const std::size_t slash = suite.rfind('/');
    const auto found =
        declared().find(slash == std::string::npos ? suite : suite.substr(slash + 1));
    return found != declared().end() ? &found->second : nullptr;
}

// Why the build under test lacks one of these traits for good, or "".
std::string lacking_traits(const std::vector<std::string> &needs)
{
    std::string missing;
    for (const std::string &name : needs)
        if (find_need(name).trait && !under_test().has(name))
            missing += (missing.empty() ? "" : ", ") + name;
    if (missing.empty())
        return {};
    return "the " + under_test().name + " build lacks " + missing;
}

// Leaves out of the run (and of the list CTest registers) every suite whose
// traits the build under test lacks.
void leave_out_what_cannot_run()
{
    std::string out;
    for (const auto &[suite, needs] : declared())
        if (!lacking_traits(needs).empty())
            out.append(out.empty() ? "" : ":")
                .append(suite)
                .append(".*:*/")
                .append(suite)
                .append(".*");
    if (out.empty())
        return;
    std::string filter = GTEST_FLAG_GET(filter);
    filter += filter.find('-') == std::string::npos ? "-" : ":";
    GTEST_FLAG_SET(filter, filter + out);
}

// Keeps the reason of each case that skips, in SCRATCH/skipped/BUILD/, as
// its name as CTest knows it, then the reason's lines.
class skip_keeper : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo &info) override
    {
        const testing::TestResult &result = *info.result();
        if (!result.Skipped())
            return;
        std::string reasons;
        for (int i = 0; i < result.total_part_count(); ++i)
            if (result.GetTestPartResult(i).skipped())
                reasons += result.GetTestPartResult(i).message();
        const std::string name =
            under_test().name + "." + info.test_suite_name() + "." + info.name();
        std::string file = name;
        for (char &c : file)
            if (c == '/')
                c = '%';
        const std::string dir = std::string(BRELT_SCRATCH) + "/skipped/";
        ::mkdir(dir.c_str(), 0755);
        std::ofstream(dir + file) << name << "\n" << reasons << "\n";
    }
};

} // namespace

bool declare_needs(const char *suite, std::initializer_list<const char *> needs) noexcept
{
    std::vector<std::string> &list = declared()[suite];
    for (const char *name : needs) {
        (void)find_need(name);
        list.emplace_back(name);
    }
    return true;
}

std::string lacking(const std::vector<std::string> &needs)
{
    std::string why = lacking_traits(needs);
    for (const std::string &name : needs) {
        if (find_need(name).probe == nullptr)
            continue;
        if (!find_need(name).trait || under_test().has(name)) {
            const std::string &answer = probed(name);
            if (!answer.empty())
                why += (why.empty() ? "" : "; ") + answer;
        }
    }
    return why;
}

std::string lacking_here(const std::vector<std::string> &needs)
{
    for (const std::string &name : needs)
        if (find_need(name).trait) {
            (void)std::fprintf(stderr, "brelt_tests: a row may not need the trait %s\n",
                               name.c_str());
            std::abort();
        }
    return lacking(needs);
}

void test::SetUp()
{
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    const std::vector<std::string> *needs = needs_of(info->test_suite_name());
    std::vector<std::string> all = needs != nullptr ? *needs : std::vector<std::string>{};
    // Every case of a build that is checked for leaks as it ends.
    if (under_test().has("leak_check"))
        all.emplace_back("leak_check");
    const std::string why = lacking(all);
    if (!why.empty())
        GTEST_SKIP() << why;
}

} // namespace brelt_test

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    brelt_test::leave_out_what_cannot_run();
    // The listeners own what they are given.
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory)
    testing::UnitTest::GetInstance()->listeners().Append(new brelt_test::skip_keeper);
    return RUN_ALL_TESTS();
}
