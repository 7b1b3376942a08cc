// Helpers of the shared-utility tests: in-memory streams and a clean slot state.
#ifndef ZOR_TEST_GLOBAL_SUPPORT_H
#define ZOR_TEST_GLOBAL_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "zor_ep_global.h"

// A seekable stream holding `text` (a temporary file: it works on both builds), read from its
// start.
class mem_stream {
   public:
    explicit mem_stream(const std::string& text);
    ~mem_stream();
    mem_stream(const mem_stream&) = delete;
    mem_stream& operator=(const mem_stream&) = delete;
    FILE* get() const { return fp_; }
    operator FILE*() const { return fp_; }
    // Everything from the current position to the end; the position is kept.
    std::string rest() const;

   private:
    FILE* fp_;
};

// Whole contents of a stream; the position is kept.
std::string stream_text(FILE* fp);

// Every test starts from zeroed slot records, slot 0 current and no listening sockets.
class slot_test : public ::testing::Test {
   protected:
    void SetUp() override;
    void TearDown() override;
};

#endif
