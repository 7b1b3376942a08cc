/* State blocks that the rest of the BLE stack defines on the chip. */

#include "blehost_scheduler.h"

bte_t bte;
uint8_t bte_deinit_flow;

#include "blehost_btif.h"

btif_t btif;
uint8_t btif_entry_id;
