// GDB packet dispatch and the stop poll: one packet of a client goes by its first byte to the
// debug dispatch layer and its reply back to the client; while the client is quiet the poll
// watches the target-reset input and reports a MIPS core's entry into debug mode.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zor_ep_dbg_mem.h"
#include "zor_ep_gdb.h"
#include "zor_ep_gdb_fileio.h"
#include "zor_ep_global.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_pending_hooks.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_gen.h"
#include "zor_ep_probe_map.h"

namespace {

BOOL no_classify(void)
{
    return TRUE;
}
BOOL no_tap_sel(int tap)
{
    (void)tap;
    return TRUE;
}
constexpr zor_ep_gdb_mips_hooks kNoMipsHooks = {no_classify, no_tap_sel};
const zor_ep_gdb_mips_hooks* g_mips_hooks = &kNoMipsHooks;

const zor_ep_gdb_mips_hooks* mips_hooks(void)
{
    return g_mips_hooks;
}

}  // namespace

void zor_ep_gdb_set_mips_hooks(const zor_ep_gdb_mips_hooks* hooks)
{
    g_mips_hooks = hooks ? hooks : &kNoMipsHooks;
}

namespace {

constexpr int STOP_BUF = 240000;  // stop reply text, register dump from STOP_DUMP
constexpr int STOP_DUMP = 120000;
constexpr unsigned int CPU_34K = 0x4034;
constexpr int P_REG_MAX = 0x27F;  // highest register number of "p"/"P"

// ---- output ----

void reply_text(gdb_cmd& req, const char* text)
{
    size_t n = std::strlen(text);
    std::memcpy(req.send_buf, text, n + 1);
    req.send_len = static_cast<int>(n);
}

// ---- the packet buffer ----
// One buffer serves every packet: request text from offset 0, reply area from
// ZOR_EP_GDB_REPLY_OFFSET. A nested call (a handler that serves a packet itself) gets a buffer
// of its own for the length of the call.
char* kept_buf = nullptr;
bool kept_busy = false;

class packet_buffer {
   public:
    packet_buffer()
    {
        if (!kept_busy) {
            if (!kept_buf)
                kept_buf = static_cast<char*>(zor_ep_glb_malloc(ZOR_EP_GDB_PACKET_BUF, 1));
            data_ = kept_buf;
            kept_ = data_ != nullptr;
            kept_busy = kept_;
        } else {
            data_ = static_cast<char*>(zor_ep_glb_malloc(ZOR_EP_GDB_PACKET_BUF, 1));
        }
        if (data_) {
            data_[0] = 0;
            std::memset(data_ + ZOR_EP_GDB_REPLY_OFFSET, 0, 64);
        }
    }
    ~packet_buffer()
    {
        if (kept_)
            kept_busy = false;
        else
            std::free(data_);
    }
    packet_buffer(const packet_buffer&) = delete;
    packet_buffer& operator=(const packet_buffer&) = delete;
    char* data() const { return data_; }

   private:
    char* data_ = nullptr;
    bool kept_ = false;
};

// "Server received packet from port %d:" and the packet (an "X" packet up to its ":").
void show_packet(const char* buf, int n)
{
    zor_ep_conf& c = zor_ep_cur();
    int shown = n;
    if (n > 0 && buf[0] == 'X') {
        const void* colon = std::memchr(buf, ':', static_cast<size_t>(n));
        if (colon) shown = static_cast<int>(static_cast<const char*>(colon) - buf) + 1;
    }
    zor_ep_glb_outf(acc_num, c.gdb_mes_show ? ZOR_EP_OUT_ASIS : ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS,
                    "Server received packet from port %d:\n%.*s\n", c.port, shown, buf);
}

// ---- letters ----
// Each takes the filled request and the client; it leaves the reply in the request and returns
// the dispatcher's result for the packet (1 stay, 0 drop the client, -1 break-in failed).

int on_break_in(gdb_cmd& req)
{
    zor_ep_conf& c = zor_ep_cur();
    zor_ep_glb_puts2("[GDB] parse cmd: USER stop command.",
                     "[GDB] command parse: User stop command.\n");
    if (c.ide_test_mode) {
        // No probe behind the slot: nothing runs, nothing to stop.
        req.send_len = -1;
        return 1;
    }
    if (zor_ep_dbg_3(&req)) return 1;
    if (c.cpu_type != CPU_34K || c.vpe_num == 1) return -1;
    // A 34K core: try the break-in on the other VPE's TAP.
    const int step = (c.base_tc_tap != static_cast<int>(c.acc_tap_num)) ? -1 : 1;
    c.acc_tap_num = static_cast<unsigned int>(static_cast<int>(c.acc_tap_num) + step);
    c.current_tc_num += step;
    c.current_vpe_num += step;
    if (c.is_mips)
        mips_hooks()->tap_sel_poll_en(static_cast<int>(c.acc_tap_num) - 1);
    else
        zor_ep_glb_puts(step < 0 ? "Please be careful for ARM debug,not supportted till now!!!"
                                 : "Please be careful for ARM debug ,not supportted till now!!!");
    return zor_ep_dbg_3(&req) ? 1 : -1;
}

// "M"/"X": a length field (hex digits after the first ",") of 2^28 or more, which the layer's
// parser takes as nothing to write.
bool write_length_too_big(const gdb_cmd& req)
{
    const char* t = req.rec_buf;
    const void* comma = std::memchr(t, ',', static_cast<size_t>(req.rec_len));
    if (!comma) return false;
    unsigned long long len = 0;
    for (int i = static_cast<int>(static_cast<const char*>(comma) - t) + 1; i < req.rec_len; ++i) {
        const int v = zor_ep_from_hex(static_cast<unsigned char>(t[i]));
        if (v == ZOR_EP_NOT_HEX) break;
        len = (len << 4) | static_cast<unsigned int>(v);
        if (len >> 28) return true;
    }
    return false;
}

int on_memory_write(gdb_cmd& req)
{
    zor_ep_conf& c = zor_ep_cur();
    if (c.ide_test_mode) {
        zor_ep_dbg_mes(&req, ZOR_EP_REPLY_OK);
        return 1;
    }
    // A write that long cannot be held by any target buffer: refused like the huge read.
    if (write_length_too_big(req)) {
        zor_ep_dbg_mes(&req, ZOR_EP_REPLY_E01);
        return 1;
    }
    if (zor_ep_dbg_mem_acc_mode(&req) == -1) return 1;
    if (c.dejagnu_test && !zor_ep_dbg_dejagnu_constrain(&req)) return 1;
    if (zor_ep_dbg_fast_download(&req)) {
        zor_ep_dbg_mes(&req, ZOR_EP_REPLY_OK);
        c.dbg_load_mem.tm_out_counter = 1;
    }
    return 1;
}

// "P" and "p": a register number of three hex digits above 0x27F.
bool reg_number_too_big(const char* text)
{
    int v = 0;
    for (int i = 1; i <= 3; ++i) v = v * 16 + zor_ep_from_hex(static_cast<unsigned char>(text[i]));
    return v > P_REG_MAX;
}

int on_reg_write(gdb_cmd& req)
{
    const char* t = req.rec_buf;
    if (zor_ep_cur().ide_test_mode) {
        zor_ep_dbg_mes(&req, ZOR_EP_REPLY_OK);
        return 1;
    }
    if (req.rec_len < 2 || !zor_ep_is_hex(t[1])) {
        zor_ep_dbg_mes(&req, ZOR_EP_REPLY_E01);
        return 1;
    }
    if (req.rec_len >= 5 && zor_ep_is_hex(t[2]) && zor_ep_is_hex(t[3]) && t[4] == '=' &&
        reg_number_too_big(t)) {
        zor_ep_dbg_mes(&req, ZOR_EP_REPLY_E02);
        return 1;
    }
    return zor_ep_dbg_up_p(&req) ? 1 : 0;
}

int on_reg_read(gdb_cmd& req)
{
    zor_ep_conf& c = zor_ep_cur();
    const char* t = req.rec_buf;
    if (c.ide_test_mode) {
        reply_text(req, "00000000");
        return 1;
    }
    if (zor_ep_dbg_cpu_type_is_mips() && zor_ep_dbg_cpu_not_mips(c.cpu_type) && !c.p_cmd_en) {
        zor_ep_dbg_mes(&req, ZOR_EP_REPLY_EMPTY);
        return 1;
    }
    bool ok = req.rec_len >= 2 && req.rec_len <= 4;
    for (int i = 1; ok && i < req.rec_len; ++i) ok = zor_ep_is_hex(t[i]);
    if (!ok) {
        zor_ep_dbg_mes(&req, ZOR_EP_REPLY_E01);
        return 1;
    }
    if (req.rec_len == 4 && reg_number_too_big(t)) {
        zor_ep_dbg_mes(&req, ZOR_EP_REPLY_E02);
        return 1;
    }
    return zor_ep_dbg_p(&req) ? 1 : 0;
}

int on_memory_read(gdb_cmd& req)
{
    zor_ep_conf& c = zor_ep_cur();
    if (c.ide_test_mode) {
        reply_text(req, "00000000");
        return 1;
    }
    if (c.is_8051) {
        zor_ep_dbg_m(&req);
        return 1;
    }
    if (req.rec_len <= 2 || !zor_ep_is_hex(req.rec_buf[1])) {
        zor_ep_dbg_mes(&req, ZOR_EP_REPLY_E01);
        return 1;
    }
    if (c.dejagnu_test && !zor_ep_dbg_dejagnu_constrain(&req)) return 1;
    const bool mips = c.is_mips;
    if (mips && c.normal_memory_mode) zor_ep_probe_write(ZOR_EP_PMEM_MODE_WORD, 1);
    BOOL ok = zor_ep_dbg_m(&req);
    if (mips) zor_ep_probe_write(ZOR_EP_PMEM_MODE_WORD, 0);
    return (mips && !ok) ? 0 : 1;
}

// "s" and "S" (and "vCont;s", with the client's socket as well: a stop reply of the step's poll
// goes to that client). A break-in kept for the next resume (see on_continue) makes the step's
// stop an interrupt: GDB's own steps inside "until" or "next" then end with the user's Ctrl-C.
int on_step(gdb_cmd& req, SOCKET sockfd)
{
    zor_ep_conf& c = zor_ep_cur();
    const BOOL queued = c.break_in_queued;
    c.break_in_queued = 0;
    if (c.ide_test_mode) {
        zor_ep_dbg_mes(&req, ZOR_EP_REPLY_OK);
        return 1;
    }
    bool ok = req.rec_len == 1;
    if (req.rec_len == 9) {
        ok = true;
        for (int i = 1; i < 9; ++i) ok = ok && zor_ep_is_hex(req.rec_buf[i]);
    }
    if (!ok) {
        zor_ep_dbg_mes(&req, ZOR_EP_REPLY_E01);
        return 1;
    }
    req.send_len = -1;
    if (queued) c.ret_int_or_trap = 1;
    zor_ep_dbg_s(&req, sockfd);
    return 1;
}

// "c" (and "vCont;c"): no reply now; the stop reply comes from the poll. A break-in that came
// while the core stood stopped, after its stop was reported (it crossed a stop reply on its way),
// interrupts this continue, as the remote protocol has it: the resumed core is broken in on at
// once, and the poll reports that stop as an interrupt. (The break-in's own "OK" is not sent.)
int on_continue(gdb_cmd& req)
{
    zor_ep_conf& c = zor_ep_cur();
    const BOOL queued = c.break_in_queued;
    c.break_in_queued = 0;
    if (c.ide_test_mode) {
        zor_ep_dbg_mes(&req, ZOR_EP_REPLY_OK);
        return 1;
    }
    req.need_ack = 0;
    req.send_len = -1;
    zor_ep_dbg_c(&req);
    if (!c.is_8051) req.send_len = -1;
    if (queued && !c.is_8051) {
        req.rec_buf[0] = 0x03;
        req.rec_len = 1;
        (void)zor_ep_dbg_3(&req);
        c.break_in_queued = 0;
        req.send_len = -1;
    }
    return 1;
}

int on_v(gdb_cmd& req, SOCKET sockfd)
{
    if (zor_ep_cur().is_8051) {
        zor_ep_dbg_v(&req);
        return 1;
    }
    const char* semi = req.rec_len > 1
                           ? static_cast<const char*>(std::memchr(
                                 req.rec_buf + 1, ';', static_cast<size_t>(req.rec_len - 1)))
                           : nullptr;
    const char what = (semi && semi + 1 < req.rec_buf + req.rec_len) ? semi[1] : 0;
    switch (what) {
        case 's':
        case 'S':
            req.rec_buf[0] = 's';
            req.rec_buf[1] = 0;
            req.rec_len = 1;
            return on_step(req, sockfd);
        case '?':
            zor_ep_dbg_v(&req);
            return 1;
        case 'c':
        case 'C':
            return on_continue(req);
        default:
            zor_ep_dbg_mes(&req, ZOR_EP_REPLY_EMPTY);
            return 1;
    }
}

// An IDE test mode reply of "OK", else the handler (0 drops the client).
int ide_ok_or(gdb_cmd& req, BOOL (*handler)(gdb_cmd*))
{
    if (zor_ep_cur().ide_test_mode) {
        zor_ep_dbg_mes(&req, ZOR_EP_REPLY_OK);
        return 1;
    }
    return handler(&req) ? 1 : 0;
}

int handled_or_drop(BOOL ok)
{
    return ok ? 1 : 0;
}

int dispatch(gdb_cmd& req, SOCKET sockfd)
{
    zor_ep_conf& c = zor_ep_cur();
    const unsigned char first = static_cast<unsigned char>(req.rec_buf[0]);
    switch (first) {
        case 0x03:
            return on_break_in(req);
        case '?':
            reply_text(req, "S05");
            return 1;
        case 'D':
            // IDE test mode has no probe to detach from.
            if (c.ide_test_mode)
                reply_text(req, "OK");
            else
                zor_ep_dbg_up_d(&req);
            zor_ep_glb_puts("[GDB] Parse command: Client distached from remote system.");
            return 1;  // the client is dropped after the reply
        case 'F':
            if (!c.file_io_sup) {
                zor_ep_dbg_mes(&req, ZOR_EP_REPLY_EMPTY);
                return 1;
            }
            return handled_or_drop(zor_ep_dbg_up_f(&req));
        case 'G':
            zor_ep_dbg_up_g(&req);
            return 1;
        case 'H':
            c.tc_num_g_bufed = 0;  // another thread's registers from now on
            zor_ep_dbg_up_h(&req);
            return 1;
        case 'M':
        case 'X':
            return on_memory_write(req);
        case 'P':
            return on_reg_write(req);
        case 'Q':
            return handled_or_drop(zor_ep_dbg_up_q(&req));
        case 'S':
        case 's':
            return on_step(req, sockfd);
        case 'T':
            zor_ep_dbg_up_t(&req);
            return 1;
        case 'Y':
        case 'y':
            return handled_or_drop(zor_ep_dbg_y(&req));
        case 'Z':
            return ide_ok_or(req, zor_ep_dbg_up_z);
        case 'c':
            return on_continue(req);
        case 'g':
            if (c.ide_test_mode) {
                reply_text(req, "00000000");
                return 1;
            }
            return handled_or_drop(zor_ep_dbg_g(&req));
        case 'k':
            zor_ep_glb_puts("[GDB] parse cmd: Received debugger kill request, quit.");
            zor_ep_dbg_k(&req);
            return 1;  // the client is dropped after the reply
        case 'm':
            return on_memory_read(req);
        case 'p':
            return on_reg_read(req);
        case 'q':
            return handled_or_drop(zor_ep_dbg_q(&req));
        case 'r':
            return handled_or_drop(zor_ep_dbg_r(&req));
        case 'v':
            return on_v(req, sockfd);
        case 'z':
            return ide_ok_or(req, zor_ep_dbg_z);
        default:
            // The letter, or nothing for the empty packet.
            zor_ep_glb_outf(acc_num, c.gdb_mes_show ? ZOR_EP_OUT_ASIS : ZOR_EP_OUT_NONE,
                            ZOR_EP_OUT_ASIS, "[GDB] command: unsupported packet: %.*s\n",
                            req.rec_len > 0 ? 1 : 0, req.rec_buf);
            zor_ep_dbg_mes(&req, ZOR_EP_REPLY_EMPTY);
            return 1;
    }
}

// Remembers the reply for a resend and sends it (with the packet's "+" when that is still
// held). FALSE when the client is gone. The peer is not asked for before every reply: a failed
// write says the client is gone, and only then is the peer looked at to tell how.
bool send_reply(SOCKET sockfd, const gdb_cmd& req)
{
    zor_ep_conf& c = zor_ep_cur();
    int len = req.send_len;
    if (len > ZOR_EP_GDB_REPLY_MAX) len = ZOR_EP_GDB_REPLY_MAX;
    std::memcpy(c.last_packet_buf, req.send_buf, static_cast<size_t>(len));
    c.last_packet_len = len;
    if (zor_ep_gdb_put_packet(sockfd, req.send_buf, len) != 1) {
        zor_ep_glb_puts(zor_ep_plat_sock_connected(sockfd) ? "client is disconnected!"
                                                           : "Socket is disconneted!");
        return false;
    }
    return true;
}

// The "+" of the packet being served is held back while its reply is made, so that a reply
// made at once leaves in the same write. As soon as the reply has to wait (for the probe, for
// the target: any pause or wait for input of the driver), the "+" goes out on its own first,
// so that the client never sends the packet again. At the end of the packet it goes out at the
// latest (a packet without a reply now, a handler that refused).
class held_ack {
   public:
    held_ack()
    {
        zor_ep_gdb_defer_ack(TRUE);
        zor_ep_plat_notice_next_wait(send_now, nullptr);
    }
    ~held_ack()
    {
        zor_ep_plat_notice_next_wait(nullptr, nullptr);
        zor_ep_gdb_defer_ack(FALSE);
        (void)zor_ep_gdb_send_ack();
    }
    held_ack(const held_ack&) = delete;
    held_ack& operator=(const held_ack&) = delete;

   private:
    static void send_now(void*) { (void)zor_ep_gdb_send_ack(); }
};

}  // namespace

namespace {
bool resumed_now = false;  // the last packet resumed the target
}  // namespace

BOOL zor_ep_gdb_take_resumed(void)
{
    const bool r = resumed_now;
    resumed_now = false;
    return r ? 1 : 0;
}

int zor_ep_gdb_parse_cmd(SOCKET sockfd, int sec_time)
{
    (void)sec_time;
    zor_ep_conf& c = zor_ep_cur();
    packet_buffer pb;
    char* buf = pb.data();
    if (!buf) return -1;
    if (!c.last_packet_buf) {
        c.last_packet_buf = static_cast<char*>(zor_ep_glb_malloc(ZOR_EP_GDB_PACKET_BUF, 1));
        c.last_packet_len = 0;
        if (!c.last_packet_buf) return -1;
    }

    held_ack ack;
    int n = zor_ep_gdb_get_packet(sockfd, buf, 0);
    zor_ep_gdb_defer_ack(FALSE);  // only this packet's "+" is held
    const bool empty = n == ZOR_EP_GDB_PKT_EMPTY;
    if (empty) n = 0;  // served like an unknown packet: the empty reply
    if (n == ZOR_EP_GDB_PKT_TOO_LONG) {
        zor_ep_gdb_put_packet(sockfd, "E47", 3);
        return 0;
    }
    if (n == ZOR_EP_GDB_PKT_NONE) return 1;
    if (n < 0) {
        zor_ep_glb_puts2("Socket message: get packet failed", "[GDB] command: get packet failed\n");
        return -1;
    }
    if (n == 0 && !empty) {
        zor_ep_glb_puts("Socket message: read socket return 0, client disconnect!");
        return 0;
    }
    show_packet(buf, n);

    if (n == 1 && buf[0] == '-') {
        if (c.last_packet_len >= 0 &&
            zor_ep_gdb_put_packet(sockfd, c.last_packet_buf, c.last_packet_len) != 1)
            return 0;
        return 1;
    }

    gdb_cmd req;
    std::memset(&req, 0, sizeof req);
    req.need_ack = 1;
    req.rec_buf = buf;
    req.rec_len = n;
    req.send_buf = buf + ZOR_EP_GDB_REPLY_OFFSET;
    req.send_len = 0;

    const char first = buf[0];
    const bool mem_write = first == 'M' || first == 'X';
    if (c.dbg_load_mem.collect_flag && !mem_write) {
        zor_ep_dbg_wr_data2memory();
        c.dbg_load_mem.tm_out_counter = 0;
    }
    // The packet after a run of writes (this one closed it, or the quiet wait wrote it out)
    // answers for the run when its write failed.
    if (first != 0x03 && !mem_write && zor_ep_dbg_take_run_failure()) {
        zor_ep_dbg_mes(&req, ZOR_EP_REPLY_E01);
        return send_reply(sockfd, req) ? 1 : 0;
    }
    if (first != 0x03) c.ret_int_or_trap = 0;
    // The data cache of an ARM core is written back once after a run of memory writes.
    if (!c.is_mips && !c.is_8051 && !c.is_riscv && !c.ide_test_mode) {
        if (mem_write) {
            c.arm_dcache_op_over = 1;
        } else if (c.arm_dcache_op_over == 1) {
            c.arm_dcache_op_over = 3;
            zor_ep_dbg_dcache_wbinv();
        }
    }

    resumed_now = first != 0 && std::strchr("cCsSvF", first) != nullptr;
    int result = dispatch(req, sockfd);
    if (result != 1) return result;  // a refusing handler or a failed break-in: nothing is sent
    if (req.send_len >= 0 && !send_reply(sockfd, req)) return 0;
    return (first == 'k' || first == 'D') ? 0 : 1;
}

// ---- stop poll ----------------------------------------------------------------------------

BOOL zor_ep_gdb_rst_watch_gen(unsigned int fpga_ver)
{
    return zor_ep_probe_gen(fpga_ver).reset_watch;
}

void zor_ep_gdb_rst_report(unsigned char reg19)
{
    if (reg19 & ZOR_EP_RST_TRIGGERED) {
        zor_ep_probe_set_reg(ZOR_EP_PREG_RST, ZOR_EP_RST_PULSE5);
        if (zor_ep_probe_rd_reg(ZOR_EP_PREG_RST) & ZOR_EP_RST_TRIGGERED)
            zor_ep_glb_puts("Reset trig bit clear failed!");
        else
            zor_ep_probe_set_reg(ZOR_EP_PREG_RST, 0);
    }
    if (!zor_ep_probe_target_reset_unactive())
        zor_ep_glb_puts(
            "Target reset is tied to low , please check the connection or the "
            "target board reset signal !");
    else
        zor_ep_glb_puts("Target is being reset outside. Please re-connect to ZOR Probe Driver!");
}

namespace {

// 8 hex digits of register `num` of a "g" dump.
unsigned int dump_word(const char* dump, int num)
{
    return zor_ep_buf2reg(dump + num * 8);
}

// "T05watch:<address>;" for the lowest hit data-breakpoint channel in use, else "T05".
int watch_or_trap(char* out)
{
    zor_ep_conf& c = zor_ep_cur();
    const unsigned int hits = c.dsu_dbs & 0x7FFF;
    for (int i = 0; i < 15; ++i) {
        if ((hits & (1u << i)) && c.dsu_db_va[i] == 1) {
            std::memcpy(out, "T05watch:", 9);
            zor_ep_reg2buf(c.dsu_dba[i], out + 9);
            out[17] = ';';
            return 18;
        }
    }
    std::memcpy(out, "T05", 3);
    return 3;
}

// The signal part of a MIPS stop reply from the saved CP0 Debug register.
int stop_signal(char* out)
{
    zor_ep_conf& c = zor_ep_cur();
    const unsigned int d = c.dreg;
    if (c.ret_int_or_trap) {
        std::memcpy(out, "T02", 3);
        return 3;
    }
    if (d & 0x2) {
        std::memcpy(out, "T05", 3);
        return 3;
    }
    if (d & ((1u << 2) | (1u << 3) | (1u << 18) | (1u << 19))) {
        zor_ep_dbg_get_hw_bp_stu();
        return watch_or_trap(out);
    }
    if (d & (0x1 | 0x10)) {
        std::memcpy(out, "T05", 3);
        return 3;
    }
    return watch_or_trap(out);
}

// Appends "name:" and register `num` of the dump, then ";".
int append_reg(char* out, const char* name, const char* dump, int num)
{
    size_t n = std::strlen(name);
    std::memcpy(out, name, n);
    std::memcpy(out + n, dump + num * 8, 8);
    out[n + 8] = ';';
    return static_cast<int>(n + 9);
}

// The thread-context fields of a 34K stop and the "thread:" field.
int mt_fields(char* out, const char* dump)
{
    zor_ep_conf& c = zor_ep_cur();
    if (static_cast<int>(c.acc_tap_num) != c.base_tc_tap) {
        c.vpe_status[0] = 2;
        c.vpe_status[1] = 1;
        if (c.vpe_debug[1] == 0) c.vpe_debug[1] = 1;
    } else {
        if (c.vpe_debug[0] == 0) c.vpe_debug[0] = 1;
        c.vpe_status[0] = 1;
        c.vpe_status[1] = 2;
    }
    struct mt_reg {
        unsigned int* field;
        int plain, vkit;  // register numbers in the dump without and with VKIT_DEBUG
    };
    const mt_reg regs[] = {
        {&c.tc_bind, 149, 140}, {&c.tc_status, 148, 108}, {&c.tc_restart, 150, 172},
        {&c.tc_halt, 151, 204}, {&c.vpe_conf0, 116, 139}, {&c.mvp_ctl, 115, 106},
    };
    for (const mt_reg& r : regs) {
        unsigned int v = dump_word(dump, c.VKIT_DEBUG ? r.vkit : r.plain);
        *r.field = c.ejtag_endian ? v : zor_ep_big2little(v);
    }
    if (c.dbg_mes_show)
        zor_ep_glb_printf("MVP Ctl = 0x%x; VPE Conf0 = 0x%x;\n", c.mvp_ctl, c.vpe_conf0);
    const unsigned int tc = (c.tc_bind >> 21) & 0xFF;
    if (tc <= 1) {
        c.current_tc_num = static_cast<int>(tc);
        c.current_vpe_num = static_cast<int>(c.tc_bind & 0xF);
        c.tc_num_g = static_cast<int>(tc);
    } else {
        zor_ep_glb_puts("Get TC number failed!");
    }
    int len = append_reg(out, "25:", dump, 37);
    len += append_reg(out + len, "1d:", dump, 29);
    len += std::snprintf(out + len, 16, "thread:%02x;", (tc + 1) & 0xFF);
    return len;
}

// Builds the stop reply of a MIPS core in debug mode into buf and sends it (or the File-I/O
// request that the stop stands for). FALSE when it could not be sent.
bool report_mips_stop(SOCKET sockfd, char* buf)
{
    zor_ep_conf& c = zor_ep_cur();
    char* dump = buf + STOP_DUMP;
    unsigned int dreg = 0;
    zor_ep_probe_read(ZOR_EP_PMEM_DEBUG_WORD, &dreg);
    c.dreg = dreg;
    zor_ep_dbg_hw_bp_stu();

    char g_text[2] = "g";
    gdb_cmd req;
    std::memset(&req, 0, sizeof req);
    req.need_ack = 1;
    req.rec_buf = g_text;
    req.rec_len = 1;
    req.send_buf = dump;
    c.run = 0;  // stopped, at a breakpoint or at a File-I/O call alike
    if (c.mips_stop_kept == 2) c.ret_int_or_trap = 1;
    c.mips_stop_kept = 0;
    c.mips_fileio_call = 0;
    c.tc_num_g_bufed = 0;
    if (c.cpu_type == CPU_34K)
        zor_ep_dbg_g(&req);
    else
        zor_ep_dbg_rd_reg_all(&req);
    // The register text of the stop is kept for the "g" that follows it.
    int image = req.send_len;
    if (image < 0) image = 0;
    if (image > ZOR_EP_GDB_TC_G_BUF) image = ZOR_EP_GDB_TC_G_BUF;
    std::memcpy(tc_num_g_reg_buf, dump, static_cast<size_t>(image));
    tc_num_g_reg_len = image;
    c.tc_num_g_bufed = image > 0;

    zor_ep_pc_dr_mem_wr_2(ZOR_EP_PMEM_CMD_WORD, 0, ZOR_EP_PMEM_DONE_WORD, 0);
    unsigned int back = 0;
    zor_ep_probe_read(ZOR_EP_PMEM_CMD_WORD, &back);
    zor_ep_probe_read(ZOR_EP_PMEM_DONE_WORD, &back);

    int len = 0;
    if (!c.ret_int_or_trap) len = zor_ep_gdb_file_io(buf);
    c.mips_fileio_call = len > 0;
    if (len <= 0) {
        if (c.dbg_mes_show)
            zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE,
                            "Received trap , CP0 Debug Register = 0x%x\n", c.dreg);
        mips_hooks()->classify_stop();
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS,
                        "Received trap , Debug Register = 0x%x\n", c.dreg);
        c.run = 0;
        len = stop_signal(buf);
        if (c.cpu_type == CPU_34K) {
            len += mt_fields(buf + len, dump);
        } else {
            len += append_reg(buf + len, "25:", dump, 37);
            len += append_reg(buf + len, "1d:", dump, 29);
        }
    }
    return zor_ep_gdb_put_packet(sockfd, buf, len) == 1;
}

}  // namespace

int zor_ep_gdb_poll(SOCKET sockfd)
{
    zor_ep_conf& c = zor_ep_cur();
    if (zor_ep_gdb_rst_watch_gen(c.fpga_ver) && !c.rst_input_mask) {
        unsigned char r = zor_ep_probe_rd_reg(ZOR_EP_PREG_RST);
        if (!(r & ZOR_EP_RST_RELEASED) || (r & ZOR_EP_RST_TRIGGERED)) {
            zor_ep_gdb_rst_report(r);
            return -2;
        }
        if (zor_ep_probe_gen(c.fpga_ver).core_reset_check && !c.is_8051 && c.rst_polling_check &&
            !(zor_ep_probe_rd_reg(ZOR_EP_PREG_PRACC_STU) & ZOR_EP_PRACC_STU_CORE))
            zor_ep_glb_printf("Config %d CORE May be Reset!\n", acc_num);
    }
    if (c.is_riscv)
        return zor_ep_backend_op<&zor_ep_backend_ops::poll>(ZOR_EP_FAMILY_RISCV)(sockfd);
    if (!zor_ep_dbg_cpu_type_is_mips())
        return zor_ep_backend_op<&zor_ep_backend_ops::poll>(ZOR_EP_FAMILY_ARM)(sockfd);

    unsigned int done = 0;
    // A stop that a request saw first is reported without reading the done word again: the
    // request's own command has cleared it since.
    if (!c.mips_stop_kept) zor_ep_probe_read(ZOR_EP_PMEM_DONE_WORD, &done);
    if (c.mips_stop_kept || (done >> 16) == 0x5555) {
        if (c.power_off_check) zor_ep_probe_mips_polling_en();
        char* buf = static_cast<char*>(zor_ep_glb_malloc(STOP_BUF, 1));
        if (!buf) return 0;
        const bool sent = report_mips_stop(sockfd, buf);
        std::free(buf);
        if (!sent) return -1;
    }
    if (c.pcsample_start) zor_ep_dbg_pc_sample();
    return 0;
}
