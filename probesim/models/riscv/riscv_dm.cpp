// probesim: the RISC-V hart and its debug module.
#include "riscv_dm.h"

#include <unicorn/unicorn.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace probesim {

namespace {

constexpr uint32_t kEbreak = 0x00100073u;
constexpr uint16_t kCEbreak = 0x9002u;
constexpr unsigned kProgbufBudget = 256;  // instructions a program buffer may run

// CSRs other than the debug ones, as Unicorn names them.
struct CsrMap {
    uint32_t csr;
    int reg;
};
const CsrMap kCsrs[] = {
    {0x300, UC_RISCV_REG_MSTATUS},    {0x301, UC_RISCV_REG_MISA},     {0x302, UC_RISCV_REG_MEDELEG},
    {0x303, UC_RISCV_REG_MIDELEG},    {0x304, UC_RISCV_REG_MIE},      {0x305, UC_RISCV_REG_MTVEC},
    {0x306, UC_RISCV_REG_MCOUNTEREN}, {0x340, UC_RISCV_REG_MSCRATCH}, {0x341, UC_RISCV_REG_MEPC},
    {0x342, UC_RISCV_REG_MCAUSE},     {0x343, UC_RISCV_REG_MTVAL},    {0x344, UC_RISCV_REG_MIP},
    {0xF11, UC_RISCV_REG_MVENDORID},  {0xF12, UC_RISCV_REG_MARCHID},  {0xF13, UC_RISCV_REG_MIMPID},
};

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return (uint32_t)b[at] | ((uint32_t)b[at + 1] << 8) | ((uint32_t)b[at + 2] << 16) |
           ((uint32_t)b[at + 3] << 24);
}

uint16_t le16(const std::vector<uint8_t>& b, size_t at)
{
    return (uint16_t)(b[at] | (b[at + 1] << 8));
}

bool parse_number(const std::string& s, unsigned long* out)
{
    if (s.empty()) return false;
    char* end = nullptr;
    *out = std::strtoul(s.c_str(), &end, 0);
    return end && *end == 0;
}

void code_hook(uc_engine* uc, uint64_t addr, uint32_t, void* user)
{
    // Only hooked over RAM while the program buffer runs: it left the buffer.
    *static_cast<bool*>(user) = true;
    (void)addr;
    uc_emu_stop(uc);
}

}  // namespace

// ---- the hart ------------------------------------------------------------------------------

static void trigger_hook(uc_engine*, uint64_t addr, uint32_t, void* user)
{
    static_cast<RiscvHart*>(user)->check_triggers((uint32_t)addr);
}

RiscvHart::RiscvHart(uint32_t ram_size, unsigned hartid, const RiscvConfig& cfg)
    : ram_size_(ram_size),
      hartid_(hartid),
      triggers_(cfg.triggers),
      tinfo_(cfg.tinfo != 0),
      ldst_(cfg.ldst != 0)
{
    uc_open(UC_ARCH_RISCV, UC_MODE_RISCV32, &uc_);
    uc_mem_map(uc_, kRamBase, ram_size_, UC_PROT_ALL);
    uc_mem_map(uc_, kProgbufBase, 0x1000, UC_PROT_ALL);
    if (!triggers_.empty()) {
        uc_hook h = 0;
        uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(trigger_hook), this, kRamBase,
                    (uint64_t)kRamBase + ram_size_ - 1);
    }
    reset(false);
}

// mcontrol, RV32: type 2, dmode 27, hit 20, select 19, timing 18, sizelo 17:16, action 15:12,
// chain 11, match 10:7, m 6, s 4, u 3, execute 2, store 1, load 0.
uint32_t RiscvHart::mcontrol_write(uint32_t v) const
{
    uint32_t keep = (1u << 27) | (1u << 20) | (3u << 16) | (0xFu << 12) | (0xFu << 7) | (1u << 6) |
                    (1u << 4) | (1u << 3) | (1u << 2);
    if (ldst_) keep |= 3u;
    uint32_t w = (2u << 28) | (v & keep);
    const unsigned match = (w >> 7) & 0xF;
    if (match > 1) w &= ~(0xFu << 7);  // equal and NAPOT only
    const unsigned action = (w >> 12) & 0xF;
    if (action > 1) w &= ~(0xFu << 12);
    if (!(w & (1u << 27)) && action == 1) w &= ~(0xFu << 12);  // debug mode needs dmode
    return w;                                                  // maskmax reads 0
}

bool RiscvHart::trigger_matches(const Trigger& t, uint32_t addr) const
{
    const unsigned match = (t.tdata1 >> 7) & 0xF;
    if (match == 0) return addr == t.tdata2;
    // NAPOT: the trailing ones of tdata2 say the size.
    uint32_t ones = 0;
    while (ones < 31 && (t.tdata2 >> ones) & 1u) ++ones;
    const uint32_t mask = ~((1u << (ones + 1)) - 1);
    return (addr & mask) == (t.tdata2 & mask);
}

void RiscvHart::check_triggers(uint32_t pc)
{
    if (in_debug_code_ || trigger_hit_ >= 0) return;
    uint32_t word = 0;
    if (uc_mem_read(uc_, pc, &word, 4) != UC_ERR_OK) uc_mem_read(uc_, pc, &word, 2);
    // The address a load or store is about to use, decoded from its word and base register.
    int kind = 0;  // 1 load, 2 store
    uint32_t ea = 0;
    auto x = [&](unsigned r) {
        uint32_t v = 0;
        if (r) uc_reg_read(uc_, UC_RISCV_REG_X0 + (int)r, &v);
        return v;
    };
    if ((word & 3) == 3) {
        const unsigned op = word & 0x7F, rs1 = (word >> 15) & 31;
        if (op == 0x03) {
            kind = 1;
            ea = x(rs1) + (uint32_t)((int32_t)word >> 20);
        } else if (op == 0x23) {
            kind = 2;
            const int32_t imm = (((int32_t)word >> 25) << 5) | (int32_t)((word >> 7) & 31);
            ea = x(rs1) + (uint32_t)imm;
        }
    } else {
        const unsigned q = word & 3, f3 = (word >> 13) & 7;
        const uint32_t clw =
            ((word >> 6) & 1) << 2 | ((word >> 10) & 7) << 3 | ((word >> 5) & 1) << 6;
        if (q == 0 && (f3 == 2 || f3 == 6)) {  // c.lw, c.sw
            kind = f3 == 2 ? 1 : 2;
            ea = x(8 + ((word >> 7) & 7)) + clw;
        } else if (q == 2 && f3 == 2) {  // c.lwsp
            kind = 1;
            ea = x(2) + (((word >> 4) & 7) << 2 | ((word >> 12) & 1) << 5 | ((word >> 2) & 3) << 6);
        } else if (q == 2 && f3 == 6) {  // c.swsp
            kind = 2;
            ea = x(2) + (((word >> 9) & 15) << 2 | ((word >> 7) & 3) << 6);
        }
    }
    for (size_t i = 0; i < triggers_.size(); ++i) {
        const Trigger& t = triggers_[i];
        if (!(t.tdata1 & (1u << 6))) continue;  // machine mode only here
        const bool exec = (t.tdata1 & 4u) && trigger_matches(t, pc);
        const bool ld = kind == 1 && (t.tdata1 & 1u) && trigger_matches(t, ea);
        const bool st = kind == 2 && (t.tdata1 & 2u) && trigger_matches(t, ea);
        if (exec || ld || st) {
            trigger_hit_ = (int)i;
            uc_emu_stop(uc_);
            return;
        }
    }
}

RiscvHart::~RiscvHart()
{
    if (uc_) uc_close(uc_);
}

bool RiscvHart::load_elf(const std::string& path, std::string* err)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        if (err) *err = "cannot read '" + path + "'";
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)),
                               std::istreambuf_iterator<char>());
    if (!load_image(bytes, err)) {
        if (err) *err = path + ": " + *err;
        return false;
    }
    return true;
}

bool RiscvHart::load_image(const std::vector<uint8_t>& b, std::string* err)
{
    auto fail = [&](const std::string& why) {
        if (err) *err = why;
        return false;
    };
    if (b.size() < 52 || std::memcmp(b.data(),
                                     "\x7f"
                                     "ELF",
                                     4) != 0)
        return fail("not an ELF file");
    if (b[4] != 1) return fail("not a 32-bit ELF file (the hart is RV32)");
    if (b[5] != 1) return fail("not a little-endian ELF file");
    if (le16(b, 18) != 243) return fail("not a RISC-V ELF file");
    const uint32_t entry = le32(b, 24), phoff = le32(b, 28);
    const unsigned phentsize = le16(b, 42), phnum = le16(b, 44);
    if (phentsize < 32 || (uint64_t)phoff + (uint64_t)phentsize * phnum > b.size())
        return fail("program headers outside the file");
    for (unsigned i = 0; i < phnum; ++i) {
        const size_t h = phoff + (size_t)i * phentsize;
        if (le32(b, h) != 1) continue;  // PT_LOAD
        const uint32_t off = le32(b, h + 4), paddr = le32(b, h + 12), filesz = le32(b, h + 16),
                       memsz = le32(b, h + 20);
        if (memsz == 0) continue;
        if (filesz > memsz || (uint64_t)off + filesz > b.size())
            return fail("a segment lies outside the file");
        if (paddr < kRamBase || (uint64_t)paddr + memsz > (uint64_t)kRamBase + ram_size_)
            return fail("a segment lies outside RAM (0x80000000, " + std::to_string(ram_size_) +
                        " bytes)");
        std::vector<uint8_t> seg(memsz, 0);
        std::memcpy(seg.data(), b.data() + off, filesz);
        uc_mem_write(uc_, paddr, seg.data(), seg.size());
    }
    entry_ = entry;
    reset(false);
    return true;
}

void RiscvHart::reset(bool halt_after)
{
    uint32_t zero = 0;
    for (int r = UC_RISCV_REG_X1; r <= UC_RISCV_REG_X31; ++r) uc_reg_write(uc_, r, &zero);
    uint32_t pc = entry_;
    uc_reg_write(uc_, UC_RISCV_REG_PC, &pc);
    dcsr_ = (4u << 28) | 3u;  // xdebugver 4, machine mode
    dscratch_[0] = dscratch_[1] = 0;
    halted_ = false;
    dpc_ = entry_;
    if (halt_after) halt(5);
}

void RiscvHart::halt(unsigned cause)
{
    if (halted_) return;
    uint32_t pc = 0;
    uc_reg_read(uc_, UC_RISCV_REG_PC, &pc);
    dpc_ = pc;
    dcsr_ = (dcsr_ & ~(7u << 6)) | ((cause & 7) << 6);
    halted_ = true;
}

void RiscvHart::resume()
{
    if (!halted_) return;
    halted_ = false;
    uc_reg_write(uc_, UC_RISCV_REG_PC, &dpc_);
    if (dcsr_ & 4u) {  // step: one instruction, then debug mode again
        int e = uc_emu_start(uc_, dpc_, 1, 0, 1);
        bool ebreak = false;
        if (!settle(e, &ebreak)) ++executed_;
        if (take_trigger()) return;
        if (ebreak && (dcsr_ & (1u << 15)))
            halt(1);
        else
            halt(4);
    }
}

// A trigger stopped Unicorn before its instruction: debug mode (action 1, cause 2) or a
// breakpoint exception (action 0); the trigger's hit bit is set.
bool RiscvHart::take_trigger()
{
    if (trigger_hit_ < 0) return false;
    Trigger& t = triggers_[(size_t)trigger_hit_];
    trigger_hit_ = -1;
    t.tdata1 |= 1u << 20;
    uint32_t pc = 0;
    uc_reg_read(uc_, UC_RISCV_REG_PC, &pc);
    if (((t.tdata1 >> 12) & 0xF) == 1) {
        halt(2);
    } else {
        trap(3, pc);
    }
    return true;
}

void RiscvHart::trap(uint32_t cause, uint32_t tval)
{
    uint32_t pc = 0, tvec = 0;
    uc_reg_read(uc_, UC_RISCV_REG_PC, &pc);
    uc_reg_read(uc_, UC_RISCV_REG_MTVEC, &tvec);
    uc_reg_write(uc_, UC_RISCV_REG_MEPC, &pc);
    uc_reg_write(uc_, UC_RISCV_REG_MCAUSE, &cause);
    uc_reg_write(uc_, UC_RISCV_REG_MTVAL, &tval);
    tvec &= ~3u;
    uc_reg_write(uc_, UC_RISCV_REG_PC, &tvec);
}

// True when the run ended on something other than its count: an ebreak (*ebreak) or a fault,
// which is taken as a trap.
bool RiscvHart::settle(int err, bool* ebreak)
{
    *ebreak = false;
    if (err == UC_ERR_OK) return false;
    uint32_t pc = 0, word = 0;
    uc_reg_read(uc_, UC_RISCV_REG_PC, &pc);
    const bool readable =
        uc_mem_read(uc_, pc, &word, 4) == UC_ERR_OK || uc_mem_read(uc_, pc, &word, 2) == UC_ERR_OK;
    if (err == UC_ERR_INSN_INVALID && readable && (word == kEbreak || (uint16_t)word == kCEbreak)) {
        *ebreak = true;
        return true;
    }
    switch (err) {
        case UC_ERR_INSN_INVALID:
            trap(2, word);
            break;
        case UC_ERR_EXCEPTION:
            trap(11, 0);  // ecall from machine mode
            break;
        case UC_ERR_FETCH_UNMAPPED:
        case UC_ERR_FETCH_PROT:
            trap(1, pc);
            break;
        case UC_ERR_READ_UNMAPPED:
        case UC_ERR_READ_PROT:
        case UC_ERR_READ_UNALIGNED:
            trap(5, 0);
            break;
        default:
            trap(7, 0);
            break;
    }
    return true;
}

void RiscvHart::run(unsigned budget)
{
    if (halted_ || budget == 0) return;
    uint32_t pc = 0;
    uc_reg_read(uc_, UC_RISCV_REG_PC, &pc);
    const int e = uc_emu_start(uc_, pc, 1, 0, budget);
    bool ebreak = false;
    settle(e, &ebreak);
    executed_ += budget;
    if (take_trigger()) return;
    if (!ebreak) return;
    if (dcsr_ & (1u << 15)) {
        halt(1);
    } else {
        uint32_t at = 0;
        uc_reg_read(uc_, UC_RISCV_REG_PC, &at);
        trap(3, at);  // breakpoint exception
    }
}

bool RiscvHart::reg_read(uint32_t regno, uint32_t* v)
{
    if (regno >= 0x1000 && regno <= 0x101F) {
        *v = 0;
        if (regno == 0x1000) return true;
        uc_reg_read(uc_, UC_RISCV_REG_X0 + (int)(regno - 0x1000), v);
        return true;
    }
    switch (regno) {
        case 0x7B0:
            *v = dcsr_;
            return true;
        case 0x7B1:
            *v = dpc_;
            return true;
        case 0x7B2:
        case 0x7B3:
            *v = dscratch_[regno - 0x7B2];
            return true;
        case 0xF14:
            *v = hartid_;
            return true;
        default:
            break;
    }
    if (!triggers_.empty() && regno >= 0x7A0 && regno <= 0x7A4) {
        switch (regno) {
            case 0x7A0:
                *v = tselect_;
                return true;
            case 0x7A1:
                *v = triggers_[tselect_].tdata1;
                return true;
            case 0x7A2:
                *v = triggers_[tselect_].tdata2;
                return true;
            case 0x7A3:
                *v = 0;
                return true;
            default:
                *v = 0x4;  // tinfo: mcontrol only
                return tinfo_;
        }
    }
    for (const CsrMap& c : kCsrs)
        if (c.csr == regno) {
            uc_reg_read(uc_, c.reg, v);
            // No F or D registers are offered: every register is 32 bits wide.
            if (regno == 0x301) *v &= ~((1u << 3) | (1u << 5));
            return true;
        }
    return false;
}

bool RiscvHart::reg_write(uint32_t regno, uint32_t v)
{
    if (regno >= 0x1000 && regno <= 0x101F) {
        if (regno != 0x1000) uc_reg_write(uc_, UC_RISCV_REG_X0 + (int)(regno - 0x1000), &v);
        return true;
    }
    switch (regno) {
        case 0x7B0: {
            // ebreakm, ebreaks, ebreaku, stepie, stopcount, stoptime, step; prv stays machine.
            const uint32_t w = (1u << 15) | (1u << 13) | (1u << 12) | (1u << 11) | (1u << 10) |
                               (1u << 9) | (1u << 2);
            dcsr_ = (dcsr_ & ~w) | (v & w);
            return true;
        }
        case 0x7B1:
            dpc_ = v & ~1u;
            return true;
        case 0x7B2:
        case 0x7B3:
            dscratch_[regno - 0x7B2] = v;
            return true;
        case 0x7A0:
            if (triggers_.empty()) return false;
            if (v < triggers_.size()) tselect_ = v;  // WARL
            return true;
        case 0x7A1:
            if (triggers_.empty()) return false;
            triggers_[tselect_].tdata1 = mcontrol_write(v);
            return true;
        case 0x7A2:
            if (triggers_.empty()) return false;
            triggers_[tselect_].tdata2 = v;
            return true;
        case 0x7A3:
            return !triggers_.empty();
        case 0x7A4:
            return !triggers_.empty() && tinfo_;
        case 0x301:
        case 0xF11:
        case 0xF12:
        case 0xF13:
        case 0xF14:
            return true;  // read-only here: the write is ignored
        default:
            break;
    }
    for (const CsrMap& c : kCsrs)
        if (c.csr == regno) {
            uc_reg_write(uc_, c.reg, &v);
            return true;
        }
    return false;
}

bool RiscvHart::mem_read(uint32_t addr, unsigned size, uint32_t* v)
{
    uint32_t w = 0;
    if (uc_mem_read(uc_, addr, &w, size) != UC_ERR_OK) return false;
    *v = w;
    return true;
}

bool RiscvHart::mem_write(uint32_t addr, unsigned size, uint32_t v)
{
    if (uc_mem_write(uc_, addr, &v, size) != UC_ERR_OK) return false;
    // A debugger's writes change code too (software breakpoints): drop what was translated.
    uc_ctl_remove_cache(uc_, addr & ~0xFFFu, (addr & ~0xFFFu) + 0x1000);
    return true;
}

bool RiscvHart::exec_progbuf(const std::vector<uint32_t>& words, bool impebreak)
{
    std::vector<uint32_t> page(words);
    page.push_back(impebreak ? kEbreak : 0u);  // 0 is an illegal instruction
    uc_mem_write(uc_, kProgbufBase, page.data(), page.size() * 4);
    // Unicorn keeps code it translated: the buffer's last program must not run again.
    uc_ctl_remove_cache(uc_, kProgbufBase, kProgbufBase + 0x1000);
    out_of_buffer_ = false;
    uc_hook h = 0;
    uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(code_hook), &out_of_buffer_,
                kRamBase, (uint64_t)kRamBase + ram_size_ - 1);
    uint32_t saved_tvec = 0, saved_epc = 0, saved_cause = 0, saved_tval = 0;
    uc_reg_read(uc_, UC_RISCV_REG_MTVEC, &saved_tvec);
    uc_reg_read(uc_, UC_RISCV_REG_MEPC, &saved_epc);
    uc_reg_read(uc_, UC_RISCV_REG_MCAUSE, &saved_cause);
    uc_reg_read(uc_, UC_RISCV_REG_MTVAL, &saved_tval);
    in_debug_code_ = true;
    const int e = uc_emu_start(uc_, kProgbufBase, 1, 0, kProgbufBudget);
    in_debug_code_ = false;
    uc_hook_del(uc_, h);
    uint32_t pc = 0, word = 0;
    uc_reg_read(uc_, UC_RISCV_REG_PC, &pc);
    uc_mem_read(uc_, pc, &word, 4);
    const bool ok = !out_of_buffer_ && e == UC_ERR_INSN_INVALID &&
                    (word == kEbreak || (uint16_t)word == kCEbreak) && pc >= kProgbufBase &&
                    pc < kProgbufBase + 0x1000;
    // An exception in debug mode does not trap: the machine registers stay as they were.
    uc_reg_write(uc_, UC_RISCV_REG_MTVEC, &saved_tvec);
    uc_reg_write(uc_, UC_RISCV_REG_MEPC, &saved_epc);
    uc_reg_write(uc_, UC_RISCV_REG_MCAUSE, &saved_cause);
    uc_reg_write(uc_, UC_RISCV_REG_MTVAL, &saved_tval);
    return ok;
}

// ---- the target keys -----------------------------------------------------------------------

bool is_riscv_target(const std::string& text)
{
    const size_t colon = text.find(':');
    return colon != std::string::npos && text.compare(colon + 1, 5, "riscv") == 0 &&
           (text.size() == colon + 6 || text[colon + 6] == ',');
}

std::string riscv_target_help()
{
    return "TAP:riscv[,elf=FILE][,harts=N][,progbuf=0|1|2|8][,impebreak=0|1][,datacount=1|2]"
           "[,sba=0|32][,busy=N][,busyhold=0|1][,abusy=N][,ram=BYTES][,triggers=N][,tinfo=0|1][,"
           "ldst=0|1]";
}

bool parse_riscv_target(const std::string& text, unsigned* tap, RiscvConfig* cfg, std::string* err)
{
    auto fail = [&](const std::string& why) {
        if (err) *err = why;
        return false;
    };
    const size_t colon = text.find(':');
    unsigned long n = 0;
    if (colon == std::string::npos || !parse_number(text.substr(0, colon), &n) || n > 15)
        return fail("'" + text + "' is not TAP:riscv[,key=value]... with a TAP index 0..15");
    *tap = (unsigned)n;
    RiscvConfig c;
    size_t at = colon + 6;
    while (at < text.size()) {
        const size_t next = text.find(',', at + 1);
        const std::string w =
            text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        at = next == std::string::npos ? text.size() : next;
        const size_t eq = w.find('=');
        if (eq == std::string::npos) return fail("'" + w + "' is not key=value");
        const std::string key = w.substr(0, eq), val = w.substr(eq + 1);
        if (key == "elf") {
            if (val.empty()) return fail("elf needs a path");
            c.elf = val;
            continue;
        }
        if (!parse_number(val, &n)) return fail(key + " needs a number, not '" + val + "'");
        if (key == "harts" && n >= 1 && n <= 32)
            c.harts = (unsigned)n;
        else if (key == "progbuf" && (n == 0 || n == 1 || n == 2 || n == 8))
            c.progbuf = (unsigned)n;
        else if (key == "impebreak" && n <= 1)
            c.impebreak = (unsigned)n;
        else if (key == "datacount" && n >= 1 && n <= 2)
            c.datacount = (unsigned)n;
        else if (key == "sba" && (n == 0 || n == 32))
            c.sba = (unsigned)n;
        else if (key == "busy" && n <= 1000)
            c.busy = (unsigned)n;
        else if (key == "busyhold" && n <= 1)
            c.busyhold = (unsigned)n;
        else if (key == "abusy" && n <= 1000)
            c.abusy = (unsigned)n;
        else if (key == "triggers" && n <= 16)
            c.triggers = (unsigned)n;
        else if (key == "tinfo" && n <= 1)
            c.tinfo = (unsigned)n;
        else if (key == "ldst" && n <= 1)
            c.ldst = (unsigned)n;
        else if (key == "ram" && n >= 0x1000 && n <= 0x4000000 && n % 0x1000 == 0)
            c.ram = (uint32_t)n;
        else
            return fail("'" + w + "' is not a riscv key or its value is out of range (" +
                        riscv_target_help() + ")");
    }
    *cfg = c;
    return true;
}

// ---- the debug module ----------------------------------------------------------------------

DebugModule::DebugModule(const RiscvConfig& cfg) : cfg_(cfg)
{
    for (unsigned i = 0; i < cfg_.harts; ++i)
        harts_.push_back(std::make_unique<RiscvHart>(cfg_.ram, i, cfg_));
    havereset_.assign(cfg_.harts, true);
    resumeack_.assign(cfg_.harts, false);
    resethaltreq_.assign(cfg_.harts, false);
    hartsellen_ = 1;
    while ((1u << hartsellen_) < cfg_.harts) ++hartsellen_;
    reset_dm();
}

bool DebugModule::load(std::string* err)
{
    if (cfg_.elf.empty()) return true;
    for (auto& h : harts_)
        if (!h->load_elf(cfg_.elf, err)) return false;
    return true;
}

void DebugModule::reset_dm()
{
    dmactive_ = false;
    ndmreset_ = false;
    hartsel_ = 0;
    std::memset(data_, 0, sizeof data_);
    std::memset(progbuf_, 0, sizeof progbuf_);
    command_ = abstractauto_ = 0;
    cmderr_ = busy_left_ = 0;
    sbcs_ctl_ = sbaddress_ = sbdata_ = 0;
    sberror_ = 0;
    resethaltreq_.assign(cfg_.harts, false);
}

RiscvHart* DebugModule::selected()
{
    return hartsel_ < harts_.size() ? harts_[hartsel_].get() : nullptr;
}

void DebugModule::tick(unsigned budget)
{
    if (ndmreset_) return;  // held in reset
    for (auto& h : harts_) h->run(budget);
}

bool DebugModule::abstract_busy()
{
    if (busy_left_ == 0) return false;
    if (cmderr_ == 0) cmderr_ = 1;
    return true;
}

uint32_t DebugModule::dmstatus()
{
    uint32_t s = 2u | (1u << 7) | (1u << 5);  // version 2, authenticated, hasresethaltreq
    if (cfg_.impebreak && cfg_.progbuf) s |= 1u << 22;
    RiscvHart* h = selected();
    if (!h) return s | (3u << 14);  // allnonexistent, anynonexistent
    if (havereset_[hartsel_]) s |= 3u << 18;
    if (resumeack_[hartsel_]) s |= 3u << 16;
    if (ndmreset_) return s | (3u << 12);  // unavailable while in reset
    s |= h->halted() ? (3u << 8) : (3u << 10);
    return s;
}

uint32_t DebugModule::sbcs() const
{
    uint32_t s = 1u << 29;  // sbversion 1
    if (cfg_.sba == 0) return s;
    return s | sbcs_ctl_ | ((uint32_t)sberror_ << 12) | (32u << 5) | 7u;
}

uint32_t DebugModule::read(uint32_t addr)
{
    if (!dmactive_ && addr != 0x10) return 0;
    if (addr >= 0x04 && addr < 0x04 + cfg_.datacount) {
        const unsigned i = addr - 0x04;
        if (abstract_busy()) return data_[i];
        const uint32_t v = data_[i];
        autoexec_data(i);
        return v;
    }
    if (addr >= 0x20 && addr < 0x20 + cfg_.progbuf) {
        const unsigned i = addr - 0x20;
        if (abstract_busy()) return progbuf_[i];
        const uint32_t v = progbuf_[i];
        if (abstractauto_ & (1u << (16 + i))) execute();
        return v;
    }
    switch (addr) {
        case 0x10: {
            uint32_t v = dmactive_ ? 1u : 0u;
            if (ndmreset_) v |= 2u;
            v |= (hartsel_ & 0x3FF) << 16;
            return v;
        }
        case 0x11:
            return dmstatus();
        case 0x12:
            return 2u << 20;  // nscratch 2; no data registers in the hart's memory map
        case 0x16: {
            uint32_t v = (cfg_.progbuf << 24) | (cmderr_ << 8) | cfg_.datacount;
            if (busy_left_) {
                --busy_left_;
                v |= 1u << 12;
            }
            return v;
        }
        case 0x17:
            return 0;  // command reads 0
        case 0x18:
            return abstractauto_;
        case 0x38:
            return sbcs();
        case 0x39:
            return cfg_.sba ? sbaddress_ : 0;
        case 0x3C: {
            if (!cfg_.sba) return 0;
            const uint32_t v = sbdata_;
            if (sberror_ == 0 && (sbcs_ctl_ & (1u << 15))) {
                sb_read();
                if (sberror_ == 0) sb_advance();
            }
            return v;
        }
        case 0x40: {
            uint32_t v = 0;
            for (unsigned i = 0; i < harts_.size() && i < 32; ++i)
                if (harts_[i]->halted()) v |= 1u << i;
            return v;
        }
        default:
            return 0;  // not implemented here: reads 0
    }
}

void DebugModule::write(uint32_t addr, uint32_t v)
{
    if (addr == 0x10) {
        if (!(v & 1u)) {  // dmactive 0 resets the debug module, not the harts
            reset_dm();
            return;
        }
        if (!dmactive_) {
            dmactive_ = true;
        }
        // hartsel: WARL, as many low bits as the harts need.
        hartsel_ = ((v >> 16) & 0x3FF) & ((1u << hartsellen_) - 1);
        RiscvHart* h = selected();
        const bool ndm = (v >> 1) & 1u;
        if (ndm && !ndmreset_) {
            for (unsigned i = 0; i < harts_.size(); ++i) {
                harts_[i]->reset(false);
                havereset_[i] = true;
                resumeack_[i] = false;
            }
        }
        const bool released = ndmreset_ && !ndm;
        ndmreset_ = ndm;
        if (released)
            for (unsigned i = 0; i < harts_.size(); ++i)
                if (resethaltreq_[i]) harts_[i]->halt(5);
        if (!h) return;
        if ((v >> 3) & 1u) resethaltreq_[hartsel_] = true;
        if ((v >> 2) & 1u) resethaltreq_[hartsel_] = false;
        if ((v >> 28) & 1u) havereset_[hartsel_] = false;
        if ((v >> 29) & 1u) {  // hartreset
            h->reset(resethaltreq_[hartsel_]);
            havereset_[hartsel_] = true;
            resumeack_[hartsel_] = false;
        }
        if (ndmreset_) return;
        if ((v >> 31) & 1u) {
            h->halt(3);
        } else if (((v >> 30) & 1u) && h->halted()) {
            resumeack_[hartsel_] = false;
            h->resume();
            resumeack_[hartsel_] = true;
        }
        return;
    }
    if (!dmactive_) return;
    if (addr >= 0x04 && addr < 0x04 + cfg_.datacount) {
        const unsigned i = addr - 0x04;
        if (abstract_busy()) return;
        data_[i] = v;
        autoexec_data(i);
        return;
    }
    if (addr >= 0x20 && addr < 0x20 + cfg_.progbuf) {
        const unsigned i = addr - 0x20;
        if (abstract_busy()) return;
        progbuf_[i] = v;
        if (abstractauto_ & (1u << (16 + i))) execute();
        return;
    }
    switch (addr) {
        case 0x16:
            if (abstract_busy()) return;
            cmderr_ &= ~((v >> 8) & 7u);  // write 1 to clear
            return;
        case 0x17:
            if (abstract_busy()) return;
            if (cmderr_ != 0) return;  // ignored until cmderr is cleared
            command_ = v;
            execute();
            return;
        case 0x18: {
            if (abstract_busy()) return;
            const uint32_t data_mask = (1u << cfg_.datacount) - 1;
            const uint32_t pb_mask = cfg_.progbuf ? ((1u << cfg_.progbuf) - 1) << 16 : 0;
            abstractauto_ = v & (data_mask | pb_mask);
            return;
        }
        case 0x38:
            if (!cfg_.sba) return;
            // sbreadonaddr, sbaccess, sbautoincrement, sbreadondata; sberror write 1 to clear.
            sbcs_ctl_ = v & ((1u << 20) | (7u << 17) | (1u << 16) | (1u << 15));
            sberror_ &= ~((v >> 12) & 7u);
            return;
        case 0x39:
            if (!cfg_.sba || sberror_) return;
            sbaddress_ = v;
            if (sbcs_ctl_ & (1u << 20)) {
                sb_read();
                if (sberror_ == 0) sb_advance();
            }
            return;
        case 0x3C:
            if (!cfg_.sba || sberror_) return;
            sbdata_ = v;
            sb_write();
            if (sberror_ == 0) sb_advance();
            return;
        default:
            return;  // not implemented here: writes are ignored
    }
}

void DebugModule::sb_advance()
{
    if (sbcs_ctl_ & (1u << 16)) sbaddress_ += 1u << ((sbcs_ctl_ >> 17) & 7u);
}

void DebugModule::sb_read()
{
    const unsigned access = (sbcs_ctl_ >> 17) & 7u;
    if (access > 2) {
        sberror_ = 4;
        return;
    }
    const unsigned size = 1u << access;
    if (sbaddress_ & (size - 1)) {
        sberror_ = 3;
        return;
    }
    uint32_t v = 0;
    if (!harts_[0]->mem_read(sbaddress_, size, &v)) {
        sberror_ = 2;
        return;
    }
    sbdata_ = v;
}

void DebugModule::sb_write()
{
    const unsigned access = (sbcs_ctl_ >> 17) & 7u;
    if (access > 2) {
        sberror_ = 4;
        return;
    }
    const unsigned size = 1u << access;
    if (sbaddress_ & (size - 1)) {
        sberror_ = 3;
        return;
    }
    if (!harts_[0]->mem_write(sbaddress_, size,
                              size == 4 ? sbdata_ : sbdata_ & ((1u << (8 * size)) - 1)))
        sberror_ = 2;
}

void DebugModule::autoexec_data(unsigned i)
{
    if (abstractauto_ & (1u << i)) execute();
}

void DebugModule::execute()
{
    if (cmderr_ != 0) return;
    const unsigned type = command_ >> 24;
    if (type == 0)
        access_register(command_);
    else if (type == 2)
        access_memory(command_);
    else
        cmderr_ = 2;
    busy_left_ = cfg_.abusy;
}

void DebugModule::access_register(uint32_t cmd)
{
    const unsigned size = (cmd >> 20) & 7u;
    const bool postinc = (cmd >> 19) & 1u, postexec = (cmd >> 18) & 1u, transfer = (cmd >> 17) & 1u,
               wr = (cmd >> 16) & 1u;
    const uint32_t regno = cmd & 0xFFFFu;
    RiscvHart* h = selected();
    if (!h) {
        cmderr_ = 4;
        return;
    }
    if (transfer && size != 2) {
        cmderr_ = 2;  // RV32: 32-bit registers only
        return;
    }
    if (postexec && cfg_.progbuf == 0) {
        cmderr_ = 2;
        return;
    }
    if (!h->halted()) {
        cmderr_ = 4;
        return;
    }
    if (transfer) {
        const bool ok = wr ? h->reg_write(regno, data_[0]) : h->reg_read(regno, &data_[0]);
        if (!ok) {
            cmderr_ = 3;
            return;
        }
    }
    if (postinc) command_ = (command_ & ~0xFFFFu) | ((regno + 1) & 0xFFFFu);
    if (postexec) {
        std::vector<uint32_t> words(progbuf_, progbuf_ + cfg_.progbuf);
        if (!h->exec_progbuf(words, cfg_.impebreak != 0)) cmderr_ = 3;
    }
}

void DebugModule::access_memory(uint32_t cmd)
{
    const unsigned size = (cmd >> 20) & 7u;
    const bool postinc = (cmd >> 19) & 1u, wr = (cmd >> 16) & 1u;
    RiscvHart* h = selected();
    if (!h) {
        cmderr_ = 4;
        return;
    }
    if (size > 2 || cfg_.datacount < 2) {
        cmderr_ = 2;
        return;
    }
    // aamvirtual is accepted: the hart has no translation, so virtual is physical.
    const unsigned bytes = 1u << size;
    const uint32_t addr = data_[1];
    bool ok;
    if (wr) {
        ok =
            h->mem_write(addr, bytes, bytes == 4 ? data_[0] : data_[0] & ((1u << (8 * bytes)) - 1));
    } else {
        uint32_t v = 0;
        ok = h->mem_read(addr, bytes, &v);
        if (ok) data_[0] = v;
    }
    if (!ok) {
        cmderr_ = 3;
        return;
    }
    if (postinc) data_[1] = addr + bytes;
}

}  // namespace probesim
