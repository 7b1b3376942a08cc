// The DFT probe controller (see the header).
#include "zor_ep_probe_tap_ctl_v01.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "zor_ep_global.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_probe_ctl.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_probe_msg.h"
#include "zor_ep_probe_tap.h"

namespace {

// Runs JTAG scans through a command mailbox in probe memory and builds chain discovery, the
// ICEPick check and two self-tests on them. A scan function checks its lengths, fills a Batch with
// a command word and data, and hands it to run(), which sends it, polls the status word and copies
// the captured bits out. TAP facts, TAP selection, polling and the ICEPick routing requests go
// through byte-wide probe registers instead. The shared state is the slot record config[acc_num],
// fetched through cur(), while discovery writes slot 0 directly.
constexpr unsigned int kIcepickIds[] = {0x2B94E02Fu, 0x3B95C02Fu};
constexpr unsigned int kPollSleepMs = 10;
constexpr int kPollingStopReads = 100;
constexpr unsigned int kEjtag25 = 0x20000000u;
constexpr unsigned int kDemoControlIr = 10;  // EJTAG_CONTROL_IR of the demo board's core
constexpr unsigned int kDemoIdcodeIr = 1;
constexpr unsigned int kDemoPrAcc = 0x80000;  // the PrAcc bit changes by itself

zor_ep_conf& cur()
{
    return config[acc_num];
}

// Rounds up to whole words: 0 bits give 0, 32 give 1, 33 give 2 and 1024 give 32.
unsigned int words_of(int bits)
{
    return static_cast<unsigned int>((bits + 31) / 32);
}

// A batch of probe-memory word writes from the command word on, ending with the status word.
struct Batch {
    zor_ep_pc_dr_tp b{};
    unsigned int next = ZOR_EP_DFT_CMD_WORD;

    Batch()
    {
        b.data_reg = 1;
        b.write = 1;
    }
    void word(unsigned int v)
    {
        // The length limits of the scan functions bound the fill. The largest batch, an IR-set
        // write with 64 IR and 992 DR bits, takes 1 + 2 + 31 + 4 + 1 = 39 entries, which the
        // arrays must hold.
        b.addr[b.size] = next;
        b.data[b.size] = v;
        ++b.size;
        b.index = b.size;
        next += 4;
    }
    void zeros(unsigned int n)
    {
        for (unsigned int i = 0; i < n; ++i) word(0);
    }
    BOOL send()
    {
        // The zeroed status word goes last, so that the command and its data are in place before
        // it and a 0x55 left by the previous command is not taken for this one's completion.
        b.addr[b.size] = ZOR_EP_PMEM_DFT_STATUS;
        b.data[b.size] = 0;
        ++b.size;
        b.index = b.size;
        return zor_ep_pc_dr_mem_wr_all(&b);
    }
};

// Sends the batch, then reads the status word with `read` reply words behind it until the
// status reads done; copies `used` reply words to out. The batch's result, 0 on a time-out.
BOOL run(Batch& batch, unsigned int read, unsigned int used, unsigned int* out)
{
    // A failed send does not stop the polling; it reaches the caller only as the return value,
    // possibly beside a copied reply.
    const BOOL sent = batch.send();
    std::array<unsigned int, ZOR_EP_DFT_REPLY_WORDS> reply{};
    for (int i = 0; i < ZOR_EP_DFT_POLLS; ++i) {
        (void)zor_ep_probe_pc_dr_rd_wr_mem_burst(ZOR_EP_PMEM_DFT_STATUS, reply.data(), read + 1, 0);
        if ((reply[0] & 0xFF) == ZOR_EP_DFT_DONE) {
            // Entry 0 is the status, so the captured bits start at entry 1. The caller's buffer
            // must hold `used` words, which can be more than the scan's bits fill.
            if (out != nullptr) std::copy_n(reply.begin() + 1, used, out);
            return sent;
        }
        // The last try is not followed by a sleep, so a time-out costs 99 sleeps of 10 ms, about
        // one second, plus the reads.
        if (i + 1 < ZOR_EP_DFT_POLLS) zor_ep_probe_sleep(kPollSleepMs);
    }
    zor_ep_glb_puts("DFT operation timeout !");
    return 0;
}

BOOL refuse(const char* what, int bits)
{
    zor_ep_glb_printf("DFT %s scan of %d bits can not be carried out!\n", what, bits);
    return 0;
}

// Keeps the low byte only; a wider value has to be split over two registers by the caller, as the
// DR length is.
void add_reg(zor_ep_pc_dr_tp& b, unsigned int reg, unsigned int value)
{
    b.addr[b.size] = reg;
    b.data[b.size] = value & 0xFF;
    ++b.size;
    b.index = b.size;
}

void set_reg(unsigned int reg, unsigned int value)
{
    (void)zor_ep_pc_dr_set_reg(reg, value & 0xFF);
}

// One IR write of the DFT pattern test: 23 bits, the capture aligned, (word & 3) = 1 expected.
void pattern_ir(unsigned int ir, bool check, bool& pass)
{
    unsigned int in[2] = {ir, 0}, out[2] = {0, 0};
    (void)zor_ep_probe_tap_ctl_v01_ir_rdwr(in, out, 23, 0, 1);
    (void)zor_ep_probe_tap_ctl_v01_data_align(out, 23);
    // IEEE 1149.1 fixes the two lowest captured IR bits at binary 01, so another value means that
    // the chain did not answer properly. pass is only cleared here, so one error sticks.
    if (check && (out[0] & 3) != 1) {
        zor_ep_glb_puts("Read IR status error!");
        pass = false;
    }
}

// Returns the first capture word, moved down to bit 0. The two-word buffers limit bits to 64, and
// value fills just the first 32 of them.
unsigned int pattern_dr(unsigned int value, int bits)
{
    unsigned int in[2] = {value, 0}, out[2] = {0, 0};
    (void)zor_ep_probe_tap_ctl_v01_dr_rdwr(in, out, bits, 0, 1);
    (void)zor_ep_probe_tap_ctl_v01_data_align(out, bits);
    return out[0];
}

// One discovery pass: shifts the 3-bit pattern (most significant bit first), then zeros, one
// bit at a time, until the pattern comes back. The index of the matching shift, or -1.
int discovery_pass(unsigned int pattern, unsigned long long& acc)
{
    for (int i = 0; i < ZOR_EP_DFT_DISCOVERY_SHIFTS; ++i) {
        // Pattern 5 sends 1, 0, 1 and pattern 6 sends 1, 1, 0; from shift 3 on, zeros push the
        // pattern through the chain.
        unsigned int bit[2] = {i < 3 ? (pattern >> (2 - i)) & 1u : 0u, 0};
        unsigned int out[2] = {0, 0};
        (void)zor_ep_probe_tap_ctl_v01_ir_rdwr(bit, out, 1, 1, 1);
        // A partial word is captured left-aligned, so a single bit arrives at bit 31. acc keeps
        // the newest bit lowest.
        acc = (acc << 1) | (out[0] >> 31);
        if ((acc & 7u) == pattern) return i;
    }
    return -1;
}

// Reads 32 DR bits behind a 5-bit IR. The reply is two words, the DR capture and the captured IR,
// so out has to be larger than the scan.
unsigned int demo_read(unsigned int ir, unsigned int* extra)
{
    unsigned int in[2] = {ir, 0}, zero[2] = {0, 0}, out[3] = {0, 0, 0};
    (void)zor_ep_probe_tap_ctl_v01_irset_dr_rdwr(in, 5, zero, out, 32, 0, 0);
    if (extra != nullptr) *extra = out[1];
    return out[0];
}

// Scans under the instruction already set, so an IR scan must come first. With write 0 the value
// is not sent.
unsigned int demo_dr(unsigned int value, BOOL write)
{
    unsigned int in[1] = {value}, out[1] = {0};
    (void)zor_ep_probe_tap_ctl_v01_dr_rdwr(in, out, 32, 0, write);
    return out[0];
}

}  // namespace

BOOL zor_ep_probe_tap_ctl_v01_ir_rdwr(const unsigned int* instr_in, unsigned int* instr_out,
                                      int length, unsigned char tap_cfg, BOOL rd_wr)
{
    if (length < 0 || length > ZOR_EP_DFT_MAX_IR_BITS) return refuse("IR", length);
    const unsigned int tap = cur().acc_tap_num - 1;
    // Bits 31..24 hold the zero-based TAP index and bits 23..16 the length less one: a 23-bit
    // write on the first TAP with tap_cfg 0 is 0x00160006. A length of 0 puts 0xFF in the length
    // field.
    const unsigned int hit = ((tap << 8) | (static_cast<unsigned int>(length - 1) & 0xFF)) << 16;
    Batch batch;
    batch.word(hit | static_cast<unsigned int>(tap_cfg) << 8 |
               (rd_wr ? ZOR_EP_DFT_IR_WRITE : ZOR_EP_DFT_IR_READ));
    if (rd_wr) {
        batch.word(instr_in[0]);
        if (length > 32) batch.word(instr_in[1]);
    }
    batch.zeros(2);
    // Whole multiples of 32 get one word extra: 23 bits copy 1 word, 32 copy 2 and 64 copy 3, so
    // instr_out needs length / 32 + 1 words.
    const unsigned int used = static_cast<unsigned int>(length / 32) + 1;
    return run(batch, used, used, instr_out);
}

BOOL zor_ep_probe_tap_ctl_v01_dr_rdwr(const unsigned int* data_in, unsigned int* data_out,
                                      int length, unsigned char tap_cfg, BOOL rd_wr)
{
    if (length < 0 || length > ZOR_EP_DFT_MAX_DR_BITS) return refuse("DR", length);
    Batch batch;
    // Here the field takes the full length, not the length less one, and 16 bits of it, since 1024
    // does not fit a byte. A 14-bit write with tap_cfg 0 is 0x000E0008.
    batch.word(static_cast<unsigned int>(length) << 16 | static_cast<unsigned int>(tap_cfg) << 8 |
               (rd_wr ? ZOR_EP_DFT_DR_WRITE : ZOR_EP_DFT_DR_READ));
    const unsigned int n = words_of(length);
    if (rd_wr)
        for (unsigned int i = 0; i < n; ++i) batch.word(data_in[i]);
    batch.zeros(2);
    return run(batch, n + 1, n, data_out);
}

BOOL zor_ep_probe_tap_ctl_v01_irset_dr_rdwr(const unsigned int* instr_in, int ir_len,
                                            const unsigned int* data_in, unsigned int* data_out,
                                            int dr_len, unsigned char tap_cfg, BOOL rd_wr)
{
    (void)tap_cfg;
    if (ir_len < 0 || ir_len > ZOR_EP_DFT_MAX_IR_BITS) return refuse("IR", ir_len);
    if (dr_len < 0 || dr_len > ZOR_EP_DFT_MAX_IRSET_DR_BITS) return refuse("DR", dr_len);
    Batch batch;
    // The IR length less one takes the bits that carry tap_cfg in the other commands, so tap_cfg
    // has no place here. Reading 32 DR bits behind a 5-bit IR is 0x00200409.
    batch.word(static_cast<unsigned int>(dr_len) << 16 |
               (static_cast<unsigned int>(ir_len - 1) & 0xFF) << 8 |
               (rd_wr ? ZOR_EP_DFT_IRSET_DR_WRITE : ZOR_EP_DFT_IRSET_DR_READ));
    batch.word(instr_in[0]);
    if (ir_len > 32) batch.word(instr_in[1]);
    const unsigned int n = words_of(dr_len);
    if (rd_wr) {
        // The probe takes one DR word more than the scan holds; it is sent as 0 rather than
        // read past the caller's words.
        for (unsigned int i = 0; i < n; ++i) batch.word(data_in[i]);
        batch.zeros(4);
    } else {
        batch.zeros(2);
    }
    // One reply word more is read than copied. data_out must be one word larger than the DR scan:
    // two words for 32 bits.
    return run(batch, n + 2, n + 1, data_out);
}

BOOL zor_ep_probe_tap_ctl_v01_data_align(unsigned int* data_in, int length)
{
    if (length < 0) return 1;
    // The outer remainder turns 32 into 0 for whole words, which avoids an undefined shift and a
    // touch of the word behind the data. 35 bits shift word 1 by 29; 23 bits shift word 0 by 9.
    const unsigned int shift = (32u - static_cast<unsigned int>(length) % 32u) % 32u;
    if (shift != 0) data_in[length / 32] >>= shift;
    return 1;
}

BOOL zor_ep_probe_tap_ctl_v01_para_init(void)
{
    zor_ep_conf& c = cur();
    // The slot record itself is corrected, so later scans address the first TAP as well.
    if (c.acc_tap_num > 16) {
        zor_ep_glb_puts("The TAP number you set exceed the max tap number supported!");
        c.acc_tap_num = 1;
    }
    const unsigned int total = static_cast<unsigned int>(c.tap_total_num);
    const unsigned int index = c.acc_tap_num - 1;
    zor_ep_pc_dr_tp b{};
    // The count is split over two byte registers: its low nibble sits above the TAP index, its
    // high nibble goes to ZOR_EP_PREG_DFT. 2 TAPs with index 0 give 0x20 and 0x00; 16 TAPs with
    // index 3 give 0x03 and 0x10.
    add_reg(b, ZOR_EP_PREG_TAP_NUM, (total << 4) + index);
    add_reg(b, ZOR_EP_PREG_DFT, (total & 0xF0) + (index >> 4));
    add_reg(b, ZOR_EP_PREG_JTAG_DR_LEN, static_cast<unsigned int>(c.tap_dr_len));
    add_reg(b, ZOR_EP_PREG_JTAG_DR_LEN_HIGH, static_cast<unsigned int>(c.tap_dr_len) >> 8);
    for (int i = 0; i < 16; ++i)
        add_reg(b, SPP_JTAG_IR_NUM_LEN[i], static_cast<unsigned int>(c.tap_ir_len[i]));
    return zor_ep_pc_dr_reg_wr_all(&b);
}

BOOL zor_ep_probe_tap_ctl_v01_sel(int tap_num)
{
    cur().acc_tap_num = static_cast<unsigned int>(tap_num + 1);
    const unsigned int r18 = zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_TAP_NUM);
    const unsigned int r139 = zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_DFT);
    // Rebuilds the chain length from the registers, not from the slot, so the TAP facts must be
    // loaded before. 0x03 and 0x10 give 0x10 + 0 = 16.
    const unsigned int count = ((r139 & 0xF0) + (r18 >> 4)) & 0xFF;
    if (tap_num >= 0 && static_cast<unsigned int>(tap_num) < count) {
        const unsigned int t = static_cast<unsigned int>(tap_num);
        set_reg(ZOR_EP_PREG_TAP_NUM, (count << 4) + (t & 0x0F));
        set_reg(ZOR_EP_PREG_DFT, (count & 0xF0) + ((t & 0xF0) >> 4));
    } else {
        zor_ep_glb_puts("The TAP Number required is bigger than total tap number!!!");
        set_reg(ZOR_EP_PREG_CHANNEL, 0);
        set_reg(ZOR_EP_PREG_TAP_NUM, count << 4);
        set_reg(ZOR_EP_PREG_DFT, count & 0xF0);
    }
    return 1;
}

void zor_ep_probe_tap_ctl_v01_polling_en(void)
{
    // The unsigned comparison keeps version words with the top bit set in the newer group.
    if (static_cast<unsigned int>(cur().ejtag_ver) >= kEjtag25)
        set_reg(ZOR_EP_PREG_EJTAG26, ZOR_EP_EJTAG26_MIPS);
    set_reg(ZOR_EP_PREG_PRACC_CTL, zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_PRACC_CTL) | 1u);
}

void zor_ep_probe_tap_ctl_v01_polling_dis(void)
{
    set_reg(ZOR_EP_PREG_PRACC_CTL, zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_PRACC_CTL) & 0xFEu);
    // Turning polling off is complete only when the busy bit drops, hence the wait. After 100 busy
    // reads a message is the only sign of failure; the caller gets no result.
    for (int i = 0; i < kPollingStopReads; ++i)
        if (!(zor_ep_pc_dr_rd_reg(ZOR_EP_PREG_PRACC_STU) & ZOR_EP_PRACC_STU_BUSY)) return;
    zor_ep_probe_msg2("Disable polling failed!", "Disable polling failed!\n");
}

BOOL zor_ep_probe_tap_ctl_v01_ir_discover(int* tap_total_num, int* tap_ir_len)
{
    // These start values go to slot 0, but the register load below takes config[acc_num], so they
    // reach the probe only while acc_num is 0.
    zor_ep_conf& s0 = config[0];
    s0.tap_total_num = 1;
    s0.tap_num = 0;
    s0.tap_dr_len = 32;
    std::fill(std::begin(s0.tap_ir_len), std::end(s0.tap_ir_len), 0);
    (void)zor_ep_probe_tap_ctl_v01_para_init();
    zor_ep_glb_puts("Begin to discovery IR length!");

    unsigned long long acc = 0;
    const int first = discovery_pass(5, acc);
    if (first < 0) {
        zor_ep_glb_puts("Can't discovery the IR length!");
        return 0;
    }
    // A chain of n IR bits returns the first pattern bit at shift index n and the third at n + 2.
    // With 4 bits the match comes at index 6, so total is 4.
    const int total = first - 2;
    // The JTAG reset and the cleared acc give the second pass a fresh capture. Another pattern is
    // used because captured bits could imitate the first one; both passes must agree on the
    // length.
    acc = 0;
    (void)zor_ep_probe_rst_jtag();
    const int second = discovery_pass(6, acc);
    (void)zor_ep_probe_rst_jtag();
    zor_ep_probe_sleep(50);
    if (second < 0 || second - 2 != total) {
        zor_ep_glb_printf("Can not discovery tap: IR total length : %d ;\n", total);
        return 0;
    }
    if (total > ZOR_EP_DFT_MAX_CHAIN_IR_BITS) {
        // The first captured bits have left the 64-bit accumulator: no split can be trusted.
        zor_ep_glb_printf("IR total length : %d is longer than %d bits, can not split it!\n", total,
                          ZOR_EP_DFT_MAX_CHAIN_IR_BITS);
        return 0;
    }
    int count = 0;
    // The shift drops the 3 pattern bits from acc. A 4-bit IR capturing 0001 sends out 1, 0, 0, 0
    // and then 1, 1, 0, so acc is 0x46 and the split receives 8.
    if (!zor_ep_probe_tap_get_tap_ir_len(total, acc >> 3, &count, tap_ir_len)) return 0;
    if (count == 0) {
        // No capture came back: a chain without TAPs is no chain.
        zor_ep_glb_puts("Can't discovery the IR length!");
        return 0;
    }
    *tap_total_num = count;
    s0.tap_total_num = count;
    zor_ep_glb_printf("Find tap IR total length : %d ;\n", total);
    return 1;
}

BOOL zor_ep_probe_tap_ctl_v01_init(int* tap_num, int* tap_ir_len)
{
    (void)zor_ep_probe_tap_set_mode();
    // Polling and command registers are cleared in each of the four banks, and bank 0 is selected
    // again afterwards because the later register writes go to the selected bank.
    for (unsigned int bank = 0; bank < 4; ++bank) {
        set_reg(ZOR_EP_PREG_CHANNEL, bank);
        set_reg(ZOR_EP_PREG_PRACC_CTL, 0);
        set_reg(ZOR_EP_PREG_CMD_CTL, 0);
        set_reg(ZOR_EP_PREG_CMD_CTL2, 0);
        set_reg(ZOR_EP_PREG_EJTAG26, 0);
    }
    set_reg(ZOR_EP_PREG_CHANNEL, 0);
    // Leaves the mailbox looking like a finished command with two empty reply words before the
    // first scan.
    unsigned int mailbox[3] = {ZOR_EP_DFT_DONE, 0, 0};
    (void)zor_ep_probe_pc_dr_rd_wr_mem_burst(ZOR_EP_PMEM_DFT_STATUS, mailbox, 3, 1);

    zor_ep_probe_tap_ctl_v01_polling_en();
    // The result is tested only after the TAP facts are reloaded and polling is cycled off and on,
    // so polling is on again even when discovery failed.
    const BOOL found = zor_ep_probe_tap_ctl_v01_ir_discover(tap_num, tap_ir_len);
    (void)zor_ep_probe_tap_ctl_v01_para_init();
    zor_ep_probe_tap_ctl_v01_polling_dis();
    zor_ep_probe_tap_ctl_v01_polling_en();
    if (!found) return 0;

    // Entries hold the IR length less one, so 5 means the 6-bit IR that the ICEPick check scans
    // with.
    if (*tap_num == 1 && tap_ir_len[0] == 5) (void)zor_ep_probe_tap_ctl_v01_icepick_attach(9, 0);
    const unsigned int count = static_cast<unsigned int>(*tap_num);
    if (*tap_num >= 2) {
        set_reg(ZOR_EP_PREG_TAP_NUM, count << 4);
        set_reg(ZOR_EP_PREG_DFT, count & 0xF0);
        set_reg(ZOR_EP_PREG_CHANNEL, 0);
    } else {
        set_reg(ZOR_EP_PREG_TAP_NUM, 16);
        set_reg(ZOR_EP_PREG_DFT, 0);
    }
    return 1;
}

// Queues one request as register writes and sends them together. wr_buf2 works both ways: the byte
// above the 32 data bits on entry, the acknowledge on return. A reused structure therefore carries
// the last acknowledge into its next data request.
BOOL zor_ep_probe_tap_ctl_v01_acc(str_ejtag_init* ej_acc, int updata_dr_len)
{
    zor_ep_pc_dr_tp b{};
    add_reg(b, ZOR_EP_PREG_TAP_IR_NUM, ej_acc->reg_num);
    if (updata_dr_len) add_reg(b, ZOR_EP_PREG_JTAG_DR_LEN, ej_acc->spp_dr_len);
    unsigned int cmd = ZOR_EP_SCAN_CMD_WRITE | (ej_acc->data_ins ? ZOR_EP_SCAN_CMD_DR : 0u);
    if (ej_acc->up_or_not) cmd |= ZOR_EP_SCAN_CMD_UPDATE;
    add_reg(b, ZOR_EP_PREG_CMD_CTL2, cmd);
    if (ej_acc->data_ins) {
        for (unsigned int i = 0; i < 4; ++i)
            add_reg(b, ZOR_EP_PREG_WR_BUF11 + i, ej_acc->wr_buf1 >> (8 * i));
        add_reg(b, ZOR_EP_PREG_WR_HIGH, ej_acc->wr_buf2);
    }
    // Queued behind the registers that describe the scan, so they are loaded first. With directly
    // and no_idle both 1 the value is 0x21 + 0x40 = 0x61.
    add_reg(b, ZOR_EP_PREG_CMD_CTL,
            (ej_acc->directly == 1 ? 0x21u : 0x01u) + (ej_acc->no_idle == 1 ? 0x40u : 0u));
    spp_sec_tp none = {0, nullptr, 0, 1};
    ej_acc->spp_cmd_stu = zor_ep_pc_dr_wr_sel(&none, &b, ZOR_EP_PREG_CMD_STU);
    ej_acc->wr_buf2 = (ej_acc->spp_cmd_stu & ZOR_EP_SCAN_ACK) >> ZOR_EP_SCAN_ACK_SHIFT;
    return 1;
}

BOOL zor_ep_probe_tap_ctl_v01_icepick_test(BOOL test_stb)
{
    BOOL ok = 1;
    // Only the exact value 1 repeats the check, and then the loop has no exit of its own. A
    // mismatch leaves ok at 0 for good.
    do {
        unsigned int ir[2] = {4, 0}, dr[2] = {0, 0}, out[3] = {0, 0, 0};
        (void)zor_ep_probe_tap_ctl_v01_irset_dr_rdwr(ir, 6, dr, out, 32, 0, 0);
        zor_ep_glb_printf("ICEPick TAP ID is 0x%x!\n", out[0]);
        if (std::find(std::begin(kIcepickIds), std::end(kIcepickIds), out[0]) ==
            std::end(kIcepickIds)) {
            zor_ep_glb_puts("check tap stability failed!");
            (void)zor_ep_glb_exit(0);
            ok = 0;
        }
    } while (test_stb == 1);
    return ok;
}

BOOL zor_ep_probe_tap_ctl_v01_icepick_attach(int port, int core)
{
    (void)core;
    // One check: repeating it would hold the attach until an unknown IDCODE ends the program.
    if (!zor_ep_probe_tap_ctl_v01_icepick_test(0)) return 0;

    // One structure serves the whole sequence. Requests come in pairs: data_ins 0 sends the
    // instruction in reg_num, data_ins 1 then sends wr_buf1 as its data.
    str_ejtag_init r{};
    r.write = 1;
    r.spp_dr_len = 32;
    r.wr_buf1 = 0;
    r.no_idle = 1;
    r.directly = 1;
    r.up_or_not = 0;
    r.data_ins = 0;
    r.spp_dr_len = 8;
    r.reg_num = 7;
    (void)zor_ep_probe_tap_ctl_v01_acc(&r, 1);
    r.data_ins = 1;
    r.wr_buf1 = 0x89;
    (void)zor_ep_probe_tap_ctl_v01_acc(&r, 1);
    r.spp_dr_len = 32;
    r.reg_num = 2;
    r.data_ins = 0;
    (void)zor_ep_probe_tap_ctl_v01_acc(&r, 1);
    r.data_ins = 1;
    // The 32-bit length went out with the instruction before, so from here on the length register
    // is left alone.
    r.wr_buf1 = 0x81001000u;
    (void)zor_ep_probe_tap_ctl_v01_acc(&r, 0);
    // port lands in bits 27..24 and must be 0..15, or it runs into the 0xA above. Port 9 gives
    // 0xA9100048, 0xA9102048 and 0xA9102148, in that order.
    const unsigned int p = static_cast<unsigned int>(port) << 24;
    for (unsigned int w : {p | 0xA0100048u, p | 0xA0102048u, p | 0xA0102148u}) {
        r.reg_num = 2;
        r.data_ins = 0;
        (void)zor_ep_probe_tap_ctl_v01_acc(&r, 0);
        r.data_ins = 1;
        r.wr_buf1 = w;
        (void)zor_ep_probe_tap_ctl_v01_acc(&r, 0);
    }
    // The closing request carries no data, drops both control flags and is the only one to set the
    // update bit.
    r.no_idle = 0;
    r.directly = 0;
    r.data_ins = 0;
    r.reg_num = 0;
    r.up_or_not = 1;
    (void)zor_ep_probe_tap_ctl_v01_acc(&r, 1);
    zor_ep_probe_sleep(200);

    // After the routing the chain has two TAPs. Lengths are stored less one, so 3 and 5 stand for
    // a 4-bit and a 6-bit IR, entry 0 being nearest TDO.
    zor_ep_conf& c = cur();
    c.tap_total_num = 2;
    c.tap_num = 0;
    c.tap_dr_len = 32;
    c.tap_ir_len[0] = 3;
    c.tap_ir_len[1] = 5;
    c.tap_ir_len[2] = 0;
    c.tap_ir_len[3] = 0;
    (void)zor_ep_probe_tap_ctl_v01_para_init();
    return 1;
}

BOOL zor_ep_probe_tap_ctl_v01_dft_test(BOOL test_continuous)
{
    // Lives across the rounds: after one error the success line stays away while times goes on
    // counting. The function returns 1 either way.
    bool pass = true;
    int times = 0;
    do {
        pattern_ir(0x7FFFFE, true, pass);
        unsigned int none[2] = {0, 0}, out[2] = {0, 0};
        (void)zor_ep_probe_tap_ctl_v01_ir_rdwr(none, out, 0, 0, 1);
        pattern_ir(0x7DFFDF, true, pass);
        pattern_ir(0x7DFFDD, true, pass);
        (void)pattern_dr(0x1000, 14);
        pattern_ir(0x7CFDDA, true, pass);
        // 35 bits need both words: bit 31 is the only one set, and bits 32..34 come from the
        // second word.
        unsigned int w35[2] = {0x80000000u, 0}, cap[2] = {0, 0};
        (void)zor_ep_probe_tap_ctl_v01_dr_rdwr(w35, cap, 35, 0, 1);
        (void)zor_ep_probe_tap_ctl_v01_data_align(cap, 35);
        (void)zor_ep_probe_tap_ctl_v01_dr_rdwr(none, out, 0, 0, 1);
        (void)zor_ep_probe_tap_ctl_v01_dr_rdwr(w35, cap, 35, 0, 1);
        pattern_ir(0x7CF9DD, true, pass);
        if ((pattern_dr(0x1000, 14) & 3) != 0) {
            zor_ep_glb_puts("Read DR status error!");
            pass = false;
        }
        zor_ep_probe_sleep(100);
        pattern_ir(0x7CF1DD, true, pass);
        // At this point 0 passes silently, 1 and 2 are errors, and 3 prints a message without
        // failing the test.
        const unsigned int st = pattern_dr(0x1000, 14) & 3;
        if (st == 1 || st == 2) {
            zor_ep_glb_puts("Read DR status error!");
            pass = false;
        } else if (st == 3) {
            zor_ep_glb_puts("Surprise!");
        }
        if (pass) zor_ep_glb_printf("Read DFT IR/DR correctly times : %d;\n", times);
        ++times;
    } while (test_continuous);
    return 1;
}

BOOL zor_ep_probe_tap_ctl_v01_demo_board_test(BOOL test_continues)
{
    (void)demo_read(kDemoControlIr, nullptr);
    (void)demo_dr(0, 0);
    unsigned int expected = 0x200000;
    unsigned int passes = 0;
    do {
        (void)demo_read(kDemoControlIr, nullptr);
        // Alternating two values makes sure that a register stuck at the previous one is noticed.
        const unsigned int value = (passes & 1) ? 0x20C000u : 0x200000u;
        // A DR write shifts the old content out while the new one goes in, so this scan is
        // compared with the previous round's value and the read behind it with the new value.
        if ((demo_dr(value, 1) & ~kDemoPrAcc) != expected) zor_ep_glb_puts("Tap test failed!");
        if ((demo_dr(0, 0) & ~kDemoPrAcc) != value) zor_ep_glb_puts("Tap test failed!");
        ++passes;
        zor_ep_glb_printf("Tap test success %d!\n", passes);
        const zor_ep_conf& c = cur();
        // Moves on to the next TAP, wrapping at the chain's end: with 2 TAPs the order is 1, 0, 1.
        // The control register there is then written with value, because the next round expects to
        // capture it.
        if (c.tap_total_num > 1) {
            (void)zor_ep_probe_tap_ctl_v01_sel(
                static_cast<int>(passes % static_cast<unsigned int>(c.tap_total_num)));
            // The IDCODE is the DR capture: the first reply word.
            zor_ep_glb_printf("EJTAG ID  = 0x%x ;\n", demo_read(kDemoIdcodeIr, nullptr));
            unsigned int ir[2] = {kDemoControlIr, 0}, out[2] = {0, 0};
            (void)zor_ep_probe_tap_ctl_v01_ir_rdwr(ir, out, 5, 0, 1);
            (void)demo_dr(value, 1);
        }
        expected = value;
    } while (test_continues);
    return 1;
}

BOOL zor_ep_probe_tap_ctl_v01_test(BOOL test_continues)
{
    (void)zor_ep_probe_tap_ctl_v01_dft_test(test_continues);
    (void)zor_ep_probe_tap_ctl_v01_demo_board_test(test_continues);
    return 1;
}
