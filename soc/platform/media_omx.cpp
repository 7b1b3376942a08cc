// Host stand-in of the OpenMAX IL core (OMX_Init, OMX_Deinit, OMX_GetHandle, OMX_FreeHandle)
// with a small table of components that do nothing, and of the framework's OMXNode,
// OMXObserver and StatusFromOMXError.

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "media_omx_sim.h"
#include "omx_node.h"

namespace {

// The components this core knows.
constexpr const char* kComponents[] = {
    "OMX.vorna.audio.decoder.mp3",
    "OMX.vorna.audio.decoder.aac",
    "OMX.vorna.audio.decoder.pcm",
    "OMX.vorna.audio.render",
};

struct Component {
    OMX_COMPONENTTYPE type;
    OMX_CALLBACKTYPE callbacks;
    char name[OMX_MAX_STRINGNAME_SIZE];
};

struct CoreState {
    std::mutex m;
    int inits = 0;
    std::set<Component*> handles;
    OMX_ERRORTYPE fail_next = OMX_ErrorNone;
    uint32_t frees = 0;
    uint32_t bad_frees = 0;
};

CoreState& core()
{
    static CoreState s;
    return s;
}

OMX_ERRORTYPE GetState(OMX_HANDLETYPE, OMX_STATETYPE* state)
{
    *state = OMX_StateLoaded;
    return OMX_ErrorNone;
}

}  // namespace

extern "C" OMX_ERRORTYPE OMX_Init(void)
{
    std::lock_guard<std::mutex> g(core().m);
    ++core().inits;
    return OMX_ErrorNone;
}

extern "C" OMX_ERRORTYPE OMX_Deinit(void)
{
    std::lock_guard<std::mutex> g(core().m);
    if (core().inits == 0) return OMX_ErrorNotReady;
    --core().inits;
    return OMX_ErrorNone;
}

extern "C" OMX_ERRORTYPE OMX_GetHandle(OMX_HANDLETYPE* handle, OMX_STRING name, OMX_PTR app_data,
                                       OMX_CALLBACKTYPE* callbacks)
{
    if (handle == nullptr || name == nullptr || callbacks == nullptr) return OMX_ErrorBadParameter;
    std::lock_guard<std::mutex> g(core().m);
    if (core().inits == 0) return OMX_ErrorNotReady;
    if (core().fail_next != OMX_ErrorNone) {
        OMX_ERRORTYPE e = core().fail_next;
        core().fail_next = OMX_ErrorNone;
        return e;
    }
    bool known = false;
    for (const char* c : kComponents)
        if (std::strcmp(c, name) == 0) known = true;
    if (!known) return OMX_ErrorComponentNotFound;
    auto* comp = static_cast<Component*>(std::calloc(1, sizeof(Component)));
    if (comp == nullptr) return OMX_ErrorInsufficientResources;
    comp->type.nSize = sizeof comp->type;
    comp->type.nVersion.s.nVersionMajor = 1;
    comp->type.nVersion.s.nVersionMinor = 1;
    comp->type.pComponentPrivate = comp;
    comp->type.pApplicationPrivate = app_data;
    comp->type.GetState = GetState;
    comp->callbacks = *callbacks;
    std::strncpy(comp->name, name, sizeof comp->name - 1);
    core().handles.insert(comp);
    *handle = &comp->type;
    return OMX_ErrorNone;
}

extern "C" OMX_ERRORTYPE OMX_FreeHandle(OMX_HANDLETYPE handle)
{
    std::lock_guard<std::mutex> g(core().m);
    auto* type = static_cast<OMX_COMPONENTTYPE*>(handle);
    // the component record begins with its handle
    auto it = core().handles.find(reinterpret_cast<Component*>(type));
    Component* comp = it == core().handles.end() ? nullptr : *it;
    if (comp == nullptr) {
        ++core().bad_frees;
        return OMX_ErrorBadParameter;
    }
    core().handles.erase(comp);
    ++core().frees;
    std::free(comp);
    return OMX_ErrorNone;
}

namespace media_sim {

size_t omx_handles()
{
    std::lock_guard<std::mutex> g(core().m);
    return core().handles.size();
}

uint32_t omx_frees()
{
    std::lock_guard<std::mutex> g(core().m);
    return core().frees;
}

uint32_t omx_bad_frees()
{
    std::lock_guard<std::mutex> g(core().m);
    return core().bad_frees;
}

int omx_inits()
{
    std::lock_guard<std::mutex> g(core().m);
    return core().inits;
}

void omx_fail_next(OMX_ERRORTYPE err)
{
    std::lock_guard<std::mutex> g(core().m);
    core().fail_next = err;
}

bool omx_send_event(OMX_HANDLETYPE handle, OMX_EVENTTYPE event, uint32_t data1, uint32_t data2)
{
    OMX_CALLBACKTYPE cb;
    OMX_PTR app;
    {
        std::lock_guard<std::mutex> g(core().m);
        auto* type = static_cast<OMX_COMPONENTTYPE*>(handle);
        // the component record begins with its handle
        auto it = core().handles.find(reinterpret_cast<Component*>(type));
        if (it == core().handles.end()) return false;
        Component* comp = *it;
        cb = comp->callbacks;
        app = comp->type.pApplicationPrivate;
    }
    return cb.EventHandler(handle, app, event, data1, data2, nullptr) == OMX_ErrorNone;
}

}  // namespace media_sim

namespace vorna::media {

void OMXObserver::OnEvent(OMX_EVENTTYPE, uint32_t, uint32_t)
{
    events_.fetch_add(1);
}

OMX_CALLBACKTYPE OMXNode::kCallbacks = {OMXNode::OnEvent, OMXNode::OnEmptyBufferDone,
                                        OMXNode::OnFillBufferDone};

OMXNode::OMXNode(OMX* owner, const sptr<OMXObserver>& observer, const char* name)
    : owner_(owner), observer_(observer), name_(name)
{
}

OMXNode::~OMXNode() = default;

OMX_ERRORTYPE OMXNode::OnEvent(OMX_HANDLETYPE, OMX_PTR app_data, OMX_EVENTTYPE event, OMX_U32 data1,
                               OMX_U32 data2, OMX_PTR)
{
    auto* node = static_cast<OMXNode*>(app_data);
    if (node == nullptr || !node->observer_) return OMX_ErrorBadParameter;
    node->observer_->OnEvent(event, data1, data2);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE OMXNode::OnEmptyBufferDone(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*)
{
    return OMX_ErrorNone;
}

OMX_ERRORTYPE OMXNode::OnFillBufferDone(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*)
{
    return OMX_ErrorNone;
}

int32_t StatusFromOMXError(OMX_ERRORTYPE err)
{
    switch (err) {
        case OMX_ErrorNone:
            return 0;
        case OMX_ErrorInsufficientResources:
            return -12;
        case OMX_ErrorComponentNotFound:
        case OMX_ErrorInvalidComponentName:
            return -19;
        case OMX_ErrorBadParameter:
            return -22;
        default:
            return INT32_MIN;
    }
}

}  // namespace vorna::media
