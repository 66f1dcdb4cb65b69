// The asynchronous control client of the own protocol: runs the version handshake, the login, stream
// encryption, the exchange of client and server information and the choice of a remote session, then
// starts the packet layer and answers the control messages that concern the whole connection. It reads
// nothing itself: the transport source hands it every control message.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/io/NStream.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/MCancellable.h"
#include "net/ZVPConnectionInfo.h"
#include "zvp/wire/ZVPClientAuth.h"
#include "zvp/wire/ZVPMessage.h"
#include "zvp/wire/ZVPTransportDest.h"
#include "zvp/wire/ZVPTransportSrc.h"

// The interface holds no state and no bodies: ZVPClientAsyncImpl overrides each operation declared
// here. The event lists, state() and streamKey() exist only on that class, so code that wants to
// listen for events needs the implementation type and not just this one.
class ZVPClientAsync : public NObject, public MCancellable {
    N_CLASS_NAME(ZVPClientAsync)
public:
    N_QUERY_INTERFACE(NObject, MCancellable)
    virtual void setStreams(NInputStream* input, NOutputStream* output, MZVPConnectionInfo* information) = 0;
    // Objects are handed out as counted pointers, so a caller's reference keeps the object alive
    // even if the client lets go of its own on another thread.
    virtual NSmartPtr<MZVPConnectionInfo> connectionInfo() = 0;
    virtual bool isCancelled() = 0;
    virtual NSmartPtr<ZVPTransportSrc> transportSrc() = 0;
    virtual NSmartPtr<ZVPTransportDest> transportDest() = 0;
    virtual void serverVersion(int32_t* major, int32_t* minor, int32_t* patch) = 0;
    virtual void setClientCapabilities(const std::vector<int64_t>& capabilities) = 0;
    virtual void start(int32_t clientKind, NString* configurationURL, ZVPTransportSrc* source,
        ZVPTransportDest* destination)
        = 0;
    virtual void disconnect(int32_t resultCode) = 0;
    virtual NSmartPtr<NData> sessionToken() = 0;
    virtual NSmartPtr<NInputStream> inputStream() = 0;
    virtual NSmartPtr<NOutputStream> outputStream() = 0;
    virtual NSmartPtr<NString> serverPlatform() = 0;
    virtual NSmartPtr<NString> serverPlatformVersion() = 0;
    // Returned by value: the caller's list does not follow later changes in the client.
    virtual std::vector<int64_t> serverCapabilities() = 0;
    virtual std::vector<int64_t> serverMessages() = 0;
    virtual int64_t roundTripTime() = 0;
    // The application's answer to the types offered through Events::authTypes. m_authType in the
    // credentials tells the choice; type 9 logs in with m_token in place of the user name and
    // password.
    virtual void setAuthCredentials(ZVPClientAuthCredentials* credentials) = 0;
    virtual void selectSession(NString* sessionId) = 0;
    virtual int32_t sendMessage63(bool flag) = 0;
    virtual void setNotifyObserve(bool flag) = 0;
    virtual NSmartPtr<NString> errorText() = 0;
    virtual void onControlMessage(uint32_t type, const uint8_t* body, uint64_t length) = 0;
};

// One recursive mutex guards the state. The private steps take the caller's Lock by reference,
// which means the mutex is already held when they run. Listeners are not called from inside a
// step: a step queues its event, and runQueued fires it once the mutex is released.
class ZVPClientAsyncImpl final : public ZVPClientAsync {
    N_CLASS_NAME(ZVPClientAsyncImpl)
public:
    N_QUERY_INTERFACE(ZVPClientAsync)
    enum State : int32_t {
        // The values rise with the progress of the connection up to kRunning. kFailed, 9, lies
        // above kRunning, 8, so a test such as state() >= kRunning would also accept a failed
        // connection.
        kIdle = 0,
        kHelloSent = 1,
        kAuthTypesRequested = 2,
        kAuthChosen = 3,
        kEncryptionRequested = 4,
        kClientInfoSent = 5,
        kSessionsRequested = 6,
        kSessionSelected = 7,
        kRunning = 8,
        kFailed = 9,
    };
    static constexpr int32_t kUnexpectedMessage = -10103;
    // ZVPClientAuth.cpp repeats this number as its own constant and returns it for refused
    // Diffie-Hellman parameters; change both together.
    static constexpr int32_t kBrokenMessage = -10104;
    static constexpr int32_t kAuthFailed = -2050;

    // Events; the client fires them with its mutex released.
    struct Events {
        // Listeners get raw pointers, so an event queued for later must itself keep its arguments
        // alive until it has fired.
        NSelectorList<NArray*> authTypes;
        NSelectorList<int32_t, NString*, NArray*> authFailed;
        NSelectorList<NArray*> sessions;
        NSelectorList<> started;
        NSelectorList<int32_t> error;
    };

    ZVPClientAsyncImpl() = default;
    ~ZVPClientAsyncImpl() override;

    void setStreams(NInputStream* input, NOutputStream* output, MZVPConnectionInfo* information) override;
    void cancel() override;
    NSmartPtr<MZVPConnectionInfo> connectionInfo() override;
    bool isCancelled() override;
    NSmartPtr<ZVPTransportSrc> transportSrc() override;
    NSmartPtr<ZVPTransportDest> transportDest() override;
    void serverVersion(int32_t* major, int32_t* minor, int32_t* patch) override;
    void setClientCapabilities(const std::vector<int64_t>& capabilities) override;
    void start(int32_t clientKind, NString* configurationURL, ZVPTransportSrc* source,
        ZVPTransportDest* destination) override;
    void disconnect(int32_t resultCode) override;
    NSmartPtr<NData> sessionToken() override;
    NSmartPtr<NInputStream> inputStream() override;
    NSmartPtr<NOutputStream> outputStream() override;
    NSmartPtr<NString> serverPlatform() override;
    NSmartPtr<NString> serverPlatformVersion() override;
    std::vector<int64_t> serverCapabilities() override;
    std::vector<int64_t> serverMessages() override;
    int64_t roundTripTime() override;
    void setAuthCredentials(ZVPClientAuthCredentials* credentials) override;
    void selectSession(NString* sessionId) override;
    int32_t sendMessage63(bool flag) override;
    void setNotifyObserve(bool flag) override;
    NSmartPtr<NString> errorText() override;
    void onControlMessage(uint32_t type, const uint8_t* body, uint64_t length) override;
    int32_t state();
    NSmartPtr<NData> streamKey();

    // f runs with the mutex held, so other threads entering the client wait until it returns: keep
    // it to adding or removing listeners. The reference to m_events must not be kept past the
    // call, as nothing guards it then.
    template <class F> void withEvents(F f)
    {
        NRecursiveLock lock(m_mutex);
        f(m_events);
    }

private:
    using Lock = NRecursiveLock;
    int32_t send(Lock& lock, uint32_t type, const ZVPMessage* message);
    void fail(Lock& lock, int32_t code, const char* text = nullptr);
    void unexpected(Lock& lock, uint32_t type);
    // The reader goes on to the handlers by reference and carries its position with it, so bytes
    // consumed by one step are gone for the next.
    void handle(Lock& lock, uint32_t type, NReadByteBuffer& reader);
    void onHello(Lock& lock, NReadByteBuffer& reader);
    void onAuthTypes(Lock& lock, NReadByteBuffer& reader);
    void onDHParams(Lock& lock, NReadByteBuffer& reader);
    void onAuthResult(Lock& lock, NReadByteBuffer& reader);
    // Gets only the body's length, unlike the handlers that take a reader, so it can judge the
    // size of the message but not its content.
    void onEncryptionStart(Lock& lock, uint64_t length);
    void onServerInfo(Lock& lock, NReadByteBuffer& reader);
    void onSessions(Lock& lock, NReadByteBuffer& reader);
    // Takes the type as well, because it serves several messages, where the handlers above stand
    // for one step each.
    void onRunningMessage(Lock& lock, uint32_t type, NReadByteBuffer& reader);
    void sendAuthChoice(Lock& lock);
    void sendClientInfo(Lock& lock);
    void sendSessionSelect(Lock& lock, NString* sessionId);
    void startSession(Lock& lock);
    int32_t enableEncryption(Lock& lock);
    // Runs the events queued while the mutex was held, after releasing it.
    void runQueued(Lock& lock);
    // Takes no lock itself, so the caller must hold m_mutex. The event only waits here: a path
    // that queues and never reaches runQueued leaves its listeners uninformed.
    void queue(std::function<void()> event) { m_queued.push_back(std::move(event)); }
    void queueError(int32_t code);

    NRecursiveMutex m_mutex;
    Events m_events;
    std::vector<std::function<void()>> m_queued;
    NSmartPtr<MZVPConnectionInfo> m_connectionInfo;
    NSmartPtr<ZVPTransportSrc> m_source;
    NSmartPtr<ZVPTransportDest> m_destination;
    int32_t m_state = kIdle;
    // Closing and cancellation have no value in State, so these two flags record them beside
    // m_state.
    bool m_closing = false;
    bool m_cancelled = false;
    // Major, minor and patch, in the order of serverVersion's parameters; all zero until a version
    // is stored.
    int32_t m_version[3] = {};
    NSmartPtr<NInputStream> m_input;
    NSmartPtr<NOutputStream> m_output;
    NSmartPtr<NData> m_streamKey;
    bool m_encryptionWanted = false;
    NSmartPtr<NString> m_configurationURL;
    // The derived key lives in this object, so it must be kept after answer() for as long as key()
    // is still to be read.
    NSmartPtr<ZVPClientAuthDH2> m_authenticator;
    NSmartPtr<ZVPClientAuthCredentials> m_credentials;
    NSmartPtr<NData> m_sessionToken;
    std::vector<int64_t> m_capabilities;
    ZVPMessageServerInfo m_serverInfo;
    NSmartPtr<NArray> m_sessions;
    NSmartPtr<NString> m_errorText;
    int64_t m_roundTrip = 0;
    int32_t m_clientKind = 100;
    bool m_framing13 = false;
    NSmartPtr<NArray> m_offeredTypes;
};
