// probesim: in-process links for unit tests (no sockets, no sleeps).
//
// - InprocLink: a host-link operation table that carries every operation straight to the
//   probe as commands of the probe command set. Put it in place of a link with
//   zor_ep_pc_dr_set_link_override(...). Transport knobs (close, short and missing replies)
//   do not apply here; the probe's own knobs do.
// - InprocCh341: a bridge device for the CH341 USB link (zor_ep_usb_set_dev_override) that
//   hands every device write to the CH341 decoder, with the write boundaries, and records
//   what the link did with the device.
//
// Both use process-wide callbacks: one of each may be active at a time.
#ifndef PROBESIM_INPROC_H
#define PROBESIM_INPROC_H

#include <string>
#include <vector>

#include "ch341.h"
#include "probe.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_usb.h"

namespace probesim {

class InprocLink {
   public:
    explicit InprocLink(Probe& probe);
    ~InprocLink();
    InprocLink(const InprocLink&) = delete;
    InprocLink& operator=(const InprocLink&) = delete;

    const zor_ep_link_ops* ops() const;
    Engine& engine() { return engine_; }
    int inits() const { return inits_; }

   private:
    friend struct InprocLinkCalls;
    Engine engine_;
    int inits_ = 0;
};

// One thing the USB link did with the device.
struct DeviceEvent {
    enum Kind { Open, Write, ReadReq, Close, Collect } kind;
    std::vector<uint8_t> bytes;  // Write: the bytes; ReadReq, Collect: the bytes received
    int requested = 0;           // ReadReq, Collect: bytes asked for
    std::string name;            // Open: the device name
};

class InprocCh341 {
   public:
    explicit InprocCh341(Probe& probe);
    ~InprocCh341();
    InprocCh341(const InprocCh341&) = delete;
    InprocCh341& operator=(const InprocCh341&) = delete;

    const zor_ep_usb_dev_ops* ops() const;
    Engine& engine() { return engine_; }

    std::vector<DeviceEvent> events;
    bool fail_open = false;  // the device cannot be opened
    int write_short = -1;    // >= 0: the next device write reports this many bytes written
    // Set before ops(): the device takes the link's read requests inside its writes, as the
    // Linux character device does, and hands their bytes out through `collect`.
    bool streamed = false;

    // The device writes only (each as received).
    std::vector<std::vector<uint8_t>> writes() const;

   private:
    friend struct InprocCh341Calls;
    Engine engine_;
    Ch341Decoder decoder_;
    std::vector<uint8_t> replies_;  // streamed: reply bytes not yet collected
};

}  // namespace probesim

#endif
