// What both ARM samplers share: the sample file, the start lines, the line formats, the end of
// a run and the end of sampling (see zor_ep_dbg_arm_pcsample.h).
#include "zor_ep_dbg_arm_pcsample.h"

#include <cstdio>

#include "zor_ep_dbg_sample.h"
#include "zor_ep_global.h"

bool zor_ep_arm_pcsample_open(zor_ep_conf& c, const char* header)
{
    if (c.file_pcsample_hdl != nullptr) return true;
    FILE* fp = std::fopen(c.pcsample_file_name, "wt");
    if (fp == nullptr) {
        zor_ep_glb_say(acc_num, "Can not create pcsample file %s!", c.pcsample_file_name);
        return false;
    }
    c.file_pcsample_hdl = fp;
    c.pcsample_count = 0;
    (void)std::fputs(header, fp);
    (void)std::fflush(fp);
    return true;
}

void zor_ep_arm_pcsample_start_lines(const zor_ep_conf& c)
{
    zor_ep_glb_printf("PC Sample file name: %s \n", c.pcsample_file_name);
    zor_ep_glb_printf("Begin the %s PC sample ......\n", c.core_type);
}

void zor_ep_arm_pcsample_put(zor_ep_conf& c, const char* line, int n)
{
    (void)std::fwrite(line, 1, static_cast<size_t>(n), c.file_pcsample_hdl);
    (void)std::fflush(c.file_pcsample_hdl);
    ++c.pcsample_count;
}

void zor_ep_arm_pcsample_run_over(int why)
{
    if (why == ZOR_EP_SAMPLE_BREAK_IN || why == ZOR_EP_SAMPLE_KEY)
        (void)zor_ep_dbg_arm_pc_sample_stop();
}

int zor_ep_dbg_arm_a9_sample_line(int num, bool v8, unsigned int pc_hi, unsigned int pc,
                                  unsigned int cid, char* out)
{
    const int n = v8 ? std::snprintf(out, 96, "%8d\t\t\t0x%08x%08x\t\t\t%8d\t\t\t\n", num, pc_hi,
                                     pc, static_cast<int>(cid))
                     : std::snprintf(out, 96, "%8d\t\t\t0x%8x\t\t\t%8d\t\t\t\n", num, pc,
                                     static_cast<int>(cid));
    return n < 96 ? n : 95;
}

int zor_ep_dbg_arm_m3_sample_line(int num, unsigned int pc, char* out)
{
    const int n = std::snprintf(out, 96, "%8d\t\t\t0x%08x\t\t\t\n", num, pc);
    return n < 96 ? n : 95;
}

BOOL zor_ep_dbg_arm_pc_sample_stop(void)
{
    zor_ep_dbg_sample_close(config[acc_num]);
    return 1;
}
