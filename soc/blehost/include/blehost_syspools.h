/*
 * System pools of the BLE host: the stack pools every layer needs, created from the
 * configuration block otp at start-up, and the pool heap that holds them.
 */
#ifndef BLEHOST_SYSPOOLS_H
#define BLEHOST_SYSPOOLS_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BTE_SYS_POOL_ATTRIBUTE 2
#define BTE_SYS_POOL_RAM_TYPE 2
#define BTE_POOL_NONE 0xFF /* handle of a pool that was not created */

extern uint8_t bt_sys_pool;     /* HCI commands, SMP PDUs, security-manager and GATT messages */
extern uint8_t btif_pool;       /* stack-interface messages */
extern uint8_t bt_tx_sig_pool;  /* L2CAP signalling PDUs */
extern uint8_t bt_report_pool;  /* advertising reports */
extern uint8_t le_tx_frag_pool; /* ACL fragments going down */
extern uint8_t le_tx_sdu_pool;  /* data PDUs from the stack interface */
extern uint8_t le_rx_sdu_pool;  /* reassembled L2CAP PDUs */
extern uint8_t le_rx_frag_pool; /* ACL fragments coming up */

bool bte_sys_pool_init(void);
bool bte_le_pool_init(void);
bool bte_sys_init(void);
void bte_sys_deinit(void);

#ifdef __cplusplus
}
#endif

#endif
