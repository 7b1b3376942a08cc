// probesim: a RISC-V hart executed by Unicorn (RV32) and the debug module in front of it, after
// the RISC-V External Debug Support 0.13.2 document.
#ifndef PROBESIM_RISCV_DM_H
#define PROBESIM_RISCV_DM_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct uc_struct;

namespace probesim {

// The `--target TAP:riscv,...` keys.
struct RiscvConfig {
    unsigned harts = 1;
    unsigned progbuf = 2;    // progbufsize: 0, 1, 2 or 8
    unsigned impebreak = 1;  // an implicit ebreak follows the program buffer
    unsigned datacount = 2;  // 1 or 2
    unsigned sba = 0;        // sbasize: 0 (no system bus access) or 32
    unsigned busy = 0;       // dmi scans that find the previous access still in progress
    unsigned busyhold = 0;   // 1: the busy window never shortens (every retry finds busy)
    unsigned abusy = 0;      // reads of abstractcs that show busy after a command
    uint32_t ram = 0x40000;  // RAM size at kRamBase
    unsigned triggers = 0;   // mcontrol triggers (0: no trigger CSRs)
    unsigned tinfo = 1;      // 0: tinfo is missing (cmderr 3)
    unsigned ldst = 1;       // 0: the triggers drop their load and store bits
    std::string elf;
};

bool is_riscv_target(const std::string& text);
bool parse_riscv_target(const std::string& text, unsigned* tap, RiscvConfig* cfg, std::string* err);
std::string riscv_target_help();

// One RV32 hart with its RAM. While running it executes when the debug module lets it (run()),
// so that everything stays on probesim's one thread and is reproducible.
class RiscvHart {
   public:
    static constexpr uint32_t kRamBase = 0x80000000u;
    static constexpr uint32_t kProgbufBase = 0x7FFFF000u;  // the scratch page of the buffer

    RiscvHart(uint32_t ram_size, unsigned hartid, const RiscvConfig& cfg = RiscvConfig{});
    ~RiscvHart();
    RiscvHart(const RiscvHart&) = delete;
    RiscvHart& operator=(const RiscvHart&) = delete;

    bool load_elf(const std::string& path, std::string* err);
    bool load_image(const std::vector<uint8_t>& file, std::string* err);

    // A reset: registers cleared, the PC at the entry point, running (or halted, cause 5).
    void reset(bool halt);
    bool halted() const { return halted_; }
    void halt(unsigned cause);
    void resume();
    // Executes up to `budget` instructions while running.
    void run(unsigned budget);

    // Abstract register numbers: 0x0000..0x0FFF CSRs, 0x1000..0x101F x0..x31. False: no such
    // register.
    bool reg_read(uint32_t regno, uint32_t* v);
    bool reg_write(uint32_t regno, uint32_t v);
    bool mem_read(uint32_t addr, unsigned size, uint32_t* v);
    bool mem_write(uint32_t addr, unsigned size, uint32_t v);
    // Runs the program buffer (followed by an ebreak when `impebreak`) on the halted hart; false
    // when it takes an exception, leaves the buffer or runs too long.
    bool exec_progbuf(const std::vector<uint32_t>& words, bool impebreak);

    uint32_t dcsr() const { return dcsr_; }
    uint32_t dpc() const { return dpc_; }
    uint32_t entry() const { return entry_; }
    uint64_t executed() const { return executed_; }

    // The code hook: a trigger that matches the instruction at `pc` (or its load or store)
    // stops the hart before it.
    void check_triggers(uint32_t pc);

   private:
    void trap(uint32_t cause, uint32_t tval);
    // What ended a run: an ebreak at pc (true) or a fault to trap.
    bool settle(int err, bool* ebreak);
    bool take_trigger();

    uc_struct* uc_ = nullptr;
    uint32_t ram_size_;
    unsigned hartid_;
    uint32_t entry_ = kRamBase;
    bool halted_ = false;
    uint32_t dcsr_ = 0;
    uint32_t dpc_ = 0;
    uint32_t dscratch_[2] = {0, 0};
    uint64_t executed_ = 0;
    bool out_of_buffer_ = false;

    struct Trigger {
        uint32_t tdata1 = 2u << 28, tdata2 = 0;
    };
    bool trigger_matches(const Trigger& t, uint32_t addr) const;
    uint32_t mcontrol_write(uint32_t v) const;
    std::vector<Trigger> triggers_;
    unsigned tselect_ = 0;
    bool tinfo_ = true, ldst_ = true;
    bool in_debug_code_ = false;  // the program buffer runs: triggers do not fire
    int trigger_hit_ = -1;
};

// The debug module: the DMI registers, abstract commands, the program buffer and system bus
// access, over `harts` harts.
class DebugModule {
   public:
    explicit DebugModule(const RiscvConfig& cfg);

    bool load(std::string* err);
    uint32_t read(uint32_t addr);
    void write(uint32_t addr, uint32_t value);
    // Lets the running harts execute (called on every dmi access).
    void tick(unsigned budget = 2000);

    const RiscvConfig& config() const { return cfg_; }
    RiscvHart& hart(unsigned i) { return *harts_[i]; }
    unsigned cmderr() const { return cmderr_; }
    uint32_t data(unsigned i) const { return data_[i]; }
    unsigned hartsel() const { return hartsel_; }

   private:
    void reset_dm();
    RiscvHart* selected();
    void execute();
    void access_register(uint32_t cmd);
    void access_memory(uint32_t cmd);
    void autoexec_data(unsigned i);
    uint32_t dmstatus();
    uint32_t sbcs() const;
    void sb_read();
    void sb_write();
    void sb_advance();
    bool abstract_busy();

    RiscvConfig cfg_;
    std::vector<std::unique_ptr<RiscvHart>> harts_;
    std::vector<bool> havereset_, resumeack_, resethaltreq_;
    bool dmactive_ = false, ndmreset_ = false;
    unsigned hartsel_ = 0, hartsellen_ = 1;
    uint32_t data_[12] = {};
    uint32_t progbuf_[16] = {};
    uint32_t command_ = 0, abstractauto_ = 0;
    unsigned cmderr_ = 0, busy_left_ = 0;
    uint32_t sbcs_ctl_ = 0, sbaddress_ = 0, sbdata_ = 0;
    unsigned sberror_ = 0;
};

}  // namespace probesim

#endif
