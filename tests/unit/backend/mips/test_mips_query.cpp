// The MIPS "q"/"Q" packets, the target-description transfer, "Y", "T" and "H" against
// probesim's core and handler: each row a packet and the exact reply, with the slot's fields
// that decide it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mips_sim.h"
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mips_query.h"
#include "zor_ep_dbg_mips_tdesc.h"
#include "zor_ep_global.h"

using mipssim::captured;
using mipssim::has;
using mipssim::script;
using mipssim::Sim;

namespace {

class Query : public testing::Test {
   protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
        ASSERT_EQ(chdir(ZOR_FW_FIXTURES), 0);
        buf_.assign(8192, '\0');
    }
    void TearDown() override { ASSERT_EQ(chdir(old_), 0); }

    void bring_up(Sim& sim)
    {
        (void)sim;
        BOOL ok = 0;
        const std::string out = captured([&] { ok = zor_ep_dbg_init(1); });
        ASSERT_TRUE(ok) << out;
    }
    std::string packet(const std::string& text, BOOL (*fn)(gdb_cmd*), BOOL* result = nullptr)
    {
        std::vector<char> rec(text.begin(), text.end());
        rec.push_back('\0');
        gdb_cmd req{};
        req.need_ack = 1;
        req.rec_buf = rec.data();
        req.rec_len = static_cast<int>(text.size());
        req.send_buf = buf_.data();
        req.send_len = -2;
        BOOL r = 0;
        out_ = captured([&] { r = fn(&req); });
        if (result) *result = r;
        if (req.send_len < 0) return "<none>";
        return std::string(buf_.data(), static_cast<size_t>(req.send_len));
    }

    char old_[4096] = {};
    std::vector<char> buf_;
    std::string out_;
};

constexpr const char* kXferFull = ";qXfer:memory-map:read-;QStartNoAckMode+;qXfer:features:read+";

TEST_F(Query, GeneralPackets)
{
    Sim sim(0x16, "mips", 0x4024);
    bring_up(sim);
    zor_ep_conf& c = config[0];
    struct {
        const char* packet;
        bool big;
        bool xml;
        long tm_out;
        std::string reply;
    } rows[] = {
        {"qSupported:multiprocess+;swbreak+", true, true, 2000,
         std::string("Endian=1;PacketSize=fffc") + kXferFull},
        {"qSupported:multiprocess+;swbreak+", false, false, 2000, "Endian=0;PacketSize=fffc;"},
        {"qSupported:multiprocess+;swbreak+", true, true, 20001, "PacketSize=ff"},
        {"qSupported", false, true, 2000, std::string("Endian=0;PacketSize=3ffc") + kXferFull},
        {"qsupported", true, false, 40000, "Endian=1;PacketSize=3ffc;"},
        {"qsupported:xyz", true, true, 2000, ""},
        {"qSize", true, true, 2000, "3ffc"},
        {"qSize", true, true, 64000, "255"},
        {"qsymbol::", true, true, 2000, "OK"},
        {"qC", true, true, 2000, "QC00000001"},
        {"qCx", true, true, 2000, ""},
        {"qfThreadInfo", true, true, 2000, "m1"},
        {"qsThreadInfo", true, true, 2000, "l"},
        {"qthreadextrainfo,1", true, true, 2000, "52756e6e61626c65"},
        {"qThreadExtraInfo,2", true, true, 2000, "426c6f636b6564"},
        {"qXfer:memory-map:read::0,fff", true, true, 2000, ""},
        {"qAttached", true, true, 2000, ""},
        {"qQuenlor.anything", true, true, 2000, ""},
        {"QNonStop:1", true, true, 2000, ""},
        {"QStartNoAckMode", true, true, 2000, "OK"},
        {"QSYMBOL::", true, true, 2000, "OK"},
        {"QQUENLOR.x", true, true, 2000, ""},
        {"QScheduler-locking:on;3", true, true, 2000, "E02"},
        {"QScheduler-locking:on,300", true, true, 2000, "E01"},
        {"QScheduler-locking:step,-2", true, true, 2000, "E01"},
        {"QPassSignals:", true, true, 2000, ""},
    };
    const long saved = TM_OUT_MAX;
    for (const auto& r : rows) {
        c.ejtag_endian = r.big;
        c.is_load_xml = r.xml;
        TM_OUT_MAX = r.tm_out;
        BOOL (*fn)(gdb_cmd*) = r.packet[0] == 'q' ? zor_ep_dbg_q : zor_ep_dbg_up_q;
        BOOL res = 0;
        EXPECT_EQ(packet(r.packet, fn, &res), r.reply) << r.packet;
        EXPECT_TRUE(res) << r.packet;
    }
    TM_OUT_MAX = saved;
}

TEST_F(Query, ThreadsOfA34k)
{
    Sim sim(0x16, "mips", 0x4034);
    bring_up(sim);
    zor_ep_conf& c = config[0];
    c.cpu_type = 0x4034;
    c.current_tc_num = 2;
    c.tc_num = 4;
    EXPECT_EQ(packet("qC", zor_ep_dbg_q), "QC00000003");
    EXPECT_EQ(packet("qfThreadInfo", zor_ep_dbg_q), "m1,2,3,4");
    EXPECT_EQ(packet("qThreadExtraInfo,3", zor_ep_dbg_q), "52756e6e61626c65");
    // Thread numbers are written in full hexadecimal.
    c.tc_num = 17;
    EXPECT_EQ(packet("qfThreadInfo", zor_ep_dbg_q), "m1,2,3,4,5,6,7,8,9,a,b,c,d,e,f,10,11");
    c.tc_num = 4;
    EXPECT_EQ(packet("T4", zor_ep_dbg_up_t), "OK");
    EXPECT_EQ(packet("T5", zor_ep_dbg_up_t), "E01");
    for (const char* p : {"Hc-1", "HC0", "Hc0", "HC-1"})
        EXPECT_EQ(packet(p, zor_ep_dbg_up_h), "OK") << p;
    // "Hg" with a thread that does not exist changes nothing.
    c.tc_num_g = 2;
    EXPECT_EQ(packet("Hg5", zor_ep_dbg_up_h), "E01");
    EXPECT_EQ(c.tc_num_g, 2);
    EXPECT_EQ(packet("Hg0", zor_ep_dbg_up_h), "OK");
    EXPECT_EQ(c.tc_num_g, 2);
    c.tc_num_g = 0;
    EXPECT_EQ(packet("Hg0", zor_ep_dbg_up_h), "OK");
    EXPECT_EQ(c.tc_num_g, c.current_tc_num);
    // "Hc<n>" with a thread out of range is refused too; in range it names the thread.
    EXPECT_EQ(packet("Hc9", zor_ep_dbg_up_h), "E01");
    EXPECT_EQ(c.current_tc_num, 2);
    EXPECT_EQ(packet("Hc2", zor_ep_dbg_up_h), "OK");
    EXPECT_EQ(c.current_tc_num, 1);
    EXPECT_EQ(c.tc_num_ori, 2);
}

TEST_F(Query, TckOff)
{
    Sim sim(0x16, "mips", 0x4024);
    bring_up(sim);
    config[0].tck_enable = 0;
    EXPECT_EQ(packet("qCRC:80000000,10", zor_ep_dbg_q), "E01");
    EXPECT_EQ(packet("Ytlb", zor_ep_dbg_y), "E01");
    EXPECT_EQ(packet("T1", zor_ep_dbg_up_t), "E01");
    EXPECT_TRUE(has(out_, "Warning: Please enable TCK!"));
    config[0].tck_enable = 1;
}

TEST_F(Query, YPackets)
{
    Sim sim(0x16, "mips", 0x4024);
    bring_up(sim);
    zor_ep_conf& c = config[0];
    // The TLB dump: 64 entries from the handler's window.
    const std::string tlb = packet("Ytlb", zor_ep_dbg_y);
    ASSERT_EQ(tlb.size(), 64u * 24u) << tlb;
    EXPECT_EQ(tlb.substr(0, 4), "00H:");
    EXPECT_EQ(tlb.substr(63 * 24, 4), "63H:");
    EXPECT_EQ(packet("yTLB", zor_ep_dbg_y).size(), 64u * 24u);
    EXPECT_EQ(packet("Ytlbx", zor_ep_dbg_y), "");  // an unknown word: the empty reply
    EXPECT_TRUE(has(out_, "received a error packet for Y packet !"));
    // The protection of TLB-mapped addresses.
    EXPECT_EQ(packet("YPRTTLBMAP", zor_ep_dbg_y), "OK");
    EXPECT_TRUE(c.tlb_mapped_address_protect);
    EXPECT_EQ(packet("Yacctlbmap", zor_ep_dbg_y), "OK");
    EXPECT_FALSE(c.tlb_mapped_address_protect);
    // MC regions.
    EXPECT_EQ(packet("Ymc80000000,80100000,ro", zor_ep_dbg_y), "OK");
    ASSERT_NE(c.mc_header, nullptr);
    EXPECT_EQ(c.mc_header->attrib, 2);
    EXPECT_EQ(c.mc_header->acc_mode, 1);
    EXPECT_TRUE(has(out_, "Set MC region base: 0x80000000 ~ 0x80100000 Read Only!")) << out_;
    EXPECT_EQ(packet("YMC80000000,80100000,PWE", zor_ep_dbg_y), "OK");
    EXPECT_EQ(c.mc_header->attrib, 3);
    EXPECT_EQ(c.mc_header->next, nullptr);
    EXPECT_EQ(packet("Ymc80000000,80100000:", zor_ep_dbg_y), "OK");
    EXPECT_EQ(c.mc_header->attrib, 0);
    EXPECT_EQ(packet("Ymc80080000,80200000,non", zor_ep_dbg_y), "OK");
    EXPECT_TRUE(has(out_, "covered the MC region in cfg file!")) << out_;
    EXPECT_EQ(c.mc_header->next, nullptr);
    EXPECT_EQ(packet("Ymc80100000,80000000,ro", zor_ep_dbg_y), "OK");
    EXPECT_TRUE(has(out_, "please check the range: Base address < Top address!"));
    EXPECT_EQ(packet("Ymc90000000,90001000,wer", zor_ep_dbg_y), "OK");
    ASSERT_NE(c.mc_header->next, nullptr);
    EXPECT_EQ(c.mc_header->next->attrib, 1);
    BOOL r = 1;
    EXPECT_EQ(packet("Ymc8000g000,80100000,ro", zor_ep_dbg_y, &r), "E01");
    EXPECT_TRUE(r) << "a malformed number is refused, the client kept";
    EXPECT_EQ(packet("Ymc80000000,801g0000", zor_ep_dbg_y, &r), "E01");
    EXPECT_TRUE(r);
    while (c.mc_header != nullptr) {
        ZOR_ADDR_LINK* n = c.mc_header;
        zor_ep_addrlink_del(&c.mc_header, &n);
    }
}

// ---- the target description -------------------------------------------------------------------

class Xfer : public Query {
   protected:
    void SetUp() override
    {
        Query::SetUp();
        dir_ = std::filesystem::temp_directory_path() /
               ("zor_xfer_" + std::to_string(static_cast<long>(getpid())));
        std::filesystem::create_directories(dir_ / "XML");
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override
    {
        Query::TearDown();
        std::filesystem::remove_all(dir_);
    }
    void file(const std::string& name, const std::string& text)
    {
        std::ofstream(dir_ / "XML" / name, std::ios::binary) << text;
    }
    std::filesystem::path dir_;
};

TEST_F(Xfer, PartsOfTheFileAndItsEscapes)
{
    Sim sim(0x16, "mips", 0x4024);
    config[0].cpu_type = 0x4034;
    config[0].is_load_xml = 1;
    config[0].tck_enable = 1;
    file("mips-target.xml", "0123456789");
    file("mips-cp0-34k.xml", "a#b$c}d*e");
    struct {
        const char* packet;
        std::string reply;
    } rows[] = {
        {"qXfer:features:read:target.xml:0,4", "m0123"},
        {"qXfer:features:read:TARGET.XML:4,4", "m4567"},
        {"qXfer:features:read:target.xml:6,4", "l6789"},  // offset + length = size: the last
        {"qXfer:features:read:target.xml:8,100", "l89"},
        {"qXfer:features:read:target.xml:a,4", "l"},
        {"qXfer:features:read:target.xml:20,4", "l"},
        {"qXfer:features:read:mips-cp0.xml:0,100",
         "la}\x03"
         "b}\x04"
         "c}]d}\x0a"
         "e"},
    };
    for (const auto& r : rows) EXPECT_EQ(packet(r.packet, zor_ep_dbg_q), r.reply) << r.packet;
    EXPECT_TRUE(config[0].is_load_xml);
}

TEST_F(Xfer, WithoutAFileTheBuiltInDescription)
{
    Sim sim(0x16, "mips", 0x4024);
    config[0].cpu_type = 0x4034;
    config[0].is_load_xml = 1;
    const std::string builtin = std::string("l") + zor_ep_dbg_mips_builtin_xml;
    for (const char* p :
         {"qXfer:features:read:target.xml:0,fff", "qXfer:features:read:target.xml:40,10",
          "qXfer:features:read:../../etc/passwd:0,fff", "qXfer:features:read:mips-fpu.xml:0,fff"}) {
        EXPECT_EQ(packet(p, zor_ep_dbg_q), builtin) << p;
        EXPECT_TRUE(has(out_, "NO xml file found!"));
    }
    EXPECT_FALSE(config[0].is_load_xml);
    EXPECT_NE(builtin.find("<architecture>mips</architecture>"), std::string::npos);
}

TEST(MipsXmlFiles, FileOfEveryAnnexAndCore)
{
    struct {
        const char* annex;
        unsigned cpu;
        const char* file;
    } rows[] = {
        {"target.xml", 0x4034, "./XML/mips-target.xml"},
        {"target.xml", 0x4000, "./XML/mips-target.xml"},
        {"target.xml", 0x4024, "./XML/zor-target.xml"},
        {"Target.XML", 0x9581, "./XML/zor-target.xml"},
        {"mips-cpu.xml", 0x9316, "./XML/mips-cpu-9316.xml"},
        {"mips-cpu.xml", 0x4024, "./XML/mips-cpu.xml"},
        {"mips-cp0.xml", 0x9316, "./XML/mips-cp0-9316.xml"},
        {"mips-cp0.xml", 0x9460, "./XML/mips-cp0-9461.xml"},
        {"mips-cp0.xml", 0x9470, "./XML/mips-cp0-9470.xml"},
        {"mips-cp0.xml", 0x9580, "./XML/mips-cp0-9571.xml"},
        {"mips-cp0.xml", 0x9481, "./XML/mips-cp0-9581.xml"},
        {"mips-cp0.xml", 0x401C, "./XML/mips-cp0-4k.xml"},
        {"mips-cp0.xml", 0x4034, "./XML/mips-cp0-34k.xml"},
        {"mips-cp0.xml", 0x9480, "./XML/mips-cp0-9470.xml"},
        {"mips-fpu.xml", 0x9581, "./XML/mips-fpu.xml"},
        {"mips-fpu.xml", 0x9480, "./XML/mips-nofpu.xml"},
        {"mips-fpu.xml", 0x4024, nullptr},
        {"mips-dsp.xml", 0x4024, nullptr},
        {"", 0x4024, nullptr},
    };
    for (const auto& r : rows) {
        const char* f = zor_ep_dbg_mips_xml_file(r.annex, r.cpu);
        EXPECT_STREQ(f, r.file) << r.annex << " " << std::hex << r.cpu;
    }
}

}  // namespace
