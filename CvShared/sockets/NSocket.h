// The one socket abstraction of the system: a fixed table of operations (bind, connect, transfers,
// waits with time-outs, addresses, options, close) that every transport implements. Sockets never
// block inside a system call: every wait has a time-out, and close from another thread ends it.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/io/MOutputStreamGather.h"
#include "CvShared/sockets/NSocketEndpoint.h"
#include "CvShared/threads/MRunLoopSource.h"
#include "CvShared/threads/NRunLoop.h"
#include "CvShared/threads/NSync.h"

class NString;

class NSocket : public NObject, public virtual MRunLoopSource {
    N_CLASS_NAME(NSocket)
public:
    N_QUERY_INTERFACE(NObject, MRunLoopSource)

    // Socket kinds of the creators.
    enum Kind : int32_t { kKindTCP = 0, kKindUDP = 1, kKindICMP = 2 };
    // Performed on the run loop's thread with the socket and 0 or the connect's failure.
    using ConnectCallback = NCallback<NSocket*, int32_t>;

    // New platform sockets, retained; null for an unknown family or kind. Reuse-address is on.
    static NSmartPtr<NSocket> create(uint32_t family, int32_t kind);
    static NSmartPtr<NSocket> createTCP(uint32_t family);
    static NSmartPtr<NSocket> createUDP(uint32_t family);
    static NSmartPtr<NSocket> createLocalStream();
    // A UDP socket bound to the endpoint; null when the bind fails.
    static NSmartPtr<NSocket> createBoundUDP(const NSocketEndpoint* endpoint);

    virtual int32_t bind(const NSocketEndpoint* endpoint) = 0;
    // 0 when connected at once, -101 while in progress, else the failure.
    virtual int32_t connect(const NSocketEndpoint* endpoint) = 0;
    // -2 when the time-out passes first.
    virtual int32_t connectWithTimeout(const NSocketEndpoint* endpoint, double seconds);
    // Anything but -101 is the final answer and the callback is not performed; with -101 the
    // callback follows on the run loop's thread.
    virtual int32_t connectAsync(
        NRunLoop* runLoop, const NSocketEndpoint* endpoint, ConnectCallback* callback, const char* name);
    virtual void cancelConnect();

    // Never blocks: -102 with a count of 0 when nothing is there, -103 at the end of a stream.
    // With an endpoint slot the sender is stored there (a held endpoint is refilled in place).
    virtual int32_t receiveFrom(
        void* buffer, uint64_t length, uint64_t* outReceived, NSmartPtr<NSocketEndpoint>* endpoint)
        = 0;
    // Never blocks: -101 with a count of 0 when the socket's buffer is full.
    virtual int32_t sendTo(const void* buffer, uint64_t length, uint64_t* outSent, const NSocketEndpoint* endpoint) = 0;
    virtual int32_t receive(void* buffer, uint64_t length, uint64_t* outReceived, NSmartPtr<NSocketEndpoint>* endpoint);
    virtual int32_t send(const void* buffer, uint64_t length, uint64_t* outSent, const NSocketEndpoint* endpoint);
    // Stream sockets that can send several pieces in one call say so here; only they take sendGather.
    virtual bool sendsGathered() const { return false; }
    // Never blocks: sends from the pieces in order, as far as the socket takes them in one call (a
    // socket may also stop after a bounded number of pieces), the count covering a prefix of their
    // bytes; -101 with a count of 0 when the socket's buffer is full. -7 where sendsGathered is false.
    virtual int32_t sendGather(const NGatherPiece* pieces, size_t count, uint64_t* outSent);

    // Waits; a negative time-out waits without limit. -3 once the socket was closed meanwhile.
    // Writable waits: 0, -101 on time-out, or the socket's pending error.
    virtual int32_t pollConnectWithTimeout(double seconds) = 0;
    // 0 readable, -102 on time-out, -103 hung up, or the socket's pending error.
    virtual int32_t pollReadWithTimeout(double seconds) = 0;
    virtual int32_t pollWriteWithTimeout(double seconds) = 0;
    virtual int32_t pollReadWriteWithTimeout(bool* readable, bool* writable, double seconds) = 0;

    virtual NSmartPtr<NSocketEndpoint> localEndpoint() = 0;
    virtual NSmartPtr<NSocketEndpoint> peerEndpoint() = 0;
    virtual int32_t setBroadcast(bool enabled);
    virtual int32_t setMulticastTTL(int32_t ttl);
    // Both values are IPv4 addresses in network order.
    virtual int32_t joinMulticastGroup(uint32_t group, uint32_t interfaceAddress);
    virtual int32_t leaveMulticastGroup(uint32_t group, uint32_t interfaceAddress);
    // Final: every later operation answers -120, and waits of other threads end with -3.
    virtual int32_t close() = 0;
    virtual int32_t nativeHandle() const = 0;
    virtual int32_t descriptor() const { return nativeHandle(); }
    virtual int64_t totalBytesRead() const;
    virtual int64_t totalBytesWritten() const;
    virtual int32_t receiveBufferSize() { return 0; }
    virtual int32_t sendBufferSize() { return 0; }
    virtual int32_t setReceiveBufferSize(int32_t size);
    virtual int32_t setSendBufferSize(int32_t size);
    virtual bool keepAlive() { return false; }
    virtual int32_t setKeepAlive(bool enabled);
    virtual int32_t keepAliveIdle() { return 0; }
    virtual int32_t keepAliveInterval() { return 0; }
    virtual int32_t keepAliveCount() { return 0; }
    virtual int32_t setKeepAliveIdle(int32_t seconds);
    virtual int32_t setKeepAliveInterval(int32_t seconds);
    virtual int32_t setKeepAliveCount(int32_t count);
    virtual int32_t receiveLowWater() { return 0; }
    virtual int32_t sendLowWater() { return 0; }
    // close then forgets the descriptor instead of closing it.
    virtual int32_t keepDescriptorOpen();
    virtual int32_t setBlocking(bool blocking);
    virtual int32_t setReceiveTimeout(double seconds);
    virtual int32_t setSendTimeout(double seconds);
    virtual int32_t enableNoDelay();
    virtual int32_t noDelay(bool* enabled);
    virtual int32_t unimplementedOption();
    // Bytes queued to read, and bytes not yet sent; -1 on failure.
    virtual int64_t bytesAvailable() { return -1; }
    virtual int64_t bytesUnsent() { return -1; }
    virtual int32_t setTTL(int32_t ttl);
    virtual int32_t ttl(int32_t* value);
    // The failure a finished connect left on the socket (0 when none or unknown); reading clears it.
    virtual int32_t pendingError() { return 0; }

    NSmartPtr<NString> description() const override;

protected:
    ~NSocket() override = default;

    void addBytesRead(uint64_t count);
    void addBytesWritten(uint64_t count);

    mutable NRecursiveMutex m_mutex;

private:
    void connectEvent(MRunLoopSource* source, int32_t bits);

    int64_t m_totalRead = 0;
    int64_t m_totalWritten = 0;
    NSmartPtr<NRunLoop> m_connectRunLoop;
    NSmartPtr<ConnectCallback> m_connectCallback;
    NSmartPtr<NRunLoopSourceSelector> m_connectHandler;
};

class NServerSocket : public NSocket {
    N_CLASS_NAME(NServerSocket)
public:
    N_QUERY_INTERFACE(NSocket)

    // Performed on the run loop's thread with the server, 0 or the failure, and the accepted socket.
    using AcceptCallback = NCallback<NServerSocket*, int32_t, NSocket*>;

    // A TCP (or local stream) socket bound to the endpoint, not yet listening; null when the bind fails.
    static NSmartPtr<NServerSocket> createBound(const NSocketEndpoint* endpoint, bool reuseAddress);

    virtual int32_t listen(int32_t backlog) = 0;
    // Never blocks; the accepted socket replaces *outSocket.
    virtual int32_t accept(NSmartPtr<NSocket>* outSocket) = 0;
    // -2 when nothing arrived in time.
    virtual int32_t acceptWithTimeout(NSmartPtr<NSocket>* outSocket, double seconds);
    // One accept: the caller registers again for the next connection. A second call while one is
    // registered changes nothing.
    virtual int32_t acceptAsync(NRunLoop* runLoop, AcceptCallback* callback, const char* name);
    virtual void cancelAccept();

protected:
    ~NServerSocket() override = default;

private:
    void acceptEvent(MRunLoopSource* source, int32_t bits);

    bool m_accepting = false;
    NSmartPtr<NRunLoop> m_acceptRunLoop;
    NSmartPtr<AcceptCallback> m_acceptCallback;
    NSmartPtr<NRunLoopSourceSelector> m_acceptHandler;
};
