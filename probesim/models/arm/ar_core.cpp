// probesim: the halted ARMv7-A/R and ARMv8-A core (see ar_core.h).
#include "ar_core.h"

#include <unicorn/unicorn.h>

#include <cstdio>

namespace probesim {

namespace {

// Values print with at least eight hex digits and grow when they need more, so hex(0x10) gives
// 0x00000010 and a full 64-bit address is not cut. The longest result takes 19 bytes with its
// terminator, which fits b.
std::string hex(uint64_t v)
{
    char b[24];
    std::snprintf(b, sizeof b, "0x%08llx", (unsigned long long)v);
    return b;
}

// The A32 cache, branch-predictor and barrier operations of CP15 c7 (opc1 0), by CRm and opc2.
const char* c7_name(unsigned crm, unsigned opc2)
{
    struct Op {
        unsigned crm, opc2;
        const char* name;
    };
    static const Op ops[] = {
        {1, 0, "ICIALLUIS"}, {1, 6, "BPIALLIS"}, {5, 0, "ICIALLU"},   {5, 1, "ICIMVAU"},
        {5, 4, "CP15ISB"},   {5, 6, "BPIALL"},   {5, 7, "BPIMVA"},    {6, 1, "DCIMVAC"},
        {6, 2, "DCISW"},     {10, 1, "DCCMVAC"}, {10, 2, "DCCSW"},    {10, 4, "CP15DSB"},
        {10, 5, "CP15DMB"},  {11, 1, "DCCMVAU"}, {14, 1, "DCCIMVAC"}, {14, 2, "DCCISW"},
    };
    for (const Op& o : ops)
        if (o.crm == crm && o.opc2 == opc2) return o.name;
    return nullptr;
}

// The A64 cache operations (SYS with CRn 7), by op1, CRm and op2.
const char* sys7_name(unsigned op1, unsigned crm, unsigned op2)
{
    struct Op {
        unsigned op1, crm, op2;
        const char* name;
    };
    static const Op ops[] = {
        {0, 1, 0, "IC IALLUIS"}, {0, 5, 0, "IC IALLU"},  {3, 5, 1, "IC IVAU"},
        {0, 6, 1, "DC IVAC"},    {0, 6, 2, "DC ISW"},    {0, 10, 2, "DC CSW"},
        {0, 14, 2, "DC CISW"},   {3, 4, 1, "DC ZVA"},    {3, 10, 1, "DC CVAC"},
        {3, 11, 1, "DC CVAU"},   {3, 14, 1, "DC CIVAC"},
    };
    for (const Op& o : ops)
        if (o.op1 == op1 && o.crm == crm && o.op2 == op2) return o.name;
    return nullptr;
}

// Tells the operations whose operand holds a cache level, set and way from those that take an
// address. It goes by the last two letters, so DCISW and "DC CISW" match while DCIMVAC does not.
// The text logged for the operand depends on it.
bool set_way(const char* name)
{
    const std::string n = name;
    return n.size() > 3 && n.compare(n.size() - 2, 2, "SW") == 0;
}

// Bit 5 (T) and bit 24 (J) of the CPSR. The model keeps the instruction set state in thumb_, so
// cpsr() and set_cpsr() strip both bits from what Unicorn holds.
constexpr uint32_t kCpsrT = 0x20u, kCpsrJ = 0x01000000u;

}  // namespace

// uc_ is assigned only once the engine is open and has accepted the CPU model. On an earlier
// return it is not set here, and run() and the destructor test it for null.
ArCore::ArCore(const ArCoreConfig& cfg, ArmBus* mem) : cfg_(cfg), mem_(mem)
{
    uc_engine* uc = nullptr;
    if (uc_open(cfg.a64 ? UC_ARCH_ARM64 : UC_ARCH_ARM, UC_MODE_ARM, &uc) != UC_ERR_OK) return;
    if (uc_ctl_set_cpu_model(uc, cfg.uc_model) != UC_ERR_OK) {
        uc_close(uc);
        return;
    }
    // Unicorn works directly on the bytes of the bus RAM, so a store by the core is at once
    // visible through mem_ and the other way round. The vectors must therefore not be resized
    // while the engine lives. Unicorn maps whole 4 KB pages only, so a RAM with another base or
    // length is passed over.
    for (const ArmBus::Ram& r : mem_->rams())
        if ((r.base & 0xFFF) == 0 && (r.len & 0xFFF) == 0)
            uc_mem_map_ptr(uc, r.base, r.len, UC_PROT_ALL, const_cast<uint8_t*>(r.bytes.data()));
    // The scratch page: the highest 4 KB page no RAM covers.
    for (uint64_t page = 0xFFFFF000u; page != 0; page -= 0x1000) {
        uint8_t b = 0;
        bool used = false;
        // Four probes, 0x400 bytes apart, decide whether a page is in use. The search goes down
        // from 0xFFFFF000 and ends before page 0, which is why scratch_ == 0 can stand for "no
        // scratch page" in run_scratch().
        for (uint64_t a = page; a < page + 0x1000 && !used; a += 0x400)
            used = mem_->peek((uint32_t)a, &b);
        if (!used && uc_mem_map(uc, page, 0x1000, UC_PROT_ALL) == UC_ERR_OK) {
            scratch_ = page;
            break;
        }
    }
    uc_hook h;
    // A begin address above the end address (1 and 0) makes Unicorn call the hook for the whole
    // address space.
    uc_hook_add(uc, &h, UC_HOOK_INTR, (void*)hook_intr, this, 1, 0);
    uc_hook_add(uc, &h, UC_HOOK_CODE, (void*)hook_code, this, 1, 0);
    uc_hook_add(uc, &h, UC_HOOK_MEM_INVALID, (void*)hook_invalid, this, 1, 0);
    uc_ = uc;
    if (cfg.a64) {
        uc_arm64_cp_reg c{1, 0, 3, 0, 0, 0};  // SCTLR_EL1
        // The reset value is read once into sctlr_, and later reads by the program under debug
        // come from there. Unicorn's own copy cannot serve, as it is written with bit 0 cleared.
        uc_reg_read(uc_, UC_ARM64_REG_CP_REG, &c);
        sctlr_ = c.val;
    } else {
        uc_arm_cp_reg c{15, 0, 0, 1, 0, 0, 0, 0};  // SCTLR
        uc_reg_read(uc_, UC_ARM_REG_CP_REG, &c);
        sctlr_ = c.val;
    }
    // With itr_abort set, the first word given to execute() aborts, and execute() then clears the
    // flag.
    abort_pending_ = cfg.itr_abort;
}

ArCore::~ArCore()
{
    if (uc_ != nullptr) uc_close(uc_);
}

// Exception numbers reach the caller through intno_, which run() and run_scratch() set to -1
// before they start the engine. An SVC on the scratch page has running_ false, so it is recorded
// and ends as undefined, unlike one in a running program.
void ArCore::hook_intr(uc_struct* uc, uint32_t intno, void* user)
{
    auto* self = static_cast<ArCore*>(user);
    // A running program's SVC goes on past it (no vectors are taken).
    if (self->running_ && intno == 2) return;
    self->intno_ = (int)intno;
    uc_emu_stop(uc);
}

// Unicorn's error code says what went wrong but not where, so the address and direction are noted
// here for run_scratch() to log and to pass to data_abort().
bool ArCore::hook_invalid(uc_struct*, int type, uint64_t addr, int, int64_t, void* user)
{
    auto* self = static_cast<ArCore*>(user);
    self->fault_addr_ = addr;
    self->fault_write_ = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
    return false;  // the access fails
}

// Only an ARMv7 core gets its fault registers set. A failed write gives DFSR 0x808 (0x8 plus bit
// 11), a failed read 0x008.
void ArCore::data_abort(uint64_t addr, bool write)
{
    if (cfg_.a64 || cfg_.v8) return;
    // DFSR: synchronous external abort (FS 0b01000), WnR for a write; DFAR: the address.
    uc_arm_cp_reg fsr{15, 0, 0, 5, 0, 0, 0, 0x8u | (write ? 1u << 11 : 0u)};
    uc_arm_cp_reg far{15, 0, 0, 6, 0, 0, 0, addr & 0xFFFFFFFFu};
    uc_reg_write(uc_, UC_ARM_REG_CP_REG, &fsr);
    uc_reg_write(uc_, UC_ARM_REG_CP_REG, &far);
    if (cfg_.keep_sysregs) {  // the kept copies, should Unicorn refuse the reads
        // The keys must have the form coproc() builds for kept(): coprocessor in bits 16 and up,
        // then opc1, CRn, CRm and opc2, a hex digit each. DFSR (CRn 5) is therefore 0x0500 and
        // DFAR (CRn 6) 0x0600.
        sysregs_[15u << 16 | 0x0500] = fsr.val;
        sysregs_[15u << 16 | 0x0600] = far.val;
    }
}

// Words run on the scratch page pass through this hook too. Without the running_ test they would
// be counted as program steps and could set off breakpoints.
void ArCore::hook_code(uc_struct*, uint64_t addr, uint32_t, void* user)
{
    auto* self = static_cast<ArCore*>(user);
    if (self->running_) self->on_code(addr);
}

void ArCore::note(const char* what, uint32_t word, const std::string& more)
{
    std::string line = std::string(what) + " " + hex(word);
    if (!more.empty()) line += ": " + more;
    add_log(line);
}

// Shared by all cores, so add_log() puts the core's name and MPIDR before the line. The core's own
// log holds the line without them.
std::function<void(const std::string&)> ArCore::sink;

void ArCore::add_log(const std::string& line)
{
    log.push_back(line);
    if (sink) sink(cfg_.name + " (MPIDR " + hex(cfg_.mpidr) + "): " + line);
}

// Used wherever the core puts a word in DTRTX, so that data, flag and delay change together. A
// dcc_delay of 3 gives tx_hidden 2, while 0 and 1 both give 0; the test keeps the subtraction from
// going below zero.
void ArCore::fill_tx(uint32_t v)
{
    dtrtx = v;
    txfull = true;
    tx_hidden = cfg_.dcc_delay > 0 ? cfg_.dcc_delay - 1 : 0;
}

// ---- registers ---------------------------------------------------------------------------------

uint32_t ArCore::r(unsigned n)
{
    uint32_t v = 0;
    // R15 is the restart address kept in pc_. Unicorn's own PC is no use while halted, because
    // run_scratch() leaves it on the scratch page.
    if (n == 15) return (uint32_t)pc_;
    const int id = n <= 12 ? UC_ARM_REG_R0 + (int)n : n == 13 ? UC_ARM_REG_SP : UC_ARM_REG_LR;
    uc_reg_read(uc_, id, &v);
    return v;
}

void ArCore::set_r(unsigned n, uint32_t v)
{
    if (n == 15) {
        // The address is aligned to the present state and does not change it: 0x1003 becomes
        // 0x1002 in Thumb state and 0x1000 in ARM state.
        pc_ = v & (thumb_ ? ~1u : ~3u);
        return;
    }
    const int id = n <= 12 ? UC_ARM_REG_R0 + (int)n : n == 13 ? UC_ARM_REG_SP : UC_ARM_REG_LR;
    uc_reg_write(uc_, id, &v);
}

uint64_t ArCore::x(unsigned n)
{
    uint64_t v = 0;
    // Number 31 is the zero register here. Code that means the stack pointer has to use reg(31).
    if (n == 31) return 0;  // XZR
    // Unicorn's ids run on from X0 only as far as X28; X29 and X30 have ids of their own elsewhere
    // in the enumeration.
    const int id = n <= 28   ? UC_ARM64_REG_X0 + (int)n
                   : n == 29 ? UC_ARM64_REG_X29
                             : UC_ARM64_REG_X30;
    uc_reg_read(uc_, id, &v);
    return v;
}

void ArCore::set_x(unsigned n, uint64_t v)
{
    if (n == 31) return;
    const int id = n <= 28   ? UC_ARM64_REG_X0 + (int)n
                   : n == 29 ? UC_ARM64_REG_X29
                             : UC_ARM64_REG_X30;
    uc_reg_write(uc_, id, &v);
}

// Puts together the CPSR the debugger should see. Flags and masks come from Unicorn, the mode from
// pseudo_ when the core is in Monitor or Hyp mode, and T from thumb_. J reads as zero.
uint32_t ArCore::cpsr()
{
    uint32_t v = 0;
    uc_reg_read(uc_, UC_ARM_REG_CPSR, &v);
    if (pseudo_ != 0) v = (v & ~0x1Fu) | pseudo_;
    return (v & ~(kCpsrT | kCpsrJ)) | (thumb_ ? kCpsrT : 0u);
}

// In Monitor or Hyp mode this gives the right value as well, since set_cpsr() has loaded that
// mode's SPSR into the bank Unicorn is really in.
uint32_t ArCore::spsr()
{
    uint32_t v = 0;
    uc_reg_read(uc_, UC_ARM_REG_SPSR, &v);
    return v;
}

void ArCore::set_spsr(uint32_t v)
{
    uc_reg_write(uc_, UC_ARM_REG_SPSR, &v);
}

namespace {

// The AArch32 modes: User, FIQ, IRQ, Supervisor, Monitor, Abort, Hyp, Undefined, System.
bool valid_mode(unsigned mode)
{
    switch (mode) {
        case 0x10:
        case 0x11:
        case 0x12:
        case 0x13:
        case 0x16:
        case 0x17:
        case 0x1A:
        case 0x1B:
        case 0x1F:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Changes mode and state. Monitor (0x16) and Hyp (0x1A) are not entered in Unicorn: it stays in
// another privileged mode whose SP, LR and SPSR are lent to them, with pseudo_ recording the mode
// shown to the outside. Other modes are left to Unicorn, which switches its own register banks.
void ArCore::set_cpsr(uint32_t v)
{
    // No such mode: writing it is UNPREDICTABLE, and the emulator stops on it. The mode stays
    // as it is; the other bits are written.
    if (!cfg_.a64 && !valid_mode(v & 0x1F)) v = (v & ~0x1Fu) | (cpsr() & 0x1F);
    thumb_ = (v & kCpsrT) != 0;
    v &= ~(kCpsrT | kCpsrJ);
    if (cfg_.a64) {
        uc_reg_write(uc_, UC_ARM_REG_CPSR, &v);
        return;
    }
    if (pseudo_ != 0) {  // leaving Monitor or Hyp mode: its registers back to the model
        Shadow& s = pseudo_ == 0x16 ? mon_ : hyp_;
        // The live values belong to Monitor or Hyp and must be saved before held_ overwrites them.
        // This runs on every write made in those modes, even one that stays in the same mode; the
        // code below then loads the shadow again.
        s = {r(13), r(14), spsr()};
        set_r(13, held_.sp);
        set_r(14, held_.lr);
        set_spsr(held_.spsr);
        pseudo_ = 0;
    }
    const unsigned mode = v & 0x1F;
    if (mode == 0x16 || mode == 0x1A) {
        uint32_t now = 0;
        uc_reg_read(uc_, UC_ARM_REG_CPSR, &now);
        // System mode shares SP and LR with User mode, so the change leaves the same registers in
        // view.
        if ((now & 0x1F) == 0x10) now = (now & ~0x1Fu) | 0x1F;  // User: System, privileged
        // The remaining bits are written with the real mode. From Supervisor, writing 0x1D6 sends
        // 0x1D3 to Unicorn, and cpsr() puts 0x16 back in, giving 0x1D6 again.
        uint32_t w = (v & ~0x1Fu) | (now & 0x1F);
        uc_reg_write(uc_, UC_ARM_REG_CPSR, &w);
        // The lender's registers are saved before the shadow replaces them. In the other order its
        // SP, LR and SPSR would be lost on the way out.
        held_ = {r(13), r(14), spsr()};
        const Shadow& s = mode == 0x16 ? mon_ : hyp_;
        set_r(13, s.sp);
        set_r(14, s.lr);
        set_spsr(s.spsr);
        pseudo_ = mode;
        return;
    }
    uc_reg_write(uc_, UC_ARM_REG_CPSR, &v);
}

// Reads or writes another mode's register by switching to that mode, using the normal accessors,
// and switching back. False means sysm names no register, and nothing has then been touched.
bool ArCore::banked(unsigned spsr_bit, unsigned sysm, bool write, uint32_t* v)
{
    unsigned mode = 0, n = 0;  // n 8..14, or 16 for the SPSR
    if (spsr_bit != 0) {
        // Indexed by sysm, with 0 for the encodings that name no SPSR. For example 18 selects
        // Supervisor and 28 Monitor.
        static const unsigned char modes[32] = {0, 0, 0,    0, 0,    0, 0,    0, 0,    0, 0,    0,
                                                0, 0, 0x11, 0, 0x12, 0, 0x13, 0, 0x17, 0, 0x1B, 0,
                                                0, 0, 0,    0, 0x16, 0, 0x1A, 0};
        mode = modes[sysm & 31];
        n = 16;
    } else if (sysm <= 6) {
        mode = 0x10;
        n = 8 + sysm;
    } else if (sysm >= 8 && sysm <= 14) {
        mode = 0x11;
        n = sysm;
    } else if (sysm >= 16) {
        static const unsigned char modes[16] = {0x12, 0x12, 0x13, 0x13, 0x17, 0x17, 0x1B, 0x1B,
                                                0,    0,    0,    0,    0x16, 0x16, 0x1A, 0x1A};
        mode = modes[sysm - 16];
        // Each mode has two numbers, LR at the even one and SP at the odd one. For sysm 19,
        // modes[3] is 0x13 and n is 13, which is Supervisor's SP.
        n = (sysm & 1) ? 13 : 14;
    }
    if (mode == 0) return false;
    // In that mode (User's registers from System mode), then back to the mode the core is in.
    const uint32_t saved = cpsr();
    // User mode has no right to switch back by itself, so its R8 to R14 are reached from System
    // mode, which shares them.
    set_cpsr((saved & ~0x1Fu) | (mode == 0x10 ? 0x1Fu : mode));
    if (write) {
        if (n == 16)
            set_spsr(*v);
        else
            set_r(n, *v);
    } else {
        *v = n == 16 ? spsr() : r(n);
    }
    // The full value from cpsr() goes back, so flags, state and a Monitor or Hyp mode are restored
    // with the mode.
    set_cpsr(saved);
    return true;
}

// A coprocessor register Unicorn lacks, kept by the model (keep_sysregs).
bool ArCore::kept(uint32_t key, bool write, unsigned rt, unsigned rt2, bool wide)
{
    if (!cfg_.keep_sysregs) return false;
    uint64_t& v = sysregs_[key];
    if (write) {
        v = wide ? (uint64_t)r(rt2) << 32 | r(rt) : r(rt);
    } else if (rt == 15 && !wide) {
        // Rt 15 in a 32-bit read stands for the flags: only the top four bits of the value go to
        // the CPSR, and the restart address is not touched.
        set_cpsr((cpsr() & 0x0FFFFFFFu) | ((uint32_t)v & 0xF0000000u));
    } else {
        set_r(rt, (uint32_t)v);
        if (wide) set_r(rt2, (uint32_t)(v >> 32));
    }
    return true;
}

// The numbering used by debuggers' accesses to the core. In AArch32, 0 to 15 are R0 to R15 and a
// higher number is the CPSR. In AArch64, 0 to 30 are X registers, 31 SP, 32 the restart address
// and 33 PSTATE; others read as zero.
uint64_t ArCore::reg(unsigned n)
{
    if (!cfg_.a64) return n <= 15 ? r(n) : cpsr();
    if (n <= 30) return x(n);
    uint64_t v = 0;
    if (n == 31) uc_reg_read(uc_, UC_ARM64_REG_SP, &v);
    if (n == 32) v = pc_;
    if (n == 33) uc_reg_read(uc_, UC_ARM64_REG_PSTATE, &v);
    return v;
}

void ArCore::set_reg(unsigned n, uint64_t v)
{
    if (!cfg_.a64) {
        if (n <= 15)
            set_r(n, (uint32_t)v);
        else
            set_cpsr((uint32_t)v);
        return;
    }
    if (n <= 30) set_x(n, v);
    if (n == 31) uc_reg_write(uc_, UC_ARM64_REG_SP, &v);
    // A64 instructions are four bytes long and aligned, so the low two bits are dropped.
    if (n == 32) pc_ = v & ~3ull;
    if (n == 33) {
        uint32_t p = (uint32_t)v;
        uc_reg_write(uc_, UC_ARM64_REG_PSTATE, &p);
    }
}

// Reads little-endian and zero-extends, so a one-byte read gives 0 to 255. The buffer limits size
// to 4. On failure *v is left alone, and on_code() depends on that with its preset 0.
bool ArCore::mem_read(uint64_t addr, unsigned size, uint32_t* v)
{
    uint8_t b[4] = {0, 0, 0, 0};
    if (uc_mem_read(uc_, addr, b, size) != UC_ERR_OK) return false;
    *v = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
    return true;
}

bool ArCore::mem_write(uint64_t addr, unsigned size, uint32_t v)
{
    const uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    if (uc_mem_write(uc_, addr, b, size) != UC_ERR_OK) return false;
    // The bytes may be code Unicorn has already translated. written() notes the range so that
    // run() can drop the stale translation.
    written(addr, size);
    return true;
}

// ---- execution ---------------------------------------------------------------------------------

ArCore::Outcome ArCore::execute(uint32_t word)
{
    // Counted before the abort test, so a word refused by itr_abort counts too.
    ++executed;
    if (abort_pending_) {
        abort_pending_ = false;
        note("aborted (itr-abort)", word);
        return kAbort;
    }
    if (cfg_.a64) return a64(word);
    if (cfg_.v8) return t32(word);
    return a32(word);
}

// Executes one instruction in Unicorn by placing it on the scratch page and stepping once. General
// registers are the core's real ones, so their changes stay. Only the PC is artificial, and pc_
// changes just when the instruction leaves the page by a branch.
ArCore::Outcome ArCore::run_scratch(uint32_t word, bool thumb)
{
    if (scratch_ == 0) return kUndefined;
    const uint8_t b[4] = {(uint8_t)word, (uint8_t)(word >> 8), (uint8_t)(word >> 16),
                          (uint8_t)(word >> 24)};
    uc_mem_write(uc_, scratch_, b, 4);
    // The same address gets a new instruction each time. Without this Unicorn could run its
    // translation of the previous one.
    uc_ctl_remove_cache(uc_, scratch_, scratch_ + 4);
    intno_ = -1;
    uint32_t cpsr_before = 0;
    // This is Unicorn's raw CPSR and not cpsr(), as it is written straight back after an
    // exception. In Monitor or Hyp mode the two differ in the mode bits.
    if (!cfg_.a64) uc_reg_read(uc_, UC_ARM_REG_CPSR, &cpsr_before);
    const uint64_t begin = scratch_ | (thumb ? 1u : 0u);
    const uc_err e = uc_emu_start(uc_, begin, scratch_ + 0x800, 0, 1);
    uint64_t pc = 0;
    if (cfg_.a64) {
        uc_reg_read(uc_, UC_ARM64_REG_PC, &pc);
    } else {
        uint32_t p = 0;
        uc_reg_read(uc_, UC_ARM_REG_PC, &p);
        pc = p;
    }
    // Data faults are tested before the quiet case, so they are logged and set the fault registers
    // even when quiet() made the call.
    if (e == UC_ERR_READ_UNMAPPED || e == UC_ERR_WRITE_UNMAPPED || e == UC_ERR_READ_PROT ||
        e == UC_ERR_WRITE_PROT || e == UC_ERR_READ_UNALIGNED || e == UC_ERR_WRITE_UNALIGNED) {
        note("data abort", word, std::string(uc_strerror(e)) + " at " + hex(fault_addr_));
        data_abort(fault_addr_, fault_write_);
        return kAbort;
    }
    // quiet() still has another way to satisfy the instruction, so the refusal is not logged here,
    // but the mode is put back all the same.
    if ((e != UC_ERR_OK || intno_ >= 0) && quiet_undef_) {
        if (!cfg_.a64) uc_reg_write(uc_, UC_ARM_REG_CPSR, &cpsr_before);
        return kUndefined;
    }
    if (e != UC_ERR_OK || intno_ >= 0) {
        note("undefined in debug state", word,
             e != UC_ERR_OK ? uc_strerror(e) : "exception " + std::to_string(intno_));
        // An exception must not leave the core in another mode.
        if (!cfg_.a64) uc_reg_write(uc_, UC_ARM_REG_CPSR, &cpsr_before);
        return kUndefined;
    }
    // A branch sets the restart address (and, in AArch32, the state it restarts in).
    if (pc < scratch_ || pc > scratch_ + 4) {
        pc_ = pc;
        if (!cfg_.a64) {
            uint32_t c = 0;
            uc_reg_read(uc_, UC_ARM_REG_CPSR, &c);
            thumb_ = (c & kCpsrT) != 0;
        }
    }
    return kDone;
}

// Instructions are picked out here when Unicorn would answer from its own state and not the
// model's: the PC, the T bit, Monitor and Hyp modes, the DCC and the ID registers. The order
// counts, as the last line hands over whatever no test has claimed.
ArCore::Outcome ArCore::a32(uint32_t w)
{
    const unsigned rd = (w >> 12) & 0xF, rm = w & 0xF;
    if ((w & 0x0F000010u) == 0x0E000010u || (w & 0x0E000000u) == 0x0C000000u)
        return coproc(w, false);
    if ((w & 0x0FFF0FFFu) == 0x010F0000u) {  // MRS Rd, CPSR
        set_r(rd, cpsr());
        return kDone;
    }
    if ((w & 0x0FFF0FFFu) == 0x014F0000u) {  // MRS Rd, SPSR
        set_r(rd, spsr());
        return kDone;
    }
    if ((w & 0x0FB00EFFu) == 0x01000200u || (w & 0x0FB0FEF0u) == 0x0120F200u) {
        // MRS Rd, <banked> / MSR <banked>, Rn
        const bool write = (w & 0x00200000u) != 0;
        // The register number is split in the word: bits 19 to 16 are its low four bits and bit 8
        // is its top bit. A 3 in the field with bit 8 set gives 19.
        const unsigned sysm = ((w >> 16) & 0xF) | ((w >> 4) & 0x10);
        // Rm is read before banked() changes mode, because R8 to R14 may be a different register
        // there. For the same reason Rd is written after it has returned.
        uint32_t v = write ? r(rm) : 0;
        if (!banked((w >> 22) & 1, sysm, write, &v)) return run_scratch(w, false);
        if (!write) set_r(rd, v);
        return kDone;
    }
    if ((w & 0x0FB0FFF0u) == 0x0120F000u || (w & 0x0FB0F000u) == 0x0320F000u) {  // MSR
        const unsigned mask = (w >> 16) & 0xF;
        uint32_t v = 0;
        if (w & 0x02000000u) {
            const unsigned rot = ((w >> 8) & 0xF) * 2, imm = w & 0xFF;
            // The immediate is rotated right by twice the 4-bit field: 0x1F with field 4 rotates
            // by 8 and gives 0x1F000000. Rotation 0 is kept apart because a shift by 32 is
            // undefined in C++.
            v = rot == 0 ? imm : (imm >> rot) | (imm << (32 - rot));
        } else {
            v = r(rm);
        }
        uint32_t m = 0;
        // Each mask bit opens one byte of the status register, so mask 0b1001 gives m =
        // 0xFF0000FF, the flags and the control byte. Bits outside m keep their old value.
        for (unsigned i = 0; i < 4; ++i)
            if (mask & (1u << i)) m |= 0xFFu << (8 * i);
        if (w & 0x00400000u) {  // SPSR
            uint32_t s = 0;
            uc_reg_read(uc_, UC_ARM_REG_SPSR, &s);
            s = (s & ~m) | (v & m);
            uc_reg_write(uc_, UC_ARM_REG_SPSR, &s);
        } else if (mask != 0) {
            // Goes through cpsr() and set_cpsr() so that a change of mode or T bit also updates
            // pseudo_ and thumb_.
            set_cpsr((cpsr() & ~m) | (v & m));
        } else {
            return run_scratch(w, false);  // hints share the encoding
        }
        return kDone;
    }
    if ((w & 0x0FFF0FFFu) == 0x01A0000Fu) {  // MOV Rd, PC: the restart address + 8 (+ 4)
        // Unicorn would return an address on the scratch page. With pc_ at 0x8000 in ARM state Rd
        // becomes 0x8008.
        set_r(rd, (uint32_t)pc_ + (thumb_ ? 4u : 8u));
        return kDone;
    }
    if ((w & 0x0FFFFFF0u) == 0x01A0F000u) {  // MOV PC, Rm: the restart address
        set_r(15, r(rm));
        return kDone;
    }
    if ((w & 0xFFFFFFF0u) == 0xF57FF040u || (w & 0xFFFFFFF0u) == 0xF57FF050u ||
        (w & 0xFFFFFFF0u) == 0xF57FF060u) {
        // Barriers are only logged. Each word is finished before execute() returns, so there is
        // nothing left to wait for.
        note((w & 0xF0) == 0x40 ? "DSB" : (w & 0xF0) == 0x50 ? "DMB" : "ISB", w);
        return kDone;
    }
    return run_scratch(w, false);
}

// The T32 counterpart of a32(). The first halfword of the instruction is in the low half of w,
// which is the order the bytes have in memory, so w can go to run_scratch() unchanged.
ArCore::Outcome ArCore::t32(uint32_t w)
{
    const unsigned hw1 = w & 0xFFFF, hw2 = w >> 16;
    if (hw1 == 0xF3BF && (hw2 & 0xFF00) == 0x8F00 && ((hw2 >> 4) & 0xF) >= 4 &&
        ((hw2 >> 4) & 0xF) <= 6) {
        const unsigned op = (hw2 >> 4) & 0xF;
        note(op == 4 ? "DSB" : op == 5 ? "DMB" : "ISB", w);
        return kDone;
    }
    if (hw1 == 0xEEF5 && (hw2 & 0x0FFF) == 0x0A10) {
        // VMRS Rt, MVFR2: ARMv8 only, the A15 model lacks it (the A53's and A72's value).
        set_r(hw2 >> 12, 0x00000043);
        return kDone;
    }
    if ((hw1 & 0xEC00) == 0xEC00 && (hw1 & 0xF000) == 0xE000) {
        // Coprocessor instructions have the same fields in both sets once the first halfword is on
        // top, so one decoder serves both.
        const Outcome o = coproc((uint32_t)hw1 << 16 | hw2, true);
        return o;
    }
    if (hw1 == 0xF3EF && (hw2 & 0xF0FF) == 0x8000) {  // MRS Rd, CPSR
        set_r((hw2 >> 8) & 0xF, cpsr());
        return kDone;
    }
    if (hw1 == 0xF3FF && (hw2 & 0xF0FF) == 0x8000) {  // MRS Rd, SPSR
        set_r((hw2 >> 8) & 0xF, spsr());
        return kDone;
    }
    if (((hw1 & 0xFFE0) == 0xF3E0 || (hw1 & 0xFFE0) == 0xF380) && (hw2 & 0xF0EF) == 0x8020) {
        // MRS Rd, <banked> / MSR <banked>, Rn
        const bool write = (hw1 & 0xFFE0) == 0xF380;
        // A read carries the low four bits of the register number in the first halfword, a write
        // in bits 11 to 8 of the second, where the read has Rd. Bit 4 of the second halfword is
        // the top bit in both.
        const unsigned sysm = (write ? (hw2 >> 8) & 0xF : hw1 & 0xF) | ((hw2 >> 4) & 1) << 4;
        uint32_t v = write ? r(hw1 & 0xF) : 0;
        if (!banked((hw1 >> 4) & 1, sysm, write, &v)) return run_scratch(w, true);
        if (!write) set_r((hw2 >> 8) & 0xF, v);
        return kDone;
    }
    if ((hw1 & 0xFFF0) == 0xF380 && (hw2 & 0xF0FF) == 0x8000) {  // MSR CPSR_<mask>, Rn
        uint32_t m = 0;
        for (unsigned i = 0; i < 4; ++i)
            if ((hw2 >> 8) & (1u << i)) m |= 0xFFu << (8 * i);
        set_cpsr((cpsr() & ~m) | (r(hw1 & 0xF) & m));
        return kDone;
    }
    return run_scratch(w, true);
}

// MRC/MCR and LDC/STC in their A32 form (a T32 one as its two halfwords, first on top).
ArCore::Outcome ArCore::coproc(uint32_t a, bool thumb)
{
    // The word as the debugger sent it. The fields are taken from a, but running and logging use
    // this one, with the halfwords of a T32 instruction back in their first order.
    const uint32_t given = thumb ? (a << 16 | a >> 16) : a;
    const unsigned cp = (a >> 8) & 0xF, rt = (a >> 12) & 0xF;
    if ((a & 0x0FE00000u) == 0x0C400000u && cp == 15) {  // MRRC/MCRR p15
        const Outcome o = quiet(given, thumb);
        // Bit 24 keeps the 64-bit registers apart from the 32-bit ones, whose keys stay below
        // 0x100000.
        const uint32_t key = 1u << 24 | ((a >> 4) & 0xF) << 4 | (a & 0xF);
        if (o == kUndefined && kept(key, !(a & (1u << 20)), rt, (a >> 16) & 0xF, true)) {
            note("kept", given);
            return kDone;
        }
        if (o == kUndefined) note("undefined in debug state", given);
        return o;
    }
    if ((a & 0x0E000000u) == 0x0C000000u) {  // LDC/STC
        if (cp != 14 || rt != 5) return run_scratch(given, thumb);
        const bool p = a & (1u << 24), u = a & (1u << 23), wb = a & (1u << 21),
                   load = a & (1u << 20);
        const unsigned rn = (a >> 16) & 0xF;
        const uint32_t off = (a & 0xFF) * 4, base = r(rn), moved = u ? base + off : base - off;
        // Pre-indexed accesses use the moved address, post-indexed ones the old base. With R0 =
        // 0x1000 and offset 4, the post-indexed form reads 0x1000 and leaves R0 at 0x1004.
        const uint32_t addr = p ? moved : base;
        if (load) {
            uint32_t v = 0;
            // On an abort the function returns before the DCC flags and the base register change,
            // so the debugger can see which word failed and repeat it.
            if (!mem_read(addr, 4, &v)) {
                note("data abort", given, "LDC from " + hex(addr));
                data_abort(addr, false);
                return kAbort;
            }
            // The transfer goes between memory and the DCC: a load fills DTRTX for the debugger to
            // read, and a store writes out DTRRX and empties it.
            fill_tx(v);
        } else {
            if (!mem_write(addr, 4, dtrrx)) {
                note("data abort", given, "STC to " + hex(addr));
                data_abort(addr, true);
                return kAbort;
            }
            rxfull = false;
        }
        if (wb || !p) set_r(rn, moved);
        return kDone;
    }
    const bool read = a & (1u << 20);
    const unsigned opc1 = (a >> 21) & 7, crn = (a >> 16) & 0xF, opc2 = (a >> 5) & 7, crm = a & 0xF;
    // Packs the register's four numbers into one hex digit each: opc1, CRn, CRm, opc2. SCTLR (CRn
    // 1, the rest 0) becomes 0x0100, the form used in the switch below.
    auto key_of = [](uint32_t x) {
        return ((x >> 21) & 7) << 12 | ((x >> 16) & 0xF) << 8 | (x & 0xF) << 4 | ((x >> 5) & 7);
    };
    // Rt 15 in an MRC means the condition flags. Going through set_r() would move the restart
    // address instead.
    auto put = [&](uint32_t v) {
        if (rt == 15) {  // APSR_nzcv
            set_cpsr((cpsr() & 0x0FFFFFFFu) | (v & 0xF0000000u));
        } else {
            set_r(rt, v);
        }
        return kDone;
    };
    if (cp == 14 && opc1 == 0 && crn == 0 && opc2 == 0) {
        if (crm == 5 && read) {  // MRC p14,0,Rt,c0,c5,0: DTRRX
            put(dtrrx);
            // Reading the word is what empties the register, so the debugger may then send the
            // next one.
            rxfull = false;
            return kDone;
        }
        if (crm == 5) {  // MCR p14,0,Rt,c0,c5,0: DTRTX
            fill_tx(r(rt));
            return kDone;
        }
        // dscr_int is optional. When it is not set the read goes on to Unicorn like any other.
        if (crm == 1 && read && dscr_int) return put(dscr_int());
    }
    if (cp == 15) {
        const unsigned key = opc1 << 12 | crn << 8 | crm << 4 | opc2;
        if (read) {
            switch (key) {
                case 0x0000:
                    return put(cfg_.midr);
                case 0x0001:
                    return put(cfg_.ctr);
                case 0x0005:
                    return put(cfg_.mpidr);
                case 0x1000:
                    // CSSELR chooses which cache is described. A selection beyond the configured
                    // list reads as zero.
                    return put(csselr_ < cfg_.ccsidr.size() ? cfg_.ccsidr[csselr_] : 0);
                case 0x1001:
                    return put(cfg_.clidr);
                case 0x2000:
                    return put(csselr_);
                case 0x0100:
                    return put((uint32_t)sctlr_);
                default:
                    break;
            }
            if (cfg_.v8 && key == 0x3450) return put(cpsr());         // DSPSR
            if (cfg_.v8 && key == 0x3451) return put((uint32_t)pc_);  // DLR
        } else {
            const uint32_t v = r(rt);
            if (key == 0x2000) {
                // Four bits are kept: the instruction or data bit and the cache level.
                csselr_ = v & 0xF;
                return kDone;
            }
            if (key == 0x0100) {
                sctlr_ = v;
                // Bit 0 enables the MMU. Unicorn gets it cleared, so it goes on using the
                // addresses as they are, while sctlr_ keeps the full value and a debugger reads
                // back what it wrote.
                uc_arm_cp_reg c{15, 0, 0, 1, 0, 0, 0, v & ~1ull};
                uc_reg_write(uc_, UC_ARM_REG_CP_REG, &c);
                return kDone;
            }
            if (cfg_.v8 && key == 0x3450) {
                set_cpsr(v);
                return kDone;
            }
            if (cfg_.v8 && key == 0x3451) {
                set_r(15, v);
                return kDone;
            }
            if (opc1 == 0 && crn == 7 && c7_name(crm, opc2) != nullptr) {
                const char* n = c7_name(crm, opc2);
                std::string more;
                if (set_way(n))
                    more = "level " + std::to_string(((v >> 1) & 7) + 1) + " set/way " + hex(v);
                else if (crm != 5 || opc2 == 1)
                    more = "address " + hex(v);
                note(n, given, more);
                return kDone;
            }
            if (opc1 == 0 && crn == 8) {
                // Only logged: the MMU bit is kept from Unicorn on an SCTLR write, so there are no
                // translations to drop.
                note("TLB maintenance", given, hex(v));
                return kDone;
            }
        }
    }
    if (cp != 14 && cp != 15) return run_scratch(given, thumb);
    // Unicorn is tried first and its register is used if it has one. The kept copy is used only
    // after a refusal, and the "undefined" line is written only when both fail.
    const Outcome o = quiet(given, thumb);
    if (o == kUndefined && kept((uint32_t)cp << 16 | key_of(a), !read, rt, 0, false)) {
        note("kept", given);
        return kDone;
    }
    if (o == kUndefined) note("undefined in debug state", given);
    return o;
}

// One word on the scratch page with a refusal left to the caller to log.
ArCore::Outcome ArCore::quiet(uint32_t word, bool thumb)
{
    quiet_undef_ = true;
    const Outcome o = run_scratch(word, thumb);
    // Must be cleared again, or the next refusal from a direct run_scratch() call would go
    // unlogged.
    quiet_undef_ = false;
    return o;
}

// The low five bits, the transfer register, are masked off so that each case is one system
// instruction for any Xt. The DCC, ID, cache selection and debug registers are answered from the
// model's own fields, and what is left runs on the scratch page.
ArCore::Outcome ArCore::a64(uint32_t w)
{
    const unsigned t = w & 0x1F;
    switch (w & 0xFFFFFFE0u) {
        case 0xD5130400u: {  // MSR DBGDTR_EL0, Xt: bits 63..32 to DTRRX, 31..0 to DTRTX
            const uint64_t v = x(t);
            dtrrx = (uint32_t)(v >> 32);
            fill_tx((uint32_t)v);
            return kDone;
        }
        case 0xD5130500u:  // MSR DBGDTRTX_EL0, Xt
            fill_tx((uint32_t)x(t));
            return kDone;
        case 0xD5330400u:  // MRS Xt, DBGDTR_EL0: DTRTX in bits 63..32, DTRRX in 31..0
            // The halves change places between writing and reading. After MSR with
            // 0x1111111122222222, dtrrx is 0x11111111 and dtrtx 0x22222222, and MRS gives
            // 0x2222222211111111.
            set_x(t, (uint64_t)dtrtx << 32 | dtrrx);
            rxfull = false;
            return kDone;
        case 0xD5330500u:  // MRS Xt, DBGDTRRX_EL0
            set_x(t, dtrrx);
            rxfull = false;
            return kDone;
        case 0xD5330100u:  // MRS Xt, MDCCSR_EL0: the DCC flags as the core sees them
            set_x(t, (txfull ? 1ull << 29 : 0) | (rxfull ? 1ull << 30 : 0));
            return kDone;
        // OSDTRRX_EL1 and OSDTRTX_EL1: the DCC registers without their flags (the OS
        // save/restore view): reads and writes leave RXfull and TXfull as they are.
        case 0xD5300040u:
            set_x(t, dtrrx);
            return kDone;
        case 0xD5100040u:
            dtrrx = (uint32_t)x(t);
            return kDone;
        case 0xD5300340u:
            set_x(t, dtrtx);
            return kDone;
        case 0xD5100340u:
            dtrtx = (uint32_t)x(t);
            return kDone;
        case 0xD5300640u:  // OSECCR_EL1: kept, nothing is caught
            set_x(t, oseccr_);
            return kDone;
        case 0xD5100640u:
            oseccr_ = (uint32_t)x(t);
            return kDone;
        case 0xD51B4520u:  // MSR DLR_EL0
            pc_ = x(t);
            return kDone;
        case 0xD53B4520u:
            set_x(t, pc_);
            return kDone;
        case 0xD51B4500u:  // MSR DSPSR_EL0
            // Register 33 is the live PSTATE, so a change made through DSPSR applies at once and
            // not only at restart.
            set_reg(33, x(t));
            return kDone;
        case 0xD53B4500u:
            set_x(t, reg(33));
            return kDone;
        case 0xD5380000u:  // MIDR_EL1
            set_x(t, cfg_.midr);
            return kDone;
        case 0xD53800A0u:  // MPIDR_EL1
            set_x(t, cfg_.mpidr);
            return kDone;
        case 0xD53B0020u:  // CTR_EL0
            set_x(t, cfg_.ctr);
            return kDone;
        case 0xD5390020u:  // CLIDR_EL1
            set_x(t, cfg_.clidr);
            return kDone;
        case 0xD5390000u:  // CCSIDR_EL1
            set_x(t, csselr_ < cfg_.ccsidr.size() ? cfg_.ccsidr[csselr_] : 0);
            return kDone;
        case 0xD53A0000u:  // CSSELR_EL1
            set_x(t, csselr_);
            return kDone;
        case 0xD51A0000u:
            csselr_ = (uint32_t)x(t) & 0xF;
            return kDone;
        case 0xD5381000u:  // SCTLR_EL1
            set_x(t, sctlr_);
            return kDone;
        case 0xD5181000u: {
            sctlr_ = x(t);
            // As in the AArch32 case, the MMU enable bit is held back from Unicorn and shown only
            // in sctlr_.
            uc_arm64_cp_reg c{1, 0, 3, 0, 0, sctlr_ & ~1ull};
            uc_reg_write(uc_, UC_ARM64_REG_CP_REG, &c);
            return kDone;
        }
        default:
            break;
    }
    if ((w & 0xFFF80000u) == 0xD5080000u) {  // SYS: cache and TLB maintenance
        const unsigned op1 = (w >> 16) & 7, crn = (w >> 12) & 0xF, crm = (w >> 8) & 0xF,
                       op2 = (w >> 5) & 7;
        const char* n = crn == 7 ? sys7_name(op1, crm, op2) : nullptr;
        if (n != nullptr) {
            const uint64_t v = x(t);
            std::string more;
            if (set_way(n))
                more = "level " + std::to_string(((v >> 1) & 7) + 1) + " set/way " + hex(v);
            else if (t != 31)
                more = "address " + hex(v);
            note(n, w, more);
            return kDone;
        }
        if (crn == 8) {
            note("TLBI", w, t != 31 ? hex(x(t)) : "");
            return kDone;
        }
    }
    if ((w & 0xFFFFF01Fu) == 0xD503301Fu) {
        const unsigned op2 = (w >> 5) & 7;
        // The other op2 values of this group, such as CLREX with 2, are left to Unicorn.
        if (op2 >= 4 && op2 <= 6) {
            note(op2 == 4 ? "DSB" : op2 == 5 ? "DMB" : "ISB", w);
            return kDone;
        }
    }
    return run_scratch(w, false);
}

// One step of a block write: the word goes to the address in X0 or R0, which then moves on by 4.
// The data also passes through X1 or R1, so a debugger has to save both registers first. After an
// abort neither has changed, and register 0 still points at the failing word.
ArCore::Outcome ArCore::ma_store(uint32_t word)
{
    const uint64_t addr = cfg_.a64 ? x(0) : r(0);
    if (!mem_write(addr, 4, word)) {
        note("data abort", word, "memory-access mode store to " + hex(addr));
        data_abort(addr, true);
        return kAbort;
    }
    if (cfg_.a64) {
        set_x(1, word);
        set_x(0, addr + 4);
    } else {
        set_r(1, word);
        set_r(0, (uint32_t)addr + 4);
    }
    return kDone;
}

// The counterpart of ma_store(): each call puts the next word in DTRTX and moves the address on by
// 4. An abort leaves DTRTX and its flag as they were.
ArCore::Outcome ArCore::ma_load()
{
    const uint64_t addr = cfg_.a64 ? x(0) : r(0);
    uint32_t v = 0;
    if (!mem_read(addr, 4, &v)) {
        note("data abort", 0, "memory-access mode load from " + hex(addr));
        data_abort(addr, false);
        return kAbort;
    }
    fill_tx(v);
    if (cfg_.a64) {
        set_x(1, v);
        set_x(0, addr + 4);
    } else {
        set_r(1, v);
        set_r(0, (uint32_t)addr + 4);
    }
    return kDone;
}

// ---- running -----------------------------------------------------------------------------------

namespace {

// One data access as a start address, a length in bytes and a direction. Register lists and pairs
// count as a single access over all their bytes.
struct Access {
    uint64_t addr;
    unsigned size;
    bool store;
};

unsigned popcount(uint32_t v)
{
    return (unsigned)__builtin_popcount(v);
}

// Follows the A32 immediate shifts, in which an amount of 0 for types 1 and 2 stands for 32. A
// logical right shift then gives 0, and an arithmetic one gives 32 copies of the sign bit. Testing
// these first also avoids a C++ shift by 32, which is undefined.
uint32_t shifted(uint32_t v, unsigned type, unsigned amount)
{
    switch (type) {
        case 0:
            return amount >= 32 ? 0 : v << amount;
        case 1:
            return amount == 0 || amount >= 32 ? 0 : v >> amount;
        case 2:
            return amount == 0 || amount >= 32 ? (uint32_t)((int32_t)v >> 31)
                                               : (uint32_t)((int32_t)v >> amount);
        default:
            return amount == 0 ? v : (v >> amount) | (v << (32 - amount));
    }
}

}  // namespace

// In AArch64 bits 3 and 2 of PSTATE are the exception level, and only level 0 is unprivileged. For
// 0x3C5 they give 1.
bool ArCore::privileged()
{
    if (cfg_.a64) return ((reg(33) >> 2) & 3) != 0;
    return (cpsr() & 0x1F) != 0x10;
}

// Asked before the instruction at addr runs. A comparator with priv 1 counts only in privileged
// modes, one with priv 2 only in User mode or EL0.
bool ArCore::bp_hit(uint64_t addr, bool thumb)
{
    for (const ArComparator& c : bps) {
        if (!c.enabled) continue;
        const bool priv = privileged();
        if ((c.priv == 1 && !priv) || (c.priv == 2 && priv)) continue;
        // bas selects bytes within the aligned word. A Thumb instruction at 0x8002 uses lanes 0xC,
        // so a comparator on 0x8000 with bas 0x3 does not match it. An ARM or A64 instruction uses
        // all four.
        const unsigned lane = thumb ? ((addr & 2) ? 0xCu : 0x3u) : 0xFu;
        const bool match = (addr & ~3ull) == (c.addr & ~3ull) && (c.bas & lane) != 0;
        // A mismatch comparator turns the test round and hits on addresses it does not match,
        // which is how a debugger can stop on the next instruction.
        if (match != c.mismatch) return true;
    }
    return false;
}

// The data accesses of the instruction at `addr`, decoded from its word and base register
// (the common load and store forms of A32, T32 and A64; others are not matched).
bool ArCore::wp_hit(uint64_t addr, bool thumb)
{
    bool any = false;
    // This runs for each instruction while halting debug is on, so the decoding is skipped when no
    // watchpoint is enabled.
    for (const ArComparator& c : wps) any = any || c.enabled;
    if (!any) return false;
    uint32_t w = 0;
    if (!mem_read(addr, 4, &w)) return false;
    std::vector<Access> acc;
    auto rr = [&](unsigned n) -> uint64_t {
        // As a base, R15 is the address of this instruction plus 4 (aligned, Thumb) or plus 8
        // (ARM). r(15) would give pc_, which does not follow the program while it runs.
        if (n == 15) return thumb ? ((addr + 4) & ~3ull) : addr + 8;
        return r(n);
    };
    if (cfg_.a64) {
        auto xs = [&](unsigned n) -> uint64_t { return n == 31 ? reg(31) : x(n); };
        const unsigned rn = (w >> 5) & 0x1F, size = w >> 30;
        const bool v = (w >> 26) & 1;
        if ((w & 0x3B000000u) == 0x39000000u) {  // unsigned offset
            const unsigned opc = (w >> 22) & 3, sz = v && (opc & 2) ? 16 : 1u << size;
            acc.push_back({xs(rn) + ((w >> 10) & 0xFFF) * (uint64_t)sz, sz, opc == 0});
        } else if ((w & 0x3B200000u) == 0x38000000u) {  // unscaled, pre- and post-index
            const unsigned opc = (w >> 22) & 3, sz = v && (opc & 2) ? 16 : 1u << size;
            // The left shift brings bit 20, the sign of the 9-bit offset, to the top, and the
            // arithmetic right shift extends it: a field of 0x1F8 becomes -8.
            const int64_t imm = (int64_t)((int32_t)(w << 11) >> 23);
            const bool post = ((w >> 10) & 3) == 1;
            acc.push_back({post ? xs(rn) : xs(rn) + imm, sz, opc == 0});
        } else if ((w & 0x3B200C00u) == 0x38200800u) {  // register offset
            const unsigned opc = (w >> 22) & 3, sz = 1u << size, opt = (w >> 13) & 7;
            uint64_t m = x((w >> 16) & 0x1F);
            // The offset may be a W register, zero-extended for option 2 and sign-extended for 6.
            // It is then scaled: 0xFFFFFFFF with option 6 and 8-byte data means 8 bytes below the
            // base.
            if (opt == 2) m &= 0xFFFFFFFFull;
            if (opt == 6) m = (uint64_t)(int64_t)(int32_t)m;
            if ((w >> 12) & 1) m <<= size;
            acc.push_back({xs(rn) + m, sz, opc == 0});
        } else if ((w & 0x3A000000u) == 0x28000000u) {  // LDP/STP
            const unsigned opc = w >> 30,
                           sz = v          ? 4u << opc
                                : opc == 2 ? 8
                                           : 4,
                           type = (w >> 23) & 3;
            // The 7-bit signed field counts registers and not bytes. A field of 0x7E with X
            // registers is -2 * 8 = -16, and the pair covers 16 bytes from there.
            const int64_t imm = (int64_t)((int32_t)(w << 10) >> 25) * sz;
            acc.push_back({type == 1 ? xs(rn) : xs(rn) + imm, 2 * sz, !((w >> 22) & 1)});
        } else if ((w & 0x3B000000u) == 0x18000000u) {  // LDR literal
            acc.push_back(
                {addr + (uint64_t)(int64_t)((int32_t)(w << 8) >> 11), 4u << (w >> 30 & 1), false});
        }
    } else if (!thumb) {
        const unsigned rn = (w >> 16) & 0xF;
        const bool p = (w >> 24) & 1, u = (w >> 23) & 1, l = (w >> 20) & 1;
        if ((w & 0x0C000000u) == 0x04000000u && (w >> 28) != 0xF) {
            uint32_t off = w & 0xFFF;
            if ((w >> 25) & 1) off = shifted(r(w & 0xF), (w >> 5) & 3, (w >> 7) & 0x1F);
            const uint64_t base = rr(rn), moved = u ? base + off : base - off;
            // The sum is made in 64 bits, so it is cut to 32 to wrap round as an AArch32 address
            // does.
            acc.push_back({(p ? moved : base) & 0xFFFFFFFFull, (w >> 22) & 1 ? 1u : 4u, !l});
        } else if ((w & 0x0E000090u) == 0x00000090u && (w & 0x60) != 0) {
            const unsigned op = (w >> 5) & 3;
            const uint32_t off = (w >> 22) & 1 ? ((w >> 4) & 0xF0) | (w & 0xF) : r(w & 0xF);
            const uint64_t base = rr(rn), moved = u ? base + off : base - off;
            // For op 2 and 3 the L bit does not give the direction alone. With L set they load a
            // signed byte or halfword; with L clear they are the 8-byte LDRD (op 2) and STRD (op
            // 3).
            const unsigned sz = op == 1 ? 2 : l ? (op == 2 ? 1 : 2) : 8;
            const bool store = l ? false : op != 2;
            acc.push_back({(p ? moved : base) & 0xFFFFFFFFull, sz, op == 1 ? !l : store});
        } else if ((w & 0x0E000000u) == 0x08000000u && (w >> 28) != 0xF) {
            const unsigned n = popcount(w & 0xFFFF);
            const uint64_t base = r(rn);
            // Registers lie upwards from the lowest address in all four modes, so only the start
            // differs. With base 0x1000 and three registers: increment after starts at 0x1000,
            // increment before at 0x1004, decrement after at 0xFF8 and decrement before at 0xFF4.
            uint64_t start = u ? base + (p ? 4 : 0) : base - 4 * n + (p ? 0 : 4);
            acc.push_back({start & 0xFFFFFFFFull, 4 * n, !l});
        }
    } else {
        const unsigned hw = w & 0xFFFF, hw2 = w >> 16;
        if ((hw & 0xF000) == 0x5000) {
            // Indexed by the opcode bits 11 to 9: three stores (word, halfword, byte), then the
            // loads, with the signed byte at 3 and the signed halfword at 7.
            static const unsigned sz[8] = {4, 2, 1, 1, 4, 2, 1, 2};
            const unsigned op = (hw >> 9) & 7;
            acc.push_back({(uint64_t)r((hw >> 3) & 7) + r((hw >> 6) & 7), sz[op], op < 3});
        } else if ((hw & 0xE000) == 0x6000) {
            const bool b = (hw >> 12) & 1;
            const unsigned imm = (hw >> 6) & 0x1F;
            acc.push_back(
                {(uint64_t)r((hw >> 3) & 7) + (b ? imm : imm * 4), b ? 1u : 4u, !((hw >> 11) & 1)});
        } else if ((hw & 0xF000) == 0x8000) {
            acc.push_back(
                {(uint64_t)r((hw >> 3) & 7) + ((hw >> 6) & 0x1F) * 2, 2, !((hw >> 11) & 1)});
        } else if ((hw & 0xF000) == 0x9000) {
            acc.push_back({(uint64_t)r(13) + (hw & 0xFF) * 4, 4, !((hw >> 11) & 1)});
        } else if ((hw & 0xF800) == 0x4800) {
            acc.push_back({((addr + 4) & ~3ull) + (hw & 0xFF) * 4, 4, false});
        } else if ((hw & 0xFE00) == 0xB400) {
            // Bit 8 adds LR to the eight low registers. PUSH {R4, LR} counts two, so the access
            // covers the 8 bytes below SP.
            const unsigned n = popcount(hw & 0x1FF);
            acc.push_back({(uint64_t)r(13) - 4 * n, 4 * n, true});
        } else if ((hw & 0xFE00) == 0xBC00) {
            acc.push_back({(uint64_t)r(13), 4 * popcount(hw & 0x1FF), false});
        } else if ((hw & 0xF000) == 0xC000) {
            acc.push_back({(uint64_t)r((hw >> 8) & 7), 4 * popcount(hw & 0xFF), !((hw >> 11) & 1)});
        } else if ((hw & 0xFE00) == 0xF800) {
            const unsigned rn = hw & 0xF, sz = 1u << ((hw >> 5) & 3);
            const bool store = !((hw >> 4) & 1);
            uint64_t a = 0;
            if (rn == 15) {
                a = ((addr + 4) & ~3ull) +
                    ((hw >> 7) & 1 ? (hw2 & 0xFFF) : -(int64_t)(hw2 & 0xFFF));
            } else if ((hw >> 7) & 1) {
                a = r(rn) + (hw2 & 0xFFF);
            } else if (hw2 & 0x0800) {
                // The 8-bit offset form: bit 9 adds or subtracts and bit 10 chooses the moved
                // address over the plain base, which is what a post-indexed access uses.
                const uint64_t base = r(rn), off = hw2 & 0xFF;
                const uint64_t moved = (hw2 >> 9) & 1 ? base + off : base - off;
                a = (hw2 >> 10) & 1 ? moved : base;
            } else {
                a = r(rn) + ((uint64_t)r(hw2 & 0xF) << ((hw2 >> 4) & 3));
            }
            acc.push_back({a & 0xFFFFFFFFull, sz, store});
        } else if ((hw & 0xFFC0) == 0xE880 || (hw & 0xFFC0) == 0xE900) {
            const unsigned n = popcount(hw2);
            const uint64_t base = r(hw & 0xF);
            acc.push_back({(hw & 0xFFC0) == 0xE880 ? base : base - 4 * n, 4 * n, !((hw >> 4) & 1)});
        }
    }
    for (const Access& a : acc) {
        for (const ArComparator& c : wps) {
            // lsc has bit 0 for loads and bit 1 for stores, and 3 watches both.
            if (!c.enabled || !(c.lsc & (a.store ? 2u : 1u))) continue;
            const bool priv = privileged();
            if ((c.priv == 1 && !priv) || (c.priv == 2 && priv)) continue;
            // Tested byte by byte, so a wide access hits even when only its middle is watched.
            for (uint64_t b = a.addr; b < a.addr + a.size; ++b) {
                bool hit = false;
                if (c.mask != 0) {
                    // A mask of 12 ignores the low 12 address bits and so watches a whole 4 KB
                    // block.
                    const uint64_t m = ~((1ull << c.mask) - 1);
                    hit = (b & m) == (c.addr & m);
                } else {
                    const uint64_t base = c.addr & ~3ull;
                    const uint64_t off = b - base;
                    // Each bit of bas watches one byte from the base. With address 0x1004 and bas
                    // 0x2 that is 0x1005 alone. An address with bit 2 set has four usable bits,
                    // otherwise eight. The b >= base test guards against off wrapping round for
                    // lower addresses.
                    hit = b >= base && off < ((c.addr & 4) ? 4u : 8u) && ((c.bas >> off) & 1);
                }
                if (hit) {
                    // The first watched byte that was touched, which may lie above the start of
                    // the access.
                    event_data_addr = b;
                    return true;
                }
            }
        }
    }
    return false;
}

// Called before each instruction of a running program. It either stops, with the instruction not
// yet run and the restart address on it, or counts it and lets it go.
void ArCore::on_code(uint64_t addr)
{
    uint32_t c = 0;
    bool thumb = false;
    if (!cfg_.a64) {
        // T is read from Unicorn, because thumb_ is brought up to date only when the program
        // stops.
        uc_reg_read(uc_, UC_ARM_REG_CPSR, &c);
        thumb = (c & kCpsrT) != 0;
    }
    auto stop = [&](Event e) {
        event_ = e;
        pc_ = addr;
        thumb_ = thumb;
        uc_emu_stop(uc_);
    };
    // run_steps_ is 0 for the first instruction, which passes, and the stop comes before the
    // second. Being first, this test reports a step that lands on a breakpoint as a step.
    if (halting_step && run_steps_ >= 1) return stop(kStep);
    uint32_t w = 0;
    mem_read(addr, 4, &w);
    if (cfg_.a64) {
        if (hlt_halts && (w & 0xFFE0001Fu) == 0xD4400000u) return stop(kHlt);
    } else if (thumb) {
        if (bkpt_halts && (w & 0xFF00) == 0xBE00) return stop(kBkpt);
        if (hlt_halts && (w & 0xFFC0) == 0xBA80) return stop(kHlt);
    } else {
        if (bkpt_halts && (w & 0x0FF000F0u) == 0x01200070u) return stop(kBkpt);
        if (hlt_halts && (w & 0x0FF000F0u) == 0x01000070u) return stop(kHlt);
    }
    // With both halting flags off no comparator is looked at.
    if ((bkpt_halts || hlt_halts) && bp_hit(addr, thumb)) return stop(kBreakpoint);
    if ((bkpt_halts || hlt_halts) && wp_hit(addr, thumb)) return stop(kWatchpoint);
    ++run_steps_;
}

// Lets the program go on from pc_ for up to steps instructions; Unicorn takes 0 as no limit. It
// returns the event that stopped it, or kNoEvent when the count ran out, the core was not able to
// run, or the program became stuck.
ArCore::Event ArCore::run(unsigned steps)
{
    if (halted || stuck || uc_ == nullptr) return kNoEvent;
    if (dirty_lo_ < dirty_hi_) {
        // Code written since the last run may have old translations. The range is widened to whole
        // pages, so a write at 0x1234 drops 0x1000 to 0x2000, and is then set back to empty (low
        // end all ones, high end 0).
        uc_ctl_remove_cache(uc_, dirty_lo_ & ~0xFFFull, (dirty_hi_ + 0xFFF) & ~0xFFFull);
        dirty_lo_ = ~0ull;
        dirty_hi_ = 0;
    }
    event_ = kNoEvent;
    run_steps_ = 0;
    running_ = true;
    intno_ = -1;
    uc_err e = UC_ERR_OK;
    if (cfg_.a64) {
        uc_reg_write(uc_, UC_ARM64_REG_PC, &pc_);
        e = uc_emu_start(uc_, pc_, scratch_ + 0xFFC, 0, steps);
    } else {
        const uint64_t begin = pc_ | (thumb_ ? 1u : 0u);
        e = uc_emu_start(uc_, begin, scratch_ + 0xFFC, 0, steps);
    }
    running_ = false;
    // The hook has already set pc_ and thumb_ to the instruction that caused the event, so
    // Unicorn's registers are not consulted.
    if (event_ != kNoEvent) return event_;
    uint64_t pc = 0;
    if (cfg_.a64) {
        uc_reg_read(uc_, UC_ARM64_REG_PC, &pc);
    } else {
        uint32_t p = 0, c = 0;
        uc_reg_read(uc_, UC_ARM_REG_PC, &p);
        uc_reg_read(uc_, UC_ARM_REG_CPSR, &c);
        pc = p;
        thumb_ = (c & kCpsrT) != 0;
    }
    // Saved even without an event, so that the next call carries on where this one ended.
    pc_ = pc;
    if (e != UC_ERR_OK || intno_ >= 0) {
        // No handler can take the exception, so further calls return at once until restart() or
        // reset() clears the flag.
        stuck = true;
        add_log(
            "program stopped at " + hex(pc) + ": " +
            (e != UC_ERR_OK ? std::string(uc_strerror(e)) : "exception " + std::to_string(intno_)) +
            " (no exception vectors)");
    }
    return kNoEvent;
}

// A single range is kept, growing to cover each new write and all that lies between. A wide range
// costs only some retranslation.
void ArCore::written(uint64_t addr, uint64_t len)
{
    if (addr < dirty_lo_) dirty_lo_ = addr;
    if (addr + len > dirty_hi_) dirty_hi_ = addr + len;
}

void ArCore::restart()
{
    stuck = false;  // it goes on from the restart address, wherever it stopped
    halted = false;
    ++restarts;
}

// Sets registers, mode, restart address and DCC to their starting values. It does not touch
// halted, SCTLR, CSSELR or the kept coprocessor registers.
void ArCore::reset()
{
    if (cfg_.a64) {
        for (unsigned n = 0; n <= 30; ++n) set_x(n, 0);
        uint64_t zero = 0;
        uc_reg_write(uc_, UC_ARM64_REG_SP, &zero);
        set_reg(33, 0x3C5);  // EL1h, interrupts masked
    } else {
        for (unsigned n = 0; n <= 14; ++n) set_r(n, 0);
        set_cpsr(0x1D3);  // Supervisor, interrupts masked, ARM
    }
    pc_ = reset_addr;
    thumb_ = false;
    stuck = false;
    dtrrx = dtrtx = 0;
    rxfull = txfull = false;
}

// Loads the segments into RAM at their physical addresses and resets the core to the entry point.
// On failure it returns false with the reason in *err, if err is given. Each segment is checked
// before it is written, but earlier ones are by then already in RAM.
bool ArCore::load_elf(const std::string& path, std::string* err)
{
    auto fail = [&](const std::string& why) {
        if (err) *err = "elf: " + path + ": " + why;
        return false;
    };
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return fail("cannot read the file");
    std::vector<uint8_t> b;
    uint8_t chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
        b.insert(b.end(), chunk, chunk + n);
    std::fclose(f);
    auto u16 = [&](size_t at) {
        // Fields past the end of the file read as zero, so the header can be read without a test
        // at each use.
        return at + 2 <= b.size() ? (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 : 0u;
    };
    auto u32 = [&](size_t at) { return at + 4 <= b.size() ? u16(at) | u16(at + 2) << 16 : 0u; };
    auto u64 = [&](size_t at) { return (uint64_t)u32(at) | (uint64_t)u32(at + 4) << 32; };
    // 52 bytes is the size of a 32-bit ELF header, the smaller of the two.
    if (b.size() < 52 || b[0] != 0x7F || b[1] != 'E' || b[2] != 'L' || b[3] != 'F')
        return fail("not an ELF file");
    const bool is64 = b[4] == 2;
    const unsigned machine = u16(18);
    if (b[5] != 1 || (cfg_.a64 ? (!is64 || machine != 183) : (is64 || machine != 40)))
        return fail(cfg_.a64 ? "not a 64-bit little-endian AArch64 executable"
                             : "not a 32-bit little-endian ARM executable");
    const uint64_t entry = is64 ? u64(24) : u32(24);
    const uint64_t phoff = is64 ? u64(32) : u32(28);
    const unsigned phentsize = u16(is64 ? 54 : 42), phnum = u16(is64 ? 56 : 44);
    // Program header entries may be longer than the standard 56 or 32 bytes, so the loop steps by
    // phentsize, but a shorter one would lack fields read below.
    if (phnum != 0 && phentsize < (is64 ? 56u : 32u)) return fail("program headers too short");
    if (phoff + (uint64_t)phentsize * phnum > b.size())
        return fail("program headers outside the file");
    for (unsigned i = 0; i < phnum; ++i) {
        const size_t h = phoff + (size_t)i * phentsize;
        if (u32(h) != 1) continue;  // PT_LOAD
        const uint64_t off = is64 ? u64(h + 8) : u32(h + 4),
                       paddr = is64 ? u64(h + 24) : u32(h + 12),
                       filesz = is64 ? u64(h + 32) : u32(h + 16),
                       memsz = is64 ? u64(h + 40) : u32(h + 20);
        if (filesz > memsz || off + filesz > b.size())
            return fail("a segment lies outside the file");
        for (uint64_t k = 0; k < memsz; ++k) {
            uint8_t ignored = 0;
            // Each byte is tried, so a segment may span adjoining RAMs but not a gap between them.
            if (paddr + k > 0xFFFFFFFFull || !mem_->peek((uint32_t)(paddr + k), &ignored))
                return fail("a segment at " + hex(paddr) + " lies outside RAM");
        }
        for (uint64_t k = 0; k < memsz; ++k)
            mem_->poke((uint32_t)(paddr + k), k < filesz ? b[off + k] : 0);
        // poke() does not go through mem_write(), so the range has to be reported here for run()
        // to drop old translations.
        written(paddr, memsz);
    }
    reset_addr = entry & ~1ull;
    reset();
    // Bit 0 of an ARM entry address marks Thumb code: 0x8001 starts at 0x8000 in Thumb state. This
    // has to follow reset(), which sets thumb_ to false.
    thumb_ = !cfg_.a64 && (entry & 1);
    return true;
}

}  // namespace probesim
