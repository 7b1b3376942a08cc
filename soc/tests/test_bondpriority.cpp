// Bond priority queue: the order of the list, the record written through to flash after every
// change and only then, and corrupt or oversized records loaded from flash.

#include <algorithm>
#include <cstring>
#include <vector>

#include "blehost_bondflash.h"
#include "blehost_bondpriority.h"
#include "ftl.h"
#include "soc_test.h"

using namespace soctest;

namespace {

class BondPriority : public SocTest {
   protected:
    void SetUp() override
    {
        SocTest::SetUp();
        flash_le_storage_init();
    }
    void TearDown() override
    {
        gap_storage_priority_deinit();
        gap_storage_flash_deinit();
        SocTest::TearDown();
    }
    // The list, lowest priority first, as RAM holds it; also checks that flash holds the
    // same record.
    static std::vector<uint8_t> order()
    {
        uint8_t raw[20] = {};
        EXPECT_TRUE(ftl_sim_peek(80, raw, 20));
        EXPECT_EQ(0, std::memcmp(raw, &le_bond_sort, 20)) << "flash behind RAM";
        return std::vector<uint8_t>(le_bond_sort.bond_idx,
                                    le_bond_sort.bond_idx + le_bond_sort.bond_num);
    }
    static void store_record(const uint8_t (&rec)[20])
    {
        ASSERT_EQ(ftl_save_to_storage((void*)rec, 80, 20), 0u);
    }
};

using V = std::vector<uint8_t>;

TEST_F(BondPriority, AddsSetTheOrderAndReadBack)
{
    bond_priority_queue_init(1, 8);
    EXPECT_EQ(bond_get_low_priority(1), 0xFF);
    EXPECT_EQ(bond_get_high_priority(1), 0xFF);
    EXPECT_TRUE(has_trace("!!!bond_get_low_priority: no bond"));
    for (uint8_t idx : {4, 7, 2}) EXPECT_EQ(bond_priority_queue_add(1, idx), 1);
    EXPECT_EQ(order(), (V{4, 7, 2}));
    EXPECT_TRUE(
        has_trace("!**bond_priority_queue_add: bond num 0x03 bond index "
                  "04070200000000000000000000000000000000"));
    EXPECT_EQ(bond_get_low_priority(1), 4);
    EXPECT_TRUE(has_trace("bond_get_low_priority: success,idx 4"));
    EXPECT_EQ(bond_get_high_priority(1), 2);
    EXPECT_EQ(bond_get_index_by_priority(1, 1), 2);
    EXPECT_EQ(bond_get_index_by_priority(1, 2), 7);
    EXPECT_EQ(bond_get_index_by_priority(1, 3), 4);
    for (uint8_t p : {0, 4}) {
        trace_sim_clear();
        EXPECT_EQ(bond_get_index_by_priority(1, p), 0xFF);
        EXPECT_TRUE(
            has_trace(fmt("!!!bond_get_index_by_priority: failed, bond_num 3, priority %d", p)));
    }
    EXPECT_EQ(bond_priority_queue_find(1, 7), 1);
    EXPECT_EQ(bond_priority_queue_find(1, 5), 0xFF);
    EXPECT_TRUE(has_trace("!!!bond_priority_queue_find: failed, type 0x01, idx 5"));

    EXPECT_EQ(bond_set_low_priority(1, 2), 1);
    EXPECT_EQ(order(), (V{2, 4, 7}));
    EXPECT_EQ(bond_set_high_priority(1, 2), 1);
    EXPECT_EQ(order(), (V{4, 7, 2}));
    // re-adding moves to the top without raising the count
    EXPECT_EQ(bond_priority_queue_add(1, 4), 1);
    EXPECT_EQ(order(), (V{7, 2, 4}));
    EXPECT_EQ(bond_priority_queue_delete(1, 2), 1);
    EXPECT_EQ(order(), (V{7, 4}));
    EXPECT_EQ(bond_priority_queue_delete(1, 2), 0);
    EXPECT_TRUE(has_trace("!!!bond_priority_queue_delete: bond not find"));
    bond_priority_queue_clear(1);
    EXPECT_EQ(order(), V{});
    EXPECT_EQ(bond_priority_queue_delete(1, 7), 0);
    EXPECT_TRUE(has_trace("!!!bond_priority_queue_delete: failed, bond_num = 0"));
}

TEST_F(BondPriority, OnlyChangesAreWritten)
{
    bond_priority_queue_init(1, 4);
    bond_priority_queue_add(1, 1);
    bond_priority_queue_add(1, 3);
    const uint32_t saves = ftl_sim_save_count();
    EXPECT_EQ(bond_set_high_priority(1, 3), 1);  // already on top
    EXPECT_EQ(bond_set_low_priority(1, 1), 1);   // already at the bottom
    EXPECT_EQ(bond_set_high_priority(1, 2), 0);
    EXPECT_TRUE(has_trace("!!!bond_set_high_priority: failed, type 1, idx 2"));
    EXPECT_EQ(bond_set_low_priority(1, 2), 0);
    EXPECT_TRUE(has_trace("!!!bond_set_low_priority: failed, type 1, idx 2"));
    // another bond type changes nothing
    EXPECT_EQ(bond_priority_queue_add(2, 0), 0);
    EXPECT_EQ(bond_priority_queue_delete(0, 1), 0);
    EXPECT_EQ(bond_get_low_priority(2), 0xFF);
    EXPECT_EQ(bond_get_high_priority(2), 0xFF);
    EXPECT_EQ(bond_get_index_by_priority(2, 1), 0xFF);
    bond_priority_queue_clear(2);
    EXPECT_EQ(ftl_sim_save_count(), saves);
    EXPECT_EQ(order(), (V{1, 3}));
}

TEST_F(BondPriority, FullListRefusesAnother)
{
    bond_priority_queue_init(1, 3);
    for (uint8_t idx : {0, 1, 2}) EXPECT_EQ(bond_priority_queue_add(1, idx), 1);
    trace_sim_clear();
    EXPECT_EQ(bond_priority_queue_add(1, 3), 0);
    EXPECT_TRUE(has_trace("!!!bond_priority_queue_add: add failed"));
    EXPECT_EQ(order(), (V{0, 1, 2}));
    EXPECT_EQ(bond_priority_queue_add(1, 0), 1);  // listed: moves up
    EXPECT_EQ(order(), (V{1, 2, 0}));
}

TEST_F(BondPriority, RecordsFromFlash)
{
    const struct {
        uint8_t count, max_num;
        V listed;
        V expected;
    } rows[] = {
        {3, 4, {2, 0, 3}, {2, 0, 3}},        // as stored
        {20, 4, {1, 2}, {}},                 // corrupt count: empty
        {0xFF, 4, {}, {}},                   // erased flash
        {19, 19, V(19, 5), V(19, 5)},        // the largest list
        {5, 3, {4, 0, 1, 3, 2}, {0, 1, 2}},  // stored under a larger table
        {4, 2, {0, 1, 1, 0}, {1, 0}},        // the two most recent kept
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.count);
        uint8_t rec[20] = {r.count};
        std::copy(r.listed.begin(), r.listed.end(), rec + 1);
        store_record(rec);
        trace_sim_clear();
        bond_priority_queue_init(1, r.max_num);
        EXPECT_TRUE(has_trace(fmt("!**bond_priority_queue_init: le bond num 0x%02x", r.count)));
        EXPECT_EQ(has_trace("!!!bond_priority_queue_init: invalid le bond num"),
                  r.count > r.max_num);
        EXPECT_EQ(V(le_bond_sort.bond_idx, le_bond_sort.bond_idx + le_bond_sort.bond_num),
                  r.expected);
        EXPECT_EQ(le_max_bond_num, r.max_num);
        // whatever was loaded, an add stays inside the list
        if (le_bond_sort.bond_num >= le_max_bond_num)
            EXPECT_EQ(bond_priority_queue_add(1, 18), 0);
        else
            EXPECT_EQ(bond_priority_queue_add(1, 18), 1);
        EXPECT_LE(le_bond_sort.bond_num, le_max_bond_num);
    }
}

TEST_F(BondPriority, LoadFailureAndLargeTables)
{
    uint8_t rec[20] = {2, 1, 0};
    store_record(rec);
    ftl_sim_fail_load(1, FTL_ERR_IO);
    bond_priority_queue_init(1, 4);
    EXPECT_EQ(le_bond_sort.bond_num, 0);
    EXPECT_EQ(le_max_bond_num, 4);
    // a table above 19 devices is listed up to the record's 19 indices
    ftl_sim_reset(0);
    bond_priority_queue_init(1, 25);
    EXPECT_EQ(le_max_bond_num, 19);
    for (uint8_t i = 0; i < 19; ++i) EXPECT_EQ(bond_priority_queue_add(1, i), 1);
    EXPECT_EQ(bond_priority_queue_add(1, 19), 0);
    EXPECT_EQ(le_bond_sort.bond_num, 19);
    gap_storage_priority_deinit();
    EXPECT_EQ(le_bond_sort.bond_num, 0);
    EXPECT_EQ(le_max_bond_num, 0);
    EXPECT_EQ(p_bond_sort, nullptr);
}

}  // namespace
