// The overlay render tree drawn after every other tree: tooltips of controls, the status and
// frames-per-second corner labels and further overlay objects. It keeps the view state others read (the
// view and content frames, the pointer). It never clears what the other trees drew.
#pragma once

#include <array>
#include <string>

#include "CvShared/core/NGeometry.h"
#include "ngl/NGLRenderTree.h"
#include "ngl/imaging/NColor.h"
#include "ngl/imaging/NFont.h"

class NGLControl;
class NGLTextLabel;

class NGLNotifierRenderer : public NGLRenderTree {
    N_CLASS_NAME(NGLNotifierRenderer)
public:
    N_QUERY_INTERFACE(NGLRenderTree)

    enum Key : uint32_t {
        kTooltipLabelKey = 29,
        kTooltipFadeInKey = 30,
        kTooltipHoldKey = 31,
        kTooltipFadeOutKey = 32,
        kTooltipControlKey = 33,
        // Reads true only while a request of it is pending: for a while after a tooltip was hidden.
        kRecentlyHiddenKey = 34,
        // Only the timer of a notice: an animation of it runs while the notice fades in.
        kNoticeTimerKey = 35,
        kViewFrameKey = 36,
        kContentFrameKey = 37,
        kSpacingKey = 38,
        kMarginsKey = 39,
        kPointerKey = 40,
    };
    // Where a notice (and the status text) stands.
    enum NoticePosition : uint32_t { kCentre = 0, kLowerRight = 1, kUpperRight = 2, kUnmoved = 3, kUpperLeft = 4 };

    // The frame of the hosting view, in points: the viewport of root trees without a frame buffer.
    static void setViewFrame(NGLNotifierRenderer* renderer, const NRect& frame);

    NGLNotifierRenderer();
    ~NGLNotifierRenderer() override;

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    void initWithRenderManager(NGLRenderManager* renderManager) override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void render(const NGLRenderInfo* info) override;
    void applyContentScale(float scale) override;
    void applyImageScale(float scale) override;
    void applyTextScale(float scale) override;
    void applyFrame(const NRect* frame) override;
    virtual void showStatusText(NString* text);

    // Further overlay objects, updated and drawn after the tree (render side).
    void addNotifier(NGLSceneObject* notifier);

    // Tooltips: shown after tooltipDelay, or at once right after another one was shown or hidden.
    void showTooltip(NGLControl* control);
    void hideTooltip(NGLControl* control);
    void refreshTooltip(NGLControl* control);
    void setTooltipsHidden(bool hidden);
    NSmartPtr<NGLControl> currentTooltipControl();
    NGLControl* tooltipControl() const { return m_tooltipControl.get(); }
    NGLTextLabel* tooltipLabel() const { return m_tooltipLabel.get(); }
    NGLTextLabel* fpsLabel();

    // A transient notice: text and/or image faded in, held and faded out (seconds); a new one during the
    // fade-in of the last only moves its fade-out.
    void showNotice(
        NBitmap* background, NBitmap* image, NString* text, uint32_t position, float fadeIn, float hold, float fadeOut);
    void hideNotice(float fadeOut);
    void setNoticeFont(NFont* font);
    float spacing();
    void setSpacing(float spacing);
    // Left, right, bottom (y = 0) and top distances from the edges.
    void setMargins(float left, float right, float bottom, float top);
    NGLTextLabel* noticeLabel() const { return m_noticeLabel.get(); }
    NGLSprite* noticeImage() const { return m_noticeImage.get(); }
    NGLTextLabel* statusLabel() const { return m_statusLabel.get(); }
    float tooltipDelay() const { return m_tooltipDelay; }

    // The counter's text, "FPS: %.1f", in its corner label.
    void showFPS(float fps);
    bool showsFPS() const { return m_fpsShown; }
    // Also shows or hides the counter's label once it exists.
    void setShowsFPS(bool shown);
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
    void showTooltipNow(NGLControl* control);
    void hideTooltipNow(bool remember);
    void layoutTooltip(NGLControl* control);
    void placeCorner(NGLTextLabel* label);
    NSmartPtr<NGLTextLabel> makeCornerLabel();
    float currentFloat(uint32_t key, float stored);

    NSmartPtr<NMutableArray> m_notifiers;
    NSmartPtr<NColor> m_tooltipColor = NColor::colorWithRGBA(255, 255, 199, 255);
    float m_tooltipFadeIn = 0;
    float m_tooltipHold = 10;
    float m_tooltipFadeOut = 1;
    float m_tooltipDelay = 1;
    float m_tooltipFontSize = 12;
    float m_tooltipMargin = 5;
    NSmartPtr<NGLTextLabel> m_tooltipLabel;
    NSmartPtr<NGLControl> m_tooltipControl;
    void placeNotice(const NSize& box);
    NSmartPtr<NGLSprite> m_noticeImage;
    NSmartPtr<NGLTextLabel> m_noticeLabel;
    NSmartPtr<NFont> m_noticeFont;
    uint32_t m_noticePosition = kCentre;
    double m_noticeTextHeight = 0;
    float m_spacing = 10;
    std::array<float, 4> m_margins {};
    NSmartPtr<NGLTextLabel> m_statusLabel;
    NSmartPtr<NGLTextLabel> m_fpsLabel;
    NRect m_viewFrame {};
    NRect m_contentFrame {};
    NPoint m_pointer {};
    bool m_fpsShown = false;
    std::string m_fpsText;
};
