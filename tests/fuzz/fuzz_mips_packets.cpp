// Fuzz target: the MIPS back-end's packet handlers behind the GDB dispatcher
// (zor_ep_gdb_parse_cmd and the stop poll zor_ep_gdb_poll), against probesim's in-process link
// with a real core (Unicorn) running the test program "breaks" and probesim's debug handler at
// the mailbox. The slot is brought up once, as the driver brings it up (zor_ep_dbg_init);
// before every input the slot records, the core's registers, debug unit, TLB and memories and
// the probe's registers and memory are put back as they were right after the bring-up, so that
// nothing carries over.
//
// Input: one byte of slot settings, then requests separated by "\n". A request of the one byte
// 0x03 is GDB's interrupt and goes as it is; every other request is framed with its checksum.
// Each arrives as one read of the client.
//   byte 0  bit 0: VKIT_DEBUG   bit 1: normal_memory_mode   bit 2: p_cmd_en
//           bit 3: File-I/O     bit 4: after a resume, break in at once instead of giving the
//                                      core a moment to stop by itself
// After every request the service loop's part is played: a core that runs is given a few
// milliseconds to stop (the program stops at its SDBBPs), then GDB's interrupt is sent, and the
// stop poll runs. A request after which the client is dropped ("D", "k", a refusing handler)
// ends the input: the next client would find the slot brought up again, as every input starts.
// Every wait of the driver returns at once.
// A qCRC of 1 MB or more is not sent: the driver reads every byte of the range, some tens of
// milliseconds per 64 KB in process, so a length of hundreds of megabytes takes minutes, as
// it would on a probe. Nor is a qCRC while the target runs (GDB sends none then), whose
// first read would wait seconds.
//
// Rules checked: a result the dispatcher may give; everything the client receives is
// acknowledgements and whole frames with their right checksum; a read of memory that parses
// is answered with an error or with exactly its length in hex digits; and, against a model of
// 64 KB of the core's RAM (physical 0x10000, through kseg0 and kseg1, which the program never
// touches), what "M" and "X" wrote ("OK") and the RAM held at the bring-up is what "m" reads
// back and what "qCRC" sums (a CRC computed here bit by bit). The model forgets everything at
// any request that may change memory behind it (breakpoints, resumes, writes outside the two
// views) and while the core is not stopped.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_client.h"
#include "fuzz_support.h"
#include "inproc.h"
#include "probe.h"
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mem.h"
#include "zor_ep_dbg_mips.h"
#include "zor_ep_dbg_mips_regs.h"
#include "zor_ep_gdb.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_probe.h"

using namespace zor_fuzz;

namespace {

constexpr unsigned kGen = 0x16;
constexpr unsigned kCpu = 0x4024;          // a 24K
constexpr long kTmOut = 40;                // the driver's poll limit: a time-out costs 40 reads
constexpr int kRunMs = 5;                  // what a resumed core is given to stop by itself
constexpr uint32_t kModelBase = 0x10000u;  // physical
constexpr uint32_t kModelSize = 0x10000u;
constexpr uint32_t kRamSize = 0x40000u;  // the program's stack starts at its top
constexpr uint32_t kFlashSize = 0x10000u;

struct sim {
    probesim::Probe probe{kGen};
    probesim::InprocLink link{probe};
};
// ZOR_FUZZ_TRACE set: every request with its time and replies on standard error.
const bool trace = std::getenv("ZOR_FUZZ_TRACE") != nullptr;
sim* world = nullptr;  // lives as long as the process: the core's thread with it
probesim::MipsCore* core = nullptr;

// The state right after the bring-up.
struct saved_state {
    zor_ep_conf conf[4], temp[4], ap[4];
    std::string last_reply;  // the record's last reply, kept in its buffer
    int tc_g_len = 0;
    probesim::Probe::Saved probe;
    std::shared_ptr<const probesim::MipsCore::State> core;
    std::vector<uint8_t> ram, flash, imem;
};
saved_state* saved = nullptr;

// ---- putting the state back ----

// Loads `bytes` at physical `phys` where the memory differs (a load makes the emulator
// translate that code again).
void put_back(uint8_t* now, const std::vector<uint8_t>& bytes, uint32_t phys)
{
    if (std::memcmp(now, bytes.data(), bytes.size()) != 0)
        ZOR_FUZZ_CHECK(core->bus().load(phys, bytes.data(), bytes.size()));
}

void restore()
{
    for (int s = 0; s < 4; ++s) zor_ep_gdb_drop_pending(s);
    // The driver's records: what an input left in them is released, the buffer of the last
    // reply (the one thing the saved records hold) is kept.
    char* const reply_buf = saved->conf[0].last_packet_buf;
    for (zor_ep_conf* bank : {config, config_temp, arm_jtag_ap_conf})
        for (int s = 0; s < 4; ++s)
            if (bank[s].last_packet_buf == reply_buf) bank[s].last_packet_buf = nullptr;
    release_slots();
    std::memcpy(static_cast<void*>(config), saved->conf, sizeof saved->conf);
    std::memcpy(static_cast<void*>(config_temp), saved->temp, sizeof saved->temp);
    std::memcpy(static_cast<void*>(arm_jtag_ap_conf), saved->ap, sizeof saved->ap);
    std::memcpy(reply_buf, saved->last_reply.data(), saved->last_reply.size());
    acc_num = 0;
    TM_OUT_MAX = kTmOut;
    tc_num_g_reg_len = saved->tc_g_len;

    // The core: stopped, then its state and memories as they were.
    if (!core->in_debug(0)) core->request_break(0);
    core->restore_state(*saved->core);
    put_back(core->bus().ram(), saved->ram, 0);
    put_back(core->bus().flash().data(), saved->flash, probesim::kFlashBase);
    put_back(core->bus().imem(), saved->imem, probesim::kImemBase);
    core->peripheral_reset();
    world->probe.restore(saved->probe);
    world->probe.mips().handler().clear_executed();
    clients_reset();
}

// ---- the client's side ----

bool is_hex(char ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

int hex_value(char ch)
{
    return ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10;
}

bool all_hex(const std::string& s)
{
    for (char ch : s)
        if (!is_hex(ch)) return false;
    return true;
}

bool is_error(const std::string& r)
{
    return r.size() == 3 && r[0] == 'E' && is_hex(r[1]) && is_hex(r[2]);
}

// "<hex>,<hex>" from `pos` up to `end` (npos: the end of the text), each at most 16 digits.
bool addr_len(const std::string& t, size_t pos, size_t end, uint64_t* addr, uint64_t* len)
{
    if (end == std::string::npos) end = t.size();
    const size_t comma = t.find(',', pos);
    if (comma == std::string::npos || comma >= end) return false;
    const std::string a = t.substr(pos, comma - pos), l = t.substr(comma + 1, end - comma - 1);
    if (a.empty() || l.empty() || a.size() > 16 || l.size() > 16 || !all_hex(a) || !all_hex(l))
        return false;
    *addr = std::strtoull(a.c_str(), nullptr, 16);
    *len = std::strtoull(l.c_str(), nullptr, 16);
    return true;
}

// A qCRC whose length has more than five hex digits that count (1 MB and more, or a number that
// no 32 bits hold). The driver reads the address from the sixth character on, whatever the
// fifth is.
bool long_crc(const std::string& t)
{
    if (t.compare(0, 4, "qCRC") != 0) return false;
    size_t i = t.find(',', 5);
    if (i == std::string::npos) return false;
    while (++i < t.size() && t[i] == '0') {
    }
    size_t digits = 0;
    while (i + digits < t.size() && is_hex(t[i + digits])) ++digits;
    return digits > 5;
}

uint32_t crc_bitwise(const uint8_t* p, size_t n)
{
    uint32_t reg = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        reg ^= static_cast<uint32_t>(p[i]) << 24;
        for (int b = 0; b < 8; ++b) reg = (reg & 0x80000000u) ? (reg << 1) ^ 0x04C11DB7u : reg << 1;
    }
    return reg;
}

// ---- the model of the RAM window ----

struct model {
    uint8_t bytes[kModelSize];
    bool known[kModelSize];

    void reset()
    {
        std::memcpy(bytes, saved->ram.data() + kModelBase, kModelSize);
        std::memset(known, 1, sizeof known);
    }
    void forget() { std::memset(known, 0, sizeof known); }
    // The physical address of `addr` through kseg0 or kseg1; false for an address past 32
    // bits or in another segment (`aliases`: it may still reach the window, kuseg, kseg2/3).
    static bool direct(uint64_t addr, uint64_t* phys, bool* aliases)
    {
        *aliases = false;
        if ((addr >> 32) != 0 && (addr >> 32) != 0xFFFFFFFFull) return false;
        const uint32_t a = static_cast<uint32_t>(addr);
        *aliases = (a & 0xC0000000u) != 0x80000000u;
        *phys = a & 0x1FFFFFFFu;
        return !*aliases;
    }
    // The window offset of [addr, addr + len) through kseg0 or kseg1; false when it is not
    // all inside.
    static bool place(uint64_t addr, uint64_t len, uint32_t* off, bool* aliases)
    {
        uint64_t phys = 0;
        if (!direct(addr, &phys, aliases) || phys < kModelBase || phys >= kModelBase + kModelSize ||
            len > kModelSize || phys + len > kModelBase + kModelSize)
            return false;
        *off = static_cast<uint32_t>(phys - kModelBase);
        return true;
    }
    // The part of [addr, addr + len) that a kseg0 or kseg1 range shares with the window, as
    // an offset and a length; false when it shares nothing.
    static bool overlap(uint64_t addr, uint64_t len, uint32_t* off, uint32_t* n)
    {
        uint64_t lo = 0;
        bool aliases = false;
        if (!direct(addr, &lo, &aliases)) return false;
        const uint64_t from = std::max<uint64_t>(lo, kModelBase);
        const uint64_t to =
            std::min<uint64_t>(lo + std::min<uint64_t>(len, kModelSize), kModelBase + kModelSize);
        if (from >= to) return false;
        *off = static_cast<uint32_t>(from - kModelBase);
        *n = static_cast<uint32_t>(to - from);
        return true;
    }
    // A write the window does not hold whole: what it may have stored there is unknown.
    void lose(uint64_t addr, uint64_t len, bool aliases)
    {
        uint32_t off = 0, n = 0;
        if (aliases)
            forget();
        else if (overlap(addr, len, &off, &n))
            std::memset(known + off, 0, n);
    }
    bool all_known(uint32_t off, uint64_t len) const
    {
        for (uint64_t i = 0; i < len; ++i)
            if (!known[off + i]) return false;
        return true;
    }
};
model* mem = nullptr;

std::string hex_of(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += {digits[p[i] >> 4], digits[p[i] & 15]};
    return s;
}

// What a write request ("M" or "X") stores, in memory order; false when it is not one that
// parses whole (its data exactly its length).
bool write_data(const std::string& t, uint64_t* addr, std::string* data)
{
    const size_t colon = t.find(':');
    uint64_t len = 0;
    if (colon == std::string::npos || !addr_len(t, 1, colon, addr, &len)) return false;
    const std::string raw = t.substr(colon + 1);
    data->clear();
    if (t[0] == 'M') {
        if (raw.size() != 2 * len || !all_hex(raw)) return false;
        for (size_t i = 0; i < raw.size(); i += 2)
            *data += static_cast<char>(hex_value(raw[i]) * 16 + hex_value(raw[i + 1]));
        return true;
    }
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '}') {
            if (++i == raw.size()) return false;
            *data += static_cast<char>(raw[i] ^ 0x20);
        } else {
            *data += raw[i];
        }
    }
    return data->size() == len;
}

// Checks the reply to `t` against the model and brings the model up to date.
void check_memory(const std::string& t, const std::vector<std::string>& replies, bool stopped)
{
    if (!stopped) {
        mem->forget();
        return;
    }
    const char first = t.empty() ? 0 : t[0];
    const std::string* reply = replies.size() == 1 ? &replies[0] : nullptr;
    uint64_t addr = 0, len = 0;
    uint32_t off = 0;
    bool aliases = false;
    switch (first) {
        case 'm':
            if (!addr_len(t, 1, std::string::npos, &addr, &len) || len == 0 || len > 0x1000) return;
            if (reply == nullptr) return;
            ZOR_FUZZ_CHECK(is_error(*reply) || (reply->size() == 2 * len && all_hex(*reply)));
            if (is_error(*reply) || !model::place(addr, len, &off, &aliases) ||
                !mem->all_known(off, len))
                return;
            ZOR_FUZZ_CHECK(*reply == hex_of(mem->bytes + off, len));
            return;
        case 'M':
        case 'X': {
            std::string data;
            if (!write_data(t, &addr, &data)) {
                // A write the model cannot follow may still have stored something.
                if (reply == nullptr || *reply != "E01") mem->forget();
                return;
            }
            const bool placed = model::place(addr, data.size(), &off, &aliases);
            if (reply == nullptr || *reply != "OK") {
                // A refused write may have stored part of its data.
                if (placed)
                    std::memset(mem->known + off, 0, data.size());
                else
                    mem->lose(addr, data.size(), aliases);
                return;
            }
            if (placed) {
                std::memcpy(mem->bytes + off, data.data(), data.size());
                std::memset(mem->known + off, 1, data.size());
            } else {
                // Across an end of the window (or another view of it).
                mem->lose(addr, data.size(), aliases);
            }
            return;
        }
        case 'q':
            if (t.compare(0, 5, "qCRC:") != 0 || reply == nullptr) return;
            if (!addr_len(t, 5, std::string::npos, &addr, &len) || len == 0 ||
                !model::place(addr, len, &off, &aliases) || !mem->all_known(off, len))
                return;
            if (reply->size() == 9 && (*reply)[0] == 'C' && all_hex(reply->substr(1))) {
                const uint32_t got =
                    static_cast<uint32_t>(std::strtoul(reply->c_str() + 1, nullptr, 16));
                ZOR_FUZZ_CHECK(got == crc_bitwise(mem->bytes + off, len));
            }
            return;
        case 'g':
        case 'G':
        case 'p':
        case 'P':
        case 'Q':
        case '?':
        case 'H':
        case 'T':
            return;  // registers and settings: memory stays as it is
        default:
            mem->forget();
            return;
    }
}

// ---- one request as the service loop serves it ----

struct served {
    std::vector<std::string> replies;  // the frames the request itself brought
    bool dropped = false;              // the client was dropped
};

served serve(SOCKET sock, const std::string& text)
{
    served out;
    const size_t got_before = client_received(sock).size();
    client_send(sock, text == "\x03" ? text : frame(text));
    // One call for the read, then one for each packet the read held besides ("#" or "$" in
    // the text end a packet early and start the next).
    int r = zor_ep_gdb_parse_cmd(sock, 0);
    size_t calls = 1;
    while (r != 0 && zor_ep_gdb_has_pending(0)) {
        ZOR_FUZZ_CHECK(++calls <= text.size() + 4);
        r = zor_ep_gdb_parse_cmd(sock, 0);
    }
    ZOR_FUZZ_CHECK(r >= -1 && r <= 1);
    ZOR_FUZZ_CHECK(!client_has_reads(sock));
    out.replies = frames_of(client_received(sock).substr(got_before));
    ZOR_FUZZ_CHECK(out.replies.size() <= calls);
    out.dropped = r == 0;
    return out;
}

// The service loop while the client is quiet: a core that runs is given a moment, then
// interrupted as GDB does; the stop poll reports what stopped it. Whether the core is stopped.
bool settle(SOCKET sock, bool at_once)
{
    if (!core->in_debug(0)) {
        if (!at_once) (void)core->wait_debug(0, kRunMs);
        if (!core->in_debug(0)) (void)serve(sock, "\x03");
    }
    for (int i = 0; i < 3; ++i) {
        const size_t before = client_received(sock).size();
        const int r = zor_ep_gdb_poll(sock);
        ZOR_FUZZ_CHECK(r >= -2 && r <= 0);
        const std::vector<std::string> stops = frames_of(client_received(sock).substr(before));
        if (trace)
            for (const std::string& r : stops)
                std::fprintf(stderr, "   poll -> %.70s\n", r.c_str());
        ZOR_FUZZ_CHECK(stops.size() <= 1);
        if (!stops.empty()) {
            const char k = stops[0].empty() ? 0 : stops[0][0];
            ZOR_FUZZ_CHECK(k == 'T' || k == 'S' || k == 'F' || k == 'W' || k == 'X');
            break;
        }
        if (r != 0) break;
    }
    return core->in_debug(0);
}

void fail_setup(const char* what)
{
    fail(__FILE__, __LINE__, what);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    init_process();
    world = new sim;
    std::string err;
    probesim::TargetSpec spec;
    char target[512];
    std::snprintf(target, sizeof target, "0:mips,elf=%s/breaks-be.elf,ram=0x%x,flash=0x%x",
                  ZOR_MIPS_FIXTURES, kRamSize, kFlashSize);
    if (!world->probe.set_chain("mips", &err) || !probesim::parse_target(target, &spec, &err) ||
        !world->probe.set_targets({spec}, &err))
        fail_setup(err.c_str());
    world->link.engine().keep_trace(false);
    core = world->probe.core(0);
    ZOR_FUZZ_CHECK(core != nullptr);

    // The driver's layers as the program installs them, the link to probesim.
    zor_ep_dbg_mips_install();
    static constexpr zor_ep_gdb_mips_hooks kMipsHooks = {
        zor_ep_dbg_mips_handle_exception_in_debug_mode, zor_ep_dbg_mips_tap_sel_poll_en};
    zor_ep_gdb_set_mips_hooks(&kMipsHooks);
    zor_ep_dbg_set_probe_mem(zor_ep_probe_read, zor_ep_probe_mem_wr_2);
    for (int id = 0; id < ZOR_EP_LINK_COUNT; ++id)
        zor_ep_pc_dr_set_link_override(static_cast<zor_ep_link_id>(id), nullptr);
    zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_USB, world->link.ops());

    // Slot 0: a MIPS slot on the USB link, the core identified, brought up.
    TM_OUT_MAX = kTmOut;
    for (int s = 0; s < 4; ++s) {
        config[s].if_type = ZOR_EP_IF_USB;
        config[s].virtual_jtag_en = 0;
        config[s].wr_dbg2file = 0;
        config[s].fpga_ver = kGen;
    }
    zor_ep_conf& c = config[0];
    c.cpu_type = kCpu;
    c.is_mips = 1;
    c.acc_tap_num = 1;
    c.tap_total_num = 1;
    c.ejtag_ver = 0x40000000;
    c.ejtag_endian = 1;
    c.tck_enable = 1;
    c.port = 2345;
    // The bring-up loads the handler image from the working folder; libFuzzer's paths are
    // relative to the one it was started in.
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr || chdir(ZOR_FW_FIXTURES) != 0)
        fail_setup("cannot enter the firmware folder");
    const BOOL up = zor_ep_dbg_init(1);
    if (chdir(cwd) != 0) fail_setup("cannot go back to the working folder");
    if (!up) fail_setup("the slot's bring-up failed");
    ZOR_FUZZ_CHECK(core->in_debug(0));

    // The reads must come from the clients held here, not from real sockets.
    clients_reset();
    const served first = serve(7, "?");
    ZOR_FUZZ_CHECK(client_reads_served() == 1 && first.replies.size() == 1 &&
                   first.replies[0] == "S05");
    for (int s = 0; s < 4; ++s) zor_ep_gdb_drop_pending(s);
    clients_reset();

    // The state every input starts from. The records own nothing but the reply buffer.
    saved = new saved_state;
    for (const zor_ep_conf* bank : {config, config_temp, arm_jtag_ap_conf})
        for (int s = 0; s < 4; ++s) {
            const zor_ep_conf& r = bank[s];
            ZOR_FUZZ_CHECK(r.mc_header == nullptr && r.softbp_header == nullptr &&
                           r.disable_bp_header == nullptr && r.param == nullptr &&
                           r.dbg_load_mem.data_buf == nullptr && r.sep_packet_buffer == nullptr &&
                           r.apb_sep_packet_buffer == nullptr && r.log_file_hdl == nullptr &&
                           r.file_hdl_log == nullptr && r.file_io_hd == nullptr &&
                           r.file_current_debug == nullptr && r.file_pcsample_hdl == nullptr);
            ZOR_FUZZ_CHECK(r.last_packet_buf == nullptr ||
                           (bank == config && s == 0 && r.last_packet_buf != nullptr));
        }
    ZOR_FUZZ_CHECK(c.last_packet_buf != nullptr && c.last_packet_len >= 0);
    std::memcpy(static_cast<void*>(saved->conf), config, sizeof saved->conf);
    std::memcpy(static_cast<void*>(saved->temp), config_temp, sizeof saved->temp);
    std::memcpy(static_cast<void*>(saved->ap), arm_jtag_ap_conf, sizeof saved->ap);
    saved->last_reply.assign(c.last_packet_buf, static_cast<size_t>(c.last_packet_len));
    saved->tc_g_len = tc_num_g_reg_len;
    saved->core = core->save_state();
    probesim::MipsBus& bus = core->bus();
    saved->ram.assign(bus.ram(), bus.ram() + bus.ram_size());
    saved->flash.assign(bus.flash().data(), bus.flash().data() + bus.flash().size());
    saved->imem.assign(bus.imem(), bus.imem() + probesim::kImemSize);
    saved->probe = world->probe.save();
    mem = new model;
    restore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    input in(data, size);
    const uint8_t settings = in.byte();
    restore();
    zor_ep_conf& c = config[0];
    c.VKIT_DEBUG = (settings & 1) ? 1 : 0;
    c.normal_memory_mode = (settings & 2) ? TRUE : FALSE;
    c.p_cmd_en = (settings & 4) ? TRUE : FALSE;
    c.file_io_sup = (settings & 8) ? TRUE : FALSE;
    const bool break_at_once = (settings & 0x10) != 0;
    mem->reset();

    const SOCKET sock = 10;
    while (in.left() > 0) {
        const std::string text = in.until('\n');
        if (text.empty()) continue;  // GDB sends no empty packet; "$#00" is framing's part
        if (long_crc(text)) continue;
        // GDB sends no qCRC while the target runs, and there its first read waits the
        // 500,000 polls of a qCRC for the handler, seconds in process (after "r", which leaves
        // the record saying the core runs). The time-out path is that of "m", which waits the
        // harness's 40.
        if (text.compare(0, 4, "qCRC") == 0 && (c.run || !core->in_debug(0))) continue;
        const auto t0 = std::chrono::steady_clock::now();
        const served s = serve(sock, text);
        if (trace) {
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - t0);
            std::fprintf(stderr, "%8lld us  %.60s\n", static_cast<long long>(us.count()),
                         text.c_str());
            for (const std::string& r : s.replies) std::fprintf(stderr, "   -> %.70s\n", r.c_str());
        }
        if (s.dropped) {
            // The session ends here: a client that connects next finds the slot brought up
            // again, which is where every input starts.
            zor_ep_gdb_drop_pending(0);
            ZOR_FUZZ_CHECK(!c.sep_packet && c.sep_packet_buffer == nullptr);
            break;
        }
        const bool stopped = settle(sock, break_at_once);
        check_memory(text, s.replies, stopped);
    }
    restore();
    return 0;
}
