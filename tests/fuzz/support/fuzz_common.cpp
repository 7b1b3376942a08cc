#include "fuzz_common.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace zor_fuzz {

void fail(const char* file, int line, const char* what)
{
    std::fprintf(stderr, "%s:%d: rule broken: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

std::string input::bytes(size_t n)
{
    if (n > left()) n = left();
    std::string out(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return out;
}

std::string input::until(char sep)
{
    const void* at = std::memchr(data_ + pos_, sep, left());
    if (at == nullptr) return rest();
    const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(at) - (data_ + pos_));
    std::string out = bytes(n);
    ++pos_;
    return out;
}

namespace {

std::string make_work_dir()
{
    const char* base = std::getenv("TMPDIR");
    std::string tmpl =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/zor_fuzz_XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    return tmpl;
}

void remove_work_dir()
{
    std::error_code ec;
    std::filesystem::remove_all(work_dir(), ec);
}

}  // namespace

const std::string& work_dir()
{
    // Kept for the life of the process: the removal at exit still needs the name.
    static const std::string* dir = [] {
        auto* d = new std::string(make_work_dir());
        std::atexit(remove_work_dir);
        return d;
    }();
    return *dir;
}

std::string work_path(const char* name)
{
    return work_dir() + "/" + name;
}

void write_file(const std::string& path, const void* data, size_t size)
{
    FILE* fp = std::fopen(path.c_str(), "wb");
    bool ok = fp != nullptr && (size == 0 || std::fwrite(data, 1, size, fp) == size);
    if (fp != nullptr) ok = std::fclose(fp) == 0 && ok;
    if (!ok) fail(__FILE__, __LINE__, ("cannot write " + path).c_str());
}

bool read_file(const std::string& path, std::string* bytes)
{
    FILE* fp = std::fopen(path.c_str(), "rb");
    if (fp == nullptr) return false;
    bytes->clear();
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) bytes->append(buf, n);
    const bool ok = !std::ferror(fp);
    std::fclose(fp);
    return ok;
}

void quiet_stdout()
{
    if (std::getenv("ZOR_FUZZ_SHOW") == nullptr &&
        std::freopen("/dev/null", "w", stdout) == nullptr)
        std::abort();
}

}  // namespace zor_fuzz
