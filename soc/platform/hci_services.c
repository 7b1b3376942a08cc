/*
 * Services of the rest of the stack around the HCI layer and the stack's bring-up: the HCI
 * requests the interface makes by address, and the entries' start in their order.
 */

#include <string.h>

#include "blehost_attrmsg.h"
#include "blehost_btif.h"
#include "blehost_hcicmds.h"
#include "blehost_hcilinks.h"
#include "blehost_hcitask.h"
#include "blehost_l2cap.h"
#include "blehost_sm.h"
#include "blehost_syspools.h"
#include "bt_stack.h"
#include "btif_glue.h"
#include "hci_upper.h"

static bool bte_started;

bool bte_get_start_status(void)
{
    return bte_started;
}

static const hci_link_t* link_of(const uint8_t* p_bd)
{
    return p_bd != NULL ? hci_find_link_by_addr(p_bd, HCI_LINK_TYPE_LE) : NULL;
}

bool hci_read_rssi(const uint8_t* p_bd, uint8_t addr_type)
{
    const hci_link_t* l = link_of(p_bd);
    if (l == NULL || !hci_cmd_uint16_param(HCI_OP_READ_RSSI, l->handle)) {
        btif_read_rssi_rsp(BTIF_CAUSE_NOT_QUEUED, p_bd, addr_type, 0);
        return false;
    }
    return true;
}

bool hci_read_remote_version_information(const uint8_t* p_bd, uint8_t addr_type)
{
    const hci_link_t* l = link_of(p_bd);
    if (l == NULL || !hci_cmd_uint16_param(HCI_OP_READ_REMOTE_VERSION, l->handle)) {
        btif_read_remote_version_rsp(BTIF_CAUSE_NOT_QUEUED, p_bd, addr_type, 0, 0, 0);
        return false;
    }
    return true;
}

bool hci_send_le_set_rand_addr(const uint8_t* p_bd)
{
    if (p_bd == NULL) return false;
    memcpy(hci.rand_addr, p_bd, 6);
    hci.rand_addr_pending = 1;
    if (hci_cmd_le_set_random_addr(p_bd)) return true;
    hci.rand_addr_pending = 0;
    btif_rsp_with_cause(0x0169, BTIF_CAUSE_NOT_QUEUED);
    return false;
}

const uint8_t* hci_get_remote_feats(uint16_t handle)
{
    const hci_link_t* l = hci_find_link_by_handle(handle);
    return l != NULL ? l->remote_feats : NULL;
}

bool bt_stack_start(void)
{
    if (bte_started) return false;
    if (!bte_sched_init()) return false;
    if (!bte_sys_init()) return false;
    if (!btif_links_init()) return false;
    if (!bte_coroutine_create(&btif_entry_id, btif_entry, NULL)) return false;
    if (!l2c_init()) return false;
    if (!sm_init()) return false;
    if (!gatt_init()) return false;
    if (!hci_init()) return false;
    bte_started = true;
    if (!hci_start()) {
        bte_started = false;
        return false;
    }
    return true;
}

void bt_stack_reset(void)
{
    bte_started = false;
    gatt_deinit();
    btif_links_deinit();
    memset(&btif, 0, sizeof(btif));
    btif_entry_id = 0;
}
