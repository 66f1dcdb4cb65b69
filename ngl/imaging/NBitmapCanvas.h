// The one place where pixels are written with format conversion: fills, pixel blocks of 1 to
// 32 bits per pixel, copies between and inside bitmaps, scaling and a nine-patch stretch, into
// whatever format the bitmap has; vector drawing and text go to the bitmap's drawing interface.
// Every rectangle may come from a remote server: pixels that would land outside the bitmap (or,
// for copies from a bitmap, come from outside it) are skipped, and the rest written as if the
// whole block fitted. The canvas takes no lock; the framebuffer that derives from it does.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NGeometry.h"
#include "CvShared/core/NObject.h"
#include "ngl/imaging/MBitmapDrawing.h"
#include "ngl/imaging/NBitmap.h"

class NColor;

class NBitmapCanvas : public NObject {
    N_CLASS_NAME(NBitmapCanvas)
public:
    N_QUERY_INTERFACE(NObject)

    // Null for a null bitmap.
    static NSmartPtr<NBitmapCanvas> create(NBitmap* bitmap);

    NBitmap* bitmap() const { return m_bitmap; }
    // Refuses a null bitmap with -5 and keeps the current one.
    int32_t setBitmap(NBitmap* bitmap);

    // Fills: colours are RGBA32 words unless named otherwise; the rectangle is intersected with the bitmap.
    // 32-bit bitmaps take the word unchanged (no red/blue swap); 16-bit ones fillRectConverted.
    void fillRect(uint32_t color, const NIntRect& rect);
    void fillRectConverted(uint32_t color, const NIntRect& rect);
    // A colour in BGRA32 order.
    void fillRectSwapRB(uint32_t color, const NIntRect& rect);
    void fillRectRGB555(uint16_t color, const NIntRect& rect);
    void fillRectRGB565(uint16_t color, const NIntRect& rect);
    // Red in bits 0-2, green 3-5, blue 6-7.
    void fillRectBGR233(uint8_t color, const NIntRect& rect);
    void clear(const NColor* color);

    // Pixel blocks from caller memory; the stride is the source's bytes per row. Row r of a
    // block goes to bitmap row (flip ? height - 1 - r : r) + y.
    void blitFromRGBA32(
        const void* source, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y, bool flip);
    void blitFromBGRA32(
        const void* source, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y, bool flip);
    void putPixelsRGB555(
        const void* source, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y, bool flip);
    void putPixelsRGB565(
        const void* source, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y, bool flip);
    // Words in the bitmap's own order for 32-bit bitmaps, RGBA32 for 16-bit ones.
    void putPixels32(const void* source, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y);
    // 32-bit bitmaps only: three bytes become bytes 0 to 2, byte 3 is 255.
    void putPixels24(const void* source, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y);
    // One byte per pixel in the fillRectBGR233 layout, converted as fillRectBGR233 converts it.
    void putPixels8(const void* source, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y);
    // Two grey levels per byte, high nibble first.
    void putPixels4(const void* source, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y);
    // Most significant bit first; clear bits write the background only when opaque.
    void putPixels1(const void* source, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y,
        uint32_t foreground, uint32_t background, bool opaque);
    // Masks: the pixel in row r, column c is bit (r x width + c) mod 8, least significant first, of
    // byte (r x width + c) / 8 from the mask's start; maskLength is the mask's size in bytes and no
    // bit beyond it is read. Colours are in the bitmap's format; each call needs a bitmap of its width.
    void putMonoPixels32(const void* mask, uint32_t setColor, uint32_t clearColor, int64_t width, int64_t height,
        int64_t maskLength, int64_t x, int64_t y);
    void putMonoPixels16(const void* mask, uint16_t setColor, uint16_t clearColor, int64_t width, int64_t height,
        int64_t maskLength, int64_t x, int64_t y);
    // The next colour is consumed for each set mask bit, written or not; the count consumed goes
    // to consumed when given.
    void putMaskedPixels8(const void* mask, const uint8_t* colors, int64_t width, int64_t height, int64_t maskLength,
        int64_t x, int64_t y, int64_t* consumed = nullptr);
    void putMaskedPixels32(const void* mask, const uint32_t* colors, int64_t width, int64_t height, int64_t maskLength,
        int64_t x, int64_t y, int64_t* consumed = nullptr);

    // Copies between and inside bitmaps.
    void drawBitmap(NBitmap* source, int64_t x, int64_t y);
    // Equal sizes copy with conversion; otherwise the same format is scaled with bilinear
    // weights in 16.16 and 24.8 fixed point, so the corners land exactly on the source's.
    void drawBitmapRect(NBitmap* source, const NIntRect& sourceRect, const NIntRect& destinationRect);
    // The nine-patch stretch; the arguments are fractions of the source's size.
    void drawStretchedBitmap(NBitmap* source, double left, double top, double middleWidth, double middleHeight);
    void drawBitmapBlended(NBitmap* source, int64_t x, int64_t y, bool premultiplied);
    // As a copy from a snapshot of the bitmap, whatever the overlap.
    void copyRect(const NIntRect& sourceRect, int64_t destinationX, int64_t destinationY);
    void copyTile8x8(int64_t x1, int64_t y1, int64_t x2, int64_t y2);

    // Reading back into caller memory; the stride is the destination's bytes per row. Pixels
    // outside the bitmap leave the destination as it was.
    void readPixelsRGBA32(const NIntRect& rect, void* destination, int64_t stride);
    void readPixelsBGRA32(const NIntRect& rect, void* destination, int64_t stride);
    void readPixelsRGB565(const NIntRect& rect, void* destination, int64_t stride);
    void readPixelsRGB555(const NIntRect& rect, void* destination, int64_t stride);
    // A new bitmap of the canvas's format sized to the rectangle; parts outside the bitmap are zero.
    NSmartPtr<NBitmapGeneric> copySubBitmap(const NIntRect& rect);
    // 32-bit bitmaps: from the top-left pixel, alpha becomes 255 where the mask bit (most significant
    // first) is set and 0 where it is clear.
    void setAlphaFromMask(const void* mask, int64_t maskStride, int64_t width, int64_t height);

    // Drawing and text through the bitmap's drawing interface; without one they do nothing and
    // answer zero.
    void setFillColor(NColor* color);
    void setStrokeColor(NColor* color);
    void setTextColor(NColor* color);
    void setTextOption(bool option);
    void setLineWidth(float width);
    void setLineDash(const float* lengths, int32_t count);
    void setTransform(const NGLMatrix4& transform);
    void drawCircle(float cx, float cy, float radius);
    void fillCircle(float cx, float cy, float radius);
    void strokeCircle(float cx, float cy, float radius);
    void drawLine(float x1, float y1, float x2, float y2);
    void strokeArc(int32_t clockwise, float cx, float cy, float radius, float start, float end);
    void drawRect(const NRect& rect);
    // The drawing interface's fillRect; the canvas's own fillRect is the pixel fill.
    void fillRectShape(const NRect& rect);
    void strokeRect(const NRect& rect);
    void fillRoundedRect(const NRect& rect, float radius);
    void strokeRoundedRect(const NRect& rect, float radius);
    virtual void moveTo(float x, float y);
    virtual void lineTo(float x, float y);
    virtual void addCircle(float cx, float cy, float radius);
    virtual void addRect(const NRect& rect);
    virtual void addRoundedRect(const NRect& rect, float radius);
    virtual void addArc(int32_t clockwise, float cx, float cy, float radius, float start, float end);
    virtual void closePath();
    virtual void fillPath();
    virtual void fillPathWithGradient(const NPoint& start, const NPoint& end, NArray* colors, const float* locations);
    virtual void strokePath();
    virtual void clearPath();
    void drawTextInRect(NString* text, NFont* font, int32_t alignment, int32_t lineBreakMode, const NRect& rect);
    void drawText(NString* text, NFont* font, float x, float y);
    NSize measureText(NString* text, NFont* font, int32_t lineBreakMode, double maxWidth, double maxHeight);
    // measureText with line-break mode 0 and both maxima 1,000,000.
    NSize measureTextUnbounded(NString* text, NFont* font);
    NRect textBounds(NString* text, NFont* font);
    void glyphWidths(NString* text, NFont* font, std::vector<double>& widths);
    virtual void characterMetrics(uint16_t character, NFont* font, uint32_t* first, float* width, uint32_t* third);
    // One line of runs from the baseline point (x, y): each run's "NSFont", on its
    // "CTBackgroundColor" and in its "CTForegroundColor", advancing x by the run's width.
    void drawAttributedText(NAttributedString* text, float x, float y);

protected:
    NBitmapCanvas() = default;

private:
    void fillWord32(uint32_t word, const NIntRect& rect);
    void fillWord16(uint16_t word, const NIntRect& rect);
    // A 16-bit colour of the source format: stored as is on a 16-bit surface, widened on a 32-bit one.
    void fillRect16(uint16_t color, int32_t sourceFormat, const NIntRect& rect);
    void writeBlock(int32_t sourceFormat, const uint8_t* source, int64_t width, int64_t height, int64_t advance,
        int64_t x, int64_t y, bool flip);
    void readBlock(int32_t pixelFormat, const NIntRect& rect, uint8_t* destination, int64_t stride);
    template <class Pixel>
    void putMono(const uint8_t* mask, Pixel setColor, Pixel clearColor, int64_t width, int64_t height,
        int64_t maskLength, int64_t x, int64_t y);
    template <class Convert>
    void putMasked(const uint8_t* mask, int64_t width, int64_t height, int64_t maskLength, int64_t x, int64_t y,
        Convert writeNext, int64_t* consumed);

    NSmartPtr<NBitmap> m_bitmap;
    NSmartPtr<MBitmapDrawing> m_drawing;
};
