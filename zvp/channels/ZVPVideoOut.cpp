/*
 * Passes decoded pictures to the layer set as target, under one recursive lock, so that a change
 * of target cannot fall in the middle of a delivery. The plain layer at the end of that path shows
 * each picture to its observer, then keeps the newest in a bounded queue.
 */
#include "zvp/channels/ZVPVideoOut.h"

#include "CvShared/core/NResult.h"

void ZVPVideoOut::setTarget(MZVPVideoLayer* layer)
{
    NRecursiveLock lock(m_mutex);
    m_target = layer;
}

int32_t ZVPVideoOut::setInputType(NMediaType* type)
{
    NRecursiveLock lock(m_mutex);
    if (type == nullptr)
        return kNResultFail;
    switch (type->subtype()) {
    case kNMediaTypeYV12:
    case kNMediaType2VUY:
    case kNMediaTypeBiPlanarFullRange:
    case kNMediaTypeNV12:
        return kNResultOK;
    default:
        return kNResultFail;
    }
}

int32_t ZVPVideoOut::pushSample(NMediaSample* sample)
{
    NRecursiveLock lock(m_mutex);
    if (!m_target)
        return kNResultOK;
    // A missing sample or type gives the rectangle 0, 0, 0, 0, and the sample is passed on all the
    // same.
    NMediaType* type = sample ? sample->type() : nullptr;
    const NIntRect rect { 0, 0, type ? type->int64ForKey(kNMediaTypeWidth) : 0,
        type ? type->int64ForKey(kNMediaTypeHeight) : 0 };
    return m_target->pushSample(sample, rect);
}

int32_t ZVPPlainVideoLayer::pushSample(NMediaSample* sample, const NIntRect& rect)
{
    NRecursiveLock lock(mutex());
    if (m_observer)
        m_observer(sample);
    m_samples.emplace_back(sample);
    ++m_count;
    // The 21st picture pushes out the first, while m_count goes on to 21.
    while (m_samples.size() > kKeptSamples)
        m_samples.pop_front();
    setContentRect(rect);
    return kNResultOK;
}

std::deque<NSmartPtr<NMediaSample>> ZVPPlainVideoLayer::takeSamples()
{
    NRecursiveLock lock(mutex());
    return std::exchange(m_samples, {});
}

uint64_t ZVPPlainVideoLayer::sampleCount() const
{
    NRecursiveLock lock(mutex());
    return m_count;
}

void ZVPPlainVideoLayer::setObserver(std::function<void(NMediaSample*)> observer)
{
    NRecursiveLock lock(mutex());
    m_observer = std::move(observer);
}
