// Instructions per second of probesim's 8051 core running free, against Debian's s51
// (`s51 -t 8052`) stepping the same program for the same count in the same run, timed by its
// own report ("Host usage: S sec"). Run by hand:
//   build/host/bench/probesim/bench_r8051 [COUNT] [PROGRAM.ihx]
// Without a program it runs its own loop (moves, ADD and DA, MOVX, CJNE, MUL, XRL). Both must
// stop at the same PC after COUNT instructions (default 10^7).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "r8051_core.h"

namespace {

// The loop (never ends): mov dptr,#0x1000; mov r0,#0x30
// loop: mov a,r0; add a,#0x37; da a; movx @dptr,a; inc dptr; mov @r0,a; inc r0;
//       cjne r0,#0x80,loop; mov r0,#0x30; mov b,#3; mul ab; xrl a,b; sjmp loop
const unsigned char kLoop[] = {0x90, 0x10, 0x00, 0x78, 0x30, 0xE8, 0x24, 0x37, 0xD4,
                               0xF0, 0xA3, 0xF6, 0x08, 0xB8, 0x80, 0xF5, 0x78, 0x30,
                               0x75, 0xF0, 0x03, 0xA4, 0x65, 0xF0, 0x80, 0xEB};

// The loop as an Intel HEX file.
std::string loop_hex()
{
    std::string out;
    for (unsigned at = 0; at < sizeof kLoop; at += 16) {
        const unsigned n = sizeof kLoop - at < 16 ? (unsigned)sizeof kLoop - at : 16;
        unsigned sum = n + (at >> 8) + (at & 0xFF);
        char b[16];
        std::snprintf(b, sizeof b, ":%02X%04X00", n, at);
        out += b;
        for (unsigned i = 0; i < n; ++i) {
            std::snprintf(b, sizeof b, "%02X", kLoop[at + i]);
            out += b;
            sum += kLoop[at + i];
        }
        std::snprintf(b, sizeof b, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        out += b;
    }
    return out + ":00000001FF\n";
}

}  // namespace

int main(int argc, char** argv)
{
    const unsigned long count = argc > 1 ? std::strtoul(argv[1], nullptr, 0) : 10000000ul;
    std::string path = argc > 2 ? argv[2] : "";
    char tmpl[] = "/tmp/bench_r8051_XXXXXX.ihx";  // s51 reads a HEX file by its name
    if (path.empty()) {
        const int fd = mkstemps(tmpl, 4);
        if (fd < 0) return 1;
        close(fd);
        path = tmpl;
        std::ofstream out(path);
        out << loop_hex();
    }
    probesim::R8051Core core;
    std::string err;
    if (!core.load_hex(path, &err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        if (argc <= 2) std::remove(path.c_str());
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (unsigned long i = 0; i < count; ++i)
        if (core.step() == 0) {
            std::fprintf(stderr, "the program met the trap at %04X\n", core.pc);
            if (argc <= 2) std::remove(path.c_str());
            return 1;
        }
    const double ours =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    const std::string cmds = path + ".cmd";
    {
        std::ofstream c(cmds);
        c << "load \"" << path << "\"\nstep " << count << "\nquit\n";
    }
    const std::string run = "s51 -t 8052 -b -C " + cmds + " </dev/null 2>&1";
    FILE* s = popen(run.c_str(), "r");
    if (s == nullptr) return 1;
    char line[512];
    double theirs = -1;
    unsigned their_pc = ~0u;
    while (std::fgets(line, sizeof line, s)) {
        unsigned pc = 0;
        double sec = 0;
        if (std::sscanf(line, "Stop at 0x%x", &pc) == 1) their_pc = pc;
        if (std::sscanf(line, "Host usage: %lf sec", &sec) == 1) theirs = sec;
    }
    pclose(s);
    std::remove(cmds.c_str());
    if (argc <= 2) std::remove(path.c_str());
    if (theirs <= 0) {
        std::fprintf(stderr, "s51 (Debian's sdcc-ucsim) gave no time: is it installed?\n");
        return 1;
    }
    std::printf("instructions       %lu\n", count);
    std::printf("probesim core      %.3f s  %.1f M/s  (PC %04X)\n", ours, count / ours / 1e6,
                core.pc);
    std::printf("s51 -t 8052        %.3f s  %.1f M/s  (PC %04X)\n", theirs, count / theirs / 1e6,
                their_pc);
    const double ratio = theirs / ours;
    std::printf("ratio (target 1.00) %.2fx%s\n", ratio, ratio < 1.0 ? " MISS" : "");
    if (their_pc != core.pc) {
        std::printf("the two stopped at different PCs\n");
        return 1;
    }
    return 0;
}
