// Layers of decoded video: samples shown through a video sprite, kept (at most 20, the oldest dropped)
// until the sprite exists; the alpha kind takes the picture's transparency from a second framebuffer.
#pragma once

#include <cstdint>
#include <deque>

#include "viewer/NGLVideoSprite.h"
#include "viewer/ZVGLLayer.h"

class ZVGLVideoLayer : public ZVGLLayer, public MZVPVideoLayer {
    N_CLASS_NAME(ZVGLVideoLayer)
public:
    N_QUERY_INTERFACE(ZVGLLayer, MZVPVideoLayer)

    static constexpr size_t kQueuedSamples = 20;

    static NSmartPtr<ZVGLVideoLayer> create();
    ~ZVGLVideoLayer() override;

    int32_t pushSample(NMediaSample* sample, const NIntRect& sourceRect) override;
    NSmartPtr<NGLSprite> spriteForRenderManager(NGLRenderManager* renderManager) override;
    NSmartPtr<NGLSprite> sprite() override;
    bool isValid() override;
    bool needsUpdate() override;
    void update(uint32_t& flags) override;
    void setFilter(int32_t) override { }
    void setUseAlpha(bool on) override;
    void invalidateAll() override;

    NSmartPtr<NGLVideoSprite> videoSprite();
    // The samples waiting for the sprite, oldest first.
    std::deque<NSmartPtr<NMediaSample>> queuedSamples();

protected:
    ZVGLVideoLayer() = default;

    // Under the layer's mutex: the shadow, the sprite's place and its source rectangle.
    void placeSprite(const NIntRect& desktop);

    NSmartPtr<NGLVideoSprite> m_sprite;

private:
    std::deque<NSmartPtr<NMediaSample>> m_queue;
    bool m_hasFrame = false;
};

class ZVGLVideoAlphaLayer : public ZVGLVideoLayer, public MZVPVideoAlphaLayer {
    N_CLASS_NAME(ZVGLVideoAlphaLayer)
public:
    N_QUERY_INTERFACE(ZVGLVideoLayer, MZVPVideoAlphaLayer)

    static NSmartPtr<ZVGLVideoAlphaLayer> create(RFBFramebuffer* alphaFrameBuffer);
    ~ZVGLVideoAlphaLayer() override;

    NSmartPtr<RFBFramebuffer> alphaFrameBuffer() override;
    NSmartPtr<NGLSprite> spriteForRenderManager(NGLRenderManager* renderManager) override;
    bool needsUpdate() override;
    void update(uint32_t& flags) override;

private:
    explicit ZVGLVideoAlphaLayer(RFBFramebuffer* alphaFrameBuffer)
        : m_alphaFrameBuffer(alphaFrameBuffer)
    {
    }

    NSmartPtr<RFBFramebuffer> m_alphaFrameBuffer;
    bool m_uploadNeeded = false;
};
