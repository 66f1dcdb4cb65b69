// Test fixtures for stacked streams: a sink that collects what is written and can be told to
// fail, and a source that hands out its bytes in chunks with "nothing now" between them.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "CvShared/io/NStream.h"

namespace test {

class CollectingOutputStream final : public NOutputStream {
    N_CLASS_NAME(CollectingOutputStream)
public:
    N_QUERY_INTERFACE(NOutputStream)

    int32_t write(const void* bytes, uint64_t length) override
    {
        if (m_failWith != 0)
            return m_failWith;
        m_bytes.append(static_cast<const char*>(bytes), length);
        ++m_writes;
        m_largestWrite = std::max(m_largestWrite, length);
        return 0;
    }
    void cancel() override
    {
        NOutputStream::cancel();
        m_cancelled = true;
    }

    std::string m_bytes;
    int32_t m_failWith = 0;
    uint64_t m_writes = 0;
    uint64_t m_largestWrite = 0;
    bool m_cancelled = false;
};

// Delivers at most chunk bytes per read; with gaps, every other read reports -102 first.
// At the end it reports m_endResult (-103 by default).
class ChunkedInputStream final : public NInputStream {
    N_CLASS_NAME(ChunkedInputStream)
public:
    N_QUERY_INTERFACE(NInputStream)

    ChunkedInputStream(std::string bytes, uint64_t chunk, bool gaps = false)
        : m_bytes(std::move(bytes))
        , m_chunk(chunk)
        , m_gaps(gaps)
    {
    }

    int32_t waitForData(double) override
    {
        return m_position < m_bytes.size() || m_endResult != kNResultEOF ? 0 : kNResultEOF;
    }
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override
    {
        ++m_reads;
        if (outCount != nullptr)
            *outCount = 0;
        if (m_position >= m_bytes.size())
            return m_endResult;
        if (m_gaps && (m_gapNext = !m_gapNext))
            return kNResultSocketEmpty;
        uint64_t count = std::min({ length, m_chunk, uint64_t(m_bytes.size() - m_position) });
        std::memcpy(buffer, m_bytes.data() + m_position, count);
        m_position += count;
        if (outCount != nullptr)
            *outCount = count;
        return 0;
    }
    // Makes more bytes available (for sources that start empty).
    void append(const std::string& more) { m_bytes += more; }

    std::string m_bytes;
    uint64_t m_chunk;
    bool m_gaps;
    bool m_gapNext = false;
    uint64_t m_position = 0;
    uint64_t m_reads = 0;
    int32_t m_endResult = kNResultEOF;
};

} // namespace test
