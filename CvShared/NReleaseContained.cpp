#include "CvShared/NReleaseContained.h"

#include <vector>

void NReleaseContained(const NObject* object)
{
    thread_local std::vector<const NObject*> t_pending;
    thread_local bool t_releasing = false;
    if (object == nullptr)
        return;
    if (t_releasing) {
        t_pending.push_back(object);
        return;
    }
    t_releasing = true;
    object->release();
    while (!t_pending.empty()) {
        const NObject* next = t_pending.back();
        t_pending.pop_back();
        next->release();
    }
    t_releasing = false;
}
