// The remote cursor: its image drawn at the remote cursor position, scaled and anchored at its hotspot.
// It never takes input.
#pragma once

#include "ngl/NGLSprite.h"

class ZVGLCursor : public NGLSprite {
    N_CLASS_NAME(ZVGLCursor)
public:
    N_QUERY_INTERFACE(NGLSprite)

    enum Key : uint32_t { kHotspotKey = 21, kScaleKey = 22, kPositionKey = 23 };

    static NSmartPtr<ZVGLCursor> create(NGLRenderManager* renderManager);

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void render(const NGLRenderInfo* info) override;
    bool hitTestTouch(NGLTouch*) override { return false; }
    bool hitTestMouse(NGLMouseEvent*) override { return false; }
    bool hitTestTablet(NGLTabletEvent*) override { return false; }
    bool hitTestHiLevel(NGLHiLevelEvent*) override { return false; }

    // Requests, any thread. The hotspot is in image pixels from the top-left corner; the position in
    // desktop pixels relative to the desktop's origin, y down.
    void setHotspot(const NIntPoint& hotspot);
    void setScale(float scale);
    void setPosition(const NPoint& position);
    NIntPoint hotspot();
    NPoint position();

    // Render side: where the hotspot goes, in the parent's points (the renderer's cursor layout).
    void setDrawPoint(const NPoint& point) { m_drawPoint = point; }
    NPoint drawPoint() const { return m_drawPoint; }
    float storedScale() const { return m_scale; }
    NPoint storedPosition() const { return m_position; }

private:
    NIntPoint m_hotspot {};
    float m_scale = 1;
    NPoint m_drawPoint {};
    NPoint m_position {};
};
