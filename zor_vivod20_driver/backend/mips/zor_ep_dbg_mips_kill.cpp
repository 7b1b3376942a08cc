// Kill, reset and the File-I/O reply of a MIPS slot (see zor_ep_dbg_mips_kill.h).
#include "zor_ep_dbg_mips_kill.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mips.h"
#include "zor_ep_dbg_mips_bp.h"
#include "zor_ep_dbg_mips_mem.h"
#include "zor_ep_dbg_mips_query.h"
#include "zor_ep_dbg_mips_regs.h"
#include "zor_ep_global.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_mips.h"

namespace {

// Offsets in the File-I/O parameter block.
constexpr unsigned int kFioResult = 4, kFioErrno = 8;
// The save area's word of the PC (register 37).
constexpr unsigned int kSavePc = 37;
// The handler gets its save-registers command only once the resumed core has left debug mode.
constexpr unsigned int kFioResumePauseMs = 50;
// The "c" request of the File-I/O reply: its text, and its reply area 24 bytes in.
constexpr size_t kResumeBuf = 128, kResumeReply = 24;
// The "M" request of a word write: "M" + 8 address digits + ",4:" + 8 data digits, its reply
// area 24 bytes in.
constexpr int kWordReqLen = 20;
constexpr size_t kWordReply = 24, kWordBuf = 64;

zor_ep_conf& cur()
{
    return config[acc_num];
}

// A slot in IDE test mode has no probe behind it: the packets are answered "OK" and touch
// nothing.
bool no_probe(gdb_cmd* req)
{
    if (!cur().ide_test_mode) return false;
    zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
    return true;
}

bool is_sep(char ch)
{
    return ch == ',' || ch == ':';
}

// One hex field of the "F" text from `*i` to the next separator or the end; a "-" marks it
// negative. `*i` is left at the separator (or the end).
unsigned int fio_field(const gdb_cmd* req, int* i, bool* neg)
{
    unsigned int v = 0;
    for (; *i < req->rec_len && !is_sep(req->rec_buf[*i]); ++*i) {
        const char ch = req->rec_buf[*i];
        if (ch == '-') {
            if (neg != nullptr) *neg = true;
            continue;
        }
        const int d = zor_ep_from_hex(static_cast<unsigned char>(ch));
        if (d != ZOR_EP_NOT_HEX) v = 16 * v + static_cast<unsigned int>(d);
    }
    return v;
}

}  // namespace

BOOL zor_ep_dbg_mips_wr_word(unsigned int addr, unsigned int value, BOOL* dropped)
{
    char buf[kWordBuf] = {};
    buf[0] = 'M';
    zor_ep_reg2buf(addr, buf + 1);
    std::memcpy(buf + 9, ",4:", 3);
    if (cur().ejtag_endian)
        zor_ep_reg2buf(value, buf + 12);
    else
        zor_ep_reg2buf_lit(value, buf + 12);
    gdb_cmd req{};
    req.need_ack = 1;
    req.rec_buf = buf;
    req.rec_len = kWordReqLen;
    req.send_buf = buf + kWordReply;
    const BOOL ok = zor_ep_dbg_mips_up_m(&req);
    if (dropped != nullptr) *dropped = ok ? 0 : 1;
    if (!ok) return 0;
    // An error reply is a failed write as well.
    return req.send_len > 0 && req.send_buf[0] == 'E' ? 0 : 1;
}

BOOL zor_ep_dbg_mips_k(gdb_cmd* req)
{
    if (no_probe(req) || zor_ep_dbg_mips_tck_guard(req)) return 1;
    zor_ep_conf& c = cur();
    zor_ep_dbg_mips_disa_break();
    // The core runs on without the debugger.
    if (c.detach_run) (void)zor_ep_dbg_mips_c_core();
    zor_ep_probe_mips_polling_disa();
    cur().run = 1;
    zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
    return 1;
}

BOOL zor_ep_dbg_mips_r(gdb_cmd* req)
{
    if (no_probe(req) || zor_ep_dbg_mips_tck_guard(req)) return 1;
    zor_ep_dbg_mips_disa_break();
    (void)zor_ep_probe_rst_board();
    zor_ep_probe_mips_polling_disa();
    zor_ep_conf& c = cur();
    c.run = 1;
    c.tc_num_g_bufed = 0;
    c.mips_stop_kept = 0;
    c.mips_fileio_call = 0;
    // The reset core runs from its reset vector: it is taken back into debug mode as the
    // bring-up does, and its registers are read as at a stop. A core that cannot be stopped
    // stays running, and the handler's requests are refused until a break-in stops it.
    zor_ep_probe_mips_polling_en();
    if (zor_ep_probe_mips_2debug(0)) {
        std::vector<char> text(ZOR_EP_MIPS_REG_BUF_WORDS * 8 + 1);
        gdb_cmd regs{};
        regs.send_buf = text.data();
        zor_ep_dbg_mips_rd_reg_all(&regs);
        (void)zor_ep_dbg_mips_mbox_clear();
    }
    zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
    return 1;
}

BOOL zor_ep_dbg_mips_up_f(gdb_cmd* req)
{
    if (no_probe(req) || zor_ep_dbg_mips_tck_guard(req)) return 1;
    if (!cur().mips_fileio_call) {
        // No call waits for this reply: nothing to answer, and the core must not be resumed
        // past an instruction that made no call.
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    cur().mips_fileio_call = 0;
    // "F" result [, errno [, "C"]]: the fields end at "," or ":"; what follows is not read.
    int i = 1;
    bool neg = false;
    unsigned int result = fio_field(req, &i, &neg);
    unsigned int err = 0;
    bool interrupted = false;
    if (i < req->rec_len) {
        ++i;
        err = fio_field(req, &i, nullptr);
        interrupted = i + 1 < req->rec_len && req->rec_buf[i + 1] == 'C';
    }
    if (neg) result = 0u - result;

    zor_ep_conf& c = cur();
    (void)zor_ep_dbg_mips_wr_word(c.file_io_base_addr + kFioResult, result);
    (void)zor_ep_dbg_mips_wr_word(c.file_io_base_addr + kFioErrno, err);
    // Resume past the SDBBP that made the call (a 16-bit one in MIPS16 mode).
    cur().depc_buf += (cur().depc_buf & 1u) ? 2u : 4u;

    char* buf = static_cast<char*>(zor_ep_glb_malloc(kResumeBuf, 1));
    if (buf == nullptr) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    buf[0] = 'c';
    gdb_cmd resume{};
    resume.need_ack = 0;
    resume.rec_buf = buf;
    resume.rec_len = 1;
    resume.send_buf = buf + kResumeReply;

    BOOL result_ok = 1;
    if (interrupted) {
        // GDB's user interrupted the call: the core never left debug mode, so the stop that
        // the call made is reported as the interrupt's (from the poll, after the empty reply),
        // at the instruction after the call. The saved PC says so, for the stop reply and for
        // every request served before it.
        (void)zor_ep_probe_write(ZOR_EP_PMEM_REG_SAVE + 4u * kSavePc, c.depc_buf);
        (void)zor_ep_probe_write(ZOR_EP_PMEM_DEPC_WORD, c.depc_buf);
        c.tc_num_g_bufed = 0;
        c.mips_stop_kept = 2;
        req->send_len = 0;
    } else {
        if (zor_ep_dbg_mips_c(&resume)) {
            zor_ep_glb_sleep(kFioResumePauseMs);
            (void)zor_ep_probe_mem_wr_2(ZOR_EP_PMEM_CMD_WORD, ZOR_EP_MIPS_CMD_SAVE_REGS,
                                        ZOR_EP_PMEM_DONE_WORD, 0);
        }
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
    }
    std::free(buf);
    return result_ok;
}
