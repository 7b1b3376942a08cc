// probesim: the MIPS core, its debug unit and the thread that runs it.
#include "mips_core.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>

#include "elf_image.h"

#if defined(__SANITIZE_ADDRESS__)
// Unicorn 2.0.1 never frees the bitmap it allocates when the core writes into a page that holds
// translated code; every program with data next to its code does that. Not ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libunicorn.so\n";
}
#endif

namespace probesim {

namespace {

// Emulator exception numbers (the ones the interrupt hook sees) and the Cause codes they raise.
struct ExcMap {
    uint32_t intno;
    unsigned code;
};
constexpr uint32_t kIntSdbbp = 16;
constexpr ExcMap kExceptions[] = {
    {12, 4},   // address error, load or fetch
    {13, 5},   // address error, store
    {15, 6},   // bus error, fetch
    {17, 8},   // syscall
    {18, 9},   // break
    {19, 11},  // coprocessor unusable
    {20, 10},  // reserved instruction
    {21, 12},  // overflow
    {22, 13},  // trap
    {26, 2},   // TLB miss, load
    {27, 3},   // TLB miss, store
    {28, 7},   // bus error, data
};

constexpr uint32_t kStatusErl = 1u << 2, kStatusExl = 1u << 1, kStatusBev = 1u << 22;
// Status out of reset: CU1, BEV, ERL (as the emulator's cores come up).
constexpr uint32_t kResetStatus = 0x20400004u;
constexpr uint32_t kIdleLoop = 0x1000FFFFu;  // b . (the delay slot a nop)
constexpr uint32_t kWait = 0x42000020u;
constexpr uint32_t kDrseg = 0xFF300000u;
// A page of no-ops outside the memory map, for the run that ends a delay slot (run_loop).
constexpr uint32_t kNopPage = 0x1EFFF000u;

// Where the image puts a CP0 register of a MIPS Technologies core: (register, select, index).
struct Cp0Slot {
    uint8_t reg, sel;
    uint16_t index;
};
constexpr Cp0Slot kCp0Map[] = {
    {0, 0, 73},   {1, 0, 74},   {2, 0, 75},   {3, 0, 76},   {4, 0, 77},   {5, 0, 78},
    {6, 0, 79},   {7, 0, 80},   {8, 0, 81},   {9, 0, 82},   {10, 0, 83},  {11, 0, 84},
    {12, 0, 85},  {13, 0, 86},  {4, 2, 87},   {14, 0, 88},  {15, 0, 89},  {5, 1, 90},
    {16, 0, 91},  {17, 0, 92},  {18, 0, 93},  {19, 0, 94},  {23, 0, 95},  {25, 0, 96},
    {25, 1, 97},  {26, 0, 98},  {27, 0, 99},  {28, 0, 100}, {28, 1, 101}, {29, 0, 102},
    {29, 1, 103}, {30, 0, 104}, {31, 0, 105}, {12, 2, 106}, {24, 0, 107}, {12, 3, 108},
    {25, 2, 109}, {25, 3, 110}, {18, 1, 111}, {19, 1, 112}, {0, 1, 115},  {1, 2, 116},
    {1, 1, 117},  {12, 1, 118}, {0, 2, 119},  {0, 3, 120},  {15, 1, 121}, {16, 1, 122},
    {16, 2, 123}, {1, 3, 124},  {1, 4, 125},  {1, 5, 126},  {1, 6, 127},  {1, 7, 128},
    {6, 1, 129},  {6, 2, 130},  {6, 3, 131},  {6, 4, 132},  {6, 5, 133},  {23, 1, 134},
    {23, 2, 135}, {23, 3, 136}, {23, 4, 137}, {2, 1, 148},  {2, 2, 149},  {2, 3, 150},
    {2, 4, 151},  {2, 5, 152},  {2, 6, 153},  {2, 7, 154},  {16, 3, 186}, {16, 7, 187},
};

int cp0_index(unsigned reg, unsigned sel)
{
    for (const Cp0Slot& s : kCp0Map)
        if (s.reg == reg && s.sel == sel) return s.index;
    return -1;
}

uint32_t gpr_id(unsigned r)
{
    return UC_MIPS_REG_0 + r;
}

}  // namespace

// The emulator's hooks: they run on the core thread, inside uc_emu_start.
struct CoreHooks {
    static void code(uc_engine*, uint64_t addr, uint32_t, void* self)
    {
        ((MipsCore*)self)->code((uint32_t)addr);
    }
    static void intr(uc_engine* uc, uint32_t intno, void* self)
    {
        MipsCore* c = (MipsCore*)self;
        if (intno == kIntSdbbp) {
            c->stop_ = MipsCore::Stopped::kSdbbp;
        } else {
            c->stop_ = MipsCore::Stopped::kException;
            c->stop_exc_ = 10;
            for (const ExcMap& m : kExceptions)
                if (m.intno == intno) c->stop_exc_ = m.code;
        }
        uc_emu_stop(uc);
    }
    // A store into the flash (mapped read-only): the bus takes it as a command once it ran.
    static bool write_prot(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t value,
                           void* self)
    {
        MipsCore* c = (MipsCore*)self;
        c->bus_->core_wrote((uint32_t)addr & 0x1FFFFFFFu, (unsigned)size, (uint32_t)value);
        return true;
    }
    static bool stuck_write(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t value,
                            void* self)
    {
        MipsCore* c = (MipsCore*)self;
        uint32_t phys = (uint32_t)addr;
        if ((phys & 0xC0000000u) == 0x80000000u) phys &= 0x1FFFFFFFu;
        c->bus_->core_wrote(phys, (unsigned)size, (uint32_t)value);
        return true;
    }
    static bool unmapped(uc_engine*, uc_mem_type type, uint64_t addr, int, int64_t, void* self)
    {
        MipsCore* c = (MipsCore*)self;
        c->stop_ = MipsCore::Stopped::kException;
        c->stop_exc_ = type == UC_MEM_FETCH_UNMAPPED ? 6 : 7;
        c->stop_data_ = (uint32_t)addr;
        return false;
    }
};

// ---- construction ------------------------------------------------------------------------------

MipsCore::MipsCore(const MipsTarget& t, unsigned chain_version, const BusKnobs& knobs)
    : t_(t), bus_(std::make_unique<MipsBus>(t, knobs))
{
    version_ = t.ejtag >= 0 ? (unsigned)t.ejtag : is_34k(t.prid) ? kEjtag31 : chain_version;
    const unsigned vpes = is_34k(t.prid) ? 2 : 1;
    vpe_.resize(vpes);
    tc_.resize(t.tc);
    for (unsigned i = 0; i < tc_.size(); ++i) {
        tc_[i].vpe = i == 1 ? 1 : 0;
        tc_[i].halted = i >= vpes;
    }
    // TLB entries out of reset match nothing: each holds a kseg0 page, which is never mapped.
    for (unsigned i = 0; i < kTlbEntries; ++i) tlb_[i].hi = 0x80000000u + (i << 13);
    for (unsigned v = 0; v < vpes; ++v) {
        vpe_[v].store.assign(kImageWords, 0);
        vpe_[v].tc = v;
        vpe_[v].enabled = v < tc_.size();
        reset_debug_unit(vpe_[v], v);
    }
    bus_->attach_spi(&spi_);
    fast_knobs_ = knobs.unmapped.empty() && knobs.aliases.empty();
    stuck_ = bus_->stuck_bytes();
    for (Tc& tc : tc_) tc.status = kResetStatus;
}

bool MipsCore::make_uc(std::string* err)
{
    // The emulator is set up when the core first has to execute something: a core that only
    // idles (no program) never needs one.
    const uc_mode mode =
        (uc_mode)(UC_MODE_MIPS32 | (t_.big_endian ? UC_MODE_BIG_ENDIAN : UC_MODE_LITTLE_ENDIAN));
    if (uc_open(UC_ARCH_MIPS, mode, &uc_) != UC_ERR_OK) {
        uc_ = nullptr;
        if (err) *err = "the emulator could not be opened for this core";
        return false;
    }
    uc_ctl_set_cpu_model(uc_, is_34k(t_.prid) ? UC_CPU_MIPS32_34KF : UC_CPU_MIPS32_24KF);
    if (!bus_->map(uc_, err)) {
        uc_close(uc_);
        uc_ = nullptr;
        return false;
    }
    nops_.assign(0x1000, 0);
    uc_mem_map_ptr(uc_, kNopPage, 0x1000, UC_PROT_READ | UC_PROT_EXEC, nops_.data());
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_CODE, (void*)CoreHooks::code, this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_INTR, (void*)CoreHooks::intr, this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE_PROT, (void*)CoreHooks::write_prot, this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED, (void*)CoreHooks::unmapped, this, 1, 0);
    // Every store that can reach a stuck byte: those that start up to 7 bytes below it.
    for (uint32_t a : stuck_)
        for (uint32_t base : {0u, 0x80000000u, 0xA0000000u})
            uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, (void*)CoreHooks::stuck_write, this,
                        base + (a & ~7u), base + a);
    if (fast_knobs_) {
        fast_ram_ = bus_->ram();
        fast_size_ = bus_->ram_size();
    }
    regs_dirty_ = true;
    return true;
}

void MipsCore::wake_locked()
{
    if (!thread_.joinable()) thread_ = std::thread([this] { run_loop(); });
    cv_.notify_all();
}

MipsCore::~MipsCore()
{
    {
        std::unique_lock<std::mutex> lk(mu_);
        quit_ = true;
        pause_req_ = true;
        if (uc_ != nullptr && executing_) uc_emu_stop(uc_);
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (uc_ != nullptr) uc_close(uc_);
}

uint32_t MipsCore::impcode(unsigned vpe) const
{
    uint32_t v = version_ << 29;
    if (version_ < kEjtag25 && !t_.dma) v |= 1u << 14;  // NoDMA
    if (vpe_.size() > 1) v |= (vpe & 1u) << 1;          // the VPE of a MIPS MT core
    return v;
}

uint32_t MipsCore::initial_dcr() const
{
    uint32_t d = kDcrIntE | kDcrNmiE | kDcrSrstE | kDcrPcs | kDcrDas;
    if (t_.big_endian) d |= kDcrEnm;
    if (t_.ib > 0) d |= kDcrIb;
    if (t_.db > 0) d |= kDcrDb;
    return d;
}

void MipsCore::reset_debug_unit(Vpe& v, unsigned index)
{
    v.dm = v.entry = v.brk = v.served = false;
    v.debug = 0;
    v.dcr = initial_dcr();
    v.ibs_bs = v.dbs_bs = 0;
    for (IbChannel& c : v.ib) c = IbChannel{};
    for (DbChannel& c : v.db) c = DbChannel{};
    v.ebase = 0x80000000u | index;
}

bool MipsCore::start(std::string* err)
{
    uint32_t entry = 0xBFC00000u;
    if (!t_.elf.empty()) {
        ElfImage img;
        if (!read_elf(t_.elf, &img, err)) return false;
        if (img.big_endian != t_.big_endian) {
            if (err)
                *err = t_.elf + ": the program is " + (img.big_endian ? "big" : "little") +
                       "-endian, the core " + (t_.big_endian ? "big" : "little") + "-endian";
            return false;
        }
        for (const ElfSegment& s : img.segments) {
            uint32_t phys = s.paddr;
            if ((phys & 0xC0000000u) == 0x80000000u) phys &= 0x1FFFFFFFu;
            std::vector<uint8_t> bytes = s.bytes;
            bytes.resize(s.memsz, 0);
            if (!bus_->load(phys, bytes.data(), bytes.size())) {
                if (err) {
                    char why[160];
                    std::snprintf(why, sizeof why,
                                  "%s: segment at 0x%08x (%u bytes) is outside the target's memory",
                                  t_.elf.c_str(), s.paddr, s.memsz);
                    *err = why;
                }
                return false;
            }
        }
        entry = img.entry;
    } else {
        // No program: the core idles in a loop at its reset vector.
        uint8_t loop[8] = {};
        for (int i = 0; i < 4; ++i)
            loop[t_.big_endian ? 3 - i : i] = (uint8_t)(kIdleLoop >> (8 * i));
        bus_->load(kFlashBase, loop, sizeof loop);
    }
    if (!t_.elf.empty() && uc_ == nullptr && !make_uc(err)) return false;
    std::unique_lock<std::mutex> lk(mu_);
    reset_pc_ = entry;
    for (Tc& tc : tc_) tc.pc = entry;
    regs_dirty_ = true;
    idle_ = t_.elf.empty();  // without a program it idles: nothing to execute
    started_ = true;
    if (!idle_) wake_locked();
    return true;
}

// ---- the run loop ------------------------------------------------------------------------------

bool MipsCore::can_run() const
{
    return !broken_ && started_ && !quit_ && !pause_req_ && powered_ && !reset_held_ &&
           !vpe_[0].dm && !idle_ && !doze_ && !tc_[0].halted;
}

void MipsCore::save_regs()
{
    Tc& t = tc_[0];
    for (unsigned r = 1; r < 32; ++r) uc_reg_read(uc_, (int)gpr_id(r), &t.gpr[r]);
    uc_reg_read(uc_, UC_MIPS_REG_HI, &t.hi);
    uc_reg_read(uc_, UC_MIPS_REG_LO, &t.lo);
    uc_reg_read(uc_, UC_MIPS_REG_CP0_STATUS, &t.status);
}

void MipsCore::load_regs()
{
    Tc& t = tc_[0];
    for (unsigned r = 1; r < 32; ++r) uc_reg_write(uc_, (int)gpr_id(r), &t.gpr[r]);
    uc_reg_write(uc_, UC_MIPS_REG_HI, &t.hi);
    uc_reg_write(uc_, UC_MIPS_REG_LO, &t.lo);
    uc_reg_write(uc_, UC_MIPS_REG_CP0_STATUS, &t.status);
}

void MipsCore::invalidate_code()
{
    // Memory changed behind the emulator's back: its translations of that range go. A removed
    // translation keeps its code space until the emulator empties its whole buffer, which it
    // otherwise does itself when the buffer is full, in the middle of a run, and that leaves
    // its page lists pointing at freed translations (a crash in a store after some tens of
    // thousands of resumes). So every kRemovalsPerFlush removals the whole buffer is emptied
    // here, between runs, long before it can fill.
    uint32_t lo = 0, hi = 0;
    if (!bus_->take_dirty(&lo, &hi) || hi <= lo || hi > 0x20000000u) return;
    if (++removals_ >= kRemovalsPerFlush) {
        removals_ = 0;
        (void)uc_ctl(uc_, UC_CTL_WRITE(UC_CTL_TB_FLUSH, 0));
        return;
    }
    uc_ctl_remove_cache(uc_, (uint64_t)(0x80000000u | lo), (uint64_t)(0x80000000u | hi));
}

void MipsCore::run_loop()
{
    std::unique_lock<std::mutex> lk(mu_);
    while (true) {
        cv_.wait(lk, [&] { return quit_ || can_run(); });
        if (quit_) return;
        if (uc_ == nullptr && !make_uc(nullptr)) {
            broken_ = true;  // the core cannot execute: it stays where it is
            continue;
        }
        if (stale_ds_) {
            // The emulator stopped inside a delay slot keeps the branch pending and would take
            // it after the next instruction it runs: one no-op ends it.
            flushing_ = true;
            flush_hooks_ = 0;
            (void)uc_emu_start(uc_, 0x80000000u | kNopPage, 0xFFFFFFFFull, 0, 0);
            flushing_ = false;
            stale_ds_ = false;
        }
        if (regs_dirty_) load_regs();
        regs_dirty_ = false;
        invalidate_code();
        stop_ = Stopped::kNone;
        prev_branch_ = last_ds_ = false;
        trace_first_ = true;
        executing_ = true;
        const uint32_t pc = tc_[0].pc;
        step_hooks_ = 0;
        lk.unlock();
        // (No instruction count: a counted run makes the emulator's next run start seconds
        // late; a single step ends in the code hook instead.)
        const uc_err e = uc_emu_start(uc_, pc, 0xFFFFFFFFull, 0, 0);
        lk.lock();
        executing_ = false;
        after_run((int)e);
        cv_.notify_all();
    }
}

void MipsCore::after_run(int result)
{
    save_regs();
    executed_.store(counter_, std::memory_order_relaxed);
    if (bus_->unsettled()) bus_->settle();
    uint32_t pc = 0;
    uc_reg_read(uc_, UC_MIPS_REG_PC, &pc);
    const bool stepped = stepping_;
    stepping_ = false;
    // Stops inside a delay slot: the hook's (channel matches) and the emulator's (SDBBP, faults).
    // (Channel matches and SDBBP in a delay slot stop before the branch and leave nothing
    // pending.)
    stale_ds_ = !pre_stopped_ &&
                (stop_ == Stopped::kSdbbp || stop_ == Stopped::kException ||
                 (stop_ == Stopped::kNone && result != UC_ERR_OK)) &&
                last_ds_;
    pre_stopped_ = false;
    switch (stop_) {
        case Stopped::kNone:
            if (result != UC_ERR_OK)
                take_exception(7, last_pc_, last_ds_, 0);
            else
                tc_[0].pc = pc;
            break;
        case Stopped::kStepped:
            enter_debug(0, kDebugDss, stop_pc_, false);
            break;
        case Stopped::kPause:
            tc_[0].pc = stop_pc_;
            break;
        case Stopped::kBreak:
            enter_debug(0, kDebugDint, stop_pc_, false);
            break;
        case Stopped::kIb:
            vpe_[0].ibs_bs |= 1u << stop_ch_;
            enter_debug(0, kDebugDib, stop_pc_, stop_ds_);
            break;
        case Stopped::kDb:
            vpe_[0].dbs_bs |= 1u << stop_ch_;
            enter_debug(0, stop_data_ ? kDebugDdbs : kDebugDdbl, stop_pc_, stop_ds_);
            break;
        case Stopped::kSdbbp:
            enter_debug(0, kDebugDbp, last_pc_, last_ds_);
            break;
        case Stopped::kException:
            take_exception(stop_exc_, last_pc_, last_ds_, stop_data_);
            break;
        case Stopped::kIdle:
            tc_[0].pc = stop_pc_;
            idle_ = true;
            break;
        case Stopped::kWait:
            tc_[0].pc = stop_pc_ + 4;
            doze_ = true;
            break;
    }
    // An exception ends a single step at its vector. A break request is taken there too: a
    // core whose every fetch faults never reaches the code hook that looks for it.
    const bool faulted =
        stop_ == Stopped::kException || (stop_ == Stopped::kNone && result != UC_ERR_OK);
    if (faulted && !vpe_[0].dm && (stepped || brk_req_))
        enter_debug(0, stepped ? kDebugDss : kDebugDint, tc_[0].pc, false);
}

void MipsCore::enter_debug(unsigned vpe, uint32_t cause, uint32_t pc, bool ds)
{
    Vpe& v = vpe_[vpe];
    v.dm = true;
    v.entry = true;
    v.served = false;
    ++v.access_seq;
    v.brk = false;
    if (vpe == 0) brk_req_ = false;
    v.depc = ds ? pc - 4 : pc;
    uint32_t d = (v.debug & (kDebugSst | kDebugOffline)) | kDebugDm | cause | (version_ << 15);
    if (ds) d |= kDebugDbd;
    if (vpe == 0 && doze_) d |= kDebugDoze;
    v.debug = d;
    tc_[v.tc].pc = v.depc;
    if (vpe == 0) idle_ = doze_ = false;
    cv_.notify_all();
}

void MipsCore::take_exception(unsigned code, uint32_t pc, bool ds, uint32_t badvaddr)
{
    Tc& t = tc_[0];
    Vpe& v = vpe_[0];
    if (!(t.status & kStatusExl)) {
        v.epc = ds ? pc - 4 : pc;
        v.cause = (v.cause & ~0x80000000u) | (ds ? 0x80000000u : 0);
    }
    v.cause = (v.cause & ~0x7Cu) | (code << 2);
    if (code == 4 || code == 5 || code == 2 || code == 3) v.badvaddr = badvaddr;
    t.status |= kStatusExl;
    regs_dirty_ = true;
    t.pc = (t.status & kStatusBev) ? 0xBFC00380u : (v.ebase & 0xFFFFF000u) + 0x180u;
}

// ---- hooks -------------------------------------------------------------------------------------

bool MipsCore::fetch(uint32_t addr, uint32_t* w) const
{
    // The common case first: kseg0 or kseg1 into plain RAM.
    if ((addr & 0xC0000000u) == 0x80000000u && fast_ram_ != nullptr &&
        (addr & 0x1FFFFFFFu) + 4 <= fast_size_) {
        uint32_t v;
        std::memcpy(&v, fast_ram_ + (addr & 0x1FFFFFFFu), 4);
        if ((std::endian::native == std::endian::little) == t_.big_endian) v = __builtin_bswap32(v);
        *w = v;
        return true;
    }
    uint32_t phys = addr;
    if ((addr & 0xC0000000u) == 0x80000000u)
        phys = addr & 0x1FFFFFFFu;
    else if (addr >= 0x80000000u || !(tc_[0].status & kStatusErl)) {
        uint8_t b[4];
        if (uc_mem_read(uc_, addr, b, 4) != UC_ERR_OK) return false;
        *w = t_.big_endian ? (uint32_t)b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]
                           : (uint32_t)b[3] << 24 | b[2] << 16 | b[1] << 8 | b[0];
        return true;
    }
    return bus_->read(phys, 4, w);
}

bool MipsCore::is_branch(uint32_t w)
{
    const uint32_t op = w >> 26;
    switch (op) {
        case 0: {
            const uint32_t f = w & 0x3F;
            return f == 8 || f == 9;  // jr, jalr
        }
        case 1: {
            const uint32_t rt = (w >> 16) & 0x1F;
            return rt <= 3 || (rt >= 16 && rt <= 19);
        }
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 20:
        case 21:
        case 22:
        case 23:
            return true;
        case 16:
        case 17:
        case 18:
        case 19:
            return ((w >> 21) & 0x1F) == 8;  // BCzF, BCzT
        default:
            return false;
    }
}

uint32_t MipsCore::asid() const
{
    return vpe_[0].entryhi & 0xFF;
}

unsigned MipsCore::debug_hw_active() const
{
    const Vpe& v = vpe_[0];
    unsigned hw = 0;
    for (unsigned i = 0; i < t_.ib; ++i)
        if (v.ib[i].ctl & 5) hw |= kHwIb;
    for (unsigned i = 0; i < t_.db; ++i)
        if (v.db[i].ctl & 5) hw |= kHwDb;
    if (sampling_) hw |= kHwSample;
    if (tracing_) hw |= kHwTrace;
    return hw;
}

void MipsCore::code(uint32_t addr)
{
    if (flushing_) {
        // The run that ends a pending delay slot: the no-op, then a stop at whatever follows.
        if (flush_hooks_++ > 0) uc_emu_stop(uc_);
        return;
    }
    if (bus_->unsettled()) bus_->settle();
    uint32_t w = 0;
    (void)fetch(addr, &w);
    const bool ds = prev_branch_ && addr == prev_pc_ + 4;
    const unsigned hw = hw_active_.load(std::memory_order_relaxed);
    if (hw & kHwTrace) {
        if (!trace_first_ && addr != prev_pc_ + 4 && traced_.load() < trace_max_) {
            trace_.push_back(addr);
            traced_.fetch_add(1);
        }
        trace_first_ = false;
    }
    last_pc_ = addr;
    last_ds_ = ds;
    prev_pc_ = addr;
    prev_branch_ = is_branch(w);
    executed_.store(++counter_, std::memory_order_relaxed);
    auto stop = [&](Stopped why) {
        stop_ = why;
        stop_pc_ = addr;
        stop_ds_ = ds;
        uc_emu_stop(uc_);
    };
    if (!ds) {
        // A single step ends before the instruction after the stepped one (and its delay slot).
        if (stepping_ && step_hooks_++ > 0) return stop(Stopped::kStepped);
        if (pause_req_.load(std::memory_order_relaxed)) return stop(Stopped::kPause);
        if (brk_req_.load(std::memory_order_relaxed)) return stop(Stopped::kBreak);
    }
    if (!ds) {
        // A channel or SDBBP in a branch's delay slot stops before the branch: the emulator
        // would run the delay slot before it could stop there. DEPC is then the branch, with
        // DBD set (as a debug exception in a delay slot reports it).
        uint32_t slot = 0;
        const bool branch = prev_branch_ && fetch(addr + 4, &slot);
        const int link = branch ? link_reg(w) : -1;
        if (branch && (slot & 0xFC00003Fu) == 0x7000003Fu) {
            stop_ds_ = true;
            stop_ = Stopped::kSdbbp;
            stop_pc_ = addr + 4;
            last_pc_ = addr + 4;
            last_ds_ = true;
            pre_stopped_ = true;
            uc_emu_stop(uc_);
            return;
        }
        if (hw & (kHwIb | kHwDb)) {
            unsigned ch = 0;
            bool st = false;
            auto stop_at = [&](Stopped why, uint32_t where, bool in_slot) {
                stop_ = why;
                stop_pc_ = where;
                stop_ds_ = in_slot;
                pre_stopped_ = in_slot;
                uc_emu_stop(uc_);
            };
            const bool ib = hw & kHwIb, db = hw & kHwDb;
            if (ib && ib_hit(&ch, addr)) {
                stop_ch_ = ch;
                return stop_at(Stopped::kIb, addr, false);
            }
            if (db && db_hit(w, -1, 0, &ch, &st)) {
                stop_ch_ = ch;
                stop_data_ = st;
                return stop_at(Stopped::kDb, addr, false);
            }
            if (ib && branch && ib_hit(&ch, addr + 4)) {
                stop_ch_ = ch;
                return stop_at(Stopped::kIb, addr + 4, true);
            }
            if (db && branch && db_hit(slot, link, addr + 8, &ch, &st)) {
                stop_ch_ = ch;
                stop_data_ = st;
                return stop_at(Stopped::kDb, addr + 4, true);
            }
        }
    }
    if (hw & kHwSample) sample(addr, w);
    if (!ds && !stepping_) {
        uint32_t next = 1;
        if (w == kIdleLoop && fetch(addr + 4, &next) && next == 0) return stop(Stopped::kIdle);
        if (w == kWait) return stop(Stopped::kWait);
    }
    // Past every stop: the instruction runs.
    retired_.fetch_add(1, std::memory_order_relaxed);
    if ((w & 0xFFE0FFFFu) == 0x40004800u && !ds) {
        // mfc0 rt, Count: the emulator's Count does not move, so the model's is read and the
        // instruction skipped (one in a delay slot runs as the emulator has it).
        const uint32_t rt = (w >> 16) & 0x1F, now = count(vpe_[0]), next = addr + 4;
        if (rt != 0) uc_reg_write(uc_, (int)gpr_id(rt), &now);
        uc_reg_write(uc_, UC_MIPS_REG_PC, &next);
        return;
    }
    if ((w >> 26) == 0x10) cop0(w);
    cp3_.count(w);
    if (Cp3Counters::is_cp3(w)) {
        // Carried out here and skipped: the emulator would take the word for another
        // instruction (or a reserved one). One in a delay slot cannot be skipped; it runs as
        // the emulator decodes it.
        (void)cp3_.move(w, [&](unsigned r, bool write, uint32_t v) {
            if (write)
                uc_reg_write(uc_, (int)gpr_id(r), &v);
            else
                uc_reg_read(uc_, (int)gpr_id(r), &v);
            return v;
        });
        if (!ds) {
            const uint32_t next = addr + 4;
            uc_reg_write(uc_, UC_MIPS_REG_PC, &next);
        }
    }
}

bool MipsCore::ib_hit(unsigned* ch, uint32_t addr)
{
    Vpe& v = vpe_[0];
    bool brk = false;
    for (unsigned i = 0; i < t_.ib; ++i) {
        const IbChannel& c = v.ib[i];
        if (!(c.ctl & 5) || ((addr ^ c.addr) & ~c.mask) != 0) continue;
        const uint32_t id = version_ == kEjtag20 ? c.ctl >> 24 : c.asid & 0xFF;
        if ((c.ctl & (1u << 23)) && id != asid()) continue;
        if ((c.ctl & (1u << 22)) && (c.ctl >> 24) != v.tc) continue;
        v.ibs_bs |= 1u << i;
        if ((c.ctl & 1) && !brk) {
            brk = true;
            *ch = i;
        }
    }
    return brk;
}

int MipsCore::link_reg(uint32_t w)
{
    const uint32_t op = w >> 26;
    if (op == 3) return 31;                                                          // jal
    if (op == 0 && (w & 0x3F) == 9) return (int)((w >> 11) & 0x1F);                  // jalr
    if (op == 1 && ((w >> 16) & 0x1F) >= 16 && ((w >> 16) & 0x1F) <= 19) return 31;  // ...al
    return -1;
}

bool MipsCore::db_hit(uint32_t w, int link, uint32_t link_value, unsigned* ch, bool* is_store)
{
    const uint32_t op = w >> 26;
    unsigned size = 0;
    bool store = false;
    switch (op) {
        case 0x20:
        case 0x24:
            size = 1;
            break;
        case 0x21:
        case 0x25:
            size = 2;
            break;
        case 0x22:
        case 0x23:
        case 0x26:
        case 0x30:
        case 0x31:
            size = 4;
            break;
        case 0x28:
            size = 1, store = true;
            break;
        case 0x29:
            size = 2, store = true;
            break;
        case 0x2A:
        case 0x2B:
        case 0x2E:
        case 0x38:
        case 0x39:
            size = 4, store = true;
            break;
        default:
            return false;
    }
    // Registers as the access sees them (a linking branch before it has written its link).
    auto reg = [&](unsigned r) {
        uint32_t v = 0;
        if ((int)r == link) return link_value;
        if (r != 0) uc_reg_read(uc_, (int)gpr_id(r), &v);
        return v;
    };
    uint32_t a = reg((w >> 21) & 0x1F) + (uint32_t)(int32_t)(int16_t)(w & 0xFFFF);
    if (op == 0x22 || op == 0x26 || op == 0x2A || op == 0x2E) a &= ~3u;  // lwl/lwr/swl/swr
    // The bytes the access moves, in address order.
    uint8_t bytes[4] = {};
    if (store) {
        const uint32_t data = reg((w >> 16) & 0x1F);
        for (unsigned i = 0; i < size; ++i)
            bytes[i] = (uint8_t)(data >> (8 * (t_.big_endian ? size - 1 - i : i)));
    } else if (uc_mem_read(uc_, a, bytes, size) != UC_ERR_OK) {
        return false;  // the load faults before it could break
    }
    Vpe& v = vpe_[0];
    bool brk = false;
    for (unsigned i = 0; i < t_.db; ++i) {
        const DbChannel& c = v.db[i];
        if (!(c.ctl & 5)) continue;
        if (store ? (c.ctl & (1u << 13)) : (c.ctl & (1u << 12))) continue;  // NoSB, NoLB
        if (((a ^ c.addr) & ~c.mask & ~3u) != 0) continue;
        const uint32_t id = version_ == kEjtag20 ? c.ctl >> 24 : c.asid & 0xFF;
        if ((c.ctl & (1u << 23)) && id != asid()) continue;
        if ((c.ctl & (1u << 22)) && (c.ctl >> 24) != v.tc) continue;
        bool lane = false, value_ok = true;
        for (unsigned k = 0; k < size; ++k) {
            const unsigned l = (a + k) & 3;
            if (c.ctl & (1u << (14 + l))) continue;  // byte lane ignored
            lane = true;
            if (c.ctl & (1u << (4 + l))) continue;  // value compare masked
            const uint8_t want = (uint8_t)(c.value >> (8 * (t_.big_endian ? 3 - l : l)));
            if (bytes[k] != want) value_ok = false;
        }
        if (!lane || !value_ok) continue;
        v.dbs_bs |= 1u << i;
        if ((c.ctl & 1) && !brk) {
            brk = true;
            *ch = i;
            *is_store = store;
        }
    }
    return brk;
}

void MipsCore::cop0(uint32_t w)
{
    const uint32_t rs = (w >> 21) & 0x1F;
    Vpe& v = vpe_[0];
    if (rs == 4) {  // mtc0
        uint32_t val = 0;
        uc_reg_read(uc_, (int)gpr_id((w >> 16) & 0x1F), &val);
        const unsigned rd = (w >> 11) & 0x1F, sel = w & 7;
        v.cp0[rd][sel] = val;
        if (rd == 9 && sel == 0) set_count(v, val);
        if (rd == 10 && sel == 0) v.entryhi = val;
        if (rd == 13 && sel == 0) v.cause = (v.cause & ~0x300u) | (val & 0x300u);
        if (rd == 14 && sel == 0) v.epc = val;
        if (rd == 15 && sel == 1) v.ebase = 0x80000000u | (val & 0x3FFFF000u) | (v.ebase & 0x3FF);
        return;
    }
    if (w == 0x42000002u || w == 0x42000006u) {  // tlbwi, tlbwr
        unsigned i = v.cp0[0][0] & (kTlbEntries - 1);
        if (w == 0x42000006u) {
            const unsigned wired = v.cp0[6][0] & (kTlbEntries - 1);
            i = random_;
            random_ = random_ <= wired ? kTlbEntries - 1 : random_ - 1;
        }
        tlb_[i] = TlbEntry{v.entryhi, v.cp0[5][0], v.cp0[2][0], v.cp0[3][0]};
    }
}

void MipsCore::sample(uint32_t addr, uint32_t w)
{
    if (samples_.size() >= 2 * (size_t)sample_max_) return;
    const Vpe& v = vpe_[0];
    uint32_t taken = 0;
    if (v.dcr & kDcrDase) {
        const uint32_t op = w >> 26;
        if (op < 0x20 || op > 0x3D) return;  // data sampling takes the loads and stores
        uint32_t base = 0;
        uc_reg_read(uc_, (int)gpr_id((w >> 21) & 0x1F), &base);
        taken = base + (uint32_t)(int32_t)(int16_t)(w & 0xFFFF);
    } else if (v.dcr & kDcrPcse) {
        if (counter_ < sample_next_) return;
        sample_next_ = counter_ + (1ull << (5 + ((v.dcr >> kDcrPcrShift) & 7)));
        taken = addr;
    } else {
        return;
    }
    samples_.push_back(taken);
    samples_.push_back(asid() | (v.tc << 8));
    sampled_pairs_.fetch_add(1, std::memory_order_relaxed);
}

// ---- what the TAP sees -------------------------------------------------------------------------

MipsCore::TapView MipsCore::tap_view(unsigned vpe)
{
    std::lock_guard<std::mutex> lk(mu_);
    const Vpe& v = vpe_[vpe];
    TapView t;
    t.off = !powered_;
    t.in_reset = reset_held_;
    t.vped = !v.enabled;
    t.dm = v.dm;
    t.pracc = v.dm && powered_;
    t.access_addr = v.served ? 0xFF20001Cu : 0xFF200200u;
    t.access_seq = v.access_seq;
    t.doze = vpe == 0 && !v.dm && doze_;
    t.brk = v.brk;
    return t;
}

void MipsCore::request_break(unsigned vpe)
{
    std::unique_lock<std::mutex> lk(mu_);
    Vpe& v = vpe_[vpe];
    if (v.dm) return;
    v.brk = true;
    if (no_halt || !powered_ || !v.enabled || reset_held_) return;
    if (vpe != 0) {
        enter_debug(vpe, kDebugDint, tc_[v.tc].pc, false);
        return;
    }
    if (executing_) {
        brk_req_ = true;
        cv_.wait_for(lk, std::chrono::seconds(2), [&] { return v.dm || !executing_; });
        if (v.dm) return;
    }
    if (!executing_ && !v.dm) enter_debug(0, kDebugDint, tc_[0].pc, false);
}

void MipsCore::pause_locked(std::unique_lock<std::mutex>& lk)
{
    if (stop_depth_++ > 0) return;
    pause_req_ = true;
    cv_.wait(lk, [&] { return !executing_; });
}

void MipsCore::unpause_locked()
{
    if (--stop_depth_ > 0) return;
    pause_req_ = false;
    hw_active_ = debug_hw_active();
    // What was done while stopped may have made the core runnable (a resume, a reset): a core
    // that never ran before (one without a program) has no run loop yet to notice it.
    if (can_run())
        wake_locked();
    else
        cv_.notify_all();
}

MipsCore::Stop::Stop(MipsCore& c) : c_(c), lock_(c.mu_)
{
    c_.pause_locked(lock_);
}

MipsCore::Stop::~Stop()
{
    c_.unpause_locked();
}

void MipsCore::reset(bool debug_boot, bool hold)
{
    std::unique_lock<std::mutex> lk(mu_);
    pause_locked(lk);
    ++resets_;
    for (Tc& t : tc_) {
        t.pc = reset_pc_;
        t.status = (t.status & ~kStatusExl) | kStatusErl | kStatusBev;
        t.offline = t.step = false;
    }
    for (unsigned i = 0; i < tc_.size(); ++i) tc_[i].halted = i >= vpe_.size();
    for (unsigned i = 0; i < vpe_.size(); ++i) {
        Vpe& v = vpe_[i];
        const bool brk = v.brk;
        reset_debug_unit(v, i);
        v.brk = brk;
        v.tc = i;
    }
    regs_dirty_ = true;
    cp3_.reset();
    idle_ = t_.elf.empty();  // a core without a program idles at its reset vector again
    doze_ = sleep_knob_;
    stepping_ = false;
    brk_req_ = false;
    sampling_ = false;
    bus_->flash().reset();
    reset_held_ = hold;
    if (!hold)
        for (unsigned i = 0; i < vpe_.size(); ++i)
            if ((debug_boot || vpe_[i].brk) && vpe_[i].enabled && powered_ && !no_halt)
                enter_debug(i, kDebugDint, reset_pc_, false);
    unpause_locked();
    if (can_run()) wake_locked();
}

void MipsCore::release_reset(bool debug_boot)
{
    std::unique_lock<std::mutex> lk(mu_);
    if (!reset_held_) return;
    reset_held_ = false;
    for (unsigned i = 0; i < vpe_.size(); ++i)
        if ((debug_boot || vpe_[i].brk) && vpe_[i].enabled && powered_ && !no_halt)
            enter_debug(i, kDebugDint, reset_pc_, false);
    if (can_run()) wake_locked();
}

void MipsCore::peripheral_reset()
{
    std::unique_lock<std::mutex> lk(mu_);
    pause_locked(lk);
    bus_->flash().reset();
    spi_.reset();
    unpause_locked();
}

void MipsCore::complete_access(unsigned vpe)
{
    std::lock_guard<std::mutex> lk(mu_);
    Vpe& v = vpe_[vpe];
    if (!v.dm) return;
    v.served = true;
    ++v.access_seq;
}

void MipsCore::served(unsigned vpe)
{
    std::lock_guard<std::mutex> lk(mu_);
    Vpe& v = vpe_[vpe];
    if (!v.dm || v.served) return;
    v.served = true;
    ++v.access_seq;
}

void MipsCore::set_prob_en(unsigned vpe, bool on)
{
    std::lock_guard<std::mutex> lk(mu_);
    Vpe& v = vpe_[vpe];
    v.dcr = (v.dcr & ~kDcrProbEn) | (on ? kDcrProbEn : 0);
}

void MipsCore::set_sleeping(bool on)
{
    std::unique_lock<std::mutex> lk(mu_);
    pause_locked(lk);
    sleep_knob_ = on;
    if (on && !vpe_[0].dm) doze_ = true;
    if (!on) doze_ = false;
    unpause_locked();
    if (can_run()) wake_locked();
}

void MipsCore::set_powered(bool on)
{
    std::unique_lock<std::mutex> lk(mu_);
    pause_locked(lk);
    powered_ = on;
    unpause_locked();
    if (on)
        for (unsigned i = 0; i < vpe_.size(); ++i)
            if (vpe_[i].brk && !vpe_[i].dm && !no_halt && vpe_[i].enabled && !reset_held_)
                enter_debug(i, kDebugDint, tc_[vpe_[i].tc].pc, false);
    if (can_run()) wake_locked();
}

bool MipsCore::wait_debug(unsigned vpe, int ms)
{
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return vpe_[vpe].dm; });
}

bool MipsCore::running()
{
    std::lock_guard<std::mutex> lk(mu_);
    return executing_ || (can_run() && !pause_req_);
}

struct MipsCore::State {
    std::vector<Vpe> vpe;
    std::vector<Tc> tc;
    TlbEntry tlb[kTlbEntries];
    unsigned random = 0;
    bool idle = false, doze = false, powered = true, reset_held = false;
};

std::shared_ptr<const MipsCore::State> MipsCore::save_state()
{
    Stop stop(*this);
    auto s = std::make_shared<State>();
    s->vpe = vpe_;
    s->tc = tc_;
    std::copy(std::begin(tlb_), std::end(tlb_), s->tlb);
    s->random = random_;
    s->idle = idle_;
    s->doze = doze_;
    s->powered = powered_;
    s->reset_held = reset_held_;
    return s;
}

void MipsCore::restore_state(const State& s)
{
    Stop stop(*this);
    vpe_ = s.vpe;
    tc_ = s.tc;
    std::copy(std::begin(s.tlb), std::end(s.tlb), tlb_);
    random_ = s.random;
    idle_ = s.idle;
    doze_ = s.doze;
    powered_ = s.powered;
    reset_held_ = s.reset_held;
    stepping_ = false;
    brk_req_ = false;
    // The emulator takes the registers from the thread contexts at its next run; a branch it
    // keeps pending (stale_ds_) is its own state and stays as it is.
    regs_dirty_ = true;
}

// ---- debug mode --------------------------------------------------------------------------------

bool MipsCore::in_debug(unsigned vpe) const
{
    return vpe_[vpe].dm;
}

bool MipsCore::take_entry(unsigned vpe)
{
    const bool e = vpe_[vpe].entry;
    vpe_[vpe].entry = false;
    return e;
}

uint32_t MipsCore::debug_reg(unsigned vpe) const
{
    return vpe_[vpe].debug;
}

void MipsCore::set_debug_reg(unsigned vpe, uint32_t v)
{
    vpe_[vpe].debug = v;
}

uint32_t MipsCore::depc(unsigned vpe) const
{
    return vpe_[vpe].depc;
}

uint32_t MipsCore::dcr(unsigned vpe) const
{
    return vpe_[vpe].dcr;
}

uint32_t MipsCore::ibs(unsigned vpe) const
{
    return (1u << 30) | (t_.ib << 24) | vpe_[vpe].ibs_bs;
}

uint32_t MipsCore::dbs(unsigned vpe) const
{
    return (1u << 30) | (t_.db << 24) | vpe_[vpe].dbs_bs;
}

void MipsCore::resume(unsigned vpe, uint32_t dcr, uint32_t debug, uint32_t depc)
{
    Vpe& v = vpe_[vpe];
    if (!v.dm) return;
    v.dcr = (v.dcr & ~kDcrWritable) | (dcr & kDcrWritable);
    v.debug = (v.debug & ~(kDebugSst | kDebugOffline)) | (debug & (kDebugSst | kDebugOffline));
    v.dm = v.entry = v.served = false;
    v.depc = depc;
    tc_[v.tc].pc = depc;
    regs_dirty_ = true;
    const bool step = (debug & kDebugSst) || tc_[v.tc].step;
    if (vpe == 0) {
        stepping_ = step;
        // Without a program, back at the reset vector is back in the idle loop, unless a
        // hardware channel may match the loop's fetches.
        idle_ =
            !step && t_.elf.empty() && depc == reset_pc_ && !(debug_hw_active() & (kHwIb | kHwDb));
        doze_ = sleep_knob_ && !step;
        if (off_on_run != 0 && !step) powered_ = false;
        if (can_run()) wake_locked();
    } else if (step) {
        enter_debug(vpe, kDebugDss, depc, false);  // a VPE that executes nothing steps at once
    }
    cv_.notify_all();
}

unsigned MipsCore::current_tc(unsigned vpe) const
{
    return vpe_[vpe].tc;
}

void MipsCore::set_current_tc(unsigned vpe, unsigned tc)
{
    if (tc < tc_.size()) vpe_[vpe].tc = tc;
}

void MipsCore::set_tc_offline(unsigned tc, bool on)
{
    if (tc < tc_.size()) tc_[tc].offline = on;
}

void MipsCore::set_tc_step(unsigned tc, bool on)
{
    if (tc < tc_.size()) tc_[tc].step = on;
}

uint32_t MipsCore::config_reg(unsigned sel) const
{
    switch (sel) {
        case 0:
            return 0x80000000u | (t_.big_endian ? 1u << 15 : 0) | (1u << 10) | (1u << 7) | 3u;
        case 1:
            return 0x80000000u | ((kTlbEntries - 1) << 25) | (2u << 22) | (4u << 19) | (3u << 16) |
                   (2u << 13) | (4u << 10) | (3u << 7) | (1u << 4) | (1u << 3) | (1u << 1) | 1u;
        case 2:
            return 0x80000000u;
        case 3:
            return vpe_.size() > 1 ? 0x24u : 0x20u;
        default:
            return 0;
    }
}

uint32_t MipsCore::image(unsigned vpe, unsigned tc, unsigned index) const
{
    return image_locked(vpe, tc, index);
}

uint32_t MipsCore::image_locked(unsigned vpe, unsigned tc, unsigned index) const
{
    if (index >= kImageWords || tc >= tc_.size()) return 0;
    const Tc& t = tc_[tc];
    const Vpe& v = vpe_[vpe];
    const bool current = v.tc == tc;
    if (index < 32) return t.gpr[index];
    switch (index) {
        case kImgStatus:
            return t.status;
        case kImgLo:
            return t.lo;
        case kImgHi:
            return t.hi;
        case kImgBadVaddr:
            return v.badvaddr;
        case kImgCause:
            return v.cause;
        case kImgPc:
            return current && v.dm ? v.depc : t.pc;
        default:
            break;
    }
    if (!mips_technologies()) return v.store[index];
    switch (index) {
        case kImgCp0Status:
            return t.status;
        case kImgCp0Cause:
            return v.cause;
        case kImgCp0BadVaddr:
            return v.badvaddr;
        case kImgEpc:
            return v.epc;
        case kImgEntryHi:
            return v.entryhi;
        case kImgPrid:
            return t_.prid;
        case kImgConfig:
            return config_reg(0);
        case kImgConfig1:
            return config_reg(1);
        case kImgConfig2:
            return config_reg(2);
        case kImgConfig3:
            return config_reg(3);
        case kImgDebug:
            return v.debug;
        case kImgDepc:
            return v.depc;
        case kImgDesave:
            return v.desave;
        case kImgEbase:
            return v.ebase;
        default:
            break;
    }
    if (vpe_.size() > 1) {
        switch (index) {
            case kImgMvpControl:
                return 1u;  // EVP
            case kImgMvpConf0:
                return 0x80008000u | ((unsigned)(vpe_.size() - 1) << 10) |
                       (unsigned)(tc_.size() - 1);
            case kImgVpeConf0:
                return (v.enabled ? 1u : 0) | (vpe == 0 ? 2u : 0) | (v.tc << 21);
            case kImgTcStatus:
                return (t.halted ? 0 : 1u << 13) | (v.entryhi & 0xFFu);
            case kImgTcBind:
                return (tc << 21) | t.vpe;
            case kImgTcRestart:
                return current && v.dm ? v.depc : t.pc;
            case kImgTcHalt:
                return t.halted ? 1u : 0;
            default:
                break;
        }
    }
    if (index == kImgCount) return count(v);
    for (const Cp0Slot& s : kCp0Map)
        if (s.index == index) return v.cp0[s.reg][s.sel];
    return v.store[index];
}

uint32_t MipsCore::count(const Vpe& v) const
{
    // MIPS32: Count goes up every other cycle; the model takes one cycle an instruction.
    return v.count_base + (uint32_t)(retired_.load(std::memory_order_relaxed) / 2);
}

void MipsCore::set_count(Vpe& v, uint32_t value)
{
    v.count_base = value - (uint32_t)(retired_.load(std::memory_order_relaxed) / 2);
}

void MipsCore::set_image(unsigned vpe, unsigned tc, unsigned index, uint32_t value)
{
    if (index >= kImageWords || tc >= tc_.size()) return;
    Tc& t = tc_[tc];
    Vpe& v = vpe_[vpe];
    const bool current = v.tc == tc;
    regs_dirty_ = true;
    if (index < 32) {
        if (index != 0) t.gpr[index] = value;
        return;
    }
    switch (index) {
        case kImgStatus:
            t.status = value;
            return;
        case kImgLo:
            t.lo = value;
            return;
        case kImgHi:
            t.hi = value;
            return;
        case kImgBadVaddr:
            v.badvaddr = value;
            return;
        case kImgCause:
            v.cause = value;
            return;
        case kImgPc:
            if (current && v.dm) v.depc = value;
            t.pc = value;
            return;
        default:
            break;
    }
    if (!mips_technologies()) {
        v.store[index] = value;
        return;
    }
    switch (index) {
        case kImgCp0Status:
            t.status = value;
            return;
        case kImgCp0Cause:
            v.cause = value;
            return;
        case kImgCp0BadVaddr:
            v.badvaddr = value;
            return;
        case kImgEpc:
            v.epc = value;
            return;
        case kImgEntryHi:
            v.entryhi = value;
            return;
        case kImgPrid:
        case kImgConfig:
        case kImgConfig1:
        case kImgConfig2:
        case kImgConfig3:
            return;  // read-only
        case kImgDebug:
            v.debug =
                (v.debug & ~(kDebugSst | kDebugOffline)) | (value & (kDebugSst | kDebugOffline));
            return;
        case kImgDepc:
            v.depc = value;
            if (current) t.pc = value;
            return;
        case kImgDesave:
            v.desave = value;
            return;
        case kImgEbase:
            v.ebase = 0x80000000u | (value & 0x3FFFF000u) | (v.ebase & 0x3FF);
            return;
        default:
            break;
    }
    if (vpe_.size() > 1) {
        switch (index) {
            case kImgTcRestart:
                if (current && v.dm) v.depc = value;
                t.pc = value;
                return;
            case kImgTcHalt:
                t.halted = value & 1;
                return;
            case kImgMvpControl:
            case kImgMvpConf0:
            case kImgVpeConf0:
            case kImgTcStatus:
            case kImgTcBind:
                return;
            default:
                break;
        }
    }
    if (index == kImgCount) return set_count(v, value);
    for (const Cp0Slot& s : kCp0Map)
        if (s.index == index) {
            v.cp0[s.reg][s.sel] = value;
            return;
        }
    v.store[index] = value;
}

// ---- memory of the handler ---------------------------------------------------------------------

int MipsCore::tlb_probe(uint32_t vaddr, uint32_t id) const
{
    for (unsigned i = 0; i < kTlbEntries; ++i) {
        const TlbEntry& e = tlb_[i];
        const uint32_t mask = ~(e.mask | 0x1FFFu);
        const bool global = (e.lo0 & e.lo1 & 1) != 0;
        if ((vaddr & mask) == (e.hi & mask) && (global || (e.hi & 0xFF) == id)) return (int)i;
    }
    return -1;
}

bool MipsCore::translate(unsigned vpe, uint32_t vaddr, uint32_t* phys) const
{
    if ((vaddr & 0xC0000000u) == 0x80000000u) {
        *phys = vaddr & 0x1FFFFFFFu;
        return true;
    }
    const Vpe& v = vpe_[vpe];
    if (vaddr < 0x80000000u && (tc_[v.tc].status & kStatusErl)) {
        *phys = vaddr;
        return true;
    }
    const int i = tlb_probe(vaddr, v.entryhi & 0xFF);
    if (i < 0) return false;
    const TlbEntry& e = tlb_[i];
    const uint32_t page = (e.mask | 0x1FFFu) + 1;  // the even-odd pair
    const uint32_t half = page / 2;
    const uint32_t lo = (vaddr & half) ? e.lo1 : e.lo0;
    if (!(lo & 2)) return false;  // not valid
    *phys = ((lo >> 6) << 12) + (vaddr & (half - 1));
    return true;
}

Access MipsCore::load(unsigned vpe, uint32_t vaddr, unsigned size, uint32_t* value)
{
    if ((size != 1 && size != 2 && size != 4) || vaddr % size != 0) return Access::kAddressError;
    if (vaddr - kDrseg < 0x100000u) {
        uint32_t w = 0;
        if (!drseg(vpe, (vaddr - kDrseg) & ~3u, false, &w)) return Access::kBusError;
        const unsigned shift = 8 * (t_.big_endian ? 4 - size - (vaddr & 3) : (vaddr & 3));
        *value = size == 4 ? w : (w >> shift) & ((1u << (8 * size)) - 1);
        return Access::kOk;
    }
    uint32_t phys = 0;
    if (!translate(vpe, vaddr, &phys)) return Access::kTlbMiss;
    return bus_->read(phys, size, value) ? Access::kOk : Access::kBusError;
}

Access MipsCore::store(unsigned vpe, uint32_t vaddr, unsigned size, uint32_t value)
{
    if ((size != 1 && size != 2 && size != 4) || vaddr % size != 0) return Access::kAddressError;
    if (vaddr - kDrseg < 0x100000u) {
        if (size != 4) return Access::kBusError;
        return drseg(vpe, vaddr - kDrseg, true, &value) ? Access::kOk : Access::kBusError;
    }
    uint32_t phys = 0;
    if (!translate(vpe, vaddr, &phys)) return Access::kTlbMiss;
    return bus_->write(phys, size, value) ? Access::kOk : Access::kBusError;
}

bool MipsCore::drseg(unsigned vpe, uint32_t off, bool write, uint32_t* value)
{
    Vpe& v = vpe_[vpe];
    const bool old = version_ == kEjtag20;
    uint32_t* reg = nullptr;
    auto status = [&](uint32_t& bs, uint32_t full) {
        if (write)
            bs &= *value | ~0x7FFFu;  // a 0 written clears a BS bit
        else
            *value = full;
    };
    if (off == 0) {
        if (write)
            v.dcr = (v.dcr & ~kDcrWritable) | (*value & kDcrWritable);
        else
            *value = v.dcr;
        return true;
    }
    if (off == (old ? 0x4u : 0x1000u)) {
        status(v.ibs_bs, ibs(vpe));
        return true;
    }
    if (off == (old ? 0x8u : 0x2000u)) {
        status(v.dbs_bs, dbs(vpe));
        return true;
    }
    if (old && off == 0xC) {
        if (!write) *value = 0;  // no processor-bus breakpoints
        return true;
    }
    const uint32_t ib_base = old ? 0x100u : 0x1100u, db_base = old ? 0x200u : 0x2100u;
    const uint32_t step = old ? 0x10u : 0x100u;
    if (off >= ib_base && off < ib_base + step * 15) {
        const unsigned ch = (off - ib_base) / step, r = (off - ib_base) % step;
        if (ch >= t_.ib) {
            if (!write) *value = 0;
            return true;
        }
        IbChannel& c = v.ib[ch];
        if (old)
            reg = r == 0 ? &c.addr : r == 4 ? &c.ctl : r == 8 ? &c.mask : nullptr;
        else
            reg = r == 0      ? &c.addr
                  : r == 8    ? &c.mask
                  : r == 0x10 ? &c.asid
                  : r == 0x18 ? &c.ctl
                              : nullptr;
    } else if (off >= db_base && off < db_base + step * 15) {
        const unsigned ch = (off - db_base) / step, r = (off - db_base) % step;
        if (ch >= t_.db) {
            if (!write) *value = 0;
            return true;
        }
        DbChannel& c = v.db[ch];
        if (old)
            reg = r == 0    ? &c.addr
                  : r == 4  ? &c.ctl
                  : r == 8  ? &c.mask
                  : r == 12 ? &c.value
                            : nullptr;
        else
            reg = r == 0      ? &c.addr
                  : r == 8    ? &c.mask
                  : r == 0x10 ? &c.asid
                  : r == 0x18 ? &c.ctl
                  : r == 0x20 ? &c.value
                  : r == 0x24 ? &c.value_hi
                              : nullptr;
    } else {
        return false;  // nothing there
    }
    if (reg == nullptr) {
        if (!write) *value = 0;
        return true;
    }
    if (write)
        *reg = *value;
    else
        *value = *reg;
    return true;
}

bool MipsCore::execute(unsigned vpe, uint32_t w)
{
    Vpe& v = vpe_[vpe];
    const unsigned tc = v.tc;
    const uint32_t op = w >> 26, rs = (w >> 21) & 0x1F, rt = (w >> 16) & 0x1F;
    if (w == 0 || w == 0x40 || w == 0xC0 || (op == 0 && (w & 0x3F) == 0x0F) || op == 0x2F)
        return true;                           // nop, ssnop, ehb, sync, cache
    if (op == 0x10 && (rs == 0 || rs == 4)) {  // mfc0, mtc0
        const unsigned rd = (w >> 11) & 0x1F, sel = w & 7;
        const int index = cp0_index(rd, sel);
        if (rs == 0) {
            const uint32_t val =
                index < 0 ? v.cp0[rd][sel] : image_locked(vpe, tc, (unsigned)index);
            set_image(vpe, tc, rt, val);
        } else {
            const uint32_t val = image_locked(vpe, tc, rt);
            if (index < 0)
                v.cp0[rd][sel] = val;
            else
                set_image(vpe, tc, (unsigned)index, val);
        }
        return true;
    }
    switch (w) {
        case 0x42000002u:  // tlbwi
        case 0x42000006u:  // tlbwr
        {
            unsigned i = v.cp0[0][0] & (kTlbEntries - 1);
            if (w == 0x42000006u) i = random_;
            tlb_[i] = TlbEntry{v.entryhi, v.cp0[5][0], v.cp0[2][0], v.cp0[3][0]};
            return true;
        }
        case 0x42000001u: {  // tlbr
            const TlbEntry& e = tlb_[v.cp0[0][0] & (kTlbEntries - 1)];
            v.entryhi = e.hi;
            v.cp0[5][0] = e.mask;
            v.cp0[2][0] = e.lo0;
            v.cp0[3][0] = e.lo1;
            return true;
        }
        case 0x42000008u: {  // tlbp
            const int i = tlb_probe(v.entryhi, v.entryhi & 0xFF);
            v.cp0[0][0] = i < 0 ? 0x80000000u : (uint32_t)i;
            return true;
        }
        default:
            return false;
    }
}

// ---- sampler -----------------------------------------------------------------------------------

void MipsCore::start_sampling(unsigned max_pairs)
{
    std::unique_lock<std::mutex> lk(mu_);
    pause_locked(lk);
    samples_.clear();
    samples_.reserve(2 * (size_t)max_pairs);
    sample_max_ = max_pairs;
    sampled_pairs_.store(0);
    sample_next_ = counter_;
    sampling_ = true;
    unpause_locked();
}

bool MipsCore::sampling_full()
{
    std::lock_guard<std::mutex> lk(mu_);
    // A core parked in its idle loop keeps fetching the loop: its samples are that address.
    const Vpe& v = vpe_[0];
    if (sampling_ && idle_ && !executing_ && !v.dm && (v.dcr & kDcrPcse))
        while (samples_.size() < 2 * (size_t)sample_max_) {
            samples_.push_back(tc_[0].pc);
            samples_.push_back(asid() | (v.tc << 8));
            sampled_pairs_.fetch_add(1, std::memory_order_relaxed);
        }
    return sampled_pairs_.load(std::memory_order_relaxed) >= sample_max_;
}

std::vector<uint32_t> MipsCore::stop_sampling()
{
    std::unique_lock<std::mutex> lk(mu_);
    pause_locked(lk);
    sampling_ = false;
    std::vector<uint32_t> out;
    out.swap(samples_);
    unpause_locked();
    return out;
}

// ---- trace -------------------------------------------------------------------------------------

void MipsCore::start_trace(unsigned max)
{
    std::unique_lock<std::mutex> lk(mu_);
    pause_locked(lk);
    trace_.clear();
    trace_max_ = max;
    traced_.store(0);
    tracing_ = true;
    unpause_locked();
}

std::vector<uint32_t> MipsCore::take_trace()
{
    std::unique_lock<std::mutex> lk(mu_);
    pause_locked(lk);
    std::vector<uint32_t> out;
    out.swap(trace_);
    unpause_locked();
    return out;
}

bool MipsCore::trace_full()
{
    return traced_.load() >= trace_max_;
}

void MipsCore::stop_trace()
{
    std::unique_lock<std::mutex> lk(mu_);
    pause_locked(lk);
    tracing_ = false;
    unpause_locked();
}

}  // namespace probesim
