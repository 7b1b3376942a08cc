// Breakpoint-list operations: the synthesised "z"/"Z" requests, the lists they leave, and
// removals that are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbg_mem_support.h"

using namespace zor_test;

namespace {

// Checks the breakpoint-list operations by filling a slot's lists by hand, running one operation
// and comparing two things: the requests a recording back-end received and the lists and counters
// left behind. Nodes are added with add_bp, which raises the counter with the list so the two
// agree at the start, and list_of turns a chain into a vector that can be compared in one step.
// The slot behind c is renewed before and after each test, and the back-end lives only within a
// test body.
ZOR_BP_LINK* add_bp(ZOR_BP_LINK** list, int* count, unsigned long long addr, int len,
                    unsigned int instr = 0)
{
    ZOR_BP_LINK* n = zor_ep_link_create(list);
    n->addr_data = addr;
    n->len = len;
    n->instr = instr;
    ++*count;
    return n;
}

// A node without its links. The defaulted comparison covers address, length and saved instruction,
// so a single vector check also catches a length or instruction lost while a node moves between
// lists.
struct bp {
    unsigned long long addr;
    int len;
    unsigned int instr;
    bool operator==(const bp&) const = default;
};

// Follows next from the head, so vector order is list order; a null head gives an empty vector.
std::vector<bp> list_of(const ZOR_BP_LINK* n)
{
    std::vector<bp> v;
    for (; n; n = n->next) v.push_back({n->addr_data, n->len, n->instr});
    return v;
}

class BpLists : public testing::Test {
   protected:
    zor_ep_conf* c = nullptr;
    void SetUp() override { c = &fresh_slot(); }
    void TearDown() override { fresh_slot(); }
};

TEST_F(BpLists, ForgetReleasesEveryBreakpointWithoutTargetAccess)
{
    recording_backend be;
    for (unsigned a : {0x80000000u, 0x80000010u, 0x80000020u})
        add_bp(&c->softbp_header, &c->softbp_num, a, 4);
    EXPECT_EQ(zor_ep_dbg_invalid_soft_bp(), 1);
    EXPECT_EQ(c->softbp_header, nullptr);
    EXPECT_EQ(c->softbp_num, 0);
    // Forgetting is a host-side matter: three nodes go, yet no request may reach the back-end.
    EXPECT_TRUE(be.calls.empty());

    EXPECT_EQ(zor_ep_dbg_invalid_soft_bp(), 1);  // an empty list stays empty
    EXPECT_EQ(c->softbp_header, nullptr);
}

TEST_F(BpLists, EnableReinsertsTheDisabledBreakpointsInOrder)
{
    recording_backend be;
    add_bp(&c->disable_bp_header, &c->disable_bp_num, 0x80001000, 4);
    add_bp(&c->disable_bp_header, &c->disable_bp_num, 0x9FC00010, 2);
    zor_ep_dbg_enable_bp_all();

    // Insertions arrive through the up_z entry although their text starts with a small z, so the
    // entry name tells them from removals. The second node was stored with length 2 but is
    // requested with kind 4.
    EXPECT_EQ(be.texts("up_z"), (std::vector<std::string>{"z0,80001000,4", "z0,9fc00010,4"}));
    // Two for z0, a comma, eight address digits, a comma and the kind make 13 characters.
    for (const call& k : be.calls) EXPECT_EQ(k.rec_len, 13);
    EXPECT_EQ(c->disable_bp_header, nullptr);
    EXPECT_EQ(c->disable_bp_num, 0);
    EXPECT_EQ(c->softbp_num, 2);
    // The new nodes carry the requested kind, so the second one now has length 4 instead of 2.
    EXPECT_EQ(list_of(c->softbp_header), (std::vector<bp>{{0x80001000, 4, 0}, {0x9FC00010, 4, 0}}));
}

TEST_F(BpLists, DisableRemovesAndKeepsEveryBreakpointEvenWhenARemovalIsRefused)
{
    recording_backend be;
    add_bp(&c->softbp_header, &c->softbp_num, 0x80000100, 4, 0x11111111);
    add_bp(&c->softbp_header, &c->softbp_num, 0x80000200, 2, 0x2222);  // kind 2: lookup misses
    add_bp(&c->softbp_header, &c->softbp_num, 0x80000300, 4, 0x33333333);
    zor_ep_dbg_disable_bp_all();

    EXPECT_EQ(be.texts("z"),
              (std::vector<std::string>{"z0,80000100,4", "z0,80000200,4", "z0,80000300,4"}));
    EXPECT_EQ(c->softbp_header, nullptr);
    EXPECT_EQ(c->softbp_num, 0);
    EXPECT_EQ(c->disable_bp_num, 3);
    // The kept copies hold their stored values, not the requested ones: the middle node still has
    // length 2 and instruction 0x2222 although its request said kind 4.
    EXPECT_EQ(list_of(c->disable_bp_header), (std::vector<bp>{{0x80000100, 4, 0x11111111},
                                                              {0x80000200, 2, 0x2222},
                                                              {0x80000300, 4, 0x33333333}}));
}

TEST_F(BpLists, RemoveAllEndsWhenEveryRemovalIsRefused)
{
    recording_backend be;
    be.refuse_removes = true;
    for (unsigned a : {0x80000000u, 0x80000004u, 0x80000008u})
        add_bp(&c->softbp_header, &c->softbp_num, a, 4);
    add_bp(&c->disable_bp_header, &c->disable_bp_num, 0x80000100, 4);
    zor_ep_dbg_clr_bp_all();
    // One request for each software node and none for the disabled one. A loop that waited for a
    // removal to succeed would never end here.
    EXPECT_EQ(be.texts("z").size(), 3u);
    EXPECT_EQ(c->softbp_header, nullptr);
    EXPECT_EQ(c->softbp_num, 0);
    EXPECT_EQ(c->disable_bp_header, nullptr);
    EXPECT_EQ(c->disable_bp_num, 0);

    add_bp(&c->softbp_header, &c->softbp_num, 0x80000000, 4);
    zor_ep_dbg_disable_bp_all();
    EXPECT_EQ(c->softbp_header, nullptr);
    // A refused removal still moves the node to the disabled list.
    EXPECT_EQ(c->disable_bp_num, 1);
}

TEST_F(BpLists, RemoveAllKindAndAddressFormBySlot)
{
    struct row {
        unsigned cpu_type;
        bool aarch64;
        unsigned long long addr;
        const char* text;
    };
    // Kind 2 is expected for 0x9316 and kind 4 for the others. Without AArch64 only the low 32
    // bits are sent, so 0x1234567880000010 becomes 80000010; the AArch64 row sends all 16 digits.
    const row rows[] = {
        {0x9316, false, 0x80000010, "z0,80000010,2"},
        {0x9470, false, 0x80000010, "z0,80000010,4"},
        {0x4074, false, 0x1234567880000010ull, "z0,80000010,4"},
        {0xD03, true, 0x0000FFFF80000010ull, "z0,0000ffff80000010,4"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        c = &fresh_slot();
        c->cpu_type = r.cpu_type;
        if (r.aarch64) {
            c->is_mips = 0;
            c->is_armv8_arch = 1;
            // The level picks the element of is_armv8_aarch64 to set, so both use 2.
            c->armv8_el_value = 2;
            c->is_armv8_aarch64[2] = 1;
        }
        recording_backend be;
        add_bp(&c->softbp_header, &c->softbp_num, r.addr, r.cpu_type == 0x9316 ? 2 : 4);
        zor_ep_dbg_clr_bp_all();
        ASSERT_EQ(be.calls.size(), 1u);
        EXPECT_EQ(be.calls[0].entry, "z");
        EXPECT_EQ(be.calls[0].text, r.text);
        // The 16-digit address adds eight characters to the usual 13, giving 21.
        EXPECT_EQ(be.calls[0].rec_len, r.aarch64 ? 21 : 13);
        EXPECT_EQ(c->softbp_header, nullptr);
    }
}

TEST_F(BpLists, HardwareRemovalAddressesEveryChannelAndClearsTheInUseWords)
{
    recording_backend be;
    c->instr_addr_bp_chs = 2;
    c->data_addr_bp_chs = 4;
    c->cpu_addr_bp_chs = 3;
    for (unsigned i = 0; i < 15; ++i) {
        c->dsu_iba[i] = 0xBFC00000 + 4 * i;
        c->dsu_dba[i] = 0x80000000 + 0x100 * i;
        // Marks all 15 words in use, so the checks below can tell cleared channels from ones that
        // must stay.
        c->dsu_ib_va[i] = c->dsu_db_va[i] = c->dsu_pb_va[i] = 1;
    }
    zor_ep_dbg_clr_hbp_all();
    // Two z1 and four z2 requests match the channel counts. The three cpu_addr_bp_chs channels
    // cause no request, but their in-use words are still cleared.
    EXPECT_EQ(be.texts("z"),
              (std::vector<std::string>{"z1,bfc00000,4", "z1,bfc00004,4", "z2,80000000,4",
                                        "z2,80000100,4", "z2,80000200,4", "z2,80000300,4"}));
    for (unsigned i = 0; i < 15; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(c->dsu_ib_va[i], i < 2 ? 0u : 1u);
        EXPECT_EQ(c->dsu_db_va[i], i < 4 ? 0u : 1u);
        EXPECT_EQ(c->dsu_pb_va[i], i < 3 ? 0u : 1u);
    }
}

TEST_F(BpLists, HardwareRemovalStaysInsideTheChannelArrays)
{
    recording_backend be;
    // All three counts exceed the 15 elements: 40, the largest 32-bit value, and 16, which is just
    // one too many.
    c->instr_addr_bp_chs = 40;
    c->data_addr_bp_chs = 0xFFFFFFFF;
    c->cpu_addr_bp_chs = 16;
    for (unsigned i = 0; i < 15; ++i) c->dsu_pba[i] = c->dsu_dba_hi[i] = c->dsu_iba_hi[i] = 7;
    zor_ep_dbg_clr_hbp_all();
    // Fifteen instruction and fifteen data removals, so each count is cut to the array size.
    EXPECT_EQ(be.calls.size(), 30u);
    for (unsigned i = 0; i < 15; ++i) {  // the arrays after the in-use words are untouched
        EXPECT_EQ(c->dsu_pba[i], 7u);
        EXPECT_EQ(c->dsu_dba_hi[i], 7u);
        EXPECT_EQ(c->dsu_iba_hi[i], 7u);
    }
}

TEST_F(BpLists, InvalidateAllForgetsSoftwareAndRemovesHardwareBreakpoints)
{
    recording_backend be;
    add_bp(&c->softbp_header, &c->softbp_num, 0x80000000, 4);
    c->instr_addr_bp_chs = 1;
    c->data_addr_bp_chs = 1;
    c->dsu_ib_va[0] = c->dsu_db_va[0] = 1;
    c->dsu_iba[0] = 0xBFC00100;
    c->dsu_dba[0] = 0x80000040;
    zor_ep_dbg_inv_bp_all();
    EXPECT_EQ(c->softbp_header, nullptr);
    // No z0 request appears: the software breakpoint is dropped without target access, while both
    // hardware channels are removed on the target.
    EXPECT_EQ(be.texts("z"), (std::vector<std::string>{"z1,bfc00100,4", "z2,80000040,4"}));
    EXPECT_EQ(c->dsu_ib_va[0], 0u);
    EXPECT_EQ(c->dsu_db_va[0], 0u);
}

}  // namespace
