// The samplers' shared end of a run and end of sampling (see the header).
#include "zor_ep_dbg_sample.h"

#include <cstdio>

namespace {

zor_ep_dbg_sample_stop_test break_in_test = nullptr;
zor_ep_dbg_sample_stop_test key_test = nullptr;

}  // namespace

void zor_ep_dbg_set_sample_stop_tests(zor_ep_dbg_sample_stop_test break_in,
                                      zor_ep_dbg_sample_stop_test key)
{
    break_in_test = break_in;
    key_test = key;
}

int zor_ep_dbg_sample_limit(const zor_ep_conf& c)
{
    return c.pcsample_limit >= 1 ? c.pcsample_limit : ZOR_EP_PCSAMPLE_LIMIT;
}

zor_ep_sample_end zor_ep_dbg_sample_end(const zor_ep_conf& c, int taken)
{
    if (taken >= zor_ep_dbg_sample_limit(c)) return ZOR_EP_SAMPLE_LIMIT;
    if (break_in_test != nullptr && break_in_test()) return ZOR_EP_SAMPLE_BREAK_IN;
    if (key_test != nullptr && key_test()) return ZOR_EP_SAMPLE_KEY;
    return ZOR_EP_SAMPLE_GO;
}

void zor_ep_dbg_sample_close(zor_ep_conf& c)
{
    c.pcsample_count = 0;
    c.pcsample_start = 0;
    if (c.file_pcsample_hdl != nullptr) std::fclose(c.file_pcsample_hdl);
    c.file_pcsample_hdl = nullptr;
}
