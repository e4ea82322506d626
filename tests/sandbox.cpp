// SPDX-License-Identifier: Zlib
// A parent sandbox for the confinement's cases: it refuses chosen system
// calls with a seccomp filter of its own, as a container runtime's profile,
// a sandbox that forbids seccomp or a kernel that lacks a call would, and
// then runs the program it is given, which inherits the filter.
//
//   brelt_sandbox [OPTION]... [RULE]... -- PROGRAM [ARG]...
//
// Each RULE refuses a call, by its name:
//   NAME            always
//   NAME=VALUE      when its first argument is VALUE
//   NAME!VALUE,...  unless its first argument is one of the VALUEs
// Values are numbers, in C's notation (0x for hex). On x86-64 the rules also
// hold for 32-bit programs, by i386's numbers.
//
// Options, applied in this order:
//   --errno N       the error a refused call fails with (default EPERM)
//   --persona P     the personality to run PROGRAM with (setarch's part, for
//                   a 32-bit program, whose exec keeps it)
//   --nnp           set no_new_privs, which a user without CAP_SYS_ADMIN needs
//                   for a filter; its program then runs with it set
//   --reach DIR     a folder under DIR reaches PROGRAM as /proc/self/fd/N/...,
//                   through a descriptor N opened before --uid: every argument
//                   and environment value that starts with DIR/ (or holds it
//                   after an =) is changed so, since a user that root becomes
//                   may not be let through the folders above DIR (a checkout
//                   in /root)
//   --uid U         once the filter is in, become user and group U (root only)
//   --chdir DIR     run PROGRAM in DIR
//   --core          no limit on the size of PROGRAM's core file
//
// It is linked statically, so that a library preloaded into PROGRAM
// through LD_PRELOAD never runs in it.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <string>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "sandbox_calls.hpp"

namespace {

// The calls a rule may name, by this machine's numbers and, on x86-64,
// i386's (sandbox_i386.cpp).
struct calls {
    const char *name;
    long native;
    sandbox_call which;
};

[[maybe_unused]] constexpr long none = -1; // a call this machine lacks
constexpr calls known[] = {
    {"seccomp", SYS_seccomp, call_seccomp},
    {"landlock_create_ruleset", SYS_landlock_create_ruleset, call_landlock_create_ruleset},
    {"prctl", SYS_prctl, call_prctl},
    {"personality", SYS_personality, call_personality},
#if defined(SYS_setrlimit)
    {"setrlimit", SYS_setrlimit, call_setrlimit},
#else
    {"setrlimit", none, call_setrlimit},
#endif
    {"prlimit64", SYS_prlimit64, call_prlimit64},
    {"capset", SYS_capset, call_capset},
};

long i386_number(const calls &c)
{
#if defined(__x86_64__)
    return i386_calls[c.which];
#else
    (void)c;
    return none;
#endif
}

[[noreturn]] void die(const char *what, const char *detail = "")
{
    (void)std::fprintf(stderr, "brelt_sandbox: %s%s%s\n", what, *detail != '\0' ? ": " : "",
                       detail);
    std::exit(125);
}

unsigned long number(const char *text)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0')
        die("not a number", text);
    return value;
}

constexpr std::size_t most = 8;

// One call refused, always or by its first argument.
struct rule {
    const calls *call = nullptr;
    enum { always, when, unless } how = always;
    std::uint32_t values[most]{};
    std::size_t count = 0;
};

rule parse(const std::string &text)
{
    rule r;
    const std::size_t mark = text.find_first_of("=!");
    const std::string name = text.substr(0, mark);
    for (const calls &c : known)
        if (name == c.name)
            r.call = &c;
    if (r.call == nullptr)
        die("no such call to refuse", text.c_str());
    if (mark == std::string::npos)
        return r;
    r.how = text[mark] == '=' ? rule::when : rule::unless;
    for (std::size_t from = mark + 1; from <= text.size();) {
        std::size_t comma = text.find(',', from);
        if (comma == std::string::npos)
            comma = text.size();
        if (r.count == most)
            die("too many values", text.c_str());
        r.values[r.count++] =
            static_cast<std::uint32_t>(number(text.substr(from, comma - from).c_str()));
        from = comma + 1;
    }
    if (r.how == rule::when && r.count != 1)
        die("one value is wanted", text.c_str());
    return r;
}

// The filter: for each architecture, its rules in turn; a call that matches
// one fails with the error, everything else is allowed.
class program {
public:
    void put(std::uint16_t code, std::uint32_t k, std::uint8_t jt = 0, std::uint8_t jf = 0)
    {
        if (size_ == sizeof code_ / sizeof code_[0])
            die("too many rules");
        code_[size_++] = sock_filter{code, jt, jf, k};
    }
    [[nodiscard]] std::size_t size() const { return size_; }
    sock_filter &at(std::size_t i) { return code_[i]; }
    sock_fprog fprog() { return {static_cast<unsigned short>(size_), code_}; }

private:
    sock_filter code_[512]{};
    std::size_t size_ = 0;
};

constexpr std::uint32_t arch_at = offsetof(seccomp_data, arch);
constexpr std::uint32_t nr_at = offsetof(seccomp_data, nr);
constexpr std::uint32_t arg0_at = offsetof(seccomp_data, args);

// One architecture's rules; on a call they do not refuse, allows it.
void rules_for(program &p, bool native, const rule *rules, std::size_t count, std::uint32_t refusal)
{
    for (std::size_t i = 0; i < count; ++i) {
        const rule &r = rules[i];
        const long nr = native ? r.call->native : i386_number(*r.call);
        if (nr < 0)
            continue; // this architecture has no such call
        p.put(BPF_LD | BPF_W | BPF_ABS, nr_at);
        const std::size_t skip_at = p.size();
        p.put(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr)); // jf set below
        if (r.how != rule::always) {
            // The low word of the first argument, which on these
            // little-endian machines comes first.
            p.put(BPF_LD | BPF_W | BPF_ABS, arg0_at);
            for (std::size_t v = 0; v < r.count; ++v) {
                const auto left = static_cast<std::uint8_t>(r.count - v - 1);
                if (r.how == rule::when) // equal: refuse
                    p.put(BPF_JMP | BPF_JEQ | BPF_K, r.values[v], 0, 1);
                else // equal to one: allow, past the rest and the refusal
                    p.put(BPF_JMP | BPF_JEQ | BPF_K, r.values[v],
                          static_cast<std::uint8_t>(left + 1), 0);
            }
        }
        p.put(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | refusal);
        if (r.how != rule::always)
            p.put(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
        p.at(skip_at).jf = static_cast<std::uint8_t>(p.size() - skip_at - 1);
    }
    p.put(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
}

void install(const rule *rules, std::size_t count, std::uint32_t refusal)
{
    program p;
    p.put(BPF_LD | BPF_W | BPF_ABS, arch_at);
#if defined(__x86_64__)
    const std::size_t other_at = p.size();
    p.put(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_I386); // jt set below
    rules_for(p, true, rules, count, refusal);
    p.at(other_at).jt = static_cast<std::uint8_t>(p.size() - other_at - 1);
    rules_for(p, false, rules, count, refusal);
#else
    rules_for(p, true, rules, count, refusal);
#endif
    const sock_fprog fprog = p.fprog();
    if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &fprog) != 0)
        die("seccomp", std::strerror(errno));
}

// text, with DIR/ changed to /proc/self/fd/FD/ where it starts the text
// or follows an =.
std::string reached(const std::string &text, const std::string &dir, int fd)
{
    const std::string from = dir + "/";
    const std::string to = "/proc/self/fd/" + std::to_string(fd) + "/";
    std::size_t at = text.compare(0, from.size(), from) == 0 ? 0 : text.find("=" + from);
    if (at == std::string::npos)
        return text;
    if (text[at] == '=')
        ++at;
    return text.substr(0, at) + to + text.substr(at + from.size());
}

} // namespace

int main(int argc, char *argv[])
{
    std::uint32_t refusal = EPERM;
    long persona = -1;
    bool nnp = false;
    long uid = -1;
    const char *dir = nullptr;
    const char *reach = nullptr;
    bool core = false;
    rule rules[32];
    std::size_t count = 0;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const char *arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (std::strcmp(arg, "--errno") == 0 && has_value)
            refusal = static_cast<std::uint32_t>(number(argv[++i])) & SECCOMP_RET_DATA;
        else if (std::strcmp(arg, "--persona") == 0 && has_value)
            persona = static_cast<long>(number(argv[++i]));
        else if (std::strcmp(arg, "--nnp") == 0)
            nnp = true;
        else if (std::strcmp(arg, "--uid") == 0 && has_value)
            uid = static_cast<long>(number(argv[++i]));
        else if (std::strcmp(arg, "--reach") == 0 && has_value)
            reach = argv[++i];
        else if (std::strcmp(arg, "--chdir") == 0 && has_value)
            dir = argv[++i];
        else if (std::strcmp(arg, "--core") == 0)
            core = true;
        else if (arg[0] == '-')
            die("no such option", arg);
        else if (count == sizeof rules / sizeof rules[0])
            die("too many rules");
        else
            rules[count++] = parse(arg);
    }
    if (i + 1 >= argc)
        die("usage: brelt_sandbox [OPTION]... [RULE]... -- PROGRAM [ARG]...");

    // Left open across exec, for the paths through it.
    const int reach_fd = reach != nullptr ? ::open(reach, O_PATH | O_DIRECTORY) : -1;
    if (reach != nullptr && reach_fd < 0)
        die(reach, std::strerror(errno));
    std::vector<std::string> words(argv + i + 1, argv + argc);
    std::vector<std::string> vars;
    for (char **var = environ; *var != nullptr; ++var)
        vars.emplace_back(*var);
    std::string where = dir != nullptr ? dir : "";
    if (reach != nullptr) {
        for (std::vector<std::string> *list : {&words, &vars})
            for (std::string &word : *list)
                word = reached(word, reach, reach_fd);
        where = reached(where, reach, reach_fd);
    }

    // The personality first, as the filter may refuse to change it.
    if (persona >= 0 && personality(static_cast<unsigned long>(persona)) == -1)
        die("personality", std::strerror(errno));
    if (nnp && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        die("no_new_privs", std::strerror(errno));
    if (count > 0)
        install(rules, count, refusal);
    if (uid >= 0) {
        const auto id = static_cast<uid_t>(uid);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 ||
            ::setresuid(id, id, id) != 0)
            die("becoming another user", std::strerror(errno));
    }
    if (!where.empty() && ::chdir(where.c_str()) != 0)
        die(where.c_str(), std::strerror(errno));
    if (core) {
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_CORE, &unlimited) != 0)
            die("core limit", std::strerror(errno));
    }
    std::vector<char *> args;
    args.reserve(words.size() + 1);
    for (std::string &word : words)
        args.push_back(word.data());
    args.push_back(nullptr);
    std::vector<char *> environment;
    environment.reserve(vars.size() + 1);
    for (std::string &var : vars)
        environment.push_back(var.data());
    environment.push_back(nullptr);
    ::execve(args[0], args.data(), environment.data());
    die(args[0], std::strerror(errno));
}
