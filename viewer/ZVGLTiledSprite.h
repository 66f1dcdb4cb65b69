// The sprite that shows a remote framebuffer: the engine's updatable tiled sprite whose bitmap is always
// the framebuffer's current one. Once per drawn frame it decides what to upload: everything after a
// geometry or scale change, else the rectangle the layer reported, else the framebuffer's own dirty
// rectangle, always cut to the part of the framebuffer the layer shows.
#pragma once

#include "ngl/NGLTiledSprite.h"
#include "session/RFBFramebuffer.h"

// Layout flags the uploads read and extend.
inline constexpr uint32_t kZVGLLayoutOverlays = 0x3FF;
inline constexpr uint32_t kZVGLLayoutGeometry = 0x2000;
inline constexpr uint32_t kZVGLLayoutLayers = 0x1000;
inline constexpr uint32_t kZVGLLayoutFullUpload = 0x8000;

class ZVGLTiledSprite : public NGLUpdatableTiledSprite2 {
    N_CLASS_NAME(ZVGLTiledSprite)
public:
    N_QUERY_INTERFACE(NGLUpdatableTiledSprite2)

    enum Key : uint32_t { kIgnoredBitmapKey = 22, kSourceKey = 27, kAddDirtyRectKey = 28 };

    static NSmartPtr<ZVGLTiledSprite> create(NGLRenderManager* renderManager);
    ~ZVGLTiledSprite() override;

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    void initWithRenderManager(NGLRenderManager* renderManager) override;
    // At full alpha with the normal effect the screen overwrites what lies under it: into a frame buffer without
    // alpha it is drawn unblended with the alpha effect (the texture as it is), the same picture there, which a
    // software rasteriser copies as a block.
    void render(const NGLRenderInfo* info) override;

    // Requests, from any thread.
    void setSource(RFBFramebuffer* frameBuffer);
    NSmartPtr<RFBFramebuffer> source();
    void addDirtyRect(const NIntRect& rect);

    // Render side.
    void setSourceNow(RFBFramebuffer* frameBuffer) { m_source = frameBuffer; }
    void addDirtyRectNow(const NIntRect& rect);
    // Under the layer's mutex: 1 when an upload was made. The flags word is read and extended.
    int32_t updateFromSource(uint32_t& flags);

    NIntRect reportedDirtyRect() const { return m_reportedDirty; }
    bool needsRebuild() const { return m_grid.needsRebuild; }
    // Render side: the next frame draws the whole bitmap, opaque, over the sprite's frame.
    bool drawsOpaqueWhole() const;

protected:
    NGLEffect* drawingEffect() override;

private:
    // The normal effect at full alpha: the sprite's colours replace whatever lies under it.
    bool coversOpaquely() const;

    NSmartPtr<RFBFramebuffer> m_source;
    NSmartPtr<NGLEffect> m_normalEffect;
    NSmartPtr<NGLEffect> m_opaqueEffect;
    bool m_drawingOpaque = false;
    NIntRect m_reportedDirty {};
    float m_lastContentScale = 0;
};
