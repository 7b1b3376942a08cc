// The service loop of the probe driver: one listening socket per slot, the probe bring-up, and
// then, on the process's one thread, the visits of the slots in round-robin order: an
// unconnected slot takes a client and has its target-reset input watched, a connected slot gets
// its packets served or, while its client is quiet, its core polled, and a console slot gets its
// console turns; the probe follows the slot being served.
#ifndef ZOR_EP_SERVICE_LOOP_H
#define ZOR_EP_SERVICE_LOOP_H

#include <memory>

#include "zor_ep_platform.h"

// Reads the configuration files of slots 0, 1, ... until the first missing one (at most four)
// and gives every slot slot 0's host link. Returns the number of files read.
int zor_ep_read_conf_files(void);

class zor_ep_service_loop {
   public:
    // The loop over slots 0 .. debug_num - 1 (the configuration files read).
    explicit zor_ep_service_loop(int debug_num);
    ~zor_ep_service_loop();
    zor_ep_service_loop(const zor_ep_service_loop&) = delete;
    zor_ep_service_loop& operator=(const zor_ep_service_loop&) = delete;

    // Start-up steps after the configuration: the listening sockets and the bring-up (not when
    // slot 0 is in IDE test mode).
    void start();
    // One visit of the next slot in round-robin order (slot 0 first).
    void visit();
    // The visits, for the rest of the process's life.
    [[noreturn]] void run();

   private:
    class state;
    std::unique_ptr<state> s_;
};

#endif
