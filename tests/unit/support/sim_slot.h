// Slot 0 (and the others) talking to probesim's in-process link, for the TAP and bring-up tests.
#ifndef TAP_SIM_SLOT_H
#define TAP_SIM_SLOT_H

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "inproc.h"
#include "probe.h"
#include "zor_ep_conf.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_probe_ctl.h"

namespace simslot {

inline void no_sleep(unsigned) {}

inline void reset_slot(int s, unsigned gen)
{
    zor_ep_conf_set_defaults(s);
    config[s].if_type = ZOR_EP_IF_USB;
    config[s].virtual_jtag_en = 0;
    config[s].quit_dead_without_input = 1;
    config[s].error_no_exit = 1;
    config[s].wr_dbg2file = 0;
    config[s].log_file_hdl = nullptr;
    config[s].fpga_ver = gen;
}

struct Sim {
    probesim::Probe probe;
    probesim::InprocLink link;

    explicit Sim(unsigned gen, const std::string& chain, std::vector<std::string> knobs = {})
        : probe(gen), link(probe)
    {
        std::string err;
        for (const std::string& k : knobs)
            EXPECT_TRUE(probesim::set_knob(probe.knobs, k, &err)) << err;
        EXPECT_TRUE(probe.set_chain(chain, &err)) << err;
        acc_num = 0;
        for (int s = 0; s < 4; ++s) reset_slot(s, gen);
        for (int id = 0; id < ZOR_EP_LINK_COUNT; ++id)
            zor_ep_pc_dr_set_link_override((zor_ep_link_id)id, nullptr);
        zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_USB, link.ops());
        zor_ep_plat_set_sleep_hook(no_sleep);
    }
    ~Sim()
    {
        zor_ep_plat_set_sleep_hook(nullptr);
        zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_USB, nullptr);
        acc_num = 0;
        for (int s = 0; s < 4; ++s) reset_slot(s, 0x30);
    }
    // Register writes the probe received, in order: (register, value).
    std::vector<std::pair<unsigned, unsigned>> reg_writes() const
    {
        std::vector<std::pair<unsigned, unsigned>> v;
        for (const probesim::Command& c : const_cast<probesim::InprocLink&>(link).engine().trace())
            if (c.code == probesim::kRegWrite) v.emplace_back(c.addr & 0xFF, c.value & 0xFF);
        return v;
    }
    void clear() { link.engine().keep_trace(false), link.engine().keep_trace(true); }
};

}  // namespace simslot

#endif
