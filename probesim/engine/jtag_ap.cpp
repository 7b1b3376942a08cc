// probesim: the JTAG access port (see jtag_ap.h and README.md, "JTAG-AP").
#include "jtag_ap.h"

#include "jtag.h"

namespace probesim {

namespace {

// Next state by TMS (IEEE 1149.1).
constexpr JtagAp::State kNext[16][2] = {
    {JtagAp::kIdle, JtagAp::kReset},      {JtagAp::kIdle, JtagAp::kSelDr},
    {JtagAp::kCapDr, JtagAp::kSelIr},     {JtagAp::kShiftDr, JtagAp::kExit1Dr},
    {JtagAp::kShiftDr, JtagAp::kExit1Dr}, {JtagAp::kPauseDr, JtagAp::kUpdDr},
    {JtagAp::kPauseDr, JtagAp::kExit2Dr}, {JtagAp::kShiftDr, JtagAp::kUpdDr},
    {JtagAp::kIdle, JtagAp::kSelDr},      {JtagAp::kCapIr, JtagAp::kReset},
    {JtagAp::kShiftIr, JtagAp::kExit1Ir}, {JtagAp::kShiftIr, JtagAp::kExit1Ir},
    {JtagAp::kPauseIr, JtagAp::kUpdIr},   {JtagAp::kPauseIr, JtagAp::kExit2Ir},
    {JtagAp::kShiftIr, JtagAp::kUpdIr},   {JtagAp::kIdle, JtagAp::kSelDr},
};

}  // namespace

void JtagAp::connect(unsigned port, Chain* chain)
{
    if (port < 8) ports_[port] = chain;
}

Chain* JtagAp::selected() const
{
    for (unsigned p = 0; p < 8; ++p)
        if (portsel_ & (1u << p)) return ports_[p];
    return nullptr;
}

uint32_t JtagAp::read(uint32_t addr)
{
    switch (addr & 0xFC) {
        case kCsw:
            // Commands run as they arrive: the FIFO is always empty, the port never busy.
            return (csw_ & kTrstOut) | (selected() != nullptr ? kPortConnected : 0u);
        case kPortSel:
            return portsel_;
        case kPsta:
            return 0;
        case kIdr:
            return kIdrValue;
        default:
            break;
    }
    const uint32_t a = addr & 0xFC;
    if (a >= kBfifo1 && a < kBfifo1 + 16) {
        const unsigned n = (a - kBfifo1) / 4 + 1;
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) {
            uint8_t b = 0;
            if (!tdo_.empty()) {
                b = tdo_.front();
                tdo_.pop_front();
            }
            v |= (uint32_t)b << (8 * i);
        }
        return v;
    }
    return 0;
}

void JtagAp::write(uint32_t addr, uint32_t value)
{
    const uint32_t a = addr & 0xFC;
    if (a == kCsw) {
        const bool trst = (value & kTrstOut) && !(csw_ & kTrstOut);
        csw_ = value;
        if (trst) {
            ++trst_pulses_;
            if (Chain* c = selected()) c->reset();
            state_ = kReset;
        }
        return;
    }
    if (a == kPortSel) {
        portsel_ = value & 0xFF;
        return;
    }
    if (a >= kBfifo1 && a < kBfifo1 + 16) {
        const unsigned n = (a - kBfifo1) / 4 + 1;
        for (unsigned i = 0; i < n; ++i) take((uint8_t)(value >> (8 * i)));
    }
}

void JtagAp::enter(State s)
{
    state_ = s;
    Chain* c = selected();
    if (c == nullptr) return;
    switch (s) {
        case kReset:
            c->reset();
            break;
        case kCapDr:
            (void)c->shift_dr(Bits{}, true, false);
            break;
        case kCapIr:
            (void)c->shift_ir(Bits{}, true, false);
            break;
        case kUpdDr:
            (void)c->shift_dr(Bits{}, false, true);
            break;
        case kUpdIr:
            (void)c->shift_ir(Bits{}, false, true);
            break;
        default:
            break;
    }
}

void JtagAp::clock(bool tms)
{
    enter(kNext[state_][tms ? 1 : 0]);
}

void JtagAp::shift(const Bits& tdi, bool capture, bool tms_last)
{
    Bits out;
    Chain* c = selected();
    if (c != nullptr && state_ == kShiftDr)
        out = c->shift_dr(tdi, false, false);
    else if (c != nullptr && state_ == kShiftIr)
        out = c->shift_ir(tdi, false, false);
    else
        out.assign(tdi.size(), 0);  // no port, or not in a shift state: TDO reads 0
    if (tms_last && !tdi.empty()) clock(true);
    if (!capture) return;
    for (size_t i = 0; i < out.size(); i += 8) {
        uint8_t b = 0;
        for (size_t k = 0; k < 8 && i + k < out.size(); ++k) b |= (uint8_t)(out[i + k] << k);
        tdo_.push_back(b);
    }
}

void JtagAp::take(uint8_t b)
{
    bytes_.push_back(b);
    if (pending_ == 1) {
        if (b & 0x80) {
            // 1 to 6 bits in the length byte: the highest set bit of 6..1 marks the count.
            unsigned n = 6;
            while (n > 0 && !(b & (1u << n))) --n;
            if (n == 0) {
                ++errors_;
                pending_ = 0;
                return;
            }
            Bits tdi;
            for (unsigned k = 0; k < n; ++k) tdi.push_back((b >> k) & 1);
            pending_ = 0;
            shift(tdi, capture_, tms_last_);
            return;
        }
        bits_ = (unsigned)b + 1;
        data_.clear();
        pending_ = 2;
        return;
    }
    if (pending_ == 2) {
        // Each byte is shifted as it arrives, so that its TDO byte can be read before the
        // packet's next TDI bytes are written; the last byte carries the rest of the bits.
        data_.push_back(b);
        const unsigned done = (unsigned)(data_.size() - 1) * 8;
        Bits tdi;
        if (done + 8 < bits_) {
            for (unsigned k = 0; k < 8; ++k) tdi.push_back((b >> k) & 1);
            shift(tdi, capture_, false);
            return;
        }
        for (unsigned k = 0; done + k < bits_; ++k) tdi.push_back((b >> k) & 1);
        pending_ = 0;
        shift(tdi, capture_, tms_last_);
        return;
    }
    if (!(b & 0x80)) {
        // TMS packet: TMS bits from bit 0 up to the marker, TDI held at bit 6.
        int marker = 5;
        while (marker >= 0 && !(b & (1u << marker))) --marker;
        for (int k = 0; k < marker; ++k) clock((b >> k) & 1);
        return;
    }
    if ((b & 0xE0) == 0x80) {
        capture_ = (b & 0x04) != 0;
        tms_last_ = (b & 0x08) != 0;
        pending_ = 1;
        return;
    }
    ++errors_;
}

}  // namespace probesim
