// The configuration reader over real files in temporary directories: every key of the key
// table, the value tables, the two passes, the memory-control lines, labels, the directory
// argument and the file search, the log file, and the failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "zor_ep_global.h"
#include "zor_ep_parse_conf.h"

namespace fs = std::filesystem;

namespace {

// ---- fixture ----------------------------------------------------------------------------

std::vector<std::string> g_words;  // words the recording dispatcher received
bool g_fail_bad = true;            // the word "bad" fails

// A dispatcher that records each word; "md" reads one argument of its own from the stream.
BOOL record_dispatch(char* word, FILE* fp)
{
    std::string w = word;
    if (w == "md") {
        char arg[128];
        int n = zor_ep_rd_str_2lineend(fp, arg, sizeof arg);
        w += ":" + std::string(arg, static_cast<size_t>(n > 0 ? n : 0));
    }
    g_words.push_back(w);
    return (g_fail_bad && w == "bad") ? 0 : 1;
}

void empty_list(ZOR_ADDR_LINK*& head)
{
    while (head != nullptr) {
        ZOR_ADDR_LINK* n = head;
        zor_ep_addrlink_del(&head, &n);
    }
}

void reset_record(zor_ep_conf& c)
{
    empty_list(c.mc_header);
    if (c.log_file_hdl != nullptr) std::fclose(c.log_file_hdl);
    std::free(c.last_packet_buf);
    std::free(c.sep_packet_buffer);
    std::free(c.apb_sep_packet_buffer);
    std::free(c.dbg_load_mem.data_buf);
    std::memset(static_cast<void*>(&c), 0, sizeof c);
}

std::vector<const ZOR_ADDR_LINK*> regions(const zor_ep_conf& c)
{
    std::vector<const ZOR_ADDR_LINK*> out;
    for (const ZOR_ADDR_LINK* n = c.mc_header; n != nullptr; n = n->next) out.push_back(n);
    return out;
}

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string lower(std::string s)
{
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

class ConfTest : public ::testing::Test {
   protected:
    fs::path dir;
    std::vector<std::string> args;
    std::vector<char*> argv;

    void SetUp() override
    {
        static int serial = 0;
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        dir = fs::temp_directory_path() /
              ("zor_parse_conf_" + std::to_string(stamp) + "_" + std::to_string(++serial));
        fs::create_directories(dir);
        for (int i = 0; i < 4; i++) {
            reset_record(config[i]);
            reset_record(config_temp[i]);
        }
        zor_ep_glb_perl_del_link(&lab_link_header);
        acc_num = 0;
        usb_id = 0;
        TM_OUT_MAX = ZOR_EP_TM_OUT_MAX_START;
        zor_ep_parse_conf_set_dispatcher(nullptr);
        g_words.clear();
        g_fail_bad = true;
        use_args({dir.string()});
    }

    void TearDown() override
    {
        for (int i = 0; i < 4; i++) {
            reset_record(config[i]);
            reset_record(config_temp[i]);
        }
        zor_ep_parse_conf_set_dispatcher(nullptr);
        argc_buf = 0;
        argv_buf = nullptr;
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // The program's arguments after its name, as the start-up keeps them.
    void use_args(std::vector<std::string> a)
    {
        args = {"zor_probe_driver"};
        args.insert(args.end(), a.begin(), a.end());
        argv.clear();
        for (std::string& s : args) argv.push_back(s.data());
        argv.push_back(nullptr);
        argc_buf = static_cast<int>(args.size());
        argv_buf = argv.data();
    }

    fs::path cfg(int slot) const { return dir / ("zor_probe" + std::to_string(slot) + ".cfg"); }

    void write(int slot, const std::string& text) const
    {
        std::ofstream out(cfg(slot), std::ios::binary | std::ios::trunc);
        out << text;
    }

    // Reads the file quietly; the result of the reader.
    int read(int slot, const std::string& text, BOOL pass = 0)
    {
        int r = 0;
        read_out(slot, text, pass, &r);
        return r;
    }

    // Reads the slot's present file again, quietly.
    int parse(int slot, BOOL pass)
    {
        testing::internal::CaptureStdout();
        int r = zor_ep_parse_conf(slot, &config[slot], pass);
        testing::internal::GetCapturedStdout();
        return r;
    }

    // Reads the file in pass 0 and returns what the reader printed.
    std::string read_out(int slot, const std::string& text, BOOL pass = 0, int* result = nullptr)
    {
        write(slot, text);
        testing::internal::CaptureStdout();
        int r = zor_ep_parse_conf(slot, &config[slot], pass);
        std::string out = testing::internal::GetCapturedStdout();
        if (result != nullptr) *result = r;
        return out;
    }
};

// ---- one line per key -------------------------------------------------------------------

// What a row's key does, and so what the table driver checks besides the row's expectation.
enum class KeyKind {
    Sets,   // sets its fields in the first pass: the expectation fails before the key is read
    Pass1,  // sets its fields in the second pass only: as Sets, and not after the first pass
    Keeps,  // writes only values its fields hold after the defaults (the reader takes the key
            // and its line, and nothing else): the record is the one the row's other lines give
};

struct KeyCase {
    const char* text;  // the key line last, after the lines it needs before it
    std::function<bool(const zor_ep_conf&)> ok;  // the field it sets
    const char* what;
    KeyKind kind = KeyKind::Sets;
};

#define K_ROW(text, expr, kind)        \
    KeyCase                            \
    {                                  \
        text,                          \
            [](const zor_ep_conf& c) { \
                (void)c;               \
                return (expr);         \
            },                         \
            #expr, kind                \
    }
#define K(text, expr) K_ROW(text, expr, KeyKind::Sets)
#define K1(text, expr) K_ROW(text, expr, KeyKind::Pass1)
#define K0(text, expr) K_ROW(text, expr, KeyKind::Keeps)

const std::vector<KeyCase> kKeyCases = {
    // slot, probe, link and chain
    K("PROCESSOR CM3", c.cpu_type == 0xC23 && !c.is_mips && c.arm_ahb_enable &&
                           c.arm_ahb_ap_num == 0 && c.tap_ir_len[0] == 3 &&
                           std::strcmp(c.core_type, "CM3") == 0),
    K("port 1234", c.port == 1234),
    K("USB_ID 3", usb_id == 3),
    K("CORE_ID 2", c.arm_core_id == 2 && c.hart_sel_num == 0),
    K("PROCESSOR RISCV\nCORE_ID 2", c.hart_sel_num == 2 && c.arm_core_id == 0),
    K("CLUSTER_ID 3", c.arm_cluster_id == 3),
    K("ENABLE_PERIPHERAL_CLOCK no", c.r8051_clkperen == 0),
    K("ENABLE_PERIPHERAL_CLOCK no\nENABLE_PERIPHERAL_CLOCK YES", c.r8051_clkperen == 0x40),
    K("CODE_MEMORY_WRITABLE no", c.r8051_codeMemoryWritable == 0),
    K("VERIFICATION_AFTER_DOWNLOAD no", c.r8051_verificationdownload == 0),
    K("ARM_DEBUG_BASE 80010000", c.arm_ap_dbgbase == 0x80010000),
    K("ARMv8_EN", c.is_armv8_arch == 1),
    K("IF_TYPE ETHERNET", c.if_type == 3),
    K("DBG_WRITE_MEMORY_SIZE 4096", c.dbg_xm_max_size == 4096),
    K("ACC_JTAG_TAP_NUM 3", c.acc_tap_num == 3 && c.base_tc_tap == 3),
    K("BIG_ENDIAN no", c.ejtag_endian == 0 && c.endian_should_detect == 0),
    K("JTAG_VIO 3.3V", c.jtag_vio_reg == 3),
    K("TCK_FREQUENCY 4M", c.tck_freq == 3 && TM_OUT_MAX == 5000),
    K("TAP_IR_LEN 5 5 5 5 5 5 5 5",
      c.tap_ir_len_set&& std::count(c.tap_ir_len, c.tap_ir_len + 8, 4) == 8 &&
          c.tap_ir_len[8] == 0),
    K("PROBE_NIC_ADDR 10.0.0.2:5000", std::strcmp(zor_ep_probe_nic_addr, "10.0.0.2:5000") == 0),
    K("GDB_BIND_ADDR 0.0.0.0", std::strcmp(zor_ep_gdb_bind_addr, "0.0.0.0") == 0),
    // resets, connection and exit
    K("Reset_Delay 100", c.delay_after_reset == 100),
    K("JTAG_LA_TRIG yes", c.jtag_la_test_after_trig),
    K("SCAN_ALWAYS yes", c.ir_scan_always_on),
    K("RST_TARGET_BF_DBG yes", c.rst_target == 1),
    K("RST_CPU yes", c.rst_cpu == 1 && c.rst_halt_arm_en == 1),
    K("RST_PERIPHERAL yes", c.rst_perph == 1),
    K("RST_TARGET_WHEN_DEAD yes", c.rst_tar_dead == 1),
    K("RESET_HALT yes", c.rst_halt_arm_en == 1),
    K("RESET_HALT yes\nRESET_HALT_DISABLE", c.rst_halt_arm_en == 0),
    K("POWER_OFF_CHECK", c.power_off_check == 1),
    K("RESET_TARGET_PROCESSOR yes", c.rst_cpu2debug == 1 && c.rst_halt_arm_en == 1),
    K("RESET_TARGET_BOARD yes", c.rst_board),
    K("RESET_INPUT_POLLING_DIS", c.rst_input_mask),
    K("RESET_POLLING_CHECK_EN", c.rst_polling_check),
    K("TRST_DISABLE", !c.rst_jtag_en),
    K("RESET_POLLING_TRIG yes", c.reset_trig_imm),
    K("NON_INTRUSIVE_DEBUG", c.dma_control),
    K("DETACH_FREE_RUN", c.detach_run),
    K("BUS_TRACER_OMIT_COMMAND_IN_CONFIGURE", !c.bus_tracer_exec_conf),
    K("RESET_TARGET_WHEN_CONNECT yes", c.reset_connect == 1),
    K("QUIT_DEAD_AUTO", c.quit_dead_without_input == 1),
    K("P_CMD_ENABLE", c.p_cmd_en == 1),
    K("P_CMD_ENABLE\nP_CMD_DISABLE", c.p_cmd_en == 0),
    K("TRST_DELAY_TIME 12", c.trst_delay_time == 12),
    K("RECONNECT_INIT_OFF", c.reconnect_init == 0),
    K("RECONNECT_INIT_OFF\nRECONNECT_INIT", c.reconnect_init == 1),
    K("RECONNECT_INIT_OFF\nRECONNECT_INIT_ON", c.reconnect_init == 1),
    K("TRIG_WHEN_CONNECT", c.trig_when_connect),
    K("ERROR_NO_EXIT", c.error_no_exit == 1),
    K("MT_ERROR_RET", c.mt_error_ret == 1),
    // MIPS memory, DMA, threads and registers
    K("FAST_LOAD_ENABLE", c.fast_load_en == 1),
    K("FAST_LOAD_ENABLE\nFAST_LOAD_DISABLE", c.fast_load_en == 0),
    K("IMEM_FAST_LOAD_DISABLE", c.imem_rd_wr_fast == 0),
    K("DMA_ENABLE_ALL\nDMA_DINC_ENABLE\nDMA_DISABLE",
      c.dma_disable == 1 && c.dma_sup == 0 && c.all_dma == 0 && c.dma_dinc == 0),
    K("DMA_DINC_ENABLE", c.dma_dinc == 1),
    K("DMA_DELAY_CNT 1f", c.dma_delay_count == 0x1F),
    K("DMA_DISABLE\nDMA_ENABLE_ALL", c.dma_sup == 1 && c.all_dma == 1 && c.dma_disable == 0),
    K("SOFTBP_DISABLE", c.softbp_dis == 1),
    K("FORCE_HARDWAREBP", c.softbp_dis == 1),
    K("MIPS_VPE1_2DEBUG", c.vpe1_trig == 1),
    K("MIPS_SINGLE_VPE", c.vpe_num == 1),
    K("MIPS_DEBUG_THREAD_SWITCH", c.multi_thread_debug_mode == 0),
    K("FAST_SCRIPT_ENABLE", c.fast_script_enable == 1),
    K("FILE_IO_DISABLE", c.file_io_sup == 0),
    K0("CP3_REGS_EXIST", c.cp3_reg_exist == 1),
    K("FPU_REGS_EXIST", c.fpu_reg_exist == 1),
    K("VKIT_DEBUG_DISABLE", c.VKIT_DEBUG == 0),
    K("DS_5_DEBUG", c.ds_5_debug == 1),
    K("DRAVO_CP0_SHOW no", c.regs_prid_send == 0),
    K("MC 80000000 80ffffff", regions(c).size() == 1 && c.mc_header->addr_base == 0x80000000 &&
                                  c.mc_header->addr_top == 0x80FFFFFF && c.mc_header->attrib == 0 &&
                                  c.mc_header->acc_mode == 0),
    K("IDE_TEST_MODE", c.ide_test_mode == 1),
    K("DMEM yes 80000000 80001fff",
      c.dmem_en&& c.dmem_base == 0x80000000 && c.dmem_top == 0x80001FFF),
    K("DMEM0 yes 1000 1fff", c.dmem_en&& c.dmem_base == 0x1000 && c.dmem_top == 0x1FFF),
    K("DMEM1 yes 2000 2fff", c.dmem1_en&& c.dmem_base1 == 0x2000 && c.dmem_top1 == 0x2FFF),
    K("L2MEM yes 3000 3fff", c.l2mem_en&& c.l2mem_base == 0x3000 && c.l2mem_top == 0x3FFF),
    K("L2MEM0 yes 4000 4fff", c.l2mem_en&& c.l2mem_base == 0x4000 && c.l2mem_top == 0x4FFF),
    K("ARM_IGNORE_SCAN_BASE0 e0001000",
      c.arm_ignore_scan_en[0] && c.arm_ignore_scan_base[0] == 0xE0001000),
    K("ARM_IGNORE_SCAN_BASE1 e0002000",
      c.arm_ignore_scan_en[1] && c.arm_ignore_scan_base[1] == 0xE0002000),
    K("ARM_IGNORE_SCAN_BASE2 e0003000",
      c.arm_ignore_scan_en[2] && c.arm_ignore_scan_base[2] == 0xE0003000),
    K("ARM_IGNORE_SCAN_BASE3 e0004000",
      c.arm_ignore_scan_en[3] && c.arm_ignore_scan_base[3] == 0xE0004000),
    K("IMEM yes 5000 5fff", c.imem_en&& c.imem_base == 0x5000 && c.imem_top == 0x5FFF),
    K("IMEM0 yes 6000 6fff", c.imem_en&& c.imem_base == 0x6000 && c.imem_top == 0x6FFF),
    K("IMEM1 yes 7000 7fff", c.imem1_en&& c.imem_base1 == 0x7000 && c.imem_top1 == 0x7FFF),
    K("SB_IMEM_FILL", c.sb_imem_fill_en == 1),
    K("REMAP yes 1000 2000 300", c.remap_en&& c.pre_base_address == 0x1000 &&
                                     c.map_base_address == 0x2000 && c.map_size == 0x300),
    K("REMAP0 yes 1100 2100 310", c.remap_en&& c.pre_base_address == 0x1100 &&
                                      c.map_base_address == 0x2100 && c.map_size == 0x310),
    K("REMAP1 yes 1200 2200 320", c.remap_en&& c.pre_base_address1 == 0x1200 &&
                                      c.map_base_address1 == 0x2200 && c.map_size1 == 0x320),
    K("PROG_MODE", c.prompt_mode == 1),
    K("TRACE_MODE", c.prompt_mode == 1),
    K("console", c.prompt_mode == 1),
    K("WORD_WRITE", c.word_write == 1),
    K("WRITE_ALIGN_4", c.write_align_4 == 1),
    K("BYTE_HW_READ_ENABLE", c.byte_hw_read == 1),
    K0("EJTAG_MEMORY_ENABLE", c.normal_memory_mode == 0),
    K("IMEM_READ_WRITE", c.imem_rd_wr == 1),
    K("TLB_MAPPED_ADDRESS_ACCESS", !c.tlb_mapped_address_protect),
    K("TLB_MAPPED_ADDRESS_ACCESS\nTLB_MAPPED_ADDRESS_PROTECT", c.tlb_mapped_address_protect),
    // messages, tests, logs, start-up memory, sampling, flash and probe update
    K("TEST_PROBE_MEM yes", c.test_probe_mem == 1),
    K("TEST_PROBE_MEM_WR", c.test_probe_mem_rw == 1),
    K("TEST_DMA yes", c.test_dma == 1),
    K("TEST_TAP yes", c.test_tap == 1),
    K("TEST_MEM yes", c.test_mem == 1),
    K("TEST_CONTINUOUS yes", c.test_forever == 1),
    K("SMMU_EN", c.smmu_enable == 1),
    K("SMMU_EN\nSMMU_DIS", c.smmu_enable == 0),
    K("GDB_MESSAGE_SHOW yes", c.gdb_mes_show == 1),
    K("DEJAGNU_TEST yes", c.dejagnu_test == 1 && c.socket_tm_out_const == 0),
    K("DBG_MESSAGE_SHOW no", c.dbg_mes_show == 0),
    K("INTER_DBG_MESSAGE_SHOW yes", c.inter_dbg_msg_show == 1),
    K("MEM_READ2FILE yes", c.mem_read2file == 1),
    K("MEM_READ_START_ADDR 9fc00000", c.mem_read_start_addr == 0x9FC00000),
    K("MEM_READ_END_ADDR 9fc00100", c.mem_read_end_addr == 0x9FC00100),
    K("MEM_FILE_NAME dump.bin", std::strcmp(c.mem_file_name, "dump.bin") == 0),
    K("MEM_INIT_WRITER yes", c.mem_writer == 1),
    K("MEM_WR_START_ADDR a0000000", c.mem_wr_start_addr == 0xA0000000),
    K("MEM_WR_END_ADDR a0001000", c.mem_wr_end_addr == 0xA0001000),
    K("MEM_FILL_VALUE 5a5a5a5a", c.mem_wr_fill_value == 0x5A5A5A5A && c.mem_wr_fill_value_defined),
    K("MEM_WR_FILE_NAME init.bin", std::strcmp(c.mem_wr_file_name, "init.bin") == 0),
    K("PCSAMPLE_ENABLE", c.pc_sample_en == 1),
    K("PCSAMPLE_FILE_NAME pc.txt", std::strcmp(c.pcsample_file_name, "pc.txt") == 0),
    K("PCSAMPLE_LIMIT 250", c.pcsample_limit == 250),
    K("FLASH_DRIVER yes", c.flash_dr == 1),
    K("FLASH_CHIP_ERASE yes", c.flash_chip_ers == 1),
    K("FLASH_PROGRAM_LITTLE yes", c.flash_little == 1),
    K("FLASH_SEC_ERS yes", c.flash_ers == 1),
    K0("FLASH_SEC_SIZE 10000 20000 port 1234", c.port == 55555),  // its line is skipped
    K("FLASH_TYPE 2", c.flash_type == 2),
    K("FLASH_CTL_BASE bfb0a000", c.flash_ctl_base == 0xBFB0A000),
    K("FLASH_SPI_BAUDRATE_DIVISOR 8", c.flash_spi_divisor == 8),
    K("FLASH_BASE bf000000", c.flash_base == 0xBF000000),
    K("FLASH_FILE_NAME img.bin", std::strcmp(c.flash_file_name, "img.bin") == 0),
    K("FILE_IO_BASE 80000100", c.file_io_base_addr == 0x80000100),
    K0("GEN_LOG_FILE no", c.wr_dbg2file == 0 && c.log_file_hdl == nullptr),
    K("GEN_LOG_FILE yes\nGEN_LOG_FILE no", c.wr_dbg2file == 0),
    K("TEST_DOWNLOAD_SPEED yes", c.test_spp_speed == 1),
    K("FIRMWARE_AUTO_UPDATE yes", c.auto_update == 1),
    K("FIRMWARE_FILE_NAME a.xsvf", std::strcmp(c.firmware_name, "a.xsvf") == 0),
    K("FIRMWARE_RD_FILE_NAME a.rbb", std::strcmp(c.firmware_rd_name, "a.rbb") == 0),
    K("FIRMWARE_MSK_FILE_NAME a.msk", std::strcmp(c.firmware_msk_name, "a.msk") == 0),
    K("FIRMWARE_CHK_FILE_NAME a.chk", std::strcmp(c.firmware_chk_name, "a.chk") == 0),
    K("AUTO_UPDATE_SELECTMAP", c.auto_update_mode == 1),
    K("PMTRACE_CLR_BUF", c.pm_clear_fifo == 1),
    K("PMT_CLR_BUF", c.pm_clear_fifo == 1),
    K("PM_ENABLE", c.pm_enable == 1),
    K("PM_EN", c.pm_enable == 1),
    K("SHOW_AP_LOG", c.arm_ap_log_show == 1),
    K("GEN_PM_LOG", c.pm_log_show == 1),
    K("SHOW_ALL_STEP", c.show_all_step == 1),
    // ARM, M-profile, JTAG access port, RISC-V and transactors
    K("CM3_FPB_HB_DISABLE", c.cm3_fpb_enable == 0),
    K("CM3_FPB_HB_DISABLE\nCM3_FPB_HB_ENABLE", c.cm3_fpb_enable == 1),
    K("ARM_AHB_BUS_ENABLE", c.arm_ahb_enable == 1),
    K("ARM_PXP_AHB_XTOR_EN", c.arm_pxp_xtor_dap == 0),
    K("ARM_AHB_ROM_SCAN_ENABLE", c.arm_ahb_romtable_scan == 1),
    K("ARM_V2P_CHECK no", c.arm_v2p_check == 0),
    K("CM_EXP_ALL_EN", c.cm_exp_buserr_en&& c.cm_exp_chkerr_en&& c.cm_exp_harderr_en&& c
                           .cm_exp_interr_en&& c.cm_exp_mmerr_en&& c.cm_exp_nocperr_en&& c
                           .cm_exp_staterr_en&& c.cm_exp_sferr_en&& c.cm_corereset),
    K("ICEPICK_EN", c.icepickflow == 1),
    K("PASSWORD_EN", c.password_en == 1),
    K("PASSWORD_IR 1f", c.set_ir_data == 0x1F),
    K("PASSWORD_DR 12345678", c.set_dr_data0 == 0x12345678),
    K("PASSWORD_DR0 23456789", c.set_dr_data0 == 0x23456789),
    K("PASSWORD_DR1 3456789a", c.set_dr_data1 == 0x3456789A),
    K("PASSWORD_IR_LEN 8", c.set_ir_len == 8),
    K("PASSWORD_DR_LEN 20", c.set_dr_len == 0x20),
    K("PASSWORD_QUIT", c.password_quit == 1),
    K("LOAD_XML_EN", c.is_load_xml == 1),
    K("RTCK_EN", c.rtck_en == 1),
    K("CM_EXP_HARD_BUS_ERR_EN", c.cm_exp_buserr_en&& c.cm_exp_harderr_en && !c.cm_exp_chkerr_en),
    K("CM_EXP_BUS_ERR_EN", c.cm_exp_buserr_en == 1),
    K("CM_EXP_CHK_ERR_EN", c.cm_exp_chkerr_en == 1),
    K0("CM_EXP_HARD_ERR_EN", c.cm_exp_harderr_en == 1),
    K("CM_EXP_INT_ERR_EN", c.cm_exp_interr_en == 1),
    K("CM_EXP_MEMM_ERR_EN", c.cm_exp_mmerr_en == 1),
    K("CM_EXP_NOCP_ERR_EN", c.cm_exp_nocperr_en == 1),
    K("CM_EXP_SECURE_ERR_EN", c.cm_exp_sferr_en == 1),
    K("CM_EXP_STAT_ERR_EN", c.cm_exp_staterr_en == 1),
    K0("CM_EXP_CORE_RESET_EN", c.cm_corereset == 1),
    K("CM_NOT_TRIGGER", c.not_trigger == 1),
    K("CM_HW_WRITE", c.cm_halfword_write == 1),
    K("WAKEUP_AUTO_DISABLE", c.wakeup_auto == 0),
    K("WAKEUP_NOT_HALT", c.wakeup_halt == 0),
    K("ARM_VFP_ON", c.arm_vfp_on == 1 && c.arm_neon_on == 0),
    K("VFP_ON", c.arm_vfp_on == 1),
    K("ARM_NEON_ON", c.arm_neon_on == 1 && c.arm_vfp_on == 1),
    K("NEON_ON", c.arm_neon_on == 1 && c.arm_vfp_on == 1),
    K("ARM_IAR_DEBUG_EN", c.arm_iar_debug_en == 1),
    K("RISCV_PROGBUF_MEM_ACCESS", c.progbuf_mem_acc == 1),
    K("ARM_SWD_EN", c.arm_swd_en == 1),
    K("MIPS_CJTAG_EN", c.arm_swd_en == 1),
    K("ARM_CM_DCACHE_OP yes", c.arm_cm_dcache_op == 1),
    K("ARM_SWD_TGT_ID 01002927", c.arm_swd_target_sel == 0x01002927),
    K("ACC_ARM_AP_NUM 2", c.acc_arm_ap_num == 2),
    K("IGNORE_ARM_AP_NUM 1", c.arm_ap_ign_num == 1 && c.arm_ap_ignor_en),
    K("IGNORE_ARM_AP_NUM0 2", c.arm_ap_ign_num == 2 && c.arm_ap_ignor_en),
    K("IGNORE_ARM_AP_NUM1 3", c.arm_ap_ign_num1 == 3 && c.arm_ap_ignor_en),
    K("IGNORE_ARM_AP_NUM2 4", c.arm_ap_ign_num2 == 4 && c.arm_ap_ignor_en),
    K("IGNORE_ARM_AP_NUM3 5", c.arm_ap_ign_num3 == 5 && c.arm_ap_ignor_en),
    K("ARM_SWD_WAIT_CNT 4", c.arm_swd_wait_cnt == 4),
    K("ARM_OVERRUN_DETECT_EN", c.arm_overrun_det == 1),
    K("XTOR_TCP_SERVER simhost", std::strcmp(c.xtor_tcp_server, "simhost") == 0),
    K("XTOR_TCP_PORT 6000", c.xtor_tcp_port == 6000),
    K("XTOR_DBG_BASE 90000000", c.xtor_dbg_baseaddr == 0x90000000),
    K("IDAU_BASE_ADDR 50010000", c.idau_base_address == 0x50010000 && c.idau_enable == 1),
    K("PXP_APB_WAIT_CLK_ON", c.pxp_apb_wait_clk_en == 1),
    K("PXP_WAIT_COUNT 10", c.pxp_apb_wait_clk_count == 0x10),
    K("PXP_POLLING_DIS", c.pxp_apb_polling_en == 0),
    K("ARM_JTAG_AP_EN", c.is_arm_jtag_ap == 1),
    K("ARM_JTAG_AP_PORT_NUM 0x3", c.arm_jtag_ap_port_num == 3),
    K("ARM_JTAG_AP_ACC_TAP_NUM 0n12", c.arm_jtag_ap_acc_tap_num == 12),
    // the second pass only ("delay" has its own test)
    K1("pause", zor_ep_cur().prompt_mode == 1),
    K1("CMD_FAIL_STOP", c.cmd_fail_stop == 1),
    K1("ARM_MMU_GET_DISABLE", c.arm_mmu_get_enable == 0),
    K1("ARM_PM_CNT_REG_DISABLE", c.arm_pm_cnt_reg_enable == 0),
};

#undef K_ROW
#undef K
#undef K1
#undef K0

TEST_F(ConfTest, EveryKeySetsItsFieldAndLeavesTheNextLine)
{
    zor_ep_parse_conf_set_dispatcher(record_dispatch);
    for (const KeyCase& k : kKeyCases) {
        SCOPED_TRACE(k.text);
        // The line after the key must still be read: a key that swallows it loses a setting.
        bool delay_key = std::strstr(k.text, "Reset_Delay") != nullptr;
        const std::string sentinel_line =
            delay_key ? "\nTRST_DELAY_TIME 4242\n" : "\nReset_Delay 4242\n";
        auto sentinel = [&] {
            return delay_key ? config[0].trst_delay_time == 4242
                             : config[0].delay_after_reset == 4242;
        };
        // Each row starts from a fresh record: fields without a default carry nothing over.
        auto read_fresh = [&](const std::string& lines) {
            reset_record(config[0]);
            usb_id = 0;
            TM_OUT_MAX = ZOR_EP_TM_OUT_MAX_START;
            return read(0, lines + sentinel_line);
        };

        // The record before the key: the defaults and the row's other lines. A row whose
        // expectation already holds there would pass with a key that does nothing, or that
        // writes another field.
        const std::string text = k.text;
        const size_t last_line = text.rfind('\n');
        ASSERT_EQ(read_fresh(last_line == std::string::npos ? "" : text.substr(0, last_line)), 1);
        zor_ep_conf before;
        std::memcpy(static_cast<void*>(&before), &config[0], sizeof before);
        if (k.kind != KeyKind::Keeps) {
            EXPECT_FALSE(k.ok(config[0])) << "holds before the key is read: " << k.what;
        }

        ASSERT_EQ(read_fresh(text), 1);
        if (k.kind == KeyKind::Pass1) {
            EXPECT_FALSE(k.ok(config[0])) << "applied in the first pass: " << k.what;
            config[0].delay_after_reset = 0;
            config[0].trst_delay_time = 0;
            g_words.clear();
            ASSERT_EQ(parse(0, 1), 1);
        }
        EXPECT_TRUE(k.ok(config[0])) << k.what;
        EXPECT_TRUE(sentinel()) << "the line after the key was not read";
        if (k.kind == KeyKind::Keeps) {
            EXPECT_EQ(std::memcmp(&before, &config[0], sizeof before), 0)
                << "the key changed the record";
        }

        // In the second pass every key line is applied or skipped, never run as a command.
        g_words.clear();
        ASSERT_EQ(parse(0, 1), 1);
        std::vector<std::string> expected;
        if (std::string(k.text) == "pause") expected = {"pause"};
        EXPECT_EQ(g_words, expected);
    }
}

TEST_F(ConfTest, KeyTableNamesAreUniqueAndAllCovered)
{
    std::vector<std::string> seen;
    std::string all_cases;
    for (const KeyCase& k : kKeyCases) all_cases += lower(k.text) + "\n";
    for (int i = 0; const char* name = zor_ep_parse_conf_key_name(i); i++) {
        std::string key = lower(name);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), key), 0) << "key listed twice: " << name;
        seen.push_back(key);
        if (key == "delay") continue;  // its own test
        std::istringstream words(all_cases);
        bool found = false;
        for (std::string w; words >> w;) found = found || w == key;
        EXPECT_TRUE(found) << "no case for key " << name;
    }
    EXPECT_GT(seen.size(), 200u);
}

TEST_F(ConfTest, FileWithoutKeysGivesTheDefaults)
{
    config[0].port = 1;
    config[0].dmem_base = 0x1234;  // no default: kept
    ASSERT_EQ(read(0, "// nothing here\n"), 1);
    EXPECT_EQ(config[0].port, 55555u);
    EXPECT_EQ(config[0].acc_tap_num, 1u);
    EXPECT_EQ(config[0].if_type, 1);
    EXPECT_EQ(config[0].cpu_type, 0xFFFFFFFFu);
    EXPECT_STREQ(config[0].prompt, ">");
    EXPECT_EQ(config[0].dmem_base, 0x1234u);
    EXPECT_STREQ(zor_ep_probe_nic_addr, "127.0.0.1:51810");
    EXPECT_STREQ(zor_ep_gdb_bind_addr, "127.0.0.1");
}

TEST_F(ConfTest, SecondPassWritesNoDefaultsAndSkipsFirstPassKeys)
{
    ASSERT_EQ(read(0, "port 1234\nGDB_MESSAGE_SHOW yes\n"), 1);
    config[0].port = 7;
    config[0].dsu_dcr = 77;  // a field with a default
    config[0].gdb_mes_show = 0;
    ASSERT_EQ(zor_ep_parse_conf(0, &config[0], 1), 1);
    EXPECT_EQ(config[0].port, 7u);  // "port" acts in the first pass only
    EXPECT_EQ(config[0].dsu_dcr, 77u);
    EXPECT_EQ(config[0].gdb_mes_show, 1);  // a key of both passes acts again
}

// ---- syntax -----------------------------------------------------------------------------

TEST_F(ConfTest, KeyCaseAndSeparators)
{
    for (const char* line : {"port 1234", "PORT 1234", "Port=1234", "port = 1234", "PORT,1234",
                             "  port ,= 1234", "\n\n   PORT\t1234"}) {
        SCOPED_TRACE(line);
        ASSERT_EQ(read(0, std::string(line) + "\n"), 1);
        EXPECT_EQ(config[0].port, 1234u);
    }
}

TEST_F(ConfTest, ValueOnTheNextLineAfterAComment)
{
    ASSERT_EQ(read(0, "ACC_JTAG_TAP_NUM // the TAP of this slot\n2\n"), 1);
    EXPECT_EQ(config[0].acc_tap_num, 2u);
    ASSERT_EQ(read(0, "ACC_JTAG_TAP_NUM /* the TAP\n of this slot */ 3\n"), 1);
    EXPECT_EQ(config[0].acc_tap_num, 3u);
}

TEST_F(ConfTest, BothCommentFormsHideKeys)
{
    ASSERT_EQ(read(0,
                   "// port 1111\n/* USB_ID 5\nCLUSTER_ID 6 */\nACC_JTAG_TAP_NUM 2 // port 2222\n"
                   "/**/ CORE_ID 3\n"),
              1);
    EXPECT_EQ(config[0].port, 55555u);
    EXPECT_EQ(usb_id, 0);
    EXPECT_EQ(config[0].arm_cluster_id, 0);
    EXPECT_EQ(config[0].acc_tap_num, 2u);
    EXPECT_EQ(config[0].arm_core_id, 3);
}

TEST_F(ConfTest, WindowsLineEndsAndALastLineWithoutLineEnd)
{
    ASSERT_EQ(
        read(0, "port 1234\r\nQUIT_DEAD_AUTO\r\nUSB_ID 2\r\nTCK_FREQUENCY 2M\r\nCLUSTER_ID 4"), 1);
    EXPECT_EQ(config[0].port, 1234u);
    EXPECT_EQ(config[0].quit_dead_without_input, 1);
    EXPECT_EQ(usb_id, 2);
    EXPECT_EQ(config[0].tck_freq, 7);
    EXPECT_EQ(config[0].arm_cluster_id, 4);
}

TEST_F(ConfTest, FirstPassSkipsUnknownWordsWithTheirLine)
{
    ASSERT_EQ(read(0, "foo port 1234\ndelay 100\nUSB_ID 2 port 4321\n"), 1);
    EXPECT_EQ(config[0].port, 4321u);  // USB_ID leaves the rest of its line to be read
    EXPECT_EQ(usb_id, 2);
}

TEST_F(ConfTest, SkipAndKeepOfTheRestOfAKeyLine)
{
    // "port" skips the rest of its line, "USB_ID" does not.
    ASSERT_EQ(read(0, "port 1234 USB_ID 5\nUSB_ID 6 CLUSTER_ID 7\n"), 1);
    EXPECT_EQ(usb_id, 6);
    EXPECT_EQ(config[0].arm_cluster_id, 7);
    // IF_TYPE skips only after USB20.
    ASSERT_EQ(read(0, "IF_TYPE USB20 port 1234\n"), 1);
    EXPECT_EQ(config[0].if_type, 2);
    EXPECT_EQ(config[0].port, 55555u);
    ASSERT_EQ(read(0, "IF_TYPE ETHERNET port 1234\n"), 1);
    EXPECT_EQ(config[0].if_type, 3);
    EXPECT_EQ(config[0].port, 1234u);
}

// "port" takes a decimal number from 1 to 65535 and nothing else. A refused value leaves the
// slot without a port (never the default or an earlier line's port) and names file and line.
struct PortRow {
    const char* text;   // the file
    unsigned int port;  // ZOR_EP_NO_PORT: refused
    int line;           // the line the refusal names
    const char* value;  // the value it quotes
};
const PortRow kPorts[] = {
    {"port 1\n", 1, 0, nullptr},
    {"port 65535\n", 65535, 0, nullptr},
    {"port 055555\n", 55555, 0, nullptr},  // leading zeros are decimal
    {"port 2345 // the GDB port\n", 2345, 0, nullptr},
    {"port 99999\n", ZOR_EP_NO_PORT, 1, "99999"},  // used to listen on 34463
    {"port 65536\n", ZOR_EP_NO_PORT, 1, "65536"},
    {"port 99999999999999999999\n", ZOR_EP_NO_PORT, 1, "99999999999999999999"},
    {"port 0\n", ZOR_EP_NO_PORT, 1, "0"},    // used to take a port the system chose
    {"port -1\n", ZOR_EP_NO_PORT, 1, "-1"},  // used to listen on port 1
    {"port +80\n", ZOR_EP_NO_PORT, 1, "+80"},
    {"port 0x2000\n", ZOR_EP_NO_PORT, 1, "0x2000"},
    {"port abc\n", ZOR_EP_NO_PORT, 1, "abc"},
    {"port 12ab\n", ZOR_EP_NO_PORT, 1, "12ab"},
    {"port\n", ZOR_EP_NO_PORT, 1, ""},
    {"// first\n\n/* two\nlines */ USB_ID 1\n  port 3x\n", ZOR_EP_NO_PORT, 5, "3x"},
    {"port 1234\nport 70000\n", ZOR_EP_NO_PORT, 2, "70000"},  // no falling back to 1234
    {"port 70000\nport 1234\n", 1234, 1, "70000"},            // a later line sets it anew
};

TEST_F(ConfTest, PortValuesOutsideOneTo65535AreRefusedWithTheLineNamed)
{
    for (const PortRow& row : kPorts) {
        SCOPED_TRACE(row.text);
        int r = 0;
        const std::string out = read_out(0, row.text, 0, &r);
        ASSERT_EQ(r, 1);
        EXPECT_EQ(config[0].port, row.port);
        if (row.value == nullptr) {
            EXPECT_EQ(out.find("refused"), std::string::npos) << out;
            continue;
        }
        const std::string message = " line " + std::to_string(row.line) + ": port \"" + row.value +
                                    "\" refused, a GDB port is a number from 1 to 65535!\n";
        const size_t at = out.find(message);
        ASSERT_NE(at, std::string::npos) << out;
        // The line is named with the file it is in.
        EXPECT_GE(at, std::strlen("zor_probe0.cfg"));
        EXPECT_EQ(out.compare(at - std::strlen("zor_probe0.cfg"), std::strlen("zor_probe0.cfg"),
                              "zor_probe0.cfg"),
                  0)
            << out;
    }
}

// ---- value tables -----------------------------------------------------------------------

struct ProcRow {
    const char* words;
    unsigned int cpu_type;
    const char* also;  // a: ARM, m: M profile, 8: ARMv8, r: run 0, c: 8051, v: RISC-V, n: not ARMv8
};

const ProcRow kProcRows[] = {
    {"ZOR9581 QV9581 9581 ZOR9591 QV9591 9591", 0x9581, ""},
    {"ZOR9481 QV9481 9481 ZOR9491 QV9491 9491", 0x9481, ""},
    {"ZOR9571 DV9571 9571", 0x9571, ""},
    {"ZOR9471 DV9471 9471", 0x9471, ""},
    {"DV9470 ZOR9470 9470", 0x9470, ""},
    {"DV9480 ZOR9480 9480", 0x9480, ""},
    {"DV9580 ZOR9580 9580", 0x9580, ""},
    {"DV9460 ZOR9460 9460 DV9461 ZOR9461 9461", 0x9460, ""},
    {"QV9316 ZOR9316 9316", 0x9316, ""},
    {"ZOR_BUS_TRACER", 15, "r"},
    {"ARM_BUS_TRACER", 511, "ram"},
    {"DFT", 0xF000, "r"},
    {"R8051XC2 8051 T8051", 0x8051, "c"},
    {"MIPS4K MIPS MIPS32 MIPS4KEM MIPS4KEP MIPS4KF MIPS4KEC MIPS24K MIPS24KF MIPS24 MIPS74K "
     "MIPS74KF "
     "MIPS74 MIPS1074K MIPS1074KF MIPS1074KC MIPS1074",
     0x4000, ""},
    {"MIPS34K MIPS34KF MIPS34KC MIPS34 MIPSIA InterAptiv MIPS1004K MIPS1004KF MIPS1004", 0x4034,
     ""},
    {"AUTO_DETECT AUTO", 0, ""},
    {"CA9 ARMA9 CORTEX-A9 ARMCORTEX-A9 CA8 ARMA8 CORTEX-A8 ARMCORTEX-A8 CA15 ARMA15 CORTEX-A15 "
     "ARMCORTEX-A15",
     0xC09, "a"},
    {"CM3 ARMM3 CORTEX-M3 ARMCORTEX-M3", 0xC23, "am"},
    {"CM4 ARMM4 CORTEX-M4 ARMCORTEX-M4", 0xC24, "am"},
    {"CM7 ARMM7 CORTEX-M7 ARMCORTEX-M7", 0xC27, "am"},
    {"CM0 ARMM0 CORTEX-M0 ARMCORTEX-M0", 0xC20, "am"},
    {"CM0P ARMM0P CORTEX-M0P ARMCORTEX-M0P CM0+ ARMM0+ CORTEX-M0+ ARMCORTEX-M0+", 0xC60, "am"},
    {"CM1 ARMM1 CORTEX-M1 ARMCORTEX-M1", 0xC21, "am"},
    {"PX0 ARMPX0 CORTEX-PX0 ARMCORTEX-PX0 CM23 ARMM23 CORTEX-M23 ARMCORTEX-M23", 0xD20, "am8"},
    {"PX3 ARMPX3 CORTEX-PX3 ARMCORTEX-PX3", 0xD21, "am8"},
    {"PX4 ARMPX4 CORTEX-PX4 ARMCORTEX-PX4", 0xD22, "am8"},
    {"PT9 ARMPT9 CORTEX-PT9 ARMCORTEX-PT9", 0xD23, "am8"},
    {"CA7 ARMA7 CORTEX-A7 ARMCORTEX-A7", 0xC07, "a"},
    {"CR4 ARMR4 CORTEX-R4 ARMCORTEX-R4", 0xC14, "a"},
    {"CR5 ARMR5 CORTEX-R5 ARMCORTEX-R5 CR7 ARMR7 CORTEX-R7 ARMCORTEX-R7 CR8 ARMR8 CORTEX-R8 "
     "ARMCORTEX-R8",
     0xC15, "a"},
    {"CA12 ARMA12 CORTEX-A12 ARMCORTEX-A12 HAWK", 0xC0D, "a"},
    {"CA17 ARMA17 CORTEX-A17 ARMCORTEX-A17", 0xC0E, "a"},
    {"CA53 ARMA53 CORTEX-A53 ARMCORTEX-A53", 0xD03, "a8"},
    {"CA55 ARMA55 CORTEX-A55 ARMCORTEX-A55 ANANKE", 0xD05, "a8"},
    {"CA57 ARMA57 CORTEX-A57 ARMCORTEX-A57", 0xD07, "a8"},
    {"CA72 ARMA72 CORTEX-A72 ARMCORTEX-A72", 0xD08, "a8"},
    {"R8051", 0x8051, "cn"},
    {"RISCV RISC-V RISC_V RISC5", 5, "vn"},
    {"MIPS999 mipsfoo MiPs_X", 0x4000, ""},  // a word in no row that begins with MIPS
    {"XYZ 9999 ARM MIP", 0xFFFFFFFF, ""},    // a word in no row
};

TEST_F(ConfTest, ProcessorTable)
{
    for (const ProcRow& row : kProcRows) {
        std::istringstream words(row.words);
        for (std::string w; words >> w;) {
            SCOPED_TRACE(w);
            // ARMv8_EN first shows that the rows without "v8" leave the flag alone, and that
            // R8051 and RISC-V clear it. A word before it that sets another core type (and no
            // other field) shows that the row's word writes the type.
            const std::string before = std::string("ARMv8_EN\nPROCESSOR ") +
                                       (row.cpu_type == 0x4000 ? "UNLISTED" : "MIPS4K") + "\n";
            ASSERT_EQ(read(0, before), 1);
            ASSERT_NE(config[0].cpu_type, row.cpu_type);
            ASSERT_EQ(read(0, before + "PROCESSOR " + w + "\n"), 1);
            const zor_ep_conf& c = config[0];
            std::string also = row.also;
            auto has = [&](char f) { return also.find(f) != std::string::npos; };
            EXPECT_EQ(c.cpu_type, row.cpu_type);
            EXPECT_STREQ(c.core_type, w.c_str());
            EXPECT_EQ(c.run, has('r') ? 0 : 1);
            EXPECT_EQ(c.is_mips, (has('a') || has('c') || has('v')) ? 0 : 1);
            EXPECT_EQ(c.tap_ir_len[0], (has('a') || has('c')) ? 3 : 4);
            EXPECT_EQ(c.arm_ahb_enable, has('m') ? 1 : 0);
            EXPECT_EQ(c.arm_ahb_ap_num, has('m') ? 0u : 0xFFFFFFFFu);
            EXPECT_EQ(c.is_armv8_arch, has('n') ? 0 : 1);
            EXPECT_EQ(c.is_8051, has('c') ? 1 : 0);
            EXPECT_EQ(c.is_riscv, has('v') ? 1 : 0);
        }
    }
}

TEST_F(ConfTest, ProcessorWordIsCutTo15CharactersButDecidedWhole)
{
    ASSERT_EQ(read(0, "PROCESSOR MIPS_VERY_LONG_CORE_NAME\n"), 1);
    EXPECT_STREQ(config[0].core_type, "MIPS_VERY_LONG_");
    EXPECT_EQ(config[0].cpu_type, 0x4000u);
    ASSERT_EQ(read(0, "PROCESSOR ARMCORTEX-M0PLUS\n"), 1);  // not "ARMCORTEX-M0P"
    EXPECT_STREQ(config[0].core_type, "ARMCORTEX-M0PLU");
    EXPECT_EQ(config[0].cpu_type, 0xFFFFFFFFu);
    EXPECT_EQ(config[0].is_mips, 1);
}

TEST_F(ConfTest, ClockTable)
{
    struct {
        const char* word;
        int tck;
        long tm_out;
    } rows[] = {
        {"32M", 0x80, 2000},     {"32MHz", 0x80, 2000},   {"16M", 0, 2000},
        {"16MHz", 0, 2000},      {"16mhz", 0, 2000},      {"8M", 1, 4000},
        {"8MHZ", 1, 4000},       {"8mhz", 1, 4000},       {"4M", 3, 5000},
        {"4MHZ", 3, 5000},       {"2M", 7, 10000},        {"2MHZ", 7, 10000},
        {"1M", 15, 20000},       {"1MHZ", 15, 20000},     {"512K", 31, 40000},
        {"512KHz", 31, 40000},   {"512KHZ", 31, 40000},   {"256K", 63, 80000},
        {"256KHz", 63, 80000},   {"256KHZ", 63, 80000},   {"128K", 127, 160000},
        {"128KHz", 127, 160000}, {"128KHZ", 127, 160000}, {"64K", 255, 320000},
        {"64KHz", 255, 320000},  {"64KHZ", 255, 320000},  {"5M", 1, 4000},
        {"fast", 1, 4000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.word);
        // Another clock first, so that the row's word must write both values.
        const std::string before = row.tck == 15 ? "TCK_FREQUENCY 2M\n" : "TCK_FREQUENCY 1M\n";
        TM_OUT_MAX = 1;
        ASSERT_EQ(read(0, before), 1);
        ASSERT_NE(config[0].tck_freq, row.tck);
        ASSERT_NE(TM_OUT_MAX, row.tm_out);
        ASSERT_EQ(read(0, before + "TCK_FREQUENCY " + row.word + " USB_ID 9\nport 1234\n"), 1);
        EXPECT_EQ(config[0].tck_freq, row.tck);
        EXPECT_EQ(TM_OUT_MAX, row.tm_out);
        EXPECT_EQ(usb_id, 0);  // the rest of the line is skipped
        EXPECT_EQ(config[0].port, 1234u);
    }
}

TEST_F(ConfTest, VoltageLinkAndByteOrderTables)
{
    struct {
        const char* line;
        std::function<bool(const zor_ep_conf&)> ok;
    } rows[] = {
        {"JTAG_VIO 1.5V", [](const zor_ep_conf& c) { return c.jtag_vio_reg == 0; }},
        {"JTAG_VIO 1.5", [](const zor_ep_conf& c) { return c.jtag_vio_reg == 0; }},
        {"JTAG_VIO 1.8v", [](const zor_ep_conf& c) { return c.jtag_vio_reg == 1; }},
        {"JTAG_VIO 3.3", [](const zor_ep_conf& c) { return c.jtag_vio_reg == 3; }},
        {"JTAG_VIO 3.3V\nJTAG_VIO 2.5v", [](const zor_ep_conf& c) { return c.jtag_vio_reg == 2; }},
        {"JTAG_VIO 3.3V\nJTAG_VIO 5V", [](const zor_ep_conf& c) { return c.jtag_vio_reg == 2; }},
        {"IF_TYPE USB20", [](const zor_ep_conf& c) { return c.if_type == 2; }},
        {"IF_TYPE VIRTUAL_ARM_PROBE", [](const zor_ep_conf& c) { return c.if_type == 4; }},
        {"IF_TYPE virtual_mips_probe", [](const zor_ep_conf& c) { return c.if_type == 5; }},
        {"IF_TYPE QNL_APB_XTOR", [](const zor_ep_conf& c) { return c.if_type == 7; }},
        {"IF_TYPE ETHERNET\nIF_TYPE CH341", [](const zor_ep_conf& c) { return c.if_type == 1; }},
        {"BIG_ENDIAN AUTO",
         [](const zor_ep_conf& c) { return c.endian_should_detect == 1 && c.ejtag_endian == 1; }},
        {"BIG_ENDIAN no\nBIG_ENDIAN AUTO_DETECT",
         [](const zor_ep_conf& c) { return c.endian_should_detect == 1 && c.ejtag_endian == 0; }},
        {"BIG_ENDIAN no\nBIG_ENDIAN YES",
         [](const zor_ep_conf& c) { return c.endian_should_detect == 0 && c.ejtag_endian == 1; }},
        {"BIG_ENDIAN AUTO\nBIG_ENDIAN little",
         [](const zor_ep_conf& c) { return c.endian_should_detect == 0 && c.ejtag_endian == 0; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        // The row's other lines alone must not give its expectation.
        const std::string text = row.line;
        const size_t last_line = text.rfind('\n');
        ASSERT_EQ(read(0, last_line == std::string::npos ? "" : text.substr(0, last_line + 1)), 1);
        EXPECT_FALSE(row.ok(config[0])) << "holds before the key is read";
        ASSERT_EQ(read(0, text + "\n"), 1);
        EXPECT_TRUE(row.ok(config[0]));
    }
}

TEST_F(ConfTest, MissingClockOrVoltageEndsTheFile)
{
    for (const char* key : {"TCK_FREQUENCY", "JTAG_VIO"}) {
        SCOPED_TRACE(key);
        ASSERT_EQ(read(0, std::string(key) + "\nport 1234\n"), 1);
        EXPECT_EQ(config[0].port, 55555u);
        EXPECT_EQ(config[0].tck_freq, 1);
        EXPECT_EQ(config[0].jtag_vio_reg, 2u);
    }
}

TEST_F(ConfTest, WriteMemorySizeIsAWholeNumberOfWordsUpTo0xFFC0)
{
    struct {
        const char* value;
        unsigned int size;
    } rows[] = {{"70000", 0xFFC0}, {"65472", 0xFFC0}, {"65471", 0xFFBC}, {"4099", 4096},
                {"4096", 4096},    {"5", 4},          {"1", 4},          {"0", 4}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        // Another size first: the default is one of the rows' results.
        const std::string before = "DBG_WRITE_MEMORY_SIZE 8\n";
        ASSERT_EQ(read(0, before), 1);
        ASSERT_NE(config[0].dbg_xm_max_size, row.size);
        ASSERT_EQ(read(0, before + "DBG_WRITE_MEMORY_SIZE " + row.value + "\n"), 1);
        EXPECT_EQ(config[0].dbg_xm_max_size, row.size);
    }
}

TEST_F(ConfTest, TapIrLengths)
{
    ASSERT_EQ(read(0, "TAP_IR_LEN 5 5 5 5 5 5 5 5\nTAP_IR_LEN 3 3 3 3 3 3 3 3\n"), 1);
    for (int i = 0; i < 8; i++) EXPECT_EQ(config[0].tap_ir_len[i], 4) << i;
    // Fewer numbers: only the key's line counts; the other entries keep their values, and the
    // next line's key is read as a key, not as IR lengths.
    const struct {
        const char* text;
        int lens[8];
        unsigned port;
    } short_lines[] = {
        {"TAP_IR_LEN 6\nport 1234\n", {5, 0, 0, 0, 0, 0, 0, 0}, 1234},
        {"TAP_IR_LEN 6 7\r\nport 1235\r\n", {5, 6, 0, 0, 0, 0, 0, 0}, 1235},
        {"TAP_IR_LEN 6 6 6 6 \nport 1236\n", {5, 5, 5, 5, 0, 0, 0, 0}, 1236},
        {"TAP_IR_LEN 6 // one TAP\nport 1237\n", {5, 0, 0, 0, 0, 0, 0, 0}, 1237},
        {"TAP_IR_LEN\nport 1238\n", {4, 0, 0, 0, 0, 0, 0, 0}, 1238},
        {"TAP_IR_LEN 6", {5, 0, 0, 0, 0, 0, 0, 0}, 55555},
    };
    for (const auto& row : short_lines) {
        std::string out = read_out(0, row.text);
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(config[0].tap_ir_len[i], row.lens[i]) << row.text << i;
        EXPECT_EQ(config[0].port, row.port) << row.text;
        EXPECT_EQ(out.find("is not a legal IR length"), std::string::npos) << row.text << out;
    }
    // A zero is no IR length: warned about, the entry keeps its value.
    std::string out = read_out(0, "TAP_IR_LEN 2 0 2 2 2 2 2 2\n");
    EXPECT_EQ(config[0].tap_ir_len[0], 1);
    EXPECT_EQ(config[0].tap_ir_len[1], 0);
    EXPECT_NE(out.find("Warnning: 0 is not a legal IR length!\n"), std::string::npos) << out;
    // The second pass keeps the first pass's lengths.
    ASSERT_EQ(read(0, "TAP_IR_LEN 5 5 5 5 5 5 5 5\n"), 1);
    write(0, "TAP_IR_LEN 8 8 8 8 8 8 8 8\n");
    ASSERT_EQ(zor_ep_parse_conf(0, &config[0], 1), 1);
    EXPECT_EQ(config[0].tap_ir_len[0], 4);
}

TEST_F(ConfTest, WindowWithoutItsYesNoWordTakesTheNextToken)
{
    ASSERT_EQ(read(0, "DMEM 80000000 80001fff\n9000\nport 1234\n"), 1);
    EXPECT_EQ(config[0].dmem_en, 1);
    EXPECT_EQ(config[0].dmem_base, 0x80001FFFu);
    EXPECT_EQ(config[0].dmem_top, 0x9000u);
    EXPECT_EQ(config[0].port, 1234u);
}

// ---- memory-control lines ---------------------------------------------------------------

TEST_F(ConfTest, MemoryControlWords)
{
    struct {
        const char* line;
        unsigned long long base, top;
        int attrib;
        BOOL acc_mode;
    } rows[] = {
        {"MC 80000000 80ffffff", 0x80000000, 0x80FFFFFF, 0, 0},
        {"MC b800 bfff NONE", 0xB800, 0xBFFF, 4, 0},
        {"MC b800 bfff non", 0xB800, 0xBFFF, 4, 0},
        {"MC 0 fff DMA RO", 0, 0xFFF, 2, 1},
        {"MC 0 fff RO DMA", 0, 0xFFF, 2, 1},
        {"MC 0 fff r dma", 0, 0xFFF, 2, 1},
        {"MC 0 fff XYZ DMA", 0, 0xFFF, 0, 1},
        {"MC 0 fff DMA XYZ", 0, 0xFFF, 0, 0},
        {"MC 0 fff WER", 0, 0xFFF, 1, 0},
        {"MC 0 fff WRL PRACC", 0, 0xFFF, 3, 0},
        {"MC 0 fff PWE JAM", 0, 0xFFF, 3, 0},
        {"MC 0 fff DMA WR", 0, 0xFFF, 0, 1},
        {"MC 0x1000 0x1fff\tRO\tDMA", 0x1000, 0x1FFF, 2, 1},
        {"mc 2000 1000 RO", 0x2000, 0x1000, 2, 0},  // stored as written
    };
    for (const auto& row : rows) {
        for (const char* end : {"\n", "", "\r\n", "   \n"}) {
            SCOPED_TRACE(std::string(row.line) + "<" + (std::strlen(end) ? "end" : "eof") + ">");
            ASSERT_EQ(read(0, std::string(row.line) + end), 1);
            auto r = regions(config[0]);
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(r[0]->addr_base, row.base);
            EXPECT_EQ(r[0]->addr_top, row.top);
            EXPECT_EQ(r[0]->attrib, row.attrib);
            EXPECT_EQ(r[0]->acc_mode, row.acc_mode);
        }
    }
}

TEST_F(ConfTest, MemoryControlLinesAreKeptInOrderAndRebuiltOnASecondRead)
{
    const std::string text =
        "MC 80000000 80ffffff WR DMA extra words\n"
        "MC a0000000 a0ffffff RO // read only\n"
        "MC b8000000 bfffffff NONE\n"
        "port 1234\n";
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(read(0, text), 1);
        auto r = regions(config[0]);
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(r[0]->addr_base, 0x80000000u);
        EXPECT_EQ(r[0]->acc_mode, 1);
        EXPECT_EQ(r[1]->addr_base, 0xA0000000u);
        EXPECT_EQ(r[1]->attrib, 2);
        EXPECT_EQ(r[2]->attrib, 4);
        EXPECT_EQ(r[2]->last, r[1]);
        EXPECT_EQ(config[0].port, 1234u);
    }
    // The second pass leaves the list alone.
    ASSERT_EQ(zor_ep_parse_conf(0, &config[0], 1), 1);
    EXPECT_EQ(regions(config[0]).size(), 3u);
}

TEST_F(ConfTest, RdMcDirectly)
{
    write(0, " 100 1ff PRACC RO next\n");
    FILE* fp = std::fopen(cfg(0).string().c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    zor_ep_conf rec{};
    EXPECT_EQ(zor_ep_rd_mc(&rec, fp), 1);
    char word[128];
    int n = zor_ep_rd_str(fp, word, sizeof word);
    std::fclose(fp);
    ASSERT_NE(rec.mc_header, nullptr);
    EXPECT_EQ(rec.mc_header->addr_base, 0x100u);
    EXPECT_EQ(rec.mc_header->addr_top, 0x1FFu);
    EXPECT_EQ(rec.mc_header->attrib, 2);
    EXPECT_EQ(rec.mc_header->acc_mode, 0);
    EXPECT_EQ(std::string(word, static_cast<size_t>(n)), "next");  // left to the reader
    empty_list(rec.mc_header);
}

// ---- labels -----------------------------------------------------------------------------

TEST_F(ConfTest, LabelsAreCollectedOnceWithThePositionAfterThem)
{
    const std::string text = "port 1\n:start foo\nloop: bar\n// :hidden\na:b\n:start\n";
    write(0, text);
    FILE* fp = std::fopen(cfg(0).string().c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    std::fseek(fp, 5, SEEK_SET);
    EXPECT_EQ(zor_ep_parse_get_all_lable(fp), 1);
    EXPECT_EQ(std::ftell(fp), 0);  // rewound
    std::fclose(fp);

    zor_ep_perl_var* start = zor_ep_perl_link_lookup(lab_link_header, "start");
    zor_ep_perl_var* loop = zor_ep_perl_link_lookup(lab_link_header, "loop");
    ASSERT_NE(start, nullptr);
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(start->value,
              text.find(":start") + std::strlen(":start") + 1);  // the blank is consumed
    EXPECT_EQ(text.substr(loop->value, 3), "bar");
    EXPECT_EQ(zor_ep_perl_link_lookup(lab_link_header, "hidden"), nullptr);
    EXPECT_EQ(zor_ep_perl_link_lookup(lab_link_header, "a:b"), nullptr);
    EXPECT_EQ(zor_ep_perl_link_lookup(lab_link_header, "b"), nullptr);
    int count = 0;
    for (zor_ep_perl_var* n = lab_link_header; n != nullptr; n = n->next) count++;
    EXPECT_EQ(count, 2);  // ":start" twice is recorded once

    // The reader collects a file's labels in both passes; the first definition of a name wins.
    ASSERT_EQ(read(1, "\n\n\n\nretry: port 2\n:start\n"), 1);
    EXPECT_NE(zor_ep_perl_link_lookup(lab_link_header, "retry"), nullptr);
    EXPECT_EQ(zor_ep_perl_link_lookup(lab_link_header, "start"), start);
    EXPECT_EQ(start->value, text.find(":start") + std::strlen(":start") + 1);
}

// ---- the second pass --------------------------------------------------------------------

TEST_F(ConfTest, SecondPassHandsEveryOtherWordToTheDispatcher)
{
    zor_ep_parse_conf_set_dispatcher(record_dispatch);
    ASSERT_EQ(read(0,
                   "port 1234\nmd 80000000 foo\nMC 0 fff RO\nCMD_FAIL_STOP\nbar\n"
                   "GDB_MESSAGE_SHOW yes baz\n"),
              1);
    EXPECT_TRUE(g_words.empty());  // the first pass runs no commands
    ASSERT_EQ(zor_ep_parse_conf(0, &config[0], 1), 1);
    std::vector<std::string> expected = {"md:80000000", "foo", "bar", "baz"};
    EXPECT_EQ(g_words, expected);
    EXPECT_EQ(config[0].cmd_fail_stop, 1);
}

TEST_F(ConfTest, FailingCommandStopsOnlyAfterCmdFailStop)
{
    zor_ep_parse_conf_set_dispatcher(record_dispatch);
    ASSERT_EQ(read(0, "bad 1 2\nnext\n"), 1);
    ASSERT_EQ(zor_ep_parse_conf(0, &config[0], 1), 1);
    EXPECT_EQ(g_words, (std::vector<std::string>{"bad", "1", "2", "next"}));
    EXPECT_EQ(config[0].prompt_mode, 0);

    g_words.clear();
    ASSERT_EQ(read(0, "CMD_FAIL_STOP\nbad 1 2\nnext\n"), 1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(zor_ep_parse_conf(0, &config[0], 1), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_words, (std::vector<std::string>{"bad", "pause", "next"}));
    EXPECT_NE(out.find("command excution error!\n"), std::string::npos) << out;
    EXPECT_EQ(config[0].prompt_mode, 1);
}

TEST_F(ConfTest, PauseAndPromptModeGoToTheCurrentSlot)
{
    zor_ep_parse_conf_set_dispatcher(record_dispatch);
    ASSERT_EQ(read(1, "pause and the rest\nnext\n"), 1);
    ASSERT_EQ(zor_ep_parse_conf(1, &config[1], 1), 1);
    EXPECT_EQ(g_words, (std::vector<std::string>{"pause", "next"}));
    EXPECT_EQ(config[0].prompt_mode, 1);  // slot 0 is the current slot
    EXPECT_EQ(config[1].prompt_mode, 0);
}

TEST_F(ConfTest, DelayWaitsInTheSecondPassOnly)
{
    zor_ep_parse_conf_set_dispatcher(record_dispatch);
    auto t0 = std::chrono::steady_clock::now();
    std::string out = read_out(0, "delay 0x64\nnext\n");
    EXPECT_EQ(out.find("Delay..."), std::string::npos);
    EXPECT_TRUE(g_words.empty());
    testing::internal::CaptureStdout();
    t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(zor_ep_parse_conf(0, &config[0], 1), 1);
    auto waited = std::chrono::steady_clock::now() - t0;
    out = testing::internal::GetCapturedStdout();
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 90);
    EXPECT_NE(out.find("Delay...\n"), std::string::npos) << out;
    EXPECT_EQ(g_words, (std::vector<std::string>{"next"}));
}

TEST_F(ConfTest, WithoutAnInterpreterWordsAreUnknownAndLabelsIgnored)
{
    int result = 0;
    ASSERT_EQ(read(0, "loop: :again md 80000000\n"), 1);
    testing::internal::CaptureStdout();
    result = zor_ep_parse_conf(0, &config[0], 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out,
              "Error 3: unknown command : md !\n"
              "Error 3: unknown command : 80000000 !\n");
}

// ---- files and places -------------------------------------------------------------------

TEST_F(ConfTest, MissingFileLeavesTheRecordUntouched)
{
    config[2].port = 42;
    ZOR_ADDR_LINK* keep = zor_ep_addrlink_create(&config[2].mc_header);
    ASSERT_NE(keep, nullptr);
    EXPECT_EQ(zor_ep_parse_conf(2, &config[2], 0), 0);
    EXPECT_EQ(config[2].port, 42u);
    EXPECT_EQ(config[2].mc_header, keep);
    EXPECT_EQ(zor_ep_parse_conf(4, &config[3], 0), 0);  // no fifth slot
}

TEST_F(ConfTest, EachSlotReadsItsOwnFile)
{
    write(0, "port 1000\n");
    write(1, "port 1001\n");
    write(3, "port 1003\n");
    EXPECT_EQ(zor_ep_parse_conf(0, &config[0], 0), 1);
    EXPECT_EQ(zor_ep_parse_conf(1, &config[1], 0), 1);
    EXPECT_EQ(zor_ep_parse_conf(2, &config[2], 0), 0);
    EXPECT_EQ(zor_ep_parse_conf(3, &config[3], 0), 1);
    EXPECT_EQ(config[0].port, 1000u);
    EXPECT_EQ(config[1].port, 1001u);
    EXPECT_EQ(config[3].port, 1003u);
}

TEST_F(ConfTest, SlotZeroHoldsTheNetworkAddresses)
{
    ASSERT_EQ(read(0, "PROBE_NIC_ADDR 192.168.1.20\nGDB_BIND_ADDR 0.0.0.0\n"), 1);
    ASSERT_EQ(read(1, "PROBE_NIC_ADDR 10.1.1.1:7000\nGDB_BIND_ADDR 10.1.1.2\n"), 1);
    EXPECT_STREQ(zor_ep_probe_nic_addr, "192.168.1.20");
    EXPECT_STREQ(zor_ep_gdb_bind_addr, "0.0.0.0");
    ASSERT_EQ(read(0, "PROBE_NIC_ADDR\nport 1234\n"), 1);  // no value: the default stands
    EXPECT_STREQ(zor_ep_probe_nic_addr, "127.0.0.1:51810");
    EXPECT_EQ(config[0].port, 1234u);
}

TEST_F(ConfTest, DirectoryArgumentForms)
{
    fs::path spaced = dir / "my conf dir";
    fs::create_directories(spaced);
    {
        std::ofstream(spaced / "zor_probe0.cfg", std::ios::binary) << "port 2345\n";
    }
    const std::string s = spaced.string();
    const std::vector<std::vector<std::string>> forms = {
        {"\"" + s + "\""},             // one quoted argument
        {"\"" + s + "\"", "ignored"},  // the text after the closing quote is not used
        {"\"" + s.substr(0, s.find(" conf")), "conf", "dir\""},  // quoted, split by the shell
        {s.substr(0, s.find(" conf")), "conf", "dir"},           // joined with single blanks
        {s + "/"},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form[0]);
        use_args(form);
        config[0].port = 0;
        EXPECT_EQ(zor_ep_parse_conf(0, &config[0], 0), 1);
        EXPECT_EQ(config[0].port, 2345u);
    }
}

TEST_F(ConfTest, WithoutDirectoryTheFileIsSearched)
{
    fs::path old = fs::current_path();
    fs::current_path(dir);
    write(0, "port 3456\nGEN_LOG_FILE yes\n");
    for (const std::vector<std::string>& form : {std::vector<std::string>{}, {"\"\""}}) {
        use_args(form);
        testing::internal::CaptureStdout();
        int r = zor_ep_parse_conf(0, &config[0], 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, 1);
        EXPECT_EQ(config[0].port, 3456u);
        EXPECT_NE(out.find("Gen log file: zor_probe0.log\n"), std::string::npos) << out;
    }
    if (config[0].log_file_hdl != nullptr) std::fclose(config[0].log_file_hdl);
    config[0].log_file_hdl = nullptr;
    EXPECT_TRUE(fs::exists(dir / "zor_probe0.log"));
    fs::current_path(old);
}

// Sets or clears the immutable flag, which refuses writes also to the superuser.
bool set_immutable(const fs::path& p, bool on)
{
#ifdef __linux__
    int fd = open(p.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
#else
    (void)p;
    (void)on;
    return false;
#endif
}

TEST_F(ConfTest, ReadOnlyFileIsRead)
{
    write(0, "port 4567\n");
    fs::permissions(cfg(0), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    bool immutable = set_immutable(cfg(0), true);
    FILE* update = std::fopen(cfg(0).string().c_str(), "rb+");
    if (update != nullptr) std::fclose(update);
    RecordProperty("opened_for_update", update != nullptr ? "yes" : "no");
    EXPECT_EQ(zor_ep_parse_conf(0, &config[0], 0), 1);
    EXPECT_EQ(config[0].port, 4567u);
    if (immutable) set_immutable(cfg(0), false);
    fs::permissions(cfg(0), fs::perms::owner_all);
}

TEST_F(ConfTest, ReadsIntoAnotherBank)
{
    config[0].port = 999;
    write(0, "port 5678\nMC 0 fff\n");
    ASSERT_EQ(zor_ep_parse_conf(0, &config_temp[0], 0), 1);
    EXPECT_EQ(config_temp[0].port, 5678u);
    EXPECT_EQ(regions(config_temp[0]).size(), 1u);
    EXPECT_EQ(config[0].port, 999u);
    EXPECT_EQ(config[0].mc_header, nullptr);
}

TEST_F(ConfTest, LogFileBesideTheConfigurationFile)
{
    std::string out = read_out(0, "GEN_LOG_FILE yes\nFLASH_BASE bf000000\n");
    const std::string log = (dir / "zor_probe0.log").string();
    EXPECT_NE(out.find("Gen log file: " + dir.string() + "/zor_probe0.log\n"), std::string::npos)
        << out;
    ASSERT_NE(config[0].log_file_hdl, nullptr);
    EXPECT_EQ(config[0].wr_dbg2file, 1);
    FILE* first = config[0].log_file_hdl;
    // Read again: the open log is kept, not opened a second time.
    read_out(0, "GEN_LOG_FILE yes\n");
    EXPECT_EQ(config[0].log_file_hdl, first);
    std::fflush(first);
    std::string text = slurp(dir / "zor_probe0.log");
    EXPECT_NE(text.find("Acctually, we do not support FLASH Driver Now"), std::string::npos)
        << text;
}

TEST_F(ConfTest, LogFileThatCannotBeCreated)
{
    fs::create_directories(dir / "zor_probe0.log");  // a directory in the log's place
    std::string out = read_out(0, "GEN_LOG_FILE yes\nport 1234\n");
    EXPECT_NE(out.find("Gen log file: "), std::string::npos);
    EXPECT_NE(out.find("Create log file failed !\n"), std::string::npos) << out;
    EXPECT_EQ(config[0].wr_dbg2file, 0);
    EXPECT_EQ(config[0].log_file_hdl, nullptr);
    EXPECT_EQ(config[0].port, 1234u);
}

TEST_F(ConfTest, PasswordValuesAreNeverShown)
{
    std::string out =
        read_out(0,
                 "GEN_LOG_FILE yes\nPASSWORD_EN\nPASSWORD_IR 5eC1\nPASSWORD_DR 7ab4c0de\n"
                 "PASSWORD_DR1 0badf00d\nGDB_MESSAGE_SHOW yes\nDBG_MESSAGE_SHOW yes\n"
                 "FLASH_DRIVER yes\nTAP_IR_LEN 0 1 1 1 1 1 1 1\n");
    ASSERT_NE(config[0].log_file_hdl, nullptr);
    std::fflush(config[0].log_file_hdl);
    std::string log = lower(slurp(dir / "zor_probe0.log"));
    out = lower(out);
    EXPECT_EQ(config[0].set_ir_data, 0x5EC1u);
    for (const char* secret : {"5ec1", "7ab4c0de", "0badf00d", "badf00d"}) {
        EXPECT_EQ(out.find(secret), std::string::npos) << out;
        EXPECT_EQ(log.find(secret), std::string::npos) << log;
    }
}

TEST_F(ConfTest, TapNumberZeroIsRefusedWithErrorNoExit)
{
#ifndef _WIN32
    auto open_files = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
    };
    auto before = open_files();
#endif
    int result = -1;
    std::string out = read_out(0, "ERROR_NO_EXIT\nACC_JTAG_TAP_NUM 0\nport 1234\n", 0, &result);
    EXPECT_EQ(result, 0);
    EXPECT_NE(out.find("ACC_JTAG_TAP_NUM = 0 is INVALID tap number!\n"), std::string::npos) << out;
    EXPECT_EQ(config[0].acc_tap_num, 1u);
    EXPECT_EQ(config[0].port, 55555u);  // reading stopped there
#ifndef _WIN32
    EXPECT_EQ(open_files(), before);  // the file was closed
#endif
    std::error_code ec;
    EXPECT_TRUE(fs::remove(cfg(0), ec)) << ec.message();  // on Windows an open file stays
}

#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)
TEST_F(ConfTest, TapNumberZeroEndsTheProgram)
{
    write(0, "QUIT_DEAD_AUTO\nACC_JTAG_TAP_NUM 0\n");
    EXPECT_EXIT(zor_ep_parse_conf(0, &config[0], 0), ::testing::ExitedWithCode(ZOR_EP_EXIT_FATAL),
                "");
}
#endif

}  // namespace
