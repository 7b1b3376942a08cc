// GDB packet framing over a real socket pair: exact bytes in, exact acknowledgements out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sock_pair.h"
#include "zor_ep_gdb.h"
#include "zor_ep_global.h"

using namespace zor_test;
using namespace std::string_literals;

namespace {

std::string checksum(const std::string& data)
{
    unsigned sum = 0;
    for (unsigned char ch : data) sum += ch;
    char text[3];
    std::snprintf(text, sizeof text, "%02x", sum & 0xFF);
    return text;
}

std::string frame(const std::string& data)
{
    return "$" + data + "#" + checksum(data);
}

class Framing : public ::testing::Test {
   protected:
    SOCKET drv = INVALID_SOCKET;   // the driver's end
    SOCKET peer = INVALID_SOCKET;  // the client's end
    std::vector<char> packet = std::vector<char>(ZOR_EP_GDB_PACKET_MAX + 1);

    void SetUp() override
    {
        acc_num = 0;
        config[0] = zor_ep_conf{};
        ASSERT_TRUE(sock_pair(drv, peer));
    }

    void TearDown() override
    {
        zor_ep_gdb_drop_pending(0);  // also a packet left in part
        EXPECT_FALSE(config[0].sep_packet);
        EXPECT_EQ(config[0].sep_packet_buffer, nullptr);
        sock_close(drv);
        sock_close(peer);
    }

    // One packet read as the GDB dispatcher does it, into a buffer of the largest packet and
    // its zero byte, so that the sanitiser sees a write past it.
    int read_packet()
    {
        if (!zor_ep_gdb_has_pending(0) && !sock_readable(drv, 3000)) {
            ADD_FAILURE() << "nothing to read";
            return -100;
        }
        std::fill(packet.begin(), packet.end(), 'Z');
        return zor_ep_gdb_get_packet(drv, packet.data(), 0);
    }

    std::string data(int n) const { return std::string(packet.data(), static_cast<size_t>(n)); }
};

// One step of a case: the bytes the client sends (none: the call serves kept-over bytes),
// the call's result and, for a packet, its data.
struct step {
    std::string send;
    int result;
    std::string data;
    int split_state;  // sep_packet_last after the call (-1: not checked)
};

struct framing_case {
    const char* name;
    bool is_8051;
    std::vector<step> steps;
    std::string acks;  // everything the driver sent back
};

std::vector<framing_case> framing_cases()
{
    return {
        {"whole packet", false, {{"$g#67", 1, "g", 0}}, "+"},
        {"split in the data", false, {{"$m0,", -2, "", 1}, {"4#fd", 4, "m0,4", 0}}, "+"},
        {"split after the hash", false, {{"$m0,4#", -2, "", 2}, {"fd", 4, "m0,4", 0}}, "+"},
        {"split after the first digit", false, {{"$m0,4#f", -2, "", 3}, {"d", 4, "m0,4", 0}}, "+"},
        {"hash starts the second read", false, {{"$m0,4", -2, "", 1}, {"#fd", 4, "m0,4", 0}}, "+"},
        {"three pieces",
         false,
         {{"$m8000", -2, "", 1},
          {"0000,", -2, "", 1},
          {"4#" + checksum("m80000000,4"), 11, "m80000000,4", 0}},
         "+"},
        {"lone ack", false, {{"+", -2, "", 0}}, ""},
        {"ack before a packet", false, {{"+" + frame("qSupported"), 10, "qSupported", 0}}, "+"},
        {"bytes before the dollar are skipped", false, {{"xyz$g#67", 1, "g", 0}}, "+"},
        {"bad checksum is refused", false, {{"$g#00", -2, "", 0}}, "-"},
        {"resend after a bad checksum", false, {{"$g#00", -2, "", 0}, {"$g#67", 1, "g", 0}}, "-+"},
        {"checksum digit not hex", false, {{"$g#6z", -1, "", 0}}, ""},
        {"checksum digit above 0x7f", false, {{"$g#6\xb7"s, -1, "", 0}}, ""},
        {"upper-case checksum digits", false, {{"$OK#9A", 2, "OK", 0}}, "+"},
        {"interrupt byte", false, {{"\x03"s, 1, "\x03"s, 0}}, ""},
        {"resend request", false, {{"-", 1, "-", 0}}, ""},
        {"ack hides an interrupt", false, {{"+\x03"s, -2, "", 0}}, ""},
        {"two packets in one read",
         false,
         {{"$g#67$m0,4#fd", 1, "g", 0}, {"", 4, "m0,4", 0}},
         "++"},
        {"interrupt after a packet", false, {{"$c#63\x03"s, 1, "c", 0}, {"", 1, "\x03"s, 0}}, "+"},
        {"packet then the start of the next",
         false,
         {{"$g#67$m0", 1, "g", 0}, {"", -2, "", 1}, {",4#fd", 4, "m0,4", 0}},
         "++"},
        {"escaped binary keeps its bytes",
         false,
         {{frame("X0,2:\x7d\x5d\x7d\x03"s), 9, "X0,2:\x7d\x5d\x7d\x03"s, 0}},
         "+"},
        {"bytes above 0x7f sum unsigned",
         false,
         {{frame("X0,3:\xff\x80\xfe"s), 8, "X0,3:\xff\x80\xfe"s, 0}},
         "+"},
        {"high bytes outweigh the text",
         false,
         {{frame("X0,8:" + std::string(8, '\x80')), 13, "X0,8:" + std::string(8, '\x80'), 0}},
         "+"},
        // A "$" inside the data starts the packet again: the client gave up what came before.
        {"dollars before a packet", false, {{"$$$$?#3f", 1, "?", 0}}, "+"},
        {"dollar cuts a packet short", false, {{"$m0,4$g#67", 1, "g", 0}}, "+"},
        {"dollar in a later piece drops the stored part",
         false,
         {{"$m0,", -2, "", 1}, {"4$g#67", 1, "g", 0}},
         "+"},
        {"dollar starting a later piece", false, {{"$m0,", -2, "", 1}, {"$g#67", 1, "g", 0}}, "+"},
        {"dollar restart keeps the checksum of the new packet only",
         false,
         {{"$m0,4$g#fd", -2, "", 0}},
         "-"},
        // The empty packet is a packet: acknowledged, and not taken for a closed connection.
        {"empty packet", false, {{"$#00", ZOR_EP_GDB_PKT_EMPTY, "", 0}}, "+"},
        {"empty packet in pieces",
         false,
         {{"$", -2, "", 1}, {"#00", ZOR_EP_GDB_PKT_EMPTY, "", 0}},
         "+"},
        // 8051 slots: no "+", and a "#" ends the data only when exactly two bytes follow it.
        {"8051 whole packet", true, {{"$g#67", 1, "g", 0}}, ""},
        {"8051 hash inside a record", true, {{frame("a#bc"), 4, "a#bc", 0}}, ""},
        {"8051 hash without two bytes is data",
         true,
         {{"$m0,4#", -2, "", 1}, {"#" + checksum("m0,4#"), 5, "m0,4#", 0}},
         ""},
        {"8051 bad checksum still answered", true, {{"$g#00", -2, "", 0}}, "-"},
        // In an 8051 record 0x24 is a data byte like any other.
        {"8051 dollar is data", true, {{frame("a$$b"), 4, "a$$b", 0}}, ""},
        // Two 8051 records in one read: only the last "#" has exactly two bytes after it, so
        // the first record's end and the second's start are data, checked against the second
        // record's sum; the read is used up either way.
        {"8051 two records in one read are refused",
         true,
         {{frame("ab") + frame("cd"), -2, "", 0}},
         "-"},
        {"8051 two records in one read make one packet",
         true,
         {{"$ab#c3$cd#" + checksum("ab#c3$cd"), 8, "ab#c3$cd", 0}},
         ""},
    };
}

TEST_F(Framing, ExactByteSequences)
{
    for (const framing_case& fc : framing_cases()) {
        SCOPED_TRACE(fc.name);
        TearDown();
        SetUp();
        config[0].is_8051 = fc.is_8051;
        for (size_t i = 0; i < fc.steps.size(); ++i) {
            const step& st = fc.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            if (!st.send.empty()) {
                ASSERT_TRUE(sock_send(peer, st.send));
            } else {
                ASSERT_TRUE(zor_ep_gdb_has_pending(0)) << "nothing kept for this call";
            }
            int r = read_packet();
            EXPECT_EQ(r, st.result);
            if (r > 0 && !st.data.empty()) {
                EXPECT_EQ(data(r), st.data);
            }
            if (r > 0 && st.data != "\x03"s && st.data != "-") {
                EXPECT_EQ(packet[static_cast<size_t>(r)], '\0') << "a packet ends with a zero";
            }
            if (r == ZOR_EP_GDB_PKT_EMPTY) {
                EXPECT_EQ(packet[0], '\0') << "the empty packet is the zero byte alone";
            }
            if (st.split_state >= 0) {
                EXPECT_EQ(config[0].sep_packet_last, st.split_state);
            }
        }
        EXPECT_FALSE(zor_ep_gdb_has_pending(0));
        EXPECT_EQ(sock_drain(peer, 50), fc.acks);
    }
}

// The line names each sum as its words say: "sentsum" the one the client sent, "should be"
// the one of the data received.
TEST_F(Framing, BadChecksumLineGivesEachSumItsName)
{
    config[0].gdb_mes_show = 1;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(sock_send(peer, "$g#00"));
    EXPECT_EQ(read_packet(), ZOR_EP_GDB_PKT_NONE);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[GDB] server get packet: Bad checksum, sentsum=0x0,should be 0x67;\n");
    EXPECT_EQ(sock_drain(peer, 50), "-");
}

// A packet held back from the client: its "+" goes out with the next frame to that client,
// on its own when asked, and before the client is read again.
TEST_F(Framing, HeldAcknowledgement)
{
    zor_ep_gdb_defer_ack(TRUE);
    ASSERT_TRUE(sock_send(peer, "$g#67"));
    ASSERT_EQ(read_packet(), 1);
    zor_ep_gdb_defer_ack(FALSE);
    EXPECT_EQ(sock_drain(peer, 50), "");
    ASSERT_EQ(zor_ep_gdb_put_packet(drv, "OK", 2), 1);
    EXPECT_EQ(sock_drain(peer, 50), "+$OK#9a");
    ASSERT_EQ(zor_ep_gdb_put_packet(drv, "OK", 2), 1);
    EXPECT_EQ(sock_drain(peer, 50), "$OK#9a") << "one packet, one acknowledgement";

    zor_ep_gdb_defer_ack(TRUE);
    ASSERT_TRUE(sock_send(peer, "$c#63"));
    ASSERT_EQ(read_packet(), 1);
    zor_ep_gdb_defer_ack(FALSE);
    EXPECT_EQ(zor_ep_gdb_send_ack(), 1);
    EXPECT_EQ(zor_ep_gdb_send_ack(), 1);  // nothing kept any more
    EXPECT_EQ(sock_drain(peer, 50), "+");

    zor_ep_gdb_defer_ack(TRUE);
    ASSERT_TRUE(sock_send(peer, "$g#67"));
    ASSERT_EQ(read_packet(), 1);
    zor_ep_gdb_defer_ack(FALSE);
    ASSERT_TRUE(sock_send(peer, "$g#67"));
    ASSERT_EQ(read_packet(), 1);
    EXPECT_EQ(sock_drain(peer, 50), "++");
}

TEST_F(Framing, SplitStateHoldsTheStoredPart)
{
    ASSERT_TRUE(sock_send(peer, "$m0,4#f"));
    ASSERT_EQ(read_packet(), -2);
    const zor_ep_conf& c = config[0];
    EXPECT_TRUE(c.sep_packet);
    EXPECT_EQ(c.sep_packet_loc, 4);
    EXPECT_EQ(c.sep_packet_times, 1);
    EXPECT_EQ(c.sep_packet_last, 3);
    EXPECT_EQ(c.sep_packet_c1, 0xF);
    EXPECT_EQ(c.sep_packet_sum, 0xFD);
    ASSERT_NE(c.sep_packet_buffer, nullptr);
    EXPECT_EQ(std::string(c.sep_packet_buffer, 4), "m0,4");
}

TEST_F(Framing, BadChecksumOfSplitPacketEndsTheSplit)
{
    ASSERT_TRUE(sock_send(peer, "$m0,"));
    ASSERT_EQ(read_packet(), -2);
    ASSERT_TRUE(config[0].sep_packet);
    ASSERT_TRUE(sock_send(peer, "4#00"));
    EXPECT_EQ(read_packet(), -2);
    EXPECT_FALSE(config[0].sep_packet);
    EXPECT_EQ(config[0].sep_packet_buffer, nullptr);
    EXPECT_EQ(sock_drain(peer, 50), "-");
    ASSERT_TRUE(sock_send(peer, "$g#67"));
    EXPECT_EQ(read_packet(), 1);
    EXPECT_EQ(data(1), "g");
}

TEST_F(Framing, PacketInPiecesIsHandedOutWholeAndItsStateEnds)
{
    ASSERT_TRUE(sock_send(peer, "$m8000"));
    ASSERT_EQ(read_packet(), -2);
    ASSERT_TRUE(sock_send(peer, "0000,"));
    ASSERT_EQ(read_packet(), -2);
    EXPECT_EQ(config[0].sep_packet_times, 2);
    ASSERT_TRUE(sock_send(peer, "4#" + checksum("m80000000,4")));
    ASSERT_EQ(read_packet(), 11);
    EXPECT_EQ(std::string(packet.data()), "m80000000,4");
    const zor_ep_conf& c = config[0];
    EXPECT_FALSE(c.sep_packet);
    EXPECT_EQ(c.sep_packet_buffer, nullptr);
    EXPECT_EQ(c.sep_packet_loc, 0);
    EXPECT_EQ(c.sep_packet_sum, 0);
    EXPECT_EQ(c.sep_packet_times, 0);
    EXPECT_EQ(c.sep_packet_last, 0);
    EXPECT_EQ(c.sep_packet_c1, 0);
    // The next packet starts afresh.
    ASSERT_TRUE(sock_send(peer, "$g#67"));
    EXPECT_EQ(read_packet(), 1);
    EXPECT_EQ(data(1), "g");
}

TEST_F(Framing, DroppingTheSplitKeepsTheKeptOverBytes)
{
    // After a target reset the slot's record is read again: a packet in part dies with it,
    // while another packet already waiting in the kept-over bytes is still served.
    ASSERT_TRUE(sock_send(peer, "$m0,"));
    ASSERT_EQ(read_packet(), -2);
    ASSERT_TRUE(sock_send(peer, "4#fd$g#67$c#63"));
    ASSERT_EQ(read_packet(), 4);
    ASSERT_EQ(read_packet(), 1);  // "g"; "$c#63" kept over
    ASSERT_TRUE(zor_ep_gdb_has_pending(0));
    ASSERT_TRUE(sock_send(peer, "$m1,"));
    zor_ep_gdb_drop_split(0);  // nothing in part yet: no effect
    EXPECT_TRUE(zor_ep_gdb_has_pending(0));
    ASSERT_EQ(read_packet(), 1);
    EXPECT_EQ(data(1), "c");
    ASSERT_EQ(read_packet(), -2);  // "$m1," in part
    ASSERT_TRUE(config[0].sep_packet);
    zor_ep_gdb_drop_split(0);
    EXPECT_FALSE(config[0].sep_packet);
    EXPECT_EQ(config[0].sep_packet_buffer, nullptr);
    // The rest of the lost packet is skipped up to the next "$".
    ASSERT_TRUE(sock_send(peer, "4#fe$g#67"));
    EXPECT_EQ(read_packet(), 1);
    EXPECT_EQ(data(1), "g");
    EXPECT_EQ(sock_drain(peer, 50), "++++");
}

TEST_F(Framing, ClientGoneDropsKeptBytesAndThePacketInPart)
{
    ASSERT_TRUE(sock_send(peer, "$g#67$c#63"));
    ASSERT_EQ(read_packet(), 1);
    ASSERT_TRUE(zor_ep_gdb_has_pending(0));
    zor_ep_gdb_drop_pending(0);
    EXPECT_FALSE(zor_ep_gdb_has_pending(0));

    ASSERT_TRUE(sock_send(peer, "$m0,"));
    ASSERT_EQ(read_packet(), -2);
    ASSERT_TRUE(config[0].sep_packet);
    zor_ep_gdb_drop_pending(0);
    EXPECT_FALSE(config[0].sep_packet);
    EXPECT_EQ(config[0].sep_packet_buffer, nullptr);
    EXPECT_EQ(sock_drain(peer, 50), "+");
}

TEST_F(Framing, PeerCloseIsReported)
{
    ASSERT_TRUE(sock_send(peer, "$m0,"));
    ASSERT_EQ(read_packet(), -2);
    sock_close(peer);
    peer = INVALID_SOCKET;
    EXPECT_EQ(read_packet(), 0);
    EXPECT_FALSE(config[0].sep_packet);
    EXPECT_EQ(config[0].sep_packet_buffer, nullptr);
}

// The break-in test of a long operation: a 0x03 between packets, sent alone or behind a
// packet, is taken; one inside a packet's data is not, and the packet is served whole after
// it; a client that went away stops the operation too.
TEST_F(Framing, BreakInDuringALongOperation)
{
    EXPECT_FALSE(zor_ep_gdb_take_break_in(0, drv));  // nothing sent: no wait, no break-in
    ASSERT_TRUE(sock_send(peer, "\x03"));
    ASSERT_TRUE(sock_readable(drv, 3000));
    EXPECT_TRUE(zor_ep_gdb_take_break_in(0, drv));
    EXPECT_FALSE(zor_ep_gdb_take_break_in(0, drv));  // taken once
    EXPECT_FALSE(zor_ep_gdb_has_pending(0));

    const std::string data = "X20000000,1:\x03"s;
    ASSERT_TRUE(sock_send(peer, frame(data)));
    ASSERT_TRUE(sock_readable(drv, 3000));
    EXPECT_FALSE(zor_ep_gdb_take_break_in(0, drv));
    ASSERT_TRUE(zor_ep_gdb_has_pending(0));
    ASSERT_EQ(read_packet(), static_cast<int>(data.size()));
    EXPECT_EQ(this->data(static_cast<int>(data.size())), data);

    // Kept over behind a packet, with a packet after it that stays for the next read.
    ASSERT_TRUE(sock_send(peer, frame("qC") + "\x03" + frame("g")));
    ASSERT_EQ(read_packet(), 2);
    EXPECT_TRUE(zor_ep_gdb_take_break_in(0, drv));
    ASSERT_EQ(read_packet(), 1);
    EXPECT_EQ(this->data(1), "g");
    EXPECT_EQ(sock_drain(peer, 50), "+++");

    EXPECT_FALSE(zor_ep_gdb_take_break_in(0, INVALID_SOCKET));
    sock_close(peer);
    peer = INVALID_SOCKET;
    ASSERT_TRUE(sock_readable(drv, 3000));
    EXPECT_TRUE(zor_ep_gdb_take_break_in(0, drv));
}

// Sends `bytes` from a thread (the socket buffers may hold less) and keeps reading packets
// until one is not -2; the driver side is drained afterwards so that the sender ends.
int read_big(SOCKET drv, SOCKET peer, const std::string& bytes,
             const std::function<int()>& read_packet)
{
    std::atomic<bool> done{false};
    std::thread sender([&] {
        sock_send(peer, bytes);
        done = true;
    });
    int r = -2;
    for (int i = 0; i < 10000 && r == -2; ++i) {
        if (!zor_ep_gdb_has_pending(0) && !sock_readable(drv, 3000)) break;
        r = read_packet();
    }
    for (int i = 0; i < 1000 && !done; ++i)
        if (sock_readable(drv, 10)) {
            char sink[65536];
            recv(drv, sink, sizeof sink, 0);
        }
    sender.join();
    return r;
}

TEST_F(Framing, LengthLimit)
{
    const std::string exact(ZOR_EP_GDB_PACKET_MAX, 'a');
    int r = read_big(drv, peer, frame(exact), [this] { return read_packet(); });
    EXPECT_EQ(r, ZOR_EP_GDB_PACKET_MAX);
    EXPECT_EQ(data(r), exact);
    EXPECT_EQ(sock_drain(peer, 50), "+");

    // One short line on the console and in the log, whatever the client sent.
    const std::string over(ZOR_EP_GDB_PACKET_MAX + 1, 'a');
    FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    config[0].wr_dbg2file = 1;
    config[0].log_file_hdl = log;
    testing::internal::CaptureStdout();
    r = read_big(drv, peer, frame(over), [this] { return read_packet(); });
    std::string out = testing::internal::GetCapturedStdout();
    config[0].wr_dbg2file = 0;
    config[0].log_file_hdl = nullptr;
    std::rewind(log);
    char logged[256] = {};
    const size_t got = std::fread(logged, 1, sizeof logged - 1, log);
    std::fclose(log);
    EXPECT_EQ(r, ZOR_EP_GDB_PKT_TOO_LONG);
    const std::string line = "packet too long : more than 120000 data bytes\n";
    EXPECT_EQ(out, line);
    EXPECT_EQ(std::string(logged, got), line);
    EXPECT_FALSE(config[0].sep_packet);
    EXPECT_EQ(config[0].sep_packet_buffer, nullptr);
    EXPECT_EQ(sock_drain(peer, 50), "");
}

TEST_F(Framing, ReadCharDeliversSignedBytes)
{
    ASSERT_TRUE(sock_send(peer, "a\xff"s));
    ASSERT_TRUE(sock_readable(drv, 3000));
    int ch = 0, left = -1;
    EXPECT_TRUE(zor_ep_gdb_read_char(drv, &ch, TRUE, &left));
    EXPECT_EQ(ch, 'a');
    EXPECT_EQ(left, 1);
    EXPECT_TRUE(zor_ep_gdb_read_char(drv, &ch, FALSE, &left));
    EXPECT_EQ(ch, -1);
    EXPECT_EQ(left, 0);
    EXPECT_FALSE(zor_ep_gdb_read_char(drv, &ch, FALSE, &left));
    EXPECT_EQ(ch, -2);
}

TEST_F(Framing, PutPacketFramesExactly)
{
    const struct {
        std::string data;
        std::string wire;
    } cases[] = {
        {"OK", "$OK#9a"},
        {"", "$#00"},
        {"S05", "$S05#b8"},
        {"\xff\xfe"s, "$\xff\xfe#fd"s},
    };
    for (const auto& pc : cases) {
        SCOPED_TRACE(pc.wire);
        EXPECT_EQ(zor_ep_gdb_put_packet(drv, pc.data.data(), static_cast<int>(pc.data.size())), 1);
        EXPECT_EQ(sock_drain(peer, 50), pc.wire);
    }
    const std::string big(ZOR_EP_GDB_REPLY_MAX, 'z');
    std::string got;
    std::thread reader([&] { got = sock_drain(peer, 500, big.size() + 4); });
    EXPECT_EQ(zor_ep_gdb_put_packet(drv, big.data(), static_cast<int>(big.size())), 1);
    reader.join();
    EXPECT_EQ(got, frame(big));
    EXPECT_EQ(zor_ep_gdb_put_packet(drv, big.data(), ZOR_EP_GDB_REPLY_MAX + 1), -1);
}

TEST_F(Framing, PutPacketToClosedPeerFails)
{
    sock_close(peer);
    peer = INVALID_SOCKET;
    // A closed peer may take one write before the failure shows.
    int r = 1;
    for (int i = 0; i < 5 && r == 1; ++i) r = zor_ep_gdb_put_packet(drv, "OK", 2);
    EXPECT_EQ(r, -1);
}

// ---- "X" escapes ------------------------------------------------------------------------------

struct x_case {
    const char* name;
    std::string text;  // request text
    int data_len;
    int data_loc;
    std::string decoded;  // text afterwards
};

TEST(XBinaryData, DecodesEscapesInPlace)
{
    const x_case cases[] = {
        {"0x7d 0x5d gives 0x7d", "X0,1:\x7d\x5d"s, 1, 5, "X0,1:\x7d"s},
        {"0x7d 0x03 gives 0x23", "X0,1:\x7d\x03"s, 1, 5, "X0,1:#"s},
        {"0x7d 0x04 gives 0x24", "X0,1:\x7d\x04"s, 1, 5, "X0,1:$"s},
        {"0x7d 0x0a gives 0x2a", "X0,1:\x7d\x0a"s, 1, 5, "X0,1:*"s},
        {"0x7d 0x7d gives 0x7d", "X0,1:\x7d\x7d"s, 1, 5, "X0,1:\x7d"s},
        {"escapes side by side", "X0,4:a\x7d\x5d\x7d\x03\x7d\x04"s, 4, 5, "X0,4:a\x7d#$"s},
        {"escaped escape is not decoded twice", "X0,2:\x7d\x7d\x03"s, 2, 5, "X0,2:\x7d\x03"s},
        {"lone 0x7d at the end stays", "X0,2:a\x7d"s, 2, 5, "X0,2:a\x7d"s},
        {"no escapes", "X0,3:\xff\x00\x80"s, 3, 5, "X0,3:\xff\x00\x80"s},
        {"only data_len bytes are decoded", "X0,1:\x7d\x5d\x7d\x5d"s, 1, 5, "X0,1:\x7d\x7d\x5d"s},
        {"not an X request", "M0,1:\x7d\x5d"s, 1, 5, "M0,1:\x7d\x5d"s},
        {"no data", "X0,0:"s, 0, 5, "X0,0:"s},
    };
    for (const x_case& xc : cases) {
        SCOPED_TRACE(xc.name);
        // Exactly the text's bytes, so that any access past rec_len trips the sanitiser.
        std::vector<char> buf(xc.text.begin(), xc.text.end());
        gdb_cmd g{};
        g.rec_buf = buf.data();
        g.rec_len = static_cast<int>(buf.size());
        g.data_len = xc.data_len;
        g.data_loc = xc.data_loc;
        EXPECT_TRUE(zor_ep_gdb_x_binary_data_parser(&g));
        EXPECT_EQ(g.rec_len, static_cast<int>(xc.decoded.size()));
        EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(g.rec_len)), xc.decoded);
        EXPECT_EQ(g.data_len, xc.data_len);
    }
}

TEST(XBinaryData, LongBlockDecodesItsTail)
{
    // A collected download longer than any fixed work area, escapes near its end.
    const int n = 300000;
    std::string text = "X80000000," + std::to_string(n) + ":";
    const int loc = static_cast<int>(text.size());
    std::string expect = text;
    for (int i = 0; i < n; ++i) {
        unsigned char b = static_cast<unsigned char>(i * 7);
        if (i > n - 50 && (i % 3) == 0) b = (i % 2) ? 0x23 : 0x7D;
        expect += static_cast<char>(b);
        if (b == 0x23 || b == 0x24 || b == 0x2A || b == 0x7D) {
            text += '\x7d';
            text += static_cast<char>(b == 0x7D ? 0x5D : b ^ 0x20);
        } else {
            text += static_cast<char>(b);
        }
    }
    std::vector<char> buf(text.begin(), text.end());
    gdb_cmd g{};
    g.rec_buf = buf.data();
    g.rec_len = static_cast<int>(buf.size());
    g.data_len = n;
    g.data_loc = loc;
    zor_ep_gdb_x_binary_data_parser(&g);
    ASSERT_EQ(g.rec_len, static_cast<int>(expect.size()));
    EXPECT_TRUE(std::memcmp(buf.data(), expect.data(), expect.size()) == 0);
}

TEST_F(Framing, XPacketThroughFramingAndDecoder)
{
    const std::string raw = "X100,3:\x7d\x5d\xff\x7d\x03"s;
    ASSERT_TRUE(sock_send(peer, frame(raw)));
    int r = read_packet();
    ASSERT_EQ(r, static_cast<int>(raw.size()));
    gdb_cmd g{};
    g.rec_buf = packet.data();
    g.rec_len = r;
    g.data_len = 3;
    g.data_loc = 7;
    zor_ep_gdb_x_binary_data_parser(&g);
    EXPECT_EQ(std::string(packet.data(), static_cast<size_t>(g.rec_len)), "X100,3:\x7d\xff#"s);
}

}  // namespace
