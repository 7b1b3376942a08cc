// probesim: JTAG scan engine and the TAP chain.
#include "jtag.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cfgmem.h"

namespace probesim {

namespace {

// Shifts `in` through the stages `path` (element 0 nearest TDO): returns what came out, and
// `path` holds the new contents.
Bits shift_through(Bits& path, const Bits& in)
{
    const size_t p = path.size(), n = in.size();
    Bits out(n), next(p);
    for (size_t i = 0; i < n; ++i) out[i] = i < p ? path[i] : in[i - p];
    for (size_t j = 0; j < p; ++j) next[j] = j + n < p ? path[j + n] : in[j + n - p];
    path.swap(next);
    return out;
}

}  // namespace

// ---- Chain -------------------------------------------------------------------------------------

namespace {
constexpr uint32_t kMipsIdcode = 0x1E1B9A3Fu;
constexpr uint32_t kRiscvIdcode = 0x20E10A6Du;
constexpr unsigned kRiscvAbits = 7;
}  // namespace

std::string Chain::help()
{
    return "mips (EJTAG 2.6), mips20 (EJTAG 2.0), riscv (DTM, 7 dmi address bits), r8051 (OCDS), "
           "bypassN (N-bit IR, 1..32), cfgmem or cfgmemN (a configuration memory, IDCODE and a "
           "4,096-bit data register, N-bit IR, 8 unless given), icepick (TAP router, 6-bit IR), "
           "armdp (ARM JTAG-DP, 4-bit "
           "IR), none (no TAP), swd (no TAP: an SW-DP, alone); at most 64 IR bits";
}

bool Chain::parse(const std::string& spec, std::string* err)
{
    auto fail = [&](const std::string& why) {
        if (err) *err = why;
        return false;
    };
    std::vector<std::unique_ptr<Tap>> taps;
    std::vector<std::string> words;
    size_t from = 0;
    while (true) {
        size_t comma = spec.find(',', from);
        words.push_back(
            spec.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    if (words.size() == 1 && (words[0] == "none" || words[0] == "swd")) {
        clear();
        swd_wire = words[0] == "swd";
        return true;
    }
    unsigned ir = 0;
    for (const std::string& w : words) {
        if (w == "mips" || w == "mips20") {
            taps.push_back(std::make_unique<EjtagTap>(w == "mips", kMipsIdcode));
        } else if (w == "icepick") {
            taps.push_back(std::make_unique<IcepickTap>());
        } else if (w == "r8051") {
            taps.push_back(std::make_unique<R8051Tap>());
        } else if (w == "armdp") {
            std::shared_ptr<ArmSystem> sys;
            if (!build_arm_system(ArmTarget{}, ArmKnobs{}, nullptr, &sys, err)) return false;
            auto t = std::make_unique<ArmDpTap>(sys->dp);
            t->set_system(sys);
            taps.push_back(std::move(t));
        } else if (w == "riscv") {
            taps.push_back(std::make_unique<RiscvDtmTap>(kRiscvAbits, kRiscvIdcode));
        } else if (w == "cfgmem" || (w.rfind("cfgmem", 0) == 0 && w.size() > 6 &&
                                     w.find_first_not_of("0123456789", 6) == std::string::npos)) {
            unsigned long n = w.size() > 6 ? std::strtoul(w.c_str() + 6, nullptr, 10) : 8;
            if (n < 2 || n > 32) return fail("TAP '" + w + "': the IR length must be 2..32");
            taps.push_back(std::make_unique<CfgMemTap>((unsigned)n));
        } else if (w.rfind("bypass", 0) == 0 && w.size() > 6 &&
                   w.find_first_not_of("0123456789", 6) == std::string::npos) {
            unsigned long n = std::strtoul(w.c_str() + 6, nullptr, 10);
            if (n < 1 || n > 32) return fail("TAP '" + w + "': the IR length must be 1..32");
            taps.push_back(std::make_unique<BypassTap>((unsigned)n));
        } else {
            return fail("unknown TAP '" + w + "' (TAPs: " + help() + ")");
        }
        ir += taps.back()->ir_len();
    }
    if (ir > kMaxChainIrBits)
        return fail("the chain has " + std::to_string(ir) + " IR bits, more than " +
                    std::to_string(kMaxChainIrBits));
    settle();
    taps_ = std::move(taps);
    note_routers();
    swd_wire = false;
    return true;
}

void Chain::add(std::unique_ptr<Tap> tap)
{
    settle();
    taps_.push_back(std::move(tap));
    note_routers();
}

void Chain::replace(size_t i, std::unique_ptr<Tap> tap)
{
    settle();
    taps_[i] = std::move(tap);
    note_routers();
}

void Chain::clear()
{
    settle();
    taps_.clear();
    routers_ = false;
}

void Chain::note_routers()
{
    routers_ = false;
    for (const auto& t : taps_)
        if (dynamic_cast<const IcepickTap*>(t.get())) routers_ = true;
}

unsigned Chain::ir_bits() const
{
    unsigned n = 0;
    for (const auto& t : taps_) n += t->ir_len();
    return n;
}

EjtagTap* Chain::ejtag(size_t nth)
{
    settle();
    for (auto& t : taps_)
        if (auto* e = dynamic_cast<EjtagTap*>(t.get()))
            if (nth-- == 0) return e;
    return nullptr;
}

RiscvDtmTap* Chain::riscv(size_t nth)
{
    settle();
    for (auto& t : taps_)
        if (auto* r = dynamic_cast<RiscvDtmTap*>(t.get()))
            if (nth-- == 0) return r;
    return nullptr;
}

ArmDpTap* Chain::armdp(size_t nth)
{
    settle();
    for (auto& t : taps_)
        if (auto* a = dynamic_cast<ArmDpTap*>(t.get()))
            if (nth-- == 0) return a;
    return nullptr;
}

void Chain::reset()
{
    settle();
    for (auto& t : taps_) t->reset();
}

Bits Chain::stuck(Bits out) const
{
    if (tdo_stuck >= 0) std::fill(out.begin(), out.end(), (uint8_t)tdo_stuck);
    return out;
}

Bits Chain::shift_ir(const Bits& tdi, bool capture, bool update)
{
    settle();
    Bits path;
    for (auto& t : taps_) {
        if (capture) set_bits(t->ir_stages, t->ir_capture(), t->ir_len());
        path.insert(path.end(), t->ir_stages.begin(), t->ir_stages.end());
    }
    Bits out = shift_through(path, tdi);
    size_t at = 0;
    for (auto& t : taps_) {
        std::copy(path.begin() + (long)at, path.begin() + (long)(at + t->ir_len()),
                  t->ir_stages.begin());
        at += t->ir_len();
        if (update) t->ir_update((uint32_t)from_bits(t->ir_stages, 0, t->ir_len()));
    }
    take_joins();
    return stuck(out);
}

void Chain::take_joins()
{
    // Debug TAPs an ICEPick routed join nearer TDO than the router: ARM debug ports with the
    // default system.
    if (!routers_) return;
    for (size_t i = 0; i < taps_.size(); ++i) {
        auto* ice = dynamic_cast<IcepickTap*>(taps_[i].get());
        if (!ice) continue;
        for (unsigned n = ice->take_joins(); n > 0; --n, ++i) {
            std::shared_ptr<ArmSystem> sys;
            if (!build_arm_system(ArmTarget{}, ArmKnobs{}, nullptr, &sys, nullptr)) continue;
            auto dp = std::make_unique<ArmDpTap>(sys->dp);
            dp->set_system(sys);
            taps_.insert(taps_.begin() + (long)i, std::move(dp));
        }
    }
}

void Chain::capture_ir()
{
    settle();
    for (auto& t : taps_) set_bits(t->ir_stages, t->ir_capture(), t->ir_len());
    go_live(true);
}

void Chain::capture_dr()
{
    settle();
    for (auto& t : taps_) t->dr_capture_into(t->dr_stages);
    go_live(false);
}

void Chain::go_live(bool ir)
{
    settle();
    live_.on = true;
    live_.ir = ir;
    live_.head = 0;
    live_.ring.clear();
    live_.lens.clear();
    for (auto& t : taps_) {
        const Bits& b = ir ? t->ir_stages : t->dr_stages;
        live_.ring.insert(live_.ring.end(), b.begin(), b.end());
        live_.lens.push_back(b.size());
    }
}

void Chain::write_back()
{
    live_.on = false;
    const size_t n = live_.ring.size();
    size_t at = live_.head;
    for (size_t i = 0; i < taps_.size() && i < live_.lens.size(); ++i) {
        Bits& b = live_.ir ? taps_[i]->ir_stages : taps_[i]->dr_stages;
        b.resize(live_.lens[i]);
        for (auto& bit : b) {
            bit = live_.ring[at];
            if (++at == n) at = 0;
        }
    }
}

void Chain::update_ir()
{
    settle();
    for (auto& t : taps_) t->ir_update((uint32_t)from_bits(t->ir_stages, 0, t->ir_len()));
    take_joins();
}

void Chain::update_dr()
{
    settle();
    for (auto& t : taps_) t->dr_update(t->dr_stages);
}

uint8_t Chain::first_stage(bool ir) const
{
    for (const auto& t : taps_) {
        const Bits& b = ir ? t->ir_stages : t->dr_stages;
        if (!b.empty()) return b[0];
    }
    return last_tdi_;
}

Bits Chain::shift_dr(const Bits& tdi, bool capture, bool update)
{
    settle();
    Bits path;
    for (auto& t : taps_) {
        if (capture)
            t->dr_capture_into(t->dr_stages);
        else
            t->dr_stages.resize(t->dr_len(), 0);
        path.insert(path.end(), t->dr_stages.begin(), t->dr_stages.end());
    }
    Bits out = shift_through(path, tdi);
    size_t at = 0;
    for (auto& t : taps_) {
        std::copy(path.begin() + (long)at, path.begin() + (long)(at + t->dr_stages.size()),
                  t->dr_stages.begin());
        at += t->dr_stages.size();
        if (update) t->dr_update(t->dr_stages);
    }
    return stuck(out);
}

// ---- ScanEngine --------------------------------------------------------------------------------

unsigned ir_len_reg(unsigned tap)
{
    static const unsigned regs[16] = {29,  30,  31,  95,  110, 111, 112, 113,
                                      114, 115, 116, 117, 118, 119, 120, 121};
    return regs[tap & 15];
}

void ScanEngine::power_up(ScanRegs& regs) const
{
    regs.set(kRegDrLen, 32);
    for (unsigned i = 0; i < 16; ++i) regs.set(ir_len_reg(i), 4);
}

ScanEngine::Config ScanEngine::config(const ScanRegs& regs) const
{
    Config c;
    const uint8_t t = regs.get(kRegTapNum);
    c.count = t >> 4;
    c.index = t & 0x0F;
    if (c.count == 0) c.count = 1;  // 0: the addressed TAP alone
    if (c.index >= c.count) c.count = c.index + 1;
    for (unsigned i = 0; i < c.count; ++i) {
        c.ir_lens.push_back(regs.get(ir_len_reg(i)) + 1u);
        c.ir_total += c.ir_lens.back();
    }
    return c;
}

uint8_t ScanEngine::status(uint8_t stored) const
{
    return knobs.busy ? (uint8_t)(stored | kStDone) : stored;
}

void ScanEngine::jtag_reset()
{
    chain.reset();
    ir_paused_ = dr_paused_ = false;
}

void ScanEngine::logic_reset(ScanRegs& regs)
{
    all_seg_ = 0;
    hung_ = false;
    code20_ = false;
    regs.set(kRegStatus, 0);
}

void ScanEngine::written(ScanRegs& regs, unsigned reg, uint8_t old, uint8_t value)
{
    if (reg == kRegIrCode) {
        code20_ = true;
        return;
    }
    if (reg != kRegCmdCtl) return;
    const bool was = old & 1, now = value & 1;
    if (!now) {  // stop: the status clears, an unfinished EJTAG ALL is abandoned
        regs.set(kRegStatus, regs.get(kRegStatus) & ~(kStDone | kStError | kStSegment | 0x38));
        all_seg_ = 0;
        hung_ = false;
        return;
    }
    if (!was) {
        start(regs, (value & 0x10) != 0);
        return;
    }
    if (value & 2) {  // acknowledge the segment read or written
        regs.set(kRegStatus, regs.get(kRegStatus) & ~kStSegment);
        return;
    }
    if ((old & 2) && all_seg_ > 0 && !hung_) run_segment(regs);  // 3 then 1: next segment
}

bool ScanEngine::all_mode(const ScanRegs& regs, unsigned code) const
{
    // EJTAG ALL unless the probe is in its ARM, 8051 or RISC-V mode.
    return code == EjtagTap::kAll && (regs.get(kRegMode) & 0xC1) == 0;
}

void ScanEngine::start(ScanRegs& regs, bool dr_only)
{
    ++started_;
    const uint8_t cmd = regs.get(kRegCmdByte);
    const bool dr = cmd & 0x80, write = cmd & 0x40;
    const unsigned code = code20_ ? regs.get(kRegIrCode) : (cmd & 0x1Fu);
    code20_ = false;
    // Every write scan ends with its update step, whatever bit 5 says; a read scan only
    // captures, so reading a register never changes it.
    const bool update = write;
    regs.set(kRegStatus, regs.get(kRegStatus) & ~(kStDone | kStError | kStSegment | 0x38));
    all_seg_ = 0;
    hung_ = knobs.hang != 0 && started_ >= knobs.hang;
    if (hung_) return;
    if (chain.held) {
        finish(regs, kStDone | kStError);  // another master drives the chain
        return;
    }
    const Config cf = config(regs);
    if (!dr)
        run_ir_only(regs, cf, code, write, update);
    else
        run_dr(regs, cf, code, write, update, dr_only);
}

void ScanEngine::finish(ScanRegs& regs, uint8_t bits)
{
    regs.set(kRegStatus, (uint8_t)(regs.get(kRegStatus) | bits));
}

void ScanEngine::publish(ScanRegs& regs, const Bits& captured, unsigned window)
{
    // Captured bits enter at the top of a right-shifting read register of `window` bits.
    uint64_t r = 0;
    for (uint8_t b : captured) {
        r >>= 1;
        if (b & 1) r |= 1ull << (window - 1);
    }
    uint32_t word = window <= 32 ? (uint32_t)r : (uint32_t)(r >> 32);
    uint32_t low = window <= 32 ? 0u : (uint32_t)r;
    for (unsigned i = 0; i < 4; ++i) regs.set(kRegRdBuf + i, (uint8_t)(word >> (8 * i)));
    // The low word of a long DR: 44 bits 7..0, 43 15..8, 42 23..16, 41 31..24.
    for (unsigned i = 0; i < 4; ++i) regs.set(kRegRdLow + 3 - i, (uint8_t)(low >> (8 * i)));
}

namespace {
Bits tdi_for_ir(const std::vector<unsigned>& lens, unsigned index, unsigned code, unsigned* offset)
{
    Bits tdi;
    *offset = 0;
    for (unsigned i = 0; i < lens.size(); ++i) {
        if (i == index) {
            *offset = (unsigned)tdi.size();
            Bits c = to_bits(code, lens[i]);
            tdi.insert(tdi.end(), c.begin(), c.end());
        } else {
            tdi.insert(tdi.end(), lens[i], 1);  // BYPASS in every other TAP
        }
    }
    return tdi;
}
}  // namespace

void ScanEngine::run_ir_only(ScanRegs& regs, const Config& cf, unsigned code, bool write,
                             bool update)
{
    Scan s;
    s.kind = Scan::IrOnly;
    s.code = code;
    s.write = write;
    if (cf.ir_total > kMaxChainIrBits) {
        s.refused = true;
        publish(regs, Bits{}, 32);
        trace_.push_back(s);
        finish(regs, kStDone | kStError);
        return;
    }
    unsigned off = 0;
    Bits tdi = tdi_for_ir(cf.ir_lens, cf.index, code, &off);
    const unsigned len = cf.ir_lens[cf.index];
    // Consecutive IR-only scans go on shifting the instruction path without a new capture.
    s.captured = !ir_paused_;
    Bits tdo = chain.shift_ir(tdi, s.captured, update);
    ir_paused_ = true;
    dr_paused_ = false;
    Bits mine(tdo.begin() + off, tdo.begin() + off + len);
    // Alignment of the captured instruction bits by generation.
    const unsigned window = gen_ < 16 ? std::min(len, 32u) : gen_ < 32 ? 5u : 32u;
    publish(regs, mine, window);
    s.update = update;
    s.ir_bits = (unsigned)tdi.size();
    s.tdi = from_bits(tdi, off, len);
    s.tdo = from_bits(mine);
    trace_.push_back(s);
    uint8_t st = kStDone;
    if (!write && code == 28 && knobs.master_error) st |= knobs.master_error >= 2 ? 6 : 2;
    finish(regs, st);
}

bool ScanEngine::run_ir_phase(ScanRegs&, const Config& cf, unsigned code, Scan& s)
{
    if (cf.ir_total > kMaxChainIrBits) {
        s.refused = true;
        return false;
    }
    unsigned off = 0;
    Bits tdi = tdi_for_ir(cf.ir_lens, cf.index, code, &off);
    (void)chain.shift_ir(tdi, true, true);
    s.ir_bits = (unsigned)tdi.size();
    ir_paused_ = false;
    return true;
}

void ScanEngine::run_dr(ScanRegs& regs, const Config& cf, unsigned code, bool write, bool update,
                        bool dr_only)
{
    Scan s;
    s.kind = dr_only ? Scan::DrOnly : Scan::Dr;
    s.code = code;
    s.write = write;
    if (!dr_only && !run_ir_phase(regs, cf, code, s)) {
        publish(regs, Bits{}, 32);
        trace_.push_back(s);
        finish(regs, kStDone | kStError);
        return;
    }
    if (!dr_only && all_mode(regs, code)) {
        all_cf_ = cf;
        all_write_ = write;
        all_update_ = update;
        all_seg_ = 0;
        trace_.push_back(s);  // the instruction load; the segments follow
        run_segment(regs);
        return;
    }
    const unsigned len = regs.get(kRegDrLen);
    uint64_t data = 0;
    for (unsigned i = 0; i < 4; ++i) data |= (uint64_t)regs.get(kRegTdi + i) << (8 * i);
    for (unsigned i = 0; i < 4; ++i) data |= (uint64_t)regs.get(kRegTdiHigh + i) << (32 + 8 * i);
    Bits tdi(cf.index, 1);
    Bits d = to_bits(data, len);
    tdi.insert(tdi.end(), d.begin(), d.end());
    tdi.insert(tdi.end(), cf.count - 1 - cf.index, 1);
    const bool capture = !(dr_only && dr_paused_);
    Bits tdo = chain.shift_dr(tdi, capture, update);
    dr_paused_ = !update;
    Bits mine(tdo.begin() + cf.index, tdo.begin() + cf.index + len);
    if (knobs.corrupt)
        for (unsigned i = 0; i < 32 && i < mine.size(); ++i)
            mine[mine.size() - 1 - i] ^= (uint8_t)((knobs.corrupt >> (31 - i)) & 1);
    publish(regs, mine, len <= 32 ? 32 : 64);
    s.update = update;
    s.dr_bits = (unsigned)tdi.size();
    s.tdi = data;
    s.tdo = from_bits(mine, 0, 64);
    trace_.push_back(s);
    uint8_t st = kStDone;
    // In the ARM mode a 35-bit scan is a JTAG-DP access: the ACK it captured in bits 2..0
    // goes to status bits 5..3, as the DAP engine reports its own transactions.
    if ((regs.get(kRegMode) & 0x01) && len == 35 && mine.size() >= 3)
        st |= (uint8_t)((mine[0] | mine[1] << 1 | mine[2] << 2) << 3);
    if (!write && code == 28 && knobs.master_error) st |= knobs.master_error >= 2 ? 6 : 2;
    finish(regs, st);
}

void ScanEngine::run_segment(ScanRegs& regs)
{
    const unsigned seg = all_seg_ + 1;
    const Config& cf = all_cf_;
    uint32_t word = 0;
    for (unsigned i = 0; i < 4; ++i) word |= (uint32_t)regs.get(kRegTdi + i) << (8 * i);
    Bits tdi;
    if (seg == 1) tdi.insert(tdi.end(), cf.index, 1);
    const size_t at = tdi.size();
    Bits d = to_bits(word, 32);
    tdi.insert(tdi.end(), d.begin(), d.end());
    if (seg == 3) tdi.insert(tdi.end(), cf.count - 1 - cf.index, 1);
    const bool update = seg == 3 && all_update_;
    Bits tdo = chain.shift_dr(tdi, seg == 1, update);
    Bits mine(tdo.begin() + (long)at, tdo.begin() + (long)at + 32);
    if (knobs.corrupt)
        for (unsigned i = 0; i < 32; ++i) mine[i] ^= (uint8_t)((knobs.corrupt >> i) & 1);
    publish(regs, mine, 32);
    Scan s;
    s.kind = Scan::AllSegment;
    s.code = EjtagTap::kAll;
    s.write = all_write_;
    s.update = update;
    s.segment = seg;
    s.dr_bits = (unsigned)tdi.size();
    s.tdi = word;
    s.tdo = from_bits(mine);
    trace_.push_back(s);
    if (seg < 3) {
        all_seg_ = seg;
        finish(regs, kStSegment);
    } else {
        all_seg_ = 0;
        dr_paused_ = false;
        finish(regs, kStDone);
    }
}

}  // namespace probesim
