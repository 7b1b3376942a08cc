// The debug-handler loader against probesim's probe memory (dummy images of the fixtures), its
// failures (missing, oversized, a corrupted read-back), and the start-up memory writer and reader
// through a recording back-end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sim_slot.h"
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_backend.h"
#include "zor_ep_probe_fw.h"
#include "zor_ep_probe_map.h"

using simslot::Sim;

namespace {

std::vector<unsigned char> read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), {});
}

unsigned int be_word(const std::vector<unsigned char>& b, size_t i)
{
    unsigned int w = 0;
    for (size_t k = 0; k < 4; ++k) w |= (4 * i + k < b.size() ? b[4 * i + k] : 0u) << (24 - 8 * k);
    return w;
}

// Runs in a directory of its own, so that the loader's file search finds what the test puts there.
class Loader : public testing::Test {
   protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/zor_fw_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override
    {
        ASSERT_EQ(chdir(old_), 0);
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    void put_fixture(const char* name)
    {
        std::vector<unsigned char> b = read_file(std::string(ZOR_FW_FIXTURES) + "/" + name);
        ASSERT_FALSE(b.empty()) << name;
        put(name, b);
    }
    void put(const char* name, const std::vector<unsigned char>& b)
    {
        std::ofstream f(name, std::ios::binary);
        f.write(reinterpret_cast<const char*>(b.data()), (std::streamsize)b.size());
    }
    // The loader's core identification prints its register values with DBG_MESSAGE_SHOW;
    // the loader's own messages are what these tests read.
    static void mips(unsigned cpu)
    {
        config[0].cpu_type = cpu;
        config[0].is_mips = 1;
        config[0].init_times = 0;
        config[0].dbg_mes_show = 0;
    }
    std::string load(BOOL* ok)
    {
        testing::internal::CaptureStdout();
        *ok = zor_ep_probe_fmwr_init();
        return testing::internal::GetCapturedStdout();
    }
    std::string dir_;
    char old_[4096] = {};
};

TEST_F(Loader, DummyImageLoadsVerifiesAndClearsTheMailbox)
{
    Sim sim(0x16, "mips");
    put_fixture("zor_ep_fw_mips4k.bin");
    mips(0x4000);
    BOOL ok = 0;
    std::string out = load(&ok);
    ASSERT_TRUE(ok) << out;
    EXPECT_EQ(out, "Firmware download success! \n");
    EXPECT_EQ(config[0].ejtag_ver, 0x40000000);
    EXPECT_EQ(config[0].dma_sup, 0);
    // The first load records the core's Implementation and IDCODE registers.
    EXPECT_EQ(config[0].implement_reg[0], 0x40000000u);
    EXPECT_NE(config[0].idcode_reg[0], 0u);
    std::vector<unsigned char> img =
        read_file(std::string(ZOR_FW_FIXTURES) + "/zor_ep_fw_mips4k.bin");
    ASSERT_EQ(img.size(), 1030u);
    for (size_t i = 0; i < 128; ++i)
        EXPECT_EQ(sim.probe.peek_word(ZOR_EP_PMEM_MAILBOX + 4 * (unsigned)i), 0u) << i;
    for (size_t i = 128; i < 258; ++i)
        EXPECT_EQ(sim.probe.peek_word(ZOR_EP_PMEM_MAILBOX + 4 * (unsigned)i), be_word(img, i)) << i;
    // The tail: the last two bytes in the upper half, zeros below.
    EXPECT_EQ(be_word(img, 257) & 0xFFFF, 0u);
    EXPECT_EQ(sim.probe.peek_word(ZOR_EP_PMEM_MAILBOX + 4 * 258), 0u);
}

TEST_F(Loader, The9316KeepsItsFirstFourWords)
{
    Sim sim(0x16, "mips");
    put_fixture("zor_ep_fw_9316.bin");
    mips(0x9316);
    BOOL ok = 0;
    std::string out = load(&ok);
    ASSERT_TRUE(ok) << out;
    std::vector<unsigned char> img =
        read_file(std::string(ZOR_FW_FIXTURES) + "/zor_ep_fw_9316.bin");
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(sim.probe.peek_word(ZOR_EP_PMEM_MAILBOX + 4 * i), be_word(img, i));
    for (unsigned i = 4; i < 128; ++i)
        EXPECT_EQ(sim.probe.peek_word(ZOR_EP_PMEM_MAILBOX + 4 * i), 0u);
}

TEST_F(Loader, CorruptedReadBackEndsTheLoad)
{
    Sim sim(0x16, "mips", {"corrupt-read=0xFF200320"});
    put_fixture("zor_ep_fw_9460.bin");
    mips(0x9460);
    BOOL ok = 1;
    std::string out = load(&ok);
    EXPECT_FALSE(ok);  // the end returned (ERROR_NO_EXIT)
    std::vector<unsigned char> img =
        read_file(std::string(ZOR_FW_FIXTURES) + "/zor_ep_fw_9460.bin");
    char want[200];
    snprintf(want, sizeof want,
             "Write/read probe memory check error, firmware download failed!\n"
             "Write to memory address 0xff200320 ,value : 0x%x ; but read back value : 0x%x\n",
             be_word(img, 200), ~be_word(img, 200));
    EXPECT_EQ(out, want);
}

TEST_F(Loader, MissingAndOversizedImages)
{
    Sim sim(0x16, "mips");
    mips(0x9580);
    BOOL ok = 1;
    EXPECT_EQ(load(&ok), "Cannot open file zor_ep_fw_9580.bin!\n");
    EXPECT_FALSE(ok);
    put("zor_ep_fw_9580.bin", std::vector<unsigned char>(65537, 0x5A));
    EXPECT_EQ(load(&ok), "firmware size exceed buffer size !!!\n");
    EXPECT_FALSE(ok);
    put("zor_ep_fw_9580.bin", std::vector<unsigned char>(65536, 0x5A));
    std::string out = load(&ok);
    EXPECT_TRUE(ok) << out;
    EXPECT_EQ(sim.probe.peek_word(ZOR_EP_PMEM_MAILBOX + 4 * 16383), 0x5A5A5A5Au);
}

TEST_F(Loader, NothingToLoadForTheBusTracerOrDmaControl)
{
    Sim sim(0x16, "mips");
    mips(15);
    config[0].dma_sup = 0;
    BOOL ok = 0;
    EXPECT_EQ(load(&ok), "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(config[0].dma_sup, 1);
    mips(0x9460);
    config[0].dma_control = true;
    config[0].dma_sup = 0;
    EXPECT_EQ(load(&ok), "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(config[0].dma_sup, 1);
    // The core is identified (EJTAG scans), but probe memory is not touched.
    for (const probesim::Command& c : sim.link.engine().trace())
        EXPECT_TRUE(c.code == probesim::kRegRead || c.code == probesim::kRegWrite) << +c.code;
}

TEST_F(Loader, AnUndetectableCoreEndsTheProgram)
{
    Sim sim(0x16, "mips");
    mips(0xFFFFFFFF);
    BOOL ok = 1;
    std::string out = load(&ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(out.find("No processor type defined or been error defined !!!\n"
                         "0xffffffff defined, but get 0x") == 0)
        << out;
}

// ---- memory writer and reader ----------------------------------------------------------------

struct Requests {
    static std::vector<std::string>& heads()
    {
        static std::vector<std::string> v;
        return v;
    }
    static BOOL up_m(gdb_cmd* req)
    {
        heads().push_back(std::string(req->rec_buf, 16));
        EXPECT_EQ(req->rec_len, 16 + 2 * req->data_len);
        return TRUE;
    }
    static BOOL m(gdb_cmd* req)
    {
        heads().push_back(std::string(req->rec_buf, (size_t)req->rec_len));
        for (int i = 0; i < req->data_len; ++i) {
            req->send_buf[2 * i] = '4';
            req->send_buf[2 * i + 1] = '1';
        }
        req->send_len = 2 * req->data_len;
        return TRUE;
    }
};

class MemMove : public Loader {
   protected:
    void SetUp() override
    {
        Loader::SetUp();
        Requests::heads().clear();
        ops_ = zor_ep_backend_ops{};
        ops_.up_m = Requests::up_m;
        ops_.m = Requests::m;
        saved_ = zor_ep_backend_install(ZOR_EP_FAMILY_MIPS, &ops_);
    }
    void TearDown() override
    {
        zor_ep_backend_install(ZOR_EP_FAMILY_MIPS, saved_);
        Loader::TearDown();
    }
    zor_ep_backend_ops ops_;
    const zor_ep_backend_ops* saved_ = nullptr;
};

TEST_F(MemMove, WriterSplitsAFillIntoPieces)
{
    Sim sim(0x16, "mips");
    mips(0x9460);
    config[0].mem_wr_fill_value_defined = true;
    config[0].mem_wr_fill_value = 0x1A5;
    config[0].mem_wr_start_addr = 0x80000000;
    config[0].mem_wr_end_addr = 0x80000000 + 40000;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_mem_writer());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Requests::heads(), (std::vector<std::string>{
                                     "M80000000,03ff0:", "M80003ff0,03ff0:", "M80007fe0,01c60:"}));
    EXPECT_EQ(out.rfind("Write progress: 0%", 0), 0u) << out;
    EXPECT_NE(out.find("\b\b\b100%\n"), std::string::npos) << out;
}

TEST_F(MemMove, WriterRefusesAnEndBelowItsStart)
{
    Sim sim(0x16, "mips");
    mips(0x9460);
    config[0].mem_wr_fill_value_defined = true;
    config[0].mem_wr_start_addr = 0x80001000;
    config[0].mem_wr_end_addr = 0x80000fff;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_probe_mem_writer());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Memory writer end address 0x80000fff is below its start address 0x80001000, "
              "Memory writer will not run!!!\n");
    EXPECT_TRUE(Requests::heads().empty());
    // An empty range writes nothing and is no failure.
    config[0].mem_wr_end_addr = 0x80001000;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_mem_writer());
    (void)testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Requests::heads().empty());
}

TEST_F(MemMove, WriterFromAFileAndItsFailures)
{
    Sim sim(0x16, "mips");
    mips(0x9460);
    config[0].mem_wr_start_addr = 0x1000;
    snprintf(config[0].mem_wr_file_name, sizeof config[0].mem_wr_file_name, "%s", "data.bin");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_probe_mem_writer());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Read file data.bin error,Memory writer will not run!!!\n");
    put("data.bin", {});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_probe_mem_writer());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "File length error! Memory writer will not run!!!\n");
    put("data.bin", std::vector<unsigned char>(10, 0xAB));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_mem_writer());
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(Requests::heads(), (std::vector<std::string>{"M00001000,0000a:"}));
}

TEST_F(MemMove, ReaderWritesTheTargetBytesToAFile)
{
    Sim sim(0x16, "mips");
    mips(0x9460);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_mem_read2file("dump.bin", 0x80000000, 65536, FALSE));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Requests::heads(), (std::vector<std::string>{"m80000000,0ffc0", "m8000ffc0,00040"}));
    EXPECT_EQ(out.rfind("Read 0x10000 bytes to file dump.bin...\nRead progress: 0%", 0), 0u) << out;
    std::vector<unsigned char> got = read_file("dump.bin");
    EXPECT_EQ(got, std::vector<unsigned char>(65536, 0x41));
    // A piece that comes back as an error reply ends the file at the pieces before it.
    ops_.m = [](gdb_cmd* req) -> BOOL {
        if (!Requests::heads().empty() && Requests::heads().back() == "m80000000,0ffc0") {
            Requests::heads().push_back(std::string(req->rec_buf, (size_t)req->rec_len));
            std::memcpy(req->send_buf, "E01", 3);
            req->send_len = 3;
            return TRUE;
        }
        return Requests::m(req);
    };
    Requests::heads().clear();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_probe_mem_read2file("cut.bin", 0x80000000, 0x20000, FALSE));
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Requests::heads(), (std::vector<std::string>{"m80000000,0ffc0", "m8000ffc0,0ffc0"}));
    EXPECT_NE(out.find("\nMemory read failed at address 0x8000ffc0, cut.bin holds the 0xffc0 "
                       "bytes before it!\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("100%"), std::string::npos) << out;
    EXPECT_EQ(read_file("cut.bin"), std::vector<unsigned char>(0xffc0, 0x41));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_probe_mem_read2file("no/such/dir/x.bin", 0, 4, FALSE));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Create no/such/dir/x.bin error, Memory read will not run!!!\n");
}

}  // namespace
