// What an RDP server sends in an active session: the first byte chooses the reader. 0: fast-path output (the
// updates of one PDU after its header, fragments carried over to the next input piece). 1: a slow-path update
// body. 2: a slow-path pointer body. 3: drawing orders (the next byte is the count, its top bit selects Cache
// Glyph revision 2). 4: surface commands. 5: one window order. The rest is cut into pieces at 0xFF 0xFE so that
// fragments and the kept order state meet several PDUs. Handlers on every list read what they are handed, and
// pointer shapes become the cursor's pixels as in the session.
#include <cstring>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "rdp/codec/ColorConv.h"
#include "rdp/core/update.h"

namespace {

uint32_t sink = 0;

void touch(const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        sink += data[i];
}

void install(RdpUpdateObject& u)
{
    u.BitmapUpdate.append([](rdpContext*, const RdpBitmapUpdate* b) {
        for (uint32_t i = 0; i < b->number; ++i)
            touch(b->rectangles[i].bitmapDataStream, b->rectangles[i].bitmapLength);
    });
    u.SurfaceBits.append([](rdpContext*, const RdpSurfaceBits* s) { touch(s->bitmapData, s->bitmapDataLength); });
    u.CacheBitmapV2.append(
        [](rdpContext*, const CACHE_BITMAP_V2_ORDER* o) { touch(o->bitmapDataStream, o->bitmapLength); });
    u.CacheBitmap.append([](rdpContext*, const CACHE_BITMAP_ORDER* o) { touch(o->bitmapDataStream, o->bitmapLength); });
    u.CacheBitmapV3.append(
        [](rdpContext*, const CACHE_BITMAP_V3_ORDER* o) { touch(o->bitmapData.data, o->bitmapData.length); });
    u.CacheGlyph.append([](rdpContext*, const CACHE_GLYPH_ORDER* o) {
        for (uint32_t i = 0; i < o->cGlyphs; ++i)
            touch(o->glyphData[i].aj, o->glyphData[i].cb);
    });
    u.CacheGlyphV2.append([](rdpContext*, const CACHE_GLYPH_V2_ORDER* o) {
        for (uint32_t i = 0; i < o->cGlyphs; ++i)
            touch(o->glyphData[i].aj, o->glyphData[i].cb);
    });
    u.FastGlyph.append([](rdpContext*, const FAST_GLYPH_ORDER* o) {
        touch(o->glyphData.aj, o->glyphData.cb);
        touch(o->data, o->cbData);
    });
    u.GlyphIndex.append([](rdpContext*, const GLYPH_INDEX_ORDER* o) { touch(o->data, o->cbData); });
    u.CreateOffscreenBitmap.append([](rdpContext*, const CREATE_OFFSCREEN_BITMAP_ORDER* o) {
        touch(reinterpret_cast<const uint8_t*>(o->indices), o->cIndices * 2);
    });
    u.MultiOpaqueRect.append(
        [](rdpContext*, const MULTI_OPAQUE_RECT_ORDER* o) { ZV_FUZZ_CHECK(o->numRectangles <= kMaxDeltaRects); });
    u.Polyline.append(
        [](rdpContext*, const POLYLINE_ORDER* o) { ZV_FUZZ_CHECK(o->numDeltaEntries <= kMaxDeltaPoints); });
    auto pointer = [](rdpContext*, const RdpPointerUpdate* p) {
        ZV_FUZZ_CHECK(p->width <= 384 && p->height <= 384);
        touch(p->xorMaskData, p->lengthXorMask);
        touch(p->andMaskData, p->lengthAndMask);
        // The shape made into the cursor's pixels from both masks, as the session does.
        static ColorConv* colours = color_conv_create(0);
        const uint32_t bpp = p->kind == POINTER_COLOR ? 24 : p->xorBpp;
        if (p->width == 0 || p->height == 0 || p->xorMaskData == nullptr || colours == nullptr)
            return;
        std::vector<uint8_t> pixels(size_t(p->width) * p->height * 4);
        (void)pointer_convert_to_argb(pixels.data(), p->xorMaskData, p->lengthXorMask, p->andMaskData, p->lengthAndMask,
            int(p->width), int(p->height), int(bpp), colours);
    };
    u.pointer.color = u.pointer.newPointer = u.pointer.large = pointer;
    // Window records: read everything, then free the arrays as a receiver does (once).
    u.window.WindowCreate = u.window.WindowUpdate = [](rdpContext*, const WindowOrderInfo*, const void* data) {
        auto* w = const_cast<WindowStateOrder*>(static_cast<const WindowStateOrder*>(data));
        touch(w->titleInfo, w->titleLength);
        touch(reinterpret_cast<const uint8_t*>(w->windowRects), w->numWindowRects * sizeof(RECTANGLE_16));
        touch(reinterpret_cast<const uint8_t*>(w->visibilityRects), w->numVisibilityRects * sizeof(RECTANGLE_16));
        window_state_order_release(w);
    };
    u.window.WindowIcon = [](rdpContext*, const WindowOrderInfo*, const void* data) {
        IconInfo* icon = static_cast<const WindowIconOrder*>(data)->iconInfo;
        touch(icon->bitsColor, icon->cbBitsColor);
        touch(icon->bitsMask, icon->cbBitsMask);
        touch(icon->colorTable, icon->cbColorTable);
        icon_info_release(icon);
        std::free(icon);
    };
    u.window.MonitoredDesktop = [](rdpContext*, const WindowOrderInfo*, const void* data) {
        auto* d = const_cast<MonitoredDesktopOrder*>(static_cast<const MonitoredDesktopOrder*>(data));
        touch(reinterpret_cast<const uint8_t*>(d->windowIds), d->numWindowIds * 4);
        std::free(d->windowIds);
    };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t kind = data[0];
    uint8_t count = data[1];
    RdpUpdateObject update;
    install(update);
    update.glyphV2 = (count & 0x80) != 0;
    update.multifragMaxRequestSize = 4096;
    const uint8_t* at = data + 2;
    const uint8_t* end = data + size;
    while (at <= end) {
        const uint8_t* cut = at;
        while (cut + 1 < end && !(cut[0] == 0xFF && cut[1] == 0xFE))
            ++cut;
        if (cut + 1 >= end)
            cut = end;
        const size_t length = size_t(cut - at);
        switch (kind % 6) {
        case 0:
            update.recvFastPath(at, length);
            break;
        case 1:
            update.recvSlowPathUpdate(at, length);
            break;
        case 2:
            update.recvSlowPathPointer(at, length);
            break;
        case 3:
            update.recvOrders(at, length, count & 0x7F);
            break;
        case 4:
            update.recvSurfaceCommands(at, length);
            break;
        default: {
            size_t used = 0;
            if (rdp_recv_window_order(&update.window, nullptr, at, length, used))
                ZV_FUZZ_CHECK(used <= length);
            break;
        }
        }
        at = cut + 2;
    }
    return 0;
}
