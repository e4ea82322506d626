// SPDX-License-Identifier: Zlib
// What suites need, the one vocabulary for it, and the suite's main: it
// leaves out the suites the build under test can never run, and keeps the
// reason of every case that skips, for the run's summary (tests/skips.cmake).
#include "cases.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <map>
#include <netinet/in.h>
#include <sstream>
#include <sys/prctl.h>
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
    return find_program("gdb").empty() ? "gdb is not installed" : "";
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
    if (dir.empty())
        return "no corpus is set (BRELT_CORPUS)";
    return ::stat(dir.c_str(), &st) == 0 ? "" : "the corpus " + dir + " is not there";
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
        {"windows", {true, nullptr}},
        {"long", {true, nullptr}},
        {"static", {true, nullptr}},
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
    if (needs == nullptr)
        return;
    const std::string why = lacking(*needs);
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
