#include "zvp/ZVPClientModule.h"

#include <algorithm>

#include "CvShared/NLogger.h"
#include "CvShared/NReadByteBuffer.h"
#include "zvp/ZVPMessage.h"
#include "zvp/ZVPTransportDest.h"

int64_t ZVPClientModule::channelId()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_channel;
}

void ZVPClientModule::setMessageLimit(uint64_t limit)
{
    m_messageLimit.store(limit, std::memory_order_relaxed);
}

void ZVPClientModule::setChannelStream(NOutputStream* stream)
{
    NRecursiveLock lock(m_moduleMutex);
    m_channelStream = stream;
}

NSmartPtr<NOutputStream> ZVPClientModule::channelStream()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_channelStream;
}

void ZVPClientModule::reportChannelError(int32_t code, const char* text)
{
    reportChannelError(code, text ? NString::stringWithUTF8String(text).get() : nullptr);
}

void ZVPClientModule::reportChannelError(int32_t code, NString* text)
{
    NSmartPtr<NString> message(text);
    NRecursiveLock lock(m_moduleMutex);
    m_onChannelError.retainTargets();
    lock.unlock();
    m_onChannelError.invokeAll(this, code, message.get());
    lock.lock();
    m_onChannelError.releaseTargets();
}

namespace {

// A length prefix is at most ten bytes; more without its end is no length at all.
constexpr uint64_t kMaxPrefixSize = 10;
// Storage of a split message up to this size is kept for the next one.
constexpr uint64_t kKeptCapacity = 1 << 20;

// Reads a message length prefix: 0 with the prefix size and the length, -6 while incomplete, -1 when
// malformed, negative or past the limit. Most prefixes are one byte and are read in place.
int32_t readPrefix(const uint8_t* bytes, uint64_t length, uint64_t limit, uint64_t* outSize, uint64_t* outLength)
{
    int64_t value = 0;
    uint64_t size = 1;
    if (length > 0 && bytes[0] < 0x80) {
        value = NZigzagDecode(bytes[0]);
    } else {
        NReadByteBuffer reader { bytes, length, 0 };
        const int32_t result = reader.readVarint(&value);
        if (result == kNResultInsufficientData)
            return length < kMaxPrefixSize ? kNResultIncomplete : kNResultFail;
        if (result < 0)
            return kNResultFail;
        size = reader.position;
    }
    // A length past the limit is never waited for.
    if (value < 0 || static_cast<uint64_t>(value) > limit)
        return kNResultFail;
    *outSize = size;
    *outLength = static_cast<uint64_t>(value);
    return kNResultOK;
}

} // namespace

int64_t ZVPClientModule::continueSplitMessage(const uint8_t* bytes, uint64_t length)
{
    const uint8_t* const begin = bytes;
    if (m_pendingTotal == 0) {
        // The prefix itself was cut: it grows a byte at a time until it reads.
        while (length > 0) {
            m_reassembly.push_back(*bytes++);
            --length;
            uint64_t messageLength = 0;
            const int32_t result = readPrefix(m_reassembly.data(), m_reassembly.size(),
                m_messageLimit.load(std::memory_order_relaxed), &m_pendingPrefix, &messageLength);
            if (result == kNResultIncomplete)
                continue;
            if (result < 0)
                return result;
            m_pendingTotal = m_pendingPrefix + messageLength;
            break;
        }
        if (m_pendingTotal == 0)
            return bytes - begin;
    }
    const uint64_t take = std::min<uint64_t>(m_pendingTotal - m_reassembly.size(), length);
    if (take == 1)
        m_reassembly.push_back(*bytes);
    else
        m_reassembly.insert(m_reassembly.end(), bytes, bytes + take);
    bytes += take;
    length -= take;
    if (m_reassembly.size() < m_pendingTotal)
        return bytes - begin;
    // Taken out first: onMessage may reach the module again.
    std::vector<uint8_t> message;
    message.swap(m_reassembly);
    const uint64_t prefix = m_pendingPrefix;
    m_pendingTotal = 0;
    const int32_t handled = onMessage(message.data() + prefix, message.size() - prefix);
    if (m_reassembly.empty() && message.capacity() <= kKeptCapacity) {
        // The storage serves the next split message.
        message.clear();
        m_reassembly.swap(message);
    }
    return handled < 0 ? handled : bytes - begin;
}

int32_t ZVPClientModule::onData(int64_t, const uint8_t* bytes, uint64_t length)
{
    // A channel's deliveries come one after another from its source's reader (a byte stream has no
    // other order), so the reassembly state is the delivering thread's and costs no lock per delivery.
    int32_t failure = kNResultOK;
    while (length > 0) {
        if (!m_reassembly.empty()) {
            // The message begun earlier, completed from the front of this delivery.
            const int64_t taken = continueSplitMessage(bytes, length);
            if (taken < 0) {
                failure = static_cast<int32_t>(taken);
                break;
            }
            bytes += taken;
            length -= static_cast<uint64_t>(taken);
            continue;
        }
        // Whole messages straight from the delivery: the caller's bytes stay put for the call. Most
        // prefixes are one byte holding an even (non-negative) value, read here without a call.
        const uint8_t* cursor = bytes;
        const uint8_t* const end = bytes + length;
        // Once the loop stops short of the end: the cut message's prefix size and length (0: the prefix
        // itself is cut).
        uint64_t cutPrefix = 0;
        uint64_t cutLength = 0;
        while (cursor < end) {
            uint64_t prefix = 1;
            uint64_t messageLength = *cursor >> 1;
            if ((*cursor & 0x81) != 0 || messageLength > m_messageLimit.load(std::memory_order_relaxed)) {
                const int32_t result = readPrefix(cursor, static_cast<uint64_t>(end - cursor),
                    m_messageLimit.load(std::memory_order_relaxed), &prefix, &messageLength);
                if (result == kNResultIncomplete)
                    break;
                if (result < 0) {
                    failure = result;
                    break;
                }
            }
            if (messageLength >= static_cast<uint64_t>(end - cursor) - prefix + 1) {
                cutPrefix = prefix;
                cutLength = messageLength;
                break;
            }
            if (const int32_t handled = onMessage(cursor + prefix, messageLength); handled < 0) {
                failure = handled;
                break;
            }
            cursor += prefix + messageLength;
        }
        if (failure == kNResultOK && cursor < end) {
            // A message that goes on in the next delivery.
            m_reassembly.assign(cursor, end);
            m_pendingPrefix = cutPrefix;
            m_pendingTotal = cutPrefix + cutLength;
        }
        break;
    }
    if (failure < 0) {
        m_reassembly.clear();
        m_pendingTotal = 0;
        reportChannelError(failure, "decoding message fail");
        return failure;
    }
    return kNResultOK;
}

int32_t ZVPClientModule::openChannel(
    ZVPTransportSrc* source, ZVPTransportDest* destination, NData* name, int64_t* outChannel)
{
    NRecursiveLock lock(m_moduleMutex);
    m_source = source;
    m_destination = destination;
    const int64_t channel = source->takeChannelNumber();
    *outChannel = channel;
    m_channel = channel;
    // Registered before the request leaves: the server's confirmation may be read before this call returns.
    source->addChannelHandler(channel, this, name);
    if (destination != nullptr) {
        ZVPMessageChannelOpen open;
        open.m_channel = channel;
        if (name != nullptr)
            open.m_name.assign(reinterpret_cast<const char*>(name->bytes()), name->length());
        (void)destination->sendControlMessage(kZVPMessageChannelOpen, &open);
    }
    return kNResultOK;
}

int32_t ZVPClientModule::closeChannel(int64_t channel)
{
    NSmartPtr<NOutputStream> stream;
    {
        NRecursiveLock lock(m_moduleMutex);
        if (m_destination) {
            ZVPMessageChannelClose close;
            close.m_value = channel;
            (void)m_destination->sendControlMessage(kZVPMessageChannelClose, &close);
        }
        if (m_source)
            m_source->removeHandlerForChannel(channel);
        stream = m_channelStream;
    }
    if (stream)
        stream->cancel();
    return kNResultOK;
}

void ZVPClientModule::closeOwnChannel()
{
    int64_t channel;
    {
        NRecursiveLock lock(m_moduleMutex);
        channel = m_channel;
        m_channel = -1;
    }
    if (channel >= 0)
        (void)closeChannel(channel);
}

int32_t ZVPClientModule::sendMessage(const void* bytes, uint64_t length)
{
    NWriteByteBuffer framed;
    (void)framed.writeVarint(static_cast<int64_t>(length));
    (void)framed.appendBytes(bytes, length);
    // Written under the module's mutex rather than through a counted copy of the stream: the writer thread
    // holds the stream too, and a shared count touched by both on every message costs more than the write.
    NRecursiveLock lock(m_moduleMutex);
    if (!m_channelStream)
        return kNResultNotReady;
    return m_channelStream->write(framed.bytes(), framed.length());
}
