// Turns an address back into a host name on a thread of its own; the answer goes to callbacks.
// One resolver serves one look-up.
#pragma once

#include "CvShared/core/NSelectorList.h"
#include "CvShared/sockets/NSocketAddress.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NSync.h"
#include "CvShared/threads/NThread.h"

class NSocketHostResolver : public NObject {
    N_CLASS_NAME(NSocketHostResolver)
public:
    N_QUERY_INTERFACE(NObject)

    // Performed on the resolver's thread with the resolver, the address and the name (null when the
    // address has no name; numeric answers are refused).
    using Callbacks = NSelectorList<NSocketHostResolver*, NSocketAddress*, NString*>;

    static NSmartPtr<NSocketHostResolver> create(NSocketAddress* address);

    // The system look-up on the calling thread.
    virtual NSmartPtr<NString> lookup(const NSocketAddress* address) = 0;
    // Starts the look-up thread once; a later start changes nothing.
    void start();
    // The answer is dropped; the look-up itself runs to its end.
    void cancel();

    template <class T> void addCallback(T* target, void (T::*method)(NSocketHostResolver*, NSocketAddress*, NString*))
    {
        NRecursiveLock lock(m_mutex);
        m_callbacks.add(target, method);
    }

    explicit NSocketHostResolver(NSocketAddress* address);

protected:
    ~NSocketHostResolver() override;

private:
    void threadBody();

    NRecursiveMutex m_mutex;
    NSmartPtr<NSocketAddress> m_address;
    NSmartPtr<NThread> m_thread;
    bool m_cancelled = false;
    bool m_running = false;
    Callbacks m_callbacks;
};
