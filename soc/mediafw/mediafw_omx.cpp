// The OpenMAX node manager.

#include "omx.h"

#define LOG_TAG "OMX"

namespace vorna::media {

OMX::OMX()
{
    OMX_Init();
}

OMX::~OMX()
{
    OMX_Deinit();
    live_nodes.clear();
    node_observers.clear();
}

int32_t OMX::CreateOMXNode(const char* name, const sptr<OMXObserver>& observer, sptr<OMXNode>* node)
{
    Mutex::Autolock l(lock_);
    if (live_nodes.size() >= kMaxNodes) {
        vornaLogPrint(6, 0, LOG_TAG, "Error: Too many OMX nodes!");
        return kStatusNoMemory;
    }
    sptr<OMXNode> created = new OMXNode(this, observer, name);
    OMX_HANDLETYPE handle = nullptr;
    OMX_ERRORTYPE err =
        OMX_GetHandle(&handle, const_cast<OMX_STRING>(name), created.get(), &OMXNode::kCallbacks);
    if (err != OMX_ErrorNone) {
        vornaLogPrint(6, 0, LOG_TAG, "Failed to allocate omx component(%s), err:0x%x", name,
                      unsigned(err));
        return StatusFromOMXError(err);
    }
    created->SetOMXHandle(handle);
    live_nodes.emplace(wptr<OMXObserver>(observer), created);
    node_observers.emplace(created.get(), wptr<OMXObserver>(observer));
    *node = created;
    return kStatusOk;
}

int32_t OMX::DeleteOMXNode(const sptr<OMXNode>& node)
{
    if (!node) return kStatusOk;
    {
        Mutex::Autolock l(lock_);
        auto it = node_observers.find(node.get());
        if (it != node_observers.end()) {
            wptr<OMXObserver> observer = it->second;
            auto live = live_nodes.find(observer);
            if (live == live_nodes.end()) {
                vornaLogPrint(5, 0, LOG_TAG, "Inconsistent observer record");
            } else {
                // every entry of the observer (the map keeps one per observer)
                live_nodes.erase(observer);
            }
            // the node's own record goes in both cases: a later node at the same address must
            // not find this observer
            node_observers.erase(it);
        }
    }
    OMX_HANDLETYPE handle = node->GetOMXHandle();
    if (handle != nullptr) {
        // the node lets go of the freed handle, so that a second delete cannot free it again
        node->SetOMXHandle(nullptr);
        OMX_FreeHandle(handle);
    }
    return StatusFromOMXError(OMX_ErrorNone);
}

size_t OMX::live_count()
{
    Mutex::Autolock l(lock_);
    return live_nodes.size();
}

size_t OMX::observer_count()
{
    Mutex::Autolock l(lock_);
    return node_observers.size();
}

}  // namespace vorna::media
