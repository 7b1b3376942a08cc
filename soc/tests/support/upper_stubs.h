// Recording stand-ins for the layers above the HCI layer that are not built yet: L2CAP, the
// security manager, the stack interface and the GATT link glue (hci_upper.h). Every call is
// logged as one line of text, "name(arg, ...)", numbers in hex; the L2CAP entry logs the ACL
// data it gets and frees (or keeps) the buffers. When those layers are built, their modules
// replace these functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blehost_scheduler.h"

namespace upper {

using Bytes = std::vector<uint8_t>;

// ACL data that reached the L2CAP entry.
struct AclIn {
    uint16_t handle;
    uint16_t flags;
    Bytes payload;
};

struct State {
    std::vector<std::string> calls;
    std::vector<Bytes> events;  // upward messages given to btif_send_event (45 bytes each)
    std::vector<AclIn> acl;
    std::vector<void*> held;   // buffers kept while hold_acl or hold_events is set
    bool hold_acl = false;     // the L2CAP entry keeps the ACL buffers it gets
    bool hold_events = false;  // btif_send_event keeps the messages it is given
    bool bond_storage_pending = false;
    uint8_t initiator_own_addr_type = 0;
    uint8_t adv_own_addr_type = 1;
};

extern State state;

// Clears the log and the knobs.
void reset();
// Creates the L2CAP entry (l2c_entry_id) on the started scheduler.
bool start_l2c_entry();
// Frees the buffers the L2CAP entry kept; call from outside the tasks.
void release_held();

// The calls logged whose text starts with prefix.
std::vector<std::string> calls_of(const std::string& prefix);

}  // namespace upper
