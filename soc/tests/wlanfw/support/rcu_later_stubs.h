// Controls of the RCU test program's stand-ins: the routines of the RCU build's modules still
// to come (interrupts, power control, wake-on-WLAN) and the mask ROM's C2H wait, each counting
// its calls and keeping its last argument.
#ifndef SOC_TESTS_WLANFW_RCU_LATER_STUBS_H
#define SOC_TESTS_WLANFW_RCU_LATER_STUBS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t lps_enable, lps_disable, wow_enable, wow_disable;
    uint32_t lps_word, wow_word;
    uint32_t rf_state_handler, sysclk_down, parse_pkt, wait_rx_dma_idle;
    uint32_t null_data;
    uint8_t null_power_bit, null_retry_limit;
    uint32_t wait_c2h_ok;
    uint16_t wait_c2h_reg;
    /* answers */
    uint8_t null_queued; /* IssueNullData_RCU */
    uint8_t cond_32k;    /* PS_32K_Condition_Match */
    uint8_t rx_dma_idle; /* WaitRXDMAIdle */
    uint8_t c2h_ok;      /* WaitC2HOk_5934D_ROM */
} rcu_stub_record;

extern rcu_stub_record rcu_stubs;
void rcu_stubs_reset(void);

#ifdef __cplusplus
}
#endif

#endif
