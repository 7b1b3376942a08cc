// probesim: a MIPS32 release 2 core executed by Unicorn, with the EJTAG debug unit the probe
// reaches through the core's TAP: debug mode and its entry kinds, the Debug register and DEPC,
// the debug register segment (drseg: DCR, IBS/DBS and the breakpoint channels), the
// processor-access state the EJTAG Control register shows, resets, the TLB, thread contexts and
// the PC/data sampler.
//
// The core runs on a thread of its own while it is not in debug mode. Everything the probe side
// does with it goes through this class: what the TAP reads and writes is thread-safe; the debug
// handler's work (registers, memory, drseg) needs a `Stop` held, under which the core does not
// execute.
//
// A MIPS 34K (MIPS MT) has two VPEs behind two TAPs. Only VPE 0 executes (thread context 0);
// VPE 1 holds thread context 1 (when there are two or more) and enters and leaves debug mode on
// its own TAP, without executing code.
#ifndef PROBESIM_MIPS_CORE_H
#define PROBESIM_MIPS_CORE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cp3.h"
#include "mips_bus.h"
#include "mips_target.h"
#include "spi.h"

struct uc_struct;

namespace probesim {

// CP0 Debug register bits.
constexpr uint32_t kDebugDss = 1u << 0;   // single step
constexpr uint32_t kDebugDbp = 1u << 1;   // SDBBP
constexpr uint32_t kDebugDdbl = 1u << 2;  // data break, load (precise)
constexpr uint32_t kDebugDdbs = 1u << 3;  // data break, store (precise)
constexpr uint32_t kDebugDib = 1u << 4;   // instruction break
constexpr uint32_t kDebugDint = 1u << 5;  // debug interrupt (break request, EJTAGBOOT)
constexpr uint32_t kDebugOffline = 1u << 7;
constexpr uint32_t kDebugSst = 1u << 8;
constexpr uint32_t kDebugExcShift = 10;  // DExcCode, bits 14..10
constexpr uint32_t kDebugDbusep = 1u << 21;
constexpr uint32_t kDebugHalt = 1u << 26;
constexpr uint32_t kDebugDoze = 1u << 27;
constexpr uint32_t kDebugDm = 1u << 30;
constexpr uint32_t kDebugDbd = 1u << 31;
constexpr uint32_t kDebugCauses = 0x3Fu;

// DCR bits.
constexpr uint32_t kDcrProbEn = 1u << 0;
constexpr uint32_t kDcrSrstE = 1u << 1;
constexpr uint32_t kDcrNmiE = 1u << 3;
constexpr uint32_t kDcrIntE = 1u << 4;
constexpr uint32_t kDcrPcse = 1u << 5;
constexpr uint32_t kDcrPcrShift = 6;
constexpr uint32_t kDcrPcs = 1u << 9;
constexpr uint32_t kDcrIb = 1u << 16;
constexpr uint32_t kDcrDb = 1u << 17;
constexpr uint32_t kDcrDas = 1u << 22;
constexpr uint32_t kDcrDase = 1u << 23;
constexpr uint32_t kDcrEnm = 1u << 29;
constexpr uint32_t kDcrWritable =
    kDcrDase | (7u << kDcrPcrShift) | kDcrPcse | kDcrIntE | kDcrNmiE | kDcrSrstE;

// The register image the debug handler saves: index n is GDB register n (see README.md).
constexpr unsigned kImageWords = 648;
// Named positions of the image of a MIPS Technologies core.
enum ImageIndex : unsigned {
    kImgStatus = 32,
    kImgLo = 33,
    kImgHi = 34,
    kImgBadVaddr = 35,
    kImgCause = 36,
    kImgPc = 37,
    kImgIndex = 73,
    kImgEntryLo0 = 75,
    kImgEntryLo1 = 76,
    kImgPageMask = 78,
    kImgWired = 79,
    kImgCp0BadVaddr = 81,
    kImgCount = 82,
    kImgEntryHi = 83,
    kImgCp0Status = 85,
    kImgCp0Cause = 86,
    kImgEpc = 88,
    kImgPrid = 89,
    kImgConfig = 91,
    kImgDebug = 95,
    kImgDesave = 105,
    kImgDepc = 107,
    kImgMvpControl = 115,
    kImgVpeConf0 = 116,
    kImgIntCtl = 118,
    kImgMvpConf0 = 119,
    kImgEbase = 121,
    kImgConfig1 = 122,
    kImgConfig2 = 123,
    kImgTcStatus = 148,
    kImgTcBind = 149,
    kImgTcRestart = 150,
    kImgTcHalt = 151,
    kImgConfig3 = 186,
};

struct IbChannel {
    uint32_t addr = 0, mask = 0, asid = 0, ctl = 0;
};
struct DbChannel {
    uint32_t addr = 0, mask = 0, asid = 0, ctl = 0, value = 0, value_hi = 0;
};
struct TlbEntry {
    uint32_t hi = 0, mask = 0, lo0 = 0, lo1 = 0;
};

// Result of a data access of the debug handler (or the DMA engine) at a virtual address.
enum class Access { kOk, kBusError, kAddressError, kTlbMiss };

class MipsCore {
   public:
    // `chain_version`: the EJTAG version the chain word implies (mips 2.6, mips20 2.0), used
    // unless the target names one.
    MipsCore(const MipsTarget& target, unsigned chain_version, const BusKnobs& knobs);
    ~MipsCore();
    MipsCore(const MipsCore&) = delete;
    MipsCore& operator=(const MipsCore&) = delete;

    // Loads the target's program (or, without one, an idle loop at the reset vector) and starts
    // the core from reset at its entry point. False (with a reason) when the program cannot be
    // loaded.
    bool start(std::string* err);

    // ---- identity
    const MipsTarget& target() const { return t_; }
    unsigned version() const { return version_; }
    unsigned vpes() const { return (unsigned)vpe_.size(); }
    uint32_t impcode(unsigned vpe) const;
    bool big_endian() const { return t_.big_endian; }
    bool mips_technologies() const { return probesim::mips_technologies(t_.prid); }
    uint32_t reset_vector() const { return reset_pc_; }
    MipsBus& bus() { return *bus_; }
    SpiFlash& spi_flash() { return spi_flash_; }
    // The CP3 performance counters (in-house cores); a Stop is needed while the core runs.
    Cp3Counters& cp3() { return cp3_; }

    // ---- what the TAP sees and drives (thread-safe)
    struct TapView {
        bool dm = false;           // in debug mode
        bool pracc = false;        // a processor access waits for the probe
        uint32_t access_addr = 0;  // its address
        unsigned access_seq = 0;   // changes with every new access
        bool doze = false, vped = false, off = false, in_reset = false;
        bool brk = false;  // a break request is pending
    };
    TapView tap_view(unsigned vpe);
    // EjtagBrk: the VPE enters debug mode at the next instruction boundary (at once when it does
    // not execute); returns when it did, or when it cannot (held in reset, powered off, ignoring
    // breaks).
    void request_break(unsigned vpe);
    // A processor reset of the whole core: it restarts at its entry point, RAM kept; with
    // `debug_boot` (EJTAGBOOT, the fast trigger) it comes out of reset in debug mode. `hold`
    // keeps it in reset until `release_reset`.
    void reset(bool debug_boot, bool hold = false);
    void release_reset(bool debug_boot);
    void peripheral_reset();
    // The probe completed the VPE's pending processor access (PrAcc written 0); in debug mode the
    // next one follows at once.
    void complete_access(unsigned vpe);
    // The probe now serves the VPE's debug-mode accesses (PrAcc polling): its next access is the
    // handler's wait for a command.
    void served(unsigned vpe);
    void set_prob_en(unsigned vpe, bool on);
    unsigned resets() const { return resets_.load(); }

    // Knobs of the core.
    std::atomic<bool> no_halt{false};  // ignores break requests
    void set_sleeping(bool on);        // dozes: executes nothing until a break
    void set_powered(bool on);         // off: the TAP reads Control 0, breaks wait
    // Its program powers the core off each time it runs on from debug mode (not for a single
    // step); it powers up again after this many reads of Control (~0: never). 0: never off.
    std::atomic<unsigned long> off_on_run{0};

    // ---- debug mode (probe thread)
    // While a Stop is held the core does not execute; the calls below need one.
    class Stop {
       public:
        explicit Stop(MipsCore& c);
        ~Stop();
        Stop(const Stop&) = delete;
        Stop& operator=(const Stop&) = delete;

       private:
        MipsCore& c_;
        std::unique_lock<std::mutex> lock_;
    };

    bool in_debug(unsigned vpe) const;
    // A new debug entry the handler has not yet seen; clears the flag.
    bool take_entry(unsigned vpe);
    uint32_t debug_reg(unsigned vpe) const;
    void set_debug_reg(unsigned vpe, uint32_t v);
    uint32_t depc(unsigned vpe) const;
    uint32_t dcr(unsigned vpe) const;
    // Leaves debug mode (DRET) with these DCR, Debug and DEPC values; the Debug register's SSt
    // bit makes it a single step.
    void resume(unsigned vpe, uint32_t dcr, uint32_t debug, uint32_t depc);

    // The register image of a VPE's thread context (index as GDB numbers the registers).
    uint32_t image(unsigned vpe, unsigned tc, unsigned index) const;
    void set_image(unsigned vpe, unsigned tc, unsigned index, uint32_t value);
    unsigned current_tc(unsigned vpe) const;
    void set_current_tc(unsigned vpe, unsigned tc);
    unsigned tcs() const { return (unsigned)tc_.size(); }
    void set_tc_offline(unsigned tc, bool on);
    void set_tc_step(unsigned tc, bool on);
    bool tc_offline(unsigned tc) const { return tc_[tc].offline; }
    bool tc_step(unsigned tc) const { return tc_[tc].step; }

    // A data access of the handler at a virtual address (kseg0/1, kuseg and kseg2/3 through the
    // TLB, drseg); the value as the core loads or stores it.
    Access load(unsigned vpe, uint32_t vaddr, unsigned size, uint32_t* value);
    Access store(unsigned vpe, uint32_t vaddr, unsigned size, uint32_t value);
    // The physical address of a virtual one, as a load would reach it; false on a TLB miss.
    bool translate(unsigned vpe, uint32_t vaddr, uint32_t* phys) const;
    // Executes one instruction for the handler (command 36): CP0 moves, TLB operations and cache
    // operations; false for an instruction the handler cannot execute.
    bool execute(unsigned vpe, uint32_t instr);

    // TLB of 64 entries.
    static constexpr unsigned kTlbEntries = 64;
    const TlbEntry& tlb(unsigned i) const { return tlb_[i % kTlbEntries]; }
    void set_tlb(unsigned i, const TlbEntry& e) { tlb_[i % kTlbEntries] = e; }
    int tlb_probe(uint32_t vaddr, uint32_t asid) const;

    // drseg as the VPE's debug unit holds it.
    const IbChannel& ib(unsigned vpe, unsigned ch) const { return vpe_[vpe].ib[ch]; }
    const DbChannel& db(unsigned vpe, unsigned ch) const { return vpe_[vpe].db[ch]; }
    uint32_t ibs(unsigned vpe) const;
    uint32_t dbs(unsigned vpe) const;

    // ---- sampler (thread-safe): PC samples (or data addresses with DCR DASe) of the running
    // core, every 2^(5 + DCR PCR) instructions, as (address, ASID | TC << 8) pairs.
    void start_sampling(unsigned max_pairs);
    // The pairs taken since the start; stops sampling.
    std::vector<uint32_t> stop_sampling();
    bool sampling_full();

    // ---- trace (thread-safe): the targets of the taken branches of the running core, at most
    // `max` of them.
    void start_trace(unsigned max);
    std::vector<uint32_t> take_trace();
    bool trace_full();
    void stop_trace();

    // ---- tests: waits at most `ms` for the VPE to enter debug mode; the number of
    // instructions executed so far.
    bool wait_debug(unsigned vpe, int ms);
    uint64_t instructions() const { return executed_.load(); }
    // Whether the core executes now (not in debug mode, not parked).
    bool running();

    // ---- tests that run many cases on one core: its registers, debug units, TLB and run
    // state (not its memory, which the bus loads back), taken while it is stopped and put back
    // later (the core stops for it).
    struct State;
    std::shared_ptr<const State> save_state();
    void restore_state(const State& s);

   private:
    struct Tc {
        uint32_t gpr[32] = {};
        uint32_t hi = 0, lo = 0, pc = 0;
        uint32_t status = 0;
        bool halted = false, offline = false, step = false;
        unsigned vpe = 0;
    };
    struct Vpe {
        bool dm = false;
        bool entry = false;  // entered debug mode, not yet seen by the handler
        uint32_t debug = 0, depc = 0, desave = 0;
        uint32_t dcr = 0;
        uint32_t ibs_bs = 0, dbs_bs = 0;
        IbChannel ib[15];
        DbChannel db[15];
        bool brk = false;
        bool served = false;  // the probe served the access after the entry
        unsigned access_seq = 0;
        unsigned tc = 0;
        bool enabled = true;
        uint32_t cause = 0, epc = 0, badvaddr = 0, entryhi = 0, ebase = 0x80000000u;
        uint32_t count_base = 0;      // Count when no instruction had run (mtc0 moves it)
        uint32_t cp0[32][8] = {};     // CP0 registers written by mtc0 or the debugger, no model
        std::vector<uint32_t> store;  // image words without a model: kept as written
    };
    enum class Stopped {
        kNone,
        kPause,
        kBreak,
        kIb,
        kDb,
        kSdbbp,
        kException,
        kIdle,
        kWait,
        kStepped
    };

    // thread and run loop
    bool make_uc(std::string* err);
    void wake_locked();
    void run_loop();
    bool can_run() const;
    void after_run(int uc_result);
    void enter_debug(unsigned vpe, uint32_t cause, uint32_t pc, bool delay_slot);
    void take_exception(unsigned code, uint32_t pc, bool delay_slot, uint32_t badvaddr);
    void pause_locked(std::unique_lock<std::mutex>& lk);
    void unpause_locked();
    void save_regs();
    void load_regs();
    void invalidate_code();
    void reset_debug_unit(Vpe& v, unsigned index);
    // hooks (run on the core thread)
    friend struct CoreHooks;
    void code(uint32_t addr);
    bool fetch(uint32_t addr, uint32_t* word) const;
    bool ib_hit(unsigned* ch, uint32_t addr);
    // A data channel that the load or store `instr` matches; `link` is a register that a branch
    // before it will have set to `link_value` (-1: none).
    bool db_hit(uint32_t instr, int link, uint32_t link_value, unsigned* ch, bool* store);
    static int link_reg(uint32_t branch);
    void cop0(uint32_t instr);
    void sample(uint32_t addr, uint32_t instr);
    uint32_t asid() const;
    // What the code hook has to look at beyond the basics.
    enum : unsigned { kHwIb = 1, kHwDb = 2, kHwSample = 4, kHwTrace = 8 };
    unsigned debug_hw_active() const;
    // drseg
    bool drseg(unsigned vpe, uint32_t off, bool write, uint32_t* value);
    uint32_t initial_dcr() const;
    uint32_t config_reg(unsigned sel) const;
    uint32_t image_locked(unsigned vpe, unsigned tc, unsigned index) const;
    // CP0 Count, from the instructions executed, and a write that sets it.
    uint32_t count(const Vpe& v) const;
    void set_count(Vpe& v, uint32_t value);
    static bool is_branch(uint32_t w);

    MipsTarget t_;
    unsigned version_;
    std::unique_ptr<MipsBus> bus_;
    SpiFlash spi_flash_;
    SpiMaster spi_{spi_flash_};
    Cp3Counters cp3_;
    uc_struct* uc_ = nullptr;
    uint32_t reset_pc_ = 0xBFC00000u;
    std::vector<Vpe> vpe_;
    std::vector<Tc> tc_;
    TlbEntry tlb_[kTlbEntries];
    unsigned random_ = kTlbEntries - 1;

    // state shared with the core thread (under mu_)
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::thread thread_;
    bool quit_ = false;
    bool started_ = false;  // start() loaded the program: the core may run
    bool broken_ = false;   // the emulator could not be set up
    bool fast_knobs_ = false;
    std::vector<uint32_t> stuck_;
    bool executing_ = false;
    bool idle_ = false;        // parked in an idle loop (b . / nop)
    bool doze_ = false;        // WAIT executed, or the sleep knob
    bool sleep_knob_ = false;  // dozes again after every resume
    bool powered_ = true;
    bool reset_held_ = false;
    bool stepping_ = false;     // the next run executes one instruction
    bool stale_ds_ = false;     // the emulator stopped inside a delay slot (see run_loop)
    bool pre_stopped_ = false;  // stopped before a branch for its delay slot
    bool flushing_ = false;     // the run that clears it: the hooks stay out of it
    unsigned flush_hooks_ = 0, step_hooks_ = 0;
    std::vector<uint8_t> nops_;  // a page of no-ops for that run
    bool regs_dirty_ = false;    // the registers changed while the core was stopped
    // Ranges of translations removed since the emulator's buffer was last emptied (core
    // thread, see invalidate_code).
    static constexpr unsigned kRemovalsPerFlush = 4096;
    unsigned removals_ = 0;
    int stop_depth_ = 0;
    std::atomic<bool> pause_req_{false};
    std::atomic<bool> brk_req_{false};
    std::atomic<unsigned> hw_active_{0};  // kHw... bits: what the code hook has to look at
    std::atomic<unsigned> resets_{0};
    std::atomic<uint64_t> executed_{0};
    std::atomic<uint64_t> retired_{0};  // instructions that ran (the stops before one do not)

    // what the hooks found (core thread)
    Stopped stop_ = Stopped::kNone;
    uint32_t stop_pc_ = 0, stop_data_ = 0;
    bool stop_ds_ = false;
    unsigned stop_ch_ = 0, stop_exc_ = 0;
    uint32_t last_pc_ = 0, prev_pc_ = 0;
    bool prev_branch_ = false, last_ds_ = false;
    uint64_t counter_ = 0;               // instructions executed (core thread)
    const uint8_t* fast_ram_ = nullptr;  // RAM for instruction fetches when no knob reshapes it
    uint32_t fast_size_ = 0;
    // sampler
    bool sampling_ = false;
    unsigned sample_max_ = 0;
    uint64_t sample_next_ = 0;
    std::vector<uint32_t> samples_;
    std::atomic<unsigned> sampled_pairs_{0};
    // trace
    bool tracing_ = false, trace_first_ = true;
    unsigned trace_max_ = 0;
    std::atomic<unsigned> traced_{0};
    std::vector<uint32_t> trace_;
};

}  // namespace probesim

#endif
