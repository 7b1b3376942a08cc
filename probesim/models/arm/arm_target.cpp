// probesim: the --target syntax of an ARM debug port and the systems behind it.
#include "arm_target.h"

#include <unicorn/unicorn.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace probesim {

namespace {

bool number(const std::string& text, unsigned long long* v, bool hex_only = false)
{
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    char* end = nullptr;
    const bool hex =
        hex_only || (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'));
    *v = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
    return end != nullptr && *end == '\0';
}

std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    size_t from = 0;
    while (true) {
        size_t at = s.find(sep, from);
        out.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return out;
        from = at + 1;
    }
}

struct CoreKind {
    const char* name;
    const char* system;
    uint32_t id;  // CPUID or MIDR
    unsigned rom_part, debug_part, cti_part;
    uint32_t didr, clidr;
    unsigned brps, wrps;  // A/R; M: FPB code and literal comparators
    unsigned dwt;
};

// The cores probesim stands in for, by their public identification values.
const CoreKind kCores[] = {
    {"m0", "m", 0x410CC200u, 0x4C0, 0x008, 0, 0, 0, 4, 0, 2},
    {"m0p", "m", 0x410CC601u, 0x4C0, 0x008, 0, 0, 0, 4, 0, 2},
    {"m3", "m", 0x412FC231u, 0x4C3, 0x000, 0, 0, 0, 6, 2, 4},
    {"m4", "m", 0x410FC241u, 0x4C4, 0x00C, 0, 0, 0, 6, 2, 4},
    {"m7", "m", 0x411FC272u, 0x4C7, 0x00C, 0, 0, 0, 8, 0, 4},
    {"m23", "m", 0x411CD200u, 0x4C8, 0xD20, 0, 0, 0, 4, 0, 2},
    {"m33", "m", 0x410FD213u, 0x4C9, 0xD21, 0, 0, 0, 8, 0, 4},
    {"a9", "a7", 0x412FC090u, 0x4A9, 0xC09, 0x906, 0x35137000u, 0, 6, 4, 0},
    {"a7", "a7", 0x410FC075u, 0x4A7, 0xC07, 0x906, 0x3515F005u, 0, 6, 4, 0},
    {"a15", "a7", 0x412FC0F0u, 0x4AF, 0xC0F, 0x906, 0x3515F000u, 0, 6, 4, 0},
    {"r5", "a7", 0x411FC153u, 0x4B5, 0xC15, 0x906, 0x77041003u, 0, 8, 8, 0},
    {"a53", "a8", 0x410FD034u, 0x4A1, 0xD03, 0x9A8, 0, 0, 6, 4, 0},
    {"a72", "a8", 0x410FD083u, 0x4A2, 0xD08, 0x9A8, 0, 0, 6, 4, 0},
};

// What the Cortex-M cores execute and debug with: Unicorn's model (it restricts no instruction
// set: an ARMv6-M program must be built for it), the architecture, the FPU, the FPB revision,
// data-value matching on every DWT comparator, and whether a cached variant exists.
struct MCoreKind {
    const char* name;
    int uc_model;
    bool v6m, v8m, fpu;
    unsigned fpb_rev;
    bool dwt_value_all, cache_ok;
};

const MCoreKind kMCores[] = {
    {"m0", UC_CPU_ARM_CORTEX_M0, true, false, false, 1, false, false},
    {"m0p", UC_CPU_ARM_CORTEX_M0, true, false, false, 1, false, false},
    {"m3", UC_CPU_ARM_CORTEX_M3, false, false, false, 1, false, false},
    {"m4", UC_CPU_ARM_CORTEX_M4, false, false, true, 1, false, false},
    {"m7", UC_CPU_ARM_CORTEX_M7, false, false, true, 2, true, true},
    {"m23", UC_CPU_ARM_CORTEX_M33, true, true, false, 2, true, true},
    {"m33", UC_CPU_ARM_CORTEX_M33, false, true, true, 2, true, true},
};

const MCoreKind& find_m_core(const std::string& name)
{
    for (const MCoreKind& c : kMCores)
        if (name == c.name) return c;
    return kMCores[3];
}

const CoreKind* find_core(const std::string& name)
{
    for (const CoreKind& c : kCores)
        if (name == c.name) return &c;
    return nullptr;
}

// What the A/R executor takes of each core: Unicorn's model, CTR, CLIDR and the cache geometry
// (CCSIDR by CSSELR: L1 data, L1 instruction, L2 unified).
struct ArKind {
    const char* name;
    int uc_model;
    uint32_t ctr, clidr;
    uint32_t ccsidr[3];
};

// CCSIDR of a cache of `kb` KB with `ways` ways and `line` byte lines (write-back,
// read- and write-allocate).
constexpr uint32_t geometry(unsigned kb, unsigned ways, unsigned line)
{
    return 0x70000000u | (kb * 1024 / ways / line - 1) << 13 | (ways - 1) << 3 |
           (line == 32   ? 1u
            : line == 64 ? 2u
                         : 0u);
}

const ArKind kArCores[] = {
    {"a9",
     UC_CPU_ARM_CORTEX_A9,
     0x83338003u,
     0x09200003u,
     {geometry(32, 4, 32), geometry(32, 4, 32), 0}},
    {"a7",
     UC_CPU_ARM_CORTEX_A7,
     0x84448003u,
     0x0A200023u,
     {geometry(32, 4, 64), geometry(32, 2, 32), geometry(512, 8, 64)}},
    {"a15",
     UC_CPU_ARM_CORTEX_A15,
     0x8444C004u,
     0x0A200023u,
     {geometry(32, 2, 64), geometry(32, 2, 64), geometry(1024, 16, 64)}},
    {"r5",
     UC_CPU_ARM_CORTEX_R5F,
     0x8003C003u,
     0x09200003u,
     {geometry(32, 4, 32), geometry(32, 4, 32), 0}},
    {"a53",
     UC_CPU_ARM64_A53,
     0x84448004u,
     0x0A200023u,
     {geometry(32, 4, 64), geometry(32, 2, 64), geometry(512, 16, 64)}},
    {"a72",
     UC_CPU_ARM64_A72,
     0x8444C004u,
     0x0A200023u,
     {geometry(32, 2, 64), geometry(48, 3, 64), geometry(1024, 16, 64)}},
};

const ArKind& find_ar_core(const std::string& name)
{
    for (const ArKind& c : kArCores)
        if (name == c.name) return c;
    return kArCores[0];
}

const char* default_core(const std::string& system)
{
    if (system == "a7") return "a9";
    if (system == "a8") return "a53";
    return "m4";
}

uint32_t with_part(uint32_t id, uint32_t part)
{
    return part == 0 ? id : (id & ~0xFFF0u) | (part & 0xFFF) << 4;
}

// Addresses of the systems' blocks.
constexpr uint32_t kMRom = 0xE00FF000u, kScs = 0xE000E000u, kItm = 0xE0000000u, kDwt = 0xE0001000u,
                   kFpb = 0xE0002000u;
constexpr uint32_t kApbRom = 0x80000000u, kApbNested = 0x80020000u, kApbDebug = 0x80010000u,
                   kApbCti = 0x80018000u;
constexpr uint32_t kNoBase = 0xFFFFFFFFu;

}  // namespace

std::string target_family(const std::string& text)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return "";
    return text.substr(colon + 1, text.find(',', colon) - colon - 1);
}

std::string arm_target_help()
{
    return "TAP:arm[,wire=jtag|swd][,system=m|a7|a8|none][,aps=ahb+apb+jtag][,cores=N]\n"
           "  [,core=NAME][,part=HEX][,ram=BASE+LEN]...[,rom=FILE][,idcode=HEX]\n"
           "  [,dpidr=HEX][,tarinc=N][,spiden=0|1]\n"
           "  system m: [,core=m0|m0p|m3|m4|m7|m23|m33][,elf=PATH][,fpb=1|2][,dwt=N]\n"
           "  [,cache=0|1][,secure=0|1]\n"
           "  systems a7, a8: [,core=a7|a9|a15|r5 (a7), a53|a72 (a8)][,state=a64|a32 (a8)]\n"
           "  [,clidr=HEX][,ccsidr=HEX+HEX...][,elf=PATH][,brps=N][,wrps=N]\n"
           "  [,sysregs=keep|undef][,run=0|1 (a8)]\n"
           "An ARM debug port (chain kind armdp; swd for wire=swd). Systems: m (one\n"
           "Cortex-M core that runs the program of elf=, default m4, FPB revision 1 with 6\n"
           "code and 2 literal comparators, 4 DWT comparators; cache=1 on m7, m23, m33;\n"
           "secure=1 on m23, m33), a7 (ARMv7-A/R, a9 a7 a15 r5, default a9), a8 (ARMv8-A,\n"
           "a53 a72, default a53), none (APs and RAM). APs: ahb for m and none, ahb+apb for\n"
           "a7 and a8; RAM 128 KB at 0x20000000, for m also 256 KB at 0. The A/R cores\n"
           "wait halted (a7: after a halt request) and run each ITR word on Unicorn;\n"
           "state=a32 gives an ARMv8 core in AArch32 (T32 words); clidr= and ccsidr= (for\n"
           "CSSELR 0, 1, ...) replace the core's cache geometry; sysregs=keep: an AArch32\n"
           "coprocessor register Unicorn lacks reads what was last written to it (default\n"
           "undef: the word is undefined); run=1: an ARMv8 core runs its program from the\n"
           "start instead of waiting halted until restarted";
}

bool parse_arm_target(const std::string& text, ArmTarget* out, std::string* err)
{
    auto fail = [&](const std::string& why) {
        if (err) *err = why;
        return false;
    };
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return fail("'" + text + "' is not TAP:arm[,key=value]...");
    unsigned long long n = 0;
    if (!number(text.substr(0, colon), &n) || n > 15)
        return fail("'" + text.substr(0, colon) + "' is not a TAP index 0..15");
    std::vector<std::string> words = split(text.substr(colon + 1), ',');
    if (words[0] != "arm") return fail("not an arm target: '" + words[0] + "'");
    ArmTarget t;
    t.tap = (unsigned)n;
    bool system_given = false;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        const size_t eq = w.find('=');
        if (eq == std::string::npos) return fail("'" + w + "' is not key=value");
        const std::string key = w.substr(0, eq), val = w.substr(eq + 1);
        const bool is_num = number(val, &n);
        if (key == "wire") {
            if (val != "jtag" && val != "swd")
                return fail("wire must be jtag or swd, not '" + val + "'");
            t.swd = val == "swd";
        } else if (key == "system") {
            if (val != "m" && val != "a7" && val != "a8" && val != "none")
                return fail("system must be m, a7, a8 or none, not '" + val + "'");
            t.system = val;
            system_given = true;
        } else if (key == "aps") {
            t.aps = split(val, '+');
            for (const std::string& a : t.aps)
                if (a != "ahb" && a != "apb" && a != "jtag" && a != "none")
                    return fail("aps: unknown AP '" + a + "' (ahb, apb, jtag, none)");
            if (t.aps.size() > 256) return fail("aps: more than 256 APs (AP numbers are 0..255)");
        } else if (key == "cores") {
            if (!is_num || n < 1 || n > 8) return fail("cores must be 1..8, not '" + val + "'");
            t.cores = (unsigned)n;
        } else if (key == "core") {
            if (find_core(val) == nullptr) return fail("core: unknown core '" + val + "'");
            t.core = val;
        } else if (key == "part") {
            if (!number(val, &n, true) || n == 0 || n > 0xFFF)
                return fail("part must be a 12-bit hex number, not '" + val + "'");
            t.part = (uint32_t)n;
        } else if (key == "ram") {
            const size_t plus = val.find('+');
            unsigned long long base = 0, len = 0;
            if (plus == std::string::npos || !number(val.substr(0, plus), &base) ||
                !number(val.substr(plus + 1), &len) || len == 0 || len > 0x10000000ull ||
                base + len > 0x100000000ull)
                return fail("ram must be BASE+LEN inside 4 GB (LEN at most 256 MB), not '" + val +
                            "'");
            for (const auto& r : t.rams)
                if (base < (uint64_t)r.first + r.second && r.first < base + len)
                    return fail("ram: '" + val + "' overlaps another ram= range");
            t.rams.push_back({(uint32_t)base, (uint32_t)len});
        } else if (key == "rom") {
            if (val.empty()) return fail("rom needs a file");
            t.rom = val;
        } else if (key == "idcode" || key == "dpidr") {
            if (!number(val, &n, true) || n > 0xFFFFFFFFull || !(n & 1))
                return fail(key + " must be a 32-bit hex number with bit 0 set, not '" + val + "'");
            (key == "idcode" ? t.idcode : t.dpidr) = (uint32_t)n;
        } else if (key == "tarinc") {
            if (!is_num || n > 15) return fail("tarinc must be 0..15, not '" + val + "'");
            t.tarinc = (unsigned)n;
        } else if (key == "spiden") {
            if (val != "0" && val != "1") return fail("spiden must be 0 or 1, not '" + val + "'");
            t.spiden = val == "1";
        } else if (key == "elf") {
            if (val.empty()) return fail("elf needs a file");
            t.elf = val;
        } else if (key == "fpb") {
            if (val != "1" && val != "2") return fail("fpb must be 1 or 2, not '" + val + "'");
            t.fpb = val == "1" ? 1 : 2;
        } else if (key == "dwt") {
            if (!is_num || n > 15) return fail("dwt must be 0..15, not '" + val + "'");
            t.dwt = (int)n;
        } else if (key == "state") {
            if (val != "a64" && val != "a32")
                return fail("state must be a64 or a32, not '" + val + "'");
            t.state = val;
        } else if (key == "brps" || key == "wrps") {
            if (!is_num || n < 1 || n > 16) return fail(key + " must be 1..16, not '" + val + "'");
            (key == "brps" ? t.brps : t.wrps) = (int)n;
        } else if (key == "clidr") {
            if (!number(val, &n, true) || n > 0xFFFFFFFFull)
                return fail("clidr must be a 32-bit hex number, not '" + val + "'");
            t.clidr = (int64_t)n;
        } else if (key == "ccsidr") {
            t.ccsidr.clear();
            for (const std::string& c : split(val, '+')) {
                if (!number(c, &n, true) || n > 0xFFFFFFFFull || t.ccsidr.size() >= 14)
                    return fail("ccsidr must be up to 14 32-bit hex numbers joined by +, not '" +
                                val + "'");
                t.ccsidr.push_back((uint32_t)n);
            }
        } else if (key == "sysregs") {
            if (val != "keep" && val != "undef")
                return fail("sysregs must be keep or undef, not '" + val + "'");
            t.keep_sysregs = val == "keep";
        } else if (key == "run") {
            if (val != "0" && val != "1") return fail("run must be 0 or 1, not '" + val + "'");
            t.run = val == "1";
        } else if (key == "cache" || key == "secure") {
            if (val != "0" && val != "1") return fail(key + " must be 0 or 1, not '" + val + "'");
            (key == "cache" ? t.cache : t.secure) = val == "1";
        } else {
            return fail(
                "unknown key '" + key +
                "' (keys: wire, system, aps, cores, core, part, ram, rom, idcode, dpidr, "
                "tarinc, spiden, elf, fpb, dwt, cache, secure, state, clidr, ccsidr, brps, wrps, "
                "sysregs, run)");
        }
    }
    if (!t.core.empty()) {
        const CoreKind* c = find_core(t.core);
        if (!system_given) t.system = c->system;
        if (t.system != c->system)
            return fail("core: '" + t.core + "' is not a core of system " + t.system);
    }
    if (t.system == "m" && t.cores != 1) return fail("cores: system m has one core");
    if (!t.state.empty() && t.system != "a8")
        return fail("state: only the ARMv8 cores (system a8) have an execution state to choose");
    if (t.run && t.system != "a8")
        return fail("run: only the ARMv8 cores (system a8) wait halted from the start");
    if ((t.clidr >= 0 || !t.ccsidr.empty()) && t.system != "a7" && t.system != "a8")
        return fail(std::string(t.clidr >= 0 ? "clidr" : "ccsidr") +
                    ": only the A/R cores (systems a7, a8) have these registers");
    if (t.keep_sysregs && t.system != "a7" && t.system != "a8")
        return fail("sysregs: only the A/R cores (systems a7, a8) take it");
    if ((t.brps >= 0 || t.wrps >= 0) && t.system != "a7" && t.system != "a8")
        return fail(std::string(t.brps >= 0 ? "brps" : "wrps") +
                    ": only the A/R cores (systems a7, a8) take the counts");
    if (t.system != "m") {
        const bool ar = t.system == "a7" || t.system == "a8";
        for (const char* k : {"elf", "fpb", "dwt", "cache", "secure"}) {
            if (ar && k[0] == 'e') continue;
            const bool given = (k[0] == 'e' && !t.elf.empty()) || (k[0] == 'f' && t.fpb >= 0) ||
                               (k[0] == 'd' && t.dwt >= 0) || (k[0] == 'c' && t.cache >= 0) ||
                               (k[0] == 's' && t.secure >= 0);
            if (given) return fail(std::string(k) + ": only system m has a Cortex-M core");
        }
    } else {
        const MCoreKind& mk = find_m_core(t.core.empty() ? "m4" : t.core);
        if (t.cache == 1 && !mk.cache_ok)
            return fail("cache: core " + std::string(mk.name) + " has no caches");
        if (t.secure == 1 && !mk.v8m)
            return fail("secure: core " + std::string(mk.name) + " has no Security Extension");
    }
    *out = t;
    return true;
}

// ---- knobs -------------------------------------------------------------------------------------

std::string arm_knob_help()
{
    return "  dap-wait=N          every AP access of an ARM debug port answers WAIT N times first\n"
           "  dp-no-powerup       the debug port never acknowledges its power-up requests\n"
           "  dp-powerup-delay=N  the power-up acknowledges come after N reads of CTRL/STAT\n"
           "  mem-error=BASE+LEN  the AHB-AP's accesses to [BASE, BASE+LEN) end in a bus error\n"
           "  dap-engine-error    every DAP engine command ends with status bit 1\n"
           "  dap-hang            DAP engine commands never finish\n"
           "  m-no-halt           the Cortex-M core ignores C_HALT\n"
           "  m-lockup            the Cortex-M core locks up whenever it would run\n"
           "  m-sleep             the running Cortex-M core sleeps with its debug power down\n"
           "                      until CTRL/STAT asks for the power again\n"
           "  m-cpuid=HEX         CPUID reads HEX instead of the core's\n"
           "  dcc-delay=N         an A/R core's TXfull shows at the N-th DSCR/EDSCR read after\n"
           "                      the core fills DTRTX\n"
           "  itr-abort           the next instruction given to a halted A/R core aborts (sticky\n"
           "                      abort, EDSCR.ERR)\n"
           "  ar-no-halt          the A/R cores never take a halt request\n"
           "  ar-halt-after-reset the A/R cores take halt requests only after a reset\n"
           "  ar-restart-stuck    the A/R cores never take a restart request\n";
}

bool set_arm_knob(ArmKnobs& k, const std::string& spec, bool* taken, std::string* err)
{
    std::string name = spec, value;
    const bool has_value = spec.find('=') != std::string::npos;
    if (has_value) {
        name = spec.substr(0, spec.find('='));
        value = spec.substr(spec.find('=') + 1);
    }
    *taken = true;
    unsigned long long n = 0;
    auto fail = [&](const std::string& why) {
        if (err) *err = "knob " + name + ": " + why;
        return false;
    };
    if (name == "dap-wait" || name == "dp-powerup-delay") {
        if (!number(value, &n) || n > 1000000) return fail("needs a count 0..1000000");
        (name == "dap-wait" ? k.dap_wait : k.powerup_delay) = (unsigned long)n;
    } else if (name == "dp-no-powerup" || name == "dap-engine-error" || name == "dap-hang") {
        if (has_value) return fail("takes no value");
        (name == "dp-no-powerup" ? k.no_powerup
         : name == "dap-hang"    ? k.engine_hang
                                 : k.engine_error) = true;
    } else if (name == "m-no-halt" || name == "m-lockup" || name == "m-sleep") {
        if (has_value) return fail("takes no value");
        (name == "m-no-halt" ? k.m_no_halt : name == "m-lockup" ? k.m_lockup : k.m_sleep) = true;
    } else if (name == "dcc-delay") {
        if (!number(value, &n) || n > 1000000) return fail("needs a count 0..1000000");
        k.dcc_delay = (unsigned)n;
    } else if (name == "itr-abort" || name == "ar-no-halt" || name == "ar-halt-after-reset" ||
               name == "ar-restart-stuck") {
        if (has_value) return fail("takes no value");
        (name == "itr-abort"             ? k.itr_abort
         : name == "ar-no-halt"          ? k.ar_no_halt
         : name == "ar-halt-after-reset" ? k.ar_halt_after_reset
                                         : k.ar_restart_stuck) = true;
    } else if (name == "m-cpuid") {
        if (!number(value, &n, true) || n == 0 || n > 0xFFFFFFFFull)
            return fail("needs a 32-bit hex number");
        k.m_cpuid = (uint32_t)n;
    } else if (name == "mem-error") {
        const size_t plus = value.find('+');
        unsigned long long base = 0, len = 0;
        if (plus == std::string::npos || !number(value.substr(0, plus), &base) ||
            !number(value.substr(plus + 1), &len) || len == 0 || base + len > 0x100000000ull)
            return fail("needs BASE+LEN inside 4 GB");
        k.mem_error.push_back({(uint32_t)base, (uint32_t)len});
    } else {
        *taken = false;
    }
    return true;
}

// ---- rom= files --------------------------------------------------------------------------------

bool load_rom_file(const std::string& path, ArmBus& bus, uint32_t* base, std::string* err)
{
    std::ifstream in(path);
    if (!in) {
        if (err) *err = "rom: cannot read " + path;
        return false;
    }
    struct Table {
        uint32_t addr;
        ComponentId id;
        std::vector<uint32_t> entries;
    };
    std::vector<Table> tables;
    bool base_given = false;
    std::string line;
    unsigned lineno = 0;
    auto fail = [&](const std::string& why) {
        if (err) *err = "rom: " + path + " line " + std::to_string(lineno) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++lineno;
        if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream ws(line);
        std::vector<std::string> w;
        for (std::string s; ws >> s;) w.push_back(s);
        if (w.empty()) continue;
        std::vector<uint32_t> v;
        for (size_t i = 1; i < w.size(); ++i) {
            unsigned long long n = 0;
            if (!number(w[i], &n, true) || n > 0xFFFFFFFFull)
                return fail("'" + w[i] + "' is not a hex number");
            v.push_back((uint32_t)n);
        }
        if (w[0] == "base") {
            if (v.size() != 1) return fail("base takes one value");
            *base = v[0];
            base_given = true;
        } else if (w[0] == "table") {
            if (v.size() < 2 || v.size() > 3 || (v[1] != 1 && v[1] != 9))
                return fail("table takes ADDR CLASS (1 or 9) [PART]");
            if (v[0] & 0xFFF) return fail("a table's address must be 4 KB aligned");
            Table t{v[0], ComponentId{}, {}};
            t.id.cls = v[1];
            t.id.part = v.size() > 2 ? v[2] : 0x4C4;
            t.id.memtype = 1;
            if (v[1] == 9) t.id.devarch = 0x47700AF7u;
            tables.push_back(t);
        } else if (w[0] == "entry") {
            if (tables.empty()) return fail("entry before any table");
            if (v.size() != 1) return fail("entry takes one value");
            if (tables.back().entries.size() >= 960) return fail("more than 960 entries");
            tables.back().entries.push_back(v[0]);
        } else if (w[0] == "component") {
            if (v.size() < 3 || v.size() > 5)
                return fail("component takes ADDR CLASS PART [DEVTYPE [DEVARCH]]");
            if (v[0] & 0xFFF) return fail("a component's address must be 4 KB aligned");
            ComponentId id;
            id.cls = v[1] & 0xF;
            id.part = v[2] & 0xFFF;
            id.devtype = v.size() > 3 ? v[3] : 0;
            id.devarch = v.size() > 4 ? v[4] : 0;
            if (bus.component(v[0]) != nullptr) return fail("two blocks at one address");
            bus.add_component(v[0], std::make_shared<IdBlock>(id));
        } else {
            return fail("unknown word '" + w[0] + "' (base, table, entry, component)");
        }
    }
    if (tables.empty() && !base_given) {
        lineno = 0;
        return fail("no table and no base");
    }
    for (const Table& t : tables) {
        if (bus.component(t.addr) != nullptr) {
            if (err) *err = "rom: " + path + ": two blocks at one address";
            return false;
        }
        bus.add_component(t.addr, std::make_shared<RomTable>(t.id, t.entries));
    }
    if (!base_given) *base = tables.front().addr | 3u;
    return true;
}

// ---- systems -----------------------------------------------------------------------------------

bool build_arm_system(const ArmTarget& t, const ArmKnobs& knobs, const JtagApMaker& jtag_ap,
                      std::shared_ptr<ArmSystem>* out, std::string* err)
{
    auto sys = std::make_shared<ArmSystem>();
    sys->spec = t;
    sys->dp = std::make_shared<ArmDp>();
    sys->dp->dpidr = t.dpidr;
    sys->dp->swd = t.swd;
    sys->dp->knobs = knobs;
    const CoreKind& ck = *find_core(t.core.empty() ? default_core(t.system) : t.core);
    std::vector<std::string> aps = t.aps;
    if (aps.empty()) {
        aps = {"ahb"};
        if (t.system == "a7" || t.system == "a8") aps.push_back("apb");
    }
    const bool a_profile = t.system == "a7" || t.system == "a8";
    sys->ahb = std::make_shared<ArmBus>();
    sys->apb = std::make_shared<ArmBus>();
    for (const auto& e : knobs.mem_error) sys->ahb->add_error(e.first, e.second);
    std::vector<std::pair<uint32_t, uint32_t>> rams = t.rams;
    if (rams.empty()) {
        if (t.system == "m") rams.push_back({0x00000000u, 0x40000u});
        rams.push_back({0x20000000u, 0x20000u});
    }
    for (const auto& r : rams) sys->ahb->add_ram(r.first, r.second);

    uint32_t ahb_base = kNoBase, apb_base = kNoBase;
    ArmBus& debug_bus = a_profile ? *sys->apb : *sys->ahb;
    const uint32_t id = with_part(ck.id, t.part);
    const unsigned dpart = t.part != 0 ? t.part : ck.debug_part;
    if (t.system == "m") {
        ComponentId rom{0x1, ck.rom_part, 0x43B, 0, 0, 0, 0, 1};
        if (t.rom.empty())
            sys->ahb->add_component(
                kMRom,
                std::make_shared<RomTable>(
                    rom, std::vector<uint32_t>{rom_entry(kMRom, kScs), rom_entry(kMRom, kDwt),
                                               rom_entry(kMRom, kFpb), rom_entry(kMRom, kItm)}));
        const MCoreKind& mk = find_m_core(ck.name);
        CortexMConfig m;
        m.name = ck.name;
        m.cpuid = knobs.m_cpuid != 0 ? knobs.m_cpuid : id;
        m.uc_model = mk.uc_model;
        m.v6m = mk.v6m;
        m.v8m = mk.v8m;
        m.fpu = mk.fpu;
        m.cache = t.cache == 1;
        m.secure = t.secure == 1;
        m.fpb_rev = t.fpb > 0 ? (unsigned)t.fpb : mk.fpb_rev;
        m.fpb_code = ck.brps;
        m.fpb_lit = m.fpb_rev == 1 ? ck.wrps : 0;
        m.dwt = t.dwt >= 0 ? (unsigned)t.dwt : ck.dwt;
        m.dwt_value_all = mk.dwt_value_all;
        m.no_halt = knobs.m_no_halt;
        m.lockup = knobs.m_lockup;
        m.sleep = knobs.m_sleep;
        auto cpu = std::make_shared<CortexM>(m, sys->ahb.get(), sys->dp.get());
        if (!cpu->ok()) {
            if (err) *err = "core: Unicorn cannot run core " + m.name;
            return false;
        }
        if (!t.elf.empty() && !cpu->load_elf(t.elf, err)) return false;
        auto scs = std::make_shared<ScsBlock>(ComponentId{0xE, ck.debug_part, 0x43B}, cpu);
        if (m.v8m) scs->authstatus = m.secure ? 0xFFu : 0x0Fu;
        sys->ahb->add_component(kScs, scs);
        sys->scs.push_back(scs);
        // ARMv8-M names the DWT's and the FPB's architecture in DEVARCH (DWT v2.0 and FPB v2.0,
        // whose comparator formats differ from ARMv7-M's); the earlier units read 0 there.
        ComponentId dwt{0xE, 0x002, 0x43B}, fpb{0xE, 0x003, 0x43B};
        if (m.v8m) {
            dwt.devarch = 0x47701A02u;
            fpb.devarch = 0x47701A03u;
        }
        sys->ahb->add_component(kDwt, std::make_shared<DwtBlock>(dwt, cpu));
        sys->ahb->add_component(kFpb, std::make_shared<FpbBlock>(fpb, cpu));
        sys->ahb->add_component(kItm, std::make_shared<IdBlock>(ComponentId{0xE, 0x001, 0x43B}));
        sys->cpu = cpu;
        ahb_base = kMRom | 3u;
    } else if (a_profile) {
        const bool v8 = t.system == "a8";
        ArCoreModel am;
        am.midr = id;
        am.didr = ck.didr;
        am.brps = t.brps > 0 ? (unsigned)t.brps : ck.brps;
        am.wrps = t.wrps > 0 ? (unsigned)t.wrps : ck.wrps;
        // DBGDIDR and ID_AA64DFR0 carry the counts.
        am.didr = (am.didr & 0x00FFFFFFu) | (am.wrps - 1) << 28 | (am.brps - 1) << 24;
        am.dfr0 = (am.dfr0 & ~0x00F0F000ull) | (uint64_t)(am.wrps - 1) << 20 |
                  (uint64_t)(am.brps - 1) << 12;
        std::vector<uint32_t> nested;
        const ArKind& ak = find_ar_core(ck.name);
        ArCoreConfig cc;
        cc.name = ck.name;
        cc.v8 = v8;
        cc.a64 = v8 && t.state != "a32";
        // ARMv8 in AArch32: the 32-bit engine's A15 model in T32 state.
        cc.uc_model = v8 && !cc.a64 ? UC_CPU_ARM_CORTEX_A15 : ak.uc_model;
        cc.midr = id;
        cc.ctr = ak.ctr;
        am.ctr = ak.ctr;
        cc.clidr = t.clidr >= 0 ? (uint32_t)t.clidr : ak.clidr;
        cc.ccsidr = !t.ccsidr.empty()
                        ? t.ccsidr
                        : std::vector<uint32_t>{ak.ccsidr[0], ak.ccsidr[1], ak.ccsidr[2]};
        cc.dcc_delay = (unsigned)knobs.dcc_delay;
        cc.itr_abort = knobs.itr_abort;
        cc.keep_sysregs = t.keep_sysregs;
        for (unsigned c = 0; c < t.cores; ++c) {
            const uint32_t dbg = kApbDebug + 0x2000u * c, cti = kApbCti + 0x1000u * c;
            ComponentId did{0x9, dpart, 0x43B, 0, v8 ? 0x47706A15u : 0u, 0x15};
            cc.mpidr = am.mpidr | c;
            auto core = std::make_unique<ArCore>(cc, sys->ahb.get());
            if (!core->ok()) {
                if (err) *err = "core: Unicorn cannot run core " + cc.name;
                return false;
            }
            if (!t.elf.empty() && !core->load_elf(t.elf, err)) return false;
            auto ctib = std::make_shared<CtiBlock>(
                ComponentId{0x9, ck.cti_part, 0x43B, 0, v8 ? 0x47701A14u : 0u, 0x14});
            sys->ctis.push_back(ctib);
            ArRunKnobs rk;
            rk.no_halt = knobs.ar_no_halt;
            rk.halt_after_reset = knobs.ar_halt_after_reset;
            rk.restart_stuck = knobs.ar_restart_stuck;
            if (v8) {
                auto b = std::make_shared<V8DebugBlock>(did, am, c, t.spiden, std::move(core));
                b->run_knobs = rk;
                if (t.run) b->core().halted = false;
                V8DebugBlock* raw = b.get();
                CtiBlock* craw = ctib.get();
                ctib->debug_request = [raw] { raw->halt_request(); };
                ctib->restart_request = [raw] { raw->restart_request(); };
                b->cti_halt_pending = [craw] { return craw->debug_request_pending(); };
                sys->apb->add_component(dbg, b);
                sys->v8.push_back(b);
            } else {
                auto b = std::make_shared<V7DebugBlock>(did, am, c, t.spiden, std::move(core));
                b->run_knobs = rk;
                V7DebugBlock* raw = b.get();
                ctib->debug_request = [raw] { raw->halt_request(); };
                ctib->restart_request = [raw] { raw->restart_request(); };
                sys->apb->add_component(dbg, b);
                sys->v7.push_back(b);
            }
            sys->apb->add_component(cti, ctib);
            nested.push_back(rom_entry(kApbNested, dbg));  // offsets below the table
            nested.push_back(rom_entry(kApbNested, cti));
        }
        for (auto& c : sys->ctis)
            for (auto& o : sys->ctis) c->matrix.push_back(o.get());
        // The running cores run their share at every access of the debugger.
        std::vector<V7DebugBlock*> v7s;
        std::vector<V8DebugBlock*> v8s;
        for (auto& b : sys->v7) v7s.push_back(b.get());
        for (auto& b : sys->v8) v8s.push_back(b.get());
        auto tick = [v7s, v8s](uint32_t addr, bool write) {
            for (V7DebugBlock* b : v7s) {
                if (write) b->core().written(addr, 4);
                b->tick();
            }
            for (V8DebugBlock* b : v8s) {
                if (write) b->core().written(addr, 4);
                b->tick();
            }
        };
        sys->ahb->on_access = tick;
        sys->apb->on_access = [tick](uint32_t a, bool) { tick(a, false); };
        ComponentId top{v8 ? 0x9u : 0x1u, ck.rom_part, 0x43B};
        if (v8) top.devarch = 0x47700AF7u;
        ComponentId sub = top;
        // The top table: the nested table, then a tied-off entry (not present). A rom= file
        // stands in their place.
        if (t.rom.empty()) {
            sys->apb->add_component(
                kApbRom,
                std::make_shared<RomTable>(
                    top, std::vector<uint32_t>{rom_entry(kApbRom, kApbNested), 0x00003002u}));
            sys->apb->add_component(kApbNested, std::make_shared<RomTable>(sub, nested));
        }
        apb_base = kApbRom | 3u;
    }
    if (!t.rom.empty()) {
        uint32_t base = 0;
        if (!load_rom_file(t.rom, debug_bus, &base, err)) return false;
        (a_profile ? apb_base : ahb_base) = base;
    }
    sys->mem_aps.resize(aps.size());
    for (size_t n = 0; n < aps.size(); ++n) {
        std::shared_ptr<AccessPort> ap;
        if (aps[n] == "ahb" || aps[n] == "apb") {
            const bool ahb = aps[n] == "ahb";
            auto m = std::make_shared<MemAp>(ahb ? MemAp::kAhb : MemAp::kApb,
                                             ahb ? sys->ahb : sys->apb, ahb ? ahb_base : apb_base,
                                             t.tarinc, t.spiden, t.system == "a8");
            sys->mem_aps[n] = m;
            int& first = ahb ? sys->ahb_ap : sys->apb_ap;
            if (first < 0) first = (int)n;
            ap = m;
        } else if (aps[n] == "jtag") {
            if (jtag_ap) ap = jtag_ap();
        }
        if (ap) sys->dp->set_ap((unsigned)n, ap);
    }
    *out = sys;
    return true;
}

}  // namespace probesim
