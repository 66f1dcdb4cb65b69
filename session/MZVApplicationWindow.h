// One remote application window as a protocol session sees it: the session writes what the server reports and
// reads back what the application changed. The viewer's window model implements it and the viewer's factory
// (ZVApplicationWindowFactory) makes it, so that protocol code includes no viewer header.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NGeometry.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NSync.h"
#include "ngl/imaging/NBitmap.h"
#include "session/RFBFramebuffer.h"

class ZVWindow;

// Remote show states; other values are stored as they come.
inline constexpr int32_t kZVWindowHidden = 0;
inline constexpr int32_t kZVWindowMinimized = 2;
inline constexpr int32_t kZVWindowMaximized = 3;
inline constexpr int32_t kZVWindowShown = 5;

class MZVApplicationWindow : public virtual MObject {
    N_CLASS_NAME(MZVApplicationWindow)
public:
    // The same window as the session's window events and the application's window actions name it
    // (MZVWindowOperations).
    virtual ZVWindow* operationsWindow() = 0;

    virtual uint32_t windowId() const = 0;
    // Whether the window shows a framebuffer of its own rather than its rectangle of the desktop's.
    virtual bool ownFramebuffer() const = 0;
    virtual NSmartPtr<NString> title() const = 0;
    virtual void setTitle(NString* title) = 0;
    // Remote desktop pixels, without the margins.
    virtual NIntRect frame() const = 0;
    virtual void setFrame(const NIntRect& frame) = 0;
    virtual int32_t showState() const = 0;
    // Whether the frame was put back to the one saved before the maximise.
    virtual bool setShowState(int32_t state) = 0;
    // At the session's move or size start (true) and end (false); whether the frame was restored.
    virtual bool setMoving(bool moving) = 0;
    virtual void setTopmost(int32_t topmost) = 0;
    virtual void setIcon(NBitmap* icon) = 0;
    virtual void setMargins(int32_t left, int32_t right, int32_t bottom, int32_t top) = 0;
    virtual void setHasAlpha(bool hasAlpha) = 0;
    // Held while the session draws into the window's own framebuffer.
    virtual NRecursiveMutex& mutex() const = 0;
    // The framebuffer behind the window's layer, or none.
    virtual NSmartPtr<RFBFramebuffer> framebuffer() const = 0;
    // Decoded video for the window (NMediaSample objects).
    virtual void pushVideoFrames(NArray* frames) = 0;
};
