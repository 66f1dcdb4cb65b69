// A small asynchronous HTTP/1.1 server with WebSocket upgrade for local clients. It has no thread of its
// own: accepts, reads, writes and the idle check run on the run loop given to start. It serves listening
// sockets its owner opened, hands each complete request to the listeners of requestReceived, keeps a
// connection for the next request only when the client asked for keep-alive, and turns authorized upgrade
// requests into WebSocket stream pairs.
#pragma once

#include <cstdint>
#include <functional>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/io/MOutputStreamAsyncWrite.h"
#include "CvShared/sockets/NSSLStream.h"
#include "CvShared/sockets/NSocket.h"
#include "CvShared/threads/NRunLoop.h"
#include "CvShared/threads/NSync.h"
#include "http/NHTTPMessageInputStream.h"
#include "http/NHTTPRequest.h"
#include "http/NHTTPResponse.h"
#include "http/NWebSocketStream.h"

class NHTTPAsyncServer;

class NHTTPAsyncServerConnection final : public NObject {
    N_CLASS_NAME(NHTTPAsyncServerConnection)
public:
    N_QUERY_INTERFACE(NObject)

    NHTTPAsyncServerConnection(NHTTPMessageInputStream* reader, NOutputStream* output, NSocket* socket, bool secure);

    // Whether the connection stays open after the current answer: only when the client asked for it.
    bool keepAlive() const;

    NHTTPMessageInputStream* reader() const { return m_reader.get(); }
    NOutputStream* output() const { return m_output.get(); }
    NSocket* socket() const { return m_socket.get(); }
    bool isSecure() const { return m_secure; }
    // The port the client connected to, or -1.
    int64_t localPort() const { return m_localPort; }

protected:
    ~NHTTPAsyncServerConnection() override;

private:
    friend class NHTTPAsyncServer;

    NSmartPtr<NHTTPMessageInputStream> m_reader;
    NSmartPtr<NOutputStream> m_output;
    MOutputStreamAsyncWrite* m_outputAsync = nullptr; // borrowed with m_output
    NSmartPtr<NSocket> m_socket;
    bool m_secure;
    int64_t m_localPort = -1;
    bool m_closeAfterResponse = false;
    bool m_upgrading = false;
    uint64_t m_lastActivity = 0;
};

class NHTTPAsyncServer final : public NObject {
    N_CLASS_NAME(NHTTPAsyncServer)
public:
    N_QUERY_INTERFACE(NObject)

    using RequestEvent = NSelectorList<NHTTPAsyncServer*, NHTTPAsyncServerConnection*, NHTTPRequest*>;
    using WebSocketOpenedEvent
        = NSelectorList<NHTTPAsyncServer*, NHTTPRequest*, NWebSocketInputStream*, NWebSocketOutputStream*>;
    using FailedEvent = NSelectorList<NHTTPAsyncServer*, int32_t>;
    // Monotonic microseconds; replaceable so that tests can move time.
    using Clock = std::function<uint64_t()>;

    static constexpr int64_t kMaxContentLength = 524288;
    static constexpr double kIdleTimeout = 60.0;
    static constexpr double kIdleCheckInterval = 30.0;

    // httpSockets: listening plain-HTTP sockets (NServerSocket), may be null.
    explicit NHTTPAsyncServer(NArray* httpSockets);

    // A TLS listener with its certificate chain (leaf first) and private key, PEM text. Before start.
    void addSSLServerSocket(NServerSocket* socket, NData* certificate, NData* privateKey);
    void setIdleTimeout(double seconds);
    // The credentials an upgrade must carry when no webSocketRequested listener decides. Before start.
    void setCredentials(const NString* user, const NString* password);
    void setClock(Clock clock);

    void start(NRunLoop* runLoop);
    // Stops accepting and the idle check; open connections stay until the server goes.
    void stop();

    // Answers the connection's current request, from any thread, also inside a request listener.
    void writeResponse(NHTTPAsyncServerConnection* connection, NHTTPResponse* response, bool closeAfter);
    void writeInternalError(NHTTPAsyncServerConnection* connection);
    void acceptWebSocket(NHTTPAsyncServerConnection* connection, NHTTPRequest* request, bool accept);
    // Drops every connection idle for longer than the idle time-out, and TLS handshakes that long unfinished.
    void dropIdleConnections();
    void logConnections();

    uint64_t connectionCount();

    // True when the request carries Basic credentials equal to user and password. No user or no password
    // configured lets nothing pass.
    static bool checkBasicAuthorization(const NHTTPRequest* request, const NString* user, const NString* password);
    // Whether "Host" names this machine by a loopback name with the port the client connected to (the
    // port may be left out when it is the scheme's default).
    static bool isLoopbackHost(const NHTTPRequest* request, int64_t port, bool secure);
    // Whether "Origin" is absent or this server's own loopback origin.
    static bool isOwnOrigin(const NHTTPRequest* request, int64_t port, bool secure);
    // An upgrade to WebSocket: "Upgrade: websocket" in any letter case, a key and a version above 12.
    static bool isUpgradeRequest(const NHTTPRequest* request);
    // The Sec-WebSocket-Accept value of a key.
    static NSmartPtr<NString> webSocketAcceptValue(const NString* key);
    // The per-install secret for owners without configured credentials: 32 random bytes as hex, made on
    // first use in a file of mode 0600 at path and read from it afterwards. Null when it cannot be had.
    static NSmartPtr<NString> installToken(const NString* path);
    // The user name that goes with the install token.
    static NString* installTokenUser();

    RequestEvent& requestReceived() { return m_requestReceived; }
    RequestEvent& webSocketRequested() { return m_webSocketRequested; }
    WebSocketOpenedEvent& webSocketOpened() { return m_webSocketOpened; }
    FailedEvent& failed() { return m_failed; }

protected:
    ~NHTTPAsyncServer() override;

private:
    struct Handshake {
        NSmartPtr<NSSLStream> tls;
        NSmartPtr<NSocket> socket;
        uint64_t started = 0;
    };

    void acceptedPlain(NServerSocket* listener, int32_t result, NSocket* socket);
    void acceptedSecure(NServerSocket* listener, int32_t result, NSocket* socket);
    void handleAccepted(NServerSocket* listener, int32_t result, NSocket* socket, bool secure);
    void handshakeDone(NSSLStream* tls, int32_t result);
    void addConnection(NInputStream* input, NOutputStream* output, NSocket* socket, bool secure);
    void serveConnection(NHTTPMessageInputStream* reader, int32_t code);
    void bodyReceived(NHTTPMessageInputStream* reader, int32_t code);
    void dispatch(NRecursiveLock& lock, NHTTPAsyncServerConnection* connection, NHTTPRequest* request);
    bool isWebSocketUpgrade(NHTTPAsyncServerConnection* connection, NHTTPRequest* request);
    void responseWritten(NOutputStream* output, int32_t code);
    void webSocketAnswerWritten(NOutputStream* output, int32_t code);
    void idleTimerFired(NRunLoop* runLoop, int64_t id);
    void refuse(NHTTPAsyncServerConnection* connection);
    void refuseHost(NHTTPAsyncServerConnection* connection);
    // A JSON error answer to a request whose body is not read, then the connection closes.
    void refuseBody(NHTTPAsyncServerConnection* connection, int32_t status, const char* message);
    NHTTPAsyncServerConnection* connectionForReader(const NHTTPMessageInputStream* reader) const;
    NHTTPAsyncServerConnection* connectionForOutput(const NOutputStream* output) const;
    void drop(NHTTPAsyncServerConnection* connection);
    uint64_t now() const;

    NRecursiveMutex m_mutex;
    NSmartPtr<NRunLoop> m_runLoop;
    NSmartPtr<NArray> m_httpSockets;
    NSmartPtr<NMutableArray> m_httpsSockets;
    NSmartPtr<NMutableArray> m_connections;
    NSmartPtr<NMutableArray> m_sslInfos;
    std::vector<Handshake> m_handshakes;
    NRunLoopTimer m_idleTimer;
    int64_t m_maxContentLength = kMaxContentLength;
    double m_idleTimeout = kIdleTimeout;
    NSmartPtr<NString> m_user;
    NSmartPtr<NString> m_password;
    Clock m_clock;
    RequestEvent m_requestReceived;
    RequestEvent m_webSocketRequested;
    WebSocketOpenedEvent m_webSocketOpened;
    FailedEvent m_failed;
    NSmartPtr<NServerSocket::AcceptCallback> m_plainAccept;
    NSmartPtr<NServerSocket::AcceptCallback> m_secureAccept;
    NSmartPtr<NSSLStream::HandshakeCompletion> m_handshakeHandler;
    NSmartPtr<MOutputStreamAsyncWrite::Completion> m_responseHandler;
    NSmartPtr<MOutputStreamAsyncWrite::Completion> m_upgradeHandler;
    NSmartPtr<NRunLoopTimerSelector> m_idleHandler;
};
