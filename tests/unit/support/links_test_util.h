// Helpers of the link tests: a clean slot 0, stdout into stderr for death tests, and
// recording link tables that log every operation the dispatcher hands them.
#ifndef LINKS_TEST_UTIL_H
#define LINKS_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "zor_ep_global.h"
#include "zor_ep_pc_driver.h"

namespace links_test {

// Slot 0 with its defaults, owning the probe, ending without waiting for a key.
inline void reset_slot0(int if_type = 1)
{
    acc_num = 0;
    zor_ep_conf_set_defaults(0);
    config[0].if_type = if_type;
    config[0].virtual_jtag_en = 0;
    config[0].is_arm_jtag_ap = 0;
    config[0].quit_dead_without_input = 1;
    config[0].error_no_exit = 0;
    config[0].wr_dbg2file = 0;
    config[0].log_file_hdl = nullptr;
    for (int id = 0; id < ZOR_EP_LINK_COUNT; ++id)
        zor_ep_pc_dr_set_link_override((zor_ep_link_id)id, nullptr);
}

// Death tests match stderr; the driver prints its messages on stdout.
inline void stdout_to_stderr()
{
    std::fflush(stdout);
#ifdef _WIN32
    _dup2(2, 1);
#else
    dup2(2, 1);
#endif
}

// One call a recording link received.
struct Call {
    std::string link;  // "usb", "nic", "virtual", "usb20"
    std::string op;
    unsigned a = 0, b = 0, c = 0, d = 0;  // the operation's numeric arguments
    int port = 0;                         // the current slot's `port` during the call
};

inline std::vector<Call>& calls()
{
    static std::vector<Call> v;
    return v;
}

// What a recording read returns.
inline unsigned char& reg_answer()
{
    static unsigned char v = 0x5A;
    return v;
}

// Recording tables, one per link; `changes_record` makes every call bump the current slot's
// init_times (to see where the dispatcher's record changes go).
template <int Id>
struct Recorder {
    static const char* name()
    {
        static const char* const names[] = {"usb", "nic", "virtual", "usb20"};
        return names[Id];
    }
    static void log(const char* op, unsigned a = 0, unsigned b = 0, unsigned c = 0, unsigned d = 0)
    {
        calls().push_back(Call{name(), op, a, b, c, d, (int)zor_ep_cur().port});
        zor_ep_cur().init_times += 1;
    }
    static BOOL init()
    {
        log("init");
        return 0;
    }
    static BOOL mem_test()
    {
        log("mem_test");
        return 0;
    }
    static unsigned char rd_reg(unsigned int r)
    {
        log("rd_reg", r);
        return reg_answer();
    }
    static BOOL wr_reg(unsigned int r, unsigned int v)
    {
        log("wr_reg", r, v);
        return 1;
    }
    static BOOL burst(unsigned int f, unsigned char* buf, unsigned int n)
    {
        log("reg_burst_read", f, n);
        for (unsigned int i = 0; i < n; ++i) buf[i] = (unsigned char)(f + i);
        return 1;
    }
    static BOOL wr_mem(spp_sec_tp* s)
    {
        log("wr_mem", s->probe_addr, s->size, (unsigned)s->write, s->size ? s->addr_src[0] : 0);
        if (!s->write)
            for (unsigned int i = 0; i < s->size; ++i) s->addr_src[i] = 0xC0DE0000u + i;
        return 1;
    }
    static BOOL block_write(spp_sec_tp* s)
    {
        log("block_write", s->probe_addr, s->size);
        return 1;
    }
    static BOOL block_read(spp_sec_tp* s)
    {
        log("block_read", s->probe_addr, s->size);
        return 1;
    }
    static BOOL mem_wr_2(unsigned int a1, unsigned int v1, unsigned int a2, unsigned int v2)
    {
        log("mem_wr_2", a1, v1, a2, v2);
        return 1;
    }
    static BOOL wr_all(zor_ep_pc_dr_tp* b)
    {
        log("wr_all", b->size, (unsigned)b->data_reg);
        return 1;
    }
    static unsigned char wr_sel(spp_sec_tp* s, zor_ep_pc_dr_tp* b, unsigned int r)
    {
        log("wr_sel", s->size, b->size, r);
        return reg_answer();
    }
    static BOOL wr_sel2(spp_sec_tp* s, zor_ep_pc_dr_tp* b, unsigned int f, unsigned int n,
                        unsigned char*)
    {
        log("wr_sel2", s->size, b->size, f, n);
        return 0;
    }
    static BOOL link_data(spp_sec_tp* s, unsigned int a, unsigned int v)
    {
        log("wr_link_data", s->size, a, v);
        return 1;
    }
    static const zor_ep_link_ops* ops()
    {
        static const zor_ep_link_ops t = {name(), init,   mem_test,    rd_reg,     wr_reg,
                                          burst,  wr_mem, block_write, block_read, mem_wr_2,
                                          wr_all, wr_sel, wr_sel2,     link_data};
        return &t;
    }
};

// Puts a recording table in place of every link.
inline void install_recorders()
{
    zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_USB, Recorder<0>::ops());
    zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_NIC, Recorder<1>::ops());
    zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_VIRTUAL, Recorder<2>::ops());
    zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_USB20, Recorder<3>::ops());
    calls().clear();
}

}  // namespace links_test

#endif
