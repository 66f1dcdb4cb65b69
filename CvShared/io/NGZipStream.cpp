/*
 * Compresses data on its way to an output stream and inflates data coming from an input stream,
 * both through a zlib helper. The writer collects deflated bytes in one piece, which goes out when
 * full or at finish, so finish must follow the last write. The reader appends source chunks to a
 * pending buffer and inflates from there into the caller's memory. Its flags record whether
 * inflating can go on without new input, whether a gzip member has just ended, and whether
 * everything has ended. Destination or source must be set before data can flow.
 */
#include "CvShared/io/NGZipStream.h"

#include <algorithm>
#include <zlib.h>

namespace {

// With this size 150000 compressed bytes leave as two writes of 65536 and, at finish, one of
// 18928.
constexpr uint64_t kPieceSize = 65536;
constexpr uint64_t kSourceChunk = 2048;

} // namespace

NGZipStream::NGZipStream(int32_t format)
    : m_format(format)
    , m_helper(nMake<NZLibHelper>())
{
    m_piece.resize(kPieceSize);
}

int32_t NGZipStream::setOutputStream(NOutputStream* destination)
{
    NRecursiveLock lock(m_mutex);
    m_destination = destination;
    return kNResultOK;
}

// Has its effect in finish: a sync flush brings out what was written so far and leaves the
// compressed stream open for more, while the normal finish ends it.
int32_t NGZipStream::setSyncFlush(bool syncFlush)
{
    NRecursiveLock lock(m_mutex);
    m_syncFlush = syncFlush;
    return kNResultOK;
}

int32_t NGZipStream::setLevel(uint32_t level)
{
    NRecursiveLock lock(m_mutex);
    // Values above 9, zlib's highest level, become 9. As the type is unsigned, a -1 passed in also
    // ends up as 9.
    m_level = std::min(level, 9u);
    return kNResultOK;
}

// Deflates into the free end of the piece; the piece goes to the destination only when full
// (or at finish), so that the destination sees few large writes.
int32_t NGZipStream::deflateStep(const uint8_t** input, uint64_t* inputLength, int flush, uint64_t* produced)
{
    uint8_t* out = m_piece.data() + m_pieceUsed;
    uint64_t outLength = m_piece.size() - m_pieceUsed;
    // The call lowers outLength to the room left over. With 1000 bytes free and 400 left, 600 were
    // produced and m_pieceUsed moves on by 600.
    uint64_t space = outLength;
    int32_t result = m_helper->compressBufferPart(input, inputLength, &out, &outLength, flush, m_format, int(m_level));
    *produced = space - outLength;
    m_pieceUsed += *produced;
    return result;
}

// The destination writes without our lock held.
int32_t NGZipStream::writeOut(NRecursiveLock& lock)
{
    if (m_pieceUsed == 0)
        return kNResultOK;
    // This reference keeps the destination alive while the lock is released, even if
    // setOutputStream replaces it.
    NSmartPtr<NOutputStream> destination = m_destination;
    if (destination == nullptr)
        return kNResultFail;
    uint64_t length = m_pieceUsed;
    // Cleared before the outcome is known, so the bytes of a failed write are not sent again.
    m_pieceUsed = 0;
    lock.unlock();
    int32_t result = destination->write(m_piece.data(), length);
    lock.lock();
    return result;
}

int32_t NGZipStream::write(const void* bytes, uint64_t length)
{
    NRecursiveLock lock(m_mutex);
    // An empty write is a failure here, not a no-op.
    if (length == 0 || m_destination == nullptr)
        return kNResultFail;
    const auto* in = static_cast<const uint8_t*>(bytes);
    // Goes on while input remains, or while a full piece says that more output is waiting.
    for (;;) {
        uint64_t produced = 0;
        int32_t result = deflateStep(&in, &length, Z_NO_FLUSH, &produced);
        // The buffer error means that zlib could make no progress, which is normal once the input
        // is used up.
        if (result < 0 && result != kNResultZLibBufError)
            return result;
        bool full = m_pieceUsed == m_piece.size();
        if (full) {
            if (int32_t written = writeOut(lock); written < 0)
                return written;
        }
        // Success means that the input was taken, not delivered: output may stay in zlib or in the
        // piece until finish. After a full piece the loop runs again even without input, since
        // zlib may hold more.
        if (length == 0 && !full)
            return kNResultOK;
        // No progress despite free room means that another round would change nothing, so the loop
        // ends here.
        if (result == kNResultZLibBufError && !full)
            return kNResultOK;
    }
}

int32_t NGZipStream::finish()
{
    NRecursiveLock lock(m_mutex);
    int flush = m_syncFlush ? Z_SYNC_FLUSH : Z_FINISH;
    for (;;) {
        uint64_t produced = 0;
        int32_t result = deflateStep(nullptr, nullptr, flush, &produced);
        bool last = result == kNResultEOF;
        if (result < 0 && !last && result != kNResultZLibBufError)
            return result;
        // Done when the stream ended, nothing more came, or a flush left room in the piece.
        bool done = last || produced == 0 || result == kNResultZLibBufError || m_pieceUsed < m_piece.size();
        // Comes after done is worked out, because writeOut sets m_pieceUsed to 0 and a full piece
        // would then look as if it had room. A piece filled exactly leads to one more round.
        if (int32_t written = writeOut(lock); written < 0)
            return written;
        if (done)
            return kNResultOK;
    }
}

NGUnZipStream::NGUnZipStream(int32_t format)
    : m_format(format)
    , m_helper(nMake<NZLibHelper>())
{
}

int32_t NGUnZipStream::setInputStream(NInputStream* source)
{
    NRecursiveLock lock(m_mutex);
    m_source = source;
    return kNResultOK;
}

// The count is of compressed bytes taken from the source, not of inflated ones; a negative value
// means that the length is unknown. It restarts the tally, so set it before the first read.
int32_t NGUnZipStream::setExpectedLength(int32_t count)
{
    NRecursiveLock lock(m_mutex);
    m_expected = count;
    m_consumed = 0;
    m_pending = false;
    return kNResultOK;
}

int32_t NGUnZipStream::waitForData(double seconds)
{
    NSmartPtr<NInputStream> source;
    {
        NRecursiveLock lock(m_mutex);
        // With input pending or the end reached, read can go on without the source, so waiting
        // there could block for nothing.
        if (m_pending || m_ended)
            return kNResultOK;
        source = m_source;
    }
    if (source == nullptr)
        return kNResultFail;
    // The lock is released by now, so a long wait does not hold up other calls on this stream.
    return source->waitForData(seconds);
}

// Runs with the caller's lock held. m_pending can be true while m_pendingBytes is empty, because
// zlib may still hold output that did not fit.
int32_t NGUnZipStream::inflatePending(uint8_t* space, uint64_t spaceLength, uint64_t* produced)
{
    *produced = 0;
    if (!m_pending || spaceLength == 0)
        return kNResultOK;
    const uint8_t* in = m_pendingBytes.data() + m_pendingStart;
    uint64_t inLength = m_pendingBytes.size() - m_pendingStart;
    uint8_t* out = space;
    uint64_t outLength = spaceLength;
    bool lastInput = m_expected >= 0 && m_consumed == uint32_t(m_expected);
    int32_t result = m_helper->decompressBufferPart(&in, &inLength, &out, &outLength, lastInput, m_format);
    if (result == kNResultEOF) {
        // Another gzip member may follow in input not read yet: the end of the source decides.
        bool allInputRead = m_expected >= 0 && m_consumed == uint32_t(m_expected);
        if (m_format == kNZLibFormatGZip && !allInputRead)
            m_memberEnded = true;
        else
            m_ended = true;
        result = kNResultOK;
    }
    // The helper has moved the input pointer past the bytes it used; the rest stays for the next
    // step.
    m_pendingStart = uint64_t(in - m_pendingBytes.data());
    if (m_pendingStart == m_pendingBytes.size()) {
        m_pendingBytes.clear();
        m_pendingStart = 0;
    }
    // Input left over after a step that had room (the start of the next gzip member) is inflated next.
    m_pending = outLength == 0 || (result == kNResultOK && !m_pendingBytes.empty());
    *produced = spaceLength - outLength;
    return result;
}

int32_t NGUnZipStream::read(void* buffer, uint64_t length, uint64_t* outCount)
{
    NRecursiveLock lock(m_mutex);
    // outCount is not written on this path, so the caller must go by the result.
    if (m_ended)
        return kNResultEOF;
    if (length == 0) {
        if (outCount != nullptr)
            *outCount = 0;
        return kNResultOK;
    }
    if (m_source == nullptr)
        return kNResultFail;
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t produced = 0;
    int32_t result = kNResultOK;
    // Alternates between inflating pending input and fetching another chunk until the buffer is
    // full, so one call may read the source several times.
    while (produced < length) {
        if (m_pending) {
            uint64_t count = 0;
            result = inflatePending(out + produced, length - produced, &count);
            produced += count;
            // Here the buffer error asks for more input. That is fatal only when all expected
            // bytes have been taken.
            if (result == kNResultZLibBufError) {
                // The compressed data ended (by the expected length) before the stream did.
                if (m_expected >= 0 && m_consumed == uint32_t(m_expected)) {
                    result = kNResultFail;
                    break;
                }
                result = kNResultOK;
            } else if (result < 0) {
                break;
            }
            // Bytes that arrive together with the end go out under this result; the next read then
            // gives kNResultEOF.
            if (m_ended || produced == length)
                break;
            // Input left after the end of a gzip member is the next member: inflated before reading on.
            if (m_pending)
                continue;
        }
        if (m_expected < 0 || m_consumed < uint32_t(m_expected)) {
            uint8_t chunk[kSourceChunk];
            // With 3000 bytes expected, the requests are for at most 2048 and then 952, so
            // whatever follows the compressed data stays in the source.
            uint64_t wanted = kSourceChunk;
            if (m_expected >= 0)
                wanted = std::min<uint64_t>(wanted, uint32_t(m_expected) - m_consumed);
            uint64_t count = 0;
            result = m_source->read(chunk, wanted, &count);
            // Keeps the copy below inside chunk even if the source reports more than was asked
            // for.
            count = std::min(count, wanted);
            // Nothing now: bytes produced so far go out; with none, the caller waits (-102).
            if (result == kNResultSocketEmpty || (result == kNResultOK && count == 0)) {
                result = produced > 0 ? kNResultOK : kNResultSocketEmpty;
                break;
            }
            // A source that ends right after a complete member is the regular end of gzip data.
            if (result == kNResultEOF && m_memberEnded) {
                m_ended = true;
                result = produced > 0 ? kNResultOK : kNResultEOF;
                break;
            }
            if (result < 0)
                break;
            // These bytes may begin another member, so the end of the source is no regular end
            // again until that member is complete.
            m_memberEnded = false;
            m_consumed += uint32_t(count);
            // Used bytes are dropped before the append, so the buffer does not keep growing: of
            // 2048 bytes with 2000 used, 48 move to the front.
            if (m_pendingStart > 0) {
                m_pendingBytes.erase(m_pendingBytes.begin(), m_pendingBytes.begin() + ptrdiff_t(m_pendingStart));
                m_pendingStart = 0;
            }
            m_pendingBytes.insert(m_pendingBytes.end(), chunk, chunk + count);
            m_pending = true;
        } else if (!m_pending) {
            // All expected bytes are used and nothing is pending, yet the compressed stream has
            // not ended: the data is incomplete.
            result = kNResultFail;
            break;
        }
    }
    // Also set when the loop stopped on an error, so bytes inflated before it are still reported.
    if (outCount != nullptr)
        *outCount = produced;
    return result;
}

// The source signals its own data and not input already held here, so read until nothing is left
// before relying on it.
NSmartPtr<MRunLoopSource> NGUnZipStream::runLoopSource()
{
    NRecursiveLock lock(m_mutex);
    return m_source != nullptr ? m_source->runLoopSource() : nullptr;
}
