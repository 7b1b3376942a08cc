// The 8051 services the console commands use (see the header).
#include "zor_ep_parse_8051.h"

#include <cstring>

#include "zor_ep_parse_util.h"

zor_ep_parse_8051_bank_regs& zor_ep_parse_8051_regs(void)
{
    static zor_ep_parse_8051_bank_regs regs{};
    return regs;
}

void zor_ep_8051_cmd_addr(const char* cmd, unsigned long long* addr, unsigned int bank)
{
    if (cmd == nullptr || addr == nullptr) return;
    const size_t n = std::strlen(cmd);
    const char last = n > 0 ? static_cast<char>(cmd[n - 1] | 0x20) : '\0';
    const unsigned int offset = static_cast<unsigned int>(*addr) & 0xFFFFu;
    static constexpr std::string_view kPlain[] = {"ew", "eh", "eb", "rw", "mw", "dw"};
    const bool plain = zor_ep_parse_word_in(cmd, kPlain);
    if (!plain && (last == 'x' || last == 'c')) {
        unsigned int tag = bank & 0xFFu;
        if (tag == 0x80 || (tag == 0x81 && offset < 0x8000)) tag = 0;
        const unsigned int space = last == 'x' ? 0x01u : 0xFFu;
        *addr = (space << 24) | (tag << 16) | offset;
    } else if (plain || last == 'i') {
        *addr = 0xF3000000u | offset;
    } else {
        *addr &= 0xFFFFFFFFu;
    }
}
