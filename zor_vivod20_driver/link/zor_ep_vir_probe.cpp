// The virtual probe: register file, probe-memory banks, the frame executor and the operations
// the dispatcher routes here (see the header).
#include "zor_ep_vir_probe.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "zor_ep_global.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_vir_tap.h"

// Shared state of the register file and the scan engine: register writes only store here, and the
// poll functions then act on the start bits.
arm_probe_regs tap_reg;
uint32_t (*probe_mem_buf)[ZOR_EP_VIR_BANK_WORDS] = nullptr;
// Working copy of register 63. It selects the memory bank as well as the per-file entries of
// tap_num_reg and dma_ctl_reg2.
int reg_file_num = 0;
// Start bits as last seen by the poll. A job starts when the register bit is 1 and its copy here
// is still 0.
int spp_cmd_ctl0_buf = 0, dma_ctl_reg0_buf = 0, pcsample_ctl_reg0_buf = 0;
int spp_cmd_en = 0, dma_en = 0, dma_ok = 0, pcsample_en = 0, polling_buf = 0;

namespace {

// The sum wraps at 32 bits, which places the window at 0xFF200000. For example, 0xFF200010 +
// 0xE00000 gives 0x10, word 4 of the bank.
constexpr uint32_t kWindowOffset = 0xE00000u;  // probe address + this, / 4: the word in a bank
constexpr uint8_t kOpWordRd = 4, kOpWordWr = 8, kOpRegRd = 12, kOpRegWr = 16, kOpBlockWr = 20,
                  kOpBlockRd = 26;
constexpr unsigned kSel2FrameBytes = 4096;
constexpr uint8_t kChainAlone = 0x10;  // one TAP in the chain, this TAP at position 0

// A frame big enough for the largest burst: address, byte count and the data.
std::vector<uint8_t>& frame_buf()
{
    // One buffer is reused by the bursts, so its contents last only until the next burst. Six
    // bytes are the header: four of address and two of count.
    static std::vector<uint8_t> f(6 + ZOR_EP_VIR_BURST_MAX + 2);
    return f;
}

uint32_t get32(const uint8_t* p)
{
    // Frames are little-endian whatever the host's byte order is.
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

bool arm_map(void)
{
    // Looked up on each register frame, so the register map follows the current interface type.
    return zor_ep_cur().if_type == ZOR_EP_IF_VIRTUAL_ARM_PROBE;
}

// Byte b of a 32-bit field, and its replacement keeping the other bytes.
uint8_t byte_of(uint32_t v, unsigned b)
{
    return (uint8_t)(v >> (8 * b));
}
void set_byte(uint32_t& v, unsigned b, uint8_t x)
{
    // b must be 0 to 3. Setting byte 1 of 0x11223344 to 0xAA gives 0x1122AA44.
    v = (v & ~(0xFFu << (8 * b))) | (uint32_t)x << (8 * b);
}

// The bank bytes that [addr, addr + n) covers, clipped to the bank; the host buffer offset of
// the first one in *skip. Returns the byte count inside.
uint8_t* bank_bytes(uint32_t addr, uint32_t n, uint32_t* skip, uint32_t* inside)
{
    *skip = 0;
    *inside = 0;
    // The link is opened in the slot's outer view (the real probe), so the model may be used
    // before its initialisation ran: its memory is there, zeroed, from the first access on, or
    // the handler's mailbox and every word written to it would be lost.
    if (probe_mem_buf == nullptr)
        probe_mem_buf = new uint32_t[ZOR_EP_VIR_BANKS][ZOR_EP_VIR_BANK_WORDS]();
    // Register 63 accepts any byte, so a file number without a bank must be caught here. Its reads
    // then give 0 and its writes are dropped.
    if (reg_file_num < 0 || reg_file_num >= ZOR_EP_VIR_BANKS) return nullptr;
    // The cast keeps the sum at 32 bits before it is widened. Without the wrap, window addresses
    // would land beyond the bank.
    const uint64_t first = (uint32_t)(addr + kWindowOffset);
    const uint64_t size = (uint64_t)ZOR_EP_VIR_BANK_WORDS * 4;
    // Only the end of a range is clipped. A range that starts outside the bank is refused whole,
    // even if its tail would reach into it.
    if (first >= size) return nullptr;
    *inside = (uint32_t)std::min<uint64_t>(n, size - first);
    return reinterpret_cast<uint8_t*>(probe_mem_buf[reg_file_num]) + first;
}

// Cuts a section into frames whose byte count fits the 16-bit header field. The op alone sets the
// direction, and sec->write is not looked at.
void burst(uint8_t op, spp_sec_tp* sec)
{
    uint32_t addr = sec->probe_addr;
    uint8_t* host = reinterpret_cast<uint8_t*>(sec->addr_src);
    uint32_t left = sec->size * 4;
    std::vector<uint8_t>& f = frame_buf();
    while (left > 0) {
        // 4097 words are 16388 bytes and go in one frame, with count bytes 0x04 and 0x40. Longer
        // sections go in pieces of ZOR_EP_VIR_BURST_MAX, which must itself fit 16 bits.
        const uint32_t chunk = left < 65535 ? left : ZOR_EP_VIR_BURST_MAX;
        put32(f.data(), addr);
        f[4] = (uint8_t)chunk;
        f[5] = (uint8_t)(chunk >> 8);
        if (op == kOpBlockWr) {
            std::memcpy(f.data() + 6, host, chunk);
            (void)zor_ep_vir_arm_frame_op(f.data(), 6 + chunk, kOpBlockWr);
        } else {
            (void)zor_ep_vir_arm_frame_op(f.data(), 6 + chunk, kOpBlockRd);
            // The reply starts at byte 0 and replaces the header, so the data is not at offset 6
            // as it is in a write.
            std::memcpy(host, f.data(), chunk);
        }
        addr += chunk;
        host += chunk;
        left -= chunk;
    }
}

void word_op(uint8_t op, unsigned int addr, unsigned int value)
{
    uint8_t f[8];
    put32(f, addr);
    put32(f + 4, value);
    (void)zor_ep_vir_arm_frame_op(f, sizeof f, op);
}

// The frame carries the register number in and the value out in the same byte.
uint8_t reg_op(unsigned int reg)
{
    uint8_t f[2] = {(uint8_t)reg, 0};
    (void)zor_ep_vir_arm_frame_op(f, sizeof f, kOpRegRd);
    return f[0];
}

// Both register and value are cut to eight bits. Sending the frame also polls the engine, so a
// write may run a whole job before it returns.
void reg_wr_op(unsigned int reg, unsigned int value)
{
    uint8_t f[2] = {(uint8_t)reg, (uint8_t)value};
    (void)zor_ep_vir_arm_frame_op(f, sizeof f, kOpRegWr);
}

}  // namespace

// Returns a reference into tap_reg, so callers can read and write through it. The tap number is
// taken modulo 16. The pointers stay valid over zor_ep_vir_mips_init, which assigns tap_reg in
// place.
uint8_t& zor_ep_vir_ir_len(int tap)
{
    static uint8_t* const regs[16] = {
        &tap_reg.jtag_ir0_len_set,  &tap_reg.jtag_ir1_len_set,  &tap_reg.jtag_ir2_len_set,
        &tap_reg.jtag_ir3_len_set,  &tap_reg.jtag_ir4_len_set,  &tap_reg.jtag_ir5_len_set,
        &tap_reg.jtag_ir6_len_set,  &tap_reg.jtag_ir7_len_set,  &tap_reg.jtag_ir8_len_set,
        &tap_reg.jtag_ir9_len_set,  &tap_reg.jtag_ir10_len_set, &tap_reg.jtag_ir11_len_set,
        &tap_reg.jtag_ir12_len_set, &tap_reg.jtag_ir13_len_set, &tap_reg.jtag_ir14_len_set,
        &tap_reg.jtag_ir15_len_set};
    return *regs[tap & 15];
}

// Rounds the address down to its word and returns null when a full word is not inside the bank, so
// callers must test the result. The pointer belongs to the bank selected at the time of the call.
uint32_t* zor_ep_vir_word(uint32_t addr)
{
    uint32_t skip = 0, inside = 0;
    uint8_t* p = bank_bytes(addr & ~3u, 4, &skip, &inside);
    return p != nullptr && inside == 4 ? reinterpret_cast<uint32_t*>(p) : nullptr;
}

// Register files 4 to 7 have no entry of their own: they read a chain of the addressed TAP
// alone and their writes are dropped.
uint8_t& zor_ep_vir_tap_num_reg(void)
{
    static uint8_t spare;
    if (reg_file_num >= 0 && reg_file_num < 4) return tap_reg.tap_num_reg[reg_file_num];
    // Refilled on each call, so a value written through the previous reference does not show up in
    // a later read.
    spare = kChainAlone;
    return spare;
}

// File numbers 4 and above get a spare that is zeroed on each call, so they read 0 and their
// writes have no effect.
uint8_t& zor_ep_vir_dma_ctl_reg2(void)
{
    static uint8_t spare;
    if (reg_file_num >= 0 && reg_file_num < 4) return tap_reg.dma_ctl_reg2[reg_file_num];
    spare = 0;
    return spare;
}

// Maps a byte address to a field or to one byte of a wider field, lowest byte first: register 5 is
// bits 8 to 15 of dma_des_addr. Numbers without an entry read 0, and reading changes no register.
uint8_t zor_ep_vir_mips_reg_read(unsigned int reg)
{
    arm_probe_regs& r = tap_reg;
    reg &= 0xFF;
    switch (reg) {
        case 0:
            return r.spp_stu;
        case 1:
            return r.dma_ctl_reg;
        case 2:
        case 3:
            return byte_of(r.dma_count, reg - 2);
        case 4:
        case 5:
        case 6:
        case 7:
            return byte_of(r.dma_des_addr, reg - 4);
        case 8:
        case 9:
        case 10:
        case 11:
            return byte_of(r.dma_src_addr, reg - 8);
        case 12:
            return r.dma_stu;
        case 13:
            return r.pracc_ctl;
        case 14:
            return r.pracc_stu;
        case 15:
            return r.core_stu;
        case 16:
            return zor_ep_vir_dma_ctl_reg2();
        case 17:
            return r.ejtag26_ctl_reg;
        case 18:
            return zor_ep_vir_tap_num_reg();
        case 19:
            // Only the low five bits come back as written, and bit 7 reads as 1 whatever was
            // stored.
            return (uint8_t)((r.rst_reg & 0x1F) | 0x80);
        case 22:
            return r.spp_cmd_ctl;
        case 23:
            return r.spp_cmd_ctl2;
        case 24:
        case 25:
        case 26:
        case 27:
            return byte_of(r.spp_ejtag_wbuf, reg - 24);
        case 28:
            return r.jtag_dr_len_set;
        case 29:
            // The instruction lengths are spread out: registers 29 to 31 hold TAPs 0 to 2,
            // register 95 holds TAP 3, and 110 to 121 hold TAPs 4 to 15.
            return r.jtag_ir0_len_set;
        case 30:
            return r.jtag_ir1_len_set;
        case 31:
            return r.jtag_ir2_len_set;
        case 36:
        case 37:
        case 38:
        case 39:
            return byte_of(r.spp_ejtag_rbuf, reg - 36);
        case 48:
            return r.spp_cmd_stu;
        case 49:
            return r.tck_divide_reg;
        case 50:
            return ZOR_EP_VIR_FPGA_VER_MIPS;
        case 57:
            return r.pcsample_ctl_reg;
        case 58:
            return r.pcsample_stu_i;
        case 59:
        case 60:
            return byte_of(r.pcsample_count, reg - 59);
        case 61:
            return (uint8_t)r.dma_num;
        case 62:
            return (uint8_t)(r.dma_num >> 8);
        case 63:
            return r.reg_file_num;
        case 80:
        case 81:
        case 82:
        case 83:
            return byte_of(r.arm_jtag_dp_apsel, reg - 80);
        case 84:
        case 85:
        case 86:
        case 87:
            return byte_of(r.arm_jtag_ap_trn_addr, reg - 84);
        case 90:
        case 91:
        case 92:
        case 93:
            return byte_of(r.load_dump_size, reg - 90);
        case 95:
            return r.jtag_ir3_len_set;
        case 96:
        case 97:
        case 98:
        case 99:
            return byte_of(r.load_dump_off, reg - 96);
        case 101:
            return r.spp_ejtag_mode;
        case 102:
        case 103:
        case 104:
        case 105:
            return byte_of(r.arm_jtag_ap_dbg_addr2, reg - 102);
        case 106:
        case 107:
        case 108:
        case 109:
            return byte_of(r.arm_jtag_dp_apsel2, reg - 106);
        default:
            // Register 110 gives TAP 4 and register 121 gives TAP 15, which keeps the index inside
            // the table.
            if (reg >= 110 && reg <= 121) return zor_ep_vir_ir_len((int)reg - 110 + 4);
            return 0;
    }
}

// Stores the byte and, apart from the TAP reset in register 19, starts nothing itself. The status
// registers 12, 14, 15 and 48 and the version in 50 have no entry here, so writes to them are
// dropped.
void zor_ep_vir_mips_reg_write(unsigned int reg, uint8_t v)
{
    arm_probe_regs& r = tap_reg;
    reg &= 0xFF;
    switch (reg) {
        case 0:
            r.spp_stu = v;
            break;
        case 1:
            r.dma_ctl_reg = v;
            break;
        case 2:
        case 3: {
            // A 16-bit count: bits 16 to 31 stay 0.
            uint32_t c = r.dma_count & 0xFFFF;
            set_byte(c, reg - 2, v);
            r.dma_count = c;
            break;
        }
        case 4:
        case 5:
        case 6:
        case 7:
            set_byte(r.dma_des_addr, reg - 4, v);
            break;
        case 8:
        case 9:
        case 10:
        case 11:
            set_byte(r.dma_src_addr, reg - 8, v);
            break;
        case 13:
            r.pracc_ctl = v;
            break;
        case 16:
            zor_ep_vir_dma_ctl_reg2() = v;
            break;
        case 17:
            r.ejtag26_ctl_reg = v;
            break;
        case 18:
            zor_ep_vir_tap_num_reg() = v;
            break;
        case 19:
            r.rst_reg = v;
            // Bit 1 resets the TAP at once and takes precedence over bit 2, which only prints a
            // message.
            if (v & 0x02)
                (void)zor_ep_tap_reset();
            else if (v & 0x04)
                zor_ep_glb_puts("There is not target reset support for Virtual probe till now !");
            break;
        case 21:
            // Write-only: register 21 has no entry in the read switch and reads as 0.
            r.bus_ctl_buf = v;
            break;
        case 22:
            r.spp_cmd_ctl = v;
            break;
        case 23:
            r.spp_cmd_ctl2 = v;
            break;
        case 24:
        case 25:
        case 26:
        case 27:
            set_byte(r.spp_ejtag_wbuf, reg - 24, v);
            break;
        case 28:
            r.jtag_dr_len_set = v;
            break;
        case 29:
            r.jtag_ir0_len_set = v;
            break;
        case 30:
            r.jtag_ir1_len_set = v;
            break;
        case 31:
            r.jtag_ir2_len_set = v;
            break;
        case 36:
        case 37:
        case 38:
        case 39:
            set_byte(r.spp_ejtag_rbuf, reg - 36, v);
            break;
        case 49:
            r.tck_divide_reg = v;
            break;
        case 57:
            r.pcsample_ctl_reg = v;
            break;
        case 63:
            r.reg_file_num = v;
            // Both copies must change together: the field is what the host reads back, while the
            // global is what selects banks and per-file entries.
            reg_file_num = v;
            break;
        case 80:
        case 81:
        case 82:
        case 83:
            set_byte(r.arm_jtag_dp_apsel, reg - 80, v);
            break;
        case 84:
        case 85:
        case 86:
        case 87:
            set_byte(r.arm_jtag_ap_trn_addr, reg - 84, v);
            break;
        case 90:
        case 91:
        case 92:
        case 93:
            set_byte(r.load_dump_size, reg - 90, v);
            break;
        case 95:
            r.jtag_ir3_len_set = v;
            break;
        case 96:
        case 97:
        case 98:
        case 99:
            set_byte(r.load_dump_off, reg - 96, v);
            break;
        case 102:
        case 103:
        case 104:
        case 105:
            set_byte(r.arm_jtag_ap_dbg_addr2, reg - 102, v);
            break;
        case 106:
        case 107:
        case 108:
        case 109:
            set_byte(r.arm_jtag_dp_apsel2, reg - 106, v);
            break;
        default:
            if (reg >= 110 && reg <= 121) zor_ep_vir_ir_len((int)reg - 110 + 4) = v;
            break;
    }
}

// Carries out one host frame in place, with a reply overwriting the frame from byte 0. It returns
// 1 in every case, including short frames, unknown ops and addresses outside the bank, so the
// result does not show whether anything was done.
BOOL zor_ep_vir_arm_frame_op(uint8_t* frame, uint32_t length, uint8_t op)
{
    switch (op) {
        case kOpWordRd: {
            // A short frame is left as it was, so the caller finds its own bytes there instead of
            // a reply.
            if (length < 4) return 1;
            const uint32_t* w = zor_ep_vir_word(get32(frame));
            put32(frame, w != nullptr ? *w : 0);
            return 1;
        }
        case kOpWordWr: {
            if (length < 8) return 1;
            uint32_t* w = zor_ep_vir_word(get32(frame));
            if (w != nullptr) *w = get32(frame + 4);
            return 1;
        }
        case kOpRegRd:
            if (length < 1) return 1;
            frame[0] =
                arm_map() ? zor_ep_vir_arm_reg_read(frame[0]) : zor_ep_vir_mips_reg_read(frame[0]);
            return 1;
        case kOpRegWr:
            if (length < 2) return 1;
            // The poll must follow the store, because it compares the new start bits with the
            // remembered ones. Register reads do not poll.
            if (arm_map()) {
                zor_ep_vir_arm_reg_write(frame[0], frame[1]);
                (void)zor_ep_vir_polling_cmd();
            } else {
                zor_ep_vir_mips_reg_write(frame[0], frame[1]);
                (void)zor_ep_vir_polling_cmd_mips();
            }
            return 1;
        case kOpBlockWr:
        case kOpBlockRd: {
            if (length < 6) return 1;
            // Address and count are taken out first, because a read reply overwrites the header
            // they sit in.
            const uint32_t addr = get32(frame);
            uint32_t count = (uint32_t)frame[4] | (uint32_t)frame[5] << 8;
            // A read of zero bytes is reported and leaves the frame untouched. A write of zero
            // bytes passes quietly and copies nothing.
            if (op == kOpBlockRd && count == 0) {
                zor_ep_glb_puts("error in read mem!");
                return 1;
            }
            // The frame holds the data (a write) or receives it (a read) after its header.
            if (op == kOpBlockWr) count = std::min(count, length - 6);
            // The reply also uses the six header bytes, so a read is limited by the full frame
            // length and not by length - 6.
            if (op == kOpBlockRd) count = std::min(count, length);
            uint32_t skip = 0, inside = 0;
            uint8_t* bank = bank_bytes(addr, count, &skip, &inside);
            if (op == kOpBlockWr) {
                // Bytes beyond the end of the bank are dropped, since only the clipped count is
                // copied.
                if (bank != nullptr) std::memmove(bank, frame + 6, inside);
            } else {
                // Starts zeroed so that the part of a read lying outside the bank comes back as 0
                // instead of old frame contents.
                std::vector<uint8_t> out(count, 0);
                if (bank != nullptr) std::memcpy(out.data(), bank, inside);
                std::memcpy(frame, out.data(), count);
            }
            return 1;
        }
        default:
            return 1;
    }
}

// Brings the model to its start state. Existing bank memory is cleared rather than allocated
// again, so pointers into it stay usable but their data is gone.
BOOL zor_ep_vir_mips_init(void)
{
    if (probe_mem_buf == nullptr)
        probe_mem_buf = new uint32_t[ZOR_EP_VIR_BANKS][ZOR_EP_VIR_BANK_WORDS]();
    else
        std::memset(probe_mem_buf, 0, sizeof(uint32_t) * ZOR_EP_VIR_BANKS * ZOR_EP_VIR_BANK_WORDS);
    // The edge copies and job flags live outside tap_reg, so they need their own reset. A leftover
    // dma_ok would make the next transfer look finished before it ran.
    spp_cmd_ctl0_buf = dma_ctl_reg0_buf = pcsample_ctl_reg0_buf = 0;
    spp_cmd_en = dma_en = dma_ok = pcsample_en = polling_buf = 0;
    reg_file_num = 0;
    tap_reg = arm_probe_regs{};
    // Must come after the assignment above, which would wipe these entries again.
    for (int i = 0; i < 4; ++i) {
        tap_reg.tap_num_reg[i] = kChainAlone;
        tap_reg.dma_ctl_reg2[i] = 0;
    }
    // 35 bits are the 32 data bits plus the three low bits that zor_ep_shift3_high drops.
    tap_reg.jtag_dr_len_set = 35;
    tap_reg.jtag_ir0_len_set = 3;
    return 1;
}

BOOL zor_ep_vir_arm_mem_init(void)
{
    return 1;
}

// Masks the register number to seven bits, so 0x80 reads register 0. The burst read passes its
// numbers on with eight bits.
unsigned char zor_ep_vir_arm_rd_reg(unsigned int reg)
{
    return reg_op(reg & 0x7F);
}

BOOL zor_ep_vir_arm_wr_reg(unsigned int reg, unsigned int value)
{
    reg_wr_op(reg, value);
    return 1;
}

// Sends one frame per register, so the bytes of a wide field are read one after another and not as
// a single snapshot.
BOOL zor_ep_vir_arm_reg_burst_read(unsigned int first, unsigned char* buf, unsigned int n)
{
    for (unsigned int i = 0; i < n; ++i) buf[i] = reg_op(first + i);
    return 1;
}

// Each byte polls the engine as it is written, so the order matters. In the MIPS map, a burst from
// register 1 whose first byte has bit 0 set starts the DMA before the count in registers 2 and 3
// arrives.
BOOL zor_ep_vir_arm_reg_burst_write(unsigned int first, const unsigned char* buf, unsigned int n)
{
    for (unsigned int i = 0; i < n; ++i) reg_wr_op(first + i, buf[i]);
    return 1;
}

// Moves the section word by word, in the direction given by sec->write: nonzero copies host to
// probe, zero probe to host. A size of 0 does nothing.
BOOL zor_ep_vir_arm_wr_mem(spp_sec_tp* sec)
{
    unsigned int addr = sec->probe_addr;
    unsigned int* host = sec->addr_src;
    for (unsigned int i = 0; i < sec->size; ++i, addr += 4, ++host) {
        if (sec->write) {
            word_op(kOpWordWr, addr, *host);
        } else {
            uint8_t f[4];
            put32(f, addr);
            (void)zor_ep_vir_arm_frame_op(f, sizeof f, kOpWordRd);
            *host = get32(f);
        }
    }
    return 1;
}

// The op decides the direction, so this must be called with the block-write code. Any other op
// makes burst read into the host buffer.
BOOL zor_ep_vir_arm_combinationwrite(uint8_t op, spp_sec_tp* sec)
{
    burst(op, sec);
    return 1;
}

BOOL zor_ep_vir_arm_combinationread(uint8_t op, spp_sec_tp* sec)
{
    burst(op, sec);
    return 1;
}

BOOL zor_ep_vir_arm_wr_addr_inc(spp_sec_tp* sec)
{
    return zor_ep_vir_arm_combinationwrite(kOpBlockWr, sec);
}

// The two writes go out as separate frames, a1 before a2, so the second may depend on the first.
BOOL zor_ep_vir_arm_combinationwrite2(uint8_t op, unsigned int a1, unsigned int d1, unsigned int a2,
                                      unsigned int d2)
{
    word_op(op, a1, d1);
    word_op(op, a2, d2);
    return 1;
}

// data_reg applies to the whole list: nonzero writes memory words, zero writes registers cut to
// eight bits. Entries past ZOR_EP_PC_DR_BATCH_MAX are skipped, and the return value is still 1.
BOOL zor_ep_vir_arm_combinationwriteall(zor_ep_pc_dr_tp* list)
{
    const unsigned int n = std::min<unsigned int>(list->size, ZOR_EP_PC_DR_BATCH_MAX);
    for (unsigned int i = 0; i < n; ++i) {
        if (list->data_reg)
            word_op(kOpWordWr, list->addr[i], list->data[i]);
        else
            reg_wr_op(list->addr[i] & 0xFF, list->data[i] & 0xFF);
    }
    return 1;
}

// Results replace list->data entry by entry. Entries beyond the batch limit keep their old data.
BOOL zor_ep_vir_arm_combinationReadall(zor_ep_pc_dr_tp* list)
{
    const unsigned int n = std::min<unsigned int>(list->size, ZOR_EP_PC_DR_BATCH_MAX);
    for (unsigned int i = 0; i < n; ++i) {
        if (list->data_reg) {
            uint8_t f[4];
            put32(f, list->addr[i]);
            (void)zor_ep_vir_arm_frame_op(f, sizeof f, kOpWordRd);
            list->data[i] = get32(f);
        } else {
            list->data[i] = reg_op(list->addr[i] & 0xFF);
        }
    }
    return 1;
}

// The section goes out before the registers, so a job started by one of the register writes finds
// its data in probe memory. The return value is the content of reg afterwards, not a success flag.
unsigned char zor_ep_vir_arm_combinationwrite0(spp_sec_tp* sec, zor_ep_pc_dr_tp* list,
                                               unsigned int reg)
{
    if (sec != nullptr && sec->size > 0) burst(kOpBlockWr, sec);
    const unsigned int n = std::min<unsigned int>(list->size, ZOR_EP_PC_DR_BATCH_MAX);
    for (unsigned int i = 0; i < n; ++i) reg_wr_op(list->addr[i] & 0xFF, list->data[i] & 0xFF);
    return reg_op(reg);
}

BOOL zor_ep_vir_arm_combinationwriteAll2(spp_sec_tp* sec, zor_ep_pc_dr_tp* list, unsigned int first,
                                         unsigned int n, unsigned char* buf)
{
    // Checked before anything is sent, so a refused call leaves memory and registers as they were
    // and does not fill buf.
    if (sec != nullptr && sec->size > ZOR_EP_VIR_SEL2_MAX_WORDS) {
        // The section goes in one frame of 4096 bytes: a longer one is refused whole.
        zor_ep_glb_printf("Virtual probe section of %u words is longer than %u words!\n", sec->size,
                          (unsigned)ZOR_EP_VIR_SEL2_MAX_WORDS);
        return 0;
    }
    if (sec != nullptr && sec->size > 0) {
        // Header and data share the 4096 bytes, which leaves room for 1022 words: 6 + 4088 = 4094.
        // ZOR_EP_VIR_SEL2_MAX_WORDS must not exceed that, or the copy below would run past the
        // buffer.
        std::vector<uint8_t> f(kSel2FrameBytes);
        put32(f.data(), sec->probe_addr);
        const uint32_t bytes = sec->size * 4;
        f[4] = (uint8_t)bytes;
        f[5] = (uint8_t)(bytes >> 8);
        std::memcpy(f.data() + 6, sec->addr_src, bytes);
        (void)zor_ep_vir_arm_frame_op(f.data(), 6 + bytes, kOpBlockWr);
    }
    const unsigned int items = std::min<unsigned int>(list->size, ZOR_EP_PC_DR_BATCH_MAX);
    // Follows the section and precedes the read-back, so buf shows the registers after the jobs
    // that these writes started.
    for (unsigned int i = 0; i < items; ++i)
        (void)zor_ep_vir_arm_wr_reg(list->addr[i], list->data[i]);
    return zor_ep_vir_arm_reg_burst_read(first, buf, n);
}

// Writes the section first, then its count, then the word d to address a four times, so the data
// and the count are in place before a is touched.
BOOL zor_ep_vir_arm_wr_link_data(spp_sec_tp* sec, unsigned int a, unsigned int d)
{
    burst(kOpBlockWr, sec);
    // The count is in groups of three words: a section of 12 words stores 4. A remainder is
    // dropped by the integer division.
    word_op(kOpWordWr, ZOR_EP_PMEM_COUNT_WORD, sec->size / 3);
    for (int i = 0; i < 4; ++i) word_op(kOpWordWr, a, d);
    return 1;
}

BOOL zor_ep_vir_arm_rst_board(void)
{
    return 1;
}

// Checks register 24 and then the data window by writing and reading back. It overwrites the
// window, leaves register file 0 selected and returns 1 even after a mismatch, so failures show
// only in the printed messages.
BOOL zor_ep_vir_arm_mem_test(void)
{
    zor_ep_glb_puts("Test virtual probe read/write to probe register/memory ,please wait .......");
    zor_ep_glb_puts("It will last for almost 1-3 seconds.");
    (void)zor_ep_vir_arm_wr_reg(63, 0);
    (void)zor_ep_vir_arm_wr_reg(19, 1);
    (void)zor_ep_vir_arm_wr_reg(19, 0);
    (void)zor_ep_vir_arm_wr_reg(25, 0x66);
    bool regs_ok = true;
    for (unsigned int i = 0; i < 20; ++i) {
        // Runs through 0x66 to 0x79. The first value equals the one in register 25, and the later
        // ones differ from it.
        const unsigned int v = (0x66 + i) & 0xFF;
        (void)zor_ep_vir_arm_wr_reg(24, v);
        if (zor_ep_vir_arm_rd_reg(24) != v) {
            (void)zor_ep_vir_arm_rd_reg(24);
            (void)zor_ep_vir_arm_rd_reg(25);
            zor_ep_glb_puts("Test virtual-memory read/write probe register failed!");
            zor_ep_glb_puts(
                "Please check virtual probe connection or if virtual probe driver installed "
                "successfully!");
            zor_ep_glb_puts("Please check if the reset signal of probe was driven high !");
            regs_ok = false;
        }
    }
    if (regs_ok) zor_ep_glb_puts("Test virtual probe read/write probe register success!");

    // One word more than 4096, which makes the block test 16388 bytes long.
    constexpr unsigned int kWords = 4097;
    std::vector<unsigned int> buf(kWords, 0), back(kWords, 0);
    const unsigned int fixed[9] = {0x23456780u, 0x34567800u, 0x45678000u, 0xFF345678u, 0xF2345678u,
                                   0xFFF45678u, 0xFFFF5678u, 0x0000FFFFu, 0xFFFFFFFFu};
    for (unsigned int i = 1; i < 10; ++i) buf[i] = fixed[i - 1];
    bool mem_ok = true;
    // All ten values go to the same address, so each write must replace the value before it.
    // buf[0] is still 0 in this round.
    for (unsigned int i = 0; i < 10; ++i) {
        spp_sec_tp w = {ZOR_EP_PMEM_DATA_WINDOW, &buf[i], 1, 1};
        (void)zor_ep_vir_arm_wr_mem(&w);
        unsigned int got = 0;
        spp_sec_tp r = {ZOR_EP_PMEM_DATA_WINDOW, &got, 1, 0};
        (void)zor_ep_vir_arm_wr_mem(&r);
        if (got != buf[i]) {
            zor_ep_glb_printf("i = %d,write 0x%x to memory ,but read 0x%x back;\n", (int)i, buf[i],
                              got);
            mem_ok = false;
        }
    }
    buf[0] = 0x33445566u;
    buf[1] = 0;
    buf[10] = 0x11111111u;
    // Each of these words depends on its index, so data that lands in the wrong place is noticed:
    // word 11 is 0x12334460. Words 2 to 9 keep the fixed patterns from the first round.
    for (unsigned int i = 11; i < 4096; ++i) buf[i] = i + 0x12334455u;
    buf[4096] = 0x87654321u;
    spp_sec_tp w = {ZOR_EP_PMEM_DATA_WINDOW, buf.data(), kWords, 1};
    (void)zor_ep_vir_arm_combinationwrite(kOpBlockWr, &w);
    spp_sec_tp r = {ZOR_EP_PMEM_DATA_WINDOW, back.data(), kWords, 0};
    (void)zor_ep_vir_arm_combinationread(kOpBlockRd, &r);
    // Compares the whole block and prints each differing word, so a dead window produces a long
    // list.
    for (unsigned int i = 0; i < kWords; ++i) {
        if (back[i] != buf[i]) {
            zor_ep_glb_printf("i = %d,write 0x%x to memory ,but read 0x%x back;\n", (int)i, buf[i],
                              back[i]);
            mem_ok = false;
        }
    }
    zor_ep_glb_puts(mem_ok ? "Test virtual-memory read/write to probe memory success!"
                           : "Test virtual-memory read/write to probe memory failed!");
    return 1;
}

namespace {

// The link table's block entries take only a section, so these wrappers supply the op. That op
// fixes the direction, whatever sec->write says.
BOOL link_block_write(spp_sec_tp* sec)
{
    return zor_ep_vir_arm_combinationwrite(kOpBlockWr, sec);
}
BOOL link_block_read(spp_sec_tp* sec)
{
    return zor_ep_vir_arm_combinationread(kOpBlockRd, sec);
}
BOOL link_mem_wr_2(unsigned int a1, unsigned int d1, unsigned int a2, unsigned int d2)
{
    return zor_ep_vir_arm_combinationwrite2(kOpWordWr, a1, d1, a2, d2);
}

}  // namespace

// The entries are matched by position, so their order must follow the member order of
// zor_ep_link_ops. Swapping two functions with the same signature, such as the block write and the
// block read, would still compile.
const zor_ep_link_ops zor_ep_vir_link_ops = {
    "virtual probe",
    zor_ep_vir_mips_init,
    zor_ep_vir_arm_mem_test,
    zor_ep_vir_arm_rd_reg,
    zor_ep_vir_arm_wr_reg,
    zor_ep_vir_arm_reg_burst_read,
    zor_ep_vir_arm_wr_mem,
    link_block_write,
    link_block_read,
    link_mem_wr_2,
    zor_ep_vir_arm_combinationwriteall,
    zor_ep_vir_arm_combinationwrite0,
    zor_ep_vir_arm_combinationwriteAll2,
    zor_ep_vir_arm_wr_link_data,
};
