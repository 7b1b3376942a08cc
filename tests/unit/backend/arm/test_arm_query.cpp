// The ARM query, thread, "T" and "v" packets: packet -> reply tables from the edge cases, the
// vendor queries, the routing of description reads, and 8051 slots, which reach these
// handlers too and must find them leaving the slot and the ARM back-ends alone.
#include <cstring>

#include "arm_test.h"
#include "zor_ep_dbg_arm_regs.h"

namespace {

class arm_query : public arm_test {
   protected:
    std::string q(const std::string& packet, BOOL expect = 1)
    {
        gdb_cmd& g = request(packet);
        EXPECT_EQ(zor_ep_dbg_arm_q(&g), expect) << packet;
        return reply_text();
    }
    std::string h(const std::string& packet)
    {
        gdb_cmd& g = request(packet);
        EXPECT_EQ(zor_ep_dbg_arm_up_h(&g), 1) << packet;
        return reply_text();
    }
};

const char* const supported_le =
    "Endian=0;PacketSize=3ffc;qXfer:memory-map:read-;QStartNoAckMode+;qXfer:features:read+";

TEST_F(arm_query, general_queries)
{
    config[0].is_armv8_aarch64[1] = TRUE;
    config[0].armv8_el_value = 1;
    EXPECT_EQ(q("qSupported:multiprocess+;xmlRegisters=arm"), supported_le);
    EXPECT_TRUE(config[0].is_armv8_arrch64_org);
    config[0].ejtag_endian = TRUE;
    EXPECT_EQ(q("qSupported"), std::string(supported_le).replace(7, 1, "1"));
    EXPECT_EQ(q("qsupported:xmlRegisters=arm"), "");
    EXPECT_EQ(q("qSymbol::"), "OK");
    EXPECT_EQ(q("qSYMBOL::"), "OK");
    EXPECT_EQ(q("qSymbol:6d61696e"), "");
    TM_OUT_MAX = 20000;
    EXPECT_EQ(q("qSize"), "3ffc");
    EXPECT_EQ(config[0].max_packet_size, 0x3FFCu);
    TM_OUT_MAX = 20001;
    EXPECT_EQ(q("qSize"), "255");
    EXPECT_EQ(config[0].max_packet_size, 255u);
    EXPECT_EQ(q("qC"), "QC00000001");
    EXPECT_EQ(q("qCx"), "");
    for (int n : {0, 1}) {
        config[0].tc_num = n;
        EXPECT_EQ(q("qfThreadInfo"), "m1");
    }
    config[0].tc_num = 2;
    EXPECT_EQ(q("qFTHREADINFO"), "m1,2");
    EXPECT_EQ(q("qsThreadInfo"), "l");
    config[0].current_tc_num = 1;
    EXPECT_EQ(q("qThreadExtraInfo,2"), "52756e6e61626c65");
    EXPECT_EQ(q("qThreadExtraInfo,1"), "426c6f636b6564");
    for (const char* other : {"qAttached", "qOffsets", "qTStatus", "qfoo", "q"})
        EXPECT_EQ(q(other), "") << other;
    EXPECT_TRUE(arm_fake::calls.empty());
}

TEST_F(arm_query, qcrc_goes_to_the_profile_and_its_failure_drops_the_client)
{
    config[0].cpu_type = 0xC24;
    arm_fake::result = 0;
    (void)q("qCRC:1000,10", 0);
    EXPECT_EQ(call_names(), std::vector<std::string>{"m3_qcrc"});
}

TEST_F(arm_query, vendor_queries)
{
    struct vendor_case {
        const char* packet;
        const char* reply;
    };
    config[0].data_addr_bp_chs = 4;
    config[0].instr_addr_bp_chs = 0x10;
    const vendor_case cases[] = {
        {"qQuenlor.hwwnum", "OK00000004"},
        {"qqUENLOR.HWBNUM", "OK00000010"},
        {"qQuenlor.tcset.255", ""},
        {"qQuenlor.tcset.256", "E01"},
        {"qQuenlor.rdtcreg", ""},
        {"qQuenlor.pdt.1", ""},
        {"qQuenlor.ejr,1", ""},
        {"qQuenlor.ejtagx", ""},
        {"qQuenlor.interruptx", ""},
        {"qQuenlor.softresetx", ""},
        {"qQuenlor.nothing", ""},
        {"qQuenlor.pcsample.c", ""},  // sampling not allowed: empty
        {"qQuenlorx.tck", ""},
    };
    for (const vendor_case& c : cases) EXPECT_EQ(q(c.packet), c.reply) << c.packet;
    config[0].tck_freq = 7;
    EXPECT_EQ(q("qQuenlor.TcK"), "2MHz");
    config[0].tck_freq = 255;
    EXPECT_EQ(q("qquenlor.tck"), "16KHz");
    config[0].tck_freq = 2;
    EXPECT_EQ(q("qQuenlor.tck"), "E01");
    EXPECT_TRUE(arm_fake::calls.empty());
}

// The debug control word's vendor controls change only the slot's image of it: nothing is
// written to the target (0xFF300000 is where a MIPS core keeps it).
TEST_F(arm_query, control_word_controls_write_nothing_to_the_target)
{
    config[0].pc_sample_en = TRUE;
    config[0].dsu_dcr = 0x1;
    EXPECT_EQ(q("qQuenlor.pcsample.setdiv.8"), "E01");
    EXPECT_EQ(config[0].dsu_dcr, 0x1u);
    EXPECT_EQ(q("qQuenlor.pcsample.setdiv 5"), "OK");
    EXPECT_EQ(config[0].dsu_dcr, 0x1u | (5u << 6));
    EXPECT_EQ(q("qQuenlor.interrupt.enable"), "OK");
    EXPECT_EQ(config[0].dsu_dcr & 0x18u, 0x18u);
    EXPECT_EQ(q("qQuenlor.interrupt.disable"), "OK");
    EXPECT_EQ(config[0].dsu_dcr & 0x18u, 0u);
    EXPECT_EQ(q("qQuenlor.softreset.enable"), "OK");
    EXPECT_EQ(config[0].dsu_dcr & 0x2u, 0x2u);
    EXPECT_EQ(q("qQuenlor.softreset.disable"), "OK");
    EXPECT_EQ(config[0].dsu_dcr, 0x1u | (5u << 6));
    config[0].is_8051 = TRUE;
    EXPECT_EQ(q("qQuenlor.softreset.enable"), "OK");
    EXPECT_TRUE(arm_fake::calls.empty());
}

TEST_F(arm_query, sampling_queries)
{
    config[0].cpu_type = 0xC09;
    config[0].pc_sample_en = TRUE;
    EXPECT_EQ(q("qQuenlor.pcsample.c"), "OK");
    EXPECT_TRUE(config[0].pcsample_start);
    EXPECT_TRUE(arm_fake::calls.empty());
    EXPECT_EQ(q("qQuenlor.pcsample.stop"), "OK");
    EXPECT_EQ(q("qQuenlor.pcsample.cx"), "OK");
    EXPECT_EQ(call_names(), std::vector<std::string>{"a9_pc_sample"});
    arm_fake::result = 0;
    EXPECT_EQ(q("qQuenlor.pcsample"), "Time Out!");
    EXPECT_EQ(q("qQuenlor.dasample"), "");  // data sampling not allowed
    config[0].data_sample_en = TRUE;
    EXPECT_EQ(q("qQuenlor.dasample.c"), "OK");
    EXPECT_EQ(q("qQuenlor.dasample.go"), "Data Sample Time Out!");
    EXPECT_EQ(q("qQuenlor.dasample.setdiv=9"), "E01");
    config[0].cpu_type = 0xC24;  // M-profile sampling answers 0 at once
    arm_fake::result = 1;
    EXPECT_EQ(q("qQuenlor.pcsample"), "Time Out!");
}

TEST_F(arm_query, ejtag_control_register_of_another_tap)
{
    config[0].acc_tap_num = 1;
    arm_fake::scan_value = 0x8000C000;
    EXPECT_EQ(q("qQuenlor.ejtag.control.read.2"), "8000c000");
    EXPECT_EQ(arm_fake::calls, (std::vector<arm_fake::call>{
                                   {"tap_sel", 1, 0}, {"spp2ejtag", 0, 0}, {"tap_sel", 0, 0}}));
    arm_fake::reset();
    EXPECT_EQ(q("qQuenlor.ejtag.control.read.0"), "00000000");  // TAP 0 counts as 1: no selection
    EXPECT_EQ(call_names(), std::vector<std::string>{"spp2ejtag"});
    arm_fake::reset();
    EXPECT_EQ(q("qQuenlor.ejtag.control.write.1.deadbeef"), "");
    EXPECT_EQ(arm_fake::calls, (std::vector<arm_fake::call>{{"spp2ejtag", 1, 0xDEADBEEF}}));
    arm_fake::reset();
    EXPECT_EQ(q("qQuenlor.ejtag.control.write.1"), "");  // no value: no scan
    EXPECT_TRUE(arm_fake::calls.empty());
}

TEST_F(arm_query, description_reads_go_to_the_handler_of_their_annex)
{
    struct xfer_case {
        unsigned int cpu;
        const char* packet;
        zor_ep_arm_tdesc_state state;
        unsigned int index;  // 99: empty reply
    };
    using st = zor_ep_arm_tdesc_state;
    const xfer_case cases[] = {
        {0xC24, "qXfer:features:read:target.xml:0,fff", st::m_v7, 0},
        // GDB 13 asks "0,1000": the annex is matched up to the last ':'
        {0xC24, "qXfer:features:read:target.xml:0,1000", st::m_v7, 0},
        {0xC24, "qXfer:features:read:arm-sys-1.xml:0,fff", st::m_v7, 3},
        {0xC24, "qXfer:features:read:arm-sys-2.xml:0,fff", st::v7, 4},
        {0xD21, "qxfer:FEATURES:read:arm-core.xml:0,ffb", st::m_v7, 1},
        {0x1FF, "qXfer:features:read:target.xml:0,fff", st::v7, 0},
        {0xC09, "qXfer:features:read:arm-neon.xml:0,3ffb", st::v7, 10},
        {0, "qXfer:features:read:arm-vfp-0.xml:0,fff", st::v7, 8},
        {0xC09, "qXfer:features:read:foo.xml:0,fff", st::v7, 99},
        {0xC09, "qXfer:features:read:target.xml", st::v7, 99},
        {0xC09, "qXfer:memory-map:read::0,fff", st::v7, 99},
    };
    for (const xfer_case& c : cases) {
        config[0].cpu_type = c.cpu;
        const std::string r = q(c.packet);
        if (c.index == 99)
            EXPECT_EQ(r, "") << c.packet;
        else
            EXPECT_EQ(r, "l" + zor_ep_dbg_arm_tdesc_document(c.state, c.index)) << c.packet;
    }
    EXPECT_TRUE(arm_fake::calls.empty());
}

TEST_F(arm_query, thread_packets)
{
    config[0].tc_num = 2;
    config[0].current_tc_num = 1;
    EXPECT_EQ(h("Hg0"), "OK");
    EXPECT_EQ(config[0].tc_num_g, 1);
    EXPECT_EQ(h("Hg3"), "E01");  // past tc_num
    EXPECT_EQ(config[0].tc_num_g, 2);
    EXPECT_EQ(h("Hg2"), "OK");
    EXPECT_EQ(h("Hg257"), "OK");  // above 256 counts as 1
    EXPECT_EQ(config[0].tc_num_g, 0);
    EXPECT_EQ(h("Hc-1"), "OK");
    EXPECT_EQ(h("HC0"), "OK");
    EXPECT_EQ(config[0].current_tc_num, 1);
    config[0].current_tc_num = 0;
    EXPECT_EQ(h("Hc2"), "OK");
    EXPECT_EQ(config[0].current_tc_num, 1);
    EXPECT_EQ(config[0].tc_num_ori, 0);
    EXPECT_EQ(q("qC"), "QC00000002");
    EXPECT_EQ(h("HA1"), "");
    EXPECT_EQ(h("H"), "");
    gdb_cmd& t = request("T1");
    EXPECT_EQ(zor_ep_dbg_arm_up_t(&t), 1);
    EXPECT_EQ(reply_text(), "OK");
    gdb_cmd& v = request("vCont;?");
    EXPECT_EQ(zor_ep_dbg_arm_v(&v), 1);
    EXPECT_EQ(v.send_len, 0);
}

// 8051 slots reach the ARM "q" handler through the dispatch layer: the queries answer and
// neither the slot record nor an ARM back-end is touched.
TEST_F(arm_query, an_8051_slot_is_answered_without_arm_state)
{
    zor_ep_dbg_arm_install();
    config[0].is_8051 = TRUE;
    config[0].cpu_type = 0x8051;
    config[0].tck_freq = 3;
    zor_ep_conf before;
    std::memcpy(static_cast<void*>(&before), &config[0], sizeof before);
    struct case_8051 {
        const char* packet;
        const char* reply;
    };
    const case_8051 cases[] = {{"qSupported:swbreak+", supported_le},
                               {"qC", "QC00000001"},
                               {"qfThreadInfo", "m1"},
                               {"qsThreadInfo", "l"},
                               {"qSymbol::", "OK"},
                               {"qQuenlor.tck", "4MHz"},
                               {"qAttached", ""}};
    for (const case_8051& c : cases) {
        gdb_cmd& g = request(c.packet);
        EXPECT_EQ(zor_ep_dbg_q(&g), 1) << c.packet;
        EXPECT_EQ(reply_text(), c.reply) << c.packet;
    }
    gdb_cmd& x = request("qXfer:features:read:target.xml:0,1000");
    EXPECT_EQ(zor_ep_dbg_q(&x), 1);
    EXPECT_EQ(reply_text(), "l" + zor_ep_dbg_arm_tdesc_document(zor_ep_arm_tdesc_state::v7, 0));
    EXPECT_EQ(std::memcmp(&before, &config[0], sizeof before), 0);
    EXPECT_TRUE(arm_fake::calls.empty());
    (void)zor_ep_backend_install(ZOR_EP_FAMILY_ARM, nullptr);
}

}  // namespace
