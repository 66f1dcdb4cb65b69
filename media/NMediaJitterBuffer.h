// Reorders samples that arrive out of order: kept sorted by presentation time, earliest handed out first.
#pragma once

#include "CvShared/core/NArray.h"
#include "CvShared/threads/NSync.h"
#include "media/NMediaSample.h"

class NMediaJitterBuffer : public NObject {
    N_CLASS_NAME(NMediaJitterBuffer)
public:
    N_QUERY_INTERFACE(NObject)

    // The delay is kept for the buffer's users; the buffer itself never waits.
    explicit NMediaJitterBuffer(double delay);

    double delay() const { return m_delay; }
    // Inserts behind every sample of an equal or earlier time (a sample without time counts as -1); always 0.
    virtual int32_t pushSample(NMediaSample* sample);
    // The earliest sample, removed; none when empty.
    virtual NSmartPtr<NMediaSample> popSample();

private:
    NRecursiveMutex m_mutex;
    double m_delay;
    NSmartPtr<NMutableArray> m_samples;
};
