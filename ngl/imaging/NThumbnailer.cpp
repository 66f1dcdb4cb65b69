/*
 * Scales a bitmap onto a working bitmap through a canvas, then hands the result to an encoder and
 * returns the encoded bytes. The working bitmap is kept between calls and replaced when the source
 * has another format, so drawing happens in the source's own format. Fit and letterbox share one
 * integer size calculation, while fill crops the source by a floating-point aspect instead.
 */
#include "ngl/imaging/NThumbnailer.h"

#include "CvShared/core/NData.h"
#include "CvShared/core/NResult.h"
#include "ngl/imaging/NBitmapCanvas.h"
#include "ngl/imaging/NImageCoding.h"

// Cross-multiplied aspects decide which side binds, in 128 bits so that the products cannot
// overflow. 400 x 300 in 100 x 100 compares 40000 with 30000, so the width binds and the result is
// 100 x 75. Quotients are truncated, so a very thin source can get a side of 0.
NIntSize NFitSize(int64_t sw, int64_t sh, int64_t w, int64_t h)
{
    using Wide = __int128;
    auto divide = [](Wide a, int64_t b) { return b == 0 ? int64_t(0) : int64_t(a / b); };
    if (Wide(h) * sw > Wide(w) * sh)
        return { w, divide(Wide(w) * sh, sw) };
    return { divide(Wide(h) * sw, sh), h };
}

NSmartPtr<NThumbnailer> NThumbnailer::create(int64_t width, int64_t height, NImageEncoder* encoder)
{
    auto thumbnailer = nMake<NThumbnailer>();
    thumbnailer->m_encoder = encoder;
    thumbnailer->m_width = width;
    thumbnailer->m_height = height;
    return thumbnailer;
}

NSmartPtr<NMutableData> NThumbnailer::makeThumbnail(NBitmap* bitmap, int32_t mode, uint32_t color)
{
    if (bitmap == nullptr || !m_encoder || m_width <= 0 || m_height <= 0)
        return nullptr;
    NIntSize size = bitmap->size();
    int64_t sw = size.width, sh = size.height, w = m_width, h = m_height;
    if (sw <= 0 || sh <= 0)
        return nullptr;
    NIntRect whole { 0, 0, sw, sh };
    if (!m_working || m_working->format() != bitmap->format())
        m_working = NBitmapGeneric::bitmapWithFormat(bitmap->format());

    bitmap->lock();
    m_working->lock();
    auto canvas = NBitmapCanvas::create(m_working);
    bool sized = true;
    switch (mode) {
    case kNThumbnailFill: {
        sized = m_working->setSize(w, h) == kNResultOK;
        float aspect = float(w) / float(h);
        NIntRect part = whole;
        // With 400 x 300 and a square box the else branch runs: part becomes 300 x 300 at x = 50,
        // cutting 50 columns from each side.
        if (float(sw) / float(sh) <= aspect) {
            part.height = int64_t(float(sw) / aspect);
            part.y = (sh - part.height) / 2;
        } else {
            part.width = int64_t(aspect * float(sh));
            part.x = (sw - part.width) / 2;
        }
        canvas->drawBitmapRect(bitmap, part, { 0, 0, w, h });
        break;
    }
    case kNThumbnailFit: {
        NIntSize fitted = NFitSize(sw, sh, w, h);
        sized = m_working->setSize(fitted.width, fitted.height) == kNResultOK;
        canvas->drawBitmapRect(bitmap, whole, { 0, 0, fitted.width, fitted.height });
        break;
    }
    case kNThumbnailStretch:
        sized = m_working->setSize(w, h) == kNResultOK;
        canvas->drawBitmapRect(bitmap, whole, { 0, 0, w, h });
        break;
    default: {
        sized = m_working->setSize(w, h) == kNResultOK;
        NIntSize fitted = NFitSize(sw, sh, w, h);
        // The second bar takes the odd pixel: a fitted height of 75 in 100 gives y0 = 12 and a
        // lower bar of 100 - 12 - 75 = 13.
        int64_t x0 = (w - fitted.width) / 2, y0 = (h - fitted.height) / 2;
        if (sw * h <= sh * w) {
            canvas->fillRectConverted(color, { 0, 0, x0, h });
            canvas->fillRectConverted(color, { x0 + fitted.width, 0, w - x0 - fitted.width, h });
        } else {
            canvas->fillRectConverted(color, { 0, 0, w, y0 });
            canvas->fillRectConverted(color, { 0, y0 + fitted.height, w, h - y0 - fitted.height });
        }
        canvas->drawBitmapRect(bitmap, whole, { x0, y0, fitted.width, fitted.height });
        break;
    }
    }
    NSmartPtr<NMutableData> data = NMutableData::data();
    // A failed resize skips the encoder but still reaches both unlocks below.
    int32_t result = sized ? m_encoder->encode(m_working, data) : kNResultFail;
    m_working->unlock();
    bitmap->unlock();
    return result == kNResultOK ? data : nullptr;
}
