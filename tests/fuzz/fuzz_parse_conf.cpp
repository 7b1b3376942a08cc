// Fuzz target: the configuration reader (zor_ep_parse_conf) on one slot's file, both passes:
// keys and their values, "MC" lines, labels, and the command pass with the console's
// dispatcher. A command that ends the program ("q", "exit") ends the input instead: the end is
// wrapped at link time to jump back here, and the files the reader and its commands still hold
// open are closed (fopen and fclose are wrapped to know them). The orderly exit, which returns
// under ERROR_NO_EXIT, ends the input the same way once it has returned 64 times in it.
// Each input runs in the target's work folder, emptied after it, so the files its commands
// write (logs, dumps, scripts) are gone before the next input reads any. The input's files
// share a disk of 1 MB (fwrite is wrapped): a dump of 4 GB, which the reader carries on
// through failing reads as it must, meets a full disk and stops there.
//
// Input: one byte (bits 0-1: the slot), then the file's bytes. The file is read from the
// folder named on the command line into the slot's record in the save bank (config_temp), as
// the bring-up reads a slot again, first in pass 0 and then in pass 1; slot 0 owns the probe
// and returns from the orderly exit.
// Rules checked after each pass: a result the reader may give; every text of the record ends
// within its field; the block size stays a whole number of words from 4 to 0xFFC0; a log is
// written only where a log file is open; the memory-control list and the labels are sound lists
// (each label named once, at a place inside the file); no file is left open by the reader.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "zor_ep_parse_cmd.h"
#include "zor_ep_parse_conf.h"

using namespace zor_fuzz;

extern "C" FILE* __real_fopen(const char* path, const char* mode);
extern "C" int __real_fclose(FILE* fp);

namespace {

std::jmp_buf program_end;
bool in_input = false;
int exits_this_input = 0;
size_t disk_used = 0;                               // bytes the input's files took
std::set<FILE*>* open_files = new std::set<FILE*>;  // never freed: wrapped calls outlive statics

}  // namespace

extern "C" FILE* __wrap_fopen(const char* path, const char* mode)
{
    FILE* fp = __real_fopen(path, mode);
    if (fp != nullptr && in_input) open_files->insert(fp);
    return fp;
}

extern "C" int __wrap_fclose(FILE* fp)
{
    open_files->erase(fp);
    return __real_fclose(fp);
}

// The disk the input's files share: writes past it fail as on a full disk.
extern "C" size_t __real_fwrite(const void* data, size_t size, size_t n, FILE* fp);
extern "C" size_t __wrap_fwrite(const void* data, size_t size, size_t n, FILE* fp)
{
    constexpr size_t kDiskBytes = 1u << 20;
    if (in_input && open_files->count(fp) != 0) {
        const size_t want = size * n;
        if (want > kDiskBytes - disk_used) {
            errno = ENOSPC;
            return 0;
        }
        disk_used += want;
    }
    return __real_fwrite(data, size, n, fp);
}

// The console's normal end of the program (zor_ep_parse_normal_end).
extern "C" [[noreturn]] void __wrap__Z23zor_ep_parse_normal_endv()
{
    std::longjmp(program_end, 1);
}

// The orderly exit (zor_ep_glb_exit), which returns under ERROR_NO_EXIT. Commands that reach the
// probe meet a link that fails at once; a command that walks a large range calls the exit for
// each of millions of failing operations, where the program without ERROR_NO_EXIT would have
// ended at the first. After a few returns the input ends as the program would.
extern "C" BOOL __real__Z15zor_ep_glb_exiti(int code);
extern "C" BOOL __wrap__Z15zor_ep_glb_exiti(int code)
{
    constexpr int kReturnsPerInput = 64;
    if (in_input && ++exits_this_input > kReturnsPerInput) std::longjmp(program_end, 1);
    return __real__Z15zor_ep_glb_exiti(code);
}

namespace {

std::string dir;
char prog[] = "zor_probe_driver";
char* args[3] = {prog, nullptr, nullptr};

int lowest_fd()
{
    const int fd = dup(0);
    ZOR_FUZZ_CHECK(fd >= 0);
    close(fd);
    return fd;
}

template <size_t N>
void check_text(const char (&field)[N])
{
    ZOR_FUZZ_CHECK(std::memchr(field, '\0', N) != nullptr);
}

void check_record(const zor_ep_conf& r, size_t file_size)
{
    check_text(r.flash_file_name);
    check_text(r.mem_file_name);
    check_text(r.mem_wr_file_name);
    check_text(r.exec_file_name);
    check_text(r.prompt);
    check_text(r.bus_cmd);
    check_text(r.last_exec_script);
    check_text(r.firmware_name);
    check_text(r.firmware_rd_name);
    check_text(r.firmware_msk_name);
    check_text(r.firmware_chk_name);
    check_text(r.pcsample_file_name);
    check_text(r.core_type);
    check_text(r.xtor_tcp_server);
    check_text(zor_ep_probe_nic_addr);
    check_text(zor_ep_gdb_bind_addr);
    ZOR_FUZZ_CHECK(r.dbg_xm_max_size >= 4 && r.dbg_xm_max_size <= 0xFFC0 &&
                   r.dbg_xm_max_size % 4 == 0);
    ZOR_FUZZ_CHECK(!r.wr_dbg2file || r.log_file_hdl != nullptr);

    size_t regions = 0;
    for (const ZOR_ADDR_LINK* n = r.mc_header; n != nullptr; n = n->next) {
        ZOR_FUZZ_CHECK(++regions <= file_size);  // an MC line takes at least three bytes
        ZOR_FUZZ_CHECK(n->attrib >= 0 && n->attrib <= 4);
        ZOR_FUZZ_CHECK(n->acc_mode == 0 || n->acc_mode == 1);
    }

    size_t labels = 0;
    for (const zor_ep_perl_var* n = lab_link_header; n != nullptr; n = n->next) {
        ZOR_FUZZ_CHECK(++labels <= file_size);
        check_text(n->var_name);
        ZOR_FUZZ_CHECK(n->var_name[0] != '\0');
        ZOR_FUZZ_CHECK(n->value <= file_size);
        ZOR_FUZZ_CHECK(zor_ep_perl_link_lookup(lab_link_header, n->var_name) == n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    init_process();
    zor_ep_parse_conf_set_dispatcher(zor_ep_parse_exec_cmd);
    dir = work_dir();
    args[1] = dir.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Taken afresh for each input: libFuzzer's symbolizer may open pipes between inputs.
    const int fd_before = lowest_fd();
    input in(data, size);
    const int slot = in.byte() & 3;
    const std::string text = in.rest();
    reset_slots();
    argc_buf = 2;
    argv_buf = args;
    char name[32];
    std::snprintf(name, sizeof name, "zor_probe%d.cfg", slot);
    write_file(work_path(name), text.data(), text.size());

    zor_ep_conf& rec = config_temp[slot];
    char cwd[PATH_MAX];
    ZOR_FUZZ_CHECK(getcwd(cwd, sizeof cwd) != nullptr && chdir(dir.c_str()) == 0);
    in_input = true;
    exits_this_input = 0;
    disk_used = 0;
    bool ended = false;
    if (setjmp(program_end) == 0) {
        for (BOOL pass : {FALSE, TRUE}) {
            const int r = zor_ep_parse_conf(slot, &rec, pass);
            ZOR_FUZZ_CHECK(r == 0 || r == 1);
            check_record(rec, text.size());
            ZOR_FUZZ_CHECK(acc_num == 0);
            if (r == 0) break;  // a refused file is not read again
        }
    } else {
        ended = true;
    }
    in_input = false;
    reset_slots();  // closes the files the records hold (logs)
    argc_buf = 0;
    argv_buf = nullptr;
    if (ended) {
        // The program ended in a command: the files open at that moment (the configuration
        // file, a script) are not the reader's leak, the process would have closed them.
        for (FILE* fp : *open_files) __real_fclose(fp);
    }
    open_files->clear();
    ZOR_FUZZ_CHECK(chdir(cwd) == 0);
    std::error_code ec;  // the configuration file goes with the rest
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        std::filesystem::remove_all(e.path(), ec);
    ZOR_FUZZ_CHECK(lowest_fd() == fd_before);
    return 0;
}
