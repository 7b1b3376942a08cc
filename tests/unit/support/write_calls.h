// The write system calls this process has made so far, for tests that count them (Linux only:
// /proc/self/io; -1 where it cannot be read).
#ifndef ZOR_TEST_WRITE_CALLS_H
#define ZOR_TEST_WRITE_CALLS_H

#include <cstdio>
#include <cstdlib>
#include <cstring>

inline long write_calls()
{
    FILE* f = std::fopen("/proc/self/io", "r");
    if (f == nullptr) return -1;
    char line[128];
    long n = -1;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, "syscw:", 6) == 0) n = std::atol(line + 6);
    std::fclose(f);
    return n;
}

#endif
