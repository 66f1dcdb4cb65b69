// The sending half of one NUDP connection: a thread that cuts the channel streams and queued
// messages into numbered packets, keeps them until the peer acknowledges them, resends lost
// stream packets, gives up lost message fragments (telling the peer to skip them), sends connect
// attempts, acks and keep-alives, measures the round-trip time and paces itself through a
// congestion controller and the peer's receive window.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/io/NAESCryptor.h"
#include "CvShared/sockets/NSocket.h"
#include "CvShared/sockets/NSocketEndpoint.h"
#include "CvShared/threads/NCondition.h"
#include "CvShared/threads/NSync.h"
#include "CvShared/threads/NThread.h"
#include "net/MMultichannel.h"
#include "net/NUDPCC.h"
#include "net/NUDPClock.h"
#include "net/NUDPDestStream.h"
#include "net/NUDPPacket.h"

class NUDPSender final : public NObject {
    N_CLASS_NAME(NUDPSender)
public:
    N_QUERY_INTERFACE(NObject)

    // Called once, on the sender's thread and without the sender's lock, with the failure:
    // -107 (connect unanswered), -2 (peer silent) or a write error.
    using FailureHandler = NCallback<int32_t>;

    static constexpr int64_t kMaxPacketsPerRound = 4;
    static constexpr int64_t kMaxConnectAttempts = 6;
    static constexpr double kConnectInterval = 0.5;
    static constexpr double kAckDelay = 0.05;
    static constexpr double kKeepAliveInterval = 30.0;
    static constexpr int64_t kMaxKeepAlives = 4;
    static constexpr double kMaxRetransmitInterval = 30.0;
    static constexpr double kBusyPause = 0.001;
    static constexpr double kIdlePause = 0.1;
    static constexpr int64_t kPriorityStreams = 9;
    static constexpr double kDrainLook = 0.01;

    // A null clock is the shared monotonic one.
    NUDPSender(NSocket* udpSocket, const NSocketEndpoint* peer, uint64_t packetSize, uint64_t window,
        MNUDPClock* clock = nullptr);

    // Starts the thread "NUDPSender" once.
    void start();
    // Sends connect attempts announcing the window until `connected` or the sixth goes unanswered.
    void connect(uint64_t window);
    void connected();
    // The window an accept packet announced.
    void setPeerWindow(uint64_t window);
    // The stream of the channel, made when missing.
    NSmartPtr<NUDPDestStream> openChannel(int64_t channel, NCondition* spaceCondition, uint64_t capacity);
    // Cuts the message into fragments queued at once; an empty message queues nothing.
    void sendMessage(int64_t channel, const void* bytes, uint64_t length, double timeBudget);
    // Sends the prepared ack now or holds it for the delayed-ack mark. 0, or a write failure.
    int32_t sendAck(const NUDPPacket& ack, bool emptyPayload, bool afterRead);
    void handleAck(const NUDPPacket& ack);
    // A 16-byte key encrypts every payload from now on; null switches it off; -5 for a shorter key.
    int32_t setKey(const NData* key);
    void addFailureHandler(FailureHandler* handler);
    // Ends the thread and cancels the streams; waits for the thread unless called on it.
    void stop();
    // From now on only stop ends the thread: a cancel of the thread (the class registry's, at
    // exit) no longer does, so that a close under way still gets its last bytes to the peer.
    void lingerUntilStopped();
    // Waits until the peer has acknowledged everything the streams held and every queued packet:
    // 0. -2 when nothing moved for `idleSeconds` of the sender's clock, -3 when the sender was
    // stopped or its thread has ended, or the failure that ended it. Lingers meanwhile.
    int32_t drain(double idleSeconds);
    // The caller runs on the sender's thread (a failure handler).
    bool isSenderThread();
    NNetworkRate networkRateInfo();
    uint64_t bytesTaken();

    // Payload bytes of a data packet and of a message fragment under the current key.
    uint64_t segmentSize();
    uint64_t fragmentSize();
    // The controller's state, for the diagnostics of the tool and the tests.
    int64_t congestionWindow();
    int64_t slowStartThreshold();
    bool inRecovery(uint16_t* outRecoveryPoint = nullptr);
    uint64_t bytesInFlight();
    // Keep-alives sent since the last ack.
    int64_t keepAlivesUnanswered();

protected:
    ~NUDPSender() override;

private:
    using Record = std::unique_ptr<NUDPPacket>;

    void run();
    // One pass of the thread's steps at `now`: 0, or the failure that ends the thread. *outSent:
    // packets the send round transmitted.
    int32_t step(double now, int64_t* outSent);
    void fail(int32_t code, NRecursiveLock& lock);
    void arm(double now);
    int32_t sendRound(double now, int64_t* outSent);
    NUDPPacket* nextDataPacket();
    int32_t sendQueued(NUDPPacket* packet, double now);
    int32_t fastRetransmit(NUDPPacket* packet, double now);
    int32_t writePacket(const NUDPPacket& packet);
    int32_t transmitAck(NUDPPacket* ack, double now);
    void leaveFlight(NUDPPacket* packet);
    void declareLost(NUDPPacket* packet, double now, bool* retransmitted);
    void shiftCheck();
    void updateRoundTrip(double sample);
    uint32_t millisecondsSinceStart(double time) const;
    Record takeRecord();

    NRecursiveMutex m_mutex;
    uint64_t m_bytesTaken = 0;
    NSmartPtr<NCondition> m_wake = nMake<NCondition>();
    NSmartPtr<MNUDPClock> m_clock;
    double m_startTime;
    uint64_t m_packetSize;
    NSmartPtr<NSocketEndpoint> m_peer;
    NSmartPtr<NSocket> m_udpSocket;
    NSmartPtr<NThread> m_thread;
    bool m_stopping = false;
    bool m_lingering = false;
    bool m_threadEnded = false;
    int32_t m_failure = 0;
    std::deque<Record> m_sendQueue;
    NUDPPacketPool m_freeRecords;
    uint64_t m_bytesInFlight = 0;
    uint64_t m_packetsInFlight = 0;
    uint16_t m_recoveryPoint = 0;
    uint16_t m_cumulativeSeq = 0;
    uint16_t m_cumulativeTransmission = 0;
    bool m_inRecovery = false;
    uint64_t m_peerWindow;
    uint16_t m_nextSeq = 1;
    uint16_t m_nextTransmission = 1;
    double m_lastAckSentTime = -1;
    double m_lastArrivalTime = -1;
    uint16_t m_lastAckSentSeq = 0;
    bool m_ackPending = false;
    Record m_pendingAck;
    uint64_t m_normalIndex = 0;
    uint64_t m_priorityIndex = 0;
    double m_srtt = 0;
    double m_rttvar = 0;
    double m_rto = 0;
    double m_retransmitInterval = 1.0;
    double m_retransmitDeadline = -1;
    NUDPPacket m_keepAlive;
    int64_t m_keepAliveCount = 0;
    double m_keepAliveDeadline = -1;
    NSmartPtr<NUDPCC> m_cc;
    Record m_connectPacket;
    double m_nextConnectTime = -1;
    int64_t m_connectAttempts = 0;
    std::vector<NSmartPtr<NUDPDestStream>> m_streams;
    NSmartPtr<NData> m_writeKey;
    NSmartPtr<NAESCryptorCBC> m_writeCryptor;
    std::vector<NSmartPtr<FailureHandler>> m_failureHandlers;
};
