// probesim: an 8051 core, a plain interpreter of the MCS-51 instruction set (Intel's MCS-51
// family user's manual: instructions, PSW flags, the SFR map, internal and indirect RAM,
// MOVC and MOVX), with the code and xdata banking and the program-memory write of the
// debugged core. The opcode 0xA5 is the debug unit's trap: the core stops in front of it.
#ifndef PROBESIM_R8051_CORE_H
#define PROBESIM_R8051_CORE_H

#include <cstdint>
#include <string>
#include <vector>

namespace probesim {

// SFR addresses the core gives a meaning to.
enum R8051Sfr : uint8_t {
    kSfrP0 = 0x80,
    kSfrSp = 0x81,
    kSfrDpl = 0x82,
    kSfrDph = 0x83,
    kSfrPcon = 0x87,
    kSfrP1 = 0x90,
    kSfrCodeBank = 0x94,   // bank of code offsets 0x8000..0xFFFF
    kSfrXdataBank = 0x95,  // bank of xdata offsets 0x8000..0xFFFF
    kSfrP2 = 0xA0,
    kSfrP3 = 0xB0,
    kSfrPsw = 0xD0,
    kSfrAcc = 0xE0,
    kSfrB = 0xF0,
};
// PSW bits.
enum : uint8_t { kPswP = 0x01, kPswOv = 0x04, kPswRs = 0x18, kPswAc = 0x40, kPswCy = 0x80 };
constexpr uint8_t kTrapOpcode = 0xA5;
constexpr uint8_t kPconPmw = 0x10;  // PCON bit 4: MOVX reaches program memory

class R8051Core {
   public:
    // `banks`: the banks a window of 0x8000..0xFFFF can show (1..255; memory holds banks + 1
    // pieces of 32 KB, piece 0 the common area); `pmw`: the core implements program-memory
    // write (PCON bit 4 writable).
    explicit R8051Core(unsigned banks = 2, bool pmw = true);

    // Reset: PC 0, the SFRs to their reset values (SP 7, ports 0xFF, both bank registers 1);
    // internal RAM and memories keep their contents.
    void reset();

    // ---- memories as the core addresses them
    uint8_t iram[256] = {};
    uint8_t sfr[128] = {};
    std::vector<uint8_t> code;   // physical: bank * 0x8000 + (offset & 0x7FFF) above 0x8000
    std::vector<uint8_t> xdata;  // the same layout
    uint16_t pc = 0;
    bool pmw() const { return pmw_; }
    unsigned banks() const { return banks_; }

    // Physical index of a code or xdata offset with the bank register's value.
    uint32_t code_index(uint16_t off) const { return bank_index(off, sfr[kSfrCodeBank - 0x80]); }
    uint32_t xdata_index(uint16_t off) const { return bank_index(off, sfr[kSfrXdataBank - 0x80]); }
    uint8_t code_at(uint16_t off) const { return code[code_index(off)]; }

    // Register views.
    uint8_t a() const { return sfr[kSfrAcc - 0x80]; }
    uint8_t psw() const { return sfr[kSfrPsw - 0x80]; }
    uint8_t b() const { return sfr[kSfrB - 0x80]; }
    uint8_t sp() const { return sfr[kSfrSp - 0x80]; }
    uint16_t dptr() const { return (uint16_t)(sfr[kSfrDph - 0x80] << 8 | sfr[kSfrDpl - 0x80]); }
    void set_dptr(uint16_t v);
    uint8_t r(unsigned n) const { return iram[(psw() & kPswRs) + n]; }

    // Direct addresses (0x00..0x7F internal RAM, 0x80..0xFF SFRs), with the SFR rules
    // (the parity bit is recomputed whenever A is written, and a write of PSW stores it as
    // written until then; PCON bit 4 only with pmw).
    uint8_t read_direct(uint8_t addr) const;
    void write_direct(uint8_t addr, uint8_t value);
    // MOVX through DPTR or P2:Ri: xdata, or program memory while PCON bit 4 is set.
    uint8_t read_movx(uint16_t addr) const;
    void write_movx(uint16_t addr, uint8_t value);
    // Where the next MOVX at `addr` lands: true for program memory.
    bool movx_to_code() const { return pmw_ && (sfr[kSfrPcon - 0x80] & kPconPmw); }

    // Executes the instruction at PC (the trap too: it then only reports it, PC unchanged).
    // Returns its machine cycles, 0 for the trap.
    unsigned step();
    // Executes one instruction given as its bytes (the debug unit's injection): the operands
    // come from `op1` and `op2` instead of code memory and PC does not move, except by what
    // the instruction itself does to it (LJMP sets it). The trap opcode has no effect here.
    unsigned execute(uint8_t opcode, uint8_t op1, uint8_t op2);
    // What the last step accessed through MOVX (for the access comparators).
    struct Movx {
        bool happened = false, write = false, code = false;
        uint32_t index = 0;  // physical index
    };
    const Movx& last_movx() const { return movx_; }
    uint64_t cycles = 0;        // machine cycles executed
    uint64_t instructions = 0;  // instructions executed

    // Loads an Intel HEX file into code memory (offsets 0x8000 and up into bank 1). Data and
    // end-of-file records only: a bad checksum or byte count, a record past 64 KB or an
    // extended-address record is refused; false with "LINE: reason" (load_hex: "PATH:LINE: ...").
    bool load_hex(const std::string& path, std::string* err);
    bool load_hex_text(const std::string& text, std::string* err);

   private:
    uint32_t bank_index(uint16_t off, uint8_t bank) const
    {
        if (off < 0x8000) return off;
        return (uint32_t)(bank % (banks_ + 1)) * 0x8000u + (off & 0x7FFFu);
    }
    uint8_t fetch() { return inject_ != nullptr ? inject_[inject_pos_++] : code_at(pc++); }
    void set_a(uint8_t v);
    void set_flag(uint8_t bit, bool on);
    bool cy() const { return psw() & kPswCy; }
    uint8_t& rn(unsigned n) { return iram[(psw() & kPswRs) + n]; }
    bool read_bit(uint8_t bit) const;
    void write_bit(uint8_t bit, bool v);
    void push(uint8_t v);
    uint8_t pop();
    void add(uint8_t v, bool carry);
    void subb(uint8_t v);
    void rel(uint8_t off) { pc = (uint16_t)(pc + (int8_t)off); }

    unsigned banks_;
    bool pmw_;
    Movx movx_;
    const uint8_t* inject_ = nullptr;  // the bytes of an injected instruction
    unsigned inject_pos_ = 0;
};

}  // namespace probesim

#endif
