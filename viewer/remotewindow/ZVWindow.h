// One top-level window of a remote application, between the session thread that writes what the server
// reports and the main thread that shows it as a local window. Every field sits under the window's
// recursive mutex (the viewer holds it while calling the window's own operations); the lock order is the
// window's mutex before its layer's. Small state machines decide when a remote change reaches the local
// window: the restore after maximise, the deferred local move and the z-order refresh. Protocol sessions reach it
// as MZVApplicationWindow, made by the factory this library registers.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NGeometry.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NSync.h"
#include "ngl/imaging/NBitmap.h"
#include "session/MZVApplicationWindow.h"
#include "session/MZVPRenderer.h"
#include "session/RFBFramebuffer.h"
#include "session/ZVPLayer.h"

// The deferred local move: in sync, a new local frame waits for content, the main thread was asked to apply it.
inline constexpr uint32_t kZVWindowHostInSync = 2;
inline constexpr uint32_t kZVWindowHostWaiting = 0;
inline constexpr uint32_t kZVWindowHostApplyRequested = 1;

// The band around a window's frame that belongs to the window (its resize borders), in remote pixels.
struct ZVWindowMargins {
    int32_t left = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t top = 0;
};

class ZVWindow final : public NObject, public MZVApplicationWindow {
    N_CLASS_NAME(ZVWindow)
public:
    N_QUERY_INTERFACE(NObject, MZVApplicationWindow)

    // The layer shows video with the framebuffer's alpha (videoAlpha), the window's own framebuffer
    // (ownFramebuffer), or else its rectangle of the desktop layer's framebuffer.
    static NSmartPtr<ZVWindow> create(uint32_t windowId, RFBFramebuffer* framebuffer, ZVPLayer* desktopLayer,
        bool ownFramebuffer, bool videoAlpha, float scale);

    NRecursiveMutex& mutex() const override { return m_mutex; }
    ZVWindow* operationsWindow() override { return this; }

    // Written only by create: read without the mutex.
    uint32_t windowId() const override { return m_windowId; }
    bool ownFramebuffer() const override { return m_ownFramebuffer; }
    // Remote pixels per local point.
    float scale() const { return m_scale; }

    // Written by the session, read by the viewer.
    NSmartPtr<NString> title() const override;
    void setTitle(NString* title) override;
    // Remote desktop pixels, without the margins. Moves the saved frame's origin while a restore waits.
    NIntRect frame() const override;
    void setFrame(const NIntRect& frame) override;
    NIntRect restoreFrame() const;
    int32_t showState() const override;
    // Whether the frame was put back to the one saved before the maximise.
    bool setShowState(int32_t state) override;
    // At the session's move or size start (true) and end (false); whether the frame was restored.
    bool setMoving(bool moving) override;
    bool isMoving() const;
    bool isRestorePending() const;
    int32_t isTopmost() const;
    void setTopmost(int32_t topmost) override;
    NSmartPtr<NBitmap> icon() const;
    void setIcon(NBitmap* icon) override;
    NIntSize desktopSize() const;
    void setDesktopSize(const NIntSize& size);
    ZVWindowMargins margins() const;
    void setMargins(int32_t left, int32_t right, int32_t bottom, int32_t top) override;
    // Any margin above 0; negative ones mean none.
    bool hasMargins() const;
    bool hasAlpha() const;
    void setHasAlpha(bool hasAlpha) override;
    // The framebuffer behind the layer, or none.
    NSmartPtr<RFBFramebuffer> framebuffer() const override;
    NSmartPtr<ZVPLayer> layer() const;

    // Used by the local view and the viewer.
    NSmartPtr<MZVPWindowedRenderer> renderer() const;
    // Hands the renderer the kept view rectangle, the layer and the video frames that came before it.
    void setRenderer(MZVPWindowedRenderer* renderer);
    // The window's rectangle in its framebuffer: what the layer shows, and the size of the local view.
    void setRendererFrame(const NIntRect& rect);
    NIntRect pendingViewFrame() const;
    NSmartPtr<NArray> pendingVideoFrames() const;

    // The local frame (screen points) last computed by the viewer. True: apply it to the local window now;
    // false: it waits until the content is ready (or it is the one stored already).
    NIntRect localFrame() const;
    bool setLocalFrame(const NIntRect& frame);
    uint32_t hostSyncState() const;
    // Before each drawn frame: false draws nothing; true with applyRequested set asks the main thread to
    // apply the waiting local frame instead of drawing.
    bool beginRender(bool& applyRequested);
    // The main thread's half of the deferred move: true when the local window is to take localFrame now.
    bool takePendingLocalFrame();

    void invalidate(const NIntRect& rect);
    // Bracket reads of the shared desktop framebuffer; nothing for a window with a framebuffer of its own.
    // The window's mutex is held in between.
    void lockSharedFramebuffer();
    void unlockSharedFramebuffer();
    // Whether the local stacking was to be refreshed; clears the flag.
    bool takeZOrderDirty();
    // Decoded video for the window: kept (the latest list only) until a renderer attaches.
    void pushVideoFrames(NArray* frames) override;

private:
    ZVWindow(uint32_t windowId, bool ownFramebuffer, float scale)
        : m_windowId(windowId)
        , m_ownFramebuffer(ownFramebuffer)
        , m_scale(scale)
    {
    }
    ~ZVWindow() override;

    // Under the mutex.
    bool rendererReady() const;
    void feedVideoFrames(NArray* frames);

    mutable NRecursiveMutex m_mutex;
    const uint32_t m_windowId;
    const bool m_ownFramebuffer;
    const float m_scale;
    NSmartPtr<MZVPWindowedRenderer> m_renderer;
    NSmartPtr<ZVPLayer> m_layer;
    NSmartPtr<NString> m_title;
    NIntRect m_frame {};
    NIntRect m_restoreFrame {};
    int32_t m_showState = kZVWindowHidden;
    int32_t m_topmost = 0;
    NSmartPtr<NBitmap> m_icon;
    NIntRect m_localFrame {};
    uint32_t m_hostSyncState = kZVWindowHostInSync;
    bool m_hasAlpha = false;
    NSmartPtr<NArray> m_pendingVideoFrames;
    NIntRect m_pendingViewFrame {};
    NIntSize m_desktopSize {};
    ZVWindowMargins m_margins {};
    bool m_moving = false;
    bool m_restorePending = false;
    bool m_zOrderDirty = true;
    // The shared layers locked by lockSharedFramebuffer, innermost last, so that each unlock opens the
    // layer its lock closed even if the layer was replaced in between.
    std::vector<NSmartPtr<ZVPLayer>> m_lockedShared;
};
