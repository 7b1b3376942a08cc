#include "test_support.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// An anonymous file that goes when it is closed. The Windows C runtime's tmpfile makes its
// files in the root of the drive under names counted per process, so tests running side by
// side collide there; a name of the system's temporary folder is unique.
FILE* anonymous_file()
{
#ifdef _WIN32
    char dir[MAX_PATH + 1];
    char path[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof dir, dir);
    if (n == 0 || n > MAX_PATH || GetTempFileNameA(dir, "zt", 0, path) == 0) return nullptr;
    return std::fopen(path, "w+bTD");
#else
    return std::tmpfile();
#endif
}

}  // namespace

mem_stream::mem_stream(const std::string& text) : fp_(anonymous_file())
{
    if (fp_ == nullptr) throw std::runtime_error("tmpfile failed");
    std::fwrite(text.data(), 1, text.size(), fp_);
    std::rewind(fp_);
}

mem_stream::~mem_stream()
{
    if (fp_ != nullptr) std::fclose(fp_);
}

std::string mem_stream::rest() const
{
    std::string out;
    long pos = std::ftell(fp_);
    int c;
    while ((c = std::getc(fp_)) != EOF) out.push_back(static_cast<char>(c));
    std::clearerr(fp_);
    std::fseek(fp_, pos, SEEK_SET);
    return out;
}

std::string stream_text(FILE* fp)
{
    std::string out;
    long pos = std::ftell(fp);
    std::fflush(fp);
    std::rewind(fp);
    int c;
    while ((c = std::getc(fp)) != EOF) out.push_back(static_cast<char>(c));
    std::clearerr(fp);
    std::fseek(fp, pos, SEEK_SET);
    return out;
}

static void clear_slots()
{
    for (auto& c : config) std::memset(static_cast<void*>(&c), 0, sizeof c);
    acc_num = 0;
    for (auto& s : socketid) s = 0;
}

void slot_test::SetUp()
{
    clear_slots();
}

void slot_test::TearDown()
{
    clear_slots();
}
