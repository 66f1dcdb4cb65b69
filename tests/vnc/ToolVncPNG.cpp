#include "tests/vnc/ToolVncPNG.h"

#include <fstream>
#include <zlib.h>

#include "ngl/imaging/NPixelFormat.h"

static void appendChunk(std::string& png, const char* type, const std::string& data)
{
    uint32_t length = uint32_t(data.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        png += char(length >> shift);
    std::string body = std::string(type, 4) + data;
    png += body;
    uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    for (int shift = 24; shift >= 0; shift -= 8)
        png += char(crc >> shift);
}

// The framebuffer as an 8-bit RGB PNG; 0 or -1.
int32_t zvtoolWritePNG(RFBFramebuffer* framebuffer, const std::string& path, NIntSize& size)
{
    uint8_t* pixels = framebuffer->lockPixels();
    size = framebuffer->size();
    const int32_t format = framebuffer->internalFormat();
    const int64_t stride = framebuffer->bytesPerRow();
    std::string rows;
    rows.reserve(size_t(size.height * (size.width * 3 + 1)));
    for (int64_t y = 0; pixels && y < size.height; ++y) {
        rows += '\0';
        const uint8_t* row = pixels + y * stride;
        for (int64_t x = 0; x < size.width; ++x) {
            uint8_t r, g, b;
            if (NBitmapFormatIs16Bit(format)) {
                uint16_t v = uint16_t(row[x * 2] | row[x * 2 + 1] << 8);
                // Channels widened by their top bits, so the 16-bit truncation compares exactly.
                r = uint8_t((v >> 11) << 3), g = uint8_t(((v >> 5) & 63) << 2), b = uint8_t((v & 31) << 3);
            } else if (format == kNBitmapFormatBGRA32) {
                b = row[x * 4], g = row[x * 4 + 1], r = row[x * 4 + 2];
            } else {
                r = row[x * 4], g = row[x * 4 + 1], b = row[x * 4 + 2];
            }
            rows += char(r), rows += char(g), rows += char(b);
        }
    }
    framebuffer->unlockPixels();
    if (pixels == nullptr)
        return -1;
    uLongf packedLength = compressBound(uLong(rows.size()));
    std::string packed(packedLength, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedLength, reinterpret_cast<const Bytef*>(rows.data()),
            uLong(rows.size()), 6)
        != Z_OK)
        return -1;
    packed.resize(packedLength);
    std::string header;
    for (int64_t value : { size.width, size.height })
        for (int shift = 24; shift >= 0; shift -= 8)
            header += char(value >> shift);
    header += std::string("\x08\x02\x00\x00\x00", 5);
    std::string png = "\x89PNG\r\n\x1a\n";
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", "");
    std::ofstream out(path, std::ios::binary);
    out.write(png.data(), std::streamsize(png.size()));
    return out.good() ? 0 : -1;
}
