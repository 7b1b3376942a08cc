// The fixture of the media framework's tests: fresh stand-ins for every test, and every block of
// the RTOS heap given back at its end.
#pragma once

#include <gtest/gtest.h>

#include "lwip_sim.h"
#include "media_player_sim.h"
#include "media_sim.h"
#include "soc_test.h"

namespace mediatest {

class MediaTest : public soctest::SocTest {
   protected:
    void SetUp() override
    {
        SocTest::SetUp();
        media_sim::log_clear();
        media_sim::fs_reset();
        media_sim::core_clear();
        lwip_sim_reset();
    }
    void TearDown() override
    {
        EXPECT_EQ(lwip_sim_socket_count(), 0) << "sockets left open";
        lwip_sim_reset();
        media_sim::fs_reset();
        SocTest::TearDown();
        expect_blocks_back();
    }
};

}  // namespace mediatest
