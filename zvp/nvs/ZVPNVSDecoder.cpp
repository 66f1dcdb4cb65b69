/*
 * Decodes a bit stream of 8x8 tiles into a 32-bit framebuffer. A frame may first replace the
 * Huffman tables, change the quantiser or empty the coefficient store, and then carries rectangles
 * whose tiles are filled, masked, copied from a neighbour or built from DCT coefficients. Two
 * memories outlast a frame: a cache with one entry per tile, which lets later passes refine a
 * tile, and a ring of stored coefficient sets that tiles recall by index. Both depend on all
 * earlier frames, so samples must arrive in stream order. Negative results travel up unchanged and
 * end the frame, while tiles already drawn stay.
 */
#include "zvp/nvs/ZVPNVSDecoder.h"

#include <algorithm>
#include <cstring>
#include <emmintrin.h>
#include <type_traits>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"
#include "ngl/imaging/NPixelFormat.h"
#include "tilecodec/VNCBlocks.h"

namespace {

constexpr const char kTag[] = "ZVPNVSDecoder";
// Reports data that ends inside an item, while kFail reports malformed input or a target that
// can't be used. Callers test only for a negative result.
constexpr int32_t kNeedMoreData = -10;
constexpr int32_t kFail = -1;

using BitReader = ZVPNVSDecoder::BitReader;

const NClassRegistrar gRegistrar(
    ZVPNVSDecoder::kClassName, ZVPDecoder::kClassName, []() -> NObject* { return new ZVPNVSDecoder; }, 1);

// Keeps at least 57 bits in the accumulator while the data lasts; bits past the end are zeros.
inline void refill(BitReader& reader)
{
    // Valid bits sit at the top of the accumulator, and each new byte goes right below them: with
    // 12 bits held it is shifted left by 44. The limit of 56 keeps that shift from going negative.
    while (reader.bits <= 56 && reader.position < reader.size) {
        reader.accumulator |= uint64_t(reader.data[reader.position++]) << (56 - reader.bits);
        reader.bits += 8;
    }
}

inline void consume(BitReader& reader, int32_t n)
{
    // The caller has checked that n bits are held. The shift brings in zeros from below, which
    // refill needs because it ORs new bytes in.
    reader.accumulator <<= n;
    reader.bits -= n;
}

// n is 1-32.
template <class T> inline int32_t readBits(BitReader& reader, int32_t n, T* value)
{
    // A refill yields at least 57 bits while data remains, so one is enough for the longest read
    // of 32. With n = 0 the shift below would be by 64, which is undefined.
    if (reader.bits < n) {
        refill(reader);
        if (reader.bits < n)
            return kNeedMoreData;
    }
    *value = T(reader.accumulator >> (64 - n));
    consume(reader, n);
    return kNResultOK;
}

// The look-ahead sees zeros past the end of the data, so a short last code still decodes; only a code
// that itself runs past the data fails.
inline int32_t decodeSymbol(BitReader& reader, const NVSHuffmanTable& table, uint32_t* symbol)
{
    // 17 covers the longest code of 16 bits and also the 17 bits dropped when no code matches.
    if (reader.bits < 17)
        refill(reader);
    uint32_t look = uint32_t(reader.accumulator >> 56);
    int32_t n = table.lookNbits[look];
    if (n != 0) {
        if (n > reader.bits)
            return kNeedMoreData;
        consume(reader, n);
        *symbol = table.lookSym[look];
        return kNResultOK;
    }
    // A look-ahead length of 0 has ruled out codes up to 8 bits. The first length whose largest
    // code is not below the bits read is the right one: in the default luma DC table 111111110 is
    // 510, equal to maxCode[9], and -499 + 510 selects symbol 11.
    for (int32_t l = 9; l <= 16; ++l) {
        int32_t code = int32_t(reader.accumulator >> (64 - l));
        if (code <= table.maxCode[l]) {
            if (l > reader.bits)
                return kNeedMoreData;
            consume(reader, l);
            int32_t index = table.valOffset[l] + code;
            *symbol = index >= 0 && index < 256 ? table.values[index] : 0;
            return kNResultOK;
        }
    }
    // No code matches these bits. They are dropped and symbol 0 is reported as a success: a DC
    // value of zero, or the end of an AC band. Decoding then goes on with the next bits.
    if (reader.bits < 17)
        return kNeedMoreData;
    consume(reader, 17);
    NLog("NVS_Huffman", nullptr, kNLogWarn, "bad huff input!");
    *symbol = 0;
    return kNResultOK;
}

// EXTEND of ITU T.81 F.2.2.1; size is 1-15.
inline int32_t readExtended(BitReader& reader, uint32_t size, int16_t* value)
{
    // A leading 1 bit means a positive value, a leading 0 a negative one. With size 3, 101 is 5
    // and 010 is 2 - 7 = -5. Size 15 reaches 32767 either way, which still fits int16_t.
    uint32_t bits = 0;
    int32_t result = readBits(reader, int32_t(size), &bits);
    if (result < 0)
        return result;
    *value = int16_t(bits >= (1u << (size - 1)) ? int32_t(bits) : int32_t(bits) - int32_t((1u << size) - 1));
    return kNResultOK;
}

// n bytes of the stream, four at a time.
inline int32_t readBytes(BitReader& reader, int32_t n, uint8_t* out)
{
    for (int32_t i = 0; i < n;) {
        // The first byte read is the highest of the word, so the word is unpacked from the back.
        // Fourteen bytes are read as 4, 4, 4 and 2.
        int32_t take = std::min(4, n - i);
        uint32_t word = 0;
        int32_t result = readBits(reader, 8 * take, &word);
        if (result < 0)
            return result;
        for (int32_t b = take - 1; b >= 0; --b, word >>= 8)
            out[i + b] = uint8_t(word);
        i += take;
    }
    return kNResultOK;
}

// The 192 coefficients of a tile (384 bytes), copied and cleared with whole vectors.
inline void copyCoefficients(int16_t* to, const int16_t* from)
{
    // Three components of 64 values take 24 steps of eight. The unaligned forms put no demand on
    // where the arrays lie.
    for (int n = 0; n < 192; n += 8)
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(to + n), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n)));
}

inline void clearCoefficients(int16_t* to)
{
    for (int n = 0; n < 192; n += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n), _mm_setzero_si128());
}

// Repeats copy whole entries; sixteen bytes at a time beats the string move the compiler picks.
inline void copyEntry(NVSTileEntry& to, const NVSTileEntry& from)
{
    // The tail loop moves 8 bytes at a time, so a size that is no multiple of 8 would make it
    // write past the entry.
    static_assert(sizeof(NVSTileEntry) % 8 == 0 && std::is_trivially_copyable_v<NVSTileEntry>);
    auto* out = reinterpret_cast<uint8_t*>(&to);
    const auto* in = reinterpret_cast<const uint8_t*>(&from);
    size_t n = 0;
    for (; n + 16 <= sizeof(NVSTileEntry); n += 16)
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out + n), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + n)));
    for (; n < sizeof(NVSTileEntry); n += 8)
        std::memcpy(out + n, in + n, 8);
}

inline uint32_t opaqueRGB(uint32_t red, uint32_t green, uint32_t blue)
{
    // Red takes the lowest byte, which is RGBA order in memory on x86. Pure red is 0xFF0000FF.
    // Drawing code swaps red and blue for a BGRA bitmap.
    return 0xFF000000u | blue << 16 | green << 8 | red;
}

} // namespace

NSmartPtr<ZVPNVSDecoder> ZVPNVSDecoder::create()
{
    return NSmartPtr<ZVPNVSDecoder>(new ZVPNVSDecoder);
}

ZVPNVSDecoder::ZVPNVSDecoder()
{
    NLog(kTag, this, kNLogDebug, "constructor.");
    // For factor 0, setQuantFactor would raise each product to 16 and double it, which gives the
    // 32 used below.
    m_work = new WorkBlock;
    // Before any factor arrives the values are those of factor 0.
    std::fill(std::begin(m_work->qLuma), std::end(m_work->qLuma), uint16_t(32));
    std::fill(std::begin(m_work->qChroma), std::end(m_work->qChroma), uint16_t(32));
    using namespace nvstables;
    // Even indices are DC and odd ones AC, luma before chroma. receiveTables and decodeDCTTile
    // rely on this order.
    const uint8_t* bits[4] = { kDCLumaBits, kACLumaBits, kDCChromaBits, kACChromaBits };
    const uint8_t* values[4] = { kDCLumaValues, kACLumaValues, kDCChromaValues, kACChromaValues };
    const size_t valueCounts[4] = { 12, 162, 12, 162 };
    for (int i = 0; i < 4; ++i) {
        // The tables keep pointers to the bytes they were built from, so they are built on the
        // member copies, which receiveTables can later overwrite.
        std::memcpy(m_tableBits[i], bits[i], 17);
        std::memcpy(m_tableValues[i], values[i], valueCounts[i]);
        m_tables[i].build(m_tableBits[i], m_tableValues[i], i % 2 == 0);
    }
    // Only slots below the store count are ever read, and each of them was written first.
    m_store.reset(new NVSStoreSlot[kNVSStoreSlots]);
}

ZVPNVSDecoder::~ZVPNVSDecoder()
{
    delete m_work;
    NLog(kTag, this, kNLogDebug, "destructor.");
}

NSmartPtr<NString> ZVPNVSDecoder::name()
{
    return NString::stringWithUTF8String("NVS");
}

int32_t ZVPNVSDecoder::setInputType(NMediaType* type)
{
    return type != nullptr && type->subtype() == kNVSMediaSubtype ? kNResultOK : kFail;
}

int32_t ZVPNVSDecoder::pushSample(NMediaSample* sample)
{
    if (sample == nullptr || sample->buffer() == nullptr)
        return kFail;
    NMediaType* type = sample->type();
    // Without a type the size is 0, which initialise rejects, so the first frame needs one. Later
    // frames keep the first size and ignore these values.
    int64_t width = type != nullptr ? type->intForKey(kNMediaTypeWidth) : 0;
    int64_t height = type != nullptr ? type->intForKey(kNMediaTypeHeight) : 0;
    return decodeFrame(sample->buffer()->bytes(), sample->buffer()->length(), width, height);
}

const NVSTileEntry* ZVPNVSDecoder::tileEntry(int64_t column, int64_t row) const
{
    // Entries are stored row by row, and there are none until the first frame has set the size.
    if (!m_cache || column < 0 || row < 0 || column >= m_tilesW || row >= m_tilesH)
        return nullptr;
    return &m_cache[row * m_tilesW + column];
}

int32_t ZVPNVSDecoder::setupOptimizations()
{
    int32_t format = m_framebuffer->internalFormat();
    NLog(kTag, this, kNLogDebug, "setting up optimizations: %d.", format);
    // The tiles are drawn as 32-bit pixels only.
    if (format != kNBitmapFormatRGBA32 && format != kNBitmapFormatBGRA32) {
        NLog(kTag, this, kNLogDebug, "framebuffer format %d has no 32-bit pixels.", format);
        return kFail;
    }
    // The forms that idctBlock8x8 and the conversions call on this processor, taken once.
    m_idct = vncblocks::chosenIDCT();
    m_idctPair = vncblocks::chosenIDCTPair();
    // The conversion writes pixels in the bitmap's own byte order, so a decoded tile can be copied
    // without swapping colours. This is why a change of format requires a new set-up.
    m_convert = format == kNBitmapFormatBGRA32 ? vncblocks::chosenBGRA() : vncblocks::chosenRGBA();
    m_setUpFormat = format;
    m_setUp = true;
    return kNResultOK;
}

int32_t ZVPNVSDecoder::initialise(int64_t width, int64_t height)
{
    if (width < 1 || width > kNVSMaxDimension || height < 1 || height > kNVSMaxDimension) {
        NLog(kTag, this, kNLogDebug, "bad frame size %d x %d.", width, height);
        return kFail;
    }
    if (m_framebuffer->setPhysicalSize(width, height) != kNResultOK) {
        NLog(kTag, this, kNLogDebug, "framebuffer refused %d x %d.", width, height);
        return kFail;
    }
    m_layer->setContentRect({ 0, 0, width, height });
    m_width = width;
    m_height = height;
    // Rounded up so that a partial tile at the edge gets an entry: a width of 1001 gives 126
    // columns.
    m_tilesW = (width + 7) / 8;
    m_tilesH = (height + 7) / 8;
    // The trailing parentheses value-initialise the entries, because a refinement may reach a tile
    // that was never drawn and reads its count and coefficients.
    m_cache.reset(new NVSTileEntry[size_t(m_tilesW * m_tilesH)]());
    // Set last, so after a failure the next frame tries again with its own size.
    m_initialised = true;
    return kNResultOK;
}

int32_t ZVPNVSDecoder::decodeFrame(const uint8_t* data, uint64_t length, int64_t width, int64_t height)
{
    if (!m_layer || !m_framebuffer)
        return kFail;
    m_layer->letDrawingIn();
    // The layer's lock is taken before the framebuffer's, and both are held until the frame
    // returns.
    NRecursiveLock layerLock(m_layer->mutex());
    if (!m_setUp) {
        int32_t result = setupOptimizations();
        if (result < 0)
            return result;
    }
    if (!m_initialised) {
        int32_t result = initialise(width, height);
        if (result < 0)
            return result;
    }

    // The framebuffer's own lock keeps its bitmap in place while pixels are written directly.
    RFBFramebufferPixelsLock pixelsLock(*m_framebuffer);
    m_bitmap = m_framebuffer->bitmap();
    int32_t format = m_bitmap != nullptr ? m_bitmap->format() : -1;
    // A null bitmap gives -1, which differs from both supported formats and so leads here too.
    if (format != m_setUpFormat) {
        // Someone swapped the bitmap since the set-up: choose again for the new one.
        int32_t result = setupOptimizations();
        if (result < 0)
            return result;
        m_bitmap = m_framebuffer->bitmap();
    }
    NIntSize bitmapSize = m_bitmap->size();
    // Direct writes must stay inside both the frame and the bitmap, which may be the smaller of
    // the two.
    m_clipWidth = std::min(m_width, bitmapSize.width);
    m_clipHeight = std::min(m_height, bitmapSize.height);

    BitReader reader { data, data != nullptr ? length : 0, 0, 0, 0 };
    uint32_t flags = 0;
    // Bit 4 announces tables, bit 2 a quantiser factor and bit 1 an emptied store. Their data
    // follows in that order, before the first rectangle.
    int32_t result = readBits(reader, 3, &flags);
    if (result < 0)
        return result;
    if (flags & 4) {
        result = receiveTables(reader);
        if (result < 0)
            return result;
    }
    if (flags & 2) {
        uint32_t factor = 0;
        result = readBits(reader, 6, &factor);
        if (result < 0)
            return result;
        setQuantFactor(factor);
    }
    if (flags & 1) {
        // Only the counters are reset. Old slots keep their contents but fail the index checks
        // until they are written again.
        m_storeCount = 0;
        m_storeNext = 0;
    }
    for (;;) {
        uint32_t command = 0;
        if ((result = readBits(reader, 2, &command)) < 0)
            return result;
        // Command 2 ends the frame, and any other value introduces a rectangle. Data that stops
        // without it gives kNeedMoreData.
        if (command == 2)
            return kNResultOK;
        // The position counts tiles and the size counts pixels: x = 5 is pixel 40. The 6-bit pass
        // length is sent less one, so 0 to 63 means 1 to 64 coefficients.
        uint32_t x = 0, y = 0, w = 0, h = 0, passLen = 0;
        if ((result = readBits(reader, 13, &x)) < 0 || (result = readBits(reader, 13, &y)) < 0
            || (result = readBits(reader, 16, &w)) < 0 || (result = readBits(reader, 16, &h)) < 0
            || (result = readBits(reader, 6, &passLen)) < 0)
            return result;
        result = decodeRect(reader, int64_t(x) * 8, int64_t(y) * 8, w, h, passLen + 1);
        if (result < 0)
            return result;
    }
}

int32_t ZVPNVSDecoder::receiveTables(BitReader& reader)
{
    // Each table arrives as 17 counts and 162 symbols, 716 bytes for all four. The symbol arrays
    // are zeroed to 256, so a table whose counts claim more than 162 symbols reads zeros there.
    uint8_t bits[4][17] = {};
    uint8_t values[4][256] = {};
    for (int i = 0; i < 4; ++i) {
        for (int n = 0; n < 17 + 162; ++n) {
            uint8_t byte = 0;
            int32_t result = readBits(reader, 8, &byte);
            if (result < 0)
                return result;
            (n < 17 ? bits[i][n] : values[i][n - 17]) = byte;
        }
    }
    bool good = true;
    for (int i = 0; i < 4; ++i) {
        NVSHuffmanTable candidate;
        // All four are tried before anything is replaced. The candidates point into the local
        // arrays and are thrown away.
        good = candidate.build(bits[i], values[i], i % 2 == 0) && good;
    }
    // A malformed table must never decode: the frame fails and the tables in use stay.
    if (!good)
        return kFail;
    std::memcpy(m_tableBits, bits, sizeof bits);
    std::memcpy(m_tableValues, values, sizeof values);
    // Built again rather than copied from the candidates, whose pointers would dangle once this
    // method returns.
    for (int i = 0; i < 4; ++i)
        m_tables[i].build(m_tableBits[i], m_tableValues[i], i % 2 == 0);
    return kNResultOK;
}

void ZVPNVSDecoder::setQuantFactor(uint32_t factor)
{
    if (factor == m_quantFactor)
        return;
    NLog(kTag, this, kNLogDebug, "changing quant factor from %d to %d.", int32_t(m_quantFactor), int32_t(factor));
    for (int i = 0; i < 64; ++i) {
        // The printed step is halved, scaled and doubled again: 16 with factor 8 becomes 8 * 8 * 2
        // = 128. The lower clamp keeps each step at 32 or more.
        m_work->qLuma[i] = uint16_t(2 * std::clamp<uint32_t>((nvstables::kLumaQuant[i] >> 1) * factor, 16, 16384));
        m_work->qChroma[i] = uint16_t(2 * std::clamp<uint32_t>((nvstables::kChromaQuant[i] >> 1) * factor, 16, 16384));
    }
    uint32_t old = m_quantFactor;
    // Coefficients are rescaled only when a nonzero factor grows; a smaller factor leaves them as
    // they are.
    if (old != 0 && old < factor) {
        // Coarser steps: the cached coefficients shrink so that they keep their meaning.
        int32_t shift = 1;
        // Finds the power of two that roughly matches the growth. From 10 to 40 the loop sees 20
        // and then 10, so the shift is 2 and the divisor 4. From 10 to 12 the shift stays 1, which
        // still halves the values.
        for (uint32_t f = factor >> 1; f > old; f >>= 1)
            ++shift;
        NLog(kTag, this, kNLogDebug, "shifting %d bit(s) right.", shift);
        int32_t divisor = 1 << shift;
        for (int64_t i = 0; i < m_tilesW * m_tilesH; ++i) {
            NVSTileEntry& entry = m_cache[i];
            if (entry.type != kNVSTileDCT && entry.type != kNVSTileStoredDCT)
                continue;
            // Division rounds toward zero, so -3 / 2 is -1 where a right shift would give -2. Only
            // the cache is rescaled here; the slots of m_store stay as they were written.
            for (int16_t& c : entry.coef)
                c = int16_t(c / divisor);
        }
    }
    m_quantFactor = uint8_t(factor);
}

int32_t ZVPNVSDecoder::decodeRect(
    BitReader& reader, int64_t x, int64_t y, int64_t width, int64_t height, uint32_t passLen)
{
    // A skip run counts tiles across the rows of this rectangle and ends with it.
    uint16_t skip = 0;
    // A width of 20 gives three columns, the last one 4 pixels wide.
    int64_t columns = (width + 7) / 8, rows = (height + 7) / 8;
    for (int64_t j = 0; j < rows; ++j) {
        int64_t ty = y + 8 * j, th = std::min<int64_t>(8, height - 8 * j), row = ty / 8;
        for (int64_t i = 0; i < columns; ++i) {
            int64_t tx = x + 8 * i, tw = std::min<int64_t>(8, width - 8 * i), column = tx / 8;
            // The grid is that of the first frame: a tile beyond it has no entry.
            if (column >= m_tilesW || row >= m_tilesH) {
                NLog(
                    kTag, this, kNLogDebug, "assert: @ ST %d:%d outside %dx%d tiles.", column, row, m_tilesW, m_tilesH);
                return kFail;
            }
            // Skipped tiles have no bits in the stream and keep both their pixels and their entry.
            // The grid check above still applies to them.
            if (skip != 0) {
                --skip;
                continue;
            }
            uint32_t type = 0;
            int32_t result = readBits(reader, 4, &type);
            if (result < 0)
                return result;
            NVSTileEntry& entry = m_cache[row * m_tilesW + column];
            result = decodeTile(reader, type, entry, tx, ty, tw, th, passLen, skip, column, row);
            if (result < 0) {
                if (type > kNVSTileSkip)
                    NLog(kTag, this, kNLogDebug, "rect %d:%d %dx%d @ ST %d:%d.", x / 8, y / 8, width, height, i, j);
                return result;
            }
        }
    }
    // Reached only when all tiles succeeded; a rectangle that fails midway reports no dirty area.
    m_framebuffer->addDirtyRect({ x, y, width, height });
    return kNResultOK;
}

int32_t ZVPNVSDecoder::decodeTile(BitReader& reader, uint32_t type, NVSTileEntry& entry, int64_t x, int64_t y,
    int64_t tw, int64_t th, uint32_t passLen, uint16_t& skip, int64_t column, int64_t row)
{
    int32_t result = kNResultOK;
    uint8_t bytes[14];
    // Cases that break record their type in the entry. Repeats return early because they copied
    // the neighbour's type, and rewind and skip because they leave the type alone.
    switch (type) {
    case kNVSTileBlack:
    case kNVSTileWhite:
        // Fills and masks leave the entry's coefficients, count and slot in place, so a later DCT
        // pass that isn't fresh continues from them.
        fillTile(type == kNVSTileBlack ? 0xFF000000u : 0xFFFFFFFFu, x, y, tw, th);
        break;
    case kNVSTileSolid:
        if ((result = readBytes(reader, 3, bytes)) < 0)
            return result;
        fillTile(opaqueRGB(bytes[0], bytes[1], bytes[2]), x, y, tw, th);
        break;
    case kNVSTileBlackWhiteMask:
    case kNVSTileTwoColourMask: {
        // The two-colour form sends three bytes for each colour and then the 8 mask bytes. Clear
        // bits take the first colour, set bits the second.
        bool black = type == kNVSTileBlackWhiteMask;
        int count = black ? 8 : 14;
        if ((result = readBytes(reader, count, bytes)) < 0)
            return result;
        if (black)
            drawMaskTile(bytes, 0xFF000000u, 0xFFFFFFFFu, x, y, tw, th);
        else
            drawMaskTile(bytes + 6, opaqueRGB(bytes[0], bytes[1], bytes[2]), opaqueRGB(bytes[3], bytes[4], bytes[5]), x,
                y, tw, th);
        break;
    }
    case kNVSTileRepeatLeft:
        // x is a multiple of 8, so this guarantees a column to the left, and the previous entry
        // lies in the same row.
        if (x < 8) {
            NLog(kTag, this, kNLogDebug, "assert: @ ST %d:%d, repeat left: x < 8", column, row);
            return kFail;
        }
        // The copy includes the slot number and the coefficients, so the tile can be refined on
        // its own afterwards.
        copyEntry(entry, *(&entry - 1));
        copyTile(x - 8, y, x, y);
        return kNResultOK;
    case kNVSTileRepeatAbove:
        if (y < 8) {
            NLog(kTag, this, kNLogDebug, "assert: @ ST %d:%d, repeat above: y < 8", column, row);
            return kFail;
        }
        copyEntry(entry, *(&entry - m_tilesW));
        copyTile(x, y - 8, x, y);
        return kNResultOK;
    case kNVSTileDCT:
        if ((result = decodeDCTTile(reader, entry, passLen)) < 0)
            return result;
        drawDCTTile(x, y, tw, th);
        break;
    case kNVSTileStoredDCT: {
        uint32_t slot = 0;
        if ((result = readBits(reader, 16, &slot)) < 0)
            return result;
        if (slot >= std::min(m_storeCount, kNVSStoreSlots)) {
            NLog(kTag, this, kNLogDebug, "assert: bad index: %d, have %d.", slot, m_storeCount);
            return kFail;
        }
        const NVSStoreSlot& stored = m_store[slot];
        // Drawing reads the work block, so the stored set goes there first. The entry takes it
        // over as well, together with its slot and count, so that later passes refine from there.
        copyCoefficients(m_work->coef, stored.coef);
        entry.slot = uint16_t(slot);
        entry.count = stored.count;
        copyCoefficients(entry.coef, m_work->coef);
        drawDCTTile(x, y, tw, th);
        break;
    }
    case kNVSTileRewind:
        if (entry.slot >= std::min(m_storeCount, kNVSStoreSlots)) {
            NLog(kTag, this, kNLogDebug, "assert: bad index: %d, have %d.", entry.slot, m_storeCount);
            return kFail;
        }
        // Only the count goes back; nothing is drawn and the coefficients stay. If the slot holds
        // 10 and the entry had reached 30, the next refinement starts at position 10 again.
        entry.count = m_store[entry.slot].count;
        return kNResultOK;
    case kNVSTileSkip: {
        uint16_t n = 0;
        if ((result = readBits(reader, 16, &n)) < 0)
            return result;
        // The run includes this tile, so 1 skips nothing further. A value of 0 wraps to 65535 more
        // tiles.
        skip = uint16_t(n - 1);
        return kNResultOK;
    }
    default:
        NLog(kTag, this, kNLogDebug, "assert: unknown tile type: %d:", type);
        return kFail;
    }
    entry.type = type;
    return kNResultOK;
}

int32_t ZVPNVSDecoder::decodeDCTTile(BitReader& reader, NVSTileEntry& entry, uint32_t passLen)
{
    uint32_t fresh = 0, update = 0;
    int32_t result = readBits(reader, 1, &fresh);
    if (result < 0 || (result = readBits(reader, 1, &update)) < 0)
        return result;
    int16_t* work = m_work->coef;
    uint32_t start, end;
    // A fresh pass starts from zeros and reads the DC and then the positions below passLen. A
    // refinement continues where the entry stopped: with a count of 10 and passLen 6 it reads
    // positions 10 to 15, and the count becomes 16. At 64 nothing is left to read.
    if (fresh) {
        clearCoefficients(work);
        start = 1;
        end = std::min<uint32_t>(passLen, 64);
    } else {
        copyCoefficients(work, entry.coef);
        // An entry never drawn counts its DC as decoded.
        start = std::max<uint32_t>(entry.count, 1);
        end = std::min<uint32_t>(start + passLen, 64);
    }
    entry.count = uint8_t(end);
    for (int component = 0; component < 3; ++component) {
        // Both chroma components share tables 2 and 3.
        const NVSHuffmanTable& dc = m_tables[component == 0 ? 0 : 2];
        const NVSHuffmanTable& ac = m_tables[component == 0 ? 1 : 3];
        if ((result = decodeComponent(reader, work + 64 * component, fresh != 0, dc, ac, start, end)) < 0)
            return result;
    }
    copyCoefficients(entry.coef, work);
    if (fresh) {
        // The store is a ring: the count stops at its capacity while the write position wraps, so
        // each further fresh tile overwrites the oldest slot.
        m_storeCount = std::min(m_storeCount + 1, kNVSStoreSlots);
        NVSStoreSlot& slot = m_store[m_storeNext];
        copyCoefficients(slot.coef, work);
        slot.count = entry.count;
        m_storeNext = m_storeNext + 1 == kNVSStoreSlots ? 0 : m_storeNext + 1;
    }
    // Writes the refined set back to the slot this entry refers to, so later tiles that recall it
    // get the finer version.
    if (update) {
        if (entry.slot >= std::min(m_storeCount, kNVSStoreSlots)) {
            NLog(kTag, this, kNLogDebug, "assert: bad index: %d, have %d.", entry.slot, m_storeCount);
            return kFail;
        }
        NVSStoreSlot& slot = m_store[entry.slot];
        copyCoefficients(slot.coef, work);
        slot.count = entry.count;
    }
    return kNResultOK;
}

int32_t ZVPNVSDecoder::decodeComponent(BitReader& reader, int16_t* block, bool fresh, const NVSHuffmanTable& dc,
    const NVSHuffmanTable& ac, uint32_t start, uint32_t end)
{
    const uint8_t* zigzag = nvstables::kZigZag;
    uint32_t symbol = 0;
    int32_t result;
    if (fresh) {
        // The symbol is the bit size of the DC. The value is stored as read, with no prediction
        // from a neighbouring tile.
        if ((result = decodeSymbol(reader, dc, &symbol)) < 0)
            return result;
        if (symbol > 15)
            return kFail;
        int16_t value = 0;
        if (symbol != 0 && (result = readExtended(reader, symbol, &value)) < 0)
            return result;
        block[0] = value;
    }
    // A fresh pass of length 1 carries the DC alone.
    if (end < 2)
        return kNResultOK;
    uint64_t owed = 0;
    uint32_t k = start;
    while (k < end) {
        if ((result = decodeSymbol(reader, ac, &symbol)) < 0)
            return result;
        if (symbol == 0x00) {
            // A fresh block starts cleared; a refined one drops what the band held before.
            if (!fresh) {
                for (; k < end; ++k)
                    block[zigzag[k]] = 0;
            }
            return kNResultOK;
        }
        if (symbol == 0xF0) {
            // Sixteen zeros are only noted here and applied with the next value. 0xF0 followed by
            // 0x23 at position 1 skips 16 + 2 places and puts a 3-bit value at 19. If the band
            // ends first, the debt is dropped.
            owed += 16;
            continue;
        }
        uint32_t size = symbol & 15;
        // A run without a value has a meaning only as 0x00 or 0xF0, both handled above.
        if (size == 0)
            return kFail;
        uint64_t zeros = owed + (symbol >> 4);
        owed = 0;
        // A run that passes the band's last position would write past it.
        if (k + zeros >= end)
            return kFail;
        // A cleared block needs no zeros written. A refined one may still hold older values in
        // this band, for example after a rewind, so they are overwritten.
        if (fresh) {
            k += uint32_t(zeros);
        } else {
            for (uint64_t n = 0; n < zeros; ++n)
                block[zigzag[k++]] = 0;
        }
        int16_t value = 0;
        if ((result = readExtended(reader, size, &value)) < 0)
            return result;
        block[zigzag[k++]] = value;
    }
    return kNResultOK;
}

// Whole tiles inside the frame are written directly, as the canvas would write them; the canvas clips
// the others.
bool ZVPNVSDecoder::isWholeTile(int64_t x, int64_t y, int64_t tw, int64_t th) const
{
    return tw == 8 && th == 8 && x + 8 <= m_clipWidth && y + 8 <= m_clipHeight;
}

void ZVPNVSDecoder::fillTile(uint32_t colour, int64_t x, int64_t y, int64_t tw, int64_t th)
{
    if (!isWholeTile(x, y, tw, th)) {
        m_framebuffer->fillRectConverted(colour, { x, y, tw, th });
        return;
    }
    // The framebuffer call above gets the colour in RGBA order, while direct writes must swap it
    // themselves.
    if (m_bitmap->format() == kNBitmapFormatBGRA32)
        colour = npixel::swapRedBlue(colour);
    uint32_t row[8];
    std::fill(std::begin(row), std::end(row), colour);
    for (int64_t r = 0; r < 8; ++r)
        std::memcpy(m_bitmap->rowAddress(y + r) + x * 4, row, sizeof row);
}

void ZVPNVSDecoder::copyTile(int64_t fromX, int64_t fromY, int64_t x, int64_t y)
{
    // The neighbour lies left of or above the tile, so the two never overlap.
    if (!isWholeTile(x, y, 8, 8)) {
        m_framebuffer->copyTile8x8(fromX, fromY, x, y);
        return;
    }
    // Eight pixels of 4 bytes make the 32 bytes of a row.
    for (int64_t r = 0; r < 8; ++r)
        std::memcpy(m_bitmap->rowAddress(y + r) + x * 4, m_bitmap->rowAddress(fromY + r) + fromX * 4, 32);
}

void ZVPNVSDecoder::drawMaskTile(
    const uint8_t* mask, uint32_t colour0, uint32_t colour1, int64_t x, int64_t y, int64_t tw, int64_t th)
{
    if (m_bitmap->format() == kNBitmapFormatBGRA32) {
        colour0 = npixel::swapRedBlue(colour0);
        colour1 = npixel::swapRedBlue(colour1);
    }
    // The clipping is done here, so partial tiles need no separate path. A tile outside the clip
    // area gives zero or negative counts and writes nothing.
    int64_t columns = std::min(tw, m_clipWidth - x), rows = std::min(th, m_clipHeight - y);
    // XOR picks a colour without a branch: a set bit becomes a mask of all ones and turns colour0
    // into colour1, a clear bit leaves it. Bit 0 is the leftmost pixel, so 0x03 gives the first
    // two pixels colour1.
    uint32_t difference = colour0 ^ colour1;
    for (int64_t r = 0; r < rows; ++r) {
        uint8_t* out = m_bitmap->rowAddress(y + r) + x * 4;
        uint32_t row[8];
        for (int c = 0; c < 8; ++c)
            row[c] = colour0 ^ (difference & (0u - ((mask[r] >> c) & 1u)));
        if (columns == 8)
            std::memcpy(out, row, sizeof row);
        else if (columns > 0)
            std::memcpy(out, row, size_t(columns) * 4);
    }
}

void ZVPNVSDecoder::drawDCTTile(int64_t x, int64_t y, int64_t tw, int64_t th)
{
    WorkBlock& work = *m_work;
    // Works on whatever the work block holds, so callers load the coefficients first. Luma, Cb and
    // Cr each take 64 samples, which are then merged into 64 pixels.
    m_idct(work.qLuma, work.coef, work.samples);
    // Cb and Cr share their values: both in one pass where the processor has room for two blocks.
    m_idctPair(work.qChroma, work.coef + 64, work.coef + 128, work.samples + 64, work.samples + 128);
    m_convert(work.samples, work.pixels);
    int64_t columns = std::min(tw, m_clipWidth - x), rows = std::min(th, m_clipHeight - y);
    // A negative count cast to size_t would become a huge copy length.
    if (columns <= 0)
        return;
    for (int64_t r = 0; r < rows; ++r)
        std::memcpy(m_bitmap->rowAddress(y + r) + x * 4, work.pixels + 8 * r, size_t(columns) * 4);
}
