// Console services that compose GDB memory requests: the word reader and the block writer.
#include "zor_ep_parse_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mem.h"
#include "zor_ep_global.h"

namespace {

// A reply that reports a failure: none at all, or an error reply "Enn".
bool reply_failed(const gdb_cmd& req)
{
    return req.send_len <= 0 || req.send_buf[0] == 'E';
}

bool slot_aarch64()
{
    const zor_ep_conf& c = zor_ep_cur();
    return c.armv8_el_value < 4 && c.is_armv8_aarch64[c.armv8_el_value];
}

// Shown on the console with `prompt_mes_show`, written to the log whenever the slot logs.
void show_and_log(const char* text)
{
    const bool show = zor_ep_cur().prompt_mes_show;
    zor_ep_glb_outf(acc_num, show ? ZOR_EP_OUT_ASIS : ZOR_EP_OUT_NONE,
                    show ? ZOR_EP_OUT_ENDED : ZOR_EP_OUT_ASIS, "%s", text);
}

void put_hex(char* out, unsigned int value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = zor_ep_to_hex(static_cast<int>(value & 15u));
        value >>= 4;
    }
}

}  // namespace

BOOL zor_ep_gen_gdb_m(unsigned int addr, int len, unsigned int* data_buf)
{
    zor_ep_conf& c = zor_ep_cur();
    if (len != 2 && len != 3 && len != 4) len = 1;

    // Request text "m" + 8 address digits + "," + the width digit; the reply area follows it.
    char buf[128] = {};
    buf[0] = 'm';
    zor_ep_reg2buf(addr, buf + 1);
    buf[9] = ',';
    buf[10] = static_cast<char>('0' + len);
    gdb_cmd req{};
    req.need_ack = 0;
    req.rec_buf = buf;
    req.rec_len = 11;
    req.send_buf = buf + 32;
    req.data_len = len;
    if (!zor_ep_dbg_m(&req) || reply_failed(req) || req.send_len < 2 * len) return 0;

    unsigned int acc = 0;
    for (int i = 0; i < 2 * len; ++i)
        acc = acc * 16 + static_cast<unsigned>(zor_ep_from_hex(req.send_buf[i]) & 0xFF);
    if (!c.ejtag_endian) acc = zor_ep_big2little(acc);

    unsigned int value = acc;
    if (len == 1)
        value = c.ejtag_endian ? (acc & 0xFFu) : (acc >> 24);
    else if (len == 2)
        value = c.ejtag_endian ? (acc & 0xFFFFu) : (acc >> 16);
    *data_buf = value;

    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS, "Read %08x from address 0x%x .\n",
                    acc, addr);
    return 1;
}

BOOL zor_ep_gen_gdb_perl_write(const unsigned char* data_buf, unsigned int addr, int size,
                               unsigned int addr_hi)
{
    zor_ep_conf& c = zor_ep_cur();
    unsigned long long address = addr;
    if (c.is_mips) {
        if (addr < 0x10000000u) address = addr | 0xA0000000u;
    } else if (slot_aarch64()) {
        address = (static_cast<unsigned long long>(addr_hi) << 32) | addr;
    }
    const int chunk_max = static_cast<int>(std::max(4u, c.dbg_xm_max_size));

    // Text of one request (at most 24 characters of header, two digits a byte); the write
    // handler's reply goes to an area of its own, clear of the text.
    const int chunk_first = std::min(std::max(size, 0), chunk_max);
    auto* text =
        static_cast<char*>(zor_ep_glb_malloc(2 * static_cast<size_t>(chunk_first) + 40, 1));
    if (text == nullptr) return 0;
    char reply[64];

    BOOL ok = 1;
    int done = 0;
    while (done < size) {
        const int n = std::min(size - done, chunk_max);
        const bool wide = slot_aarch64();
        int pos = 0;
        text[pos++] = 'M';
        if (wide) {
            zor_ep_reg2buf(static_cast<unsigned>(address >> 32), text + pos);
            pos += 8;
        }
        zor_ep_reg2buf(static_cast<unsigned>(address), text + pos);
        pos += 8;
        text[pos++] = ',';
        put_hex(text + pos, static_cast<unsigned>(n), 5);
        pos += 5;
        text[pos++] = ':';
        const int data_loc = pos;
        for (int i = 0; i < n; ++i) {
            const unsigned char b = data_buf[done + i];
            text[pos++] = zor_ep_to_hex(b >> 4);
            text[pos++] = zor_ep_to_hex(b & 15);
        }
        text[pos] = '\0';

        gdb_cmd req{};
        req.rec_buf = text;
        req.rec_len = pos;
        req.send_buf = reply;
        req.send_len = 0;
        req.addr_base = wide ? address : (address & 0xFFFFFFFFu);
        req.addr_ori = req.addr_base;
        req.data_len = n;
        req.data_loc = data_loc;
        reply[0] = '\0';
        const BOOL handled = zor_ep_dbg_up_m(&req);
        if (c.dbg_load_mem.collect_flag) {
            (void)zor_ep_dbg_wr_data2memory();
            c.dbg_load_mem.tm_out_counter = 0;
        }
        if (n == chunk_max) {
            char msg[128];
            if (wide)
                std::snprintf(msg, sizeof msg,
                              "Write 0x%x bytes data to memory ,begin at address 0x%x%08x .\n",
                              static_cast<unsigned>(n), static_cast<unsigned>(address >> 32),
                              static_cast<unsigned>(address));
            else
                std::snprintf(msg, sizeof msg,
                              "Write 0x%x bytes data to memory ,begin at address 0x%x .\n",
                              static_cast<unsigned>(n), static_cast<unsigned>(address));
            show_and_log(msg);
        }
        if (!handled || reply_failed(req)) {
            ok = 0;
            break;
        }
        done += n;
        address += static_cast<unsigned>(n);
        if (!wide) address &= 0xFFFFFFFFu;
    }
    std::free(text);
    return ok;
}
