// CPU register names by core: the table each slot takes, exact-case names, numbers that move
// with the core model, the "$N"/"rN" forms and the plain-number fallback.
#include <gtest/gtest.h>

#include <string>

#include "console_support.h"
#include "zor_ep_parse_reg.h"

namespace {

using console_test::ConsoleTest;

enum class core {
    arm_v7,     // Cortex-A9
    arm_m,      // Cortex-M3
    arm_v8_64,  // Cortex-A53 in AArch64
    arm_v8_32,  // Cortex-A53 in AArch32
    arm_v8_m,   // ARMv8-M
    riscv,
    r8051,
    in_house,  // an in-house MIPS-family core
    mips_4k,
    mips_34k,
    c9316,
    bus_tracer,
};

void make(core k)
{
    zor_ep_conf& c = config[0];
    c.is_mips = 1;
    c.is_8051 = 0;
    c.is_riscv = 0;
    c.is_armv8_arch = 0;
    for (BOOL& a : c.is_armv8_aarch64) a = 0;
    c.armv8_el_value = 1;
    switch (k) {
        case core::arm_v7:
            c.cpu_type = 0xC09, c.is_mips = 0;
            break;
        case core::arm_m:
            c.cpu_type = 0xC23, c.is_mips = 0;
            break;
        case core::arm_v8_64:
            c.cpu_type = 0xD03, c.is_mips = 0, c.is_armv8_arch = 1, c.is_armv8_aarch64[1] = 1;
            break;
        case core::arm_v8_32:
            c.cpu_type = 0xD03, c.is_mips = 0, c.is_armv8_arch = 1;
            break;
        case core::arm_v8_m:
            c.cpu_type = 0xD21, c.is_mips = 0, c.is_armv8_arch = 1;
            break;
        case core::riscv:
            c.cpu_type = 5, c.is_mips = 0, c.is_riscv = 1;
            break;
        case core::r8051:
            c.cpu_type = 0x8051, c.is_mips = 0, c.is_8051 = 1;
            break;
        case core::in_house:
            c.cpu_type = 0x9581;
            break;
        case core::mips_4k:
            c.cpu_type = 0x4000;
            break;
        case core::mips_34k:
            c.cpu_type = 0x4034;
            break;
        case core::c9316:
            c.cpu_type = 0x9316;
            break;
        case core::bus_tracer:
            c.cpu_type = 15;
            break;
    }
}

class RegNames : public ConsoleTest {};

TEST_F(RegNames, NumbersByCore)
{
    struct row {
        core k;
        const char* name;
        unsigned int num;
    } rows[] = {
        // ARMv7-A/R
        {core::arm_v7, "cpsr", 16},
        {core::arm_v7, "CPSR", 16},
        {core::arm_v7, "r25", 16},
        {core::arm_v7, "$25", 16},
        {core::arm_v7, "R12", 12},
        {core::arm_v7, "r16", 16},
        {core::arm_v7, "r17", 0},   // no such row ...
        {core::arm_v7, "$17", 17},  // ... but "$" and digits are the number itself
        {core::arm_v7, "sp", 13},
        {core::arm_v7, "SP", 0},  // "sp" only in lower case
        {core::arm_v7, "lr", 14},
        {core::arm_v7, "LR", 0},
        {core::arm_v7, "PC", 15},
        {core::arm_v7, "$40", 40},
        {core::arm_v7, "spsr_mon", 56},
        {core::arm_v7, "sctlr", 88},
        {core::arm_v7, "scr", 91},
        {core::arm_v7, "isr", 197},
        {core::arm_v7, "r197", 197},
        {core::arm_v7, "300", 300},
        {core::arm_v7, "xpsr", 0},
        // ARMv6-M and ARMv7-M
        {core::arm_m, "xpsr", 16},
        {core::arm_m, "msp", 17},
        {core::arm_m, "primask", 28},
        {core::arm_m, "control", 31},
        {core::arm_m, "r18", 18},
        {core::arm_m, "cpsr", 0},
        // ARMv8-A in AArch64: every name exact
        {core::arm_v8_64, "sp", 31},
        {core::arm_v8_64, "SP", 0},
        {core::arm_v8_64, "pc", 32},
        {core::arm_v8_64, "PC", 0},
        {core::arm_v8_64, "cpsr", 33},
        {core::arm_v8_64, "r30", 30},
        {core::arm_v8_64, "$33", 33},
        // ARMv8-A in AArch32
        {core::arm_v8_32, "cpsr", 25},
        {core::arm_v8_32, "r16", 25},
        {core::arm_v8_32, "$16", 25},
        {core::arm_v8_32, "sp", 13},
        {core::arm_v8_32, "elr_hyp", 51},
        {core::arm_v8_32, "sctlr", 164},
        {core::arm_v8_32, "scr", 163},
        {core::arm_v8_32, "isr", 144},
        {core::arm_v8_32, "spsr_hyp", 58},
        // ARMv8-M
        {core::arm_v8_m, "cstate", 20},
        {core::arm_v8_m, "msp_ns", 24},
        {core::arm_v8_m, "psplim_ns", 31},
        {core::arm_v8_m, "xpsr", 16},
        {core::arm_v8_m, "primask", 0},
        // RISC-V harts take the ARMv7-A/R numbers
        {core::riscv, "pc", 15},
        {core::riscv, "$32", 32},
        {core::riscv, "r5", 5},
        // 8051: special-function registers by address
        {core::r8051, "r5", 5},
        {core::r8051, "R7", 7},
        {core::r8051, "acc", 224},
        {core::r8051, "ACC", 224},
        {core::r8051, "psw", 208},
        {core::r8051, "ien4", 209},
        {core::r8051, "b", 240},
        {core::r8051, "d_pagesel", 149},
        {core::r8051, "$300", 300},
        {core::r8051, "r8", 0},
        // MIPS: "$N" up to 31, names, coprocessor 0 by core model
        {core::in_house, "$31", 31},
        {core::in_house, "$40", 0},
        {core::in_house, "r5", 0},
        {core::in_house, "zero", 0},
        {core::in_house, "a3", 7},
        {core::in_house, "s8", 30},
        {core::in_house, "fp", 30},
        {core::in_house, "STATUS", 32},
        {core::in_house, "BadVaddr", 35},
        {core::in_house, "badvaddr", 35},
        {core::in_house, "pc", 37},
        {core::in_house, "PC", 0},
        {core::in_house, "DEPC", 37},
        {core::in_house, "m3h39to32", 101},
        {core::in_house, "index", 102},
        {core::mips_4k, "index", 102},
        {core::mips_34k, "index", 74},
        {core::in_house, "epc", 116},
        {core::mips_4k, "epc", 88},
        {core::mips_34k, "WatchLo1", 123},
        {core::mips_4k, "WatchLo1", 134},
        {core::mips_4k, "WatchHi1", 124},
        {core::in_house, "WatchHi3", 141},
        {core::mips_4k, "WatchHi3", 188},
        // the second MIPS table
        {core::in_house, "f31", 69},
        {core::in_house, "fenr", 291},
        {core::in_house, "config7", 323},
        {core::in_house, "count", 92},
        {core::mips_4k, "COUNT", 83},
        {core::mips_4k, "compare", 85},
        {core::in_house, "WMPExMSK7", 193},
        {core::in_house, "nosuchreg", 0},
        // the 0x9316 core
        {core::c9316, "BadVaddr", 110},
        {core::c9316, "$35", 110},
        {core::c9316, "cause", 115},
        {core::c9316, "status", 114},
        {core::c9316, "$16", 16},
        {core::c9316, "$8", 0},
        {core::c9316, "t0", 0},
        {core::c9316, "CK1", 129},
        // the bus tracer: numbers only
        {core::bus_tracer, "$12", 12},
        {core::bus_tracer, "12", 12},
        {core::bus_tracer, "sp", 0},
    };
    for (const row& r : rows) {
        make(r.k);
        SCOPED_TRACE(std::string(r.name) + " on core " + std::to_string(config[0].cpu_type));
        EXPECT_EQ(zor_ep_parse_reg_num(r.name), r.num);
    }
}

TEST_F(RegNames, TheSecondMipsTableAlone)
{
    make(core::in_house);
    EXPECT_EQ(zor_ep_parse_reg_num2("perfcnt3"), 204u);
    EXPECT_EQ(zor_ep_parse_reg_num2("PERFCNT3"), 204u);
    EXPECT_EQ(zor_ep_parse_reg_num2("epc"), 0u);  // a first-table name
    EXPECT_EQ(zor_ep_parse_reg_num2(nullptr), 0u);
}

}  // namespace
