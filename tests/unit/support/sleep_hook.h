// The platform layer's sleep hook for tests: installed for the life of the object, it takes
// the time out of every pause and every wait for input of the driver. It records the length
// of each call and runs the test's action in place of the time passing, so a test decides what
// happens meanwhile: nothing (a time-out, a retry pause), a peer that answers, a probe that
// starts listening. A wait for input looks once at what arrived after the action.
#ifndef ZOR_TEST_SLEEP_HOOK_H
#define ZOR_TEST_SLEEP_HOOK_H

#include <functional>
#include <vector>

#include "zor_ep_platform.h"

namespace zor_test {

class sleep_hook {
   public:
    using action_fn = std::function<void(unsigned int ms)>;

    // One inside another's life takes over until it ends; the calls are counted afresh.
    explicit sleep_hook(action_fn action = {}) : outer_action_(std::move(state().action))
    {
        state().action = std::move(action);
        state().calls.clear();
        before_ = zor_ep_plat_set_sleep_hook(&sleep_hook::call);
    }
    ~sleep_hook()
    {
        zor_ep_plat_set_sleep_hook(before_);
        state().action = std::move(outer_action_);
    }
    sleep_hook(const sleep_hook&) = delete;
    sleep_hook& operator=(const sleep_hook&) = delete;

    // What runs from now on in place of the time passing (empty: nothing).
    void set_action(action_fn action) { state().action = std::move(action); }
    // The length of every call so far, in order.
    const std::vector<unsigned int>& calls() const { return state().calls; }
    void clear() { state().calls.clear(); }

   private:
    struct hook_state {
        action_fn action;
        std::vector<unsigned int> calls;
    };
    static hook_state& state()
    {
        static hook_state s;
        return s;
    }
    static void call(unsigned int ms)
    {
        state().calls.push_back(ms);
        action_fn action = state().action;  // an action may put another in its place
        if (action) action(ms);
    }

    action_fn outer_action_;
    zor_ep_plat_sleep_fn before_ = nullptr;
};

}  // namespace zor_test

#endif
