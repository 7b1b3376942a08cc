// GDB File-I/O requests: the "F" request for the call a MIPS target program stopped at.
#include "zor_ep_gdb_fileio.h"

#include <cstring>

#include "zor_ep_global.h"
#include "zor_ep_parse_file.h"
#include "zor_ep_probe.h"

namespace {

constexpr unsigned int SDBBP5_MIPS32 = 0x7000017Fu;  // SDBBP with code 5
constexpr unsigned int SDBBP5_MIPS16E = 0xE8A1u;     // MIPS16e SDBBP with code 5

// How an argument of a call is written.
enum class arg_form : char {
    none = 0,
    value = 'a',      // 8 hex digits
    str_fixed = '4',  // address "/" length as exactly 4 hex digits
    str_short = 'n',  // address "/" length without leading zeros
};

struct fileio_call {
    const char* name;
    arg_form args[3];
};

// Call numbers 0-11 and their requests. Argument 3 belongs to no request.
constexpr fileio_call CALLS[12] = {
    {"open", {arg_form::str_fixed, arg_form::value, arg_form::value}},
    {"close", {arg_form::value}},
    {"read", {arg_form::value, arg_form::value, arg_form::value}},
    {"write", {arg_form::value, arg_form::value, arg_form::value}},
    {"lseek", {arg_form::value, arg_form::value, arg_form::value}},
    {"rename", {arg_form::str_short, arg_form::str_short}},
    {"unlink", {arg_form::str_fixed}},
    {"stat", {arg_form::str_short, arg_form::value}},
    {"fstat", {arg_form::value, arg_form::value}},
    {"gettimeofday", {arg_form::value, arg_form::value}},
    {"isatty", {arg_form::value}},
    {"system", {arg_form::str_fixed}},
};

// A failed target read ends the driver; when the slot's exit rule returns, the stop is
// reported as an ordinary one.
int read_failed()
{
    (void)zor_ep_glb_exit(1);
    return 0;
}

// Length of the string at addr with its terminating zero, 0 for a null address; -1 when the
// string does not end within the bytes read, -2 when the read failed.
int string_length(unsigned int addr)
{
    if (addr == 0) return 0;
    unsigned char buf[ZOR_EP_FILE_IO_STR_MAX];
    if (!zor_ep_probe_mem_read(addr, ZOR_EP_FILE_IO_STR_MAX, buf)) return -2;
    const void* end = std::memchr(buf, 0, sizeof buf);
    if (end == nullptr) return -1;
    return static_cast<int>(static_cast<const unsigned char*>(end) - buf) + 1;
}

int put_length(char* out, unsigned int len, bool fixed)
{
    int digits = 4;
    if (!fixed) {
        digits = 1;
        while (digits < 4 && (len >> (4 * digits)) != 0) ++digits;
    }
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = zor_ep_to_hex(static_cast<int>(len & 15u));
        len >>= 4;
    }
    return digits;
}

}  // namespace

int zor_ep_gdb_file_io(char* packet_buf)
{
    zor_ep_conf& c = zor_ep_cur();
    if (!c.file_io_sup) return 0;

    // The instruction at the stop must be SDBBP 5 (MIPS16e when DEPC is not word-aligned).
    unsigned int instr = 0;
    const bool mips16 = (c.depc_buf & 3u) != 0;
    const BOOL got = mips16 ? zor_ep_gen_gdb_m(c.depc_buf & ~1u, 2, &instr)
                            : zor_ep_gen_gdb_m(c.depc_buf & ~3u, 4, &instr);
    if (!got) {
        // Nothing to fetch at the stop: no File-I/O call stands there; the stop is reported
        // as it is.
        zor_ep_glb_puts("File IO check read a non-accessiable address (DEPC)!");
        return 0;
    }
    if (instr != (mips16 ? SDBBP5_MIPS16E : SDBBP5_MIPS32)) return 0;

    unsigned int call = 0;
    unsigned char args[16];
    if (!zor_ep_gen_gdb_m(c.file_io_base_addr, 4, &call)) return read_failed();
    if (!zor_ep_probe_mem_read(c.file_io_base_addr + 12, sizeof args, args)) return read_failed();
    if (call >= 12) return 0;

    const fileio_call& fc = CALLS[call];
    char* out = packet_buf;
    *out++ = 'F';
    const size_t name_len = std::strlen(fc.name);
    std::memcpy(out, fc.name, name_len);
    out += name_len;
    for (int i = 0; i < 3 && fc.args[i] != arg_form::none; ++i) {
        const unsigned char* stored = args + 4 * i;
        *out++ = ',';
        zor_ep_char2ascii(stored, out, c.ejtag_endian);
        out += 8;
        if (fc.args[i] == arg_form::value) continue;

        const unsigned int addr = c.ejtag_endian
                                      ? (unsigned(stored[0]) << 24 | unsigned(stored[1]) << 16 |
                                         unsigned(stored[2]) << 8 | stored[3])
                                      : (unsigned(stored[3]) << 24 | unsigned(stored[2]) << 16 |
                                         unsigned(stored[1]) << 8 | stored[0]);
        const int len = string_length(addr);
        if (len == -2) return read_failed();
        if (len < 0) {
            zor_ep_glb_printf(
                "File IO string at 0x%08x is not terminated within %u bytes, "
                "the %s request is not sent!\n",
                addr, ZOR_EP_FILE_IO_STR_MAX, fc.name);
            return 0;
        }
        *out++ = '/';
        out += put_length(out, static_cast<unsigned>(len), fc.args[i] == arg_form::str_fixed);
    }
    return static_cast<int>(out - packet_buf);
}
