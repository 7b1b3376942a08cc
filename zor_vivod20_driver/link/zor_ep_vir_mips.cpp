// The virtual probe's MIPS engine: EJTAG scan commands, EJTAG DMA between target memory and
// the model's probe memory, and the PrAcc server that answers the core's accesses to the debug
// segment from the model's probe memory. Every scan is a JTAG command code of the software TAP
// controller.
#include <cstdio>
#include <initializer_list>

#include "zor_ep_global.h"
#include "zor_ep_vir_probe.h"
#include "zor_ep_vir_tap.h"

namespace {

// EJTAG instructions and Control bits.
constexpr unsigned int kIrAddress = 8, kIrData = 9, kIrControl = 10, kIrAll = 11;
// In the Control word a set kPRnW means that the core is writing. An access stays pending until
// Control is written with kPrAcc clear.
constexpr unsigned int kPrAcc = 1u << 18, kPRnW = 1u << 19, kDStrt = 1u << 11, kDM = 1u << 3;
constexpr unsigned int kEjtagBrk = 1u << 12;
// JTAG command codes.
constexpr unsigned int kIrRead = 1, kIrWriteNoUpd = 5, kIrReadUpd = 9, kIrWriteUpd = 13;
// The codes share one bit layout: bit 1 picks data over instruction, bit 2 write over read, and
// bit 3 adds the update. So 15 is a data write with update and 3 a data read without it.
constexpr unsigned int kDrRead = 3, kDrWrite = 7, kDrReadUpd = 11, kDrWriteUpd = 15;
// Counts the repeated reads after the first one, so one DMA unit gets at most 242 reads of Control
// before it times out.
constexpr int kDmaPolls = 241;
constexpr int kPrAccPasses = 3;

// Keeps its value between jobs: pracc_job builds its first Control scan of a pass from what the
// previous scan left here.
unsigned int data_buf[2];    // TDI of the scans
unsigned int data_in[2];     // TDO of the last scan
unsigned int ir_buf[2];      // the instruction
// Zeroed at the start of each engine run, so a run that does not read Control reports its
// Control-derived status bits as 0.
unsigned int ejtag_con = 0;  // the Control word this run saw last
bool dma_timeout = false;
bool pracc_ran = false;

bool bit(unsigned int v, unsigned int n)
{
    return (v >> n) & 1u;
}

}  // namespace

// Bit helpers of the engines.
unsigned int zor_ep_bit_set(unsigned int v, unsigned int n)
{
    // The bit number is taken modulo 32, so n = 32 addresses bit 0 instead of shifting out of
    // range.
    return v | 1u << (n & 31);
}
unsigned int zor_ep_bit_clr(unsigned int v, unsigned int n)
{
    return v & ~(1u << (n & 31));
}
unsigned int zor_ep_read_bit(unsigned int v, unsigned int n)
{
    return (v >> (n & 31)) & 1u;
}
unsigned int zor_ep_bit_rep(unsigned int v, unsigned int n, unsigned int flag)
{
    return flag ? zor_ep_bit_set(v, n) : zor_ep_bit_clr(v, n);
}
unsigned int zor_ep_shift3_high(const unsigned int* d)
{
    // Drops the three low bits of a captured data scan and fills the top from the second word. For
    // example, d[0] = 8 with d[1] = 0 gives 1.
    return (d[0] >> 3) | (d[1] << 29);
}
unsigned int zor_ep_shift28_high(const unsigned int* d)
{
    // Takes bits 28 to 34 of the captured pair: four from the top of d[0] and three from the
    // bottom of d[1].
    return ((d[0] >> 28) | (d[1] << 4)) & 0x7F;
}

namespace {

void scan(unsigned int code)
{
    (void)zor_ep_tap_task(code, data_buf, data_in, ir_buf);
}
// Leaves data_buf alone, which pracc_job relies on when it reuses the last data word right after
// selecting Control.
void select(unsigned int ir)
{
    ir_buf[0] = ir;
    ir_buf[1] = 0;
    scan(kIrWriteUpd);
}
// The tdi value is shifted in while the register is shifted out, so a read of Control also has to
// supply a sensible Control word.
unsigned int read_dr(unsigned int tdi)
{
    data_buf[0] = tdi;
    data_buf[1] = 0;
    scan(kDrReadUpd);
    return zor_ep_shift3_high(data_in);
}
void write_dr(unsigned int v)
{
    data_buf[0] = v;
    data_buf[1] = 0;
    scan(kDrWriteUpd);
}

// Takes the present start bits as already seen, so the poll function reacts only to a later rise.
// It also renews polling_buf, which lets pracc_job notice that its enable bit has dropped.
void refresh_edges(void)
{
    spp_cmd_ctl0_buf = tap_reg.spp_cmd_ctl & 1;
    dma_ctl_reg0_buf = tap_reg.dma_ctl_reg & 1;
    pcsample_ctl_reg0_buf = tap_reg.pcsample_ctl_reg & 1;
    polling_buf = tap_reg.pracc_ctl & 1;
}

// Runs one host-requested scan or scan pair and leaves the captured value in spp_ejtag_rbuf. Bit 0
// of spp_cmd_stu is set after the last scan, and while it is set no new scan starts.
void command_job(arm_probe_regs& r)
{
    if (r.spp_cmd_stu & 1) {
        // The last command is still being handed over: wait for the start bit to drop.
        if (!(r.spp_cmd_ctl & 1)) {
            spp_cmd_ctl0_buf = 0;
            spp_cmd_en = 0;
            r.spp_cmd_stu = 0;
            r.spp_ejtag_rbuf = zor_ep_shift3_high(data_in);
        }
        return;
    }
    if (r.arm_jtag_dp_apsel & 1) {
        FILE* f = std::fopen("pmtrace.bin", "wb+");
        if (f == nullptr)
            zor_ep_glb_puts("Can't open file: pmtrace.bin!");
        else
            std::fclose(f);
        return;
    }
    // Bits 0 to 4 hold the instruction, bit 5 the update choice, bit 6 write, and bit 7 asks for a
    // data scan too. 0x8A therefore loads instruction 10 and then reads its data register with
    // update.
    const unsigned int ir = r.spp_cmd_ctl2 & 0x1F;
    const unsigned int mode = (r.spp_cmd_ctl2 >> 5) & 3;
    const bool b5 = bit(r.spp_cmd_ctl2, 5), b6 = bit(r.spp_cmd_ctl2, 6),
               b7 = bit(r.spp_cmd_ctl2, 7);
    // Data scan alone: it works on whichever instruction an earlier command left loaded.
    if (b7 && bit(r.spp_cmd_ctl, 4)) {
        static constexpr unsigned int kDrOnly[4] = {kDrReadUpd, kDrRead, kDrWriteUpd, kDrWrite};
        data_buf[0] = r.spp_ejtag_wbuf;
        data_buf[1] = 0;
        scan(kDrOnly[mode]);
        r.spp_ejtag_rbuf = zor_ep_shift3_high(data_in);
        r.spp_cmd_stu |= 1;
        return;
    }
    static constexpr unsigned int kIrOnly[4] = {kIrReadUpd, kIrRead, kIrWriteUpd, kIrWriteNoUpd};
    ir_buf[0] = ir;
    ir_buf[1] = 0;
    // Bit 5 works the other way round here: in a single scan it drops the update, but ahead of a
    // data scan it gives the instruction scan the update and takes it from the data scan.
    scan(b7 ? (b5 ? kIrWriteUpd : kIrWriteNoUpd) : kIrOnly[mode]);
    r.spp_ejtag_rbuf = zor_ep_shift28_high(data_in);
    if (!b7) {
        r.spp_cmd_stu |= 1;
        return;
    }
    data_buf[0] = b6 ? r.spp_ejtag_wbuf : 0;
    data_buf[1] = 0;
    if (ir == kIrAll || b5)
        scan(b6 ? kDrWrite : kDrRead);
    else
        scan(b6 ? kDrWriteUpd : kDrReadUpd);
    r.spp_ejtag_rbuf = zor_ep_shift3_high(data_in);
    // Instruction 11 needs a second data scan, whose result replaces the first one in
    // spp_ejtag_rbuf. The done bit waits for it.
    if (ir != kIrAll) {
        r.spp_cmd_stu |= 1;
        return;
    }
    r.spp_cmd_stu |= 4;
    if (b6) data_buf[0] = r.spp_ejtag_wbuf;
    scan(b6 ? (b5 ? kDrWrite : kDrWriteUpd) : (b5 ? kDrRead : kDrReadUpd));
    r.spp_cmd_stu |= 1;
    r.spp_ejtag_rbuf = zor_ep_shift3_high(data_in);
}

// Moves the whole block in one call, then sets dma_ok. dma_en stays set until a later call finds
// the start bit dropped and clears both.
void dma_job(arm_probe_regs& r)
{
    if (dma_ok) {
        if (!(r.dma_ctl_reg & 1)) {
            dma_en = 0;
            dma_ok = 0;
            dma_ctl_reg0_buf = 0;
        }
        return;
    }
    if ((r.dma_count & 0xFFFF) == 0) {
        // Nothing to move.
        dma_ok = 1;
        return;
    }
    const uint8_t d = r.dma_ctl_reg, e = r.dma_ctl_reg2[0], p = r.pracc_ctl;
    unsigned int c = 0;
    c = zor_ep_bit_rep(c, 1, bit(e, 1));
    c = zor_ep_bit_rep(c, 2, bit(e, 2));
    c = zor_ep_bit_rep(c, 5, bit(e, 3));
    c = zor_ep_bit_rep(c, 13, bit(e, 0));
    c = zor_ep_bit_rep(c, 0, bit(p, 6));
    c = zor_ep_bit_rep(c, 14, bit(p, 2));
    c = zor_ep_bit_rep(c, 15, bit(p, 3));
    c = zor_ep_bit_rep(c, 16, bit(p, 4));
    c = zor_ep_bit_rep(c, 20, bit(p, 5));
    c = zor_ep_bit_rep(c, 4, bit(d, 6));
    c = zor_ep_bit_rep(c, 7, bit(d, 4));
    c = zor_ep_bit_rep(c, 8, bit(d, 5));
    c = zor_ep_bit_rep(c, 9, bit(d, 2));
    c = zor_ep_bit_rep(c, 28, bit(d, 7));
    c |= 1u << 17 | 1u << 18;
    // DStrt (bit 11) is not part of c, so writing c alone starts nothing. With dma_ctl_reg = 0x65
    // and the other control registers 0, an incrementing word read, c is 0x60310.
    c &= 0x101FE3B7u;
    const bool read = bit(d, 2), inc = bit(d, 6);
    const unsigned int size = (d >> 4) & 3;  // 0 byte, 1 halfword, 2 word, 3 tri-byte
    // The names follow a write, but the roles are fixed: t is the target address and pp the probe
    // address in both directions.
    uint32_t t = r.dma_des_addr, pp = r.dma_src_addr;
    const unsigned int count = r.dma_count & 0xFFFF;
    unsigned int n = 0;

    select(kIrControl);
    ejtag_con = read_dr(0);
    bool saved = false;
    unsigned int saved_addr = 0, saved_data = 0;
    // DMA uses the same Address and Data registers as a pending core access, so their contents are
    // saved here and put back after the loop.
    if (ejtag_con & kPrAcc) {
        select(kIrAddress);
        saved_addr = read_dr(0);
        select(kIrData);
        saved_data = read_dr(0);
        saved = true;
        select(kIrControl);
    }
    write_dr(c & ~0x1B0u);
    bool skip_addr = false;
    for (;;) {
        if (!skip_addr) {
            select(kIrAddress);
            write_dr(t);
        }
        if (!read) {
            select(kIrData);
            const uint32_t* w = zor_ep_vir_word(pp);
            write_dr(w != nullptr ? *w : 0);
            // Each unit takes a full probe word, even when only a byte or halfword moves on the
            // target side.
            pp += 4;
            ++n;
        }
        select(kIrControl);
        // The first unit goes to the address just written, so the increment bit is held back for
        // it. Writes have already counted the unit by now, hence 2 for them against 1 for reads.
        const bool keep4 = inc && size == 2 && (read ? n >= 1 : n >= 2);
        write_dr((c | kDStrt) & (keep4 ? ~0u : ~0x10u));
        int polls = 0;
        // Polling sends c without DStrt or the increment bit, so it neither restarts the transfer
        // nor moves the address. The set PrAcc bit keeps a core access pending.
        ejtag_con = read_dr(c & ~0x10u);
        while ((ejtag_con & kDStrt) && polls < kDmaPolls) {
            ejtag_con = read_dr(c & ~0x10u);
            ++polls;
        }
        // A timeout abandons the rest of the block, yet the saved registers are still restored and
        // dma_ok is still set. Only bit 7 of dma_stu tells the two endings apart.
        if (ejtag_con & kDStrt) {
            dma_timeout = true;
            break;
        }
        if (!read) {
            if (n == count) break;
        } else {
            select(kIrData);
            const unsigned int v = read_dr(0);
            if (uint32_t* w = zor_ep_vir_word(pp)) *w = v;
            // Reads count after the data is stored, so the last unit is count - 1. This cannot
            // wrap, because a count of 0 returned earlier.
            if (n == count - 1) break;
            ++n;
            pp += 4;
        }
        // Incrementing words let the target side advance the address, so it is sent once. Other
        // transfers step t and send it again.
        if (size == 2 && inc) {
            skip_addr = true;
        } else {
            t += size == 0 ? 1 : size == 1 ? 2 : size == 3 ? 3 : 4;
        }
    }
    if (saved) {
        select(kIrAddress);
        write_dr(saved_addr);
        select(kIrData);
        write_dr(saved_data);
    }
    dma_ok = 1;
}

// Serves at most one core access per pass, for up to three passes, and stops early once polling is
// switched off.
void pracc_job(arm_probe_regs& r)
{
    bool break_asked = false;
    for (int pass = 0; pass < kPrAccPasses; ++pass) {
        pracc_ran = true;
        select(kIrControl);
        // Sets PrAcc in the reused word so that looking at Control does not complete an access
        // before it is served.
        const unsigned int got = read_dr(data_buf[0] | kPrAcc);
        ejtag_con = got;
        const uint8_t p = r.pracc_ctl, e = r.dma_ctl_reg2[0], j = r.ejtag26_ctl_reg;
        unsigned int c = 0;
        // The break is requested once per call, and not while Control shows the core in debug
        // mode.
        if (bit(p, 1) && !break_asked && !(got & kDM)) {
            c |= kEjtagBrk;
            break_asked = true;
        }
        c = zor_ep_bit_rep(c, 15, bit(p, 3));
        c = zor_ep_bit_rep(c, 16, bit(p, 4));
        c = zor_ep_bit_rep(c, 20, bit(p, 5));
        c |= got & (kPrAcc | kPRnW);
        if ((j & 0xC0) == 0) {
            c = zor_ep_bit_rep(c, 0, bit(p, 6));
            c = zor_ep_bit_rep(c, 1, bit(e, 1));
            c = zor_ep_bit_rep(c, 2, bit(e, 2));
            c = zor_ep_bit_rep(c, 13, bit(e, 0));
            c |= got & (1u << 10 | 0x0FE00000u);
            c = zor_ep_bit_rep(c, 14, bit(p, 2));
            c = zor_ep_bit_rep(c, 28, bit(r.dma_ctl_reg, 7));
        } else {
            c = zor_ep_bit_rep(c, 14, bit(j, 3));
            c = zor_ep_bit_rep(c, 31, bit(j, 0));
        }
        select(kIrControl);
        // PrAcc is kept set until Address and Data have been handled. Clearing it earlier would
        // release the core before its data is in place.
        write_dr(c | kPrAcc);
        if (got & kPrAcc) {
            select(kIrAddress);
            const uint32_t a = read_dr(0);
            select(kIrData);
            if (!(got & kPRnW)) {
                // Accesses outside the bank read 0 and drop their writes.
                const uint32_t* w = zor_ep_vir_word(a);
                write_dr(w != nullptr ? *w : 0);
            } else {
                const unsigned int v = read_dr(0);
                if (uint32_t* w = zor_ep_vir_word(a)) *w = v;
            }
            select(kIrControl);
            write_dr(c & ~kPrAcc);
        }
        refresh_edges();
        if (!polling_buf) break;
    }
}

// The first list element becomes bit 0, so the order of the list is the register layout. More than
// eight elements would not fit.
uint8_t status_bits(std::initializer_list<bool> bits)
{
    uint8_t v = 0;
    unsigned int i = 0;
    for (bool b : bits) v |= (uint8_t)((b ? 1u : 0u) << i++);
    return v;
}

}  // namespace

// Runs one job per call, with commands before DMA, sampling and PrAcc service, then rebuilds the
// three status registers from the flags and the last Control word.
BOOL zor_ep_tap_mips_ctl_spp2ejtag(arm_probe_regs* probe_regs)
{
    arm_probe_regs& r = *probe_regs;
    ejtag_con = 0;
    pracc_ran = false;
    if (spp_cmd_en)
        command_job(r);
    else if (dma_en)
        dma_job(r);
    else if (pcsample_en) {
    } else if (polling_buf)
        pracc_job(r);
    else
        refresh_edges();
    const unsigned int c = ejtag_con;
    r.pracc_stu = status_bits({bit(r.pracc_ctl, 0), dma_en != 0, pracc_ran && bit(r.pracc_ctl, 1),
                               bit(c, 17), spp_cmd_en != 0, false, false, false});
    r.dma_stu = status_bits({dma_ok != 0, bit(c, 10), dma_en != 0, bit(c, 28), false, bit(c, 1),
                             bit(c, 2), dma_timeout});
    r.core_stu = status_bits({bit(c, 21), bit(c, 22), bit(c, 12), bit(c, 15), bit(c, 18),
                              bit(c, 17), bit(c, 3), bit(c, 11)});
    // The timeout flag outlives the run while dma_en is set, so the host can read it until the
    // transfer is handed over.
    if (!dma_en) dma_timeout = false;
    return 1;
}

// Turns rising start bits into engine runs. The register-write frame calls it after each MIPS
// register write, so a started job has run before that write returns.
BOOL zor_ep_vir_polling_cmd_mips(void)
{
    arm_probe_regs& r = tap_reg;
    if ((r.spp_cmd_ctl & 1) && !spp_cmd_ctl0_buf) {
        spp_cmd_ctl0_buf = 1;
        spp_cmd_en = 1;
        (void)zor_ep_tap_mips_ctl_spp2ejtag(&r);
        spp_cmd_en = 0;
    } else if (!(r.spp_cmd_ctl & 1)) {
        spp_cmd_ctl0_buf = 0;
        r.spp_cmd_stu &= (uint8_t)~3u;
    }
    if ((r.dma_ctl_reg & 1) && !dma_ctl_reg0_buf) {
        dma_ctl_reg0_buf = 1;
        // Unlike the other two flags, this one stays set after the run. Until the start bit drops,
        // the PrAcc runs below end up in dma_job and serve no access.
        dma_en = 1;
        (void)zor_ep_tap_mips_ctl_spp2ejtag(&r);
    } else if (!(r.dma_ctl_reg & 1)) {
        dma_ctl_reg0_buf = 0;
        // The transfer is handed over as its start bit drops: left for a later run, a stale
        // done bit would answer the next transfer before it ran.
        if (dma_en) (void)zor_ep_tap_mips_ctl_spp2ejtag(&r);
    }
    if ((r.pcsample_ctl_reg & 1) && !pcsample_ctl_reg0_buf) {
        pcsample_ctl_reg0_buf = 1;
        pcsample_en = 1;
        (void)zor_ep_tap_mips_ctl_spp2ejtag(&r);
        pcsample_en = 0;
    } else if (!(r.pcsample_ctl_reg & 1)) {
        pcsample_ctl_reg0_buf = 0;
    }
    polling_buf = r.pracc_ctl & 1;
    if (polling_buf) {
        (void)zor_ep_tap_mips_ctl_spp2ejtag(&r);
    } else {
        // After the enable bit drops, the old status bit still grants one more run, which also
        // brings pracc_stu up to date.
        polling_buf = r.pracc_stu & 1;
        if (polling_buf) (void)zor_ep_tap_mips_ctl_spp2ejtag(&r);
    }
    return 1;
}
