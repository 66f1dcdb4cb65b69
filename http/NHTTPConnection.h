// The HTTP client object that callers use: one request, events for the response, the body in pieces
// and the end, redirects offered to a handler and authentication challenges to subscribers. The
// implementations are registered under "NHTTPConnection"; create picks one from the proxy settings
// and the caller's flags. Events arrive on the main thread; the object is used there.
#pragma once

#include <cstdint>
#include <functional>

#include "CvShared/core/NData.h"
#include "CvShared/core/NError.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/sockets/NSocket.h"
#include "CvShared/sockets/NSocketEndpoint.h"
#include "http/NHTTPAuthChallenge.h"
#include "http/NHTTPCookieManager.h"
#include "http/NHTTPCredential.h"
#include "http/NHTTPRequest.h"
#include "http/NHTTPResponse.h"

// A download answered with a status outside 200-206, or a location that is no URL.
inline constexpr int32_t kNResultHTTPUnexpectedStatus = -600;
// A redirect that is not followed: no request to follow, too many hops, or https to http.
inline constexpr int32_t kNResultHTTPRedirect = -603;

class NHTTPConnection : public NObject {
    N_CLASS_NAME(NHTTPConnection)
public:
    N_QUERY_INTERFACE(NObject)

    // Creation flags.
    static constexpr uint32_t kNoPipelining = 1; // "Connection: Close", no kept connections
    static constexpr uint32_t kNoProxySettings = 2; // also makes the choice the own-socket client
    static constexpr uint32_t kNoCertificateCheck = 4;
    static constexpr uint32_t kOwnSockets = 8; // the first implementation that is no system loader

    // Redirects followed by a caller that keeps no count of its own stop here.
    static constexpr int kMaxRedirects = 20;

    // A new configured connection for the request, or null when no implementation fits.
    static NSmartPtr<NHTTPConnection> create(NHTTPRequest* request, uint32_t flags);
    // The index-th implementation registered under "NHTTPConnection", unconfigured; null past the end.
    static NSmartPtr<NHTTPConnection> createImplementation(uint64_t index);

    virtual bool isSystemLoader() const { return false; }
    virtual void setRequest(NHTTPRequest* request) = 0;
    virtual void setPipelining(bool pipelining) = 0;
    virtual void setCookieManager(NHTTPCookieManager* manager) = 0;
    virtual void setCredentialStorage(NHTTPCredentialStorage* storage) = 0;
    virtual void setUseProxySettings(bool use) = 0;
    virtual void setValidatesCertificates(bool validates) = 0;
    // Connects to this endpoint instead of resolving the URL's host: -1 where not supported.
    virtual int32_t setTargetAddress(NSocketEndpoint*) { return kNResultFail; }
    // Sends the request; a second call does nothing.
    virtual void start() = 0;
    // After it returns no further event of this connection begins.
    virtual void cancel() = 0;
    virtual void setTimeout(double seconds) = 0;
    // The redirect request while a redirect is being followed, else the request being sent.
    virtual NSmartPtr<NHTTPRequest> request() const = 0;
    // The answers to didReceiveAuthenticationChallenge.
    virtual void cancelAuthenticationChallenge(NHTTPAuthChallenge* challenge) = 0;
    virtual void continueWithoutCredential(NHTTPAuthChallenge* challenge) = 0;
    virtual void useCredential(NHTTPCredential* credential, NHTTPAuthChallenge* challenge) = 0;

    // Answers a redirect: the request to follow, or null to stop (the connection then fails with -603).
    // The proposed request is null when the location makes no URL.
    using RedirectHandler
        = std::function<NSmartPtr<NHTTPRequest>(NHTTPConnection*, NMutableHTTPRequest*, NHTTPResponse*)>;

    NSelectorList<NHTTPConnection*, NSocket*> didUseSocket;
    NSelectorList<NHTTPConnection*, NHTTPResponse*> didReceiveResponse;
    NSelectorList<NHTTPConnection*, NData*> didReceiveData;
    NSelectorList<NHTTPConnection*> didFinishLoading;
    NSelectorList<NHTTPConnection*, NError*> didFailWithError;
    RedirectHandler willSendRequest;
    NSelectorList<NHTTPConnection*, NHTTPAuthChallenge*> didReceiveAuthenticationChallenge;

    // The request for a redirect to location from the current request: the location as a URL, or
    // resolved against the current URL. Method, fields and body are kept, except that a 303 goes on as
    // GET without body, and that to another origin (scheme, host, port) the credentials and cookies
    // set on the request stay behind. Null when no URL can be made.
    static NSmartPtr<NMutableHTTPRequest> redirectRequest(
        const NHTTPRequest* current, const NString* location, int32_t status);
    // Whether the request is a redirect the handler may follow: https never goes on to http.
    static bool isSecureDowngrade(const NURL* from, const NURL* to);

protected:
    ~NHTTPConnection() override = default;
};
