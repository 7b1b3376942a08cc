// The console turn of a console slot and the exit command, in their least form until the
// command interpreter is in the tree.
#include "zor_ep_parse_prompt.h"

#include <cstdlib>
#include <cstring>

#include "zor_ep_dbg.h"
#include "zor_ep_global.h"
#include "zor_ep_parse_conf.h"
#include "zor_ep_pending_hooks.h"

BOOL zor_ep_parse_prompt_init(int tap_acc_num)
{
    zor_ep_conf& c = zor_ep_cur();
    char name[32];
    std::snprintf(name, sizeof name, "zor_probe%c_cmd.log", zor_ep_to_hex(tap_acc_num & 0xF));
    FILE* fp = zor_ep_glb_fopen(name, "wb+", TRUE);
    c.file_hdl_log = fp;
    c.cmd_loc = 0;
    if (fp == nullptr) {
        zor_ep_glb_puts("Create log file failed ! Couldn't enter interactive mode!");
        return TRUE;
    }
    return std::fseek(fp, 0, SEEK_END) == 0;
}

BOOL zor_ep_parse_prompt(void)
{
    zor_ep_conf& c = zor_ep_cur();
    char line[ZOR_EP_NAME_MAX];
    if (std::fgets(line, sizeof line, stdin) == nullptr) {
        // The end of the input (or a failed read) ends the console: no line will come any more.
        zor_ep_glb_puts("Quit the console mode !");
        return FALSE;
    }
    FILE* log = c.file_hdl_log;
    if (log == nullptr) return TRUE;
    // The line goes to the end of the command log; the command reads its arguments from there.
    std::fseek(log, 0, SEEK_END);
    long start = std::ftell(log);
    std::fputs(line, log);
    std::fflush(log);
    std::fseek(log, start, SEEK_SET);
    c.cmd_loc = 0;
    char word[ZOR_EP_NAME_MAX];
    BOOL ok = TRUE;
    if (zor_ep_rd_str(log, word, sizeof word) > 0) ok = zor_ep_parse_exec_cmd(word, log);
    if (!ok) {
        zor_ep_glb_puts("Quit the console mode !");
        return FALSE;
    }
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "\n%s", c.prompt);
    return TRUE;
}

BOOL zor_ep_parse_prompt_ended(void)
{
    return std::feof(stdin) || std::ferror(stdin);
}

BOOL zor_ep_parse_exit(FILE* file_hdl)
{
    (void)file_hdl;
    zor_ep_conf& c = zor_ep_cur();
    if (c.detach_run) {
        char text[2] = "c";
        gdb_cmd req;
        std::memset(&req, 0, sizeof req);
        char reply[512] = {};
        req.rec_buf = text;
        req.rec_len = 1;
        req.send_buf = reply;
        req.need_ack = 1;
        zor_ep_dbg_k(&req);
    }
    zor_ep_probe_rst_probe();
    std::fflush(nullptr);
    std::exit(ZOR_EP_EXIT_OK);
}
