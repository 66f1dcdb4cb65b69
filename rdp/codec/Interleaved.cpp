#include "rdp/codec/Interleaved.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "CvShared/core/NLogger.h"
#include "rdp/codec/ColorConv.h"
#include "rdp/codec/Planar.h"

namespace {

const char kTag[] = "freerdpbitmap";

// The stream's order codes (MS-RDPBCGR names); the regular and lite ones are their extracted code values.
enum : uint32_t {
    kRegularBgRun = 0x0,
    kRegularFgRun = 0x1,
    kRegularFgBgImage = 0x2,
    kRegularColorRun = 0x3,
    kRegularColorImage = 0x4,
    kLiteSetFgFgRun = 0xC,
    kLiteSetFgFgBgImage = 0xD,
    kLiteDitheredRun = 0xE,
    kMegaMegaBgRun = 0xF0,
    kMegaMegaFgRun = 0xF1,
    kMegaMegaFgBgImage = 0xF2,
    kMegaMegaColorRun = 0xF3,
    kMegaMegaColorImage = 0xF4,
    kMegaMegaSetFgRun = 0xF6,
    kMegaMegaSetFgBgImage = 0xF7,
    kMegaMegaDitheredRun = 0xF8,
    kSpecialFgBg1 = 0xF9,
    kSpecialFgBg2 = 0xFA,
    kWhite = 0xFD,
    kBlack = 0xFE,
};

uint32_t extractCode(uint8_t header)
{
    if (header >= 0xF0)
        return header;
    if (header >= 0xC0)
        return header >> 4;
    return header >> 5; // 0xA0-0xBF give 5: unknown
}

// The decoder of one pixel width; every read and write is checked against its buffer.
template <size_t N> class RleDecoder {
public:
    RleDecoder(const uint8_t* src, uint32_t srcSize, uint8_t* dst, size_t dstSize, size_t rowDelta)
        : m_src(src)
        , m_end(src + srcSize)
        , m_dst(dst)
        , m_dstSize(dstSize)
        , m_rowDelta(rowDelta)
    {
    }

    bool run()
    {
        uint32_t fg = kAllSet;
        bool insertFg = false;
        bool firstLine = true;
        while (m_src < m_end) {
            if (firstLine && m_pos >= m_rowDelta) {
                firstLine = false;
                insertFg = false;
            }
            uint8_t header = *m_src++;
            uint32_t code = extractCode(header);
            uint32_t length = 0;
            switch (code) {
            case kRegularBgRun:
            case kMegaMegaBgRun: {
                if (!runLength(code, header, length))
                    return false;
                if (insertFg && length > 0) {
                    if (!put(firstLine ? fg : above() ^ fg))
                        return false;
                    --length;
                }
                for (; length > 0; --length)
                    if (!put(firstLine ? 0 : above()))
                        return false;
                insertFg = true;
                continue;
            }
            case kRegularFgRun:
            case kMegaMegaFgRun:
            case kLiteSetFgFgRun:
            case kMegaMegaSetFgRun:
                if (!runLength(code, header, length))
                    return false;
                if ((code == kLiteSetFgFgRun || code == kMegaMegaSetFgRun) && !pixel(fg))
                    return false;
                for (; length > 0; --length)
                    if (!put(firstLine ? fg : above() ^ fg))
                        return false;
                break;
            case kRegularFgBgImage:
            case kMegaMegaFgBgImage:
            case kLiteSetFgFgBgImage:
            case kMegaMegaSetFgBgImage:
                if (!runLength(code, header, length))
                    return false;
                if ((code == kLiteSetFgFgBgImage || code == kMegaMegaSetFgBgImage) && !pixel(fg))
                    return false;
                while (length > 0) {
                    if (m_src >= m_end)
                        return false;
                    uint32_t bits = length < 8 ? length : 8;
                    if (!fgBg(*m_src++, bits, fg, firstLine))
                        return false;
                    length -= bits;
                }
                break;
            case kRegularColorRun:
            case kMegaMegaColorRun: {
                uint32_t value = 0;
                if (!runLength(code, header, length) || !pixel(value))
                    return false;
                for (; length > 0; --length)
                    if (!put(value))
                        return false;
                break;
            }
            case kRegularColorImage:
            case kMegaMegaColorImage:
                if (!runLength(code, header, length))
                    return false;
                for (uint32_t value = 0; length > 0; --length)
                    if (!pixel(value) || !put(value))
                        return false;
                break;
            case kLiteDitheredRun:
            case kMegaMegaDitheredRun: {
                uint32_t a = 0, b = 0;
                if (!runLength(code, header, length) || !pixel(a) || !pixel(b))
                    return false;
                for (; length > 0; --length)
                    if (!put(a) || !put(b))
                        return false;
                break;
            }
            case kSpecialFgBg1:
            case kSpecialFgBg2:
                if (!fgBg(code == kSpecialFgBg1 ? 0x03 : 0x05, 8, fg, firstLine))
                    return false;
                break;
            case kWhite:
                if (!put(kAllSet))
                    return false;
                break;
            case kBlack:
                if (!put(0))
                    return false;
                break;
            default:
                return false;
            }
            insertFg = false;
        }
        return true;
    }

private:
    static constexpr uint32_t kAllSet = N == 4 ? 0xFFFFFFFFu : (1u << (8 * N)) - 1;

    bool byte(uint32_t& value)
    {
        if (m_src >= m_end)
            return false;
        value = *m_src++;
        return true;
    }

    bool pixel(uint32_t& value)
    {
        if (size_t(m_end - m_src) < N)
            return false;
        value = 0;
        for (size_t i = 0; i < N; ++i)
            value |= uint32_t(m_src[i]) << (8 * i);
        m_src += N;
        return true;
    }

    bool runLength(uint32_t code, uint8_t header, uint32_t& length)
    {
        uint32_t extra = 0;
        switch (code) {
        case kRegularBgRun:
        case kRegularFgRun:
        case kRegularColorRun:
        case kRegularColorImage:
            length = header & 0x1F;
            if (length == 0) {
                if (!byte(extra))
                    return false;
                length = extra + 32;
            }
            return true;
        case kRegularFgBgImage:
            length = (header & 0x1F) * 8u;
            if (length == 0) {
                if (!byte(extra))
                    return false;
                length = extra + 1;
            }
            return true;
        case kLiteSetFgFgRun:
        case kLiteDitheredRun:
            length = header & 0x0F;
            if (length == 0) {
                if (!byte(extra))
                    return false;
                length = extra + 16;
            }
            return true;
        case kLiteSetFgFgBgImage:
            length = (header & 0x0F) * 8u;
            if (length == 0) {
                if (!byte(extra))
                    return false;
                length = extra + 1;
            }
            return true;
        default: { // the mega-mega orders
            uint32_t low = 0, high = 0;
            if (!byte(low) || !byte(high))
                return false;
            length = low | (high << 8);
            return true;
        }
        }
    }

    uint32_t above() const
    {
        const uint8_t* p = m_dst + m_pos - m_rowDelta;
        uint32_t value = 0;
        for (size_t i = 0; i < N; ++i)
            value |= uint32_t(p[i]) << (8 * i);
        return value;
    }

    bool put(uint32_t value)
    {
        if (m_dstSize - m_pos < N)
            return false;
        for (size_t i = 0; i < N; ++i)
            m_dst[m_pos + i] = uint8_t(value >> (8 * i));
        m_pos += N;
        return true;
    }

    bool fgBg(uint32_t mask, uint32_t bits, uint32_t fg, bool firstLine)
    {
        for (uint32_t bit = 0; bit < bits; ++bit) {
            bool set = (mask >> bit) & 1;
            uint32_t value = firstLine ? (set ? fg : 0) : (set ? above() ^ fg : above());
            if (!put(value))
                return false;
        }
        return true;
    }

    const uint8_t* m_src;
    const uint8_t* m_end;
    uint8_t* m_dst;
    size_t m_dstSize;
    size_t m_rowDelta;
    size_t m_pos = 0;
};

// The lossless planar form of 32-bpp bitmaps: bottom-up rows, a pad byte after raw planes, and the alpha bytes
// left alone without an alpha plane.
int planarDecode(const uint8_t* src, uint8_t* dst, int width, int height, uint32_t srcSize, bool swapRedBlue)
{
    if (srcSize < 1)
        return 0;
    if (src[0] & 0x07) {
        NLog(kTag, nullptr, kNLogDebug, "non RGBA, failing\n");
        return 0;
    }
    const PlanarPlaneOptions options { swapRedBlue, false, true, false };
    if (planar_decode_planes(src, srcSize, dst, width * 4, width, height, true, options) != 1) {
        NLog(kTag, nullptr, kNLogDebug, "epic\n");
        return 0;
    }
    return 1;
}

} // namespace

bool rle_decompress_8(const uint8_t* src, uint32_t srcSize, uint8_t* dst, size_t dstSize, size_t rowDelta)
{
    return RleDecoder<1>(src, srcSize, dst, dstSize, rowDelta).run();
}

bool rle_decompress_16(const uint8_t* src, uint32_t srcSize, uint8_t* dst, size_t dstSize, size_t rowDelta)
{
    return RleDecoder<2>(src, srcSize, dst, dstSize, rowDelta).run();
}

bool rle_decompress_24(const uint8_t* src, uint32_t srcSize, uint8_t* dst, size_t dstSize, size_t rowDelta)
{
    return RleDecoder<3>(src, srcSize, dst, dstSize, rowDelta).run();
}

int bitmap_interleaved_decode(
    const uint8_t* src, uint8_t* dst, int width, int height, uint32_t srcSize, int srcBpp, int dstBpp, bool swapRedBlue)
{
    if (srcBpp != dstBpp || !src || !dst)
        return 0;
    if (width <= 0 || height <= 0 || width > kInterleavedMaxSide || height > kInterleavedMaxSide)
        return 0;
    size_t bytes;
    switch (srcBpp) {
    case 8:
        bytes = 1;
        break;
    case 15:
    case 16:
        bytes = 2;
        break;
    case 24:
        bytes = 3;
        break;
    case 32:
        return planarDecode(src, dst, width, height, srcSize, swapRedBlue);
    default:
        return 0;
    }
    size_t rowDelta = size_t(width) * bytes;
    size_t size = rowDelta * size_t(height);
    // Zeroed so a stream that stops early shows black rather than old heap contents.
    uint8_t* temp = static_cast<uint8_t*>(std::calloc(size, 1));
    if (!temp)
        return 0;
    bool ok = bytes == 1 ? rle_decompress_8(src, srcSize, temp, size, rowDelta)
        : bytes == 2     ? rle_decompress_16(src, srcSize, temp, size, rowDelta)
                         : rle_decompress_24(src, srcSize, temp, size, rowDelta);
    if (ok)
        image_flip_copy(temp, dst, rowDelta, height);
    std::free(temp);
    return ok ? 1 : 0;
}
