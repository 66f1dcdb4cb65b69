// The engine's image in memory: a rectangle of pixels in one of four formats, with a row stride
// and an optional bottom-up row order. NBitmapGeneric holds plain memory; NBitmapPlatform is the
// kind that can also be drawn into with vectors and text.
#pragma once

#include <cstdint>

#include "CvShared/core/NGeometry.h"
#include "CvShared/core/NObject.h"
#include "ngl/imaging/MBitmapDrawing.h"
#include "ngl/imaging/NPixelFormat.h"

class NBitmapGeneric;

// Sizes beyond this many pixels a side are refused: no remote screen or texture comes near it.
inline constexpr int64_t kNBitmapMaxDimension = 32768;

class NBitmap : public NObject {
    N_CLASS_NAME(NBitmap)
public:
    N_QUERY_INTERFACE(NObject)

    // The first implementation registered as "NBitmapPlatform", given the caller's graphics
    // context and the format; a generic bitmap when none is registered.
    static NSmartPtr<NBitmap> createPlatformBitmap(int32_t format, MObject* context);

    NSmartPtr<NString> description() const override;

    // Stores the code; the storage is not changed.
    virtual void setFormat(int32_t format) { m_format = format; }
    // Callers bracket size changes, texture uploads and whole-image writes with these.
    virtual void lock() { }
    virtual void unlock() { }
    // 0, or a negative code when the size is refused or the memory can't be had; either failure
    // leaves the bitmap empty.
    virtual int32_t setSize(int64_t width, int64_t height) = 0;
    virtual int32_t setSizeWithStride(int64_t width, int64_t height, int64_t bytesPerRow);
    virtual int64_t bytesPerPixel() const = 0;
    virtual int64_t bytesPerRow() const = 0;
    // Not bounds-checked: callers keep to rows 0 to height - 1.
    virtual uint8_t* rowAddress(int64_t y) const = 0;
    virtual uint8_t* data() const = 0;
    virtual NIntSize size() const = 0;
    virtual int32_t format() const { return m_format; }
    virtual int64_t byteSize() const = 0;

    bool bottomUp() const { return m_bottomUp; }
    void setBottomUp(bool bottomUp) { m_bottomUp = bottomUp; }

protected:
    int32_t m_format = kNBitmapFormatTwoChannel8;
    bool m_bottomUp = false;
};

// A bitmap that can also be drawn into; its drawing interface is reached through queryInterface.
class NBitmapPlatform : public NBitmap, public MBitmapDrawing {
    N_CLASS_NAME(NBitmapPlatform)
public:
    N_QUERY_INTERFACE(NBitmap, MBitmapDrawing)

    // An object of the caller's graphics context, or none.
    virtual void setPlatformContext(MObject* context) = 0;
};

class NBitmapGeneric : public NBitmap {
    N_CLASS_NAME(NBitmapGeneric)
public:
    N_QUERY_INTERFACE(NBitmap)

    // Empty: width and height 0, no buffer, stride 0, byte size -1.
    static NSmartPtr<NBitmapGeneric> bitmapWithFormat(int32_t format);
    // With copy the bitmap owns a copy of height x bytesPerRow bytes (in a buffer with the spare
    // rows of setSize); without, it refers to the caller's memory, which must outlive it. A refused
    // size (a side <= 0 or above the maximum, a stride shorter than a row) gives an empty bitmap.
    static NSmartPtr<NBitmapGeneric> createWithBytes(int32_t format, int64_t width, int64_t height, int64_t bytesPerRow,
        bool bottomUp, const void* bytes, bool copy);

    ~NBitmapGeneric() override;

    NSmartPtr<NObject> copy() const override;

    // Rows are rounded up to 8 pixels and 8 spare rows follow the rounded height, so whole 8 x 8
    // blocks at the right and bottom edges stay inside the buffer. An unchanged size keeps the pixels.
    int32_t setSize(int64_t width, int64_t height) override;
    // bytesPerRow = max(width x bytes per pixel, the requested stride); no spare rows.
    int32_t setSizeWithStride(int64_t width, int64_t height, int64_t bytesPerRow) override;
    int64_t bytesPerPixel() const override { return NBitmapFormatBytesPerPixel(m_format); }
    int64_t bytesPerRow() const override { return m_bytesPerRow; }
    uint8_t* rowAddress(int64_t y) const override { return m_pixels + m_bytesPerRow * y; }
    uint8_t* data() const override { return m_pixels; }
    NIntSize size() const override { return { m_width, m_height }; }
    int64_t byteSize() const override { return m_byteSize; }

    bool ownsPixels() const { return m_ownsPixels; }

private:
    void becomeEmpty();
    int32_t allocate(int64_t width, int64_t height, int64_t bytesPerRow, int64_t byteSize);

    int64_t m_width = 0;
    int64_t m_height = 0;
    int64_t m_byteSize = -1;
    uint8_t* m_pixels = nullptr;
    int64_t m_bytesPerRow = 0;
    bool m_ownsPixels = true;
};

// n rounded up to a multiple of 8.
inline constexpr int64_t NRoundUp8(int64_t n)
{
    return (n + 7) & ~int64_t(7);
}
