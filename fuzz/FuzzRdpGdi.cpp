// Drawing scripts from the bytes: a destination of 8, 16 or 32 bpp, sources of the same and of other depths, solid,
// pattern and hatched brushes at any origin, clip regions, and BitBlt, PatBlt, FillRect and LineTo with rectangles,
// source positions and codes taken from the input (16-bit coordinates, as drawing orders carry). No operation may
// touch memory outside its bitmaps.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rdp/gdi/Gdi.h"

namespace {

class Reader {
public:
    Reader(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    bool empty() const { return m_at >= m_size; }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    int32_t coordinate() { return int16_t(uint16_t(byte() | byte() << 8)); }
    uint32_t word()
    {
        return uint32_t(byte()) | uint32_t(byte()) << 8 | uint32_t(byte()) << 16 | uint32_t(byte()) << 24;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

const uint32_t kCodes[] = { kGdiBlackness, kGdiSPna, kGdiNotSrcErase, kGdiDSna, kGdiNotSrcCopy, kGdiSrcErase,
    kGdiDstInvert, kGdiPatInvert, kGdiSrcInvert, kGdiPDSxxn, kGdiSrcAnd, kGdiDPa, kGdiPDxn, kGdiSPDSxax, kGdiPSDPxax,
    kGdiMergePaint, kGdiMergeCopy, kGdiSrcCopy, kGdiDSPDxax, kGdiSrcPaint, kGdiPatCopy, kGdiPatPaint, kGdiWhiteness };

struct Surface {
    GdiDC* dc = nullptr;
    GdiBitmap* bitmap = nullptr;

    Surface(uint32_t bpp, uint32_t width, uint32_t height, uint8_t fill)
    {
        dc = gdi_create_dc();
        dc->bitsPerPixel = bpp;
        dc->bytesPerPixel = (bpp + 1) / 8;
        bitmap = gdi_create_compatible_bitmap(dc, width, height);
        std::memset(bitmap->data, fill, size_t(width) * height * dc->bytesPerPixel);
        gdi_select_object(dc, bitmap);
    }
    ~Surface()
    {
        gdi_delete_object(bitmap);
        gdi_delete_dc(dc);
    }
};

uint32_t code(Reader& in)
{
    uint8_t choice = in.byte();
    return choice < 0xF0 ? kCodes[choice % (sizeof(kCodes) / sizeof(kCodes[0]))] : in.word();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in(data, size);
    static const uint32_t kDepths[] = { 8, 16, 32, 15, 24 };
    uint32_t bpp = kDepths[in.byte() % 5];
    uint32_t width = 1 + in.byte() % 48, height = 1 + in.byte() % 48;
    Surface dst(bpp, width, height, 0x11);
    Surface other(bpp, 1 + in.byte() % 24, 1 + in.byte() % 24, 0x22);
    Surface glyph(8, 1 + in.byte() % 24, 1 + in.byte() % 24, 0xF0);
    Surface wrongDepth(bpp == 32 ? 16 : 32, 1 + in.byte() % 8, 1 + in.byte() % 8, 0x33);
    glyph.dc->bytesPerPixel = 1;
    dst.dc->window = gdi_create_window();
    dst.dc->alpha = in.byte() & 1;
    dst.dc->exchange = in.byte() & 1;
    dst.dc->rgb555 = bpp == 15;

    Surface patternOwner(bpp, 8, 8, 0x44);
    GdiBitmap* pattern = patternOwner.bitmap;
    GdiBrush* solid = gdi_create_solid_brush(in.word());
    GdiBrush* patterned = gdi_create_pattern_brush(pattern);
    GdiBrush* hatched = gdi_create_hatch_brush(pattern);
    GdiPen* pen = gdi_create_pen(0, 1, in.word());
    gdi_select_object(dst.dc, pen);
    GdiBrush* brushes[] = { solid, patterned, hatched, nullptr };
    GdiDC* sources[] = { nullptr, dst.dc, other.dc, glyph.dc, wrongDepth.dc };

    int steps = 0;
    while (!in.empty() && steps++ < 64) {
        switch (in.byte() % 8) {
        case 0: {
            int32_t x = in.coordinate(), y = in.coordinate(), w = in.coordinate(), h = in.coordinate();
            GdiDC* src = sources[in.byte() % 5];
            int32_t xSrc = in.coordinate(), ySrc = in.coordinate();
            gdi_bit_blt(dst.dc, x, y, w, h, src, xSrc, ySrc, code(in));
            break;
        }
        case 1: {
            int32_t x = in.coordinate(), y = in.coordinate(), w = in.coordinate(), h = in.coordinate();
            gdi_pat_blt(dst.dc, x, y, w, h, code(in));
            break;
        }
        case 2: {
            GdiRect rect = { in.coordinate(), in.coordinate(), in.coordinate(), in.coordinate() };
            gdi_fill_rect(dst.dc, &rect, brushes[in.byte() % 3]);
            break;
        }
        case 3: {
            int32_t x0 = in.coordinate(), y0 = in.coordinate();
            gdi_move_to(dst.dc, x0, y0, nullptr, nullptr);
            gdi_set_rop2(dst.dc, in.byte() % 18);
            gdi_line_to(dst.dc, in.coordinate(), in.coordinate());
            break;
        }
        case 4:
            if (in.byte() & 1)
                gdi_set_null_clip_rgn(dst.dc);
            else
                gdi_set_clip_rgn(dst.dc, in.coordinate(), in.coordinate(), in.coordinate(), in.coordinate());
            break;
        case 5: {
            dst.dc->brush = brushes[in.byte() % 4];
            if (dst.dc->brush) {
                dst.dc->brush->originX = in.coordinate();
                dst.dc->brush->originY = in.coordinate();
            }
            break;
        }
        case 6:
            dst.dc->textColour = in.word();
            break;
        default:
            // The window record starts over, as a paint cycle does.
            dst.dc->window->count = 0;
            dst.dc->window->invalid->null = 1;
            break;
        }
    }
    dst.dc->brush = nullptr;
    gdi_delete_object(solid);
    patterned->style = kGdiBrushHatched; // the pattern belongs to its surface
    gdi_delete_object(patterned);
    gdi_delete_object(hatched);
    gdi_delete_object(pen);
    return 0;
}
