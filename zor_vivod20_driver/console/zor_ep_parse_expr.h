// The two readers the command language rests on: the command-word reader, and the expression
// evaluator that reads one numeric argument (or a whole condition) from a command's stream,
// turns it from infix into postfix order and computes it in 32-bit arithmetic.
//
// Operands: numbers (plain digits are hexadecimal; "0x", "0n" and "0o" give hexadecimal,
// decimal and octal), script variables ("$name"), script parameters (a backslash, "$$" and one
// or two decimal digits), the target word at a variable's address ("@@$name") and the target
// word at an operand's address ("@(" operand ")" or "@" and a decimal digit). Operators, from
// the tightest: "!" "~" (prefix, before the first binary operator only), "%", "*" "/" "^"
// (exclusive or), "+" "-", "<<" ">>", "&" "|", the comparisons, "&&" "||"; "=" is ignored.
// An expression ends at a line end, ";", ",", "}", a zero byte, the end of the stream and a
// comment. The evaluator keeps its lists in globals: evaluations never overlap.
#ifndef ZOR_EP_PARSE_EXPR_H
#define ZOR_EP_PARSE_EXPR_H

#include <cstdio>

#include "zor_ep_global.h"

// Node types (data_type of an evaluator node).
enum : int {
    ZOR_EP_NODE_TEXT = 0,  // any other word
    ZOR_EP_NODE_MUL = 5,
    ZOR_EP_NODE_DIV = 6,
    ZOR_EP_NODE_XOR = 7,
    ZOR_EP_NODE_ADD = 8,
    ZOR_EP_NODE_SUB = 9,
    ZOR_EP_NODE_SHL = 10,
    ZOR_EP_NODE_SHR = 11,
    ZOR_EP_NODE_AND = 12,
    ZOR_EP_NODE_OR = 13,
    ZOR_EP_NODE_EQ = 14,
    ZOR_EP_NODE_NE = 15,
    ZOR_EP_NODE_GT = 16,
    ZOR_EP_NODE_LT = 17,
    ZOR_EP_NODE_GE = 18,
    ZOR_EP_NODE_LE = 19,
    ZOR_EP_NODE_LAND = 20,
    ZOR_EP_NODE_LOR = 21,
    ZOR_EP_NODE_NUM = 22,  // a number in the default radix (hexadecimal)
    ZOR_EP_NODE_HEX = 24,
    ZOR_EP_NODE_OCT = 25,
    ZOR_EP_NODE_BIN = 26,
    ZOR_EP_NODE_DEC = 27,
    ZOR_EP_NODE_WIDE = 28,  // a wide-register variable: up to 16 hexadecimal digits
    ZOR_EP_NODE_LPAREN = 33,
    ZOR_EP_NODE_RPAREN = 34,
    ZOR_EP_NODE_NOT = 35,
    ZOR_EP_NODE_MOD = 36,
    ZOR_EP_NODE_INV = 37,
    ZOR_EP_NODE_STRING = 39,  // a text variable
    ZOR_EP_NODE_ASSIGN = 40,
};

// Reads the next command word (zor_ep_rd_str: comments skipped, a quoted word kept whole, at
// most 127 characters) into `str` (128 bytes). Its length; 0 with `str` empty at the end of the
// stream; -1 when the stream reports an error.
int zor_ep_parse_get_str(FILE* file_hdl, char* str);

// Reads and evaluates an expression from the stream's position. get_type 1 reads one argument:
// it ends before an operand that follows an operand with no operator between them, and the
// stream is put back to just after the last node used; get_type 0 reads to the end of the
// expression. The result is the 32-bit value; *data_type gets its type (24 for a computed
// number, an operand's own type when it stands alone, 0, 28 or 39 for text). A text result is
// 0xFFFFFFFF with its text in prt_str (types 0 and 28, 128 bytes) or pstr (type 39, 129 bytes).
// `rd_follow_write` is kept for the queued reads of fast scripts; memory operands are read at
// once.
unsigned int zor_ep_parse_expr_postfix(FILE* file_hdl, int* data_type, char* prt_str, int get_type,
                                       BOOL rd_follow_write, char* pstr);

// The next node of an expression, allocated (the caller releases it with free); none at the
// end of the expression or after an error message.
zor_ep_perl_var* zor_ep_parse_expr_readnod(FILE* file_hdl, BOOL rd_follow_write);

// The memory operand that "@(" opens: the target word at the address of the operand that
// follows; the rest up to ")" is skipped. None (with a message) when no operand follows.
zor_ep_perl_var* zor_ep_parse_expr_cal_at_blacket(FILE* file_hdl);

// Evaluates the postfix list that starts at *op_expr (linked by `next`); a text result is
// copied into char_buf (128 bytes) and gives 0xFFFFFFFF. The list is left as it was.
int zor_ep_parser_expr_calc_expr(zor_ep_perl_var** op_expr, char* char_buf);

// Applies the operator `node` to data[0] (left) and data[1] (right; the one operand of "!"
// and "~" is data[0]) into data[0]; *data_type becomes 24. 1 done, 0 for no operator.
int zor_ep_parser_expr_calculate(zor_ep_perl_var* node, unsigned int* data, int* data_type);

// The node type of an operator text or a number text: the operator's type, 22 for hexadecimal
// digits and for "0x", "0n" or "0o" followed by digits, 0 for anything else.
int zor_ep_parser_expr_nodetype(const char* value);

// The priority of a node type (higher binds tighter); 0 for operands.
int zor_ep_parse_expr_priority(int node_type);

// The tokenizer's tests: whether `c` may continue a node whose last character is `c_bf`, and
// whether `c1` joins the node that ends with `c2`.
BOOL zor_ep_parse_expr_moreop(char c, char c_bf);
BOOL zor_ep_parse_expr_var_congener(char c1, char c2);

#endif
