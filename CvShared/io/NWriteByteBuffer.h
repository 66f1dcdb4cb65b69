// An output stream that assembles a message in memory (the first 2048 bytes inside the object,
// then in an NMutableData) or passes the bytes on to another stream; integers are written as
// zigzag varints.
#pragma once

#include "CvShared/core/NData.h"
#include "CvShared/io/NStream.h"

class NWriteByteBuffer : public NOutputStream {
    N_CLASS_NAME(NWriteByteBuffer)
public:
    N_QUERY_INTERFACE(NOutputStream)

    static constexpr uint64_t kInlineCapacity = 2048;

    // In memory.
    NWriteByteBuffer() = default;
    // Over a stream (null allowed: then nothing is taken).
    static NSmartPtr<NWriteByteBuffer> NWriteByteBufferWithStream(NOutputStream* target);

    // Always 0; use appendBytes for the target's result.
    int32_t write(const void* bytes, uint64_t length) override;
    // A null pointer appends length zero bytes.
    int32_t appendBytes(const void* bytes, uint64_t length);
    int32_t writeVarint(int64_t value);
    // The data's length as a varint (0 for null), then its bytes.
    int32_t writeData(const NData* data);

    // What was written, for a buffer made in memory; a buffer over a stream keeps nothing.
    const uint8_t* bytes() const;
    uint64_t length() const;

private:
    void leaveMemory();
    int32_t writeZeros(uint64_t length);

    bool m_inMemory = true;
    uint8_t m_inline[kInlineCapacity];
    uint64_t m_inlineLength = 0;
    NSmartPtr<NMutableData> m_spill;
    NSmartPtr<NOutputStream> m_target;
};
