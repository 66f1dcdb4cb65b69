// The image of one remote screen. Decoders on session threads write into it and renderers on the
// display thread read it, so every operation runs under one recursive mutex; the pixel work is the
// canvas's, which clips every write to the bitmap.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "CvShared/core/NGeometry.h"
#include "CvShared/threads/NSync.h"
#include "ngl/imaging/NBitmapCanvas.h"

// Bitmap sources: the framebuffer makes its own bitmaps, or the owner lends one (the RDP session).
inline constexpr uint32_t kRFBFramebufferOwnBitmap = 0;
inline constexpr uint32_t kRFBFramebufferLentBitmap = 2;

class RFBFramebuffer : public NBitmapCanvas {
    N_CLASS_NAME(RFBFramebuffer)
public:
    N_QUERY_INTERFACE(NBitmapCanvas)

    static NSmartPtr<RFBFramebuffer> create(uint32_t bitmapSource);
    ~RFBFramebuffer() override;

    // With an own bitmap source, swaps in a bitmap of the format holding the old picture converted;
    // with a lent bitmap nothing changes. Codes other than the four pixel formats are ignored.
    void setInternalFormat(int32_t format);
    // -1 without a bitmap.
    int32_t internalFormat() const;
    // 0, or -1 when the bitmap could not get memory; the size is kept for a bitmap made later.
    int32_t setPhysicalSize(int64_t width, int64_t height);
    NIntSize size() const;
    int64_t byteSize() const;
    int64_t bytesPerRow() const;
    // Unlocked: the memory may be replaced by the next resize or format change. Readers that
    // copy pixels hold an RFBFramebufferPixelsLock over the copy instead.
    uint8_t* pixels() const;
    // Takes the mutex and holds it until unlockPixels, so no decoder reallocates meanwhile; the scope's
    // RFBFramebufferPixelsLock pairs them.
    uint8_t* lockPixels();
    void unlockPixels();

    // Hides the canvas's setBitmap to take the lock.
    int32_t setBitmap(NBitmap* bitmap);

    // Values <= 0 (and NaN) are refused.
    void setScale(double scale);
    double scale() const;
    void setValid(bool valid);
    // Without the mutex, which a decoder holds for a whole frame: a frame drawn meanwhile asks whether to draw the
    // picture at all and must not wait for the decoder's frame to end.
    bool isValid() const;

    // A rectangle with no pixel inside the bitmap is ignored.
    void addDirtyRect(const NIntRect& rect);
    NIntRect dirtyRect() const;
    void clearDirtyRect();
    // The dirty rectangle, cleared in the same step: what a decoder adds after it stays dirty.
    NIntRect takeDirtyRect();
    bool isDirty() const;
    // Called after every dirty rectangle added, from the decoder's thread with the framebuffer locked: a drawing side
    // that sleeps on a still screen wakes on it. The observer takes no lock but its own. Answers the token that
    // removes it; removal waits for a call under way.
    uint64_t addDamageObserver(std::function<void()> observer);
    void removeDamageObserver(uint64_t token);
    // The dirty rectangle in remote-screen pixels, within maxWidth x maxHeight.
    NIntRect scaledDirtyRect(int64_t maxWidth, int64_t maxHeight) const;

    NSmartPtr<NObject> attachedObject() const;
    void setAttachedObject(NObject* object);

    // Colours: fillRect8 a 3-3-2 byte (red bits 0-2), fillRect16 RGB555 in an RGB555 framebuffer
    // and RGB565 otherwise, fillRect32 a native pixel (RGBA32 in 16-bit framebuffers), fillRectRGBA
    // an RGBA32 colour converted.
    void fillRect8(uint8_t color, const NIntRect& rect);
    void fillRect16(uint16_t color, const NIntRect& rect);
    void fillRect32(uint32_t color, const NIntRect& rect);
    void fillRectRGBA(uint32_t color, const NIntRect& rect);

    // Rows tightly packed at the rectangle's width unless a stride (in pixels) is given.
    void putPixels1(const void* rows, const NIntRect& rect);
    void putPixels4(const void* rows, const NIntRect& rect);
    void putPixels8(const void* rows, const NIntRect& rect);
    void putPixels16(const void* rows, const NIntRect& rect);
    void putPixels24(const void* rows, const NIntRect& rect);
    void putPixels32(const void* rows, const NIntRect& rect);
    void putPixelsRGBA(const void* rows, const NIntRect& rect);
    void putPixelsRGBAStride(const void* rows, const NIntRect& rect, int32_t stride);
    void putPixelsBGRAStride(const void* rows, const NIntRect& rect, int32_t stride);

    // 8 x 8 blocks; nothing for a negative coordinate.
    void copyTile(int32_t sourceX, int32_t sourceY, int32_t destinationX, int32_t destinationY);
    // The tile codec's repeat of the block above; coordinates are 16-bit on the wire.
    void copyTileFromAbove(int16_t x, int16_t y);

private:
    explicit RFBFramebuffer(uint32_t bitmapSource)
        : m_bitmapSource(bitmapSource)
    {
    }

    mutable NRecursiveMutex m_mutex;
    int64_t m_physicalWidth = 0;
    int64_t m_physicalHeight = 0;
    double m_scale = 1.0;
    std::atomic<bool> m_valid { false };
    uint32_t m_bitmapSource;
    NIntRect m_dirtyRect;
    std::vector<std::pair<uint64_t, std::function<void()>>> m_damageObservers;
    uint64_t m_lastObserverToken = 0;
    NSmartPtr<NObject> m_attachedObject;
};

// Holds a framebuffer's lock for a scope, so its bitmap stays in place while pixels are copied from or written into
// it; every return path lets go.
class RFBFramebufferPixelsLock {
public:
    explicit RFBFramebufferPixelsLock(RFBFramebuffer& framebuffer)
        : m_framebuffer(framebuffer)
        , m_pixels(framebuffer.lockPixels())
    {
    }
    ~RFBFramebufferPixelsLock() { m_framebuffer.unlockPixels(); }
    RFBFramebufferPixelsLock(const RFBFramebufferPixelsLock&) = delete;
    RFBFramebufferPixelsLock& operator=(const RFBFramebufferPixelsLock&) = delete;

    // Null without a bitmap.
    uint8_t* pixels() const { return m_pixels; }

private:
    RFBFramebuffer& m_framebuffer;
    uint8_t* m_pixels;
};
