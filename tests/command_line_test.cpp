// SPDX-License-Identifier: Zlib
// The command line and what it gives back: which arguments run brelt, the
// usage line for all others, the environment it ignores, the exit status as
// Windows itself reports it, and what scripts get, as the README and the
// manual page tell them. The messages of each failure are checked where the
// failure is made.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "cases.hpp"
#include "data.hpp"
#include "run.hpp"

using namespace brelt_test;

namespace {

// GoogleTest prints a case by it, which clang-tidy cannot see.
using brelt_test::operator<<; // NOLINT(misc-unused-using-decls)

// Any command line but none or a lone -d: the usage line, exit 1, and
// standard input untouched.
struct usage_case {
    std::string name;
    std::vector<std::string> args;
};

class Usage : public test_with<usage_case> {};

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

// brelt reads no environment variable: what a user may have set for gzip,
// for zlib or for brelt itself, a locale, or a home and temporary folder that
// do not exist change no byte, message or exit status.
struct environment_case {
    std::string name;
    std::vector<std::string> args;
    std::string in;
};

class Environment : public test_with<environment_case> {};

TEST_P(Environment, ChangesNothing)
{
    const environment_case &c = GetParam();
    const outcome plain = run(brelt(c.args), input::file(c.in));
    const outcome set =
        run(brelt_with({"GZIP=-9", "ZLIB_LEVEL=1", "BRELT=-d", "BRELT_LEVEL=9",
                        "LC_ALL=tr_TR.UTF-8", "LANG=de_DE.UTF-8", "POSIXLY_CORRECT=1",
                        "HOME=/nonexistent", "TMPDIR=/nonexistent"},
                       c.args),
            input::file(c.in));
    EXPECT_EQ(set.status, plain.status);
    EXPECT_EQ(set.err, plain.err);
    EXPECT_TRUE(set.out == plain.out)
        << set.out.size() << " bytes out, where a plain run writes " << plain.out.size();
}

std::vector<environment_case> environment_cases()
{
    const std::string data = text(50000, 5);
    const std::string stream = zlib_compress(data);
    return {
        {"compress", {}, data},
        {"decompress", {"-d"}, stream},
        {"decompress_invalid", {"-d"}, stream.substr(0, stream.size() / 2)},
        {"usage", {"-x"}, data},
    };
}

INSTANTIATE_TEST_SUITE_P(Variables, Environment, testing::ValuesIn(environment_cases()),
                         case_name<environment_case>);

// The exit status as Windows itself reports it, through cmd's ERRORLEVEL:
// the negative result codes stay negative there.
struct exit_code_case {
    std::string name;
    std::string args; // and the redirections, as cmd takes them
    std::string code;
};

class WindowsExitCode : public test_with<exit_code_case> {};
BRELT_NEEDS(WindowsExitCode, "windows");

TEST_P(WindowsExitCode, IsTheResultCode)
{
    // cmd runs no program whose path is longer than MAX_PATH, 260
    // characters, as a build tree's may be: a link to it in a short folder.
    const temp_dir short_dir("/tmp");
    const std::string link = short_dir.path() + "/brelt.exe";
    ASSERT_EQ(::symlink(program_under_test().c_str(), link.c_str()), 0) << std::strerror(errno);
    std::string path = "Z:" + link;
    for (char &c : path)
        if (c == '/')
            c = '\\';
    const std::string script = path + GetParam().args + " & call echo code %^ERRORLEVEL%";
    const outcome result = run(wine({"cmd", "/c", script}), input::path("/dev/null"));
    EXPECT_NE(result.out.find("code " + GetParam().code + "\r\n"), std::string::npos)
        << "cmd says: " << result.out;
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowsExitCode,
                         testing::Values(exit_code_case{"success", " < nul > nul", "0"},
                                         exit_code_case{"usage", " -x < nul > nul", "1"},
                                         exit_code_case{"invalid_data", " -d < nul > nul", "-3"},
                                         // wine's Z: drive is the Linux root: a full disk
                                         exit_code_case{"write_error", " < nul > Z:\\dev\\full",
                                                        "-1"}),
                         case_name<exit_code_case>);

// What the README and the manual page tell a script, run as a script
// would: bash, a pipeline, xargs, in a folder of the case's own.
struct script_case {
    std::string name;
    std::string script; // bash, with brelt on the PATH, the build under test
    std::string printed;
    std::vector<std::string> needs{};
};

// Words quoted for the shell.
std::string quoted(const std::vector<std::string> &words)
{
    std::string out;
    for (const std::string &word : words) {
        out += " '";
        for (const char c : word)
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        out += "'";
    }
    return out;
}

class Script : public test_with<script_case> {};

TEST_P(Script, GetsWhatTheReadmeSays)
{
    const temp_dir dir;
    const std::string data = text(100000, 12);
    const std::string stream = zlib_compress(data);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"data", data},
        {"good.zz", stream},
        {"cut.zz", stream.substr(0, stream.size() - 3)},
        // A stream, then far more than a pipe holds.
        {"trailing.zz", stream + std::string(8 << 20, '\0')},
        // Two streams, one after the other.
        {"both.zz", stream + zlib_compress("a second stream\n")},
        // A stream and a little junk after it.
        {"junk.zz", stream + "junk"},
    };
    for (const auto &[name, bytes] : files)
        dir.put(name, bytes);
    // Files whose names hold a quote and a blank, for the examples that go
    // through many.
    ::mkdir((dir.path() + "/many").c_str(), 0755);
    for (const auto &[name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"many/it's a.zz", stream},
             {"many/b c.zz", stream.substr(0, stream.size() - 3)},
             {"many/d.zz", stream}})
        dir.put(name, bytes);
    // brelt on the PATH, as installed, for every shell the script starts.
    ::mkdir((dir.path() + "/bin").c_str(), 0755);
    dir.put("bin/brelt", "#!/bin/sh\nexec" + quoted(brelt({})) + " \"$@\"\n");
    ::chmod((dir.path() + "/bin/brelt").c_str(), 0755);
    const std::string script =
        "cd '" + dir.path() + "' || exit 99\nPATH=\"$PWD/bin:$PATH\"\n" + GetParam().script;
    const outcome result = run({"bash", "-c", script}, input::path("/dev/null"));
    EXPECT_EQ(result.out, GetParam().printed) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Readme, Script,
    testing::Values(
        script_case{
            "round_trip_in_a_pipe",
            "cat data | brelt | cat | brelt -d | cmp - data && echo same\n"
            "brelt < data > data.zz && brelt -d < data.zz > back && cmp back data && echo same\n",
            "same\nsame\n"},
        // The first stream alone: what follows it is not looked at.
        script_case{"check_a_stream",
                    "brelt -d < good.zz > /dev/null && echo intact\n"
                    "brelt -d < cut.zz > /dev/null && echo intact || echo damaged\n"
                    "brelt -d < junk.zz > /dev/null && echo intact\n"
                    "brelt -d < both.zz > /dev/null && echo intact\n",
                    "intact\ndamaged\nintact\nintact\n"},
        // The README's check of a whole file, with Python's zlib.
        script_case{
            "check_a_whole_file",
            "for f in good.zz cut.zz junk.zz both.zz; do\n"
            "python3 -c 'import sys, zlib; d = zlib.decompressobj(); "
            "d.decompress(sys.stdin.buffer.read())\n"
            "sys.exit(not d.eof or len(d.unused_data) > 0)' < $f 2>/dev/null && echo whole\n"
            "echo \"$f $?\"; done\n",
            "whole\ngood.zz 0\ncut.zz 1\njunk.zz 1\nboth.zz 1\n",
            {"python3"}},
        // brelt stops at the stream's end and succeeds; its writer is left
        // writing to a pipe nobody reads, and pipefail reports that.
        script_case{"trailing_data_and_pipefail",
                    "set -o pipefail\ncat trailing.zz | brelt -d > out\n"
                    "echo \"$? ${PIPESTATUS[*]}\"\ncmp -s out data && echo same\n",
                    "141 141 0\nsame\n"},
        script_case{"xargs_stops_at_255",
                    "printf '%s\\0' good.zz good.zz |\n"
                    "  xargs -0 -n 1 sh -c 'brelt -d < \"$1\" > /dev/full' sh 2> err\n"
                    "echo $? \"$(grep -c 'error writing stdout' err)\"\n",
                    "124 1\n"},
        // The README's and the manual page's: every file, whatever its name,
        // each kept only if intact, going on past a failure.
        script_case{
            "many_files_kept_only_if_intact",
            "cd many\n"
            "printf '%s\\0' *.zz | xargs -0 -n 1 sh -c 'brelt -d < \"$1\" > \"${1%.zz}.tmp\" \\\n"
            "  && mv \"${1%.zz}.tmp\" \"${1%.zz}\" || { rm -f \"${1%.zz}.tmp\"; exit 1; }' "
            "sh 2> err\n"
            "echo $?; rm err; ls; cmp \"it's a\" ../data && cmp d ../data && echo same\n",
            "123\nb c.zz\nd\nd.zz\nit's a\nit's a.zz\nsame\n"},
        // brelt reads in pieces, and a piece runs on past the first stream's
        // end: a second brelt on the same descriptor gets what is left.
        script_case{"two_streams_on_one_descriptor",
                    "{ brelt -d > one; echo $?; brelt -d > two; echo $?; } < both.zz 2> err\n"
                    "cmp -s one data && echo the first\n",
                    "0\n253\nthe first\n"}),
    case_name<script_case>);

} // namespace
