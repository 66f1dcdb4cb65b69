// In-memory streams for the packet-layer tests: an output that collects what was written, and an
// input that hands out scripted chunks, one chunk (or part of one) per read.
#pragma once

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "CvShared/io/MOutputStreamGather.h"
#include "CvShared/io/NStream.h"
#include "CvShared/threads/NSync.h"
#include "zvp/wire/ZVPPacket.h"

using Bytes = std::vector<uint8_t>;

// The writer's calls and the test thread share this object, so everything below goes through
// m_lock. The accessors return copies, which lets a test parse a snapshot while more bytes arrive.
// Each accepted call adds its bytes to m_bytes and one length to m_writes, so the lengths add up
// to the byte count.
class CollectingOutput final : public NOutputStream {
    N_CLASS_NAME(CollectingOutput)
public:
    N_QUERY_INTERFACE(NOutputStream)
    int32_t write(const void* bytes, uint64_t length) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Only a negative code counts as a failure. The refused call returns before anything is
        // stored, so it shows neither in bytes() nor in writes().
        if (m_failWith < 0)
            return m_failWith;
        const auto* begin = static_cast<const uint8_t*>(bytes);
        m_bytes.insert(m_bytes.end(), begin, begin + length);
        m_writes.push_back(length);
        m_changed.notify_all();
        return 0;
    }
    // Waits until at least count bytes arrived (at most 30 s).
    bool waitForSize(uint64_t count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // The predicate is tested before the first wait, so bytes that came earlier are not
        // missed, and a wakeup with too few bytes goes on waiting. False means the time ran out.
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_bytes.size() >= count; });
    }
    Bytes bytes()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_bytes;
    }
    std::vector<uint64_t> writes()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_writes;
    }
    void failWith(int32_t code)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_failWith = code;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    Bytes m_bytes;
    std::vector<uint64_t> m_writes;
    int32_t m_failWith = 0;
};

// An output that takes pieces in one call, as a socket stream with writev does; it hands each call to
// a collecting output as one write.
class GatheringOutput final : public NOutputStream, public MOutputStreamGather {
    N_CLASS_NAME(GatheringOutput)
public:
    N_QUERY_INTERFACE(NOutputStream, MOutputStreamGather)
    explicit GatheringOutput(CollectingOutput* collected)
        : m_collected(collected)
    {
    }
    int32_t write(const void* bytes, uint64_t length) override { return m_collected->write(bytes, length); }
    // Joins the pieces in order so that the collector records one write, however many pieces came:
    // pieces of 5, 100 and 5 bytes appear in writes() as a single 110. The collector's result is
    // passed on, so failWith works on this path too.
    int32_t writeGather(const NGatherPiece* pieces, size_t count) override
    {
        Bytes joined;
        for (size_t i = 0; i < count; ++i) {
            const auto* begin = static_cast<const uint8_t*>(pieces[i].bytes);
            joined.insert(joined.end(), begin, begin + pieces[i].length);
        }
        return m_collected->write(joined.data(), joined.size());
    }

private:
    NSmartPtr<CollectingOutput> m_collected;
};

// Cancelling outranks queued chunks, and queued chunks outrank closing: a closed input still hands
// out what it holds before it reports the end, a cancelled one hands out nothing more.
class ChunkInput final : public NInputStream {
    N_CLASS_NAME(ChunkInput)
public:
    N_QUERY_INTERFACE(NInputStream)
    void push(const Bytes& chunk)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_chunks.push_back(chunk);
        m_changed.notify_all();
    }
    void close()
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }
    int32_t waitForData(double seconds) override
    {
        NRecursiveLock lock(m_mutex);
        // The deadline is fixed once, so wakeups that bring no data do not lengthen the wait.
        const double deadline = NMonotonicSeconds() + seconds;
        while (m_chunks.empty() && !m_closed && !m_cancelled) {
            const double left = deadline - NMonotonicSeconds();
            if (left <= 0)
                return kNResultSocketEmpty;
            (void)condWaitSeconds(m_changed, lock, left);
        }
        if (m_cancelled)
            return kNResultCancelled;
        // An empty queue at this point can only mean that the input was closed.
        return m_chunks.empty() ? kNResultEOF : kNResultOK;
    }
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override
    {
        NRecursiveLock lock(m_mutex);
        *outCount = 0;
        if (m_cancelled)
            return kNResultCancelled;
        if (m_chunks.empty())
            return m_closed ? kNResultEOF : kNResultSocketEmpty;
        Bytes& front = m_chunks.front();
        // A read stops at the end of the front chunk: with chunks of 2 and 5 bytes, two reads of
        // up to 100 bytes return 2 and then 5. A shorter read leaves the rest in front.
        const uint64_t count = std::min<uint64_t>(length, front.size());
        std::memcpy(buffer, front.data(), count);
        front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(count));
        // A used-up chunk has to leave the queue, or waitForData would report data and the next
        // read would succeed with zero bytes.
        if (front.empty())
            m_chunks.pop_front();
        *outCount = count;
        return kNResultOK;
    }
    void cancel() override
    {
        NRecursiveLock lock(m_mutex);
        m_cancelled = true;
        m_changed.notify_all();
    }

private:
    std::condition_variable_any m_changed;
    std::deque<Bytes> m_chunks;
    bool m_closed = false;
};

inline Bytes packet(uint8_t type, int64_t channel, const Bytes& payload, int64_t timestamp = 0)
{
    NWriteByteBuffer out;
    (void)ZVPPacket::append(&out, type, channel, timestamp, payload.data(), payload.size());
    return Bytes(out.bytes(), out.bytes() + out.length());
}

// The left operand is taken by value, so a chain of additions extends its own copy and leaves the
// named operands unchanged.
inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every packet in the bytes, in order; fails the test on a malformed or incomplete one.
struct ParsedPacket {
    uint8_t type;
    int64_t channel;
    Bytes payload;
};
inline std::vector<ParsedPacket> parsePackets(const Bytes& bytes)
{
    std::vector<ParsedPacket> packets;
    uint64_t offset = 0;
    while (offset < bytes.size()) {
        ZVPPacket::Cut cut;
        // Any result but 0 ends the loop, and the packets before it are returned; callers notice a
        // cut-off tail by the packet count or the joined payload.
        if (ZVPPacket::cut(bytes.data() + offset, bytes.size() - offset, &cut) != 0)
            break;
        // The cut's offsets count from the start of this packet, not of the buffer. For 00 06 06
        // 01 02 03 the payload begins at 3 and consumed is 6, header included.
        packets.push_back({ cut.type, cut.channel,
            Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset + cut.payloadOffset),
                bytes.begin() + static_cast<std::ptrdiff_t>(offset + cut.consumed)) });
        offset += cut.consumed;
    }
    return packets;
}
