// Standard input of the console, the key test and the scratch file: the POSIX build.
#include "zor_ep_console_in.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {

int look_stdin(void* ctx, long ms)
{
    (void)ctx;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, static_cast<int>(ms));
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return r;
    // A hang-up or a descriptor that is not open counts as input: the read tells the end.
    return (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0 ? 1 : 0;
}

}  // namespace

int zor_ep_con_in_wait(long ms)
{
    return zor_ep_plat_wait(look_stdin, nullptr, ms);
}

int zor_ep_con_in_read(char* buf, int size)
{
    if (buf == nullptr || size <= 0) return -1;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buf, static_cast<size_t>(size));
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -2;
        return -1;
    }
}

extern "C" int kbhit(void)
{
    termios saved;
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) return -1;
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 1;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return -1;
    ::usleep(100);
    int waiting = 0;
    const int r = ::ioctl(STDIN_FILENO, FIONREAD, &waiting);
    const int restored = ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    if (r != 0 || restored != 0) return -1;
    return waiting;
}

bool zor_ep_con_in_is_terminal(void)
{
    return ::isatty(STDIN_FILENO) == 1;
}

FILE* zor_ep_con_tmpfile(void)
{
    return std::tmpfile();
}
