#include "session/ZVPLayer.h"

#include <atomic>
#include <chrono>
#include <thread>

NRecursiveLock ZVPLayer::lockToDraw() const
{
    m_drawsWaiting.fetch_add(1, std::memory_order_acq_rel);
    NRecursiveLock lock(m_mutex);
    m_drawsWaiting.fetch_sub(1, std::memory_order_acq_rel);
    return lock;
}

void ZVPLayer::letDrawingIn() const
{
    if (m_drawsWaiting.load(std::memory_order_acquire) == 0)
        return;
    // Bounded: a caller that already holds the mutex (its lock is recursive) would otherwise wait for itself.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(4);
    while (m_drawsWaiting.load(std::memory_order_acquire) > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

int32_t ZVPLayer::windowId() const
{
    NRecursiveLock lock(m_mutex);
    return m_windowId;
}

void ZVPLayer::setWindowId(int32_t windowId)
{
    NRecursiveLock lock(m_mutex);
    m_windowId = windowId;
}

uint64_t ZVPLayer::stackingKey() const
{
    NRecursiveLock lock(m_mutex);
    return m_stackingKey;
}

void ZVPLayer::setStackingKey(uint64_t key)
{
    NRecursiveLock lock(m_mutex);
    m_stackingKey = key;
}

uint32_t ZVPLayer::displayId() const
{
    NRecursiveLock lock(m_mutex);
    return m_displayId;
}

void ZVPLayer::setDisplayId(uint32_t displayId)
{
    NRecursiveLock lock(m_mutex);
    m_displayId = displayId;
}

NIntRect ZVPLayer::sourceRect() const
{
    NRecursiveLock lock(m_mutex);
    return m_sourceRect;
}

void ZVPLayer::setSourceRect(const NIntRect& rect)
{
    NRecursiveLock lock(m_mutex);
    m_sourceRect = rect;
}

NIntRect ZVPLayer::frame() const
{
    NRecursiveLock lock(m_mutex);
    return m_frame;
}

void ZVPLayer::setFrame(const NIntRect& rect)
{
    NRecursiveLock lock(m_mutex);
    m_frame = rect;
}

uint32_t ZVPLayer::rotation() const
{
    NRecursiveLock lock(m_mutex);
    return m_rotation;
}

void ZVPLayer::setRotation(uint32_t code)
{
    NRecursiveLock lock(m_mutex);
    m_rotation = code;
}

namespace {

std::atomic<ZVPFrameBufferLayerMaker> gFrameBufferLayerMaker { nullptr };
std::atomic<ZVPVideoLayerMaker> gVideoLayerMaker { nullptr };

} // namespace

void ZVPSetFrameBufferLayerMaker(ZVPFrameBufferLayerMaker maker)
{
    gFrameBufferLayerMaker = maker;
}

NSmartPtr<ZVPLayer> ZVPMakeFrameBufferLayer(RFBFramebuffer* framebuffer)
{
    if (ZVPFrameBufferLayerMaker maker = gFrameBufferLayerMaker)
        return maker(framebuffer);
    return ZVPPlainFrameBufferLayer::create(framebuffer);
}

void ZVPSetVideoLayerMaker(ZVPVideoLayerMaker maker)
{
    gVideoLayerMaker = maker;
}

NSmartPtr<ZVPLayer> ZVPMakeVideoLayer()
{
    if (ZVPVideoLayerMaker maker = gVideoLayerMaker)
        return maker();
    return nullptr;
}
