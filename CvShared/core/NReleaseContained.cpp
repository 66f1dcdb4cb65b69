#include "CvShared/core/NReleaseContained.h"

#include <vector>

namespace {

// Set when the thread's stack below is destroyed. Trivially destructible, so it can still be read by
// the destructors that run after the stack's at thread exit (thread-local caches, and on the main
// thread every static) and that may free trees themselves.
thread_local bool t_stackGone = false;

// Kept per thread so that its capacity serves the next release.
struct PendingStack {
    std::vector<const NObject*> objects;
    ~PendingStack() { t_stackGone = true; }
};
thread_local PendingStack t_stack;

// The stack of the outermost release running on this thread, or null.
thread_local std::vector<const NObject*>* t_active = nullptr;

void releaseAll(const NObject* object, std::vector<const NObject*>& pending)
{
    t_active = &pending;
    object->release();
    while (!pending.empty()) {
        const NObject* next = pending.back();
        pending.pop_back();
        next->release();
    }
    t_active = nullptr;
}

} // namespace

void NReleaseContained(const NObject* object)
{
    if (object == nullptr)
        return;
    if (t_active != nullptr) {
        t_active->push_back(object);
        return;
    }
    if (!t_stackGone) {
        releaseAll(object, t_stack.objects);
        return;
    }
    std::vector<const NObject*> pending;
    releaseAll(object, pending);
}
