// The service loop's wait over two connected slots, a visit at a time: one wait on every slot's
// sockets, bounded by the time-out, and the slots served in round-robin order. Real loopback
// clients; the sleep hook stands in for the time a wait takes.
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "loop_support.h"
#include "sleep_hook.h"
#include "zor_ep_global.h"
#include "zor_ep_service_loop.h"
#include "zor_ep_winsock.h"

using namespace loop_test;

namespace {

std::vector<int>& polled()
{
    static std::vector<int> v;
    return v;
}

class service_loop : public loop_fixture {
   protected:
    void SetUp() override
    {
        loop_fixture::SetUp();
        for (SOCKET& s : clientSocket) s = INVALID_SOCKET;
        for (SOCKET& s : socketid) s = INVALID_SOCKET;
        zor_ep_conf_set_defaults(1);
        for (int j = 0; j < 2; ++j) {
            zor_ep_conf& c = config[j];
            c.quit_dead_without_input = 1;
            c.dbg_mes_show = 0;
            c.wr_dbg2file = 0;
            c.log_file_hdl = nullptr;
            c.port = static_cast<unsigned>(zor_test::sock_free_port());
            ASSERT_NE(c.port, 0u);
            c.is_mips = 0;
            c.is_riscv = 1;  // the back-end's own poll, which the test records
        }
        polled().clear();
        hooks()["poll"] = [](gdb_cmd*) {
            polled().push_back(acc_num);
            return 0;
        };
    }

    void TearDown() override
    {
        loop_.reset();
        for (int j = 0; j < 2; ++j) {
            zor_test::sock_close(cli_[j]);
            zor_test::sock_close(clientSocket[j]);
            zor_test::sock_close(socketid[j]);
            clientSocket[j] = socketid[j] = INVALID_SOCKET;
        }
        zor_ep_gdb_drop_pending(1);
        std::free(config[1].last_packet_buf);
        config[1].last_packet_buf = nullptr;
        loop_fixture::TearDown();
    }

    // The loop over two slots, listening; slot 0 in IDE test mode while it starts, so that no
    // bring-up runs. `tm_out_const`: slot 0's wait time-out in 10 ms units.
    void start(int tm_out_const = 5)
    {
        config[0].socket_tm_out_const = tm_out_const;
        config[0].ide_test_mode = 1;
        loop_ = std::make_unique<zor_ep_service_loop>(2);
        loop_->start();
        config[0].ide_test_mode = 0;
        for (int j = 0; j < 2; ++j) {
            ASSERT_NE(socketid[j], INVALID_SOCKET);
            port_[j] = zor_test::sock_port(socketid[j]);
            ASSERT_NE(port_[j], 0);
        }
    }

    // A client on slot j, taken at slot j's visit (the visits before it run as they come).
    void connect(int j)
    {
        cli_[j] = zor_test::sock_connect(port_[j]);
        ASSERT_NE(cli_[j], INVALID_SOCKET);
        ASSERT_TRUE(zor_test::sock_readable(socketid[j], 5000));
    }

    // Both slots connected: the first two visits take the clients.
    void connect_both()
    {
        start();
        connect(0);
        connect(1);
        zor_test::sleep_hook quiet;
        loop_->visit();
        loop_->visit();
        ASSERT_NE(clientSocket[0], INVALID_SOCKET);
        ASSERT_NE(clientSocket[1], INVALID_SOCKET);
        polled().clear();
    }

    // Sends `bytes` from slot j's client and waits until the driver's end can read them.
    void send(int j, const std::string& bytes)
    {
        ASSERT_TRUE(zor_test::sock_send(cli_[j], bytes));
        ASSERT_TRUE(zor_test::sock_readable(clientSocket[j], 5000));
    }

    std::string received(int j) { return zor_test::sock_drain(cli_[j], 50); }

    std::unique_ptr<zor_ep_service_loop> loop_;
    SOCKET cli_[2] = {INVALID_SOCKET, INVALID_SOCKET};
    int port_[2] = {0, 0};
};

// The slots the loop served, in order, from its per-packet lines.
std::vector<int> served_slots(const std::string& out)
{
    std::vector<int> slots;
    const std::regex line("Access (\\d) TAP number");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
         ++it)
        slots.push_back(std::stoi((*it)[1]));
    return slots;
}

TEST_F(service_loop, both_clients_are_answered_in_round_robin_order_after_one_wait)
{
    connect_both();
    send(0, framed("?") + framed("g"));
    send(1, framed("g") + framed("?"));
    zor_test::sleep_hook hook;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 4; ++i) loop_->visit();
    zor_ep_glb_flush_console();  // the per-packet lines wait for the loop to go idle
    const std::string out = testing::internal::GetCapturedStdout();
    // The first wait finds both clients; every later packet is served without waiting.
    EXPECT_EQ(hook.calls(), std::vector<unsigned>{50});
    EXPECT_EQ(served_slots(out), (std::vector<int>{0, 1, 0, 1}));
    EXPECT_EQ(received(0), "+$S05#b8+$#00");
    EXPECT_EQ(received(1), "+$#00+$S05#b8");
    EXPECT_TRUE(polled().empty());
}

TEST_F(service_loop, a_packet_arriving_while_another_slot_waits_is_served_next)
{
    connect_both();
    bool sent = false;
    zor_test::sleep_hook hook([&](unsigned int) {
        if (sent) return;
        sent = true;
        send(1, framed("?"));
    });
    loop_->visit();  // slot 0: its wait ends with slot 1's packet; its core is polled
    loop_->visit();  // slot 1: served without a wait of its own
    EXPECT_EQ(hook.calls(), std::vector<unsigned>{50});
    EXPECT_EQ(received(1), "+$S05#b8");
    EXPECT_EQ(received(0), "");
    EXPECT_EQ(polled(), std::vector<int>{0});
}

TEST_F(service_loop, an_idle_slots_time_out_ends_its_visit)
{
    struct row {
        int tm_out_const;
        unsigned int wait_ms;
    };
    for (const row& r : {row{5, 50}, row{7, 70}, row{0, 0}}) {
        SCOPED_TRACE(r.tm_out_const);
        TearDown();
        SetUp();
        start(r.tm_out_const);
        connect(0);
        connect(1);
        {
            zor_test::sleep_hook quiet;
            loop_->visit();
            loop_->visit();
        }
        polled().clear();
        zor_test::sleep_hook hook;
        for (int i = 0; i < 3; ++i) loop_->visit();
        // Each visit waits its time-out once, then polls its slot's core and hands on.
        EXPECT_EQ(hook.calls(), std::vector<unsigned>(3, r.wait_ms));
        EXPECT_EQ(polled(), (std::vector<int>{0, 1, 0}));
        // A packet after the quiet visits is served as usual.
        send(1, framed("?"));
        loop_->visit();
        EXPECT_EQ(received(1), "+$S05#b8");
    }
}

TEST_F(service_loop, a_lost_client_leaves_the_other_slot_served)
{
    connect_both();
    send(0, framed("?"));
    send(1, framed("?"));
    zor_test::sock_close(cli_[0]);  // slot 0's client goes away after its packet
    cli_[0] = INVALID_SOCKET;
    zor_test::sleep_hook hook;
    loop_->visit();  // slot 0: its packet (the reply may find the client gone)
    loop_->visit();  // slot 1: found by the same wait
    EXPECT_EQ(received(1), "+$S05#b8");
    for (int i = 0; i < 4 && clientSocket[0] != INVALID_SOCKET; ++i) loop_->visit();
    EXPECT_EQ(clientSocket[0], INVALID_SOCKET);
    send(1, framed("g"));
    loop_->visit();
    loop_->visit();
    EXPECT_EQ(received(1), "+$#00");
}

}  // namespace
