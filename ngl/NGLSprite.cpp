#include "ngl/NGLSprite.h"

#include <cmath>

#include "CvShared/core/NNumber.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLValues.h"
#include "ngl/imaging/NBitmap.h"
#include "ngl/imaging/NBitmapCanvas.h"
#include "ngl/imaging/NPixelFormat.h"

namespace {

// The standard unit square and the effect for textured geometry with premultiplied alpha.
constexpr uint32_t kUnitSquareFormat = 2;
constexpr uint32_t kTexturedPremultipliedEffect = 3;
constexpr int32_t kTriangles = 4;

NRect rectOf(const NGLBBox& box)
{
    return { box.x, box.y, box.width, box.height };
}

NGLBBox boxOf(const NRect& rect)
{
    return NGLBBox::make(rect.x, rect.y, 0, rect.width, rect.height, 0);
}

NGLVector4 transformed(const NGLMatrix4& matrix, float x, float y)
{
    NGLVector4 v { x, y, 0, 1 };
    NGLMatrix4::transformVector(matrix, v);
    return v;
}

NRect windowFrameOf(const NRect& r, const NGLMatrix4& world, const NPoint& o)
{
    float x1 = float(r.x + o.x);
    float y1 = float(r.y + o.y);
    NGLVector4 p1 = transformed(world, x1, y1);
    NGLVector4 p2 = transformed(world, x1 + float(r.width), y1 + float(r.height));
    return { std::min(p1.x, p2.x), std::min(p1.y, p2.y), std::fabs(p2.x - p1.x), std::fabs(p2.y - p1.y) };
}

} // namespace

NGLSprite::NGLSprite()
{
    // Children never widen a sprite's frame.
    m_unionChildBounds = false;
}

NGLSprite::~NGLSprite() = default;

bool NGLSprite::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    case kFrameKey: {
        auto* rect = queryInterfaceAs<NGLRectValue>(value);
        NRect frame = rect != nullptr ? rect->value() : NRect {};
        applyFrame(&frame);
        return true;
    }
    case kAlphaKey: {
        auto* number = queryInterfaceAs<NNumber>(value);
        applyAlpha(number != nullptr ? number->floatValue() : 0.0f);
        return true;
    }
    case kWorldKey: {
        auto* transform = queryInterfaceAs<NGLTransformValue>(value);
        m_publishedWorld = transform != nullptr ? transform->value() : NGLMatrix4::identity();
        m_publishedInverseValid = false;
        return true;
    }
    case kOffsetKey: {
        auto* point = queryInterfaceAs<NGLNPointValue>(value);
        m_publishedOffset = point != nullptr ? point->value() : NPoint {};
        return true;
    }
    case kMaskKey: {
        // Hit tests read the alpha byte: only the 32-bit formats have one.
        auto* mask = queryInterfaceAs<NBitmap>(value);
        bool usable
            = mask != nullptr && (mask->format() == kNBitmapFormatRGBA32 || mask->format() == kNBitmapFormatBGRA32);
        m_maskBitmap = usable ? mask : nullptr;
        return true;
    }
    case kModelKey: {
        // The model is the unit square scaled to the frame: its box must not replace the frame.
        NGLBBox frame = m_bounds;
        NGLTexturedObject::setProperty(value, key);
        m_bounds = frame;
        return true;
    }
    default:
        return NGLTexturedObject::setProperty(value, key);
    }
}

NSmartPtr<NObject> NGLSprite::getProperty(uint32_t key)
{
    switch (key) {
    case kFrameKey:
        return NGLRectValue::create(frame());
    case kAlphaKey:
        return NNumber::numberWithFloat(m_alpha);
    case kWorldKey:
        return NGLTransformValue::create(m_publishedWorld);
    case kOffsetKey:
        return NGLNPointValue::create(m_publishedOffset);
    case kMaskKey:
        return m_maskBitmap;
    default:
        return NGLTexturedObject::getProperty(key);
    }
}

void NGLSprite::create(NSmartPtr<NGLSprite>& sprite, NGLRenderManager* renderManager)
{
    sprite = nMake<NGLSprite>();
    sprite->initWithRenderManager(renderManager);
}

void NGLSprite::initWithRenderManager(NGLRenderManager* renderManager)
{
    attachToRenderManager(renderManager);
    setVertexFormat(kUnitSquareFormat);
    setEffectType(kTexturedPremultipliedEffect);
}

NGLLayoutMetrics NGLSprite::measure()
{
    NGLLayoutMetrics metrics = NGLTexturedObject::measure();
    if (metrics.width == 0 || metrics.height == 0) {
        NIntSize points = currentBitmapSizeInPoints();
        if (metrics.width == 0 && points.width != 0)
            metrics.width = double(points.width);
        if (metrics.height == 0 && points.height != 0)
            metrics.height = double(points.height);
    }
    return metrics;
}

NGLMatrix4 NGLSprite::spriteWorldTransform(const NGLPrepareInfo* info)
{
    m_worldMatrix = NGLMatrix4::multiply(info->parentWorld, m_localMatrix);
    m_projectionMatrix = info->projection;
    m_offset = info->offset;
    m_viewportOrigin = { info->viewport.x, info->viewport.y };
    auto world = NGLTransformValue::create(m_worldMatrix);
    auto offset = NGLNPointValue::create(m_offset);
    if (m_renderManager != nullptr) {
        m_renderManager->setPropertyNow(this, world, kWorldKey);
        m_renderManager->setPropertyNow(this, offset, kOffsetKey);
    } else {
        setProperty(world, kWorldKey);
        setProperty(offset, kOffsetKey);
    }
    return m_worldMatrix;
}

NGLMatrix4 NGLSprite::updateWorldTransform(const NGLPrepareInfo* info)
{
    return spriteWorldTransform(info);
}

void NGLSprite::render(const NGLRenderInfo* info)
{
    NGLTexture* texture = this->texture();
    NGLModel* model = this->model();
    NGLEffect* effect = this->effect();
    if (texture == nullptr || !texture->hasContent() || model == nullptr || effect == nullptr)
        return;
    NGLProgram* program = effect->program();
    NGLVertexBuffer* vertices = model->vertexBuffer();
    if (program == nullptr || vertices == nullptr)
        return;
    const NGLBBox& b = m_bounds;
    NGLMatrix4 placement = NGLMatrix4::scaleTranslation(float(b.width), float(b.height), 1.0f,
        float(b.x + m_offset.x - m_viewportOrigin.x), float(b.y + m_offset.y - m_viewportOrigin.y), 0.0f);
    program->use(0);
    NGLMatrix4 mvp = NGLMatrix4::multiply(
        NGLMatrix4::multiply(info->adjustment, m_projectionMatrix), NGLMatrix4::multiply(m_worldMatrix, placement));
    effect->setMVPMatrix(mvp);
    effect->setAlpha(m_alpha);
    const float pixelSize[2] = { 1.0f / (float(b.width) * m_contentScale), 1.0f / (float(b.height) * m_contentScale) };
    effect->setPixelSize(pixelSize);
    effect->setTexture(texture, 0);
    vertices->bind();
    vertices->setAttributes(program, 0);
    program->beginDraw();
    vertices->draw(kTriangles);
    program->endDraw();
    program->unuse();
}

NGLBBox NGLSprite::bounds()
{
    return boxOf(currentFrame());
}

NGLBBox NGLSprite::worldBounds()
{
    NGLBBox box = m_bounds;
    if (box.isEmpty())
        return box;
    box.x += m_offset.x - m_viewportOrigin.x;
    box.y += m_offset.y - m_viewportOrigin.y;
    return NGLBBox::transformed(box, m_worldMatrix);
}

bool NGLSprite::hitTestTouch(NGLTouch* touch)
{
    return touch != nullptr && containsPoint(&touch->location);
}

bool NGLSprite::hitTestMouse(NGLMouseEvent* event)
{
    return event != nullptr && containsPoint(&event->location);
}

bool NGLSprite::hitTestTablet(NGLTabletEvent* event)
{
    if (event == nullptr)
        return false;
    NPoint at = event->location();
    return containsPoint(&at);
}

bool NGLSprite::hitTestHiLevel(NGLHiLevelEvent* event)
{
    if (event == nullptr)
        return false;
    return event->withoutLocation || containsPoint(&event->location);
}

void NGLSprite::applyBitmap(NBitmap* bitmap)
{
    NGLTexturedObject::applyBitmap(bitmap);
    m_metricsValid = false;
}

void NGLSprite::applyFrame(const NRect* frame)
{
    m_bounds = boxOf(frame != nullptr ? *frame : NRect {});
}

void NGLSprite::applyAlpha(float alpha)
{
    m_alpha = alpha;
}

NIntSize NGLSprite::bitmapPixelSize()
{
    NSmartPtr<NBitmap> current = bitmap();
    return current != nullptr ? current->size() : NIntSize { 0, 0 };
}

// ---- Request side

NRect NGLSprite::currentFrame()
{
    if (m_renderManager == nullptr)
        return frame();
    auto value = m_renderManager->currentRectValue(this, kFrameKey);
    return value != nullptr ? value->value() : NRect {};
}

NRect NGLSprite::frame() const
{
    return rectOf(m_bounds);
}

float NGLSprite::alpha()
{
    if (m_renderManager == nullptr)
        return m_alpha;
    auto value = m_renderManager->currentNumberValue(this, kAlphaKey);
    return value != nullptr ? value->floatValue() : 0.0f;
}

void NGLSprite::setAlpha(float alpha)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NNumber::numberWithFloat(alpha), kAlphaKey);
}

void NGLSprite::animateAlpha(float to, float duration, float delay)
{
    animateAlphaFrom(alpha(), to, duration, delay);
}

void NGLSprite::animateAlphaFrom(float from, float to, float duration, float delay)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestAnimatedPropertyChange(this, NNumber::numberWithFloat(from),
            NNumber::numberWithFloat(to), kAlphaKey, false, false, duration, delay);
}

void NGLSprite::setAlphaForSubtree(float alpha)
{
    requestPropertyForSubtree(NNumber::numberWithFloat(alpha), kAlphaKey);
}

void NGLSprite::animateAlphaForSubtree(float to, float duration, float delay)
{
    animatePropertyForSubtree(
        NNumber::numberWithFloat(alpha()), NNumber::numberWithFloat(to), kAlphaKey, duration, delay);
}

NSmartPtr<NBitmap> NGLSprite::maskBitmap()
{
    if (m_renderManager == nullptr)
        return m_maskBitmap;
    return m_renderManager->currentBitmapValue(this, kMaskKey);
}

void NGLSprite::setMaskBitmap(NBitmap* mask)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, mask, kMaskKey);
}

void NGLSprite::setFrame(const NRect* frame)
{
    if (frame == nullptr)
        return;
    NRect current = currentFrame();
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NGLRectValue::create(*frame), kFrameKey);
    else
        applyFrame(frame);
    if (frame->width != current.width || frame->height != current.height) {
        setNeedsLayout();
        m_metricsValid = false;
    }
}

void NGLSprite::published(NGLMatrix4& world, NPoint& offset)
{
    if (m_renderManager == nullptr) {
        world = m_publishedWorld;
        offset = m_publishedOffset;
        return;
    }
    NRecursiveLock lock(m_renderManager->mutex());
    NSmartPtr<NObject> worldValue = getProperty(kWorldKey);
    auto* transform = queryInterfaceAs<NGLTransformValue>(worldValue.get());
    world = transform != nullptr ? transform->value() : NGLMatrix4::identity();
    NSmartPtr<NObject> offsetValue = getProperty(kOffsetKey);
    auto* point = queryInterfaceAs<NGLNPointValue>(offsetValue.get());
    offset = point != nullptr ? point->value() : NPoint {};
}

NRect NGLSprite::windowFrame()
{
    NGLMatrix4 world;
    NPoint o;
    published(world, o);
    return windowFrameOf(currentFrame(), world, o);
}

NRect NGLSprite::windowFrameNow()
{
    return windowFrameOf(frame(), m_publishedWorld, m_offset);
}

NPoint NGLSprite::convertPointToWindow(const NPoint* point)
{
    NGLMatrix4 world;
    NPoint o;
    published(world, o);
    NRect f = currentFrame();
    NGLVector4 v = transformed(world, float(point->x + f.x + o.x), float(point->y + f.y + o.y));
    return { v.x, v.y };
}

NPoint NGLSprite::convertPointFromWindow(const NPoint* point)
{
    NGLMatrix4 world;
    NPoint o;
    published(world, o);
    NRect f = currentFrame();
    NGLVector4 v = transformed(world.inverse(), float(point->x), float(point->y));
    return { double(v.x) - (f.x + o.x), double(v.y) - (f.y + o.y) };
}

NPoint NGLSprite::convertPointFromWindowToPixels(const NPoint* point)
{
    NPoint q = convertPointFromWindow(point);
    double scale = contentScale();
    return { q.x * scale, (currentFrame().height - q.y) * scale };
}

// ---- Hit tests

bool NGLSprite::hits(const HitState& s, const NPoint& windowPoint)
{
    if (s.alpha == 0 && !s.animating)
        return false;
    if (s.frame.width == 0 && s.frame.height == 0 && s.hasChildren)
        return true;
    NGLVector4 v = transformed(s.inverseWorld, float(windowPoint.x), float(windowPoint.y));
    float u = v.x - float(s.frame.x + s.offset.x);
    float w = v.y - float(s.frame.y + s.offset.y);
    if (u < 0 || w < 0 || u > float(s.frame.width) || w > float(s.frame.height))
        return false;
    if (s.mask == nullptr)
        return true;
    // The mask grid corner nearest the point, from the lower left; the pixel below-right of it.
    float scale = s.imageScale != 0 ? s.contentScale / s.imageScale : 0.0f;
    auto column = int64_t(std::round(u * scale));
    auto row = int64_t(std::round(w * scale));
    NIntSize size = s.mask->size();
    if (column < 0 || column >= size.width || row < 1 || row > size.height)
        return true;
    s.mask->lock();
    const uint8_t* pixel = s.mask->rowAddress(size.height - row) + column * 4;
    bool opaque = pixel[3] != 0;
    s.mask->unlock();
    return opaque;
}

const NGLMatrix4& NGLSprite::publishedInverse()
{
    if (!m_publishedInverseValid) {
        m_publishedInverse = m_publishedWorld.inverse();
        m_publishedInverseValid = true;
    }
    return m_publishedInverse;
}

bool NGLSprite::containsPoint(const NPoint* windowPoint)
{
    if (windowPoint == nullptr)
        return false;
    if (m_renderManager == nullptr)
        return containsPointNow(windowPoint);
    // One hold of the mutex for the whole state; without a queued change a value is the stored one.
    NRecursiveLock lock(m_renderManager->mutex());
    NSmartPtr<NObject> pending;
    HitState state {};
    if (m_renderManager->pendingValue(this, kAlphaKey, pending)) {
        auto* number = queryInterfaceAs<NNumber>(pending.get());
        state.alpha = number != nullptr ? number->floatValue() : 0.0f;
    } else {
        state.alpha = m_alpha;
    }
    state.animating = state.alpha == 0 && hasPendingAnimation(kAlphaKey);
    if (m_renderManager->pendingValue(this, kFrameKey, pending)) {
        auto* rect = queryInterfaceAs<NGLRectValue>(pending.get());
        state.frame = rect != nullptr ? rect->value() : NRect {};
    } else {
        state.frame = frame();
    }
    NSmartPtr<NArray> children = currentChildren();
    state.hasChildren = children != nullptr && children->count() > 0;
    state.inverseWorld = publishedInverse();
    state.offset = m_publishedOffset;
    NSmartPtr<NBitmap> mask;
    if (m_renderManager->pendingValue(this, kMaskKey, pending))
        mask = queryInterfaceAs<NBitmap>(pending.get());
    else
        mask = m_maskBitmap;
    state.mask = mask.get();
    state.contentScale = contentScale();
    state.imageScale = imageScale();
    return hits(state, *windowPoint);
}

bool NGLSprite::containsPointNow(const NPoint* windowPoint)
{
    if (windowPoint == nullptr)
        return false;
    // The inverse cache is shared with the hit tests of other threads.
    NRecursiveLock lock;
    if (m_renderManager != nullptr)
        lock = NRecursiveLock(m_renderManager->mutex());
    HitState state {};
    state.alpha = m_alpha;
    state.animating = false;
    state.frame = frame();
    state.hasChildren = children()->count() > 0;
    state.inverseWorld = publishedInverse();
    state.offset = m_offset;
    state.mask = m_maskBitmap.get();
    state.contentScale = m_contentScale;
    state.imageScale = m_imageScale;
    return hits(state, *windowPoint);
}

// ---- Layer

bool NGLLayer::setProperty(NObject* value, uint32_t key)
{
    if (key == kRedrawKey) {
        m_needsRedraw = true;
        return true;
    }
    return NGLSprite::setProperty(value, key);
}

void NGLLayer::setNeedsDisplay()
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, nullptr, kRedrawKey);
    else
        m_needsRedraw = true;
}

void NGLLayer::applyFrame(const NRect* frame)
{
    NGLSprite::applyFrame(frame);
    sizeBitmap();
}

void NGLLayer::sizeBitmap()
{
    NGLStateManager* stateManager = m_renderManager != nullptr ? m_renderManager->stateManager() : nullptr;
    if (texture() == nullptr && stateManager != nullptr)
        replaceTextureNow(NGLTexture::create(stateManager, storedFilter()));
    NSmartPtr<NBitmap> bitmap(storedBitmap());
    if (bitmap == nullptr) {
        MObject* context = stateManager != nullptr ? static_cast<MObject*>(stateManager->context()) : nullptr;
        bitmap = NBitmap::createPlatformBitmap(kNBitmapFormatBGRA32, context);
        if (bitmap == nullptr)
            return;
        setStoredBitmap(bitmap);
    }
    double width = m_bounds.width * m_contentScale;
    double height = m_bounds.height * m_contentScale;
    NIntSize size = bitmap->size();
    if (double(size.width) == width && double(size.height) == height)
        return;
    if (m_bounds.width > 0 && m_bounds.height > 0) {
        bitmap->lock();
        bitmap->setSize(int64_t(width), int64_t(height));
        bitmap->unlock();
    } else {
        setStoredBitmap(nullptr);
    }
    m_needsRedraw = true;
}

void NGLLayer::applyContentScale(float scale)
{
    bool changed = scale != m_contentScale;
    NGLSprite::applyContentScale(scale);
    m_needsRedraw = true;
    // The bitmap holds pixels: a new scale needs a new size, or the painting would not fit it.
    if (changed && m_bounds.width > 0 && m_bounds.height > 0)
        sizeBitmap();
}

void NGLLayer::applyImageScale(float scale)
{
    NGLSprite::applyImageScale(scale);
    m_needsRedraw = true;
}

void NGLLayer::applyTextScale(float scale)
{
    NGLSprite::applyTextScale(scale);
    m_needsRedraw = true;
}

void NGLLayer::drawContent(const NRect*, NBitmapCanvas*)
{
}

NGLMatrix4 NGLLayer::updateWorldTransform(const NGLPrepareInfo* info)
{
    NBitmap* bitmap = storedBitmap();
    if (bitmap == nullptr) {
        m_worldMatrix = info->parentWorld;
        m_projectionMatrix = info->projection;
        auto world = NGLTransformValue::create(m_worldMatrix);
        if (m_renderManager != nullptr)
            m_renderManager->setPropertyNow(this, world, kWorldKey);
        else
            setProperty(world, kWorldKey);
        return m_worldMatrix;
    }
    if (!info->picking && m_needsRedraw && m_bounds.width > 0 && m_bounds.height > 0) {
        NSmartPtr<NBitmap> keep(bitmap);
        bitmap->lock();
        NSmartPtr<NBitmapCanvas> canvas = NBitmapCanvas::create(bitmap);
        NRect pixels { 0, 0, m_bounds.width * m_contentScale, m_bounds.height * m_contentScale };
        drawContent(&pixels, canvas);
        if (NGLTexture* texture = this->texture())
            texture->setBitmap(bitmap);
        m_needsRedraw = false;
        canvas = nullptr;
        bitmap->unlock();
    }
    return spriteWorldTransform(info);
}
