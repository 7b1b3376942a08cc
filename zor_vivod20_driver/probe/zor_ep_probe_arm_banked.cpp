// Banked, system and floating-point register lists (see the header).
#include "zor_ep_probe_arm_banked.h"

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

// ---- the read-all list ---------------------------------------------------------------------

BOOL zor_ep_probe_arm_a9_ap_read_cp15_gen_regs_all_mode_jtag(unsigned int* reg_buf)
{
    zor_ep_conf& c = cur();
    c.arm_dp_apsel = c.arm_ap_cur_num;
    // Only the AArch64 list is built here.
    if (zor_ep_arm_ar_iset() != zor_ep_arm_iset::a64) return 0;
    zor_ep_arm_run::dirty(0, 5);
    reg cpsr{}, pc{};
    (void)zor_ep_probe_arm_a9_svc_read_reg(&cpsr, 33);
    (void)zor_ep_probe_arm_a9_svc_read_reg(&pc, 32);
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "HCR = 0x%08x%08x\n",
                    c.arm_dbg_reg_hcr2, c.arm_dbg_reg_hcr);
    zor_ep_arm_exec_list l;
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
    if (is != zor_ep_arm_iset::a64) {
        // The AArch32 bodies built here: the banked registers (26 to 58).
        if (reg_num < 26 || reg_num > 58) return 0;
        zor_ep_arm_run::dirty(0, 5);
        reg cpsr{}, pc{};
        (void)zor_ep_probe_arm_a9_svc_read_reg(&cpsr, 16);
        (void)zor_ep_probe_arm_a9_svc_read_reg(&pc, 15);
        zor_ep_arm_exec_list l;
        if (is == zor_ep_arm_iset::v7) {
            v7_banked(l, kV7Banked[reg_num - 26], reg_data[0], (unsigned int)cpsr.value);
        } else {
            unsigned int w0 = reg_data[0];
            if (!zor_ep_probe_arm_ap_mem_wr_32(c.arm_ap_cur_num,
                                               c.arm_ap_dbgbase + ZOR_EP_ARM_DBG_DTRRX, &w0, 1)) {
                zor_ep_glb_puts("Write DTRRX failed!");
                return 0;
            }
            v8_banked(l, kV8Banked[reg_num - 26], reg_data[0], (unsigned int)cpsr.value);
        }
        const BOOL ok = run_list(
            l, 1 + 2 * (reg_num & 3), ZOR_EP_ARM_LIST_POLLS,
            "SPP command error: zor_ep_probe_arm_a9_ap_write_banked_cp15_cfp_reg: 4770!",
            "SPP command error: zor_ep_probe_arm_a9_ap_write_banked_cp15_cfp_reg : 4770!\n",
            "arm a9 ap write banked cp15 reg (error code 8)!",
            "arm a9 ap write banked cp15 reg (error code 8)!\n");
        (void)zor_ep_probe_arm_a9_ap_clr_err(ok);
        return ok;
    }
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
