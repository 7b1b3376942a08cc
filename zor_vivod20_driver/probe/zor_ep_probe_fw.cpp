// Debug-handler loader and start-up memory writer and reader (see the header).
#include "zor_ep_probe_fw.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "zor_ep_conf.h"
#include "zor_ep_dbg.h"
#include "zor_ep_global.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_probe_mips.h"

namespace {

struct FwEntry {
    unsigned int cpu_type;
    const char* file;
    int ejtag_ver;
};

constexpr FwEntry kFwTable[] = {
    {0x9581, "zor_ep_fw_9581.bin", 0},
    {0x9481, "zor_ep_fw_9581.bin", 0},
    {0x9580, "zor_ep_fw_9580.bin", 0},
    {0x9571, "zor_ep_fw_9571.bin", 0},
    {0x9471, "zor_ep_fw_9471.bin", 0},
    {0x9470, "zor_ep_fw_9470.bin", 0},
    {0, "zor_ep_fw_9470.bin", 0},
    {0x9460, "zor_ep_fw_9460.bin", 0},
    {0x9316, "zor_ep_fw_9316.bin", 0},
    {0x4000, "zor_ep_fw_mips4k.bin", 0x40000000},
    {0x401C, "zor_ep_fw_mips4k.bin", 0x40000000},
    {0x4024, "zor_ep_fw_mips4k.bin", 0x40000000},
    {0x4074, "zor_ep_fw_mips4k.bin", 0x40000000},
    {0x4034, "zor_ep_fw_mips34k.bin", 0x60000000},
    {0x5004, "zor_ep_fw_mips34k.bin", 0x60000000},
    {0x5074, "zor_ep_fw_mips34k.bin", 0x60000000},
};
constexpr const char* kDefaultFw = "zor_ep_fw_9460.bin";
constexpr unsigned int kDetect = 0xFFFFFFFFu;

struct FileCloser {
    void operator()(FILE* f) const
    {
        if (f) fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

zor_ep_conf& cur()
{
    return config[acc_num];
}

// The block transfer, in the slot's outer ARM view when `outer` is set.
BOOL block(unsigned int* words, unsigned int n, BOOL write, bool outer)
{
    spp_sec_tp sec{};
    sec.probe_addr = ZOR_EP_PMEM_MAILBOX;
    sec.addr_src = words;
    sec.size = n;
    sec.write = write;
    if (!outer) return zor_ep_pc_dr_wr_addr_inc(&sec);
    return zor_ep_probe_in_outer_view([&] { return zor_ep_pc_dr_wr_addr_inc(&sec); });
}

// Backs up over the last figure: three characters when the new figure has two digits.
void progress(int pct)
{
    zor_ep_glb_printf("%s%d%%", pct > 9 ? "\b\b\b" : "\b\b", pct);
}

}  // namespace

const char* zor_ep_probe_fw_file(unsigned int cpu_type, int* ejtag_ver)
{
    for (const FwEntry& e : kFwTable)
        if (e.cpu_type == cpu_type) {
            if (ejtag_ver) *ejtag_ver = e.ejtag_ver;
            return e.file;
        }
    if (ejtag_ver) *ejtag_ver = 0;
    return kDefaultFw;
}

BOOL zor_ep_probe_fw_known(unsigned int cpu_type)
{
    // 0 stands for the 9470 only when configured; a detection that gives 0 found nothing.
    if (cpu_type == 0) return FALSE;
    for (const FwEntry& e : kFwTable)
        if (e.cpu_type == cpu_type) return TRUE;
    return FALSE;
}

BOOL zor_ep_probe_fmwr_init(void)
{
    zor_ep_conf& c = cur();
    const char* name = kDefaultFw;
    int ver = 0;
    if (c.cpu_type == kDetect) {
        unsigned int was = c.cpu_type;
        c.cpu_type = zor_ep_probe_mips_get_cpuid();
        if (!zor_ep_probe_fw_known(c.cpu_type)) {
            zor_ep_glb_puts("No processor type defined or been error defined !!!");
            zor_ep_glb_printf("0x%x defined, but get 0x%x;\n", was, c.cpu_type);
            return zor_ep_glb_exit(0);
        }
        name = zor_ep_probe_fw_file(c.cpu_type, &ver);
        if (ver) c.ejtag_ver = ver;
    } else {
        name = zor_ep_probe_fw_file(c.cpu_type, &ver);
        if (ver) c.ejtag_ver = ver;
        if (!c.test_probe_mem && c.init_times == 0) (void)zor_ep_probe_mips_get_cpuid();
        if (static_cast<unsigned int>(c.ejtag_ver) >= 0x20000000u || c.ejtag_ver == 0x10000000)
            c.dma_sup = 0;
        if (c.cpu_type == 15 || c.dma_control) {
            c.dma_sup = 1;
            return TRUE;
        }
    }

    File f(zor_ep_glb_fopen(name, "rb", TRUE));
    if (!f) {
        zor_ep_glb_printf("Cannot open file %s!\n", name);
        return zor_ep_glb_exit(0);
    }
    std::vector<unsigned char> bytes;
    unsigned char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f.get())) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (bytes.size() > ZOR_EP_FW_MAX_BYTES) {
            zor_ep_glb_puts("firmware size exceed buffer size !!!");
            return zor_ep_glb_exit(0);
        }
    }
    const unsigned int n = static_cast<unsigned int>((bytes.size() + 3) / 4);
    std::vector<unsigned int> words(n, 0);
    for (size_t i = 0; i < bytes.size(); ++i)
        words[i / 4] |= static_cast<unsigned int>(bytes[i]) << (24 - 8 * (i % 4));

    const bool ap = c.is_arm_jtag_ap && c.virtual_jtag_en;
    const int r = c.test_spp_speed ? 1000 : 1;
    time_t t0 = 0;
    if (c.test_spp_speed) {
        zor_ep_glb_puts(
            "begin to test download speed of PC port(USB or parallel port) ,please wait ...");
        t0 = time(nullptr);
    }
    for (int k = 0; k < r && n; ++k) block(words.data(), n, TRUE, false);
    if (ap)
        for (int k = 0; k < r && n; ++k) block(words.data(), n, TRUE, true);
    if (c.test_spp_speed) {
        time_t t1 = time(nullptr);
        if (t1 != t0)
            zor_ep_glb_printf("Firmware download speed is %2f bytes/sec\n",
                              static_cast<double>(4LL * n * r / static_cast<long long>(t1 - t0)));
    }
    std::vector<unsigned int> back(n, 0);
    for (int k = 0; k < r && n; ++k) block(back.data(), n, FALSE, false);
    if (ap && n) block(back.data(), n, FALSE, true);
    for (unsigned int i = 0; i < n; ++i) {
        if (back[i] != words[i]) {
            zor_ep_glb_puts("Write/read probe memory check error, firmware download failed!");
            zor_ep_glb_printf(
                "Write to memory address 0x%x ,value : 0x%x ; but read back value : 0x%x\n",
                ZOR_EP_PMEM_MAILBOX + 4 * i, words[i], back[i]);
            return zor_ep_glb_exit(0);
        }
    }
    std::vector<unsigned int> zeros(128, 0);
    // The 0x9316 model's handler keeps the words before the address word.
    const bool keep_head = c.cpu_type == 0x9316;
    for (int pass = 0; pass < (ap ? 2 : 1); ++pass) {
        spp_sec_tp sec{};
        sec.probe_addr = keep_head ? ZOR_EP_PMEM_ADDR_WORD : ZOR_EP_PMEM_MAILBOX;
        sec.addr_src = zeros.data();
        sec.size = keep_head ? 124 : 128;
        sec.write = TRUE;
        if (pass == 0)
            zor_ep_pc_dr_wr_addr_inc(&sec);
        else
            (void)zor_ep_probe_in_outer_view([&] { return zor_ep_pc_dr_wr_addr_inc(&sec); });
    }
    if (c.init_times == 0)
        zor_ep_glb_puts("Firmware download success! ");
    else
        zor_ep_glb_log("Firmware download success! ");
    return TRUE;
}

BOOL zor_ep_probe_mem_writer(void)
{
    zor_ep_conf& c = cur();
    File f;
    unsigned int length = 0;
    const unsigned char fill = static_cast<unsigned char>(c.mem_wr_fill_value & 0xFF);
    if (!c.mem_wr_fill_value_defined) {
        f.reset(zor_ep_glb_fopen(c.mem_wr_file_name, "rb", TRUE));
        if (!f) {
            zor_ep_glb_printf("Read file %s error,Memory writer will not run!!!\n",
                              c.mem_wr_file_name);
            return FALSE;
        }
        long len = zor_ep_glb_get_filelength(f.get());
        if (len <= 0) {
            zor_ep_glb_puts2("File length error! Memory writer will not run!!!",
                             "Data length error! Memory writer will not run!!!\n");
            return FALSE;
        }
        if (static_cast<unsigned long long>(len) * 4 > 0x10000000ull)
            zor_ep_glb_puts(
                "The file size may have exceed the max malloc size ,malloc will fail!!");
        length = static_cast<unsigned int>(len);
    } else {
        // An end below the start is no range: the difference would wrap to nearly 4 GB.
        if (c.mem_wr_end_addr < c.mem_wr_start_addr) {
            zor_ep_glb_printf(
                "Memory writer end address 0x%08x is below its start address "
                "0x%08x, Memory writer will not run!!!\n",
                c.mem_wr_end_addr, c.mem_wr_start_addr);
            return FALSE;
        }
        length = c.mem_wr_end_addr - c.mem_wr_start_addr;
    }
    zor_ep_glb_printf("Write progress: %d%%", 0);
    std::vector<char> buf(16 + 2 * ZOR_EP_MEM_WRITER_PIECE + 1 + ZOR_EP_GDB_REPLY_AREA);
    std::vector<unsigned char> piece(ZOR_EP_MEM_WRITER_PIECE);
    static const char hex[] = "0123456789abcdef";
    unsigned int done = 0;
    while (done < length) {
        unsigned int n =
            length - done < ZOR_EP_MEM_WRITER_PIECE ? length - done : ZOR_EP_MEM_WRITER_PIECE;
        unsigned int at = c.mem_wr_start_addr + done;
        if (f) {
            if (fread(piece.data(), 1, n, f.get()) != n) {
                zor_ep_glb_puts("read data from file error!");
                break;
            }
        } else {
            std::fill(piece.begin(), piece.begin() + n, fill);
        }
        gdb_cmd req = {};
        req.rec_buf = buf.data();
        req.send_buf = buf.data() + 16 + 2 * ZOR_EP_MEM_WRITER_PIECE + 1;
        int head = snprintf(buf.data(), 17, "M%08x,%05x:", at, n & 0xFFFFF);
        for (unsigned int i = 0; i < n; ++i) {
            buf[static_cast<size_t>(head) + 2 * i] = hex[piece[i] >> 4];
            buf[static_cast<size_t>(head) + 2 * i + 1] = hex[piece[i] & 0xF];
        }
        req.rec_len = 16 + 2 * static_cast<int>(n);
        buf[static_cast<size_t>(req.rec_len)] = 0;
        req.addr_base = at;
        req.addr_ori = at;
        req.data_len = static_cast<int>(n);
        req.data_loc = head;
        if (!f && c.fast_load_en && (c.cpu_type == 0x4034 || c.cpu_type == 0x5074)) {
            zor_ep_dbg_fill_mem(&req, static_cast<int>(length), fill);
            zor_ep_glb_printf("%s", "\n100%");
            break;
        }
        zor_ep_dbg_up_m(&req);
        done += n;
        int npct = static_cast<int>(static_cast<unsigned long long>(done) * 100 / length);
        progress(npct);
    }
    zor_ep_glb_printf("\n");
    return TRUE;
}

BOOL zor_ep_probe_mem_read2file(const char* name, unsigned int addr, unsigned int count, BOOL imem)
{
    File f(fopen(name, "wb+"));
    if (!f) {
        zor_ep_glb_printf("Create %s error, Memory read will not run!!!\n", name);
        return FALSE;
    }
    zor_ep_glb_printf("Read 0x%x bytes to file %s...\n", count, name);
    zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, "Read progress: %d%%", 0);
    zor_ep_glb_log("Download progress: 0%");
    constexpr size_t kReq = 32;
    std::vector<char> buf(kReq + 2 * ZOR_EP_MEM_READER_PIECE + 64);
    std::vector<unsigned char> bytes(ZOR_EP_MEM_READER_PIECE);
    unsigned int done = 0;
    while (done < count) {
        unsigned int n =
            count - done < ZOR_EP_MEM_READER_PIECE ? count - done : ZOR_EP_MEM_READER_PIECE;
        unsigned int at = addr + done;
        gdb_cmd req = {};
        req.rec_buf = buf.data();
        req.send_buf = buf.data() + kReq;
        req.rec_len = n > 15 ? snprintf(buf.data(), kReq, "m%08x,%05x", at, n & 0xFFFFF)
                             : snprintf(buf.data(), kReq, "m%08x,%x", at, n);
        req.addr_base = at;
        req.addr_ori = at;
        req.data_len = static_cast<int>(n);
        req.data_loc = req.rec_len;
        const BOOL ok = imem ? zor_ep_dbg_rd_imem(&req) : zor_ep_dbg_m(&req);
        // A piece that did not come back whole (a failed read, an error reply) ends the file
        // at the last piece read: the file never holds bytes the target did not give.
        bool whole = ok && req.send_len >= static_cast<int>(2 * n);
        for (unsigned int i = 0; whole && i < n; ++i) {
            int hi = zor_ep_from_hex(req.send_buf[2 * i]);
            int lo = zor_ep_from_hex(req.send_buf[2 * i + 1]);
            whole = hi <= 15 && lo <= 15;
            bytes[i] = static_cast<unsigned char>(hi << 4 | lo);
        }
        if (!whole) {
            zor_ep_glb_printf(
                "\nMemory read failed at address 0x%08x, %s holds the 0x%x bytes "
                "before it!\n",
                at, name, done);
            return FALSE;
        }
        if (fwrite(bytes.data(), 1, n, f.get()) != n) {
            zor_ep_glb_puts("write data to file error!");
            return FALSE;
        }
        done += n;
        int npct = static_cast<int>(static_cast<unsigned long long>(done) * 100 / count);
        progress(npct);
    }
    zor_ep_glb_printf("\n");
    return TRUE;
}
