// probesim's ARM debug port on its own: JTAG-DP scans to ACK and data (posted reads, WAIT,
// sticky flags, SELECT), the SW-DP's transactions, the MEM-AP's sizes, lanes, increments and
// banked registers, ROM tables (the systems' and rom= files), the debug register blocks, and
// the --target syntax.
#include <gtest/gtest.h>

#include <fstream>

#include "arm_target.h"
#include "armdp_tap.h"
#include "swdp.h"

using namespace probesim;

namespace {

std::shared_ptr<ArmSystem> build(const std::string& spec, const ArmKnobs& k = ArmKnobs{})
{
    ArmTarget t;
    std::string err;
    EXPECT_TRUE(parse_arm_target(spec, &t, &err)) << err;
    std::shared_ptr<ArmSystem> sys;
    EXPECT_TRUE(build_arm_system(t, k, nullptr, &sys, &err)) << err;
    return sys;
}

// A JTAG-DP driven scan by scan, as a host would.
struct Jtag {
    std::shared_ptr<ArmSystem> sys;
    ArmDpTap tap;
    explicit Jtag(const std::string& spec = "0:arm", const ArmKnobs& k = ArmKnobs{})
        : sys(build(spec, k)), tap(sys->dp)
    {
        tap.set_system(sys);
    }
    // One scan: returns {ack, previous result}.
    std::pair<unsigned, uint32_t> scan(uint32_t ir, bool read, unsigned a, uint32_t v = 0)
    {
        const uint64_t cap = tap.transact(ir, (uint64_t)v << 3 | a << 1 | (read ? 1 : 0));
        return {(unsigned)(cap & 7), (uint32_t)(cap >> 3)};
    }
    uint32_t dp_read(unsigned a)
    {
        scan(ArmDpTap::kDpacc, true, a);
        return scan(ArmDpTap::kDpacc, true, 3).second;
    }
    void dp_write(unsigned a, uint32_t v) { scan(ArmDpTap::kDpacc, false, a, v); }
    void power_up() { dp_write(1, 0x50000000); }
    uint32_t ap_read(uint32_t ap, uint32_t addr)
    {
        dp_write(2, ap << 24 | (addr & 0xF0));
        scan(ArmDpTap::kApacc, true, (addr >> 2) & 3);
        return scan(ArmDpTap::kDpacc, true, 3).second;
    }
    void ap_write(uint32_t ap, uint32_t addr, uint32_t v)
    {
        dp_write(2, ap << 24 | (addr & 0xF0));
        scan(ArmDpTap::kApacc, false, (addr >> 2) & 3, v);
    }
};

TEST(ArmJtagDp, IdcodeDpidrAndThePostedResult)
{
    Jtag j;
    j.tap.ir_update(ArmDpTap::kIdcode);
    EXPECT_EQ(from_bits(j.tap.dr_capture(), 0, 32), 0x4BA00477u);
    j.tap.ir_update(0x3);  // any other code: BYPASS
    EXPECT_EQ(j.tap.dr_len(), 1u);
    // A read's result comes with the next scan; RDBUFF repeats the last AP read.
    auto r = j.scan(ArmDpTap::kDpacc, true, 0);
    EXPECT_EQ(r.first, ArmDpTap::kAckOk);
    r = j.scan(ArmDpTap::kDpacc, true, 2);
    EXPECT_EQ(r.second, 0x2BA01477u);
    j.power_up();
    EXPECT_EQ(j.dp_read(1) & 0xF0000000u, 0xF0000000u);  // both acknowledges
    j.ap_write(0, MemAp::kTar, 0x20000000);
    EXPECT_EQ(j.ap_read(0, MemAp::kTar), 0x20000000u);
    EXPECT_EQ(j.dp_read(3), 0x20000000u);  // RDBUFF: the last AP read
    EXPECT_EQ(j.ap_read(0, MemAp::kIdr), MemAp::kAhbIdr);
    EXPECT_EQ(j.dp_read(2), 0x000000F0u);  // SELECT as written
}

TEST(ArmJtagDp, WaitDropsTheRequestUntilTheAccessCompletes)
{
    ArmKnobs k;
    k.dap_wait = 2;
    Jtag j("0:arm", k);
    j.power_up();
    j.dp_write(2, 0);
    j.scan(ArmDpTap::kApacc, false, 1, 0x20000010);  // TAR: taken
    // The next AP access waits twice; what it carried is dropped each time.
    EXPECT_EQ(j.scan(ArmDpTap::kApacc, false, 1, 0x20000020).first, ArmDpTap::kAckWait);
    EXPECT_EQ(j.scan(ArmDpTap::kApacc, false, 1, 0x20000030).first, ArmDpTap::kAckWait);
    EXPECT_EQ(j.scan(ArmDpTap::kApacc, true, 1).first, ArmDpTap::kAckOk);
    // The read of TAR went in after the WAITs; a DP scan waits for nothing.
    auto r = j.scan(ArmDpTap::kDpacc, true, 3);
    EXPECT_EQ(r.first, ArmDpTap::kAckOk);
    EXPECT_EQ(r.second, 0x20000010u);
    // With overrun detection a WAIT sets STICKYORUN, which drops AP accesses until cleared.
    j.dp_write(1, 0x50000001);
    j.scan(ArmDpTap::kApacc, false, 1, 0x20000040);
    EXPECT_EQ(j.scan(ArmDpTap::kApacc, false, 1, 0x20000050).first, ArmDpTap::kAckWait);
    EXPECT_NE(j.sys->dp->ctrl_stat() & ArmDp::kStickyOrun, 0u);
    j.scan(ArmDpTap::kApacc, false, 1, 0x20000060);
    EXPECT_EQ(j.ap_read(0, MemAp::kTar), 0u);        // dropped: reads 0
    j.dp_write(1, 0x50000001 | ArmDp::kStickyOrun);  // write-one-to-clear on a JTAG-DP
    EXPECT_EQ(j.sys->dp->ctrl_stat() & ArmDp::kStickyOrun, 0u);
}

TEST(ArmJtagDp, ABusErrorIsStickyUntilCleared)
{
    ArmKnobs k;
    k.mem_error.push_back({0x20001000, 0x100});
    Jtag j("0:arm", k);
    j.power_up();
    j.ap_write(0, MemAp::kTar, 0x20000000);
    j.ap_write(0, MemAp::kDrw, 0x11111111);
    j.ap_write(0, MemAp::kTar, 0x20001004);
    j.ap_read(0, MemAp::kDrw);
    EXPECT_NE(j.dp_read(1) & ArmDp::kStickyErr, 0u);
    // Until the flag is cleared AP accesses are dropped.
    j.ap_write(0, MemAp::kTar, 0x20000000);
    EXPECT_EQ(j.sys->mem_aps[0]->tar(), 0x20001004u);
    // ABORT's clear bits are SW-DP ones; a JTAG-DP clears through CTRL/STAT.
    j.scan(ArmDpTap::kAbort, false, 0, 0x1E);
    EXPECT_NE(j.dp_read(1) & ArmDp::kStickyErr, 0u);
    j.dp_write(1, 0x50000000 | ArmDp::kStickyBits);
    EXPECT_EQ(j.dp_read(1) & ArmDp::kStickyBits, 0u);
    j.ap_write(0, MemAp::kTar, 0x20000000);
    EXPECT_EQ(j.ap_read(0, MemAp::kDrw), 0x11111111u);
}

TEST(ArmJtagDp, PowerUpKnobs)
{
    ArmKnobs never;
    never.no_powerup = true;
    Jtag a("0:arm", never);
    a.power_up();
    EXPECT_EQ(a.dp_read(1) & 0xA0000000u, 0u);
    a.ap_read(0, MemAp::kIdr);  // an unpowered debug domain: the access fails
    EXPECT_NE(a.dp_read(1) & ArmDp::kStickyErr, 0u);
    ArmKnobs late;
    late.powerup_delay = 3;
    Jtag b("0:arm", late);
    b.power_up();
    EXPECT_EQ(b.dp_read(1) & 0x20000000u, 0u);
    EXPECT_EQ(b.dp_read(1) & 0x20000000u, 0u);
    EXPECT_EQ(b.dp_read(1) & 0xA0000000u, 0xA0000000u);
    b.dp_write(1, 0x54000000);  // CDBGRSTREQ: CDBGRSTACK follows
    EXPECT_NE(b.dp_read(1) & ArmDp::kDbgRstAck, 0u);
}

TEST(ArmJtagDp, DpV2BanksAndAbsentAps)
{
    Jtag j("0:arm,dpidr=0x4BA02477,aps=ahb+none+apb");
    j.power_up();
    j.dp_write(2, 2);  // DPBANKSEL 2: TARGETID
    EXPECT_EQ(j.dp_read(1) & 1u, 1u);
    j.dp_write(2, 3);  // DLPIDR
    EXPECT_EQ(j.dp_read(1), 1u);
    j.dp_write(2, 0);
    EXPECT_EQ(j.ap_read(1, MemAp::kIdr), 0u);
    EXPECT_EQ(j.ap_read(2, MemAp::kIdr), MemAp::kApbIdr);
    EXPECT_EQ(j.ap_read(200, MemAp::kIdr), 0u);
}

// ---- SW-DP -------------------------------------------------------------------------------------

TEST(ArmSwDp, AckParityPostedReadsAndFault)
{
    auto sys = build("0:arm,wire=swd");
    SwDp swd(sys->dp);
    uint32_t d = 0;
    bool par = false;
    EXPECT_EQ(swd.transact(SwDp::request(false, true, 0), &d, &par), SwDp::kOk);
    EXPECT_EQ(d, 0x2BA01477u);
    EXPECT_EQ(par, SwDp::parity(d));
    // A request with a bad parity bit gets no answer.
    EXPECT_EQ(swd.transact(SwDp::request(false, true, 0) ^ 0x20, &d, &par), SwDp::kNoAck);
    d = 0x50000000;
    par = SwDp::parity(d);
    EXPECT_EQ(swd.transact(SwDp::request(false, false, 1), &d, &par), SwDp::kOk);
    d = 0;
    par = false;
    swd.transact(SwDp::request(false, false, 2), &d, &par);  // SELECT 0
    d = 0x20000000;
    par = SwDp::parity(d);
    swd.transact(SwDp::request(true, false, 1), &d, &par);  // TAR
    // AP reads are posted: the first returns the previous result, RDBUFF this one.
    swd.transact(SwDp::request(true, true, 1), &d, &par);
    EXPECT_EQ(d, 0u);
    swd.transact(SwDp::request(false, true, 3), &d, &par);
    EXPECT_EQ(d, 0x20000000u);
    // A write whose data parity is wrong sets WDATAERR; then AP accesses get FAULT, the
    // reads of CTRL/STAT still OK, and ABORT clears it.
    d = 0x1234;
    par = !SwDp::parity(d);
    EXPECT_EQ(swd.transact(SwDp::request(true, false, 1), &d, &par), SwDp::kOk);
    EXPECT_EQ(swd.transact(SwDp::request(true, true, 1), &d, &par), SwDp::kFault);
    EXPECT_EQ(swd.transact(SwDp::request(false, true, 1), &d, &par), SwDp::kOk);
    EXPECT_NE(d & ArmDp::kWdataErr, 0u);
    d = 0x1E;
    par = SwDp::parity(d);
    EXPECT_EQ(swd.transact(SwDp::request(false, false, 0), &d, &par), SwDp::kOk);
    EXPECT_EQ(swd.transact(SwDp::request(true, true, 1), &d, &par), SwDp::kOk);
}

TEST(ArmSwDp, WaitThenOk)
{
    ArmKnobs k;
    k.dap_wait = 1;
    auto sys = build("0:arm,wire=swd", k);
    SwDp swd(sys->dp);
    uint32_t d = 0x50000000;
    bool par = SwDp::parity(d);
    swd.transact(SwDp::request(false, false, 1), &d, &par);
    EXPECT_EQ(swd.transact(SwDp::request(true, true, 3), &d, &par), SwDp::kWait);
    EXPECT_EQ(swd.transact(SwDp::request(true, true, 3), &d, &par), SwDp::kOk);
}

// ---- MEM-AP ------------------------------------------------------------------------------------

struct MemRig {
    std::shared_ptr<ArmSystem> sys;
    MemAp* ap;
    explicit MemRig(const std::string& spec = "0:arm,system=none")
        : sys(build(spec)), ap(sys->mem_aps[0].get())
    {
        for (uint32_t i = 0; i < 0x2000; ++i) sys->ahb->poke(0x20000000 + i, (uint8_t)i);
    }
    void csw(unsigned size, unsigned inc) { ap->write(MemAp::kCsw, 0xA3000000u | inc << 4 | size); }
    uint32_t drw()
    {
        uint32_t v = 0;
        EXPECT_TRUE(ap->read(MemAp::kDrw, &v));
        return v;
    }
};

TEST(ArmMemAp, SizesLanesAndIncrements)
{
    struct Case {
        unsigned size, inc;
        uint32_t tar;
        uint32_t want, next_tar;
    } cases[] = {
        {0, 1, 0x20000000, 0x00000000, 0x20000001},
        {0, 1, 0x20000001, 0x00000100, 0x20000002},
        {0, 1, 0x20000003, 0x03000000, 0x20000004},
        {1, 1, 0x20000002, 0x03020000, 0x20000004},
        {1, 1, 0x20000001, 0x00000100, 0x20000003},
        {2, 1, 0x20000004, 0x07060504, 0x20000008},
        {2, 0, 0x20000004, 0x07060504, 0x20000004},
        {0, 2, 0x20000008, 0x0B0A0908, 0x2000000C},
        {1, 2, 0x20000008, 0x0B0A0908, 0x2000000C},
        {2, 2, 0x20000010, 0x13121110, 0x20000014},
        // the wrap inside the 1 KB incrementer
        {2, 1, 0x200003FC, 0xFFFEFDFC, 0x20000000},
        {0, 2, 0x200003FE, 0xFFFE0100, 0x20000002},
    };
    for (const Case& c : cases) {
        MemRig r;
        r.csw(c.size, c.inc);
        r.ap->write(MemAp::kTar, c.tar);
        EXPECT_EQ(r.drw(), c.want) << c.size << " " << c.inc << " " << std::hex << c.tar;
        EXPECT_EQ(r.ap->tar(), c.next_tar) << c.size << " " << c.inc << " " << std::hex << c.tar;
    }
}

TEST(ArmMemAp, WritesTakeTheirLanes)
{
    MemRig r;
    r.csw(0, 1);
    r.ap->write(MemAp::kTar, 0x20000101);
    r.ap->write(MemAp::kDrw, 0x0000AA00);  // lane 1
    r.csw(1, 1);
    r.ap->write(MemAp::kDrw, 0xBBCC0000);  // TAR 0x102: lanes 2..3
    uint8_t b[4];
    for (int i = 0; i < 4; ++i) r.sys->ahb->peek(0x20000100 + i, &b[i]);
    EXPECT_EQ(b[0], 0x00);
    EXPECT_EQ(b[1], 0xAA);
    EXPECT_EQ(b[2], 0xCC);
    EXPECT_EQ(b[3], 0xBB);
    // Packed halfwords: two transfers of one DRW word.
    r.csw(1, 2);
    r.ap->write(MemAp::kTar, 0x20000200);
    r.ap->write(MemAp::kDrw, 0x44332211);
    uint32_t v = 0;
    r.sys->ahb->read(0x20000200, 4, &v);
    EXPECT_EQ(v, 0x44332211u);
    EXPECT_EQ(r.ap->tar(), 0x20000204u);
}

TEST(ArmMemAp, BankedDataUnsupportedSizeTarincAndIds)
{
    MemRig r("0:arm,system=none,tarinc=3");
    r.ap->write(MemAp::kTar, 0x20000018);
    uint32_t v = 0;
    r.ap->read(MemAp::kBd0 + 8, &v);  // (TAR & ~0xF) + 8
    EXPECT_EQ(v, 0x1B1A1918u);
    EXPECT_EQ(r.ap->tar(), 0x20000018u);
    r.ap->write(MemAp::kBd0 + 4, 0xDEADBEEF);
    r.sys->ahb->read(0x20000014, 4, &v);
    EXPECT_EQ(v, 0xDEADBEEFu);
    // An unsupported size (64 bits) reads back changed.
    r.ap->write(MemAp::kCsw, 0x03);
    r.ap->read(MemAp::kCsw, &v);
    EXPECT_NE(v & 7, 3u);
    // TARINC 3: the incrementer covers 4 KB.
    r.ap->read(MemAp::kCfg, &v);
    EXPECT_EQ((v >> 16) & 0xF, 3u);
    r.csw(2, 1);
    r.ap->write(MemAp::kTar, 0x200003FC);
    r.drw();
    EXPECT_EQ(r.ap->tar(), 0x20000400u);
    r.ap->write(MemAp::kTar, 0x20000FFC);
    r.drw();
    EXPECT_EQ(r.ap->tar(), 0x20000000u);
    r.ap->read(MemAp::kBase, &v);
    EXPECT_EQ(v, 0xFFFFFFFFu);  // no debug entry: the legacy value
    r.ap->read(MemAp::kCsw, &v);
    EXPECT_NE(v & (1u << 23), 0u);  // SPIDEN
    EXPECT_NE(v & (1u << 6), 0u);   // DeviceEn
    auto off = build("0:arm,system=none,spiden=0");
    off->mem_aps[0]->read(MemAp::kCsw, &v);
    EXPECT_EQ(v & (1u << 23), 0u);
    // Unmapped memory is a bus error.
    r.ap->write(MemAp::kTar, 0x10000000);
    EXPECT_FALSE(r.ap->read(MemAp::kDrw, &v));
}

// ---- ROM tables and debug blocks ---------------------------------------------------------------

uint32_t rd(ArmBus& bus, uint32_t addr)
{
    uint32_t v = 0;
    EXPECT_TRUE(bus.read(addr, 4, &v)) << std::hex << addr;
    return v;
}

unsigned part_of(ArmBus& bus, uint32_t base)
{
    return (rd(bus, base + 0xFE0) & 0xFF) | (rd(bus, base + 0xFE4) & 0xF) << 8;
}

TEST(ArmRomTables, SystemsM_A7_A8)
{
    auto m = build("0:arm");
    ArmBus& ahb = *m->ahb;
    EXPECT_EQ(rd(ahb, 0xE00FF000), 0xFFF0F003u);  // SCS at 0xE000E000
    EXPECT_EQ(rd(ahb, 0xE00FF010), 0u);           // the end of the table
    EXPECT_EQ(rd(ahb, 0xE00FFFF4), 0x10u);        // class 0x1
    EXPECT_EQ(rd(ahb, 0xE00FFFCC), 1u);           // MEMTYPE: system memory
    EXPECT_EQ(part_of(ahb, 0xE000E000), 0x00Cu);
    EXPECT_EQ(rd(ahb, 0xE000ED00), 0x410FC241u);    // CPUID of a Cortex-M4
    EXPECT_EQ(rd(ahb, 0xE0002000) & 0xF0u, 0x60u);  // FPB: six code comparators
    EXPECT_EQ(rd(ahb, 0xE0001000) >> 28, 4u);       // DWT: four comparators

    auto a7 = build("0:arm,system=a7,cores=2");
    ArmBus& apb = *a7->apb;
    uint32_t base = 0;
    a7->mem_aps[1]->read(MemAp::kBase, &base);
    EXPECT_EQ(base, 0x80000003u);
    a7->mem_aps[0]->read(MemAp::kBase, &base);
    EXPECT_EQ(base, 0xFFFFFFFFu);
    EXPECT_EQ(rd(apb, 0x80000000), 0x00020003u);  // the nested table
    EXPECT_EQ(rd(apb, 0x80000004), 0x00003002u);  // tied off: not present
    EXPECT_EQ(rd(apb, 0x80020000), 0xFFFF0003u);  // core 0 below the table
    EXPECT_EQ(rd(apb, 0x80020008), 0xFFFF2003u);  // core 1
    EXPECT_EQ(rd(apb, 0x80010FCC), 0x15u);        // DEVTYPE: core debug
    EXPECT_EQ(rd(apb, 0x80018FCC), 0x14u);        // CTI
    EXPECT_EQ(rd(apb, 0x80012D14), 0x80000001u);  // MPIDR of core 1

    auto a8 = build("0:arm,core=a72");
    EXPECT_EQ(a8->spec.system, "a8");
    EXPECT_EQ(rd(*a8->apb, 0x80000FBC), 0x47700AF7u);
    EXPECT_EQ(rd(*a8->apb, 0x80000FF4), 0x90u);
    EXPECT_EQ(rd(*a8->apb, 0x80010D00), 0x410FD083u);
    EXPECT_EQ(rd(*a8->apb, 0x80010FBC), 0x47706A15u);
}

TEST(ArmRomTables, RomFileCases)
{
    const std::string path = testing::TempDir() + "/arm_rom.txt";
    {
        std::ofstream f(path);
        f << "# the table's cases\n"
             "table 0x80000000 1\n"
             "entry 0x00001003   # the next 4 KB\n"
             "entry 0x00000003   # itself: a cycle\n"
             "entry 0xFFF00003   # below the table\n"
             "table 0x80001000 9\n"
             "entry 0xFFFFF003   # back to the first: a cycle\n"
             "component 0x7FF00000 9 0x906 0x14\n";
    }
    auto sys = build("0:arm,system=a7,rom=" + path);
    uint32_t base = 0;
    sys->mem_aps[1]->read(MemAp::kBase, &base);
    EXPECT_EQ(base, 0x80000003u);
    EXPECT_EQ(rd(*sys->apb, 0x80000004), 0x00000003u);
    EXPECT_EQ(rd(*sys->apb, 0x80001FF4), 0x90u);
    EXPECT_EQ(part_of(*sys->apb, 0x7FF00000), 0x906u);

    struct Bad {
        const char* text;
        const char* line;
    } bad[] = {{"table 0x80000000 2\n", "line 1"},
               {"\nentry 0x3\n", "line 2"},
               {"table 0x80000000 1\nwhat 1\n", "line 2"},
               {"table 0x80000010 1\n", "line 1"},
               {"# nothing\n", "no table"}};
    for (const Bad& b : bad) {
        {
            std::ofstream f(path);
            f << b.text;
        }
        ArmTarget t;
        std::string err;
        ASSERT_TRUE(parse_arm_target("0:arm,system=a7,rom=" + path, &t, &err)) << err;
        std::shared_ptr<ArmSystem> s;
        EXPECT_FALSE(build_arm_system(t, ArmKnobs{}, nullptr, &s, &err)) << b.text;
        EXPECT_NE(err.find(b.line), std::string::npos) << err;
    }
}

TEST(ArmDebugBlocks, V7DccFlagsItrAndLock)
{
    auto sys = build("0:arm,system=a7");
    ArmBus& bus = *sys->apb;
    V7DebugBlock& b = *sys->v7[0];
    const uint32_t base = 0x80010000;
    EXPECT_EQ(rd(bus, base + 0xFB4), 3u);  // LSR: implemented, locked
    EXPECT_FALSE(b.core().halted);
    bus.write(base + 0x090, 4, 1);  // DRCR halt request: the debugger's access passes the lock
    EXPECT_TRUE(b.core().halted);
    bus.write(base + 0xFB0, 4, 0xC5ACCE55);
    EXPECT_EQ(rd(bus, base + 0xFB4), 1u);  // LSR: implemented, unlocked
    EXPECT_EQ(rd(bus, base + 0x088) & 1u, 1u);
    bus.write(base + 0x088, 4, 1u << 13);               // ITRen
    bus.write(base + 0x080, 4, 0x12345678);             // DTRRX
    EXPECT_NE(rd(bus, base + 0x088) & (1u << 30), 0u);  // RXfull
    bus.write(base + 0x084, 4, 0xEE101E15);             // MRC p14,0,r1,c0,c5,0
    EXPECT_EQ(rd(bus, base + 0x088) & (1u << 30), 0u);
    EXPECT_EQ(b.core().reg(1), 0x12345678u);
    bus.write(base + 0x084, 4, 0xEE001E15);             // MCR p14,0,r1,c0,c5,0: to DTRTX
    EXPECT_NE(rd(bus, base + 0x088) & (1u << 29), 0u);  // TXfull
    EXPECT_EQ(rd(bus, base + 0x08C), 0x12345678u);
    EXPECT_EQ(rd(bus, base + 0x088) & (1u << 29), 0u);
    EXPECT_EQ(rd(bus, base) >> 24, 0x35u);  // DIDR: 4 watchpoints, 6 breakpoints
    bus.write(base + 0x100 + 4 * 5, 4, 0x1000);
    EXPECT_EQ(rd(bus, base + 0x100 + 4 * 5), 0x1000u);
    EXPECT_EQ(rd(bus, base + 0x100 + 4 * 6), 0u);  // past the breakpoints
    // Fast mode: the instruction in ITR runs at every DTR access (here an LDC from RAM at R0
    // at each DTRTX read).
    for (uint32_t i = 0; i < 3; ++i) sys->ahb->write(0x20000000 + 4 * i, 4, i + 1);
    b.core().set_reg(0, 0x20000000);
    bus.write(base + 0x088, 4, 1u << 13 | 2u << 20);
    bus.write(base + 0x084, 4, 0xECB05E01);   // LDC p14,c5,[r0],#4
    EXPECT_EQ(b.core().reg(0), 0x20000000u);  // latched, not run
    (void)rd(bus, base + 0x08C);              // a DTRTX read issues it: DTRTX = 1
    EXPECT_EQ(rd(bus, base + 0x08C), 1u);
    EXPECT_EQ(rd(bus, base + 0x08C), 2u);
    bus.write(base + 0x088, 4, 1u << 13);
    EXPECT_EQ(rd(bus, base + 0x08C), 3u);
    EXPECT_EQ(b.core().reg(0), 0x2000000Cu);
    bus.write(base + 0x090, 4, 2);              // restart
    EXPECT_EQ(rd(bus, base + 0x088) & 3u, 2u);  // RESTARTED, not HALTED
}

TEST(ArmDebugBlocks, V8EditrAndDcc)
{
    auto sys = build("0:arm,system=a8,cores=2");
    ArmBus& bus = *sys->apb;
    V8DebugBlock& b = *sys->v8[1];
    const uint32_t base = 0x80012000;
    bus.write(base + 0xFB0, 4, 0xC5ACCE55);
    EXPECT_EQ(rd(bus, base + 0x088) & 0x3Fu, 0x13u);  // halted
    EXPECT_EQ(rd(bus, base + 0xFA8), 0x80000001u);    // MPIDR
    b.core().set_reg(0, 0x55AA);
    bus.write(base + 0x084, 4, 0xD5130500);  // MSR DBGDTRTX_EL0, X0
    EXPECT_NE(rd(bus, base + 0x088) & (1u << 29), 0u);
    EXPECT_EQ(rd(bus, base + 0x08C), 0x55AAu);
    EXPECT_EQ(rd(bus, base + 0xD00), 0x410FD034u);
}

// ---- --target ----------------------------------------------------------------------------------

TEST(ArmTargetSpec, BadSpecsNameTheKey)
{
    struct Case {
        const char* spec;
        const char* names;
    } cases[] = {
        {"0:arm,colour=red", "colour"},
        {"0:arm,system=a9", "system"},
        {"0:arm,wire=spi", "wire"},
        {"0:arm,system=m,core=a53", "core"},
        {"0:arm,core=m99", "core"},
        {"0:arm,aps=ahb+mem", "aps"},
        {"0:arm,ram=0x20000000+0x1000,ram=0x20000800+0x1000", "overlaps"},
        {"0:arm,ram=0xFFFFF000+0x2000", "ram"},
        {"0:arm,tarinc=16", "tarinc"},
        {"0:arm,spiden=2", "spiden"},
        {"0:arm,idcode=0x4BA00476", "idcode"},
        {"0:arm,part=0x1000", "part"},
        {"0:arm,cores=9", "cores"},
        {"0:arm,system=m,cores=2", "cores"},
        {"16:arm", "TAP"},
        {"0:arm,noeq", "key=value"},
    };
    for (const Case& c : cases) {
        ArmTarget t;
        std::string err;
        EXPECT_FALSE(parse_arm_target(c.spec, &t, &err)) << c.spec;
        EXPECT_NE(err.find(c.names), std::string::npos) << c.spec << ": " << err;
    }
    std::string aps = "0:arm,aps=ahb";
    for (int i = 0; i < 256; ++i) aps += "+none";
    ArmTarget t;
    std::string err;
    EXPECT_FALSE(parse_arm_target(aps, &t, &err));
    EXPECT_NE(err.find("255"), std::string::npos) << err;
    // A core implies its system.
    ASSERT_TRUE(parse_arm_target("2:arm,core=r5,cores=2", &t, &err)) << err;
    EXPECT_EQ(t.system, "a7");
    EXPECT_EQ(t.tap, 2u);
}

TEST(ArmKnobs, ParsedAndRefused)
{
    ArmKnobs k;
    bool taken = false;
    std::string err;
    EXPECT_TRUE(set_arm_knob(k, "dap-wait=3", &taken, &err) && taken);
    EXPECT_EQ(k.dap_wait, 3u);
    EXPECT_TRUE(set_arm_knob(k, "mem-error=0x1000+0x10", &taken, &err) && taken);
    ASSERT_EQ(k.mem_error.size(), 1u);
    EXPECT_TRUE(set_arm_knob(k, "dp-no-powerup", &taken, &err) && taken && k.no_powerup);
    EXPECT_TRUE(set_arm_knob(k, "no-halt", &taken, &err) && !taken);
    EXPECT_FALSE(set_arm_knob(k, "dap-wait=x", &taken, &err));
    EXPECT_FALSE(set_arm_knob(k, "dap-hang=1", &taken, &err));
    EXPECT_FALSE(set_arm_knob(k, "mem-error=0xFFFFFFF0+0x20", &taken, &err));
}

}  // namespace
