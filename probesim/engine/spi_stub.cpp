// probesim: running the SPI-flash stub for the debug handler's command 31.
#include "spi_stub.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "mips_core.h"

#ifndef PROBESIM_STUB_DIR
#define PROBESIM_STUB_DIR ""
#endif

namespace probesim {

namespace {

std::vector<std::string>& search_path()
{
    static std::vector<std::string> folders{PROBESIM_STUB_DIR};
    return folders;
}

bool read_file(const std::string& path, std::string* out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

struct Run {
    uint32_t end = 0, done = 0;
    uint64_t executed = 0, budget = 0;
    bool at_end = false;
    int fault = -1;  // interrupt number of an exception or SDBBP
};

void on_code(uc_engine* uc, uint64_t addr, uint32_t, void* user)
{
    Run& r = *(Run*)user;
    if ((uint32_t)addr == r.end) {
        int32_t gp = 0;
        uc_reg_read(uc, UC_MIPS_REG_GP, &gp);
        if (gp <= 0) {
            r.at_end = true;
            uc_emu_stop(uc);
            return;
        }
    }
    if (++r.executed > r.budget || (uint32_t)addr == r.done) uc_emu_stop(uc);
}

void on_intr(uc_engine* uc, uint32_t intno, void* user)
{
    ((Run*)user)->fault = (int)intno;
    uc_emu_stop(uc);
}

}  // namespace

SpiStub::~SpiStub()
{
    if (uc_) uc_close(uc_);
}

std::string SpiStub::image_name(bool mips_family, bool big_endian)
{
    return std::string("zor_ep_fw_spi_flash") + (mips_family ? "_mips" : "") +
           (big_endian ? "" : "_le") + ".bin";
}

void SpiStub::set_search_path(std::vector<std::string> folders)
{
    search_path() = std::move(folders);
}

bool SpiStub::load(MipsCore& c, std::string* err)
{
    const std::string name = image_name(c.mips_technologies(), c.big_endian());
    std::vector<std::string> places{name};
    for (const std::string& f : search_path())
        if (!f.empty()) places.push_back(f + "/" + name);
    std::string bytes, end;
    std::string found;
    for (const std::string& p : places)
        if (read_file(p, &bytes)) {
            found = p;
            break;
        }
    if (found.empty()) {
        *err = "SPI-flash stub " + name + " not found";
        return false;
    }
    const std::string end_file = found.substr(0, found.size() - 4) + ".end";
    unsigned long off = 0;
    if (!read_file(end_file, &end) || std::sscanf(end.c_str(), "%lx", &off) != 1 ||
        off + 8 > bytes.size() || (off & 3) != 0 || bytes.empty() || bytes.size() % 4 != 0) {
        *err = "SPI-flash stub " + found + ": no usable " + end_file;
        return false;
    }
    image_.assign(bytes.begin(), bytes.end());
    end_offset_ = (uint32_t)off;
    if (core_ != &c) {
        if (uc_) uc_close(uc_);
        uc_ = nullptr;
        const uc_mode mode = (uc_mode)(UC_MODE_MIPS32 | (c.big_endian() ? UC_MODE_BIG_ENDIAN
                                                                        : UC_MODE_LITTLE_ENDIAN));
        if (uc_open(UC_ARCH_MIPS, mode, &uc_) != UC_ERR_OK) {
            uc_ = nullptr;
            *err = "the emulator for the SPI-flash stub could not be opened";
            return false;
        }
        uc_ctl_set_cpu_model(uc_, UC_CPU_MIPS32_24KF);
        if (!c.bus().map(uc_, err)) {
            uc_close(uc_);
            uc_ = nullptr;
            return false;
        }
        core_ = &c;
    }
    return true;
}

bool SpiStub::program(MipsCore& c, uint32_t source, uint32_t count, std::string* err)
{
    if (!load(c, err)) return false;
    // The image into RAM (its bytes in memory order), for both emulators to see.
    const uint32_t phys = kBase & 0x1FFFFFFFu;
    if (!c.bus().load(phys, image_.data(), image_.size())) {
        *err = "no RAM for the SPI-flash stub at 0x80200000";
        return false;
    }
    c.bus().mark_dirty(phys, phys + (uint32_t)image_.size());
    uc_ctl_remove_cache(uc_, kBase, kBase + image_.size());

    const uint32_t entry = started_ ? kBase + end_offset_ : kBase;
    if (!started_) t3_ = first_;
    const int32_t gp = (int32_t)count;
    uint32_t t3 = t3_, t4 = source, zero = 0;
    uc_reg_write(uc_, UC_MIPS_REG_T3, &t3);
    uc_reg_write(uc_, UC_MIPS_REG_T4, &t4);
    uc_reg_write(uc_, UC_MIPS_REG_GP, &gp);
    if (!started_) {
        uc_reg_write(uc_, UC_MIPS_REG_S0, &zero);
        uc_reg_write(uc_, UC_MIPS_REG_S1, &zero);
    }
    Run r;
    r.end = kBase + end_offset_;
    r.done = r.end + 8;  // the stub's own wait loop after the label
    r.budget = max_instructions;
    uc_hook code = 0, intr = 0;
    uc_hook_add(uc_, &code, UC_HOOK_CODE, (void*)on_code, &r, 1, 0);
    uc_hook_add(uc_, &intr, UC_HOOK_INTR, (void*)on_intr, &r, 1, 0);
    const uc_err e = uc_emu_start(uc_, entry, 0, 0, 0);
    uc_hook_del(uc_, code);
    uc_hook_del(uc_, intr);
    executed_ = r.executed;
    if (e != UC_ERR_OK || r.fault >= 0 || !r.at_end) {
        char why[160];
        uint32_t pc = 0;
        uc_reg_read(uc_, UC_MIPS_REG_PC, &pc);
        std::snprintf(why, sizeof why,
                      "SPI-flash stub did not reach its end (pc 0x%08x, %s, exception %d, %llu "
                      "instructions)",
                      pc, uc_strerror(e), r.fault, (unsigned long long)r.executed);
        *err = why;
        started_ = false;
        return false;
    }
    uc_reg_read(uc_, UC_MIPS_REG_T3, &t3_);
    started_ = true;
    return true;
}

}  // namespace probesim
