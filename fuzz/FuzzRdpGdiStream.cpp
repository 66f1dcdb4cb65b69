// An update stream through the whole software GDI: the first byte chooses the reader (0 fast-path output, 1 a
// slow-path update body, 2 drawing orders, the top bit of the next byte selecting Cache Glyph revision 2, 3 surface
// commands, 4 a recording of zvtool rdp connect --record, replayed whole); the second byte's low two bits give the
// session depth and, for orders, bits 2-6 the count. Except for a recording the rest is cut into pieces at
// 0xFF 0xFE, so that caches, offscreen surfaces, the drawing target and the kept order state carry from one piece
// to the next as they do over a session. A piece that starts with 0xFD is a reactivation instead: its next two
// bytes give the desktop's new width and height, which the drawing surface takes as a session's does in the middle
// of the stream. Every order draws, clipped, on a small desktop.
#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "rdp/core/freerdp.h"
#include "rdp/core/settings.h"
#include "rdp/core/update.h"
#include "rdp/gdi/Cache.h"
#include "rdp/gdi/GdiSurface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const uint32_t kDepths[4] = { 8, 16, 24, 32 };
    rdpSettings* settings = freerdp_settings_new(nullptr);
    settings->desktopWidth = 200;
    settings->desktopHeight = 120;
    settings->colorDepth = kDepths[data[1] & 3];
    {
        auto bitmaps = nMake<rdpBitmapCache>(settings);
        auto glyphs = nMake<rdpGlyphCache>(settings);
        auto brushes = nMake<rdpBrushCache>(settings);
        auto offscreen = nMake<rdpOffscreenCache>(settings);
        auto palettes = nMake<rdpPaletteCache>(settings);
        // The buffer depth a connection picks: 16 bits up to a 16-bit session, else 32.
        rdpGdi gdi(settings->desktopWidth, settings->desktopHeight, settings->colorDepth,
            settings->colorDepth <= 16 ? kGdiFlag16 | kGdiFlagAlpha : kGdiFlag32 | kGdiFlagAlpha);
        RdpUpdateObject update;
        rdpGdiCaches caches;
        caches.bitmap = bitmaps.get();
        caches.glyph = glyphs.get();
        caches.brush = brushes.get();
        caches.offscreen = offscreen.get();
        caches.palette = palettes.get();
        gdi.registerUpdateCallbacks(&update, caches);
        const uint8_t kind = data[0];
        const uint8_t count = data[1];
        update.glyphV2 = (count & 0x80) != 0;
        update.multifragMaxRequestSize = 4096;
        const uint8_t* at = data + 2;
        const uint8_t* end = data + size;
        if (kind % 5 == 4) {
            rdp_replay_updates(&update, at, size_t(end - at));
            at = end + 1;
        }
        while (at <= end) {
            const uint8_t* cut = at;
            while (cut + 1 < end && !(cut[0] == 0xFF && cut[1] == 0xFE))
                ++cut;
            if (cut + 1 >= end)
                cut = end;
            const size_t length = size_t(cut - at);
            if (length >= 3 && at[0] == 0xFD) {
                update.reset();
                gdi.resize(1 + at[1] % 250u, 1 + at[2] % 160u);
                at = cut + 2;
                continue;
            }
            switch (kind % 5) {
            case 0:
                update.recvFastPath(at, length);
                break;
            case 1:
                update.recvSlowPathUpdate(at, length);
                break;
            case 2:
                update.recvOrders(at, length, (count & 0x7F) >> 2);
                break;
            default:
                update.recvSurfaceCommands(at, length);
                break;
            }
            at = cut + 2;
        }
        ZV_FUZZ_CHECK(gdi.invalidRight <= int32_t(gdi.width) && gdi.invalidBottom <= int32_t(gdi.height));
        ZV_FUZZ_CHECK(gdi.invalidLeft >= 0 && gdi.invalidTop >= 0);
    }
    freerdp_settings_free(settings);
    return 0;
}
