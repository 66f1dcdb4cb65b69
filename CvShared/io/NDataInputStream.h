// An input stream over bytes in memory: an NData it keeps alive, or a range the caller keeps.
#pragma once

#include "CvShared/io/NStream.h"

class NData;

class NDataInputStream : public NInputStream, public MStreamSeeking {
    N_CLASS_NAME(NDataInputStream)
public:
    N_QUERY_INTERFACE(NInputStream, MStreamSeeking)

    NDataInputStream() = default;

    static NSmartPtr<NDataInputStream> inputStreamWithData(const NData* data);
    // The caller keeps the bytes alive while the stream reads them.
    static NSmartPtr<NDataInputStream> inputStreamWithBytes(const void* bytes, uint64_t length);
    // Points the stream at a new range, from its start.
    void setBytes(const void* bytes, uint64_t length);

    // Memory is always ready.
    int32_t waitForData(double seconds) override;
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override;

    // -5 beyond the end. A stream that reported its end keeps doing so after a seek back.
    int32_t seek(uint64_t position) override;
    int64_t position() override;
    int64_t seekToEnd() override;

private:
    mutable NRecursiveMutex m_rangeMutex;
    NSmartPtr<const NData> m_data;
    const uint8_t* m_bytes = nullptr;
    uint64_t m_length = 0;
    uint64_t m_position = 0;
    bool m_atEnd = false;
};
