#include "vendor_fake.h"

#include "zor_ep_mips_jtag_ctl.h"
#include "zor_ep_probe_selftest.h"

namespace vendor_fake {
state v;
void reset()
{
    v = state{};
}
}  // namespace vendor_fake

using vendor_fake::v;

BOOL zor_ep_probe_spp2ejtag(str_ejtag_wr* req)
{
    v.scans.push_back({static_cast<unsigned int>(req->reg_num), req->write != 0, req->wr_buf1});
    req->wr_buf1 = v.capture;
    return 1;
}

BOOL zor_ep_probe_test_mem_wr(unsigned int addr, unsigned int value)
{
    ++v.mem_writes;
    v.mem[addr & v.alias_mask] = value;
    return 1;
}

unsigned int zor_ep_probe_test_mem_rd(unsigned int addr)
{
    const auto it = v.mem.find(addr & v.alias_mask);
    return (it == v.mem.end() ? 0u : it->second) & ~v.stuck_low;
}

BOOL zor_ep_probe_test_mem_partial_write(unsigned int addr)
{
    v.calls.push_back("partial_write " + std::to_string(addr));
    return 1;
}

BOOL zor_ep_probe_test_mem_partial_read(unsigned int addr)
{
    v.calls.push_back("partial_read " + std::to_string(addr));
    return 1;
}

BOOL zor_ep_probe_test_mem_scan(unsigned int start, unsigned int end, unsigned int, int mode)
{
    v.calls.push_back("mem_scan " + std::to_string(start) + " " + std::to_string(end) + " " +
                      std::to_string(mode));
    return 1;
}
