// The local data sources (littlefs file, FAT file, application buffer) as one table: the same
// reads against each, then what differs (names, flags, faults of the file systems, the
// descriptor table of BufferSource).

#include <memory>
#include <string>
#include <vector>

#include "local_sources.h"
#include "media_test.h"
#include "peer.h"

namespace {

using namespace vorna::media;

std::string pattern(size_t n)
{
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + 3) & 0xFF);
    return s;
}

enum class Kind { Lfs, Fat, Buffer };

const char* kind_name(Kind k)
{
    return k == Kind::Lfs ? "LFSFileSource" : k == Kind::Fat ? "FileSource" : "BufferSource";
}

class LocalSources : public mediatest::MediaTest, public ::testing::WithParamInterface<Kind> {
   protected:
    void SetUp() override
    {
        MediaTest::SetUp();
        media_sim::fs_root(dir_.path());
        data_ = pattern(1000);
        nettest::write_file(dir_.path() + "/a.mp3", data_);
        desc_.size = int32_t(data_.size());
        desc_.data = uintptr_t(data_.data());
        ASSERT_EQ(BufferSource::RegisterDescriptor(&desc_), 0);
    }
    void TearDown() override
    {
        BufferSource::UnregisterDescriptor(&desc_);
        EXPECT_EQ(media_sim::lfs_open_files(), 0);
        EXPECT_EQ(media_sim::fat_open_files(), 0);
        EXPECT_EQ(media_sim::lfs_mounts(), 0);
        MediaTest::TearDown();
    }
    // The 1000-byte stream of this kind; missing: a name that is no file (or no descriptor).
    sptr<DataSource> make(bool missing = false)
    {
        switch (GetParam()) {
            case Kind::Lfs:
                return new LFSFileSource(missing ? "/none.mp3" : "/a.mp3");
            case Kind::Fat:
                return new FileSource(missing ? "/none.mp3" : "/a.mp3");
            case Kind::Buffer:
                return new BufferSource(
                    std::to_string(missing ? uintptr_t(&desc_) + 4 : uintptr_t(&desc_)).c_str());
        }
        return nullptr;
    }
    nettest::TempDir dir_;
    std::string data_;
    BufferSourceDescriptor desc_{};
};

TEST_P(LocalSources, ReadsWithinAndAtTheEnd)
{
    sptr<DataSource> s = make();
    EXPECT_EQ(s->Check(), 0);
    long len = 0;
    EXPECT_EQ(s->GetLength(&len), 0);
    EXPECT_EQ(len, 1000);
    char buf[64];
    struct Case {
        long offset;
        int32_t result;
    } cases[] = {{0, 64}, {500, 64}, {990, 10}, {1000, 0}, {5000, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(s->ReadAt(c.offset, buf, sizeof buf), c.result);
        if (c.result > 0) {
            EXPECT_EQ(std::string(buf, size_t(c.result)),
                      data_.substr(size_t(c.offset), size_t(c.result)));
        }
    }
    // arguments the sources refuse: a negative offset, no buffer, nothing to read
    EXPECT_EQ(s->ReadAt(-1, buf, sizeof buf), -22);
    EXPECT_EQ(s->ReadAt(0, nullptr, 10), -38);
    EXPECT_EQ(s->ReadAt(0, buf, 0), -38);
    long status = 0, bw = 7;
    EXPECT_EQ(s->GetCachedDataSize(&status), 0);
    EXPECT_EQ(status, -19);
    EXPECT_EQ(s->GetEstimatedBandwidth(&bw), -19);
    EXPECT_EQ(bw, 0);
    EXPECT_EQ(s->GetSourceFlags(), GetParam() == Kind::Buffer ? 8u : 4u);
}

TEST_P(LocalSources, MissingStreamIsNotInitialisedEverywhere)
{
    sptr<DataSource> s = make(true);
    char buf[16];
    long len = 123;
    EXPECT_EQ(s->Check(), -19);
    EXPECT_EQ(s->ReadAt(0, buf, sizeof buf), -19);
    EXPECT_EQ(s->GetLength(&len), -19);
    EXPECT_EQ(len, 123);
    if (GetParam() != Kind::Buffer) {
        EXPECT_TRUE(media_sim::log_has(kind_name(GetParam()), "open fail[/none.mp3]", 6));
    }
}

TEST_P(LocalSources, NamesTheirPath)
{
    sptr<DataSource> s = make();
    std::string expected = GetParam() == Kind::Buffer
                               ? "BufferSource(" + std::to_string(uintptr_t(&desc_)) + ")"
                               : std::string(kind_name(GetParam())) + "(/a.mp3)";
    EXPECT_STREQ(s->ToString().c_str(), expected.c_str());
    sptr<DataSource> null;
    switch (GetParam()) {
        case Kind::Lfs:
            null = new LFSFileSource(nullptr);
            break;
        case Kind::Fat:
            null = new FileSource(nullptr);
            break;
        case Kind::Buffer:
            null = new BufferSource(nullptr);
            break;
    }
    EXPECT_STREQ(null->ToString().c_str(), "<null>");
    EXPECT_EQ(null->Check(), -19);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LocalSources, ::testing::Values(Kind::Lfs, Kind::Fat, Kind::Buffer),
                         [](const ::testing::TestParamInfo<Kind>& i) {
                             return std::string(kind_name(i.param));
                         });

// ---- the two file sources -----------------------------------------------------------------------

class FileSources : public LocalSources {};

TEST_P(FileSources, DescriptorConstructorHoldsNoFile)
{
    sptr<DataSource> s = GetParam() == Kind::Lfs ? sptr<DataSource>(new LFSFileSource(3, 0, 100))
                                                 : sptr<DataSource>(new FileSource(3, 0, 100));
    long len = 5;
    EXPECT_EQ(s->Check(), -19);
    EXPECT_EQ(s->GetLength(&len), -19);
    EXPECT_STREQ(s->ToString().c_str(), "");
    EXPECT_TRUE(media_sim::log_has(kind_name(GetParam()), "RTOS not support ", 3));
}

TEST_P(FileSources, FailedSeekIsAnUnknownErrorAndTheNextReadWorks)
{
    sptr<DataSource> s = make();
    char buf[8];
    media_sim::fs_fail_nth(
        GetParam() == Kind::Lfs ? media_sim::FsCall::LfsSeek : media_sim::FsCall::FatSeek, 1);
    EXPECT_EQ(s->ReadAt(100, buf, sizeof buf), INT32_MIN);
    const char* text =
        GetParam() == Kind::Lfs ? "rewind to 100 failed, result=-5" : "rewind to 100 failed";
    EXPECT_TRUE(media_sim::log_has(kind_name(GetParam()), text, 6));
    EXPECT_EQ(s->ReadAt(100, buf, sizeof buf), 8);
    EXPECT_EQ(std::string(buf, 8), data_.substr(100, 8));
}

TEST_P(FileSources, FailedReadIsAnErrorNotTheEnd)
{
    sptr<DataSource> s = make();
    char buf[8];
    if (GetParam() == Kind::Lfs) {
        media_sim::fs_fail_nth(media_sim::FsCall::LfsRead, 1);
        // littlefs's own error
        EXPECT_EQ(s->ReadAt(0, buf, sizeof buf), LFS_ERR_IO);
    } else {
        media_sim::fs_fail_nth(media_sim::FsCall::FatRead, 1);
        EXPECT_EQ(s->ReadAt(0, buf, sizeof buf), INT32_MIN);
    }
    EXPECT_EQ(s->ReadAt(0, buf, sizeof buf), 8);
}

TEST_P(FileSources, AllocationFailureLeavesAnUnusableSource)
{
    // each allocation of the construction in turn: the source is whole or refuses every read,
    // and gives back what it took
    std::string text = std::string("fail to alloc ") + kind_name(GetParam()) + "[FIL].";
    bool refused = false;
    for (uint32_t n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        media_sim::log_clear();
        uint32_t blocks = os_sim_mem_blocks();
        {
            os_sim_mem_fail_nth(n);
            sptr<DataSource> s = make();
            os_sim_mem_fail_nth(0);
            char buf[4];
            if (media_sim::log_has(kind_name(GetParam()), text, 6)) {
                refused = true;
                EXPECT_EQ(s->Check(), -19);
                EXPECT_EQ(s->ReadAt(0, buf, sizeof buf), -19);
            } else {
                EXPECT_EQ(s->Check(), 0);
                EXPECT_EQ(s->ReadAt(0, buf, sizeof buf), 4);
            }
        }
        EXPECT_EQ(os_sim_mem_blocks(), blocks);
    }
    EXPECT_TRUE(refused);
}

TEST_P(FileSources, OpenFailureInjectedIsLoggedAndHoldsNothing)
{
    media_sim::fs_fail_nth(
        GetParam() == Kind::Lfs ? media_sim::FsCall::LfsOpen : media_sim::FsCall::FatOpen, 1);
    sptr<DataSource> s = make();
    EXPECT_EQ(s->Check(), -19);
    EXPECT_TRUE(media_sim::log_has(kind_name(GetParam()), "open fail[/a.mp3]", 6));
}

TEST_P(FileSources, FreedSourcesGiveTheirFilesBack)
{
    // more sources, one after the other, than FatFs has lock slots
    for (int i = 0; i < 3 * media_sim::kFatLockSlots; ++i) {
        SCOPED_TRACE(i);
        sptr<DataSource> s = make();
        ASSERT_EQ(s->Check(), 0);
    }
    EXPECT_EQ(media_sim::fat_open_files(), 0);
    EXPECT_EQ(media_sim::lfs_open_files(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileSources, ::testing::Values(Kind::Lfs, Kind::Fat),
                         [](const ::testing::TestParamInfo<Kind>& i) {
                             return std::string(kind_name(i.param));
                         });

// ---- BufferSource ------------------------------------------------------------------------------

using BufferSources = mediatest::MediaTest;

TEST_F(BufferSources, OnlyRegisteredDescriptorsAreRead)
{
    std::string data = pattern(100);
    BufferSourceDescriptor negative{-1, uintptr_t(data.data())};
    BufferSourceDescriptor good{int32_t(data.size()), uintptr_t(data.data())};
    BufferSourceDescriptor unregistered{int32_t(data.size()), uintptr_t(data.data())};
    ASSERT_EQ(BufferSource::RegisterDescriptor(&negative), 0);
    ASSERT_EQ(BufferSource::RegisterDescriptor(&good), 0);
    struct Case {
        std::string url;
        int32_t check;
    } cases[] = {
        {std::to_string(uintptr_t(&good)), 0},
        // a negative size
        {std::to_string(uintptr_t(&negative)), -19},
        // an address nobody registered, and texts that are no decimal address
        {std::to_string(uintptr_t(&unregistered)), -19},
        {std::to_string(uintptr_t(&good)) + "x", -19},
        {"-" + std::to_string(uintptr_t(&good)), -19},
        {"", -19},
        {"99999999999999999999999999", -19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        BufferSource s(c.url.c_str());
        EXPECT_EQ(s.Check(), c.check);
        char buf[10];
        EXPECT_EQ(s.ReadAt(95, buf, sizeof buf), c.check == 0 ? 5 : -19);
    }
    BufferSource::UnregisterDescriptor(&good);
    BufferSource after(std::to_string(uintptr_t(&good)).c_str());
    EXPECT_EQ(after.Check(), -19);
    BufferSource::UnregisterDescriptor(&negative);
}

TEST_F(BufferSources, TableHoldsEightDescriptors)
{
    BufferSourceDescriptor d[BufferSource::kMaxDescriptors + 1] = {};
    for (int i = 0; i < BufferSource::kMaxDescriptors; ++i)
        EXPECT_EQ(BufferSource::RegisterDescriptor(&d[i]), 0);
    EXPECT_EQ(BufferSource::RegisterDescriptor(&d[BufferSource::kMaxDescriptors]), -12);
    EXPECT_EQ(BufferSource::RegisterDescriptor(nullptr), -22);
    for (auto& x : d) BufferSource::UnregisterDescriptor(&x);
    EXPECT_EQ(BufferSource::RegisterDescriptor(&d[BufferSource::kMaxDescriptors]), 0);
    BufferSource::UnregisterDescriptor(&d[BufferSource::kMaxDescriptors]);
}

}  // namespace
