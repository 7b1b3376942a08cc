// A scripted probe behind the dispatcher for the probe-layer unit tests (every platform): it
// stores register writes, answers register reads from what was stored (or from a test's
// script), keeps probe memory, and records every operation and every wait in one event list.
// A rising bit 0 of register 22 is a scan start: the probe records the scan and runs the
// test's `on_start` (by default: done, with `capture` in 36..39); 22 with bit 1 set takes an
// EJTAG ALL segment (status bit 2 clears), 3 then 1 asks for the next (`on_continue`), bit 0
// clear ends the scan (status bits 0..2 clear).
#ifndef PROBE_FAKE_PROBE_H
#define PROBE_FAKE_PROBE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "zor_ep_global.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_pending_hooks.h"
#include "zor_ep_probe_ctl.h"
#include "zor_ep_probe_mips.h"

namespace fake {

struct Event {
    enum Kind { RegWr, RegRd, Sleep, WordWr, WordRd, BlockWr, BlockRd } kind;
    unsigned a = 0, b = 0;  // register/address, value/length
    int link = 0;           // which fake (0 the main one)
    bool operator==(const Event& o) const { return kind == o.kind && a == o.a && b == o.b; }
};

inline std::string str(const Event& e)
{
    static const char* const k[] = {"W", "R", "S", "MW", "MR", "BW", "BR"};
    return std::string(k[e.kind]) + "(" + std::to_string(e.a) + "," + std::to_string(e.b) + ")";
}
inline std::ostream& operator<<(std::ostream& os, const Event& e)
{
    return os << str(e);
}

inline Event W(unsigned reg, unsigned v)
{
    return {Event::RegWr, reg, v, 0};
}
inline Event R(unsigned reg)
{
    return {Event::RegRd, reg, 0, 0};
}
inline Event S(unsigned ms)
{
    return {Event::Sleep, ms, 0, 0};
}
// The traffic of the MIPS PrAcc polling switch with register 13 holding `reg13` before it: the
// stop (register 14 reading idle at once) and the start (on an EJTAG version below 2.5).
inline std::vector<Event> polling_stop(unsigned reg13)
{
    return {R(13), W(13, reg13 & ~1u), R(14), S(2)};
}
inline std::vector<Event> polling_start(unsigned reg13)
{
    return {R(13), W(13, reg13 | 1u), S(1)};
}

// One scan as the probe saw it start.
struct Scan {
    unsigned cmd = 0;     // register 23
    unsigned ir20 = 0;    // register 20
    unsigned tdi = 0;     // 24..27
    unsigned tdi_hi = 0;  // 64..67
    unsigned dr_len = 0;  // 28
    unsigned ctl = 0;     // the start value of 22
};

class Probe {
   public:
    unsigned char regs[256] = {};
    std::map<unsigned, unsigned> mem;
    std::vector<Event> events;
    std::vector<Scan> scans;
    unsigned capture = 0;  // the default start puts this word into 36..39
    unsigned corrupt = 0;  // a probe word that reads back with every bit inverted (0: none)
    // Hooks: a scan starts; 22 goes 3 -> 1 (the next EJTAG ALL segment); a register read
    // (return -1 to answer from the stored value).
    std::function<void(Probe&)> on_start;
    std::function<void(Probe&)> on_continue;
    std::function<int(Probe&, unsigned reg)> on_read;
    int id = 0;

    void set_word(unsigned first, unsigned v)
    {
        for (unsigned i = 0; i < 4; ++i) regs[first + i] = (unsigned char)(v >> (8 * i));
    }
    unsigned get(unsigned addr) { return corrupt && addr == corrupt ? ~mem[addr] : mem[addr]; }
    unsigned word(unsigned first) const
    {
        unsigned v = 0;
        for (unsigned i = 0; i < 4; ++i) v |= (unsigned)regs[first + i] << (8 * i);
        return v;
    }

    void write_reg(unsigned reg, unsigned value)
    {
        reg &= 0xFF;
        value &= 0xFF;
        events.push_back({Event::RegWr, reg, value, id});
        const unsigned old = regs[reg];
        regs[reg] = (unsigned char)value;
        if (reg != 22) return;
        if ((value & 1) && !(old & 1)) {
            Scan s;
            s.cmd = regs[23];
            s.ir20 = regs[20];
            s.tdi = word(24);
            s.tdi_hi = word(64);
            s.dr_len = regs[28];
            s.ctl = value;
            scans.push_back(s);
            if (on_start)
                on_start(*this);
            else {
                set_word(36, capture);
                regs[48] |= 1;
            }
        } else if (!(value & 1)) {
            regs[48] &= (unsigned char)~7u;
        } else if (value & 2) {
            regs[48] &= (unsigned char)~4u;  // the segment was taken
        } else if ((old & 2) && !(value & 2) && on_continue) {
            on_continue(*this);
        }
    }
    unsigned char read_reg(unsigned reg)
    {
        reg &= 0xFF;
        events.push_back({Event::RegRd, reg, 0, id});
        if (on_read) {
            int v = on_read(*this, reg);
            if (v >= 0) return (unsigned char)v;
        }
        return regs[reg];
    }
    // The register events only, without the reads of `skip` (for sequences with polls).
    std::vector<Event> regs_only(std::initializer_list<unsigned> skip_reads = {}) const
    {
        std::vector<Event> v;
        for (const Event& e : events) {
            if (e.kind == Event::RegRd) {
                bool drop = false;
                for (unsigned s : skip_reads) drop |= e.a == s;
                if (drop) continue;
            }
            if (e.kind == Event::RegWr || e.kind == Event::RegRd || e.kind == Event::Sleep)
                v.push_back(e);
        }
        return v;
    }
    size_t count(Event::Kind k, unsigned a) const
    {
        size_t n = 0;
        for (const Event& e : events) n += e.kind == k && e.a == a;
        return n;
    }
};

// The fakes in use, by dispatcher link: 0 USB (and everything else), 1 virtual probe.
inline Probe*& slot(int i)
{
    static Probe* p[2] = {nullptr, nullptr};
    return p[i];
}

template <int I>
struct Ops {
    static Probe& p() { return *slot(I); }
    static BOOL init() { return 1; }
    static BOOL mem_test() { return 1; }
    static unsigned char rd_reg(unsigned int r) { return p().read_reg(r); }
    static BOOL wr_reg(unsigned int r, unsigned int v)
    {
        p().write_reg(r, v);
        return 1;
    }
    static BOOL burst(unsigned int first, unsigned char* buf, unsigned int n)
    {
        for (unsigned i = 0; i < n; ++i) buf[i] = p().read_reg(first + i);
        return 1;
    }
    static BOOL wr_mem(spp_sec_tp* s)
    {
        for (unsigned i = 0; i < s->size; ++i) {
            unsigned a = s->probe_addr + 4 * i;
            if (s->write) {
                p().events.push_back({Event::WordWr, a, s->addr_src[i], I});
                p().mem[a] = s->addr_src[i];
            } else {
                p().events.push_back({Event::WordRd, a, 0, I});
                s->addr_src[i] = p().get(a);
            }
        }
        return 1;
    }
    static BOOL block_write(spp_sec_tp* s)
    {
        p().events.push_back({Event::BlockWr, s->probe_addr, s->size, I});
        for (unsigned i = 0; i < s->size; ++i) p().mem[s->probe_addr + 4 * i] = s->addr_src[i];
        return 1;
    }
    static BOOL block_read(spp_sec_tp* s)
    {
        p().events.push_back({Event::BlockRd, s->probe_addr, s->size, I});
        for (unsigned i = 0; i < s->size; ++i) s->addr_src[i] = p().get(s->probe_addr + 4 * i);
        return 1;
    }
    static BOOL wr_2(unsigned a1, unsigned v1, unsigned a2, unsigned v2)
    {
        unsigned w[1] = {v1};
        spp_sec_tp s = {a1, w, 1, 1};
        (void)wr_mem(&s);
        w[0] = v2;
        s.probe_addr = a2;
        (void)wr_mem(&s);
        return 1;
    }
    static BOOL wr_all(zor_ep_pc_dr_tp* b)
    {
        for (unsigned i = 0; i < b->size; ++i) {
            if (b->data_reg) {
                unsigned w[1] = {b->data[i]};
                spp_sec_tp s = {b->addr[i], w, 1, 1};
                (void)wr_mem(&s);
            } else {
                p().write_reg(b->addr[i], b->data[i]);
            }
        }
        return 1;
    }
    static unsigned char wr_sel(spp_sec_tp* s, zor_ep_pc_dr_tp* b, unsigned int reg)
    {
        if (s && s->size) (void)block_write(s);
        for (unsigned i = 0; i < b->size; ++i) p().write_reg(b->addr[i], b->data[i]);
        return p().read_reg(reg);
    }
    static BOOL wr_sel2(spp_sec_tp* s, zor_ep_pc_dr_tp* b, unsigned int first, unsigned int n,
                        unsigned char* buf)
    {
        if (s && s->size) (void)block_write(s);
        for (unsigned i = 0; i < b->size; ++i) p().write_reg(b->addr[i], b->data[i]);
        return burst(first, buf, n);
    }
    static BOOL link_data(spp_sec_tp* s, unsigned int addr, unsigned int value)
    {
        (void)block_write(s);
        unsigned w[1] = {value};
        spp_sec_tp c = {addr, w, 1, 1};
        return wr_mem(&c);
    }
    static const zor_ep_link_ops* table()
    {
        static const zor_ep_link_ops t = {I == 0 ? "fake" : "fake-virtual",
                                          init,
                                          mem_test,
                                          rd_reg,
                                          wr_reg,
                                          burst,
                                          wr_mem,
                                          block_write,
                                          block_read,
                                          wr_2,
                                          wr_all,
                                          wr_sel,
                                          wr_sel2,
                                          link_data};
        return &t;
    }
};

inline void record_sleep(unsigned ms)
{
    if (Probe* p = slot(0)) p->events.push_back({Event::Sleep, ms, 0, 0});
}
// Slot 0 on the USB link with the fake behind it (and a second fake as the virtual probe);
// waits are recorded, not slept.
class ProbeTest : public ::testing::Test {
   protected:
    void SetUp() override
    {
        acc_num = 0;
        zor_ep_conf_set_defaults(0);
        config[0].if_type = ZOR_EP_IF_USB;
        config[0].virtual_jtag_en = 0;
        config[0].quit_dead_without_input = 1;
        config[0].error_no_exit = 1;  // a fatal exit returns, so the tests see what follows
        config[0].wr_dbg2file = 0;
        config[0].log_file_hdl = nullptr;
        config[0].fpga_ver = 0x30;
        probe = Probe();
        inner = Probe();
        slot(0) = &probe;
        slot(1) = &inner;
        inner.id = 1;
        zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_USB, Ops<0>::table());
        zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_NIC, Ops<0>::table());
        zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_VIRTUAL, Ops<1>::table());
        zor_ep_plat_set_sleep_hook(record_sleep);
    }
    void TearDown() override
    {
        for (int id = 0; id < ZOR_EP_LINK_COUNT; ++id)
            zor_ep_pc_dr_set_link_override((zor_ep_link_id)id, nullptr);
        zor_ep_plat_set_sleep_hook(nullptr);
        if (log_ != nullptr) std::fclose(log_);
        log_ = nullptr;
        config[0].log_file_hdl = nullptr;
        config[0].wr_dbg2file = 0;
        slot(0) = slot(1) = nullptr;
    }
    // The slot's log goes to a temporary file; log_text() returns what it holds.
    void with_log()
    {
        log_ = std::tmpfile();
        ASSERT_NE(log_, nullptr);
        config[0].log_file_hdl = log_;
        config[0].wr_dbg2file = 1;
    }
    std::string log_text()
    {
        std::string s;
        if (log_ == nullptr) return s;
        std::fflush(log_);
        std::rewind(log_);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, log_)) > 0) s.append(buf, n);
        std::fseek(log_, 0, SEEK_END);
        return s;
    }

    Probe probe;
    Probe inner;

   private:
    FILE* log_ = nullptr;
};

}  // namespace fake

#endif
