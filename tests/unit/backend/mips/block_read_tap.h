// A link between the driver and probesim's in-process link (or mipssim's interposer) that can
// stand in for block reads: a test decides, per block, to let probesim answer, to fill the
// words itself, or to fail the read after leaving garbage in the caller's words.
#ifndef BACKEND_MIPS_BLOCK_READ_TAP_H
#define BACKEND_MIPS_BLOCK_READ_TAP_H

#include <functional>

#include "zor_ep_pc_driver.h"

namespace blocktap {

enum class Answer { Probe, Filled, Failed };

struct State {
    const zor_ep_link_ops* under = nullptr;
    const zor_ep_link_ops* saved = nullptr;
    // Called for every block read; Answer::Probe hands it to the link below.
    std::function<Answer(spp_sec_tp*)> read;
};

inline State& state()
{
    static State s;
    return s;
}

inline BOOL block_read(spp_sec_tp* sec)
{
    State& s = state();
    const Answer a = s.read ? s.read(sec) : Answer::Probe;
    if (a == Answer::Probe) return s.under->block_read(sec);
    return a == Answer::Filled ? TRUE : FALSE;
}

// Put in place over the USB link for the life of the object.
class Tap {
   public:
    explicit Tap(std::function<Answer(spp_sec_tp*)> read)
    {
        State& s = state();
        s.saved = zor_ep_pc_dr_get_link(ZOR_EP_LINK_USB);
        s.under = s.saved;
        s.read = std::move(read);
        table_ = *s.under;
        table_.name = "probesim, block reads tapped";
        table_.block_read = block_read;
        (void)zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_USB, &table_);
    }
    ~Tap()
    {
        (void)zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_USB, state().saved);
        state() = State{};
    }
    Tap(const Tap&) = delete;
    Tap& operator=(const Tap&) = delete;

   private:
    zor_ep_link_ops table_{};
};

}  // namespace blocktap

#endif
