// A row of buttons side by side at their images' natural sizes; in toggle mode choosing one deselects
// the others. The control draws nothing itself.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NSelectorList.h"
#include "ngl/widgets/NGLControl.h"

class NGLSegmentedControl : public NGLSprite {
    N_CLASS_NAME(NGLSegmentedControl)
public:
    N_QUERY_INTERFACE(NGLSprite)

    static void create(NSmartPtr<NGLSegmentedControl>& control, NGLRenderManager* renderManager);

    ~NGLSegmentedControl() override;

    // Attaches only: no vertex format and no effect, so nothing of its own is drawn.
    void initWithRenderManager(NGLRenderManager* renderManager) override;
    NGLLayoutMetrics measure() override;
    void applyFrame(const NRect* frame) override;

    void setSegmentCount(uint64_t count);
    NSmartPtr<NGLButton> segmentAt(int64_t index);
    uint64_t segmentCount() const { return m_segments != nullptr ? m_segments->count() : 0; }
    void setToggleMode(bool toggle);
    bool toggleMode() const { return m_toggleMode; }
    void selectSegment(int64_t index);
    template <class T> void addSelectionHandler(T* target, void (T::*method)(NGLButton*, int64_t))
    {
        m_selectionHandlers.add(target, method);
    }
    void segmentClicked(NGLControl* segment);

private:
    NSmartPtr<NMutableArray> m_segments;
    bool m_toggleMode = false;
    NSelectorList<NGLButton*, int64_t> m_selectionHandlers;
};
