// Console control handler of the Windows build.
#include "zor_ep_console_ctrl.h"

#include <cstdio>

#include "zor_ep_parse_prompt.h"

// Turns a console event into a flushed message and calls zor_ep_parse_exit before answering the
// system. Unknown codes are left to the next handler, and of the known ones only close (2) is
// reported as handled.
BOOL WINAPI zor_ep_console_ctrl_handler(DWORD event)
{
    const char* text = nullptr;
    switch (event) {
    case 0: text = "ctrl-c event\n\n"; break;
    case 1: text = "ctrl-break event\n\n"; break;
    case 2: text = "ctrl-close event\n\n"; break;
    case 5: text = "ctrl-logoff event\n\n"; break;
    case 6: text = "ctrl-shutdown event\n\n"; break;
    default: return FALSE;
    }
    std::fputs(text, stdout);
    std::fflush(stdout);
    zor_ep_parse_exit(nullptr);
    return event == 2 ? TRUE : FALSE;
}

void zor_ep_console_ctrl_install(void)
{
    SetConsoleCtrlHandler(zor_ep_console_ctrl_handler, TRUE);
}
