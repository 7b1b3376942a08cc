// The PHY register model and the PHY library stand-ins of the Linux builds (see wlan_phy_sim.h).

#include "wlan_phy_sim.h"

#include <deque>
#include <map>
#include <vector>

#include "wlan_mac_sim.h"
#include "wlan_phy.h"

namespace {

struct Model {
    std::map<uint32_t, uint32_t> bb, rf, reads_bb, reads_rf;
    std::map<uint32_t, uint8_t> mac;
    std::map<uint32_t, std::deque<uint32_t>> queue_bb, queue_rf;
    std::vector<wlan_phy_sim_entry> log;
    uint32_t grant_refusals = 0;
    uint8_t txpause_result = 1;
    uint32_t power_status = 1;
    dm_struct* phy_state = nullptr;
    uint8_t bt_supported = 1;
};

Model& model()
{
    static Model md;
    return md;
}

void note(char space, uint32_t addr, uint32_t mask, uint32_t value)
{
    model().log.push_back({space, addr, mask, value, wlan_mac_sim_now_us()});
}

uint32_t shift_of(uint32_t mask)
{
    uint32_t s = 0;
    while (s < 32 && !(mask & (1u << s))) ++s;
    return s;
}

// The queue's next word; the last one stays for the reads after it.
bool scripted(std::map<uint32_t, std::deque<uint32_t>>& queues, uint32_t addr, uint32_t* value)
{
    auto it = queues.find(addr);
    if (it == queues.end() || it->second.empty()) return false;
    *value = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    return true;
}

uint32_t masked_write(uint32_t old, uint32_t mask, uint32_t data)
{
    if (mask == 0) return old;
    uint32_t s = shift_of(mask);
    return (old & ~mask) | ((data << s) & mask);
}

uint32_t masked_read(uint32_t word, uint32_t mask)
{
    if (mask == 0) return 0;
    return (word & mask) >> shift_of(mask);
}

// Swing tables of our own: the multiplier d falls by 8 per index.
constexpr uint32_t ofdm_word(int i)
{
    return (uint32_t(0x1FE - 8 * i) << 22) | uint32_t(0x1FE - 8 * i);
}

}  // namespace

extern "C" const uint32_t ofdm_swing_table_new[OFDM_TABLE_SIZE] = {
    ofdm_word(0),  ofdm_word(1),  ofdm_word(2),  ofdm_word(3),  ofdm_word(4),  ofdm_word(5),
    ofdm_word(6),  ofdm_word(7),  ofdm_word(8),  ofdm_word(9),  ofdm_word(10), ofdm_word(11),
    ofdm_word(12), ofdm_word(13), ofdm_word(14), ofdm_word(15), ofdm_word(16), ofdm_word(17),
    ofdm_word(18), ofdm_word(19), ofdm_word(20), ofdm_word(21), ofdm_word(22), ofdm_word(23),
    ofdm_word(24), ofdm_word(25), ofdm_word(26), ofdm_word(27), ofdm_word(28), ofdm_word(29),
    ofdm_word(30), ofdm_word(31), ofdm_word(32), ofdm_word(33), ofdm_word(34), ofdm_word(35),
    ofdm_word(36), ofdm_word(37), ofdm_word(38), ofdm_word(39), ofdm_word(40), ofdm_word(41),
    ofdm_word(42)};

#define CCK(i) uint32_t(0x400 - 16 * (i))
extern "C" const uint32_t cck_swing_table_ch1_ch14_5934d[CCK_TABLE_SIZE] = {
    CCK(0),  CCK(1),  CCK(2),  CCK(3),  CCK(4),  CCK(5),  CCK(6),  CCK(7),  CCK(8),
    CCK(9),  CCK(10), CCK(11), CCK(12), CCK(13), CCK(14), CCK(15), CCK(16), CCK(17),
    CCK(18), CCK(19), CCK(20), CCK(21), CCK(22), CCK(23), CCK(24), CCK(25), CCK(26),
    CCK(27), CCK(28), CCK(29), CCK(30), CCK(31), CCK(32), CCK(33), CCK(34), CCK(35),
    CCK(36), CCK(37), CCK(38), CCK(39), CCK(40)};
#undef CCK

extern "C" void wlan_phy_sim_reset(void)
{
    model() = Model();
}

extern "C" uint32_t wlan_phy_sim_bb(uint32_t addr)
{
    return model().bb[addr];
}

extern "C" void wlan_phy_sim_set_bb(uint32_t addr, uint32_t value)
{
    model().bb[addr] = value;
}

extern "C" uint32_t wlan_phy_sim_rf(uint32_t addr)
{
    return model().rf[addr];
}

extern "C" void wlan_phy_sim_set_rf(uint32_t addr, uint32_t value)
{
    model().rf[addr] = value & RF_ALL;
}

extern "C" uint8_t wlan_phy_sim_mac(uint32_t addr)
{
    return model().mac[addr];
}

extern "C" void wlan_phy_sim_set_mac(uint32_t addr, uint8_t value)
{
    model().mac[addr] = value;
}

extern "C" void wlan_phy_sim_script_bb(uint32_t addr, uint32_t value)
{
    model().queue_bb[addr].push_back(value);
}

extern "C" void wlan_phy_sim_script_rf(uint32_t addr, uint32_t value)
{
    model().queue_rf[addr].push_back(value & RF_ALL);
}

extern "C" uint32_t wlan_phy_sim_bb_reads(uint32_t addr)
{
    return model().reads_bb[addr];
}

extern "C" uint32_t wlan_phy_sim_rf_reads(uint32_t addr)
{
    return model().reads_rf[addr];
}

extern "C" void wlan_phy_sim_set_grant_refusals(uint32_t refusals)
{
    model().grant_refusals = refusals;
}

extern "C" void wlan_phy_sim_set_txpause_result(uint8_t result)
{
    model().txpause_result = result;
}

extern "C" void wlan_phy_sim_set_power_status(uint32_t on)
{
    model().power_status = on;
}

extern "C" size_t wlan_phy_sim_log_size(void)
{
    return model().log.size();
}

extern "C" wlan_phy_sim_entry wlan_phy_sim_log_at(size_t i)
{
    return i < model().log.size() ? model().log[i] : wlan_phy_sim_entry{0, 0, 0, 0, 0};
}

extern "C" void wlan_phy_sim_log_clear(void)
{
    model().log.clear();
}

// --- the PHY library's accessors ---

extern "C" void qpm_set_bb_reg(struct dm_struct*, uint32_t addr, uint32_t mask, uint32_t data)
{
    uint32_t& w = model().bb[addr];
    w = masked_write(w, mask, data);
    note('B', addr, mask, data);
}

extern "C" uint32_t qpm_get_bb_reg(struct dm_struct*, uint32_t addr, uint32_t mask)
{
    Model& md = model();
    ++md.reads_bb[addr];
    uint32_t w;
    if (!scripted(md.queue_bb, addr, &w)) w = md.bb[addr];
    return masked_read(w, mask);
}

extern "C" void qpm_set_rf_reg(struct dm_struct*, uint8_t, uint32_t addr, uint32_t mask,
                               uint32_t data)
{
    mask &= RF_ALL;
    uint32_t& w = model().rf[addr];
    w = masked_write(w, mask, data) & RF_ALL;
    note('R', addr, mask, data & RF_ALL);
}

extern "C" uint32_t qpm_get_rf_reg(struct dm_struct*, uint8_t, uint32_t addr, uint32_t mask)
{
    Model& md = model();
    ++md.reads_rf[addr];
    uint32_t w;
    if (!scripted(md.queue_rf, addr, &w)) w = md.rf[addr];
    return masked_read(w & RF_ALL, mask & RF_ALL);
}

extern "C" uint8_t qpm_read_1byte(struct dm_struct*, uint32_t addr)
{
    return model().mac[addr];
}

extern "C" uint32_t qpm_read_4byte(struct dm_struct*, uint32_t addr)
{
    Model& md = model();
    uint32_t w = 0;
    for (uint32_t i = 0; i < 4; ++i) w |= uint32_t(md.mac[addr + i]) << (8 * i);
    return w;
}

extern "C" void qpm_write_1byte(struct dm_struct*, uint32_t addr, uint8_t data)
{
    model().mac[addr] = data;
    note('M', addr, 0xFF, data);
}

extern "C" void qpm_write_4byte(struct dm_struct*, uint32_t addr, uint32_t data)
{
    Model& md = model();
    for (uint32_t i = 0; i < 4; ++i) md.mac[addr + i] = uint8_t(data >> (8 * i));
    note('W', addr, 0xFFFFFFFFu, data);
}

extern "C" void QPM_delay_ms(uint32_t ms)
{
    wlan_mac_sim_advance_us(ms * 1000u);
}

extern "C" void QPM_delay_us(uint32_t us)
{
    wlan_mac_sim_advance_us(us);
}

extern "C" void wlx_mdelay_os(int ms)
{
    if (ms > 0) wlan_mac_sim_advance_us(uint32_t(ms) * 1000u);
}

// --- the PHY library's services ---

// Channel places: 1-14 are places 0-13, the 5 GHz channels follow in order.
extern "C" uint8_t qpm_get_right_chnl_place_for_iqk(uint8_t chnl)
{
    static const uint8_t channels[IQK_MATRIX_SETTINGS_NUM] = {
        1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  36,
        38,  40,  42,  44,  46,  48,  50,  52,  54,  56,  58,  60,  62,  64,  100,
        102, 104, 106, 108, 110, 112, 114, 116, 118, 120, 122, 124, 126, 128, 130,
        132, 134, 136, 138, 140, 149, 151, 153, 155, 157, 159, 161, 163, 165};
    for (uint8_t p = 0; p < IQK_MATRIX_SETTINGS_NUM; ++p)
        if (channels[p] == chnl) return p;
    return 0;
}

extern "C" void qpm_set_tx_power_index_by_rate_section(struct dm_struct*, uint8_t path,
                                                       uint8_t channel, uint8_t rate_section)
{
    note('S', path, channel, rate_section);
}

extern "C" void qpm_set_tx_pwrtrk_by_index(struct dm_struct*, uint8_t path, uint8_t is_ofdm)
{
    note('K', path, 0, is_ofdm);
}

// Hardware rates 0-3 are CCK 1/2/5.5/11 Mbit/s, 4-11 OFDM 6..54 Mbit/s, in 500 kbit/s units.
extern "C" uint8_t radmx_get_hwrate_to_mrate(struct dm_struct*, uint8_t rate)
{
    static const uint8_t units[12] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
    return rate < 12 ? units[rate] : 0;
}

extern "C" void radmx_set_crystalcap(struct dm_struct*, uint8_t crystal_cap)
{
    note('C', 0, 0, crystal_cap);
}

extern "C" uint32_t qpm_check_power_status(struct dm_struct*)
{
    return model().power_status;
}

extern "C" void qpm_reset_iqk_result(struct dm_struct*)
{
    note('Z', 0, 0, 0);
}

extern "C" void tunex_iqk_trigger(struct dm_struct*, bool is_recovery)
{
    note('I', 0, 0, is_recovery ? 1 : 0);
}

extern "C" void tunex_lck_trigger(void*)
{
    note('L', 0, 0, 0);
}

extern "C" uint8_t btc_set_gnt_bt_atmoic_5934d(uint8_t take, uint8_t)
{
    Model& md = model();
    uint8_t answer = take ? 1 : 0;
    if (take && md.grant_refusals) {
        --md.grant_refusals;
        answer = 0;
    }
    note('G', take, 0, answer);
    return answer;
}

extern "C" uint8_t wlx_set_txpause(void*, uint8_t mask, uint32_t)
{
    uint8_t answer = mask ? model().txpause_result : 1;
    note('T', mask, 0, answer);
    return answer;
}

extern "C" void PAD_CMD(uint8_t pad, uint8_t on)
{
    note('P', pad, 0, on);
}

// The WLAN platform stand-in of the 32-bit builds has its own; this one serves the others.
extern "C" __attribute__((weak)) void Pinmux_Config(uint8_t pad, uint32_t function)
{
    note('X', pad, 0, function);
}

extern "C" void wlan_phy_sim_set_phy_state(struct dm_struct* dm)
{
    model().phy_state = dm;
}

extern "C" void wlan_phy_sim_set_bt_supported(uint8_t on)
{
    model().bt_supported = on;
}

extern "C" struct dm_struct* qpm_get_phy_state(void*)
{
    return model().phy_state;
}

extern "C" uint8_t Hal_BT_Is_Supported(void*)
{
    return model().bt_supported;
}
