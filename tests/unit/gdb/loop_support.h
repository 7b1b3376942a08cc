// Support of the dispatcher and poll tests: a slot in a known state, a socket pair whose one end
// the driver serves, a back-end for every family that records each request it is handed (with
// the request's text) and can be told what to do per operation, and an in-process probe with a
// register file and a probe memory that records its writes.
#ifndef ZOR_TEST_LOOP_SUPPORT_H
#define ZOR_TEST_LOOP_SUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sock_pair.h"
#include "zor_ep_dbg_backend.h"
#include "zor_ep_gdb.h"
#include "zor_ep_global.h"
#include "zor_ep_pc_driver.h"

namespace loop_test {

// ---- back-end ----
struct call {
    int family;
    std::string op;
    std::string text;  // the request's text, empty for operations without a request
    bool operator==(const call&) const = default;
};
std::vector<call>& calls();
// What an operation does instead of answering 1: gets the request (none for operations without
// one) and returns the operation's result.
std::map<std::string, std::function<int(gdb_cmd*)>>& hooks();
// The operation names the back-ends were asked for, in order.
std::vector<std::string> ops();

// ---- probe ----
struct probe_state {
    unsigned char reg[256] = {};
    std::map<unsigned int, unsigned int> mem;
    std::vector<std::string> writes;  // "reg 19=0x20", "mem 0xff20001c=0x0", ...
    // Register 19 reads after a write of 0x20 to it (the latch clears).
    unsigned char reg19_after_clear = 0x80;
};
probe_state& probe();

// Sets slot 0 to its defaults as a MIPS Technologies core, owner of the probe, quiet, ending
// without a key; installs the recording back-ends and the in-process probe; opens a socket pair.
class loop_fixture : public ::testing::Test {
   protected:
    void SetUp() override;
    void TearDown() override;

    // Sends `bytes` from the client end, serves one packet and returns the dispatcher's result;
    // *reply receives what the client got.
    int serve(const std::string& bytes, std::string* reply = nullptr);
    // What the client end has received within `ms` of quiet.
    std::string client_reads(int ms = 10);

    SOCKET drv_ = INVALID_SOCKET;  // the driver's end
    SOCKET cli_ = INVALID_SOCKET;  // the client's end

   private:
    const zor_ep_backend_ops* before_[ZOR_EP_FAMILY_COUNT] = {};
};

// "$data#cs"
std::string framed(const std::string& data);

}  // namespace loop_test

#endif
