/*
 * Compiler and C library glue of lwIP on the application core (GCC, little-endian, 32-bit).
 */
#ifndef NETAPPS_ARCH_CC_H
#define NETAPPS_ARCH_CC_H

#include <stdio.h>

#define BYTE_ORDER LITTLE_ENDIAN

/* byte order swaps as compiler built-ins, so that no library function is needed for them */
#define lwip_htons(x) ((u16_t)__builtin_bswap16((u16_t)(x)))
#define lwip_ntohs(x) lwip_htons(x)
#define lwip_htonl(x) ((u32_t)__builtin_bswap32((u32_t)(x)))
#define lwip_ntohl(x) lwip_htonl(x)

/* the error number of the last failed socket call, in lwIP's numbering (LWIP_PROVIDE_ERRNO);
 * the C library's errno is a different variable with its own numbers. The host builds keep it
 * per thread, as their stand-in of the stack serves several threads at once. */
#ifdef __linux__
extern _Thread_local int lwip_errno;
#else
extern int lwip_errno;
#endif
#define errno lwip_errno

typedef unsigned int sys_prot_t;

#define LWIP_PLATFORM_DIAG(x) \
    do {                      \
        printf x;             \
    } while (0)
#define LWIP_PLATFORM_ASSERT(x)                                                      \
    do {                                                                             \
        printf("Assertion \"%s\" failed at line %d in %s\n", x, __LINE__, __FILE__); \
        for (;;) {                                                                   \
        }                                                                            \
    } while (0)

#endif
