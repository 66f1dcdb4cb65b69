// A read-ahead input stream on the caller's thread: data is handed out only once at least a
// threshold of bytes is buffered (or the source has ended).
#pragma once

#include <cstdint>

#include "CvShared/io/NRingBuffer.h"
#include "CvShared/io/NStream.h"

class NSourceStreamBuffer final : public NInputStream {
    N_CLASS_NAME(NSourceStreamBuffer)
public:
    N_QUERY_INTERFACE(NInputStream)

    NSourceStreamBuffer(NInputStream* source, uint64_t capacity);

    // Fills, then 0 when the threshold is buffered; otherwise waits on the source (outside the
    // mutex) and gives its answer, or -3 when cancelled meanwhile.
    int32_t waitForData(double seconds) override;
    // Fills, then copies out once the threshold is buffered; -102 while it is not.
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override;
    void setThreshold(uint64_t threshold);

private:
    // Reads the source into the ring until the threshold is buffered or the ring is full: 0,
    // also when the source has nothing yet, or the source's failure.
    int32_t fill();

    NSmartPtr<NInputStream> m_source;
    NRingBuffer m_ring;
    uint64_t m_threshold = 1;
    bool m_ended = false;
};
