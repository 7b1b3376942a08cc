/*
 * Trace logger and HCI snoop of the BLE stack.
 *
 * trace_log_buffer takes a type word 0x3F10MMLL (MM the module, LL the level: 0 error, texts
 * beginning "!!!"; 1 warning, "!!*"; 2 notable event, "!**"; 3 plain trace), a printf-like
 * format, the number of arguments and the arguments, each passed as a uintptr_t. Strings,
 * device addresses and byte arrays are passed as handles from trace_string ("%s"),
 * trace_bdaddr ("%s", printed most significant byte first) and trace_binary ("%b", printed as
 * lower-case hex); a plain char pointer given for "%s" is printed as it stands. A handle is
 * made for the trace call that follows on the same task: the host keeps the last 16 handles of
 * each thread. Use BT_TRACE, which counts and converts the arguments.
 *
 * Supported conversions: %d %i %u %x %X %p %s %b %c %%, with the flags '0' '-' '#', a width
 * and the length letters h, l and z (ignored: every argument is one word).
 *
 * log_snoop records an HCI packet that begins with its H4 packet-type byte; the type word is
 * BT_SNOOP_IN for a received packet and BT_SNOOP_OUT for a sent one. Neither function fails.
 */
#ifndef SOC_BT_TRACE_H
#define SOC_BT_TRACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TRACE_TYPE(module, level) (0x3F100000u | ((uint32_t)(module) << 8) | (uint32_t)(level))

enum {
    TRACE_LEVEL_ERROR = 0,
    TRACE_LEVEL_WARN = 1,
    TRACE_LEVEL_INFO = 2,
    TRACE_LEVEL_TRACE = 3,
};

enum {
    TRACE_MODULE_OS_POOL = 0x02,
    TRACE_MODULE_FLASH = 0x17,
    TRACE_MODULE_PROFILE = 0x33,
    TRACE_MODULE_GAP = 0x35,
    TRACE_MODULE_RUNTIME = 0x36,
    TRACE_MODULE_BTIF = 0x37,
    TRACE_MODULE_GATT = 0x38,
    TRACE_MODULE_SM = 0x39,
    TRACE_MODULE_L2CAP = 0x3B,
    TRACE_MODULE_HCI = 0x3C,
};

#define TRACE_HANDLE_STRING 0x3F400000u
#define TRACE_HANDLE_BDADDR 0x3F300000u
#define TRACE_HANDLE_BINARY 0x3F500000u

#define BT_SNOOP_IN 0x3F283D00u
#define BT_SNOOP_OUT 0x3F203D00u

void trace_log_buffer(uint32_t type, const char* p_format, uint32_t count, ...);
uintptr_t trace_string(const char* p_text);
uintptr_t trace_bdaddr(const uint8_t* p_bd_addr);
uintptr_t trace_binary(uint16_t length, const uint8_t* p_data);

void log_snoop(uint32_t type, uint16_t length, const uint8_t* p_packet);

/* BT_TRACE(module, level, format, args...): up to 10 arguments. */
#define BT_TRACE(module, level, fmt, ...)                    \
    trace_log_buffer(TRACE_TYPE(module, level), (fmt),       \
                     TRACE_NARG_(__VA_ARGS__) __VA_OPT__(, ) \
                         TRACE_CASTS_(TRACE_NARG_(__VA_ARGS__))(__VA_ARGS__))

#define TRACE_NARG_(...) TRACE_NTH_(__VA_ARGS__ __VA_OPT__(, ) 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define TRACE_NTH_(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, n, ...) n
#define TRACE_CASTS_(n) TRACE_CAT_(TRACE_C, n)
#define TRACE_CAT_(a, b) TRACE_CAT2_(a, b)
#define TRACE_CAT2_(a, b) a##b
#define TRACE_W_(a) ((uintptr_t)(a))
#define TRACE_C0()
#define TRACE_C1(a) TRACE_W_(a)
#define TRACE_C2(a, ...) TRACE_W_(a), TRACE_C1(__VA_ARGS__)
#define TRACE_C3(a, ...) TRACE_W_(a), TRACE_C2(__VA_ARGS__)
#define TRACE_C4(a, ...) TRACE_W_(a), TRACE_C3(__VA_ARGS__)
#define TRACE_C5(a, ...) TRACE_W_(a), TRACE_C4(__VA_ARGS__)
#define TRACE_C6(a, ...) TRACE_W_(a), TRACE_C5(__VA_ARGS__)
#define TRACE_C7(a, ...) TRACE_W_(a), TRACE_C6(__VA_ARGS__)
#define TRACE_C8(a, ...) TRACE_W_(a), TRACE_C7(__VA_ARGS__)
#define TRACE_C9(a, ...) TRACE_W_(a), TRACE_C8(__VA_ARGS__)
#define TRACE_C10(a, ...) TRACE_W_(a), TRACE_C9(__VA_ARGS__)

#ifdef __cplusplus
}
#endif

#endif
