// The 8051 OCDS unit over JTAG: scan routine, register access, injection, reset, chain.
#include "zor_ep_dbg_r8051_ocds.h"

#include "zor_ep_conf.h"
#include "zor_ep_global.h"
#include "zor_ep_probe_tap.h"
#include "zor_ep_usb.h"

const char OCDS_REG[ZOR_R8051_OCDS_COUNT][32] = {
    "ocdsctrl",  "ocdsacc",   "ocdspc",    "ocdsinstr", "ocdsmac",   "ocdstrc",    "ocdsbpd1",
    "ocdsbpdm1", "ocdsbpa1",  "ocdsbpam1", "ocdsbpc1",  "ocdsbpd2",  "ocdsbpdm2",  "ocdsbpa2",
    "ocdsbpam2", "ocdsbpc2",  "ocdsbpd3",  "ocdsbpdm3", "ocdsbpa3",  "ocdsbpam3",  "ocdsbpc3",
    "ocdsbpd4",  "ocdsbpdm4", "ocdsbpa4",  "ocdsbpam4", "ocdsbpc4",  "ocdsbpd5",   "ocdsbpdm5",
    "ocdsbpa5",  "ocdsbpam5", "ocdsbpc5",  "ocdsbpd6",  "ocdsbpdm6", "ocdsbpa6",   "ocdsbpam6",
    "ocdsbpc6",  "ocdsbpd7",  "ocdsbpdm7", "ocdsbpa7",  "ocdsbpam7", "ocdsbpc7",   "ocdsbpd8",
    "ocdsbpdm8", "ocdsbpa8",  "ocdsbpam8", "ocdsbpc8",  "idcode",    "ocdsmemacc",
};

const unsigned char OCDS_LEN[ZOR_R8051_OCDS_COUNT] = {
    11, 8, 16, 24, 8, 4,  // control, A, PC, instruction, mode, trace
    8,  8, 23, 23, 8, 8, 8, 23, 23, 8, 8, 8, 23, 23, 8, 8, 8, 23, 23, 8,  // groups 1..4
    8,  8, 23, 23, 8, 8, 8, 23, 23, 8, 8, 8, 23, 23, 8, 8, 8, 23, 23, 8,  // groups 5..8
    32, 8,                                                                // idcode, memory access
};

namespace {

// Probe registers of the scan engine.
enum : unsigned int {
    SPP_CMD_CTL = 22,
    SPP_CMD_CTL2 = 23,
    SPP_WR_BUF11 = 24,
    SPP_JTAG_DR_LEN = 28,
    SPP_RD_BUF11 = 36,
    SPP_CMD_STU = 48,
    SPP_CTNUS_CLR = 54,
};
constexpr unsigned int kStatusPolls = 60000;
constexpr unsigned int kEmptySection = 0xFF20A000u;

const char kCtnusTimeout[] =
    "SPP to JTAG operation time out (ctnus_dr_scan) : zor_ep_probe_spp2ejtag at two consicutive "
    "scans!";
const char kWriteTimeout[] =
    "SPP to JTAG operation time out (ej_acc write) : zor_ep_probe_spp2ejtag write!";
const char kReadTimeout[] =
    "SPP toEJTAG operation time out(ej_acc read) : zor_ep_probe_spp2ejtag read!";

zor_ep_conf& cur()
{
    return config[acc_num];
}

BOOL newer()
{
    return cur().fpga_ver >= 32;
}

unsigned int clk()
{
    return cur().r8051_clkperen;
}

// Reads the status until bit 0 shows, starting from `st`; 1 when it did.
BOOL wait_done(unsigned char& st, BOOL read_first)
{
    for (unsigned int i = 0; i < kStatusPolls; ++i) {
        if (read_first || i > 0) st = zor_ep_usb_rd_reg(SPP_CMD_STU);
        if (st & 1) return 1;
    }
    return 0;
}

// The data bytes the length needs: address byte and value bytes of a register access.
unsigned int data_bytes(const str_ejtag_wr* req)
{
    return req->spp_dr_len > 16 ? 4 : req->spp_dr_len > 8 ? 3 : 2;
}

unsigned int fetch(unsigned int n, unsigned int old)
{
    unsigned char rd[4] = {};
    if (n > 32) return old;
    const unsigned int first = n <= 8 ? 3 : n <= 16 ? 2 : n <= 24 ? 1 : 0;
    for (unsigned int i = first; i < 4; ++i) rd[i] = zor_ep_usb_rd_reg(SPP_RD_BUF11 + i);
    return zor_ep_probe_r8051xc2_align(rd, n, old);
}

void report(const char* text)
{
    zor_ep_glb_puts(text);
}

BOOL scan_older(str_ejtag_wr* req, unsigned char ctl)
{
    (void)zor_ep_usb_wr_reg(SPP_JTAG_DR_LEN, req->spp_dr_len & 0xFF);
    unsigned char st = 0;
    if (req->ctnus_dr_scan) {
        (void)zor_ep_usb_wr_reg(SPP_CMD_CTL2, ctl);
        (void)zor_ep_usb_wr_reg(SPP_CMD_CTL, 0x50);
        for (unsigned int i = 0; i < data_bytes(req); ++i)
            (void)zor_ep_usb_wr_reg(SPP_WR_BUF11 + i, (req->wr_buf1 >> (8 * i)) & 0xFF);
        (void)zor_ep_usb_wr_reg(SPP_CMD_CTL, 0x51);
        const BOOL done = wait_done(st, 1);
        (void)zor_ep_usb_wr_reg(SPP_CMD_CTL, 0);
        if (!done) {
            report(kCtnusTimeout);
            return 0;
        }
        req->rd_buf1 = fetch(req->spp_dr_len, req->rd_buf1);
        return 1;
    }
    (void)zor_ep_usb_wr_reg(SPP_CMD_CTL2, ctl);
    if (req->write && req->data_ins)
        for (unsigned int i = 0; i < data_bytes(req); ++i)
            (void)zor_ep_usb_wr_reg(SPP_WR_BUF11 + i, (req->wr_buf1 >> (8 * i)) & 0xFF);
    (void)zor_ep_usb_wr_reg(SPP_CMD_CTL, 1);
    const BOOL done = wait_done(st, 1);
    (void)zor_ep_usb_wr_reg(SPP_CMD_CTL, 0);
    if (!done) {
        report(req->write ? kWriteTimeout : kReadTimeout);
        return 0;
    }
    if (!req->write) req->rd_buf1 = fetch(req->spp_dr_len, req->rd_buf1);
    return 1;
}

void batch_add(zor_ep_pc_dr_tp& b, unsigned int reg, unsigned int value)
{
    b.addr[b.size] = reg;
    b.data[b.size] = value & 0xFF;
    ++b.size;
    b.index = b.size;
}

BOOL scan_ctnus_newer(str_ejtag_wr* req, unsigned char ctl)
{
    zor_ep_pc_dr_tp batch{};
    batch.data_reg = FALSE;
    batch.write = TRUE;
    batch_add(batch, SPP_JTAG_DR_LEN, req->spp_dr_len);
    batch_add(batch, SPP_CMD_CTL2, ctl);
    batch_add(batch, SPP_CMD_CTL, 0x50);
    for (unsigned int i = 0; i < data_bytes(req); ++i)
        batch_add(batch, SPP_WR_BUF11 + i, req->wr_buf1 >> (8 * i));
    batch_add(batch, SPP_CMD_CTL, 0x51);
    spp_sec_tp empty = {kEmptySection, nullptr, 0, 1};
    unsigned char st = CH341EPPCombinationWrite0(&empty, &batch, SPP_CMD_STU);
    (void)wait_done(st, 0);  // running out of repeats is no error here
    zor_ep_pc_dr_tp fin{};
    fin.data_reg = FALSE;
    fin.write = TRUE;
    batch_add(fin, SPP_CMD_CTL, 3);
    batch_add(fin, SPP_CMD_CTL, 0);
    if (st & 2) {
        report(kCtnusTimeout);
        (void)CH341EPPCombinationWriteAll(&fin);
        return 0;
    }
    batch_add(fin, SPP_CTNUS_CLR, 0);
    (void)CH341EPPCombinationWriteAll(&fin);
    req->rd_buf1 = fetch(req->spp_dr_len, req->rd_buf1);
    return 1;
}

BOOL scan_newer(str_ejtag_wr* req, unsigned char ctl)
{
    if (req->ctnus_dr_scan) return scan_ctnus_newer(req, ctl);
    unsigned char st = 0;
    (void)zor_ep_usb_wr_reg(SPP_CMD_CTL2, ctl);
    if (req->write) {
        if (req->data_ins)
            for (unsigned int i = 0; i < data_bytes(req); ++i)
                (void)zor_ep_usb_wr_reg(SPP_WR_BUF11 + i, (req->wr_buf1 >> (8 * i)) & 0xFF);
        (void)zor_ep_usb_wr_reg(SPP_CMD_CTL, 1);
        const BOOL done = wait_done(st, 1);
        (void)zor_ep_usb_wr_reg(SPP_CMD_CTL, 3);
        (void)zor_ep_usb_wr_reg(SPP_CMD_CTL, 0);
        if (!done) report(kWriteTimeout);
        return done;
    }
    (void)zor_ep_usb_wr_reg(SPP_CMD_CTL, 1);
    const BOOL done = wait_done(st, 1);
    (void)zor_ep_usb_wr_reg(SPP_CMD_CTL, 0);
    if (!done) {
        report(kReadTimeout);
        return 0;
    }
    req->rd_buf1 = fetch(req->spp_dr_len, req->rd_buf1);
    req->wr_buf1 = req->rd_buf1;
    return 1;
}

}  // namespace

unsigned char zor_ep_probe_r8051xc2_ctl2(const str_ejtag_wr* req, unsigned int fpga_ver)
{
    const BOOL nw = fpga_ver >= 32;
    const unsigned char code = static_cast<unsigned char>(req->reg_num & 0x1F);
    if (req->ctnus_dr_scan) return (nw && req->write) ? 0xC0 : 0x80;
    if (!req->write) return req->data_ins ? static_cast<unsigned char>(code | 0x80) : code;
    // The update flag's sense is inverted between the generations.
    const BOOL up_bit = nw ? req->up_or_not : !req->up_or_not;
    const unsigned char base = req->data_ins ? 0xC0 : 0x40;
    return static_cast<unsigned char>(code | base | (up_bit ? 0x20 : 0));
}

unsigned int zor_ep_probe_r8051xc2_align(const unsigned char rd[4], unsigned int n,
                                         unsigned int old)
{
    if (n <= 8) return static_cast<unsigned int>(rd[3]) >> (8 - n);
    if (n <= 16) return ((static_cast<unsigned int>(rd[3]) << 8) | rd[2]) >> (16 - n);
    if (n <= 24)
        return ((static_cast<unsigned int>(rd[3]) << 16) | (static_cast<unsigned int>(rd[2]) << 8) |
                rd[1]) >>
               (24 - n);
    if (n <= 32) {
        const unsigned int w = (static_cast<unsigned int>(rd[3]) << 24) |
                               (static_cast<unsigned int>(rd[2]) << 16) |
                               (static_cast<unsigned int>(rd[1]) << 8) | rd[0];
        return n == 32 ? w : w >> (32 - n);
    }
    return old;
}

BOOL zor_ep_probe_r8051xc2_spp2ejtag(str_ejtag_wr* req)
{
    // A failed scan reads 0, never what an earlier scan left.
    if (req->spp_dr_len <= 32) req->rd_buf1 = 0;
    const unsigned char ctl = zor_ep_probe_r8051xc2_ctl2(req, cur().fpga_ver);
    return newer() ? scan_newer(req, ctl) : scan_older(req, ctl);
}

namespace {

void ir_scan(unsigned int code)
{
    str_ejtag_wr req{};
    req.reg_num = code;
    req.write = 1;
    req.up_or_not = 1;
    req.data_ins = 0;
    req.spp_dr_len = cur().tap_dr_len > 0 ? static_cast<unsigned int>(cur().tap_dr_len) : 32;
    (void)zor_ep_probe_r8051xc2_spp2ejtag(&req);
}

}  // namespace

void zor_ep_probe_r8051xc2_enable_NRR(void)
{
    ir_scan(ZOR_R8051_IR_NRR);
}

unsigned int zor_ep_probe_r8051xc2_NRR_read_write(unsigned char reg, unsigned int value,
                                                  unsigned int len, unsigned char read)
{
    str_ejtag_wr req{};
    req.reg_num = ZOR_R8051_IR_NRR;
    req.ctnus_dr_scan = 1;
    req.data_ins = 0;
    req.up_or_not = 0;
    req.write = read ? 0 : 1;
    req.wr_buf1 = zor_r8051_nrr_word(reg, value, read != 0);
    req.spp_dr_len = len;
    (void)zor_ep_probe_r8051xc2_spp2ejtag(&req);
    return req.rd_buf1;
}

namespace {

unsigned int len_of(unsigned char reg)
{
    const unsigned int i = static_cast<unsigned int>(reg) - ZOR_R8051_OCDS_FIRST;
    return i < ZOR_R8051_OCDS_COUNT ? OCDS_LEN[i] : 8;
}

}  // namespace

unsigned int zor_r8051_nrr_rd(unsigned char reg)
{
    zor_ep_probe_r8051xc2_enable_NRR();
    return zor_ep_probe_r8051xc2_NRR_read_write(reg, 0, len_of(reg), 1);
}

unsigned int zor_r8051_nrr_wr(unsigned char reg, unsigned int value)
{
    zor_ep_probe_r8051xc2_enable_NRR();
    return zor_ep_probe_r8051xc2_NRR_read_write(reg, value, len_of(reg), 0);
}

void zor_ep_probe_r8051xc2_write_IR_scan_MEMACC(void)
{
    ir_scan(ZOR_R8051_IR_MEMACC);
}

void zor_ep_probe_r8051xc2_write_OCDSMEMACC(unsigned int value)
{
    str_ejtag_wr req{};
    req.reg_num = ZOR_R8051_IR_MEMACC;
    req.data_ins = 1;
    req.write = 1;
    req.up_or_not = 1;
    req.wr_buf1 = value & 0xFF;
    req.spp_dr_len = 8;
    (void)zor_ep_probe_r8051xc2_spp2ejtag(&req);
}

unsigned int zor_ep_probe_r8051xc2_read_OCDSMEMACC(void)
{
    str_ejtag_wr req{};
    req.reg_num = ZOR_R8051_IR_MEMACC;
    req.data_ins = 1;
    req.write = 0;
    req.spp_dr_len = 8;
    (void)zor_ep_probe_r8051xc2_spp2ejtag(&req);
    return req.rd_buf1;
}

unsigned int zor_ep_probe_r8051xc2_get_cpuid(void)
{
    ir_scan(ZOR_R8051_IR_IDCODE);
    str_ejtag_wr req{};
    req.reg_num = ZOR_R8051_IR_IDCODE;
    req.data_ins = 1;
    req.write = 0;
    req.up_or_not = 1;
    req.spp_dr_len = 32;
    (void)zor_ep_probe_r8051xc2_spp2ejtag(&req);
    return req.rd_buf1;
}

BOOL zor_r8051xc2_target_stop_running(unsigned short unused)
{
    (void)unused;
    zor_ep_probe_r8051xc2_enable_NRR();
    unsigned int v = zor_ep_probe_r8051xc2_NRR_read_write(ZOR_R8051_OCDSCTRL, 0, 11, 1);
    if ((v & (clk() | ZOR_R8051_CTRL_HALTED)) == ZOR_R8051_CTRL_HALTED) return 1;
    for (int i = 0; i < 3; ++i) {
        v = zor_ep_probe_r8051xc2_NRR_read_write(ZOR_R8051_OCDSCTRL, ZOR_R8051_CTRL_HALT, 11, 0);
        if ((v & ZOR_R8051_CTRL_HALTED) == ZOR_R8051_CTRL_HALTED) break;
    }
    return (v & ZOR_R8051_CTRL_HALTED) == ZOR_R8051_CTRL_HALTED;
}

BOOL zor_r8051xc2_execute_instruction_with_readvalue(unsigned char opcode, unsigned char op1,
                                                     unsigned char op2, unsigned char extra)
{
    zor_ep_probe_r8051xc2_enable_NRR();
    const unsigned int instr =
        (static_cast<unsigned int>(opcode) << 16) | (static_cast<unsigned int>(op1) << 8) | op2;
    (void)zor_ep_probe_r8051xc2_NRR_read_write(ZOR_R8051_OCDSINSTR, instr, 24, 0);
    if (zor_r8051xc2_target_stop_running(0))
        (void)zor_ep_probe_r8051xc2_NRR_read_write(ZOR_R8051_OCDSCTRL,
                                                   clk() | extra | ZOR_R8051_CTRL_EXEC, 11, 0);
    (void)zor_ep_probe_r8051xc2_NRR_read_write(ZOR_R8051_OCDSCTRL,
                                               clk() | extra | ZOR_R8051_CTRL_HALT, 11, 0);
    return 1;
}

BOOL zor_r8051xc2_execute_instruction(unsigned char opcode, unsigned char op1, unsigned char op2)
{
    zor_ep_probe_r8051xc2_enable_NRR();
    const unsigned int instr =
        (static_cast<unsigned int>(opcode) << 16) | (static_cast<unsigned int>(op1) << 8) | op2;
    (void)zor_ep_probe_r8051xc2_NRR_read_write(ZOR_R8051_OCDSINSTR, instr, 24, 0);
    (void)zor_ep_probe_r8051xc2_NRR_read_write(ZOR_R8051_OCDSCTRL, clk() | ZOR_R8051_CTRL_EXEC, 11,
                                               0);
    return 1;
}

void zor_r8051xc2_set_pc(unsigned short pc)
{
    (void)zor_r8051xc2_execute_instruction_with_readvalue(0x02, static_cast<unsigned char>(pc >> 8),
                                                          static_cast<unsigned char>(pc & 0xFF), 0);
}

void WritePC(unsigned int pc)
{
    zor_r8051xc2_set_pc(static_cast<unsigned short>(pc & 0xFFFF));
}

void zor_ep_r8051xc2_rst_target(void)
{
    for (int i = 0; i < 3; ++i) zor_ep_probe_r8051xc2_enable_NRR();
    (void)zor_ep_probe_r8051xc2_NRR_read_write(ZOR_R8051_OCDSCTRL, clk() | ZOR_R8051_CTRL_RESET, 11,
                                               0);
    zor_ep_glb_sleep(500);
    (void)zor_ep_probe_r8051xc2_NRR_read_write(ZOR_R8051_OCDSCTRL, clk() | ZOR_R8051_CTRL_HALT, 11,
                                               0);
    zor_ep_glb_puts("Reset done.");
}

namespace {

// Splits `total` bits over `n` TAPs from lens[at]: the last one takes the rest.
void split(int lens[16], unsigned int at, unsigned int n, unsigned int total)
{
    const unsigned int each = total / n;
    for (unsigned int i = 0; i + 1 < n; ++i) lens[at + i] = static_cast<int>(each);
    lens[at + n - 1] = static_cast<int>(total - (n - 1) * each);
}

}  // namespace

BOOL zor_ep_r8051xc2_chain_lengths(const MonConf_s* conf, int lens[16])
{
    const uint64_t pre_n = conf->PreDevNum & 0xFFFFFFFFu, pre_len = conf->PreIRLen & 0xFFFFFFFFu;
    const uint64_t post_n = conf->PostDevNum & 0xFFFFFFFFu,
                   post_len = conf->PostIRLen & 0xFFFFFFFFu;
    const BOOL pre = pre_n != 0 && pre_len != 0, post = post_n != 0 && post_len != 0;
    const uint64_t total = 1 + (pre ? pre_n : 0) + (post ? post_n : 0);
    if (total > 16) return 0;
    int out[16] = {};
    unsigned int at = 0;
    if (pre) {
        split(out, 0, static_cast<unsigned int>(pre_n), static_cast<unsigned int>(pre_len));
        at = static_cast<unsigned int>(pre_n);
    }
    out[at++] = static_cast<int>(conf->DevIRLen & 0xFFFFFFFFu);
    if (post)
        split(out, at, static_cast<unsigned int>(post_n), static_cast<unsigned int>(post_len));
    for (int i = 0; i < 16; ++i) lens[i] = out[i];
    return 1;
}

BOOL zor_ep_r8051xc2_chain_setup(const MonConf_s* conf)
{
    int lens[16];
    if (!zor_ep_r8051xc2_chain_lengths(conf, lens)) {
        zor_ep_glb_puts("The JTAG chain of the connection names more than 16 TAPs: refused.");
        return 0;
    }
    zor_ep_conf& c = cur();
    const BOOL pre = conf->PreDevNum != 0 && conf->PreIRLen != 0;
    const BOOL post = conf->PostDevNum != 0 && conf->PostIRLen != 0;
    for (int k = 0; k < 16; ++k) c.tap_ir_len[k] = lens[k] > 0 ? lens[k] - 1 : 0;
    c.tap_total_num = 1 + (pre ? static_cast<int>(conf->PreDevNum & 0xFFFFFFFFu) : 0) +
                      (post ? static_cast<int>(conf->PostDevNum & 0xFFFFFFFFu) : 0);
    c.tap_num = pre ? static_cast<int>(conf->PreDevNum & 0xFFFFFFFFu) : 0;
    c.tap_dr_len = 32;
    (void)zor_ep_probe_tap_para_init();
    return 1;
}
