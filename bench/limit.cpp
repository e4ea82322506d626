// SPDX-License-Identifier: Zlib
// The fastest zlib goes on a file: one deflate call over the whole file in
// memory at the default level, and one inflate call into a buffer of the
// full size. No I/O and no refills, so the time brelt takes beyond this is
// brelt's own.
//
// Beside it, the same work done in memory the way brelt must do it, a piece
// in and out at a time: what that costs over one call is the price of
// zlib's streaming (its window copies, the slow paths at buffer ends), which
// no caller of zlib with bounded buffers avoids.
//
//     brelt_limit [--benchmark_...] FILE...
//
// registers compress/NAME, decompress/NAME, compress_pieces/NAME and
// decompress_pieces/NAME for each FILE. Decompression reads the zlib stream of
// FILE from FILE.z where there is one, and otherwise makes it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <zlib.h>

namespace {

// The bytes of the file at path; none if there is no such file.
std::string slurp(const char *path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

Bytef *bytes(std::string &s)
{
    return reinterpret_cast<Bytef *>(s.data());
}

// One zlib stream of data at the default level, in one call; its size.
[[gnu::noinline]] std::size_t compress_once(std::string &data, std::string &out)
{
    z_stream strm{};
    deflateInit(&strm, Z_DEFAULT_COMPRESSION);
    strm.next_in = bytes(data);
    strm.avail_in = static_cast<uInt>(data.size());
    strm.next_out = bytes(out);
    strm.avail_out = static_cast<uInt>(out.size());
    const int ret = deflate(&strm, Z_FINISH);
    const std::size_t size = strm.total_out;
    deflateEnd(&strm);
    return ret == Z_STREAM_END ? size : 0;
}

// The data of stream, in one call into a buffer of its full size.
[[gnu::noinline]] bool decompress_once(std::string &stream, std::string &out)
{
    z_stream strm{};
    inflateInit(&strm);
    strm.next_in = bytes(stream);
    strm.avail_in = static_cast<uInt>(stream.size());
    strm.next_out = bytes(out);
    strm.avail_out = static_cast<uInt>(out.size());
    const int ret = inflate(&strm, Z_FINISH);
    inflateEnd(&strm);
    return ret == Z_STREAM_END && strm.avail_out == 0;
}

constexpr std::size_t piece = BRELT_PIECE; // brelt's, as src/main.cpp sets it

// The bytes a zlib stream in pieces of piece bytes each way would write.
[[gnu::noinline]] std::size_t compress_pieces(const std::string &data)
{
    z_stream strm{};
    deflateInit(&strm, Z_DEFAULT_COMPRESSION);
    std::array<unsigned char, piece> out{};
    std::size_t total = 0;
    int flush = Z_NO_FLUSH;
    for (std::size_t at = 0; flush != Z_FINISH;) {
        const std::size_t n = std::min(piece, data.size() - at);
        strm.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data() + at));
        strm.avail_in = static_cast<uInt>(n);
        at += n;
        flush = at == data.size() ? Z_FINISH : Z_NO_FLUSH;
        do {
            strm.next_out = out.data();
            strm.avail_out = piece;
            deflate(&strm, flush);
            total += piece - strm.avail_out;
            benchmark::DoNotOptimize(out.data());
        } while (strm.avail_out == 0);
    }
    deflateEnd(&strm);
    return total;
}

// The bytes a zlib stream decodes to, piece bytes in and out at a time.
[[gnu::noinline]] std::size_t decompress_pieces(const std::string &stream)
{
    z_stream strm{};
    inflateInit(&strm);
    std::array<unsigned char, piece> out{};
    std::size_t total = 0;
    int ret = Z_OK;
    for (std::size_t at = 0; ret != Z_STREAM_END && at < stream.size();) {
        const std::size_t n = std::min(piece, stream.size() - at);
        strm.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream.data() + at));
        strm.avail_in = static_cast<uInt>(n);
        at += n;
        do {
            strm.next_out = out.data();
            strm.avail_out = piece;
            ret = inflate(&strm, Z_NO_FLUSH);
            total += piece - strm.avail_out;
            benchmark::DoNotOptimize(out.data());
        } while (strm.avail_out == 0);
    }
    inflateEnd(&strm);
    return ret == Z_STREAM_END ? total : 0;
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        name = name.substr(name.find_last_of('/') + 1);
        auto data = std::make_shared<std::string>(slurp(argv[i]));
        auto stream = std::make_shared<std::string>(slurp((std::string(argv[i]) + ".z").c_str()));
        if (stream->empty()) {
            stream->assign(compressBound(static_cast<uLong>(data->size())), '\0');
            stream->resize(compress_once(*data, *stream));
        }

        benchmark::RegisterBenchmark(
            ("compress/" + name).c_str(),
            [data](benchmark::State &state) {
                std::string out(compressBound(static_cast<uLong>(data->size())), '\0');
                for (auto _ : state)
                    benchmark::DoNotOptimize(compress_once(*data, out));
                state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data->size()));
            })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();

        benchmark::RegisterBenchmark(
            ("decompress/" + name).c_str(),
            [data, stream](benchmark::State &state) {
                std::string out(data->size(), '\0');
                for (auto _ : state)
                    if (!decompress_once(*stream, out))
                        state.SkipWithError("inflate failed");
                state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data->size()));
            })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();

        benchmark::RegisterBenchmark(("compress_pieces/" + name).c_str(),
                                     [data](benchmark::State &state) {
                                         for (auto _ : state)
                                             benchmark::DoNotOptimize(compress_pieces(*data));
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();

        benchmark::RegisterBenchmark(("decompress_pieces/" + name).c_str(),
                                     [data, stream](benchmark::State &state) {
                                         for (auto _ : state)
                                             if (decompress_pieces(*stream) != data->size())
                                                 state.SkipWithError("inflate failed");
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
