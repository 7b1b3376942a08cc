// Test support for the breakpoint lists, the download collection and the read replies:
// a recording back-end installed for every family, and fake probe memory behind the slot's
// host link (a small table of words here, or probesim's in-process link on the host).
#ifndef ZOR_TEST_DBG_MEM_SUPPORT_H
#define ZOR_TEST_DBG_MEM_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mem.h"
#include "zor_ep_global.h"
#include "zor_ep_pc_driver.h"

#ifdef ZOR_HAVE_PROBESIM
#include "inproc.h"
#include "probe.h"
#endif

namespace zor_test {

// One request a back-end entry received.
struct call {
    std::string entry;  // "z", "up_z", "up_m", "up_x", "fast_load"
    std::string text;   // rec_buf[0 .. rec_len)
    int rec_len = 0;
    long reply_gap = 0;  // send_buf - rec_buf
};

// A back-end with software-breakpoint insert and remove handlers that keep the slot's list as
// a real back-end does (the remove handler looks the breakpoint up by address and kind and
// refuses when it misses), and write entries that record what they get.
class recording_backend {
   public:
    std::vector<call> calls;
    bool refuse_removes = false;  // every "z" is refused
    BOOL write_result = 1;        // result of the write entries
    size_t reply_size = 3;        // bytes the write entries write into their reply area
    bool in_dmem = false;         // answer of the DMEM window test

    recording_backend()
    {
        ops_.z = &z;
        ops_.up_z = &up_z;
        ops_.up_m = &up_m;
        ops_.up_x = &up_x;
        ops_.fast_load = &fast_load;
        ops_.dmem = &dmem;
        ops_.imem = &imem;
        active() = this;
        for (int f = 0; f < ZOR_EP_FAMILY_COUNT; ++f) saved_[f] = zor_ep_backend_install(f, &ops_);
    }
    ~recording_backend()
    {
        for (int f = 0; f < ZOR_EP_FAMILY_COUNT; ++f) zor_ep_backend_install(f, saved_[f]);
        active() = nullptr;
    }
    recording_backend(const recording_backend&) = delete;
    recording_backend& operator=(const recording_backend&) = delete;

    std::vector<std::string> texts(const std::string& entry) const
    {
        std::vector<std::string> t;
        for (const call& c : calls)
            if (c.entry == entry) t.push_back(c.text);
        return t;
    }

   private:
    zor_ep_backend_ops ops_{};
    const zor_ep_backend_ops* saved_[ZOR_EP_FAMILY_COUNT] = {};

    static recording_backend*& active()
    {
        static recording_backend* a = nullptr;
        return a;
    }
    static void record(const char* entry, gdb_cmd* req)
    {
        call c;
        c.entry = entry;
        c.text.assign(req->rec_buf, static_cast<size_t>(req->rec_len));
        c.rec_len = req->rec_len;
        c.reply_gap = static_cast<long>(req->send_buf - req->rec_buf);
        active()->calls.push_back(c);
    }
    // "zT,AAAAAAAA,K" or "zT,AAAAAAAAAAAAAAAA,K": address and kind.
    static void parse_bp(const gdb_cmd* req, unsigned long long* addr, int* kind)
    {
        const std::string t(req->rec_buf, static_cast<size_t>(req->rec_len));
        const size_t comma = t.find(',', 3);
        *addr = std::stoull(t.substr(3, comma - 3), nullptr, 16);
        *kind = std::stoi(t.substr(comma + 1), nullptr, 16);
    }
    static BOOL z(gdb_cmd* req)
    {
        record("z", req);
        zor_ep_conf& c = zor_ep_cur();
        if (active()->calls.size() > 1000 && c.softbp_header) {
            // A caller that loops on a refused removal: fail, and let it end.
            ADD_FAILURE() << "removal requests repeat without end";
            ZOR_BP_LINK* head = c.softbp_header;
            zor_ep_link_del(&c.softbp_header, &head);
        }
        unsigned long long addr = 0;
        int kind = 0;
        parse_bp(req, &addr, &kind);
        ZOR_BP_LINK* n = req->rec_buf[1] == '0' && !active()->refuse_removes
                             ? zor_ep_link_lookup(c.softbp_header, static_cast<unsigned>(addr),
                                                  kind, static_cast<unsigned>(addr >> 32))
                             : nullptr;
        if (n == nullptr) {
            zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
            return 1;
        }
        zor_ep_link_del(&c.softbp_header, &n);
        --c.softbp_num;
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
        return 1;
    }
    static BOOL up_z(gdb_cmd* req)
    {
        record("up_z", req);
        zor_ep_conf& c = zor_ep_cur();
        unsigned long long addr = 0;
        int kind = 0;
        parse_bp(req, &addr, &kind);
        ZOR_BP_LINK* n = zor_ep_link_create(&c.softbp_header);
        n->addr_data = addr;
        n->len = kind;
        n->instr = 0;
        ++c.softbp_num;
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_OK);
        return 1;
    }
    // A write handler that writes its reply before it reads the text: a reply area inside
    // the text would show in what it records.
    static BOOL write_entry(const char* entry, gdb_cmd* req)
    {
        std::memset(req->send_buf, 'r', active()->reply_size);
        record(entry, req);
        req->send_len = static_cast<int>(active()->reply_size);
        return active()->write_result;
    }
    static BOOL up_m(gdb_cmd* req) { return write_entry("up_m", req); }
    static BOOL up_x(gdb_cmd* req) { return write_entry("up_x", req); }
    static BOOL fast_load(gdb_cmd* req) { return write_entry("fast_load", req); }
    static BOOL dmem(unsigned int, int) { return active()->in_dmem; }
    static BOOL imem(unsigned int, int) { return 0; }
};

// ---- probe memory behind the slot's host link -----------------------------------------------

class probe_memory {
   public:
    virtual ~probe_memory() = default;
    virtual void poke(unsigned int addr, unsigned int value) = 0;
    virtual unsigned int peek(unsigned int addr) = 0;
    // Word writes in the order the probe saw them.
    virtual std::vector<std::pair<unsigned int, unsigned int>> word_writes() = 0;
    virtual void clear_log() = 0;
};

// A table of words with just the link operations the read replies use. It logs each pair
// write as one entry pair, so that a test can tell it came in one transfer.
class table_memory : public probe_memory {
   public:
    table_memory()
    {
        ops_.name = "test probe memory";
        ops_.wr_mem = &wr_mem;
        ops_.block_read = &block_read;
        ops_.block_write = &block_write;
        ops_.mem_wr_2 = &mem_wr_2;
        active() = this;
        saved_ = zor_ep_pc_dr_set_link_override(zor_ep_pc_dr_route(), &ops_);
        route_ = zor_ep_pc_dr_route();
    }
    ~table_memory() override
    {
        zor_ep_pc_dr_set_link_override(route_, saved_);
        active() = nullptr;
    }
    void poke(unsigned int addr, unsigned int value) override { words_[addr] = value; }
    unsigned int peek(unsigned int addr) override { return words_[addr]; }
    std::vector<std::pair<unsigned int, unsigned int>> word_writes() override { return log_; }
    void clear_log() override
    {
        log_.clear();
        pair_writes = 0;
    }
    int pair_writes = 0;  // two-word writes
    int block_reads = 0;

   private:
    zor_ep_link_ops ops_{};
    const zor_ep_link_ops* saved_ = nullptr;
    zor_ep_link_id route_ = ZOR_EP_LINK_USB;
    std::map<unsigned int, unsigned int> words_;
    std::vector<std::pair<unsigned int, unsigned int>> log_;

    static table_memory*& active()
    {
        static table_memory* a = nullptr;
        return a;
    }
    static BOOL wr_mem(spp_sec_tp* s)
    {
        for (unsigned i = 0; i < s->size; ++i) {
            const unsigned a = s->probe_addr + 4 * i;
            if (s->write) {
                active()->words_[a] = s->addr_src[i];
                active()->log_.push_back({a, s->addr_src[i]});
            } else {
                s->addr_src[i] = active()->words_[a];
            }
        }
        return 1;
    }
    static BOOL block_read(spp_sec_tp* s)
    {
        ++active()->block_reads;
        return wr_mem(s);
    }
    static BOOL block_write(spp_sec_tp* s) { return wr_mem(s); }
    static BOOL mem_wr_2(unsigned a1, unsigned v1, unsigned a2, unsigned v2)
    {
        ++active()->pair_writes;
        active()->words_[a1] = v1;
        active()->words_[a2] = v2;
        active()->log_.push_back({a1, v1});
        active()->log_.push_back({a2, v2});
        return 1;
    }
};

#ifdef ZOR_HAVE_PROBESIM
// probesim's probe behind its in-process link.
class probesim_memory : public probe_memory {
   public:
    probesim_memory() : link_(probe_)
    {
        route_ = zor_ep_pc_dr_route();
        saved_ = zor_ep_pc_dr_set_link_override(route_, link_.ops());
    }
    ~probesim_memory() override { zor_ep_pc_dr_set_link_override(route_, saved_); }
    void poke(unsigned int addr, unsigned int value) override { probe_.poke_word(addr, value); }
    unsigned int peek(unsigned int addr) override { return probe_.peek_word(addr); }
    std::vector<std::pair<unsigned int, unsigned int>> word_writes() override
    {
        std::vector<std::pair<unsigned int, unsigned int>> w;
        for (const probesim::Command& c : link_.engine().trace())
            if (c.code == probesim::kWordWrite) w.push_back({c.addr, c.value});
        return w;
    }
    void clear_log() override { link_.engine().clear_trace(); }

   private:
    probesim::Probe probe_;
    probesim::InprocLink link_;
    zor_ep_link_id route_ = ZOR_EP_LINK_USB;
    const zor_ep_link_ops* saved_ = nullptr;
};
#endif

enum class memory_kind { table, probesim };

inline std::unique_ptr<probe_memory> make_memory(memory_kind k)
{
#ifdef ZOR_HAVE_PROBESIM
    if (k == memory_kind::probesim) return std::make_unique<probesim_memory>();
#endif
    (void)k;
    return std::make_unique<table_memory>();
}

inline std::vector<memory_kind> memory_kinds()
{
#ifdef ZOR_HAVE_PROBESIM
    return {memory_kind::table, memory_kind::probesim};
#else
    return {memory_kind::table};
#endif
}

inline void free_list(ZOR_BP_LINK** list)
{
    while (*list) {
        ZOR_BP_LINK* n = *list;
        zor_ep_link_del(list, &n);
    }
}

// Slot 0 as owner of the probe, with its defaults and empty breakpoint lists.
inline zor_ep_conf& fresh_slot()
{
    acc_num = 0;
    free_list(&config[0].softbp_header);
    free_list(&config[0].disable_bp_header);
    zor_ep_conf_set_defaults(0);
    zor_ep_conf& c = config[0];
    c.softbp_header = c.disable_bp_header = nullptr;
    c.softbp_num = c.disable_bp_num = 0;
    c.is_mips = 1;
    c.is_riscv = c.is_8051 = 0;
    for (auto& f : c.is_armv8_aarch64) f = 0;
    c.armv8_el_value = 0;
    c.error_no_exit = 1;
    c.quit_dead_without_input = 1;
    return c;
}

}  // namespace zor_test

#endif
