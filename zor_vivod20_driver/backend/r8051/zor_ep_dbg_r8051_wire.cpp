// The 8051 IDE records' byte forms.
#include "zor_ep_dbg_r8051_wire.h"

#include <cstring>

namespace {

struct Field {
    unsigned short off, width;
};

void put(uint8_t* out, Field f, uint64_t v)
{
    for (unsigned int i = 0; i < f.width; ++i)
        out[f.off + i] = i < 8 ? static_cast<uint8_t>(v >> (8 * i)) : 0;
}

uint64_t get(const uint8_t* in, Field f)
{
    uint64_t v = 0;
    for (unsigned int i = 0; i < f.width && i < 8; ++i)
        v |= static_cast<uint64_t>(in[f.off + i]) << (8 * i);
    return v;
}

void put_bytes(uint8_t* out, Field f, const void* src, size_t n)
{
    std::memcpy(out + f.off, src, n < f.width ? n : f.width);
}

void get_bytes(const uint8_t* in, Field f, void* dst, size_t n)
{
    std::memcpy(dst, in + f.off, n < f.width ? n : f.width);
}

// ---- MonConf_s
struct MonLayout {
    Field dword[13];  // comnr .. PostDevNum
    Field idcode, ip, monpath, flash;
    size_t size;
};
constexpr MonLayout kMon[2] = {
    {{{0, 8},
      {8, 8},
      {16, 8},
      {24, 8},
      {32, 8},
      {40, 8},
      {48, 8},
      {56, 8},
      {64, 8},
      {72, 8},
      {80, 8},
      {88, 8},
      {96, 8}},
     {104, 16},
     {120, 4},
     {124, 132},
     {256, 1},
     264},
    {{{0, 4},
      {4, 4},
      {8, 4},
      {12, 4},
      {16, 4},
      {20, 4},
      {24, 4},
      {28, 4},
      {32, 4},
      {36, 4},
      {40, 4},
      {44, 4},
      {48, 4}},
     {52, 16},
     {68, 4},
     {72, 264},
     {336, 1},
     340},
};

uint64_t* mon_dwords(MonConf_s& m, int i)
{
    uint64_t* f[13] = {&m.comnr,      &m.baudrate,  &m.Opt,       &m.TCK_Freq, &m.TCK_FD_Freq,
                       &m.HBps_Total, &m.usb_id,    &m.port,      &m.PreIRLen, &m.PreDevNum,
                       &m.DevIRLen,   &m.PostIRLen, &m.PostDevNum};
    return f[i];
}

// ---- ServRetStatus_s
struct StatusLayout {
    Field init_ret, fpga, cpuid, hbp, pc, ctrl, bpc, pmw;
    size_t size;
};
constexpr StatusLayout kStatus[2] = {
    {{0, 2}, {4, 4}, {8, 4}, {12, 4}, {16, 4}, {20, 4}, {24, 1}, {26, 2}, 28},
    {{0, 4}, {4, 4}, {8, 4}, {12, 4}, {16, 4}, {20, 4}, {24, 1}, {28, 4}, 32},
};

// ---- RG51
struct RegLayout {
    Field rn, npc, sp, psw, b, acc, dpl, dph, ports, ctrl, bpc, pagesel, d_pagesel, cycles;
};
constexpr RegLayout kRegs[2] = {
    {{0, 16},
     {16, 8},
     {24, 1},
     {25, 1},
     {26, 1},
     {27, 1},
     {28, 1},
     {29, 1},
     {30, 8},
     {38, 2},
     {40, 4},
     {44, 1},
     {45, 1},
     {48, 8}},
    {{0, 16},
     {16, 4},
     {20, 1},
     {21, 1},
     {22, 1},
     {23, 1},
     {24, 1},
     {25, 1},
     {26, 8},
     {34, 2},
     {36, 4},
     {40, 1},
     {41, 1},
     {48, 8}},
};

constexpr Field kNrrAddr = {0, 1}, kNrrValue = {4, 4}, kNrrLen = {8, 4};
constexpr Field kNrrRead[2] = {{12, 2}, {12, 4}};

}  // namespace

size_t zor_r8051_monconf_size(zor_r8051_layout l)
{
    return kMon[l].size;
}

size_t zor_r8051_status_size(zor_r8051_layout l)
{
    return kStatus[l].size;
}

bool zor_r8051_monconf_from_wire(const uint8_t* body, size_t n, MonConf_s* out, zor_r8051_layout l)
{
    const MonLayout& L = kMon[l];
    if (body == nullptr || n < L.size) return false;
    MonConf_s m{};
    for (int i = 0; i < 13; ++i) *mon_dwords(m, i) = get(body, L.dword[i]);
    get_bytes(body, L.idcode, m.Idcode, sizeof m.Idcode);
    get_bytes(body, L.ip, m.ip, sizeof m.ip);
    get_bytes(body, L.monpath, m.MonPath, sizeof m.MonPath);
    m.init_flash_tool = static_cast<unsigned char>(get(body, L.flash));
    *out = m;
    return true;
}

void zor_r8051_monconf_to_wire(const MonConf_s& in, uint8_t* out, zor_r8051_layout l)
{
    const MonLayout& L = kMon[l];
    std::memset(out, 0, L.size);
    MonConf_s m = in;
    for (int i = 0; i < 13; ++i) put(out, L.dword[i], *mon_dwords(m, i));
    put_bytes(out, L.idcode, m.Idcode, sizeof m.Idcode);
    put_bytes(out, L.ip, m.ip, sizeof m.ip);
    put_bytes(out, L.monpath, m.MonPath, sizeof m.MonPath);
    put(out, L.flash, m.init_flash_tool);
}

size_t zor_r8051_status_to_wire(const ServRetStatus_s& in, uint8_t* out, zor_r8051_layout l)
{
    const StatusLayout& L = kStatus[l];
    std::memset(out, 0, L.size);
    put(out, L.init_ret, in.init_ret);
    put(out, L.fpga, in.FPGAVERSION);
    put(out, L.cpuid, in.CpuId);
    put(out, L.hbp, in.HardBpNum);
    put(out, L.pc, in.curPC);
    put(out, L.ctrl, in.ocdsctrl);
    put(out, L.bpc, in.ocdsbpc);
    put(out, L.pmw, in.PMWimplemented);
    return L.size;
}

size_t zor_r8051_rg51_to_wire(const RG51& in, uint8_t* out, zor_r8051_layout l)
{
    const RegLayout& L = kRegs[l];
    std::memset(out, 0, ZOR_R8051_RG51_SIZE);
    put_bytes(out, L.rn, in.Rn, sizeof in.Rn);
    put(out, L.npc, in.nPC);
    put(out, L.sp, in.sp);
    put(out, L.psw, in.psw);
    put(out, L.b, in.b);
    put(out, L.acc, in.acc);
    put(out, L.dpl, in.dpl);
    put(out, L.dph, in.dph);
    put_bytes(out, L.ports, in.ports, sizeof in.ports);
    put(out, L.ctrl, in.ocdsctrl);
    put_bytes(out, L.bpc, in.ocdsbpc, sizeof in.ocdsbpc);
    put(out, L.pagesel, in.pagesel);
    put(out, L.d_pagesel, in.d_pagesel);
    put(out, L.cycles, static_cast<uint64_t>(in.nCycles));
    return ZOR_R8051_RG51_SIZE;
}

bool zor_r8051_rg51_from_wire(const uint8_t* body, size_t n, RG51* out, zor_r8051_layout l)
{
    if (body == nullptr || n < ZOR_R8051_RG51_SIZE) return false;
    const RegLayout& L = kRegs[l];
    RG51 r{};
    get_bytes(body, L.rn, r.Rn, sizeof r.Rn);
    r.nPC = get(body, L.npc);
    r.sp = static_cast<uint8_t>(get(body, L.sp));
    r.psw = static_cast<uint8_t>(get(body, L.psw));
    r.b = static_cast<uint8_t>(get(body, L.b));
    r.acc = static_cast<uint8_t>(get(body, L.acc));
    r.dpl = static_cast<uint8_t>(get(body, L.dpl));
    r.dph = static_cast<uint8_t>(get(body, L.dph));
    get_bytes(body, L.ports, r.ports, sizeof r.ports);
    r.ocdsctrl = static_cast<uint16_t>(get(body, L.ctrl));
    get_bytes(body, L.bpc, r.ocdsbpc, sizeof r.ocdsbpc);
    r.pagesel = static_cast<uint8_t>(get(body, L.pagesel));
    r.d_pagesel = static_cast<uint8_t>(get(body, L.d_pagesel));
    r.nCycles = static_cast<int64_t>(get(body, L.cycles));
    *out = r;
    return true;
}

size_t zor_r8051_bankinfo_to_wire(const bankinfo_s& in, uint8_t* out)
{
    std::memset(out, 0, ZOR_R8051_BANKINFO_SIZE);
    put(out, {0, 1}, in.acc);
    put(out, {4, 4}, in.nPC);
    put(out, {8, 1}, in.pagesel);
    put(out, {9, 1}, in.d_pagesel);
    return ZOR_R8051_BANKINFO_SIZE;
}

void zor_r8051_nrr_from_wire(const uint8_t* el, ocdsnrr* out, zor_r8051_layout l)
{
    out->ocdsaddr = static_cast<uint8_t>(get(el, kNrrAddr));
    out->ocdavalue = static_cast<uint32_t>(get(el, kNrrValue));
    out->len = static_cast<uint32_t>(get(el, kNrrLen));
    out->read = static_cast<uint32_t>(get(el, kNrrRead[l]));
}

void zor_r8051_nrr_to_wire(const ocdsnrr& in, uint8_t* el, zor_r8051_layout l)
{
    put(el, kNrrAddr, in.ocdsaddr);
    put(el, kNrrValue, in.ocdavalue);
    put(el, kNrrLen, in.len);
    put(el, kNrrRead[l], in.read);
}
