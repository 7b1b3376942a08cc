// probesim: the target's SPI master (the register layout of the DesignWare APB SSI, the part
// the SPI-flash stub drives) and the SPI NOR flash behind its slave select 0.
#ifndef PROBESIM_SPI_H
#define PROBESIM_SPI_H

#include <cstdint>
#include <deque>
#include <vector>

#include "mips_bus.h"

namespace probesim {

// A SPI NOR flash of 4 KB sectors and 256-byte pages with the common commands: 0x06 write
// enable, 0x04 write disable, 0x05 read status (bit 0 write in progress, never set: every
// operation finishes at once; bit 1 write enable latch), 0x01 write status, 0x03 read,
// 0x02 page program, 0x20 sector erase, 0xD8 64 KB block erase, 0xC7 and 0x60 chip erase,
// 0x9F JEDEC ID. Program and erase need the write enable latch and clear it.
class SpiFlash {
   public:
    static constexpr uint32_t kSize = 0x400000;
    SpiFlash() = default;

    // One transfer: slave select asserted, `out` shifted out, as many bytes returned.
    std::vector<uint8_t> transfer(const std::vector<uint8_t>& out);
    uint8_t* data() { return array(); }
    uint32_t size() const { return kSize; }
    void erase_chip();
    void program(uint32_t addr, const uint8_t* b, size_t n);  // clears bits, never sets one
    uint8_t status() const { return status_; }
    unsigned pages() const { return pages_; }
    // With `logging` set, every transfer's outgoing frames are kept in `log` (for tests).
    bool logging = false;
    std::vector<std::vector<uint8_t>> log;

   private:
    uint8_t* array();  // allocated (erased) on first use

    std::vector<uint8_t> bytes_;
    uint8_t status_ = 0;  // bit 1 WEL; the protection bits as written
    unsigned pages_ = 0;
};

class SpiMaster : public MmioDevice {
   public:
    explicit SpiMaster(SpiFlash& flash) : flash_(flash) {}
    uint32_t mmio_read(uint32_t offset, unsigned size) override;
    void mmio_write(uint32_t offset, unsigned size, uint32_t value) override;
    void reset() override;

   private:
    void start();

    SpiFlash& flash_;
    uint32_t ctrl0_ = 0, ctrl1_ = 0, enable_ = 0, ser_ = 0, baud_ = 0;
    std::deque<uint8_t> tx_, rx_;
};

}  // namespace probesim

#endif
