// probesim: the EJTAG TAP of a MIPS core.
#include "ejtag_tap.h"

namespace probesim {

namespace {
// The DMA fields of an EJTAG 2.0 control register, stored as written: DMAAcc (17), DStrt (11),
// Derr (10), DRWn (9), DSz (8..7), DLock (5) and bit 4.
constexpr uint32_t kEjtag20Stored = 0x00020FB0u;
}  // namespace

EjtagTap::EjtagTap(bool v26, uint32_t idcode)
    : Tap(v26 ? "mips" : "mips20", 5, kIdcode), v26_(v26), idcode_(idcode)
{
    MipsTarget t;
    core_ = std::make_shared<MipsCore>(t, v26 ? kEjtag26 : kEjtag20, BusKnobs{});
    (void)core_->start(nullptr);
    power_up();
}

void EjtagTap::attach(std::shared_ptr<MipsCore> core, unsigned vpe)
{
    core_ = std::move(core);
    vpe_ = vpe;
    seen_seq_ = core_->tap_view(vpe_).access_seq;
}

void EjtagTap::power_up()
{
    address_ = data_ = 0;
    rocc_ = true;
    prrst_ = perrst_ = false;
    proben_ = probtrap_ = false;
    other_ = 0;
    boot_ind_ = false;
}

void EjtagTap::instruction_changed()
{
    if (instruction() == kEjtagBoot) boot_ind_ = true;
    if (instruction() == kNormalBoot) boot_ind_ = false;
}

unsigned EjtagTap::dr_len() const
{
    switch (instruction()) {
        case kIdcode:
        case kImpCode:
        case kAddress:
        case kData:
        case kControl:
            return 32;
        case kAll:
            return 96;
        default:
            return 1;
    }
}

void EjtagTap::follow_access(const MipsCore::TapView& v)
{
    // A new processor access of the core shows its address.
    if (v.access_seq != seen_seq_) {
        seen_seq_ = v.access_seq;
        if (v.pracc) address_ = v.access_addr;
    }
}

uint32_t EjtagTap::address()
{
    const MipsCore::TapView v = core_->tap_view(vpe_);
    follow_access(v);
    AccessServer::Pending p;
    if (server_ != nullptr && v.dm && server_->pending(&p)) return p.addr;
    return address_;
}

uint32_t EjtagTap::data_shown()
{
    AccessServer::Pending p;
    if (server_ != nullptr && core_->tap_view(vpe_).dm && server_->pending(&p) && p.write)
        return p.value;
    return data_;
}

uint32_t EjtagTap::control()
{
    const MipsCore::TapView v = core_->tap_view(vpe_);
    follow_access(v);
    if (v.off) {  // a powered-off core answers nothing
        if (power_reads == 0) power_reads = core_->off_on_run;  // its program powered it off
        if (power_reads != ~0ul && power_reads > 0 && --power_reads == 0) core_->set_powered(true);
        return 0;
    }
    uint32_t c = other_;
    if (rocc_) c |= kRocc;
    if (perrst_) c |= kPerRst;
    if (prrst_) c |= kPrRst;
    // While the core is in debug mode it fetches from the probe: ProbEn and PrAcc read set.
    if (proben_ || v.dm) c |= kProbEn;
    if (probtrap_) c |= kProbTrap;
    if (server_ != nullptr && v.dm) {
        AccessServer::Pending p;
        if (server_->pending(&p)) c |= kPrAcc | (p.write ? kPrnw : 0u);
    } else if (v.pracc) {
        c |= kPrAcc;
    }
    if (v.brk) c |= kEjtagBrk;
    if (v.dm) c |= kDm;
    if (v.doze) c |= kDoze;
    if (v.vped) c |= kVped;
    return c;
}

Bits EjtagTap::dr_capture()
{
    switch (instruction()) {
        case kIdcode:
            return to_bits(idcode_, 32);
        case kImpCode:
            return to_bits(core_->impcode(vpe_), 32);
        case kAddress:
            return to_bits(address(), 32);
        case kData:
            return to_bits(data_shown(), 32);
        case kControl:
            return to_bits(control(), 32);
        case kAll: {
            // TDO end first: Control, Data, Address.
            Bits b = to_bits(control(), 32);
            Bits d = to_bits(data_shown(), 32), a = to_bits(address(), 32);
            b.insert(b.end(), d.begin(), d.end());
            b.insert(b.end(), a.begin(), a.end());
            return b;
        }
        default:
            return Bits{0};
    }
}

void EjtagTap::dr_update(const Bits& bits)
{
    switch (instruction()) {
        case kAddress:
            address_ = word_of(bits, 0);
            break;
        case kData:
            data_ = word_of(bits, 0);
            break;
        case kControl:
            write_control(word_of(bits, 0));
            break;
        case kAll:
            data_ = word_of(bits, 32);
            address_ = word_of(bits, 64);
            write_control(word_of(bits, 0));
            break;
        default:
            break;
    }
}

void EjtagTap::processor_reset()
{
    ++resets_;
    rocc_ = true;
    // The EJTAGBOOT indication decides how the core comes out of reset.
    proben_ = probtrap_ = boot_ind_;
}

void EjtagTap::board_reset(bool into_debug)
{
    processor_reset();
    prrst_ = false;
    core_->reset(boot_ind_ || into_debug);
}

void EjtagTap::probe_break()
{
    core_->no_halt = no_halt;
    core_->request_break(vpe_);
}

void EjtagTap::probe_enable()
{
    proben_ = probtrap_ = true;
    core_->set_prob_en(vpe_, true);
}

void EjtagTap::write_control(uint32_t w)
{
    // The write acknowledges an earlier reset and completes a pending access before the reset
    // it may itself start.
    if (!(w & kRocc)) rocc_ = false;
    if (!(w & kPrAcc)) {
        const bool served = server_ != nullptr && core_->tap_view(vpe_).dm;
        core_->complete_access(vpe_);
        if (served) server_->complete(data_);
    }
    const bool rst = (w & kPrRst) != 0;
    if (v26_) {
        if (rst) {
            processor_reset();
            core_->reset(boot_ind_);
        }
        prrst_ = rst && prrst_stuck;  // the reset is done at once unless the knob holds it
    } else {
        if (rst && !prrst_) {
            processor_reset();
            core_->reset(boot_ind_, true);  // held in reset until written 0
        }
        if (!rst && prrst_) core_->release_reset(boot_ind_);
        prrst_ = rst;
        other_ = w & kEjtag20Stored;
    }
    const bool per = (w & kPerRst) != 0;
    if (per && !perrst_) core_->peripheral_reset();
    perrst_ = per;
    proben_ = (w & kProbEn) != 0;
    probtrap_ = (w & kProbTrap) != 0;
    core_->set_prob_en(vpe_, proben_);
    if (w & kEjtagBrk) probe_break();
}

}  // namespace probesim
