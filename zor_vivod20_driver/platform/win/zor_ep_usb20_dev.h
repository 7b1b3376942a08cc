// The USB 2.0 controller of the probe as the USB 2.0 link sees it: one device of the probe's
// device-interface class, with a control endpoint for vendor requests and a list of bulk
// endpoints. This is the whole of what the link asks of the platform's USB class library; the
// library itself is not part of this system, so two devices of our own stand in for it:
//   - the network stand-in (zor_ep_usb20_net_dev), which carries every transfer to a simulated
//     probe over TCP when the environment names one (ZOR_USB20_DEVICE=a.b.c.d:port) and
//     otherwise reports that no device is present;
//   - the in-process fake of the unit tests (zor_ep_usb20_fake.h).
//
// Endpoints are named by their index in the endpoint list; index 0 is the control endpoint.
// Every transfer blocks until it ends or its time-out passes.
#ifndef ZOR_EP_USB20_DEV_H
#define ZOR_EP_USB20_DEV_H

#include "zor_ep_platform.h"

// The device-interface class the link binds to.
#define ZOR_EP_USB20_GUID_TEXT "{AE18AA60-7F6A-11D4-97DD-00010229B959}"

// The most devices of the class the link accepts as present.
#define ZOR_EP_USB20_DEVICES_MAX 99

// The environment variable naming the simulated probe of the network stand-in.
#define ZOR_EP_USB20_DEVICE_ENV "ZOR_USB20_DEVICE"

// One entry of the endpoint list.
struct zor_ep_usb20_ep_info {
    unsigned char address;     // bit 7 set: IN (device to host); 0: the control endpoint
    unsigned char attributes;  // transfer type: 0 control, 2 bulk
    unsigned int max_xfer;     // largest transfer the endpoint takes, in bytes
};

// What is set on the control endpoint before a transfer.
enum zor_ep_usb20_ctl_target { ZOR_EP_USB20_TGT_DEVICE = 0 };
enum zor_ep_usb20_ctl_type { ZOR_EP_USB20_REQ_VENDOR = 2 };
enum zor_ep_usb20_ctl_dir { ZOR_EP_USB20_DIR_OUT = 0, ZOR_EP_USB20_DIR_IN = 1 };
struct zor_ep_usb20_setup {
    zor_ep_usb20_ctl_target target;
    zor_ep_usb20_ctl_type type;
    zor_ep_usb20_ctl_dir direction;
    unsigned char request;
    unsigned short value;
    unsigned short index;
};

// Time-outs of the link's transfers.
#define ZOR_EP_USB20_CTL_TIMEOUT_MS 2000
#define ZOR_EP_USB20_BULK_TIMEOUT_MS 5000

class zor_ep_usb20_dev {
   public:
    virtual ~zor_ep_usb20_dev() = default;

    // Present devices of the class.
    virtual int device_count() = 0;
    // Opens present device `index` (a device already open is closed first); TRUE when open.
    virtual BOOL open(int index) = 0;
    virtual BOOL is_open() = 0;
    virtual BOOL high_speed() = 0;
    // Entries of the endpoint list of the open device (0 when none is open).
    virtual int endpoint_count() = 0;
    // Entry `ep` of the list; FALSE when there is no such entry.
    virtual BOOL endpoint(int ep, zor_ep_usb20_ep_info* info) = 0;
    // Resets the device through its parent port; the device stays open.
    virtual void reset() = 0;
    // Cycles the device's port: the device goes away and is enumerated again.
    virtual void cycle_port() = 0;
    virtual void close() = 0;
    // Ends the transfers pending on endpoint `ep`.
    virtual void abort(int ep) = 0;
    // One bulk transfer on endpoint `ep` in the endpoint's direction: *len bytes out of buf, or
    // up to *len bytes into it. *len comes back as the count moved. TRUE when the transfer
    // ended without an error (an IN transfer may still have moved fewer bytes than asked).
    virtual BOOL bulk(int ep, unsigned char* buf, long* len, unsigned int timeout_ms) = 0;
    // One control transfer on the control endpoint with the setup given: for an IN request up
    // to *len reply bytes into buf; *len comes back as the count moved.
    virtual BOOL control(const zor_ep_usb20_setup& setup, unsigned char* buf, long* len,
                         unsigned int timeout_ms) = 0;
};

// The device the link uses: the one installed, else the network stand-in (made, and asked to
// open device 0, at the first call).
zor_ep_usb20_dev* zor_ep_usb20_device(void);
// Puts `dev` in the link's place (null: the network stand-in again); returns the one before.
zor_ep_usb20_dev* zor_ep_usb20_set_device(zor_ep_usb20_dev* dev);

// ---- the network stand-in's framing -----------------------------------------------------------
// Each transfer is one request message and one reply message on the TCP connection:
//   request  kind(1) request(1) value(2) index(2) length(4) [length bytes when OUT]
//   reply    status(1) length(4) [length bytes when IN]
// little-endian numbers; status 0 means the transfer ended without an error. Kinds below; the
// bulk kinds carry the endpoint address in `request`.
enum zor_ep_usb20_msg_kind : unsigned char {
    ZOR_EP_USB20_MSG_BULK_OUT = 1,
    ZOR_EP_USB20_MSG_BULK_IN = 2,
    ZOR_EP_USB20_MSG_VENDOR_IN = 3,
    ZOR_EP_USB20_MSG_VENDOR_OUT = 4,
    ZOR_EP_USB20_MSG_RESET = 5,  // parent-port reset: the probe ends a pending data phase
};
#define ZOR_EP_USB20_MSG_HEAD 10
#define ZOR_EP_USB20_REPLY_HEAD 5
// The largest transfer a message carries.
#define ZOR_EP_USB20_MSG_MAX (1u << 20)

#endif
