// probesim: the probe's DAP engine (see dap.h).
#include "dap.h"

#include "probe.h"
#include "swdp.h"

namespace probesim {

namespace {
constexpr unsigned kRegDapMode = 54, kRegDapRequest = 56, kRegSelect = 80, kRegAddr = 84,
                   kRegCount = 90, kRegOffset = 96;
constexpr uint8_t kApMode = 2;
constexpr uint32_t kWindow = 0xFF20A000u, kListArea = 0xFF200200u, kAddrTable = 0xFF209000u;
// WAITs the engine retries before it gives the command up.
constexpr unsigned kMaxWaits = 100000;
// ACKs in the JTAG-DP encoding, as status bits 5..3 report them.
constexpr unsigned kAckOk = 2, kAckWait = 1, kAckFault = 4;
constexpr uint32_t kCswSize = 0x7, kCswAddrInc = 0x30, kCswHnonsec = 1u << 30;

uint32_t reg32(const Probe& p, unsigned first)
{
    uint32_t v = 0;
    for (unsigned i = 0; i < 4; ++i) v |= (uint32_t)p.peek_reg(first + i) << (8 * i);
    return v;
}

// The core register selectors of the M-profile read-all, in order.
std::vector<unsigned> read_all_selectors()
{
    std::vector<unsigned> s;
    for (unsigned i = 0; i <= 18; ++i) s.push_back(i);
    s.push_back(20);
    for (unsigned i = 24; i <= 31; ++i) s.push_back(i);
    for (unsigned i = 33; i <= 35; ++i) s.push_back(i);
    for (unsigned i = 64; i <= 95; ++i) s.push_back(i);
    return s;
}

}  // namespace

// The wire of the addressed debug port, as the engine drives it.
struct DapEngine::Port {
    ArmDpTap* tap = nullptr;
    std::unique_ptr<SwDp> swd;
    ArmDp* dp = nullptr;
    unsigned ack = kAckOk;
    bool failed = false;  // WAITs without end, or an access the wire refused

    // A JTAG-DP scan repeated while its capture says WAIT; returns the capture.
    uint64_t scan(uint32_t ir, uint64_t req)
    {
        for (unsigned i = 0; i <= kMaxWaits; ++i) {
            const uint64_t cap = tap->transact(ir, req);
            ack = (unsigned)(cap & 7);
            if (ack != kAckWait) return cap;
        }
        failed = true;
        return 0;
    }

    uint32_t access(bool ap, bool read, unsigned a, uint32_t value)
    {
        if (failed) return 0;
        if (swd) {
            for (unsigned i = 0; i <= kMaxWaits; ++i) {
                uint32_t data = value;
                bool par = SwDp::parity(value);
                const SwDp::Ack k = swd->transact(SwDp::request(ap, read, a), &data, &par);
                if (k == SwDp::kWait) continue;
                ack = k == SwDp::kOk ? kAckOk : k == SwDp::kFault ? kAckFault : 7;
                if (k != SwDp::kOk) {
                    failed = true;
                    return 0;
                }
                if (read && ap) {
                    // The posted result: RDBUFF holds this read's.
                    uint32_t rd = 0;
                    bool p2 = false;
                    swd->transact(SwDp::request(false, true, 3), &rd, &p2);
                    return rd;
                }
                return data;
            }
            failed = true;
            return 0;
        }
        // JTAG-DP: a DP write of A 0 is the ABORT register.
        if (!ap && !read && a == 0) {
            scan(ArmDpTap::kAbort, (uint64_t)value << 3);
            return 0;
        }
        scan(ap ? ArmDpTap::kApacc : ArmDpTap::kDpacc,
             (uint64_t)value << 3 | (a & 3) << 1 | (read ? 1 : 0));
        // The result (and the ACK of the access) comes with the next scan: RDBUFF.
        const uint64_t cap = scan(ArmDpTap::kDpacc, 3u << 1 | 1);
        return failed ? 0 : (uint32_t)(cap >> 3);
    }
    uint32_t dp_read(unsigned a) { return access(false, true, a, 0); }
    void dp_write(unsigned a, uint32_t v) { access(false, false, a, v); }
    uint32_t ap_read(unsigned a) { return access(true, true, a, 0); }
    void ap_write(unsigned a, uint32_t v) { access(true, false, a, v); }
    // SELECT and then an AP register by its address (0x00..0xFC).
    void select(uint32_t ap, uint32_t addr) { dp_write(2, ap << 24 | (addr & 0xF0)); }
    uint32_t ap_reg_read(uint32_t ap, uint32_t addr)
    {
        select(ap, addr);
        return ap_read((addr >> 2) & 3);
    }
    void ap_reg_write(uint32_t ap, uint32_t addr, uint32_t v)
    {
        select(ap, addr);
        ap_write((addr >> 2) & 3, v);
    }
};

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
    // An ARM debug port on a port of the JTAG-AP gets the default system behind it.
    for (size_t i = 0; i < chain->size(); ++i) {
        auto* dp = dynamic_cast<ArmDpTap*>(&chain->tap(i));
        if (dp == nullptr) continue;
        ArmTarget t;
        t.tap = (unsigned)i;
        std::shared_ptr<ArmSystem> sys;
        if (!build_arm_system(t, ArmKnobs{}, JtagApMaker{}, &sys, err)) return false;
        dp->set_system(sys);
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

namespace {

// The JTAG-AP model as one AP of an ARM debug port's `aps=` list (no chain on its ports).
class JtagApPort : public AccessPort {
   public:
    bool read(uint32_t addr, uint32_t* value) override
    {
        *value = ap_.read(addr);
        return true;
    }
    bool write(uint32_t addr, uint32_t value) override
    {
        ap_.write(addr, value);
        return true;
    }

   private:
    JtagAp ap_;
};

}  // namespace

bool DapEngine::set_arm_targets(const std::vector<ArmTarget>& targets, const ArmKnobs& knobs,
                                std::string* err)
{
    Chain& chain = p_.scan().chain;
    const JtagApMaker maker = [] { return std::make_shared<JtagApPort>(); };
    std::vector<bool> given(chain.size(), false);
    swd_.reset();
    for (const ArmTarget& t : targets) {
        std::shared_ptr<ArmSystem> sys;
        if (t.swd) {
            if (!chain.swd_wire || t.tap != 0) {
                if (err)
                    *err = "--target " + std::to_string(t.tap) +
                           ":arm,wire=swd needs --chain swd and TAP 0";
                return false;
            }
            if (!build_arm_system(t, knobs, maker, &sys, err)) return false;
            swd_ = sys;
            continue;
        }
        auto* tap = t.tap < chain.size() ? dynamic_cast<ArmDpTap*>(&chain.tap(t.tap)) : nullptr;
        if (tap == nullptr) {
            if (err)
                *err = "--target " + std::to_string(t.tap) + ":arm: TAP " + std::to_string(t.tap) +
                       " is not an armdp TAP of --chain";
            return false;
        }
        if (given[t.tap]) {
            if (err) *err = "--target: two targets for TAP " + std::to_string(t.tap);
            return false;
        }
        given[t.tap] = true;
        if (!build_arm_system(t, knobs, maker, &sys, err)) return false;
        tap->set_system(sys);
    }
    if (chain.swd_wire && !swd_) {
        ArmTarget t;
        t.swd = true;
        if (!build_arm_system(t, knobs, maker, &swd_, err)) return false;
    }
    for (size_t i = 0; i < chain.size(); ++i) {
        auto* tap = dynamic_cast<ArmDpTap*>(&chain.tap(i));
        if (tap == nullptr || given[i]) continue;
        std::shared_ptr<ArmSystem> sys;
        ArmTarget t;
        t.tap = (unsigned)i;
        if (!build_arm_system(t, knobs, maker, &sys, err)) return false;
        tap->set_system(sys);
    }
    return true;
}

ArmSystem* DapEngine::arm_system(size_t tap)
{
    Chain& chain = p_.scan().chain;
    if (chain.swd_wire) return swd_.get();
    if (tap >= chain.size()) return nullptr;
    auto* t = dynamic_cast<ArmDpTap*>(&chain.tap(tap));
    return t != nullptr ? t->system() : nullptr;
}

bool DapEngine::jtag_ap_mode(Probe& p)
{
    const uint32_t sel = reg32(p, kRegSelect), low = reg32(p, kRegTdi);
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

bool DapEngine::written(Probe& p, unsigned reg, uint8_t old, uint8_t value)
{
    if (reg != kRegCmdCtl) return false;
    const unsigned mode = p.peek_reg(kRegDapMode);
    if (mode != 1 && mode != 2 && mode != 3 && mode != 4 && mode != 5 && mode != 6 && mode != 9 &&
        mode != 13)
        return false;
    if (!(value & 1)) {
        p.set_status(0);
        return true;
    }
    if (old & 1) return true;
    ++commands_;
    const size_t index = p.peek_reg(kRegTapNum) & 0x0F;
    ArmSystem* sys = arm_system(index);
    // Without an ARM debug port, the AP mode reaches the JTAG-AP of --jtag-ap as before.
    if (sys == nullptr && mode == kApMode && !p.scan().chain.held) return jtag_ap_mode(p);
    if (sys == nullptr || p.scan().chain.held || sys->dp->knobs.engine_error) {
        p.set_status(kStDone | kStError);
        return true;
    }
    if (sys->dp->knobs.engine_hang) {
        p.set_status(0);
        return true;
    }
    uint8_t status = 0;
    const bool ok = run_mode(p, mode, value, &status);
    p.set_status((uint8_t)(status | kStDone | (ok ? 0 : kStError)));
    return true;
}

bool DapEngine::run_mode(Probe& p, unsigned mode, uint8_t start, uint8_t* status)
{
    const size_t index = p.peek_reg(kRegTapNum) & 0x0F;
    ArmSystem* sys = arm_system(index);
    Port port;
    port.dp = sys->dp.get();
    if (p.scan().chain.swd_wire) {
        port.swd = std::make_unique<SwDp>(sys->dp);
    } else {
        port.tap = dynamic_cast<ArmDpTap*>(&p.scan().chain.tap(index));
    }
    const unsigned req = p.peek_reg(kRegDapRequest);
    const bool read = req & 1;
    const uint32_t sel = reg32(p, kRegSelect), ap = sel >> 24;
    const uint32_t addr = reg32(p, kRegAddr), count = reg32(p, kRegCount),
                   offset = reg32(p, kRegOffset);
    auto put_result = [&](uint32_t v) {
        for (unsigned i = 0; i < 4; ++i) p.set_reg_cell(kRegRdBuf + i, (uint8_t)(v >> (8 * i)));
    };
    bool ok = true;
    switch (mode) {
        case 1: {
            const unsigned a = (req >> 1) & 3;
            const bool on_ap = (req & 0x10) && !(req & 0x08);
            const uint32_t data = reg32(p, kRegTdi);
            if (read)
                put_result(on_ap ? port.ap_read(a) : port.dp_read(a));
            else if (on_ap)
                port.ap_write(a, data);
            else
                port.dp_write(a, data);
            trace_.push_back(Access{on_ap ? ap : 0x100u, a * 4, !read, data});
            break;
        }
        case 2: {
            const uint64_t image = (uint64_t)p.peek_reg(kRegTdiHigh) << 32 | reg32(p, kRegTdi);
            const unsigned a = (req >> 1) & 3;
            port.dp_write(2, sel);
            uint32_t v = (uint32_t)(image >> 3);
            if (read) {
                v = port.ap_read(a);
                put_result(v);
            } else {
                port.ap_write(a, v);
            }
            trace_.push_back(Access{ap, (sel & 0xF0) | a * 4, !read, v});
            break;
        }
        case 3: {
            port.ap_reg_write(ap, MemAp::kTar, addr);
            if (read) {
                put_result(port.ap_reg_read(ap, MemAp::kDrw));
            } else {
                port.ap_reg_write(ap, MemAp::kDrw, reg32(p, kRegTdi));
            }
            break;
        }
        case 9:
        case 13: {
            const bool nonsec = start & 8;
            const uint32_t words = count;
            if ((uint64_t)words * 4 + (read || mode == 13 ? offset : 0) > kMemSize - 0xA000u) {
                ok = false;
                break;
            }
            const unsigned size = mode == 13 ? 2 : (req >> 4) & 3;
            if (size > 2) {
                ok = false;
                break;
            }
            uint32_t csw = port.ap_reg_read(ap, MemAp::kCsw);
            csw = (csw & ~(kCswSize | kCswAddrInc | kCswHnonsec)) | size |
                  (mode == 9 ? 0x10u : 0u) | (nonsec ? kCswHnonsec : 0u);
            port.ap_reg_write(ap, MemAp::kCsw, csw);
            if (mode == 9) {
                // The incrementer's range (CFG.TARINC, 1 KB when not given): TAR is written
                // again at each of its boundaries.
                const unsigned tarinc = (port.ap_reg_read(ap, MemAp::kCfg) >> 16) & 0xF;
                const uint32_t range = 1u << (9 + (tarinc == 0 ? 1 : tarinc));
                uint32_t a = addr;
                port.ap_reg_write(ap, MemAp::kTar, a);
                port.select(ap, MemAp::kDrw);
                for (uint32_t i = 0; i < words && !port.failed; ++i) {
                    if (i != 0 && (a & (range - 1)) == 0) {
                        port.ap_reg_write(ap, MemAp::kTar, a);
                        port.select(ap, MemAp::kDrw);
                    }
                    if (read) {
                        p.poke_word(kWindow + offset + 4 * i, port.ap_read(3));
                    } else {
                        port.ap_write(3, p.peek_word(kWindow + 4 * i));
                    }
                    a += 1u << size;
                }
            } else {
                static const std::vector<unsigned> sels = read_all_selectors();
                const uint32_t dcrdr = addr, dcrsr = addr - 4, dhcsr = addr - 8;
                for (uint32_t i = 0; i < words && !port.failed; ++i) {
                    uint32_t v = 0;
                    if (i < sels.size()) {
                        port.ap_reg_write(ap, MemAp::kTar, dcrsr);
                        port.ap_reg_write(ap, MemAp::kDrw, sels[i]);
                        bool ready = false;
                        for (unsigned k = 0; k < 100 && !ready && !port.failed; ++k) {
                            port.ap_reg_write(ap, MemAp::kTar, dhcsr);
                            ready = port.ap_reg_read(ap, MemAp::kDrw) & (1u << 16);
                        }
                        if (!ready) {
                            ok = false;
                            break;
                        }
                        port.ap_reg_write(ap, MemAp::kTar, dcrdr);
                        v = port.ap_reg_read(ap, MemAp::kDrw);
                    }
                    p.poke_word(kWindow + offset + 4 * i, v);
                }
            }
            break;
        }
        case 4:
        case 5:
        case 6:
            ok = core_command(p, port, mode);
            break;
        default:
            ok = false;
            break;
    }
    const uint32_t ctrl = port.dp->ctrl_stat();
    *status = (uint8_t)((port.ack & 7) << 3 | ((ctrl & ArmDp::kStickyOrun) ? 0x40 : 0) |
                        ((ctrl & ArmDp::kStickyErr) ? 0x80 : 0));
    return ok && !port.failed;
}

namespace {

// The A/R debug registers the engine uses (ARMv7 and ARMv8 share the offsets).
constexpr uint32_t kDbgDtrRx = 0x080, kDbgItr = 0x084, kDbgDscr = 0x088, kDbgDtrTx = 0x08C;
constexpr uint32_t kDscrInstrCompl = 1u << 24, kDscrTxFull = 1u << 29;
constexpr uint32_t kDscrFastMode = 2u << 20, kDscrDccMode = 3u << 20, kEdscrMa = 1u << 20;
// Status reads the engine makes while it waits for an instruction or for DTRTX.
constexpr unsigned kCorePolls = 100000;

uint32_t rotate16(uint32_t w)
{
    return w << 16 | w >> 16;
}

}  // namespace

bool DapEngine::core_command(Probe& p, Port& port, unsigned mode)
{
    const uint32_t ap = reg32(p, kRegSelect) >> 24, base = reg32(p, kRegAddr);
    const unsigned pm = p.peek_reg(kRegMode);
    const bool v8 = pm & 8, a64 = v8 && (pm & 0x10);
    // v7 DSCR: sticky precise abort, imprecise abort, undefined; v8 EDSCR.ERR.
    const uint32_t sticky = v8 ? 1u << 6 : 0x1C0u;
    auto wr = [&](uint32_t off, uint32_t v) {
        port.ap_reg_write(ap, MemAp::kTar, base + off);
        port.ap_reg_write(ap, MemAp::kDrw, v);
    };
    auto rd = [&](uint32_t off) {
        port.ap_reg_write(ap, MemAp::kTar, base + off);
        return port.ap_reg_read(ap, MemAp::kDrw);
    };
    // Waits for DSCR bits `want`; false on a sticky exception or when they never come.
    auto wait = [&](uint32_t want) {
        for (unsigned i = 0; i < kCorePolls && !port.failed; ++i) {
            const uint32_t s = rd(kDbgDscr);
            if (port.dp->ctrl_stat() & ArmDp::kStickyErr) return false;
            if (s & sticky) return false;
            if ((s & want) == want) return true;
        }
        return false;
    };
    auto itr = [&](uint32_t w) {
        wr(kDbgItr, w);
        return wait(kDscrInstrCompl);
    };
    auto form = [&](uint32_t arm, uint32_t thumb, uint32_t aarch64) {
        return a64 ? aarch64 : v8 ? thumb : arm;
    };
    // MRC p14,0,Rt,c0,c5,0 (Rt <- DTRRX) and MCR (DTRTX <- Rt) in the core's form.
    auto from_rx = [&](unsigned rt) {
        return form(0xEE100E15u | rt << 12, rotate16(0xEE100E15u | rt << 12), 0xD5330500u | rt);
    };
    auto to_tx = [&](unsigned rt) {
        return form(0xEE000E15u | rt << 12, rotate16(0xEE000E15u | rt << 12), 0xD5130500u | rt);
    };
    const uint32_t data = reg32(p, kRegTdi);

    if (mode == 4) return itr(data) && !port.failed;
    if (mode == 5) {
        const unsigned n = p.peek_reg(kRegDapRequest) >> 3;
        if (a64) {
            // X0..X30 and SP (the request byte holds no higher number), bits 31..0.
            wr(kDbgDtrTx, 0);
            wr(kDbgDtrRx, data);
            if (!itr(0xD5330400u | (n <= 30 ? n : 0))) return false;  // MRS Xn, DBGDTR_EL0
            if (n == 31 && !itr(0x9100001Fu)) return false;           // MOV SP, X0
            return !port.failed;
        }
        if (n > 16) return false;
        wr(kDbgDtrRx, data);
        if (!itr(from_rx(n <= 14 ? n : 0))) return false;
        if (n == 15 && !itr(v8 ? rotate16(0xEE640F35u) : 0xE1A0F000u)) return false;  // DLR / PC
        if (n == 16 && !itr(v8 ? rotate16(0xEE640F15u) : 0xE12FF000u)) return false;  // CPSR
        return !port.failed;
    }

    // Mode 6: the list.
    uint32_t at = kListArea, table = kAddrTable, result = 0, source = 0;
    auto put = [&](uint32_t v) {
        if (kWindow + result + 4 > kMemBase + kMemSize - 4) return false;
        p.poke_word(kWindow + result, v);
        result += 4;
        return true;
    };
    auto read_tx = [&](uint32_t* v) {
        if (!wait(kDscrTxFull)) return false;
        *v = rd(kDbgDtrTx);
        return true;
    };
    while (!port.failed) {
        if (at >= kAddrTable) return false;  // no end word inside the list area
        const uint32_t cmd = p.peek_word(at);
        at += 4;
        const unsigned op = cmd & 0xFF, lane = (cmd >> 8) & 3;
        const uint32_t n = cmd >> 16;
        if (op == 0) break;
        switch (op) {
            case 16: {  // SET_ADDR: R0 (X0) <- the next table entry
                if (table + (a64 ? 8 : 4) > kWindow) return false;
                const uint32_t lo = p.peek_word(table);
                table += 4;
                if (a64) {
                    wr(kDbgDtrTx, p.peek_word(table));
                    table += 4;
                }
                wr(kDbgDtrRx, lo);
                if (!itr(a64 ? 0xD5330400u : from_rx(0))) return false;
                break;
            }
            case 17:
            case 19: {  // WRITE_WORDS, WRITE_BLOCKS: the DCC's memory-access mode
                const uint32_t words = op == 17 ? n : 8 * n;
                if (kWindow + source + 4ull * words > kMemBase + kMemSize) return false;
                const uint32_t d = rd(kDbgDscr);
                if (v8) {
                    wr(kDbgDscr, d | kEdscrMa);
                } else {
                    wr(kDbgDscr, (d & ~kDscrDccMode) | kDscrFastMode);
                    wr(kDbgItr, 0xECA05E01u);  // STC p14,c5,[r0],#4
                }
                for (uint32_t i = 0; i < words && !port.failed; ++i) {
                    wr(kDbgDtrRx, p.peek_word(kWindow + source));
                    source += 4;
                }
                wr(kDbgDscr, v8 ? d & ~kEdscrMa : d);
                if (!wait(kDscrInstrCompl)) return false;
                break;
            }
            case 18:
            case 20: {  // READ_WORDS, READ_BLOCKS
                const uint32_t words = op == 18 ? n : 8 * n;
                if (words == 0) break;
                const uint32_t d = rd(kDbgDscr);
                if (v8) {
                    wr(kDbgDscr, d | kEdscrMa);
                } else {
                    wr(kDbgDscr, (d & ~kDscrDccMode) | kDscrFastMode);
                    wr(kDbgItr, 0xECB05E01u);  // LDC p14,c5,[r0],#4
                }
                (void)rd(kDbgDtrTx);  // issues the first load
                bool fits = true;
                for (uint32_t i = 0; i + 1 < words && !port.failed && fits; ++i)
                    fits = put(rd(kDbgDtrTx));
                wr(kDbgDscr, v8 ? d & ~kEdscrMa : d);
                uint32_t last = 0;
                if (!fits || !read_tx(&last) || !put(last)) return false;
                break;
            }
            case 21: {  // WRITE_BYTES from lane `lane` of the data words on
                for (uint32_t i = 0; i < n; ++i) {
                    const uint32_t k = lane + i;
                    if (kWindow + source + 4 * (k / 4) + 4 > kMemBase + kMemSize) return false;
                    const uint32_t w = p.peek_word(kWindow + source + 4 * (k / 4));
                    wr(kDbgDtrRx, (w >> (8 * (k % 4))) & 0xFF);
                    if (!itr(from_rx(1))) return false;
                    if (!itr(form(0xE4C01001u, 0x1B01F800u, 0x38001401u))) return false;  // STRB
                }
                source += 4 * ((lane + n + 3) / 4);
                break;
            }
            case 22: {  // READ_BYTES: one result word per byte
                for (uint32_t i = 0; i < n; ++i) {
                    uint32_t v = 0;
                    if (!itr(form(0xE4D01001u, 0x1B01F810u, 0x38401401u))) return false;  // LDRB
                    if (!itr(to_tx(1)) || !read_tx(&v) || !put(v & 0xFF)) return false;
                }
                break;
            }
            case 23: {  // EXEC: n instruction words; DTRTX writes give result words
                for (uint32_t i = 0; i < n; ++i) {
                    if (at >= kAddrTable) return false;
                    const uint32_t w = p.peek_word(at);
                    at += 4;
                    if (!itr(w)) return false;
                    const uint32_t a = v8 && !a64 ? rotate16(w) : w;
                    uint32_t v = 0;
                    if (a64 && (w & 0xFFFFFFE0u) == 0xD5130400u) {  // MSR DBGDTR_EL0: 63..32 first
                        if (!wait(kDscrTxFull) || !put(rd(kDbgDtrRx)) || !put(rd(kDbgDtrTx)))
                            return false;
                    } else if (a64 ? (w & 0xFFFFFFE0u) == 0xD5130500u
                                   : (a & 0xFFFF0FFFu) == 0xEE000E15u) {
                        if (!read_tx(&v) || !put(v)) return false;
                    }
                }
                break;
            }
            default:
                return false;
        }
    }
    return !port.failed;
}

}  // namespace probesim
