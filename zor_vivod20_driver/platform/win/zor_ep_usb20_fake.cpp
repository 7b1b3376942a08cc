// The in-process USB 2.0 device of the link's unit tests.
#include "zor_ep_usb20_fake.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

constexpr zor_ep_usb20_ep_info kList[] = {
    {0x00, 0, 64}, {0x02, 2, 0x20100}, {0x04, 2, 0x20100}, {0x86, 2, 0x20100}, {0x88, 2, 0x20100},
};

uint32_t le32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

}  // namespace

zor_ep_usb20_fake::zor_ep_usb20_fake()
{
    open_ = true;  // made with device 0 open, as the class library's object is
}

uint32_t zor_ep_usb20_fake::word(uint32_t addr) const
{
    auto it = mem.find(addr & ~3u);
    return it == mem.end() ? 0 : it->second;
}

std::vector<zor_ep_usb20_fake::xfer> zor_ep_usb20_fake::of(kind k) const
{
    std::vector<xfer> out;
    for (const xfer& x : log)
        if (x.what == k) out.push_back(x);
    return out;
}

BOOL zor_ep_usb20_fake::open(int index)
{
    log.push_back({OPEN, index, 0, 0, 0, 0, {}, opens});
    open_ = opens && index >= 0 && index < devices;
    return open_;
}

BOOL zor_ep_usb20_fake::endpoint(int ep, zor_ep_usb20_ep_info* info)
{
    if (!open_ || ep < 0 || ep >= endpoints || ep >= (int)(sizeof kList / sizeof kList[0]))
        return FALSE;
    *info = kList[ep];
    return TRUE;
}

void zor_ep_usb20_fake::reset()
{
    log.push_back({RESET, 0, 0, 0, 0, 0, {}, true});
    pending_.clear();
}

void zor_ep_usb20_fake::cycle_port()
{
    log.push_back({CYCLE, 0, 0, 0, 0, 0, {}, true});
    open_ = false;
}

void zor_ep_usb20_fake::close()
{
    log.push_back({CLOSE, 0, 0, 0, 0, 0, {}, true});
    open_ = false;
}

void zor_ep_usb20_fake::abort(int ep)
{
    log.push_back({ABORT, ep, 0, 0, 0, 0, {}, true});
}

bool zor_ep_usb20_fake::fails_now()
{
    ++counted_;
    return std::find(fail_at.begin(), fail_at.end(), counted_) != fail_at.end();
}

// A command packet on bulk OUT: register writes and memory writes take effect, reads prepare
// the data phase.
void zor_ep_usb20_fake::take_packet(const uint8_t* p, long n)
{
    if (n >= 4 && p[1] == 0x00) {
        const unsigned count = p[2];
        if (n != (long)(2 * count + 4)) return;
        if (p[0] == 0x1D) {
            for (unsigned i = 0; i < count; ++i) regs[p[3 + 2 * i]] = p[4 + 2 * i];
        } else if (p[0] == 0x1C) {
            pending_.clear();
            for (unsigned i = 0; i < count; ++i) {
                uint8_t v = regs[p[3 + 2 * i]];
                if (p[3 + 2 * i] == 24) v ^= reg24_flip;
                pending_.push_back(v);
                pending_.push_back(0);
            }
        }
        return;
    }
    if (n >= 10 && p[1] == 0x80) {
        const uint32_t addr = le32(p + 2), count = le32(p + 6);
        if (p[0] == 0x1D) {
            if (n != (long)(10 + 4 * (uint64_t)count)) return;
            for (uint32_t i = 0; i < count; ++i) mem[(addr + 4 * i) & ~3u] = le32(p + 10 + 4 * i);
        } else if (p[0] == 0x1C && n == 10) {
            pending_.clear();
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t a = addr + 4 * i;
                uint32_t v = word(a);
                if (corrupt_addr != 0 && a == corrupt_addr) v = ~v;
                for (int b = 0; b < 4; ++b) pending_.push_back((uint8_t)(v >> (8 * b)));
            }
        }
    }
}

void zor_ep_usb20_fake::done()
{
    if (yield_each) std::this_thread::yield();
}

BOOL zor_ep_usb20_fake::bulk(int ep, unsigned char* buf, long* len, unsigned int)
{
    struct after {
        zor_ep_usb20_fake* f;
        ~after() { f->done(); }
    } yield_after{this};
    std::lock_guard<std::recursive_mutex> lock(mu_);
    const bool in =
        ep >= 0 && ep < (int)(sizeof kList / sizeof kList[0]) && (kList[ep].address & 0x80) != 0;
    xfer x = {in ? BULK_IN : BULK_OUT, ep, 0, 0, 0, *len, {}, false};
    const bool fail = fails_now() || !open_ || ep <= 0 || ep >= endpoints;
    if (fail) {
        *len = 0;
        log.push_back(x);
        return FALSE;
    }
    if (!in) {
        x.data.assign(buf, buf + *len);
        take_packet(buf, *len);
    } else {
        long n = std::min<long>(*len, (long)pending_.size());
        if (in_limit >= 0) n = std::min(n, in_limit);
        std::memcpy(buf, pending_.data(), (size_t)n);
        x.data.assign(buf, buf + n);
        pending_.erase(pending_.begin(), pending_.begin() + n);
        *len = n;
    }
    x.ok = true;
    log.push_back(x);
    return TRUE;
}

BOOL zor_ep_usb20_fake::control(const zor_ep_usb20_setup& s, unsigned char* buf, long* len,
                                unsigned int)
{
    struct after {
        zor_ep_usb20_fake* f;
        ~after() { f->done(); }
    } yield_after{this};
    std::lock_guard<std::recursive_mutex> lock(mu_);
    xfer x = {CONTROL, 0, s.request, s.value, s.index, *len, {}, false};
    if (fails_now() || !open_) {
        *len = 0;
        log.push_back(x);
        return FALSE;
    }
    if (*len > 0) {
        std::memset(buf, 0, (size_t)*len);
        buf[0] = s.request;
    }
    if (s.request == 0xBB) {
        int tdo = 0;
        for (int i = 0; i < 8; ++i) {
            const unsigned v = i < 4 ? s.value : s.index;
            const uint8_t step = (uint8_t)((v >> (4 * (i % 4))) & 0x0F);
            if (pin_step) tdo = pin_step(step);
        }
        if (*len > 1) buf[1] = (unsigned char)(tdo ? 0x04 : 0x00);
    }
    x.data.assign(buf, buf + *len);
    x.ok = true;
    log.push_back(x);
    return TRUE;
}
