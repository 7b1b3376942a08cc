// One TFTP get with the chip's client on the host, for the TFTP bench: the file's blocks are
// written to OUTPUT as they come.
//   tftp_get HOST PORT REMOTE-PATH OUTPUT

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "netapps_tftp.h"

namespace {

FILE* g_out = nullptr;

void store(unsigned char* buffer, int len, unsigned int)
{
    std::fwrite(buffer, 1, size_t(len), g_out);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s HOST PORT REMOTE-PATH OUTPUT\n", argv[0]);
        return 2;
    }
    g_out = std::fopen(argv[4], "wb");
    if (g_out == nullptr) {
        std::perror(argv[4]);
        return 2;
    }
    static tftp t;
    char mode[] = "octet";
    t.recv_handle = store;
    t.tftp_file_name = argv[3];
    t.tftp_mode = mode;
    t.tftp_host = argv[1];
    t.tftp_port = uint16_t(std::atoi(argv[2]));
    t.tftp_op = TFTP_OP_RRQ;
    t.tftp_retry_num = 3;
    t.tftp_timeout = 2;
    int rc = tftp_client_start(&t);
    std::fclose(g_out);
    return rc == 0 ? 0 : 1;
}
