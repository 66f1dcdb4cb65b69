// The two-dimensional textured rectangle at the base of almost every visible element, and the layer, a
// sprite whose bitmap is painted on the CPU. A sprite publishes its last world matrix and drawing offset
// as properties, so that other threads convert points and hit-test without touching render-side fields.
// Frames are in the parent's points, y up, origin at the lower left.
#pragma once

#include <cstdint>

#include "CvShared/core/NGeometry.h"
#include "ngl/NGLShadedObject.h"

class NBitmapCanvas;

class NGLSprite : public NGLTexturedObject {
    N_CLASS_NAME(NGLSprite)
public:
    N_QUERY_INTERFACE(NGLTexturedObject)

    enum Key : uint32_t { kFrameKey = 16, kAlphaKey = 17, kWorldKey = 18, kOffsetKey = 19, kMaskKey = 20 };

    // A new sprite in the caller's reference, initialised with the render manager.
    static void create(NSmartPtr<NGLSprite>& sprite, NGLRenderManager* renderManager);

    NGLSprite();
    ~NGLSprite() override;

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    void initWithRenderManager(NGLRenderManager* renderManager) override;
    NGLLayoutMetrics measure() override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void render(const NGLRenderInfo* info) override;
    NGLBBox bounds() override;
    NGLBBox worldBounds() override;
    bool hitTestTouch(NGLTouch* touch) override;
    bool hitTestMouse(NGLMouseEvent* event) override;
    bool hitTestTablet(NGLTabletEvent* event) override;
    bool hitTestHiLevel(NGLHiLevelEvent* event) override;
    void applyBitmap(NBitmap* bitmap) override;

    // Window point; through pending changes (any thread) and with the stored fields (render side).
    virtual bool containsPoint(const NPoint* windowPoint);
    virtual bool containsPointNow(const NPoint* windowPoint);
    virtual void setFrame(const NRect* frame);
    virtual void applyFrame(const NRect* frame);
    virtual void applyAlpha(float alpha);
    virtual NIntSize bitmapPixelSize();

    NRect currentFrame();
    NRect frame() const;
    float alpha();
    void setAlpha(float alpha);
    void animateAlpha(float to, float duration, float delay);
    void animateAlphaFrom(float from, float to, float duration, float delay);
    void setAlphaForSubtree(float alpha);
    void animateAlphaForSubtree(float to, float duration, float delay);
    NSmartPtr<NBitmap> maskBitmap();
    void setMaskBitmap(NBitmap* mask);
    NRect windowFrame();
    NRect windowFrameNow();
    NPoint convertPointToWindow(const NPoint* point);
    NPoint convertPointFromWindow(const NPoint* point);
    NPoint convertPointFromWindowToPixels(const NPoint* point);

    float storedAlpha() const { return m_alpha; }
    NPoint offset() const { return m_offset; }
    NPoint viewportOrigin() const { return m_viewportOrigin; }
    NBitmap* storedMaskBitmap() const { return m_maskBitmap.get(); }

protected:
    // The sprite's own world transform, shared by the subclasses that add to it.
    NGLMatrix4 spriteWorldTransform(const NGLPrepareInfo* info);
    // The published world matrix and offset, read under the render manager's mutex.
    void published(NGLMatrix4& world, NPoint& offset);

    float m_alpha = 1;
    NGLMatrix4 m_publishedWorld = NGLMatrix4::identity();
    // The inverse of the published matrix, made by the first hit test after each publication.
    NGLMatrix4 m_publishedInverse = NGLMatrix4::identity();
    bool m_publishedInverseValid = true;
    NPoint m_offset {};
    NPoint m_publishedOffset {};
    NPoint m_viewportOrigin {};
    NSmartPtr<NBitmap> m_maskBitmap;

private:
    struct HitState {
        float alpha;
        bool animating;
        NRect frame;
        bool hasChildren;
        NGLMatrix4 inverseWorld;
        NPoint offset;
        NBitmap* mask;
        float contentScale;
        float imageScale;
    };
    static bool hits(const HitState& state, const NPoint& windowPoint);
    const NGLMatrix4& publishedInverse();
};

class NGLLayer : public NGLSprite {
    N_CLASS_NAME(NGLLayer)
public:
    N_QUERY_INTERFACE(NGLSprite)

    static constexpr uint32_t kRedrawKey = 21;

    bool setProperty(NObject* value, uint32_t key) override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void applyFrame(const NRect* frame) override;
    void applyContentScale(float scale) override;
    void applyImageScale(float scale) override;
    void applyTextScale(float scale) override;
    // Paints the content into the canvas over the bitmap; the pixel rectangle is the whole bitmap.
    virtual void drawContent(const NRect* pixelRect, NBitmapCanvas* canvas);

    void setNeedsDisplay();
    bool needsRedraw() const { return m_needsRedraw; }

protected:
    // Render side: paint again in the next frame that updates the layer.
    void setNeedsRedrawNow() { m_needsRedraw = true; }
    // Render side: the content was painted by the owner itself.
    void clearNeedsRedrawNow() { m_needsRedraw = false; }

private:
    void sizeBitmap();

    bool m_needsRedraw = false;
};
