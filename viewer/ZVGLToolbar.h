// The toolbar inside the viewer's scene along the top edge of the view: faded in and out, pinned open,
// with a stretchable background that may reach below it. While it is hidden, a small handle takes its
// place that the user hovers, clicks or drags along the top edge.
#pragma once

#include "CvShared/core/NSelectorList.h"
#include "ngl/widgets/NGLControl.h"
#include "ngl/widgets/NGLToolbar.h"

class ZVGLToolbarHandler : public NGLSprite {
    N_CLASS_NAME(ZVGLToolbarHandler)
public:
    N_QUERY_INTERFACE(NGLSprite)

    static void create(NSmartPtr<ZVGLToolbarHandler>& handle, NGLRenderManager* renderManager);

    void mouseEvent(NGLMouseEvent* event) override;
    void tabletEvent(NGLTabletEvent* event) override;
    void handleEvent(NGLHiLevelEvent* event) override;

    // The area the handle moves in; the handle hangs from its top.
    void setArea(const NRect& area);
    void dragTo(const NPoint& point);

    double position() const { return m_position; }
    bool pressed() const { return m_pressed; }
    bool dragging() const { return m_dragging; }

    NSelectorList<ZVGLToolbarHandler*> m_hoverEnteredHandlers;
    NSelectorList<ZVGLToolbarHandler*> m_hoverExitedHandlers;
    NSelectorList<ZVGLToolbarHandler*> m_clickedHandlers;
    NSelectorList<ZVGLToolbarHandler*> m_dragBeganHandlers;
    NSelectorList<ZVGLToolbarHandler*> m_dragEndedHandlers;

private:
    void placeInArea();
    void released(const NPoint& at);

    bool m_pressed = false;
    double m_position = 0.5;
    NRect m_area {};
    bool m_dragging = false;
};

class ZVGLToolbar : public NGLToolbar {
    N_CLASS_NAME(ZVGLToolbar)
public:
    N_QUERY_INTERFACE(NGLToolbar)

    static void create(NSmartPtr<ZVGLToolbar>& toolbar, NGLRenderManager* renderManager);

    ~ZVGLToolbar() override;

    void initWithRenderManager(NGLRenderManager* renderManager) override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void render(const NGLRenderInfo* info) override;
    void applyAlpha(float alpha) override;

    void show(float duration);
    void hide(float duration, float delay);
    void pin();
    void layoutInRect(const NRect& area);
    void setBackgroundBitmap(NBitmap* bitmap);
    NObject* attachedAlert() const { return m_attachedAlert.get(); }
    void setAttachedAlert(NObject* alert);
    bool containsPointWhenOpaque(const NPoint* windowPoint);
    // The width an object asks for: a box layouter's margins, spacing and visible children, else its frame.
    static double preferredWidth(NGLSceneObject* object);

    ZVGLToolbarHandler* handle() const { return m_handle.get(); }
    NGLBar* background() const { return m_background.get(); }
    bool shown() const { return m_shown; }
    bool pinned() const { return m_pinned; }

    bool m_centred = false;
    NSelectorList<> m_handleEnteredHandlers;
    NSelectorList<> m_handleExitedHandlers;
    NSelectorList<> m_handleClickedHandlers;
    NSelectorList<> m_handleDragBeganHandlers;
    NSelectorList<> m_handleDragEndedHandlers;
    NSelectorList<> m_visibilityChangedHandlers;

private:
    void handleEntered(ZVGLToolbarHandler*) { m_handleEnteredHandlers.invokeAll(); }
    void handleExited(ZVGLToolbarHandler*) { m_handleExitedHandlers.invokeAll(); }
    void handleClicked(ZVGLToolbarHandler*) { m_handleClickedHandlers.invokeAll(); }
    void handleDragBegan(ZVGLToolbarHandler*) { m_handleDragBeganHandlers.invokeAll(); }
    void handleDragEnded(ZVGLToolbarHandler*) { m_handleDragEndedHandlers.invokeAll(); }
    void setAlertOffsets(double top);
    void stopAlphaAnimations();

    NSmartPtr<ZVGLToolbarHandler> m_handle;
    bool m_shown = true;
    bool m_pinned = false;
    NSmartPtr<NGLBar> m_background;
    NSmartPtr<NObject> m_attachedAlert;
};
