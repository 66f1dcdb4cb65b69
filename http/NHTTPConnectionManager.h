// The pool of kept-alive HTTP connections: an entry is the pair of streams of an established (plain
// or TLS) connection with what identifies it, handed to the next request for the same server that
// would open the same connection. Entries idle for 60 seconds are dropped when a request finds them.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/io/NStream.h"
#include "CvShared/sockets/NSocket.h"
#include "CvShared/sockets/NSocketEndpoint.h"
#include "CvShared/threads/NSync.h"
#include "http/NHTTPBufferedInputStream.h"
#include "net/NProxyInfo.h"

// What makes two connections interchangeable: scheme, server, proxy, the address connected to in
// place of the server's name, and whether the server's certificate was checked.
struct NHTTPConnectionKey {
    NSmartPtr<NString> scheme;
    NSmartPtr<NHostEndpoint> endpoint;
    NSmartPtr<NProxyInfo> proxy;
    NSmartPtr<NSocketEndpoint> targetAddress;
    bool validatesCertificates = true;

    bool matches(const NHTTPConnectionKey& other) const;
};

class NHTTPConnectionEntry final : public NObject {
    N_CLASS_NAME(NHTTPConnectionEntry)
public:
    N_QUERY_INTERFACE(NObject)

    // The input stream is read through a buffer of the entry's own, which outlives each exchange.
    NHTTPConnectionEntry(const NHTTPConnectionKey& key, NInputStream* input, NOutputStream* output, bool viaHTTPProxy);

    const NHTTPConnectionKey& key() const { return m_key; }
    NSmartPtr<NHostEndpoint> endpoint() const { return m_key.endpoint; }
    NSmartPtr<NProxyInfo> proxy() const { return m_key.proxy; }
    NHTTPBufferedInputStream* inputStream() const { return m_input.get(); }
    NOutputStream* outputStream() const { return m_output.get(); }
    bool viaHTTPProxy() const { return m_viaHTTPProxy; }
    // The socket under the input stream, when it names one.
    NSmartPtr<NSocket> socket() const { return m_input->socket(); }
    double lastUsed() const { return m_lastUsed; }
    void touch(double now) { m_lastUsed = now; }
    // Cancels both streams: the connection is not to be used again.
    void close();

protected:
    ~NHTTPConnectionEntry() override = default;

private:
    NHTTPConnectionKey m_key;
    double m_lastUsed = 0;
    NSmartPtr<NHTTPBufferedInputStream> m_input;
    NSmartPtr<NOutputStream> m_output;
    bool m_viaHTTPProxy = false;
};

class NHTTPConnectionManager : public NObject {
    N_CLASS_NAME(NHTTPConnectionManager)
public:
    N_QUERY_INTERFACE(NObject)

    // Seconds on a clock that does not jump; tests put their own in.
    using Clock = double (*)();
    static constexpr double kIdleLimit = 60.0;

    NHTTPConnectionManager() = default;

    // The process-wide pool, the class registry's module "NHTTPConnectionManager".
    static NSmartPtr<NHTTPConnectionManager> shared();

    // The entry for the key returned longest ago that has been idle for less than 60 seconds,
    // removed from the pool; stale entries for the key found on the way are dropped. Null when none.
    NSmartPtr<NHTTPConnectionEntry> takeEntry(const NHTTPConnectionKey& key);
    void returnEntry(NHTTPConnectionEntry* entry);
    uint64_t count() const;
    void setClock(Clock clock);
    double now() const;

protected:
    ~NHTTPConnectionManager() override = default;

private:
    mutable NRecursiveMutex m_mutex;
    NSmartPtr<NMutableArray> m_entries = NMutableArray::array();
    Clock m_clock = nullptr;
};
