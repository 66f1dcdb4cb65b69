// A platform bitmap of one colour, for the viewer's tests and benchmarks.
#pragma once

#include <cstdint>

#include "ngl/imaging/NBitmap.h"
#include "ngl/imaging/NBitmapCanvas.h"

namespace viewertest {

// The colour is given as BGRA.
inline NSmartPtr<NBitmap> solid(int64_t width, int64_t height, uint32_t bgra = 0xffffffffu)
{
    auto bitmap = NBitmap::createPlatformBitmap(kNBitmapFormatBGRA32, nullptr);
    bitmap->lock();
    bitmap->setSize(width, height);
    NBitmapCanvas::create(bitmap)->fillRect(bgra, { 0, 0, width, height });
    bitmap->unlock();
    return bitmap;
}

} // namespace viewertest
