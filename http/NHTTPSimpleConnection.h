// One HTTP/1.1 exchange on a worker thread of its own: a kept connection from the pool or a new one
// (directly, through the connector's proxies, or to a given address), the request written, the answer's
// header read and its body decoded (chunked, gzip, deflate) and handed out in pieces of at most 8192
// bytes through events. The connection goes back to the pool only after a message read whole.
#pragma once

#include <cstdint>

#include "CvShared/core/NData.h"
#include "CvShared/core/NError.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/threads/MCancellable.h"
#include "CvShared/threads/NThread.h"
#include "http/NHTTPConnectionManager.h"
#include "http/NHTTPCookieManager.h"
#include "http/NHTTPMessage.h"
#include "http/NHTTPRequest.h"
#include "http/NHTTPResponse.h"
#include "net/NSocketConnector.h"

class NHTTPSimpleConnection final : public NObject, public MCancellable {
    N_CLASS_NAME(NHTTPSimpleConnection)
public:
    N_QUERY_INTERFACE(NObject, MCancellable)

    static constexpr uint64_t kPieceSize = 8192;

    NHTTPSimpleConnection(NHTTPRequest* request, bool pipelining);

    // Runs the exchange once on a thread named "NHTTPSimpleConnection".
    void start();
    // Ends the exchange at its next blocking step; no event is fired afterwards.
    void cancel() override;
    // Runs the exchange on the calling thread: the events fire there.
    int32_t runSynchronously();

    void setTimeout(double seconds);
    void setCookieManager(NHTTPCookieManager* manager);
    void setUseProxySettings(bool use);
    void setValidatesCertificates(bool validates);
    // Connects here instead of to the URL's host: -120 once started, else 0.
    int32_t setTargetAddress(NSocketEndpoint* endpoint);
    // The pool to take connections from and give them back to; the shared one unless set.
    void setConnectionManager(NHTTPConnectionManager* manager);

    // Fired on the worker thread with the lock held; subscribers are added before start.
    NSelectorList<NHTTPSimpleConnection*, NSocket*> didUseSocket;
    NSelectorList<NHTTPSimpleConnection*, NHTTPResponse*> didReceiveResponse;
    NSelectorList<NHTTPSimpleConnection*, NMutableData*> didReceiveData;
    NSelectorList<NHTTPSimpleConnection*> didFinishLoading;
    NSelectorList<NHTTPSimpleConnection*, NError*> didFailWithError;
    // Before the worker waits for more of the body: what a subscriber gathered can go on now.
    NSelectorList<NHTTPSimpleConnection*> willWaitForData;

protected:
    ~NHTTPSimpleConnection() override;

private:
    void threadMain();
    int32_t run();
    int32_t connect();
    int32_t startTLS(NString* host, NSmartPtr<NInputStream>& input, NSmartPtr<NOutputStream>& output);
    int32_t sendRequest();
    int32_t readHeader();
    int32_t readBody(NHTTPResponse* response, bool& consumedWhole);
    NSmartPtr<NProxyInfo> proxyForRequest() const;
    NHTTPConnectionKey connectionKey(NProxyInfo* proxy) const;

    mutable NRecursiveMutex m_lock;
    double m_timeout = 30.0;
    NSmartPtr<NHTTPRequest> m_request;
    bool m_pipelining;
    NSmartPtr<NHostEndpoint> m_hostEndpoint;
    NSmartPtr<NHTTPConnectionEntry> m_entry;
    NSmartPtr<NSocketConnector> m_connector;
    // The streams under a TLS handshake in progress, for cancel to end it.
    NSmartPtr<NInputStream> m_handshakeInput;
    NSmartPtr<NOutputStream> m_handshakeOutput;
    NSmartPtr<NSocketEndpoint> m_targetAddress;
    NSmartPtr<NHTTPMessage> m_responseParser;
    NSmartPtr<NHTTPCookieManager> m_cookieManager;
    NSmartPtr<NHTTPConnectionManager> m_pool;
    bool m_started = false;
    bool m_cancelled = false;
    bool m_validatesCertificates = true;
    bool m_useProxySettings = true;
    NSmartPtr<NThread> m_thread;
};
