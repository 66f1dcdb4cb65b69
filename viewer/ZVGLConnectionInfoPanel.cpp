/*
 * Lays out and fades a card made of an icon, three labels and a copy button. The panel's own
 * setters go through request to setProperty, which just stores the values; layoutInRect puts them
 * to use, so it has to run after a change. The setters for icon, texts and fonts go straight to
 * the children. show, hide and showTimed animate the panel's alpha, applyAlpha hands it on to the
 * children, and render makes the panel invisible once it has faded out.
 */
#include "viewer/ZVGLConnectionInfoPanel.h"

#include <algorithm>
#include <cmath>

#include "CvShared/core/NNumber.h"
#include "CvShared/text/NLocalization.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/imaging/NBitmapCanvas.h"
#include "ngl/widgets/NGLWidgetValues.h"
#include "viewer/ZVGLShaderCreator.h"

namespace {

constexpr uint32_t kUnitSquareFormat = 2;

template <class T> T* as(NObject* value)
{
    return value != nullptr ? queryInterfaceAs<T>(value) : nullptr;
}

NGLAnimationCurve powerCurve()
{
    NGLAnimationCurve curve;
    curve.type = NGLAnimationCurve::Power;
    return curve;
}

} // namespace

void ZVGLConnectionInfoPanel::create(NSmartPtr<ZVGLConnectionInfoPanel>& panel, NGLRenderManager* renderManager)
{
    panel = nMake<ZVGLConnectionInfoPanel>();
    panel->initWithRenderManager(renderManager);
}

NSmartPtr<NString> ZVGLConnectionInfoPanel::copyTitle()
{
    return NLocalizedString("Copy to pasteboard", "[Mac] Renderer View - connection info panel");
}

void ZVGLConnectionInfoPanel::initWithRenderManager(NGLRenderManager* renderManager)
{
    NGLLayer::initWithRenderManager(renderManager);
    NGLSprite::create(m_icon, renderManager);
    m_icon->setVertexFormat(kUnitSquareFormat);
    m_icon->setEffectType(kZVGLFaceEffect);
    NGLTextLabel::create(m_titleLabel, renderManager);
    m_titleLabel->applyFont(NFont::defaultFont(12));
    m_titleLabel->applyTextColor(NColor::colorWithRGBA(255, 255, 255, 255));
    NGLTextLabel::create(m_subtitleLabel, renderManager);
    m_subtitleLabel->applyFont(NFont::defaultFont(9));
    m_subtitleLabel->applyTextColor(NColor::colorWithRGBA(255, 255, 255, 255));
    NGLTextLabel::create(m_detailsLabel, renderManager);
    m_detailsLabel->applyFont(NFont::defaultFont(9));
    m_detailsLabel->applyTextColor(NColor::colorWithRGBA(127, 127, 127, 255));
    m_detailsLabel->applyAlignment(0);
    NGLButton::create(m_copyButton, renderManager);
    for (NGLSceneObject* child : std::initializer_list<NGLSceneObject*> {
             m_icon.get(), m_titleLabel.get(), m_subtitleLabel.get(), m_detailsLabel.get(), m_copyButton.get() })
        addChildNow(child);
    applyVisible(false);
    // Called after the children exist, so that they start transparent too.
    applyAlpha(0);
}

bool ZVGLConnectionInfoPanel::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    case kBackgroundBitmapKey:
        m_backgroundBitmap = as<NBitmap>(value);
        return true;
    case kMarginsKey: {
        NGLMarginValue* margins = as<NGLMarginValue>(value);
        // Null or a value of another type sets all four margins to 0; it does not bring back the
        // initial ones.
        m_margins = margins != nullptr ? margins->value() : std::array<double, 4> {};
        return true;
    }
    case kIconSizeKey: {
        NNumber* number = as<NNumber>(value);
        m_iconSize = number != nullptr ? number->doubleValue() : 0;
        return true;
    }
    case kInnerSpacingKey: {
        NNumber* number = as<NNumber>(value);
        m_innerSpacing = number != nullptr ? number->doubleValue() : 0;
        return true;
    }
    default:
        return NGLLayer::setProperty(value, key);
    }
}

// Works upwards from the bottom: details, then a row with the icon and, beside it, the subtitle at
// the lower edge and the title at the upper one. With spacing 10, icon 28, title 100 by 15,
// subtitle 80 by 11, details 120 by 11 and a 20 by 20 button, the row starts at y 31, the texts at
// x 43 and the title at y 44; W is 20 + max(150, 133) = 170 and H is 69.
void ZVGLConnectionInfoPanel::layoutInRect(const NRect& r)
{
    if (m_backgroundBitmap == nullptr)
        return;
    double p = m_innerSpacing;
    double s = m_iconSize * m_textScale;
    bool hasIcon = m_icon->storedBitmap() != nullptr;
    double ic = hasIcon ? s : 0;
    NSize title = m_titleLabel->textSize(), subtitle = m_subtitleLabel->textSize(),
          details = m_detailsLabel->textSize();
    double tw = title.width, th = title.height, sw = subtitle.width, sh = subtitle.height;
    double dw = details.width, dh = details.height;
    NIntSize button = m_copyButton->storedBitmap() != nullptr ? m_copyButton->bitmapSizeInPoints() : NIntSize {};
    double bw = double(button.width), bh = double(button.height);
    // Height of the icon row: the icon size when there is an icon or both texts, the height of the
    // single text when there is just one, and 0 when the row is empty.
    double U = hasIcon ? s : (th > 0 && sh > 0 ? s : (th > 0 ? th : (sh > 0 ? sh : 0)));

    auto apply = [](NGLSprite* sprite, double x, double y, double w, double h) {
        NRect frame { std::trunc(x), std::trunc(y), std::trunc(w), std::trunc(h) };
        sprite->applyFrame(&frame);
    };
    apply(m_detailsLabel, p, p, dw, dh);
    // An empty details line takes its gap with it, so the icon row moves down to the bottom
    // spacing.
    double y1 = p + dh + (dh > 0 ? p : 0);
    apply(m_icon, p, y1, ic, ic);
    double xt = p + ic + (ic > 0 ? p / 2 : 0);
    apply(m_subtitleLabel, xt, y1, sw, sh);
    apply(m_titleLabel, xt, y1 + U - th, tw, th);

    double W = 2 * p
        + std::max(dw + (bw > 0 ? p + bw : 0), ic + (ic > 0 ? p / 2 : 0) + std::max(tw, sw));
    double H = U + 2 * p + dh + (dh > 0 ? p : 0);
    NIntSize pixels = m_backgroundBitmap->size();
    double scale = m_contentScale > 0 ? double(m_contentScale) : 1;
    // The panel never gets smaller than its background picture, whose pixels are converted first:
    // 120 pixels at content scale 2 demand at least 60.
    W = std::max(W, std::round(double(pixels.width) / scale));
    H = std::max(H, std::round(double(pixels.height) / scale));
    // Right-aligned, so it has to wait until W is final.
    NRect buttonFrame { std::trunc(W - bw - p), std::trunc(p), bw, bh };
    m_copyButton->applyFrame(&buttonFrame);
    // Index 1 is the right margin and index 2 the bottom one, in the order setMargins packs them.
    NRect own { r.x + r.width - W - m_margins[1], r.y + m_margins[2], W, H };
    applyFrame(&own);
}

void ZVGLConnectionInfoPanel::render(const NGLRenderInfo* info)
{
    NGLLayer::render(info);
    // hide animates just the alpha; the panel becomes invisible here, after the animation has
    // ended at 0.
    if (!isAnimatingProperty(kAlphaKey) && m_alpha == 0)
        applyVisible(false);
}

void ZVGLConnectionInfoPanel::applyAlpha(float alpha)
{
    NGLLayer::applyAlpha(alpha);
    for (NGLSprite* child : std::initializer_list<NGLSprite*> {
             m_icon.get(), m_titleLabel.get(), m_subtitleLabel.get(), m_detailsLabel.get(), m_copyButton.get() }) {
        // The children are null until initWithRenderManager has created them.
        if (child != nullptr)
            child->applyAlpha(alpha);
    }
}

void ZVGLConnectionInfoPanel::drawContent(const NRect*, NBitmapCanvas* canvas)
{
    if (canvas == nullptr || m_backgroundBitmap == nullptr)
        return;
    m_backgroundBitmap->lock();
    canvas->drawStretchedBitmap(m_backgroundBitmap, 0.5, 0.5, 0, 0);
    m_backgroundBitmap->unlock();
}

// Without a render manager there is nobody to pass the change on, so the value is stored at once
// on the calling thread.
void ZVGLConnectionInfoPanel::request(NObject* value, uint32_t key)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, value, key);
    else
        setProperty(value, key);
}

void ZVGLConnectionInfoPanel::setBackgroundBitmap(NBitmap* bitmap)
{
    request(bitmap, kBackgroundBitmapKey);
}

void ZVGLConnectionInfoPanel::setMargins(double left, double right, double bottom, double top)
{
    request(NGLMarginValue::create(std::array<double, 4> { left, right, bottom, top }), kMarginsKey);
}

void ZVGLConnectionInfoPanel::setIconSize(double size)
{
    request(NNumber::numberWithDouble(size), kIconSizeKey);
}

void ZVGLConnectionInfoPanel::setInnerSpacing(double spacing)
{
    request(NNumber::numberWithDouble(spacing), kInnerSpacingKey);
}

// This and the following setters use the children without a null check, so initWithRenderManager
// must have run before.
void ZVGLConnectionInfoPanel::setIcon(NBitmap* bitmap)
{
    m_icon->setBitmap(bitmap);
}

void ZVGLConnectionInfoPanel::setTitle(NString* text)
{
    m_titleLabel->setText(text);
}

void ZVGLConnectionInfoPanel::setSubtitle(NString* text)
{
    m_subtitleLabel->setText(text);
}

void ZVGLConnectionInfoPanel::setDetails(NString* text)
{
    m_detailsLabel->setText(text);
}

void ZVGLConnectionInfoPanel::setTitleFont(NFont* font)
{
    m_titleLabel->setFont(font);
}

void ZVGLConnectionInfoPanel::setSubtitleFont(NFont* font)
{
    m_subtitleLabel->setFont(font);
}

void ZVGLConnectionInfoPanel::setDetailsFont(NFont* font)
{
    m_detailsLabel->setFont(font);
}

void ZVGLConnectionInfoPanel::show(float duration)
{
    if (m_renderManager == nullptr)
        return;
    // Needed before the fade, because the panel starts invisible and render makes it so again
    // after each fade-out.
    setVisible(true);
    m_renderManager->requestAnimatedPropertyChange(this, NNumber::numberWithFloat(0), NNumber::numberWithFloat(1),
        kAlphaKey, false, true, powerCurve(), duration, 0);
}

void ZVGLConnectionInfoPanel::hide(float duration)
{
    if (m_renderManager == nullptr)
        return;
    m_renderManager->requestAnimatedPropertyChange(this, NNumber::numberWithFloat(1), NNumber::numberWithFloat(0),
        kAlphaKey, false, true, powerCurve(), duration, 0);
}

// The knots are the points where the hold begins and ends, as shares of the whole time. For 0.25,
// 4.5 and 0.25 the total is 5, the shares are 0.05 and 0.95, and the result is 3276 and 62258. The
// early return avoids a division by 0, and the clamp keeps the products within 16 bits even if a
// single duration is negative.
std::array<uint16_t, 2> ZVGLConnectionInfoPanel::timedKnots(float fadeIn, float hold, float fadeOut)
{
    float total = fadeIn + hold + fadeOut;
    if (total <= 0)
        return { 0, 0 };
    return { uint16_t(std::clamp(fadeIn / total, 0.0f, 1.0f) * 65535),
        uint16_t(std::clamp((fadeIn + hold) / total, 0.0f, 1.0f) * 65535) };
}

void ZVGLConnectionInfoPanel::showTimed(float fadeIn, float hold, float fadeOut)
{
    if (m_renderManager == nullptr)
        return;
    setVisible(true);
    std::array<uint16_t, 2> knots = timedKnots(fadeIn, hold, fadeOut);
    // One animation spans fade-in, hold and fade-out, with the knots dividing its time, so no
    // second request has to be timed for the disappearance.
    m_renderManager->requestAnimatedPropertyChange(this, NNumber::numberWithFloat(1), NNumber::numberWithFloat(0),
        kAlphaKey, false, true, NGLAnimationCurve::dipAndReturn(knots[0], knots[1]), fadeIn + hold + fadeOut, 0);
}
