// Memory-control lines of a configuration file as the layers below use them: the first
// read/write region as working memory, no-access regions refused, and a file without regions.
#include <gtest/gtest.h>

#include <string>

#include "console_support.h"
#include "zor_ep_dbg.h"
#include "zor_ep_parse_conf.h"

namespace {

using console_test::ConsoleTest;

class McLines : public ConsoleTest {
   protected:
    void read_conf(const std::string& text)
    {
        write("zor_probe0.cfg", "IDE_TEST_MODE YES\n" + text);
        argc_buf = 0;
        argv_buf = nullptr;
        ASSERT_EQ(zor_ep_parse_conf(0, &config[0], 0), 1);
    }
    void TearDown() override
    {
        while (config[0].mc_header != nullptr) {
            ZOR_ADDR_LINK* n = config[0].mc_header;
            config[0].mc_header = zor_ep_addrlink_del(&config[0].mc_header, &n);
        }
        ConsoleTest::TearDown();
    }
};

TEST_F(McLines, TheFirstReadWriteRegionInFileOrder)
{
    struct row {
        const char* lines;
        BOOL found;
        unsigned int base, top;
    } rows[] = {
        {"MC 80000000 80ffffff\n", 1, 0x80000000, 0x80FFFFFF},
        {"MC 0 fff RO DMA\nMC a0000000 a0000fff WR\n", 1, 0xA0000000, 0xA0000FFF},
        {"MC 0 fff XYZ DMA\n", 1, 0, 0xFFF},  // an unknown first word is read/write
        {"MC 0 fff WER\nMC 1000 1fff NONE\nMC 2000 2fff\nMC 3000 3fff\n", 1, 0x2000, 0x2FFF},
        {"MC 0 fff RO\nMC 1000 1fff WRL\n", 0, 0, 0},
        {"port 1234\n", 0, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.lines);
        read_conf(r.lines);
        unsigned int base = 1, top = 1;
        testing::internal::CaptureStdout();
        EXPECT_EQ(zor_ep_get_fst_mem(&config[0], &base, &top), r.found);
        testing::internal::GetCapturedStdout();
        if (r.found) {
            EXPECT_EQ(base, r.base);
            EXPECT_EQ(top, r.top);
        } else {
            EXPECT_EQ(base, 1u);  // nothing stored
        }
    }
}

TEST_F(McLines, NoAccessRegionsAreRefused)
{
    read_conf("MC 80000000 8fffffff WR\nMC b800 bfff NONE\nMC 0 fff WR\nMC 800 1fff NON DMA\n");
    struct row {
        unsigned int addr;
        BOOL valid;
    } rows[] = {
        {0xB7FF, 1}, {0xB800, 0}, {0xBFFF, 0},
        {0xC000, 1}, {0x0100, 1}, {0x0800, 0},  // inside a read/write region and a no-access one
        {0x1FFF, 0}, {0x2000, 1}, {0x80000000, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.addr);
        testing::internal::CaptureStdout();
        EXPECT_EQ(zor_ep_dbg_addr_invalid(r.addr), r.valid);
        const std::string out = testing::internal::GetCapturedStdout();
        if (r.valid) {
            EXPECT_EQ(out, "");
        } else {
            char msg[160];
            std::snprintf(msg, sizeof msg,
                          "Address: 0x%08x can't be write & read , please check the MC setting "
                          "in zor_probe0.cfg!\n",
                          r.addr);
            EXPECT_EQ(out, msg);
        }
    }
}

TEST_F(McLines, WithoutARegionTheWorkingMemoryIsMissing)
{
    FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    struct row {
        const char* lines;
        BOOL dbg_mes_show;
        const char* console;
        const char* log;
    } rows[] = {
        {"port 1\n", 1, "No read/write address valid !!!\n", "No read/write address valid !!!"},
        {"port 1\n", 0, "", "No read/write address valid !!!"},
        {"MC 0 fff RO\n", 1, "", "read/write memory link look up failed!\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.lines);
        read_conf(r.lines);
        config[0].dbg_mes_show = r.dbg_mes_show;
        config[0].log_file_hdl = log;
        config[0].wr_dbg2file = 1;
        std::rewind(log);
        testing::internal::CaptureStdout();
        EXPECT_EQ(zor_ep_get_fst_mem(&config[0], nullptr, nullptr), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.console);
        config[0].wr_dbg2file = 0;
        config[0].log_file_hdl = nullptr;
        std::fflush(log);
        const long n = std::ftell(log);
        std::rewind(log);
        std::string text(static_cast<size_t>(n), '\0');
        ASSERT_EQ(std::fread(text.data(), 1, text.size(), log), text.size());
        EXPECT_EQ(text, r.log);
    }
    std::fclose(log);
}

}  // namespace
