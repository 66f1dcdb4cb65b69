#include "zvp/wire/ZVPClientModule.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include "CvShared/core/NLogger.h"
#include "CvShared/io/NReadByteBuffer.h"
#include "zvp/wire/ZVPMessage.h"
#include "zvp/wire/ZVPTransportDest.h"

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
    // The listener list is walked without the mutex: two threads walking it at once (the channel closed on the
    // delivering thread while a client's own thread fails) would both count its firings and sweep it.
    const std::thread::id self = std::this_thread::get_id();
    if (m_errorFiringThread != std::thread::id() && m_errorFiringThread != self) {
        m_waitingErrors.emplace_back(code, message);
        return;
    }
    // A listener reporting again from inside its call is fired at once, as a nested firing.
    const bool outermost = m_errorFiringThread == std::thread::id();
    m_errorFiringThread = self;
    fireChannelError(lock, code, message.get());
    if (!outermost)
        return;
    while (!m_waitingErrors.empty()) {
        std::pair<int32_t, NSmartPtr<NString>> waiting = std::move(m_waitingErrors.front());
        m_waitingErrors.pop_front();
        fireChannelError(lock, waiting.first, waiting.second.get());
    }
    m_errorFiringThread = std::thread::id();
}

void ZVPClientModule::fireChannelError(NRecursiveLock& lock, int32_t code, NString* text)
{
    m_onChannelError.retainTargets();
    lock.unlock();
    m_onChannelError.invokeAll(this, code, text);
    lock.lock();
    m_onChannelError.releaseTargets();
}

namespace {

// A length prefix is at most ten bytes; more without its end is no length at all.
constexpr uint64_t kMaxPrefixSize = 10;
// Storage of a split message up to this size is kept for the next one.
constexpr uint64_t kKeptCapacity = 1 << 20;
// Blocks from this size are taken in huge pages.
constexpr uint64_t kHugeBlock = 4 << 20;
constexpr uint64_t kHugePage = 2 << 20;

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

NSmartPtr<ZVPMessageBlock> ZVPMessageBlock::blockWithLength(uint64_t length)
{
    NSmartPtr<ZVPMessageBlock> block(new ZVPMessageBlock);
    const uint64_t capacity = std::max<uint64_t>(length, 1);
    if (capacity >= kHugeBlock) {
        const uint64_t size = (capacity + kHugePage - 1) / kHugePage * kHugePage;
        block->m_bytes = static_cast<uint8_t*>(std::aligned_alloc(kHugePage, size));
        if (block->m_bytes != nullptr)
            (void)::madvise(block->m_bytes, size, MADV_HUGEPAGE);
        block->m_capacity = size;
    } else {
        block->m_bytes = static_cast<uint8_t*>(std::malloc(capacity));
        block->m_capacity = capacity;
    }
    if (block->m_bytes == nullptr)
        return nullptr;
    block->m_length = length;
    return block;
}

ZVPMessageBlock::~ZVPMessageBlock()
{
    std::free(m_bytes);
}

namespace {

// The module's storage for the next split message: its kept block when nobody else holds it and it is long
// enough, else a new one.
NSmartPtr<ZVPMessageBlock> blockForMessage(NSmartPtr<ZVPMessageBlock>& kept, uint64_t length)
{
    if (kept && kept->retainCount() == 1 && kept->capacity() >= length) {
        kept->setLength(length);
        return kept;
    }
    kept = nullptr;
    return ZVPMessageBlock::blockWithLength(length);
}

} // namespace

int32_t ZVPClientModule::beginSplitMessage(uint64_t length)
{
    m_storage = blockForMessage(m_storage, length);
    m_storageFilled = 0;
    return m_storage ? kNResultOK : kNResultFail;
}

int64_t ZVPClientModule::continueSplitMessage(const uint8_t* bytes, uint64_t length)
{
    const uint8_t* const begin = bytes;
    if (!m_prefixRead) {
        // The prefix itself was cut: it grows a byte at a time until it reads.
        while (length > 0) {
            m_prefix[m_prefixHeld++] = *bytes++;
            --length;
            uint64_t prefixSize = 0;
            uint64_t messageLength = 0;
            const int32_t result = readPrefix(m_prefix, m_prefixHeld, m_messageLimit.load(std::memory_order_relaxed),
                &prefixSize, &messageLength);
            if (result == kNResultIncomplete)
                continue;
            if (result < 0)
                return result;
            if (const int32_t begun = beginSplitMessage(messageLength); begun < 0)
                return begun;
            m_prefixRead = true;
            break;
        }
        if (!m_prefixRead)
            return bytes - begin;
    }
    const uint64_t take = std::min<uint64_t>(m_storage->length() - m_storageFilled, length);
    std::memcpy(m_storage->mutableBytes() + m_storageFilled, bytes, take);
    m_storageFilled += take;
    bytes += take;
    if (m_storageFilled < m_storage->length())
        return bytes - begin;
    // Taken out first: onMessage may reach the module again.
    NSmartPtr<ZVPMessageBlock> message = std::move(m_storage);
    m_splitting = false;
    NData* const outer = m_currentStorage;
    m_currentStorage = message.get();
    const int32_t handled = onMessage(message->bytes(), message->length());
    m_currentStorage = outer;
    // The block serves the next split message unless a decoder kept it or it is long.
    if (!m_storage && message->retainCount() == 1 && message->capacity() <= kKeptCapacity)
        m_storage = std::move(message);
    return handled < 0 ? handled : bytes - begin;
}

int32_t ZVPClientModule::onData(int64_t, const uint8_t* bytes, uint64_t length)
{
    // A channel's deliveries come one after another from its source's reader (a byte stream has no
    // other order), so the reassembly state is the delivering thread's and costs no lock per delivery.
    int32_t failure = kNResultOK;
    while (length > 0) {
        if (m_splitting) {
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
        NData* const outer = m_currentStorage;
        m_currentStorage = nullptr;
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
        m_currentStorage = outer;
        if (failure == kNResultOK && cursor < end) {
            // A message that goes on in the next delivery.
            m_splitting = true;
            if (cutPrefix == 0) {
                m_prefixHeld = static_cast<uint64_t>(end - cursor);
                std::memcpy(m_prefix, cursor, m_prefixHeld);
                m_prefixRead = false;
            } else if (failure = beginSplitMessage(cutLength); failure == kNResultOK) {
                m_prefixRead = true;
                m_storageFilled = static_cast<uint64_t>(end - cursor) - cutPrefix;
                std::memcpy(m_storage->mutableBytes(), cursor + cutPrefix, m_storageFilled);
            }
        }
        break;
    }
    if (failure < 0) {
        m_splitting = false;
        m_prefixHeld = 0;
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
