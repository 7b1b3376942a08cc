// Recording stand-ins for the layers above L2CAP and HCI that are not built yet: the security
// manager, the stack interface and the GATT link glue (hci_upper.h, l2c_le.h). Every call is
// logged as one line of text, "name(arg, ...)", numbers in hex; the ATT and SMP PDUs that
// L2CAP hands on are kept with their channel, and their buffers freed (or kept). When those
// layers are built, their modules replace these functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blehost_scheduler.h"

namespace upper {

using Bytes = std::vector<uint8_t>;

// A PDU that L2CAP handed on (cid 4 to ATT, 6 to the security manager).
struct PduIn {
    uint16_t handle;
    uint16_t cid;
    Bytes payload;
};

struct State {
    std::vector<std::string> calls;
    std::vector<Bytes> events;  // upward messages given to btif_send_event (45 bytes each)
    std::vector<PduIn> pdus;
    std::vector<void*> held;   // buffers kept while hold_pdus or hold_events is set
    bool hold_pdus = false;    // ATT and SMP keep the PDU buffers they get
    bool hold_events = false;  // btif_send_event keeps the messages it is given
    bool bond_storage_pending = false;
    uint8_t initiator_own_addr_type = 0;
    uint8_t adv_own_addr_type = 1;
};

extern State state;

// Clears the log and the knobs.
void reset();
// Frees the PDU and event buffers kept; call from outside the tasks.
void release_held();

// The calls logged whose text starts with prefix.
std::vector<std::string> calls_of(const std::string& prefix);

}  // namespace upper
