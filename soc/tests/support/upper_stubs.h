// The tests' upper layer: a recorder of the stack interface's upward messages, each decoded into
// one line of text, "btif_<builder>(fields)", numbers in hex (GATT data as " xx" bytes). With
// accept_links set it answers as an upper layer that takes every connection (0x012A) and has no
// stored CCCD values for any peer (0x0125).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blehost_scheduler.h"

namespace upper {

using Bytes = std::vector<uint8_t>;

struct State {
    std::vector<std::string> calls;
    std::vector<Bytes>
        events;  // upward messages the interface delivered (48 bytes, 45 for reports)
    std::vector<Bytes> store_requests;  // 0x0125 with the values to store after the fields
    std::vector<void*> held;            // buffers kept while hold_events is set
    bool hold_events = false;           // btif_send_event keeps the messages it is given
    bool accept_links = true;           // answer 0x012A and 0x0125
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
