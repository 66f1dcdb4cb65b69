/*
 * Carries screen content from a framebuffer to sprites, with setters and decoders on one side and
 * the render side on the other. The setters record a rectangle with a changed flag under the
 * layer's mutex and wake the render manager. needsUpdate gathers those flags and the framebuffer's
 * dirty area into one upload flag; update then places the sprite, uploads the tiles and clears the
 * flags. A sprite must first be made by spriteForRenderManager, and until then update leaves the
 * flags set. The shared layer follows the same path but reads the framebuffer of another layer.
 */
#include "viewer/ZVGLLayer.h"

#include "ngl/NGLEffect.h"
#include "viewer/ZVGLLayerHolder.h"
#include "viewer/ZVGLShaderCreator.h"

namespace {

constexpr float kQuarterTurn = 1.5707964f;
constexpr float kHalfTurn = 3.1415927f;

// A side below 1, negative ones included, makes the rectangle empty.
bool hasArea(const NIntRect& rect)
{
    return rect.width >= 1 && rect.height >= 1;
}

// Looser than hasArea: only the all-zero starting value counts as nothing recorded.
bool anyField(const NIntRect& rect)
{
    return rect.x != 0 || rect.y != 0 || rect.width != 0 || rect.height != 0;
}

// The product works from right to left: the centre moves to the origin, the turn happens there,
// and the centre moves back.
NGLMatrix4 turnAbout(double cx, double cy, float angle)
{
    NGLMatrix4 there = NGLMatrix4::translation(float(cx), float(cy), 0);
    NGLMatrix4 back = NGLMatrix4::translation(float(-cx), float(-cy), 0);
    return NGLMatrix4::multiply(NGLMatrix4::multiply(there, NGLMatrix4::rotationZ(angle)), back);
}

} // namespace

// ---- ZVGLLayer

ZVGLLayer::~ZVGLLayer()
{
    // The source is still retained here, so the observer can be removed before the layer is gone.
    // Left registered, it would stay with the framebuffer after the layer.
    if (m_damageSource != nullptr)
        m_damageSource->removeDamageObserver(m_damageObserver);
    m_shadow = nullptr;
    m_renderManager = nullptr;
}

void ZVGLLayer::wakeOnDamage(RFBFramebuffer* frameBuffer, NGLRenderManager* renderManager)
{
    NRecursiveLock lock = lockToDraw();
    // Only the first framebuffer is observed; a later call returns here, so there is one
    // registration for the destructor to undo.
    if (m_damageSource != nullptr || frameBuffer == nullptr || renderManager == nullptr)
        return;
    m_damageSource = frameBuffer;
    m_damageObserver = frameBuffer->addDamageObserver(renderManager->waker());
}

void ZVGLLayer::setSourceRect(const NIntRect& rect)
{
    // Rectangle and flag change under one lock, so the render side cannot see the flag with the
    // old rectangle.
    NRecursiveLock lock = lockToDraw();
    m_sourceRect = rect;
    m_sourceChanged = true;
    if (m_renderManager != nullptr)
        m_renderManager->wake();
}

void ZVGLLayer::setFrame(const NIntRect& rect)
{
    NRecursiveLock lock = lockToDraw();
    m_frame = rect;
    m_frameChanged = true;
    // Frames may have stopped on a still screen, and without the wake the new frame could stay
    // unseen.
    if (m_renderManager != nullptr)
        m_renderManager->wake();
}

void ZVGLLayer::update(uint32_t&)
{
    NIntRect desktop = holderDesktopRect();
    NRecursiveLock lock = lockToDraw();
    if (m_frameChanged)
        applyFrameToShadow(desktop);
}

void ZVGLLayer::setHolder(ZVGLLayerHolder* holder)
{
    m_holder = holder;
}

ZVGLLayerHolder* ZVGLLayer::holder() const
{
    return m_holder;
}

NSmartPtr<ZVGLShadowSprite> ZVGLLayer::shadowSprite()
{
    NSmartPtr<NGLRenderManager> manager;
    {
        // The manager's mutex has to come before the layer's, yet the manager is only known under
        // the layer's. So it is read and retained here, the lock is released, and both are then
        // taken in the right order.
        NRecursiveLock lock = lockToDraw();
        if (m_shadow != nullptr || m_renderManager == nullptr)
            return m_shadow;
        manager = m_renderManager;
    }
    NRecursiveLock managerLock(manager->mutex());
    NRecursiveLock lock = lockToDraw();
    // Checked again because another thread may have made the shadow while no lock was held.
    if (m_shadow == nullptr) {
        m_shadow = ZVGLShadowSprite::create(manager);
        m_shadow->applyEventsEnabled(false);
    }
    return m_shadow;
}

void ZVGLLayer::setShadowBitmap(NBitmap* bitmap)
{
    NRecursiveLock lock = lockToDraw();
    // A bitmap given before the shadow exists is dropped; this call does not create one.
    if (m_shadow != nullptr)
        m_shadow->applyBitmap(bitmap);
}

void ZVGLLayer::setShadowVisible(bool on)
{
    NRecursiveLock lock = lockToDraw();
    if (m_shadow != nullptr)
        m_shadow->m_visible = on;
}

bool ZVGLLayer::spriteFrame(
    const NIntRect& frame, uint32_t rotation, const NIntRect& desktop, NRect& spriteFrame, NGLMatrix4& matrix)
{
    auto x = double(frame.x - desktop.x);
    // Flips y from the top-left to the bottom-left origin. In a desktop 1080 high at 0, a frame at
    // y 50 with height 100 gets 1080 - 50 - 100 = 930.
    auto y = double(desktop.height - (frame.y - desktop.y) - frame.height);
    auto w = double(frame.width), h = double(frame.height);
    switch (rotation) {
    case kZVPRotationNone:
        matrix = NGLMatrix4::identity();
        spriteFrame = { x, y, w, h };
        return true;
    case kZVPRotationQuarter:
    case kZVPRotationQuarterBack:
        // Width and height swap, and the turn is about the centre of this very frame. A frame with
        // x 100, y 930 after the flip, 200 by 100, becomes (930, -100, 100, 200) with centre (980,
        // 0). The two quarter turns differ only in the sign of the angle.
        spriteFrame = { y, -x, h, w };
        matrix = turnAbout(y + h / 2, w / 2 - x, rotation == kZVPRotationQuarter ? kQuarterTurn : -kQuarterTurn);
        return true;
    case kZVPRotationHalf:
        // The size stays and both coordinates change sign; the turn is again about the new frame's
        // centre.
        spriteFrame = { -x, -y, w, h };
        matrix = turnAbout(w / 2 - x, h / 2 - y, kHalfTurn);
        return true;
    default:
        spriteFrame = { x, y, w, h };
        return false;
    }
}

NIntRect ZVGLLayer::holderDesktopRect()
{
    ZVGLLayerHolder* current = holder();
    // Without a holder the desktop is all zeros, so a frame at y 50 with height 100 converts to y
    // -150.
    return current != nullptr ? current->desktopRect() : NIntRect {};
}

void ZVGLLayer::applyFrameToSprite(NGLSprite* sprite, const NIntRect& desktop)
{
    if (sprite == nullptr)
        return;
    NRect placed;
    NGLMatrix4 matrix = sprite->m_localMatrix;
    // An unknown rotation still moves the sprite but leaves it with the matrix it had.
    if (spriteFrame(m_frame, m_rotation, desktop, placed, matrix))
        sprite->m_localMatrix = matrix;
    sprite->applyFrame(&placed);
}

void ZVGLLayer::applyFrameToShadow(const NIntRect& desktop)
{
    if (m_shadow == nullptr)
        return;
    NRect placed;
    NGLMatrix4 matrix;
    spriteFrame(m_frame, m_rotation, desktop, placed, matrix);
    m_shadow->applyFrame(&placed);
}

// ---- ZVGLFrameBufferLayer

NSmartPtr<ZVGLFrameBufferLayer> ZVGLFrameBufferLayer::create(RFBFramebuffer* frameBuffer)
{
    return NSmartPtr<ZVGLFrameBufferLayer>(new ZVGLFrameBufferLayer(frameBuffer));
}

namespace {

// Connections in a program with the viewer hand their renderers layers it can draw.
const bool gFrameBufferLayerMaker = [] {
    // The constant exists so that this registration runs with the program's static initialisation;
    // its value means nothing.
    ZVPSetFrameBufferLayerMaker(
        [](RFBFramebuffer* frameBuffer) -> NSmartPtr<ZVPLayer> { return ZVGLFrameBufferLayer::create(frameBuffer); });
    return true;
}();

} // namespace

ZVGLFrameBufferLayer::~ZVGLFrameBufferLayer()
{
    m_sprite = nullptr;
    m_frameBuffer = nullptr;
}

NSmartPtr<RFBFramebuffer> ZVGLFrameBufferLayer::frameBuffer()
{
    NRecursiveLock lock = lockToDraw();
    return m_frameBuffer;
}

NSmartPtr<ZVGLTiledSprite> ZVGLFrameBufferLayer::tiledSprite()
{
    NRecursiveLock lock = lockToDraw();
    return m_sprite;
}

NIntRect ZVGLFrameBufferLayer::pendingDirtyRect()
{
    NRecursiveLock lock = lockToDraw();
    return m_pendingDirty;
}

void ZVGLFrameBufferLayer::invalidateRect(const NIntRect& rect)
{
    NSmartPtr<ZVGLTiledSprite> sprite;
    {
        NRecursiveLock lock = lockToDraw();
        if (m_sprite == nullptr) {
            // Kept until spriteForRenderManager makes the sprite and hands it over.
            m_pendingDirty = rect;
            return;
        }
        sprite = m_sprite;
    }
    // Called after the layer's mutex is released, so no lock taken inside is nested under it. The
    // local pointer keeps the sprite alive meanwhile.
    sprite->addDirtyRect(rect);
}

void ZVGLFrameBufferLayer::invalidateRectNow(const NIntRect& rect)
{
    NRecursiveLock lock = lockToDraw();
    // Runs with the mutex held throughout and, unlike invalidateRect, keeps nothing when there is
    // no sprite.
    if (m_sprite != nullptr)
        m_sprite->addDirtyRectNow(rect);
}

NSmartPtr<NGLSprite> ZVGLFrameBufferLayer::spriteForRenderManager(NGLRenderManager* renderManager)
{
    if (renderManager == nullptr)
        return sprite();
    // Manager first, then layer: the reverse order could deadlock with a thread that holds the
    // manager's mutex and waits for the layer's.
    NRecursiveLock managerLock(renderManager->mutex());
    NRecursiveLock lock = lockToDraw();
    // An existing sprite is returned whichever manager asks.
    if (m_sprite != nullptr)
        return m_sprite;
    m_renderManager = renderManager;
    ZVGLShadowSprite::registerMeshFormat(renderManager);
    m_sprite = ZVGLTiledSprite::create(renderManager);
    // frameBuffer() is virtual, so in a shared layer the sprite reads the other layer's
    // framebuffer. It locks the layer's mutex again, which relies on that mutex being recursive.
    m_sprite->setSourceNow(frameBuffer());
    wakeOnDamage(frameBuffer(), renderManager);
    if (anyField(m_pendingDirty))
        m_sprite->addDirtyRectNow(m_pendingDirty);
    // Both flags make the first update place the sprite and upload, even if no rectangle has been
    // set.
    m_sourceChanged = true;
    m_frameChanged = true;
    return m_sprite;
}

NSmartPtr<NGLSprite> ZVGLFrameBufferLayer::sprite()
{
    NRecursiveLock lock = lockToDraw();
    return m_sprite;
}

bool ZVGLFrameBufferLayer::isValid()
{
    NSmartPtr<RFBFramebuffer> source = frameBuffer();
    return source != nullptr && source->isValid();
}

bool ZVGLFrameBufferLayer::dirtyInsideSource()
{
    NSmartPtr<RFBFramebuffer> source = frameBuffer();
    // Changes outside the shown part cause no frame: a dirty area of 10 by 10 at the origin does
    // not touch a source rectangle that starts at (100, 100).
    return source != nullptr && hasArea(NIntRectIntersection(source->dirtyRect(), m_sourceRect));
}

bool ZVGLFrameBufferLayer::needsUpdate()
{
    // Each wait for the mutex lasts until a decoder's frame is done: a frame already known to draw does not wait.
    if (m_uploadNeeded)
        return true;
    NRecursiveLock lock = lockToDraw();
    // Asked again under the lock, since the flag may have been set while this thread waited.
    if (m_uploadNeeded || m_sourceChanged || m_frameChanged) {
        m_uploadNeeded = true;
        return true;
    }
    // The answer is remembered, so it holds until update has uploaded, and the calls in between
    // return early.
    m_uploadNeeded = dirtyInsideSource();
    return m_uploadNeeded;
}

void ZVGLFrameBufferLayer::placeSprite(const NIntRect& desktop)
{
    // Must come before the blocks below, which clear the two flags it reads. A moved frame or a
    // new region needs an upload pass even when no pixel changed.
    if (m_frameChanged || m_sourceChanged)
        m_uploadNeeded = true;
    if (m_frameChanged) {
        applyFrameToShadow(desktop);
        applyFrameToSprite(m_sprite, desktop);
        m_frameChanged = false;
    }
    if (m_sourceChanged) {
        // Tells the sprite which part of the framebuffer to show; until then it keeps the former
        // region.
        if (m_sprite != nullptr)
            m_sprite->setRegionNow(m_sourceRect);
        m_sourceChanged = false;
    }
}

void ZVGLFrameBufferLayer::update(uint32_t& flags)
{
    // Read before the layer's lock, because the holder may need the manager's mutex, which ranks
    // first.
    NIntRect desktop = holderDesktopRect();
    NRecursiveLock lock = lockToDraw();
    NSmartPtr<RFBFramebuffer> source = frameBuffer();
    // An invalid framebuffer shows nothing new: every flag stays set, so the next frame tries again.
    if (source == nullptr || !source->isValid() || m_sprite == nullptr)
        return;
    // Comes before the upload so that the tiles are updated for the current region.
    placeSprite(desktop);
    if (m_uploadNeeded) {
        // Decoders go on writing while the tiles upload: the rectangle is taken before, so one finished meanwhile
        // stays dirty for the next frame rather than being cleared unseen.
        m_sprite->addDirtyRectNow(source->takeDirtyRect());
        m_sprite->updateFromSource(flags);
        // Cleared only after the upload, still under the mutex.
        m_uploadNeeded = false;
    }
}

void ZVGLFrameBufferLayer::setFilter(int32_t mode)
{
    NRecursiveLock lock = lockToDraw();
    // An unchanged mode is not applied again, and without a sprite the mode is not remembered.
    if (m_sprite != nullptr && m_sprite->filter() != mode)
        m_sprite->applyFilter(mode);
}

void ZVGLFrameBufferLayer::setUseAlpha(bool on)
{
    NRecursiveLock lock = lockToDraw();
    if (m_sprite == nullptr || m_renderManager == nullptr || m_renderManager->shaderRepository() == nullptr)
        return;
    NSmartPtr<NGLEffect> effect
        = m_renderManager->shaderRepository()->effectForType(on ? kZVGLAlphaEffect : kZVGLNormalEffect);
    // If the repository has no such effect, the sprite keeps the one it has.
    if (effect != nullptr)
        m_sprite->applyEffect(effect);
}

void ZVGLFrameBufferLayer::invalidateAll()
{
    NRecursiveLock lock = lockToDraw();
    NSmartPtr<RFBFramebuffer> source = frameBuffer();
    if (source == nullptr)
        return;
    NIntSize size = source->size();
    // Goes through the framebuffer's own dirty rectangle, so the next needsUpdate finds it like
    // any decoder's change.
    source->addDirtyRect({ 0, 0, size.width, size.height });
}

// ---- ZVGLSharedFrameBufferLayer

NSmartPtr<ZVGLSharedFrameBufferLayer> ZVGLSharedFrameBufferLayer::create(NObject* layer)
{
    NSmartPtr<ZVGLSharedFrameBufferLayer> shared(new ZVGLSharedFrameBufferLayer);
    // An object of another kind leaves no source; frameBuffer then returns none and update does
    // nothing.
    shared->m_shared = queryInterfaceAs<ZVGLFrameBufferLayer>(layer);
    return shared;
}

ZVGLSharedFrameBufferLayer::~ZVGLSharedFrameBufferLayer()
{
    m_shared = nullptr;
}

NSmartPtr<RFBFramebuffer> ZVGLSharedFrameBufferLayer::frameBuffer()
{
    return m_shared != nullptr ? m_shared->frameBuffer() : nullptr;
}

bool ZVGLSharedFrameBufferLayer::isValid()
{
    return m_shared != nullptr && m_shared->isValid();
}

bool ZVGLSharedFrameBufferLayer::dirtyInsideSource()
{
    // The framebuffer's own dirty rectangle is no guide here, since the layer that owns it empties
    // it with takeDirtyRect. The sprite's report is used instead.
    return m_sprite != nullptr && hasArea(NIntRectIntersection(m_sprite->reportedDirtyRect(), m_sourceRect));
}

void ZVGLSharedFrameBufferLayer::update(uint32_t& flags)
{
    NIntRect desktop = holderDesktopRect();
    NRecursiveLock lock = lockToDraw();
    if (m_shared == nullptr || m_sprite == nullptr)
        return;
    // Taken after the layer's own mutex and held through the upload, so the other layer cannot run
    // its update at the same time.
    NRecursiveLock sharedLock(m_shared->mutex());
    NSmartPtr<RFBFramebuffer> source = frameBuffer();
    if (source == nullptr || !source->isValid())
        return;
    placeSprite(desktop);
    if (m_uploadNeeded) {
        // Uploads without taking the framebuffer's dirty rectangle, which would hide those changes
        // from the layer that owns it.
        m_sprite->updateFromSource(flags);
        m_uploadNeeded = false;
    }
}

void ZVGLSharedFrameBufferLayer::lock()
{
    // No guard object releases this, so each call has to be paired with unlock(); until then
    // update waits.
    m_mutex.lock();
}

void ZVGLSharedFrameBufferLayer::unlock()
{
    m_mutex.unlock();
}
