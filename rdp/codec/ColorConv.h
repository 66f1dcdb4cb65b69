// Colour values and images in the session's depth (1, 8, 15, 16, 24 or 32 bpp) as orders, brushes, glyphs,
// bitmaps and pointer shapes bring them, converted for the GDI and the cursor. A ColorConv carries the session's
// options and the palette the palette update fills.
#pragma once

#include <cstddef>
#include <cstdint>

struct RdpPaletteEntry {
    uint8_t e0, e1, e2; // red, green, blue as the palette update sends them
};

struct RdpPalette {
    uint32_t count;
    RdpPaletteEntry entries[256];
};

struct ColorConv {
    uint32_t alpha; // 1: 32-bpp results carry alpha 0xFF (or a 32-bpp source's own)
    uint32_t invert; // 1: red and blue exchanged in the results
    uint32_t rgb555; // 1: 16-bpp results are 5-5-5
    RdpPalette* palette;
};

// flags bit 0 alpha, bit 1 invert, bit 2 rgb555; a zeroed palette. Null when memory cannot be had.
ColorConv* color_conv_create(uint32_t flags);
void color_conv_destroy(ColorConv* clrconv);

// A packed RDP colour (24/32 bpp: red in bits 0-7) as 0xRRGGBB.
uint32_t color_to_rgb24(uint32_t colour, int bpp, const ColorConv* clrconv);
uint32_t color_convert(uint32_t colour, int srcBpp, int dstBpp, const ColorConv* clrconv);

// Pixel (x, y) of a packed image whose rows are (width * bpp + 7) / 8 bytes.
uint32_t bitmap_get_pixel(const uint8_t* data, int x, int y, int width, int height, int bpp);
void bitmap_set_pixel(uint8_t* data, int x, int y, int width, int height, int bpp, uint32_t value);

// width x height pixels from srcBpp to dstBpp; a null dst is allocated (std::malloc, the caller frees). Returns
// dst, src itself for a pair the converter leaves alone, null for a 1-bpp source or when memory cannot be had.
uint8_t* image_convert(
    const uint8_t* src, uint8_t* dst, int width, int height, int srcBpp, int dstBpp, const ColorConv* clrconv);
// Rows in reverse order; src == dst swaps them in place.
void image_flip_copy(const uint8_t* src, uint8_t* dst, size_t rowBytes, int height);
// dst (allocated when null) with the rows of src reversed; null when memory cannot be had.
uint8_t* image_flip_convert(const uint8_t* src, uint8_t* dst, int width, int height, int bpp);
// A width x height byte mask (0xFF for a set bit) of a 1-bpp glyph; std::malloc'ed, null without memory.
uint8_t* glyph_convert(int width, int height, const uint8_t* data);
// A 1-bpp image (rows (width + 7) / 8 bytes) with its set bits in colourSet and clear bits in colourClear (colours
// of srcBpp), as dstBpp 32 or 16 pixels; std::malloc'ed. Other depths return src; null without memory.
uint8_t* mono_image_convert(const uint8_t* src, int width, int height, int srcBpp, int dstBpp, uint32_t colourSet,
    uint32_t colourClear, const ColorConv* clrconv);

// Scan-line lengths of pointer masks, padded to two bytes.
size_t pointer_xor_row_bytes(int width, int xorBpp);
size_t pointer_and_row_bytes(int width);
// width x height top-down 32-bit pixels of a pointer shape; the AND mask turns black transparent and white into
// the inversion checkerboard. false (nothing written) when a mask is shorter than its rows need or the depth is
// not 1, 8, 15, 16, 24 or 32.
bool pointer_convert_to_argb(uint8_t* dst, const uint8_t* xorMask, size_t xorLength, const uint8_t* andMask,
    size_t andLength, int width, int height, int xorBpp, const ColorConv* clrconv);
