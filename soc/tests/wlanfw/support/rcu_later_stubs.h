// The RCU test program's stand-ins of what lies outside the RCU archive: the mask ROM's C2H
// wait, the platform's PHY defaults and the sleep driver's two routines, each counting its
// calls and keeping its last arguments.
#ifndef SOC_TESTS_WLANFW_RCU_LATER_STUBS_H
#define SOC_TESTS_WLANFW_RCU_LATER_STUBS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t wait_c2h_ok;
    uint16_t wait_c2h_reg;
    uint32_t pfm_force, pfm_value;
    uint32_t aon_tsf, aon_lead_us, aon_period_us;
    /* answers */
    uint8_t c2h_ok; /* WaitC2HOk_5934D_ROM */
} rcu_stub_record;

extern rcu_stub_record rcu_stubs;
void rcu_stubs_reset(void);
/* the power-gating wake entry the platform's stand-in names (nothing calls it here) */
void SOCPS_WakeFromPG(void);

#ifdef __cplusplus
}
#endif

#endif
