// A slot on probesim's 8051 target through the in-process CH341 device: one r8051 TAP at probe
// generation `gen`, the chain written from a connection record as the "Y" packet does.
#ifndef ZOR_TEST_R8051_SIM_H
#define ZOR_TEST_R8051_SIM_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "inproc.h"
#include "links_test_util.h"
#include "probe.h"
#include "r8051_tap.h"
#include "zor_ep_dbg_r8051_ocds.h"
#include "zor_ep_usb.h"

namespace r8051_test {

struct Sim {
    probesim::Probe probe;
    probesim::InprocCh341 dev{probe};

    explicit Sim(unsigned gen, const std::string& keys = "", unsigned clk = 0,
                 const std::vector<std::string>& knobs = {})
        : probe(gen)
    {
        std::string err;
        for (const std::string& k : knobs)
            EXPECT_TRUE(probesim::set_knob(probe.knobs, k, &err)) << err;
        EXPECT_TRUE(probe.set_chain("r8051", &err)) << err;
        EXPECT_TRUE(probe.set_r8051_targets({"0:r8051" + keys}, &err)) << err;
        links_test::reset_slot0(1);
        config[0].is_8051 = 1;
        config[0].fpga_ver = gen;
        config[0].r8051_clkperen = clk;
        zor_ep_usb_set_dev_override(dev.ops());
        usb_id = 0;
        EXPECT_EQ(zor_ep_pc_dr_init(), 1);
        (void)zor_ep_usb_wr_reg(101, 0x40);  // the 8051 protocol mode
        MonConf_s conf{};
        conf.DevIRLen = 4;
        EXPECT_EQ(zor_ep_r8051xc2_chain_setup(&conf), 1);
        dev.engine().clear_trace();
    }
    ~Sim()
    {
        zor_ep_usb_close();
        zor_ep_usb_set_dev_override(nullptr);
        for (const std::string& e : dev.engine().error_texts()) ADD_FAILURE() << e;
    }
    probesim::R8051Tap& tap()
    {
        return *dynamic_cast<probesim::R8051Tap*>(&probe.scan().chain.tap(0));
    }
    probesim::R8051Core& core() { return tap().core(); }

    // Register writes of the trace since the last clear, as (register, value).
    std::vector<std::pair<unsigned, unsigned>> reg_writes()
    {
        std::vector<std::pair<unsigned, unsigned>> out;
        for (const probesim::Command& c : dev.engine().trace())
            if (c.code == probesim::kRegWrite) out.emplace_back(c.addr & 0xFF, c.value & 0xFF);
        return out;
    }
    // Continuous scans (register 22 := 0x51) since the last clear.
    unsigned ctnus_scans()
    {
        unsigned n = 0;
        for (auto& w : reg_writes()) n += w.first == 22 && w.second == 0x51;
        return n;
    }
};

}  // namespace r8051_test

#endif
