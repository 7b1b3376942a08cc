// The probe services behind the vendor "Q" words in the ARM back-end's tests: the EJTAG scan
// (recorded, its capture scripted) and the target-memory test operations on a word memory that
// can hold a stuck bit and an address alias.
#ifndef ZOR_TEST_VENDOR_FAKE_H
#define ZOR_TEST_VENDOR_FAKE_H

#include <map>
#include <string>
#include <vector>

namespace vendor_fake {

struct scan {
    unsigned int reg_num;
    bool write;
    unsigned int value;
    bool operator==(const scan&) const = default;
};

struct state {
    std::map<unsigned int, unsigned int> mem;
    unsigned int stuck_low = 0;     // bits that always read 0
    unsigned int alias_mask = ~0u;  // addresses are taken through this mask
    unsigned int capture = 0;       // what a scan captures
    std::vector<scan> scans;
    std::vector<std::string> calls;  // tap_sel, mem_scan, partial_write, partial_read, set_tck
    unsigned int mem_writes = 0;
};

extern state v;
void reset();

}  // namespace vendor_fake

#endif
