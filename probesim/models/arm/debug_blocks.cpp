// probesim: the M-profile and A/R-profile debug register blocks.
#include "debug_blocks.h"

namespace probesim {

// ---- M profile ---------------------------------------------------------------------------------

bool ScsBlock::read(uint32_t offset, uint32_t* value)
{
    return cpu_->scs_read(offset, value, true) || IdBlock::read(offset, value);
}

bool ScsBlock::write(uint32_t offset, uint32_t value)
{
    return cpu_->scs_write(offset, value, true) || IdBlock::write(offset, value);
}

bool FpbBlock::read(uint32_t offset, uint32_t* value)
{
    return cpu_->fpb_read(offset, value) || IdBlock::read(offset, value);
}

bool FpbBlock::write(uint32_t offset, uint32_t value)
{
    return cpu_->fpb_write(offset, value) || IdBlock::write(offset, value);
}

bool DwtBlock::read(uint32_t offset, uint32_t* value)
{
    return cpu_->dwt_read(offset, value) || IdBlock::read(offset, value);
}

bool DwtBlock::write(uint32_t offset, uint32_t value)
{
    return cpu_->dwt_write(offset, value) || IdBlock::write(offset, value);
}

// ---- ARMv7-A/R ---------------------------------------------------------------------------------

namespace {
constexpr uint32_t kDidr = 0x000, kDtrRx = 0x080, kItr = 0x084, kDscr = 0x088, kDtrTx = 0x08C,
                   kDrcr = 0x090, kBvr = 0x100, kBcr = 0x140, kWvr = 0x180, kWcr = 0x1C0,
                   kOslar = 0x300, kOslsr = 0x304, kPrcr = 0x310, kPrsr = 0x314, kMidr = 0xD00,
                   kMpidr = 0xD14;
constexpr uint32_t kKey = 0xC5ACCE55u;
constexpr uint32_t kDscrWritable = 0x0030FC00u;  // DBGack..MDBGen, ExtDCCmode
}  // namespace

V7DebugBlock::V7DebugBlock(const ComponentId& id, const ArCoreModel& model, unsigned cpu,
                           bool spiden, std::unique_ptr<ArCore> core)
    : IdBlock(id),
      model_(model),
      cpu_(cpu),
      core_(std::move(core)),
      bvr_(model.brps),
      bcr_(model.brps),
      wvr_(model.wrps),
      wcr_(model.wrps)
{
    has_lock = true;
    authstatus = spiden ? 0xFFu : 0xAFu;
    core_->dscr_int = [this] { return dscr(); };
    core_->bps.resize(model.brps);
    core_->wps.resize(model.wrps);
}

void V7DebugBlock::update_comparators()
{
    for (unsigned n = 0; n < model_.brps; ++n) {
        ArComparator& c = core_->bps[n];
        c.enabled = bcr_[n] & 1;
        c.addr = bvr_[n];
        c.priv = (bcr_[n] >> 1) & 3;
        c.bas = (bcr_[n] >> 5) & 0xF;
        c.mismatch = ((bcr_[n] >> 20) & 7) == 4;
    }
    for (unsigned n = 0; n < model_.wrps; ++n) {
        ArComparator& c = core_->wps[n];
        c.enabled = wcr_[n] & 1;
        c.addr = wvr_[n];
        c.priv = (wcr_[n] >> 1) & 3;
        c.lsc = (wcr_[n] >> 3) & 3;
        c.bas = (wcr_[n] >> 5) & 0xFF;
        c.mask = (wcr_[n] >> 24) & 0x1F;
    }
}

// RESTARTED stays as it is: a restart request clears it and the core's leaving debug state
// sets it.
void V7DebugBlock::enter(unsigned moe)
{
    core_->halted = true;
    moe_ = moe;
}

void V7DebugBlock::tick()
{
    if (core_->halted) return;
    switch (core_->run(core_->config().steps_per_access)) {
        case ArCore::kBreakpoint:
            enter(1);
            break;
        case ArCore::kBkpt:
            enter(3);
            break;
        case ArCore::kWatchpoint:
            wfar_ = (uint32_t)core_->pc_sample() + (core_->thumb() ? 4u : 8u);
            enter(10);
            break;
        default:
            break;
    }
}

void V7DebugBlock::halt_request()
{
    if (run_knobs.no_halt || (run_knobs.halt_after_reset && !was_reset_)) {
        core_->add_log("halt request not taken (knob)");
        return;
    }
    if (!core_->halted) enter(0);
}

void V7DebugBlock::restart_request()
{
    if (!core_->halted) return;
    restarted_ = false;
    if (run_knobs.restart_stuck) {
        core_->add_log("restart request not taken (knob)");
        return;
    }
    core_->restart();
    restarted_ = true;
}

void V7DebugBlock::warm_reset()
{
    core_->reset();
    core_->halted = false;
    sticky_reset_ = true;
    was_reset_ = true;
    restarted_ = true;
    if (vcr_ & 1) enter(5);  // reset vector catch
}

uint32_t V7DebugBlock::dscr() const
{
    uint32_t v = dscr_ | 1u << 24 /* InstrCompl_l */ | 1u << 25 /* PipeAdv */ | moe_ << 2;
    if (core_->halted) v |= 1u << 0;
    if (restarted_) v |= 1u << 1;
    if (sdabort_) v |= 1u << 6;
    if (und_) v |= 1u << 8;
    if (core_->txfull && core_->tx_hidden == 0) v |= 1u << 29 | 1u << 26;
    if (core_->rxfull) v |= 1u << 30 | 1u << 27;
    if (authstatus != 0xFFu) v |= 1u << 16;  // SPIDdis
    return v;
}

uint32_t V7DebugBlock::read_dscr()
{
    const uint32_t v = dscr();
    if (core_->txfull && core_->tx_hidden > 0) --core_->tx_hidden;
    return v;
}

void V7DebugBlock::execute(uint32_t instr)
{
    if (!core_->halted || !(dscr_ & (1u << 13))) {
        core_->add_log("ITR word ignored (core not halted or ITRen clear)");
        return;
    }
    if (sdabort_ || und_) return;  // sticky exceptions hold the pipeline
    const ArCore::Outcome o = core_->execute(instr);
    if (o == ArCore::kUndefined) und_ = true;
    if (o == ArCore::kAbort) sdabort_ = true;
}

bool V7DebugBlock::read(uint32_t offset, uint32_t* value)
{
    *value = 0;
    if (offset == kDidr) {
        *value = model_.didr;
    } else if (offset == kDscr) {
        *value = read_dscr();
    } else if (offset == kDtrTx) {
        *value = core_->dtrtx;
        core_->txfull = false;
        if (fast_mode() && core_->halted) execute(itr_);  // fast mode: a read issues ITR again
    } else if (offset == kDtrRx) {
        *value = core_->dtrrx;
    } else if (offset == 0x018) {
        *value = wfar_;
    } else if (offset == 0x01C) {
        *value = vcr_;
    } else if (offset == 0x0A0) {  // DBGPCSR: the sampled address + 8 (ARM) or + 4 (Thumb)
        *value =
            core_->halted ? 0xFFFFFFFFu : (uint32_t)core_->pc_sample() + (core_->thumb() ? 4u : 8u);
    } else if (offset == 0x0A4) {
        *value = 0;  // DBGCIDSR
    } else if (offset >= kBvr && offset < kBvr + 4 * model_.brps) {
        *value = bvr_[(offset - kBvr) / 4];
    } else if (offset >= kBcr && offset < kBcr + 4 * model_.brps) {
        *value = bcr_[(offset - kBcr) / 4];
    } else if (offset >= kWvr && offset < kWvr + 4 * model_.wrps) {
        *value = wvr_[(offset - kWvr) / 4];
    } else if (offset >= kWcr && offset < kWcr + 4 * model_.wrps) {
        *value = wcr_[(offset - kWcr) / 4];
    } else if (offset == kOslsr) {
        *value = 1u | (oslock_ ? 2u : 0u);
    } else if (offset == kPrcr) {
        *value = prcr_;
    } else if (offset == kPrsr) {
        *value = 1u | (sticky_reset_ ? 8u : 0u) | (core_->halted ? 16u : 0u);
        sticky_reset_ = false;
    } else if (offset == kMidr) {
        *value = model_.midr;
    } else if (offset == kMidr + 4) {
        *value = model_.ctr;
    } else if (offset == kMpidr) {
        *value = model_.mpidr | cpu_;
    } else if (offset >= 0xF00) {
        return IdBlock::read(offset, value);
    }
    return true;
}

bool V7DebugBlock::write(uint32_t offset, uint32_t value)
{
    if (offset >= 0xF00) return IdBlock::write(offset, value);
    // The debugger's accesses (PADDRDBG[31] set) pass the software lock.
    if (offset == kDscr) {
        dscr_ = (dscr_ & ~kDscrWritable) | (value & kDscrWritable);
        core_->bkpt_halts = (dscr_ >> 14) & 1;  // HDBGen
    } else if (offset == 0x018) {
        wfar_ = value;
    } else if (offset == 0x01C) {
        vcr_ = value;
    } else if (offset == kItr) {
        // ITRen on a halted core; in fast mode the instruction waits for a DTR access.
        itr_ = value;
        if (!fast_mode()) execute(value);
    } else if (offset == kDtrRx) {
        core_->dtrrx = value;
        core_->rxfull = true;
        if (fast_mode() && core_->halted) execute(itr_);  // fast mode: a write issues ITR
    } else if (offset == kDrcr) {
        if (value & 1) halt_request();
        if (value & 4) sdabort_ = und_ = false;
        if (value & 2) restart_request();
    } else if (offset >= kBvr && offset < kBvr + 4 * model_.brps) {
        bvr_[(offset - kBvr) / 4] = value;
    } else if (offset >= kBcr && offset < kBcr + 4 * model_.brps) {
        bcr_[(offset - kBcr) / 4] = value;
    } else if (offset >= kWvr && offset < kWvr + 4 * model_.wrps) {
        wvr_[(offset - kWvr) / 4] = value;
    } else if (offset >= kWcr && offset < kWcr + 4 * model_.wrps) {
        wcr_[(offset - kWcr) / 4] = value;
    } else if (offset == kOslar) {
        oslock_ = value == kKey;
    } else if (offset == kPrcr) {
        prcr_ = value & 0xD;  // CWRR (bit 1) is not stored
        if (value & 2) warm_reset();
    }
    if (offset >= kBvr && offset < kWcr + 4 * model_.wrps) update_comparators();
    return true;
}

// ---- ARMv8-A -----------------------------------------------------------------------------------

namespace {
constexpr uint32_t kEdscr = 0x088, kEditr = 0x084, kEdrcr = 0x090, kEdprcr = 0x310, kEdprsr = 0x314,
                   kPfr0 = 0xD20, kDfr0 = 0xD28, kIsar0 = 0xD30, kMmfr0 = 0xD38, kEddevaff0 = 0xFA8;
constexpr uint32_t kEdscrWritable = 0x00F04000u;  // INTdis, TDA, MA, HDE
}  // namespace

V8DebugBlock::V8DebugBlock(const ComponentId& id, const ArCoreModel& model, unsigned cpu,
                           bool spiden, std::unique_ptr<ArCore> core)
    : IdBlock(id), model_(model), cpu_(cpu), core_(std::move(core))
{
    has_lock = true;
    authstatus = spiden ? 0xFFu : 0xAFu;
    core_->halted = true;  // it waits halted until restarted
    bvr_.resize(model.brps);
    bcr_.resize(model.brps);
    wvr_.resize(model.wrps);
    wcr_.resize(model.wrps);
    core_->bps.resize(model.brps);
    core_->wps.resize(model.wrps);
}

void V8DebugBlock::update_comparators()
{
    for (unsigned n = 0; n < model_.brps; ++n) {
        ArComparator& c = core_->bps[n];
        c.enabled = bcr_[n] & 1;
        c.addr = bvr_[n];
        c.priv = (bcr_[n] >> 1) & 3;
        c.bas = (bcr_[n] >> 5) & 0xF;
        c.mismatch = ((bcr_[n] >> 20) & 0xF) == 4;
    }
    for (unsigned n = 0; n < model_.wrps; ++n) {
        ArComparator& c = core_->wps[n];
        c.enabled = wcr_[n] & 1;
        c.addr = wvr_[n];
        c.priv = (wcr_[n] >> 1) & 3;
        c.lsc = (wcr_[n] >> 3) & 3;
        c.bas = (wcr_[n] >> 5) & 0xFF;
        c.mask = (wcr_[n] >> 24) & 0x1F;
    }
}

void V8DebugBlock::enter(unsigned status)
{
    core_->halted = true;
    status_ = status;
}

void V8DebugBlock::tick()
{
    if (core_->halted) return;
    if (cti_halt_pending && cti_halt_pending()) {
        halt_request();
        if (core_->halted) return;
    }
    switch (core_->run(core_->config().steps_per_access)) {
        case ArCore::kBreakpoint:
            enter(0x07);
            break;
        case ArCore::kHlt:
            enter(0x2F);
            break;
        case ArCore::kWatchpoint:
            edwar_ = core_->event_data_addr;
            enter(0x2B);
            break;
        case ArCore::kStep:
            enter(0x1B);
            break;
        default:
            break;
    }
}

void V8DebugBlock::halt_request()
{
    if (run_knobs.no_halt || (run_knobs.halt_after_reset && !was_reset_)) return;
    if (!core_->halted) enter(0x13);
}

void V8DebugBlock::restart_request()
{
    if (!core_->halted) return;
    if (run_knobs.restart_stuck) {
        core_->add_log("restart request not taken (knob)");
        return;
    }
    core_->restart();
    sticky_restart_ = true;
}

void V8DebugBlock::warm_reset()
{
    core_->reset();
    core_->halted = false;
    sticky_reset_ = true;
    was_reset_ = true;
    if (edecr_ & 2) enter(0x27);  // reset catch
}

uint32_t V8DebugBlock::edscr() const
{
    const bool a64 = core_->config().a64;
    const uint32_t el = a64 ? (uint32_t)(core_->reg(33) >> 2) & 3 : 1u;
    // RW: one bit per level, AArch64; in AArch32 EL1 and EL0 are AArch32.
    uint32_t v = ctrl_ | (core_->halted ? status_ : 0x02u) | 1u << 24 /* ITE */ |
                 (a64 ? 0xFu : 0xCu) << 10 | el << 8;
    if (err_) v |= 1u << 6;
    if (core_->txfull && core_->tx_hidden == 0) v |= 1u << 29;
    if (core_->rxfull) v |= 1u << 30;
    if (authstatus != 0xFFu) v |= 1u << 16;  // SDD
    return v;
}

void V8DebugBlock::execute(uint32_t instr)
{
    if (!core_->halted) {
        core_->add_log("EDITR word ignored (core not halted)");
        return;
    }
    if (err_) return;  // EDSCR.ERR: EDITR writes are ignored until cleared
    if (core_->execute(instr) != ArCore::kDone) err_ = true;
}

bool V8DebugBlock::read(uint32_t offset, uint32_t* value)
{
    *value = 0;
    switch (offset) {
        case kEdscr:
            *value = edscr();
            if (core_->txfull && core_->tx_hidden > 0) --core_->tx_hidden;
            return true;
        case kDtrTx:
            *value = core_->dtrtx;
            core_->txfull = false;
            // Memory-access mode: the read loads the next word.
            if (ma() && core_->halted && !err_ && core_->ma_load() != ArCore::kDone) err_ = true;
            return true;
        case kDtrRx:
            *value = core_->dtrrx;
            return true;
        case kEdprcr:
            *value = prcr_;
            return true;
        case kEdprsr:
            *value = 1u | (sticky_reset_ ? 8u : 0u) | (core_->halted ? 16u : 0u) |
                     (oslock_ ? 32u : 0u) | (sticky_restart_ ? 0x800u : 0u);
            sticky_reset_ = sticky_restart_ = false;
            return true;
        case 0x024:
            *value = edecr_;
            return true;
        case 0x030:
            *value = (uint32_t)edwar_;
            return true;
        case 0x034:
            *value = (uint32_t)(edwar_ >> 32);
            return true;
        case 0x0A0: {  // EDPCSRlo: the read samples the PC, its high half kept for EDPCSRhi
            const uint64_t pc = core_->halted ? ~0ull : core_->pc_sample();
            *value = (uint32_t)pc;
            pcsr_hi_ = (uint32_t)(pc >> 32);
            return true;
        }
        case 0x0AC:  // EDPCSRhi: the high half of the last EDPCSRlo sample
            *value = pcsr_hi_;
            return true;
        case kMidr:
            *value = model_.midr;
            return true;
        case kPfr0:
            *value = (uint32_t)model_.pfr0;
            return true;
        case kDfr0:
            *value = (uint32_t)model_.dfr0;
            return true;
        case kIsar0:
            *value = (uint32_t)model_.isar0;
            return true;
        case kMmfr0:
            *value = (uint32_t)model_.mmfr0;
            return true;
        case kEddevaff0:
            *value = model_.mpidr | cpu_;
            return true;
        default:
            if (offset >= 0x400 && offset < 0x400 + 16 * model_.brps) {
                const unsigned n = (offset - 0x400) / 16, r = offset & 0xF;
                *value = r == 0   ? (uint32_t)bvr_[n]
                         : r == 4 ? (uint32_t)(bvr_[n] >> 32)
                         : r == 8 ? bcr_[n]
                                  : 0;
            } else if (offset >= 0x800 && offset < 0x800 + 16 * model_.wrps) {
                const unsigned n = (offset - 0x800) / 16, r = offset & 0xF;
                *value = r == 0   ? (uint32_t)wvr_[n]
                         : r == 4 ? (uint32_t)(wvr_[n] >> 32)
                         : r == 8 ? wcr_[n]
                                  : 0;
            }
            if (offset >= 0xF00) return IdBlock::read(offset, value);
            return true;
    }
}

bool V8DebugBlock::write(uint32_t offset, uint32_t value)
{
    if (offset == 0xFB0 || offset >= 0xF00) return IdBlock::write(offset, value);
    // The debugger's accesses (PADDRDBG[31] set) pass the software lock.
    switch (offset) {
        case kEdscr:
            ctrl_ = (ctrl_ & ~kEdscrWritable) | (value & kEdscrWritable);
            core_->hlt_halts = (ctrl_ >> 14) & 1;  // HDE
            break;
        case 0x024:
            edecr_ = value & 7;  // OSUCE, RCE, SS
            core_->halting_step = (edecr_ >> 2) & 1;
            break;
        case kEditr:
            execute(value);
            break;
        case kDtrRx:
            // Memory-access mode: the word goes to [X0].
            if (ma() && core_->halted) {
                if (!err_ && core_->ma_store(value) != ArCore::kDone) err_ = true;
                break;
            }
            core_->dtrrx = value;
            core_->rxfull = true;
            break;
        case kDtrTx:
            core_->dtrtx = value;
            break;
        case kEdrcr:
            if (value & 4) err_ = false;  // CSE
            break;
        case kOslar:
            oslock_ = value & 1;
            break;
        case kEdprcr:
            prcr_ = value & 0xD;  // CWRR (bit 1) is not stored
            if (value & 2) warm_reset();
            break;
        default:
            if (offset >= 0x400 && offset < 0x400 + 16 * model_.brps) {
                const unsigned n = (offset - 0x400) / 16, r = offset & 0xF;
                if (r == 0) bvr_[n] = (bvr_[n] & ~0xFFFFFFFFull) | value;
                if (r == 4) bvr_[n] = (bvr_[n] & 0xFFFFFFFFull) | (uint64_t)value << 32;
                if (r == 8) bcr_[n] = value;
                update_comparators();
            } else if (offset >= 0x800 && offset < 0x800 + 16 * model_.wrps) {
                const unsigned n = (offset - 0x800) / 16, r = offset & 0xF;
                if (r == 0) wvr_[n] = (wvr_[n] & ~0xFFFFFFFFull) | value;
                if (r == 4) wvr_[n] = (wvr_[n] & 0xFFFFFFFFull) | (uint64_t)value << 32;
                if (r == 8) wcr_[n] = value;
                update_comparators();
            }
            break;
    }
    return true;
}

// ---- CTI ---------------------------------------------------------------------------------------

bool CtiBlock::read(uint32_t offset, uint32_t* value)
{
    *value = 0;
    if (offset >= 0xF00) return IdBlock::read(offset, value);
    if (offset == 0x000) *value = control_;
    if (offset >= 0x020 && offset < 0x040) *value = inen_[(offset - 0x020) / 4];
    if (offset >= 0x0A0 && offset < 0x0C0) *value = outen_[(offset - 0x0A0) / 4];
    if (offset == 0x134) *value = trigout_;
    if (offset == 0x140) *value = gate_;
    return true;
}

bool CtiBlock::write(uint32_t offset, uint32_t value)
{
    if (offset >= 0xF00) return IdBlock::write(offset, value);
    // The debugger's accesses (PADDRDBG[31] set) pass the software lock.
    if (offset == 0x000) control_ = value & 1;
    if (offset == 0x010) trigout_ &= ~value;           // CTIINTACK
    if (offset == 0x01C) channels(value & 0xF, true);  // CTIAPPPULSE
    if (offset >= 0x020 && offset < 0x040) inen_[(offset - 0x020) / 4] = value & 0xF;
    if (offset >= 0x0A0 && offset < 0x0C0) outen_[(offset - 0x0A0) / 4] = value & 0xF;
    if (offset == 0x140) gate_ = value & 0xF;
    return true;
}

void CtiBlock::channel_in(uint32_t ch)
{
    channels(ch, false);
}

void CtiBlock::channels(uint32_t ch, bool local)
{
    if (!(control_ & 1) || ch == 0) return;
    for (unsigned t = 0; t < 8; ++t) {
        if (!(outen_[t] & ch)) continue;
        trigout_ |= 1u << t;
        if (t == 0 && debug_request) debug_request();
        if (t == 1 && restart_request) restart_request();
    }
    if (local)
        for (CtiBlock* o : matrix)
            if (o != this) o->channel_in(ch & gate_);
}

}  // namespace probesim
