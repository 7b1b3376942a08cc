// A sample service and a sample client of the tests' own on the GATT profile frameworks, used
// by the complete runs in process and by blehost_ourprofile (our stack as the far host):
//
//   service 0xFFF0
//     0xFFF1 a 20-byte value: read, write, write without response
//     0xFFF2 a 512-byte value: read (long, by Read Blob), write (long, prepared)
//     0xFFF3 read, notify, indicate, with its CCCD
//     0xFFF4 a value readable only on an encrypted, authenticated Secure Connections link
//
// The values start as pattern(n, seed) with the seed below, on both sides of a run, so that
// what one side read is what the other side holds. The sample client keeps every result of the
// framework's callbacks for the runs to compare.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blehost_attrdb.h"
#include "blehost_clientfw.h"
#include "blehost_serverfw.h"

namespace profile {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kService = 0xFFF0, kShort = 0xFFF1, kLong = 0xFFF2, kNotify = 0xFFF3,
                   kSecret = 0xFFF4;
// attribute indexes in the sample service
enum : uint16_t {
    kIdxService,
    kIdxShortDecl,
    kIdxShort,
    kIdxLongDecl,
    kIdxLong,
    kIdxNotifyDecl,
    kIdxNotify,
    kIdxCccd,
    kIdxSecretDecl,
    kIdxSecret,
    kAttrCount
};

// A value of n bytes that differs from its neighbours' at every offset.
Bytes pattern(size_t n, uint8_t seed);
std::string hex_of(const Bytes& b);
Bytes bytes_of(const std::string& h);

// The starting values of the four characteristics.
Bytes initial_value(uint16_t uuid);
// The same service as the independent host's database command (blepeer.js "gatt_db").
std::string their_db_command();

// ---- the server ------------------------------------------------------------------------------

struct Server {
    uint8_t service_id = 0xFF;
    Bytes values[kAttrCount];  // by attribute index
    uint16_t cccd_bits = 0;
    struct Write {
        uint8_t type;  // SRV_WRITE_REQUEST, _COMMAND, _EXECUTE
        uint16_t index;
        Bytes data;
    };
    std::vector<Write> writes;
    std::vector<std::pair<uint16_t, uint16_t>> cccd;  // index, bits
    std::vector<srv_tx_evt_t> sent;                   // send-data completions
    int reg_events = 0;

    static Server*& current();
    // Adds the service (before gap_start_bt_stack: registered at start-up).
    bool add();
    // The attribute's handle in GATT's database.
    uint16_t handle(uint16_t index) const;
    static const gatt_attr_t* table();
    static srv_cbs_t cbs();
};

// ---- the client ------------------------------------------------------------------------------

struct Client {
    uint8_t id = 0xFF;
    std::vector<uint8_t> states;
    struct Found {
        uint8_t type;
        uint16_t a, b, c, uuid;  // service: start, end; char: decl, props, value; desc: handle
    };
    std::vector<Found> found;
    struct Read {
        uint16_t cause, handle;
        Bytes value;
    };
    std::vector<Read> reads;
    struct Written {
        uint8_t type;
        uint16_t handle, cause;
    };
    std::vector<Written> writes;
    struct Note {
        bool notify;
        uint16_t handle;
        Bytes value;
    };
    std::vector<Note> notes;
    int disconnects = 0;

    static Client*& current();
    bool add();
    static const client_cbs_t* cbs();
    // The handles found by discovery: a characteristic's value, its CCCD (0 when none).
    uint16_t value_handle(uint16_t uuid) const;
    uint16_t cccd_of(uint16_t value) const;
};

}  // namespace profile
