// The output stream of one NUDP channel: writes land in a growing ring and never block; the
// sender takes the bytes from there a segment at a time.
#pragma once

#include <cstdint>

#include "CvShared/io/NRingBuffer.h"
#include "CvShared/io/NStream.h"
#include "CvShared/threads/NCondition.h"
#include "net/MChannelStream.h"

class NUDPDestStream final : public NOutputStream,
                             public MOutputStreamBufferInfo,
                             public MOutputStreamFlush,
                             public MStreamPriority {
    N_CLASS_NAME(NUDPDestStream)
public:
    N_QUERY_INTERFACE(NOutputStream, MOutputStreamBufferInfo, MOutputStreamFlush, MStreamPriority)

    static constexpr int64_t kDefaultPriority = 5;

    // senderCondition wakes the sender on every write; spaceCondition (the socket's write
    // condition) wakes writers waiting for room whenever the sender takes bytes.
    NUDPDestStream(int64_t channel, NCondition* senderCondition, NCondition* spaceCondition, uint64_t capacity);

    // Appends everything, growing the ring: always 0.
    int32_t write(const void* bytes, uint64_t length) override;
    // Writers stop waiting and the sender is no longer woken.
    void cancel() override;
    // Waits until the sender has taken everything: 0, or -3 when cancelled with bytes left.
    int32_t flush() override;
    void setPriority(int64_t priority) override;
    int64_t priority() const override;
    uint64_t bufferedBytes() override;
    int32_t waitBufferedBelow(uint64_t limit, int64_t timeoutMicroseconds) override;

    // The sender's side: 0 while the ring has free space, else -101.
    int32_t hasRoom();
    // Moves up to maximum bytes out.
    void take(void* buffer, uint64_t maximum, uint64_t* outCount);
    int64_t channel() const { return m_channel; }

private:
    NRingBuffer m_ring;
    NSmartPtr<NCondition> m_senderCondition;
    NSmartPtr<NCondition> m_spaceCondition;
    int64_t m_channel;
    int64_t m_priority = kDefaultPriority;
};
