/*
 * Small helpers shared by the BLE host modules.
 */
#ifndef BLEHOST_COMMON_H
#define BLEHOST_COMMON_H

#include <stdint.h>

#ifdef __cplusplus
#define BLEHOST_STATIC_ASSERT(cond, what) static_assert(cond, what)
#else
#define BLEHOST_STATIC_ASSERT(cond, what) _Static_assert(cond, what)
#endif

/* True where pointers are 32 bits wide, as on the chip: the fixed layouts hold exactly. */
#if UINTPTR_MAX == 0xFFFFFFFFu
#define BLEHOST_LAYOUT32 1
#else
#define BLEHOST_LAYOUT32 0
#endif

#endif
