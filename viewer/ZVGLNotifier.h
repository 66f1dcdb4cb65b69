// The viewer's transient notices over the remote screen: the notifier (an icon above a text with links on
// a stretchable background, placed by one of seven anchors and faded in and out), the blinking notifier
// of the recording indicator and the spinner of the reconnect screen.
#pragma once

#include <array>
#include <cstdint>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NSelectorList.h"
#include "ngl/NGLSprite.h"
#include "ngl/widgets/NGLLinkLabel.h"

class ZVGLNotifier : public NGLSprite {
    N_CLASS_NAME(ZVGLNotifier)
public:
    N_QUERY_INTERFACE(NGLSprite)

    enum Key : uint32_t { kBackgroundKey = 21, kPositionKey = 22, kMarginKey = 23, kStyleKey = 24 };
    // Indices of the margins and paddings, in the order of NGLMarginValue.
    enum Side : size_t { kLeft = 0, kRight = 1, kBottom = 2, kTop = 3 };

    static void create(NSmartPtr<ZVGLNotifier>& notifier, NGLRenderManager* renderManager);

    ~ZVGLNotifier() override;

    bool setProperty(NObject* value, uint32_t key) override;
    void initWithRenderManager(NGLRenderManager* renderManager) override;
    void render(const NGLRenderInfo* info) override;
    // A click on a notice must not reach the remote screen below it.
    void touchesEvent(NGLMultiTouchEvent*) override { }
    void mouseEvent(NGLMouseEvent*) override { }
    void tabletEvent(NGLTabletEvent*) override { }
    void handleEvent(NGLHiLevelEvent* event) override;
    void applyAlpha(float alpha) override;
    // Render side: sizes the notifier to its content and places it in the container.
    virtual void layoutInRect(const NRect& container, uint32_t flags);
    virtual void applyStyle(NDictionary* style);

    // Requests.
    void setBackground(NBitmap* bitmap);
    void setPosition(uint32_t position);
    void setMargin(double left, double right, double bottom, double top);
    void setStyle(NDictionary* style);
    void show(float fadeIn);
    void showFor(float fadeIn, float hold, float fadeOut);
    void hide(float fadeOut);

    // The frame origin of a notifier of the size in a container of the size, or false for an unknown position.
    static bool placed(uint32_t position, const std::array<double, 4>& margin, const NSize& container,
        const NSize& size, NPoint& origin);

    NBitmap* background() const { return m_background.get(); }
    uint32_t position() const { return m_position; }
    const std::array<double, 4>& margin() const { return m_margin; }
    const std::array<double, 4>& padding() const { return m_padding; }
    float fadeOutDuration() const { return m_fadeOutDuration; }
    NBitmap* ownBitmap() const { return m_ownBitmap.get(); }

    NSmartPtr<NGLSprite> m_icon;
    NSmartPtr<NGLLinkLabel> m_label;
    // (link target, phase 0 entered, 1 moved, 2 exited).
    NSelectorList<NString*, uint32_t> m_linkHoveredHandlers;
    NSelectorList<NString*> m_linkClickedHandlers;

protected:
    // Enlarges the size to the background image; per axis whether the content size was kept.
    void paintBackground(double& width, double& height, bool& fitsX, bool& fitsY);
    // After show and showFor: a pointer resting where the notice appears counts as entering it.
    void pointerMoveIfInside();
    // Hover phases 0 and 1: a fading notice becomes opaque at once.
    void holdOpaque();
    void requestAlpha(float from, float to, const NGLAnimationCurve& curve, float duration, float delay);

    NSmartPtr<NBitmap> m_background;
    uint32_t m_position = 0;
    std::array<double, 4> m_margin { 10, 10, 10, 10 };
    std::array<double, 4> m_padding { 10, 10, 10, 10 };
    float m_fadeOutDuration = -1.0f;
    NSmartPtr<NBitmap> m_ownBitmap;

private:
    void linkHovered(NString* link, NGLLinkLabel* label, uint32_t phase);
    void linkClicked(NString* link, NGLLinkLabel* label);
};

class ZVGLBlinkNotifier : public ZVGLNotifier {
    N_CLASS_NAME(ZVGLBlinkNotifier)
public:
    N_QUERY_INTERFACE(ZVGLNotifier)

    static constexpr double kBlinkPeriod = 2.0;

    static void create(NSmartPtr<ZVGLBlinkNotifier>& notifier, NGLRenderManager* renderManager);

    void initWithRenderManager(NGLRenderManager* renderManager) override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void render(const NGLRenderInfo* info) override;
    void handleEvent(NGLHiLevelEvent* event) override;

    double blinkTime() const { return m_blinkTime; }

private:
    double m_blinkTime = 0;
};

class ZVGLSpinner : public NGLSprite {
    N_CLASS_NAME(ZVGLSpinner)
public:
    N_QUERY_INTERFACE(NGLSprite)

    static void create(NSmartPtr<ZVGLSpinner>& spinner, NGLRenderManager* renderManager);

    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void render(const NGLRenderInfo* info) override;
    void applyVisible(bool visible) override;

    float angle() const { return m_angle; }

private:
    float m_angle = 0;
};
