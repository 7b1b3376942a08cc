// Script files: calls with parameters, the runner, labels, "goto" and "if".
#include "zor_ep_parse_script.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "zor_ep_console_in.h"
#include "zor_ep_dbg.h"
#include "zor_ep_parse_cmd.h"
#include "zor_ep_parse_conf.h"
#include "zor_ep_parse_expr.h"
#include "zor_ep_parse_gdb.h"
#include "zor_ep_parse_load.h"
#include "zor_ep_parse_prompt.h"
#include "zor_ep_parse_util.h"

namespace {

// ---- parameter frames ---------------------------------------------------------------------

// The node `depth` steps along `next` from the head, none when the chain is shorter.
zor_ep_perl_var* frame_at(int depth)
{
    zor_ep_perl_var* p = zor_ep_cur().param;
    for (int i = 0; p != nullptr && i < depth; i++) p = p->next;
    return p;
}

// The frame a lookup at `depth` reaches: `depth` steps, stopping at the last frame. None when
// no frame exists (the head alone is no frame).
zor_ep_perl_var* frame_reached(int depth)
{
    zor_ep_perl_var* p = zor_ep_cur().param;
    if (p == nullptr || depth <= 0) return nullptr;
    for (int i = 0; i < depth && p->next != nullptr; i++) p = p->next;
    return p == zor_ep_cur().param ? nullptr : p;
}

// Makes the chain long enough for frame `depth` to be the next node appended: the head and a
// frame for every depth above that has none (an empty frame: a call without parameters).
void make_room_for(int depth)
{
    zor_ep_conf& c = zor_ep_cur();
    if (c.param == nullptr && zor_ep_perl_link_create(&c.param) == nullptr) return;
    int nodes = 0;
    for (zor_ep_perl_var* p = c.param; p != nullptr; p = p->next) nodes++;
    for (; nodes < depth; nodes++)
        if (zor_ep_perl_link_create(&c.param) == nullptr) return;
}

// Removes the frames of `depth` and deeper.
void drop_frames_from(int depth)
{
    if (depth <= 0) return;
    zor_ep_perl_var* f = frame_at(depth);
    if (f != nullptr) zor_ep_glb_perl_del_link(&f);
}

// Parameter `n` of the frame a lookup at `depth` reaches (n 0: the count as 8 hex digits).
bool param_text(int depth, int n, char* des)
{
    zor_ep_perl_var* f = frame_reached(depth);
    if (f == nullptr || n < 0 || n > 99) return false;
    if (n == 0) {
        zor_ep_reg2buf(static_cast<unsigned int>(f->count), des);
        des[8] = '\0';
        return true;
    }
    if (n > f->count) return false;
    zor_ep_perl_var* p = f;
    for (int i = 1; i < n; i++) {
        if (p->para_next == nullptr) return false;
        p = p->para_next;
    }
    std::memcpy(des, p->var_name, sizeof p->var_name);
    des[sizeof p->var_name - 1] = '\0';
    return true;
}

// ---- the stream -------------------------------------------------------------------------

// Opens a script for update, or for reading when it may not be written.
FILE* open_script(const char* name, bool quiet)
{
    FILE* fp = zor_ep_glb_fopen(name, "rb+", TRUE);
    if (fp == nullptr) fp = zor_ep_glb_fopen(name, "rb", quiet ? TRUE : FALSE);
    return fp;
}

// The words a running script may still run while the core runs and its stop is not reported.
constexpr std::string_view kWhileRunning[] = {"stop", "k",    "sp",   "dv",   "delay", "exit",
                                              "W",    "ewdp", "dwdp", "ewap", "dwap"};

// The core is found stopped by a script on a one-slot driver: its registers are read again.
void report_stop()
{
    zor_ep_conf& c = zor_ep_cur();
    static char buf[8192];
    gdb_cmd req{};
    std::strcpy(buf, "p25");  // register 37, the PC
    req.rec_buf = buf;
    req.rec_len = 3;
    req.send_buf = buf + 64;
    (void)zor_ep_dbg_p(&req);
    std::memset(&req, 0, sizeof req);
    buf[0] = 'g';
    buf[1] = '\0';
    req.rec_buf = buf;
    req.rec_len = 1;
    req.send_buf = buf + 64;
    (void)zor_ep_dbg_g(&req);
    if (c.prompt_mes_show) zor_ep_glb_printf("Program stoped at 0x%x !\n", c.depc_buf);
    zor_ep_parse_print_prompt();
    c.interactive = 1;
}

// The value of a hexadecimal word in which every hex digit counts.
unsigned long long hex_word(const char* w)
{
    unsigned long long v = 0;
    for (const char* p = w; *p != '\0'; p++) {
        int d = zor_ep_from_hex(static_cast<unsigned char>(*p));
        if (d != ZOR_EP_NOT_HEX) v = v * 16 + static_cast<unsigned int>(d);
    }
    return v;
}

}  // namespace

zor_ep_parse_label_scope::zor_ep_parse_label_scope(FILE* script) : saved_(lab_link_header)
{
    lab_link_header = nullptr;
    zor_ep_parse_get_all_lable(script);
}

zor_ep_parse_label_scope::~zor_ep_parse_label_scope()
{
    zor_ep_glb_perl_del_link(&lab_link_header);
    lab_link_header = saved_;
}

// ---- parameters ---------------------------------------------------------------------------

BOOL zor_ep_glb_parse_get_para(const char* str, char* des)
{
    if (str == nullptr || des == nullptr) return FALSE;
    if (str[0] < '0' || str[0] > '9') return FALSE;
    int n = str[0] - '0';
    if (str[1] >= '0' && str[1] <= '9') n = n * 10 + (str[1] - '0');
    return param_text(zor_ep_cur().para_deep, n, des) ? TRUE : FALSE;
}

BOOL zor_ep_glb_parse_rpl_para(char* str, int len)
{
    if (str == nullptr || len <= 0) return FALSE;
    char* ref = std::strstr(str, "\\$$");
    if (ref == nullptr) return FALSE;
    const char* num = ref + 3;
    if (num[0] < '0' || num[0] > '9') return FALSE;
    int n = num[0] - '0';
    int digits = 1;
    if (num[1] >= '0' && num[1] <= '9') {
        n = n * 10 + (num[1] - '0');
        digits = 2;
    }
    // The reference stands in the calling line: it names a parameter of the calling script.
    char text[128];
    if (!param_text(zor_ep_cur().para_deep - 1, n, text)) return FALSE;
    std::string out(str, static_cast<size_t>(ref - str));
    out += text;
    if (n != 0) out += num + digits;
    const size_t room = static_cast<size_t>(len) - 1;
    if (out.size() > room) out.resize(room);
    std::memcpy(str, out.c_str(), out.size() + 1);
    return TRUE;
}

BOOL zor_ep_parse_get_all_para(FILE* file_hdl)
{
    if (file_hdl == nullptr) return FALSE;
    for (;;) {
        // The name before may have ended the line already.
        if (zor_ep_parse_line_ended(file_hdl)) return TRUE;
        char word[128];
        int n = zor_ep_rd_str_file(file_hdl, word, sizeof word);
        if (n <= 0) return TRUE;  // the line end, or the end of the stream
        word[n] = '\0';
        zor_ep_conf& c = zor_ep_cur();
        zor_ep_perl_var* node = zor_ep_perl_link_malloc();
        if (node == nullptr) return FALSE;
        zor_ep_parse_set_text(node->var_name, word);
        zor_ep_glb_parse_rpl_para(node->var_name, sizeof node->var_name);
        make_room_for(c.para_deep);
        if (!zor_ep_perl_para_link_add(&c.param, node, c.para_deep)) {
            std::free(node);
            return FALSE;
        }
        if (std::feof(file_hdl)) return TRUE;
    }
}

// ---- running scripts ----------------------------------------------------------------------

namespace {

// The outermost running script keeps the way out for every script it calls; once a key has
// stopped one, each caller ends at its next step as well.
struct script_run {
    static int depth;
    static bool stopped;
    static zor_ep_parse_stop_watch* watch;
    zor_ep_parse_stop_watch own;
    script_run()
    {
        if (depth++ == 0) {
            stopped = false;
            watch = &own;
        }
    }
    ~script_run()
    {
        if (--depth == 0) {
            stopped = false;
            watch = nullptr;
        }
    }
    script_run(const script_run&) = delete;
    script_run& operator=(const script_run&) = delete;

    // True when the script is to end here: the key comes at a step of any script, the
    // writes the script queued before it still reach the target.
    static bool ends()
    {
        if (stopped) return true;
        if (watch == nullptr || !watch->stop()) return false;
        stopped = true;
        (void)zor_ep_parse_ew_cache_wbuf(ew_cache_header, nullptr);
        zor_ep_glb_puts(kScriptStopped);
        return true;
    }
};
int script_run::depth = 0;
bool script_run::stopped = false;
zor_ep_parse_stop_watch* script_run::watch = nullptr;

}  // namespace

bool zor_ep_parse_command_stopped(zor_ep_parse_stop_watch& own)
{
    if (script_run::depth > 0) return script_run::ends();
    if (!own.stop()) return false;
    zor_ep_glb_puts(kCommandStopped);
    return true;
}

BOOL zor_ep_parse_exec_srp_file(FILE* file_hdl)
{
    if (file_hdl == nullptr) return FALSE;
    script_run run;
    for (;;) {
        if (script_run::ends()) return TRUE;
        const long before = std::ftell(file_hdl);
        char word[128];
        int n = zor_ep_parse_get_str(file_hdl, word);
        if (n <= 0) {
            if (n == 0 && std::feof(file_hdl)) return TRUE;
            zor_ep_glb_puts("Read commands failed!");
            if (n < 0) return FALSE;  // a stream in error gives nothing more
            word[0] = '\0';
        }
        zor_ep_conf& c = zor_ep_cur();
        if (c.run && !c.interactive && zor_ep_parse_probe_up() &&
            !zor_ep_parse_word_in(word, kWhileRunning)) {
            if (c.debug_num == 1) {
                if (!zor_ep_parse_check_exception()) {
                    std::fseek(file_hdl, before, SEEK_SET);  // wait for the core: read again
                    continue;
                }
                report_stop();
            } else if (c.debug_num > 1) {
                // The console resumes the script once the core has stopped.
                c.exec_loc = static_cast<unsigned int>(before);
                c.exec_unfinished = 1;
                return TRUE;
            }
        }
        if (!zor_ep_parse_exec_cmd(word, file_hdl)) return FALSE;
        std::fflush(stdout);
    }
}

BOOL zor_ep_parse_exec_script_file(FILE* file_hdl)
{
    if (zor_ep_cur().fast_script_enable) zor_ep_cur().in_script_file = 1;
    char name[128];
    int n = zor_ep_rd_all_str_file(file_hdl, name, sizeof name);
    if (n <= 0) {
        zor_ep_glb_puts("no operation required !");
        zor_ep_cur().in_script_file = 0;
        return FALSE;
    }
    name[n] = '\0';

    std::string path(name);
    if (path.compare(0, 2, "${") == 0) {
        size_t close = path.find('}');
        if (close == std::string::npos) {
            zor_ep_glb_puts("No } found , syntax error!");
            return FALSE;
        }
        std::string var = path.substr(2, close - 2);
        if (var.empty()) {
            zor_ep_glb_puts("exec found file name error!");
            return FALSE;
        }
        const char* value = std::getenv(var.c_str());
        if (value == nullptr) {
            zor_ep_glb_puts("Current enviorment variable isn't set!!!");
            return FALSE;
        }
        zor_ep_glb_printf("Current enviroment variable is: %s", value);
        path = std::string(value) + path.substr(close + 1);
        if (path.size() >= sizeof zor_ep_cur().exec_file_name) {
            zor_ep_glb_puts("exec found file name error!");  // the name would not fit
            return FALSE;
        }
    }

    zor_ep_conf& c = zor_ep_cur();
    std::snprintf(c.exec_file_name, sizeof c.exec_file_name, "%s", path.c_str());
    FILE* script = open_script(path.c_str(), false);
    if (script == nullptr) {
        zor_ep_glb_puts("Read script file failed !");
        c.in_script_file = 0;
        return FALSE;
    }
    c.para_deep++;
    drop_frames_from(c.para_deep);  // nothing is left of an earlier call at this depth
    if (!zor_ep_parse_get_all_para(file_hdl)) {
        zor_ep_cur().para_deep--;
        zor_ep_cur().in_script_file = 0;
        std::fclose(script);
        return FALSE;
    }
    BOOL ok;
    {
        zor_ep_parse_label_scope labels(script);
        ok = zor_ep_parse_exec_srp_file(script);
    }
    drop_frames_from(zor_ep_cur().para_deep);
    std::fflush(stdout);
    std::fclose(script);
    zor_ep_cur().para_deep--;
    return ok;
}

BOOL zor_ep_exec_cfg_file(char* cfg_file_name)
{
    if (cfg_file_name == nullptr || cfg_file_name[0] == '\0') return FALSE;
    zor_ep_conf& c = zor_ep_cur();
    std::snprintf(c.exec_file_name, sizeof c.exec_file_name, "%s", cfg_file_name);
    FILE* script = open_script(cfg_file_name, true);
    if (script == nullptr) {
        std::string with_cmd = std::string(cfg_file_name) + ".cmd";
        script = open_script(with_cmd.c_str(), false);
    }
    if (script == nullptr) return FALSE;
    // The script's own first line may add parameters to the current frame.
    if (!zor_ep_parse_get_all_para(script)) {
        std::fclose(script);
        return FALSE;
    }
    BOOL ok;
    {
        zor_ep_parse_label_scope labels(
            script);  // which also rewinds: the first line runs as commands
        ok = zor_ep_parse_exec_srp_file(script);
    }
    std::fclose(script);
    return ok;
}

BOOL zor_ep_parse_fr(FILE* file_hdl)
{
    if (zor_ep_cur().fast_script_enable) zor_ep_cur().in_script_file = 1;
    char kind[128];
    if (zor_ep_parse_line_word(file_hdl, kind, sizeof kind) <= 0) {
        zor_ep_cur().in_script_file = 0;
        return FALSE;
    }
    if (kind[0] == 'm' || kind[0] == 'M') {
        const long at_file = std::ftell(file_hdl);
        char file[128];
        int n = zor_ep_parse_line_word(file_hdl, file, sizeof file);
        if (n > 0 && file[0] == '@') {
            // The name is the text of the operand that the word names.
            std::fseek(file_hdl, at_file, SEEK_SET);
            zor_ep_perl_var* op = zor_ep_parse_expr_readnod(file_hdl, TRUE);
            if (op == nullptr) {
                n = 0;
            } else {
                std::snprintf(file, sizeof file, "%s", op->var_value);
                std::free(op);
            }
        }
        if (n <= 0) {
            zor_ep_glb_puts("Read parameter error in command fr m !");
            zor_ep_cur().in_script_file = 0;
            return FALSE;
        }
        char addr[128];
        zor_ep_parse_line_word(file_hdl, addr, sizeof addr);
        (void)zor_ep_parse_load_rut(file, hex_word(addr), 0);
        return TRUE;
    }
    if (kind[0] == 'c' || kind[0] == 'C') {
        char name[128];
        int n =
            zor_ep_parse_line_ended(file_hdl) ? 0 : zor_ep_rd_str_file(file_hdl, name, sizeof name);
        if (n <= 0) {
            zor_ep_glb_puts(" parameters not enough !");
            zor_ep_cur().in_script_file = 0;
            return TRUE;
        }
        name[n] = '\0';
        zor_ep_conf& c = zor_ep_cur();
        c.para_deep++;
        drop_frames_from(c.para_deep);
        if (!zor_ep_parse_get_all_para(file_hdl)) {
            zor_ep_cur().para_deep--;
            zor_ep_cur().in_script_file = 0;
            return FALSE;
        }
        if (!zor_ep_exec_cfg_file(name)) zor_ep_glb_puts(" Exec script file return failed!");
        zor_ep_glb_perl_del_link(&zor_ep_cur().param);  // every frame, the callers' too
        zor_ep_cur().para_deep--;
        return TRUE;
    }
    zor_ep_glb_puts("unrecognized symbol when try to parse file!");
    return TRUE;
}

// ---- labels and conditions ------------------------------------------------------------------

BOOL zor_ep_parse_goto(FILE* file_hdl)
{
    char name[128];
    int n = zor_ep_rd_str_no_backslash(file_hdl, name, sizeof name);
    if (n <= 0) return FALSE;
    name[n] = '\0';
    const zor_ep_perl_var* label = zor_ep_perl_link_lookup(lab_link_header, name);
    if (label != nullptr) {
        std::fseek(file_hdl, static_cast<long>(label->value), SEEK_SET);
        return TRUE;
    }
    if (zor_ep_cur().prompt_mes_show) zor_ep_glb_puts("no label found for goto!");
    return FALSE;
}

int zor_ep_parse_if_get_expr(FILE* file_hdl)
{
    if (file_hdl == nullptr) return -1;
    // The condition goes to a scratch file of its own, evaluated as a whole expression.
    FILE* cond = zor_ep_con_tmpfile();
    if (cond == nullptr) {
        if (zor_ep_cur().prompt_mes_show)
            zor_ep_glb_puts("Create temporary file failed ! Couldn't enter interactive mode!");
        return -1;
    }
    int c;
    while ((c = std::getc(file_hdl)) != EOF && c != '(') {
    }
    if (c == EOF) {
        std::fclose(cond);
        return -1;
    }
    int depth = 1;
    for (;;) {
        c = std::getc(file_hdl);
        if (c == EOF) {
            std::fclose(cond);
            return -1;
        }
        if (c == '(') depth++;
        if (c == ')' && --depth == 0) break;
        std::fputc(c, cond);
    }
    std::fputc('\0', cond);
    std::rewind(cond);
    int type = 0;
    char text[129] = {};
    char str[129] = {};
    unsigned int v = zor_ep_parse_expr_postfix(cond, &type, text, 0, TRUE, str);
    std::fclose(cond);
    return static_cast<int>(v);
}

BOOL zor_ep_parse_if(FILE* file_hdl)
{
    const int cond = zor_ep_parse_if_get_expr(file_hdl);
    if (cond < 0) {
        if (zor_ep_cur().prompt_mes_show) zor_ep_glb_puts("Syntax error in 'if ...'!");
        return FALSE;
    }
    const long after_paren = std::ftell(file_hdl);
    int c;
    if (cond > 0) {
        // The words up to ";" or the block run next; without either the rest of the line
        // is dropped.
        while ((c = std::getc(file_hdl)) != EOF) {
            if (c == ';') {
                std::fseek(file_hdl, after_paren, SEEK_SET);
                return TRUE;
            }
            if (c == '{' || c == '\n' || c == '\r' || c == '\f') return TRUE;
        }
        return FALSE;
    }
    while ((c = std::getc(file_hdl)) != EOF) {
        if (c == ';') return TRUE;
        if (c == '{') {
            int depth = 1;
            while ((c = std::getc(file_hdl)) != EOF) {
                if (c == '{') depth++;
                if (c == '}' && --depth == 0) return TRUE;
            }
            return TRUE;  // a block that the stream's end closes
        }
    }
    return FALSE;
}
