// Pixel format words and the rectangle copies between buffers that every codec and the GDI share. A format word
// packs row order, bits per pixel, component order and channel widths; the copies are pure (no state, no
// allocation) and leave bounds to the caller.
#pragma once

#include <cstdint>

// Bits 30-31: row order (1 = bottom-up); 24-29: bits per pixel; 16-23: component order type; 12-15, 8-11, 4-7,
// 0-3: alpha, red, green and blue bits.
constexpr uint32_t rdp_pixel_format(uint32_t bpp, uint32_t type, uint32_t a, uint32_t r, uint32_t g, uint32_t b)
{
    return bpp << 24 | type << 16 | a << 12 | r << 8 | g << 4 | b;
}

constexpr uint32_t kRdpFormatTypeARGB = 1;
constexpr uint32_t kRdpFormatTypeABGR = 2; // red and blue exchanged
constexpr uint32_t kRdpFormatFlipped = 0x40000000; // rows bottom-up

// Little-endian 0x00RRGGBB: bytes B, G, R, X; the default of the GDI and of graphics-pipeline surfaces.
constexpr uint32_t kRdpFormatXRGB32 = rdp_pixel_format(32, kRdpFormatTypeARGB, 0, 8, 8, 8);
constexpr uint32_t kRdpFormatXBGR32 = rdp_pixel_format(32, kRdpFormatTypeABGR, 0, 8, 8, 8);
constexpr uint32_t kRdpFormatARGB32 = rdp_pixel_format(32, kRdpFormatTypeARGB, 8, 8, 8, 8);
constexpr uint32_t kRdpFormatABGR32 = rdp_pixel_format(32, kRdpFormatTypeABGR, 8, 8, 8, 8);
constexpr uint32_t kRdpFormatRGB24 = rdp_pixel_format(24, kRdpFormatTypeARGB, 0, 8, 8, 8);
constexpr uint32_t kRdpFormatBGR24 = rdp_pixel_format(24, kRdpFormatTypeABGR, 0, 8, 8, 8);
constexpr uint32_t kRdpFormatRGB565 = rdp_pixel_format(16, kRdpFormatTypeARGB, 0, 5, 6, 5);
constexpr uint32_t kRdpFormatBGR565 = rdp_pixel_format(16, kRdpFormatTypeABGR, 0, 5, 6, 5);
constexpr uint32_t kRdpFormatRGB555 = rdp_pixel_format(16, kRdpFormatTypeARGB, 0, 5, 5, 5);
constexpr uint32_t kRdpFormatBGR555 = rdp_pixel_format(16, kRdpFormatTypeABGR, 0, 5, 5, 5);
// Indexed words give their index width in the blue field, which is how the copy tells 4 from 1 bpp.
constexpr uint32_t kRdpFormatIndexed8 = rdp_pixel_format(8, 0, 0, 0, 0, 8);
constexpr uint32_t kRdpFormatIndexed4 = rdp_pixel_format(4, 0, 0, 0, 0, 4);
constexpr uint32_t kRdpFormatMono = rdp_pixel_format(1, 0, 0, 0, 0, 1);

// Bytes per pixel from bits 27-29 alone (0 for 1 and 4 bpp).
constexpr uint32_t rdp_format_bytes(uint32_t format)
{
    return format >> 27 & 7;
}
// The sum of the four channel widths: 15, 16, 24 or 32 (4 and 1 for indexed words that give them so).
constexpr uint32_t rdp_format_color_bits(uint32_t format)
{
    return (format >> 12 & 15) + (format >> 8 & 15) + (format >> 4 & 15) + (format & 15);
}
constexpr uint32_t rdp_format_type(uint32_t format)
{
    return format >> 16 & 0xFF;
}
constexpr uint32_t rdp_format_row_order(uint32_t format)
{
    return format >> 30;
}

// Copies width x height pixels from (xSrc, ySrc) of src to (xDst, yDst) of dst, converting between the formats,
// flipping when the row orders differ and exchanging red and blue when the types differ. A negative step means
// packed rows. palette: 256 entries of B, G, R, X bytes for 8-bpp sources, 16 u32 entries for 4-bpp sources.
// 1 when done (also for nothing to do); -1 for an unsupported pair or an 8-bpp source without palette.
int32_t image_copy_convert(uint8_t* dst, uint32_t dstFormat, int32_t dstStep, int32_t xDst, int32_t yDst, int32_t width,
    int32_t height, const uint8_t* src, uint32_t srcFormat, int32_t srcStep, int32_t xSrc, int32_t ySrc,
    const uint8_t* palette);
// Moves a rectangle inside one buffer; overlapping rectangles come out as if copied through a temporary. 1.
int32_t image_move(uint8_t* data, uint32_t format, int32_t step, int32_t xDst, int32_t yDst, int32_t width,
    int32_t height, int32_t xSrc, int32_t ySrc);
// Writes colour into every pixel of the rectangle of a 4-byte format; other formats are left untouched. 0.
int32_t image_fill(
    uint8_t* dst, uint32_t format, int32_t step, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour);
