/*
 * The register pages of the power-gated MAC and their backup: one list for both builds of the
 * firmware.
 */
#include "wlanfw_macpages.h"

#include <stdint.h>

#include "wlan_reg.h"
#include "wlan_rtos.h"

static const struct {
    uint32_t reg;
    uint32_t backup;
    uint32_t len;
} backup_pages[7] = {
    {0x40080200u, 0x40096000u, 0x100}, {0x40080400u, 0x40096100u, 0x100},
    {0x40080600u, 0x40096200u, 0x200}, {0x40081400u, 0x40096400u, 0x100},
    {0x40081800u, 0x40096500u, 0x200}, {0x40081A00u, 0x40096700u, 0x600},
    {0x40083000u, 0x40096D00u, 0x800},
};

/* One transfer of the descriptor DMA: source, destination, then the length with the start bit;
   the copy is done when the DMA is ready again. */
static void ddma_copy(uint32_t src, uint32_t dst, uint32_t len)
{
    wlan_reg_write32(WLAN_MAC(0x1100), src);
    wlan_reg_write32(WLAN_MAC(0x1104), dst);
    wlan_reg_write32(WLAN_MAC(0x1108), 0x80000000u | len);
    WaitDDMARDY(0);
}

void MacPagesToBackup(void)
{
    for (unsigned i = 0; i < 7; ++i)
        ddma_copy(backup_pages[i].reg, backup_pages[i].backup, backup_pages[i].len);
}

void MacPagesFromBackup(void)
{
    for (unsigned i = 0; i < 7; ++i)
        ddma_copy(backup_pages[i].backup, backup_pages[i].reg, backup_pages[i].len);
}
