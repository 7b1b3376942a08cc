// probesim on its own: the register file and probe memory as the probe's map describes them,
// the knobs, and the two stream decoders and front ends, without the driver.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ch341.h"
#include "eth.h"
#include "frontends.h"
#include "probe.h"

using namespace probesim;
using Bytes = std::vector<uint8_t>;

namespace {

// ---- register file ---------------------------------------------------------------------------

// Registers with a behaviour of their own; every other register stores and reads back. 14, 15,
// 45 and 58 report the processor-access engine, the core, the trace and the sampler.
bool special(unsigned r)
{
    return r == 13 || r == 14 || r == 15 || r == 19 || r == 45 || r == 50 || r == 58;
}

TEST(Registers, EveryPlainRegisterStoresAndReadsBack)
{
    Probe p;
    for (unsigned r = 0; r < 256; ++r) {
        if (special(r)) continue;
        for (uint8_t v : {0x00, 0x5A, 0xA5, 0xFF}) {
            p.write_reg(r, v);
            ASSERT_EQ(p.read_reg(r), v) << "register " << r;
        }
    }
    // Register numbers use their low 8 bits.
    p.write_reg(0x118, 0x42);
    EXPECT_EQ(p.read_reg(24), 0x42);
}

TEST(Registers, GenerationIsRegister50AndReadOnly)
{
    for (unsigned gen : {0x0Au, 0x16u, 0x1Bu, 0x30u}) {
        Probe p(gen);
        EXPECT_EQ(p.read_reg(50), gen);
        p.write_reg(50, 0x99);
        EXPECT_EQ(p.read_reg(50), gen);
    }
    EXPECT_EQ(Probe().read_reg(50), kDefaultGen);
}

TEST(Registers, ResetRegister19)
{
    Probe p;
    EXPECT_EQ(p.read_reg(19), 0x80);  // bit 7: the target's reset input is released
    p.write_reg(19, 0x21);
    EXPECT_EQ(p.read_reg(19), 0xA1);
    p.write_reg(19, 0x00);
    p.write_reg(19, 0x01);  // probe logic reset pulsed again
    p.write_reg(19, 0x00);
    p.write_reg(19, 0x02);  // TRST
    p.write_reg(19, 0x02);  // held, not a new pulse
    p.write_reg(19, 0x00);
    EXPECT_EQ(p.probe_resets(), 2u);
    EXPECT_EQ(p.trst_pulses(), 1u);
    p.knobs.reset_held = true;
    EXPECT_EQ(p.read_reg(19), 0x00);
}

TEST(Registers, PraccControl13BoardResetAndLatch)
{
    Probe p;
    p.write_reg(13, 9);
    EXPECT_EQ(p.read_reg(13), 9);
    p.write_reg(13, 128);  // board reset asserted
    p.write_reg(13, 0);
    EXPECT_EQ(p.board_resets(), 1u);
    EXPECT_EQ(p.read_reg(13), 0);
    // A latched target-reset event reads as bit 7 until the value is written back without it.
    p.write_reg(13, 0x0B);
    p.latch_target_reset();
    EXPECT_EQ(p.read_reg(13), 0x8B);
    EXPECT_EQ(p.read_reg(13), 0x8B);
    p.write_reg(13, p.read_reg(13) & 0x7F);
    EXPECT_EQ(p.read_reg(13), 0x0B);
    Probe k;
    k.knobs.reset_latch = true;
    EXPECT_EQ(k.read_reg(13) & 0x80, 0x80);
    k.write_reg(13, 0);
    EXPECT_EQ(k.read_reg(13), 0);
}

TEST(Registers, Bank63Keeps13_16_18)
{
    Probe p;
    for (unsigned b = 0; b < kBanks; ++b) EXPECT_EQ(p.peek_banked(18, b), 0x10) << b;
    for (unsigned b = 0; b < 4; ++b) {
        p.write_reg(63, (uint8_t)b);
        p.write_reg(13, (uint8_t)(8 + b));
        p.write_reg(16, (uint8_t)(0x40 + b));
        p.write_reg(18, (uint8_t)(0x30 + b));
        p.write_reg(17, (uint8_t)b);  // not banked
    }
    for (unsigned b = 0; b < 4; ++b) {
        p.write_reg(63, (uint8_t)b);
        EXPECT_EQ(p.read_reg(13), 8 + b);
        EXPECT_EQ(p.read_reg(16), 0x40 + b);
        EXPECT_EQ(p.read_reg(18), 0x30 + b);
        EXPECT_EQ(p.read_reg(17), 3);
    }
    p.write_reg(63, 16 + 2);  // banks repeat every 16
    EXPECT_EQ(p.read_reg(18), 0x32);
}

// ---- probe memory ----------------------------------------------------------------------------

TEST(Memory, WordsBlocksAndTheRange)
{
    Probe p;
    p.write_word(0xFF200000u, 0x11223344u);
    p.write_word(0xFF2FFFFCu, 0xCAFEF00Du);
    EXPECT_EQ(p.read_word(0xFF200000u), 0x11223344u);
    EXPECT_EQ(p.read_word(0xFF2FFFFCu), 0xCAFEF00Du);
    EXPECT_EQ(p.read_word(0xFF200002u), 0x11223344u);  // word-aligned
    uint8_t b[8];
    p.read_block(0xFF200000u, b, 4);
    EXPECT_EQ(Bytes(b, b + 4), (Bytes{0x44, 0x33, 0x22, 0x11}));  // least significant first
    const Bytes blk{1, 2, 3, 4, 5, 6, 7, 8};
    p.write_block(0xFF20A000u, blk.data(), blk.size());
    EXPECT_EQ(p.read_word(0xFF20A004u), 0x08070605u);
    // Outside probe memory: writes are recorded and change nothing, reads give 0.
    p.write_word(0x20340400u, 0x0F0F1E7Eu);
    p.write_word(0xFF300000u, 1);
    p.write_block(0xFF1FFFFCu, blk.data(), blk.size());  // straddles the start
    EXPECT_EQ(p.read_word(0x20340400u), 0u);
    EXPECT_EQ(p.read_word(0xFF300000u), 0u);
    ASSERT_EQ(p.outside_writes().size(), 3u);
    EXPECT_EQ(p.outside_writes()[0].addr, 0x20340400u);
    EXPECT_EQ(p.outside_writes()[2].value, 0x04030201u);
    EXPECT_EQ(p.read_word(0xFF200000u), 0x08070605u);  // the inside half of the block
}

TEST(Memory, CorruptReadKnob)
{
    Probe p;
    std::string err;
    ASSERT_TRUE(set_knob(p.knobs, "corrupt-read=0xFF202004", &err)) << err;
    p.poke_word(0xFF202004u, 0x12345678u);
    EXPECT_EQ(p.read_word(0xFF202004u), ~0x12345678u);
    EXPECT_EQ(p.peek_word(0xFF202004u), 0x12345678u);
    uint8_t b[12];
    p.read_block(0xFF202000u, b, 12);
    EXPECT_EQ(b[4], (uint8_t)~0x78);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[8], 0);
}

// ---- knobs and engine --------------------------------------------------------------------------

TEST(Knobs, Parsing)
{
    Knobs k;
    std::string err;
    EXPECT_TRUE(set_knob(k, "close-after", &err));
    EXPECT_EQ(k.close_after, 1u);
    EXPECT_TRUE(set_knob(k, "short-reply=3", &err));
    EXPECT_EQ(k.short_reply, 3u);
    EXPECT_TRUE(set_knob(k, "no-reply=0x10", &err));
    EXPECT_EQ(k.no_reply, 16u);
    EXPECT_TRUE(set_knob(k, "reset-held", &err));
    EXPECT_TRUE(k.reset_held);
    EXPECT_FALSE(set_knob(k, "corrupt-read", &err));
    EXPECT_FALSE(set_knob(k, "no-such-knob", &err));
    EXPECT_NE(err.find("no-such-knob"), std::string::npos);
    EXPECT_FALSE(set_knob(k, "close-after=x", &err));
    for (const char* name :
         {"close-after", "short-reply", "no-reply", "reset-held", "reset-latch", "corrupt-read"})
        EXPECT_NE(knob_help().find(name), std::string::npos) << name;
}

Command reg_read(unsigned r)
{
    Command c;
    c.code = kRegRead;
    c.addr = r;
    return c;
}

TEST(Engine, TransportKnobs)
{
    Probe p(0x1B);
    p.knobs.short_reply = 2;
    p.knobs.no_reply = 3;
    p.knobs.close_after = 5;
    Engine e(p);
    Command blk;
    blk.code = kBlockRead;
    blk.addr = 0xFF200000u;
    blk.count = 8;
    Bytes r;
    EXPECT_TRUE(e.execute(reg_read(50), r));  // reply 1: whole
    EXPECT_EQ(r, Bytes{0x1B});
    r.clear();
    EXPECT_TRUE(e.execute(blk, r));  // reply 2: one byte short
    EXPECT_EQ(r.size(), 7u);
    r.clear();
    EXPECT_TRUE(e.execute(blk, r));  // reply 3: none
    EXPECT_TRUE(r.empty());
    Command wr;
    wr.code = kRegWrite;
    wr.addr = 24;
    wr.value = 1;
    EXPECT_TRUE(e.execute(wr, r));   // command 4: no reply, executed
    EXPECT_FALSE(e.execute(wr, r));  // command 5: the connection closes
    EXPECT_EQ(e.commands(), 4u);
}

// The record of writes: one line per write command in the order run, reads left out; a word
// write that the link repeats stays one line, and a write outside probe memory is there too.
TEST(Engine, RecordsEveryWriteCommand)
{
    Probe p;
    Engine e(p);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    e.record_to(f);
    Command reg;
    reg.code = kRegWrite;
    reg.addr = 0x131;  // the register number uses its low 8 bits
    reg.value = 0x0F;
    Command word;
    word.code = kWordWrite;
    word.addr = 0xFF20001Cu;
    word.value = 0x20;
    Command outside = word;
    outside.addr = 0x1234u;
    Command blk;
    blk.code = kBlockWrite;
    blk.addr = 0xFF20A000u;
    blk.data = {0x04, 0x00, 0xA0, 0xFF, 0x7};
    Command empty = blk;
    empty.data.clear();
    Bytes r;
    for (const Command& c : {reg, reg_read(50), word, outside, blk, empty}) {
        ASSERT_TRUE(e.execute(c, r));
        if (c.code == kWordWrite && c.addr == word.addr) e.repeat_last(2);
    }
    e.record_to(nullptr);
    ASSERT_TRUE(e.execute(reg, r));  // no longer recorded
    std::rewind(f);
    std::string text;
    char buf[256];
    while (std::fgets(buf, sizeof buf, f) != nullptr) text += buf;
    std::fclose(f);
    EXPECT_EQ(text,
              "reg 31 0f\n"
              "word ff20001c 00000020\n"
              "word 00001234 00000020\n"
              "block ff20a000 5 0400a0ff07\n"
              "block ff20a000 0 \n");
    EXPECT_EQ(p.read_word(0xFF20001Cu), 0x20u);
}

// ---- CH341 stream ------------------------------------------------------------------------------

Bytes cmd(uint8_t code)
{
    Bytes b(32, 0);
    b[0] = 0xA7;
    b[31] = code;
    return b;
}
void put(Bytes& b, const Bytes& more)
{
    b.insert(b.end(), more.begin(), more.end());
}
void pad(Bytes& b)
{
    while (b.size() % 32) b.push_back(0);
}
void le32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
}

// A stream written from the bridge's packet rules: a register write (unpadded, end of a write),
// a word write padded in a batch, a block write over three data packets, a word write whose
// packet repeats its pair (link data), a register read and its read request.
Bytes sample_stream()
{
    Bytes w1 = cmd(16);
    put(w1, {0xA6, 24, 0x13});  // write 1 ends unpadded
    Bytes w2 = cmd(8);
    w2.push_back(0xA6);
    le32(w2, 0xFF200100u);
    le32(w2, 0xA7A7A7A7u);
    pad(w2);  // followed by another packet
    put(w2, cmd(16));
    put(w2, {0xA6, 25, 0x00});
    Bytes w3 = cmd(20);
    Bytes payload;
    le32(payload, 0xFF20A000u);
    payload.push_back(64);
    payload.push_back(0);
    for (int i = 0; i < 64; ++i) payload.push_back((uint8_t)(0xA6 + i));
    for (size_t off = 0; off < payload.size(); off += 31) {
        pad(w3);
        w3.push_back(0xA6);
        w3.insert(w3.end(), payload.begin() + (long)off,
                  payload.begin() + (long)std::min(off + 31, payload.size()));
    }
    Bytes w4 = cmd(8);
    w4.push_back(0xA6);
    for (int i = 0; i < 4; ++i) {
        le32(w4, 0xFF200000u);  // low address byte 0, like padding
        le32(w4, 0x20u);
    }
    w4.resize(64);  // cut to one 32-byte data packet
    put(w4, cmd(12));
    put(w4, {0xA6, 24});
    Bytes s;
    for (const Bytes* w : {&w1, &w2, &w3, &w4}) put(s, *w);
    put(s, {0xAC, 1});  // write 5: the read request
    return s;
}

void check_sample(Engine& e, Ch341Decoder& d)
{
    auto t = e.trace();
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[0].code, kRegWrite);
    EXPECT_EQ(t[0].value, 0x13u);
    EXPECT_EQ(t[1].code, kWordWrite);
    EXPECT_EQ(t[1].repeat, 1u);
    EXPECT_EQ(t[2].addr, 25u);
    EXPECT_EQ(t[3].code, kBlockWrite);
    EXPECT_EQ(t[3].count, 64u);
    EXPECT_EQ(t[3].data.size(), 64u);
    EXPECT_EQ(t[3].data[63], (uint8_t)(0xA6 + 63));
    EXPECT_EQ(t[4].code, kWordWrite);
    EXPECT_EQ(t[4].addr, 0xFF200000u);
    EXPECT_EQ(t[4].repeat, 3u);
    EXPECT_EQ(t[5].code, kRegRead);
    EXPECT_EQ(d.take_output(), Bytes{0x13});
    EXPECT_EQ(e.probe().read_word(0xFF20A000u), 0xA9A8A7A6u);
    EXPECT_EQ(e.errors(), 0u);
    for (const std::string& t : e.error_texts()) ADD_FAILURE() << t;
}

TEST(Ch341, StreamWithoutWriteBoundaries)
{
    Probe p;
    Engine e(p);
    Ch341Decoder d(e);
    Bytes s = sample_stream();
    ASSERT_TRUE(d.feed(s.data(), s.size()));
    check_sample(e, d);
}

TEST(Ch341, StreamFedByteByByte)
{
    Probe p;
    Engine e(p);
    Ch341Decoder d(e);
    Bytes s = sample_stream();
    for (uint8_t b : s) ASSERT_TRUE(d.feed(&b, 1));
    check_sample(e, d);
}

TEST(Ch341, ReadRequestsTakeTheReplyInSlices)
{
    Probe p;
    Engine e(p);
    Ch341Decoder d(e);
    for (int i = 0; i < 20; ++i) p.poke_word(0xFF202000u + 4 * i, 0x01010101u * i);
    Bytes s = cmd(26);
    s.push_back(0xA6);
    le32(s, 0xFF202000u);
    put(s, {80, 0});
    ASSERT_TRUE(d.feed(s.data(), s.size()));
    EXPECT_EQ(d.pending(), 80u);
    Bytes req{0xAC, 32};
    d.feed(req.data(), 2);
    EXPECT_EQ(d.take_output().size(), 32u);
    req = {0xAC, 32, 0xAC, 32};  // asks for more than is left: gets what is there
    d.feed(req.data(), 4);
    Bytes rest = d.take_output();
    ASSERT_EQ(rest.size(), 48u);
    EXPECT_EQ(rest[47], 19);
    // Register block read: one byte per register.
    p.write_reg(36, 7);
    p.write_reg(37, 8);
    s = cmd(44);
    put(s, {0xA6, 36, 0, 0, 0, 2, 0, 0xAC, 2});
    d.feed(s.data(), s.size());
    EXPECT_EQ(d.take_output(), (Bytes{7, 8}));
}

TEST(Ch341, GarbageIsReportedAndSkipped)
{
    Probe p;
    Engine e(p);
    Ch341Decoder d(e);
    Bytes s{0x55, 0x66};
    put(s, cmd(99));  // not a command
    put(s, cmd(16));
    put(s, {0xA6, 24, 0x77});
    d.feed(s.data(), s.size());
    EXPECT_GE(e.errors(), 3u);
    EXPECT_EQ(p.read_reg(24), 0x77);  // the good command after it still runs
    d.end_of_write();
}

TEST(Ch341, CloseKnob)
{
    Probe p;
    p.knobs.close_after = 2;
    Engine e(p);
    Ch341Decoder d(e);
    Bytes s = cmd(16);
    put(s, {0xA6, 24, 1});
    pad(s);
    put(s, cmd(16));
    put(s, {0xA6, 24, 2});
    EXPECT_FALSE(d.feed(s.data(), s.size()));
    EXPECT_EQ(p.read_reg(24), 1);
}

// ---- Ethernet stream ---------------------------------------------------------------------------

TEST(Eth, PacketsSplitAnywhereAndTheirReplies)
{
    Probe p(0x27);
    Engine e(p);
    EthDecoder d(e);
    Bytes s{12, 50};         // register read
    put(s, {16, 24, 0x0D});  // register write
    Bytes w{8};
    le32(w, 0xFF200010u);
    le32(w, 0x01020304u);
    put(s, w);  // word write
    Bytes blk{20};
    le32(blk, 0xFF200020u);
    put(blk, {8, 0, 1, 2, 3, 4, 5, 6, 7, 8});
    put(s, blk);  // block write: one acknowledging byte
    Bytes rd{4};
    le32(rd, 0xFF200010u);
    put(s, rd);  // word read
    Bytes br{26};
    le32(br, 0xFF200020u);
    put(br, {8, 0});
    put(s, br);  // block read
    for (size_t cut = 0; cut <= s.size(); ++cut) {
        Probe q(0x27);
        Engine eq(q);
        EthDecoder dq(eq);
        ASSERT_TRUE(dq.feed(s.data(), cut));
        ASSERT_TRUE(dq.feed(s.data() + cut, s.size() - cut));
        Bytes out = dq.take_output();
        Bytes expect{0x27, kBlockWrite, 4, 3, 2, 1, 1, 2, 3, 4, 5, 6, 7, 8};
        ASSERT_EQ(out, expect) << "cut at " << cut;
        ASSERT_EQ(eq.commands(), 6u);
        EXPECT_EQ(eq.trace()[3].raw, blk);
    }
    Bytes bad{44, 0, 0, 0, 0, 1, 0};  // not carried by this link
    EXPECT_FALSE(d.feed(bad.data(), bad.size()));
    EXPECT_EQ(e.errors(), 1u);
}

// ---- front ends
// ----------------------------------------------------------------------------------

TEST(PtyFrontEnd, EveryByteValuePassesAndDisconnectEnds)
{
    Probe p;
    PtyFrontEnd fe(p);
    char dir[] = "/tmp/probesim_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string link = std::string(dir) + "/ch341_p0";
    std::string err;
    ASSERT_TRUE(fe.open(link, &err)) << err;
    ServerThread server(fe, false);
    int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    // Write register 24 with a byte value, read it back through a read request.
    for (int v = 0; v < 256; ++v) {
        Bytes s = cmd(16);
        put(s, {0xA6, 24, (uint8_t)v});
        pad(s);
        put(s, cmd(12));
        put(s, {0xA6, 24});
        ASSERT_EQ(::write(fd, s.data(), s.size()), (ssize_t)s.size());
        uint8_t req[2] = {0xAC, 1};
        ASSERT_EQ(::write(fd, req, 2), 2);
        struct pollfd pf = {fd, POLLIN, 0};
        ASSERT_EQ(::poll(&pf, 1, 2000), 1) << v;
        uint8_t got = 0;
        ASSERT_EQ(::read(fd, &got, 1), 1);
        ASSERT_EQ(got, v);
    }
    ::close(fd);
    EXPECT_TRUE(server.wait_done(2000));  // the driver is gone: the loop ends by itself
    server.stop();
    EXPECT_EQ(fe.connections(), 1);
    EXPECT_EQ(fe.engine().errors(), 0u);
    ::rmdir(dir);
}

// Opens the link as the driver does, reads register 50 (the generation) through it and closes
// it again; -1 when the open, the write or the reply fails.
int generation_through(const std::string& link)
{
    int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return -1;
    Bytes s = cmd(12);
    put(s, {0xA6, 50, 0xAC, 1});
    uint8_t got = 0;
    struct pollfd pf = {fd, POLLIN, 0};
    const bool ok = ::write(fd, s.data(), s.size()) == (ssize_t)s.size() &&
                    ::poll(&pf, 1, 2000) == 1 && ::read(fd, &got, 1) == 1;
    ::close(fd);
    return ok ? got : -1;
}

TEST(PtyFrontEnd, StayServesTheNextOpen)
{
    Probe p(0x1B);
    PtyFrontEnd fe(p);
    char dir[] = "/tmp/probesim_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string link = std::string(dir) + "/ch341_p0";
    std::string err;
    ASSERT_TRUE(fe.open(link, &err)) << err;
    ServerThread server(fe, true);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(generation_through(link), 0x1B) << round;
        for (int i = 0; i < 100 && fe.connections() == round; ++i) usleep(10000);
        usleep(100000);  // the front end sees the close before the next open
    }
    EXPECT_FALSE(server.done());
    server.stop();
    EXPECT_EQ(fe.connections(), 2);
    ::rmdir(dir);
}

// A driver whose bring-up runs again lets go of the device and opens it at once: without
// --stay that is still the same driver, served on; a close that stays closed ends the loop.
TEST(PtyFrontEnd, AQuickReopenIsTheSameDriver)
{
    Probe p(0x1B);
    PtyFrontEnd fe(p);
    char dir[] = "/tmp/probesim_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string link = std::string(dir) + "/ch341_p0";
    std::string err;
    ASSERT_TRUE(fe.open(link, &err)) << err;
    ServerThread server(fe, false);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(generation_through(link), 0x1B) << round;
        if (round < 2) usleep(round * 60000);  // open again at once, then after 60 ms
    }
    EXPECT_TRUE(server.wait_done(5000));
    server.stop();
    EXPECT_EQ(fe.connections(), 1);
    ::rmdir(dir);
}

TEST(TcpFrontEnd, ServesOneConnectionAndEndsWhenItCloses)
{
    Probe p(0x1B);
    TcpFrontEnd fe(p);
    std::string err;
    ASSERT_TRUE(fe.listen(0, &err)) << err;
    ServerThread server(fe, false);
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)fe.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(s, (struct sockaddr*)&a, sizeof a), 0);
    uint8_t q[2] = {12, 50};
    ASSERT_EQ(::send(s, q, 2, 0), 2);
    uint8_t got = 0;
    struct pollfd pf = {s, POLLIN, 0};
    ASSERT_EQ(::poll(&pf, 1, 2000), 1);
    ASSERT_EQ(::recv(s, &got, 1, 0), 1);
    EXPECT_EQ(got, 0x1B);
    ::close(s);
    EXPECT_TRUE(server.wait_done(2000));  // ends by itself once the connection closes
    server.stop();
    EXPECT_EQ(server.result(), 0);
    EXPECT_EQ(fe.connections(), 1);
}

}  // namespace
