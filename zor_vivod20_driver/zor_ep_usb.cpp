// CH341 USB link to the probe.
#include "zor_ep_usb.h"

#include "zor_ep_global.h"

#ifndef _WIN32
#include <unistd.h>
#endif

static bool usb_open = false;

void zor_ep_usb_close(void)
{
    if (!usb_open) return;
#ifndef _WIN32
    close(usb_id);
#endif
    usb_open = false;
}
