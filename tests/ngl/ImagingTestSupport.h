// Helpers of the imaging tests: bitmaps over guarded memory and pixel access by coordinates.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ngl/imaging/NBitmapCanvas.h"

namespace imaging {

// A bitmap over caller memory with guard bytes on both sides, to catch writes past its rows.
struct GuardedBitmap {
    static constexpr size_t kGuard = 256;
    // Neither 0 nor 0xFF, so a stray write of black or white pixels changes it.
    static constexpr uint8_t kGuardByte = 0xA5;

    // The initialisers rely on bytesPerRow being declared before memory. An 8 x 4 bitmap of 16-bit
    // pixels has 16-byte rows and 512 + 64 bytes of memory. The pixels start as guard bytes too,
    // and the bitmap points into the vector, which must therefore not be resized.
    GuardedBitmap(int32_t format, int64_t width, int64_t height)
        : bytesPerRow(width * NBitmapFormatBytesPerPixel(format))
        , memory(kGuard * 2 + size_t(bytesPerRow * height), kGuardByte)
    {
        bitmap
            = NBitmapGeneric::createWithBytes(format, width, height, bytesPerRow, false, memory.data() + kGuard, false);
        canvas = NBitmapCanvas::create(bitmap);
    }

    bool guardsIntact() const
    {
        // One pass checks both ends, pairing byte i with its mirror image at the back.
        for (size_t i = 0; i < kGuard; ++i) {
            if (memory[i] != kGuardByte || memory[memory.size() - 1 - i] != kGuardByte)
                return false;
        }
        return true;
    }

    int64_t bytesPerRow;
    std::vector<uint8_t> memory;
    NSmartPtr<NBitmapGeneric> bitmap;
    NSmartPtr<NBitmapCanvas> canvas;
};

// Returns the stored word without converting it; coordinates are not checked.
inline uint32_t pixelAt(const NBitmap* bitmap, int64_t x, int64_t y)
{
    const uint8_t* at = bitmap->rowAddress(y) + x * bitmap->bytesPerPixel();
    if (bitmap->bytesPerPixel() == 2)
        return npixel::load16(at);
    return npixel::load32(at);
}

inline void setPixel(NBitmap* bitmap, int64_t x, int64_t y, uint32_t value)
{
    uint8_t* at = bitmap->rowAddress(y) + x * bitmap->bytesPerPixel();
    if (bitmap->bytesPerPixel() == 2)
        npixel::store16(at, uint16_t(value));
    else
        npixel::store32(at, value);
}

// A bitmap of the given size sized by setSize, its pixels numbered (or random with a seed).
inline NSmartPtr<NBitmapGeneric> patternBitmap(int32_t format, int64_t width, int64_t height, uint32_t seed = 0)
{
    auto bitmap = NBitmapGeneric::bitmapWithFormat(format);
    bitmap->setSize(width, height);
    std::mt19937 engine(seed);
    for (int64_t y = 0; y < height; ++y) {
        // Numbering starts at 1, so the first pixel isn't 0. The factor is odd, which keeps the
        // low 16 bits distinct for up to 65536 pixels: the first two are 0x0507 and 0x0A0E in a
        // 16-bit bitmap.
        for (int64_t x = 0; x < width; ++x)
            setPixel(bitmap, x, y, seed == 0 ? uint32_t(y * width + x + 1) * 0x01030507u : engine());
    }
    return bitmap;
}

inline std::vector<uint8_t> rowsOf(const NBitmap* bitmap)
{
    NIntSize size = bitmap->size();
    std::vector<uint8_t> bytes;
    size_t rowBytes = size_t(size.width * bitmap->bytesPerPixel());
    // Leaves out any padding at the row ends, so bitmaps with different strides can be compared.
    for (int64_t y = 0; y < size.height; ++y)
        bytes.insert(bytes.end(), bitmap->rowAddress(y), bitmap->rowAddress(y) + rowBytes);
    return bytes;
}

// The expected-value tables of the canvas tests are indexed in this order.
inline constexpr int32_t kAllFormats[]
    = { kNBitmapFormatRGBA32, kNBitmapFormatRGB555, kNBitmapFormatBGRA32, kNBitmapFormatRGB565 };

} // namespace imaging

namespace imaging {

// Reproducible pseudo-random bytes.
inline std::string randomWords(size_t length, uint32_t seed)
{
    std::mt19937 engine(seed);
    std::string bytes(length, '\0');
    // Only whole words are filled: of 10 bytes the last two stay zero.
    for (size_t i = 0; i + 4 <= length; i += 4) {
        uint32_t word = engine();
        std::memcpy(&bytes[i], &word, 4);
    }
    return bytes;
}

} // namespace imaging
