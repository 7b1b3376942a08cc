// What the fuzz targets of the driver share: the clean state every input starts from.
#ifndef ZOR_FUZZ_SUPPORT_H
#define ZOR_FUZZ_SUPPORT_H

#include "fuzz_common.h"
#include "zor_ep_global.h"

namespace zor_fuzz {

// The state every input starts from: each slot's record and its copies in the other banks at
// their defaults, with what they held released first (memory-control and breakpoint lists,
// download block, reply and split-packet buffers, open files) and the labels of the
// configuration files forgotten; slot 0 owns the probe; the process-wide settings hold their
// start values; and every slot is quiet and returns from the orderly exit instead of ending the
// process (ERROR_NO_EXIT and QUIT_DEAD_AUTO set). A target that links the GDB framing drops its
// kept-over bytes (zor_ep_gdb_drop_pending) before it calls this.
void reset_slots();

// The first half of reset_slots(): what the records of the three banks hold is released and
// every record is left zeroed, the labels forgotten. A target that puts saved records back
// calls this first.
void release_slots();

// Called once by every target of the driver: quiet_stdout(), and every wait of the driver
// returns at once.
void init_process();

}  // namespace zor_fuzz

#endif
