// The end of a child program the test started with its standard output on a pipe (Linux):
// the pipe closes when the program ends, and the program is then reaped. No polling of the
// process table, no sleeps.
#ifndef ZOR_TEST_CHILD_EXIT_H
#define ZOR_TEST_CHILD_EXIT_H

#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace zor_test {

// Waits at most `ms` for the child `pid` to end, reading (and dropping) what it still writes on
// `out` until the pipe closes. Its exit status (128 when a signal ended it), or -1 when it is
// still running after `ms`.
inline int wait_child_exit(pid_t pid, int out, int ms)
{
    if (pid <= 0 || out < 0) return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                       end - std::chrono::steady_clock::now())
                       .count();
        if (left <= 0) return -1;
        struct pollfd p = {out, POLLIN, 0};
        int r = ::poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
        char buf[256];
        ssize_t n = ::read(out, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the end of its output: the program is ending
    }
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}

}  // namespace zor_test

#endif
