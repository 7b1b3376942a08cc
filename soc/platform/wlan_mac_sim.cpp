// The WLAN register model of the Linux builds: the windows of the low-power core's map that
// the firmware touches, with the behaviour the firmware relies on (see wlan_mac_sim.h).

#include "wlan_mac_sim.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include "os_sim.h"
#include "wlan_reg.h"
#include "wlan_rtos.h"

// The MAC's DMA engine (wlan_mac_dma_sim.cpp): whether it is on, and its hooks.
bool wlan_mac_dma_sim_on();
void wlan_mac_dma_sim_index_written(uint32_t off);
void wlan_mac_dma_sim_beacon_start();
void wlan_mac_dma_sim_clear();
// The receive FIFO and the reserved-page transmissions (wlan_wow_sim.cpp).
void wlan_wow_sim_written(uint32_t addr, uint32_t value, unsigned n);
void wlan_wow_sim_clear();

namespace {

struct Window {
    uint32_t base;
    uint32_t size;
    std::vector<uint8_t> bytes;
};

struct Line {
    bool enabled = false;
    irq_handler_t handler = nullptr;
    void* data = nullptr;
    uint32_t priority = 0;
    uint32_t calls = 0;
};

struct Stuck {
    uint8_t mask;
    uint8_t value;
};

struct Answer {
    uint32_t reads_left;
    uint8_t value;
};

struct Model {
    std::recursive_mutex m;
    std::map<uint32_t, Answer> answers;  // a byte the chip changes after some reads
    std::vector<Window> windows;
    std::map<uint32_t, Stuck> stuck;
    std::map<uint32_t, uint32_t> reads;
    std::map<uint32_t, uint32_t> writes;
    std::map<uint64_t, uint32_t> writes_of;  // addr << 8 | value
    uint64_t extra_us = 0;                   // microseconds beyond the OS layer's clock
    uint64_t selfclear_at = 0;               // 0x020 bit 0
    uint64_t hioe_busy_until = 0;
    Line lines[32];
    uint32_t yields = 0;
    std::map<uint16_t, uint32_t> timer_count;
    std::map<uint16_t, uint32_t> timer_arms;
    std::map<uint16_t, uint64_t> timer_due;   // general timers running: when they expire
    std::map<uint32_t, uint32_t> hioe_saved;  // the engine's own copy of the described registers
    uint32_t nvic_enabled[16] = {};
    uint32_t nvic_pending[16] = {};
    uint32_t mpu_region[8][2] = {};
    std::vector<std::pair<uint32_t, uint32_t>> scb_log;
    bool aon_timer_on = false;
    uint64_t aon_timer_start = 0;
    wlan_sim_fault_fn fault = nullptr;
};

Model& model()
{
    static Model* m = [] {
        auto* md = new Model;
        const uint32_t spans[][2] = {
            {0x40080000u, 0x4000u}, {0x40090000u, 0x8000u}, {0x400A0000u, 0x4000u},
            {0x400B0000u, 0x1000u}, {0x40000000u, 0x1000u}, {0x48000000u, 0x1000u},
            {0x000C0000u, 0x1000u}, {0xE000E000u, 0x1000u}, {0x40100000u, 0x100u},
            {0x48002000u, 0x1000u}, {0x48006000u, 0x100u},  {0xC0000000u, 0x1000u}};
        for (const auto& s : spans) md->windows.push_back({s[0], s[1], std::vector<uint8_t>(s[1])});
        return md;
    }();
    return *m;
}

thread_local int t_in_isr = 0;

constexpr uint32_t kMac = 0x40080000u;

// what: "read outside the register windows" and the like; the address follows it.
void fault(const char* what, uint32_t addr)
{
    char text[160];
    std::snprintf(text, sizeof text, "%s at 0x%08" PRIX32, what, addr);
    Model& md = model();
    if (md.fault) {
        md.fault(text);
        return;
    }
    std::fprintf(stderr, "wlan register model: %s\n", text);
    std::abort();
}

uint8_t* cell(uint32_t addr)
{
    for (Window& w : model().windows)
        if (addr >= w.base && addr - w.base < w.size) return &w.bytes[addr - w.base];
    return nullptr;
}

uint64_t now_us()
{
    return os_sim_now_ms() * 1000u + model().extra_us;
}

// 32.768 kHz ticks of the always-on timer since it was switched on.
uint32_t aon_ticks()
{
    Model& md = model();
    return uint32_t((now_us() - md.aon_timer_start) * 32768u / 1000000u);
}

bool w1c(uint32_t addr)
{
    const uint32_t off = addr - kMac;
    if (addr < kMac || off >= 0x4000u) return false;
    return (off >= 0x124 && off <= 0x127) || (off >= 0x134 && off <= 0x137) ||
           (off >= 0x13C && off <= 0x13F) || off == 0x1CC ||
           (wlan_mac_dma_sim_on() &&
            ((off >= 0x0B4 && off <= 0x0B7) || (off >= 0x3E8 && off <= 0x3EB)));
}

uint32_t raw32(uint32_t addr)
{
    uint32_t v = 0;
    for (unsigned i = 0; i < 4; ++i) {
        uint8_t* c = cell(addr + i);
        v |= uint32_t(c ? *c : 0) << (8 * i);
    }
    return v;
}

uint8_t read_byte(uint32_t addr)
{
    Model& md = model();
    uint8_t* c = cell(addr);
    if (!c) {
        fault("read outside the register windows", addr);
        return 0;
    }
    if (addr == kMac + 0x020 && (*c & 1u) && now_us() >= md.selfclear_at) *c &= 0xFEu;
    if (addr == kMac + 0x1B3) {
        if (now_us() >= md.hioe_busy_until)
            *c &= 0x7Fu;
        else
            *c |= 0x80u;
    }
    if (addr >= kMac + 0x560 && addr < kMac + 0x568)
        *c = uint8_t(now_us() >> (8 * (addr - kMac - 0x560)));
    if (addr >= 0x48000034u && addr < 0x48000038u && md.aon_timer_on)
        *c = uint8_t(aon_ticks() >> (8 * (addr - 0x48000034u)));
    auto an = md.answers.find(addr);
    if (an != md.answers.end()) {
        if (an->second.reads_left == 0) {
            *c = an->second.value;
            md.answers.erase(an);
        } else {
            --an->second.reads_left;
        }
    }
    uint8_t v = *c;
    auto it = md.stuck.find(addr);
    if (it != md.stuck.end())
        v = uint8_t((v & ~it->second.mask) | (it->second.value & it->second.mask));
    return v;
}

uint32_t status_of(uint32_t irq)
{
    if (irq == 26)
        return (raw32(kMac + 0x134) & raw32(kMac + 0x130)) |
               (raw32(kMac + 0x124) & raw32(kMac + 0x120));
    if (irq == 27) return raw32(kMac + 0x13C) & raw32(kMac + 0x138);
    return 0;
}

// Calls the handler of each enabled line with enabled status pending (outside the model lock).
void deliver()
{
    Model& md = model();
    for (uint32_t irq : {26u, 27u}) {
        irq_handler_t h;
        void* data;
        {
            std::lock_guard<std::recursive_mutex> lk(md.m);
            Line& l = md.lines[irq];
            if (!l.enabled || !l.handler || t_in_isr || status_of(irq) == 0) continue;
            h = l.handler;
            data = l.data;
            ++l.calls;
        }
        ++t_in_isr;
        h(data);
        --t_in_isr;
    }
}

void write_byte(uint32_t addr, uint8_t v)
{
    Model& md = model();
    uint8_t* c = cell(addr);
    if (!c) {
        fault("write outside the register windows", addr);
        return;
    }
    ++md.writes[addr];
    ++md.writes_of[uint64_t(addr) << 8 | v];
    if (w1c(addr)) {
        *c &= uint8_t(~v);
        return;
    }
    *c = v;
    // a write of a mailbox's id byte: the box holds a command, and the H2C status bit is set
    if (addr >= kMac + 0x1D0 && addr < kMac + 0x1E0 && (addr - kMac - 0x1D0) % 4 == 0)
        *cell(kMac + 0x1CC) |= uint8_t(0x10u | (1u << ((addr - kMac - 0x1D0) / 4)));
    if (addr == kMac + 0x020 && (v & 1u)) md.selfclear_at = now_us() + 2;
    if (addr == kMac + 0x1B2) md.hioe_busy_until = now_us() + 50;
    // a general timer's control byte cleared: the timer stops
    if (v == 0 && addr >= kMac + 0x153 && addr <= kMac + 0x16B && (addr - kMac - 0x153) % 4 == 0)
        md.timer_due.erase(uint16_t(addr - kMac - 3));
}

bool irq_register_area(uint32_t addr)
{
    return addr >= kMac + 0x120 && addr < kMac + 0x140;
}

void raw_write32(uint32_t addr, uint32_t v)
{
    for (unsigned i = 0; i < 4; ++i) {
        uint8_t* c = cell(addr + i);
        if (!c) {
            fault("DDMA or HIOE access outside the register windows", addr + i);
            return;
        }
        *c = uint8_t(v >> (8 * i));
    }
}

// The MAC's DDMA engine: 0x1100 source, 0x1104 destination, 0x1108 start (bit 31) and length.
void ddma_start(uint32_t ctrl)
{
    if (!(ctrl & 0x80000000u)) return;
    const uint32_t src = raw32(kMac + 0x1100), dst = raw32(kMac + 0x1104);
    const uint32_t len = ctrl & 0x00FFFFFFu;
    for (uint32_t i = 0; i < len; ++i) {
        uint8_t* from = cell(src + i);
        uint8_t* to = cell(dst + i);
        if (!from || !to) {
            fault("DDMA copy outside the register windows", from ? dst + i : src + i);
            return;
        }
        *to = *from;
    }
    raw_write32(kMac + 0x1108, len);  // done: bit 31 clear
}

// The HIOE engine: the descriptors from word 0x1B0 to word 0x1B1 of the retention RAM; command
// 1 keeps the described registers, command 2 writes them back (byte masks as described).
void hioe_command(uint8_t command)
{
    Model& md = model();
    const uint32_t first = *cell(kMac + 0x1B0), last = *cell(kMac + 0x1B1);
    for (uint32_t idx = first; idx <= last && idx < 0x400u;) {
        const uint32_t d = raw32(0x000C0000u + 4u * idx);
        const uint32_t kind = d & 3u;
        const uint32_t reg = kMac + ((d & 0xFFFFu) >> 2);
        uint32_t bytes = kind == 0 ? 1u : kind == 1 ? 2u : 4u;
        uint32_t enable = kind == 0 ? 1u : kind == 1 ? 3u : 0u;
        uint8_t bitmask = kind == 0 ? uint8_t(d >> 24) : 0xFFu;
        if (kind == 2) enable = (raw32(0x000C0000u + 4u * (idx + 1)) >> 16) & 0xFu;
        for (uint32_t b = 0; b < bytes; ++b) {
            if (!(enable & (1u << b))) continue;
            uint8_t* c = cell(reg + b);
            if (!c) {
                fault("HIOE descriptor outside the register windows", reg + b);
                return;
            }
            const uint32_t key = (idx << 2) | b;
            if (command == 1)
                md.hioe_saved[key] = *c;
            else if (command == 2 && md.hioe_saved.count(key))
                *c = uint8_t((*c & ~bitmask) | (md.hioe_saved[key] & bitmask));
        }
        idx += kind == 2 ? 2u : 1u;
    }
}

// The SCB's interrupt controller, SysTick and MPU as the ARMv8-M Architecture Reference Manual
// gives them: set/clear pairs, the region number selecting the banked MPU registers.
void scb_write(uint32_t addr, uint32_t v)
{
    Model& md = model();
    md.scb_log.emplace_back(addr, v);
    auto mirror = [&](uint32_t base_set, uint32_t base_clear, uint32_t* state, uint32_t n) {
        raw_write32(base_set + 4u * n, state[n]);
        raw_write32(base_clear + 4u * n, state[n]);
    };
    if (addr >= 0xE000E100u && addr < 0xE000E140u) {
        const uint32_t n = (addr - 0xE000E100u) / 4u;
        md.nvic_enabled[n] |= v;
        mirror(0xE000E100u, 0xE000E180u, md.nvic_enabled, n);
    } else if (addr >= 0xE000E180u && addr < 0xE000E1C0u) {
        const uint32_t n = (addr - 0xE000E180u) / 4u;
        md.nvic_enabled[n] &= ~v;
        mirror(0xE000E100u, 0xE000E180u, md.nvic_enabled, n);
    } else if (addr >= 0xE000E200u && addr < 0xE000E240u) {
        const uint32_t n = (addr - 0xE000E200u) / 4u;
        md.nvic_pending[n] |= v;
        mirror(0xE000E200u, 0xE000E280u, md.nvic_pending, n);
    } else if (addr >= 0xE000E280u && addr < 0xE000E2C0u) {
        const uint32_t n = (addr - 0xE000E280u) / 4u;
        md.nvic_pending[n] &= ~v;
        mirror(0xE000E200u, 0xE000E280u, md.nvic_pending, n);
    } else if (addr == 0xE000E018u) {
        raw_write32(addr, 0);  // SysTick: any write clears the current value
    } else if (addr == 0xE000ED98u) {
        const uint32_t r = v & 7u;
        raw_write32(0xE000ED9Cu, md.mpu_region[r][0]);
        raw_write32(0xE000EDA0u, md.mpu_region[r][1]);
    } else if (addr == 0xE000ED9Cu || addr == 0xE000EDA0u) {
        md.mpu_region[raw32(0xE000ED98u) & 7u][addr == 0xE000EDA0u] = v;
    }
}

// The security CAM's indirect access: 0x670-0x671 the word address (entry x 8 + word), 0x672
// 1 write / 0 read, a write of 0x673 with bit 7 starts it; the data 0x674-0x677 in, 0x678-0x67B
// out; the words live in the direct window 0x40081A00. Word 0 of entries 4-31 keeps no bits
// 8-14. The command register keeps what was written (the driver's tests read it back).
void cam_command()
{
    uint8_t* start = cell(kMac + 0x673);
    if (!(*start & 0x80u)) return;
    const uint32_t word = (uint32_t(*cell(kMac + 0x671) & 1u) << 8) | *cell(kMac + 0x670);
    const uint32_t at = 0x40081A00u + 4u * word;
    if (*cell(kMac + 0x672) == 1) {
        uint32_t v = raw32(kMac + 0x674);
        if (word % 8u == 0 && word / 8u > 3u) v &= 0xFFFF80FFu;
        raw_write32(at, v);
    } else {
        raw_write32(kMac + 0x678, raw32(at));
    }
}

void write_n(uint32_t addr, uint32_t value, unsigned n)
{
    {
        std::lock_guard<std::recursive_mutex> lk(model().m);
        Model& md = model();
        if (addr == 0xE000ED04u && (value & 0x10000000u)) ++md.yields;
        for (unsigned i = 0; i < n; ++i) write_byte(addr + i, uint8_t(value >> (8 * i)));
        if (addr == kMac + 0x1108 && n == 4) ddma_start(value);
        if (addr == kMac + 0x1B2) hioe_command(uint8_t(value));
        if (addr <= kMac + 0x673 && addr + n > kMac + 0x673) cam_command();
        if (addr >= 0xE000E000u && addr < 0xE000F000u && n == 4) scb_write(addr, value);
        if (addr == 0x48000030u && n == 4) {
            const bool on = (value & 0x80000000u) != 0;
            if (on && !md.aon_timer_on) md.aon_timer_start = now_us();
            md.aon_timer_on = on;
        }
    }
    if (irq_register_area(addr)) deliver();
    wlan_wow_sim_written(addr, value, n);
    // the host index of a transmit ring moved: the DMA engine follows it
    if (addr >= kMac + 0x3A0 && addr < kMac + 0x3BC && (addr - kMac) % 4 == 0 &&
        (addr - kMac) != 0x3B4)
        wlan_mac_dma_sim_index_written(addr - kMac);
    if (addr <= kMac + 0x383 && addr + n > kMac + 0x383 &&
        (value >> (8 * (kMac + 0x383 - addr)) & 0x10u))
        wlan_mac_dma_sim_beacon_start();
}

// The coexistence timer the ROM arms, kept beside the general timers under its own key.
constexpr uint16_t kCoexTimer = 0x16C;

// Expired general timers raise their FT status bit (0x150 + 4n: bit n of 0x13C); the always-on
// timer at its count sets wake reason 2.
void run_timers()
{
    Model& md = model();
    {
        std::lock_guard<std::recursive_mutex> lk(md.m);
        const uint64_t now = now_us();
        for (auto it = md.timer_due.begin(); it != md.timer_due.end();) {
            if (it->second > now) {
                ++it;
                continue;
            }
            if (it->first == kCoexTimer) {
                *cell(kMac + 0x13F) |= 0x80u;  // general timer 6: FT status byte 3 bit 7
            } else {
                const uint32_t n = (it->first - 0x150u) / 4u;
                *cell(kMac + 0x13C) |= uint8_t(1u << n);
            }
            it = md.timer_due.erase(it);
        }
        if (md.aon_timer_on && aon_ticks() >= (raw32(0x48000030u) & 0x3FFFFFFFu))
            *cell(0x4800005Cu) |= 0x02u;
    }
    deliver();
}

uint32_t read_n(uint32_t addr, unsigned n)
{
    std::lock_guard<std::recursive_mutex> lk(model().m);
    ++model().reads[addr];
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= uint32_t(read_byte(addr + i)) << (8 * i);
    return v;
}

}  // namespace

// ---- the accessors ------------------------------------------------------------------------

extern "C" uint8_t wlan_reg_read8(uint32_t addr)
{
    return uint8_t(read_n(addr, 1));
}
extern "C" uint16_t wlan_reg_read16(uint32_t addr)
{
    return uint16_t(read_n(addr, 2));
}
extern "C" uint32_t wlan_reg_read32(uint32_t addr)
{
    return read_n(addr, 4);
}
extern "C" void wlan_reg_write8(uint32_t addr, uint8_t value)
{
    write_n(addr, value, 1);
}
extern "C" void wlan_reg_write16(uint32_t addr, uint16_t value)
{
    write_n(addr, value, 2);
}
extern "C" void wlan_reg_write32(uint32_t addr, uint32_t value)
{
    write_n(addr, value, 4);
}
extern "C" uint32_t wlan_reg_in_interrupt(void)
{
    return t_in_isr ? 1u : 0u;
}
extern "C" void wlan_reg_poll_stuck(uint32_t addr, uint32_t polls)
{
    char text[80];
    std::snprintf(text, sizeof text, "a poll that never ended after %" PRIu32 " reads", polls);
    fault(text, addr);
}

namespace {
wlan_sim_delay_hook_fn& delay_hook()
{
    static wlan_sim_delay_hook_fn fn = nullptr;
    return fn;
}
}  // namespace

extern "C" void DelayUs(uint32_t us)
{
    Model& md = model();
    {
        std::lock_guard<std::recursive_mutex> lk(md.m);
        md.extra_us += us;
    }
    // whole milliseconds go to the OS layer's clock when the caller is outside the tasks
    // (from a task os_sim_advance_ms refuses, and the microseconds add up here)
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> lk(md.m);
            if (md.extra_us < 1000) break;
        }
        if (!os_sim_advance_ms(1)) break;
        std::lock_guard<std::recursive_mutex> lk(md.m);
        md.extra_us -= 1000;
    }
    run_timers();
    if (wlan_sim_delay_hook_fn hook = delay_hook()) hook();
}

extern "C" void wlan_mac_sim_set_delay_hook(wlan_sim_delay_hook_fn fn)
{
    delay_hook() = fn;
}

extern "C" void wlan_mac_sim_advance_us(uint32_t us)
{
    DelayUs(us);
}

// ---- interrupt lines ------------------------------------------------------------------------

extern "C" void irq_register(irq_handler_t handler, uint32_t irq, void* p_data, uint32_t priority)
{
    Model& md = model();
    std::lock_guard<std::recursive_mutex> lk(md.m);
    if (irq >= 32) return;
    md.lines[irq].handler = handler;
    md.lines[irq].data = p_data;
    md.lines[irq].priority = priority;
}

extern "C" void irq_enable(uint32_t irq)
{
    {
        std::lock_guard<std::recursive_mutex> lk(model().m);
        if (irq >= 32) return;
        model().lines[irq].enabled = true;
    }
    deliver();
}

extern "C" void irq_disable(uint32_t irq)
{
    std::lock_guard<std::recursive_mutex> lk(model().m);
    if (irq < 32) model().lines[irq].enabled = false;
}

// ---- controls -------------------------------------------------------------------------------

extern "C" void wlan_rom_sim_reset_record(void);
extern "C" void wlan_rtos_sim_reset(void);
// The self-tests' stand-ins (wlan_fwtest_sim.cpp), where the program links them.
extern "C" void wlan_fwtest_sim_reset(void) __attribute__((weak));

// ---- the beacon source ----------------------------------------------------------------------

namespace {

struct BeaconSource {
    bool on = false;
    uint32_t interval_us = 0;
    int32_t offset_us = 0;
    uint32_t jitter_us = 0;
    uint64_t next_tbtt = 0;
    std::mt19937 rng;
};

BeaconSource& beacons()
{
    static BeaconSource* b = new BeaconSource;
    return *b;
}

// The clock moves to t from event to event: each general timer due before t expires at its
// own time.
void step_to(uint64_t t)
{
    for (;;) {
        const uint64_t now = now_us();
        if (now >= t) return;
        uint64_t next = t;
        {
            std::lock_guard<std::recursive_mutex> lk(model().m);
            for (const auto& due : model().timer_due)
                if (due.second > now && due.second < next) next = due.second;
        }
        DelayUs(uint32_t(next - now));
    }
}

}  // namespace

extern "C" void wlan_mac_sim_beacon_source(uint16_t interval_tu, int32_t offset_us,
                                           uint32_t jitter_us, uint32_t seed)
{
    BeaconSource& b = beacons();
    b.on = interval_tu != 0;
    b.interval_us = uint32_t(interval_tu) * 1024u;
    b.offset_us = offset_us;
    b.jitter_us = jitter_us;
    b.rng.seed(seed);
    wlan_mac_sim_poke8(WLAN_MAC(0x554), uint8_t(interval_tu));
    wlan_mac_sim_poke8(WLAN_MAC(0x555), uint8_t(interval_tu >> 8));
    if (b.on) {
        // the first TBTT at least two intervals ahead, so the first early wake lies ahead too
        const uint64_t now = now_us();
        b.next_tbtt = (now / b.interval_us + 2u) * b.interval_us;
    }
}

extern "C" void wlan_mac_sim_beacon_offset(int32_t offset_us)
{
    beacons().offset_us = offset_us;
}

extern "C" uint64_t wlan_mac_sim_run_beacons(uint32_t count)
{
    BeaconSource& b = beacons();
    if (!b.on) return now_us();
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t tbtt = b.next_tbtt;
        b.next_tbtt += b.interval_us;
        // the early wake from the window the firmware programmed (whole ms and eighths)
        const uint32_t early_us = uint32_t(wlan_reg_read16(WLAN_MAC(0x558))) * 1000u +
                                  uint32_t(wlan_mac_sim_peek8(WLAN_MAC(0x5B1)) & 7u) * 125u;
        int32_t jitter = 0;
        if (b.jitter_us) jitter = int32_t(b.rng() % (2u * b.jitter_us + 1u)) - int32_t(b.jitter_us);
        struct Event {
            uint64_t at;
            uint8_t bit;
        } ev[3] = {{tbtt > early_us ? tbtt - early_us : 0, 0x01},
                   {tbtt, 0x02},
                   {uint64_t(int64_t(tbtt) + b.offset_us + jitter), 0x04}};
        if (ev[2].at < ev[1].at) std::swap(ev[1], ev[2]);
        if (ev[1].at < ev[0].at) std::swap(ev[0], ev[1]);
        for (const Event& e : ev) {
            step_to(e.at);
            wlan_mac_sim_raise8(WLAN_MAC(0x136), e.bit);
        }
    }
    return now_us();
}

extern "C" void wlan_mac_sim_reset(void)
{
    Model& md = model();
    beacons().on = false;
    {
        std::lock_guard<std::recursive_mutex> lk(md.m);
        for (Window& w : md.windows) std::fill(w.bytes.begin(), w.bytes.end(), 0);
        md.stuck.clear();
        md.answers.clear();
        md.reads.clear();
        md.writes.clear();
        md.writes_of.clear();
        md.extra_us = 0;
        md.selfclear_at = 0;
        md.hioe_busy_until = 0;
        for (Line& l : md.lines) l = Line{};
        md.yields = 0;
        md.timer_count.clear();
        md.timer_arms.clear();
        md.timer_due.clear();
        md.hioe_saved.clear();
        std::fill(std::begin(md.nvic_enabled), std::end(md.nvic_enabled), 0u);
        std::fill(std::begin(md.nvic_pending), std::end(md.nvic_pending), 0u);
        for (auto& r : md.mpu_region) r[0] = r[1] = 0;
        md.scb_log.clear();
        md.aon_timer_on = false;
        md.aon_timer_start = 0;
    }
    delay_hook() = nullptr;
    wlan_rom_sim_reset_record();
    wlan_rtos_sim_reset();
    wlan_mac_dma_sim_clear();
    wlan_wow_sim_clear();
    if (wlan_fwtest_sim_reset) wlan_fwtest_sim_reset();
}

extern "C" void wlan_mac_sim_set_fault_handler(wlan_sim_fault_fn fn)
{
    model().fault = fn;
}

extern "C" uint8_t wlan_mac_sim_peek8(uint32_t addr)
{
    std::lock_guard<std::recursive_mutex> lk(model().m);
    uint8_t* c = cell(addr);
    if (!c) fault("peek outside the register windows", addr);
    return c ? *c : 0;
}

extern "C" uint32_t wlan_mac_sim_peek32(uint32_t addr)
{
    uint32_t v = 0;
    for (unsigned i = 0; i < 4; ++i) v |= uint32_t(wlan_mac_sim_peek8(addr + i)) << (8 * i);
    return v;
}

extern "C" void wlan_mac_sim_poke8(uint32_t addr, uint8_t value)
{
    std::lock_guard<std::recursive_mutex> lk(model().m);
    uint8_t* c = cell(addr);
    if (!c) {
        fault("poke outside the register windows", addr);
        return;
    }
    *c = value;
}

extern "C" void wlan_mac_sim_poke32(uint32_t addr, uint32_t value)
{
    for (unsigned i = 0; i < 4; ++i) wlan_mac_sim_poke8(addr + i, uint8_t(value >> (8 * i)));
}

extern "C" void wlan_mac_sim_raise8(uint32_t addr, uint8_t bits)
{
    {
        std::lock_guard<std::recursive_mutex> lk(model().m);
        uint8_t* c = cell(addr);
        if (!c) {
            fault("raise outside the register windows", addr);
            return;
        }
        *c |= bits;
    }
    deliver();
}

extern "C" void wlan_mac_sim_stick8(uint32_t addr, uint8_t mask, uint8_t value)
{
    std::lock_guard<std::recursive_mutex> lk(model().m);
    if (mask == 0)
        model().stuck.erase(addr);
    else
        model().stuck[addr] = Stuck{mask, value};
}

extern "C" void wlan_mac_sim_answer8(uint32_t addr, uint32_t reads, uint8_t value)
{
    std::lock_guard<std::recursive_mutex> lk(model().m);
    model().answers[addr] = Answer{reads, value};
}

extern "C" uint32_t wlan_mac_sim_reads(uint32_t addr)
{
    std::lock_guard<std::recursive_mutex> lk(model().m);
    auto it = model().reads.find(addr);
    return it == model().reads.end() ? 0 : it->second;
}

extern "C" uint32_t wlan_mac_sim_writes(uint32_t addr)
{
    std::lock_guard<std::recursive_mutex> lk(model().m);
    auto it = model().writes.find(addr);
    return it == model().writes.end() ? 0 : it->second;
}

extern "C" uint32_t wlan_mac_sim_writes_of(uint32_t addr, uint8_t value)
{
    std::lock_guard<std::recursive_mutex> lk(model().m);
    auto it = model().writes_of.find(uint64_t(addr) << 8 | value);
    return it == model().writes_of.end() ? 0 : it->second;
}

extern "C" uint64_t wlan_mac_sim_now_us(void)
{
    std::lock_guard<std::recursive_mutex> lk(model().m);
    return now_us();
}

extern "C" void wlan_mac_sim_push_report(const uint8_t record[8])
{
    std::lock_guard<std::recursive_mutex> lk(model().m);
    uint8_t* widx = cell(kMac + 0x47E);
    // the MAC skips index 0 on its way round: the firmware stores 0 in place of 15
    const uint8_t next = uint8_t(*widx % 15u + 1u);
    for (unsigned i = 0; i < 8; ++i) *cell(0x400B0000u + 8u * next + i) = record[i];
    *widx = next;
}

extern "C" int wlan_mac_sim_irq_enabled(uint32_t irq)
{
    std::lock_guard<std::recursive_mutex> lk(model().m);
    return irq < 32 && model().lines[irq].enabled;
}

extern "C" void* wlan_mac_sim_irq_handler(uint32_t irq)
{
    std::lock_guard<std::recursive_mutex> lk(model().m);
    return irq < 32 ? reinterpret_cast<void*>(model().lines[irq].handler) : nullptr;
}

extern "C" uint32_t wlan_mac_sim_irq_priority(uint32_t irq)
{
    std::lock_guard<std::recursive_mutex> lk(model().m);
    return irq < 32 ? model().lines[irq].priority : 0;
}

extern "C" uint32_t wlan_mac_sim_irq_calls(uint32_t irq)
{
    std::lock_guard<std::recursive_mutex> lk(model().m);
    return irq < 32 ? model().lines[irq].calls : 0;
}

extern "C" void wlan_mac_sim_run_isr(void (*fn)(void* p), void* p)
{
    ++t_in_isr;
    fn(p);
    --t_in_isr;
}

extern "C" uint32_t wlan_mac_sim_yields(void)
{
    std::lock_guard<std::recursive_mutex> lk(model().m);
    return model().yields;
}

extern "C" void wlan_mac_sim_arm_timer(uint16_t timer_reg, uint32_t count)
{
    std::lock_guard<std::recursive_mutex> lk(model().m);
    model().timer_count[timer_reg] = count;
    ++model().timer_arms[timer_reg];
    if (timer_reg >= 0x150u && timer_reg <= 0x160u && (timer_reg - 0x150u) % 4u == 0)
        model().timer_due[timer_reg] = now_us() + count;
}

extern "C" size_t wlan_mac_sim_scb_log_count(void)
{
    std::lock_guard<std::recursive_mutex> lk(model().m);
    return model().scb_log.size();
}

extern "C" uint32_t wlan_mac_sim_scb_log_addr(size_t index)
{
    std::lock_guard<std::recursive_mutex> lk(model().m);
    return index < model().scb_log.size() ? model().scb_log[index].first : 0;
}

extern "C" uint32_t wlan_mac_sim_scb_log_value(size_t index)
{
    std::lock_guard<std::recursive_mutex> lk(model().m);
    return index < model().scb_log.size() ? model().scb_log[index].second : 0;
}

extern "C" void wlan_mac_sim_scb_log_clear(void)
{
    std::lock_guard<std::recursive_mutex> lk(model().m);
    model().scb_log.clear();
}

extern "C" uint32_t wlan_mac_sim_timer_count(uint16_t timer_reg)
{
    std::lock_guard<std::recursive_mutex> lk(model().m);
    auto it = model().timer_count.find(timer_reg);
    return it == model().timer_count.end() ? 0 : it->second;
}

extern "C" uint32_t wlan_mac_sim_timer_arms(uint16_t timer_reg)
{
    std::lock_guard<std::recursive_mutex> lk(model().m);
    auto it = model().timer_arms.find(timer_reg);
    return it == model().timer_arms.end() ? 0 : it->second;
}

extern "C" void wlan_mac_sim_arm_coex_timer(uint32_t us)
{
    std::lock_guard<std::recursive_mutex> lk(model().m);
    model().timer_count[kCoexTimer] = us;
    ++model().timer_arms[kCoexTimer];
    model().timer_due[kCoexTimer] = now_us() + us;
}

extern "C" uint32_t wlan_mac_sim_coex_timer_us(void)
{
    return wlan_mac_sim_timer_count(kCoexTimer);
}

extern "C" void wlan_mac_sim_txrpt_feed(uint8_t macid, const wlan_txrpt_counts* p_counts)
{
    if (macid >= 16) return;
    bool full = false;
    {
        std::lock_guard<std::recursive_mutex> lk(model().m);
        const uint32_t base = 0x400B0100u + 16u * macid;
        auto add = [&](uint32_t addr, unsigned bytes, uint32_t n) {
            uint32_t v = 0;
            for (unsigned i = 0; i < bytes; ++i) v |= uint32_t(*cell(addr + i)) << (8 * i);
            const uint32_t max = bytes == 2 ? 0xFFFFu : 0xFFu;
            v = v + n > max ? max : v + n;
            if (v == max && n) full = true;
            for (unsigned i = 0; i < bytes; ++i) *cell(addr + i) = uint8_t(v >> (8 * i));
        };
        add(base + 6, 2, p_counts->total);
        add(base + 8, 1, p_counts->drop);
        add(base + 10, 2, p_counts->rty[0]);
        for (unsigned n = 1; n < 5; ++n) add(base + 11 + n, 1, p_counts->rty[n]);
    }
    if (full) wlan_mac_sim_raise8(kMac + 0x137, 0x10);  // TX report counter full
}
