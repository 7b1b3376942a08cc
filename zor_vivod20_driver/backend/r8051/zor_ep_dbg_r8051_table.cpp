// The 8051 back-end's table, its installation, and the attach the probe layer runs.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "zor_ep_8051_link.h"
#include "zor_ep_conf.h"
#include "zor_ep_dbg_r8051.h"
#include "zor_ep_dbg_r8051_bp.h"
#include "zor_ep_dbg_r8051_disasm.h"
#include "zor_ep_dbg_r8051_ide.h"
#include "zor_ep_dbg_r8051_image.h"
#include "zor_ep_dbg_r8051_mem.h"
#include "zor_ep_dbg_r8051_ocds.h"
#include "zor_ep_dbg_r8051_regs.h"
#include "zor_ep_global.h"
#include "zor_ep_pending_hooks.h"

namespace {

constexpr zor_ep_backend_ops r8051_table()
{
    zor_ep_backend_ops t{};
    t.init = zor_ep_dbg_8051_init;
    t.is_halted = zor_ep_dbg_8051_is_halted;
    t.brk3 = zor_ep_dbg_8051_3;
    t.c = zor_ep_dbg_8051_c;
    t.s = zor_ep_dbg_8051_s;
    t.g = zor_ep_dbg_8051_g;
    t.up_g = zor_ep_dbg_8051_up_g;
    t.p = zor_ep_dbg_8051_p;
    t.up_p = zor_ep_dbg_8051_up_p;
    t.m = zor_ep_dbg_8051_m;
    t.up_m = zor_ep_dbg_8051_up_m;
    t.up_x = zor_ep_dbg_8051_up_x;
    t.z = zor_ep_dbg_8051_z;
    t.up_z = zor_ep_dbg_8051_up_z;
    t.r = zor_ep_dbg_8051_r;
    t.v = zor_ep_dbg_8051_v;
    t.up_d = zor_ep_dbg_8051_up_d;
    t.y = zor_ep_dbg_8051_y;
    t.up_y = zor_ep_dbg_8051_up_y;
    t.fast_download = zor_ep_dbg_fast_download_8051;
    return t;
}

// Internal data from 0 and xdata from 0 and 1 written and read back.
void calibrate(void)
{
    std::srand(static_cast<unsigned int>(std::time(nullptr)));
    unsigned char a[128], b[128], back[128];
    for (int i = 0; i < 128; ++i) a[i] = static_cast<unsigned char>(std::rand());
    for (int i = 0; i < 128; ++i) b[i] = static_cast<unsigned char>(std::rand() + i);
    BOOL ok = zor_r8051xc2_write_internal_data_memory_probe_burst(0, a, 128);
    ok &= zor_r8051xc2_read_internal_data_memory_probe_burst(0, back, 128);
    if (!ok || std::memcmp(a, back, 128) != 0)
        zor_ep_glb_puts("Calibration internal DATA Error. ");
    else
        zor_ep_glb_puts("Calibration internal DATA memory Read Write OK!");
    unsigned char ra[50] = {}, rb[50] = {};
    BOOL xok = zor_r8051_mem_write(0x01000000u, a, 50);
    xok &= zor_r8051_mem_read(0x01000000u, ra, 50);
    xok &= zor_r8051_mem_write(0x01000001u, b, 50);
    xok &= zor_r8051_mem_read(0x01000001u, rb, 50);
    BOOL same = xok;
    for (int i = 0; i < 50; ++i) {
        if (ra[i] != a[i] || rb[i] != b[i]) {
            zor_ep_glb_puts("Calibration DMA XDATA memory Error.");
            same = 0;
        }
    }
    if (!xok && same) zor_ep_glb_puts("Calibration DMA XDATA memory Error.");
    if (same) zor_ep_glb_puts("Calibration DMA XDATA memory Read Write OK!");
}

// ---- the console's operations ------------------------------------------------------------------

void op_execute(unsigned char opcode, unsigned char op1, unsigned char op2, unsigned int value)
{
    (void)zor_r8051xc2_execute_instruction_with_readvalue(opcode, op1, op2,
                                                          static_cast<unsigned char>(value));
}

void op_get_regs(void)
{
    zor_ep_r8051xc2_GetRegs(&REG51);
}

void op_set_pc(unsigned int pc)
{
    zor_r8051xc2_set_pc(static_cast<unsigned short>(pc));
}

BOOL op_code_write(unsigned int addr, const unsigned char* data, unsigned int count)
{
    return zor_r8051_mem_write(0xFF000000u | (addr & 0xFFFFFFu), data, count);
}

BOOL op_code_read(unsigned int addr, unsigned char* buf, unsigned int count)
{
    return zor_r8051_mem_read(0xFF000000u | (addr & 0xFFFFFFu), buf, count);
}

int op_read_image(const char* name, zor_ep_8051_reader kind, unsigned int bank_tag)
{
    const int r = kind == ZOR_EP_8051_READ_HEX
                      ? zor_ep_link_8051_mem_parse_hex(&dheader, name)
                      : zor_ep_link_8051_mem_parse_omf51_06_22(&dheader, &omfheader,
                                                               &omf51cell_22_head, name);
    if (r == 0 && bank_tag != 0)
        for (downloadList* b = dheader; b != nullptr; b = b->next)
            if (b->nAdr > 0x7FFF) b->nAdr |= (bank_tag & 0xFFu) << 16;
    return r;
}

const downloadList* op_images(void)
{
    return dheader;
}

void op_list_symbols(void)
{
    (void)zor_ep_r8051_parse_omf51_list_symbols();
}

constexpr zor_ep_parse_8051_ops console_table()
{
    zor_ep_parse_8051_ops t{};
    t.execute = op_execute;
    t.enable_nrr = zor_ep_probe_r8051xc2_enable_NRR;
    t.nrr = zor_ep_probe_r8051xc2_NRR_read_write;
    t.cpuid = zor_ep_probe_r8051xc2_get_cpuid;
    t.stop_running = zor_r8051xc2_target_stop_running;
    t.get_regs = op_get_regs;
    t.set_pc = op_set_pc;
    t.bp_start = zor_ep_probe_r8051xc2_bp_start;
    t.bp_poll = zor_ep_probe_r8051xc2_bp_reached;
    t.bp_end = zor_ep_probe_r8051xc2_bp_end;
    t.code_write = op_code_write;
    t.code_read = op_code_read;
    t.func_addr = zor_ep_omf51_get_func_addr;
    t.var_addr = zor_ep_omf51_get_var_addr;
    t.read_image = op_read_image;
    t.images = op_images;
    t.list_symbols = op_list_symbols;
    t.free_images = zor_ep_link_8051_free_all;
    t.disassemble = zor_r8051_disassemble_at_pc;
    t.file_omf = zor_ep_link_8051_file_omf51;
    return t;
}

}  // namespace

constinit const zor_ep_backend_ops zor_ep_dbg_r8051_ops = r8051_table();
constinit const zor_ep_parse_8051_ops zor_ep_dbg_r8051_console_ops = console_table();

void zor_ep_dbg_r8051_install(void)
{
    (void)zor_ep_backend_install(ZOR_EP_FAMILY_8051, &zor_ep_dbg_r8051_ops);
    zor_ep_probe_set_r8051_hooks(zor_ep_r8051xc2_attach, zor_ep_r8051xc2_rst_target);
    zor_ep_parse_8051_install(&zor_ep_dbg_r8051_console_ops);
}

void zor_ep_r8051xc2_attach(void)
{
    zor_ep_conf& c = config[acc_num];
    zor_ep_glb_printf("Target IDCODE is 0x%08x;\n", zor_ep_probe_r8051xc2_get_cpuid());
    (void)zor_r8051xc2_target_stop_running(static_cast<unsigned short>(c.r8051_clkperen));
    hardBpSupport = static_cast<unsigned char>(zor_r8051xc2_HardBreakpoint_number_detection());
    PMWimplemented = zor_r8051xc2_pmw_implemented_detection() == 1;
    zor_ep_glb_printf("Maximum %d hardware breakpoints can be used.\n", hardBpSupport);
    if (PMWimplemented) {
        MonConf.Opt |= ZOR_R8051_OPT_1K;
        zor_ep_glb_puts("PMW feature is implemented.");
    } else {
        MonConf.Opt &= ~static_cast<uint64_t>(ZOR_R8051_OPT_1K);
        zor_ep_glb_puts("PMW feature is not implemented.");
    }
    zor_ep_glb_puts(c.r8051_codeMemoryWritable ? "Code memory is writable."
                                               : "Code memory is read only.");
    c.run = 0;
    calibrate();
    zor_ep_r8051xc2_GetRegs(&REG51);
}
