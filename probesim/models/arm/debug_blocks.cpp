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
}

uint32_t V7DebugBlock::dscr() const
{
    uint32_t v = dscr_ | 1u << 24 /* InstrCompl_l */ | 1u << 25 /* PipeAdv */;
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
        core_->log.push_back("ITR word ignored (core not halted or ITRen clear)");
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
    if (locked()) return true;
    if (offset == kDscr) {
        dscr_ = (dscr_ & ~kDscrWritable) | (value & kDscrWritable);
    } else if (offset == kItr) {
        // ITRen on a halted core; in fast mode the instruction waits for a DTR access.
        itr_ = value;
        if (!fast_mode()) execute(value);
    } else if (offset == kDtrRx) {
        core_->dtrrx = value;
        core_->rxfull = true;
        if (fast_mode() && core_->halted) execute(itr_);  // fast mode: a write issues ITR
    } else if (offset == kDrcr) {
        if (value & 1) {
            core_->halted = true;
            restarted_ = false;
        }
        if (value & 4) sdabort_ = und_ = false;
        if ((value & 2) && core_->halted) {
            core_->halted = false;
            restarted_ = true;
            ++core_->restarts;
        }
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
        prcr_ = value & 0xF;
    }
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
}

uint32_t V8DebugBlock::edscr() const
{
    const bool a64 = core_->config().a64;
    uint32_t v = ctrl_ | (core_->halted ? 0x13u : 0x02u) | 1u << 24 /* ITE */ |
                 (a64 ? 0xFu : 0xEu) << 10 /* RW */ | 1u << 8 /* EL1 */;
    if (err_) v |= 1u << 6;
    if (core_->txfull && core_->tx_hidden == 0) v |= 1u << 29;
    if (core_->rxfull) v |= 1u << 30;
    if (authstatus != 0xFFu) v |= 1u << 16;  // SDD
    return v;
}

void V8DebugBlock::execute(uint32_t instr)
{
    if (!core_->halted) {
        core_->log.push_back("EDITR word ignored (core not halted)");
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
            *value =
                1u | (sticky_reset_ ? 8u : 0u) | (core_->halted ? 16u : 0u) | (oslock_ ? 32u : 0u);
            sticky_reset_ = false;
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
            if (offset >= 0xF00) return IdBlock::read(offset, value);
            return true;
    }
}

bool V8DebugBlock::write(uint32_t offset, uint32_t value)
{
    if (offset == 0xFB0 || offset >= 0xF00) return IdBlock::write(offset, value);
    if (locked()) return true;
    switch (offset) {
        case kEdscr:
            ctrl_ = (ctrl_ & ~kEdscrWritable) | (value & kEdscrWritable);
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
            prcr_ = value & 0xF;
            break;
        default:
            break;
    }
    return true;
}

}  // namespace probesim
