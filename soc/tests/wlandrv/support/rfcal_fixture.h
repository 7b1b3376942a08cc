// The RF calibration tests start from an empty PHY register model on a reset WLAN register model
// (its virtual clock at 0) and a PHY state on channel 1 (2.4 GHz), the newer fabrication, the
// older cut. Traces are compared with hand-written golden files (golden/*.trace).
#ifndef SOC_TESTS_WLANDRV_RFCAL_FIXTURE_H
#define SOC_TESTS_WLANDRV_RFCAL_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "wlan_mac_sim.h"
#include "wlan_phy.h"
#include "wlan_phy_sim.h"

inline void rfcal_test_fault(const char* p_message)
{
    ADD_FAILURE() << "register model: " << p_message;
}

class RfcalTest : public ::testing::Test {
   protected:
    dm_struct dm{};
    uint8_t channel = 1;
    uint8_t band = 0;
    uint8_t scan = 0;
    uint8_t mp_mode = 0;
    uint8_t con_tx = 0, single_tone = 0, carrier = 0, mp_rate = 0;
    uint64_t t0 = 0;

    // Microseconds on the virtual clock since the set-up.
    uint64_t elapsed() const { return wlan_mac_sim_now_us() - t0; }

    void SetUp() override
    {
        wlan_mac_sim_reset();
        wlan_mac_sim_set_fault_handler(rfcal_test_fault);
        wlan_phy_sim_reset();
        t0 = wlan_mac_sim_now_us();
        std::memset(&dm, 0, sizeof dm);
        dm.ic_version = 1;
        dm.fab_version = 2;
        dm.channel = &channel;
        dm.band_type = &band;
        dm.is_scan_in_process = &scan;
        dm.mp_mode = &mp_mode;
        dm.rf_table.is_con_tx = &con_tx;
        dm.rf_table.is_single_tone = &single_tone;
        dm.rf_table.is_carrier_suppresion = &carrier;
        dm.rf_table.mp_rate_index = &mp_rate;
    }

    void TearDown() override { wlan_mac_sim_set_fault_handler(nullptr); }

    // One log line as the golden files spell it: "B E28 FFFFFF00 0" (hex, no leading zeros).
    static std::string line(const wlan_phy_sim_entry& e)
    {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%c %X %X %X", e.space, unsigned(e.addr), unsigned(e.mask),
                      unsigned(e.value));
        return buf;
    }

    // The log since the last clear, restricted to the given spaces (all when empty).
    static std::vector<std::string> trace(const std::string& spaces = "")
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < wlan_phy_sim_log_size(); ++i) {
            wlan_phy_sim_entry e = wlan_phy_sim_log_at(i);
            if (spaces.empty() || spaces.find(e.space) != std::string::npos) out.push_back(line(e));
        }
        return out;
    }

    // A golden file: "# ..." comments; "[name]" .. "[end]" defines a block; "@name" expands one;
    // every other line is one log line.
    static std::vector<std::string> golden(const std::string& file)
    {
        std::ifstream in(std::string(WLANDRV_GOLDEN_DIR) + "/" + file);
        EXPECT_TRUE(in.good()) << "golden file missing: " << file;
        std::map<std::string, std::vector<std::string>> blocks;
        std::vector<std::string> main;
        std::vector<std::string>* into = &main;
        std::string text;
        std::function<void(const std::string&, std::vector<std::string>*)> add =
            [&](const std::string& l, std::vector<std::string>* to) {
                if (l[0] == '@') {
                    auto it = blocks.find(l.substr(1));
                    EXPECT_NE(it, blocks.end()) << "golden block missing: " << l;
                    if (it != blocks.end())
                        for (const auto& b : it->second) to->push_back(b);
                } else {
                    to->push_back(l);
                }
            };
        while (std::getline(in, text)) {
            size_t hash = text.find('#');
            if (hash != std::string::npos) text.erase(hash);
            while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
            size_t lead = text.find_first_not_of(' ');
            if (lead == std::string::npos) continue;
            text.erase(0, lead);
            if (text == "[end]") {
                into = &main;
            } else if (text[0] == '[') {
                into = &blocks[text.substr(1, text.size() - 2)];
            } else {
                add(text, into);
            }
        }
        return main;
    }

    static void expect_trace(const std::vector<std::string>& want,
                             const std::vector<std::string>& got)
    {
        size_t n = std::min(want.size(), got.size());
        for (size_t i = 0; i < n; ++i)
            if (want[i] != got[i]) {
                ADD_FAILURE() << "write " << i << ": want \"" << want[i] << "\", got \"" << got[i]
                              << "\"";
                return;
            }
        EXPECT_EQ(want.size(), got.size()) << "trace lengths differ";
    }
};

#endif
