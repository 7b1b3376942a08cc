// A RISC-V slot on probesim's in-process link: one riscv TAP (7 address bits) with the debug
// module and hart of `keys`, selected as the TAP layer selects it (the RISC-V mode of register
// 101), so that the DTM scans and the transfer engine reach the model.
#ifndef ZOR_TEST_RISCV_SIM_H
#define ZOR_TEST_RISCV_SIM_H

#include <string>
#include <vector>

#include "sim_slot.h"
#include "zor_ep_dbg_riscv.h"
#include "zor_ep_probe_map.h"

namespace riscv_test {

struct Sim : simslot::Sim {
    explicit Sim(const std::string& keys = "", std::vector<std::string> knobs = {})
        : simslot::Sim(0x30, "riscv", std::move(knobs))
    {
        std::string err;
        EXPECT_TRUE(probe.set_riscv_targets({"0:riscv" + keys}, &err)) << err;
        zor_ep_conf& c = config[0];
        c.is_riscv = 1;
        c.riscv_abit_len = 7;
        c.tap_num = 0;
        c.acc_tap_num = 1;
        (void)zor_ep_pc_dr_set_reg(18, 0x10);
        (void)zor_ep_pc_dr_set_reg(101, ZOR_EP_MODE_RISCV);
        clear();
    }
    probesim::DebugModule& dm() { return probe.scan().chain.riscv()->dm(); }
    probesim::RiscvHart& hart() { return dm().hart(0); }
};

}  // namespace riscv_test

#endif
