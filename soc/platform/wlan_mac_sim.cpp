// The WLAN register model of the Linux builds: the windows of the low-power core's map that
// the firmware touches, with the behaviour the firmware relies on (see wlan_mac_sim.h).

#include "wlan_mac_sim.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "os_sim.h"
#include "wlan_reg.h"
#include "wlan_rtos.h"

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
    wlan_sim_fault_fn fault = nullptr;
};

Model& model()
{
    static Model* m = [] {
        auto* md = new Model;
        const uint32_t spans[][2] = {{0x40080000u, 0x4000u}, {0x40090000u, 0x8000u},
                                     {0x400A0000u, 0x4000u}, {0x400B0000u, 0x1000u},
                                     {0x40000000u, 0x1000u}, {0x48000000u, 0x1000u},
                                     {0x000C0000u, 0x1000u}, {0xE000E000u, 0x1000u}};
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

bool w1c(uint32_t addr)
{
    const uint32_t off = addr - kMac;
    if (addr < kMac || off >= 0x4000u) return false;
    return (off >= 0x124 && off <= 0x127) || (off >= 0x134 && off <= 0x137) ||
           (off >= 0x13C && off <= 0x13F) || off == 0x1CC;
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
}

bool irq_register_area(uint32_t addr)
{
    return addr >= kMac + 0x120 && addr < kMac + 0x140;
}

void write_n(uint32_t addr, uint32_t value, unsigned n)
{
    {
        std::lock_guard<std::recursive_mutex> lk(model().m);
        if (addr == 0xE000ED04u && (value & 0x10000000u)) ++model().yields;
        for (unsigned i = 0; i < n; ++i) write_byte(addr + i, uint8_t(value >> (8 * i)));
    }
    if (irq_register_area(addr)) deliver();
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

extern "C" void wlan_mac_sim_reset(void)
{
    Model& md = model();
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
    }
    wlan_rom_sim_reset_record();
    wlan_rtos_sim_reset();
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
