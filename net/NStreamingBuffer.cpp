/*
 * Reads a source ahead on its own thread, so that readers can be served from memory. run() waits
 * for and reads the source, store() puts the bytes into the ring and read() takes them out, with
 * m_dataCondition signalling both new data and freed room. m_finished records that the source
 * ended or failed, and m_cancelled stops the thread; neither discards buffered bytes. The
 * constructor starts the thread and cancel() joins it.
 */
#include "net/NStreamingBuffer.h"

#include <algorithm>
#include <cstring>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NSelector.h"

namespace {

constexpr const char* kTag = "NStreamingBuffer";
constexpr uint64_t kReadStep = 8192;
// In seconds. It bounds the thread's idle waits, so a full ring is checked again after about 10 ms
// even without a signal.
constexpr double kIdleWait = 0.010;

} // namespace

NStreamingBuffer::NStreamingBuffer(NInputStream* source, uint64_t capacity)
    : m_source(source)
{
    m_ring.resize(capacity);
    m_lastRateLog = NMonotonicSeconds();
    // Started last, because run() may use the ring at once.
    m_thread = NThread::threadWithSelector(NSelector::withFunction([this] { run(); }), kTag, false);
    m_thread->start();
}

NStreamingBuffer::~NStreamingBuffer()
{
    cancel();
}

void NStreamingBuffer::run()
{
    uint8_t buffer[kReadStep];
    NRecursiveLock lock(m_mutex);
    while (!m_cancelled && m_source) {
        NSmartPtr<NInputStream> source = m_source;
        // Asked with a zero timeout because the mutex is held here; the longer wait happens
        // unlocked.
        int32_t waited = source->waitForData(0);
        if (waited == kNResultSocketEmpty) {
            // Waiting on the source itself (rather than sleeping) wakes at once when data comes.
            lock.unlock();
            m_dataCondition.notify_all();
            (void)source->waitForData(kIdleWait);
            lock.lock();
            continue;
        }
        if (waited != kNResultOK) {
            // The end of the source (or its failure): readers still get what is buffered.
            m_cancelled = true;
            m_finished = true;
            m_dataCondition.notify_all();
            return;
        }
        // The source is read into a local buffer without the mutex, so readers can go on emptying
        // the ring during a slow read.
        lock.unlock();
        uint64_t count = 0;
        const double start = NMonotonicSeconds();
        int32_t result = source->read(buffer, sizeof buffer, &count);
        const double spent = NMonotonicSeconds() - start;
        lock.lock();
        if (result == kNResultSocketEmpty) {
            result = kNResultOK;
            count = 0;
        }
        if (result < 0) {
            // The end of the source (or its failure) finishes the buffer; readers still get what is buffered.
            m_cancelled = true;
            m_finished = true;
            m_dataCondition.notify_all();
            return;
        }
        m_bytesSinceLog += count;
        m_readSecondsSinceLog += spent;
        store(lock, buffer, std::min<uint64_t>(count, sizeof buffer));
    }
}

// Expects the lock to be held. Free room may wrap around the end of the ring: if 60 bytes fit
// before the end, 100 bytes go in as 60 and then 40. While the ring is full, the wait gives up the
// mutex so that read() can make room. Cancelling abandons the rest.
void NStreamingBuffer::store(NRecursiveLock& lock, const uint8_t* bytes, uint64_t length)
{
    while (length > 0 && !m_cancelled) {
        if (m_ring.freeSpace() == 0) {
            m_dataCondition.notify_all();
            (void)condWaitSeconds(m_dataCondition, lock, kIdleWait);
            continue;
        }
        const uint64_t piece = std::min(length, m_ring.contiguousWriteLength());
        std::memcpy(m_ring.writePointer(), bytes, piece);
        m_ring.commitWrite(piece);
        bytes += piece;
        length -= piece;
        m_dataCondition.notify_all();
    }
}

// The timeout is not used. An empty buffer waits for one signal, and run() also signals on its
// idle rounds, so kNResultSocketEmpty can come back without any data having arrived.
int32_t NStreamingBuffer::waitForData(double)
{
    NRecursiveLock lock(m_mutex);
    if (!m_cancelled && m_ring.count() == 0)
        m_dataCondition.wait(lock);
    if (m_ring.count() > 0)
        return kNResultOK;
    if (m_finished)
        return kNResultEOF;
    return m_cancelled ? kNResultCancelled : kNResultSocketEmpty;
}

int32_t NStreamingBuffer::read(void* buffer, uint64_t length, uint64_t* outCount)
{
    NRecursiveLock lock(m_mutex);
    const uint64_t count = m_ring.read(buffer, length);
    if (outCount != nullptr)
        *outCount = count;
    m_bytesRead += count;
    if (count > 0)
        m_dataCondition.notify_all(); // room for the reader thread
    const double now = NMonotonicSeconds();
    if (now - m_lastRateLog > 1.0) {
        // Counts only the time spent inside source reads, not the waits between them: 512000 bytes
        // in 0.5 seconds give 1000.
        const int rate = m_readSecondsSinceLog > 0
            ? static_cast<int>(static_cast<double>(m_bytesSinceLog) / m_readSecondsSinceLog / 1024.0)
            : 0;
        NLog(kTag, this, kNLogDebug, "Buffer status diff %d, %d Kb/sec", static_cast<int>(m_ring.count()), rate);
        m_lastRateLog = now;
        m_bytesSinceLog = 0;
        m_readSecondsSinceLog = 0;
    }
    // Buffered bytes are handed out before the end or a cancel is reported.
    if (count > 0 || length == 0)
        return kNResultOK;
    if (m_finished)
        return kNResultEOF;
    return m_cancelled ? kNResultCancelled : kNResultSocketEmpty;
}

void NStreamingBuffer::cancel()
{
    NSmartPtr<NThread> thread;
    NSmartPtr<NInputStream> source;
    {
        NRecursiveLock lock(m_mutex);
        m_cancelled = true;
        // run() sets m_cancelled itself when the source ends, so that flag cannot tell whether the
        // thread still has to be joined. This separate one can.
        if (m_cancelCalled)
            return;
        m_cancelCalled = true;
        thread = std::move(m_thread);
        source = m_source;
        m_dataCondition.notify_all();
    }
    // Done without the mutex, since run() must take it again to leave its loop and a join under it
    // would never return. If cancel() is called on the reader thread itself, the join is skipped,
    // as a thread cannot wait for its own end.
    if (source)
        source->cancel();
    if (thread && NThread::currentThread().get() != thread.get())
        thread->join();
}

int32_t NStreamingBuffer::seek(uint64_t position)
{
    NRecursiveLock lock(m_mutex);
    auto* seeking = queryInterfaceAs<MStreamSeeking>(m_source.get());
    return seeking != nullptr ? seeking->seek(position) : kNResultFail;
}

// A source without MStreamSeeking gives -1.
int64_t NStreamingBuffer::position()
{
    NRecursiveLock lock(m_mutex);
    auto* seeking = queryInterfaceAs<MStreamSeeking>(m_source.get());
    return seeking != nullptr ? seeking->position() : -1;
}

int64_t NStreamingBuffer::seekToEnd()
{
    NRecursiveLock lock(m_mutex);
    auto* seeking = queryInterfaceAs<MStreamSeeking>(m_source.get());
    return seeking != nullptr ? seeking->seekToEnd() : -1;
}

// A ring without capacity counts as 0 percent free, which avoids a division by zero; 3 free bytes
// of 4 give 75.
double NStreamingBuffer::freePercent()
{
    NRecursiveLock lock(m_mutex);
    return m_ring.capacity() == 0
        ? 0
        : static_cast<double>(m_ring.freeSpace()) / static_cast<double>(m_ring.capacity()) * 100.0;
}
