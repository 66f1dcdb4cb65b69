#include "rdp/client/RDPGFXSessionWindows.h"

#include "CvShared/core/NArray.h"
#include "ngl/imaging/NPixelFormat.h"
#include "rdp/gdi/RDPWindowList.h"
#include "session/MZVApplicationWindow.h"

RDPGFXSessionWindows::RDPGFXSessionWindows(NSmartPtr<RFBFramebuffer> desktop)
    : m_desktop(std::move(desktop))
{
}

MZVApplicationWindow* RDPGFXSessionWindows::windowObject(RDPWindow* window)
{
    return window ? queryInterfaceAs<MZVApplicationWindow>(window->applicationWindow().get()) : nullptr;
}

bool RDPGFXSessionWindows::hasWindowObject(RDPWindow* window)
{
    return windowObject(window) != nullptr;
}

void RDPGFXSessionWindows::setHasAlpha(RDPWindow* window, bool hasAlpha)
{
    if (MZVApplicationWindow* zv = windowObject(window))
        zv->setHasAlpha(hasAlpha);
}

bool RDPGFXSessionWindows::keepsOwnFramebuffer(RDPWindow* window)
{
    MZVApplicationWindow* zv = windowObject(window);
    return zv != nullptr && zv->ownFramebuffer();
}

bool RDPGFXSessionWindows::presentVideo(RDPWindow* window, const std::vector<NSmartPtr<NMediaSample>>& pictures)
{
    MZVApplicationWindow* zv = windowObject(window);
    if (zv == nullptr)
        return false;
    NSmartPtr<NMutableArray> frames = NMutableArray::array();
    for (const NSmartPtr<NMediaSample>& picture : pictures)
        frames->addObject(picture.get());
    zv->pushVideoFrames(frames.get());
    return true;
}

bool RDPGFXSessionWindows::drawOwnFramebuffer(RDPWindow* window, uint32_t width, uint32_t height, uint32_t left,
    uint32_t top, uint32_t right, uint32_t bottom, const Paint& paint)
{
    MZVApplicationWindow* zv = windowObject(window);
    if (zv == nullptr)
        return false;
    NRecursiveLock lock(zv->mutex());
    NSmartPtr<RFBFramebuffer> framebuffer = zv->framebuffer();
    if (!framebuffer || framebuffer == m_desktop)
        return false;
    // The framebuffer's mutex is what its layer reads under.
    RFBFramebufferPixelsLock pixelsLock(*framebuffer);
    if (framebuffer->internalFormat() != kNBitmapFormatRGBA32)
        framebuffer->setInternalFormat(kNBitmapFormatRGBA32);
    const NIntSize size = framebuffer->size();
    if (size.width != int64_t(width) || size.height != int64_t(height)) {
        framebuffer->setPhysicalSize(width, height);
        // A new bitmap: the whole surface goes in.
        left = top = 0;
        right = width;
        bottom = height;
    }
    uint8_t* pixels = framebuffer->pixels();
    const bool usable = framebuffer->internalFormat() == kNBitmapFormatRGBA32 && pixels != nullptr
        && framebuffer->size().width == int64_t(width) && framebuffer->size().height == int64_t(height);
    if (usable && paint(pixels, uint32_t(framebuffer->bytesPerRow()), left, top, right, bottom)) {
        framebuffer->setValid(true);
        framebuffer->addDirtyRect(
            { int64_t(left), int64_t(top), int64_t(right) - int64_t(left), int64_t(bottom) - int64_t(top) });
    }
    return usable;
}
