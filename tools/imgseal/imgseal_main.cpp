// Imgseal command line: the first argument names the command (exact, case-sensitive).
#include <string_view>

#include "imgseal.h"

namespace {

struct imgseal_command {
    std::string_view word;
    int (*run)(int argc, char** argv);
};

constexpr imgseal_command kCommands[] = {
    {"sboot", SBOOT_GenSignature},
    {"mive", MIVE_ImageEncrypt},
    {"rdp", RDP_ImageEncrypt},
    {"crc", CRC_AddToImageHeader},
};

}  // namespace

int main(int argc, char** argv)
{
    int rc = IMGSEAL_OK;
    if (argc < 2) {
        PrintHelp();  // a bare call asks for the usage text
    } else {
        rc = IMGSEAL_FAIL;
        bool known = false;
        for (const imgseal_command& cmd : kCommands) {
            if (cmd.word == argv[1]) {
                known = true;
                rc = cmd.run(argc - 2, argv + 2);
                break;
            }
        }
        if (!known) PrintHelp();  // an unknown command did nothing: that is a failure
    }
    if (std::fflush(stdout) != 0) rc = IMGSEAL_FAIL;
    return rc;
}
