// Standard input of the console, the key test and the scratch file: the Windows build.
//
// Standard input may be a console, a pipe or a file. The key test is the C runtime's kbhit.
// An idle console holds nothing up; once typing begins, its line is read whole with the
// console's own echo and editing (the turn then waits for the line's end). A pipe is read as
// far as it has bytes; a file is always ready.
#include "zor_ep_console_in.h"

#include <fcntl.h>
#include <io.h>

namespace {

HANDLE stdin_handle()
{
    return GetStdHandle(STD_INPUT_HANDLE);
}

// True once typing has begun at the console: the first waiting event is a key that gives a
// character. Events before it that are no typing (key releases, the mouse, focus) are dropped.
// The line is then read whole, with the console's own echo and editing.
bool console_typing(HANDLE h, bool* console)
{
    DWORD events = 0;
    *console = GetNumberOfConsoleInputEvents(h, &events) != 0;
    if (!*console) return false;
    for (; events > 0; events--) {
        INPUT_RECORD r;
        DWORD got = 0;
        if (!PeekConsoleInputA(h, &r, 1, &got) || got == 0) return false;
        if (r.EventType == KEY_EVENT && r.Event.KeyEvent.bKeyDown &&
            r.Event.KeyEvent.uChar.AsciiChar != '\0')
            return true;
        if (!ReadConsoleInputA(h, &r, 1, &got)) return false;
    }
    return false;
}

// >0 ready, 0 not yet; one look without waiting.
int look_once(HANDLE h)
{
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return 1;  // nothing to read: the end
    switch (GetFileType(h)) {
        case FILE_TYPE_PIPE: {
            // A pipe that cannot be looked into (or that is closed) is read as it comes.
            DWORD avail = 0;
            if (!PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr)) return 1;
            return avail > 0 ? 1 : 0;
        }
        case FILE_TYPE_CHAR: {
            bool console = false;
            if (console_typing(h, &console)) return 1;
            return console ? 0 : 1;  // a character device that is no console: read it
        }
        default:
            return 1;
    }
}

int look_stdin(void* ctx, long ms)
{
    (void)ctx;
    HANDLE h = stdin_handle();
    const DWORD start = GetTickCount();
    for (;;) {
        int r = look_once(h);
        if (r != 0) return r;
        const DWORD spent = GetTickCount() - start;
        if (static_cast<long>(spent) >= ms) return 0;
        const DWORD left = static_cast<DWORD>(ms) - spent;
        Sleep(left < 10 ? left : 10);
    }
}

}  // namespace

int zor_ep_con_in_wait(long ms)
{
    return zor_ep_plat_wait(look_stdin, nullptr, ms);
}

int zor_ep_con_in_read(char* buf, int size)
{
    if (buf == nullptr || size <= 0) return -1;
    HANDLE h = stdin_handle();
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return 0;
    DWORD want = static_cast<DWORD>(size);
    if (GetFileType(h) == FILE_TYPE_PIPE) {
        DWORD avail = 0;
        if (PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr)) {
            if (avail == 0) return -2;
            if (avail < want) want = avail;
        } else if (GetLastError() == ERROR_BROKEN_PIPE) {
            return 0;  // the writer has gone: the end of the input
        }
    } else if (GetFileType(h) == FILE_TYPE_CHAR) {
        bool console = false;
        if (!console_typing(h, &console) && console) return -2;
    }
    DWORD got = 0;
    if (!ReadFile(h, buf, want, &got, nullptr)) return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return static_cast<int>(got);
}

bool zor_ep_con_in_is_terminal(void)
{
    DWORD mode = 0;
    return GetConsoleMode(stdin_handle(), &mode) != 0;
}

FILE* zor_ep_con_tmpfile(void)
{
    char dir[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof dir, dir);
    if (n == 0 || n > MAX_PATH) return nullptr;
    char path[MAX_PATH + 1];
    if (GetTempFileNameA(dir, "zor", 0, path) == 0) return nullptr;
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DeleteFileA(path);
        return nullptr;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    FILE* fp = _fdopen(fd, "w+b");
    if (fp == nullptr) _close(fd);
    return fp;
}
