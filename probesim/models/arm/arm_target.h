// probesim: what sits behind an ARM debug port (`--target TAP:arm,...`): the wire, the access
// ports, the system of buses, ROM tables and debug blocks, and the stand-in cores.
#ifndef PROBESIM_ARM_TARGET_H
#define PROBESIM_ARM_TARGET_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "arm_bus.h"
#include "arm_dp.h"
#include "coresight.h"
#include "cortex_m.h"
#include "debug_blocks.h"
#include "mem_ap.h"

namespace probesim {

struct ArmTarget {
    unsigned tap = 0;
    bool swd = false;              // wire=swd: an SW-DP instead of a JTAG-DP TAP
    std::string system = "m";      // m, a7, a8, none
    std::vector<std::string> aps;  // ahb, apb, jtag, none; empty: the system's
    unsigned cores = 1;
    std::string core;                                 // empty: the system's default
    uint32_t part = 0;                                // the cores' part number; 0: the core's
    std::vector<std::pair<uint32_t, uint32_t>> rams;  // empty: 128 KB at 0x20000000
    std::string rom;  // a file of ROM tables in place of the system's
    uint32_t idcode = 0x4BA00477u;
    uint32_t dpidr = ArmDp::kDefaultDpidr;
    unsigned tarinc = 0;
    bool spiden = true;
    // system m: the Cortex-M core (cortex_m.h). Negative: the core's default.
    std::string elf;  // a program loaded before the reset
    int fpb = -1;     // FPB revision 1 or 2
    int dwt = -1;     // DWT comparators
    int cache = -1, secure = -1;
    // systems a7 and a8: the halted core's executor (ar_core.h).
    std::string state;             // a8: a64 (default) or a32
    int64_t clidr = -1;            // CLIDR in place of the core's
    std::vector<uint32_t> ccsidr;  // CCSIDR for CSSELR 0, 1, ... in place of the core's
    int brps = -1, wrps = -1;      // breakpoint and watchpoint comparators (-1: the core's)
    bool keep_sysregs = false;     // sysregs=keep (ar_core.h)
    bool run = false;              // a8: run=1, the core runs its program from the start
};

// "TAP:arm[,key=value]...": false (with a reason naming the key) for a bad spec.
bool parse_arm_target(const std::string& text, ArmTarget* t, std::string* err);
std::string arm_target_help();
// The family word of a --target spec ("mips", "arm", ...), or empty.
std::string target_family(const std::string& text);

// The parts of a built system the tests and the engine look at.
struct ArmSystem {
    ArmTarget spec;
    std::shared_ptr<ArmDp> dp;
    std::shared_ptr<ArmBus> ahb, apb;  // the AHB-AP's and the APB-AP's buses (may be null)
    std::vector<std::shared_ptr<MemAp>> mem_aps;  // by AP number (null where not a MEM-AP)
    std::vector<std::shared_ptr<ScsBlock>> scs;
    std::vector<std::shared_ptr<V7DebugBlock>> v7;
    std::vector<std::shared_ptr<V8DebugBlock>> v8;
    std::vector<std::shared_ptr<CtiBlock>> ctis;  // a7, a8: one per core
    int ahb_ap = -1, apb_ap = -1;                 // the first AHB and APB MEM-AP numbers
    // The Cortex-M core of system m (last: it goes before the bus whose RAM it maps).
    std::shared_ptr<CortexM> cpu;
};

// Makes the JTAG-AP of an `aps=` list (the engine's JTAG-AP model).
using JtagApMaker = std::function<std::shared_ptr<AccessPort>()>;

// Builds the system; false (with a reason) for one that cannot be built (a bad rom= file:
// the reason names its line).
bool build_arm_system(const ArmTarget& t, const ArmKnobs& knobs, const JtagApMaker& jtag_ap,
                      std::shared_ptr<ArmSystem>* out, std::string* err);

// The ARM knobs of --knob: true when `spec` names one (`*err` set when its value is bad).
bool set_arm_knob(ArmKnobs& knobs, const std::string& spec, bool* taken, std::string* err);
std::string arm_knob_help();

// Reads a rom= file onto `bus`; the BASE value for the AP in `*base`.
bool load_rom_file(const std::string& path, ArmBus& bus, uint32_t* base, std::string* err);

}  // namespace probesim

#endif
