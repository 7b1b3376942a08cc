// The HCI link table and LE ACL flow control on their own: the quota table, the send gate,
// the credit return of Number Of Completed Packets and what freeing and closing links gives
// back.

#include <cstring>

#include "blehost_fixpools.h"
#include "blehost_hcilinks.h"
#include "blehost_hcitask.h"
#include "blehost_syspools.h"
#include "bte_queue.h"
#include "soc_test.h"
#include "upper_stubs.h"

using namespace soctest;

namespace {

using Bytes = std::vector<uint8_t>;

class HciLinks : public SocTest {
   protected:
    void SetUp() override
    {
        SocTest::SetUp();
        upper::reset();
        otp.bte_reserve_elem_num = 16;
        otp.max_link_num = 8;
        os_sim_set_stepped(true);
        ASSERT_TRUE(bte_sched_init());
        ASSERT_TRUE(bte_sys_init());
        ASSERT_TRUE(hci_init());
    }
    void TearDown() override
    {
        SocTest::TearDown();
        hci_deinit();
        bte_sys_deinit();
        bte_sched_deinit();
        upper::reset();
        expect_blocks_back();
    }

    // The controller's LE buffers, all of them free.
    static void set_buffers(uint16_t total)
    {
        hci.le_bufs = total;
        hci.le_credits = total;
    }

    static Bytes addr(uint8_t n) { return {n, 0, 0, 0, 0, 0xC0}; }

    // A used LE link with handle 0x40 + n.
    hci_link_t* add(uint8_t n, uint8_t priority = 0)
    {
        hci_link_t* l = hci_alloc_link(addr(n).data(), HCI_LINK_TYPE_LE, 0);
        if (l == nullptr) return nullptr;
        l->handle = uint16_t(0x40 + n);
        if (priority) {
            EXPECT_TRUE(hci_set_acl_priority(addr(n).data(), HCI_LINK_TYPE_LE, priority));
        }
        return l;
    }

    // Number Of Completed Packets, from an exact-size copy of the parameters.
    static void completed(const Bytes& params)
    {
        Bytes exact(params);
        hci_num_of_cmpl_pkts_evt(exact.data(), uint16_t(exact.size()));
    }

    // A queued ACL message whose buffer the link owns.
    void queue_owned(hci_link_t* l)
    {
        bte_entry_msg_t m{};
        m.cmd = HCI_MSG_DATA_REQ;
        m.flags = BTE_MSG_FLAG_OWNED;
        m.p_data = bte_buffer_get(le_tx_frag_pool, 30);
        ASSERT_NE(m.p_data, nullptr);
        ASSERT_TRUE(bte_queue_msg_send(&l->tx_queue, &m));
    }
};

TEST_F(HciLinks, QuotaTable)
{
    const struct {
        uint16_t total;
        std::vector<uint8_t> priorities;  // 1 = high, in table order
        std::vector<uint16_t> quotas;
        uint16_t rr_quota;
    } rows[] = {
        {8, {1, 0}, {5, 3}, 0},
        {8, {1, 0, 0, 0}, {5, 1, 1, 1}, 0},
        {4, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 4},
        {2, {1, 1, 1}, {0, 0, 0}, 2},  // no high share left: all of them share the pool
        {8, {0, 0}, {4, 4}, 0},
        {7, {0, 0, 0}, {3, 2, 2}, 0},  // the remainder to the first links in table order
        {9, {1, 1}, {4, 4}, 0},
        {8, {1}, {8}, 0},
        {8, {0}, {8}, 0},
        {5, {1, 1, 0}, {2, 2, 1}, 0},
        {3, {1, 0, 0, 0}, {2, 0, 0, 0}, 1},
        {8, {0, 1, 0}, {2, 5, 1}, 0},
        {0, {0, 1}, {0, 0}, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(fmt("T=%u, %zu links", r.total, r.priorities.size()));
        TearDown();
        SetUp();
        set_buffers(r.total);
        for (size_t i = 0; i < r.priorities.size(); ++i)
            ASSERT_NE(add(uint8_t(i), r.priorities[i]), nullptr);
        std::vector<uint16_t> got;
        for (size_t i = 0; i < r.priorities.size(); ++i) got.push_back(hci.p_links[i].quota);
        EXPECT_EQ(got, r.quotas);
        EXPECT_EQ(hci.rr_quota, r.rr_quota);
        EXPECT_EQ(hci.rr_unacked, 0);
        EXPECT_EQ(hci.le_link_num, r.priorities.size());
    }
}

TEST_F(HciLinks, QuotaTraceNamesTheShares)
{
    set_buffers(8);
    add(0, 1);
    add(1);
    add(2);
    add(3);
    EXPECT_TRUE(
        has_trace("hci_adjust_link_quota: conn type 2, high link num 1, high link quota 5, "
                  "low link num 3, low quotas 1, rr quota 0, rr unacked 0"));
}

TEST_F(HciLinks, SendGate)
{
    set_buffers(4);
    hci_link_t* a = add(0);
    ASSERT_EQ(a->quota, 4);
    hci.le_credits = 4;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(hci_link_may_send(a)) << i;
        hci_link_sent(a);
    }
    EXPECT_EQ(a->unacked, 4);
    EXPECT_EQ(hci.le_credits, 0);
    trace_sim_clear();
    EXPECT_FALSE(hci_link_may_send(a));  // no credits
    EXPECT_EQ(trace_lines(), std::vector<std::string>{
                                 "!!*hci_send_pkt: conn type 2, xmit window 0, xmit quota 4, xmit "
                                 "unacked 4, rr quota 0, rr unacked 0"});
    hci.le_credits = 1;
    EXPECT_FALSE(hci_link_may_send(a));  // its quota is used up
    a->unacked = 3;
    EXPECT_TRUE(hci_link_may_send(a));

    // round robin: the links share the pool's packets in flight
    TearDown();
    SetUp();
    set_buffers(2);
    hci_link_t* l[3] = {add(0), add(1), add(2)};
    ASSERT_EQ(hci.rr_quota, 2);
    ASSERT_TRUE(hci_link_may_send(l[0]));
    hci_link_sent(l[0]);
    ASSERT_TRUE(hci_link_may_send(l[2]));
    hci_link_sent(l[2]);
    EXPECT_EQ(hci.rr_unacked, 2);
    EXPECT_EQ(hci.le_credits, 0);
    hci.le_credits = 1;
    EXPECT_FALSE(hci_link_may_send(l[1]));  // the pool is used up
}

TEST_F(HciLinks, CompletedPacketsGiveCreditsBack)
{
    set_buffers(8);
    hci_link_t* a = add(0, 1);  // quota 5
    hci_link_t* b = add(1);     // quota 3
    for (int i = 0; i < 3; ++i) hci_link_sent(a);
    for (int i = 0; i < 2; ++i) hci_link_sent(b);
    ASSERT_EQ(hci.le_credits, 3);

    // two handles in one event, then one more than was sent: it floors at 0
    completed({2, 0x40, 0x00, 0x02, 0x00, 0x41, 0x00, 0x01, 0x00});
    EXPECT_EQ(a->unacked, 1);
    EXPECT_EQ(b->unacked, 1);
    EXPECT_EQ(hci.le_credits, 6);
    EXPECT_EQ(hci.tx_acked_acl_cnt, 3);
    completed({1, 0x41, 0x00, 0x05, 0x00});
    EXPECT_EQ(b->unacked, 0);
    // the credits never exceed the controller's buffers
    EXPECT_EQ(hci.le_credits, 8);
    EXPECT_EQ(hci.tx_acked_acl_cnt, 8);
    // an unknown handle changes nothing
    completed({1, 0x55, 0x00, 0x03, 0x00});
    EXPECT_EQ(hci.le_credits, 8);
    EXPECT_EQ(hci.tx_acked_acl_cnt, 8);
    EXPECT_TRUE(
        has_trace(fmt("!**hci_num_of_cmpl_pkts_evt: handle 0x0055, num_completed_pkts 3, "
                      "p_link %s",
                      ptr(nullptr).c_str())));
}

TEST_F(HciLinks, CompletedPacketsOfRoundRobinLinks)
{
    set_buffers(2);
    hci_link_t* l[3] = {add(0), add(1), add(2)};
    hci_link_sent(l[0]);
    hci_link_sent(l[1]);
    ASSERT_EQ(hci.rr_unacked, 2);
    completed({1, 0x40, 0x00, 0x04, 0x00});
    EXPECT_EQ(hci.rr_unacked, 0);  // floored, not wrapped
    EXPECT_EQ(l[0]->unacked, 0);
    EXPECT_EQ(l[1]->unacked, 1);
    EXPECT_EQ(hci.le_credits, 2);
}

TEST_F(HciLinks, CompletedPacketsStopAtTheEventLength)
{
    set_buffers(8);
    hci_link_t* a = add(0);
    hci_link_t* b = add(1);
    for (int i = 0; i < 2; ++i) {
        hci_link_sent(a);
        hci_link_sent(b);
    }
    // four handles announced, one pair and a half there: one pair is taken
    completed({4, 0x40, 0x00, 0x01, 0x00, 0x41, 0x00});
    EXPECT_EQ(a->unacked, 1);
    EXPECT_EQ(b->unacked, 2);
    EXPECT_EQ(hci.le_credits, 5);
    completed({3});
    completed({});
    EXPECT_EQ(hci.le_credits, 5);
}

TEST_F(HciLinks, LinkLeavingItsQuotaBringsItsPacketsToThePool)
{
    set_buffers(4);
    hci_link_t* a = add(0);
    ASSERT_EQ(a->quota, 4);
    for (int i = 0; i < 3; ++i) hci_link_sent(a);
    for (uint8_t n = 1; n <= 4; ++n) add(n);  // five low links on four buffers
    EXPECT_EQ(a->quota, 0);
    EXPECT_EQ(hci.rr_quota, 4);
    EXPECT_EQ(hci.rr_unacked, 3);
    EXPECT_EQ(hci.le_credits, 1);
}

TEST_F(HciLinks, FreeingLinksGivesTheirPacketsBack)
{
    set_buffers(8);
    hci_link_t* a = add(0, 1);
    hci_link_t* b = add(1);
    for (int i = 0; i < 4; ++i) hci_link_sent(a);
    hci_link_sent(b);
    queue_owned(a);
    queue_owned(a);
    ASSERT_EQ(bte_pool_table[le_tx_frag_pool].buf_used, 2);
    ASSERT_EQ(hci.le_credits, 3);

    hci_free_link(addr(0).data(), HCI_LINK_TYPE_LE);
    EXPECT_EQ(a->used, 0);
    EXPECT_EQ(hci.le_link_num, 1);
    EXPECT_EQ(hci.le_credits, 7);
    EXPECT_EQ(a->tx_queue.count, 0);
    EXPECT_EQ(bte_pool_table[le_tx_frag_pool].buf_used, 0);  // the data waiting went too
    EXPECT_EQ(bte.reserve_list.count, 16);
    EXPECT_EQ(b->quota, 8);
    EXPECT_EQ(hci_find_link_by_addr(addr(0).data(), HCI_LINK_TYPE_LE), nullptr);

    // the last link gives back everything, whatever it had in flight
    hci_free_link(addr(1).data(), HCI_LINK_TYPE_LE);
    EXPECT_EQ(hci.le_link_num, 0);
    EXPECT_EQ(hci.le_credits, 8);
    EXPECT_EQ(hci.rr_quota, 0);

    // an unknown address is traced and nothing else
    hci_free_link(addr(7).data(), HCI_LINK_TYPE_LE);
    EXPECT_TRUE(has_trace(fmt("!**hci_free_link: addr c0:00:00:00:00:07, conn type 0x02, hci %s",
                              ptr(nullptr).c_str())));
}

TEST_F(HciLinks, FreeingARoundRobinLink)
{
    set_buffers(2);
    add(0);
    add(1);
    hci_link_t* c = add(2);
    hci_link_sent(&hci.p_links[0]);
    hci_link_sent(c);
    ASSERT_EQ(hci.rr_unacked, 2);
    hci_free_link(addr(2).data(), HCI_LINK_TYPE_LE);
    // two links on two buffers: a quota of one each, the pool empty
    EXPECT_EQ(hci.p_links[0].quota, 1);
    EXPECT_EQ(hci.p_links[1].quota, 1);
    EXPECT_EQ(hci.rr_quota, 0);
    EXPECT_EQ(hci.rr_unacked, 0);
    EXPECT_EQ(hci.le_credits, 1);
}

TEST_F(HciLinks, AllocationLimitsAndReuse)
{
    otp.max_link_num = 2;
    hci_deinit();
    ASSERT_TRUE(hci_init());
    set_buffers(4);
    hci_link_t* a = add(0, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(add(1), nullptr);
    EXPECT_EQ(add(2), nullptr);  // as many LE links as configured
    EXPECT_EQ(hci.le_link_num, 2);

    // a record taken again starts clean, at normal priority
    a->flags = HCI_LINK_FLAG_DISCONN_HELD;
    a->remote_feats[0] = 0xFF;
    hci_free_link(addr(0).data(), HCI_LINK_TYPE_LE);
    hci_link_t* c = add(3);
    ASSERT_EQ(c, a);
    EXPECT_EQ(c->priority, 0);
    EXPECT_EQ(c->flags, 0);
    EXPECT_EQ(c->remote_feats[0], 0);
    EXPECT_EQ(c->role, HCI_ROLE_NONE);
    EXPECT_EQ(c->quota, 2);
}

TEST_F(HciLinks, LookUpsAndPriority)
{
    set_buffers(8);
    hci_link_t* a = add(0);
    hci_link_t* b = add(1);
    EXPECT_EQ(hci_find_link_by_handle(0x41), b);
    EXPECT_EQ(hci_find_link_by_handle(0x42), nullptr);
    EXPECT_EQ(hci_find_link_by_addr(addr(0).data(), HCI_LINK_TYPE_LE), a);
    EXPECT_EQ(hci_find_link_by_addr(addr(0).data(), 1), nullptr);
    EXPECT_FALSE(hci_set_acl_priority(addr(5).data(), HCI_LINK_TYPE_LE, 1));
    ASSERT_EQ(a->quota, 4);
    EXPECT_TRUE(hci_set_acl_priority(addr(1).data(), HCI_LINK_TYPE_LE, 1));
    EXPECT_EQ(b->quota, 5);
    EXPECT_EQ(a->quota, 3);
    trace_sim_clear();
    EXPECT_TRUE(hci_set_acl_priority(addr(1).data(), HCI_LINK_TYPE_LE, 1));  // no change
    EXPECT_EQ(count_traces_starting("hci_adjust_link_quota"), 0u);
}

TEST_F(HciLinks, ClosingAllLinks)
{
    set_buffers(4);
    hci_link_t* a = add(0);
    add(1);
    hci_link_sent(a);
    queue_owned(a);
    hci_close_handles();
    EXPECT_TRUE(upper::state.calls.empty());
    // L2CAP heard of both
    EXPECT_TRUE(has_trace("l2c_handle_hci_disconn_ind: handle 0x0040, cause 0x0166"));
    EXPECT_TRUE(has_trace("l2c_handle_hci_disconn_ind: handle 0x0041, cause 0x0166"));
    EXPECT_EQ(hci.le_link_num, 0);
    EXPECT_EQ(hci.p_links[0].used, 0);
    EXPECT_EQ(hci.p_links[1].used, 0);
    EXPECT_EQ(hci.le_credits, 4);
    EXPECT_EQ(bte_pool_table[le_tx_frag_pool].buf_used, 0);
    EXPECT_EQ(bte.reserve_list.count, 16);
}

TEST_F(HciLinks, CauseWords)
{
    const struct {
        uint8_t status;
        uint16_t cause;
    } rows[] = {{0x00, 0x0000}, {0x01, 0x0101}, {0x13, 0x0113}, {0x3C, 0x013C}, {0xFF, 0x01FF}};
    for (const auto& r : rows) EXPECT_EQ(hci_err_code(r.status), r.cause) << int(r.status);
}

}  // namespace
