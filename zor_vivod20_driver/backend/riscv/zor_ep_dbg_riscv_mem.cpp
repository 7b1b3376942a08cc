// RISC-V memory: the abstract command Access Memory (the default) and programs run from the
// program buffer ("RISCV_PROGBUF_MEM_ACCESS"), each traced DM register by DM register or through
// the probe's transfer engine; the System Bus Access routines; the buffer facts read at
// initialisation; and the memory packets "m", "M", "X", fast load, fast download and qCRC. The
// reply text and the write-data split are the ARM family's shared routines.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zor_ep_crc32.h"
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm.h"
#include "zor_ep_dbg_riscv.h"
#include "zor_ep_global.h"
#include "zor_ep_pc_driver.h"

namespace {

constexpr int BUSY_REREADS = 101;
constexpr unsigned int EBREAK = 0x00100073u;
constexpr unsigned int AM_POSTINC = 0x80000u, AM_WRITE = 0x10000u, AM_VIRTUAL = 0x800000u;

zor_ep_conf& cur()
{
    return zor_ep_cur();
}

unsigned int rd(unsigned int a)
{
    return zor_ep_dbg_riscv_get_dm_dbg_reg(a);
}

void wr(unsigned int a, unsigned int v)
{
    (void)zor_ep_dbg_riscv_set_dm_dbg_reg(a, v);
}

unsigned int size_code(unsigned int size)
{
    return size == 1 ? 0u : size == 2 ? 1u : 2u;
}

// The engine's element-size bits of the memory modes.
unsigned int mode_size(unsigned int size)
{
    return size == 1 ? 0u : size == 2 ? 0x04u : 0x08u;
}

// The engine's Access Memory failures: an error with its code, or a time-out.
void engine_msg(bool read, bool timeout, unsigned int address, unsigned int code)
{
    zor_ep_glb_printf("RISCV ");
    zor_ep_glb_printf(read ? "Read " : "Write ");
    if (timeout)
        zor_ep_glb_printf(" address = 0x%08x time out!\n", address);
    else
        zor_ep_glb_printf(" address = 0x%08x Error, errno = 0x%x!\n", address, code);
}

// Waits out busy and checks cmderr after a traced command; the error value in value[0].
BOOL traced_wait(unsigned int* value)
{
    unsigned int cs = rd(RISCV_DM_ABSTRACTCS);
    for (int i = 0; i < BUSY_REREADS && (cs & RISCV_ABSTRACTCS_BUSY); ++i)
        cs = rd(RISCV_DM_ABSTRACTCS);
    if (cs & RISCV_ABSTRACTCS_BUSY) {
        zor_ep_glb_puts("Abtract comand can NOT be exeuction!");
        value[0] = 0;
        return 0;
    }
    const unsigned int err = (cs >> 8) & 7u;
    if (err) {
        value[0] = err;
        wr(RISCV_DM_ABSTRACTCS, RISCV_ABSTRACTCS_CMDERR);
        zor_ep_glb_puts("Fail to execute Abtract comand!");
        return 0;
    }
    return 1;
}

}  // namespace

unsigned int zor_ep_dbg_riscv_read_words(unsigned int address, unsigned int total)
{
    unsigned int n = total / 4;
    if (n == 0) n = 1;
    const unsigned int o = address % 4;
    if (o + total > 4 && (o + total) % 4 != 0) {
        ++n;
        if (o != 0) ++n;
    }
    return n;
}

BOOL zor_ep_dbg_riscv_read_memory(unsigned int address, unsigned int count, unsigned int size,
                                  unsigned int* buffer, BOOL is_vir)
{
    const zor_ep_conf& c = cur();
    const unsigned long long total = static_cast<unsigned long long>(count) * size;
    if (total == 0) return 1;
    if (c.byte_hw_read && total < 4) {
        if (c.progbuf_mem_acc) {
            unsigned char ack = 0;
            return zor_ep_dbg_riscv_progbuf_memory_access(address, static_cast<unsigned int>(total),
                                                          1, buffer, &ack, 1);
        }
        return zor_ep_dbg_riscv_access_memory_read_write(address, static_cast<unsigned int>(total),
                                                         1, buffer, 1, is_vir);
    }
    const unsigned int n = zor_ep_dbg_riscv_read_words(address, static_cast<unsigned int>(total));
    const unsigned int a = address & ~3u;
    if (c.progbuf_mem_acc) {
        unsigned char ack = 0;
        return zor_ep_dbg_riscv_progbuf_memory_access(a, n, 4, buffer, &ack, 1);
    }
    return zor_ep_dbg_riscv_access_memory_read_write(a, n, 4, buffer, 1, is_vir);
}

BOOL zor_ep_dbg_riscv_write_memory(unsigned int address, unsigned int count, unsigned int size,
                                   unsigned int* buffer, BOOL is_vir)
{
    if (cur().progbuf_mem_acc) {
        unsigned char ack = 0;
        return zor_ep_dbg_riscv_progbuf_memory_access(address, count, size, buffer, &ack, 0);
    }
    return zor_ep_dbg_riscv_access_memory_read_write(address, count, size, buffer, 0, is_vir);
}

BOOL zor_ep_dbg_riscv_access_memory_read_write(unsigned int address, unsigned int count,
                                               unsigned int size, unsigned int* value, BOOL rd_wr,
                                               BOOL is_vir_addr)
{
    if (count == 0) return 1;
    const unsigned int cmd = (0x2000000u | (size_code(size) << 20)) |
                             (count > 1 ? AM_POSTINC : 0u) | (rd_wr ? 0u : AM_WRITE) |
                             (is_vir_addr ? AM_VIRTUAL : 0u);
    if (cur().show_all_step) {
        if (rd(RISCV_DM_ABSTRACTCS) & RISCV_ABSTRACTCS_CMDERR)
            wr(RISCV_DM_ABSTRACTCS, RISCV_ABSTRACTCS_CMDERR);
        if (rd_wr && count >= 2) wr(RISCV_DM_ABSTRACTAUTO, 1);
        wr(RISCV_DM_DATA1, address);
        if (!rd_wr) wr(RISCV_DM_DATA0, value[0]);
        wr(RISCV_DM_COMMAND, cmd);
        if (!traced_wait(value)) {
            // Left set, every later data0 access would run the failed command again.
            if (rd_wr && count >= 2) wr(RISCV_DM_ABSTRACTAUTO, 0);
            return 0;
        }
        if (rd_wr) {
            value[0] = rd(RISCV_DM_DATA0);
            if (count == 1) return 1;
            for (unsigned int i = 1; i + 1 < count; ++i) value[i] = rd(RISCV_DM_DATA0);
            wr(RISCV_DM_ABSTRACTAUTO, 0);
            value[count - 1] = rd(RISCV_DM_DATA0);
            return 1;
        }
        if (count > 1) {
            wr(RISCV_DM_ABSTRACTAUTO, 1);
            for (unsigned int i = 1; i < count; ++i) wr(RISCV_DM_DATA0, value[i]);
            wr(RISCV_DM_ABSTRACTAUTO, 0);
        }
        return 1;
    }
    if (!rd_wr) (void)zor_ep_dbg_riscv_engine_put(value, count);
    const unsigned int mode =
        (rd_wr ? 0x20u : 0x30u) | (is_vir_addr ? 0x02u : 0u) | mode_size(size);
    const unsigned char st = zor_ep_dbg_riscv_engine_run(mode, count, address, 0);
    BOOL ok = 1;
    if (st & RISCV_ENGINE_ERROR) {
        const unsigned char err = zor_ep_dbg_riscv_command_exe_error_clear();
        engine_msg(rd_wr, false, address, err);
        ok = 0;
    } else if (!(st & RISCV_ENGINE_DONE)) {
        engine_msg(rd_wr, true, address, 0);
        ok = 0;
    }
    (void)zor_ep_pc_dr_set_reg(1, 0);
    if (ok && rd_wr) ok = zor_ep_dbg_riscv_engine_get(value, count);
    if (!ok) (void)zor_ep_dbg_riscv_command_exe_error_clear();
    return ok;
}

BOOL zor_ep_dbg_riscv_progbuf_write(unsigned int count, unsigned int* buffer,
                                    unsigned char* ack_buf, unsigned int progbuf_add)
{
    (void)ack_buf;
    (void)progbuf_add;  // the program always goes to progbuf0
    (void)zor_ep_dbg_riscv_dmi_reg_access(RISCV_DM_PROGBUF0, count, buffer, 0);
    return 1;
}

namespace {

// Runs the engine form of a program-buffer transfer; reports and clears its error.
BOOL progbuf_engine(unsigned int mode, unsigned int addr, unsigned int count, unsigned int* buffer,
                    unsigned char* ack_buf, bool read)
{
    if (!read) (void)zor_ep_dbg_riscv_engine_put(buffer, count);
    const unsigned char st = zor_ep_dbg_riscv_engine_run(mode, count, addr, 0);
    BOOL ok = 1;
    if (st & RISCV_ENGINE_ERROR) {
        const unsigned char err = zor_ep_dbg_riscv_command_exe_error_clear();
        *ack_buf = err;
        zor_ep_glb_printf(read ? "RISCV Read  address = 0x%08x Error by progbuf, errno = 0x%x!\n"
                               : "RISCV Write address = 0x%08x Error by progbuf, errno = 0x%x!\n",
                          addr, err);
        ok = 0;
    } else if (!(st & RISCV_ENGINE_DONE)) {
        if (read) {
            zor_ep_glb_printf("RISCV ");
            zor_ep_glb_printf("Read ");
            zor_ep_glb_printf("RISCV Read address = 0x%08x by progbuf time out!\n", addr);
        } else {
            zor_ep_glb_printf("RISCV Write address = 0x%08x  by progbuf time out!\n", addr);
        }
        ok = 0;
    }
    (void)zor_ep_pc_dr_set_reg(1, 0);
    if (ok && read) ok = zor_ep_dbg_riscv_engine_get(buffer, count);
    if (!ok) (void)zor_ep_dbg_riscv_command_exe_error_clear();
    return ok;
}

// A traced command whose failure is reported with `msg` and its code in ack_buf.
BOOL traced_cmd(unsigned int cmd, unsigned char* ack_buf, bool store)
{
    wr(RISCV_DM_COMMAND, cmd);
    const unsigned char err = zor_ep_dbg_riscv_command_exe_error_clear();
    if (err) {
        if (store)
            zor_ep_glb_printf("Cannot write address & execution sw memory, errno = 0x%x!\n", err);
        else
            zor_ep_glb_printf("Cannot write address & execution lw memory, errno = 0x%x!\n", err);
        *ack_buf = err;
        return 0;
    }
    return 1;
}

constexpr bool LW_ERR = false, SW_ERR = true;

}  // namespace

BOOL zor_ep_dbg_riscv_progbuf_memory_access(unsigned int addr, unsigned int count,
                                            unsigned int size, unsigned int* buffer,
                                            unsigned char* ack_buf, BOOL rd_wr)
{
    zor_ep_conf& c = cur();
    if (count == 0) return 1;
    // The programs use s0 and s1 and move the pc: written back before the hart runs.
    c.hart_reg[8].dirty = c.hart_reg[9].dirty = c.hart_reg[RISCV_CACHE_PC].dirty = true;
    const unsigned int sc = size_code(size);
    const unsigned int load = 0x00048403u | (sc << 12), store = 0x00848023u | (sc << 12);
    const unsigned int step = size == 1 ? 1u : size == 2 ? 2u : 4u;
    const unsigned int addi = 0x00048493u | (step << 20);
    const unsigned int pb = c.riscv_progbuf_size;
    const bool read = rd_wr != 0;
    if (count > 1 && (pb > 2 || (pb > 1 && c.impebreak))) {
        unsigned int prog[3] = {read ? load : store, addi, EBREAK};
        (void)zor_ep_dbg_riscv_progbuf_write(pb > 2 ? 3 : 2, prog, ack_buf, RISCV_DM_PROGBUF0);
        if (!c.show_all_step)
            return progbuf_engine(read ? 0x40u : 0x50u, addr, count, buffer, ack_buf, read);
        if (read) {
            wr(RISCV_DM_DATA0, addr);
            if (!traced_cmd(0x271009u, ack_buf, LW_ERR)) return 0;
            wr(RISCV_DM_COMMAND, 0x261008u);
            wr(RISCV_DM_ABSTRACTAUTO, 1);
            for (unsigned int i = 0; i + 1 < count; ++i) buffer[i] = rd(RISCV_DM_DATA0);
            wr(RISCV_DM_ABSTRACTAUTO, 0);
            buffer[count - 1] = rd(RISCV_DM_DATA0);
        } else {
            wr(RISCV_DM_DATA0, addr);
            wr(RISCV_DM_COMMAND, 0x231009u);
            wr(RISCV_DM_DATA0, buffer[0]);
            if (!traced_cmd(0x271008u, ack_buf, LW_ERR)) return 0;
            wr(RISCV_DM_ABSTRACTAUTO, 1);
            for (unsigned int i = 1; i < count; ++i) wr(RISCV_DM_DATA0, buffer[i]);
            wr(RISCV_DM_ABSTRACTAUTO, 0);
        }
    } else {
        // The load or store and an ebreak after it need two words, or one with the implicit
        // ebreak after a one-word buffer. A larger buffer holds the ebreak too: whatever an
        // earlier program left behind the first word never runs.
        if (!(pb >= 2 || (pb == 1 && c.impebreak))) {
            zor_ep_glb_printf("Cannot execution progbuf because Only %d progbuf reg!\n", pb);
            *ack_buf = 15;
            return 0;
        }
        unsigned int prog[2] = {read ? load : store, EBREAK};
        (void)zor_ep_dbg_riscv_progbuf_write(pb >= 2 ? 2 : 1, prog, ack_buf, RISCV_DM_PROGBUF0);
        if (!c.show_all_step)
            return progbuf_engine((read ? 0x42u : 0x52u) | mode_size(size), addr, count, buffer,
                                  ack_buf, read);
        unsigned int a = addr;
        for (unsigned int i = 0; i < count; ++i, a += step) {
            wr(RISCV_DM_DATA0, a);
            if (read) {
                if (!traced_cmd(0x271009u, ack_buf, LW_ERR)) return 0;
                wr(RISCV_DM_COMMAND, 0x221008u);
                buffer[i] = rd(RISCV_DM_DATA0);
            } else {
                wr(RISCV_DM_COMMAND, 0x231009u);
                wr(RISCV_DM_DATA0, buffer[i]);
                if (!traced_cmd(0x271008u, ack_buf, SW_ERR)) return 0;
            }
        }
    }
    const unsigned char err = zor_ep_dbg_riscv_command_exe_error_clear();
    if (err) {
        zor_ep_glb_printf("Cannot write address & execution lw memory, errno = 0x%x!\n", err);
        *ack_buf = err;
        return 0;
    }
    return 1;
}

// ---- system bus access ----------------------------------------------------------------------

unsigned char zor_ep_dbg_riscv_system_bus_clear_error(void)
{
    const unsigned int sbcs = rd(RISCV_DM_SBCS);
    unsigned char result = 0;
    if (sbcs & 0x400000u) {
        zor_ep_glb_puts("System BUS interface is in Busy Now!");
        result = 0x10;
    }
    const unsigned int e = (sbcs >> 12) & 7u;
    static const char* const text[8] = {nullptr,
                                        "System bus error! There was a timeout.",
                                        "System bus error! A bad address was accessed.",
                                        "System bus error! There was an alignment error.",
                                        "System bus error! An access of unsupported size was "
                                        "requested.",
                                        nullptr,
                                        nullptr,
                                        "System bus error! Other."};
    if (e) {
        if (text[e]) zor_ep_glb_puts(text[e]);
        result = static_cast<unsigned char>(result | e);
    }
    if (result) wr(RISCV_DM_SBCS, sbcs | (sbcs & 0x407000u));
    return result;
}

BOOL zor_ep_dbg_riscv_system_bus_access_memory(unsigned int address, unsigned int count,
                                               unsigned int size, unsigned int* buffer, BOOL rd_wr)
{
    const unsigned int sbcs = rd(RISCV_DM_SBCS);
    if (sbcs & 0x407000u) {
        if (!zor_ep_dbg_riscv_set_dm_dbg_reg(RISCV_DM_SBCS, 0x407000u)) {
            zor_ep_glb_puts("Cannot clear SB error!");
            return 0;
        }
    }
    const unsigned int access = size == 1 ? 0u : size == 2 ? 0x20000u : 0x40000u;
    if (rd_wr)
        wr(RISCV_DM_SBCS, 0x100000u | access | (count > 1 ? 0x18000u : 0u));
    else
        wr(RISCV_DM_SBCS, access | (count > 1 ? 0x10000u : 0u));
    wr(RISCV_DM_SBADDRESS0, address);
    for (unsigned int i = 0; i < count; ++i) {
        if (rd_wr) {
            if (count >= 2 && i + 1 == count) wr(RISCV_DM_SBCS, 0);
            buffer[i] = rd(RISCV_DM_SBDATA0);
        } else {
            wr(RISCV_DM_SBDATA0, buffer[i]);
            if (count >= 2 && i + 1 == count) wr(RISCV_DM_SBCS, 0);
        }
    }
    return zor_ep_dbg_riscv_system_bus_clear_error() == 0;
}

BOOL zor_ep_dbg_riscv_get_program_buf_information(void)
{
    zor_ep_conf& c = cur();
    const unsigned int cs = rd(RISCV_DM_ABSTRACTCS);
    c.riscv_progbuf_size = static_cast<unsigned char>((cs >> 24) & 0x1Fu);
    c.riscv_datareg_cnt = static_cast<unsigned char>(cs & 0xFu);
    zor_ep_glb_printf("This RISCV Core has %d Program buf!\n", c.riscv_progbuf_size);
    zor_ep_glb_printf("This RISCV Core has %d Datax reg!\n", c.riscv_datareg_cnt);
    return 1;
}

BOOL zor_ep_dbg_riscv_system_bus_information(void)
{
    const unsigned int sbcs = rd(RISCV_DM_SBCS);
    const unsigned int asize = (sbcs >> 5) & 0x7Fu;
    if (asize == 0) {
        zor_ep_glb_puts("These is no system bus in this core!");
        return 1;
    }
    zor_ep_glb_printf("The system bus interface has %u address bits!\n", asize);
    const unsigned int ver = sbcs >> 29;
    zor_ep_glb_puts(ver == 0   ? "The System Bus interface conforms to mainline drafts of this "
                                 "spec older than 1 January, 2018."
                    : ver == 1 ? "The System Bus interface conforms to 0.13 version of the spec."
                               : "The System Bus interface conforms to the reserved version.");
    static const char* const width[5] = {"128", "64", "32", "16", "8"};
    for (int i = 0; i < 5; ++i) {
        const bool yes = (sbcs >> (4 - i)) & 1u;
        zor_ep_glb_printf("%s-bit system bus accesses are %ssupported.\n", width[i],
                          yes ? "" : "NOT ");
    }
    return 1;
}

// ---- packets ----------------------------------------------------------------------------------

namespace {

// TCK and halted checks of the memory packets; true when answered.
bool refused(gdb_cmd* gdb_dbg, bool check_run)
{
    if (!config[0].tck_enable) {
        zor_ep_glb_puts("Warning: Please enable TCK!");
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return true;
    }
    if (check_run && cur().run) {
        zor_ep_glb_puts("target not halted!");
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return true;
    }
    return false;
}

// Reads `len` bytes at `addr` into `buf` (words of the aligned reads or one byte per element).
// Returns the offset reached on failure through *reached; true when all was read.
bool read_range(unsigned int addr, unsigned int len, unsigned int* buf, unsigned int* reached)
{
    const zor_ep_conf& c = cur();
    const unsigned int piece = c.dbg_xm_max_size;
    if (len > piece && c.dbg_mes_show && piece >= 4 && (piece % 4) == 0) {
        zor_ep_glb_printf("Section verify(CRC) : memory read progress:  0%%");
        unsigned int done = 0;
        while (len - done > piece) {
            if (!zor_ep_dbg_riscv_read_memory(addr + done, piece, 1, buf + done / 4, 0)) {
                *reached = done;
                return false;
            }
            done += piece;
            zor_ep_glb_printf("\b\b\b%2d%%",
                              static_cast<int>(static_cast<unsigned long long>(done) * 100 / len));
        }
        if (!zor_ep_dbg_riscv_read_memory(addr + done, len - done, 1, buf + done / 4, 0)) {
            *reached = done;
            return false;
        }
        zor_ep_glb_printf("\b\b\b100%%\n");
        return true;
    }
    if (!zor_ep_dbg_riscv_read_memory(addr, len, 1, buf, 0)) {
        *reached = len;
        return false;
    }
    return true;
}

// Byte i (address order) of n bytes packed into w by the write-data split.
unsigned int packed_byte(unsigned int w, unsigned int n, unsigned int i, bool lsb_first,
                         unsigned int skip)
{
    const unsigned int shift = lsb_first ? 8 * (skip + i) : 8 * (n - 1 - i);
    return (w >> shift) & 0xFFu;
}

}  // namespace

BOOL zor_ep_dbg_riscv_m(gdb_cmd* gdb_dbg)
{
    zor_ep_conf& c = cur();
    if (refused(gdb_dbg, true)) return 1;
    if (!zor_ep_dbg_get_packet_len(gdb_dbg)) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return 1;
    }
    // At most one reply's worth: a larger read is refused before anything is allocated.
    if (!zor_ep_dbg_rd_len_fits(gdb_dbg)) return 1;
    if (!zor_ep_dbg_addr_invalid(gdb_dbg->addr_base)) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return 1;
    }
    const unsigned int addr = zor_ep_dbg_remap_addr(static_cast<unsigned int>(gdb_dbg->addr_base));
    gdb_dbg->addr_base = addr;
    const unsigned int len =
        static_cast<unsigned int>(gdb_dbg->data_len > 0 ? gdb_dbg->data_len : 0);
    std::vector<unsigned int> buf(len / 4 + 16, 0);
    unsigned int reached = 0;
    if (len && !read_range(addr, len, buf.data(), &reached)) {
        zor_ep_glb_printf("Read memory error,Base addr:0x%08x, range: 0x%04x\n", addr, reached);
        if (!zor_ep_glb_exit(0)) {
            // ERROR_NO_EXIT: the reply is formatted from what the buffer holds.
        }
    }
    // The reply is one piece: the formatter must not arm a continuation.
    gdb_dbg->data_off = 0;
    gdb_dbg->data_cun = 0;
    if (c.byte_hw_read && len < 4)
        (void)zor_ep_dbg_arm_rd_mem_byte(gdb_dbg, buf.data());
    else
        (void)zor_ep_dbg_arm_rd_mem(gdb_dbg, buf.data());
    gdb_dbg->send_buf[gdb_dbg->send_len] = 0;
    return 1;
}

BOOL zor_ep_dbg_riscv_up_x(gdb_cmd* gdb_dbg)
{
    zor_ep_conf& c = cur();
    if (refused(gdb_dbg, true)) return 1;
    if (!zor_ep_dbg_get_packet_len(gdb_dbg)) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return 1;
    }
    if (!zor_ep_dbg_addr_invalid(gdb_dbg->addr_base)) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return 1;
    }
    gdb_dbg->addr_base = zor_ep_dbg_remap_addr(static_cast<unsigned int>(gdb_dbg->addr_base));
    const int total = gdb_dbg->data_len;
    std::vector<unsigned int> words(2u * c.dbg_xm_max_size + 256u, 0);
    if (total > 0 && zor_ep_dbg_arm_split_words(total) > words.size())
        words.resize(zor_ep_dbg_arm_split_words(total));
    gdb_data_sct d{};
    d.wr_buf = words.data();
    (void)zor_ep_dbg_arm_gdb_x_parse(gdb_dbg, &d);
    BOOL ok = 1;
    const unsigned int a = static_cast<unsigned int>(gdb_dbg->addr_base);
    const bool hex_big = gdb_dbg->rec_buf[0] == 'M' && c.ejtag_endian;
    const bool little = !c.ejtag_endian;
    const unsigned int o = a & 3u;
    const unsigned int h = d.length_h ? 1u : 0u;
    unsigned int bytes[4];
    if (d.length_h) {
        const unsigned int n = d.length_h;
        // The split packs the first byte least significant for "M" on a big-endian target and
        // for two head bytes of a little-endian one; most significant otherwise.
        const bool lsb_first = hex_big || (little && n == 2 && (o == 1 || o == 2));
        for (unsigned int i = 0; i < n; ++i) bytes[i] = packed_byte(words[0], n, i, lsb_first, 0);
        ok &= zor_ep_dbg_riscv_write_memory(a, n, 1, bytes, 0);
    }
    if (d.length_m)
        ok &= zor_ep_dbg_riscv_write_memory(static_cast<unsigned int>(d.addr_m), d.length_m, 4,
                                            words.data() + h, 0);
    if (d.length_t) {
        const unsigned int n = d.length_t;
        const unsigned int w = words[h + d.length_m];
        unsigned int skip = 0;
        bool lsb_first = hex_big;
        if (d.length_m == 0) {
            // Without whole words the tail went on in the head's accumulator.
            if (hex_big) skip = d.length_h;
            if (little && n == 2) lsb_first = true;
        }
        for (unsigned int i = 0; i < n; ++i) bytes[i] = packed_byte(w, n, i, lsb_first, skip);
        ok &= zor_ep_dbg_riscv_write_memory(static_cast<unsigned int>(d.addr_t), n, 1, bytes, 0);
    }
    zor_ep_dbg_mes(gdb_dbg, ok ? ZOR_EP_REPLY_OK : ZOR_EP_REPLY_E01);
    return 1;
}

BOOL zor_ep_dbg_riscv_up_m(gdb_cmd* gdb_dbg)
{
    if (refused(gdb_dbg, false)) return 1;
    // The "X" handler's answer stands: "E01" for a running hart or a failed write.
    return zor_ep_dbg_riscv_up_x(gdb_dbg);
}

BOOL zor_ep_dbg_riscv_fast_load(gdb_cmd* gdb_dbg)
{
    (void)zor_ep_dbg_riscv_up_x(gdb_dbg);
    return 1;
}

BOOL zor_ep_dbg_fast_download_riscv(gdb_cmd* gdb_dbg)
{
    // A running hart takes no write: the packet is refused now rather than answered "OK" and
    // written (and failed) later.
    if (refused(gdb_dbg, true)) return 0;
    return zor_ep_dbg_fast_download_arm(gdb_dbg);
}

BOOL zor_ep_dbg_riscv_qcrc(gdb_cmd* gdb_dbg)
{
    zor_ep_conf& c = cur();
    if (refused(gdb_dbg, false)) return 1;
    if (!zor_ep_dbg_get_qcrc_len(gdb_dbg)) {
        zor_ep_glb_show(c.dbg_mes_show, "unsupported address or length access!");
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return 1;
    }
    if (gdb_dbg->data_len <= 0) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return 1;
    }
    // "m" requests over the range, into buffers of their own, each at most one reply long;
    // the checksum runs on over their bytes.
    const unsigned long long start = gdb_dbg->addr_base;
    const unsigned int total = static_cast<unsigned int>(gdb_dbg->data_len);
    constexpr unsigned int PIECE = 0x10000u;
    std::vector<char> reply(2u * PIECE + 16u);
    std::vector<unsigned char> bytes(PIECE);
    const long saved = TM_OUT_MAX;
    if (!c.dma_sup) TM_OUT_MAX = 550000;
    unsigned int crc = 0xFFFFFFFFu;
    bool ok = true;
    for (unsigned int done = 0; ok && done < total;) {
        const unsigned int n = total - done < PIECE ? total - done : PIECE;
        char text[48];
        const int tl = std::snprintf(text, sizeof text, "m%llx,%x", start + done, n);
        gdb_cmd m{};
        m.rec_buf = text;
        m.rec_len = tl;
        m.send_buf = reply.data();
        (void)zor_ep_dbg_riscv_m(&m);
        // An error reply (or a short one) is no memory text to checksum.
        if (m.send_len != static_cast<int>(2 * n)) {
            ok = false;
            break;
        }
        for (unsigned int i = 0; i < n; ++i)
            bytes[i] = static_cast<unsigned char>((zor_ep_from_hex(reply[2 * i]) << 4) |
                                                  zor_ep_from_hex(reply[2 * i + 1]));
        crc = zor_ep_crc32(bytes.data(), static_cast<int>(n), crc);
        done += n;
    }
    TM_OUT_MAX = saved;
    if (!ok) {
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
        return 1;
    }
    gdb_dbg->send_len = std::snprintf(gdb_dbg->send_buf, 16, "C%08x", crc);
    return 1;
}
