// SPDX-License-Identifier: Zlib
// Round trips past 4 GiB. They have a program of their own, so that CTest
// can start them first and give them the time they take, and run against
// the builds with the trait long.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "cases.hpp"
#include "run.hpp"

using namespace brelt_test;

namespace {

// More than 4 GiB each way, where 32-bit counters and file offsets wrap:
// 5 GiB of zeros, from a file (sparse, so it costs no disk) or from a pipe,
// compressed and decompressed again come back whole.
class LongRoundTrip : public test_with<bool> {};
BRELT_NEEDS(LongRoundTrip, "long");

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
