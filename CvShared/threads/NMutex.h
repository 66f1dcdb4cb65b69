// A recursive mutex as an object, for code that shares one lock through references.
#pragma once

#include "CvShared/core/NObject.h"
#include "CvShared/threads/NSync.h"

class NMutex final : public NObject {
    N_CLASS_NAME(NMutex)
public:
    N_QUERY_INTERFACE(NObject)

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }

    // Users lock the mutex directly, e.g. with an NRecursiveLock.
    NRecursiveMutex m_mutex;
};
