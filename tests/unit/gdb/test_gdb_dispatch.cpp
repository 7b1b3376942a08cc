// The GDB packet dispatcher over a socket pair: which back-end operation each packet reaches,
// the checks the dispatcher answers itself, the replies it sends and when it drops the client.
#include <cstring>
#include <string>
#include <vector>

#include "loop_support.h"
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mem.h"

using namespace loop_test;

namespace {

constexpr int MIPS = ZOR_EP_FAMILY_MIPS;
constexpr int ARM = ZOR_EP_FAMILY_ARM;

// One packet of a MIPS slot (MIPS Technologies core, not in IDE test mode).
struct letter_row {
    const char* packet;
    const char* op;     // back-end operation reached, "" none
    const char* reply;  // what the client receives after the "+"
    int result;
};

const letter_row letter_rows[] = {
    {"?", "", "$S05#b8", 1},
    {"g", "g", "$#00", 1},
    {"G00000000", "up_g", "$#00", 1},
    {"m80000000,4", "m", "$#00", 1},
    {"m8", "", "$E01#a6", 1},     // two bytes
    {"mx0,4", "", "$E01#a6", 1},  // second byte not hex
    {"M80000000,4:01020304", "fast_download", "$OK#9a", 1},
    {"X80000004,1:}]", "fast_download", "$OK#9a", 1},
    {"X80000000,0:", "", "$OK#9a", 1},  // nothing to write
    // A length of 2^28 or more fits no target buffer: refused, as a read that long is.
    {"M80000000,10000000:00", "", "$E01#a6", 1},
    {"X80000000,10000000:", "", "$E01#a6", 1},
    {"X80000000,0000000010000000:", "", "$E01#a6", 1},
    {"M0,ffffffffffffffff:00", "", "$E01#a6", 1},
    {"X80000000,00000001:a", "fast_download", "$OK#9a", 1},  // leading zeros add nothing
    {"X80000000,fffffff:", "fast_download", "$OK#9a", 1},
    {"p25", "p", "$#00", 1},
    {"p27f", "p", "$#00", 1},
    {"p280", "", "$E02#a7", 1},
    {"p", "", "$E01#a6", 1},
    {"p1234", "", "$E01#a6", 1},
    {"pzz", "", "$E01#a6", 1},
    {"P27f=00000000", "up_p", "$#00", 1},
    {"P280=00000000", "", "$E02#a7", 1},
    {"Pq=0", "", "$E01#a6", 1},
    {"s", "s", "", 1},  // no reply now
    {"s80000000", "s", "", 1},
    {"s1234", "", "$E01#a6", 1},  // four-digit address
    {"S05", "", "$E01#a6", 1},
    {"c", "c", "", 1},
    {"vCont?", "", "$#00", 1},
    {"vCont;c", "c", "", 1},
    {"vCont;C05", "c", "", 1},
    {"vCont;s:1", "s", "", 1},
    {"vCont;t", "", "$#00", 1},
    {"vMustReplyEmpty", "", "$#00", 1},
    {"v", "", "$#00", 1},
    {"qSupported", "q", "$#00", 1},
    {"QStartNoAckMode", "up_q", "$#00", 1},
    {"Hg0", "", "$#00", 1},  // MIPS other than 34K: the layer answers
    {"T1", "up_t", "$#00", 1},
    {"r", "r", "$#00", 1},
    {"y", "y", "$#00", 1},
    {"Y", "y", "$#00", 1},
    {"Z0,80000000,4", "up_z", "$#00", 1},
    {"z0,80000000,4", "z", "$#00", 1},
    {"F0", "up_f", "$#00", 1},  // with File-I/O (set per row below)
    {"k", "k", "$#00", 0},      // reply sent, then the client is dropped
    {"D", "up_d", "$#00", 0},
    {"j", "", "$#00", 1},  // unknown: empty reply
    {"", "", "$#00", 1},   // the empty packet: the same, and the client stays
};

class dispatch : public loop_fixture {};

TEST_F(dispatch, every_letter_reaches_its_operation)
{
    for (const letter_row& row : letter_rows) {
        SCOPED_TRACE(row.packet);
        calls().clear();
        config[0].file_io_sup = row.packet[0] == 'F';
        std::string reply;
        EXPECT_EQ(serve(framed(row.packet), &reply), row.result);
        EXPECT_EQ(reply, std::string("+") + row.reply);
        // The memory-write checks of the layer may consult the MIPS back-end first.
        std::vector<std::string> reached;
        for (const call& c : calls()) {
            EXPECT_EQ(c.family, MIPS) << c.op;
            if (c.op != "tlb_trans" && c.op != "tlb_rd") reached.push_back(c.op);
        }
        if (row.op[0])
            EXPECT_EQ(reached, std::vector<std::string>{row.op});
        else
            EXPECT_TRUE(calls().empty()) << ::testing::PrintToString(ops());
    }
}

// The "+" of a packet whose reply has to wait (here for a probe answer that takes its time)
// reaches the client before the wait, so that the client does not send the packet again.
TEST_F(dispatch, a_packet_whose_reply_waits_is_acknowledged_before_the_wait)
{
    std::string seen_during_wait;
    hooks()["g"] = [&](gdb_cmd* r) {
        zor_ep_glb_sleep(1);  // the handler waits for the probe
        seen_during_wait = client_reads();
        zor_ep_dbg_mes(r, ZOR_EP_REPLY_OK);
        return 1;
    };
    std::string reply;
    EXPECT_EQ(serve(framed("g"), &reply), 1);
    EXPECT_EQ(seen_during_wait, "+");
    EXPECT_EQ(reply, "$OK#9a");
    // A packet answered without a wait: its "+" and its reply in one write, and nothing is
    // held for the next packet.
    EXPECT_EQ(serve(framed("?"), &reply), 1);
    EXPECT_EQ(reply, "+$S05#b8");
    hooks()["c"] = [](gdb_cmd*) { return 1; };
    EXPECT_EQ(serve(framed("c"), &reply), 1);
    EXPECT_EQ(reply, "+");  // no reply now: the "+" alone
}

TEST_F(dispatch, vcont_forms_hand_on_the_plain_request)
{
    serve(framed("vCont;s:1"));
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].text, "s");
    calls().clear();
    serve(framed("vCont;c"));
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].op, "c");
}

TEST_F(dispatch, a_refusing_handler_drops_the_client_without_a_reply)
{
    for (const char* packet : {"g", "qC", "QFoo", "r", "y", "p25", "P25=0", "Z0,0,4", "z0,0,4"}) {
        SCOPED_TRACE(packet);
        calls().clear();
        for (const char* op : {"g", "q", "up_q", "r", "y", "p", "up_p", "up_z", "z"})
            hooks()[op] = [](gdb_cmd* r) {
                zor_ep_dbg_mes(r, ZOR_EP_REPLY_E01);
                return 0;
            };
        std::string reply;
        EXPECT_EQ(serve(framed(packet), &reply), 0);
        EXPECT_EQ(reply, "+");
    }
}

TEST_F(dispatch, in_house_mips_core_without_p_command_gets_the_empty_reply)
{
    config[0].cpu_type = 0x9316;
    std::string reply;
    serve(framed("p25"), &reply);
    EXPECT_EQ(reply, "+$#00");
    EXPECT_TRUE(calls().empty());
    config[0].p_cmd_en = 1;
    serve(framed("p25"));
    EXPECT_EQ(ops(), std::vector<std::string>{"p"});
}

TEST_F(dispatch, mips_memory_read_sets_the_memory_mode_word_around_the_read)
{
    config[0].normal_memory_mode = 1;
    serve(framed("m80000000,4"));
    EXPECT_EQ(probe().writes,
              (std::vector<std::string>{"mem 0xff200018=0x1", "mem 0xff200018=0x0"}));
    // A failed MIPS read drops the client; the word is cleared all the same.
    probe().writes.clear();
    config[0].normal_memory_mode = 0;
    hooks()["m"] = [](gdb_cmd*) { return 0; };
    EXPECT_EQ(serve(framed("m80000000,4")), 0);
    EXPECT_EQ(probe().writes, (std::vector<std::string>{"mem 0xff200018=0x0"}));
}

TEST_F(dispatch, ide_test_mode_answers_without_the_back_end_or_the_probe)
{
    config[0].ide_test_mode = 1;
    const std::pair<const char*, const char*> rows[] = {
        {"g", "$00000000#80"}, {"m0,4", "$00000000#80"}, {"p25", "$00000000#80"},
        {"P25=0", "$OK#9a"},   {"M0,1:00", "$OK#9a"},    {"X0,0:", "$OK#9a"},
        {"c", "$OK#9a"},       {"s", "$OK#9a"},          {"S05", "$OK#9a"},
        {"Z0,0,4", "$OK#9a"},  {"z0,0,4", "$OK#9a"},     {"vCont;c", "$OK#9a"},
        {"vCont;s", "$OK#9a"},
    };
    for (const auto& [packet, expected] : rows) {
        SCOPED_TRACE(packet);
        std::string reply;
        EXPECT_EQ(serve(framed(packet), &reply), 1);
        EXPECT_EQ(reply, std::string("+") + expected);
    }
    EXPECT_TRUE(calls().empty()) << ::testing::PrintToString(ops());
    EXPECT_TRUE(probe().writes.empty());
}

TEST_F(dispatch, resend_repeats_the_last_reply)
{
    std::string reply;
    // Before any reply: the empty packet, without an acknowledgement.
    EXPECT_EQ(serve("-", &reply), 1);
    EXPECT_EQ(reply, "$#00");
    serve(framed("?"));
    EXPECT_EQ(serve("-", &reply), 1);
    EXPECT_EQ(reply, "$S05#b8");
    // A packet with no reply now leaves the last reply in place.
    serve(framed("c"));
    serve("-", &reply);
    EXPECT_EQ(reply, "$S05#b8");
    EXPECT_EQ(config[0].last_packet_len, 3);
}

TEST_F(dispatch, packets_in_pieces_and_back_to_back)
{
    const std::string whole = framed("m80000000,4");  // "$m80000000,4#55"
    EXPECT_EQ(serve(whole.substr(0, 11)), 1);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(serve(whole.substr(11, 3)), 1);  // up to the first checksum digit
    std::string reply;
    EXPECT_EQ(serve(whole.substr(14), &reply), 1);
    EXPECT_EQ(reply, "+$#00");
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].text, "m80000000,4");
    EXPECT_FALSE(config[0].sep_packet);
    EXPECT_EQ(config[0].sep_packet_buffer, nullptr);

    // Two packets in one write: the second is served from the kept bytes.
    calls().clear();
    serve(framed("r") + framed("qC"));
    ASSERT_TRUE(zor_ep_gdb_has_pending(0));
    EXPECT_EQ(zor_ep_gdb_parse_cmd(drv_, 0), 1);
    EXPECT_EQ(ops(), (std::vector<std::string>{"r", "q"}));
    EXPECT_EQ(calls()[1].text, "qC");
}

TEST_F(dispatch, read_failures)
{
    // An over-long packet: "E47" and the client is dropped.
    std::string reply;
    EXPECT_EQ(serve("$" + std::string(120001, 'm') + "#00", &reply), 0);
    EXPECT_EQ(reply, "$E47#b0");
    // A bad checksum: "-", nothing dispatched, the client stays.
    EXPECT_EQ(serve("$g#00", &reply), 1);
    EXPECT_EQ(reply, "-");
    EXPECT_TRUE(calls().empty());
    // The client closed.
    zor_test::sock_close(cli_);
    cli_ = INVALID_SOCKET;
    EXPECT_EQ(zor_ep_gdb_parse_cmd(drv_, 0), 0);
}

TEST_F(dispatch, reply_to_a_vanished_client_drops_it)
{
    zor_test::sock_send(cli_, framed("?"));
    ASSERT_TRUE(zor_test::sock_readable(drv_, 2000));
    zor_test::sock_close(cli_);
    cli_ = INVALID_SOCKET;
    // The "+" or the reply cannot be written any more; over TCP both may still be taken, and
    // then the next read finds the connection closed.
    int r = zor_ep_gdb_parse_cmd(drv_, 0);
    if (r == 1) r = zor_ep_gdb_parse_cmd(drv_, 0);
    EXPECT_LE(r, 0);
}

// A download back-end that gathers "M" payloads the way the family back-ends do.
int collect(gdb_cmd* r)
{
    if (!zor_ep_dbg_get_packet_len(r)) return 0;
    return zor_ep_dbg_dma_collect_data(r);
}

TEST_F(dispatch, a_download_run_is_written_before_any_other_packet)
{
    hooks()["fast_download"] = collect;
    serve(framed("M80000000,4:01020304"));
    serve(framed("M80000004,4:05060708"));
    EXPECT_TRUE(config[0].dbg_load_mem.collect_flag);
    EXPECT_EQ(config[0].dbg_load_mem.tm_out_counter, 1);
    EXPECT_EQ(ops(), (std::vector<std::string>{"tlb_trans", "fast_download", "tlb_trans",
                                               "fast_download"}));
    calls().clear();
    // "-" is no packet of its own: the run stays open.
    serve("-");
    EXPECT_TRUE(config[0].dbg_load_mem.collect_flag);
    serve(framed("?"));
    EXPECT_FALSE(config[0].dbg_load_mem.collect_flag);
    // The run went out as one write of both payloads.
    ASSERT_FALSE(calls().empty());
    EXPECT_EQ(calls()[0].op, "up_m");
    EXPECT_NE(calls()[0].text.find("0102030405060708"), std::string::npos) << calls()[0].text;
}

TEST_F(dispatch, arm_data_cache_is_written_back_once_after_memory_writes)
{
    struct row {
        BOOL is_mips, is_8051, is_riscv;
        int wbinv_calls;
    };
    for (const row& r : {row{0, 0, 0, 1}, row{0, 0, 1, 0}, row{0, 1, 0, 0}, row{1, 0, 0, 0}}) {
        SCOPED_TRACE(::testing::Message() << r.is_mips << r.is_8051 << r.is_riscv);
        config[0].is_mips = r.is_mips;
        config[0].is_8051 = r.is_8051;
        config[0].is_riscv = r.is_riscv;
        config[0].arm_dcache_op_over = 0;
        calls().clear();
        serve(framed("M80000000,4:01020304"));
        serve(framed("X80000004,0:"));
        serve(framed("?"));
        serve(framed("?"));
        int wbinv = 0;
        for (const call& c : calls())
            if (c.op == "dcache_wbinv") {
                ++wbinv;
                EXPECT_EQ(c.family, ARM);
            }
        EXPECT_EQ(wbinv, r.wbinv_calls);
    }
}

TEST_F(dispatch, break_in)
{
    std::string reply;
    // Handled by the back-end; the break-in leaves the stop mark for the poll.
    config[0].ret_int_or_trap = 1;
    hooks()["brk3"] = [](gdb_cmd* r) {
        r->send_len = -1;
        return 1;
    };
    EXPECT_EQ(serve("\x03", &reply), 1);
    EXPECT_EQ(reply, "");
    EXPECT_TRUE(config[0].ret_int_or_trap);
    // Any other packet clears the mark.
    serve(framed("?"));
    EXPECT_FALSE(config[0].ret_int_or_trap);

    // A failing break-in on a core other than a 34K: -1, the client stays.
    hooks()["brk3"] = [](gdb_cmd*) { return 0; };
    calls().clear();
    EXPECT_EQ(serve("\x03", &reply), -1);
    EXPECT_EQ(ops(), std::vector<std::string>{"brk3"});

    // A 34K with two VPEs tries the other VPE's TAP once.
    config[0].cpu_type = 0x4034;
    config[0].vpe_num = 2;
    config[0].base_tc_tap = 1;
    config[0].acc_tap_num = 1;
    config[0].current_tc_num = 0;
    calls().clear();
    EXPECT_EQ(serve("\x03"), -1);
    EXPECT_EQ(ops(), (std::vector<std::string>{"brk3", "brk3"}));
    EXPECT_EQ(config[0].acc_tap_num, 2u);
    EXPECT_EQ(config[0].current_tc_num, 1);
    // ... and from the second TAP back to the first.
    int n = 0;
    hooks()["brk3"] = [&n](gdb_cmd*) { return n++ > 0; };
    EXPECT_EQ(serve("\x03"), 1);
    EXPECT_EQ(config[0].acc_tap_num, 1u);
    // With one VPE nothing else is tried.
    config[0].vpe_num = 1;
    hooks()["brk3"] = [](gdb_cmd*) { return 0; };
    calls().clear();
    EXPECT_EQ(serve("\x03"), -1);
    EXPECT_EQ(ops(), std::vector<std::string>{"brk3"});
}

TEST_F(dispatch, eight051_slot_gets_no_acknowledgement_and_its_own_continue_reply)
{
    config[0].is_mips = 0;
    config[0].is_8051 = 1;
    hooks()["c"] = [](gdb_cmd* r) {
        zor_ep_dbg_mes(r, ZOR_EP_REPLY_OK);
        return 1;
    };
    std::string reply;
    serve(framed("c"), &reply);
    EXPECT_EQ(reply, "$OK#9a");
    EXPECT_EQ(calls().at(0).family, ZOR_EP_FAMILY_8051);
}

}  // namespace

namespace {

SOCKET riscv_step_socket = INVALID_SOCKET;
std::vector<std::string> riscv_seen;

// A RISC-V table that notes which of its entries the vCont packets reach, and the socket the
// step gets.
zor_ep_backend_ops riscv_vcont_table()
{
    zor_ep_backend_ops t{};
    t.s = [](gdb_cmd* r, SOCKET fd) -> BOOL {
        riscv_seen.push_back(std::string("s:") + std::string(r->rec_buf, r->rec_len));
        riscv_step_socket = fd;
        return 1;
    };
    t.c = [](gdb_cmd* r) -> BOOL {
        riscv_seen.push_back(std::string("c:") + std::string(r->rec_buf, r->rec_len));
        return 1;
    };
    t.v = [](gdb_cmd* r) -> BOOL {
        riscv_seen.push_back(std::string("v:") + std::string(r->rec_buf, r->rec_len));
        zor_ep_dbg_mes(r, ZOR_EP_REPLY_EMPTY);
        return 1;
    };
    return t;
}

}  // namespace

// The live path of the vCont packets on a RISC-V slot: the driver core turns "vCont;s" and
// "vCont;c" into the plain "s" and "c" (the step with the client's socket, so that a stop reply
// its poll sends reaches this client) and answers the query "vCont?" itself (empty): the
// back-end's "v" is not reached by any of them.
TEST_F(dispatch, riscv_vcont_steps_with_the_clients_socket)
{
    static const zor_ep_backend_ops table = riscv_vcont_table();
    const zor_ep_backend_ops* before = zor_ep_backend_install(ZOR_EP_FAMILY_RISCV, &table);
    config[0].is_riscv = 1;
    riscv_seen.clear();
    std::string reply;
    serve(framed("vCont?"), &reply);
    EXPECT_EQ(reply, "+$#00");
    serve(framed("vCont;s"));
    EXPECT_EQ(riscv_step_socket, drv_);
    serve(framed("vCont;c"));
    EXPECT_EQ(riscv_seen, (std::vector<std::string>{"s:s", "c:vCont;c"}));
    config[0].is_riscv = 0;
    zor_ep_backend_install(ZOR_EP_FAMILY_RISCV, before);
}
