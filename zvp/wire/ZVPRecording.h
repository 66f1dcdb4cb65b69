// Writes a recording of a session: a version head, timestamped records of the packet layer, an end
// record and a trailer whose property list carries the duration.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/io/NStream.h"

class ZVPRecording final : public NObject {
    N_CLASS_NAME(ZVPRecording)
public:
    N_QUERY_INTERFACE(NObject)

    explicit ZVPRecording(NOutputStream* output);

    // The first call writes the head; later calls write nothing and return 0.
    int32_t writeHeader(int32_t major, int32_t minor, int32_t patch);
    // One channel message: the record's payload is its varint length and the message.
    int32_t writeData(int64_t channel, const void* message, uint64_t length);
    int32_t writeChannelOpen(int64_t channel, const NData* name);
    int32_t writeChannelClose(int64_t channel);
    int32_t writeReconnectMarker();
    void pauseClock();
    void resumeClock();
    // The end record and the trailer (the entries given plus "duration" in milliseconds), then the
    // stream is released; later writes do nothing. After a failed write the file is first cut back to its last
    // whole record (further back when the trailer finds no room there), so that what was written plays.
    int32_t finish(const NDictionary* entries);
    int64_t clockValue();
    // The first failed write's result, 0 while every write went: a recording that failed takes no more records,
    // since a record cut short would make every later one unreadable.
    int32_t failure();

private:
    int32_t writeRecord(uint8_t type, int64_t channel, const void* payload, uint64_t length);
    int64_t clockValueLocked() const;
    int32_t written(int32_t result, uint64_t length, int64_t timestamp);
    int32_t writeEnd(int64_t timestamp, const NDictionary* entries, bool oneWrite);
    int32_t finishAfterFailure(const NDictionary* entries);

    NRecursiveMutex m_mutex;
    NSmartPtr<NOutputStream> m_output;
    bool m_headWritten = false;
    bool m_clockStarted = false;
    int64_t m_clockBase = 0;
    uint64_t m_clockBaseTime = 0;
    bool m_clockFrozen = false;
    int64_t m_clockFrozenValue = 0;
    int64_t m_lastTimestamp = 0;
    int32_t m_failure = 0;
    // The bytes of the head and the whole records, and the timestamp of the last of them; the same for the
    // records before it, the latest last, as far back as a cut for the trailer's room may need.
    uint64_t m_kept = 0;
    int64_t m_keptTimestamp = 0;
    std::deque<std::pair<uint64_t, int64_t>> m_earlier;
};
