// SPDX-License-Identifier: Zlib
// Limits: a stream that expands a thousandfold, and the size of every piece
// brelt asks for and writes. The round trips past 4 GiB are in long_test.cpp.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cases.hpp"
#include "data.hpp"
#include "run.hpp"

using namespace brelt_test;

namespace {

// GoogleTest prints a case by it, which clang-tidy cannot see.
using brelt_test::operator<<; // NOLINT(misc-unused-using-decls)

// A stream that expands a thousandfold ends normally, all of it written.
class Expansion : public test {};

TEST_F(Expansion, OneGiBFromASmallStreamEndsNormally)
{
    constexpr unsigned long long size = 1ULL << 30;
    const std::string stream = zeros_stream(size);
    ASSERT_LT(stream.size(), 2U << 20);
    // A gigabyte takes some seconds natively, and minutes under qemu-user on
    // a loaded machine of two cores.
    options opt;
    opt.timeout_seconds = 540;
    const outcome result = run(brelt({"-d"}), input::file(stream), output::count(4096), opt);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out_size, size);
    EXPECT_EQ(result.out, std::string(4096, '\0'));
}

struct piece_case {
    std::string name;
    mode m;
    input::kind how;
    std::size_t trickle; // for a pipe: the size of each dribble, or 0
};

class PieceSize : public test_with<piece_case> {};
BRELT_NEEDS(PieceSize, "native", "strace");

// Every piece is asked for whole, and nothing larger is written. The C
// library may need several reads for one piece, the first asking a piece and
// each next one the rest: from a pipe whenever a read comes up short, from a
// file only for the read that finds its end.
TEST_P(PieceSize, IsOnePiece)
{
    const piece_case &c = GetParam();
    const std::string data = sample();
    const std::string in = input_for(c.m, data);
    const temp_file log;
    // LeakSanitizer stops the world with ptrace, which strace holds already:
    // under strace the sanitized program's leak check is off, the rest on.
    const std::vector<std::string> command =
        brelt_under({"env", "ASAN_OPTIONS=detect_leaks=0", strace().path, "-qq", "-s", "0", "-o",
                     log.path(), "-e", "trace=read,write"},
                    mode_args(c.m));
    const input given = c.how == input::kind::file ? input::file(in)
                        : c.trickle != 0           ? input::trickle(in, c.trickle)
                                                   : input::pipe(in);
    const outcome result = run(command, given);
    ASSERT_EQ(result.status, 0) << result.err;

    std::vector<io_call> reads;
    std::vector<io_call> writes;
    for (const io_call &c : io_calls(log.read()))
        (c.read ? reads : writes).push_back(c);
    ASSERT_GE(reads.size(), 4U) << "the input should take several pieces";
    ASSERT_GE(writes.size(), 1U);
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
        EXPECT_GT(continued, 0U) << "no piece needed a second read: the case shows nothing";
    }
    for (const io_call &w : writes)
        EXPECT_LE(w.asked, piece) << "a write of more than one piece";
    EXPECT_EQ(piece, 16384U) << "the README and the manual page give brelt's pieces as 16 KiB";
}

std::vector<piece_case> piece_cases()
{
    std::vector<piece_case> cases;
    for (const mode m : {mode::compress, mode::decompress}) {
        const std::string name = m == mode::decompress ? "decompress" : "compress";
        cases.push_back({name + "_from_a_file", m, input::kind::file, 0});
        cases.push_back({name + "_from_a_pipe", m, input::kind::pipe, 0});
        cases.push_back({name + "_from_a_trickling_pipe", m, input::kind::pipe, 3000});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Streams, PieceSize, testing::ValuesIn(piece_cases()),
                         case_name<piece_case>);

} // namespace
