// probesim: the Cortex-M core and its debug registers (see cortex_m.h).
#include "cortex_m.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "arm_dp.h"

namespace probesim {

namespace {

// DHCSR.
constexpr uint32_t kDbgKey = 0xA05F0000u, kCDebugEn = 1u << 0, kCHalt = 1u << 1, kCStep = 1u << 2,
                   kCMaskInts = 1u << 3, kCSnapStall = 1u << 5, kSRegRdy = 1u << 16,
                   kSHalt = 1u << 17, kSSleep = 1u << 18, kSLockup = 1u << 19, kSSde = 1u << 20,
                   kSRetire = 1u << 24, kSReset = 1u << 25;
// DEMCR.
constexpr uint32_t kVcCoreReset = 1u << 0, kVcHardErr = 1u << 10, kTrcEna = 1u << 24;
// AIRCR.
constexpr uint32_t kVectKey = 0x05FA0000u, kVectReset = 1u << 0, kVectClrActive = 1u << 1,
                   kSysResetReq = 1u << 2;
// CFSR and HFSR.
constexpr uint32_t kIbusErr = 1u << 8, kPreciseErr = 1u << 9, kBfarValid = 1u << 15,
                   kUndefInstr = 1u << 16, kInvState = 1u << 17, kForced = 1u << 30;

// SCS offsets from 0xE000E000.
enum : uint32_t {
    kIctr = 0x004,
    kCpuid = 0xD00,
    kIcsr = 0xD04,
    kVtor = 0xD08,
    kAircr = 0xD0C,
    kCcr = 0xD14,
    kShcsr = 0xD24,
    kCfsr = 0xD28,
    kHfsr = 0xD2C,
    kDfsr = 0xD30,
    kMmfar = 0xD34,
    kBfar = 0xD38,
    kClidr = 0xD78,
    kCtr = 0xD7C,
    kCcsidr = 0xD80,
    kCsselr = 0xD84,
    kMpuType = 0xD90,
    kMpuCtrl = 0xD94,
    kSauCtrl = 0xDD0,
    kSauType = 0xDD4,
    kDhcsr = 0xDF0,
    kDcrsr = 0xDF4,
    kDcrdr = 0xDF8,
    kDemcr = 0xDFC,
    kDauthCtrl = 0xE04,
    kDscsr = 0xE08,
    kMvfr0 = 0xF40,
    kMvfr1 = 0xF44,
    kMvfr2 = 0xF48,
    kIciallu = 0xF50,
    kBpiall = 0xF78,
};

constexpr uint32_t kPpb = 0xE0000000u, kScsBase = 0xE000E000u, kDwtBase = 0xE0001000u,
                   kFpbBase = 0xE0002000u;
// Where a run would stop by address: never code.
constexpr uint64_t kUntil = 0xFFFFFFF0u;
constexpr uint16_t kEmArm = 40;

int r_reg(unsigned n)
{
    return n <= 12 ? UC_ARM_REG_R0 + (int)n : n == 13 ? UC_ARM_REG_SP : UC_ARM_REG_LR;
}

void hook_code(uc_engine*, uint64_t addr, uint32_t size, void* user)
{
    static_cast<CortexM*>(user)->on_code((uint32_t)addr, size);
}

void hook_intr(uc_engine*, uint32_t intno, void* user)
{
    static_cast<CortexM*>(user)->on_intr(intno);
}

bool hook_mem(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t value, void* user)
{
    static_cast<CortexM*>(user)->on_mem(type == UC_MEM_WRITE, (uint32_t)addr, size, value);
    return true;
}

bool hook_unmapped(uc_engine*, uc_mem_type, uint64_t addr, int, int64_t, void* user)
{
    static_cast<CortexM*>(user)->on_unmapped((uint32_t)addr);
    return false;
}

uint64_t ppb_read(uc_engine*, uint64_t offset, unsigned size, void* user)
{
    return static_cast<CortexM*>(user)->on_ppb_read(kPpb + (uint32_t)offset, size);
}

void ppb_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user)
{
    static_cast<CortexM*>(user)->on_ppb_write(kPpb + (uint32_t)offset, size, value);
}

uint32_t u32le(const std::vector<uint8_t>& f, size_t at)
{
    return (uint32_t)f[at] | (uint32_t)f[at + 1] << 8 | (uint32_t)f[at + 2] << 16 |
           (uint32_t)f[at + 3] << 24;
}

uint32_t u16le(const std::vector<uint8_t>& f, size_t at)
{
    return (uint32_t)f[at] | (uint32_t)f[at + 1] << 8;
}

// The bytes of a `size`-byte data value a DWT comparator compares (0 byte, 1 halfword, 2 word).
uint32_t sized(uint32_t v, unsigned datavsize)
{
    return datavsize == 0 ? v & 0xFF : datavsize == 1 ? v & 0xFFFF : v;
}

}  // namespace

CortexM::CortexM(const CortexMConfig& cfg, ArmBus* bus, ArmDp* dp)
    : cfg_(cfg), bus_(bus), dp_(dp), fp_comp_(cfg.fpb_code + cfg.fpb_lit, 0), dwt_(cfg.dwt)
{
    uc_engine* uc = nullptr;
    if (uc_open(UC_ARCH_ARM, (uc_mode)(UC_MODE_THUMB | UC_MODE_MCLASS), &uc) != UC_ERR_OK) return;
    if (uc_ctl_set_cpu_model(uc, cfg_.uc_model) != UC_ERR_OK) {
        uc_close(uc);
        return;
    }
    // The core addresses the bus's RAM itself: the debugger and the program share the bytes.
    for (const ArmBus::Ram& r : bus_->rams())
        if ((r.base & 0xFFF) == 0 && (r.len & 0xFFF) == 0 && r.base < kPpb)
            uc_mem_map_ptr(uc, r.base, r.len, UC_PROT_ALL, const_cast<uint8_t*>(r.bytes.data()));
    uc_mmio_map(uc, kPpb, 0x100000, ppb_read, this, ppb_write, this);
    uc_hook h;
    uc_hook_add(uc, &h, UC_HOOK_CODE, (void*)hook_code, this, 1, 0);
    uc_hook_add(uc, &h, UC_HOOK_INTR, (void*)hook_intr, this, 1, 0);
    uc_hook_add(uc, &h, UC_HOOK_MEM_UNMAPPED, (void*)hook_unmapped, this, 1, 0);
    uc_ = uc;
    // A bus access is the core's clock: the core runs first, then the access lands. A write
    // below the private peripheral bus may change code Unicorn has translated: its words are
    // dropped from the translation cache before the next run.
    bus_->on_access = [this](uint32_t addr, bool write) {
        run(cfg_.steps_per_access);
        if (write && addr < kPpb) code_written(addr & ~3u, 4);
    };
    reset();
    resets_ = 0;
}

CortexM::~CortexM()
{
    if (bus_ != nullptr) bus_->on_access = nullptr;
    if (uc_ != nullptr) uc_close(uc_);
}

bool CortexM::load_elf(const std::string& path, std::string* err)
{
    auto fail = [&](const std::string& why) {
        if (err) *err = "elf: " + path + ": " + why;
        return false;
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot read the file");
    const std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    if (f.size() < 52 || f[0] != 0x7F || f[1] != 'E' || f[2] != 'L' || f[3] != 'F')
        return fail("not an ELF file");
    if (f[4] != 1 || f[5] != 1 || u16le(f, 18) != kEmArm)
        return fail("not a 32-bit little-endian ARM executable");
    const uint32_t phoff = u32le(f, 28), phentsize = u16le(f, 42), phnum = u16le(f, 44);
    if (phnum != 0 && phentsize < 32) return fail("program headers too short");
    if ((uint64_t)phoff + (uint64_t)phentsize * phnum > f.size())
        return fail("program headers outside the file");
    for (uint32_t i = 0; i < phnum; ++i) {
        const size_t h = phoff + (size_t)i * phentsize;
        if (u32le(f, h) != 1) continue;  // PT_LOAD
        const uint32_t off = u32le(f, h + 4), paddr = u32le(f, h + 12), filesz = u32le(f, h + 16),
                       memsz = u32le(f, h + 20);
        if (filesz > memsz || (uint64_t)off + filesz > f.size())
            return fail("a segment lies outside the file");
        for (uint32_t b = 0; b < memsz; ++b) {
            uint8_t ignored = 0;
            if ((uint64_t)paddr + b > 0xFFFFFFFFull || !bus_->peek(paddr + b, &ignored)) {
                char at[16];
                std::snprintf(at, sizeof at, "0x%08x", paddr);
                return fail(std::string("a segment at ") + at + " lies outside RAM");
            }
        }
        for (uint32_t b = 0; b < memsz; ++b) bus_->poke(paddr + b, b < filesz ? f[off + b] : 0);
        if (memsz != 0) code_written(paddr, memsz);
    }
    reset();
    resets_ = 0;
    return true;
}

// ---- registers ---------------------------------------------------------------------------------

uint32_t CortexM::pc() const
{
    uint32_t v = 0;
    uc_reg_read(uc_, UC_ARM_REG_PC, &v);
    return v & ~1u;
}

uint32_t CortexM::special_word() const
{
    uint32_t control = 0, faultmask = 0, basepri = 0, primask = 0;
    uc_reg_read(uc_, UC_ARM_REG_CONTROL, &control);
    uc_reg_read(uc_, UC_ARM_REG_PRIMASK, &primask);
    if (!cfg_.v6m) {
        uc_reg_read(uc_, UC_ARM_REG_FAULTMASK, &faultmask);
        uc_reg_read(uc_, UC_ARM_REG_BASEPRI, &basepri);
    }
    return (control & 0xFF) << 24 | (faultmask & 0xFF) << 16 | (basepri & 0xFF) << 8 |
           (primask & 0xFF);
}

void CortexM::set_special_word(uint32_t v)
{
    uint32_t control = v >> 24, faultmask = (v >> 16) & 0xFF, basepri = (v >> 8) & 0xFF,
             primask = v & 0xFF;
    uc_reg_write(uc_, UC_ARM_REG_CONTROL, &control);
    uc_reg_write(uc_, UC_ARM_REG_PRIMASK, &primask);
    if (!cfg_.v6m) {
        uc_reg_write(uc_, UC_ARM_REG_FAULTMASK, &faultmask);
        uc_reg_write(uc_, UC_ARM_REG_BASEPRI, &basepri);
    }
}

bool CortexM::get_reg(unsigned sel, uint32_t* v) const
{
    *v = 0;
    if (sel <= 14) return uc_reg_read(uc_, r_reg(sel), v) == UC_ERR_OK;
    switch (sel) {
        case 15:
            *v = pc();
            return true;
        case 16:
            return uc_reg_read(uc_, UC_ARM_REG_XPSR, v) == UC_ERR_OK;
        case 17:
            return uc_reg_read(uc_, UC_ARM_REG_MSP, v) == UC_ERR_OK;
        case 18:
            return uc_reg_read(uc_, UC_ARM_REG_PSP, v) == UC_ERR_OK;
        case 0x14:
            *v = special_word();
            return true;
        default:
            break;
    }
    if (cfg_.fpu && sel == 0x21) return uc_reg_read(uc_, UC_ARM_REG_FPSCR, v) == UC_ERR_OK;
    if (cfg_.fpu && sel >= 0x40 && sel <= 0x5F)
        return uc_reg_read(uc_, UC_ARM_REG_S0 + (int)(sel - 0x40), v) == UC_ERR_OK;
    if (!cfg_.v8m) return false;
    // ARMv8-M: the stack pointers and special registers of the state the core runs in are
    // Unicorn's; the other state's are held here. Without the Security Extension there are
    // no Secure ones.
    const bool s = cfg_.secure;
    if ((sel == 0x18 && !s) || (sel == 0x1A && s))
        return uc_reg_read(uc_, UC_ARM_REG_MSP, v) == UC_ERR_OK;
    if ((sel == 0x19 && !s) || (sel == 0x1B && s))
        return uc_reg_read(uc_, UC_ARM_REG_PSP, v) == UC_ERR_OK;
    if ((sel == 0x23 && !s) || (sel == 0x22 && s)) {
        *v = special_word();
        return true;
    }
    const bool secure_only =
        sel == 0x1A || sel == 0x1B || sel == 0x1C || sel == 0x1D || sel == 0x22;
    if (secure_only && !s) return false;
    if ((sel >= 0x18 && sel <= 0x1F) || sel == 0x22 || sel == 0x23) {
        auto it = other_bank_.find(sel);
        *v = it == other_bank_.end() ? 0 : it->second;
        return true;
    }
    return false;
}

bool CortexM::set_reg(unsigned sel, uint32_t v)
{
    if (sel <= 14) return uc_reg_write(uc_, r_reg(sel), &v) == UC_ERR_OK;
    switch (sel) {
        case 15: {
            // The Thumb bit stays set: the core has no other state.
            uint32_t pcv = v | 1u;
            return uc_reg_write(uc_, UC_ARM_REG_PC, &pcv) == UC_ERR_OK;
        }
        case 16:
            return uc_reg_write(uc_, UC_ARM_REG_XPSR, &v) == UC_ERR_OK;
        case 17:
            return uc_reg_write(uc_, UC_ARM_REG_MSP, &v) == UC_ERR_OK;
        case 18:
            return uc_reg_write(uc_, UC_ARM_REG_PSP, &v) == UC_ERR_OK;
        case 0x14:
            set_special_word(v);
            return true;
        default:
            break;
    }
    if (cfg_.fpu && sel == 0x21) return uc_reg_write(uc_, UC_ARM_REG_FPSCR, &v) == UC_ERR_OK;
    if (cfg_.fpu && sel >= 0x40 && sel <= 0x5F)
        return uc_reg_write(uc_, UC_ARM_REG_S0 + (int)(sel - 0x40), &v) == UC_ERR_OK;
    if (!cfg_.v8m) return false;
    const bool s = cfg_.secure;
    if ((sel == 0x18 && !s) || (sel == 0x1A && s))
        return uc_reg_write(uc_, UC_ARM_REG_MSP, &v) == UC_ERR_OK;
    if ((sel == 0x19 && !s) || (sel == 0x1B && s))
        return uc_reg_write(uc_, UC_ARM_REG_PSP, &v) == UC_ERR_OK;
    if ((sel == 0x23 && !s) || (sel == 0x22 && s)) {
        set_special_word(v);
        return true;
    }
    const bool secure_only =
        sel == 0x1A || sel == 0x1B || sel == 0x1C || sel == 0x1D || sel == 0x22;
    if (secure_only && !s) return false;
    if ((sel >= 0x18 && sel <= 0x1F) || sel == 0x22 || sel == 0x23) {
        // The stack limits hold multiples of 8.
        other_bank_[sel] = (sel >= 0x1C && sel <= 0x1F) ? v & ~7u : v;
        return true;
    }
    return false;
}

// ---- run control -------------------------------------------------------------------------------

void CortexM::reset()
{
    ++resets_;
    reset_st_ = true;
    lockup_ = false;
    sleeping_ = false;
    halted_ = false;
    regrdy_ = true;
    stop_reason_ = 0;
    data_hit_ = false;
    cfsr_ = hfsr_ = bfar_ = 0;
    vtor_ = 0;
    ccr_ = cfg_.v6m ? 0x208u : 0x200u;
    other_bank_.clear();
    dhcsr_ &= ~(kCHalt | kCStep | kCMaskInts);
    uint32_t zero = 0, lr = 0xFFFFFFFFu;
    for (unsigned r = 0; r <= 12; ++r) uc_reg_write(uc_, r_reg(r), &zero);
    uc_reg_write(uc_, UC_ARM_REG_CONTROL, &zero);
    uc_reg_write(uc_, UC_ARM_REG_PSP, &zero);
    set_special_word(0);
    uc_reg_write(uc_, UC_ARM_REG_LR, &lr);
    // MSP and the reset handler from the vector table; the Thumb bit of the handler's
    // address becomes EPSR.T. A handler address without it faults at the first instruction.
    uint8_t vec[8] = {};
    for (unsigned i = 0; i < 8; ++i) bus_->peek(vtor_ + i, &vec[i]);
    uint32_t msp = ((uint32_t)vec[0] | vec[1] << 8 | vec[2] << 16 | (uint32_t)vec[3] << 24) & ~3u;
    const uint32_t entry = (uint32_t)vec[4] | vec[5] << 8 | vec[6] << 16 | (uint32_t)vec[7] << 24;
    uc_reg_write(uc_, UC_ARM_REG_MSP, &msp);
    uc_reg_write(uc_, UC_ARM_REG_SP, &msp);
    uint32_t pcv = entry | 1u, xpsr = 0x01000000u;
    uc_reg_write(uc_, UC_ARM_REG_PC, &pcv);
    uc_reg_write(uc_, UC_ARM_REG_XPSR, &xpsr);
    invstate_ = (entry & 1u) == 0;
    if (cfg_.sleep) enter_sleep();
    if ((dhcsr_ & kCDebugEn) && (demcr_ & kVcCoreReset)) halt(kVcatch);
}

bool CortexM::can_run()
{
    if (uc_ == nullptr || halted_ || sleeping_ || lockup_ || !(dhcsr_ & kCDebugEn)) return false;
    if (cfg_.lockup) {
        lockup_ = true;  // m-lockup
        return false;
    }
    return true;
}

void CortexM::halt(uint32_t reason)
{
    // Debug state ends a sleep and a lock-up.
    halted_ = true;
    sleeping_ = false;
    lockup_ = false;
    regrdy_ = true;
    dfsr_ |= reason;
    dhcsr_ |= kCHalt;
}

void CortexM::enter_sleep()
{
    sleeping_ = true;
    // m-sleep: the debug power domain goes down with the core; a debugger's power-up request
    // brings it back, the core sleeps on until it is halted.
    if (cfg_.sleep && dp_ != nullptr) dp_->drop_debug_power();
}

void CortexM::resume(bool step)
{
    halted_ = false;
    dhcsr_ &= ~kCHalt;
    if (step) {
        run(1);
        if (!halted_) halt(kHalted);
        return;
    }
    if (cfg_.sleep) enter_sleep();
}

// Only RAM mapped into Unicorn outside the default memory map's execute-never regions can hold
// translated code (and only there may Unicorn be asked to look for it).
bool CortexM::holds_code(uint32_t addr) const
{
    if ((addr >= 0x40000000u && addr < 0x60000000u) || addr >= 0xA0000000u) return false;
    for (const ArmBus::Ram& r : bus_->rams())
        if ((r.base & 0xFFF) == 0 && (r.len & 0xFFF) == 0 && r.base < kPpb && addr >= r.base &&
            addr - r.base < r.len)
            return true;
    return false;
}

void CortexM::code_written(uint32_t addr, uint32_t len)
{
    const uint64_t end = (uint64_t)addr + len;
    for (uint64_t b = addr / kCodeBlock; b * kCodeBlock < end; ++b)
        if (holds_code((uint32_t)(b * kCodeBlock))) written_blocks_.insert((uint32_t)b);
}

// Only the translated code of the written blocks goes: a flush of the whole translation cache
// costs Unicorn up to seconds, which one bus access of the probe must never take.
void CortexM::drop_written_code()
{
    auto it = written_blocks_.begin();
    while (it != written_blocks_.end()) {
        const uint32_t first = *it;
        uint32_t last = first;
        for (++it; it != written_blocks_.end() && *it == last + 1; ++it) last = *it;
        const uint64_t lo = (uint64_t)first * kCodeBlock, hi = ((uint64_t)last + 1) * kCodeBlock;
        uc_ctl_remove_cache(uc_, lo, hi);
    }
    written_blocks_.clear();
}

unsigned long CortexM::run(unsigned long n)
{
    unsigned long done = 0;
    while (done < n && can_run()) {
        drop_written_code();
        if (hooks_dirty_) update_hooks();
        if (invstate_) {
            invstate_ = false;
            fault(pc(), kInvState);
            continue;
        }
        executed_ = 0;
        budget_ = n - done;
        stop_reason_ = 0;
        paused_ = false;
        svc_ = false;
        intr_fault_ = false;
        in_run_ = true;
        const uc_err e = uc_emu_start(uc_, pc() | 1u, kUntil, 0, 0);
        in_run_ = false;
        done += executed_;
        retired_total_ += executed_;
        if (executed_ != 0) retire_st_ = true;
        if ((dwt_ctrl_ & 1) && (demcr_ & kTrcEna) && !cfg_.v6m) cyccnt_ += (uint32_t)executed_;
        if (pending_reset_) {
            pending_reset_ = false;
            reset();
            continue;
        }
        if (stop_reason_ != 0) {
            uint32_t pcv = stop_pc_ | 1u;
            uc_reg_write(uc_, UC_ARM_REG_PC, &pcv);
            halt(stop_reason_);
            break;
        }
        if (paused_) break;
        if (svc_) {
            if (!exception_entry(11, pc())) fault(pc(), 0);
            continue;
        }
        if (e == UC_ERR_INSN_INVALID || intr_fault_) {
            fault(last_pc_, kUndefInstr);
        } else if (e == UC_ERR_FETCH_UNMAPPED || e == UC_ERR_FETCH_PROT) {
            fault(pc(), kIbusErr);
        } else if (e != UC_ERR_OK) {
            bfar_ = fault_addr_;
            fault(last_pc_, kPreciseErr | kBfarValid);
        } else {
            // The run ended by itself: WFI or WFE (the core sleeps until it is halted), unless
            // a data watchpoint matched on the last instruction.
            if (data_hit_) {
                data_hit_ = false;
                halt(kDwtTrap);
                break;
            }
            uint8_t b[2] = {};
            bus_->peek(last_pc_, &b[0]);
            bus_->peek(last_pc_ + 1, &b[1]);
            const uint32_t op = b[0] | b[1] << 8;
            if (op == 0xBF30 || op == 0xBF20 || op == 0xF3AF) {
                enter_sleep();
                break;
            }
        }
    }
    if (data_hit_ && !halted_ && !lockup_) {
        data_hit_ = false;
        halt(kDwtTrap);
    }
    return done;
}

void CortexM::on_code(uint32_t addr, uint32_t size)
{
    (void)size;
    // A data watchpoint that matched on the previous instruction halts before this one.
    if (data_hit_) {
        data_hit_ = false;
        stop_reason_ = kDwtTrap;
        stop_pc_ = addr;
        uc_emu_stop(uc_);
        return;
    }
    if (executed_ >= budget_) {
        paused_ = true;
        uc_emu_stop(uc_);
        return;
    }
    if (fpb_armed_ && fpb_match(addr)) {
        stop_reason_ = kBkpt;
        stop_pc_ = addr;
        uc_emu_stop(uc_);
        return;
    }
    if (dwt_pc_armed_ && dwt_pc_match(addr)) {
        stop_reason_ = kDwtTrap;
        stop_pc_ = addr;
        uc_emu_stop(uc_);
        return;
    }
    last_pc_ = addr;
    ++executed_;
}

void CortexM::on_intr(uint32_t intno)
{
    if (intno == 7) {
        // BKPT: a halt with the PC on the instruction.
        stop_reason_ = kBkpt;
        stop_pc_ = last_pc_;
    } else if (intno == 2) {
        svc_ = true;  // SVC: the PC is past it; the exception is taken after the run
    } else {
        intr_fault_ = true;
    }
    uc_emu_stop(uc_);
}

void CortexM::on_mem(bool write, uint32_t addr, int size, int64_t value)
{
    uint32_t v = (uint32_t)value;
    if (!write) {
        // A read hook reports 0: the value is in memory.
        uint8_t b[4] = {};
        uc_mem_read(uc_, addr, b, (size_t)(size > 4 ? 4 : size));
        v = (uint32_t)b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24;
    }
    if (dwt_data_match(write, addr, (unsigned)size, v)) data_hit_ = true;
}

bool CortexM::exception_entry(unsigned number, uint32_t ret)
{
    uint32_t regs[8] = {};
    const int order[8] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                          UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR};
    for (int i = 0; i < 8; ++i) uc_reg_read(uc_, order[i], &regs[i]);
    regs[6] = ret & ~1u;
    uint32_t control = 0;
    uc_reg_read(uc_, UC_ARM_REG_CONTROL, &control);
    const bool handler = (regs[7] & 0x1FF) != 0;
    const bool psp = !handler && (control & 2);
    uint32_t sp = 0;
    uc_reg_read(uc_, psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP, &sp);
    uint32_t frame = (sp - 32) & ~7u;
    if (sp & 4) regs[7] |= 1u << 9;  // the frame was aligned
    uint8_t bytes[32];
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b) bytes[4 * i + b] = (uint8_t)(regs[i] >> (8 * b));
    if (uc_mem_write(uc_, frame, bytes, sizeof bytes) != UC_ERR_OK) return false;
    uint8_t vb[4] = {};
    for (unsigned i = 0; i < 4; ++i)
        if (!bus_->peek(vtor_ + 4 * number + i, &vb[i])) return false;
    const uint32_t vector = vb[0] | vb[1] << 8 | vb[2] << 16 | (uint32_t)vb[3] << 24;
    if ((vector & 1u) == 0) return false;
    uc_reg_write(uc_, psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP, &frame);
    control &= ~2u;
    uc_reg_write(uc_, UC_ARM_REG_CONTROL, &control);
    uc_reg_write(uc_, UC_ARM_REG_SP, psp ? &sp : &frame);
    if (psp) {
        uint32_t msp = 0;
        uc_reg_read(uc_, UC_ARM_REG_MSP, &msp);
        uc_reg_write(uc_, UC_ARM_REG_SP, &msp);
    }
    uint32_t lr = handler ? 0xFFFFFFF1u : psp ? 0xFFFFFFFDu : 0xFFFFFFF9u;
    uc_reg_write(uc_, UC_ARM_REG_LR, &lr);
    uint32_t xpsr = (regs[7] & 0xF0000000u & ~(1u << 9)) | 0x01000000u | number;
    uc_reg_write(uc_, UC_ARM_REG_XPSR, &xpsr);
    uint32_t pcv = vector | 1u;
    uc_reg_write(uc_, UC_ARM_REG_PC, &pcv);
    return true;
}

void CortexM::fault(uint32_t ret, uint32_t cfsr_bits)
{
    cfsr_ |= cfsr_bits;
    hfsr_ |= kForced;
    uint32_t xpsr = 0;
    uc_reg_read(uc_, UC_ARM_REG_XPSR, &xpsr);
    // A fault in the HardFault handler, or one whose handler cannot be entered, locks up.
    if ((xpsr & 0x1FF) == 3 || !exception_entry(3, ret)) {
        lockup_ = true;
        return;
    }
    if ((demcr_ & kVcHardErr) && (dhcsr_ & kCDebugEn)) halt(kVcatch);
}

// ---- FPB and DWT matching ----------------------------------------------------------------------

bool CortexM::fpb_match(uint32_t addr) const
{
    for (unsigned i = 0; i < cfg_.fpb_code; ++i) {
        const uint32_t c = fp_comp_[i];
        if (!(c & 1u)) continue;
        if (cfg_.fpb_rev >= 2) {
            if ((c & ~1u) == (addr & ~1u)) return true;
            continue;
        }
        // Revision 1: code below 0x20000000, a breakpoint on the lower, the upper or both
        // halfwords of the word COMP names (REPLACE 0 remaps instead).
        const unsigned replace = c >> 30;
        if (replace == 0 || addr >= 0x20000000u || (addr & 0x1FFFFFFCu) != (c & 0x1FFFFFFCu))
            continue;
        const bool upper = addr & 2;
        if (replace == 3 || (replace == 1 && !upper) || (replace == 2 && upper)) return true;
    }
    return false;
}

bool CortexM::dwt_addr_hit(unsigned n, uint32_t addr, unsigned size) const
{
    const DwtComp& c = dwt_[n];
    const uint64_t a0 = addr, a1 = (uint64_t)addr + size;  // [a0, a1)
    uint64_t lo = 0, hi = 0;                               // [lo, hi)
    if (cfg_.v8m) {
        const bool limit = n + 1 < dwt_.size() && (dwt_[n + 1].function & 0xF) == 7;
        lo = c.comp;
        hi = limit ? (uint64_t)dwt_[n + 1].comp + 1 : lo + (1u << ((c.function >> 10) & 3));
    } else {
        const uint32_t mask = c.mask >= 32 ? 0xFFFFFFFFu : (1u << c.mask) - 1u;
        lo = c.comp & ~mask;
        hi = lo + (uint64_t)mask + 1;
    }
    return a0 < hi && lo < a1;
}

bool CortexM::dwt_pc_match(uint32_t addr)
{
    bool hit = false;
    for (unsigned n = 0; n < dwt_.size(); ++n) {
        DwtComp& c = dwt_[n];
        const unsigned f = c.function & 0xF;
        if (cfg_.v8m) {
            if (f != 2) continue;
            const bool limit = n + 1 < dwt_.size() && (dwt_[n + 1].function & 0xF) == 3;
            const bool in = limit ? addr >= (c.comp & ~1u) && addr <= dwt_[n + 1].comp
                                  : (addr & ~1u) == (c.comp & ~1u);
            if (!in) continue;
            c.matched = true;
            if (limit) dwt_[n + 1].matched = true;
            const bool event =
                ((c.function >> 4) & 3) == 1 || (limit && ((dwt_[n + 1].function >> 4) & 3) == 1);
            hit = hit || event;
        } else {
            if (f != 4) continue;
            const uint32_t mask = c.mask >= 32 ? 0xFFFFFFFFu : (1u << c.mask) - 1u;
            if ((addr & ~mask) != (c.comp & ~mask)) continue;
            c.matched = true;
            hit = true;
        }
    }
    return hit;
}

bool CortexM::dwt_data_match(bool write, uint32_t addr, unsigned size, uint32_t value)
{
    bool hit = false;
    for (unsigned n = 0; n < dwt_.size(); ++n) {
        DwtComp& c = dwt_[n];
        const unsigned f = c.function & 0xF;
        if (cfg_.v8m) {
            // 4..6 address (access, write, read), 12..14 address with the value of the linked
            // comparator n+1 (11); 7 and 11 are the second halves of pairs.
            unsigned kind = 0;
            bool with_value = false;
            if (f >= 4 && f <= 6) {
                kind = f - 4;
            } else if (f >= 12 && f <= 14) {
                kind = f - 12;
                with_value = true;
            } else {
                continue;
            }
            if ((kind == 1 && !write) || (kind == 2 && write)) continue;
            if (!dwt_addr_hit(n, addr, size)) continue;
            DwtComp* second = nullptr;
            if (n + 1 < dwt_.size()) {
                const unsigned f2 = dwt_[n + 1].function & 0xF;
                if (f2 == 7 || (with_value && f2 == 11)) second = &dwt_[n + 1];
            }
            if (with_value) {
                if (second == nullptr) continue;
                const unsigned vs = (second->function >> 10) & 3;
                if (sized(value, vs) != sized(second->comp, vs)) continue;
            }
            c.matched = true;
            if (second != nullptr) second->matched = true;
            hit = hit || ((c.function >> 4) & 3) == 1 ||
                  (second != nullptr && ((second->function >> 4) & 3) == 1);
        } else {
            if (f < 5 || f > 7) continue;
            if ((f == 5 && write) || (f == 6 && !write)) continue;
            if (c.function & 0x100) {
                // DATAVMATCH: COMP holds the value, DATAVADDR0 names the address comparator.
                const unsigned a = (c.function >> 12) & 0xF;
                if (a >= dwt_.size() || !dwt_addr_hit(a, addr, size)) continue;
                const unsigned vs = (c.function >> 10) & 3;
                if (sized(value, vs) != sized(c.comp, vs)) continue;
            } else if (!dwt_addr_hit(n, addr, size)) {
                continue;
            }
            c.matched = true;
            hit = true;
        }
    }
    return hit;
}

bool CortexM::dwt_active() const
{
    if (!(demcr_ & kTrcEna)) return false;
    for (const DwtComp& c : dwt_) {
        const unsigned f = c.function & 0xF;
        if (cfg_.v8m ? (f >= 4 && f <= 6) || (f >= 12 && f <= 14) : f >= 5 && f <= 7) return true;
    }
    return false;
}

void CortexM::update_hooks()
{
    hooks_dirty_ = false;
    // What the code hook has to compare at each instruction.
    fpb_armed_ = false;
    if (fpb_enabled_)
        for (unsigned i = 0; i < cfg_.fpb_code; ++i) fpb_armed_ = fpb_armed_ || (fp_comp_[i] & 1);
    dwt_pc_armed_ = false;
    if (demcr_ & kTrcEna)
        for (const DwtComp& c : dwt_)
            dwt_pc_armed_ = dwt_pc_armed_ || (c.function & 0xF) == (cfg_.v8m ? 2u : 4u);
    const bool want = dwt_active();
    if (want == mem_hooked_) return;
    if (want) {
        uc_hook h;
        uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, (void*)hook_mem, this, 1, 0);
        mem_hook_ = h;
    } else {
        uc_hook_del(uc_, mem_hook_);
    }
    mem_hooked_ = want;
}

// ---- the System Control Space ------------------------------------------------------------------

uint32_t CortexM::dhcsr() const
{
    uint32_t v = dhcsr_ & (kCDebugEn | kCHalt | kCStep | kCMaskInts | kCSnapStall);
    if (regrdy_) v |= kSRegRdy;
    if (halted_) v |= kSHalt;
    if (sleeping_) v |= kSSleep;
    if (lockup_) v |= kSLockup;
    if (cfg_.v8m && cfg_.secure) v |= kSSde;
    if (retire_st_) v |= kSRetire;
    if (reset_st_) v |= kSReset;
    return v;
}

bool CortexM::scs_read(uint32_t off, uint32_t* v, bool debugger)
{
    const bool cached = cfg_.cache;
    switch (off) {
        case kIctr:
            *v = cfg_.v6m ? 0 : 1;
            return true;
        case kCpuid:
            *v = cfg_.cpuid;
            return true;
        case kIcsr:
            *v = 0;
            return true;
        case kVtor:
            *v = vtor_;
            return true;
        case kAircr:
            *v = 0xFA050000u | (cfg_.v6m ? 0 : aircr_ & 0x700);
            return true;
        case kCcr:
            *v = ccr_;
            return true;
        case kCfsr:
            *v = cfg_.v6m ? 0 : cfsr_;
            return true;
        case kHfsr:
            *v = cfg_.v6m ? 0 : hfsr_;
            return true;
        case kDfsr:
            *v = dfsr_;
            return true;
        case kBfar:
            *v = bfar_;
            return true;
        case kMmfar:
            *v = 0;
            return true;
        case kClidr:
            *v = cached ? 0x09000003u : 0;
            return true;
        case kCtr:
            *v = cached ? 0x8303C003u : 0;
            return true;
        case kCcsidr:
            // Level 1: a 16 KB 4-way data cache and a 16 KB 2-way instruction cache, 32-byte
            // lines.
            *v = !cached || (csselr_ >> 1) != 0 ? 0 : (csselr_ & 1) ? 0xF01FE009u : 0xF00FE019u;
            return true;
        case kCsselr:
            *v = csselr_;
            return true;
        case kMpuType:
            *v = cfg_.v6m ? 0 : 0x0800;  // eight regions, never enabled here
            return true;
        case kMpuCtrl:
        case kSauCtrl:
        case kSauType:
            *v = 0;
            return true;
        case kDhcsr:
            *v = dhcsr();
            if (debugger) reset_st_ = retire_st_ = false;
            return true;
        case kDcrsr:
            *v = 0;
            return true;
        case kDcrdr:
            *v = dcrdr_;
            return true;
        case kDemcr:
            *v = demcr_;
            return true;
        case kMvfr0:
            *v = !cfg_.fpu ? 0 : cfg_.name == "m7" ? 0x10110221u : 0x10110021u;
            return true;
        case kMvfr1:
            *v = !cfg_.fpu ? 0 : cfg_.name == "m7" ? 0x12000011u : 0x11000011u;
            return true;
        case kMvfr2:
            *v = cfg_.fpu && cfg_.name == "m7" ? 0x40 : 0;
            return true;
        default:
            break;
    }
    if (cfg_.v8m && off == kDauthCtrl) {
        *v = dauthctrl_;
        return true;
    }
    if (cfg_.v8m && off == kDscsr) {
        *v = cfg_.secure ? (dscsr_ & 3u) | 1u << 16 : 0;
        return true;
    }
    if (off >= kIciallu && off <= kBpiall) {
        *v = 0;  // the maintenance registers are write-only
        return true;
    }
    auto it = scs_store_.find(off);
    if (off < 0xFB0) {
        *v = it == scs_store_.end() ? 0 : it->second;
        return true;
    }
    return false;
}

bool CortexM::scs_write(uint32_t off, uint32_t v, bool debugger)
{
    switch (off) {
        case kCpuid:
        case kIcsr:
        case kClidr:
        case kCtr:
        case kCcsidr:
        case kMpuType:
        case kMpuCtrl:
        case kSauCtrl:
        case kSauType:
            return true;
        case kVtor:
            if (cfg_.name != "m0") vtor_ = v & 0xFFFFFF80u;
            return true;
        case kAircr:
            if ((v & 0xFFFF0000u) != kVectKey) return true;
            aircr_ = v & 0x700;
            // A system or local reset of the core: SYSRESETREQ, VECTCLRACTIVE, and VECTRESET
            // on ARMv7-M.
            if (v & (kSysResetReq | kVectClrActive | (cfg_.v6m || cfg_.v8m ? 0 : kVectReset))) {
                if (in_run_) {
                    pending_reset_ = true;
                    uc_emu_stop(uc_);
                } else {
                    reset();
                }
            }
            return true;
        case kCcr:
            if (!cfg_.v6m) ccr_ = v & (0x31Bu | (cfg_.cache ? 0x70000u : 0u));
            return true;
        case kCfsr:
            cfsr_ &= ~v;
            return true;
        case kHfsr:
            hfsr_ &= ~v;
            return true;
        case kDfsr:
            dfsr_ &= ~v;  // write one to clear
            return true;
        case kCsselr:
            csselr_ = v & 0xF;
            return true;
        case kDhcsr: {
            // Only the debugger writes DHCSR, and only with the key.
            if (!debugger || (v & 0xFFFF0000u) != kDbgKey) return true;
            const uint32_t ctl = v & (kCDebugEn | kCHalt | kCStep | kCMaskInts | kCSnapStall);
            const bool was_halted = halted_;
            dhcsr_ = ctl;
            if (!(ctl & kCDebugEn)) {
                halted_ = false;  // debug off: the core leaves Debug state
                return true;
            }
            if (ctl & kCHalt) {
                if (cfg_.no_halt) {
                    dhcsr_ &= ~kCHalt;
                } else if (!was_halted) {
                    halt(kHalted);
                }
                return true;
            }
            if (was_halted) resume(ctl & kCStep);
            return true;
        }
        case kDcrsr: {
            // A transfer needs Debug state; on a running core the write is ignored and
            // S_REGRDY stays clear.
            if (!halted_) {
                regrdy_ = false;
                return true;
            }
            const unsigned sel = v & 0x7F;
            if (v & (1u << 16)) {
                set_reg(sel, dcrdr_);
            } else {
                uint32_t x = 0;
                get_reg(sel, &x);
                dcrdr_ = x;
            }
            regrdy_ = true;
            return true;
        }
        case kDcrdr:
            if (halted_ || !debugger) dcrdr_ = v;
            return true;
        case kDemcr: {
            const uint32_t mask = cfg_.v6m ? 0x01000401u : cfg_.v8m ? 0x010F0FF1u : 0x010F07F1u;
            demcr_ = v & mask;
            hooks_dirty_ = true;
            return true;
        }
        default:
            break;
    }
    if (cfg_.v8m && off == kDauthCtrl) {
        dauthctrl_ = v & 0xF;
        return true;
    }
    if (cfg_.v8m && off == kDscsr) {
        dscsr_ = v & 3u;
        return true;
    }
    if (off >= kIciallu && off <= kBpiall) {
        cache_ops_.push_back({off, v});
        return true;
    }
    if (off < 0xFB0) {
        scs_store_[off] = v;
        return true;
    }
    return false;
}

bool CortexM::fpb_read(uint32_t off, uint32_t* v)
{
    const unsigned code = cfg_.fpb_code, lit = cfg_.fpb_lit;
    if (off == 0) {
        *v = (cfg_.fpb_rev >= 2 ? 1u : 0u) << 28 | ((code >> 4) & 7) << 12 | (lit & 0xF) << 8 |
             (code & 0xF) << 4 | (fpb_enabled_ ? 1u : 0u);
        return true;
    }
    if (off == 4) {
        *v = cfg_.fpb_rev >= 2 ? 0 : 1u << 29 | (fp_remap_ & 0x1FFFFFE0u);
        return true;
    }
    if (off >= 8 && off < 8 + 4 * (code + lit)) {
        *v = fp_comp_[(off - 8) / 4];
        return true;
    }
    if (off < 0xF00) {
        *v = 0;
        return true;
    }
    return false;
}

bool CortexM::fpb_write(uint32_t off, uint32_t v)
{
    hooks_dirty_ = true;
    if (off == 0) {
        if (v & 2) fpb_enabled_ = v & 1;  // KEY must be set
        return true;
    }
    if (off == 4) {
        fp_remap_ = v & 0x1FFFFFE0u;
        return true;
    }
    if (off >= 8 && off < 8 + 4 * (cfg_.fpb_code + cfg_.fpb_lit)) {
        fp_comp_[(off - 8) / 4] = cfg_.fpb_rev >= 2 ? v : v & 0xDFFFFFFDu;
        return true;
    }
    return off < 0xF00;
}

bool CortexM::dwt_read(uint32_t off, uint32_t* v)
{
    const uint32_t n = (uint32_t)dwt_.size();
    if (off == 0) {
        // NUMCOMP; no trace packets, external match signals or profiling counters; a cycle
        // counter on ARMv7-M and ARMv8-M Mainline.
        *v = cfg_.v6m ? n << 28 : n << 28 | 1u << 27 | 1u << 26 | 1u << 24 | (dwt_ctrl_ & 0x1FFF);
        return true;
    }
    if (off == 4) {
        *v = cfg_.v6m ? 0 : cyccnt_;
        return true;
    }
    if (off == 0x1C) {
        *v = halted_ ? 0xFFFFFFFFu : last_pc_;  // PCSR: the last executed PC
        return true;
    }
    if (off >= 0x20 && off < 0x20 + 16 * n) {
        DwtComp& c = dwt_[(off - 0x20) / 16];
        const unsigned idx = (off - 0x20) / 16;
        switch (off & 0xC) {
            case 0:
                *v = c.comp;
                return true;
            case 4:
                *v = cfg_.v8m ? 0 : c.mask;
                return true;
            case 8: {
                uint32_t f = c.function;
                if (cfg_.v8m) {
                    // ID: odd comparators take the limit of a pair (bit 31); every one matches
                    // instruction and data addresses and data values; comparator 0 also
                    // counts cycles.
                    const uint32_t id = (idx & 1) ? 0x1Au : idx == 0 ? 0x0Bu : 0x0Au;
                    f |= id << 27;
                }
                if (c.matched) f |= 1u << 24;
                c.matched = false;  // MATCHED clears when read
                *v = f;
                return true;
            }
            default:
                *v = 0;
                return true;
        }
    }
    if (off < 0xF00) {
        *v = 0;
        return true;
    }
    return false;
}

bool CortexM::dwt_write(uint32_t off, uint32_t v)
{
    const uint32_t n = (uint32_t)dwt_.size();
    if (off == 0) {
        if (!cfg_.v6m) dwt_ctrl_ = v & 0x1FFF;
        return true;
    }
    if (off == 4) {
        if (!cfg_.v6m) cyccnt_ = v;
        return true;
    }
    if (off >= 0x20 && off < 0x20 + 16 * n) {
        const unsigned idx = (off - 0x20) / 16;
        DwtComp& c = dwt_[idx];
        switch (off & 0xC) {
            case 0:
                c.comp = v;
                break;
            case 4:
                c.mask = v & 0x1F;
                break;
            case 8:
                if (cfg_.v8m) {
                    c.function = v & 0xC3F;
                } else if (cfg_.v6m) {
                    c.function = v & 0xF;
                } else {
                    // DATAVMATCH, DATAVSIZE and DATAVADDR0/1 where the comparator matches data
                    // values (comparator 1 on the ARMv7-M cores but the M7).
                    const bool value = cfg_.dwt_value_all || idx == 1;
                    c.function = v & (value ? 0xFFD2Fu : 0x0C2Fu);
                }
                hooks_dirty_ = true;
                break;
            default:
                break;
        }
        return true;
    }
    return off < 0xF00;
}

// ---- the program's view of the private peripheral bus --------------------------------------

uint32_t CortexM::ppb_word(uint32_t addr)
{
    const uint32_t off = addr & 0xFFCu;
    uint32_t w = 0;
    const uint32_t block = addr & ~0xFFFu;
    bool done = block == kScsBase   ? scs_read(off, &w, false)
                : block == kDwtBase ? dwt_read(off, &w)
                : block == kFpbBase ? fpb_read(off, &w)
                                    : false;
    if (!done) {
        Component* c = bus_->component(addr);
        if (c == nullptr || !c->read(off, &w)) w = 0;
    }
    return w;
}

uint64_t CortexM::on_ppb_read(uint32_t addr, unsigned size)
{
    const uint32_t w = ppb_word(addr);
    const unsigned shift = 8 * (addr & 3);
    return size >= 4 ? w : (w >> shift) & ((1u << (8 * size)) - 1);
}

void CortexM::on_ppb_write(uint32_t addr, unsigned size, uint64_t value)
{
    const uint32_t off = addr & 0xFFCu, block = addr & ~0xFFFu;
    uint32_t w = (uint32_t)value;
    if (size < 4) {
        const unsigned shift = 8 * (addr & 3);
        const uint32_t mask = ((1u << (8 * size)) - 1) << shift;
        w = (ppb_word(addr) & ~mask) | ((w << shift) & mask);
    }
    const bool done = block == kScsBase   ? scs_write(off, w, false)
                      : block == kDwtBase ? dwt_write(off, w)
                      : block == kFpbBase ? fpb_write(off, w)
                                          : false;
    if (!done)
        if (Component* c = bus_->component(addr)) c->write(off, w);
}

}  // namespace probesim
