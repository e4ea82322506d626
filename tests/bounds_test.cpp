// SPDX-License-Identifier: Zlib
// brelt at the edges of what it is given: every allocation failing in turn,
// a zlib library that is not the one its header named, the size of each
// piece it reads and writes, and input that goes bad early in a long file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "data.hpp"
#include "run.hpp"

using namespace brelt_test;

namespace {

constexpr std::size_t piece = 16384;
const std::string bad_data = line("brelt: invalid or incomplete deflate data\n");
const std::string out_of_memory = line("brelt: out of memory\n");
const std::string mismatch = line("brelt: zlib version mismatch!\n");

// Several pieces each way, some compressible and some not.
std::string sample()
{
    return text(5 * piece, 21) + noise(3 * piece + 1000, 21);
}

// brelt with the allocation-failing library preloaded: the k-th allocation
// after main fails (none if k is 0), and the count is reported.
struct alloc_run {
    outcome result;
    long allocations = -1;
    long failed = -1;
};

alloc_run run_failing(const std::vector<std::string> &tool, bool decompress, long k,
                      const std::string &in)
{
    options opt;
    opt.timeout_seconds = 60;
    const std::vector<std::string> vars = {
        "LD_PRELOAD=" + preload("failalloc"), "BRELT_FAIL_ALLOC=" + std::to_string(k),
        // The sanitizers' runtime would rather be first among the libraries.
        "ASAN_OPTIONS=verify_asan_link_order=0"};
    std::vector<std::string> command = brelt_with(vars, mode_args(decompress));
    if (!tool.empty()) {
        // The preload goes in valgrind's environment, which it hands on to
        // the program it runs; the library leaves valgrind itself alone.
        command = {"env"};
        command.insert(command.end(), vars.begin(), vars.end());
        command.insert(command.end(), tool.begin(), tool.end());
        const std::vector<std::string> program = brelt(mode_args(decompress));
        command.insert(command.end(), program.begin(), program.end());
    }
    alloc_run counted{run(command, input::file(in), output::pipe(), opt)};
    std::istringstream words(take_lines(counted.result.err, "failalloc: "));
    std::string a, f;
    words >> a >> counted.allocations >> f >> counted.failed;
    return counted;
}

class AllocFault : public testing::TestWithParam<bool> {};

// The k-th allocation fails, for every k of a fault-free run: deflateInit's
// and inflateInit's, and the window inflate makes for itself on its first
// call that gives output. Each time one line, exit 252, and a standard output
// that is the start of the fault-free one.
TEST_P(AllocFault, AtEveryAllocation)
{
    if (preload("failalloc").empty())
        GTEST_SKIP() << "no allocation-failing library is built for this program";
    const bool decompress = GetParam();
    const std::string data = sample();
    const std::string in = decompress ? zlib_compress(data) : data;
    const outcome clean = run(brelt(mode_args(decompress)), input::file(in));
    ASSERT_EQ(clean.status, 0);

    const alloc_run counted = run_failing({}, decompress, 0, in);
    ASSERT_EQ(counted.result.status, 0) << counted.result.err;
    ASSERT_TRUE(counted.result.out == clean.out) << "the preload changed the output";
    // deflateInit makes five; inflateInit one, and inflate one for its window.
    ASSERT_GE(counted.allocations, decompress ? 2 : 5) << "the preload saw too few allocations";
    for (long k = 1; k <= counted.allocations; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " of " +
                     std::to_string(counted.allocations));
        const alloc_run failing = run_failing({}, decompress, k, in);
        EXPECT_EQ(failing.failed, 1) << "no allocation was made to fail";
        EXPECT_FALSE(failing.result.timed_out);
        EXPECT_EQ(failing.result.status, 252);
        EXPECT_EQ(failing.result.err, out_of_memory);
        EXPECT_TRUE(starts_with(clean.out, failing.result.out))
            << failing.result.out.size() << " bytes out are not the start of the fault-free output";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, AllocFault, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "decompress" : "compress");
                         });

// The window's allocation, the last of a decompression, failing under
// valgrind: zlib's state is released on the way out, and nothing leaks.
TEST(AllocFaultValgrind, WindowFailsAndNothingLeaks)
{
    const std::string valgrind = find_program("valgrind");
    if (valgrind.empty())
        GTEST_SKIP() << "valgrind is not installed";
    if (preload("failalloc").empty())
        GTEST_SKIP() << "no allocation-failing library is built for this program";
    const std::string in = zlib_compress(sample());
    const alloc_run counted = run_failing({}, true, 0, in);
    ASSERT_EQ(counted.result.status, 0);
    // valgrind would put its own allocator in place of the preload's; it is
    // told to replace only libc's, behind it.
    const alloc_run failing = run_failing(
        {valgrind, "-q", "--soname-synonyms=somalloc=nouserintercepts", "--error-exitcode=99",
         "--leak-check=full", "--show-leak-kinds=definite,indirect",
         "--errors-for-leak-kinds=definite,indirect"},
        true, counted.allocations, in);
    EXPECT_EQ(failing.failed, 1) << "no allocation was made to fail under valgrind";
    EXPECT_EQ(failing.result.status, 252) << failing.result.err;
    EXPECT_NE(failing.result.err.find(out_of_memory), std::string::npos) << failing.result.err;
    EXPECT_EQ(failing.result.err.find("=="), std::string::npos)
        << "valgrind reports: " << failing.result.err;
}

// brelt built against a header that names another zlib, run with the real
// one: the library refuses before brelt reads or writes anything.
class VersionMismatch : public testing::TestWithParam<bool> {};

TEST_P(VersionMismatch, RefusedBeforeReading)
{
    const std::string program = program_under_test() + "-version-mismatch";
    ASSERT_EQ(::access(program.c_str(), X_OK), 0) << program << " is not built";
    std::vector<std::string> command = {program};
    const std::vector<std::string> args = mode_args(GetParam());
    command.insert(command.end(), args.begin(), args.end());
    const std::string data = text(3 * piece, 2);
    const outcome result =
        run(command, input::file(GetParam() ? zlib_compress(data) : data), output::pipe());
    EXPECT_EQ(result.status, 250);
    EXPECT_EQ(result.err, mismatch);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.in_offset, 0) << "standard input was read";
}

INSTANTIATE_TEST_SUITE_P(Modes, VersionMismatch, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "decompress" : "compress");
                         });

// One system call of brelt's on its standard input or output.
struct call {
    std::size_t asked;
    long got;
};

// The reads of fd 0 and writes of fd 1 in an strace log, in order.
void parse_calls(const std::string &log, std::vector<call> &reads, std::vector<call> &writes)
{
    static const std::regex pattern(R"(^(read\(0|write\(1), .*, (\d+)\)\s+= (-?\d+))");
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, pattern))
            continue;
        const call c{std::stoul(m[2]), std::stol(m[3])};
        (m[1] == "read(0" ? reads : writes).push_back(c);
    }
}

struct piece_case {
    std::string name;
    bool decompress;
    input::kind how;
    std::size_t trickle; // for a pipe: the size of each dribble, or 0
};
void PrintTo(const piece_case &c, std::ostream *os)
{
    *os << c.name;
}

class PieceSize : public testing::TestWithParam<piece_case> {};

// Every piece is asked for as 16384 bytes, and nothing larger is written. The
// C library may need several reads for one piece, the first asking 16384 and
// each next one the rest: from a pipe whenever a read comes up short, from a
// file only for the read that finds its end.
TEST_P(PieceSize, IsSixteenKiB)
{
    if (!strace().why_not.empty())
        GTEST_SKIP() << strace().why_not;
    const piece_case &c = GetParam();
    const std::string data = sample();
    const std::string in = c.decompress ? zlib_compress(data) : data;
    const temp_file log;
    // LeakSanitizer stops the world with ptrace, which strace holds already:
    // under strace the sanitized program's leak check is off, the rest on.
    const std::vector<std::string> command =
        brelt_under({"env", "ASAN_OPTIONS=detect_leaks=0", strace().path, "-qq", "-s", "0", "-o",
                     log.path(), "-e", "trace=read,write"},
                    mode_args(c.decompress));
    const input given = c.how == input::kind::file ? input::file(in)
                        : c.trickle != 0           ? input::trickle(in, c.trickle)
                                                   : input::pipe(in);
    const outcome result = run(command, given);
    ASSERT_EQ(result.status, 0) << result.err;

    std::vector<call> reads;
    std::vector<call> writes;
    parse_calls(log.read(), reads, writes);
    ASSERT_GE(reads.size(), 4u) << "the input should take several pieces";
    ASSERT_GE(writes.size(), 1u);
    std::size_t left = 0; // of the piece being read
    std::size_t continued = 0;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE("read " + std::to_string(i + 1) + " of " + std::to_string(reads.size()));
        ASSERT_GE(reads[i].got, 0);
        if (left == 0) {
            EXPECT_EQ(reads[i].asked, piece) << "a piece begins with a read of another size";
            left = piece;
        } else {
            EXPECT_EQ(reads[i].asked, left) << "a read asks for more or less than the piece's rest";
            // A file gives a short read only at its end, and the next read
            // finds that end.
            if (c.how == input::kind::file) {
                EXPECT_EQ(reads[i].got, 0) << "a file's piece took more than one read";
            }
            ++continued;
        }
        const auto got = static_cast<std::size_t>(reads[i].got);
        left = got == 0 || got >= left ? 0 : left - got;
    }
    if (c.trickle != 0) {
        EXPECT_GT(continued, 0u) << "no piece needed a second read: the case shows nothing";
    }
    for (const call &w : writes)
        EXPECT_LE(w.asked, piece) << "a write of more than one piece";
}

std::vector<piece_case> piece_cases()
{
    std::vector<piece_case> cases;
    for (const auto &[mode, decompress] : {std::pair{"compress", false}, {"decompress", true}}) {
        const std::string m = mode;
        cases.push_back({m + "_from_a_file", decompress, input::kind::file, 0});
        cases.push_back({m + "_from_a_pipe", decompress, input::kind::pipe, 0});
        cases.push_back({m + "_from_a_trickling_pipe", decompress, input::kind::pipe, 3000});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Streams, PieceSize, testing::ValuesIn(piece_cases()),
                         case_name<piece_case>);

// A valid stream start, flushed to a byte boundary after the data, then at
// offset bad a block of the reserved type 3, then the rest of a long stream
// that must never be decoded.
struct damaged {
    std::string stream;
    std::size_t bad;
};

damaged damaged_after(const std::string &data)
{
    z_stream strm{};
    deflateInit(&strm, Z_DEFAULT_COMPRESSION);
    std::string start(deflateBound(&strm, data.size()) + 64, '\0');
    strm.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    strm.avail_in = static_cast<uInt>(data.size());
    strm.next_out = reinterpret_cast<Bytef *>(start.data());
    strm.avail_out = static_cast<uInt>(start.size());
    deflate(&strm, Z_SYNC_FLUSH);
    start.resize(strm.total_out);
    deflateEnd(&strm);
    return {start + "\x07" + zlib_compress(noise(6 << 20, 13)).substr(2), start.size()};
}

struct stop_case {
    std::string name;
    std::size_t data_size; // data bytes before the damaged block
};
void PrintTo(const stop_case &c, std::ostream *os)
{
    *os << c.name;
}

class DataErrorStops : public testing::TestWithParam<stop_case> {};

// Invalid data early in a long file: brelt says so and reads no further
// than the piece that held it.
TEST_P(DataErrorStops, ReadingAtTheBadPiece)
{
    const std::string data = text(GetParam().data_size, 13);
    const damaged input_ = damaged_after(data);
    ASSERT_GT(input_.stream.size(), 6u << 20);
    const outcome result = run(brelt({"-d"}), input::file(input_.stream));
    EXPECT_EQ(result.status, 253);
    EXPECT_EQ(result.err, bad_data);
    EXPECT_TRUE(starts_with(data, result.out)) << "the output is not the data's start";
    const auto bad_piece_end = static_cast<long long>((input_.bad / piece + 1) * piece);
    EXPECT_LE(result.in_offset, bad_piece_end)
        << "brelt read on past the piece that held the invalid block (at " << input_.bad
        << "), to offset " << result.in_offset << " of " << input_.stream.size();
}

INSTANTIATE_TEST_SUITE_P(Streams, DataErrorStops,
                         testing::Values(stop_case{"at_the_start", 0},
                                         stop_case{"after_20000_bytes", 20000},
                                         stop_case{"after_200000_bytes", 200000}),
                         case_name<stop_case>);

// More than 4 GiB each way, where 32-bit counters and file offsets wrap:
// 5 GiB of zeros, from a file (sparse, so it costs no disk) or from a pipe,
// compressed and decompressed again come back whole.
class LongRoundTrip : public testing::TestWithParam<bool> {};

TEST_P(LongRoundTrip, FiveGiBOfZeros)
{
    constexpr unsigned long long size = 5ULL << 30;
    const bool from_files = GetParam();
    options opt;
    opt.timeout_seconds = 3000;
    outcome packed;
    outcome back;
    if (from_files) {
        const temp_file zeros;
        ASSERT_EQ(::truncate(zeros.path().c_str(), static_cast<off_t>(size)), 0);
        const temp_file stream;
        packed = run(brelt({}), input::path(zeros.path()), output::path(stream.path()), opt);
        back = run(brelt({"-d"}), input::path(stream.path()), output::count(0), opt);
    } else {
        packed = run(brelt({}), input::zero_bytes(size), output::pipe(), opt);
        back = run(brelt({"-d"}), input::pipe(packed.out), output::count(0), opt);
    }
    EXPECT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.err, "");
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.err, "");
    EXPECT_EQ(back.out_size, size);

    const std::vector<Bytef> mib(1 << 20);
    const uLong one = crc32(0, mib.data(), static_cast<uInt>(mib.size()));
    uLong crc = 0;
    for (unsigned long long done = 0; done < size; done += mib.size())
        crc = crc32_combine(crc, one, static_cast<z_off_t>(mib.size()));
    EXPECT_EQ(back.out_crc, crc) << "the bytes that came back are not the zeros that went in";
}

INSTANTIATE_TEST_SUITE_P(Streams, LongRoundTrip, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "files" : "pipes");
                         });

} // namespace
