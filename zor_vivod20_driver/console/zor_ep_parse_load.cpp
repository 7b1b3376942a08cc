// Loading and dumping commands: ELF and raw images into the target, target ranges into files.
#include "zor_ep_parse_load.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mem.h"
#include "zor_ep_global.h"
#include "zor_ep_parse_8051.h"
#include "zor_ep_parse_elf.h"
#include "zor_ep_parse_gdb.h"
#include "zor_ep_parse_hostfile.h"
#include "zor_ep_parse_run.h"
#include "zor_ep_parse_util.h"
#include "zor_ep_pending_hooks.h"  // the 8051 reset
#include "zor_ep_probe_fw.h"

namespace {

using ull = unsigned long long;

constexpr unsigned int kMProfileTypes[] = {0xC20, 0xC21, 0xC23, 0xC24, 0xC27,
                                           0xC60, 0xD20, 0xD21, 0xD22, 0xD23};
constexpr unsigned int kPcMips = 37, kPcAarch64 = 32, kPcArm = 15, kXpsr = 25;
constexpr unsigned int kThumbBit = 0x1000000u;
constexpr unsigned int kBootRomMask = 0xFFF00000u, kBootRom = 0x1FC00000u;

bool aarch64()
{
    const zor_ep_conf& c = zor_ep_cur();
    return c.armv8_el_value < 4 && c.is_armv8_aarch64[c.armv8_el_value];
}

bool m_profile()
{
    const unsigned int t = zor_ep_cur().cpu_type;
    return std::find(std::begin(kMProfileTypes), std::end(kMProfileTypes), t) !=
           std::end(kMProfileTypes);
}

// A number token in the automatic base: "0x" hexadecimal, "0o" octal, "0n" decimal, else
// decimal.
unsigned int auto_number(const char* t)
{
    int base = 10;
    if (t[0] == '0' && (t[1] | 0x20) == 'x') {
        base = 16, t += 2;
    } else if (t[0] == '0' && (t[1] | 0x20) == 'o') {
        base = 8, t += 2;
    } else if (t[0] == '0' && (t[1] | 0x20) == 'n') {
        t += 2;
    }
    return static_cast<unsigned int>(std::strtoul(t, nullptr, base));
}

unsigned int hex_number(const char* t)
{
    if (t[0] == '0' && (t[1] | 0x20) == 'x') t += 2;
    return static_cast<unsigned int>(std::strtoul(t, nullptr, 16));
}

// An operand token: "@$name" takes the variable's text as up to 8 hex digits; any other token is
// a number read by `plain`. False for a variable that does not exist.
bool operand(const char* tok, unsigned int (*plain)(const char*), unsigned int* out)
{
    if (tok[0] == '@' && tok[1] == '$') {
        const zor_ep_perl_var* v = zor_ep_perl_link_lookup(var_link_header, tok + 2);
        if (v == nullptr || tok[2] == '\0') return false;
        *out = zor_ep_buf2reg(v->var_value);
        return true;
    }
    *out = plain(tok);
    return true;
}

long file_length(FILE* fp)
{
    const long n = zor_ep_glb_get_filelength(fp);
    return n < 0 ? 0 : n;
}

// The file's bytes from its start (as many as it gives). The length the file system tells is
// only a first size: a folder opened as a file tells a length it never gives.
std::vector<unsigned char> read_all(FILE* fp, long hint)
{
    constexpr long kFirstSize = 1L << 20;
    std::vector<unsigned char> buf(static_cast<size_t>(std::min(hint, kFirstSize)) + 1);
    size_t total = 0;
    std::rewind(fp);
    for (;;) {
        if (total == buf.size()) buf.resize(buf.size() * 2);
        const size_t n = std::fread(buf.data() + total, 1, buf.size() - total, fp);
        total += n;
        if (n == 0) break;
    }
    buf.resize(total);
    return buf;
}

void put_hex(char* out, unsigned int value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = zor_ep_to_hex(static_cast<int>(value & 15u));
        value >>= 4;
    }
}

bool reply_failed(const gdb_cmd& req, const char* reply)
{
    return req.send_len < 0 || (req.send_len > 0 && reply[0] == 'E');
}

// One "M" request of n bytes at address (the AArch64 form with 16 address digits when `wide`),
// carried out by the target memory or IMEM writer, with the boot-ROM rule and the download
// flush after it. False when the back-end refused it.
bool write_chunk(const unsigned char* data, ull address, int n, bool wide, int loc)
{
    zor_ep_conf& c = zor_ep_cur();
    std::string text(static_cast<size_t>(2 * n + 32), '\0');
    int pos = 0;
    text[pos++] = 'M';
    if (wide) {
        zor_ep_reg2buf(static_cast<unsigned int>(address >> 32), &text[pos]);
        pos += 8;
    }
    zor_ep_reg2buf(static_cast<unsigned int>(address), &text[pos]);
    pos += 8;
    text[pos++] = ',';
    put_hex(&text[pos], static_cast<unsigned int>(n), 5);
    pos += 5;
    text[pos++] = ':';
    const int data_loc = pos;
    for (int i = 0; i < n; ++i) {
        text[pos++] = zor_ep_to_hex(data[i] >> 4);
        text[pos++] = zor_ep_to_hex(data[i] & 15);
    }
    text[pos] = '\0';
    char reply[64] = {};

    gdb_cmd req{};
    req.need_ack = 1;
    req.rec_buf = text.data();
    req.rec_len = pos;
    req.send_buf = reply;
    req.send_len = 0;
    req.data_len = n;
    req.data_loc = data_loc;
    req.addr_base = wide ? address : (address & 0xFFFFFFFFu);
    req.addr_ori = req.addr_base;

    const bool boot_rom = (static_cast<unsigned int>(address) & kBootRomMask) == kBootRom;
    const BOOL dma = c.dma_sup;
    if (boot_rom) c.dma_sup = 0;
    const BOOL ok = loc == 1 ? zor_ep_dbg_wr_imem(&req) : zor_ep_dbg_up_m(&req);
    c.dma_sup = dma;
    if (c.dbg_load_mem.collect_flag) {
        (void)zor_ep_dbg_wr_data2memory();
        c.dbg_load_mem.tm_out_counter = 0;
    }
    return ok && !reply_failed(req, reply);
}

// An 8051 code image: written by the back-end's path rule, and read back and compared when
// the slot verifies downloads. False after a difference (its message printed).
bool write_8051_code(unsigned int addr, const unsigned char* data, unsigned int n)
{
    const zor_ep_parse_8051_ops& ops = zor_ep_parse_8051();
    if (ops.code_write == nullptr || ops.code_read == nullptr) {
        zor_ep_glb_puts("The 8051 back-end is not in this build!");
        return false;
    }
    (void)ops.code_write(addr, data, n);
    if (!zor_ep_cur().r8051_verificationdownload) return true;
    std::vector<unsigned char> back(static_cast<size_t>(n) + 4, 0);
    (void)ops.code_read(addr, back.data(), n);
    for (unsigned int i = 0; i < n; ++i)
        if (back[i] != data[i]) {
            zor_ep_glb_printf("Download code error at 0x%08x !\n", addr + i);
            return false;
        }
    return true;
}

// "l" of an 8051 image: read, written block by block, verified, the core reset and run as "g"
// without an address does.
BOOL load_8051_image(FILE* file_hdl, const char* name, zor_ep_8051_reader kind,
                     unsigned int bank_tag)
{
    const zor_ep_parse_8051_ops& ops = zor_ep_parse_8051();
    if (ops.read_image == nullptr || ops.images == nullptr) {
        zor_ep_glb_puts("The 8051 back-end is not in this build!");
        return TRUE;
    }
    // The readers empty the breakpoint list, which the watcher walks under the mutex.
    zor_ep_dbg_r8051_pthread_mutex_lock();
    const int r = ops.read_image(name, kind, bank_tag);
    zor_ep_dbg_r8051_pthread_mutex_unlock();
    if (r == -1) {
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_ASIS,
                        "Open file \"%s\" failed: no such file!\n", name);
        zor_ep_glb_outf(acc_num, ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS, "\n");
        return TRUE;
    }
    if (r != 0) return TRUE;
    zor_ep_parse_result("Load file \"%s\" to memory !\n", name);
    for (const downloadList* b = ops.images(); b != nullptr; b = b->next) {
        zor_ep_parse_result("Write to code memory: Address 0x%08x Many 0x%x  \n", b->nAdr,
                            b->nMany);
        if (!write_8051_code(b->nAdr, b->memContent, b->nMany)) return TRUE;
    }
    if (zor_ep_cur().r8051_verificationdownload) zor_ep_glb_puts("Code download verification ok .");
    zor_ep_probe_rst_8051_target();
    return zor_ep_parse_g(file_hdl);
}

}  // namespace

zor_ep_8051_image zor_ep_parse_8051_image_kind(const char* name, unsigned int* bank)
{
    const char* dot = std::strchr(name, '.');
    if (dot == nullptr) return zor_ep_8051_image::omf;
    // The extension is a dot and at most three characters; a longer one is no form of ours.
    const size_t n = std::strcspn(dot, " \t\r\n");
    if (n > 4) return zor_ep_8051_image::bad_format;
    const std::string ext(dot, n);
    if (zor_ep_parse_same_word(ext, ".hex")) return zor_ep_8051_image::hex;
    if (zor_ep_parse_same_word(ext, ".bin")) return zor_ep_8051_image::use_load;
    if (n < 2 || (ext[1] != 'H' && ext[1] != 'h')) return zor_ep_8051_image::bad_format;
    if (n == 4 && zor_ep_is_hex(ext[2]) && zor_ep_is_hex(ext[3])) {
        if (bank != nullptr)
            *bank =
                static_cast<unsigned int>(zor_ep_from_hex(ext[2]) * 16 + zor_ep_from_hex(ext[3]));
        return zor_ep_8051_image::banked;
    }
    return zor_ep_8051_image::use_load;
}

BOOL zor_ep_parse_load_elf(FILE* file_hdl, const char* name)
{
    if (file_hdl == nullptr) return FALSE;
    const char* shown = name != nullptr ? name : "the debug file";
    const long len = file_length(file_hdl);
    std::vector<unsigned char> image = read_all(file_hdl, len);
    std::fclose(file_hdl);
    if (static_cast<long>(image.size()) < len)
        zor_ep_glb_printf("Read file %s size error !\n", shown);

    unsigned int entry[2] = {0, 0};
    const int r = zor_ep_elf_read_all(image.data(), image.size(), entry);
    if (r < 0) {
        zor_ep_glb_printf("Load file %s failed !\n", shown);
        return FALSE;
    }

    if (zor_ep_dbg_cpu_type_is_mips()) {
        (void)zor_ep_gen_gdb_up_p(kPcMips, entry[0], 0);
        zor_ep_parse_result("Set PC to 0x%x .\n", entry[0]);
    } else if (aarch64()) {
        (void)zor_ep_gen_gdb_up_p(kPcAarch64, entry[0], entry[1]);
        zor_ep_parse_result("Set PC to 0x%x%08x .\n", entry[1], entry[0]);
    } else {
        (void)zor_ep_gen_gdb_up_p(kPcArm, entry[0], 0);
        zor_ep_parse_result("Set PC to 0x%x .\n", entry[0]);
    }
    if (m_profile()) {
        unsigned int xpsr[2] = {0, 0};
        if (zor_ep_gen_gdb_p(kXpsr, xpsr)) (void)zor_ep_gen_gdb_up_p(kXpsr, xpsr[0] | kThumbBit, 0);
    }
    return TRUE;
}

BOOL zor_ep_parse_l(FILE* file_hdl)
{
    char name[128];
    if (zor_ep_parse_line_word(file_hdl, name, sizeof name) <= 0) return TRUE;
    zor_ep_conf& c = zor_ep_cur();
    if (!c.is_8051) {
        FILE* fp = zor_ep_parse_open_elf(name);
        if (fp == nullptr) {
            zor_ep_glb_printf("No file %s found for load !\n", name);
            return TRUE;
        }
        zor_ep_parse_result("Load file %s to memory !\n", name);
        return zor_ep_parse_load_elf(fp, name);
    }
    if (!c.r8051_codeMemoryWritable) {
        zor_ep_parse_result("\"l\" is not supported when code memory is not writable!\n");
        return TRUE;
    }
    unsigned int bank = 0;
    switch (zor_ep_parse_8051_image_kind(name, &bank)) {
        case zor_ep_8051_image::bad_format:
            zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_ASIS, "%s",
                            "Error: only .hex,.H01~Hff, .bin and AOMF-51 file format is "
                            "supported!\n");
            return TRUE;
        case zor_ep_8051_image::use_load:
            zor_ep_glb_puts("Please use \"load\" instead of \"l\"");
            return TRUE;
        case zor_ep_8051_image::banked:
            return load_8051_image(file_hdl, name, ZOR_EP_8051_READ_HEX,
                                   bank != 0 ? (0x80u + bank) & 0xFFu : 0x81u);
        case zor_ep_8051_image::hex:
            return load_8051_image(file_hdl, name, ZOR_EP_8051_READ_HEX, 0);
        default:
            return load_8051_image(file_hdl, name, ZOR_EP_8051_READ_OMF, 0);
    }
}

BOOL zor_ep_parse_lf(FILE* file_hdl)
{
    (void)file_hdl;
    zor_ep_conf& c = zor_ep_cur();
    FILE* fp = c.file_current_debug;
    if (fp == nullptr) {
        zor_ep_glb_puts("No debug file opened: use \"fo\" first !");
        return TRUE;
    }
    // The load closes the file; the slot must not keep it.
    c.file_current_debug = nullptr;
    return zor_ep_parse_load_elf(fp, nullptr);
}

BOOL zor_ep_parse_load_rut(const char* file_name, unsigned long long addr, int loc)
{
    FILE* fp = zor_ep_glb_fopen(file_name, "rb", TRUE);
    if (fp == nullptr) return FALSE;
    zor_ep_parse_result("Load file %s to memory!\n", file_name);
    const long len = file_length(fp);
    if (len <= 0) {
        zor_ep_glb_printf("There is no data in this img file!");
        std::fclose(fp);
        return FALSE;
    }
    zor_ep_conf& c = zor_ep_cur();
    if (c.is_8051) {
        const std::vector<unsigned char> image = read_all(fp, len);
        std::fclose(fp);
        const unsigned int at = static_cast<unsigned int>(addr);
        zor_ep_parse_result("Write 0x%x bytes data to memory ,begin at address 0x%x .\n",
                            static_cast<unsigned int>(image.size()), at);
        if (write_8051_code(at, image.data(), static_cast<unsigned int>(image.size())) &&
            c.r8051_verificationdownload)
            zor_ep_glb_puts("Code download verification ok .");
        return TRUE;
    }
    const std::vector<unsigned char> image = read_all(fp, len);
    std::fclose(fp);
    if (image.empty()) {
        zor_ep_glb_printf("There is no data in this img file!");
        return FALSE;
    }

    const bool wide = !c.is_mips && aarch64();
    const int chunk_max = static_cast<int>(std::max(4u, c.dbg_xm_max_size));
    const int size = static_cast<int>(image.size());
    ull address = wide ? addr : (addr & 0xFFFFFFFFu);
    for (int done = 0; done < size;) {
        const int n = std::min(size - done, chunk_max);
        if (wide)
            zor_ep_parse_result("Write 0x%x bytes data to memory ,begin at address 0x%x%08x .\n",
                                static_cast<unsigned int>(n),
                                static_cast<unsigned int>(address >> 32),
                                static_cast<unsigned int>(address));
        else
            zor_ep_parse_result("Write 0x%x bytes data to memory ,begin at address 0x%x .\n",
                                static_cast<unsigned int>(n), static_cast<unsigned int>(address));
        if (!write_chunk(image.data() + done, address, n, wide, loc)) return FALSE;
        done += n;
        address += static_cast<unsigned int>(n);
        if (!wide) address &= 0xFFFFFFFFu;
    }
    return TRUE;
}

namespace {

// "load" and "ldimem": the file name, then the address on the same line.
BOOL load_command(FILE* file_hdl, int loc)
{
    char name[128];
    char tok[128];
    const int n = zor_ep_parse_line_word(file_hdl, name, sizeof name);
    if (n <= 0 || zor_ep_parse_line_word(file_hdl, tok, sizeof tok) <= 0) {
        zor_ep_glb_puts("Undefined the address to be load!");
        return TRUE;
    }
    zor_ep_conf& c = zor_ep_cur();
    if (c.is_8051 && loc == 0) {
        if (!c.r8051_codeMemoryWritable) {
            zor_ep_parse_result("\"load\" is not supported when code memory is not writable!\n");
            return TRUE;
        }
        unsigned int at = 0;
        if (!zor_ep_8051_cmd_parse_stdaddress(tok, &at)) return TRUE;
        return zor_ep_parse_load_rut(name, at, 0);
    }
    unsigned int addr = 0;
    if (loc == 0) {
        if (!operand(tok, hex_number, &addr)) {
            zor_ep_glb_puts("Undefined the address to be load!");
            return TRUE;
        }
    } else {
        addr = hex_number(tok);
    }
    return zor_ep_parse_load_rut(name, addr, loc);
}

// "fw" and "dpimem": an optional "a" or "o", the file, the address and the count.
BOOL fw_command(FILE* file_hdl, bool imem_always)
{
    char tok[128];
    if (zor_ep_parse_line_word(file_hdl, tok, sizeof tok) <= 0) return FALSE;
    BOOL imem = imem_always ? TRUE : FALSE;
    const char opt = static_cast<char>(tok[0] | 0x20);
    if (tok[1] == '\0' && (opt == 'a' || opt == 'o')) {
        if (opt == 'a') imem = TRUE;
        if (zor_ep_parse_line_word(file_hdl, tok, sizeof tok) <= 0) return FALSE;
    }
    const std::string name = tok;
    char a[128] = "", n[128] = "";
    (void)zor_ep_parse_line_word(file_hdl, a, sizeof a);
    (void)zor_ep_parse_line_word(file_hdl, n, sizeof n);
    (void)zor_ep_probe_mem_read2file(name.c_str(), hex_number(a), auto_number(n), imem);
    return TRUE;
}

}  // namespace

BOOL zor_ep_parse_load(FILE* file_hdl)
{
    return load_command(file_hdl, 0);
}

BOOL zor_ep_parse_ldimem(FILE* file_hdl)
{
    return load_command(file_hdl, 1);
}

BOOL zor_ep_parse_dump(FILE* file_hdl)
{
    char tok[128];
    unsigned int addr = 0, count = 0;
    if (zor_ep_parse_line_word(file_hdl, tok, sizeof tok) <= 0 ||
        !operand(tok, hex_number, &addr)) {
        zor_ep_glb_puts("Undefined the address to be dump!");
        return TRUE;
    }
    if (zor_ep_parse_line_word(file_hdl, tok, sizeof tok) <= 0 ||
        !operand(tok, auto_number, &count)) {
        zor_ep_glb_puts("Undefined the count to be dump!");
        return TRUE;
    }
    if (zor_ep_parse_line_word(file_hdl, tok, sizeof tok) <= 0) {
        zor_ep_glb_printf("No file name read!return ");
        return FALSE;
    }
    return zor_ep_probe_mem_read2file(tok, addr, count, FALSE);
}

BOOL zor_ep_parse_fw(FILE* file_hdl)
{
    return fw_command(file_hdl, false);
}

BOOL zor_ep_parse_fw_imem(FILE* file_hdl)
{
    return fw_command(file_hdl, true);
}
