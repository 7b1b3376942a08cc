// probesim: the 8051 interpreter (see r8051_core.h).
#include "r8051_core.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace probesim {

namespace {

// Machine cycles per opcode (Intel's instruction table): 1 unless listed.
struct CycleTable {
    uint8_t c[256];
    constexpr CycleTable() : c()
    {
        for (unsigned i = 0; i < 256; ++i) c[i] = 1;
        for (unsigned i = 0x01; i < 0x100; i += 0x10) c[i] = 2;  // AJMP, ACALL
        const uint8_t two[] = {0x02, 0x12, 0x22, 0x32, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60,
                               0x70, 0x80, 0x73, 0x43, 0x53, 0x63, 0x72, 0x82, 0xA0, 0xB0,
                               0x92, 0x75, 0x83, 0x93, 0x85, 0x86, 0x87, 0x90, 0xA3, 0xA6,
                               0xA7, 0xC0, 0xD0, 0xD5, 0xE0, 0xE2, 0xE3, 0xF0, 0xF2, 0xF3};
        for (uint8_t op : two) c[op] = 2;
        for (unsigned i = 0x88; i <= 0x8F; ++i) c[i] = 2;  // MOV direct,Rn
        for (unsigned i = 0xA8; i <= 0xAF; ++i) c[i] = 2;  // MOV Rn,direct
        for (unsigned i = 0xB4; i <= 0xBF; ++i) c[i] = 2;  // CJNE
        for (unsigned i = 0xD8; i <= 0xDF; ++i) c[i] = 2;  // DJNZ Rn
        c[0x84] = c[0xA4] = 4;                             // DIV, MUL
    }
};
constexpr CycleTable kCycles;

inline bool parity(uint8_t v)
{
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return v & 1;
}

}  // namespace

R8051Core::R8051Core(unsigned banks, bool pmw)
    : banks_(banks < 1     ? 1
             : banks > 255 ? 255
                           : banks),
      pmw_(pmw)
{
    code.assign((size_t)(banks_ + 1) * 0x8000u, 0);
    xdata.assign((size_t)(banks_ + 1) * 0x8000u, 0);
    reset();
}

void R8051Core::reset()
{
    for (uint8_t& s : sfr) s = 0;
    sfr[kSfrSp - 0x80] = 0x07;
    sfr[kSfrP0 - 0x80] = sfr[kSfrP1 - 0x80] = sfr[kSfrP2 - 0x80] = sfr[kSfrP3 - 0x80] = 0xFF;
    sfr[kSfrCodeBank - 0x80] = sfr[kSfrXdataBank - 0x80] = 1;
    pc = 0;
    movx_ = Movx{};
}

unsigned R8051Core::execute(uint8_t opcode, uint8_t op1, uint8_t op2)
{
    const uint8_t bytes[3] = {opcode, op1, op2};
    inject_ = bytes;
    const uint64_t c = cycles, n = instructions;
    unsigned r = step();
    cycles = c;
    instructions = n;
    inject_ = nullptr;
    return r;
}

void R8051Core::set_dptr(uint16_t v)
{
    sfr[kSfrDph - 0x80] = (uint8_t)(v >> 8);
    sfr[kSfrDpl - 0x80] = (uint8_t)v;
}

void R8051Core::set_a(uint8_t v)
{
    sfr[kSfrAcc - 0x80] = v;
    uint8_t& p = sfr[kSfrPsw - 0x80];
    p = (uint8_t)((p & ~kPswP) | (parity(v) ? kPswP : 0));
}

void R8051Core::set_flag(uint8_t bit, bool on)
{
    uint8_t& p = sfr[kSfrPsw - 0x80];
    p = (uint8_t)(on ? p | bit : p & ~bit);
}

uint8_t R8051Core::read_direct(uint8_t addr) const
{
    return addr < 0x80 ? iram[addr] : sfr[addr - 0x80];
}

void R8051Core::write_direct(uint8_t addr, uint8_t value)
{
    if (addr < 0x80) {
        iram[addr] = value;
        return;
    }
    switch (addr) {
        case kSfrAcc:
            set_a(value);
            return;
        case kSfrPcon:
            if (!pmw_) value &= (uint8_t)~kPconPmw;
            break;
        default:
            break;
    }
    sfr[addr - 0x80] = value;
}

uint8_t R8051Core::read_movx(uint16_t addr) const
{
    return movx_to_code() ? code[code_index(addr)] : xdata[xdata_index(addr)];
}

void R8051Core::write_movx(uint16_t addr, uint8_t value)
{
    if (movx_to_code())
        code[code_index(addr)] = value;
    else
        xdata[xdata_index(addr)] = value;
}

bool R8051Core::read_bit(uint8_t bit) const
{
    uint8_t byte = bit < 0x80 ? iram[0x20 + (bit >> 3)] : sfr[(bit & 0xF8) - 0x80];
    return (byte >> (bit & 7)) & 1;
}

void R8051Core::write_bit(uint8_t bit, bool v)
{
    const uint8_t addr = bit < 0x80 ? (uint8_t)(0x20 + (bit >> 3)) : (uint8_t)(bit & 0xF8);
    const uint8_t m = (uint8_t)(1u << (bit & 7));
    const uint8_t old = read_direct(addr);
    write_direct(addr, (uint8_t)(v ? old | m : old & ~m));
}

void R8051Core::push(uint8_t v)
{
    uint8_t& s = sfr[kSfrSp - 0x80];
    ++s;
    iram[s] = v;
}

uint8_t R8051Core::pop()
{
    uint8_t& s = sfr[kSfrSp - 0x80];
    uint8_t v = iram[s];
    --s;
    return v;
}

void R8051Core::add(uint8_t v, bool carry)
{
    const unsigned acc = a(), c = carry ? 1 : 0;
    const unsigned sum = acc + v + c;
    const bool c6 = ((acc & 0x7F) + (v & 0x7F) + c) > 0x7F;
    set_flag(kPswCy, sum > 0xFF);
    set_flag(kPswAc, ((acc & 0x0F) + (v & 0x0F) + c) > 0x0F);
    set_flag(kPswOv, c6 != (sum > 0xFF));
    set_a((uint8_t)sum);
}

void R8051Core::subb(uint8_t v)
{
    const int acc = a(), c = cy() ? 1 : 0;
    const int diff = acc - v - c;
    const bool b6 = ((acc & 0x7F) - (v & 0x7F) - c) < 0;
    set_flag(kPswCy, diff < 0);
    set_flag(kPswAc, ((acc & 0x0F) - (v & 0x0F) - c) < 0);
    set_flag(kPswOv, b6 != (diff < 0));
    set_a((uint8_t)diff);
}

unsigned R8051Core::step()
{
    movx_.happened = false;
    const uint8_t op = inject_ != nullptr ? inject_[0] : code_at(pc);
    if (op == kTrapOpcode) return 0;
    if (inject_ != nullptr)
        inject_pos_ = 1;
    else
        ++pc;
    const unsigned cyc = kCycles.c[op];
    cycles += cyc;
    ++instructions;
    const unsigned low = op & 0x0F;
    // The operand of the low-nibble forms 5..F: direct, @R0, @R1, R0..R7.
    auto operand_addr = [&](bool* indirect) -> uint8_t {
        *indirect = low == 6 || low == 7;
        if (low == 5) return fetch();
        if (*indirect) return rn(low - 6);
        return (uint8_t)((psw() & kPswRs) + (low - 8));
    };
    auto read_op = [&]() -> uint8_t {  // for low nibble 4..F: #data, direct, @Ri, Rn
        if (low == 4) return fetch();
        bool ind;
        uint8_t ad = operand_addr(&ind);
        if (low == 5) return read_direct(ad);
        return iram[ad];
    };
    auto write_op = [&](uint8_t ad, bool direct, uint8_t v) {
        if (direct)
            write_direct(ad, v);
        else
            iram[ad] = v;
    };

    if ((op & 0x1F) == 0x01) {  // AJMP
        uint8_t lo = fetch();
        pc = (uint16_t)((pc & 0xF800) | ((op >> 5) << 8) | lo);
        return cyc;
    }
    if ((op & 0x1F) == 0x11) {  // ACALL
        uint8_t lo = fetch();
        push((uint8_t)pc);
        push((uint8_t)(pc >> 8));
        pc = (uint16_t)((pc & 0xF800) | ((op >> 5) << 8) | lo);
        return cyc;
    }
    const uint8_t hi = op >> 4;
    if (low >= 4 && hi >= 2 && hi <= 6) {
        // ADD, ADDC, ORL A, ANL A, XRL A with #data, direct, @Ri, Rn
        {
            uint8_t v = read_op();
            switch (hi) {
                case 2:
                    add(v, false);
                    break;
                case 3:
                    add(v, cy());
                    break;
                case 4:
                    set_a(a() | v);
                    break;
                case 5:
                    set_a(a() & v);
                    break;
                default:
                    set_a(a() ^ v);
                    break;
            }
            return cyc;
        }
    }
    if (hi == 9 && low >= 4) {  // SUBB
        subb(read_op());
        return cyc;
    }
    if (low >= 5) {
        bool ind = false;
        switch (hi) {
            case 0x0: {  // INC
                uint8_t ad = operand_addr(&ind);
                if (low == 5)
                    write_direct(ad, (uint8_t)(read_direct(ad) + 1));
                else
                    ++iram[ad];
                return cyc;
            }
            case 0x1: {  // DEC
                uint8_t ad = operand_addr(&ind);
                if (low == 5)
                    write_direct(ad, (uint8_t)(read_direct(ad) - 1));
                else
                    --iram[ad];
                return cyc;
            }
            case 0x7: {  // MOV dest,#data
                uint8_t ad = operand_addr(&ind);
                write_op(ad, low == 5, fetch());
                return cyc;
            }
            case 0x8: {  // MOV direct,src (0x85: MOV direct,direct: source first)
                uint8_t v;
                if (low == 5) {
                    v = read_direct(fetch());
                } else {
                    uint8_t ad = operand_addr(&ind);
                    v = iram[ad];
                }
                write_direct(fetch(), v);
                return cyc;
            }
            case 0xA: {  // MOV dest,direct (0xA5 is the trap, handled above)
                uint8_t ad = operand_addr(&ind);
                iram[ad] = read_direct(fetch());
                return cyc;
            }
            case 0xB: {  // CJNE A,direct / @Ri,#data / Rn,#data
                uint8_t x, y;
                if (low == 5) {
                    y = read_direct(fetch());
                    x = a();
                } else {
                    uint8_t ad = operand_addr(&ind);
                    x = iram[ad];
                    y = fetch();
                }
                uint8_t off = fetch();
                set_flag(kPswCy, x < y);
                if (x != y) rel(off);
                return cyc;
            }
            case 0xC: {  // XCH A,src
                uint8_t ad = operand_addr(&ind);
                uint8_t v = low == 5 ? read_direct(ad) : iram[ad];
                write_op(ad, low == 5, a());
                set_a(v);
                return cyc;
            }
            case 0xD: {
                if (low == 6 || low == 7) {  // XCHD A,@Ri
                    uint8_t ad = rn(low - 6);
                    uint8_t v = iram[ad];
                    iram[ad] = (uint8_t)((v & 0xF0) | (a() & 0x0F));
                    set_a((uint8_t)((a() & 0xF0) | (v & 0x0F)));
                    return cyc;
                }
                // DJNZ direct,rel / Rn,rel
                uint8_t ad = operand_addr(&ind);
                uint8_t v;
                if (low == 5) {
                    v = (uint8_t)(read_direct(ad) - 1);
                    write_direct(ad, v);
                } else {
                    v = --iram[ad];
                }
                uint8_t off = fetch();
                if (v) rel(off);
                return cyc;
            }
            case 0xE: {  // MOV A,src
                uint8_t ad = operand_addr(&ind);
                set_a(low == 5 ? read_direct(ad) : iram[ad]);
                return cyc;
            }
            case 0xF: {  // MOV dest,A
                uint8_t ad = operand_addr(&ind);
                write_op(ad, low == 5, a());
                return cyc;
            }
            default:
                break;
        }
    }
    switch (op) {
        case 0x00:  // NOP
            return cyc;
        case 0x02: {  // LJMP
            uint8_t h = fetch(), l = fetch();
            pc = (uint16_t)(h << 8 | l);
            return cyc;
        }
        case 0x12: {  // LCALL
            uint8_t h = fetch(), l = fetch();
            push((uint8_t)pc);
            push((uint8_t)(pc >> 8));
            pc = (uint16_t)(h << 8 | l);
            return cyc;
        }
        case 0x22:    // RET
        case 0x32: {  // RETI
            uint8_t h = pop(), l = pop();
            pc = (uint16_t)(h << 8 | l);
            return cyc;
        }
        case 0x03:  // RR A
            set_a((uint8_t)(a() >> 1 | a() << 7));
            return cyc;
        case 0x13: {  // RRC A
            bool c = a() & 1;
            set_a((uint8_t)(a() >> 1 | (cy() ? 0x80 : 0)));
            set_flag(kPswCy, c);
            return cyc;
        }
        case 0x23:  // RL A
            set_a((uint8_t)(a() << 1 | a() >> 7));
            return cyc;
        case 0x33: {  // RLC A
            bool c = a() & 0x80;
            set_a((uint8_t)(a() << 1 | (cy() ? 1 : 0)));
            set_flag(kPswCy, c);
            return cyc;
        }
        case 0x04:
            set_a((uint8_t)(a() + 1));
            return cyc;
        case 0x14:
            set_a((uint8_t)(a() - 1));
            return cyc;
        case 0x10: {  // JBC bit,rel
            uint8_t bit = fetch(), off = fetch();
            if (read_bit(bit)) {
                write_bit(bit, false);
                rel(off);
            }
            return cyc;
        }
        case 0x20:
        case 0x30: {  // JB, JNB
            uint8_t bit = fetch(), off = fetch();
            if (read_bit(bit) == (op == 0x20)) rel(off);
            return cyc;
        }
        case 0x40:
        case 0x50: {  // JC, JNC
            uint8_t off = fetch();
            if (cy() == (op == 0x40)) rel(off);
            return cyc;
        }
        case 0x60:
        case 0x70: {  // JZ, JNZ
            uint8_t off = fetch();
            if ((a() == 0) == (op == 0x60)) rel(off);
            return cyc;
        }
        case 0x80:  // SJMP
            rel(fetch());
            return cyc;
        case 0x42:
        case 0x52:
        case 0x62: {  // ORL/ANL/XRL direct,A
            uint8_t ad = fetch(), v = read_direct(ad);
            v = op == 0x42   ? (uint8_t)(v | a())
                : op == 0x52 ? (uint8_t)(v & a())
                             : (uint8_t)(v ^ a());
            write_direct(ad, v);
            return cyc;
        }
        case 0x43:
        case 0x53:
        case 0x63: {  // ORL/ANL/XRL direct,#data
            uint8_t ad = fetch(), d = fetch(), v = read_direct(ad);
            v = op == 0x43 ? (uint8_t)(v | d) : op == 0x53 ? (uint8_t)(v & d) : (uint8_t)(v ^ d);
            write_direct(ad, v);
            return cyc;
        }
        case 0x72: {  // ORL C,bit (the bit address is fetched whatever the carry)
            const bool b = read_bit(fetch());
            set_flag(kPswCy, cy() || b);
            return cyc;
        }
        case 0xA0: {  // ORL C,/bit (the bit address is fetched whatever the carry)
            const bool b = !read_bit(fetch());
            set_flag(kPswCy, cy() || b);
            return cyc;
        }
        case 0x82: {  // ANL C,bit (the bit address is fetched whatever the carry)
            const bool b = read_bit(fetch());
            set_flag(kPswCy, cy() && b);
            return cyc;
        }
        case 0xB0: {  // ANL C,/bit (the bit address is fetched whatever the carry)
            const bool b = !read_bit(fetch());
            set_flag(kPswCy, cy() && b);
            return cyc;
        }
        case 0x73:  // JMP @A+DPTR
            pc = (uint16_t)(dptr() + a());
            return cyc;
        case 0x74:  // MOV A,#data
            set_a(fetch());
            return cyc;
        case 0x83:  // MOVC A,@A+PC
            set_a(code_at((uint16_t)(pc + a())));
            return cyc;
        case 0x93:  // MOVC A,@A+DPTR
            set_a(code_at((uint16_t)(dptr() + a())));
            return cyc;
        case 0x84: {  // DIV AB
            uint8_t x = a(), y = b();
            set_flag(kPswCy, false);
            if (y == 0) {
                set_flag(kPswOv, true);
                return cyc;
            }
            set_flag(kPswOv, false);
            set_a((uint8_t)(x / y));
            sfr[kSfrB - 0x80] = (uint8_t)(x % y);
            return cyc;
        }
        case 0xA4: {  // MUL AB
            unsigned prod = (unsigned)a() * b();
            set_flag(kPswCy, false);
            set_flag(kPswOv, prod > 0xFF);
            set_a((uint8_t)prod);
            sfr[kSfrB - 0x80] = (uint8_t)(prod >> 8);
            return cyc;
        }
        case 0x90: {  // MOV DPTR,#data16
            uint8_t h = fetch(), l = fetch();
            set_dptr((uint16_t)(h << 8 | l));
            return cyc;
        }
        case 0x92:  // MOV bit,C
            write_bit(fetch(), cy());
            return cyc;
        case 0xA2:  // MOV C,bit
            set_flag(kPswCy, read_bit(fetch()));
            return cyc;
        case 0xA3:  // INC DPTR
            set_dptr((uint16_t)(dptr() + 1));
            return cyc;
        case 0xB2: {  // CPL bit
            uint8_t bit = fetch();
            write_bit(bit, !read_bit(bit));
            return cyc;
        }
        case 0xB3:
            set_flag(kPswCy, !cy());
            return cyc;
        case 0xC2:
            write_bit(fetch(), false);
            return cyc;
        case 0xC3:
            set_flag(kPswCy, false);
            return cyc;
        case 0xD2:
            write_bit(fetch(), true);
            return cyc;
        case 0xD3:
            set_flag(kPswCy, true);
            return cyc;
        case 0xB4: {  // CJNE A,#data,rel
            uint8_t d = fetch(), off = fetch();
            set_flag(kPswCy, a() < d);
            if (a() != d) rel(off);
            return cyc;
        }
        case 0xC0:  // PUSH direct
            push(read_direct(fetch()));
            return cyc;
        case 0xD0: {  // POP direct
            uint8_t ad = fetch();
            write_direct(ad, pop());
            return cyc;
        }
        case 0xC4:  // SWAP A
            set_a((uint8_t)(a() << 4 | a() >> 4));
            return cyc;
        case 0xD4: {  // DA A
            unsigned v = a();
            bool c = cy();
            if ((v & 0x0F) > 9 || (psw() & kPswAc)) {
                v += 6;
                if (v > 0xFF) c = true;
                v &= 0xFF;
            }
            if ((v >> 4) > 9 || c) {
                v += 0x60;
                if (v > 0xFF) c = true;
                v &= 0xFF;
            }
            set_flag(kPswCy, c);
            set_a((uint8_t)v);
            return cyc;
        }
        case 0xE4:  // CLR A
            set_a(0);
            return cyc;
        case 0xF4:  // CPL A
            set_a((uint8_t)~a());
            return cyc;
        case 0xE0:
        case 0xE2:
        case 0xE3:
        case 0xF0:
        case 0xF2:
        case 0xF3: {  // MOVX
            const uint16_t ad =
                (op & 0x0F) == 0 ? dptr() : (uint16_t)(sfr[kSfrP2 - 0x80] << 8 | rn(op & 1));
            movx_.happened = true;
            movx_.write = op >= 0xF0;
            movx_.code = movx_to_code();
            movx_.index = movx_.code ? code_index(ad) : xdata_index(ad);
            if (movx_.write)
                write_movx(ad, a());
            else
                set_a(read_movx(ad));
            return cyc;
        }
        default:
            break;
    }
    return cyc;  // not reached: every opcode is decoded above
}

// ---- Intel HEX ---------------------------------------------------------------------------------

bool R8051Core::load_hex(const std::string& path, std::string* err)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *err = path + ": cannot be read";
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    if (!load_hex_text(ss.str(), err)) {
        *err = path + ":" + *err;
        return false;
    }
    return true;
}

bool R8051Core::load_hex_text(const std::string& text, std::string* err)
{
    auto hexval = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::istringstream in(text);
    std::string line;
    unsigned n = 0;
    bool ended = false;
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> pieces;
    while (std::getline(in, line)) {
        ++n;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty() || ended) continue;
        auto fail = [&](const char* why) {
            *err = std::to_string(n) + ": " + why;
            return false;
        };
        if (line[0] != ':' || line.size() < 11 || (line.size() - 1) % 2)
            return fail("not a HEX record");
        std::vector<uint8_t> rec;
        for (size_t i = 1; i + 1 < line.size(); i += 2) {
            int h = hexval(line[i]), l = hexval(line[i + 1]);
            if (h < 0 || l < 0) return fail("not a HEX record");
            rec.push_back((uint8_t)(h << 4 | l));
        }
        if (rec.size() != (size_t)rec[0] + 5)
            return fail("the byte count does not match the record");
        uint8_t sum = 0;
        for (uint8_t b : rec) sum = (uint8_t)(sum + b);
        if (sum != 0) return fail("bad checksum");
        const unsigned count = rec[0], addr = (unsigned)rec[1] << 8 | rec[2], type = rec[3];
        if (type == 1) {
            ended = true;
            continue;
        }
        if (type != 0) return fail("a record past 64 KB (extended address) is not taken");
        if (addr + count > 0x10000) return fail("a record past 64 KB");
        pieces.push_back(
            {(uint16_t)addr, std::vector<uint8_t>(rec.begin() + 4, rec.begin() + 4 + count)});
    }
    for (auto& p : pieces)
        for (size_t i = 0; i < p.second.size(); ++i)
            code[bank_index((uint16_t)(p.first + i), 1)] = p.second[i];
    return true;
}

}  // namespace probesim
