// SPDX-License-Identifier: Zlib
// Confinement, as the kernel applies it: once its command line is accepted,
// brelt can read standard input, write standard output and error and use
// memory that cannot be executed, and nothing more. Landlock and the seccomp
// filter each hold their part where the other is missing, and where the
// kernel has neither brelt runs exactly as it would otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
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
#include <sys/ptrace.h>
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

// Whether the running kernel installs a seccomp filter, and has the memory
// switch.
bool seccomp_works()
{
    return lacking({"seccomp"}).empty();
}

bool memory_switch_works()
{
    return lacking({"mdwe"}).empty();
}

int must(int ret, const char *what)
{
    if (ret < 0)
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    return ret;
}

// The layers of brelt's confinement, as a case leaves them to it: the
// others its parent refuses.
enum layer : unsigned {
    landlock = 1U << 0,
    filter = 1U << 1,
    memory_switch = 1U << 2,
    limits = 1U << 3,
    capabilities = 1U << 4, // root's, given up with the limits: alone, they are one layer
};
constexpr unsigned every_layer = landlock | filter | memory_switch | limits | capabilities;

// Whether the build under test has the filter: where it has none (an
// architecture brelt has no filter for, or -DBRELT_FILTER=OFF) the other
// layers hold alone, and what only the filter refuses is not its to refuse.
bool has_filter()
{
    return under_test().has("filter");
}

// What holds an attempt besides the filter, which refuses every one, and
// Landlock, by its ABI.
enum held : unsigned {
    by_switch = 1U << 0,      // it makes memory executable
    new_descriptor = 1U << 1, // it needs a new descriptor: the limits refuse it
    new_process = 1U << 2,    // it needs a new process: the limits refuse it, but to root
    new_memory = 1U << 3,     // it needs memory mapped anew: the limits refuse it
    by_caps = 1U << 4,        // it needs a capability, which root gives up with the limits
    new_program = 1U << 5,    // it loads a program, which no address space is left for
};

// What the probe tries, with the Landlock ABI that first refuses it, or 0
// where Landlock has no say, what else holds it, and the group it is checked
// in: most attempts can be made at load anywhere, but some need loopback
// networking, some a user who may make device files, some root, and those
// that run code from written memory the personality READ_IMPLIES_EXEC. A
// case checks one group, and needs what that group needs.
struct attempt {
    std::string what;
    int abi;
    unsigned held = 0;
    std::string group{};
};

const std::vector<attempt> &attempts()
{
    static const std::vector<attempt> all = {
        {"read_file", 1, new_descriptor},
        {"create_file", 1, new_descriptor},
        {"truncate_file", 3},
        {"link_file", 1},
        {"remove_file", 1},
        {"rename_file", 1},
        {"run_program", 1, new_process | new_program},
        {"fork", 0, new_process},
        {"connect_tcp", 4, new_descriptor, "loopback"},
        {"bind_tcp", 4, new_descriptor, "loopback"},
        {"send_udp", 10, new_descriptor, "loopback"},
        {"bind_udp", 10, new_descriptor, "loopback"},
        {"connect_unix", 6, new_descriptor},
        {"connect_path", 9, new_descriptor},
        {"socketpair", 0, new_descriptor},
        {"memfd", 0, new_descriptor},
        {"io_uring", 0, new_descriptor},
        {"mmap_exec", 0, new_memory},
        {"mprotect_exec", 0, by_switch},
        {"mmap_wx", 0, by_switch | new_memory},
        {"write_fd", 0},
        {"writev_fd", 0},
        {"writev_out", 0},
        {"read_fd", 0},
        {"ftruncate_fd", 0},
        {"ioctl_fd", 0},
        {"signal", 6},
        {"block_signals", 0},
        {"stop_self", 0},
        // One for each file right brelt hands Landlock that an attempt can
        // show alone.
        {"write_file", 1, new_descriptor},
        {"read_dir", 1, new_descriptor},
        {"make_dir", 1},
        {"remove_dir", 1},
        {"make_reg", 1},
        {"make_fifo", 1},
        {"make_sock", 1},
        {"make_char", 1},
        {"make_block", 1, 0, "mknod"},
        {"make_sym", 1},
        {"ioctl_dev", 5, new_descriptor},
        // Memory that reaches past brelt's own.
        {"mmap_fd_read", 0, new_memory},
        {"mmap_fd_private", 0, new_memory},
        {"mmap_fd_write", 0, new_memory},
        {"mmap_stdin_write", 0, new_memory},
        {"madvise_other", 0},
        {"mremap_dontunmap", 0, new_memory},
        {"exec_heap", 0, 0, "implies_exec"},
        {"exec_anon", 0, 0, "implies_exec"},
        // Code run from memory made executable by other ways than asking
        // for it: where the filter is refused, the memory switch lets each
        // through, and the address space limit refuses the mapping or the
        // heap's growth each needs.
        {"exec_alias", 0, new_memory},
        {"exec_brk", 0, new_memory},
        {"exec_stdin", 0, new_memory},
        // Other processes of brelt's user, and the user's keys: the filter
        // alone refuses these, but for a root brelt, which holds no
        // capability once confined, changing the priority or processors of
        // a process that holds more (another of root's).
        {"prlimit_other", 0},
        {"priority_other", 0, by_caps},
        {"affinity_other", 0, by_caps},
        {"keyring", 0},
        {"add_key", 0},
        // Root's: refused once brelt has given up its capabilities.
        {"sethostname", 0, by_caps, "root"},
        {"chroot", 0, by_caps, "root"},
        {"unshare_net", 0, by_caps, "root"},
        {"raw_socket", 0, by_caps | new_descriptor, "root"},
    };
    return all;
}

// Whether one of these layers, by what it is, refuses a: the filter refuses
// everything, Landlock what its rights cover, the switch executable memory,
// the limits new descriptors, new memory and new programs, new processes but
// to root, and root's capability calls.
bool covered(const attempt &a, unsigned layers, bool root)
{
    return (layers & filter) != 0 || ((layers & landlock) != 0 && a.abi != 0) ||
           ((layers & memory_switch) != 0 && (a.held & by_switch) != 0) ||
           ((layers & limits) != 0 &&
            ((a.held & (new_descriptor | new_memory | new_program)) != 0 ||
             (!root && (a.held & new_process) != 0))) ||
           ((layers & capabilities) != 0 && root && (a.held & by_caps) != 0);
}

// Why the running kernel cannot refuse a, which these layers cover, or ""
// if it can.
std::string unrefusable(const attempt &a, unsigned layers, bool root)
{
    if ((layers & filter) != 0 && seccomp_works())
        return {};
    if ((layers & landlock) != 0 && a.abi != 0 && landlock_abi() >= a.abi)
        return {};
    if ((layers & memory_switch) != 0 && (a.held & by_switch) != 0 && memory_switch_works())
        return {};
    if (covered(a, layers & (limits | capabilities), root))
        return {};
    std::vector<std::string> missing;
    if ((layers & filter) != 0)
        missing.emplace_back("this kernel installs no seccomp filter");
    if ((layers & landlock) != 0 && a.abi != 0)
        missing.push_back("this kernel's Landlock ABI is " + std::to_string(landlock_abi()) +
                          ", refusing it needs ABI " + std::to_string(a.abi));
    if ((layers & memory_switch) != 0 && (a.held & by_switch) != 0)
        missing.emplace_back("this kernel has no memory switch (PR_SET_MDWE, Linux 6.3)");
    std::string why = a.what + ": ";
    for (std::size_t i = 0; i < missing.size(); ++i)
        why += (i == 0 ? "" : ", and ") + missing[i];
    return why;
}

// Whether the suite runs as root, who may become another user and install a
// filter without no_new_privs.
bool root()
{
    return ::geteuid() == 0;
}

// brelt's parent as a sandbox (brelt_sandbox) that refuses rules' calls with
// error, and starts brelt as a user who is not root where unprivileged; the
// words to put straight before brelt's own command.
std::vector<std::string> sandbox(const std::vector<std::string> &rules, int error,
                                 bool unprivileged, const std::vector<std::string> &options = {})
{
    std::vector<std::string> words = {BRELT_SANDBOX, "--errno", std::to_string(error)};
    if (!root())
        words.emplace_back("--nnp"); // a user's filter needs it
    else if (unprivileged)
        words.insert(words.end(),
                     {"--reach", BRELT_BUILD_ROOT, "--uid", std::to_string(unprivileged_uid)});
    words.insert(words.end(), options.begin(), options.end());
    words.insert(words.end(), rules.begin(), rules.end());
    words.emplace_back("--");
    return words;
}

constexpr int set_mdwe = 65; // PR_SET_MDWE, which older headers lack

// The calls that bring in each layer, as a sandbox refuses them.
std::vector<std::string> calls_of(unsigned layers)
{
    std::vector<std::string> calls;
    if ((layers & landlock) != 0)
        calls.emplace_back("landlock_create_ruleset");
    if ((layers & filter) != 0)
        calls.emplace_back("seccomp");
    if ((layers & memory_switch) != 0)
        calls.push_back("prctl=" + std::to_string(set_mdwe));
    if ((layers & limits) != 0)
        calls.insert(calls.end(), {"setrlimit", "prlimit64=0"});
    if ((layers & capabilities) != 0)
        calls.emplace_back("capset");
    return calls;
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
    // Where owner is another user than the suite's, everything is theirs,
    // for brelt run as that user to reach at load.
    explicit targets(std::string given, uid_t owner = ::geteuid())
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
        // In a short folder of its own, as the build tree's path may be too
        // long for a socket's.
        socket_path_ = sockets_.path() + "/socket";
        bind_unix(path_, socket_path_, false);

        if (owner != ::geteuid()) {
            for (const temp_dir *dir : {&dir_, &sockets_}) {
                for (const auto &entry : std::filesystem::recursive_directory_iterator(dir->path()))
                    must(::lchown(entry.path().c_str(), owner, owner), "lchown");
                must(::chown(dir->path().c_str(), owner, owner), "chown");
            }
        }

        // The process to signal, forked once all the rest is in place, and
        // the owner's before brelt starts.
        int ready[2];
        must(::pipe2(ready, O_CLOEXEC), "pipe");
        target_ = must(::fork(), "fork"); // NOLINT(cppcoreguidelines-prefer-member-initializer)
        if (target_ == 0) {
            if (owner != ::geteuid() &&
                (::setresgid(owner, owner, owner) != 0 || ::setresuid(owner, owner, owner) != 0))
                ::_exit(1);
            ::close(ready[1]);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char none = 0;
        (void)!::read(ready[0], &none, 1); // the end of file, once the child closes it
        ::close(ready[0]);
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
                                     const std::vector<std::string> &more = {},
                                     const std::vector<std::string> &tool = {},
                                     const std::vector<std::string> &launcher = {}) const
    {
        std::vector<std::string> vars = {
            "LD_PRELOAD=" + preload("probe"),
            "BRELT_PROBE_FILE=" + file_,
            "BRELT_PROBE_DIR=" + files_dir(),
            "BRELT_PROBE_SPARE=3",
            "BRELT_PROBE_TCP=" + std::to_string(tcp_port_),
            "BRELT_PROBE_UDP=" + std::to_string(udp_port_),
            "BRELT_PROBE_UNIX=" + unix_name_,
            "BRELT_PROBE_SOCKET=" + socket_path_,
            "BRELT_PROBE_PID=" + std::to_string(target_),
        };
        vars.insert(vars.end(), more.begin(), more.end());
        return brelt_with(vars, args, tool, launcher);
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
    temp_dir sockets_{"/tmp"};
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

// How a probe run goes: brelt's tool and launcher (its parent sandbox, say),
// where they are given, and what else the probe is to do and the run is to
// expect.
struct probe_run {
    std::vector<std::string> tool{};
    std::vector<std::string> launcher{};
    std::string end{}; // BRELT_PROBE_END: spin, or a signal's number
    int signal = 0;    // sent once the probe has made its attempts at the read
    bool works = true; // brelt's work is to come out as it would otherwise
};

// Data for a probe run: text, and a byte that is x86's return instruction,
// for exec_stdin to call in the file that holds it (a stream compressed from
// it holds one as it happens).
std::string probe_data(std::size_t size, unsigned seed)
{
    return "\xc3" + text(size, seed);
}

probed run_probe(const targets &reach, mode m, const input &in, const std::string &data,
                 const probe_run &how = {})
{
    options opt;
    opt.pass_fd = reach.spare_fd();
    opt.resume_stopped = true; // where stop_self is let through
    opt.timeout_seconds = 60;
    if (how.signal != 0) {
        opt.signal = how.signal;
        opt.signal_after = "probe: read stop_self ";
    }
    std::vector<std::string> vars;
    if (!how.end.empty())
        vars.push_back("BRELT_PROBE_END=" + how.end);
    probed p{
        run(reach.command(mode_args(m), vars, how.tool, how.launcher), in, output::pipe(), opt),
        {}};
    EXPECT_FALSE(p.result.timed_out);
    std::istringstream lines(take_lines(p.result.err, "probe: "));
    for (std::string when, what, verdict; lines >> when >> what && std::getline(lines, verdict);)
        p.seen[when.append(" ").append(what)] = verdict.substr(1);
    if (how.works && in.how != input::kind::closed) {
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
// says, and left none. Where this kernel lacks what would refuse it
// (unrefusable_why says what), it is to work at the read too, and leave its
// trace there: what each layer holds on each kernel is what it is seen to
// hold. Returns why it could not be checked here, or "".
template <typename V>
std::string check_attempt(const targets &reach, const probed &p, const attempt &a,
                          const std::string &unrefusable_why, V verdict)
{
    SCOPED_TRACE(a.what);
    const std::string at_load = p.at("load", a.what);
    if (at_load != "ok")
        return a.what + ": the probe cannot do this even before main here (" + at_load + ")";
    // What it met at the read, in the case's record, for the tables of what
    // each layer holds on each kernel (tests/kernel/attempts.py).
    const std::string at_read = p.at("read", a.what);
    testing::Test::RecordProperty(a.what, at_read);
    if (!unrefusable_why.empty()) {
        // (The read's trace may cover the load's: a file truncated again.)
        EXPECT_EQ(at_read, "ok") << "at brelt's first read, where " << unrefusable_why;
        if (leaves_trace(a.what)) {
            EXPECT_NE(reach.effect(a.what, true), "") << "at brelt's first read";
        }
        return {};
    }
    if (leaves_trace(a.what)) {
        EXPECT_NE(reach.effect(a.what, false), "") << "the attempt at load left no trace";
    }
    verdict(at_read);
    EXPECT_EQ(reach.effect(a.what, true), "") << "at brelt's first read";
    return {};
}

// Checks every attempt of the group that these layers cover, with verdict,
// and that the rest work; brelt ran as root where as_root. Returns why some
// that these layers cover could not be checked.
template <typename V>
std::vector<std::string> check_group(const targets &reach, const probed &p,
                                     const std::string &group, unsigned layers, bool as_root,
                                     V verdict, const std::vector<std::string> &parent_refuses = {})
{
    std::vector<std::string> unchecked;
    if (!has_filter())
        layers &= ~filter;
    for (const attempt &a : attempts()) {
        if (a.group != group)
            continue; // not this case's
        // What brelt's parent refuses itself, as a container runtime's
        // profile refuses a personality, is refused whatever brelt's layers.
        if (std::find(parent_refuses.begin(), parent_refuses.end(), a.what) !=
            parent_refuses.end()) {
            (void)check_attempt(reach, p, a, "", [&](const std::string &at_read) {
                EXPECT_EQ(at_read, "refused EPERM") << a.what << ", which brelt's parent refuses";
            });
            continue;
        }
        // What no layer of these has a say in is to work at the read, where
        // it worked at load: what stays possible where the others are
        // missing is seen to. (One that cannot be tried here, with standard
        // input closed say, holds nothing back.)
        const bool has_say = covered(a, layers, as_root);
        const std::string why = check_attempt(
            reach, p, a,
            has_say ? unrefusable(a, layers, as_root) : a.what + ": no layer of these refuses it",
            [&](const std::string &at_read) { verdict(a, at_read); });
        if (has_say && !why.empty())
            unchecked.push_back(why);
    }
    return unchecked;
}

// A refusal of any kind.
void refused(const attempt &a, const std::string &at_read)
{
    EXPECT_TRUE(starts_with(at_read, "refused "))
        << a.what << " at brelt's first read: " << at_read;
}

// Skips a case, saying which attempts this kernel or user kept it from
// checking, once it has checked the rest.
void skip_if_unchecked(const std::vector<std::string> &unchecked)
{
    if (unchecked.empty())
        return;
    std::string list;
    for (const std::string &u : unchecked)
        list += "\n  " + u;
    GTEST_SKIP() << "not checked on this machine, the other attempts refused:" << list;
}

// The user brelt runs as under a sandbox that makes it unprivileged.
uid_t owner(bool unprivileged)
{
    return unprivileged && root() ? unprivileged_uid : ::geteuid();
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
    const std::string data = probe_data(40000, 9);
    const targets reach(input_for(m, data));
    probe_run how;
    how.launcher = launcher;
    const probed p = run_probe(reach, m, reach.standard_input(), data, how);
    skip_if_unchecked(check_group(reach, p, group, every_layer, root(), refused));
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
                    probe_case{"decompress_devices", mode::decompress, "mknod", {"mknod"}},
                    probe_case{"compress_root", mode::compress, "root", {"root"}},
                    probe_case{"decompress_root", mode::decompress, "root", {"root"}}),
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

// What a layer alone answers an attempt it refuses, as on a kernel that
// lacks the others: Landlock its own errors, the filter ENOSYS, the memory
// switch EACCES, the limits EPERM for root's capability calls, EMFILE for a
// descriptor, EAGAIN for a process but to root, SIGSEGV for a program loaded
// into no address space (root's child ends so) and ENOMEM for memory.
void refused_by(unsigned layer, const attempt &a, const std::string &at_read, bool as_root)
{
    switch (layer) {
    case landlock:
        EXPECT_TRUE(at_read == "refused EACCES" || at_read == "refused EPERM" ||
                    at_read == "refused EXDEV")
            << "under Landlock alone: " << at_read;
        break;
    case filter:
        EXPECT_EQ(at_read, "refused ENOSYS") << "under the filter alone";
        break;
    case memory_switch:
        EXPECT_EQ(at_read, "refused EACCES") << "under the memory switch alone";
        break;
    default:
        EXPECT_EQ(at_read, (a.held & by_caps) != 0                   ? "refused EPERM"
                           : (a.held & new_descriptor) != 0          ? "refused EMFILE"
                           : (a.held & new_process) != 0 && !as_root ? "refused EAGAIN"
                           : (a.held & new_program) != 0             ? "refused SIGSEGV"
                                                                     : "refused ENOMEM")
            << "under the limits alone";
        break;
    }
}

// Each layer alone, the others refused by brelt's parent as a kernel that
// lacks them would refuse them (ENOSYS), run as the suite's user or, where
// unprivileged, one who is not root.
struct layer_case {
    std::string name;
    mode m;
    bool stdin_closed;
    std::string group;
    std::vector<std::string> needs;
    bool unprivileged = false;
};

void expect_layer_holds(unsigned layer, const layer_case &c)
{
    const std::string data = probe_data(30000, 8);
    const targets reach(input_for(c.m, data), owner(c.unprivileged));
    probe_run how;
    how.launcher = sandbox(calls_of(every_layer & ~layer), ENOSYS, c.unprivileged);
    // With standard input closed, the kernel hands brelt's Landlock ruleset
    // descriptor 0, as the probe sees.
    const input in = c.stdin_closed ? input::closed() : reach.standard_input();
    const probed p = run_probe(reach, c.m, in, data, how);
    if (c.stdin_closed) {
        EXPECT_EQ(p.result.status, 255);
        EXPECT_EQ(p.result.err, read_error());
        if (landlock_abi() > 0) {
            EXPECT_EQ(p.at("read", "ruleset_fd"), "0")
                << "the ruleset did not get descriptor 0: the case shows nothing";
        }
    }
    const bool as_root = root() && !c.unprivileged;
    skip_if_unchecked(check_group(reach, p, c.group, layer, as_root,
                                  [&](const attempt &a, const std::string &at_read) {
                                      refused_by(layer, a, at_read, as_root);
                                  }));
}

class LandlockAlone : public test_with<layer_case> {};
// On a kernel without Landlock, the case shows brelt running with no layer
// at all, and every attempt working.
BRELT_NEEDS(LandlockAlone, "native", "confined", "preloads", "seccomp");

TEST_P(LandlockAlone, Holds)
{
    expect_layer_holds(landlock, GetParam());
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
BRELT_NEEDS(FilterAlone, "native", "filter", "preloads", "seccomp");

TEST_P(FilterAlone, Holds)
{
    expect_layer_holds(filter, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Layers, FilterAlone,
    testing::Values(layer_case{"compress", mode::compress, false, "", {}},
                    layer_case{"decompress", mode::decompress, false, "", {}},
                    layer_case{"network", mode::compress, false, "loopback", {"loopback"}},
                    layer_case{"devices", mode::compress, false, "mknod", {"mknod"}},
                    layer_case{"root", mode::compress, false, "root", {"root"}}),
    case_name<layer_case>);

class MemorySwitchAlone : public test_with<layer_case> {};
// On a kernel without the switch (before 6.3), its attempts work.
BRELT_NEEDS(MemorySwitchAlone, "native", "confined", "preloads", "seccomp");

TEST_P(MemorySwitchAlone, Holds)
{
    expect_layer_holds(memory_switch, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Layers, MemorySwitchAlone,
                         testing::Values(layer_case{"compress", mode::compress, false, "", {}},
                                         layer_case{"decompress", mode::decompress, false, "", {}}),
                         case_name<layer_case>);

// As a user who is not root, whose processes are counted, and as root, who
// gives up its capabilities.
class LimitsAlone : public test_with<layer_case> {};
BRELT_NEEDS(LimitsAlone, "native", "confined", "preloads", "seccomp");

TEST_P(LimitsAlone, Holds)
{
    expect_layer_holds(limits | capabilities, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Layers, LimitsAlone,
    testing::Values(layer_case{"compress", mode::compress, false, "", {}, true},
                    layer_case{"decompress", mode::decompress, false, "", {}, true},
                    layer_case{"network", mode::compress, false, "loopback", {"loopback"}, true},
                    layer_case{"root", mode::compress, false, "root", {"root"}}),
    case_name<layer_case>);

// The call each step of the confinement makes, as a sandbox (a container
// runtime's profile, a sandbox that forbids seccomp) refuses it (EPERM), and
// the layer lost with it: in each, brelt goes on, and the layers left refuse
// what they cover, with brelt run as a user who is not root, or as root,
// who has attempts of its own (group "root").
struct step_case {
    std::string name;
    std::vector<std::string> refuse;
    unsigned lost;
    std::vector<std::string> options;
    bool as_root = false;
    std::string group{};
    std::vector<std::string> needs{};
};

class RefusedStep : public test_with<step_case> {};
BRELT_NEEDS(RefusedStep, "native", "confined", "preloads", "seccomp");

TEST_P(RefusedStep, LeavesTheOtherLayers)
{
    const step_case &c = GetParam();
    const mode m = mode::decompress;
    const std::string data = probe_data(30000, 10);
    const targets reach(input_for(m, data), owner(!c.as_root));
    probe_run how;
    how.launcher = sandbox(c.refuse, EPERM, !c.as_root, c.options);
    const probed p = run_probe(reach, m, reach.standard_input(), data, how);
    skip_if_unchecked(check_group(reach, p, c.group, every_layer & ~c.lost, c.as_root, refused));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, RefusedStep,
    testing::Values(
        step_case{"seccomp", {"seccomp"}, filter, {}},
        step_case{"landlock", {"landlock_create_ruleset"}, landlock, {}},
        // and already set, as a sandbox that forbids it sets it
        step_case{"no_new_privs", {"prctl=" + std::to_string(PR_SET_NO_NEW_PRIVS)}, 0, {"--nnp"}},
        step_case{"memory_switch", {"prctl=" + std::to_string(set_mdwe)}, memory_switch, {}},
        step_case{"limits", {"setrlimit", "prlimit64=0", "capset"}, limits | capabilities, {}},
        step_case{"dumpable", {"prctl=" + std::to_string(PR_SET_DUMPABLE)}, 0, {}},
        step_case{"seccomp_as_root", {"seccomp"}, filter, {}, true, "", {"root"}},
        step_case{"seccomp_as_root_calls", {"seccomp"}, filter, {}, true, "root", {"root"}},
        // root keeping its capabilities, which the limits then do not hold
        step_case{"capabilities_as_root", {"capset"}, capabilities, {}, true, "root", {"root"}}),
    case_name<step_case>);

// A 32-bit brelt started as `setarch i386 -X -R` starts it
// (PER_LINUX32 | READ_IMPLIES_EXEC | ADDR_NO_RANDOMIZE), under a sandbox
// that lets the personality be changed only to what a container runtime's
// default profile allows (PER_LINUX, PER_LINUX32, each with UNAME26 or
// without, and the query): brelt falls back to the plain persona, and code
// written to its memory faults from the first read, as every other attempt
// is refused. Where no personality at all may be set, READ_IMPLIES_EXEC
// stays, and such code runs, as the documents say.
struct persona_case {
    std::string name;
    std::string allowed; // the values personality may take
    bool code_runs;
};

class PersonaRefused : public test_with<persona_case> {};
BRELT_NEEDS(PersonaRefused, "native", "confined", "preloads", "implies_exec", "seccomp");

TEST_P(PersonaRefused, FallsBackOrSaysWhatRuns)
{
    const persona_case &c = GetParam();
    const mode m = mode::decompress;
    const std::string data = probe_data(30000, 11);
    const targets reach(input_for(m, data), owner(true));
    probe_run how;
    how.launcher = sandbox({"personality!" + c.allowed}, EPERM, true, {"--persona", "0x440008"});
    const probed p = run_probe(reach, m, reach.standard_input(), data, how);
    for (const attempt &a : attempts()) {
        if (a.group != "implies_exec")
            continue;
        SCOPED_TRACE(a.what);
        EXPECT_EQ(p.at("load", a.what), "ok") << "READ_IMPLIES_EXEC did not reach brelt";
        EXPECT_EQ(p.at("read", a.what), c.code_runs ? "ok" : "refused SIGSEGV");
    }
    skip_if_unchecked(check_group(reach, p, "", every_layer, false, refused));
}

INSTANTIATE_TEST_SUITE_P(Steps, PersonaRefused,
                         testing::Values(persona_case{"container_profile",
                                                      "0,8,0x20000,0x20008,0xffffffff", false},
                                         persona_case{"none_but_the_query", "0xffffffff", true}),
                         case_name<persona_case>);

// A taken-over brelt that blocks every signal it can, then spins, still
// ends on each signal that ends a filter; blocking them works at load.
class Signals : public test_with<int> {};
BRELT_NEEDS(Signals, "native", "filter", "preloads", "seccomp");

TEST_P(Signals, StillEndBrelt)
{
    const mode m = mode::decompress;
    const std::string data = text(30000, 12);
    const targets reach(input_for(m, data));
    probe_run how;
    how.end = "spin";
    how.signal = GetParam();
    how.works = false;
    const probed p = run_probe(reach, m, reach.standard_input(), data, how);
    EXPECT_EQ(p.at("load", "block_signals"), "ok");
    EXPECT_EQ(p.at("read", "block_signals"), "refused ENOSYS");
    EXPECT_EQ(p.result.signal, GetParam()) << "status " << p.result.status << ": " << p.result.err;
}

INSTANTIATE_TEST_SUITE_P(Attempts, Signals, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGPIPE),
                         [](const testing::TestParamInfo<int> &info) {
                             return std::string(sigabbrev_np(info.param));
                         });

// A taken-over brelt with no limit on its core file's size, in a folder
// that holds an earlier core file, raises a signal whose default is to dump
// core: no layer left it leaves the kernel writing one, and the earlier one
// stays as it was. Where its parent refuses PR_SET_DUMPABLE as well as
// Landlock (the control), the kernel writes one: what keeps it from doing so
// elsewhere is brelt's own step.
struct core_case {
    std::string name;
    std::vector<std::string> refuse;
    int signal;
    bool dumps;
};

class CoreFile : public test_with<core_case> {};
BRELT_NEEDS(CoreFile, "native", "confined", "preloads", "seccomp", "cores");

TEST_P(CoreFile, NotWritten)
{
    const core_case &c = GetParam();
    const mode m = mode::decompress;
    const std::string data = text(30000, 13);
    const uid_t user = owner(true);
    const targets reach(input_for(m, data), user);
    const temp_dir here;
    const std::string earlier = "an earlier core file\n";
    here.put("core", earlier);
    for (const std::string &path : {here.path(), here.path() + "/core"})
        if (user != ::geteuid())
            must(::chown(path.c_str(), user, user), "chown");
    probe_run how;
    how.launcher = sandbox(c.refuse, EPERM, true, {"--core", "--chdir", here.path()});
    how.end = std::to_string(c.signal);
    how.works = false;
    const probed p = run_probe(reach, m, reach.standard_input(), data, how);
    EXPECT_EQ(p.result.signal, c.signal) << "status " << p.result.status << ": " << p.result.err;
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(here.path()))
        files.push_back(entry.path().filename().string());
    std::ifstream core(here.path() + "/core", std::ios::binary);
    const std::string now((std::istreambuf_iterator<char>(core)), {});
    if (c.dumps) {
        EXPECT_TRUE(p.result.core_dumped) << "the control shows nothing: no core file was written";
        EXPECT_TRUE(now != earlier || files.size() > 1);
    } else {
        EXPECT_FALSE(p.result.core_dumped);
        EXPECT_EQ(files, std::vector<std::string>{"core"});
        EXPECT_TRUE(now == earlier) << "the earlier core file was changed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, CoreFile,
    testing::Values(core_case{"every_layer", {}, SIGABRT, false},
                    core_case{"filter_alone", {"landlock_create_ruleset"}, SIGABRT, false},
                    core_case{"landlock_alone", {"seccomp"}, SIGQUIT, false},
                    core_case{"neither", {"seccomp", "landlock_create_ruleset"}, SIGQUIT, false},
                    core_case{
                        "dumpable_refused",
                        {"landlock_create_ruleset", "prctl=" + std::to_string(PR_SET_DUMPABLE)},
                        SIGABRT,
                        true}),
    case_name<core_case>);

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

// The paths a preloaded library opens (no memory, a broken zlib) are a
// suite of their own: a static program takes no preload, and its start-up
// and failed assertion are traced by tests/release/static-start.sh.
class Allowlist : public test_with<path_case> {};
BRELT_NEEDS(Allowlist, "native", "exact_calls", "confined", "strace", "seccomp");
class PreloadedAllowlist : public test_with<path_case> {};
BRELT_NEEDS(PreloadedAllowlist, "native", "exact_calls", "confined", "preloads", "strace",
            "seccomp");

void expect_nothing_refused(const path_case &c)
{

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
    ASSERT_EQ(filtered, has_filter()) << (has_filter() ? "brelt installed no filter under strace"
                                                       : "a build without a filter installed one");
    EXPECT_EQ(refused, "") << "calls brelt made that its filter refused";
    EXPECT_EQ(opened, "") << "files opened that are no library the loader maps";
}

TEST_P(Allowlist, RefusesNothingBreltDoes)
{
    expect_nothing_refused(GetParam());
}

TEST_P(PreloadedAllowlist, RefusesNothingBreltDoes)
{
    expect_nothing_refused(GetParam());
}

std::vector<path_case> path_cases()
{
    const mode c = mode::compress;
    const mode d = mode::decompress;
    const std::vector<std::string> none;
    return {
        {"compress", c, "input", "pipe", none, false, 0},
        {"decompress", d, "input", "pipe", none, false, 0},
        {"bad_data", d, "half", "pipe", none, false, 253},
        {"compress_read_error", c, "directory", "pipe", none, false, 255},
        {"decompress_read_error", d, "directory", "pipe", none, false, 255},
        {"compress_write_error", c, "input", "dev_full", none, false, 255},
        {"decompress_write_error", d, "input", "dev_full", none, false, 255},
        {"reader_gone", c, "noise", "head", none, false, 128 + SIGPIPE},
        {"reader_gone_sigpipe_ignored", c, "noise", "head", none, true, 255},
    };
}

std::vector<path_case> preloaded_path_cases()
{
    const mode c = mode::compress;
    const mode d = mode::decompress;
    const std::vector<std::string> no_memory = {"LD_PRELOAD=failalloc", "BRELT_FAIL_ALLOC=1"};
    // inflate's window, made once the first piece is read (after
    // inflateInit's state and the room brelt holds for it); zlib-rs's
    // inflateInit makes its state and window at once
    const std::vector<std::string> no_window = {"LD_PRELOAD=failalloc",
                                                std::string("BRELT_FAIL_ALLOC=") +
                                                    (under_test().has("zlib_rs") ? "2" : "3")};
    const std::vector<std::string> broken = {"LD_PRELOAD=stream_error"};
    return {
        {"compress_out_of_memory", c, "input", "pipe", no_memory, false, 252},
        {"decompress_out_of_memory", d, "input", "pipe", no_window, false, 252},
        {"failed_assertion", c, "input", "pipe", broken, false, 128 + SIGABRT},
        {"buffer_overflow",
         d,
         "input",
         "pipe",
         {"LD_PRELOAD=fatal", "BRELT_FATAL=overflow"},
         false,
         128 + SIGABRT},
        {"stray_free",
         c,
         "input",
         "pipe",
         {"LD_PRELOAD=fatal", "BRELT_FATAL=free"},
         false,
         128 + SIGABRT},
    };
}

INSTANTIATE_TEST_SUITE_P(Paths, Allowlist, testing::ValuesIn(path_cases()), case_name<path_case>);
INSTANTIATE_TEST_SUITE_P(Paths, PreloadedAllowlist, testing::ValuesIn(preloaded_path_cases()),
                         case_name<path_case>);

// A panic in zlib-rs's inflate, where brelt decodes with it: the panic
// handler (src/zlib-rs/lib.rs) writes its message on one line in one write
// and aborts, which the filter allows, so brelt ends by SIGABRT with it said,
// with the filter and without. No stream makes zlib-rs panic, so the suite
// runs brelt-rs-panic, beside brelt: the same source, whose inflate panics
// at its first call.
struct panic_case {
    std::string name;
    std::string program; // beside the program under test
    bool filter;         // it has the filter, where the build under test has
};

class RustPanic : public test_with<panic_case> {};
BRELT_NEEDS(RustPanic, "native", "confined", "zlib_rs", "twin");
class RustPanicTraced : public test_with<panic_case> {};
BRELT_NEEDS(RustPanicTraced, "native", "exact_calls", "confined", "zlib_rs", "twin", "strace",
            "seccomp");

// What the probe's inflate says as it panics.
constexpr const char *panic_said = "the probe's inflate panics at its first call";

// The command that runs c's program, as the build under test runs brelt,
// with -d: before any tool, its words.
std::vector<std::string> panicking(const panic_case &c, const std::vector<std::string> &tool = {})
{
    build b = under_test();
    b.program = (std::filesystem::path(program_under_test()).parent_path() / c.program).string();
    std::vector<std::string> command = tool;
    const std::vector<std::string> own = command_for(b);
    command.insert(command.end(), own.begin(), own.end());
    command.emplace_back("-d");
    return command;
}

// A valid stream of several pieces: the first inflate call has one to work on.
std::string panic_input()
{
    return zlib_compress(sample());
}

void expect_aborted(const outcome &result)
{
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.signal, SIGABRT)
        << "ended with status " << result.status << ": " << result.err;
    EXPECT_EQ(result.status, 128 + SIGABRT);
    EXPECT_FALSE(result.core_dumped);
    // The panic comes at the first inflate call, before any output.
    EXPECT_EQ(result.out_size, 0U);
}

// A panic ends brelt at once: one that does not, ends the case soon.
constexpr int panic_timeout = 30;

TEST_P(RustPanic, EndsBySigabrtWithItsMessage)
{
    options opt;
    opt.timeout_seconds = panic_timeout;
    const outcome result =
        run(panicking(GetParam()), input::file(panic_input()), output::pipe(), opt);
    expect_aborted(result);
    // One line: brelt's prefix, where the panic was, what it said.
    const std::string prefix = "brelt: zlib-rs panicked at ";
    const std::string end = std::string(": ") + panic_said + "\n";
    EXPECT_TRUE(starts_with(result.err, prefix)) << result.err;
    EXPECT_GE(result.err.size(), prefix.size() + end.size()) << result.err;
    EXPECT_EQ(result.err.substr(result.err.size() - std::min(result.err.size(), end.size())), end)
        << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

// The name of the call on a line of strace's, after the process id -f puts
// first, or "" for a line that is no call (a signal, the end).
std::string call_of(const std::string &line)
{
    const std::size_t from = line.find_first_not_of("0123456789 ");
    if (from == std::string::npos)
        return {};
    const std::size_t paren = line.find('(', from);
    const std::string name = line.substr(from, paren == std::string::npos ? 0 : paren - from);
    return name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos
               ? name
               : "";
}

// What the call on a line of strace's returned, as strace shows it.
std::string returned(const std::string &line)
{
    const std::size_t at = line.rfind("= ");
    return at == std::string::npos ? "" : line.substr(at + 2);
}

// From its first read brelt does its work: it reads standard input, writes
// the panic's line to standard error in one call, and ends by the calls
// glibc's abort makes (src/confine.cpp's end of the process): nothing else,
// and nothing refused.
TEST_P(RustPanicTraced, WritesItsLineThenAborts)
{
    const panic_case &c = GetParam();
    const temp_file log;
    options opt;
    opt.timeout_seconds = panic_timeout;
    const outcome result = run(panicking(c, {strace().path, "-f", "-qq", "-o", log.path()}),
                               input::file(panic_input()), output::pipe(), opt);
    expect_aborted(result);

    const std::set<std::string> aborting = {"rt_sigprocmask", "getpid", "gettid", "tgkill"};
    std::istringstream lines(log.read());
    bool filtered = false;
    bool working = false;
    std::vector<std::string> writes;
    std::string refused;
    std::string other;
    std::string signal;
    for (std::string line; std::getline(lines, line);) {
        const std::string call = call_of(line);
        const bool reading = call == "read" && line.find("read(0, ") != std::string::npos;
        if (call == "seccomp" && line.find("SECCOMP_SET_MODE_FILTER") != std::string::npos &&
            line.find(") = 0") != std::string::npos)
            filtered = true;
        working = working || reading;
        if (!working)
            continue;
        if (line.find(" = -1 ENOSYS") != std::string::npos)
            refused += "\n  " + line;
        if (call == "write")
            writes.push_back(line);
        else if (call == "tgkill")
            signal = line;
        else if (!call.empty() && !reading && aborting.count(call) == 0)
            other += "\n  " + line;
    }
    ASSERT_TRUE(working) << "strace saw no read of standard input";
    EXPECT_EQ(filtered, c.filter && has_filter())
        << (filtered ? "a program without the filter installed one" : "no filter was installed");
    EXPECT_EQ(refused, "") << "calls the filter refused";
    EXPECT_EQ(other, "") << "calls besides reading, the panic's line and abort's";
    ASSERT_EQ(writes.size(), 1U) << "the panic's line in one write";
    EXPECT_NE(writes[0].find("write(2, \"brelt: zlib-rs panicked at "), std::string::npos)
        << writes[0];
    EXPECT_EQ(returned(writes[0]), std::to_string(result.err.size()))
        << writes[0] << "\nbrelt's standard error: " << result.err;
    EXPECT_NE(signal.find(", SIGABRT)"), std::string::npos) << "no SIGABRT raised: " << signal;
    EXPECT_EQ(returned(signal), "0") << signal;
}

std::vector<panic_case> panic_cases()
{
    return {
        {"confined", "brelt-rs-panic", true},
        {"filterless", "brelt-rs-panic-filterless", false},
    };
}

INSTANTIATE_TEST_SUITE_P(Panics, RustPanic, testing::ValuesIn(panic_cases()),
                         case_name<panic_case>);
INSTANTIATE_TEST_SUITE_P(Panics, RustPanicTraced, testing::ValuesIn(panic_cases()),
                         case_name<panic_case>);

// Seen from outside while brelt works: no program it could run may gain
// privileges, and it may open no descriptor and start no process.
// brelt at work, past its confinement: started by argv with a pipe as its
// standard input, it has taken the first bytes from it, and waits for the
// rest of its piece until the pipe closes.
class working {
public:
    explicit working(const std::vector<std::string> &argv)
    {
        int in[2];
        must(::pipe2(in, O_CLOEXEC), "pipe");
        std::vector<char *> args;
        args.reserve(argv.size() + 1);
        for (const std::string &arg : argv)
            args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        const int null = must(::open("/dev/null", O_WRONLY | O_CLOEXEC), "open");
        pid_ = must(::fork(), "fork"); // NOLINT(cppcoreguidelines-prefer-member-initializer)
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(null, 1);
            ::close_range(3, ~0U, 0); // brelt gets the standard streams alone
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(null);
        to_ = in[1];
        int left = 10;
        if (::write(to_, "some bytes", 10) == 10)
            for (int i = 0; i < 1000 && left > 0; ++i) {
                ::usleep(10000);
                must(::ioctl(to_, FIONREAD, &left), "FIONREAD");
            }
        read_ = left == 0;
    }
    ~working() { finish(); }
    working(const working &) = delete;
    working &operator=(const working &) = delete;
    working(working &&) = delete;
    working &operator=(working &&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] bool has_read() const { return read_; }

    // A file of /proc/PID/.
    [[nodiscard]] std::string proc(const std::string &name) const
    {
        std::ifstream file("/proc/" + std::to_string(pid_) + "/" + name);
        return {std::istreambuf_iterator<char>(file), {}};
    }

    // Closes the pipe; the wait status brelt ends with.
    int finish()
    {
        if (pid_ < 0)
            return status_;
        ::close(to_);
        ::waitpid(pid_, &status_, 0);
        pid_ = -1;
        return status_;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    bool read_ = false;
    int status_ = 0;
};

// Seen from outside while brelt works: no program it could run may gain
// privileges, and it may open no descriptor and start no process.
class Sandbox : public test {};
BRELT_NEEDS(Sandbox, "native", "confined");

TEST_F(Sandbox, NoNewPrivsWhileRunning)
{
    working brelt_at_work(brelt({}));
    const std::string status = brelt_at_work.proc("status");
    std::istringstream lines(brelt_at_work.proc("limits"));
    std::map<std::string, std::string> limits;
    for (std::string line; std::getline(lines, line);) {
        // "Max open files            0                    0                    files"
        const std::size_t at = line.find("  ");
        if (at != std::string::npos) {
            std::istringstream values(line.substr(at));
            std::string soft;
            std::string hard;
            values >> soft >> hard;
            limits[line.substr(0, at)] = soft.append(" ").append(hard);
        }
    }
    const bool has_read = brelt_at_work.has_read();
    const int exit_status = brelt_at_work.finish();

    ASSERT_TRUE(has_read) << "brelt did not read its input";
    EXPECT_NE(status.find("\nNoNewPrivs:\t1\n"), std::string::npos) << status;
    EXPECT_EQ(limits["Max open files"], "0 0");
    EXPECT_EQ(limits["Max processes"], "0 0");
    if (!has_filter()) {
        // No filter of its own: as many as the suite's, which a builder's
        // seccomp profile may have given it.
        std::ifstream file("/proc/self/status");
        const std::string ours{std::istreambuf_iterator<char>(file), {}};
        for (const char *field : {"\nSeccomp:\t", "\nSeccomp_filters:\t"}) {
            const auto value = [field](const std::string &of) {
                const std::size_t at = of.find(field);
                return at == std::string::npos ? "none" : of.substr(at, of.find('\n', at + 1) - at);
            };
            EXPECT_EQ(value(status), value(ours)) << status;
        }
    } else if (seccomp_works()) {
        EXPECT_NE(status.find("\nSeccomp:\t2\n"), std::string::npos) << status;
    }
    EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0);
}

// Another process of brelt's own user can neither attach to brelt at work,
// which has made itself undumpable, nor read or write its memory through
// /proc/PID/mem, nor take its descriptors (pidfd_getfd); where its parent
// refuses PR_SET_DUMPABLE (the control), it can attach. Another root
// process can do all three, undumpable or not: CAP_SYS_PTRACE passes every
// such check, and nothing brelt can do to itself keeps it out.
enum class reach_by { attach, memory, descriptor };

struct attach_case {
    std::string name;
    std::vector<std::string> refuse;
    reach_by how;
    bool from_root; // the other process is root, brelt a user who is not
    bool reaches;
    std::vector<std::string> needs;
};

// What the other process does to pid: 0 where it got through, 1 where it
// was refused, EPERM or EACCES, and anything else where it could not try.
int reach(pid_t pid, reach_by how)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    if (how == reach_by::attach) {
        if (::ptrace(PTRACE_ATTACH, pid, nullptr, nullptr) != 0)
            return errno == EPERM ? 1 : 3;
        ::waitpid(pid, nullptr, 0);
        ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
        return 0;
    }
    if (how == reach_by::descriptor) {
        const long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
        if (pidfd < 0)
            return 4;
        const long fd = ::syscall(SYS_pidfd_getfd, pidfd, 0, 0);
        if (fd < 0)
            return errno == EPERM ? 1 : 5;
        return 0;
    }
    const int mem = ::open((proc + "/mem").c_str(), O_RDWR | O_CLOEXEC);
    if (mem < 0)
        return errno == EACCES || errno == EPERM ? 1 : 6;
    // A byte of its first writable mapping, read and written back.
    std::ifstream maps(proc + "/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range;
        std::string perms;
        fields >> range >> perms;
        if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w')
            continue;
        const auto at =
            static_cast<off_t>(std::stoull(range.substr(0, range.find('-')), nullptr, 16));
        char byte = 0;
        return ::pread(mem, &byte, 1, at) == 1 && ::pwrite(mem, &byte, 1, at) == 1 ? 0 : 7;
    }
    return 8;
}

class Debugger : public test_with<attach_case> {};
BRELT_NEEDS(Debugger, "native", "confined", "seccomp", "ptrace");

TEST_P(Debugger, CannotAttachOnceItWorks)
{
    const attach_case &c = GetParam();
    working brelt_at_work(brelt_with({}, {}, {}, sandbox(c.refuse, EPERM, true)));
    ASSERT_TRUE(brelt_at_work.has_read()) << "brelt did not read its input";
    const uid_t user = c.from_root ? 0 : owner(true);
    const pid_t other = must(::fork(), "fork");
    if (other == 0) {
        if (user != ::geteuid() &&
            (::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0))
            ::_exit(2);
        ::_exit(reach(brelt_at_work.pid(), c.how));
    }
    int status = 0;
    ::waitpid(other, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_LE(WEXITSTATUS(status), 1) << "the other process could not try";
    EXPECT_EQ(WEXITSTATUS(status), c.reaches ? 0 : 1)
        << (c.reaches ? "the other process did not get through"
                      : "it got through to brelt at work");
    const int exit_status = brelt_at_work.finish();
    EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, Debugger,
    testing::Values(attach_case{"undumpable", {}, reach_by::attach, false, false, {}},
                    attach_case{"memory_undumpable", {}, reach_by::memory, false, false, {}},
                    attach_case{
                        "descriptor_undumpable", {}, reach_by::descriptor, false, false, {}},
                    attach_case{"dumpable_refused",
                                {"prctl=" + std::to_string(PR_SET_DUMPABLE)},
                                reach_by::attach,
                                false,
                                true,
                                {}},
                    attach_case{"root_attaches", {}, reach_by::attach, true, true, {"root"}},
                    attach_case{"root_memory", {}, reach_by::memory, true, true, {"root"}},
                    attach_case{"root_descriptor", {}, reach_by::descriptor, true, true, {"root"}}),
    case_name<attach_case>);

// Started under a debugger, brelt stops where it is told, past its
// confinement, and its work comes out as ever.
class DebuggerFromTheStart : public test {};
BRELT_NEEDS(DebuggerFromTheStart, "native", "confined", "gdb");

TEST_F(DebuggerFromTheStart, StopsWhereItIsTold)
{
    const std::string data = text(40000, 15);
    const temp_file stream(zlib_compress(data));
    const temp_file out;
    // gdb runs the command's first word with the rest, as a shell would.
    const std::vector<std::string> command = brelt({"-d"});
    std::string line = "run";
    for (std::size_t i = 1; i < command.size(); ++i)
        line += " '" + command[i] + "'";
    line += " < '" + stream.path() + "' > '" + out.path() + "'";
    // zlib-rs's inflate, linked in, has the prefix its build gave it (the
    // same name, where the tree decodes with zlib).
    // NOLINTNEXTLINE(bugprone-branch-clone)
    const std::string inflate = under_test().has("zlib_rs") ? BRELT_ZLIB_RS_INFLATE : "inflate";
    const outcome result =
        run({find_program("gdb"), "-q", "-batch", "-nx", "-ex", "set breakpoint pending on", "-ex",
             "break " + inflate, "-ex", line, "-ex", "delete", "-ex", "continue", command[0]},
            input::path("/dev/null"));
    EXPECT_FALSE(result.timed_out) << "gdb was still running after its time limit";
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Breakpoint 1, "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("exited normally"), std::string::npos) << result.out;
    EXPECT_TRUE(out.read() == data) << "brelt's output changed under the debugger";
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
BRELT_NEEDS(SandboxAbsent, "native", "confined", "strace", "seccomp");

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
        // Without a filter brelt asks for none, and only a missing Landlock
        // is asked for.
        bool asked = has_filter();
        for (const std::string &injection : injections)
            asked = asked || injection.find("landlock") != std::string::npos;
        EXPECT_EQ(calls.find("(INJECTED)") != std::string::npos, asked)
            << (asked ? "brelt never asked for what is missing: " : "a filter asked for: ")
            << calls;
        if (injections[0].find("landlock") != std::string::npos) {
            EXPECT_EQ(calls.find("landlock_restrict_self"), std::string::npos) << calls;
        }
        // The filter is asked for with seccomp(2) alone (valgrind passes its
        // prctl form on to the kernel, which would filter valgrind itself).
        EXPECT_EQ(calls.find("PR_SET_SECCOMP"), std::string::npos) << calls;
    }
    // Steps a sandbox refuses, which strace cannot tell apart by their
    // arguments: the memory switch as a kernel before 6.3 refuses it, the
    // limits, and, from a root parent, no_new_privs for an unprivileged
    // brelt, whose layers then refuse themselves.
    struct refusal {
        std::string what;
        std::vector<std::string> rules;
        int error;
        bool from_root;
    };
    for (const refusal &r : {
             refusal{
                 "no memory switch (EINVAL)", {"prctl=" + std::to_string(set_mdwe)}, EINVAL, false},
             refusal{
                 "limits refused (EPERM)", {"setrlimit", "prlimit64=0", "capset"}, EPERM, false},
             refusal{"no_new_privs refused and not set (EPERM)",
                     {"prctl=" + std::to_string(PR_SET_NO_NEW_PRIVS)},
                     EPERM,
                     true},
         }) {
        SCOPED_TRACE(r.what);
        if (r.from_root && !root())
            continue; // only root may filter brelt without no_new_privs
        const outcome without =
            run(brelt_with({}, c.args, {}, sandbox(r.rules, r.error, r.from_root)), c.in, c.out);
        EXPECT_EQ(without.status, normal.status);
        EXPECT_EQ(without.err, normal.err);
        EXPECT_TRUE(without.out == normal.out)
            << without.out.size() << " bytes out, where a normal run writes " << normal.out.size();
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

// What the confinement opens it closes again: at its first read brelt holds
// the standard streams it was given and nothing more, neither its Landlock
// ruleset nor, where an inherited READ_IMPLIES_EXEC made it look,
// /proc/self/maps, each of which would give a taken-over brelt what no
// layer lets it open. Its parent refuses PR_SET_DUMPABLE, so that brelt's
// own user may list /proc/PID/fd; every other layer is in place. With
// standard input closed, the maps brelt reads get descriptor 0, which is
// closed again before brelt reads its input: it reads none, rather than
// its own mappings.
class Descriptors : public test_with<mode> {};
BRELT_NEEDS(Descriptors, "native", "confined", "seccomp");
class DescriptorsImpliesExec : public test_with<mode> {};
BRELT_NEEDS(DescriptorsImpliesExec, "native", "confined", "implies_exec", "seccomp");

// The personality `setarch i386 -X -R` hands a program: PER_LINUX32,
// READ_IMPLIES_EXEC and ADDR_NO_RANDOMIZE.
constexpr const char *implies_exec_persona = "0x440008";

// brelt's descriptors other than 0, 1 and 2 at its first read, as "N -> WHAT".
std::string left_open(mode m, const std::vector<std::string> &options)
{
    const std::vector<std::string> launcher =
        sandbox({"prctl=" + std::to_string(PR_SET_DUMPABLE)}, EPERM, false, options);
    working brelt_at_work(brelt_with({}, mode_args(m), {}, launcher));
    EXPECT_TRUE(brelt_at_work.has_read()) << "brelt did not read its input";
    const std::string fds = "/proc/" + std::to_string(brelt_at_work.pid()) + "/fd";
    std::string left;
    std::error_code error;
    std::set<std::string> seen;
    for (const auto &entry : std::filesystem::directory_iterator(fds, error)) {
        const std::string name = entry.path().filename().string();
        seen.insert(name);
        if (name != "0" && name != "1" && name != "2")
            left += "\n  " + name + " -> " + std::filesystem::read_symlink(entry, error).string();
    }
    EXPECT_FALSE(error) << fds << ": " << error.message();
    EXPECT_EQ(seen.count("0") + seen.count("1") + seen.count("2"), 3U)
        << fds << " does not list the standard streams";
    brelt_at_work.finish();
    return left;
}

TEST_P(Descriptors, NoneLeftAtTheFirstRead)
{
    EXPECT_EQ(left_open(GetParam(), {}), "") << "left open by the confinement";
}

TEST_P(DescriptorsImpliesExec, NoneLeftAtTheFirstRead)
{
    EXPECT_EQ(left_open(GetParam(), {"--persona", implies_exec_persona}), "")
        << "left open by the confinement";
}

TEST_P(DescriptorsImpliesExec, ClosedStdinStaysClosed)
{
    const mode m = GetParam();
    const outcome result =
        run(brelt_with({}, mode_args(m), {},
                       sandbox({}, EPERM, false, {"--persona", implies_exec_persona})),
            input::closed());
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, read_error());
    EXPECT_EQ(result.out, "") << "brelt read " << result.out.size() << " bytes from somewhere";
}

INSTANTIATE_TEST_SUITE_P(Attempts, Descriptors, both_modes(), mode_name);
INSTANTIATE_TEST_SUITE_P(Attempts, DescriptorsImpliesExec, both_modes(), mode_name);

// The memory switch as the one layer left (brelt's parent refuses the others)
// where brelt inherits READ_IMPLIES_EXEC and clears it, by the personality it
// asks for first or, where a container runtime's profile allows only the
// plain personas, by the plain one: either way no memory can be made
// executable from the first read, and code written at load to memory
// READ_IMPLIES_EXEC made executable faults.
struct persona_switch_case {
    std::string name;
    std::vector<std::string> allowed; // the sandbox's rule for personality, if any
    // What that rule refuses of the probe's attempts: setting READ_IMPLIES_EXEC again.
    std::vector<std::string> parent_refuses;
};

class SwitchImpliesExec : public test_with<persona_switch_case> {};
BRELT_NEEDS(SwitchImpliesExec, "native", "confined", "preloads", "implies_exec", "seccomp");

TEST_P(SwitchImpliesExec, Holds)
{
    const persona_switch_case &c = GetParam();
    const mode m = mode::decompress;
    const std::string data = text(30000, 16);
    const targets reach(input_for(m, data), owner(true));
    std::vector<std::string> rules = calls_of(every_layer & ~memory_switch);
    rules.insert(rules.end(), c.allowed.begin(), c.allowed.end());
    probe_run how;
    how.launcher = sandbox(rules, EPERM, true, {"--persona", implies_exec_persona});
    const probed p = run_probe(reach, m, reach.standard_input(), data, how);
    for (const attempt &a : attempts()) {
        if (a.group != "implies_exec")
            continue;
        SCOPED_TRACE(a.what);
        EXPECT_EQ(p.at("load", a.what), "ok") << "READ_IMPLIES_EXEC did not reach brelt";
        EXPECT_EQ(p.at("read", a.what), "refused SIGSEGV");
    }
    skip_if_unchecked(check_group(
        reach, p, "", memory_switch, false,
        [&](const attempt &a, const std::string &at_read) {
            refused_by(memory_switch, a, at_read, false);
        },
        c.parent_refuses));
}

INSTANTIATE_TEST_SUITE_P(Steps, SwitchImpliesExec,
                         testing::Values(persona_switch_case{"cleared", {}, {}},
                                         persona_switch_case{
                                             "container_profile",
                                             {"personality!0,8,0x20000,0x20008,0xffffffff"},
                                             {"exec_brk"}}),
                         case_name<persona_switch_case>);

} // namespace
