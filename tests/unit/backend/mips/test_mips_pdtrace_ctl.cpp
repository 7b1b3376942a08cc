// PDtrace capture control and the "pdt." vendor packets against probesim's trace registers and
// capture buffer: the packet table, the size codes, the bounded register polls, and a capture
// read whose block read fails.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "block_read_tap.h"
#include "mips_sim.h"
#include "zor_ep_dbg.h"
#include "zor_ep_pdtrace_ctl.h"
#include "zor_ep_probe_map.h"

using mipssim::captured;
using mipssim::has;
using mipssim::Sim;

namespace {

// A request record with the GDB server's buffer sizes.
struct Req {
    // Request and reply share this one buffer, and r points into it, so a copied Req would still
    // point at the first one's storage. The zero fill also leaves a zero after the text, which is
    // copied without one.
    std::vector<char> buf = std::vector<char>(ZOR_EP_GDB_PACKET_BUF, 0);
    gdb_cmd r{};
    explicit Req(const std::string& text)
    {
        std::memcpy(buf.data(), text.data(), text.size());
        r.rec_buf = buf.data();
        r.rec_len = static_cast<int>(text.size());
        r.send_buf = buf.data() + ZOR_EP_GDB_REPLY_OFFSET;
        r.send_len = 0;
    }
    // A send_len of zero or less reads as an empty reply.
    std::string reply() const { return std::string(r.send_buf, r.send_len > 0 ? r.send_len : 0); }
};

// Runs a "Q" or "q" packet text through its handler; the reply and the printed text.
struct Outcome {
    // Kept apart from the reply because an error reply does not imply a 0 result: a refused size
    // answers "E05" with 1, while an unknown set packet gives 0 and no reply.
    BOOL result = 0;
    std::string reply, out;
};
// The first letter alone picks the handler: 'Q' sets, anything else queries. The caller's Sim has
// to be alive, and state such as a started recording carries over from one run to the next on it.
Outcome run(const std::string& text)
{
    Req q(text);
    Outcome r;
    r.out = captured([&] {
        r.result = text[0] == 'Q' ? zor_ep_dbg_mips_pdt_set(&q.r) : zor_ep_dbg_mips_pdt_qry(&q.r);
    });
    r.reply = q.reply();
    return r;
}

constexpr int kDefaultSize = 0x3E00000;

// pd_size takes the size as sent, while register 47 gets a code that is rounded and capped:
// 0x4000000 is stored whole but coded 0xBE, the same as 62 MB. A size refused with "E05" changes
// neither.
TEST(MipsPdtrace, SetPackets)
{
    struct Row {
        const char* text;
        BOOL result;
        const char* reply;
        int pd_size;  // afterwards
        int code;     // register 47 afterwards (-1: not written)
        const char* printed;
    } rows[] = {
        {"QQuenlor.pdt.sta", 1, "OK", kDefaultSize, -1, ""},
        {"QQuenlor.pdt.STA", 1, "OK", kDefaultSize, -1, ""},
        {"QQuenlor.pdt.Con", 1, "OK", kDefaultSize, -1, ""},
        {"QQuenlor.pdt.sto", 1, "OK", kDefaultSize, -1, "Stop PDTrace Record!\n"},
        {"QQuenlor.pdt.start", 0, "", kDefaultSize, -1, ""},
        {"QQuenlor.pdt.st", 0, "", kDefaultSize, -1, ""},
        {"QQuenlor.pdt.rms,0", 1, "E05", kDefaultSize, -1, ""},
        {"QQuenlor.pdt.rms,80000000", 1, "E05", kDefaultSize, -1, ""},
        {"QQuenlor.pdt.rms,", 1, "E05", kDefaultSize, -1, ""},
        {"QQuenlor.pdt.rms,4000000", 1, "OK", 0x4000000, 0xBE, "Set buffer size: 0x062 MB!\n"},
        {"QQuenlor.pdt.RMS,3D00000", 1, "OK", 0x3D00000, 0xBD, "Set buffer size: 0x061 MB!\n"},
        {"QQuenlor.pdt.rms,100000", 1, "OK", 0x100000, 0x81, "Set buffer size: 0x001 MB!\n"},
        {"QQuenlor.pdt.rms,fffff", 1, "OK", 0xFFFFF, 0x7F, "Set buffer size: 0x1016 KB!\n"},
        {"QQuenlor.pdt.rms,3000", 1, "OK", 0x3000, 1, "Set buffer size: 0x008 KB!\n"},
        {"QQuenlor.pdt.rms,1", 1, "OK", 1, 1, "Set buffer size: 0x008 KB!\n"},
        {"QQuenlor.pdt.rmx,1", 0, "", kDefaultSize, -1, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        Sim sim;
        // Each row gets a new Sim and must begin at the default, or the rows that expect pd_size
        // unchanged would prove nothing.
        ASSERT_EQ(config[0].pd_size, kDefaultSize);
        const Outcome r = run(row.text);
        EXPECT_EQ(r.result, row.result);
        EXPECT_EQ(r.reply, row.reply);
        EXPECT_EQ(config[0].pd_size, row.pd_size);
        const std::vector<unsigned> codes = sim.writes_of(ZOR_EP_PREG_TRACE_SIZE);
        if (row.code < 0) {
            EXPECT_TRUE(codes.empty());
        } else {
            ASSERT_EQ(codes.size(), 1u);
            EXPECT_EQ(codes[0], static_cast<unsigned>(row.code));
            // The two messages are joined before the search, so they must come out one right after
            // the other.
            EXPECT_TRUE(has(r.out, std::string(row.printed) + "Set SDRAM size successfully!\n"))
                << r.out;
        }
        if (row.code < 0 && row.printed[0] != '\0') {
            EXPECT_TRUE(has(r.out, row.printed)) << r.out;
        }
    }
}

TEST(MipsPdtrace, TheStartHandshake)
{
    Sim sim;
    (void)sim.probe().write_reg(ZOR_EP_PREG_TRACE_CTL, 0x7A);  // bits 6..4 set, 3..0 = 0xA
    // Only the writes made by the start call are to be compared below.
    sim.clear();
    EXPECT_TRUE(zor_ep_pdtrace_sttrace());
    // Bits 3..0 kept, 6..4 cleared, then the start bit taken back.
    EXPECT_EQ(sim.writes_of(ZOR_EP_PREG_TRACE_CTL), (std::vector<unsigned>{0x8A, 0x0A}));
}

TEST(MipsPdtrace, ASizeDuringARecordingIsRefused)
{
    Sim sim;
    ASSERT_EQ(run("QQuenlor.pdt.rms,2000").reply, "OK");
    ASSERT_EQ(run("QQuenlor.pdt.sta").reply, "OK");
    // The idle core records nothing, so the recording goes on until it is stopped.
    sim.clear();
    // The same packet is sent again after the stop and accepted, which shows that the running
    // recording was the reason for the refusal.
    const Outcome r = run("QQuenlor.pdt.rms,4000");
    EXPECT_EQ(r.reply, "FAIL");
    EXPECT_TRUE(has(r.out, "Trace is processing! Please Stop PDTrace record firstly!")) << r.out;
    EXPECT_TRUE(sim.writes_of(ZOR_EP_PREG_TRACE_SIZE).empty());
    EXPECT_EQ(config[0].pd_size, 0x4000);  // taken all the same
    ASSERT_EQ(run("QQuenlor.pdt.sto").reply, "OK");
    EXPECT_EQ(run("QQuenlor.pdt.rms,4000").reply, "OK");
}

TEST(MipsPdtrace, QueryPackets)
{
    // Offset and length are hex. The length is limited to 0xea60 (60000) bytes and cut down to
    // whole words, so 7 bytes give one word and 3 give an empty reply. An offset above pd_size is
    // "E04"; one equal to it passes that check, and its length then gives "E03". In the last row
    // offset plus length wraps in 32 bits to 0x3dffff8, below the size, and must still be refused.
    struct Row {
        const char* text;
        const char* reply;  // "#n": n hex digits
    } rows[] = {
        {"qQuenlor.pdt.rms", "0"},
        {"qQuenlor.pdt.rmsx", "E05"},
        {"qQuenlor.pdt.rmr,0,10", "00000001000000000000000000000000"},
        {"qQuenlor.pdt.RMR,0,10", "00000001000000000000000000000000"},
        {"qQuenlor.pdt.rmr,0,0", "E03"},
        {"qQuenlor.pdt.rmr,0,ea61", "E03"},
        {"qQuenlor.pdt.rmr,0,ea60", "#120000"},
        {"qQuenlor.pdt.rmr,0", "E03"},
        {"qQuenlor.pdt.rmr,0,3", ""},
        {"qQuenlor.pdt.rmr,0,7", "00000001"},
        {"qQuenlor.pdt.rmr0,4", "E05"},
        {"qQuenlor.pdt.rmx,0,4", "E05"},
        {"qQuenlor.pdt.rmr,3e00000,4", "E03"},
        {"qQuenlor.pdt.rmr,3e00001,4", "E04"},
        {"qQuenlor.pdt.rmr,3dffffc,4", "#8"},
        {"qQuenlor.pdt.rmr,3dffffc,8", "E03"},
        {"qQuenlor.pdt.rmr,ffffffff,ffffffff", "E04"},
        {"qQuenlor.pdt.rmr,3dffffc,fffffffc", "E03"},
    };
    Sim sim;
    // A capture of the closing word alone: the idle core takes no branch.
    ASSERT_EQ(run("QQuenlor.pdt.rms,2000").reply, "OK");
    // Set directly, since the packet above left 0x2000 here and the rows near 0x3dffffc would then
    // lie outside the buffer.
    config[0].pd_size = kDefaultSize;
    ASSERT_EQ(run("QQuenlor.pdt.sta").reply, "OK");
    ASSERT_EQ(run("QQuenlor.pdt.sto").reply, "OK");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const Outcome r = run(row.text);
        EXPECT_EQ(r.result, 1);
        if (row.reply[0] == '#') {
            // The count after '#' is decimal and two digits stand for a byte: 0xea60 bytes make
            // 120000 digits.
            EXPECT_EQ(r.reply.size(), std::stoul(row.reply + 1));
            EXPECT_EQ(r.reply.find_first_not_of("0123456789abcdef"), std::string::npos);
        } else {
            EXPECT_EQ(r.reply, row.reply);
        }
    }
    // On a link other than the CH341 one the size is told.
    config[0].if_type = ZOR_EP_IF_ETHERNET;
    EXPECT_EQ(run("qQuenlor.pdt.rms").reply, "03e00000");
    // config[0] is global, so the link type is put back.
    config[0].if_type = ZOR_EP_IF_USB;
}

TEST(MipsPdtrace, AFailedCaptureReadShowsNoBytes)
{
    Sim sim;
    // The read leaves garbage in the caller's words and fails.
    blocktap::Tap tap([](spp_sec_tp* sec) {
        // Only reads below the probe's own memory fail; the rest are passed on to the simulated
        // probe.
        if (sec->probe_addr < ZOR_EP_PROBE_MEM_BASE) {
            for (unsigned i = 0; i < sec->size; ++i) sec->addr_src[i] = 0xDEADBEEF;
            return blocktap::Answer::Failed;
        }
        return blocktap::Answer::Probe;
    });
    const Outcome r = run("qQuenlor.pdt.rmr,0,10");
    // The garbage words must not reach the reply, and unlike the "E03" to "E05" refusals this
    // error also returns 0.
    EXPECT_EQ(r.reply, "E01");
    EXPECT_EQ(r.result, 0);
}

TEST(MipsPdtrace, TheReadStartsAtTheCaptureBase)
{
    Sim sim;
    std::vector<unsigned> seen;
    blocktap::Tap tap([&](spp_sec_tp* sec) {
        seen = {sec->probe_addr, sec->size};
        // Every byte of a word differs, so the reply shows the byte order: the second word,
        // 0x02040608, must appear as "02040608", high byte first.
        for (unsigned i = 0; i < sec->size; ++i) sec->addr_src[i] = 0x01020304u * (i + 1);
        return blocktap::Answer::Filled;
    });
    EXPECT_EQ(run("qQuenlor.pdt.rmr,18,c").reply, "01020304020406080306090c");
    // The 0xc bytes asked for are passed to the block read as 3 words.
    EXPECT_EQ(seen, (std::vector<unsigned>{ZOR_EP_TRACE_CAPTURE_BASE + 0x18, 3}));
}

TEST(MipsPdtrace, PollsEndAfterTheirBound)
{
    struct Row {
        const char* name;
        unsigned reg;
        int value;  // what the register reads
        bool (*op)(void);
        // Written as a sum of the steps. With the start bit stuck at 1 there is a first read, one
        // poll that finds it set at once, one more read, then 251 polls waiting for it to clear.
        unsigned reads;  // reads of `reg`
        const char* printed;
    } rows[] = {
        {"start bit never set", ZOR_EP_PREG_TRACE_CTL, 0, zor_ep_pdtrace_sttrace, 1 + 251,
         "Can not Set SPP_TRACE_CTL bit!\n"},
        {"start bit never clear", ZOR_EP_PREG_TRACE_CTL, 0x80, zor_ep_pdtrace_sttrace,
         1 + 1 + 1 + 251, "Can not Clear SPP_TRACE_CTL bit!\n"},
        {"stop never taken", ZOR_EP_PREG_TRACE_CTL, 0, zor_ep_pdtrace_stoprec, 1 + 592,
         "Can not Stop PDTrace Record!\n"},
        {"recording never over", ZOR_EP_PREG_TRACE_STATE, 0, zor_ep_pdtrace_isover, 594,
         "Data record Can not be over successfully!\n"},
        {"recording over", ZOR_EP_PREG_TRACE_STATE, 1, zor_ep_pdtrace_isover, 1,
         "PDTarce Data Record is Successfully!\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sim sim;
        // -1 leaves a register to the simulator. The lambda refers to the current row, so it is
        // good for this pass only.
        mipssim::script().reg = [&](unsigned r) { return r == row.reg ? row.value : -1; };
        sim.clear();
        bool ok = true;
        const std::string out = captured([&] { ok = row.op(); });
        // True only for the "recording over" row; every other row must run into its bound and
        // report failure.
        EXPECT_EQ(ok, row.value != 0 && row.reg == ZOR_EP_PREG_TRACE_STATE);
        EXPECT_EQ(sim.reg_reads(row.reg), row.reads);
        EXPECT_EQ(out, row.printed);
    }
}

TEST(MipsPdtrace, TheWritePointer)
{
    Sim sim;
    mipssim::script().reg = [](unsigned r) {
        // Served as four byte registers, lowest byte first: 0x45, 0x23, 0x21, 0x00. The result is
        // the offset from the 0x200000 base, hence 0x12345.
        const unsigned ptr = 0x200000u + 0x12345u;
        if (r >= ZOR_EP_PREG_TRACE_PTR && r < ZOR_EP_PREG_TRACE_PTR + 4)
            return static_cast<int>((ptr >> (8 * (r - ZOR_EP_PREG_TRACE_PTR))) & 0xFF);
        return r == ZOR_EP_PREG_TRACE_STATE ? 0 : -1;
    };
    unsigned int bytes = 0;
    const std::string out = captured([&] { bytes = zor_ep_pdtrace_saddr(); });
    EXPECT_EQ(bytes, 0x12345u);
    EXPECT_EQ(out,
              "Trace is processing!\n"
              "Now SDRAM Address is: 0x00012345 Byte, base address is 0x00200000!\n");
}

TEST(MipsPdtrace, SizeCodes)
{
    // Below 1 MB the code counts whole 8 KB units, with at least 1 for a size that is not zero:
    // 0x3FFF gives 1 and 0xFFFFF gives 0x7F. From 1 MB on it is 0x80 plus the whole megabytes,
    // capped at 62, so 0x3D00000 gives 0xBD and anything from 0x3E00000 up gives 0xBE.
    struct Row {
        unsigned size, code;
    } rows[] = {{0, 0},
                {1, 1},
                {0x1FFF, 1},
                {0x2000, 1},
                {0x3FFF, 1},
                {0x4000, 2},
                {0xFFFFF, 0x7F},
                {0x100000, 0x81},
                {0x3D00000, 0xBD},
                {0x3E00000, 0xBE},
                {0x3FFFFFF, 0xBE},
                {0xFFFFFFFF, 0xBE}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        const std::string out =
            captured([&] { EXPECT_EQ(zor_ep_pdtrace_size_code(row.size), row.code); });
        if (row.size == 0) {
            EXPECT_EQ(out, "Set No Buffer!\n");
        }
    }
}

}  // namespace
