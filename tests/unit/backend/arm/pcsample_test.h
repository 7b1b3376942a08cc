// What the samplers' tests share: a sample file in the test's own folder, read back whole, the
// break-in and key tests of a run, which fire after a given number of questions, and the
// fixture that sets a slot up for a sampler.
#ifndef ZOR_TEST_PCSAMPLE_TEST_H
#define ZOR_TEST_PCSAMPLE_TEST_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "test_support.h"
#include "zor_ep_dbg_sample.h"
#include "zor_ep_global.h"

namespace pcsample_test {

// The test that answers true at its n-th question (0: never) and counts the questions.
struct stop_after {
    int at = 0;
    int asked = 0;
    bool ask() { return at != 0 && ++asked >= at; }
};
inline stop_after break_in, key;

inline void install()
{
    break_in = stop_after{};
    key = stop_after{};
    zor_ep_dbg_set_sample_stop_tests([] { return break_in.ask(); }, [] { return key.ask(); });
}

inline void uninstall()
{
    zor_ep_dbg_set_sample_stop_tests(nullptr, nullptr);
}

// A file name of the test's own in the temporary folder (removed first). The suite is in it:
// the samplers' test programs run side by side and share test names.
inline std::string file_name(const char* tag)
{
    const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
    std::string own = std::string(t->test_suite_name()) + "_" + t->name() + "_" + tag;
    for (char& ch : own)
        if (ch == '/') ch = '_';  // a parameterised test's name
    std::string name = testing::TempDir() + "zor_pcs_" + own + ".txt";
    std::remove(name.c_str());
    return name;
}

// The samplers write their files in text mode, so a line ends as the platform's do: read back
// in text mode, the file's text is the same on every build.
inline std::string read_all(const std::string& name)
{
    std::ifstream in(name);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Points slot `c` at sample file `name`.
inline void use_file(zor_ep_conf& c, const std::string& name)
{
    std::snprintf(c.pcsample_file_name, sizeof c.pcsample_file_name, "%s", name.c_str());
}

// A sampler's tests: a clean slot 0 with the fake behind the sampler reset, the stop tests
// installed, PC sampling switched on with a limit of three samples and a sample file of the
// test's own (file_); after the test the file is closed and removed.
class sampler_test : public slot_test {
   protected:
    void SetUp() override
    {
        slot_test::SetUp();
        reset_fake();
        install();
        zor_ep_conf& c = config[0];
        c.pc_sample_en = TRUE;
        c.pcsample_limit = 3;
        file_ = file_name("pcs");
        use_file(c, file_);
    }
    void TearDown() override
    {
        zor_ep_dbg_sample_close(config[0]);
        uninstall();
        std::remove(file_.c_str());
        slot_test::TearDown();
    }
    virtual void reset_fake() = 0;
    // One run of the sampler under test.
    virtual int sample() = 0;
    // A run with stdout captured; its result.
    int run(std::string* out = nullptr)
    {
        testing::internal::CaptureStdout();
        const int r = sample();
        const std::string text = testing::internal::GetCapturedStdout();
        if (out != nullptr) *out = text;
        return r;
    }
    std::string file_;
};

}  // namespace pcsample_test

#endif
