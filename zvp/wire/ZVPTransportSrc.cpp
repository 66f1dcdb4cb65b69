/*
 * Reads what the peer or a recording sends and hands it to the m_events listeners and the channel
 * handlers. One thread calls readOnce repeatedly; the flags and stream set by the other methods
 * decide whether it takes a handshake message, a block from the socket's own channels, or bytes
 * that parse cuts into packets. Unfinished input waits in m_handshake, m_control or m_receive for
 * a later call. The mutex, which the owner may share, is released around blocking stream calls and
 * many callbacks, so m_cancelled is looked at again after it is retaken. Timestamped records are
 * held back by a clock that pause, resume and setPlaybackSpeed steer.
 */
#include "zvp/wire/ZVPTransportSrc.h"

#include <algorithm>
#include <cstring>

#include "CvShared/core/NClock.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/io/NReadByteBuffer.h"
#include "CvShared/sockets/MStreamSocketInfo.h"
#include "CvShared/sockets/NSocket.h"
#include "CvShared/text/NPropertyList.h"
#include "zvp/wire/ZVPPacket.h"
#include "zvp/wire/ZVPTransportDest.h"

namespace {

constexpr const char* kTag = "ZVPTransportSrc";

// Null when the root object is something other than a dictionary. The root stays referenced until
// the returned pointer holds the same object.
NSmartPtr<NDictionary> dictionaryFromPlist(const uint8_t* bytes, uint64_t length)
{
    NSmartPtr<NObject> root = NPropertyList::parseBinary(bytes, length);
    return NSmartPtr<NDictionary>(queryInterfaceAs<NDictionary>(root.get()));
}

// Fires a list with the mutex released, so that listeners may call back into the source.
template <class List, class... Args>
void fireUnlocked(NRecursiveLock& lock, List& list, Args... args)
{
    // The targets are retained before the mutex is released, since a listener may be removed by
    // another thread while the list is being run. Unlocking gives up one level of the recursive
    // mutex only, so a caller that already holds it would keep it locked through the callbacks.
    list.retainTargets();
    lock.unlock();
    list.invokeAll(args...);
    lock.lock();
    list.releaseTargets();
}

} // namespace

// A mutex and condition passed in are shared with the owner, whose broadcasts then end the waits
// in readOnce and pace; a null for either gets a private one.
ZVPTransportSrc::ZVPTransportSrc(ZVPTransportDest* destination, NMutex* mutex, NCondition* condition)
    : m_mutex(mutex != nullptr ? NSmartPtr<NMutex>(mutex) : nMake<NMutex>())
    , m_condition(condition != nullptr ? NSmartPtr<NCondition>(condition) : nMake<NCondition>())
    , m_destination(destination)
{
}

ZVPTransportSrc::~ZVPTransportSrc()
{
    cancel();
}

// Bytes already held in m_handshake or m_receive are kept, and so is the choice between handshake
// and packet layer.
void ZVPTransportSrc::setInputStream(NInputStream* stream)
{
    NRecursiveLock lock(mutex());
    NLog(kTag, this, kNLogDebug, "replacing transport streams");
    m_input = stream;
    auto* socketInfo = queryInterfaceAs<MStreamSocketInfo>(stream);
    NSmartPtr<NSocket> socket = socketInfo ? socketInfo->socket() : nullptr;
    // Stays null unless the stream exposes a socket that carries channels itself; readOnce then
    // uses readPackets in place of readChannels.
    m_socketSource = queryInterfaceAs<MMultichannelSource>(socket.get());
}

void ZVPTransportSrc::startMultichannel()
{
    NRecursiveLock lock(mutex());
    m_packetLayer = true;
}

void ZVPTransportSrc::enableVarintFraming()
{
    NRecursiveLock lock(mutex());
    m_framing13 = true;
}

int64_t ZVPTransportSrc::takeChannelNumber()
{
    NRecursiveLock lock(mutex());
    // Read and increment happen under one lock, so two threads cannot be given the same number.
    // Numbers are not returned for reuse.
    return m_nextChannel++;
}

void ZVPTransportSrc::addChannelHandler(int64_t channel, MZVPTransportCallback* handler, NData* context)
{
    NRecursiveLock lock(mutex());
    NLog(kTag, this, kNLogDebug, "add handler for channel %d", channel);
    if (m_cancelled)
        return;
    // A channel may be entered twice; lookups take the first entry, and once that is removed the
    // later one takes over.
    m_handlers.push_back(nMake<ZVPTransportChannelInfo>(channel, handler, context));
}

void ZVPTransportSrc::removeHandlerForChannel(int64_t channel)
{
    NRecursiveLock lock(mutex());
    for (auto it = m_handlers.begin(); it != m_handlers.end(); ++it) {
        if ((*it)->m_channel == channel) {
            m_handlers.erase(it);
            return;
        }
    }
}

NSmartPtr<ZVPTransportChannelInfo> ZVPTransportSrc::handlerForChannel(int64_t channel)
{
    NRecursiveLock lock(mutex());
    for (auto& info : m_handlers) {
        if (info->m_channel == channel)
            return info;
    }
    return nullptr;
}

// Current play position in microseconds; the caller holds the mutex. It is the frozen value while
// paused, and the base value before the first record or with a zero denominator, which would
// otherwise be divided by.
int64_t ZVPTransportSrc::clockValue() const
{
    if (m_clockFrozen)
        return m_clockFrozenValue;
    if (!m_clockStarted || m_speedDenominator == 0)
        return m_clockBase;
    const __int128 elapsed = static_cast<__int128>(NUptimeMicroseconds() - m_clockBaseTime);
    // Multiplying before dividing keeps fractional speeds exact to the microsecond, and 128 bits
    // hold the product. With base 1000000, 500000 elapsed and speed 3/2 the result is 1750000.
    const __int128 value = m_clockBase + elapsed * m_speedNumerator / m_speedDenominator;
    // A file's timestamps and a caller's speed are arbitrary: the clock saturates instead of wrapping.
    return static_cast<int64_t>(std::clamp<__int128>(value, INT64_MIN, INT64_MAX));
}

// Makes the clock read value from this moment on. The frozen value is set as well, so a clock that
// is frozen at the time reports the new value too.
void ZVPTransportSrc::restartClock(int64_t value)
{
    m_clockBase = value;
    m_clockBaseTime = NUptimeMicroseconds();
    m_clockFrozenValue = value;
}

void ZVPTransportSrc::pause()
{
    NRecursiveLock lock(mutex());
    if (m_state != kRunning) {
        NLog(kTag, this, kNLogDebug, "transport in %d state, not pausing", m_state);
        return;
    }
    NLog(kTag, this, kNLogDebug, "pausing");
    m_state = kPaused;
    if (!m_clockFrozen) {
        // The value must be taken before m_clockFrozen is set, because clockValue returns the
        // stored frozen value from then on.
        m_clockFrozenValue = clockValue();
        m_clockFrozen = true;
    }
    NCondition::broadcast(m_condition.get());
}

void ZVPTransportSrc::resume()
{
    NRecursiveLock lock(mutex());
    // The end of a recording is final: that pause cannot be lifted, and neither can a
    // cancellation.
    if (m_state != kPaused || m_recordingEnded) {
        NLog(kTag, this, kNLogDebug, "transport in %d state, not resuming", m_state);
        return;
    }
    NLog(kTag, this, kNLogDebug, "resuming");
    m_state = kRunning;
    if (m_clockFrozen) {
        m_clockFrozen = false;
        // Restarting from the frozen value leaves the paused time out of the clock: paused at 5 s
        // for a minute, it goes on from 5 s.
        restartClock(m_clockFrozenValue);
    }
    NCondition::broadcast(m_condition.get());
}

bool ZVPTransportSrc::isPaused()
{
    NRecursiveLock lock(mutex());
    return m_state == kPaused;
}

bool ZVPTransportSrc::isRecordingEnded()
{
    NRecursiveLock lock(mutex());
    return m_recordingEnded;
}

int32_t ZVPTransportSrc::state()
{
    NRecursiveLock lock(mutex());
    return m_state;
}

// May be called from several threads and repeatedly; only the first call acts. A handler in the
// middle of a delivery outlives the clearing of the list, because handleChannelData holds its own
// reference to the entry.
void ZVPTransportSrc::cancel()
{
    NSmartPtr<NInputStream> input;
    {
        NRecursiveLock lock(mutex());
        if (m_cancelled)
            return;
        NLog(kTag, this, kNLogDebug, "cancelling");
        m_cancelled = true;
        m_state = kCancelled;
        input = m_input;
        m_handlers.clear();
        NCondition::broadcast(m_condition.get());
    }
    // The stream is cancelled through a local reference after the mutex is released, so this call
    // does not hold up threads that need the mutex.
    if (input)
        input->cancel();
}

void ZVPTransportSrc::setPlaybackSpeed(int64_t numerator, int64_t denominator)
{
    NRecursiveLock lock(mutex());
    // The time elapsed so far is fixed at the old speed before the new one applies. After 10 s at
    // 1/1, a change to 2/1 goes on from 10 s; without the restart the clock would jump to 20 s. A
    // frozen clock needs none, since resume restarts it.
    if (m_clockStarted && !m_clockFrozen)
        restartClock(clockValue());
    m_speedNumerator = numerator;
    m_speedDenominator = denominator;
    NCondition::broadcast(m_condition.get());
}

int64_t ZVPTransportSrc::playbackPosition()
{
    NRecursiveLock lock(mutex());
    return clockValue();
}

// Does one bounded step. kNResultOK also covers a time-out, a pause and a partly received message,
// so it does not mean that something was delivered.
int32_t ZVPTransportSrc::readOnce(double timeoutSeconds)
{
    NRecursiveLock lock(mutex());
    if (m_cancelled)
        return kNResultCancelled;
    if (m_recordingEnded || m_state == kPaused) {
        // Nothing is read while paused: the owner's signal or the step ends the wait.
        (void)NCondition::wait(m_condition.get(), mutex(), std::min(timeoutSeconds, 0.1));
        return m_cancelled ? kNResultCancelled : kNResultOK;
    }
    if (!m_input)
        return kNResultNotReady;
    if (!m_packetLayer)
        return readHandshake(lock, timeoutSeconds);
    // Records held back by a pause are handled before anything new is read.
    if (m_resumeParse) {
        // Cleared before the call because parse sets it again when another pause holds a record
        // back or a packet fails with more behind it.
        m_resumeParse = false;
        return parse(lock);
    }
    if (m_socketSource)
        return readChannels(lock, timeoutSeconds);
    return readPackets(lock, timeoutSeconds);
}

// Collects one control message across as many calls as it takes; the time-out covers the whole
// call, not each read. Whatever has arrived stays in m_handshake, so a time-out loses nothing.
int32_t ZVPTransportSrc::readHandshake(NRecursiveLock& lock, double timeoutSeconds)
{
    const double deadline = NMonotonicSeconds() + timeoutSeconds;
    bool firstPass = true;
    for (;;) {
        // Only the current message is read: the stream may be replaced right after it.
        uint64_t need = 0;
        // The older framing has a fixed header with the body length in bytes 2 and 3, low byte
        // first. The first rounds ask for the rest of the header, later ones for the rest of the
        // body: 0x10 0x01 announces 272 body bytes.
        if (!m_framing13) {
            if (m_handshake.size() < ZVPWire::kLegacyHeaderSize)
                need = ZVPWire::kLegacyHeaderSize - m_handshake.size();
            else
                need = ZVPWire::kLegacyHeaderSize + (m_handshake[2] | (m_handshake[3] << 8)) - m_handshake.size();
        } else {
            const int64_t lengthSize = NReadByteBuffer::varintLength(m_handshake.data(), m_handshake.size());
            // While the length prefix is unfinished, single bytes are read, since its size is not
            // yet known and a larger read could run into the next message. A prefix still
            // unfinished at the maximum size is an error.
            if (lengthSize < 0) {
                if (m_handshake.size() >= ZVPWire::kMaxLengthVarintSize) {
                    NLog(kTag, this, kNLogWarn, "bad varint");
                    return kNResultFail;
                }
                need = 1;
            } else {
                NReadByteBuffer reader { m_handshake.data(), m_handshake.size(), 0 };
                int64_t length = 0;
                if (reader.readVarint(&length) < 0 || length < 0 || length > ZVPWire::kMaxControlLength13)
                    return kNResultFail;
                // The prefix counts towards the total: with a 2-byte prefix announcing 300 and
                // only those 2 bytes held, 300 more are needed.
                need = static_cast<uint64_t>(lengthSize) + static_cast<uint64_t>(length) - m_handshake.size();
            }
        }
        if (need == 0) {
            ZVPWire::ControlCut cut;
            const int32_t result = ZVPWire::cutControl(m_handshake.data(), m_handshake.size(), framing(), &cut);
            if (result == kNResultIncomplete)
                continue; // a 1.3 length is complete but not its type: cannot happen with need 0
            if (result < 0)
                return result;
            std::vector<uint8_t> message;
            // Swapping the message out empties m_handshake before the listeners run. They may
            // switch the framing, the stream or the packet layer, and the next readOnce starts
            // with the new settings and no leftover bytes.
            message.swap(m_handshake);
            fireUnlocked(lock, m_events.control, cut.type, message.data() + cut.bodyOffset, cut.bodyLength);
            return m_cancelled ? kNResultCancelled : kNResultOK;
        }
        // Even a time-out of 0 looks once at what is there.
        const double left = std::max(deadline - NMonotonicSeconds(), 0.0);
        if (left <= 0 && !firstPass)
            return kNResultOK;
        firstPass = false;
        // The local reference keeps the stream alive while the mutex is released, even if
        // setInputStream replaces it meanwhile.
        NSmartPtr<NInputStream> input = m_input;
        lock.unlock();
        input->setTimeout(left);
        int32_t result = input->waitForData(left);
        uint64_t count = 0;
        std::vector<uint8_t> bytes(need);
        if (result == kNResultOK)
            result = input->read(bytes.data(), need, &count);
        lock.lock();
        if (m_cancelled)
            return kNResultCancelled;
        if (result == kNResultSocketEmpty || result == kNResultTimeout)
            return kNResultOK;
        if (result < 0)
            return result;
        // A read may return fewer bytes than asked for; the next round works out what is still
        // needed.
        m_handshake.insert(m_handshake.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
    }
}

// For sockets that separate the channels themselves: each block arrives with its channel number
// and goes straight to handleChannelData, without packet headers, clock or timing reports.
int32_t ZVPTransportSrc::readChannels(NRecursiveLock& lock, double timeoutSeconds)
{
    NSmartPtr<NInputStream> input = m_input;
    NSmartPtr<MMultichannelSource> source = m_socketSource;
    lock.unlock();
    int32_t result = input->waitForData(timeoutSeconds);
    int32_t channel = 0;
    uint64_t count = 0;
    std::vector<uint8_t> bytes(kReadSize);
    if (result == kNResultOK)
        result = source->readChannel(&channel, bytes.data(), bytes.size(), &count);
    lock.lock();
    if (m_cancelled)
        return kNResultCancelled;
    if (result == kNResultSocketEmpty || result == kNResultTimeout)
        return kNResultOK;
    if (result < 0)
        return result;
    m_bytesReceived += count;
    m_lastDataTime = NUptimeMicroseconds();
    return handleChannelData(lock, channel, bytes.data(), count);
}

// Needs a peer that asked for reports with an interval of at least 1 microsecond, and a
// destination to send them through.
void ZVPTransportSrc::maybeSendTiming()
{
    if (!m_timingReports || m_timingInterval < 1 || !m_destination)
        return;
    const uint64_t now = NUptimeMicroseconds();
    if (now - m_lastReportTime <= static_cast<uint64_t>(m_timingInterval))
        return;
    (void)m_destination->sendTiming(now, m_bytesReceived, m_lastDataTime);
    // Moves on even if sending failed, so a failed report is not retried before the next interval
    // is over.
    m_lastReportTime = now;
}

int32_t ZVPTransportSrc::readPackets(NRecursiveLock& lock, double timeoutSeconds)
{
    double wait = timeoutSeconds;
    if (m_timingReports && m_timingInterval >= 1) {
        const int64_t since = static_cast<int64_t>(NUptimeMicroseconds() - m_lastReportTime);
        // The wait is cut short so that the next report goes out on time: with an interval of
        // 1000000 and 400000 passed since the last one, it lasts at most 0.6 s.
        wait = std::min(wait, std::max<int64_t>(m_timingInterval - since, 0) / 1e6);
    }
    NSmartPtr<NInputStream> input = m_input;
    lock.unlock();
    int32_t result = input->waitForData(wait);
    lock.lock();
    if (m_cancelled)
        return kNResultCancelled;
    // Comes before the result is examined, so that reports continue on a connection where nothing
    // arrives.
    maybeSendTiming();
    if (result == kNResultSocketEmpty || result == kNResultTimeout)
        return kNResultOK;
    if (result < 0)
        return result;
    std::vector<uint8_t> bytes(kReadSize);
    uint64_t count = 0;
    lock.unlock();
    result = input->read(bytes.data(), bytes.size(), &count);
    lock.lock();
    if (m_cancelled)
        return kNResultCancelled;
    if (result == kNResultSocketEmpty || result == kNResultTimeout)
        return kNResultOK;
    if (result < 0)
        return result;
    // Consumed bytes are dropped here, once per read, and not after each packet, which would move
    // the rest of the buffer each time.
    if (m_parsed > 0) {
        m_receive.erase(m_receive.begin(), m_receive.begin() + static_cast<std::ptrdiff_t>(m_parsed));
        m_parsed = 0;
    }
    m_receive.insert(m_receive.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
    return parse(lock);
}

// Handles the complete packets in m_receive from m_parsed on. An incomplete one stays in place
// until readPackets has appended more.
int32_t ZVPTransportSrc::parse(NRecursiveLock& lock)
{
    while (!m_cancelled && m_parsed < m_receive.size() && !m_recordingEnded) {
        ZVPPacket::Cut cut;
        int32_t result = ZVPPacket::cut(m_receive.data() + m_parsed, m_receive.size() - m_parsed, &cut);
        if (result == kNResultIncomplete)
            return kNResultOK;
        if (result < 0) {
            NLog(kTag, this, kNLogWarn, "bad packet header");
            return result;
        }
        // Packets without a timestamp skip the clock and are handled as soon as they are reached,
        // even if a pause came in since the read began.
        if (ZVPPacket::hasTimestamp(cut.type)) {
            result = pace(lock, cut.timestamp);
            if (result < 0)
                return result;
            if (result > 0) {
                m_resumeParse = true; // paused: the record stays for the next read
                return kNResultOK;
            }
        }
        // The packet is consumed whatever its handling says; its bytes are copied because the
        // buffer may move while a handler runs unlocked.
        std::vector<uint8_t> payload(m_receive.begin() + static_cast<std::ptrdiff_t>(m_parsed + cut.payloadOffset),
            m_receive.begin() + static_cast<std::ptrdiff_t>(m_parsed + cut.consumed));
        m_parsed += cut.consumed;
        result = handlePacket(lock, cut.type, cut.channel, payload.data(), payload.size());
        if (result < 0) {
            // The failed packet is gone; what follows it is handled by the next read.
            m_resumeParse = m_parsed < m_receive.size();
            return result;
        }
    }
    if (m_recordingEnded) {
        // What follows the end record is the trailer, not records.
        m_receive.clear();
        m_parsed = 0;
    } else if (m_parsed == m_receive.size()) {
        m_receive.clear();
        m_parsed = 0;
    }
    return m_cancelled ? kNResultCancelled : kNResultOK;
}

// Holds a record until the clock reaches its timestamp. Returns 0 when it is due, 1 when a pause
// came in, and kNResultCancelled after a cancel. On 1 the record is not consumed, and pace runs
// for it again after the resume.
int32_t ZVPTransportSrc::pace(NRecursiveLock&, int64_t timestamp)
{
    m_lastRecordTimestamp = timestamp;
    if (!m_clockStarted) {
        m_clockStarted = true;
        // The clock starts at the first record's timestamp, so that record is due at once,
        // whatever value its timestamps begin with.
        restartClock(timestamp);
        NLog(kTag, this, kNLogDebug, "play reset ts %f clock %f", timestamp / 1e6, timestamp / 1e6);
    }
    for (;;) {
        if (m_cancelled)
            return kNResultCancelled;
        if (m_state == kPaused)
            return 1;
        const int64_t now = clockValue();
        if (timestamp <= now)
            break;
        double wait = 0.1;
        // Converts the distance on the clock into real seconds: 100000 microseconds ahead at speed
        // 2/1 is 0.05 s. The cap of 0.1 s also serves a zero or negative speed, for which no due
        // time can be computed.
        if (m_speedNumerator > 0 && m_speedDenominator > 0)
            wait = std::min(wait, (double(timestamp) - double(now)) * double(m_speedDenominator)
                    / double(m_speedNumerator) / 1e6);
        (void)NCondition::wait(m_condition.get(), mutex(), wait);
    }
    const int64_t now = clockValue();
    // A clock that has run too far ahead is set back to this record. Otherwise the records behind
    // it would all count as due and be delivered in one burst.
    if (static_cast<__int128>(now) - timestamp > kLateReset) {
        NLog(kTag, this, kNLogDebug, "play reset ts %f clock %f", timestamp / 1e6, now / 1e6);
        restartClock(timestamp);
    }
    return kNResultOK;
}

// Channel 0 is a byte stream whose blocks need not match message boundaries: one block may hold
// several messages or part of one. Complete messages are delivered in order and the rest waits in
// m_control.
int32_t ZVPTransportSrc::deliverControl(NRecursiveLock& lock)
{
    uint64_t offset = 0;
    int32_t result = kNResultOK;
    while (offset < m_control.size() && !m_cancelled) {
        ZVPWire::ControlCut cut;
        // The framing is looked up for each message, so a listener that enables varint framing
        // changes how the very next message is cut.
        result = ZVPWire::cutControl(m_control.data() + offset, m_control.size() - offset, framing(), &cut);
        if (result < 0)
            break;
        std::vector<uint8_t> body(m_control.begin() + static_cast<std::ptrdiff_t>(offset + cut.bodyOffset),
            m_control.begin() + static_cast<std::ptrdiff_t>(offset + cut.consumed));
        offset += cut.consumed;
        fireUnlocked(lock, m_events.control, cut.type, body.data(), static_cast<uint64_t>(body.size()));
    }
    m_control.erase(m_control.begin(), m_control.begin() + static_cast<std::ptrdiff_t>(offset));
    if (result == kNResultIncomplete)
        return kNResultOK;
    // After a framing error the next message boundary is unknown, so the remaining bytes are
    // dropped.
    if (result < 0)
        m_control.clear();
    return result;
}

int32_t ZVPTransportSrc::handleChannelData(NRecursiveLock& lock, int64_t channel, const uint8_t* payload, uint64_t length)
{
    if (channel == 0) {
        // Limits what an unfinished message can pile up to one message of the largest size with
        // its length prefix.
        if (m_control.size() + length > ZVPWire::kMaxControlLength13 + ZVPWire::kMaxLengthVarintSize)
            return kNResultFail;
        m_control.insert(m_control.end(), payload, payload + length);
        return deliverControl(lock);
    }
    NSmartPtr<ZVPTransportChannelInfo> info;
    for (auto& entry : m_handlers) {
        if (entry->m_channel == channel) {
            info = entry;
            break;
        }
    }
    if (!info) {
        NLog(kTag, this, kNLogDebug, "ignoring channel data on unknown channel %d", channel);
        return kNResultOK;
    }
    // The handler runs without the mutex and may add or remove handlers, its own included; info
    // keeps the entry alive until it returns. Its result does not affect reading.
    lock.unlock();
    (void)info->m_handler->onData(channel, payload, length);
    lock.lock();
    return kNResultOK;
}

int32_t ZVPTransportSrc::handlePacket(
    NRecursiveLock& lock, uint8_t type, int64_t channel, const uint8_t* payload, uint64_t length)
{
    NReadByteBuffer reader { payload, length, 0 };
    switch (type) {
    case ZVPPacket::kData:
    case ZVPPacket::kRecordedData:
        // Only the payloads of data packets count towards the timing reports, not headers or other
        // packet types.
        m_bytesReceived += length;
        m_lastDataTime = NUptimeMicroseconds();
        return handleChannelData(lock, channel, payload, length);
    case ZVPPacket::kAckRequest: {
        int64_t interval = 0;
        if (reader.readVarint(&interval) < 0) {
            NLog(kTag, this, kNLogWarn, "bad ack request");
            return kNResultOK;
        }
        // The interval is in microseconds. A negative one turns the reports off; 0 leaves
        // m_timingReports set, but the checks for at least 1 still keep reports from being sent.
        if (interval == -1 || interval < 0) {
            m_timingReports = false;
            NLog(kTag, this, kNLogDebug, "ack request - no acking");
        } else {
            m_timingReports = true;
            m_timingInterval = interval;
            NLog(kTag, this, kNLogDebug, "ack request - every %d ms", interval / 1000);
        }
        return kNResultOK;
    }
    case ZVPPacket::kTiming:
        if (length >= ZVPPacket::kTimingSize && m_destination)
            m_destination->onPeerTiming(payload, length);
        return kNResultOK;
    case ZVPPacket::kTransport3: {
        int64_t value = 0;
        if (int32_t result = reader.readVarint(&value); result < 0)
            return result;
        // These listeners run with the mutex held, unlike those called through fireUnlocked, so
        // they must not wait for a thread that needs it.
        m_events.transport3.invokeAll(value);
        return kNResultOK;
    }
    case ZVPPacket::kRate: {
        int64_t roundTrip = 0;
        int64_t rate = 0;
        int64_t buffered = 0;
        for (int64_t* value : { &roundTrip, &rate, &buffered }) {
            if (int32_t result = reader.readVarint(value); result < 0)
                return result;
        }
        if (m_destination)
            m_destination->onPeerRate(roundTrip, static_cast<uint64_t>(std::max<int64_t>(rate, 0)),
                static_cast<uint64_t>(std::max<int64_t>(buffered, 0)));
        return kNResultOK;
    }
    case ZVPPacket::kTransport5: {
        int64_t id = 0;
        int64_t count = 0;
        if (int32_t result = reader.readVarint(&id); result < 0)
            return result;
        if (int32_t result = reader.readVarint(&count); result < 0)
            return result;
        NSmartPtr<NDictionary> dictionary;
        // A count of zero, or one beyond the end of the packet, leaves the dictionary null; the
        // listeners are called with the id all the same.
        if (count >= 1 && static_cast<uint64_t>(count) <= ZVPWire::remaining(reader))
            dictionary = dictionaryFromPlist(payload + reader.position, static_cast<uint64_t>(count));
        m_events.transport5.invokeAll(id, dictionary.get());
        return kNResultOK;
    }
    case ZVPPacket::kTransport6: {
        int64_t value = 0;
        if (int32_t result = reader.readVarint(&value); result < 0)
            return result;
        m_events.transport6.invokeAll(static_cast<int32_t>(value));
        return kNResultOK;
    }
    case ZVPPacket::kTransport7: {
        int64_t value = 0;
        uint8_t byte = 0;
        if (int32_t result = reader.readVarint(&value); result < 0)
            return result;
        if (int32_t result = ZVPWire::readU8(reader, &byte); result < 0)
            return result;
        m_events.transport7.invokeAll(value, byte);
        return kNResultOK;
    }
    case ZVPPacket::kTransport8:
        m_events.transport8.invokeAll();
        return kNResultOK;
    case ZVPPacket::kTransport9: {
        bool flag = false;
        NSmartPtr<NString> text;
        if (int32_t result = ZVPWire::readFlag(reader, &flag); result < 0)
            return result;
        // The text is optional: a packet that ends after the flag gives the listeners a null text.
        if (ZVPWire::remaining(reader) > 0) {
            if (int32_t result = ZVPWire::readText(reader, &text); result < 0)
                return result;
        }
        m_events.transport9.invokeAll(flag, text.get());
        return kNResultOK;
    }
    case ZVPPacket::kTransport10: {
        bool first = false;
        bool second = false;
        int64_t value = 0;
        if (int32_t result = ZVPWire::readFlag(reader, &first); result < 0)
            return result;
        if (int32_t result = ZVPWire::readFlag(reader, &second); result < 0)
            return result;
        if (ZVPWire::remaining(reader) > 0) {
            if (int32_t result = reader.readVarint(&value); result < 0)
                return result;
        }
        m_events.transport10.invokeAll(first, second, value);
        return kNResultOK;
    }
    case ZVPPacket::kCurtainQuery:
        NLog(kTag, this, kNLogDebug, "query curtain mode status");
        m_events.curtainQuery.invokeAll();
        return kNResultOK;
    case ZVPPacket::kPeerInfo: {
        NSmartPtr<NDictionary> dictionary = dictionaryFromPlist(payload, length);
        if (!dictionary) {
            NLog(kTag, this, kNLogWarn, "Bad peer info");
            return kNResultOK;
        }
        NLog(kTag, this, kNLogDebug, "Got peer info");
        fireUnlocked(lock, m_events.peerInfo, dictionary.get());
        return kNResultOK;
    }
    case ZVPPacket::kTransport13: {
        int64_t first = 0;
        int64_t second = 0;
        if (int32_t result = reader.readVarint(&first); result < 0)
            return result;
        if (int32_t result = reader.readVarint(&second); result < 0)
            return result;
        if (first < 0 || second < 0)
            return kNResultOverflow;
        m_events.transport13.invokeAll(first, second);
        return kNResultOK;
    }
    case ZVPPacket::kRecordedChannelOpen: {
        int64_t recorded = 0;
        NSmartPtr<NData> name;
        // An unreadable record of this kind is logged and skipped, so playback goes on; in the
        // numbered transport packets a parse error is returned to the caller of readOnce.
        if (reader.readVarint(&recorded) < 0 || ZVPWire::readBytes(reader, &name) < 0) {
            NLog(kTag, this, kNLogWarn, "failed to parse ZVPC_RecordedChannelOpen");
            return kNResultOK;
        }
        fireUnlocked(lock, m_events.recordedChannelOpen, recorded, name.get());
        return kNResultOK;
    }
    case ZVPPacket::kRecordedChannelClose: {
        int64_t recorded = 0;
        if (reader.readVarint(&recorded) < 0) {
            NLog(kTag, this, kNLogWarn, "failed to parse ZVPC_RecordedChannelClose");
            return kNResultOK;
        }
        fireUnlocked(lock, m_events.recordedChannelClose, recorded);
        return kNResultOK;
    }
    case ZVPPacket::kRecordedReconnect:
        fireUnlocked(lock, m_events.recordedReconnect);
        return kNResultOK;
    case ZVPPacket::kRecordedEnd:
        // Ends the loop in parse and makes resume refuse from now on. The pause that follows
        // freezes the clock at its final position and, as the mutex is recursive, can be called
        // with it held.
        m_recordingEnded = true;
        pause();
        fireUnlocked(lock, m_events.recordedEnd);
        return kNResultOK;
    default:
        NLog(kTag, this, kNLogDebug, "unknown zvpc packet type %d, ignoring", type);
        return kNResultOK;
    }
}

// Reports failures of the checks below as the single code kBadPlayback. The version array may
// already be filled in by then, while information is set only on success.
int32_t ZVPTransportSrc::openPlayback(NInputStream* stream, int32_t version[3], NSmartPtr<NDictionary>* information)
{
    NRecursiveLock lock(mutex());
    const int32_t result = openPlaybackLocked(stream, version, information);
    if (result < 0) {
        NLog(kTag, this, kNLogWarn, "bad playback info");
        return kBadPlayback;
    }
    return kNResultOK;
}

int32_t ZVPTransportSrc::openPlaybackLocked(NInputStream* stream, int32_t version[3], NSmartPtr<NDictionary>* information)
{
    auto* seeking = queryInterfaceAs<MStreamSeeking>(stream);
    if (stream == nullptr || seeking == nullptr)
        return kNResultInvalidArguments;
    // The recording may begin at a position other than 0; its head is found from start, its
    // trailer from the end of the stream.
    const int64_t start = seeking->position();
    const int64_t size = seeking->seekToEnd();
    if (start < 0 || size < 0 || static_cast<uint64_t>(size) - static_cast<uint64_t>(start) < kMinimumRecordingSize)
        return kNResultInsufficientData;
    uint8_t head[ZVPWire::kVersionTextSize];
    uint64_t count = 0;
    if (seeking->seek(static_cast<uint64_t>(start)) < 0 || stream->readFully(head, sizeof head, &count) < 0
        || count != sizeof head)
        return kNResultInsufficientData;
    if (int32_t result = ZVPWire::readVersion(head, sizeof head, &version[0], &version[1], &version[2]); result < 0)
        return result;
    uint8_t tail[4];
    if (seeking->seek(static_cast<uint64_t>(size) - 4) < 0 || stream->readFully(tail, 4, &count) < 0 || count != 4)
        return kNResultInsufficientData;
    // The last four bytes hold the trailer's length, low byte first. 0x2C 0x01 0 0 means 300, so
    // in a stream of 10000 bytes the trailer begins at 9696.
    const uint64_t trailerLength = uint64_t(tail[0]) | (uint64_t(tail[1]) << 8) | (uint64_t(tail[2]) << 16)
        | (uint64_t(tail[3]) << 24);
    // The trailer sits between the head and its own length field.
    if (trailerLength > static_cast<uint64_t>(size - start) - kMinimumRecordingSize) {
        NLog(kTag, this, kNLogWarn, "bad header");
        return kNResultFail;
    }
    // Allocated only after the length has been checked against the stream's size, so a damaged
    // length field cannot ask for more memory than the recording is long.
    std::vector<uint8_t> trailer(trailerLength);
    if (seeking->seek(static_cast<uint64_t>(size) - 4 - trailerLength) < 0
        || stream->readFully(trailer.data(), trailerLength, &count) < 0 || count != trailerLength)
        return kNResultInsufficientData;
    NReadByteBuffer reader { trailer.data(), trailerLength, 0 };
    int64_t marker = 0;
    if (reader.readVarint(&marker) < 0 || marker != 2)
        return -10127;
    // Reading the marker has moved reader.position past it; the rest of the trailer is the
    // property list.
    NSmartPtr<NDictionary> dictionary
        = dictionaryFromPlist(trailer.data() + reader.position, trailerLength - reader.position);
    if (!dictionary)
        return kNResultFail;
    // Back to the first byte after the version text, where the records begin and readPackets
    // continues.
    if (seeking->seek(static_cast<uint64_t>(start) + ZVPWire::kVersionTextSize) < 0)
        return kNResultFileIOError;
    *information = dictionary;
    // The source changes only once everything has been checked, so a failed open leaves the
    // previous input in use. Clearing m_socketSource and setting m_packetLayer sends readOnce to
    // readPackets without a handshake.
    m_input = stream;
    m_socketSource = nullptr;
    m_packetLayer = true;
    return kNResultOK;
}
