// Stand-in for the CH341 bridge vendor's library: no bridge is reachable, so every device
// operation fails and reports nothing transferred.
#include "zor_ep_ch341dll.h"

long CH341OpenDevice(unsigned long)
{
    return -1;
}
void CH341CloseDevice(unsigned long) {}
BOOL CH341ResetDevice(unsigned long)
{
    return FALSE;
}
BOOL CH341InitParallel(unsigned long, unsigned long)
{
    return FALSE;
}

BOOL CH341GetStatus(unsigned long, unsigned long* status)
{
    if (status != nullptr) *status = 0;
    return FALSE;
}

BOOL CH341SetIntRoutine(unsigned long, void (*)(unsigned long))
{
    return FALSE;
}
unsigned long CH341GetDrvVersion(void)
{
    return 0;
}

BOOL CH341GetDeviceDescr(unsigned long, void*, unsigned long* len)
{
    if (len != nullptr) *len = 0;
    return FALSE;
}

BOOL CH341GetConfigDescr(unsigned long, void*, unsigned long* len)
{
    if (len != nullptr) *len = 0;
    return FALSE;
}

BOOL CH341SetTimeout(unsigned long, unsigned long, unsigned long)
{
    return FALSE;
}

BOOL CH341WriteData(unsigned long, const void*, unsigned long* len)
{
    if (len != nullptr) *len = 0;
    return FALSE;
}

BOOL CH341EppReadData(unsigned long, void*, unsigned long* len)
{
    if (len != nullptr) *len = 0;
    return FALSE;
}
