/*
 * Chooses which bitmap implementation a caller gets and manages the pixel buffer of the
 * plain-memory one. Both size setters end in allocate or in becomeEmpty, so a refused size or a
 * failed allocation leaves an empty bitmap with no stale dimensions. m_ownsPixels decides whether
 * the old buffer is freed or merely forgotten. Pixels survive a size call only when the request
 * matches the current layout.
 */
#include "ngl/imaging/NBitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NResult.h"
#include "CvShared/text/NString.h"

const char* NBitmapFormatName(int32_t format)
{
    // Indexed by the format code, so the order must follow the codes; an unknown code gives null.
    static const char* const names[] = { "RGBA32", "RGB555", "BGRA32", "RGB565" };
    return NBitmapFormatIsKnown(format) ? names[format] : nullptr;
}

NSmartPtr<NBitmap> NBitmap::createPlatformBitmap(int32_t format, MObject* context)
{
    if (auto platform = NClassFactory::create<NBitmapPlatform>()) {
        platform->setPlatformContext(context);
        platform->setFormat(format);
        return NSmartPtr<NBitmap>(platform.get());
    }
    return NBitmapGeneric::bitmapWithFormat(format);
}

NSmartPtr<NString> NBitmap::description() const
{
    NIntSize extent = size();
    const char* name = NBitmapFormatName(format());
    return NString::stringWithCFormat(
        "<NBitmap %s %dx%d %d>", name != nullptr ? name : "none", extent.width, extent.height, bytesPerRow());
}

// The base class ignores the requested stride, so callers must read bytesPerRow() afterwards.
int32_t NBitmap::setSizeWithStride(int64_t width, int64_t height, int64_t)
{
    return setSize(width, height);
}

namespace {

bool sizeAllowed(int64_t width, int64_t height)
{
    return width > 0 && height > 0 && width <= kNBitmapMaxDimension && height <= kNBitmapMaxDimension;
}

// Room for the widest row with any padding a caller may want; larger strides are refused.
constexpr int64_t kMaxBytesPerRow = 8 * kNBitmapMaxDimension;

} // namespace

NSmartPtr<NBitmapGeneric> NBitmapGeneric::bitmapWithFormat(int32_t format)
{
    auto bitmap = nMake<NBitmapGeneric>();
    bitmap->m_format = format;
    return bitmap;
}

NSmartPtr<NBitmapGeneric> NBitmapGeneric::createWithBytes(
    int32_t format, int64_t width, int64_t height, int64_t bytesPerRow, bool bottomUp, const void* bytes, bool copy)
{
    auto bitmap = bitmapWithFormat(format);
    bitmap->m_bottomUp = bottomUp;
    // A refusal still returns a bitmap, not null: it keeps the format and row order but has no
    // pixels. A 100-pixel RGBA32 row needs a stride of at least 400.
    if (!sizeAllowed(width, height) || bytes == nullptr || bytesPerRow < NBitmapFormatBytesPerPixel(format) * width
        || bytesPerRow > kMaxBytesPerRow)
        return bitmap;
    // At most 262144 x 32768 bytes: no overflow from here on.
    int64_t used = bytesPerRow * height;
    if (!copy) {
        // A bitmap hands out writable rows, so the const is dropped: drawing into this one writes
        // to the caller's memory.
        bitmap->m_pixels = static_cast<uint8_t*>(const_cast<void*>(bytes));
        bitmap->m_ownsPixels = false;
        bitmap->m_width = width;
        bitmap->m_height = height;
        bitmap->m_bytesPerRow = bytesPerRow;
        bitmap->m_byteSize = used;
        return bitmap;
    }
    if (bitmap->allocate(width, height, bytesPerRow, bytesPerRow * (NRoundUp8(height) + 8)) == kNResultOK)
        std::memcpy(bitmap->m_pixels, bytes, size_t(used));
    return bitmap;
}

NBitmapGeneric::~NBitmapGeneric()
{
    if (m_ownsPixels)
        std::free(m_pixels);
}

// The copy owns its memory even when this bitmap borrows; an empty bitmap fails the size test and
// copies to an empty one.
NSmartPtr<NObject> NBitmapGeneric::copy() const
{
    return createWithBytes(m_format, m_width, m_height, m_bytesPerRow, m_bottomUp, m_pixels, true);
}

void NBitmapGeneric::becomeEmpty()
{
    if (m_ownsPixels)
        std::free(m_pixels);
    m_pixels = nullptr;
    // Reset even after borrowed memory, so that the next allocated buffer gets freed.
    m_ownsPixels = true;
    m_width = 0;
    m_height = 0;
    m_bytesPerRow = 0;
    m_byteSize = -1;
}

int32_t NBitmapGeneric::allocate(int64_t width, int64_t height, int64_t bytesPerRow, int64_t byteSize)
{
    becomeEmpty();
    auto* pixels = static_cast<uint8_t*>(std::malloc(size_t(byteSize)));
    if (pixels == nullptr)
        return kNResultFail;
    m_pixels = pixels;
    m_width = width;
    m_height = height;
    m_bytesPerRow = bytesPerRow;
    m_byteSize = byteSize;
    return kNResultOK;
}

int32_t NBitmapGeneric::setSize(int64_t width, int64_t height)
{
    if (width == m_width && height == m_height && m_pixels != nullptr)
        return kNResultOK;
    if (!sizeAllowed(width, height)) {
        becomeEmpty();
        return kNResultInvalidArguments;
    }
    // Both factors are at most 32776 x 4 and 32776: no overflow.
    int64_t bytesPerRow = NRoundUp8(width) * bytesPerPixel();
    // For 100 x 50 RGBA32 a row is 104 x 4 = 416 bytes and the buffer 416 x (56 + 8) = 26624.
    return allocate(width, height, bytesPerRow, bytesPerRow * (NRoundUp8(height) + 8));
}

int32_t NBitmapGeneric::setSizeWithStride(int64_t width, int64_t height, int64_t requestedStride)
{
    // The request is compared with the stride in use: asking again for 0 after it was raised to
    // 400 reallocates and loses the pixels.
    if (width == m_width && height == m_height && requestedStride == m_bytesPerRow && m_pixels != nullptr)
        return kNResultOK;
    if (!sizeAllowed(width, height) || requestedStride > kMaxBytesPerRow) {
        becomeEmpty();
        return kNResultInvalidArguments;
    }
    int64_t bytesPerRow = std::max(bytesPerPixel() * width, requestedStride);
    return allocate(width, height, bytesPerRow, bytesPerRow * height);
}
