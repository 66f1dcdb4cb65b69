#include "net/NUDPDestStream.h"

NUDPDestStream::NUDPDestStream(
    int64_t channel, NCondition* senderCondition, NCondition* spaceCondition, uint64_t capacity)
    : m_senderCondition(senderCondition)
    , m_spaceCondition(spaceCondition != nullptr ? NSmartPtr<NCondition>(spaceCondition) : nMake<NCondition>())
    , m_channel(channel)
{
    m_ring.initWithCapacity(capacity);
}

int32_t NUDPDestStream::write(const void* bytes, uint64_t length)
{
    NSmartPtr<NCondition> sender;
    {
        NRecursiveLock lock(m_mutex);
        m_ring.write(bytes, length);
        m_bytesWritten += length;
        sender = m_senderCondition;
    }
    if (sender)
        NCondition::broadcast(sender);
    return kNResultOK;
}

void NUDPDestStream::cancel()
{
    {
        NRecursiveLock lock(m_mutex);
        m_senderCondition = nullptr;
    }
    NOutputStream::cancel();
    NCondition::broadcast(m_spaceCondition);
}

int32_t NUDPDestStream::flush()
{
    NRecursiveLock lock(m_mutex);
    // Looks again at least every 10 ms; a take wakes it at once.
    while (m_ring.count() > 0 && !m_cancelled)
        (void)NCondition::wait(m_spaceCondition, m_mutex, 0.01);
    return m_ring.count() > 0 ? kNResultCancelled : kNResultOK;
}

void NUDPDestStream::setPriority(int64_t priority)
{
    NRecursiveLock lock(m_mutex);
    m_priority = priority;
}

int64_t NUDPDestStream::priority() const
{
    NRecursiveLock lock(m_mutex);
    return m_priority;
}

uint64_t NUDPDestStream::bufferedBytes()
{
    NRecursiveLock lock(m_mutex);
    return m_ring.count();
}

int32_t NUDPDestStream::waitBufferedBelow(uint64_t limit, int64_t timeoutMicroseconds)
{
    NRecursiveLock lock(m_mutex);
    if (m_ring.count() > limit && !m_cancelled)
        (void)NCondition::wait(m_spaceCondition, m_mutex, double(timeoutMicroseconds) / 1e6);
    if (m_cancelled)
        return kNResultCancelled;
    return m_ring.count() > limit ? kNResultSocketInProgress : kNResultOK;
}

int32_t NUDPDestStream::hasRoom()
{
    NRecursiveLock lock(m_mutex);
    return m_ring.freeSpace() > 0 ? kNResultOK : kNResultSocketInProgress;
}

void NUDPDestStream::take(void* buffer, uint64_t maximum, uint64_t* outCount)
{
    {
        NRecursiveLock lock(m_mutex);
        *outCount = m_ring.read(buffer, maximum);
    }
    if (*outCount > 0)
        NCondition::broadcast(m_spaceCondition);
}
