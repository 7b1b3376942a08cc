// The audio-dongle link application: start-up, admission and binding, music, commands and the
// microphone ring against a simulated headset (wvd_headset.py over UDP, python3-scapy), tshark
// reading the capture of every frame sent, the link watch, and tables of the frames, the send
// refusals, the pools and the pairing profile. The OS layer runs stepped on its virtual clock;
// the headset moves in step with it (one tick per step).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "netapps_dongle.h"
#include "os_layer.h"
#include "os_sim.h"
#include "peer.h"
#include "qnl_wlan_if.h"
#include "wlan_mac_sim.h"
#include "wlan_phy.h"
#include "wlan_phy_sim.h"
#include "wlan_reg.h"
#include "wlx_coex.h"
#include "wlx_core_sim.h"
#include "wlx_dp_sim.h"
#include "wvd_sdk.h"
#include "wvd_sdk_sim.h"

// the RTOS layer's stand-in: its timers, task failures and printed text back to the start
extern "C" void wlan_rtos_sim_reset(void);

namespace {

const uint8_t kHeadset[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kOther[6] = {0x02, 0x66, 0x77, 0x88, 0x99, 0xAA};
const uint8_t kBssid[6] = {0x00, 0xE0, 0x4C, 0x00, 0x00, 0x01};  // interface 0's MAC
const char kPassphrase[] = "40177315";

using Bytes = std::vector<uint8_t>;

std::string mac_text(const uint8_t* m)
{
    char t[24];
    std::snprintf(t, sizeof t, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

void register_fault(const char* p_message)
{
    ADD_FAILURE() << "register model: " << p_message;
}

Bytes frame_at(size_t i)
{
    Bytes f(2048);
    f.resize(wvd_sdk_sim_frame(i, f.data(), f.size()));
    return f;
}

std::vector<Bytes> frames_from(size_t first)
{
    std::vector<Bytes> out;
    for (size_t i = first; i < wvd_sdk_sim_frame_count(); ++i) out.push_back(frame_at(i));
    return out;
}

size_t count_type(const std::vector<Bytes>& frames, uint8_t type)
{
    size_t n = 0;
    for (const auto& f : frames)
        if (f.size() > WVD_OFF_TYPE && f[WVD_OFF_TYPE] == type) ++n;
    return n;
}

// A frame the headset would send, for the tables (the headset process builds its own).
Bytes headset_frame(uint8_t type, uint16_t seq, size_t len, const uint8_t* addr1 = kHeadset,
                    const uint8_t* addr3 = kBssid, uint8_t fill = 0x5A)
{
    Bytes f(len, fill);
    const uint8_t head[4] = {0x08, 0x42, 0, 0};
    for (size_t i = 0; i < len && i < 4; ++i) f[i] = head[i];
    if (len >= 22) {
        std::memcpy(&f[4], addr1, 6);
        std::memcpy(&f[10], kBssid, 6);
        std::memcpy(&f[16], addr3, 6);
    }
    if (len >= 40) {
        std::memset(&f[22], 0, 10);
        f[27] = 0x20;
        std::memcpy(&f[32], "quenlor", 7);
        f[39] = type;
    }
    if (len >= 42) {
        f[40] = uint8_t(seq);
        f[41] = uint8_t(seq >> 8);
    }
    return f;
}

uint8_t mic_byte(uint32_t seq, uint32_t i)
{
    return uint8_t((seq * 3u + i) & 0xFFu);
}

class Dongle : public ::testing::Test {
   protected:
    void SetUp() override
    {
        wlan_rtos_sim_reset();
        os_sim_reset();
        os_sim_set_stepped(true);
        wlan_mac_sim_reset();
        wlan_mac_sim_set_fault_handler(register_fault);
        wlan_phy_sim_reset();
        wlan_phy_sim_set_phy_state(&dm_);
        wlx_core_sim_reset();
        wlx_dp_sim_reset();
        std::memset(qorx_wlan_info, 0, sizeof qorx_wlan_info);
        init_timer_wrapper();
        pcoex = nullptr;
        const uint8_t zero[6] = {0};
        qorx_wlan_set_wvd_pair_hdst_mac(zero);
        qorx_wlan_set_wvd_connect_hdst_flag(0);
        qorx_wlan_set_wvd_enable_flag(0);
        qorx_wlan_set_wvd_bw_10M(0);
        std::memset(&g_wvd_adapter, 0, sizeof g_wvd_adapter);
        std::memset(&g_check_dl_data, 0, sizeof g_check_dl_data);
        std::memset(&g_connect_check_timer, 0, sizeof g_connect_check_timer);
        std::memset(&g_check_ul_data, 0, sizeof g_check_ul_data);
        std::memset(&g_acs_timer, 0, sizeof g_acs_timer);
        std::memset(g_dongle_mic_rx_buf, 0, sizeof g_dongle_mic_rx_buf);
        wvd_sdk_sim_reset(dir_.path().c_str());
        wlx_core_sim_set_result("wlx_get_auto_chl", 149);
        ASSERT_EQ(wvd_set_ap_passphrase(kPassphrase), 0);
    }

    void TearDown() override
    {
        if (headset_.pid() > 0) quit_headset();
        wvd_sdk_sim_air_detach();
        wvd_sdk_sim_pcap_close();
        wlx_dp_sim_reset();
        wlan_rtos_sim_reset();
        os_sim_reset();
        wlan_mac_sim_set_fault_handler(nullptr);
    }

    static std::string printed() { return wlan_rtos_sim_printed(); }
    static std::string calls() { return wlx_core_sim_calls(); }
    static void clear_printed() { wlan_rtos_sim_clear_printed(); }

    // Runs the start-up task up to the music transmitter's first wait.
    void start()
    {
        wvd_init_task();
        ASSERT_TRUE(os_sim_pump());
        ASSERT_NE(os_sim_task_find("wvd_init"), nullptr);
    }

    // The headset associates (the client list) and the next admission takes it.
    void associate(const uint8_t* mac = kHeadset)
    {
        const uint8_t list[1][6] = {{mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]}};
        wvd_sdk_sim_set_clients(list, 1);
    }

    void start_headset()
    {
        nettest::PeerOptions o;
        o.argv = {nettest::python(), nettest::script("wvd_headset.py")};
        ASSERT_TRUE(headset_.start(o))
            << "the simulated headset (python3, python3-scapy): " << headset_.error();
        std::string line;
        ASSERT_TRUE(headset_.read_until("PORT ", line, 20000))
            << "the simulated headset did not start (python3-scapy missing?)";
        ASSERT_EQ(wvd_sdk_sim_air_attach(uint16_t(std::stoi(line.substr(5)))), 1);
        Bytes who(kHeadset, kHeadset + 6);
        who.insert(who.end(), kBssid, kBssid + 6);
        ASSERT_EQ(wvd_sdk_sim_air_control('A', who.data(), who.size()), 1);
    }

    void headset_mode(const char* mode)
    {
        ASSERT_EQ(wvd_sdk_sim_air_control('M', mode, std::strlen(mode)), 1) << mode;
    }

    // The headset's summary (key=value pairs); it ends.
    std::map<std::string, std::string> quit_headset()
    {
        std::map<std::string, std::string> out;
        wvd_sdk_sim_air_control('Q', nullptr, 0);
        std::string line;
        if (!headset_.read_until("SUMMARY", line, 10000)) {
            ADD_FAILURE() << "no summary from the headset";
            headset_.stop();
            return out;
        }
        const std::string rest = headset_.read_all(5000);
        headset_.stop();
        std::istringstream in(line);
        std::string kv;
        while (in >> kv) {
            const size_t eq = kv.find('=');
            if (eq != std::string::npos) out[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        out["errors_text"] = rest;
        return out;
    }

    // One step of the headset and the clock: its frames are received, the tasks run, and the
    // clock moves by ms.
    void step(uint32_t ms)
    {
        ASSERT_EQ(wvd_sdk_sim_air_tick(), 1) << "the headset did not answer a tick";
        wvd_sdk_sim_air_deliver();
        ASSERT_TRUE(os_sim_pump());
        ASSERT_TRUE(os_sim_advance_ms(ms));
    }

    // Starts the application and admits the headset (pairing from an empty store).
    void start_and_admit()
    {
        start();
        associate();
        ASSERT_TRUE(os_sim_advance_ms(1000));
        ASSERT_EQ(qorx_wlan_get_wvd_connect_hdst_flag(), 1);
    }

    // Queues n music packets, two at a time with the tasks running in between.
    void queue_music(int n)
    {
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(wvd_in_music_queue(uint32_t(i % 3) * WVD_AUDIO_BYTES), 0);
            if (i % 2 == 1) {
                ASSERT_TRUE(os_sim_pump());
            }
        }
        ASSERT_TRUE(os_sim_pump());
    }

    std::string kv_headset()
    {
        uint8_t mac[8] = {0};
        const int32_t n = vn_kv_get("headset_mac", mac, sizeof mac);
        return n == 6 ? mac_text(mac) : "none(" + std::to_string(n) + ")";
    }

    std::string bcn_ie()
    {
        uint8_t ie[8] = {0};
        return wvd_sdk_sim_bcn_ie(0x31, ie, sizeof ie) == 6 ? mac_text(ie) : "none";
    }

    dm_struct dm_{};
    nettest::TempDir dir_;
    nettest::Peer headset_;
};

// True when every text of want occurs in have, in that order.
::testing::AssertionResult in_order(const std::string& have, const std::vector<std::string>& want)
{
    size_t at = 0;
    for (const auto& w : want) {
        const size_t found = have.find(w, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure()
                   << "\"" << w << "\" not found after offset " << at << " in:\n"
                   << have;
        at = found + w.size();
    }
    return ::testing::AssertionSuccess();
}

// ---- the whole link ------------------------------------------------------------------------

class LinkRun : public Dongle {};

TEST_F(LinkRun, StartUpAdmissionMusicCommandsAndMicrophoneWithTheHeadset)
{
    start_headset();
    const std::string pcap = dir_.path() + "/dongle.pcap";
    ASSERT_EQ(wvd_sdk_sim_pcap_open(pcap.c_str()), 1);
    start();

    // start-up: the access point through the AT handlers, the store, the radio
    EXPECT_TRUE(in_order(
        calls(),
        {"wifi_off ", "wifi_on(2) ", "wlx_get_auto_chl(wlan0,6) ", "fATW3(sample_dongle) ",
         std::string("fATW4(") + kPassphrase + ") ", "fATW5(149) ", "fATWA() ", "vn_kv_init ",
         "fATBp(1) ", "wlx_add_bcn_ie(0x31,00:00:00:00:00:00) ", "update_beacon(wlan0,0x31,1) ",
         "wifi_disable_powersave ", "wlx_hal_set_chnl_bw(wlan0,149,6,0,0) ",
         "wlx_hal_set_hwreg(wlan0,34,0x002F3217) ", "wlx_set_indicate_mgnt(1) ",
         "radmx_mac_edcca_state(dm,0) ", "wlx_radmx_ability_ops(wlan0,2,0x1) ",
         "wifi_reg_event_handler(7) "}));
    uint8_t chl[16];
    const size_t n_chl = wlx_core_sim_auto_chl_list(chl, sizeof chl);
    EXPECT_EQ(Bytes(chl, chl + n_chl), (Bytes{149, 153, 157, 161, 165, 100}));
    EXPECT_EQ(wlan_reg_read16(WLAN_MAC(0x42A)), 0x0404) << "retry limit 4";
    EXPECT_EQ(wlan_reg_read32(WLAN_MAC(0x430)), 0x02010101u);
    EXPECT_EQ(wlan_reg_read32(WLAN_MAC(0x434)), 0x02020202u);
    EXPECT_EQ(wlan_reg_read32(WLAN_MAC(0x444)), 0x00080F80u);
    EXPECT_EQ(wlan_reg_read32(WLAN_MAC(0x448)), 0u);
    EXPECT_EQ(wlan_phy_sim_bb(0xC50) & 0xFFu, 0x24u);
    EXPECT_EQ(qorx_wlan_get_wvd_enable_flag(), 1);
    EXPECT_EQ(qorx_wlan_get_wvd_bw_10M(), 1);
    EXPECT_EQ(wlx_tx_pwr_lmt_enable, 0);
    EXPECT_EQ(std::string(wvd_channel), "149");
    EXPECT_NE(printed().find("info wvd_init, select 149 channel \r\n\n"), std::string::npos);
    EXPECT_NE(printed().find("dongle don't have preload headset mac address !!\r\n"),
              std::string::npos);
    EXPECT_EQ(g_wvd_adapter.bind_mode, 1);
    EXPECT_EQ(g_wvd_adapter.music_stopped, 1);
    EXPECT_NE(os_sim_task_find("wvd_wifi_tx_cmd_task"), nullptr);
    EXPECT_NE(os_sim_task_find("wvd_wifi_connect_sync_task"), nullptr);

    // nobody there yet
    ASSERT_TRUE(os_sim_advance_ms(1000));
    EXPECT_NE(printed().find("info wvd_check_pair_connect_handler, wait sta to connect\r\n\n"),
              std::string::npos);
    EXPECT_EQ(qorx_wlan_get_wvd_connect_hdst_flag(), 0);

    // the headset associates; in pairing mode admission binds it
    associate();
    ASSERT_TRUE(os_sim_advance_ms(1000));
    EXPECT_EQ(qorx_wlan_get_wvd_connect_hdst_flag(), 1);
    EXPECT_EQ(mac_text(qorx_wlan_get_wvd_pair_hdst_mac()), mac_text(kHeadset));
    EXPECT_NE(printed().find("info wvd_check_pair_connect_handler, connect sta and enter bind "
                             "mode \r\n\n"),
              std::string::npos);
    EXPECT_EQ(kv_headset(), mac_text(kHeadset));
    EXPECT_EQ(bcn_ie(), mac_text(kHeadset));
    EXPECT_EQ(g_wvd_adapter.bind_mode, 0);

    // the headset syncs and sends its microphone
    for (int i = 0; i < 5; ++i) step(100);

    // the audio side starts: music is held back for (4 - 3) x 350 frames
    g_wvd_adapter.music_param0 = 0x21;
    g_wvd_adapter.music_param1 = 4;
    g_wvd_adapter.music_param2 = 0x23;
    for (size_t i = 0; i < sizeof g_dongle_uac_tx_buf; ++i)
        g_dongle_uac_tx_buf[i] = uint8_t(i * 7u + 1u);
    g_wvd_adapter.audio_active = 1;
    const size_t before_music = wvd_sdk_sim_frame_count();
    queue_music(348);
    EXPECT_EQ(count_type(frames_from(before_music), WVD_TYPE_MUSIC), 0u) << "held back";
    EXPECT_EQ(g_wvd_adapter.music_stopped, 1);
    queue_music(12);
    auto music_part = frames_from(before_music);
    EXPECT_EQ(count_type(music_part, WVD_TYPE_MUSIC), 10u) << "frames 351 to 360 go out";
    ASSERT_FALSE(music_part.empty());
    EXPECT_EQ(music_part[0][WVD_OFF_TYPE], WVD_TYPE_UART_CMD) << "the start command goes first";
    EXPECT_EQ(Bytes(music_part[0].begin() + 46, music_part[0].begin() + 50),
              (Bytes{0x0A, 0x01, 0x23, 0x04}));
    EXPECT_EQ(g_wvd_adapter.music_stopped, 0);
    EXPECT_EQ(g_wvd_adapter.music_start_cnt, 1);
    EXPECT_NE(printed().find("send music start cmd \r\n"), std::string::npos);
    // each music frame carries its packet: sequence and the audio of its slot
    for (const auto& f : music_part) {
        if (f[WVD_OFF_TYPE] != WVD_TYPE_MUSIC) continue;
        const uint32_t seq = uint32_t(f[44] | f[45] << 8);
        ASSERT_GE(seq, 351u);
        ASSERT_LE(seq, 360u);
        const uint32_t slot = (seq - 1u) % 3u;
        for (uint32_t i = 0; i < WVD_AUDIO_BYTES; i += 97)
            ASSERT_EQ(f[46 + i], g_dongle_uac_tx_buf[slot * WVD_AUDIO_BYTES + i]) << seq;
        // packets go in pairs: the first with time stamp 0, the second with its own TSF (the
        // virtual clock in microseconds when it was queued; the clock stood still meanwhile)
        const uint32_t ts = uint32_t(f[40] | f[41] << 8 | f[42] << 16 | uint32_t(f[43]) << 24);
        EXPECT_EQ(ts, seq % 2u ? 0u : uint32_t(os_sim_now_ms() * 1000u)) << seq;
    }

    // the audio side falls silent: the downlink check stops the music
    for (int i = 0; i < 25; ++i) step(100);
    EXPECT_NE(printed().find("info wvd_check_dl_data, music stream stop ! \r\n\n"),
              std::string::npos);
    EXPECT_EQ(g_wvd_adapter.music_stopped, 1);
    EXPECT_EQ(qorx_wlan_get_wvd_connect_hdst_flag(), 1) << "the microphone kept the link";

    // music again: the start goes at once, since a start was sent to this headset before
    const size_t before_again = wvd_sdk_sim_frame_count();
    queue_music(4);
    EXPECT_EQ(count_type(frames_from(before_again), WVD_TYPE_MUSIC), 3u);
    EXPECT_EQ(g_wvd_adapter.music_start_cnt, 2);

    // application data and commands
    Bytes data(WVD_AUDIO_BYTES, 0xC3);
    EXPECT_EQ(wvd_vender_tx_data(data.data(), uint32_t(data.size())), 0);
    Bytes cmd(20);
    for (size_t i = 0; i < cmd.size(); ++i) cmd[i] = uint8_t(0x40 + i);
    EXPECT_EQ(wvd_vender_tx_cmd(cmd.data(), uint32_t(cmd.size())), 0);

    // the microphone ring: the last three packets, in ring order
    for (int i = 0; i < 4; ++i) step(100);
    const uint8_t next = g_dongle_mic_rx_idx;
    ASSERT_LT(next, 3);
    const auto summary = quit_headset();
    const uint32_t last = uint32_t(std::stoul(summary.at("last_mic_seq")));
    for (uint32_t back = 0; back < 3; ++back) {
        const uint32_t slot = (next + 2u - back) % 3u;
        const uint32_t seq = last - back;
        for (uint32_t i = 0; i < WVD_AUDIO_BYTES; i += 61)
            ASSERT_EQ(g_dongle_mic_rx_buf[slot * WVD_AUDIO_BYTES + i], mic_byte(seq, i))
                << "slot " << slot << " seq " << seq;
    }
    EXPECT_EQ(g_wvd_adapter.rx_seq, last);

    // the headset's view of the run
    const auto all = frames_from(0);
    EXPECT_EQ(summary.at("errors"), "0") << summary.at("first_error") << "\n"
                                         << summary.at("errors_text");
    EXPECT_EQ(summary.at("frames"), std::to_string(all.size()));
    EXPECT_EQ(summary.at("music"), "13");
    EXPECT_EQ(summary.at("cmds"), "0A,0B,0A");
    EXPECT_EQ(summary.at("data"), "1");
    EXPECT_EQ(summary.at("appcmd"), "1");
    EXPECT_EQ(summary.at("sync"), "1") << "one sync from the headset, one answer";
    EXPECT_EQ(wlx_core_sim_count("air:"), 0u);

    // tshark reads the capture: protected data frames from the DS, the packet number in the
    // extended IV, the addresses of the layout, the lengths by type, nothing malformed
    ASSERT_EQ(wvd_sdk_sim_pcap_close(), 1);
    std::string out;
    ASSERT_EQ(nettest::run_program({NETAPPS_TSHARK,
                                    "-r",
                                    pcap,
                                    "-T",
                                    "fields",
                                    "-E",
                                    "separator=,",
                                    "-e",
                                    "frame.len",
                                    "-e",
                                    "wlan.fc.type",
                                    "-e",
                                    "wlan.fc.subtype",
                                    "-e",
                                    "wlan.fc.ds",
                                    "-e",
                                    "wlan.fc.protected",
                                    "-e",
                                    "wlan.ccmp.extiv",
                                    "-e",
                                    "wlan.ra",
                                    "-e",
                                    "wlan.ta",
                                    "-e",
                                    "wlan.bssid",
                                    "-e",
                                    "wlan.sa"},
                                   &out, 30000),
              0)
        << "tshark (Debian's tshark package) could not read the capture";
    std::istringstream lines(out);
    std::string line;
    size_t n = 0;
    const std::map<uint8_t, std::string> lengths = {
        {0, "1198"}, {1, "60"}, {2, "1194"}, {3, "60"}, {5, "42"}};
    const std::string hs = "02:11:22:33:44:55", ap = "00:e0:4c:00:00:01";
    while (std::getline(lines, line)) {
        if (line.empty() || line.rfind("Running as", 0) == 0) continue;
        ASSERT_LT(n, all.size());
        const Bytes& f = all[n];
        char extiv[32];
        std::snprintf(extiv, sizeof extiv, "0x%012X", unsigned(f[24] | f[25] << 8));
        const std::string want = lengths.at(f[WVD_OFF_TYPE]) + ",2,0,0x02,1," + extiv + "," + hs +
                                 "," + ap + "," + ap + "," + ap;
        EXPECT_EQ(line, want) << "frame " << n + 1;
        ++n;
    }
    EXPECT_EQ(n, all.size());
    ASSERT_EQ(nettest::run_program({NETAPPS_TSHARK, "-r", pcap, "-Y",
                                    "_ws.malformed || _ws.expert.severity >= error", "-T", "fields",
                                    "-e", "frame.number"},
                                   &out, 30000),
              0);
    EXPECT_EQ(out.find_first_of("0123456789"), std::string::npos) << out;
}

// ---- the link watch ------------------------------------------------------------------------

class LinkWatch : public Dongle {};

TEST_F(LinkWatch, FourSilentChecksKeepTheLinkTheFifthDropsItAndReconnectionReadmits)
{
    start_headset();
    start_and_admit();
    for (int i = 0; i < 10; ++i) step(100);  // sync, microphone; checks see new frames
    headset_mode("silent");
    // the last frame arrived before the check at 1 s; the next four find nothing new
    ASSERT_TRUE(os_sim_advance_ms(4000));
    EXPECT_EQ(qorx_wlan_get_wvd_connect_hdst_flag(), 1) << "four silent checks";
    EXPECT_EQ(printed().find("Headset lost"), std::string::npos);
    wlx_core_sim_clear_calls();
    ASSERT_TRUE(os_sim_advance_ms(1000));
    EXPECT_EQ(qorx_wlan_get_wvd_connect_hdst_flag(), 0) << "the fifth drops it";
    EXPECT_NE(printed().find("\n\rerror wvd_check_pair_ul_data, Headset lost !!! \r\n\n\r"),
              std::string::npos);
    EXPECT_TRUE(
        in_order(calls(), {"wext_del_station(wlan0," + mac_text(kHeadset) + ") ", "fATBp(1) "}));
    EXPECT_EQ(g_wvd_adapter.music_stopped, 1);
    EXPECT_EQ(g_wvd_adapter.music_start_cnt, 0);

    // admission restarts after 100 ms and waits, every second, until the headset is back
    clear_printed();
    ASSERT_TRUE(os_sim_advance_ms(100));
    EXPECT_NE(printed().find("wait sta to connect"), std::string::npos);
    ASSERT_TRUE(os_sim_advance_ms(1000));
    associate();
    headset_mode("reconnect");
    wlx_core_sim_clear_calls();
    ASSERT_TRUE(os_sim_advance_ms(1000));
    EXPECT_EQ(qorx_wlan_get_wvd_connect_hdst_flag(), 1);
    EXPECT_NE(calls().find("fATBp(0) "), std::string::npos) << "bound: admitted outside pairing";
    // the uplink check runs again: the headset keeps the link for ten seconds
    for (int i = 0; i < 100; ++i) step(100);
    EXPECT_EQ(qorx_wlan_get_wvd_connect_hdst_flag(), 1);
    const auto summary = quit_headset();
    EXPECT_EQ(summary.at("errors"), "0") << summary.at("first_error");
    EXPECT_EQ(summary.at("sync"), "2") << "one answer per sync, before and after";
}

TEST_F(LinkWatch, RepeatedShortAndForeignFramesDoNotRefreshTheLink)
{
    start_headset();
    start_and_admit();
    for (int i = 0; i < 10; ++i) step(100);
    const uint16_t seq = g_wvd_adapter.rx_seq;
    ASSERT_NE(seq, 0);
    Bytes mic_before(g_dongle_mic_rx_buf, g_dongle_mic_rx_buf + sizeof g_dongle_mic_rx_buf);
    const size_t sent = wvd_sdk_sim_frame_count();
    // every second the headset sends only frames the dongle must drop
    const char* modes[] = {"repeat", "short", "foreign", "repeat", "short"};
    for (const char* m : modes) {
        headset_mode(m);
        for (int i = 0; i < 10; ++i) step(100);
    }
    EXPECT_EQ(g_wvd_adapter.rx_seq, seq);
    EXPECT_EQ(Bytes(g_dongle_mic_rx_buf, g_dongle_mic_rx_buf + sizeof g_dongle_mic_rx_buf),
              mic_before);
    EXPECT_EQ(count_type(frames_from(sent), WVD_TYPE_SYNC), 0u) << "no sync answered";
    EXPECT_EQ(qorx_wlan_get_wvd_connect_hdst_flag(), 0) << "five checks without a new frame";
    EXPECT_NE(printed().find("Headset lost"), std::string::npos);
    const auto summary = quit_headset();
    EXPECT_EQ(summary.at("errors"), "0") << summary.at("first_error");
}

TEST_F(LinkWatch, LinkBackAndPairingModes)
{
    start_and_admit();
    ASSERT_EQ(kv_headset(), mac_text(kHeadset));
    wlx_core_sim_clear_calls();
    // link-back: the headset is dropped, the bound MAC stays advertised
    wvd_enter_pair_linkback_mode(2);
    EXPECT_EQ(qorx_wlan_get_wvd_connect_hdst_flag(), 0);
    EXPECT_TRUE(in_order(calls(), {"wext_del_station(wlan0," + mac_text(kHeadset) + ") ",
                                   "wlx_add_bcn_ie(0x31," + mac_text(kHeadset) + ") ",
                                   "update_beacon(wlan0,0x31,1) ", "fATBp(1) "}));
    EXPECT_EQ(g_wvd_adapter.bind_mode, 0);
    // no client: admission waits after 1000 ms; the uplink check no longer runs
    clear_printed();
    ASSERT_TRUE(os_sim_advance_ms(999));
    EXPECT_EQ(printed(), "");
    ASSERT_TRUE(os_sim_advance_ms(1));
    EXPECT_NE(printed().find("wait sta to connect"), std::string::npos);
    ASSERT_TRUE(os_sim_advance_ms(10000));
    EXPECT_EQ(printed().find("Headset lost"), std::string::npos);

    // pairing: zeros in the beacon, and the next headset is bound in place of the old one
    wlx_core_sim_clear_calls();
    wvd_enter_pair_linkback_mode(1);
    EXPECT_TRUE(in_order(calls(), {"wlx_add_bcn_ie(0x31,00:00:00:00:00:00) ", "fATBp(0) "}));
    EXPECT_EQ(g_wvd_adapter.bind_mode, 1);
    associate(kOther);
    ASSERT_TRUE(os_sim_advance_ms(1000));
    EXPECT_EQ(qorx_wlan_get_wvd_connect_hdst_flag(), 1);
    EXPECT_EQ(kv_headset(), mac_text(kOther));
    EXPECT_EQ(bcn_ie(), mac_text(kOther));
}

TEST_F(LinkWatch, StartUpWithAPreloadedHeadsetMacIsBound)
{
    ASSERT_EQ(vn_kv_set("headset_mac", kOther, 6), 6);
    start();
    EXPECT_NE(printed().find("dongle have preload headset mac address !!\r\n"), std::string::npos);
    EXPECT_EQ(printed().find("don't have"), std::string::npos);
    EXPECT_EQ(bcn_ie(), mac_text(kOther));
    EXPECT_EQ(g_wvd_adapter.bind_mode, 0);
    // a bound dongle admits without binding anew: the store keeps its MAC
    associate(kHeadset);
    wlx_core_sim_clear_calls();
    ASSERT_TRUE(os_sim_advance_ms(1000));
    EXPECT_EQ(qorx_wlan_get_wvd_connect_hdst_flag(), 1);
    EXPECT_NE(calls().find("fATBp(0) "), std::string::npos);
    EXPECT_EQ(calls().find("vn_kv_set"), std::string::npos);
    EXPECT_EQ(kv_headset(), mac_text(kOther));
}

TEST_F(LinkWatch, AdmissionWaitsWhileTheInterfaceIsNotAnAccessPoint)
{
    start();
    associate();
    wvd_sdk_sim_set_mode(2);
    ASSERT_TRUE(os_sim_advance_ms(3000));
    EXPECT_EQ(qorx_wlan_get_wvd_connect_hdst_flag(), 0);
    EXPECT_EQ(printed().find("wait sta to connect"), std::string::npos);
    wvd_sdk_sim_set_mode(-1);
    ASSERT_TRUE(os_sim_advance_ms(1000));
    EXPECT_EQ(qorx_wlan_get_wvd_connect_hdst_flag(), 1);
}

TEST_F(LinkWatch, ChannelReselectionMovesTheAccessPointWhileTheAudioIsIdle)
{
    start_and_admit();
    wlx_cancel_timer(&g_check_ul_data);  // no headset runs here: the link stays as admitted
    wlx_init_timer(&g_acs_timer, nullptr, wvd_swtich_clean_channel_task, nullptr, "acs");
    // the audio side is active: nothing asked, checked again after 10 s
    g_wvd_adapter.audio_active = 1;
    wlx_core_sim_clear_calls();
    wvd_swtich_clean_channel_task(nullptr);
    EXPECT_EQ(calls().find("wlx_get_auto_chl"), std::string::npos);
    g_wvd_adapter.audio_active = 0;
    // the same channel: applied once more, no move
    ASSERT_TRUE(os_sim_advance_ms(10000));
    EXPECT_TRUE(in_order(calls(), {"wlx_get_auto_chl(wlan0,6) ", "ioctl(wlan0,0x8B04) "}));
    EXPECT_EQ(calls().find("wifi_ap_switch_chl_and_inform"), std::string::npos);
    // a better channel whose move fails, then succeeds
    wlx_core_sim_set_result("wlx_get_auto_chl", 157);
    wvd_sdk_sim_fail_next("switch");
    clear_printed();
    ASSERT_TRUE(os_sim_advance_ms(10000));
    EXPECT_NE(printed().find("info wvd_swtich_clean_channel_task, select switch channel : 157 "
                             "\r\n\n"),
              std::string::npos);
    EXPECT_NE(printed().find("switch channel failed !"), std::string::npos);
    EXPECT_EQ(g_wvd_adapter.channel, 149u);
    clear_printed();
    ASSERT_TRUE(os_sim_advance_ms(10000));
    EXPECT_NE(printed().find("info wvd_swtich_clean_channel_task, switch channel success ! \r\n\n"),
              std::string::npos);
    EXPECT_EQ(g_wvd_adapter.channel, 157u);
    // done: the timer is not armed again
    wlx_core_sim_clear_calls();
    ASSERT_TRUE(os_sim_advance_ms(30000));
    EXPECT_EQ(calls().find("wlx_get_auto_chl"), std::string::npos);
}

// ---- tables ----------------------------------------------------------------------------------

class Tables : public Dongle {};

TEST_F(Tables, GoldenBytesOfEveryFrameType)
{
    start_and_admit();
    uint8_t body[WVD_MUSIC_AIR_LEN];
    for (size_t i = 0; i < sizeof body; ++i) body[i] = uint8_t(0x80 + i);
    g_wvd_adapter.tx_frame_cnt = 0x1233;
    g_wvd_adapter.cmd_seq = 0xFFFF;  // the next command skips 0
    struct Row {
        uint8_t type;
        uint32_t len;
        uint32_t timestamp;
        size_t want_len;  // 0: nothing sent
    };
    const Row rows[] = {
        {WVD_TYPE_MUSIC, WVD_MUSIC_AIR_LEN, 0x11223344u, 1198},
        {WVD_TYPE_UART_CMD, 20, 0, 60},
        {WVD_TYPE_APP_DATA, WVD_AUDIO_BYTES, 0, 1194},
        {WVD_TYPE_APP_CMD, 20, 0, 60},
        {WVD_TYPE_SYNC, 0, 0, 42},
        {4, 20, 0, 0},
    };
    const std::string head = "0842000002112233445500e04c00000100e04c0000010000";
    uint16_t pn = 0x1233;
    for (const auto& r : rows) {
        SCOPED_TRACE(int(r.type));
        const size_t before = wvd_sdk_sim_frame_count();
        wvd_tx_desc_t d{body, r.len, r.timestamp, r.type};
        EXPECT_EQ(wvd_wifi_tx_hdl(&d), 0);
        ++pn;
        EXPECT_EQ(g_wvd_adapter.tx_frame_cnt, pn) << "every frame built counts";
        if (r.want_len == 0) {
            EXPECT_EQ(wvd_sdk_sim_frame_count(), before) << "unknown type sends nothing";
            continue;
        }
        ASSERT_EQ(wvd_sdk_sim_frame_count(), before + 1);
        const Bytes f = frame_at(before);
        ASSERT_EQ(f.size(), r.want_len);
        std::string hex;
        char b[3];
        for (size_t i = 0; i < 24; ++i) {
            std::snprintf(b, sizeof b, "%02x", f[i]);
            hex += b;
        }
        EXPECT_EQ(hex, head);
        const Bytes ccmp = {uint8_t(pn), uint8_t(pn >> 8), 0, 0x20, 0, 0, 0, 0};
        EXPECT_EQ(Bytes(f.begin() + 24, f.begin() + 32), ccmp);
        EXPECT_EQ(std::string(f.begin() + 32, f.begin() + 39), "quenlor");
        EXPECT_EQ(f[39], r.type);
        switch (r.type) {
            case WVD_TYPE_MUSIC:
                EXPECT_EQ(Bytes(f.begin() + 40, f.begin() + 44), (Bytes{0x44, 0x33, 0x22, 0x11}));
                EXPECT_EQ(Bytes(f.begin() + 44, f.end()), Bytes(body, body + WVD_MUSIC_AIR_LEN));
                break;
            case WVD_TYPE_UART_CMD:
            case WVD_TYPE_APP_CMD:
                EXPECT_EQ(Bytes(f.begin() + 40, f.begin() + 46), (Bytes{0, 0, 0, 0, 1, 0}))
                    << "cmd_seq 1 after 0xFFFF; the application command keeps it";
                EXPECT_EQ(Bytes(f.begin() + 46, f.end()), Bytes(body, body + 14));
                break;
            case WVD_TYPE_APP_DATA:
                EXPECT_EQ(Bytes(f.begin() + 40, f.begin() + 42), (Bytes{0, 0}));
                EXPECT_EQ(Bytes(f.begin() + 42, f.end()), Bytes(body, body + WVD_AUDIO_BYTES));
                break;
            default:
                EXPECT_EQ(Bytes(f.begin() + 40, f.end()), (Bytes{0, 0}));
        }
    }
    EXPECT_EQ(g_wvd_adapter.cmd_seq, 1);
}

TEST_F(Tables, VendorSendsRefuseWhatTheyCannotCarry)
{
    start();
    Bytes data(WVD_AUDIO_BYTES + 1, 0x77);
    struct Row {
        bool connected;
        bool is_cmd;
        const uint8_t* p;
        uint32_t len;
        uint8_t want;
        size_t frame_len;
    };
    const Row rows[] = {
        {true, false, nullptr, 10, 0xFF, 0},       {true, false, data.data(), 0, 0xFF, 0},
        {true, false, data.data(), 1, 0, 1194},    {true, false, data.data(), 1152, 0, 1194},
        {true, false, data.data(), 1153, 0xFF, 0}, {false, false, data.data(), 100, 0xFF, 0},
        {true, true, nullptr, 4, 0xFF, 0},         {true, true, data.data(), 0, 0xFF, 0},
        {true, true, data.data(), 20, 0, 60},      {true, true, data.data(), 21, 0xFF, 0},
        {false, true, data.data(), 4, 0xFF, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.is_cmd ? "cmd " : "data ") + std::to_string(r.len) +
                     (r.connected ? "" : " no headset") + (r.p ? "" : " null"));
        qorx_wlan_set_wvd_connect_hdst_flag(r.connected ? 1 : 0);
        std::memset(g_vender_tx_buf, 0xEE, sizeof g_vender_tx_buf);
        const size_t before = wvd_sdk_sim_frame_count();
        EXPECT_EQ(r.is_cmd ? wvd_vender_tx_cmd(r.p, r.len) : wvd_vender_tx_data(r.p, r.len),
                  r.want);
        EXPECT_EQ(wvd_sdk_sim_frame_count(), before + (r.frame_len ? 1u : 0u));
        if (!r.frame_len) continue;
        const Bytes f = frame_at(before);
        EXPECT_EQ(f.size(), r.frame_len);
        if (!r.is_cmd) {
            // the data, then zeros where the buffer was not written
            EXPECT_EQ(f[42], 0x77);
            EXPECT_EQ(f[42 + r.len - 1], 0x77);
            if (r.len < WVD_AUDIO_BYTES) {
                EXPECT_EQ(f[42 + r.len], 0);
            }
        }
    }
}

TEST_F(Tables, TheMusicPoolKeepsTwentyAndDropsTheOldest)
{
    start();
    for (size_t i = 0; i < sizeof g_dongle_uac_tx_buf; ++i) g_dongle_uac_tx_buf[i] = uint8_t(i);
    // no task runs between these: the packets wait
    for (int i = 0; i < 21; ++i) ASSERT_EQ(wvd_in_music_queue(uint32_t(i % 3) * 1152u), 0);
    EXPECT_EQ(g_wvd_adapter.music_ready_num, 20);
    EXPECT_EQ(g_wvd_adapter.music_free_num, 0);
    EXPECT_EQ(g_wvd_adapter.music_seq, 21);
    const uint32_t blocks = os_sim_mem_blocks();
    wvd_music_pkt_t p{};
    ASSERT_EQ(wvd_poll_music_ready_queue(&p), 0);
    EXPECT_EQ(p.music_seq, 2) << "packet 1 gave way to packet 21";
    EXPECT_EQ(p.audio[0], uint8_t(1152));
    EXPECT_EQ(g_wvd_adapter.music_free_num, 1);
    int polled = 1;
    uint16_t last = p.music_seq;
    while (wvd_poll_music_ready_queue(&p) == 0) {
        EXPECT_EQ(p.music_seq, last + 1);
        last = p.music_seq;
        ++polled;
    }
    EXPECT_EQ(polled, 20);
    EXPECT_EQ(last, 21);
    EXPECT_EQ(g_wvd_adapter.music_free_num, 20);
    EXPECT_EQ(os_sim_mem_blocks(), blocks) << "the buffers are kept as spares";
    // the spares serve again, and an offset past the source buffer is refused
    for (int i = 0; i < 20; ++i) ASSERT_EQ(wvd_in_music_queue(0), 0);
    EXPECT_EQ(g_wvd_adapter.music_free_num, 0);
    EXPECT_EQ(os_sim_mem_blocks(), blocks);
    EXPECT_EQ(wvd_in_music_queue(3456 - 1151), -1) << "an offset past the source buffer";
}

TEST_F(Tables, FailedAllocationsDropThePacketOrTheCommand)
{
    start();
    os_sim_mem_fail_nth(1);
    EXPECT_EQ(wvd_in_music_queue(0), -1);
    EXPECT_NE(printed().find("\n\rerror wvd_in_music_queue, Message malloc failed!!! \r\n\n\r"),
              std::string::npos);
    EXPECT_EQ(g_wvd_adapter.music_ready_num, 0);
    EXPECT_EQ(g_wvd_adapter.music_seq, 0) << "no packet was made";
    os_sim_mem_fail_nth(1);
    wvd_in_uart_cmd_queue(WVD_CMD_MUSIC_START, 1, 2, 3, 4);
    EXPECT_NE(printed().find("\n\rerror wvd_in_uart_cmd_queue, Message malloc failed!!! "
                             "\r\n\n\r"),
              std::string::npos);
    EXPECT_EQ(g_wvd_adapter.cmd_queue_num, 0u);
    // the next ones go through
    EXPECT_EQ(wvd_in_music_queue(0), 0);
    wvd_in_uart_cmd_queue(WVD_CMD_MUSIC_START, 1, 2, 3, 4);
    EXPECT_EQ(g_wvd_adapter.music_ready_num, 1);
    EXPECT_EQ(g_wvd_adapter.cmd_queue_num, 1u);
}

TEST_F(Tables, AnEmptyCommandSignalRelaysThePreviousCommandAgain)
{
    start_and_admit();
    wvd_in_uart_cmd_queue(WVD_CMD_MUSIC_STOP, 1, 7, 8, 9);
    const size_t before = wvd_sdk_sim_frame_count();
    const uint8_t token = 1;
    ASSERT_TRUE(os_msg_send(g_wvd_adapter.cmd_sema, &token, 0));
    ASSERT_TRUE(os_sim_pump());
    ASSERT_TRUE(os_msg_send(g_wvd_adapter.cmd_sema, &token, 0));
    ASSERT_TRUE(os_sim_pump());
    const auto sent = frames_from(before);
    ASSERT_EQ(sent.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(sent[i][WVD_OFF_TYPE], WVD_TYPE_UART_CMD);
        EXPECT_EQ(Bytes(sent[i].begin() + 44, sent[i].begin() + 50),
                  (Bytes{uint8_t(i + 1), 0, 0x0B, 1, 7, 8}))
            << "each relay takes a new command sequence";
    }
    // without a headset nothing goes out
    qorx_wlan_set_wvd_connect_hdst_flag(0);
    ASSERT_TRUE(os_msg_send(g_wvd_adapter.cmd_sema, &token, 0));
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(wvd_sdk_sim_frame_count(), before + 2);
}

TEST_F(Tables, TheCommandPoolKeepsFiveAndDropsTheOldest)
{
    start();
    for (uint8_t i = 1; i <= 6; ++i) wvd_in_uart_cmd_queue(i, 0x10 + i, 0x20 + i, 0x30 + i, 0x40);
    EXPECT_EQ(g_wvd_adapter.cmd_queue_num, 5u);
    EXPECT_EQ(g_wvd_adapter.cmd_free_num, 0u);
    // drained: the last message's first four bytes remain
    uint8_t buf[WVD_CMD_BUF_LEN];
    std::memset(buf, 0xAA, sizeof buf);
    wvd_uart_cmd_queue_poll(buf);
    EXPECT_EQ(Bytes(buf, buf + 5), (Bytes{6, 0x16, 0x26, 0x36, 0xAA}));
    EXPECT_EQ(g_wvd_adapter.cmd_queue_num, 0u);
    EXPECT_EQ(g_wvd_adapter.cmd_free_num, 5u);
    // the message that gave way was the oldest: drain one at a time
    for (uint8_t i = 1; i <= 6; ++i) wvd_in_uart_cmd_queue(i, 0, 0, 0, 0);
    std::vector<uint8_t> order;
    // a sixth queueing after five spares: still five in all
    EXPECT_EQ(g_wvd_adapter.cmd_queue_num + g_wvd_adapter.cmd_free_num, 5u);
    while (g_wvd_adapter.cmd_queue_num > 0) {
        void* msg = nullptr;
        ASSERT_TRUE(os_msg_recv(g_wvd_adapter.cmd_queue, &msg, 0));
        --g_wvd_adapter.cmd_queue_num;
        order.push_back(static_cast<uint8_t*>(msg)[0]);
        os_mem_free(msg);
    }
    EXPECT_EQ(order, (std::vector<uint8_t>{2, 3, 4, 5, 6}));
}

TEST_F(Tables, ThePairingProfileIsCheckedWrittenUnderTheLockAndReadBack)
{
    start();
    Bytes good(WVD_PROFILE_LEN);
    for (size_t i = 0; i < good.size(); ++i) good[i] = uint8_t(0xA0 + i);
    struct Row {
        const char* what;
        size_t len;
        size_t zero_at;  // SIZE_MAX: none
        const char* fail;
        int want;
        unsigned flash_calls;  // erase, write
    };
    const size_t none = SIZE_MAX;
    const Row rows[] = {
        {"47 bytes", 47, none, nullptr, -1, 0},
        {"49 bytes", 49, none, nullptr, -1, 0},
        {"empty field at 0", 48, 0, nullptr, -1, 0},
        {"empty field at 20", 48, 20, nullptr, -1, 0},
        {"empty field at 32", 48, 32, nullptr, -1, 0},
        {"failing write", 48, none, "write", -1, 2},
        {"failing erase", 48, none, "erase", -1, 1},
        {"good", 48, none, nullptr, 0, 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Bytes p = good;
        p.resize(r.len, 0x55);
        if (r.zero_at != none) p[r.zero_at] = 0;
        if (r.fail) wvd_sdk_sim_fail_next(r.fail);
        wlx_core_sim_clear_calls();
        wlan_rtos_sim_clear_printed();
        EXPECT_EQ(wvd_write_pair_profile(p.data(), uint32_t(p.size())), r.want);
        EXPECT_EQ(wlx_core_sim_count("flash_"), r.flash_calls) << calls();
        // the lock is held around the flash and released in every case
        const unsigned locked = r.flash_calls ? 1u : 0u;
        EXPECT_EQ(wlx_core_sim_count("device_mutex_lock"), locked);
        EXPECT_EQ(wlx_core_sim_count("device_mutex_unlock"), locked);
        if (locked) {
            EXPECT_TRUE(in_order(calls(), {"device_mutex_lock(0) ", "flash_erase_sector(0x100000) ",
                                           "device_mutex_unlock(0) "}));
        }
        const bool failed = r.fail != nullptr;
        EXPECT_EQ(printed().find("\n\rerror wvd_write_pair_profile, Dongle write pair profile "
                                 "error!!! \r\n\n\r") != std::string::npos,
                  failed);
    }
    // the sector holds the good profile
    std::memset(g_pair_profile, 0, sizeof g_pair_profile);
    EXPECT_EQ(wvd_read_pair_profile(), 0);
    EXPECT_EQ(Bytes(g_pair_profile, g_pair_profile + WVD_PROFILE_LEN), good);
    // a profile written over a sector whose erase failed would be corrupted: it is refused
    Bytes second(WVD_PROFILE_LEN, 0x0F);
    wvd_sdk_sim_fail_next("erase");
    EXPECT_EQ(wvd_write_pair_profile(second.data(), WVD_PROFILE_LEN), -1);
    EXPECT_EQ(wvd_write_pair_profile(second.data(), WVD_PROFILE_LEN), 0);
    ASSERT_EQ(wvd_read_pair_profile(), 0);
    EXPECT_EQ(Bytes(g_pair_profile, g_pair_profile + WVD_PROFILE_LEN), second);
    // a failing read
    wvd_sdk_sim_fail_next("read");
    wlan_rtos_sim_clear_printed();
    EXPECT_EQ(wvd_read_pair_profile(), -1);
    EXPECT_NE(printed().find("\n\rerror wvd_read_pair_profile, Dongle read pair profile error!!! "
                             "\r\n\n\r"),
              std::string::npos);
}

TEST_F(Tables, ReceivedFramesNeedTheLengthTheTagTheHeadsetAndANewSequence)
{
    start_and_admit();
    struct Row {
        const char* what;
        Bytes frame;
        bool mic;  // lands in the ring
        bool sync;
    };
    const Row rows[] = {
        {"7 bytes", headset_frame(4, 1, 7), false, false},
        {"41 bytes with the tag", headset_frame(5, 2, 41), false, false},
        {"sync of 42 bytes", headset_frame(5, 3, 42), false, true},
        {"the same sequence again", headset_frame(5, 3, 42), false, false},
        {"microphone of 1193 bytes", headset_frame(4, 4, 1193), false, false},
        {"microphone of 1194 bytes", headset_frame(4, 5, 1194), true, false},
        {"no tag",
         [] {
             Bytes f = headset_frame(4, 6, 1194);
             f[32] = 'Q';
             return f;
         }(),
         false, false},
        {"another station", headset_frame(4, 7, 1194, kOther), false, false},
        {"another network", headset_frame(4, 8, 1194, kHeadset, kOther), false, false},
        {"sync from another station", headset_frame(5, 9, 42, kOther), false, false},
        {"microphone again", headset_frame(4, 10, 1194, kHeadset, kBssid, 0x3C), true, false},
    };
    uint16_t seq = g_wvd_adapter.rx_seq;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const uint8_t slot = g_dongle_mic_rx_idx;
        const size_t sent = wvd_sdk_sim_frame_count();
        ASSERT_EQ(wvd_sdk_sim_event(WVD_EVENT_RX_MGNT, r.frame.data(), int(r.frame.size())), 1);
        ASSERT_TRUE(os_sim_pump());
        const bool taken = r.mic || r.sync;
        if (taken) seq = uint16_t(r.frame[40] | r.frame[41] << 8);
        EXPECT_EQ(g_wvd_adapter.rx_seq, seq);
        EXPECT_EQ(g_dongle_mic_rx_idx, r.mic ? (slot + 1) % 3 : slot);
        if (r.mic) {
            EXPECT_EQ(Bytes(g_dongle_mic_rx_buf + slot * WVD_AUDIO_BYTES,
                            g_dongle_mic_rx_buf + (slot + 1) * WVD_AUDIO_BYTES),
                      Bytes(r.frame.begin() + 42, r.frame.end()));
        }
        EXPECT_EQ(count_type(frames_from(sent), WVD_TYPE_SYNC), r.sync ? 1u : 0u);
    }
}

TEST_F(Tables, MusicStartsAtOnceWhenTheHoldBackParameterIsBelowThree)
{
    start_and_admit();
    struct Row {
        uint8_t param1;
        int held;
    };
    // (param1 - 3) x 350 frames are held back; below 3 the count is negative: at once
    const Row rows[] = {{0, 1}, {2, 1}, {3, 1}, {5, 700}};
    for (const auto& r : rows) {
        SCOPED_TRACE(int(r.param1));
        g_wvd_adapter.music_stopped = 1;
        g_wvd_adapter.music_start_cnt = 0;
        g_wvd_adapter.audio_active = 1;
        g_wvd_adapter.music_param1 = r.param1;
        const size_t before = wvd_sdk_sim_frame_count();
        uint8_t pkt[WVD_MUSIC_AIR_LEN] = {0};
        wvd_tx_desc_t d{pkt, WVD_MUSIC_AIR_LEN, 0, WVD_TYPE_MUSIC};
        int n = 0;
        while (g_wvd_adapter.music_stopped == 1 && n < 2000) {
            wvd_wifi_tx_hdl(&d);
            ++n;
        }
        EXPECT_EQ(n, r.held);
        EXPECT_EQ(count_type(frames_from(before), WVD_TYPE_MUSIC), 0u);
        wvd_wifi_tx_hdl(&d);
        EXPECT_EQ(count_type(frames_from(before), WVD_TYPE_MUSIC), 1u);
        ASSERT_TRUE(os_sim_pump());
    }
}

TEST_F(Tables, StartUpTaskThatCannotBeCreatedIsReported)
{
    wlan_rtos_sim_fail_task("wvd_init");
    wvd_init_task();
    EXPECT_EQ(printed(), "\n\rwvd_init_task xTaskCreate(wv_dongle_wifi_init) failed\n");
    EXPECT_EQ(os_sim_task_find("wvd_init"), nullptr);
}

TEST_F(Tables, ThePassphraseIsASettingOfEightToSixtyThreeCharacters)
{
    EXPECT_EQ(wvd_set_ap_passphrase(nullptr), -1);
    EXPECT_EQ(wvd_set_ap_passphrase("1234567"), -1);
    EXPECT_EQ(wvd_set_ap_passphrase(std::string(64, '1').c_str()), -1);
    EXPECT_EQ(wvd_set_ap_passphrase("87654321"), 0);
    start();
    EXPECT_NE(calls().find("fATW4(87654321) "), std::string::npos);
}

}  // namespace
