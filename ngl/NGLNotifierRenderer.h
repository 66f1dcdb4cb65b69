// The overlay drawn after every render tree: notifications and the frames-per-second label. Here it
// holds what the render manager calls on it and draws nothing; the widget layer fills it.
#pragma once

#include <string>

#include "CvShared/NGeometry.h"
#include "ngl/NGLSceneObject.h"

class NGLNotifierRenderer : public NGLSceneObject {
    N_CLASS_NAME(NGLNotifierRenderer)
public:
    N_QUERY_INTERFACE(NGLSceneObject)

    enum Key : uint32_t { kViewFrameKey = 36, kPointerKey = 37 };

    // The frame of the hosting view, in points: the viewport of root trees without a frame buffer.
    static void setViewFrame(NGLNotifierRenderer* renderer, const NRect& frame);

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;

    // Render side, once a frame: whether anything changed.
    virtual bool update(float frameDelta);
    // The label's text, made on first use.
    void showFPS(float fps);
    bool showsFPS() const { return m_fpsShown; }
    void setShowsFPS(bool shown) { m_fpsShown = shown; }
    const std::string& fpsText() const { return m_fpsText; }
    // The pointer of every mouse and tablet event, queued as a property of this object.
    void setPointerPosition(double x, double y);

    NRect viewFrame() const { return m_viewFrame; }
    NPoint pointer() const { return m_pointer; }

private:
    NRect m_viewFrame {};
    NPoint m_pointer {};
    bool m_fpsShown = false;
    std::string m_fpsText;
};
