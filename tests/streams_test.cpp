// SPDX-License-Identifier: Zlib
// Streams in and out: the bytes brelt writes for the bytes it reads, for
// every kind of input and of zlib stream, valid or not, and between every
// build, as a shell would run it.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zlib.h>

#include "cases.hpp"
#include "data.hpp"
#include "run.hpp"

using namespace brelt_test;

namespace {

// GoogleTest prints a case by it, which clang-tidy cannot see.
using brelt_test::operator<<; // NOLINT(misc-unused-using-decls)

// The whole stream of no data at the default level.
std::string empty_stream()
{
    return {"\x78\x9c\x03\x00\x00\x00\x00\x01", 8};
}

// The bytes a text-mode stream would change: LF, CR, CR LF and ^Z.
std::string line_end_bytes()
{
    std::string bytes;
    for (int i = 0; i < 3000; ++i)
        bytes += std::string("\n\r\n\x1a\r\r\n\n\x1a\x1a\r", 11) + text(5, i);
    return bytes;
}

// Each input compresses to one valid stream that decodes back to it, both
// through zlib and through brelt -d.
void expect_round_trip(const std::string &data, input::kind how)
{
    const outcome packed = run(brelt({}), {how, data, {}});
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.err, "");
    ASSERT_TRUE(starts_with(packed.out, "\x78\x9c")) << "zlib header for the default level";
    const auto decoded = zlib_decompress(packed.out);
    ASSERT_TRUE(decoded.has_value()) << "zlib rejects brelt's stream";
    EXPECT_TRUE(*decoded == data) << "zlib decodes " << decoded->size() << " bytes of "
                                  << data.size();

    const outcome unpacked = run(brelt({"-d"}), input::pipe(packed.out));
    EXPECT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_EQ(unpacked.err, "");
    EXPECT_TRUE(unpacked.out == data)
        << "brelt -d gives " << unpacked.out.size() << " bytes of " << data.size();
}

struct compress_case {
    std::string name;
    std::function<std::string()> data;
    input::kind how;
};

class Compress : public test_with<compress_case> {};

TEST_P(Compress, RoundTrips)
{
    expect_round_trip(GetParam().data(), GetParam().how);
}

std::vector<compress_case> compress_cases()
{
    const std::vector<std::pair<std::string, std::function<std::string()>>> inputs = {
        {"empty", [] { return std::string(); }},
        {"one_byte", [] { return std::string("x"); }},
        // On a piece's boundaries: one byte short of a piece, a piece, one
        // past it, and two.
        {"text_a_byte_short_of_a_piece", [] { return text(piece - 1); }},
        {"text_a_piece", [] { return text(piece); }},
        {"text_a_byte_past_a_piece", [] { return text(piece + 1); }},
        {"text_two_pieces", [] { return text(2 * piece); }},
        {"noise_a_piece", [] { return noise(piece); }},
        {"noise_a_byte_past_a_piece", [] { return noise(piece + 1); }},
        {"noise_6MiB", [] { return noise(6 << 20); }},
        {"text_3MiB", [] { return text(3 << 20); }},
        {"line_end_bytes", line_end_bytes},
    };
    std::vector<compress_case> cases;
    for (const auto &[name, data] : inputs) {
        cases.push_back({name + "_from_pipe", data, input::kind::pipe});
        cases.push_back({name + "_from_file", data, input::kind::file});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Inputs, Compress, testing::ValuesIn(compress_cases()),
                         case_name<compress_case>);

class CompressEmpty : public test {};

TEST_F(CompressEmpty, WritesTheEightByteStream)
{
    const outcome result = run(brelt({}), input::path("/dev/null"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, empty_stream());
}

// The files of the shared benchmark corpus that cases read.
std::vector<std::string> corpus_names()
{
    return {"alice29.txt",    "asyoulik.txt",  "lcet10.txt", "plrabn12.txt",
            "html",           "html_x_4",      "urls.10K",   "paper-100k.pdf",
            "fireworks.jpeg", "geo.protodata", "kppkn.gtb"};
}

// A file's name as a case's: what is not a letter or digit becomes _.
std::string as_case_name(std::string name)
{
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

class Corpus : public test_with<std::string> {};
BRELT_NEEDS(Corpus, "corpus");

TEST_P(Corpus, RoundTrips)
{
    const auto data = corpus_file(GetParam());
    ASSERT_TRUE(data.has_value()) << "the corpus has no file " << GetParam();
    expect_round_trip(*data, input::kind::file);
}

INSTANTIATE_TEST_SUITE_P(Files, Corpus, testing::ValuesIn(corpus_names()),
                         [](const testing::TestParamInfo<std::string> &info) {
                             return as_case_name(info.param);
                         });

// A stream one build writes, every other reads: each system's and each
// architecture's brelt speaks the same format, byte for byte.
class CrossBuild : public test {};

TEST_F(CrossBuild, StreamsDecodeWithEveryOtherBuild)
{
    std::vector<build> others;
    for (const build &b : builds())
        if (b.name != under_test().name && ::access(b.program.c_str(), X_OK) == 0)
            others.push_back(b);
    if (others.empty())
        GTEST_SKIP() << "no other build of brelt is here";
    const std::string data = line_end_bytes() + text(40000) + noise(40000);
    const outcome ours = run(brelt({}), input::pipe(data));
    ASSERT_EQ(ours.status, 0);
    for (const build &other : others) {
        SCOPED_TRACE(other.name);
        std::vector<std::string> other_compress = command_for(other);
        // Its leaks are its own suite's to check, where the machine lets it.
        if (other.has("leak_check"))
            other_compress.insert(other_compress.begin(), {"env", "ASAN_OPTIONS=detect_leaks=0"});
        std::vector<std::string> other_decompress = other_compress;
        other_decompress.emplace_back("-d");

        const outcome theirs = run(other_decompress, input::pipe(ours.out));
        EXPECT_EQ(theirs.status, 0);
        EXPECT_TRUE(theirs.out == data) << "the other build decodes it wrongly";

        const outcome from_other = run(other_compress, input::pipe(data));
        ASSERT_EQ(from_other.status, 0);
        const outcome back = run(brelt({"-d"}), input::pipe(from_other.out));
        EXPECT_EQ(back.status, 0);
        EXPECT_TRUE(back.out == data) << "the other build's stream decodes wrongly";
    }
}

// Streams made by zlib with every setting a writer may choose: brelt -d gives
// back exactly the first stream's data.
struct decompress_case {
    std::string name;
    std::function<std::string()> data;
    std::function<std::string(const std::string &)> stream;
};

class Decompress : public test_with<decompress_case> {};

TEST_P(Decompress, GivesTheFirstStreamsData)
{
    const std::string data = GetParam().data();
    const outcome result = run(brelt({"-d"}), input::pipe(GetParam().stream(data)));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out == data) << "got " << result.out.size() << " bytes of " << data.size();
}

std::vector<decompress_case> decompress_cases()
{
    const auto mixed = [] { return text(200000, 7) + noise(30000, 7) + text(100000, 8); };
    const auto with = [](const deflate_params &params) {
        return [params](const std::string &data) { return zlib_compress(data, params); };
    };
    std::vector<decompress_case> cases;
    for (int level = 0; level <= 9; ++level)
        cases.push_back({"level_" + std::to_string(level), mixed, with({level})});
    for (const auto &[name, strategy] :
         {std::pair{"filtered", Z_FILTERED}, std::pair{"huffman_only", Z_HUFFMAN_ONLY},
          std::pair{"rle", Z_RLE}, std::pair{"fixed", Z_FIXED}})
        cases.push_back({std::string("strategy_") + name, mixed, with({6, strategy})});
    // 15 bits is level 6's own window, above.
    for (int bits = 9; bits <= 14; ++bits)
        cases.push_back({"window_bits_" + std::to_string(bits), mixed, with({6, 0, bits})});

    cases.push_back({"empty_payload", [] { return std::string(); },
                     [](const std::string &) { return empty_stream(); }});
    cases.push_back({"one_byte", [] { return std::string("x"); }, with({})});
    cases.push_back({"size_a_multiple_of_a_piece", [] { return text(4 * piece, 3); }, with({})});
    cases.push_back(
        {"stored_size_a_multiple_of_a_piece", [] { return noise(4 * piece, 3); }, with({0})});
    cases.push_back({"noise_3MiB", [] { return noise(3 << 20, 4); }, with({})});
    cases.push_back({"line_end_bytes", line_end_bytes, with({})});
    cases.push_back({"trailing_bytes", mixed, [](const std::string &data) {
                         return zlib_compress(data) + "trailing junk";
                     }});
    cases.push_back({"trailing_pieces", [] { return text(1000); },
                     [](const std::string &data) { return zlib_compress(data) + noise(100000); }});
    cases.push_back({"second_stream", mixed, [](const std::string &data) {
                         return zlib_compress(data) + zlib_compress("a second stream");
                     }});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Streams, Decompress, testing::ValuesIn(decompress_cases()),
                         case_name<decompress_case>);

// Input that is not one whole zlib stream: exit 253 with one line. Where the
// damage is found at once, or where the stream is cut, standard output holds
// the true data's start; where it lies inside the data, zlib finds it only
// where it can (a bad code or length, or the Adler-32 at the end), and what
// came out before may be wrong: a script keeps it only if the status is 0.
struct invalid_case {
    std::string name;
    // Made when the case runs, not as every case program starts.
    std::function<std::string()> stream;
    std::function<std::string()> data; // what the stream would have decoded to
    enum class written { nothing, a_prefix, everything, anything } out;
};

class Invalid : public test_with<invalid_case> {};

TEST_P(Invalid, IsRejected)
{
    const invalid_case &c = GetParam();
    const std::string data = c.data();
    const outcome result = run(brelt({"-d"}), input::pipe(c.stream()));
    EXPECT_EQ(result.status, 253);
    EXPECT_EQ(result.err, bad_data());
    switch (c.out) {
    case invalid_case::written::nothing:
        EXPECT_EQ(result.out, "");
        break;
    case invalid_case::written::a_prefix:
        EXPECT_TRUE(starts_with(data, result.out))
            << result.out.size() << " bytes written are not the data's start";
        break;
    case invalid_case::written::everything:
        EXPECT_TRUE(result.out == data) << "wrote " << result.out.size() << " of " << data.size();
        break;
    case invalid_case::written::anything:
        break; // the status alone tells
    }
}

std::string from_hex(const std::string &hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// stream with its byte at (counted back from its end if negative) changed
// by flip: one bit of it, or more.
std::string flipped(std::string stream, long at, char flip)
{
    const auto where =
        static_cast<std::size_t>(at < 0 ? static_cast<long>(stream.size()) + at : at);
    stream.at(where) = static_cast<char>(stream.at(where) ^ flip);
    return stream;
}

// The text most invalid streams are made of, and its valid stream, each made
// once, when a case first needs it.
const std::string &invalid_text()
{
    static const std::string data = text(100000, 5);
    return data;
}
const std::string &invalid_good()
{
    static const std::string stream = zlib_compress(invalid_text());
    return stream;
}

std::vector<invalid_case> invalid_cases()
{
    using w = invalid_case::written;
    const auto data = [] { return invalid_text(); };
    const auto given = [](const std::string &bytes) { return [bytes] { return bytes; }; };
    // The good stream, its last cut bytes cut.
    const auto cut = [](std::size_t cut) {
        return [cut] { return invalid_good().substr(0, invalid_good().size() - cut); };
    };
    const auto fixed_text = [] {
        std::string t;
        for (int i = 0; i < 40; ++i)
            t += "the stream of bytes flows through a pipe and out again ";
        return t;
    };
    return {
        {"empty_input", given(""), given(""), w::nothing},
        {"header_only", [] { return invalid_good().substr(0, 2); }, data, w::nothing},
        {"gzip",
         [] {
             return zlib_compress(invalid_text(), {6, 0, 31});
         },
         data, w::nothing},
        {"raw_deflate",
         [] {
             return zlib_compress(invalid_text(), {6, 0, -15});
         },
         data, w::nothing},
        {"preset_dictionary",
         [] {
             return zlib_compress(invalid_text(), {6, 0, 15, "the stream of bytes "});
         },
         data, w::nothing},
        {"bad_header_check", [] { return std::string("\x78\x9d", 2) + invalid_good().substr(2); },
         data, w::nothing},
        {"cut_short_by_one_byte", cut(1), data, w::everything},
        {"trailer_missing", cut(4), data, w::everything},
        {"cut_in_the_data", [] { return invalid_good().substr(0, invalid_good().size() / 2); },
         data, w::a_prefix},
        {"wrong_adler32", [] { return flipped(invalid_good(), -1, 0x01); }, data, w::a_prefix},
        // Less than a piece of data: the one inflate call that gives it all
        // also finds the check value wrong, and nothing is written.
        {"wrong_adler32_small", [] { return flipped(zlib_compress("a small stream\n"), -1, 0x01); },
         given("a small stream\n"), w::nothing},
        // A valid start, then a block of the reserved type 3.
        {"reserved_block_type", [] { return sync_flushed(invalid_text()) + "\x07"; }, data,
         w::a_prefix},
        // A fixed-code block whose last length symbol, 285, has one bit
        // flipped to make the reserved 287: some decoders take it for 285.
        {"reserved_length_symbol",
         given(from_hex(
             "78012bc94855282e294a4dcc55c84f5348aa2c492d5648cbc92f2f5628c928ca2f4dcf50485428"
             "c82c485548cc4b51c82f2d51484c4fcccc034a8e6a1bd536aa6d54dba8b6516de3da46b55159"
             "1b0034761d86")),
         fixed_text, w::a_prefix},
        {"bad_stored_length", given(std::string("\x78\x9c\x01\x05\x00\x05\x00xxxxx", 12)),
         given("xxxxx"), w::nothing},
        // One byte changed inside the data: of a stored stream, where only the
        // Adler-32 at the end shows it, and of a compressed one.
        {"stored_data_damaged",
         [] {
             const std::string stream = zlib_compress(noise(200000, 5), {0});
             return flipped(stream, static_cast<long>(stream.size() / 2), 0x10);
         },
         [] { return noise(200000, 5); }, w::anything},
        {"compressed_data_damaged", [] { return flipped(invalid_good(), 500, 0x55); }, data,
         w::anything},
    };
}

INSTANTIATE_TEST_SUITE_P(Streams, Invalid, testing::ValuesIn(invalid_cases()),
                         case_name<invalid_case>);

// The stream's trailer, its Adler-32 check value, wherever it lies: wrong in
// any of its bytes, across two pieces at each place it can be split, cut
// short, with the stream's end on and around a piece's boundary. A wrong
// value withholds the output of the inflate call that read the trailer's
// last byte, which is none where that byte came in a piece of its own.
struct trailer_case {
    std::string name;
    std::function<std::string()> data;
    std::function<std::string(const std::string &)> stream;
    invalid_case::written out; // everything, for a valid stream
    bool valid;
};

class Trailer : public test_with<trailer_case> {};

TEST_P(Trailer, IsCheckedWhereverItLies)
{
    const trailer_case &c = GetParam();
    const std::string data = c.data();
    const std::string stream = c.stream(data);
    const outcome result = run(brelt({"-d"}), input::file(stream));
    EXPECT_EQ(result.status, c.valid ? 0 : 253);
    EXPECT_EQ(result.err, c.valid ? "" : bad_data());
    switch (c.out) {
    case invalid_case::written::everything:
        EXPECT_TRUE(result.out == data) << "wrote " << result.out.size() << " of " << data.size();
        break;
    case invalid_case::written::a_prefix:
        // The data's start, without the last call's output.
        EXPECT_TRUE(starts_with(data, result.out) && result.out.size() < data.size())
            << result.out.size() << " bytes written of " << data.size();
        break;
    default:
        FAIL() << "a trailer's case says what it writes";
    }
}

std::vector<trailer_case> trailer_cases()
{
    using w = invalid_case::written;
    // Some pieces of data, whose last piece of stream decodes in one call.
    const auto pieces = [] { return text(3 * piece + 5000, 9); };
    // Data whose stored stream ends offset bytes past the first piece.
    const auto ending_at = [](long offset) {
        return [offset] { return noise(static_cast<std::size_t>(piece + offset - 11), 10); };
    };
    std::vector<trailer_case> cases;
    cases.reserve(32);
    for (int byte = 0; byte < 4; ++byte)
        cases.push_back({"wrong_in_byte_" + std::to_string(byte), pieces,
                         [byte](const std::string &data) {
                             return flipped(zlib_compress(data), byte - 4, 0x20);
                         },
                         w::a_prefix, false});
    // Split after its first, second and third byte: a valid one, and one
    // wrong in the byte before the split or in the last byte.
    for (int in_first = 1; in_first <= 3; ++in_first) {
        const std::string split = "split_after_byte_" + std::to_string(in_first);
        const auto data = ending_at(4 - in_first);
        cases.push_back({split, data, stored_stream, w::everything, true});
        cases.push_back({split + "_wrong_before_the_split", data,
                         [in_first](const std::string &d) {
                             return flipped(stored_stream(d), in_first - 5, 0x01);
                         },
                         w::everything, false});
        cases.push_back({split + "_wrong_in_its_last_byte", data,
                         [](const std::string &d) { return flipped(stored_stream(d), -1, 0x01); },
                         w::everything, false});
    }
    cases.push_back({"split_then_data_after_it", ending_at(2),
                     [](const std::string &d) { return stored_stream(d) + "after the stream"; },
                     w::everything, true});
    // Cut after one or two of its bytes (after none and three: Invalid), in
    // one piece and where the rest would have come in the next.
    for (int kept = 1; kept <= 2; ++kept) {
        cases.push_back({"cut_after_byte_" + std::to_string(kept), pieces,
                         [kept](const std::string &data) {
                             const std::string stream = zlib_compress(data);
                             return stream.substr(0, stream.size() - 4 + kept);
                         },
                         w::everything, false});
        cases.push_back({"cut_after_byte_" + std::to_string(kept) + "_at_a_piece_boundary",
                         ending_at(4 - kept),
                         [](const std::string &d) { return stored_stream(d).substr(0, piece); },
                         w::everything, false});
    }
    // The stream's end from 6 bytes before a piece boundary to 6 after it,
    // the trailer in one piece or the next.
    for (long offset = -6; offset <= 6; ++offset) {
        if (offset >= 1 && offset <= 3)
            continue; // split, above
        const std::string name =
            offset < 0    ? "ending_" + std::to_string(-offset) + "_before_a_piece"
            : offset == 0 ? std::string("ending_on_a_piece")
                          : "ending_" + std::to_string(offset) + "_past_a_piece";
        cases.push_back({name, ending_at(offset), stored_stream, w::everything, true});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Streams, Trailer, testing::ValuesIn(trailer_cases()),
                         case_name<trailer_case>);

// brelt -d sums the Adler-32 itself, with libdeflate, where zlib would, or
// decodes with zlib-rs: its twin brelt-zlib-check, the same source leaving
// the decoding and the check to zlib, must write the same bytes, say the
// same, end the same and read as far, for every stream of the tables above,
// every seed the fuzzer starts from, and each file of the corpus, whole and
// damaged.
struct differential_case {
    std::string name;
    std::function<std::string()> stream;
    std::vector<std::string> needs;
};

// The edge streams fuzz/seeds.py starts the fuzzer from, made alike.
std::vector<std::pair<std::string, std::function<std::string()>>> fuzz_seeds()
{
    const auto text = [] {
        std::string t;
        for (int i = 0; i < 40; ++i)
            t += "the stream of bytes flows through a pipe and out again ";
        return t;
    };
    const auto z = [text](const deflate_params &params) {
        return [text, params] { return zlib_compress(text(), params); };
    };
    const auto good = z({});
    return {
        {"empty", [] { return zlib_compress(""); }},
        {"one_byte", [] { return zlib_compress("x"); }},
        {"level_0", z({0})},
        {"level_1", z({1})},
        {"level_9", z({9})},
        {"strategy_fixed", z({6, Z_FIXED})},
        {"strategy_huffman", z({6, Z_HUFFMAN_ONLY})},
        {"strategy_rle", z({6, Z_RLE})},
        {"strategy_filtered", z({6, Z_FILTERED})},
        {"window_9", z({6, 0, 9})},
        {"dictionary", z({6, 0, 15, "stream of bytes"})},
        {"trailing", [good] { return good() + "after the end"; }},
        {"two_streams", [good] { return good() + zlib_compress("second"); }},
        {"cut_short", [good] { return good().substr(0, good().size() - 1); }},
        {"wrong_check", [good] { return flipped(good(), -1, 0x01); }},
        {"zeros_64k", [] { return zlib_compress(std::string(65536, '\0'), {9}); }},
    };
}

std::vector<differential_case> differential_cases()
{
    std::vector<differential_case> cases;
    for (const decompress_case &c : decompress_cases())
        cases.push_back({"decompress_" + c.name, [c] { return c.stream(c.data()); }, {}});
    for (const invalid_case &c : invalid_cases())
        cases.push_back({"invalid_" + c.name, c.stream, {}});
    for (const trailer_case &c : trailer_cases())
        cases.push_back({"trailer_" + c.name, [c] { return c.stream(c.data()); }, {}});
    for (const auto &[name, stream] : fuzz_seeds())
        cases.push_back({"seed_" + name, stream, {}});
    for (const std::string &file : corpus_names()) {
        const auto stream = [file] { return zlib_compress(corpus_file(file).value()); };
        cases.push_back({"corpus_" + as_case_name(file), stream, {"corpus"}});
        // One bit of the middle byte flipped: inside the data, where zlib
        // finds a code that cannot be, or only the wrong sum at the end.
        cases.push_back({"corpus_" + as_case_name(file) + "_damaged",
                         [stream] {
                             const std::string s = stream();
                             return flipped(s, static_cast<long>(s.size() / 2), 0x08);
                         },
                         {"corpus"}});
    }
    return cases;
}

class Differential : public test_with<differential_case> {};
BRELT_NEEDS(Differential, "twin");

TEST_P(Differential, EndsAsZlibsOwnCheck)
{
    const std::string stream = GetParam().stream();
    const outcome ours = run(brelt({"-d"}), input::file(stream));
    const outcome zlibs = run(zlib_check({"-d"}), input::file(stream));
    ASSERT_FALSE(ours.timed_out || zlibs.timed_out);
    EXPECT_EQ(ours.status, zlibs.status) << ours.err;
    EXPECT_EQ(ours.err, zlibs.err);
    EXPECT_TRUE(ours.out == zlibs.out)
        << "brelt wrote " << ours.out.size() << " bytes, zlib's check " << zlibs.out.size();
    EXPECT_EQ(ours.in_offset, zlibs.in_offset) << "one read further than the other";
}

INSTANTIATE_TEST_SUITE_P(Streams, Differential, testing::ValuesIn(differential_cases()),
                         case_name<differential_case>);

// The same, call for call: every read of standard input and write of
// standard output, their sizes and their order, as strace sees them.
class DifferentialCalls : public test_with<differential_case> {};
BRELT_NEEDS(DifferentialCalls, "twin", "native", "exact_calls", "strace");

// The reads and writes of a command decoding stream, one line each, and
// its exit status.
std::string traced(const std::vector<std::string> &command, const std::string &stream)
{
    const temp_file log;
    std::vector<std::string> traced = {strace().path, "-qq",      "-s", "0",
                                       "-o",          log.path(), "-e", "trace=read,write"};
    traced.insert(traced.end(), command.begin(), command.end());
    const outcome result = run(traced, input::file(stream));
    std::string calls = "exit " + std::to_string(result.status) + "\n";
    for (const io_call &c : io_calls(log.read()))
        calls += std::string(c.read ? "read " : "write ") + std::to_string(c.asked) + " = " +
                 std::to_string(c.got) + "\n";
    return calls;
}

TEST_P(DifferentialCalls, ReadsAndWritesAsZlibsOwnCheck)
{
    const std::string stream = GetParam().stream();
    const std::string ours = traced(brelt({"-d"}), stream);
    EXPECT_NE(ours.find("\nread "), std::string::npos) << "strace saw no read: " << ours;
    EXPECT_EQ(ours, traced(zlib_check({"-d"}), stream));
}

INSTANTIATE_TEST_SUITE_P(Streams, DifferentialCalls, testing::ValuesIn(differential_cases()),
                         case_name<differential_case>);

// The twin is what it stands for: it leaves the check to zlib, and brelt
// asks zlib, as the loader binds it, to leave it (brelt on zlib-rs binds
// none of zlib's inflate).
class ZlibCheckTwin : public test {};
BRELT_NEEDS(ZlibCheckTwin, "libdeflate", "glibc");

TEST_F(ZlibCheckTwin, AloneLeavesTheCheckToZlib)
{
    const std::string stream = zlib_compress(text(1000));
    std::vector<std::string> twin = brelt_with({"LD_DEBUG=bindings"}, {"-d"});
    const outcome ours = run(twin, input::file(stream));
    // The same command, with the twin in brelt's place.
    for (std::string &word : twin)
        if (word == program_under_test())
            word = zlib_check({}).back();
    const outcome zlibs = run(twin, input::file(stream));
    ASSERT_EQ(ours.status, 0) << ours.err;
    ASSERT_EQ(zlibs.status, 0) << zlibs.err;
    if (under_test().has("zlib_rs")) {
        // Its inflate, inflateValidate among them, is zlib-rs's, linked in.
        EXPECT_EQ(ours.err.find("`inflate"), std::string::npos)
            << "brelt on zlib-rs binds an inflate function of zlib's: " << ours.err;
    } else {
        EXPECT_NE(ours.err.find("`inflateValidate'"), std::string::npos)
            << "brelt does not bind zlib's inflateValidate: " << ours.err;
    }
    EXPECT_NE(zlibs.err.find("`inflate'"), std::string::npos)
        << "the loader's bindings of the twin are not in its output: " << zlibs.err;
    EXPECT_EQ(zlibs.err.find("`inflateValidate'"), std::string::npos)
        << "brelt-zlib-check binds zlib's inflateValidate";
}

// A writer that keeps its pipe open: brelt works on a piece once it has a
// whole piece of input or the input has ended, so what a short stream holds
// comes out once the writer closes, not before, and a stream of more than a
// piece starts to come out while the writer still holds the pipe.
struct live_case {
    std::string name;
    mode m;
    std::string data;
    bool before_the_end; // some output comes while the pipe is held open
};

class LiveStream : public test_with<live_case> {};

TEST_P(LiveStream, ComesOutAPieceAtATime)
{
    const live_case &c = GetParam();
    // Held half a second where nothing may come out before the end, or until
    // the first output, where some must, up to a minute.
    const input in = c.before_the_end ? input::held_open(input_for(c.m, c.data), 60000, true)
                                      : input::held_open(input_for(c.m, c.data), 500);
    const outcome result = run(brelt(mode_args(c.m)), in);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0) << result.err;
    if (c.before_the_end) {
        EXPECT_GT(result.out_before_close, 0U) << "nothing came out while the pipe was held open";
    } else {
        EXPECT_EQ(result.out_before_close, 0U) << "output came before a piece or the end";
    }
    if (c.m == mode::decompress) {
        EXPECT_TRUE(result.out == c.data) << result.out.size() << " bytes of " << c.data.size();
    } else {
        EXPECT_TRUE(zlib_decompress(result.out) == c.data);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, LiveStream,
    testing::Values(live_case{"short_stream", mode::decompress, "abc", false},
                    live_case{"short_input", mode::compress, text(1000, 4), false},
                    // Stored, so that its first piece decodes to output at once.
                    live_case{"stream_of_pieces", mode::decompress, noise(6 * piece, 4), true}),
    case_name<live_case>);

// Data after the stream: brelt reads no further than the piece that holds
// the stream's end.
class TrailingData : public test {};

TEST_F(TrailingData, ReadNoFurtherThanThePieceOfTheEnd)
{
    const std::string data = text(3 * piece + 100, 16);
    const std::string stream = zlib_compress(data);
    const outcome result =
        run(brelt({"-d"}), input::file(stream + noise(8 * piece, 16)), output::pipe());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out == data);
    const long long end_piece =
        (static_cast<long long>(stream.size() / piece) + 1) * static_cast<long long>(piece);
    EXPECT_LE(result.in_offset, end_piece) << "brelt read on past the piece of the stream's end";
    EXPECT_GT(result.in_offset, static_cast<long long>(stream.size()))
        << "brelt read no further than the stream: the case shows nothing";
}

// A valid stream start, flushed to a byte boundary after the data, then at
// offset bad a block of the reserved type 3, then the rest of a long stream
// that must never be decoded.
struct damaged {
    std::string stream;
    std::size_t bad;
};

damaged damaged_after(const std::string &data)
{
    const std::string start = sync_flushed(data);
    return {start + "\x07" + zlib_compress(noise(6 << 20, 13)).substr(2), start.size()};
}

struct stop_case {
    std::string name;
    std::size_t data_size; // data bytes before the damaged block
};

class DataErrorStops : public test_with<stop_case> {};

// Invalid data early in a long file: brelt says so and reads no further
// than the piece that held it.
TEST_P(DataErrorStops, ReadingAtTheBadPiece)
{
    const std::string data = text(GetParam().data_size, 13);
    const damaged input_ = damaged_after(data);
    ASSERT_GT(input_.stream.size(), 6U << 20);
    const outcome result = run(brelt({"-d"}), input::file(input_.stream));
    EXPECT_EQ(result.status, 253);
    EXPECT_EQ(result.err, bad_data());
    EXPECT_TRUE(starts_with(data, result.out)) << "the output is not the data's start";
    const auto bad_piece_end = static_cast<long long>(input_.bad / piece + 1) * piece;
    EXPECT_LE(result.in_offset, bad_piece_end)
        << "brelt read on past the piece that held the invalid block (at " << input_.bad
        << "), to offset " << result.in_offset << " of " << input_.stream.size();
}

INSTANTIATE_TEST_SUITE_P(Streams, DataErrorStops,
                         testing::Values(stop_case{"at_the_start", 0},
                                         stop_case{"after_20000_bytes", 20000},
                                         stop_case{"after_200000_bytes", 200000}),
                         case_name<stop_case>);

} // namespace
