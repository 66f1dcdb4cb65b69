// Sockets over the operating system's descriptors. Every descriptor is non-blocking; waits poll
// the descriptor together with a wake channel that close writes to, so that close from another
// thread ends them.
#pragma once

#include <atomic>
#include <cstdint>
#include <sys/types.h>

#include "CvShared/sockets/NSocket.h"
#include "CvShared/threads/NSync.h"

class NSocketPosix final : public NServerSocket, public MRunLoopSourceNative {
    N_CLASS_NAME(NSocketPosix)
public:
    N_QUERY_INTERFACE(NServerSocket, MRunLoopSourceNative)

    // Family 1 or 2 with kind 0 (TCP), 1 (UDP) or 2 (ICMP, IPv4 only); family 3 is a local stream
    // whatever the kind. Null for anything else. A socket the system refused still exists and
    // answers -120 to every operation.
    static NSmartPtr<NSocketPosix> create(uint32_t family, int32_t kind, bool reuseAddress);

    int32_t bind(const NSocketEndpoint* endpoint) override;
    int32_t connect(const NSocketEndpoint* endpoint) override;
    int32_t receiveFrom(
        void* buffer, uint64_t length, uint64_t* outReceived, NSmartPtr<NSocketEndpoint>* endpoint) override;
    int32_t sendTo(const void* buffer, uint64_t length, uint64_t* outSent, const NSocketEndpoint* endpoint) override;
    bool sendsGathered() const override { return !m_datagram; }
    int32_t sendGather(const NGatherPiece* pieces, size_t count, uint64_t* outSent) override;
    int32_t pollConnectWithTimeout(double seconds) override;
    int32_t pollReadWithTimeout(double seconds) override;
    int32_t pollWriteWithTimeout(double seconds) override;
    int32_t pollReadWriteWithTimeout(bool* readable, bool* writable, double seconds) override;
    NSmartPtr<NSocketEndpoint> localEndpoint() override;
    NSmartPtr<NSocketEndpoint> peerEndpoint() override;
    int32_t setBroadcast(bool enabled) override;
    int32_t setMulticastTTL(int32_t ttl) override;
    int32_t joinMulticastGroup(uint32_t group, uint32_t interfaceAddress) override;
    int32_t leaveMulticastGroup(uint32_t group, uint32_t interfaceAddress) override;
    int32_t close() override;
    int32_t nativeHandle() const override;
    int32_t descriptor() const override { return nativeHandle(); }
    int32_t receiveBufferSize() override;
    int32_t sendBufferSize() override;
    int32_t setReceiveBufferSize(int32_t size) override;
    int32_t setSendBufferSize(int32_t size) override;
    bool keepAlive() override;
    int32_t setKeepAlive(bool enabled) override;
    int32_t keepAliveIdle() override;
    int32_t keepAliveInterval() override;
    int32_t keepAliveCount() override;
    int32_t setKeepAliveIdle(int32_t seconds) override;
    int32_t setKeepAliveInterval(int32_t seconds) override;
    int32_t setKeepAliveCount(int32_t count) override;
    int32_t receiveLowWater() override;
    int32_t sendLowWater() override;
    int32_t keepDescriptorOpen() override;
    int32_t setBlocking(bool blocking) override;
    int32_t setReceiveTimeout(double seconds) override;
    int32_t setSendTimeout(double seconds) override;
    int32_t enableNoDelay() override;
    int32_t noDelay(bool* enabled) override;
    int64_t bytesAvailable() override;
    int64_t bytesUnsent() override;
    int32_t setTTL(int32_t ttl) override;
    int32_t ttl(int32_t* value) override;
    int32_t pendingError() override;
    int32_t listen(int32_t backlog) override;
    int32_t accept(NSmartPtr<NSocket>* outSocket) override;

    NSmartPtr<NString> description() const override;

    // Takes over an open descriptor (an accepted one: its peer is known).
    NSocketPosix(int descriptor, int32_t protocol, bool datagram, NSocketEndpoint* peer);

protected:
    ~NSocketPosix() override;

private:
    // poll on the descriptor and the wake channel: 0 with the descriptor's events, -101/-102 on time-out
    // (the caller's), -3 when closed meanwhile, or a failure.
    int32_t waitFor(short events, double seconds, int32_t timeoutResult, short* outEvents);
    int32_t errorResult();
    // Held while a receive or send reads and uses the descriptor (unlocked for a blocking socket).
    NRecursiveLock transferLock();
    // The result of a send or sendmsg that gave count (errno set when negative) for length bytes.
    int32_t sendResult(ssize_t count, uint64_t length, uint64_t* outSent);
    int32_t setMembership(int option, uint32_t group, uint32_t interfaceAddress);
    int32_t closeDescriptor();
    int32_t setIntOption(int level, int name, int value, bool locked = true);
    int32_t intOption(int level, int name, int32_t fallback, bool locked = true);

    // Read without the lock: run loops ask for it while holding their own lock, which the socket's
    // own paths take after the socket's lock.
    std::atomic<int> m_descriptor { -1 };
    int m_wake = -1;
    NSmartPtr<NSocketEndpoint> m_peer;
    bool m_cancelled = false;
    int32_t m_protocol = 0;
    bool m_datagram = false;
    bool m_keepDescriptor = false;
    // Set by setBlocking; read without the mutex by the transfers.
    std::atomic<bool> m_blocking { false };
};
