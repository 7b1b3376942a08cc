// CH341 USB link to the probe.
#ifndef ZOR_EP_USB_H
#define ZOR_EP_USB_H

#include "zor_ep_platform.h"

// Closes the probe device when it is open; safe to call at any time.
void zor_ep_usb_close(void);

#endif
