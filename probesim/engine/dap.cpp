// probesim: the AP mode of the DAP engine (see dap.h).
#include "dap.h"

#include "probe.h"

namespace probesim {

namespace {
constexpr unsigned kRegDapMode = 54, kRegDapRequest = 56, kRegSelect = 80;
constexpr uint8_t kApMode = 2;
}  // namespace

bool DapEngine::add_jtag_ap(unsigned port, const std::string& spec, std::string* err)
{
    if (port > 7) {
        if (err) *err = "a JTAG-AP has ports 0 to 7";
        return false;
    }
    auto chain = std::make_unique<Chain>();
    if (!chain->parse(spec, err)) return false;
    std::vector<std::shared_ptr<MipsCore>> cores;
    for (size_t i = 0; EjtagTap* t = chain->ejtag(i); ++i) {
        auto core =
            std::make_shared<MipsCore>(MipsTarget{}, t->v26() ? kEjtag26 : kEjtag20, BusKnobs{});
        if (!core->start(err)) return false;
        t->attach(core, 0);
        cores.push_back(core);
    }
    std::vector<std::unique_ptr<PrAccHandler>> handlers;
    for (size_t i = 0; EjtagTap* t = chain->ejtag(i); ++i) {
        handlers.push_back(std::make_unique<PrAccHandler>(p_, *t));
        t->serve_accesses(handlers.back().get());
    }
    ap_ = std::make_unique<JtagAp>();
    handlers_ = std::move(handlers);
    chain_ = std::move(chain);
    cores_ = std::move(cores);
    ap_->connect(port, chain_.get());
    return true;
}

bool DapEngine::port_core_selected() const
{
    if (!ap_ || !chain_ || chain_->ejtag(0) == nullptr) return false;
    const uint32_t sel = ap_->read(JtagAp::kPortSel);
    for (unsigned port = 0; port < 8; ++port)
        if (sel & (1u << port)) return ap_->chain(port) == chain_.get();
    return false;
}

void DapEngine::preselect()
{
    if (!ap_) return;
    for (unsigned port = 0; port < 8; ++port)
        if (ap_->chain(port) == chain_.get()) ap_->write(JtagAp::kPortSel, 1u << port);
}

bool DapEngine::written(Probe& p, unsigned reg, uint8_t old, uint8_t value)
{
    if (reg != kRegCmdCtl || p.peek_reg(kRegDapMode) != kApMode) return false;
    if (!(value & 1)) {
        p.set_status(0);
        return true;
    }
    if (old & 1) return true;
    uint32_t sel = 0, low = 0;
    for (unsigned i = 0; i < 4; ++i) {
        sel |= (uint32_t)p.peek_reg(kRegSelect + i) << (8 * i);
        low |= (uint32_t)p.peek_reg(kRegTdi + i) << (8 * i);
    }
    const uint64_t image = (uint64_t)p.peek_reg(kRegTdiHigh) << 32 | low;
    const unsigned req = p.peek_reg(kRegDapRequest);
    Access a{sel >> 24, ((sel >> 4) & 0xF) * 16 + ((req >> 1) & 3) * 4, !(req & 1),
             (uint32_t)(image >> 3)};
    JtagAp* ap = a.ap == 0 ? ap_.get() : nullptr;
    if (a.write) {
        if (ap != nullptr) ap->write(a.reg, a.value);
    } else {
        a.value = ap != nullptr ? ap->read(a.reg) : 0;
        for (unsigned i = 0; i < 4; ++i)
            p.set_reg_cell(kRegRdBuf + i, (uint8_t)(a.value >> (8 * i)));
    }
    trace_.push_back(a);
    p.set_status(kStDone);
    return true;
}

}  // namespace probesim
