// Turns a host name into socket addresses on a thread of its own, so that no run loop or
// user-interface thread waits on the name service. One resolver serves one resolution.
#pragma once

#include <condition_variable>

#include "CvShared/MCancellable.h"
#include "CvShared/NArray.h"
#include "CvShared/NObject.h"
#include "CvShared/NSelectorList.h"
#include "CvShared/NString.h"
#include "CvShared/NSync.h"
#include "CvShared/NThread.h"

class NSocketAddressResolver : public NObject, public MCancellable {
    N_CLASS_NAME(NSocketAddressResolver)
public:
    N_QUERY_INTERFACE(NObject, MCancellable)

    // Performed on the resolver's thread with the resolver, the host and the addresses (null
    // when nothing was found).
    using Callbacks = NSelectorList<NSocketAddressResolver*, NString*, NArray*>;

    // A new resolver over the system's name service, retained.
    static NSmartPtr<NSocketAddressResolver> create();

    // The system lookup on the calling thread; null when nothing was found.
    virtual NSmartPtr<NArray> lookup(const NString* host) = 0;
    // Resolves on the resolver's thread and waits for the result or for cancel.
    virtual NSmartPtr<NArray> resolve(const NString* host);
    // Resolves on the resolver's thread; the result goes to the callbacks.
    virtual void resolveAsync(const NString* host);
    // The callbacks are not called after this; a waiting resolve returns.
    void cancel() override;

    // Callers add their callbacks before starting a resolution.
    template <class T> void addCallback(T* target, void (T::*method)(NSocketAddressResolver*, NString*, NArray*))
    {
        NRecursiveLock lock(m_mutex);
        m_callbacks.add(target, method);
    }

protected:
    ~NSocketAddressResolver() override;

private:
    void start(const NString* host);
    void threadBody();

    NRecursiveMutex m_mutex;
    std::condition_variable_any m_condition;
    NSmartPtr<NThread> m_thread;
    NSmartPtr<NString> m_host;
    bool m_cancelled = false;
    bool m_running = false;
    NSmartPtr<NArray> m_result;
    Callbacks m_callbacks;
};
