#include "CvShared/io/NWriteByteBuffer.h"

#include <cstring>

#include "CvShared/core/NData.h"
#include "CvShared/io/NDataOutputStream.h"
#include "CvShared/io/NReadByteBuffer.h"

NSmartPtr<NWriteByteBuffer> NWriteByteBuffer::NWriteByteBufferWithStream(NOutputStream* target)
{
    auto buffer = nMake<NWriteByteBuffer>();
    buffer->m_inMemory = false;
    buffer->m_target = target;
    return buffer;
}

int32_t NWriteByteBuffer::write(const void* bytes, uint64_t length)
{
    (void)appendBytes(bytes, length);
    return kNResultOK;
}

void NWriteByteBuffer::leaveMemory()
{
    m_spill = NMutableData::dataWithBytes(m_inline, m_inlineLength);
    m_target = NSmartPtr<NOutputStream>(NDataOutputStream::outputStreamWithData(m_spill.get()));
    m_inMemory = false;
}

int32_t NWriteByteBuffer::appendBytes(const void* bytes, uint64_t length)
{
    if (m_inMemory && m_inlineLength + length > kInlineCapacity)
        leaveMemory();
    if (m_inMemory) {
        if (bytes != nullptr)
            std::memcpy(m_inline + m_inlineLength, bytes, length);
        else
            std::memset(m_inline + m_inlineLength, 0, length);
        m_inlineLength += length;
        return kNResultOK;
    }
    if (m_target == nullptr)
        return kNResultOK;
    if (bytes == nullptr)
        return writeZeros(length);
    return m_target->write(bytes, length);
}

int32_t NWriteByteBuffer::writeZeros(uint64_t length)
{
    const uint8_t zero = 0;
    for (uint64_t i = 0; i < length; ++i) {
        const int32_t result = m_target->write(&zero, 1);
        if (result != kNResultOK)
            return result;
    }
    return kNResultOK;
}

int32_t NWriteByteBuffer::writeVarint(int64_t value)
{
    uint64_t rest = NZigzagEncode(value);
    while (rest > 127) {
        const uint8_t byte = static_cast<uint8_t>((rest & 0x7F) | 0x80);
        const int32_t result = appendBytes(&byte, 1);
        if (result < 0)
            return result;
        rest >>= 7;
    }
    const uint8_t last = static_cast<uint8_t>(rest);
    return appendBytes(&last, 1);
}

const uint8_t* NWriteByteBuffer::bytes() const
{
    if (m_inMemory)
        return m_inline;
    return m_spill != nullptr ? static_cast<const uint8_t*>(m_spill->bytes()) : nullptr;
}

uint64_t NWriteByteBuffer::length() const
{
    if (m_inMemory)
        return m_inlineLength;
    return m_spill != nullptr ? m_spill->length() : 0;
}

int32_t NWriteByteBuffer::writeData(const NData* data)
{
    const uint64_t count = data != nullptr ? data->length() : 0;
    const int32_t result = writeVarint(int64_t(count));
    if (result < 0 || count == 0)
        return result;
    return appendBytes(data->bytes(), count);
}
