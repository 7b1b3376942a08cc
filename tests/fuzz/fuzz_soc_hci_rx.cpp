// Fuzz target: the BLE host's receive side, fed by the fake controller as a controller would
// feed it: the H4 byte stream into the host's transport (cut into packets, events in the
// transport's own buffers, ACL data in le_rx_frag_pool), the "HCI I/F" task and the HCI layer's
// event decoders and ACL handling, with L2CAP, GATT and the security manager above it and the
// tests' recording upper layer on top (the fake controller also answers the commands the host
// sends on the way).
//
// Every input starts a fresh stack on the OS stand-in in stepped mode, brings it up against
// the fake controller and connects one link (handle 0x0040) as the peripheral, so that ACL
// data and link events find a link.
// Input: writes of the controller, each a byte of length (times 2) and that many bytes, the
// stack running until it rests after each.
// Rules checked: the stack comes to rest after every write (no task spins or waits forever);
// once it is torn down every block of the stand-in's heap it took is back (the transport's
// event buffers included, which return through the confirmation queue), no buffer of
// le_rx_frag_pool is left in use once the layers are down, and the transport never reports the
// confirmation queue full.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "blehost_attrmsg.h"
#include "blehost_btif.h"
#include "blehost_evdecode.h"
#include "blehost_fixpools.h"
#include "blehost_hcicmds.h"
#include "blehost_hcitask.h"
#include "blehost_l2cap.h"
#include "blehost_scheduler.h"
#include "blehost_sm.h"
#include "blehost_syspools.h"
#include "bt_otp.h"
#include "crypto_sim.h"
#include "fake_controller.h"
#include "ftl_sim.h"
#include "fuzz_common.h"
#include "h4_sim.h"
#include "hci_if.h"
#include "l2c_le.h"
#include "os_sim.h"
#include "trace_sim.h"
#include "upper_stubs.h"

using namespace zor_fuzz;

namespace {

bool traced(const char* prefix)
{
    for (uint32_t i = 0; i < trace_sim_count(); ++i)
        if (std::strncmp(trace_sim_text(i), prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

void tear_down(std::unique_ptr<fakectl::FakeController>& ctl)
{
    os_sim_reset();  // every task has ended before the state goes
    hci_h4_sim_reset();
    ctl.reset();
    hci_deinit();
    l2c_deinit();  // frees the buffer of a PDU L2CAP was still reassembling
    sm_deinit();   // and the security manager its pairing data
    gatt_deinit();
    btif_links_deinit();
    std::memset(&btif, 0, sizeof btif);
    // The input may end inside a PDU, or inside an ACL packet whose length swallows what the
    // controller sends after it: nothing holds a buffer of the pool once the layers are down.
    ZOR_FUZZ_CHECK(bte_pool_table[le_rx_frag_pool].buf_used == 0);
    hci_if_pre_deinit = 0;
    std::memset(&hci_if, 0, sizeof hci_if);
    bte_sys_deinit();
    bte_sched_deinit();
    bte_deinit_flow = 0;
    upper::reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (quiet_stdout(), true);
    (void)quiet;
    os_sim_reset();
    trace_sim_clear();
    otp_load_defaults();
    ftl_sim_reset(0);
    platform_random_seed(1);
    upper::reset();
    hci_h4_sim_reset();
    otp.bte_reserve_elem_num = 48;
    otp.bte_msg_elem_num = 48;
    otp.bte_entry_elem_num = 48;
    otp.le_tx_frag_num = 16;
    const uint32_t blocks = os_sim_mem_blocks();

    os_sim_set_stepped(true);
    std::unique_ptr<fakectl::FakeController> ctl;
    ZOR_FUZZ_CHECK(bte_sched_init());
    ZOR_FUZZ_CHECK(bte_sys_init());
    ZOR_FUZZ_CHECK(l2c_init());
    ZOR_FUZZ_CHECK(btif_links_init());
    ZOR_FUZZ_CHECK(sm_init());    // SMP PDUs of the input reach a live security manager
    ZOR_FUZZ_CHECK(gatt_init());  // and ATT PDUs the GATT server and client
    upper::listen();
    ZOR_FUZZ_CHECK(hci_init());
    ctl = std::make_unique<fakectl::FakeController>(fakectl::Config{});
    ZOR_FUZZ_CHECK(hci_start());
    ZOR_FUZZ_CHECK(ctl->pump());
    ZOR_FUZZ_CHECK(hci.state == HCI_STATE_READY);
    ctl->connect_peripheral(0x0040, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
    ZOR_FUZZ_CHECK(ctl->pump());
    trace_sim_clear();

    input in(data, size);
    while (in.left() > 0) {
        const std::string bytes = in.bytes(size_t(in.byte()) * 2);
        ctl->send_raw(fakectl::Bytes(bytes.begin(), bytes.end()));
        ZOR_FUZZ_CHECK(ctl->pump());
    }
    ZOR_FUZZ_CHECK(!traced("!!!hci_if_dump_msg_info"));
    tear_down(ctl);
    ZOR_FUZZ_CHECK(os_sim_mem_blocks() == blocks);
    return 0;
}
