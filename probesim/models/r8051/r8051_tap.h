// probesim: the 8051 TAP and the on-chip debug unit behind it (OCDS): the OCDS registers
// 64..111 reached by one access word (value << 8 | register << 1 | read), the core's run
// control (run, step, halt, injected instructions, reset), the memory-access register, the
// breakpoint comparators and the trap. The core (r8051_core.h) sits inside.
//
// Instructions: 1 the identification word (32 bits), 10 the memory-access byte (8 bits, in
// the mode of `ocdsmac`), 11 the OCDS register access (reached by the probe's continuous
// two-part scan, `access`); every other code BYPASS.
#ifndef PROBESIM_R8051_TAP_H
#define PROBESIM_R8051_TAP_H

#include <cstdint>
#include <string>

#include "r8051_core.h"
#include "tap.h"

namespace probesim {

constexpr uint32_t kR8051Idcode = 0x2B00E04Du;
constexpr unsigned kR8051IrLen = 4;

// OCDS register numbers and lengths.
enum : unsigned {
    kOcdsCtrl = 64,
    kOcdsAcc = 65,
    kOcdsPc = 66,
    kOcdsInstr = 67,
    kOcdsMac = 68,
    kOcdsTrc = 69,
    kOcdsIdcode = 110,
    kOcdsMemAcc = 111,
};
// The length in bits of OCDS register `reg` (64..111); 0 outside.
unsigned ocds_len(unsigned reg);

// `ocdsctrl` bits.
enum : uint32_t {
    kCtrlStep = 0x002,     // with 0x04: one instruction; reads 0 once it is done
    kCtrlHaltReq = 0x004,  // halt (0x14), step (0x16), execute (0x117)
    kCtrlHalted = 0x008,   // reads 1 while the core is halted
    kCtrlRun = 0x010,      // with bit 2 clear: run
    kCtrlReset = 0x020,    // a reset pulse (0x34)
    kCtrlExec = 0x100,     // with 0x17: execute `ocdsinstr` once; with 0x15: code write set-up
    kCtrlTrap = 0x400,     // reads 1 after a stop on the trap
};

struct R8051Config {
    std::string ihx;           // program (Intel HEX), none: code memory all 0
    unsigned comparators = 4;  // breakpoint comparator groups 0..8
    bool pmw = true;           // PCON bit 4 writable: MOVX reaches program memory
    unsigned banks = 2;        // banks of the 0x8000..0xFFFF windows
    uint32_t idcode = kR8051Idcode;
    unsigned ir_len = kR8051IrLen;
    bool no_halt = false;  // the knob: halt requests are ignored while the core runs
};

class R8051Tap : public Tap {
   public:
    explicit R8051Tap(const R8051Config& cfg = R8051Config{});

    enum : uint32_t { kIdcodeIr = 1, kMemAccIr = 10, kOcdsIr = 11 };

    R8051Core& core() { return core_; }
    const R8051Config& config() const { return cfg_; }
    bool halted() const { return halted_; }
    bool no_halt = false;

    // One OCDS register access: the register's value before it (its low `nbits`), and for a
    // write the new value from `word` >> 8. The core first runs its slice.
    uint32_t access(uint32_t word, unsigned nbits);
    // The memory-access register: one byte at DPTR in the mode of `ocdsmac` (DPTR + 1).
    uint8_t memacc_read();
    void memacc_write(uint8_t v);
    uint8_t mac() const { return mac_; }

    // A running core executes at most this many instructions at every access of the TAP.
    static constexpr unsigned kSlice = 5000;
    void advance(unsigned count = kSlice);

    unsigned dr_len() const override;
    Bits dr_capture() override;
    void dr_update(const Bits& bits) override;

   private:
    uint32_t read(unsigned reg);
    void write(unsigned reg, uint32_t v);
    void write_ctrl(uint32_t v);
    void step_one();
    bool code_hit();
    bool movx_hit();
    void clear_hits();

    R8051Config cfg_;
    R8051Core core_;
    bool halted_ = true;
    bool trap_ = false;
    uint32_t ctrl_ = 0x14;  // what was written last
    uint32_t instr_ = 0;
    uint8_t mac_ = 0, trc_ = 0;
    struct Group {
        uint32_t d = 0, dm = 0, a = 0, am = 0, c = 0;
        bool hit = false;
    } groups_[8];
};

}  // namespace probesim

#endif
