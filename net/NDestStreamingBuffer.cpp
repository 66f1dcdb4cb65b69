#include "net/NDestStreamingBuffer.h"

#include <algorithm>
#include <cstring>

#include "CvShared/core/NSelector.h"

NDestStreamingBuffer::NDestStreamingBuffer(NOutputStream* destination, uint64_t capacity)
    : m_destination(destination)
{
    m_ring.resize(capacity);
    m_thread = NThread::threadWithSelector(NSelector::withFunction([this] { run(); }), "NDestStreamingBuffer", false);
    m_thread->start();
}

NDestStreamingBuffer::~NDestStreamingBuffer()
{
    cancel();
}

int32_t NDestStreamingBuffer::write(const void* bytes, uint64_t length)
{
    return writeParts(bytes, length, nullptr, 0);
}

int32_t NDestStreamingBuffer::writeParts(const void* head, uint64_t headLength, const void* body, uint64_t bodyLength)
{
    NRecursiveLock lock(m_mutex);
    append(lock, head, headLength);
    append(lock, body, bodyLength);
    const int32_t result = m_error < 0 ? m_error : kNResultOK;
    const bool wakeWriter = m_writerWaiting;
    // After unlocking: a writer woken under the lock would at once block on it again.
    lock.unlock();
    if (wakeWriter)
        m_dataAvailable.notify_all();
    return result;
}

void NDestStreamingBuffer::append(NRecursiveLock& lock, const void* bytes, uint64_t length)
{
    const auto* cursor = static_cast<const uint8_t*>(bytes);
    while (length > 0 && m_error == 0) {
        if (m_ring.freeSpace() == 0) {
            // What was queued must go out before room can come.
            if (m_writerWaiting)
                m_dataAvailable.notify_all();
            waitForSpaceSignal(lock, 1);
            continue;
        }
        uint64_t taken = std::min(length, m_ring.freeSpace());
        length -= taken;
        while (taken > 0) {
            const uint64_t piece = std::min(taken, m_ring.contiguousWriteLength());
            std::memcpy(m_ring.writePointer(), cursor, piece);
            m_ring.commitWrite(piece);
            cursor += piece;
            taken -= piece;
        }
    }
}

void NDestStreamingBuffer::waitForSpaceSignal(NRecursiveLock& lock, uint64_t needed)
{
    (void)waitForSpaceSignal(lock, needed, -1);
}

bool NDestStreamingBuffer::waitForSpaceSignal(NRecursiveLock& lock, uint64_t needed, double seconds)
{
    ++m_spaceWaiters;
    m_spaceWanted = std::min(m_spaceWanted, needed);
    const bool signalled = condWaitSeconds(m_spaceAvailable, lock, seconds) == kNResultOK;
    --m_spaceWaiters;
    return signalled;
}

bool NDestStreamingBuffer::takeSpaceSignal()
{
    // A broadcast nobody waits for still costs a lock and a system call or two, and one that
    // brings too little room only sends the waiters back to sleep.
    if (m_spaceWaiters == 0 || m_ring.freeSpace() < m_spaceWanted)
        return false;
    // Every waiter is woken; those that still lack room register again.
    m_spaceWanted = UINT64_MAX;
    return true;
}

void NDestStreamingBuffer::run()
{
    NRecursiveLock lock(m_mutex);
    for (;;) {
        uint64_t runLength = 0;
        while (!m_cancelled) {
            runLength = m_destination ? m_ring.contiguousReadLength() : 0;
            if (runLength > 0)
                break;
            m_writerWaiting = true;
            m_dataAvailable.wait(lock);
            m_writerWaiting = false;
        }
        if (m_cancelled)
            return;
        bool crossed = false;
        while (!m_cancelled && runLength > 0 && m_destination) {
            NSmartPtr<NOutputStream> destination = m_destination;
            // Producers only fill the free part of the ring, so this run stays put while unlocked.
            const uint8_t* bytes = m_ring.readPointer();
            lock.unlock();
            int32_t result = destination->write(bytes, runLength);
            destination = nullptr;
            lock.lock();
            if (m_cancelled)
                return;
            if (result < 0) {
                m_error = result;
                m_cancelled = true;
                std::function<void()> observer = m_spaceObserver;
                lock.unlock();
                m_spaceAvailable.notify_all();
                // Callbacks run without the buffer's mutex: they take their owners' locks, which
                // those owners hold while writing here.
                {
                    NRecursiveLock callbackLock(m_callbackMutex);
                    m_errorCallbacks.invokeAll(this, result);
                }
                if (observer)
                    observer();
                return;
            }
            const uint64_t freeBefore = m_ring.freeSpace();
            crossed = crossed
                || (freeBefore < m_observerThreshold && freeBefore + runLength >= m_observerThreshold);
            m_ring.consume(runLength);
            m_bytesWritten += runLength;
            runLength = m_ring.contiguousReadLength();
        }
        const bool wake = takeSpaceSignal();
        std::function<void()> observer = crossed ? m_spaceObserver : nullptr;
        if (wake || observer) {
            // Woken after unlocking: a waiter woken under the lock would at once block on it again.
            lock.unlock();
            if (wake)
                m_spaceAvailable.notify_all();
            if (observer)
                observer();
            lock.lock();
        }
    }
}

void NDestStreamingBuffer::cancel()
{
    NSmartPtr<NThread> thread;
    NSmartPtr<NOutputStream> destination;
    std::function<void()> observer;
    {
        NRecursiveLock lock(m_mutex);
        if (m_cancelCalled)
            return;
        m_cancelCalled = true;
        m_cancelled = true;
        if (m_error == 0)
            m_error = kNResultCancelled;
        destination = m_destination;
        thread = std::move(m_thread);
        observer = m_spaceObserver;
        m_dataAvailable.notify_all();
        m_spaceAvailable.notify_all();
    }
    // Cancelling the destination ends a write the writer thread is blocked in.
    if (destination)
        destination->cancel();
    if (thread) {
        thread->cancel();
        if (NThread::currentThread().get() != thread.get())
            thread->join();
    }
    if (observer)
        observer();
}

uint64_t NDestStreamingBuffer::freeSpace()
{
    NRecursiveLock lock(m_mutex);
    return m_ring.freeSpace();
}

uint64_t NDestStreamingBuffer::capacity()
{
    NRecursiveLock lock(m_mutex);
    return m_ring.capacity();
}

int32_t NDestStreamingBuffer::flush()
{
    NRecursiveLock lock(m_mutex);
    while (m_ring.count() > 0 && !m_cancelled)
        waitForSpaceSignal(lock, m_ring.capacity());
    return kNResultOK;
}

int32_t NDestStreamingBuffer::waitForSpace(uint64_t bytes, double seconds)
{
    NRecursiveLock lock(m_mutex);
    if (m_error < 0)
        return m_error;
    if (m_ring.freeSpace() >= bytes)
        return kNResultOK;
    if (seconds > 0)
        (void)waitForSpaceSignal(lock, bytes, seconds);
    if (m_error < 0)
        return m_error;
    return m_ring.freeSpace() < bytes ? kNResultSocketInProgress : kNResultOK;
}

void NDestStreamingBuffer::setDestination(NOutputStream* destination)
{
    NRecursiveLock lock(m_mutex);
    m_destination = destination;
    m_dataAvailable.notify_all();
}

uint64_t NDestStreamingBuffer::fillPercent()
{
    NRecursiveLock lock(m_mutex);
    return m_ring.capacity() == 0 ? 0 : m_ring.count() * 100 / m_ring.capacity();
}

int32_t NDestStreamingBuffer::error()
{
    NRecursiveLock lock(m_mutex);
    return m_error;
}

void NDestStreamingBuffer::setSpaceObserver(std::function<void()> observer, uint64_t threshold)
{
    NRecursiveLock lock(m_mutex);
    m_spaceObserver = std::move(observer);
    m_observerThreshold = std::max<uint64_t>(threshold, 1);
}
