// probesim: the probe's JTAG scan engine and the chain of TAPs behind it (the TAP models
// are in models/).
//
// The engine is driven through the probe's byte registers (see README.md, "Scan engine"):
// register 23 holds the command byte, 20 an 8-bit instruction code, 24..27 and 64..67 the data
// to shift, 28 the DR length, 18 (per bank) the configured TAP count and index, 29..31, 95 and
// 110..121 the configured IR lengths less one; a rising bit 0 of register 22 starts a scan.
// Results go to 36..39 and 41..44, the status to 48.
//
// The chain is a list of TAPs, entry 0 nearest TDO. Every TAP has real shift stages, an
// instruction register and the data registers its instructions select, so that scans whose
// configured lengths do not match the chain behave as they would on a board.
#ifndef PROBESIM_JTAG_H
#define PROBESIM_JTAG_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "armdp_tap.h"
#include "ejtag_tap.h"
#include "icepick_tap.h"
#include "r8051_tap.h"
#include "riscv_dtm_tap.h"
#include "tap.h"

namespace probesim {

// The largest number of instruction-register bits a chain may have. The driver discovers and
// holds a chain's instruction path in 64-bit values, and so does the engine's IR shift: a
// longer chain is refused when it is built, and a scan configured past it is refused.
constexpr unsigned kMaxChainIrBits = 64;

// ---- chain -------------------------------------------------------------------------------------

class Chain {
   public:
    // "mips,bypass4,riscv": TAPs nearest TDO first. Kinds: "mips" (EJTAG 2.6), "mips20"
    // (EJTAG 2.0), "riscv" (DTM, 7 address bits), "bypassN" (an N-bit IR, 1..32), "none" (a
    // bare wire, alone). False (with a reason) for an unknown kind or more than 64 IR bits.
    bool parse(const std::string& spec, std::string* err);
    static std::string help();

    size_t size() const { return taps_.size(); }
    Tap& tap(size_t i)
    {
        settle();
        return *taps_[i];
    }
    const Tap& tap(size_t i) const { return *taps_[i]; }
    unsigned ir_bits() const;
    void add(std::unique_ptr<Tap> tap);
    void replace(size_t i, std::unique_ptr<Tap> tap);
    void clear();

    // The first TAP of a kind, or null.
    EjtagTap* ejtag(size_t nth = 0);
    RiscvDtmTap* riscv(size_t nth = 0);
    ArmDpTap* armdp(size_t nth = 0);

    // TRST or a Test-Logic-Reset: every TAP's instruction to its reset value.
    void reset();

    // The instruction path or the data path: `tdi` goes in, as many bits come out. With
    // `capture` every TAP first captures; without it the shift stages go on from where the
    // last shift of the same path left them. `update` ends with Update-IR / Update-DR.
    Bits shift_ir(const Bits& tdi, bool capture, bool update);
    Bits shift_dr(const Bits& tdi, bool capture, bool update);

    // The same paths one TCK at a time, for a master that drives the TAP controllers itself
    // (IEEE 1149.1): Capture-xR loads every TAP's stages, a step in Shift-xR moves `tdi` in
    // and returns the bit that left, Update-xR hands the stages to the TAPs; tdo() is the bit
    // TDO shows before the next step.
    void capture_ir();
    void capture_dr();
    uint8_t step_ir(uint8_t tdi)
    {
        if (!live_.on || !live_.ir) go_live(true);
        return step_live(tdi);
    }
    uint8_t step_dr(uint8_t tdi)
    {
        if (!live_.on || live_.ir) go_live(false);
        return step_live(tdi);
    }
    // Many steps of one path at once, for a master that clocks a run of bits: the path's
    // stages as a ring (stage 0 at `head`, none when the path is empty), then end_run() with
    // where stage 0 went and the last bit moved in.
    struct Run {
        uint8_t* ring = nullptr;
        size_t size = 0, head = 0;
    };
    Run begin_run(bool ir)
    {
        if (!live_.on || live_.ir != ir) go_live(ir);
        return Run{live_.ring.data(), live_.ring.size(), live_.head};
    }
    void end_run(const Run& r, uint8_t last_tdi)
    {
        live_.head = r.head;
        last_tdi_ = last_tdi & 1;
    }
    void update_ir();
    void update_dr();
    uint8_t tdo_ir() const
    {
        if (tdo_stuck >= 0) return (uint8_t)tdo_stuck;
        if (live_.on && live_.ir) return live_.ring.empty() ? last_tdi_ : live_.ring[live_.head];
        return first_stage(true);
    }
    uint8_t tdo_dr() const
    {
        if (tdo_stuck >= 0) return (uint8_t)tdo_stuck;
        if (live_.on && !live_.ir) return live_.ring.empty() ? last_tdi_ : live_.ring[live_.head];
        return first_stage(false);
    }

    // 0 or 1: whatever the TAPs shift out, TDO stays at that level (a broken chain); -1 off.
    int tdo_stuck = -1;

    // The chain word `swd`: no JTAG TAPs; an SW-DP is the probe's debug port.
    bool swd_wire = false;

    // Another master (a remote_bitbang client) drives the chain: the probe's scans and DAP
    // commands fail while it does.
    bool held = false;

   private:
    Bits stuck(Bits out) const;
    void take_joins();
    void note_routers();
    uint8_t first_stage(bool ir) const;

    // The path a master clocks one TCK at a time: every TAP's stages of one path end to end
    // (TAP 0's stage 0 nearest TDO) in a ring whose stage 0 is at `head`, so that a step
    // moves one bit in and one out. The TAPs' own stages are brought up to date (settle())
    // before anything else reads or changes them.
    struct Live {
        bool on = false, ir = false;
        size_t head = 0;
        Bits ring;
        std::vector<size_t> lens;  // each TAP's stage count, TAP 0 first
    };
    void go_live(bool ir);
    void settle()
    {
        if (live_.on) write_back();
    }
    void write_back();
    uint8_t step_live(uint8_t tdi)
    {
        last_tdi_ = tdi & 1;
        uint8_t out = last_tdi_;
        if (!live_.ring.empty()) {
            out = live_.ring[live_.head];
            live_.ring[live_.head] = last_tdi_;
            if (++live_.head == live_.ring.size()) live_.head = 0;
        }
        return tdo_stuck >= 0 ? (uint8_t)tdo_stuck : out;
    }

    uint8_t last_tdi_ = 0;
    bool routers_ = false;  // an ICEPick is in the chain: IR updates may join TAPs
    Live live_;
    std::vector<std::unique_ptr<Tap>> taps_;
};

// ---- engine ------------------------------------------------------------------------------------

// What the engine needs of the probe's register file (banked registers in the current bank).
class ScanRegs {
   public:
    virtual ~ScanRegs() = default;
    virtual uint8_t get(unsigned reg) const = 0;
    virtual void set(unsigned reg, uint8_t value) = 0;
};

// Knobs of the engine. Counts start at 1; 0 means off.
struct ScanKnobs {
    unsigned long hang = 0;     // scan N and every later one never finish (no done bit)
    bool busy = false;          // register 48 bit 0 always reads set
    unsigned master_error = 0;  // read scans of instruction 28: 1 sets status bit 1, 2 bits 1|2
    uint32_t corrupt = 0;       // every captured data word is XORed with this mask
    int tdo_stuck = -1;         // 0 or 1: TDO stays at that level (a broken chain); -1 off
};

// The probe registers the engine uses.
enum : unsigned {
    kRegTapNum = 18,
    kRegIrCode = 20,
    kRegCmdCtl = 22,
    kRegCmdByte = 23,
    kRegTdi = 24,
    kRegDrLen = 28,
    kRegRdBuf = 36,
    kRegRdLow = 41,
    kRegStatus = 48,
    kRegTdiHigh = 64,
    kRegMode = 101,
};
// Status bits of register 48.
enum : uint8_t { kStDone = 0x01, kStError = 0x02, kStSegment = 0x04 };

// The register that holds the configured IR length less one of TAP i (0..15).
unsigned ir_len_reg(unsigned tap);

class ScanEngine {
   public:
    explicit ScanEngine(unsigned gen) : gen_(gen & 0xFF) {}

    Chain chain;
    ScanKnobs knobs;

    unsigned gen() const { return gen_; }

    // Power-up values of the engine's registers: DR length 32, IR lengths 5 (one EJTAG TAP).
    void power_up(ScanRegs& regs) const;
    // The probe stored `value` (before: `old`) in register `reg`.
    void written(ScanRegs& regs, unsigned reg, uint8_t old, uint8_t value);
    // What a read of register 48 returns, given the stored status.
    uint8_t status(uint8_t stored) const;
    // TRST: every TAP to Test-Logic-Reset; the next IR-only scan captures.
    void jtag_reset();
    // Probe logic reset: the engine stops whatever it was doing.
    void logic_reset(ScanRegs& regs);

    // One scan as the engine carried it out.
    struct Scan {
        enum Kind { IrOnly, Dr, DrOnly, AllSegment } kind = IrOnly;
        unsigned code = 0;      // instruction code of the scan
        bool write = false;     // command byte bit 6
        bool update = false;    // the scan ended with Update-IR / Update-DR
        bool captured = false;  // an IR-only scan that went through Capture-IR
        bool refused = false;   // more than 64 IR bits configured: nothing shifted
        unsigned ir_bits = 0;   // bits shifted through the instruction path
        unsigned dr_bits = 0;   // bits shifted through the data path
        uint64_t tdi = 0;       // the addressed TAP's bits shifted in (at most 64)
        uint64_t tdo = 0;       // the addressed TAP's bits that came out (at most 64)
        unsigned segment = 0;   // EJTAG ALL: 1..3
    };
    const std::vector<Scan>& trace() const { return trace_; }
    void clear_trace() { trace_.clear(); }
    unsigned long scans() const { return started_; }
    // Register 20 was written since the last start (the next scan takes its instruction).
    bool code_loaded() const { return code20_; }

   private:
    struct Config {
        unsigned count = 1, index = 0;
        std::vector<unsigned> ir_lens;
        unsigned ir_total = 0;
    };
    Config config(const ScanRegs& regs) const;
    void start(ScanRegs& regs, bool dr_only);
    void run_ir_only(ScanRegs& regs, const Config& cf, unsigned code, bool write, bool update);
    bool run_ir_phase(ScanRegs& regs, const Config& cf, unsigned code, Scan& s);
    void run_dr(ScanRegs& regs, const Config& cf, unsigned code, bool write, bool update,
                bool dr_only);
    void run_segment(ScanRegs& regs);
    void finish(ScanRegs& regs, uint8_t bits);
    void publish(ScanRegs& regs, const Bits& captured, unsigned window);
    bool all_mode(const ScanRegs& regs, unsigned code) const;

    unsigned gen_;
    bool ir_paused_ = false;  // the last scan was IR-only: the next one does not capture
    bool dr_paused_ = false;  // the last DR scan ended without update (DR-only continues)
    bool code20_ = false;     // register 20 written since the last start
    bool hung_ = false;       // the running scan never finishes (knob)
    // EJTAG ALL in progress: segments done (1..2), its configuration and update flag.
    unsigned all_seg_ = 0;
    Config all_cf_;
    bool all_write_ = false, all_update_ = false;
    unsigned long started_ = 0;
    std::vector<Scan> trace_;
};

}  // namespace probesim

#endif
