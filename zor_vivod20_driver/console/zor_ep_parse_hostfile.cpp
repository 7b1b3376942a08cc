// Host file commands of scripts.
#include "zor_ep_parse_hostfile.h"

#include <cstring>
#include <string>
#include <vector>

#include "zor_ep_global.h"
#include "zor_ep_parse_util.h"

namespace {

// The files that file variables hold. A variable names its file while its type is 2 and its
// value is the token it got at "fopen".
struct open_file {
    const zor_ep_perl_var* var;
    unsigned long long token;
    FILE* fp;
};
std::vector<open_file> g_files;
unsigned long long g_next_token = 0x5CF1000000000001ull;

FILE* file_of(const zor_ep_perl_var* v)
{
    if (v == nullptr || v->data_type != 2) return nullptr;
    for (const open_file& f : g_files)
        if (f.var == v && f.token == v->value) return f.fp;
    return nullptr;
}

// Closes whatever file `v` held (also one that a number written over it made unreachable).
void close_files_of(const zor_ep_perl_var* v)
{
    for (size_t i = 0; i < g_files.size();) {
        if (g_files[i].var == v) {
            std::fclose(g_files[i].fp);
            g_files.erase(g_files.begin() + static_cast<long>(i));
        } else {
            i++;
        }
    }
}

const char* target_name(const char* w)
{
    return (w[0] == '$' && w[1] != '\0') ? w + 1 : nullptr;
}

const char* ref_name(const char* w)
{
    return (w[0] == '@' && w[1] == '$' && w[2] != '\0') ? w + 2 : nullptr;
}

zor_ep_perl_var* lookup(const char* name)
{
    return zor_ep_perl_link_lookup(var_link_header, name);
}

bool hex_prefixed(const char* w)
{
    return w[0] == '0' && (w[1] == 'x' || w[1] == 'X');
}

// Every hexadecimal digit of the word counts.
unsigned long long hex_value(const char* w)
{
    unsigned long long v = 0;
    for (const char* p = w; *p != '\0'; p++) {
        int d = zor_ep_from_hex(static_cast<unsigned char>(*p));
        if (d != ZOR_EP_NOT_HEX) v = v * 16 + static_cast<unsigned int>(d);
    }
    return v;
}

// A number argument: "0x" and hexadecimal digits, or a reference's value; anything else 0.
unsigned long long number_arg(const char* w)
{
    if (hex_prefixed(w)) return hex_value(w);
    if (const char* r = ref_name(w)) {
        const zor_ep_perl_var* v = lookup(r);
        return v != nullptr ? v->value : 0;
    }
    return 0;
}

// The messages of a file argument that does not name an open file, one set per command.
struct file_msgs {
    const char* missing;     // no word
    const char* no_var;      // before the name of a missing variable that a reference names
    const char* not_opened;  // a variable without an open file
    const char* not_ref;     // a word of another form
};

constexpr file_msgs kSeekMsgs = {"fread need a file!", "Variable ", "No file is opened!",
                                 "Please Add a opened file!"};
constexpr file_msgs kTellMsgs = {"fread need a file!", "file variable ", "No file is opened!",
                                 "Please Add a opened file!"};

// Reads a file argument; the file variable through *var when asked for.
FILE* file_arg(FILE* fp, const file_msgs& m, zor_ep_perl_var** var = nullptr)
{
    char w[128];
    if (zor_ep_parse_line_word(fp, w, sizeof w) <= 0) {
        zor_ep_glb_puts(m.missing);
        return nullptr;
    }
    const char* r = ref_name(w);
    if (r == nullptr) {
        zor_ep_glb_puts(m.not_ref);
        return nullptr;
    }
    zor_ep_perl_var* v = lookup(r);
    if (v == nullptr) {
        zor_ep_glb_printf("%s%s is not existing!\n", m.no_var, r);
        return nullptr;
    }
    FILE* f = file_of(v);
    if (f == nullptr) zor_ep_glb_puts(m.not_opened);
    if (var != nullptr) *var = v;
    return f;
}

void set_number(zor_ep_perl_var* v, unsigned long long n)
{
    v->data_type = 2;
    v->value = n;
    char text[16];
    zor_ep_reg2buf(static_cast<unsigned int>(n), text);
    text[8] = '\0';
    zor_ep_parse_set_text(v->var_value, text);
}

}  // namespace

BOOL zor_ep_parse_fopen(FILE* file_hdl)
{
    char w[128];
    const char* target =
        zor_ep_parse_line_word(file_hdl, w, sizeof w) > 0 ? target_name(w) : nullptr;
    if (target == nullptr) {
        zor_ep_glb_puts("fopen failed!A variable is needed!");
        return FALSE;
    }
    zor_ep_perl_var* v = zor_ep_parse_var_get(target);
    if (v == nullptr) return FALSE;
    close_files_of(v);
    v->data_type = 2;
    v->value = 0;

    char f[128];
    if (zor_ep_parse_line_word(file_hdl, f, sizeof f) <= 0) {
        zor_ep_glb_puts("fopen need a file!");
        return FALSE;
    }
    std::string name = f;
    if (const char* r = ref_name(f)) {
        const zor_ep_perl_var* src = lookup(r);
        if (src == nullptr) return FALSE;
        name = src->var_value;
    }
    zor_ep_parse_set_text(v->var_value, name);
    v->data_len = static_cast<int>(std::strlen(v->var_value));

    char m[128];
    const char* mode = "rb";
    if (zor_ep_parse_line_word(file_hdl, m, sizeof m) > 0 && (m[0] == 'w' || m[0] == 'W'))
        mode = (m[1] == 'b' || m[1] == 'B') ? "wb" : "w";
    FILE* opened = zor_ep_glb_fopen(v->var_value, mode, TRUE);
    if (opened == nullptr) {
        zor_ep_glb_printf("Cannot open file %s!\n", v->var_value);
        return FALSE;
    }
    zor_ep_parse_result("Open file %s!\n", v->var_value);
    v->value = g_next_token++;
    g_files.push_back({v, v->value, opened});
    return TRUE;
}

BOOL zor_ep_parse_fread(FILE* file_hdl)
{
    char w[128];
    const char* target =
        zor_ep_parse_line_word(file_hdl, w, sizeof w) > 0 ? target_name(w) : nullptr;
    if (target == nullptr) {
        zor_ep_glb_puts("fread error!A variable is needed!");
        return FALSE;
    }
    zor_ep_perl_var* v = zor_ep_parse_var_get(target);
    if (v == nullptr) return FALSE;
    v->data_type = 39;

    char f[128];
    if (zor_ep_parse_line_word(file_hdl, f, sizeof f) <= 0) {
        zor_ep_glb_puts("fread need a file!");
        return FALSE;
    }
    const char* r = ref_name(f);
    if (r == nullptr) {
        zor_ep_glb_puts("fread error!Please Add a fopened file!");
        zor_ep_glb_puts("Read file error!");
        return TRUE;
    }
    const zor_ep_perl_var* fv = lookup(r);
    if (fv == nullptr) {
        zor_ep_glb_printf("fread error!Variable %s is not existing!\n", r);
        return FALSE;
    }
    FILE* fp = file_of(fv);
    if (fp == nullptr) {
        zor_ep_glb_puts("fread error!No file is opened!");
        return FALSE;
    }
    zor_ep_parse_result("Read file!\n");

    char o[128];
    const unsigned long long offset =
        zor_ep_parse_line_word(file_hdl, o, sizeof o) > 0 ? number_arg(o) : 0;
    if (std::fseek(fp, 0L, SEEK_END) != 0) {
        zor_ep_glb_puts("Read file Error!");
        return FALSE;
    }
    const long end = std::ftell(fp);
    const unsigned long long size = end < 0 ? 0 : static_cast<unsigned long long>(end);
    if (offset > size) {
        zor_ep_glb_puts("fread error!Offset is too large!");
        return FALSE;
    }
    std::fseek(fp, static_cast<long>(offset), SEEK_SET);

    char s[128];
    unsigned long long count =
        zor_ep_parse_line_word(file_hdl, s, sizeof s) > 0 ? number_arg(s) : 1;
    if (count > size - offset) {
        zor_ep_glb_puts("Read size is too large!");
        count = size - offset;
    }
    if (count > ZOR_EP_FREAD_MAX) count = ZOR_EP_FREAD_MAX;

    zor_ep_parse_result("Read size: 0x%x bytes!\n", static_cast<unsigned int>(count));
    const size_t got = std::fread(v->var_value, 1, static_cast<size_t>(count), fp);
    v->var_value[got] = '\0';
    v->data_len = static_cast<int>(got);
    v->value = 0;
    for (size_t i = 0; i < got && i < 8; i++)
        v->value |= static_cast<unsigned long long>(static_cast<unsigned char>(v->var_value[i]))
                    << (8 * i);
    std::string line = "Read file data: ";
    for (size_t i = 0; i < got; i++) {
        const unsigned char b = static_cast<unsigned char>(v->var_value[i]);
        line.push_back(zor_ep_to_hex(b >> 4));
        line.push_back(zor_ep_to_hex(b & 15));
    }
    zor_ep_parse_result("%s\n", line.c_str());
    if (got < count) {
        zor_ep_glb_puts("Read file Error!");
        return FALSE;
    }
    return TRUE;
}

BOOL zor_ep_parse_fseek(FILE* file_hdl)
{
    FILE* fp = file_arg(file_hdl, kSeekMsgs);
    if (fp == nullptr) return FALSE;
    char o[128];
    long long offset = 0;
    if (zor_ep_parse_line_word(file_hdl, o, sizeof o) > 0)
        offset = static_cast<long long>(number_arg(o));  // a variable's value is taken signed
    char b[128];
    long long origin = 0;
    if (zor_ep_parse_line_word(file_hdl, b, sizeof b) > 0) {
        std::string up = b;
        for (char& ch : up)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        if (up.compare(0, 8, "SEEK_SET") == 0)
            origin = SEEK_SET;
        else if (up.compare(0, 8, "SEEK_CUR") == 0)
            origin = SEEK_CUR;
        else if (up.compare(0, 8, "SEEK_END") == 0)
            origin = SEEK_END;
        else if (hex_prefixed(b) || ref_name(b) != nullptr)
            origin = static_cast<long long>(number_arg(b) & 0xFFFFFFFFull);
        // An origin other than the three would be handed to the C library as it stands.
        if (origin > 2) {
            zor_ep_glb_puts("SEEK Base value should be 0,1,2!");
            origin = 0;
        }
    }
    if (std::fseek(fp, static_cast<long>(offset), static_cast<int>(origin)) != 0) {
        zor_ep_glb_puts("fseek error!");
        return FALSE;
    }
    return TRUE;
}

BOOL zor_ep_parse_ftell(FILE* file_hdl)
{
    FILE* fp = file_arg(file_hdl, kTellMsgs);
    if (fp == nullptr) return FALSE;
    char t[128];
    if (zor_ep_parse_line_word(file_hdl, t, sizeof t) <= 0) {
        zor_ep_glb_printf("Variable %s is not existing!\n", "");
        return FALSE;
    }
    const char* target = target_name(t);
    if (target == nullptr) return FALSE;
    zor_ep_perl_var* v = zor_ep_parse_var_get(target);
    if (v == nullptr) return FALSE;
    v->data_type = 2;
    const long pos = std::ftell(fp);
    if (pos < 0) {
        zor_ep_glb_puts("ftell error!");
        return FALSE;
    }
    set_number(v, static_cast<unsigned long long>(pos));
    return TRUE;
}

BOOL zor_ep_parse_fsize(FILE* file_hdl)
{
    FILE* fp = file_arg(file_hdl, kSeekMsgs);
    if (fp == nullptr) return FALSE;
    if (std::fseek(fp, 0L, SEEK_END) != 0) {
        zor_ep_glb_puts("Seek file error!");
        return FALSE;
    }
    const long size = std::ftell(fp);  // the file stays at its end
    char t[128];
    const char* target =
        zor_ep_parse_line_word(file_hdl, t, sizeof t) > 0 ? target_name(t) : nullptr;
    if (target == nullptr) {
        zor_ep_glb_puts("A variable is needed!");
        return FALSE;
    }
    zor_ep_perl_var* v = zor_ep_parse_var_get(target);
    if (v == nullptr) return FALSE;
    set_number(v, size < 0 ? 0 : static_cast<unsigned long long>(size));
    return TRUE;
}

BOOL zor_ep_parse_fwrite(FILE* file_hdl)
{
    // The data.
    char w[128];
    if (zor_ep_parse_line_word(file_hdl, w, sizeof w) <= 0) {
        zor_ep_glb_puts("fwrite failed!A variable is needed!");
        return FALSE;
    }
    const char* r = ref_name(w);
    if (r == nullptr) {
        zor_ep_glb_puts("fwrite failed!Please Add a fopened file!");
        return FALSE;
    }
    const zor_ep_perl_var* data = lookup(r);
    if (data == nullptr) {
        zor_ep_glb_printf("fwrite failed!Variable %s is not existing!\n", r);
        return FALSE;
    }
    unsigned char bytes[128];
    size_t supply;
    if (data->data_type == 2) {
        for (int i = 0; i < 4; i++) bytes[i] = static_cast<unsigned char>(data->value >> (8 * i));
        supply = 4;
    } else {
        supply = data->data_type == 39 && data->data_len > 0 ? static_cast<size_t>(data->data_len)
                                                             : std::strlen(data->var_value);
        if (supply > sizeof bytes) supply = sizeof bytes;
        std::memcpy(bytes, data->var_value, supply);
    }

    // The byte count.
    if (zor_ep_parse_line_word(file_hdl, w, sizeof w) <= 0) {
        zor_ep_glb_puts("fwrite failed!A variable is needed!");
        return FALSE;
    }
    r = ref_name(w);
    if (r == nullptr) {
        zor_ep_glb_puts("fwrite failed!Please use a variable as the seconde op!");
        return FALSE;
    }
    const zor_ep_perl_var* cnt = lookup(r);
    if (cnt == nullptr) {
        zor_ep_glb_printf("fwrite failed!Variable %s is not existing!\n", r);
        return FALSE;
    }
    const size_t count = cnt->value < supply ? static_cast<size_t>(cnt->value) : supply;

    // The file.
    if (zor_ep_parse_line_word(file_hdl, w, sizeof w) <= 0) {
        zor_ep_glb_puts("fwrite failed!A variable is needed!");
        return FALSE;
    }
    r = ref_name(w);
    if (r == nullptr) {
        zor_ep_glb_puts("fwrite failed!Please use a file variable as the third op!");
        return FALSE;
    }
    const zor_ep_perl_var* fv = lookup(r);
    if (fv == nullptr) {
        zor_ep_glb_printf("fwrite failed!Variable %s is not existing!\n", r);
        return FALSE;
    }
    FILE* fp = file_of(fv);
    if (fp == nullptr) {
        zor_ep_glb_puts("fwrite failed!No file is opened!");
        return FALSE;
    }
    const size_t put = std::fwrite(bytes, 1, count, fp);
    zor_ep_parse_result("Write 0x%x bytes to file!\n", static_cast<unsigned int>(put));
    std::fflush(fp);
    return TRUE;
}

BOOL zor_ep_parse_fclose(FILE* file_hdl)
{
    zor_ep_perl_var* v = nullptr;
    FILE* fp = file_arg(file_hdl, kSeekMsgs, &v);
    if (fp == nullptr) return FALSE;
    for (size_t i = 0; i < g_files.size(); i++) {
        if (g_files[i].fp == fp) {
            g_files.erase(g_files.begin() + static_cast<long>(i));
            break;
        }
    }
    if (std::fclose(fp) != 0) zor_ep_glb_puts("Close file Error!");
    v->value = 0;
    return TRUE;
}

BOOL zor_ep_parse_fo(FILE* file_hdl)
{
    char w[128];
    if (zor_ep_parse_line_word(file_hdl, w, sizeof w) <= 0) return TRUE;
    FILE* fp = zor_ep_glb_fopen(w, "rb", FALSE);
    if (fp == nullptr) return TRUE;
    zor_ep_conf& c = zor_ep_cur();
    if (c.file_current_debug != nullptr) std::fclose(c.file_current_debug);
    c.file_current_debug = fp;
    return TRUE;
}

FILE* zor_ep_parse_open_elf(const char* name)
{
    FILE* fp = zor_ep_glb_fopen(name, "rb", TRUE);
    if (fp != nullptr) return fp;
    const int slot = zor_ep_glb_cur_slot();
    zor_ep_glb_outf(slot, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "Open file %s failed !\n",
                    name != nullptr ? name : "");
    zor_ep_glb_outf(slot, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS, "Open file %s error !\n",
                    name != nullptr ? name : "");
    return nullptr;
}
