// The harness on MIPS Linux without a C library (qemu-mips, qemu-mipsel): the entry point,
// write and exit as o32 system calls, and the memory functions the compiler may call.
#include <stddef.h>

#include "zdev_test.h"

int main(void);

static long sys3(long nr, long a, long b, long c)
{
    register long v0 __asm__("$2") = nr;
    register long a0 __asm__("$4") = a;
    register long a1 __asm__("$5") = b;
    register long a2 __asm__("$6") = c;
    register long a3 __asm__("$7");
    __asm__ volatile("syscall"
                     : "+r"(v0), "=r"(a3)
                     : "r"(a0), "r"(a1), "r"(a2)
                     : "$1", "$3", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24",
                       "$25", "hi", "lo", "memory");
    return a3 ? -v0 : v0;
}

void zdev_out(const char* s, int n)
{
    while (n > 0) {
        long w = sys3(4004, 1, (long)s, n); /* write */
        if (w <= 0) return;
        s += w;
        n -= (int)w;
    }
}

void __attribute__((noreturn)) zdev_exit(int code)
{
    for (;;) sys3(4001, code, 0, 0); /* exit */
}

void* memset(void* p, int v, size_t n)
{
    zdev_memset(p, v, n);
    return p;
}

void* memcpy(void* d, const void* s, size_t n)
{
    zdev_memcpy(d, s, n);
    return d;
}

__asm__(
    ".text\n"
    ".globl __start\n"
    "__start:\n"
    "  .set noreorder\n"
    "  jal zdev_start\n"
    "  nop\n"
    "  .set reorder\n");

void __attribute__((noreturn, used)) zdev_start(void)
{
    zdev_exit(main());
}
