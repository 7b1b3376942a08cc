// Fuzz target: the BLE host's receive side, fed by the fake controller as a controller would
// feed it: the H4 byte stream into the host's transport (cut into packets, events in the
// transport's own buffers, ACL data in le_rx_frag_pool), the "HCI I/F" task and the HCI layer's
// event decoders and ACL handling, with L2CAP, GATT and the security manager above it and the
// tests' recording upper layer on top (the fake controller also answers the commands the host
// sends on the way).
//
// The stack runs on the OS stand-in in stepped mode. It is brought up against the fake
// controller once and kept from input to input: each input connects one link (handle 0x0040)
// as the peripheral, so that ACL data and link events find a link, and afterwards the
// controller ends a packet the input left unfinished (with zeros), ends every link the host
// holds and gives back the command credits it had. An input that leaves the stack otherwise
// than the bring-up did (another HCI state, a link, a pending command, credits, a buffer of the
// upper layer or of le_rx_frag_pool held, a heap block more or less) ends it: it is torn down,
// and the next input brings up a fresh one. With ZOR_FUZZ_FRESH set every input gets a fresh
// stack (to replay a finding that depends on what came before). The tasks run as fibers of the
// OS stand-in; ZOR_FUZZ_THREADS puts them on threads again (to replay a finding so).
// Input: writes of the controller, each a byte of length (times 2) and that many bytes, the
// stack running until it rests after each.
// Rules checked: the stack comes to rest after every write (no task spins or waits forever);
// once it is torn down every block of the stand-in's heap it took is back (the transport's
// event buffers included, which return through the confirmation queue), no buffer of
// le_rx_frag_pool is left in use once the layers are down, and the transport never reports the
// confirmation queue full.
#include <cstdint>
#include <cstdlib>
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

// The transport's report of a full queue (the confirmation queue among them).
constexpr const char* kCfmFull = "!!!hci_if_dump_msg_info";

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

// The stack between inputs: brought up once and kept while every input leaves it as it found
// it (see the head of this file).
struct kept_stack {
    std::unique_ptr<fakectl::FakeController> ctl;
    bool up = false;
    uint32_t blocks_before = 0;  // the stand-in's heap before the bring-up
    uint32_t blocks_up = 0;      // and once the stack is up, without a link
    uint8_t cmd_credits = 0;
    uint16_t le_credits = 0;
};

void bring_up(kept_stack& k)
{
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
    k.blocks_before = os_sim_mem_blocks();

    os_sim_set_stepped(true);
    // the tasks on this thread, no thread switch per hand-over (ZOR_FUZZ_THREADS: on threads,
    // to replay a finding the old way)
    os_sim_set_fibers(std::getenv("ZOR_FUZZ_THREADS") == nullptr);
    ZOR_FUZZ_CHECK(bte_sched_init());
    ZOR_FUZZ_CHECK(bte_sys_init());
    ZOR_FUZZ_CHECK(l2c_init());
    ZOR_FUZZ_CHECK(btif_links_init());
    ZOR_FUZZ_CHECK(sm_init());    // SMP PDUs of the input reach a live security manager
    ZOR_FUZZ_CHECK(gatt_init());  // and ATT PDUs the GATT server and client
    upper::listen();
    ZOR_FUZZ_CHECK(hci_init());
    k.ctl = std::make_unique<fakectl::FakeController>(fakectl::Config{});
    ZOR_FUZZ_CHECK(hci_start());
    ZOR_FUZZ_CHECK(k.ctl->pump());
    ZOR_FUZZ_CHECK(hci.state == HCI_STATE_READY);
    k.blocks_up = os_sim_mem_blocks();
    k.cmd_credits = hci.cmd_credits;
    k.le_credits = hci.le_credits;
    k.up = true;
}

// Ends every link the host holds, as the controller would on a link loss, and tells whether
// the stack is back where the bring-up left it.
bool settled(kept_stack& k)
{
    // A packet the input began and did not end is ended with zeros, so that the controller's
    // events after it stand as their own packets.
    for (size_t n; (n = hci_h4_sim_partial_missing()) != 0;) {
        k.ctl->send_raw(fakectl::Bytes(n, 0));
        if (!k.ctl->pump()) return false;
    }
    for (int round = 0; round < 4 && hci.le_link_num != 0; ++round) {
        for (uint8_t i = 0; hci.p_links != nullptr && i < otp.max_link_num; ++i) {
            const hci_link_t& l = hci.p_links[i];
            if (l.used && l.handle != HCI_HANDLE_NONE) k.ctl->disconnect(l.handle, 0x08);
        }
        if (!k.ctl->pump()) return false;
    }
    // The command credits the input's events gave, back to the controller's own count: a
    // Command Complete of no command.
    if (hci.cmd_credits != k.cmd_credits) {
        k.ctl->send_event(0x0E, {k.cmd_credits, 0x00, 0x00});
        if (!k.ctl->pump()) return false;
    }
    k.ctl->commands.clear();
    const bool nothing_held = upper::state.held.empty();
    upper::state.calls.clear();
    upper::state.events.clear();
    upper::state.store_requests.clear();
    return hci.state == HCI_STATE_READY && hci.le_link_num == 0 && hci.pending_opcode == 0 &&
           hci.connecting == 0 && hci.cmd_credits == k.cmd_credits &&
           hci.le_credits == k.le_credits && nothing_held &&
           bte_pool_table[le_rx_frag_pool].buf_used == 0 && os_sim_mem_blocks() == k.blocks_up;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (quiet_stdout(), true);
    (void)quiet;
    static kept_stack k;
    static const bool fresh = std::getenv("ZOR_FUZZ_FRESH") != nullptr;
    // The one trace the rule looks for; making the text of every other took a fifth of the time.
    static bool keep = (trace_sim_keep_only(kCfmFull), true);
    (void)keep;
    if (!k.up) bring_up(k);
    trace_sim_clear();
    k.ctl->connect_peripheral(0x0040, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
    ZOR_FUZZ_CHECK(k.ctl->pump());
    trace_sim_clear();

    input in(data, size);
    while (in.left() > 0) {
        const std::string bytes = in.bytes(size_t(in.byte()) * 2);
        k.ctl->send_raw(fakectl::Bytes(bytes.begin(), bytes.end()));
        ZOR_FUZZ_CHECK(k.ctl->pump());
    }
    ZOR_FUZZ_CHECK(!traced(kCfmFull));
    if (fresh || !settled(k)) {
        tear_down(k.ctl);
        ZOR_FUZZ_CHECK(os_sim_mem_blocks() == k.blocks_before);
        k.up = false;
    }
    return 0;
}
