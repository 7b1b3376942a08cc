// The framework's OpenMAX node and observer as the node manager uses them: a node wraps one
// OpenMAX component handle and passes the component's events to its observer.
//
// On Linux soc/platform/media_omx.cpp stands in for them and for an OpenMAX IL core of its own
// (OMX_Init, OMX_GetHandle, ...) with a small component table, compiled against Debian's
// OpenMAX IL headers.
#pragma once

#include <stdint.h>

#include "OMX_Component.h"
#include "OMX_Core.h"
#include "vorna_base.h"

namespace vorna::media {

class OMX;

// Receives the events of the nodes bound to it.
class OMXObserver : public RefPtr {
   public:
    // An event of a component (OMX_EVENTTYPE and its two data words).
    virtual void OnEvent(OMX_EVENTTYPE event, uint32_t data1, uint32_t data2);
    uint32_t events() const { return events_.load(); }

   private:
    std::atomic<uint32_t> events_{0};
};

class OMXNode : public RefPtr {
   public:
    OMXNode(OMX* owner, const sptr<OMXObserver>& observer, const char* name);
    ~OMXNode() override;
    void SetOMXHandle(OMX_HANDLETYPE handle) { handle_ = handle; }
    OMX_HANDLETYPE GetOMXHandle() const { return handle_; }
    const sptr<OMXObserver>& observer() const { return observer_; }
    OMX* owner() const { return owner_; }

    // The callbacks every component of a node gets; the application data is the node.
    static OMX_CALLBACKTYPE kCallbacks;

   private:
    static OMX_ERRORTYPE OnEvent(OMX_HANDLETYPE component, OMX_PTR app_data, OMX_EVENTTYPE event,
                                 OMX_U32 data1, OMX_U32 data2, OMX_PTR event_data);
    static OMX_ERRORTYPE OnEmptyBufferDone(OMX_HANDLETYPE component, OMX_PTR app_data,
                                           OMX_BUFFERHEADERTYPE* buffer);
    static OMX_ERRORTYPE OnFillBufferDone(OMX_HANDLETYPE component, OMX_PTR app_data,
                                          OMX_BUFFERHEADERTYPE* buffer);
    OMX* owner_;
    sptr<OMXObserver> observer_;
    RString name_;
    OMX_HANDLETYPE handle_ = nullptr;
};

// An OpenMAX error as a status of the framework: 0, −12 (no resources), −19 (no such
// component), −22 (bad parameter), or INT32_MIN.
int32_t StatusFromOMXError(OMX_ERRORTYPE err);

}  // namespace vorna::media
