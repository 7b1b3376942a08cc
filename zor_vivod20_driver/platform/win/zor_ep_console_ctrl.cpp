// Console control handler of the Windows build.
#include "zor_ep_console_ctrl.h"

#include <cstdio>

namespace {
void (*exit_hook)(void) = nullptr;
}

BOOL WINAPI zor_ep_console_ctrl_handler(DWORD event)
{
    const char* text = nullptr;
    switch (event) {
        case 0:
            text = "ctrl-c event\n\n";
            break;
        case 1:
            text = "ctrl-break event\n\n";
            break;
        case 2:
            text = "ctrl-close event\n\n";
            break;
        case 5:
            text = "ctrl-logoff event\n\n";
            break;
        case 6:
            text = "ctrl-shutdown event\n\n";
            break;
        default:
            return FALSE;
    }
    std::fputs(text, stdout);
    std::fflush(stdout);
    if (exit_hook != nullptr) exit_hook();
    return event == 2 ? TRUE : FALSE;
}

void zor_ep_console_ctrl_install(void (*exit_fn)(void))
{
    exit_hook = exit_fn;
    SetConsoleCtrlHandler(zor_ep_console_ctrl_handler, TRUE);
}
