// The console control handler of the Windows build: each event's line on standard output, the
// installed exit it runs, and its answer, with a recording exit in place of the console's exit
// command.
#include <gtest/gtest.h>

#include <string>

#include "zor_ep_console_ctrl.h"

namespace {

int exits = 0;

void recording_exit(void)
{
    ++exits;
}

TEST(ConsoleCtrl, EventTable)
{
    const struct {
        DWORD event;
        const char* text;  // "" for an event the handler leaves alone
        BOOL answer;
    } rows[] = {
        {0, "ctrl-c event\n\n", FALSE},
        {1, "ctrl-break event\n\n", FALSE},
        {2, "ctrl-close event\n\n", TRUE},
        {3, "", FALSE},
        {4, "", FALSE},
        {5, "ctrl-logoff event\n\n", FALSE},
        {6, "ctrl-shutdown event\n\n", FALSE},
        {99, "", FALSE},
    };
    zor_ep_console_ctrl_install(recording_exit);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.event);
        exits = 0;
        testing::internal::CaptureStdout();
        const BOOL answer = zor_ep_console_ctrl_handler(r.event);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.text);
        EXPECT_EQ(answer, r.answer);
        EXPECT_EQ(exits, *r.text != '\0' ? 1 : 0);
    }
    // Installed without an exit, an event still prints its line.
    zor_ep_console_ctrl_install(nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_console_ctrl_handler(0), FALSE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ctrl-c event\n\n");
}

}  // namespace
