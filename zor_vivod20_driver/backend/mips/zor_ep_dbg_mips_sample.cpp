// PC and data sampling of a running MIPS core (see the header).
#include "zor_ep_dbg_mips_sample.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "zor_ep_conf.h"
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_backend.h"
#include "zor_ep_dbg_mips_regs.h"
#include "zor_ep_global.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_probe_mips.h"

namespace {

zor_ep_conf& cur()
{
    return config[acc_num];
}

// Slots whose TAP can take part: a TAP index beyond the slot records has no record to ask.
constexpr int kSlots = static_cast<int>(sizeof config / sizeof config[0]);

bool takes_part(int tap)
{
    return tap >= 0 && tap < kSlots && config[tap].pc_sample_en;
}

// The DCR through the MIPS memory handlers: the request text and the reply area in one buffer.
struct dcr_request {
    char buf[256] = {};
    gdb_cmd req{};

    dcr_request()
    {
        req.rec_buf = buf;
        req.send_buf = buf + 128;
    }
    // A reply that reports an error (or none) is a failed access, whatever the handler returned.
    bool replied_ok(BOOL handled) const
    {
        return handled && req.send_len > 0 && req.send_buf[0] != 'E';
    }
};

bool dcr_write(unsigned int value)
{
    dcr_request r;
    std::memcpy(r.buf, "Mff300000,4:", 12);
    if (cur().ejtag_endian)
        zor_ep_reg2buf(value, r.buf + 12);
    else
        zor_ep_reg2buf_lit(value, r.buf + 12);
    r.req.rec_len = 20;
    const BOOL handled = zor_ep_backend_op<&zor_ep_backend_ops::up_m>(ZOR_EP_FAMILY_MIPS)(&r.req);
    return r.replied_ok(handled);
}

bool dcr_read(unsigned int* value)
{
    dcr_request r;
    std::memcpy(r.buf, "mff300000,4", 11);
    r.req.rec_len = 11;
    const BOOL handled = zor_ep_backend_op<&zor_ep_backend_ops::m>(ZOR_EP_FAMILY_MIPS)(&r.req);
    if (!r.replied_ok(handled)) return false;
    // The handler leaves the word it read at the start of the data window.
    return zor_ep_probe_read(ZOR_EP_PMEM_DATA_WINDOW, value) != 0;
}

// Selects TAP `tap` for the sampler: channel `tap`, and the TAP index in register 18 beside the
// TAP count `count_bits` (bits 7..4 as read).
void select_tap(int tap, unsigned int count_bits)
{
    (void)zor_ep_probe_set_reg(ZOR_EP_PREG_CHANNEL, (unsigned int)tap);
    (void)zor_ep_probe_set_reg(ZOR_EP_PREG_TAP_NUM, count_bits | ((unsigned int)tap & 0x0Fu));
}

// Appends the buffer's pairs to the open sample file, numbered on from `pcsample_count`.
bool write_samples(zor_ep_conf& c, const std::vector<unsigned int>& words)
{
    char line[96];
    for (unsigned int k = 0; k < ZOR_EP_MIPS_SAMPLE_PAIRS; ++k) {
        const int n = zor_ep_dbg_mips_sample_line(c.pcsample_count + (int)k + 1, words[2 * k],
                                                  words[2 * k + 1], line);
        if (std::fwrite(line, 1, (size_t)n, c.file_pcsample_hdl) != (size_t)n) return false;
    }
    c.pcsample_count += ZOR_EP_MIPS_SAMPLE_PAIRS;
    return std::fflush(c.file_pcsample_hdl) == 0;
}

// Opens the sample file anew (truncating it) with its header; none when it cannot be created.
FILE* create_sample_file(const char* name)
{
    FILE* fp = std::fopen(name, "wt");
    if (fp == nullptr) return nullptr;
    if (std::fputs(ZOR_EP_PCSAMPLE_HEADER, fp) < 0) {
        std::fclose(fp);
        return nullptr;
    }
    return fp;
}

// After a failure the file may hold a cut line: close it, so that the next collection starts a
// new one.
void drop_sample_file(zor_ep_conf& c)
{
    zor_ep_dbg_sample_close(c);
}

int collect(zor_ep_conf& c, unsigned int count_bits)
{
    const int own = (int)c.acc_tap_num - 1;
    // Start every other TAP that takes part (the own TAP was started first).
    for (int i = 0; i < c.tap_total_num; ++i) {
        if (i == own || !takes_part(i)) continue;
        select_tap(i, count_bits);
        (void)zor_ep_probe_set_reg(ZOR_EP_PREG_SAMPLE_CTL, ZOR_EP_SAMPLE_START);
    }
    // Wait (bounded) while the probe is still filling its buffer.
    unsigned char busy = zor_ep_probe_rd_reg(ZOR_EP_PREG_SAMPLE_STU);
    for (unsigned int n = 0; n < ZOR_EP_MIPS_SAMPLE_POLLS && busy == ZOR_EP_SAMPLE_BUSY; ++n)
        busy = zor_ep_probe_rd_reg(ZOR_EP_PREG_SAMPLE_STU);
    // Stop them all, the own TAP included.
    for (int i = 0; i < c.tap_total_num; ++i) {
        if (!takes_part(i)) continue;
        select_tap(i, count_bits);
        (void)zor_ep_probe_set_reg(ZOR_EP_PREG_SAMPLE_CTL, ZOR_EP_SAMPLE_STOP);
        (void)zor_ep_probe_set_reg(ZOR_EP_PREG_SAMPLE_CTL, 0);
        c.pcsample_start = 1;
    }
    if (c.pcsample_file_name[0] == '\0') {
        c.pcsample_start = 0;
        zor_ep_glb_puts2("No pcsample file name set!", "No pcsample file name set!\n");
        return ZOR_EP_MIPS_SAMPLE_NO_FILE;
    }
    std::vector<unsigned int> words(ZOR_EP_MIPS_SAMPLE_WORDS, 0);
    spp_sec_tp sec = {ZOR_EP_PMEM_DATA_WINDOW, words.data(), ZOR_EP_MIPS_SAMPLE_WORDS, FALSE};
    const BOOL read = zor_ep_probe_wr_addr_inc(&sec);
    (void)zor_ep_probe_rd_reg(ZOR_EP_PREG_SAMPLE_STU);
    if (!read) {
        // Nothing trustworthy to write: a buffer that was not read is no sample.
        c.pcsample_start = 0;
        zor_ep_glb_puts("Read pcsample buffer failed!");
        return ZOR_EP_MIPS_SAMPLE_FAILED;
    }
    if (c.file_pcsample_hdl == nullptr) {
        c.file_pcsample_hdl = create_sample_file(c.pcsample_file_name);
        c.pcsample_count = 0;
        if (c.file_pcsample_hdl == nullptr) {
            c.pcsample_start = 0;
            zor_ep_glb_say(acc_num, "Can not create pcsample file %s!", c.pcsample_file_name);
            return ZOR_EP_MIPS_SAMPLE_FAILED;
        }
    }
    if (!write_samples(c, words)) {
        drop_sample_file(c);
        zor_ep_glb_say(acc_num, "Write pcsample file %s failed!", c.pcsample_file_name);
        return ZOR_EP_MIPS_SAMPLE_FAILED;
    }
    return ZOR_EP_MIPS_SAMPLE_WRITTEN;
}

BOOL sampling_pass(int mode)
{
    if (!zor_ep_dbg_mips_pcsample_enable(mode)) return 0;
    (void)zor_ep_dbg_mips_pc_sample_c(mode);
    if (zor_ep_dbg_mips_pc_sample() != ZOR_EP_MIPS_SAMPLE_WRITTEN) return 0;
    return zor_ep_dbg_mips_c_pcsample_rn();
}

}  // namespace

int zor_ep_dbg_mips_sample_line(int num, unsigned int pc, unsigned int info, char* out)
{
    const int n = std::snprintf(out, 96, "%8d\t\t\t0x%8x\t\t\t%8d\t\t\t%8d\t\t\t\n", num, pc,
                                (int)(info & 0xFFu), (int)(info & 0xFF00u));
    return n < 96 ? n : 95;
}

BOOL zor_ep_dbg_mips_pcsample_core_runs(void)
{
    if (!cur().pc_sample_en) return 0;
    return zor_ep_mips_ctl_in_debug(zor_ep_probe_mips_rd_ctl()) ? 0 : 1;
}

int zor_ep_dbg_mips_pcsample_reg_text(char* out)
{
    std::vector<zor_ep_mips_regfile> saved(1);
    (void)zor_ep_dbg_mips_rd_regfile(saved.data(), cur());
    const int n = zor_ep_dbg_mips_reg_text(cur(), saved[0], out);
    out[n] = '\0';
    return n;
}

BOOL zor_ep_dbg_mips_pcsample_enable(int mode)
{
    zor_ep_conf& c = cur();
    c.dsu_dcr |= mode == ZOR_EP_MIPS_SAMPLE_DATA ? ZOR_EP_MIPS_DCR_DASE : ZOR_EP_MIPS_DCR_PCSE;
    c.dsu_dcr &= ~ZOR_EP_MIPS_DCR_PCR;
    if (!dcr_write(c.dsu_dcr)) return 0;
    unsigned int dcr = 0;
    if (!dcr_read(&dcr)) return 0;
    c.dsu_dcr = dcr;
    return 1;
}

BOOL zor_ep_dbg_mips_pc_sample_c(int mode)
{
    if (mode == ZOR_EP_MIPS_SAMPLE_PC || mode == ZOR_EP_MIPS_SAMPLE_DATA) {
        (void)zor_ep_dbg_mips_c_core();
        zor_ep_glb_sleep(ZOR_EP_MIPS_SAMPLE_RUN_MS);
    }
    zor_ep_probe_mips_polling_disa();
    zor_ep_glb_sleep(ZOR_EP_MIPS_SAMPLE_STOP_MS);
    return 1;
}

int zor_ep_dbg_mips_pc_sample(void)
{
    zor_ep_conf& c = cur();
    (void)zor_ep_probe_set_reg(ZOR_EP_PREG_SAMPLE_CTL, ZOR_EP_SAMPLE_START);
    const unsigned int count_bits = zor_ep_probe_rd_reg(ZOR_EP_PREG_TAP_NUM) & 0xF0u;
    const int r = collect(c, count_bits);
    // The probe's channel and TAP selection are the slot's own again.
    select_tap((int)c.acc_tap_num - 1, count_bits);
    return r;
}

BOOL zor_ep_dbg_mips_c_pcsample_rn(void)
{
    if (zor_ep_dbg_mips_3_core()) return 1;
    zor_ep_glb_puts2("Stop failed!", "Stop failed!\n");
    return 0;
}

BOOL zor_ep_dbg_mips_c_pcsample(gdb_cmd* req)
{
    (void)req;
    return sampling_pass(ZOR_EP_MIPS_SAMPLE_PC);
}

BOOL zor_ep_dbg_mips_c_datasample(gdb_cmd* req)
{
    (void)req;
    return sampling_pass(ZOR_EP_MIPS_SAMPLE_DATA);
}

BOOL zor_ep_dbg_mips_pc_sample_stop(void)
{
    zor_ep_dbg_sample_close(cur());
    return 1;
}
