// The small blocking client of the own protocol that relays one TCP port of the remote computer
// through its agent: version handshake, optional stream encryption, the virtual socket dispatcher
// that lets several relays share one connection, and the relay request itself.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/io/NStream.h"
#include "CvShared/sockets/NSocket.h"
#include "CvShared/sockets/NSocketEndpoint.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/MCancellable.h"
#include "net/NSocketDispatcherVirtual.h"
#include "net/ZVPConnectionInfo.h"
#include "zvp/wire/ZVPWire.h"

class ZVPMessage;

class ZVPClient : public NObject, public MCancellable {
    N_CLASS_NAME(ZVPClient)
public:
    N_QUERY_INTERFACE(NObject, MCancellable)
    virtual void setStreams(NInputStream* input, NOutputStream* output, MZVPConnectionInfo* information) = 0;
    virtual NSmartPtr<MZVPConnectionInfo> connectionInfo() = 0;
    virtual int32_t hello(bool encryptionWanted) = 0;
    virtual int32_t startRelay(
        uint16_t port, bool inPlace, NSmartPtr<NInputStream>* outInput, NSmartPtr<NOutputStream>* outOutput)
        = 0;
    // A new socket connected to where a separate relay goes; 0 or the failure.
    virtual int32_t connectRelaySocket(NSmartPtr<NSocket>* outSocket) = 0;
    virtual NSmartPtr<NSocketEndpoint> relayAddress() = 0;
};

class ZVPClientImpl final : public ZVPClient {
    N_CLASS_NAME(ZVPClientImpl)
public:
    N_QUERY_INTERFACE(ZVPClient)
    static constexpr int32_t kNoRelayReply = -10100;
    static constexpr double kConnectTimeout = 60.0;
    static constexpr uint16_t kDefaultRelayPort = 5800;

    ZVPClientImpl() = default;
    ~ZVPClientImpl() override;

    void setStreams(NInputStream* input, NOutputStream* output, MZVPConnectionInfo* information) override;
    void cancel() override;
    NSmartPtr<MZVPConnectionInfo> connectionInfo() override;
    int32_t hello(bool encryptionWanted) override;
    int32_t startRelay(
        uint16_t port, bool inPlace, NSmartPtr<NInputStream>* outInput, NSmartPtr<NOutputStream>* outOutput) override;
    int32_t connectRelaySocket(NSmartPtr<NSocket>* outSocket) override;
    NSmartPtr<NSocketEndpoint> relayAddress() override;
    // The server's version from its hello.
    void serverVersion(int32_t version[3]);
    NSmartPtr<NString> errorText();
    bool isEncrypted();
    int32_t startVirtualDispatcher();

private:
    using Lock = NRecursiveLock;
    int32_t send(Lock& lock, uint32_t type, const ZVPMessage* message);
    // One message into the receive buffer; 0 or the failure (-3 once cancelled).
    int32_t readMessage(Lock& lock, uint32_t* type);
    int32_t readExactly(Lock& lock, uint8_t* bytes, uint64_t length);
    int32_t serverError(const char* format);
    int32_t enableEncryption(Lock& lock);
    int32_t startVirtualDispatcher(Lock& lock);

    NRecursiveMutex m_mutex;
    NSmartPtr<MZVPConnectionInfo> m_connectionInfo;
    bool m_cancelled = false;
    NSmartPtr<NInputStream> m_input;
    NSmartPtr<NOutputStream> m_output;
    std::vector<uint8_t> m_receive;
    NSmartPtr<NData> m_streamKey;
    bool m_encryptionWanted = false;
    bool m_encrypted = false;
    NSmartPtr<NSocketDispatcherVirtual> m_dispatcher;
    NSmartPtr<NString> m_errorText;
    bool m_framing13 = false;
    int32_t m_version[3] = {};
};
