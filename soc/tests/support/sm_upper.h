// The upper layer of the security-manager tests: an answering machine over the interface's
// upward messages (the recorder's, upper_stubs.h) that answers the security manager's
// requests as an application with a bond table of its own would: it stores the keys it is
// given, finds them again, answers Just Works and numeric comparison, types its passkey,
// notes the passkey shown and gives the OOB data.
#pragma once

#include <cstring>
#include <map>

#include "blehost_btif.h"
#include "upper_stubs.h"

namespace smupper {

using Bytes = std::vector<uint8_t>;

// The upper layer: it answers the security manager's requests as an application with a
// bond table would.
struct Upper {
    std::map<uint8_t, Bytes> store;  // key type -> record
    uint32_t enter = 0;              // the passkey the user types
    uint8_t jw_code = 1, cfm_code = 1, passkey_code = 1;
    bool answer_jw = true;  // false: the user never answers the Just Works question
    Bytes oob = Bytes(16, 0);
    uint8_t store_cause = 0;
    uint32_t shown = 0xFFFFFFFF, compare = 0xFFFFFFFF;
    size_t seen = 0;
    bool hold_store = false;     // leaves key-storage requests unanswered
    bool answer_passkey = true;  // false: a passkey request waits (passkey_asked is set)
    bool passkey_asked = false;

    bool serve()
    {
        bool any = false;
        while (seen < upper::state.events.size()) {
            const Bytes m = upper::state.events[seen++];
            const uint16_t cmd = uint16_t(m[2] | m[3] << 8);
            const uint8_t* bd = &m[4];
            const uint8_t type = m[10];
            uint32_t value;
            std::memcpy(&value, &m[12], 4);
            any = true;
            switch (cmd) {
                case 0x0017:
                    store[m[12]] = Bytes(&m[13], &m[13] + m[11]);
                    if (!hold_store) btif_authen_result_cfm(bd, type, m[12], store_cause);
                    break;
                case 0x0019: {
                    const auto k = store.find(m[11]);
                    if (k != store.end())
                        btif_authen_key_req_cfm(bd, type, uint8_t(k->second.size()),
                                                k->second.data(), m[11], 1);
                    else
                        btif_authen_key_req_cfm(bd, type, 0, nullptr, m[11], 2);
                    break;
                }
                case 0x0012:
                    passkey_asked = true;
                    if (answer_passkey)
                        btif_user_passkey_req_reply_req(bd, type, enter, passkey_code);
                    break;
                case 0x01B9:
                    if (answer_jw) btif_just_work_req_cfm(bd, type, jw_code);
                    break;
                case 0x01BB:
                    shown = value;
                    btif_user_passkey_notif_cfm(bd, type, 1);
                    break;
                case 0x001B:
                    compare = value;
                    btif_user_cfm_req_cfm(bd, type, cfm_code);
                    break;
                case 0x0100:
                    btif_remote_oob_req_cfm(bd, oob.data(), 1, type);
                    break;
                default:
                    break;
            }
        }
        return any;
    }
};

}  // namespace smupper
