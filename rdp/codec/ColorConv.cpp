#include "rdp/codec/ColorConv.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "rdp/codec/PixelAccess.h"

namespace {

using rdpcodec::expand5;
using rdpcodec::expand6;
using rdpcodec::load16;
using rdpcodec::load32;
using rdpcodec::store16;
using rdpcodec::store32;

inline uint32_t swapRedBlue(uint32_t rgb)
{
    return (rgb & 0xFF) << 16 | (rgb & 0xFF00FF00) | (rgb >> 16 & 0xFF);
}

inline uint32_t rgb24From555(uint32_t v)
{
    return expand5(v >> 10 & 31) << 16 | expand5(v >> 5 & 31) << 8 | expand5(v & 31);
}
inline uint32_t rgb24From565(uint32_t v)
{
    return expand5(v >> 11 & 31) << 16 | expand6(v >> 5 & 63) << 8 | expand5(v & 31);
}
inline uint32_t rgb555Of(uint32_t rgb)
{
    return (rgb >> 19 & 31) << 10 | (rgb >> 11 & 31) << 5 | (rgb >> 3 & 31);
}
inline uint32_t rgb565Of(uint32_t rgb)
{
    return (rgb >> 19 & 31) << 11 | (rgb >> 10 & 63) << 5 | (rgb >> 3 & 31);
}

// Red and blue fields of a 16-bit pixel trade places (5-6-5 and 5-5-5 alike: both are five bits at the ends).
inline uint32_t swap16(uint32_t v, bool rgb555)
{
    uint32_t middle = rgb555 ? (v & 0x03E0) : (v & 0x07E0);
    uint32_t highShift = rgb555 ? 10 : 11;
    return (v & 31) << highShift | middle | (v >> highShift & 31);
}

bool option(const ColorConv* clrconv, uint32_t ColorConv::*field)
{
    return clrconv && clrconv->*field;
}

int bytesOfDepth(int bpp)
{
    return bpp == 32 ? 4 : bpp == 24 ? 3 : (bpp == 15 || bpp == 16) ? 2 : bpp == 8 ? 1 : 0;
}

template <class Pixel>
void mapPixels(const uint8_t* src, int srcBytes, uint8_t* dst, int dstBytes, size_t count, Pixel f)
{
    for (size_t i = 0; i < count; ++i)
        f(src + i * srcBytes, dst + i * dstBytes);
}

enum class Support { kConvert, kReturnSource, kNone };

Support supportOf(int srcBpp, int dstBpp)
{
    switch (((srcBpp + 1) / 8) % 5) {
    case 1:
        if (srcBpp != 8)
            return Support::kNone;
        return dstBpp == 32 || dstBpp == 16 || dstBpp == 15 || dstBpp == 8 ? Support::kConvert : Support::kReturnSource;
    case 2:
        if (srcBpp == 15)
            return dstBpp == 32 || dstBpp == 16 || dstBpp == 15 ? Support::kConvert : Support::kReturnSource;
        return dstBpp == 32 || dstBpp == 24 || dstBpp == 16 ? Support::kConvert : Support::kReturnSource;
    case 3:
        return dstBpp == 32 ? Support::kConvert : Support::kReturnSource;
    case 4:
        return dstBpp == 32 || dstBpp == 24 || dstBpp == 16 ? Support::kConvert : Support::kReturnSource;
    default:
        return Support::kNone;
    }
}

} // namespace

ColorConv* color_conv_create(uint32_t flags)
{
    auto* clrconv = new (std::nothrow) ColorConv {};
    if (!clrconv)
        return nullptr;
    clrconv->palette = new (std::nothrow) RdpPalette {};
    if (!clrconv->palette) {
        delete clrconv;
        return nullptr;
    }
    clrconv->alpha = flags & 1;
    clrconv->invert = flags >> 1 & 1;
    clrconv->rgb555 = flags >> 2 & 1;
    return clrconv;
}

void color_conv_destroy(ColorConv* clrconv)
{
    if (!clrconv)
        return;
    delete clrconv->palette;
    delete clrconv;
}

uint32_t color_to_rgb24(uint32_t colour, int bpp, const ColorConv* clrconv)
{
    switch (bpp) {
    case 1:
        return colour ? 0xFFFFFF : 0;
    case 8: {
        if (!clrconv || !clrconv->palette)
            return 0;
        const RdpPaletteEntry& e = clrconv->palette->entries[colour & 0xFF];
        return uint32_t(e.e0) << 16 | uint32_t(e.e1) << 8 | e.e2;
    }
    case 15:
        return rgb24From555(colour);
    case 16:
        return rgb24From565(colour);
    case 24:
    case 32:
        return swapRedBlue(colour) & 0xFFFFFF;
    default:
        return colour;
    }
}

uint32_t color_convert(uint32_t colour, int srcBpp, int dstBpp, const ColorConv* clrconv)
{
    uint32_t rgb = color_to_rgb24(colour, srcBpp, clrconv) & 0xFFFFFF;
    switch (dstBpp) {
    case 1:
        return rgb ? 1 : 0;
    case 8:
    case 24:
        return rgb;
    case 15:
        return rgb555Of(rgb);
    case 16:
        return option(clrconv, &ColorConv::rgb555) ? rgb555Of(rgb) : rgb565Of(rgb);
    case 32: {
        uint32_t alpha = 0;
        if (option(clrconv, &ColorConv::alpha))
            alpha = srcBpp == 32 ? colour >> 24 : 0xFF;
        return alpha << 24 | rgb;
    }
    default:
        return 0;
    }
}

uint32_t bitmap_get_pixel(const uint8_t* data, int x, int y, int width, int height, int bpp)
{
    (void)height;
    size_t rowBytes = (size_t(width) * bpp + 7) / 8;
    const uint8_t* row = data + size_t(y) * rowBytes;
    switch (bpp) {
    case 1:
        return row[x >> 3] >> (7 - (x & 7)) & 1;
    case 8:
        return row[x];
    case 15:
    case 16:
        return load16(row + 2 * size_t(x));
    case 24: {
        const uint8_t* p = row + 3 * size_t(x);
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    case 32:
        return load32(row + 4 * size_t(x));
    default:
        return 0;
    }
}

void bitmap_set_pixel(uint8_t* data, int x, int y, int width, int height, int bpp, uint32_t value)
{
    (void)height;
    size_t rowBytes = (size_t(width) * bpp + 7) / 8;
    uint8_t* row = data + size_t(y) * rowBytes;
    if (bpp == 32) {
        store32(row + 4 * size_t(x), value);
    } else if (bpp == 1) {
        uint8_t bit = uint8_t(0x80 >> (x & 7));
        row[x >> 3] = value ? uint8_t(row[x >> 3] | bit) : uint8_t(row[x >> 3] & ~bit);
    }
}

uint8_t* image_convert(
    const uint8_t* src, uint8_t* dst, int width, int height, int srcBpp, int dstBpp, const ColorConv* clrconv)
{
    Support support = supportOf(srcBpp, dstBpp);
    if (support == Support::kNone)
        return nullptr;
    if (support == Support::kReturnSource)
        return const_cast<uint8_t*>(src);
    size_t count = size_t(width < 0 ? 0 : width) * size_t(height < 0 ? 0 : height);
    int srcBytes = bytesOfDepth(srcBpp), dstBytes = bytesOfDepth(dstBpp);
    if (!dst) {
        dst = static_cast<uint8_t*>(std::malloc(count * dstBytes + 1));
        if (!dst)
            return nullptr;
    }
    bool invert = option(clrconv, &ColorConv::invert), rgb555 = option(clrconv, &ColorConv::rgb555);
    uint32_t alpha = option(clrconv, &ColorConv::alpha) ? 0xFF000000u : 0;
    static const RdpPaletteEntry kBlack {};
    auto entry = [clrconv](uint8_t index) -> const RdpPaletteEntry& {
        return clrconv && clrconv->palette ? clrconv->palette->entries[index] : kBlack;
    };

    if (srcBpp == 8) {
        if (dstBpp == 8) {
            std::memcpy(dst, src, count);
        } else if (dstBpp == 32) {
            mapPixels(src, 1, dst, 4, count, [&](const uint8_t* s, uint8_t* d) {
                const RdpPaletteEntry& e = entry(*s);
                uint32_t v = uint32_t(e.e2) << 16 | uint32_t(e.e1) << 8 | e.e0;
                store32(d, (invert ? swapRedBlue(v) : v) | alpha);
            });
        } else {
            bool five = dstBpp == 15 || rgb555;
            mapPixels(src, 1, dst, 2, count, [&](const uint8_t* s, uint8_t* d) {
                const RdpPaletteEntry& e = entry(*s);
                uint32_t rgb = uint32_t(invert ? e.e2 : e.e0) << 16 | uint32_t(e.e1) << 8 | (invert ? e.e0 : e.e2);
                store16(d, five ? rgb555Of(rgb) : rgb565Of(rgb));
            });
        }
    } else if (srcBpp == 15) {
        mapPixels(src, 2, dst, dstBytes, count, [&](const uint8_t* s, uint8_t* d) {
            uint32_t v = load16(s);
            if (dstBpp == 32) {
                uint32_t rgb = rgb24From555(v);
                store32(d, (invert ? swapRedBlue(rgb) : rgb) | alpha);
            } else if (dstBpp == 16 && !rgb555) {
                uint32_t p = rgb565Of(rgb24From555(v));
                store16(d, invert ? swap16(p, false) : p);
            } else if (dstBpp == 16) {
                store16(d, invert ? swap16(v, true) : v);
            } else {
                store16(d, v);
            }
        });
    } else if (srcBpp == 16) {
        mapPixels(src, 2, dst, dstBytes, count, [&](const uint8_t* s, uint8_t* d) {
            uint32_t v = load16(s);
            if (dstBpp == 32) {
                uint32_t rgb = rgb24From565(v);
                store32(d, (invert ? swapRedBlue(rgb) : rgb) | alpha);
            } else if (dstBpp == 24) {
                uint32_t rgb = rgb24From565(v);
                if (invert)
                    rgb = swapRedBlue(rgb);
                d[0] = uint8_t(rgb);
                d[1] = uint8_t(rgb >> 8);
                d[2] = uint8_t(rgb >> 16);
            } else {
                uint32_t p = rgb555 ? rgb555Of(rgb24From565(v)) : v;
                store16(d, invert ? swap16(p, rgb555) : p);
            }
        });
    } else if (srcBpp == 24) {
        mapPixels(src, 3, dst, 4, count, [](const uint8_t* s, uint8_t* d) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = 0xFF;
        });
    } else {
        mapPixels(src, 4, dst, dstBytes, count, [&](const uint8_t* s, uint8_t* d) {
            uint32_t v = load32(s);
            if (dstBpp == 32) {
                store32(d, alpha ? v | 0xFF000000u : v);
            } else if (dstBpp == 24) {
                d[0] = invert ? s[2] : s[0];
                d[1] = s[1];
                d[2] = invert ? s[0] : s[2];
            } else {
                uint32_t p = rgb565Of(v & 0xFFFFFF);
                store16(d, invert ? swap16(p, false) : p);
            }
        });
    }
    (void)srcBytes;
    return dst;
}

void image_flip_copy(const uint8_t* src, uint8_t* dst, size_t rowBytes, int height)
{
    if (height < 1)
        return;
    if (src == dst) {
        auto* temporary = static_cast<uint8_t*>(std::malloc(rowBytes ? rowBytes : 1));
        if (!temporary)
            return;
        for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
            uint8_t* a = dst + size_t(top) * rowBytes;
            uint8_t* b = dst + size_t(bottom) * rowBytes;
            std::memcpy(temporary, a, rowBytes);
            std::memcpy(a, b, rowBytes);
            std::memcpy(b, temporary, rowBytes);
        }
        std::free(temporary);
        return;
    }
    for (int y = 0; y < height; ++y)
        std::memcpy(dst + size_t(y) * rowBytes, src + size_t(height - 1 - y) * rowBytes, rowBytes);
}

uint8_t* image_flip_convert(const uint8_t* src, uint8_t* dst, int width, int height, int bpp)
{
    size_t rowBytes = size_t((bpp + 7) / 8) * size_t(width < 0 ? 0 : width);
    if (!dst) {
        dst = static_cast<uint8_t*>(std::malloc(rowBytes * size_t(height < 0 ? 0 : height) + 1));
        if (!dst)
            return nullptr;
    }
    image_flip_copy(src, dst, rowBytes, height);
    return dst;
}

uint8_t* glyph_convert(int width, int height, const uint8_t* data)
{
    size_t w = size_t(width < 0 ? 0 : width), h = size_t(height < 0 ? 0 : height);
    auto* mask = static_cast<uint8_t*>(std::calloc(w * h + 1, 1));
    if (!mask)
        return nullptr;
    size_t rowBytes = (w + 7) / 8;
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            if (data[y * rowBytes + x / 8] & (0x80 >> (x & 7)))
                mask[y * w + x] = 0xFF;
    return mask;
}

uint8_t* mono_image_convert(const uint8_t* src, int width, int height, int srcBpp, int dstBpp, uint32_t colourSet,
    uint32_t colourClear, const ColorConv* clrconv)
{
    if (dstBpp != 32 && dstBpp != 16)
        return const_cast<uint8_t*>(src);
    bool invert = option(clrconv, &ColorConv::invert), rgb555 = option(clrconv, &ColorConv::rgb555);
    auto pixelOf = [&](uint32_t colour) {
        uint32_t rgb = color_to_rgb24(colour, srcBpp, clrconv) & 0xFFFFFF;
        if (invert)
            rgb = swapRedBlue(rgb);
        if (dstBpp == 32)
            return rgb | (option(clrconv, &ColorConv::alpha) ? 0xFF000000u : 0);
        return rgb555 ? rgb555Of(rgb) : rgb565Of(rgb);
    };
    uint32_t set = pixelOf(colourSet), clear = pixelOf(colourClear);
    size_t w = size_t(width < 0 ? 0 : width), h = size_t(height < 0 ? 0 : height), bytes = size_t(dstBpp / 8);
    auto* dst = static_cast<uint8_t*>(std::malloc(w * h * bytes + 1));
    if (!dst)
        return nullptr;
    size_t rowBytes = (w + 7) / 8;
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            uint32_t v = (src[y * rowBytes + x / 8] & (0x80 >> (x & 7))) ? set : clear;
            uint8_t* d = dst + (y * w + x) * bytes;
            if (bytes == 4)
                store32(d, v);
            else
                store16(d, v);
        }
    }
    return dst;
}

size_t pointer_xor_row_bytes(int width, int xorBpp)
{
    return (size_t(width) * size_t(xorBpp) + 15) / 16 * 2;
}

size_t pointer_and_row_bytes(int width)
{
    return (size_t(width) + 15) / 16 * 2;
}

bool pointer_convert_to_argb(uint8_t* dst, const uint8_t* xorMask, size_t xorLength, const uint8_t* andMask,
    size_t andLength, int width, int height, int xorBpp, const ColorConv* clrconv)
{
    if (xorBpp != 1 && xorBpp != 8 && xorBpp != 15 && xorBpp != 16 && xorBpp != 24 && xorBpp != 32)
        return false;
    if (width < 0 || height < 0 || width > 0xFFFF || height > 0xFFFF)
        return false;
    size_t xorRow = pointer_xor_row_bytes(width, xorBpp), andRow = pointer_and_row_bytes(width);
    if (!xorMask || xorLength < xorRow * size_t(height))
        return false;
    if (andMask ? andLength < andRow * size_t(height) : andLength != 0)
        return false;
    for (int y = 0; y < height; ++y) {
        // Colour masks are stored bottom-up; a 1-bpp shape reads its rows from the top.
        int row = xorBpp == 1 ? y : height - 1 - y;
        const uint8_t* xorLine = xorMask + size_t(row) * xorRow;
        const uint8_t* andLine = andMask ? andMask + size_t(row) * andRow : nullptr;
        for (int x = 0; x < width; ++x) {
            uint32_t value;
            switch (xorBpp) {
            case 1:
                value = xorLine[x >> 3] >> (7 - (x & 7)) & 1;
                break;
            case 8:
                value = xorLine[x];
                break;
            case 15:
            case 16:
                value = load16(xorLine + 2 * size_t(x));
                break;
            case 24: {
                const uint8_t* p = xorLine + 3 * size_t(x);
                value = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                break;
            }
            default: {
                // B, G, R, A in memory: as a packed colour with red low, so that the conversion puts it back.
                const uint8_t* p = xorLine + 4 * size_t(x);
                value = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                break;
            }
            }
            uint32_t pixel = color_convert(value, xorBpp, 32, clrconv);
            bool andBit = andLine && (andLine[x >> 3] >> (7 - (x & 7)) & 1);
            if (andBit) {
                if ((pixel & 0xFFFFFF) == 0xFFFFFF)
                    pixel = ((x & 1) == (y & 1)) ? 0xFFFFFFFFu : 0xFF000000u;
                else if (pixel == 0xFF000000u)
                    pixel = 0;
            }
            store32(dst + (size_t(y) * size_t(width) + size_t(x)) * 4, pixel);
        }
    }
    return true;
}
