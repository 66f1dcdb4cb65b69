// Turns a host name and a port into a connected pair of socket streams: resolves the name, then
// connects to the addresses with a time-out. The synchronous form tries the addresses one after
// the other; the asynchronous form starts them all on a run loop and takes the first that connects.
// With a proxy set (and a target that is not this host) it connects to the proxy instead and lets
// the proxy client open the way, so that the streams lead to the target. A connector serves one
// connection.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/io/NStream.h"
#include "CvShared/sockets/NSocket.h"
#include "CvShared/sockets/NSocketAddressResolver.h"
#include "CvShared/threads/MCancellable.h"
#include "CvShared/threads/NRunLoop.h"
#include "CvShared/threads/NSync.h"
#include "net/NProxyClient.h"
#include "net/NProxyInfo.h"

// Makes the sockets a connector uses instead of TCP sockets (for example reliable-UDP ones).
class NSocketFactory : public NObject {
    N_CLASS_NAME(NSocketFactory)
public:
    N_QUERY_INTERFACE(NObject)

    // A new socket for the address family, retained; null when the family is not served.
    virtual NSmartPtr<NSocket> createSocket(uint32_t family) = 0;

protected:
    ~NSocketFactory() override = default;
};

class NSocketConnector final : public NObject, public MCancellable {
    N_CLASS_NAME(NSocketConnector)
public:
    N_QUERY_INTERFACE(NObject, MCancellable)

    // Performed once, on the run loop's thread, with the connector and 0 or the failure.
    using Completion = NCallback<NSocketConnector*, int32_t>;

    static NSmartPtr<NSocketConnector> create();
    // True for "localhost" in any letter case and for the loopback addresses 127.0.0.1 and ::1:
    // these are never reached through a proxy.
    static bool isLocalHost(const NString* host);

    // The proxy for the next connect, or null for a direct connection.
    void setProxy(NProxyInfo* proxy);

    // Resolves and connects on the calling thread; each address gets the whole time-out. 0, -3 when
    // cancelled, -1500 when the name gives no address, else the last address's failure; through a
    // proxy -700 when it cannot be reached or no client speaks its kind, else the handshake's result.
    int32_t connect(const NHostEndpoint* endpoint, NSocketFactory* factory, double timeout);
    // -1 when this connector was used already, -700 when no client speaks the proxy's kind; else 0
    // and the completion follows on the loop's thread: 0, -1500, the failure of the last address to
    // fail, or the proxy handshake's failure.
    int32_t connectAsync(
        NRunLoop* runLoop, const NString* host, int32_t port, Completion* completion, NSocketFactory* factory);
    // One numeric endpoint over TCP: -1 when used already; 0 when connected at once (no streams are
    // made and the completion is not performed); -101 when the completion follows; else the failure.
    int32_t connectEndpointAsync(NRunLoop* runLoop, const NSocketEndpoint* endpoint, Completion* completion);
    // Ends a synchronous connect in any stage with -3.
    void cancel() override;
    // Stops an asynchronous connect; its completion is not performed.
    void cancelAsync();

    NSmartPtr<NSocket> socket() const;
    NSmartPtr<NInputStream> inputStream() const;
    NSmartPtr<NOutputStream> outputStream() const;

    NSocketConnector() = default;

protected:
    ~NSocketConnector() override;

private:
    void resolved(int64_t request, NString* host, NArray* addresses);
    void startConnects(NArray* addresses);
    void socketConnected(NSocket* socket, int32_t result);
    void holdConnected(NSocket* socket);
    // Completes the attempt with the connected socket, after the proxy handshake when there is one.
    void finishConnected(NRecursiveLock& lock);
    void startProxyHandshake();
    void proxyFinished(NProxyClient* client, int32_t result);
    // Picks the proxy client when a proxy serves the host: 0, or -700 when none speaks its kind.
    int32_t chooseProxy(const NString* host);
    void complete(int32_t result);

    mutable NRecursiveMutex m_mutex;
    NSmartPtr<NSocket> m_socket;
    NSmartPtr<Completion> m_completion;
    NSmartPtr<NRunLoop> m_runLoop;
    NSmartPtr<NSocketAddressResolver> m_resolver;
    int64_t m_resolveRequest = -1;
    NSmartPtr<NString> m_targetHost;
    int32_t m_targetPort = 0;
    // Where the sockets connect: the target's port, or the proxy's.
    int32_t m_connectPort = 0;
    NSmartPtr<NMutableArray> m_pending = nMake<NMutableArray>();
    NSmartPtr<NSocketFactory> m_factory;
    NSmartPtr<NInputStream> m_input;
    NSmartPtr<NOutputStream> m_output;
    NSmartPtr<NSocket::ConnectCallback> m_socketCallback;
    NSmartPtr<NProxyInfo> m_proxy;
    NSmartPtr<NProxyClient> m_proxyClient;
    int32_t m_lastFailure = kNResultFail;
    bool m_cancelled = false;
};
