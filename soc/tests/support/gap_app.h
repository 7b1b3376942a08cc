// The application's side of GAP in the tests: the event and IO queues given to
// gap_start_bt_stack, a task loop run from the test (each event byte handled as the
// application's task would), and a recorder of the GAP callback and of the GAP messages.
#pragma once

#include <cstring>
#include <functional>
#include <vector>

#include "blehost_gap.h"
#include "gap_msg.h"
#include "os_layer.h"

namespace gapapp {

using Bytes = std::vector<uint8_t>;

struct Callback {
    uint8_t type;
    Bytes record;
};

struct App {
    void* evq = nullptr;
    void* ioq = nullptr;
    std::vector<Callback> callbacks;
    std::vector<gap_io_msg_t> msgs;
    uint16_t answer_conn_ind = GAP_APP_RESULT_ACCEPT;  // callback 22
    uint16_t answer_update = GAP_APP_RESULT_ACCEPT;    // callback 21
    std::function<void(const gap_io_msg_t&)> on_msg;   // called for each GAP message
    std::function<void(uint8_t, void*)> on_cb;         // called for each callback

    static App*& current()
    {
        static App* app = nullptr;
        return app;
    }

    bool open()
    {
        current() = this;
        return os_msg_queue_create(&evq, "appEvt", 64, 1) &&
               os_msg_queue_create(&ioq, "appIo", 64, sizeof(gap_io_msg_t));
    }
    void close()
    {
        if (evq != nullptr) os_msg_queue_delete(evq);
        if (ioq != nullptr) os_msg_queue_delete(ioq);
        evq = ioq = nullptr;
        if (current() == this) current() = nullptr;
    }

    // One round of the application's task: every event byte waiting; true when any was.
    bool serve()
    {
        bool any = false;
        uint8_t event;
        while (evq != nullptr && os_msg_recv(evq, &event, 0)) {
            any = true;
            if (event == GAP_EVENT_IO_MSG) {
                gap_io_msg_t m;
                if (os_msg_recv(ioq, &m, 0)) {
                    msgs.push_back(m);
                    if (on_msg) on_msg(m);
                }
            } else {
                gap_handle_msg(event);
            }
        }
        return any;
    }

    static size_t record_size(uint8_t type)
    {
        switch (type) {
            case GAP_CB_MODIFY_WHITE_LIST:
                return sizeof(gap_cb_white_list_t);
            case GAP_CB_READ_RSSI:
                return sizeof(gap_cb_rssi_t);
            case GAP_CB_SET_DATA_LEN:
                return sizeof(gap_cb_conn_cause_t);
            case GAP_CB_DATA_LEN_CHANGE:
                return sizeof(gap_cb_data_len_t);
            case GAP_CB_CONN_UPDATE_IND:
                return sizeof(gap_cb_conn_update_t);
            case GAP_CB_CREATE_CONN_IND:
                return sizeof(gap_cb_conn_ind_t);
            case GAP_CB_PHY_UPDATE:
                return sizeof(gap_cb_phy_t);
            case GAP_CB_REMOTE_FEATS:
                return sizeof(gap_cb_feats_t);
            case GAP_CB_REMOTE_VERSION:
                return sizeof(gap_cb_version_t);
            case GAP_CB_BOND_MODIFY:
                return sizeof(gap_cb_bond_modify_t);
            case GAP_CB_SCAN_INFO:
                return 41;  // the report from its address on
            case GAP_CB_DTM_END:
                return sizeof(gap_cb_dtm_end_t);
            case GAP_CB_GAP_MSG:
                return sizeof(gap_io_msg_t);
            default:
                return sizeof(gap_cb_cause_t);
        }
    }

    static uint16_t callback(uint8_t type, void* p_data)
    {
        App* a = current();
        if (a == nullptr) return 0;
        void* rec = *static_cast<void**>(p_data);
        const auto* b = static_cast<const uint8_t*>(rec);
        a->callbacks.push_back({type, Bytes(b, b + record_size(type))});
        if (a->on_cb) a->on_cb(type, rec);
        if (type == GAP_CB_CREATE_CONN_IND) return a->answer_conn_ind;
        if (type == GAP_CB_CONN_UPDATE_IND) return a->answer_update;
        return 0;
    }

    std::vector<Bytes> of(uint8_t type) const
    {
        std::vector<Bytes> out;
        for (const auto& c : callbacks)
            if (c.type == type) out.push_back(c.record);
        return out;
    }
    std::vector<gap_io_msg_t> msgs_of(uint16_t subtype) const
    {
        std::vector<gap_io_msg_t> out;
        for (const auto& m : msgs)
            if (m.subtype == subtype) out.push_back(m);
        return out;
    }
    uint8_t last_state() const
    {
        const auto s = msgs_of(GAP_MSG_DEV_STATE_CHANGE);
        return s.empty() ? 0 : s.back().new_state;
    }
};

}  // namespace gapapp
