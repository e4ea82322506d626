// SPDX-License-Identifier: Zlib
#include "run.hpp"

#include "data.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <zlib.h>

namespace brelt_test {

namespace {

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The suite's own home and temporary folder, in the build tree, for this
// process and all it runs: nothing reads or writes the user's (valgrind
// would read ~/.valgrindrc), and two build trees never share a scratch file.
const bool scratch_set = [] { // NOLINT(cert-err58-cpp): set before any case runs
    ::mkdir(BRELT_SCRATCH, 0755);
    // A folder left from an earlier run makes mkdir fail, which is ignored, and the last argument
    // of setenv replaces whatever value the user had. With BRELT_SCRATCH at /b/s, HOME becomes
    // /b/s/home and TMPDIR /b/s/tmp.
    for (const auto &[name, dir] : {std::pair{"HOME", "/home"}, std::pair{"TMPDIR", "/tmp"}}) {
        const std::string path = std::string(BRELT_SCRATCH) + dir;
        ::mkdir(path.c_str(), 0755);
        ::setenv(name, path.c_str(), 1);
    }
    // The value itself carries nothing; initialising it is what makes the initialiser run.
    return true;
}();

// Sets the variable to -1 once closed, so a second call does nothing. run_once relies on this: it
// closes the same ends on several paths and takes -1 to mean that an end is gone.
void close_fd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// A template for mkstemp or mkdtemp in dir, by default the suite's
// temporary folder.
std::string temp_template(const char *dir = std::getenv("TMPDIR"))
{
    // The default argument is evaluated at each call, so it sees the TMPDIR that scratch_set put
    // in place. The six X's must stay at the end, where mkstemp and mkdtemp write the unique part.
    return std::string(dir != nullptr ? dir : "/tmp") + "/brelt-test-XXXXXX";
}

} // namespace

temp_file::temp_file(const std::string &bytes)
{
    // mkstemp writes the chosen name back into this string, so it has to be a modifiable copy, and
    // path_ takes it only once the file exists.
    std::string name = temp_template();
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        fail("mkstemp");
    path_ = name;
    // One write may take fewer bytes than asked, so the loop goes on from where the last one
    // stopped.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            ::close(fd);
            fail("write " + path_);
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

temp_file::~temp_file()
{
    ::unlink(path_.c_str());
}

// Opens the file by its path at each call, so it sees what a program has written since, even if
// the program put a new file in its place.
std::string temp_file::read() const
{
    const int fd = ::open(path_.c_str(), O_RDONLY);
    if (fd < 0)
        fail("open " + path_);
    std::string bytes;
    char chunk[65536];
    for (ssize_t n = 0; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
        bytes.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
}

// mkdtemp replaces the X's inside path_ itself, so path_ names the real folder only after the
// call.
temp_dir::temp_dir() : path_(temp_template())
{
    if (::mkdtemp(path_.data()) == nullptr)
        fail("mkdtemp");
}

temp_dir::temp_dir(const std::string &parent) : path_(temp_template(parent.c_str()))
{
    if (::mkdtemp(path_.data()) == nullptr)
        fail("mkdtemp in " + parent);
}

temp_dir::~temp_dir()
{
    // With an error_code, remove_all reports trouble there instead of throwing, which a destructor
    // must not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void temp_dir::put(const std::string &name, const std::string &bytes) const
{
    std::ofstream out(path_ + "/" + name, std::ios::binary);
    out << bytes;
    // Flushing here brings out a failed write while it can still be reported; the stream's
    // destructor would swallow it. A file that could not be opened is caught here too, since the
    // stream is already in a failed state.
    if (!out.flush())
        fail("write " + path_ + "/" + name);
}

// Tries the folders of PATH in order and gives the first match that may be executed, or an empty
// string when there is none, which strace() and memcheck() take as not installed.
std::string find_program(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string candidate = dir.append("/").append(name);
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

bool build::has(const std::string &trait) const
{
    return traits.count(trait) != 0;
}

// A column that the build lacks reads as an empty string, the same as one that is present but
// empty.
std::string build::column(const std::string &name) const
{
    const auto found = columns.find(name);
    return found != columns.end() ? found->second : "";
}

namespace {

// Empty pieces are dropped, so "a,,b" gives a and b, and an empty text gives no words at all.
std::vector<std::string> split(const std::string &text, char at)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; std::getline(in, word, at);)
        if (!word.empty())
            words.push_back(word);
    return words;
}

std::string env_or_empty(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A build's description, "KEY=VALUE" lines, as tests/CMakeLists.txt writes
// them: how to run it, and its row of builds.tsv, column by column.
build read_build(const std::string &path)
{
    std::ifstream file(path);
    if (!file)
        throw std::runtime_error("cannot read the build description " + path);
    build b;
    for (std::string line; std::getline(file, line);) {
        // The line is cut at its first '=', so a value may hold more of them: "prefix=A=B" gives
        // the key "prefix" and the value "A=B". Comments, blank lines and lines without '=' are
        // passed over.
        const std::size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        // "prefix" may be repeated and adds one word of the command each time, in file order; for
        // the other keys the last line wins. A key not named here becomes a column.
        if (key == "program")
            b.program = value;
        else if (key == "prefix")
            b.prefix.push_back(value);
        else if (key == "program_env")
            b.program_env = value;
        else if (key == "preload_option")
            b.preload_option = value;
        else if (key == "preloads")
            b.preloads = value;
        else
            b.columns[key] = value;
    }
    // Name and traits are themselves columns, so they can be taken out only after the whole file
    // is read.
    b.name = b.column("name");
    for (const std::string &trait : split(b.column("traits"), ','))
        b.traits.insert(trait);
    return b;
}

} // namespace

// Each build's suite runs in a folder of its own, which holds the build's
// description.
constexpr const char *description = "brelt-build";

const build &under_test()
{
    // Worked out at the first call and kept for the life of the process, so later changes to the
    // environment have no effect. BRELT_BUILD comes first, then a description in the current
    // folder, then the separate variables.
    static const build b = [] {
        const char *path = std::getenv("BRELT_BUILD");
        if (path != nullptr && *path != '\0')
            return read_build(path);
        if (::access(description, R_OK) == 0)
            return read_build(description);
        // By hand. Listing the cases needs none of it.
        build own;
        // The columns that other code looks up by name are filled in here by hand, since there is
        // no description to take them from.
        own.columns["name"] = own.name = "given";
        own.program = env_or_empty("BRELT");
        own.prefix = split(env_or_empty("BRELT_PREFIX"), ' ');
        for (const std::string &trait : split(env_or_empty("BRELT_TRAITS"), ','))
            own.traits.insert(trait);
        own.preloads = env_or_empty("BRELT_PRELOADS");
        own.columns["seccomp"] = env_or_empty("BRELT_ARCH");
        return own;
    }();
    return b;
}

// Finds the other builds from the place of this one: /t/one/brelt-build leads to /t, and each
// folder in /t that holds a readable description counts. Without a description to start from, the
// list is empty and no error is raised.
std::vector<build> builds()
{
    std::vector<build> found;
    const char *path = std::getenv("BRELT_BUILD");
    std::string dir = path != nullptr && *path != '\0' ? path : description;
    if (::access(dir.c_str(), R_OK) != 0)
        return found;
    // The folder that holds every build's folder.
    dir = std::filesystem::absolute(dir).parent_path().parent_path().string();
    // The path was made absolute before its parents were taken, because a bare "brelt-build" has
    // no parent folder to climb to.
    DIR *listing = ::opendir(dir.c_str());
    if (listing == nullptr)
        return found;
    while (const dirent *entry = ::readdir(listing)) {
        const std::string other = dir + "/" + entry->d_name + "/" + description;
        if (entry->d_name[0] != '.' && ::access(other.c_str(), R_OK) == 0)
            found.push_back(read_build(other));
    }
    ::closedir(listing);
    // readdir gives entries in no fixed order; sorting by name keeps the list the same from run to
    // run.
    std::sort(found.begin(), found.end(),
              [](const build &a, const build &b) { return a.name < b.name; });
    return found;
}

std::string program_under_test()
{
    if (under_test().program.empty())
        throw std::runtime_error("neither BRELT_BUILD nor BRELT names the program under test");
    return under_test().program;
}

std::vector<std::string> zlib_check(const std::vector<std::string> &args)
{
    // A copy of the build with just the program changed, so that the check runs behind the same
    // prefix as brelt. For /b/brelt the program becomes /b/brelt-zlib-check.
    build twin = under_test();
    twin.program =
        (std::filesystem::path(program_under_test()).parent_path() / "brelt-zlib-check").string();
    std::vector<std::string> command = command_for(twin);
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

bool windows()
{
    return under_test().has("windows");
}

// Moves the lines that begin with prefix out of text and returns them without it; text keeps the
// rest, in order. With prefix "P:", the text "a\nP:b\nc" becomes "a\nc" and "b\n" is returned.
std::string take_lines(std::string &text, const std::string &prefix)
{
    std::string taken;
    std::string kept;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // getline reaches the end of the stream only on a last line with no newline, so that line
        // is put back without one.
        const bool eol = !lines.eof();
        if (starts_with(line, prefix))
            taken += line.substr(prefix.size()) + "\n";
        else
            kept += line + (eol ? "\n" : "");
    }
    text = kept;
    return taken;
}

// An empty result means that this build cannot use the preload, either because it has no folder of
// them or because this one is not readable there.
std::string preload(const std::string &name)
{
    const std::string &dir = under_test().preloads;
    if (dir.empty())
        return {};
    const std::string path = dir + "/" + name + ".so";
    return ::access(path.c_str(), R_OK) == 0 ? path : std::string();
}

// wine_did_not_run recognises these commands by the position of their words, the program being the
// fifth, so the two must change together.
std::vector<std::string> wine(const std::vector<std::string> &args)
{
    std::vector<std::string> command = {"sh", BRELT_WINE_SH, BRELT_SCRATCH, "run"};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

std::vector<std::string> command_for(const build &b)
{
    std::vector<std::string> command = b.prefix;
    command.push_back(b.program);
    return command;
}

// Throws when no program is named, rather than building a command with an empty word in it.
std::vector<std::string> brelt(const std::vector<std::string> &args)
{
    (void)program_under_test(); // there is one
    std::vector<std::string> command = command_for(under_test());
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// Builds the command in one of two shapes. Normally it is tool, env, the variables, launcher, then
// brelt's command. When the build has a program_env option, it is tool, launcher, the first word
// of brelt's command, the option before each variable, then the rest.
std::vector<std::string> brelt_with(const std::vector<std::string> &vars,
                                    const std::vector<std::string> &args,
                                    const std::vector<std::string> &tool,
                                    const std::vector<std::string> &launcher)
{
    const build &b = under_test();
    std::vector<std::string> own = brelt(args);
    std::vector<std::string> set;
    const std::string preload_var = "LD_PRELOAD=";
    for (const std::string &var : vars) {
        // A build with a preload option takes the library as an option of its first word, not as a
        // variable: LD_PRELOAD=/x.so becomes the option followed by "/x.so", both placed right
        // after own[0].
        if (!b.preload_option.empty() && starts_with(var, preload_var))
            own.insert(own.begin() + 1, {b.preload_option, var.substr(preload_var.size())});
        else
            set.push_back(var);
    }
    std::vector<std::string> command = tool;
    if (!b.program_env.empty()) {
        // The launcher's own loader must not see them (qemu-user's -E sets
        // them for the program alone).
        command.insert(command.end(), launcher.begin(), launcher.end());
        // own[0] is the emulator when the build has a prefix, and its options must come before the
        // program. With own {qemu, brelt, -d}, the option -E and the variable A=1, the result is
        // qemu -E A=1 brelt -d.
        command.push_back(own[0]);
        for (const std::string &var : set) {
            // qemu-user's -E splits its argument at commas
            if (var.find(',') != std::string::npos)
                throw std::runtime_error(b.program_env + " cannot set " + var);
            command.push_back(b.program_env);
            command.push_back(var);
        }
        command.insert(command.end(), own.begin() + 1, own.end());
        return command;
    }
    command.emplace_back("env");
    command.insert(command.end(), set.begin(), set.end());
    command.insert(command.end(), launcher.begin(), launcher.end());
    command.insert(command.end(), own.begin(), own.end());
    return command;
}

// The tool comes before the build's whole command, prefix included, so it runs the emulator where
// there is one.
std::vector<std::string> brelt_under(std::vector<std::string> tool,
                                     const std::vector<std::string> &args)
{
    const std::vector<std::string> program = brelt(args);
    tool.insert(tool.end(), program.begin(), program.end());
    return tool;
}

std::vector<io_call> io_calls(const std::string &log)
{
    // The greedy middle part runs to the last ", NUMBER)" of the line, so commas in the data shown
    // do no harm. A line such as 'read(0, "ab"..., 65536) = 4096' gives true, 65536 and 4096.
    // Failed calls are kept, with -1; a call whose result is not a number is left out.
    static const std::regex pattern(R"(^(read\(0|write\(1), .*, (\d+)\)\s+= (-?\d+))");
    std::vector<io_call> calls;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, pattern))
            calls.push_back({m[1] == "read(0", std::stoul(m[2]), std::stol(m[3])});
    }
    return calls;
}

const tracer &strace()
{
    // Being installed is not enough, as tracing may be forbidden, so one harmless program is
    // traced first. The answer is kept for later calls, and path stays empty whenever why_not is
    // set.
    static const tracer found = [] {
        tracer t{find_program("strace"), {}};
        if (t.path.empty()) {
            t.why_not = "strace is not installed";
        } else if (run({t.path, "-o", "/dev/null", "true"}, input::path("/dev/null")).status != 0) {
            t.why_not = "strace cannot trace here";
            t.path.clear();
        }
        return t;
    }();
    return found;
}

const memchecker &memcheck()
{
    static const memchecker found = [] {
        const std::string valgrind = find_program("valgrind");
        if (valgrind.empty())
            return memchecker{{}, "valgrind is not installed"};
        // The exit code 99 is what valgrind gives when it finds errors, in place of the program's
        // own status.
        memchecker m{{valgrind, "-q", "--vgdb=no", "--error-exitcode=99", "--leak-check=full",
                      "--show-leak-kinds=definite,indirect",
                      "--errors-for-leak-kinds=definite,indirect"},
                     {}};
        std::vector<std::string> plain = m.command;
        plain.emplace_back("true");
        const outcome result = run(plain, input::path("/dev/null"));
        // The output is filtered first, so that missing debug information alone does not make
        // valgrind count as unusable.
        const std::string said = valgrind_findings(result.err);
        if (result.status != 0 || !said.empty()) {
            m.why_not = "valgrind does not run a plain program (true) quietly here: status " +
                        std::to_string(result.status) + ", " +
                        (said.empty() ? "nothing said" : said.substr(0, said.find('\n')));
            // An empty command tells callers not to use it; why_not then says why.
            m.command.clear();
        }
        return m;
    }();
    return found;
}

namespace {

// Where the text of a line valgrind wrote with mark ("==" or "--") begins,
// after "MARKPIDMARK", or npos for any other line.
std::size_t valgrind_text(const std::string &line, const std::string &mark)
{
    // For "==123== text" and the mark "==", the digits end at 5 and the result is 7, the place of
    // the space after the second mark. No digits, or no second mark, gives npos.
    if (line.compare(0, mark.size(), mark) != 0)
        return std::string::npos;
    const std::size_t end = line.find_first_not_of("0123456789", mark.size());
    if (end == mark.size() || end == std::string::npos || line.compare(end, mark.size(), mark) != 0)
        return std::string::npos;
    return end + mark.size();
}

} // namespace

// Takes valgrind's remarks that are not findings out of its standard error: the "--PID--" lines,
// and the pair about unread debug information. What remains, the program's own output included, is
// kept line by line.
std::string valgrind_findings(const std::string &err)
{
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Not reading an object's debugging information is two lines, under one
    // "==PID==".
    const auto unread = [](const std::string &said, std::size_t text, const std::string &then) {
        // The first line must begin and end with the expected words, with something between them,
        // and the second must carry the same "==PID==". One line of the pair alone is kept.
        const std::string what = said.substr(text);
        const std::string image = " warning: connection to image ";
        const std::string failed = " failed";
        const std::size_t rest = then.find_first_not_of(' ', text);
        return starts_with(what, image) && what.size() > image.size() + failed.size() &&
               what.compare(what.size() - failed.size(), failed.size(), failed) == 0 &&
               then.compare(0, text, said, 0, text) == 0 && rest != std::string::npos &&
               then.substr(rest) == "no debug info loaded";
    };
    std::string kept;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (valgrind_text(lines[i], "--") != std::string::npos)
            continue;
        const std::size_t text = valgrind_text(lines[i], "==");
        if (text != std::string::npos && i + 1 < lines.size() &&
            unread(lines[i], text, lines[i + 1])) {
            // Skips the second line of the pair; the loop's own step then passes the first.
            ++i;
            continue;
        }
        kept += lines[i] + "\n";
    }
    return kept;
}

int landlock_abi()
{
    static const int abi = [] {
        // Asked this way, with no attributes and a size of 0, the kernel creates no ruleset and
        // answers with its Landlock version. A kernel without Landlock, or with it turned off,
        // gives an error, which becomes 0.
        const long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U);
        return version > 0 ? static_cast<int>(version) : 0;
    }();
    return abi;
}

std::string line(const std::string &text)
{
    // Just the final newline changes: "a\n" becomes "a\r\n" for a Windows build, while newlines
    // earlier in the text, and text without a final one, stay as they are.
    if (!windows() || text.empty() || text.back() != '\n')
        return text;
    return text.substr(0, text.size() - 1) + "\r\n";
}

namespace {

// Starts argv with the streams asked for, then feeds its input and drains both outputs in a single
// poll loop, so that neither side can block the other for good, and last collects its status. argv
// must not be empty. A failure to set things up throws.
outcome run_once(const std::vector<std::string> &argv, const input &in, const output &out,
                 const options &opt)
{
    // A child that exits before reading all its input must not kill us.
    (void)std::signal(SIGPIPE, SIG_IGN);

    outcome result;
    // -1 marks an end that does not exist, which close_fd and the poll loop both pass over.
    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    int in_fd = -1;
    int out_fd = -1;
    std::unique_ptr<temp_file> in_file;

    if (in.how == input::kind::pipe) {
        if (::pipe2(in_pipe, O_CLOEXEC) != 0)
            fail("pipe");
        in_fd = in_pipe[0];
    } else if (in.how == input::kind::file) {
        in_file = std::make_unique<temp_file>(in.bytes);
        in_fd = ::open(in_file->path().c_str(), O_RDONLY | O_CLOEXEC);
    } else if (in.how == input::kind::path) {
        in_fd = ::open(in.where.c_str(), (in.read_write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    }
    if (in.how != input::kind::closed && in_fd < 0)
        fail("standard input");

    if (out.how == output::kind::pipe) {
        if (::pipe2(out_pipe, O_CLOEXEC) != 0)
            fail("pipe");
        out_fd = out_pipe[1];
    } else if (out.how == output::kind::path) {
        out_fd = ::open(out.where.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out_fd < 0)
            fail("open " + out.where);
    }
    if (::pipe2(err_pipe, O_CLOEXEC) != 0)
        fail("pipe");

    // These pointers borrow the strings of argv, which outlives the exec. execvp needs the null
    // pointer at the end.
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        // dup2 clears close-on-exec on the copies; every other descriptor
        // made above closes at exec.
        if (in_fd >= 0)
            ::dup2(in_fd, 0);
        else
            ::close(0);
        if (out_fd >= 0)
            ::dup2(out_fd, 1);
        else
            ::close(1);
        ::dup2(err_pipe[1], 2);
        // dup2 from 3 to 3 would do nothing and leave close-on-exec set, so in that case the flag
        // is cleared instead.
        if (opt.pass_fd == 3)
            ::fcntl(3, F_SETFD, 0);
        else if (opt.pass_fd >= 0)
            ::dup2(opt.pass_fd, 3);
        // As a shell's foreground command starts: every signal's default,
        // none blocked, whatever the suite itself was started with (a
        // shell's background job ignores SIGINT and SIGQUIT).
        for (const int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGABRT})
            (void)std::signal(sig, SIG_DFL);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        (void)std::signal(SIGPIPE, opt.ignore_sigpipe ? SIG_IGN : SIG_DFL);
        // The child leads a group of its own, numbered by its pid, so the SIGCONT sent to -pid
        // below reaches it and its children but not the suite.
        if (opt.resume_stopped)
            ::setpgid(0, 0);
        ::execvp(args[0], args.data());
        const char message[] = "exec failed\n";
        (void)!::write(2, message, sizeof message - 1);
        ::_exit(127);
    }

    // Keep only our own ends.
    if (in.how == input::kind::pipe)
        close_fd(in_pipe[0]);
    // Were the parent to keep these write ends, its reads would never meet the end of the output,
    // and the loop below would run until the deadline.
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    if (in.how != input::kind::file)
        close_fd(in_fd);
    if (out.how == output::kind::path)
        close_fd(out_fd);

    int to_child = in_pipe[1];
    int from_out = out_pipe[0];
    int from_err = err_pipe[0];
    // What goes in: the bytes given, or that many zero bytes.
    const unsigned long long total = in.zeros != 0 ? in.zeros : in.bytes.size();
    static const std::vector<char> zeros(1 << 20);
    unsigned long long sent = 0;
    // A blocking write of much input could wait on a child that is itself waiting for its output
    // to be read. The flag touches this end alone; the child's end still blocks.
    if (to_child >= 0)
        ::fcntl(to_child, F_SETFL, O_NONBLOCK);

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(opt.timeout_seconds);
    std::chrono::steady_clock::time_point held_from{};
    std::vector<char> chunk(1 << 16);
    bool signalled = false;
    // Runs until both outputs have ended, not until the child exits; a process it left behind with
    // one of them open keeps the loop going up to the deadline.
    while (from_out >= 0 || from_err >= 0) {
        // Once all is sent, the pipe closes, or is held open a while first, as
        // a writer with nothing more to say yet keeps it.
        auto wait = std::chrono::milliseconds(-1);
        if (to_child >= 0 && sent == total) {
            const auto now = std::chrono::steady_clock::now();
            // The zero time point means that the hold has not begun; its clock starts once the
            // last byte has been sent.
            if (in.hold_ms != 0 && held_from == std::chrono::steady_clock::time_point{})
                held_from = now;
            const auto held =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - held_from);
            // With no input at all, sent equals total from the start, so the pipe closes in the
            // first round unless a hold is asked for.
            if (in.hold_ms == 0 || held.count() >= in.hold_ms ||
                (in.until_output && result.out_size > 0)) {
                close_fd(to_child);
                result.out_before_close = result.out_size;
            } else {
                // The poll below may sleep only for the rest of the hold: with 500 ms asked and
                // 120 gone, 380.
                wait = std::chrono::milliseconds(in.hold_ms) - held;
            }
        }
        pollfd fds[3];
        nfds_t count = 0;
        // A pipe held open has nothing more to send: it is not polled.
        const int sending = sent == total ? -1 : to_child;
        for (const auto &[fd, events] : {std::pair{sending, POLLOUT}, std::pair{from_out, POLLIN},
                                         std::pair{from_err, POLLIN}})
            if (fd >= 0)
                fds[count++] = {fd, static_cast<short>(events), 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The child is killed but still waited for below, so a run that ran out of time normally
        // shows signal 9 and status 137 as well.
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        auto timeout = wait.count() >= 0 ? std::min(wait, left) : left;
        if (opt.resume_stopped) {
            // Every little while, to the program and whatever runs it (a
            // tracer, say, whose tracee it may be): SIGCONT does nothing to a
            // process that is not stopped.
            ::kill(-pid, SIGCONT);
            timeout = std::min(timeout, std::chrono::milliseconds(20));
        }
        if (::poll(fds, count, static_cast<int>(timeout.count())) < 0) {
            // The next round works out the time left afresh, so interruptions do not stretch the
            // deadline.
            if (errno == EINTR)
                continue;
            fail("poll");
        }
        for (nfds_t i = 0; i < count; ++i) {
            // Any event counts, not just readable data: when the other end closes, poll may report
            // a hang-up alone, and the read or write below then finds it out.
            if (fds[i].revents == 0)
                continue;
            const int fd = fds[i].fd;
            if (fd == to_child) {
                auto want = static_cast<std::size_t>(total - sent);
                if (in.zeros != 0)
                    want = std::min(want, zeros.size());
                // The last piece may be shorter: 10 bytes in chunks of 4 go as 4, 4 and 2.
                if (in.chunk != 0)
                    want = std::min(want, in.chunk);
                const char *from = in.zeros != 0 ? zeros.data() : in.bytes.data() + sent;
                const ssize_t n = ::write(fd, from, want);
                // A full pipe gives EAGAIN and is tried again in the next round. Another error,
                // such as EPIPE once the reader is gone, ends the sending; it comes back as an
                // error because SIGPIPE is ignored.
                if (n > 0)
                    sent += static_cast<unsigned long long>(n);
                else if (n < 0 && errno != EAGAIN)
                    close_fd(to_child); // the program stopped reading
                // The pause gives the program time to read one chunk before the next joins it in
                // the pipe.
                if (in.chunk != 0)
                    ::usleep(2000);
                continue;
            }
            const ssize_t n = ::read(fd, chunk.data(), chunk.size());
            if (n <= 0) {
                close_fd(fd == from_out ? from_out : from_err);
                continue;
            }
            const auto got = static_cast<std::size_t>(n);
            if (fd == from_err) {
                result.err.append(chunk.data(), got);
                // The search covers all of standard error so far, so a text split between two
                // reads is still found, and signalled keeps the signal from being sent twice.
                if (opt.signal != 0 && !opt.signal_after.empty() &&
                    result.err.find(opt.signal_after) != std::string::npos && !signalled) {
                    ::kill(pid, opt.signal);
                    signalled = true;
                }
                continue;
            }
            result.out_size += got;
            // Size and checksum cover all the output read, while out holds no more than its first
            // out.keep bytes, so large outputs can be compared without being stored.
            result.out_crc = crc32(result.out_crc, reinterpret_cast<const Bytef *>(chunk.data()),
                                   static_cast<uInt>(got));
            // With keep at 10, 8 bytes held and 5 more read, 2 are added.
            if (result.out.size() < out.keep)
                result.out.append(chunk.data(), std::min(got, out.keep - result.out.size()));
            // Closing the read end early makes the program's next write fail, or end it by
            // SIGPIPE, as when a reader like head leaves. Standard error is still read to its end.
            if (out.hang_up && result.out.size() >= out.keep)
                close_fd(from_out);
        }
    }
    // The outputs ended while the input was still open, so all that came out came before the
    // close.
    if (to_child >= 0)
        result.out_before_close = result.out_size;
    // This has to come before the wait: a child that has closed its outputs may still be reading
    // its input, and would not exit until that ends.
    close_fd(to_child);
    close_fd(from_out);
    close_fd(from_err);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            fail("waitpid");
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
        // The shell's way of giving a death by signal as a status: SIGKILL, 9, becomes 137.
        result.status = 128 + result.signal;
        result.core_dumped = WCOREDUMP(status);
    }
    if (in_fd >= 0) {
        // Only a file input is still open here. The child's descriptor was a copy that shares this
        // one's offset, so the position shows how far into the file the child got.
        result.in_offset = ::lseek(in_fd, 0, SEEK_CUR);
        close_fd(in_fd);
    }
    return result;
}

// Now and then, on a busy machine, wine ends with status 1 having written
// nothing, its own messages being off (WINEDEBUG=-all): the program never
// ran. brelt.exe cannot end so: its status 1 always comes with the usage
// line on standard error.
bool wine_did_not_run(const std::vector<std::string> &argv, const outcome &r)
{
    // Every condition must hold, so a run that printed anything, or that ran another program under
    // wine, is never repeated. The length checks come first, because indexing or comparing a
    // shorter argv or name would go out of range.
    const std::string exe = "brelt.exe";
    return argv.size() > 4 && argv[0] == "sh" && argv[1] == BRELT_WINE_SH && argv[3] == "run" &&
           argv[4].size() >= exe.size() &&
           argv[4].compare(argv[4].size() - exe.size(), exe.size(), exe) == 0 && r.status == 1 &&
           r.signal == 0 && r.out_size == 0 && r.err.empty();
}

} // namespace

outcome run(const std::vector<std::string> &argv, const input &in, const output &out,
            const options &opt)
{
    outcome result = run_once(argv, in, out, opt);
    if (wine_did_not_run(argv, result)) {
        (void)std::fputs(
            "wine ended with status 1 before brelt.exe ran, saying nothing: once more\n", stderr);
        // A second try can start from nothing, since run_once makes new pipes and a new input file
        // and truncates an output path again. Its result stands, whatever it is.
        result = run_once(argv, in, out, opt);
    }
    return result;
}

} // namespace brelt_test
