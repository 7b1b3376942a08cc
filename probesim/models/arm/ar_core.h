// probesim: the halted ARMv7-A/R and ARMv8-A core behind a debug register block. Each word the
// debugger writes to ITR (EDITR) runs on the core, executed by Unicorn 2.0.1: the words with a
// debug-state meaning Unicorn lacks (the DCC moves, DLR and DSPSR, PC reads, CPSR and SPSR, the
// identification and cache geometry registers, cache, TLB and barrier operations) are done by
// the model; every other word runs for one instruction from a scratch page with the core's
// registers. The core's memory is the RAM of the AHB-AP's bus (the same bytes).
#ifndef PROBESIM_AR_CORE_H
#define PROBESIM_AR_CORE_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "arm_bus.h"

struct uc_struct;

namespace probesim {

struct ArCoreConfig {
    std::string name;  // a7 a9 a15 r5 a53 a72
    int uc_model = 0;  // the Unicorn CPU model (32-bit or 64-bit engine)
    bool v8 = false;   // ARMv8 external debug
    bool a64 = false;  // ARMv8 in AArch64 state (the 64-bit engine); else AArch32
    uint32_t midr = 0, ctr = 0, clidr = 0, mpidr = 0;
    // CCSIDR by CSSELR (level << 1 | InD), entries 0..13; missing ones read 0.
    std::vector<uint32_t> ccsidr;
    unsigned dcc_delay = 0;  // the N-th status read after DTRTX fills is the first to show it
    bool itr_abort = false;  // the first instruction given aborts
    // AArch32: a coprocessor word Unicorn refuses (MRC/MCR p14/p15, MRRC/MCRR p15) reads what
    // was last written to its register (0 at first) in place of being undefined.
    bool keep_sysregs = false;
    unsigned steps_per_access = 64;  // instructions a running core executes per bus access
};

// A breakpoint or watchpoint comparator as the debug block programs it.
struct ArComparator {
    bool enabled = false;
    uint64_t addr = 0;
    unsigned bas = 0xF;     // byte address select
    unsigned priv = 3;      // 1 privileged only, 2 unprivileged only, 0 and 3 any
    bool mismatch = false;  // breakpoints: address mismatch
    unsigned lsc = 3;       // watchpoints: 1 loads, 2 stores, 3 both
    unsigned mask = 0;      // watchpoints: the low address bits ignored
};

class ArCore {
   public:
    ArCore(const ArCoreConfig& cfg, ArmBus* mem);
    ~ArCore();
    ArCore(const ArCore&) = delete;
    ArCore& operator=(const ArCore&) = delete;
    bool ok() const { return uc_ != nullptr; }
    const ArCoreConfig& config() const { return cfg_; }

    enum Outcome { kDone, kUndefined, kAbort };
    // One instruction word given in debug state (A32 on ARMv7; on ARMv8 T32 with the first
    // halfword in bits 15..0, or A64). kUndefined: the core refused it (logged); kAbort: a
    // memory access of it failed.
    Outcome execute(uint32_t word);
    // ARMv8 memory-access mode (EDSCR.MA): a DTRRX write stores it at [X0] (R0), X0 += 4; a
    // DTRTX read returns DTRTX and loads the next word from [X0], X0 += 4.
    Outcome ma_store(uint32_t word);
    Outcome ma_load();

    // The DCC as the core sees it.
    uint32_t dtrrx = 0, dtrtx = 0;
    bool rxfull = false, txfull = false;
    // Status reads (DSCR/EDSCR) left before TXfull shows (dcc-delay).
    unsigned tx_hidden = 0;
    void fill_tx(uint32_t v);

    // Registers by the numbers of the driver's register enums: AArch32 0..14 R0..R14, 15 the
    // restart address, 16 CPSR; AArch64 0..30 X0..X30, 31 SP, 32 the restart address, 33
    // PSTATE (as DSPSR holds it).
    uint64_t reg(unsigned n);
    void set_reg(unsigned n, uint64_t v);
    uint32_t cpsr();
    void set_cpsr(uint32_t v);
    // SCTLR as written: its MMU bit is stored, the core itself never translates.
    uint64_t sctlr() const { return sctlr_; }
    uint32_t csselr() const { return csselr_; }

    // Running. A running core executes its program `steps_per_access` instructions at a time
    // (run()) until a debug event: matches are decoded in the code hook before an instruction
    // runs, so the instruction that gives the event has not run.
    enum Event {
        kNoEvent,
        kBreakpoint,  // a breakpoint comparator (match or mismatch)
        kBkpt,        // BKPT (ARMv7)
        kHlt,         // HLT (ARMv8)
        kWatchpoint,
        kStep,  // the halting step (ARMv8 EDECR.SS)
    };
    Event run(unsigned steps);
    void restart();  // leaves debug state at the restart address
    // A warm reset: the registers as Unicorn resets them, the restart address the reset address.
    void reset();
    bool load_elf(const std::string& path, std::string* err);
    uint64_t pc_sample() const { return pc_; }
    bool thumb() const { return thumb_; }
    std::vector<ArComparator> bps, wps;
    bool bkpt_halts = false;  // ARMv7: BKPT is a debug event (halting debug enabled)
    bool hlt_halts = false;   // ARMv8: HLT, breakpoints, watchpoints halt (EDSCR.HDE)
    bool halting_step = false;
    uint64_t event_data_addr = 0;  // the watchpoint's data address
    uint64_t reset_addr = 0;
    bool stuck = false;  // the program took an exception (no vectors): it stays on the PC
    // Memory written by the debugger: the translated code of the range is dropped before the
    // next run.
    void written(uint64_t addr, uint64_t len);

    bool halted = false;
    unsigned long restarts = 0;
    unsigned long executed = 0;    // words given
    std::vector<std::string> log;  // refused words, cache/TLB/barrier operations
    void add_log(const std::string& line);
    // Where every core's log lines also go (probesim prints them), with the core named.
    static std::function<void(const std::string&)> sink;
    std::function<uint32_t()> dscr_int;  // ARMv7 DBGDSCRint (MRC p14,0,Rt,c0,c1,0)

   private:
    Outcome run_scratch(uint32_t word, bool thumb);
    Outcome quiet(uint32_t word, bool thumb);
    Outcome a32(uint32_t word);  // an A32 word, or a T32 one given as its A32-like form
    Outcome t32(uint32_t word);
    Outcome a64(uint32_t word);
    Outcome coproc(uint32_t a, bool thumb);
    uint32_t r(unsigned n);
    void set_r(unsigned n, uint32_t v);
    uint64_t x(unsigned n);
    void set_x(unsigned n, uint64_t v);
    bool mem_read(uint64_t addr, unsigned size, uint32_t* v);
    bool mem_write(uint64_t addr, unsigned size, uint32_t v);
    void note(const char* what, uint32_t word, const std::string& more = "");

    ArCoreConfig cfg_;
    ArmBus* mem_;
    uc_struct* uc_ = nullptr;
    uint64_t scratch_ = 0;
    uint64_t pc_ = 0;     // the restart address
    bool thumb_ = false;  // AArch32: the state the core restarts in
    uint64_t sctlr_ = 0;
    uint32_t csselr_ = 0;
    uint32_t oseccr_ = 0;
    // Unicorn's AArch32 cores take neither Monitor nor Hyp mode: the model keeps their SP, LR
    // (ELR_hyp) and SPSR, and while the core is in one of them (`pseudo_`) it runs in the mode
    // it came from (System for User) with those loaded; `held_` keeps that mode's own.
    struct Shadow {
        uint32_t sp = 0, lr = 0, spsr = 0;
    };
    Shadow mon_, hyp_, held_;
    unsigned pseudo_ = 0;
    uint32_t spsr();
    void set_spsr(uint32_t v);
    // MRS/MSR of a banked register (R, SYSm); false for an encoding with no register.
    bool banked(unsigned r, unsigned sysm, bool write, uint32_t* v);
    bool kept(uint32_t key, bool write, unsigned rt, unsigned rt2, bool wide);
    std::map<uint32_t, uint64_t> sysregs_;
    bool quiet_undef_ = false;
    int intno_ = -1;
    bool abort_pending_ = false;

    // A synchronous data abort of a word given in debug state: on ARMv7 the fault status and
    // address registers (DFSR, DFAR) are set as for the exception, which is not taken.
    void data_abort(uint64_t addr, bool write);
    uint64_t fault_addr_ = 0;  // the access Unicorn refused last (a word on the scratch page)
    bool fault_write_ = false;
    static bool hook_invalid(uc_struct* uc, int type, uint64_t addr, int size, int64_t value,
                             void* user);
    static void hook_intr(uc_struct* uc, uint32_t intno, void* user);
    static void hook_code(uc_struct* uc, uint64_t addr, uint32_t size, void* user);
    void on_code(uint64_t addr);
    bool privileged();
    bool bp_hit(uint64_t addr, bool thumb);
    bool wp_hit(uint64_t addr, bool thumb);
    bool running_ = false;
    uint64_t dirty_lo_ = ~0ull, dirty_hi_ = 0;
    Event event_ = kNoEvent;
    unsigned long run_steps_ = 0;
};

}  // namespace probesim

#endif
