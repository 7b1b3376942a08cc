// The JTAG pin port of the USB 2.0 probe and the probe firmware update.
#include "zor_ep_usb20_jtag.h"

#include "zor_ep_global.h"
#include "zor_ep_xsvf.h"

unsigned int zor_ep_xsvf_wait_multiplier = 1;

namespace {

unsigned char pins = 0;          // the pin-state byte
unsigned char last_flushed = 0;  // the last step of the last flush
unsigned char status = 0;        // byte 1 of the last pin-step reply
unsigned char* buffer = nullptr;
unsigned int buffered = 0;
unsigned char lone_step[1];  // without a buffer: one step at a time

const char* const kSendFailed = "Send JTAG bit failed for CY USB2.0!\n";

void print(const char* text)
{
    zor_ep_glb_outf(zor_ep_glb_cur_slot(), ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "%s", text);
}

unsigned short nibbles(const unsigned char* s)
{
    return (unsigned short)(s[0] + 16 * s[1] + 256 * s[2] + 4096 * s[3]);
}

}  // namespace

void zor_ep_usb20_jtag_set_buffer(unsigned char* steps)
{
    (void)zor_ep_usb20_jtag_flush();
    buffer = steps;
}

void zor_ep_xsvf_set_port(unsigned char pin, unsigned char value)
{
    static constexpr unsigned char kBit[3] = {0x01, 0x08, 0x02};
    if (pin > 2) return;
    if (value & 1)
        pins = (unsigned char)(pins | kBit[pin]);
    else
        pins = (unsigned char)(pins & ~kBit[pin]);
    zor_ep_usb20_jtag_put((unsigned char)((pin << 4) | pins));
}

void zor_ep_usb20_jtag_put(unsigned char code)
{
    unsigned char* steps = buffer != nullptr ? buffer : lone_step;
    const unsigned int room = buffer != nullptr ? ZOR_EP_USB20_JTAG_STEPS : 1;
    // A full buffer goes out first: the steps keep their order and nothing is written past it.
    if (buffered == room) (void)zor_ep_usb20_jtag_flush();
    steps[buffered++] = (unsigned char)(code & 0x0F);
}

BOOL zor_ep_usb20_jtag_flush(void)
{
    if (buffered == 0) return 1;
    const unsigned char* steps = buffer != nullptr ? buffer : lone_step;
    BOOL ok = 1;
    for (unsigned int at = 0; at < buffered; at += 8) {
        unsigned char group[8];
        for (unsigned int i = 0; i < 8; ++i)
            group[i] = steps[at + i < buffered ? at + i : buffered - 1];
        unsigned char reply[2] = {0, 0};
        ok = zor_ep_usb20_vendor_in(ZOR_EP_USB20_EP_CONTROL, ZOR_EP_USB20_REQ_PINS, nibbles(group),
                                    nibbles(group + 4), reply, sizeof reply);
        if (ok)
            status = reply[1];
        else
            print(kSendFailed);
    }
    last_flushed = steps[buffered - 1];
    buffered = 0;
    return ok;
}

unsigned char zor_ep_xsvf_read_tdo(void)
{
    (void)zor_ep_usb20_jtag_flush();
    return (unsigned char)((status >> 2) & 1);
}

void zor_ep_xsvf_wait(long microseconds)
{
    (void)zor_ep_usb20_jtag_flush();
    (void)zor_ep_usb20_jtag_wait((unsigned long)microseconds * zor_ep_xsvf_wait_multiplier);
}

BOOL zor_ep_usb20_jtag_wait(unsigned long count)
{
    unsigned char none[1];
    const BOOL ok = zor_ep_usb20_vendor_in(ZOR_EP_USB20_EP_CONTROL, ZOR_EP_USB20_REQ_WAIT,
                                           (unsigned short)(count % 65536),
                                           (unsigned short)(count / 65536), none, 0);
    if (!ok) print(kSendFailed);
    zor_ep_glb_sleep(count <= 100 ? 1 : (unsigned int)(count / 62));
    return ok;
}

BOOL zor_ep_usb20_jtag_mode_on(void)
{
    unsigned char reply[1];
    return zor_ep_usb20_vendor_in(ZOR_EP_USB20_EP_CONTROL, ZOR_EP_USB20_REQ_JTAG_ON, 0xBE, 0, reply,
                                  sizeof reply);
}

BOOL zor_ep_usb20_jtag_mode_off(void)
{
    unsigned char reply[1];
    if (zor_ep_usb20_vendor_in(ZOR_EP_USB20_EP_CONTROL, ZOR_EP_USB20_REQ_JTAG_OFF, 0xCE, 0, reply,
                               sizeof reply)) {
        print("Disable USB20 JTAG Mode Successfully!\n");
        return 1;
    }
    print("Disable USB20 JTAG Mode Unsuccessfully!\n");
    return 0;
}

unsigned char zor_ep_usb20_jtag_pins(void)
{
    return pins;
}
unsigned char zor_ep_usb20_jtag_last_flushed(void)
{
    return last_flushed;
}
unsigned char zor_ep_usb20_jtag_status(void)
{
    return status;
}

BOOL zor_ep_usb20_fw_auto_update(void)
{
    const int count = zor_ep_usb20_device()->device_count();
    if (count < 1 || count > ZOR_EP_USB20_DEVICES_MAX) print("JTAG USB20 Device Count Error!\n");
    const zor_ep_conf& c = zor_ep_cur();
    if (!c.auto_update) return 1;
    if (c.auto_update_mode == 0) {
        (void)zor_ep_usb20_jtag_mode_on();
        (void)zor_ep_fw_xsvf_update(c.firmware_name);
        (void)zor_ep_usb20_jtag_mode_off();
    }
    static const char* const kSteps[] = {
        "Please follow the steps:\n",
        "1.Please close the driver!\n",
        "2.And re-plug the USB cable or \n",
        "3.Please set the FIRMWARE_AUTO_UPDATE = no in zor_probe0.cfg!\n",
        "4.Power down then power up the probe !\n",
        "5.Restart the Driver!\n"};
    for (const char* line : kSteps) print(line);
    // The update is done: the program ends as the user is told (after a key unless
    // QUIT_DEAD_AUTO), with ERROR_NO_EXIT the opening goes on.
    std::fflush(stdout);
    if (c.error_no_exit) return 1;
    zor_ep_glb_end(TRUE, ZOR_EP_EXIT_OK);
}
