// The register-name tables of the console.
#include "zor_ep_parse_reg.h"

#include <span>
#include <string_view>

#include "zor_ep_dbg.h"
#include "zor_ep_global.h"
#include "zor_ep_parse_util.h"

namespace {

// Which number of a name holds on the current core.
enum class by_core : unsigned char {
    fixed,     // `num` everywhere
    in_house,  // `num` on the maker's in-house cores, `alt` on MIPS Technologies cores
    not_34k,   // `num` on cores other than 34K and 1004K, `alt` on those two
};

struct reg_name {
    std::string_view name;
    unsigned int num;
    unsigned int alt = 0;
    by_core dep = by_core::fixed;
    bool exact = false;  // the letter case must match
};

// "$N" (and "rN" when r_form; the letter r in either case) for N from first to last.
struct num_range {
    unsigned int first, last;
    bool r_form = true;
    bool dollar_form = true;
};

struct reg_table {
    std::span<const num_range> ranges;
    std::span<const reg_name> names;
};

constexpr by_core IH = by_core::in_house;
constexpr by_core K34 = by_core::not_34k;

// ---- 8051: special-function registers by address ----------------------------------------

constexpr num_range k8051Ranges[] = {{0, 7, true, false}};
constexpr reg_name k8051Names[] = {
    {"p0", 128},      {"sp", 129},      {"dpl", 130},       {"dph", 131},      {"wdtrel", 134},
    {"pcon", 135},    {"tcon", 136},    {"tmod", 137},      {"tl0", 138},      {"tl1", 139},
    {"th0", 140},     {"th1", 141},     {"ckcon", 142},     {"p1", 144},       {"dps", 146},
    {"dpc", 147},     {"pagesel", 148}, {"d_pagesel", 149}, {"s0con", 152},    {"s0buf", 153},
    {"ien2", 154},    {"s1con", 155},   {"s1buf", 156},     {"s1rell", 157},   {"p2", 160},
    {"dmas0", 161},   {"dmas1", 162},   {"dmas2", 163},     {"dmat0", 164},    {"dmat1", 165},
    {"dmat2", 166},   {"ien0", 168},    {"ip0", 169},       {"s0rell", 170},   {"p3", 176},
    {"dmac0", 177},   {"dmac1", 178},   {"dmac2", 179},     {"dmasel", 180},   {"dmam0", 181},
    {"dmam1", 182},   {"ien1", 184},    {"ip1", 185},       {"s0relh", 186},   {"s1relh", 187},
    {"ircon2", 191},  {"ircon", 192},   {"ccen", 193},      {"ccl1", 194},     {"cch1", 195},
    {"ccl2", 196},    {"cch2", 197},    {"ccl3", 198},      {"cch3", 199},     {"t2con", 200},
    {"crcl", 202},    {"crch", 203},    {"tl2", 204},       {"th2", 205},      {"rtcsel", 206},
    {"rtcdat", 207},  {"psw", 208},     {"adcon", 216},     {"ien4", 209},     {"i2c2dat", 210},
    {"i2c2adr", 211}, {"i2c2con", 212}, {"i2c2sta", 213},   {"smb2_sel", 214}, {"smb2_dst", 215},
    {"i2cdat", 218},  {"i2cadr", 219},  {"i2ccon", 220},    {"i2csta", 221},   {"smb_sel", 222},
    {"smb_dst", 223}, {"acc", 224},     {"spsta", 225},     {"spcon", 226},    {"spdat", 227},
    {"spssn", 228},   {"md0", 233},     {"md1", 234},       {"md2", 235},      {"md3", 236},
    {"md4", 237},     {"md5", 238},     {"arcon", 239},     {"b", 240},        {"srst", 247},
};

// ---- ARMv7-A/R (and RISC-V) -------------------------------------------------------------

constexpr num_range kArmV7Ranges[] = {{0, 16}, {26, 58}, {88, 88}, {91, 91}, {197, 197}};
constexpr reg_name kArmV7Names[] = {
    {"r25", 16},
    {"$25", 16},
    {"sp", 13, 0, by_core::fixed, true},
    {"lr", 14, 0, by_core::fixed, true},
    {"pc", 15},
    {"cpsr", 16},
    {"spsr_irq", 26},
    {"sp_irq", 27},
    {"lr_irq", 28},
    {"spsr_fiq", 29},
    {"r8_fiq", 30},
    {"r9_fiq", 31},
    {"r10_fiq", 32},
    {"r11_fiq", 33},
    {"r12_fiq", 34},
    {"sp_fiq", 35},
    {"lr_fiq", 36},
    {"spsr_und", 37},
    {"sp_und", 38},
    {"lr_und", 39},
    {"spsr_abt", 40},
    {"sp_abt", 41},
    {"lr_abt", 42},
    {"spsr_svc", 43},
    {"sp_svc", 44},
    {"lr_svc", 45},
    {"r8_usr", 46},
    {"r9_usr", 47},
    {"r10_usr", 48},
    {"r11_usr", 49},
    {"r12_usr", 50},
    {"sp_usr", 51},
    {"lr_usr", 52},
    {"spsr_hyp", 53},
    {"sp_hyp", 54},
    {"lr_hyp", 55},
    {"spsr_mon", 56},
    {"sp_mon", 57},
    {"lr_mon", 58},
    {"sctlr", 88},
    {"scr", 91},
    {"isr", 197},
};

// ---- ARMv6-M and ARMv7-M ----------------------------------------------------------------

constexpr num_range kArmMRanges[] = {{0, 18}, {28, 31}};
constexpr reg_name kArmMNames[] = {
    {"pc", 15},      {"xpsr", 16},    {"msp", 17},       {"psp", 18},
    {"primask", 28}, {"basepri", 29}, {"faultmask", 30}, {"control", 31},
};

// ---- ARMv8-A in AArch64 -----------------------------------------------------------------

constexpr num_range kArm64Ranges[] = {{0, 33}};
constexpr reg_name kArm64Names[] = {
    {"sp", 31, 0, by_core::fixed, true},
    {"pc", 32, 0, by_core::fixed, true},
    {"cpsr", 33, 0, by_core::fixed, true},
};

// ---- ARMv8-A in AArch32 -----------------------------------------------------------------

constexpr num_range kArmV8A32Ranges[] = {{0, 15}, {25, 58}, {144, 144}, {163, 164}};
constexpr reg_name kArmV8A32Names[] = {
    {"r16", 25},
    {"$16", 25},
    {"sp", 13, 0, by_core::fixed, true},
    {"lr", 14, 0, by_core::fixed, true},
    {"pc", 15},
    {"cpsr", 25},
    {"r8_usr", 26},
    {"r9_usr", 27},
    {"r10_usr", 28},
    {"r11_usr", 29},
    {"r12_usr", 30},
    {"sp_usr", 31},
    {"lr_usr", 32},
    {"r8_fiq", 33},
    {"r9_fiq", 34},
    {"r10_fiq", 35},
    {"r11_fiq", 36},
    {"r12_fiq", 37},
    {"sp_fiq", 38},
    {"lr_fiq", 39},
    {"sp_irq", 40},
    {"lr_irq", 41},
    {"sp_svc", 42},
    {"lr_svc", 43},
    {"sp_abt", 44},
    {"lr_abt", 45},
    {"sp_und", 46},
    {"lr_und", 47},
    {"sp_mon", 48},
    {"lr_mon", 49},
    {"sp_hyp", 50},
    {"elr_hyp", 51},
    {"spsr_fiq", 52},
    {"spsr_irq", 53},
    {"spsr_svc", 54},
    {"spsr_abt", 55},
    {"spsr_und", 56},
    {"spsr_mon", 57},
    {"spsr_hyp", 58},
    {"sctlr", 164},
    {"scr", 163},
    {"isr", 144},
};

// ---- ARMv8-M ----------------------------------------------------------------------------

constexpr num_range kArmV8MRanges[] = {{0, 18}, {20, 20}, {24, 31}};
constexpr reg_name kArmV8MNames[] = {
    {"pc", 15},       {"xpsr", 16},      {"msp", 17},       {"psp", 18},   {"cstate", 20},
    {"msp_ns", 24},   {"psp_ns", 25},    {"msp_s", 26},     {"psp_s", 27}, {"msplim_s", 28},
    {"psplim_s", 29}, {"msplim_ns", 30}, {"psplim_ns", 31},
};

// ---- MIPS -------------------------------------------------------------------------------

constexpr num_range kMipsRanges[] = {{0, 31, false, true}};
constexpr reg_name kMipsNames[] = {
    {"zero", 0},
    {"at", 1},
    {"v0", 2},
    {"v1", 3},
    {"a0", 4},
    {"a1", 5},
    {"a2", 6},
    {"a3", 7},
    {"t0", 8},
    {"t1", 9},
    {"t2", 10},
    {"t3", 11},
    {"t4", 12},
    {"t5", 13},
    {"t6", 14},
    {"t7", 15},
    {"s0", 16},
    {"s1", 17},
    {"s2", 18},
    {"s3", 19},
    {"s4", 20},
    {"s5", 21},
    {"s6", 22},
    {"s7", 23},
    {"t8", 24},
    {"t9", 25},
    {"k0", 26},
    {"k1", 27},
    {"gp", 28},
    {"sp", 29},
    {"fp", 30},
    {"s8", 30},
    {"ra", 31},
    {"sr", 32},
    {"status", 32},
    {"lo", 33},
    {"hi", 34},
    {"bad", 35},
    {"BadVaddr", 35},
    {"cause", 36},
    {"depc", 37},
    {"pc", 37, 0, by_core::fixed, true},
    // the in-house extension registers
    {"ESTATUS", 73},
    {"ECAUSE", 74},
    {"INTVEC", 75},
    {"cbs0", 76},
    {"cbs1", 77},
    {"cbs2", 78},
    {"cbe0", 79},
    {"cbe1", 80},
    {"cbe2", 81},
    {"lps0", 82},
    {"lpe0", 83},
    {"lpc0", 84},
    {"MMD", 85},
    {"m0l31to0", 86},
    {"m0l39to32", 87},
    {"m0h31to0", 88},
    {"m0h39to32", 89},
    {"m1l31to0", 90},
    {"m1l39to32", 91},
    {"m1h31to0", 92},
    {"m1h39to32", 93},
    {"m2l31to0", 94},
    {"m2l39to32", 95},
    {"m2h31to0", 96},
    {"m2h39to32", 97},
    {"m3l31to0", 98},
    {"m3l39to32", 99},
    {"m3h31to0", 100},
    {"m3h39to32", 101},
    // coprocessor 0
    {"index", 102, 74, K34},
    {"random", 103, 75, K34},
    {"EntryLo", 104},
    {"context", 106, 78, IH},
    {"wired", 108, 80, IH},
    {"EntryHi", 112, 93, IH},
    {"epc", 116, 88, IH},
    {"PRID", 117, 89, IH},
    {"DREG", 118},
    {"WatchLo0", 120},
    {"WatchHi0", 121},
    {"CCTL0", 122},
    {"CCTL", 122},
    {"Config", 125, 90, IH},
    {"DataLo", 130},
    {"DataHi", 131},
    {"DeSave", 133, 104, IH},
    {"WatchLo1", 134, 123, K34},
    {"WatchHi1", 135, 124, IH},
    {"CCTL1", 136},
    {"CCTL2", 139},
    {"WatchLo2", 137, 155, IH},
    {"WatchHi2", 138, 156, IH},
    {"WatchLo3", 140, 187, IH},
    {"WatchHi3", 141, 188, IH},
    {"WatchLo4", 143},
    {"WatchHi4", 144},
    {"WatchLo5", 146},
    {"WatchHi5", 147},
};

constexpr reg_name kMips2Names[] = {
    {"WatchLo6", 149},
    {"WatchHi6", 150},
    {"CoreStat", 151},
    {"WatchLo7", 152},
    {"WatchHi7", 153},
    {"SMMUPFN", 154},
    {"CVSTag", 158},
    {"BpCtl", 159},
    {"WMPCtl", 160},
    {"WMPStatus", 161},
    {"WMPVaddr", 162},
    {"TLPTR", 163},
    {"MMCRBase", 164},
    {"SMMUCCA", 165},
    {"ETRACE", 166},
    {"WMPExMSK0", 174},
    {"WMPExMSK1", 187},
    {"WMPExMSK2", 188},
    {"WMPExMSK3", 189},
    {"WMPExMSK4", 190},
    {"WMPExMSK5", 191},
    {"WMPExMSK6", 192},
    {"WMPExMSK7", 193},
    {"MonCtrl0", 194},
    {"MonCtrl1", 195},
    {"MonDual", 196},
    {"IWBase0", 226},
    {"IWTop0", 227},
    {"IWBase1", 228},
    {"IWTop1", 229},
    {"DWBase0", 230},
    {"DWTop0", 231},
    {"DWBase1", 232},
    {"DWTop1", 233},
    {"MonCnt0Lo", 234},
    {"MonCnt0Hi", 235},
    {"MonCnt1Lo", 236},
    {"MonCnt1Hi", 237},
    {"MonCnt2Lo", 238},
    {"MonCnt2Hi", 239},
    {"MonCnt3Lo", 240},
    {"MonCnt3Hi", 241},
    {"L2MemBase", 242},
    {"L2MemTop", 243},
    {"entrylo0", 85},
    {"entrylo1", 86},
    {"pagemask", 88},
    {"hwrena", 90},
    {"count", 92, 83, IH},
    {"compare", 94, 85, IH},
    {"lladdr", 100},
    {"watchlo", 101},
    {"watchhi", 102},
    {"debug", 106},
    {"perfcnt0", 108},
    {"errctl", 109},
    {"cacheerr", 110},
    {"taglo", 111},
    {"taghi", 112},
    {"errorepc", 113},
    {"intctl", 127},
    {"ebase", 130},
    {"config1", 131},
    {"perfcnt1", 140},
    {"srsctl", 159},
    {"config2", 163},
    {"perfcnt2", 172},
    {"taglo1", 175},
    {"taghi1", 176},
    {"srsmap", 191},
    {"config3", 195},
    {"perfcnt3", 204},
    {"datalo1", 207},
    {"datahi1", 208},
    {"config6", 291},
    {"config7", 323},
    {"f0", 38},
    {"f1", 39},
    {"f2", 40},
    {"f3", 41},
    {"f4", 42},
    {"f5", 43},
    {"f6", 44},
    {"f7", 45},
    {"f8", 46},
    {"f9", 47},
    {"f10", 48},
    {"f11", 49},
    {"f12", 50},
    {"f13", 51},
    {"f14", 52},
    {"f15", 53},
    {"f16", 54},
    {"f17", 55},
    {"f18", 56},
    {"f19", 57},
    {"f20", 58},
    {"f21", 59},
    {"f22", 60},
    {"f23", 61},
    {"f24", 62},
    {"f25", 63},
    {"f26", 64},
    {"f27", 65},
    {"f28", 66},
    {"f29", 67},
    {"f30", 68},
    {"f31", 69},
    {"fcsr", 70},
    {"fir", 71},
    {"fccr", 72},
    {"fexr", 290},
    {"fenr", 291},
};

// ---- the in-house 0x9316 core -----------------------------------------------------------

constexpr reg_name k9316Names[] = {
    {"s0", 16},      {"$16", 16},    {"s1", 17},
    {"$17", 17},     {"v0", 2},      {"v1", 3},
    {"a0", 4},       {"a1", 5},      {"a2", 6},
    {"a3", 7},       {"$2", 2},      {"$3", 3},
    {"$4", 4},       {"$5", 5},      {"$6", 6},
    {"$7", 7},       {"depc", 37},   {"pc", 37, 0, by_core::fixed, true},
    {"$37", 37},     {"t8", 24},     {"$24", 24},
    {"sp", 29},      {"$29", 29},    {"ra", 31},
    {"$31", 31},     {"sr", 32},     {"$32", 32},
    {"lo", 33},      {"$33", 33},    {"hi", 34},
    {"$34", 34},     {"bad", 110},   {"BadVaddr", 110},
    {"$35", 110},    {"cause", 115}, {"$36", 115},
    {"status", 114}, {"CCTL0", 122}, {"CCTL", 122},
    {"CCTL1", 136},  {"CCTL2", 139}, {"Config", 125},
    {"DataLo", 130}, {"CK0", 128},   {"CK1", 129},
    {"epc", 116},    {"prid", 117},  {"desave", 133},
    {"dreg", 118},
};

constexpr reg_table k8051{k8051Ranges, k8051Names};
constexpr reg_table kArmV7{kArmV7Ranges, kArmV7Names};
constexpr reg_table kArmM{kArmMRanges, kArmMNames};
constexpr reg_table kArm64{kArm64Ranges, kArm64Names};
constexpr reg_table kArmV8A32{kArmV8A32Ranges, kArmV8A32Names};
constexpr reg_table kArmV8M{kArmV8MRanges, kArmV8MNames};
constexpr reg_table kMips{kMipsRanges, kMipsNames};
constexpr reg_table kMips2{{}, kMips2Names};
constexpr reg_table k9316{{}, k9316Names};

constexpr unsigned int CPU_9316 = 0x9316;
constexpr unsigned int CPU_BUS_TRACER = 15;

// The decimal number of the digits `d`, without leading zeros (but "0"); false otherwise.
bool decimal(std::string_view d, unsigned int* out)
{
    if (d.empty() || d.size() > 9 || (d.size() > 1 && d[0] == '0')) return false;
    unsigned int v = 0;
    for (char c : d) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned int>(c - '0');
    }
    *out = v;
    return true;
}

bool in_ranges(const reg_table& t, std::string_view name, unsigned int* out)
{
    if (name.empty()) return false;
    const bool r = name[0] == 'r' || name[0] == 'R';
    const bool dollar = name[0] == '$';
    unsigned int n;
    if ((!r && !dollar) || !decimal(name.substr(1), &n)) return false;
    for (const num_range& g : t.ranges) {
        if (n < g.first || n > g.last) continue;
        if ((r && g.r_form) || (dollar && g.dollar_form)) {
            *out = n;
            return true;
        }
    }
    return false;
}

bool lookup(const reg_table& t, std::string_view name, unsigned int cpu_type, unsigned int* out)
{
    if (in_ranges(t, name, out)) return true;
    for (const reg_name& e : t.names) {
        if (e.exact ? name != e.name : !zor_ep_parse_same_word(name, e.name)) continue;
        switch (e.dep) {
            case by_core::fixed:
                *out = e.num;
                break;
            case by_core::in_house:
                *out = zor_ep_dbg_cpu_not_mips(cpu_type) ? e.num : e.alt;
                break;
            case by_core::not_34k:
                *out = zor_ep_dbg_cpu_not_mips34k(cpu_type) ? e.num : e.alt;
                break;
        }
        return true;
    }
    return false;
}

// A name of "$" and decimal digits, or of digits alone, read as that number.
bool plain_number(std::string_view name, unsigned int* out)
{
    if (name.empty()) return false;
    if (name[0] == '$') name.remove_prefix(1);
    if (name.empty() || name[0] < '0' || name[0] > '9') return false;
    unsigned int v = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned int>(c - '0');
    }
    *out = v;
    return true;
}

// The ARM table of the current slot's profile and state; a RISC-V hart takes the ARMv7-A/R
// table's numbers.
const reg_table& arm_table(const zor_ep_conf& c)
{
    if (c.is_riscv) return kArmV7;
    const bool m = zor_ep_dbg_cpu_type_is_cotexm();
    if (!c.is_armv8_arch) return m ? kArmM : kArmV7;
    if (m) return kArmV8M;
    const bool a64 = c.armv8_el_value < 4 && c.is_armv8_aarch64[c.armv8_el_value];
    return a64 ? kArm64 : kArmV8A32;
}

}  // namespace

unsigned int zor_ep_parse_reg_num2(const char* name)
{
    if (name == nullptr) return 0;
    unsigned int n = 0;
    return lookup(kMips2, name, zor_ep_cur().cpu_type, &n) ? n : 0;
}

unsigned int zor_ep_parse_reg_num(const char* name)
{
    if (name == nullptr) return 0;
    const zor_ep_conf& c = zor_ep_cur();
    const std::string_view n(name);
    unsigned int found = 0;
    unsigned int number = 0;
    const bool has_number = plain_number(n, &number);
    auto or_number = [&](const reg_table& t) {
        if (lookup(t, n, c.cpu_type, &found)) return found;
        return has_number ? number : 0u;
    };
    if (c.is_8051) return or_number(k8051);
    if (!zor_ep_dbg_cpu_type_is_mips()) return or_number(arm_table(c));
    if (c.cpu_type == CPU_9316) return lookup(k9316, n, c.cpu_type, &found) ? found : 0;
    if (c.cpu_type == CPU_BUS_TRACER) return has_number ? number : 0;
    if (lookup(kMips, n, c.cpu_type, &found)) return found;
    return zor_ep_parse_reg_num2(name);
}
