// SPDX-License-Identifier: Zlib
// brelt: compress standard input into a zlib stream on standard output, or,
// with -d, decompress one.

// The invariants asserted below can break only through a fault in zlib, and a
// filter that carried on past one could emit corrupt data as if it were good,
// so they stay in every build, the optimised one included.
#undef NDEBUG
#include <cassert>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <zlib.h>
#if defined(BRELT_LIBDEFLATE)
#include <libdeflate.h>
#if ZLIB_VERNUM < 0x1290
#error "zlib before 1.2.9 has no inflateValidate: it must check the Adler-32 itself"
#endif
#endif

#include "confine.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

constexpr unsigned BUFFER_SIZE = 16384;
// What brelt asks for once confined: the window inflate makes for itself
// (1 << windowBits bytes, 15 for a zlib stream), and room for a failed
// assertion's message, which the C library formats in memory it allocates.
constexpr std::size_t WINDOW_SIZE = std::size_t{1} << MAX_WBITS;
constexpr std::size_t MESSAGE_SIZE = 4096;

// Writes what the last zlib call left in out; false if the write failed.
bool write_out(const std::array<unsigned char, BUFFER_SIZE> &out, const z_stream &strm,
               std::FILE *dest)
{
    const std::size_t produced = BUFFER_SIZE - strm.avail_out;
    return std::fwrite(out.data(), 1, produced, dest) == produced && std::ferror(dest) == 0;
}

// Compresses everything source yields into one zlib stream on dest, with
// strm as deflateInit made it.
int compress_stream(z_stream &strm, std::FILE *source, std::FILE *dest)
{
    int ret = Z_OK;
    std::array<unsigned char, BUFFER_SIZE> in;  // NOLINT: filled by fread
    std::array<unsigned char, BUFFER_SIZE> out; // NOLINT: filled by deflate
    int flush_mode = Z_NO_FLUSH;
    do {
        strm.avail_in = static_cast<uInt>(std::fread(in.data(), 1, in.size(), source));
        if (std::ferror(source) != 0)
            return Z_ERRNO;
        // Only end of file ends the input: a short count alone may not.
        flush_mode = std::feof(source) != 0 ? Z_FINISH : Z_NO_FLUSH;
        strm.next_in = in.data();

        // A call that fills out may have more to give.
        do {
            strm.avail_out = BUFFER_SIZE;
            strm.next_out = out.data();
            ret = deflate(&strm, flush_mode);
            assert(ret != Z_STREAM_ERROR);
            if (!write_out(out, strm, dest))
                return Z_ERRNO;
        } while (strm.avail_out == 0);
        assert(strm.avail_in == 0);
    } while (flush_mode != Z_FINISH);
    assert(ret == Z_STREAM_END);
    return Z_OK;
}

#if defined(BRELT_LIBDEFLATE)
// The stream's Adler-32, checked by brelt rather than zlib: zlib sums the
// data a byte at a time, a fifth of inflate's work on text and most of it on
// data stored as it is, where libdeflate's sum takes a vector register's
// width at a time. Told to leave the check, zlib still reads the trailer and
// returns Z_STREAM_END once it has; brelt sums exactly the bytes inflate gave
// and compares the sum with the trailer before that call's output is
// written, just where zlib would have returned Z_DATA_ERROR instead.
class adler_check {
public:
    // libdeflate picks the sum for this processor on its first call, which on
    // some systems reads /proc/self/auxv: called before the confinement,
    // which refuses that.
    static void prepare()
    {
        const unsigned char byte = 0;
        (void)libdeflate_adler32(1, &byte, 1);
    }

    // Turns zlib's own check off. Should zlib refuse, it checks as well, and
    // a stream is still refused exactly where it was.
    explicit adler_check(z_stream &strm) { (void)inflateValidate(&strm, 0); }

    // One inflate call took the input from..to and gave the output
    // out[0..produced).
    void add(const unsigned char *from, const unsigned char *to, const unsigned char *out,
             std::size_t produced)
    {
        sum_ = libdeflate_adler32(sum_, out, produced);
        // The last four bytes taken, which at the stream's end are its
        // trailer, though it may lie across two pieces.
        const auto took = static_cast<std::size_t>(to - from);
        if (took >= last_.size()) {
            std::memcpy(last_.data(), to - last_.size(), last_.size());
        } else {
            std::memmove(last_.data(), last_.data() + took, last_.size() - took);
            std::memcpy(last_.data() + last_.size() - took, from, took);
        }
    }

    // At the stream's end: whether its trailer, most significant byte
    // first, holds the sum of its data.
    [[nodiscard]] bool holds() const
    {
        std::uint32_t trailer = 0;
        for (const unsigned char byte : last_)
            trailer = trailer << 8 | byte;
        return trailer == sum_;
    }

private:
    std::uint32_t sum_ = 1; // Adler-32 of no bytes
    std::array<unsigned char, 4> last_{};
};
#else
// Without libdeflate zlib checks the Adler-32 itself, as it reads the
// trailer, and this adds nothing.
class adler_check {
public:
    static void prepare() {}
    explicit adler_check(z_stream & /*strm*/) {}
    void add(const unsigned char * /*from*/, const unsigned char * /*to*/,
             const unsigned char * /*out*/, std::size_t /*produced*/)
    {
    }
    // NOLINTNEXTLINE(readability-convert-member-functions-to-static): as above
    [[nodiscard]] bool holds() const { return true; }
};
#endif

// Decompresses the first zlib stream that source holds onto dest, with strm
// as inflateInit made it; whatever follows that stream is left unread.
int decompress_stream(z_stream &strm, std::FILE *source, std::FILE *dest)
{
    int ret = Z_OK;
    adler_check check(strm);

    std::array<unsigned char, BUFFER_SIZE> in;  // NOLINT: filled by fread
    std::array<unsigned char, BUFFER_SIZE> out; // NOLINT: filled by inflate
    do {
        strm.avail_in = static_cast<uInt>(std::fread(in.data(), 1, in.size(), source));
        if (std::ferror(source) != 0)
            return Z_ERRNO;
        if (strm.avail_in == 0)
            break; // input ended before the stream did
        strm.next_in = in.data();

        do {
            strm.avail_out = BUFFER_SIZE;
            strm.next_out = out.data();
            const unsigned char *from = strm.next_in;
            ret = inflate(&strm, Z_NO_FLUSH);
            assert(ret != Z_STREAM_ERROR);
            switch (ret) {
            case Z_NEED_DICT: // no dictionary can be given on this command line
                return Z_DATA_ERROR;
            case Z_DATA_ERROR:
            case Z_MEM_ERROR:
                return ret;
            default:
                break;
            }
            check.add(from, strm.next_in, out.data(), BUFFER_SIZE - strm.avail_out);
            if (ret == Z_STREAM_END && !check.holds())
                return Z_DATA_ERROR;
            if (!write_out(out, strm, dest))
                return Z_ERRNO;
        } while (strm.avail_out == 0);
    } while (ret != Z_STREAM_END);
    return ret == Z_STREAM_END ? Z_OK : Z_DATA_ERROR;
}

// A failed write to stderr has nowhere left to be reported.
void say(const char *text)
{
    (void)std::fputs(text, stderr);
}

void report_error(int code)
{
    say("brelt: ");
    switch (code) {
    case Z_ERRNO:
        if (std::ferror(stdin) != 0)
            say("error reading stdin\n");
        if (std::ferror(stdout) != 0)
            say("error writing stdout\n");
        break;
    case Z_STREAM_ERROR:
        say("invalid compression level\n");
        break;
    case Z_DATA_ERROR:
        say("invalid or incomplete deflate data\n");
        break;
    case Z_MEM_ERROR:
        say("out of memory\n");
        break;
    case Z_VERSION_ERROR:
        say("zlib version mismatch!\n");
        break;
    default:
        break;
    }
}

// Text mode would turn CR LF into LF and stop at ^Z on the way in, and add
// CR before LF on the way out.
void set_binary_mode()
{
#if defined(_WIN32)
    (void)_setmode(_fileno(stdin), _O_BINARY);
    (void)_setmode(_fileno(stdout), _O_BINARY);
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    set_binary_mode();
    // The pumps already move data in BUFFER_SIZE pieces: a stdio buffer would
    // only add a copy and split the writes, and without one every fwrite
    // reports the outcome of its own write.
    (void)std::setvbuf(stdin, nullptr, _IONBF, 0);
    (void)std::setvbuf(stdout, nullptr, _IONBF, 0);

    const bool decompress = argc == 2 && std::strcmp(argv[1], "-d") == 0;
    if (argc != 1 && !decompress) {
        say("brelt usage: brelt [-d] < source > dest\n");
        return 1;
    }
    if (decompress)
        adler_check::prepare();
    // zlib's state for the mode, made before the confinement, which lets the
    // heap grow no further. All that is asked for later, inflate's window
    // at its first output and a failed assertion's message, is held now:
    // where it cannot be had, brelt is out of memory before it reads.
    z_stream strm{}; // null zalloc, zfree and opaque: zlib's own allocator
    int ret = decompress ? inflateInit(&strm) : deflateInit(&strm, Z_DEFAULT_COMPRESSION);
    const bool made = ret == Z_OK;
    if (made && !hold_memory(decompress ? WINDOW_SIZE + MESSAGE_SIZE : MESSAGE_SIZE))
        ret = Z_MEM_ERROR;
    confine(); // from here on: the standard streams and memory, nothing more
    if (ret == Z_OK)
        ret = decompress ? decompress_stream(strm, stdin, stdout)
                         : compress_stream(strm, stdin, stdout);
    if (made)
        (void)(decompress ? inflateEnd(&strm) : deflateEnd(&strm));

    // stdout is unbuffered, so this has nothing to write unless setvbuf
    // failed and left it buffered: then it holds the last block, whose
    // failure to reach stdout must not pass for success.
    if (std::fflush(stdout) != 0 && ret == Z_OK)
        ret = Z_ERRNO;
    if (ret != Z_OK)
        report_error(ret);
    // zlib's negative code as the exit status, as the platform truncates it:
    // a POSIX shell shows Z_DATA_ERROR as 253, Windows keeps -3.
    return ret;
}
