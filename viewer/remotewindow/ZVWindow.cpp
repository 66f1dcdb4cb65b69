#include "viewer/remotewindow/ZVWindow.h"

#include "CvShared/core/NClassFactory.h"
#include "media/NMediaSample.h"
#include "session/ZVApplicationWindowFactory.h"
#include "viewer/ZVGLLayer.h"
#include "viewer/ZVGLVideoLayer.h"

namespace {

// The protocol sessions make their application windows through the registry, without this header.
class ZVWindowFactory final : public ZVApplicationWindowFactory {
    N_CLASS_NAME(ZVWindowFactory)
public:
    N_QUERY_INTERFACE(ZVApplicationWindowFactory)

    NSmartPtr<MZVApplicationWindow> createWindow(uint32_t windowId, RFBFramebuffer* framebuffer, ZVPLayer* desktopLayer,
        bool ownFramebuffer, bool videoAlpha, float scale) override
    {
        return ZVWindow::create(windowId, framebuffer, desktopLayer, ownFramebuffer, videoAlpha, scale);
    }
    MZVApplicationWindow* applicationWindow(ZVWindow* window) override { return window; }
};

bool hasArea(const NIntRect& rect)
{
    return rect.width >= 1 && rect.height >= 1;
}

bool sameRect(const NIntRect& a, const NIntRect& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

} // namespace

N_REGISTER_CLASS(ZVWindowFactory, ZVApplicationWindowFactory)

NSmartPtr<ZVWindow> ZVWindow::create(uint32_t windowId, RFBFramebuffer* framebuffer, ZVPLayer* desktopLayer,
    bool ownFramebuffer, bool videoAlpha, float scale)
{
    NSmartPtr<ZVWindow> window(new ZVWindow(windowId, ownFramebuffer, scale));
    if (framebuffer != nullptr)
        window->m_desktopSize = framebuffer->size();
    if (videoAlpha)
        window->m_layer = ZVGLVideoAlphaLayer::create(framebuffer);
    else if (ownFramebuffer)
        window->m_layer = ZVGLFrameBufferLayer::create(framebuffer);
    else
        window->m_layer = ZVGLSharedFrameBufferLayer::create(desktopLayer);
    return window;
}

ZVWindow::~ZVWindow() = default;

NSmartPtr<NString> ZVWindow::title() const
{
    NRecursiveLock lock(m_mutex);
    return m_title;
}

void ZVWindow::setTitle(NString* title)
{
    NRecursiveLock lock(m_mutex);
    m_title = title;
}

NIntRect ZVWindow::frame() const
{
    NRecursiveLock lock(m_mutex);
    return m_frame;
}

void ZVWindow::setFrame(const NIntRect& frame)
{
    NRecursiveLock lock(m_mutex);
    m_frame = frame;
    // The remote desktop restores a maximised window at the start of a drag: the saved frame follows it.
    if (m_showState == kZVWindowShown && m_restorePending) {
        m_restoreFrame.x = frame.x;
        m_restoreFrame.y = frame.y;
    }
}

NIntRect ZVWindow::restoreFrame() const
{
    NRecursiveLock lock(m_mutex);
    return m_restoreFrame;
}

int32_t ZVWindow::showState() const
{
    NRecursiveLock lock(m_mutex);
    return m_showState;
}

bool ZVWindow::setShowState(int32_t state)
{
    NRecursiveLock lock(m_mutex);
    bool restored = false;
    if (state == kZVWindowHidden) {
        m_zOrderDirty = true;
    } else if (state == kZVWindowShown && m_showState == kZVWindowMaximized) {
        if (m_moving) {
            m_restorePending = true;
        } else {
            if (hasArea(m_restoreFrame))
                m_frame = m_restoreFrame;
            restored = true;
        }
    }
    m_showState = state;
    return restored;
}

bool ZVWindow::setMoving(bool moving)
{
    NRecursiveLock lock(m_mutex);
    m_moving = moving;
    if (!moving && m_restorePending) {
        // Above the desktop's top edge: not a place to restore to yet.
        if (m_restoreFrame.y < 0)
            return false;
        if (hasArea(m_restoreFrame))
            m_frame = m_restoreFrame;
        m_restorePending = false;
        return true;
    }
    if (m_showState == kZVWindowShown)
        m_restoreFrame = m_frame;
    return false;
}

bool ZVWindow::isMoving() const
{
    NRecursiveLock lock(m_mutex);
    return m_moving;
}

bool ZVWindow::isRestorePending() const
{
    NRecursiveLock lock(m_mutex);
    return m_restorePending;
}

int32_t ZVWindow::isTopmost() const
{
    NRecursiveLock lock(m_mutex);
    return m_topmost;
}

void ZVWindow::setTopmost(int32_t topmost)
{
    NRecursiveLock lock(m_mutex);
    m_topmost = topmost;
}

NSmartPtr<NBitmap> ZVWindow::icon() const
{
    NRecursiveLock lock(m_mutex);
    return m_icon;
}

void ZVWindow::setIcon(NBitmap* icon)
{
    NRecursiveLock lock(m_mutex);
    m_icon = icon;
}

NIntSize ZVWindow::desktopSize() const
{
    NRecursiveLock lock(m_mutex);
    return m_desktopSize;
}

void ZVWindow::setDesktopSize(const NIntSize& size)
{
    NRecursiveLock lock(m_mutex);
    m_desktopSize = size;
}

ZVWindowMargins ZVWindow::margins() const
{
    NRecursiveLock lock(m_mutex);
    return m_margins;
}

void ZVWindow::setMargins(int32_t left, int32_t right, int32_t bottom, int32_t top)
{
    NRecursiveLock lock(m_mutex);
    m_margins = { left, right, bottom, top };
}

bool ZVWindow::hasMargins() const
{
    NRecursiveLock lock(m_mutex);
    return m_margins.left > 0 || m_margins.right > 0 || m_margins.bottom > 0 || m_margins.top > 0;
}

bool ZVWindow::hasAlpha() const
{
    NRecursiveLock lock(m_mutex);
    return m_hasAlpha;
}

void ZVWindow::setHasAlpha(bool hasAlpha)
{
    NRecursiveLock lock(m_mutex);
    if (m_hasAlpha == hasAlpha)
        return;
    m_hasAlpha = hasAlpha;
    if (m_renderer != nullptr)
        m_renderer->setTransparent(hasAlpha);
}

NSmartPtr<RFBFramebuffer> ZVWindow::framebuffer() const
{
    NRecursiveLock lock(m_mutex);
    if (auto* layer = queryInterfaceAs<MZVPFrameBufferLayer>(m_layer.get()))
        return layer->frameBuffer();
    if (auto* layer = queryInterfaceAs<MZVPVideoAlphaLayer>(m_layer.get()))
        return layer->alphaFrameBuffer();
    return nullptr;
}

NSmartPtr<ZVPLayer> ZVWindow::layer() const
{
    NRecursiveLock lock(m_mutex);
    return m_layer;
}

NSmartPtr<MZVPWindowedRenderer> ZVWindow::renderer() const
{
    NRecursiveLock lock(m_mutex);
    return m_renderer;
}

void ZVWindow::setRenderer(MZVPWindowedRenderer* renderer)
{
    NRecursiveLock lock(m_mutex);
    m_renderer = renderer;
    if (renderer == nullptr)
        return;
    const NIntRect& view = m_pendingViewFrame;
    renderer->setDesktopRect(view.x, view.y, view.width, view.height);
    renderer->addLayer(m_layer.get());
    if (m_hasAlpha)
        renderer->setTransparent(true);
    // A window with a framebuffer of its own is shown whole, from the top left, one pixel per pixel.
    if (m_ownFramebuffer)
        renderer->fitToView();
    if (m_pendingVideoFrames != nullptr) {
        NSmartPtr<NArray> frames = std::move(m_pendingVideoFrames);
        feedVideoFrames(frames.get());
    }
}

void ZVWindow::setRendererFrame(const NIntRect& rect)
{
    NRecursiveLock lock(m_mutex);
    NIntRect view { 0, 0, rect.width, rect.height };
    if (m_renderer != nullptr)
        m_renderer->setDesktopRect(view.x, view.y, view.width, view.height);
    else
        m_pendingViewFrame = view;
    NRecursiveLock layerLock(m_layer->mutex());
    m_layer->setSourceRect(rect);
    m_layer->setFrame(view);
}

NIntRect ZVWindow::pendingViewFrame() const
{
    NRecursiveLock lock(m_mutex);
    return m_pendingViewFrame;
}

NSmartPtr<NArray> ZVWindow::pendingVideoFrames() const
{
    NRecursiveLock lock(m_mutex);
    return m_pendingVideoFrames;
}

NIntRect ZVWindow::localFrame() const
{
    NRecursiveLock lock(m_mutex);
    return m_localFrame;
}

bool ZVWindow::rendererReady() const
{
    return m_renderer != nullptr && m_renderer->isContentReady();
}

bool ZVWindow::setLocalFrame(const NIntRect& frame)
{
    NRecursiveLock lock(m_mutex);
    if (sameRect(frame, m_localFrame))
        return false;
    m_localFrame = frame;
    if (rendererReady()) {
        m_hostSyncState = kZVWindowHostInSync;
        return true;
    }
    // Never shown at a new size with missing content: the drawing side asks for the frame once it is ready.
    m_hostSyncState = kZVWindowHostWaiting;
    return false;
}

uint32_t ZVWindow::hostSyncState() const
{
    NRecursiveLock lock(m_mutex);
    return m_hostSyncState;
}

bool ZVWindow::beginRender(bool& applyRequested)
{
    NRecursiveLock lock(m_mutex);
    applyRequested = false;
    if (!rendererReady())
        return false;
    switch (m_hostSyncState) {
    case kZVWindowHostInSync:
        return true;
    case kZVWindowHostApplyRequested:
        return false;
    case kZVWindowHostWaiting:
        m_hostSyncState = kZVWindowHostApplyRequested;
        applyRequested = true;
        return true;
    default:
        return true;
    }
}

bool ZVWindow::takePendingLocalFrame()
{
    NRecursiveLock lock(m_mutex);
    if (!rendererReady() || m_hostSyncState != kZVWindowHostApplyRequested)
        return false;
    m_hostSyncState = kZVWindowHostInSync;
    return true;
}

void ZVWindow::invalidate(const NIntRect& rect)
{
    NRecursiveLock lock(m_mutex);
    m_layer->invalidateRect(rect);
}

void ZVWindow::lockSharedFramebuffer()
{
    m_mutex.lock();
    NSmartPtr<ZVPLayer> locked;
    if (!m_ownFramebuffer) {
        if (auto* shared = queryInterfaceAs<MZVPSharedLayer>(m_layer.get())) {
            shared->lock();
            locked = m_layer;
        }
    }
    m_lockedShared.push_back(locked);
}

void ZVWindow::unlockSharedFramebuffer()
{
    NRecursiveLock lock(m_mutex);
    if (m_lockedShared.empty())
        return;
    NSmartPtr<ZVPLayer> locked = std::move(m_lockedShared.back());
    m_lockedShared.pop_back();
    if (auto* shared = queryInterfaceAs<MZVPSharedLayer>(locked.get()))
        shared->unlock();
    m_mutex.unlock();
}

bool ZVWindow::takeZOrderDirty()
{
    NRecursiveLock lock(m_mutex);
    bool dirty = m_zOrderDirty;
    m_zOrderDirty = false;
    return dirty;
}

void ZVWindow::pushVideoFrames(NArray* frames)
{
    NRecursiveLock lock(m_mutex);
    if (m_renderer == nullptr) {
        m_pendingVideoFrames = frames;
        return;
    }
    feedVideoFrames(frames);
}

void ZVWindow::feedVideoFrames(NArray* frames)
{
    auto* video = queryInterfaceAs<MZVPVideoLayer>(m_layer.get());
    if (video == nullptr) {
        // The first video frames: the window's pixels come from video from now on, with the framebuffer's alpha.
        NSmartPtr<ZVGLVideoAlphaLayer> videoLayer = ZVGLVideoAlphaLayer::create(framebuffer().get());
        {
            NRecursiveLock layerLock(m_layer->mutex());
            videoLayer->setSourceRect(m_layer->sourceRect());
            videoLayer->setFrame(m_layer->frame());
        }
        m_renderer->removeLayer(m_layer.get());
        m_renderer->addLayer(videoLayer.get());
        m_layer = videoLayer;
        video = videoLayer.get();
    }
    if (frames == nullptr)
        return;
    NIntRect source = m_layer->sourceRect();
    for (uint64_t i = 0; i < frames->count(); ++i) {
        NSmartPtr<NObject> item = frames->objectAtIndex(i);
        auto* sample = queryInterfaceAs<NMediaSample>(item.get());
        if (sample != nullptr && video->pushSample(sample, source) != 0)
            break;
    }
}
