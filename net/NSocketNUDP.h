// A socket whose bytes travel as NUDP packets over one UDP socket: it connects to a peer, or
// listens and accepts peers, and offers the plain socket operations on channel 0 plus numbered
// channels, whole messages and the connection's rate. Run loops watch it by polling it.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/sockets/NSocket.h"
#include "CvShared/threads/MRunLoopSource.h"
#include "CvShared/threads/NCondition.h"
#include "net/MMultichannel.h"
#include "net/NSocketConnector.h"
#include "net/NUDPClock.h"
#include "net/NUDPReceiver.h"

class NUDPDestStream;
class NUDPRecvQueue;
class NUDPSender;

class NSocketNUDP final : public NServerSocket,
                          public MRunLoopSourcePoll,
                          public MMultichannelSource,
                          public MMultichannelDest,
                          public MNetworkRateInfo,
                          public MNUDPReceiverTarget {
    N_CLASS_NAME(NSocketNUDP)
public:
    N_QUERY_INTERFACE(NServerSocket, MRunLoopSourcePoll, MMultichannelSource, MMultichannelDest, MNetworkRateInfo)

    enum State : int32_t {
        kIdle = 0,
        kConnecting = 1,
        kConnected = 2,
        kClosed = 3,
        kListening = 4,
        kFailed = 5,
    };

    static constexpr uint64_t kPacketSize = 1372;
    static constexpr uint64_t kReceiveWindow = 1048576;
    static constexpr uint64_t kStreamCapacity = 131072;
    static constexpr int32_t kCarrierSendBuffer = 65536;
    static constexpr int32_t kDefaultBacklog = 16;
    // How long close waits for the peer's next ack while written bytes are unacknowledged.
    static constexpr double kCloseIdleLimit = 5.0;

    // Over a new UDP socket of the family; bound to the endpoint (null when binding fails); over
    // a UDP socket the caller holds.
    static NSmartPtr<NSocketNUDP> create(uint32_t family);
    static NSmartPtr<NSocketNUDP> createBound(const NSocketEndpoint* local);
    static NSmartPtr<NSocketNUDP> createWithSocket(NSocket* udpSocket);

    // The clock of the senders this socket makes (its own and those of accepted connections);
    // set before connect or listen. Null is the shared monotonic clock.
    void setClock(MNUDPClock* clock);
    // A 16-byte key (or null to switch off) for what arrives and for what leaves. A listening
    // socket passes its keys on to the connections it accepts.
    int32_t enableReadEncryption(const NData* key);
    int32_t enableWriteEncryption(const NData* key);
    int32_t state() const;
    // Whether close returns at once: the wait for the peer's acks, the goodbye and the release then
    // run on a thread of their own, which holds the socket until it is done. For a socket that is
    // closed on a thread that must not wait for a silent peer (a window's, a session's loop).
    void setClosesInBackground(bool inBackground);

    int32_t bind(const NSocketEndpoint* endpoint) override;
    int32_t connect(const NSocketEndpoint* endpoint) override;
    int32_t receiveFrom(
        void* buffer, uint64_t length, uint64_t* outReceived, NSmartPtr<NSocketEndpoint>* endpoint) override;
    int32_t sendTo(const void* buffer, uint64_t length, uint64_t* outSent, const NSocketEndpoint* endpoint) override;
    int32_t receive(
        void* buffer, uint64_t length, uint64_t* outReceived, NSmartPtr<NSocketEndpoint>* endpoint) override;
    int32_t send(const void* buffer, uint64_t length, uint64_t* outSent, const NSocketEndpoint* endpoint) override;
    int32_t pollConnectWithTimeout(double seconds) override;
    int32_t pollReadWithTimeout(double seconds) override;
    int32_t pollWriteWithTimeout(double seconds) override;
    int32_t pollReadWriteWithTimeout(bool* readable, bool* writable, double seconds) override;
    NSmartPtr<NSocketEndpoint> localEndpoint() override;
    NSmartPtr<NSocketEndpoint> peerEndpoint() override;
    // A connected socket first waits until the peer has acknowledged everything written (while
    // acks keep coming, each within kCloseIdleLimit), and only then says goodbye; when the bytes
    // cannot be delivered the peer gets no disconnect and fails rather than see a clean end.
    int32_t close() override;
    int32_t nativeHandle() const override;
    int64_t totalBytesWritten() const override;
    // At most `backlog` connections wait for accept (0 or less: 16); further connects are rejected.
    int32_t listen(int32_t backlog) override;
    int32_t accept(NSmartPtr<NSocket>* outSocket) override;

    // Bits 1 readable, 2 writable, 4 error, 8 end of stream, for the asked bits 1 and 2.
    int32_t pollEvents(int32_t mask);
    int32_t poll(int32_t eventKind) override;

    int32_t readChannel(int32_t* outChannel, void* buffer, uint64_t length, uint64_t* outLength) override;
    int32_t readMessage(int32_t* outChannel, uint64_t* outStamp, NSmartPtr<NData>* outData) override;
    NSmartPtr<NOutputStream> openChannel(int64_t channel) override;
    int32_t sendMessage(int64_t channel, const void* bytes, uint64_t length, double timeBudget) override;
    NNetworkRate networkRateInfo() override;

    // The connection's sender, for diagnostics; null before connect.
    NSmartPtr<NUDPSender> sender() const;

    NSmartPtr<NString> description() const override;

    explicit NSocketNUDP(NSocket* udpSocket);

protected:
    ~NSocketNUDP() override;

private:
    // The receiver's calls.
    void handleConnect(const NUDPPacket& packet, NSocketEndpoint* from) override;
    void handleAccept(const NUDPPacket& packet, NSocketEndpoint* from) override;
    void handleReject(const NUDPPacket& packet, NSocketEndpoint* from) override;
    void handleData(const NUDPPacket& packet) override;
    void handleAck(const NUDPPacket& packet) override;
    void handleDisconnect(const NUDPPacket& packet) override;
    void handleShiftSequence(const NUDPPacket& packet) override;
    void receiverFailed(int32_t code) override;

    void senderFailed(int32_t code);
    void fail(const char* text, int32_t code);
    void sendControl(uint8_t type, const NSocketEndpoint* to, uint32_t window);
    // The sender of a new connection, started, with channel 0 as the default stream.
    void makeSender(uint64_t peerWindow);
    bool readableLocked();
    // What a read answers once the peer has left and everything in order has been read: the end,
    // or -106 when stream data stays behind a gap.
    int32_t peerEndLocked();
    // `linger`: wait for the peer to acknowledge what is outstanding (the destructor cannot).
    int32_t closeConnection(bool linger);

    NSmartPtr<NCondition> m_readCondition = nMake<NCondition>();
    NSmartPtr<NCondition> m_writeCondition = nMake<NCondition>();
    NSmartPtr<NSocket> m_udpSocket;
    int32_t m_state = kIdle;
    bool m_destroyed = false;
    bool m_closesInBackground = false;
    bool m_closingInBackground = false;
    int32_t m_error = 0;
    NSmartPtr<NUDPSender> m_sender;
    NSmartPtr<NUDPReceiver> m_receiver;
    NSmartPtr<NSocketEndpoint> m_peer;
    NSmartPtr<NUDPDestStream> m_defaultStream;
    NSmartPtr<NUDPRecvQueue> m_recvQueue;
    std::vector<NSmartPtr<NSocketNUDP>> m_pendingAccepts;
    int32_t m_backlog = kDefaultBacklog;
    NSmartPtr<MNUDPClock> m_clock;
    NSmartPtr<NData> m_readKey;
    NSmartPtr<NData> m_writeKey;
    uint64_t m_bytesTakenBySender = 0;
};

// Makes NUDP sockets for a socket connector in place of TCP ones.
class NUDPSocketFactory final : public NSocketFactory {
    N_CLASS_NAME(NUDPSocketFactory)
public:
    N_QUERY_INTERFACE(NSocketFactory)

    NSmartPtr<NSocket> createSocket(uint32_t family) override;
};
