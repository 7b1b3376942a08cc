// Bond storage in flash: the layout each configuration gives, records compared byte for byte
// with hand-built images, refusals that leave the FTL untouched, and masked key traces.

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "blehost_bondflash.h"
#include "blehost_ftlstore.h"
#include "ftl.h"
#include "soc_test.h"

using namespace soctest;

namespace {

class BondFlash : public SocTest {
   protected:
    void TearDown() override
    {
        gap_storage_flash_deinit();
        SocTest::TearDown();
    }
    static std::vector<uint8_t> peek(uint32_t offset, uint32_t size)
    {
        std::vector<uint8_t> out(size);
        EXPECT_TRUE(ftl_sim_peek(offset, out.data(), size));
        return out;
    }
};

TEST_F(BondFlash, LayoutFollowsTheStorageFlags)
{
    const struct {
        uint16_t flags;
        uint8_t cccd_count, devices;
        uint16_t local_ltk, remote_ltk, irk, local_csrk, remote_csrk, cccd, block;
    } rows[] = {
        {0x7E, 4, 4, 28, 60, 92, 116, 140, 164, 148 + 16},
        {0x7E, 0, 2, 28, 60, 92, 116, 140, 164, 148},
        {0x40, 4, 4, 0, 0, 0, 0, 0, 28, 28},
        {0x00, 4, 3, 0, 0, 0, 0, 0, 0, 8},
        {0x28, 4, 1, 0, 0, 28, 0, 52, 0, 56},  // remote IRK and remote CSRK only
        {0x06, 8, 19, 28, 60, 0, 0, 0, 0, 72},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.flags);
        gap_storage_flash_deinit();
        otp.le_key_storage_flags = r.flags;
        otp.max_le_cccd_count = r.cccd_count;
        otp.max_le_paired_device = r.devices;
        flash_le_storage_init();
        EXPECT_EQ(le_fs_start_offset, 80);
        EXPECT_EQ(le_fs_remote_bd_offset, 20);
        EXPECT_EQ(le_fs_local_ltk_offset, r.local_ltk);
        EXPECT_EQ(le_fs_remote_ltk_offset, r.remote_ltk);
        EXPECT_EQ(le_fs_remote_irk_offset, r.irk);
        EXPECT_EQ(le_fs_local_csrk_offset, r.local_csrk);
        EXPECT_EQ(le_fs_remote_csrk_offset, r.remote_csrk);
        EXPECT_EQ(le_fs_cccd_data_offset, r.cccd);
        EXPECT_EQ(le_link_block_size, r.block);
        // the application's area begins where the device blocks end
        EXPECT_EQ(ftl_stack_end_offset, 100 + r.block * r.devices);
        EXPECT_EQ(ftl_start_offset, ftl_stack_end_offset);
    }
    EXPECT_TRUE(has_trace("flash_le_storage_init: stack_ftl_used_size 1468"));
    gap_storage_flash_deinit();
    EXPECT_EQ(le_link_block_size, 0);
    EXPECT_EQ(le_fs_start_offset, 0);
    EXPECT_EQ(le_fs_local_ltk_offset, 0);
}

TEST_F(BondFlash, FullBlockMatchesTheHandBuiltImage)
{
    otp.le_key_storage_flags = 0x7E;
    otp.max_le_cccd_count = 2;
    otp.max_le_paired_device = 3;
    flash_le_storage_init();
    ASSERT_EQ(le_link_block_size, 156);

    le_remote_bd_rec_t bd = {{0x11, 0x22, 0x33, 0x44, 0x55, 0xC6}, 1, 0x07};
    le_ltk_rec_t local{}, remote{};
    local.length = 28;
    remote.length = 16;
    for (int i = 0; i < 28; ++i) local.key[i] = (uint8_t)(0xA0 + i);
    for (int i = 0; i < 16; ++i) remote.key[i] = (uint8_t)(0x30 + i);
    le_irk_rec_t irk{};
    for (int i = 0; i < 16; ++i) irk.irk[i] = (uint8_t)(0x50 + i);
    std::memcpy(irk.addr, "\x01\x02\x03\x04\x05\xC0", 6);
    irk.addr_type = 1;
    irk.valid = 1;
    le_csrk_rec_t lcsrk{}, rcsrk{};
    for (int i = 0; i < 16; ++i) lcsrk.csrk[i] = (uint8_t)(0x70 + i), rcsrk.csrk[i] = (uint8_t)i;
    lcsrk.valid = rcsrk.valid = 1;
    const uint8_t cccd[12] = {8, 0, 0, 0, 0x10, 0x00, 0x01, 0x00, 0x13, 0x00, 0x02, 0x00};

    const uint8_t idx = 1;
    ASSERT_EQ(flash_save_le_remote_bd(&bd, idx), 0u);
    ASSERT_EQ(flash_save_le_local_ltk(&local, idx, 32), 0u);
    ASSERT_EQ(flash_save_le_remote_ltk(&remote, idx, 32), 0u);
    ASSERT_EQ(flash_save_le_remote_irk(&irk, idx), 0u);
    ASSERT_EQ(flash_save_le_local_csrk(&lcsrk, idx), 0u);
    ASSERT_EQ(flash_save_le_remote_csrk(&rcsrk, idx), 0u);
    ASSERT_EQ(flash_save_le_cccd((void*)cccd, idx, 12), 0u);

    // the block of device 1 as this format lays it out, built by hand
    std::vector<uint8_t> image(156, 0);
    const uint8_t rec[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0xC6, 1, 0x07};
    std::memcpy(&image[0], rec, 8);
    image[8] = 28;
    for (int i = 0; i < 28; ++i) image[12 + i] = (uint8_t)(0xA0 + i);
    image[40] = 16;
    for (int i = 0; i < 16; ++i) image[44 + i] = (uint8_t)(0x30 + i);
    for (int i = 0; i < 16; ++i) image[72 + i] = (uint8_t)(0x50 + i);
    const uint8_t id[8] = {1, 2, 3, 4, 5, 0xC0, 1, 1};
    std::memcpy(&image[88], id, 8);
    for (int i = 0; i < 16; ++i) image[96 + i] = (uint8_t)(0x70 + i);
    image[96 + 21] = 1;
    for (int i = 0; i < 16; ++i) image[120 + i] = (uint8_t)i;
    image[120 + 21] = 1;
    std::memcpy(&image[144], cccd, 12);
    EXPECT_EQ(peek(100 + 156, 156), image);
    // devices 0 and 2 untouched
    EXPECT_EQ(peek(100, 156), std::vector<uint8_t>(156, 0));
    EXPECT_EQ(peek(100 + 2 * 156, 156), std::vector<uint8_t>(156, 0));

    // and back
    le_irk_rec_t irk_back{};
    EXPECT_EQ(flash_load_le_remote_irk(&irk_back, idx), 0u);
    EXPECT_EQ(0, std::memcmp(&irk_back, &irk, sizeof irk));
    uint8_t cccd_back[12] = {};
    EXPECT_EQ(flash_load_le_cccd(cccd_back, idx), 0u);
    EXPECT_EQ(0, std::memcmp(cccd_back, cccd, 12));
    EXPECT_EQ(flash_read_le_cccd_length(idx), 8);

    // clearing the IRK and a CSRK zeroes the last word only
    ASSERT_EQ(flash_clear_le_remote_irk(idx), 0u);
    ASSERT_EQ(flash_clear_le_local_csrk(idx), 0u);
    std::memset(&image[72 + 20], 0, 4);
    std::memset(&image[96 + 20], 0, 4);
    EXPECT_EQ(peek(100 + 156, 156), image);
}

TEST_F(BondFlash, CccdOnlyLayoutPutsDeviceOneAt136)
{
    otp.le_key_storage_flags = 0x40;
    otp.max_le_cccd_count = 4;
    otp.max_le_paired_device = 2;
    flash_le_storage_init();
    const uint8_t rec[20] = {16, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(flash_save_le_cccd((void*)rec, 1, 20), 0u);
    EXPECT_EQ(peek(136, 20), std::vector<uint8_t>(rec, rec + 20));
    EXPECT_EQ(peek(108, 28), std::vector<uint8_t>(28, 0));
    // a record one word past its capacity would run into the next block: refused
    uint8_t big[24] = {20};
    EXPECT_EQ(flash_save_le_cccd(big, 0, 24), BOND_FLASH_OFF);
    EXPECT_EQ(flash_add_le_cccd(big, 0, 8, 16), BOND_FLASH_OFF);
    EXPECT_EQ(peek(108, 28), std::vector<uint8_t>(28, 0));
    EXPECT_EQ(flash_add_le_cccd(big, 0, 4, 16), 0u);
}

TEST_F(BondFlash, SwitchedOffItemsAndBadIndicesTouchNothing)
{
    otp.le_key_storage_flags = 0;
    otp.max_le_paired_device = 2;
    flash_le_storage_init();
    EXPECT_EQ(le_link_block_size, 8);
    const uint32_t saves = ftl_sim_save_count(), loads = ftl_sim_load_count();
    le_ltk_rec_t ltk{};
    le_irk_rec_t irk{};
    le_csrk_rec_t csrk{};
    uint8_t cccd[8] = {4};
    const uint32_t results[] = {
        flash_save_le_local_ltk(&ltk, 0, 32),  flash_load_le_local_ltk(&ltk, 0),
        flash_save_le_remote_ltk(&ltk, 0, 32), flash_load_le_remote_ltk(&ltk, 0),
        flash_save_le_remote_irk(&irk, 0),     flash_load_le_remote_irk(&irk, 0),
        flash_clear_le_remote_irk(0),          flash_save_le_local_csrk(&csrk, 0),
        flash_load_le_local_csrk(&csrk, 0),    flash_clear_le_local_csrk(0),
        flash_save_le_remote_csrk(&csrk, 0),   flash_load_le_remote_csrk(&csrk, 0),
        flash_clear_le_remote_csrk(0),         flash_save_le_cccd(cccd, 0, 8),
        flash_add_le_cccd(cccd, 0, 4, 4),      flash_load_le_cccd(cccd, 0),
    };
    for (uint32_t r : results) EXPECT_EQ(r, 2u);
    EXPECT_EQ(flash_read_le_cccd_length(0), 0);
    le_remote_bd_rec_t bd{};
    EXPECT_EQ(flash_save_le_remote_bd(&bd, 2), 1u);
    EXPECT_EQ(flash_load_le_remote_bd(&bd, 7), 1u);
    EXPECT_EQ(ftl_sim_save_count(), saves);
    EXPECT_EQ(ftl_sim_load_count(), loads);
    // the device record itself needs no flag
    EXPECT_EQ(flash_save_le_remote_bd(&bd, 1), 0u);

    otp.le_key_storage_flags = 0x7E;
    gap_storage_flash_deinit();
    flash_le_storage_init();
    EXPECT_EQ(flash_save_le_local_ltk(&ltk, 2, 32), 1u);
}

TEST_F(BondFlash, OversizedCccdHeaderLoadsAsEmpty)
{
    otp.le_key_storage_flags = 0x40;
    otp.max_le_cccd_count = 4;
    otp.max_le_paired_device = 2;
    flash_le_storage_init();
    // a header claiming 20 data bytes in a record that holds 16, written under the layer
    uint8_t header[4] = {20, 0, 0, 0};
    ASSERT_EQ(ftl_save_to_storage(header, 108, 4), 0u);
    std::array<uint8_t, 20> out;
    out.fill(0x77);
    EXPECT_EQ(flash_load_le_cccd(out.data(), 0), 2u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0x77);  // nothing read past the header
    // a zero length and a never-written record read as empty likewise
    header[0] = 0;
    ASSERT_EQ(ftl_save_to_storage(header, 108, 4), 0u);
    out[0] = 9;
    EXPECT_EQ(flash_load_le_cccd(out.data(), 0), 2u);
    EXPECT_EQ(out[0], 0);
    out[0] = 9;
    EXPECT_EQ(flash_load_le_cccd(out.data(), 1), 2u);
    EXPECT_EQ(out[0], 0);
    trace_sim_clear();
    EXPECT_EQ(flash_read_le_cccd_length(1), 0);
    EXPECT_TRUE(has_trace("flash_read_le_cccd_length:idx 1, length = 0"));
}

TEST_F(BondFlash, FixedItemsAndPriorityRecords)
{
    otp.max_le_paired_device = 1;
    flash_le_storage_init();
    char name[40] = "kit-sensor";
    ASSERT_EQ(flash_save_local_name(name), 0u);
    uint8_t appearance[4] = {0xC1, 0x03, 0, 0};
    ASSERT_EQ(flash_save_local_appearance(appearance), 0u);
    EXPECT_EQ(peek(0, 40), std::vector<uint8_t>(name, name + 40));
    EXPECT_EQ(peek(40, 4), std::vector<uint8_t>(appearance, appearance + 4));

    uint8_t le[20] = {2, 3, 1}, other[20] = {1, 9};
    ASSERT_EQ(flash_save_bond_priority(1, le), 0u);
    ASSERT_EQ(flash_save_bond_priority(2, other), 0u);
    EXPECT_EQ(peek(80, 20), std::vector<uint8_t>(le, le + 20));
    EXPECT_EQ(peek(60, 20), std::vector<uint8_t>(other, other + 20));
    uint8_t back[20] = {};
    trace_sim_clear();
    EXPECT_EQ(flash_load_bond_priority(0, back), 0u);
    EXPECT_EQ(0, std::memcmp(back, other, 20));
    EXPECT_EQ(trace_lines().at(0), "flash_load_bond_priority: type 0");
    EXPECT_EQ(trace_sim_type(0), 0x3F103503u);
    EXPECT_EQ(trace_lines().at(1), "r[60]:size 20, data 0109000000000000000000000000000000000000");
    EXPECT_EQ(trace_sim_type(1), 0x3F101703u);
}

TEST_F(BondFlash, FailedLoadReadsAsZerosAndReportsTheCode)
{
    otp.max_le_paired_device = 2;
    flash_le_storage_init();
    le_remote_bd_rec_t bd = {{1, 2, 3, 4, 5, 6}, 0, 1};
    ASSERT_EQ(flash_save_le_remote_bd(&bd, 0), 0u);
    ftl_sim_fail_load(1, FTL_ERR_IO);
    le_remote_bd_rec_t out;
    std::memset(&out, 0xAB, sizeof out);
    trace_sim_clear();
    EXPECT_EQ(flash_load_le_remote_bd(&out, 0), (uint32_t)FTL_ERR_IO);
    const le_remote_bd_rec_t zero{};
    EXPECT_EQ(0, std::memcmp(&out, &zero, sizeof out));
    EXPECT_TRUE(has_trace("!!!r[100]:size 8, failed 0x4"));
    ftl_sim_fail_save(1, FTL_ERR_IO);
    EXPECT_EQ(flash_save_le_remote_bd(&bd, 1), (uint32_t)FTL_ERR_IO);
    EXPECT_TRUE(has_trace("!!!w[264]:size 8, failed 0x4"));
    // never written reads as zeros too
    std::memset(&out, 0xAB, sizeof out);
    EXPECT_NE(flash_load_le_remote_bd(&out, 1), 0u);
    EXPECT_EQ(0, std::memcmp(&out, &zero, sizeof out));
}

TEST_F(BondFlash, KeyRecordsAreTracedMaskedUnlessSecretsAreShown)
{
    otp.max_le_paired_device = 1;
    flash_le_storage_init();
    le_ltk_rec_t ltk{};
    ltk.length = 16;
    for (int i = 0; i < 16; ++i) ltk.key[i] = (uint8_t)(0x10 + i);
    le_remote_bd_rec_t bd = {{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}, 0, 1};
    le_irk_rec_t irk{};
    irk.irk[0] = 0x42;
    const std::string masked24(48, 'e');
    for (bool shown : {false, true}) {
        otp.trace_option = shown ? OTP_TRACE_SECRETS : 0;
        trace_sim_clear();
        ASSERT_EQ(flash_save_le_local_ltk(&ltk, 0, 32), 0u);
        ASSERT_EQ(flash_save_le_remote_irk(&irk, 0), 0u);
        ASSERT_EQ(flash_save_le_remote_bd(&bd, 0), 0u);
        ASSERT_EQ(flash_load_le_remote_irk(&irk, 0), 0u);
        const std::string ltk_hex =
            shown ? "10000000101112131415161718191a1b1c1d1e1f000000000000000000000000"
                  : std::string(64, 'e');
        const std::string irk_hex = shown ? "42" + std::string(46, '0') : masked24;
        EXPECT_TRUE(has_trace("w[108]:size 32, data " + ltk_hex));
        EXPECT_TRUE(has_trace("w[172]:size 24, data " + irk_hex));
        EXPECT_TRUE(has_trace("r[172]:size 24, data " + irk_hex));
        EXPECT_TRUE(has_trace("w[100]:size 8, data a1a2a3a4a5a60001"));  // no key in it
    }
}

}  // namespace
