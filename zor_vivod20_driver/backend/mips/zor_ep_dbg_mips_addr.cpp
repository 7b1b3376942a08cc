// The MIPS address helpers: the fixed translation, the validity and write checks, and the
// flash sector set-up (see zor_ep_dbg_mips.h).
#include "zor_ep_dbg_mips.h"
#include "zor_ep_global.h"

namespace {

constexpr unsigned int kFlashSectorSize = 0x10000;
constexpr int kMcReadOnly = 2;

}  // namespace

unsigned int zor_ep_dbg_mips_tlb_trans(unsigned int addr)
{
    const zor_ep_conf& c = config[acc_num];
    if (addr >= 0x80000000u && addr <= 0xBFFFFFFFu) return addr & 0x1FFFFFFFu;
    const bool raised = zor_ep_dbg_mips_has(c.cpu_type, ZOR_EP_MIPS_KUSEG_TRANS) ||
                        (zor_ep_dbg_mips_has(c.cpu_type, ZOR_EP_MIPS_SMMU_TRANS) && c.smmu_enable);
    if (raised && addr < 0x80000000u) return addr + 0x40000000u;
    return addr;
}

BOOL zor_ep_dbg_mips_addr_vad(unsigned int addr)
{
    (void)addr;
    return 1;
}

BOOL zor_ep_dbg_mips_addr_wr(unsigned int addr)
{
    const unsigned long long a = addr;
    for (const ZOR_ADDR_LINK* n = config[acc_num].mc_header; n != nullptr; n = n->next) {
        if (n->attrib != kMcReadOnly || a < n->addr_base || a > n->addr_top) continue;
        zor_ep_glb_printf(
            "Read only address:0x%08x can't be write into , please check the MC setting in "
            "zor_probe0.cfg!\n",
            addr);
        return 0;
    }
    return 1;
}

void zor_ep_dbg_mips_flash_init(void)
{
    for (unsigned int& s : config[acc_num].flash_sec_off) s = kFlashSectorSize;
}
