// Operating-system services of the two builds: sleeping, the executable's directory, the working
// directory and the socket calls.
#include "zor_ep_platform.h"

#include <cstring>

#ifdef _WIN32
#include <direct.h>
#else
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#endif

void zor_ep_plat_sleep_ms(unsigned int ms)
{
#ifdef _WIN32
    Sleep(ms);
#else
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
#endif
}

BOOL zor_ep_plat_exe_dir(char* buf, size_t size)
{
    if (buf == nullptr || size < 2) return FALSE;
#ifdef _WIN32
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return FALSE;
    char drive[_MAX_DRIVE];
    char dir[_MAX_DIR];
    if (_splitpath_s(path, drive, sizeof drive, dir, sizeof dir, nullptr, 0, nullptr, 0) != 0)
        return FALSE;
    size_t dl = std::strlen(drive);
    size_t pl = std::strlen(dir);
    if (dl + pl + 1 > size) return FALSE;
    std::memcpy(buf, drive, dl);
    std::memcpy(buf + dl, dir, pl + 1);
    return TRUE;
#else
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(getpid()));
    char path[4096];
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return FALSE;
    path[n] = '\0';
    char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return FALSE;
    size_t len = static_cast<size_t>(slash - path) + 1;
    if (len + 1 > size) return FALSE;
    std::memcpy(buf, path, len);
    buf[len] = '\0';
    return TRUE;
#endif
}

BOOL zor_ep_plat_getcwd(char* buf, size_t size)
{
    if (buf == nullptr || size == 0) return FALSE;
#ifdef _WIN32
    if (_getcwd(buf, static_cast<int>(size)) == nullptr) return FALSE;
#else
    if (getcwd(buf, size) == nullptr) return FALSE;
#endif
    return TRUE;
}

int zor_ep_plat_recv(SOCKET s, char* buf, int size)
{
    if (size <= 0) return 0;
#ifdef _WIN32
    int n = recv(s, buf, size, 0);
    return n == SOCKET_ERROR ? -1 : n;
#else
    ssize_t n;
    do {
        n = recv(s, buf, static_cast<size_t>(size), 0);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int>(n);
#endif
}

int zor_ep_plat_send(SOCKET s, const char* buf, int count)
{
    if (count <= 0) return 0;
#ifdef _WIN32
    int n = send(s, buf, count, MSG_DONTROUTE);
    return n == SOCKET_ERROR ? -1 : n;
#else
    ssize_t n;
    do {
        n = send(s, buf, static_cast<size_t>(count), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int>(n);
#endif
}

void zor_ep_plat_close_socket(SOCKET s)
{
#ifdef _WIN32
    closesocket(s);
#else
    close(s);
#endif
}

void zor_ep_plat_socket_cleanup(void)
{
#ifdef _WIN32
    WSACleanup();
#endif
}
