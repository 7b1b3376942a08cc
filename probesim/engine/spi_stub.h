// probesim: the debug handler's side of the fast SPI-flash program (command 31). The handler
// runs the project's own SPI-flash stub on the target: the stub image (the one the driver ships
// for the core's family and byte order) is placed at 0x80200000 and executed by an emulator of
// its own over the core's memory and SPI master, so the target program's registers stay as they
// were. The first run of a session enters the stub at debug_entry (it erases the chip, then
// programs pages); every later one resumes it at debug_spi_fast_wr_end with the next source
// bytes, t3 going on where the last run stopped. A run ends when the stub reaches that label
// with gp at 0 or below (its offset comes from "<image>.end" beside the image).
#ifndef PROBESIM_SPI_STUB_H
#define PROBESIM_SPI_STUB_H

#include <cstdint>
#include <string>
#include <vector>

struct uc_struct;

namespace probesim {

class MipsCore;

class SpiStub {
   public:
    static constexpr uint32_t kBase = 0x80200000u;
    // Bound of one run, in instructions: a run that has not reached its end by then failed.
    uint64_t max_instructions = 50'000'000;

    SpiStub() = default;
    ~SpiStub();
    SpiStub(const SpiStub&) = delete;
    SpiStub& operator=(const SpiStub&) = delete;

    // The image's file name for a core: in-house or MIPS Technologies, big- or little-endian.
    static std::string image_name(bool mips_family, bool big_endian);
    // Where images are looked for: the working folder first, then these folders in order.
    static void set_search_path(std::vector<std::string> folders);

    // Programs `count` bytes from target memory at `source` (a kseg0/kseg1 address) as the
    // next part of the session; false with a reason when the stub cannot be found or run.
    bool program(MipsCore& c, uint32_t source, uint32_t count, std::string* err);
    // The next program starts a new session (the stub erases the chip again) with its first
    // page at this flash address.
    void restart(uint32_t flash_address = 0)
    {
        started_ = false;
        first_ = flash_address;
    }

    // For tests: the flash address (t3) where the next page goes, instructions of the last run.
    uint32_t next_address() const { return t3_; }
    uint64_t last_instructions() const { return executed_; }

   private:
    bool load(MipsCore& c, std::string* err);

    MipsCore* core_ = nullptr;  // the core the emulator below was made for
    uc_struct* uc_ = nullptr;
    std::vector<uint8_t> image_;
    uint32_t end_offset_ = 0;
    bool started_ = false;
    uint32_t first_ = 0, t3_ = 0;
    uint64_t executed_ = 0;
};

}  // namespace probesim

#endif
