/*
 * The register pages of the power-gated MAC, in both builds of the firmware: the seven blocks
 * that the descriptor DMA copies into their backup before the MAC loses power and back after it
 * came back.
 *
 * This header stands alone, so both builds' modules take it.
 */
#ifndef SOC_WLANFW_MACPAGES_H
#define SOC_WLANFW_MACPAGES_H

#ifdef __cplusplus
extern "C" {
#endif

/* Copies the seven blocks into their backup, one DMA transfer each, in order. */
void MacPagesToBackup(void);
/* Copies them back from the backup, in the same order. */
void MacPagesFromBackup(void);

#ifdef __cplusplus
}
#endif

#endif
