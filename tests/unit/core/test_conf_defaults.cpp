// Pass 0's defaults: a record takes the default record's value in every field that has a
// default, and the fields without one keep what they hold, whatever the record held before.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "zor_ep_conf_default.h"
#include "zor_ep_global.h"

namespace {

const unsigned char* bytes_of(const zor_ep_conf& c)
{
    return reinterpret_cast<const unsigned char*>(&c);
}

// A record whose every byte is `fill`. Pass 0's defaults follow no pointer of the record.
void fill_record(zor_ep_conf& c, unsigned char fill)
{
    std::memset(static_cast<void*>(&c), fill, sizeof c);
}

// Every test leaves zeroed records behind: a filled record holds pointers to nowhere.
class SlotDefaults : public ::testing::Test {
   protected:
    void TearDown() override
    {
        for (int i = 0; i < 4; i++) {
            std::memset(static_cast<void*>(&config[i]), 0, sizeof config[i]);
            std::memset(static_cast<void*>(&config_temp[i]), 0, sizeof config_temp[i]);
        }
    }
};

// A field's bytes in the record, from the field's address.
struct field_ref {
    const char* name;
    std::function<const void*(const zor_ep_conf&)> at;
    size_t size;
};

// clang-format off
#define FIELD(member) \
    field_ref{#member, [](const zor_ep_conf& c) -> const void* { return &c.member; }, \
              sizeof(std::declval<zor_ep_conf&>().member)}
// clang-format on

// Fields without a default, among them every partly kept record and the ends of the ranges
// that the reader leaves alone.
const std::vector<field_ref> kKeptFields = {
    FIELD(flash_file_name),
    FIELD(rst_target),
    FIELD(dmem_base),
    FIELD(imem_top1),
    FIELD(log_file_hdl),
    FIELD(softbp_header),
    FIELD(disable_bp_header),
    FIELD(c0_sr),
    FIELD(flash_sec_off),
    FIELD(set_ir_data),
    FIELD(set_dr_data1),
    FIELD(probeSocket),
    FIELD(serveraddr),
    FIELD(dbg_load_mem.data_total_num),
    FIELD(dbg_load_mem.buffer_malloced),
    FIELD(dbg_load_mem.tm_out_counter),
    FIELD(dbg_load_mem.gdb_dbg),
    FIELD(dbg_load_mem.data_offset),
    FIELD(elf_ph.p_type),
    FIELD(elf_ph.p_offset),
    FIELD(elf_ph.p_filesz),
    FIELD(elf_ph.p_align),
    FIELD(elf64_ph),
    FIELD(dw_value),
    FIELD(arm_dbg_reg[0].value),
    FIELD(arm_dbg_reg[25].number),
    FIELD(arm_dbg_reg[26]),
    FIELD(arm_dbg_reg[35]),
    FIELD(arm_dcache_op_en),
    FIELD(hart_reg),
    FIELD(idau_bar),
    FIELD(mpu_attrbute),
};

// Fields with a default, among them the neighbours of kept fields and the GDB server's buffers.
const std::vector<field_ref> kDefaultedFields = {
    FIELD(port),
    FIELD(flash_dr),
    FIELD(dma_sup),
    FIELD(acc_tap_num),
    FIELD(ejtag_endian),
    FIELD(mc_header),
    FIELD(disable_bp_num),
    FIELD(dsu_dcr),
    FIELD(flash_wr_over),
    FIELD(last_packet_buf),
    FIELD(last_packet_len),
    FIELD(sep_packet_buffer),
    FIELD(apb_sep_packet_buffer),
    FIELD(dbg_load_mem.data_buf),
    FIELD(dbg_load_mem.collect_flag),
    FIELD(dbg_xm_max_size),
    FIELD(elf_ph.p_vaddr),
    FIELD(elf_ph.p_paddr),
    FIELD(dma_control),
    FIELD(arm_dbg_reg[0].dirty),
    FIELD(arm_dbg_reg[25].valid),
    FIELD(arm_dbg_state),
    FIELD(arm_block_size),
    FIELD(riscv_abit_len),
    FIELD(idau_enable),
    FIELD(arm_secure_debug_en),
    FIELD(StartNoAckMode),
};

#undef FIELD

size_t offset_in(const zor_ep_conf& c, const field_ref& f)
{
    return static_cast<size_t>(static_cast<const unsigned char*>(f.at(c)) - bytes_of(c));
}

// Slot 1's record after pass 0's defaults over a record filled with `fill`.
zor_ep_conf defaults_over(unsigned char fill)
{
    fill_record(config[1], fill);
    zor_ep_conf_set_defaults(1);
    return config[1];
}

TEST_F(SlotDefaults, FreshRecordIsTheDefaultRecord)
{
    // Records are zero at start: one pass 0 gives exactly the default record, byte for byte.
    std::memset(static_cast<void*>(&config[1]), 0, sizeof config[1]);
    zor_ep_conf_set_defaults(1);
    EXPECT_EQ(std::memcmp(&config[1], &zor_ep_conf_default, sizeof config[1]), 0);
}

TEST_F(SlotDefaults, EveryByteIsKeptOrTakesTheDefault)
{
    const zor_ep_conf a = defaults_over(0x5A);
    const zor_ep_conf b = defaults_over(0xA5);
    const unsigned char* d = bytes_of(zor_ep_conf_default);
    size_t kept = 0;
    for (size_t i = 0; i < sizeof a; i++) {
        if (bytes_of(a)[i] == bytes_of(b)[i]) {
            EXPECT_EQ(bytes_of(a)[i], d[i]) << "byte " << i;
        } else {
            EXPECT_EQ(bytes_of(a)[i], 0x5A) << "byte " << i;
            EXPECT_EQ(bytes_of(b)[i], 0xA5) << "byte " << i;
            kept++;
        }
    }
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, sizeof a);
}

TEST_F(SlotDefaults, FieldsWithoutADefaultKeepTheirValue)
{
    const zor_ep_conf a = defaults_over(0x5A);
    for (const field_ref& f : kKeptFields) {
        SCOPED_TRACE(f.name);
        const unsigned char* p = static_cast<const unsigned char*>(f.at(a));
        for (size_t i = 0; i < f.size; i++) ASSERT_EQ(p[i], 0x5A) << "byte " << i;
    }
}

TEST_F(SlotDefaults, FieldsWithADefaultTakeIt)
{
    const zor_ep_conf a = defaults_over(0x5A);
    for (const field_ref& f : kDefaultedFields) {
        SCOPED_TRACE(f.name);
        size_t at = offset_in(a, f);
        EXPECT_EQ(std::memcmp(bytes_of(a) + at, bytes_of(zor_ep_conf_default) + at, f.size), 0);
    }
    // The GDB server's buffers and the download block are let go (another bank may share them).
    EXPECT_EQ(a.last_packet_buf, nullptr);
    EXPECT_EQ(a.sep_packet_buffer, nullptr);
    EXPECT_EQ(a.apb_sep_packet_buffer, nullptr);
    EXPECT_EQ(a.dbg_load_mem.data_buf, nullptr);
    EXPECT_EQ(a.mc_header, nullptr);
}

// The defaults that the record's description gives as examples, read through a pass 0.
TEST_F(SlotDefaults, DocumentedExamples)
{
    const zor_ep_conf a = defaults_over(0x5A);
    struct {
        const char* field;
        long long got;
        long long want;
    } rows[] = {
        {"port", a.port, 55555},
        {"acc_tap_num", a.acc_tap_num, 1},
        {"if_type", a.if_type, 1},
        {"cpu_type", a.cpu_type, 0xFFFFFFFF},
        {"is_mips", a.is_mips, 1},
        {"dbg_xm_max_size", a.dbg_xm_max_size, 0xFFC0},
        {"tap_ir_len[0]", a.tap_ir_len[0], 4},
        {"tap_ir_len[15]", a.tap_ir_len[15], 0},
        {"elf_ph.p_vaddr", a.elf_ph.p_vaddr, 0xFFFFFFFF},
        {"arm_core_mode", a.arm_core_mode, ARM_MODE_SVC},
    };
    for (const auto& r : rows) EXPECT_EQ(r.got, r.want) << r.field;
    EXPECT_STREQ(a.prompt, ">");
    EXPECT_STREQ(a.core_type, "Undefined Core");
    EXPECT_STREQ(a.firmware_name, "ZOR_Vivod20.xsvf");
    EXPECT_GT(std::strlen(a.xtor_tcp_server), 0u);
}

TEST_F(SlotDefaults, SlotZeroHoldsTheNetworkAddresses)
{
    std::strcpy(zor_ep_probe_nic_addr, "10.0.0.1:1");
    std::strcpy(zor_ep_gdb_bind_addr, "0.0.0.0");
    zor_ep_conf_set_defaults(1);  // another slot's pass leaves them
    EXPECT_STREQ(zor_ep_probe_nic_addr, "10.0.0.1:1");
    EXPECT_STREQ(zor_ep_gdb_bind_addr, "0.0.0.0");
    zor_ep_conf_set_defaults(0);
    EXPECT_STREQ(zor_ep_probe_nic_addr, "127.0.0.1:51810");
    EXPECT_STREQ(zor_ep_gdb_bind_addr, "127.0.0.1");
}

TEST_F(SlotDefaults, EverySlotClearsSlotZerosDataCacheSwitch)
{
    config[0].arm_dcache_op_en = 1;
    config[2].arm_dcache_op_en = 1;
    zor_ep_conf_set_defaults(2);
    EXPECT_EQ(config[0].arm_dcache_op_en, 0);
    EXPECT_EQ(config[2].arm_dcache_op_en, 1);  // only slot 0's copy has a default
}

TEST_F(SlotDefaults, AnotherBanksRecordTakesTheSlotsDefaults)
{
    // Slot 0's record in the save bank: slot 0's switch is cleared in both copies, the record in
    // `config` is otherwise left alone.
    fill_record(config_temp[0], 0x5A);
    config_temp[0].arm_dcache_op_en = 1;
    config[0].arm_dcache_op_en = 1;
    config[0].port = 7;
    zor_ep_conf_set_defaults(0, config_temp[0]);
    EXPECT_EQ(config_temp[0].port, 55555u);
    EXPECT_EQ(config_temp[0].arm_dcache_op_en, 0);
    EXPECT_EQ(config[0].arm_dcache_op_en, 0);
    EXPECT_EQ(config[0].port, 7u);
    // Another slot's record in the save bank keeps its own switch.
    config_temp[2].arm_dcache_op_en = 1;
    config[0].arm_dcache_op_en = 1;
    zor_ep_conf_set_defaults(2, config_temp[2]);
    EXPECT_EQ(config_temp[2].arm_dcache_op_en, 1);
    EXPECT_EQ(config[0].arm_dcache_op_en, 0);
}

TEST(SlotRecordLayout, WidthsOfThisBuild)
{
    static_assert(std::is_trivially_copyable_v<zor_ep_conf>);
#ifdef _WIN32
    static_assert(sizeof(BOOL) == 4);
    static_assert(sizeof(zor_ep_conf::prompt) == 260);
    EXPECT_EQ(ZOR_EP_TM_OUT_MAX_START, 4000L);
#else
    static_assert(sizeof(BOOL) == 2);
    static_assert(sizeof(zor_ep_conf::prompt) == 128);
    EXPECT_EQ(ZOR_EP_TM_OUT_MAX_START, 20000L);
#endif
    static_assert(sizeof(zor_ep_conf::core_type) == 16);
    static_assert(sizeof(zor_ep_conf::xtor_tcp_server) == 48);
    // Fields stay in declaration order.
    static_assert(offsetof(zor_ep_conf, port) < offsetof(zor_ep_conf, reconnect_init));
    static_assert(offsetof(zor_ep_conf, reconnect_init) < offsetof(zor_ep_conf, probeSocket));
    static_assert(offsetof(zor_ep_conf, test_probe_mem_rw) < offsetof(zor_ep_conf, dp_version));
    static_assert(offsetof(zor_ep_conf, dp_version) < offsetof(zor_ep_conf, StartNoAckMode));
    EXPECT_EQ(TM_OUT_MAX, ZOR_EP_TM_OUT_MAX_START);
}

}  // namespace
