// The ELF reader's section writer: "M" requests through the dispatch layer, their address
// forms, the split into requests of DBG_WRITE_MEMORY_SIZE bytes, refusals and the flush of an
// open download collection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elf_test_support.h"
#include "zor_ep_dbg_mem.h"
#include "zor_ep_parse_file.h"

using namespace zor_test;

namespace {

// Byte i is 0xA0 + i, wrapping after 0xFF, so up to 256 bytes are all different and a lost or
// swapped one shows. The last of 33 bytes is c0.
std::vector<unsigned char> pattern(size_t n)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(0xA0 + i);
    return v;
}

// Runs one section write and returns what it printed; the write's own result goes to *result.
// Callers preset *result to the opposite of what they expect, so a result that is never set fails
// the test.
std::string write_captured(const std::vector<unsigned char>& data, unsigned int addr,
                           unsigned int addr_hi, BOOL* result)
{
    testing::internal::CaptureStdout();
    *result = zor_ep_gen_gdb_perl_write(data.data(), addr, static_cast<int>(data.size()), addr_hi);
    return testing::internal::GetCapturedStdout();
}

// On MIPS an address below 0x10000000 is moved up by 0xA0000000, so 0x0FFFFFFC becomes affffffc
// while 0x10000000 stays. Only the AArch64 row prints sixteen digits, with the high word in front;
// the others print eight. The length is five hex digits.
TEST(SectionWriter, AddressFormByFamily)
{
    struct row {
        slot_kind kind;
        unsigned int addr, addr_hi;
        const char* text;
    };
    const row rows[] = {
        {slot_kind::mips, 0x00001000, 0, "Ma0001000,00003:a0a1a2"},  // uncached segment
        {slot_kind::mips, 0x0FFFFFFC, 0, "Maffffffc,00003:a0a1a2"},
        {slot_kind::mips, 0x10000000, 0, "M10000000,00003:a0a1a2"},
        {slot_kind::mips, 0x80001000, 7, "M80001000,00003:a0a1a2"},
        {slot_kind::arm, 0x00001000, 7, "M00001000,00003:a0a1a2"},  // high word unused
        {slot_kind::aarch64, 0x80001000, 1, "M0000000180001000,00003:a0a1a2"},
        {slot_kind::riscv, 0x00000400, 0, "M00000400,00003:a0a1a2"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        reset_slot(r.kind);
        // A new recorder for each row, so the single request expected below is that row's own.
        mem_recorder rec;
        BOOL ok = 0;
        write_captured(pattern(3), r.addr, r.addr_hi, &ok);
        EXPECT_EQ(ok, 1);
        ASSERT_EQ(rec.requests.size(), 1u);
        EXPECT_EQ(rec.requests[0].text, r.text);
    }
}

// With a limit of 16, sixteen bytes make exactly one request with no empty one after it, and 33
// bytes make 16 + 16 + 1.
TEST(SectionWriter, SplitsIntoRequestsOfTheWriteSize)
{
    reset_slot(slot_kind::mips).dbg_xm_max_size = 16;
    {
        mem_recorder rec;
        BOOL ok = 0;
        const std::string out = write_captured(pattern(16), 0x80001000, 0, &ok);
        EXPECT_EQ(ok, 1);
        ASSERT_EQ(rec.requests.size(), 1u);
        EXPECT_EQ(rec.requests[0].len_digits, "00010");
        EXPECT_EQ(out, "Write 0x10 bytes data to memory ,begin at address 0x80001000 .\n");
    }
    {
        mem_recorder rec;
        BOOL ok = 0;
        const std::string out = write_captured(pattern(33), 0x80001000, 0, &ok);
        EXPECT_EQ(ok, 1);
        ASSERT_EQ(rec.requests.size(), 3u);
        EXPECT_EQ(rec.requests[1].addr, 0x80001010u);
        EXPECT_EQ(rec.requests[2].text, "M80001020,00001:c0");
        // Only requests of the full size are reported.
        EXPECT_EQ(out,
                  "Write 0x10 bytes data to memory ,begin at address 0x80001000 .\n"
                  "Write 0x10 bytes data to memory ,begin at address 0x80001010 .\n");
        std::vector<unsigned char> got;
        // Reads the bytes back by address; at() throws if one was never written, so a gap between
        // requests cannot pass.
        for (unsigned a = 0x80001000; a < 0x80001021; ++a) got.push_back(rec.bytes.at(a));
        EXPECT_EQ(got, pattern(33));
    }
    reset_slot(slot_kind::aarch64).dbg_xm_max_size = 16;
    {
        mem_recorder rec;
        BOOL ok = 0;
        // The first 16 bytes run across the 4 GB border: 0x2FFFFFFF8 + 0x10 is 0x300000008. The
        // other four bytes form a short request, which prints no line.
        const std::string out = write_captured(pattern(20), 0xFFFFFFF8, 2, &ok);
        ASSERT_EQ(rec.requests.size(), 2u);
        EXPECT_EQ(rec.requests[1].addr_digits, "0000000300000008");  // carries into the high word
        EXPECT_EQ(out, "Write 0x10 bytes data to memory ,begin at address 0x2fffffff8 .\n");
    }
}

TEST(SectionWriter, RefusedRequestStopsTheWrite)
{
    reset_slot(slot_kind::arm).dbg_xm_max_size = 8;
    mem_recorder rec;
    // Requests count from zero: the first is taken and the second refused. Thirty bytes at 8 each
    // would need four, so two recorded requests and 8 stored bytes show that the write stopped at
    // the refusal.
    rec.refuse_from = 1;
    BOOL ok = 1;
    write_captured(pattern(30), 0x20000000, 0, &ok);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(rec.requests.size(), 2u);
    EXPECT_EQ(rec.bytes.size(), 8u);
}

// Nothing to write counts as success, not as a failure.
TEST(SectionWriter, EmptyBlockSendsNothing)
{
    reset_slot(slot_kind::arm);
    mem_recorder rec;
    BOOL ok = 0;
    write_captured({}, 0x20000000, 0, &ok);
    EXPECT_EQ(ok, 1);
    EXPECT_TRUE(rec.requests.empty());
}

TEST(SectionWriter, OpenDownloadCollectionIsWrittenOut)
{
    zor_ep_conf& c = reset_slot(slot_kind::arm);
    c.fast_load_en = 0;
    mem_recorder rec;

    // A download run of one collected packet is open when the section is written.
    char pkt[] = "M30000000,2:beef";
    gdb_cmd req{};
    req.rec_buf = pkt;
    req.rec_len = static_cast<int>(sizeof pkt - 1);
    req.addr_base = req.addr_ori = 0x30000000;
    req.data_len = 2;
    // Offset of the first data digit: 'M', eight address digits, the comma, the length digit and
    // the colon take up positions 0 to 11.
    req.data_loc = 12;
    zor_ep_dbg_dma_collect_data(&req);
    // Set to a nonzero value so that the zero checked at the end must come from the flush.
    c.dbg_load_mem.tm_out_counter = 3;
    // Without an open collection the checks below would have nothing to flush, so the test ends
    // here if none was started.
    ASSERT_EQ(c.dbg_load_mem.collect_flag, 1);

    BOOL ok = 0;
    write_captured(pattern(2), 0x20000000, 0, &ok);
    EXPECT_EQ(ok, 1);
    // The section's own request goes out first and the collected data after it. The latter carries
    // an eight-digit length instead of five, which tells the two apart.
    ASSERT_EQ(rec.requests.size(), 2u);
    EXPECT_EQ(rec.requests[0].text, "M20000000,00002:a0a1");
    EXPECT_EQ(rec.requests[1].text, "M30000000,00000002:beef");
    EXPECT_EQ(c.dbg_load_mem.collect_flag, 0);
    EXPECT_EQ(c.dbg_load_mem.tm_out_counter, 0);
    EXPECT_EQ(c.dbg_load_mem.data_buf, nullptr);
}

}  // namespace
