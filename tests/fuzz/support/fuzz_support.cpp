#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "zor_ep_conf_default.h"
#include "zor_ep_parse_conf.h"
#include "zor_ep_platform.h"

namespace zor_fuzz {

void fail(const char* file, int line, const char* what)
{
    std::fprintf(stderr, "%s:%d: rule broken: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

std::string input::bytes(size_t n)
{
    if (n > left()) n = left();
    std::string out(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return out;
}

std::string input::until(char sep)
{
    const void* at = std::memchr(data_ + pos_, sep, left());
    if (at == nullptr) return rest();
    const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(at) - (data_ + pos_));
    std::string out = bytes(n);
    ++pos_;
    return out;
}

namespace {

std::string make_work_dir()
{
    const char* base = std::getenv("TMPDIR");
    std::string tmpl =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/zor_fuzz_XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    return tmpl;
}

void remove_work_dir()
{
    std::error_code ec;
    std::filesystem::remove_all(work_dir(), ec);
}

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

const std::string& work_dir()
{
    // Kept for the life of the process: the removal at exit still needs the name.
    static const std::string* dir = [] {
        auto* d = new std::string(make_work_dir());
        std::atexit(remove_work_dir);
        return d;
    }();
    return *dir;
}

std::string work_path(const char* name)
{
    return work_dir() + "/" + name;
}

void write_file(const std::string& path, const void* data, size_t size)
{
    FILE* fp = std::fopen(path.c_str(), "wb");
    bool ok = fp != nullptr && (size == 0 || std::fwrite(data, 1, size, fp) == size);
    if (fp != nullptr) ok = std::fclose(fp) == 0 && ok;
    if (!ok) fail(__FILE__, __LINE__, ("cannot write " + path).c_str());
}

void reset_slots()
{
    acc_num = 0;
    releaser r;
    for (zor_ep_conf* bank : {config, config_temp, arm_jtag_ap_conf})
        for (int s = 0; s < 4; ++s) r.record(bank[s]);
    zor_ep_glb_perl_del_link(&lab_link_header);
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
    if (std::getenv("ZOR_FUZZ_SHOW") == nullptr &&
        std::freopen("/dev/null", "w", stdout) == nullptr)
        std::abort();
    zor_ep_plat_set_sleep_hook(no_sleep);
    (void)work_dir();
    reset_slots();
}

}  // namespace zor_fuzz
