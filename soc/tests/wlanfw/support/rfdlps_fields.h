// The RF calibration fields kept across power gating, one table for the tests of both builds:
// where each field sits in the two packed words, which RF register bits the pack reads and
// which the restore writes. rfdlps_round_trip checks every field through both directions.
#ifndef SOC_TESTS_WLANFW_RFDLPS_FIELDS_H
#define SOC_TESTS_WLANFW_RFDLPS_FIELDS_H

#include <gtest/gtest.h>

#include <cstdint>

#include "wlan_mac_sim.h"
#include "wlanfw_rfdlps.h"

struct RfDlpsField {
    const char* name;
    unsigned word, lo, width;    // in the packed words
    uint32_t from_reg;           // the RF register the pack reads (offset from 0x40083000)
    unsigned from_lo;            //   and the field's lowest bit there
    uint32_t to_reg;             // the register the restore writes
    unsigned to_lo;
};

inline constexpr RfDlpsField kRfDlpsFields[] = {
    {"X2K_DATA1", 0, 0, 1, 0xB20, 18, 0xB20, 18},
    {"X2K_DATA2", 0, 1, 1, 0xB20, 17, 0xB20, 17},
    {"X2K_DATA3", 0, 2, 4, 0xB20, 13, 0xB20, 13},
    {"X2K_DATA4", 0, 6, 3, 0xB20, 3, 0xB20, 3},
    {"SYN_AAC_DATA1", 0, 9, 2, 0xA88, 6, 0xA90, 10},
    {"SYN_AAC_DATA2", 0, 11, 5, 0xA8C, 15, 0xA90, 12},
    {"SYNLP_AAC_DATA1", 0, 16, 2, 0xA54, 6, 0xA5C, 10},
    {"SYNLP_AAC_DATA2", 0, 18, 5, 0xA58, 15, 0xA5C, 12},
    {"RCK_DATA", 0, 23, 5, 0x86C, 15, 0x870, 10},
    {"LOK_DATA", 1, 0, 12, 0x960, 8, 0x960, 8},
    {"LCK_DATA1", 1, 16, 8, 0xA88, 0, 0xA88, 0},
    {"LCK_DATA2", 1, 24, 8, 0xA54, 0, 0xA54, 0},
};

inline uint32_t rfdlps_reg(uint32_t off)
{
    return wlan_mac_sim_peek32(0x40083000u + off);
}

// Each field alone, with its largest value and with a pattern: the pack puts it where the
// table says, and the restore of a word holding only that field writes it back into its
// register bits.
inline void rfdlps_round_trip()
{
    for (const RfDlpsField& f : kRfDlpsFields) {
        const uint32_t max = (1u << f.width) - 1u;
        for (uint32_t v : {max, 0x5u & max, 1u}) {
            for (const RfDlpsField& g : kRfDlpsFields) {
                wlan_mac_sim_poke32(0x40083000u + g.from_reg, 0);
                wlan_mac_sim_poke32(0x40083000u + g.to_reg, 0);
            }
            wlan_mac_sim_poke32(0x40083000u + f.from_reg, v << f.from_lo);
            uint32_t words[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
            RfDlpsParmPack(words);
            EXPECT_EQ((words[f.word] >> f.lo) & max, v) << f.name << " " << v;

            for (const RfDlpsField& g : kRfDlpsFields)
                wlan_mac_sim_poke32(0x40083000u + g.to_reg, 0xFFFFFFFFu);
            uint32_t only[2] = {0, 0};
            only[f.word] = v << f.lo;
            RfDlpsParmRestore(only);
            EXPECT_EQ((rfdlps_reg(f.to_reg) >> f.to_lo) & max, v) << f.name << " " << v;
        }
    }
}

#endif
