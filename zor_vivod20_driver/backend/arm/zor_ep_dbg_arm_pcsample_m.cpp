// The M-profile PC sampler: the debug authentication report on ARMv8-M, tracing and halting
// debug switched on, then the DWT's PC sample register (see zor_ep_dbg_arm_pcsample.h).
#include "zor_ep_dbg_arm_m3.h"
#include "zor_ep_dbg_arm_pcsample.h"
#include "zor_ep_dbg_sample.h"
#include "zor_ep_global.h"

namespace {

// On the console with DBG_MESSAGE_SHOW, in the log when the slot logs.
void say(const char* text)
{
    zor_ep_dbg_arm_m3_say(m3_out::shown, true, "%s", text);
}

// The four fields of DAUTHSTATUS, each a pair of bits.
void dauth_report(zor_ep_conf& c)
{
    struct field {
        unsigned int shift;
        const char* yes;
        const char* no;
    };
    static const field kFields[] = {
        {6, "This Core supports Secure Non-Invasive Debug !",
         "This Core does not support Secure Non-Invasive Debug !"},
        {4, "This Core supports Secure Invasive Debug !",
         "This Core does not support Secure Invasive Debug !"},
        {2, "This Core supports Non-Secure Non-Invasive Debug !",
         "This Core does not support Non-Secure Non-Invasive Debug !"},
        {0, "This Core supports Non-Secure Invasive Debug !",
         "This Core does not support Non-Secure Invasive Debug !"},
    };
    for (const field& f : kFields) {
        const bool both = ((c.dcb_dauthstatus >> f.shift) & 3u) == 3u;
        if (f.shift == 6) {
            c.arm_ahb_secure_externsion = both ? 1 : 0;
            c.arm_secure_access = both ? 1 : 0;
        }
        say(both ? f.yes : f.no);
    }
}

}  // namespace

BOOL zor_ep_dbg_arm_m3_pc_sample(void)
{
    zor_ep_conf& c = config[acc_num];
    if (c.is_armv8_arch) {
        if (!zor_ep_dbg_arm_m3_rd(ZOR_EP_ARM_M_DAUTHCTRL, &c.dcb_dauthctrl)) {
            say("Cannot access DCB! Please check whether this core could be debug ?");
            say("Please Check DBGEN or NSIDEN(CPU Non-Secure Invasive Debug Enable)!");
            return 0;
        }
        zor_ep_dbg_arm_m3_say(m3_out::shown, false, "DAUTHCTRL = 0x%08x!\n", c.dcb_dauthctrl);
        (void)zor_ep_dbg_arm_m3_rd(ZOR_EP_ARM_M_DAUTHSTATUS, &c.dcb_dauthstatus);
        dauth_report(c);
    } else {
        c.dcb_dauthctrl = 0;
        c.dcb_dauthstatus = 255;
    }
    // Tracing on (the DWT's sample register needs it), but only over a DEMCR that was read.
    unsigned int demcr = 0;
    if (zor_ep_dbg_arm_m3_rd(ZOR_EP_ARM_M_DEMCR, &demcr) && !(demcr & m3_scs::TRCENA))
        (void)zor_ep_dbg_arm_m3_wr(ZOR_EP_ARM_M_DEMCR, demcr | m3_scs::TRCENA);
    unsigned int dhcsr = 0;
    const bool dhcsr_read = zor_ep_dbg_arm_m3_rd(ZOR_EP_ARM_M_DHCSR, &dhcsr) != 0;
    c.dcb_dhcsr = dhcsr;
    if (!(c.dcb_dhcsr & 1u)) {
        c.dcb_dhcsr = 0xA05F0001u;
        (void)zor_ep_dbg_arm_m3_wr(ZOR_EP_ARM_M_DHCSR, c.dcb_dhcsr);
    }
    const bool to_file = c.pcsample_file_name[0] != '\0' && dhcsr_read;
    if (to_file && !zor_ep_arm_pcsample_open(c, ZOR_EP_ARM_M_PCSAMPLE_HEADER)) return 0;
    zor_ep_arm_pcsample_start_lines(c);
    char line[96];
    int n = 0;
    zor_ep_sample_end why;
    while ((why = zor_ep_dbg_sample_end(c, n)) == ZOR_EP_SAMPLE_GO) {
        unsigned int pc = 0;
        if (!zor_ep_dbg_arm_m3_rd(ZOR_EP_ARM_M_DWT_PCSR, &pc)) break;
        if (to_file)
            zor_ep_arm_pcsample_put(c, line, zor_ep_dbg_arm_m3_sample_line(n, pc, line));
        else
            zor_ep_glb_printf("%8d - PC: 0x%08x!\n", n, pc);
        ++n;
    }
    zor_ep_arm_pcsample_run_over(why);
    return 1;
}
