// The host FTL: what a load gives back, the refused requests, faults on the n-th call and the
// backing file across a reboot.

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ftl.h"
#include "soc_test.h"

using namespace soctest;

namespace {

// Saves and loads go straight to the simulated storage. `a` and `b` differ in every byte, so a mix
// of old and new data shows up at once.
class Ftl : public SocTest {
   protected:
    std::array<uint8_t, 8> a{1, 2, 3, 4, 5, 6, 7, 8};
    std::array<uint8_t, 8> b{0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87};
    std::vector<uint8_t> load(uint16_t offset, uint16_t size, uint32_t* result = nullptr)
    {
        // 0xEE occurs in neither `a` nor `b`, so bytes that a load did not write can be
        // recognised.
        std::vector<uint8_t> out(size, 0xEE);
        const uint32_t r = ftl_load_from_storage(out.data(), offset, size);
        if (result) *result = r;
        return out;
    }
};

TEST_F(Ftl, LoadGivesWhatWasLastSaved)
{
    ASSERT_EQ(ftl_save_to_storage(a.data(), 16, 8), uint32_t(FTL_OK));
    // The second save covers 20 to 23 of the 16 to 23 saved before, so the load has to combine
    // both.
    ASSERT_EQ(ftl_save_to_storage(b.data(), 20, 4), uint32_t(FTL_OK));  // over a's second word
    uint32_t r = 0;
    EXPECT_EQ(load(16, 8, &r), (std::vector<uint8_t>{1, 2, 3, 4, 0xF0, 0xE1, 0xD2, 0xC3}));
    EXPECT_EQ(r, uint32_t(FTL_OK));
    EXPECT_EQ(load(20, 4), (std::vector<uint8_t>{0xF0, 0xE1, 0xD2, 0xC3}));
}

TEST_F(Ftl, AreasNeverSavedAreNotFound)
{
    // Bytes 16 to 23 are now saved. A load from 12 or from 20 covers four of them and four that
    // were not.
    ASSERT_EQ(ftl_save_to_storage(a.data(), 16, 8), uint32_t(FTL_OK));
    const struct {
        uint16_t offset, size;
    } cases[] = {{0, 4}, {12, 8}, {20, 8}, {24, 4}};  // nothing, and areas half saved
    for (const auto& c : cases) {
        uint32_t r = 0;
        // The buffer must be untouched even where half of the area exists: a load gives everything
        // or nothing.
        EXPECT_EQ(load(c.offset, c.size, &r), std::vector<uint8_t>(c.size, 0xEE)) << c.offset;
        EXPECT_EQ(r, uint32_t(FTL_ERR_NOT_FOUND)) << c.offset;
    }
}

TEST_F(Ftl, BadRequestsAreRefused)
{
    // A small space of 0x100 bytes brings its end within reach: 0xFC + 4 just fits, 0xFC + 8 ends
    // at 0x104.
    ftl_sim_reset(0x100);
    const struct {
        bool null;
        uint16_t offset, size;
        uint32_t result;
    } cases[] = {
        {true, 0, 4, FTL_ERR_PARAM},      {false, 0, 0, FTL_ERR_PARAM},
        {false, 2, 4, FTL_ERR_PARAM},     {false, 0, 6, FTL_ERR_PARAM},
        {false, 0xFC, 4, FTL_OK},         {false, 0xFC, 8, FTL_ERR_RANGE},
        {false, 0x100, 4, FTL_ERR_RANGE},
    };
    for (const auto& c : cases) {
        void* p = c.null ? nullptr : a.data();
        EXPECT_EQ(ftl_save_to_storage(p, c.offset, c.size), c.result) << c.offset << "/" << c.size;
        // The load at 0xFC succeeds only because the save just above has filled that area, so the
        // order of the two calls matters.
        EXPECT_EQ(ftl_load_from_storage(p, c.offset, c.size), c.result)
            << c.offset << "/" << c.size;
    }
    uint8_t out[4];
    EXPECT_TRUE(ftl_sim_peek(0xFC, out, 4));
    EXPECT_FALSE(ftl_sim_peek(0xFC, out, 5));
    // An offset beyond the end is refused even for a size of 0.
    EXPECT_FALSE(ftl_sim_peek(0x101, out, 0));
}

TEST_F(Ftl, NthSaveFailsAndTouchesNothing)
{
    ASSERT_EQ(ftl_save_to_storage(a.data(), 0, 8), uint32_t(FTL_OK));
    // The count starts with the next call, so the save above does not matter: the first one below
    // passes and the second fails with 0x77.
    ftl_sim_fail_save(2, 0x77);
    EXPECT_EQ(ftl_save_to_storage(b.data(), 8, 8), uint32_t(FTL_OK));
    EXPECT_EQ(ftl_save_to_storage(b.data(), 0, 8), 0x77u);
    EXPECT_EQ(ftl_save_to_storage(b.data(), 16, 8), uint32_t(FTL_OK));  // one fault only
    EXPECT_EQ(load(0, 8), std::vector<uint8_t>(a.begin(), a.end()));
    // Failed calls are counted too: one save before the fault was set and three after.
    EXPECT_EQ(ftl_sim_save_count(), 4u);

    ftl_sim_fail_load(1, 0x55);
    uint32_t r = 0;
    EXPECT_EQ(load(0, 8, &r), std::vector<uint8_t>(8, 0xEE));
    EXPECT_EQ(r, 0x55u);
    EXPECT_EQ(load(0, 8, &r), std::vector<uint8_t>(a.begin(), a.end()));
    // These are the load that checked the saves, the failed one and the one repeated after it.
    EXPECT_EQ(ftl_sim_load_count(), 3u);

    ftl_sim_fail_save(1, 0x77);
    ftl_sim_fail_save(0, 0);  // switched off again
    EXPECT_EQ(ftl_save_to_storage(b.data(), 0, 8), uint32_t(FTL_OK));
}

TEST_F(Ftl, BackingFileBringsTheAreasBackAfterAReboot)
{
    const std::string path = test_file("ftl");
    // An image left by an earlier run would otherwise be attached with its old contents.
    std::remove(path.c_str());
    ASSERT_TRUE(ftl_sim_attach_file(path.c_str()));
    ASSERT_EQ(ftl_save_to_storage(a.data(), 32, 8), uint32_t(FTL_OK));
    ftl_sim_fail_save(1, 0x66);
    ASSERT_EQ(ftl_save_to_storage(b.data(), 32, 8), 0x66u);  // not written through either

    ftl_sim_reset(0);  // reboot: RAM forgotten
    uint32_t r = 0;
    // The reset also drops the link to the file, so nothing is found until the file is attached
    // again.
    load(32, 8, &r);
    EXPECT_EQ(r, uint32_t(FTL_ERR_NOT_FOUND));
    ASSERT_TRUE(ftl_sim_attach_file(path.c_str()));
    EXPECT_EQ(load(32, 8, &r), std::vector<uint8_t>(a.begin(), a.end()));
    EXPECT_EQ(r, uint32_t(FTL_OK));
    load(40, 4, &r);
    EXPECT_EQ(r, uint32_t(FTL_ERR_NOT_FOUND));  // what was never saved stays unsaved

    // a file of another size, or not written by this FTL, is refused and left alone
    ftl_sim_reset(0x100);
    // The image was written for the default size and the space is now 0x100 bytes, so the two do
    // not match.
    EXPECT_FALSE(ftl_sim_attach_file(path.c_str()));
    const std::string junk = test_file("junk");
    // The temporary stream is destroyed at the end of this statement, which closes the file, so
    // its contents are written before the attach reads it.
    std::ofstream(junk, std::ios::binary) << "not an FTL image";
    ftl_sim_reset(0);
    EXPECT_FALSE(ftl_sim_attach_file(junk.c_str()));
    // Attaching the first image again shows that the refusal above did not alter it.
    ASSERT_TRUE(ftl_sim_attach_file(path.c_str()));
    EXPECT_EQ(load(32, 8), std::vector<uint8_t>(a.begin(), a.end()));
}

TEST_F(Ftl, SaveThatTheFileCannotTakeKeepsTheOldData)
{
    const std::string dir = test_file("dir");
    const std::string path = dir + "/image.ftl";
    // Clears what an interrupted run may have left, as mkdir fails on an existing directory. The
    // file goes first because rmdir removes only empty directories.
    std::remove(path.c_str());
    rmdir(dir.c_str());
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_TRUE(ftl_sim_attach_file(path.c_str()));
    ASSERT_EQ(ftl_save_to_storage(a.data(), 0, 8), uint32_t(FTL_OK));
    ASSERT_EQ(std::remove(path.c_str()), 0);
    ASSERT_EQ(rmdir(dir.c_str()), 0);  // the medium is gone
    // One save replaces existing data and the next one adds a new area. Neither may show up in
    // later loads once the write to the file has failed.
    EXPECT_EQ(ftl_save_to_storage(b.data(), 0, 8), uint32_t(FTL_ERR_IO));
    EXPECT_EQ(ftl_save_to_storage(b.data(), 8, 4), uint32_t(FTL_ERR_IO));
    EXPECT_EQ(load(0, 8), std::vector<uint8_t>(a.begin(), a.end()));
    uint32_t r = 0;
    load(8, 4, &r);
    EXPECT_EQ(r, uint32_t(FTL_ERR_NOT_FOUND));
}

}  // namespace
