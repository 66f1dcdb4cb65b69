// The state and receive buffer of one virtual connection, shared by its NSocketVirtual and the
// dispatcher that carries it. Every operation takes the handle's own mutex.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "CvShared/core/NData.h"
#include "CvShared/core/NObject.h"
#include "CvShared/io/NRingBuffer.h"
#include "CvShared/threads/MRunLoopSource.h"

// The 5-byte frame header on the carrier: type, then id and payload length, little-endian.
using NVirtualFrameHeader = std::array<uint8_t, 5>;

class NSocketHandleVirtual final : public NObject {
    N_CLASS_NAME(NSocketHandleVirtual)
public:
    N_QUERY_INTERFACE(NObject)

    enum State : int32_t {
        kStateIdle = 0,
        kStateConnecting = 1,
        kStateConnected = 2,
        kStateClosed = 3,
        kStateListening = 4,
        kStateFailed = 5,
    };
    static constexpr uint64_t kReceiveBufferSize = 131072;

    NSocketHandleVirtual();

    // Allowed: idle to connecting or listening, idle or connecting to connected, anything to closed
    // or failed (keeping code); any other change logs and gives -1.
    int32_t setState(int32_t state, int32_t code);
    int32_t state();
    int32_t error();

    // Never blocks: copies buffered bytes (also after the connection closed), -103 once a closed
    // handle is drained, -102 when nothing is there, or the failure.
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount);
    // From the dispatcher's reader: buffers every byte, waiting while the buffer is full. -103 when
    // closed, the failure, or -3 when the handle was cancelled before everything fit.
    int32_t deliver(const uint8_t* bytes, uint64_t length);
    // A negative time-out waits without a limit.
    int32_t pollRead(double seconds);
    int32_t pollConnect(double seconds);
    // -1 when the backlog is limited and full.
    int32_t queueRequest(const NVirtualFrameHeader& header, const NData* payload);
    // Listening with a request pending: removes the first; else -1.
    int32_t takeRequest(NVirtualFrameHeader* header, NSmartPtr<NData>* payload);
    void setBacklog(int64_t backlog);
    void cancel();
    bool isCancelled();

    uint16_t localId();
    uint16_t remoteId();
    uint16_t port();
    void setLocalId(uint16_t id);
    void setRemoteId(uint16_t id);
    void setPort(uint16_t port);
    // Ids set together under one lock.
    void setIds(uint16_t localId, uint16_t remoteId, uint16_t port);

    // The run-loop source to wake on every change; borrowed, cleared by its owner before it goes.
    void setWakeSource(MRunLoopSourcePoll* source);
    // Wakes the run loops watching the source (the output buffer made room).
    void wake();

private:
    void changed();
    int32_t pollReadLocked(std::unique_lock<std::mutex>& lock);

    std::mutex m_mutex;
    std::condition_variable m_stateCondition;
    std::condition_variable m_spaceCondition;
    int32_t m_state = kStateIdle;
    int32_t m_error = 0;
    NRingBuffer m_receiveBuffer;
    std::deque<NVirtualFrameHeader> m_pendingHeaders;
    std::deque<NSmartPtr<NData>> m_pendingPayloads;
    int64_t m_backlog = -1;
    uint16_t m_localId = 0;
    uint16_t m_port = 0;
    bool m_cancelled = false;
    uint16_t m_remoteId = 0;
    MRunLoopSourcePoll* m_wakeSource = nullptr;
    // Threads in pollRead's wait: arriving data signals only when someone waits.
    int32_t m_readWaiters = 0;
    // While the reader waits in deliver, the room it needs for the rest of its bytes (else 0): it
    // is woken once that fits, not for every small read.
    uint64_t m_deliverNeeded = 0;
};
