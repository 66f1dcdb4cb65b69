/*
 * Turns the body of one framebuffer update rectangle, read from the RFBReader, into pixels in the
 * shared RFBFramebuffer. decodeRect checks the rectangle and hands it to the decoder for its
 * encoding, which reads the stream directly or inflates a block first, then paints through fill,
 * put or a framebuffer call. The inflate streams outlive a rectangle, because later blocks
 * continue the dictionary of earlier ones; rectangles must therefore be decoded in arrival order
 * and none skipped. The scratch buffers are shared by the decoders too, so the object serves one
 * rectangle at a time. setPixelFormat decides how the wire bytes of the following rectangles are
 * read. Failures come back as result codes, and a rectangle that fails midway may already be
 * partly painted.
 */
#include "vnc/RFBDecoder.h"

#include <algorithm>
#include <cstring>

#include "CvShared/core/NData.h"
#include "ngl/imaging/NBitmap.h"
#include "ngl/imaging/NImageCoding.h"
#include "ngl/imaging/NPixelFormat.h"

namespace {

// Returned wherever the received bytes contradict their rectangle, their palette or their own
// length.
constexpr int32_t kInvalid = kRFBResultInvalidServerData;

// Bits of a hextile tile's first byte. Raw overrules the others; the two ZlibHex bits further down
// extend the same byte and are tested in decodeHextile, before the tile decoder sees it.
constexpr uint8_t kHextileRaw = 1;
constexpr uint8_t kHextileBackground = 2;
constexpr uint8_t kHextileForeground = 4;
constexpr uint8_t kHextileAnySubrects = 8;
constexpr uint8_t kHextileSubrectsColoured = 16;
constexpr uint8_t kZlibHexRaw = 32;
constexpr uint8_t kZlibHexEncoded = 64;

// Values of the control byte's upper four bits. Smaller values are not kinds of their own but
// carry a stream number and a filter flag.
constexpr int32_t kTightFill = 8;
constexpr int32_t kTightJPEG = 9;
constexpr uint8_t kTightFilterCopy = 0;
constexpr uint8_t kTightFilterPalette = 1;
constexpr uint8_t kTightFilterGradient = 2;
// Tight sends smaller blocks uncompressed.
constexpr uint64_t kTightMinToCompress = 12;
// The compact length's three bytes carry 22 bits.
constexpr uint64_t kTightMaxCompressedLength = (1 << 22) - 1;

// What a compressed block may take at most for the output it inflates to: deflate's stored
// blocks and the flush markers add a few bytes per 16 KiB.
uint64_t compressedLimit(uint64_t output)
{
    // Checked before a block is inflated, so that an absurd length is refused early. For 64000
    // bytes of output the limit is 64000 + 1000 + 1024 = 66024.
    return output + output / 64 + 1024;
}

// Reads one to three bytes, lowest seven bits first; the top bit of the first two says that
// another byte follows. The bytes 0x85 0x02 give 5 + (2 << 7) = 261.
int32_t readCompactLength(RFBReader* reader, uint64_t& length)
{
    uint8_t byte = 0;
    RFB_TRY(reader->readU8(byte));
    length = byte & 0x7F;
    if (byte & 0x80) {
        RFB_TRY(reader->readU8(byte));
        length |= uint64_t(byte & 0x7F) << 7;
        if (byte & 0x80) {
            RFB_TRY(reader->readU8(byte));
            // The third byte is the last one, so its top bit is data and not a continuation flag;
            // hence no mask here.
            length |= uint64_t(byte) << 14;
        }
    }
    return 0;
}

} // namespace

// Inflated bytes read like the stream: a short read is invalid data.
struct RFBDecoder::MemorySource {
    // Borrowed, not owned: the bytes belong to a scratch buffer or to the reader, and must stay in
    // place while the source is in use.
    const uint8_t* bytes;
    uint64_t left;

    // Has the same shape as the reader's read, which lets decodeHextileTile work on either source.
    // A short read consumes nothing.
    int32_t read(void* out, uint64_t length)
    {
        if (length > left)
            return kInvalid;
        std::memcpy(out, bytes, length);
        bytes += length;
        left -= length;
        return 0;
    }
    int32_t readU8(uint8_t& value) { return read(&value, 1); }
    // Hands out the bytes in place instead of copying them, or null, with nothing consumed, when
    // fewer are left. Callers test for null before they load a pixel.
    const uint8_t* take(uint64_t length)
    {
        if (length > left)
            return nullptr;
        const uint8_t* start = bytes;
        bytes += length;
        left -= length;
        return start;
    }
};

// The derived sizes and the framebuffer's layout have to match the default format before the first
// rectangle comes, so the constructor takes the same path as a later change.
RFBDecoder::RFBDecoder(RFBReader* reader, RFBFramebuffer* framebuffer)
    : m_reader(reader)
    , m_framebuffer(framebuffer)
{
    setPixelFormat(m_format);
}

// Must run between rectangles: the pixel sizes set here are used for reading the wire, for sizing
// scratch buffers and for choosing the framebuffer calls, and they have to agree throughout one
// rectangle.
void RFBDecoder::setPixelFormat(const RFBPixelFormat& format)
{
    m_format = format;
    m_bytesPerPixel = format.bytesPerPixel();
    m_compactBytesPerPixel = m_bytesPerPixel;
    // With 24 bits of colour in a 32-bit pixel the fourth byte carries nothing, so ZRLE and Tight
    // leave it out. Raw, RRE, hextile and zlib still use the full size.
    if (format.bitsPerPixel == 32 && format.depth <= 24 && format.redMax == 255 && format.greenMax == 255
        && format.blueMax == 255)
        m_compactBytesPerPixel = 3;
    m_framebuffer->setInternalFormat(internalFormatFor(format));
}

// The framebuffer's layout can differ from the wire's: an 8-bit format ends in the last line and
// is stored as 32-bit pixels.
int32_t RFBDecoder::internalFormatFor(const RFBPixelFormat& format)
{
    if (format.bitsPerPixel == 16)
        return kNBitmapFormatRGB565;
    // 32-bit pixels are copied as they come: the layout whose byte order they have.
    if (format.bitsPerPixel == 32 && format.redShift == 0)
        return kNBitmapFormatRGBA32;
    return kNBitmapFormatBGRA32;
}

// Accepts only rectangles of at least one pixel that lie wholly in the framebuffer. Decoders rely
// on both: decodeRaw divides by the row size, and buffer sizes are products of width and height.
// In a framebuffer 800 wide, x = 790 passes with width 10 and fails with 11.
bool RFBDecoder::isInside(const NIntRect& rect) const
{
    NIntSize size = m_framebuffer->size();
    return rect.width >= 1 && rect.height >= 1 && rect.width <= kRFBMaxDimension && rect.height <= kRFBMaxDimension
        && rect.x >= 0 && rect.y >= 0 && rect.x + rect.width <= size.width && rect.y + rect.height <= size.height;
}

// The one gate in front of the decoders, which do not check the rectangle again. For an unknown
// encoding nothing of the body has been read, so the stream still stands at the start of data
// whose length is not known here.
int32_t RFBDecoder::decodeRect(int32_t encoding, const NIntRect& rect)
{
    if (!isInside(rect))
        return kInvalid;
    switch (encoding) {
    case kRFBEncodingRaw:
        return decodeRaw(rect);
    case kRFBEncodingCopyRect:
        return decodeCopyRect(rect);
    case kRFBEncodingRRE:
        return decodeRRE(rect, false);
    case kRFBEncodingCoRRE:
        return decodeRRE(rect, true);
    case kRFBEncodingHextile:
        return decodeHextile(rect, false);
    case kRFBEncodingZlibHex:
        return decodeHextile(rect, true);
    case kRFBEncodingZlib:
        return decodeZlib(rect);
    case kRFBEncodingZRLE:
        return decodeZRLE(rect);
    case kRFBEncodingTight:
        return decodeTight(rect);
    default:
        return kNResultNotImplemented;
    }
}

// The buffer grows and never shrinks, so old bytes stay in it: callers must write, or check the
// count of, what they read back. A later call for the same buffer may move it and void earlier
// pointers, which is why data and pixels in use together live in different buffers.
uint8_t* RFBDecoder::scratch(std::vector<uint8_t>& buffer, uint64_t size)
{
    if (buffer.size() < size)
        buffer.resize(size);
    return buffer.data();
}

// Makes a stream only when there is none; an existing one comes back with its dictionary intact,
// which the next block needs. Setting the pointer to null is how a stream is restarted.
NSmartPtr<NZLibHelper>& RFBDecoder::freshStream(NSmartPtr<NZLibHelper>& stream)
{
    if (!stream) {
        stream = nMake<NZLibHelper>();
        // The session's streams never end: their check value would never be compared.
        stream->skipInflateCheckValue();
    }
    return stream;
}

// Gives the pixel as a number whose low byte came first on the wire. Four-byte pixels get a full
// top byte, as the wire does not promise one and the framebuffer would take it for alpha.
uint32_t RFBDecoder::loadPixel(const uint8_t* bytes) const
{
    switch (m_bytesPerPixel) {
    case 1:
        return bytes[0];
    case 2:
        return uint32_t(bytes[0] | bytes[1] << 8);
    default:
        return npixel::load32(bytes) | 0xFF000000u;
    }
}

// The inverse of loadPixel, for the scratch buffers that put hands to the framebuffer: the same
// wire pixel size, low byte first.
void RFBDecoder::storePixel(uint8_t* out, uint32_t pixel) const
{
    switch (m_bytesPerPixel) {
    case 1:
        out[0] = uint8_t(pixel);
        break;
    case 2:
        out[0] = uint8_t(pixel);
        out[1] = uint8_t(pixel >> 8);
        break;
    default:
        std::memcpy(out, &pixel, 4);
        break;
    }
}

// For ZRLE: the three bytes are the low ones of the normal pixel, in the pixel format's own order.
// With red at shift 16, the bytes 10 20 30 (hex) become FF302010; loadTightPixel makes FF102030 of
// them.
uint32_t RFBDecoder::loadCompactPixel(const uint8_t* bytes) const
{
    if (m_compactBytesPerPixel == 3)
        return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | 0xFF000000u;
    return loadPixel(bytes);
}

uint32_t RFBDecoder::loadTightPixel(const uint8_t* bytes) const
{
    // Tight's three-byte pixels are red, green and blue in that order, whatever the pixel format's shifts.
    if (m_compactBytesPerPixel == 3)
        return uint32_t(bytes[0]) << m_format.redShift | uint32_t(bytes[1]) << m_format.greenShift
            | uint32_t(bytes[2]) << m_format.blueShift | 0xFF000000u;
    return loadPixel(bytes);
}

int32_t RFBDecoder::readPixel(uint32_t& pixel)
{
    uint8_t bytes[4];
    RFB_TRY(m_reader->read(bytes, uint64_t(m_bytesPerPixel)));
    pixel = loadPixel(bytes);
    return 0;
}

// For pixels copied in bulk, which never pass through loadPixel: raw data and inflated raw data.
// Smaller pixels have no alpha byte and are left alone.
void RFBDecoder::makeOpaque(uint8_t* rows, uint64_t pixelCount) const
{
    if (m_bytesPerPixel != 4)
        return;
    // Whole words, which the compiler widens to vector registers; a byte store a pixel is several times slower.
    for (uint64_t i = 0; i < pixelCount; ++i) {
        uint32_t pixel;
        std::memcpy(&pixel, rows + i * 4, 4);
        pixel |= 0xFF000000u;
        std::memcpy(rows + i * 4, &pixel, 4);
    }
}

// Chosen by the wire's pixel size, not by the framebuffer's layout, so the value must be one that
// loadPixel or its compact variants returned under the current format.
void RFBDecoder::fill(const NIntRect& rect, uint32_t pixel)
{
    switch (m_bytesPerPixel) {
    case 1:
        m_framebuffer->fillRect8(uint8_t(pixel), rect);
        break;
    case 2:
        m_framebuffer->fillRect16(uint16_t(pixel), rect);
        break;
    default:
        m_framebuffer->fillRect32(pixel, rect);
        break;
    }
}

// The rows must be packed without padding, each exactly the rectangle's width in wire pixels,
// since no stride is passed on.
void RFBDecoder::put(const NIntRect& rect, const uint8_t* rows)
{
    switch (m_bytesPerPixel) {
    case 1:
        m_framebuffer->putPixels8(rows, rect);
        break;
    case 2:
        m_framebuffer->putPixels16(rows, rect);
        break;
    default:
        m_framebuffer->putPixels32(rows, rect);
        break;
    }
}

int32_t RFBDecoder::decodeRaw(const NIntRect& rect)
{
    const uint64_t rowBytes = uint64_t(rect.width) * uint64_t(m_bytesPerPixel);
    // Bands of rows, so a large rectangle needs no buffer of its own size.
    const int64_t bandRows = std::max<int64_t>(1, int64_t((1 << 18) / rowBytes));
    // A band holds up to 256 KiB, and at least one row where a single row is longer. At 1000
    // pixels of 4 bytes a band is 262144 / 4000 = 65 rows, so 600 rows take nine full bands and
    // one of 15.
    for (int64_t y = 0; y < rect.height; y += bandRows) {
        int64_t rows = std::min(bandRows, rect.height - y);
        uint8_t* band = scratch(m_pixels, rowBytes * uint64_t(rows));
        RFB_TRY(m_reader->read(band, rowBytes * uint64_t(rows)));
        makeOpaque(band, uint64_t(rect.width * rows));
        put({ rect.x, rect.y + y, rect.width, rows }, band);
    }
    return 0;
}

// Only the source position is on the wire; the size is the target's. The source gets the same
// check as the target, or the copy could read outside the pixels.
int32_t RFBDecoder::decodeCopyRect(const NIntRect& rect)
{
    uint16_t sourceX = 0;
    uint16_t sourceY = 0;
    RFB_TRY(m_reader->readU16(sourceX));
    RFB_TRY(m_reader->readU16(sourceY));
    if (!isInside({ sourceX, sourceY, rect.width, rect.height }))
        return kInvalid;
    RFBFramebufferPixelsLock pixelsLock(*m_framebuffer);
    uint8_t* pixels = pixelsLock.pixels();
    if (pixels == nullptr)
        return kRFBResultDecoderError;
    const int64_t stride = m_framebuffer->bytesPerRow();
    // Taken from the framebuffer's layout and not from the wire format, because this copy moves
    // stored pixels: in an 8-bit session they are four bytes wide.
    const int64_t pixelBytes = NBitmapFormatBytesPerPixel(m_framebuffer->internalFormat());
    const size_t rowBytes = size_t(rect.width * pixelBytes);
    // Overlapping areas: copy rows in the direction that reads each source row before it is overwritten.
    const bool upwards = sourceY < rect.y;
    // Copying rows 10 to 14 onto 12 to 16 starts with 14 onto 16; starting at the top would
    // overwrite row 12 before it was read. When source and target share their rows, memmove deals
    // with the sideways overlap.
    for (int64_t i = 0; i < rect.height; ++i) {
        int64_t row = upwards ? rect.height - 1 - i : i;
        std::memmove(pixels + (rect.y + row) * stride + rect.x * pixelBytes,
            pixels + (sourceY + row) * stride + sourceX * pixelBytes, rowBytes);
    }
    return 0;
}

// Paints the background first and then each subrectangle over it, so the order of the list matters
// where they overlap. The compact form differs only in one-byte coordinates; its count is still 32
// bits.
int32_t RFBDecoder::decodeRRE(const NIntRect& rect, bool compact)
{
    uint32_t count = 0;
    uint32_t background = 0;
    RFB_TRY(m_reader->readU32(count));
    RFB_TRY(readPixel(background));
    fill(rect, background);
    const uint64_t geometryBytes = compact ? 4 : 8;
    // Room for the largest entry: a four-byte pixel and four 16-bit numbers.
    uint8_t entry[12];
    for (uint32_t i = 0; i < count; ++i) {
        RFB_TRY(m_reader->read(entry, uint64_t(m_bytesPerPixel) + geometryBytes));
        uint32_t pixel = loadPixel(entry);
        const uint8_t* g = entry + m_bytesPerPixel;
        int64_t x, y, w, h;
        if (compact) {
            x = g[0], y = g[1], w = g[2], h = g[3];
        } else {
            x = g[0] << 8 | g[1], y = g[2] << 8 | g[3], w = g[4] << 8 | g[5], h = g[6] << 8 | g[7];
        }
        // Positions are relative to the rectangle. The sums are 64-bit, so two large 16-bit values
        // cannot wrap round and pass.
        if (x + w > rect.width || y + h > rect.height)
            return kInvalid;
        fill({ rect.x + x, rect.y + y, w, h }, pixel);
    }
    return 0;
}

template <typename Source>
int32_t RFBDecoder::decodeHextileTile(Source& source, uint8_t subencoding, const NIntRect& tile)
{
    // A raw tile returns before the colours are touched, so the background and foreground of
    // earlier tiles remain valid for the tiles after it.
    if (subencoding & kHextileRaw) {
        uint64_t size = uint64_t(tile.width * tile.height * m_bytesPerPixel);
        uint8_t* pixels = scratch(m_tile, size);
        RFB_TRY(source.read(pixels, size));
        makeOpaque(pixels, uint64_t(tile.width * tile.height));
        put(tile, pixels);
        return 0;
    }
    uint8_t bytes[4];
    // Both colours are members because a tile without these bits reuses the last ones sent,
    // possibly many tiles ago. They must be read in this order, ahead of the subrectangle count.
    if (subencoding & kHextileBackground) {
        RFB_TRY(source.read(bytes, uint64_t(m_bytesPerPixel)));
        m_hextileBackground = loadPixel(bytes);
    }
    if (subencoding & kHextileForeground) {
        RFB_TRY(source.read(bytes, uint64_t(m_bytesPerPixel)));
        m_hextileForeground = loadPixel(bytes);
    }
    if (!(subencoding & kHextileAnySubrects)) {
        fill(tile, m_hextileBackground);
        return 0;
    }
    uint8_t count = 0;
    RFB_TRY(source.readU8(count));
    // The tile is painted in a buffer of its own and written once: one framebuffer call, not one per subrectangle.
    uint8_t* pixels = scratch(m_tile, uint64_t(tile.width * tile.height * m_bytesPerPixel));
    fillBlock(pixels, tile.width, { 0, 0, tile.width, tile.height }, m_hextileBackground);
    // A coloured subrectangle brings its own pixel, which does not replace the remembered
    // foreground.
    const bool coloured = subencoding & kHextileSubrectsColoured;
    const uint64_t entryBytes = (coloured ? uint64_t(m_bytesPerPixel) : 0) + 2;
    uint8_t entry[6];
    for (uint32_t i = 0; i < count; ++i) {
        RFB_TRY(source.read(entry, entryBytes));
        uint32_t pixel = coloured ? loadPixel(entry) : m_hextileForeground;
        const uint8_t* g = coloured ? entry + m_bytesPerPixel : entry;
        // Two bytes hold the geometry, four bits a number, with width and height stored less one.
        // The bytes 0x35 0x21 mean x = 3, y = 5, width 3, height 2. The check below is needed for
        // tiles narrower or lower than 16 at the rectangle's edges.
        int64_t x = g[0] >> 4, y = g[0] & 15, w = (g[1] >> 4) + 1, h = (g[1] & 15) + 1;
        if (x + w > tile.width || y + h > tile.height)
            return kInvalid;
        fillBlock(pixels, tile.width, { x, y, w, h }, pixel);
    }
    put(tile, pixels);
    return 0;
}

// The block width and the area are in pixels, not bytes; the cast to the pixel type makes the
// arithmetic right for each size.
template <typename Pixel> static void fillRows(uint8_t* block, int64_t blockWidth, const NIntRect& area, Pixel value)
{
    for (int64_t y = area.y; y < area.y + area.height; ++y) {
        Pixel* row = reinterpret_cast<Pixel*>(block) + y * blockWidth + area.x;
        std::fill(row, row + area.width, value);
    }
}

// Paints into a scratch tile, not the framebuffer. The ZRLE decoder also uses it with the tile
// laid out as one long row.
void RFBDecoder::fillBlock(uint8_t* block, int64_t blockWidth, const NIntRect& area, uint32_t pixel) const
{
    switch (m_bytesPerPixel) {
    case 1:
        fillRows<uint8_t>(block, blockWidth, area, uint8_t(pixel));
        break;
    case 2:
        fillRows<uint16_t>(block, blockWidth, area, uint16_t(pixel));
        break;
    default:
        fillRows<uint32_t>(block, blockWidth, area, pixel);
        break;
    }
}

// Walks the tiles row by row from the top left, the order in which they are sent. Remembered
// colours do not carry over from one rectangle to the next, hence the reset.
int32_t RFBDecoder::decodeHextile(const NIntRect& rect, bool zlib)
{
    m_hextileBackground = 0;
    m_hextileForeground = 0;
    // The largest tile: a raw one, or two colours, a count and 255 coloured subrectangles.
    const uint64_t maxTileBytes = 1
        + std::max<uint64_t>(
            256 * uint64_t(m_bytesPerPixel), 2 * uint64_t(m_bytesPerPixel) + 1 + 255 * (uint64_t(m_bytesPerPixel) + 2));
    for (int64_t y = 0; y < rect.height; y += 16) {
        for (int64_t x = 0; x < rect.width; x += 16) {
            NIntRect tile = { rect.x + x, rect.y + y, std::min<int64_t>(16, rect.width - x),
                std::min<int64_t>(16, rect.height - y) };
            // A whole tile in the reader's buffer is parsed in place: most tiles are, and small reads cost.
            const uint8_t* buffered = nullptr;
            const uint64_t available = m_reader->buffered(buffered);
            // With four-byte pixels the bound is 1 + 8 + 1 + 255 * 6 = 1540 bytes. With that much
            // buffered a tile cannot run short; with less, the tile is read through the reader,
            // which can wait for more.
            if (!zlib && available >= maxTileBytes) {
                MemorySource source { buffered + 1, available - 1 };
                RFB_TRY(decodeHextileTile(source, buffered[0], tile));
                // The source started one byte after the subencoding, so this difference includes
                // that byte. With 2000 bytes buffered, a tile of subencoding and one four-byte
                // colour leaves 1995 and consumes 5.
                m_reader->consume(available - source.left);
                continue;
            }
            uint8_t subencoding = 0;
            RFB_TRY(m_reader->readU8(subencoding));
            // A ZlibHex tile with neither zlib bit is ordinary hextile data and has no length
            // field.
            if (!zlib || !(subencoding & (kZlibHexRaw | kZlibHexEncoded))) {
                RFB_TRY(decodeHextileTile(*m_reader, subencoding, tile));
                continue;
            }
            uint16_t length = 0;
            RFB_TRY(m_reader->readU16(length));
            uint64_t produced = 0;
            // Raw and encoded tiles have separate streams, each with its own dictionary; feeding a
            // tile to the wrong one would spoil it for the tiles that follow.
            if (subencoding & kZlibHexRaw) {
                uint64_t size = uint64_t(tile.width * tile.height * m_bytesPerPixel);
                uint8_t* pixels = scratch(m_tile, size);
                RFB_TRY(inflate(freshStream(m_zlibHexRawStream).get(), length, pixels, size, &produced));
                if (produced != size)
                    return kInvalid;
                makeOpaque(pixels, uint64_t(tile.width * tile.height));
                put(tile, pixels);
                continue;
            }
            // The tile's own hextile data, at most two colours, a count and 255 coloured subrectangles.
            const uint64_t capacity = uint64_t(2 * m_bytesPerPixel + 1 + 255 * (m_bytesPerPixel + 2));
            uint8_t* data = scratch(m_inflated, capacity);
            RFB_TRY(inflate(freshStream(m_zlibHexStream).get(), length, data, capacity, &produced));
            MemorySource source { data, produced };
            // Raw is cleared because the inflated data is tile data with colours and
            // subrectangles. The tile decoder ignores the zlib bits, so they may stay.
            RFB_TRY(decodeHextileTile(source, uint8_t(subencoding & ~kHextileRaw), tile));
        }
    }
    return 0;
}

// Feeds exactly the given number of compressed bytes through the stream, in pieces no larger than
// the reader's buffer, and reports how much came out. Less output than the capacity is not an
// error here: callers that need an exact size compare the count themselves. A length of zero
// produces nothing.
int32_t RFBDecoder::inflate(
    NZLibHelper* stream, uint64_t compressedLength, uint8_t* out, uint64_t capacity, uint64_t* produced)
{
    uint8_t* cursor = out;
    uint64_t room = capacity;
    while (compressedLength > 0) {
        const uint8_t* input = nullptr;
        uint64_t chunk = std::min<uint64_t>(compressedLength, RFBReader::kBufferSize);
        RFB_TRY(m_reader->peek(input, chunk));
        compressedLength -= chunk;
        while (chunk > 0) {
            uint64_t roomBefore = room;
            uint64_t chunkBefore = chunk;
            int32_t result = stream->decompressBufferPart(&input, &chunk, &cursor, &room, true, kNZLibFormatZLib);
            // A buffer error alone does not fail the block, as it can only mean that input or room
            // ran out. The progress test that follows decides, and also keeps this loop from
            // spinning for ever.
            if (result < 0 && result != kNResultZLibBufError)
                return kInvalid;
            // No progress with input left: the block holds more than its rectangle.
            if (room == roomBefore && chunk == chunkBefore)
                return kInvalid;
        }
    }
    *produced = capacity - room;
    return 0;
}

// The block is the whole rectangle as raw pixels, inflated in one go, so the output must match its
// size exactly; a shortfall would show old scratch bytes on the screen.
int32_t RFBDecoder::decodeZlib(const NIntRect& rect)
{
    uint32_t length = 0;
    RFB_TRY(m_reader->readU32(length));
    const uint64_t size = uint64_t(rect.width * rect.height * m_bytesPerPixel);
    if (length > compressedLimit(size))
        return kInvalid;
    uint8_t* pixels = scratch(m_pixels, size);
    uint64_t produced = 0;
    RFB_TRY(inflate(freshStream(m_zlibStream).get(), length, pixels, size, &produced));
    if (produced != size)
        return kInvalid;
    makeOpaque(pixels, uint64_t(rect.width * rect.height));
    put(rect, pixels);
    return 0;
}

int32_t RFBDecoder::decodeZRLE(const NIntRect& rect)
{
    uint32_t length = 0;
    RFB_TRY(m_reader->readU32(length));
    // The most a rectangle's tiles can take: every pixel a run of its own with a length byte,
    // or a full palette per tile.
    const uint64_t cpixel = uint64_t(m_compactBytesPerPixel);
    const uint64_t tiles = uint64_t((rect.width + 63) / 64 * ((rect.height + 63) / 64));
    const uint64_t capacity = uint64_t(rect.width * rect.height) * (cpixel + 1) + tiles * (1 + 127 * cpixel);
    // For 100 x 70 pixels of three bytes there are 2 * 2 = 4 tiles, so the capacity is 7000 * 4 +
    // 4 * 382 = 29528 and the longest accepted block 31013 bytes.
    if (length > compressedLimit(capacity))
        return kInvalid;
    uint8_t* data = scratch(m_inflated, capacity);
    uint64_t produced = 0;
    RFB_TRY(inflate(freshStream(m_zrleStream).get(), length, data, capacity, &produced));
    // Bounded by what was inflated, not by the capacity, so that a tile cannot read stale bytes
    // behind the data.
    MemorySource source { data, produced };
    for (int64_t y = 0; y < rect.height; y += 64) {
        for (int64_t x = 0; x < rect.width; x += 64) {
            NIntRect tile = { rect.x + x, rect.y + y, std::min<int64_t>(64, rect.width - x),
                std::min<int64_t>(64, rect.height - y) };
            RFB_TRY(decodeZRLETile(source, tile));
        }
    }
    return 0;
}

// Reads one tile from the inflated bytes. The first byte selects one colour, plain pixels, packed
// palette indexes, or runs with or without a palette; each form except the single colour builds
// the whole tile before it is put on the screen.
int32_t RFBDecoder::decodeZRLETile(MemorySource& source, const NIntRect& tile)
{
    uint8_t subencoding = 0;
    RFB_TRY(source.readU8(subencoding));
    const uint64_t cpixel = uint64_t(m_compactBytesPerPixel);
    const uint64_t count = uint64_t(tile.width * tile.height);
    const size_t pixelBytes = size_t(m_bytesPerPixel);
    if (subencoding == 1) {
        const uint8_t* bytes = source.take(cpixel);
        if (bytes == nullptr)
            return kInvalid;
        fill(tile, loadCompactPixel(bytes));
        return 0;
    }
    uint8_t* pixels = scratch(m_tile, count * pixelBytes);
    if (subencoding == 0) {
        const uint8_t* bytes = source.take(count * cpixel);
        if (bytes == nullptr)
            return kInvalid;
        if (cpixel == 3 && pixelBytes == 4) {
            // The compact pixels are the low three bytes of the 32-bit ones: widened straight into the framebuffer.
            m_framebuffer->putPixels24(bytes, tile);
            return 0;
        }
        for (uint64_t i = 0; i < count; ++i)
            storePixel(pixels + i * pixelBytes, loadCompactPixel(bytes + i * cpixel));
        put(tile, pixels);
        return 0;
    }
    if ((subencoding >= 17 && subencoding <= 127) || subencoding == 129)
        return kInvalid;
    uint32_t palette[128];
    // 2 to 16 are the palette size itself; 130 to 255 give 2 to 127 and mean runs; 128 means runs
    // without a palette. Sizes that would fall between these forms were refused above.
    const uint32_t paletteSize = subencoding == 128 ? 0 : subencoding & 127;
    for (uint32_t i = 0; i < paletteSize; ++i) {
        const uint8_t* bytes = source.take(cpixel);
        if (bytes == nullptr)
            return kInvalid;
        palette[i] = loadCompactPixel(bytes);
    }
    if (subencoding <= 16) {
        // Two colours take one bit a pixel, three or four take two, up to sixteen take four. Each
        // row starts on a new byte: ten pixels of two bits fill 27 / 8 = 3 bytes.
        const uint32_t bits = paletteSize == 2 ? 1 : paletteSize <= 4 ? 2 : 4;
        const uint64_t rowBytes = (uint64_t(tile.width) * bits + 7) / 8;
        const uint8_t* packed = source.take(rowBytes * uint64_t(tile.height));
        if (packed == nullptr)
            return kInvalid;
        const uint32_t mask = (1u << bits) - 1;
        for (int64_t y = 0; y < tile.height; ++y) {
            const uint8_t* row = packed + uint64_t(y) * rowBytes;
            for (int64_t x = 0; x < tile.width; ++x) {
                uint64_t bit = uint64_t(x) * bits;
                // The leftmost pixel sits in the highest bits. For x = 5 with two bits, the bit
                // offset is 10, so byte 1 is shifted right by 8 - 2 - 2 = 4.
                uint32_t index = (row[bit / 8] >> (8 - bits - bit % 8)) & mask;
                // A palette of three still has two-bit indexes, so index 3 can arrive and would
                // read an entry that was never set.
                if (index >= paletteSize)
                    return kInvalid;
                storePixel(pixels + uint64_t(y * tile.width + x) * pixelBytes, palette[index]);
            }
        }
        put(tile, pixels);
        return 0;
    }
    // Counts pixels in reading order, not rows, because a run may go on past the end of a row into
    // the next.
    uint64_t done = 0;
    while (done < count) {
        uint32_t pixel;
        uint64_t run = 1;
        if (paletteSize == 0) {
            const uint8_t* bytes = source.take(cpixel);
            if (bytes == nullptr)
                return kInvalid;
            pixel = loadCompactPixel(bytes);
        } else {
            uint8_t index = 0;
            RFB_TRY(source.readU8(index));
            if ((index & 127) >= paletteSize)
                return kInvalid;
            pixel = palette[index & 127];
            // Without the top bit the index stands for a single pixel and no length follows.
            if (!(index & 128)) {
                storePixel(pixels + done * pixelBytes, pixel);
                ++done;
                continue;
            }
        }
        uint8_t part = 255;
        // The length is one plus the sum of the bytes, and a byte of 255 means that another
        // follows: 255 and 10 make 266. Checking inside the loop stops an endless chain as soon as
        // it passes the tile's end.
        while (part == 255) {
            RFB_TRY(source.readU8(part));
            run += part;
            if (run > count - done)
                return kInvalid;
        }
        fillBlock(pixels, int64_t(count), { int64_t(done), 0, int64_t(run), 1 }, pixel);
        done += run;
    }
    put(tile, pixels);
    return 0;
}

// Leaves exactly the requested number of bytes in m_inflated, where the caller picks them up; they
// last until that buffer is used again.
int32_t RFBDecoder::readTightData(int32_t stream, uint64_t length)
{
    uint8_t* data = scratch(m_inflated, length);
    // Short data comes bare, with neither a length nor compression, and leaves the stream
    // untouched. Three pixels of three bytes (9) are read this way, four (12) are not.
    if (length < kTightMinToCompress)
        return m_reader->read(data, length);
    uint64_t compressedLength = 0;
    RFB_TRY(readCompactLength(m_reader, compressedLength));
    if (compressedLength > compressedLimit(length))
        return kInvalid;
    uint64_t produced = 0;
    RFB_TRY(inflate(freshStream(m_tightStreams[stream]).get(), compressedLength, data, length, &produced));
    return produced == length ? 0 : kInvalid;
}

int32_t RFBDecoder::decodeTight(const NIntRect& rect)
{
    uint8_t control = 0;
    RFB_TRY(m_reader->readU8(control));
    // The low four bits each restart one stream. This comes before the kind is looked at, because
    // a fill or JPEG rectangle can carry the bits as well.
    for (int32_t i = 0; i < 4; ++i) {
        if (control & (1 << i))
            m_tightStreams[i] = nullptr;
    }
    const int32_t compression = control >> 4;
    const uint64_t tpixel = uint64_t(m_compactBytesPerPixel);
    const uint64_t count = uint64_t(rect.width * rect.height);
    const size_t pixelBytes = size_t(m_bytesPerPixel);
    if (compression == kTightFill) {
        uint8_t bytes[4];
        RFB_TRY(m_reader->read(bytes, tpixel));
        fill(rect, loadTightPixel(bytes));
        return 0;
    }
    if (compression == kTightJPEG)
        return decodeTightJPEG(rect);
    if (compression > kTightJPEG)
        return kInvalid;
    // For the basic kind, two bits choose the stream and the next says that a filter byte follows.
    // Control 0x52 restarts stream 1, then uses stream 1 and reads a filter.
    const int32_t stream = compression & 3;
    uint8_t filter = kTightFilterCopy;
    if (compression & 4)
        RFB_TRY(m_reader->readU8(filter));
    uint8_t* pixels = scratch(m_pixels, count * pixelBytes);
    if (filter == kTightFilterPalette) {
        uint8_t last = 0;
        RFB_TRY(m_reader->readU8(last));
        const uint32_t paletteSize = uint32_t(last) + 1;
        uint32_t palette[256];
        uint8_t bytes[4];
        for (uint32_t i = 0; i < paletteSize; ++i) {
            RFB_TRY(m_reader->read(bytes, tpixel));
            palette[i] = loadTightPixel(bytes);
        }
        // Two colours are packed one bit a pixel, each row filled up to a whole byte, so ten
        // pixels take two. Other sizes, one colour included, take a byte a pixel.
        const uint64_t rowBytes = paletteSize == 2 ? uint64_t(rect.width + 7) / 8 : uint64_t(rect.width);
        RFB_TRY(readTightData(stream, rowBytes * uint64_t(rect.height)));
        const uint8_t* data = m_inflated.data();
        for (int64_t y = 0; y < rect.height; ++y) {
            const uint8_t* row = data + uint64_t(y) * rowBytes;
            uint8_t* out = pixels + uint64_t(y * rect.width) * pixelBytes;
            for (int64_t x = 0; x < rect.width; ++x) {
                uint32_t index = paletteSize == 2 ? (row[x / 8] >> (7 - x % 8)) & 1 : row[x];
                // Entries past the palette's size were never filled in, so an index beyond them
                // must not be used.
                if (index >= paletteSize)
                    return kInvalid;
                storePixel(out + uint64_t(x) * pixelBytes, palette[index]);
            }
        }
        put(rect, pixels);
        return 0;
    }
    if (filter != kTightFilterCopy && filter != kTightFilterGradient)
        return kInvalid;
    RFB_TRY(readTightData(stream, count * tpixel));
    const uint8_t* data = m_inflated.data();
    if (filter == kTightFilterCopy) {
        if (tpixel == 3 && pixelBytes == 4 && m_format.redShift == 0) {
            // Red, green and blue are already the pixels' low bytes.
            m_framebuffer->putPixels24(data, rect);
            return 0;
        }
        for (uint64_t i = 0; i < count; ++i)
            storePixel(pixels + i * pixelBytes, loadTightPixel(data + i * tpixel));
        put(rect, pixels);
        return 0;
    }
    // Gradient: each channel is predicted as left + above - above-left, clamped to its range.
    int32_t channels;
    uint32_t maxima[3];
    uint32_t shifts[3];
    // Three-byte pixels have 8 bits a channel by definition; otherwise the limits come from the
    // format, such as 31, 63 and 31 for 16-bit colour. The maxima serve as masks too, so they have
    // to be all ones in binary.
    if (tpixel == 3) {
        channels = 3;
        maxima[0] = maxima[1] = maxima[2] = 255;
        shifts[0] = m_format.redShift, shifts[1] = m_format.greenShift, shifts[2] = m_format.blueShift;
    } else {
        channels = 3;
        maxima[0] = m_format.redMax, maxima[1] = m_format.greenMax, maxima[2] = m_format.blueMax;
        shifts[0] = m_format.redShift, shifts[1] = m_format.greenShift, shifts[2] = m_format.blueShift;
    }
    // Three channel values a pixel for the row above and the row being built. The zeros stand for
    // the missing row above the first; missing pixels at the left edge also count as zero.
    std::vector<uint16_t> previous(size_t(rect.width) * 3, 0);
    std::vector<uint16_t> current(size_t(rect.width) * 3, 0);
    for (int64_t y = 0; y < rect.height; ++y) {
        for (int64_t x = 0; x < rect.width; ++x) {
            // Either loader puts the channels at the format's shifts, so the loop below can
            // extract them in the same way.
            uint32_t difference = tpixel == 3 ? loadTightPixel(data + uint64_t(y * rect.width + x) * 3)
                                              : loadPixel(data + uint64_t(y * rect.width + x) * tpixel);
            uint32_t pixel = 0;
            for (int32_t c = 0; c < channels; ++c) {
                int32_t left = x > 0 ? current[size_t(x - 1) * 3 + c] : 0;
                int32_t above = previous[size_t(x) * 3 + c];
                int32_t aboveLeft = x > 0 ? previous[size_t(x - 1) * 3 + c] : 0;
                int32_t prediction = std::clamp(left + above - aboveLeft, 0, int32_t(maxima[c]));
                // The sum wraps within the channel. Left 200, above 100 and above-left 50 predict
                // 250; a difference of 10 gives 260 & 255 = 4.
                uint32_t value = (uint32_t(prediction) + ((difference >> shifts[c]) & maxima[c])) & maxima[c];
                current[size_t(x) * 3 + c] = uint16_t(value);
                pixel |= value << shifts[c];
            }
            if (pixelBytes == 4)
                pixel |= 0xFF000000u;
            storePixel(pixels + uint64_t(y * rect.width + x) * pixelBytes, pixel);
        }
        // The finished row becomes the one above. The other buffer needs no clearing, since each
        // of its values is written before it is read as a left neighbour.
        std::swap(previous, current);
    }
    put(rect, pixels);
    return 0;
}

int32_t RFBDecoder::decodeTightJPEG(const NIntRect& rect)
{
    uint64_t length = 0;
    RFB_TRY(readCompactLength(m_reader, length));
    if (length == 0 || length > kTightMaxCompressedLength)
        return kInvalid;
    // The image data refers to this buffer without a copy, so m_compressed must not be resized
    // until the decoding is done.
    uint8_t* bytes = scratch(m_compressed, length);
    RFB_TRY(m_reader->read(bytes, length));
    NSmartPtr<NData> data = NConstData::dataWithBytesNoCopy(bytes, length, false);
    // Decoded in the framebuffer's own byte order where it has one, so that the rows are copied as they are.
    const bool blueFirst = m_framebuffer->internalFormat() == kNBitmapFormatBGRA32;
    const int32_t format = blueFirst ? kNBitmapFormatBGRA32 : kNBitmapFormatRGBA32;
    // The image is kept for the next JPEG rectangle and replaced only when the framebuffer's byte
    // order asks for another format.
    if (m_jpegImage == nullptr || m_jpegImage->format() != format)
        m_jpegImage = NBitmapGeneric::bitmapWithFormat(format);
    NBitmapGeneric* image = m_jpegImage.get();
    if (NImageDecoder::decodeImage(data.get(), image) != 0)
        return kInvalid;
    // The picture's size comes from the JPEG data and not from the rectangle; a smaller one would
    // make the copy read past its rows.
    NIntSize size = image->size();
    if (size.width != rect.width || size.height != rect.height || image->data() == nullptr)
        return kInvalid;
    // In pixels, not bytes: the image's rows may be longer than the rectangle's width, and both
    // formats have four bytes a pixel.
    const auto stride = int32_t(image->bytesPerRow() / 4);
    if (blueFirst)
        m_framebuffer->putPixelsBGRAStride(image->data(), rect, stride);
    else
        m_framebuffer->putPixelsRGBAStride(image->data(), rect, stride);
    return 0;
}
