// probesim: the debug register blocks of ARM cores with stand-in cores behind them:
//   ScsBlock  the M-profile System Control Space (ARMv7-M / ARMv8-M debug) of the Cortex-M
//             core (cortex_m.h); its FPB and DWT are FpbBlock and DwtBlock
//   V7DebugBlock  ARMv7-A/R debug (DIDR, DSCR, ITR, DTRRX/DTRTX, DRCR, breakpoints and
//             watchpoints, OS lock, power-down registers, identification)
//   V8DebugBlock  ARMv8-A external debug (EDSCR, EDITR, DBGDTR, EDRCR, EDPRSR, MIDR, ID_AA64*)
// The A/R blocks stand in front of the halted core of ar_core.h.
#ifndef PROBESIM_DEBUG_BLOCKS_H
#define PROBESIM_DEBUG_BLOCKS_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ar_core.h"
#include "coresight.h"
#include "cortex_m.h"

namespace probesim {

// ---- M profile ---------------------------------------------------------------------------------

// The System Control Space, the breakpoint unit and the watchpoint unit of a Cortex-M core,
// as the debugger reaches them over the AHB-AP: the core's own registers, then the
// identification registers of the block.
class ScsBlock : public IdBlock {
   public:
    ScsBlock(const ComponentId& id, std::shared_ptr<CortexM> cpu) : IdBlock(id), cpu_(cpu) {}
    bool read(uint32_t offset, uint32_t* value) override;
    bool write(uint32_t offset, uint32_t value) override;
    CortexM& cpu() { return *cpu_; }

   private:
    std::shared_ptr<CortexM> cpu_;
};

class FpbBlock : public IdBlock {
   public:
    FpbBlock(const ComponentId& id, std::shared_ptr<CortexM> cpu) : IdBlock(id), cpu_(cpu) {}
    bool read(uint32_t offset, uint32_t* value) override;
    bool write(uint32_t offset, uint32_t value) override;

   private:
    std::shared_ptr<CortexM> cpu_;
};

class DwtBlock : public IdBlock {
   public:
    DwtBlock(const ComponentId& id, std::shared_ptr<CortexM> cpu) : IdBlock(id), cpu_(cpu) {}
    bool read(uint32_t offset, uint32_t* value) override;
    bool write(uint32_t offset, uint32_t value) override;

   private:
    std::shared_ptr<CortexM> cpu_;
};

// ---- A/R profile -------------------------------------------------------------------------------

// The A/R knobs of run control.
struct ArRunKnobs {
    bool no_halt = false;           // halt requests are never taken
    bool halt_after_reset = false;  // halt requests are taken only after a reset
    bool restart_stuck = false;     // restart requests are never taken
};

struct ArCoreModel {
    uint32_t midr = 0;
    uint32_t didr = 0;  // ARMv7: DBGDIDR (breakpoint and watchpoint counts)
    uint32_t ctr = 0x83338003u, mpidr = 0x80000000u;
    unsigned brps = 6, wrps = 4;
    uint64_t pfr0 = 0x2222, dfr0 = 0x10305106, isar0 = 0x11120, mmfr0 = 0x1122;
};

// ARMv7-A/R debug: the block in front of the halted core (ar_core.h). ITR words run on a
// halted core with ITRen; a word the core refuses sets the sticky undefined flag, a failed
// memory access the sticky precise abort, and while either is set ITR writes are ignored.
class V7DebugBlock : public IdBlock {
   public:
    V7DebugBlock(const ComponentId& id, const ArCoreModel& model, unsigned cpu, bool spiden,
                 std::unique_ptr<ArCore> core);
    bool read(uint32_t offset, uint32_t* value) override;
    bool write(uint32_t offset, uint32_t value) override;

    ArCore& core() { return *core_; }
    uint32_t dscr() const;
    // Run control: a running core runs its share (called at every bus access); a halt request
    // (DRCR, the CTI); a restart request; a warm reset.
    void tick();
    void halt_request();
    void restart_request();
    void warm_reset();
    ArRunKnobs run_knobs;

   private:
    void enter(unsigned moe);
    void update_comparators();
    void execute(uint32_t instr);
    // DSCR.ExtDCCmode 0b10: each DTRRX write and DTRTX read issues the instruction in ITR.
    bool fast_mode() const { return ((dscr_ >> 20) & 3) == 2; }
    uint32_t read_dscr();

    ArCoreModel model_;
    unsigned cpu_;
    std::unique_ptr<ArCore> core_;
    uint32_t dscr_ = 0;  // the writable control bits
    uint32_t itr_ = 0;   // the last instruction written to ITR
    bool sdabort_ = false, und_ = false, restarted_ = true;
    bool oslock_ = false, sticky_reset_ = true;
    uint32_t prcr_ = 0, moe_ = 0, wfar_ = 0, vcr_ = 0;
    bool was_reset_ = false;
    std::vector<uint32_t> bvr_, bcr_, wvr_, wcr_;
};

// ARMv8-A external debug in front of the halted core: EDITR words run while halted; a refused
// word or a failed access sets EDSCR.ERR, and EDITR writes are ignored until EDRCR.CSE. With
// EDSCR.MA the DCC reaches memory at X0 (R0).
class V8DebugBlock : public IdBlock {
   public:
    V8DebugBlock(const ComponentId& id, const ArCoreModel& model, unsigned cpu, bool spiden,
                 std::unique_ptr<ArCore> core);
    bool read(uint32_t offset, uint32_t* value) override;
    bool write(uint32_t offset, uint32_t value) override;

    ArCore& core() { return *core_; }
    uint32_t edscr() const;
    void tick();
    void halt_request();
    void restart_request();
    void warm_reset();
    ArRunKnobs run_knobs;
    std::function<bool()> cti_halt_pending;  // the CTI's trigger output 0, until acknowledged

   private:
    void enter(unsigned status);
    void update_comparators();
    void execute(uint32_t instr);
    bool ma() const { return (ctrl_ >> 20) & 1; }

    ArCoreModel model_;
    unsigned cpu_;
    std::unique_ptr<ArCore> core_;
    uint32_t ctrl_ = 0;
    bool err_ = false, oslock_ = true, sticky_reset_ = true, sticky_restart_ = false;
    uint32_t prcr_ = 0, status_ = 0x13, edecr_ = 0;
    uint64_t edwar_ = 0;
    // EDPCSRhi as the last EDPCSRlo read sampled it (reading EDPCSRlo samples the whole PC).
    uint32_t pcsr_hi_ = 0xFFFFFFFFu;
    bool was_reset_ = false;
    std::vector<uint64_t> bvr_, wvr_;
    std::vector<uint32_t> bcr_, wcr_;
};

// The cross-trigger interface of one core: channel events from application pulses or from
// the other CTIs of the system reach trigger output 0 (the core's debug request) and 1 (its
// restart request) through CTIOUTEN0/1; CTIGATE passes a channel on to the other CTIs. Trigger
// outputs stay set until CTIINTACK.
class CtiBlock : public IdBlock {
   public:
    explicit CtiBlock(const ComponentId& id) : IdBlock(id) { has_lock = true; }
    bool read(uint32_t offset, uint32_t* value) override;
    bool write(uint32_t offset, uint32_t value) override;
    // A channel event arriving from the matrix.
    void channel_in(uint32_t channels);
    std::function<void()> debug_request, restart_request;
    std::vector<CtiBlock*> matrix;  // the system's other CTIs
    bool debug_request_pending() const { return (trigout_ & 1) != 0; }

   private:
    void channels(uint32_t ch, bool local);
    uint32_t control_ = 0, gate_ = 0xF, trigout_ = 0, inen_[8] = {}, outen_[8] = {};
};

}  // namespace probesim

#endif
