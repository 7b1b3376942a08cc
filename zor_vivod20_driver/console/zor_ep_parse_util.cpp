// Shared pieces of the console's command handlers.
#include "zor_ep_parse_util.h"

#include <chrono>
#include <cstdarg>
#include <cstring>

#include "zor_ep_parse_trace.h"

zor_ep_perl_var* var_link_header = nullptr;

bool zor_ep_parse_same_word(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

void zor_ep_parse_result(const char* fmt, ...)
{
    const int slot = zor_ep_glb_cur_slot();
    const zor_ep_out console = config[slot].prompt_mes_show ? ZOR_EP_OUT_ASIS : ZOR_EP_OUT_NONE;
    va_list ap;
    va_start(ap, fmt);
    zor_ep_glb_voutf(slot, console, ZOR_EP_OUT_ASIS, fmt, ap);
    va_end(ap);
}

void zor_ep_parse_print_prompt(void)
{
    const int slot = zor_ep_glb_cur_slot();
    zor_ep_glb_outf(slot, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "\n%s", config[slot].prompt);
}

bool zor_ep_parse_probe_up(void)
{
    return !config[0].ide_test_mode;
}

namespace {
bool g_stand_in = false;
}

bool zor_ep_parse_target_up(void)
{
    return g_stand_in || zor_ep_parse_probe_up();
}

void zor_ep_parse_set_stand_in_target(bool on)
{
    g_stand_in = on;
}

bool zor_ep_parse_line_ended(FILE* fp)
{
    if (fp == nullptr) return true;
    if (std::feof(fp)) return true;
    long pos = std::ftell(fp);
    if (pos <= 0) return false;
    if (std::fseek(fp, -1L, SEEK_CUR) != 0) return false;
    int prev = std::getc(fp);
    return prev == '\n';
}

int zor_ep_parse_line_word(FILE* fp, char* buf, size_t size)
{
    if (buf != nullptr && size > 0) buf[0] = '\0';
    if (zor_ep_parse_line_ended(fp)) return 0;
    return zor_ep_rd_str_2lineend(fp, buf, size);
}

zor_ep_perl_var* zor_ep_parse_var_get(const char* name)
{
    zor_ep_perl_var* v = zor_ep_perl_link_lookup(var_link_header, name);
    if (v != nullptr) return v;
    v = zor_ep_perl_link_create(&var_link_header);
    if (v != nullptr) zor_ep_parse_set_text(v->var_name, name);
    return v;
}

unsigned int zor_ep_parse_var_number(const zor_ep_perl_var* v)
{
    if (v == nullptr) return 0;
    if (v->data_type == 2) return static_cast<unsigned int>(v->value);
    if (v->data_type == 39) {
        // The bytes of the text, also zero bytes read from a file (data_len counts them).
        size_t n = 0;
        if (v->data_len > 0)
            n = static_cast<size_t>(v->data_len);
        else
            while (n < 4 && v->var_value[n] != '\0') n++;
        unsigned char b[4] = {};
        for (size_t i = 0; i < 4 && i < n; i++) b[i] = static_cast<unsigned char>(v->var_value[i]);
        return zor_ep_glb_char2uint(b);
    }
    return static_cast<unsigned int>(zor_ep_glb_conv2dec(v->var_value, 24));
}

void zor_ep_parse_set_text(char (&dst)[128], std::string_view text)
{
    size_t n = text.size() < sizeof dst - 1 ? text.size() : sizeof dst - 1;
    std::memmove(dst, text.data(), n);
    dst[n] = '\0';
}

namespace {

long long now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

zor_ep_parse_stop_watch::zor_ep_parse_stop_watch() : next_ms_(now_ms() + kGraceMs) {}

bool zor_ep_parse_stop_watch::stop()
{
    const long long t = now_ms();
    if (t < next_ms_) return false;
    next_ms_ = t + kEveryMs;
    return zor_ep_parse_stop_key();
}
