// probesim: in-process host link and in-process CH341 bridge device.
#include "inproc.h"

namespace probesim {

namespace {

InprocLink* g_link = nullptr;
InprocCh341* g_dev = nullptr;
bool g_dev_closed = false;  // a knob closed the connection

constexpr uint32_t kPiece = 3928;  // block commands are cut like the USB link's

}  // namespace

// ---- operation table ---------------------------------------------------------------------------

struct InprocLinkCalls {
    static Engine& e() { return g_link->engine_; }

    static std::vector<uint8_t> run(Command c)
    {
        std::vector<uint8_t> reply;
        (void)e().execute(c, reply);
        return reply;
    }
    static Command word_write(uint32_t addr, uint32_t value)
    {
        Command c;
        c.code = kWordWrite;
        c.addr = addr;
        c.value = value;
        return c;
    }
    static Command reg_write(uint32_t reg, uint32_t value)
    {
        Command c;
        c.code = kRegWrite;
        c.addr = reg & 0xFF;
        c.value = value & 0xFF;
        return c;
    }
    static void blocks(const spp_sec_tp* sec)
    {
        uint32_t addr = sec->probe_addr;
        const unsigned int* w = sec->addr_src;
        uint32_t left = sec->size * 4;
        while (left > 0) {
            uint32_t piece = left < kPiece ? left : kPiece;
            Command c;
            c.code = kBlockWrite;
            c.addr = addr;
            c.count = piece;
            for (uint32_t i = 0; i < piece / 4; ++i)
                for (int b = 0; b < 4; ++b) c.data.push_back((uint8_t)(w[i] >> (8 * b)));
            run(c);
            addr += piece;
            w += piece / 4;
            left -= piece;
        }
    }
    static void read_blocks(spp_sec_tp* sec)
    {
        uint32_t addr = sec->probe_addr;
        unsigned int* w = sec->addr_src;
        uint32_t left = sec->size * 4;
        while (left > 0) {
            uint32_t piece = left < kPiece ? left : kPiece;
            Command c;
            c.code = kBlockRead;
            c.addr = addr;
            c.count = piece;
            std::vector<uint8_t> r = run(c);
            r.resize(piece);
            for (uint32_t i = 0; i < piece / 4; ++i)
                w[i] = (unsigned int)r[4 * i] | ((unsigned int)r[4 * i + 1] << 8) |
                       ((unsigned int)r[4 * i + 2] << 16) | ((unsigned int)r[4 * i + 3] << 24);
            addr += piece;
            w += piece / 4;
            left -= piece;
        }
    }
    static unsigned char reg_read(unsigned int reg)
    {
        Command c;
        c.code = kRegRead;
        c.addr = reg & 0xFF;
        std::vector<uint8_t> r = run(c);
        return r.empty() ? 0 : r[0];
    }
    static BOOL burst(unsigned int first, unsigned char* buf, unsigned int count)
    {
        Command c;
        c.code = kRegBurstRead;
        c.addr = first;
        c.count = count;
        std::vector<uint8_t> r = run(c);
        for (unsigned int i = 0; i < count && i < r.size(); ++i) buf[i] = r[i];
        return 1;
    }

    static BOOL init()
    {
        ++g_link->inits_;
        return 1;
    }
    static BOOL mem_test() { return 1; }
    static BOOL wr_reg(unsigned int reg, unsigned int value)
    {
        run(reg_write(reg, value));
        return 1;
    }
    static BOOL wr_mem(spp_sec_tp* sec)
    {
        if (!sec->write) {
            read_blocks(sec);
            return 1;
        }
        for (unsigned int i = 0; i < sec->size; ++i)
            run(word_write(sec->probe_addr + 4 * i, sec->addr_src[i]));
        return 1;
    }
    static BOOL block_write(spp_sec_tp* sec)
    {
        blocks(sec);
        return 1;
    }
    static BOOL block_read(spp_sec_tp* sec)
    {
        read_blocks(sec);
        return 1;
    }
    static BOOL mem_wr_2(unsigned int a1, unsigned int v1, unsigned int a2, unsigned int v2)
    {
        run(word_write(a1, v1));
        run(word_write(a2, v2));
        return 1;
    }
    static BOOL wr_all(zor_ep_pc_dr_tp* b)
    {
        for (unsigned int i = 0; i < b->size && i < ZOR_EP_PC_DR_BATCH_MAX; ++i)
            run(b->data_reg ? word_write(b->addr[i], b->data[i])
                            : reg_write(b->addr[i], b->data[i]));
        return 1;
    }
    static unsigned char wr_sel(spp_sec_tp* s, zor_ep_pc_dr_tp* b, unsigned int reg)
    {
        blocks(s);
        for (unsigned int i = 0; i < b->size && i < ZOR_EP_PC_DR_BATCH_MAX; ++i)
            run(reg_write(b->addr[i], b->data[i]));
        return reg_read(reg);
    }
    static BOOL wr_sel2(spp_sec_tp* s, zor_ep_pc_dr_tp* b, unsigned int first, unsigned int count,
                        unsigned char* buf)
    {
        blocks(s);
        for (unsigned int i = 0; i < b->size && i < ZOR_EP_PC_DR_BATCH_MAX; ++i)
            run(reg_write(b->addr[i], b->data[i]));
        burst(first, buf, count);
        return 0;
    }
    static BOOL link_data(spp_sec_tp* s, unsigned int addr, unsigned int value)
    {
        blocks(s);
        run(word_write(0xFF200014u, s->size / 3));
        run(word_write(addr, value));
        return 1;
    }
};

namespace {

const zor_ep_link_ops kInprocOps = {
    "probesim in-process",     InprocLinkCalls::init,        InprocLinkCalls::mem_test,
    InprocLinkCalls::reg_read, InprocLinkCalls::wr_reg,      InprocLinkCalls::burst,
    InprocLinkCalls::wr_mem,   InprocLinkCalls::block_write, InprocLinkCalls::block_read,
    InprocLinkCalls::mem_wr_2, InprocLinkCalls::wr_all,      InprocLinkCalls::wr_sel,
    InprocLinkCalls::wr_sel2,  InprocLinkCalls::link_data,
};

}  // namespace

InprocLink::InprocLink(Probe& probe) : engine_(probe)
{
    g_link = this;
}

InprocLink::~InprocLink()
{
    if (g_link == this) g_link = nullptr;
}

const zor_ep_link_ops* InprocLink::ops() const
{
    return &kInprocOps;
}

// ---- CH341 device ------------------------------------------------------------------------------

struct InprocCh341Calls {
    static int open(const char* name, int)
    {
        DeviceEvent ev{DeviceEvent::Open, {}, 0, name};
        g_dev->events.push_back(ev);
        g_dev_closed = false;
        return g_dev->fail_open ? -1 : 7;
    }
    static int write(int, const unsigned char* buf, int len)
    {
        DeviceEvent ev{DeviceEvent::Write, std::vector<uint8_t>(buf, buf + len), 0, {}};
        g_dev->events.push_back(ev);
        if (g_dev_closed) return -1;
        if (!g_dev->decoder_.feed(buf, (size_t)len)) g_dev_closed = true;
        g_dev->decoder_.end_of_write();
        if (g_dev->streamed) {
            std::vector<uint8_t> out = g_dev->decoder_.take_output();
            g_dev->replies_.insert(g_dev->replies_.end(), out.begin(), out.end());
        }
        if (g_dev->write_short >= 0) {
            int n = g_dev->write_short;
            g_dev->write_short = -1;
            return n;
        }
        return g_dev_closed ? -1 : len;
    }
    static int read_req(int, unsigned char* buf, int n)
    {
        DeviceEvent ev{DeviceEvent::ReadReq, {}, n, {}};
        if (!g_dev_closed) {
            const uint8_t req[2] = {0xAC, (uint8_t)n};
            if (!g_dev->decoder_.feed(req, 2)) g_dev_closed = true;
            g_dev->decoder_.end_of_write();
        }
        std::vector<uint8_t> out = g_dev->decoder_.take_output();
        int got = (int)out.size() < n ? (int)out.size() : n;
        for (int i = 0; i < got; ++i) buf[i] = out[(size_t)i];
        ev.bytes.assign(out.begin(), out.begin() + got);
        g_dev->events.push_back(ev);
        return g_dev_closed && got == 0 ? -1 : got;
    }
    static int collect(int, unsigned char* buf, int n)
    {
        std::vector<uint8_t>& r = g_dev->replies_;
        const int got = (int)r.size() < n ? (int)r.size() : n;
        for (int i = 0; i < got; ++i) buf[i] = r[(size_t)i];
        DeviceEvent ev{
            DeviceEvent::Collect, std::vector<uint8_t>(r.begin(), r.begin() + got), n, {}};
        r.erase(r.begin(), r.begin() + got);
        g_dev->events.push_back(ev);
        return got;
    }
    static void close(int)
    {
        if (g_dev != nullptr) g_dev->events.push_back(DeviceEvent{DeviceEvent::Close, {}, 0, {}});
    }
};

namespace {

const zor_ep_usb_dev_ops kInprocDev = {InprocCh341Calls::open,     InprocCh341Calls::write,
                                       InprocCh341Calls::read_req, nullptr,
                                       InprocCh341Calls::close,    nullptr};
const zor_ep_usb_dev_ops kInprocStreamedDev = {
    InprocCh341Calls::open,  InprocCh341Calls::write,  InprocCh341Calls::read_req, nullptr,
    InprocCh341Calls::close, InprocCh341Calls::collect};

}  // namespace

InprocCh341::InprocCh341(Probe& probe) : engine_(probe), decoder_(engine_)
{
    g_dev = this;
    g_dev_closed = false;
}

InprocCh341::~InprocCh341()
{
    if (g_dev == this) g_dev = nullptr;
}

const zor_ep_usb_dev_ops* InprocCh341::ops() const
{
    return streamed ? &kInprocStreamedDev : &kInprocDev;
}

std::vector<std::vector<uint8_t>> InprocCh341::writes() const
{
    std::vector<std::vector<uint8_t>> w;
    for (const DeviceEvent& e : events)
        if (e.kind == DeviceEvent::Write) w.push_back(e.bytes);
    return w;
}

}  // namespace probesim
