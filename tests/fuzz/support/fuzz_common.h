// What every fuzz target shares: the check that turns a broken rule into a crash report, the
// input cursor, and a private working folder.
#ifndef ZOR_FUZZ_COMMON_H
#define ZOR_FUZZ_COMMON_H

#include <cstddef>
#include <cstdint>
#include <string>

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
// Reads the whole file into *bytes; false when it cannot be read.
bool read_file(const std::string& path, std::string* bytes);

// Standard output goes nowhere unless ZOR_FUZZ_SHOW is set in the environment (the messages of
// the code under test only slow a run down).
void quiet_stdout();

}  // namespace zor_fuzz

#endif
