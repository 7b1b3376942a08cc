// probesim: the EJTAG TAP of a MIPS core.
#ifndef PROBESIM_EJTAG_TAP_H
#define PROBESIM_EJTAG_TAP_H

#include <memory>

#include "mips_core.h"
#include "tap.h"

namespace probesim {

// Who answers the core's debug-mode processor accesses when a probe serves them the EJTAG way,
// through Control, Address and Data, rather than playing the handler at its own mailbox: it
// names the access the core makes now and takes its completion.
class AccessServer {
   public:
    virtual ~AccessServer() = default;
    struct Pending {
        uint32_t addr;
        bool write;      // PRnW: the core stores `value`
        uint32_t value;  // what Data shows for a store
    };
    // The access the core makes now; false when it makes none.
    virtual bool pending(Pending* p) = 0;
    // Control was written with PrAcc 0: the access is complete; `data` is the Data register
    // (the word a load gets).
    virtual void complete(uint32_t data) = 0;
};

// An EJTAG TAP (5-bit IR) in front of one VPE of a MIPS core: IDCODE, ImpCode, the Address,
// Data and Control registers, EJTAGBOOT and NORMALBOOT. The core behind it is a default one
// (no program, it idles at its reset vector) until the probe attaches the target's core.
class EjtagTap : public Tap {
   public:
    enum Instr : uint32_t {
        kIdcode = 1,
        kImpCode = 3,
        kAddress = 8,
        kData = 9,
        kControl = 10,
        kAll = 11,
        kEjtagBoot = 12,
        kNormalBoot = 13,
        kBypass = 0x1F,
    };
    // Control register bits.
    enum : uint32_t {
        kRocc = 1u << 31,
        kVped = 1u << 23,
        kDoze = 1u << 22,
        kHalt = 1u << 21,
        kPerRst = 1u << 20,
        kPrnw = 1u << 19,
        kPrAcc = 1u << 18,
        kPrRst = 1u << 16,
        kProbEn = 1u << 15,
        kProbTrap = 1u << 14,
        kEjtagBrk = 1u << 12,
        kDm = 1u << 3,
    };
    static constexpr uint32_t kDebugVector = 0xFF200200u;

    // `v26`: the chain word "mips" (EJTAG 2.6); otherwise "mips20" (EJTAG 2.0: PrRst holds the
    // core in reset until written 0, the DMA fields of Control are stored as written).
    EjtagTap(bool v26, uint32_t idcode);

    // The core (and its VPE) behind this TAP.
    void attach(std::shared_ptr<MipsCore> core, unsigned vpe);
    MipsCore& core() { return *core_; }
    const std::shared_ptr<MipsCore>& core_ptr() const { return core_; }
    unsigned vpe() const { return vpe_; }

    unsigned dr_len() const override;
    Bits dr_capture() override;
    void dr_update(const Bits& bits) override;

    uint32_t control();
    uint32_t address();
    uint32_t data() const { return data_; }
    bool in_debug() { return core_->tap_view(vpe_).dm; }
    bool v26() const { return v26_; }
    unsigned processor_resets() const { return resets_; }
    bool ejtagboot() const { return boot_ind_; }
    uint32_t impcode() const { return core_->impcode(vpe_); }

    // Knobs of the core: PrRst never clears; the core ignores break requests; Control reads 0.
    bool prrst_stuck = false;
    bool no_halt = false;
    // A powered-off core (the core-off knob) powers up after this many reads of Control; 0
    // powered, ~0 never.
    unsigned long power_reads = 0;

    // Power-up (a TRST does not touch the core).
    void power_up();
    // A board reset: the core restarts (in debug mode with EJTAGBOOT given, or `into_debug`).
    void board_reset(bool into_debug);
    // The probe's processor-access engine on this TAP: a break request, and ProbEn/ProbTrap
    // from register 13.
    void probe_break();
    void probe_enable();
    // The core's processor accesses come from `server` from now on (null: the core idles at the
    // debug vector and the handler's wait, as a probe that plays the handler sees it).
    void serve_accesses(AccessServer* server) { server_ = server; }

   protected:
    void instruction_changed() override;

   private:
    void write_control(uint32_t w);
    void processor_reset();
    void follow_access(const MipsCore::TapView& v);
    // The Data register as a capture shows it: the word of a pending store.
    uint32_t data_shown();

    bool v26_;
    uint32_t idcode_;
    std::shared_ptr<MipsCore> core_;
    unsigned vpe_ = 0;
    uint32_t address_ = 0, data_ = 0;
    unsigned seen_seq_ = 0;  // the core's access the Address register shows
    bool rocc_ = true, prrst_ = false, perrst_ = false;
    bool proben_ = false, probtrap_ = false;
    uint32_t other_ = 0;     // the DMA fields of an EJTAG 2.0 control register (stored)
    bool boot_ind_ = false;  // EJTAGBOOT given: the next reset starts in debug mode
    unsigned resets_ = 0;
    AccessServer* server_ = nullptr;
};

}  // namespace probesim

#endif
