// Shared fixture of the ARM front's tests: zeroed slot records with slot 0 an ARM slot, the
// recording fake reset, and a request whose text and reply area are exact-size buffers.
#ifndef ZOR_TEST_ARM_TEST_H
#define ZOR_TEST_ARM_TEST_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arm_fakes.h"
#include "test_support.h"
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm.h"
#include "zor_ep_global.h"

class arm_test : public slot_test {
   protected:
    void SetUp() override
    {
        slot_test::SetUp();
        arm_fake::reset();
        config[0].tck_enable = TRUE;
        config[0].dbg_xm_max_size = 0x1000;
        TM_OUT_MAX = 20000;
    }
    void TearDown() override
    {
        while (config[0].mc_header != nullptr) {
            ZOR_ADDR_LINK* n = config[0].mc_header;
            (void)zor_ep_addrlink_del(&config[0].mc_header, &n);
        }
        arm_fake::reset();
        slot_test::TearDown();
    }

    // A request holding `text` (rec_len its length, a NUL after it) and a reply area of
    // `reply` bytes.
    gdb_cmd& request(const std::string& text, size_t reply = 20000)
    {
        text_.assign(text.begin(), text.end());
        text_.push_back('\0');
        reply_.assign(reply, '\x55');
        req_ = gdb_cmd{};
        req_.rec_buf = text_.data();
        req_.rec_len = static_cast<int>(text.size());
        req_.send_buf = reply_.data();
        req_.send_len = -7;
        return req_;
    }
    std::string reply_text() const
    {
        return req_.send_len > 0 ? std::string(reply_.data(), static_cast<size_t>(req_.send_len))
                                 : std::string();
    }
    std::vector<std::string> call_names() const
    {
        std::vector<std::string> out;
        for (const auto& c : arm_fake::calls) out.push_back(c.name);
        return out;
    }

    std::vector<char> text_;
    std::vector<char> reply_;
    gdb_cmd req_{};
};

#endif
