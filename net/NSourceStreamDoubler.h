// A tee of input streams: everything read through the doubler is also kept for a second reader,
// NDoublerInputStream, which takes it from the doubler's copy.
#pragma once

#include <cstdint>

#include "CvShared/core/NData.h"
#include "CvShared/io/NStream.h"

class NSourceStreamDoubler final : public NInputStream {
    N_CLASS_NAME(NSourceStreamDoubler)
public:
    N_QUERY_INTERFACE(NInputStream)

    explicit NSourceStreamDoubler(NInputStream* source);

    // The source's wait.
    int32_t waitForData(double seconds) override;
    // Reads the source and keeps a copy of what came.
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override;
    // 0 when copied bytes wait for the second reader, -1 otherwise.
    int32_t hasCopy();
    // Moves up to length bytes from the front of the copy; returns the count.
    uint64_t takeCopy(void* buffer, uint64_t length);

private:
    NSmartPtr<NInputStream> m_source;
    // Grows until the second reader consumes it.
    NSmartPtr<NMutableData> m_copy = NMutableData::data();
};

class NDoublerInputStream final : public NInputStream {
    N_CLASS_NAME(NDoublerInputStream)
public:
    N_QUERY_INTERFACE(NInputStream)

    static NSmartPtr<NDoublerInputStream> create(NSourceStreamDoubler* doubler);
    explicit NDoublerInputStream(NSourceStreamDoubler* doubler);

    // Never blocks: 0 when the copy holds bytes, else -102.
    int32_t waitForData(double seconds) override;
    // Takes from the copy; -102 when it is empty.
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override;

private:
    NSmartPtr<NSourceStreamDoubler> m_doubler;
};
