// Banked, system and floating-point register lists (see the header).
#include "zor_ep_probe_arm_banked.h"

#include <initializer_list>
#include <string_view>

#include "zor_ep_global.h"
#include "zor_ep_probe_arm_ap_mem.h"
#include "zor_ep_probe_arm_batch.h"
#include "zor_ep_probe_arm_core.h"
#include "zor_ep_probe_arm_list.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_probe_msg.h"

namespace {

zor_ep_conf& cur()
{
    return config[acc_num];
}

// MRS X0 encodings as the assembler gives them (llvm-mc 14, "mrs x0, NAME"); registers that
// are placeholders in every state and write-only ones carry 0.
const zor_ep_arm_a64_slot kA64[] = {
    {"CURRENT_EL", 0x00000000, 1, 'Z', 'R'},        // 36
    {"DAIF", 0xD53B4220, 1, 'Z', 'N'},              // 37
    {"DLR_EL0", 0xD53B4520, 2, 'A', 'a'},           // 38
    {"DSPSR_EL0", 0xD53B4500, 1, 'A', 'a'},         // 39
    {"ELR_EL1", 0xD5384020, 2, 'B', 'a'},           // 40
    {"ELR_EL2", 0xD53C4020, 2, 'D', '2'},           // 41
    {"ELR_EL3", 0xD53E4020, 2, 'E', '3'},           // 42
    {"NZCV", 0xD53B4200, 1, 'Z', 'N'},              // 43
    {"SP_EL0", 0xD5384100, 2, 'Z', 'a'},            // 44
    {"SP_EL1", 0xD53C4100, 2, 'D', '2'},            // 45
    {"SP_EL2", 0xD53E4100, 2, 'E', '3'},            // 46
    {"SP_EL3", 0x00000000, 2, 'Z', 'N'},            // 47
    {"SPSEL", 0xD5384200, 1, 'Z', 'N'},             // 48
    {"SPSR_EL1", 0xD5384000, 1, 'B', 'a'},          // 49
    {"SPSR_EL2", 0xD53C4000, 1, 'D', '2'},          // 50
    {"SPSR_EL3", 0xD53E4000, 1, 'E', '3'},          // 51
    {"SPSR_ABT", 0xD53C4320, 1, 'D', '2'},          // 52
    {"SPSR_FIQ", 0xD53C4360, 1, 'D', '2'},          // 53
    {"SPSR_IRQ", 0xD53C4300, 1, 'D', '2'},          // 54
    {"SPSR_UND", 0xD53C4340, 1, 'D', '2'},          // 55
    {"ACTLR_EL1", 0xD5381020, 2, 'B', 'a'},         // 60
    {"ACTLR_EL2", 0xD53C1020, 2, 'D', '2'},         // 61
    {"ACTLR_EL3", 0xD53E1020, 2, 'E', '3'},         // 62
    {"AFSR0_EL1", 0xD5385100, 1, 'B', 'a'},         // 63
    {"AFSR0_EL2", 0xD53C5100, 1, 'D', '2'},         // 64
    {"AFSR0_EL3", 0xD53E5100, 1, 'E', '3'},         // 65
    {"AFSR1_EL1", 0xD5385120, 1, 'Z', 'a'},         // 66
    {"AFSR1_EL2", 0xD53C5120, 1, 'D', '2'},         // 67
    {"AFSR1_EL3", 0xD53E5120, 1, 'E', '3'},         // 68
    {"AIDR_EL1", 0xD53900E0, 1, 'Z', 'R'},          // 69
    {"AMAIR_EL1", 0xD538A300, 2, 'Z', 'a'},         // 70
    {"AMAIR_EL2", 0xD53CA300, 2, 'D', '2'},         // 71
    {"AMAIR_EL3", 0xD53EA300, 2, 'E', '3'},         // 72
    {"CCSIDR_EL1", 0xD5390000, 1, 'Z', 'R'},        // 73
    {"CLIDR_EL1", 0xD5390020, 1, 'Z', 'R'},         // 74
    {"CONTEXTIDR_EL1", 0xD538D020, 1, 'Z', 'a'},    // 75
    {"CPACR_EL1", 0xD5381040, 1, 'Z', 'a'},         // 76
    {"CPTR_EL2", 0xD53C1140, 1, 'D', '2'},          // 77
    {"CPTR_EL3", 0xD53E1140, 1, 'E', '3'},          // 78
    {"CSSELR_EL1", 0xD53A0000, 1, 'C', 'a'},        // 79
    {"CTR_EL0", 0xD53B0020, 1, 'C', 'R'},           // 80
    {"DACR32_EL2", 0xD53C3000, 1, 'D', '2'},        // 81
    {"DCZID_EL0", 0xD53B00E0, 1, 'A', 'R'},         // 82
    {"ESR_EL1", 0xD5385200, 1, 'B', 'a'},           // 83
    {"ESR_EL2", 0xD53C5200, 1, 'D', '2'},           // 84
    {"ESR_EL3", 0xD53E5200, 1, 'E', '3'},           // 85
    {"FAR_EL1", 0xD5386000, 2, 'B', 'a'},           // 86
    {"FAR_EL2", 0xD53C6000, 2, 'D', '2'},           // 87
    {"FAR_EL3", 0xD53E6000, 2, 'E', '3'},           // 88
    {"FPEXC32_EL2", 0xD53C5300, 1, 'Z', 'N'},       // 89
    {"HACR_EL2", 0xD53C11E0, 1, 'D', '2'},          // 90
    {"HCR_EL2", 0xD53C1100, 2, 'D', '2'},           // 91
    {"HPFAR_EL2", 0xD53C6080, 2, 'D', '2'},         // 92
    {"HSTR_EL2", 0xD53C1160, 1, 'D', '2'},          // 93
    {"ID_AA64AFR0_EL1", 0xD5380580, 2, 'C', 'R'},   // 94
    {"ID_AA64AFR1_EL1", 0xD53805A0, 2, 'C', 'R'},   // 95
    {"ID_AA64DFR0_EL1", 0xD5380500, 2, 'C', 'R'},   // 96
    {"ID_AA64DFR1_EL1", 0xD5380520, 2, 'C', 'R'},   // 97
    {"ID_AA64ISAR0_EL1", 0xD5380600, 2, 'C', 'R'},  // 98
    {"ID_AA64ISAR1_EL1", 0xD5380620, 2, 'C', 'R'},  // 99
    {"ID_AA64MMFR0_EL1", 0xD5380700, 2, 'C', 'R'},  // 100
    {"ID_AA64MMFR1_EL1", 0xD5380720, 2, 'C', 'R'},  // 101
    {"ID_AA64PFR0_EL1", 0xD5380400, 2, 'C', 'R'},   // 102
    {"ID_AA64PFR1_EL1", 0xD5380420, 2, 'C', 'R'},   // 103
    {"ID_AFR0_EL1", 0xD5380160, 1, 'C', 'R'},       // 104
    {"ID_DFR0_EL1", 0xD5380140, 1, 'C', 'R'},       // 105
    {"ID_ISAR0_EL1", 0xD5380200, 1, 'C', 'R'},      // 106
    {"ID_ISAR1_EL1", 0xD5380220, 1, 'C', 'R'},      // 107
    {"ID_ISAR2_EL1", 0xD5380240, 1, 'C', 'R'},      // 108
    {"ID_ISAR3_EL1", 0xD5380260, 1, 'C', 'R'},      // 109
    {"ID_ISAR4_EL1", 0xD5380280, 1, 'C', 'R'},      // 110
    {"ID_ISAR5_EL1", 0xD53802A0, 1, 'C', 'R'},      // 111
    {"ID_MMFR0_EL1", 0xD5380180, 1, 'C', 'R'},      // 112
    {"ID_MMFR1_EL1", 0xD53801A0, 1, 'C', 'R'},      // 113
    {"ID_MMFR2_EL1", 0xD53801C0, 1, 'C', 'R'},      // 114
    {"ID_MMFR3_EL1", 0xD53801E0, 1, 'C', 'R'},      // 115
    {"ID_PFR0_EL1", 0xD5380100, 1, 'C', 'R'},       // 116
    {"ID_PFR1_EL1", 0xD5380120, 1, 'C', 'R'},       // 117
    {"IFSR32_EL2", 0xD53C5020, 1, 'D', 'a'},        // 118
    {"ISR_EL1", 0xD538C100, 1, 'C', 'R'},           // 119
    {"MAIR_EL1", 0xD538A200, 2, 'B', 'a'},          // 120
    {"MAIR_EL2", 0xD53CA200, 2, 'D', '2'},          // 121
    {"MAIR_EL3", 0xD53EA200, 2, 'E', '3'},          // 122
    {"MIDR_EL1", 0xD5380000, 1, 'C', 'R'},          // 123
    {"MPIDR_EL1", 0xD53800A0, 2, 'C', 'R'},         // 124
    {"MVFR0_EL1", 0xD5380300, 1, 'C', 'R'},         // 125
    {"MVFR1_EL1", 0xD5380320, 1, 'C', 'R'},         // 126
    {"MVFR2_EL1", 0xD5380340, 1, 'C', 'R'},         // 127
    {"PAR_EL1", 0xD5387400, 2, 'C', 'a'},           // 128
    {"REVIDR_EL1", 0xD53800C0, 1, 'C', 'R'},        // 129
    {"RMR_EL1", 0xD538C040, 1, 'Z', 'N'},           // 130
    {"RMR_EL2", 0xD53CC040, 1, 'Z', 'N'},           // 131
    {"RMR_EL3", 0xD53EC040, 1, 'Z', 'N'},           // 132
    {"RVBAR_EL1", 0xD538C020, 2, 'Z', 'R'},         // 133
    {"RVBAR_EL2", 0xD53CC020, 2, 'Z', 'R'},         // 134
    {"RVBAR_EL3", 0xD53EC020, 2, 'Z', 'R'},         // 135
    {"SCR_EL3", 0xD53E1100, 1, 'E', '3'},           // 136
    {"SCTLR_EL1", 0xD5381000, 1, 'B', 'a'},         // 137
    {"SCTLR_EL2", 0xD53C1000, 1, 'D', '2'},         // 138
    {"SCTLR_EL3", 0xD53E1000, 1, 'E', '3'},         // 139
    {"TCR_EL1", 0xD5382040, 2, 'B', 'a'},           // 140
    {"TCR_EL2", 0xD53C2040, 2, 'D', '2'},           // 141
    {"TCR_EL3", 0xD53E2040, 2, 'E', '3'},           // 142
    {"TPIDR_EL0", 0xD53BD040, 2, 'A', 'a'},         // 143
    {"TPIDR_EL1", 0xD538D080, 2, 'C', 'a'},         // 144
    {"TPIDR_EL2", 0xD53CD040, 2, 'D', '2'},         // 145
    {"TPIDR_EL3", 0xD53ED040, 2, 'E', '3'},         // 146
    {"TPIDRRO_EL0", 0xD53BD060, 2, 'A', 'a'},       // 147
    {"TTBR0_EL1", 0xD5382000, 2, 'B', 'a'},         // 148
    {"TTBR0_EL2", 0xD53C2000, 2, 'D', '2'},         // 149
    {"TTBR0_EL3", 0xD53E2000, 2, 'E', '3'},         // 150
    {"TTBR1_EL1", 0xD5382020, 2, 'B', 'a'},         // 151
    {"VBAR_EL1", 0xD538C000, 2, 'B', 'a'},          // 152
    {"VBAR_EL2", 0xD53CC000, 2, 'D', '2'},          // 153
    {"VBAR_EL3", 0xD53EC000, 2, 'E', '3'},          // 154
    {"VMPIDR_EL2", 0xD53C00A0, 2, 'D', '2'},        // 155
    {"VPIDR_EL2", 0xD53C0000, 1, 'D', '2'},         // 156
    {"VTCR_EL2", 0xD53C2140, 1, 'D', '2'},          // 157
    {"VTTBR_EL2", 0xD53C2100, 2, 'D', '2'},         // 158
    {"MDCCINT_EL1", 0xD5300200, 1, 'C', 'a'},       // 159
    {"MDCCSR_EL0", 0xD5330100, 1, 'A', 'R'},        // 160
    {"MDCR_EL2", 0xD53C1120, 1, 'D', '2'},          // 161
    {"MDCR_EL3", 0xD53E1320, 1, 'E', '3'},          // 162
    {"MDRAR_EL1", 0xD5301000, 2, 'C', 'R'},         // 163
    {"MDSCR_EL1", 0xD5300240, 1, 'C', 'a'},         // 164
    {"OSDLR_EL1", 0xD5301380, 1, 'C', 'a'},         // 165
    {"OSDTRRX_EL1", 0xD5300040, 1, 'C', 'a'},       // 166
    {"OSDTRTX_EL1", 0xD5300340, 1, 'C', 'a'},       // 167
    {"OSECCR_EL1", 0xD5300640, 1, 'C', 'a'},        // 168
    {"OSLAR_EL1", 0xD5301080, 1, 'Z', 'a'},         // 169, write-only: MSR form + bit 21
    {"OSLSR_EL1", 0xD5301180, 1, 'C', 'R'},         // 170
    {"SDER32_EL3", 0xD53E1120, 1, 'E', '3'},        // 171
    {"PMCR_EL0", 0xD53B9C00, 1, 'E', 'P'},          // 172
    {"PMCCFILTR_EL0", 0xD53BEFE0, 1, 'E', 'P'},     // 173
    {"PMCCNTR_EL0", 0xD53B9D00, 2, 'E', 'P'},       // 174
    {"PMCEID0_EL0", 0xD53B9CC0, 1, 'E', 'R'},       // 175
    {"PMCEID1_EL0", 0xD53B9CE0, 1, 'E', 'R'},       // 176
    {"PMCNTENCLR_EL0", 0xD53B9C40, 1, 'E', 'P'},    // 177
    {"PMCNTENSET_EL0", 0xD53B9C20, 1, 'E', 'P'},    // 178
    {"PMINTENCLR_EL1", 0xD5389E40, 1, 'E', 'P'},    // 179
    {"PMINTENSET_EL1", 0xD5389E20, 1, 'E', 'P'},    // 180
    {"PMOVSCLR_EL0", 0xD53B9C60, 1, 'E', 'P'},      // 181
    {"PMOVSSET_EL0", 0xD53B9E60, 1, 'E', 'P'},      // 182
    {"PMSELR_EL0", 0xD53B9CA0, 1, 'E', 'P'},        // 183
    {"PMSWINC_EL0", 0x00000000, 1, 'Z', 'P'},       // 184
    {"PMUSERENR_EL0", 0xD53B9E00, 1, 'E', 'P'},     // 185
    {"PMXEVCNTR_EL0", 0xD53B9D40, 1, 'E', 'P'},     // 186
    {"PMXEVTYPER_EL0", 0xD53B9D20, 1, 'E', 'P'},    // 187
    {"CNTFRQ_EL0", 0xD53BE000, 1, 'E', 'P'},        // 188
    {"CNTHCTL_EL2", 0xD53CE100, 1, 'D', 'P'},       // 189
    {"CNTHP_CTL_EL2", 0xD53CE220, 1, 'D', 'P'},     // 190
    {"CNTHP_CVAL_EL2", 0xD53CE240, 2, 'D', 'P'},    // 191
    {"CNTHP_TVAL_EL2", 0xD53CE200, 1, 'D', 'P'},    // 192
    {"CNTKCTL_EL1", 0xD538E100, 1, 'E', 'P'},       // 193
    {"CNTP_CTL_EL0", 0xD53BE220, 1, 'E', 'P'},      // 194
    {"CNTP_CVAL_EL0", 0xD53BE240, 2, 'E', 'P'},     // 195
    {"CNTP_TVAL_EL0", 0xD53BE200, 1, 'E', 'P'},     // 196
    {"CNTPCT_EL0", 0xD53BE020, 2, 'E', 'R'},        // 197
    {"CNTPS_CTL_EL1", 0xD53FE220, 1, 'E', 'P'},     // 198
    {"CNTPS_CVAL_EL1", 0xD53FE240, 2, 'E', 'P'},    // 199
    {"CNTPS_TVAL_EL1", 0xD53FE200, 1, 'E', 'P'},    // 200
    {"CNTV_CTL_EL0", 0xD53BE320, 1, 'E', 'P'},      // 201
    {"CNTV_CVAL_EL0", 0xD53BE340, 2, 'E', 'P'},     // 202
    {"CNTV_TVAL_EL0", 0xD53BE300, 1, 'E', 'P'},     // 203
    {"CNTVCT_EL0", 0xD53BE040, 2, 'E', 'R'},        // 204
    {"CNTVOFF_EL2", 0xD53CE060, 2, 'E', 'P'},       // 205
};
constexpr size_t kA64Count = sizeof kA64 / sizeof kA64[0];
static_assert(kA64Count == 166, "36 to 205 without 56 to 59");

constexpr unsigned int kMsrDbgdtrtx = 0xD5130500, kMsrDbgdtr = 0xD5130400;
constexpr unsigned int kMrsX0Dbgdtr = 0xD5330400, kA64Isb = 0xD5033FDF;
constexpr size_t kPmFirst = 187;  // result offset of PMCR_EL0: from here the PM and timer slots

// The access table: per letter, the states r (read), R (read when HCR bit 2 is clear) or -,
// by column EL0 S, EL0 NS, EL0 NS TGE, EL1 S, ... EL3 NS TGE.
const char* access_row(char letter)
{
    switch (letter) {
        case 'A':
            return "rrrrr--rrrrr";
        case 'B':
            return "---rR--R-rR-";
        case 'C':
            return "---rr--rrrrr";
        case 'D':
            return "-------rrrrr";
        case 'E':
            return "---------rrr";
        case 'F':
            return "---rrrrrrrrr";
        case 'G':
            return "----r--rrrrr";
        case 'H':
            return "------rrr---";
        case 'J':
            return "------rrr-rr";
        case 'K':
            return "rrr-r--rrrrr";
        case 'M':
            return "r-rrr--rrrrr";
        case 'N':
            return "-------rr-rr";
        default:
            return "------------";
    }
}

void engine_error_lines(const char* console, const char* log)
{
    zor_ep_glb_puts("operation timeout!");
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_LINE, ZOR_EP_OUT_NONE, "%s", console);
    zor_ep_probe_log(log);
}

// The list run of both operations: 0x17 list, request byte `request`, the bound, the
// messages; the run's result.
BOOL run_list(const zor_ep_arm_exec_list& l, unsigned int request, int bound, const char* err,
              const char* err_log, const char* tmo, const char* tmo_log)
{
    zor_ep_conf& c = cur();
    const std::vector<unsigned int> words = l.list();
    if (!zor_ep_arm_run::fits(words.size())) return 0;
    if (!zor_ep_arm_run::put(ZOR_EP_ARM_LIST_AREA, words.data(), (unsigned int)words.size()))
        return 0;
    zor_ep_pc_dr_tp q{};
    zor_ep_arm_run::queue_head(q, ZOR_EP_DAP_MODE_LIST, c.arm_ap_cur_num, request,
                               c.arm_ap_dbgbase);
    zor_ep_arm_batch::add(q, ZOR_EP_PREG_CMD_CTL, 1);
    spp_sec_tp none = {ZOR_EP_ARM_WINDOW, nullptr, 0, 1};
    int polls = 0;
    const unsigned char st = zor_ep_arm_run::start(&none, q, bound, false, &polls);
    BOOL ok = 1;
    if (st & ZOR_EP_SCAN_MASTER_ERR) {
        engine_error_lines(err, err_log);
        ok = 0;
    }
    zor_ep_arm_run::sticky(st, "04");
    zor_ep_arm_run::clear_engine();
    if (polls >= bound) {
        zor_ep_probe_msg2(tmo, tmo_log);
        ok = 0;
    }
    return ok;
}

}  // namespace

const zor_ep_arm_a64_slot* zor_ep_arm_a64_slots(size_t* n)
{
    *n = kA64Count;
    return kA64;
}

unsigned int zor_ep_arm_a64_slot_number(size_t k)
{
    return 36u + (unsigned int)k + (k >= 20 ? 4u : 0u);
}

bool zor_ep_arm_a64_readable(char access)
{
    const zor_ep_conf& c = cur();
    const unsigned int el = c.armv8_el_value & 3;
    const bool ns = (c.arm_dbg_reg_dscr & (1u << 18)) != 0;
    const bool tge = (c.arm_dbg_reg_hcr & (1u << 27)) != 0;
    const unsigned int col = el * 3 + (!ns ? 0u : tge ? 2u : 1u);
    const char m = access_row(access)[col];
    if (m == 'r') return true;
    if (m == 'R') return !ns || (c.arm_dbg_reg_hcr & 4u) == 0;
    return false;
}

// ---- banked registers of the AArch32 states ------------------------------------------------

namespace {

// One banked register: its mode, the core register it is (8..14) or 15 for the mode's SPSR,
// and the banked-register form's R and SYSm.
struct banked {
    unsigned char mode, reg, r, sysm;
};
constexpr unsigned char kUsr = 0x10, kFiq = 0x11, kIrq = 0x12, kSvc = 0x13, kMon = 0x16,
                        kAbt = 0x17, kHyp = 0x1A, kUnd = 0x1B, kSys = 0x1F;
constexpr unsigned char kSpsr = 15;

// ARMv7 numbers 26 to 58, in the order of the read list's banked part.
constexpr banked kV7Banked[33] = {
    {kIrq, kSpsr, 1, 0x10}, {kIrq, 13, 0, 0x11},    {kIrq, 14, 0, 0x10},    {kFiq, kSpsr, 1, 0x0E},
    {kFiq, 8, 0, 0x08},     {kFiq, 9, 0, 0x09},     {kFiq, 10, 0, 0x0A},    {kFiq, 11, 0, 0x0B},
    {kFiq, 12, 0, 0x0C},    {kFiq, 13, 0, 0x0D},    {kFiq, 14, 0, 0x0E},    {kUnd, kSpsr, 1, 0x16},
    {kUnd, 13, 0, 0x17},    {kUnd, 14, 0, 0x16},    {kAbt, kSpsr, 1, 0x14}, {kAbt, 13, 0, 0x15},
    {kAbt, 14, 0, 0x14},    {kSvc, kSpsr, 1, 0x12}, {kSvc, 13, 0, 0x13},    {kSvc, 14, 0, 0x12},
    {kUsr, 8, 0, 0x00},     {kUsr, 9, 0, 0x01},     {kUsr, 10, 0, 0x02},    {kUsr, 11, 0, 0x03},
    {kUsr, 12, 0, 0x04},    {kUsr, 13, 0, 0x05},    {kUsr, 14, 0, 0x06},    {kHyp, kSpsr, 1, 0x1E},
    {kHyp, 13, 0, 0x1F},    {kHyp, 14, 0, 0x1E},    {kMon, kSpsr, 1, 0x1C}, {kMon, 13, 0, 0x1D},
    {kMon, 14, 0, 0x1C},
};
// ARMv8 AArch32 numbers 26 to 58, in the order of its read list (R8_USR to SPSR_HYP).
constexpr banked kV8Banked[33] = {
    {kUsr, 8, 0, 0x00},     {kUsr, 9, 0, 0x01},     {kUsr, 10, 0, 0x02},    {kUsr, 11, 0, 0x03},
    {kUsr, 12, 0, 0x04},    {kUsr, 13, 0, 0x05},    {kUsr, 14, 0, 0x06},    {kFiq, 8, 0, 0x08},
    {kFiq, 9, 0, 0x09},     {kFiq, 10, 0, 0x0A},    {kFiq, 11, 0, 0x0B},    {kFiq, 12, 0, 0x0C},
    {kFiq, 13, 0, 0x0D},    {kFiq, 14, 0, 0x0E},    {kIrq, 13, 0, 0x11},    {kIrq, 14, 0, 0x10},
    {kSvc, 13, 0, 0x13},    {kSvc, 14, 0, 0x12},    {kAbt, 13, 0, 0x15},    {kAbt, 14, 0, 0x14},
    {kUnd, 13, 0, 0x17},    {kUnd, 14, 0, 0x16},    {kMon, 13, 0, 0x1D},    {kMon, 14, 0, 0x1C},
    {kHyp, 13, 0, 0x1F},    {kHyp, 14, 0, 0x1E},    {kFiq, kSpsr, 1, 0x0E}, {kIrq, kSpsr, 1, 0x10},
    {kSvc, kSpsr, 1, 0x12}, {kAbt, kSpsr, 1, 0x14}, {kUnd, kSpsr, 1, 0x16}, {kMon, kSpsr, 1, 0x1C},
    {kHyp, kSpsr, 1, 0x1E},
};

constexpr unsigned int kIsb = 0xEE070F95;

unsigned int movw(unsigned int rd, unsigned int v)
{
    v &= 0xFFFF;
    return 0xE3000000u | (v >> 12) << 16 | rd << 12 | (v & 0xFFF);
}
unsigned int movt(unsigned int rd, unsigned int v)
{
    v = (v >> 16) & 0xFFFF;
    return 0xE3400000u | (v >> 12) << 16 | rd << 12 | (v & 0xFFF);
}

// The register is the core's own in the current mode.
bool own(const banked& b, unsigned int mode)
{
    if (b.mode == kUsr && b.reg <= 12) return mode != kFiq;  // R8_usr..R12_usr: shared
    if (b.mode == kUsr) return mode == kUsr || mode == kSys;
    return b.mode == mode;
}

// The ARMv7 body of a banked register: the list words (none after "nothing to send").
void v7_banked(zor_ep_arm_exec_list& l, const banked& b, unsigned int value, unsigned int cpsr)
{
    zor_ep_conf& c = cur();
    const unsigned int mode = cpsr & 0x1F;
    if (own(b, mode)) {
        if (b.reg != kSpsr) {
            l.raw(movw(b.reg, value));
            l.raw(movt(b.reg, value));
            c.arm_dbg_reg[b.reg].value = value;
            c.arm_dbg_reg[b.reg].dirty = false;
        } else {
            l.raw(movw(0, value));
            l.raw(movt(0, value));
            l.raw(0xE16FF000);  // MSR SPSR_fsxc, R0
        }
        return;
    }
    if (c.arm_arch_version > 0x70) {
        l.raw(movw(0, value));
        l.raw(movt(0, value));
        l.raw(0xE120F200u | (unsigned int)b.r << 22 | (b.sysm & 0xFu) << 16 |
              ((b.sysm >> 4) & 1u) << 8);  // MSR <banked>, R0
        return;
    }
    const bool hyp = b.mode == kHyp;
    if (hyp) {
        // SCR.NS for the switch to HYP; the SCR found is kept in R2 and put back after.
        l.raw(0xEE112F11);  // MRC p15, 0, R2, c1, c1, 0
        l.raw(movw(1, 1));
        l.raw(movt(1, 0));
        l.raw(0xEE011F11);  // MCR p15, 0, R1, c1, c1, 0
    }
    l.raw(0xE10F0000);  // MRS R0, CPSR
    l.raw(0xE3C0001F);  // BIC R0, R0, #0x1F
    l.raw(0xE3800000u + b.mode);
    l.raw(0xE121F000);  // MSR CPSR_c, R0
    l.raw(kIsb);
    l.raw(movw(0, value));
    l.raw(movt(0, value));
    l.raw(b.reg == kSpsr ? 0xE16FF000u : 0xE1A00000u | (unsigned int)b.reg << 12);
    l.raw(kIsb);
    l.raw(movw(0, cpsr));
    l.raw(movt(0, cpsr));
    l.raw(0xE121F000);
    l.raw(kIsb);
    if (hyp) l.raw(0xEE012F11);  // MCR p15, 0, R2, c1, c1, 0: SCR as found
    l.raw(kIsb);
}

// The ARMv8 AArch32 body of a banked register (the value comes through DTRRX).
void v8_banked(zor_ep_arm_exec_list& l, const banked& b, unsigned int value, unsigned int cpsr)
{
    zor_ep_conf& c = cur();
    const unsigned int mode = cpsr & 0x1F;
    if (b.reg != kSpsr && own(b, mode) && !(b.mode == kUsr && b.reg <= 12 && mode == kFiq)) {
        c.arm_dbg_reg[b.reg].value = value;
        c.arm_dbg_reg[b.reg].dirty = true;
    }
    l.a32(0xEE100E15);  // MRC p14, 0, R0, c0, c5, 0
    // MSR <banked>, R0 in T32: F380 | R << 4 | Rn, 8020 | SYSm[3:0] << 8 | SYSm[4] << 4.
    l.a32((0xF380u | (unsigned int)b.r << 4) << 16 | 0x8020u | (b.sysm & 0xFu) << 8 |
          ((b.sysm >> 4) & 1u) << 4);
    l.a32(0xF3BF8F40);
}

}  // namespace

// ---- the AArch32 register tables -------------------------------------------------------------

namespace {

// A coprocessor register: coprocessor, opc1, CRn, CRm, opc2 (MRRC/MCRR: opc1 and CRm).
struct cpenc {
    unsigned char cp, opc1, crn, crm, opc2;
};

// MRC/MCR cp, opc1, Rt, CRn, CRm, opc2 in A32 form (the T32 form is the same word with its
// halfwords exchanged).
unsigned int mrc(const cpenc& e, unsigned int rt)
{
    return 0xEE100010u | (unsigned int)e.opc1 << 21 | (unsigned int)e.crn << 16 | rt << 12 |
           (unsigned int)e.cp << 8 | (unsigned int)e.opc2 << 5 | e.crm;
}
unsigned int mcr(const cpenc& e, unsigned int rt)
{
    return mrc(e, rt) & ~0x00100000u;
}
// MRRC/MCRR p15, opc1, R0, R1, CRm.
unsigned int mrrc(const cpenc& e)
{
    return 0xEC510F00u | (unsigned int)e.opc1 << 4 | e.crm;
}
unsigned int mcrr(const cpenc& e)
{
    return 0xEC410F00u | (unsigned int)e.opc1 << 4 | e.crm;
}

// An ARMv7 register by the back-end's number (60 to 277): name, encoding, write (w MCR, q MCRR
// from R0 and R1, l a run of the lockdown MCRs, n no write), R1 loaded from word 1, read by
// the read-all list's system-register part.
struct v7_reg {
    const char* name;
    cpenc enc;
    char write;
    unsigned char wide, read;
};
const v7_reg kV7Regs[] = {
    {"MIDR", {15, 0, 0, 0, 0}, 'n', 0, 1},           // 60
    {"CTR", {15, 0, 0, 0, 1}, 'n', 0, 1},            // 61
    {"TCMTR", {15, 0, 0, 0, 2}, 'n', 0, 1},          // 62
    {"TLBTR", {15, 0, 0, 0, 3}, 'n', 0, 1},          // 63
    {"MPUIR", {15, 0, 0, 0, 4}, 'n', 0, 1},          // 64
    {"MPIDR", {15, 0, 0, 0, 5}, 'n', 0, 1},          // 65
    {"REVIDR", {15, 0, 0, 0, 6}, 'n', 0, 1},         // 66
    {"AMIDR", {15, 0, 0, 0, 7}, 'n', 0, 1},          // 67
    {"ID_PFR0", {15, 0, 0, 1, 0}, 'n', 0, 1},        // 68
    {"ID_PFR1", {15, 0, 0, 1, 1}, 'n', 0, 1},        // 69
    {"ID_DFR0", {15, 0, 0, 1, 2}, 'n', 0, 1},        // 70
    {"ID_AFR0", {15, 0, 0, 1, 3}, 'n', 0, 1},        // 71
    {"ID_MMFR0", {15, 0, 0, 1, 4}, 'n', 0, 1},       // 72
    {"ID_MMFR1", {15, 0, 0, 1, 5}, 'n', 0, 1},       // 73
    {"ID_MMFR2", {15, 0, 0, 1, 6}, 'n', 0, 1},       // 74
    {"ID_MMFR3", {15, 0, 0, 1, 7}, 'n', 0, 1},       // 75
    {"ID_ISAR0", {15, 0, 0, 2, 0}, 'n', 0, 1},       // 76
    {"ID_ISAR1", {15, 0, 0, 2, 1}, 'n', 0, 1},       // 77
    {"ID_ISAR2", {15, 0, 0, 2, 2}, 'n', 0, 1},       // 78
    {"ID_ISAR3", {15, 0, 0, 2, 3}, 'n', 0, 1},       // 79
    {"ID_ISAR4", {15, 0, 0, 2, 4}, 'n', 0, 1},       // 80
    {"ID_ISAR5", {15, 0, 0, 2, 5}, 'n', 0, 1},       // 81
    {"CCSIDR", {15, 1, 0, 0, 0}, 'n', 0, 1},         // 82
    {"CLIDR", {15, 1, 0, 0, 1}, 'n', 0, 1},          // 83
    {"AIDR", {15, 1, 0, 0, 7}, 'n', 0, 1},           // 84
    {"CSSELR", {15, 2, 0, 0, 0}, 'w', 0, 1},         // 85
    {"VPIDR", {15, 4, 0, 0, 0}, 'w', 0, 1},          // 86
    {"VMPIDR", {15, 4, 0, 0, 5}, 'w', 0, 1},         // 87
    {"SCTLR", {15, 0, 1, 0, 0}, 'w', 0, 1},          // 88
    {"ACTLR", {15, 0, 1, 0, 1}, 'w', 0, 1},          // 89
    {"CPACR", {15, 0, 1, 0, 2}, 'w', 0, 1},          // 90
    {"SCR", {15, 0, 1, 1, 0}, 'w', 0, 1},            // 91
    {"SDER", {15, 0, 1, 1, 1}, 'w', 0, 1},           // 92
    {"NSACR", {15, 0, 1, 1, 2}, 'w', 0, 1},          // 93
    {"HSCTLR", {15, 4, 1, 0, 0}, 'w', 0, 1},         // 94
    {"HACTLR", {15, 4, 1, 0, 1}, 'w', 0, 1},         // 95
    {"HCR", {15, 4, 1, 1, 0}, 'w', 0, 1},            // 96
    {"HDCR", {15, 4, 1, 1, 1}, 'w', 0, 1},           // 97
    {"HCPTR", {15, 4, 1, 1, 2}, 'w', 0, 1},          // 98
    {"HSTRA", {15, 4, 1, 1, 3}, 'w', 0, 1},          // 99
    {"HACR", {15, 4, 1, 1, 7}, 'w', 0, 1},           // 100
    {"TTBR0", {15, 0, 2, 0, 0}, 'w', 0, 1},          // 101
    {"TTBR1", {15, 0, 2, 0, 1}, 'w', 0, 1},          // 102
    {"TTBCR", {15, 0, 2, 0, 2}, 'w', 0, 1},          // 103
    {"HTCR", {15, 4, 2, 0, 2}, 'w', 0, 1},           // 104
    {"VTCR", {15, 4, 2, 1, 2}, 'w', 0, 1},           // 105
    {"DACR", {15, 0, 3, 0, 0}, 'w', 0, 1},           // 106
    {"TTBR0_64", {15, 0, 0, 0, 0}, 'n', 1, 0},       // 107
    {"TTBR1_64", {15, 0, 0, 0, 0}, 'n', 1, 0},       // 108
    {"HTTBR", {15, 0, 0, 0, 0}, 'n', 1, 0},          // 109
    {"VTTBR", {15, 0, 0, 0, 0}, 'n', 1, 0},          // 110
    {"DFSR", {15, 0, 5, 0, 0}, 'w', 0, 1},           // 111
    {"IFSR", {15, 0, 5, 0, 1}, 'w', 0, 1},           // 112
    {"ADFSR", {15, 0, 5, 1, 0}, 'w', 0, 1},          // 113
    {"AIFSR", {15, 0, 5, 1, 1}, 'w', 0, 1},          // 114
    {"HADFSR", {15, 4, 5, 1, 0}, 'w', 0, 1},         // 115
    {"HAIFSR", {15, 4, 5, 1, 1}, 'w', 0, 1},         // 116
    {"HSR", {15, 4, 5, 2, 0}, 'w', 0, 1},            // 117
    {"DFAR", {15, 0, 6, 0, 0}, 'w', 0, 1},           // 118
    {"IFAR", {15, 0, 6, 0, 2}, 'w', 0, 1},           // 119
    {"HDFAR", {15, 4, 6, 0, 0}, 'w', 0, 1},          // 120
    {"HIFAR", {15, 4, 6, 0, 2}, 'w', 0, 1},          // 121
    {"HPFAR", {15, 4, 6, 0, 4}, 'w', 0, 1},          // 122
    {"WFI", {15, 0, 7, 0, 4}, 'n', 0, 0},            // 123
    {"ICIALLUIS", {15, 0, 7, 1, 0}, 'w', 0, 0},      // 124
    {"BPIALLIS", {15, 0, 7, 1, 6}, 'w', 0, 0},       // 125
    {"PAR", {15, 0, 7, 4, 0}, 'w', 0, 1},            // 126
    {"ICIALLU", {15, 0, 7, 5, 0}, 'w', 0, 0},        // 127
    {"ICIMVAU", {15, 0, 7, 5, 1}, 'w', 0, 0},        // 128
    {"ISB", {15, 0, 7, 5, 4}, 'w', 0, 0},            // 129
    {"BPIALL", {15, 0, 7, 5, 6}, 'w', 0, 0},         // 130
    {"BPIMVA", {15, 0, 7, 5, 7}, 'w', 0, 0},         // 131
    {"DCIMVAC", {15, 0, 7, 6, 1}, 'w', 0, 0},        // 132
    {"DCISW", {15, 0, 7, 6, 2}, 'w', 0, 0},          // 133
    {"ATS1CPR", {15, 0, 7, 8, 0}, 'w', 0, 0},        // 134
    {"ATS1CPW", {15, 0, 7, 8, 1}, 'w', 0, 0},        // 135
    {"ATS1CUR", {15, 0, 7, 8, 2}, 'w', 0, 0},        // 136
    {"ATS1CUW", {15, 0, 7, 8, 3}, 'w', 0, 0},        // 137
    {"ATS12NSOPR", {15, 0, 7, 8, 4}, 'w', 0, 0},     // 138
    {"ATS12NSOPW", {15, 0, 7, 8, 5}, 'w', 0, 0},     // 139
    {"ATS12NSOUR", {15, 0, 7, 8, 6}, 'w', 0, 0},     // 140
    {"ATS12NSOUW", {15, 0, 7, 8, 7}, 'w', 0, 0},     // 141
    {"DCCMVAC", {15, 0, 7, 10, 1}, 'w', 0, 0},       // 142
    {"DCCSW", {15, 0, 7, 10, 2}, 'w', 0, 0},         // 143
    {"DSB", {15, 0, 7, 10, 4}, 'w', 0, 0},           // 144
    {"DMB", {15, 0, 7, 10, 5}, 'w', 0, 0},           // 145
    {"DCCMVAU", {15, 0, 7, 11, 1}, 'w', 0, 0},       // 146
    {"DCCIMVAC", {15, 0, 7, 14, 1}, 'w', 0, 0},      // 147
    {"DCCISW", {15, 0, 7, 14, 2}, 'w', 0, 0},        // 148
    {"ATS1HR", {15, 4, 7, 8, 0}, 'w', 0, 0},         // 149
    {"ATS1HW", {15, 4, 7, 8, 1}, 'w', 0, 0},         // 150
    {"PAR_64", {15, 0, 0, 0, 0}, 'n', 1, 0},         // 151
    {"TLBIALLIS", {15, 0, 8, 3, 0}, 'w', 0, 0},      // 152
    {"TLBIMVAIS", {15, 0, 8, 3, 1}, 'w', 0, 0},      // 153
    {"TLBIASIDIS", {15, 0, 8, 3, 2}, 'w', 0, 0},     // 154
    {"TLBIMVAAIS", {15, 0, 8, 3, 3}, 'w', 0, 0},     // 155
    {"ITLBIALL", {15, 0, 8, 5, 0}, 'w', 0, 0},       // 156
    {"ITLBIMVA", {15, 0, 8, 5, 1}, 'w', 0, 0},       // 157
    {"ITLBIASID", {15, 0, 8, 5, 2}, 'w', 0, 0},      // 158
    {"DTLBIALL", {15, 0, 8, 6, 0}, 'w', 0, 0},       // 159
    {"DTLBIMVA", {15, 0, 8, 6, 1}, 'w', 0, 0},       // 160
    {"DTLBIASID", {15, 0, 8, 6, 2}, 'w', 0, 0},      // 161
    {"TLBIALL", {15, 0, 8, 7, 0}, 'w', 0, 0},        // 162
    {"TLBIMVA", {15, 0, 8, 7, 1}, 'w', 0, 0},        // 163
    {"TLBIASID", {15, 0, 8, 7, 2}, 'w', 0, 0},       // 164
    {"TLBIMVAA", {15, 0, 8, 7, 3}, 'w', 0, 0},       // 165
    {"TLBIALLHIS", {15, 4, 8, 3, 0}, 'w', 0, 0},     // 166
    {"TLBIMVAHIS", {15, 4, 8, 3, 1}, 'w', 0, 0},     // 167
    {"TLBIALLNSNHIS", {15, 4, 8, 3, 4}, 'w', 0, 0},  // 168
    {"TLBIALLH", {15, 4, 8, 7, 0}, 'w', 0, 0},       // 169
    {"TLBIMVAH", {15, 4, 8, 7, 1}, 'w', 0, 0},       // 170
    {"TLBIALLNSNH", {15, 4, 8, 7, 4}, 'w', 0, 0},    // 171
    {"PMCR", {15, 0, 9, 12, 0}, 'w', 0, 1},          // 172
    {"PMCNTENSET", {15, 0, 9, 12, 1}, 'w', 0, 1},    // 173
    {"PMCNTENCLR", {15, 0, 9, 12, 2}, 'w', 0, 1},    // 174
    {"PMOVSR", {15, 0, 9, 12, 3}, 'w', 0, 1},        // 175
    {"PMSWINC", {15, 0, 9, 12, 4}, 'w', 0, 0},       // 176
    {"PMSELR", {15, 0, 9, 12, 5}, 'w', 0, 1},        // 177
    {"PMCEID0", {15, 0, 9, 12, 6}, 'n', 0, 1},       // 178
    {"PMCEID1", {15, 0, 9, 12, 7}, 'n', 0, 1},       // 179
    {"PMCCNTR", {15, 0, 9, 13, 0}, 'w', 0, 1},       // 180
    {"PMXEVTYPER", {15, 0, 9, 13, 1}, 'w', 0, 1},    // 181
    {"PMXEVCNTR", {15, 0, 9, 13, 2}, 'w', 0, 1},     // 182
    {"PMUSERENR", {15, 0, 9, 14, 0}, 'w', 0, 1},     // 183
    {"PMINTENSET", {15, 0, 9, 14, 1}, 'w', 0, 1},    // 184
    {"PMINTENCLR", {15, 0, 9, 14, 2}, 'w', 0, 1},    // 185
    {"PMOVSSET", {15, 0, 9, 14, 3}, 'w', 0, 1},      // 186
    {"PRRR", {15, 0, 10, 2, 0}, 'w', 0, 1},          // 187
    {"NMRR", {15, 0, 10, 2, 1}, 'w', 0, 1},          // 188
    {"AMAIR0", {15, 0, 10, 3, 0}, 'w', 0, 1},        // 189
    {"AMAIR1", {15, 0, 10, 3, 1}, 'w', 0, 1},        // 190
    {"HMAIR0", {15, 4, 10, 2, 0}, 'w', 0, 1},        // 191
    {"HMAIR1", {15, 4, 10, 2, 1}, 'w', 0, 1},        // 192
    {"HAMAIR0", {15, 4, 10, 3, 0}, 'w', 0, 1},       // 193
    {"HAMAIR1", {15, 4, 10, 3, 1}, 'w', 0, 1},       // 194
    {"VBAR", {15, 0, 12, 0, 0}, 'w', 0, 1},          // 195
    {"MVBAR", {15, 0, 12, 0, 1}, 'w', 0, 1},         // 196
    {"ISR", {15, 0, 12, 1, 0}, 'n', 0, 1},           // 197
    {"HVBAR", {15, 4, 12, 0, 0}, 'w', 0, 1},         // 198
    {"FCSEIDR", {15, 0, 13, 0, 0}, 'n', 0, 1},       // 199
    {"CONTEXTIDR", {15, 0, 13, 0, 1}, 'w', 0, 1},    // 200
    {"TPIDRURW", {15, 0, 13, 0, 2}, 'w', 0, 1},      // 201
    {"TPIDRURO", {15, 0, 13, 0, 3}, 'w', 0, 1},      // 202
    {"TPIDRPRW", {15, 0, 13, 0, 4}, 'w', 0, 1},      // 203
    {"HTPIDR", {15, 4, 13, 0, 2}, 'w', 0, 1},        // 204
    {"CNTFRQ", {15, 0, 14, 0, 0}, 'w', 0, 1},        // 205
    {"CNTKCTL", {15, 0, 14, 1, 0}, 'w', 0, 1},       // 206
    {"CNTP_TVAL", {15, 0, 14, 2, 0}, 'w', 0, 1},     // 207
    {"CNTP_CTL", {15, 0, 14, 2, 1}, 'w', 0, 1},      // 208
    {"CNTV_TVAL", {15, 0, 14, 3, 0}, 'w', 0, 1},     // 209
    {"CNTV_CTL", {15, 0, 14, 3, 1}, 'w', 0, 1},      // 210
    {"CNTHCTL", {15, 4, 14, 1, 0}, 'w', 0, 1},       // 211
    {"CNTHP_TVAL", {15, 4, 14, 2, 0}, 'w', 0, 1},    // 212
    {"CNTHP_CTL", {15, 4, 14, 2, 1}, 'w', 0, 1},     // 213
    {"CNTPCT", {15, 0, 0, 0, 0}, 'n', 0, 0},         // 214
    {"CNTVCT", {15, 0, 0, 0, 0}, 'n', 0, 0},         // 215
    {"CNTP_CVAL", {15, 2, 0, 14, 0}, 'q', 1, 0},     // 216
    {"CNTV_CVAL", {15, 3, 0, 14, 0}, 'q', 1, 0},     // 217
    {"CNTVOFF", {15, 4, 0, 14, 0}, 'q', 1, 0},       // 218
    {"CNTHP_CVAL", {15, 6, 0, 14, 0}, 'q', 1, 0},    // 219
    {"DRBAR", {15, 0, 6, 1, 0}, 'w', 0, 0},          // 220
    {"IRBAR", {15, 0, 6, 1, 1}, 'w', 0, 0},          // 221
    {"DRSR", {15, 0, 6, 1, 2}, 'w', 0, 0},           // 222
    {"IRSR", {15, 0, 6, 1, 3}, 'w', 0, 0},           // 223
    {"DRACR", {15, 0, 6, 1, 4}, 'w', 0, 0},          // 224
    {"IRACR", {15, 0, 6, 1, 5}, 'w', 0, 0},          // 225
    {"RGNR", {15, 0, 6, 2, 0}, 'w', 0, 0},           // 226
    {"L2CTLR", {15, 1, 9, 0, 2}, 'n', 0, 0},         // 227
    {"L2ECTLR", {15, 1, 9, 0, 3}, 'w', 0, 0},        // 228
    {"MAIR0", {15, 0, 10, 2, 0}, 'w', 0, 0},         // 229
    {"MAIR1", {15, 0, 10, 2, 1}, 'w', 0, 0},         // 230
    {"CDBGDR0", {15, 3, 15, 0, 0}, 'n', 0, 0},       // 231
    {"CDBGDR1", {15, 3, 15, 0, 1}, 'n', 0, 0},       // 232
    {"CDBGDR2", {15, 3, 15, 0, 2}, 'n', 0, 0},       // 233
    {"CDBGDCT", {15, 3, 15, 2, 0}, 'w', 0, 0},       // 234
    {"CDBGICT", {15, 3, 15, 2, 1}, 'w', 0, 0},       // 235
    {"CDBGDCD", {15, 3, 15, 4, 0}, 'w', 0, 0},       // 236
    {"CDBGICD", {15, 3, 15, 4, 1}, 'w', 0, 0},       // 237
    {"CDBGTD", {15, 3, 15, 4, 2}, 'w', 0, 0},        // 238
    {"CBAR", {15, 4, 15, 0, 0}, 'n', 0, 0},          // 239
    {"TLBLR", {15, 0, 10, 0, 0}, 'w', 0, 0},         // 240
    {"LTLBAR", {15, 5, 15, 7, 2}, 'l', 0, 0},        // 241
    {"LTLBVAR", {15, 5, 15, 5, 2}, 'l', 0, 0},       // 242
    {"LTLBPAR", {15, 5, 15, 6, 2}, 'l', 0, 0},       // 243
    {"SLTLBER", {15, 5, 15, 4, 2}, 'l', 0, 0},       // 244
    {"SLTLBEW", {15, 5, 15, 4, 4}, 'l', 0, 0},       // 245
    {"V2PCWPR", {15, 0, 7, 8, 0}, 'w', 0, 0},        // 246
    {"V2PCWPW", {15, 0, 7, 8, 1}, 'w', 0, 0},        // 247
    {"V2PCWUR", {15, 0, 7, 8, 2}, 'w', 0, 0},        // 248
    {"V2PCWUW", {15, 0, 7, 8, 3}, 'w', 0, 0},        // 249
    {"V2POWPR", {15, 0, 7, 8, 4}, 'w', 0, 0},        // 250
    {"V2POWPW", {15, 0, 7, 8, 5}, 'w', 0, 0},        // 251
    {"V2POWUR", {15, 0, 7, 8, 6}, 'w', 0, 0},        // 252
    {"V2POWUW", {15, 0, 7, 8, 7}, 'w', 0, 0},        // 253
    {"PLEIDR", {15, 0, 11, 0, 0}, 'n', 0, 0},        // 254
    {"PLEASR", {15, 0, 11, 0, 2}, 'n', 0, 0},        // 255
    {"PLEFSR", {15, 0, 11, 0, 4}, 'n', 0, 0},        // 256
    {"PLEUAR", {15, 0, 11, 1, 0}, 'w', 0, 0},        // 257
    {"PLEPCR", {15, 0, 11, 1, 1}, 'w', 0, 0},        // 258
    {"TLBCR", {15, 0, 2, 1, 2}, 'w', 0, 0},          // 259
    {"PCR", {15, 0, 15, 0, 0}, 'w', 0, 0},           // 260
    {"NEONBR", {15, 0, 15, 1, 0}, 'n', 0, 0},        // 261
    {"VCR", {15, 0, 1, 1, 3}, 'w', 0, 0},            // 262
    {"VIR", {15, 0, 12, 1, 1}, 'w', 0, 0},           // 263
    {"SCUCTLR", {15, 1, 9, 0, 4}, 'w', 0, 0},        // 264
    {"L2MRERRSR", {15, 1, 9, 0, 6}, 'w', 0, 0},      // 265
    {"FILASTARTR", {15, 4, 15, 0, 1}, 'w', 0, 0},    // 266
    {"FILAENDR", {15, 4, 15, 0, 2}, 'w', 0, 0},      // 267
    {"DCCIALL", {15, 1, 15, 14, 0}, 'w', 0, 0},      // 268
    {"BTCMRR", {15, 0, 9, 1, 0}, 'w', 0, 0},         // 269
    {"ATCMRR", {15, 0, 9, 1, 1}, 'w', 0, 0},         // 270
    {"CFLR", {15, 0, 15, 3, 0}, 'w', 0, 0},          // 271
    {"BLDOPT1R", {15, 0, 15, 2, 0}, 'n', 0, 0},      // 272
    {"BLDOPT2R", {15, 0, 15, 2, 1}, 'n', 0, 0},      // 273
    {"PINOPTR", {15, 0, 15, 2, 7}, 'w', 0, 0},       // 274
    {"LLPPNAXIRR", {15, 0, 15, 0, 1}, 'w', 0, 0},    // 275
    {"LLPPVAXIRR", {15, 0, 15, 0, 2}, 'w', 0, 0},    // 276
    {"AHBPERIRR", {15, 0, 15, 0, 3}, 'w', 0, 0},     // 277
};
constexpr size_t kV7Count = sizeof kV7Regs / sizeof kV7Regs[0];
static_assert(kV7Count == 218, "60 to 277");

// The read-all list after the system registers: the MPU, cache and implementation registers,
// then the processor-specific ones.
struct named_cp {
    const char* name;
    cpenc enc;
};
const named_cp kV7Impl[] = {
    {"DRBAR", {15, 0, 6, 1, 0}},    {"IRBAR", {15, 0, 6, 1, 1}},    {"DRSR", {15, 0, 6, 1, 2}},
    {"IRSR", {15, 0, 6, 1, 3}},     {"DRACR", {15, 0, 6, 1, 4}},    {"IRACR", {15, 0, 6, 1, 5}},
    {"RGNR", {15, 0, 6, 2, 0}},     {"L2CTLR", {15, 1, 9, 0, 2}},   {"L2ECTLR", {15, 1, 9, 0, 3}},
    {"CDBGDR0", {15, 3, 15, 0, 0}}, {"CDBGDR1", {15, 3, 15, 0, 1}}, {"CDBGDR2", {15, 3, 15, 0, 2}},
    {"CBAR", {15, 4, 15, 0, 0}},    {"TLBLR", {15, 0, 10, 0, 0}},   {"LTLBAR", {15, 5, 15, 7, 2}},
    {"LTLBVAR", {15, 5, 15, 5, 2}}, {"LTLBPAR", {15, 5, 15, 6, 2}}, {"PLEIDR", {15, 0, 11, 0, 0}},
    {"PLEASR", {15, 0, 11, 0, 2}},  {"PLEFSR", {15, 0, 11, 0, 4}},  {"PLEUAR", {15, 0, 11, 1, 0}},
    {"PLEPCR", {15, 0, 11, 1, 1}},  {"TLBCR", {15, 0, 2, 0, 2}},    {"PCR", {15, 0, 15, 0, 0}},
    {"NEONBR", {15, 0, 15, 1, 0}},  {"VCR", {15, 0, 1, 1, 3}},      {"VIR", {15, 0, 12, 1, 1}},
};
static_assert(sizeof kV7Impl / sizeof kV7Impl[0] == 27, "implementation registers");
const named_cp kV7ImplA5A9[] = {
    // cpu_type 0xC0D, 0xC0E
    {"SCUCTLR", {15, 1, 9, 0, 4}},
    {"L2MRERRSR", {15, 1, 9, 0, 6}},
    {"FILASTARTR", {15, 4, 15, 0, 1}},
    {"FILAENDR", {15, 4, 15, 0, 2}},
};
const named_cp kV7ImplR[] = {
    // cpu_type 0xC15, 0xC17
    {"BTCMRR", {15, 0, 9, 1, 0}},      {"ATCMRR", {15, 0, 9, 1, 1}},
    {"CFLR", {15, 0, 15, 3, 0}},       {"BLDOPT1R", {15, 0, 15, 2, 0}},
    {"BLDOPT2R", {15, 0, 15, 2, 1}},   {"PINOPTR", {15, 0, 15, 2, 7}},
    {"LLPPNAXIRR", {15, 0, 15, 0, 1}}, {"LLPPVAXIRR", {15, 0, 15, 0, 2}},
    {"AHBPERIRR", {15, 0, 15, 0, 3}},
};

// An ARMv8 AArch32 system register by the back-end's number (61 to 237): name, encoding
// (MRRC for a two-word slot), words in the read-all list (0: not in it), access letter, write
// (w MCR, R read-only, n no write, X refused: the 64-bit HTTBR and VTTBR take no 32-bit write).
struct v8_reg {
    const char* name;
    cpenc enc;
    unsigned char words;
    char access, write;
};
const v8_reg kV8Regs[] = {
    {"ACTLR", {15, 0, 1, 0, 1}, 1, 'G', 'w'},          // 61 offset 33
    {"ADFSR", {15, 0, 5, 1, 0}, 1, 'G', 'w'},          // 62 offset 34
    {"AIDR", {15, 1, 0, 0, 7}, 1, 'C', 'R'},           // 63 offset 35
    {"AIFSR", {15, 0, 5, 1, 1}, 1, 'C', 'w'},          // 64 offset 36
    {"AMAIR0", {15, 0, 10, 3, 0}, 1, 'G', 'w'},        // 65 offset 37
    {"AMAIR1", {15, 0, 10, 3, 1}, 1, 'G', 'w'},        // 66 offset 38
    {"ATS12NSOPR", {15, 0, 7, 8, 4}, 0, '-', 'w'},     // 67
    {"ATS12NSOPW", {15, 0, 7, 8, 5}, 0, '-', 'w'},     // 68
    {"ATS12NSOUR", {15, 0, 7, 8, 6}, 0, '-', 'w'},     // 69
    {"ATS12NSOUW", {15, 0, 7, 8, 7}, 0, '-', 'w'},     // 70
    {"ATS1CPR", {15, 0, 7, 8, 0}, 0, '-', 'w'},        // 71
    {"ATS1CPW", {15, 0, 7, 8, 1}, 0, '-', 'w'},        // 72
    {"ATS1CUR", {15, 0, 7, 8, 2}, 0, '-', 'w'},        // 73
    {"ATS1CUW", {15, 0, 7, 8, 3}, 0, '-', 'w'},        // 74
    {"ATS1HR", {15, 4, 7, 8, 0}, 0, '-', 'w'},         // 75
    {"ATS1HW", {15, 4, 7, 8, 1}, 0, '-', 'w'},         // 76
    {"BPIALL", {15, 0, 7, 5, 6}, 0, '-', 'w'},         // 77
    {"BPIALLIS", {15, 0, 7, 1, 6}, 0, '-', 'w'},       // 78
    {"BPIMVA", {15, 0, 7, 5, 7}, 0, '-', 'w'},         // 79
    {"CCSIDR", {15, 1, 0, 0, 0}, 1, 'C', 'R'},         // 80 offset 39
    {"CLIDR", {15, 1, 0, 0, 1}, 1, 'C', 'R'},          // 81 offset 40
    {"CONTEXTIDR", {15, 0, 13, 0, 1}, 1, 'G', 'w'},    // 82 offset 41
    {"CP15DMB", {15, 0, 7, 10, 5}, 0, '-', 'w'},       // 83
    {"CP15DSB", {15, 0, 7, 10, 4}, 0, '-', 'w'},       // 84
    {"CP15ISB", {15, 0, 7, 5, 4}, 0, '-', 'w'},        // 85
    {"CPACR", {15, 0, 1, 0, 2}, 1, 'C', 'w'},          // 86 offset 42
    {"CSSELR", {15, 2, 0, 0, 0}, 1, 'G', 'w'},         // 87 offset 43
    {"CTR", {15, 0, 0, 0, 1}, 1, 'C', 'R'},            // 88 offset 44
    {"DACR", {15, 0, 3, 0, 0}, 1, 'G', 'w'},           // 89 offset 45
    {"DCCIMVAC", {15, 0, 7, 14, 1}, 0, '-', 'w'},      // 90
    {"DCCISW", {15, 0, 7, 14, 2}, 0, '-', 'w'},        // 91
    {"DCCMVAC", {15, 0, 7, 10, 1}, 0, '-', 'w'},       // 92
    {"DCCMVAU", {15, 0, 7, 11, 1}, 0, '-', 'w'},       // 93
    {"DCCSW", {15, 0, 7, 10, 2}, 0, '-', 'w'},         // 94
    {"DCIMVAC", {15, 0, 7, 6, 1}, 0, '-', 'w'},        // 95
    {"DCISW", {15, 0, 7, 6, 2}, 0, '-', 'w'},          // 96
    {"DFAR", {15, 0, 6, 0, 0}, 1, 'G', 'w'},           // 97 offset 46
    {"DFSR", {15, 0, 5, 0, 0}, 1, 'G', 'w'},           // 98 offset 47
    {"DTLBIALL", {15, 0, 8, 6, 0}, 0, '-', 'w'},       // 99
    {"DTLBIASID", {15, 0, 8, 6, 2}, 0, '-', 'w'},      // 100
    {"DTLBIMVA", {15, 0, 8, 6, 1}, 0, '-', 'w'},       // 101
    {"FCSEIDR", {15, 0, 13, 0, 0}, 1, 'C', 'w'},       // 102 offset 48
    {"HACR", {15, 4, 1, 1, 7}, 1, 'J', 'w'},           // 103 offset 49
    {"HACTLR", {15, 4, 1, 0, 1}, 1, 'J', 'w'},         // 104 offset 50
    {"HADFSR", {15, 4, 5, 1, 0}, 1, 'J', 'w'},         // 105 offset 51
    {"HAIFSR", {15, 4, 5, 1, 1}, 1, 'J', 'w'},         // 106 offset 52
    {"HAMAIR0", {15, 4, 10, 3, 0}, 1, 'J', 'w'},       // 107 offset 53
    {"HAMAIR1", {15, 4, 10, 3, 1}, 1, 'J', 'w'},       // 108 offset 54
    {"HCPTR", {15, 4, 1, 1, 2}, 1, 'J', 'w'},          // 109 offset 55
    {"HCR", {15, 4, 1, 1, 0}, 1, 'J', 'w'},            // 110 offset 56
    {"HCR2", {15, 4, 1, 1, 4}, 1, 'J', 'w'},           // 111 offset 57
    {"HDFAR", {15, 4, 6, 0, 0}, 1, 'J', 'w'},          // 112 offset 58
    {"HIFAR", {15, 4, 6, 0, 2}, 1, 'J', 'w'},          // 113 offset 59
    {"HMAIR0", {15, 4, 10, 2, 0}, 1, 'J', 'w'},        // 114 offset 60
    {"HMAIR1", {15, 4, 10, 2, 1}, 1, 'J', 'w'},        // 115 offset 61
    {"HPFAR", {15, 4, 6, 0, 4}, 1, 'J', 'w'},          // 116 offset 62
    {"HRMR", {15, 4, 12, 0, 2}, 1, 'H', 'w'},          // 117 offset 63
    {"HSCTLR", {15, 4, 1, 0, 0}, 1, 'J', 'w'},         // 118 offset 64
    {"HSR", {15, 4, 5, 2, 0}, 1, 'J', 'w'},            // 119 offset 65
    {"HSTR", {15, 4, 1, 1, 3}, 1, 'J', 'w'},           // 120 offset 66
    {"HTCR", {15, 4, 2, 0, 2}, 1, 'J', 'w'},           // 121 offset 67
    {"HTPIDR", {15, 4, 13, 0, 2}, 1, 'J', 'w'},        // 122 offset 68
    {"HVBAR", {15, 4, 12, 0, 0}, 1, 'J', 'w'},         // 123 offset 69
    {"VBAR", {15, 0, 12, 0, 0}, 1, 'G', 'w'},          // 124 offset 70
    {"ICIALLU", {15, 0, 7, 5, 0}, 0, '-', 'w'},        // 125
    {"ICIALLUIS", {15, 0, 7, 1, 0}, 0, '-', 'w'},      // 126
    {"ICIMVAU", {15, 0, 7, 5, 1}, 0, '-', 'w'},        // 127
    {"ID_AFR0", {15, 0, 0, 1, 3}, 1, 'C', 'R'},        // 128 offset 71
    {"ID_DFR0", {15, 0, 0, 1, 2}, 1, 'C', 'R'},        // 129 offset 72
    {"ID_ISAR0", {15, 0, 0, 2, 0}, 1, 'C', 'R'},       // 130 offset 73
    {"ID_ISAR1", {15, 0, 0, 2, 1}, 1, 'C', 'R'},       // 131 offset 74
    {"ID_ISAR2", {15, 0, 0, 2, 2}, 1, 'C', 'R'},       // 132 offset 75
    {"ID_ISAR3", {15, 0, 0, 2, 3}, 1, 'C', 'R'},       // 133 offset 76
    {"ID_ISAR4", {15, 0, 0, 2, 4}, 1, 'C', 'R'},       // 134 offset 77
    {"ID_ISAR5", {15, 0, 0, 2, 5}, 1, 'C', 'R'},       // 135 offset 78
    {"ID_MMFR0", {15, 0, 0, 1, 4}, 1, 'C', 'R'},       // 136 offset 79
    {"ID_MMFR1", {15, 0, 0, 1, 5}, 1, 'C', 'R'},       // 137 offset 80
    {"ID_MMFR2", {15, 0, 0, 1, 6}, 1, 'C', 'R'},       // 138 offset 81
    {"ID_MMFR3", {15, 0, 0, 1, 7}, 1, 'C', 'R'},       // 139 offset 82
    {"ID_PFR0", {15, 0, 0, 1, 0}, 1, 'C', 'R'},        // 140 offset 83
    {"ID_PFR1", {15, 0, 0, 1, 1}, 1, 'C', 'R'},        // 141 offset 84
    {"IFAR", {15, 0, 6, 0, 2}, 1, 'G', 'w'},           // 142 offset 85
    {"IFSR", {15, 0, 5, 0, 1}, 1, 'G', 'w'},           // 143 offset 86
    {"ISR", {15, 0, 12, 1, 0}, 1, 'C', 'w'},           // 144 offset 87
    {"ITLBIALL", {15, 0, 8, 5, 0}, 0, '-', 'w'},       // 145
    {"ITLBIASID", {15, 0, 8, 5, 2}, 0, '-', 'w'},      // 146
    {"ITLBIMVA", {15, 0, 8, 5, 1}, 0, '-', 'w'},       // 147
    {"JIDR", {14, 7, 0, 0, 0}, 1, 'C', 'R'},           // 148 offset 88
    {"JMCR", {14, 7, 2, 0, 0}, 1, 'C', 'w'},           // 149 offset 89
    {"JOSCR", {14, 7, 1, 0, 0}, 1, 'C', 'w'},          // 150 offset 90
    {"MAIR0", {15, 0, 10, 2, 0}, 1, 'G', 'w'},         // 151 offset 91
    {"MAIR1", {15, 0, 10, 2, 1}, 1, 'G', 'w'},         // 152 offset 92
    {"MIDR", {15, 0, 0, 0, 0}, 1, 'C', 'R'},           // 153 offset 93
    {"MPIDR", {15, 0, 0, 0, 5}, 1, 'C', 'R'},          // 154 offset 94
    {"MVBAR", {15, 0, 12, 0, 1}, 1, 'E', 'w'},         // 155 offset 95
    {"NMRR", {15, 0, 10, 2, 1}, 1, 'G', 'w'},          // 156 offset 96
    {"NSACR", {15, 0, 1, 1, 2}, 1, 'G', 'w'},          // 157 offset 97
    {"PAR", {15, 0, 7, 4, 0}, 1, 'G', 'w'},            // 158 offset 98
    {"PRRR", {15, 0, 10, 2, 0}, 1, 'G', 'w'},          // 159 offset 99
    {"REVIDR", {15, 0, 0, 0, 6}, 1, 'C', 'R'},         // 160 offset 100
    {"RMR", {15, 0, 12, 0, 2}, 1, 'E', 'w'},           // 161 offset 101
    {"RVBAR", {15, 0, 12, 0, 1}, 1, 'E', 'R'},         // 162 offset 102
    {"SCR", {15, 0, 1, 1, 0}, 1, 'E', 'w'},            // 163 offset 103
    {"SCTLR", {15, 0, 1, 0, 0}, 1, 'G', 'w'},          // 164 offset 104
    {"TCMTR", {15, 0, 0, 0, 2}, 1, 'C', 'R'},          // 165 offset 105
    {"TLBIALL", {15, 0, 8, 7, 0}, 0, '-', 'w'},        // 166
    {"TLBIALLH", {15, 4, 8, 7, 0}, 0, '-', 'w'},       // 167
    {"TLBIALLHIS", {15, 4, 8, 3, 0}, 0, '-', 'w'},     // 168
    {"TLBIALLIS", {15, 0, 8, 3, 0}, 0, '-', 'w'},      // 169
    {"TLBIALLNSNH", {15, 4, 8, 7, 4}, 0, '-', 'w'},    // 170
    {"TLBIALLNSNHIS", {15, 4, 8, 3, 4}, 0, '-', 'w'},  // 171
    {"TLBIASID", {15, 0, 8, 7, 2}, 0, '-', 'w'},       // 172
    {"TLBIASIDIS", {15, 0, 8, 3, 2}, 0, '-', 'w'},     // 173
    {"TLBIIPAS2", {15, 4, 8, 4, 1}, 0, '-', 'w'},      // 174
    {"TLBIIPAS2IS", {15, 4, 8, 0, 1}, 0, '-', 'w'},    // 175
    {"TLBIIPAS2L", {15, 4, 8, 4, 5}, 0, '-', 'w'},     // 176
    {"TLBIIPAS2LIS", {15, 4, 8, 0, 5}, 0, '-', 'w'},   // 177
    {"TLBIMVA", {15, 0, 8, 7, 1}, 0, '-', 'w'},        // 178
    {"TLBIMVAA", {15, 0, 8, 7, 3}, 0, '-', 'w'},       // 179
    {"TLBIMVAAIS", {15, 0, 8, 3, 3}, 0, '-', 'w'},     // 180
    {"TLBIMVAAL", {15, 0, 8, 7, 7}, 0, '-', 'w'},      // 181
    {"TLBIMVAALIS", {15, 0, 8, 3, 7}, 0, '-', 'w'},    // 182
    {"TLBIMVAH", {15, 4, 8, 7, 1}, 0, '-', 'w'},       // 183
    {"TLBIMVAHIS", {15, 4, 8, 3, 1}, 0, '-', 'w'},     // 184
    {"TLBIMVAIS", {15, 0, 8, 3, 1}, 0, '-', 'w'},      // 185
    {"TLBIMVAL", {15, 0, 8, 7, 5}, 0, '-', 'w'},       // 186
    {"TLBIMVALH", {15, 4, 8, 7, 5}, 0, '-', 'w'},      // 187
    {"TLBIMVALHIS", {15, 4, 8, 3, 5}, 0, '-', 'w'},    // 188
    {"TLBIMVALIS", {15, 0, 8, 3, 5}, 0, '-', 'w'},     // 189
    {"TLBTR", {15, 0, 0, 0, 3}, 1, 'C', 'R'},          // 190 offset 106
    {"TPIDRPRW", {15, 0, 13, 0, 4}, 1, 'G', 'w'},      // 191 offset 107
    {"TPIDRURO", {15, 0, 13, 0, 3}, 1, 'K', 'w'},      // 192 offset 108
    {"TPIDRURW", {15, 0, 13, 0, 2}, 1, 'K', 'w'},      // 193 offset 109
    {"TTBCR", {15, 0, 2, 0, 2}, 1, 'G', 'w'},          // 194 offset 110
    {"TTBR0", {15, 0, 2, 0, 0}, 1, 'G', 'w'},          // 195 offset 111
    {"TTBR1", {15, 0, 2, 0, 1}, 1, 'G', 'w'},          // 196 offset 112
    {"HTTBR", {15, 4, 0, 2, 0}, 2, 'J', 'X'},          // 197 offset 113
    {"VMPIDR", {15, 4, 0, 0, 5}, 1, 'J', 'w'},         // 198 offset 115
    {"VPIDR", {15, 4, 0, 0, 0}, 1, 'J', 'w'},          // 199 offset 116
    {"VTCR", {15, 4, 2, 1, 2}, 1, 'J', 'w'},           // 200 offset 117
    {"VTTBR", {15, 6, 0, 2, 0}, 2, 'Z', 'X'},          // 201 offset 118
    {"DLR", {15, 3, 4, 5, 1}, 1, 'M', 'w'},            // 202 offset 120
    {"DSPSR", {15, 3, 4, 5, 0}, 1, 'M', 'w'},          // 203 offset 121
    {"HDCR", {15, 4, 1, 1, 1}, 1, 'J', 'w'},           // 204 offset 122
    {"SDCR", {15, 0, 1, 3, 1}, 1, 'E', 'w'},           // 205 offset 123
    {"SDER", {15, 0, 1, 1, 1}, 1, 'E', 'w'},           // 206 offset 124
    {"PMCCFILTR", {15, 0, 14, 15, 7}, 1, 'Z', 'n'},    // 207 offset 125
    {"PMCCNTR", {15, 0, 0, 9, 0}, 2, 'Z', 'n'},        // 208 offset 126
    {"PMCEID0", {15, 0, 9, 12, 6}, 1, 'Z', 'R'},       // 209 offset 128
    {"PMCEID1", {15, 0, 9, 12, 7}, 1, 'Z', 'R'},       // 210 offset 129
    {"PMCNTENCLR", {15, 0, 9, 12, 2}, 1, 'Z', 'n'},    // 211 offset 130
    {"PMCNTENSET", {15, 0, 9, 12, 1}, 1, 'Z', 'n'},    // 212 offset 131
    {"PMCR", {15, 0, 9, 12, 0}, 1, 'Z', 'n'},          // 213 offset 132
    {"PMINTENCLR", {15, 0, 9, 14, 2}, 1, 'Z', 'n'},    // 214 offset 133
    {"PMINTENSET", {15, 0, 9, 14, 1}, 1, 'Z', 'n'},    // 215 offset 134
    {"PMOVSR", {15, 0, 9, 12, 3}, 1, 'Z', 'n'},        // 216 offset 135
    {"PMOVSSET", {15, 0, 9, 14, 3}, 1, 'Z', 'n'},      // 217 offset 136
    {"PMSELR", {15, 0, 9, 12, 5}, 1, 'Z', 'n'},        // 218 offset 137
    {"PMSWINC", {15, 0, 9, 12, 4}, 0, '-', 'n'},       // 219
    {"PMUSERENR", {15, 0, 9, 14, 0}, 1, 'Z', 'n'},     // 220 offset 138
    {"PMXEVCNTR", {15, 0, 9, 13, 2}, 1, 'Z', 'n'},     // 221 offset 139
    {"PMXEVTYPER", {15, 0, 9, 13, 1}, 1, 'Z', 'n'},    // 222 offset 140
    {"CNTFRQ", {15, 0, 14, 0, 0}, 1, 'Z', 'n'},        // 223 offset 141
    {"CNTHCTL", {15, 4, 14, 1, 0}, 1, 'Z', 'n'},       // 224 offset 142
    {"CNTHP_CTL", {15, 4, 14, 2, 1}, 1, 'Z', 'n'},     // 225 offset 143
    {"CNTHP_CVAL", {15, 6, 0, 14, 0}, 2, 'Z', 'n'},    // 226 offset 144
    {"CNTHP_TVAL", {15, 4, 14, 2, 0}, 1, 'Z', 'n'},    // 227 offset 146
    {"CNTKCTL", {15, 0, 14, 1, 0}, 1, 'Z', 'n'},       // 228 offset 147
    {"CNTP_CTL", {15, 0, 14, 2, 1}, 1, 'Z', 'n'},      // 229 offset 148
    {"CNTP_CVAL", {15, 2, 0, 14, 0}, 2, 'Z', 'n'},     // 230 offset 149
    {"CNTP_TVAL", {15, 0, 14, 2, 0}, 1, 'Z', 'n'},     // 231 offset 151
    {"CNTPCT", {15, 0, 0, 14, 0}, 2, 'Z', 'R'},        // 232 offset 152
    {"CNTV_CTL", {15, 0, 14, 3, 1}, 1, 'Z', 'n'},      // 233 offset 154
    {"CNTV_CVAL", {15, 3, 0, 14, 0}, 2, 'Z', 'n'},     // 234 offset 155
    {"CNTV_TVAL", {15, 0, 14, 3, 0}, 1, 'Z', 'n'},     // 235 offset 157
    {"CNTVCT", {15, 1, 0, 14, 0}, 2, 'Z', 'R'},        // 236 offset 158
    {"CNTVOFF", {15, 4, 0, 14, 0}, 2, 'Z', 'n'},       // 237 offset 160
};
constexpr size_t kV8Count = sizeof kV8Regs / sizeof kV8Regs[0];
static_assert(kV8Count == 177, "61 to 237");

// Access letters of the banked registers 26 to 58 in the ARMv8 AArch32 list.
constexpr char kV8BankedAccess[34] = "FFFFFFFCCCCCCCCCCCCCCCEEHNCCCCCEH";

constexpr unsigned int kXferR0 = 0xEE000E15;  // MCR p14, 0, Rt, c0, c5, 0 (+ Rt << 12)
constexpr unsigned int kT32Dsb0 = 0xF3BF8F40;

unsigned int xfer(unsigned int rt)
{
    return kXferR0 | rt << 12;
}

// MRS R0, <banked> in A32 and in T32 (first halfword in bits 31..16).
unsigned int mrs_banked_a32(const banked& b)
{
    return 0xE1000200u | (unsigned int)b.r << 22 | (b.sysm & 0xFu) << 16 |
           ((b.sysm >> 4) & 1u) << 8;
}
unsigned int mrs_banked_t32(const banked& b)
{
    return (0xF3E0u | (unsigned int)b.r << 4 | (b.sysm & 0xFu)) << 16 | 0x8020u |
           ((b.sysm >> 4) & 1u) << 4;
}

// The floating-point part of both AArch32 read lists (A32 words; the list rotates them for
// T32): CPACR and FPEXC opened, S0..S31, D0..D31 as pairs, FPEXC as found, the control and ID
// registers, with NEON D0..D31 once more, then FPEXC and CPACR put back.
void fp_read_part(zor_ep_arm_exec_list& l, bool v8, bool neon)
{
    l.a32(0xEE114F50);                      // MRC p15, 0, R4, c1, c0, 2: CPACR
    l.a32(v8 ? 0xF4440070u : 0xE384060Fu);  // ORR R0, R4, #0xF00000
    l.a32(0xEE010F50);                      // MCR p15, 0, R0, c1, c0, 2
    l.a32(0xEEF85A10);                      // VMRS R5, FPEXC
    l.a32(v8 ? 0xF2400000u : 0xE3000000u);  // MOVW R0, #0
    l.a32(v8 ? 0xF2C40000u : 0xE3440000u);  // MOVT R0, #0x4000 (FPEXC.EN)
    l.a32(0xEEE80A10);                      // VMSR FPEXC, R0
    for (unsigned int n = 0; n < 32; ++n) {
        l.a32(0xEE100A10u + ((n >> 1) << 16) + ((n & 1) << 7));  // VMOV R0, Sn
        l.a32(xfer(0));
    }
    auto doubles = [&l]() {
        for (unsigned int n = 0; n < 32; ++n) {
            l.a32(0xEC510B10u + ((n & 16) << 1) + (n & 15));  // VMOV R0, R1, Dn
            l.a32(xfer(0));
            l.a32(xfer(1));
        }
    };
    doubles();
    l.a32(xfer(5));  // FPEXC as found
    // VMRS R0 of FPSCR, FPSID, MVFR0, MVFR1 (and MVFR2 on ARMv8).
    for (unsigned int w : {0xEEF10A10u, 0xEEF00A10u, 0xEEF70A10u, 0xEEF60A10u, 0xEEF50A10u}) {
        if (w == 0xEEF50A10u && !v8) break;
        l.a32(w);
        l.a32(xfer(0));
    }
    if (neon) doubles();
    l.a32(0xEEE85A10);  // VMSR FPEXC, R5
    l.a32(0xEE014F50);  // MCR p15, 0, R4, c1, c0, 2
}

// The ARMv8 AArch32 read-all list (T32 words).
void v8_a32_read_list(zor_ep_arm_exec_list& l)
{
    const zor_ep_conf& c = cur();
    const bool long_desc = (c.arm_dbg_reg_ttbcr & 0x80000000u) != 0;
    l.a32(0xF2400500);  // MOVW R5, #0
    l.a32(0xF2C00500);  // MOVT R5, #0
    for (size_t k = 0; k < 33; ++k) {
        if (zor_ep_arm_a64_readable(kV8BankedAccess[k])) {
            l.a32(mrs_banked_t32(kV8Banked[k]));
            l.a32(xfer(0));
        } else {
            l.a32(xfer(5));
        }
    }
    for (const v8_reg& r : kV8Regs) {
        if (r.words == 0) continue;
        const std::string_view name = r.name;
        cpenc e = r.enc;
        unsigned int words = r.words;
        // Long descriptors: PAR, TTBR0 and TTBR1 are 64 bits wide.
        if (long_desc && (name == "PAR" || name == "TTBR0" || name == "TTBR1")) {
            e = name == "PAR"     ? cpenc{15, 0, 0, 7, 0}
                : name == "TTBR1" ? cpenc{15, 1, 0, 2, 0}
                                  : cpenc{15, 0, 0, 2, 0};
            words = 2;
        }
        if (!zor_ep_arm_a64_readable(r.access)) {
            for (unsigned int w = 0; w < words; ++w) l.a32(xfer(5));
        } else if (words == 2) {
            l.a32(mrrc(e));
            l.a32(xfer(0));
            l.a32(xfer(1));
        } else {
            l.a32(mrc(e, 0));
            l.a32(xfer(0));
        }
    }
    if (c.is_load_xml && (c.arm_vfp_on || c.arm_neon_on)) fp_read_part(l, true, c.arm_neon_on);
}

// The ARMv7 read-all list (A32 words); cpsr is the CPSR found, restored after mode switching.
void v7_read_list(zor_ep_arm_exec_list& l, unsigned int cpsr)
{
    const zor_ep_conf& c = cur();
    if (c.arm_arch_version > 0x70) {
        for (const banked& b : kV7Banked) {
            l.raw(mrs_banked_a32(b));
            l.raw(xfer(0));
        }
    } else {
        for (unsigned char mode : {kIrq, kFiq, kUnd, kAbt, kSvc, kUsr, kHyp, kMon}) {
            l.raw(0xE10F0000);  // MRS R0, CPSR
            l.raw(0xE3C0001F);  // BIC R0, R0, #0x1F
            l.raw(0xE3800000u + mode);
            l.raw(0xE121F000);  // MSR CPSR_c, R0
            l.raw(kIsb);
            if (mode != kUsr) {
                l.raw(0xE14F0000);  // MRS R0, SPSR
                l.raw(kIsb);
                l.raw(0xEE070F9A);  // DSB
                l.raw(xfer(0));
            }
            for (unsigned int n = mode == kFiq || mode == kUsr ? 8 : 13; n <= 14; ++n)
                l.raw(xfer(n));
        }
        l.raw(movw(0, cpsr));
        l.raw(movt(0, cpsr));
        l.raw(0xE121F000);
        l.raw(kIsb);
    }
    for (const v7_reg& r : kV7Regs) {
        if (!r.read) continue;
        l.raw(mrc(r.enc, 0));
        l.raw(xfer(0));
    }
    if (c.arm_arch_version > 0x70) {
        // CNTPCT, CNTVCT, CNTP_CVAL, CNTV_CVAL, CNTVOFF, CNTHP_CVAL.
        for (unsigned char opc1 : {0, 1, 2, 3, 4, 6}) {
            l.raw(mrrc(cpenc{15, opc1, 0, 14, 0}));
            l.raw(xfer(0));
            l.raw(xfer(1));
        }
    }
    auto named = [&l](const named_cp* t, size_t n) {
        for (size_t k = 0; k < n; ++k) {
            l.raw(mrc(t[k].enc, 0));
            l.raw(xfer(0));
        }
    };
    named(kV7Impl, sizeof kV7Impl / sizeof kV7Impl[0]);
    if (c.cpu_type == 0xC0D || c.cpu_type == 0xC0E)
        named(kV7ImplA5A9, sizeof kV7ImplA5A9 / sizeof kV7ImplA5A9[0]);
    if (c.cpu_type == 0xC15 || c.cpu_type == 0xC17)
        named(kV7ImplR, sizeof kV7ImplR / sizeof kV7ImplR[0]);
    if (c.arm_vfp_on || c.arm_neon_on) fp_read_part(l, false, c.arm_neon_on);
}

}  // namespace

namespace {

// The AArch64 read-all list (A64 words).
void a64_read_list(zor_ep_arm_exec_list& l)
{
    const zor_ep_conf& c = cur();
    l.raw(0xD2800005);  // X5 <- 0, all four halfwords
    l.raw(0xD2A00005);
    l.raw(0xD2C00005);
    l.raw(0xD2E00005);
    size_t offset = 0;
    for (size_t k = 0; k < kA64Count; ++k) {
        const zor_ep_arm_a64_slot& s = kA64[k];
        const bool pm_off = offset >= kPmFirst && !c.arm_pm_cnt_reg_enable;
        const bool read = s.mrs != 0 && !pm_off && zor_ep_arm_a64_readable(s.access);
        const unsigned int xfer = s.words == 2 ? kMsrDbgdtr : kMsrDbgdtrtx;
        if (read) {
            l.raw(s.mrs);
            l.raw(xfer);
        } else {
            l.raw(xfer + 5);  // the zeroed X5
        }
        offset += s.words;
    }
    if (c.is_load_xml && (c.arm_vfp_on || c.arm_neon_on)) {
        for (unsigned int n = 0; n < 32; ++n) {
            l.raw(0x9E660000u + (n << 5));  // FMOV X0, Dn
            l.raw(kMsrDbgdtr);
            l.raw(0x9EAE0000u + (n << 5));  // FMOV X0, Vn.D[1]
            l.raw(kMsrDbgdtr);
        }
    }
}

}  // namespace

unsigned int zor_ep_arm_v7_reg_number(const char* name)
{
    for (size_t k = 0; k < kV7Count; ++k)
        if (std::string_view(kV7Regs[k].name) == name) return 60u + (unsigned int)k;
    return 0;
}

unsigned int zor_ep_arm_v8a32_reg_number(const char* name)
{
    for (size_t k = 0; k < kV8Count; ++k)
        if (std::string_view(kV8Regs[k].name) == name) return 61u + (unsigned int)k;
    return 0;
}

// ---- the read-all list ---------------------------------------------------------------------

BOOL zor_ep_probe_arm_a9_ap_read_cp15_gen_regs_all_mode_jtag(unsigned int* reg_buf)
{
    zor_ep_conf& c = cur();
    c.arm_dp_apsel = c.arm_ap_cur_num;
    const zor_ep_arm_iset is = zor_ep_arm_ar_iset();
    const bool a64 = is == zor_ep_arm_iset::a64;
    zor_ep_arm_run::dirty(0, 5);
    reg cpsr{}, pc{};
    (void)zor_ep_probe_arm_a9_svc_read_reg(&cpsr, a64 ? 33 : 16);
    (void)zor_ep_probe_arm_a9_svc_read_reg(&pc, a64 ? 32 : 15);
    if (c.is_armv8_arch)
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "HCR = 0x%08x%08x\n",
                        c.arm_dbg_reg_hcr2, c.arm_dbg_reg_hcr);
    zor_ep_arm_exec_list l;
    if (is == zor_ep_arm_iset::v8_a32) v8_a32_read_list(l);
    if (is == zor_ep_arm_iset::v7) v7_read_list(l, (unsigned int)cpsr.value);
    if (a64) a64_read_list(l);
    const BOOL ok = run_list(
        l, 1, ZOR_EP_ARM_LIST_LONG_POLLS,
        "SPP command error: zor_ep_probe_arm_a9_ap_read_cp15_gen_regs_all_mode_jtag : 8970!",
        "SPP command error: zor_ep_probe_arm_a9_ap_read_cp15_gen_regs_all_mode_jtag : 8970!\n",
        "Read CP15 registers time out !", "Read CP15 registers time out !!\n");
    (void)zor_ep_arm_run::get(ZOR_EP_ARM_WINDOW, reg_buf, ZOR_EP_ARM_BANKED_RESULT_WORDS);
    (void)zor_ep_probe_arm_a9_ap_clr_err(ok);
    return ok;
}

BOOL zor_ep_probe_arm_a9_ap_read_cp15_gen_regs_all_mode(unsigned int* reg_buf)
{
    return zor_ep_probe_arm_a9_ap_read_cp15_gen_regs_all_mode_jtag(reg_buf);
}

// ---- the AArch32 writes of one register ------------------------------------------------------

namespace {

constexpr unsigned int kV7Sctlr = 88, kV7VfpFirst = 427, kV7VfpD0 = 459, kV7Fpexc = 491,
                       kV7Fpscr = 492, kV7NeonQ0 = 496, kV7NeonQ15 = 511;

// SCTLR's M, C and I bits as the slot keeps them.
void note_sctlr(unsigned int v)
{
    zor_ep_conf& c = cur();
    c.arm_mmu_enabled = (v & 1u) != 0;
    c.arm_mmu_dcache_en = (v & 4u) != 0;
    c.arm_mmu_icache_en = (v & 0x1000u) != 0;
}

// The ARMv7 body of a register that is not banked: the value travels as MOVW/MOVT into R0 (and
// R1..R3), then the write, the barrier, and around a floating-point register the CPACR and
// FPEXC wrapper.
void v7_other(zor_ep_arm_exec_list& l, unsigned int num, const unsigned int* data)
{
    const bool fp = num >= kV7VfpFirst && num <= kV7NeonQ15;
    const bool fpexc = num == kV7Fpexc;
    if (fp) {
        l.raw(0xEE114F50);  // MRC p15, 0, R4, c1, c0, 2: CPACR
        l.raw(0xE384060F);  // ORR R0, R4, #0xF00000
        l.raw(0xEE010F50);  // MCR p15, 0, R0, c1, c0, 2
        if (!fpexc) {
            l.raw(0xEEF85A10);  // VMRS R5, FPEXC
            l.raw(0xE3000000);  // MOVW R0, #0
            l.raw(0xE3440000);  // MOVT R0, #0x4000
            l.raw(0xEEE80A10);  // VMSR FPEXC, R0
        }
    }
    unsigned int regs = 1;
    if (num >= 60 && num < 60 + kV7Count && kV7Regs[num - 60].wide) regs = 2;
    if (num >= kV7VfpD0 && num < kV7Fpexc) regs = 2;
    if (num >= kV7NeonQ0) regs = 4;
    for (unsigned int r = 0; r < regs; ++r) {
        l.raw(movw(r, data[r]));
        l.raw(movt(r, data[r]));
    }
    if (num >= 60 && num < 60 + kV7Count) {
        const v7_reg& r = kV7Regs[num - 60];
        if (r.write == 'w') l.raw(mcr(r.enc, 0));
        if (r.write == 'q') l.raw(mcrr(r.enc));
        if (r.write == 'l') {
            // The lockdown registers from this one to the last, then ICIALLU.
            for (size_t k = num - 60; k < kV7Count && kV7Regs[k].write == 'l'; ++k)
                l.raw(mcr(kV7Regs[k].enc, 0));
            l.raw(0xEE070F15);
        }
    } else if (num >= kV7VfpFirst && num < kV7VfpD0) {
        const unsigned int n = num - kV7VfpFirst;
        l.raw(0xEE000A10u + ((n >> 1) << 16) + ((n & 1) << 7));  // VMOV Sn, R0
    } else if (num >= kV7VfpD0 && num < kV7Fpexc) {
        const unsigned int n = num - kV7VfpD0;
        l.raw(0xEC410B10u + ((n & 16) << 1) + (n & 15));  // VMOV Dn, R0, R1
    } else if (fpexc) {
        l.raw(0xEEE80A10);  // VMSR FPEXC, R0
    } else if (num == kV7Fpscr) {
        l.raw(0xEEE10A10);  // VMSR FPSCR, R0
    } else if (num >= kV7NeonQ0 && num <= kV7NeonQ15) {
        const unsigned int d = 2 * (num - kV7NeonQ0);
        l.raw(0xEC410B10u + ((d & 16) << 1) + (d & 15));              // VMOV D2k, R0, R1
        l.raw(0xEC432B10u + (((d + 1) & 16) << 1) + ((d + 1) & 15));  // VMOV D2k+1, R2, R3
    }
    l.raw(kIsb);
    if (fp) {
        if (!fpexc) l.raw(0xEEE85A10);  // VMSR FPEXC, R5
        l.raw(0xEE014F50);              // MCR p15, 0, R4, c1, c0, 2
    }
}

// The ARMv8 AArch32 register of a number from 61, or null.
const v8_reg* v8_entry(unsigned int num)
{
    return num >= 61 && num < 61 + kV8Count ? &kV8Regs[num - 61] : nullptr;
}

BOOL run_write(const zor_ep_arm_exec_list& l, unsigned int reg_num)
{
    const BOOL ok =
        run_list(l, 1 + 2 * (reg_num & 3), ZOR_EP_ARM_LIST_POLLS,
                 "SPP command error: zor_ep_probe_arm_a9_ap_write_banked_cp15_cfp_reg: 4770!",
                 "SPP command error: zor_ep_probe_arm_a9_ap_write_banked_cp15_cfp_reg : 4770!\n",
                 "arm a9 ap write banked cp15 reg (error code 8)!",
                 "arm a9 ap write banked cp15 reg (error code 8)!\n");
    (void)zor_ep_probe_arm_a9_ap_clr_err(ok);
    return ok;
}

// Both AArch32 states: the banked registers, the system registers and operations, and on
// ARMv7 the floating-point registers.
BOOL write_a32(zor_ep_arm_iset is, unsigned int reg_num, unsigned int* reg_data)
{
    zor_ep_conf& c = cur();
    const bool v7 = is == zor_ep_arm_iset::v7;
    const bool banked_num = reg_num >= 26 && reg_num <= 58;
    const v8_reg* e = v7 ? nullptr : v8_entry(reg_num);
    if (e && e->write == 'X') {
        zor_ep_probe_console("This Register Write is not SUPPORTED Yet!");
        return 0;
    }
    zor_ep_arm_run::dirty(0, 5);
    reg cpsr{}, pc{};
    (void)zor_ep_probe_arm_a9_svc_read_reg(&cpsr, 16);
    (void)zor_ep_probe_arm_a9_svc_read_reg(&pc, 15);
    zor_ep_arm_exec_list l;
    bool refused = false;
    if (v7) {
        if (banked_num)
            v7_banked(l, kV7Banked[reg_num - 26], reg_data[0], (unsigned int)cpsr.value);
        else
            v7_other(l, reg_num, reg_data);
    } else {
        unsigned int w0 = reg_data[0];
        if (!zor_ep_probe_arm_ap_mem_wr_32(c.arm_ap_cur_num,
                                           c.arm_ap_dbgbase + ZOR_EP_ARM_DBG_DTRRX, &w0, 1)) {
            zor_ep_glb_puts("Write DTRRX failed!");
            return 0;
        }
        if (banked_num) {
            v8_banked(l, kV8Banked[reg_num - 26], reg_data[0], (unsigned int)cpsr.value);
        } else {
            // DTRRX into R0, the write (none for the registers without one), the barrier.
            l.a32(0xEE100E15);
            if (e && e->write == 'w') l.a32(mcr(e->enc, 0));
            if (e && e->write == 'R') {
                zor_ep_probe_console("Read-Only Register!");
                refused = true;
            }
            l.a32(kT32Dsb0);
        }
    }
    const BOOL ok = run_write(l, reg_num);
    const bool sctlr = v7 ? reg_num == kV7Sctlr : (e && std::string_view(e->name) == "SCTLR");
    if (ok && sctlr) note_sctlr(reg_data[0]);
    return refused ? 0 : ok;
}

}  // namespace

// ---- the write of one register ---------------------------------------------------------------

BOOL zor_ep_probe_arm_a9_ap_write_banked_cp15_vfp_reg_jtag(unsigned int reg_num,
                                                           unsigned int* reg_data)
{
    zor_ep_conf& c = cur();
    c.arm_dp_apsel = c.arm_ap_cur_num;
    if (reg_num <= 16) {
        zor_ep_glb_puts("reg number is error!");
        return 0;
    }
    const zor_ep_arm_iset is = zor_ep_arm_ar_iset();
    if (is == zor_ep_arm_iset::v7 && reg_num >= 427 && !c.arm_vfp_on && !c.arm_neon_on) {
        zor_ep_probe_console("Please add \"ARMA_VFP_ON\" for VFP!");
        return 0;
    }
    if (is != zor_ep_arm_iset::a64) return write_a32(is, reg_num, reg_data);
    zor_ep_arm_run::dirty(0, 5);
    // The slot of the number, if any.
    const zor_ep_arm_a64_slot* s = nullptr;
    for (size_t k = 0; k < kA64Count; ++k)
        if (zor_ep_arm_a64_slot_number(k) == reg_num) s = &kA64[k];
    const char wclass = s ? s->write : 'N';
    if (wclass == 'N') zor_ep_probe_console("This Register Write is not SUPPORTED Yet!");
    if (wclass == 'P') zor_ep_probe_console("This Register Write is not SUPPORTED Yet!");
    if (wclass == 'R') zor_ep_probe_console("Read-Only Register!");
    unsigned int w0 = reg_data[0], w1 = reg_data[1];
    (void)zor_ep_probe_arm_ap_mem_wr_32(c.arm_ap_cur_num, c.arm_ap_dbgbase + ZOR_EP_ARM_DBG_DTRRX,
                                        &w0, 1);
    if (!zor_ep_probe_arm_ap_mem_wr_32(c.arm_ap_cur_num, c.arm_ap_dbgbase + ZOR_EP_ARM_DBG_DTRTX,
                                       &w1, 1)) {
        zor_ep_glb_puts("Write DTRRX failed!");
        return 0;
    }
    zor_ep_arm_exec_list l;
    // The loaded value leaves the DCC in every case (a refused write too: nothing stays full).
    l.raw(kMrsX0Dbgdtr);
    const unsigned int el = c.armv8_el_value & 3;
    const bool allowed =
        (wclass == 'a') || (wclass == '2' && el >= 2) || (wclass == '3' && el == 3);
    if (allowed) l.raw(s->mrs & ~0x00200000u);  // MSR, X0
    l.raw(kA64Isb);
    const BOOL ok =
        run_list(l, 1 + 2 * (reg_num & 3), ZOR_EP_ARM_LIST_POLLS,
                 "SPP command error: zor_ep_probe_arm_a9_ap_write_banked_cp15_cfp_reg: 4770!",
                 "SPP command error: zor_ep_probe_arm_a9_ap_write_banked_cp15_cfp_reg : 4770!\n",
                 "arm a9 ap write banked cp15 reg (error code 8)!",
                 "arm a9 ap write banked cp15 reg (error code 8)!\n");
    (void)zor_ep_probe_arm_a9_ap_clr_err(ok);
    if (wclass == 'N' || wclass == 'P' || wclass == 'R') return 0;
    return ok;
}

BOOL zor_ep_probe_arm_a9_ap_write_banked_cp15_vfp_reg(unsigned int reg_num, unsigned int* reg_data)
{
    return zor_ep_probe_arm_a9_ap_write_banked_cp15_vfp_reg_jtag(reg_num, reg_data);
}
