// SPDX-License-Identifier: Zlib
#include "data.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>
#include <zlib.h>

namespace brelt_test {

std::string text(std::size_t size, unsigned seed)
{
    static const std::array<const char *, 24> vocabulary = {
        "the ", "stream ",   "of ",     "bytes ", "flows ", "through ", "a ",       "pipe ",
        "and ", "out ",      "again, ", "while ", "zlib ",  "finds ",   "matches ", "in ",
        "its ", "window.\n", "every ",  "block ", "ends ",  "with ",    "care ",    "Adler "};
    std::mt19937 pick(seed);
    std::string result;
    result.reserve(size + 16);
    while (result.size() < size)
        result += vocabulary[pick() % vocabulary.size()];
    result.resize(size);
    return result;
}

std::string noise(std::size_t size, unsigned seed)
{
    std::mt19937_64 bits(seed);
    std::string result(size, '\0');
    for (char &c : result)
        c = static_cast<char>(bits() & 0xff);
    return result;
}

namespace {

// data through one deflate call that ends with flush: a whole stream for
// Z_FINISH, the start of one, flushed to a byte boundary, for the others.
std::string deflate_once(const std::string &data, const deflate_params &params, int flush)
{
    z_stream strm{};
    if (deflateInit2(&strm, params.level, Z_DEFLATED, params.window_bits, 8, params.strategy) !=
        Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    if (!params.dictionary.empty() &&
        deflateSetDictionary(&strm, reinterpret_cast<const Bytef *>(params.dictionary.data()),
                             static_cast<uInt>(params.dictionary.size())) != Z_OK)
        throw std::runtime_error("deflateSetDictionary failed");
    std::string stream(deflateBound(&strm, data.size()) + 64, '\0');
    strm.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    strm.avail_in = static_cast<uInt>(data.size());
    strm.next_out = reinterpret_cast<Bytef *>(stream.data());
    strm.avail_out = static_cast<uInt>(stream.size());
    const int ret = deflate(&strm, flush);
    stream.resize(strm.total_out);
    deflateEnd(&strm);
    if (ret != (flush == Z_FINISH ? Z_STREAM_END : Z_OK))
        throw std::runtime_error("deflate did not finish or flush");
    return stream;
}

} // namespace

std::string zlib_compress(const std::string &data, const deflate_params &params)
{
    return deflate_once(data, params, Z_FINISH);
}

std::string sync_flushed(const std::string &data)
{
    return deflate_once(data, {}, Z_SYNC_FLUSH);
}

namespace {

// value's bytes, most significant first, as zlib's format has its numbers.
std::string big_endian(unsigned long value)
{
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += static_cast<char>(value >> shift & 0xff);
    return bytes;
}

} // namespace

std::string stored_stream(const std::string &data)
{
    if (data.size() > 65535)
        throw std::runtime_error("a stored block holds at most 65535 bytes");
    const auto size = static_cast<unsigned>(data.size());
    std::string stream = "\x78\x01"; // the header of level 0
    stream += '\x01';                // the last block, stored
    for (const unsigned length : {size, ~size & 0xffffU}) {
        stream += static_cast<char>(length & 0xff); // least significant first
        stream += static_cast<char>(length >> 8 & 0xff);
    }
    stream += data;
    return stream + big_endian(adler32(adler32(0, nullptr, 0),
                                       reinterpret_cast<const Bytef *>(data.data()), size));
}

std::string zeros_stream(unsigned long long size)
{
    // Each MiB of zeros, compressed and then flushed full, stands alone: the
    // compressor starts afresh after it, so the same bytes serve for every
    // MiB of the stream, and a long stream costs one MiB's deflate.
    constexpr unsigned long long mib = 1 << 20;
    const auto flushed = [](unsigned long long count) {
        // without the stream's header
        return deflate_once(std::string(count, '\0'), {9}, Z_FULL_FLUSH).substr(2);
    };
    const std::string whole = flushed(mib);
    std::string stream = "\x78\xda"; // the header of level 9
    stream.reserve(2 + whole.size() * (size / mib + 1) + 16);
    for (unsigned long long done = 0; done + mib <= size; done += mib)
        stream += whole;
    if (size % mib != 0)
        stream += flushed(size % mib);
    stream += std::string("\x03\x00", 2); // an empty last block, fixed codes
    // Adler-32 of zeros: the first sum stays 1, the second counts them.
    return stream + big_endian((size % 65521) << 16 | 1);
}

std::optional<std::string> zlib_decompress(const std::string &stream)
{
    z_stream strm{};
    if (inflateInit(&strm) != Z_OK)
        throw std::runtime_error("inflateInit failed");
    strm.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream.data()));
    strm.avail_in = static_cast<uInt>(stream.size());
    std::string data;
    std::array<char, 65536> chunk{};
    int ret = Z_OK;
    do {
        strm.next_out = reinterpret_cast<Bytef *>(chunk.data());
        strm.avail_out = chunk.size();
        ret = inflate(&strm, Z_NO_FLUSH);
        data.append(chunk.data(), chunk.size() - strm.avail_out);
    } while (ret == Z_OK);
    inflateEnd(&strm);
    if (ret != Z_STREAM_END)
        return std::nullopt;
    return data;
}

std::string corpus_dir()
{
    const char *dir = std::getenv("BRELT_CORPUS");
    return dir != nullptr ? dir : BRELT_CORPUS;
}

std::optional<std::string> corpus_file(const std::string &name)
{
    if (corpus_dir().empty())
        return std::nullopt;
    std::ifstream file(corpus_dir() + "/" + name, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

bool starts_with(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace brelt_test
