/*
 * Carries out graphics commands on surfaces kept in memory and puts the changed parts on the
 * desktop or into windows. Drawing commands look up their surface in the plug-in, decode or copy
 * pixels into it, add the touched rectangles to its invalid region and call finishCommand. Inside
 * a frame the regions gather until EndFrame; outside one they go out at once, through
 * updateSurfaces and outputSurface, provided ResetGraphics has been called. AVC444 video takes
 * another path and hands decoded pictures to windows or to the decoder's own output. Surfaces and
 * cache entries are allocated here and looked up through the plug-in, and are freed here on
 * deletion, replacement or eviction.
 */
#include "rdp/channels/RDPGFXClientContext.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "CvShared/core/NLogger.h"
#include "rdp/codec/Clear.h"
#include "rdp/codec/H264.h"
#include "rdp/codec/ImageCopy.h"
#include "rdp/codec/Planar.h"
#include "rdp/codec/Progressive.h"
#include "rdp/codec/RemoteFX.h"
#include "rdp/core/update.h"
#include "rdp/gdi/GdiSurface.h"
#include "rdp/gdi/RDPWindowList.h"

namespace {

constexpr const char* kTag = "FreeRDP.GFX";
constexpr uint32_t kAlphaCodecFlag = 32;
constexpr uint32_t kMaxSide = 16384;
// Both limits apply: 16384 x 4096 is exactly this area and passes, 16384 x 4097 does not.
constexpr uint64_t kMaxArea = uint64_t(8192) * 8192;

// Pixels in one stored row of a surface, a cache entry or an alpha plane. It adds the remainder by
// 4 to the width: 8 stays 8, 5 gives 6 and 7 gives 10. Buffers are sized with it and rows are
// found with it, so both uses must stay in step.
uint32_t paddedWidth(uint32_t width)
{
    return width + width % 4;
}

// A rectangle with ordered edges inside a w x h area.
bool rectInside(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom, uint32_t w, uint32_t h)
{
    // Equal edges are allowed, so an empty rectangle passes; loops such as the one in SolidFill
    // skip it later.
    return left <= right && top <= bottom && right <= w && bottom <= h;
}

bool rectInside(const RDPGFX_RECT16& r, uint32_t w, uint32_t h)
{
    return rectInside(r.left, r.top, r.right, r.bottom, w, h);
}

// The casts cut to 16 bits, so callers pass values already checked against a surface or clamped to
// 0xFFFF.
Rect16 rect16(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom)
{
    return Rect16 { uint16_t(left), uint16_t(top), uint16_t(right), uint16_t(bottom) };
}

void invalidate(RDPGFXSurface* surface, const Rect16& rect)
{
    // The region is both source and target of the union, so rectangles pile up until an output or
    // a reset clears them.
    if (!rect16_is_empty(&rect))
        region16_union_rect(&surface->invalid, &surface->invalid, &rect);
}

// The codec set goes with the surface through its unique_ptr, while the pixel buffers come from
// calloc and malloc and need free. A null buffer is accepted, which CreateSurface relies on when
// an allocation fails.
void freeSurface(RDPGFXSurface* surface)
{
    region16_uninit(&surface->invalid);
    std::free(surface->data);
    std::free(surface->alpha);
    delete surface;
}

void freeEntry(RDPGFXCacheEntry* entry)
{
    std::free(entry->data);
    std::free(entry->alpha);
    delete entry;
}

} // namespace

// One ClearCodec context serves the surfaces together, unlike the codec set that each surface
// owns. clearCodec refuses its commands when the context is null.
RDPGFXClientContext::RDPGFXClientContext(RDPGFXPlugin* plugin, rdpGdi* gdi, RdpUpdateObject* update, bool inverted)
    : m_plugin(plugin)
    , m_gdi(gdi)
    , m_update(update)
    , m_inverted(inverted)
    , m_clear(clearcodec_context_create(false))
{
}

RDPGFXClientContext::~RDPGFXClientContext()
{
    // The list holds this object as a target of its event, so it has to be taken off before the
    // object is gone.
    if (m_windowList)
        m_windowList->mappedWindowCreated.removeTarget(this);
    clearcodec_context_destroy(m_clear);
}

void RDPGFXClientContext::setWindows(RDPWindowList* list, std::shared_ptr<RDPGFXWindowOutput> output)
{
    // Leaves the old list before joining the new one, so that events of the old list no longer
    // arrive here. A null list just detaches.
    if (m_windowList)
        m_windowList->mappedWindowCreated.removeTarget(this);
    m_windowList = list;
    m_windowOutput = std::move(output);
    if (m_windowList)
        m_windowList->mappedWindowCreated.add(this, &RDPGFXClientContext::onMappedWindowCreated);
}

// The result tells whether the surface is mapped to a window, and hasObject whether pixels can be
// handed over now. Without a window list the answer comes from the map filled by
// MapSurfaceToWindow, with window left as it was and hasObject false. When hasObject is true,
// window and m_windowOutput are both set, and callers use them without a further check.
bool RDPGFXClientContext::mappedWindow(uint16_t surfaceId, NSmartPtr<RDPWindow>& window, bool& hasObject) const
{
    hasObject = false;
    if (!m_windowList)
        return m_windowMappings.count(surfaceId) != 0;
    int32_t width = 0, height = 0;
    if (!m_windowList->mappingForSurface(surfaceId, window, width, height))
        return false;
    hasObject = window && m_windowOutput && m_windowOutput->hasWindowObject(window.get());
    return true;
}

// Sends out what was drawn while the window had no object yet: outputSurface left those changes in
// the surface's invalid region.
void RDPGFXClientContext::onMappedWindowCreated(RDPWindowMapping* mapping)
{
    RDPGFXSurface* surface = m_plugin->GetSurfaceData(uint16_t(mapping->surfaceId->unsignedIntValue()));
    NSmartPtr<RDPWindow> window;
    bool hasObject = false;
    if (!surface || !mappedWindow(surface->surfaceId, window, hasObject) || !hasObject)
        return;
    m_windowOutput->setHasAlpha(window.get(), surface->alpha != nullptr);
    outputSurface(surface);
}

void RDPGFXClientContext::beginPaint()
{
    if (m_update)
        m_update->BeginPaint.invoke(m_update->context, nullptr);
}

void RDPGFXClientContext::endPaint()
{
    if (m_update)
        m_update->EndPaint.invoke(m_update->context, nullptr);
}

void RDPGFXClientContext::invalidateScreen(int32_t x, int32_t y, int32_t w, int32_t h)
{
    rdpGdi* g = m_gdi;
    // Clips to the desktop in 64 bits, so that x + w cannot overflow.
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(x) + w, g->width), y1 = std::min<int64_t>(int64_t(y) + h, g->height);
    if (x1 <= x0 || y1 <= y0)
        return;
    // The desktop keeps a single bounding box. When its right edge is not beyond the left it is
    // empty, and the new rectangle replaces it, as a merge would take in stale edges. Otherwise
    // the box grows: 0,0 to 10,10 joined with 20,20 to 25,25 becomes 0,0 to 25,25.
    if (g->invalidRight <= g->invalidLeft) {
        g->invalidLeft = int32_t(x0);
        g->invalidTop = int32_t(y0);
        g->invalidRight = int32_t(x1);
        g->invalidBottom = int32_t(y1);
        return;
    }
    g->invalidLeft = std::min(g->invalidLeft, int32_t(x0));
    g->invalidTop = std::min(g->invalidTop, int32_t(y0));
    g->invalidRight = std::max(g->invalidRight, int32_t(x1));
    g->invalidBottom = std::max(g->invalidBottom, int32_t(y1));
}

void RDPGFXClientContext::finishCommand(bool invalidated)
{
    // The commands of a frame are put out together by EndFrame.
    if (m_inFrame)
        return;
    if (invalidated)
        updateSurfaces();
    else
        endPaint();
}

uint32_t RDPGFXClientContext::updateSurfaces()
{
    if (!m_graphicsReset)
        return 0;
    std::vector<uint16_t> ids = m_plugin->GetSurfaceIds();
    // Sorting fixes the order of output: where surfaces overlap on the desktop, the one with the
    // higher id is copied last and ends up on top.
    std::sort(ids.begin(), ids.end());
    for (uint16_t id : ids) {
        RDPGFXSurface* surface = m_plugin->GetSurfaceData(id);
        if (surface && surface->outputMapped) {
            // The first failure ends the pass; the surfaces after it keep their regions for the
            // next one.
            const uint32_t r = outputSurface(surface);
            if (r != 0)
                return r;
        }
    }
    return 0;
}

uint32_t RDPGFXClientContext::outputSurface(RDPGFXSurface* surface)
{
    const Rect16 whole = rect16(0, 0, surface->width, surface->height);
    Region16 region;
    region16_init(&region);
    // Trims whatever reaches past the surface edges before it is used for a copy.
    region16_intersect_rect(&region, &surface->invalid, &whole);
    if (region16_is_empty(&region)) {
        region16_uninit(&region);
        return 0;
    }
    // One bounding rectangle is copied even when the changes are scattered. It is taken by value,
    // since the extents belong to the region freed on the next line.
    const Rect16 e = *region16_extents(&region);
    region16_uninit(&region);
    NSmartPtr<RDPWindow> window;
    bool hasObject = false;
    // A surface mapped to a window that has no window object yet keeps its region until the window comes.
    if (mappedWindow(surface->surfaceId, window, hasObject))
        return hasObject ? outputToWindow(surface, window.get(), e) : 0;
    // The origin can be any 32-bit value given to MapSurfaceToOutput; sums in 64 bits keep a large
    // one from wrapping round into the desktop.
    const uint64_t x = uint64_t(surface->outputOriginX) + e.left;
    const uint64_t y = uint64_t(surface->outputOriginY) + e.top;
    const uint32_t w = uint32_t(e.right - e.left), h = uint32_t(e.bottom - e.top);
    // A surface placed partly off the desktop keeps its region and writes nothing.
    if (x + w > m_gdi->width || y + h > m_gdi->height)
        return kGfxErrorInternal;
    beginPaint();
    if (image_copy_convert(m_gdi->primary.data(), m_gdi->format, int32_t(m_gdi->stride), int32_t(x), int32_t(y),
            int32_t(w), int32_t(h), surface->data, surface->format, int32_t(surface->scanline), e.left, e.top,
            nullptr)
        < 0)
        return kGfxErrorInternal;
    invalidateScreen(int32_t(x), int32_t(y), int32_t(w), int32_t(h));
    endPaint();
    // Reached only after a copy that worked, so a failed one leaves the region for another try.
    region16_clear(&surface->invalid);
    return 0;
}

// Tries the window's own framebuffer first and falls back to the window's place on the desktop
// when drawOwnFramebuffer returns false. The region is cleared unless a copy failed; a rectangle
// wholly off the desktop counts as done.
uint32_t RDPGFXClientContext::outputToWindow(RDPGFXSurface* surface, RDPWindow* window, const Rect16& e)
{
    const uint32_t w = uint32_t(e.right - e.left), h = uint32_t(e.bottom - e.top);
    m_windowOutput->setHasAlpha(window, surface->alpha != nullptr);
    // The paint handlers take the session's lock: they run outside the window object's.
    beginPaint();
    bool copied = true;
    const bool own = m_windowOutput->drawOwnFramebuffer(window, surface->width, surface->height, e.left, e.top,
        e.right, e.bottom,
        [&](uint8_t* pixels, uint32_t stride, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
            // This rectangle comes from the window output and not from e, so it is checked before
            // it is used to find surface rows. The assignment also marks the copy as failed for
            // the code after the call.
            if (!rectInside(left, top, right, bottom, surface->width, surface->height))
                return copied = false;
            copied = image_copy_convert(pixels, kRdpFormatABGR32, int32_t(stride), int32_t(left), int32_t(top),
                         int32_t(right - left), int32_t(bottom - top), surface->data, surface->format,
                         int32_t(surface->scanline), int32_t(left), int32_t(top), nullptr)
                >= 0;
            // The alpha plane has one byte per pixel and a stride of its own, while the target has
            // four bytes with alpha in the last. It is written after the colours, so the values of
            // the plane are the ones that stay.
            if (copied && surface->alpha) {
                const uint32_t alphaStride = paddedWidth(surface->width);
                for (uint32_t y = top; y < bottom; ++y) {
                    const uint8_t* from = surface->alpha + size_t(y) * alphaStride;
                    uint8_t* to = pixels + size_t(y) * stride;
                    for (uint32_t x = left; x < right; ++x)
                        to[x * 4 + 3] = from[x];
                }
            }
            return copied;
        });
    if (own) {
        invalidateScreen(int32_t(surface->outputOriginX + e.left), int32_t(surface->outputOriginY + e.top),
            int32_t(w), int32_t(h));
    } else {
        // The window shows its rectangle of the desktop: the surface goes there at the window's place, clipped
        // to the desktop, as windows often lie partly off it.
        const int64_t x = int64_t(window->windowOffsetX) + e.left, y = int64_t(window->windowOffsetY) + e.top;
        // With a window offset of -30 and e.left 10, x is -20: the copy then starts at desktop
        // column 0 and surface column 30, and is 20 columns narrower.
        const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
        const int64_t x1 = std::min<int64_t>(x + w, m_gdi->width), y1 = std::min<int64_t>(y + h, m_gdi->height);
        if (x1 > x0 && y1 > y0) {
            copied = image_copy_convert(m_gdi->primary.data(), m_gdi->format, int32_t(m_gdi->stride),
                         int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0), surface->data, surface->format,
                         int32_t(surface->scanline), int32_t(e.left + (x0 - x)), int32_t(e.top + (y0 - y)), nullptr)
                >= 0;
            if (copied)
                invalidateScreen(int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0));
        }
    }
    endPaint();
    if (!copied)
        return kGfxErrorInternal;
    region16_clear(&surface->invalid);
    return 0;
}

uint32_t RDPGFXClientContext::ResetGraphics(uint32_t width, uint32_t height, const RDPGFX_MONITOR*, uint32_t)
{
    // The resize steps run only for a size that differs. onDesktopResize comes first, so the
    // DesktopResize handlers see what it has changed.
    if (width != m_gdi->width || height != m_gdi->height) {
        if (onDesktopResize)
            onDesktopResize(width, height);
        if (m_update)
            m_update->DesktopResize.invoke(m_update->context, nullptr);
    }
    for (uint16_t id : m_plugin->GetSurfaceIds()) {
        RDPGFXSurface* surface = m_plugin->GetSurfaceData(id);
        // Mapped surfaces get their codecs reset and lose their pending changes; unmapped ones are
        // left as they are.
        if (!surface || !surface->outputMapped)
            continue;
        if (!surface->codecs->reset(0xFFFFFFFF, surface->width, surface->height))
            return kGfxErrorInternal;
        region16_clear(&surface->invalid);
    }
    m_graphicsReset = true;
    return 0;
}

uint32_t RDPGFXClientContext::StartFrame(uint32_t, uint32_t)
{
    m_inFrame = true;
    return 0;
}

uint32_t RDPGFXClientContext::EndFrame(uint32_t)
{
    // The output runs with m_inFrame still set. The flag is then cleared even after a failure, so
    // that later commands outside a frame are not held back.
    const uint32_t r = updateSurfaces();
    m_inFrame = false;
    return r;
}

uint32_t RDPGFXClientContext::CreateSurface(uint16_t surfaceId, uint16_t width, uint16_t height, uint8_t pixelFormat)
{
    if (width > kMaxSide || height > kMaxSide || uint64_t(width) * height > kMaxArea) {
        NLog(kTag, this, kNLogWarn, "Can't create surface");
        return kGfxErrorInternal;
    }
    auto* surface = new (std::nothrow) RDPGFXSurface;
    if (!surface) {
        NLog(kTag, this, kNLogWarn, "Can't create surface");
        return kGfxErrorInternal;
    }
    region16_init(&surface->invalid);
    surface->surfaceId = surfaceId;
    surface->width = width;
    surface->height = height;
    surface->scanline = paddedWidth(width) * 4;
    surface->format = m_inverted ? kRdpFormatXBGR32 : kRdpFormatXRGB32;
    // The lambda captures nothing and gets this context back through owner. It reads
    // makeVideoDecoder when a decoder is asked for, not when the surface is created, and gives
    // null while none is set.
    surface->codecs = std::make_unique<RDPCodecSet>(this, [](void* owner) -> std::shared_ptr<RDPVideoDecoderInterface> {
        auto* self = static_cast<RDPGFXClientContext*>(owner);
        return self->makeVideoDecoder ? self->makeVideoDecoder() : nullptr;
    });
    // At least one byte is asked for, so that a surface without pixels still gets a buffer and a
    // null pointer can only mean failure.
    const size_t bytes = std::max<size_t>(size_t(surface->scanline) * height, 1);
    surface->data = static_cast<uint8_t*>(std::calloc(bytes, 1));
    if (surface->data && pixelFormat == GFX_PIXEL_FORMAT_ARGB_8888) {
        const size_t alphaBytes = std::max<size_t>(size_t(paddedWidth(width)) * height, 1);
        // Colours start at zero, but alpha starts at 255, fully opaque.
        surface->alpha = static_cast<uint8_t*>(std::malloc(alphaBytes));
        if (surface->alpha)
            std::memset(surface->alpha, 255, alphaBytes);
    }
    // Nothing has been done to an older surface of this id yet, so a failure here leaves it in
    // place.
    if (!surface->data || (pixelFormat == GFX_PIXEL_FORMAT_ARGB_8888 && !surface->alpha)) {
        NLog(kTag, this, kNLogWarn, "Can't create surface");
        freeSurface(surface);
        return kGfxErrorInternal;
    }
    // A surface id used again replaces the old surface.
    if (RDPGFXSurface* old = m_plugin->GetSurfaceData(surfaceId))
        DeleteSurface(old->surfaceId);
    m_plugin->SetSurfaceData(surfaceId, surface);
    return 0;
}

uint32_t RDPGFXClientContext::DeleteSurface(uint16_t surfaceId)
{
    RDPGFXSurface* surface = m_plugin->GetSurfaceData(surfaceId);
    // The plug-in's pointer is cleared before the memory is freed, so a lookup cannot return a
    // dead surface. An unknown id is not an error.
    m_plugin->SetSurfaceData(surfaceId, nullptr);
    m_windowMappings.erase(surfaceId);
    if (!surface)
        return 0;
    // The progressive decoder keeps state under the surface id. It is dropped while the codec set
    // still exists, as freeSurface destroys that set.
    if (surface->codecs->progressive)
        progressive_delete_surface_context(surface->codecs->progressive, surfaceId);
    freeSurface(surface);
    return 0;
}

uint32_t RDPGFXClientContext::SurfaceCommand(const RDPGFX_SURFACE_COMMAND& command)
{
    RDPGFXSurface* surface = m_plugin->GetSurfaceData(command.surfaceId);
    if (!surface)
        return kGfxErrorInternal;
    // No codec is named here; the handlers that need one from the set call prepare again with its
    // flag.
    if (!surface->codecs->prepare(0, surface->width, surface->height))
        return kGfxErrorInternal;
    switch (command.codecId) {
    case RDPGFX_CODECID_UNCOMPRESSED:
        return uncompressed(surface, command);
    case RDPGFX_CODECID_CAVIDEO:
        return remoteFX(surface, command);
    case RDPGFX_CODECID_CLEARCODEC:
        return clearCodec(surface, command);
    case RDPGFX_CODECID_CAPROGRESSIVE:
        return progressive(surface, command);
    case RDPGFX_CODECID_PLANAR:
        return planar(surface, command);
    case RDPGFX_CODECID_AVC420:
        return avc420(surface, command);
    case RDPGFX_CODECID_ALPHA:
        return alphaCodec(surface, command);
    // This codec is logged and answered with 0, as an unknown one is, so the command is passed
    // over without an error.
    case RDPGFX_CODECID_CAPROGRESSIVE_V2:
        NLog(kTag, this, kNLogWarn, "SurfaceCommand %08X not implemented", command.codecId);
        return 0;
    case RDPGFX_CODECID_AVC444:
    case RDPGFX_CODECID_AVC444V2:
        return avc444(surface, command);
    default:
        NLog(kTag, this, kNLogWarn, "Invalid SurfaceCommand %08X", command.codecId);
        return 0;
    }
}

uint32_t RDPGFXClientContext::uncompressed(RDPGFXSurface* surface, const RDPGFX_SURFACE_COMMAND& c)
{
    // The rows of the command are packed without padding at four bytes per pixel, which gives both
    // the size check and the stride of c.width * 4. A picture of 100 x 50 needs at least 20000
    // bytes.
    if (!rectInside(c.left, c.top, c.right, c.bottom, surface->width, surface->height)
        || uint64_t(c.length) < uint64_t(c.width) * c.height * 4)
        return kGfxErrorInternal;
    if (image_copy_convert(surface->data, surface->format, int32_t(surface->scanline), int32_t(c.left),
            int32_t(c.top), int32_t(c.width), int32_t(c.height), c.data, kRdpFormatXRGB32, int32_t(c.width * 4), 0, 0,
            nullptr)
        < 0)
        return kGfxErrorInternal;
    invalidate(surface, rect16(c.left, c.top, c.right, c.bottom));
    finishCommand(true);
    return 0;
}

// Copies the parts of 64 x 64 tiles that lie inside update and marks the same parts invalid. The
// callback gives a tile's position relative to the command and its pixels, and dx and dy move it
// to its place on the surface. RemoteFX and progressive share this step, differing only in how
// they look up a tile.
void RDPGFXClientContext::copyTiles(RDPGFXSurface* surface, const Region16& update, uint32_t count,
    const std::function<void(uint32_t, int32_t&, int32_t&, const uint8_t*&)>& tile, int32_t dx, int32_t dy)
{
    for (uint32_t i = 0; i < count; ++i) {
        int32_t tx = 0, ty = 0;
        const uint8_t* pixels = nullptr;
        tile(i, tx, ty, pixels);
        if (!pixels)
            continue;
        const int64_t x0 = int64_t(tx) + dx, y0 = int64_t(ty) + dy;
        // A tile that starts outside the surface is dropped whole, also when it starts left of it
        // or above it.
        if (x0 >= surface->width || y0 >= surface->height || x0 < 0 || y0 < 0)
            continue;
        // A tile across the right or bottom edge is cut: at x0 = 138 on a surface 180 wide it
        // covers 138 to 180, 42 of its 64 columns.
        const Rect16 tileRect = rect16(uint32_t(x0), uint32_t(y0), uint32_t(std::min<int64_t>(x0 + 64, surface->width)),
            uint32_t(std::min<int64_t>(y0 + 64, surface->height)));
        Region16 clip;
        region16_init(&clip);
        region16_intersect_rect(&clip, &update, &tileRect);
        uint32_t n = 0;
        const Rect16* rects = region16_rects(&clip, &n);
        for (uint32_t k = 0; k < n; ++k) {
            const Rect16& r = rects[k];
            // 256 is the size of a tile row, 64 pixels of four bytes. r is in surface coordinates,
            // so x0 and y0 are subtracted to find the same pixels within the tile.
            image_copy_convert(surface->data, surface->format, int32_t(surface->scanline), r.left, r.top,
                r.right - r.left, r.bottom - r.top, pixels, kRdpFormatXRGB32, 256, int32_t(r.left - x0),
                int32_t(r.top - y0), nullptr);
            invalidate(surface, r);
        }
        region16_uninit(&clip);
    }
}

uint32_t RDPGFXClientContext::remoteFX(RDPGFXSurface* surface, const RDPGFX_SURFACE_COMMAND& c)
{
    if (!surface->codecs->prepare(kRdpCodecRemoteFX, surface->width, surface->height))
        return kGfxErrorInternal;
    RfxContext* rfx = surface->codecs->remoteFX;
    rfx_context_set_pixel_format(rfx, 0);
    RfxMessage* message = rfx_process_message(rfx, c.data, c.length);
    if (!message) {
        NLog(kTag, this, kNLogWarn, "Failed to process RemoteFX message");
        return kGfxErrorInternal;
    }
    // The message carries rectangles and tiles separately: the rectangles, moved to the command's
    // position and clipped to the surface, decide which pixels of the tiles are copied.
    Region16 update;
    region16_init(&update);
    const Rect16 whole = rect16(0, 0, surface->width, surface->height);
    for (uint32_t i = 0; i < rfx_message_rect_count(message); ++i) {
        const RfxRect* r = rfx_message_rect(message, i);
        const uint32_t left = std::min<uint32_t>(r->x + c.left, 0xFFFF), top = std::min<uint32_t>(r->y + c.top, 0xFFFF);
        // Clamped so that the cut to 16 bits in rect16 cannot wrap: a left edge of 65000 plus a
        // width of 1000 gives 65535 rather than 464.
        Rect16 moved = rect16(left, top, std::min<uint32_t>(left + r->width, 0xFFFF),
            std::min<uint32_t>(top + r->height, 0xFFFF));
        Rect16 inside;
        if (rect16_intersection(&moved, &whole, &inside))
            region16_union_rect(&update, &update, &inside);
    }
    copyTiles(
        surface, update, rfx_message_tile_count(message),
        [message](uint32_t i, int32_t& x, int32_t& y, const uint8_t*& pixels) {
            const RfxTile* t = rfx_message_tile(message, i);
            x = t->x;
            y = t->y;
            pixels = t->data;
        },
        int32_t(c.left), int32_t(c.top));
    region16_uninit(&update);
    // Freed after copyTiles, as the callback hands out pixel pointers taken from the message.
    rfx_message_free(rfx, message);
    finishCommand(true);
    return 0;
}

uint32_t RDPGFXClientContext::progressive(RDPGFXSurface* surface, const RDPGFX_SURFACE_COMMAND& c)
{
    if (!surface->codecs->prepare(kRdpCodecProgressive, surface->width, surface->height))
        return kGfxErrorInternal;
    ProgressiveContext* p = surface->codecs->progressive;
    // The decoder's state for a surface is made on its first progressive command and kept for the
    // later ones, until DeleteSurface removes it.
    if (!progressive_get_surface_data(p, surface->surfaceId)
        && progressive_create_surface_context(p, surface->surfaceId, surface->width, surface->height) < 0)
        return kGfxErrorInternal;
    const int r = progressive_decompress(p, c.data, c.length, surface->data, kRdpFormatXRGB32, surface->scanline,
        c.left, c.top, nullptr, surface->surfaceId);
    if (r < 0) {
        NLog(kTag, this, kNLogWarn, "progressive_decompress failure: %d", r);
        return kGfxErrorInternal;
    }
    Region16 update;
    region16_init(&update);
    const Rect16 whole = rect16(0, 0, surface->width, surface->height);
    // Rectangles and tiles are read from the decoder context after the call above, so nothing else
    // may decode with that context before copyTiles is done.
    for (uint32_t i = 0; i < p->region.numRects; ++i) {
        const ProgressiveRect& pr = p->region.rects[i];
        const uint32_t left = std::min<uint32_t>(pr.x + c.left, 0xFFFF), top = std::min<uint32_t>(pr.y + c.top, 0xFFFF);
        Rect16 moved = rect16(left, top, std::min<uint32_t>(left + pr.width, 0xFFFF),
            std::min<uint32_t>(top + pr.height, 0xFFFF));
        Rect16 inside;
        if (rect16_intersection(&moved, &whole, &inside))
            region16_union_rect(&update, &update, &inside);
    }
    copyTiles(
        surface, update, p->region.numTiles,
        [p](uint32_t i, int32_t& x, int32_t& y, const uint8_t*& pixels) {
            // An absent tile turns into a null pixel pointer, which copyTiles skips.
            const ProgressiveTile* t = p->region.tiles[i];
            x = t ? int32_t(t->x) : 0;
            y = t ? int32_t(t->y) : 0;
            pixels = t ? t->data : nullptr;
        },
        int32_t(c.left), int32_t(c.top));
    region16_uninit(&update);
    finishCommand(true);
    return 0;
}

uint32_t RDPGFXClientContext::clearCodec(RDPGFXSurface* surface, const RDPGFX_SURFACE_COMMAND& c)
{
    if (!rectInside(c.left, c.top, c.right, c.bottom, surface->width, surface->height) || !m_clear)
        return kGfxErrorInternal;
    // The decoder takes the address of the pointer, so it gets a local one and surface->data keeps
    // its value whatever happens to it.
    uint8_t* dst = surface->data;
    const int r = clear_decompress(m_clear, c.data, c.length, &dst, surface->format, int32_t(surface->scanline),
        int32_t(c.left), int32_t(c.top), int32_t(c.width), int32_t(c.height));
    if (r < 0) {
        NLog(kTag, this, kNLogWarn, "clear_decompress failure: %d", r);
        return kGfxErrorInternal;
    }
    invalidate(surface, rect16(c.left, c.top, c.right, c.bottom));
    finishCommand(true);
    return 0;
}

uint32_t RDPGFXClientContext::planar(RDPGFXSurface* surface, const RDPGFX_SURFACE_COMMAND& c)
{
    if (!rectInside(c.left, c.top, c.right, c.bottom, surface->width, surface->height))
        return kGfxErrorInternal;
    // Unlike ClearCodec, this decoder belongs to the surface's codec set and has to be prepared
    // before use. The rectangle is checked first, so a bad command sets nothing up.
    if (!surface->codecs->prepare(kRdpCodecPlanar, surface->width, surface->height))
        return kGfxErrorInternal;
    uint8_t* dst = surface->data;
    const int r = planar_decompress(surface->codecs->planar, c.data, c.length, &dst, kRdpFormatXRGB32,
        int32_t(surface->scanline), int32_t(c.left), int32_t(c.top), int32_t(c.width), int32_t(c.height), false);
    if (r < 0) {
        NLog(kTag, this, kNLogWarn, "planar_decompress failure: %d", r);
        return kGfxErrorInternal;
    }
    invalidate(surface, rect16(c.left, c.top, c.right, c.bottom));
    finishCommand(true);
    return 0;
}

uint32_t RDPGFXClientContext::alphaCodec(RDPGFXSurface* surface, const RDPGFX_SURFACE_COMMAND& c)
{
    // A surface created without an alpha plane passes over these commands with 0, before the
    // rectangle is even looked at.
    if (!surface->alpha)
        return 0;
    if (!rectInside(c.left, c.top, c.right, c.bottom, surface->width, surface->height))
        return kGfxErrorInternal;
    if (!surface->codecs->prepare(kAlphaCodecFlag, surface->width, surface->height))
        return kGfxErrorInternal;
    const int r = alpha_decompress(c.data, c.length, surface->alpha, int32_t(c.left), int32_t(c.top),
        int32_t(c.width), int32_t(c.height), int32_t(surface->scanline), surface->format);
    // A failed decode is not reported as an error, and the rectangle is not marked invalid.
    if (r < 0) {
        NLog(kTag, this, kNLogWarn, "alpha_decompress failure: %d, ignoring update.", r);
        return 0;
    }
    invalidate(surface, rect16(c.left, c.top, c.right, c.bottom));
    finishCommand(true);
    return 0;
}

uint32_t RDPGFXClientContext::avc420(RDPGFXSurface* surface, const RDPGFX_SURFACE_COMMAND& c)
{
    // The picture comes through extra, a metablock with the bitstream and the rectangles it
    // changes, and not through data.
    if (!surface->codecs->prepare(kRdpCodecH264, surface->width, surface->height) || !c.extra)
        return kGfxErrorInternal;
    const auto* meta = static_cast<const RDPGFX_H264_METABLOCK*>(c.extra);
    std::vector<H264Rect> rects;
    rects.reserve(meta->regionRects.size());
    for (const RDPGFX_RECT16& r : meta->regionRects)
        rects.push_back({ r.left, r.top, r.right, r.bottom });
    // The decoder gets the size of the whole surface and writes straight into its pixels. The same
    // rectangles it was given are marked invalid afterwards.
    const int r = avc420_decompress(surface->codecs->h264, meta->data, meta->length, surface->data, surface->format,
        int(surface->scanline), surface->width, surface->height, rects.data(), uint32_t(rects.size()));
    if (r < 0) {
        // A broken picture is skipped; the next one decodes again.
        NLog(kTag, this, kNLogWarn, "avc420_decompress failure: %d, ignoring update.", r);
        return 0;
    }
    for (const RDPGFX_RECT16& region : meta->regionRects)
        invalidate(surface, rect16(region.left, region.top, region.right, region.bottom));
    finishCommand(true);
    return 0;
}

uint32_t RDPGFXClientContext::avc444(RDPGFXSurface* surface, const RDPGFX_SURFACE_COMMAND& c)
{
    // Set before the checks, so that a command refused or passed over below still counts.
    m_usesVideoLayer = true;
    // A missing metablock is an error in either case. When there is just no way to make a decoder,
    // the command is passed over with 0.
    if (!c.extra || !makeVideoDecoder)
        return c.extra ? 0 : kGfxErrorInternal;
    if (!surface->codecs->prepare(kRdpCodecVideoManager, surface->width, surface->height))
        return kGfxErrorInternal;
    auto video = std::dynamic_pointer_cast<RDPGFXVideoDecoder>(surface->codecs->videoManager);
    if (!video)
        return 0;
    // A hardware decoder is welcome unless the first remote-application window with a window object keeps a
    // framebuffer of its own.
    bool ownFramebuffer = false;
    if (m_windowList && m_windowOutput)
        for (const NSmartPtr<RDPWindow>& window : m_windowList->windows())
            if (m_windowOutput->hasWindowObject(window.get())) {
                ownFramebuffer = m_windowOutput->keepsOwnFramebuffer(window.get());
                break;
            }
    video->prepare(!ownFramebuffer);
    const auto* meta = static_cast<const RDPGFX_AVC444_METABLOCK*>(c.extra);
    const RDPGFX_H264_METABLOCK& one = meta->bitstream[0];
    const RDPGFX_H264_METABLOCK& two = meta->bitstream[1];
    uint32_t r;
    // LC tells which streams are there. With 0 both are decoded, the second only if the first
    // succeeded; with 1 or 2 there is just bitstream[0]. The last argument of decode is true for
    // the second stream, and also for the lone stream of case 2.
    switch (meta->LC) {
    case 0:
        r = video->decode(one.data, one.length, surface->width, surface->height, false);
        if (r == 0)
            r = video->decode(two.data, two.length, surface->width, surface->height, true);
        break;
    case 1:
        r = video->decode(one.data, one.length, surface->width, surface->height, false);
        break;
    case 2:
        r = video->decode(one.data, one.length, surface->width, surface->height, true);
        break;
    default:
        NLog(kTag, this, kNLogWarn, "YUV444 internal consistency error");
        r = kGfxErrorInternal;
        break;
    }
    if (r != 0) {
        // After the first picture a broken one is skipped, as AVC420 failures are; the decoder starts afresh.
        if (surface->videoDecoded) {
            NLog(kTag, this, kNLogWarn, "avc444 decode failure: %u, ignoring update.", r);
            return 0;
        }
        return kGfxErrorInternal;
    }
    surface->videoDecoded = true;
    const std::vector<NSmartPtr<NMediaSample>> pictures = video->pullPictures();
    bool toWindows = false;
    if (!pictures.empty() && m_windowList && m_windowOutput) {
        // The window the surface is mapped to; without one, with a hardware decoder, every window there is.
        NSmartPtr<RDPWindow> window;
        bool hasObject = false;
        // In the loop below, presentVideo stands before the ||, so each window with an object is
        // offered the pictures even after another has taken them.
        if (mappedWindow(surface->surfaceId, window, hasObject) && hasObject)
            toWindows = m_windowOutput->presentVideo(window.get(), pictures);
        else if (!ownFramebuffer)
            for (const NSmartPtr<RDPWindow>& each : m_windowList->windows())
                if (m_windowOutput->hasWindowObject(each.get()))
                    toWindows = m_windowOutput->presentVideo(each.get(), pictures) || toWindows;
    }
    // When no window took the pictures, the decoder presents them itself at the size of the
    // surface.
    if (!pictures.empty() && !toWindows && video->presentPictures(pictures, surface->width, surface->height) != 0)
        return kGfxErrorInternal;
    // The pictures do not pass through surface->data, so the invalid region and finishCommand play
    // no part. The screen area is marked directly, from 0,0 and even inside a frame.
    beginPaint();
    invalidateScreen(0, 0, int32_t(surface->width), int32_t(surface->height));
    endPaint();
    return 0;
}

uint32_t RDPGFXClientContext::SolidFill(
    uint16_t surfaceId, RDPGFX_COLOR32 colour, const RDPGFX_RECT16* rects, uint16_t count)
{
    RDPGFXSurface* surface = m_plugin->GetSurfaceData(surfaceId);
    if (!surface)
        return kGfxErrorInternal;
    // The whole list is checked first, so one bad rectangle leaves the surface untouched.
    for (uint16_t i = 0; i < count; ++i)
        if (!rectInside(rects[i], surface->width, surface->height))
            return kGfxErrorInternal;
    // Packs the colour in the order of the surface format. With XA 0xFF, R 0x12, G 0x34 and B 0x56
    // the value is 0xFF563412 for XBGR and 0xFF123456 for XRGB.
    const uint32_t value = m_inverted || surface->format == kRdpFormatXBGR32
        ? uint32_t(colour.XA) << 24 | uint32_t(colour.B) << 16 | uint32_t(colour.G) << 8 | colour.R
        : uint32_t(colour.XA) << 24 | uint32_t(colour.R) << 16 | uint32_t(colour.G) << 8 | colour.B;
    bool invalidated = false;
    for (uint16_t i = 0; i < count; ++i) {
        const RDPGFX_RECT16& r = rects[i];
        const uint32_t w = r.right - r.left, h = r.bottom - r.top;
        if (w == 0 || h == 0)
            continue;
        // One row by pixels, the others copied from it.
        uint8_t* first = surface->data + size_t(r.top) * surface->scanline + size_t(r.left) * 4;
        for (uint32_t x = 0; x < w; ++x)
            std::memcpy(first + size_t(x) * 4, &value, 4);
        for (uint32_t y = 1; y < h; ++y)
            std::memcpy(first + size_t(y) * surface->scanline, first, size_t(w) * 4);
        // XA goes into the separate alpha plane as well, where a pixel is one byte, so the offsets
        // have no factor of 4.
        if (surface->alpha) {
            const uint32_t stride = paddedWidth(surface->width);
            for (uint32_t y = r.top; y < r.bottom; ++y)
                std::memset(surface->alpha + size_t(y) * stride + r.left, colour.XA, w);
        }
        invalidate(surface, rect16(r.left, r.top, r.right, r.bottom));
        invalidated = true;
    }
    finishCommand(invalidated);
    return 0;
}

uint32_t RDPGFXClientContext::SurfaceToSurface(
    uint16_t srcId, uint16_t dstId, const RDPGFX_RECT16& rect, const RDPGFX_POINT16* points, uint16_t count)
{
    RDPGFXSurface* src = m_plugin->GetSurfaceData(srcId);
    RDPGFXSurface* dst = m_plugin->GetSurfaceData(dstId);
    if (!src || !dst || !rectInside(rect, src->width, src->height))
        return kGfxErrorInternal;
    const uint32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
    // The size of the source rectangle is applied at each target point, with sums in 32 bits
    // because 16-bit ones could wrap. One bad point stops the command before a pixel has moved.
    for (uint16_t i = 0; i < count; ++i)
        if (!rectInside(points[i].x, points[i].y, uint32_t(points[i].x) + w, uint32_t(points[i].y) + h, dst->width,
                dst->height))
            return kGfxErrorInternal;
    bool invalidated = false;
    for (uint16_t i = 0; i < count; ++i) {
        const RDPGFX_POINT16& p = points[i];
        if (w == 0 || h == 0)
            continue;
        // Within one surface the source and the target may overlap, so the pixels go through
        // image_move and the alpha rows through memmove; a plain copy could read bytes it had
        // already overwritten.
        if (src == dst) {
            image_move(dst->data, dst->format, int32_t(dst->scanline), p.x, p.y, int32_t(w), int32_t(h), rect.left,
                rect.top);
            if (dst->alpha) {
                const uint32_t stride = paddedWidth(dst->width);
                // Rows top-down when the destination lies above the source, else bottom-up.
                for (uint32_t k = 0; k < h; ++k) {
                    // Ten rows from row 10 moved down to row 12 go bottom-up, row 19 to 21 first;
                    // top-down, row 10 would overwrite row 12 before that was read. memmove deals
                    // with overlap inside a single row.
                    const uint32_t row = p.y < rect.top ? k : h - 1 - k;
                    std::memmove(dst->alpha + size_t(p.y + row) * stride + p.x,
                        dst->alpha + size_t(rect.top + row) * stride + rect.left, w);
                }
            }
        } else {
            image_copy_convert(dst->data, dst->format, int32_t(dst->scanline), p.x, p.y, int32_t(w), int32_t(h),
                src->data, src->format, int32_t(src->scanline), rect.left, rect.top, nullptr);
            // When either surface has no alpha plane, the target's alpha stays as it was.
            if (src->alpha && dst->alpha)
                for (uint32_t k = 0; k < h; ++k)
                    std::memcpy(dst->alpha + size_t(p.y + k) * paddedWidth(dst->width) + p.x,
                        src->alpha + size_t(rect.top + k) * paddedWidth(src->width) + rect.left, w);
        }
        invalidate(dst, rect16(p.x, p.y, p.x + w, p.y + h));
        invalidated = true;
    }
    finishCommand(invalidated);
    return 0;
}

// Stores a copy with buffers of its own, so later drawing on the surface, or its deletion, does
// not affect the entry. Slots run from 1 to MaxCacheSlots.
uint32_t RDPGFXClientContext::SurfaceToCache(uint16_t surfaceId, uint64_t, uint16_t cacheSlot, const RDPGFX_RECT16& r)
{
    RDPGFXSurface* surface = m_plugin->GetSurfaceData(surfaceId);
    if (!surface || !rectInside(r, surface->width, surface->height))
        return kGfxErrorInternal;
    // A slot out of range stores nothing; checked first so that nothing is built for it.
    if (cacheSlot == 0 || cacheSlot > m_plugin->MaxCacheSlots())
        return 0;
    auto* entry = new (std::nothrow) RDPGFXCacheEntry;
    if (!entry)
        return kGfxErrorInternal;
    entry->width = r.right - r.left;
    entry->height = r.bottom - r.top;
    entry->scanline = paddedWidth(entry->width) * 4;
    entry->format = surface->format;
    entry->data = static_cast<uint8_t*>(std::calloc(std::max<size_t>(size_t(entry->scanline) * entry->height, 1), 1));
    if (surface->alpha)
        entry->alpha = static_cast<uint8_t*>(
            std::malloc(std::max<size_t>(size_t(paddedWidth(entry->width)) * entry->height, 1)));
    // The slot has not been touched yet, so running out of memory leaves its old entry in use.
    if (!entry->data || (surface->alpha && !entry->alpha)) {
        freeEntry(entry);
        return kGfxErrorInternal;
    }
    image_copy_convert(entry->data, entry->format, int32_t(entry->scanline), 0, 0, int32_t(entry->width),
        int32_t(entry->height), surface->data, surface->format, int32_t(surface->scanline), r.left, r.top, nullptr);
    if (entry->alpha)
        for (uint32_t k = 0; k < entry->height; ++k)
            std::memcpy(entry->alpha + size_t(k) * paddedWidth(entry->width),
                surface->alpha + size_t(r.top + k) * paddedWidth(surface->width) + r.left, entry->width);
    // The old entry goes only once the new one is filled, and the slot gets its new pointer right
    // after, so it is not left pointing at freed memory.
    if (RDPGFXCacheEntry* old = m_plugin->GetCacheSlotData(cacheSlot))
        freeEntry(old);
    m_plugin->SetCacheSlotData(cacheSlot, entry);
    return 0;
}

uint32_t RDPGFXClientContext::CacheToSurface(
    uint16_t cacheSlot, uint16_t surfaceId, const RDPGFX_POINT16* points, uint16_t count)
{
    RDPGFXCacheEntry* entry = m_plugin->GetCacheSlotData(cacheSlot);
    RDPGFXSurface* surface = m_plugin->GetSurfaceData(surfaceId);
    if (!entry || !surface)
        return kGfxErrorInternal;
    // The entry may come from a larger surface, so its full size is checked at each point before
    // anything is drawn.
    for (uint16_t i = 0; i < count; ++i)
        if (!rectInside(points[i].x, points[i].y, uint32_t(points[i].x) + entry->width,
                uint32_t(points[i].y) + entry->height, surface->width, surface->height))
            return kGfxErrorInternal;
    bool invalidated = false;
    for (uint16_t i = 0; i < count; ++i) {
        const RDPGFX_POINT16& p = points[i];
        if (entry->width == 0 || entry->height == 0)
            continue;
        // The entry keeps the format of the surface it was taken from; the copy converts where the
        // two differ.
        image_copy_convert(surface->data, surface->format, int32_t(surface->scanline), p.x, p.y,
            int32_t(entry->width), int32_t(entry->height), entry->data, entry->format, int32_t(entry->scanline), 0, 0,
            nullptr);
        if (entry->alpha && surface->alpha)
            for (uint32_t k = 0; k < entry->height; ++k)
                std::memcpy(surface->alpha + size_t(p.y + k) * paddedWidth(surface->width) + p.x,
                    entry->alpha + size_t(k) * paddedWidth(entry->width), entry->width);
        invalidate(surface, rect16(p.x, p.y, p.x + entry->width, p.y + entry->height));
        invalidated = true;
    }
    finishCommand(invalidated);
    return 0;
}

uint32_t RDPGFXClientContext::EvictCacheEntry(uint16_t cacheSlot)
{
    // An empty slot is not an error. Clearing the slot after the free keeps CacheToSurface and a
    // later SurfaceToCache from finding the freed entry.
    if (RDPGFXCacheEntry* entry = m_plugin->GetCacheSlotData(cacheSlot))
        freeEntry(entry);
    m_plugin->SetCacheSlotData(cacheSlot, nullptr);
    return 0;
}

uint32_t RDPGFXClientContext::MapSurfaceToOutput(uint16_t surfaceId, uint32_t x, uint32_t y)
{
    RDPGFXSurface* surface = m_plugin->GetSurfaceData(surfaceId);
    if (!surface)
        return kGfxErrorInternal;
    surface->outputMapped = true;
    surface->outputOriginX = x;
    surface->outputOriginY = y;
    // Changes made before the mapping are dropped, so what is drawn from now on goes out. The
    // origin is compared with the desktop later, in outputSurface.
    region16_clear(&surface->invalid);
    return 0;
}

uint32_t RDPGFXClientContext::MapSurfaceToWindow(
    uint16_t surfaceId, uint64_t windowId, uint32_t width, uint32_t height)
{
    // The mapping is recorded before the surface is looked up, so it is kept, with a result of 0,
    // even when the id has no surface.
    if (m_windowList)
        m_windowList->addMapping(surfaceId, uint32_t(windowId), int32_t(width), int32_t(height));
    else
        m_windowMappings[surfaceId] = windowId;
    RDPGFXSurface* surface = m_plugin->GetSurfaceData(surfaceId);
    if (!surface)
        return 0;
    // Makes updateSurfaces visit the surface; outputSurface then finds the window mapping and
    // takes the window path.
    surface->outputMapped = true;
    NSmartPtr<RDPWindow> window;
    bool hasObject = false;
    if (mappedWindow(surfaceId, window, hasObject) && hasObject)
        m_windowOutput->setHasAlpha(window.get(), surface->alpha != nullptr);
    // The region is not cleared as it is in MapSurfaceToOutput: what was drawn before the mapping
    // goes out now, or waits until the window has an object.
    return outputSurface(surface);
}
