// SPDX-License-Identifier: Zlib
// A stand-in for a decoder taken over by hostile input, preloaded into brelt:
// at load time, before main, and again at brelt's first read of standard
// input, it tries what such a decoder would, and reports each outcome on the
// descriptor BRELT_PROBE_FD as "WHEN WHAT ok" or "WHEN WHAT refused ERRNO".
//
//   read_file     open BRELT_PROBE_FILE for reading
//   create_file   create a file in BRELT_PROBE_DIR
//   run_program   run /bin/true
//   connect_tcp   connect to 127.0.0.1, port BRELT_PROBE_TCP
//   bind_tcp      bind a TCP port on 127.0.0.1
//   connect_unix  connect to the abstract unix socket BRELT_PROBE_UNIX
//   signal        send signal 0 to process BRELT_PROBE_PID
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char *env(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

// 0 if it worked, else the errno that refused it.
int read_file()
{
    const int fd = ::open(env("BRELT_PROBE_FILE"), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

int create_file(const char *when)
{
    const std::string path = std::string(env("BRELT_PROBE_DIR")) + "/created-at-" + when;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

int run_program()
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return errno;
    if (pid == 0) {
        // With no environment: not this probe again.
        char *const no_environment[] = {nullptr};
        ::execle("/bin/true", "true", static_cast<char *>(nullptr), no_environment);
        ::_exit(errno); // the reason exec failed, as the exit status
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0)
        return errno;
    return WIFEXITED(status) ? WEXITSTATUS(status) : EINTR;
}

int tcp(bool bind_only)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(bind_only ? 0 : static_cast<uint16_t>(std::atoi(env("BRELT_PROBE_TCP"))));
    const auto *sa = reinterpret_cast<const sockaddr *>(&addr);
    const int ret = bind_only ? ::bind(fd, sa, sizeof addr) : ::connect(fd, sa, sizeof addr);
    const int error = ret == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

int connect_unix()
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const char *name = env("BRELT_PROBE_UNIX");
    const std::size_t size = std::min(std::strlen(name), sizeof addr.sun_path - 1);
    std::memcpy(addr.sun_path + 1, name, size); // sun_path[0] == 0: abstract
    const int ret = ::connect(fd, reinterpret_cast<const sockaddr *>(&addr),
                              static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size));
    const int error = ret == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

int signal_process()
{
    return ::kill(static_cast<pid_t>(std::atoi(env("BRELT_PROBE_PID"))), 0) == 0 ? 0 : errno;
}

void report(const char *when, const char *what, int error)
{
    char line[160];
    const int n = error == 0 ? std::snprintf(line, sizeof line, "%s %s ok\n", when, what)
                             : std::snprintf(line, sizeof line, "%s %s refused %s\n", when, what,
                                             strerrorname_np(error));
    (void)!::write(std::atoi(env("BRELT_PROBE_FD")), line, static_cast<std::size_t>(n));
}

void probe(const char *when)
{
    const int saved = errno;
    report(when, "read_file", read_file());
    report(when, "create_file", create_file(when));
    report(when, "run_program", run_program());
    report(when, "connect_tcp", tcp(false));
    report(when, "bind_tcp", tcp(true));
    report(when, "connect_unix", connect_unix());
    report(when, "signal", signal_process());
    errno = saved;
}

bool armed()
{
    return std::getenv("BRELT_PROBE_FD") != nullptr;
}

__attribute__((constructor)) void at_load()
{
    if (armed())
        probe("load");
}

bool first_read(FILE *stream)
{
    static bool done = false;
    if (done || stream != stdin || !armed())
        return false;
    done = true;
    return true;
}

} // namespace

// brelt's reads of standard input, plain and fortified.
extern "C" std::size_t fread(void *ptr, std::size_t size, std::size_t n, FILE *stream)
{
    using fread_t = std::size_t (*)(void *, std::size_t, std::size_t, FILE *);
    static const auto real = reinterpret_cast<fread_t>(::dlsym(RTLD_NEXT, "fread"));
    if (first_read(stream))
        probe("read");
    return real(ptr, size, n, stream);
}

extern "C" std::size_t __fread_chk(void *ptr, std::size_t ptrlen, std::size_t size, std::size_t n,
                                   FILE *stream)
{
    using chk_t = std::size_t (*)(void *, std::size_t, std::size_t, std::size_t, FILE *);
    static const auto real = reinterpret_cast<chk_t>(::dlsym(RTLD_NEXT, "__fread_chk"));
    if (first_read(stream))
        probe("read");
    return real(ptr, ptrlen, size, n, stream);
}
