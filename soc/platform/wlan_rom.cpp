// The mask ROM's routines on Linux: every call is recorded in order; the routines the tests
// depend on do their work on the firmware's state and the register model.

#include "wlan_rom.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "wlan_mac_sim.h"
#include "wlan_reg.h"
#include "wlanfw.h"

C2H_EVT* pC2HEvt;
H2C_EVT* pH2CEvt;
RsvdPageLoc* pRPL;
PS_PARM* pPSParm;
HAL_DATA_5934D* pIntHdl;
MEDIA_STATUS* pMediaStatus;
#define WLAN_ROM_DEFINE_POINTER(name) uint8_t* name;
WLAN_ROM_DATA_POINTERS(WLAN_ROM_DEFINE_POINTER)
#undef WLAN_ROM_DEFINE_POINTER
uint8_t* pNDPInfo[2];
uint8_t* pstainfo_ra[16];
uint8_t* pARFB_table;
const uint8_t* pRATE_UP_FAIL_WAITING;

extern "C" void wlan_mac_sim_arm_timer(uint16_t timer_reg, uint32_t count);
extern "C" void wlan_mac_sim_arm_coex_timer(uint32_t us);

namespace {
bool g_tx_busy = false;  // the TX queues the emptiness checks report
}

namespace {

struct Record {
    std::mutex m;
    std::vector<std::string> calls;
    wlan_c2h_sink_fn sink = nullptr;
    void* sink_ctx = nullptr;
};

Record& rec()
{
    static Record* r = new Record;
    return *r;
}

// Records "name" or "name(a,b,...)" with n arguments in hex.
void log_call(const char* name, int n = 0, ...)
{
    std::string text = name;
    va_list ap;
    va_start(ap, n);
    for (int i = 0; i < n; ++i) {
        char arg[16];
        std::snprintf(arg, sizeof arg, "%s%x", i ? "," : "(", va_arg(ap, unsigned));
        text += arg;
    }
    va_end(ap);
    if (n) text += ")";
    std::lock_guard<std::mutex> lk(rec().m);
    rec().calls.push_back(text);
}

void mask_bits(uint32_t reg, uint8_t* copy, uint8_t index, uint8_t bits, bool set)
{
    if (index > 3) return;
    uint32_t addr = WLAN_MAC(reg) + index;
    uint8_t v = wlan_reg_read8(addr);
    v = set ? uint8_t(v | bits) : uint8_t(v & ~bits);
    wlan_reg_write8(addr, v);
    if (copy) copy[index] = set ? uint8_t(copy[index] | bits) : uint8_t(copy[index] & ~bits);
}

}  // namespace

extern "C" void C2HInQueue_5934D_ROM(C2H_EVT_HDR* p_record)
{
    log_call("C2HInQueue_5934D_ROM", 1, unsigned(p_record->cmd_id));
    C2H_EVT* e = pC2HEvt;
    // a full ring keeps what it holds (the record is lost, the ring never looks empty)
    if (uint8_t((e->c2h_w_ptr + 1u) % WLAN_C2H_RING) == e->c2h_r_ptr) return;
    C2H_EVT_HDR* slot = &e->c2h_sfbuff[e->c2h_w_ptr];
    std::memcpy(slot, p_record, sizeof *slot);
    slot->cmd_seq = e->c2h_seq++;
    e->c2h_w_ptr = uint8_t((e->c2h_w_ptr + 1u) % WLAN_C2H_RING);
}

extern "C" void IssueC2HPKT_5934D_ROM(C2H_EVT_HDR* p_record)
{
    log_call("IssueC2HPKT_5934D_ROM", 2, unsigned(p_record->cmd_id), unsigned(p_record->cmd_seq));
    wlan_c2h_sink_fn sink;
    void* ctx;
    {
        std::lock_guard<std::mutex> lk(rec().m);
        sink = rec().sink;
        ctx = rec().sink_ctx;
    }
    if (sink) sink(p_record, ctx);
}

extern "C" uint8_t GetMediaStatus_5934D_ROM(uint8_t macid)
{
    log_call("GetMediaStatus_5934D_ROM", 1, unsigned(macid));
    if (macid >= 16) return 0;
    return uint8_t((pMediaStatus->bConnected[macid / 8] >> (macid % 8)) & 1u);
}

extern "C" void SetMediaStatus_5934D_ROM(uint8_t macid, uint8_t connected)
{
    log_call("SetMediaStatus_5934D_ROM", 2, unsigned(macid), unsigned(connected));
    if (macid >= 16) return;
    uint8_t& b = pMediaStatus->bConnected[macid / 8];
    b = connected ? uint8_t(b | (1u << (macid % 8))) : uint8_t(b & ~(1u << (macid % 8)));
    if (connected && macid > pMediaStatus->MaxConnectedMacid)
        pMediaStatus->MaxConnectedMacid = macid;
}

extern "C" void setwlanimr_5934D_ROM(uint8_t index, uint8_t bits)
{
    log_call("setwlanimr_5934D_ROM", 2, unsigned(index), unsigned(bits));
    mask_bits(0x130, pIntHdl ? pIntHdl->wlanimr : nullptr, index, bits, true);
}

extern "C" void clrwlanimr_5934D_ROM(uint8_t index, uint8_t bits)
{
    log_call("clrwlanimr_5934D_ROM", 2, unsigned(index), unsigned(bits));
    mask_bits(0x130, pIntHdl ? pIntHdl->wlanimr : nullptr, index, bits, false);
}

extern "C" void setftimr_5934D_ROM(uint8_t index, uint8_t bits)
{
    log_call("setftimr_5934D_ROM", 2, unsigned(index), unsigned(bits));
    mask_bits(0x138, pIntHdl ? pIntHdl->ftimr : nullptr, index, bits, true);
}

extern "C" void clrftimr_5934D_ROM(uint8_t index, uint8_t bits)
{
    log_call("clrftimr_5934D_ROM", 2, unsigned(index), unsigned(bits));
    mask_bits(0x138, pIntHdl ? pIntHdl->ftimr : nullptr, index, bits, false);
}

extern "C" void setwlanimr2_5934D_ROM(uint8_t index, uint8_t bits)
{
    log_call("setwlanimr2_5934D_ROM", 2, unsigned(index), unsigned(bits));
    mask_bits(0x120, pIntHdl ? pIntHdl->wlanimr2 : nullptr, index, bits, true);
}

extern "C" void clrwlanimr2_5934D_ROM(uint8_t index, uint8_t bits)
{
    log_call("clrwlanimr2_5934D_ROM", 2, unsigned(index), unsigned(bits));
    mask_bits(0x120, pIntHdl ? pIntHdl->wlanimr2 : nullptr, index, bits, false);
}

extern "C" void InitGTimer1ms_5934D_ROM(uint16_t timer_reg, uint8_t a, uint8_t b, uint8_t c,
                                        uint16_t count)
{
    log_call("InitGTimer1ms_5934D_ROM", 5, unsigned(timer_reg), unsigned(a), unsigned(b),
             unsigned(c), unsigned(count));
    wlan_mac_sim_arm_timer(timer_reg, uint32_t(count) * 1000u);
}

extern "C" void InitGTimer32us_5934D_ROM(uint16_t timer_reg, uint8_t a, uint8_t b, uint8_t c,
                                         uint16_t count)
{
    log_call("InitGTimer32us_5934D_ROM", 5, unsigned(timer_reg), unsigned(a), unsigned(b),
             unsigned(c), unsigned(count));
    wlan_mac_sim_arm_timer(timer_reg, uint32_t(count) * 32u);
}

extern "C" uint8_t ReadRxBuff_5934D_ROM(uint16_t position, uint16_t offset)
{
    // the receive FIFO wraps after its boundary (0x40080116; 0: the whole 16-KB buffer)
    const uint16_t at = uint16_t(position + offset);
    const uint32_t bndy = wlan_reg_read16(WLAN_MAC(0x116));
    if (bndy == 0 || bndy >= 0x3FFFu) return wlan_reg_read8(0x400A0000u + (at & 0x3FFFu));
    return wlan_reg_read8(0x400A0000u + uint32_t(at) % (bndy + 1u));
}

extern "C" uint8_t GetMACHeaderLen_5934D_ROM(uint8_t fc0, uint8_t fc1, uint8_t byte4)
{
    (void)byte4;
    const unsigned type = (fc0 >> 2) & 3u;
    uint8_t len = 24;
    if (type == 2) {
        if ((fc1 & 3u) == 3u) len = uint8_t(len + 6);  // To DS and From DS: four addresses
        const bool qos = (fc0 & 0x80u) != 0;
        if (qos) len = uint8_t(len + 2);
        if (qos && (fc1 & 0x80u)) len = uint8_t(len + 4);  // +HTC
    } else if (type == 0 && (fc1 & 0x80u)) {
        len = uint8_t(len + 4);
    }
    return len;
}

extern "C" uint16_t IssueRsvdPagePacketSetting_5934D_ROM(uint8_t page, uint8_t one, uint8_t mode,
                                                         uint8_t mode2)
{
    log_call("IssueRsvdPagePacketSetting_5934D_ROM", 4, unsigned(page), unsigned(one),
             unsigned(mode), unsigned(mode2));
    wlan_mac_sim_tx_prepared(page);  // a write of 0x20 to 0x41F sends it
    return uint16_t(page * 128u);
}

// ---- finishing a packet of a reserved page --------------------------------------------------

namespace {

constexpr uint32_t kTxWindowSize = 0x8000u - 40u;

uint8_t pkt8(uint32_t pos)
{
    return wlan_reg_read8(WLAN_TXPKT_WINDOW + pos % kTxWindowSize);
}

void pkt8_write(uint32_t pos, uint8_t v)
{
    wlan_reg_write8(WLAN_TXPKT_WINDOW + pos % kTxWindowSize, v);
}

// The one's-complement sum of len bytes (RFC 1071), folded into 16 bits.
uint32_t sum_bytes(uint32_t sum, uint32_t pos, uint32_t len)
{
    for (uint32_t i = 0; i + 1 < len; i += 2)
        sum += uint32_t(pkt8(pos + i)) << 8 | pkt8(pos + i + 1);
    if (len & 1u) sum += uint32_t(pkt8(pos + len - 1)) << 8;
    return sum;
}

uint16_t fold(uint32_t sum)
{
    while (sum >> 16) sum = (sum & 0xFFFFu) + (sum >> 16);
    return uint16_t(~sum);
}

void put16(uint32_t pos, uint16_t v)
{
    pkt8_write(pos, uint8_t(v >> 8));
    pkt8_write(pos + 1, uint8_t(v));
}

}  // namespace

void (*updateCheckSumVer2_Ptr)(uint8_t, uint16_t, uint8_t) = updateCheckSumVer2_5934D_ROM;

extern "C" uint8_t CheckCPUMGQEmpty_5934D_ROM(void)
{
    log_call("CheckCPUMGQEmpty_5934D_ROM");
    return g_tx_busy ? 0 : 1;
}

extern "C" void updateCheckSumVer2_5934D_ROM(uint8_t kind, uint16_t position, uint8_t page)
{
    log_call("updateCheckSumVer2_5934D_ROM", 3, unsigned(kind), unsigned(position), unsigned(page));
    const uint32_t ip = position;
    if (kind == 0) {
        const uint32_t ihl = (pkt8(ip) & 0x0Fu) * 4u;
        put16(ip + 10, 0);
        put16(ip + 10, fold(sum_bytes(0, ip, ihl)));
    } else if (kind == 17) {
        const uint32_t udp = ip + (pkt8(ip) & 0x0Fu) * 4u;
        const uint32_t len = uint32_t(pkt8(udp + 4)) << 8 | pkt8(udp + 5);
        uint32_t sum = sum_bytes(0, ip + 12, 8) + 17u + len;  // addresses, protocol, length
        put16(udp + 6, 0);
        uint16_t c = fold(sum_bytes(sum, udp, len < kTxWindowSize ? len : 0));
        put16(udp + 6, c == 0 ? 0xFFFFu : c);
    } else if (kind == 58) {
        // the pseudo header's upper-layer length: its bytes 32-35, most significant first
        const uint32_t len = uint32_t(pkt8(ip + 32)) << 24 | uint32_t(pkt8(ip + 33)) << 16 |
                             uint32_t(pkt8(ip + 34)) << 8 | pkt8(ip + 35);
        const uint32_t icmp = ip + 40;
        put16(icmp + 2, 0);
        put16(icmp + 2, fold(sum_bytes(sum_bytes(0, ip, 40), icmp, len < kTxWindowSize ? len : 0)));
    }
}

extern "C" void ResetPSParm_5934D_ROM(void)
{
    log_call("ResetPSParm_5934D_ROM");
}

extern "C" void PSSetMode_5934D_ROM(uint8_t* p_payload)
{
    log_call("PSSetMode_5934D_ROM", 1, unsigned(p_payload[0]));
}

extern "C" void Write778_5934D_ROM(uint8_t value)
{
    log_call("Write778_5934D_ROM", 1, unsigned(value));
}

extern "C" void WL2BTMailbox_5934D_ROM(uint8_t cmd, uint8_t len, uint8_t* p_data)
{
    // the command, the length and the data bytes
    std::string text = "WL2BTMailbox_5934D_ROM(";
    char part[8];
    std::snprintf(part, sizeof part, "%x,%x", unsigned(cmd), unsigned(len));
    text += part;
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(part, sizeof part, ",%x", unsigned(p_data[i]));
        text += part;
    }
    text += ")";
    wlan_rom_sim_note(text.c_str());
}

extern "C" void ChangeCoexTable_5934D_ROM(uint8_t index)
{
    log_call("ChangeCoexTable_5934D_ROM", 1, unsigned(index));
}

extern "C" void PS_S5ToS2State_5934D_ROM(void)
{
    log_call("PS_S5ToS2State_5934D_ROM");
    if (pPSParm) pPSParm->current_ps_state = 0x04;
}

namespace {

void ps_state(uint8_t state)
{
    if (pPSParm) pPSParm->current_ps_state = state;
}

}  // namespace

extern "C" void wlan_rom_sim_set_tx_busy(int busy)
{
    g_tx_busy = busy != 0;
}

extern "C" uint8_t TxQueueEmpty_5934D_ROM(void)
{
    return g_tx_busy ? 0 : 1;
}

extern "C" void PS_S0ToS1State_5934D_ROM(void)
{
    log_call("PS_S0ToS1State_5934D_ROM");
    ps_state(0x0E);
    if (pPSParm) pPSParm->TxNull1 = 1;
}

extern "C" void PS_S2ToS3State_5934D_ROM(uint8_t notify)
{
    log_call("PS_S2ToS3State_5934D_ROM", 1, unsigned(notify));
    ps_state(0x06);
    if (pPSParm) pPSParm->TxNull0 = 1;
}

extern "C" void PS_S3ToS2orS0State_5934D_ROM(void)
{
    log_call("PS_S3ToS2orS0State_5934D_ROM");
    ps_state(pPSParm && pPSParm->TxNull0ok ? 0x0C : 0x04);
}

extern "C" void PS_S2ToS4State_5934D_ROM(void)
{
    log_call("PS_S2ToS4State_5934D_ROM");
    ps_state(0x00);
}

extern "C" void PS_S4ToS2State_5934D_ROM(uint8_t open_rf)
{
    log_call("PS_S4ToS2State_5934D_ROM", 1, unsigned(open_rf));
    ps_state(0x04);
}

extern "C" void PS_S2ToS5State_5934D_ROM(void)
{
    log_call("PS_S2ToS5State_5934D_ROM");
    ps_state(0x02);
}

extern "C" void PS_S0ToS6State_5934D_ROM(void)
{
    log_call("PS_S0ToS6State_5934D_ROM");
    ps_state(0x08);
}

extern "C" void PS_S6ToS0State_5934D_ROM(void)
{
    log_call("PS_S6ToS0State_5934D_ROM");
    ps_state(0x0C);
}

extern "C" void SmartPS2InitTimerAndToGetRxPkt_5934D_ROM(void)
{
    log_call("SmartPS2InitTimerAndToGetRxPkt_5934D_ROM");
}

namespace {

// Keeps the enabled status bits in the copies and clears them in the registers (w1c).
void latch(uint32_t status_reg, uint32_t mask_reg, uint8_t* copy)
{
    const uint32_t v = wlan_reg_read32(WLAN_MAC(status_reg)) & wlan_reg_read32(WLAN_MAC(mask_reg));
    for (unsigned i = 0; i < 4; ++i) copy[i] = uint8_t(v >> (8 * i));
    if (v) wlan_reg_write32(WLAN_MAC(status_reg), v);
}

}  // namespace

extern "C" void UpdateISRWlan_5934D(void)
{
    log_call("UpdateISRWlan_5934D");
    latch(0x134, 0x130, pIntHdl->wlanisr);
    latch(0x124, 0x120, pIntHdl->wlanisr2);
}

extern "C" void UpdateISRFT_5934D(void)
{
    log_call("UpdateISRFT_5934D");
    latch(0x13C, 0x138, pIntHdl->ftisr);
}

#define WLAN_ROM_DEFINE_H2C(id, name)                                      \
    extern "C" void H2CHDL_##name##_5934D_ROM(uint8_t* p_payload)          \
    {                                                                      \
        log_call("H2CHDL_" #name "_5934D_ROM", 1, unsigned(p_payload[0])); \
    }
WLAN_ROM_H2C_HANDLERS(WLAN_ROM_DEFINE_H2C)
#undef WLAN_ROM_DEFINE_H2C

extern "C" void IssueNullData(uint8_t power_bit, uint8_t retry_limit)
{
    log_call("IssueNullData", 2, unsigned(power_bit), unsigned(retry_limit));
    // the null frame of its page goes out with the power bit given (a page left empty sends
    // nothing)
    if (!pRPL) return;
    const uint32_t page = 0x40090000u + 128u * pRPL->loc_nulldata;
    if ((wlan_reg_read8(page) | wlan_reg_read8(page + 1)) == 0) return;
    const uint8_t fc1 = wlan_reg_read8(page + 41);
    wlan_reg_write8(page + 41, power_bit ? uint8_t(fc1 | 0x10u) : uint8_t(fc1 & ~0x10u));
    wlan_mac_sim_tx_page(pRPL->loc_nulldata);
}

extern "C" void IssuePSPoll(void)
{
    log_call("IssuePSPoll");
}

namespace {

// The plain routines with an effect the firmware relies on: S2 -> S0 leaves the state at S0.
void after_plain(const char* name)
{
    if (std::strcmp(name, "PS_S2ToS0State_5934D_ROM") == 0 && pPSParm)
        pPSParm->current_ps_state = 0x0C;
}

}  // namespace

extern "C" void ChangeTransmiteRate(void)
{
    log_call("ChangeTransmiteRate");
}

#define WLAN_ROM_DEFINE_PLAIN(slot, routine) \
    extern "C" void routine(void)            \
    {                                        \
        log_call(#routine);                  \
        after_plain(#routine);               \
    }
WLAN_ROM_PLAIN_SLOTS(WLAN_ROM_DEFINE_PLAIN)
#undef WLAN_ROM_DEFINE_PLAIN

// ---- the software timers ------------------------------------------------------------------

namespace {

struct SwTimer {
    bool running = false;
    uint32_t left = 0;
    sw_timer_fn handler = nullptr;
};

SwTimer g_sw_timers[WLAN_SW_TIMERS];

}  // namespace

extern "C" void StartSWTimer(uint8_t id, uint16_t period, sw_timer_fn handler)
{
    log_call("StartSWTimer", 2, unsigned(id), unsigned(period));
    if (id >= WLAN_SW_TIMERS) return;
    g_sw_timers[id] = SwTimer{true, period, handler};
}

extern "C" void StopAllSWTimer(void)
{
    log_call("StopAllSWTimer");
    for (SwTimer& t : g_sw_timers) t.running = false;
}

extern "C" void SWTimerCountDown_5934D_ROM(void)
{
    sw_timer_fn due[WLAN_SW_TIMERS] = {};
    for (unsigned i = 0; i < WLAN_SW_TIMERS; ++i) {
        SwTimer& t = g_sw_timers[i];
        if (!t.running) continue;
        if (t.left > 0) --t.left;
        if (t.left == 0) {
            t.running = false;
            due[i] = t.handler;
        }
    }
    for (sw_timer_fn fn : due)
        if (fn) fn();
}

extern "C" int wlan_rom_sim_sw_timer(uint8_t id, uint32_t* p_left)
{
    if (id >= WLAN_SW_TIMERS || !g_sw_timers[id].running) return 0;
    if (p_left) *p_left = g_sw_timers[id].left;
    return 1;
}

// ---- the PHY's channel services ---------------------------------------------------------------

extern "C" void SelectChannel(uint8_t channel, uint8_t bandwidth, uint8_t offset, uint8_t option)
{
    log_call("SelectChannel", 4, unsigned(channel), unsigned(bandwidth), unsigned(offset),
             unsigned(option));
}

extern "C" void SetBWMode_N(uint8_t bandwidth, uint8_t offset, uint8_t option)
{
    log_call("SetBWMode_N", 3, unsigned(bandwidth), unsigned(offset), unsigned(option));
}

// ---- the record -----------------------------------------------------------------------------

extern "C" void wlan_rom_sim_reset_record(void)
{
    std::lock_guard<std::mutex> lk(rec().m);
    rec().calls.clear();
    g_tx_busy = false;
    for (SwTimer& t : g_sw_timers) t = SwTimer{};
    rec().sink = nullptr;
    rec().sink_ctx = nullptr;
}

extern "C" size_t wlan_rom_sim_call_count(void)
{
    std::lock_guard<std::mutex> lk(rec().m);
    return rec().calls.size();
}

extern "C" const char* wlan_rom_sim_call(size_t index)
{
    static thread_local std::string copy;  // valid until the caller's next call
    std::lock_guard<std::mutex> lk(rec().m);
    copy = index < rec().calls.size() ? rec().calls[index] : std::string();
    return copy.c_str();
}

extern "C" size_t wlan_rom_sim_count(const char* p_prefix)
{
    std::lock_guard<std::mutex> lk(rec().m);
    size_t n = 0;
    const size_t len = std::strlen(p_prefix);
    for (const std::string& c : rec().calls)
        if (c.compare(0, len, p_prefix) == 0) ++n;
    return n;
}

extern "C" void wlan_rom_sim_clear(void)
{
    std::lock_guard<std::mutex> lk(rec().m);
    rec().calls.clear();
}

extern "C" void wlan_rom_sim_note(const char* p_text)
{
    std::lock_guard<std::mutex> lk(rec().m);
    rec().calls.push_back(p_text);
}

extern "C" void wlan_reg_trace(const char* p_fmt, ...)
{
    char text[96];
    va_list ap;
    va_start(ap, p_fmt);
    std::vsnprintf(text, sizeof text, p_fmt, ap);
    va_end(ap);
    wlan_rom_sim_note(text);
}

extern "C" void wlan_rom_sim_set_c2h_sink(wlan_c2h_sink_fn fn, void* p_ctx)
{
    std::lock_guard<std::mutex> lk(rec().m);
    rec().sink = fn;
    rec().sink_ctx = p_ctx;
}

// ---- the rate adaptation's routines ---------------------------------------------------------

// The firmware's rate-update slot, which the ROM's rate routines call: weak, so the driver's
// tests link this stand-in without the firmware (they never call these routines).
#pragma weak InitialRateUpdate_Ptr

namespace {

void initial_rate_update(uint8_t macid, uint8_t rate, uint8_t trying, uint8_t bw)
{
    if (&InitialRateUpdate_Ptr != nullptr && InitialRateUpdate_Ptr)
        InitialRateUpdate_Ptr(macid, rate, trying, bw);
}

STAINFO_RA* station(uint8_t macid)
{
    return reinterpret_cast<STAINFO_RA*>(pstainfo_ra[macid]);
}

uint32_t mask_in_use(uint8_t macid)
{
    return wlan_reg_read32(RA_REG_RATE_MASK(macid) + 4u) & 0xFFFFFu;
}

}  // namespace

extern "C" uint8_t Count_Ratio_5934D_ROM(uint16_t num, uint16_t den)
{
    if (den == 0) return 0;
    const uint32_t ratio = uint32_t(num) * 100u / den;
    return uint8_t(ratio > 100u ? 100u : ratio);
}

extern "C" void RateUp_search_RateMask_5934D_ROM(uint8_t rate, uint8_t highest, uint8_t macid)
{
    log_call("RateUp_search_RateMask_5934D_ROM", 3, unsigned(rate), unsigned(highest),
             unsigned(macid));
    if (macid >= RA_MACID_NUM) return;
    const uint32_t mask = mask_in_use(macid);
    uint8_t cand = rate;
    for (unsigned i = rate + 1u; i <= highest && i <= RA_RATE_MAX; ++i)
        if (mask & (1u << i)) {
            cand = uint8_t(i);
            break;
        }
    station(macid)->ra_candidate_rate1 = cand;
}

extern "C" void RateDown_search_RateMask_5934D_ROM(uint8_t rate, uint8_t lowest, uint8_t macid)
{
    log_call("RateDown_search_RateMask_5934D_ROM", 3, unsigned(rate), unsigned(lowest),
             unsigned(macid));
    if (macid >= RA_MACID_NUM) return;
    const uint32_t mask = mask_in_use(macid);
    uint8_t cand = lowest;
    for (int i = int(rate) - 1; i >= int(lowest) && i >= 0; --i)
        if (i <= int(RA_RATE_MAX) && (mask & (1u << i))) {
            cand = uint8_t(i);
            break;
        }
    station(macid)->ra_candidate_rate1 = cand;
}

extern "C" uint8_t check_rate_5934D_ROM(uint8_t macid, uint8_t rate)
{
    if (macid >= RA_MACID_NUM) return rate;
    const uint32_t mask = mask_in_use(macid);
    if (!mask) return rate;
    for (int i = rate > RA_RATE_MAX ? int(RA_RATE_MAX) : int(rate); i >= 0; --i)
        if (mask & (1u << i)) return uint8_t(i);
    for (unsigned i = 0; i <= RA_RATE_MAX; ++i)
        if (mask & (1u << i)) return uint8_t(i);
    return rate;
}

extern "C" void Set_arfr_5934D_ROM(uint8_t macid, uint32_t mask)
{
    log_call("Set_arfr_5934D_ROM", 2, unsigned(macid), unsigned(mask));
    if (macid >= RA_MACID_NUM) return;
    mask &= 0xFFFFFu;
    wlan_reg_write32(RA_REG_RATE_MASK(macid) + 4u, mask);
    if (!mask) return;
    STAINFO_RA* s = station(macid);
    for (int i = int(RA_RATE_MAX); i >= 0; --i)
        if (mask & (1u << i)) {
            s->highest_rate = uint8_t(i);
            break;
        }
    for (unsigned i = 0; i <= RA_RATE_MAX; ++i)
        if (mask & (1u << i)) {
            s->lowest_rate = uint8_t(i);
            break;
        }
}

extern "C" void ArfrRefresh_5934D_ROM(uint8_t macid)
{
    log_call("ArfrRefresh_5934D_ROM", 1, unsigned(macid));
    if (macid >= RA_MACID_NUM) return;
    const uint32_t driver = wlan_reg_read32(RA_REG_RATE_MASK(macid));
    const uint8_t id = station(macid)->RateID;
    uint32_t mask = driver;
    if (id < RA_ARFB_ENTRIES && pARFB_table) {
        const uint8_t* e = pARFB_table + id * RA_ARFB_SIZE;
        const uint32_t fallback =
            uint32_t(e[0]) | uint32_t(e[1]) << 8 | uint32_t(e[2]) << 16 | uint32_t(e[3]) << 24;
        if (driver & fallback) mask = driver & fallback;
    }
    Set_arfr_5934D_ROM(macid, mask);
}

extern "C" void InitialRateByRssi_5934D_ROM(uint8_t macid, uint8_t rssi)
{
    log_call("InitialRateByRssi_5934D_ROM", 2, unsigned(macid), unsigned(rssi));
    if (macid >= RA_MACID_NUM) return;
    STAINFO_RA* s = station(macid);
    uint8_t rate = s->lowest_rate;
    if (rssi >= 40)
        rate = s->highest_rate;
    else if (rssi >= 20)
        rate = check_rate_5934D_ROM(macid, uint8_t((s->highest_rate + s->lowest_rate) / 2u));
    initial_rate_update(macid, rate, 0, s->BW_setting);
}

extern "C" void ResetTxrpt_5934D_ROM(uint8_t macid, uint8_t all)
{
    log_call("ResetTxrpt_5934D_ROM", 2, unsigned(macid), unsigned(all));
    if (macid >= RA_MACID_NUM) return;
    STAINFO_RA* s = station(macid);
    s->TOTAL = 0;
    s->DROP = 0;
    s->BUPDATE = 0;
    for (auto& r : s->RTY) r = 0;
}

extern "C" void RateDownTrying_5934D_ROM(uint8_t macid, uint8_t rate)
{
    log_call("RateDownTrying_5934D_ROM", 2, unsigned(macid), unsigned(rate));
    if (macid >= RA_MACID_NUM) return;
    initial_rate_update(macid, rate, 0, station(macid)->BW_setting);
}

// ---- the coexistence's routines ---------------------------------------------------------------

extern "C" void InitBTCoexTimer_5934D_ROM(uint8_t period, uint8_t bt_slot)
{
    log_call("InitBTCoexTimer_5934D_ROM", 2, unsigned(period), unsigned(bt_slot));
    // the TBTT's call (with a BT slot length) times the first WLAN slot
    const uint32_t ms = bt_slot && pBtTdmaParm ? pBtTdmaParm[1] : period;
    if (ms) wlan_mac_sim_arm_coex_timer(ms * 1000u);
}

extern "C" void IssueBTQNull_5934D_ROM(uint8_t power_bit, uint8_t nav_high, uint8_t nav_low)
{
    log_call("IssueBTQNull_5934D_ROM", 3, unsigned(power_bit), unsigned(nav_high),
             unsigned(nav_low));
}

extern "C" void IssueCTS2Self_5934D_ROM(uint8_t page, uint16_t duration)
{
    log_call("IssueCTS2Self_5934D_ROM", 2, unsigned(page), unsigned(duration));
}

extern "C" void PowerBitSetting_5934D_ROM(uint8_t power_bit, uint16_t offset)
{
    log_call("PowerBitSetting_5934D_ROM", 2, unsigned(power_bit), unsigned(offset));
}

// ---- the wake-on-WLAN offload's security and packet routines ----------------------------------

namespace {

constexpr uint32_t kTxBuf = 0x40090000u;
constexpr uint32_t kTxDesc = 40u;

uint8_t tx8(uint32_t off)
{
    return wlan_reg_read8(kTxBuf + (off & 0x7FFFu));
}

void tx8(uint32_t off, uint8_t v)
{
    wlan_reg_write8(kTxBuf + (off & 0x7FFFu), v);
}

uint32_t rotl(uint32_t v, unsigned n)
{
    return (v << n) | (v >> (32u - n));
}

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void michael_block(uint32_t& l, uint32_t& r)
{
    r ^= rotl(l, 17);
    l += r;
    r ^= ((l & 0xFF00FF00u) >> 8) | ((l & 0x00FF00FFu) << 8);
    l += r;
    r ^= rotl(l, 3);
    l += r;
    r ^= rotl(l, 30);
    l += r;
}

// Michael over the bytes, padded with 0x5A and zeros (IEEE 802.11-2020 12.5.2.3.3).
void michael(const uint8_t key[8], std::vector<uint8_t> data, uint8_t mic[8])
{
    uint32_t l = le32(key), r = le32(key + 4);
    data.push_back(0x5A);
    for (int i = 0; i < 4; ++i) data.push_back(0);
    while (data.size() % 4) data.push_back(0);
    for (size_t i = 0; i < data.size(); i += 4) {
        l ^= le32(&data[i]);
        michael_block(l, r);
    }
    for (unsigned i = 0; i < 4; ++i) {
        mic[i] = uint8_t(l >> (8 * i));
        mic[4 + i] = uint8_t(r >> (8 * i));
    }
}

}  // namespace

extern "C" uint8_t GetIVLenAndSecurityType_5934D_ROM(uint8_t a1_first, uint8_t* p_type)
{
    const uint8_t type = pAOACGlobalInfo ? pAOACGlobalInfo[(a1_first & 1u) ? 1 : 0] : 0;
    if (p_type) *p_type = type;
    switch (type) {
        case WLAN_SEC_TKIP:
        case WLAN_SEC_CCMP:
            return 8;
        case WLAN_SEC_WEP40:
        case WLAN_SEC_WEP104:
        case WLAN_SEC_WEP:
            return 4;
        default:
            return 0;
    }
}

extern "C" void GetIV(uint16_t position, uint8_t type, uint8_t* p_iv)
{
    uint8_t b[8];
    for (unsigned i = 0; i < 8; ++i) b[i] = ReadRxBuff_5934D_ROM(position, uint16_t(i));
    std::memset(p_iv, 0, 8);
    if (type == WLAN_SEC_TKIP) {  // TSC1, WEP seed, TSC0, key id, TSC2..TSC5
        p_iv[0] = b[2];
        p_iv[1] = b[0];
    } else if (type == WLAN_SEC_CCMP) {  // PN0, PN1, reserved, key id, PN2..PN5
        p_iv[0] = b[0];
        p_iv[1] = b[1];
    } else {  // WEP: IV[0..2], key id
        std::memcpy(p_iv, b, 3);
        return;
    }
    std::memcpy(p_iv + 2, b + 4, 4);
}

extern "C" uint8_t AesTkipIvCheck_5934D_ROM(const uint8_t* p_rx_iv, uint8_t* p_stored)
{
    for (int i = 5; i >= 0; --i) {
        if (p_rx_iv[i] == p_stored[i]) continue;
        if (p_rx_iv[i] < p_stored[i]) break;  // older: a replay
        std::memcpy(p_stored, p_rx_iv, 6);
        return 1;
    }
    log_call("AesTkipIvCheck_5934D_ROM(replay)");
    return 0;
}

extern "C" uint8_t WepIvCheck_5934D_ROM(const uint8_t* p_rx_iv, uint8_t* p_stored)
{
    std::memcpy(p_stored, p_rx_iv, 3);
    return 1;
}

extern "C" void UpdateIV_5934D_ROM(uint16_t packet_offset, uint8_t key)
{
    log_call("UpdateIV_5934D_ROM", 2, unsigned(packet_offset), unsigned(key));
    if (!pAOACReport) return;
    AOAC_REPORT* r = reinterpret_cast<AOAC_REPORT*>(pAOACReport);
    for (unsigned i = 0; i < 6; ++i)
        if (++r->pPTKTXIV[i] != 0) break;
    const uint32_t frame = packet_offset + kTxDesc;
    const uint8_t fc0 = tx8(frame), fc1 = tx8(frame + 1);
    if (!(fc1 & 0x40u)) return;
    const uint32_t iv = frame + GetMACHeaderLen_5934D_ROM(fc0, fc1, tx8(frame + 4));
    const uint8_t* pn = r->pPTKTXIV;
    const uint8_t type = pAOACGlobalInfo ? pAOACGlobalInfo[0] : 0;
    const uint8_t keyid = uint8_t(((key & 3u) << 6) | 0x20u);  // Ext IV
    if (type == WLAN_SEC_TKIP) {
        tx8(iv, pn[1]);
        tx8(iv + 1, uint8_t((pn[1] | 0x20u) & 0x7Fu));
        tx8(iv + 2, pn[0]);
    } else {
        tx8(iv, pn[0]);
        tx8(iv + 1, pn[1]);
        tx8(iv + 2, 0);
    }
    tx8(iv + 3, keyid);
    for (unsigned i = 0; i < 4; ++i) tx8(iv + 4 + i, pn[2 + i]);
}

extern "C" void AppendTkipMIC_5934D_ROM(uint8_t page, uint8_t hdr_len)
{
    log_call("AppendTkipMIC_5934D_ROM", 2, unsigned(page), unsigned(hdr_len));
    if (!pSecurityInfo) return;
    const uint32_t desc = uint32_t(page) * 128u, frame = desc + kTxDesc;
    const uint16_t len = uint16_t(tx8(desc) | tx8(desc + 1) << 8);
    const uint8_t fc1 = tx8(frame + 1);
    uint32_t body = hdr_len + ((fc1 & 0x40u) ? 8u : 0u);  // after the IV
    if (len < body || frame + len + 8u > 0x8000u) return;
    // DA and SA by the distribution-system bits: to the AP A3 is DA, from it A3 is SA
    const unsigned ds = fc1 & 3u;
    const uint32_t da = ds == 1 || ds == 3 ? 16u : 4u;
    const uint32_t sa = ds == 3 ? 24u : ds == 2 ? 16u : 10u;
    std::vector<uint8_t> m;
    for (unsigned i = 0; i < 6; ++i) m.push_back(tx8(frame + da + i));
    for (unsigned i = 0; i < 6; ++i) m.push_back(tx8(frame + sa + i));
    for (unsigned i = 0; i < 4; ++i) m.push_back(0);  // priority 0 and three reserved
    for (uint32_t i = body; i < len; ++i) m.push_back(tx8(frame + i));
    uint8_t mic[8];
    michael(pSecurityInfo + 48, m, mic);
    for (unsigned i = 0; i < 8; ++i) tx8(frame + len + i, mic[i]);
    tx8(desc, uint8_t(len + 8u));
    tx8(desc + 1, uint8_t((len + 8u) >> 8));
}

extern "C" uint32_t getSumValue_5934D_ROM(uint32_t addr, uint16_t len)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i + 1 < len; i += 2)
        sum += uint32_t(wlan_reg_read8(addr + i)) << 8 | wlan_reg_read8(addr + i + 1);
    if (len & 1u) sum += uint32_t(wlan_reg_read8(addr + len - 1u)) << 8;
    return sum;
}

extern "C" uint16_t getCheckSum_5934D_ROM(uint32_t sum)
{
    while (sum >> 16) sum = (sum & 0xFFFFu) + (sum >> 16);
    return uint16_t(~sum);
}

extern "C" void ReadGTKData_5934D_ROM(uint8_t key_idx, uint8_t* p_key)
{
    log_call("ReadGTKData_5934D_ROM", 1, unsigned(key_idx));
    std::memset(p_key, 0, 32);
    if (key_idx > 3) return;
    for (unsigned i = 0; i < 16; ++i)
        p_key[i] = wlan_reg_read8(0x40081A00u + 32u * key_idx + 8u + i);
}

extern "C" void OnWpa_offload_5934D_ROM(uint16_t position, uint16_t length)
{
    log_call("OnWpa_offload_5934D_ROM", 2, unsigned(position), unsigned(length));
}

extern "C" void IPSecSetExMemoryAddr_5934D_ROM(uint32_t addr)
{
    log_call("IPSecSetExMemoryAddr_5934D_ROM", 1, unsigned(addr));
}
