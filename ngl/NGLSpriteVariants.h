// Three sprites that draw textures in ways the plain sprite does not: the mosaic repeats its texture at
// its own size across the frame, the nine-patch stretches nine bitmaps into a frame, and the animated
// sprite plays bitmaps as frames on the render manager's clock, once, and then hides itself.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "ngl/NGLSprite.h"

class NGLMosaicSprite : public NGLSprite {
    N_CLASS_NAME(NGLMosaicSprite)
public:
    N_QUERY_INTERFACE(NGLSprite)

    bool setProperty(NObject* value, uint32_t key) override;
    void initWithRenderManager(NGLRenderManager* renderManager) override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void render(const NGLRenderInfo* info) override;
    void applyBitmap(NBitmap* bitmap) override;
    void applyFrame(const NRect* frame) override;

    bool needsMesh() const { return m_needsMesh; }

private:
    void buildMesh();

    bool m_needsMesh = false;
};

class NGLNinePatchSprite : public NGLSprite {
    N_CLASS_NAME(NGLNinePatchSprite)
public:
    N_QUERY_INTERFACE(NGLSprite)

    // Row by row from the top: corners, edges and the centre.
    enum Patch : uint32_t { kTopLeft, kTop, kTopRight, kLeft, kCentre, kRight, kBottomLeft, kBottom, kBottomRight };
    static constexpr uint32_t kPatchesKey = 21;

    ~NGLNinePatchSprite() override;

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void render(const NGLRenderInfo* info) override;
    void applyFilter(int32_t filter) override;

    NSmartPtr<NArray> patchBitmaps();
    void setPatchBitmaps(NArray* bitmaps);

    NMutableArray* patchTextures() const { return m_patchTextures.get(); }

private:
    void applyPatches(NArray* patches);

    NSmartPtr<NArray> m_patches;
    NSmartPtr<NMutableArray> m_patchTextures;
};

class NGLAnimatedSprite : public NGLSprite {
    N_CLASS_NAME(NGLAnimatedSprite)
public:
    N_QUERY_INTERFACE(NGLSprite)

    enum Key : uint32_t { kFramesKey = 21, kFramesPerSecondKey = 22, kCentreKey = 23, kPlayingKey = 24 };

    ~NGLAnimatedSprite() override;

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void render(const NGLRenderInfo* info) override;
    void applyFilter(int32_t filter) override;

    NSmartPtr<NArray> frames();
    void setFrames(NArray* frames);
    int32_t framesPerSecond();
    void setFramesPerSecond(int32_t rate);
    NPoint centre();
    void setCentre(const NPoint& centre);
    bool isPlaying();
    void setPlaying(bool playing);

    int32_t currentFrameIndex() const { return m_currentFrame; }
    bool playingNow() const { return m_playing; }
    double startTime() const { return m_startTime; }
    NMutableArray* frameTextures() const { return m_frameTextures.get(); }

private:
    void applyFrames(NArray* frames);
    void applyPlaying(bool playing);

    NSmartPtr<NArray> m_frames;
    NSmartPtr<NMutableArray> m_frameTextures;
    int32_t m_framesPerSecond = 30;
    int32_t m_currentFrame = 0;
    bool m_playing = false;
    double m_startTime = 0;
    NPoint m_centre {};
};
