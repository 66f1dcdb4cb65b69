#include "vnc/RFBReader.h"

#include <cstring>

RFBReader::RFBReader(NInputStream* stream)
    : m_stream(stream)
    , m_buffer(kBufferSize)
{
}

int32_t RFBReader::fill()
{
    if (m_begin == m_end) {
        m_begin = m_end = 0;
    } else if (m_end == m_buffer.size()) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    for (;;) {
        uint64_t count = 0;
        int32_t result = m_stream->read(m_buffer.data() + m_end, m_buffer.size() - m_end, &count);
        if (result == 0 && count > 0) {
            m_end += count;
            m_bytesRead += count;
            return 0;
        }
        if (result != 0 && result != kNResultSocketEmpty)
            return result;
        result = m_stream->wait();
        if (result == kNResultSocketEmpty)
            return kNResultTimeout;
        if (result < 0)
            return result;
    }
}

int32_t RFBReader::read(void* buffer, uint64_t length)
{
    auto* out = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        if (m_begin == m_end) {
            // Large blocks go straight to the caller once the buffer is empty.
            if (length >= kBufferSize) {
                uint64_t count = 0;
                int32_t result = m_stream->read(out, length, &count);
                if (result == 0 && count > 0) {
                    m_bytesRead += count;
                    out += count;
                    length -= count;
                    continue;
                }
                if (result != 0 && result != kNResultSocketEmpty)
                    return result;
            }
            RFB_TRY(fill());
        }
        uint64_t take = m_end - m_begin < length ? m_end - m_begin : length;
        std::memcpy(out, m_buffer.data() + m_begin, take);
        m_begin += take;
        out += take;
        length -= take;
    }
    return 0;
}

int32_t RFBReader::skip(uint64_t length)
{
    while (length > 0) {
        if (m_begin == m_end)
            RFB_TRY(fill());
        uint64_t take = m_end - m_begin < length ? m_end - m_begin : length;
        m_begin += take;
        length -= take;
    }
    return 0;
}

int32_t RFBReader::peek(const uint8_t*& bytes, uint64_t length)
{
    if (length > m_buffer.size())
        return kNResultInvalidArguments;
    while (m_end - m_begin < length)
        RFB_TRY(fill());
    bytes = m_buffer.data() + m_begin;
    m_begin += length;
    return 0;
}

int32_t RFBReader::readU8(uint8_t& value)
{
    if (m_begin < m_end) {
        value = m_buffer[m_begin++];
        return 0;
    }
    return read(&value, 1);
}

int32_t RFBReader::readU16(uint16_t& value)
{
    uint8_t bytes[2];
    RFB_TRY(read(bytes, 2));
    value = uint16_t(bytes[0] << 8 | bytes[1]);
    return 0;
}

int32_t RFBReader::readU32(uint32_t& value)
{
    uint8_t bytes[4];
    RFB_TRY(read(bytes, 4));
    value = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    return 0;
}

int32_t RFBReader::waitForData(double seconds)
{
    if (m_begin < m_end)
        return 0;
    RFB_TRY(m_stream->waitForData(seconds));
    // A ready answer need not bring a byte of the server's. Only a byte in hand starts a message, whose reads may wait
    // for the stream's whole time-out: a server that stays quiet that long between messages is idle, not gone.
    m_begin = m_end = 0;
    uint64_t count = 0;
    const int32_t result = m_stream->read(m_buffer.data(), m_buffer.size(), &count);
    if (result == 0 && count > 0) {
        m_end = count;
        m_bytesRead += count;
        return 0;
    }
    return result == 0 ? kNResultSocketEmpty : result;
}
