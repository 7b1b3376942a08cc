// Request composers and the fast-script write queue.
#include "zor_ep_parse_gdb.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mem.h"
#include "zor_ep_parse_8051.h"
#include "zor_ep_parse_util.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_map.h"

zor_ep_perl_var* ew_cache_header = nullptr;

namespace {

zor_ep_parse_list_fn g_list_cmd = nullptr;

bool slot_aarch64(const zor_ep_conf& c)
{
    return c.armv8_el_value < 4 && c.is_armv8_aarch64[c.armv8_el_value];
}

bool all_hex(const char* s, int n)
{
    for (int i = 0; i < n; ++i)
        if (!zor_ep_is_hex(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// Writes the address text (8 digits, or 16 for an address of 2^32 or more) at `out`; its length.
int put_addr(unsigned long long addr, char* out)
{
    if (addr >> 32) {
        zor_ep_reg2buf(static_cast<unsigned>(addr >> 32), out);
        zor_ep_reg2buf(static_cast<unsigned>(addr), out + 8);
        return 16;
    }
    zor_ep_reg2buf(static_cast<unsigned>(addr), out);
    return 8;
}

char width_digit(int len)
{
    return (len == 4 || len == 3 || len == 2) ? static_cast<char>('0' + len) : '1';
}

void log_access(bool write, unsigned int v, unsigned long long addr)
{
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS,
                    write ? "Write %08x to address 0x%x .\n" : "Read %08x from address 0x%x .\n", v,
                    static_cast<unsigned>(addr));
}

// Code word of a record and the result words it gives.
struct record_code {
    unsigned int code;
    unsigned int results;
};

record_code code_of(const zor_ep_perl_var& r)
{
    const char* k = r.var_name;
    const int w = r.data_len;
    if (std::strcmp(k, "ewaddr") == 0) return {(w == 2 || w == 3 || w == 4) ? unsigned(w) : 1u, 0};
    if (std::strcmp(k, "ewreg") == 0) return {5, 0};
    if (std::strcmp(k, "mwaddr") == 0)
        return {(w == 2 || w == 3 || w == 4) ? unsigned(w) + 5 : 6u, 1};
    if (std::strcmp(k, "mwaddr_rep") == 0) return {11, 2};
    if (std::strcmp(k, "ewaddr_rep") == 0) return {12, 0};
    return {10, 1};  // "mwreg" and every other kind
}

// Walks the records from the head (the list's `last` links back to its tail).
template <typename F>
void each_record(zor_ep_perl_var* head, F f)
{
    for (zor_ep_perl_var* n = head; n != nullptr; n = n->next) {
        f(*n);
        if (n->next == head) break;
    }
}

}  // namespace

// ---- composers -------------------------------------------------------------------------------

int zor_ep_gen_reg_text(unsigned int reg_num, char* out)
{
    char tmp[8];
    int n = 0;
    do {
        tmp[n++] = zor_ep_to_hex(static_cast<int>(reg_num & 15u));
        reg_num >>= 4;
    } while (reg_num != 0 && n < 8);
    for (int i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
    out[n] = '\0';
    return n;
}

BOOL zor_ep_gen_gdb_m(unsigned long long addr, int len, unsigned int* data_buf)
{
    if (!zor_ep_parse_target_up()) {
        // No probe behind the console (IDE test mode): memory reads as zeros, as the GDB
        // server answers there.
        *data_buf = 0;
        log_access(false, 0, addr);
        return TRUE;
    }
    zor_ep_conf& c = zor_ep_cur();
    // An 8051 slot answers "m" with raw bytes, which only this reader takes.
    if ((addr >> 32) == 0 && !c.is_8051)
        return zor_ep_gen_gdb_m(static_cast<unsigned int>(addr), len, data_buf);
    if (len != 2 && len != 3 && len != 4) len = 1;
    char buf[128] = {};
    buf[0] = 'm';
    int pos = 1 + put_addr(addr, buf + 1);
    buf[pos++] = ',';
    buf[pos++] = width_digit(len);
    gdb_cmd req{};
    req.rec_buf = buf;
    req.rec_len = pos;
    req.send_buf = buf + 32;
    req.data_len = len;
    if (!zor_ep_dbg_m(&req)) return FALSE;
    unsigned int acc = 0;
    if (c.is_8051) {
        if (req.send_len < len) return FALSE;
        for (int i = 0; i < len; ++i)
            acc = (acc << 8) | static_cast<unsigned char>(req.send_buf[i]);
    } else {
        // "E01" passes for the two digits of a byte: an error reply is no data.
        if (req.send_len < 2 * len || req.send_buf[0] == 'E' || !all_hex(req.send_buf, 2 * len))
            return FALSE;
        for (int i = 0; i < 2 * len; ++i)
            acc = acc * 16 + static_cast<unsigned>(zor_ep_from_hex(req.send_buf[i]));
    }
    if (!c.ejtag_endian) acc = zor_ep_big2little(acc);
    unsigned int value = acc;
    if (len == 1)
        value = c.ejtag_endian ? (acc & 0xFFu) : (acc >> 24);
    else if (len == 2)
        value = c.ejtag_endian ? (acc & 0xFFFFu) : (acc >> 16);
    *data_buf = value;
    log_access(false, acc, addr);
    return TRUE;
}

BOOL zor_ep_gen_gdb_up_m(unsigned int addr, int len, unsigned int data)
{
    return zor_ep_gen_gdb_up_m(static_cast<unsigned long long>(addr), len, data);
}

BOOL zor_ep_gen_gdb_up_m(unsigned long long addr, int len, unsigned int data)
{
    zor_ep_conf& c = zor_ep_cur();
    if (len != 2 && len != 3 && len != 4) len = 1;
    unsigned int word = c.ejtag_endian ? data : zor_ep_big2little(data);
    BOOL r = TRUE;
    if (zor_ep_parse_queue_on()) {
        // The record carries the value as the target reads it; the handler stores it as such.
        zor_ep_parse_queue("ewaddr", addr, data, len);
    } else if (!zor_ep_parse_target_up()) {
        // No probe: the write is taken as done, as the GDB server takes it there.
    } else {
        const unsigned int text_word = c.ejtag_endian ? word << (8 * (4 - len)) : word;
        char buf[128] = {};
        buf[0] = 'M';
        int pos = 1 + put_addr(addr, buf + 1);
        buf[pos++] = ',';
        buf[pos++] = width_digit(len);
        buf[pos++] = ':';
        const int data_loc = pos;
        zor_ep_reg2buf(text_word, buf + pos);
        pos += 2 * len;
        buf[pos] = '\0';
        gdb_cmd req{};
        req.rec_buf = buf;
        req.rec_len = pos;
        req.send_buf = buf + 64;
        req.data_len = len;
        req.data_loc = data_loc;
        r = zor_ep_dbg_up_m(&req);
        // A write the back-end answered with an error reply did not happen.
        if (r && req.send_len > 0 && req.send_buf[0] == 'E') r = FALSE;
    }
    if (c.dbg_load_mem.collect_flag) {
        (void)zor_ep_dbg_wr_data2memory();
        c.dbg_load_mem.tm_out_counter = 0;
    }
    log_access(true, word, addr);
    return r;
}

BOOL zor_ep_gen_gdb_p(unsigned int reg_num, unsigned int* value)
{
    zor_ep_conf& c = zor_ep_cur();
    char text[16] = "p";
    const int n = 1 + zor_ep_gen_reg_text(reg_num, text + 1);
    std::vector<char> reply(1024, '\0');
    gdb_cmd req{};
    req.rec_buf = text;
    req.rec_len = n;
    req.send_buf = reply.data();
    if (!zor_ep_parse_target_up()) {
        // No probe: every register reads as zero, as the GDB server answers there.
        std::memcpy(reply.data(), "00000000", 8);
        req.send_len = 8;
    } else if (!zor_ep_dbg_p(&req)) {
        return FALSE;
    }
    const int got = req.send_len;
    if (c.is_8051) {
        if (got < 1) return FALSE;
        value[0] =
            c.ejtag_endian ? static_cast<unsigned char>(reply[0]) : zor_ep_buf2reg(reply.data());
    } else {
        if ((got != 8 && got != 16) || !all_hex(reply.data(), got)) return FALSE;
        value[0] = zor_ep_buf2reg(reply.data());
        if (!c.ejtag_endian) value[0] = zor_ep_big2little(value[0]);
        if (got == 16) {
            value[1] = zor_ep_buf2reg(reply.data() + 8);
            if (!c.ejtag_endian) value[1] = zor_ep_big2little(value[1]);
        }
    }
    if (c.prompt_mes_show) {
        if (c.is_8051)
            zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "SFR $%x:  0x%02X \n",
                            reg_num, value[0]);
        else if (got == 8)
            zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "register $%d:  %08X \n",
                            reg_num, value[0]);
        else
            zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "register $%d:  %08X%08X \n",
                            reg_num, value[1], value[0]);
    }
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS, "register $%d :  %08X \n", reg_num,
                    value[0]);
    return TRUE;
}

BOOL zor_ep_gen_gdb_up_p(unsigned int reg_num, unsigned int value, unsigned int value_hi)
{
    zor_ep_conf& c = zor_ep_cur();
    if (c.is_8051) {
        if (reg_num == 0x94) zor_ep_parse_8051_regs().pagesel = static_cast<unsigned char>(value);
        if (reg_num == 0x95) zor_ep_parse_8051_regs().d_pagesel = static_cast<unsigned char>(value);
    }
    if (zor_ep_parse_queue_on()) {
        zor_ep_parse_queue("ewreg", reg_num, value, 4);
        if (reg_num == 37) c.depc_buf = value;
        return TRUE;
    }
    if (!zor_ep_parse_target_up()) return TRUE;  // no probe: taken as done
    char buf[64] = "P";
    int pos = 1 + zor_ep_gen_reg_text(reg_num, buf + 1);
    buf[pos++] = '=';
    zor_ep_reg2buf(c.ejtag_endian ? value : zor_ep_big2little(value), buf + pos);
    pos += 8;
    int digits = 8;
    if (slot_aarch64(c)) {
        zor_ep_reg2buf(c.ejtag_endian ? value_hi : zor_ep_big2little(value_hi), buf + pos);
        pos += 8;
        digits = 16;
    }
    buf[pos] = '\0';
    char reply[64] = {};
    gdb_cmd req{};
    req.rec_buf = buf;
    req.rec_len = pos;
    req.send_buf = reply;
    req.data_len = digits;
    BOOL r = zor_ep_dbg_up_p(&req);
    if (r && req.send_len > 0 && reply[0] == 'E') r = FALSE;
    return r;
}

// ---- the queue -------------------------------------------------------------------------------

bool zor_ep_parse_queue_on(void)
{
    const zor_ep_conf& c = zor_ep_cur();
    return c.in_script_file && c.is_mips && zor_ep_parse_target_up();
}

void zor_ep_parse_queue(const char* kind, unsigned long long addr, unsigned int data, int width)
{
    zor_ep_perl_var* n = zor_ep_perl_link_malloc();
    if (n == nullptr) return;
    zor_ep_parse_set_text(n->var_name, kind);
    n->value = addr;
    n->priority = static_cast<int>(data);
    n->data_len = width;
    // Appends at the tail remembered from the last record, so that a long queue grows in
    // constant time; any other change of the list is seen by its head and count.
    static zor_ep_perl_var* tail = nullptr;
    static zor_ep_perl_var* head = nullptr;
    static long count = 0;
    zor_ep_perl_var* h = ew_cache_header;
    if (h != nullptr && h == head && h->count == count && tail != nullptr &&
        tail->next == nullptr) {
        n->last = tail;
        n->next = nullptr;
        n->para_last = nullptr;
        n->para_next = nullptr;
        tail->next = n;
        h->count++;
    } else {
        (void)zor_ep_perl_link_add(&ew_cache_header, n);
    }
    head = ew_cache_header;
    count = head->count;
    tail = n;
}

BOOL zor_ep_parse_queued_read(const char* kind, unsigned long long addr, int len, unsigned int* out)
{
    zor_ep_parse_queue(kind, addr, 0, len);
    std::vector<unsigned int> res(zor_ep_parse_queue_results(ew_cache_header) + 1, 0);
    if (!zor_ep_parse_ew_cache_wbuf(ew_cache_header, res.data())) return FALSE;
    // The read is the last record: its results are the last words.
    const size_t words = std::strcmp(kind, "mwaddr_rep") == 0 ? 2 : 1;
    const size_t n = res.size() - 1;
    for (size_t i = 0; i < words; ++i) out[i] = res[n - words + i];
    return TRUE;
}

unsigned int zor_ep_parse_queue_results(const zor_ep_perl_var* header)
{
    unsigned int n = 0;
    each_record(const_cast<zor_ep_perl_var*>(header),
                [&](const zor_ep_perl_var& r) { n += code_of(r).results; });
    return n;
}

unsigned int zor_ep_parse_narrow(unsigned int word, int width, unsigned int a, bool big)
{
    a &= 3u;
    if (width == 1) {
        const unsigned int shift = big ? 8 * (3 - a) : 8 * a;
        return (word >> shift) & 0xFFu;
    }
    if (width == 2) {
        const bool high = big ? (a == 0) : (a != 0);
        return high ? (word >> 16) : (word & 0xFFFFu);
    }
    return word;
}

void zor_ep_parse_set_cache_wbuf(zor_ep_parse_list_fn fn)
{
    g_list_cmd = fn;
}

BOOL zor_ep_parse_ew_cache_wbuf(zor_ep_perl_var* header, unsigned int* data)
{
    if (header == nullptr) return TRUE;
    zor_ep_conf& c = zor_ep_cur();
    // A running core takes no list: the records wait. A read that needs its result now fails.
    if (c.run) return data == nullptr ? TRUE : FALSE;

    std::vector<zor_ep_perl_var*> recs;
    each_record(header, [&](zor_ep_perl_var& r) { recs.push_back(&r); });

    if (!c.is_mips) {
        // Only the MIPS debug handler runs lists; other slots never queue.
        zor_ep_glb_puts("Probe doesn't support cache_wbuf for ARM till now!");
        if (data != nullptr) std::memset(data, 0, 4 * zor_ep_parse_queue_results(header));
        (void)zor_ep_glb_perl_del_link(&ew_cache_header);
        return TRUE;
    }
    if (g_list_cmd == nullptr) {
        zor_ep_glb_puts("No debug handler to run the command list!");
        return FALSE;
    }

    std::vector<unsigned int> words;
    std::vector<unsigned int> results;
    size_t done = 0;
    while (done < recs.size()) {
        const size_t n = std::min<size_t>(recs.size() - done, ZOR_EP_QUEUE_LIST_MAX);
        words.clear();
        unsigned int want = 0;
        for (size_t i = done; i < done + n; ++i) {
            const record_code rc = code_of(*recs[i]);
            words.push_back(rc.code);
            words.push_back(static_cast<unsigned>(recs[i]->value));
            words.push_back(static_cast<unsigned>(recs[i]->priority));
            want += rc.results;
        }
        spp_sec_tp sec{ZOR_EP_PMEM_DATA_WINDOW, words.data(), static_cast<unsigned>(words.size()),
                       TRUE};
        if (!g_list_cmd(&sec)) {
            // The lists already run are done; the rest stays queued for the next flush.
            for (size_t i = 0; i < done; ++i) {
                zor_ep_perl_var* first = ew_cache_header;
                ew_cache_header = first->next;
                if (ew_cache_header != nullptr) {
                    ew_cache_header->last = first->last;
                    ew_cache_header->count = first->count - 1;
                }
                free(first);
            }
            return FALSE;
        }
        if (data != nullptr && want > 0) {
            const size_t at = results.size();
            results.resize(at + want);
            spp_sec_tp rd{ZOR_EP_PMEM_DATA_WINDOW, results.data() + at, want, FALSE};
            if (!zor_ep_probe_wr_addr_inc(&rd)) return FALSE;
        }
        done += n;
    }

    if (data != nullptr) {
        size_t cur = 0;
        const bool big = c.ejtag_endian;
        for (zor_ep_perl_var* r : recs) {
            const record_code rc = code_of(*r);
            if (rc.results == 0) continue;
            const bool narrowed = std::strcmp(r->var_name, "mwaddr") == 0 ||
                                  std::strcmp(r->var_name, "mwreg") == 0 ||
                                  std::strcmp(r->var_name, "mwaddr_rep") == 0;
            data[cur] = narrowed ? zor_ep_parse_narrow(results[cur], r->data_len,
                                                       static_cast<unsigned>(r->value), big)
                                 : results[cur];
            if (rc.results == 2) data[cur + 1] = results[cur + 1];
            cur += rc.results;
        }
    }
    (void)zor_ep_glb_perl_del_link(&ew_cache_header);
    return TRUE;
}
