// Tells its listeners whenever the reachability of the internet changes; the cloud gateway
// session reconnects as soon as the network comes back. Created through the class registry
// ("NNetworkReachability"); creation starts the watch, and only changes are reported.
#pragma once

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/threads/NSync.h"

class NNetworkReachability : public NObject {
    N_CLASS_NAME(NNetworkReachability)
public:
    N_QUERY_INTERFACE(NObject)

    static NSmartPtr<NNetworkReachability> create() { return NClassFactory::create<NNetworkReachability>(); }

    // Subscribes a listener (true: reachable); callbacks run on the main thread.
    template <class T> void addListener(T* target, void (T::*method)(bool))
    {
        NRecursiveLock lock(m_mutex);
        m_onReachabilityChanged.add(target, method);
    }
    void removeListener(const void* target)
    {
        NRecursiveLock lock(m_mutex);
        m_onReachabilityChanged.removeTarget(target);
    }
    // The state last seen.
    virtual bool isReachable() const = 0;

protected:
    ~NNetworkReachability() override = default;

    void fireReachabilityChanged(bool reachable);

    NRecursiveMutex m_mutex;
    NSelectorList<bool> m_onReachabilityChanged;
};
