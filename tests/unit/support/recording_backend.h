// A recording back-end for every family: each operation notes (family, operation) and returns
// rec_result, so that a test sees which back-end an entry reached and that its result passed
// through unchanged.
#ifndef ZOR_TEST_RECORDING_BACKEND_H
#define ZOR_TEST_RECORDING_BACKEND_H

#include <string>
#include <vector>

#include "zor_ep_dbg_backend.h"

namespace zor_test {

struct rec_call {
    int family;
    std::string op;
    bool operator==(const rec_call&) const = default;
};

extern std::vector<rec_call> rec_calls;
extern int rec_result;

// The recording table of `family`.
const zor_ep_backend_ops* rec_table(int family);

// Installs the recording tables of all families for the life of the object.
class rec_backends {
   public:
    rec_backends();
    ~rec_backends();
    rec_backends(const rec_backends&) = delete;
    rec_backends& operator=(const rec_backends&) = delete;

   private:
    const zor_ep_backend_ops* before_[ZOR_EP_FAMILY_COUNT];
};

// Installs one table for one family for the life of the object.
class scoped_backend {
   public:
    scoped_backend(int family, const zor_ep_backend_ops* ops)
        : family_(family), before_(zor_ep_backend_install(family, ops))
    {
    }
    ~scoped_backend() { zor_ep_backend_install(family_, before_); }
    scoped_backend(const scoped_backend&) = delete;
    scoped_backend& operator=(const scoped_backend&) = delete;

   private:
    int family_;
    const zor_ep_backend_ops* before_;
};

}  // namespace zor_test

#endif
