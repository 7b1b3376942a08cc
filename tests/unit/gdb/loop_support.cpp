/*
 * Runs the dispatcher against recording back-ends and an in-process probe, so that tests can drive
 * it over a socket pair without hardware. The fixture installs both before each test and puts the
 * previous back-ends back afterwards. A packet sent from the client end is parsed by the driver,
 * the back-end function it reaches logs itself and answers 1 or what a hook returns, and the reply
 * is read back at the client end. The log, the hooks and the probe state are shared by all tests
 * in the process, so each set-up clears them.
 */
#include "loop_support.h"

#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <type_traits>

#include "zor_ep_probe_ctl.h"

namespace loop_test {

std::vector<call>& calls()
{
    static std::vector<call> v;
    return v;
}

// Keyed by the operation's name as spelled in ZOR_EP_BACKEND_OPS. The family is not part of the
// key, so one hook serves all back-ends, and a misspelt name is never called.
std::map<std::string, std::function<int(gdb_cmd*)>>& hooks()
{
    static std::map<std::string, std::function<int(gdb_cmd*)>> m;
    return m;
}

std::vector<std::string> ops()
{
    std::vector<std::string> out;
    for (const call& c : calls()) out.push_back(c.op);
    return out;
}

probe_state& probe()
{
    static probe_state p;
    return p;
}

namespace {

// Picks the first non-null gdb_cmd* out of an operation's arguments, whatever their number and
// types. The type must match exactly; an operation without such an argument gives null.
template <class... A>
gdb_cmd* request_of(A... a)
{
    gdb_cmd* found = nullptr;
    auto pick = [&](auto v) {
        if constexpr (std::is_same_v<decltype(v), gdb_cmd*>)
            if (!found) found = v;
    };
    (void)pick;
    (pick(a), ...);
    return found;
}

// One set of functions per family: the family number is part of the type, so each function can log
// which table it was called through.
template <int F>
struct recorder {
// The call is logged before its hook runs, so a hook already finds its own call at the end of
// calls(). A request without a buffer, or with a length of zero or less, is logged with empty
// text. A hook for an operation without a request gets null.
#define LOOP_TEST_REC(ret, name, params, args, empty)                                            \
    static ret name params                                                                       \
    {                                                                                            \
        gdb_cmd* r = request_of args;                                                            \
        calls().push_back(                                                                       \
            {F, #name,                                                                           \
             r && r->rec_buf                                                                     \
                 ? std::string(r->rec_buf, static_cast<size_t>(r->rec_len > 0 ? r->rec_len : 0)) \
                 : std::string()});                                                              \
        auto it = hooks().find(#name);                                                           \
        int result = it != hooks().end() ? it->second(r) : 1;                                    \
        return static_cast<ret>(result);                                                         \
    }
    ZOR_EP_BACKEND_OPS(LOOP_TEST_REC)
#undef LOOP_TEST_REC
#define LOOP_TEST_ENTRY(ret, name, params, args, empty) &recorder<F>::name,
    static constexpr zor_ep_backend_ops table = {ZOR_EP_BACKEND_OPS(LOOP_TEST_ENTRY)};
#undef LOOP_TEST_ENTRY
};

// A family without a case of its own is logged under the RISC-V number. The tables are static, so
// the pointers stay valid while installed.
const zor_ep_backend_ops* table_of(int family)
{
    switch (family) {
        case ZOR_EP_FAMILY_MIPS:
            return &recorder<ZOR_EP_FAMILY_MIPS>::table;
        case ZOR_EP_FAMILY_ARM:
            return &recorder<ZOR_EP_FAMILY_ARM>::table;
        case ZOR_EP_FAMILY_8051:
            return &recorder<ZOR_EP_FAMILY_8051>::table;
        default:
            return &recorder<ZOR_EP_FAMILY_RISCV>::table;
    }
}

// ---- the in-process probe ----
std::string hex(unsigned int v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}

unsigned char rd_reg(unsigned int r)
{
    // The register number wraps at 256, so 0x113 reads register 19.
    return probe().reg[r & 0xFF];
}
BOOL wr_reg(unsigned int r, unsigned int v)
{
    // The log keeps the register number and value as they were passed, while the register file
    // stores only the low byte.
    probe().writes.push_back("reg " + std::to_string(r) + "=" + hex(v));
    probe().reg[r & 0xFF] = static_cast<unsigned char>(v);
    // The written 0x20 does not stay: the register then reads as reg19_after_clear, 0x80 unless a
    // test changes it.
    if (r == 19 && v == 0x20) probe().reg[19] = probe().reg19_after_clear;
    return 1;
}
BOOL burst(unsigned int, unsigned char*, unsigned int)
{
    return 1;
}
BOOL wr_mem(spp_sec_tp* s)
{
    // The size counts words, so the address moves on by 4 for each. The same function serves both
    // directions, and only writes are logged.
    for (unsigned int i = 0; i < s->size; ++i) {
        unsigned int a = s->probe_addr + 4 * i;
        if (s->write) {
            probe().writes.push_back("mem " + hex(a) + "=" + hex(s->addr_src[i]));
            probe().mem[a] = s->addr_src[i];
        } else {
            // A word never written reads as 0, and the lookup adds no entry, so the map holds only
            // what was written or preset.
            s->addr_src[i] = probe().mem.count(a) ? probe().mem[a] : 0;
        }
    }
    return 1;
}
BOOL mem_wr_2(unsigned int a1, unsigned int v1, unsigned int a2, unsigned int v2)
{
    // Logged as one entry, so a test can tell a two-word transfer from two single writes.
    probe().writes.push_back("mem2 " + hex(a1) + "=" + hex(v1) + " " + hex(a2) + "=" + hex(v2));
    probe().mem[a1] = v1;
    probe().mem[a2] = v2;
    return 1;
}
BOOL wr_all(zor_ep_pc_dr_tp*)
{
    return 1;
}
unsigned char wr_sel(spp_sec_tp*, zor_ep_pc_dr_tp*, unsigned int r)
{
    return rd_reg(r);
}
BOOL wr_sel2(spp_sec_tp*, zor_ep_pc_dr_tp*, unsigned int, unsigned int, unsigned char*)
{
    return 1;
}
BOOL link_data(spp_sec_tp*, unsigned int, unsigned int)
{
    return 1;
}
BOOL yes()
{
    return 1;
}

// Filled by position, so the order must follow the members of zor_ep_link_ops. wr_mem stands in
// three neighbouring places, where a mix-up would still compile.
const zor_ep_link_ops probe_link = {"test probe", yes,    yes,     rd_reg,   wr_reg,
                                    burst,        wr_mem, wr_mem,  wr_mem,   mem_wr_2,
                                    wr_all,       wr_sel, wr_sel2, link_data};

}  // namespace

void loop_fixture::SetUp()
{
    acc_num = 0;
    // The defaults come first, since they would overwrite the settings made below.
    zor_ep_conf_set_defaults(0);
    zor_ep_conf& c = config[0];
    c.quit_dead_without_input = 1;
    c.dbg_mes_show = 0;
    c.wr_dbg2file = 0;
    c.log_file_hdl = nullptr;
    c.cpu_type = 0x4000;  // a MIPS Technologies core: "p" reaches the back-end
    c.file_io_sup = 0;
    c.if_type = ZOR_EP_IF_USB;
    calls().clear();
    hooks().clear();
    probe() = probe_state{};
    for (int f = 0; f < ZOR_EP_FAMILY_COUNT; ++f)
        before_[f] = zor_ep_backend_install(f, table_of(f));
    zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_USB, &probe_link);
    zor_ep_plat_set_sleep_hook([](unsigned int) {});  // the probe's waits take no time here
    // If this fails, the test body is skipped but TearDown still runs, so the back-ends and hooks
    // installed above are taken out again.
    ASSERT_TRUE(zor_test::sock_pair(drv_, cli_));
}

void loop_fixture::TearDown()
{
    for (int f = 0; f < ZOR_EP_FAMILY_COUNT; ++f) zor_ep_backend_install(f, before_[f]);
    zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_USB, nullptr);
    zor_ep_plat_set_sleep_hook(nullptr);
    zor_ep_gdb_drop_pending(0);  // with a packet left in part
    // The slot's other buffers outlive a record reset; the tests give them back.
    std::free(config[0].last_packet_buf);
    // Cleared after the free because the slot is global: the next test would otherwise start with
    // a dangling pointer.
    config[0].last_packet_buf = nullptr;
    std::free(config[0].dbg_load_mem.data_buf);
    config[0].dbg_load_mem.data_buf = nullptr;
    zor_test::sock_close(drv_);
    zor_test::sock_close(cli_);
}

// The bytes go out unchanged, so a packet must already carry its frame and checksum. Waiting up to
// two seconds for them to arrive comes before the parse, which serves a single packet.
int loop_fixture::serve(const std::string& bytes, std::string* reply)
{
    EXPECT_TRUE(zor_test::sock_send(cli_, bytes));
    EXPECT_TRUE(zor_test::sock_readable(drv_, 2000));
    int r = zor_ep_gdb_parse_cmd(drv_, 0);
    // Read even when the caller wants no reply, so that leftover bytes do not turn up in the next
    // one.
    std::string got = client_reads();
    if (reply) *reply = got;
    return r;
}

std::string loop_fixture::client_reads(int ms)
{
    return zor_test::sock_drain(cli_, ms);
}

std::string framed(const std::string& data)
{
    unsigned int sum = 0;
    // Taken as unsigned char so that bytes from 0x80 up add their full value. The sum is cut to
    // its low byte: "OK" is 0x4F + 0x4B = 0x9A and gives "$OK#9a". Special characters in the data
    // are not escaped.
    for (unsigned char ch : data) sum += ch;
    char cs[4];
    std::snprintf(cs, sizeof cs, "%02x", sum & 0xFF);
    return "$" + data + "#" + cs;
}

}  // namespace loop_test
