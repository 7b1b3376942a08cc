// Standard input that never gives a key, for a death test's child that must end without
// waiting for one: a pipe whose writing end stays open, so a read waits for ever. The guard
// keeps a wrong wait from hanging the test: if the child is still there after `ms`, it prints
// "waited for a key" on stderr and ends with `status`.
#ifndef ZOR_TEST_NO_KEY_STDIN_H
#define ZOR_TEST_NO_KEY_STDIN_H

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace zor_test {

inline void stdin_without_key(int ms = 10000, int status = 97)
{
    int fds[2];
#ifdef _WIN32
    if (_pipe(fds, 256, _O_BINARY) != 0) std::_Exit(96);
    _dup2(fds[0], 0);
#else
    if (::pipe(fds) != 0) std::_Exit(96);
    ::dup2(fds[0], 0);
#endif
    // fds[1] stays open: nothing is ever written, nothing ever ends the input.
    std::thread([ms, status] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        std::fprintf(stderr, "waited for a key\n");
        std::_Exit(status);
    }).detach();
}

}  // namespace zor_test

#endif
