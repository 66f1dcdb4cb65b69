// Compressing and inflating streams over another stream, in raw deflate (0), zlib (1) or
// gzip (2) format.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/io/NStream.h"
#include "CvShared/io/NZLibHelper.h"

// Compresses what is written to it into its destination. finish ends the compressed stream
// (or, with sync flush, flushes it so that a reader can inflate everything written so far).
class NGZipStream final : public NOutputStream {
    N_CLASS_NAME(NGZipStream)
public:
    N_QUERY_INTERFACE(NOutputStream)

    explicit NGZipStream(int32_t format);

    int32_t setOutputStream(NOutputStream* destination);
    int32_t setSyncFlush(bool syncFlush);
    // 0-9; used when the first write sets up the deflate stream.
    int32_t setLevel(uint32_t level);

    // 0 or the first negative result; writing zero bytes is -1.
    int32_t write(const void* bytes, uint64_t length) override;
    int32_t finish();

private:
    int32_t deflateStep(const uint8_t** input, uint64_t* inputLength, int flush, uint64_t* produced);
    int32_t writeOut(NRecursiveLock& lock);

    int32_t m_format;
    NSmartPtr<NOutputStream> m_destination;
    NSmartPtr<NZLibHelper> m_helper;
    uint32_t m_level = 9;
    bool m_syncFlush = false;
    // Output of one deflate step: large, so that the destination gets few big writes.
    std::vector<uint8_t> m_piece;
    uint64_t m_pieceUsed = 0;
};

// Inflates what it reads from its source. With an expected length it reads no more than that
// many compressed bytes and reports -1 when they end before the compressed stream does.
class NGUnZipStream final : public NInputStream {
    N_CLASS_NAME(NGUnZipStream)
public:
    N_QUERY_INTERFACE(NInputStream)

    explicit NGUnZipStream(int32_t format);

    int32_t setInputStream(NInputStream* source);
    int32_t setExpectedLength(int32_t count);

    int32_t waitForData(double seconds) override;
    // Inflates into the buffer; -103 on every read after the end of the compressed stream.
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override;
    NSmartPtr<MRunLoopSource> runLoopSource() override;
    // The compressed stream came to its proper end (a -103 before it means the data was cut short).
    bool hasEnded() const
    {
        NRecursiveLock lock(m_mutex);
        return m_ended;
    }

private:
    int32_t inflatePending(uint8_t* space, uint64_t spaceLength, uint64_t* produced);

    int32_t m_format;
    NSmartPtr<NInputStream> m_source;
    int32_t m_expected = -1;
    uint32_t m_consumed = 0;
    NSmartPtr<NZLibHelper> m_helper;
    std::vector<uint8_t> m_pendingBytes;
    uint64_t m_pendingStart = 0;
    bool m_pending = false;
    // A gzip member ended with all input read so far; the next input starts another member.
    bool m_memberEnded = false;
    bool m_ended = false;
};
