#include "viewer/ZVGLTiledSprite.h"

#include "ngl/NGLRenderManager.h"
#include "ngl/NGLValues.h"
#include "viewer/ZVGLShaderCreator.h"

namespace {

bool hasArea(const NIntRect& rect)
{
    return rect.width >= 1 && rect.height >= 1;
}

} // namespace

NSmartPtr<ZVGLTiledSprite> ZVGLTiledSprite::create(NGLRenderManager* renderManager)
{
    auto sprite = nMake<ZVGLTiledSprite>();
    sprite->initWithRenderManager(renderManager);
    return sprite;
}

ZVGLTiledSprite::~ZVGLTiledSprite()
{
    m_source = nullptr;
}

void ZVGLTiledSprite::initWithRenderManager(NGLRenderManager* renderManager)
{
    attachToRenderManager(renderManager);
    setEffectType(kZVGLNormalEffect);
    applyEventsEnabled(false);
    if (NGLShaderRepo* repository = renderManager != nullptr ? renderManager->shaderRepository() : nullptr) {
        m_normalEffect = repository->effectForType(kZVGLNormalEffect);
        m_opaqueEffect = repository->effectForType(kZVGLAlphaEffect);
    }
}

bool ZVGLTiledSprite::coversOpaquely() const
{
    return m_alpha >= 1.0f && effect() != nullptr && effect() == m_normalEffect.get();
}

bool ZVGLTiledSprite::drawsOpaqueWhole() const
{
    return coversOpaquely() && isVisibleNow() && m_inView && m_grid.models != nullptr && !m_grid.needsRebuild
        && m_grid.builtSize.width > 0 && m_grid.builtSize.height > 0 && m_source != nullptr && m_source->isValid();
}

void ZVGLTiledSprite::render(const NGLRenderInfo* info)
{
    NGLStateManager* sm = m_renderManager != nullptr ? m_renderManager->stateManager() : nullptr;
    if (sm == nullptr || m_opaqueEffect == nullptr || !coversOpaquely() || sm->targetHasAlpha()) {
        NGLUpdatableTiledSprite2::render(info);
        return;
    }
    if (m_opaqueEffect->program() == nullptr)
        m_opaqueEffect->prepare(sm);
    sm->pushBlendState();
    sm->setBlendMode(NGLStateManager::kBlendOff);
    m_drawingOpaque = true;
    NGLUpdatableTiledSprite2::render(info);
    m_drawingOpaque = false;
    sm->popBlendState();
}

NGLEffect* ZVGLTiledSprite::drawingEffect()
{
    if (m_drawingOpaque && m_opaqueEffect != nullptr && m_opaqueEffect->program() != nullptr)
        return m_opaqueEffect.get();
    return effect();
}

bool ZVGLTiledSprite::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    case kIgnoredBitmapKey:
        return true;
    case kSourceKey:
        m_source = queryInterfaceAs<RFBFramebuffer>(value);
        return true;
    case kAddDirtyRectKey: {
        auto* rect = queryInterfaceAs<NGLNIntRectValue>(value);
        addDirtyRectNow(rect != nullptr ? rect->value() : NIntRect {});
        return true;
    }
    default:
        return NGLUpdatableTiledSprite2::setProperty(value, key);
    }
}

NSmartPtr<NObject> ZVGLTiledSprite::getProperty(uint32_t key)
{
    switch (key) {
    case kSourceKey:
        return NSmartPtr<NObject>(m_source.get());
    case kAddDirtyRectKey:
        return NGLNIntRectValue::create(m_reportedDirty);
    default:
        return NGLUpdatableTiledSprite2::getProperty(key);
    }
}

void ZVGLTiledSprite::setSource(RFBFramebuffer* frameBuffer)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, frameBuffer, kSourceKey);
}

NSmartPtr<RFBFramebuffer> ZVGLTiledSprite::source()
{
    if (m_renderManager == nullptr)
        return m_source;
    return m_renderManager->currentValue<RFBFramebuffer>(this, kSourceKey);
}

void ZVGLTiledSprite::addDirtyRect(const NIntRect& rect)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NGLNIntRectValue::create(rect), kAddDirtyRectKey);
}

void ZVGLTiledSprite::addDirtyRectNow(const NIntRect& rect)
{
    if (!hasArea(rect))
        return;
    m_reportedDirty = hasArea(m_reportedDirty) ? NIntRectUnion(m_reportedDirty, rect) : rect;
}

int32_t ZVGLTiledSprite::updateFromSource(uint32_t& flags)
{
    if (m_source == nullptr || !m_layoutVisible || !m_source->isValid())
        return 0;
    // The framebuffer may have replaced its bitmap (new size or format): always show the current one. The
    // upload copies from it, so it holds the framebuffer's lock throughout: a bitmap lent by a session (an RDP
    // GDI's surface) goes with the session, and a resize reallocates it.
    RFBFramebufferPixelsLock pixelsLock(*m_source);
    NSmartPtr<NBitmap> bitmap(m_source->bitmap());
    if (bitmap == nullptr)
        return 0;
    setStoredBitmap(bitmap);
    const NIntRect& shown = m_grid.region;
    bool rescaled = m_lastContentScale != m_contentScale;
    if (m_grid.needsRebuild || rescaled) {
        if (m_grid.needsRebuild)
            flags |= kZVGLLayoutOverlays | kZVGLLayoutGeometry;
        if (rescaled) {
            m_lastContentScale = m_contentScale;
            m_grid.needsRebuild = true;
            flags |= kZVGLLayoutOverlays;
        }
        // The base, seeing the rebuild flag, makes and uploads every tile again.
        m_dirtyRect = shown;
    } else if ((flags & kZVGLLayoutFullUpload) != 0) {
        // Relative to the shown part's origin, as every other path is.
        m_dirtyRect = { 0, 0, shown.width, shown.height };
    } else {
        NIntRect update;
        if (hasArea(m_reportedDirty)) {
            update = m_reportedDirty;
            m_reportedDirty = {};
        } else {
            update = m_source->dirtyRect();
        }
        update = NIntRectIntersection(update, shown);
        if (hasArea(update)) {
            update.x -= shown.x;
            update.y -= shown.y;
        }
        m_dirtyRect = update;
    }
    if (!hasArea(m_dirtyRect))
        return 0;
    updateDirtyTiles();
    return 1;
}
