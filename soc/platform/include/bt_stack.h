/*
 * The stack's bring-up on the host: the scheduler and pools, the interface's entry and link
 * table, L2CAP and the HCI layer, then the HCI start-up. bt_stack_reset forgets the started
 * state and the interface (tests tear the layers down themselves).
 */
#ifndef SOC_BT_STACK_H
#define SOC_BT_STACK_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

bool bt_stack_start(void);
void bt_stack_reset(void);

#ifdef __cplusplus
}
#endif

#endif
