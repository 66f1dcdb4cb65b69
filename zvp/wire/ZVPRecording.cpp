#include "zvp/wire/ZVPRecording.h"

#include <tuple>

#include "CvShared/core/NClock.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NWriteByteBuffer.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "CvShared/text/NString.h"
#include "zvp/wire/ZVPPacket.h"
#include "zvp/wire/ZVPWire.h"

namespace {
constexpr const char* kTag = "ZVPRecording";
// Record ends kept for a cut back: a full disk frees a block once the cut passes its start.
constexpr size_t kEarlierEnds = 256;
} // namespace

ZVPRecording::ZVPRecording(NOutputStream* output)
    : m_output(output)
{
}

int32_t ZVPRecording::writeHeader(int32_t major, int32_t minor, int32_t patch)
{
    NRecursiveLock lock(m_mutex);
    if (m_headWritten || !m_output)
        return kNResultOK;
    NWriteByteBuffer head;
    if (int32_t result = ZVPWire::writeVersion(&head, major, minor, patch); result < 0)
        return result;
    m_headWritten = true;
    return written(m_output->write(head.bytes(), head.length()), head.length(), 0);
}

int32_t ZVPRecording::written(int32_t result, uint64_t length, int64_t timestamp)
{
    if (result < 0) {
        if (m_failure == 0)
            NLog(kTag, this, kNLogWarn, "write failed (%d), the recording takes no more records", result);
        m_failure = result;
        return result;
    }
    if (m_kept > 0) {
        m_earlier.emplace_back(m_kept, m_keptTimestamp);
        if (m_earlier.size() > kEarlierEnds)
            m_earlier.pop_front();
    }
    m_kept += length;
    m_keptTimestamp = timestamp;
    return result;
}

int32_t ZVPRecording::failure()
{
    NRecursiveLock lock(m_mutex);
    return m_failure;
}

int64_t ZVPRecording::clockValueLocked() const
{
    if (m_clockFrozen)
        return m_clockFrozenValue;
    if (!m_clockStarted)
        return 0;
    return m_clockBase + static_cast<int64_t>(NUptimeMicroseconds() - m_clockBaseTime);
}

int64_t ZVPRecording::clockValue()
{
    NRecursiveLock lock(m_mutex);
    return clockValueLocked();
}

int32_t ZVPRecording::writeRecord(uint8_t type, int64_t channel, const void* payload, uint64_t length)
{
    NRecursiveLock lock(m_mutex);
    if (!m_output)
        return kNResultOK;
    if (m_failure < 0)
        return m_failure;
    if (!m_clockStarted && !m_clockFrozen) {
        // The first record is the clock's zero.
        m_clockStarted = true;
        m_clockBase = 0;
        m_clockBaseTime = NUptimeMicroseconds();
        m_lastTimestamp = 0;
    } else {
        m_lastTimestamp = clockValueLocked();
    }
    NWriteByteBuffer record;
    if (int32_t result = ZVPPacket::append(&record, type, channel, m_lastTimestamp, payload, length); result < 0)
        return result;
    // One write per record: records of several threads never interleave.
    return written(m_output->write(record.bytes(), record.length()), record.length(), m_lastTimestamp);
}

int32_t ZVPRecording::writeData(int64_t channel, const void* message, uint64_t length)
{
    NWriteByteBuffer payload;
    (void)ZVPWire::writeBytes(&payload, message, length);
    return writeRecord(ZVPPacket::kRecordedData, channel, payload.bytes(), payload.length());
}

int32_t ZVPRecording::writeChannelOpen(int64_t channel, const NData* name)
{
    NWriteByteBuffer payload;
    (void)payload.writeVarint(channel);
    (void)ZVPWire::writeBytes(&payload, name ? name->bytes() : nullptr, name ? name->length() : 0);
    return writeRecord(ZVPPacket::kRecordedChannelOpen, 0, payload.bytes(), payload.length());
}

int32_t ZVPRecording::writeChannelClose(int64_t channel)
{
    NWriteByteBuffer payload;
    (void)payload.writeVarint(channel);
    return writeRecord(ZVPPacket::kRecordedChannelClose, 0, payload.bytes(), payload.length());
}

int32_t ZVPRecording::writeReconnectMarker()
{
    return writeRecord(ZVPPacket::kRecordedReconnect, 0, nullptr, 0);
}

void ZVPRecording::pauseClock()
{
    NRecursiveLock lock(m_mutex);
    NLog(kTag, this, kNLogDebug, "pausing clock at %f", clockValueLocked() / 1e6);
    if (!m_clockFrozen) {
        m_clockFrozenValue = clockValueLocked();
        m_clockFrozen = true;
    }
}

void ZVPRecording::resumeClock()
{
    NRecursiveLock lock(m_mutex);
    NLog(kTag, this, kNLogDebug, "resuming clock");
    if (m_clockFrozen) {
        m_clockBase = m_clockFrozenValue;
        m_clockBaseTime = NUptimeMicroseconds();
        m_clockStarted = true;
        m_clockFrozen = false;
    }
}

int32_t ZVPRecording::writeEnd(int64_t timestamp, const NDictionary* entries, bool oneWrite)
{
    NWriteByteBuffer out;
    if (oneWrite) {
        if (int32_t result = ZVPPacket::append(&out, ZVPPacket::kRecordedEnd, 0, timestamp, nullptr, 0); result < 0)
            return result;
    } else if (int32_t result = writeRecord(ZVPPacket::kRecordedEnd, 0, nullptr, 0); result < 0) {
        return result;
    }
    NSmartPtr<NMutableDictionary> trailer = entries
        ? NSmartPtr<NMutableDictionary>(queryInterfaceAs<NMutableDictionary>(entries->mutableCopy().get()))
        : NMutableDictionary::dictionary();
    if (!trailer)
        trailer = NMutableDictionary::dictionary();
    // The clock at the end is the end record's timestamp.
    trailer->setObject(NNumber::numberWithInt64((oneWrite ? timestamp : m_lastTimestamp) / 1000),
        NString::stringWithUTF8String("duration"));
    NSmartPtr<NMutableData> plist = NPropertyListWriter::binaryData(trailer.get());
    if (!plist)
        return kNResultFail;
    const uint64_t start = out.length();
    (void)out.writeVarint(2);
    (void)out.appendBytes(plist->bytes(), plist->length());
    (void)ZVPWire::writeU32(&out, static_cast<uint32_t>(out.length() - start));
    return m_output->write(out.bytes(), out.length());
}

int32_t ZVPRecording::finishAfterFailure(const NDictionary* entries)
{
    auto* cutter = queryInterfaceAs<MOutputStreamTruncate>(m_output.get());
    if (cutter == nullptr || !m_headWritten || m_kept == 0)
        return m_failure;
    // From the last whole record back: each cut frees what lay beyond it, until the end and the trailer fit.
    std::deque<std::pair<uint64_t, int64_t>> ends = m_earlier;
    ends.emplace_back(m_kept, m_keptTimestamp);
    while (!ends.empty()) {
        const auto [length, timestamp] = ends.back();
        ends.pop_back();
        if (cutter->truncate(length) < 0)
            break;
        if (writeEnd(timestamp, entries, true) >= 0) {
            NLog(kTag, this, kNLogDebug, "recording kept up to %llu bytes, %lld us", (unsigned long long)length,
                (long long)timestamp);
            return kNResultOK;
        }
    }
    // The end fits after no record at all: the file is emptied rather than left unreadable.
    (void)cutter->truncate(0);
    return m_failure;
}

int32_t ZVPRecording::finish(const NDictionary* entries)
{
    NRecursiveLock lock(m_mutex);
    if (!m_output)
        return kNResultOK;
    int32_t result = m_failure;
    if (result == 0) {
        auto before = std::make_tuple(m_kept, m_keptTimestamp, m_earlier);
        result = writeEnd(0, entries, false);
        if (result < 0) {
            // The disk filled with the end: the end record, if it went, is cut away with the rest.
            std::tie(m_kept, m_keptTimestamp, m_earlier) = std::move(before);
            m_failure = result;
        }
    }
    if (result < 0)
        result = finishAfterFailure(entries);
    if (result < 0) {
        NLog(kTag, this, kNLogWarn, "Failed to write final header");
    } else if (auto* flusher = queryInterfaceAs<MOutputStreamFlush>(m_output.get())) {
        result = flusher->flush();
        if (result < 0)
            NLog(kTag, this, kNLogWarn, "Failed to flush");
    }
    m_output = nullptr;
    return result < 0 ? result : kNResultOK;
}
