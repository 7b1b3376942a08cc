// The HCI layer on a started stack against the fake controller: the scheduler and the system
// pools, L2CAP, the HCI entry, the transport task and the H4 transport on
// a socketpair. The stand-in runs stepped, so the tasks work only while the controller pumps.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "blehost_attrmsg.h"
#include "blehost_btif.h"
#include "blehost_evdecode.h"
#include "blehost_fixpools.h"
#include "blehost_hcicmds.h"
#include "blehost_hcitask.h"
#include "blehost_l2cap.h"
#include "blehost_sm.h"
#include "blehost_syspools.h"
#include "bt_snoop.h"
#include "btmon.h"
#include "fake_controller.h"
#include "h4_sim.h"
#include "hci_if.h"
#include "l2c_le.h"
#include "soc_test.h"
#include "upper_stubs.h"

namespace soctest {

using fakectl::Addr;
using fakectl::Bytes;
using fakectl::cat;
using fakectl::le16;

// Offset at which the tests, like L2CAP, put ACL payloads into le_tx_frag_pool buffers.
constexpr uint16_t kAclPayloadOffset = 24;

// Bytes of a command packet as the host writes it (opcode, length, parameters).
inline Bytes command_bytes(const fakectl::Cmd& c)
{
    return cat({le16(c.opcode), {uint8_t(c.params.size())}, c.params});
}

class HciTest : public SocTest {
   protected:
    fakectl::Config ctl_cfg;  // set before boot()
    std::unique_ptr<fakectl::FakeController> ctl;
    std::string capture;  // set before boot() to keep the host's capture

    void SetUp() override
    {
        SocTest::SetUp();
        upper::reset();
        hci_h4_sim_reset();
        // room for the command queues and the links' transmit queues
        otp.bte_reserve_elem_num = 48;
        otp.bte_msg_elem_num = 48;
        otp.bte_entry_elem_num = 48;
        otp.le_tx_frag_num = 16;
    }

    void TearDown() override
    {
        bt_snoop_stop();
        SocTest::TearDown();  // every task has ended before the state goes
        hci_h4_sim_reset();
        ctl.reset();
        hci_deinit();
        l2c_deinit();
        sm_deinit();
        gatt_deinit();
        btif_links_deinit();
        std::memset(&btif, 0, sizeof btif);
        hci_if_pre_deinit = 0;
        std::memset(&hci_if, 0, sizeof hci_if);
        bte_sys_deinit();
        bte_sched_deinit();
        bte_deinit_flow = 0;
        upper::reset();
        expect_blocks_back();
    }

    // Starts the stack and runs the start-up against the controller; knobs sets the
    // controller up before the host opens the transport, ready says whether the start-up must
    // end ready.
    void boot(bool ready = true,
              const std::function<void(fakectl::FakeController&)>& knobs = nullptr)
    {
        os_sim_set_stepped(true);
        ASSERT_TRUE(bte_sched_init());
        ASSERT_TRUE(bte_sys_init());
        ASSERT_TRUE(l2c_init());
        ASSERT_TRUE(btif_links_init());
        ASSERT_TRUE(sm_init());
        ASSERT_TRUE(gatt_init());
        upper::listen();
        btif_le_set_adv_own_addr_type(1);
        ASSERT_TRUE(hci_init());
        ctl = std::make_unique<fakectl::FakeController>(ctl_cfg);
        if (knobs) knobs(*ctl);
        if (!capture.empty()) {
            ASSERT_TRUE(bt_snoop_start(capture.c_str()));
        }
        ASSERT_TRUE(hci_start());
        ASSERT_TRUE(ctl->pump());
        if (ready) {
            ASSERT_EQ(hci.state, HCI_STATE_READY);
        }
    }

    // A fresh stack for the next row of a table.
    void again()
    {
        TearDown();
        SetUp();
    }

    void pump() { ASSERT_TRUE(ctl->pump()); }

    // ACL data from L2CAP: one fragment in a buffer of le_tx_frag_pool, as L2CAP hands it to
    // the HCI entry (flags: BTE_MSG_FLAG_START or BTE_MSG_FLAG_CONT).
    bool l2cap_send(uint16_t handle, const Bytes& data, uint16_t flags = BTE_MSG_FLAG_START,
                    uint16_t offset = kAclPayloadOffset)
    {
        auto* b =
            static_cast<uint8_t*>(bte_buffer_get(le_tx_frag_pool, uint16_t(offset + data.size())));
        if (b == nullptr) return false;
        std::memcpy(b + offset, data.data(), data.size());
        bte_entry_msg_t m{};
        m.cmd = HCI_MSG_DATA_REQ;
        m.flags = uint16_t(BTE_MSG_FLAG_OWNED | flags);
        m.data_offset = offset;
        m.data_len = uint16_t(data.size());
        m.param = handle;
        m.p_data = b;
        if (bte_entry_msg_send(hci_entry_id, &m)) return true;
        bte_buffer_put(b);
        return false;
    }

    // A connection as peripheral, with the host's follow-up commands answered.
    void connect(uint16_t handle, const Addr& peer, uint8_t peer_type = 0)
    {
        ctl->connect_peripheral(handle, peer, peer_type);
        pump();
    }

    // The interface's link of a connection the GATT link glue reported, made connected and its
    // channel ready, as the upper layer's accept and its stored values (none) would make them.
    static bool link_up(uint16_t handle)
    {
        btif_link_t* p = btif_find_link_by_handle(handle, BTIF_LINK_TYPE_LE);
        gatt_chan_t* c = gatt_find_chann_by_handle(handle);
        if (p == nullptr || c == nullptr) return false;
        p->state = BTIF_LINK_CONNECTED;
        btif_process_deferred_msg(handle, true);
        c->ready = 1;
        return true;
    }

    // The values of the peer's notifications the interface delivered upward.
    static std::vector<Bytes> notified()
    {
        std::vector<Bytes> out;
        for (const auto& e : upper::events_of(0x0120)) {
            const size_t len = size_t(e[8] | e[9] << 8), at = 12u + size_t(e[10] | e[11] << 8);
            out.emplace_back(e.begin() + long(at), e.begin() + long(at + len));
        }
        return out;
    }

    // The L2CAP record of a connected handle, or null.
    static const l2c_link_t* l2c_link(uint16_t handle)
    {
        return l2c_find_acl_by_hci_handle(handle);
    }

    // An interface link in state 11 for handle, as the GATT link glue makes one, so that the
    // messages the interface holds back for a link that is not connected are delivered.
    // A link the glue reported already is taken as it is; the link's GATT channel, when there
    // is one, is made ready (no stored values).
    static btif_link_t* btif_link_up(uint16_t handle, const Addr& peer)
    {
        btif_link_t* p = btif_find_link_by_bd(peer.data(), BTIF_LINK_TYPE_LE);
        if (p == nullptr) p = btif_alloc_link(peer.data(), 0, BTIF_LINK_TYPE_LE);
        if (p != nullptr) {
            p->handle = handle;
            p->state = BTIF_LINK_CONNECTED;
            btif_process_deferred_msg(handle, true);  // what it held back goes up now
        }
        gatt_chan_t* c = gatt_find_chann_by_handle(handle);
        if (c != nullptr) c->ready = 1;
        return p;
    }

    // Security-manager link records in use.
    static int sm_links_used()
    {
        int n = 0;
        for (uint8_t i = 0; smp.p_links != nullptr && i < smp.link_num; ++i)
            n += smp.p_links[i].used ? 1 : 0;
        return n;
    }

    // Buffers in use in a stack pool.
    static uint16_t in_use(uint8_t pool) { return bte_pool_table[pool].buf_used; }

    // The btmon text of the capture, with a failure for every complaint in it.
    std::string btmon_clean()
    {
        bt_snoop_stop();
        int status = -1;
        const std::string text = btmon_read(capture, &status);
        EXPECT_EQ(status, 0) << text;
        for (const auto& line : btmon_complaints(text)) ADD_FAILURE() << line << "\nin:\n" << text;
        return text;
    }
};

}  // namespace soctest
