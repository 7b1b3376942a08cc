// The player driver over the stand-in core, which answers from the driver's looper: every
// application call in every state it can be called in, with the notifications and core
// requests each step makes; callbacks that call back into the driver; times, failures and the
// consistency checks.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media_test.h"
#include "player_driver.h"

namespace {

using namespace vorna::media;
using media_sim::Notify;
using S = PlayerDriver::State;
using Events = std::vector<std::string>;
using Calls = std::vector<std::string>;

// The application's callback record and what reached it.
struct Recorder {
    VNPlayerCallback cb{on_state, on_info, on_error};
    std::mutex m;
    Events events;
    PlayerDriver* driver = nullptr;
    // run inside on_state_changed, with the driver's lock released
    std::function<void(int)> reenter;

    static Recorder* of(VNPlayerCallback* c) { return reinterpret_cast<Recorder*>(c); }
    void add(const std::string& e)
    {
        std::lock_guard<std::mutex> g(m);
        events.push_back(e);
    }
    Events take()
    {
        std::lock_guard<std::mutex> g(m);
        Events e;
        e.swap(events);
        return e;
    }
    static void on_state(VNPlayerCallback* c, VNPlayer*, int code)
    {
        of(c)->add("state " + std::to_string(code));
        if (of(c)->reenter) of(c)->reenter(code);
    }
    static void on_info(VNPlayerCallback* c, VNPlayer*, int what, int extra)
    {
        of(c)->add("info " + std::to_string(what) + " " + std::to_string(extra));
    }
    static void on_error(VNPlayerCallback* c, VNPlayer*, int what, int extra)
    {
        of(c)->add("error " + std::to_string(what) + " " + std::to_string(extra));
    }
};

class Player : public mediatest::MediaTest {
   protected:
    void SetUp() override
    {
        MediaTest::SetUp();
        driver_ = new PlayerDriver(reinterpret_cast<VNPlayer*>(&player_tag_));
        rec_.driver = driver_;
        driver_->SetPlayerCallback(&rec_.cb);
    }
    void TearDown() override
    {
        ASSERT_TRUE(media_sim::core_drain());
        rec_.reenter = nullptr;
        delete driver_;
        EXPECT_EQ(media_sim::threads_named("PlayerDriver Looper"), 0);
        MediaTest::TearDown();
    }
    // Drives the driver from IDLE into state s; notifications and requests so far are dropped.
    void reach(S s)
    {
        media_sim::CoreScript script;
        if (s == S::STATE_PREPARING) script.answer_prepare = false;
        media_sim::core_script(script);
        if (s != S::STATE_IDLE) {
            ASSERT_EQ(driver_->SetSource("http://h/a.mp3"), 0);
        }
        switch (s) {
            case S::STATE_PREPARING:
                ASSERT_EQ(driver_->PrepareAsync(), 0);
                break;
            case S::STATE_PREPARED:
                ASSERT_EQ(driver_->Prepare(), 0);
                break;
            case S::STATE_RUNNING:
            case S::STATE_PAUSED:
            case S::STATE_STOPPED:
            case S::STATE_STOPPED_AND_PREPARING:
            case S::STATE_STOPPED_AND_PREPARED:
                ASSERT_EQ(driver_->Start(), 0);
                if (s == S::STATE_PAUSED) {
                    ASSERT_EQ(driver_->Pause(), 0);
                }
                if (s >= S::STATE_STOPPED) {
                    ASSERT_EQ(driver_->Stop(), 0);
                }
                if (s >= S::STATE_STOPPED_AND_PREPARING) {
                    ASSERT_EQ(driver_->PrepareAsync(), 0);
                }
                if (s == S::STATE_STOPPED_AND_PREPARED) {
                    ASSERT_TRUE(media_sim::core_notify(Notify::RewindComplete));
                }
                break;
            default:
                break;
        }
        ASSERT_TRUE(media_sim::core_drain());
        ASSERT_EQ(driver_->state(), s);
        rec_.take();
        media_sim::core_clear();
        media_sim::core_script(script);
    }
    Calls core_calls() { return media_sim::core_calls(); }

    int player_tag_ = 0;
    PlayerDriver* driver_ = nullptr;
    Recorder rec_;
};

enum class Call { SetSource, PrepareAsync, Prepare, Start, Pause, Stop, Rewind, Reset };

const char* call_name(Call c)
{
    static const char* names[] = {"SetSource", "PrepareAsync", "Prepare", "Start",
                                  "Pause",     "Stop",         "Rewind",  "Reset"};
    return names[int(c)];
}

struct Row {
    S from;
    Call call;
    int32_t result;
    S to;
    Events events;
    Calls calls;
};

constexpr int32_t kNo = -88;
const Events kNone;
const Calls kNoCalls;

// Every (state, call) pair the application can make outside the two passing states; a pair not
// allowed returns −88 and changes nothing.
std::vector<Row> table()
{
    std::vector<Row> rows;
    auto refused = [&](S s, std::initializer_list<Call> calls) {
        for (Call c : calls) rows.push_back({s, c, kNo, s, kNone, kNoCalls});
    };
    using C = Call;
    const Calls reset{"ResetAsync"};
    const Calls rewind{"RewindAsync(1500000)"};
    const Events rewound{"state 4", "state 7"};
    // IDLE
    rows.push_back({S::STATE_IDLE,
                    C::SetSource,
                    0,
                    S::STATE_UNPREPARED,
                    kNone,
                    {"SetSourceAsync(http://h/b.mp3)"}});
    refused(S::STATE_IDLE, {C::PrepareAsync, C::Prepare, C::Start, C::Pause, C::Stop, C::Rewind});
    rows.push_back({S::STATE_IDLE, C::Reset, 0, S::STATE_IDLE, kNone, kNoCalls});
    // UNPREPARED
    refused(S::STATE_UNPREPARED, {C::SetSource, C::Pause, C::Stop, C::Rewind});
    rows.push_back({S::STATE_UNPREPARED,
                    C::PrepareAsync,
                    0,
                    S::STATE_PREPARED,
                    {"state 2"},
                    {"PrepareAsync"}});
    rows.push_back(
        {S::STATE_UNPREPARED, C::Prepare, 0, S::STATE_PREPARED, kNone, {"PrepareAsync"}});
    rows.push_back(
        {S::STATE_UNPREPARED, C::Start, 0, S::STATE_RUNNING, kNone, {"PrepareAsync", "Start"}});
    rows.push_back({S::STATE_UNPREPARED, C::Reset, 0, S::STATE_IDLE, {"state 5"}, reset});
    // PREPARING (asynchronous, the core not answering yet)
    refused(S::STATE_PREPARING,
            {C::SetSource, C::PrepareAsync, C::Prepare, C::Start, C::Pause, C::Stop, C::Rewind});
    rows.push_back({S::STATE_PREPARING, C::Reset, 0, S::STATE_IDLE, {"state 2", "state 5"}, reset});
    // PREPARED
    refused(S::STATE_PREPARED, {C::SetSource, C::PrepareAsync, C::Prepare});
    rows.push_back({S::STATE_PREPARED, C::Start, 0, S::STATE_RUNNING, kNone, {"Start"}});
    rows.push_back({S::STATE_PREPARED, C::Pause, 0, S::STATE_PREPARED, kNone, kNoCalls});
    rows.push_back({S::STATE_PREPARED, C::Stop, 0, S::STATE_STOPPED, kNone, kNoCalls});
    rows.push_back({S::STATE_PREPARED, C::Rewind, 0, S::STATE_PREPARED, rewound, rewind});
    rows.push_back({S::STATE_PREPARED, C::Reset, 0, S::STATE_IDLE, {"state 5"}, reset});
    // RUNNING
    refused(S::STATE_RUNNING, {C::SetSource, C::PrepareAsync, C::Prepare});
    rows.push_back({S::STATE_RUNNING, C::Start, 0, S::STATE_RUNNING, kNone, kNoCalls});
    rows.push_back({S::STATE_RUNNING, C::Pause, 0, S::STATE_PAUSED, {"state 4"}, {"Pause"}});
    rows.push_back({S::STATE_RUNNING, C::Stop, 0, S::STATE_STOPPED, {"state 5"}, {"Pause"}});
    rows.push_back({S::STATE_RUNNING, C::Rewind, 0, S::STATE_RUNNING, rewound, rewind});
    rows.push_back({S::STATE_RUNNING, C::Reset, 0, S::STATE_IDLE, {"state 5"}, reset});
    // PAUSED
    refused(S::STATE_PAUSED, {C::SetSource, C::PrepareAsync, C::Prepare});
    rows.push_back({S::STATE_PAUSED, C::Start, 0, S::STATE_RUNNING, kNone, {"Start"}});
    rows.push_back({S::STATE_PAUSED, C::Pause, 0, S::STATE_PAUSED, kNone, kNoCalls});
    rows.push_back({S::STATE_PAUSED, C::Stop, 0, S::STATE_STOPPED, {"state 5"}, kNoCalls});
    rows.push_back({S::STATE_PAUSED, C::Rewind, 0, S::STATE_PAUSED, rewound, rewind});
    rows.push_back({S::STATE_PAUSED, C::Reset, 0, S::STATE_IDLE, {"state 5"}, reset});
    // STOPPED
    refused(S::STATE_STOPPED, {C::SetSource, C::Start, C::Pause, C::Rewind});
    rows.push_back(
        {S::STATE_STOPPED, C::PrepareAsync, 0, S::STATE_STOPPED_AND_PREPARING, kNone, kNoCalls});
    // waits for the core's rewind complete (sent by the row's runner)
    rows.push_back(
        {S::STATE_STOPPED, C::Prepare, 0, S::STATE_STOPPED_AND_PREPARED, kNone, kNoCalls});
    rows.push_back({S::STATE_STOPPED, C::Stop, 0, S::STATE_STOPPED, kNone, kNoCalls});
    rows.push_back({S::STATE_STOPPED, C::Reset, 0, S::STATE_IDLE, kNone, reset});
    // STOPPED_AND_PREPARING
    refused(S::STATE_STOPPED_AND_PREPARING,
            {C::SetSource, C::PrepareAsync, C::Prepare, C::Start, C::Pause, C::Rewind});
    rows.push_back({S::STATE_STOPPED_AND_PREPARING, C::Stop, 0, S::STATE_STOPPED, kNone, kNoCalls});
    rows.push_back(
        {S::STATE_STOPPED_AND_PREPARING, C::Reset, 0, S::STATE_IDLE, {"state 5"}, reset});
    // STOPPED_AND_PREPARED
    refused(S::STATE_STOPPED_AND_PREPARED, {C::SetSource, C::PrepareAsync, C::Prepare, C::Pause});
    rows.push_back(
        {S::STATE_STOPPED_AND_PREPARED, C::Start, 0, S::STATE_RUNNING, kNone, {"Start"}});
    rows.push_back({S::STATE_STOPPED_AND_PREPARED, C::Stop, 0, S::STATE_STOPPED, kNone, kNoCalls});
    rows.push_back({S::STATE_STOPPED_AND_PREPARED, C::Rewind, 0, S::STATE_STOPPED_AND_PREPARED,
                    rewound, rewind});
    rows.push_back({S::STATE_STOPPED_AND_PREPARED, C::Reset, 0, S::STATE_IDLE, {"state 5"}, reset});
    return rows;
}

int32_t run_call(PlayerDriver* d, Call c)
{
    switch (c) {
        case Call::SetSource:
            return d->SetSource("http://h/b.mp3");
        case Call::PrepareAsync:
            return d->PrepareAsync();
        case Call::Prepare:
            return d->Prepare();
        case Call::Start:
            return d->Start();
        case Call::Pause:
            return d->Pause();
        case Call::Stop:
            return d->Stop();
        case Call::Rewind:
            return d->Rewind(1500);
        case Call::Reset:
            return d->Reset();
    }
    return 0;
}

class PlayerTable : public Player, public ::testing::WithParamInterface<Row> {};

TEST_P(PlayerTable, CallInState)
{
    const Row& row = GetParam();
    reach(row.from);
    int32_t result;
    if (row.from == S::STATE_STOPPED && row.call == Call::Prepare) {
        // the synchronous prepare after a stop waits for the core's rewind complete
        std::thread app([&] { result = run_call(driver_, row.call); });
        for (int i = 0; i < 1000 && driver_->state() != S::STATE_STOPPED_AND_PREPARING; ++i)
            OsalMSleep(1);
        EXPECT_EQ(driver_->state(), S::STATE_STOPPED_AND_PREPARING);
        ASSERT_TRUE(media_sim::core_notify(Notify::RewindComplete));
        app.join();
    } else {
        result = run_call(driver_, row.call);
    }
    ASSERT_TRUE(media_sim::core_drain());
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(driver_->state(), row.to) << PlayerDriver::GetStateStr(driver_->state());
    EXPECT_EQ(rec_.take(), row.events);
    EXPECT_EQ(core_calls(), row.calls);
}

INSTANTIATE_TEST_SUITE_P(All, PlayerTable, ::testing::ValuesIn(table()),
                         [](const ::testing::TestParamInfo<Row>& i) {
                             return std::string(PlayerDriver::GetStateStr(i.param.from)) + "_" +
                                    call_name(i.param.call);
                         });

// ---- beside the table
// ----------------------------------------------------------------------------

TEST_F(Player, ConstructionStartsTheLooperAndInstallsTheDefaultOutput)
{
    EXPECT_EQ(media_sim::threads_named("PlayerDriver Looper"), 1);
    EXPECT_EQ(media_sim::thread_priority("PlayerDriver Looper"), -16);
    EXPECT_TRUE(media_sim::log_has("PlayerDriver", "created", 3));
    ASSERT_TRUE(driver_->sink());
    EXPECT_STREQ(driver_->sink()->Name(), "AudioOutput");
    EXPECT_EQ(core_calls(), (Calls{"Init", "SetAudioRenderSink(AudioOutput)"}));
}

TEST_F(Player, SetSourceReturnsTheCoresStatusAndASecondIsRefused)
{
    media_sim::CoreScript script;
    script.set_source_status = -5;
    media_sim::core_script(script);
    EXPECT_EQ(driver_->SetSource("http://h/a.mp3"), -5);
    EXPECT_EQ(driver_->state(), S::STATE_IDLE);
    media_sim::core_script(media_sim::CoreScript());
    EXPECT_EQ(driver_->SetSource("http://h/a.mp3"), 0);
    EXPECT_EQ(driver_->SetSource("http://h/a.mp3"), -88);
}

TEST_F(Player, FailedPrepares)
{
    media_sim::CoreScript script;
    script.prepare_status = -7;
    reach(S::STATE_UNPREPARED);
    media_sim::core_script(script);
    // synchronous: INT32_MIN and back to UNPREPARED; Start prepares the same way
    EXPECT_EQ(driver_->Prepare(), INT32_MIN);
    EXPECT_EQ(driver_->state(), S::STATE_UNPREPARED);
    EXPECT_EQ(driver_->Start(), INT32_MIN);
    EXPECT_EQ(driver_->state(), S::STATE_UNPREPARED);
    EXPECT_EQ(rec_.take(), kNone);
    // asynchronous: an error report, then code 8
    EXPECT_EQ(driver_->PrepareAsync(), 0);
    ASSERT_TRUE(media_sim::core_drain());
    EXPECT_EQ(driver_->state(), S::STATE_UNPREPARED);
    EXPECT_EQ(rec_.take(), (Events{"error 0 -7", "state 8"}));
}

TEST_F(Player, ErrorEndsPlayingUntilTheNextStart)
{
    reach(S::STATE_RUNNING);
    EXPECT_TRUE(driver_->IsPlaying());
    ASSERT_TRUE(media_sim::core_notify(Notify::Error, 3, 4));
    ASSERT_TRUE(media_sim::core_drain());
    EXPECT_FALSE(driver_->IsPlaying());
    EXPECT_EQ(driver_->state(), S::STATE_RUNNING);
    EXPECT_EQ(rec_.take(), (Events{"error 3 4", "state 8"}));
    EXPECT_TRUE(media_sim::log_has("PlayerDriver", "NotifyError", 3));
    EXPECT_EQ(driver_->Start(), 0);
    EXPECT_TRUE(driver_->IsPlaying());
}

TEST_F(Player, CoreStateChangesAndInfo)
{
    reach(S::STATE_RUNNING);
    // code 6 pauses the core and the driver; other codes pass unchanged
    ASSERT_TRUE(media_sim::core_notify(Notify::StateChanged, 6));
    ASSERT_TRUE(media_sim::core_notify(Notify::StateChanged, 3));
    ASSERT_TRUE(media_sim::core_notify(Notify::Info, 701, 9));
    ASSERT_TRUE(media_sim::core_notify(Notify::FlagsChanged, 0x5));
    ASSERT_TRUE(media_sim::core_drain());
    EXPECT_EQ(driver_->state(), S::STATE_PAUSED);
    EXPECT_EQ(core_calls(), Calls{"Pause"});
    EXPECT_EQ(rec_.take(), (Events{"state 6", "state 3", "info 701 9"}));
}

TEST_F(Player, TimesRoundToMilliseconds)
{
    reach(S::STATE_PREPARED);
    long long ms = 77;
    EXPECT_EQ(driver_->GetDuration(&ms), INT32_MIN);
    EXPECT_EQ(ms, 77);
    struct Case {
        int64_t us;
        long long ms;
    } cases[] = {{0, 0}, {1499, 1}, {1500, 2}, {2500, 3}, {90000000, 90000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.us);
        ASSERT_TRUE(media_sim::core_notify(Notify::Duration, 0, c.us));
        ASSERT_TRUE(media_sim::core_drain());
        EXPECT_EQ(driver_->GetDuration(&ms), 0);
        EXPECT_EQ(ms, c.ms);
        media_sim::CoreScript script;
        script.time_us = c.us;
        media_sim::core_script(script);
        EXPECT_EQ(driver_->GetCurrentTime(&ms), 0);
        EXPECT_EQ(ms, c.ms);
    }
    // a negative position counts as 0; a failing core leaves the last known position
    media_sim::CoreScript script;
    script.time_us = -4000;
    media_sim::core_script(script);
    EXPECT_EQ(driver_->GetCurrentTime(&ms), 0);
    EXPECT_EQ(ms, 0);
    script.time_us = 7000;
    media_sim::core_script(script);
    EXPECT_EQ(driver_->GetCurrentTime(&ms), 0);
    script.time_status = -1;
    script.time_us = 123456789;
    media_sim::core_script(script);
    EXPECT_EQ(driver_->GetCurrentTime(&ms), 0);
    EXPECT_EQ(ms, 7);
    // while paused the driver answers from its own position, without asking the core
    ASSERT_EQ(driver_->Start(), 0);
    ASSERT_EQ(driver_->Pause(), 0);
    media_sim::core_clear();
    EXPECT_EQ(driver_->GetCurrentTime(&ms), 0);
    EXPECT_EQ(ms, 7);
    EXPECT_EQ(core_calls(), kNoCalls);
    // a rewind's target is the position until the core completes it
    script = media_sim::CoreScript();
    script.answer_rewind = false;
    media_sim::core_script(script);
    ASSERT_EQ(driver_->Rewind(2500), 0);
    EXPECT_EQ(driver_->GetCurrentTime(&ms), 0);
    EXPECT_EQ(ms, 2500);
    ASSERT_TRUE(media_sim::core_notify(Notify::RewindComplete));
}

TEST_F(Player, CallbacksMayCallBackIntoTheDriver)
{
    reach(S::STATE_RUNNING);
    std::vector<std::string> seen;
    rec_.reenter = [&](int code) {
        long long ms;
        driver_->GetCurrentTime(&ms);
        seen.push_back(std::to_string(code) + ":" + PlayerDriver::GetStateStr(driver_->state()));
        // during a reset every further call is refused
        if (code == 5) {
            seen.push_back("Reset " + std::to_string(driver_->Reset()));
            seen.push_back("Start " + std::to_string(driver_->Start()));
        }
    };
    EXPECT_EQ(driver_->Pause(), 0);
    EXPECT_EQ(driver_->Reset(), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"4:PAUSED", "5:RESET_IN_PROGRESS", "Reset -88",
                                              "Start -88"}));
    EXPECT_EQ(driver_->state(), S::STATE_IDLE);
}

TEST_F(Player, CallbackIsTakenOnce)
{
    Recorder other;
    driver_->SetPlayerCallback(&other.cb);
    reach(S::STATE_RUNNING);
    EXPECT_EQ(driver_->Pause(), 0);
    EXPECT_EQ(rec_.take(), Events{"state 4"});
    EXPECT_EQ(other.take(), kNone);
}

TEST_F(Player, StateNames)
{
    const char* names[] = {"IDLE",
                           "SET_DATASOURCE_PENDING",
                           "UNPREPARED",
                           "PREPARING",
                           "PREPARED",
                           "RUNNING",
                           "PAUSED",
                           "RESET_IN_PROGRESS",
                           "STOPPED",
                           "STOPPED_AND_PREPARING",
                           "STOPPED_AND_PREPARED"};
    for (int i = 0; i < 11; ++i) EXPECT_STREQ(PlayerDriver::GetStateStr(S(i)), names[i]);
    EXPECT_STREQ(PlayerDriver::GetStateStr(S(11)), "11");
    EXPECT_STREQ(PlayerDriver::GetStateStr(S(200)), "200");
}

using PlayerDeathTest = Player;

TEST_F(PlayerDeathTest, CompletionsInTheWrongStateFailTheirChecks)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(driver_->NotifyResetComplete(),
                 "\\[PlayerDriver\\] player_driver:[0-9]+ CHECK_EQ\\( \\(int\\)state_,"
                 "\\(int\\)STATE_RESET_IN_PROGRESS\\) failed: 0 vs\\. 7");
    EXPECT_DEATH(driver_->NotifySetSourceCompleted(0),
                 "CHECK_EQ\\( \\(int\\)state_,\\(int\\)STATE_SET_DATASOURCE_PENDING\\) failed: 0 "
                 "vs\\. 1");
    reach(S::STATE_RUNNING);
    EXPECT_DEATH(driver_->NotifyPrepareCompleted(0),
                 "CHECK\\(state_ == STATE_RESET_IN_PROGRESS \\|\\| state_ == STATE_IDLE\\) "
                 "failed\\.");
}

}  // namespace
