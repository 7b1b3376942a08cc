// A debug-port fake for the M-profile back-end: the System Control Space as a word memory with
// the few registers that act (DHCSR halts and resumes, DFSR clears by writing ones, DWT
// FUNCTION reports MATCHED when a test says so), the register read-out from a word list, and
// every access recorded in order. The probe services the bring-up calls do nothing; the stop
// replies the poll sends are kept.
#ifndef ZOR_TEST_M3_FAKE_H
#define ZOR_TEST_M3_FAKE_H

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace m3_fake {

struct access {
    bool write;
    unsigned int addr;
    unsigned int size;  // 1, 2 or 4
    unsigned int value;
    bool operator==(const access&) const = default;
};

struct state {
    std::map<unsigned int, unsigned int> mem;  // words by aligned address
    std::vector<access> log;                   // every bus access, in order
    std::vector<std::string> sent;             // stop replies the poll sent
    unsigned int regs[128] = {};               // what the register read-out returns
    bool halted = true;
    bool never_halts = false;  // C_HALT is ignored
    bool sleeping = false;
    bool no_datavmatch = false;  // DWT FUNCTION drops DATAVMATCH (no value matching)
    unsigned int matched = 0;    // DWT comparators whose FUNCTION reads MATCHED
    unsigned int fail_addr = 0;  // an address whose accesses fail (0: none)
    // The MEM-AP's byte order (CFG.BE): a little-endian one carries the byte at TAR[1:0] = n on
    // DRW bits 8n+7..8n and a word's lowest-addressed byte in bits 7..0; a big-endian one
    // counts both from bit 31. `mem` holds the words as DRW carries them.
    bool big_endian_ap = false;
    std::map<unsigned int, unsigned int> ccsidr;              // CCSIDR by the CSSELR value
    std::map<unsigned int, std::deque<unsigned int>> script;  // values read after read
    unsigned int dhcsr_reads = 0;
    unsigned int read_outs = 0;
};

extern state s;
void reset();
// The writes to `addr`, in order.
std::vector<unsigned int> writes_to(unsigned int addr);
// Every write, in order, as (address, value).
std::vector<std::pair<unsigned int, unsigned int>> writes();
// The DRW lanes of a transfer of `size` bytes at `a` (all four for a word).
unsigned int lane_mask(unsigned int a, unsigned int size);
// The memory byte at `a` in the MEM-AP's byte order, and its write.
unsigned int byte_at(unsigned int a);
void set_byte(unsigned int a, unsigned int v);

}  // namespace m3_fake

#endif
