// Controls of the media framework's host stand-ins, for tests. They do not exist on the chip.
//
// - Log: every vornaLogPrint line is kept with its level and tag; ZOR_MEDIA_LOG=1 also prints
//   the lines on standard error.
// - Checks: a failed CHECK prints its text on standard error and aborts the program (tests
//   expect it in a death test).
// - Files: littlefs and FatFs work on the files of one host folder (media_sim_fs_root); each of
//   their calls can be made to fail on its n-th use.
// - Threads: the tasks started through OsalThreadCreateEx, by name, with their priorities.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace media_sim {

// ---- log ------------------------------------------------------------------------------------
struct LogLine {
    int level;
    std::string tag;
    std::string text;
};
void log_clear();
std::vector<LogLine> log_lines();
std::vector<std::string> log_texts(const std::string& tag);
// Lines of the tag whose text contains what (level 0: any level).
size_t log_count(const std::string& tag, const std::string& what, int level = 0);
bool log_has(const std::string& tag, const std::string& what, int level = 0);

// ---- files ----------------------------------------------------------------------------------
// The host folder that stands for the flash file system and the FAT volume ("/a.mp3" is
// root + "/a.mp3").
void fs_root(const std::string& folder);
enum class FsCall {
    LfsMount,
    LfsOpen,
    LfsStat,
    LfsSeek,
    LfsRead,
    FatOpen,
    FatSeek,
    FatRead,
    kCount
};
// The n-th call from now (1 = the next) fails; 0 switches the fault off.
void fs_fail_nth(FsCall call, uint32_t n);
void fs_reset();
// Files open now through littlefs and through FatFs; FatFs lock slots in use; mounts.
int lfs_open_files();
int lfs_mounts();
int fat_open_files();
// FatFs's lock slots (FF_FS_LOCK): an open fails with FR_TOO_MANY_OPEN_FILES when all are in
// use.
constexpr int kFatLockSlots = 4;

// ---- threads --------------------------------------------------------------------------------
// Tasks running now with that name, and the priority the last of them was started with.
int threads_named(const std::string& name);
long thread_priority(const std::string& name);

}  // namespace media_sim
