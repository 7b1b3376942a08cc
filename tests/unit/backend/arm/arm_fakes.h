// A recording fake of the two ARM profile back-ends and of the debug-port and probe services
// the ARM front calls: each call notes its name (and the arguments that matter to the routing)
// and returns fake_result; the EJTAG scan hands back fake_scan_value.
#ifndef ZOR_TEST_ARM_FAKES_H
#define ZOR_TEST_ARM_FAKES_H

#include <string>
#include <vector>

namespace arm_fake {

struct call {
    std::string name;  // "a9_g", "m3_init", "tap_sel", "spp2ejtag" ...
    long long arg;     // socket of a step, operation of a cache walk, TAP of a selection...
    long long arg2;    // cache level, written value of a scan
    bool operator==(const call&) const = default;
};

extern std::vector<call> calls;
extern int result;
extern unsigned int scan_value;

void reset();

}  // namespace arm_fake

#endif
