// A sprite that paints itself on the processor: when marked for display, the next layout pass makes a
// bitmap of its size in pixels, lets drawContent paint it and hands it to the render side as property
// 21, which loads it into the view's texture. By itself it paints only its background colour.
#pragma once

#include <cstdint>

#include "ngl/NGLSprite.h"
#include "ngl/imaging/NColor.h"

class NBitmapCanvas;

class NGLView : public NGLSprite {
    N_CLASS_NAME(NGLView)
public:
    N_QUERY_INTERFACE(NGLSprite)

    static constexpr uint32_t kBitmapKey = 21;

    static void create(NSmartPtr<NGLView>& view, NGLRenderManager* renderManager);

    ~NGLView() override;

    bool setProperty(NObject* value, uint32_t key) override;
    void layoutIfNeeded() override;
    void applyFrame(const NRect* frame) override;

    // A bitmap of the current frame in pixels, or null while the frame has no area.
    virtual NSmartPtr<NBitmap> createBitmap();
    virtual void uploadBitmap(NBitmap* bitmap);
    virtual void drawContent(const NRect* pixelRect, NBitmapCanvas* canvas);
    virtual void setNeedsDisplay();

    void setBitmap(NBitmap* bitmap);
    bool needsDisplay() const { return m_needsDisplay; }

    // Assigned directly by subclasses and owners.
    NSmartPtr<NColor> m_backgroundColor;

private:
    bool m_needsDisplay = false;
    // Marked from another thread while the render manager held requests back; painted once it lets go.
    bool m_displayHeldBack = false;
};
