#include "console_support.h"

#include <chrono>

#include "zor_ep_parse_cmd.h"
#include "zor_ep_parse_conf.h"
#include "zor_ep_parse_expr.h"
#include "zor_ep_parse_script.h"
#include "zor_ep_parse_util.h"

namespace console_test {

void clear_lists()
{
    zor_ep_glb_perl_del_link(&var_link_header);
    zor_ep_glb_perl_del_link(&lab_link_header);
    for (zor_ep_conf& c : config) {
        zor_ep_perl_var* p = c.param;
        if (p != nullptr) zor_ep_glb_perl_del_link(&p);
        c.param = nullptr;
    }
}

void ConsoleTest::SetUp()
{
    static int serial = 0;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    dir = fs::temp_directory_path() /
          ("zor_console_" + std::to_string(stamp) + "_" + std::to_string(++serial));
    fs::create_directories(dir);
    before_ = fs::current_path();
    fs::current_path(dir);
    acc_num = 0;
    for (int i = 0; i < 4; i++) {
        zor_ep_conf_set_defaults(i);
        config[i].log_file_hdl = nullptr;
        config[i].wr_dbg2file = 0;
        config[i].file_hdl_log = nullptr;
        config[i].file_current_debug = nullptr;
        config[i].cmd_loc = 0;
        config[i].para_deep = 0;
        config[i].param = nullptr;
        config[i].exec_unfinished = 0;
        config[i].counter_script = 0;
        config[i].quit_dead_without_input = 1;
    }
    config[0].ide_test_mode = 1;
    // The fake dispatch layer answers for the target; the probe stays out of the tests.
    zor_ep_parse_set_stand_in_target(true);
    clear_lists();
}

void ConsoleTest::TearDown()
{
    zor_ep_parse_set_stand_in_target(false);
    clear_lists();
    for (zor_ep_conf& c : config) {
        if (c.file_hdl_log != nullptr) std::fclose(c.file_hdl_log);
        c.file_hdl_log = nullptr;
        if (c.file_current_debug != nullptr) std::fclose(c.file_current_debug);
        c.file_current_debug = nullptr;
    }
    fs::current_path(before_);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

void ConsoleTest::write(const std::string& name, const std::string& text)
{
    FILE* fp = std::fopen((dir / name).string().c_str(), "wb");
    ASSERT_NE(fp, nullptr) << name;
    std::fwrite(text.data(), 1, text.size(), fp);
    std::fclose(fp);
}

std::string ConsoleTest::read(const std::string& name)
{
    std::string s;
    FILE* fp = std::fopen((dir / name).string().c_str(), "rb");
    if (fp == nullptr) return s;
    int c;
    while ((c = std::getc(fp)) != EOF) s.push_back(static_cast<char>(c));
    std::fclose(fp);
    return s;
}

BOOL ConsoleTest::run(const std::string& text)
{
    mem_stream s(text);
    testing::internal::CaptureStdout();
    BOOL r = zor_ep_parse_exec_srp_file(s);
    out = testing::internal::GetCapturedStdout();
    return r;
}

BOOL ConsoleTest::cmd(const std::string& line)
{
    mem_stream s(line);
    char word[128];
    testing::internal::CaptureStdout();
    BOOL r = TRUE;
    if (zor_ep_parse_get_str(s, word) > 0) r = zor_ep_parse_exec_cmd(word, s);
    out = testing::internal::GetCapturedStdout();
    return r;
}

}  // namespace console_test
