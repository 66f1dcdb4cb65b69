#include "media/NMediaJitterBuffer.h"

NMediaJitterBuffer::NMediaJitterBuffer(double delay)
    : m_delay(delay)
    , m_samples(nMake<NMutableArray>())
{
}

int32_t NMediaJitterBuffer::pushSample(NMediaSample* sample)
{
    if (sample == nullptr)
        return 0;
    NRecursiveLock lock(m_mutex);
    const double time = sample->time();
    const uint64_t count = m_samples->count();
    for (uint64_t i = 0; i < count; ++i) {
        if (time < queryInterfaceAs<NMediaSample>(m_samples->rawObjectAtIndex(i))->time()) {
            m_samples->insertObjectAtIndex(sample, i);
            return 0;
        }
    }
    m_samples->addObject(sample);
    return 0;
}

NSmartPtr<NMediaSample> NMediaJitterBuffer::popSample()
{
    NRecursiveLock lock(m_mutex);
    return takeFirstSample(m_samples);
}
