// What the fuzz targets share: the check that turns a broken rule into a crash report, the
// input cursor, a private working folder, and the clean state every input starts from.
#ifndef ZOR_FUZZ_SUPPORT_H
#define ZOR_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "zor_ep_global.h"

namespace zor_fuzz {

// A rule the code under test must keep. A broken one is reported on standard error and ends the
// run as a crash, so that libFuzzer keeps the input that broke it.
[[noreturn]] void fail(const char* file, int line, const char* what);
#define ZOR_FUZZ_CHECK(cond)                                      \
    do {                                                          \
        if (!(cond)) ::zor_fuzz::fail(__FILE__, __LINE__, #cond); \
    } while (0)

// The input read front to back; reads past its end give zero bytes.
class input {
   public:
    input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t left() const { return size_ - pos_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // The next n bytes (fewer at the end), as they stand.
    std::string bytes(size_t n);
    // Everything up to the next `sep` (which is consumed), or to the end.
    std::string until(char sep);
    std::string rest() { return bytes(left()); }

   private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// A folder of this process for the files a target reads and writes (made on first use, removed
// when the process ends), and a path inside it.
const std::string& work_dir();
std::string work_path(const char* name);
// Writes the bytes to the file `path`, replacing it; a failure ends the run.
void write_file(const std::string& path, const void* data, size_t size);

// The state every input starts from: each slot's record and its copies in the other banks at
// their defaults, with what they held released first (memory-control and breakpoint lists,
// download block, reply and split-packet buffers, open files) and the labels of the
// configuration files forgotten; slot 0 owns the probe; the process-wide settings hold their
// start values; and every slot is quiet and returns from the orderly exit instead of ending the
// process (ERROR_NO_EXIT and QUIT_DEAD_AUTO set). A target that links the GDB framing drops its
// kept-over bytes (zor_ep_gdb_drop_pending) before it calls this.
void reset_slots();

// Called once by every target: standard output goes nowhere unless ZOR_FUZZ_SHOW is set in
// the environment (the driver's messages only slow a run down), and every wait of the driver
// returns at once.
void init_process();

}  // namespace zor_fuzz

#endif
