/*
 * Guards one remote screen's bitmap with a recursive mutex and forwards the pixel work to the
 * canvas it inherits from. Writing pixels does not mark them dirty: a decoder has to report the
 * area through addDirtyRect, which merges it into one bounding rectangle and calls the damage
 * observers, and a drawing side collects that rectangle with takeDirtyRect. The physical size is
 * remembered apart from the bitmap, so a size set early reaches a bitmap made later.
 */
#include "session/RFBFramebuffer.h"

#include <algorithm>
#include <cmath>

#include "CvShared/core/NLogger.h"
#include "ngl/imaging/NPixelFormat.h"

namespace {

constexpr const char kTag[] = "RFBFramebuffer";
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kBlack = 0xFF000000u;

bool isEmpty(const NIntRect& rect)
{
    return rect.width <= 0 || rect.height <= 0;
}

} // namespace

NSmartPtr<RFBFramebuffer> RFBFramebuffer::create(uint32_t bitmapSource)
{
    return NSmartPtr<RFBFramebuffer>(new RFBFramebuffer(bitmapSource));
}

RFBFramebuffer::~RFBFramebuffer() = default;

void RFBFramebuffer::setInternalFormat(int32_t format)
{
    NRecursiveLock lock(m_mutex);
    NLog(kTag, this, kNLogDebug, "setInternalFormat(): format = %d.", format);
    if (!NBitmapFormatIsKnown(format))
        return;
    // This reference keeps the old bitmap alive after the canvas has taken the new one, until its
    // picture has been drawn over.
    NSmartPtr<NBitmap> old(bitmap());
    if (old && old->format() == format)
        return;
    // A lent bitmap belongs to its owner: its format and pixels stay as they are.
    if (m_bitmapSource != kRFBFramebufferOwnBitmap)
        return;
    NBitmapCanvas::setBitmap(NBitmapGeneric::bitmapWithFormat(format));
    if (old) {
        NLog(kTag, this, kNLogDebug, "setInternalFormat(): copying old bitmap to new.");
        NIntSize oldSize = old->size();
        setPhysicalSize(oldSize.width, oldSize.height);
        drawBitmap(old, 0, 0);
    } else if (m_physicalWidth != 0 && m_physicalHeight != 0) {
        // There is no picture to carry over, but a size was set while there was no bitmap; the new
        // one takes it now.
        bitmap()->setSize(m_physicalWidth, m_physicalHeight);
    }
    NLog(kTag, this, kNLogDebug, "setInternalFormat(): framebuffer bitmap %N", static_cast<NObject*>(bitmap()));
}

int32_t RFBFramebuffer::internalFormat() const
{
    NRecursiveLock lock(m_mutex);
    return bitmap() ? bitmap()->format() : -1;
}

int32_t RFBFramebuffer::setPhysicalSize(int64_t width, int64_t height)
{
    NRecursiveLock lock(m_mutex);
    NLog(kTag, this, kNLogDebug, "setPhysicalSize(): size = %d:%d.", width, height);
    // Recorded before the bitmap is looked at, so the size survives both a missing bitmap and a
    // failed allocation.
    m_physicalWidth = width;
    m_physicalHeight = height;
    NBitmap* current = bitmap();
    if (current == nullptr)
        return kNResultOK;
    current->lock();
    current->setSize(width, height);
    uint8_t* memory = current->data();
    current->unlock();
    if (memory == nullptr) {
        NLog(kTag, this, kNLogDebug, "setPhysicalSize: bitmap failed to allocate");
        return -1;
    }
    NLog(kTag, this, kNLogDebug, "setSize(): framebuffer bitmap %N", static_cast<NObject*>(current));
    return kNResultOK;
}

NIntSize RFBFramebuffer::size() const
{
    NRecursiveLock lock(m_mutex);
    return bitmap() ? bitmap()->size() : NIntSize {};
}

int64_t RFBFramebuffer::byteSize() const
{
    NRecursiveLock lock(m_mutex);
    return bitmap() ? bitmap()->bytesPerRow() * bitmap()->size().height : 0;
}

int64_t RFBFramebuffer::bytesPerRow() const
{
    NRecursiveLock lock(m_mutex);
    return bitmap() ? bitmap()->bytesPerRow() : 0;
}

uint8_t* RFBFramebuffer::pixels() const
{
    NRecursiveLock lock(m_mutex);
    return bitmap() ? bitmap()->data() : nullptr;
}

uint8_t* RFBFramebuffer::lockPixels()
{
    // The mutex stays held even when the answer is null, so unlockPixels has to follow in both
    // cases, on the same thread.
    m_mutex.lock();
    return bitmap() ? bitmap()->data() : nullptr;
}

void RFBFramebuffer::unlockPixels()
{
    m_mutex.unlock();
}

// Replaces the bitmap but leaves the recorded physical size, the dirty rectangle and the valid
// flag as they were.
int32_t RFBFramebuffer::setBitmap(NBitmap* newBitmap)
{
    NRecursiveLock lock(m_mutex);
    return NBitmapCanvas::setBitmap(newBitmap);
}

void RFBFramebuffer::setScale(double scale)
{
    // Negated so that NaN, for which the comparison is false, is refused as well; scaledDirtyRect
    // divides by this value.
    if (!(scale > 0))
        return;
    NRecursiveLock lock(m_mutex);
    m_scale = scale;
}

double RFBFramebuffer::scale() const
{
    NRecursiveLock lock(m_mutex);
    return m_scale;
}

void RFBFramebuffer::setValid(bool valid)
{
    NRecursiveLock lock(m_mutex);
    m_valid = valid;
}

bool RFBFramebuffer::isValid() const
{
    return m_valid;
}

// Keeps one bounding rectangle instead of a list, so it may cover pixels nobody touched. With a
// 100 x 100 bitmap and {10, 10, 20, 20} already dirty, adding {90, 5, 30, 10} gives a right edge
// of 120 and a bottom of 30, hence {10, 5, 110, 25}, and clipping cuts that to {10, 5, 90, 25}.
// The tests against INT64_MAX come before the sums x + width and y + height, so these cannot
// overflow on large input.
void RFBFramebuffer::addDirtyRect(const NIntRect& rect)
{
    NRecursiveLock lock(m_mutex);
    NIntSize bounds = size();
    // Rectangles come from remote servers: one that touches no pixel would leave a dirty
    // rectangle of negative size after clipping.
    if (isEmpty(rect) || rect.x >= bounds.width || rect.y >= bounds.height || rect.x > INT64_MAX - rect.width
        || rect.y > INT64_MAX - rect.height || rect.x + rect.width <= 0 || rect.y + rect.height <= 0)
        return;
    NIntRect dirty = rect;
    // Width 0 stands for nothing dirty, the state clearDirtyRect and takeDirtyRect leave behind;
    // without this test the union would stretch to the point 0, 0.
    if (m_dirtyRect.width != 0) {
        int64_t right = std::max(m_dirtyRect.x + m_dirtyRect.width, rect.x + rect.width);
        int64_t bottom = std::max(m_dirtyRect.y + m_dirtyRect.height, rect.y + rect.height);
        dirty.x = std::min(m_dirtyRect.x, rect.x);
        dirty.y = std::min(m_dirtyRect.y, rect.y);
        dirty.width = right - dirty.x;
        dirty.height = bottom - dirty.y;
    }
    dirty.x = std::max<int64_t>(dirty.x, 0);
    dirty.y = std::max<int64_t>(dirty.y, 0);
    dirty.width = std::min(dirty.width, bounds.width - dirty.x);
    dirty.height = std::min(dirty.height, bounds.height - dirty.y);
    m_dirtyRect = dirty;
    // Runs with the mutex held. An observer must not add or remove observers from here: the
    // recursive mutex would let it in, and the vector would change under the loop.
    for (const auto& observer : m_damageObservers)
        observer.second();
}

uint64_t RFBFramebuffer::addDamageObserver(std::function<void()> observer)
{
    NRecursiveLock lock(m_mutex);
    m_damageObservers.emplace_back(++m_lastObserverToken, std::move(observer));
    return m_lastObserverToken;
}

void RFBFramebuffer::removeDamageObserver(uint64_t token)
{
    NRecursiveLock lock(m_mutex);
    std::erase_if(m_damageObservers, [token](const auto& observer) { return observer.first == token; });
}

NIntRect RFBFramebuffer::dirtyRect() const
{
    NRecursiveLock lock(m_mutex);
    return m_dirtyRect;
}

void RFBFramebuffer::clearDirtyRect()
{
    NRecursiveLock lock(m_mutex);
    m_dirtyRect = {};
}

NIntRect RFBFramebuffer::takeDirtyRect()
{
    NRecursiveLock lock(m_mutex);
    NIntRect taken = m_dirtyRect;
    m_dirtyRect = {};
    return taken;
}

bool RFBFramebuffer::isDirty() const
{
    NRecursiveLock lock(m_mutex);
    return m_dirtyRect.width > 0;
}

// Divides by the scale, dropping fractions, then clips. At scale 2.0 the dirty rectangle {100, 40,
// 300, 200} becomes {50, 20, 150, 100}; with maxWidth 180 the width is cut to 130. A rectangle
// wholly beyond the maximum ends with a size of 0 and not a negative one.
NIntRect RFBFramebuffer::scaledDirtyRect(int64_t maxWidth, int64_t maxHeight) const
{
    NRecursiveLock lock(m_mutex);
    auto scaled = [this](int64_t value) { return int64_t(double(value) / m_scale); };
    NIntRect result { scaled(m_dirtyRect.x), scaled(m_dirtyRect.y), scaled(m_dirtyRect.width),
        scaled(m_dirtyRect.height) };
    result.x = std::max<int64_t>(result.x, 0);
    result.y = std::max<int64_t>(result.y, 0);
    result.width = std::max<int64_t>(std::min(result.width, maxWidth - result.x), 0);
    result.height = std::max<int64_t>(std::min(result.height, maxHeight - result.y), 0);
    return result;
}

NSmartPtr<NObject> RFBFramebuffer::attachedObject() const
{
    NRecursiveLock lock(m_mutex);
    return m_attachedObject;
}

void RFBFramebuffer::setAttachedObject(NObject* object)
{
    // Declared before the lock, so it is destroyed after the lock is released: the old object's
    // release, and whatever its destructor does, runs outside the mutex.
    NSmartPtr<NObject> old;
    NRecursiveLock lock(m_mutex);
    old = std::exchange(m_attachedObject, NSmartPtr<NObject>(object));
}

void RFBFramebuffer::fillRect8(uint8_t color, const NIntRect& rect)
{
    NRecursiveLock lock(m_mutex);
    fillRectBGR233(color, rect);
}

void RFBFramebuffer::fillRect16(uint16_t color, const NIntRect& rect)
{
    NRecursiveLock lock(m_mutex);
    if (internalFormat() == kNBitmapFormatRGB555)
        fillRectRGB555(color, rect);
    else
        fillRectRGB565(color, rect);
}

void RFBFramebuffer::fillRect32(uint32_t color, const NIntRect& rect)
{
    NRecursiveLock lock(m_mutex);
    fillRect(color, rect);
}

void RFBFramebuffer::fillRectRGBA(uint32_t color, const NIntRect& rect)
{
    NRecursiveLock lock(m_mutex);
    fillRectConverted(color, rect);
}

void RFBFramebuffer::putPixels1(const void* rows, const NIntRect& rect)
{
    NRecursiveLock lock(m_mutex);
    // Rows are padded to whole bytes: 9 pixels take (9 + 7) / 8 = 2 bytes.
    NBitmapCanvas::putPixels1(
        rows, rect.width, rect.height, (rect.width + 7) / 8, rect.x, rect.y, kWhite, kBlack, true);
}

void RFBFramebuffer::putPixels4(const void* rows, const NIntRect& rect)
{
    NRecursiveLock lock(m_mutex);
    NBitmapCanvas::putPixels4(rows, rect.width, rect.height, (rect.width + 1) / 2, rect.x, rect.y);
}

void RFBFramebuffer::putPixels8(const void* rows, const NIntRect& rect)
{
    NRecursiveLock lock(m_mutex);
    NBitmapCanvas::putPixels8(rows, rect.width, rect.height, rect.width, rect.x, rect.y);
}

void RFBFramebuffer::putPixels16(const void* rows, const NIntRect& rect)
{
    NRecursiveLock lock(m_mutex);
    if (internalFormat() == kNBitmapFormatRGB555)
        putPixelsRGB555(rows, rect.width, rect.height, 2 * rect.width, rect.x, rect.y, false);
    else
        putPixelsRGB565(rows, rect.width, rect.height, 2 * rect.width, rect.x, rect.y, false);
}

void RFBFramebuffer::putPixels24(const void* rows, const NIntRect& rect)
{
    NRecursiveLock lock(m_mutex);
    NBitmapCanvas::putPixels24(rows, rect.width, rect.height, 3 * rect.width, rect.x, rect.y);
}

void RFBFramebuffer::putPixels32(const void* rows, const NIntRect& rect)
{
    NRecursiveLock lock(m_mutex);
    NBitmapCanvas::putPixels32(rows, rect.width, rect.height, 4 * rect.width, rect.x, rect.y);
}

void RFBFramebuffer::putPixelsRGBA(const void* rows, const NIntRect& rect)
{
    NRecursiveLock lock(m_mutex);
    blitFromRGBA32(rows, rect.width, rect.height, 4 * rect.width, rect.x, rect.y, false);
}

void RFBFramebuffer::putPixelsRGBAStride(const void* rows, const NIntRect& rect, int32_t stride)
{
    NRecursiveLock lock(m_mutex);
    // The stride counts pixels of 4 bytes, so 1920 becomes 7680 bytes; widening it first keeps the
    // product from overflowing 32 bits.
    blitFromRGBA32(rows, rect.width, rect.height, 4 * int64_t(stride), rect.x, rect.y, false);
}

void RFBFramebuffer::putPixelsBGRAStride(const void* rows, const NIntRect& rect, int32_t stride)
{
    NRecursiveLock lock(m_mutex);
    blitFromBGRA32(rows, rect.width, rect.height, 4 * int64_t(stride), rect.x, rect.y, false);
}

void RFBFramebuffer::copyTile(int32_t sourceX, int32_t sourceY, int32_t destinationX, int32_t destinationY)
{
    if (sourceX < 0 || sourceY < 0 || destinationX < 0 || destinationY < 0)
        return;
    NRecursiveLock lock(m_mutex);
    copyTile8x8(sourceX, sourceY, destinationX, destinationY);
}

// y = 8 copies from row 0, while y = 5 gives above = -3 and nothing is copied. y itself is tested
// too, because near -32768 the subtraction wraps to a positive number in 16 bits.
void RFBFramebuffer::copyTileFromAbove(int16_t x, int16_t y)
{
    int16_t above = int16_t(y - 8);
    if (x < 0 || y < 0 || above < 0)
        return;
    NRecursiveLock lock(m_mutex);
    copyTile8x8(x, above, x, y);
}
