// The HTTP client over the system's own sockets: each exchange runs on an NHTTPSimpleConnection,
// whose events are carried to the main thread; on top come redirects through the caller's handler
// and answers to Digest and Basic challenges, from a credential storage or from the subscribers.
#pragma once

#include <cstdint>

#include "http/NHTTPConnection.h"

class NHTTPConnectionGenericRelay;
class NHTTPConnectionManager;
class NHTTPSimpleConnection;

class NHTTPConnectionGeneric final : public NHTTPConnection {
    N_CLASS_NAME(NHTTPConnectionGeneric)
public:
    N_QUERY_INTERFACE(NHTTPConnection)

    NHTTPConnectionGeneric();

    bool isSystemLoader() const override { return false; }
    void setRequest(NHTTPRequest* request) override;
    void setPipelining(bool pipelining) override;
    void setCookieManager(NHTTPCookieManager* manager) override;
    void setCredentialStorage(NHTTPCredentialStorage* storage) override;
    void setUseProxySettings(bool use) override;
    void setValidatesCertificates(bool validates) override;
    int32_t setTargetAddress(NSocketEndpoint* endpoint) override;
    void start() override;
    void cancel() override;
    void setTimeout(double seconds) override;
    NSmartPtr<NHTTPRequest> request() const override;
    void cancelAuthenticationChallenge(NHTTPAuthChallenge* challenge) override;
    void continueWithoutCredential(NHTTPAuthChallenge* challenge) override;
    void useCredential(NHTTPCredential* credential, NHTTPAuthChallenge* challenge) override;
    // The pool for the exchanges; the shared one unless set (tests keep theirs apart).
    void setConnectionManager(NHTTPConnectionManager* manager);

    // The parameters of the first challenge of a "WWW-Authenticate" value.
    static NSmartPtr<NMutableDictionary> parseChallengeParameters(const NString* value);

    // One request answered on the calling thread without a run loop: the body collected (never null);
    // the response once a header came, the error on failure (null on success). No redirects, no
    // challenges; "Connection: Close", no pool; 30 s for each blocking step.
    static NSmartPtr<NMutableData> sendSynchronousRequest(
        NHTTPRequest* request, NSmartPtr<NHTTPResponse>* response, NSmartPtr<NError>* error);

    // The socket connection's events, on the main thread.
    void didUseSocketHandler(NHTTPSimpleConnection* connection, NSocket* socket);
    void didReceiveResponseHandler(NHTTPSimpleConnection* connection, NHTTPResponse* response);
    void didReceiveDataHandler(NHTTPSimpleConnection* connection, NData* data);
    void didFinishHandler(NHTTPSimpleConnection* connection);
    void didFailHandler(NHTTPSimpleConnection* connection, NError* error);

protected:
    ~NHTTPConnectionGeneric() override;

private:
    void startSocketConnection();
    void dropSocketConnection();
    int32_t authenticate(NHTTPResponse* response);
    // Sends the request again with the answer as "Authorization"; the answer's code otherwise.
    int32_t answerChallenge(NHTTPAuthChallenge* challenge, NHTTPCredential* credential);
    void fail(int32_t code);

    NSmartPtr<NHTTPSimpleConnection> m_socketConnection;
    NSmartPtr<NHTTPConnectionGenericRelay> m_relay;
    NSmartPtr<NHTTPRequest> m_request;
    NSmartPtr<NHTTPRequest> m_redirectRequest;
    bool m_inRedirect = false;
    bool m_inAuthentication = false;
    NSmartPtr<NHTTPResponse> m_authenticationResponse;
    NSmartPtr<NHTTPCredential> m_credential;
    NSmartPtr<NHTTPProtectionSpace> m_protectionSpace;
    double m_timeout = 60.0;
    bool m_started = false;
    bool m_pipelining = true;
    bool m_cancelled = false;
    NSmartPtr<NHTTPCredentialStorage> m_credentialStorage;
    NSmartPtr<NHTTPCookieManager> m_cookieManager;
    bool m_validatesCertificates = true;
    bool m_useProxySettings = true;
    NSmartPtr<NSocketEndpoint> m_targetAddress;
    NSmartPtr<NHTTPConnectionManager> m_pool;
};
