// Application data in the FTL: offsets relative to the application's area, the checks that
// refuse a request before storage is touched, and the texts of every outcome.

#include <array>
#include <cstring>
#include <string>

#include "blehost_ftlstore.h"
#include "ftl.h"
#include "soc_test.h"

using namespace soctest;

namespace {

// Tests the layer that adds the application's start offset to each request before it reaches the
// simulated FTL.
class FtlStore : public SocTest {
   protected:
    void SetUp() override
    {
        SocTest::SetUp();
        // Both offsets are globals. At 0, an application offset is the same as the storage offset,
        // which the tests without a configured area rely on.
        ftl_stack_end_offset = 0;
        ftl_start_offset = 0;
    }
    std::array<uint8_t, 8> data{1, 2, 3, 4, 0xA5, 0x5A, 0xFF, 0x00};
};

// The trace types go with the prefixes of the texts: this one with "!!!", the next with "!**" and
// the last with no prefix.
constexpr uint32_t kError = 0x3F101700u;
constexpr uint32_t kNotable = 0x3F101702u;
constexpr uint32_t kPlain = 0x3F101703u;

TEST_F(FtlStore, RefusedRequestsTouchNoStorage)
{
    const struct {
        bool null_data;
        uint16_t offset, size;
    } cases[] = {
        {false, 0, 6},  // size not a multiple of 4
        {false, 2, 4},  // offset not a multiple of 4
        {false, 0, 0},  // nothing to move
        {true, 0, 4},   // no buffer
    };
    for (const auto& c : cases) {
        for (bool save : {true, false}) {
            trace_sim_clear();
            void* p = c.null_data ? nullptr : data.data();
            const uint32_t r = save ? ftl_save(p, c.offset, c.size) : ftl_load(p, c.offset, c.size);
            // Both directions refuse with 81, a result of this layer and not one passed up from
            // the storage.
            EXPECT_EQ(r, 81u);
            ASSERT_EQ(trace_sim_count(), 1u);
            EXPECT_EQ(trace_sim_text(0),
                      fmt("!!!%s: Failed, offset %d, size %d, pdata %s",
                          save ? "ftl_save" : "ftl_load", c.offset, c.size, ptr(p).c_str()));
            EXPECT_EQ(trace_sim_type(0), kError);
        }
    }
    // The counters of the simulated storage also include failed calls, so 0 means that no request
    // got that far.
    EXPECT_EQ(ftl_sim_save_count(), 0u);
    EXPECT_EQ(ftl_sim_load_count(), 0u);
}

TEST_F(FtlStore, OffsetsCountFromTheEndOfTheStackArea)
{
    ASSERT_TRUE(ftl_config_stack_end_offset(400));
    EXPECT_EQ(trace_sim_text(0), std::string("!**ftl_config_stack_end_offset: offset 400"));
    EXPECT_EQ(trace_sim_type(0), kNotable);
    // Setting the end of the stack area also sets the start of the application's area.
    EXPECT_EQ(ftl_start_offset, 400);

    trace_sim_clear();
    EXPECT_EQ(ftl_save(data.data(), 8, 4), 0u);
    EXPECT_EQ(trace_sim_text(0), std::string("ftl_save: offset[400+8]:size 4, data 01020304"));
    EXPECT_EQ(trace_sim_type(0), kPlain);
    uint8_t raw[4] = {};
    // Reads the storage directly at 400 + 8 = 408. A load through the same layer could not show an
    // error made alike in both directions.
    ASSERT_TRUE(ftl_sim_peek(408, raw, 4));
    EXPECT_EQ(0, std::memcmp(raw, data.data(), 4));

    uint8_t back[4] = {};
    trace_sim_clear();
    EXPECT_EQ(ftl_load(back, 8, 4), 0u);
    EXPECT_EQ(0, std::memcmp(back, data.data(), 4));
    EXPECT_EQ(trace_sim_text(0), std::string("ftl_load: offset[400+8]:size 4, data 01020304"));
}

TEST_F(FtlStore, StartOffsetStaysInsideTheStackArea)
{
    ASSERT_TRUE(ftl_config_stack_end_offset(400));
    const struct {
        uint16_t offset;
        bool ok;
        const char* text;
    } cases[] = {
        {404, false, "!!!ftl_config_start_offset: Failde, offset 404 > ftl_stack_end_offset 400"},
        {398, false, "!!!ftl_config_start_offset: Invalid offset 398"},
        {400, true, "!**ftl_config_start_offset: offset 400"},
        {200, true, "!**ftl_config_start_offset: offset 200"},
    };
    // The start may equal the end of the stack area or lie below it, but not above, and must be a
    // multiple of 4. The last case leaves it at 200 for the checks below.
    for (const auto& c : cases) {
        trace_sim_clear();
        EXPECT_EQ(ftl_config_start_offset(c.offset), c.ok) << c.offset;
        EXPECT_EQ(trace_sim_text(0), std::string(c.text));
        EXPECT_EQ(trace_sim_type(0), c.ok ? kNotable : kError);
    }
    EXPECT_EQ(ftl_start_offset, 200);
    EXPECT_EQ(ftl_stack_end_offset, 400);

    // a new end of the stack area moves the application's area with it
    trace_sim_clear();
    EXPECT_FALSE(ftl_config_stack_end_offset(402));
    EXPECT_EQ(trace_sim_text(0), std::string("!!!ftl_config_stack_end_offset: Invalid offset 402"));
    // A refused end offset must leave the start as it was.
    EXPECT_EQ(ftl_start_offset, 200);
    EXPECT_TRUE(ftl_config_stack_end_offset(800));
    // The start follows to 800 even though it had been set to 200 separately, so a start of one's
    // own has to be set after the end.
    EXPECT_EQ(ftl_start_offset, 800);
}

TEST_F(FtlStore, StorageFailuresAreReturnedAsTheyCame)
{
    ftl_sim_fail_save(1, FTL_ERR_IO);
    EXPECT_EQ(ftl_save(data.data(), 0, 8), uint32_t(FTL_ERR_IO));
    EXPECT_TRUE(has_trace("!!!ftl_save: Failed, ret 4"));

    uint8_t back[8];
    trace_sim_clear();
    EXPECT_EQ(ftl_load(back, 0, 8), uint32_t(FTL_ERR_NOT_FOUND));  // the failed save left nothing
    EXPECT_EQ(trace_sim_text(0), std::string("!!!ftl_load: Failed, ret 3"));

    ASSERT_EQ(ftl_save(data.data(), 0, 8), 0u);
    ftl_sim_fail_load(1, 0x99);
    // 0x99 is no result this layer produces itself, so it must have been passed on unchanged.
    EXPECT_EQ(ftl_load(back, 0, 8), 0x99u);
    EXPECT_EQ(ftl_load(back, 0, 8), 0u);
    EXPECT_EQ(0, std::memcmp(back, data.data(), 8));
}

TEST_F(FtlStore, AreaPastTheEndOfTheSpaceDoesNotWrapIntoTheStackArea)
{
    ftl_sim_reset(0x10000);
    // The application's area starts at 0xFF00 in a space of 0x10000, so it has 0x100 bytes and its
    // last word is at offset 0xFC.
    ASSERT_TRUE(ftl_config_stack_end_offset(0xFF00));
    const uint8_t zeros[8] = {};
    // the last word of the space is the application's
    EXPECT_EQ(ftl_save(data.data(), 0xFC, 4), 0u);
    // one word further would land at offset 0, in the stack's own area
    trace_sim_clear();
    // 0xFF00 + 0x100 is 0x10000, which becomes 0 in 16 bits, so the check has to be made on the
    // wider sum.
    EXPECT_EQ(ftl_save(data.data(), 0x100, 4), 81u);
    EXPECT_EQ(trace_sim_text(0),
              std::string("!!!ftl_save: Failed, offset 256, size 4, pdata " + ptr(data.data())));
    // This request starts inside the area but would end at 0x10004, so the end has to be checked
    // and not just the start.
    EXPECT_EQ(ftl_save(data.data(), 0xFC, 8), 81u);
    EXPECT_EQ(ftl_load(data.data(), 0xFC, 8), 81u);
    uint8_t raw[8];
    ASSERT_TRUE(ftl_sim_peek(0, raw, 8));
    EXPECT_EQ(0, std::memcmp(raw, zeros, 8));
    // Only the first save reached the storage. The two refused ones were stopped before it.
    EXPECT_EQ(ftl_sim_save_count(), 1u);
}

}  // namespace
