// probesim: the probe's MIPS side.
#include "mips_probe.h"

#include <algorithm>

#include "probe.h"

namespace probesim {

namespace {

// DMA registers.
enum : unsigned {
    kDmaCtl = 1,
    kDmaCount0 = 2,
    kDmaCount1 = 3,
    kDmaTarget = 4,  // 4..7
    kDmaProbe = 8,   // 8..11
    kDmaStatus = 12,
    kDmaCount2 = 32,
    kDmaCount3 = 33,
};
enum : uint8_t { kDmaStart = 0x01, kDmaRead = 0x04, kDmaWord = 0x20 };
enum : uint8_t { kDmaDone = 0x01, kDmaError = 0x02 };

// Processor-access control (register 13, per bank) and status (14).
enum : uint8_t {
    kPollOn = 0x01,
    kBreak = 0x02,
    kProbeServes = 0x08,
    kFastCpu = 0x10,
    kFastPer = 0x20
};
constexpr unsigned kRegPrAccCtl = 13, kRegPrAccStu = 14, kRegCoreStu = 15, kRegEjtag26 = 17;

// Sampler.
constexpr unsigned kRegSampleCtl = 57, kRegSampleStu = 58, kSamplePairs = 8192;

// PDtrace.
constexpr unsigned kRegTraceCtl = 40, kRegTraceState = 45, kRegTraceSize = 47;
constexpr uint32_t kCaptureBase = 0x200000u;

uint32_t capacity(uint8_t code)
{
    const uint32_t n = code & 0x7F;
    return (code & 0x80) ? n * 0x100000u : n * 0x2000u;
}

}  // namespace

MipsProbe::MipsProbe(Probe& probe) : p_(probe), handler_(probe) {}

bool MipsProbe::build(const std::vector<TargetSpec>& targets, std::string* err)
{
    auto fail = [&](const std::string& why) {
        if (err) *err = why;
        return false;
    };
    Chain& chain = p_.scan().chain;
    std::vector<bool> taken(chain.size(), false);
    for (const TargetSpec& t : targets) {
        const unsigned span = is_34k(t.mips.prid) ? 2 : 1;
        for (unsigned k = 0; k < span; ++k) {
            const unsigned i = t.tap + k;
            if (i >= chain.size() || dynamic_cast<EjtagTap*>(&chain.tap(i)) == nullptr)
                return fail("--target " + std::to_string(t.tap) +
                            (k ? " (a 34K, and the TAP after it)" : "") + ": TAP " +
                            std::to_string(i) + " of the chain is not a mips TAP");
            if (taken[i]) return fail("TAP " + std::to_string(i) + " has two targets");
            taken[i] = true;
        }
    }
    const Knobs& kn = p_.knobs;
    auto make = [&](const MipsTarget& t, bool v26, std::string* why) -> std::shared_ptr<MipsCore> {
        auto core = std::make_shared<MipsCore>(t, v26 ? kEjtag26 : kEjtag20, kn.bus);
        if (!core->start(why)) return nullptr;
        if (kn.core_sleep) core->set_sleeping(true);
        if (kn.core_off != 0) core->set_powered(false);
        core->off_on_run = kn.off_on_run;
        return core;
    };
    std::string why;
    for (size_t i = 0; i < chain.size(); ++i) {
        auto* tap = dynamic_cast<EjtagTap*>(&chain.tap(i));
        if (tap == nullptr || taken[i]) continue;
        auto core = make(MipsTarget{}, tap->v26(), &why);
        if (!core) return fail("TAP " + std::to_string(i) + ": " + why);
        tap->attach(core, 0);
        tap->power_reads = kn.core_off;
    }
    for (const TargetSpec& t : targets) {
        auto* tap = dynamic_cast<EjtagTap*>(&chain.tap(t.tap));
        auto core = make(t.mips, tap->v26(), &why);
        if (!core) return fail("--target " + std::to_string(t.tap) + ": " + why);
        if (core->vpes() == 2) {
            // A 34K: its VPE 1 behind TAP, its VPE 0 behind the TAP after it.
            auto* next = dynamic_cast<EjtagTap*>(&chain.tap(t.tap + 1));
            tap->attach(core, 1);
            next->attach(core, 0);
            next->power_reads = kn.core_off;
        } else {
            tap->attach(core, 0);
        }
        tap->power_reads = kn.core_off;
    }
    handler_.error_next = kn.handler_error;
    return true;
}

EjtagTap* MipsProbe::selected()
{
    // In the JTAG-AP inner view (register 101 bit 5) the probe serves the core behind the
    // JTAG-AP's selected port.
    if ((p_.peek_reg(101) & 0x20) && p_.dap().port_core_selected())
        return p_.dap().port_chain()->ejtag(0);
    const unsigned index = p_.peek_banked(18, p_.bank()) & 0x0F;
    Chain& chain = p_.scan().chain;
    if (index >= chain.size()) return nullptr;
    return dynamic_cast<EjtagTap*>(&chain.tap(index));
}

void MipsProbe::service()
{
    if (servicing_) return;
    if (!(p_.peek_banked(kRegPrAccCtl, p_.bank()) & kPollOn)) return;
    EjtagTap* tap = selected();
    if (tap == nullptr || !tap->core().tap_view(tap->vpe()).dm) return;
    servicing_ = true;
    handler_.delay = (unsigned)p_.knobs.handler_delay;
    handler_.dead = p_.knobs.handler_dead;
    handler_.hang = p_.knobs.handler_hang;
    handler_.service(tap->core(), tap->vpe());
    servicing_ = false;
}

void MipsProbe::before_read(uint32_t addr, size_t n)
{
    if (kMbDone - addr < n || (n == 0 && addr == kMbDone)) handler_.done_read();
    service();
}

void MipsProbe::after_write(uint32_t addr, size_t n)
{
    if (kMbCmd - addr < n) handler_.command_written();
    service();
}

// ---- registers ---------------------------------------------------------------------------------

bool MipsProbe::read_reg(unsigned reg, uint8_t* v)
{
    switch (reg) {
        case kRegPrAccStu: {
            // Bit 0: the probe polls the TAP of the selected bank; bit 3: that core is powered
            // and out of reset.
            uint8_t s = (p_.peek_banked(kRegPrAccCtl, p_.bank()) & kPollOn) ? 0x01 : 0;
            if (EjtagTap* t = selected()) {
                const MipsCore::TapView tv = t->core().tap_view(t->vpe());
                if (!tv.off && !tv.in_reset) s |= 0x08;
            }
            *v = s;
            return true;
        }
        case kRegCoreStu: {
            // The Control register's bits 21, 22, 12, 15, 18, 17, 3, 11 of the selected TAP.
            uint8_t s = 0;
            if (EjtagTap* t = selected()) {
                const uint32_t c = t->control();
                const unsigned bits[8] = {21, 22, 12, 15, 18, 17, 3, 11};
                for (unsigned i = 0; i < 8; ++i)
                    if (c & (1u << bits[i])) s |= (uint8_t)(1u << i);
            }
            *v = s;
            return true;
        }
        case kDmaStatus:
            *v = dma_status_;
            return true;
        case kRegSampleStu: {
            bool busy = false;
            for (EjtagTap* t : sampled_) busy |= !t->core().sampling_full();
            *v = busy ? 1 : 0;
            return true;
        }
        case kRegTraceCtl:
            *v = trace_ctl_;
            return true;
        case kRegTraceState:
            trace_pull();
            *v = recording_ ? 0 : 1;
            return true;
        case 28:
        case 29:
        case 30:
        case 31:
            if (!trace_used_) return false;  // the scan engine's lengths as written
            trace_pull();
            *v = (uint8_t)((kCaptureBase + (uint32_t)capture_.size()) >> (8 * (reg - 28)));
            return true;
        default:
            return false;
    }
}

uint8_t MipsProbe::status48() const
{
    return fast_status_;
}

bool MipsProbe::write_reg(unsigned reg, uint8_t old, uint8_t value)
{
    switch (reg) {
        case kRegPrAccCtl:
            prAcc_written(old, value);
            return true;
        case kDmaStatus:
            dma_status_ = value;  // stored until the next transfer reports
            return false;
        case kDmaCtl:
            if (!(value & kDmaStart)) {
                dma_status_ = 0;  // stopped: the status clears
            } else if (!(old & kDmaStart)) {
                dma_start();
            }
            return true;
        case 22:
            // 0x21 without an instruction loaded through register 20 is the fast trigger; the
            // ARM and routing scans that start with 0x21 always load register 20 first.
            if ((value & 0x21) == 0x21 && !(old & 0x01) && !p_.scan().code_loaded()) {
                fast_trigger();
                return true;
            }
            if (!(value & 0x20)) fast_armed_ = false;
            if (!(value & 0x01)) fast_status_ = 0;
            return false;
        case kRegSampleCtl:
            sampler_written(value);
            return true;
        case kRegTraceCtl:
            trace_written(old, value);
            return true;
        case 18:
        case 63:
        case kRegEjtag26:
            service();  // another TAP or bank: the probe may now serve a waiting core
            return false;
        default:
            return false;
    }
}

void MipsProbe::prAcc_written(uint8_t, uint8_t value)
{
    // Bit 0 polling: the probe serves the selected TAP's debug-mode accesses (the handler);
    // bit 3 (with polling) has the probe serve debug exceptions: ProbEn and ProbTrap; bit 1
    // requests a break (EjtagBrk). Bits 4 and 5 only select what the fast trigger resets.
    EjtagTap* t = selected();
    if (t == nullptr) return;
    if (value & (kPollOn | kProbeServes)) t->probe_enable();
    if (value & kBreak) t->probe_break();
    service();
}

void MipsProbe::fast_trigger()
{
    // Register 22 = 0x21: the selected core is reset (register 13 bit 4; bit 5 adds the
    // peripherals) and comes out of reset in debug mode; register 48 reads bits 0 (done) and 4
    // (the core is in debug mode). The trigger stays armed, so that a board reset also stops
    // the cores at their reset vectors, until register 22 is written without bit 5.
    fast_armed_ = true;
    fast_status_ = 0x01;
    EjtagTap* t = selected();
    if (t == nullptr) return;
    const uint8_t ctl = p_.peek_banked(kRegPrAccCtl, p_.bank());
    if (ctl & kFastPer) t->core().peripheral_reset();
    if (ctl & kFastCpu) t->board_reset(true);
    if (t->core().tap_view(t->vpe()).dm) fast_status_ |= 0x10;
}

void MipsProbe::board_reset()
{
    // Every core restarts at its entry point, RAM kept; with the fast trigger armed (or
    // EJTAGBOOT given on its TAP) it comes out of reset in debug mode.
    Chain& chain = p_.scan().chain;
    std::vector<MipsCore*> done;
    for (size_t i = 0; i < chain.size(); ++i) {
        auto* t = dynamic_cast<EjtagTap*>(&chain.tap(i));
        if (t == nullptr) continue;
        if (std::find(done.begin(), done.end(), &t->core()) != done.end()) continue;
        done.push_back(&t->core());
        t->core().peripheral_reset();
        t->board_reset(fast_armed_);
    }
}

void MipsProbe::outside_reset()
{
    const bool armed = fast_armed_;
    fast_armed_ = false;
    board_reset();
    fast_armed_ = armed;
}

// ---- EJTAG DMA ---------------------------------------------------------------------------------

uint32_t MipsProbe::reg32(unsigned first) const
{
    uint32_t v = 0;
    for (unsigned i = 0; i < 4; ++i) v |= (uint32_t)p_.peek_reg(first + i) << (8 * i);
    return v;
}

void MipsProbe::dma_start()
{
    // One transfer between target memory and probe memory, done at once, the core running or
    // not. Words (size 0x20): `count` words. Byte-exact (size 0): a write stores `count` bytes
    // from the target address on, each taken from its lane of one staged word; a read takes the
    // bytes from the target address to the end of its `count`-th word, each into its lane (the
    // lanes below the address read 0). A core without EJTAG DMA answers with the error bit.
    const uint8_t ctl = p_.peek_reg(kDmaCtl);
    const uint32_t count = p_.peek_reg(kDmaCount0) | (uint32_t)p_.peek_reg(kDmaCount1) << 8 |
                           (uint32_t)p_.peek_reg(kDmaCount2) << 16 |
                           (uint32_t)p_.peek_reg(kDmaCount3) << 24;
    uint32_t target = reg32(kDmaTarget);
    const uint32_t probe = reg32(kDmaProbe);
    if ((target & 0xC0000000u) == 0x80000000u) target &= 0x1FFFFFFFu;
    ++dma_transfers_;
    EjtagTap* t = selected();
    if (t == nullptr || !t->core().target().dma) {
        dma_status_ = kDmaDone | kDmaError;
        return;
    }
    MipsCore& c = t->core();
    MipsBus& bus = c.bus();
    const bool be = c.big_endian(), read = ctl & kDmaRead, words = (ctl & 0x30) == kDmaWord;
    bool ok = true;
    MipsCore::Stop stop(c);
    if (words) {
        for (uint32_t i = 0; i < count && ok; ++i) {
            uint32_t v = 0;
            if (read) {
                ok = bus.read(target + 4 * i, 4, &v);
                p_.poke_word(probe + 4 * i, v);
            } else {
                ok = bus.write(target + 4 * i, 4, p_.peek_word(probe + 4 * i));
            }
        }
    } else if (read) {
        const uint32_t first = target & ~3u;
        for (uint32_t w = 0; w < count && ok; ++w) {
            uint32_t word = 0;
            for (unsigned lane = 0; lane < 4; ++lane) {
                const uint32_t a = first + 4 * w + lane;
                if (a < target) continue;
                uint32_t b = 0;
                ok = ok && bus.read(a, 1, &b);
                word |= (b & 0xFF) << (8 * (be ? 3 - lane : lane));
            }
            p_.poke_word(probe + 4 * w, word);
        }
    } else {
        for (uint32_t i = 0; i < count && ok; ++i) {
            const uint32_t a = target + i, lane = a & 3, w = p_.peek_word(probe + 4 * i);
            ok = bus.write(a, 1, (w >> (8 * (be ? 3 - lane : lane))) & 0xFF);
        }
    }
    dma_status_ = (uint8_t)(ok ? kDmaDone : kDmaDone | kDmaError);
}

// ---- PC/data sampler ---------------------------------------------------------------------------

void MipsProbe::sampler_written(uint8_t value)
{
    // 9 starts sampling the selected TAP's core, 16 stops it. The probe keeps one buffer: the
    // samples of the first TAP started since the buffer was last written reach 0xFF20A000 as
    // 8192 (address, ASID | TC << 8) pairs when the last sampled TAP stops.
    EjtagTap* t = selected();
    if (t == nullptr) return;
    if (value == 9) {
        if (std::find(sampled_.begin(), sampled_.end(), t) != sampled_.end()) return;
        if (sampled_.empty()) first_tap_ = t;
        sampled_.push_back(t);
        t->core().start_sampling(kSamplePairs);
        return;
    }
    if (value != 16) return;
    auto at = std::find(sampled_.begin(), sampled_.end(), t);
    if (at == sampled_.end()) return;
    std::vector<uint32_t> s = t->core().stop_sampling();
    if (t == first_tap_) first_samples_ = std::move(s);
    sampled_.erase(at);
    if (!sampled_.empty()) return;
    first_samples_.resize(2 * kSamplePairs, 0);
    for (unsigned i = 0; i < 2 * kSamplePairs; ++i)
        p_.poke_word(kMbWindow + 4 * i, first_samples_[i]);
    first_samples_.clear();
}

// ---- PDtrace -----------------------------------------------------------------------------------

void MipsProbe::trace_written(uint8_t old, uint8_t value)
{
    // Bit 7 rising starts a recording of the selected core's taken branches into the capture
    // buffer (register 47 sets its size); bit 4 stops it. The register reads back as written.
    trace_ctl_ = value;
    if ((value & 0x80) && !(old & 0x80)) {
        EjtagTap* t = selected();
        trace_used_ = true;
        capture_.clear();
        const uint32_t cap = capacity(p_.peek_reg(kRegTraceSize));
        traced_ = t != nullptr ? &t->core() : nullptr;
        recording_ = traced_ != nullptr && cap >= 16;
        if (recording_) traced_->start_trace(cap / 8 - 1);
    }
    if ((value & 0x10) && !(old & 0x10)) trace_stop();
}

void MipsProbe::trace_pull()
{
    if (!recording_ || traced_ == nullptr) return;
    trace_append();
    if (traced_->trace_full()) trace_stop();
}

void MipsProbe::trace_append()
{
    // One 64-bit trace word per branch target: header nibble 1 (no bits carried over) and a
    // TF3 message (TType TPC) with the target as its address.
    for (uint32_t pc : traced_->take_trace()) {
        const uint64_t msg = (1ull << 2) | (1ull << 5) | ((uint64_t)pc << 10);
        const uint64_t w = 1u | (msg << 4);
        for (unsigned i = 0; i < 8; ++i) capture_.push_back((uint8_t)(w >> (8 * i)));
    }
}

void MipsProbe::trace_stop()
{
    if (!recording_) return;
    recording_ = false;
    if (traced_ != nullptr) {
        traced_->stop_trace();
        trace_append();
    }
    // A closing word, so that the last message ends a pair.
    const uint64_t w = 1;
    for (unsigned i = 0; i < 8; ++i) capture_.push_back((uint8_t)(w >> (8 * i)));
}

bool MipsProbe::read_outside(uint32_t addr, uint8_t* byte)
{
    const uint32_t cap = capacity(p_.peek_reg(kRegTraceSize));
    if (!trace_used_ || addr - kCaptureBase >= std::max<uint32_t>(cap, 0x4000000u)) return false;
    trace_pull();
    const uint32_t off = addr - kCaptureBase;
    *byte = off < capture_.size() ? capture_[off] : 0;
    return true;
}

}  // namespace probesim
