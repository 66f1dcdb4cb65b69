/*
 * Draws overlay objects on top of the finished scene: one tooltip, a transient notice, two corner
 * labels and a list of added notifiers. Calls such as showTooltip, setMargins and
 * setPointerPosition only queue a property change with the render manager; setProperty later
 * applies it and, for the tooltip control, goes on to lay out and fade the label. Methods ending
 * in Now, and the apply methods, work on the stored members directly, while the current methods
 * ask the render manager first, so that they also see requests still waiting. Without a render
 * manager the queued calls do nothing.
 */
#include "ngl/NGLNotifierRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "CvShared/core/NNumber.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLValues.h"
#include "ngl/imaging/NBitmapCanvas.h"
#include "ngl/widgets/NGLControl.h"
#include "ngl/widgets/NGLTextLabel.h"

namespace {

// Each step of a tooltip request replaces a pending one, so that only the last hover counts.
constexpr bool kReplacePending = true;
// Seconds for which the request made by hideTooltipNow stays pending. While it waits,
// kRecentlyHiddenKey reads true and showTooltip skips its delay; once it is applied, setProperty
// ignores it and the key reads false again.
constexpr float kHiddenGrace = 0.5f;

// Null and objects that are not numbers give 0, so setting a duration or the spacing to null makes
// it zero and does not bring back the member's default.
float floatOf(NObject* value)
{
    auto* number = value != nullptr ? queryInterfaceAs<NNumber>(value) : nullptr;
    return number != nullptr ? number->floatValue() : 0.0f;
}

} // namespace

// Constructor and destructor are defined here, where NGLControl and NGLTextLabel are complete
// types; the header only forward-declares them, although its smart pointer members refer to them.
NGLNotifierRenderer::NGLNotifierRenderer() = default;
NGLNotifierRenderer::~NGLNotifierRenderer() = default;

// Static so that a caller may pass a null renderer, or one not yet given a render manager; both
// are ignored. The frame reaches m_viewFrame when setProperty applies kViewFrameKey.
void NGLNotifierRenderer::setViewFrame(NGLNotifierRenderer* renderer, const NRect& frame)
{
    if (renderer != nullptr && renderer->renderManager() != nullptr)
        renderer->renderManager()->requestPropertyChange(renderer, NGLRectValue::create(frame), kViewFrameKey);
}

void NGLNotifierRenderer::initWithRenderManager(NGLRenderManager* renderManager)
{
    setRenderManager(renderManager);
    // A mask of 0 selects no buffer for clearing, which keeps the picture of the trees drawn
    // before this one.
    m_clearMask = 0;
}

// Applies one property change. True means that the key was handled here, even if the value was of
// the wrong type and was replaced by a zero or ignored; unknown keys go to the base class.
bool NGLNotifierRenderer::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    case kTooltipLabelKey:
        m_tooltipLabel = value != nullptr ? queryInterfaceAs<NGLTextLabel>(value) : nullptr;
        return true;
    case kTooltipFadeInKey:
        m_tooltipFadeIn = floatOf(value);
        return true;
    case kTooltipHoldKey:
        m_tooltipHold = floatOf(value);
        return true;
    case kTooltipFadeOutKey:
        m_tooltipFadeOut = floatOf(value);
        return true;
    // This key carries two kinds of value. A control shows its tooltip; anything else hides the
    // current one. One key for both lets a hide request replace a show request that is still
    // waiting, and the reverse.
    case kTooltipControlKey: {
        if (auto* control = value != nullptr ? queryInterfaceAs<NGLControl>(value) : nullptr) {
            m_tooltipControl = control;
            showTooltipNow(control);
        } else {
            // A number's truth value becomes the remember argument: true opens the grace period in
            // which the next tooltip appears without delay. Null hides without it.
            auto* number = value != nullptr ? queryInterfaceAs<NNumber>(value) : nullptr;
            m_tooltipControl = nullptr;
            hideTooltipNow(number != nullptr && number->boolValue());
        }
        return true;
    }
    // Nothing is stored for these two keys. Their only meaning is whether a request or animation
    // of them is pending, but they must still answer true so that they do not reach the base
    // class.
    case kRecentlyHiddenKey:
    case kNoticeTimerKey:
        return true;
    case kSpacingKey:
        m_spacing = floatOf(value);
        return true;
    case kMarginsKey: {
        auto* margins = value != nullptr ? queryInterfaceAs<NGLVectorValue>(value) : nullptr;
        NGLVector4 v = margins != nullptr ? margins->value() : NGLVector4 {};
        // The vector's x, y, z, w hold left, right, bottom, top, the order in which setMargins
        // packs them and placeNotice unpacks them. A null or foreign value sets all four to 0.
        m_margins = { v.x, v.y, v.z, v.w };
        return true;
    }
    case kViewFrameKey: {
        auto* rect = queryInterfaceAs<NGLRectValue>(value);
        m_viewFrame = rect != nullptr ? rect->value() : NRect {};
        return true;
    }
    case kContentFrameKey: {
        auto* rect = queryInterfaceAs<NGLRectValue>(value);
        // Unlike the view frame, a value that is no rectangle leaves the last content frame and
        // the viewport as they were.
        if (rect == nullptr)
            return true;
        m_contentFrame = rect->value();
        NGLStateManager* sm = m_renderManager != nullptr ? m_renderManager->stateManager() : nullptr;
        // The frame is stored even when there is no state manager. The viewport takes whole
        // numbers, so fractions are cut off: a width of 800.7 becomes 800.
        if (sm != nullptr)
            sm->setViewport(int32_t(m_contentFrame.x), int32_t(m_contentFrame.y), int32_t(m_contentFrame.width),
                int32_t(m_contentFrame.height));
        return true;
    }
    case kPointerKey: {
        auto* point = queryInterfaceAs<NGLNPointValue>(value);
        m_pointer = point != nullptr ? point->value() : NPoint {};
        return true;
    }
    default:
        return NGLRenderTree::setProperty(value, key);
    }
}

NSmartPtr<NObject> NGLNotifierRenderer::getProperty(uint32_t key)
{
    switch (key) {
    case kTooltipLabelKey:
        return NSmartPtr<NObject>(static_cast<NObject*>(m_tooltipLabel.get()));
    case kTooltipFadeInKey:
        return NNumber::numberWithFloat(m_tooltipFadeIn);
    case kTooltipHoldKey:
        return NNumber::numberWithFloat(m_tooltipHold);
    case kTooltipFadeOutKey:
        return NNumber::numberWithFloat(m_tooltipFadeOut);
    case kTooltipControlKey:
        return NSmartPtr<NObject>(static_cast<NObject*>(m_tooltipControl.get()));
    case kRecentlyHiddenKey:
        // The stored value is constantly false; true can only come from a pending request, which
        // showTooltip reads through currentNumberValue.
        return NNumber::numberWithBool(false);
    case kSpacingKey:
        return NNumber::numberWithFloat(m_spacing);
    case kMarginsKey:
        return NGLVectorValue::create({ m_margins[0], m_margins[1], m_margins[2], m_margins[3] });
    case kViewFrameKey:
        return NGLRectValue::create(m_viewFrame);
    case kContentFrameKey:
        return NGLRectValue::create(m_contentFrame);
    case kPointerKey:
        return NGLNPointValue::create(m_pointer);
    default:
        return NGLRenderTree::getProperty(key);
    }
}

// Keeps the text in m_fpsText before asking for the label, so fpsText() is up to date even without
// a render manager. For example, 59.94 gives "FPS: 59.9". The label is placed after its text is
// set because its box is measured from that text.
void NGLNotifierRenderer::showFPS(float fps)
{
    char text[32];
    // snprintf cuts the text at the buffer's size, terminator included, so a huge value cannot
    // write past it.
    std::snprintf(text, sizeof text, "FPS: %.1f", double(fps));
    m_fpsText = text;
    NGLTextLabel* label = fpsLabel();
    if (label == nullptr)
        return;
    label->applyText(NString::stringWithUTF8String(text));
    label->applyVisible(m_fpsShown);
    placeCorner(label);
}

void NGLNotifierRenderer::setShowsFPS(bool shown)
{
    // The flag is kept even before the label exists; showFPS applies it to the label on each
    // update.
    m_fpsShown = shown;
    if (m_fpsLabel != nullptr)
        m_fpsLabel->setVisible(shown);
}

// Callers check m_renderManager first, since the label is created with it and used at once. The
// content scale is copied here because the label was not yet a child when the tree's scale was
// last applied.
NSmartPtr<NGLTextLabel> NGLNotifierRenderer::makeCornerLabel()
{
    NSmartPtr<NGLTextLabel> label;
    NGLTextLabel::create(label, m_renderManager);
    label->applyBackgroundColor(NColor::colorWithRGBA(255, 255, 255, 255));
    label->applyContentScale(m_contentScale);
    addChildNow(label);
    return label;
}

// Creates the label on first use and hides it, so that asking for it does not put an empty box on
// the screen. Null only while there is no render manager.
NGLTextLabel* NGLNotifierRenderer::fpsLabel()
{
    if (m_fpsLabel == nullptr && m_renderManager != nullptr) {
        m_fpsLabel = makeCornerLabel();
        m_fpsLabel->applyVisible(false);
    }
    return m_fpsLabel.get();
}

void NGLNotifierRenderer::showStatusText(NString* text)
{
    if (m_statusLabel == nullptr) {
        if (m_renderManager == nullptr)
            return;
        m_statusLabel = makeCornerLabel();
    }
    m_statusLabel->applyText(text);
    placeCorner(m_statusLabel);
}

// Puts the label 10 points from the left and just under the top edge; y grows upwards. With a
// height of 600 and a text of 60.4 by 14.2, the box is 70 by 24 at y = trunc(570.8) = 570, so its
// top is at 594. Call it again whenever the text or the bounds change.
void NGLNotifierRenderer::placeCorner(NGLTextLabel* label)
{
    if (label == nullptr)
        return;
    NSize size = label->textSize();
    double height = m_bounds.height;
    double width = std::trunc(size.width + 10.0);
    double boxHeight = std::trunc(size.height + 10.0);
    NRect frame { 10.0, std::trunc(height - size.height - 15.0), width, boxHeight };
    label->applyFrame(&frame);
    // A label without a font counts as size 0, which leaves the text rectangle's offset at 5.
    double pointSize = label->font() != nullptr ? double(label->font()->size()) : 0;
    label->applyTextRect({ 0, std::trunc(pointSize + 5.0), width, boxHeight });
}

void NGLNotifierRenderer::addNotifier(NGLSceneObject* notifier)
{
    if (notifier == nullptr)
        return;
    // The array is made with the first notifier, so the loops over it test for null. Duplicates
    // are not filtered: an object added twice is updated and drawn twice per frame.
    if (m_notifiers == nullptr)
        m_notifiers = nMake<NMutableArray>();
    m_notifiers->addObject(notifier);
}

NGLMatrix4 NGLNotifierRenderer::updateWorldTransform(const NGLPrepareInfo* info)
{
    // Notifiers are held apart from the tree's children, so they need their own pass here and in
    // render. Both passes use the same visibility test, so that what is drawn has had its
    // transform updated. The returned matrix is the tree's own.
    if (m_notifiers != nullptr) {
        for (uint64_t i = 0; i < m_notifiers->count(); ++i) {
            auto* notifier = queryInterfaceAs<NGLSceneObject>(m_notifiers->objectAtIndex(i).get());
            if (notifier != nullptr && notifier->isVisibleNow())
                notifier->updateWorldTransform(info);
        }
    }
    return NGLRenderTree::updateWorldTransform(info);
}

void NGLNotifierRenderer::render(const NGLRenderInfo* info)
{
    NGLRenderTree::render(info);
    if (m_notifiers == nullptr)
        return;
    for (uint64_t i = 0; i < m_notifiers->count(); ++i) {
        auto* notifier = queryInterfaceAs<NGLSceneObject>(m_notifiers->objectAtIndex(i).get());
        if (notifier != nullptr && notifier->isVisibleNow())
            notifier->render(info);
    }
}

// Runs apply on each notifier, hidden ones included, so that a notifier shown later already has
// the right scale.
template <class Apply> static void forNotifiers(NMutableArray* notifiers, Apply apply)
{
    if (notifiers == nullptr)
        return;
    for (uint64_t i = 0; i < notifiers->count(); ++i) {
        if (auto* notifier = queryInterfaceAs<NGLSceneObject>(notifiers->objectAtIndex(i).get()))
            apply(notifier);
    }
}

void NGLNotifierRenderer::applyContentScale(float scale)
{
    NGLRenderTree::applyContentScale(scale);
    forNotifiers(m_notifiers, [scale](NGLSceneObject* n) { n->applyContentScale(scale); });
}

void NGLNotifierRenderer::applyImageScale(float scale)
{
    NGLRenderTree::applyImageScale(scale);
    forNotifiers(m_notifiers, [scale](NGLSceneObject* n) { n->applyImageScale(scale); });
}

void NGLNotifierRenderer::applyTextScale(float scale)
{
    NGLRenderTree::applyTextScale(scale);
    forNotifiers(m_notifiers, [scale](NGLSceneObject* n) { n->applyTextScale(scale); });
}

void NGLNotifierRenderer::applyFrame(const NRect* frame)
{
    // The old frame is copied before the base class replaces it; comparing the two keeps an
    // unchanged frame from ending a visible tooltip.
    NRect before = this->frame();
    NGLRenderTree::applyFrame(frame);
    NRect after = this->frame();
    bool changed
        = before.x != after.x || before.y != after.y || before.width != after.width || before.height != after.height;
    if (changed && m_tooltipLabel != nullptr) {
        // A tooltip placed for the old frame could stand outside the new one.
        m_tooltipControl = nullptr;
        m_tooltipLabel->stopAnimationsNow();
        m_tooltipLabel->applyAlpha(0);
    }
    // The notice keeps its box size and is only anchored again to the new frame.
    if (changed && m_noticeLabel != nullptr) {
        NRect current = m_noticeLabel->currentFrame();
        placeNotice({ current.width, current.height });
    }
    // The corner labels hang from the top edge, so they follow the new height. This must come
    // after the base call, which supplies the bounds; a label not yet created is skipped.
    placeCorner(m_statusLabel);
    placeCorner(m_fpsLabel);
}

// ---- Notices

float NGLNotifierRenderer::spacing()
{
    return currentFloat(kSpacingKey, m_spacing);
}

void NGLNotifierRenderer::setSpacing(float spacing)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NNumber::numberWithFloat(spacing), kSpacingKey);
}

void NGLNotifierRenderer::setMargins(float left, float right, float bottom, float top)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NGLVectorValue::create({ left, right, bottom, top }), kMarginsKey);
}

void NGLNotifierRenderer::setNoticeFont(NFont* font)
{
    m_noticeFont = font;
}

// Places a box of the given size by m_noticePosition and the margins. With a 800 by 600 frame, a
// 200 by 50 box and margins of 10, kUpperRight gives x = 590 and y = 540. Centring ignores the
// margins.
void NGLNotifierRenderer::placeNotice(const NSize& box)
{
    if (m_noticeLabel == nullptr)
        return;
    NRect current = m_noticeLabel->currentFrame();
    NRect own = currentFrame();
    double W = own.width, H = own.height;
    auto [mL, mR, mB, mT] = m_margins;
    double x = current.x, y = current.y;
    switch (m_noticePosition) {
    case kCentre:
        x = (W - box.width) / 2;
        y = (H - box.height) / 2;
        break;
    case kLowerRight:
        x = W - box.width - mR;
        y = mB;
        break;
    case kUpperRight:
        x = W - box.width - mR;
        y = H - box.height - mT;
        break;
    case kUpperLeft:
        x = mL;
        y = H - box.height - mT;
        break;
    // kUnmoved and unknown values keep the current position, apart from the fraction cut off
    // below; the size is still replaced.
    default:
        break;
    }
    NRect frame { std::trunc(x), std::trunc(y), box.width, box.height };
    m_noticeLabel->setFrame(&frame);
    // In the centre the image stands above the text, and the two are centred as one group. For
    // height 600, an image of 64, text of 20 and spacing 10, y = (600 - 64 + 30) / 2 = 283: the
    // group reaches from 253 to 347, with the image on top.
    if (m_noticePosition == kCentre && m_noticeImage != nullptr) {
        NRect image = m_noticeImage->currentFrame();
        NRect placed { std::trunc((W - image.width) / 2),
            std::trunc((H - image.height + m_noticeTextHeight + double(spacing())) / 2), image.width, image.height };
        m_noticeImage->setFrame(&placed);
    }
}

void NGLNotifierRenderer::showNotice(
    NBitmap* background, NBitmap* image, NString* text, uint32_t position, float fadeIn, float hold, float fadeOut)
{
    if (m_renderManager == nullptr)
        return;
    // A pending timer means that the last notice is still fading in. The whole set-up is then
    // skipped, new text and image included, and only the fade-out requests at the end are made
    // again.
    if (!hasPendingAnimation(kNoticeTimerKey)) {
        // The value running from 0 to 1 is never stored; the animation exists so that the test
        // above can find it for fadeIn seconds.
        m_renderManager->requestAnimatedPropertyChange(this, NNumber::numberWithFloat(0), NNumber::numberWithFloat(1),
            kNoticeTimerKey, false, false, NGLAnimationCurve(), fadeIn, 0);
        if (m_noticeLabel != nullptr)
            m_noticeLabel->stopAnimationKeepValue(NGLSprite::kAlphaKey);
        else if (text != nullptr || background != nullptr) {
            NGLTextLabel::create(m_noticeLabel, m_renderManager);
            m_noticeLabel->setLineBreakMode(2);
            m_noticeLabel->setTextColor(NColor::colorWithRGBA(255, 255, 255, 255));
            m_noticeLabel->setFont(m_noticeFont != nullptr ? m_noticeFont : NFont::defaultBoldFont(16));
            m_noticeLabel->setAlpha(0);
            addChild(m_noticeLabel);
        }
        if (m_noticeImage != nullptr)
            m_noticeImage->stopAnimationKeepValue(NGLSprite::kAlphaKey);
        else if (image != nullptr) {
            NGLSprite::create(m_noticeImage, m_renderManager);
            m_noticeImage->setAlpha(0);
            addChild(m_noticeImage);
        }
        m_noticePosition = position;
        NRect own = currentFrame();
        double W = own.width, H = own.height;
        float gap = spacing();
        auto [mL, mR, mB, mT] = m_margins;
        NSize textSize {};
        if (m_noticeLabel != nullptr) {
            m_noticeLabel->setText(text);
            // The width limit leaves room for padding and edges: with W = 800, gap 10 and no side
            // margins, text wraps at 760, its box is at most 780 wide, and one gap stays free on
            // either side. The height of 10000 is practically no limit.
            if (text != nullptr)
                textSize = m_noticeLabel->currentTextSizeInBox({ W - 4 * gap - mL - mR, 10000 });
            double bw = std::trunc(textSize.width + 2 * gap);
            double bh = std::trunc(textSize.height + 2 * gap);
            if (background != nullptr) {
                // Bitmap sizes are in pixels and the layout is in points, so sizes are divided by
                // the scale here and multiplied again for the new bitmap. A scale of 0 or less
                // counts as 1, which avoids a division by zero.
                float scale = contentScale() > 0 ? contentScale() : 1;
                NIntSize natural = background->size();
                double iw = double(natural.width) / scale, ih = double(natural.height) / scale;
                // Each side keeps the background's natural size unless the text with its padding
                // needs more. At scale 2 a background 400 pixels wide is 200 points: with gap 10,
                // a text of 150 keeps 200, while one of 190 exceeds 180 and gives 210.
                bw = textSize.width > iw - 2 * gap ? bw : iw;
                bh = textSize.height > ih - 2 * gap ? bh : ih;
                auto box = NBitmap::createPlatformBitmap(kNBitmapFormatBGRA32, nullptr);
                if (box != nullptr && bw > 0 && bh > 0) {
                    box->lock();
                    box->setSize(int64_t(bw * scale), int64_t(bh * scale));
                    background->lock();
                    NBitmapCanvas::create(box)->drawStretchedBitmap(background, 0.5, 0.5, 0, 0);
                    background->unlock();
                    box->unlock();
                    m_noticeLabel->setBackgroundBitmap(box);
                }
            } else {
                m_noticeLabel->setBackgroundBitmap(nullptr);
            }
            // Stored before placeNotice, which uses it to centre the image and needs it again when
            // applyFrame moves the notice later.
            m_noticeTextHeight = textSize.height;
            placeNotice({ bw, bh });
            double textY
                = image != nullptr ? std::trunc(bh - textSize.height - gap) : std::trunc((bh - textSize.height) / 2);
            m_noticeLabel->setTextRect(
                { std::trunc((bw - textSize.width) / 2), textY, std::trunc(textSize.width), 10000 });
            m_noticeLabel->animateAlpha(1, fadeIn, 0);
        }
        if (image != nullptr && m_noticeImage != nullptr) {
            float scale = contentScale() > 0 ? contentScale() : 1;
            double w = double(image->size().width) / scale, h = double(image->size().height) / scale;
            m_noticeImage->setBitmap(image);
            m_noticeImage->setVisible(true);
            NRect frame = m_noticeImage->currentFrame();
            // The same centring as in placeNotice, repeated because that call ran with the image's
            // former size. Here the size comes from the new bitmap.
            if (position == kCentre)
                frame = { std::trunc((W - w) / 2), std::trunc((H - h + textSize.height + gap) / 2), w, h };
            else
                frame = { frame.x, frame.y, w, h };
            m_noticeImage->setFrame(&frame);
            m_noticeImage->animateAlpha(1, fadeIn, 0);
        } else if (m_noticeImage != nullptr) {
            // The sprite is kept for later notices, so an image from an earlier one has to be
            // hidden.
            m_noticeImage->setVisible(false);
        }
    }
    // The fade-out queues behind the fade-in still running, so its delay is the hold alone.
    if (m_noticeLabel != nullptr)
        m_noticeLabel->animateAlphaFrom(1, 0, fadeOut, hold);
    if (m_noticeImage != nullptr)
        m_noticeImage->animateAlphaFrom(1, 0, fadeOut, hold);
}

void NGLNotifierRenderer::hideNotice(float fadeOut)
{
    // Ending the timer lets the next showNotice set up a complete notice even if this one was
    // still fading in.
    stopAnimationKeepValue(kNoticeTimerKey);
    for (NGLSprite* sprite : { static_cast<NGLSprite*>(m_noticeLabel.get()), m_noticeImage.get() }) {
        if (sprite == nullptr)
            continue;
        // The running fade is stopped at its present alpha, so the new one starts from what is on
        // the screen and does not jump.
        sprite->stopAnimationKeepValue(NGLSprite::kAlphaKey);
        sprite->animateAlpha(0, fadeOut, 0);
    }
}

// ---- Tooltips

float NGLNotifierRenderer::currentFloat(uint32_t key, float stored)
{
    if (m_renderManager == nullptr)
        return stored;
    NSmartPtr<NNumber> number = m_renderManager->currentNumberValue(this, key);
    return number != nullptr ? number->floatValue() : stored;
}

// Also sees a control whose tooltip is still waiting for its delay. That is how hideTooltip can
// cancel a tooltip before it appears.
NSmartPtr<NGLControl> NGLNotifierRenderer::currentTooltipControl()
{
    if (m_renderManager == nullptr)
        return m_tooltipControl;
    return m_renderManager->currentValue<NGLControl>(this, kTooltipControlKey);
}

void NGLNotifierRenderer::showTooltip(NGLControl* control)
{
    if (m_renderManager == nullptr || control == nullptr)
        return;
    NSmartPtr<NGLTextLabel> label = m_renderManager->currentValue<NGLTextLabel>(this, kTooltipLabelKey);
    NSmartPtr<NNumber> recentlyHidden = m_renderManager->currentNumberValue(this, kRecentlyHiddenKey);
    // A visible label or a running grace period means that the user is moving between controls, so
    // the next tooltip comes without the delay.
    bool atOnce
        = (label != nullptr && label->alpha() > 0) || (recentlyHidden != nullptr && recentlyHidden->boolValue());
    float delay = atOnce ? 0.0f : m_tooltipDelay;
    m_renderManager->requestAnimatedPropertyChange(
        this, nullptr, control, kTooltipControlKey, false, kReplacePending, NGLAnimationCurve(), 0, delay);
}

void NGLNotifierRenderer::hideTooltip(NGLControl* control)
{
    // Only the control that owns the current tooltip may hide it; a late call for a control
    // already left does not remove its successor's tooltip.
    if (m_renderManager == nullptr || control == nullptr || currentTooltipControl().get() != control)
        return;
    m_renderManager->requestAnimatedPropertyChange(this, nullptr, NNumber::numberWithBool(true), kTooltipControlKey,
        false, kReplacePending, NGLAnimationCurve(), 0, 0);
}

// Requests the same control again without delay. Applying it reads the tooltip text afresh, lays
// out the box and starts the fade from the beginning.
void NGLNotifierRenderer::refreshTooltip(NGLControl* control)
{
    if (m_renderManager == nullptr || control == nullptr || currentTooltipControl().get() != control)
        return;
    m_renderManager->requestAnimatedPropertyChange(
        this, nullptr, control, kTooltipControlKey, false, kReplacePending, NGLAnimationCurve(), 0, 0);
}

void NGLNotifierRenderer::setTooltipsHidden(bool hidden)
{
    if (m_renderManager == nullptr)
        return;
    m_renderManager->requestAnimatedPropertyChange(this, nullptr, NNumber::numberWithBool(hidden), kTooltipControlKey,
        false, kReplacePending, NGLAnimationCurve(), 0, 0);
}

// Needs a control that is not null, which setProperty has checked, since layoutTooltip reads from
// it directly.
void NGLNotifierRenderer::showTooltipNow(NGLControl* control)
{
    if (m_renderManager == nullptr)
        return;
    if (m_tooltipLabel == nullptr) {
        NSmartPtr<NGLTextLabel> label;
        NGLTextLabel::create(label, m_renderManager);
        label->applyFont(NFont::defaultFont(m_tooltipFontSize));
        label->applyAlpha(0);
        label->applyLineBreakMode(2);
        label->applyAlignment(0);
        label->applyContentScale(m_contentScale);
        addChildNow(label);
        // m_tooltipLabel is filled only by setProperty's kTooltipLabelKey case, and the code below
        // uses it, so this change has to take effect at once and not wait in the queue.
        m_renderManager->setPropertyNow(this, label, kTooltipLabelKey);
    }
    layoutTooltip(control);
    float total = m_tooltipFadeIn + m_tooltipHold + m_tooltipFadeOut;
    // With no duration there is nothing to show, and the fractions below would divide by zero.
    if (total <= 0) {
        m_tooltipLabel->applyAlpha(0);
        return;
    }
    // Turns seconds into a share of the total on the 16-bit scale of the curve. With the default
    // times 0, 10 and 1 the total is 11, and the two points are 0 and 10 / 11 * 65535 = 59577. The
    // clamp keeps the conversion within uint16_t.
    auto fraction = [total](float seconds) { return uint16_t(std::clamp(seconds / total, 0.0f, 1.0f) * 65535.0f); };
    NGLAnimationCurve curve
        = NGLAnimationCurve::dipAndReturn(fraction(m_tooltipFadeIn), fraction(m_tooltipFadeIn + m_tooltipHold));
    m_renderManager->animateProperty(m_tooltipLabel, NNumber::numberWithFloat(1), NNumber::numberWithFloat(0),
        NGLSprite::kAlphaKey, false, curve, total, 0);
}

// Measures the text, paints a background of that size and places the box near the pointer, within
// limits set by the control and the bounds. Text wraps at half the width of the bounds.
void NGLNotifierRenderer::layoutTooltip(NGLControl* control)
{
    NGLTextLabel* label = m_tooltipLabel;
    double W = m_bounds.width, H = m_bounds.height;
    label->applyText(control->storedTooltip());
    NSize text = label->textSizeInBox({ W / 2, 10000 });
    double bw = std::trunc(text.width + m_tooltipMargin);
    double bh = std::trunc(text.height + m_tooltipMargin);
    float scale = m_contentScale > 0 ? m_contentScale : 1;
    MObject* context = m_renderManager->stateManager() != nullptr
        ? static_cast<MObject*>(m_renderManager->stateManager()->context())
        : nullptr;
    NSmartPtr<NBitmap> background = NBitmap::createPlatformBitmap(kNBitmapFormatBGRA32, context);
    if (background != nullptr && bw > 0 && bh > 0) {
        background->lock();
        // The bitmap is sized in pixels: a box of 108 by 20 points at scale 2 needs 216 by 40. An
        // empty box was ruled out above.
        background->setSize(int64_t(bw * scale), int64_t(bh * scale));
        NBitmapCanvas::create(background)->clear(m_tooltipColor);
        background->unlock();
        label->applyBackgroundBitmap(background);
    }
    NPoint pointer = m_pointer;
    NRect control_ = control->windowFrameNow();
    // The box starts 20 points below the pointer, since y grows upwards. The limits then keep it
    // near the control: its lower edge is at most two box heights below the control's bottom and
    // at most one above its top.
    double y = pointer.y - bh - 20.0;
    if (y < control_.y - 2 * bh)
        y = control_.y - 2 * bh;
    else if (y > control_.y + control_.height + bh)
        y = control_.y + control_.height + bh;
    // std::clamp requires that the lower limit is not above the upper one; the inner max ensures
    // this for a control of negative width.
    double x = std::clamp(pointer.x, control_.x, std::max(control_.x, control_.x + control_.width));
    // Moves the box left or down when it would cross the right or top edge of the bounds.
    if (x + bw > W)
        x = W - bw;
    if (y + bh > H)
        y = H - bh;
    NRect frame { std::trunc(x), std::trunc(y), bw, bh };
    label->applyFrame(&frame);
    label->applyTextRect(
        { std::trunc((bw - text.width) / 2), std::trunc((bh - text.height) / 2), std::trunc(text.width), 10000 });
}

void NGLNotifierRenderer::hideTooltipNow(bool remember)
{
    if (m_tooltipLabel == nullptr || m_renderManager == nullptr)
        return;
    // Delayed by kHiddenGrace: the waiting request is itself the memory that a tooltip was just
    // hidden, so no timestamp is kept.
    if (remember)
        m_renderManager->requestAnimatedPropertyChange(this, nullptr, NNumber::numberWithBool(true), kRecentlyHiddenKey,
            false, kReplacePending, NGLAnimationCurve(), 0, kHiddenGrace);
    // The fade still running would bring the alpha back: it ends here.
    m_tooltipLabel->stopAnimationKeepValueNow(NGLSprite::kAlphaKey);
    m_renderManager->requestPropertyChange(m_tooltipLabel, NNumber::numberWithFloat(0), NGLSprite::kAlphaKey);
}

void NGLNotifierRenderer::setPointerPosition(double x, double y)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NGLNPointValue::create({ x, y }), kPointerKey);
}

// The value is applied by setProperty, where the viewport is set too, and not in the caller's
// context.
void NGLNotifierRenderer::setContentFrame(const NRect& frame)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NGLRectValue::create(frame), kContentFrameKey);
}

// The newest pointer position, a queued one included. Without a render manager it is the stored
// one; a manager that has no value gives the zero point.
NPoint NGLNotifierRenderer::currentPointer()
{
    if (m_renderManager == nullptr)
        return m_pointer;
    auto value = m_renderManager->currentNPointValue(this, kPointerKey);
    return value != nullptr ? value->value() : NPoint {};
}
