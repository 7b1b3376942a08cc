// Register batches of the ARM debug-port layer: each entry a probe register and the byte to
// write to it, sent with the dispatcher's select operations.
#ifndef ZOR_EP_PROBE_ARM_BATCH_H
#define ZOR_EP_PROBE_ARM_BATCH_H

#include "zor_ep_pc_driver.h"

namespace zor_ep_arm_batch {

// Appends a write of the low byte of `value` to register `reg`.
inline void add(zor_ep_pc_dr_tp& b, unsigned int reg, unsigned int value)
{
    b.addr[b.size] = reg;
    b.data[b.size] = value & 0xFF;
    ++b.size;
    b.index = b.size;
    b.data_reg = FALSE;
    b.write = TRUE;
}

// Appends the four bytes of `value` to registers first .. first + 3, least significant first.
inline void add_word(zor_ep_pc_dr_tp& b, unsigned int first, unsigned int value)
{
    for (unsigned int i = 0; i < 4; ++i) add(b, first + i, value >> (8 * i));
}

}  // namespace zor_ep_arm_batch

#endif
