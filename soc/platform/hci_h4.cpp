// The host's H4 transport: hci_h4_proto over a stream socket (see h4_sim.h).

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "blehost_fixpools.h"
#include "blehost_syspools.h"
#include "bt_trace.h"
#include "h4_sim.h"
#include "hci_if.h"
#include "os_layer.h"

namespace {

constexpr size_t kEvtHdr = 2;  // code, parameter length
constexpr size_t kAclHdr = 4;  // handle and flags, data length

struct H4 {
    std::mutex m;  // never held while the HCI layer's callback runs
    int fd = -1;
    bool open = false;
    bool down = false;
    bool fail_open = false;
    bool hold_sent = false;
    uint32_t held = 0;
    bool work_posted = false;
    std::vector<uint8_t> partial;  // the packet being received, from its type byte
    // Complete packets not yet handed up: the transport's own buffers come back through the
    // confirmation queue, which holds HCI_IF_CFM_Q_NUM of them, so no more than that many may
    // be out with the stack at once; the rest wait here until buffers come back.
    std::deque<std::vector<uint8_t>> waiting;
    uint32_t own_out = 0;  // buffers of the transport's own handed up and not yet returned
    h4_sim_counts_t counts{};
};

H4& h4()
{
    static H4* s = new H4;
    return *s;
}

bool post(uint8_t code)
{
    return hci_if.p_msg_q != nullptr && os_msg_send(hci_if.p_msg_q, &code, 0);
}

// Bytes a complete packet of this type takes, as far as the bytes so far tell; 0 while its
// header is incomplete.
size_t packet_size(const std::vector<uint8_t>& p)
{
    switch (p[0]) {
        case HCI_H4_EVT:
            return p.size() < 1 + kEvtHdr ? 0 : 1 + kEvtHdr + p[2];
        case HCI_H4_ACL:
            return p.size() < 1 + kAclHdr ? 0 : 1 + kAclHdr + size_t(p[3] | p[4] << 8);
        default:
            return 1;  // a type this transport does not know goes up alone
    }
}

// A buffer for the complete packet p as the HCI layer takes it, or null (ACL dropped).
uint8_t* make_buffer(const std::vector<uint8_t>& p, uint16_t* p_len)
{
    if (p[0] == HCI_H4_ACL) {
        const size_t need = H4_SIM_ACL_HDR_OFFSET + p.size() - 1;
        if (le_rx_frag_pool >= BTE_POOL_NUM || need > bte_pool_table[le_rx_frag_pool].buf_size)
            return nullptr;
        // a whole buffer of the pool, as the chip's receive path takes them
        auto* b = static_cast<uint8_t*>(
            bte_buffer_get(le_rx_frag_pool, bte_pool_table[le_rx_frag_pool].buf_size));
        if (b == nullptr) return nullptr;
        b[0] = HCI_H4_ACL;
        std::memcpy(b + H4_SIM_ACL_HDR_OFFSET, p.data() + 1, p.size() - 1);
        *p_len = uint16_t(need);
        return b;
    }
    auto* b = static_cast<uint8_t*>(os_mem_alloc(0, p.size()));
    if (b == nullptr) return nullptr;
    std::memcpy(b, p.data(), p.size());
    *p_len = uint16_t(p.size());
    return b;
}

void deliver(const std::vector<uint8_t>& p)
{
    uint16_t len = 0;
    uint8_t* b = make_buffer(p, &len);
    H4& s = h4();
    if (b == nullptr) {
        std::lock_guard<std::mutex> g(s.m);
        ++s.counts.rx_dropped;
        return;
    }
    {
        std::lock_guard<std::mutex> g(s.m);
        ++s.counts.rx_packets;
        if (p[0] != HCI_H4_ACL) ++s.own_out;
    }
    if (hci_if.callback != nullptr)
        hci_if.callback(HCI_IF_EVT_RX, 1, b, len);
    else
        bte_buffer_put(b);
}

void go_down()
{
    H4& s = h4();
    {
        std::lock_guard<std::mutex> g(s.m);
        if (s.down) return;
        s.down = true;
    }
    if (hci_if.callback != nullptr) hci_if.callback(HCI_IF_EVT_DOWN, 0, nullptr, 0);
}

bool h4_open()
{
    H4& s = h4();
    bool fail;
    {
        std::lock_guard<std::mutex> g(s.m);
        ++s.counts.opens;
        fail = s.fail_open || s.fd < 0;
        if (!fail) {
            s.open = true;
            s.down = false;
        }
    }
    post(fail ? HCI_IF_MSG_OPEN_FAILED : HCI_IF_MSG_OPENED);
    return !fail;
}

bool h4_close()
{
    H4& s = h4();
    std::lock_guard<std::mutex> g(s.m);
    ++s.counts.closes;
    s.open = false;
    return true;
}

bool h4_send(uint8_t* p, uint16_t len)
{
    H4& s = h4();
    int fd;
    {
        std::lock_guard<std::mutex> g(s.m);
        fd = s.down ? -1 : s.fd;
    }
    size_t done = 0;
    while (fd >= 0 && done < len) {
        const ssize_t n = ::send(fd, p + done, len - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    bool report;
    {
        std::lock_guard<std::mutex> g(s.m);
        if (done < len) {
            ++s.counts.send_failures;
            return false;
        }
        ++s.counts.sends;
        report = !s.hold_sent;
        if (!report) ++s.held;
    }
    if (report) post(HCI_IF_MSG_TX_DONE);
    return true;
}

// Hands up the waiting packets while the stack may take them; false when some must wait for
// buffers to come back.
bool deliver_waiting()
{
    H4& s = h4();
    for (;;) {
        std::vector<uint8_t> p;
        {
            std::lock_guard<std::mutex> g(s.m);
            if (s.waiting.empty()) return true;
            if (s.waiting.front()[0] != HCI_H4_ACL && s.own_out >= HCI_IF_CFM_Q_NUM) return false;
            p.swap(s.waiting.front());
            s.waiting.pop_front();
        }
        deliver(p);
    }
}

// Reads what waits on the socket and hands every complete packet up, as far as the stack can
// give the transport's buffers back; reading resumes when they come back.
bool h4_work()
{
    H4& s = h4();
    int fd;
    {
        std::lock_guard<std::mutex> g(s.m);
        s.work_posted = false;
        fd = s.open && !s.down ? s.fd : -1;
    }
    if (fd < 0) return false;
    if (!deliver_waiting()) return true;
    uint8_t chunk[1024];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;  // nothing more for now
        if (n == 0) {
            go_down();
            return false;
        }
        {
            std::lock_guard<std::mutex> g(s.m);
            for (ssize_t i = 0; i < n; ++i) {
                s.partial.push_back(chunk[i]);
                const size_t want = packet_size(s.partial);
                if (want == 0 || s.partial.size() < want) continue;
                s.waiting.emplace_back();
                s.waiting.back().swap(s.partial);
            }
        }
        if (!deliver_waiting()) return true;
    }
    return true;
}

bool h4_buf_returned()
{
    void* p = nullptr;
    while (hci_if.p_cfm_q != nullptr && os_msg_recv(hci_if.p_cfm_q, &p, 0)) {
        const bool own = !bte_pool_boundary_check(p);
        if (own)
            os_mem_free(p);
        else
            bte_buffer_put(p);
        H4& s = h4();
        std::lock_guard<std::mutex> g(s.m);
        ++s.counts.returned;
        if (own && s.own_out > 0) --s.own_out;
    }
    // packets held back for want of returned buffers go up now
    H4& s = h4();
    {
        std::lock_guard<std::mutex> g(s.m);
        if (s.waiting.empty() || s.work_posted || !s.open || s.down) return true;
        s.work_posted = true;
    }
    if (!post(HCI_IF_MSG_WORK)) {
        std::lock_guard<std::mutex> g(s.m);
        s.work_posted = false;
    }
    return true;
}

}  // namespace

extern "C" const hci_if_proto_t hci_h4_proto = {h4_open, h4_close, h4_send, h4_work,
                                                h4_buf_returned};

extern "C" void hci_h4_pre_deinit(uint8_t phase)
{
    H4& s = h4();
    std::lock_guard<std::mutex> g(s.m);
    ++s.counts.pre_deinit[phase ? 1 : 0];
    if (phase == 0) s.open = false;
}

extern "C" void hci_h4_deinit(void)
{
    H4& s = h4();
    std::lock_guard<std::mutex> g(s.m);
    ++s.counts.deinits;
    s.partial.clear();
    s.waiting.clear();
}

extern "C" void hci_h4_sim_reset(void)
{
    H4& s = h4();
    std::lock_guard<std::mutex> g(s.m);
    s.fd = -1;
    s.open = false;
    s.down = false;
    s.fail_open = false;
    s.hold_sent = false;
    s.held = 0;
    s.work_posted = false;
    s.partial.clear();
    s.waiting.clear();
    s.own_out = 0;
    s.counts = h4_sim_counts_t{};
}

extern "C" void hci_h4_sim_attach(int fd)
{
    H4& s = h4();
    std::lock_guard<std::mutex> g(s.m);
    s.fd = fd;
    s.down = false;
}

extern "C" bool hci_h4_sim_interrupt(void)
{
    H4& s = h4();
    {
        std::lock_guard<std::mutex> g(s.m);
        if (!s.open || s.down || s.fd < 0 || s.work_posted) return false;
        pollfd p{s.fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return false;
        s.work_posted = true;
    }
    if (post(HCI_IF_MSG_WORK)) return true;
    std::lock_guard<std::mutex> g(s.m);
    s.work_posted = false;
    return false;
}

extern "C" void hci_h4_sim_fail_open(bool fail)
{
    H4& s = h4();
    std::lock_guard<std::mutex> g(s.m);
    s.fail_open = fail;
}

extern "C" void hci_h4_sim_hold_sent(bool hold)
{
    H4& s = h4();
    std::lock_guard<std::mutex> g(s.m);
    s.hold_sent = hold;
}

extern "C" uint32_t hci_h4_sim_release_sent(void)
{
    H4& s = h4();
    uint32_t n;
    {
        std::lock_guard<std::mutex> g(s.m);
        n = s.held;
        s.held = 0;
    }
    for (uint32_t i = 0; i < n; ++i) post(HCI_IF_MSG_TX_DONE);
    return n;
}

extern "C" void hci_h4_sim_link_down(void)
{
    go_down();
}

extern "C" size_t hci_h4_sim_partial_missing(void)
{
    H4& s = h4();
    std::lock_guard<std::mutex> g(s.m);
    if (s.partial.empty()) return 0;
    const size_t want = packet_size(s.partial);
    return want == 0 ? 1 : want - s.partial.size();
}

h4_sim_counts_t hci_h4_sim_counts(void)
{
    H4& s = h4();
    std::lock_guard<std::mutex> g(s.m);
    return s.counts;
}
