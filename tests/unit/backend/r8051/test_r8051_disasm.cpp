// The 8051 disassembler: operand decoding and texts, bank-aware targets, the listing with the
// PC's line, and the bounds of the text field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zor_ep_dbg_r8051_disasm.h"

namespace {

std::string text_of(std::vector<unsigned char> code, unsigned int at)
{
    code.resize(4, 0);
    char t[32];
    (void)r_8051_disasm_pre(code.data(), 0, at, t, sizeof t);
    return t;
}

TEST(Disasm8051, InstructionTexts)
{
    struct row {
        std::vector<unsigned char> code;
        unsigned int at;
        const char* text;
    } rows[] = {
        {{0x02, 0x12, 0x34}, 0xFF000000, "LJMP   C:0x1234 "},
        {{0x80, 0xFE}, 0xFF811000, "SJMP   C:0x1000 "},
        {{0x80, 0x10}, 0xFF818000, "SJMP   B01:0x8012 "},
        {{0xD2, 0x97}, 0xFF000000, "SETB  P1.7"},
        {{0xD2, 0x07}, 0xFF000000, "SETB  0x20.7"},
        {{0xE5, 0xE0}, 0xFF000000, "MOV A,  ACC"},
        {{0xE5, 0x30}, 0xFF000000, "MOV A,  0x30"},
        {{0xA5}, 0xFF000000, "SOFTBP "},
        {{0x24, 0x12}, 0xFF000000, "ADD A,  #0x12"},
        {{0x85, 0x30, 0x40}, 0xFF000000, "MOV  0x40, 0x30"},
        {{0x75, 0x94, 0x03}, 0xFF000000, "MOV  PAGESEL, #0x03"},
        {{0x90, 0x01, 0x00}, 0xFF000000, "MOV DPTR,  #0x0100"},
        {{0x88, 0x84}, 0xFF000000, "MOV  0x84, R0"},
        {{0xB8, 0x12, 0xFD}, 0xFF000010, "CJNE R0,  #0x12,  C:0x0010 "},
        {{0x10, 0xB8, 0x00}, 0xFF000000, "JBC  IP/IEN1.0,  C:0x0003 "},
        {{0x31, 0x20}, 0xFF0007FE, "ACALL   C:0x0920 "},
        {{0xE2}, 0xFF000000, "MOVX A, @DPTR "},
        {{0xA0, 0x91}, 0xFF000000, "ORL C,  P1.1"},
        // A banked target without a tag shows bank 0x80, inside the field.
        {{0x02, 0x90, 0x00}, 0xFF000000, "LJMP   B80:0x9000 "},
    };
    for (const row& r : rows) EXPECT_EQ(text_of(r.code, r.at), r.text) << std::hex << +r.code[0];
    // The text never runs past its 32 characters.
    for (unsigned op = 0; op < 256; ++op)
        for (unsigned at : {0xFF000000u, 0xFF81FFF0u, 0x0000FFF0u}) {
            std::vector<unsigned char> code{static_cast<unsigned char>(op), 0xB8, 0xD7, 0};
            char t[32];
            (void)r_8051_disasm_pre(code.data(), 0, at, t, sizeof t);
            EXPECT_LT(std::string(t).size(), 32u);
        }
}

TEST(Disasm8051, TableShape)
{
    for (unsigned op = 0; op < 256; ++op) {
        const zor_r8051_opcode& r = OpCodes[op];
        int n = 1;
        for (int k : {r.arg1, r.arg2})
            n += (k == r8051_arg::ADDR16 || k == r8051_arg::IMMED16)  ? 2
                 : (k >= r8051_arg::ADDR11 && k <= r8051_arg::OFFSET) ? 1
                                                                      : 0;
        EXPECT_EQ(n, r.length) << std::hex << op;
    }
    EXPECT_TRUE(OpCodes[0x80].isJump);
    EXPECT_TRUE(OpCodes[0x12].isCondJump);
    EXPECT_FALSE(OpCodes[0x73].isJump || OpCodes[0x73].isCondJump);
    EXPECT_STREQ(SFRnames[0x94 - 0x80], "PAGESEL");
    EXPECT_STREQ(SFRnames[0x84 - 0x80], "0x84");
    EXPECT_EQ(getByteBia(0), 4);
    EXPECT_EQ(getByteBia(5), 2);
    EXPECT_EQ(getByteBia(3), 1);
}

TEST(Disasm8051, ListingMarksThePc)
{
    const std::vector<unsigned char> code{0x90, 0x01, 0x00, 0xF0, 0x04, 0x80, 0xFE, 0x02, 0x00};
    testing::internal::CaptureStdout();
    r8051CodeDisassembly(code.data(), 0xFF000010, static_cast<unsigned>(code.size()));
    const std::string out = testing::internal::GetCapturedStdout();
    // Three lines at most (9 / 3); the LJMP does not end within the bytes.
    EXPECT_EQ(out,
              "   -->   C:0x0010  90 01 00   MOV DPTR,  #0x0100\n"
              "\t C:0x0013  F0         MOVX @DPTR, A \n"
              "\t C:0x0014  04         INC A \n");
    testing::internal::CaptureStdout();
    r8051CodeDisassembly(code.data(), 0xFF829000, 6);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "   -->   B02:0x9000  90 01 00   MOV DPTR,  #0x0100\n"
              "\t B02:0x9003  F0         MOVX @DPTR, A \n");
}

}  // namespace
