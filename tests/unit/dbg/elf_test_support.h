// Test support for the ELF reader and the section writer: a recording back-end that keeps
// every "M" request the dispatch layer hands it (and the bytes it would write), a slot set-up,
// and helpers for the process-wide symbol list.
#ifndef ZOR_TEST_ELF_SUPPORT_H
#define ZOR_TEST_ELF_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "zor_ep_dbg.h"
#include "zor_ep_global.h"
#include "zor_ep_parse_elf.h"
#include "zor_ep_parse_file.h"

namespace zor_test {

// One "M" request as received, split into its fields.
struct m_request {
    std::string text;
    std::string addr_digits;  // the address field as sent (8 or 16 digits)
    std::string len_digits;   // the length field as sent
    unsigned long long addr = 0;
    unsigned int len = 0;
    std::vector<unsigned char> data;
};

inline int hexval(char ch)
{
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// Installs itself as the back-end of every family; restores the previous tables when it ends.
class mem_recorder {
   public:
    std::vector<m_request> requests;
    std::map<unsigned long long, unsigned char> bytes;  // target memory as written
    int refuse_from = -1;                               // requests from this index on get "E01"
    bool malformed = false;                             // a request that did not parse

    mem_recorder()
    {
        // The reader writes its sections through the block writer, as in the driver.
        zor_ep_elf_set_section_writer(zor_ep_gen_gdb_perl_write);
        ops_.up_m = &up_m;
        active() = this;
        for (int f = 0; f < ZOR_EP_FAMILY_COUNT; ++f) saved_[f] = zor_ep_backend_install(f, &ops_);
    }
    ~mem_recorder()
    {
        for (int f = 0; f < ZOR_EP_FAMILY_COUNT; ++f) zor_ep_backend_install(f, saved_[f]);
        active() = nullptr;
    }
    mem_recorder(const mem_recorder&) = delete;
    mem_recorder& operator=(const mem_recorder&) = delete;

   private:
    zor_ep_backend_ops ops_{};
    const zor_ep_backend_ops* saved_[ZOR_EP_FAMILY_COUNT] = {};

    static mem_recorder*& active()
    {
        static mem_recorder* a = nullptr;
        return a;
    }

    static BOOL up_m(gdb_cmd* req)
    {
        mem_recorder* self = active();
        m_request r;
        r.text.assign(req->rec_buf, static_cast<size_t>(req->rec_len));
        const std::string& t = r.text;
        size_t comma = t.find(','), colon = t.find(':');
        if (t.empty() || t[0] != 'M' || comma == std::string::npos || colon == std::string::npos ||
            colon < comma) {
            self->malformed = true;
            zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
            return 1;
        }
        r.addr_digits = t.substr(1, comma - 1);
        r.len_digits = t.substr(comma + 1, colon - comma - 1);
        for (char ch : r.addr_digits) r.addr = r.addr * 16 + static_cast<unsigned>(hexval(ch));
        for (char ch : r.len_digits) r.len = r.len * 16 + static_cast<unsigned>(hexval(ch));
        const std::string hex = t.substr(colon + 1);
        if (hex.size() != 2u * r.len) self->malformed = true;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            r.data.push_back(static_cast<unsigned char>(hexval(hex[i]) * 16 + hexval(hex[i + 1])));
        const int index = static_cast<int>(self->requests.size());
        const bool refuse = self->refuse_from >= 0 && index >= self->refuse_from;
        if (!refuse)
            for (size_t i = 0; i < r.data.size(); ++i) self->bytes[r.addr + i] = r.data[i];
        self->requests.push_back(std::move(r));
        zor_ep_dbg_mes(req, refuse ? ZOR_EP_REPLY_E01 : ZOR_EP_REPLY_OK);
        return 1;
    }
};

// Frees the process-wide symbol list, so that each test starts from an empty one.
inline void clear_symbols()
{
    while (elf_sym_link_header != nullptr) {
        zor_ep_elf_sym* next = elf_sym_link_header->next;
        std::free(elf_sym_link_header);
        elf_sym_link_header = next;
    }
}

enum class slot_kind { mips, arm, riscv, aarch64 };

// Slot 0 with its defaults, owner of the probe, of the given family.
inline zor_ep_conf& reset_slot(slot_kind kind)
{
    acc_num = 0;
    zor_ep_conf_set_defaults(0);
    zor_ep_conf& c = config[0];
    c.is_mips = kind == slot_kind::mips;
    c.is_8051 = 0;
    c.is_riscv = kind == slot_kind::riscv;
    c.armv8_el_value = 1;
    for (auto& f : c.is_armv8_aarch64) f = 0;
    if (kind == slot_kind::aarch64) {
        c.is_armv8_arch = 1;
        c.is_armv8_aarch64[1] = 1;
    }
    c.wr_dbg2file = 0;
    c.error_no_exit = 1;
    c.quit_dead_without_input = 1;
    return c;
}

}  // namespace zor_test

#endif
