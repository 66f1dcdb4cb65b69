// The bar-derived widgets beyond the plain slider: the discrete slider that lands on equally spaced
// positions, the ticked slider with its layer of tick marks, and the progress bar with its four-segment
// mesh (left cap, filled part, empty part, right cap).
#pragma once

#include <cstdint>

#include "ngl/NGLSprite.h"
#include "ngl/imaging/NColor.h"
#include "ngl/widgets/NGLControl.h"

// The stored state is just a position count and a snap flag. Names ending in Now, like the other
// inline getters here, read a stored field directly; the plain getters are not const and go
// through code outside the class body.
class NGLDiscreteSlider : public NGLSlider {
    N_CLASS_NAME(NGLDiscreteSlider)
public:
    N_QUERY_INTERFACE(NGLSlider)

    enum Key : uint32_t { kNumberOfPositionsKey = 28, kSnappedKey = 29 };

    static void create(NSmartPtr<NGLDiscreteSlider>& slider, NGLRenderManager* renderManager);

    // Keys 28 and 29 are this class's own, and the ticked slider below continues at 30, so a key
    // number keeps one meaning across both classes. A new key here must not reuse 30 to 33.
    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    void setValueWhileDragging(float value) override;
    void setValueAtEnd(float value) override;
    NPoint knobOrigin(const NSize& knobSize, float value) override;
    // Virtual because the ticked slider overrides it: a new count moves its tick marks as well as
    // the positions the knob can land on.
    virtual void applyNumberOfPositions(int32_t count);

    int32_t numberOfPositions();
    void setNumberOfPositions(int32_t count);
    bool isSnapped();
    void setSnapped(bool snapped);
    void selectFirst();
    void selectLast();
    void setSelectedIndex(int32_t index);
    int32_t selectedIndex();
    int32_t selectedIndexNow() const;
    void applySelectedIndex(int32_t index);

    int32_t numberOfPositionsNow() const { return m_numberOfPositions; }
    bool snappedNow() const { return m_snapped; }

private:
    // Equally spaced positions leave one gap fewer than their count, so five give four gaps.
    // Starting at two gives a new slider one gap, with a distinct first and last position.
    int32_t m_numberOfPositions = 2;
    bool m_snapped = true;
};

// This layer adds no fields, so the number, colour and width of the marks must come from outside
// it. It cannot notice a change in them by itself, which is why markForRedraw is public.
class NGLSliderTicks : public NGLLayer {
    N_CLASS_NAME(NGLSliderTicks)
public:
    N_QUERY_INTERFACE(NGLLayer)

    void drawContent(const NRect* pixelRect, NBitmapCanvas* canvas) override;
    // Render side: paint again at the next update.
    void markForRedraw() { setNeedsRedrawNow(); }
    // The x of tick i of n in a canvas w pixels wide, for a knob kw points wide, line width lw pixels.
    static double tickX(int32_t i, int32_t n, double w, float scale, double kw, float lw);
};

class NGLTickedSlider : public NGLDiscreteSlider {
    N_CLASS_NAME(NGLTickedSlider)
public:
    N_QUERY_INTERFACE(NGLDiscreteSlider)

    enum Key : uint32_t { kTickColorKey = 30, kTickWidthKey = 31, kTickHeightKey = 32, kTickOffsetKey = 33 };

    static void create(NSmartPtr<NGLTickedSlider>& slider, NGLRenderManager* renderManager);

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    void initWithRenderManager(NGLRenderManager* renderManager) override;
    void applyFrame(const NRect* frame) override;
    void applyAlpha(float alpha) override;
    void applyNumberOfPositions(int32_t count) override;

    NSmartPtr<NColor> tickColor();
    void setTickColor(NColor* color);
    float tickWidth();
    void setTickWidth(float width);
    float tickHeight();
    void setTickHeight(float height);
    float tickOffset();
    void setTickOffset(float offset);

    // The pointer is borrowed: m_ticks keeps the ownership, so a caller that stores it must not
    // outlive the slider's hold on the layer.
    NGLSliderTicks* ticks() const { return m_ticks.get(); }
    NColor* tickColorNow() const { return m_tickColor.get(); }
    float tickWidthNow() const { return m_tickWidth; }

private:
    void layoutTicks();
    float currentFloat(uint32_t key);

    // No initialiser creates the layer, so the field is empty until set-up code assigns it, and a
    // frame or alpha change that arrives earlier has no layer to reach.
    NSmartPtr<NGLSliderTicks> m_ticks;
    NSmartPtr<NColor> m_tickColor = NColor::colorWithRGBA(0, 0, 0, 255);
    float m_tickWidth = 1;
    float m_tickHeight = 10;
    float m_tickOffset = 0;
};

// The mesh has 16 vertices, four for each of its four segments. buildMesh is const and writes them
// to the caller's buffer from the stored state, so that buffer must have room for all 16.
class NGLProgressBar : public NGLBar {
    N_CLASS_NAME(NGLProgressBar)
public:
    N_QUERY_INTERFACE(NGLBar)

    enum Key : uint32_t { kProgressKey = 26, kReversedKey = 27 };

    static void create(NSmartPtr<NGLProgressBar>& bar, NGLRenderManager* renderManager);

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    void initWithRenderManager(NGLRenderManager* renderManager) override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void render(const NGLRenderInfo* info) override;
    void applyFrame(const NRect* frame) override;

    void setProgress(float progress);
    void animateProgress(float target, float duration, float delay);
    float currentProgress();
    float scaledValue();
    void setScaledValue(float value);
    void setReversed(bool reversed);
    bool isReversed();

    float progressNow() const { return m_progress; }
    // Writes the 16 vertices for the stored state and a texture tw pixels wide.
    void buildMesh(float* vertices, double textureWidth) const;
    const NGLMatrix4& meshMatrix() const { return m_meshMatrix; }

private:
    float m_progress = 0;
    // With the default range of 0 to 1, a linear mapping between progress and scaled value changes
    // nothing: 0.25 stays 0.25.
    float m_minimum = 0;
    float m_maximum = 1;
    bool m_reversed = false;
    NGLMatrix4 m_meshMatrix = NGLMatrix4::identity();
    NGLMatrix4 m_placement = NGLMatrix4::identity();
};
