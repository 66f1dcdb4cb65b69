// Sprites whose picture is the latest frame of a video stream. The abstract sprite owns the property keys,
// the hand-over of frames between threads and the choice of implementation; the OpenGL one turns frames in
// memory into rectangle textures: NV12 (and the bi-planar kinds) as a luma and a chroma plane, 2VUY as
// packed bytes converted in its shader. GPU objects it gives up are destroyed on the render side.
#pragma once

#include <cstdint>

#include "media/NMediaSample.h"
#include "ngl/NGLSprite.h"

class NGLContext;

class NGLVideoSprite : public NGLSprite {
    N_CLASS_NAME(NGLVideoSprite)
public:
    N_QUERY_INTERFACE(NGLSprite)

    enum Key : uint32_t { kTagKey = 21, kIntegerOptionKey = 22, kSourceRectKey = 23, kAlphaKey = 24, kSampleKey = 25 };

    // The first registered implementation that accepts the context, initialised; null when none does.
    static NSmartPtr<NGLVideoSprite> create(NGLRenderManager* renderManager, NGLContext* context);

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;

    virtual bool supportsContext(NGLContext* context) = 0;
    virtual void setIntegerOption(int32_t option) = 0;
    // Render side, when property 25 is applied.
    virtual void setSample(NMediaSample* sample) = 0;
    virtual void reset() { }
    // Render side: the alpha plane as the sprite's own 2-D texture.
    virtual int32_t uploadAlphaTexture(
        const void* pixels, const NIntSize* size, int32_t pixelFormat, uint64_t bytesPerRow, bool bottomUp);
    virtual int32_t updateAlphaTextureRect(
        const void* pixels, const NIntRect* rect, int32_t pixelFormat, uint64_t bytesPerRow, bool bottomUp);
    virtual NIntSize alphaTextureSize();

    // Requests, any thread.
    void presentSample(NMediaSample* sample);
    void setTag(int32_t tag);
    int32_t tag();
    void setSourceRect(const NIntRect& rect);
    NIntRect sourceRect();
    void setAlphaFromTexture(bool on);
    bool alphaFromTexture();

    // Render side.
    void setSourceRectNow(const NIntRect& rect) { m_sourceRect = rect; }
    void setAlphaFromTextureNow(bool on) { m_alphaFromTexture = on; }
    NIntRect storedSourceRect() const { return m_sourceRect; }
    bool storedAlphaFromTexture() const { return m_alphaFromTexture; }

protected:
    int32_t m_tag = 0;
    NIntRect m_sourceRect {};
    bool m_alphaFromTexture = false;
};

// Owns one OpenGL texture name and deletes it when released (on the render side).
class NGLYUVVideoTextureDestroyer : public NObject {
    N_CLASS_NAME(NGLYUVVideoTextureDestroyer)
public:
    N_QUERY_INTERFACE(NObject)

    NGLYUVVideoTextureDestroyer(NGLStateManager* stateManager, uint32_t name)
        : m_stateManager(stateManager)
        , m_name(name)
    {
    }
    ~NGLYUVVideoTextureDestroyer() override;

private:
    NSmartPtr<NGLStateManager> m_stateManager;
    uint32_t m_name;
};

class NGLYUVVideoSprite : public NGLVideoSprite {
    N_CLASS_NAME(NGLYUVVideoSprite)
public:
    N_QUERY_INTERFACE(NGLVideoSprite)

    enum Layout : uint32_t { kNoFrame = 0, kPacked = 1, kBiPlanar = 2 };
    // Effect ids: packed, packed with the alpha texture, bi-planar, bi-planar with the alpha texture.
    static constexpr uint32_t kPackedEffect = 65501;
    static constexpr uint32_t kBiPlanarEffect = 65503;

    ~NGLYUVVideoSprite() override;

    void initWithRenderManager(NGLRenderManager* renderManager) override;
    void render(const NGLRenderInfo* info) override;
    void applyEffect(NGLEffect* effect) override;
    NIntSize bitmapPixelSize() override;
    bool supportsContext(NGLContext* context) override;
    void setIntegerOption(int32_t) override { }
    void setSample(NMediaSample* sample) override;
    int32_t uploadAlphaTexture(
        const void* pixels, const NIntSize* size, int32_t pixelFormat, uint64_t bytesPerRow, bool bottomUp) override;
    int32_t updateAlphaTextureRect(
        const void* pixels, const NIntRect* rect, int32_t pixelFormat, uint64_t bytesPerRow, bool bottomUp) override;
    NIntSize alphaTextureSize() override;

    uint32_t layout() const { return m_layout; }
    NMediaSample* pendingSample() const { return m_pendingSample.get(); }
    // The texture names in use (0 for none): luma, chroma, packed.
    uint32_t lumaTexture() const { return m_luma; }
    uint32_t chromaTexture() const { return m_chroma; }
    uint32_t packedTexture() const { return m_packed; }

    // The stored sources of the four effects; null for another id.
    static const char* vertexSource(uint32_t effect);
    static const char* fragmentSource(uint32_t effect);

private:
    void switchLayout(uint32_t layout);
    void releaseTextures();
    void chooseEffect();
    bool uploadBiPlanar(const uint8_t* bytes, uint64_t length, NMediaType* type);
    bool uploadPacked(const uint8_t* bytes, uint64_t length, NMediaType* type);
    uint32_t boundRectangleTexture(uint32_t& name);

    uint32_t m_luma = 0;
    uint32_t m_chroma = 0;
    uint32_t m_packed = 0;
    uint32_t m_layout = kNoFrame;
    // Video-range samples have their black at 16 and their chroma between 16 and 240.
    bool m_videoRange = false;
    NGLUniformHandle m_mapLuma {}, m_mapChroma {}, m_rect {}, m_range {};
    NSmartPtr<NMediaSample> m_pendingSample;
};
