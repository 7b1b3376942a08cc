// The harness on the host: output through the C library.
#include <unistd.h>

#include "zdev_test.h"

void zdev_out(const char* s, int n)
{
    while (n > 0) {
        ssize_t w = write(1, s, (size_t)n);
        if (w <= 0) return;
        s += w;
        n -= (int)w;
    }
}
