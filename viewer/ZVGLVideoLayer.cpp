#include "viewer/ZVGLVideoLayer.h"

#include "viewer/ZVGLLayerHolder.h"

// ---- ZVGLVideoLayer

NSmartPtr<ZVGLVideoLayer> ZVGLVideoLayer::create()
{
    return NSmartPtr<ZVGLVideoLayer>(new ZVGLVideoLayer);
}

namespace {

// Connections in a program with the viewer hand their decoded pictures to layers it can draw.
const bool gVideoLayerMaker = [] {
    ZVPSetVideoLayerMaker([]() -> NSmartPtr<ZVPLayer> { return ZVGLVideoLayer::create(); });
    return true;
}();

} // namespace

ZVGLVideoLayer::~ZVGLVideoLayer()
{
    m_sprite = nullptr;
    m_queue.clear();
}

int32_t ZVGLVideoLayer::pushSample(NMediaSample* sample, const NIntRect& sourceRect)
{
    NRecursiveLock lock(m_mutex);
    if (m_sprite != nullptr && m_renderManager != nullptr) {
        // The manager's mutex comes before the layer's.
        NSmartPtr<NGLRenderManager> manager = m_renderManager;
        lock.unlock();
        NRecursiveLock managerLock(manager->mutex());
        lock.lock();
        setSourceRect(sourceRect);
        m_sprite->presentSample(sample);
        m_hasFrame = true;
        return 0;
    }
    if (m_queue.size() >= kQueuedSamples)
        m_queue.pop_front();
    m_queue.emplace_back(sample);
    setSourceRect(sourceRect);
    m_hasFrame = true;
    return 0;
}

NSmartPtr<NGLSprite> ZVGLVideoLayer::spriteForRenderManager(NGLRenderManager* renderManager)
{
    if (renderManager == nullptr)
        return sprite();
    NRecursiveLock managerLock(renderManager->mutex());
    NRecursiveLock lock(m_mutex);
    if (m_sprite != nullptr)
        return m_sprite;
    NGLStateManager* stateManager = renderManager->stateManager();
    m_sprite = NGLVideoSprite::create(renderManager, stateManager != nullptr ? stateManager->context() : nullptr);
    if (m_sprite == nullptr)
        return nullptr;
    m_renderManager = renderManager;
    ZVGLShadowSprite::registerMeshFormat(renderManager);
    m_sprite->applyEventsEnabled(false);
    m_sprite->setAlphaFromTextureNow(false);
    for (const NSmartPtr<NMediaSample>& sample : m_queue)
        m_sprite->presentSample(sample);
    m_queue.clear();
    m_sourceChanged = true;
    m_frameChanged = true;
    return m_sprite;
}

NSmartPtr<NGLSprite> ZVGLVideoLayer::sprite()
{
    NRecursiveLock lock(m_mutex);
    return m_sprite;
}

NSmartPtr<NGLVideoSprite> ZVGLVideoLayer::videoSprite()
{
    NRecursiveLock lock(m_mutex);
    return m_sprite;
}

std::deque<NSmartPtr<NMediaSample>> ZVGLVideoLayer::queuedSamples()
{
    NRecursiveLock lock(m_mutex);
    return m_queue;
}

bool ZVGLVideoLayer::isValid()
{
    NRecursiveLock lock(m_mutex);
    return m_hasFrame;
}

bool ZVGLVideoLayer::needsUpdate()
{
    NRecursiveLock lock(m_mutex);
    return m_frameChanged || m_sourceChanged;
}

void ZVGLVideoLayer::placeSprite(const NIntRect& desktop)
{
    if (m_frameChanged) {
        applyFrameToShadow(desktop);
        applyFrameToSprite(m_sprite, desktop);
        m_frameChanged = false;
    }
    if (m_sourceChanged && m_sprite != nullptr) {
        m_sprite->setSourceRectNow(m_sourceRect);
        m_sourceChanged = false;
    }
}

void ZVGLVideoLayer::update(uint32_t&)
{
    NIntRect desktop = holderDesktopRect();
    NRecursiveLock lock(m_mutex);
    if (m_sprite != nullptr)
        placeSprite(desktop);
}

void ZVGLVideoLayer::setUseAlpha(bool on)
{
    // Render side (the holder applying its property): the flag directly, the effect follows with the next frame.
    NRecursiveLock lock(m_mutex);
    if (m_sprite != nullptr)
        m_sprite->setAlphaFromTextureNow(on);
}

void ZVGLVideoLayer::invalidateAll()
{
    NRecursiveLock lock(m_mutex);
    if (m_sprite != nullptr)
        m_sprite->reset();
}

// ---- ZVGLVideoAlphaLayer

NSmartPtr<ZVGLVideoAlphaLayer> ZVGLVideoAlphaLayer::create(RFBFramebuffer* alphaFrameBuffer)
{
    return NSmartPtr<ZVGLVideoAlphaLayer>(new ZVGLVideoAlphaLayer(alphaFrameBuffer));
}

ZVGLVideoAlphaLayer::~ZVGLVideoAlphaLayer()
{
    m_alphaFrameBuffer = nullptr;
}

NSmartPtr<RFBFramebuffer> ZVGLVideoAlphaLayer::alphaFrameBuffer()
{
    NRecursiveLock lock(m_mutex);
    return m_alphaFrameBuffer;
}

NSmartPtr<NGLSprite> ZVGLVideoAlphaLayer::spriteForRenderManager(NGLRenderManager* renderManager)
{
    NSmartPtr<NGLSprite> sprite = ZVGLVideoLayer::spriteForRenderManager(renderManager);
    if (sprite != nullptr)
        wakeOnDamage(alphaFrameBuffer(), renderManager);
    return sprite;
}

bool ZVGLVideoAlphaLayer::needsUpdate()
{
    NRecursiveLock lock(m_mutex);
    if (m_uploadNeeded || m_sourceChanged || m_frameChanged) {
        m_uploadNeeded = true;
        return true;
    }
    m_uploadNeeded = m_alphaFrameBuffer != nullptr
        && NIntRectIntersection(m_alphaFrameBuffer->dirtyRect(), m_sourceRect).width >= 1;
    return m_uploadNeeded;
}

void ZVGLVideoAlphaLayer::update(uint32_t& flags)
{
    NIntRect desktop = holderDesktopRect();
    NRecursiveLock lock(m_mutex);
    if (m_sprite == nullptr)
        return;
    placeSprite(desktop);
    (void)flags;
    RFBFramebuffer* alpha = m_alphaFrameBuffer.get();
    if (m_sprite->storedAlphaFromTexture() && alpha != nullptr && alpha->isValid()) {
        NBitmap* bitmap = alpha->bitmap();
        if (bitmap != nullptr) {
            bitmap->lock();
            NIntSize size = m_sprite->alphaTextureSize();
            if (size.width != m_sourceRect.width || size.height != m_sourceRect.height) {
                NIntSize whole { m_sourceRect.width, m_sourceRect.height };
                m_sprite->uploadAlphaTexture(
                    bitmap->data(), &whole, bitmap->format(), uint64_t(bitmap->bytesPerRow()), bitmap->bottomUp());
            } else {
                NIntRect part = NIntRectIntersection(alpha->dirtyRect(), { 0, 0, size.width, size.height });
                if (part.width >= 1 && part.height >= 1) {
                    const uint8_t* first
                        = bitmap->data() + part.y * bitmap->bytesPerRow() + part.x * bitmap->bytesPerPixel();
                    m_sprite->updateAlphaTextureRect(
                        first, &part, bitmap->format(), uint64_t(bitmap->bytesPerRow()), bitmap->bottomUp());
                }
            }
            alpha->clearDirtyRect();
            bitmap->unlock();
        }
    }
    m_uploadNeeded = false;
}
