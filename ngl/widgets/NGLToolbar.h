// A sprite holding a row of items laid out by a box layouter, with an overflow accessory shown at its
// right end while the items do not fit. It reports taps and the accessory's showing and hiding, and
// keeps the mouse and tablet events that reach it from its parent.
#pragma once

#include "CvShared/core/NSelectorList.h"
#include "ngl/NGLSprite.h"
#include "ngl/widgets/NGLLayouters.h"

class NGLToolbar : public NGLSprite, public NGLOverflowItemOwner {
    N_CLASS_NAME(NGLToolbar)
public:
    N_QUERY_INTERFACE(NGLSprite)

    static void create(NSmartPtr<NGLToolbar>& toolbar, NGLRenderManager* renderManager);

    NGLBBox bounds() override;
    void mouseEvent(NGLMouseEvent* event) override;
    void tabletEvent(NGLTabletEvent* event) override;
    void handleEvent(NGLHiLevelEvent* event) override;
    void applyLayout() override;
    NSize overflowItemSize() override;

    void setOverflowAccessory(NGLSceneObject* accessory);
    NGLSceneObject* overflowAccessory() const { return m_overflowAccessory.get(); }

    NSelectorList<NGLToolbar*> m_tapHandlers;
    // (toolbar, shown) when a layout pass shows or hides the accessory.
    NSelectorList<NGLToolbar*, bool> m_accessoryVisibilityHandlers;

private:
    NSmartPtr<NGLSceneObject> m_overflowAccessory;
};
