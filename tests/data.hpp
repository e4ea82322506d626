// SPDX-License-Identifier: Zlib
// Inputs for the tests, and zlib's own encoder and decoder to check against.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace brelt_test {

// English-like words, so that deflate finds matches; the same for a seed.
std::string text(std::size_t size, unsigned seed = 1);

// Bytes that do not compress; the same for a seed.
std::string noise(std::size_t size, unsigned seed = 1);

// One zlib stream of data, made in a single deflate call.
struct deflate_params {
    // window_bits: 15 for zlib's wrapper; add 16 for gzip, negate for raw.
    deflate_params(int level = 6, int strategy = 0, int window_bits = 15,
                   std::string dictionary = {})
        : level(level), strategy(strategy), window_bits(window_bits),
          dictionary(std::move(dictionary))
    {
    }
    int level;
    int strategy;
    int window_bits;
    std::string dictionary;
};
std::string zlib_compress(const std::string &data, const deflate_params &params = {});

// The start of a zlib stream of data, flushed to a byte boundary after the
// data (Z_SYNC_FLUSH) and not finished: what follows decides if it is valid.
std::string sync_flushed(const std::string &data);

// A zlib stream of data, at most 65535 bytes, in one stored block: 11 bytes
// more than the data, wherever a case needs its end to lie.
std::string stored_stream(const std::string &data);

// A zlib stream of size zero bytes, made without holding them all.
std::string zeros_stream(unsigned long long size);

// The data of the first zlib stream at the start of stream, or nothing if
// that stream is invalid or incomplete.
std::optional<std::string> zlib_decompress(const std::string &stream);

// The shared benchmark corpus: $BRELT_CORPUS, or where the build set it
// (BRELT_CORPUS), or "" for none.
std::string corpus_dir();

// The file of the shared benchmark corpus called name, or nothing if the
// corpus is not there.
std::optional<std::string> corpus_file(const std::string &name);

bool starts_with(const std::string &text, const std::string &prefix);

} // namespace brelt_test
