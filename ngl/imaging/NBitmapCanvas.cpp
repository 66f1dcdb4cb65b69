/*
 * Fills, converts, copies, blends and reads back pixels of the bitmap it is bound to, and passes
 * vector and text drawing on to that bitmap when it offers MBitmapDrawing. Most pixel methods
 * share one path: surfaceOf takes a snapshot of the bitmap's memory, placeBlock clips the block,
 * and forEachRow hands the remaining rows to a converter or a store; the mask, scaling and
 * stretching code clips for itself. The snapshot lasts for one call, so the bitmap must not be
 * resized during it. An unusable bitmap or a block wholly outside draws nothing and reports no
 * error.
 */
#include "ngl/imaging/NBitmapCanvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "CvShared/core/NResult.h"
#include "CvShared/text/NAttributedString.h"
#include "ngl/imaging/NColor.h"
#include "ngl/imaging/NFont.h"

using namespace npixel;

namespace {

// The bitmap as the canvas writes it; valid only for a known format and some pixels.
struct Surface {
    uint8_t* data = nullptr;
    int64_t stride = 0;
    int64_t width = 0;
    int64_t height = 0;
    int32_t format = 0;
    int64_t bytesPerPixel = 0;

    // No bounds check: x and y must already be clipped. The stride counts bytes, so padding after
    // a row is stepped over.
    uint8_t* pixel(int64_t x, int64_t y) const { return data + y * stride + x * bytesPerPixel; }
    bool is16Bit() const { return bytesPerPixel == 2; }
};

// Fills in the snapshot that the pixel methods work from. Use the surface only when this returns
// true, since a bitmap with memory but no extent writes it and still returns false. The format is
// checked before its pixel size is asked for.
bool surfaceOf(const NBitmap* bitmap, Surface& surface)
{
    if (bitmap == nullptr || !NBitmapFormatIsKnown(bitmap->format()) || bitmap->data() == nullptr)
        return false;
    NIntSize size = bitmap->size();
    surface = { bitmap->data(), bitmap->bytesPerRow(), size.width, size.height, bitmap->format(),
        NBitmapFormatBytesPerPixel(bitmap->format()) };
    return size.width > 0 && size.height > 0;
}

using Wide = __int128;

// Narrows [first, end) of block offsets v to those with origin + v inside [0, limit).
void keepInside(int64_t& first, int64_t& end, Wide origin, int64_t limit)
{
    // The 128-bit type matters here: negating or subtracting an extreme 64-bit origin would
    // overflow. With offsets [0, 10), origin -3 and limit 5, lo is 3 and hi is min(10, 8) = 8, so
    // five offsets remain and the first lands on 0.
    Wide lo = std::max<Wide>(first, -origin);
    Wide hi = std::min<Wide>(end, Wide(limit) - origin);
    // Nothing left is expressed as end == first, which Block::empty recognises.
    if (hi <= lo) {
        end = first;
        return;
    }
    first = int64_t(lo);
    end = int64_t(hi);
}

// The part of a width x height block that is written: offsets [col0, col1) and [row0, row1).
struct Block {
    int64_t col0 = 0;
    int64_t col1 = 0;
    int64_t row0 = 0;
    int64_t row1 = 0;
    // Destination of block row row0 and the step to the next row (-1 when flipped).
    int64_t destinationRow0 = 0;
    int64_t rowStep = 1;
    int64_t destinationCol0 = 0;

    bool empty() const { return col0 >= col1 || row0 >= row1; }
    int64_t columns() const { return col1 - col0; }
};

// Places a block at (x, y) in a bitmap of limitW x limitH; block row r lands on
// (flip ? height - 1 - r : r) + y. Blocks read from a bitmap also keep their source inside it.
Block placeBlock(int64_t x, int64_t y, int64_t width, int64_t height, bool flip, int64_t limitW, int64_t limitH)
{
    // A block starts out empty, with zero ranges, so a width or height of 0 or less needs no
    // further work. Destinations are filled in only for a block that is not empty; callers test
    // empty() before using them.
    Block block;
    if (width <= 0 || height <= 0)
        return block;
    block.col1 = width;
    block.row1 = height;
    keepInside(block.col0, block.col1, x, limitW);
    if (!flip) {
        keepInside(block.row0, block.row1, y, limitH);
    } else {
        // Destination y + h - 1 - r inside [0, H) means r inside [y + h - H, y + h).
        Wide base = Wide(y) + height - 1;
        // With y = -1, height 4 and limitH 10, base is 2, lo is 0 and hi is 3: block rows 0, 1 and
        // 2 land on rows 2, 1 and 0, and row 3 would land on -1 and is dropped.
        Wide lo = std::max<Wide>(0, base - limitH + 1);
        Wide hi = std::min<Wide>(height, base + 1);
        block.row0 = hi > lo ? int64_t(lo) : 0;
        block.row1 = hi > lo ? int64_t(hi) : 0;
    }
    if (block.empty())
        return block;
    block.destinationCol0 = int64_t(Wide(x) + block.col0);
    block.rowStep = flip ? -1 : 1;
    block.destinationRow0 = flip ? int64_t(Wide(y) + height - 1 - block.row0) : int64_t(Wide(y) + block.row0);
    return block;
}

// Keeps a block's source (at sourceX, sourceY in a bitmap of sourceW x sourceH) inside that bitmap.
void keepSourceInside(Block& block, int64_t sourceX, int64_t sourceY, int64_t sourceW, int64_t sourceH)
{
    // The old starts are kept because the destination has to move by as much as the source is
    // trimmed; otherwise the picture would shift.
    int64_t col0 = block.col0, row0 = block.row0;
    keepInside(block.col0, block.col1, sourceX, sourceW);
    keepInside(block.row0, block.row1, sourceY, sourceH);
    if (block.empty())
        return;
    block.destinationCol0 += block.col0 - col0;
    // In a flipped block, dropping two leading source rows moves the first destination row two up,
    // not down, hence the factor rowStep.
    block.destinationRow0 += (block.row0 - row0) * block.rowStep;
}

// Narrows n 32-bit words of one order to a 16-bit format by the rules of NPixelFormat.h.
template <int32_t From, int32_t To> void narrowRow(const uint8_t* source, uint8_t* destination, int64_t n)
{
    int64_t i = 0;
#if defined(__SSE2__)
    // Eight words a step. Red and blue (top five bits of their bytes) are moved by one multiply-add
    // of the 16-bit halves, green stays where it is; the 16-bit result is then built at bit 16 and
    // shifted down with its sign so that the signed pack keeps it whole. The compiler's own
    // vectorisation of the scalar rule spends most of its time gathering the halves.
    constexpr bool is565 = To == kNBitmapFormatRGB565;
    constexpr int32_t blueScale = is565 ? 4 : 8, redScale = 0x2000;
    // Red is the low half's byte in an RGBA32 word and the high half's in a BGRA32 word, so the
    // two scales trade places. Multiplying by 0x2000 moves red up to bit 16; blue is multiplied by
    // 4 or 8 so that it ends right below green's lowest kept bit, which is bit 10 for RGB565 and
    // bit 11 for RGB555.
    constexpr int32_t lowScale = From == kNBitmapFormatBGRA32 ? blueScale : redScale;
    constexpr int32_t highScale = From == kNBitmapFormatBGRA32 ? redScale : blueScale;
    const __m128i redBlueMask = _mm_set1_epi32(0x00F800F8);
    const __m128i greenMask = _mm_set1_epi32(is565 ? 0xFC00 : 0xF800);
    const __m128i scales = _mm_set1_epi32((highScale << 16) | lowScale);
    // Turns four source words into four 32-bit lanes, each holding a sign-extended 16-bit pixel.
    // Full red from RGBA32 to RGB565: 0xF8 x 0x2000 = 0x1F0000, shifted left by 11 it is
    // 0xF8000000, and the arithmetic shift gives 0xFFFFF800, which packs to 0xF800. A logical
    // shift would leave 0xF800 as a positive number that the signed pack clamps to 0x7FFF.
    auto lanes = [&](const uint8_t* at) {
        __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        __m128i value = _mm_or_si128(
            _mm_madd_epi16(_mm_and_si128(w, redBlueMask), scales), _mm_and_si128(w, greenMask));
        return _mm_srai_epi32(_mm_slli_epi32(value, is565 ? 11 : 10), 16);
    };
    // Whole-line stores: a store that straddles two cache lines costs about two.
    for (; i < n && (reinterpret_cast<uintptr_t>(destination + 2 * i) & 15) != 0; ++i)
        store16(destination + 2 * i, narrow32(load32(source + 4 * i), From, To));
    // Runs only while eight whole pixels remain, so neither row is touched past n. A destination
    // at an odd address never becomes aligned, and then the loop above has already converted the
    // entire row.
    for (; i + 8 <= n; i += 8) {
        __m128i packed = _mm_packs_epi32(lanes(source + 4 * i), lanes(source + 4 * i + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 2 * i), packed);
    }
#endif
    // Takes the last pixels, up to seven, after the vector steps, or the whole row where SSE2 is
    // absent. It applies the same scalar rule as the alignment loop, so both must agree with the
    // vector code bit for bit.
    for (; i < n; ++i)
        store16(destination + 2 * i, narrow32(load32(source + 4 * i), From, To));
}

// Converts n pixels of one format into another: equal widths of 16 bits copy unchanged, 32-bit
// orders swap red and blue, 32 to 16 narrows, 16 to 32 widens.
void convertRow(int32_t from, int32_t to, const uint8_t* source, uint8_t* destination, int64_t n)
{
    bool from16 = NBitmapFormatIs16Bit(from);
    bool to16 = NBitmapFormatIs16Bit(to);
    // This comes before the test for equal formats, so RGB555 and RGB565 words pass to each other
    // without their fields being rearranged.
    if (from16 && to16) {
        std::memmove(destination, source, size_t(n) * 2);
    } else if (from == to) {
        std::memmove(destination, source, size_t(n) * 4);
    } else if (!from16 && !to16) {
        // Two different 32-bit formats can only be RGBA32 and BGRA32, and the same swap serves
        // both directions.
        for (int64_t i = 0; i < n; ++i)
            store32(destination + 4 * i, swapRedBlue(load32(source + 4 * i)));
    } else if (!from16) {
        if (from == kNBitmapFormatRGBA32) {
            // The formats become template arguments here so that the inner loop carries no format
            // tests; the choice is made once per row.
            to == kNBitmapFormatRGB565 ? narrowRow<kNBitmapFormatRGBA32, kNBitmapFormatRGB565>(source, destination, n)
                                       : narrowRow<kNBitmapFormatRGBA32, kNBitmapFormatRGB555>(source, destination, n);
        } else {
            to == kNBitmapFormatRGB565 ? narrowRow<kNBitmapFormatBGRA32, kNBitmapFormatRGB565>(source, destination, n)
                                       : narrowRow<kNBitmapFormatBGRA32, kNBitmapFormatRGB555>(source, destination, n);
        }
    } else {
        // The rule is passed as a parameter for the same reason: one loop body, with the format
        // decided before it starts.
        auto widen = [&](auto rule) {
            for (int64_t i = 0; i < n; ++i)
                store32(destination + 4 * i, rule(load16(source + 2 * i)));
        };
        if (from == kNBitmapFormatRGB565)
            to == kNBitmapFormatBGRA32 ? widen(rgb565ToBGRA32) : widen(rgb565ToRGBA32);
        else
            to == kNBitmapFormatBGRA32 ? widen(rgb555ToBGRA32) : widen(rgb555ToRGBA32);
    }
}

// An RGBA32 colour in the bitmap's own format.
uint32_t colorForSurface(uint32_t rgba, int32_t format)
{
    // Takes a colour with red in byte 0 and returns the word to store. For the two 16-bit formats
    // the result sits in the low half, and storePixel or the caller's cast drops the rest.
    switch (format) {
    case kNBitmapFormatBGRA32:
        return swapRedBlue(rgba);
    case kNBitmapFormatRGB555:
        return rgba32ToRGB555(rgba);
    case kNBitmapFormatRGB565:
        return rgba32ToRGB565(rgba);
    default:
        return rgba;
    }
}

void storePixel(const Surface& surface, uint8_t* at, uint32_t pixel)
{
    if (surface.is16Bit())
        store16(at, uint16_t(pixel));
    else
        store32(at, pixel);
}

// A BGR233 byte in the bitmap's format.
uint32_t bgr233ForSurface(uint8_t byte, int32_t format)
{
    // Red is the low three bits, green the next three and blue the top two. Byte 0xFF therefore
    // splits into 7, 7 and 3.
    uint32_t red = byte & 7, green = (byte >> 3) & 7, blue = byte >> 6;
    switch (format) {
    case kNBitmapFormatRGB555:
        // Each channel goes to the top of its five-bit field and the lower bits stay 0, so the
        // brightest byte, 0xFF, gives 0x7398 and not full white.
        return (red << 12) | (green << 7) | (blue << 3);
    case kNBitmapFormatRGB565:
        return (red << 13) | (green << 8) | (blue << 3);
    // The same rule with eight-bit channels: 0xFF becomes red 224, green 224 and blue 192, with
    // full alpha.
    default:
        // An RGBA32 value, red in byte 0.
        return packRGBA(red << 5, green << 5, blue << 6, 255);
    }
}

// The stored pixel of a 3-3-2 colour: each channel in its own byte of the bitmap's layout.
uint32_t bgr233PixelForSurface(uint8_t byte, int32_t format)
{
    // bgr233ForSurface answers in RGBA32 order for both 32-bit formats, so a word stored directly
    // needs the swap for BGRA32. fillRectBGR233 skips this step because fillRectConverted does the
    // swap itself; doing both would undo it.
    uint32_t value = bgr233ForSurface(byte, format);
    return format == kNBitmapFormatBGRA32 ? swapRedBlue(value) : value;
}

// A grey level n << 4 from a nibble n, in the bitmap's format.
uint32_t greyForSurface(uint32_t nibble, int32_t format)
{
    switch (format) {
    case kNBitmapFormatRGB555:
        // The factors give what narrowing n << 4 would give: nibble 15 is grey 240, and 240 >> 3 =
        // 30 = 2 x 15 for five bits, while 240 >> 2 = 60 = 4 x 15 for RGB565's six-bit green.
        return (2 * nibble << 10) | (2 * nibble << 5) | (2 * nibble);
    case kNBitmapFormatRGB565:
        return (2 * nibble << 11) | (4 * nibble << 5) | (2 * nibble);
    default:
        // Red and blue are equal in a grey, so the same word is right for RGBA32 and BGRA32.
        return packRGBA(nibble << 4, nibble << 4, nibble << 4, 255);
    }
}

// Intersection of a fill rectangle with the bitmap.
bool clipFill(const Surface& surface, const NIntRect& rect, Block& block)
{
    block = placeBlock(rect.x, rect.y, rect.width, rect.height, false, surface.width, surface.height);
    return !block.empty();
}

template <class Store> void forEachRow(const Surface& surface, const Block& block, Store store)
{
    // The store callback gets the block row r, to find its source row, and the address of the
    // first clipped pixel in the bitmap. Rows are visited in rising r; with a flipped block the
    // destination moves upwards. The address is computed inside the loop, so none is formed for
    // the row beyond the last.
    int64_t destinationRow = block.destinationRow0;
    for (int64_t r = block.row0; r < block.row1; ++r, destinationRow += block.rowStep)
        store(r, surface.pixel(block.destinationCol0, destinationRow));
}

// Blends with a 16-bit weight f: each byte (a (65536 - f) + b f) >> 16.
inline uint32_t blend32(uint32_t a, uint32_t b, uint32_t f)
{
    // A weight of 0 returns a exactly, as x * 65536 >> 16 is x. The sum is at most 255 x 65536, so
    // it fits in 32 bits. With f = 32768, bytes 100 and 201 give 150, since the fraction is cut
    // off.
    uint32_t g = 65536 - f;
    uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t x = (a >> shift) & 0xFF, y = (b >> shift) & 0xFF;
        result |= ((x * g + y * f) >> 16) << shift;
    }
    return result;
}

inline uint32_t blendChannel(uint32_t x, uint32_t y, uint32_t f)
{
    return (x * (65536 - f) + y * f) >> 16;
}

inline uint32_t blend565(uint32_t a, uint32_t b, uint32_t f)
{
    // The fields are widened to eight bits before blending and cut back afterwards, so that the
    // fraction of the blend is lost at the finer scale. The top field needs no mask because a and
    // b hold 16-bit words.
    uint32_t r = blendChannel(widen5Replicated(a >> 11), widen5Replicated(b >> 11), f);
    uint32_t g = blendChannel(widen6Replicated((a >> 5) & 63), widen6Replicated((b >> 5) & 63), f);
    uint32_t bl = blendChannel(widen5Replicated(a & 31), widen5Replicated(b & 31), f);
    return ((r >> 3) << 11) | ((g >> 2) << 5) | (bl >> 3);
}

inline uint32_t blend555(uint32_t a, uint32_t b, uint32_t f)
{
    // Unlike in RGB565, the top field is masked: bit 15 belongs to no channel here and is 0 in the
    // result.
    uint32_t r = blendChannel(widen5Plain((a >> 10) & 31), widen5Plain((b >> 10) & 31), f);
    uint32_t g = blendChannel(widen5Plain((a >> 5) & 31), widen5Plain((b >> 5) & 31), f);
    uint32_t bl = blendChannel(widen5Plain(a & 31), widen5Plain(b & 31), f);
    return ((r >> 3) << 10) | ((g >> 3) << 5) | (bl >> 3);
}

// Geometry beyond this is no screen's: scaled copies with it draw nothing, which keeps the
// fixed-point products inside 64 bits.
constexpr int64_t kMaxScaledCoordinate = int64_t(1) << 24;

bool withinScaleLimits(const NIntRect& rect)
{
    // With sides up to 2^24, the largest product in the vertical step is 2^24 x 2^8 x 2^24 = 2^56,
    // which leaves room in 64 bits.
    auto small = [](int64_t v) { return v >= -kMaxScaledCoordinate && v <= kMaxScaledCoordinate; };
    return small(rect.x) && small(rect.y) && small(rect.width) && small(rect.height);
}

// v truncated toward zero, when it is a number of a sane size.
bool truncated(double v, int64_t& result)
{
    // Converting NaN or an out-of-range double to an integer is undefined, so both are refused
    // first. The limit of 2^40 also keeps later sums of several results far from overflow.
    if (!std::isfinite(v) || std::fabs(v) > double(int64_t(1) << 40))
        return false;
    result = int64_t(v);
    return true;
}

} // namespace

NSmartPtr<NBitmapCanvas> NBitmapCanvas::create(NBitmap* bitmap)
{
    if (bitmap == nullptr)
        return nullptr;
    NSmartPtr<NBitmapCanvas> canvas(new NBitmapCanvas);
    canvas->setBitmap(bitmap);
    return canvas;
}

int32_t NBitmapCanvas::setBitmap(NBitmap* bitmap)
{
    // A null bitmap leaves the canvas bound to the one it had.
    if (bitmap == nullptr)
        return kNResultInvalidArguments;
    m_bitmap = bitmap;
    // The drawing interface must be replaced together with the bitmap, or vector drawing would go
    // on into the old one. It is null when the bitmap does not offer the interface, and the
    // forwarding methods test for that.
    m_drawing = NSmartPtr<MBitmapDrawing>(queryInterfaceAs<MBitmapDrawing>(bitmap));
    return kNResultOK;
}

// ---- Fills

// Stores n copies of a 32-bit word; the C library's wide-character fill is vectorised for the machine.
static void fillWords(uint8_t* at, uint32_t word, int64_t n)
{
    // The fill treats a wide character as a 32-bit word, so the build must stop where wchar_t has
    // another size.
    static_assert(sizeof(wchar_t) == 4);
    // wmemset needs a pointer aligned for wchar_t; rows of a caller's own memory may start at any
    // address, and those take the loop with store32.
    if ((reinterpret_cast<uintptr_t>(at) & 3) == 0) {
        std::wmemset(reinterpret_cast<wchar_t*>(at), wchar_t(word), size_t(n));
        return;
    }
    for (int64_t i = 0; i < n; ++i)
        store32(at + 4 * i, word);
}

// Stores the word as it is, in a 32-bit bitmap only; a 16-bit one is left alone. The caller has to
// convert the colour beforehand.
void NBitmapCanvas::fillWord32(uint32_t word, const NIntRect& rect)
{
    Surface surface;
    Block block;
    if (!surfaceOf(m_bitmap, surface) || surface.is16Bit() || !clipFill(surface, rect, block))
        return;
    forEachRow(surface, block, [&](int64_t, uint8_t* row) { fillWords(row, word, block.columns()); });
}

void NBitmapCanvas::fillWord16(uint16_t word, const NIntRect& rect)
{
    Surface surface;
    Block block;
    if (!surfaceOf(m_bitmap, surface) || !surface.is16Bit() || !clipFill(surface, rect, block))
        return;
    // Both halves are the same, so the byte order of the 32-bit store does not matter.
    uint32_t pair = word | uint32_t(word) << 16;
    forEachRow(surface, block, [&](int64_t, uint8_t* row) {
        // Pairs go out as 32-bit stores, with single stores for a leading odd column and a trailing odd pixel.
        int64_t n = block.columns();
        // Stepping over one pixel makes a row that is aligned to two bytes aligned to four, which
        // lets fillWords take its fast path. Four pixels from an address ending in 2 go out as one
        // single, one pair and one single.
        if ((reinterpret_cast<uintptr_t>(row) & 2) != 0) {
            store16(row, word);
            row += 2;
            --n;
        }
        // n may be 0 here, when the row was a single pixel that the leading store already wrote;
        // then neither this nor the trailing store does anything.
        fillWords(row, pair, n / 2);
        if (n % 2 != 0)
            store16(row + 2 * (n - 1), word);
    });
}

void NBitmapCanvas::fillRect(uint32_t color, const NIntRect& rect)
{
    // In a 32-bit bitmap the colour is taken to be in the bitmap's own order and stored unchanged.
    // For 16-bit formats it is read as RGBA32 and narrowed. Callers holding an RGBA32 colour for a
    // bitmap of unknown order want fillRectConverted.
    if (m_bitmap != nullptr && !NBitmapFormatIs16Bit(m_bitmap->format()))
        fillWord32(color, rect);
    else
        fillRectConverted(color, rect);
}

void NBitmapCanvas::fillRectConverted(uint32_t color, const NIntRect& rect)
{
    if (m_bitmap == nullptr)
        return;
    int32_t format = m_bitmap->format();
    // The format chooses the word size, and the two fill functions check it again, so an unknown
    // format ends there without a write.
    if (NBitmapFormatIs16Bit(format))
        fillWord16(uint16_t(colorForSurface(color, format)), rect);
    else
        fillWord32(colorForSurface(color, format), rect);
}

void NBitmapCanvas::fillRectSwapRB(uint32_t color, const NIntRect& rect)
{
    // The colour comes with blue in byte 0; after the swap it is RGBA32, which the converting fill
    // expects.
    fillRectConverted(swapRedBlue(color), rect);
}

void NBitmapCanvas::fillRect16(uint16_t color, int32_t sourceFormat, const NIntRect& rect)
{
    if (m_bitmap == nullptr)
        return;
    int32_t format = m_bitmap->format();
    // A 16-bit bitmap takes the word as it stands, whatever sourceFormat says; only a 32-bit one
    // uses sourceFormat, to widen the colour.
    if (NBitmapFormatIs16Bit(format))
        fillWord16(color, rect);
    else
        fillWord32(widen16(color, sourceFormat, format), rect);
}

void NBitmapCanvas::fillRectRGB555(uint16_t color, const NIntRect& rect)
{
    fillRect16(color, kNBitmapFormatRGB555, rect);
}

void NBitmapCanvas::fillRectRGB565(uint16_t color, const NIntRect& rect)
{
    fillRect16(color, kNBitmapFormatRGB565, rect);
}

void NBitmapCanvas::fillRectBGR233(uint8_t color, const NIntRect& rect)
{
    if (m_bitmap == nullptr)
        return;
    int32_t format = m_bitmap->format();
    uint32_t value = bgr233ForSurface(color, format);
    // The value was built for the bitmap's own 16-bit format, so naming that same format makes the
    // call below a plain store.
    if (format == kNBitmapFormatRGB555)
        fillRectRGB555(uint16_t(value), rect);
    else if (format == kNBitmapFormatRGB565)
        fillRectRGB565(uint16_t(value), rect);
    else
        fillRectConverted(value, rect);
}

void NBitmapCanvas::clear(const NColor* color)
{
    if (m_bitmap == nullptr || color == nullptr)
        return;
    // The missing cases have returned before this, so each lock meets its unlock. The size is read
    // inside the pair because callers bracket size changes with it too.
    m_bitmap->lock();
    NIntSize size = m_bitmap->size();
    fillRectConverted(color->value(), { 0, 0, size.width, size.height });
    m_bitmap->unlock();
}

// ---- Pixel blocks

void NBitmapCanvas::writeBlock(int32_t sourceFormat, const uint8_t* source, int64_t width, int64_t height,
    int64_t advance, int64_t x, int64_t y, bool flip)
{
    // The common path of the pixel blits that go through convertRow. The source's length is not
    // passed: the caller answers for height rows of advance bytes being readable. Only the source
    // rows and columns that survive clipping are read.
    Surface surface;
    if (source == nullptr || !surfaceOf(m_bitmap, surface))
        return;
    Block block = placeBlock(x, y, width, height, flip, surface.width, surface.height);
    if (block.empty())
        return;
    int64_t sourceBytesPerPixel = NBitmapFormatBytesPerPixel(sourceFormat);
    forEachRow(surface, block, [&](int64_t r, uint8_t* row) {
        // Clipped columns are skipped in the source as well: a block placed at x = -3 starts
        // reading at its fourth pixel. When flipped, r still counts source rows, and forEachRow
        // has already turned the destination round.
        convertRow(sourceFormat, surface.format, source + r * advance + block.col0 * sourceBytesPerPixel, row,
            block.columns());
    });
}

void NBitmapCanvas::blitFromRGBA32(
    const void* source, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y, bool flip)
{
    // The stride is rounded down to whole four-byte pixels, so 4099 steps 4096 bytes.
    writeBlock(
        kNBitmapFormatRGBA32, static_cast<const uint8_t*>(source), width, height, stride & ~int64_t(3), x, y, flip);
}

void NBitmapCanvas::blitFromBGRA32(
    const void* source, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y, bool flip)
{
    writeBlock(
        kNBitmapFormatBGRA32, static_cast<const uint8_t*>(source), width, height, stride & ~int64_t(3), x, y, flip);
}

void NBitmapCanvas::putPixelsRGB555(
    const void* source, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y, bool flip)
{
    // Two-byte pixels, so only an odd stride is rounded down: 11 steps 10 bytes.
    writeBlock(
        kNBitmapFormatRGB555, static_cast<const uint8_t*>(source), width, height, stride & ~int64_t(1), x, y, flip);
}

void NBitmapCanvas::putPixelsRGB565(
    const void* source, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y, bool flip)
{
    writeBlock(
        kNBitmapFormatRGB565, static_cast<const uint8_t*>(source), width, height, stride & ~int64_t(1), x, y, flip);
}

void NBitmapCanvas::putPixels32(const void* source, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y)
{
    if (m_bitmap == nullptr)
        return;
    // For a 16-bit bitmap the source is read as RGBA32 and narrowed; otherwise source and bitmap
    // formats are equal and convertRow copies the rows unchanged.
    int32_t format = m_bitmap->format();
    // 32-bit sources are in the bitmap's own order.
    int32_t sourceFormat = NBitmapFormatIs16Bit(format) ? kNBitmapFormatRGBA32 : format;
    writeBlock(sourceFormat, static_cast<const uint8_t*>(source), width, height, stride & ~int64_t(3), x, y, false);
}

void NBitmapCanvas::putPixels24(const void* source, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y)
{
    Surface surface;
    // Only 32-bit bitmaps take three-byte pixels; a 16-bit one is left as it was.
    if (source == nullptr || !surfaceOf(m_bitmap, surface) || surface.is16Bit())
        return;
    Block block = placeBlock(x, y, width, height, false, surface.width, surface.height);
    if (block.empty())
        return;
    auto* bytes = static_cast<const uint8_t*>(source);
    forEachRow(surface, block, [&](int64_t r, uint8_t* row) {
        // The stride is used unrounded, since rows of three-byte pixels need not be a multiple of
        // four long. The three bytes keep their positions in the stored word and alpha becomes
        // 255.
        const uint8_t* in = bytes + r * stride + block.col0 * 3;
        for (int64_t i = 0; i < block.columns(); ++i)
            store32(row + 4 * i, packRGBA(in[3 * i], in[3 * i + 1], in[3 * i + 2], 255));
    });
}

void NBitmapCanvas::putPixels8(const void* source, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y)
{
    Surface surface;
    if (source == nullptr || !surfaceOf(m_bitmap, surface))
        return;
    Block block = placeBlock(x, y, width, height, false, surface.width, surface.height);
    if (block.empty())
        return;
    // Converting the 256 possible bytes once makes each pixel a table lookup. It is done after
    // clipping so that a block that is off the bitmap does not pay for it.
    uint32_t table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = bgr233PixelForSurface(uint8_t(i), surface.format);
    auto* bytes = static_cast<const uint8_t*>(source);
    forEachRow(surface, block, [&](int64_t r, uint8_t* row) {
        const uint8_t* in = bytes + r * stride + block.col0;
        for (int64_t i = 0; i < block.columns(); ++i)
            storePixel(surface, row + i * surface.bytesPerPixel, table[in[i]]);
    });
}

void NBitmapCanvas::putPixels4(const void* source, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y)
{
    Surface surface;
    if (source == nullptr || !surfaceOf(m_bitmap, surface))
        return;
    Block block = placeBlock(x, y, width, height, false, surface.width, surface.height);
    if (block.empty())
        return;
    auto* bytes = static_cast<const uint8_t*>(source);
    forEachRow(surface, block, [&](int64_t r, uint8_t* row) {
        const uint8_t* in = bytes + r * stride;
        // The loop counts block columns and not written pixels, because the nibble depends on the
        // column's parity even when the left edge is clipped. The even column takes the high
        // nibble: column 3 is the low nibble of byte 1. Rows start on a whole byte.
        for (int64_t c = block.col0; c < block.col1; ++c) {
            uint32_t nibble = (c & 1) == 0 ? in[c / 2] >> 4 : in[c / 2] & 15;
            storePixel(surface, row + (c - block.col0) * surface.bytesPerPixel, greyForSurface(nibble, surface.format));
        }
    });
}

void NBitmapCanvas::putPixels1(const void* source, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y,
    uint32_t foreground, uint32_t background, bool opaque)
{
    Surface surface;
    if (source == nullptr || !surfaceOf(m_bitmap, surface))
        return;
    Block block = placeBlock(x, y, width, height, false, surface.width, surface.height);
    if (block.empty())
        return;
    // Both colours come as RGBA32 and are converted once, before the rows.
    uint32_t set = colorForSurface(foreground, surface.format);
    uint32_t unset = colorForSurface(background, surface.format);
    auto* bytes = static_cast<const uint8_t*>(source);
    forEachRow(surface, block, [&](int64_t r, uint8_t* row) {
        const uint8_t* in = bytes + r * stride;
        for (int64_t c = block.col0; c < block.col1; ++c) {
            // The leftmost pixel is the highest bit: column 10 is bit 5 of byte 1. As with
            // nibbles, c has to be the unclipped column.
            bool bit = (in[c / 8] >> (7 - (c % 8))) & 1;
            // Without opaque, pixels under 0 bits keep what they had.
            if (bit || opaque)
                storePixel(surface, row + (c - block.col0) * surface.bytesPerPixel, bit ? set : unset);
        }
    });
}

template <class Visit>
static void forEachMaskBit(const uint8_t* mask, int64_t width, int64_t height, int64_t maskLength, Visit visit)
{
    if (mask == nullptr || width <= 0 || height <= 0 || maskLength <= 0)
        return;
    // Bits past the mask are not read: at most 8 x maskLength pixels are visited.
    Wide total = std::min<Wide>(Wide(width) * height, Wide(maskLength) * 8);
    // Row and column are counted along with the bit index, as the bits run on from one row to the
    // next with no padding and start at the lowest bit of a byte. With width 10, the first pixel
    // of row 1 is bit 10, which is bit 2 of byte 1. putPixels1 uses the other layout: padded rows,
    // highest bit first.
    int64_t r = 0, c = 0;
    for (int64_t b = 0; b < int64_t(total); ++b) {
        visit(r, c, (mask[b / 8] >> (b % 8)) & 1);
        if (++c == width) {
            c = 0;
            ++r;
        }
    }
}

template <class Pixel>
void NBitmapCanvas::putMono(const uint8_t* mask, Pixel setColor, Pixel clearColor, int64_t width, int64_t height,
    int64_t maskLength, int64_t x, int64_t y)
{
    Surface surface;
    // The colours are stored without conversion, so their type must be as wide as the bitmap's
    // pixel; a mismatch draws nothing.
    if (!surfaceOf(m_bitmap, surface) || surface.bytesPerPixel != int64_t(sizeof(Pixel)))
        return;
    forEachMaskBit(mask, width, height, maskLength, [&](int64_t r, int64_t c, bool bit) {
        // Clipping is done per pixel because the packed mask has to be walked in full to keep its
        // position. The sums are taken in 128 bits so that extreme coordinates can't wrap round
        // into the bitmap.
        Wide px = Wide(x) + c, py = Wide(y) + r;
        if (px < 0 || py < 0 || px >= surface.width || py >= surface.height)
            return;
        storePixel(surface, surface.pixel(int64_t(px), int64_t(py)), bit ? setColor : clearColor);
    });
}

void NBitmapCanvas::putMonoPixels32(const void* mask, uint32_t setColor, uint32_t clearColor, int64_t width,
    int64_t height, int64_t maskLength, int64_t x, int64_t y)
{
    putMono(static_cast<const uint8_t*>(mask), setColor, clearColor, width, height, maskLength, x, y);
}

void NBitmapCanvas::putMonoPixels16(const void* mask, uint16_t setColor, uint16_t clearColor, int64_t width,
    int64_t height, int64_t maskLength, int64_t x, int64_t y)
{
    putMono(static_cast<const uint8_t*>(mask), setColor, clearColor, width, height, maskLength, x, y);
}

// Draws the pixels whose mask bit is set, each with the next colour of a packed list that has no
// entries for clear bits. consumed tells the caller how many entries were passed, so it can find
// what follows the colours.
template <class Convert>
void NBitmapCanvas::putMasked(const uint8_t* mask, int64_t width, int64_t height, int64_t maskLength, int64_t x,
    int64_t y, Convert colorAt, int64_t* consumed)
{
    Surface surface;
    int64_t used = 0;
    if (surfaceOf(m_bitmap, surface)) {
        forEachMaskBit(mask, width, height, maskLength, [&](int64_t r, int64_t c, bool bit) {
            if (!bit)
                return;
            // The colour is taken before clipping, so pixels outside the bitmap use up theirs too
            // and the rest stay in step. With bits 1, 0, 1 at x = -1, colour 0 is dropped, colour
            // 1 lands in column 1 and used ends at 2. The list must hold an entry for every set
            // bit visited.
            uint32_t pixel = colorAt(used++, surface.format);
            Wide px = Wide(x) + c, py = Wide(y) + r;
            if (px >= 0 && py >= 0 && px < surface.width && py < surface.height)
                storePixel(surface, surface.pixel(int64_t(px), int64_t(py)), pixel);
        });
    }
    // Written on every path: an unusable bitmap or a null mask reports 0.
    if (consumed != nullptr)
        *consumed = used;
}

void NBitmapCanvas::putMaskedPixels8(const void* mask, const uint8_t* colors, int64_t width, int64_t height,
    int64_t maskLength, int64_t x, int64_t y, int64_t* consumed)
{
    auto colorAt = [&](int64_t i, int32_t format) { return bgr233PixelForSurface(colors[i], format); };
    // A null colour list is passed on as a null mask, so nothing is visited and colorAt never
    // reads the list.
    putMasked(static_cast<const uint8_t*>(colors != nullptr ? mask : nullptr), width, height, maskLength, x, y, colorAt,
        consumed);
}

void NBitmapCanvas::putMaskedPixels32(const void* mask, const uint32_t* colors, int64_t width, int64_t height,
    int64_t maskLength, int64_t x, int64_t y, int64_t* consumed)
{
    auto colorAt = [&](int64_t i, int32_t format) {
        // The listed colours are RGBA32 and are brought into the bitmap's format one at a time.
        return colorForSurface(load32(reinterpret_cast<const uint8_t*>(colors + i)), format);
    };
    putMasked(static_cast<const uint8_t*>(colors != nullptr ? mask : nullptr), width, height, maskLength, x, y, colorAt,
        consumed);
}

// ---- Copies between and inside bitmaps

void NBitmapCanvas::drawBitmap(NBitmap* source, int64_t x, int64_t y)
{
    if (source == nullptr)
        return;
    NIntSize size = source->size();
    // Both rectangles have the source's size, so this takes the unscaled path, which also converts
    // between formats.
    drawBitmapRect(source, { 0, 0, size.width, size.height }, { x, y, size.width, size.height });
}

void NBitmapCanvas::drawBitmapRect(NBitmap* source, const NIntRect& from, const NIntRect& to)
{
    Surface surface, image;
    if (!surfaceOf(m_bitmap, surface) || !surfaceOf(source, image))
        return;
    // Equal sizes are copied row by row with conversion. Other sizes are scaled with bilinear
    // blending further down, and there both bitmaps must share one format.
    if (from.width == to.width && from.height == to.height) {
        Block block = placeBlock(to.x, to.y, to.width, to.height, source->bottomUp(), surface.width, surface.height);
        // The block has been clipped to the target only; from may still reach outside the source,
        // and those pixels are dropped so that the target keeps its own there.
        keepSourceInside(block, from.x, from.y, image.width, image.height);
        if (block.empty())
            return;
        forEachRow(surface, block, [&](int64_t r, uint8_t* row) {
            convertRow(
                image.format, surface.format, image.pixel(from.x + block.col0, from.y + r), row, block.columns());
        });
        return;
    }
    if (image.format != surface.format || to.width < 1 || to.height < 1 || from.width < 1 || from.height < 1
        || !withinScaleLimits(from) || !withinScaleLimits(to))
        return;

    int64_t n = to.width;
    // Source columns advanced per target column, in 16.16 fixed point, with the first column of
    // each side aligned. From 3 columns to 5 it is 2 x 65536 / 4 = 32768, so target column 1 lies
    // halfway between source columns 0 and 1. A single column would divide by zero and gets step
    // 0.
    int64_t step = n == 1 ? 0 : ((from.width - 1) * 65536) / (n - 1);
    // The target range is clipped here, but i and j below are still counted from to.x and to.y, so
    // clipping does not change the scale.
    int64_t firstX = std::max<int64_t>(to.x, 0), endX = std::min<int64_t>(to.x + to.width, surface.width);
    int64_t firstY = std::max<int64_t>(to.y, 0), endY = std::min<int64_t>(to.y + to.height, surface.height);
    auto sourceInside = [&](int64_t column) { return column >= 0 && column < image.width; };
    // Mixes two pixels in the format that both bitmaps share; the result is again a stored pixel,
    // so it can be fed into the vertical blend.
    auto blend = [&](uint32_t a, uint32_t b, uint32_t f) -> uint32_t {
        if (!image.is16Bit())
            return blend32(a, b, f);
        return image.format == kNBitmapFormatRGB565 ? blend565(a, b, f) : blend555(a, b, f);
    };
    auto load = [&](const uint8_t* row, int64_t column) -> uint32_t {
        const uint8_t* at = row + column * image.bytesPerPixel;
        return image.is16Bit() ? load16(at) : load32(at);
    };

    for (int64_t y = firstY; y < endY; ++y) {
        int64_t j = y - to.y;
        // The source row carries eight fraction bits. From 3 rows to 5, j = 1 gives 256 x 2 / 4 =
        // 128, half a row past from.y. A target one row high takes the first source row and avoids
        // the division by zero.
        int64_t sy = from.y * 256 + (to.height < 2 ? 0 : (j * 256 * (from.height - 1)) / (to.height - 1));
        int64_t k = sy >> 8;
        // The eight-bit fraction is raised to the 65536 scale of the blend functions: 128 becomes
        // 32768, one half.
        uint32_t vertical = uint32_t((sy & 255) << 8);
        // Rows whose source lies outside the image are skipped, and the target keeps its pixels
        // there. The horizontal tests do the same per column.
        if (k < 0 || k >= image.height)
            continue;
        const uint8_t* top = image.data + k * image.stride;
        // The image's last row has nothing below it, so the vertical blend is left out there.
        const uint8_t* bottom = k + 1 < image.height ? top + image.stride : nullptr;
        for (int64_t x = firstX; x < endX; ++x) {
            int64_t i = x - to.x;
            uint32_t pixel;
            if (i < n - 1) {
                int64_t a = i * step;
                int64_t column = from.x + (a >> 16);
                uint32_t f = uint32_t(a & 0xFFFF);
                // At weight 0 the right neighbour adds nothing and is not read: a one-column source
                // at the bitmap's right edge has none.
                int64_t right = f == 0 ? column : column + 1;
                if (!sourceInside(column) || !sourceInside(right))
                    continue;
                // The two neighbours in a row are mixed first, then the mixed rows are blended
                // downwards, which takes three blends per pixel.
                pixel = blend(load(top, column), load(top, right), f);
                if (bottom != nullptr)
                    pixel = blend(pixel, blend(load(bottom, column), load(bottom, right), f), vertical);
            } else {
                // The last target column reads a single source column and blends only downwards,
                // so it never asks for a right neighbour.
                int64_t column = from.x + (((n - 1) * step) >> 16);
                if (!sourceInside(column))
                    continue;
                pixel = load(top, column);
                if (bottom != nullptr)
                    pixel = blend(pixel, load(bottom, column), vertical);
            }
            storePixel(surface, surface.pixel(x, y), pixel);
        }
    }
}

void NBitmapCanvas::drawStretchedBitmap(
    NBitmap* source, double left, double top, double middleWidth, double middleHeight)
{
    Surface surface, image;
    if (!surfaceOf(m_bitmap, surface) || !surfaceOf(source, image))
        return;
    int64_t sw = image.width, sh = image.height, w = surface.width, h = surface.height;
    int64_t borderLeft, borderTop, repeatW, repeatH, lastMiddleCol, lastMiddleRow;
    if (!truncated(left * sw, borderLeft) || !truncated(top * sh, borderTop) || !truncated(middleWidth * sw, repeatW)
        || !truncated(middleHeight * sh, repeatH)
        || !truncated(double(w - borderLeft) - (left + middleWidth) * sw, lastMiddleCol)
        || !truncated(double(h - borderTop) - (top + middleHeight) * sh, lastMiddleRow))
        return;
    // A middle band thinner than a pixel truncates to 0; it counts as 1 because cycle takes a
    // remainder by it.
    repeatW = repeatW == 0 ? 1 : repeatW;
    repeatH = repeatH == 0 ? 1 : repeatH;
    // The floored remainder keeps negative repeats (negative fractions) inside their cycle.
    auto cycle = [](int64_t v, int64_t m) { return ((v % m) + m) % m; };
    int64_t e = lastMiddleCol + borderLeft;
    int64_t b = lastMiddleRow + borderTop;
    auto sourceColumn = [&](int64_t c) {
        if (c < borderLeft)
            return c;
        if (c <= e)
            return borderLeft + cycle(c - borderLeft, repeatW);
        return borderLeft + repeatW + (c - e - 1);
    };
    auto sourceRow = [&](int64_t r) {
        if (r < borderTop)
            return r;
        if (r == borderTop || r == b)
            return borderTop + repeatH - 1;
        if (r < b)
            return borderTop + cycle(r - borderTop - 1, repeatH);
        return borderTop + repeatH + (r - b - 1);
    };
    // The column mapping is the same for every row, so it is worked out once. -1 marks target
    // columns that have no source pixel and are left untouched.
    std::vector<int64_t> columns(size_t(w), -1);
    for (int64_t c = 0; c < w; ++c) {
        int64_t s = sourceColumn(c);
        columns[size_t(c)] = s >= 0 && s < sw ? s : -1;
    }
    int64_t copied = std::min(image.bytesPerPixel, surface.bytesPerPixel);
    bool widen = surface.bytesPerPixel > image.bytesPerPixel;
    for (int64_t r = 0; r < h; ++r) {
        int64_t s = sourceRow(r);
        // Rows without a source row are likewise left as they are.
        if (s < 0 || s >= sh)
            continue;
        for (int64_t c = 0; c < w; ++c) {
            if (columns[size_t(c)] < 0)
                continue;
            uint8_t* out = surface.pixel(c, r);
            std::memcpy(out, image.pixel(columns[size_t(c)], s), size_t(copied));
            if (widen)
                out[surface.bytesPerPixel - 1] = 255;
        }
    }
}

void NBitmapCanvas::drawBitmapBlended(NBitmap* source, int64_t x, int64_t y, bool premultiplied)
{
    Surface surface, image;
    if (!surfaceOf(m_bitmap, surface) || !surfaceOf(source, image))
        return;
    Block block = placeBlock(x, y, image.width, image.height, false, surface.width, surface.height);
    if (block.empty())
        return;
    int64_t n = std::min(image.bytesPerPixel, surface.bytesPerPixel);
    forEachRow(surface, block, [&](int64_t r, uint8_t* row) {
        const uint8_t* in = image.pixel(block.col0, r);
        for (int64_t i = 0; i < block.columns(); ++i) {
            const uint8_t* s = in + i * image.bytesPerPixel;
            uint8_t* d = row + i * surface.bytesPerPixel;
            // The alpha is read from the last byte of the source pixel, which is byte 3 in the
            // 32-bit formats.
            double a = s[image.bytesPerPixel - 1] / 255.0;
            // Premultiplied colours already contain their alpha, and weighting them again would
            // darken them. Plain ones are weighted here: alpha 128, source 100 over 200 gives 50.2
            // + 99.6, stored as 149.
            double sourceWeight = premultiplied ? 1.0 : a;
            for (int64_t byte = 0; byte < n; ++byte) {
                // Premultiplied sources whose colour exceeds their alpha saturate instead of wrapping.
                double v = (1.0 - a) * d[byte] + sourceWeight * s[byte];
                d[byte] = uint8_t(std::min(v, 255.0));
            }
        }
    });
}

void NBitmapCanvas::copyRect(const NIntRect& from, int64_t toX, int64_t toY)
{
    Surface surface;
    if (!surfaceOf(m_bitmap, surface))
        return;
    Block block = placeBlock(toX, toY, from.width, from.height, false, surface.width, surface.height);
    // Source and target are the same bitmap and are clipped one after the other, so a row or
    // column is copied only when both of its ends are inside.
    keepSourceInside(block, from.x, from.y, surface.width, surface.height);
    if (block.empty())
        return;
    size_t rowBytes = size_t(block.columns() * surface.bytesPerPixel);
    int64_t sourceCol = from.x + block.col0;
    // Rows moving up are copied top first, rows moving down bottom first; memmove handles a row
    // moving sideways over itself, so the result is that of copying from a snapshot.
    bool topFirst = from.y + block.row0 >= block.destinationRow0;
    for (int64_t n = 0; n < block.row1 - block.row0; ++n) {
        int64_t r = topFirst ? block.row0 + n : block.row1 - 1 - n;
        std::memmove(surface.pixel(block.destinationCol0, block.destinationRow0 + (r - block.row0)),
            surface.pixel(sourceCol, from.y + r), rowBytes);
    }
}

void NBitmapCanvas::copyTile8x8(int64_t x1, int64_t y1, int64_t x2, int64_t y2)
{
    // Tiles that cross an edge are trimmed by copyRect, as any other rectangle.
    copyRect({ x1, y1, 8, 8 }, x2, y2);
}

// ---- Reading back

void NBitmapCanvas::readBlock(int32_t pixelFormat, const NIntRect& rect, uint8_t* destination, int64_t stride)
{
    Surface surface;
    if (destination == nullptr || !surfaceOf(m_bitmap, surface))
        return;
    Block block = placeBlock(rect.x, rect.y, rect.width, rect.height, false, surface.width, surface.height);
    if (block.empty())
        return;
    // Pixels of the bitmap's own width are copied unchanged, whatever their order.
    int32_t to = NBitmapFormatIs16Bit(pixelFormat) == surface.is16Bit() ? surface.format : pixelFormat;
    int64_t outBytesPerPixel = NBitmapFormatBytesPerPixel(to);
    // Here forEachRow walks the rows to read from, and the caller's memory is the target. A
    // clipped pixel keeps its place: with rect.x = -2 the writing starts at column 2 of each
    // output row, and the bytes of the pixels outside are left untouched. Callers who need them
    // defined must fill the memory first, as copySubBitmap does.
    forEachRow(surface, block, [&](int64_t r, uint8_t* row) {
        convertRow(surface.format, to, row, destination + r * stride + block.col0 * outBytesPerPixel, block.columns());
    });
}

void NBitmapCanvas::readPixelsRGBA32(const NIntRect& rect, void* destination, int64_t stride)
{
    readBlock(kNBitmapFormatRGBA32, rect, static_cast<uint8_t*>(destination), stride);
}

void NBitmapCanvas::readPixelsBGRA32(const NIntRect& rect, void* destination, int64_t stride)
{
    readBlock(kNBitmapFormatBGRA32, rect, static_cast<uint8_t*>(destination), stride);
}

void NBitmapCanvas::readPixelsRGB565(const NIntRect& rect, void* destination, int64_t stride)
{
    readBlock(kNBitmapFormatRGB565, rect, static_cast<uint8_t*>(destination), stride);
}

void NBitmapCanvas::readPixelsRGB555(const NIntRect& rect, void* destination, int64_t stride)
{
    readBlock(kNBitmapFormatRGB555, rect, static_cast<uint8_t*>(destination), stride);
}

NSmartPtr<NBitmapGeneric> NBitmapCanvas::copySubBitmap(const NIntRect& rect)
{
    if (m_bitmap == nullptr)
        return nullptr;
    int32_t format = m_bitmap->format();
    auto result = NBitmapGeneric::bitmapWithFormat(format);
    // A refused size or a failed allocation returns the empty bitmap, not null; null is returned
    // only when the canvas has no bitmap.
    if (result->setSize(rect.width, rect.height) != kNResultOK)
        return result;
    NIntSize size = m_bitmap->size();
    // Comparing with size - rect avoids the sum x + width, which could overflow for an extreme x.
    // The width and height are already known to be positive and within the maximum, because
    // setSize accepted them.
    bool inside
        = rect.x >= 0 && rect.y >= 0 && rect.x <= size.width - rect.width && rect.y <= size.height - rect.height;
    // readBlock leaves pixels outside the bitmap unwritten and the new buffer comes uncleared, so
    // it is zeroed when rect reaches outside. When rect is inside, all its pixels get written and
    // the clearing is saved.
    if (!inside)
        std::memset(result->data(), 0, size_t(result->byteSize()));
    readBlock(format, rect, result->data(), result->bytesPerRow());
    return result;
}

void NBitmapCanvas::setAlphaFromMask(const void* mask, int64_t maskStride, int64_t width, int64_t height)
{
    Surface surface;
    if (mask == nullptr || !surfaceOf(m_bitmap, surface) || surface.is16Bit())
        return;
    auto* bits = static_cast<const uint8_t*>(mask);
    // The mask is laid over the bitmap from its top-left corner; pixels beyond either extent keep
    // their alpha.
    int64_t columns = std::min(width, surface.width);
    int64_t rows = std::min(height, surface.height);
    for (int64_t r = 0; r < rows; ++r) {
        const uint8_t* in = bits + r * maskStride;
        uint8_t* out = surface.pixel(0, r);
        // Only byte 3 changes, to fully opaque or fully transparent. The highest bit of a mask
        // byte is the leftmost pixel, and each mask row starts at a multiple of maskStride.
        for (int64_t c = 0; c < columns; ++c)
            out[4 * c + 3] = ((in[c / 8] >> (7 - c % 8)) & 1) != 0 ? 255 : 0;
    }
}

// ---- Drawing and text, forwarded

void NBitmapCanvas::setFillColor(NColor* color)
{
    // Without a drawing interface the forwarded calls do nothing, so the same drawing code can run
    // on a canvas over plain memory, where only the pixel methods take effect.
    if (m_drawing)
        m_drawing->setFillColor(color);
}

void NBitmapCanvas::setStrokeColor(NColor* color)
{
    if (m_drawing)
        m_drawing->setStrokeColor(color);
}

void NBitmapCanvas::setTextColor(NColor* color)
{
    if (m_drawing)
        m_drawing->setTextColor(color);
}

void NBitmapCanvas::setTextOption(bool option)
{
    if (m_drawing)
        m_drawing->setTextOption(option);
}

void NBitmapCanvas::setLineWidth(float width)
{
    if (m_drawing)
        m_drawing->setLineWidth(width);
}

void NBitmapCanvas::setLineDash(const float* lengths, int32_t count)
{
    if (m_drawing)
        m_drawing->setLineDash(lengths, count);
}

void NBitmapCanvas::setTransform(const NGLMatrix4& transform)
{
    // Affects only the forwarded drawing; the fills, blits and copies above write at plain pixel
    // coordinates.
    if (m_drawing)
        m_drawing->setTransform(transform);
}

void NBitmapCanvas::drawCircle(float cx, float cy, float radius)
{
    if (m_drawing)
        m_drawing->drawCircle(cx, cy, radius);
}

void NBitmapCanvas::fillCircle(float cx, float cy, float radius)
{
    if (m_drawing)
        m_drawing->fillCircle(cx, cy, radius);
}

void NBitmapCanvas::strokeCircle(float cx, float cy, float radius)
{
    if (m_drawing)
        m_drawing->strokeCircle(cx, cy, radius);
}

void NBitmapCanvas::drawLine(float x1, float y1, float x2, float y2)
{
    if (m_drawing)
        m_drawing->drawLine(x1, y1, x2, y2);
}

void NBitmapCanvas::strokeArc(int32_t clockwise, float cx, float cy, float radius, float start, float end)
{
    if (m_drawing)
        m_drawing->strokeArc(clockwise, cx, cy, radius, start, end);
}

void NBitmapCanvas::drawRect(const NRect& rect)
{
    if (m_drawing)
        m_drawing->drawRect(rect);
}

void NBitmapCanvas::fillRectShape(const NRect& rect)
{
    // Forwards to the interface's fillRect, using the fill colour set there. The canvas's own
    // fillRect is a different operation: it writes a given colour word into the pixels directly.
    if (m_drawing)
        m_drawing->fillRect(rect);
}

void NBitmapCanvas::strokeRect(const NRect& rect)
{
    if (m_drawing)
        m_drawing->strokeRect(rect);
}

void NBitmapCanvas::fillRoundedRect(const NRect& rect, float radius)
{
    if (m_drawing)
        m_drawing->fillRoundedRect(rect, radius);
}

void NBitmapCanvas::strokeRoundedRect(const NRect& rect, float radius)
{
    if (m_drawing)
        m_drawing->strokeRoundedRect(rect, radius);
}

void NBitmapCanvas::moveTo(float x, float y)
{
    if (m_drawing)
        m_drawing->moveTo(x, y);
}

void NBitmapCanvas::lineTo(float x, float y)
{
    if (m_drawing)
        m_drawing->lineTo(x, y);
}

void NBitmapCanvas::addCircle(float cx, float cy, float radius)
{
    if (m_drawing)
        m_drawing->addCircle(cx, cy, radius);
}

void NBitmapCanvas::addRect(const NRect& rect)
{
    if (m_drawing)
        m_drawing->addRect(rect);
}

void NBitmapCanvas::addRoundedRect(const NRect& rect, float radius)
{
    if (m_drawing)
        m_drawing->addRoundedRect(rect, radius);
}

void NBitmapCanvas::addArc(int32_t clockwise, float cx, float cy, float radius, float start, float end)
{
    if (m_drawing)
        m_drawing->addArc(clockwise, cx, cy, radius, start, end);
}

void NBitmapCanvas::closePath()
{
    if (m_drawing)
        m_drawing->closePath();
}

void NBitmapCanvas::fillPath()
{
    if (m_drawing)
        m_drawing->fillPath();
}

void NBitmapCanvas::fillPathWithGradient(const NPoint& start, const NPoint& end, NArray* colors, const float* locations)
{
    if (m_drawing)
        m_drawing->fillPathWithGradient(start, end, colors, locations);
}

void NBitmapCanvas::strokePath()
{
    if (m_drawing)
        m_drawing->strokePath();
}

void NBitmapCanvas::clearPath()
{
    if (m_drawing)
        m_drawing->clearPath();
}

void NBitmapCanvas::drawTextInRect(
    NString* text, NFont* font, int32_t alignment, int32_t lineBreakMode, const NRect& rect)
{
    if (m_drawing)
        m_drawing->drawTextInRect(text, font, alignment, lineBreakMode, rect);
}

void NBitmapCanvas::drawText(NString* text, NFont* font, float x, float y)
{
    if (m_drawing)
        m_drawing->drawText(text, font, x, y);
}

NSize NBitmapCanvas::measureText(NString* text, NFont* font, int32_t lineBreakMode, double maxWidth, double maxHeight)
{
    // A canvas without the interface measures everything as zero size, so layout code has to cope
    // with empty extents.
    return m_drawing ? m_drawing->measureText(text, font, lineBreakMode, maxWidth, maxHeight) : NSize {};
}

NSize NBitmapCanvas::measureTextUnbounded(NString* text, NFont* font)
{
    // Mode 0 clips instead of wrapping, and the limits are far larger than the maximum bitmap
    // side.
    return measureText(text, font, 0, 1000000.0, 1000000.0);
}

NRect NBitmapCanvas::textBounds(NString* text, NFont* font)
{
    return m_drawing ? m_drawing->textBounds(text, font) : NRect {};
}

void NBitmapCanvas::glyphWidths(NString* text, NFont* font, std::vector<double>& widths)
{
    // Without the interface the vector keeps what it held; it is not emptied.
    if (m_drawing)
        m_drawing->glyphWidths(text, font, widths);
}

void NBitmapCanvas::characterMetrics(uint16_t character, NFont* font, uint32_t* first, float* width, uint32_t* third)
{
    // Without the interface the three outputs are not written, so callers should initialise them.
    if (m_drawing)
        m_drawing->characterMetrics(character, font, first, width, third);
}

// Draws the runs from left to right on one line, starting at x, each with its own font and
// colours. The fill and text colours set for the runs stay set in the drawing interface
// afterwards.
void NBitmapCanvas::drawAttributedText(NAttributedString* text, float x, float y)
{
    if (!m_drawing || text == nullptr || text->string() == nullptr)
        return;
    auto fontKey = NString::stringWithUTF8String("NSFont");
    auto foregroundKey = NString::stringWithUTF8String("CTForegroundColor");
    auto backgroundKey = NString::stringWithUTF8String("CTBackgroundColor");
    NSmartPtr<NString> whole = text->string();
    std::vector<double> widths;
    // The pen is kept in double and advanced by unrounded widths, so rounding errors do not build
    // up over many runs.
    double penX = x;
    for (uint64_t i = 0; i < text->runCount(); ++i) {
        NRange range = text->runAt(i);
        // The attributes at the run's first character stand for the whole run.
        auto attributes = text->attributesAtIndex(range.location, nullptr);
        auto font = attributes ? attributes->objectForKeyAs<NFont>(fontKey) : nullptr;
        // A run without a font can't be measured, so it is skipped and the pen stays where it was.
        // The range test keeps substringWithRange inside the string.
        if (!font || range.length == 0 || range.location + range.length > whole->length())
            continue;
        auto runText = whole->substringWithRange(range.location, range.length);
        double width = 0;
        double lineHeight = 0;
        // With a fixed pitch the width is a multiplication, and the glyphs need not be measured:
        // 12 characters of 7.5 give 90.
        if (font->fixedPitch()) {
            width = font->characterWidth() * double(range.length);
            lineHeight = font->lineHeight();
        } else {
            m_drawing->glyphWidths(runText, font, widths);
            for (double w : widths)
                width += w;
            // For example, a cap height of 9.4 and a descent of 2.6 give 14.6, rounded to 15.
            lineHeight = std::round(double(font->capHeight()) + 2 * double(font->descent()));
        }
        // The background goes first so that the text lies on top of it. Its edges are rounded to
        // whole pixels: with y = 100 and a cap height of 9.4 the box starts at row 90.
        if (auto background = attributes->objectForKeyAs<NColor>(backgroundKey)) {
            m_drawing->setFillColor(background);
            m_drawing->fillRect({ std::round(penX), std::round(double(y) - std::ceil(double(font->capHeight()))),
                std::ceil(width), std::round(lineHeight) });
        }
        // A run without a foreground colour draws no text but still takes up its width, so later
        // runs keep their places.
        if (auto foreground = attributes->objectForKeyAs<NColor>(foregroundKey)) {
            m_drawing->setTextColor(foreground);
            m_drawing->drawText(runText, font, float(penX), y);
        }
        penX += width;
    }
}
