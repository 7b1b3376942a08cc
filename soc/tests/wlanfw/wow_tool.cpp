// The wake-on-WLAN offloads of the firmware as a filter, for the Scapy and tshark tests: a
// scenario on standard input drives the firmware on the register model through its own entry
// points (H2C commands through the driver's mailbox writer, frames through the receive FIFO
// and its interrupt, TBTT and software-timer interrupts, the common task's rounds), and each
// step prints what the driver would see. Every frame the firmware sends goes to the pcap file
// named by the first argument (IEEE 802.11 without FCS).
//
// Scenario lines (numbers in hex, '#' starts a comment):
//   reg ADDR BYTE...        the hardware holds these bytes from ADDR on (absolute address)
//   page N HEX              bytes at the start of reserved page N (relative to 0x40080209)
//   pkt N HEX               a packet in page N: its length in transmit-descriptor bytes 0-1,
//                           the frame 40 bytes in
//   h2c ID HEX              one H2C command (up to 7 payload bytes), then the common task
//   rx [flags=F] [idx=I] [info=U] [shift=S] HEX
//                           one received frame (descriptor byte 15, byte 16, driver
//                           information in 8-byte units, shift), its interrupt and the task
//   tbtt N                  N TBTT interrupts, each followed by the common task
//   irq ADDR BITS           the hardware raises interrupt status bits, then the common task
//   tick N                  N expiries of general timer 0 (the software timers' count-down),
//                           one line for all
//   c2h                     the C2H records the driver received since the last c2h
//   print ADDR N            N bytes of the model from ADDR
//   trace PREFIX            the recorded calls beginning with PREFIX, since the last trace
//   timer ID                the software timer's state
// Output lines:
//   rx N reason=RR wake=W toggles=T drop=PPPP rp=PPPP pending=C
//   tbtt I sent=S toggles=T reason=RR       (one a TBTT; tick N: one for all N)
//   c2h id=II seq=SS len=LL HEX
//   reg ADDR HEX / call TEXT / timer ID on=O left=L
//   done tx=N                               (the frames sent in all)

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "os_sim.h"
#include "wlan_driver_sim.h"
#include "wlan_mac_sim.h"
#include "wlanfw.h"

namespace {

constexpr uint32_t kTxBuf = 0x40090000u;
constexpr uint32_t kWakeToggle = 0x4008014Du;

int g_errors = 0;

void on_fault(const char* p_message)
{
    std::printf("fault %s\n", p_message);
    ++g_errors;
}

std::vector<uint8_t> unhex(const std::string& h)
{
    std::vector<uint8_t> v;
    std::string digits;
    for (char c : h)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        v.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return v;
}

std::string hex(const uint8_t* p, size_t n)
{
    std::string s;
    char t[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(t, sizeof t, "%02x", p[i]);
        s += t;
    }
    return s;
}

uint32_t num(const std::string& s)
{
    return uint32_t(std::stoul(s, nullptr, 16));
}

uint32_t page_addr(uint32_t page)
{
    return kTxBuf + 128u * ((wlan_mac_sim_peek8(0x40080209u) + page) & 0xFFu);
}

class Tool {
   public:
    Tool()
    {
        os_sim_reset();
        wlan_mac_sim_reset();
        wlan_mac_sim_set_fault_handler(on_fault);
        std::memset(&SysMib, 0, sizeof SysMib);
        std::memset(&SysMib5934D, 0, sizeof SysMib5934D);
        InitFuncPtrTable_5934D_RAM();
        fw_comm_sema = rtos_sema_create_binary();
        InitC2H_5934D_RAM();
        InitRemoteWakeUp();
        InitKeepAlive();
        InitDisconnectDecision();
        InitInactivePS();
        wlan_mac_sim_poke8(WLANFW_REG_HMEBOX_VALID, 0);
        wlan_mac_sim_poke32(WLAN_MAC(0x0A4), 1u << 13);  // the MAC is ready
        wlan_mac_sim_poke8(WLAN_MAC(0x020), 0x04);
        wlan_mac_sim_poke8(WLAN_MAC(0x286), 0x02);  // the receive DMA idle
        for (uint32_t reg : {0x130u, 0x120u, 0x138u}) wlan_reg_write32(WLAN_MAC(reg), 0xFFFFFFFFu);
        irq_register(WLAN_INT_HDL_RAM_5934D, WLAN_IRQ_WLAN, nullptr, WLAN_IRQ_PRIORITY);
        irq_register(FT_INT_HDL_RAM_5934D, WLAN_IRQ_FT, nullptr, WLAN_IRQ_PRIORITY);
        Int_Enable();
        TaskBitMap = 0;
        driver_ = new WlanDriverSim;
    }
    ~Tool() { delete driver_; }
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;

    void run(const std::string& line);

   private:
    static void round() { CommonTaskRound_5934D(); }
    static uint32_t toggles() { return wlan_mac_sim_writes(kWakeToggle); }
    static uint8_t reason() { return wlan_mac_sim_peek8(WLANFW_REG_WAKE_REASON); }

    void h2c(uint8_t id, const std::vector<uint8_t>& bytes);
    void rx(std::istringstream& in);
    void interrupts(const char* what, uint32_t n, uint32_t status, uint8_t bit);

    WlanDriverSim* driver_;
    size_t c2h_seen_ = 0;
    size_t calls_seen_ = 0;
    uint32_t frames_ = 0;
};

void Tool::h2c(uint8_t id, const std::vector<uint8_t>& bytes)
{
    uint8_t payload[WLANFW_H2C_PAYLOAD] = {};
    for (size_t i = 0; i < bytes.size() && i < WLANFW_H2C_PAYLOAD; ++i) payload[i] = bytes[i];
    // the firmware takes each command from its box at the H2C interrupt
    for (int tries = 0; !driver_->send(id, payload); ++tries) {
        if (tries == 4) {
            std::printf("error h2c %02x: the mailbox stays full\n", unsigned(id));
            ++g_errors;
            return;
        }
        wlan_mac_sim_raise8(WLAN_MAC(0x134), 0x10);
        round();
    }
    wlan_mac_sim_raise8(WLAN_MAC(0x134), 0x10);
    round();
}

void Tool::rx(std::istringstream& in)
{
    wlan_rx_inject_opts_t o = {};
    std::string word, frame_hex;
    while (in >> word) {
        const size_t eq = word.find('=');
        if (eq == std::string::npos) {
            frame_hex += word;
            continue;
        }
        const std::string key = word.substr(0, eq);
        const uint8_t v = uint8_t(num(word.substr(eq + 1)));
        if (key == "flags")
            o.wake_flags = v;
        else if (key == "idx")
            o.pattern_idx = v;
        else if (key == "info")
            o.drvinfo_units = v;
        else if (key == "shift")
            o.shift = v;
    }
    const std::vector<uint8_t> frame = unhex(frame_hex);
    const uint32_t before = toggles();
    const int32_t at = wlan_mac_sim_rx_inject(frame.data(), uint32_t(frame.size()), &o);
    if (at < 0) {
        std::printf("rx %u full\n", unsigned(frames_++));
        return;
    }
    round();
    std::printf("rx %u reason=%02x wake=%u toggles=%u drop=%04x rp=%04x pending=%u\n",
                unsigned(frames_++), unsigned(reason()), unsigned(SysMib.wow_wake_state & 0x01u),
                unsigned(toggles() - before),
                unsigned(wlan_mac_sim_peek8(0x40080284u) | wlan_mac_sim_peek8(0x40080285u) << 8),
                unsigned(wlan_mac_sim_peek8(0x4008011Eu) | wlan_mac_sim_peek8(0x4008011Fu) << 8),
                unsigned(wlan_mac_sim_peek8(0x40080287u)));
}

void Tool::interrupts(const char* what, uint32_t n, uint32_t status, uint8_t bit)
{
    for (uint32_t i = 0; i < n; ++i) {
        const size_t sent = wlan_mac_sim_tx_count();
        const uint32_t before = toggles();
        wlan_mac_sim_raise8(status, bit);
        round();
        std::printf("%s %u sent=%u toggles=%u reason=%02x\n", what, unsigned(i),
                    unsigned(wlan_mac_sim_tx_count() - sent), unsigned(toggles() - before),
                    unsigned(reason()));
    }
}

void Tool::run(const std::string& line_in)
{
    std::string line = line_in.substr(0, line_in.find('#'));
    std::istringstream in(line);
    std::string cmd;
    if (!(in >> cmd)) return;
    std::string a, rest;
    if (cmd == "reg") {
        in >> a;
        uint32_t addr = num(a);
        std::string b;
        while (in >> b) wlan_mac_sim_poke8(addr++, uint8_t(num(b)));
    } else if (cmd == "page" || cmd == "pkt") {
        in >> a;
        std::getline(in, rest);
        const std::vector<uint8_t> bytes = unhex(rest);
        uint32_t addr = page_addr(num(a));
        if (cmd == "pkt") {
            for (unsigned i = 0; i < 40; ++i) wlan_mac_sim_poke8(addr + i, 0);
            wlan_mac_sim_poke8(addr, uint8_t(bytes.size()));
            wlan_mac_sim_poke8(addr + 1, uint8_t(bytes.size() >> 8));
            addr += 40;
        }
        for (uint8_t b : bytes) wlan_mac_sim_poke8(addr++, b);
    } else if (cmd == "h2c") {
        in >> a;
        std::getline(in, rest);
        h2c(uint8_t(num(a)), unhex(rest));
    } else if (cmd == "rx") {
        rx(in);
    } else if (cmd == "tbtt") {
        in >> a;
        interrupts("tbtt", num(a), WLAN_MAC(0x136), 0x02);
    } else if (cmd == "irq") {
        std::string bits;
        in >> a >> bits;
        wlan_mac_sim_raise8(num(a), uint8_t(num(bits)));
        round();
    } else if (cmd == "tick") {
        in >> a;
        const size_t sent = wlan_mac_sim_tx_count();
        const uint32_t before = toggles();
        for (uint32_t i = 0; i < num(a); ++i) {
            wlan_mac_sim_raise8(WLAN_MAC(0x13C), 0x01);
            round();
        }
        std::printf("tick %x sent=%u toggles=%u reason=%02x\n", unsigned(num(a)),
                    unsigned(wlan_mac_sim_tx_count() - sent), unsigned(toggles() - before),
                    unsigned(reason()));
    } else if (cmd == "c2h") {
        const std::vector<C2H_EVT_HDR> got = driver_->received();
        for (; c2h_seen_ < got.size(); ++c2h_seen_) {
            const C2H_EVT_HDR& r = got[c2h_seen_];
            const size_t n = r.cmd_len < WLANFW_C2H_CONTENT ? r.cmd_len : WLANFW_C2H_CONTENT;
            std::printf("c2h id=%02x seq=%02x len=%02x %s\n", unsigned(r.cmd_id),
                        unsigned(r.cmd_seq), unsigned(r.cmd_len), hex(r.content, n).c_str());
        }
    } else if (cmd == "print") {
        std::string n;
        in >> a >> n;
        std::vector<uint8_t> bytes(num(n));
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = wlan_mac_sim_peek8(num(a) + uint32_t(i));
        std::printf("reg %08x %s\n", unsigned(num(a)), hex(bytes.data(), bytes.size()).c_str());
    } else if (cmd == "trace") {
        in >> a;
        const size_t n = wlan_rom_sim_call_count();
        for (; calls_seen_ < n; ++calls_seen_) {
            const std::string c = wlan_rom_sim_call(calls_seen_);
            if (c.compare(0, a.size(), a) == 0) std::printf("call %s\n", c.c_str());
        }
    } else if (cmd == "timer") {
        in >> a;
        uint32_t left = 0;
        const int on = wlan_rom_sim_sw_timer(uint8_t(num(a)), &left);
        std::printf("timer %u on=%d left=%u\n", unsigned(num(a)), on, unsigned(left));
    } else {
        std::printf("error unknown command %s\n", cmd.c_str());
        ++g_errors;
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    Tool* tool = new Tool;
    if (argc > 1 && !wlan_mac_sim_tx_pcap(argv[1])) {
        std::fprintf(stderr, "wlanfw_wow_tool: cannot write %s\n", argv[1]);
        return 2;
    }
    std::string line;
    while (std::getline(std::cin, line)) tool->run(line);
    std::printf("done tx=%u\n", unsigned(wlan_mac_sim_tx_count()));
    if (!wlan_mac_sim_tx_pcap(nullptr)) {
        std::fprintf(stderr, "wlanfw_wow_tool: the pcap file is incomplete\n");
        return 2;
    }
    delete tool;
    return g_errors ? 1 : 0;
}
