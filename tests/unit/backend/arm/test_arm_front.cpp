// The ARM front: the road of every operation by part number, the single-step socket rule, the
// cache table, the fixed results of the MIPS-only operations, the breakpoint-slot search, the
// time-out report and the table the dispatch layer reaches it through.
#include <cstddef>
#include <functional>

#include "arm_test.h"

namespace {

constexpr unsigned int m_parts[] = {0xC20, 0xC21, 0xC23, 0xC24, 0xC27,
                                    0xC60, 0xD20, 0xD21, 0xD22, 0xD23};
constexpr unsigned int ar_parts[] = {0xC07, 0xC08, 0xC09, 0xC0D, 0xC0E, 0xC0F, 0xC14,
                                     0xC15, 0xC17, 0xC18, 0xD03, 0xD05, 0xD07, 0xD08};
// Part numbers of no list: they take the A/R road like 0.
constexpr unsigned int other_parts[] = {0, 0xC05, 0xC22, 0xD0A, 0xD24, 0x8051, 5, 0xFFFFFFFF};

enum class tracer { m, ar };

struct routed_op {
    const char* op;  // the fake's name without the profile prefix
    tracer t;
    std::function<long long(gdb_cmd*)> call;
};

std::vector<routed_op> routed_ops()
{
    static reg r{};
    return {
        {"init", tracer::m, [](gdb_cmd*) { return zor_ep_dbg_arm_init(TRUE); }},
        {"halt", tracer::ar, [](gdb_cmd*) { return zor_ep_dbg_arm_halt(); }},
        {"poll", tracer::ar, [](gdb_cmd* g) { return zor_ep_gdb_arm_poll(9, g); }},
        {"is_halted", tracer::ar, [](gdb_cmd*) { return zor_ep_dbg_arm_is_halted(); }},
        {"rst_target", tracer::ar, [](gdb_cmd*) { return zor_ep_dbg_arm_rst_target(3); }},
        {"r", tracer::ar, [](gdb_cmd* g) { return zor_ep_dbg_arm_r(g); }},
        {"k", tracer::ar, [](gdb_cmd* g) { return zor_ep_dbg_arm_k(g); }},
        {"g", tracer::ar, [](gdb_cmd* g) { return zor_ep_dbg_arm_g(g); }},
        {"up_g", tracer::ar, [](gdb_cmd* g) { return zor_ep_dbg_arm_up_g(g); }},
        {"p", tracer::ar, [](gdb_cmd* g) { return zor_ep_dbg_arm_p(g); }},
        {"up_p", tracer::ar, [](gdb_cmd* g) { return zor_ep_dbg_arm_up_p(g); }},
        {"m", tracer::m, [](gdb_cmd* g) { return zor_ep_dbg_arm_m(g); }},
        {"up_m", tracer::m, [](gdb_cmd* g) { return zor_ep_dbg_arm_up_m(g); }},
        {"up_x", tracer::m, [](gdb_cmd* g) { return zor_ep_dbg_arm_up_x(g); }},
        {"c", tracer::ar, [](gdb_cmd* g) { return zor_ep_dbg_arm_c(g); }},
        {"c_core", tracer::ar, [](gdb_cmd*) { return zor_ep_dbg_arm_c_core(); }},
        {"3", tracer::ar, [](gdb_cmd* g) { return zor_ep_dbg_arm_3(g); }},
        {"3_core", tracer::ar, [](gdb_cmd*) { return zor_ep_dbg_arm_3_core(); }},
        {"z", tracer::ar, [](gdb_cmd* g) { return zor_ep_dbg_arm_z(g); }},
        {"up_z", tracer::ar, [](gdb_cmd* g) { return zor_ep_dbg_arm_up_z(g); }},
        {"qcrc", tracer::ar, [](gdb_cmd* g) { return zor_ep_dbg_arm_qcrc(g); }},
        {"up_q", tracer::ar, [](gdb_cmd* g) { return zor_ep_dbg_arm_up_q(g); }},
        {"up_d", tracer::ar, [](gdb_cmd* g) { return zor_ep_dbg_arm_up_d(g); }},
        {"read_reg", tracer::ar, [](gdb_cmd*) { return zor_ep_dbg_arm_read_reg(&r, 15); }},
        {"write_reg", tracer::ar, [](gdb_cmd*) { return zor_ep_dbg_arm_write_reg(&r, 16); }},
        {"get_hw_bp_num", tracer::ar, [](gdb_cmd*) { return zor_ep_dbg_arm_get_hw_bp_num(); }},
        {"clr_all_bp", tracer::ar, [](gdb_cmd*) { return zor_ep_dbg_arm_clr_all_bp(); }},
        {"clr_hbp_all", tracer::ar, [](gdb_cmd*) { return zor_ep_dbg_arm_clr_hbp_all(); }},
        {"regs_restore", tracer::ar, [](gdb_cmd*) { return zor_ep_dbg_arm_regs_restore(); }},
    };
}

class arm_front : public arm_test {};

// Every routed operation for every kind of part number: exactly one call of the expected
// profile, its result passed up unchanged.
TEST_F(arm_front, every_operation_takes_the_road_of_its_part_number)
{
    struct road_case {
        unsigned int cpu;
        const char* kind;
    };
    std::vector<road_case> cases;
    for (unsigned int p : m_parts) cases.push_back({p, "m"});
    for (unsigned int p : ar_parts) cases.push_back({p, "ar"});
    for (unsigned int p : other_parts) cases.push_back({p, "ar"});
    cases.push_back({0x1FF, "tracer"});
    for (const road_case& rc : cases) {
        for (const routed_op& op : routed_ops()) {
            SCOPED_TRACE(testing::Message() << std::hex << "cpu 0x" << rc.cpu << " op " << op.op);
            config[0].cpu_type = rc.cpu;
            arm_fake::reset();
            arm_fake::result = 7;
            const bool m = std::string(rc.kind) == "m" ||
                           (std::string(rc.kind) == "tracer" && op.t == tracer::m);
            const long long got = op.call(&request("x"));
            ASSERT_EQ(call_names(),
                      std::vector<std::string>{std::string(m ? "m3_" : "a9_") + op.op});
            EXPECT_EQ(got, 7);
        }
    }
}

TEST_F(arm_front, poll_hands_the_client_socket_to_either_profile)
{
    for (unsigned int cpu : {0xC24u, 0xC09u}) {
        config[0].cpu_type = cpu;
        arm_fake::reset();
        (void)zor_ep_gdb_arm_poll(9, nullptr);
        ASSERT_EQ(arm_fake::calls.size(), 1u);
        EXPECT_EQ(arm_fake::calls[0].arg, 9);
    }
}

// "s": the named A/R cores get the client's socket, every other A/R-road value socket 0, the
// M-profile cores none.
TEST_F(arm_front, single_step_passes_the_socket_only_for_the_named_ar_cores)
{
    auto step = [&](unsigned int cpu) {
        config[0].cpu_type = cpu;
        arm_fake::reset();
        (void)zor_ep_dbg_arm_s(&request("s"), 42);
        return arm_fake::calls;
    };
    for (unsigned int p : ar_parts)
        EXPECT_EQ(step(p), (std::vector<arm_fake::call>{{"a9_s", 42, 0}})) << std::hex << p;
    for (unsigned int p : other_parts)
        EXPECT_EQ(step(p), (std::vector<arm_fake::call>{{"a9_s", 0, 0}})) << std::hex << p;
    EXPECT_EQ(step(0x1FF), (std::vector<arm_fake::call>{{"a9_s", 0, 0}}));
    for (unsigned int p : m_parts)
        EXPECT_EQ(step(p), (std::vector<arm_fake::call>{{"m3_s", 0, 0}})) << std::hex << p;
}

TEST_F(arm_front, cache_operations_follow_the_cache_table)
{
    struct cache_case {
        unsigned int cpu;
        // expected calls of wbinv, wb, inv, icache ("" none: the operation answers 1)
        arm_fake::call wbinv, wb, inv, ic;
    };
    const arm_fake::call none{"", 0, 0};
    std::vector<cache_case> cases;
    for (unsigned int p : {0xC20u, 0xC21u, 0xC23u, 0xC24u, 0xC60u})
        cases.push_back({p, none, none, none, none});
    const arm_fake::call m_wbinv{"m3_dcache_operation_all", 2, 15};
    const arm_fake::call m_wb{"m3_dcache_operation_all", 1, 15};
    const arm_fake::call m_inv{"m3_dcache_operation_all", 0, 15};
    cases.push_back({0xC27, m_wbinv, m_wb, m_inv, {"m3_icache_invalidate_all", 0, 0}});
    for (unsigned int p : {0xD20u, 0xD21u, 0xD22u, 0xD23u})
        cases.push_back({p, m_wbinv, m_wb, m_inv, none});
    std::vector<unsigned int> ar(std::begin(ar_parts), std::end(ar_parts));
    ar.insert(ar.end(), std::begin(other_parts), std::end(other_parts));
    ar.push_back(0x1FF);
    for (unsigned int p : ar)
        cases.push_back({p,
                         {"a9_dcache_wbinv_all", 0, 0},
                         {"a9_dcache_wb_all", 0, 0},
                         {"a9_dcache_inv_all", 0, 0},
                         {"a9_icache_inv_all", 0, 0}});
    for (const cache_case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "cpu 0x" << c.cpu);
        config[0].cpu_type = c.cpu;
        const std::pair<BOOL (*)(), arm_fake::call> ops[] = {
            {zor_ep_dbg_arm_dcache_wbinv_all, c.wbinv},
            {zor_ep_dbg_arm_dcache_wb_all, c.wb},
            {zor_ep_dbg_arm_dcache_inv_all, c.inv},
            {zor_ep_dbg_arm_icache_inv_all, c.ic}};
        for (const auto& [fn, expect] : ops) {
            arm_fake::reset();
            arm_fake::result = 5;
            const BOOL got = fn();
            if (expect.name.empty()) {
                EXPECT_TRUE(arm_fake::calls.empty());
                EXPECT_EQ(got, 1);
            } else {
                EXPECT_EQ(arm_fake::calls, std::vector<arm_fake::call>{expect});
                EXPECT_EQ(got, 5);
            }
        }
    }
}

TEST_F(arm_front, pc_sample_and_core_report_have_fixed_m_profile_answers)
{
    for (unsigned int p : m_parts) {
        config[0].cpu_type = p;
        arm_fake::reset();
        arm_fake::result = 7;
        EXPECT_EQ(zor_ep_dbg_arm_pc_sample(), 0);
        EXPECT_EQ(zor_ep_dbg_arm_get_core_info(), 1);
        EXPECT_TRUE(arm_fake::calls.empty());
    }
    for (unsigned int p : {0u, 0x1FFu, 0xC09u}) {
        config[0].cpu_type = p;
        arm_fake::reset();
        arm_fake::result = 7;
        EXPECT_EQ(zor_ep_dbg_arm_pc_sample(), 7);
        EXPECT_EQ(zor_ep_dbg_arm_get_core_info(), 7);
        EXPECT_EQ(call_names(), (std::vector<std::string>{"a9_pc_sample", "cp14_cp15_info"}));
    }
}

TEST_F(arm_front, mips_only_operations_answer_their_fixed_results)
{
    unsigned int out = 0x12345678;
    EXPECT_EQ(zor_ep_dbg_arm_dmem(0x1000, 4), 0);
    EXPECT_EQ(zor_ep_dbg_arm_l2mem(0x1000, 4), 0);
    EXPECT_EQ(zor_ep_dbg_arm_imem(0x1000, 4), 0);
    EXPECT_EQ(zor_ep_dbg_arm_flash_ers_sec(0x1000), 0);
    EXPECT_EQ(zor_ep_dbg_arm_flash_ers_chip(0x1000), 0);
    for (BOOL (*fn)(gdb_cmd*) : {zor_ep_dbg_arm_up_f, zor_ep_dbg_arm_dret,
                                 zor_ep_dbg_arm_flash_driver_gdb, zor_ep_dbg_arm_flash_wr}) {
        EXPECT_EQ(fn(&request("F1")), 1);
        EXPECT_EQ(req_.send_len, 0);  // empty reply
    }
    for (BOOL (*fn)(gdb_cmd*) :
         {zor_ep_dbg_arm_wr_imem, zor_ep_dbg_arm_rd_imem, zor_ep_dbg_arm_c_datasample}) {
        EXPECT_EQ(fn(&request("x")), 1);
        EXPECT_EQ(req_.send_len, -7);  // untouched
    }
    for (BOOL (*fn)(void) :
         {zor_ep_dbg_arm_imem_off, zor_ep_dbg_arm_imem_on, zor_ep_dbg_arm_imem_fill,
          zor_ep_dbg_arm_dmem_off, zor_ep_dbg_arm_dmem_on, zor_ep_dbg_arm_icache_lock1,
          zor_ep_dbg_arm_icache_lockd, zor_ep_dbg_arm_imemon, zor_ep_dbg_arm_rst_debug})
        EXPECT_EQ(fn(), 1);
    EXPECT_EQ(zor_ep_dbg_arm_tlb_rd(0x1000, &out), 1);
    EXPECT_EQ(zor_ep_dbg_arm_imem_rd(0x1000, 4, &out), 1);
    EXPECT_EQ(out, 0x12345678u);  // nothing written
    EXPECT_EQ(zor_ep_dbg_arm_imem_wr(0x1000, 4, 1), 1);
    EXPECT_EQ(zor_ep_dbg_arm_si_nomem(1), 1);
    EXPECT_EQ(zor_ep_dbg_arm_pcsample_enable(1), 1);
    EXPECT_EQ(zor_ep_dbg_arm_pc_sample_c(1), 1);
    EXPECT_EQ(zor_ep_dbg_arm_get_cpu_type(TRUE), 1);
    EXPECT_EQ(zor_ep_dbg_arm_load_address_translation(0xDEADBEEF), 0xDEADBEEFu);
    EXPECT_TRUE(arm_fake::calls.empty());
}

TEST_F(arm_front, breakpoint_slot_search)
{
    struct bp_case {
        std::vector<unsigned int> va, addr;
        unsigned int max, want;
        int index;
    };
    const bp_case cases[] = {
        {{1, 1}, {0x100, 0x200}, 0, 0x100, -1},           // no slots
        {{2, 1}, {0x100, 0x100}, 2, 0x100, 1},            // valid flag 2 never matches
        {{1, 1, 1}, {0x300, 0x200, 0x200}, 3, 0x200, 1},  // the lower of two
        {{0, 1}, {0x200, 0x100}, 2, 0x200, -1},           // free slot
        {{1, 1}, {0x100, 0x200}, 1, 0x200, -1},           // beyond max
    };
    for (const bp_case& c : cases)
        EXPECT_EQ(zor_ep_dbg_arm_find_bp_entry(c.va.data(), c.addr.data(), c.max, c.want, 0xFFFF),
                  c.index);
}

TEST_F(arm_front, time_out_report_starts_at_the_limit)
{
    TM_OUT_MAX = 500;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_dbg_arm_tm_out(1, 499), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_dbg_arm_tm_out(1, 500), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error 3: Probe Operation Time out! \nNo command error ,strange !\n");
}

// The dispatch layer reaches the front through the installed table, the console services
// included.
TEST_F(arm_front, dispatch_entries_reach_the_front_through_its_table)
{
    zor_ep_dbg_arm_install();
    config[0].cpu_type = 0xC09;
    arm_fake::result = 1;
    (void)zor_ep_dbg_init(TRUE);
    (void)zor_ep_dbg_g(&request("g"));
    (void)zor_ep_dbg_s(&request("s"), 11);
    (void)zor_ep_dbg_halt();
    (void)zor_ep_dbg_rst_target(1);
    (void)zor_ep_dbg_core_info();
    reg r{};
    (void)zor_ep_dbg_read_reg(&r, 15);
    (void)zor_ep_dbg_dcache_wbinv();
    (void)zor_ep_dbg_hw_bp_num();
    (void)zor_ep_backend_op<&zor_ep_backend_ops::poll>(ZOR_EP_FAMILY_ARM)(3);
    EXPECT_EQ(call_names(),
              (std::vector<std::string>{"a9_init", "a9_g", "a9_s", "a9_halt", "a9_rst_target",
                                        "cp14_cp15_info", "a9_read_reg", "a9_dcache_wbinv_all",
                                        "a9_get_hw_bp_num", "a9_poll"}));
    EXPECT_EQ(zor_ep_dbg_up_t(&request("T1")), 1);
    EXPECT_EQ(reply_text(), "OK");
    (void)zor_ep_backend_install(ZOR_EP_FAMILY_ARM, nullptr);
}

}  // namespace

namespace {

// The shared records and enumerations keep their values and field order: the back-ends and the
// RISC-V code store them in 32-bit fields and lay records out by them.
TEST(arm_records, enumerations_and_field_order)
{
    static_assert(TARGET_UNKNOWN == 0 && TARGET_RUNNING == 1 && TARGET_HALTED == 2 &&
                  TARGET_RESET == 3 && TARGET_DEBUG_RUNNING == 4);
    static_assert(DBG_REASON_DBGRQ == 0 && DBG_REASON_BREAKPOINT == 1 &&
                  DBG_REASON_WATCHPOINT == 2 && DBG_REASON_WPTANDBKPT == 3 &&
                  DBG_REASON_SINGLESTEP == 4 && DBG_REASON_NOTHALTED == 5 &&
                  DBG_REASON_UNDEFINED == 6);
    static_assert(ARM_MODE_USR == 16 && ARM_MODE_FIQ == 17 && ARM_MODE_IRQ == 18 &&
                  ARM_MODE_SVC == 19 && ARM_MODE_ABT == 23 && ARM_MODE_MON == 26 &&
                  ARM_MODE_UND == 27 && ARM_MODE_SYS == 31 && ARM_MODE_THREAD == 32 &&
                  ARM_MODE_USER_THREAD == 33 && ARM_MODE_HANDLER == 34 && ARM_MODE_ANY == -1);
    static_assert(ARM_STATE_ARM == 0 && ARM_STATE_THUMB == 1 && ARM_STATE_JAZELLE == 2 &&
                  ARM_STATE_THUMB_EE == 3);
    static_assert(BKPT_HARD == 0 && BKPT_WATCH == 1 && BKPT_SOFT == 2);
    static_assert(WPT_READ == 0 && WPT_WRITE == 1 && WPT_ACCESS == 2);
    static_assert(sizeof(target_state) == 4 && sizeof(arm_mode) == 4);
    EXPECT_LT(offsetof(reg, name), offsetof(reg, value));
    EXPECT_LT(offsetof(reg, value), offsetof(reg, ori_value));
    EXPECT_LT(offsetof(reg, ori_value), offsetof(reg, dirty));
    EXPECT_LT(offsetof(reg, dirty), offsetof(reg, valid));
    EXPECT_LT(offsetof(reg, valid), offsetof(reg, size));
    EXPECT_LT(offsetof(reg, size), offsetof(reg, number));
    EXPECT_EQ(sizeof(reg{}.dirty), 1u);
    EXPECT_EQ(sizeof(breakpoint{}.orig_instr), 8u);
    EXPECT_LT(offsetof(breakpoint, address), offsetof(breakpoint, value));
    EXPECT_LT(offsetof(breakpoint, set), offsetof(breakpoint, orig_instr));
    EXPECT_LT(offsetof(breakpoint, next), offsetof(breakpoint, unique_id));
    EXPECT_LT(offsetof(breakpoint, is_condition), offsetof(breakpoint, is_mask));
    EXPECT_LT(offsetof(gdb_data_sct, length_h), offsetof(gdb_data_sct, length_m));
    EXPECT_LT(offsetof(gdb_data_sct, length_t), offsetof(gdb_data_sct, wr_buf));
    EXPECT_LT(offsetof(gdb_data_sct, wr_buf), offsetof(gdb_data_sct, length_w));
    EXPECT_LT(offsetof(gdb_data_sct, addr_m), offsetof(gdb_data_sct, addr_t));
}

}  // namespace
