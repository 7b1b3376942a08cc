// probesim: the probe's 8051 engines (see r8051_engine.h).
#include "r8051_engine.h"

#include <vector>

#include "probe.h"

namespace probesim {

namespace {

constexpr uint32_t kLowMem = 0x10000;  // the 16-bit probe addresses of the 8051 areas

std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    size_t from = 0;
    while (true) {
        size_t at = s.find(sep, from);
        out.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return out;
        from = at + 1;
    }
}

}  // namespace

bool is_r8051_target(const std::string& text)
{
    const size_t colon = text.find(':');
    return colon != std::string::npos && text.compare(colon + 1, 5, "r8051") == 0 &&
           (text.size() == colon + 6 || text[colon + 6] == ',');
}

bool parse_r8051_target(const std::string& text, unsigned* tap, R8051Config* cfg, std::string* err)
{
    auto fail = [&](const std::string& why) {
        if (err) *err = why;
        return false;
    };
    const size_t colon = text.find(':');
    unsigned long n = 0;
    if (colon == std::string::npos || !parse_number(text.substr(0, colon), &n) || n > 15)
        return fail("'" + text + "' is not TAP:r8051[,key=value]... with a TAP index 0..15");
    *tap = (unsigned)n;
    R8051Config c;
    std::vector<std::string> words = split(text.substr(colon + 1), ',');
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        const size_t eq = w.find('=');
        if (eq == std::string::npos) return fail("'" + w + "' is not key=value");
        const std::string key = w.substr(0, eq), val = w.substr(eq + 1);
        if (key == "ihx") {
            if (val.empty()) return fail("ihx needs a path");
            c.ihx = val;
            continue;
        }
        if (!parse_number(val, &n)) return fail(key + " needs a number, not '" + val + "'");
        if (key == "comparators" && n <= 8)
            c.comparators = (unsigned)n;
        else if (key == "pmw" && n <= 1)
            c.pmw = n != 0;
        else if (key == "banks" && n >= 1 && n <= 255)
            c.banks = (unsigned)n;
        else if (key == "idcode" && n <= 0xFFFFFFFFul)
            c.idcode = (uint32_t)n;
        else if (key == "ir" && n >= 4 && n <= 32)
            c.ir_len = (unsigned)n;
        else
            return fail("'" + w + "' is not an r8051 key (" + r8051_target_help() + ")");
    }
    *cfg = c;
    return true;
}

std::string r8051_target_help()
{
    return "TAP:r8051[,ihx=PATH][,comparators=0..8][,pmw=0|1][,banks=1..255][,idcode=HEX]"
           "[,ir=4..32]";
}

uint8_t R8051Engine::reg(unsigned r) const
{
    return p_.peek_reg(r);
}

bool R8051Engine::active() const
{
    return (reg(kRegMode) & kMode8051) != 0 && p_.has_r8051();
}

R8051Tap* R8051Engine::tap() const
{
    const unsigned index = reg(kRegTapNum) & 0x0F;
    Chain& chain = p_.scan().chain;
    if (index >= chain.size()) return nullptr;
    return dynamic_cast<R8051Tap*>(&chain.tap(index));
}

bool R8051Engine::read_reg(unsigned r, uint8_t* value) const
{
    if (r != 12 || !active()) return false;
    *value = status_;
    return true;
}

bool R8051Engine::write_reg(unsigned r, uint8_t old, uint8_t value)
{
    if (!active()) return false;
    switch (r) {
        case kRegCmdCtl:
            // 0x50, the data, then 0x51: the continuous two-part scan; other commands are the
            // scan engine's.
            if ((value & 0x51) == 0x51 && !(old & 1)) {
                continuous_scan();
                return true;
            }
            return false;
        case 16:
            if (value == 0x40 && old != 0x40)
                run_list();
            else if (value == 0)
                status_ = 0;
            return true;
        case 1:
            if (reg(16) == 0x40) return true;  // part of a sequencer run
            if (value == 5 || value == 6)
                transfer(true);
            else if (value == 1 || value == 2)
                transfer(false);
            else
                status_ = 0;
            return true;
        case 12:
            status_ = value;
            return true;
        default:
            return false;
    }
}

void R8051Engine::continuous_scan()
{
    uint32_t word = 0;
    for (unsigned i = 0; i < 4; ++i) word |= (uint32_t)reg(kRegTdi + i) << (8 * i);
    unsigned n = reg(kRegDrLen);
    if (n == 0 || n > 32) n = 32;
    R8051Tap* t = tap();
    uint32_t cap = 0;
    if (t != nullptr && t->instruction() == R8051Tap::kOcdsIr) cap = t->access(word, n);
    cap <<= 32 - n;  // the captured value stands at the top of the read register
    for (unsigned i = 0; i < 4; ++i) p_.set_reg_cell(kRegRdBuf + i, (uint8_t)(cap >> (8 * i)));
    p_.set_status(kStDone);
}

void R8051Engine::run_list()
{
    ++lists_;
    if (knobs.seq_hang) {
        status_ = 0;
        return;
    }
    if (knobs.seq_abort) {
        status_ = kR8051Abort;
        return;
    }
    R8051Tap* t = tap();
    uint32_t at = (uint32_t)reg(8) | (uint32_t)reg(9) << 8;
    uint32_t res = (uint32_t)reg(4) | (uint32_t)reg(5) << 8;
    const uint8_t fail = kR8051Abort | kR8051Error;
    if (t == nullptr) {
        status_ = fail;
        return;
    }
    while (true) {
        if (at + 4 > kLowMem) {  // the list runs past probe memory
            status_ = fail;
            return;
        }
        const uint32_t w = p_.peek_word(at);
        at += 4;
        const unsigned r = (w >> 1) & 0x7F, len = ocds_len(r);
        if (len == 0) {  // not an OCDS register
            status_ = fail;
            return;
        }
        const uint32_t cap = t->access(w, len);
        if (w & 1) {
            if (res + 4 > kLowMem) {
                status_ = fail;
                return;
            }
            p_.poke_word(res, len >= 32 ? cap : cap << (32 - len));
            res += 4;
        }
        if (len < 24 && (w >> 24) & 1) break;  // the end word
    }
    status_ = kR8051Done;
}

void R8051Engine::transfer(bool write)
{
    R8051Tap* t = tap();
    const uint8_t mac = t != nullptr ? t->mac() : 0;
    if (t == nullptr || (write ? mac != 2 && mac != 3 : mac != 4 && mac != 5)) {
        status_ = kR8051Done | kR8051Error;
        return;
    }
    uint32_t count = 0, addr = 0;
    const unsigned cregs[4] = {2, 3, 32, 33};
    for (unsigned i = 0; i < 4; ++i) {
        count |= (uint32_t)reg(cregs[i]) << (8 * i);
        addr |= (uint32_t)reg(8 + i) << (8 * i);
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* b = p_.mem_byte(addr + i);
        if (b == nullptr) {  // past probe memory: the transfer stops there
            status_ = kR8051Done | kR8051Error;
            return;
        }
        if (write)
            t->memacc_write(*b);
        else
            *b = t->memacc_read();
    }
    status_ = (uint8_t)(kR8051Done | knobs.mem_error);
}

}  // namespace probesim
