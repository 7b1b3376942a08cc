// Logic the dispatch layer holds for all back-ends: core-code predicates, breakpoint channel
// search, remap windows, memory-control checks and the MIPS memory-access decision.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "recording_backend.h"
#include "zor_ep_dbg.h"

using namespace zor_test;

namespace {

// Runs the dispatch layer's own decisions against tables of inputs and expected results, with slot
// 3 active so that code reading the wrong slot shows up. Simple predicates come first, then
// address remapping and memory-control regions, and last the choice of how a memory request is
// carried out. That choice asks a back-end questions, which scripted_mips answers from the global
// script; a test therefore sets up the slot and the script before it makes the call. Slot 0
// matters too, because the clock flag is taken from there.
class Checks : public ::testing::Test {
   protected:
    // A reference to slot 3, so assigning a new zor_ep_conf to c resets that slot in place.
    zor_ep_conf& c = config[3];
    void SetUp() override
    {
        acc_num = 3;
        // Slot 0 is reset as well, since tests change its tck_enable while slot 3 is the active
        // one.
        config[0] = zor_ep_conf{};
        config[3] = zor_ep_conf{};
    }
    void TearDown() override { acc_num = 0; }
};

TEST_F(Checks, CoreCodePredicates)
{
    const struct {
        unsigned int code;
        // The columns are independent. In-house codes such as 0x9316 have mips_tech 0 but
        // type_is_mips 1, and is_cotexm is 0 just for the five A/R-profile codes, so MIPS and
        // RISC-V codes count as 1 there.
        BOOL in_house, dravo, mips_tech, not_34k, type_is_mips, is_cotexm;
    } rows[] = {
        // code    in-house dravo tech  !34k  family-MIPS  not-A/R
        {0x9316, 1, 0, 0, 1, 1, 1}, {0x9460, 1, 0, 0, 1, 1, 1}, {0x9470, 1, 0, 0, 1, 1, 1},
        {0x9471, 1, 1, 0, 1, 1, 1}, {0x9480, 1, 1, 0, 1, 1, 1}, {0x9481, 1, 1, 0, 1, 1, 1},
        {0x9571, 1, 1, 0, 1, 1, 1}, {0x9580, 1, 1, 0, 1, 1, 1}, {0x9581, 1, 1, 0, 1, 1, 1},
        {0x4000, 0, 0, 1, 1, 1, 1}, {0x401C, 0, 0, 1, 1, 1, 1}, {0x4024, 0, 0, 1, 1, 1, 1},
        {0x4034, 0, 0, 1, 0, 1, 1}, {0x4074, 0, 0, 1, 1, 1, 1}, {0x5004, 0, 0, 1, 0, 1, 1},
        {0x5074, 0, 0, 1, 1, 1, 1}, {0x1000, 0, 0, 1, 1, 1, 1}, {0x1281, 0, 0, 1, 1, 1, 1},
        {15, 0, 0, 0, 1, 1, 1},      // bus-tracer slot counts as MIPS family
        {0, 0, 0, 0, 1, 1, 1},       // not yet detected
        {0xF000, 0, 0, 0, 1, 1, 1},  // DFT probe
        {0xC23, 0, 0, 0, 1, 0, 1},   // M-profile
        {0xD21, 0, 0, 0, 1, 0, 1},  {0xC09, 0, 0, 0, 1, 0, 0},  // A/R-profile
        {0xC0F, 0, 0, 0, 1, 0, 0},  {0xA05, 0, 0, 0, 1, 0, 0},  {0xD05, 0, 0, 0, 1, 0, 0},
        {0xD08, 0, 0, 0, 1, 0, 0},  {7, 0, 0, 0, 1, 0, 1},      {9, 0, 0, 0, 1, 0, 1},
        {11, 0, 0, 0, 1, 0, 1},     {0x1FF, 0, 0, 0, 1, 0, 1},  {0x8051, 0, 0, 0, 1, 0, 1},
        {5, 0, 0, 0, 1, 0, 1},  // RISC-V
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        // Some predicates take the code as an argument and others read it from the active slot, so
        // both must be given the same value.
        c.cpu_type = row.code;
        EXPECT_EQ(zor_ep_dbg_cpu_in_house(row.code), row.in_house);
        EXPECT_EQ(zor_ep_dbg_cpu_has_dravo_cp0(row.code), row.dravo);
        EXPECT_EQ(zor_ep_dbg_cpu_is_mips(row.code), row.mips_tech);
        EXPECT_EQ(zor_ep_dbg_cpu_not_mips(row.code), !row.mips_tech);
        EXPECT_EQ(zor_ep_dbg_cpu_not_mips34k(row.code), row.not_34k);
        EXPECT_EQ(zor_ep_dbg_cpu_type_is_mips(), row.type_is_mips);
        EXPECT_EQ(zor_ep_dbg_cpu_type_is_cotexm(), row.is_cotexm);
        EXPECT_EQ(zor_ep_dbg_cpu_type_is_dft(), row.code == 0xF000);
    }
}

TEST_F(Checks, FreeBreakpointChannel)
{
    // A zero word marks a free channel. With three channels index 1 is the first free one; with
    // one channel only the 5 is looked at, which gives -1.
    const unsigned int used[] = {5, 0, 7};
    EXPECT_EQ(zor_ep_dbg_get_bp_entry(used, 3), 1);
    EXPECT_EQ(zor_ep_dbg_get_bp_entry(used, 1), -1);
    EXPECT_EQ(zor_ep_dbg_get_bp_entry(used, 0), -1);
    const unsigned int all_free[] = {0, 0};
    // When several channels are free, the lowest index is returned.
    EXPECT_EQ(zor_ep_dbg_get_bp_entry(all_free, 2), 0);
}

TEST_F(Checks, RemapWindows)
{
    const struct {
        const char* name;
        BOOL en;
        unsigned int pre0, map0, size0, pre1, map1, size1;
        // A window covers its base up to, but not including, base plus size, and the offset is
        // kept: 0x10001800 lies 0x1800 into window 1 and becomes 0xA0001800. Window 0 is tried
        // first, so it wins where the two overlap. A size of 0 covers nothing.
        unsigned long long addr, expect;
    } rows[] = {
        {"off", 0, 0x10000000, 0x80000000, 0x1000, 0, 0, 0, 0x10000010, 0x10000010},
        {"inside window 0", 1, 0x10000000, 0x80000000, 0x1000, 0, 0, 0, 0x10000010, 0x80000010},
        {"window 0 base", 1, 0x10000000, 0x80000000, 0x1000, 0, 0, 0, 0x10000000, 0x80000000},
        {"window 0 last", 1, 0x10000000, 0x80000000, 0x1000, 0, 0, 0, 0x10000FFF, 0x80000FFF},
        {"first past window 0", 1, 0x10000000, 0x80000000, 0x1000, 0, 0, 0, 0x10001000, 0x10001000},
        {"below window 0", 1, 0x10000000, 0x80000000, 0x1000, 0, 0, 0, 0x0FFFFFFF, 0x0FFFFFFF},
        {"past window 0, in window 1", 1, 0x10000000, 0x80000000, 0x1000, 0x10001000, 0x90000000,
         0x100, 0x10001000, 0x90000000},
        {"both windows: window 0 decides", 1, 0x10000000, 0x80000000, 0x1000, 0x10000000,
         0xA0000000, 0x2000, 0x10000010, 0x80000010},
        {"both windows: only 1 covers", 1, 0x10000000, 0x80000000, 0x1000, 0x10000000, 0xA0000000,
         0x2000, 0x10001800, 0xA0001800},
        {"above 32 bits never remapped", 1, 0x10000000, 0x80000000, 0x1000, 0, 0, 0, 0x110000010ull,
         0x110000010ull},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        c.remap_en = row.en;
        c.pre_base_address = row.pre0;
        c.map_base_address = row.map0;
        c.map_size = row.size0;
        c.pre_base_address1 = row.pre1;
        c.map_base_address1 = row.map1;
        c.map_size1 = row.size1;
        EXPECT_EQ(zor_ep_dbg_remap_addr(row.addr), row.expect);
        // The 32-bit overload is checked only for addresses that fit. Cutting 0x110000010 to
        // 0x10000010 would put it inside window 0, and the expected value would no longer apply.
        if (row.addr <= 0xFFFFFFFFull) {
            EXPECT_EQ(zor_ep_dbg_remap_addr(static_cast<unsigned int>(row.addr)),
                      static_cast<unsigned int>(row.expect));
        }
    }
}

// Regions of the memory-control list, as the configuration reader links them.
struct mc_list {
    // Owns the regions. The links point into this vector's storage, so the vector must not grow
    // once link has run.
    std::vector<ZOR_ADDR_LINK> nodes;
    mc_list(std::initializer_list<ZOR_ADDR_LINK> regions) : nodes(regions) { link(); }
    // Copied nodes still point into the source's storage, so the links have to be built again for
    // the new vector.
    mc_list(const mc_list& other) : nodes(other.nodes) { link(); }
    mc_list& operator=(const mc_list&) = delete;
    // Sets both directions from the index; the first node gets a null last and the final node a
    // null next.
    void link()
    {
        for (size_t i = 0; i < nodes.size(); ++i) {
            nodes[i].last = i ? &nodes[i - 1] : nullptr;
            nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
        }
    }
    // An empty list yields null, which is how a slot without regions is described.
    ZOR_ADDR_LINK* head() { return nodes.empty() ? nullptr : nodes.data(); }
};

ZOR_ADDR_LINK region(unsigned long long base, unsigned long long top, int attrib)
{
    // Value-initialised, so both links are null until mc_list sets them.
    ZOR_ADDR_LINK node{};
    node.addr_base = base;
    node.addr_top = top;
    node.attrib = attrib;
    return node;
}

TEST_F(Checks, MemoryControlRegions)
{
    const struct {
        const char* name;
        mc_list list;
        unsigned long long addr;
        // Despite the function's name, zor_ep_dbg_addr_invalid returns 1 when access is allowed,
        // and valid holds that result. Attribute 4 blocks both access and writing, 2 blocks
        // writing only. Both bounds are inclusive, and the search must not stop at the first
        // region that contains the address.
        BOOL valid, writable;
    } rows[] = {
        {"no regions", {}, 0x80000000, 1, 1},
        {"no access, inside", {region(0x80000000, 0x80000FFF, 4)}, 0x80000800, 0, 0},
        {"no access, base", {region(0x80000000, 0x80000FFF, 4)}, 0x80000000, 0, 0},
        {"no access, top is inclusive", {region(0x80000000, 0x80000FFF, 4)}, 0x80000FFF, 0, 0},
        {"no access, past the top", {region(0x80000000, 0x80000FFF, 4)}, 0x80001000, 1, 1},
        {"no access, below", {region(0x80000000, 0x80000FFF, 4)}, 0x7FFFFFFF, 1, 1},
        {"read-only", {region(0x80000000, 0x80000FFF, 2)}, 0x80000FFF, 1, 0},
        {"read/write", {region(0x80000000, 0x80000FFF, 0)}, 0x80000FFF, 1, 1},
        {"write-only kinds pass", {region(0x80000000, 0x80000FFF, 3)}, 0x80000010, 1, 1},
        {"a later no-access region counts",
         {region(0x80000000, 0x8000FFFF, 0), region(0x80001000, 0x80001FFF, 4)},
         0x80001004,
         0,
         0},
        {"a later read-only region counts",
         {region(0, 0xFFFFFFFF, 1), region(0x9FC00000, 0x9FFFFFFF, 2)},
         0x9FC00000,
         1,
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The table is const while head hands out a writable pointer, so each row works on its own
        // relinked copy.
        mc_list list(row.list);
        c.mc_header = list.head();
        EXPECT_EQ(zor_ep_dbg_addr_invalid(row.addr), row.valid);
        EXPECT_EQ(zor_ep_dbg_addr_invalid(static_cast<unsigned int>(row.addr)), row.valid);
        EXPECT_EQ(zor_ep_dbg_addr_wr(static_cast<unsigned int>(row.addr)), row.writable);
    }
    // The last row's copy is gone by now, so the slot must not keep pointing at it.
    c.mc_header = nullptr;
}

TEST_F(Checks, MemoryControlMessages)
{
    // The first two regions are identical, yet the expected output has one message per call, so a
    // match must end the search.
    mc_list list{region(0x80000000, 0x80000FFF, 4), region(0x80000000, 0x80000FFF, 4),
                 region(0x100000000ull, 0x1FFFFFFFFull, 4)};
    c.mc_header = list.head();
    testing::internal::CaptureStdout();
    // The literal's type picks the overload: the unsigned one prints eight address digits, the
    // 64-bit one below prints sixteen.
    EXPECT_FALSE(zor_ep_dbg_addr_invalid(0x80000FFFu));
    EXPECT_FALSE(zor_ep_dbg_addr_invalid(0x100000010ull));
    EXPECT_FALSE(zor_ep_dbg_addr_wr(0x80000000u));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Address: 0x80000fff can't be write & read , please check the MC setting in "
              "zor_probe0.cfg!\n"
              "Address: 0x0000000100000010 can't be write & read , please check the MC setting "
              "in zor_probe0.cfg!\n"
              "This address can't be write into , please check the MC setting in "
              "zor_probe0.cfg!\n");
    c.mc_header = nullptr;
}

// ---- memory-access decision -------------------------------------------------------------------

// A scripted MIPS back-end for the decision's questions.
struct mips_script {
    bool translate = false;  // tlb_trans drops the segment bits (kseg0/1 to physical)
    int tlb = 0;             // 0 no look-up expected, 1 hit, -1 miss
    unsigned int tlb_phys = 0;
    bool in_dmem = false, in_l2mem = false;
    bool dejagnu_ok = false;
    // Raised by each tlb_rd call, so a test can also prove that no look-up took place.
    int tlb_lookups = 0;
} script;

// The callbacks are lambdas without captures, because the table holds plain function pointers;
// they reach their settings through the global script instead.
zor_ep_backend_ops scripted_mips()
{
    zor_ep_backend_ops ops{};
    ops.tlb_trans = [](unsigned int addr) -> unsigned int {
        // Clears the top three address bits: 0x80001000 becomes 0x00001000 and 0x90001000 becomes
        // 0x10001000. With translate off the address comes back unchanged, which the rows call
        // identity.
        return script.translate ? (addr & 0x1FFFFFFF) : addr;
    };
    ops.tlb_rd = [](unsigned int, unsigned int* phys) -> BOOL {
        // Counted before the result is chosen, so a look-up in a row that expects none is still
        // noticed.
        script.tlb_lookups++;
        // Covers a miss and the case where no look-up is expected; phys is left unwritten in both.
        if (script.tlb <= 0) return 0;
        *phys = script.tlb_phys;
        return 1;
    };
    ops.dmem = [](unsigned int, int) -> BOOL { return script.in_dmem; };
    ops.l2mem = [](unsigned int, int) -> BOOL { return script.in_l2mem; };
    ops.dejagnu_constrain = [](gdb_cmd* g) -> BOOL {
        if (script.dejagnu_ok) return 1;
        // The refusing callback sets the reply itself, and the decision then returns -1 with this
        // E01 still in place.
        zor_ep_dbg_mes(g, ZOR_EP_REPLY_E01);
        return 0;
    };
    return ops;
}

TEST_F(Checks, MemoryAccessDecision)
{
    struct flags {
        // Defaults describe a MIPS slot with the clock on and DMA available but not forced. Rows
        // name only the fields they change, and designated initialisers must follow the
        // declaration order.
        BOOL is_mips = 1, tck = 1, dma_sup = 1, dma_disable = 0, all_dma = 0, dejagnu = 0;
        bool dma_control = false;
    };
    const struct {
        const char* name;
        unsigned int cpu_type;
        flags f;
        mips_script s;
        const char* request;
        // For MIPS slots 1 means the access goes by DMA, 0 leaves it to the handler, and -1 means
        // the request is finished and a reply is set. Length 0 also gives -1, but with the reply
        // OK.
        int result;
        // A reply alone does not mean failure: the rows with a TLB look-up expect E0e on a hit
        // too, with result 0 or 1.
        const char* reply;              // none: no reply set
        // Shows whether the address was rewritten. The 9470 rows move 0x00100000 up by 0x40000000
        // to 0x40100000. A TLB hit puts in the physical address, except without DMA support, where
        // 0x00400000 stays. A translated address is stored only when DMA is chosen; handler rows
        // keep the original segment.
        unsigned long long addr_after;  // request address afterwards (0: not parsed)
    } rows[] = {
        {"ARM slot: at once, nothing parsed", 0xC09, {.is_mips = 0}, {}, "Mzz,4:00", 1, nullptr, 0},
        {"clock off", 0x4074, {.tck = 0}, {}, "M80000000,4:00000000", -1, "E01", 0},
        {"bad syntax", 0x4074, {}, {}, "Mzz,4:00", -1, "E02", 0},
        {"length 0", 0x4074, {}, {}, "M80000000,0:", -1, "OK", 0x80000000},
        {"test-suite constraint refuses",
         0x4074,
         {.dejagnu = 1},
         {.dejagnu_ok = false},
         "M80000000,4:00000000",
         -1,
         "E01",
         0x80000000},
        {"test-suite constraint accepts",
         0x4074,
         {.all_dma = 1, .dejagnu = 1},
         {.dejagnu_ok = true},
         "M80000000,4:00000000",
         1,
         nullptr,
         0x80000000},
        // In-house cores that see kuseg 1 GB up.
        {"9470 identity: handler", 0x9470, {}, {}, "M00100000,4:00000000", 0, nullptr, 0x40100000},
        {"9470 identity, all DMA",
         0x9470,
         {.all_dma = 1},
         {},
         "M00100000,4:00000000",
         1,
         nullptr,
         0x40100000},
        {"9470 identity, DMA control",
         0x9470,
         {.dma_control = true},
         {},
         "M00100000,4:00000000",
         1,
         nullptr,
         0x40100000},
        {"9460 without DMA: moved, handler",
         0x9460,
         {.dma_sup = 0, .all_dma = 1},
         {},
         "M00100000,4:00000000",
         0,
         nullptr,
         0x40100000},
        {"9480 kseg0 not moved",
         0x9480,
         {.all_dma = 1},
         {},
         "M80100000,4:00000000",
         1,
         nullptr,
         0x80100000},
        // TLB models.
        {"9581 TLB miss", 0x9581, {}, {.tlb = -1}, "M00400000,4:00000000", -1, "E0e", 0x00400000},
        {"9581 TLB hit: physical address, handler",
         0x9581,
         {},
         {.tlb = 1, .tlb_phys = 0x01400000},
         "M00400000,4:00000000",
         0,
         "E0e",
         0x01400000},
        {"9581 TLB hit, all DMA",
         0x9581,
         {.all_dma = 1},
         {.tlb = 1, .tlb_phys = 0x01400000},
         "M00400000,4:00000000",
         1,
         "E0e",
         0x01400000},
        {"9571 kseg2 is mapped",
         0x9571,
         {},
         {.tlb = 1, .tlb_phys = 0x00002000},
         "MC0001000,4:00000000",
         0,
         "E0e",
         0x00002000},
        {"9471 kseg0 is not mapped",
         0x9471,
         {},
         {.tlb = 0},
         "M80001000,4:00000000",
         0,
         nullptr,
         0x80001000},
        {"9581 probe segment is not mapped",
         0x9581,
         {},
         {.tlb = 0},
         "MFF200000,4:00000000",
         0,
         nullptr,
         0xFF200000},
        {"9581 DMA control skips the TLB",
         0x9581,
         {.dma_control = true},
         {.tlb = 0},
         "M00400000,4:00000000",
         1,
         nullptr,
         0x00400000},
        {"9581 hit without DMA keeps the address",
         0x9581,
         {.dma_sup = 0},
         {.tlb = 1, .tlb_phys = 0x01400000},
         "M00400000,4:00000000",
         0,
         "E0e",
         0x00400000},
        // Translated addresses.
        {"kseg0 to DMA",
         0x4074,
         {},
         {.translate = true},
         "M80001000,4:00000000",
         1,
         nullptr,
         0x00001000},
        {"kseg0 in DMEM: handler",
         0x4074,
         {},
         {.translate = true, .in_dmem = true},
         "M80001000,4:00000000",
         0,
         nullptr,
         0x80001000},
        {"kseg1 in L2MEM: handler",
         0x4074,
         {},
         {.translate = true, .in_l2mem = true},
         "MA0001000,4:00000000",
         0,
         nullptr,
         0xA0001000},
        {"DMA control, kseg0 still checked",
         0x4074,
         {.dma_control = true},
         {.translate = true},
         "M90001000,4:00000000",
         1,
         nullptr,
         0x10001000},
        {"DMA control, kseg2: handler",
         0x4074,
         {.dma_control = true},
         {.translate = true},
         "MC0001000,4:00000000",
         0,
         nullptr,
         0xC0001000},
        {"DMA control, kseg2, all DMA",
         0x4074,
         {.all_dma = 1, .dma_control = true},
         {.translate = true},
         "MC0001000,4:00000000",
         1,
         nullptr,
         0x00001000},
        // Identity.
        {"identity: handler", 0x4074, {}, {}, "M80001000,4:00000000", 0, nullptr, 0x80001000},
        {"identity on the bus tracer: DMA",
         15,
         {},
         {},
         "M80001000,4:00000000",
         1,
         nullptr,
         0x80001000},
        {"DMA disabled",
         0x4074,
         {.dma_disable = 1, .all_dma = 1},
         {.translate = true},
         "M80001000,4:00000000",
         0,
         nullptr,
         0x80001000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        zor_ep_backend_ops ops = scripted_mips();
        // Installed for one row only. ops is declared first, so it is destroyed after this object
        // and the installed table stays valid throughout.
        scoped_backend mips(ZOR_EP_FAMILY_MIPS, &ops);
        // Clears what the previous row left in the slot, since rows set only some of its fields.
        c = zor_ep_conf{};
        c.cpu_type = row.cpu_type;
        c.is_mips = row.f.is_mips;
        // The clock flag goes into slot 0 although slot 3 is active; the remaining flags go into
        // slot 3.
        config[0].tck_enable = row.f.tck;
        c.dma_sup = row.f.dma_sup;
        c.dma_disable = row.f.dma_disable;
        c.all_dma = row.f.all_dma;
        c.dma_control = row.f.dma_control;
        c.dejagnu_test = row.f.dejagnu;
        // Must come before the call, because the callbacks read the global and not the row.
        script = row.s;
        script.tlb_lookups = 0;

        char text[64];
        char reply[16] = "unset";
        // The request is copied into a writable buffer since rec_buf is not a const pointer. The
        // longest request has 20 characters, so 64 bytes leave ample room.
        std::snprintf(text, sizeof text, "%s", row.request);
        gdb_cmd g{};
        g.rec_buf = text;
        g.rec_len = static_cast<int>(std::strlen(text));
        g.send_buf = reply;
        // A length no reply can have; if it is still -7 after the call, no reply was set.
        g.send_len = -7;

        testing::internal::CaptureStdout();
        int r = zor_ep_dbg_mem_acc_mode(&g);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, row.result);
        if (row.reply) {
            EXPECT_STREQ(reply, row.reply);
        } else {
            EXPECT_EQ(g.send_len, -7);
        }
        EXPECT_EQ(g.addr_base, row.addr_after);
        // Any non-zero tlb value, hit or miss, calls for exactly one look-up, and zero for none.
        // This is what proves that kseg0, the probe segment and DMA control bypass the TLB.
        EXPECT_EQ(script.tlb_lookups, row.s.tlb != 0 ? 1 : 0);
        if (!row.f.tck) {
            EXPECT_EQ(out, "Warning: Please enable TCK!\n");
        }
    }
    // TearDown only restores acc_num, so the clock flag in slot 0 is put back here.
    config[0].tck_enable = FALSE;
}

TEST_F(Checks, TlbMessagesFollowTheSwitch)
{
    zor_ep_backend_ops ops = scripted_mips();
    scoped_backend mips(ZOR_EP_FAMILY_MIPS, &ops);
    for (BOOL show : {FALSE, TRUE}) {
        for (int tlb : {-1, 1}) {
            // Each of the four combinations starts from a cleared slot, so only the message switch
            // and the look-up result differ.
            c = zor_ep_conf{};
            c.is_mips = TRUE;
            c.cpu_type = 0x9581;
            c.gdb_mes_show = show;
            config[0].tck_enable = TRUE;
            // Resets the whole script, because the table test may have left its last row's
            // settings in the global.
            script = {};
            script.tlb = tlb;
            char text[] = "M00400000,4:00000000";
            char reply[8] = {};
            gdb_cmd g{};
            g.rec_buf = text;
            g.rec_len = static_cast<int>(std::strlen(text));
            g.send_buf = reply;
            testing::internal::CaptureStdout();
            zor_ep_dbg_mem_acc_mode(&g);
            std::string out = testing::internal::GetCapturedStdout();
            // The switch affects only the console text: with it off, nothing is printed for a hit
            // or a miss.
            EXPECT_EQ(out, show ? (tlb < 0 ? "TLB miss !\n" : "TLB hit !\n") : "");
            // The reply is the same in all four cases, so it depends on neither the switch nor the
            // look-up result.
            EXPECT_STREQ(reply, "E0e");
        }
    }
    config[0].tck_enable = FALSE;
}

}  // namespace
