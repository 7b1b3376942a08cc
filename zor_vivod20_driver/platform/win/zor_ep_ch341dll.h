// Stand-in for the CH341 bridge vendor's library of the Windows build. The library itself is
// not part of this system; this layer has the entry points the USB link calls, and since no
// bridge can be reached through it, opening a device always fails (the link then prints its
// "No usb probe found" lines and ends the program).
#ifndef ZOR_EP_CH341DLL_H
#define ZOR_EP_CH341DLL_H

#include "zor_ep_platform.h"

// Opens device `index`; returns its handle, or 0 / -1 (as a handle value) on failure.
long CH341OpenDevice(unsigned long index);
void CH341CloseDevice(unsigned long index);
BOOL CH341ResetDevice(unsigned long index);
BOOL CH341InitParallel(unsigned long index, unsigned long mode);
BOOL CH341GetStatus(unsigned long index, unsigned long* status);
BOOL CH341SetIntRoutine(unsigned long index, void (*routine)(unsigned long status));
unsigned long CH341GetDrvVersion(void);
BOOL CH341GetDeviceDescr(unsigned long index, void* buf, unsigned long* len);
BOOL CH341GetConfigDescr(unsigned long index, void* buf, unsigned long* len);
BOOL CH341SetTimeout(unsigned long index, unsigned long write_ms, unsigned long read_ms);
// Writes *len bytes; *len comes back as the count written.
BOOL CH341WriteData(unsigned long index, const void* buf, unsigned long* len);
// Reads *len bytes through EPP read requests; *len comes back as the count received.
BOOL CH341EppReadData(unsigned long index, void* buf, unsigned long* len);

#endif
