// Shared helpers of the system-on-chip tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "bt_otp.h"
#include "crypto_sim.h"
#include "ftl_sim.h"
#include "os_sim.h"
#include "trace_sim.h"

namespace soctest {

inline std::vector<std::string> trace_lines()
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < trace_sim_count(); ++i) out.emplace_back(trace_sim_text(i));
    return out;
}

inline bool has_trace(const std::string& text)
{
    return trace_sim_contains(text.c_str());
}

// True when some trace line holds text.
inline bool has_trace_containing(const std::string& text)
{
    for (uint32_t i = 0; i < trace_sim_count(); ++i)
        if (std::string(trace_sim_text(i)).find(text) != std::string::npos) return true;
    return false;
}

inline size_t count_traces_starting(const std::string& prefix)
{
    size_t n = 0;
    for (const auto& l : trace_lines())
        if (l.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
}

// The text the trace sink gives for "%p".
inline std::string ptr(const void* p)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

// printf into a std::string, for expected trace texts.
__attribute__((format(printf, 1, 2))) inline std::string fmt(const char* f, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// A file name in the test program's working folder that no other test uses.
inline std::string test_file(const char* ext)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    return name + "." + ext;
}

// Every test starts from a fresh stand-in: no tasks, timers or traces, default configuration.
class SocTest : public ::testing::Test {
   protected:
    void SetUp() override
    {
        os_sim_reset();
        trace_sim_clear();
        otp_load_defaults();
        ftl_sim_reset(0);
        platform_random_unseed();
        blocks_at_start_ = os_sim_mem_blocks();
    }
    void TearDown() override { os_sim_reset(); }

    // For the end of a fixture's TearDown, once everything it set up is gone: every block of
    // the stand-in's heap taken during the test was given back. LeakSanitizer cannot tell,
    // as the stand-in keeps every block it hands out in a set.
    void expect_blocks_back() const
    {
        EXPECT_EQ(os_sim_mem_blocks(), blocks_at_start_) << "blocks of the OS heap left over";
    }

   private:
    uint32_t blocks_at_start_ = 0;
};

}  // namespace soctest
