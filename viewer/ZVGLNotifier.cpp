#include "viewer/ZVGLNotifier.h"

#include <algorithm>
#include <cmath>

#include "CvShared/core/NNumber.h"
#include "ngl/NGLEvent.h"
#include "ngl/NGLModel.h"
#include "ngl/NGLNotifierRenderer.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/imaging/NBitmapCanvas.h"
#include "ngl/widgets/NGLWidgetValues.h"
#include "viewer/ZVGLDrawing.h"

namespace {

template <class T> T* as(NObject* value)
{
    return value != nullptr ? queryInterfaceAs<T>(value) : nullptr;
}

template <class T> NSmartPtr<T> styleValue(NDictionary* style, const char* key)
{
    NSmartPtr<NObject> value = style->objectForKey(NString::stringWithUTF8String(key));
    return NSmartPtr<T>(as<T>(value.get()));
}

} // namespace

// ---- Notifier

void ZVGLNotifier::create(NSmartPtr<ZVGLNotifier>& notifier, NGLRenderManager* renderManager)
{
    notifier = nMake<ZVGLNotifier>();
    notifier->initWithRenderManager(renderManager);
}

ZVGLNotifier::~ZVGLNotifier()
{
    m_linkHoveredHandlers.destroy();
    m_linkClickedHandlers.destroy();
    if (m_label != nullptr) {
        m_label->m_linkHovered.removeTarget(this);
        m_label->m_linkClicked.removeTarget(this);
    }
    m_label = nullptr;
    m_icon = nullptr;
    m_background = nullptr;
    m_ownBitmap = nullptr;
}

void ZVGLNotifier::initWithRenderManager(NGLRenderManager* renderManager)
{
    NGLSprite::initWithRenderManager(renderManager);
    NGLSprite::create(m_icon, renderManager);
    addChildNow(m_icon);
    NGLLinkLabel::create(m_label, renderManager);
    m_label->applyTextColor(NColor::colorWithRGBA(255, 255, 255, 255));
    m_label->applyFont(NFont::defaultBoldFont(16));
    m_label->applyLineBreakMode(2);
    m_label->applyTextOption(true);
    m_label->m_linkHovered.add(this, &ZVGLNotifier::linkHovered);
    m_label->m_linkClicked.add(this, &ZVGLNotifier::linkClicked);
    addChildNow(m_label);
    applyVisible(false);
    NRect frame { 0, 0, 1, 1 };
    applyFrame(&frame);
}

void ZVGLNotifier::linkHovered(NString* link, NGLLinkLabel*, uint32_t phase)
{
    m_linkHoveredHandlers.invokeAll(link, phase);
}

void ZVGLNotifier::linkClicked(NString* link, NGLLinkLabel*)
{
    m_linkClickedHandlers.invokeAll(link);
}

bool ZVGLNotifier::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    case kBackgroundKey:
        m_background = as<NBitmap>(value);
        return true;
    case kPositionKey: {
        NNumber* number = as<NNumber>(value);
        m_position = number != nullptr ? uint32_t(number->intValue()) : 0;
        return true;
    }
    case kMarginKey: {
        NGLMarginValue* margin = as<NGLMarginValue>(value);
        m_margin = margin != nullptr ? margin->value() : std::array<double, 4> {};
        return true;
    }
    case kStyleKey:
        if (NDictionary* style = as<NDictionary>(value))
            applyStyle(style);
        return true;
    default:
        return NGLSprite::setProperty(value, key);
    }
}

void ZVGLNotifier::applyStyle(NDictionary* style)
{
    if (style == nullptr)
        return;
    if (auto background = styleValue<NBitmap>(style, "background"))
        m_background = background;
    if (auto color = styleValue<NColor>(style, "textColor"))
        m_label->applyTextColor(color);
    auto position = styleValue<NNumber>(style, "position");
    m_position = position != nullptr ? uint32_t(position->intValue()) : 1;
    const char* paddings[4] = { "paddingLeft", "paddingRight", "paddingBottom", "paddingTop" };
    const char* margins[4] = { "marginLeft", "marginRight", "marginBottom", "marginTop" };
    for (size_t side = 0; side < 4; ++side) {
        if (auto value = styleValue<NNumber>(style, paddings[side]))
            m_padding[side] = value->doubleValue();
    }
    for (size_t side = 0; side < 4; ++side) {
        if (auto value = styleValue<NNumber>(style, margins[side]))
            m_margin[side] = value->doubleValue();
    }
    if (auto color = styleValue<NColor>(style, "linkColor"))
        m_label->applyLinkColor(color);
    if (auto underlined = styleValue<NNumber>(style, "linkUnderlined"))
        m_label->applyLinkUnderlined(underlined->boolValue());
}

bool ZVGLNotifier::placed(uint32_t position, const std::array<double, 4>& margin, const NSize& container,
    const NSize& size, NPoint& origin)
{
    double W = container.width, H = container.height, w = size.width, h = size.height;
    double centreX = (W - w) / 2, right = W - w - margin[kRight], left = margin[kLeft];
    double bottom = margin[kBottom], top = H - h - margin[kTop];
    switch (position) {
    case 0: origin = { centreX, (H - h) / 2 }; break;
    case 1: origin = { right, bottom }; break;
    case 2: origin = { right, top }; break;
    case 3: origin = { left, bottom }; break;
    case 4: origin = { left, top }; break;
    case 5: origin = { centreX, bottom }; break;
    case 6: origin = { centreX, top }; break;
    default: return false;
    }
    origin = { std::trunc(origin.x), std::trunc(origin.y) };
    return true;
}

void ZVGLNotifier::paintBackground(double& width, double& height, bool& fitsX, bool& fitsY)
{
    fitsX = fitsY = true;
    if (m_background == nullptr)
        return;
    double r = m_contentScale > 0 ? double(m_imageScale) / double(m_contentScale) : 1;
    NIntSize b = m_background->size();
    int64_t needW = std::max<int64_t>(b.width, int64_t(width / r));
    int64_t needH = std::max<int64_t>(b.height, int64_t(height / r));
    if (width < r * double(b.width)) {
        width = r * double(b.width);
        fitsX = false;
    }
    if (height < r * double(b.height)) {
        height = r * double(b.height);
        fitsY = false;
    }
    if (m_ownBitmap == nullptr)
        m_ownBitmap = NBitmap::createPlatformBitmap(kNBitmapFormatBGRA32, nullptr);
    if (m_ownBitmap == nullptr)
        return;
    NIntSize own = m_ownBitmap->size();
    if (own.width != needW || own.height != needH)
        m_ownBitmap->setSize(needW, needH);
    m_ownBitmap->lock();
    m_background->lock();
    if (NSmartPtr<NBitmapCanvas> canvas = NBitmapCanvas::create(m_ownBitmap))
        canvas->drawStretchedBitmap(m_background, 0.5, 0.5, 0, 0);
    m_background->unlock();
    m_ownBitmap->unlock();
    // The texture is made once and takes the repainted pixels on every layout.
    applyBitmap(m_ownBitmap);
}

void ZVGLNotifier::layoutInRect(const NRect& container, uint32_t)
{
    NSize text = m_label->textSizeInBox({ container.width * 2 / 3, 1000000 });
    double tw = text.width, th = text.height;
    NIntSize iconPoints = m_icon->storedBitmap() != nullptr ? m_icon->bitmapSizeInPoints() : NIntSize {};
    double iw = double(iconPoints.width), ih = double(iconPoints.height);
    double t = m_textScale;
    double pl = m_padding[kLeft] * t, pr = m_padding[kRight] * t, pb = m_padding[kBottom] * t,
           pt = m_padding[kTop] * t;
    double W = std::max(tw, iw) + pl + pr;
    double H = th + ih + pb + pt + (th > 0 && ih > 0 ? pt : 0);
    bool fitsX = true, fitsY = true;
    paintBackground(W, H, fitsX, fitsY);

    double ix = tw > iw && fitsX ? pl : (W - iw) / 2;
    double iy = th > 0 ? H - pt - ih : (fitsY ? pb : (H - ih) / 2);
    NRect iconFrame { std::trunc(ix), std::trunc(iy), iw, ih };
    m_icon->applyFrame(&iconFrame);

    double lx = tw < iw && fitsX ? pl : (W - tw) / 2;
    double ly = ih >= 1 ? H - 2 * pt - ih - th : (fitsY ? pb : (H - ih - th) / 2);
    NRect labelFrame { std::trunc(lx), std::trunc(ly), std::trunc(tw), std::trunc(th) };
    m_label->applyFrame(&labelFrame);

    NPoint origin;
    if (placed(m_position, m_margin, { container.width, container.height }, { W, H }, origin)) {
        NRect own { origin.x, origin.y, W, H };
        applyFrame(&own);
    }
}

void ZVGLNotifier::applyAlpha(float alpha)
{
    NGLSprite::applyAlpha(alpha);
    if (m_icon != nullptr)
        m_icon->applyAlpha(alpha);
    if (m_label != nullptr)
        m_label->applyAlpha(alpha);
}

void ZVGLNotifier::render(const NGLRenderInfo* info)
{
    NGLSprite::render(info);
    if (!isAnimatingProperty(kAlphaKey) && m_alpha == 0)
        applyVisible(false);
}

void ZVGLNotifier::requestAlpha(float from, float to, const NGLAnimationCurve& curve, float duration, float delay)
{
    if (m_renderManager == nullptr)
        return;
    m_renderManager->requestAnimatedPropertyChange(this, NNumber::numberWithFloat(from), NNumber::numberWithFloat(to),
        kAlphaKey, false, true, curve, duration, delay);
}

void ZVGLNotifier::pointerMoveIfInside()
{
    if (m_renderManager == nullptr || m_renderManager->notifierRenderer() == nullptr)
        return;
    NPoint pointer = m_renderManager->notifierRenderer()->currentPointer();
    if (!containsPoint(&pointer))
        return;
    m_renderManager->dispatchEvent(NGLMouseEvent::createMove(pointer.x, pointer.y));
}

void ZVGLNotifier::show(float fadeIn)
{
    m_fadeOutDuration = -1.0f;
    setVisible(true);
    requestAlpha(0, 1, NGLAnimationCurve(), fadeIn, 0);
    pointerMoveIfInside();
}

void ZVGLNotifier::showFor(float fadeIn, float hold, float fadeOut)
{
    m_fadeOutDuration = fadeOut;
    setVisible(true);
    float total = fadeIn + hold + fadeOut;
    auto knot = [total](float at) { return uint16_t(total > 0 ? std::clamp(at / total, 0.0f, 1.0f) * 65535 : 0); };
    requestAlpha(1, 0, NGLAnimationCurve::dipAndReturn(knot(fadeIn), knot(fadeIn + hold)), total, 0);
    pointerMoveIfInside();
}

void ZVGLNotifier::hide(float fadeOut)
{
    m_fadeOutDuration = fadeOut;
    requestAlpha(1, 0, NGLAnimationCurve(), fadeOut, 0);
}

void ZVGLNotifier::holdOpaque()
{
    if (alpha() == 0 && hasPendingAnimation(kAlphaKey)) {
        setVisible(true);
        requestAlpha(0, 1, NGLAnimationCurve(), 0, 0);
    }
}

void ZVGLNotifier::handleEvent(NGLHiLevelEvent* event)
{
    if (event == nullptr || queryInterfaceAs<NGLHoverEvent>(event) == nullptr)
        return;
    if (event->phase != NGLHoverEvent::Exited) {
        holdOpaque();
        return;
    }
    NPoint at = event->location;
    if (containsPoint(&at))
        return;
    if (alpha() == 1.0f && m_fadeOutDuration > 0)
        hide(m_fadeOutDuration);
}

void ZVGLNotifier::setBackground(NBitmap* bitmap)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, bitmap, kBackgroundKey);
}

void ZVGLNotifier::setPosition(uint32_t position)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NNumber::numberWithInt(int32_t(position)), kPositionKey);
}

void ZVGLNotifier::setMargin(double left, double right, double bottom, double top)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(
            this, NGLMarginValue::create(std::array<double, 4> { left, right, bottom, top }), kMarginKey);
}

void ZVGLNotifier::setStyle(NDictionary* style)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, style, kStyleKey);
}

// ---- Blinking notifier

void ZVGLBlinkNotifier::create(NSmartPtr<ZVGLBlinkNotifier>& notifier, NGLRenderManager* renderManager)
{
    notifier = nMake<ZVGLBlinkNotifier>();
    notifier->initWithRenderManager(renderManager);
}

void ZVGLBlinkNotifier::initWithRenderManager(NGLRenderManager* renderManager)
{
    ZVGLNotifier::initWithRenderManager(renderManager);
    // Hover events go to the notifier itself, which dims the icon.
    m_icon->applyEventsEnabled(false);
    m_label->applyEventsEnabled(false);
}

NGLMatrix4 ZVGLBlinkNotifier::updateWorldTransform(const NGLPrepareInfo* info)
{
    NGLMatrix4 world = NGLSprite::updateWorldTransform(info);
    m_blinkTime += info != nullptr ? double(info->frameDelta) : 0;
    if (m_blinkTime > kBlinkPeriod) {
        m_blinkTime = 0;
        m_icon->applyVisible(!m_icon->isVisibleNow());
    }
    if (info != nullptr)
        const_cast<NGLPrepareInfo*>(info)->needsAnotherFrame = true;
    return world;
}

void ZVGLBlinkNotifier::render(const NGLRenderInfo* info)
{
    NGLSprite::render(info);
}

void ZVGLBlinkNotifier::handleEvent(NGLHiLevelEvent* event)
{
    if (event == nullptr || queryInterfaceAs<NGLHoverEvent>(event) == nullptr || m_renderManager == nullptr)
        return;
    if (event->phase == NGLHoverEvent::Entered)
        m_renderManager->requestPropertyChange(m_icon, NNumber::numberWithFloat(0.2f), kAlphaKey);
    else if (event->phase == NGLHoverEvent::Exited)
        m_renderManager->requestPropertyChange(m_icon, NNumber::numberWithFloat(1.0f), kAlphaKey);
}

// ---- Spinner

void ZVGLSpinner::create(NSmartPtr<ZVGLSpinner>& spinner, NGLRenderManager* renderManager)
{
    spinner = nMake<ZVGLSpinner>();
    spinner->initWithRenderManager(renderManager);
}

NGLMatrix4 ZVGLSpinner::updateWorldTransform(const NGLPrepareInfo* info)
{
    if (info != nullptr) {
        m_angle = float(double(m_angle) + M_PI * double(info->frameDelta));
        const_cast<NGLPrepareInfo*>(info)->needsAnotherFrame = true;
    }
    return NGLSprite::updateWorldTransform(info);
}

void ZVGLSpinner::render(const NGLRenderInfo* info)
{
    NGLTexture* texture = this->texture();
    NGLModel* model = this->model();
    NGLEffect* effect = this->effect();
    if (info == nullptr || texture == nullptr || !texture->hasContent() || model == nullptr || effect == nullptr)
        return;
    NGLProgram* program = effect->program();
    NGLVertexBuffer* vertices = model->vertexBuffer();
    if (program == nullptr || vertices == nullptr)
        return;
    const NGLBBox& b = m_bounds;
    NGLMatrix4 placement = NGLMatrix4::scaleTranslation(float(b.width), float(b.height), 1.0f,
        float(b.x + m_offset.x - m_viewportOrigin.x), float(b.y + m_offset.y - m_viewportOrigin.y), 0.0f);
    // About the frame's centre; the engine's rotation turns the other way round, hence -angle.
    NGLMatrix4 turn = NGLMatrix4::multiply(NGLMatrix4::translation(0.5f, 0.5f, 0),
        NGLMatrix4::multiply(NGLMatrix4::rotationZ(-m_angle), NGLMatrix4::translation(-0.5f, -0.5f, 0)));
    NGLMatrix4 model4 = NGLMatrix4::multiply(m_worldMatrix, NGLMatrix4::multiply(placement, turn));
    program->use(0);
    effect->setMVPMatrix(NGLMatrix4::multiply(NGLMatrix4::multiply(info->adjustment, m_projectionMatrix), model4));
    effect->setAlpha(m_alpha);
    const float pixelSize[2] = { 1.0f / (float(b.width) * m_contentScale), 1.0f / (float(b.height) * m_contentScale) };
    effect->setPixelSize(pixelSize);
    effect->setTexture(texture, 0);
    vertices->bind();
    vertices->setAttributes(program, 0);
    program->beginDraw();
    vertices->draw(4);
    program->endDraw();
    program->unuse();
}

void ZVGLSpinner::applyVisible(bool visible)
{
    NGLSprite::applyVisible(visible);
    if (!visible)
        m_angle = 0;
}
