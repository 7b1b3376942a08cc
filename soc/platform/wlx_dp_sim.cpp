// The driver core's data path on Linux (wlx_dp.h, controls in wlx_dp_sim.h): receive-frame,
// transmit-buffer and transmit-frame pools, the frame queues, the receive descriptor decoder,
// the 802.11 header builder, the hardware transmit-descriptor filler and recorders.

#include "wlx_dp_sim.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "os_layer.h"
#include "os_sim.h"
#include "wlx_core_sim.h"

namespace {

constexpr int kRecvFrames = 8;
constexpr int kXmitBufs = 8;
constexpr int kXmitFrames = 16;
constexpr uint32_t kXmitBufSize = 2048;

struct Delivered {
    std::string name;
    std::vector<uint8_t> bytes;
};

struct Servq {
    tx_servq q;
    uint8_t ra[6];
    int ac;
    _adapter* adapter;
};

struct AdapterQueues {
    hw_xmit hw[4];
    std::vector<Servq*> servqs;
};

struct Dp {
    std::recursive_mutex m;
    union recv_frame recv[kRecvFrames];
    bool recv_used[kRecvFrames] = {};
    xmit_buf bufs[kXmitBufs];
    uint8_t buf_mem[kXmitBufs][kXmitBufSize];
    bool buf_used[kXmitBufs] = {};
    xmit_frame frames[kXmitFrames];
    bool frame_used[kXmitFrames] = {};
    std::map<std::string, int> results;
    std::map<std::string, std::pair<uint32_t, int>> nth;
    std::vector<Delivered> rx;
    std::vector<std::vector<uint8_t>> c2h;
    std::map<_adapter*, AdapterQueues*> queues;
    std::map<_adapter*, sta_info*> group_sta;
    struct _io_ops* ops = nullptr;
    wlx_dp_sim_mgnt_fn mgnt = nullptr;
    wlx_dp_sim_rx_fn rx_hook = nullptr;
    uint16_t seq = 0;
    std::vector<void*> os_queues;
};

Dp& dp()
{
    static Dp* d = new Dp;
    return *d;
}

using Lock = std::lock_guard<std::recursive_mutex>;

const char* name_of(const _adapter* a)
{
    return a && a->pnetdev && a->pnetdev->name[0] ? a->pnetdev->name : "null";
}

__attribute__((format(printf, 1, 2))) void note(const char* fmt, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    wlx_core_sim_note(text);
}

int result(const char* op, int dflt)
{
    Lock lk(dp().m);
    auto it = dp().nth.find(op);
    if (it != dp().nth.end() && it->second.first > 0 && --it->second.first == 0) {
        const int v = it->second.second;
        dp().nth.erase(it);
        return v;
    }
    auto r = dp().results.find(op);
    return r == dp().results.end() ? dflt : r->second;
}

_adapter* adapter_of(xmit_priv* px)
{
    return reinterpret_cast<_adapter*>(reinterpret_cast<char*>(px) - offsetof(_adapter, xmitpriv));
}

int ring_of_qsel(uint8_t qsel)
{
    static const uint8_t table[18] = {3, 3, 2, 1, 1, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 4, 6, 5};
    return qsel >= 1 && qsel <= 18 ? table[qsel - 1] : 2;
}

void free_skb(sk_buff*& skb)
{
    if (skb) kfree_skb_chk_key(skb, skb->dev);
    skb = nullptr;
}

}  // namespace

// ---- receive -------------------------------------------------------------------------------

extern "C" union recv_frame* wlx_alloc_recvframe(_adapter* padapter)
{
    if (result("recvframe", 1) == 0) return nullptr;
    Lock lk(dp().m);
    for (int i = 0; i < kRecvFrames; ++i) {
        if (dp().recv_used[i]) continue;
        dp().recv_used[i] = true;
        std::memset(&dp().recv[i], 0, sizeof dp().recv[i]);
        dp().recv[i].hdr.adapter = padapter;
        return &dp().recv[i];
    }
    return nullptr;
}

extern "C" void wlx_free_recvframe(union recv_frame* f)
{
    if (!f) return;
    free_skb(f->hdr.pkt);
    Lock lk(dp().m);
    const long i = f - dp().recv;
    if (i >= 0 && i < kRecvFrames) dp().recv_used[i] = false;
}

extern "C" void qnc5934d_query_rx_desc_status(union recv_frame* f, const uint8_t* p_desc)
{
    auto word = [&](int n) {
        return uint32_t(p_desc[4 * n]) | uint32_t(p_desc[4 * n + 1]) << 8 |
               uint32_t(p_desc[4 * n + 2]) << 16 | uint32_t(p_desc[4 * n + 3]) << 24;
    };
    const uint32_t w0 = word(0), w1 = word(1), w2 = word(2);
    rx_pkt_attrib& a = f->hdr.attrib;
    a.pkt_len = uint16_t(w0 & 0x3FFFu);
    a.crc_err = uint8_t((w0 >> 14) & 1u);
    a.icv_err = uint8_t((w0 >> 15) & 1u);
    a.drvinfo_sz = uint8_t(((w0 >> 16) & 0xFu) * 8u);
    a.shift_sz = uint8_t((w0 >> 24) & 3u);
    a.physt = uint8_t((w0 >> 26) & 1u);
    a.frag_num = uint8_t(w1 & 0xFu);
    a.mfrag = uint8_t((w1 >> 4) & 1u);
    a.pkt_rpt_type = uint8_t(w2 & 0xFu);
}

extern "C" void qnc5934d_query_rx_phy_status(union recv_frame* f, const uint8_t*)
{
    note("rx_phy_status(%s)", name_of(f->hdr.adapter));
}

extern "C" int wlx_recv_entry(union recv_frame* f)
{
    note("wlx_recv_entry(%s,%u)", name_of(f->hdr.adapter), unsigned(f->hdr.attrib.pkt_len));
    {
        Lock lk(dp().m);
        Delivered d;
        d.name = name_of(f->hdr.adapter);
        if (f->hdr.pkt) d.bytes.assign(f->hdr.pkt->data, f->hdr.pkt->data + f->hdr.pkt->len);
        dp().rx.push_back(std::move(d));
    }
    wlx_dp_sim_rx_fn hook;
    {
        Lock lk(dp().m);
        hook = dp().rx_hook;
    }
    if (hook) hook(f);
    wlx_free_recvframe(f);
    return _SUCCESS;
}

extern "C" int c2h_pre_handler_5934d(_adapter* padapter, uint8_t* p_buf, uint16_t length)
{
    note("c2h_pre_handler(%s,%u)", name_of(padapter), unsigned(length));
    Lock lk(dp().m);
    dp().c2h.emplace_back(p_buf, p_buf + length);
    return _SUCCESS;
}

extern "C" void wlx_rx_bad_len_msg(uint8_t crc_err, uint8_t icv_err, uint32_t len, uint32_t max)
{
    note("rx_bad_len(%u,%u,%u,%u)", unsigned(crc_err), unsigned(icv_err), unsigned(len),
         unsigned(max));
}

extern "C" void wlx_lock_rx_suspend_timeout(uint32_t timeout_ms)
{
    note("wlx_lock_rx_suspend_timeout(%u)", unsigned(timeout_ms));
}

extern "C" uint32_t wlx_systime_ms(void)
{
    return uint32_t(os_sim_now_ms());
}

extern "C" void wlx_update_bcn(_adapter* padapter)
{
    note("wlx_update_bcn(%s)", name_of(padapter));
}

// ---- transmit pools --------------------------------------------------------------------------

extern "C" struct xmit_buf* wlx_alloc_xmitbuf(struct xmit_priv* px)
{
    if (result("xmitbuf", 1) == 0) return nullptr;
    Lock lk(dp().m);
    for (int i = 0; i < kXmitBufs; ++i) {
        if (dp().buf_used[i]) continue;
        dp().buf_used[i] = true;
        xmit_buf& b = dp().bufs[i];
        std::memset(&b, 0, sizeof b);
        wlx_init_listhead(&b.list);
        b.padapter = adapter_of(px);
        b.pbuf = dp().buf_mem[i];
        b.alloc_sz = kXmitBufSize;
        return &b;
    }
    return nullptr;
}

extern "C" void wlx_free_xmitbuf(struct xmit_priv*, struct xmit_buf* b)
{
    if (!b) return;
    free_skb(b->pkt);
    Lock lk(dp().m);
    const long i = b - dp().bufs;
    if (i >= 0 && i < kXmitBufs) dp().buf_used[i] = false;
}

extern "C" void wlx_free_xmitframe(struct xmit_priv*, struct xmit_frame* f)
{
    if (!f) return;
    free_skb(f->pkt);
    Lock lk(dp().m);
    const long i = f - dp().frames;
    if (i >= 0 && i < kXmitFrames) dp().frame_used[i] = false;
}

extern "C" void wlx_sctx_done(struct submit_ctx** sctx)
{
    if (sctx && *sctx) {
        (*sctx)->status = 1;
        *sctx = nullptr;
    }
}

extern "C" void wlx_sctx_done_err(struct submit_ctx** sctx, int status)
{
    note("wlx_sctx_done_err(%d)", status);
    if (sctx && *sctx) {
        (*sctx)->status = status + 1;
        *sctx = nullptr;
    }
}

extern "C" int xmitframe_enqueue_for_sleeping_sta(_adapter* padapter, struct xmit_frame* f)
{
    const int taken = result("sleeping_sta", 0);
    if (taken) {
        note("enqueue_for_sleeping_sta(%s)", name_of(padapter));
        wlx_free_xmitframe(&padapter->xmitpriv, f);
    }
    return taken;
}

namespace {

int ac_of(const xmit_frame* f)
{
    if ((f->frame_tag & 0x0F) == MGNT_FRAMETAG) return 0;
    const int ring = ring_of_qsel(f->attrib.qsel);
    return ring <= 3 ? ring : 0;
}

AdapterQueues* queues_of(_adapter* a)
{
    auto it = dp().queues.find(a);
    return it == dp().queues.end() ? nullptr : it->second;
}

Servq* servq_of(_adapter* a, const uint8_t* ra, int ac, bool make)
{
    AdapterQueues* q = queues_of(a);
    if (!q) return nullptr;
    for (Servq* s : q->servqs)
        if (s->ac == ac && std::memcmp(s->ra, ra, 6) == 0) return s;
    if (!make) return nullptr;
    auto* s = new Servq{};
    wlx_init_listhead(&s->q.tx_pending);
    wlx_init_listhead(&s->q.sta_pending);
    std::memcpy(s->ra, ra, 6);
    s->ac = ac;
    s->adapter = a;
    q->servqs.push_back(s);
    return s;
}

}  // namespace

extern "C" int wlx_xmitframe_enqueue(_adapter* padapter, struct xmit_frame* f)
{
    note("wlx_xmitframe_enqueue(%s)", name_of(padapter));
    if (result("xmitframe_enqueue", _SUCCESS) != _SUCCESS) return _FAIL;
    Lock lk(dp().m);
    const int ac = ac_of(f);
    Servq* s = servq_of(padapter, f->attrib.ra, ac, true);
    if (!s) return _FAIL;
    AdapterQueues* q = queues_of(padapter);
    if (wlx_is_list_empty(&s->q.tx_pending))
        wlx_list_insert_tail(&s->q.tx_pending, &q->hw[ac].sta_queue);
    wlx_list_insert_tail(&f->list, &s->q.sta_pending);
    ++s->q.qcnt;
    ++q->hw[ac].accnt;
    return _SUCCESS;
}

extern "C" int wlx_txframes_sta_ac_pending(_adapter* padapter, struct pkt_attrib* pattrib)
{
    Lock lk(dp().m);
    int ring = ring_of_qsel(pattrib->qsel);
    Servq* s = servq_of(padapter, pattrib->ra, ring <= 3 ? ring : 0, false);
    return s ? s->q.qcnt : 0;
}

extern "C" int wlx_txframes_pending(_adapter* padapter)
{
    return wlx_dp_sim_queued(padapter) > 0;
}

extern "C" uint32_t wlx_get_ff_hwaddr(struct xmit_frame* f)
{
    return uint32_t(ring_of_qsel(f->attrib.qsel));
}

extern "C" int wlx_make_wlanhdr(_adapter* padapter, uint8_t* hdr, struct pkt_attrib* a)
{
    uint16_t fc = 0x0008; /* data */
    if (a->qos_en) fc |= 0x0080;
    const bool sta = (padapter->mlmepriv.fw_state & WIFI_STATION_STATE) != 0;
    const bool ap = (padapter->mlmepriv.fw_state & WIFI_AP_STATE) != 0;
    if (sta) fc |= 0x0100;
    if (ap) fc |= 0x0200;
    if (a->encrypt) fc |= 0x4000;
    hdr[0] = uint8_t(fc);
    hdr[1] = uint8_t(fc >> 8);
    std::memcpy(hdr + 4, a->ra, 6);
    std::memcpy(hdr + 10, a->ta, 6);
    std::memcpy(hdr + 16, sta ? a->dst : a->src, 6);
    uint16_t seq;
    {
        Lock lk(dp().m);
        seq = dp().seq++;
    }
    hdr[22] = uint8_t(seq << 4);
    hdr[23] = uint8_t(seq >> 4);
    if (a->qos_en) {
        hdr[24] = uint8_t(a->priority & 0x0F);
        hdr[25] = 0;
    }
    return _SUCCESS;
}

extern "C" uint32_t wlx_put_snap(uint8_t* data, uint16_t h_proto)
{
    static const uint8_t rfc1042[6] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
    std::memcpy(data, rfc1042, 6);
    data[6] = uint8_t(h_proto >> 8);
    data[7] = uint8_t(h_proto);
    return 8;
}

extern "C" int wlx_xmitframe_addmic(_adapter*, struct xmit_frame*)
{
    return result("addmic", _SUCCESS);
}

extern "C" int wlx_xmitframe_swencrypt(_adapter*, struct xmit_frame*)
{
    return _SUCCESS;
}

extern "C" void wlx_update_attrib_vcs_info(_adapter*, struct xmit_frame* f)
{
    f->attrib.vcs_mode = 1;
}

extern "C" void issue_addbareq_cmd(_adapter* padapter, struct xmit_frame* f)
{
    note("issue_addbareq_cmd(%s,%u)", name_of(padapter), unsigned(f->attrib.priority));
}

extern "C" void dump_mgntframe(_adapter* padapter, struct xmit_frame* f)
{
    note("dump_mgntframe(%s)", name_of(padapter));
    wlx_dp_sim_mgnt_fn fn;
    {
        Lock lk(dp().m);
        fn = dp().mgnt;
    }
    if (fn) {
        fn(padapter, f);
        return;
    }
    if (f->pxmitbuf) wlx_free_xmitbuf(&padapter->xmitpriv, f->pxmitbuf);
    wlx_free_xmitframe(&padapter->xmitpriv, f);
}

extern "C" void qnc5934d_update_txdesc(struct xmit_frame* f, uint8_t* p_desc)
{
    std::memset(p_desc, 0, TXDESC_SIZE);
    const uint32_t len = f->attrib.last_txcmdsz;
    p_desc[0] = uint8_t(len);
    p_desc[1] = uint8_t(len >> 8);
    p_desc[2] = uint8_t(f->attrib.qsel & 0x1F);
    uint8_t sec = 0;
    switch (f->attrib.encrypt) {
        case 1:
        case 5:
        case 2:
            sec = 1;
            break;
        case 4:
            sec = 3;
            break;
        default:
            break;
    }
    p_desc[6] = uint8_t(sec << 6);
}

extern "C" void wlx_count_tx_stats(_adapter* padapter, struct xmit_frame*, int sent)
{
    note("wlx_count_tx_stats(%s,%d)", name_of(padapter), sent);
}

extern "C" void wlx_hal_bcn_valid(_adapter* padapter, uint8_t iface_type)
{
    note("wlx_hal_bcn_valid(%s,%u)", name_of(padapter), unsigned(iface_type));
}

extern "C" struct sta_info* wlx_get_tx_stainfo(_adapter* padapter, const uint8_t* ra)
{
    if (result("stainfo", 1) == 0) return nullptr;
    if (ra[0] & 0x01u) {
        Lock lk(dp().m);
        sta_info*& s = dp().group_sta[padapter];
        if (!s) {
            s = new sta_info{};
            wlx_init_listhead(&s->asoc_list);
            std::memset(s->hwaddr, 0xFF, 6);
        }
        return s;
    }
    return wlx_get_stainfo(&padapter->stapriv, ra);
}

// ---- registers through the adapter's interface operations -----------------------------------

namespace {
struct _io_ops* ops_or_die()
{
    struct _io_ops* o = dp().ops;
    if (!o) {
        std::fprintf(stderr, "wlx_dp_sim: register access before wlx_dp_sim_attach\n");
        std::abort();
    }
    return o;
}
}  // namespace

extern "C" uint8_t wlx_read8(_adapter* padapter, uint32_t addr)
{
    intf_hdl h{padapter};
    return ops_or_die()->_read8(&h, addr);
}
extern "C" uint16_t wlx_read16(_adapter* padapter, uint32_t addr)
{
    intf_hdl h{padapter};
    return ops_or_die()->_read16(&h, addr);
}
extern "C" uint32_t wlx_read32(_adapter* padapter, uint32_t addr)
{
    intf_hdl h{padapter};
    return ops_or_die()->_read32(&h, addr);
}
extern "C" int wlx_write8(_adapter* padapter, uint32_t addr, uint8_t val)
{
    intf_hdl h{padapter};
    return ops_or_die()->_write8(&h, addr, val);
}
extern "C" int wlx_write16(_adapter* padapter, uint32_t addr, uint16_t val)
{
    intf_hdl h{padapter};
    return ops_or_die()->_write16(&h, addr, val);
}
extern "C" int wlx_write32(_adapter* padapter, uint32_t addr, uint32_t val)
{
    intf_hdl h{padapter};
    return ops_or_die()->_write32(&h, addr, val);
}

// ---- controls ------------------------------------------------------------------------------

extern "C" void wlx_dp_sim_reset(void)
{
    Lock lk(dp().m);
    std::fill(std::begin(dp().recv_used), std::end(dp().recv_used), false);
    std::fill(std::begin(dp().buf_used), std::end(dp().buf_used), false);
    std::fill(std::begin(dp().frame_used), std::end(dp().frame_used), false);
    dp().results.clear();
    dp().nth.clear();
    dp().rx.clear();
    dp().c2h.clear();
    for (auto& q : dp().queues) {
        for (Servq* s : q.second->servqs) delete s;
        delete q.second;
    }
    dp().queues.clear();
    for (auto& g : dp().group_sta) delete g.second;
    dp().group_sta.clear();
    dp().ops = nullptr;
    dp().mgnt = nullptr;
    dp().rx_hook = nullptr;
    dp().seq = 0;
    for (void* q : dp().os_queues) os_msg_queue_delete(q);
    dp().os_queues.clear();
}

extern "C" void wlx_dp_sim_attach(_adapter* padapter, struct _io_ops* ops)
{
    Lock lk(dp().m);
    dp().ops = ops;
    AdapterQueues*& q = dp().queues[padapter];
    if (!q) {
        q = new AdapterQueues{};
        for (hw_xmit& h : q->hw) wlx_init_listhead(&h.sta_queue);
    }
    padapter->xmitpriv.hwxmits = q->hw;
    padapter->xmitpriv.hwxmit_entry = 4;
    if (!padapter->recvtasklet_thread.wakeup_sema)
        padapter->recvtasklet_thread.wakeup_sema = rtos_sema_create_binary();
    if (!padapter->xmittasklet_thread.wakeup_sema)
        padapter->xmittasklet_thread.wakeup_sema = rtos_sema_create_binary();
}

extern "C" void wlx_dp_sim_set_result(const char* p_op, int value)
{
    Lock lk(dp().m);
    dp().results[p_op] = value;
}

extern "C" void wlx_dp_sim_fail_nth(const char* p_op, uint32_t nth, int value)
{
    Lock lk(dp().m);
    dp().nth[p_op] = {nth, value};
}

extern "C" size_t wlx_dp_sim_rx_count(void)
{
    Lock lk(dp().m);
    return dp().rx.size();
}

extern "C" int wlx_dp_sim_rx(size_t index, char name[8], uint8_t* p_bytes, uint32_t* p_len)
{
    Lock lk(dp().m);
    if (index >= dp().rx.size()) return 0;
    const Delivered& d = dp().rx[index];
    if (name) std::snprintf(name, 8, "%s", d.name.c_str());
    if (p_bytes) std::memcpy(p_bytes, d.bytes.data(), d.bytes.size());
    if (p_len) *p_len = uint32_t(d.bytes.size());
    return 1;
}

extern "C" size_t wlx_dp_sim_c2h_count(void)
{
    Lock lk(dp().m);
    return dp().c2h.size();
}

extern "C" int wlx_dp_sim_c2h(size_t index, uint8_t* p_bytes, uint32_t* p_len)
{
    Lock lk(dp().m);
    if (index >= dp().c2h.size()) return 0;
    if (p_bytes) std::memcpy(p_bytes, dp().c2h[index].data(), dp().c2h[index].size());
    if (p_len) *p_len = uint32_t(dp().c2h[index].size());
    return 1;
}

extern "C" struct xmit_frame* wlx_dp_sim_alloc_xmitframe(_adapter* padapter)
{
    Lock lk(dp().m);
    for (int i = 0; i < kXmitFrames; ++i) {
        if (dp().frame_used[i]) continue;
        dp().frame_used[i] = true;
        xmit_frame& f = dp().frames[i];
        std::memset(&f, 0, sizeof f);
        wlx_init_listhead(&f.list);
        f.padapter = padapter;
        f.frame_tag = DATA_FRAMETAG;
        return &f;
    }
    return nullptr;
}

extern "C" uint32_t wlx_dp_sim_frames_in_use(void)
{
    Lock lk(dp().m);
    uint32_t n = 0;
    for (bool u : dp().frame_used) n += u;
    return n;
}

extern "C" uint32_t wlx_dp_sim_bufs_in_use(void)
{
    Lock lk(dp().m);
    uint32_t n = 0;
    for (bool u : dp().buf_used) n += u;
    return n;
}

extern "C" struct xmit_frame* wlx_dp_sim_mgnt_frame(_adapter* padapter, const uint8_t* p_frame,
                                                    uint32_t len, uint8_t qsel)
{
    if (len + TXDESC_SIZE > kXmitBufSize) return nullptr;
    xmit_frame* f = wlx_dp_sim_alloc_xmitframe(padapter);
    if (!f) return nullptr;
    xmit_buf* b = wlx_alloc_xmitbuf(&padapter->xmitpriv);
    if (!b) {
        wlx_free_xmitframe(&padapter->xmitpriv, f);
        return nullptr;
    }
    f->frame_tag = MGNT_FRAMETAG;
    f->pxmitbuf = b;
    f->buf_addr = b->pbuf;
    b->priv_data = f;
    std::memcpy(b->pbuf + TXDESC_SIZE, p_frame, len);
    f->attrib.pktlen = len;
    f->attrib.last_txcmdsz = len;
    f->attrib.qsel = qsel;
    std::memcpy(f->attrib.ra, p_frame + 4, 6);
    return f;
}

extern "C" void wlx_dp_sim_set_mgnt_hook(wlx_dp_sim_mgnt_fn fn)
{
    Lock lk(dp().m);
    dp().mgnt = fn;
}

extern "C" int wlx_dp_sim_queued(_adapter* padapter)
{
    Lock lk(dp().m);
    AdapterQueues* q = queues_of(padapter);
    if (!q) return 0;
    int n = 0;
    for (const hw_xmit& h : q->hw) n += h.accnt;
    return n;
}

extern "C" void wlx_dp_sim_set_rx_hook(wlx_dp_sim_rx_fn fn)
{
    Lock lk(dp().m);
    dp().rx_hook = fn;
}

// ---- the tq variant's OS layer --------------------------------------------------------------

extern "C" void* wlx_dp_sim_queue_create(uint32_t length)
{
    void* q = nullptr;
    if (!os_msg_queue_create(&q, "tq", length, sizeof(void*))) return nullptr;
    Lock lk(dp().m);
    dp().os_queues.push_back(q);
    return q;
}

extern "C" long xQueueGenericSend(void* queue, const void* p_item, uint32_t wait, long)
{
    return os_msg_send(queue, p_item, wait) ? 1 : 0;
}

extern "C" long xQueueReceive(void* queue, void* p_item, uint32_t wait)
{
    return os_msg_recv(queue, p_item, wait) ? 1 : 0;
}

extern "C" void wlx_thread_enter(const char* p_name)
{
    note("wlx_thread_enter(%s)", p_name);
}

extern "C" void wlx_thread_exit(void)
{
    note("wlx_thread_exit");
}
