// The glyph-string engine: the first bytes give the cache id, flAccel, ulCharInc and the glyphs to cache (index,
// offsets, size, 1-bpp rows); the rest is the glyph string, drawn twice so that the fragments the first walk
// stores are used by the second. Nothing may be read past the string or written outside the surface.
#include <cstdint>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "rdp/core/settings.h"
#include "rdp/gdi/Cache.h"
#include "rdp/gdi/GdiSurface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    static rdpSettings* settings = freerdp_settings_new(nullptr);
    auto glyphs = nMake<rdpGlyphCache>(settings);
    rdpGdi gdi(96, 48);
    gdi.sessionBpp = 24;
    size_t at = 0;
    auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    const uint32_t cacheId = byte() % 11; // 10 is not a cache
    const uint32_t flAccel = byte();
    const uint32_t ulCharInc = byte() & 1;
    const uint32_t count = byte() % 9;
    for (uint32_t i = 0; i < count && at < size; ++i) {
        GLYPH_DATA g {};
        g.cacheIndex = byte();
        g.x = int8_t(byte());
        g.y = int8_t(byte());
        g.cx = byte() % 40;
        g.cy = byte() % 40;
        std::vector<uint8_t> bits(size_t((g.cx + 7) / 8) * g.cy);
        for (uint8_t& b : bits)
            b = byte();
        g.cb = uint32_t(bits.size());
        g.aj = bits.data();
        gdi.cacheGlyph(glyphs.get(), cacheId, g);
    }
    std::vector<uint8_t> string(data + at, data + size);
    if (string.size() > 255)
        string.resize(255);
    GdiGlyphString s {};
    s.cacheId = cacheId;
    s.flAccel = flAccel;
    s.ulCharInc = ulCharInc;
    s.backColor = 0xFFFFFF;
    s.foreColor = 0x000080;
    s.x = int8_t(flAccel) / 2;
    s.y = 20;
    s.opX = -4;
    s.opY = 10;
    s.opWidth = flAccel & 1 ? 120 : 0;
    s.opHeight = 20;
    s.data = string.data();
    s.length = uint32_t(string.size());
    for (int pass = 0; pass < 2; ++pass)
        gdi.drawGlyphString(glyphs.get(), s);
    ZV_FUZZ_CHECK(gdi.primary.size() == size_t(96) * 48 * 4);
    return 0;
}
