/*
 * Host-only controls of the ATT layer: where the PDUs it sends go.
 */
#ifndef SOC_ATT_SIM_H
#define SOC_ATT_SIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*att_sim_tx_t)(uint16_t conn_handle, const uint8_t* p_pdu, uint16_t len);
/* Every PDU sent goes to fn (none: dropped with a trace). */
void att_sim_set_tx(att_sim_tx_t fn);

#ifdef __cplusplus
}
#endif

#endif
