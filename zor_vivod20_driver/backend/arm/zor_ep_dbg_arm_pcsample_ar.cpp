// The A/R-profile PC sampler: the debug unit's PC sample registers (see
// zor_ep_dbg_arm_pcsample.h).
#include "zor_ep_dbg_arm_a9.h"
#include "zor_ep_dbg_arm_pcsample.h"
#include "zor_ep_dbg_sample.h"
#include "zor_ep_global.h"

int zor_ep_dbg_arm_a9_pc_sample(void)
{
    zor_ep_conf& c = config[acc_num];
    const bool to_file = c.pcsample_file_name[0] != '\0';
    if (to_file && !zor_ep_arm_pcsample_open(c, ZOR_EP_PCSAMPLE_HEADER)) return 0;
    zor_ep_arm_pcsample_start_lines(c);
    const bool v8 = c.is_armv8_arch != 0;
    char line[96];
    int n = 0;
    zor_ep_sample_end why;
    while ((why = zor_ep_dbg_sample_end(c, n)) == ZOR_EP_SAMPLE_GO) {
        unsigned int lo = 0, hi = 0, cid = 0;
        // A sample that cannot be read is no sample: the run ends there.
        if (!zor_ep_dbg_arm_a9_rd(ZOR_EP_ARM_PCSR_LO, &lo)) break;
        if (to_file) {
            if (v8 && !zor_ep_dbg_arm_a9_rd(ZOR_EP_ARM_PCSR_HI, &hi)) break;
            if (!zor_ep_dbg_arm_a9_rd(ZOR_EP_ARM_CIDSR, &cid)) break;
            zor_ep_arm_pcsample_put(c, line,
                                    zor_ep_dbg_arm_a9_sample_line(n, v8, hi, lo, cid, line));
        } else {
            zor_ep_glb_printf("PC: 0x%08x!\n", lo);
        }
        ++n;
    }
    zor_ep_arm_pcsample_run_over(why);
    return 1;
}
