// The viewer's layers: what a connection hands screen content through, shown as sprites of the
// graphics engine. The frame-buffer layer shows an RFBFramebuffer through the tiled remote-screen
// sprite; the shared layer shows a part of another frame-buffer layer's framebuffer (a remote window
// inside the desktop image). Lock order: the render manager's mutex, then a layer's, then the
// framebuffer's; a shared layer's own mutex before the mutex of the layer it shares.
#pragma once

#include <atomic>
#include <cstdint>

#include "ngl/NGLRenderManager.h"
#include "ngl/NGLSprite.h"
#include "session/ZVPLayer.h"
#include "viewer/ZVGLShadowSprite.h"
#include "viewer/ZVGLTiledSprite.h"

class ZVGLLayerHolder;

class ZVGLLayer : public ZVPLayer {
    N_CLASS_NAME(ZVGLLayer)
public:
    N_QUERY_INTERFACE(ZVPLayer)

    ~ZVGLLayer() override;

    void setSourceRect(const NIntRect& rect) override;
    void setFrame(const NIntRect& rect) override;

    // Creates the sprite for the manager on the first call; the layer is bound to that manager for good.
    virtual NSmartPtr<NGLSprite> spriteForRenderManager(NGLRenderManager* renderManager) = 0;
    // The sprite or none, never created here.
    virtual NSmartPtr<NGLSprite> sprite() = 0;
    virtual bool isValid() = 0;
    // On the presenting thread before each frame: whether the next update has anything to do.
    virtual bool needsUpdate() = 0;
    // Render side, once per drawn frame, with the layout flags word (read and extended).
    virtual void update(uint32_t& flags);
    virtual void setFilter(int32_t mode) = 0;
    virtual void setUseAlpha(bool on) = 0;
    virtual void invalidateAll() { }

    void setHolder(ZVGLLayerHolder* holder);
    ZVGLLayerHolder* holder() const;
    // Made on the first call for the layer's render manager (none before the sprite exists).
    NSmartPtr<ZVGLShadowSprite> shadowSprite();
    void setShadowBitmap(NBitmap* bitmap);
    void setShadowVisible(bool on);

    // A frame in desktop coordinates turned into the sprite's frame in holder coordinates (origin bottom
    // left) and its local matrix for the rotation; false for an unknown code, whose matrix stays as it is.
    static bool spriteFrame(
        const NIntRect& frame, uint32_t rotation, const NIntRect& desktop, NRect& spriteFrame, NGLMatrix4& matrix);

protected:
    ZVGLLayer() = default;

    // The holder's desktop rectangle through pending transactions; read before the layer's mutex is
    // taken, as the manager's mutex comes first.
    NIntRect holderDesktopRect();
    // Render side, under the layer's mutex: the converted frame and the rotation's matrix into the sprite.
    void applyFrameToSprite(NGLSprite* sprite, const NIntRect& desktop);
    // Render side: the converted frame, without a matrix, into the shadow when there is one.
    void applyFrameToShadow(const NIntRect& desktop);

    // From the first call on, for the layer's life: every change of the framebuffer's pixels wakes the manager's
    // host, whose frames may have stopped on a still screen.
    void wakeOnDamage(RFBFramebuffer* frameBuffer, NGLRenderManager* renderManager);

    NSmartPtr<NGLRenderManager> m_renderManager;
    bool m_sourceChanged = false;
    bool m_frameChanged = false;

private:
    // Not retained: the holder clears it when the layer leaves. Read without the mutex, which a decoder holds for
    // whole frames: every frame asks for it.
    std::atomic<ZVGLLayerHolder*> m_holder { nullptr };
    NSmartPtr<ZVGLShadowSprite> m_shadow;
    NSmartPtr<RFBFramebuffer> m_damageSource;
    uint64_t m_damageObserver = 0;
};

class ZVGLFrameBufferLayer : public ZVGLLayer, public MZVPFrameBufferLayer {
    N_CLASS_NAME(ZVGLFrameBufferLayer)
public:
    N_QUERY_INTERFACE(ZVGLLayer, MZVPFrameBufferLayer)

    // The framebuffer is retained and may be none; rectangles and rotation start at zero.
    static NSmartPtr<ZVGLFrameBufferLayer> create(RFBFramebuffer* frameBuffer);
    ~ZVGLFrameBufferLayer() override;

    NSmartPtr<RFBFramebuffer> frameBuffer() override;
    void invalidateRect(const NIntRect& rect) override;
    void invalidateRectNow(const NIntRect& rect) override;
    NSmartPtr<NGLSprite> spriteForRenderManager(NGLRenderManager* renderManager) override;
    NSmartPtr<NGLSprite> sprite() override;
    bool isValid() override;
    bool needsUpdate() override;
    void update(uint32_t& flags) override;
    void setFilter(int32_t mode) override;
    void setUseAlpha(bool on) override;
    void invalidateAll() override;

    NSmartPtr<ZVGLTiledSprite> tiledSprite();
    // Render side, without the mutex: only the render side sets the sprite.
    ZVGLTiledSprite* tiledSpriteNow() const { return m_sprite.get(); }
    NIntRect pendingDirtyRect();

protected:
    explicit ZVGLFrameBufferLayer(RFBFramebuffer* frameBuffer)
        : m_frameBuffer(frameBuffer)
    {
    }

    // Under the layer's mutex, the framebuffer valid: the shadow and the sprite placed for a changed
    // frame, the shown part given to the sprite for a changed source rectangle.
    void placeSprite(const NIntRect& desktop);
    // The framebuffer's dirty rectangle, or the sprite's own for a shared layer.
    virtual bool dirtyInsideSource();

    NSmartPtr<ZVGLTiledSprite> m_sprite;
    // Set under the mutex and cleared by the upload; a frame that finds it set needs no lock to know it must draw.
    std::atomic<bool> m_uploadNeeded { false };

private:
    NSmartPtr<RFBFramebuffer> m_frameBuffer;
    NIntRect m_pendingDirty {};
};

class ZVGLSharedFrameBufferLayer : public ZVGLFrameBufferLayer, public MZVPSharedLayer {
    N_CLASS_NAME(ZVGLSharedFrameBufferLayer)
public:
    N_QUERY_INTERFACE(ZVGLFrameBufferLayer, MZVPSharedLayer)

    // Keeps what the object answers for ZVGLFrameBufferLayer; none leaves the layer without a source.
    static NSmartPtr<ZVGLSharedFrameBufferLayer> create(NObject* layer);
    ~ZVGLSharedFrameBufferLayer() override;

    NSmartPtr<RFBFramebuffer> frameBuffer() override;
    bool isValid() override;
    void update(uint32_t& flags) override;
    void lock() override;
    void unlock() override;

    ZVGLFrameBufferLayer* sharedLayer() const { return m_shared.get(); }

protected:
    bool dirtyInsideSource() override;

private:
    ZVGLSharedFrameBufferLayer()
        : ZVGLFrameBufferLayer(nullptr)
    {
    }

    NSmartPtr<ZVGLFrameBufferLayer> m_shared;
};
