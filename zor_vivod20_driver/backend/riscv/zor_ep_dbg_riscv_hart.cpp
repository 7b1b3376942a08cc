// RISC-V hart control: hart selection, the halted test, halt (optionally out of reset), resume,
// break-in, hart and debug-module reset, the ebreak setting of dcsr, the slot's initialisation,
// and the run-control packets "c", "s", "v", "r", "k", "D" and the break-in byte.
#include <cctype>
#include <cstring>

#include "zor_ep_dbg.h"
#include "zor_ep_dbg_riscv.h"
#include "zor_ep_global.h"
#include "zor_ep_parse_conf.h"
#include "zor_ep_probe_ctl.h"

BOOL control_c_en = 0;

namespace {

constexpr unsigned int DMCONTROL_ACTIVE = 1u;
constexpr unsigned int DMSTATUS_HALTED = 0x300u, DMSTATUS_RESUMEACK = 0x30000u,
                       DMSTATUS_HAVERESET = 0xC0000u, DMSTATUS_BAD = 0xF000u;
constexpr unsigned int DCSR_STEP = 1u << 2;
constexpr int STEP_POLLS = 100;
const char STARS[] = "/*******************************************************/";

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

bool tck_off(gdb_cmd* gdb_dbg)
{
    if (config[0].tck_enable) return false;
    zor_ep_glb_puts("Warning: Please enable TCK!");
    zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
    return true;
}

// A run-control packet with an address that does not parse.
bool bad_address(gdb_cmd* gdb_dbg)
{
    if (gdb_dbg->rec_len <= 1) return false;
    if (zor_ep_dbg_get_packet_len(gdb_dbg)) return false;
    zor_ep_glb_show(cur().dbg_mes_show, "unsupported address or length access!");
    zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
    return true;
}

}  // namespace

unsigned int zor_ep_dbg_riscv_read_dmstatus(void)
{
    zor_ep_conf& c = cur();
    c.riscv_dmstatus = rd(RISCV_DM_DMSTATUS);
    c.impebreak = (c.riscv_dmstatus >> 22) & 1u;
    return c.riscv_dmstatus;
}

BOOL zor_ep_dbg_riscv_is_halted(void)
{
    zor_ep_conf& c = cur();
    for (int i = 0; i < 21; ++i) {
        if (zor_ep_dbg_riscv_read_dmstatus() & DMSTATUS_HALTED) {
            zor_ep_glb_puts("This hart is in Debug mode!");
            c.run = 0;
            return 1;
        }
    }
    c.run = 1;
    zor_ep_glb_puts("This hart is NOT in Debug mode!");
    return 0;
}

BOOL zor_ep_dbg_riscv_hart_select(unsigned int hart_num)
{
    wr(RISCV_DM_DMCONTROL, rd(RISCV_DM_DMCONTROL) | 0x3FFFFC1u);
    const unsigned int probe = rd(RISCV_DM_DMCONTROL);
    const unsigned int max = ((probe >> 16) & 0x3FFu) | (((probe >> 6) & 0x3FFu) << 10);
    if (hart_num > max) {
        zor_ep_glb_printf(
            "This debug module selects %u harts (0 to %u): hart %u cannot be "
            "selected!\n",
            max + 1, max, hart_num);
        return 0;
    }
    const unsigned int lo = hart_num & 0x3FFu, hi = (hart_num >> 10) & 0x3FFu;
    wr(RISCV_DM_DMCONTROL, (lo << 16) | (hi << 6) | DMCONTROL_ACTIVE);
    const unsigned int back = rd(RISCV_DM_DMCONTROL);
    if (((back >> 16) & 0x3FFu) != lo || ((back >> 6) & 0x3FFu) != hi) {
        zor_ep_glb_printf("DMCONTROL = 0x%08x!\n", back);
        zor_ep_glb_printf("Can not select hart number = 0x%x!\n", hart_num);
        return 0;
    }
    const unsigned int st = zor_ep_dbg_riscv_read_dmstatus();
    if (st & DMSTATUS_BAD) {
        zor_ep_glb_printf("DMSTATUS = 0x%08x!\n", st);
        zor_ep_glb_printf("the hart number = 0x%x is in Wrong status!\n", hart_num);
        return 0;
    }
    zor_ep_glb_printf("Select hart number = 0x%x!\n", hart_num);
    return 1;
}

BOOL zor_ep_dbg_riscv_ack_reset_hart(void)
{
    const unsigned int v = rd(RISCV_DM_DMCONTROL);
    wr(RISCV_DM_DMCONTROL, v | 0x10000001u);
    const BOOL ok = (zor_ep_dbg_riscv_read_dmstatus() & DMSTATUS_HAVERESET) == 0;
    zor_ep_glb_puts(ok ? "Success to clear have reset signal!"
                       : "Fail to clear have reset signal !");
    wr(RISCV_DM_DMCONTROL, v | DMCONTROL_ACTIVE);
    return ok;
}

BOOL zor_ep_dbg_riscv_halt_hart(BOOL reset_halt_en)
{
    zor_ep_conf& c = cur();
    if (reset_halt_en && c.init_times == 0 && (c.rst_cpu || c.rst_cpu2debug || c.rst_board)) {
        const unsigned int v = rd(RISCV_DM_DMCONTROL);
        wr(RISCV_DM_DMCONTROL, v | 9u);
        wr(RISCV_DM_DMCONTROL, v | 0xBu);
        wr(RISCV_DM_DMCONTROL, v | 9u);
        wr(RISCV_DM_DMCONTROL, v | 1u);
        bool reached = false;
        for (int i = 0; i < 101 && !reached; ++i) {
            const unsigned int st = zor_ep_dbg_riscv_read_dmstatus();
            if (st & DMSTATUS_HAVERESET) {
                (void)zor_ep_dbg_riscv_ack_reset_hart();
                zor_ep_glb_puts("Success to Reset Hart!");
                if (st & DMSTATUS_HALTED) {
                    zor_ep_glb_puts("Success to Halt Hart!");
                    reached = true;
                }
            }
        }
        if (reached) {
            zor_ep_glb_puts("Success to Reset & Halt this Hart!");
            c.run = 0;
            return 1;
        }
        zor_ep_glb_puts("This hart can NOT be Reset halt!");
    }
    if (zor_ep_dbg_riscv_read_dmstatus() & DMSTATUS_HALTED) {
        zor_ep_glb_puts("Success to Halt Hart!");
        return 1;
    }
    wr(RISCV_DM_DMCONTROL, rd(RISCV_DM_DMCONTROL) | 0x80000001u);
    for (int i = 0; i < 101; ++i) {
        if (zor_ep_dbg_riscv_read_dmstatus() & DMSTATUS_HALTED) {
            zor_ep_glb_puts("Success to Halt Hart!");
            c.run = 0;
            return 1;
        }
    }
    zor_ep_glb_puts("This hart can NOT be Halted!");
    return 0;
}

BOOL zor_ep_dbg_riscv_c_core(void)
{
    const unsigned int v = (rd(RISCV_DM_DMCONTROL) & 0x5FFFFFFCu) | DMCONTROL_ACTIVE;
    wr(RISCV_DM_DMCONTROL, v);
    wr(RISCV_DM_DMCONTROL, v | (1u << 30));
    for (int i = 0; i < 51; ++i) {
        if (zor_ep_dbg_riscv_read_dmstatus() & DMSTATUS_RESUMEACK) {
            zor_ep_glb_puts("Resume this Hart!");
            cur().run = 1;
            return 1;
        }
    }
    zor_ep_glb_puts("This hart can NOT be resumed!");
    return 0;
}

BOOL zor_ep_dbg_riscv_3_core(void)
{
    zor_ep_conf& c = cur();
    c.ret_int_or_trap = 1;
    const BOOL ok = zor_ep_dbg_riscv_halt_hart(0);
    c.run = 0;
    return ok;
}

BOOL zor_ep_dbg_riscv_reset_hart_single(void)
{
    (void)zor_ep_dbg_riscv_ack_reset_hart();
    const unsigned int v = rd(RISCV_DM_DMCONTROL);
    wr(RISCV_DM_DMCONTROL, v | 0x20000001u);
    if (!(rd(RISCV_DM_DMCONTROL) & (1u << 29))) {
        zor_ep_glb_puts("This Core does NOT support HartReset in dmcontrol reg!");
        return 1;
    }
    wr(RISCV_DM_DMCONTROL, v | DMCONTROL_ACTIVE);
    const unsigned int st = zor_ep_dbg_riscv_read_dmstatus();
    zor_ep_glb_printf("%s", cur().impebreak ? "There is an implicit ebreak instruction at the "
                                              "non-existent word immediately after the Program "
                                              "Buffer!"
                                            : "Program need to write ebreak instruction after "
                                              "the Program Buffer!");
    if (st & DMSTATUS_HAVERESET) {
        (void)zor_ep_dbg_riscv_ack_reset_hart();
        zor_ep_glb_puts("Success to reset Hart!");
        return 1;
    }
    zor_ep_glb_puts("Fail to reset Hart!");
    return 0;
}

BOOL zor_ep_dbg_riscv_reset_ndm(void)
{
    const unsigned int v = rd(RISCV_DM_DMCONTROL) | 3u;
    wr(RISCV_DM_DMCONTROL, v);
    const unsigned int back = rd(RISCV_DM_DMCONTROL);
    if (back & 2u) {
        wr(RISCV_DM_DMCONTROL, back & ~2u);
        return 1;
    }
    zor_ep_glb_puts("No-Debug Module Reset fail!");
    return 0;
}

BOOL zor_ep_dbg_riscv_set_ebreak_enable(void)
{
    zor_ep_conf& c = cur();
    unsigned int v = 0;
    if (!zor_ep_dbg_riscv_read_reg(RISCV_DCSR, 1, &v)) {
        zor_ep_glb_puts("Read DCSR error!");
        return 0;
    }
    c.riscv_dcsr = v;
    v |= 0xB000u;
    (void)zor_ep_dbg_riscv_write_reg(RISCV_DCSR, 1, &v);
    zor_ep_glb_puts("enable ebreak in DCSR!");
    return 1;
}

BOOL zor_ep_dbg_riscv_init(BOOL rst_or_not)
{
    zor_ep_conf& c = cur();
    const bool skip = acc_num == 0 && c.init_times == 1;
    if (!skip) {
        (void)zor_ep_probe_set_tck(static_cast<unsigned int>(config[0].tck_freq));
        if (c.dbg_mes_show) {
            zor_ep_glb_puts(STARS);
            zor_ep_glb_printf("           TAP %d Hart %d Initialize Begin...     \n", c.acc_tap_num,
                              c.hart_sel_num);
            zor_ep_glb_puts(STARS);
        }
        if (c.init_times <= 0) {
            if (!zor_ep_dbg_riscv_hart_select(c.hart_sel_num)) {
                zor_ep_glb_outf(acc_num, ZOR_EP_OUT_ASIS, ZOR_EP_OUT_ASIS,
                                "Can not select Hart Number = 0x%x!\n", c.hart_sel_num);
                return 0;
            }
            if (((c.rst_cpu2debug && rst_or_not) || c.rst_cpu || c.rst_perph) &&
                !c.rst_halt_arm_en) {
                (void)zor_ep_dbg_riscv_dmi_hardreset();
                (void)zor_ep_dbg_riscv_dmi_reset();
                (void)zor_ep_dbg_riscv_reset_hart_single();
            }
        }
        (void)zor_ep_probe_clr_dma_reg();
        if (!c.pc_sample_en) {
            (void)zor_ep_dbg_riscv_halt_hart(c.rst_halt_arm_en);
            zor_ep_dbg_riscv_cache_invalidate();
            unsigned int regs[RISCV_CACHE_USED] = {};
            (void)zor_ep_dbg_riscv_read_gen_regs(regs);
            c.hb_num = 0;
            (void)zor_ep_dbg_riscv_clr_all_bp();
            (void)zor_ep_dbg_riscv_get_cur_prv();
            (void)zor_ep_dbg_riscv_set_ebreak_enable();
            (void)zor_ep_dbg_riscv_get_program_buf_information();
            (void)zor_ep_dbg_riscv_system_bus_information();
            (void)zor_ep_dbg_riscv_get_trigger_number();
        }
        if (c.init_times <= 0 || c.reconnect_init) (void)zor_ep_parse_conf(acc_num, &c, 1);
    }
    ++c.init_times;
    c.tap_enabled = 1;
    if (c.dbg_mes_show) {
        zor_ep_glb_puts(STARS);
        zor_ep_glb_printf("           TAP %d Core %d Initialize Over  !   \n", c.acc_tap_num,
                          c.arm_core_id);
        zor_ep_glb_puts("           SUCCESS to Trigger this Core           ");
        zor_ep_glb_puts(STARS);
    }
    c.run = 0;
    return 1;
}

namespace {

// The continue of a halted hart: write-back, resume, cache cleared.
void resume_halted(void)
{
    (void)zor_ep_dbg_riscv_restore_gen_regs();
    (void)zor_ep_dbg_riscv_c_core();
    zor_ep_dbg_riscv_cache_invalidate();
    (void)zor_ep_dbg_riscv_read_dmstatus();
}

}  // namespace

BOOL zor_ep_dbg_riscv_c(gdb_cmd* gdb_dbg)
{
    if (tck_off(gdb_dbg)) return 1;
    if (bad_address(gdb_dbg)) return 1;
    if (!cur().run) {
        resume_halted();
        gdb_dbg->send_len = -1;
    } else {
        zor_ep_glb_puts("target not halted!");
        gdb_dbg->send_len = -1;
    }
    return 1;
}

BOOL zor_ep_dbg_riscv_s(gdb_cmd* gdb_dbg, SOCKET sockfd)
{
    zor_ep_conf& c = cur();
    if (tck_off(gdb_dbg)) return 1;
    if (gdb_dbg->rec_len >= 2 && bad_address(gdb_dbg)) return 1;
    gdb_dbg->send_len = -1;
    if (!zor_ep_dbg_riscv_is_halted()) {
        zor_ep_glb_puts("target not halted!");
        return 1;
    }
    unsigned int dcsr = 0;
    (void)zor_ep_dbg_riscv_read_reg(RISCV_DCSR, 1, &dcsr);
    unsigned int v = dcsr | DCSR_STEP;
    (void)zor_ep_dbg_riscv_write_reg(RISCV_DCSR, 1, &v);
    const BOOL polling = c.pxp_apb_polling_en;
    c.pxp_apb_polling_en = 1;
    resume_halted();
    unsigned char step = 1;
    bool stopped = false;
    for (int i = 0; i < STEP_POLLS && !stopped; ++i)
        stopped = zor_ep_gdb_riscv_poll(sockfd, nullptr, &step) == 1;
    c.pxp_apb_polling_en = polling;
    v = dcsr & ~DCSR_STEP;
    if (!stopped) {
        zor_ep_glb_puts("Single step polling time out!");
        (void)zor_ep_dbg_riscv_halt_hart(0);
        c.run = 0;
        (void)zor_ep_dbg_riscv_write_reg(RISCV_DCSR, 1, &v);
        return 1;
    }
    (void)zor_ep_dbg_riscv_write_reg(RISCV_DCSR, 1, &v);
    if (step <= 1) {
        // An interrupt kept for this resume (the driver core's) makes the stop an interrupt.
        gdb_dbg->send_len = zor_ep_dbg_riscv_stop_reply(
            gdb_dbg->send_buf, c.ret_int_or_trap, 0, 0,
            static_cast<unsigned int>(c.hart_reg[RISCV_CACHE_PC].value));
    }
    return 1;
}

BOOL zor_ep_dbg_riscv_v(gdb_cmd* gdb_dbg)
{
    const char* t = gdb_dbg->rec_buf + 1;
    const int n = gdb_dbg->rec_len - 1;
    auto is = [&](const char* word) {
        const int w = static_cast<int>(std::strlen(word));
        if (n < w) return false;
        for (int i = 0; i < w; ++i)
            if (std::tolower(static_cast<unsigned char>(t[i])) != word[i]) return false;
        return true;
    };
    if (is("cont;s")) {
        gdb_dbg->rec_buf[0] = 's';
        gdb_dbg->rec_buf[1] = 0;
        gdb_dbg->rec_len = 1;
        gdb_dbg->send_len = -1;
        // The step's stop reply goes to the client of the request: the service loop's socket.
        return zor_ep_dbg_riscv_s(gdb_dbg, zor_ep_dbg_riscv_client_socket());
    }
    if (is("cont;c")) {
        gdb_dbg->rec_buf[0] = 'c';
        gdb_dbg->rec_buf[1] = 0;
        gdb_dbg->rec_len = 1;
        gdb_dbg->send_len = -1;
        return zor_ep_dbg_riscv_c(gdb_dbg);
    }
    zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_EMPTY);
    return 1;
}

BOOL zor_ep_dbg_riscv_r(gdb_cmd* gdb_dbg)
{
    if (tck_off(gdb_dbg)) return 1;
    (void)zor_ep_dbg_riscv_clr_all_bp();
    if (zor_ep_dbg_riscv_halt_hart(1)) {
        cur().run = 0;
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
    } else {
        cur().run = 1;
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_E01);
    }
    return 1;
}

BOOL zor_ep_dbg_riscv_k(gdb_cmd* gdb_dbg)
{
    if (tck_off(gdb_dbg)) return 1;
    zor_ep_conf& c = cur();
    (void)zor_ep_dbg_riscv_clr_all_bp();
    if (c.detach_run && !c.run) resume_halted();
    c.run = 1;
    zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
    return 1;
}

BOOL zor_ep_dbg_riscv_up_d(gdb_cmd* gdb_dbg)
{
    return zor_ep_dbg_riscv_k(gdb_dbg);
}

BOOL zor_ep_dbg_riscv_3(gdb_cmd* gdb_dbg)
{
    zor_ep_conf& c = cur();
    if (gdb_dbg->rec_len == 1 && static_cast<unsigned char>(gdb_dbg->rec_buf[0]) == 0x03) {
        // One that comes after the stop was reported (it crossed a stop reply on its way) gets
        // no reply: its "OK" and a second stop reply would reach a client that waits for
        // neither, which takes them for the replies of its next requests. It is kept for the
        // next resume instead (the driver core's).
        if (!c.run && !control_c_en) {
            c.break_in_queued = 1;
            gdb_dbg->send_len = -1;
            return 1;
        }
        const BOOL ok = zor_ep_dbg_riscv_3_core();
        control_c_en = 1;
        if (ok) {
            unsigned int regs[RISCV_CACHE_USED] = {};
            (void)zor_ep_dbg_riscv_read_gen_regs(regs);
        }
        zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
        return ok;
    }
    zor_ep_dbg_mes(gdb_dbg, ZOR_EP_REPLY_OK);
    zor_ep_glb_show(c.dbg_mes_show, "received a error packet for stop !");
    return 1;
}

BOOL zor_ep_dbg_riscv_console_stop(void)
{
    if (zor_ep_dbg_riscv_is_halted()) return 1;
    return zor_ep_dbg_riscv_halt_hart(0);
}

BOOL zor_ep_dbg_riscv_console_rp(void)
{
    (void)zor_ep_dbg_riscv_dmi_hardreset();
    (void)zor_ep_dbg_riscv_dmi_reset();
    return zor_ep_dbg_riscv_halt_hart(1);
}
