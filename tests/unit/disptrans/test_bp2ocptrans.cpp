// The OCP bus-trace decoder fed whole streams: each row names a stream (a .hex file of bytes in
// stream order, '#' starting a comment) and the table it must give (a .out file), under the
// tracer settings of the row.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bp2ocptrans.h"

namespace {

namespace fs = std::filesystem;

const fs::path kDir = ZOR_OCPTRACE_DIR;

std::vector<unsigned int> read_stream(const fs::path& p)
{
    std::ifstream in(p);
    EXPECT_TRUE(in.good()) << p;
    std::vector<unsigned int> bytes;
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string w;
        while (words >> w) bytes.push_back(static_cast<unsigned int>(std::stoul(w, nullptr, 16)));
    }
    return bytes;
}

// A file's text as the decoder's readers see it (a text file: no carriage returns).
std::string read_text(const fs::path& p)
{
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

dsub_tracer_cfg make_cfg(unsigned transport, unsigned trigger, unsigned trace_mode,
                         unsigned tagid = 0, unsigned op = 1, unsigned base = 0)
{
    dsub_tracer_cfg c{};
    c.transport_mode = transport;
    c.trigger_mode = trigger;
    c.trace_mode = trace_mode;
    c.enable_trace_tagid = tagid;
    c.trace_operation = op;
    c.trace_base_address = base;
    return c;
}

struct Case {
    const char* stream;
    const char* table;
    dsub_tracer_cfg cfg;
    bool framed;        // banner before the stream, end after it
    int request_notes;  // "translate_request_packet error ..." lines on standard output
    int cycle_notes;    // "translate_cycle_packet error ..." lines
};

// Buffer, no trigger, data mode unless the row says otherwise.
const dsub_tracer_cfg kData = make_cfg(0, 0, 0);

const Case kCases[] = {
    // A buffer captured around a trigger at 50 % or 100 % needs the pattern: nine zeros and 0x01
    // do, eight do not, ten do.
    {"sync_nine", "sync_nine", make_cfg(0, 2, 0), false, 0, 0},
    {"sync_eight", "sync_eight", make_cfg(0, 2, 0), false, 0, 0},
    {"sync_ten", "sync_ten", make_cfg(0, 3, 0), false, 0, 0},
    // Without a trigger, with the trigger at 0 % and from a FIFO the stream starts at a packet.
    {"cycle", "cycle", kData, false, 0, 0},
    {"cycle", "cycle", make_cfg(0, 1, 0), false, 0, 0},
    {"cycle", "cycle", make_cfg(1, 3, 0), false, 0, 0},
    {"traffic", "traffic", make_cfg(0, 0, 1), false, 0, 0},
    {"data_mode", "data_mode", kData, false, 0, 0},
    {"responses", "responses", kData, false, 0, 0},
    {"events", "events", kData, false, 0, 0},
    // Tag ids: the trace base is added only when tracing by match.
    {"tagid", "tagid_match", make_cfg(0, 0, 0, 1, 2, 0x80800000u), false, 0, 0},
    {"tagid", "tagid_on", make_cfg(0, 0, 0, 1, 1, 0x80800000u), false, 0, 0},
    {"framed", "framed", kData, true, 0, 0},
    // Lines that would list more than 42 bytes list the first 42; over-long packets are noted
    // once per byte past their end and decoded on.
    {"malformed", "malformed", kData, false, 56, 47},
};

int count_lines(const std::string& text, const std::string& line)
{
    int n = 0;
    for (size_t at = text.find(line + "\n"); at != std::string::npos;
         at = text.find(line + "\n", at + 1))
        ++n;
    return n;
}

class Golden : public ::testing::TestWithParam<Case> {};

TEST_P(Golden, GivesItsTable)
{
    const Case& c = GetParam();
    const std::vector<unsigned int> bytes = read_stream(kDir / (std::string(c.stream) + ".hex"));
    ASSERT_FALSE(bytes.empty());
    const fs::path out = fs::temp_directory_path() /
                         ("zor_ocp_" + std::string(c.table) + "_" +
                          std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                          std::to_string(reinterpret_cast<uintptr_t>(&c)) + ".out");
    FILE* fp = std::fopen(out.string().c_str(), "w");
    ASSERT_NE(fp, nullptr);
    dsub_tracer_cfg cfg = c.cfg;
    testing::internal::CaptureStdout();
    init_bp2ocptrans(fp, &cfg);
    if (c.framed) print_transfer_banner();
    for (unsigned int b : bytes) bp2ocptrans(b);
    if (c.framed) print_transfer_end();
    const std::string notes = testing::internal::GetCapturedStdout();
    std::fclose(fp);
    init_bp2ocptrans(nullptr, nullptr);

    EXPECT_EQ(read_text(out), read_text(kDir / (std::string(c.table) + ".out")));
    EXPECT_EQ(count_lines(notes, "translate_request_packet error ..."), c.request_notes);
    EXPECT_EQ(count_lines(notes, "translate_cycle_packet error ..."), c.cycle_notes);
    std::error_code ec;
    fs::remove(out, ec);
}

INSTANTIATE_TEST_SUITE_P(Streams, Golden, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             return std::string(i.param.table) + "_" + std::to_string(i.index);
                         });

// Each line is in the file once its packet ends: a cycle line after its last byte, not before.
TEST(Decoder, WritesEachLineWhenItsPacketEnds)
{
    const fs::path out = fs::temp_directory_path() / "zor_ocp_line_by_line.out";
    FILE* fp = std::fopen(out.string().c_str(), "w");
    ASSERT_NE(fp, nullptr);
    dsub_tracer_cfg cfg = kData;
    init_bp2ocptrans(fp, &cfg);
    bp2ocptrans(0x23);
    EXPECT_EQ(read_text(out), "");
    bp2ocptrans(0x04);
    EXPECT_EQ(read_text(out), "[Cycle:         33]" + std::string(36, ' ') + " 23 04\n");
    // A data-mode request waits for its data packet.
    bp2ocptrans(0x41);
    bp2ocptrans(0x00);
    EXPECT_EQ(read_text(out).find("RD"), std::string::npos);
    bp2ocptrans(0x80);
    bp2ocptrans(0x00);
    EXPECT_NE(read_text(out).find("RD"), std::string::npos);
    std::fclose(fp);
    init_bp2ocptrans(nullptr, nullptr);
    std::error_code ec;
    fs::remove(out, ec);
}

// A new stream starts clean: what a stream left half done does not leak into the next.
TEST(Decoder, InitStartsAfresh)
{
    const fs::path out = fs::temp_directory_path() / "zor_ocp_afresh.out";
    dsub_tracer_cfg cfg = kData;
    init_bp2ocptrans(nullptr, &cfg);
    for (unsigned int b : {0x6fu, 0xffu, 0xffu, 0x23u}) bp2ocptrans(b);  // unfinished
    FILE* fp = std::fopen(out.string().c_str(), "w");
    ASSERT_NE(fp, nullptr);
    init_bp2ocptrans(fp, &cfg);
    for (unsigned int b : {0x41u, 0x00u, 0x80u, 0x00u}) bp2ocptrans(b);
    std::fclose(fp);
    init_bp2ocptrans(nullptr, nullptr);
    EXPECT_EQ(read_text(out),
              "      -     RD INCR  1 00000000     00 XXXXXXXXXXXXXXXX      41 00 80 00\n");
    std::error_code ec;
    fs::remove(out, ec);
}

}  // namespace
