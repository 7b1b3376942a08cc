// Evaluates one expression per line of standard input with the command language's evaluator
// and prints "=" and its value as 8 hex digits for each; the evaluator's messages come on
// lines of their own. The random-expression check (expr_oracle.py) drives it.
#include <cstdio>
#include <string>

#include "zor_ep_global.h"
#include "zor_ep_parse_expr.h"

int main()
{
    zor_ep_conf_set_defaults(0);
    config[0].ide_test_mode = 1;
    char line[4096];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        FILE* fp = std::tmpfile();
        if (fp == nullptr) return 1;
        std::fputs(line, fp);
        std::rewind(fp);
        int type = 0;
        char prt[129] = {}, pstr[129] = {};
        const unsigned int v = zor_ep_parse_expr_postfix(fp, &type, prt, 0, 1, pstr);
        std::fclose(fp);
        std::printf("\n=%08x\n", v);
    }
    return 0;
}
