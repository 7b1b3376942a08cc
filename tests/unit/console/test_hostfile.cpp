// Host file commands: a file copied through variables, the limits of "fread", where "fsize"
// leaves a file, the byte order of a number written, origins of "fseek", the messages of
// wrong arguments, and a number written over a file variable.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console_support.h"
#include "zor_ep_parse_hostfile.h"
#include "zor_ep_parse_util.h"

namespace {

using console_test::ConsoleTest;

class HostFile : public ConsoleTest {
   protected:
    const zor_ep_perl_var* var(const char* name)
    {
        return zor_ep_perl_link_lookup(var_link_header, name);
    }
    static std::string bytes(int n, int seed)
    {
        std::string s;
        for (int i = 0; i < n; i++) s.push_back(static_cast<char>((i * 37 + seed) & 0xFF));
        return s;
    }
};

TEST_F(HostFile, AFileCopiedThroughVariables)
{
    const std::string data = bytes(300, 5);  // zero bytes included
    write("in.bin", data);
    const char* script =
        "fopen $in in.bin\n"
        "fsize @$in $size\n"
        "fopen $out out.bin wb\n"
        "fread $d @$in 0x0 0x7f\n"
        "ftell @$in $n\n"
        "fwrite @$d @$n @$out\n"
        "fread $d @$in @$n 0x7f\n"
        "ftell @$in $at\n"
        "fwrite @$d @$n @$out\n"
        "fread $d @$in @$at 0x100\n"
        "fwrite @$d @$size @$out\n"
        "fclose @$out\n"
        "fclose @$in\n";
    ASSERT_EQ(run(script), 1) << out;
    EXPECT_EQ(read("out.bin"), data);
    EXPECT_EQ(var("size")->value, 300u);
    EXPECT_STREQ(var("size")->var_value, "0000012c");
    EXPECT_EQ(var("at")->value, 254u);
    EXPECT_NE(out.find("Read size is too large!\n"), std::string::npos);
    EXPECT_NE(out.find("Write 0x2e bytes to file!\n"), std::string::npos);
}

TEST_F(HostFile, WhatFreadReads)
{
    write("f.bin", bytes(300, 1));
    ASSERT_EQ(run("fopen $f f.bin\n"), 1);
    struct row {
        const char* line;
        BOOL result;
        int len;              // bytes the variable holds
        const char* message;  // in the output
    } rows[] = {
        {"fread $d @$f", 1, 1, "Read size: 0x1 bytes!\n"},
        {"fread $d @$f 0x10", 1, 1, "Read size: 0x1 bytes!\n"},
        {"fread $d @$f 0x0 0x200", 1, 127, "Read size: 0x7f bytes!\n"},
        {"fread $d @$f 16 4", 1, 0, "Read size: 0x0 bytes!\n"},  // no "0x": both count as 0
        {"fread $d @$f 0x12c 0x1", 1, 0, "Read size is too large!\n"},
        {"fread $d @$f 0x12d 0x1", 0, -1, "fread error!Offset is too large!\n"},
        {"fread $d @$f 0x12a 0x10", 1, 2, "Read size is too large!\n"},
        {"fread $d", 0, -1, "fread need a file!\n"},
        {"fread $d f.bin", 1, -1, "fread error!Please Add a fopened file!\nRead file error!\n"},
        {"fread $d @$nope", 0, -1, "fread error!Variable nope is not existing!\n"},
        {"fread d @$f", 0, -1, "fread error!A variable is needed!\n"},
        {"fread", 0, -1, "fread error!A variable is needed!\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(cmd(r.line), r.result);
        EXPECT_NE(out.find(r.message), std::string::npos) << out;
        if (r.len >= 0) {
            EXPECT_EQ(var("d")->data_len, r.len);
            EXPECT_EQ(var("d")->data_type, 39);
        }
    }
    // The data line and the first bytes in the variable's value, least significant first.
    EXPECT_EQ(cmd("fread $d @$f 0x2 0x3"), 1);
    const std::string b = bytes(300, 1).substr(2, 3);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x", (unsigned char)b[0], (unsigned char)b[1],
                  (unsigned char)b[2]);
    EXPECT_NE(out.find(std::string("Read file data: ") + hex + "\n"), std::string::npos) << out;
    EXPECT_EQ(var("d")->value, (unsigned long long)(unsigned char)b[0] |
                                   (unsigned long long)(unsigned char)b[1] << 8 |
                                   (unsigned long long)(unsigned char)b[2] << 16);
    EXPECT_EQ(cmd("fclose @$f"), 1);
}

TEST_F(HostFile, FsizeLeavesTheFileAtItsEndSoAWriteAppends)
{
    zor_ep_perl_var* n = zor_ep_parse_var_get("four");
    n->data_type = 2;
    n->value = 4;
    zor_ep_perl_var* w = zor_ep_parse_var_get("w");
    w->data_type = 2;
    w->value = 0x11223344;
    ASSERT_EQ(run("fopen $f o.bin wb\n"
                  "fwrite @$w @$four @$f\n"
                  "fseek @$f 0x0 SEEK_SET\n"
                  "fsize @$f $size\n"
                  "fwrite @$w @$four @$f\n"
                  "fclose @$f\n"),
              1)
        << out;
    EXPECT_EQ(read("o.bin"), std::string("\x44\x33\x22\x11\x44\x33\x22\x11", 8));
}

TEST_F(HostFile, SeekOrigins)
{
    write("s.bin", "0123456789");
    zor_ep_perl_var* back = zor_ep_parse_var_get("back");
    back->data_type = 2;
    back->value = static_cast<unsigned long long>(-3LL);
    zor_ep_perl_var* three = zor_ep_parse_var_get("three");
    three->data_type = 2;
    three->value = 3;
    ASSERT_EQ(run("fopen $f s.bin\n"), 1);
    struct row {
        const char* line;
        long pos;  // where the file is after it
        const char* message;
    } rows[] = {
        {"fseek @$f 0x4 SEEK_SET", 4, ""},
        {"fseek @$f 0x2 seek_cur", 6, ""},
        {"fseek @$f @$back SEEK_END", 7, ""},
        {"fseek @$f 0x1 0x0", 1, ""},
        {"fseek @$f 0x1 0x1", 2, ""},
        {"fseek @$f 0x5 @$three", 5, "SEEK Base value should be 0,1,2!\n"},
        {"fseek @$f 0x8 0x7", 8, "SEEK Base value should be 0,1,2!\n"},
        {"fseek @$f 0x9 other", 9, ""},
        {"fseek @$f 9", 0, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(cmd(r.line), 1);
        EXPECT_EQ(out, r.message);
        EXPECT_EQ(cmd("ftell @$f $p"), 1);
        EXPECT_EQ(var("p")->value, static_cast<unsigned long long>(r.pos));
    }
    EXPECT_EQ(cmd("fseek @$f @$back SEEK_SET"), 0);
    EXPECT_EQ(out, "fseek error!\n");
    EXPECT_EQ(cmd("fclose @$f"), 1);
}

TEST_F(HostFile, MessagesOfWrongArguments)
{
    write("x.bin", "x");
    ASSERT_EQ(run("fopen $f x.bin\nfopen $g x.bin\nfclose @$g\n"), 1);
    struct row {
        const char* line;
        BOOL result;
        const char* message;
    } rows[] = {
        {"fopen f x.bin", 0, "fopen failed!A variable is needed!\n"},
        {"fopen $h", 0, "fopen need a file!\n"},
        {"fopen $h missing.bin", 0, "Cannot open file missing.bin!\n"},
        {"fopen $h @$nope", 0, ""},
        {"fseek", 0, "fread need a file!\n"},
        {"fseek @$nope 0x0", 0, "Variable nope is not existing!\n"},
        {"fseek @$g 0x0", 0, "No file is opened!\n"},
        {"fseek $f 0x0", 0, "Please Add a opened file!\n"},
        {"ftell @$nope $p", 0, "file variable nope is not existing!\n"},
        {"ftell @$f", 0, "Variable  is not existing!\n"},
        {"ftell @$f p", 0, ""},
        {"fsize @$f", 0, "A variable is needed!\n"},
        {"fsize @$g $s", 0, "No file is opened!\n"},
        {"fwrite", 0, "fwrite failed!A variable is needed!\n"},
        {"fwrite $d", 0, "fwrite failed!Please Add a fopened file!\n"},
        {"fwrite @$nope", 0, "fwrite failed!Variable nope is not existing!\n"},
        {"fwrite @$f", 0, "fwrite failed!A variable is needed!\n"},
        {"fwrite @$f $n", 0, "fwrite failed!Please use a variable as the seconde op!\n"},
        {"fwrite @$f @$f", 0, "fwrite failed!A variable is needed!\n"},
        {"fwrite @$f @$f $f", 0, "fwrite failed!Please use a file variable as the third op!\n"},
        {"fwrite @$f @$f @$g", 0, "fwrite failed!No file is opened!\n"},
        {"fclose", 0, "fread need a file!\n"},
        {"fclose $f", 0, "Please Add a opened file!\n"},
        {"fclose @$nope", 0, "Variable nope is not existing!\n"},
        {"fclose @$g", 0, "No file is opened!\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(cmd(r.line), r.result);
        EXPECT_EQ(out, r.message);
    }
    EXPECT_EQ(cmd("fclose @$f"), 1);
    EXPECT_EQ(cmd("fclose @$f"), 0);  // twice
    EXPECT_EQ(out, "No file is opened!\n");
}

TEST_F(HostFile, ANumberWrittenOverAFileVariableIsNeverTakenForAFile)
{
    write("x.bin", "abc");
    ASSERT_EQ(run("fopen $f x.bin\nfsize @$f $f\n"), 1);
    EXPECT_EQ(var("f")->value, 3u);  // the variable now holds the size
    EXPECT_EQ(cmd("fread $d @$f"), 0);
    EXPECT_EQ(out, "fread error!No file is opened!\n");
    EXPECT_EQ(cmd("fclose @$f"), 0);
    EXPECT_EQ(out, "No file is opened!\n");
    // A variable that a script set to some number is no file either.
    zor_ep_perl_var* n = zor_ep_parse_var_get("n");
    n->data_type = 2;
    n->value = 0x5CF1000000000001ull;
    EXPECT_EQ(cmd("fseek @$n 0x0"), 0);
    EXPECT_EQ(out, "No file is opened!\n");
    // Opening into the variable again gives it a file again (the lost one is closed).
    EXPECT_EQ(cmd("fopen $f x.bin"), 1);
    EXPECT_EQ(cmd("fclose @$f"), 1);
}

TEST_F(HostFile, NamesFromVariablesAndWriteModes)
{
    zor_ep_perl_var* name = zor_ep_parse_var_get("name");
    name->data_type = 39;
    std::strcpy(name->var_value, "t.txt");
    zor_ep_perl_var* four = zor_ep_parse_var_get("four");
    four->data_type = 2;
    four->value = 4;
    zor_ep_perl_var* text = zor_ep_parse_var_get("text");
    text->data_type = 39;
    std::strcpy(text->var_value, "ab\ncd");
    text->data_len = 5;
    ASSERT_EQ(run("fopen $f @$name w\nfwrite @$text @$four @$f\nfclose @$f\n"), 1) << out;
    EXPECT_NE(out.find("Open file t.txt!\n"), std::string::npos);
    EXPECT_EQ(var("f")->data_len, 5);
    const std::string t = read("t.txt");
#ifdef _WIN32
    EXPECT_EQ(t, "ab\r\nc");  // a text-mode file
#else
    EXPECT_EQ(t, "ab\nc");
#endif
    // Result lines follow +Q; errors do not.
    config[0].prompt_mes_show = 0;
    EXPECT_EQ(cmd("fopen $g t.txt"), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(cmd("fopen $h nothere.txt"), 0);
    EXPECT_EQ(out, "Cannot open file nothere.txt!\n");
    EXPECT_EQ(cmd("fclose @$g"), 1);
}

TEST_F(HostFile, CurrentDebugFileAndImageOpening)
{
    write("dbg.elf", "ELF");
    EXPECT_EQ(cmd("fo dbg.elf"), 1);
    ASSERT_NE(config[0].file_current_debug, nullptr);
    EXPECT_EQ(std::fgetc(config[0].file_current_debug), 'E');
    FILE* first = config[0].file_current_debug;
    EXPECT_EQ(cmd("fo missing.elf"), 1);
    EXPECT_EQ(config[0].file_current_debug, first);  // kept when the new one does not open
    EXPECT_EQ(cmd("fo"), 1);

    FILE* img = zor_ep_parse_open_elf("dbg.elf");
    ASSERT_NE(img, nullptr);
    std::fclose(img);
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_parse_open_elf("missing.elf"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Open file missing.elf failed !\n");
}

}  // namespace
