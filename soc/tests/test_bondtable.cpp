// The LE key storage table over the RAM FTL and, for restarts, the file-backed FTL: look-ups
// by address, index and resolvable private address, keys as the storage flags select, CCCD
// data, export and import, and a table that never claims what flash does not hold.

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "blehost_bondflash.h"
#include "blehost_bondpriority.h"
#include "blehost_bondtable.h"
#include "ftl.h"
#include "soc_test.h"

using namespace soctest;

namespace {

using Bd = std::array<uint8_t, 6>;

// The Bluetooth Core Specification's ah sample (Vol 3 Part H, Appendix D): IRK
// ec0234a3 57c8ad05 341010a6 0a397d9b, prand 708194, hash 0dfbaa; held least significant
// byte first as the stack keeps keys and addresses.
constexpr uint8_t kSampleIrk[16] = {0x9b, 0x7d, 0x39, 0x0a, 0xa6, 0x10, 0x10, 0x34,
                                    0x05, 0xad, 0xc8, 0x57, 0xa3, 0x34, 0x02, 0xec};
constexpr Bd kSampleRpa = {0xaa, 0xfb, 0x0d, 0x94, 0x81, 0x70};  // 70:81:94:0d:fb:aa

class BondTable : public SocTest {
   protected:
    void SetUp() override
    {
        SocTest::SetUp();
        otp.max_le_paired_device = 3;
        otp.max_le_cccd_count = 4;
        otp.le_key_storage_flags = 0x7E;
    }
    void TearDown() override
    {
        shutdown();
        SocTest::TearDown();
        expect_blocks_back();
    }
    static void shutdown()
    {
        gap_storage_le_deinit();
        gap_storage_priority_deinit();
        gap_storage_flash_deinit();
    }
    // gap_deinit and a new start on the same flash
    static void restart()
    {
        shutdown();
        le_key_init();
    }
    static le_irk_rec_t irk_record(const uint8_t* irk, const Bd& id, uint8_t type)
    {
        le_irk_rec_t r{};
        std::memcpy(r.irk, irk, 16);
        std::memcpy(r.addr, id.data(), 6);
        r.addr_type = type;
        return r;
    }
    // A bond as the pairing leaves it: both LTKs, the peer's IRK, the local identity.
    static le_key_entry_t* bond(const Bd& bd, uint8_t type, const Bd& id)
    {
        le_key_entry_t* p = le_allocate_key_entry(bd.data(), type, 0);
        if (p == nullptr) return nullptr;
        uint8_t ltk[28] = {};
        for (int i = 0; i < 16; ++i) ltk[i] = (uint8_t)(bd[0] + i);
        ltk[26] = 16;
        ltk[27] = 4;
        le_irk_rec_t irk = irk_record(kSampleIrk, id, 0);
        if (!le_save_key(p, LE_KEY_LOCAL_LTK, 28, ltk) ||
            !le_save_key(p, LE_KEY_REMOTE_LTK, 28, ltk) ||
            !le_save_key(p, LE_KEY_REMOTE_IRK, 23, (const uint8_t*)&irk) ||
            !le_save_key(p, LE_KEY_LOCAL_IRK, 0, nullptr))
            return nullptr;
        return p;
    }
};

TEST_F(BondTable, SampleAddressResolvesWithTheIrk)
{
    le_key_init();
    EXPECT_EQ(le_check_local_resolved_address(kSampleRpa.data(), kSampleIrk), 1);
    EXPECT_TRUE(has_trace("!**le_check_local_resolved_address: match"));
    // a wrong hash, a wrong prand and an address that is not resolvable
    const Bd others[] = {{0xab, 0xfb, 0x0d, 0x94, 0x81, 0x70},
                         {0xaa, 0xfb, 0x0d, 0x95, 0x81, 0x70},
                         {0xaa, 0xfb, 0x0d, 0x94, 0x81, 0xF0}};
    for (const auto& a : others)
        EXPECT_EQ(le_check_local_resolved_address(a.data(), kSampleIrk), 0);
    EXPECT_TRUE(has_trace("!!!le_check_local_resolved_address: not match, addr f0:81:94:0d:fb:aa"));

    // a bonded peer with that IRK, stored under an earlier address
    const Bd id = {1, 2, 3, 4, 5, 0xC6};
    const Bd old = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    le_key_entry_t* p = bond(old, 1, id);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(le_find_key_entry(kSampleRpa.data(), 1), nullptr);
    EXPECT_EQ(le_find_entry_by_aes(kSampleRpa.data(), 0), nullptr);  // only random addresses
    Bd resolved{};
    uint8_t type = 9;
    EXPECT_EQ(le_resolve_random_address(kSampleRpa.data(), resolved.data(), &type), 1);
    EXPECT_EQ(resolved, id);
    EXPECT_EQ(type, 0);
    EXPECT_TRUE(has_trace("!**le_find_entry_by_aes: match IRK idx 0"));
    EXPECT_TRUE(has_trace(
        "le_resolve_random_address: resolved_addr c6:05:04:03:02:01, resolved_addr_type 0"));
    // the entry now answers to the new address, in RAM only
    EXPECT_EQ(le_find_key_entry(kSampleRpa.data(), 1), p);
    le_remote_bd_rec_t rec{};
    ASSERT_EQ(flash_load_le_remote_bd(&rec, 0), 0u);
    EXPECT_EQ(0, std::memcmp(rec.addr, old.data(), 6));
    // and by its identity address in the second pass
    trace_sim_clear();
    EXPECT_EQ(le_find_key_entry(id.data(), 0), p);
    EXPECT_TRUE(has_trace("le_find_key_entry: find resolved2 0"));

    const Bd not_ours = {0x00, 0x00, 0x00, 0x94, 0x81, 0x70};
    EXPECT_EQ(le_resolve_random_address(not_ours.data(), resolved.data(), &type), 0);
    EXPECT_TRUE(has_trace("!**le_find_entry_by_aes: not match idx 0"));
    EXPECT_TRUE(has_trace("!!!le_resolve_random_address: not find entry"));
    EXPECT_EQ(le_resolve_random_address(id.data(), resolved.data(), &type), 0);
    EXPECT_TRUE(has_trace("!!!le_resolve_random_address: not resolved random addr"));
}

TEST_F(BondTable, AnyTypeMatchesTheAddressOnlyInTheFirstPass)
{
    le_key_init();
    const Bd id = {7, 7, 7, 7, 7, 0xC7};
    const Bd bd = {1, 1, 1, 1, 1, 1};
    ASSERT_NE(bond(bd, 0, id), nullptr);
    EXPECT_NE(le_find_key_entry(bd.data(), LE_BD_TYPE_ANY), nullptr);
    EXPECT_EQ(le_find_key_entry(bd.data(), 1), nullptr);
    EXPECT_EQ(le_find_key_entry(id.data(), LE_BD_TYPE_ANY), nullptr);
    EXPECT_TRUE(has_trace("!!!le_find_key_entry: not find, bd_addr c7:07:07:07:07:07, bd_type 32"));
    EXPECT_NE(le_find_key_entry(id.data(), 0), nullptr);
    // an entry without an IRK has no identity address: the null address finds nothing
    ASSERT_NE(le_allocate_key_entry(Bd{9, 9, 9, 9, 9, 9}.data(), 0, 0), nullptr);
    EXPECT_EQ(le_find_key_entry(null_bd, 0), nullptr);
}

TEST_F(BondTable, KeysAndTheirFlags)
{
    le_key_init();
    const Bd bd = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26};
    le_key_entry_t* p = le_allocate_key_entry(bd.data(), 0, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->local_bd_type, 1);
    // the local identity alone: device record with bits 0 and 7, nothing to read back
    EXPECT_EQ(le_save_key(p, LE_KEY_LOCAL_IRK, 0, nullptr), 1);
    EXPECT_EQ(p->flags, 0x81);
    EXPECT_EQ(p->bond_flag, 0x07);
    uint8_t buf[32] = {};
    EXPECT_EQ(le_get_key(p, LE_KEY_LOCAL_IRK, buf), 0);
    EXPECT_EQ(le_get_bond_dev_num(), 1);

    uint8_t ltk[28];
    for (int i = 0; i < 28; ++i) ltk[i] = (uint8_t)(0x40 + i);
    EXPECT_EQ(le_save_key(p, LE_KEY_REMOTE_LTK, 29, ltk), 0);  // longer than the record
    EXPECT_EQ(le_save_key(p, LE_KEY_REMOTE_LTK, 28, ltk), 1);
    EXPECT_EQ(le_get_key(p, LE_KEY_REMOTE_LTK, buf), 28);
    EXPECT_EQ(0, std::memcmp(buf, ltk, 28));
    EXPECT_EQ(le_get_key(p, LE_KEY_LOCAL_LTK, buf), 0);
    uint8_t key_size = 0, out[16] = {};
    EXPECT_EQ(le_get_dev_ltk(p, 1, &key_size, out), 1);
    EXPECT_EQ(key_size, 0x40 + 26);
    EXPECT_EQ(0, std::memcmp(out, ltk, 16));
    EXPECT_EQ(le_get_dev_ltk(p, 0, &key_size, out), 0);

    le_csrk_rec_t csrk{};
    csrk.csrk[0] = 0x99;
    EXPECT_EQ(le_save_key(p, LE_KEY_REMOTE_CSRK, 24, (const uint8_t*)&csrk), 1);
    le_csrk_rec_t back{};
    EXPECT_EQ(le_get_key(p, LE_KEY_REMOTE_CSRK, (uint8_t*)&back), 24);
    EXPECT_EQ(back.csrk[0], 0x99);
    EXPECT_EQ(back.valid, 1);
    EXPECT_EQ(p->flags, 0x81 | 0x04 | 0x20);
    EXPECT_EQ(le_save_key(p, 0x17, 16, ltk), 0);
    EXPECT_TRUE(has_trace("le_save_key:idx 0, key_type 23, key_length 16 result 0"));
}

TEST_F(BondTable, SwitchedOffKeysStillBond)
{
    otp.le_key_storage_flags = 0x7E & ~LE_KEY_STORE_REMOTE_IRK_BIT;
    le_key_init();
    le_key_entry_t* p = le_allocate_key_entry(Bd{5, 5, 5, 5, 5, 5}.data(), 0, 0);
    ASSERT_NE(p, nullptr);
    le_irk_rec_t irk = irk_record(kSampleIrk, Bd{1, 2, 3, 4, 5, 6}, 0);
    EXPECT_EQ(le_save_key(p, LE_KEY_REMOTE_IRK, 24, (const uint8_t*)&irk), 1);
    EXPECT_EQ(p->flags, LE_KEY_STORE_REMOTE_BD_BIT);
    EXPECT_EQ(p->bond_flag, 0x01);
    EXPECT_EQ(le_get_bond_dev_num(), 1);
    EXPECT_EQ(le_get_key(p, LE_KEY_REMOTE_IRK, (uint8_t*)&irk), 0);
    restart();
    EXPECT_EQ(key_store_table[0].is_used, 1);
    EXPECT_EQ(key_store_table[0].flags, LE_KEY_STORE_REMOTE_BD_BIT);

    // with no key stored at all, every key reads as absent
    shutdown();
    otp.le_key_storage_flags = 0;
    ftl_sim_reset(0);
    le_key_init();
    p = le_allocate_key_entry(Bd{6, 6, 6, 6, 6, 6}.data(), 0, 0);
    uint8_t ltk[16] = {1};
    EXPECT_EQ(le_save_key(p, LE_KEY_LOCAL_LTK, 16, ltk), 1);
    EXPECT_EQ(p->flags, LE_KEY_STORE_REMOTE_BD_BIT);
    EXPECT_EQ(le_get_dev_bond_info_len(), 8);
}

TEST_F(BondTable, BondsSurviveARestartFromTheFile)
{
    const std::string file = test_file("ftl");
    std::remove(file.c_str());
    ASSERT_TRUE(ftl_sim_attach_file(file.c_str()));
    le_key_init();
    const Bd a = {0xA1, 0, 0, 0, 0, 0xC1}, b = {0xB1, 0, 0, 0, 0, 0xC2};
    ASSERT_NE(bond(a, 1, Bd{1, 1, 1, 1, 1, 1}), nullptr);
    le_key_entry_t* pb = bond(b, 0, Bd{2, 2, 2, 2, 2, 2});
    ASSERT_NE(pb, nullptr);
    uint8_t cccd[20] = {8, 0, 0, 0, 0x0E, 0, 1, 0, 0x11, 0, 2, 0};
    ASSERT_EQ(le_save_cccd_data(pb, cccd), 1);
    le_set_high_priority_bond(a.data(), 1);
    const std::vector<le_key_entry_t> before(key_store_table, key_store_table + 3);

    // a reboot: nothing in RAM, the same file attached again
    shutdown();
    ftl_sim_reset(0);
    ASSERT_TRUE(ftl_sim_attach_file(file.c_str()));
    le_key_init();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(0, std::memcmp(&key_store_table[i], &before[i], sizeof(le_key_entry_t)));
    }
    EXPECT_EQ(key_store_table[1].flags, 0x01 | 0x02 | 0x04 | 0x08 | 0x40 | 0x80);
    EXPECT_EQ(le_get_high_priority_bond(), &key_store_table[0]);
    EXPECT_EQ(le_get_low_priority_bond(), &key_store_table[1]);
    uint8_t back[20] = {};
    EXPECT_EQ(le_get_cccd_data(&key_store_table[1], back), 1);
    EXPECT_EQ(0, std::memcmp(back, cccd, 12));
    EXPECT_EQ(le_get_cccd_data(&key_store_table[0], back), 0);
    // a second start keeps the table
    le_key_init();
    EXPECT_TRUE(has_trace("!!!le_key_init: key_store_table already exist"));
    shutdown();
    std::remove(file.c_str());
}

TEST_F(BondTable, FailedWritesNeverLeaveAClaimedItem)
{
    // each save of a bonding in turn fails; whatever the table then claims, a restart finds
    const Bd bd = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36};
    for (uint32_t n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        shutdown();
        ftl_sim_reset(0);
        le_key_init();
        ASSERT_NE(bond(Bd{1, 0, 0, 0, 0, 0}, 0, Bd{1, 1, 1, 1, 1, 1}), nullptr);
        ftl_sim_fail_save(n, FTL_ERR_IO);
        le_key_entry_t* p = le_allocate_key_entry(bd.data(), 0, 0);
        ASSERT_NE(p, nullptr);
        uint8_t ltk[28] = {0x5A};
        le_irk_rec_t irk = irk_record(kSampleIrk, Bd{2, 2, 2, 2, 2, 2}, 0);
        bool ok = le_save_key(p, LE_KEY_LOCAL_LTK, 28, ltk) &&
                  le_save_key(p, LE_KEY_REMOTE_IRK, 24, (const uint8_t*)&irk) &&
                  le_save_key(p, LE_KEY_LOCAL_IRK, 0, nullptr);
        ftl_sim_fail_save(0, 0);
        const le_key_entry_t ram = *p;
        if (!ok) {
            // what the bonding layer does with a refused key
            le_delete_bond(p);
        }
        restart();
        le_key_entry_t* again = le_find_key_entry(bd.data(), 0);
        if (ok) {
            ASSERT_NE(again, nullptr);
            EXPECT_EQ(again->flags, ram.flags);
        } else {
            EXPECT_EQ(again, nullptr);
            EXPECT_EQ(le_get_bond_dev_num(), 1);
        }
        // the earlier bond is intact
        le_key_entry_t* first = le_find_key_entry(Bd{1, 0, 0, 0, 0, 0}.data(), 0);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->flags, 0x01 | 0x02 | 0x04 | 0x08 | 0x80);
    }
}

TEST_F(BondTable, DeviceRecordFailureRefusesTheKey)
{
    le_key_init();
    le_key_entry_t* p = le_allocate_key_entry(Bd{4, 4, 4, 4, 4, 4}.data(), 0, 0);
    uint8_t ltk[28] = {1, 2, 3};
    ftl_sim_fail_save(2, FTL_ERR_IO);  // the key goes in, its device record does not
    EXPECT_EQ(le_save_key(p, LE_KEY_LOCAL_LTK, 28, ltk), 0);
    EXPECT_TRUE(has_trace("le_save_key:idx 0, key_type 17, key_length 28 result 0"));
    EXPECT_EQ(p->flags & LE_KEY_STORE_REMOTE_BD_BIT, 0);
    EXPECT_EQ(le_get_bond_dev_num(), 0);
}

TEST_F(BondTable, DeleteAndAllocateAgain)
{
    le_key_init();
    ASSERT_NE(bond(Bd{1, 0, 0, 0, 0, 0}, 0, Bd{1, 1, 1, 1, 1, 1}), nullptr);
    le_key_entry_t* p = bond(Bd{2, 0, 0, 0, 0, 0}, 0, Bd{2, 2, 2, 2, 2, 2});
    ASSERT_NE(p, nullptr);
    uint8_t cccd[8] = {4, 0, 0, 0, 1, 2, 3, 4};
    ASSERT_EQ(le_save_cccd_data(p, cccd), 1);
    le_delete_bond(p);
    const le_key_entry_t zero{};
    EXPECT_EQ(0, std::memcmp(&key_store_table[1], &zero, sizeof zero));  // idx too
    EXPECT_EQ(le_get_bond_dev_num(), 1);
    // flash holds no trace of the bond
    std::vector<uint8_t> block(le_link_block_size);
    ASSERT_TRUE(ftl_sim_peek(100 + le_link_block_size, block.data(), block.size()));
    EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 8), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(block[8], 0);        // local LTK length
    EXPECT_EQ(block[40], 0);       // remote LTK length
    EXPECT_EQ(block[72 + 23], 0);  // IRK valid byte
    EXPECT_EQ(block[144], 0);      // CCCD length
    le_key_entry_t* q = le_allocate_key_entry(Bd{3, 0, 0, 0, 0, 0}.data(), 0, 0);
    EXPECT_EQ(q, &key_store_table[1]);
    EXPECT_EQ(q->idx, 1);
    restart();
    EXPECT_EQ(key_store_table[1].is_used, 0);
    EXPECT_EQ(key_store_table[1].idx, 1);

    le_clear_all_keys();
    EXPECT_EQ(le_get_bond_dev_num(), 0);
    EXPECT_EQ(le_get_low_priority_bond(), nullptr);
    EXPECT_EQ(le_get_high_priority_bond(), nullptr);
    restart();
    EXPECT_EQ(key_store_table[0].is_used, 0);
}

TEST_F(BondTable, NoDevicesMeansNoBonds)
{
    otp.max_le_paired_device = 0;
    le_key_init();
    EXPECT_EQ(bond_storage_num, 0);
    EXPECT_EQ(le_allocate_key_entry(Bd{1, 2, 3, 4, 5, 6}.data(), 0, 0), nullptr);
    EXPECT_TRUE(has_trace("!!!le_allocate_key_entry: failed"));
    EXPECT_EQ(le_find_key_entry(null_bd, LE_BD_TYPE_ANY), nullptr);
    EXPECT_EQ(le_find_key_entry_by_idx(0), nullptr);
    EXPECT_EQ(le_find_entry_by_aes(kSampleRpa.data(), 1), nullptr);
    EXPECT_EQ(le_get_high_priority_bond(), nullptr);
    uint8_t cccd[4] = {};
    EXPECT_EQ(le_gen_bond_dev(Bd{1}.data(), 0, 0, 16, kSampleIrk, 2, cccd), nullptr);
}

TEST_F(BondTable, GeneratedBondsMakeRoom)
{
    le_key_init();
    uint8_t cccd[20] = {4, 0, 0, 0, 0x0C, 0, 1, 0};
    for (uint8_t i = 1; i <= 3; ++i)
        ASSERT_NE(le_gen_bond_dev(Bd{i}.data(), 0, 0, 16, kSampleIrk, 3, cccd), nullptr);
    le_set_high_priority_bond(Bd{1}.data(), 0);  // 2 is now the least recent
    le_key_entry_t* p = le_gen_bond_dev(Bd{4}.data(), 0, 1, 7, kSampleIrk, 1, cccd);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->idx, 1);
    EXPECT_EQ(le_find_key_entry(Bd{2}.data(), 0), nullptr);
    uint8_t key_size = 0, ltk[16] = {};
    EXPECT_EQ(le_get_dev_ltk(p, 0, &key_size, ltk), 1);
    EXPECT_EQ(key_size, 7);
    EXPECT_EQ(0, std::memcmp(ltk, kSampleIrk, 7));
    EXPECT_EQ(ltk[7], 0);
    EXPECT_EQ(p->flags, 0x01 | 0x02 | 0x40);
    EXPECT_EQ(p->bond_flag, 0x05);

    uint8_t big[24] = {20};
    EXPECT_EQ(le_gen_bond_dev(Bd{5}.data(), 0, 0, 16, kSampleIrk, 3, big), nullptr);
    EXPECT_EQ(le_gen_bond_dev(Bd{5}.data(), 0, 0, 17, kSampleIrk, 3, cccd), nullptr);
    EXPECT_TRUE(has_trace("!!!le_gen_bond_dev: failed, invalid parameter"));
    EXPECT_EQ(le_get_bond_dev_num(), 3);
}

TEST_F(BondTable, CccdAppendAndOversizedRecords)
{
    le_key_init();
    le_key_entry_t* p = bond(Bd{1}, 0, Bd{1, 1});
    ASSERT_NE(p, nullptr);
    uint8_t data[16] = {1, 0, 1, 0, 2, 0, 2, 0, 3, 0, 3, 0, 4, 0, 4, 0};
    EXPECT_EQ(le_add_cccd_data(p, 8, 0, data), 1);
    EXPECT_EQ(le_add_cccd_data(p, 4, 8, data), 1);
    uint8_t back[20] = {};
    ASSERT_EQ(le_get_cccd_data(p, back), 1);
    EXPECT_EQ(back[0], 12);
    EXPECT_EQ(0, std::memcmp(back + 4, data, 12));
    EXPECT_EQ(le_add_cccd_data(p, 8, 12, data), 0);  // past the record
    ASSERT_EQ(le_get_cccd_data(p, back), 1);
    EXPECT_EQ(back[0], 12);

    // a header claiming more than the record holds, as a damaged image would have it
    uint8_t header[4] = {40, 0, 0, 0};
    ASSERT_EQ(ftl_save_to_storage(header, 100 + 144, 4), 0u);
    restart();
    EXPECT_EQ(key_store_table[0].flags & LE_KEY_STORE_CCCD_DATA_BIT, 0);
    std::memset(back, 0x55, sizeof back);
    EXPECT_EQ(le_get_cccd_data(&key_store_table[0], back), 0);
    uint8_t oversized[8] = {40};
    EXPECT_EQ(le_save_cccd_data(&key_store_table[0], oversized), 0);
}

TEST_F(BondTable, ExportAndImport)
{
    le_key_init();
    le_key_entry_t* p = bond(Bd{0x61, 2, 3, 4, 5, 6}, 0, Bd{9, 9, 9, 9, 9, 9});
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(le_get_dev_bond_info_len(), 164);
    std::vector<uint8_t> block(164);
    ASSERT_EQ(le_get_dev_bond_info(p, block.data()), 1);
    std::vector<uint8_t> raw(164);
    ASSERT_TRUE(ftl_sim_peek(100, raw.data(), raw.size()));
    EXPECT_EQ(block, raw);
    const le_key_entry_t before = *p;

    uint8_t exist = 7;
    const uint32_t saves = ftl_sim_save_count();
    EXPECT_EQ(le_set_dev_bond_info(164, block.data(), &exist), p);
    EXPECT_EQ(exist, 1);
    EXPECT_EQ(ftl_sim_save_count(), saves);
    EXPECT_EQ(le_set_dev_bond_info(160, block.data(), &exist), nullptr);
    EXPECT_EQ(exist, 0);

    // into another store
    le_clear_all_keys();
    ASSERT_NE(bond(Bd{0x71}, 0, Bd{0x71}), nullptr);
    le_key_entry_t* q = le_set_dev_bond_info(164, block.data(), &exist);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(exist, 0);
    EXPECT_EQ(q->idx, 1);
    EXPECT_EQ(q->flags, before.flags);
    EXPECT_EQ(0, std::memcmp(q->resolved_remote_bd, before.resolved_remote_bd, 6));
    EXPECT_EQ(le_get_high_priority_bond(), q);
    std::vector<uint8_t> again(164);
    ASSERT_EQ(le_get_dev_bond_info(q, again.data()), 1);
    EXPECT_EQ(again, block);

    // a failed write takes no entry
    le_delete_bond(q);
    ftl_sim_fail_save(1, FTL_ERR_IO);
    EXPECT_EQ(le_set_dev_bond_info(164, block.data(), &exist), nullptr);
    EXPECT_TRUE(has_trace("!!!le_set_dev_bond_info: operation of saving bond info failed"));
    EXPECT_EQ(key_store_table[1].is_used, 0);
    EXPECT_EQ(le_get_dev_bond_info(&key_store_table[1], again.data()), 0);
}

}  // namespace
