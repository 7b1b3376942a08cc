// Process entry of the probe driver.
#include <cstdio>

#include "zor_ep_global.h"

static void zor_ep_print_banner(FILE* out)
{
    std::fprintf(out,
                 "*************************************************************\n"
                 "*                     ZOR PROBE Driver                      *\n"
                 "*                   Version : 2.3.11r22                     *\n"
                 "*             Build : %s %s                  *\n"
                 "*************************************************************\n",
                 __DATE__, __TIME__);
    std::fflush(out);
}

int main(int argc, char** argv)
{
    zor_ep_print_banner(stdout);
    argc_buf = argc;
    argv_buf = argv;
    return 0;
}
