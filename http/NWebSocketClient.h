// Opens a WebSocket connection to a "ws" or "wss" URL, directly or through a proxy, and hands its owner the
// pair of frame streams that carry the application's bytes. Reached through the class registry by the
// interface name "NWebSocketClient".
#pragma once

#include <cstdint>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/io/MOutputStreamAsyncWrite.h"
#include "CvShared/io/NStream.h"
#include "CvShared/text/NURL.h"
#include "CvShared/threads/MCancellable.h"
#include "CvShared/threads/NRunLoop.h"
#include "CvShared/threads/NSync.h"
#include "http/NHTTPMessageInputStream.h"
#include "http/NHTTPRequest.h"
#include "http/NHTTPResponse.h"
#include "http/NWebSocketStream.h"
#include "net/NProxyInfo.h"
#include "net/NSocketConnector.h"

class NWebSocketClient : public NObject {
    N_CLASS_NAME(NWebSocketClient)
public:
    N_QUERY_INTERFACE(NObject)

    // Performed on the run loop's thread with the client and 0 or the failure.
    using Completion = NCallback<NWebSocketClient*, int32_t>;

    // A new client from the class registry; null when none is registered.
    static NSmartPtr<NWebSocketClient> create();

    // Connects and shakes hands on the calling thread: 0, -1 for a refused handshake, or the failure of
    // the connection or the streams.
    virtual int32_t connect(const NURL* url, double timeout) = 0;
    // Ends a synchronous connect in progress.
    virtual void cancel() = 0;
    // -1 when the URL names no port, else the connector's start result; the completion follows.
    virtual int32_t connectAsync(NRunLoop* runLoop, const NURL* url, Completion* completion) = 0;
    // Stops everything asynchronous; sends no close frame.
    virtual void close() = 0;
    virtual void setProxy(NProxyInfo* proxy) = 0;
    // Extra header fields of the upgrade request; one named exactly as a standard field replaces it.
    virtual void setHeaders(NDictionary* headers) = 0;
    virtual void setSSLFlags(uint64_t flags) = 0;
    virtual NSmartPtr<NURL> url() = 0;
    // The frame streams of the last successful handshake; null before one.
    virtual NSmartPtr<NWebSocketInputStream> inputStream() = 0;
    virtual NSmartPtr<NWebSocketOutputStream> outputStream() = 0;

protected:
    ~NWebSocketClient() override = default;
};

class NWebSocketClientGeneric final : public NWebSocketClient, public MCancellable {
    N_CLASS_NAME(NWebSocketClientGeneric)
public:
    N_QUERY_INTERFACE(NWebSocketClient, MCancellable)

    // TLS 1.0 and 1.1 off, secure renegotiation required, peer verified.
    static constexpr uint64_t kDefaultSSLFlags = 0xE00;

    NWebSocketClientGeneric();

    int32_t connect(const NURL* url, double timeout) override;
    void cancel() override;
    int32_t connectAsync(NRunLoop* runLoop, const NURL* url, Completion* completion) override;
    void close() override;
    void setProxy(NProxyInfo* proxy) override;
    void setHeaders(NDictionary* headers) override;
    void setSSLFlags(uint64_t flags) override;
    NSmartPtr<NURL> url() override;
    NSmartPtr<NWebSocketInputStream> inputStream() override;
    NSmartPtr<NWebSocketOutputStream> outputStream() override;

    NSmartPtr<NString> key() const { return m_key; }

    // The Sec-WebSocket-Accept value of a key: Base64 of the SHA-1 of the key and the protocol's GUID.
    static NSmartPtr<NString> acceptValueForKey(const NString* key);
    // 0 when the response completes the handshake of the key, else -1.
    static int32_t checkResponse(const NHTTPResponse* response, const NString* key);
    // The upgrade request for the URL with the key and the extra fields.
    static NSmartPtr<NMutableHTTPRequest> upgradeRequest(const NURL* url, const NString* key, const NDictionary* extra);

protected:
    ~NWebSocketClientGeneric() override;

private:
    // Steps shared by both forms: a fresh connector with the proxy; host and port of the URL.
    void setUpConnector();
    // Stacks TLS on the connector's streams when the URL asks for it: 0, or the failure.
    int32_t makeTransport(bool logMissingTLSAsInfo);
    void connected(NSocketConnector* connector, int32_t result);
    void requestWritten(NOutputStream* stream, int32_t result);
    void responseReceived(NHTTPMessageInputStream* reader, int32_t result);
    void finish(NRecursiveLock& lock, int32_t result);

    NRecursiveMutex m_mutex;
    NSmartPtr<NString> m_key;
    bool m_secure = false;
    NSmartPtr<NWebSocketInputStream> m_inputStream;
    NSmartPtr<NWebSocketOutputStream> m_outputStream;
    NSmartPtr<NSocketConnector> m_connector;
    NSmartPtr<NProxyInfo> m_proxy;
    NSmartPtr<NDictionary> m_headers;
    uint64_t m_sslFlags = kDefaultSSLFlags;
    NSmartPtr<NURL> m_url;
    NSmartPtr<Completion> m_completion;
    NSmartPtr<NHTTPMessageInputStream> m_reader;
    NSmartPtr<NInputStream> m_transportInput;
    NSmartPtr<NOutputStream> m_transportOutput;
    MOutputStreamAsyncWrite* m_transportAsync = nullptr; // borrowed with m_transportOutput
    NSmartPtr<NRunLoop> m_runLoop;
    NSmartPtr<NObject> m_tls;
    NSmartPtr<NSocketConnector::Completion> m_connectedHandler;
    NSmartPtr<MOutputStreamAsyncWrite::Completion> m_writtenHandler;
};
