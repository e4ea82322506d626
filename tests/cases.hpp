// SPDX-License-Identifier: Zlib
// What the cases share: brelt's messages as the build under test writes
// them, the two modes, the piece size, one way to print a table's cases, and
// one way to say what a suite needs.
#pragma once

#include <gtest/gtest.h>
#include <initializer_list>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <type_traits>
#include <utility>
#include <vector>

#include "data.hpp"
#include "run.hpp"

namespace brelt_test {

// The size of every piece brelt reads and writes, as src/main.cpp sets it
// (tests/CMakeLists.txt reads it from there).
constexpr std::size_t piece = BRELT_PIECE;

// The user the cases that must not run as root become: nobody, where the
// suite is root, else the suite's own.
constexpr uid_t unprivileged_uid = 65534;

// Several pieces each way, some compressible and some not; the same for a
// seed.
inline std::string sample(unsigned seed = 21)
{
    return text(5 * piece, seed) + noise(3 * piece + 1000, seed);
}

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

// Prints a table's case as its name, in GoogleTest's messages. Every table's
// case has a name; each test file brings this in where its cases are, with
// `using brelt_test::operator<<;`.
template <typename T> auto operator<<(std::ostream &os, const T &c) -> decltype(os << c.name)
{
    return os << c.name;
}

// What a suite needs, declared once beside it with BRELT_NEEDS. A need is a
// trait of the build (tests/run.hpp lists them), which a build has or lacks
// for good: a suite that needs a trait its build lacks is not registered for
// that build. Or it is something of this machine's or kernel's, probed once
// and only when a case needs it: a case whose machine lacks it skips,
// saying why. needs.cpp lists the machine's:
//   strace      strace is installed and may trace
//   valgrind    a trait, and valgrind is installed and runs a plain
//               program with nothing to say (tests/run.hpp, memcheck)
//   leak_check  a trait, and LeakSanitizer can stop the build's threads
//               here (ptrace): every case of such a build needs it
//   libseccomp  libseccomp's header and library were there when the suite
//               was built (they give each architecture's call numbers)
//   landlock    the kernel has Landlock
//   seccomp     the kernel installs a seccomp filter
//   mdwe        the kernel has the memory switch (PR_SET_MDWE, Linux 6.3)
//   root        the suite runs as root
//   cores       the kernel writes a core file into the folder a process
//               runs in (core_pattern names no program and no folder)
//   setarch     setarch (util-linux) is installed
//   gdb         gdb is installed and can run a program under itself (a
//               builder may refuse ptrace, or already trace the suite)
//   ptrace      a user who is not root (nobody, where the suite is root)
//               may attach to a process of its own that is not its child,
//               as a debugger does (no parent refuses ptrace, Yama allows it)
//   python3     python3 is installed
//   corpus      the shared benchmark corpus is there
//   loopback    TCP on 127.0.0.1 works (a build in a network namespace of
//               its own, as some distributions' builders run, has it down)
//   mknod       this user may make device files (root, with CAP_MKNOD)
// A table's row may need more than its suite, of the machine's needs only,
// in a field `std::vector<std::string> needs`: test_with checks it too.
// (declare_needs runs as the program starts, where nothing could catch what
// it threw: running out of memory there ends the program.)
bool declare_needs(const char *suite, std::initializer_list<const char *> needs) noexcept;

// Why this machine, kernel or build cannot run a case that needs these, or
// "" if it can.
std::string lacking(const std::vector<std::string> &needs);

// The same for a row's needs, which may not name a trait: only a suite can.
std::string lacking_here(const std::vector<std::string> &needs);

// A suite's fixture: before each case, skips it, saying why, where the
// machine lacks what the suite, or the case's row, needs.
class test : public testing::Test {
protected:
    void SetUp() override;
};

template <typename T, typename = void> struct has_needs : std::false_type {
};
template <typename T>
struct has_needs<T, std::void_t<decltype(std::declval<T>().needs)>> : std::true_type {
};

template <typename T> class test_with : public test, public testing::WithParamInterface<T> {
protected:
    void SetUp() override
    {
        test::SetUp();
        if constexpr (has_needs<T>::value) {
            if (IsSkipped())
                return;
            const std::string why = lacking_here(this->GetParam().needs);
            if (!why.empty())
                GTEST_SKIP() << why;
        }
    }
};

// BRELT_NEEDS(Suite, "need", ...), at namespace scope after the suite's
// fixture, which derives from test or test_with.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): names the suite as a type and as text
#define BRELT_NEEDS(suite, ...)                                                                    \
    static_assert(std::is_base_of_v<::brelt_test::test, suite>,                                    \
                  #suite " must derive from brelt_test::test to have its needs checked");          \
    [[maybe_unused]] const bool brelt_needs_##suite =                                              \
        ::brelt_test::declare_needs(#suite, {__VA_ARGS__})

} // namespace brelt_test
