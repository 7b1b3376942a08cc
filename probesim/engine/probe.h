// probesim: the simulated probe. This part holds the probe's byte register file, its probe
// memory, its JTAG scan engine with the chain of TAPs (jtag.h), the fault knobs and the engine
// that executes the probe command set.
#ifndef PROBESIM_PROBE_H
#define PROBESIM_PROBE_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "dap.h"
#include "dft_mailbox.h"
#include "jtag.h"
#include "mips_bus.h"
#include "mips_probe.h"
#include "mips_target.h"
#include "r8051_engine.h"
#include "riscv_engine.h"

namespace probesim {

// Probe memory: 32-bit words from 0xFF200000 to 0xFF2FFFFF, little-endian bytes.
constexpr uint32_t kMemBase = 0xFF200000u;
constexpr uint32_t kMemSize = 0x100000u;
constexpr unsigned kDefaultGen = 0x30;  // FPGA generation read from register 50
constexpr unsigned kBanks = 16;         // register banks selected by register 63

// Command codes of the probe command set.
enum Code : uint8_t {
    kWordRead = 4,
    kWordWrite = 8,
    kRegRead = 12,
    kRegWrite = 16,
    kBlockWrite = 20,
    kBlockRead = 26,
    kRegBurstRead = 44,
};

// Fault knobs (`--knob NAME[=V]`). Counts start at 1; 0 means off.
struct Knobs {
    unsigned long close_after = 0;      // close the connection when command N arrives
    unsigned long short_reply = 0;      // reply N (and later ones) lose their last byte
    unsigned long no_reply = 0;         // reply N (and later ones) are never sent
    bool reset_held = false;            // the target's reset input stays asserted (19 bit 7 = 0)
    bool reset_latch = false;           // a target-reset event is latched at power-up (13 bit 7)
    std::vector<uint32_t> corrupt;      // probe words read back with every bit inverted
    std::vector<unsigned> corrupt_reg;  // registers read back with every bit inverted
    ScanKnobs scan;                     // the scan engine's knobs
    bool prrst_stuck = false;           // the EJTAG TAPs' PrRst never clears by itself
    bool no_halt = false;               // the EJTAG cores ignore break requests
    bool reset_event = false;           // a target reset from outside is latched (19 bit 6)
    // MIPS targets
    BusKnobs bus;                     // unmapped ranges, stuck RAM bits, aliases
    unsigned long handler_delay = 0;  // the handler answers after N reads of the done word
    bool handler_dead = false;        // the handler never answers
    unsigned handler_hang = 0;        // the handler never finishes this command (0: none)
    bool handler_error = false;       // the next handler command reports an exception
    bool core_sleep = false;          // the cores doze until a break request
    unsigned long core_off = 0;    // the cores are powered off for N reads of Control (~0: always)
    unsigned long off_on_run = 0;  // powered off at each run from debug mode, for N reads
    R8051Knobs r8051;              // the 8051 sequencer and memory-access engine
};

// A target reset from outside (async-signal-safe): the probe latches it in register 19 bit 6 at
// the next read of 19, until a write of 19 with bit 5 set.
void request_outside_reset();

// Sets one knob from "NAME" or "NAME=VALUE"; false (with a reason) when it is not a knob.
bool set_knob(Knobs& knobs, const std::string& spec, std::string* err);
// One line per knob, for --help.
std::string knob_help();

// Parses a number: decimal, or hex with 0x. False when the text is not a number.
bool parse_number(const std::string& text, unsigned long* value);

// The probe's state: 256 byte registers (13, 16 and 18 kept per bank of register 63), probe
// memory, and the scan engine with its chain (one EJTAG 2.6 TAP until set_chain).
class Probe {
   public:
    explicit Probe(unsigned gen = kDefaultGen);
    // The board is reset from outside: the cores restart, register 19 latches the event.
    void outside_reset();
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    Knobs knobs;
    // Held by whoever drives the probe's chain and models: the command engine for each
    // command, the remote_bitbang front end for each chunk it receives.
    std::mutex master_mu;

    unsigned gen() const { return gen_; }

    // The TAPs of the JTAG chain, nearest TDO first (Chain::parse); false (with a reason) for a
    // chain that cannot be built, which then stays unchanged. Every MIPS TAP gets a default core
    // (built with the knobs set now) until set_targets names what sits behind it.
    bool set_chain(const std::string& spec, std::string* err);
    // What sits behind the TAPs (`--target`); false (with a reason) when a target cannot be
    // built (the cores are then the defaults).
    bool set_targets(const std::vector<TargetSpec>& targets, std::string* err);
    MipsProbe& mips() { return mips_; }
    // 8051 targets ("TAP:r8051,..."): each replaces the 8051 TAP at its index by one built
    // with its keys (program loaded); false (with a reason) when one cannot be built.
    bool set_r8051_targets(const std::vector<std::string>& specs, std::string* err);
    // RISC-V targets ("TAP:riscv,..."): each replaces the RISC-V TAP at its index by one whose
    // debug module and harts are built with its keys (program loaded).
    bool set_riscv_targets(const std::vector<std::string>& specs, std::string* err);
    bool has_r8051() const { return !low_mem_.empty(); }
    R8051Engine& r8051() { return r8051_; }
    RiscvEngine& riscv() { return riscv_; }
    // The byte of probe memory at `addr`, or null outside it.
    uint8_t* mem_byte(uint32_t addr);
    DftMailbox& dft() { return dft_; }
    DapEngine& dap() { return dap_; }
    // Register cells as the DAP engine sets them (no effects): 48 the status, others as they are.
    void set_status(uint8_t v) { cell(kRegStatus) = v; }
    void set_reg_cell(unsigned reg, uint8_t v) { cell(reg) = v; }
    ScanEngine& scan() { return scan_; }
    const ScanEngine& scan() const { return scan_; }

    // ---- the commands, with the probe's register semantics
    uint8_t read_reg(unsigned reg);
    void write_reg(unsigned reg, uint8_t value);
    uint32_t read_word(uint32_t addr);
    void write_word(uint32_t addr, uint32_t value);
    void write_block(uint32_t addr, const uint8_t* bytes, size_t n);
    void read_block(uint32_t addr, uint8_t* bytes, size_t n);

    // ---- inspection and set-up, without effects
    uint32_t peek_word(uint32_t addr) const;
    void poke_word(uint32_t addr, uint32_t value);
    uint8_t peek_reg(unsigned reg) const;  // current bank for banked registers
    uint8_t peek_banked(unsigned reg, unsigned bank) const;
    unsigned bank() const { return regs_[63] % kBanks; }
    // A target-reset event: register 13 bit 7 reads set until cleared.
    void latch_target_reset() { latch_ = true; }
    // The MIPS core behind TAP i of the chain, or null.
    MipsCore* core(size_t tap);

    // Writes outside probe memory: recorded (address, value), without effect.
    struct OutsideWrite {
        uint32_t addr;
        uint32_t value;
    };
    const std::vector<OutsideWrite>& outside_writes() const { return outside_; }

    // Edges seen on the reset lines.
    unsigned probe_resets() const { return probe_resets_; }  // 19 bit 0 rising
    unsigned trst_pulses() const { return trst_pulses_; }    // 19 bit 1 rising
    unsigned board_resets() const { return board_resets_; }  // 13 bit 7 rising

    static bool in_memory(uint32_t addr) { return addr - kMemBase < kMemSize; }
    // Probe memory also covers the 16-bit probe addresses 0x0000..0xFFFF while the chain has
    // an 8051 TAP (the lists, results and staged data of the 8051 engines).
    bool in_low(uint32_t addr) const { return addr < low_mem_.size(); }

    // Tests that run many cases on one probe: the register file and probe memory as they
    // stand, put back later as they were (without the effects of writes).
    struct Saved {
        uint8_t regs[256];
        uint8_t banks[kBanks][3];
        bool latch, reset_event;
        std::vector<uint8_t> mem;
        std::vector<std::vector<uint8_t>> mem_banks;
        std::vector<OutsideWrite> outside;
        std::vector<uint8_t> low;  // 0x0000..0xFFFF with an 8051 TAP
    };
    Saved save() const;
    void restore(const Saved& s);

   private:
    // The register file as the scan engine sees it.
    struct ScanView : ScanRegs {
        Probe* p;
        explicit ScanView(Probe* probe) : p(probe) {}
        uint8_t get(unsigned reg) const override { return p->peek_reg(reg); }
        void set(unsigned reg, uint8_t value) override { p->cell(reg) = value; }
    };

    bool banked(unsigned reg) const { return reg == 13 || reg == 16 || reg == 18; }
    uint8_t& cell(unsigned reg);
    bool corrupted(uint32_t word_addr) const;
    void apply_scan_knobs();

    unsigned gen_;
    uint8_t regs_[256] = {};
    uint8_t banks_[kBanks][3] = {};  // 13, 16, 18 per bank
    bool latch_ = false;
    bool reset_event_ = false;  // register 19 bit 6: a target reset from outside
    std::vector<uint8_t> mem_;
    // Probe memory of the banks 1..15 of register 63 (bank 0 is mem_), made at their first
    // write: a slot on another channel keeps its own probe memory.
    std::vector<std::vector<uint8_t>> mem_banks_ = std::vector<std::vector<uint8_t>>(kBanks);
    std::vector<uint8_t>* bank_mem(bool make);
    std::vector<OutsideWrite> outside_;
    unsigned probe_resets_ = 0, trst_pulses_ = 0, board_resets_ = 0;
    ScanEngine scan_;
    ScanView view_{this};
    std::vector<TargetSpec> targets_;
    MipsProbe mips_{*this};
    DftMailbox dft_;
    DapEngine dap_{*this};
    R8051Engine r8051_{*this};
    RiscvEngine riscv_{*this};
    std::vector<uint8_t> low_mem_;  // 0x0000..0xFFFF with an 8051 TAP on the chain
    void chain_changed();
};

// One command as the probe received it.
struct Command {
    uint8_t code = 0;
    uint32_t addr = 0;          // address, or register number
    uint32_t value = 0;         // word or register value written
    uint32_t count = 0;         // byte count (20, 26) or register count (44)
    std::vector<uint8_t> data;  // bytes of a block write
    unsigned repeat = 1;        // word writes carried by one command (CH341 link data)
    std::vector<uint8_t> raw;   // the bytes of the command as received (Ethernet packet)
};

// Executes commands on a probe, applies the transport knobs and keeps the trace.
// Thread-safe for one executing thread and any number of observers.
class Engine {
   public:
    explicit Engine(Probe& probe) : probe_(probe) {}

    Probe& probe() { return probe_; }

    // Executes one command and appends its reply (knobs applied) to `reply`. `ack` adds the
    // one-byte acknowledgement of a block write (Ethernet). Returns false when the knob says
    // the connection closes now (the command is then not executed).
    bool execute(const Command& cmd, std::vector<uint8_t>& reply, bool ack = false);
    // The last command (a word write) carried `extra` more copies of its write.
    void repeat_last(unsigned extra);
    void protocol_error(const std::string& what);
    // A target reset asked for from outside (SIGUSR1) takes effect now: the front-ends call
    // this between commands, so that the reset can land in the middle of a transfer.
    void take_outside_reset();

    // Keeping the trace (the default) holds every command with its data; a long-running
    // probesim turns it off. The command count is kept either way.
    void keep_trace(bool on);
    std::vector<Command> trace() const;
    size_t commands() const;
    unsigned errors() const;
    std::vector<std::string> error_texts() const;
    void clear_trace();
    // Writes one line per register, word or block write command to `out` (null: none), flushed
    // at once, so that another process can follow what the probe was told while it runs.
    void record_to(std::FILE* out);
    // Waits at most timeout_ms until n commands have been executed (since the last clear).
    bool wait_commands(size_t n, int timeout_ms) const;

   private:
    void record(const Command& cmd);  // with mu_ held

    Probe& probe_;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<Command> trace_;
    bool keep_trace_ = true;
    std::FILE* record_ = nullptr;
    bool last_word_write_ = false;  // the last command, for repeat_last()
    uint32_t last_addr_ = 0, last_value_ = 0;
    size_t executed_ = 0;  // commands executed since the last clear_trace()
    std::vector<std::string> errors_;
    unsigned long received_ = 0;  // commands received (close-after)
    unsigned long replies_ = 0;   // replies produced (short-reply, no-reply)
};

}  // namespace probesim

#endif
