// Several socket connections over one carrier byte stream. The dispatcher frames every virtual
// connection's traffic with a 5-byte header and routes incoming frames on a reader thread of its
// own ("NSocketDispatcherVirtualReader"); its sockets are NSocketVirtual, so socket streams and
// everything above them work over it unchanged.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/io/NStream.h"
#include "CvShared/threads/NThread.h"
#include "net/NDestStreamingBuffer.h"
#include "net/NSocketHandleVirtual.h"

class NSocket;
class NSocketVirtual;

class NSocketDispatcherVirtual final : public NObject {
    N_CLASS_NAME(NSocketDispatcherVirtual)
public:
    N_QUERY_INTERFACE(NObject)

    // Frame types on the carrier.
    enum FrameType : uint8_t {
        kFrameConnect = 0,
        kFrameAccept = 1,
        kFrameReject = 2,
        kFrameData = 3,
        kFrameDisconnect = 4,
        kFrameError = 5,
    };
    static constexpr uint64_t kOutputBufferSize = 131072;
    // Room a data frame needs beyond its payload: the largest frame plus header.
    static constexpr uint64_t kFrameReserve = 65541;

    static NSmartPtr<NSocketDispatcherVirtual> create(NInputStream* input, NOutputStream* output);
    NSocketDispatcherVirtual(NInputStream* input, NOutputStream* output);

    // Starts the reader thread once; it is awaited at process exit.
    void start();
    // A socket over a new idle handle; null once cancelled.
    NSmartPtr<NSocketVirtual> createSocket();
    NSmartPtr<NSocketVirtual> createSocket(uint16_t localId);

    // Gives the handle the next connection id and sends a connect request for the port.
    int32_t connect(NSocketHandleVirtual* handle, uint16_t port);
    // -100 when another handle has that id.
    int32_t bindHandle(NSocketHandleVirtual* handle, uint16_t id);
    // Takes the listening handle's first pending request and answers it; -1 with none pending.
    int32_t accept(NSocketHandleVirtual* listening, NSmartPtr<NSocket>* outSocket);
    // One data frame of as many bytes as the output buffer has room for; -101 when it has none.
    int32_t sendData(NSocketHandleVirtual* handle, const void* bytes, uint64_t length, uint64_t* outSent);
    int32_t sendDisconnect(NSocketHandleVirtual* handle);
    // Until the output buffer has room for the largest frame: 0, -101 when still short, -3 cancelled.
    int32_t waitForSpace(double seconds);
    // Free bytes of the output buffer.
    uint64_t outputFreeSpace();
    void removeHandle(NSocketHandleVirtual* handle);
    // Closes the carrier, fails every handle with -3 and ends the reader thread.
    void cancel();

protected:
    ~NSocketDispatcherVirtual() override;

private:
    void run();
    // Until the carrier buffer holds length bytes from the current frame's start, with the mutex
    // released while reading; reads ahead as far as the carrier has bytes. A time-out keeps what arrived.
    int32_t readCarrier(NRecursiveLock& lock, uint64_t length, bool retryOnTimeout);
    int32_t dispatch(NRecursiveLock& lock, uint8_t type, uint16_t id, const uint8_t* payload, uint64_t length);
    int32_t handleConnectRequest(
        const NVirtualFrameHeader& header, uint16_t id, const uint8_t* payload, uint64_t length);
    int32_t sendFrame(uint8_t type, uint16_t id, const void* payload, uint16_t length);
    NSmartPtr<NSocketHandleVirtual> findHandle(int32_t state, uint16_t remoteId);
    void fail(int32_t code);
    void outputFailed(NDestStreamingBuffer* buffer, int32_t code);
    void outputHasSpace();
    NSmartPtr<NSocketHandleVirtual> newHandle();
    void addHandle(NSocketHandleVirtual* handle);

    NRecursiveMutex m_mutex;
    NSmartPtr<NInputStream> m_input;
    NSmartPtr<NDestStreamingBuffer> m_output;
    NSmartPtr<NThread> m_readerThread;
    // Changed under both mutexes; the second lets the output buffer's thread read it alone.
    std::mutex m_handlesMutex;
    std::vector<NSmartPtr<NSocketHandleVirtual>> m_handles;
    // Carrier bytes read ahead: the frame being handled starts at m_inputStart, read bytes end at
    // m_inputEnd. Room for a few largest frames, so one read takes many frames.
    NSmartPtr<NMutableData> m_payloadBuffer = NMutableData::dataWithLength(4 * (65535 + 5));
    uint64_t m_inputStart = 0;
    uint64_t m_inputEnd = 0;
    uint16_t m_nextId = 0;
    bool m_cancelled = false;
};
