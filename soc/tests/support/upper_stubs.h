// Recording stand-ins for the layers above L2CAP, HCI and the stack interface that are not built
// yet: the security manager and the GATT link glue and message handlers (hci_upper.h,
// l2c_le.h, btif_glue.h), and a recorder of the interface's upward messages. Every call is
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
    std::vector<Bytes>
        events;  // upward messages the interface delivered (48 bytes, 45 for reports)
    std::vector<PduIn> pdus;
    std::vector<void*> held;   // buffers kept while hold_pdus or hold_events is set
    bool hold_pdus = false;    // ATT and SMP keep the PDU buffers they get
    bool hold_events = false;  // btif_send_event keeps the messages it is given
    bool bond_storage_pending = false;
};

extern State state;

// Clears the log and the knobs.
void reset();
// Registers the recorder as the interface's callback: every upward message is kept in events
// and, but for advertising reports, decoded into calls as "btif_<builder>(fields)".
void listen();
void on_up_msg(void* p_msg);
std::string up_text(const Bytes& msg);
std::vector<Bytes> events_of(uint16_t cmd);
// Frees the PDU and event buffers kept; call from outside the tasks.
void release_held();

// The calls logged whose text starts with prefix.
std::vector<std::string> calls_of(const std::string& prefix);

}  // namespace upper
