// An in-process USB 2.0 device for the unit tests of the USB 2.0 link: the probe's register
// file and probe memory behind the link's bulk packets and its 0xB5 data phase, a record of
// every transfer, and failures to inject. Not part of the driver.
#ifndef ZOR_EP_USB20_FAKE_H
#define ZOR_EP_USB20_FAKE_H

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "zor_ep_usb20_dev.h"

class zor_ep_usb20_fake : public zor_ep_usb20_dev {
   public:
    // What a recorded transfer was.
    enum kind { BULK_OUT, BULK_IN, CONTROL, RESET, ABORT, CLOSE, OPEN, CYCLE };
    struct xfer {
        kind what;
        int ep;                 // endpoint (BULK_*, ABORT), device index (OPEN)
        unsigned char request;  // CONTROL
        unsigned short value, index;
        long asked;                 // length asked (IN) or sent (OUT)
        std::vector<uint8_t> data;  // bytes sent (OUT) or returned (IN)
        bool ok;
    };

    zor_ep_usb20_fake();

    // ---- the probe
    uint8_t regs[256] = {};
    std::map<uint32_t, uint32_t> mem;  // probe memory, by word address (0 where never written)
    uint32_t word(uint32_t addr) const;

    // ---- what the tests set
    int devices = 1;    // present devices
    int endpoints = 5;  // entries of the endpoint list
    bool opens = true;  // open() succeeds
    bool high = true;   // reports high speed
    // The transfer numbered n (counting every BULK_OUT, BULK_IN and CONTROL from 1) fails.
    std::vector<long> fail_at;
    // Bulk IN transfers bring at most this many bytes (-1: all they were asked).
    long in_limit = -1;
    // The pins of JTAG mode: each step of a 0xBB request (bit 0 TCK, 1 TDI, 3 TMS) goes to
    // this function, which answers TDO after it; byte 1 of the reply has the last TDO in
    // bit 2. Unset: TDO reads 0.
    std::function<int(uint8_t step)> pin_step;
    // Each transfer gives up the processor once it is done, so that the transfers of two
    // threads meet (the device itself takes one transfer at a time).
    bool yield_each = false;
    // A read of register 24 answers with this bit pattern XOR-ed in (0: none).
    uint8_t reg24_flip = 0;
    // The word at this address reads back with every bit inverted (0: none).
    uint32_t corrupt_addr = 0;

    // ---- what the tests read
    std::vector<xfer> log;
    long transfers() const { return counted_; }
    // The logged transfers of one kind.
    std::vector<xfer> of(kind k) const;
    void clear_log() { log.clear(); }

    // ---- the device
    int device_count() override { return devices; }
    BOOL open(int index) override;
    BOOL is_open() override { return open_; }
    BOOL high_speed() override { return open_ && high; }
    int endpoint_count() override { return open_ ? endpoints : 0; }
    BOOL endpoint(int ep, zor_ep_usb20_ep_info* info) override;
    void reset() override;
    void cycle_port() override;
    void close() override;
    void abort(int ep) override;
    BOOL bulk(int ep, unsigned char* buf, long* len, unsigned int timeout_ms) override;
    BOOL control(const zor_ep_usb20_setup& setup, unsigned char* buf, long* len,
                 unsigned int timeout_ms) override;

   private:
    bool fails_now();
    void take_packet(const uint8_t* p, long n);

    void done();

    std::recursive_mutex mu_;
    bool open_ = false;
    long counted_ = 0;
    std::vector<uint8_t> pending_;  // the data phase a read request prepared
};

#endif
