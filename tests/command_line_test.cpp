// SPDX-License-Identifier: Zlib
// The command line and what it gives back: which arguments run brelt, the
// usage line for all others, and the exit status as Windows itself reports
// it. The messages of each failure are checked where the failure is made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cases.hpp"
#include "data.hpp"
#include "run.hpp"

using namespace brelt_test;

namespace {

// Any command line but none or a lone -d: the usage line, exit 1, and
// standard input untouched.
struct usage_case {
    std::string name;
    std::vector<std::string> args;
};
void PrintTo(const usage_case &c, std::ostream *os)
{
    *os << c.name;
}

class Usage : public testing::TestWithParam<usage_case> {};

TEST_P(Usage, PrintsUsageWithoutReading)
{
    const outcome result = run(brelt(GetParam().args), input::file(zlib_compress(text(1000))));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, usage());
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.in_offset, 0) << "standard input was read";
}

INSTANTIATE_TEST_SUITE_P(CommandLines, Usage,
                         testing::Values(usage_case{"capital_D", {"-D"}}, usage_case{"dd", {"-dd"}},
                                         usage_case{"double_dash_d", {"--d"}},
                                         usage_case{"d_and_more", {"-d", "x"}},
                                         usage_case{"empty_argument", {""}},
                                         usage_case{"plain_word", {"d"}},
                                         usage_case{"help", {"--help"}}),
                         case_name<usage_case>);

// The exit status as Windows itself reports it, through cmd's ERRORLEVEL:
// the negative result codes stay negative there.
struct exit_code_case {
    std::string name;
    std::string args;
    std::string code;
};
void PrintTo(const exit_code_case &c, std::ostream *os)
{
    *os << c.name;
}

class WindowsExitCode : public testing::TestWithParam<exit_code_case> {};

TEST_P(WindowsExitCode, IsTheResultCode)
{
    BRELT_NEEDS("windows");
    std::string path = "Z:" + program_under_test();
    for (char &c : path)
        if (c == '/')
            c = '\\';
    const std::string script =
        path + GetParam().args + " < nul > nul & call echo code %^ERRORLEVEL%";
    const outcome result = run(wine({"cmd", "/c", script}), input::path("/dev/null"));
    EXPECT_NE(result.out.find("code " + GetParam().code + "\r\n"), std::string::npos)
        << "cmd says: " << result.out;
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowsExitCode,
                         testing::Values(exit_code_case{"success", "", "0"},
                                         exit_code_case{"usage", " -x", "1"},
                                         exit_code_case{"invalid_data", " -d", "-3"}),
                         case_name<exit_code_case>);

} // namespace
