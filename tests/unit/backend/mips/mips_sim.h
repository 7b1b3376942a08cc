// The MIPS back-end's tests run against probesim's in-process link, with a thin interposer
// between the driver and probesim that can stand in for what a test needs the probe or the core
// to answer: the DMA status, a register stuck at a value, the words of EJTAG Control read scans,
// the handler's done word. Everything not scripted is probesim's own answer; every operation
// reaches probesim, whose trace a test reads back.
#ifndef BACKEND_MIPS_SIM_H
#define BACKEND_MIPS_SIM_H

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "inproc.h"
#include "probe.h"
#include "sim_slot.h"
#include "zor_ep_conf.h"
#include "zor_ep_dbg_backend.h"
#include "zor_ep_dbg_mips.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_probe_mips.h"

namespace mipssim {

// What the interposer answers instead of probesim.
struct Script {
    // A register read: the value, or -1 for probesim's.
    std::function<int(unsigned reg)> reg;
    // EJTAG Control read scans in order, then `ctl_rest` (-1: probesim's own values).
    std::deque<unsigned int> ctl;
    long long ctl_rest = -1;
    // A read of the done word: the value, or -1 for probesim's. Reads are counted either way.
    std::function<long long(unsigned long reads)> done;
    unsigned long done_reads = 0;
    // A read of any other probe-memory word: the value, or -1 for probesim's.
    std::function<long long(unsigned int addr)> word;
    unsigned long ctl_reads = 0;
    // Internal: the scan command byte last written and the Control word being read.
    unsigned last_cmd = 0;
    bool ctl_active = false;
    unsigned int ctl_word = 0;
};

inline Script& script()
{
    static Script s;
    return s;
}

inline const zor_ep_link_ops*& base()
{
    static const zor_ep_link_ops* b = nullptr;
    return b;
}

struct Calls {
    static unsigned char rd_reg(unsigned int reg)
    {
        Script& s = script();
        const unsigned r = reg & 0xFF;
        if (s.reg) {
            const int v = s.reg(r);
            if (v >= 0) {
                (void)base()->rd_reg(reg);  // probesim sees (and traces) the read all the same
                return static_cast<unsigned char>(v);
            }
        }
        if (r == ZOR_EP_PREG_RD_BUF11) {
            // The first byte of a captured word: a Control read takes its scripted word.
            constexpr unsigned kCtlRead = ZOR_EP_SCAN_CMD_DR | unsigned{EJTAG_CONTROL_IR};
            const bool ctl_read = s.last_cmd == kCtlRead;
            s.ctl_active = ctl_read && (!s.ctl.empty() || s.ctl_rest >= 0);
            if (ctl_read) ++s.ctl_reads;
            if (s.ctl_active && !s.ctl.empty()) {
                s.ctl_word = s.ctl.front();
                s.ctl.pop_front();
            } else if (s.ctl_active) {
                s.ctl_word = static_cast<unsigned int>(s.ctl_rest);
            }
        }
        if (s.ctl_active && r >= ZOR_EP_PREG_RD_BUF11 && r < ZOR_EP_PREG_RD_BUF11 + 4) {
            (void)base()->rd_reg(reg);
            return static_cast<unsigned char>(s.ctl_word >> (8 * (r - ZOR_EP_PREG_RD_BUF11)));
        }
        return base()->rd_reg(reg);
    }
    static BOOL wr_reg(unsigned int reg, unsigned int value)
    {
        if ((reg & 0xFF) == ZOR_EP_PREG_CMD_CTL2) script().last_cmd = value & 0xFF;
        return base()->wr_reg(reg, value);
    }
    // `single`: a one-word read (the block reads of a verification are probesim's own).
    static void after_read(spp_sec_tp* sec, bool single)
    {
        Script& s = script();
        for (unsigned int i = 0; i < sec->size; ++i) {
            const unsigned int addr = sec->probe_addr + 4 * i;
            if (addr != ZOR_EP_PMEM_DONE_WORD && s.word && single) {
                const long long v = s.word(addr);
                if (v >= 0) sec->addr_src[i] = static_cast<unsigned int>(v);
            }
            if (addr != ZOR_EP_PMEM_DONE_WORD) continue;
            ++s.done_reads;
            if (!s.done) continue;
            const long long v = s.done(s.done_reads);
            if (v >= 0) sec->addr_src[i] = static_cast<unsigned int>(v);
        }
    }
    static BOOL wr_mem(spp_sec_tp* sec)
    {
        const BOOL r = base()->wr_mem(sec);
        if (!sec->write) after_read(sec, sec->size == 1);
        return r;
    }
    static BOOL block_read(spp_sec_tp* sec)
    {
        const BOOL r = base()->block_read(sec);
        after_read(sec, false);
        return r;
    }
    static BOOL wr_all(zor_ep_pc_dr_tp* b)
    {
        if (!b->data_reg)
            for (unsigned int i = 0; i < b->size; ++i)
                if ((b->addr[i] & 0xFF) == ZOR_EP_PREG_CMD_CTL2)
                    script().last_cmd = b->data[i] & 0xFF;
        return base()->wr_all(b);
    }
    static unsigned char wr_sel(spp_sec_tp* s, zor_ep_pc_dr_tp* b, unsigned int reg)
    {
        const unsigned char v = base()->wr_sel(s, b, reg);
        if (script().reg) {
            const int r = script().reg(reg & 0xFF);
            if (r >= 0) return static_cast<unsigned char>(r);
        }
        return v;
    }
    static const zor_ep_link_ops* table(const zor_ep_link_ops* under)
    {
        base() = under;
        static zor_ep_link_ops t;
        t = *under;
        t.name = "probesim, scripted";
        t.rd_reg = rd_reg;
        t.wr_reg = wr_reg;
        t.wr_mem = wr_mem;
        t.block_read = block_read;
        t.wr_all = wr_all;
        t.wr_sel = wr_sel;
        return &t;
    }
};

// probesim with one chain, slot 0 a MIPS slot of `cpu` on the USB link through the interposer,
// no sleeps, a small poll limit, the MIPS back-end installed. Console output is captured.
class Sim {
   public:
    explicit Sim(unsigned gen = 0x16, const std::string& chain = "mips", unsigned cpu = 0x4024,
                 std::vector<std::string> knobs = {})
        : sim_(gen, chain, std::move(knobs))
    {
        script() = Script{};
        // Both views of a slot behind a JTAG-AP reach the same probesim.
        zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_USB, Calls::table(sim_.link.ops()));
        zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_VIRTUAL, Calls::table(sim_.link.ops()));
        saved_tm_out_ = TM_OUT_MAX;
        TM_OUT_MAX = kTmOut;
        zor_ep_dbg_mips_install();
        zor_ep_conf& c = config[0];
        c.cpu_type = cpu;
        c.is_mips = 1;
        c.acc_tap_num = 1;
        c.tap_total_num = 1;
        c.dbg_mes_show = 1;
        c.ejtag_ver = 0x40000000;
        c.ejtag_endian = 1;
        c.tck_enable = 1;
        // The core stands in debug mode, held there by the driver, as after a bring-up.
        c.run = 0;
        // Fields without a default that a test reads back.
        for (int s = 0; s < 4; ++s) {
            config[s].implement_reg[0] = config[s].implement_reg[1] = 0;
            config[s].idcode_reg[0] = config[s].idcode_reg[1] = 0;
            config[s].cpu_detected = 0;
        }
    }
    ~Sim()
    {
        TM_OUT_MAX = saved_tm_out_;
        zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_VIRTUAL, nullptr);
        zor_ep_backend_install(ZOR_EP_FAMILY_MIPS, nullptr);
        script() = Script{};
    }
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;

    static constexpr long kTmOut = 40;

    probesim::Probe& probe() { return sim_.probe; }
    // What sits behind the TAPs ("TAP:mips[,key=value]...", as probesim's --target).
    void targets(const std::vector<std::string>& specs)
    {
        std::vector<probesim::TargetSpec> v;
        std::string err;
        for (const std::string& t : specs) {
            probesim::TargetSpec spec;
            EXPECT_TRUE(probesim::parse_target(t, &spec, &err)) << err;
            v.push_back(spec);
        }
        EXPECT_TRUE(sim_.probe.set_targets(v, &err)) << err;
    }
    probesim::Engine& engine() { return sim_.link.engine(); }
    std::vector<probesim::Command> trace() { return engine().trace(); }
    void clear() { engine().clear_trace(); }
    std::vector<std::pair<unsigned, unsigned>> reg_writes() const { return sim_.reg_writes(); }

    // The word writes to probe memory, in order: (address, value).
    std::vector<std::pair<unsigned, unsigned>> word_writes()
    {
        std::vector<std::pair<unsigned, unsigned>> v;
        for (const probesim::Command& c : trace())
            if (c.code == probesim::kWordWrite)
                for (unsigned k = 0; k < c.repeat; ++k) v.emplace_back(c.addr, c.value);
        return v;
    }
    // Reads of register `reg`.
    size_t reg_reads(unsigned reg)
    {
        size_t n = 0;
        for (const probesim::Command& c : trace())
            n += c.code == probesim::kRegRead && (c.addr & 0xFF) == reg;
        return n;
    }
    // The values written to register `reg`, in order.
    std::vector<unsigned> writes_of(unsigned reg)
    {
        std::vector<unsigned> v;
        for (const auto& [r, val] : reg_writes())
            if (r == reg) v.push_back(val);
        return v;
    }

   private:
    simslot::Sim sim_;
    long saved_tm_out_ = 0;
};

// Runs fn with the console captured; returns what it printed.
template <typename Fn>
std::string captured(Fn fn)
{
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

inline bool has(const std::string& out, const std::string& what)
{
    return out.find(what) != std::string::npos;
}

}  // namespace mipssim

#endif
