// Process entry of the probe driver.
#include <cstdio>

#include "zor_ep_global.h"
#include "zor_ep_parse_conf.h"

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

// Reads the configuration files of slots 0, 1, ... until the first missing one (at most four)
// and gives every slot slot 0's host link. Returns the number of files read.
static int zor_ep_read_conf_files()
{
    int n = 0;
    while (n < 4 && zor_ep_parse_conf(n, &config[n], 0)) n++;
    for (int i = 1; i < 4; i++) config[i].if_type = config[0].if_type;
    return n;
}

int main(int argc, char** argv)
{
    zor_ep_print_banner(stdout);
    argc_buf = argc;
    argv_buf = argv;
    acc_num = 0;
    config[0].conn_usb = 1;
    usb_id = 0;

    if (zor_ep_read_conf_files() == 0) {
        zor_ep_glb_puts("No valid configure file found!");
        if (!zor_ep_glb_exit(0)) return 0;
    }
    return 0;
}
