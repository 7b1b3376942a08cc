// CoreSight discovery (see the header).
#include "zor_ep_probe_arm_rom.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "zor_ep_global.h"
#include "zor_ep_probe_arm_ap_mem.h"
#include "zor_ep_probe_arm_dp.h"
#include "zor_ep_probe_msg.h"

const char class_description[16][128] = {
    "Reserved",
    "ROM table",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "CoreSight component",
    "Reserved",
    "Peripheral Test Block",
    "Reserved",
    "OptimoDE DESS",
    "Generic IP component",
    "PrimeCell or System component",
};

namespace {

struct PartName {
    unsigned int part;
    const char* name;
    const char* description;
};

const PartName kParts[] = {
    {0x000, "Cortex-M3 NVIC", "(Interrupt Controller)"},
    {0x001, "Cortex-M3 ITM", "(Instrumentation Trace Module)"},
    {0x002, "Cortex-M3 DWT", "(Data Watchpoint and Trace)"},
    {0x003, "Cortex-M3 FPB", "(Flash Patch and Breakpoint)"},
    {0x00D, "CoreSight ETM11", "(Embedded Trace)"},
    {0x120, "TI SDTI", "(System Debug Trace Interface)"},
    {0x343, "TI DAPCTL", ""},
    {0x906, "Coresight CTI", "(Cross Trigger)"},
    {0x907, "Coresight ETB", "(Trace Buffer)"},
    {0x908, "Coresight CSTF", "(Trace Funnel)"},
    {0x910, "CoreSight ETM9", "(Embedded Trace)"},
    {0x912, "Coresight TPIU", "(Trace Port Interface Unit)"},
    {0x921, "Cortex-A8 ETM", "(Embedded Trace)"},
    {0x922, "Cortex-A8 CTI", "(Cross Trigger)"},
    {0x923, "Cortex-M3 TPIU", "(Trace Port Interface Unit)"},
    {0x924, "Cortex-M3 ETM", "(Embedded Trace)"},
    {0x930, "Cortex-R4 ETM", "(Embedded Trace)"},
    {0xC07, "Cortex-A7MP Debug", "(Debug Unit)"},
    {0xC08, "Cortex-A8 Debug", "(Debug Unit)"},
    {0xC09, "Cortex-A9 Debug", "(Debug Unit)"},
    {0xC0D, "Cortex-A12 Debug", "(Debug Unit)"},
    {0xC0E, "Cortex-A17 Debug", "(Debug Unit)"},
    {0xC11, "Cortex-A17 Debug", "(Debug Unit)"},
    {0xC0F, "Cortex-A15 Debug", "(Debug Unit)"},
    {0xC14, "Cortex-R4 Debug", "(Debug Unit)"},
    {0xC15, "Cortex-R5 Debug", "(Debug Unit)"},
    {0xC17, "Cortex-R7 Debug", "(Debug Unit)"},
    {0xC18, "Cortex-R8 Debug", "(Debug Unit)"},
    {0xD03, "Cortex-A53 Debug", "(Debug Unit)"},
    {0xD04, "Cortex-A35 Debug", "(Debug Unit)"},
    {0xD05, "Ananke Debug", "(Debug Unit)"},
    {0xD07, "Cortex-A57 Debug", "(Debug Unit)"},
    {0xD08, "Cortex-A72 Debug", "(Debug Unit)"},
    {0xD09, "Cortex-A73 Debug", "(Debug Unit)"},
};

struct CpuName {
    unsigned int part;
    const char* name;
};

const CpuName kCpus[] = {
    {0xA05, "ARMA5"},  {0xC07, "ARMA7"},  {0xC08, "ARMA8"},  {0xC09, "ARMA9"},  {0xC0D, "HAWK"},
    {0xC0E, "ARMA17"}, {0xC0F, "ARMA15"}, {0xC14, "ARMR4"},  {0xC15, "ARMR5"},  {0xC17, "ARMR7"},
    {0xC18, "ARMR8"},  {0xD03, "ARMA53"}, {0xD04, "ARMA35"}, {0xD05, "ANANKE"}, {0xD07, "ARMA57"},
    {0xD08, "ARMA72"}, {0xD09, "ARMA73"},
};

// Device types of CoreSight components: the major type's name and its sub types' names.
struct DevType {
    const char* major;
    const char* subs[7];
};

const DevType kDevTypes[7] = {
    {"Miscellaneous", {"Other, undefined", nullptr, nullptr, nullptr, "Validation component"}},
    {"Trace Sink", {"Other", "Trace Port(ex. TPIU)", "Buffer(ex.ETB)", "Basic trace router"}},
    {"Trace Link", {"Other", "Trace funnel, router", "Filter", "FIFO, Large buffer"}},
    {"Trace Source",
     {"Other", "Associated with a processor core", "Associated with a DSP",
      "Associated with a Data Engine or coprocessor",
      "Associated with a Bus, stimulus-derived from bus activity", nullptr,
      "Associated with software, stimulus-derived from software activity"}},
    {"Debug Control",
     {"Other", "Trigger Matrix(ex. ECT)", "Debug Authentication Module", "Power requestor"}},
    {"Debug Logic",
     {"Other", "Processor Core", "DSP", "Data Engine/Coprocessor",
      "Bus, stimulus-derived from bus activity",
      "Memory, tightly coupled device such as Built In Self-Test (BIST)"}},
    {"Performance Monitor",
     {"other", "Associated with a Processor", "Associated with a DSP",
      "Associated with a Data Engine/Corprocessor",
      "Associated with a Bus, stimulus-derived from bus activity",
      "Associated with a Memory Management Unit that conforms to the ARM System MMU "
      "Architecture",
      "Associated with QNL performance monitor Trace"}},
};

// The bases the running walk has reached: a table that lists itself, two tables that list each
// other or one component reached twice end the walk instead of looping.
std::vector<unsigned int>& visited()
{
    static std::vector<unsigned int> v;
    return v;
}

bool armv8_system()
{
    for (int s = 0; s < 4; ++s)
        if (config[s].is_armv8_arch) return true;
    return false;
}

BOOL rd(unsigned int ap, unsigned int addr, unsigned int* v)
{
    *v = 0;
    return zor_ep_probe_arm_ap_mem_rd_32(ap, addr, v, 1);
}

unsigned int rd_val(unsigned int ap, unsigned int addr)
{
    unsigned int v = 0;
    (void)rd(ap, addr, &v);
    return v;
}

void wr(unsigned int ap, unsigned int addr, unsigned int v)
{
    (void)zor_ep_probe_arm_ap_mem_wr_32(ap, addr, &v, 1);
}

// The class 0x1 line, whose log copy has two blanks before "Class".
void class1_line(unsigned int base, unsigned int level)
{
    char out[160], log[160];
    std::snprintf(out, sizeof out,
                  "Debug Component Base:0x%08x, Level:%d is a Class 0x1 ROM Table!", base, level);
    std::snprintf(log, sizeof log,
                  "Debug Component Base:0x%08x, Level:%d is a  Class 0x1 ROM Table!\n", base,
                  level);
    zor_ep_probe_console(out);
    zor_ep_probe_log(log);
}

void read_pids(unsigned int ap, _arm_rom_table* t)
{
    for (unsigned int k = 0; k < 4; ++k)
        t->pid_reg[4 + k] = rd_val(ap, t->table_base + 0xFD0 + 4 * k);
    for (unsigned int k = 0; k < 4; ++k) t->pid_reg[k] = rd_val(ap, t->table_base + 0xFE0 + 4 * k);
}

void print_pids(const _arm_rom_table* t)
{
    zor_ep_glb_printf("\n\tPIDR0 = 0x%02x, PIDR1 = 0x%02x, PIDR2 = 0x%02x, PIDR3 = 0x%02x\n",
                      t->pid_reg[0], t->pid_reg[1], t->pid_reg[2], t->pid_reg[3]);
    zor_ep_glb_printf("\tPIDR4 = 0x%02x, PIDR5 = 0x%02x, PIDR6 = 0x%02x, PIDR7 = 0x%02x\n",
                      t->pid_reg[4], t->pid_reg[5], t->pid_reg[6], t->pid_reg[7]);
}

BOOL walk_child(unsigned int ap, const _arm_rom_table* t, unsigned int entry, int core_id,
                int cti_id)
{
    _arm_rom_table child{};
    child.table_base = t->table_base + (entry & 0xFFFFF000u);
    child.rom_table_level = static_cast<unsigned char>(t->rom_table_level + 1);
    return zor_ep_probe_arm_ap_mem_romtable_scan(ap, &child, core_id, cti_id);
}

// The present entry that points at the table itself.
bool self_entry(const _arm_rom_table* t, unsigned int entry)
{
    if (entry >= 0x1000) return false;
    zor_ep_glb_printf("Error: This Romtable entry is 0x%08x\n", entry);
    zor_ep_glb_printf("ROM Table Base Address:0x%08x Scan End!\n", t->table_base);
    return true;
}

void tied_off(const _arm_rom_table* t, unsigned int entry)
{
    zor_ep_glb_printf("Debug Component Base:0x%08x Rom Table Entry is tied off!\n",
                      t->table_base + (entry & 0xFFFFF000u));
}

BOOL entry_loop_class1(unsigned int ap, _arm_rom_table* t, int core_id, int cti_id)
{
    unsigned int i = 0;
    for (; i < 960; ++i) {
        unsigned int e = 0;
        if (!rd(ap, t->table_base + 4 * i, &e)) return 0;
        zor_ep_glb_printf("this romtable_entry = 0x%08x\n", e);
        if (e == 0) break;
        if (e & 1) {
            if (self_entry(t, e)) return 0;
            if (!walk_child(ap, t, e, core_id, cti_id)) return 0;
        } else {
            tied_off(t, e);
        }
    }
    t->entry_num = i < 960 && i > 0 ? i - 1 : i;
    (void)zor_ep_probe_arm_dp_clr_err();
    zor_ep_glb_printf("ROM Table Base Address:0x%08x Scan End!\n", t->table_base);
    return 1;
}

BOOL class9_table(unsigned int ap, _arm_rom_table* t, int core_id, int cti_id)
{
    read_pids(ap, t);
    zor_ep_glb_printf("Debug Component Base:0x%08x, Level:%d is a Class 0x9 ROM Table!\n",
                      t->table_base, t->rom_table_level);
    print_pids(t);
    const unsigned int devtype = rd_val(ap, t->table_base + 0xFCC);
    zor_ep_glb_printf("\tDevice Type = 0x%x\n", devtype);
    if (devtype != 0)
        zor_ep_glb_printf("\tThis Class 0x9 ROM Table DEVTYPE = 0x%08x, but should be 0!\n",
                          devtype);
    const unsigned int devid = rd_val(ap, t->table_base + 0xFC8);
    t->format = (devid & 0xF) != 0;
    zor_ep_glb_printf("%s", t->format ? "\tFormat: 64-bit," : "\tFormat: 32-bit,");
    t->prr = (devid >> 5) & 1;
    zor_ep_glb_puts(t->prr ? "Power Request functionality included."
                           : "Power Request functionality not included.");
    if (t->format) {
        zor_ep_glb_puts("This Romtable Scan is not Ready Yet!");
        return 1;
    }
    unsigned int i = 0;
    for (; i < 512; ++i) {
        unsigned int e = 0;
        if (!rd(ap, t->table_base + 4 * i, &e)) return 0;
        zor_ep_glb_printf("this romtable_entry = 0x%08x, ", e);
        if (e & 4)
            zor_ep_glb_printf("POWERID field: 0x%x!\n", (e >> 4) & 0xF);
        else
            zor_ep_glb_puts("No power domain ID!");
        switch (e & 3) {
            case 0:
                zor_ep_glb_puts("This is the end Rom Table Entry!");
                break;
            case 1:
                zor_ep_glb_puts("This is Reserved ROMENTRY!");
                break;
            case 2:
                if (e != 0) tied_off(t, e);
                break;
            default:
                if (self_entry(t, e)) return 0;
                if (!walk_child(ap, t, e, core_id, cti_id)) return 0;
                break;
        }
        if (e == 0) break;
    }
    t->entry_num = i < 512 && i > 0 ? i - 1 : i;
    (void)zor_ep_probe_arm_dp_clr_err();
    zor_ep_glb_printf("ROM Table Base Address:0x%08x Scan End!\n", t->table_base);
    return 1;
}

BOOL component(unsigned int ap, _arm_rom_table* t, int core_id, int cti_id)
{
    read_pids(ap, t);
    zor_ep_glb_printf("Debug Component Base:0x%08x ", t->table_base);
    print_pids(t);
    const unsigned int devtype = rd_val(ap, t->table_base + 0xFCC);
    zor_ep_glb_printf("Device Type = 0x%x\n", devtype);
    const unsigned int major = devtype & 0xF, sub = (devtype >> 4) & 0xF;
    const char* major_name = "Reserved";
    const char* sub_name = "Reserved";
    if (major < 7) {
        major_name = kDevTypes[major].major;
        if (sub < 7 && kDevTypes[major].subs[sub] != nullptr) sub_name = kDevTypes[major].subs[sub];
    }
    if (major == 0 && sub == 0 && !entry_loop_class1(ap, t, core_id, cti_id)) return 0;
    zor_ep_glb_printf("Type: 0x%2.2x, %s, %s;\n", devtype & 0xFF, major_name, sub_name);
    if ((devtype & 0xFF) == 0x15) {
        auto* n = static_cast<_arm_ap_reg*>(zor_ep_glb_malloc(1, sizeof(_arm_ap_reg)));
        if (n == nullptr) return 0;
        for (int k = 0; k < 4; ++k) n->cid[k] = t->cid_reg[k];
        for (int k = 0; k < 8; ++k) n->perph_id[k] = t->pid_reg[k];
        n->dbgbase = t->table_base;
        n->core_id = 0;
        n->acc_tap_num = config[acc_num].acc_tap_num;
        (void)zor_ep_probe_arm_ap_link_add(&arm_ap_reg_header, n);
    } else if ((devtype & 0xFF) == 0x14 && armv8_system() && arm_ap_reg_header != nullptr) {
        _arm_ap_reg* last = arm_ap_reg_header;
        while (last->next != nullptr) last = last->next;
        last->ctibase = t->table_base;
    }
    return 1;
}

bool implausible_base(unsigned int base)
{
    const unsigned int top = base >> 16;
    return top == 0 || top == 0xCCCC || top == 0xCDCD || top == 0xC0C0 || top == 0xC000;
}

}  // namespace

const char* zor_ep_probe_arm_part_name(unsigned int part, const char** description)
{
    for (const PartName& p : kParts) {
        if (p.part == part) {
            if (description != nullptr) *description = p.description;
            return p.name;
        }
    }
    if (description != nullptr) *description = "";
    return "-*- unrecognized -*-";
}

const char* zor_ep_probe_arm_cpu_name(unsigned int part)
{
    for (const CpuName& c : kCpus)
        if (c.part == part) return c.name;
    return "Unknown-ARM";
}

BOOL zor_ep_probe_arm_ap_mem_romtable_scan(unsigned int ap_num, _arm_rom_table* romtable,
                                           int core_id, int cti_id)
{
    _arm_rom_table* t = romtable;
    std::vector<unsigned int>& seen = visited();
    if (t->rom_table_level == 0) seen.clear();
    if (t->rom_table_level > ZOR_EP_ARM_ROM_MAX_DEPTH) {
        zor_ep_glb_printf("Error: ROM Table 0x%08x nests deeper than %d levels!\n", t->table_base,
                          ZOR_EP_ARM_ROM_MAX_DEPTH);
        return 0;
    }
    for (unsigned int b : seen) {
        if (b == t->table_base) {
            zor_ep_glb_printf("Error: ROM Table entry leads to 0x%08x again!\n", t->table_base);
            return 0;
        }
    }
    seen.push_back(t->table_base);

    zor_ep_glb_printf("table base: 0x%08x\n", t->table_base);
    BOOL ok = 1;
    for (unsigned int k = 0; k < 4; ++k) {
        unsigned int v = 0;
        ok = rd(ap_num, t->table_base + 0xFF0 + 4 * k, &v);
        t->cid_reg[k] = v & 0xFF;
    }
    if (!ok) return 0;
    zor_ep_glb_printf("\tCIDR0 = 0x%02x, CIDR1 = 0x%02x, CIDR2 = 0x%02x, CIDR3 = 0x%02x\n",
                      t->cid_reg[0], t->cid_reg[1], t->cid_reg[2], t->cid_reg[3]);
    t->rom_table_type = static_cast<unsigned char>((t->cid_reg[1] >> 4) & 0xF);
    t->entry_num = 0;
    t->format = 0;
    t->prr = 0;
    t->table_base_hi = 0;
    const unsigned int base = t->table_base, level = t->rom_table_level;
    switch (t->rom_table_type) {
        case 0x0:
            zor_ep_glb_printf(
                "Debug Component Base:0x%08x, Level:%d is a generic verification component!\n",
                base, level);
            return ok;
        case 0x1:
            class1_line(base, level);
            return entry_loop_class1(ap_num, t, core_id, cti_id);
        case 0x9: {
            const unsigned int devarch = rd_val(ap_num, base + 0xFBC);
            if ((devarch & (1u << 20)) && (devarch & 0xFFFF) == 0x0AF7)
                return class9_table(ap_num, t, core_id, cti_id);
            return component(ap_num, t, core_id, cti_id);
        }
        case 0xB:
            zor_ep_glb_printf(
                "Debug Component Base:0x%08x, Level:%d is a Peripheral Test Block (PTB)!\n", base,
                level);
            return 1;
        case 0xD:
            zor_ep_glb_printf(
                "Debug Component Base:0x%08x, Level:%d is a OptimoDE Data Engine "
                "SubSystem(DESS) component!\n",
                base, level);
            return 1;
        case 0xE:
            zor_ep_glb_printf("Debug Component Base:0x%08x, Level:%d is a Generic IP component!\n",
                              base, level);
            return 1;
        case 0xF:
            zor_ep_glb_printf(
                "Debug Component Base:0x%08x, Level:%d is a CoreLink,PrimeCell or system "
                "component!\n",
                base, level);
            return 1;
        default:
            return 1;
    }
}

BOOL zor_ep_probe_arm_ap_mem_info(_arm_ap_reg* n)
{
    const unsigned int ap = n->ap_num, base = n->dbgbase;
    if (implausible_base(base)) {
        zor_ep_probe_msg2("ARM Debug base address Error!\nMay ROM table scan failed!",
                          "ARM Debug base address Error!\nMay ROM table scan failed!\n");
        return 0;
    }
    const bool v8 = armv8_system();
    zor_ep_glb_printf("AP BASE 0x%08x!\n", base);
    if (v8) zor_ep_glb_printf("CTI base: 0x%08x is defined this core\n", n->ctibase);
    zor_ep_glb_puts("\tROM table present!");
    (void)zor_ep_probe_arm_dp_clr_err();
    wr(ap, base + 0xFB0, 0xC5ACCE55u);
    wr(ap, base + 0x300, 0);
    wr(ap, base + 0x310, 1);
    (void)zor_ep_probe_arm_dp_clr_err();
    if (v8) {
        wr(ap, n->ctibase + 0xFB0, 0xC5ACCE55u);
        zor_ep_glb_printf("\tAuthentication Status Reg: 0x%x;\n", rd_val(ap, n->ctibase + 0xFB8));
    }
    wr(ap, base + 0x300, 0);
    const unsigned int prsr = rd_val(ap, base + 0x314);
    zor_ep_glb_printf("\tPRSR reg: 0x%x;\n", prsr);
    if (!(prsr & 1) || (prsr & 0x40)) {
        zor_ep_glb_puts("\tThis Core has been Power down!");
        return 1;
    }
    n->prsr = prsr;
    zor_ep_glb_printf("\tPRSR reg: 0x%x after READ-CLEAR!\n", rd_val(ap, base + 0x314));
    zor_ep_glb_printf("\tOSLAR reg: 0x%x;\n", rd_val(ap, base + 0x304));
    zor_ep_glb_printf("\tThis core DSCR  0x%08x;\n", rd_val(ap, base + 0x088));
    n->cpuid = rd_val(ap, base + 0xD00);
    zor_ep_glb_printf("\tThis core CPUID  0x%08x;\n", n->cpuid);
    if (!v8) {
        n->ctypr = rd_val(ap, base + 0xD04);
        zor_ep_glb_printf("\tThis core CTYPR  0x%08x;\n", n->ctypr);
        n->ttypr = rd_val(ap, base + 0xD0C);
        zor_ep_glb_printf("\tThis core TTYPR  0x%08x;\n", n->ttypr);
        n->mpidr = rd_val(ap, base + 0xD14);
        zor_ep_glb_printf("\tThis core MPIDR   0x%08x;\n", n->mpidr);
        n->didr = rd_val(ap, base + 0x000);
        zor_ep_glb_printf("\tThis core DIDR   0x%08x;\n", n->didr);
        n->nbp = static_cast<int>((n->didr >> 24) & 0xF) + 1;
        n->nwp = static_cast<int>((n->didr >> 28) & 0xF) + 1;
        zor_ep_glb_printf("\tThere are %d breakpoints , %d watchpoints!\n", n->nbp, n->nwp);
        n->brp_num = static_cast<int>((n->didr >> 24) & 0xF) + 1;
        n->brp_num_context = static_cast<int>((n->didr >> 20) & 0xF) + 1;
    } else {
        const unsigned int pfr_lo = rd_val(ap, base + 0xD20), pfr_hi = rd_val(ap, base + 0xD24);
        zor_ep_glb_printf("\tThis core AA64PFR0   0x%08x%08x;\n", pfr_hi, pfr_lo);
        n->didr = rd_val(ap, base + 0xD28);
        zor_ep_glb_printf("\tThis core AA64DFR0   0x00000000%08x;\n", n->didr);
        const unsigned int isar_lo = rd_val(ap, base + 0xD30), isar_hi = rd_val(ap, base + 0xD34);
        zor_ep_glb_printf("\tThis core AA64ISAR0   0x%08x%08x;\n", isar_hi, isar_lo);
        const unsigned int mmfr_lo = rd_val(ap, base + 0xD38), mmfr_hi = rd_val(ap, base + 0xD3C);
        zor_ep_glb_printf("\tThis core AA64MMFR0   0x%08x%08x;\n", mmfr_hi, mmfr_lo);
        n->mpidr = rd_val(ap, base + 0xFA8);
        zor_ep_glb_printf("\tThis core MPIDR   0x00000000%08x;\n", n->mpidr);
        n->nbp = n->brp_num = static_cast<int>((n->didr >> 12) & 0xF) + 1;
        n->nwp = static_cast<int>((n->didr >> 20) & 0xF) + 1;
        n->brp_num_context = static_cast<int>((n->didr >> 28) & 0xF) + 1;
        zor_ep_glb_printf(
            "\tThere are %d breakpoints , %d watchpoints!\n\t\t%d breakpoints are "
            "context-aware!\n",
            n->nbp, n->nwp, n->brp_num_context);
    }
    if (n->mpidr & (1u << 24)) n->mpidr >>= 8;
    n->core_id = static_cast<int>(n->mpidr & 3);
    n->cluster_id = static_cast<int>((n->mpidr >> 8) & 3);
    zor_ep_glb_printf("\tThis core is CORE %d of MP-core cluster %d!\n", n->core_id, n->cluster_id);
    n->core_type = 26;
    n->mem_type = rd_val(ap, base + 0xFCC);
    zor_ep_glb_puts((n->mem_type & 1)
                        ? "\tMEMTYPE system memory present on bus!"
                        : "\tMEMTYPE system memory not present, Dedicated debug bus!");
    if (!(rd_val(ap, base + 0xFCC) & 1)) {
        zor_ep_glb_puts("\tComponent not present");
        return 1;
    }
    unsigned int pid[5], cid[4];
    for (unsigned int k = 0; k < 4; ++k) pid[k] = rd_val(ap, base + 0xFE0 + 4 * k) & 0xFF;
    pid[4] = rd_val(ap, base + 0xFD0) & 0xFF;
    for (unsigned int k = 0; k < 4; ++k) cid[k] = rd_val(ap, base + 0xFF0 + 4 * k) & 0xFF;
    zor_ep_glb_printf("\tComponent base address 0x%x, start address 0x%x;\n", base,
                      base - ((pid[4] >> 4) & 0xF) * 0x1000);
    const unsigned int cls = (cid[1] >> 4) & 0xF;
    zor_ep_glb_printf("\tComponent class is 0x%x , %s;\n", cls, class_description[cls]);
    const char* description = "";
    const char* name = zor_ep_probe_arm_part_name((pid[1] & 0xF) << 8 | pid[0], &description);
    zor_ep_glb_printf("\tPart is %s %s,", name, description);
    zor_ep_glb_printf("version: r%dv%d\n", (n->cpuid >> 20) & 0xF, n->cpuid & 0xF);
    return 1;
}

BOOL zor_ep_probe_arm_ap_id_pick(void)
{
    zor_ep_probe_msg2("Check CFG and pick up the Processor!",
                      "Check CFG and pock up the Processor!\n");
    auto has_cpu = [](const zor_ep_conf& s) {
        return s.cpu_type != 0 && s.cpu_type != 0xFFFFFFFFu;
    };
    for (int i = 0; i < 4; ++i) {
        zor_ep_conf& si = config[i];
        for (int j = i + 1; j < 4; ++j) {
            const zor_ep_conf& sj = config[j];
            if (!has_cpu(sj) || sj.is_arm_jtag_ap) continue;
            if (si.arm_core_id == sj.arm_core_id && si.arm_cluster_id == sj.arm_cluster_id &&
                si.acc_tap_num == sj.acc_tap_num) {
                zor_ep_glb_printf(
                    "Error: Setting the same core in zor_probe%d.cfg and zor_probe%d.cfg\n", i, j);
                // Two slots on one core are a configuration error, not a completed pick.
                return 0;
            }
        }
        if (si.is_mips && !si.is_arm_jtag_ap) continue;
        for (_arm_ap_reg* n = arm_ap_reg_header; n != nullptr; n = n->next) {
            if (n->core_id == si.arm_core_id && n->cluster_id == si.arm_cluster_id &&
                n->acc_tap_num == si.acc_tap_num) {
                si.arm_ap_dbgbase = n->dbgbase;
                si.arm_ap_ctibase = n->ctibase;
                si.arm_ap_cur_num = n->ap_num;
            }
        }
    }
    for (int i = 0; i < 4; ++i) {
        zor_ep_conf& si = config[i];
        if (!has_cpu(si) || si.is_arm_jtag_ap) continue;
        if (implausible_base(si.arm_ap_dbgbase)) {
            zor_ep_glb_printf("Please Check CORE_ID & CLUSTER_ID Setting in zor_probe%d.cfg!\n", i);
            return 0;
        }
        const unsigned int pidr1 = rd_val(si.arm_ap_cur_num, si.arm_ap_dbgbase + 0xFE4);
        const unsigned int pidr0 = rd_val(si.arm_ap_cur_num, si.arm_ap_dbgbase + 0xFE0);
        zor_ep_glb_printf("Check PROCESSOR in zor_probe%d.cfg\n", i);
        const unsigned int part = (pidr1 & 0xF) * 256 + (pidr0 & 0xFF);
        const char* name = zor_ep_probe_arm_cpu_name(part);
        zor_ep_glb_printf("This is a %s CPU", name);
        if (si.cpu_type != part) zor_ep_glb_printf(",not a %s", si.core_type);
        zor_ep_glb_printf("!\n");
        zor_ep_glb_printf("Check PROCESSOR in zor_probe%d.cfg Over\n", i);
        std::snprintf(si.core_type, sizeof si.core_type, "%s", name);
    }
    zor_ep_glb_puts("Check CFG Over!");
    return 1;
}
