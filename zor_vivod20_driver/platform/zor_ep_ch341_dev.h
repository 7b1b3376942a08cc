// The CH341 bridge device under the USB link: what the link needs of it, and the device of
// this build. Linux: the bridge's character device (zor_ep_ch341_dev.cpp). Windows: the bridge
// vendor's library (win/zor_ep_ch341_dev.cpp). The link's byte stream is the same on both.
#ifndef ZOR_EP_CH341_DEV_H
#define ZOR_EP_CH341_DEV_H

#include "zor_ep_platform.h"

#define ZOR_EP_USB_READ_WAIT_MS 2000  // bound of the wait for the bytes of one read request

// The device operations. A test can put its own device in the link's place.
typedef struct zor_ep_usb_dev_ops {
    // Opens the device of probe `probe` (Linux: `name` is the device path). Returns the handle
    // (>= 0) or -1.
    int (*open)(const char* name, int probe);
    // Writes len bytes; returns the count written or -1.
    int (*write)(int handle, const unsigned char* buf, int len);
    // Sends the read request for n (1 to 32) bytes and collects them into buf within the
    // bounded wait; returns the count received (-1 on a failed device).
    int (*read_req)(int handle, unsigned char* buf, int n);
    // Before each word write of a write section: waits while the probe reports busy; FALSE
    // when it stays busy (the link then ends the program). May be null.
    BOOL (*busy_wait)(int handle);
    void (*close)(int handle);
    // Where the device takes read requests inside the byte stream of a device write: collects
    // the n bytes that the requests already written ask for (consecutive requests fill
    // consecutive 32-byte slices of buf), each request within the bounded wait from the moment
    // the bytes before it came; returns the count received (stops at the first request left
    // short). Null: each request goes out through read_req.
    int (*collect)(int handle, unsigned char* buf, int n);
} zor_ep_usb_dev_ops;

// The bridge device of this build.
extern const zor_ep_usb_dev_ops zor_ep_ch341_dev;

// Whether the bridge device of this build takes read requests inside the byte stream of a
// device write (Linux: the character device, with its `collect`). The Windows build's library
// sends each request itself (read_req).
#ifdef _WIN32
#define ZOR_EP_CH341_STREAMED_READS 0
#else
#define ZOR_EP_CH341_STREAMED_READS 1
#endif

#endif
