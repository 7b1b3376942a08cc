// Host stand-ins of the flash file system (lfs.h) and of FatFs (ff.h): both serve the files of
// one host folder, read-only, and each call can be made to fail on its n-th use (media_sim.h).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <string>

#include "ff.h"
#include "lfs.h"
#include "media_sim.h"

namespace {

struct FsState {
    std::mutex m;
    std::string root = ".";
    std::array<uint32_t, size_t(media_sim::FsCall::kCount)> fail_nth{};
    int lfs_open = 0;
    int lfs_mounts = 0;
    int fat_open = 0;
    std::array<bool, media_sim::kFatLockSlots> fat_slots{};
};

FsState& fs()
{
    static FsState s;
    return s;
}

// True when this call is the one set to fail.
bool fails(media_sim::FsCall call)
{
    std::lock_guard<std::mutex> g(fs().m);
    uint32_t& n = fs().fail_nth[size_t(call)];
    if (n == 0) return false;
    return --n == 0;
}

std::string host_path(const char* path)
{
    std::lock_guard<std::mutex> g(fs().m);
    std::string p = path ? path : "";
    // drive prefixes of FatFs ("0:/a.mp3") name the one volume
    size_t colon = p.find(':');
    if (colon != std::string::npos && colon < 3) p = p.substr(colon + 1);
    if (p.empty() || p[0] != '/') p = "/" + p;
    return fs().root + p;
}

}  // namespace

namespace media_sim {

void fs_root(const std::string& folder)
{
    std::lock_guard<std::mutex> g(fs().m);
    fs().root = folder;
}

void fs_fail_nth(FsCall call, uint32_t n)
{
    std::lock_guard<std::mutex> g(fs().m);
    fs().fail_nth[size_t(call)] = n;
}

void fs_reset()
{
    std::lock_guard<std::mutex> g(fs().m);
    fs().fail_nth.fill(0);
}

int lfs_open_files()
{
    std::lock_guard<std::mutex> g(fs().m);
    return fs().lfs_open;
}

int lfs_mounts()
{
    std::lock_guard<std::mutex> g(fs().m);
    return fs().lfs_mounts;
}

int fat_open_files()
{
    std::lock_guard<std::mutex> g(fs().m);
    return fs().fat_open;
}

}  // namespace media_sim

using media_sim::FsCall;

// ---- littlefs -------------------------------------------------------------------------------

extern "C" const struct lfs_config g_lfs_cfg = {nullptr, 4096, 256};

extern "C" int lfs_mount(lfs_t* lfs, const struct lfs_config* config)
{
    if (lfs == nullptr || config == nullptr) return LFS_ERR_INVAL;
    if (fails(FsCall::LfsMount)) return LFS_ERR_IO;
    lfs->cfg = config;
    lfs->mounted = 1;
    std::lock_guard<std::mutex> g(fs().m);
    ++fs().lfs_mounts;
    return LFS_ERR_OK;
}

extern "C" int lfs_unmount(lfs_t* lfs)
{
    if (lfs == nullptr || !lfs->mounted) return LFS_ERR_INVAL;
    lfs->mounted = 0;
    std::lock_guard<std::mutex> g(fs().m);
    --fs().lfs_mounts;
    return LFS_ERR_OK;
}

extern "C" int lfs_stat(lfs_t* lfs, const char* path, struct lfs_info* info)
{
    if (lfs == nullptr || !lfs->mounted || path == nullptr || info == nullptr) return LFS_ERR_INVAL;
    if (fails(FsCall::LfsStat)) return LFS_ERR_IO;
    struct stat st;
    if (::stat(host_path(path).c_str(), &st) != 0) return LFS_ERR_NOENT;
    info->type = S_ISDIR(st.st_mode) ? LFS_TYPE_DIR : LFS_TYPE_REG;
    info->size = lfs_size_t(st.st_size);
    info->name[0] = 0;
    return LFS_ERR_OK;
}

extern "C" int lfs_file_open(lfs_t* lfs, lfs_file_t* file, const char* path, int flags)
{
    if (lfs == nullptr || !lfs->mounted || file == nullptr || path == nullptr) return LFS_ERR_INVAL;
    if (flags != LFS_O_RDONLY) return LFS_ERR_INVAL;
    if (fails(FsCall::LfsOpen)) return LFS_ERR_IO;
    int fd = ::open(host_path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return LFS_ERR_NOENT;
    file->fd = fd;
    file->pos = 0;
    std::lock_guard<std::mutex> g(fs().m);
    ++fs().lfs_open;
    return LFS_ERR_OK;
}

extern "C" int lfs_file_close(lfs_t* lfs, lfs_file_t* file)
{
    if (lfs == nullptr || file == nullptr || file->fd < 0) return LFS_ERR_INVAL;
    ::close(file->fd);
    file->fd = -1;
    std::lock_guard<std::mutex> g(fs().m);
    --fs().lfs_open;
    return LFS_ERR_OK;
}

extern "C" lfs_ssize_t lfs_file_read(lfs_t* lfs, lfs_file_t* file, void* buffer, lfs_size_t size)
{
    if (lfs == nullptr || file == nullptr || file->fd < 0) return LFS_ERR_INVAL;
    if (fails(FsCall::LfsRead)) return LFS_ERR_IO;
    ssize_t n = ::pread(file->fd, buffer, size, file->pos);
    if (n < 0) return LFS_ERR_IO;
    file->pos += lfs_soff_t(n);
    return lfs_ssize_t(n);
}

extern "C" lfs_soff_t lfs_file_seek(lfs_t* lfs, lfs_file_t* file, lfs_soff_t off, int whence)
{
    if (lfs == nullptr || file == nullptr || file->fd < 0) return LFS_ERR_INVAL;
    if (fails(FsCall::LfsSeek)) return LFS_ERR_IO;
    struct stat st;
    ::fstat(file->fd, &st);
    lfs_soff_t base = whence == LFS_SEEK_SET   ? 0
                      : whence == LFS_SEEK_CUR ? file->pos
                                               : lfs_soff_t(st.st_size);
    if (base + off < 0) return LFS_ERR_INVAL;
    file->pos = base + off;
    return file->pos;
}

// ---- FatFs ----------------------------------------------------------------------------------

extern "C" FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode)
{
    if (fp == nullptr || path == nullptr) return FR_INVALID_OBJECT;
    fp->lockid = 0;
    fp->fd = -1;
    if ((mode & FA_READ) == 0 || mode != FA_READ) return FR_INVALID_PARAMETER;
    if (fails(FsCall::FatOpen)) return FR_DISK_ERR;
    int slot = -1;
    {
        std::lock_guard<std::mutex> g(fs().m);
        for (int i = 0; i < media_sim::kFatLockSlots; ++i)
            if (!fs().fat_slots[size_t(i)]) {
                slot = i;
                break;
            }
    }
    if (slot < 0) return FR_TOO_MANY_OPEN_FILES;
    int fd = ::open(host_path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FR_NO_FILE;
    struct stat st;
    ::fstat(fd, &st);
    fp->obj.objsize = FSIZE_t(st.st_size);
    fp->fptr = 0;
    fp->fd = fd;
    fp->lockid = slot + 1;
    std::lock_guard<std::mutex> g(fs().m);
    fs().fat_slots[size_t(slot)] = true;
    ++fs().fat_open;
    return FR_OK;
}

extern "C" FRESULT f_close(FIL* fp)
{
    if (fp == nullptr || fp->lockid == 0) return FR_INVALID_OBJECT;
    ::close(fp->fd);
    std::lock_guard<std::mutex> g(fs().m);
    fs().fat_slots[size_t(fp->lockid - 1)] = false;
    --fs().fat_open;
    fp->lockid = 0;
    fp->fd = -1;
    return FR_OK;
}

extern "C" FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br)
{
    if (br != nullptr) *br = 0;
    if (fp == nullptr || fp->lockid == 0 || br == nullptr) return FR_INVALID_OBJECT;
    if (fails(FsCall::FatRead)) return FR_DISK_ERR;
    ssize_t n = ::pread(fp->fd, buff, btr, off_t(fp->fptr));
    if (n < 0) return FR_DISK_ERR;
    fp->fptr += FSIZE_t(n);
    *br = UINT(n);
    return FR_OK;
}

extern "C" FRESULT f_lseek(FIL* fp, FSIZE_t ofs)
{
    if (fp == nullptr || fp->lockid == 0) return FR_INVALID_OBJECT;
    if (fails(FsCall::FatSeek)) return FR_DISK_ERR;
    fp->fptr = ofs;
    return FR_OK;
}
