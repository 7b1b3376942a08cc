// probesim: the debug handler's contract, played at the mailbox in probe memory. The handler
// image the driver loads is never executed; this class does what the handler would do, on the
// core's state, whatever bytes the image holds. The data layout is written down in README.md.
#ifndef PROBESIM_MIPS_HANDLER_H
#define PROBESIM_MIPS_HANDLER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mips_core.h"
#include "spi_stub.h"

namespace probesim {

class Probe;
class SpiFlash;

// Mailbox words in probe memory.
enum : uint32_t {
    kMbAddr = 0xFF200010u,
    kMbCount = 0xFF200014u,
    kMbMode = 0xFF200018u,
    kMbCmd = 0xFF20001Cu,
    kMbDcr = 0xFF200020u,
    kMbSave = 0xFF200040u,  // 102 words
    kMbWidth = 0xFF20019Cu,
    kMbTlbResult = 0xFF2001D0u,
    kMbTlbAddr = 0xFF2001D4u,
    kMbPrid = 0xFF2001E0u,
    kMbSpiMode = 0xFF2001ECu,
    kMbDebug = 0xFF2001F0u,
    kMbDepc = 0xFF2001F4u,
    kMbDone = 0xFF2001F8u,
    kMbOption = 0xFF2001FCu,
    kMbWindow = 0xFF20A000u,
};
constexpr unsigned kSaveWords = 102;
constexpr unsigned kWindowRegs = 548;  // register words beyond the save area
constexpr uint32_t kDoneValue = 0x55550000u;
inline bool is_done(uint32_t v)
{
    return (v & 0xFFFF0000u) == 0x55550000u;
}

class DebugHandler {
   public:
    explicit DebugHandler(Probe& probe) : p_(probe) {}

    // The probe memory the handler works on: the probe's own unless `memory` is set (a handler
    // that reaches its mailbox through processor accesses keeps the words it fetched there).
    class Memory {
       public:
        virtual ~Memory() = default;
        virtual uint32_t peek(uint32_t addr) = 0;
        virtual void poke(uint32_t addr, uint32_t value) = 0;
    };
    Memory* memory = nullptr;

    // Knobs: the answer shows after N reads of the done word; the handler never answers; it
    // never finishes command `hang`; the next command reports an exception in the Debug word.
    unsigned delay = 0;
    bool dead = false;
    unsigned hang = 0;  // a command the handler starts and never finishes (0: none)
    bool error_next = false;

    // Plays the handler for a VPE while the probe serves its processor accesses: the entry
    // words after a debug entry, then every command that stands in the command word while the
    // done word is clear.
    void service(MipsCore& core, unsigned vpe);
    // A read of the done word is about to happen.
    void done_read();
    // The probe memory's command word was written.
    void command_written();

    // The commands executed (for tests).
    const std::vector<unsigned>& executed() const { return executed_; }
    void clear_executed() { executed_.clear(); }

   private:
    uint32_t word(uint32_t addr) const;
    void set(uint32_t addr, uint32_t value);
    void answer(uint32_t low = 0);
    void save_all(MipsCore& c, unsigned vpe);
    // One command; false for a code the handler does not know (it waits then).
    bool run(MipsCore& c, unsigned vpe, uint32_t cmd, bool* stepped);
    // Data access at a virtual address in debug mode: dmseg is probe memory, the rest the
    // core's; a fault is noted for the Debug word.
    bool data_load(MipsCore& c, unsigned vpe, uint32_t va, unsigned size, uint32_t* v);
    bool data_store(MipsCore& c, unsigned vpe, uint32_t va, unsigned size, uint32_t v);
    void fault(Access a, bool store);
    void read_memory(MipsCore& c, unsigned vpe);
    void write_memory(MipsCore& c, unsigned vpe);
    void channel(MipsCore& c, unsigned vpe, bool release);
    void fast_load(MipsCore& c, unsigned vpe);
    void tlb_lookup(MipsCore& c, unsigned vpe);
    void script(MipsCore& c, unsigned vpe);
    void change_tc(MipsCore& c, unsigned vpe);
    bool flash(MipsCore& c, unsigned vpe, uint32_t cmd);
    bool spi_fast_program(MipsCore& c, unsigned vpe, uint32_t addr, uint32_t count);

    Probe& p_;
    unsigned tc_ = 0;       // the thread context commands 1, 4, 38 and 42 work on
    uint32_t errors_ = 0;   // exception bits the last command leaves in the Debug word
    bool pending_ = false;  // an answer waits for `delay` reads of the done word
    uint32_t pending_low_ = 0;
    unsigned reads_ = 0;
    SpiStub spi_stub_;        // runs command 31's blocks
    uint32_t kept_[10] = {};  // the stopped TC's words while another TC is selected
    std::vector<unsigned> executed_;
};

}  // namespace probesim

#endif
