// Where the VIDEO client's H.264 pictures go: the video output answers which raw picture formats the
// viewer's video layer takes and hands every decoded picture to that layer. NVS frames never pass here:
// the tile decoder draws into the framebuffer itself.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "CvShared/threads/NSync.h"
#include "media/NMediaTransform.h"
#include "session/ZVPLayer.h"

class MVideoOut : public virtual MObject {
    N_CLASS_NAME(MVideoOut)
};

class NVideoOut : public NObject, public MVideoOut, public MMediaDest {
    N_CLASS_NAME(NVideoOut)
public:
    N_QUERY_INTERFACE(NObject, MVideoOut, MMediaDest)

protected:
    NVideoOut() = default;
    mutable NRecursiveMutex m_mutex;
};

class ZVPVideoOut final : public NVideoOut {
    N_CLASS_NAME(ZVPVideoOut)
public:
    N_QUERY_INTERFACE(NVideoOut)

    // None forgets the previous layer.
    virtual void setTarget(MZVPVideoLayer* layer);
    // 0 for YV12, 2VUY, bi-planar full range and NV12; -1 for every other type and for none.
    int32_t setInputType(NMediaType* type) override;
    // Without a target the picture is dropped (0); otherwise the layer's answer, with the rectangle of the
    // picture's width and height.
    int32_t pushSample(NMediaSample* sample) override;

private:
    NSmartPtr<MZVPVideoLayer> m_target;
};

// The video layer where no viewer draws (tools, tests): it keeps the pictures it was given, at most
// kKeptSamples of them, oldest first.
class ZVPPlainVideoLayer final : public ZVPLayer, public MZVPVideoLayer {
    N_CLASS_NAME(ZVPPlainVideoLayer)
public:
    N_QUERY_INTERFACE(ZVPLayer, MZVPVideoLayer)
    static constexpr size_t kKeptSamples = 20;

    static NSmartPtr<ZVPPlainVideoLayer> create() { return nMake<ZVPPlainVideoLayer>(); }
    int32_t pushSample(NMediaSample* sample, const NIntRect& rect) override;
    // Takes the kept pictures away.
    std::deque<NSmartPtr<NMediaSample>> takeSamples();
    uint64_t sampleCount() const;
    // Called with every picture as it arrives (tools that keep them all).
    void setObserver(std::function<void(NMediaSample*)> observer);

private:
    std::function<void(NMediaSample*)> m_observer;
    std::deque<NSmartPtr<NMediaSample>> m_samples;
    uint64_t m_count = 0;
};
