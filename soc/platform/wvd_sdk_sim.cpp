// Host stand-in of the audio-dongle application's SDK services (wvd_sdk.h, controls in
// wvd_sdk_sim.h): the Wi-Fi configuration API over the driver pieces and the driver-core
// stand-in, AT-command recorders, a key-value store and a flash of files, the beacon, HAL and
// PHY services as recorders, and the air to a simulated headset over UDP on 127.0.0.1.

#include "wvd_sdk_sim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "os_sim.h"
#include "qnl_wlan_if.h"
#include "wlan_pcap.h"
#include "wlan_phy.h"
#include "wlandrv_busdma.h"
#include "wlx_core_sim.h"
#include "wlx_dp_sim.h"
#include "wvd_sdk.h"

namespace {

constexpr uint32_t kFlashSize = 0x200000;
constexpr int kAirWaitMs = 5000;

struct Handler {
    wvd_event_handler_t fn = nullptr;
    void* user = nullptr;
};

struct Sim {
    std::recursive_mutex m;
    std::string dir = ".";
    std::vector<std::vector<uint8_t>> clients;
    int mode = -1;
    std::map<std::string, int> fail;
    std::map<uint8_t, std::vector<uint8_t>> bcn;
    std::map<unsigned, Handler> handlers;
    std::vector<std::vector<uint8_t>> frames;
    FILE* pcap = nullptr;
    bool pcap_ok = true;
    int sock = -1;
    sockaddr_in peer{};
    std::deque<std::vector<uint8_t>> pending;
};

Sim& sim()
{
    static Sim* s = new Sim;
    return *s;
}

using Lock = std::lock_guard<std::recursive_mutex>;

__attribute__((format(printf, 1, 2))) void note(const char* fmt, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    wlx_core_sim_note(text);
}

bool take_failure(const char* op)
{
    Lock lk(sim().m);
    auto it = sim().fail.find(op);
    if (it == sim().fail.end() || it->second == 0) return false;
    --it->second;
    return true;
}

std::string mac_text(const uint8_t* m)
{
    char t[24];
    std::snprintf(t, sizeof t, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

const char* if_name(const _adapter* padapter)
{
    return padapter && padapter->pnetdev ? padapter->pnetdev->name : "null";
}

std::string flash_path()
{
    return sim().dir + "/flash.bin";
}

std::string kv_path(const char* key)
{
    return sim().dir + "/kv_" + key;
}

// Takes the headset's answers up to its 'E'; false when it did not come within the bound.
bool air_answers()
{
    Sim& s = sim();
    uint8_t buf[4096];
    for (;;) {
        pollfd p{s.sock, POLLIN, 0};
        if (poll(&p, 1, kAirWaitMs) <= 0) return false;
        const ssize_t n = recv(s.sock, buf, sizeof buf, 0);
        if (n <= 0) return false;
        if (buf[0] == 'E') return true;
        if (buf[0] == 'F') s.pending.emplace_back(buf + 1, buf + n);
    }
}

bool air_send(char kind, const void* body, size_t len)
{
    Sim& s = sim();
    if (s.sock < 0) return false;
    std::vector<uint8_t> d(1 + len);
    d[0] = uint8_t(kind);
    if (len) std::memcpy(d.data() + 1, body, len);
    if (sendto(s.sock, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&s.peer),
               sizeof s.peer) != ssize_t(d.size()))
        return false;
    return air_answers();
}

}  // namespace

// ---- the driver version's accessors -------------------------------------------------------

extern "C" _adapter* wvd_port_adapter(void)
{
    net_device* dev = qorx_wlan_info[0].dev;
    if (!dev || !dev->priv) return nullptr;
    return *static_cast<_adapter**>(dev->priv);
}

extern "C" struct mlme_priv* wvd_port_mlme(_adapter* padapter)
{
    return padapter ? &padapter->mlmepriv : nullptr;
}

extern "C" struct dm_struct* wvd_port_dm(_adapter* padapter)
{
    return qpm_get_phy_state(padapter);
}

// ---- the Wi-Fi configuration API --------------------------------------------------------------

extern "C" int wifi_on(wlx_mode_t mode)
{
    note("wifi_on(%d)", int(mode));
    if (!qorx_wlan_info[0].enable) {
        if (qorx_wlan_init(0, mode) != 0) return -1;
        qorx_wlan_start(0);
    }
    _adapter* a = wvd_port_adapter();
    if (!a) return -1;
    // the driver core's register road over the bus operations, to the register model
    static _io_ops bus_ops;
    dvbus_set_intf_ops(&bus_ops);
    wlx_dp_sim_attach(a, &bus_ops);
    if (mode == WLX_MODE_AP) {
        a->mlmepriv.fw_state = WIFI_AP_STATE | WIFI_ASOC_STATE;
        std::memcpy(a->mlmepriv.cur_network.network.MacAddress, a->eeprompriv.mac_addr, 6);
    }
    return 0;
}

extern "C" int wifi_off(void)
{
    note("wifi_off");
    if (qorx_wlan_info[0].enable) qorx_wlan_deinit_fastly();
    return 0;
}

extern "C" int wext_get_mode(const char* ifname, int* p_mode)
{
    Lock lk(sim().m);
    if (sim().mode >= 0) {
        *p_mode = sim().mode;
        return 0;
    }
    _adapter* a = std::strncmp(ifname, "wlan0", 5) == 0 ? wvd_port_adapter() : nullptr;
    if (!a) return -1;
    *p_mode = (a->mlmepriv.fw_state & WIFI_AP_STATE) ? WVD_IW_MODE_MASTER : 2;
    return 0;
}

extern "C" int wext_del_station(const char* ifname, unsigned char* hwaddr)
{
    note("wext_del_station(%s,%s)", ifname, mac_text(hwaddr).c_str());
    Lock lk(sim().m);
    auto& c = sim().clients;
    for (auto it = c.begin(); it != c.end(); ++it) {
        if (std::memcmp(it->data(), hwaddr, 6) == 0) {
            c.erase(it);
            break;
        }
    }
    return 0;
}

extern "C" int wext_send_mgnt(const char* ifname, char* buf, uint16_t buf_len, uint16_t flags)
{
    (void)ifname;
    (void)flags;
    Sim& s = sim();
    Lock lk(s.m);
    const auto* p = reinterpret_cast<const uint8_t*>(buf);
    s.frames.emplace_back(p, p + buf_len);
    if (s.pcap && !wlan_pcap_write(s.pcap, os_sim_now_ms() * 1000u, p, buf_len)) s.pcap_ok = false;
    if (s.sock >= 0 && !air_send('F', p, buf_len)) {
        note("air: the headset did not answer a frame");
        return -1;
    }
    return 0;
}

extern "C" int wifi_get_associated_client_list(void* client_list_buffer,
                                               unsigned short buffer_length)
{
    if (buffer_length < sizeof(wvd_client_list_t)) return -1;
    auto* l = static_cast<wvd_client_list_t*>(client_list_buffer);
    Lock lk(sim().m);
    std::memset(l, 0, sizeof *l);
    for (const auto& m : sim().clients) {
        if (l->count >= WVD_AP_STA_NUM) break;
        std::memcpy(l->mac_list[l->count++], m.data(), 6);
    }
    return 0;
}

extern "C" int wifi_ap_switch_chl_and_inform(unsigned char new_channel)
{
    note("wifi_ap_switch_chl_and_inform(%u)", new_channel);
    return take_failure("switch") ? -1 : 0;
}

extern "C" void wifi_reg_event_handler(unsigned int event_cmd, wvd_event_handler_t handler,
                                       void* handler_user_data)
{
    note("wifi_reg_event_handler(%u)", event_cmd);
    Lock lk(sim().m);
    sim().handlers[event_cmd] = Handler{handler, handler_user_data};
}

// ---- AT-command handlers -------------------------------------------------------------------

#define WVD_AT_RECORDER(name)                                   \
    extern "C" void name(void* arg)                             \
    {                                                           \
        note(#name "(%s)", arg ? static_cast<char*>(arg) : ""); \
    }
WVD_AT_RECORDER(fATW3)
WVD_AT_RECORDER(fATW4)
WVD_AT_RECORDER(fATW5)
WVD_AT_RECORDER(fATWA)
WVD_AT_RECORDER(fATBp)

// ---- key-value store -------------------------------------------------------------------------

extern "C" int vn_kv_init(void)
{
    note("vn_kv_init");
    return 0;
}

extern "C" int32_t vn_kv_set(const char* key, const void* val, int32_t len)
{
    if (!key || !val || len < 0) return -1;
    note("vn_kv_set(%s,%d)", key, int(len));
    std::string path;
    {
        Lock lk(sim().m);
        path = kv_path(key);
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return -1;
    const size_t n = std::fwrite(val, 1, size_t(len), f);
    if (std::fclose(f) != 0 || n != size_t(len)) return -1;
    return len;
}

extern "C" int32_t vn_kv_get(const char* key, void* buffer, int32_t len)
{
    if (!key || !buffer || len < 0) return -1;
    std::string path;
    {
        Lock lk(sim().m);
        path = kv_path(key);
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    const size_t n = std::fread(buffer, 1, size_t(len), f);
    std::fclose(f);
    return int32_t(n);
}

// ---- flash ---------------------------------------------------------------------------------

extern "C" void device_mutex_lock(uint32_t device)
{
    note("device_mutex_lock(%u)", device);
}

extern "C" void device_mutex_unlock(uint32_t device)
{
    note("device_mutex_unlock(%u)", device);
}

namespace {

bool flash_io(uint32_t address, uint32_t len, uint8_t* data, bool write, bool erase)
{
    if (address > kFlashSize || len > kFlashSize - address) return false;
    std::string path;
    {
        Lock lk(sim().m);
        path = flash_path();
    }
    FILE* f = std::fopen(path.c_str(), "r+b");
    if (!f) return false;
    std::vector<uint8_t> cur(len);
    bool ok =
        std::fseek(f, long(address), SEEK_SET) == 0 && std::fread(cur.data(), 1, len, f) == len;
    if (ok && !write && !erase) std::memcpy(data, cur.data(), len);
    if (ok && (write || erase)) {
        // NOR flash: an erase sets every bit, a write clears bits only
        for (uint32_t i = 0; i < len; ++i) cur[i] = erase ? 0xFF : uint8_t(cur[i] & data[i]);
        ok = std::fseek(f, long(address), SEEK_SET) == 0 &&
             std::fwrite(cur.data(), 1, len, f) == len;
    }
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int flash_erase_sector(flash_t*, uint32_t address)
{
    note("flash_erase_sector(0x%X)", address);
    if (take_failure("erase")) return 0;
    address &= ~(FLASH_SECTOR_SIZE - 1u);
    return flash_io(address, FLASH_SECTOR_SIZE, nullptr, false, true) ? 1 : 0;
}

extern "C" int flash_stream_write(flash_t*, uint32_t address, uint32_t len, const uint8_t* data)
{
    note("flash_stream_write(0x%X,%u)", address, len);
    if (take_failure("write")) return 0;
    std::vector<uint8_t> copy(data, data + len);
    return flash_io(address, len, copy.data(), true, false) ? 1 : 0;
}

extern "C" int flash_stream_read(flash_t*, uint32_t address, uint32_t len, uint8_t* data)
{
    note("flash_stream_read(0x%X,%u)", address, len);
    if (take_failure("read")) return 0;
    return flash_io(address, len, data, false, false) ? 1 : 0;
}

// ---- beacon, HAL and PHY ------------------------------------------------------------------------

extern "C" void wlx_add_bcn_ie(WLAN_BSSID_EX*, uint8_t index, const uint8_t* data, uint8_t len)
{
    std::string hex;
    char b[4];
    for (uint8_t i = 0; i < len; ++i) {
        std::snprintf(b, sizeof b, i ? ":%02X" : "%02X", data[i]);
        hex += b;
    }
    note("wlx_add_bcn_ie(0x%02X,%s)", index, hex.c_str());
    Lock lk(sim().m);
    sim().bcn[index].assign(data, data + len);
}

extern "C" void update_beacon(_adapter* padapter, uint8_t ie_id, uint8_t*, uint8_t tx)
{
    note("update_beacon(%s,0x%02X,%u)", if_name(padapter), ie_id, tx);
}

extern "C" void wlx_hal_set_chnl_bw(_adapter* padapter, uint8_t channel, enum channel_width bw,
                                    uint8_t offset40, uint8_t offset80)
{
    note("wlx_hal_set_chnl_bw(%s,%u,%d,%u,%u)", if_name(padapter), channel, int(bw), offset40,
         offset80);
}

extern "C" uint32_t wlx_get_tsf_low(_adapter*, uint8_t)
{
    return uint32_t(os_sim_now_ms() * 1000u);
}

extern "C" void wlx_set_indicate_mgnt(int enable)
{
    note("wlx_set_indicate_mgnt(%d)", enable);
}

extern "C" void radmx_mac_edcca_state(struct dm_struct* dm, uint8_t enable)
{
    note("radmx_mac_edcca_state(%s,%u)", dm ? "dm" : "null", enable);
}

extern "C" void wlx_radmx_ability_ops(_adapter* padapter, uint8_t ops, uint32_t ability)
{
    note("wlx_radmx_ability_ops(%s,%u,0x%X)", if_name(padapter), ops, ability);
}

// ---- controls ------------------------------------------------------------------------------

extern "C" void wvd_sdk_sim_reset(const char* p_dir)
{
    Sim& s = sim();
    Lock lk(s.m);
    s.dir = p_dir ? p_dir : ".";
    s.clients.clear();
    s.mode = -1;
    s.fail.clear();
    s.bcn.clear();
    s.handlers.clear();
    s.frames.clear();
    if (s.pcap) std::fclose(s.pcap);
    s.pcap = nullptr;
    s.pcap_ok = true;
    if (s.sock >= 0) close(s.sock);
    s.sock = -1;
    s.pending.clear();
    // the key-value entries go, the flash starts erased
    std::remove(kv_path("headset_mac").c_str());
    FILE* f = std::fopen(flash_path().c_str(), "wb");
    if (f) {
        std::vector<uint8_t> erased(kFlashSize, 0xFF);
        std::fwrite(erased.data(), 1, erased.size(), f);
        std::fclose(f);
    }
}

extern "C" void wvd_sdk_sim_set_clients(const uint8_t (*macs)[6], unsigned count)
{
    Lock lk(sim().m);
    sim().clients.clear();
    for (unsigned i = 0; i < count && i < WVD_AP_STA_NUM; ++i)
        sim().clients.emplace_back(macs[i], macs[i] + 6);
}

extern "C" void wvd_sdk_sim_set_mode(int mode)
{
    Lock lk(sim().m);
    sim().mode = mode;
}

extern "C" void wvd_sdk_sim_fail_next(const char* p_op)
{
    Lock lk(sim().m);
    ++sim().fail[p_op];
}

extern "C" int wvd_sdk_sim_bcn_ie(uint8_t id, uint8_t* out, size_t max)
{
    Lock lk(sim().m);
    auto it = sim().bcn.find(id);
    if (it == sim().bcn.end()) return -1;
    for (size_t i = 0; i < it->second.size() && i < max; ++i) out[i] = it->second[i];
    return int(it->second.size());
}

extern "C" int wvd_sdk_sim_event(unsigned event, const uint8_t* buf, int len)
{
    Handler h;
    {
        Lock lk(sim().m);
        auto it = sim().handlers.find(event);
        if (it == sim().handlers.end()) return 0;
        h = it->second;
    }
    std::vector<char> copy(buf, buf + len);
    h.fn(copy.data(), len, 0, h.user);
    return 1;
}

extern "C" size_t wvd_sdk_sim_frame_count(void)
{
    Lock lk(sim().m);
    return sim().frames.size();
}

extern "C" size_t wvd_sdk_sim_frame(size_t index, uint8_t* out, size_t max)
{
    Lock lk(sim().m);
    if (index >= sim().frames.size()) return 0;
    const auto& f = sim().frames[index];
    for (size_t i = 0; i < f.size() && i < max; ++i) out[i] = f[i];
    return f.size();
}

extern "C" int wvd_sdk_sim_pcap_open(const char* p_path)
{
    Lock lk(sim().m);
    if (sim().pcap) std::fclose(sim().pcap);
    sim().pcap = wlan_pcap_open(p_path);
    sim().pcap_ok = sim().pcap != nullptr;
    return sim().pcap ? 1 : 0;
}

extern "C" int wvd_sdk_sim_pcap_close(void)
{
    Lock lk(sim().m);
    const bool closed = wlan_pcap_close(sim().pcap) == 0;
    sim().pcap = nullptr;
    return closed && sim().pcap_ok ? 1 : 0;
}

extern "C" int wvd_sdk_sim_air_attach(uint16_t port)
{
    Sim& s = sim();
    Lock lk(s.m);
    if (s.sock >= 0) close(s.sock);
    s.sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s.sock < 0) return 0;
    int size = 1 << 20;
    setsockopt(s.sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s.sock, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) {
        close(s.sock);
        s.sock = -1;
        return 0;
    }
    s.peer = sockaddr_in{};
    s.peer.sin_family = AF_INET;
    s.peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    s.peer.sin_port = htons(port);
    return 1;
}

extern "C" void wvd_sdk_sim_air_detach(void)
{
    Lock lk(sim().m);
    if (sim().sock >= 0) close(sim().sock);
    sim().sock = -1;
    sim().pending.clear();
}

extern "C" int wvd_sdk_sim_air_control(char kind, const void* body, size_t len)
{
    Lock lk(sim().m);
    return air_send(kind, body, len) ? 1 : 0;
}

extern "C" int wvd_sdk_sim_air_tick(void)
{
    const uint32_t now = uint32_t(os_sim_now_ms());
    const uint8_t t[4] = {uint8_t(now), uint8_t(now >> 8), uint8_t(now >> 16), uint8_t(now >> 24)};
    return wvd_sdk_sim_air_control('T', t, sizeof t);
}

extern "C" size_t wvd_sdk_sim_air_pending(void)
{
    Lock lk(sim().m);
    return sim().pending.size();
}

extern "C" size_t wvd_sdk_sim_air_deliver(void)
{
    std::deque<std::vector<uint8_t>> frames;
    {
        Lock lk(sim().m);
        frames.swap(sim().pending);
    }
    for (const auto& f : frames) wvd_sdk_sim_event(WVD_EVENT_RX_MGNT, f.data(), int(f.size()));
    return frames.size();
}
