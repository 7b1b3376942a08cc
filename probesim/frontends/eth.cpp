// probesim: decoder of the Ethernet link's packets.
#include "eth.h"

#include <string>

namespace probesim {

namespace {

uint32_t le32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

}  // namespace

bool EthDecoder::feed(const uint8_t* bytes, size_t n)
{
    in_.insert(in_.end(), bytes, bytes + n);
    size_t pos = 0;
    bool ok = true;
    while (ok && pos < in_.size()) {
        const uint8_t* p = in_.data() + pos;
        const size_t avail = in_.size() - pos;
        size_t len = 0;
        switch (p[0]) {
            case kWordRead:
                len = 5;
                break;
            case kWordWrite:
                len = 9;
                break;
            case kRegRead:
                len = 2;
                break;
            case kRegWrite:
                len = 3;
                break;
            case kBlockRead:
                len = 7;
                break;
            case kBlockWrite:
                if (avail < 7) break;
                len = 7 + ((size_t)p[5] | ((size_t)p[6] << 8));
                break;
            default:
                engine_.protocol_error("unknown command code " + std::to_string(p[0]));
                ok = false;
                continue;
        }
        if (len == 0 || avail < len) break;  // the rest of the packet is still on its way
        Command cmd;
        cmd.code = p[0];
        cmd.raw.assign(p, p + len);
        switch (cmd.code) {
            case kWordRead:
                cmd.addr = le32(p + 1);
                break;
            case kWordWrite:
                cmd.addr = le32(p + 1);
                cmd.value = le32(p + 5);
                break;
            case kRegRead:
                cmd.addr = p[1];
                break;
            case kRegWrite:
                cmd.addr = p[1];
                cmd.value = p[2];
                break;
            case kBlockWrite:
                cmd.addr = le32(p + 1);
                cmd.count = (uint32_t)p[5] | ((uint32_t)p[6] << 8);
                cmd.data.assign(p + 7, p + len);
                break;
            case kBlockRead:
                cmd.addr = le32(p + 1);
                cmd.count = (uint32_t)p[5] | ((uint32_t)p[6] << 8);
                break;
            default:
                break;
        }
        pos += len;
        ok = engine_.execute(cmd, out_, true);
    }
    in_.erase(in_.begin(), in_.begin() + (long)pos);
    return ok;
}

std::vector<uint8_t> EthDecoder::take_output()
{
    std::vector<uint8_t> out;
    out.swap(out_);
    return out;
}

}  // namespace probesim
