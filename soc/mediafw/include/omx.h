// The OpenMAX node manager: it owns the OpenMAX IL core, creates components by name as nodes
// bound to an observer, keeps which nodes belong to which observer and frees components again.
#pragma once

#include <map>

#include "media_status.h"
#include "omx_node.h"
#include "vorna_base.h"

namespace vorna::media {

class OMX : public RefPtr {
   public:
    // At most this many nodes may exist at once.
    static constexpr size_t kMaxNodes = 65535;

    OMX();
    ~OMX() override;
    virtual int32_t CreateOMXNode(const char* name, const sptr<OMXObserver>& observer,
                                  sptr<OMXNode>* node);
    int32_t DeleteOMXNode(const sptr<OMXNode>& node);

    // for tests
    size_t live_count();
    size_t observer_count();

   private:
    Mutex lock_;
    std::map<wptr<OMXObserver>, sptr<OMXNode>> live_nodes;
    std::map<OMXNode*, wptr<OMXObserver>> node_observers;
};

}  // namespace vorna::media
