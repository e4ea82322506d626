// SPDX-License-Identifier: Zlib
// Failures of the platform beneath brelt: standard streams that cannot be
// read or written, at any call; a reader that goes away; memory that cannot
// be had, at any allocation; a zlib library other than the one its header
// named, or one that breaks its own rules; the C library ending a brelt it
// finds broken; and valgrind's memory checker over each way a run can end.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "cases.hpp"
#include "data.hpp"
#include "run.hpp"

using namespace brelt_test;

namespace {

// GoogleTest prints a case by it, which clang-tidy cannot see.
using brelt_test::operator<<; // NOLINT(misc-unused-using-decls)

// A standard stream that cannot be read or written: one line, exit 255.
struct io_case {
    std::string name;
    std::vector<std::string> args;
    std::function<input()> in; // made when the case runs, not as the cases start
    output out;
    std::string err;
};

class IoFailure : public test_with<io_case> {};

TEST_P(IoFailure, ReportsTheStream)
{
    const io_case &c = GetParam();
    const outcome result = run(brelt(c.args), c.in(), c.out);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
}

std::vector<io_case> io_cases()
{
    const auto given = [](const input &in) { return [in] { return in; }; };
    std::vector<io_case> cases;
    for (const mode m : {mode::compress, mode::decompress}) {
        const std::string name = m == mode::decompress ? "decompress" : "compress";
        const std::vector<std::string> args = mode_args(m);
        const auto small = [m] { return input::pipe(input_for(m, text(100))); };
        cases.push_back(
            {name + "_small_to_dev_full", args, small, output::path("/dev/full"), write_error()});
        cases.push_back({name + "_large_to_dev_full", args,
                         [m] { return input::pipe(input_for(m, noise(1 << 20))); },
                         output::path("/dev/full"), write_error()});
        cases.push_back({name + "_to_closed_stdout", args, small, output::closed(), write_error()});
        cases.push_back({name + "_from_a_directory", args, given(input::path("/")), output::pipe(),
                         read_error()});
        cases.push_back({name + "_from_closed_stdin", args, given(input::closed()), output::pipe(),
                         read_error()});
    }
    cases.push_back({"compress_empty_to_dev_full",
                     {},
                     given(input::path("/dev/null")),
                     output::path("/dev/full"),
                     write_error()});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Streams, IoFailure, testing::ValuesIn(io_cases()), case_name<io_case>);

// The command, with the library lib preloaded into the program it runs, as
// the build under test preloads one.
std::vector<std::string> preloaded(std::vector<std::string> command, const std::string &lib)
{
    const build &b = under_test();
    if (!b.preload_option.empty())
        command.insert(command.begin() + 1, {b.preload_option, lib});
    else if (!b.program_env.empty())
        command.insert(command.begin() + 1, {b.program_env, "LD_PRELOAD=" + lib});
    else
        command.insert(command.begin(),
                       {"env", "LD_PRELOAD=" + lib, "ASAN_OPTIONS=verify_asan_link_order=0"});
    return command;
}

// brelt with setvbuf failing (the preload buffered), and whether the
// library said it refused a call.
outcome run_buffered(const std::vector<std::string> &args, const input &in, const output &out)
{
    const std::string lib = preload("buffered");
    EXPECT_NE(lib, "") << "the library buffered is not built for this build";
    outcome result = run(preloaded(brelt(args), lib), in, out);
    EXPECT_NE(take_lines(result.err, "buffered: "), "")
        << "brelt called no setvbuf, or the library did not answer it";
    return result;
}

// The same streams where setvbuf fails and leaves standard output buffered:
// what brelt wrote last then reaches the descriptor only when brelt flushes
// it at the end, and that write failing is reported just the same.
class SetvbufFails : public test_with<io_case> {};
BRELT_NEEDS(SetvbufFails, "preloads");

TEST_P(SetvbufFails, ReportsTheStream)
{
    const io_case &c = GetParam();
    const outcome result = run_buffered(c.args, c.in(), c.out);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(Streams, SetvbufFails, testing::ValuesIn(io_cases()), case_name<io_case>);

// And where nothing fails, the buffered output is all there, as unbuffered.
class SetvbufFailsWorks : public test_with<mode> {};
BRELT_NEEDS(SetvbufFailsWorks, "preloads");

TEST_P(SetvbufFailsWorks, WritesEverything)
{
    const mode m = GetParam();
    for (const std::string &data : {std::string(), text(100), sample(5)}) {
        SCOPED_TRACE(std::to_string(data.size()) + " bytes of data");
        const std::string in = input_for(m, data);
        const outcome plain = run(brelt(mode_args(m)), input::pipe(in));
        const outcome result = run_buffered(mode_args(m), input::pipe(in), output::pipe());
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(result.out == plain.out)
            << result.out.size() << " bytes out, where unbuffered " << plain.out.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, SetvbufFailsWorks, both_modes(), mode_name);

// The system calls of one fault-free run: how many reads the loader makes
// before the program's first read of standard input, and how many reads and
// writes the program itself makes.
struct call_counts {
    int loader_reads = 0;
    int reads = 0;
    int writes = 0;
};

call_counts count_calls(const std::vector<std::string> &args, const std::string &in)
{
    const temp_file trace;
    const outcome result =
        run(brelt_under({strace().path, "-o", trace.path(), "-e", "trace=read,write"}, args),
            input::file(in));
    EXPECT_EQ(result.status, 0) << result.err;

    call_counts counts;
    std::istringstream lines(trace.read());
    for (std::string line; std::getline(lines, line);) {
        if (starts_with(line, "read(0,"))
            ++counts.reads;
        else if (starts_with(line, "read(") && counts.reads == 0)
            ++counts.loader_reads;
        else if (starts_with(line, "write(1,"))
            ++counts.writes;
    }
    return counts;
}

struct fault_case {
    std::string name;
    mode m;
    std::string call; // read or write
    std::string error;
};

class Fault : public test_with<fault_case> {};
BRELT_NEEDS(Fault, "native", "exact_calls", "strace");

// The k-th read of standard input, or the k-th write of standard output,
// fails, for every k the run makes: each time one line, exit 255, and a
// standard output that is the start of the fault-free one.
TEST_P(Fault, AtEveryCall)
{
    const fault_case &c = GetParam();
    const std::string in = input_for(c.m, sample(11));
    const std::vector<std::string> args = mode_args(c.m);
    const outcome clean = run(brelt(args), input::file(in));
    ASSERT_EQ(clean.status, 0);

    const call_counts counts = count_calls(args, in);
    const bool reading = c.call == "read";
    const int calls = reading ? counts.reads : counts.writes;
    ASSERT_GE(calls, 4) << "the input should take several pieces";
    const int skip = reading ? counts.loader_reads : 0;
    for (int k = 1; k <= calls; ++k) {
        SCOPED_TRACE(c.call + " " + std::to_string(k) + " of " + std::to_string(calls));
        const std::vector<std::string> command = brelt_under(
            {strace().path, "-qq", "-o", "/dev/null", "-e", "trace=" + c.call, "-e",
             "inject=" + c.call + ":error=" + c.error + ":when=" + std::to_string(skip + k)},
            args);
        options opt;
        opt.ignore_sigpipe = true;
        opt.timeout_seconds = 60;
        const outcome result = run(command, input::file(in), output::pipe(), opt);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.err, reading ? read_error() : write_error());
        EXPECT_TRUE(starts_with(clean.out, result.out))
            << result.out.size() << " bytes out are not the start of the fault-free output";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Injected, Fault,
    testing::Values(fault_case{"compress_read_EIO", mode::compress, "read", "EIO"},
                    fault_case{"compress_write_EIO", mode::compress, "write", "EIO"},
                    fault_case{"compress_write_ENOSPC", mode::compress, "write", "ENOSPC"},
                    fault_case{"compress_write_EPIPE", mode::compress, "write", "EPIPE"},
                    fault_case{"decompress_read_EIO", mode::decompress, "read", "EIO"},
                    fault_case{"decompress_write_EIO", mode::decompress, "write", "EIO"},
                    fault_case{"decompress_write_ENOSPC", mode::decompress, "write", "ENOSPC"},
                    fault_case{"decompress_write_EPIPE", mode::decompress, "write", "EPIPE"}),
    case_name<fault_case>);

// brelt with the allocation-failing library preloaded: the k-th allocation
// after main fails (none if k is 0), and the count is reported.
struct alloc_run {
    outcome result;
    long allocations = -1;
    long failed = -1;
};

alloc_run run_failing(const std::vector<std::string> &tool, mode m, long k, const std::string &in)
{
    options opt;
    opt.timeout_seconds = 60;
    const std::vector<std::string> vars = {
        "LD_PRELOAD=" + preload("failalloc"), "BRELT_FAIL_ALLOC=" + std::to_string(k),
        // The sanitizers' runtime would rather be first among the libraries.
        "ASAN_OPTIONS=verify_asan_link_order=0"};
    std::vector<std::string> command = brelt_with(vars, mode_args(m));
    if (!tool.empty()) {
        // The preload goes in valgrind's environment, which it hands on to
        // the program it runs; the library leaves valgrind itself alone.
        command = {"env"};
        command.insert(command.end(), vars.begin(), vars.end());
        command.insert(command.end(), tool.begin(), tool.end());
        const std::vector<std::string> program = brelt(mode_args(m));
        command.insert(command.end(), program.begin(), program.end());
    }
    alloc_run counted{run(command, input::file(in), output::pipe(), opt)};
    std::istringstream words(take_lines(counted.result.err, "failalloc: "));
    std::string a;
    std::string f;
    words >> a >> counted.allocations >> f >> counted.failed;
    return counted;
}

class AllocFault : public test_with<mode> {};
BRELT_NEEDS(AllocFault, "preloads");

// The k-th allocation fails, for every k of a fault-free run: deflateInit's
// and inflateInit's, and the window zlib's inflate makes for itself on its
// first call that gives output (zlib-rs's inflateInit makes its state and
// window in one, aligned by posix_memalign). Each time one line, exit 252, and a standard output
// that is the start of the fault-free one.
TEST_P(AllocFault, AtEveryAllocation)
{
    const mode m = GetParam();
    const std::string in = input_for(m, sample());
    const outcome clean = run(brelt(mode_args(m)), input::file(in));
    ASSERT_EQ(clean.status, 0);

    const alloc_run counted = run_failing({}, m, 0, in);
    ASSERT_EQ(counted.result.status, 0) << counted.result.err;
    ASSERT_TRUE(counted.result.out == clean.out) << "the preload changed the output";
    // deflateInit makes five; inflateInit one, and inflate one for its window
    // (zlib-rs's inflateInit one for both).
    const long inflates = under_test().has("zlib_rs") ? 1 : 2;
    ASSERT_GE(counted.allocations, m == mode::decompress ? inflates : 5)
        << "the preload saw too few allocations";
    for (long k = 1; k <= counted.allocations; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " of " +
                     std::to_string(counted.allocations));
        const alloc_run failing = run_failing({}, m, k, in);
        EXPECT_EQ(failing.failed, 1) << "no allocation was made to fail";
        EXPECT_FALSE(failing.result.timed_out);
        EXPECT_EQ(failing.result.status, 252);
        EXPECT_EQ(failing.result.err, out_of_memory());
        EXPECT_TRUE(starts_with(clean.out, failing.result.out))
            << failing.result.out.size() << " bytes out are not the start of the fault-free output";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, AllocFault, both_modes(), mode_name);

// The window's allocation, the last of a decompression, failing under
// valgrind: zlib's state is released on the way out, and nothing leaks.
class AllocFaultValgrind : public test {};
BRELT_NEEDS(AllocFaultValgrind, "valgrind", "preloads");

TEST_F(AllocFaultValgrind, WindowFailsAndNothingLeaks)
{
    const std::string in = zlib_compress(sample());
    // valgrind would put its own allocator in place of the preload's; it is
    // told to replace only libc's, behind it. Counted under valgrind too, as
    // the failing run is.
    std::vector<std::string> tool = memcheck().command;
    tool.emplace_back("--soname-synonyms=somalloc=nouserintercepts");
    const alloc_run counted = run_failing(tool, mode::decompress, 0, in);
    ASSERT_EQ(counted.result.status, 0);
    const alloc_run failing = run_failing(tool, mode::decompress, counted.allocations, in);
    EXPECT_EQ(failing.failed, 1) << "no allocation was made to fail under valgrind";
    EXPECT_EQ(failing.result.status, 252) << failing.result.err;
    EXPECT_NE(failing.result.err.find(out_of_memory()), std::string::npos) << failing.result.err;
    EXPECT_EQ(valgrind_findings(failing.result.err).find("=="), std::string::npos)
        << "valgrind reports: " << failing.result.err;
}

// The C library's tunables change how malloc gets its memory: huge pages,
// mmap for every allocation or none, a heap padded by a gigabyte, and more.
// Whatever they say, brelt's bytes, messages and status are those of a plain
// run: the memory they make malloc ask for is memory the filter allows, or,
// where it is refused, malloc takes another way. Where a tunable asks for
// more than the address space can give (a gigabyte of padding to every
// growth, in 32 bits under qemu-user), brelt says it is out of memory.
struct tunable_case {
    std::string name;
    std::string tunables;
    bool may_run_out;
};

class Tunables : public test_with<tunable_case> {};
BRELT_NEEDS(Tunables, "glibc");

TEST_P(Tunables, ChangeNothing)
{
    const tunable_case &c = GetParam();
    for (const mode m : {mode::compress, mode::decompress}) {
        SCOPED_TRACE(m == mode::decompress ? "decompressing" : "compressing");
        const std::string in = input_for(m, sample());
        const outcome plain = run(brelt(mode_args(m)), input::file(in));
        ASSERT_EQ(plain.status, 0) << plain.err;
        const outcome tuned =
            run(brelt_with({"GLIBC_TUNABLES=" + c.tunables}, mode_args(m)), input::file(in));
        EXPECT_FALSE(tuned.timed_out);
        EXPECT_EQ(tuned.signal, 0);
        if (c.may_run_out && tuned.status == 252) {
            EXPECT_EQ(tuned.err, out_of_memory());
            EXPECT_TRUE(starts_with(plain.out, tuned.out)) << "not the start of a plain run's";
            continue;
        }
        EXPECT_EQ(tuned.status, plain.status);
        EXPECT_EQ(tuned.err, plain.err);
        EXPECT_TRUE(tuned.out == plain.out)
            << tuned.out.size() << " bytes out, where a plain run writes " << plain.out.size();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Malloc, Tunables,
    testing::Values(tunable_case{"huge_pages", "glibc.malloc.hugetlb=1", false},
                    tunable_case{"hugetlb", "glibc.malloc.hugetlb=2", false},
                    tunable_case{"hugetlb_mmap_always",
                                 "glibc.malloc.hugetlb=2:glibc.malloc.mmap_threshold=0", false},
                    tunable_case{"mmap_always", "glibc.malloc.mmap_threshold=0", false},
                    tunable_case{"mmap_never", "glibc.malloc.mmap_max=0", false},
                    tunable_case{"top_pad_0", "glibc.malloc.top_pad=0", false},
                    tunable_case{"top_pad_1GiB", "glibc.malloc.top_pad=1073741824", true},
                    tunable_case{"trim_always", "glibc.malloc.trim_threshold=0", false},
                    tunable_case{"no_tcache", "glibc.malloc.tcache_count=0", false},
                    tunable_case{"one_arena", "glibc.malloc.arena_max=1", false},
                    tunable_case{"perturb", "glibc.malloc.perturb=165", false},
                    tunable_case{"no_fastbins", "glibc.malloc.mxfast=0", false},
                    tunable_case{"no_rseq", "glibc.pthread.rseq=0", false},
                    tunable_case{"fewer_hwcaps", "glibc.cpu.hwcaps=-AVX2_Usable", false}),
    case_name<tunable_case>);

// libdeflate picks the Adler-32 sum for the processor on its first call,
// which on ARM reads /proc/self/auxv: brelt -d makes that call before it
// confines itself, as the confinement refuses every file from then on, and
// the sum would be the plain one there. Seen by strace, or by qemu-user's
// own -strace where the build runs under it (whose seccomp call fails, but
// comes where it would succeed): nothing is opened after the confinement.
class SumChosen : public test {};
BRELT_NEEDS(SumChosen, "libdeflate", "confined");

TEST_F(SumChosen, BeforeTheConfinement)
{
    const temp_file log;
    std::vector<std::string> command;
    if (under_test().has("native")) {
        if (!strace().why_not.empty())
            GTEST_SKIP() << strace().why_not;
        command = brelt_under({strace().path, "-qq", "-o", log.path()}, {"-d"});
    } else {
        ASSERT_TRUE(starts_with(under_test().column("runs"), "qemu-"))
            << "the " << under_test().name << " build runs neither here nor under qemu-user";
        command = brelt({"-d"});
        command.insert(command.begin() + 1, {"-D", log.path(), "-strace"});
    }
    const std::string data = text(3 * piece, 17);
    const outcome result = run(command, input::file(zlib_compress(data)));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out == data);

    // The confinement's last step: the filter, or where the build has none,
    // the limits.
    const std::string last = under_test().has("filter") ? "seccomp(" : "RLIMIT_NPROC";
    std::istringstream lines(log.read());
    bool confined = false;
    bool read = false;
    std::string opened;
    for (std::string line; std::getline(lines, line);) {
        confined = confined || line.find(last) != std::string::npos;
        read = read || (confined && line.find("read(0,") != std::string::npos);
        if (confined && line.find("open") != std::string::npos)
            opened += "\n  " + line;
    }
    ASSERT_TRUE(confined) << "no " << last << " in the trace";
    EXPECT_TRUE(read) << "no read of standard input after the confinement";
    EXPECT_EQ(opened, "") << "opened after the confinement";
}

// brelt built against a header that names another zlib, run with the real
// one: the library refuses before brelt reads or writes anything.
struct version_case {
    std::string name;
    std::string version; // the header's
    bool refused;
};

class VersionMismatch : public test_with<version_case> {};
BRELT_NEEDS(VersionMismatch, "version_mismatch");

TEST_P(VersionMismatch, RefusedOnlyForAnotherMajorVersion)
{
    const version_case &c = GetParam();
    const std::string program = program_under_test() + "-zlib-" + c.version;
    ASSERT_EQ(::access(program.c_str(), X_OK), 0) << program << " is not built";
    for (const mode m : {mode::compress, mode::decompress}) {
        SCOPED_TRACE(m == mode::decompress ? "decompressing" : "compressing");
        // Run as the build is run (through an emulator, in a cross build).
        std::vector<std::string> command = under_test().prefix;
        command.push_back(program);
        const std::vector<std::string> args = mode_args(m);
        command.insert(command.end(), args.begin(), args.end());
        const std::string data = text(3 * piece, 2);
        const outcome result = run(command, input::file(input_for(m, data)), output::pipe());
        if (c.refused) {
            EXPECT_EQ(result.status, 250);
            EXPECT_EQ(result.err, mismatch());
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.in_offset, 0) << "standard input was read";
        } else {
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_TRUE((m == mode::decompress ? result.out : zlib_decompress(result.out)) == data);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, VersionMismatch,
                         testing::Values(version_case{"another_major_version", "2.0.0", true},
                                         version_case{"a_newer_minor_version", "1.3.1", false},
                                         version_case{"an_older_version", "1.0.0", false}),
                         case_name<version_case>);

// A reader that goes away: brelt ends at once, by SIGPIPE, or with one line
// and 255 where SIGPIPE is ignored or, as on Windows, there is none.
struct hang_up_case {
    std::string name;
    mode m;
    bool ignore_sigpipe;
};

class HangUp : public test_with<hang_up_case> {};

TEST_P(HangUp, EndsAtOnce)
{
    const hang_up_case &c = GetParam();
    const bool decompress = c.m == mode::decompress;
    // Far more out than a pipe holds: a stream of 256 MiB of zeros, or 32 MiB
    // of noise to compress.
    const std::string in = decompress ? zeros_stream(256ULL << 20) : noise(32 << 20, 3);
    options opt;
    opt.ignore_sigpipe = c.ignore_sigpipe;
    opt.timeout_seconds = 60;
    const outcome result = run(brelt(mode_args(c.m)), input::file(in), output::head(100), opt);
    EXPECT_FALSE(result.timed_out);
    // Windows has no SIGPIPE: there the write fails and brelt says so.
    if (c.ignore_sigpipe || windows()) {
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.err, write_error());
    } else {
        EXPECT_EQ(result.signal, SIGPIPE);
        EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(result.out.size(), 100U);
    if (decompress) {
        EXPECT_EQ(result.out, std::string(100, '\0'));
    }
    EXPECT_LT(result.in_offset, static_cast<long long>(in.size()))
        << "brelt read all its input after its reader had gone";
}

INSTANTIATE_TEST_SUITE_P(
    Readers, HangUp,
    testing::Values(hang_up_case{"compress", mode::compress, false},
                    hang_up_case{"compress_sigpipe_ignored", mode::compress, true},
                    hang_up_case{"decompress", mode::decompress, false},
                    hang_up_case{"decompress_sigpipe_ignored", mode::decompress, true}),
    case_name<hang_up_case>);

// An invariant that only a fault in zlib could break, broken by a library
// that makes deflate or inflate break zlib's rules: the assertion's message
// names the source and the expression, and brelt ends by SIGABRT, its filter
// allowing what that takes, rather than hanging or exiting.
struct invariant_case {
    std::string name;
    mode m;
    std::string broken; // how the preload breaks zlib (BRELT_BROKEN)
    std::string assertion;
    bool wrote; // deflate gave its whole stream before the invariant broke
};

class Invariant : public test_with<invariant_case> {};
BRELT_NEEDS(Invariant, "preloads");

TEST_P(Invariant, FailsByAbort)
{
    const invariant_case &c = GetParam();
    options opt;
    opt.timeout_seconds = 60;
    const std::string data = text(20000, 6);
    const outcome result =
        run(brelt_with({"LD_PRELOAD=" + preload("stream_error"), "BRELT_BROKEN=" + c.broken,
                        "ASAN_OPTIONS=verify_asan_link_order=0"},
                       mode_args(c.m)),
            input::pipe(input_for(c.m, data)), output::pipe(), opt);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.signal, SIGABRT) << "exit status " << result.status << ": " << result.err;
    EXPECT_NE(result.err.find("src/main.cpp:"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Assertion `" + c.assertion + "' failed."), std::string::npos)
        << result.err;
    if (c.wrote) {
        EXPECT_TRUE(zlib_decompress(result.out) == data) << "deflate's stream did not come out";
    } else {
        EXPECT_EQ(result.out, "");
    }
}

// zlib-rs's inflate, linked into brelt, is out of a preload's reach.
std::vector<invariant_case> invariant_cases()
{
    std::vector<invariant_case> cases = {
        {"compress", mode::compress, "stream_error", "ret != Z_STREAM_ERROR", false},
        {"compress_input_left", mode::compress, "input_left", "strm.avail_in == 0", false},
        {"compress_no_stream_end", mode::compress, "no_stream_end", "ret == Z_STREAM_END", true}};
    if (!under_test().has("zlib_rs"))
        cases.insert(cases.begin() + 1, {"decompress", mode::decompress, "stream_error",
                                         "ret != Z_STREAM_ERROR", false});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Modes, Invariant, testing::ValuesIn(invariant_cases()),
                         case_name<invariant_case>);

// zlib's own Adler-32 made wrong: brelt -d sums the data with libdeflate and
// has told zlib to leave its check, so zlib's sum decides nothing, and the
// stream comes out whole. Its twin, which leaves the check to zlib, refuses
// the same stream: the control, that the library reaches zlib's check.
class WrongZlibSum : public test {};
BRELT_NEEDS(WrongZlibSum, "libdeflate", "preloads");

TEST_F(WrongZlibSum, DecidesNothing)
{
    const std::string data = sample(8);
    const std::string stream = zlib_compress(data);
    const std::string lib = preload("wrong_sum");
    ASSERT_NE(lib, "") << "the library wrong_sum is not built for this build";
    const outcome twin = run(preloaded(zlib_check({"-d"}), lib), input::file(stream));
    if (twin.status == 0)
        GTEST_SKIP() << "zlib here reaches its own adler32 directly, where no library preloaded "
                        "into brelt can answer for it";
    EXPECT_EQ(twin.status, 253);
    EXPECT_EQ(twin.err, bad_data());
    const outcome result = run(preloaded(brelt({"-d"}), lib), input::file(stream));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out == data) << result.out.size() << " bytes out of " << data.size();
}

// What the C library says as it ends a process it finds broken reaches
// standard error under the confinement: glibc writes it with writev, which
// the filter allows to standard error alone, and brelt ends by SIGABRT.
struct fatal_case {
    std::string name;
    std::string how;     // BRELT_FATAL, for the preload
    std::string message; // how standard error starts: the line, or as much as every glibc says
};

class Fatal : public test_with<fatal_case> {};
BRELT_NEEDS(Fatal, "preloads", "glibc");

TEST_P(Fatal, SaysWhyAndAborts)
{
    const fatal_case &c = GetParam();
    options opt;
    opt.timeout_seconds = 60;
    const outcome result =
        run(brelt_with({"LD_PRELOAD=" + preload("fatal"), "BRELT_FATAL=" + c.how}, {}),
            input::pipe(text(20000, 6)), output::pipe(), opt);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.signal, SIGABRT) << "exit status " << result.status << ": " << result.err;
    // First; qemu-user adds a line of its own on the signal.
    EXPECT_TRUE(starts_with(result.err, c.message)) << result.err;
    EXPECT_NE(result.err.find('\n'), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    CLibrary, Fatal,
    testing::Values(fatal_case{"buffer_overflow", "overflow",
                               "*** buffer overflow detected ***: terminated\n"},
                    fatal_case{"stray_free", "free", "free(): invalid "}),
    case_name<fatal_case>);

// valgrind's memcheck over each way a run can go: no error and nothing lost.
struct memcheck_case {
    std::string name;
    std::vector<std::string> args;
    std::function<input()> in; // made when the case runs
    output out;
    int status;
    std::string err;
};

class Valgrind : public test_with<memcheck_case> {};
BRELT_NEEDS(Valgrind, "valgrind");

TEST_P(Valgrind, FindsNothing)
{
    const memcheck_case &c = GetParam();
    // valgrind's own reports go to standard error, so any report fails the
    // comparison below as well as the exit status.
    const outcome result = run(brelt_under(memcheck().command, c.args), c.in(), c.out);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(valgrind_findings(result.err), c.err) << result.err;
}

std::vector<memcheck_case> memcheck_cases()
{
    const auto data = [] { return text(100000, 2) + noise(40000, 2); };
    const auto stream = [data] { return zlib_compress(data()); };
    const auto file = [](auto bytes) { return [bytes] { return input::file(bytes()); }; };
    const auto root = [] { return input::path("/"); };
    const std::vector<std::string> d = {"-d"};
    return {
        {"compress", {}, file(data), output::pipe(), 0, ""},
        {"decompress", d, file(stream), output::pipe(), 0, ""},
        {"decompress_truncated", d, file([stream] {
             const std::string s = stream();
             return s.substr(0, s.size() / 2);
         }),
         output::pipe(), 253, bad_data()},
        {"decompress_wrong_adler32", d, file([stream] {
             std::string s = stream();
             s.back() = static_cast<char>(s.back() ^ 0xff);
             return s;
         }),
         output::pipe(), 253, bad_data()},
        {"compress_read_error", {}, root, output::pipe(), 255, read_error()},
        {"decompress_read_error", d, root, output::pipe(), 255, read_error()},
        {"compress_write_error", {}, file(data), output::path("/dev/full"), 255, write_error()},
        {"decompress_write_error", d, file(stream), output::path("/dev/full"), 255, write_error()},
        {"usage", {"-x"}, file(data), output::pipe(), 1, usage()},
    };
}

INSTANTIATE_TEST_SUITE_P(Memcheck, Valgrind, testing::ValuesIn(memcheck_cases()),
                         case_name<memcheck_case>);

// What the cases above take from valgrind's standard error: every report,
// and none of its notes on what brelt's confinement refuses it.
struct findings_case {
    std::string name;
    std::string err;
    std::string kept;
};

class ValgrindFindings : public test_with<findings_case> {};
BRELT_NEEDS(ValgrindFindings, "valgrind");

TEST_P(ValgrindFindings, KeepEveryReport)
{
    EXPECT_EQ(valgrind_findings(GetParam().err), GetParam().kept);
}

std::vector<findings_case> findings_cases()
{
    const std::string unread = "==7== warning: connection to image /usr/lib/libz.so.1 failed\n"
                               "==7==          no debug info loaded\n";
    const std::string leak =
        "==7== 64 bytes in 1 blocks are definitely lost in loss record 1 of 1\n"
        "==7==    at 0x4846828: malloc (vg_replace_malloc.c:446)\n";
    const std::string alone = "==7== warning: connection to image /x failed\n";
    const std::string message = "brelt: invalid or incomplete deflate data\n";
    return {
        {"notes", "--7-- WARNING: unhandled amd64-linux syscall: 317\n--7-- Please report\n", ""},
        {"unread_image", unread, ""},
        {"leak_after_notes", unread + "--7-- WARNING: unhandled syscall\n" + leak, leak},
        {"brelt_message", unread + message, message},
        // Only the two lines together, from one process, are the note.
        {"warning_alone", alone + leak, alone + leak},
        {"another_process", alone + "==8== no debug info loaded\n",
         alone + "==8== no debug info loaded\n"},
        {"another_warning", "==7== warning: set address range perms: large range\n",
         "==7== warning: set address range perms: large range\n"},
    };
}

INSTANTIATE_TEST_SUITE_P(Stderr, ValgrindFindings, testing::ValuesIn(findings_cases()),
                         case_name<findings_case>);

} // namespace
