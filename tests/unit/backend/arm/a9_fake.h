// A debug-port fake for the A/R-profile back-end: a tiny core behind a register file of debug
// and CTI registers. Halt requests (DBGDRCR.HRQ, a CTI pulse on channel 0) stop the core unless
// a test says it never halts or halts only after a warm reset; restart requests (DRCR.RRQ, a
// pulse on channel 1) let it run. The core's registers answer the instruction reads and the
// general-register list; every debug-register write, executed instruction, register write and
// sent stop reply is recorded in order.
#ifndef ZOR_TEST_A9_FAKE_H
#define ZOR_TEST_A9_FAKE_H

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace a9_fake {

constexpr unsigned int DBG = 0x80010000u, CTI = 0x80018000u;

struct state {
    bool v8 = false;
    bool halted = false;
    bool never_halts = false;
    bool halts_after_reset = false;
    bool reset_seen = false;
    bool list_ok = true;                        // the system-register list
    unsigned int moe = 0;                       // ARMv7 DBGDSCR.MOE of the stop
    unsigned int status = 0x13;                 // ARMv8 EDSCR.STATUS of the stop
    unsigned int edscr_el = 1;                  // ARMv8 EL and RW of the stop
    unsigned int edscr_rw = 0xF;                // one bit per level
    unsigned int ctrl = 0;                      // the writable DSCR bits
    std::map<unsigned int, unsigned int> regs;  // other debug and CTI registers by address
    unsigned long long r[36] = {};              // the core's registers (enum numbering)
    std::map<unsigned int, unsigned char> mem;  // target memory
    std::vector<std::pair<unsigned int, unsigned int>> writes;  // debug/CTI address, value
    std::vector<unsigned int> executed;                         // instruction words
    std::vector<std::pair<unsigned int, unsigned long long>> reg_writes;
    std::vector<std::string> sent;  // stop replies
    unsigned int prsr_reads = 0, dscr_reads = 0, core_reads = 0, list_reads = 0;
    std::vector<std::pair<unsigned int, unsigned int>> mem_writes;  // address, bytes
    // Values a debug register gives read after read (then its stored value); reads of
    // `fail_addr` fail (0: none).
    std::map<unsigned int, std::deque<unsigned int>> script;
    unsigned int fail_addr = 0;
    std::vector<unsigned int> reads;  // the scripted registers' reads, in order
};

extern state s;
void reset();
// The values written to the debug register at `offset` (CTI: CTI + offset), in order.
std::vector<unsigned int> writes_to(unsigned int addr);

}  // namespace a9_fake

#endif
