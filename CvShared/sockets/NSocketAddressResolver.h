// Turns a host name into socket addresses on a thread of its own, so that no run loop or
// user-interface thread waits on the name service. One resolver serves one resolution.
#pragma once

#include <condition_variable>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/MCancellable.h"
#include "CvShared/threads/NSync.h"
#include "CvShared/threads/NThread.h"

class NDictionary;
class NSocketAddress;

class NSocketAddressResolver : public NObject, public MCancellable {
    N_CLASS_NAME(NSocketAddressResolver)
public:
    N_QUERY_INTERFACE(NObject, MCancellable)

    // Performed on the resolver's thread with the resolver, the host and the addresses (null
    // when nothing was found).
    using Callbacks = NSelectorList<NSocketAddressResolver*, NString*, NArray*>;

    // A new resolver over the system's name service, retained.
    static NSmartPtr<NSocketAddressResolver> create();

    // The first address of the system lookup, on the calling thread (brackets are not stripped);
    // null for an empty host or when nothing was found.
    static NSmartPtr<NSocketAddress> resolveFirst(const NString* host);
    // The first entry of the host's (trimmed) array in a table of host names to address texts,
    // when it is a numeric address; null otherwise.
    static NSmartPtr<NSocketAddress> addressFromHostTable(const NString* host, const NDictionary* table);
    // The answer lookup gives for a numeric host (trimmed; an IPv6 literal may come in brackets),
    // found without the name service or a thread; null when the host is a name.
    static NSmartPtr<NArray> numericAddresses(const NString* host);
    // Whether the text can be a host name (dot-separated labels of letters, digits, "-", "_" or non-ASCII
    // characters): what is not is answered as not found without asking the name service.
    static bool isHostName(const NString* host);

    // The system lookup on the calling thread; null when nothing was found.
    virtual NSmartPtr<NArray> lookup(const NString* host) = 0;
    // Resolves on the resolver's thread and waits for the result or for cancel; null when nothing
    // was found or when cancelled (before or during the wait: no look-up starts after a cancel).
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
