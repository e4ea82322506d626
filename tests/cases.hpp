// SPDX-License-Identifier: Zlib
// What the cases share: brelt's messages as the build under test writes
// them, the two modes, and one way to name a table's cases.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "data.hpp"
#include "run.hpp"

namespace brelt_test {

// brelt's lines on standard error, each ending as the build's do.
inline std::string usage()
{
    return line("brelt usage: brelt [-d] < source > dest\n");
}
inline std::string bad_data()
{
    return line("brelt: invalid or incomplete deflate data\n");
}
inline std::string read_error()
{
    return line("brelt: error reading stdin\n");
}
inline std::string write_error()
{
    return line("brelt: error writing stdout\n");
}
inline std::string out_of_memory()
{
    return line("brelt: out of memory\n");
}
inline std::string mismatch()
{
    return line("brelt: zlib version mismatch!\n");
}

// What brelt is asked to do: no argument, or -d.
enum class mode { compress, decompress };

inline std::vector<std::string> mode_args(mode m)
{
    return m == mode::decompress ? std::vector<std::string>{"-d"} : std::vector<std::string>{};
}

// What a mode reads for data: the data itself, or a zlib stream of it.
inline std::string input_for(mode m, const std::string &data)
{
    return m == mode::decompress ? zlib_compress(data) : data;
}

// Both modes, for INSTANTIATE_TEST_SUITE_P, with their names.
inline auto both_modes()
{
    return testing::Values(mode::compress, mode::decompress);
}
inline std::string mode_name(const testing::TestParamInfo<mode> &info)
{
    return info.param == mode::decompress ? "decompress" : "compress";
}

// Names a table's case after its name field.
template <typename T> std::string case_name(const testing::TestParamInfo<T> &info)
{
    return info.param.name;
}

// Skips the case, saying why, unless the build under test has every trait
// it needs (run.hpp says what each means).
// GTEST_SKIP must return from the case itself: this is a macro for that.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage)
#define BRELT_NEEDS(...)                                                                           \
    do {                                                                                           \
        const std::string brelt_lacking = ::brelt_test::lacking({__VA_ARGS__});                    \
        if (!brelt_lacking.empty())                                                                \
            GTEST_SKIP() << brelt_lacking;                                                         \
    } while (false)

} // namespace brelt_test
