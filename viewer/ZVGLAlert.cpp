/*
 * Puts a question to the user and reports the answer. show sets the text, packs the button title
 * into a copy of the style and starts the fade; applyStyle draws the button images from that
 * style, and layoutInRect sizes the alert around text and button. A click reaches clicked, and the
 * end of a fade reaches fadeOutEnded through the run loop; both pass an answer code to
 * m_answerHandlers. m_active marks a showing that still waits: a click, a time-out or a show with
 * time-out 0 clears it, and hit testing and hover handling heed it.
 */
#include "viewer/ZVGLAlert.h"

#include <algorithm>
#include <cmath>

#include "CvShared/core/NNumber.h"
#include "ngl/NGLEvent.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/imaging/NBitmapCanvas.h"

namespace {

template <class T> T* as(NObject* value)
{
    return value != nullptr ? queryInterfaceAs<T>(value) : nullptr;
}

// A missing entry, or one that is not a colour, gives the default, fully opaque.
NSmartPtr<NColor> colorOr(NDictionary* style, const char* key, uint32_t r, uint32_t g, uint32_t b)
{
    NSmartPtr<NObject> value = style->objectForKey(NString::stringWithUTF8String(key));
    if (NColor* color = as<NColor>(value.get()))
        return NSmartPtr<NColor>(color);
    return NColor::colorWithRGBA(r, g, b, 255);
}

} // namespace

void ZVGLAlert::create(NSmartPtr<ZVGLAlert>& alert, NGLRenderManager* renderManager)
{
    alert = nMake<ZVGLAlert>();
    alert->initWithRenderManager(renderManager);
}

ZVGLAlert::ZVGLAlert()
{
    // Set in the constructor because initWithRenderManager ends with a layout that already reads
    // both.
    m_margin = { 0, 0, 0, 10 };
    m_textScale = 1.0f;
}

ZVGLAlert::~ZVGLAlert()
{
    m_answerHandlers.destroy();
    m_animationObservers.removeTarget(this);
    // The buttons are public and shared, so they may outlive the alert; their click handlers must
    // not go on pointing at it. They are null if initWithRenderManager never ran.
    for (NGLButton* button : { m_yesButton.get(), m_closeButton.get() }) {
        if (button != nullptr)
            button->m_clickHandlers.removeTarget(this);
    }
    m_closeButton = nullptr;
    m_yesButton = nullptr;
    m_disabledFaceLabel = m_hoveredFaceLabel = m_pushedFaceLabel = m_normalFaceLabel = nullptr;
}

void ZVGLAlert::initWithRenderManager(NGLRenderManager* renderManager)
{
    ZVGLNotifier::initWithRenderManager(renderManager);
    m_label->applyFont(NFont::defaultBoldFont(12));
    // These labels are not added as children: face uses them as drawing surfaces for the button
    // images, one for each state.
    for (NSmartPtr<ZVGLRoundedRectLabel>* face :
        { &m_normalFaceLabel, &m_pushedFaceLabel, &m_hoveredFaceLabel, &m_disabledFaceLabel }) {
        ZVGLRoundedRectLabel::create(*face, renderManager);
        (*face)->applyFont(NFont::defaultBoldFont(12));
        (*face)->applyTextOption(true);
        (*face)->m_cornerRadius = 5.0f;
    }
    NGLButton::create(m_yesButton, renderManager);
    m_yesButton->m_clickHandlers.add(this, &ZVGLAlert::clicked);
    m_yesButton->m_capturesPointer = false;
    addChildNow(m_yesButton);
    NGLButton::create(m_closeButton, renderManager);
    m_closeButton->m_clickHandlers.add(this, &ZVGLAlert::clicked);
    m_closeButton->applyVisible(false);
    m_closeButton->m_capturesPointer = false;
    addChildNow(m_closeButton);
    m_animationObservers.add(this, &ZVGLAlert::animationEnded);
    // Comes last, since layoutInRect uses both buttons without a null check.
    layoutInRect({ 0, 0, 1, 1 }, 0);
}

void ZVGLAlert::show(NString* text, NString* buttonTitle, NDictionary* style, double timeout, bool textIsMarkup)
{
    m_active = true;
    if (textIsMarkup)
        m_label->setMarkup(text);
    else
        m_label->setPlainText(text);
    // The caller's dictionary stays as it was.
    NSmartPtr<NMutableDictionary> copy = NMutableDictionary::dictionary();
    if (style != nullptr) {
        NSmartPtr<NObject> mutableCopy = style->mutableCopy();
        if (auto* copied = as<NMutableDictionary>(mutableCopy.get()))
            copy = NSmartPtr<NMutableDictionary>(copied);
    }
    // The title travels inside the style, so applyStyle gets it together with the colours. It
    // replaces a yesButtonTitle the caller may have put there.
    copy->setObject(buttonTitle, NSTR("yesButtonTitle"));
    setStyle(copy);
    m_timeout = timeout;
    if (timeout > 0) {
        showFor(kFade, float(timeout), kFade);
    } else if (timeout < 0) {
        show(kFade);
    } else {
        // With m_active cleared first, the end of this fade is not reported as a time-out.
        m_active = false;
        hide(kFade);
    }
}

void ZVGLAlert::applyStyle(NDictionary* style)
{
    ZVGLNotifier::applyStyle(style);
    if (style == nullptr)
        return;
    NSmartPtr<NString> title(as<NString>(style->objectForKey(NSTR("yesButtonTitle")).get()));
    NSmartPtr<NColor> normal = colorOr(style, "normalButtonBackground", 0x72, 0x72, 0x72);
    NSmartPtr<NColor> pushed = colorOr(style, "pushedButtonBackground", 0x92, 0x92, 0x92);
    NSmartPtr<NColor> hovered = colorOr(style, "hoveredButtonBackground", 0x82, 0x82, 0x82);
    NSmartPtr<NColor> disabled = colorOr(style, "disabledButtonBackground", 0x54, 0x54, 0x54);
    NSmartPtr<NColor> textColor = colorOr(style, "textColor", 255, 255, 255);
    NSmartPtr<NColor> disabledText = colorOr(style, "disabledTextColor", 0x72, 0x72, 0x72);
    // An absent entry leaves the button enabled.
    NNumber* enabled = as<NNumber>(style->objectForKey(NSTR("yesButtonEnabled")).get());

    // face returns the label's own bitmap, not a copy, so each state draws in a label of its own.
    m_yesButton->applyNormalImage(face(title, textColor, normal, m_normalFaceLabel), false);
    m_yesButton->applyPushedImage(face(title, textColor, pushed, m_pushedFaceLabel), false);
    m_yesButton->applyHoveredImage(face(title, textColor, hovered, m_hoveredFaceLabel), false);
    m_yesButton->setDisabledImage(face(title, disabledText, disabled, m_disabledFaceLabel), false);
    m_yesButton->applyEnabled(enabled == nullptr || enabled->boolValue());
    m_closeButton->setNormalImage(cross(textColor, normal), false);
    m_closeButton->setPushedImage(cross(textColor, pushed), false);
    m_closeButton->setHoveredImage(cross(textColor, hovered), false);
}

// Leaves 5 free at the left and right of the caption and 3 above and below: a 40 by 14 text gives
// a 50 by 20 face. Frame, text and colours must be in place before drawNow paints them.
NSmartPtr<NBitmap> ZVGLAlert::face(
    NString* caption, NColor* captionColor, NColor* background, ZVGLRoundedRectLabel* label)
{
    label->applyText(caption);
    NSize size = label->textSize();
    label->applyFrameOffscreen({ 0, 0, size.width + 10, size.height + 6 });
    label->applyTextRect({ 5, 3, size.width, size.height });
    label->applyTextColor(captionColor);
    label->applyBackgroundColor(background);
    label->drawNow();
    return NSmartPtr<NBitmap>(label->storedBitmap());
}

// At content scale 2 the bitmap is 32 pixels square, the circle has radius 16, and the arms reach
// 8 * 0.707 = 5.66 from the centre on each axis, from 10.34 to 21.66. Null when the bitmap cannot
// be created or sized.
NSmartPtr<NBitmap> ZVGLAlert::cross(NColor* crossColor, NColor* circleColor)
{
    auto S = int64_t(16 * m_contentScale);
    NSmartPtr<NBitmap> bitmap = NBitmap::createPlatformBitmap(kNBitmapFormatBGRA32, nullptr);
    if (bitmap == nullptr || bitmap->setSize(S, S) != 0)
        return nullptr;
    bitmap->lock();
    if (NSmartPtr<NBitmapCanvas> canvas = NBitmapCanvas::create(bitmap)) {
        float c = float(S) / 2, r = float(S) / 4;
        const float k = 0.70710678f;
        canvas->clear(NColor::clearColor());
        canvas->setFillColor(circleColor);
        canvas->fillCircle(c, c, c);
        canvas->setStrokeColor(crossColor);
        canvas->setLineWidth(3.0f);
        canvas->drawLine(c + k * r, c + k * r, c - k * r, c - k * r);
        canvas->drawLine(c - k * r, c + k * r, c + k * r, c - k * r);
    }
    bitmap->unlock();
    return bitmap;
}

// Stacks upwards from the bottom: padding, button, a gap of 10, message, padding. With a 200 by 30
// text, a 50 by 20 button, paddings of 10 and text scale 1, W is 220 and H is 80; the message goes
// to (10, 40), the button to (85, 10) and the close button to (204, 59).
void ZVGLAlert::layoutInRect(const NRect& container, uint32_t)
{
    NSize text = m_label->textSizeInBox({ container.width * 2 / 3, 1000000 });
    double tw = text.width, th = text.height;
    double bw = 0, bh = 0;
    if (NBitmap* image = m_yesButton->storedImage(NGLButton::kNormal, false)) {
        // The image size is in pixels; this ratio turns it into layout units, and without a
        // content scale it is taken unchanged.
        double r = m_contentScale > 0 ? double(m_imageScale) / double(m_contentScale) : 1;
        NIntSize pixels = image->size();
        bw = std::trunc(double(pixels.width) * r);
        bh = std::trunc(double(pixels.height) * r);
    }
    double t = m_textScale;
    double pl = m_padding[kLeft] * t, pr = m_padding[kRight] * t, pb = m_padding[kBottom] * t;
    double pt = m_padding[kTop] * t;
    double W = std::max(tw, bw) + pl + pr;
    double H = th + bh + 10 + pb + pt;
    bool fitsX = true, fitsY = true;
    paintBackground(W, H, fitsX, fitsY);

    NRect message { std::trunc((W - tw) / 2), std::trunc(pb + bh + 10), std::trunc(tw), std::trunc(th) };
    m_label->applyFrame(&message);
    NRect button { std::trunc((W - bw) / 2), std::trunc(pb), bw, bh };
    m_yesButton->applyFrame(&button);
    NRect close { std::trunc(W - 16), std::trunc(H - 20.8), 16, 16 };
    m_closeButton->applyFrame(&close);
    NPoint origin;
    // The children's frames are set in any case, the alert's own just when placed yields an
    // origin.
    if (placed(m_position, m_margin, { container.width, container.height }, { W, H }, origin)) {
        NRect own { origin.x, origin.y, W, H };
        applyFrame(&own);
    }
}

void ZVGLAlert::animateCloseButton(float from, float to, float duration, float delay)
{
    if (m_renderManager == nullptr)
        return;
    m_renderManager->requestAnimatedPropertyChange(m_closeButton, NNumber::numberWithFloat(from),
        NNumber::numberWithFloat(to), kAlphaKey, false, true, NGLAnimationCurve(), duration, delay);
}

void ZVGLAlert::clicked(NGLControl* button)
{
    // A handler may drop the last reference to the alert.
    NSmartPtr<ZVGLAlert> keep(this);
    // Cleared before the handlers run and the fade-out starts, so that its end does not count as a
    // time-out as well.
    m_active = false;
    int32_t code = button == m_yesButton.get() ? kAnswerYes : kAnswerClosed;
    m_answerHandlers.invokeAll(this, code);
    // Shown until answered, the alert has no fade-out: it goes at once.
    float fade = std::max(0.0f, m_fadeOutDuration);
    hide(fade);
    animateCloseButton(1, 0, fade, 0);
}

// Moves the check to the run loop instead of answering inside the observer call. The captured
// reference keeps the alert alive until then.
void ZVGLAlert::animationEnded(NGLObject*, uint32_t key)
{
    NSmartPtr<ZVGLAlert> keep(this);
    auto alert = NSmartPtr<ZVGLAlert>(this);
    NSmartPtr<NSelector> later = NSelector::withFunction([alert, key] { alert->fadeOutEnded(key); });
    NSelector::performOnRunLoop(later, nullptr, false);
}

// A time-out is a finished fade to 0 of an alert that still waits. A fade-in ends at a nonzero
// alpha, and a click or a withdrawal has already cleared m_active.
void ZVGLAlert::fadeOutEnded(uint32_t key)
{
    // A later showing that already runs its own fade starts from alpha 0 too: that is no time-out.
    if (key != kAlphaKey || !m_active || alpha() != 0 || hasPendingAnimation(kAlphaKey))
        return;
    m_active = false;
    NSmartPtr<ZVGLAlert> keep(this);
    m_answerHandlers.invokeAll(this, kAnswerTimedOut);
}

void ZVGLAlert::handleEvent(NGLHiLevelEvent* event)
{
    if (!m_active || event == nullptr || queryInterfaceAs<NGLHoverEvent>(event) == nullptr)
        return;
    if (event->phase != NGLHoverEvent::Exited) {
        holdOpaque();
        // Made visible first, because the button starts hidden and render hides it again after
        // each complete fade-out.
        if (m_renderManager != nullptr)
            m_renderManager->requestPropertyChange(m_closeButton, NNumber::numberWithBool(true), kVisibleKey);
        animateCloseButton(0, 1, kFade, 0);
        return;
    }
    NPoint at = event->location;
    // An exit whose location still lies within the alert does not count as leaving.
    if (containsPoint(&at))
        return;
    if (alpha() == 1.0f && m_fadeOutDuration > 0) {
        animateCloseButton(1, 0, kFade, 0);
        // The fade-out is requested anew with m_timeout as its delay, so the whole waiting time
        // runs again once the pointer has left.
        requestAlpha(1, 0, NGLAnimationCurve(), m_fadeOutDuration, float(m_timeout));
    }
}

// After an answer the alert takes no more hits, even while it is still fading out.
bool ZVGLAlert::containsPoint(const NPoint* windowPoint)
{
    return m_active && ZVGLNotifier::containsPoint(windowPoint);
}

void ZVGLAlert::render(const NGLRenderInfo* info)
{
    ZVGLNotifier::render(info);
    // The animation check is needed because a fade-in also begins at alpha 0.
    if (!isAnimatingProperty(kAlphaKey) && m_alpha == 0)
        m_closeButton->applyVisible(false);
}

// The close button is left out, since hovering animates its alpha separately. The yes button is
// null until the base initialiser has returned.
void ZVGLAlert::applyAlpha(float alpha)
{
    ZVGLNotifier::applyAlpha(alpha);
    if (m_yesButton != nullptr)
        m_yesButton->applyAlpha(alpha);
}
