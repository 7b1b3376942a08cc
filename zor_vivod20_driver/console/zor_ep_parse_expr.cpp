// The command-word reader and the expression evaluator of the command language.
#include "zor_ep_parse_expr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "zor_ep_parse_file.h"
#include "zor_ep_parse_gdb.h"
#include "zor_ep_parse_script.h"
#include "zor_ep_parse_util.h"

int zor_ep_parse_get_str(FILE* file_hdl, char* str)
{
    if (str != nullptr) str[0] = '\0';
    if (file_hdl == nullptr || str == nullptr) return -1;
    int n = zor_ep_rd_str(file_hdl, str, 128);
    if (std::ferror(file_hdl)) {
        str[0] = '\0';
        return -1;
    }
    return n;
}

namespace {

// ---- node types and texts -----------------------------------------------------------------

struct op_text {
    std::string_view text;
    int type;
};

constexpr op_text kOperators[] = {
    {"*", ZOR_EP_NODE_MUL},    {"/", ZOR_EP_NODE_DIV},    {"^", ZOR_EP_NODE_XOR},
    {"+", ZOR_EP_NODE_ADD},    {"-", ZOR_EP_NODE_SUB},    {"<<", ZOR_EP_NODE_SHL},
    {">>", ZOR_EP_NODE_SHR},   {"&", ZOR_EP_NODE_AND},    {"|", ZOR_EP_NODE_OR},
    {"==", ZOR_EP_NODE_EQ},    {"!=", ZOR_EP_NODE_NE},    {">", ZOR_EP_NODE_GT},
    {"<", ZOR_EP_NODE_LT},     {">=", ZOR_EP_NODE_GE},    {"<=", ZOR_EP_NODE_LE},
    {"&&", ZOR_EP_NODE_LAND},  {"||", ZOR_EP_NODE_LOR},   {"(", ZOR_EP_NODE_LPAREN},
    {")", ZOR_EP_NODE_RPAREN}, {"!", ZOR_EP_NODE_NOT},    {"~", ZOR_EP_NODE_INV},
    {"%", ZOR_EP_NODE_MOD},    {"=", ZOR_EP_NODE_ASSIGN},
};

bool is_binary(int t)
{
    return (t >= ZOR_EP_NODE_MUL && t <= ZOR_EP_NODE_LOR) || t == ZOR_EP_NODE_MOD;
}

bool is_prefix(int t)
{
    return t == ZOR_EP_NODE_NOT || t == ZOR_EP_NODE_INV;
}

bool is_operator(int t)
{
    return is_binary(t) || is_prefix(t) || t == ZOR_EP_NODE_LPAREN || t == ZOR_EP_NODE_RPAREN ||
           t == ZOR_EP_NODE_ASSIGN;
}

bool is_text(int t)
{
    return t == ZOR_EP_NODE_TEXT || t == ZOR_EP_NODE_WIDE || t == ZOR_EP_NODE_STRING;
}

bool is_radix_letter(int c)
{
    return c == 'x' || c == 'X' || c == 'n' || c == 'N' || c == 'o' || c == 'O';
}

// The type a radix letter of a "0" prefix gives.
int radix_type(int letter)
{
    switch (letter) {
        case 'n':
        case 'N':
            return ZOR_EP_NODE_DEC;
        case 'o':
        case 'O':
            return ZOR_EP_NODE_OCT;
        default:
            return ZOR_EP_NODE_HEX;
    }
}

bool ends_expression(int c)
{
    return c == ';' || c == ',' || c == '}' || c == '\n' || c == '\r' || c == '\0';
}

zor_ep_perl_var* new_node(std::string_view name, std::string_view value, int type)
{
    zor_ep_perl_var* n = zor_ep_perl_link_malloc();
    if (n == nullptr) return nullptr;
    zor_ep_parse_set_text(n->var_name, name);
    zor_ep_parse_set_text(n->var_value, value);
    n->data_type = type;
    n->priority = zor_ep_parse_expr_priority(type);
    return n;
}

std::string hex_text(unsigned int v)
{
    char buf[16];
    zor_ep_glb_conv2str(v, buf, ZOR_EP_NODE_HEX);
    return buf;
}

// A number node from text that may carry a radix prefix ("0x", "0n", "0o"): its value as
// hexadecimal text of type 24; other text is typed by its characters.
zor_ep_perl_var* number_node(std::string_view name, std::string_view text)
{
    if (text.size() >= 2 && text[0] == '0' && is_radix_letter(text[1])) {
        std::string digits(text.substr(2));
        unsigned int v =
            static_cast<unsigned int>(zor_ep_glb_conv2dec(digits.c_str(), radix_type(text[1])));
        return new_node(name, hex_text(v), ZOR_EP_NODE_HEX);
    }
    std::string t(text);
    return new_node(name, text, zor_ep_parser_expr_nodetype(t.c_str()));
}

void step_back(FILE* fp)
{
    std::fseek(fp, -1L, SEEK_CUR);
}

// Skips a "//" comment up to its line end (which is left for the caller) or a "/*" comment
// past its "*/".
void skip_comment(FILE* fp, bool line)
{
    int prev = EOF;
    for (;;) {
        int c = std::getc(fp);
        if (c == EOF) return;
        if (line && (c == '\n' || c == '\r')) {
            step_back(fp);
            return;
        }
        if (!line && prev == '*' && c == '/') return;
        prev = c;
    }
}

// The 32-bit value of an operand node.
unsigned int operand_value(const zor_ep_perl_var* n)
{
    if (n->data_type == ZOR_EP_NODE_STRING) {
        unsigned char b[4] = {};
        for (int i = 0; i < 4 && n->var_value[i] != '\0'; i++)
            b[i] = static_cast<unsigned char>(n->var_value[i]);
        return zor_ep_glb_char2uint(b);
    }
    return static_cast<unsigned int>(zor_ep_glb_conv2dec(n->var_value, n->data_type));
}

// ---- memory operands ----------------------------------------------------------------------

// Set by the evaluator while it reads the first node of an expression whose memory operand may
// wait in the fast-script queue (rd_follow_write 0).
bool g_may_defer = false;

// The target word at addr. In a fast script the read is queued behind the script's pending
// writes and carried out at once with them, so it sees what the script wrote before.
unsigned int target_word(unsigned int addr)
{
    unsigned int word = 0;
    if (zor_ep_parse_queue_on())
        (void)zor_ep_parse_queued_read("mwaddr", addr, 4, &word);
    else
        (void)zor_ep_gen_gdb_m(static_cast<unsigned long long>(addr), 4, &word);
    return word;
}

zor_ep_perl_var* word_node(const char* name, unsigned int word)
{
    char text[16];
    zor_ep_reg2buf(word, text);
    text[8] = '\0';
    zor_ep_perl_var* n = new_node(name, text, ZOR_EP_NODE_HEX);
    if (n != nullptr) n->value = word;
    return n;
}

// The operand node turned into the target word at its value's address.
zor_ep_perl_var* word_at(zor_ep_perl_var* operand, const char* name)
{
    unsigned int addr = operand_value(operand);
    std::free(operand);
    return word_node(name, target_word(addr));
}

// True when nothing but blanks stands between the stream's position and the expression's end.
bool expression_ends_here(FILE* fp)
{
    const long at = std::ftell(fp);
    int c;
    do {
        c = std::getc(fp);
    } while (c == ' ' || c == '\t');
    bool ends = c == EOF || ends_expression(c);
    if (c == '/') {
        const int d = std::getc(fp);
        ends = d == '/' || d == '*';
    }
    std::fseek(fp, at, SEEK_SET);
    return ends;
}

zor_ep_perl_var* read_at(FILE* fp, BOOL rd_follow_write, bool skip_to_paren)
{
    zor_ep_perl_var* operand = zor_ep_parse_expr_readnod(fp, rd_follow_write);
    if (operand == nullptr || is_operator(operand->data_type) || is_text(operand->data_type)) {
        std::free(operand);
        zor_ep_glb_puts("Too complicated expression for ZOR Probe to parse!");
        return nullptr;
    }
    if (skip_to_paren) {
        int c;
        while ((c = std::getc(fp)) != EOF && c != ')') {
        }
    }
    return word_at(operand, "read_back1");
}

// ---- variables and parameters -------------------------------------------------------------

zor_ep_perl_var* variable_node(FILE* fp)
{
    char name[128];
    int n = zor_ep_rd_symbol(fp, name, sizeof name);
    name[n] = '\0';
    const zor_ep_perl_var* v = zor_ep_perl_link_lookup(var_link_header, name);
    if (v == nullptr) {
        zor_ep_glb_printf("There is undefined symbol : %s !\n", name);
        return nullptr;
    }
    if (v->data_type == ZOR_EP_NODE_STRING) return new_node(name, v->var_value, ZOR_EP_NODE_STRING);
    std::string_view text(v->var_value);
    if (v->data_type == ZOR_EP_NODE_WIDE)
        return new_node(name, text.substr(0, 16), ZOR_EP_NODE_WIDE);
    std::string first(text.substr(0, 8));
    return new_node(name, first, zor_ep_parser_expr_nodetype(first.c_str()));
}

// After "\$$": one or two decimal digits naming a parameter of the running script.
zor_ep_perl_var* parameter_node(FILE* fp)
{
    char digits[3] = {};
    for (int i = 0; i < 2; i++) {
        int c = std::getc(fp);
        if (c >= '0' && c <= '9') {
            digits[i] = static_cast<char>(c);
            continue;
        }
        if (c != EOF) step_back(fp);
        break;
    }
    char text[128] = {};
    if (digits[0] == '\0' || !zor_ep_glb_parse_get_para(digits, text)) {
        zor_ep_glb_printf("\nUndefined parameter!");
        return nullptr;
    }
    std::string name = std::string("\\$$") + digits;
    return number_node(name, text);
}

zor_ep_perl_var* memory_variable_node(FILE* fp)
{
    const bool may_defer = g_may_defer;
    int c = std::getc(fp);
    if (c != '$') {
        if (c != EOF) step_back(fp);
        zor_ep_glb_puts("Syntax error!");
        return nullptr;
    }
    zor_ep_perl_var* v = variable_node(fp);
    if (v == nullptr) return nullptr;
    const zor_ep_perl_var* var = zor_ep_perl_link_lookup(var_link_header, v->var_name);
    std::free(v);
    char text[16];
    zor_ep_reg2buf(zor_ep_parse_var_number(var), text);
    text[8] = '\0';
    const unsigned int addr = zor_ep_buf2reg(text);
    if (zor_ep_parse_queue_on() && may_defer && expression_ends_here(fp)) {
        // The value is this word alone: the write that follows takes it over in the queue
        // (a copy the handler makes), so the read waits there as a pending pointer read.
        zor_ep_parse_queue("mwaddr", addr, 0, -1);
        return word_node(var->var_name, 0);
    }
    return word_node(var->var_name, target_word(addr));
}

// Collects a word of other characters up to a blank or the end of the expression.
zor_ep_perl_var* text_node(FILE* fp, int first)
{
    std::string text(1, static_cast<char>(first));
    for (;;) {
        int c = std::getc(fp);
        if (c == EOF) break;
        if (c == ' ' || c == '\t') break;
        if (ends_expression(c)) {
            step_back(fp);
            break;
        }
        if (text.size() < 127) text.push_back(static_cast<char>(c));
    }
    return new_node(text, text, ZOR_EP_NODE_TEXT);
}

}  // namespace

// ---- character tests --------------------------------------------------------------------------

BOOL zor_ep_parse_expr_moreop(char c, char c_bf)
{
    if (std::strchr("<=>&.!|~", c) != nullptr && c != '\0') return TRUE;
    if (zor_ep_is_hex(static_cast<unsigned char>(c))) return TRUE;
    return is_radix_letter(c) && c_bf == '0';
}

BOOL zor_ep_parse_expr_var_congener(char c1, char c2)
{
    if (c1 == '(' || c1 == ')' || c2 == '(' || c2 == ')') return FALSE;
    if (c1 == '=' && (c2 == '!' || c2 == '<' || c2 == '>')) return TRUE;
    if (c1 == c2 && std::strchr("<>|=&", c1) != nullptr) return TRUE;
    if (std::strchr("&|=!><.", c1) != nullptr) return FALSE;
    const bool c2_letter_or_digit = (c2 >= '0' && c2 <= '9') || (c2 >= 'a' && c2 <= 'z') ||
                                    (c2 >= 'A' && c2 <= 'Z') || c2 == '.';
    if (zor_ep_is_hex(static_cast<unsigned char>(c1)) || (is_radix_letter(c1) && c2 == '0'))
        return c2_letter_or_digit ? TRUE : FALSE;
    return (zor_ep_is_hex(static_cast<unsigned char>(c2)) || c2 == '.') ? FALSE : TRUE;
}

int zor_ep_parser_expr_nodetype(const char* value)
{
    if (value == nullptr) return ZOR_EP_NODE_TEXT;
    std::string_view v(value);
    for (const op_text& o : kOperators)
        if (v == o.text) return o.type;
    if (v.empty()) return ZOR_EP_NODE_TEXT;
    size_t from = 0;
    if (v.size() > 2 && v[0] == '0' && is_radix_letter(v[1])) from = 2;
    for (size_t i = from; i < v.size(); i++)
        if (!zor_ep_is_hex(static_cast<unsigned char>(v[i]))) return ZOR_EP_NODE_TEXT;
    return ZOR_EP_NODE_NUM;
}

int zor_ep_parse_expr_priority(int node_type)
{
    switch (node_type) {
        case ZOR_EP_NODE_MUL:
        case ZOR_EP_NODE_DIV:
        case ZOR_EP_NODE_XOR:
            return 6;
        case ZOR_EP_NODE_ADD:
        case ZOR_EP_NODE_SUB:
            return 5;
        case ZOR_EP_NODE_SHL:
        case ZOR_EP_NODE_SHR:
            return 4;
        case ZOR_EP_NODE_AND:
        case ZOR_EP_NODE_OR:
            return 3;
        case ZOR_EP_NODE_LAND:
        case ZOR_EP_NODE_LOR:
            return 1;
        case ZOR_EP_NODE_LPAREN:
        case ZOR_EP_NODE_RPAREN:
            return 9;
        case ZOR_EP_NODE_NOT:
        case ZOR_EP_NODE_INV:
            return 8;
        case ZOR_EP_NODE_MOD:
            return 7;
        default:
            return (node_type >= ZOR_EP_NODE_EQ && node_type <= ZOR_EP_NODE_LE) ? 2 : 0;
    }
}

// ---- tokenizer --------------------------------------------------------------------------------

zor_ep_perl_var* zor_ep_parse_expr_readnod(FILE* file_hdl, BOOL rd_follow_write)
{
    FILE* fp = file_hdl;
    if (fp == nullptr) return nullptr;
    // An expression never goes on past the line end at which the reader before it stopped.
    if (std::ftell(fp) > 0) {
        step_back(fp);
        int prev = std::getc(fp);
        if (prev == '\n' || prev == '\r') return nullptr;
    }
    int c;
    do {
        c = std::getc(fp);
    } while (c == ' ' || c == '\t');
    if (c == EOF || ends_expression(c)) return nullptr;

    if (c == '/') {
        int d = std::getc(fp);
        if (d == '/' || d == '*') {
            skip_comment(fp, d == '/');
            return nullptr;
        }
        if (d != EOF) step_back(fp);
        return new_node("/", "/", ZOR_EP_NODE_DIV);
    }
    if (std::strchr("+-*%^()", c) != nullptr) {
        const char t[2] = {static_cast<char>(c), '\0'};
        return new_node(t, t, zor_ep_parser_expr_nodetype(t));
    }
    if (c == '$') return variable_node(fp);
    if (c == '\\') {
        int d1 = std::getc(fp);
        int d2 = d1 == '$' ? std::getc(fp) : EOF;
        if (d1 == '$' && d2 == '$') return parameter_node(fp);
        std::fseek(fp, d1 == '$' ? (d2 == EOF ? -1L : -2L) : (d1 == EOF ? 0L : -1L), SEEK_CUR);
        return text_node(fp, c);
    }
    if (c == '@') {
        int d = std::getc(fp);
        if (d == '@') return memory_variable_node(fp);
        if (d == '(') return read_at(fp, rd_follow_write, true);
        if (d == '$') return variable_node(fp);
        if (d >= '0' && d <= '9') {
            step_back(fp);
            return read_at(fp, rd_follow_write, false);
        }
        if (d != EOF) step_back(fp);
        return text_node(fp, c);
    }
    if (zor_ep_parse_expr_moreop(static_cast<char>(c), '\0')) {
        std::string text(1, static_cast<char>(c));
        for (;;) {
            int d = std::getc(fp);
            if (d == EOF) break;
            const char last = text.back();
            if (zor_ep_parse_expr_moreop(static_cast<char>(d), last) &&
                zor_ep_parse_expr_var_congener(static_cast<char>(d), last)) {
                if (text.size() < 127) text.push_back(static_cast<char>(d));
                continue;
            }
            // A blank after the node ends it and is consumed; anything else is left.
            if (d != ' ' && d != '\t') step_back(fp);
            break;
        }
        return number_node(text, text);
    }
    return text_node(fp, c);
}

zor_ep_perl_var* zor_ep_parse_expr_cal_at_blacket(FILE* file_hdl)
{
    if (file_hdl == nullptr) return nullptr;
    return read_at(file_hdl, TRUE, true);
}

// ---- evaluation -------------------------------------------------------------------------------

int zor_ep_parser_expr_calculate(zor_ep_perl_var* node, unsigned int* data, int* data_type)
{
    if (node == nullptr || data == nullptr) return 0;
    const unsigned int a = data[0];
    const unsigned int b = is_prefix(node->data_type) ? 0 : data[1];
    const auto sa = static_cast<int32_t>(a);
    const auto sb = static_cast<int32_t>(b);
    unsigned int r;
    switch (node->data_type) {
        case ZOR_EP_NODE_MUL:
            r = a * b;
            break;
        case ZOR_EP_NODE_ADD:
            r = a + b;
            break;
        case ZOR_EP_NODE_SUB:
            r = a - b;
            break;
        case ZOR_EP_NODE_DIV:
        case ZOR_EP_NODE_MOD: {
            if (b == 0) {
                zor_ep_glb_puts("divde by 0 ,error!");
                r = 0;
                break;
            }
            // In 64 bits the one overflow of a signed 32-bit division (-2^31 by -1) has a
            // value: it wraps to -2^31, and its remainder is 0.
            const int64_t q = static_cast<int64_t>(sa) / sb;
            const int64_t m = static_cast<int64_t>(sa) % sb;
            r = static_cast<unsigned int>(node->data_type == ZOR_EP_NODE_DIV ? q : m);
            break;
        }
        case ZOR_EP_NODE_XOR:
            r = a ^ b;
            break;
        case ZOR_EP_NODE_AND:
            r = a & b;
            break;
        case ZOR_EP_NODE_OR:
            r = a | b;
            break;
        case ZOR_EP_NODE_INV:
            r = ~a;
            break;
        case ZOR_EP_NODE_SHL:
            r = static_cast<unsigned int>(static_cast<uint64_t>(a) << (b % 64));
            break;
        case ZOR_EP_NODE_SHR:
            r = a >> (b % 32);
            break;
        case ZOR_EP_NODE_EQ:
            r = a == b;
            break;
        case ZOR_EP_NODE_NE:
            r = a != b;
            break;
        case ZOR_EP_NODE_GT:
            r = sa > sb;
            break;
        case ZOR_EP_NODE_LT:
            r = sa < sb;
            break;
        case ZOR_EP_NODE_GE:
            r = sa >= sb;
            break;
        case ZOR_EP_NODE_LE:
            r = sa <= sb;
            break;
        case ZOR_EP_NODE_LAND:
            r = (a != 0) && (b != 0);
            break;
        case ZOR_EP_NODE_LOR:
            r = (a != 0) || (b != 0);
            break;
        case ZOR_EP_NODE_NOT:
            r = a == 0;
            break;
        default:
            return 0;
    }
    data[0] = r;
    if (data_type != nullptr) *data_type = ZOR_EP_NODE_HEX;
    return 1;
}

namespace {

struct value_slot {
    unsigned int value;
    int type;
    const zor_ep_perl_var* node;  // the operand, for its text
};

void copy_out(char* dst, const char* text)
{
    if (dst == nullptr) return;
    size_t n = std::strlen(text);
    if (n > 127) n = 127;
    std::memcpy(dst, text, n);
    dst[n] = '\0';
}

// Evaluates postfix nodes. A text result (types 0 and 28 into char_buf, 39 into pstr) gives
// 0xFFFFFFFF; *type gets the result's type.
unsigned int evaluate(const std::vector<zor_ep_perl_var*>& list, char* char_buf, char* pstr,
                      int* type)
{
    std::vector<value_slot> st;
    for (zor_ep_perl_var* n : list) {
        if (!is_operator(n->data_type)) {
            st.push_back({operand_value(n), n->data_type, n});
            continue;
        }
        const size_t need = is_prefix(n->data_type) ? 1 : 2;
        if (st.size() < need) {
            zor_ep_glb_puts("syntax error : missing operand !");
            if (type != nullptr) *type = ZOR_EP_NODE_HEX;
            return 0;
        }
        unsigned int data[2] = {st[st.size() - need].value, need == 2 ? st.back().value : 0};
        int t = ZOR_EP_NODE_HEX;
        (void)zor_ep_parser_expr_calculate(n, data, &t);
        st.resize(st.size() - need);
        st.push_back({data[0], t, nullptr});
    }
    if (st.empty()) {
        if (type != nullptr) *type = ZOR_EP_NODE_HEX;
        return 0;
    }
    if (st.size() > 1) {
        zor_ep_glb_puts("syntax error : missing operand!");
        if (type != nullptr) *type = ZOR_EP_NODE_HEX;
        return 0;
    }
    const value_slot& r = st.front();
    if (type != nullptr) *type = r.type;
    if (r.node != nullptr && is_text(r.type)) {
        copy_out(r.type == ZOR_EP_NODE_STRING ? pstr : char_buf, r.node->var_value);
        return 0xFFFFFFFFu;
    }
    return r.value;
}

// Negates an operand node's value (a sign before it).
void negate(zor_ep_perl_var* n)
{
    if (is_text(n->data_type)) return;
    unsigned int v = 0u - operand_value(n);
    zor_ep_parse_set_text(n->var_value, hex_text(v));
    n->data_type = ZOR_EP_NODE_HEX;
}

// Owns the nodes of one evaluation and releases them at its end.
struct node_lists {
    std::vector<zor_ep_perl_var*> out, stack, all;
    ~node_lists()
    {
        for (zor_ep_perl_var* n : all) std::free(n);
    }
};

}  // namespace

int zor_ep_parser_expr_calc_expr(zor_ep_perl_var** op_expr, char* char_buf)
{
    std::vector<zor_ep_perl_var*> list;
    if (op_expr != nullptr)
        for (zor_ep_perl_var* n = *op_expr; n != nullptr; n = n->next) list.push_back(n);
    int type = 0;
    char text[129] = {};
    unsigned int v = evaluate(list, char_buf, text, &type);
    if (type == ZOR_EP_NODE_STRING) copy_out(char_buf, text);
    return static_cast<int>(v);
}

unsigned int zor_ep_parse_expr_postfix(FILE* file_hdl, int* data_type, char* prt_str, int get_type,
                                       BOOL rd_follow_write, char* pstr)
{
    if (data_type != nullptr) *data_type = ZOR_EP_NODE_HEX;
    if (file_hdl == nullptr) return 0;
    FILE* fp = file_hdl;
    node_lists l;

    enum class prev_kind { none, operand, op, open };
    prev_kind prev = prev_kind::none;
    bool last_was_op = false;  // the last node read was an operator other than ")"
    bool sign = false, negative = false;
    long after_prev = std::ftell(fp);

    auto fail = [&](const char* msg) -> unsigned int {
        zor_ep_glb_puts(msg);
        if (data_type != nullptr) *data_type = ZOR_EP_NODE_HEX;
        return 0;
    };

    for (bool first = true;; first = false) {
        g_may_defer = first && !rd_follow_write;
        zor_ep_perl_var* n = zor_ep_parse_expr_readnod(fp, rd_follow_write);
        g_may_defer = false;
        if (n == nullptr) break;
        l.all.push_back(n);
        const int t = n->data_type;
        if (t == ZOR_EP_NODE_ASSIGN) continue;
        const long after_this = std::ftell(fp);

        if (get_type == 1 && prev == prev_kind::operand && !is_binary(t) &&
            t != ZOR_EP_NODE_LPAREN && t != ZOR_EP_NODE_RPAREN) {
            std::fseek(fp, after_prev, SEEK_SET);  // the next argument is left to its reader
            break;
        }

        if (!is_operator(t)) {
            if (sign && negative) negate(n);
            sign = negative = false;
            l.out.push_back(n);
            prev = prev_kind::operand;
            last_was_op = false;
        } else if ((t == ZOR_EP_NODE_ADD || t == ZOR_EP_NODE_SUB) && prev != prev_kind::operand) {
            // a sign of the operand that follows
            sign = true;
            if (t == ZOR_EP_NODE_SUB) negative = !negative;
            last_was_op = true;
        } else if (t == ZOR_EP_NODE_LPAREN) {
            l.stack.push_back(n);
            prev = prev_kind::open;
            last_was_op = true;
        } else if (t == ZOR_EP_NODE_RPAREN) {
            bool matched = false;
            while (!l.stack.empty()) {
                zor_ep_perl_var* top = l.stack.back();
                l.stack.pop_back();
                if (top->data_type == ZOR_EP_NODE_LPAREN) {
                    matched = true;
                    break;
                }
                l.out.push_back(top);
            }
            if (!matched) return fail("syntax error : no matched '(' found for ')' !");
            prev = prev_kind::operand;
            last_was_op = false;
        } else if (is_prefix(t) && (prev == prev_kind::none || prev == prev_kind::open)) {
            l.stack.push_back(n);
            prev = prev_kind::op;
            last_was_op = true;
        } else {
            if (!l.stack.empty() && prev != prev_kind::operand) {
                std::fseek(fp, after_prev, SEEK_SET);
                return fail("syntax error : missing operand!");
            }
            while (!l.stack.empty() && l.stack.back()->data_type != ZOR_EP_NODE_LPAREN &&
                   l.stack.back()->priority >= n->priority) {
                l.out.push_back(l.stack.back());
                l.stack.pop_back();
            }
            l.stack.push_back(n);
            prev = prev_kind::op;
            last_was_op = true;
        }
        after_prev = after_this;
    }

    if (l.out.size() >= 2 && last_was_op) return fail("syntax error : missing operand!");
    while (!l.stack.empty()) {
        zor_ep_perl_var* top = l.stack.back();
        l.stack.pop_back();
        if (top->data_type == ZOR_EP_NODE_LPAREN) {
            zor_ep_glb_puts("syntax error : no matched ')' for '(' !");
            continue;
        }
        l.out.push_back(top);
    }
    int type = ZOR_EP_NODE_HEX;
    unsigned int v = evaluate(l.out, prt_str, pstr, &type);
    if (data_type != nullptr) *data_type = type;
    return v;
}
