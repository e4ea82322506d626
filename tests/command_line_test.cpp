// SPDX-License-Identifier: Zlib
// The command line and what it gives back: which arguments run brelt, the
// usage line for all others, the environment it ignores, the exit status as
// Windows itself reports it, and the README's examples, run from the README
// itself. The messages of each failure are checked where the failure is
// made.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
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

// The README's examples, read from it as the case runs: each console block
// is a transcript named after ```console, "$ " before a command ("> " before each line that goes
// on with it), then what the command writes to a terminal, standard output
// and error as one, and its status, 0 unless a comment on its last line
// says "exits N". A block runs as it is in bash, in a folder of its own
// holding what the README says it holds: notes.txt and src/.
struct step {
    std::string command;
    std::string printed;
    int status = 0;
};

struct example {
    std::string name; // the word after ```console
    std::vector<step> steps;
    std::vector<std::string> needs{};
    std::string error{}; // why the README could not be read, if it could not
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

std::vector<example> readme_examples()
{
    std::ifstream file(BRELT_README);
    if (!file)
        return {{"readme", {}, {}, std::string("cannot read ") + BRELT_README}};
    std::vector<example> found;
    std::string line;
    std::string fence;  // what follows the open block's ```
    std::string indent; // before the open block's fence, and so before each of its lines
    bool open = false;
    while (std::getline(file, line)) {
        const std::size_t text = line.find_first_not_of(' ');
        const std::string body = text == std::string::npos ? "" : line.substr(text);
        if (!open && body.rfind("```", 0) == 0) {
            fence = body.substr(3);
            open = true;
            indent = line.substr(0, text);
            if (fence.rfind("console", 0) == 0) {
                const std::string name = fence.size() > 8 ? fence.substr(8) : "";
                found.push_back({name.empty() ? "unnamed" : name, {}});
                if (name.empty())
                    found.back().error = "a console block with no name after ```console";
            }
            continue;
        }
        if (!open)
            continue;
        if (body == "```") {
            open = false;
            continue;
        }
        // A block of brelt commands that is no transcript would run nowhere.
        if (fence.rfind("console", 0) != 0) {
            if (std::regex_search(line, std::regex("(^|[|;&(] *)brelt( |$)")))
                found.push_back({"not_a_transcript",
                                 {},
                                 {},
                                 "a block runs brelt and is no transcript: " + line});
            continue;
        }
        example &e = found.back();
        const std::string rest = line.rfind(indent, 0) == 0 ? line.substr(indent.size()) : body;
        if (rest.rfind("$ ", 0) == 0) {
            e.steps.push_back({rest.substr(2), {}});
        } else if (rest.rfind("> ", 0) == 0 && !e.steps.empty() && e.steps.back().printed.empty()) {
            e.steps.back().command += "\n" + rest.substr(2);
        } else if (!e.steps.empty()) {
            e.steps.back().printed += rest + "\n";
        } else {
            e.error = "its first line is not a command: " + rest;
        }
    }
    for (example &e : found)
        for (step &s : e.steps) {
            const std::string last = s.command.substr(s.command.rfind('\n') + 1);
            const std::size_t comment = last.find(" # ");
            const std::size_t exits = last.find("exits ", comment);
            if (comment != std::string::npos && exits != std::string::npos)
                s.status = static_cast<int>(std::strtol(last.c_str() + exits + 6, nullptr, 10));
            if (s.command.find("python3 ") != std::string::npos)
                e.needs = {"python3"};
        }
    return found;
}

class Readme : public test_with<example> {};

TEST_P(Readme, DoesWhatItShows)
{
    const example &e = GetParam();
    ASSERT_EQ(e.error, "") << BRELT_README;
    ASSERT_FALSE(e.steps.empty()) << "an example with no command";
    const temp_dir dir;
    const std::string text = brelt_test::text(100000, 12);
    dir.put("notes.txt", text);
    ::mkdir((dir.path() + "/src").c_str(), 0755);
    dir.put("src/a.txt", text.substr(0, 30000));
    dir.put("src/b.txt", brelt_test::text(40000, 7));
    // brelt on the PATH, as installed, for every shell the script starts.
    const temp_dir bin;
    bin.put("brelt", "#!/bin/sh\nexec" + quoted(brelt({})) + " \"$@\"\n");
    ::chmod((bin.path() + "/brelt").c_str(), 0755);
    // After each command, its status, behind a byte no example writes; $?
    // is left as the command left it.
    std::string script = "cd '" + dir.path() + "' || exit 99\nPATH='" + bin.path() +
                         "':\"$PATH\"\nexport LC_ALL=C\nexec 2>&1\n";
    for (const step &s : e.steps)
        script += s.command + "\nset -- $?; printf '\\036%s\\n' \"$1\"; (exit \"$1\")\n";
    const outcome result = run({"bash", "-c", script}, input::path("/dev/null"));
    std::string out = result.out;
    // Standard error's lines end in CR LF on Windows, as the README says.
    for (std::size_t at = 0; windows() && (at = out.find("\r\n")) != std::string::npos;)
        out.erase(at, 1);
    std::size_t from = 0;
    for (const step &s : e.steps) {
        const std::size_t mark = out.find('\036', from);
        ASSERT_NE(mark, std::string::npos) << "the example ended before $ " << s.command;
        const std::size_t end = out.find('\n', mark);
        EXPECT_EQ(out.substr(from, mark - from), s.printed) << "$ " << s.command;
        EXPECT_EQ(std::strtol(out.c_str() + mark + 1, nullptr, 10), s.status)
            << "the status of $ " << s.command;
        from = end + 1;
    }
    EXPECT_EQ(out.substr(from), "") << "after the last command";
}

INSTANTIATE_TEST_SUITE_P(Examples, Readme, testing::ValuesIn(readme_examples()),
                         case_name<example>);

} // namespace
