// The ARM access-port layer against probesim's debug port: the AP scan on several AP lists, the
// core list, CoreSight discovery on the systems' ROM tables and on rom= files (nested, tied-off,
// negative and offset-0 entries, cycles and deep chains), the identification report, the
// processor pick and the attaches.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "arm_target.h"
#include "sim_slot.h"
#include "zor_ep_pending_hooks.h"
#include "zor_ep_probe_arm_ap.h"
#include "zor_ep_probe_arm_ap_mem.h"
#include "zor_ep_probe_arm_dp.h"
#include "zor_ep_probe_arm_rom.h"
#include "zor_ep_probe_tap.h"

using simslot::Sim;

namespace {

struct ArmSim {
    Sim sim;
    explicit ArmSim(const std::string& target = "0:arm", const std::string& chain = "armdp")
        : sim(0x30, chain)
    {
        std::string err;
        probesim::ArmTarget t;
        EXPECT_TRUE(probesim::parse_arm_target(target, &t, &err)) << err;
        EXPECT_TRUE(sim.probe.dap().set_arm_targets({t}, probesim::ArmKnobs{}, &err)) << err;
        config[0].tap_total_num = 1;
        config[0].tap_num = 0;
        config[0].tap_dr_len = 32;
        config[0].tap_ir_len[0] = 3;
        config[0].arm_swd_en = chain == "swd";
        config[0].is_mips = 0;  // an ARM slot
        EXPECT_TRUE(zor_ep_probe_tap_para_init());
        sim.probe.write_reg(101, 1);
        unsigned v = 0x50000000;
        EXPECT_TRUE(zor_ep_probe_arm_dp_set_reg(1, &v));  // debug power for the AP accesses
        sim.clear();
        sim.probe.dap().clear_trace();
    }
    ~ArmSim() { zor_ep_probe_arm_ap_link_free(&arm_ap_reg_header); }
};

// The lines appear in this order (each after the one before).
bool in_order(const std::string& out, const std::vector<std::string>& lines)
{
    size_t at = 0;
    for (const std::string& l : lines) {
        const size_t p = out.find(l, at);
        if (p == std::string::npos) {
            ADD_FAILURE() << "missing in order: " << l << "\n---\n" << out;
            return false;
        }
        at = p + l.size();
    }
    return true;
}

std::string scan(BOOL* result)
{
    testing::internal::CaptureStdout();
    *result = zor_ep_probe_arm_ap_scan();
    return testing::internal::GetCapturedStdout();
}

std::string rom_file(const std::string& name, const std::string& text)
{
    const std::string path = testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
}

size_t count_of(const std::string& out, const std::string& what)
{
    size_t n = 0;
    for (size_t p = out.find(what); p != std::string::npos; p = out.find(what, p + 1)) ++n;
    return n;
}

}  // namespace

// ---- the core list ---------------------------------------------------------------------------

TEST(ArmApList, CreateAddLookupAndDelete)
{
    _arm_ap_reg* head = nullptr;
    _arm_ap_reg* a = zor_ep_probe_arm_ap_link_create(&head);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->dbgbase, 0u);  // created zeroed
    EXPECT_EQ(a->brp_list, nullptr);
    EXPECT_EQ(head, a);
    auto* b = static_cast<_arm_ap_reg*>(calloc(1, sizeof(_arm_ap_reg)));
    auto* c = static_cast<_arm_ap_reg*>(calloc(1, sizeof(_arm_ap_reg)));
    b->ap_num = 3;
    c->ap_num = 3;
    EXPECT_TRUE(zor_ep_probe_arm_ap_link_add(&head, b));
    EXPECT_TRUE(zor_ep_probe_arm_ap_link_add(&head, c));
    EXPECT_FALSE(zor_ep_probe_arm_ap_link_add(&head, nullptr));
    EXPECT_EQ(head->count, 2);  // create does not count
    EXPECT_EQ(zor_ep_probe_arm_ap_link_lookup(head, 3), b);
    EXPECT_EQ(zor_ep_probe_arm_ap_link_lookup(head, 4), nullptr);
    EXPECT_EQ(c->last, b);
    // The head goes: null comes back, b is the head with no predecessor.
    _arm_ap_reg* del = a;
    EXPECT_EQ(zor_ep_probe_arm_ap_link_del(&head, &del), nullptr);
    EXPECT_EQ(del, nullptr);
    EXPECT_EQ(head, b);
    EXPECT_EQ(b->last, nullptr);
    // The tail goes: its predecessor comes back.
    del = c;
    EXPECT_EQ(zor_ep_probe_arm_ap_link_del(&head, &del), b);
    EXPECT_EQ(b->next, nullptr);
    zor_ep_probe_arm_ap_link_free(&head);
    EXPECT_EQ(head, nullptr);
}

// ---- the AP scan -----------------------------------------------------------------------------

TEST(ArmApScan, ClassifiesThePortsWalksTheTablesAndPicksTheCore)
{
    ArmSim a("0:arm,system=a7,aps=ahb+apb+jtag");
    config[0].cpu_type = 0xC09;
    strcpy(config[0].core_type, "ARMA9");
    BOOL ok = 0;
    const std::string out = scan(&ok);
    EXPECT_TRUE(ok);
    in_order(out, {
                      "AP 0 IDR REG: 0x24770011\n",
                      "AP 1 IDR REG: 0x44770002\n",
                      "AP 2 IDR REG: 0x24760010\n",
                      "AP 3 IDR REG: 0x00000000\n",
                      "There are 3 Access Port(AP)!\n",
                      "/**************** AP Scan **************/\n",
                      "AP0: MEM-AP AHB, IDR: 0x24770011, CFG: 0x00000000!\n",
                      "This MEM_AP supports Secure Access!\n",
                      "\tThis MEM_AP supports 32-bit access!\n",
                      "\tThis MEM_AP supports 16-bit access!\n",
                      "\tThis MEM_AP supports 8-bit access!\n",
                      "AP1: MEM-AP APB, IDR: 0x44770002, CFG: 0x00000000!\n",
                      "\tThis MEM_AP does not support 256-bit access!\n",
                      "\tThis MEM_AP supports 32-bit access!\n",
                      "\tThis MEM_AP does not support 16-bit access!\n",
                      "\tThis MEM-AP accesses memory by little-endian!\n",
                      "\tThis MEM-AP doesn't support Large Physical Address Extension!\n",
                      "APB-AP Debug Entry base address: 0x80000000\n",
                      "ROM table present!\n",
                      "table base: 0x80000000\n",
                      "Debug Component Base:0x80000000, Level:0 is a Class 0x1 ROM Table!\n",
                      "this romtable_entry = 0x00020003\n",
                      "Debug Component Base:0x80020000, Level:1 is a Class 0x1 ROM Table!\n",
                      "Debug Component Base:0x80010000 ",
                      "Type: 0x15, Debug Logic, Processor Core;\n",
                      "Debug Component Base:0x80018000 ",
                      "Type: 0x14, Debug Control, Trigger Matrix(ex. ECT);\n",
                      "this romtable_entry = 0x00003002\n",
                      "Debug Component Base:0x80003000 Rom Table Entry is tied off!\n",
                      "ROM Table Base Address:0x80000000 Scan End!\n",
                      "ROM Table Scan End!\n",
                      "PROCESSOR 0 arm_ap_dbgbase: 0x80010000,arm_ap_ctibase: 0x00000000\n",
                      "AP BASE 0x80010000!\n",
                      "\tThis core is CORE 0 of MP-core cluster 0!\n",
                      "\tPart is Cortex-A9 Debug (Debug Unit),version: r",
                      "Check CFG and pick up the Processor!\n",
                      "Check PROCESSOR in zor_probe0.cfg\n",
                      "This is a ARMA9 CPU!\n",
                      "Check CFG Over!\n",
                      "AP2: JTAG-AP, IDR: 0x24760010, CFG: 0x00000000!\n",
                  });
    EXPECT_EQ(out.find("ROM Table Scan Fail!"), std::string::npos) << out;
    EXPECT_EQ(config[0].arm_ap_dbgbase, 0x80010000u);
    EXPECT_EQ(config[0].arm_ap_cur_num, 1u);
    EXPECT_STREQ(config[0].core_type, "ARMA9");
    EXPECT_TRUE(config[0].arm_ahb_exist);
    EXPECT_EQ(config[0].arm_ahb_ap_num, 0u);
    EXPECT_EQ(arm_ap_reg_header, nullptr);  // the scan frees its list
}

TEST(ArmApScan, AnotherCoreNameIsReportedAndTaken)
{
    ArmSim a("0:arm,system=a7,core=a7");
    config[0].cpu_type = 0xC09;  // configured as an A9
    strcpy(config[0].core_type, "ARMA9");
    BOOL ok = 0;
    const std::string out = scan(&ok);
    EXPECT_NE(out.find("This is a ARMA7 CPU,not a ARMA9!\n"), std::string::npos) << out;
    EXPECT_STREQ(config[0].core_type, "ARMA7");
    EXPECT_EQ(config[0].cpu_type, 0xC09u);
}

TEST(ArmApScan, TheSecondCoreOfTheClusterIsPickedByCoreId)
{
    ArmSim a("0:arm,system=a7,cores=2");
    config[0].cpu_type = 0xC09;
    config[0].arm_core_id = 1;
    BOOL ok = 0;
    const std::string out = scan(&ok);
    EXPECT_TRUE(ok);
    EXPECT_NE(out.find("PROCESSOR 1 arm_ap_dbgbase: 0x80012000"), std::string::npos) << out;
    EXPECT_NE(out.find("\tThis core is CORE 1 of MP-core cluster 0!\n"), std::string::npos);
    EXPECT_EQ(config[0].arm_ap_dbgbase, 0x80012000u);
}

TEST(ArmApScan, TarIncrementRangeGivesTheMProfileBlockSize)
{
    struct Case {
        const char* target;
        unsigned block;
    } cases[] = {{"0:arm,system=m,tarinc=3", 4096},
                 {"0:arm,system=m,tarinc=1", 1024},
                 {"0:arm,system=m", 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        ArmSim a(c.target);
        config[0].cpu_type = 0xC24;
        config[0].arm_block_size = 0;
        BOOL ok = 0;
        const std::string out = scan(&ok);
        EXPECT_TRUE(ok) << out;
        EXPECT_EQ(config[0].arm_block_size, c.block) << out;
        // The M-profile AHB-AP is not walked unless ARM_AHB_ROM_SCAN_ENABLE.
        EXPECT_EQ(out.find("table base:"), std::string::npos) << out;
    }
}

TEST(ArmApScan, TheMProfileTableIsWalkedWhenAsked)
{
    ArmSim a("0:arm,system=m");
    config[0].cpu_type = 0xC24;
    config[0].arm_ahb_romtable_scan = 1;
    BOOL ok = 0;
    const std::string out = scan(&ok);
    EXPECT_TRUE(ok);
    in_order(out, {"AHB-AP Debug Entry base address: 0xe00ff000\n", "table base: 0xe00ff000\n",
                   "Debug Component Base:0xe00ff000, Level:0 is a Class 0x1 ROM Table!\n",
                   "ROM Table Base Address:0xe00ff000 Scan End!\n", "ROM Table Scan End!\n"});
}

TEST(ArmApScan, NoAccessPortAtAll)
{
    ArmSim a("0:arm,system=none,aps=none");
    BOOL ok = 0;
    const std::string out = scan(&ok);
    EXPECT_TRUE(ok);
    in_order(out, {"AP 0 IDR REG: 0x00000000\n", "There are 0 Access Port(AP)!\n",
                   "There is Only 0 AP Number!\n ACC_ARM_AP_NUM should be0\n"});
}

TEST(ArmApScanDeath, NoAccessPortEndsTheProgramWithoutErrorNoExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ArmSim a("0:arm,system=none,aps=none");
            config[0].error_no_exit = 0;
            (void)zor_ep_probe_arm_ap_scan();
        },
        testing::ExitedWithCode(1), "");
}

TEST(ArmApScan, EighteenEqualIdrsAreADapLite)
{
    std::string aps = "ahb";
    for (int i = 1; i < 18; ++i) aps += "+ahb";
    ArmSim a("0:arm,system=m,aps=" + aps);
    config[0].cpu_type = 0xC24;
    BOOL ok = 0;
    const std::string out = scan(&ok);
    EXPECT_NE(out.find("There are 17 Access Port(AP) but 16 APs have the same IDR!\nIt May be a "
                       "DAP-Lite or DAP Implementation Error!\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("AP 18 IDR REG"), std::string::npos);
    EXPECT_EQ(count_of(out, "/**************** AP Scan **************/"), 4u) << out;
}

TEST(ArmApScan, ABaseWithoutDebugEntryEndsTheScan)
{
    ArmSim a("0:arm,system=none,aps=apb");
    BOOL ok = 1;
    const std::string out = scan(&ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("Debug Entry is not available!\n"), std::string::npos) << out;
}

TEST(ArmApScan, TheAccessPortCannotAlsoBeIgnored)
{
    ArmSim a("0:arm,system=a7");
    config[0].cpu_type = 0xC09;
    config[0].arm_ap_ignor_en = 1;
    config[0].arm_ap_ign_num = 1;
    config[0].acc_arm_ap_num = 1;
    BOOL ok = 1;
    const std::string out = scan(&ok);
    EXPECT_FALSE(ok);
    in_order(out, {"AP 0 IDR REG: 0x24770011\n", "AP 2 IDR REG: 0x00000000\n",
                   "AP1: This AP has been ignore to Scan by option: IGNORE_ARM_AP_NUM* = 1\n",
                   "Please Setting ACC_ARM_AP_NUM & IGNORE_ARM_AP_NUM with different number!\n"});
    EXPECT_EQ(out.find("AP 1 IDR REG"), std::string::npos);  // an ignored AP is not read
}

TEST(ArmApScan, AnIgnoredDebugBaseDropsItsCoreWhileTheListIsWalked)
{
    // Two cores; the first one's base is ignored: its node goes while the walk goes on.
    ArmSim a("0:arm,system=a7,cores=2");
    config[0].cpu_type = 0xC09;
    config[0].arm_core_id = 1;
    config[0].arm_ignore_scan_en[0] = true;
    config[0].arm_ignore_scan_base[0] = 0x80010000;
    BOOL ok = 0;
    const std::string out = scan(&ok);
    EXPECT_TRUE(ok);
    in_order(out, {"PROCESSOR 0 arm_ap_dbgbase: 0x80010000",
                   "AP BASE 0x80000000 Scan is ignored by ARM_IGNORE_SCAN_BASE0!\n",
                   "PROCESSOR 1 arm_ap_dbgbase: 0x80012000", "AP BASE 0x80012000!\n"});
    EXPECT_EQ(out.find("AP BASE 0x80010000!"), std::string::npos) << out;
    EXPECT_EQ(config[0].arm_ap_dbgbase, 0x80012000u);
}

TEST(ArmApScan, AnAccessPortPastTheCountIsReported)
{
    ArmSim a("0:arm,system=a7");
    config[0].cpu_type = 0xC09;
    config[0].acc_arm_ap_num = 5;
    BOOL ok = 0;
    const std::string out = scan(&ok);
    in_order(out, {"There is Only 2 AP Number!\n ACC_ARM_AP_NUM should be 0/ 1\n",
                   "Setting Error: ACC_ARM_AP_NUM in cfg!\n\tNow ACC_ARM_AP_NUM can be:0\t1\t\n"});
}

TEST(ArmApScan, TwoSlotsOnOneCoreEndThePick)
{
    ArmSim a("0:arm,system=a7");
    config[0].cpu_type = 0xC09;
    config[1].cpu_type = 0xC09;
    testing::internal::CaptureStdout();
    (void)zor_ep_probe_arm_ap_scan();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error: Setting the same core in zor_probe0.cfg and zor_probe1.cfg\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Check CFG Over!"), std::string::npos);
    EXPECT_FALSE(zor_ep_probe_arm_ap_id_pick());
}

// ---- the attaches ----------------------------------------------------------------------------

TEST(ArmApAttach, MProfileAttachIdentifiesPowersAndChoosesThePort)
{
    ArmSim a("0:arm,system=m");
    config[0].cpu_type = 0xC24;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_arm_ap_m3_init(1));
    const std::string out = testing::internal::GetCapturedStdout();
    in_order(out, {"ARM IDCODE is 0x4ba00477;\n", "ARM DAP Debug Port DPIDR is 0x2ba01477;\n",
                   "AP 0 IDR REG: 0x24770011\n", "AP0: MEM-AP AHB", "AP num 0 is MEM-AP AHB!\n"});
    EXPECT_EQ(config[0].arm_ap_dbgbase, 0xE00FF003u);  // BASE as it reads
    EXPECT_EQ(config[0].arm_ap_cur_num, 0u);
    unsigned csw = 0;
    ASSERT_TRUE(zor_ep_probe_arm_ap_reg_acc(0, 0, &csw, false));
    EXPECT_EQ(csw & 0x3F, 0x02u);  // word size, no increment
}

TEST(ArmApAttach, MProfileAttachOverSwdReadsTheDpidr)
{
    ArmSim a("0:arm,wire=swd,system=m", "swd");
    config[0].cpu_type = 0xC24;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_arm_ap_m3_init(1));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ARM DAP Debug DP (DPIDR) is 0x2ba01477;\n"), std::string::npos) << out;
    EXPECT_NE(out.find("AP num 0 is MEM-AP AHB!\n"), std::string::npos) << out;
}

TEST(ArmApAttach, ARProfileAttachReturnsTheScansResult)
{
    ArmSim a("0:arm,system=a7");
    config[0].cpu_type = 0xC09;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_arm_ap_a9_init(1));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("This is a ARMA9 CPU!\n"), std::string::npos) << out;
    EXPECT_EQ(config[0].arm_ap_cur_num, 1u);
    EXPECT_EQ(config[0].arm_ap_dbgbase, 0x80010000u);

    ArmSim b("0:arm,system=none,aps=apb");
    config[0].cpu_type = 0xC09;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_probe_arm_ap_a9_init(1));
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Debug Entry is not available!"), std::string::npos) << out;
}

// ---- CoreSight discovery on rom= files --------------------------------------------------------

namespace {

struct Walk {
    BOOL ok;
    std::string out;
};

Walk walk(const std::string& rom, unsigned base)
{
    ArmSim a("0:arm,system=a7,rom=" + rom);
    _arm_rom_table t{};
    t.table_base = base;
    testing::internal::CaptureStdout();
    const BOOL ok = zor_ep_probe_arm_ap_mem_romtable_scan(1, &t, 0, 0);
    Walk w{ok, testing::internal::GetCapturedStdout()};
    zor_ep_probe_arm_ap_link_free(&arm_ap_reg_header);
    return w;
}

}  // namespace

TEST(ArmRomWalk, NestedTiedOffAndNegativeEntries)
{
    const std::string rom = rom_file("nested.rom",
                                     "table 80200000 1\n"
                                     "entry 00001003\n"  // nested, 4 KB up
                                     "entry 00002002\n"  // tied off
                                     "entry FFF00003\n"  // 1 MB down
                                     "table 80201000 1\n"
                                     "table 80100000 1\n");
    const Walk w = walk(rom, 0x80200000);
    EXPECT_TRUE(w.ok) << w.out;
    in_order(w.out, {"Debug Component Base:0x80200000, Level:0 is a Class 0x1 ROM Table!\n",
                     "this romtable_entry = 0x00001003\n", "table base: 0x80201000\n",
                     "Debug Component Base:0x80201000, Level:1 is a Class 0x1 ROM Table!\n",
                     "ROM Table Base Address:0x80201000 Scan End!\n",
                     "Debug Component Base:0x80202000 Rom Table Entry is tied off!\n",
                     "this romtable_entry = 0xfff00003\n",
                     "Debug Component Base:0x80100000, Level:1 is a Class 0x1 ROM Table!\n",
                     "ROM Table Base Address:0x80200000 Scan End!\n"});
}

TEST(ArmRomWalk, FirstEntryNestedThenZeroKeepsEntryNumZero)
{
    ArmSim a("0:arm,system=a7,rom=" +
             rom_file("first.rom", "table 80200000 1\nentry 00001003\ntable 80201000 1\n"));
    _arm_rom_table t{};
    t.table_base = 0x80200000;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_arm_ap_mem_romtable_scan(1, &t, 0, 0));
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(t.entry_num, 0u);
    EXPECT_EQ(t.rom_table_type, 1u);
}

TEST(ArmRomWalk, BadTablesEndTheWalkWithoutLooping)
{
    struct Case {
        const char* name;
        std::string rom;
        const char* line;
    };
    std::string deep;
    for (int k = 0; k < 40; ++k) {
        char l[64];
        std::snprintf(l, sizeof l, "table %08x 1\nentry 00001003\n", 0x80100000u + 0x1000u * k);
        deep += l;
    }
    const Case cases[] = {
        {"offset 0", "table 80200000 1\nentry 00000003\n",
         "Error: This Romtable entry is 0x00000003\n"},
        {"two tables naming each other",
         "table 80200000 1\nentry 00001003\ntable 80201000 1\nentry FFFFF003\n",
         "Error: ROM Table entry leads to 0x80200000 again!\n"},
        {"40 tables deep", deep, "Error: ROM Table 0x80111000 nests deeper than 16 levels!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Walk w = walk(rom_file("bad.rom", c.rom), c.rom == deep ? 0x80100000 : 0x80200000);
        EXPECT_FALSE(w.ok);
        EXPECT_NE(w.out.find(c.line), std::string::npos) << w.out;
    }
}

TEST(ArmRomWalk, AFailedWalkResetsAndGoesOnInTheScan)
{
    ArmSim a("0:arm,system=a7,rom=" +
             rom_file("cycle.rom", "base 80200003\ntable 80200000 1\nentry 00000003\n"));
    config[0].cpu_type = 0xC09;
    BOOL ok = 0;
    const std::string out = scan(&ok);
    in_order(out, {"Error: This Romtable entry is 0x00000003\n", "ROM Table Scan Fail!\n",
                   "ROM Table Scan End!\n",
                   "Please Check CORE_ID & CLUSTER_ID Setting in "
                   "zor_probe0.cfg!\n"});
}

TEST(ArmRomWalk, ClassNineTablesAndComponents)
{
    const std::string rom = rom_file("c9.rom",
                                     "table 80200000 9\n"
                                     "entry 00001003\n"
                                     "entry 00002003\n"
                                     "entry 00003003\n"
                                     "component 80201000 9 a13 13 47704a13\n"  // a trace source
                                     "component 80202000 9 9a8 14 47701a14\n"
                                     "component 80203000 f 0\n");
    const Walk w = walk(rom, 0x80200000);
    EXPECT_TRUE(w.ok) << w.out;
    in_order(w.out,
             {"Debug Component Base:0x80200000, Level:0 is a Class 0x9 ROM Table!\n",
              "\tDevice Type = 0x0\n", "\tFormat: 32-bit,",
              "Power Request functionality not included.\n", "this romtable_entry = 0x00001003, ",
              "No power domain ID!\n", "Debug Component Base:0x80201000 ",
              "Type: 0x13, Trace Source, Associated with a processor core;\n",
              "Type: 0x14, Debug Control, Trigger Matrix(ex. ECT);\n",
              "is a CoreLink,PrimeCell or system component!\n",
              "this romtable_entry = 0x00000000, ", "This is the end Rom Table Entry!\n"});
}

TEST(ArmRomWalk, ACtiAfterACoreBecomesItsCrossTriggerOnArmv8)
{
    const std::string rom = rom_file("cti.rom",
                                     "table 80200000 1\n"
                                     "entry 00002003\n"  // CTI before any core: nothing
                                     "entry 00001003\n"
                                     "entry 00003003\n"
                                     "component 80201000 9 d03 15 47706a15\n"
                                     "component 80202000 9 9a8 14 47701a14\n"
                                     "component 80203000 9 9a8 14 47701a14\n");
    for (bool v8 : {true, false}) {
        SCOPED_TRACE(v8);
        ArmSim a("0:arm,system=a7,rom=" + rom);
        config[0].is_armv8_arch = v8;
        config[0].acc_tap_num = 1;
        _arm_rom_table t{};
        t.table_base = 0x80200000;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(zor_ep_probe_arm_ap_mem_romtable_scan(1, &t, 0, 0));
        (void)testing::internal::GetCapturedStdout();
        ASSERT_NE(arm_ap_reg_header, nullptr);
        EXPECT_EQ(arm_ap_reg_header->next, nullptr);
        EXPECT_EQ(arm_ap_reg_header->dbgbase, 0x80201000u);
        EXPECT_EQ(arm_ap_reg_header->ctibase, v8 ? 0x80203000u : 0u);
        EXPECT_EQ(arm_ap_reg_header->acc_tap_num, 1u);
        EXPECT_EQ((arm_ap_reg_header->perph_id[1] & 0xF) << 8 | arm_ap_reg_header->perph_id[0],
                  0xD03u);
        EXPECT_EQ(arm_ap_reg_header->cid[1] >> 4, 9u);
    }
}

// ---- the identification report ---------------------------------------------------------------

namespace {

struct Report {
    BOOL ok;
    std::string out;
    _arm_ap_reg node;
};

// The report on a plain component at 0x80200000 whose registers hold what the case writes.
Report report(std::vector<std::pair<unsigned, unsigned>> regs, unsigned base = 0x80200000,
              bool v8 = false)
{
    ArmSim a("0:arm,system=a7,rom=" +
             rom_file("info.rom",
                      "base 80200003\ncomponent 80200000 9 c09 15\ncomponent 80201000 9 9a8 14\n"));
    config[0].is_armv8_arch = v8;
    for (auto& [off, v] : regs) EXPECT_TRUE(zor_ep_probe_arm_ap_mem_wr_32(1, base + off, &v, 1));
    Report r{};
    r.node.ap_num = 1;
    r.node.dbgbase = base;
    r.node.ctibase = 0x80201000;
    testing::internal::CaptureStdout();
    r.ok = zor_ep_probe_arm_ap_mem_info(&r.node);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

}  // namespace

TEST(ArmCoreReport, PoweredUpCoreGivesTheWholeReport)
{
    const Report r = report({{0x314, 0x09},
                             {0xD14, 0x81000102},
                             {0x000, 0x35100000},
                             {0xD00, 0x413FC090},
                             {0xFCC, 0x15}});
    EXPECT_TRUE(r.ok);
    in_order(r.out,
             {"AP BASE 0x80200000!\n", "\tROM table present!\n", "\tPRSR reg: 0x9;\n",
              "\tThis core CPUID  0x413fc090;\n", "\tThis core MPIDR   0x81000102;\n",
              "\tThis core DIDR   0x35100000;\n", "\tThere are 6 breakpoints , 4 watchpoints!\n",
              "\tThis core is CORE 1 of MP-core cluster 0!\n",
              "\tMEMTYPE system memory present on bus!\n",
              "\tComponent class is 0x9 , CoreSight component;\n",
              "\tPart is Cortex-A9 Debug (Debug Unit),version: r3v0\n"});
    EXPECT_EQ(r.node.mpidr, 0x00810001u);
    EXPECT_EQ(r.node.core_id, 1);
    EXPECT_EQ(r.node.cluster_id, 0);
    EXPECT_EQ(r.node.nbp, 6);
    EXPECT_EQ(r.node.nwp, 4);
    EXPECT_EQ(r.node.brp_num_context, 2);
    EXPECT_EQ(r.node.prsr, 0x09u);
    EXPECT_EQ(r.node.core_type, 26);
}

TEST(ArmCoreReport, PoweredDownCoresAndImplausibleBases)
{
    for (unsigned prsr : {0x41u, 0x0u}) {
        SCOPED_TRACE(prsr);
        const Report r = report({{0x314, prsr}});
        EXPECT_TRUE(r.ok);
        EXPECT_NE(r.out.find("\tThis Core has been Power down!\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("CPUID"), std::string::npos);
    }
    const Report bad = report({}, 0xC0C01000);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.out, "ARM Debug base address Error!\nMay ROM table scan failed!\n");
}

TEST(ArmCoreReport, Armv8ReportReadsTheAArch64Identification)
{
    ArmSim a("0:arm,system=a8,cores=2");
    config[0].is_armv8_arch = 1;
    _arm_ap_reg n{};
    n.ap_num = 1;
    n.dbgbase = 0x80012000;  // the second core
    n.ctibase = 0x80019000;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_arm_ap_mem_info(&n));
    const std::string out = testing::internal::GetCapturedStdout();
    in_order(out, {"CTI base: 0x80019000 is defined this core\n", "\tAuthentication Status Reg: 0x",
                   "\tThis core AA64PFR0   0x", "\tThis core AA64DFR0   0x00000000",
                   "\tThis core MPIDR   0x00000000", "breakpoints are context-aware!\n",
                   "\tThis core is CORE 1 of MP-core cluster 0!\n",
                   "\tPart is Cortex-A53 Debug (Debug Unit),version: r"});
    EXPECT_EQ(out.find("Sticky Error"), std::string::npos) << out;
    EXPECT_EQ(n.nbp, static_cast<int>((n.didr >> 12) & 0xF) + 1);
    EXPECT_EQ(n.core_id, 1);
}

TEST(ArmNames, PartAndProcessorTables)
{
    const char* d = nullptr;
    EXPECT_STREQ(zor_ep_probe_arm_part_name(0xC0D, &d), "Cortex-A12 Debug");
    EXPECT_STREQ(d, "(Debug Unit)");
    EXPECT_STREQ(zor_ep_probe_arm_cpu_name(0xC0D), "HAWK");
    EXPECT_STREQ(zor_ep_probe_arm_part_name(0xD06, &d), "-*- unrecognized -*-");
    EXPECT_STREQ(d, "");
    EXPECT_STREQ(zor_ep_probe_arm_cpu_name(0xD06), "Unknown-ARM");
    EXPECT_STREQ(zor_ep_probe_arm_part_name(0xC11, &d), "Cortex-A17 Debug");
    EXPECT_STREQ(class_description[15], "PrimeCell or System component");
}

// ---- the self-tests --------------------------------------------------------------------------

namespace {

std::vector<std::pair<unsigned, unsigned>> g_mem;  // (address, word) written
unsigned g_regs[17];
bool g_bad_read = false;

BOOL fake_write_apb(unsigned a, unsigned, unsigned, unsigned char* b, unsigned)
{
    g_mem.emplace_back(a, (unsigned)b[0] | b[1] << 8 | b[2] << 16 | (unsigned)b[3] << 24);
    return 1;
}
BOOL fake_read_apb(unsigned a, unsigned, unsigned, unsigned* buf, unsigned)
{
    buf[0] = 0;
    for (const auto& m : g_mem)
        if (m.first == a) buf[0] = m.second;
    if (g_bad_read) buf[0] ^= 1;
    return 1;
}
BOOL fake_read_reg(reg* r, unsigned n)
{
    r->value = g_regs[n];
    return 1;
}
BOOL fake_write_reg(reg* r, unsigned n)
{
    g_regs[n] = (unsigned)r->value;
    return 1;
}

}  // namespace

TEST(ArmSelfTests, MemoryAndRegistersThroughTheBackEnd)
{
    zor_ep_arm_a9_test_hooks& h = zor_ep_probe_arm_a9_test_hooks();
    const zor_ep_arm_a9_test_hooks saved = h;
    // Without a back-end the tests do nothing.
    h = zor_ep_arm_a9_test_hooks{};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_arm_a9_mem_test());
    EXPECT_TRUE(zor_ep_probe_arm_a9_reg_test());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    h = {fake_write_apb, fake_read_apb, fake_read_reg, fake_write_reg, fake_read_reg};
    for (bool bad : {false, true}) {
        g_mem.clear();
        g_bad_read = bad;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(zor_ep_probe_arm_a9_mem_test());
        const std::string out = testing::internal::GetCapturedStdout();
        in_order(out, {"Write to memory address 0xc0000000 = 0x12345679;\n",
                       "Read memory address 0xc0000000 = 0x1234567",
                       "Write to memory address "
                       "0xc0000004 = 0x1234567a;\n"});
        EXPECT_EQ(out.find("Memory check error!") != std::string::npos, bad) << out;
    }
    for (unsigned& r : g_regs) r = 0xAA;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_arm_a9_reg_test());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(out, "Reg "), 34u);
    in_order(out, {"Reg 0 = 0x000000aa;\n", "Reg 0 = 0x00000001;\n", "Reg 14 = 0x000000aa;\n",
                   "Reg 16 = 0x00000011;\n"});
    h = saved;
}
