// probesim: the debug handler run through processor accesses (see pracc_handler.h).
#include "pracc_handler.h"

#include <algorithm>

#include "probe.h"

namespace probesim {

namespace {

// The mailbox words every command may read, after the command word.
constexpr uint32_t kParameters[] = {kMbAddr,    kMbCount,    kMbMode,  kMbDcr,     kMbDcr + 4,
                                    kMbDcr + 8, kMbDcr + 12, kMbWidth, kMbTlbAddr, kMbSpiMode,
                                    kMbDebug,   kMbDepc,     kMbDone,  kMbOption};
constexpr unsigned kSaveWordsRead = 5;  // save-area words 0..4: a register value, a channel
constexpr uint32_t kWindowMax = 16384;  // window words one command reads at most

}  // namespace

PrAccHandler::PrAccHandler(Probe& probe, EjtagTap& tap) : tap_(tap), handler_(probe)
{
    handler_.memory = this;
}

uint32_t PrAccHandler::peek(uint32_t addr)
{
    const auto it = words_.find(addr);
    return it != words_.end() ? it->second : 0;
}

void PrAccHandler::poke(uint32_t addr, uint32_t value)
{
    words_[addr] = value;
    if (std::find(stored_.begin(), stored_.end(), addr) == stored_.end()) stored_.push_back(addr);
}

bool PrAccHandler::pending(Pending* p)
{
    const bool dm = tap_.core().tap_view(tap_.vpe()).dm;
    if (!dm) {
        in_debug_ = false;
        steps_.clear();
        return false;
    }
    if (!in_debug_) {
        // A new debug entry: the core fetches from the debug vector first.
        in_debug_ = true;
        phase_ = Phase::kVector;
        steps_.clear();
    }
    if (steps_.empty()) {
        if (phase_ == Phase::kVector)
            load(EjtagTap::kDebugVector);
        else if (phase_ == Phase::kAnswered)
            load(kMbDone);  // the wait for the driver to take the answer
        else
            load(kMbCmd);  // the wait for a command
    }
    *p = steps_.front();
    return true;
}

void PrAccHandler::complete(uint32_t data)
{
    Pending p;
    if (!pending(&p)) return;
    steps_.pop_front();
    switch (phase_) {
        case Phase::kVector:
            entry_ = true;
            phase_ = Phase::kCommand;
            return;
        case Phase::kCommand:
            words_.clear();
            stored_.clear();
            words_[kMbCmd] = data;
            if (data == 0 && !entry_) return;  // nothing to do: the wait goes on
            fetch_parameters();
            return;
        case Phase::kFetch:
        case Phase::kWindow:
            words_[p.addr] = data;
            if (!steps_.empty()) return;
            if (phase_ == Phase::kFetch) {
                fetch_window();
                if (!steps_.empty()) return;
            }
            run();
            return;
        case Phase::kStore:
            if (steps_.empty()) phase_ = answered() ? Phase::kAnswered : Phase::kCommand;
            return;
        case Phase::kAnswered:
            // Until the driver clears the done word the command word still holds the command
            // just answered; then it holds the next one (or the next chunk's).
            if (data == 0) phase_ = Phase::kCommand;
            return;
    }
}

void PrAccHandler::fetch_parameters()
{
    phase_ = Phase::kFetch;
    for (uint32_t a : kParameters) load(a);
    for (unsigned i = 0; i < kSaveWordsRead; ++i) load(kMbSave + 4 * i);
}

void PrAccHandler::fetch_window()
{
    // The data-window words the command reads: a write's data, the bytes to program, the one
    // word of an IMEM write or an instruction to execute, a script's triples, the kept words of
    // a TC change.
    const uint32_t cmd = words_[kMbCmd], n = words_[kMbCount];
    uint32_t words = 0;
    switch (cmd) {
        case 3:
        case 16:
            words = n / 4 + 2;
            break;
        case 14:
        case 30:
        case 31:
            words = n;
            break;
        case 28:
        case 33:
        case 36:
            words = 1;
            break;
        case 32:
            words = 3 * n;
            break;
        case 39:
            words = 10;
            break;
        default:
            break;
    }
    if (entry_) words = 0;  // an entry carries out no command
    phase_ = Phase::kWindow;
    for (uint32_t i = 0; i < std::min(words, kWindowMax); ++i) load(kMbWindow + 4 * i);
}

void PrAccHandler::run()
{
    const uint32_t cmd = words_[kMbCmd];
    const bool entry = entry_;
    entry_ = false;
    handler_.service(tap_.core(), tap_.vpe());
    // A resume leaves debug mode (a step comes back at the debug vector): what it stored is
    // not seen by anyone.
    if (!entry && (cmd == 8 || cmd == 9 || cmd == 11)) {
        steps_.clear();
        in_debug_ = false;
        return;
    }
    phase_ = Phase::kStore;
    // The done word goes last: the driver reads the results once it shows.
    auto done = std::find(stored_.begin(), stored_.end(), kMbDone);
    if (done != stored_.end()) std::rotate(done, done + 1, stored_.end());
    for (uint32_t a : stored_) steps_.push_back({a, true, words_[a]});
    if (steps_.empty()) phase_ = Phase::kCommand;
}

bool PrAccHandler::answered() const
{
    const auto it = words_.find(kMbDone);
    return std::find(stored_.begin(), stored_.end(), kMbDone) != stored_.end() &&
           it != words_.end() && is_done(it->second);
}

}  // namespace probesim
