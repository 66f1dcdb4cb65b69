// A windowed renderer that records what a remote window asks of it, with content readiness set by the test.
#pragma once

#include <atomic>
#include <vector>

#include "CvShared/core/NArray.h"
#include "media/NMediaSample.h"
#include "media/NMediaType.h"
#include "session/MZVPRenderer.h"
#include "session/ZVPLayer.h"

namespace remotewindowtest {

// The renderer half of a window test: the window calls it as it would a real one, and the test
// then reads the public fields. Layer, transparency and desktop calls are recorded under the
// mutex, while the fit count and the readiness flag are atomics read without it. The added and
// removed lists are histories that only grow, and current is what remains after both.
class RecordingRenderer final : public NObject, public MZVPWindowedRenderer {
    N_CLASS_NAME(RecordingRenderer)
public:
    N_QUERY_INTERFACE(NObject, MZVPRenderer, MZVPWindowedRenderer)

    static NSmartPtr<RecordingRenderer> create() { return NSmartPtr<RecordingRenderer>(new RecordingRenderer); }

    void addLayer(NObject* layer) override
    {
        NRecursiveLock lock(mutex);
        added.emplace_back(queryInterfaceAs<ZVPLayer>(layer));
        current.emplace_back(queryInterfaceAs<ZVPLayer>(layer));
    }
    void removeLayer(NObject* layer) override
    {
        NRecursiveLock lock(mutex);
        removed.emplace_back(queryInterfaceAs<ZVPLayer>(layer));
        // The stored pointers are ZVPLayer, so the incoming object is converted before comparing.
        // Every match goes: a layer added twice leaves current after one removal, while added
        // still holds two entries.
        std::erase_if(
            current, [layer](const NSmartPtr<ZVPLayer>& l) { return l.get() == queryInterfaceAs<ZVPLayer>(layer); });
    }
    NIntRect desktopRect() const override
    {
        NRecursiveLock lock(mutex);
        return desktop;
    }
    void setDesktopRect(int64_t x, int64_t y, int64_t width, int64_t height) override
    {
        NRecursiveLock lock(mutex);
        desktop = { x, y, width, height };
        ++desktopSets;
    }
    // Arrangement and refresh calls leave no trace here, so a test cannot check for them.
    void setDisplayArrangement(bool) override { }
    void refresh() override { }
    void setTransparent(bool on) override
    {
        NRecursiveLock lock(mutex);
        transparent.push_back(on);
    }
    void fitToView() override { ++fits; }
    bool isContentReady() override { return ready.load(); }

    // Mutable because desktopRect is const and still has to lock.
    mutable NRecursiveMutex mutex;
    std::vector<NSmartPtr<ZVPLayer>> added;
    std::vector<NSmartPtr<ZVPLayer>> removed;
    std::vector<NSmartPtr<ZVPLayer>> current;
    std::vector<bool> transparent;
    NIntRect desktop { -1, -1, -1, -1 };
    // Counts calls, not changes: setting the same rectangle twice adds two.
    int desktopSets = 0;
    std::atomic<int> fits { 0 };
    std::atomic<bool> ready { false };
};

// A small video frame; its contents do not matter to the window.
inline NSmartPtr<NMediaSample> videoSample(uint8_t fill)
{
    uint8_t bytes[16];
    for (uint8_t& b : bytes)
        b = fill;
    auto type = NMutableMediaType::createVideoType(0);
    return NMediaSample::createWithBytes(type, bytes, sizeof bytes, 0, nullptr, 0);
}

inline NSmartPtr<NArray> videoFrames(std::initializer_list<NSmartPtr<NMediaSample>> samples)
{
    auto list = NMutableArray::array();
    for (const NSmartPtr<NMediaSample>& s : samples)
        list->addObject(s.get());
    return list;
}

} // namespace remotewindowtest
