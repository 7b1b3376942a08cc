// Shared routines of Imgseal: usage text, hex arguments, reads, and the output file that
// appears only when complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "imgseal.h"

void imgseal_msg(const char* line)
{
    std::puts(line);
}

void PrintHelp()
{
    static constexpr const char* kLines[] = {
        "Imgseal Usage:",
        "\tImgseal sboot <input_file> <output_file> <key_file> <seed> <kind>\tGenerate secure boot "
        "image",
        "\tImgseal mive <input_file> <output_file> <addr> <key> <iv>\tGenerate encrypted image "
        "with MIVE",
        "\tImgseal rdp <input_file> <output_file> <key>\t\t\t\tGenerate encrypted image with RDP",
        "\tImgseal crc <input_file>      Generate crc32 value and add to file header field",
    };
    for (const char* line : kLines) imgseal_msg(line);
}

// Returns 0 to 15, or -1 for any other character. The terminating NUL also gives -1, which is what
// stops StringScanf at the end of the text.
static int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

static bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// For n = 16, "0a 1B2" gives 0x0A and 0x1B and returns 2, because the '2' has no partner. White
// space between the two digits of a field ends the conversion too.
int StringScanf(const char* text, uint32_t* out, int n)
{
    if (text == nullptr || (n != 16 && n != 32 && n != 64)) return 0;
    int count = 0;
    const char* p = text;
    while (count < n) {
        while (is_space(*p)) ++p;
        // Both digits are required: a lone digit at the end (an odd-length run) is not a byte.
        const int hi = hex_digit(p[0]);
        if (hi < 0) break;
        // p[1] can be read here because p[0] was a hex digit, so it is at worst the terminator.
        const int lo = hex_digit(p[1]);
        if (lo < 0) break;
        out[count++] = static_cast<uint32_t>(hi << 4 | lo);
        p += 2;
    }
    return count;
}

bool imgseal_hex_bytes(const char* text, uint8_t* out, int n)
{
    uint32_t slots[64];
    // StringScanf converts nothing unless n is 16, 32 or 64, so other counts fail here as well.
    // out is written only after every field has converted.
    if (n > 64 || StringScanf(text, slots, n) != n) return false;
    for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(slots[i] & 0xFF);
    // The volatile pointer keeps the compiler from dropping these stores to an array that is never
    // read again.
    volatile uint32_t* wipe = slots;
    for (int i = 0; i < n; ++i) wipe[i] = 0;
    return true;
}

size_t imgseal_read_full(FILE* fp, uint8_t* buf, size_t len)
{
    size_t got = 0;
    while (got < len) {
        const size_t n = std::fread(buf + got, 1, len - got, fp);
        // fread gives 0 both at the end of the file and on an error, so the caller has to tell
        // them apart with ferror().
        if (n == 0) break;
        got += n;
    }
    return got;
}

// ---- file identity ------------------------------------------------------------------------

namespace {

// The directory part of a name ("." when there is none) and its last component.
void split_name(const char* path, std::string* dir, std::string* base)
{
    std::string p(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // Trailing slashes are gone by now: "keys/a/" splits into "keys" and "a", "/a" into "/" and
    // "a", and a bare "a" into "." and "a".
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) {
        *dir = ".";
        *base = p;
    } else {
        *dir = slash == 0 ? "/" : p.substr(0, slash);
        *base = p.substr(slash + 1);
    }
}

}  // namespace

bool imgseal_same_file(const char* a, const char* b)
{
    struct stat sa {};
    struct stat sb {};
    const bool a_exists = stat(a, &sa) == 0;
    const bool b_exists = stat(b, &sb) == 0;
    if (a_exists || b_exists) {
        return a_exists && b_exists && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }
    std::string dir_a, base_a, dir_b, base_b;
    split_name(a, &dir_a, &base_a);
    split_name(b, &dir_b, &base_b);
    if (base_a != base_b) return false;
    // If either directory cannot be examined, the directory names are compared as text.
    if (stat(dir_a.c_str(), &sa) != 0 || stat(dir_b.c_str(), &sb) != 0) return dir_a == dir_b;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// ---- imgseal_out_file ---------------------------------------------------------------------

static mode_t current_umask()
{
    // The mask can only be read by setting it, so it is briefly 0 for the whole process until the
    // next call restores it.
    const mode_t m = umask(0);
    umask(m);
    return m;
}

bool imgseal_out_file::open(const char* path, bool owner_only)
{
    discard();
    if (path == nullptr || path[0] == '\0') return false;
    // With a umask of 022 a new file gets 0644. A replaced file's own mode overrides this below,
    // unless owner_only is set.
    mode_t mode = owner_only ? 0600 : (0666 & ~current_umask());
    struct stat st {};
    if (stat(path, &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            // A device or pipe cannot be replaced by a rename; write it in place.
            fp_ = std::fopen(path, "wb");
            // direct_ tells commit() and discard() that there is no temporary file to rename or
            // remove.
            direct_ = fp_ != nullptr;
            return fp_ != nullptr;
        }
        // Write through a symbolic link to the file it names, as an ordinary open would.
        char* real = realpath(path, nullptr);
        if (real == nullptr) return false;
        final_ = real;
        std::free(real);
        if (!owner_only) mode = st.st_mode & 07777;
    } else if (errno == ENOENT) {
        final_ = path;
    } else {
        return false;
    }
    const size_t slash = final_.rfind('/');
    // The temporary file sits beside the final name so that the rename stays on one file system.
    const std::string dir =
        slash == std::string::npos ? std::string("./") : final_.substr(0, slash + 1);
    // For "out/fw.bin" the template is "out/.imgseal-XXXXXX".
    temp_ = dir + ".imgseal-XXXXXX";
    // mkstemp replaces the X's inside temp_, which from then on holds the real name that commit()
    // and discard() use.
    const int fd = mkstemp(temp_.data());
    if (fd < 0) {
        temp_.clear();
        final_.clear();
        return false;
    }
    // mkstemp creates the file for its owner only, so the wanted mode is set explicitly. Until
    // fdopen succeeds the descriptor is not owned by a stream and must be closed by hand.
    if (fchmod(fd, mode) != 0 || (fp_ = fdopen(fd, "wb")) == nullptr) {
        close(fd);
        unlink(temp_.c_str());
        temp_.clear();
        final_.clear();
        return false;
    }
    return true;
}

bool imgseal_out_file::write(const void* data, size_t len)
{
    return fp_ != nullptr && (len == 0 || std::fwrite(data, 1, len, fp_) == len);
}

bool imgseal_out_file::commit()
{
    if (fp_ == nullptr) return false;
    bool ok = std::fflush(fp_) == 0 && !std::ferror(fp_);
    // fclose stands first so that the stream is closed even when the flush failed. Its result
    // counts because a write error may show up only at closing.
    ok = std::fclose(fp_) == 0 && ok;
    fp_ = nullptr;
    if (direct_) {
        direct_ = false;
        return ok;
    }
    // The rename comes after the close, when all bytes have been handed over. On failure the old
    // file under the final name stays as it was.
    if (ok) ok = std::rename(temp_.c_str(), final_.c_str()) == 0;
    if (!ok) unlink(temp_.c_str());
    temp_.clear();
    final_.clear();
    return ok;
}

// Can be called repeatedly: after a commit() or an earlier discard() there is no stream and no
// name left, so the destructor then does nothing.
void imgseal_out_file::discard()
{
    if (fp_ != nullptr) {
        std::fclose(fp_);
        fp_ = nullptr;
    }
    if (!direct_ && !temp_.empty()) unlink(temp_.c_str());
    direct_ = false;
    temp_.clear();
    final_.clear();
}
