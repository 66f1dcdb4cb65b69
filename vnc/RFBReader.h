// Buffered big-endian reads from the server's stream: the decoders ask for a few bytes at a time,
// and one read of the stream serves many of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "CvShared/io/NStream.h"

class RFBReader {
public:
    explicit RFBReader(NInputStream* stream);

    // 0, or the stream's failure (-103 at its end, -2 when its time-out ran out).
    int32_t read(void* buffer, uint64_t length);
    int32_t skip(uint64_t length);
    int32_t readU8(uint8_t& value);
    int32_t readU16(uint16_t& value);
    int32_t readU32(uint32_t& value);
    // Borrows length bytes (at most the buffer's size) from the buffer; valid until the next call.
    int32_t peek(const uint8_t*& bytes, uint64_t length);
    // The bytes buffered now, without waiting or consuming them; consume() then takes what was used.
    uint64_t buffered(const uint8_t*& bytes) const
    {
        bytes = m_buffer.data() + m_begin;
        return m_end - m_begin;
    }
    void consume(uint64_t length) { m_begin += length; }
    // 0 when bytes are buffered or come within the time, -102 when none did; the stream's failure (-103 at its end).
    int32_t waitForData(double seconds);
    bool hasBufferedData() const { return m_begin < m_end; }
    // Reads from another stream from now on (a TLS layer over the first); nothing may be buffered.
    void setStream(NInputStream* stream) { m_stream = stream; }
    // Counted by the reading thread; others see a recent value.
    uint64_t bytesRead() const { return m_bytesRead.load(std::memory_order_relaxed); }

    static constexpr uint64_t kBufferSize = 1 << 16;

private:
    // Reads at least one more byte into the buffer, keeping what is there.
    int32_t fill();

    NSmartPtr<NInputStream> m_stream;
    std::vector<uint8_t> m_buffer;
    uint64_t m_begin = 0;
    uint64_t m_end = 0;
    std::atomic<uint64_t> m_bytesRead { 0 };
};

#define RFB_TRY(expression)                                                                                            \
    do {                                                                                                               \
        if (int32_t rfbTryResult = (expression); rfbTryResult < 0)                                                     \
            return rfbTryResult;                                                                                       \
    } while (0)
