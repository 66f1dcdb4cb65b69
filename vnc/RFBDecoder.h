// The rectangle decoders of the server's framebuffer updates: every encoding the client announces,
// written into the framebuffer in the pixel format the client asked for. Every length and every
// rectangle is checked against the framebuffer and the encoding's limits before use.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NGeometry.h"
#include "CvShared/io/NZLibHelper.h"
#include "session/RFBFramebuffer.h"
#include "vnc/RFBProtocol.h"
#include "vnc/RFBReader.h"

class RFBDecoder {
public:
    RFBDecoder(RFBReader* reader, RFBFramebuffer* framebuffer);

    // The format the server sends in; the framebuffer's internal format follows it.
    void setPixelFormat(const RFBPixelFormat& format);
    // The framebuffer's internal format for pixels of the format: RGB565 for 16 bits, else the 32-bit layout whose
    // byte order 32-bit pixels have (BGRA32 for the 3-3-2 ones, which are widened).
    static int32_t internalFormatFor(const RFBPixelFormat& format);
    // Decodes one rectangle of a real encoding; -1001 for data the encoding does not allow, -7 for
    // an encoding it does not know.
    int32_t decodeRect(int32_t encoding, const NIntRect& rect);
    // The rectangle lies inside the framebuffer with sides of 1 to 16384.
    bool isInside(const NIntRect& rect) const;

private:
    struct MemorySource;

    int32_t decodeRaw(const NIntRect& rect);
    int32_t decodeCopyRect(const NIntRect& rect);
    int32_t decodeRRE(const NIntRect& rect, bool compact);
    int32_t decodeHextile(const NIntRect& rect, bool zlib);
    template <typename Source> int32_t decodeHextileTile(Source& source, uint8_t subencoding, const NIntRect& tile);
    int32_t decodeZlib(const NIntRect& rect);
    int32_t decodeZRLE(const NIntRect& rect);
    int32_t decodeZRLETile(MemorySource& source, const NIntRect& tile);
    int32_t decodeTight(const NIntRect& rect);
    int32_t decodeTightJPEG(const NIntRect& rect);
    int32_t readTightData(int32_t stream, uint64_t length);

    // Inflates exactly compressedLength bytes of the reader into out; the output may not pass
    // capacity, and *produced receives its length.
    int32_t inflate(
        NZLibHelper* stream, uint64_t compressedLength, uint8_t* out, uint64_t capacity, uint64_t* produced);
    int32_t readPixel(uint32_t& pixel);
    uint32_t loadPixel(const uint8_t* bytes) const;
    void storePixel(uint8_t* out, uint32_t pixel) const;
    uint32_t loadCompactPixel(const uint8_t* bytes) const;
    // Tight's TPIXEL: red, green and blue bytes for depth 24, else a whole pixel.
    uint32_t loadTightPixel(const uint8_t* bytes) const;
    // Raw wire rows into native framebuffer rows: 32-bit pixels become opaque.
    void makeOpaque(uint8_t* rows, uint64_t pixelCount) const;
    void fill(const NIntRect& rect, uint32_t pixel);
    // Paints an area of a block of native pixels blockWidth wide.
    void fillBlock(uint8_t* block, int64_t blockWidth, const NIntRect& area, uint32_t pixel) const;
    void put(const NIntRect& rect, const uint8_t* rows);
    uint8_t* scratch(std::vector<uint8_t>& buffer, uint64_t size);
    NSmartPtr<NZLibHelper>& freshStream(NSmartPtr<NZLibHelper>& stream);

    RFBReader* m_reader;
    NSmartPtr<RFBFramebuffer> m_framebuffer;
    RFBPixelFormat m_format;
    int32_t m_bytesPerPixel = 4;
    // ZRLE's CPIXEL and Tight's TPIXEL: three bytes for 32-bit depth-24 pixels.
    int32_t m_compactBytesPerPixel = 3;

    NSmartPtr<NZLibHelper> m_zlibStream;
    NSmartPtr<NZLibHelper> m_zlibHexRawStream;
    NSmartPtr<NZLibHelper> m_zlibHexStream;
    NSmartPtr<NZLibHelper> m_zrleStream;
    NSmartPtr<NZLibHelper> m_tightStreams[4];

    uint32_t m_hextileBackground = 0;
    uint32_t m_hextileForeground = 0;
    std::vector<uint8_t> m_pixels;
    std::vector<uint8_t> m_compressed;
    std::vector<uint8_t> m_inflated;
    std::vector<uint8_t> m_tile;
    // The last JPEG rectangle's pixels: kept, so that rectangles of one size reuse their memory.
    NSmartPtr<NBitmapGeneric> m_jpegImage;
};
