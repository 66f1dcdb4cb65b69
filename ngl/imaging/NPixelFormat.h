// The four pixel formats of the engine's bitmaps and the exact channel rules by which pixels
// are widened and narrowed between them. No rule rounds: narrowing keeps the top bits, RGB565
// widens by bit replication, RGB555 by shifting, and widened pixels are opaque.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "pixel words are stored little-endian");

// Format codes. 4 and 5 (one and two 8-bit channels) are known to texture uploads only; a new
// bitmap carries 5 until its creator sets the format.
inline constexpr int32_t kNBitmapFormatRGBA32 = 0;
inline constexpr int32_t kNBitmapFormatRGB555 = 1;
inline constexpr int32_t kNBitmapFormatBGRA32 = 2;
inline constexpr int32_t kNBitmapFormatRGB565 = 3;
inline constexpr int32_t kNBitmapFormatOneChannel8 = 4;
inline constexpr int32_t kNBitmapFormatTwoChannel8 = 5;

// 2 for the 16-bit formats (codes 1 and 3), else 4.
inline constexpr int64_t NBitmapFormatBytesPerPixel(int32_t format)
{
    return (format & ~2) == 1 ? 2 : 4;
}
inline constexpr bool NBitmapFormatIsKnown(int32_t format)
{
    return format >= 0 && format <= 3;
}
inline constexpr bool NBitmapFormatIs16Bit(int32_t format)
{
    return format == kNBitmapFormatRGB555 || format == kNBitmapFormatRGB565;
}
// "RGBA32", "RGB555", "BGRA32", "RGB565"; null for any other code.
const char* NBitmapFormatName(int32_t format);

namespace npixel {

inline uint32_t load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint16_t load16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void store32(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}
inline void store16(uint8_t* p, uint16_t v)
{
    std::memcpy(p, &v, 2);
}

inline constexpr uint32_t swapRedBlue(uint32_t w)
{
    return (w & 0xFF00FF00u) | ((w >> 16) & 0xFF) | ((w & 0xFF) << 16);
}

inline constexpr uint16_t rgba32ToRGB555(uint32_t w)
{
    return uint16_t(((w & 0xF8) << 7) | ((w >> 6) & 0x3E0) | ((w >> 19) & 0x1F));
}
inline constexpr uint16_t rgba32ToRGB565(uint32_t w)
{
    return uint16_t(((w << 8) & 0xF800) | ((w >> 5) & 0x7E0) | ((w >> 19) & 0x1F));
}
inline constexpr uint16_t bgra32ToRGB555(uint32_t w)
{
    return uint16_t((((w >> 19) & 0x1F) << 10) | ((w >> 6) & 0x3E0) | ((w >> 3) & 0x1F));
}
inline constexpr uint16_t bgra32ToRGB565(uint32_t w)
{
    return uint16_t(((w >> 8) & 0xF800) | ((w >> 5) & 0x7E0) | ((w >> 3) & 0x1F));
}

inline constexpr uint32_t widen5Plain(uint32_t v)
{
    return v << 3;
}
inline constexpr uint32_t widen5Replicated(uint32_t v)
{
    return (v << 3) | (v >> 2);
}
inline constexpr uint32_t widen6Replicated(uint32_t v)
{
    return (v << 2) | (v >> 4);
}

// Packs channels as an RGBA32 word (R in the low byte) or as a BGRA32 word (B in the low byte).
inline constexpr uint32_t packRGBA(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return r | (g << 8) | (b << 16) | (a << 24);
}
inline constexpr uint32_t packBGRA(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return b | (g << 8) | (r << 16) | (a << 24);
}

inline constexpr uint32_t rgb555ToRGBA32(uint32_t p)
{
    return packRGBA(widen5Plain((p >> 10) & 31), widen5Plain((p >> 5) & 31), widen5Plain(p & 31), 255);
}
inline constexpr uint32_t rgb555ToBGRA32(uint32_t p)
{
    return packBGRA(widen5Plain((p >> 10) & 31), widen5Plain((p >> 5) & 31), widen5Plain(p & 31), 255);
}
inline constexpr uint32_t rgb565ToRGBA32(uint32_t p)
{
    return packRGBA(widen5Replicated((p >> 11) & 31), widen6Replicated((p >> 5) & 63), widen5Replicated(p & 31), 255);
}
inline constexpr uint32_t rgb565ToBGRA32(uint32_t p)
{
    return packBGRA(widen5Replicated((p >> 11) & 31), widen6Replicated((p >> 5) & 63), widen5Replicated(p & 31), 255);
}

// A 16-bit word of either format as a 32-bit word of either order: RGB565 replicated, RGB555 plain.
inline constexpr uint32_t widen16(uint32_t p, int32_t from16, int32_t to32)
{
    if (from16 == kNBitmapFormatRGB565)
        return to32 == kNBitmapFormatBGRA32 ? rgb565ToBGRA32(p) : rgb565ToRGBA32(p);
    return to32 == kNBitmapFormatBGRA32 ? rgb555ToBGRA32(p) : rgb555ToRGBA32(p);
}

// A 32-bit word in the order of from32 narrowed to the 16-bit format to16.
inline constexpr uint16_t narrow32(uint32_t w, int32_t from32, int32_t to16)
{
    if (from32 == kNBitmapFormatBGRA32)
        return to16 == kNBitmapFormatRGB565 ? bgra32ToRGB565(w) : bgra32ToRGB555(w);
    return to16 == kNBitmapFormatRGB565 ? rgba32ToRGB565(w) : rgba32ToRGB555(w);
}

} // namespace npixel
