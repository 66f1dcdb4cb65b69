// The interface of proxy protocol clients (HTTP CONNECT, SOCKS). The socket connector connects to
// the proxy, picks the registered client that handles the proxy's kind and runs its handshake over
// the socket's streams; afterwards the client's streams lead to the target.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/io/NStream.h"
#include "CvShared/sockets/NSocketEndpoint.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/MCancellable.h"
#include "CvShared/threads/NRunLoop.h"
#include "net/NProxyInfo.h"

// The proxy's answer makes no sense, or it refused the connection ("Proxy: invalid response").
inline constexpr int32_t kNResultProxyInvalidResponse = -700;
// "Proxy: invalid username or password".
inline constexpr int32_t kNResultProxyBadCredentials = -701;
// "Proxy: invalid authentication type".
inline constexpr int32_t kNResultProxyBadAuthenticationType = -702;
// "Proxy: authentication is required".
inline constexpr int32_t kNResultProxyAuthenticationRequired = -703;

class NProxyClient : public NObject, public MCancellable {
    N_CLASS_NAME(NProxyClient)
public:
    N_QUERY_INTERFACE(NObject, MCancellable)

    // Performed once, on the run loop's thread, with the client and 0 or a negative result.
    using Completion = NCallback<NProxyClient*, int32_t>;

    // True when this client speaks the proxy's kind.
    virtual bool canHandle(const NProxyInfo* proxy) = 0;
    // Runs the proxy protocol over the streams until the way to the target is open: 0 or more on
    // success, a negative result on failure.
    virtual int32_t handshake(const NString* type, NInputStream* input, NOutputStream* output,
        const NHostEndpoint* target, const NString* user, const NString* password)
        = 0;
    // The same on a run loop: a negative result when it failed at once, else 0 and the completion.
    virtual int32_t handshakeAsync(NRunLoop* runLoop, const NString* type, NInputStream* input, NOutputStream* output,
        const NHostEndpoint* target, const NString* user, const NString* password, Completion* completion)
        = 0;
    // Stops an asynchronous handshake; its completion is not performed afterwards.
    virtual void cancelHandshake() = 0;
    // After success: the streams that lead to the target.
    virtual NSmartPtr<NInputStream> inputStream() = 0;
    virtual NSmartPtr<NOutputStream> outputStream() = 0;

    // A new instance of the first registered client that handles the proxy; null when none does.
    static NSmartPtr<NProxyClient> clientForProxy(const NProxyInfo* proxy);
    // False when a text that goes to the proxy holds CR, LF or NUL, which could end a field or a
    // line early and smuggle a request of its own.
    static bool isSafeText(const NString* text);

protected:
    ~NProxyClient() override = default;
};
