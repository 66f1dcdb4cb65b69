#include "CvShared/io/NCryptStream.h"

#include <algorithm>
#include <cstring>

#include "CvShared/core/NData.h"
#include "CvShared/core/NLogger.h"

namespace {

constexpr uint64_t kBlock = 16;
constexpr uint64_t kRandomPoolSize = 4096;
// Below this a payload read goes through the buffer: one source read serves many small reads.
constexpr uint64_t kDirectReadMinimum = 1024;
// Bytes of a frame on the wire: the length field and the payload, padded to whole blocks.
constexpr uint64_t frameSize(uint64_t payload)
{
    return (payload + 2 + kBlock - 1) / kBlock * kBlock;
}

NSmartPtr<NAESCryptorCBC> cryptorForKey(const NData* key)
{
    if (key == nullptr || key->length() < kBlock)
        return nullptr;
    return NAESCryptorCBC::create(key->bytes(), 128, nullptr);
}

} // namespace

NCryptOutputStream::NCryptOutputStream(NOutputStream* destination)
    : m_destination(destination)
    , m_destinationAsync(queryInterfaceAs<MOutputStreamAsyncWrite>(destination))
    , m_random(NRandomStream::create())
{
    m_frame.reserve(kNCryptFrameSizeMax + kBlock);
}

int32_t NCryptOutputStream::setKey(const NData* key)
{
    NRecursiveLock lock(m_mutex);
    m_cryptor = cryptorForKey(key);
    return m_cryptor != nullptr ? kNResultOK : kNResultFail;
}

int32_t NCryptOutputStream::randomBytes(uint8_t* out, uint64_t length)
{
    while (length > 0) {
        if (m_randomUsed == m_randomPool.size()) {
            if (m_random == nullptr)
                return kNResultFail;
            m_randomPool.resize(kRandomPoolSize);
            uint64_t count = 0;
            int32_t result = m_random->readFully(m_randomPool.data(), m_randomPool.size(), &count);
            if (result != kNResultOK || count != m_randomPool.size()) {
                m_randomPool.clear();
                m_randomUsed = 0;
                return result != kNResultOK ? result : kNResultFail;
            }
            m_randomUsed = 0;
        }
        uint64_t take = std::min(length, uint64_t(m_randomPool.size()) - m_randomUsed);
        std::memcpy(out, m_randomPool.data() + m_randomUsed, take);
        m_randomUsed += take;
        out += take;
        length -= take;
    }
    return kNResultOK;
}

int32_t NCryptOutputStream::encryptFrame(const uint8_t* bytes, uint64_t length)
{
    m_frame.resize(frameSize(length) + (m_leadPending ? kBlock : 0));
    uint8_t* out = m_frame.data();
    if (m_leadPending) {
        // The zero IV only ever meets these random bytes.
        if (int32_t result = randomBytes(out, kBlock); result != kNResultOK)
            return result;
        if (NResult result = m_cryptor->encrypt(out, kBlock, nullptr); result.failed())
            return result;
        m_leadPending = false;
        out += kBlock;
    }
    uint8_t block[kBlock];
    block[0] = uint8_t(length >> 8);
    block[1] = uint8_t(length);
    uint64_t first = std::min<uint64_t>(length, kBlock - 2);
    std::memcpy(block + 2, bytes, first);
    if (int32_t result = randomBytes(block + 2 + first, kBlock - 2 - first); result != kNResultOK)
        return result;
    if (NResult result = m_cryptor->encrypt(block, kBlock, out); result.failed())
        return result;
    out += kBlock;

    uint64_t rest = length - first;
    uint64_t whole = rest / kBlock * kBlock;
    if (whole > 0) {
        if (NResult result = m_cryptor->encrypt(bytes + first, whole, out); result.failed())
            return result;
        out += whole;
    }
    uint64_t tail = rest - whole;
    if (tail > 0) {
        std::memcpy(block, bytes + first + whole, tail);
        if (int32_t result = randomBytes(block + tail, kBlock - tail); result != kNResultOK)
            return result;
        if (NResult result = m_cryptor->encrypt(block, kBlock, out); result.failed())
            return result;
    }
    return kNResultOK;
}

int32_t NCryptOutputStream::write(const void* bytes, uint64_t length)
{
    const auto* in = static_cast<const uint8_t*>(bytes);
    NRecursiveLock lock(m_mutex);
    if (m_cryptor == nullptr)
        return kNResultFail;
    int32_t result = kNResultOK;
    while (length > 0) {
        uint64_t chunk = std::min(length, kNCryptFramePayloadMax);
        result = encryptFrame(in, chunk);
        if (result < 0)
            return result;
        NSmartPtr<NOutputStream> destination = m_destination;
        lock.unlock();
        result = destination->write(m_frame.data(), m_frame.size());
        lock.lock();
        if (result < 0)
            return result;
        in += chunk;
        length -= chunk;
    }
    return result;
}

int32_t NCryptOutputStream::writeAsync(NRunLoop* runLoop, const void* bytes, uint64_t length, Completion* completion)
{
    const auto* in = static_cast<const uint8_t*>(bytes);
    NRecursiveLock lock(m_mutex);
    if (m_destinationAsync == nullptr)
        return kNResultNotImplemented;
    if (m_cryptor == nullptr)
        return kNResultFail;
    // Nothing to frame, but the caller still waits for its completion.
    if (length == 0)
        return m_destinationAsync->writeAsync(runLoop, in, 0, completion);
    // The mutex stays held: the destination only queues a copy, so frames keep their chain order.
    while (length > 0) {
        uint64_t chunk = std::min(length, kNCryptFramePayloadMax);
        if (int32_t result = encryptFrame(in, chunk); result < 0)
            return result;
        if (int32_t result = m_destinationAsync->writeAsync(runLoop, m_frame.data(), m_frame.size(), completion);
            result < 0)
            return result;
        in += chunk;
        length -= chunk;
    }
    return kNResultOK;
}

void NCryptOutputStream::cancelAsyncWrites()
{
    NRecursiveLock lock(m_mutex);
    if (m_destinationAsync != nullptr)
        m_destinationAsync->cancelAsyncWrites();
}

void NCryptOutputStream::cancel()
{
    NOutputStream::cancel();
    m_destination->cancel();
}

NSmartPtr<NStream> NCryptOutputStream::substream()
{
    return NSmartPtr<NStream>(m_destination.get());
}

NCryptInputStream::NCryptInputStream(NInputStream* source)
    : m_source(source)
{
    m_buffer.resize(kNCryptFrameSizeMax);
}

int32_t NCryptInputStream::setKey(const NData* key)
{
    NRecursiveLock lock(m_mutex);
    m_cryptor = cryptorForKey(key);
    return m_cryptor != nullptr ? kNResultOK : kNResultFail;
}

// Walks the decrypted bytes: drops the lead block, headers and padding, and copies up to
// wanted payload bytes out. Frames start on block boundaries and only whole blocks are ever
// decrypted, so a header is always complete when its phase finds any bytes at all.
uint64_t NCryptInputStream::deliver(uint8_t* out, uint64_t wanted)
{
    uint64_t delivered = 0;
    for (;;) {
        uint64_t available = m_decrypted - m_start;
        const uint8_t* plain = m_buffer.data() + m_start;
        switch (m_phase) {
        case Phase::Lead:
            if (available < kBlock)
                return delivered;
            m_start += kBlock;
            m_phase = Phase::Header;
            break;
        case Phase::Header: {
            if (available < kBlock)
                return delivered;
            uint64_t payload = (uint64_t(plain[0]) << 8) | plain[1];
            m_start += 2;
            m_payloadLeft = payload;
            m_paddingLeft = frameSize(payload) - 2 - payload;
            m_phase = payload > 0 ? Phase::Payload : Phase::Padding;
            break;
        }
        case Phase::Payload: {
            uint64_t take = std::min({ available, m_payloadLeft, wanted - delivered });
            if (take == 0)
                return delivered;
            std::memcpy(out + delivered, plain, take);
            m_start += take;
            m_payloadLeft -= take;
            delivered += take;
            if (m_payloadLeft == 0)
                m_phase = Phase::Padding;
            break;
        }
        case Phase::Padding: {
            uint64_t take = std::min(available, m_paddingLeft);
            m_start += take;
            m_paddingLeft -= take;
            if (m_paddingLeft > 0)
                return delivered;
            m_phase = Phase::Header;
            break;
        }
        }
    }
}

bool NCryptInputStream::atFrameBoundary() const
{
    return m_end == m_start && (m_phase == Phase::Header || m_phase == Phase::Lead);
}

bool NCryptInputStream::hasPayloadWaiting() const
{
    return m_phase == Phase::Payload && m_decrypted > m_start;
}

// Reads as much cipher text as the source has now, keeping the partial block at the front.
int32_t NCryptInputStream::fillBuffer()
{
    if (m_start > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_start, m_end - m_start);
        m_decrypted -= m_start;
        m_end -= m_start;
        m_start = 0;
    }
    bool gotBytes = false;
    while (m_end < m_buffer.size()) {
        uint64_t space = m_buffer.size() - m_end;
        uint64_t count = 0;
        int32_t result = m_source->read(m_buffer.data() + m_end, space, &count);
        count = std::min(count, space);
        m_end += count;
        gotBytes = gotBytes || count > 0;
        if (result == kNResultSocketEmpty || (result < 0 && gotBytes))
            return gotBytes ? kNResultOK : kNResultSocketEmpty;
        if (result < 0)
            return result;
        // A short read means the source has nothing more at hand; asking again could block.
        if (count < space)
            break;
    }
    return gotBytes ? kNResultOK : kNResultSocketEmpty;
}

int32_t NCryptInputStream::decryptBufferedBlocks()
{
    uint64_t whole = (m_end - m_decrypted) / kBlock * kBlock;
    if (whole == 0)
        return kNResultOK;
    if (NResult result = m_cryptor->decrypt(m_buffer.data() + m_decrypted, whole, nullptr); result.failed())
        return result;
    m_decrypted += whole;
    return kNResultOK;
}

// Decrypts the next cipher text the buffer holds (at least one whole block). Whole blocks of payload
// that the caller wants go straight into its buffer, `delivered` counting them: decrypting in place
// and copying out again cost a third of the read. Other blocks (lead, header, a frame's last) are
// decrypted in place one at a time so that the payload after them can still go straight out; when
// the caller wants less than a block, everything buffered is decrypted in place as before.
int32_t NCryptInputStream::decryptNext(uint8_t* out, uint64_t wanted, uint64_t& delivered)
{
    uint64_t undecrypted = (m_end - m_decrypted) / kBlock * kBlock;
    if (m_phase == Phase::Payload && m_start == m_decrypted) {
        uint64_t direct = std::min({ undecrypted, m_payloadLeft, wanted }) / kBlock * kBlock;
        if (direct > 0) {
            if (NResult result = m_cryptor->decrypt(m_buffer.data() + m_start, direct, out); result.failed())
                return result;
            m_start += direct;
            m_decrypted = m_start;
            m_payloadLeft -= direct;
            delivered += direct;
            if (m_payloadLeft == 0)
                m_phase = Phase::Padding;
            return kNResultOK;
        }
        return decryptBufferedBlocks();
    }
    if (m_phase == Phase::Payload)
        return decryptBufferedBlocks();
    if (NResult result = m_cryptor->decrypt(m_buffer.data() + m_decrypted, kBlock, nullptr); result.failed())
        return result;
    m_decrypted += kBlock;
    return kNResultOK;
}

// With nothing buffered in the middle of a frame's payload, its whole blocks that the caller wants
// are read from the source straight into the caller's buffer and decrypted there: no copy at all.
// A partial block at the end is kept in the buffer. kNResultNotImplemented when this does not
// apply; otherwise what fillBuffer would return for the same read.
int32_t NCryptInputStream::readPayloadDirect(uint8_t* out, uint64_t wanted, uint64_t& delivered)
{
    uint64_t direct = std::min(m_payloadLeft, wanted) / kBlock * kBlock;
    if (m_phase != Phase::Payload || m_start != m_end || direct < kDirectReadMinimum)
        return kNResultNotImplemented;
    m_start = m_decrypted = m_end = 0;
    uint64_t count = 0;
    int32_t result = m_source->read(out, direct, &count);
    count = std::min(count, direct);
    uint64_t whole = count / kBlock * kBlock;
    if (whole > 0) {
        if (NResult decrypted = m_cryptor->decrypt(out, whole, nullptr); decrypted.failed())
            return decrypted;
        m_payloadLeft -= whole;
        delivered += whole;
        if (m_payloadLeft == 0)
            m_phase = Phase::Padding;
    }
    std::memcpy(m_buffer.data(), out + whole, count - whole);
    m_end = count - whole;
    if (count > 0)
        return kNResultOK;
    return result < 0 && result != kNResultSocketEmpty ? result : kNResultSocketEmpty;
}

int32_t NCryptInputStream::waitForData(double seconds)
{
    NSmartPtr<NInputStream> source;
    {
        NRecursiveLock lock(m_mutex);
        // A read may leave cipher text buffered for the next one to decrypt straight out.
        if (m_cryptor != nullptr && decryptBufferedBlocks() < 0)
            return kNResultOK;
        deliver(nullptr, 0);
        if (hasPayloadWaiting())
            return kNResultOK;
        source = m_source;
    }
    return source->waitForData(seconds);
}

int32_t NCryptInputStream::read(void* buffer, uint64_t length, uint64_t* outCount)
{
    NRecursiveLock lock(m_mutex);
    if (length == 0) {
        if (outCount != nullptr)
            *outCount = 0;
        return kNResultSocketEmpty;
    }
    if (m_cryptor == nullptr)
        return kNResultFail;
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t delivered = 0;
    int32_t result = kNResultSocketEmpty;
    for (;;) {
        delivered += deliver(out + delivered, length - delivered);
        if (delivered == length)
            break;
        if (m_end - m_decrypted >= kBlock) {
            result = decryptNext(out + delivered, length - delivered, delivered);
            if (result < 0)
                break;
            continue;
        }
        result = readPayloadDirect(out + delivered, length - delivered, delivered);
        if (result == kNResultNotImplemented)
            result = fillBuffer();
        // Only the end of a frame is a clean end: a cut inside one would pass a truncated payload as whole.
        if (result == kNResultEOF && !atFrameBoundary()) {
            NLog("NCryptStream", this, kNLogDebug, "stream cut inside a frame");
            result = kNResultFail;
        }
        if (result < 0)
            break;
    }
    if (outCount != nullptr)
        *outCount = delivered;
    if (delivered > 0 && (result == kNResultOK || result == kNResultSocketEmpty))
        return kNResultOK;
    return result;
}

NSmartPtr<MRunLoopSource> NCryptInputStream::runLoopSource()
{
    return m_source->runLoopSource();
}

NSmartPtr<NStream> NCryptInputStream::substream()
{
    return NSmartPtr<NStream>(m_source.get());
}
