#include "fuzz_support.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "zor_ep_conf_default.h"
#include "zor_ep_parse_conf.h"
#include "zor_ep_platform.h"

namespace zor_fuzz {

namespace {

void no_sleep(unsigned int) {}

// Releases what one list, file or buffer of the records holds, once each: records in other
// banks may be copies that share them.
struct releaser {
    std::set<const void*> seen;

    bool first(const void* p) { return p != nullptr && seen.insert(p).second; }

    void file(FILE* fp)
    {
        if (first(fp) && fp != stdout && fp != stderr) std::fclose(fp);
    }
    void buffer(void* p)
    {
        if (first(p)) std::free(p);
    }
    void mc_list(ZOR_ADDR_LINK* head)
    {
        if (!first(head)) return;
        while (head != nullptr) {
            ZOR_ADDR_LINK* node = head;
            head = zor_ep_addrlink_del(&head, &node);
        }
    }
    void bp_list(ZOR_BP_LINK* head)
    {
        if (!first(head)) return;
        while (head != nullptr) {
            ZOR_BP_LINK* node = head;
            head = zor_ep_link_del(&head, &node);
        }
    }
    void record(zor_ep_conf& c)
    {
        file(c.log_file_hdl);
        file(c.file_hdl_log);
        file(c.file_io_hd);
        file(c.file_current_debug);
        file(c.file_pcsample_hdl);
        mc_list(c.mc_header);
        bp_list(c.softbp_header);
        bp_list(c.disable_bp_header);
        if (first(c.param)) zor_ep_glb_perl_del_link(&c.param);
        buffer(c.dbg_load_mem.data_buf);
        buffer(c.last_packet_buf);
        buffer(c.sep_packet_buffer);
        buffer(c.apb_sep_packet_buffer);
        std::memset(static_cast<void*>(&c), 0, sizeof c);
    }
};

}  // namespace

void release_slots()
{
    releaser r;
    for (zor_ep_conf* bank : {config, config_temp, arm_jtag_ap_conf})
        for (int s = 0; s < 4; ++s) r.record(bank[s]);
    zor_ep_glb_perl_del_link(&lab_link_header);
}

void reset_slots()
{
    acc_num = 0;
    release_slots();
    for (int s = 0; s < 4; ++s) {
        zor_ep_conf_set_defaults(s);
        config[s].error_no_exit = TRUE;
        config[s].quit_dead_without_input = TRUE;
        config[s].dbg_mes_show = FALSE;
        config[s].prompt_mes_show = FALSE;
        config_temp[s] = config[s];
        socketid[s] = 0;
    }
    TM_OUT_MAX = ZOR_EP_TM_OUT_MAX_START;
    usb_id = 0;
}

void init_process()
{
    quiet_stdout();
    zor_ep_plat_set_sleep_hook(no_sleep);
    (void)work_dir();
    reset_slots();
}

}  // namespace zor_fuzz
