// The CH341 bridge device of the Windows build: the bridge vendor's library, with the probe
// number as the device index.
#include "zor_ep_ch341_dev.h"

#include "zor_ep_ch341dll.h"

namespace {

constexpr int kOpenTries = 100;
constexpr int kBusyPolls = 1000;
constexpr unsigned long kStatusBusy = 0x100;

int win_open(const char*, int probe)
{
    unsigned long index = (unsigned long)probe;
    for (int i = 0; i < kOpenTries; ++i) {
        long h = CH341OpenDevice(index);
        CH341ResetDevice(index);
        if (h == 0 || h == -1) {
            CH341CloseDevice(index);
            CH341ResetDevice(index);
            continue;
        }
        unsigned long status = 0;
        unsigned char descr[64];
        unsigned long len = sizeof descr;
        CH341InitParallel(index, 0);
        CH341GetStatus(index, &status);
        CH341SetIntRoutine(index, nullptr);
        (void)CH341GetDrvVersion();
        CH341GetDeviceDescr(index, descr, &len);
        len = sizeof descr;
        CH341GetConfigDescr(index, descr, &len);
        CH341SetTimeout(index, ZOR_EP_USB_READ_WAIT_MS, ZOR_EP_USB_READ_WAIT_MS);
        return probe;
    }
    return -1;
}

int win_write(int handle, const unsigned char* buf, int len)
{
    unsigned long n = (unsigned long)len;
    if (!CH341WriteData((unsigned long)handle, buf, &n)) return -1;
    return (int)n;
}

int win_read_req(int handle, unsigned char* buf, int n)
{
    unsigned long k = (unsigned long)n;
    if (!CH341EppReadData((unsigned long)handle, buf, &k)) return -1;
    return (int)k;
}

// Waits while the probe reports busy before a word write of a write section; FALSE when it
// stays busy for every poll.
BOOL win_busy_wait(int handle)
{
    for (int i = 0; i < kBusyPolls; ++i) {
        unsigned long status = 0;
        CH341GetStatus((unsigned long)handle, &status);
        if ((status & kStatusBusy) == 0) return TRUE;
    }
    return FALSE;
}

void win_close(int handle)
{
    CH341CloseDevice((unsigned long)handle);
}

}  // namespace

const zor_ep_usb_dev_ops zor_ep_ch341_dev = {win_open,      win_write, win_read_req,
                                             win_busy_wait, win_close, nullptr};
