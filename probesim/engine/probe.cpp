// probesim: register file, probe memory, knobs and the command engine.
#include "probe.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "ejtag_tap.h"
#include "riscv_dtm_tap.h"

namespace probesim {

bool parse_number(const std::string& text, unsigned long* value)
{
    if (text.empty()) return false;
    char* end = nullptr;
    int base = (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ? 16 : 10;
    unsigned long v = std::strtoul(text.c_str(), &end, base);
    if (end == nullptr || *end != '\0' || text[0] == '-') return false;
    *value = v;
    return true;
}

namespace {

struct KnobDef {
    const char* name;
    const char* help;
    bool needs_value;
};

constexpr KnobDef kKnobs[] = {
    {"close-after", "close-after=N  close the connection when command N arrives (default 1)",
     false},
    {"short-reply", "short-reply=N  reply N and every later one lose their last byte (default 1)",
     false},
    {"no-reply", "no-reply=N     reply N and every later one are never sent (default 1)", false},
    {"reset-held",
     "reset-held     the target's reset input stays asserted (register 19 bit 7 reads 0)", false},
    {"reset-latch",
     "reset-latch    a target-reset event is latched at power-up (register 13 bit 7)", false},
    {"corrupt-read", "corrupt-read=ADDR  the probe word at ADDR reads back with every bit inverted",
     true},
    {"corrupt-reg", "corrupt-reg=REG   register REG reads back with every bit inverted", true},
    {"scan-hang", "scan-hang=N    scan N and every later one never finish: no done bit (default 1)",
     false},
    {"scan-busy", "scan-busy      register 48 bit 0 always reads set: the scan engine never idles",
     false},
    {"master-error",
     "master-error=V a read scan of instruction 28 ends with status bit 1 (V=2: bits 1, 2)", false},
    {"scan-corrupt", "scan-corrupt=MASK every captured data word is XORed with MASK", true},
    {"prrst-stuck",
     "prrst-stuck    the EJTAG TAPs' PrRst never clears by itself (a failing soft reset)", false},
    {"no-halt", "no-halt        the EJTAG cores ignore break requests", false},
    {"reset-event",
     "reset-event    the target was reset from outside: register 19 bit 6 latched (also SIGUSR1)",
     false},
    {"tdo-stuck", "tdo-stuck=V    TDO stays at V (0 or 1, default 1): a broken chain", false},
    {"handler-delay",
     "handler-delay=N the MIPS debug handler answers after N reads of the done word", true},
    {"handler-dead", "handler-dead   the MIPS debug handler never answers", false},
    {"handler-hang", "handler-hang=C the MIPS debug handler never finishes command C (stuck in it)",
     true},
    {"handler-error",
     "handler-error  the next handler command leaves a bus error in the Debug word", false},
    {"core-sleep", "core-sleep     the MIPS cores doze (Control bit 22) until a break request",
     false},
    {"core-off",
     "core-off=N     the MIPS cores are powered off for N reads of Control (default: always)",
     false},
    {"off-on-run",
     "off-on-run=N   each time a MIPS core runs on from debug mode its program powers it off; it\n"
     "                 powers up after N reads of Control (default: never)",
     false},
    {"unmapped", "unmapped=BASE+LEN  nothing decodes physical [BASE, BASE+LEN) of the MIPS targets",
     true},
    {"stuck-bit", "stuck-bit=ADDR:BIT:V  bit BIT (0..7) of the RAM byte at physical ADDR reads V",
     true},
    {"alias", "alias=FROM:TO:LEN  physical [FROM, FROM+LEN) of the MIPS targets reaches RAM at TO",
     true},
    {"seq-abort", "seq-abort      every 8051 sequencer list ends at once with register 12 bit 7",
     false},
    {"seq-hang", "seq-hang       the 8051 sequencer's done bit (register 12 bit 0) never comes",
     false},
    {"mem-error",
     "mem-error=V    every 8051 memory-access transfer ends with bits V in register 12 (default 2)",
     false},
};

// "A:B:C" or "A+B": the numbers between the separators.
bool numbers(const std::string& text, char sep, std::vector<unsigned long>* out)
{
    out->clear();
    size_t from = 0;
    while (true) {
        const size_t at = text.find(sep, from);
        unsigned long v = 0;
        if (!parse_number(
                text.substr(from, at == std::string::npos ? std::string::npos : at - from), &v))
            return false;
        out->push_back(v);
        if (at == std::string::npos) return true;
        from = at + 1;
    }
}

}  // namespace

std::atomic<bool> g_outside_reset{false};

void request_outside_reset()
{
    g_outside_reset = true;
}

bool set_knob(Knobs& knobs, const std::string& spec, std::string* err)
{
    std::string name = spec, value;
    if (size_t eq = spec.find('='); eq != std::string::npos) {
        name = spec.substr(0, eq);
        value = spec.substr(eq + 1);
    }
    const KnobDef* def = nullptr;
    for (const KnobDef& k : kKnobs)
        if (name == k.name) def = &k;
    if (def == nullptr) {
        if (err) *err = "unknown knob '" + name + "'";
        return false;
    }
    // Knobs with several numbers.
    std::vector<unsigned long> v;
    if (name == "unmapped") {
        if (!numbers(value, '+', &v) || v.size() != 2 || v[1] == 0 || v[0] % 0x1000 ||
            v[1] % 0x1000) {
            if (err)
                *err = "knob 'unmapped' needs BASE+LEN in whole 4 KB pages, not '" + value + "'";
            return false;
        }
        knobs.bus.unmapped.push_back({(uint32_t)v[0], (uint32_t)v[1]});
        return true;
    }
    if (name == "stuck-bit") {
        if (!numbers(value, ':', &v) || v.size() != 3 || v[1] > 7 || v[2] > 1) {
            if (err)
                *err =
                    "knob 'stuck-bit' needs ADDR:BIT:V (BIT 0..7, V 0 or 1), not '" + value + "'";
            return false;
        }
        knobs.bus.stuck.push_back({(uint32_t)v[0], (unsigned)v[1], v[2] != 0});
        return true;
    }
    if (name == "alias") {
        if (!numbers(value, ':', &v) || v.size() != 3 || v[2] == 0 || v[0] % 0x1000 ||
            v[1] % 0x1000 || v[2] % 0x1000) {
            if (err)
                *err = "knob 'alias' needs FROM:TO:LEN in whole 4 KB pages, not '" + value + "'";
            return false;
        }
        knobs.bus.aliases.push_back({(uint32_t)v[0], (uint32_t)v[1], (uint32_t)v[2]});
        return true;
    }
    unsigned long n = 1;
    if (name == "core-off" || name == "off-on-run") n = ~0ul;
    if (name == "mem-error") n = kR8051Error;
    if (!value.empty() && !parse_number(value, &n)) {
        if (err) *err = "knob '" + name + "' needs a number, not '" + value + "'";
        return false;
    }
    if (def->needs_value && value.empty()) {
        if (err) *err = "knob '" + name + "' needs a value";
        return false;
    }
    if (name == "close-after")
        knobs.close_after = n;
    else if (name == "short-reply")
        knobs.short_reply = n;
    else if (name == "no-reply")
        knobs.no_reply = n;
    else if (name == "reset-held")
        knobs.reset_held = n != 0;
    else if (name == "reset-latch")
        knobs.reset_latch = n != 0;
    else if (name == "corrupt-read")
        knobs.corrupt.push_back((uint32_t)n & ~3u);
    else if (name == "corrupt-reg")
        knobs.corrupt_reg.push_back((unsigned)n & 0xFF);
    else if (name == "scan-hang")
        knobs.scan.hang = n;
    else if (name == "scan-busy")
        knobs.scan.busy = n != 0;
    else if (name == "master-error")
        knobs.scan.master_error = (unsigned)n;
    else if (name == "scan-corrupt")
        knobs.scan.corrupt = (uint32_t)n;
    else if (name == "prrst-stuck")
        knobs.prrst_stuck = n != 0;
    else if (name == "no-halt")
        knobs.no_halt = n != 0;
    else if (name == "reset-event")
        knobs.reset_event = n != 0;
    else if (name == "tdo-stuck")
        knobs.scan.tdo_stuck = n != 0 ? 1 : 0;
    else if (name == "handler-delay")
        knobs.handler_delay = n;
    else if (name == "handler-dead")
        knobs.handler_dead = n != 0;
    else if (name == "handler-hang")
        knobs.handler_hang = (unsigned)n;
    else if (name == "handler-error")
        knobs.handler_error = n != 0;
    else if (name == "core-sleep")
        knobs.core_sleep = n != 0;
    else if (name == "core-off")
        knobs.core_off = n;
    else if (name == "seq-abort")
        knobs.r8051.seq_abort = n != 0;
    else if (name == "seq-hang")
        knobs.r8051.seq_hang = n != 0;
    else if (name == "mem-error")
        knobs.r8051.mem_error = (uint8_t)n;
    else if (name == "off-on-run")
        knobs.off_on_run = n;
    return true;
}

std::string knob_help()
{
    std::string s;
    for (const KnobDef& k : kKnobs) {
        s += "  ";
        s += k.help;
        s += "\n";
    }
    return s;
}

// ---- Probe -------------------------------------------------------------------------------------

Probe::Probe(unsigned gen) : gen_(gen & 0xFF), mem_(kMemSize, 0), scan_(gen & 0xFF)
{
    // One TAP at index 0 in every bank until the driver programs the chain.
    for (auto& b : banks_) b[2] = 0x10;
    scan_.power_up(view_);
    (void)scan_.chain.parse("mips", nullptr);
}

Probe::Saved Probe::save() const
{
    Saved s;
    std::memcpy(s.regs, regs_, sizeof regs_);
    std::memcpy(s.banks, banks_, sizeof banks_);
    s.latch = latch_;
    s.reset_event = reset_event_;
    s.mem = mem_;
    s.mem_banks = mem_banks_;
    s.outside = outside_;
    s.low = low_mem_;
    return s;
}

void Probe::restore(const Saved& s)
{
    std::memcpy(regs_, s.regs, sizeof regs_);
    std::memcpy(banks_, s.banks, sizeof banks_);
    latch_ = s.latch;
    reset_event_ = s.reset_event;
    // Most cases leave probe memory as it was: it is only compared then.
    if (std::memcmp(mem_.data(), s.mem.data(), mem_.size()) != 0) mem_ = s.mem;
    mem_banks_ = s.mem_banks;
    outside_ = s.outside;
    low_mem_ = s.low;
}

bool Probe::set_chain(const std::string& spec, std::string* err)
{
    if (!scan_.chain.parse(spec, err)) return false;
    targets_.clear();  // the targets name TAPs of a chain: a new chain starts without them
    chain_changed();
    return mips_.build(targets_, err);
}

void Probe::chain_changed()
{
    bool any = false;
    for (size_t i = 0; i < scan_.chain.size(); ++i)
        any = any || dynamic_cast<R8051Tap*>(&scan_.chain.tap(i)) != nullptr;
    low_mem_.assign(any ? 0x10000u : 0u, 0);
    apply_scan_knobs();
}

bool Probe::set_r8051_targets(const std::vector<std::string>& specs, std::string* err)
{
    for (const std::string& text : specs) {
        unsigned tap = 0;
        R8051Config cfg;
        if (!parse_r8051_target(text, &tap, &cfg, err)) return false;
        if (tap >= scan_.chain.size() || !dynamic_cast<R8051Tap*>(&scan_.chain.tap(tap))) {
            if (err)
                *err = "--target " + text + ": TAP " + std::to_string(tap) + " is no r8051 TAP";
            return false;
        }
        auto t = std::make_unique<R8051Tap>(cfg);
        if (!cfg.ihx.empty() && !t->core().load_hex(cfg.ihx, err)) return false;
        scan_.chain.replace(tap, std::move(t));
    }
    chain_changed();
    return true;
}

bool Probe::set_riscv_targets(const std::vector<std::string>& specs, std::string* err)
{
    for (const std::string& text : specs) {
        unsigned tap = 0;
        RiscvConfig cfg;
        if (!parse_riscv_target(text, &tap, &cfg, err)) return false;
        RiscvDtmTap* old =
            tap < scan_.chain.size() ? dynamic_cast<RiscvDtmTap*>(&scan_.chain.tap(tap)) : nullptr;
        if (!old) {
            if (err)
                *err = "--target " + text + ": TAP " + std::to_string(tap) + " is no riscv TAP";
            return false;
        }
        auto t = std::make_unique<RiscvDtmTap>(old->abits(), old->idcode(), cfg);
        if (!t->dm().load(err)) return false;
        scan_.chain.replace(tap, std::move(t));
    }
    if (!specs.empty()) chain_changed();
    return true;
}

std::vector<uint8_t>* Probe::bank_mem(bool make)
{
    const unsigned b = bank();
    if (b == 0) return &mem_;
    std::vector<uint8_t>& m = mem_banks_[b];
    if (m.empty()) {
        if (!make) return nullptr;
        m.assign(kMemSize, 0);
    }
    return &m;
}

uint8_t* Probe::mem_byte(uint32_t addr)
{
    if (in_memory(addr)) return &(*bank_mem(true))[addr - kMemBase];
    if (in_low(addr)) return &low_mem_[addr];
    return nullptr;
}

bool Probe::set_targets(const std::vector<TargetSpec>& targets, std::string* err)
{
    if (mips_.build(targets, err)) {
        targets_ = targets;
        return true;
    }
    (void)mips_.build(targets_, nullptr);
    return false;
}

MipsCore* Probe::core(size_t tap)
{
    if (tap >= scan_.chain.size()) return nullptr;
    auto* t = dynamic_cast<EjtagTap*>(&scan_.chain.tap(tap));
    return t != nullptr ? &t->core() : nullptr;
}

void Probe::apply_scan_knobs()
{
    scan_.knobs = knobs.scan;
    scan_.chain.tdo_stuck = knobs.scan.tdo_stuck;
    r8051_.knobs = knobs.r8051;
    for (size_t i = 0; i < scan_.chain.size(); ++i)
        if (auto* t = dynamic_cast<R8051Tap*>(&scan_.chain.tap(i))) t->no_halt = knobs.no_halt;
    for (size_t i = 0; EjtagTap* t = scan_.chain.ejtag(i); ++i) {
        t->prrst_stuck = knobs.prrst_stuck;
        t->no_halt = knobs.no_halt;
    }
}

uint8_t& Probe::cell(unsigned reg)
{
    reg &= 0xFF;
    if (!banked(reg)) return regs_[reg];
    unsigned slot = reg == 13 ? 0 : reg == 16 ? 1 : 2;
    return banks_[bank()][slot];
}

uint8_t Probe::peek_banked(unsigned reg, unsigned b) const
{
    unsigned slot = reg == 13 ? 0 : reg == 16 ? 1 : 2;
    return banks_[b % kBanks][slot];
}

uint8_t Probe::peek_reg(unsigned reg) const
{
    reg &= 0xFF;
    if (banked(reg)) return peek_banked(reg, bank());
    return regs_[reg];
}

uint8_t Probe::read_reg(unsigned reg)
{
    reg &= 0xFF;
    uint8_t v = 0;
    if (riscv_.read_reg(reg, &v) || r8051_.read_reg(reg, &v) || mips_.read_reg(reg, &v)) {
        for (unsigned r : knobs.corrupt_reg)
            if (r == reg) v = (uint8_t)~v;
        return v;
    }
    switch (reg) {
        case 50:
            v = (uint8_t)gen_;
            break;
        case 19:
            v = regs_[19] & 0x7F;
            if (!knobs.reset_held) v |= 0x80;
            if (g_outside_reset.exchange(false) || knobs.reset_event) {
                knobs.reset_event = false;
                outside_reset();
            }
            if (reset_event_) v |= 0x40;
            break;
        case 13:
            v = cell(13) & 0x7F;
            if (latch_ || knobs.reset_latch) v |= 0x80;
            break;
        case kRegStatus:
            apply_scan_knobs();
            v = (uint8_t)(scan_.status(cell(reg)) | mips_.status48());
            break;
        default:
            v = cell(reg);
            break;
    }
    for (unsigned r : knobs.corrupt_reg)
        if (r == reg) v = (uint8_t)~v;
    return v;
}

void Probe::write_reg(unsigned reg, uint8_t value)
{
    reg &= 0xFF;
    switch (reg) {
        case 50:
            return;  // read-only: the FPGA generation
        case 19: {
            const bool logic = (value & 0x01) && !(regs_[19] & 0x01);
            const bool trst = (value & 0x02) && !(regs_[19] & 0x02);
            regs_[19] = value;
            if (value & 0x20) reset_event_ = false;  // bit 5 clears the latched reset event
            if (logic) {
                ++probe_resets_;
                scan_.logic_reset(view_);
            }
            if (trst) {
                ++trst_pulses_;
                scan_.jtag_reset();  // every TAP to Test-Logic-Reset
            }
            return;
        }
        case 13: {
            uint8_t& c = cell(13);
            const uint8_t old = c;
            const bool board = (value & 0x80) && !(c & 0x80);
            if (board) ++board_resets_;
            if (!(value & 0x80)) {  // writing bit 7 clear clears the latched reset event
                latch_ = false;
                knobs.reset_latch = false;
            }
            c = value;
            apply_scan_knobs();
            if (board) mips_.board_reset();
            (void)mips_.write_reg(13, old, value);
            return;
        }
        case kRegIrCode:
        case kRegCmdCtl: {
            uint8_t& c = cell(reg);
            const uint8_t old = c;
            c = value;
            apply_scan_knobs();
            if (dap_.written(*this, reg, old, value)) return;
            if (r8051_.write_reg(reg, old, value)) return;
            if (mips_.write_reg(reg, old, value)) return;
            scan_.written(view_, reg, old, value);
            return;
        }
        default: {
            uint8_t& c = cell(reg);
            const uint8_t old = c;
            c = value;
            apply_scan_knobs();
            if (riscv_.write_reg(reg, old, value)) return;
            if (r8051_.write_reg(reg, old, value)) return;
            (void)mips_.write_reg(reg, old, value);
            return;
        }
    }
}

bool Probe::corrupted(uint32_t word_addr) const
{
    for (uint32_t a : knobs.corrupt)
        if (a == word_addr) return true;
    return false;
}

uint32_t Probe::peek_word(uint32_t addr) const
{
    addr &= ~3u;
    if (!in_memory(addr) && !in_low(addr)) return 0;
    const std::vector<uint8_t>* m =
        in_low(addr) ? nullptr : const_cast<Probe*>(this)->bank_mem(false);
    if (!in_low(addr) && m == nullptr) return 0;  // a bank never written reads 0
    const uint8_t* p = in_low(addr) ? &low_mem_[addr] : &(*m)[addr - kMemBase];
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void Probe::poke_word(uint32_t addr, uint32_t value)
{
    addr &= ~3u;
    uint8_t* p = mem_byte(addr);
    if (p == nullptr) return;
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(value >> (8 * i));
}

uint32_t Probe::read_word(uint32_t addr)
{
    addr &= ~3u;
    mips_.before_read(addr, 4);
    uint32_t v = peek_word(addr);
    if (in_low(addr)) return corrupted(addr) ? ~v : v;
    if (!in_memory(addr)) {
        uint8_t b[4];
        read_block(addr, b, 4);
        return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
    }
    return corrupted(addr) ? ~v : v;
}

void Probe::write_word(uint32_t addr, uint32_t value)
{
    addr &= ~3u;
    if (in_low(addr)) {
        poke_word(addr, value);
        return;
    }
    if (!in_memory(addr)) {
        outside_.push_back({addr, value});
        return;
    }
    poke_word(addr, value);
    mips_.after_write(addr, 4);
    dft_.written(*this, addr, value);
}

void Probe::write_block(uint32_t addr, const uint8_t* bytes, size_t n)
{
    for (size_t i = 0; i < n; i += 4) {
        uint32_t a = addr + (uint32_t)i;
        size_t k = n - i < 4 ? n - i : 4;
        if ((in_memory(a) && in_memory(a + (uint32_t)k - 1)) ||
            (in_low(a) && in_low(a + (uint32_t)k - 1))) {
            std::memcpy(mem_byte(a), bytes + i, k);
        } else {
            uint32_t v = 0;
            for (size_t j = 0; j < k; ++j) v |= (uint32_t)bytes[i + j] << (8 * j);
            outside_.push_back({a, v});
        }
    }
    mips_.after_write(addr, n);
}

void Probe::read_block(uint32_t addr, uint8_t* bytes, size_t n)
{
    mips_.before_read(addr, n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t a = addr + (uint32_t)i;
        uint8_t b = 0;
        if (in_memory(a) || in_low(a))
            b = *mem_byte(a);
        else
            (void)mips_.read_outside(a, &b);
        if (corrupted(a & ~3u)) b = (uint8_t)~b;
        bytes[i] = b;
    }
}

// ---- Engine ------------------------------------------------------------------------------------

void Probe::outside_reset()
{
    reset_event_ = true;
    mips_.outside_reset();  // the board was reset: the cores restart
}

void Engine::take_outside_reset()
{
    if (!g_outside_reset.exchange(false)) return;
    std::lock_guard<std::mutex> lock(mu_);
    probe_.outside_reset();
}

bool Engine::execute(const Command& cmd, std::vector<uint8_t>& reply, bool ack)
{
    std::lock_guard<std::mutex> master(probe_.master_mu);
    std::unique_lock<std::mutex> lock(mu_);
    ++received_;
    if (probe_.knobs.close_after != 0 && received_ >= probe_.knobs.close_after) return false;
    std::vector<uint8_t> out;
    switch (cmd.code) {
        case kWordRead: {
            uint32_t v = probe_.read_word(cmd.addr);
            for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(v >> (8 * i)));
            break;
        }
        case kWordWrite:
            for (unsigned i = 0; i < cmd.repeat; ++i) probe_.write_word(cmd.addr, cmd.value);
            break;
        case kRegRead:
            out.push_back(probe_.read_reg(cmd.addr));
            break;
        case kRegWrite:
            probe_.write_reg(cmd.addr, (uint8_t)cmd.value);
            break;
        case kBlockWrite:
            probe_.write_block(cmd.addr, cmd.data.data(), cmd.data.size());
            if (ack) out.push_back(kBlockWrite);
            break;
        case kBlockRead:
            out.resize(cmd.count);
            probe_.read_block(cmd.addr, out.data(), out.size());
            break;
        case kRegBurstRead:
            for (uint32_t i = 0; i < cmd.count; ++i) out.push_back(probe_.read_reg(cmd.addr + i));
            break;
        default:
            errors_.push_back("unknown command " + std::to_string(cmd.code));
            break;
    }
    last_word_write_ = cmd.code == kWordWrite;
    last_addr_ = cmd.addr;
    last_value_ = cmd.value;
    if (!out.empty()) {
        ++replies_;
        const Knobs& k = probe_.knobs;
        if (k.no_reply != 0 && replies_ >= k.no_reply)
            out.clear();
        else if (k.short_reply != 0 && replies_ >= k.short_reply)
            out.pop_back();
    }
    reply.insert(reply.end(), out.begin(), out.end());
    if (keep_trace_) trace_.push_back(cmd);
    if (record_ != nullptr) record(cmd);
    ++executed_;
    lock.unlock();
    cv_.notify_all();
    return true;
}

void Engine::record(const Command& cmd)
{
    switch (cmd.code) {
        case kRegWrite:
            std::fprintf(record_, "reg %02x %02x\n", (unsigned)(cmd.addr & 0xFF),
                         (unsigned)(cmd.value & 0xFF));
            break;
        case kWordWrite:
            std::fprintf(record_, "word %08x %08x\n", (unsigned)cmd.addr, (unsigned)cmd.value);
            break;
        case kBlockWrite:
            std::fprintf(record_, "block %08x %zu ", (unsigned)cmd.addr, cmd.data.size());
            for (uint8_t b : cmd.data) std::fprintf(record_, "%02x", b);
            std::fputc('\n', record_);
            break;
        default:
            return;
    }
    std::fflush(record_);
}

void Engine::record_to(std::FILE* out)
{
    std::lock_guard<std::mutex> lock(mu_);
    record_ = out;
}

void Engine::repeat_last(unsigned extra)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (!last_word_write_) return;
    for (unsigned i = 0; i < extra; ++i) probe_.write_word(last_addr_, last_value_);
    if (keep_trace_ && !trace_.empty()) trace_.back().repeat += extra;
}

void Engine::protocol_error(const std::string& what)
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        errors_.push_back(what);
    }
    cv_.notify_all();
}

std::vector<Command> Engine::trace() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return trace_;
}

size_t Engine::commands() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return executed_;
}

void Engine::keep_trace(bool on)
{
    std::lock_guard<std::mutex> lock(mu_);
    keep_trace_ = on;
    if (!on) trace_.clear();
}

unsigned Engine::errors() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return (unsigned)errors_.size();
}

std::vector<std::string> Engine::error_texts() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return errors_;
}

void Engine::clear_trace()
{
    std::lock_guard<std::mutex> lock(mu_);
    trace_.clear();
    executed_ = 0;
}

bool Engine::wait_commands(size_t n, int timeout_ms) const
{
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                        [&] { return executed_ >= n; });
}

}  // namespace probesim
