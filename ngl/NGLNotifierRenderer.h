// The overlay render tree drawn after every other tree: notifications and the frames-per-second label.
// Here it keeps the view state others read (the view and content frames, the pointer) and the label's
// text; the widget layer fills in what it shows. It never clears what the other trees drew.
#pragma once

#include <string>

#include "CvShared/NGeometry.h"
#include "ngl/NGLRenderTree.h"

class NGLNotifierRenderer : public NGLRenderTree {
    N_CLASS_NAME(NGLNotifierRenderer)
public:
    N_QUERY_INTERFACE(NGLRenderTree)

    enum Key : uint32_t { kViewFrameKey = 36, kContentFrameKey = 37, kPointerKey = 40 };

    // The frame of the hosting view, in points: the viewport of root trees without a frame buffer.
    static void setViewFrame(NGLNotifierRenderer* renderer, const NRect& frame);

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    void initWithRenderManager(NGLRenderManager* renderManager) override;

    // The label's text, made on first use.
    void showFPS(float fps);
    bool showsFPS() const { return m_fpsShown; }
    void setShowsFPS(bool shown) { m_fpsShown = shown; }
    const std::string& fpsText() const { return m_fpsText; }
    // The pointer of every mouse and tablet event, queued as a property of this object.
    void setPointerPosition(double x, double y);
    // The content area; applying it also sets the GPU viewport.
    void setContentFrame(const NRect& frame);

    NRect viewFrame() const { return m_viewFrame; }
    NRect contentFrame() const { return m_contentFrame; }
    NPoint pointer() const { return m_pointer; }
    NPoint currentPointer();

private:
    NRect m_viewFrame {};
    NRect m_contentFrame {};
    NPoint m_pointer {};
    bool m_fpsShown = false;
    std::string m_fpsText;
};
