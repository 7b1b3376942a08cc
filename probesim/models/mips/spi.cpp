// probesim: SPI master and SPI NOR flash.
#include "spi.h"

#include <algorithm>

namespace probesim {

namespace {
constexpr uint32_t kCtrl0 = 0x00, kCtrl1 = 0x04, kEnable = 0x08, kSer = 0x10, kBaud = 0x14,
                   kStatus = 0x28, kData = 0x60;
constexpr unsigned kFifo = 256;
constexpr uint8_t kWel = 0x02;
}  // namespace

uint8_t* SpiFlash::array()
{
    if (bytes_.empty()) bytes_.assign(kSize, 0xFF);
    return bytes_.data();
}

void SpiFlash::erase_chip()
{
    std::fill(bytes_.begin(), bytes_.end(), 0xFF);
}

void SpiFlash::program(uint32_t addr, const uint8_t* b, size_t n)
{
    uint8_t* a = array();
    for (size_t i = 0; i < n; ++i) a[(addr + i) % kSize] &= b[i];
    ++pages_;
}

std::vector<uint8_t> SpiFlash::transfer(const std::vector<uint8_t>& out)
{
    std::vector<uint8_t> in(out.size(), 0xFF);
    if (out.empty()) return in;
    if (logging) log.push_back(out);
    uint8_t* bytes = array();
    auto addr = [&]() -> uint32_t {
        if (out.size() < 4) return 0;
        return ((uint32_t)out[1] << 16 | (uint32_t)out[2] << 8 | out[3]) % kSize;
    };
    switch (out[0]) {
        case 0x06:
            status_ |= kWel;
            break;
        case 0x04:
            status_ &= (uint8_t)~kWel;
            break;
        case 0x05:
            for (size_t i = 1; i < in.size(); ++i) in[i] = status_;
            break;
        case 0x01:
            if ((status_ & kWel) && out.size() >= 2) status_ = (uint8_t)(out[1] & 0xFC);
            break;
        case 0x9F: {
            const uint8_t id[3] = {0xEF, 0x40, 0x16};
            for (size_t i = 1; i < in.size() && i <= 3; ++i) in[i] = id[i - 1];
            break;
        }
        case 0x03: {
            const uint32_t a = addr();
            for (size_t i = 4; i < in.size(); ++i) in[i] = bytes[(a + i - 4) % kSize];
            break;
        }
        case 0x02:
            if ((status_ & kWel) && out.size() > 4) {
                // A page program wraps within its 256-byte page.
                const uint32_t a = addr(), page = a & ~0xFFu;
                for (size_t i = 4; i < out.size(); ++i)
                    bytes[page | ((a + i - 4) & 0xFF)] &= out[i];
                ++pages_;
            }
            status_ &= (uint8_t)~kWel;
            break;
        case 0x20:
        case 0xD8:
            if ((status_ & kWel) && out.size() >= 4) {
                const uint32_t span = out[0] == 0x20 ? 0x1000 : 0x10000, a = addr() & ~(span - 1);
                std::fill(bytes + a, bytes + a + span, 0xFF);
            }
            status_ &= (uint8_t)~kWel;
            break;
        case 0xC7:
        case 0x60:
            if (status_ & kWel) erase_chip();
            status_ &= (uint8_t)~kWel;
            break;
        default:
            break;
    }
    return in;
}

void SpiMaster::reset()
{
    ctrl0_ = ctrl1_ = enable_ = ser_ = baud_ = 0;
    tx_.clear();
    rx_.clear();
}

void SpiMaster::start()
{
    // With the master on and the flash selected, the queued frames go out as one transfer; in
    // the EEPROM-read mode (control 0 bits 9..8 = 3) the frames to receive follow them.
    if (!(enable_ & 1) || !(ser_ & 1) || tx_.empty()) return;
    std::vector<uint8_t> out(tx_.begin(), tx_.end());
    tx_.clear();
    const unsigned mode = (ctrl0_ >> 8) & 3;
    const size_t sent = out.size();
    if (mode == 3) out.resize(sent + (ctrl1_ & 0xFFFF) + 1, 0);
    std::vector<uint8_t> in = flash_.transfer(out);
    if (mode == 0)
        rx_.insert(rx_.end(), in.begin(), in.begin() + (long)sent);
    else if (mode == 3)
        rx_.insert(rx_.end(), in.begin() + (long)sent, in.end());
    while (rx_.size() > kFifo) rx_.pop_front();
}

uint32_t SpiMaster::mmio_read(uint32_t offset, unsigned)
{
    switch (offset) {
        case kCtrl0:
            return ctrl0_;
        case kCtrl1:
            return ctrl1_;
        case kEnable:
            return enable_;
        case kSer:
            return ser_;
        case kBaud:
            return baud_;
        case kStatus:
            // Never busy: transfers finish at once. Bit 2 transmit FIFO empty, bit 1 not full,
            // bit 3 receive FIFO not empty.
            return (tx_.empty() ? 4u : 0) | (tx_.size() < kFifo ? 2u : 0) | (rx_.empty() ? 0 : 8u);
        case kData: {
            if (rx_.empty()) return 0;
            const uint8_t b = rx_.front();
            rx_.pop_front();
            return b;
        }
        default:
            return 0;
    }
}

void SpiMaster::mmio_write(uint32_t offset, unsigned, uint32_t value)
{
    switch (offset) {
        case kCtrl0:
            ctrl0_ = value;
            break;
        case kCtrl1:
            ctrl1_ = value;
            break;
        case kEnable:
            enable_ = value;
            if (!(value & 1)) {  // disabling empties the FIFOs
                tx_.clear();
                rx_.clear();
            }
            start();
            break;
        case kSer:
            ser_ = value;
            start();
            break;
        case kBaud:
            baud_ = value;
            break;
        case kData:
            if (tx_.size() < kFifo) tx_.push_back((uint8_t)value);
            start();
            break;
        default:
            break;
    }
}

}  // namespace probesim
