// SPDX-License-Identifier: Zlib
// brelt when its standard streams fail at any point, when its reader goes
// away, when its output is huge, and under valgrind's memory checker.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <zlib.h>

#include "data.hpp"
#include "run.hpp"

using namespace brelt_test;

namespace {

const std::string bad_data = line("brelt: invalid or incomplete deflate data\n");
const std::string read_error = line("brelt: error reading stdin\n");
const std::string write_error = line("brelt: error writing stdout\n");
const std::string usage = line("brelt usage: brelt [-d] < source > dest\n");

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
    bool decompress;
    std::string call; // read or write
    std::string error;
};
void PrintTo(const fault_case &c, std::ostream *os)
{
    *os << c.name;
}

class Fault : public testing::TestWithParam<fault_case> {};

// The k-th read of standard input, or the k-th write of standard output,
// fails, for every k the run makes: each time one line, exit 255, and a
// standard output that is the start of the fault-free one.
TEST_P(Fault, AtEveryCall)
{
    if (!strace().why_not.empty())
        GTEST_SKIP() << strace().why_not;
    const fault_case &c = GetParam();
    // Several pieces each way, some compressible and some not.
    const std::string data = text(5 * 16384, 11) + noise(3 * 16384 + 1000, 11);
    const std::string in = c.decompress ? zlib_compress(data) : data;
    const std::vector<std::string> args = mode_args(c.decompress);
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
        EXPECT_EQ(result.err, reading ? read_error : write_error);
        EXPECT_TRUE(starts_with(clean.out, result.out))
            << result.out.size() << " bytes out are not the start of the fault-free output";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Injected, Fault,
    testing::Values(fault_case{"compress_read_EIO", false, "read", "EIO"},
                    fault_case{"compress_write_EIO", false, "write", "EIO"},
                    fault_case{"compress_write_ENOSPC", false, "write", "ENOSPC"},
                    fault_case{"compress_write_EPIPE", false, "write", "EPIPE"},
                    fault_case{"decompress_read_EIO", true, "read", "EIO"},
                    fault_case{"decompress_write_EIO", true, "write", "EIO"},
                    fault_case{"decompress_write_ENOSPC", true, "write", "ENOSPC"},
                    fault_case{"decompress_write_EPIPE", true, "write", "EPIPE"}),
    case_name<fault_case>);

// A zlib stream of size zero bytes, made without holding them all.
std::string zeros_stream(unsigned long long size)
{
    z_stream strm{};
    deflateInit2(&strm, 9, Z_DEFLATED, 15, 8, Z_RLE); // quick on runs of one byte
    const std::string zeros(1 << 20, '\0');
    std::string stream;
    std::vector<char> chunk(1 << 16);
    for (unsigned long long left = size;;) {
        const auto piece = static_cast<uInt>(std::min<unsigned long long>(left, zeros.size()));
        left -= piece;
        strm.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.data()));
        strm.avail_in = piece;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int ret = Z_OK;
        do {
            strm.next_out = reinterpret_cast<Bytef *>(chunk.data());
            strm.avail_out = static_cast<uInt>(chunk.size());
            ret = deflate(&strm, flush);
            stream.append(chunk.data(), chunk.size() - strm.avail_out);
        } while (strm.avail_out == 0);
        if (ret == Z_STREAM_END)
            break;
    }
    deflateEnd(&strm);
    return stream;
}

TEST(Expansion, OneGiBFromASmallStreamEndsNormally)
{
    constexpr unsigned long long size = 1ULL << 30;
    const std::string stream = zeros_stream(size);
    ASSERT_LT(stream.size(), 2u << 20);
    const outcome result = run(brelt({"-d"}), input::file(stream), output::count(4096));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out_size, size);
    EXPECT_EQ(result.out, std::string(4096, '\0'));
}

// A reader that goes away: brelt ends at once, by SIGPIPE, or with one line
// and 255 where SIGPIPE is ignored or, as on Windows, there is none.
struct hang_up_case {
    std::string name;
    bool decompress;
    bool ignore_sigpipe;
};
void PrintTo(const hang_up_case &c, std::ostream *os)
{
    *os << c.name;
}

class HangUp : public testing::TestWithParam<hang_up_case> {};

TEST_P(HangUp, EndsAtOnce)
{
    const hang_up_case &c = GetParam();
    const std::string data = c.decompress ? std::string(256 << 20, '\0') : noise(32 << 20, 3);
    const std::string in = c.decompress ? zeros_stream(data.size()) : data;
    options opt;
    opt.ignore_sigpipe = c.ignore_sigpipe;
    opt.timeout_seconds = 60;
    const outcome result =
        run(brelt(mode_args(c.decompress)), input::file(in), output::head(100), opt);
    EXPECT_FALSE(result.timed_out);
    // Windows has no SIGPIPE: there the write fails and brelt says so.
    if (c.ignore_sigpipe || windows()) {
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.err, write_error);
    } else {
        EXPECT_EQ(result.signal, SIGPIPE);
        EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(result.out.size(), 100u);
    if (c.decompress) {
        EXPECT_EQ(result.out, data.substr(0, 100));
    }
    EXPECT_LT(result.in_offset, static_cast<long long>(in.size()))
        << "brelt read all its input after its reader had gone";
}

INSTANTIATE_TEST_SUITE_P(Readers, HangUp,
                         testing::Values(hang_up_case{"compress", false, false},
                                         hang_up_case{"compress_sigpipe_ignored", false, true},
                                         hang_up_case{"decompress", true, false},
                                         hang_up_case{"decompress_sigpipe_ignored", true, true}),
                         case_name<hang_up_case>);

// An invariant that only a fault in zlib could break, broken by a library
// that makes deflate and inflate answer Z_STREAM_ERROR: the assertion's
// message names the source and the expression, and brelt ends by SIGABRT,
// its filter allowing what that takes, rather than hanging or exiting.
class Invariant : public testing::TestWithParam<bool> {};

TEST_P(Invariant, FailsByAbort)
{
    const std::string library = preload("stream_error");
    if (library.empty())
        GTEST_SKIP() << "no library that breaks zlib is built for this program";
    const bool decompress = GetParam();
    const std::string data = text(20000, 6);
    options opt;
    opt.timeout_seconds = 60;
    const outcome result =
        run(brelt_with({"LD_PRELOAD=" + library, "ASAN_OPTIONS=verify_asan_link_order=0"},
                       mode_args(decompress)),
            input::pipe(decompress ? zlib_compress(data) : data), output::pipe(), opt);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.signal, SIGABRT) << "exit status " << result.status << ": " << result.err;
    EXPECT_NE(result.err.find("src/main.cpp:"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Assertion `ret != Z_STREAM_ERROR' failed."), std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(Modes, Invariant, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "decompress" : "compress");
                         });

// valgrind's memcheck over each way a run can go: no error and nothing lost.
struct memcheck_case {
    std::string name;
    std::vector<std::string> args;
    input in;
    output out;
    int status;
    std::string err;
};
void PrintTo(const memcheck_case &c, std::ostream *os)
{
    *os << c.name;
}

class Valgrind : public testing::TestWithParam<memcheck_case> {};

// valgrind's notes of its own, "--PID-- ..." lines. This valgrind does not
// know the Landlock calls or seccomp(2): it says so in such notes and fails
// them with ENOSYS, so under it brelt runs unconfined, as on a kernel without
// either. Errors and leaks come as "==PID==" lines, and set the status.
std::string without_notes(const std::string &err)
{
    std::istringstream lines(err);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t end = line.find("-- ", 2);
        const bool note = starts_with(line, "--") && end != std::string::npos && end > 2 &&
                          line.find_first_not_of("0123456789", 2) == end;
        if (!note)
            kept += line + "\n";
    }
    return kept;
}

TEST_P(Valgrind, FindsNothing)
{
    const std::string valgrind = find_program("valgrind");
    if (valgrind.empty())
        GTEST_SKIP() << "valgrind is not installed";
    const memcheck_case &c = GetParam();
    // valgrind's own reports go to standard error, so any report fails the
    // comparison below as well as the exit status.
    const std::vector<std::string> command = brelt_under(
        {valgrind, "-q", "--error-exitcode=99", "--leak-check=full",
         "--show-leak-kinds=definite,indirect", "--errors-for-leak-kinds=definite,indirect"},
        c.args);
    const outcome result = run(command, c.in, c.out);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(without_notes(result.err), c.err) << result.err;
}

std::vector<memcheck_case> memcheck_cases()
{
    const std::string data = text(100000, 2) + noise(40000, 2);
    const std::string stream = zlib_compress(data);
    std::string bad_adler = stream;
    bad_adler.back() = static_cast<char>(bad_adler.back() ^ 0xff);
    const std::vector<std::string> d = {"-d"};
    return {
        {"compress", {}, input::file(data), output::pipe(), 0, ""},
        {"decompress", d, input::file(stream), output::pipe(), 0, ""},
        {"decompress_truncated", d, input::file(stream.substr(0, stream.size() / 2)),
         output::pipe(), 253, bad_data},
        {"decompress_wrong_adler32", d, input::file(bad_adler), output::pipe(), 253, bad_data},
        {"compress_read_error", {}, input::path("/"), output::pipe(), 255, read_error},
        {"decompress_read_error", d, input::path("/"), output::pipe(), 255, read_error},
        {"compress_write_error",
         {},
         input::file(data),
         output::path("/dev/full"),
         255,
         write_error},
        {"decompress_write_error", d, input::file(stream), output::path("/dev/full"), 255,
         write_error},
        {"usage", {"-x"}, input::file(data), output::pipe(), 1, usage},
    };
}

INSTANTIATE_TEST_SUITE_P(Memcheck, Valgrind, testing::ValuesIn(memcheck_cases()),
                         case_name<memcheck_case>);

} // namespace
