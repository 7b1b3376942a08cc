// Memory-control regions set by "ymc" packets and the address constraint of test runs.
#include "arm_test.h"

namespace {

class arm_mc : public arm_test {
   protected:
    // Sends `packet`; returns the reply, with the console text in `out`.
    std::string y(const std::string& packet, BOOL expect, std::string* out = nullptr)
    {
        gdb_cmd& g = request(packet);
        testing::internal::CaptureStdout();
        EXPECT_EQ(zor_ep_dbg_arm_y(&g), expect) << packet;
        const std::string text = testing::internal::GetCapturedStdout();
        if (out) *out = text;
        return reply_text();
    }
    std::vector<std::tuple<unsigned long long, unsigned long long, int, BOOL>> regions() const
    {
        std::vector<std::tuple<unsigned long long, unsigned long long, int, BOOL>> v;
        for (const ZOR_ADDR_LINK* n = config[0].mc_header; n; n = n->next)
            v.emplace_back(n->addr_base, n->addr_top, n->attrib, n->acc_mode);
        return v;
    }
};

TEST_F(arm_mc, regions_are_added_and_changed)
{
    std::string out;
    EXPECT_EQ(y("ymc1000,2000", TRUE, &out), "OK");
    EXPECT_EQ(out, "Set MC region base: 0x00001000 ~ 0x00002000 Write & Read!\n");
    EXPECT_EQ(regions(), (decltype(regions()){{0x1000, 0x2000, 0, TRUE}}));
    // The same range again changes the same region.
    EXPECT_EQ(y("ymc1000,2000,non", TRUE, &out), "OK");
    EXPECT_EQ(out, "Set MC region base: 0x00001000 ~ 0x00002000 un-accessible!\n");
    EXPECT_EQ(y("yMC1000,2000,RO", TRUE, &out), "OK");
    EXPECT_EQ(out, "Set MC region base: 0x00001000 ~ 0x00002000 Read Only!\n");
    EXPECT_EQ(regions(), (decltype(regions()){{0x1000, 0x2000, 2, TRUE}}));
    // Overlapping the region's end: refused with the covered message.
    EXPECT_EQ(y("ymc1800,3000", TRUE, &out), "OK");
    EXPECT_EQ(out,
              "Address region base : 0x00001800 ~ 0x00003000 covered the MC region in cfg file!\n");
    EXPECT_EQ(y("ymc800,1800", TRUE, &out), "OK");  // its start
    EXPECT_NE(out.find("covered"), std::string::npos);
    // Inside a region is not an overlap: a separate region.
    EXPECT_EQ(y("ymc800,1000", TRUE), "OK");  // ends where the region starts: no overlap
    EXPECT_EQ(y("ymc1200,1800", TRUE), "OK");
    EXPECT_EQ(regions().size(), 3u);
    EXPECT_EQ(y("ymc2000,1000", TRUE, &out), "OK");
    EXPECT_EQ(out, "please check the range: Base address < Top address!\n");
    EXPECT_EQ(y("ymc5000,5000", TRUE), "OK");
    EXPECT_EQ(regions().size(), 3u);
}

TEST_F(arm_mc, attribute_words)
{
    struct word_case {
        const char* packet;
        int attrib;
        const char* text;
    };
    const word_case cases[] = {
        {"ymc10000,10010,WRL", 3, "Write Limited!"}, {"ymc10100,10110,wrx", 0, "Write & Read!"},
        {"ymc10200,10210,rw", 0, "Write & Read!"},   {"ymc10300,10310,Wer", 1, "Write Before ERS!"},
        {"ymc10400,10410,pwe", 3, "Write Limited!"}, {"ymc10500,10510,none", 4, "un-accessible!"},
        {"ymc10600,10610,xyz", 0, "Write & Read!"},  {"ymc10700,10710:ro", 0, "Write & Read!"},
        {"ymc10800,10810,", 0, "Write & Read!"},
    };
    for (const word_case& c : cases) {
        std::string out;
        EXPECT_EQ(y(c.packet, TRUE, &out), "OK");
        EXPECT_NE(out.find(c.text), std::string::npos) << c.packet << out;
        EXPECT_EQ(std::get<2>(regions().back()), c.attrib) << c.packet;
    }
}

TEST_F(arm_mc, bad_packets)
{
    std::string out;
    EXPECT_EQ(y("yx1000,2000", TRUE, &out), "E01");
    EXPECT_EQ(out, "Unknown y packet command!\n");
    EXPECT_EQ(y("y", TRUE), "E01");
    // A character that is no hex digit: no reply, and the client is dropped.
    for (const char* p : {"ymc10g0,2000", "ymc1000,20z0", "ymc1000", "ymc1000;2000"}) {
        EXPECT_EQ(y(p, FALSE), "") << p;
        EXPECT_EQ(req_.send_len, -7) << p;
    }
    EXPECT_TRUE(regions().empty());
}

TEST_F(arm_mc, test_run_constraint_table)
{
    struct addr_case {
        unsigned int addr;
        bool allowed;
    };
    const addr_case cases[] = {
        {0x0, false},        {0xFFFF, false},     {0x10000, true},     {0x2FFFFFFF, true},
        {0x30000000, false}, {0x7FFFFFFF, false}, {0x80000000, true},  {0x8CFFFFFF, true},
        {0x8D000000, false}, {0x90000000, true},  {0x90FFFFFF, true},  {0x91000000, false},
        {0xA0000000, true},  {0xAEFFFFFF, true},  {0xAF000000, false}, {0xB0000000, true},
        {0xBF7FFFFF, true},  {0xBF800000, false}, {0xBF80FFFF, false}, {0xBF810000, true},
        {0xBFFEFFFF, true},  {0xBFFF0000, false}, {0xC0000000, true},  {0xCFFFFFFF, true},
        {0xD0000000, false}, {0xFEFFFFFF, false}, {0xFF000000, true},  {0xFF100000, false},
        {0xFF200000, true},  {0xFF4FFFFF, true},  {0xFF500000, false}, {0xFFFFFFFF, false},
    };
    for (const addr_case& c : cases) {
        char packet[32];
        std::snprintf(packet, sizeof packet, "m%x,4", c.addr);
        gdb_cmd& g = request(packet);
        EXPECT_EQ(zor_ep_dbg_arm_dejagnu_constrain(&g), c.allowed ? 1 : 0) << packet;
        EXPECT_EQ(reply_text(), c.allowed ? "" : "E01") << packet;
    }
    // Every slot that is not MIPS is checked by the same table, RISC-V included.
    zor_ep_dbg_arm_install();
    config[0].is_riscv = TRUE;
    gdb_cmd& g = request("m8d000000,4");
    EXPECT_EQ(zor_ep_dbg_dejagnu_constrain(&g), 0);
    (void)zor_ep_backend_install(ZOR_EP_FAMILY_ARM, nullptr);
}

}  // namespace
