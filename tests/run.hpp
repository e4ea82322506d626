// SPDX-License-Identifier: Zlib
// Runs a program the way a shell would, with a chosen standard input and
// standard output, and collects what it did.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace brelt_test {

// What the program gets as standard input.
struct input {
    enum class kind { pipe, file, path, closed };
    kind how = kind::pipe;
    std::string bytes; // for pipe and file
    std::string where; // for path
    // For pipe: if not 0, the bytes go in pieces of this size, a moment
    // apart, so that each read gets no more than one of them.
    std::size_t chunk = 0;
    // For pipe: if not 0, this many zero bytes are sent instead of bytes.
    unsigned long long zeros = 0;
    // For path: opened for reading and writing, as `0<>where` opens it.
    bool read_write = false;
    // For pipe: if not 0, the pipe is held open this long once all is sent,
    // before it closes, as a writer with nothing more to say yet holds it;
    // with until_output, only until the program's first output comes.
    int hold_ms = 0;
    bool until_output = false;

    static input pipe(std::string bytes) { return {kind::pipe, std::move(bytes), {}}; }
    static input trickle(std::string bytes, std::size_t chunk)
    {
        return {kind::pipe, std::move(bytes), {}, chunk};
    }
    static input zero_bytes(unsigned long long count) { return {kind::pipe, {}, {}, 0, count}; }
    static input file(std::string bytes) { return {kind::file, std::move(bytes), {}}; }
    static input path(std::string where) { return {kind::path, {}, std::move(where)}; }
    static input path_read_write(std::string where)
    {
        return {kind::path, {}, std::move(where), 0, 0, true};
    }
    static input held_open(std::string bytes, int ms, bool until_output = false)
    {
        return {kind::pipe, std::move(bytes), {}, 0, 0, false, ms, until_output};
    }
    static input closed() { return {kind::closed, {}, {}}; }
};

// Where standard output goes.
struct output {
    enum class kind { pipe, path, closed };
    kind how = kind::pipe;
    std::string where; // for path
    // For pipe: keep only the first keep bytes; past them, either close the
    // pipe (the reader goes away) or read on and count.
    std::size_t keep = static_cast<std::size_t>(-1);
    bool hang_up = false;

    static output pipe() { return {}; }
    static output path(std::string where) { return {kind::path, std::move(where)}; }
    static output closed() { return {kind::closed, {}}; }
    static output head(std::size_t n) { return {kind::pipe, {}, n, true}; }
    static output count(std::size_t keep) { return {kind::pipe, {}, keep, false}; }
};

struct options {
    bool ignore_sigpipe = false;
    int timeout_seconds = 120;
    int pass_fd = -1; // given to the program as its descriptor 3
    // Once standard error holds this, the program is sent the signal.
    std::string signal_after;
    int signal = 0;
    // The program, and all it starts, in a process group of their own,
    // which is sent SIGCONT every little while: a program that stops goes on.
    bool resume_stopped = false;
};

struct outcome {
    std::string out;                 // standard output, up to output::keep bytes
    unsigned long long out_size = 0; // every byte the program wrote to the pipe
    // Of those, the bytes that came before standard input's pipe closed.
    unsigned long long out_before_close = 0;
    unsigned long out_crc = 0; // the CRC-32 of all those bytes
    std::string err;           // standard error, whole
    int status = -1;           // exit status as a shell shows it, 0 to 255
    int signal = 0;            // the signal that ended it, if one did
    bool timed_out = false;    // killed after options::timeout_seconds
    bool core_dumped = false;  // the kernel wrote a core file for it
    long long in_offset = -1;  // standard input's file offset afterwards (file)
};

outcome run(const std::vector<std::string> &argv, const input &in,
            const output &out = output::pipe(), const options &opt = {});

// Takes out of text the lines that begin with prefix, as a preloaded library
// reports on standard error, and gives them back without it.
std::string take_lines(std::string &text, const std::string &prefix);

// The library the suite preloads as name (failalloc, probe, stream_error,
// capture, fatal, buffered, wrong_sum), built for the program under test:
// in $BRELT_PRELOADS, or "" if there is none for it.
std::string preload(const std::string &name);

// args run under wine, in the test tree's own prefix.
std::vector<std::string> wine(const std::vector<std::string> &args);

// A build of brelt that the suite runs. tests/builds.tsv lists them, and
// tests/CMakeLists.txt writes each one's description, in the folder its
// suite runs in (or where $BRELT_BUILD names it). By hand, $BRELT names the
// program, and $BRELT_PREFIX (words split at blanks), $BRELT_TRAITS (split at
// commas), $BRELT_PRELOADS and $BRELT_ARCH say the rest, as in
//   BRELT=build/test/brelt BRELT_PREFIX="valgrind -q" build/test/tests/brelt_tests
//
// The traits are what a case may rely on:
//   native            it runs on this kernel itself, not under qemu-user or
//                     wine: strace sees its calls, the kernel confines it
//   exact_calls       every read and write strace sees is its own (no
//                     sanitizer runtime's among them)
//   confined          it is built with the confinement
//   filter            its confinement has the seccomp filter (where it does
//                     not, its other layers hold alone, as on an
//                     architecture brelt has no filter for)
//   preloads          libraries to preload into it are built for it
//   glibc             its memory comes from glibc's malloc, which GLIBC_TUNABLES
//                     tunes (the sanitized build's is the sanitizers')
//   implies_exec      a parent's personality READ_IMPLIES_EXEC (setarch -X)
//                     reaches it, as it reaches a 32-bit x86 program, where
//                     a 64-bit exec clears it
//   valgrind          memcheck can run it
//   version_mismatch  a copy built against another zlib's header lies beside it
//   libdeflate        brelt -d sums the Adler-32 with libdeflate's function
//                     (and has the twin)
//   twin              brelt-zlib-check beside it (in the program's folder)
//                     is the same source decoding with zlib's inflate and
//                     leaving the check to zlib, where brelt sums with
//                     libdeflate or decodes with zlib-rs (BRELT_INFLATE);
//                     on zlib-rs, brelt-rs-panic and its -filterless too,
//                     whose inflate panics (the release's static program,
//                     which may also be on zlib-rs, has neither)
//   zlib_rs           brelt -d decodes with zlib-rs (BRELT_INFLATE), linked in
//                     under its prefix, where a preload cannot reach it
//   windows           it is the Windows build: CR LF ends its lines on
//                     standard error, it has no SIGPIPE, its exit codes are
//                     the negative ones
//   long              the round trips past 4 GiB run against it
//   leak_check        LeakSanitizer checks it for leaks as it ends, stopping
//                     its threads with ptrace: every case needs the machine
//                     to let it (the need leak_check probes it)
//   static            it is a static release program (release/programs.sh),
//                     which takes no preload
struct build {
    std::string name;
    std::string program;
    std::vector<std::string> prefix; // the command that runs it, before the program
    // Where set, the prefix's option that sets a variable for the program
    // alone (qemu-user's -E); otherwise env does.
    std::string program_env;
    // Where set, the loader's option that preloads a library (the loader
    // of the i386 build's cross C library: --preload), given on its command
    // line instead of LD_PRELOAD, so that no program between sees it.
    std::string preload_option;
    std::string preloads; // the folder of the libraries built to preload into it
    // Its row of builds.tsv, by column; seccomp is libseccomp's name for its
    // architecture, host for libseccomp's own, "" where it has no filter.
    std::map<std::string, std::string> columns;
    std::set<std::string> traits; // its traits column, split at commas

    [[nodiscard]] bool has(const std::string &trait) const;
    [[nodiscard]] std::string column(const std::string &name) const;
};

// The build under test; by hand, $BRELT alone names a program to run as it is.
const build &under_test();

// Every build declared beside it.
std::vector<build> builds();

// The command that runs a build: its prefix, then its program.
std::vector<std::string> command_for(const build &b);

// The program under test.
std::string program_under_test();

// The command that runs the build under test's brelt-zlib-check (the
// twin trait), followed by args.
std::vector<std::string> zlib_check(const std::vector<std::string> &args);

// True when the program under test is the Windows build.
bool windows();

// command_for(under_test()) followed by args.
std::vector<std::string> brelt(const std::vector<std::string> &args);

// strace, if it is here and may trace; otherwise why not.
struct tracer {
    std::string path;
    std::string why_not;
};
const tracer &strace();

// valgrind's memcheck as the cases run it, where it is here and says
// nothing of a plain program (true) it finds nothing in; otherwise why not.
// Quiet (-q), so that anything it writes but its notes is a finding, with
// errors and definite or indirect leaks setting status 99; and with no
// gdbserver, whose FIFOs, made at the start in the temporary folder,
// valgrind could not remove at the end once brelt's Landlock holds.
struct memchecker {
    std::vector<std::string> command;
    std::string why_not;
};
const memchecker &memcheck();

// What valgrind reports in a run's standard error, and whatever else is
// there: all but valgrind's notes of its own, on what it cannot do under
// brelt's confinement. Those are the "--PID-- ..." lines (this valgrind
// may not know seccomp(2), or Landlock's calls, fails them with ENOSYS and
// says so: under it, brelt runs without those layers, as on a kernel that
// lacks them), and "warning: connection to image FILE failed" with its
// "no debug info loaded" (valgrind reads an object's debugging information
// when it first needs it, and once Landlock holds it may not open the file).
// Errors and leaks come as other "==PID== ..." lines, which are kept.
std::string valgrind_findings(const std::string &err);

// brelt(args) with the environment variables vars ("NAME=VALUE") set for the
// program alone, run by tool (strace, say) where it is given, and started by
// launcher's words (setarch, say), which come straight before brelt's own.
std::vector<std::string> brelt_with(const std::vector<std::string> &vars,
                                    const std::vector<std::string> &args,
                                    const std::vector<std::string> &tool = {},
                                    const std::vector<std::string> &launcher = {});

// tool's words, then brelt(args): brelt run under strace or valgrind.
std::vector<std::string> brelt_under(std::vector<std::string> tool,
                                     const std::vector<std::string> &args);

// One read of standard input or write of standard output, as strace logs it.
struct io_call {
    bool read; // read(0, ...); otherwise write(1, ...)
    std::size_t asked;
    long got;
};

// The reads of descriptor 0 and the writes of descriptor 1 in an strace log,
// in the order they were made.
std::vector<io_call> io_calls(const std::string &log);

// A line as the program writes it to standard error, which stays in text
// mode: on Windows its line end is CR LF.
std::string line(const std::string &text);

// The Landlock ABI of the running kernel, 0 if it has none.
int landlock_abi();

// The program on PATH called name, or "" if there is none.
std::string find_program(const std::string &name);

// A file that is removed when it goes out of scope.
class temp_file {
public:
    explicit temp_file(const std::string &bytes = {});
    ~temp_file();
    temp_file(const temp_file &) = delete;
    temp_file &operator=(const temp_file &) = delete;
    temp_file(temp_file &&) = delete;
    temp_file &operator=(temp_file &&) = delete;
    [[nodiscard]] const std::string &path() const { return path_; }
    [[nodiscard]] std::string read() const;

private:
    std::string path_;
};

// A folder that is removed, with all it holds, when it goes out of scope: in
// the suite's temporary folder, or in parent, where its path must be short
// (a unix socket's path fits in 108 bytes, and a build tree's may not).
class temp_dir {
public:
    temp_dir();
    explicit temp_dir(const std::string &parent);
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    temp_dir(temp_dir &&) = delete;
    temp_dir &operator=(temp_dir &&) = delete;
    [[nodiscard]] const std::string &path() const { return path_; }
    // Writes bytes to the file name in the folder.
    void put(const std::string &name, const std::string &bytes) const;

private:
    std::string path_;
};

} // namespace brelt_test
