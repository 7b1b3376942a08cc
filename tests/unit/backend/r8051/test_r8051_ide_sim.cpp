// The 8051 IDE handlers against probesim's 8051 target through the in-process CH341 device: the
// connection record, registers, memory in the five spaces on both paths, OCDS access arrays and
// run control, with the core's own state checked after each transfer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "r8051_sim.h"
#include "sleep_hook.h"
#include "zor_ep_dbg_r8051.h"
#include "zor_ep_dbg_r8051_ide.h"
#include "zor_ep_dbg_r8051_regs.h"
#include "zor_ep_dbg_r8051_wire.h"

using r8051_test::Sim;
using Bytes = std::vector<unsigned char>;

namespace {

struct Req {
    std::vector<char> rec;
    std::vector<char> send = std::vector<char>(200000);
    gdb_cmd cmd{};
    explicit Req(const Bytes& packet)
    {
        rec.assign(packet.begin(), packet.end());
        rec.push_back(0);
        cmd.rec_buf = rec.data();
        cmd.rec_len = (int)packet.size();
        cmd.send_buf = send.data();
        cmd.send_len = -1;
    }
    Bytes reply() const
    {
        return Bytes(send.begin(), send.begin() + (cmd.send_len > 0 ? cmd.send_len : 0));
    }
};

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

Bytes run(BOOL (*h)(gdb_cmd*), const Bytes& packet)
{
    Req r(packet);
    EXPECT_TRUE(h(&r.cmd));
    return r.reply();
}

class Ide : public ::testing::TestWithParam<unsigned> {
   protected:
    void SetUp() override
    {
        zor_ep_dbg_r8051_install();  // the reset pulse behind the probe layer's target reset
        MonConf_s m{};
        m.Opt = ZOR_R8051_OPT_DMA;
        m.usb_id = 9999;
        m.DevIRLen = 4;
        Bytes y(1 + zor_r8051_monconf_size(ZOR_R8051_LAYOUT_HOST));
        y[0] = 'Y';
        zor_r8051_monconf_to_wire(m, y.data() + 1, ZOR_R8051_LAYOUT_HOST);
        (void)zor_ep_usb_wr_reg(101, 0x40);
        testing::internal::CaptureStdout();
        const Bytes st = run(zor_ep_dbg_8051_up_y, y);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(st.size(), zor_r8051_status_size(ZOR_R8051_LAYOUT_HOST));
        EXPECT_EQ(st[0], 1) << out;
        EXPECT_EQ(st[4], GetParam());
        EXPECT_NE(out.find("Target initialization done!"), std::string::npos) << out;
        EXPECT_EQ(usb_id, 0);
        (void)zor_ep_usb_wr_reg(101, 0x40);
        auto& c = s.core();
        c.write_direct(0xD0, 0x08);
        c.write_direct(0xE0, 0x6B);
        c.set_dptr(0x3456);
        c.iram[0x08] = 0x9C;
        c.write_direct(0x87, 0x01);
    }
    struct Kept {
        uint8_t a, psw, r0, pcon, cb, xb, mac;
        uint16_t dptr;
        bool operator==(const Kept&) const = default;
    };
    Kept kept()
    {
        auto& c = s.core();
        return {c.a(),       c.psw(),     c.iram[c.psw() & 0x18], c.sfr[7],
                c.sfr[0x14], c.sfr[0x15], s.tap().mac(),          c.dptr()};
    }
    Sim s{GetParam()};
    zor_test::sleep_hook no_wait;
};

TEST_P(Ide, MemoryInFiveSpacesOnBothPathsKeepsTheCore)
{
    auto& c = s.core();
    const Kept before = kept();
    for (uint64_t opt :
         {uint64_t(ZOR_R8051_OPT_DMA | ZOR_R8051_OPT_1K), uint64_t(ZOR_R8051_OPT_DMA)}) {
        MonConf.Opt = opt;
        for (unsigned n : {49u, 50u}) {
            for (unsigned space : {0x01u, 0xFFu}) {
                char head[40];
                std::snprintf(head, sizeof head, "M%x,%x:", space << 24 | 0x1200u, n);
                Bytes m = text(head);
                for (unsigned i = 0; i < n; ++i) m.push_back((unsigned char)(i * 3 + n + space));
                EXPECT_EQ(run(zor_ep_dbg_fast_download_8051, m), text("OK"));
                std::snprintf(head, sizeof head, "m%x,%x", space << 24 | 0x1200u, n);
                const Bytes back = run(zor_ep_dbg_8051_m, text(head));
                EXPECT_EQ(back, Bytes(m.end() - n, m.end())) << std::hex << space << " " << n;
                EXPECT_TRUE(kept() == before) << std::hex << space << " " << n;
            }
        }
    }
    // Internal data across the halves, idata, SFRs.
    Bytes w = text("Mf0000070,20:");
    for (unsigned i = 0; i < 32; ++i) w.push_back((unsigned char)(0xC0 + i));
    EXPECT_EQ(run(zor_ep_dbg_fast_download_8051, w), text("OK"));
    EXPECT_EQ(c.iram[0x70], 0xC0);
    EXPECT_EQ(c.iram[0x8F], 0xDF);
    EXPECT_EQ(run(zor_ep_dbg_8051_m, text("mf3000070,20")), Bytes(w.end() - 32, w.end()));
    EXPECT_EQ(run(zor_ep_dbg_fast_download_8051, text("Mf40000a0,1:\x5a")), text("OK"));
    EXPECT_EQ(c.sfr[0x20], 0x5A);
    EXPECT_EQ(run(zor_ep_dbg_8051_m, text("mf40000a0,1")), Bytes{0x5A});
    EXPECT_TRUE(kept() == before);
    // Counts beyond what arrived, or beyond the area.
    EXPECT_EQ(run(zor_ep_dbg_fast_download_8051, text("M01000300,10:ab")), text("OK"));
    EXPECT_EQ(c.xdata[0x300], 'a');
    EXPECT_EQ(c.xdata[0x302], 0);
    const Bytes tail = run(zor_ep_dbg_8051_m, text("mf00000fe,4"));
    EXPECT_EQ(tail, (Bytes{c.iram[0xFE], c.iram[0xFF], 0, 0}));
    EXPECT_EQ(run(zor_ep_dbg_8051_m, text("m55000000,3")), (Bytes{0, 0, 0}));
    // A read of nothing, or of a request with no address: an empty reply.
    EXPECT_EQ(run(zor_ep_dbg_8051_m, text("mf3000070,0")), Bytes{});
    EXPECT_EQ(run(zor_ep_dbg_8051_m, text("m")), Bytes{});
}

TEST_P(Ide, OlderProbesSwitchTheBankForTheReadAndPutItBack)
{
    if (GetParam() > 31) return;
    auto& c = s.core();
    for (unsigned i = 0; i < 8; ++i) c.code[2 * 0x8000 + 0x1000 + i] = (uint8_t)(0x50 + i);
    const Bytes back = run(zor_ep_dbg_8051_m, text("mff829000,8"));
    EXPECT_EQ(back, (Bytes{0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57}));
    EXPECT_EQ(c.sfr[0x14], 1) << "the bank register as it was";
}

TEST_P(Ide, RegistersPAndRunControl)
{
    auto& c = s.core();
    const Bytes g = run(zor_ep_dbg_8051_g, text("g"));
    ASSERT_EQ(g.size(), 56u);
    RG51 r{};
    ASSERT_TRUE(zor_r8051_rg51_from_wire(g.data(), g.size(), &r, ZOR_R8051_LAYOUT_HOST));
    EXPECT_EQ(r.acc, 0x6B);
    EXPECT_EQ(r.psw, c.psw());
    EXPECT_EQ(r.Rn[0], 0x9C);
    r.Rn[1] = 0x77;
    r.acc = 0x03;
    r.psw = 0x10;  // bank 2, after R0..R7 went into bank 1
    r.nPC = 0xFF000123u;
    Bytes G = {'G'};
    G.resize(57);
    zor_r8051_rg51_to_wire(r, G.data() + 1, ZOR_R8051_LAYOUT_HOST);
    EXPECT_EQ(run(zor_ep_dbg_8051_up_g, G), text("OK"));
    EXPECT_EQ(c.iram[0x09], 0x77);
    EXPECT_EQ(c.psw() & 0x18, 0x10);
    EXPECT_EQ(c.a(), 0x03);
    EXPECT_EQ(c.pc, 0x123);
    const Bytes g2 = run(zor_ep_dbg_8051_g, text("g"));
    EXPECT_EQ(g2[25], c.psw()) << "PSW with the parity of A";
    EXPECT_EQ(run(zor_ep_dbg_8051_p, text("p81")), Bytes{c.sp()});
    EXPECT_EQ(run(zor_ep_dbg_8051_p, text("p40")), Bytes{0});
    EXPECT_EQ(run(zor_ep_dbg_8051_p, text("p1a0")), Bytes{0});
    EXPECT_EQ(run(zor_ep_dbg_8051_up_p, text("Pa0=1234")), text("OK"));
    EXPECT_EQ(c.sfr[0x20], 0x34);

    // A few instructions to step over: NOPs at 0x123.
    for (unsigned i = 0; i < 8; ++i) c.code[0x123 + i] = 0;
    Req st(text("s"));
    EXPECT_TRUE(zor_ep_dbg_8051_s(&st.cmd, 0));
    EXPECT_EQ(st.reply()[0], 1);
    EXPECT_EQ(c.pc, 0x124);
    c.code[0x124] = 0x80;  // SJMP $
    c.code[0x125] = 0xFE;
    EXPECT_EQ(run(zor_ep_dbg_8051_c, text("c"))[0], 1);
    EXPECT_FALSE(s.tap().halted());
    EXPECT_EQ(run(zor_ep_dbg_8051_3, Bytes{0x03})[0], 1);
    EXPECT_TRUE(s.tap().halted());
    zor_r8051xc2_set_pc(0x9000);
    c.write_direct(0x94, 0);
    const Bytes v = run(zor_ep_dbg_8051_v, text("v"));
    ASSERT_EQ(v.size(), 12u);
    EXPECT_EQ(v[4] | v[5] << 8 | v[6] << 16 | (unsigned)v[7] << 24, 0xFF809000u);
    const Bytes rr = run(zor_ep_dbg_8051_r, text("r"));
    EXPECT_EQ(rr[0], 1);
    EXPECT_EQ(c.pc, 0);
    EXPECT_TRUE(s.tap().halted());
}

TEST_P(Ide, OcdsAccessArrays)
{
    auto el = [](unsigned reg, unsigned value, unsigned len, bool read) {
        Bytes e(16, 0);
        e[0] = (unsigned char)reg;
        for (int i = 0; i < 4; ++i) e[4 + i] = (unsigned char)(value >> (8 * i));
        e[8] = (unsigned char)len;
        e[12] = read ? 1 : 0;
        return e;
    };
    Bytes one = {'y'};
    Bytes hdr(16, 0);
    hdr[0] = 1;
    one.insert(one.end(), hdr.begin(), hdr.end());
    EXPECT_EQ(run(zor_ep_dbg_8051_y, one), text("OK"));
    Bytes arr = {'z'};
    hdr[0] = 4;
    arr.insert(arr.end(), hdr.begin(), hdr.end());
    for (const Bytes& e : {el(70, 0x5A, 8, false), el(70, 0, 8, true), el(71, 0x11, 8, false)})
        arr.insert(arr.end(), e.begin(), e.end());
    const Bytes back = run(zor_ep_dbg_8051_up_z, arr);
    ASSERT_EQ(back.size(), 64u);
    Bytes expect(arr.begin() + 1, arr.end());
    expect[32 + 4] = 0x5A;
    EXPECT_EQ(back, expect);
    // A count beyond the body: only the elements that arrived.
    Bytes cut = {'y'};
    hdr[0] = 9;
    cut.insert(cut.end(), hdr.begin(), hdr.end());
    const Bytes e = el(70, 0, 8, true);
    cut.insert(cut.end(), e.begin(), e.end());
    EXPECT_EQ(run(zor_ep_dbg_8051_y, cut).size(), 32u);
}

TEST_P(Ide, ShortConnectionRecordChangesNothing)
{
    const MonConf_s before = MonConf;
    const Bytes st = run(zor_ep_dbg_8051_up_y, Bytes{'Y', 1, 2, 3});
    EXPECT_EQ(st[0], 0);
    EXPECT_EQ(std::memcmp(&before, &MonConf, sizeof before), 0);
    // More than 16 TAPs: refused, init_ret 0.
    MonConf_s m{};
    m.PreDevNum = 16;
    m.PreIRLen = 64;
    m.DevIRLen = 4;
    Bytes y(1 + zor_r8051_monconf_size(ZOR_R8051_LAYOUT_HOST));
    y[0] = 'Y';
    zor_r8051_monconf_to_wire(m, y.data() + 1, ZOR_R8051_LAYOUT_HOST);
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(zor_ep_dbg_8051_up_y, y)[0], 0);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(config[0].tap_total_num, 1);
}

INSTANTIATE_TEST_SUITE_P(Generations, Ide, ::testing::Values(31u, 32u, 33u));

}  // namespace
