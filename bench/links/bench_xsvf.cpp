// The XSVF player's vendor requests per shifted bit: an XSVF file with one long data shift
// (XSDR of 32,768 bits, whose TDO the player reads bit by bit) and the same bits in an XSDRE
// (no TDO read) played through the in-process USB 2.0 device, against the bits' pin steps sent
// through the flush alone in full groups of eight (the fewest requests the 0xBB format allows
// for them), counted in the same run.
//
// Run: bench_xsvf. It prints (on standard error) the requests per shifted bit of each play and of
// the baseline, and the ratio of each play to the baseline (no target: the ratio shows what the
// player's TDO reads and waits cost).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zor_ep_global.h"
#include "zor_ep_usb20.h"
#include "zor_ep_usb20_fake.h"
#include "zor_ep_usb20_jtag.h"
#include "zor_ep_xsvf.h"

namespace {

constexpr unsigned kBits = 32768;

std::vector<unsigned char> file(bool read_tdo)
{
    std::vector<unsigned char> b;
    auto num = [&](unsigned long v, int n) {
        for (int i = n - 1; i >= 0; --i) b.push_back((unsigned char)(v >> (8 * i)));
    };
    b.push_back(8);  // XSDRSIZE
    num(kBits, 4);
    b.push_back(read_tdo ? 3 : 14);  // XSDR (TDO compared) or XSDRE (none)
    for (unsigned i = 0; i < kBits / 8; ++i) b.push_back((unsigned char)(i * 131 + 7));
    b.push_back(0);  // XCOMPLETE
    return b;
}

long pin_requests(const zor_ep_usb20_fake& dev)
{
    long n = 0;
    for (const auto& x : dev.log)
        if (x.what == zor_ep_usb20_fake::CONTROL && x.request == ZOR_EP_USB20_REQ_PINS) ++n;
    return n;
}

long play(zor_ep_usb20_fake& dev, bool read_tdo)
{
    const std::string path =
        std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/bench_xsvf.xsvf";
    FILE* f = std::fopen(path.c_str(), "wb");
    const auto bytes = file(read_tdo);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    dev.clear_log();
    (void)zor_ep_fw_xsvf_update(path.c_str());
    std::fflush(stdout);
    std::remove(path.c_str());
    return pin_requests(dev);
}

}  // namespace

int main()
{
    zor_ep_usb20_fake dev;
    (void)zor_ep_usb20_set_device(&dev);
    acc_num = 0;
    zor_ep_conf_set_defaults(0);
    config[0].if_type = ZOR_EP_IF_USB20;
    config[0].quit_dead_without_input = 1;
    // The driver's messages are not the bench's: the figures go to standard error.
    FILE* console = stderr;
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    (void)zor_ep_usb20_init();
    const long with_tdo = play(dev, true);
    const long without = play(dev, false);
    // The baseline: each bit's three pin steps (TDI, TCK low, TCK high) in one buffer, one flush.
    static unsigned char steps[ZOR_EP_USB20_JTAG_STEPS];
    zor_ep_usb20_jtag_set_buffer(steps);
    dev.clear_log();
    for (unsigned i = 0; i < kBits; ++i) {
        zor_ep_xsvf_set_port(ZOR_EP_XSVF_TDI, (unsigned char)(i & 1));
        zor_ep_xsvf_set_port(ZOR_EP_XSVF_TCK, 0);
        zor_ep_xsvf_set_port(ZOR_EP_XSVF_TCK, 1);
    }
    (void)zor_ep_usb20_jtag_flush();
    zor_ep_usb20_jtag_set_buffer(nullptr);
    const long base = pin_requests(dev);
    std::fprintf(console, "XSVF player, %u shifted bits through the in-process USB 2.0 device:\n",
                 kBits);
    std::fprintf(console,
                 "  baseline (pin steps in full groups of eight): %ld requests, %.3f per bit\n",
                 base, (double)base / kBits);
    std::fprintf(console,
                 "  XSDR (TDO read each bit): %ld requests, %.3f per bit, ratio %.1f to the "
                 "baseline (no target)\n",
                 with_tdo, (double)with_tdo / kBits, (double)with_tdo / (double)base);
    std::fprintf(console,
                 "  XSDRE (no TDO read): %ld requests, %.3f per bit, ratio %.2f to the baseline "
                 "(no target)\n",
                 without, (double)without / kBits, (double)without / (double)base);
    return 0;
}
