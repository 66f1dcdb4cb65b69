// A question inside the viewer's scene: a notice with a message, one affirmative button and a round close
// button that appears while the pointer is over it. It waits for a click or disappears after a time-out;
// its one answer goes to the answer handlers: 0 the button, -3 the close button, -2 faded out unanswered.
#pragma once

#include <cstdint>

#include "ngl/widgets/NGLControl.h"
#include "viewer/ZVGLNotifier.h"
#include "viewer/ZVGLRoundedRectLabel.h"

class ZVGLAlert : public ZVGLNotifier {
    N_CLASS_NAME(ZVGLAlert)
public:
    N_QUERY_INTERFACE(ZVGLNotifier)

    enum Answer : int32_t { kAnswerYes = 0, kAnswerTimedOut = -2, kAnswerClosed = -3 };
    static constexpr float kFade = 0.25f;

    static void create(NSmartPtr<ZVGLAlert>& alert, NGLRenderManager* renderManager);

    ZVGLAlert();
    ~ZVGLAlert() override;

    void initWithRenderManager(NGLRenderManager* renderManager) override;
    void render(const NGLRenderInfo* info) override;
    void handleEvent(NGLHiLevelEvent* event) override;
    bool containsPoint(const NPoint* windowPoint) override;
    void applyAlpha(float alpha) override;
    void layoutInRect(const NRect& container, uint32_t flags) override;
    void applyStyle(NDictionary* style) override;

    using ZVGLNotifier::show;
    // Main thread. A time-out above 0 shows the question for that long, below 0 until answered, and 0
    // withdraws a showing one without an answer. The text is link markup when it is the system's own;
    // text from elsewhere is shown as it is.
    void show(NString* text, NString* buttonTitle, NDictionary* style, double timeout, bool textIsMarkup = true);

    // Render side: a button face and the close cross, painted on the CPU.
    NSmartPtr<NBitmap> face(NString* caption, NColor* captionColor, NColor* background, ZVGLRoundedRectLabel* label);
    NSmartPtr<NBitmap> cross(NColor* crossColor, NColor* circleColor);

    bool active() const { return m_active; }
    double timeout() const { return m_timeout; }

    NSmartPtr<ZVGLRoundedRectLabel> m_normalFaceLabel, m_pushedFaceLabel, m_hoveredFaceLabel, m_disabledFaceLabel;
    NSmartPtr<NGLButton> m_yesButton;
    NSmartPtr<NGLButton> m_closeButton;
    // (alert, answer code).
    NSelectorList<ZVGLAlert*, int32_t> m_answerHandlers;

private:
    void clicked(NGLControl* button);
    void animationEnded(NGLObject* object, uint32_t key);
    void fadeOutEnded(uint32_t key);
    void animateCloseButton(float from, float to, float duration, float delay);

    double m_timeout = 0;
    bool m_active = false;
};
