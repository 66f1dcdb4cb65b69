// The drawing-order parser: primary orders with their field flags, bounds and delta coordinates, the secondary
// cache orders and the alternate secondary orders the client accepts.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "CvShared/core/NLogger.h"
#include "rdp/core/bytereader.h"
#include "rdp/core/update.h"

namespace {

const char* const kTag = "orders";

// The two lowest bits of an order's first byte pick its class: without ORDER_STANDARD it is
// alternate secondary and the upper six bits are its type, with both bits it is secondary,
// otherwise primary. The remaining constants have their meaning for primary orders only.
constexpr uint8_t ORDER_STANDARD = 0x01;
constexpr uint8_t ORDER_SECONDARY = 0x02;
constexpr uint8_t ORDER_BOUNDS = 0x04;
constexpr uint8_t ORDER_TYPE_CHANGE = 0x08;
constexpr uint8_t ORDER_DELTA_COORDINATES = 0x10;
constexpr uint8_t ORDER_ZERO_BOUNDS_DELTAS = 0x20;
// The two zero-field bits are read together as a number from 0 to 3: how many of the highest
// field-flag bytes were left out because they were zero.
constexpr uint8_t ORDER_ZERO_FIELD_BYTE_BIT0 = 0x40;
constexpr uint8_t ORDER_ZERO_FIELD_BYTE_BIT1 = 0x80;

// Compared with the first byte shifted right by two, so a window order starts with the byte 0x2E:
// 0x0B in the upper six bits and ORDER_SECONDARY below.
constexpr uint8_t ORDER_TYPE_WINDOW = 0x0B;

// The ten glyph caches and 64 brush entries the client announces: orders naming others are broken.
constexpr uint32_t kGlyphCaches = 10;
constexpr uint32_t kBrushCacheEntries = 64;

// Field-flag bytes per primary order type (0: not a primary order the client takes).
uint8_t fieldBytes(uint8_t type)
{
    // The count is fixed for each type and cannot always be derived from the number of fields:
    // MEM3BLT reads 16 fields, which would fit two bytes, yet takes three. A type added here also
    // needs its case in recvPrimaryOrder and its name in rdp_primary_order_name.
    switch (type) {
    case ORDER_TYPE_DSTBLT:
    case ORDER_TYPE_SCRBLT:
    case ORDER_TYPE_DRAW_NINE_GRID:
    case ORDER_TYPE_MULTI_DRAW_NINE_GRID:
    case ORDER_TYPE_OPAQUE_RECT:
    case ORDER_TYPE_SAVE_BITMAP:
    case ORDER_TYPE_MULTI_DSTBLT:
    case ORDER_TYPE_POLYGON_SC:
    case ORDER_TYPE_POLYLINE:
    case ORDER_TYPE_ELLIPSE_SC:
        return 1;
    case ORDER_TYPE_PATBLT:
    case ORDER_TYPE_LINE_TO:
    case ORDER_TYPE_MEMBLT:
    case ORDER_TYPE_MULTI_PATBLT:
    case ORDER_TYPE_MULTI_SCRBLT:
    case ORDER_TYPE_MULTI_OPAQUE_RECT:
    case ORDER_TYPE_FAST_INDEX:
    case ORDER_TYPE_POLYGON_CB:
    case ORDER_TYPE_FAST_GLYPH:
    case ORDER_TYPE_ELLIPSE_CB:
        return 2;
    case ORDER_TYPE_MEM3BLT:
    case ORDER_TYPE_GLYPH_INDEX:
        return 3;
    default:
        return 0;
    }
}

// A field reader bound to one order's field flags and coordinate mode.
struct Fields {
    // Shared with the caller by reference, so counted lists read straight from the reader stay in
    // step with the fields around them.
    RdpByteReader& r;
    uint32_t flags;
    bool delta;
    // Number of the next field. The calls on this struct must follow the wire order of the fields
    // exactly, because one call too many or too few shifts the flags of everything after it.
    int index = 0;

    // Uses up one flag whether or not the field is present. Where it returns false the caller
    // leaves the value alone, and so the value of the previous order of that type stays in force.
    bool next() { return (flags >> index++) & 1; }
    // In delta mode the field is a signed byte added to the kept value: kept 100 and byte 0xFB
    // give 95. Otherwise it is a 16-bit value that replaces it.
    void coord(int32_t& v)
    {
        if (next())
            v = delta ? v + r.i8() : r.i16();
    }
    void i16(int32_t& v)
    {
        if (next())
            v = r.i16();
    }
    void u8(uint32_t& v)
    {
        if (next())
            v = r.u8();
    }
    void u16(uint32_t& v)
    {
        if (next())
            v = r.u16();
    }
    void u32(uint32_t& v)
    {
        if (next())
            v = r.u32();
    }
    void color(uint32_t& v)
    {
        if (next())
            v = r.u24();
    }
    // One colour byte into byte n of v (OpaqueRect's red, green and blue fields).
    void colorByte(uint32_t& v, int n)
    {
        // Clears and replaces byte n alone, so an order can change one component: 0x112233 with n
        // = 1 and byte 0xAA becomes 0x11AA33.
        if (next())
            v = (v & ~(0xFFu << (8 * n))) | uint32_t(r.u8()) << (8 * n);
    }
    // Takes five flags in every case: x, y, style, hatch and the rest of the pattern. The fields
    // derived from them are rebuilt on each call, even when no flag was set, since the record is
    // kept between orders.
    void brush(RdpBrush& b)
    {
        if (next())
            b.x = r.i8();
        if (next())
            b.y = r.i8();
        if (next())
            b.style = r.u8();
        if (next())
            b.hatch = r.u8();
        if (b.style & 0x80) { // cached brush: hatch is the cache index
            // Depth by the low three bits of the style, where 0 marks a code without a depth;
            // those fall back to 1 bpp. Style 0x83 therefore means a cached brush of 8 bpp.
            static const uint8_t kBpp[8] = { 0, 1, 0, 8, 16, 24, 32, 0 };
            b.index = b.hatch;
            b.bpp = kBpp[b.style & 0x07] != 0 ? kBpp[b.style & 0x07] : 1;
        } else {
            b.bpp = 1;
        }
        // The pattern has eight bytes but only seven travel here, into slots 1 to 7; the first row
        // is the hatch byte, which has a flag of its own.
        if (next()) {
            const uint8_t* extra = r.take(7);
            if (extra != nullptr)
                for (int i = 0; i < 7; ++i)
                    b.p8x8[i + 1] = extra[i];
        }
        // Done outside the branch above because hatch can change in an order that does not resend
        // the other seven bytes.
        b.p8x8[0] = uint8_t(b.hatch);
        // Points into this very record, so a copied brush would still refer to the pattern of the
        // original until its data is set again.
        b.data = b.p8x8;
    }
    void skipField() { ++index; }
};

// The value of a delta-encoded field: one byte for -64..63, two for -16384..16383.
int32_t deltaValue(RdpByteReader& r)
{
    // Bit 0x80 announces a second byte and bit 0x40 is the sign, extended in two's complement.
    // 0x05 is 5, 0x7F is -1, the pair 0x81 0x00 is 256 and the pair 0xFF 0xFE is -2. The sign must
    // be extended before the shift so that the second byte only fills the low bits.
    const uint8_t first = r.u8();
    int32_t value;
    if (first & 0x40)
        value = int32_t(first | ~0x3F);
    else
        value = first & 0x3F;
    if (first & 0x80)
        value = (value << 8) | r.u8();
    return value;
}

// A coded delta list of rectangles into slots 1..count; false past the 45-entry limit or the data.
bool deltaRects(RdpByteReader& r, uint32_t count, uint32_t cbData, DELTA_RECT* rects)
{
    // Checked before anything is written: the array has one slot more than the limit, since slot 0
    // is the predecessor of the first rectangle.
    if (count > kMaxDeltaRects)
        return false;
    // The outer reader advances by the declared length, whatever the list really uses, so the
    // field after the list is found even if bytes are left over. The inner reader keeps the
    // decoding from running past the list.
    const uint8_t* data = r.take(cbData);
    if (data == nullptr)
        return false;
    RdpByteReader d(data, cbData);
    // Four flag bits for each rectangle, two rectangles to a byte, rounded up: 5 rectangles need 3
    // bytes. All these bytes come before the first coordinate.
    const size_t zeroBytes = (count + 1) / 2;
    const uint8_t* zero = d.take(zeroBytes);
    if (zero == nullptr && count > 0)
        return false;
    // Gives the first rectangle a zero predecessor. Clearing the whole array also means that a
    // later order which raises the count without sending a list meets zero rectangles beyond the
    // old count and not stale ones.
    std::memset(rects, 0, sizeof(DELTA_RECT) * (kMaxDeltaRects + 1));
    for (uint32_t i = 0; i < count; ++i) {
        // Even entries use the high half of the byte, odd ones the low half moved up, so the same
        // masks serve both. With the byte 0x03 the first rectangle reads all four values, while
        // the second reads left and top and repeats the width and height.
        const uint8_t bits = uint8_t(i % 2 == 0 ? zero[i / 2] : zero[i / 2] << 4);
        DELTA_RECT& rect = rects[i + 1];
        const DELTA_RECT& previous = rects[i];
        // A set bit means no value was sent. Left and top add up from one rectangle to the next
        // (10 and a delta of 5 give 15), while width and height are full values that a set bit
        // copies from the previous rectangle. The read order left, top, width, height is that of
        // the wire.
        rect.left = previous.left + ((bits & 0x80) ? 0 : deltaValue(d));
        rect.top = previous.top + ((bits & 0x40) ? 0 : deltaValue(d));
        rect.width = (bits & 0x20) ? previous.width : deltaValue(d);
        rect.height = (bits & 0x10) ? previous.height : deltaValue(d);
    }
    return d.ok;
}

// A coded delta list of points (deltas from the previous point); false past the 32-entry limit or the data.
bool deltaPoints(RdpByteReader& r, uint32_t count, uint32_t cbData, DELTA_POINT* points)
{
    if (count > kMaxDeltaPoints)
        return false;
    const uint8_t* data = r.take(cbData);
    if (data == nullptr)
        return false;
    RdpByteReader d(data, cbData);
    // Two flag bits for each point, four points to a byte, rounded up: 5 points need 2 bytes.
    const size_t zeroBytes = (count + 3) / 4;
    const uint8_t* zero = d.take(zeroBytes);
    if (zero == nullptr && count > 0)
        return false;
    std::memset(points, 0, sizeof(DELTA_POINT) * kMaxDeltaPoints);
    for (uint32_t i = 0; i < count; ++i) {
        // Moves the pair of this point to the top of the byte. For the byte 0x10 and i = 1 the
        // shift by 2 gives 0x40, so the point reads x and has a y delta of zero.
        const uint8_t bits = uint8_t(zero[i / 4] << (2 * (i % 4)));
        // Unlike the rectangles, points are stored as the deltas themselves and are not summed
        // here; whoever draws them has to add them up from the start point.
        points[i].x = (bits & 0x80) ? 0 : deltaValue(d);
        points[i].y = (bits & 0x40) ? 0 : deltaValue(d);
    }
    return d.ok;
}

// Reads a length byte and that many bytes, so data must have room for 255. When the field is
// absent, both the length and the bytes of the previous order stay.
void variableBytes(Fields& f, uint32_t& cbData, uint8_t* data)
{
    if (!f.next())
        return;
    cbData = f.r.u8();
    const uint8_t* bytes = f.r.take(cbData);
    if (bytes != nullptr)
        std::memcpy(data, bytes, cbData);
}

// Bit 0x80 of the first byte announces a second one, giving 0 to 32767: 0x05 is 5 and the pair
// 0x81 0x2C is 300.
uint32_t twoByteUnsigned(RdpByteReader& r)
{
    const uint8_t first = r.u8();
    return (first & 0x80) ? uint32_t((first & 0x7F) << 8 | r.u8()) : first;
}

// Sign and magnitude, from -16383 to 16383, and not interchangeable with deltaValue: the byte 0x41
// is -1 here but -63 there.
int32_t twoByteSigned(RdpByteReader& r)
{
    const uint8_t first = r.u8();
    int32_t value = first & 0x3F;
    if (first & 0x80)
        value = value << 8 | r.u8();
    return (first & 0x40) ? -value : value;
}

// The top two bits of the first byte say how many bytes follow, high byte first, and its low six
// bits start the value. The pair 0x41 0x00 is 256, and the largest value has 30 bits.
uint32_t fourByteUnsigned(RdpByteReader& r)
{
    const uint8_t first = r.u8();
    uint32_t value = first & 0x3F;
    for (int i = 0; i < (first >> 6); ++i)
        value = value << 8 | r.u8();
    return value;
}

// The 1-bpp glyph bitmap of cx x cy, rows padded to bytes and the whole to four bytes; a std::malloc copy.
bool glyphBits(RdpByteReader& r, GLYPH_DATA& glyph)
{
    // Limits the size computed below. It only bites for the cache order with 16-bit sizes, as
    // twoByteUnsigned cannot return more than 0x7FFF.
    if (glyph.cx > 0x7FFF || glyph.cy > 0x7FFF)
        return false;
    // A glyph of 9 by 5 has rows of 2 bytes, so 10 bytes of bits, which take 12 on the wire.
    glyph.cb = ((glyph.cx + 7) / 8 * glyph.cy + 3) & ~3u;
    const uint8_t* bits = r.take(glyph.cb);
    if (bits == nullptr)
        return false;
    // At least one byte is asked for, because malloc may return null for a size of zero and an
    // empty glyph would then look like a failed allocation. The buffer belongs to the glyph and
    // has to be released with std::free.
    glyph.aj = static_cast<uint8_t*>(std::malloc(std::max<uint32_t>(glyph.cb, 1)));
    if (glyph.aj == nullptr)
        return false;
    std::memcpy(glyph.aj, bits, glyph.cb);
    return true;
}

// Releases what the glyphs still own. An entry whose aj is null is passed over harmlessly by
// std::free, and clearing the pointer keeps a second call from freeing the same buffer again.
void freeGlyphs(GLYPH_DATA* glyphs, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        std::free(glyphs[i].aj);
        glyphs[i].aj = nullptr;
    }
}

} // namespace

// Covers the same types as fieldBytes and returns null for others, so a caller has to test the
// result before printing it. The strings are literals and are not to be freed.
const char* rdp_primary_order_name(uint8_t type)
{
    switch (type) {
    case ORDER_TYPE_DSTBLT:
        return "DstBlt";
    case ORDER_TYPE_PATBLT:
        return "PatBlt";
    case ORDER_TYPE_SCRBLT:
        return "ScrBlt";
    case ORDER_TYPE_DRAW_NINE_GRID:
        return "DrawNineGrid";
    case ORDER_TYPE_MULTI_DRAW_NINE_GRID:
        return "MultiDrawNineGrid";
    case ORDER_TYPE_LINE_TO:
        return "LineTo";
    case ORDER_TYPE_OPAQUE_RECT:
        return "OpaqueRect";
    case ORDER_TYPE_SAVE_BITMAP:
        return "SaveBitmap";
    case ORDER_TYPE_MEMBLT:
        return "MemBlt";
    case ORDER_TYPE_MEM3BLT:
        return "Mem3Blt";
    case ORDER_TYPE_MULTI_DSTBLT:
        return "MultiDstBlt";
    case ORDER_TYPE_MULTI_PATBLT:
        return "MultiPatBlt";
    case ORDER_TYPE_MULTI_SCRBLT:
        return "MultiScrBlt";
    case ORDER_TYPE_MULTI_OPAQUE_RECT:
        return "MultiOpaqueRect";
    case ORDER_TYPE_FAST_INDEX:
        return "FastIndex";
    case ORDER_TYPE_POLYGON_SC:
        return "PolygonSC";
    case ORDER_TYPE_POLYGON_CB:
        return "PolygonCB";
    case ORDER_TYPE_POLYLINE:
        return "Polyline";
    case ORDER_TYPE_FAST_GLYPH:
        return "FastGlyph";
    case ORDER_TYPE_ELLIPSE_SC:
        return "EllipseSC";
    case ORDER_TYPE_ELLIPSE_CB:
        return "EllipseCB";
    case ORDER_TYPE_GLYPH_INDEX:
        return "GlyphIndex";
    default:
        return nullptr;
    }
}

// Null also has a meaning in this parser: recvSecondaryOrder counts an order in the statistics
// only if its type has a name here.
const char* rdp_secondary_order_name(uint8_t type)
{
    switch (type) {
    case ORDER_TYPE_BITMAP_UNCOMPRESSED:
        return "CacheBitmap";
    case ORDER_TYPE_CACHE_COLOR_TABLE:
        return "CacheColorTable";
    case ORDER_TYPE_CACHE_BITMAP_COMPRESSED:
        return "CacheBitmapCompressed";
    case ORDER_TYPE_CACHE_GLYPH:
        return "CacheGlyph";
    case ORDER_TYPE_BITMAP_UNCOMPRESSED_V2:
        return "CacheBitmapV2";
    case ORDER_TYPE_BITMAP_COMPRESSED_V2:
        return "CacheBitmapCompressedV2";
    case ORDER_TYPE_CACHE_BRUSH:
        return "CacheBrush";
    case ORDER_TYPE_BITMAP_COMPRESSED_V3:
        return "CacheBitmapV3";
    default:
        return nullptr;
    }
}

// Expects the type already shifted down from the first byte, not the byte itself. The named types
// are those recvAltSecOrder can read.
const char* rdp_altsec_order_name(uint8_t type)
{
    switch (type) {
    case ORDER_TYPE_SWITCH_SURFACE:
        return "SwitchSurface";
    case ORDER_TYPE_CREATE_OFFSCREEN_BITMAP:
        return "CreateOffscreenBitmap";
    case ORDER_TYPE_WINDOW:
        return "Window";
    case ORDER_TYPE_FRAME_MARKER:
        return "FrameMarker";
    default:
        return nullptr;
    }
}

// Walks the orders back to back, each parser reporting through used where the next one starts. An
// order is delivered as soon as it has been read, so when a later one fails the earlier ones have
// already reached the handlers. Bytes left after the last counted order are ignored.
bool RdpUpdateObject::recvOrders(const uint8_t* data, size_t length, uint32_t count)
{
    size_t offset = 0, previous = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // The count promised more orders than the data holds.
        if (offset >= length)
            return false;
        const uint8_t flags = data[offset];
        size_t used = 0;
        bool ok;
        // ORDER_STANDARD has to be tested first: in an alternate secondary order the bits above
        // the lowest two belong to the type and must not be taken for flags.
        if (!(flags & ORDER_STANDARD))
            ok = recvAltSecOrder(data + offset, length - offset, used, flags);
        else if (flags & ORDER_SECONDARY)
            ok = recvSecondaryOrder(data + offset, length - offset, used);
        else
            ok = recvPrimaryOrder(data + offset, length - offset, used, flags);
        if (!ok) {
            // The bytes from the order before on tell a misread stream (a wrong kept order type) from a bad order.
            char head[3 * 32 + 1] = {};
            // Three characters for each byte, at most 32 bytes; the size 4 passed to snprintf
            // leaves room for the terminator, which the next byte overwrites. For the first order
            // the dump starts at that order itself.
            for (size_t k = 0; k < 32 && previous + k < length; ++k)
                std::snprintf(head + 3 * k, 4, "%02x ", data[previous + k]);
            NLog(kTag, this, kNLogDebug, "malformed order %u of %u (kept type %u), from the one before: %s", i, count,
                unsigned(orderInfo.orderType), head);
            // Nothing after a broken order can be located, so the rest of the update is given up.
            return false;
        }
        previous = offset;
        offset += used;
    }
    return true;
}

// Decodes against state that outlives the call: the last order type, the bounds and one record for
// each type. What an order leaves out comes from there, so skipping or misreading a single order
// falsifies the ones that follow.
bool RdpUpdateObject::recvPrimaryOrder(const uint8_t* data, size_t length, size_t& used, uint8_t flags)
{
    RdpByteReader r(data, length);
    // Steps over the first byte, which the caller has already passed as flags.
    r.u8();
    // Without this flag the order repeats the type of the previous primary order, even if
    // secondary orders came in between.
    if (flags & ORDER_TYPE_CHANGE)
        orderInfo.orderType = r.u8();
    const uint8_t type = uint8_t(orderInfo.orderType);
    const uint8_t bytes = fieldBytes(type);
    if (bytes == 0)
        return false;
    // With three flag bytes for GLYPH_INDEX and only BIT1 set, two are omitted and one is read;
    // fields 8 and up then count as absent. The clamp below covers types with fewer flag bytes
    // than the number omitted.
    int zero = ((flags & ORDER_ZERO_FIELD_BYTE_BIT0) ? 1 : 0) + ((flags & ORDER_ZERO_FIELD_BYTE_BIT1) ? 2 : 0);
    const int present = std::max(0, int(bytes) - zero);
    uint32_t fieldFlags = 0;
    // The lowest byte comes first, so bit 0 of the result belongs to the first field of the order.
    for (int i = 0; i < present; ++i)
        fieldFlags |= uint32_t(r.u8()) << (8 * i);
    orderInfo.fieldFlags = fieldFlags;
    const bool bounded = (flags & ORDER_BOUNDS) != 0;
    // With ORDER_ZERO_BOUNDS_DELTAS there is no bounds byte at all and the kept bounds apply
    // unchanged.
    if (bounded && !(flags & ORDER_ZERO_BOUNDS_DELTAS)) {
        const uint8_t b = r.u8();
        // Each edge has two bits: one for a new 16-bit value, which wins, and one for a signed
        // byte added to the kept edge; with neither the edge stays. The byte 0x21 gives a new left
        // edge, a delta for the top, and leaves right and bottom alone.
        auto bound = [&r, b](int32_t& v, uint8_t absolute, uint8_t delta) {
            if (b & absolute)
                v = r.i16();
            else if (b & delta)
                v += r.i8();
        };
        bound(orderInfo.boundLeft, 0x01, 0x10);
        bound(orderInfo.boundTop, 0x02, 0x20);
        bound(orderInfo.boundRight, 0x04, 0x40);
        bound(orderInfo.boundBottom, 0x08, 0x80);
    }
    orderInfo.deltaCoordinates = (flags & ORDER_DELTA_COORDINATES) != 0;
    // Stops a truncated header here, before its field flags are used to change a kept record.
    if (!r.ok)
        return false;
    Fields f { r, fieldFlags, orderInfo.deltaCoordinates };
    RdpPrimaryOrders& p = primary;
    auto rect = [&f](int32_t& a, int32_t& b, int32_t& c, int32_t& d) {
        f.coord(a);
        f.coord(b);
        f.coord(c);
        f.coord(d);
    };
    // Parse into the kept record; the handlers see it only when the whole order read.
    std::function<void()> deliver;
    switch (type) {
    case ORDER_TYPE_DSTBLT: {
        // The record holds the values of the last order of this type. With field flags 0x11 only
        // the left edge and the raster operation are read, and the other three values repeat those
        // of the previous DstBlt. The remaining cases work the same way on their own records.
        auto& o = p.dstblt;
        rect(o.nLeftRect, o.nTopRect, o.nWidth, o.nHeight);
        f.u8(o.bRop);
        // Capturing o by reference binds to the record inside primary, not to the name local to
        // this case, so the call is still valid after the switch.
        deliver = [this, &o] { DstBlt.invoke(context, &o); };
        break;
    }
    case ORDER_TYPE_PATBLT: {
        auto& o = p.patblt;
        rect(o.nLeftRect, o.nTopRect, o.nWidth, o.nHeight);
        f.u8(o.bRop);
        f.color(o.backColor);
        f.color(o.foreColor);
        f.brush(o.brush);
        deliver = [this, &o] { PatBlt.invoke(context, &o); };
        break;
    }
    case ORDER_TYPE_SCRBLT: {
        auto& o = p.scrblt;
        rect(o.nLeftRect, o.nTopRect, o.nWidth, o.nHeight);
        f.u8(o.bRop);
        f.coord(o.nXSrc);
        f.coord(o.nYSrc);
        deliver = [this, &o] { ScrBlt.invoke(context, &o); };
        break;
    }
    case ORDER_TYPE_OPAQUE_RECT: {
        auto& o = p.opaqueRect;
        rect(o.nLeftRect, o.nTopRect, o.nWidth, o.nHeight);
        // The colour arrives as three separate one-byte fields, each with its own flag, unlike the
        // single three-byte colour of the other orders.
        f.colorByte(o.color, 0);
        f.colorByte(o.color, 1);
        f.colorByte(o.color, 2);
        deliver = [this, &o] { OpaqueRect.invoke(context, &o); };
        break;
    }
    case ORDER_TYPE_DRAW_NINE_GRID: {
        auto& o = p.drawNineGrid;
        rect(o.srcLeft, o.srcTop, o.srcRight, o.srcBottom);
        f.u16(o.bitmapId);
        deliver = [this, &o] { DrawNineGrid.invoke(context, &o); };
        break;
    }
    case ORDER_TYPE_MULTI_DRAW_NINE_GRID: {
        auto& o = p.multiDrawNineGrid;
        rect(o.srcLeft, o.srcTop, o.srcRight, o.srcBottom);
        f.u16(o.bitmapId);
        f.u8(o.nDeltaEntries);
        if (f.next()) {
            // The length is part of the list field and is sent only with it. It is read directly
            // from r, since the flag of the field has just been used up.
            o.cbData = r.u16();
            if (!deltaRects(r, o.nDeltaEntries, o.cbData, o.rectangles))
                return false;
        }
        if (o.nDeltaEntries > kMaxDeltaRects) { // a new count without a new list
            // The count is kept for the next order, so it is reset; otherwise an order without a
            // count field would inherit the impossible value. The multi-rectangle cases below do
            // the same.
            o.nDeltaEntries = 0;
            return false;
        }
        deliver = [this, &o] { MultiDrawNineGrid.invoke(context, &o); };
        break;
    }
    case ORDER_TYPE_MULTI_DSTBLT: {
        auto& o = p.multiDstblt;
        rect(o.nLeftRect, o.nTopRect, o.nWidth, o.nHeight);
        f.u8(o.bRop);
        f.u8(o.numRectangles);
        if (f.next()) {
            o.cbData = r.u16();
            if (!deltaRects(r, o.numRectangles, o.cbData, o.rectangles))
                return false;
        }
        if (o.numRectangles > kMaxDeltaRects) { // a new count without a new list
            o.numRectangles = 0;
            return false;
        }
        deliver = [this, &o] { MultiDstBlt.invoke(context, &o); };
        break;
    }
    case ORDER_TYPE_MULTI_PATBLT: {
        auto& o = p.multiPatblt;
        rect(o.nLeftRect, o.nTopRect, o.nWidth, o.nHeight);
        f.u8(o.bRop);
        f.color(o.backColor);
        f.color(o.foreColor);
        f.brush(o.brush);
        f.u8(o.numRectangles);
        if (f.next()) {
            o.cbData = r.u16();
            if (!deltaRects(r, o.numRectangles, o.cbData, o.rectangles))
                return false;
        }
        if (o.numRectangles > kMaxDeltaRects) { // a new count without a new list
            o.numRectangles = 0;
            return false;
        }
        deliver = [this, &o] { MultiPatBlt.invoke(context, &o); };
        break;
    }
    case ORDER_TYPE_MULTI_SCRBLT: {
        auto& o = p.multiScrblt;
        rect(o.nLeftRect, o.nTopRect, o.nWidth, o.nHeight);
        f.u8(o.bRop);
        f.coord(o.nXSrc);
        f.coord(o.nYSrc);
        f.u8(o.numRectangles);
        if (f.next()) {
            o.cbData = r.u16();
            if (!deltaRects(r, o.numRectangles, o.cbData, o.rectangles))
                return false;
        }
        if (o.numRectangles > kMaxDeltaRects) { // a new count without a new list
            o.numRectangles = 0;
            return false;
        }
        deliver = [this, &o] { MultiScrBlt.invoke(context, &o); };
        break;
    }
    case ORDER_TYPE_MULTI_OPAQUE_RECT: {
        auto& o = p.multiOpaqueRect;
        rect(o.nLeftRect, o.nTopRect, o.nWidth, o.nHeight);
        f.colorByte(o.color, 0);
        f.colorByte(o.color, 1);
        f.colorByte(o.color, 2);
        f.u8(o.numRectangles);
        if (f.next()) {
            o.cbData = r.u16();
            if (!deltaRects(r, o.numRectangles, o.cbData, o.rectangles))
                return false;
        }
        if (o.numRectangles > kMaxDeltaRects) { // a new count without a new list
            o.numRectangles = 0;
            return false;
        }
        deliver = [this, &o] { MultiOpaqueRect.invoke(context, &o); };
        break;
    }
    case ORDER_TYPE_LINE_TO: {
        auto& o = p.lineTo;
        f.u16(o.backMode);
        f.coord(o.nXStart);
        f.coord(o.nYStart);
        f.coord(o.nXEnd);
        f.coord(o.nYEnd);
        f.color(o.backColor);
        f.u8(o.bRop2);
        f.u8(o.penStyle);
        f.u8(o.penWidth);
        f.color(o.penColor);
        deliver = [this, &o] { LineTo.invoke(context, &o); };
        break;
    }
    case ORDER_TYPE_POLYLINE: {
        auto& o = p.polyline;
        f.coord(o.xStart);
        f.coord(o.yStart);
        f.u8(o.bRop2);
        f.u16(o.brushCacheEntry);
        f.color(o.penColor);
        f.u8(o.numDeltaEntries);
        if (f.next()) {
            // Point lists carry a one-byte length, the rectangle lists above a 16-bit one.
            o.cbData = r.u8();
            if (!deltaPoints(r, o.numDeltaEntries, o.cbData, o.points))
                return false;
        }
        if (o.numDeltaEntries > kMaxDeltaPoints) { // a new count without a new list
            o.numDeltaEntries = 0;
            return false;
        }
        deliver = [this, &o] { Polyline.invoke(context, &o); };
        break;
    }
    case ORDER_TYPE_MEMBLT: {
        auto& o = p.memblt;
        if (f.next()) {
            // One 16-bit field holds two values: 0x0203 means cache 3 and colour table 2.
            const uint16_t id = r.u16();
            o.cacheId = id & 0xFF;
            o.colorIndex = id >> 8;
        }
        rect(o.nLeftRect, o.nTopRect, o.nWidth, o.nHeight);
        f.u8(o.bRop);
        f.coord(o.nXSrc);
        f.coord(o.nYSrc);
        f.u16(o.cacheIndex);
        // The record survives the order, so a bitmap pointer set while an earlier one was handled
        // must not be seen by this one. It is not a wire field.
        o.bitmap = nullptr;
        deliver = [this, &o] { MemBlt.invoke(context, &o); };
        break;
    }
    case ORDER_TYPE_MEM3BLT: {
        auto& o = p.mem3blt;
        if (f.next()) {
            const uint16_t id = r.u16();
            o.cacheId = id & 0xFF;
            o.colorIndex = id >> 8;
        }
        rect(o.nLeftRect, o.nTopRect, o.nWidth, o.nHeight);
        f.u8(o.bRop);
        f.coord(o.nXSrc);
        f.coord(o.nYSrc);
        f.color(o.backColor);
        f.color(o.foreColor);
        f.brush(o.brush);
        f.u16(o.cacheIndex);
        o.bitmap = nullptr;
        deliver = [this, &o] { Mem3Blt.invoke(context, &o); };
        break;
    }
    case ORDER_TYPE_SAVE_BITMAP: {
        auto& o = p.saveBitmap;
        f.u32(o.savedBitmapPosition);
        rect(o.nLeftRect, o.nTopRect, o.nRightRect, o.nBottomRect);
        f.u8(o.operation);
        deliver = [this, &o] { SaveBitmap.invoke(context, &o); };
        break;
    }
    case ORDER_TYPE_GLYPH_INDEX: {
        auto& o = p.glyphIndex;
        f.u8(o.cacheId);
        f.u8(o.flAccel);
        f.u8(o.ulCharInc);
        f.u8(o.fOpRedundant);
        f.color(o.backColor);
        f.color(o.foreColor);
        // The rectangles and the position are plain 16-bit values here, even when the order has
        // ORDER_DELTA_COORDINATES set; FastIndex and FastGlyph use coord for theirs.
        f.i16(o.bkLeft);
        f.i16(o.bkTop);
        f.i16(o.bkRight);
        f.i16(o.bkBottom);
        f.i16(o.opLeft);
        f.i16(o.opTop);
        f.i16(o.opRight);
        f.i16(o.opBottom);
        f.brush(o.brush);
        f.i16(o.x);
        f.i16(o.y);
        variableBytes(f, o.cbData, o.data);
        // Tested after the fields and outside any flag, since the number may also be one kept from
        // an earlier order.
        if (o.cacheId >= kGlyphCaches)
            return false;
        deliver = [this, &o] { GlyphIndex.invoke(context, &o); };
        break;
    }
    case ORDER_TYPE_FAST_INDEX: {
        auto& o = p.fastIndex;
        f.u8(o.cacheId);
        if (f.next()) {
            // One field for two values, the character increment in the low byte and the flags in
            // the high byte.
            const uint16_t drawing = r.u16();
            o.ulCharInc = drawing & 0xFF;
            o.flAccel = drawing >> 8;
        }
        f.color(o.backColor);
        f.color(o.foreColor);
        f.coord(o.bkLeft);
        f.coord(o.bkTop);
        f.coord(o.bkRight);
        f.coord(o.bkBottom);
        f.coord(o.opLeft);
        f.coord(o.opTop);
        f.coord(o.opRight);
        f.coord(o.opBottom);
        f.coord(o.x);
        f.coord(o.y);
        variableBytes(f, o.cbData, o.data);
        if (o.cacheId >= kGlyphCaches)
            return false;
        deliver = [this, &o] { FastIndex.invoke(context, &o); };
        break;
    }
    case ORDER_TYPE_FAST_GLYPH: {
        auto& o = p.fastGlyph;
        f.u8(o.cacheId);
        if (f.next()) {
            const uint16_t drawing = r.u16();
            o.ulCharInc = drawing & 0xFF;
            o.flAccel = drawing >> 8;
        }
        f.color(o.backColor);
        f.color(o.foreColor);
        f.coord(o.bkLeft);
        f.coord(o.bkTop);
        f.coord(o.bkRight);
        f.coord(o.bkBottom);
        f.coord(o.opLeft);
        f.coord(o.opTop);
        f.coord(o.opRight);
        f.coord(o.opBottom);
        f.coord(o.x);
        f.coord(o.y);
        // The data is the fifteenth field, hence bit 14: cache id, drawing, two colours, eight
        // edges, x and y come before it. Adding or removing a field above means changing this
        // number. It is needed because the kept cbData alone does not show whether this order
        // brought data.
        const bool hasData = (fieldFlags >> 14) & 1;
        variableBytes(f, o.cbData, o.data);
        if (o.cacheId >= kGlyphCaches)
            return false;
        // Releases the bits of the previous order if no handler took them. The reset that follows
        // drops the old pointer, so a return on a malformed glyph cannot leave a freed buffer in
        // the kept record.
        std::free(o.glyphData.aj);
        o.glyphData = GLYPH_DATA {};
        // A single byte of data is just the cache index. Anything longer carries the glyph as
        // well: position, size and bits, all read from the kept copy with its own limit.
        if (hasData && r.ok && o.cbData >= 1) {
            RdpByteReader g(o.data, o.cbData);
            o.glyphData.cacheIndex = g.u8();
            if (o.cbData > 1) {
                o.glyphData.x = twoByteSigned(g);
                o.glyphData.y = twoByteSigned(g);
                o.glyphData.cx = twoByteUnsigned(g);
                o.glyphData.cy = twoByteUnsigned(g);
                // The glyph bits here are not padded to four bytes.
                const uint32_t cb = (o.glyphData.cx + 7) / 8 * o.glyphData.cy;
                // A glyph of 9 by 5 takes 10 bytes here, where glyphBits would take 12.
                const uint8_t* bits = g.take(cb);
                if (!g.ok || bits == nullptr)
                    return false;
                o.glyphData.cb = cb;
                o.glyphData.aj = static_cast<uint8_t*>(std::malloc(std::max<uint32_t>(cb, 1)));
                if (o.glyphData.aj == nullptr)
                    return false;
                std::memcpy(o.glyphData.aj, bits, cb);
            }
        }
        // The new glyph object takes aj over during the call; what it leaves is freed with the next order.
        deliver = [this, &o] { FastGlyph.invoke(context, &o); };
        break;
    }
    case ORDER_TYPE_POLYGON_SC: {
        auto& o = p.polygonSC;
        f.coord(o.xStart);
        f.coord(o.yStart);
        f.u8(o.bRop2);
        f.u8(o.fillMode);
        f.color(o.brushColor);
        f.u8(o.numPoints);
        if (f.next()) {
            o.cbData = r.u8();
            if (!deltaPoints(r, o.numPoints, o.cbData, o.points))
                return false;
        }
        if (o.numPoints > kMaxDeltaPoints) { // a new count without a new list
            o.numPoints = 0;
            return false;
        }
        deliver = [this, &o] { PolygonSC.invoke(context, &o); };
        break;
    }
    case ORDER_TYPE_POLYGON_CB: {
        auto& o = p.polygonCB;
        f.coord(o.xStart);
        f.coord(o.yStart);
        f.u8(o.bRop2);
        f.u8(o.fillMode);
        f.color(o.backColor);
        f.color(o.foreColor);
        f.brush(o.brush);
        f.u8(o.numPoints);
        if (f.next()) {
            o.cbData = r.u8();
            if (!deltaPoints(r, o.numPoints, o.cbData, o.points))
                return false;
        }
        if (o.numPoints > kMaxDeltaPoints) { // a new count without a new list
            o.numPoints = 0;
            return false;
        }
        deliver = [this, &o] { PolygonCB.invoke(context, &o); };
        break;
    }
    case ORDER_TYPE_ELLIPSE_SC: {
        auto& o = p.ellipseSC;
        rect(o.leftRect, o.topRect, o.rightRect, o.bottomRect);
        f.u8(o.bRop2);
        f.u8(o.fillMode);
        f.color(o.color);
        deliver = [this, &o] { EllipseSC.invoke(context, &o); };
        break;
    }
    case ORDER_TYPE_ELLIPSE_CB: {
        auto& o = p.ellipseCB;
        rect(o.leftRect, o.topRect, o.rightRect, o.bottomRect);
        f.u8(o.bRop2);
        f.u8(o.fillMode);
        f.color(o.backColor);
        f.color(o.foreColor);
        f.brush(o.brush);
        deliver = [this, &o] { EllipseCB.invoke(context, &o); };
        break;
    }
    default:
        return false;
    }
    // The readers above do not report a short read one by one; this check catches it before a
    // handler runs.
    if (!r.ok)
        return false;
    // Primary orders carry no length, so the position after the last field is the only way to find
    // the next order.
    used = r.pos;
    // The mask keeps the index below 32.
    ++stats.primary[type & 0x1F];
    if (bounded) {
        // The bounds are set just before the drawing call and removed with a null right after it,
        // so they clip this order only, although the values stay in orderInfo for reuse.
        RdpBounds b { uint32_t(orderInfo.boundLeft), uint32_t(orderInfo.boundTop), uint32_t(orderInfo.boundRight),
            uint32_t(orderInfo.boundBottom) };
        SetBounds.invoke(context, &b);
    }
    deliver();
    if (bounded)
        SetBounds.invoke(context, nullptr);
    return true;
}

// Secondary orders carry their own length and, unlike primary ones, are decoded into fresh
// records, so nothing is inherited from the order before. The records live only for the handler
// call.
bool RdpUpdateObject::recvSecondaryOrder(const uint8_t* data, size_t length, size_t& used)
{
    RdpByteReader head(data, length);
    head.u8();
    const uint16_t orderLength = head.u16();
    const uint16_t extraFlags = head.u16();
    const uint8_t type = head.u8();
    // The length field is 13 less than the size of the whole order including its 6-byte header: a
    // value of 7 means 20 bytes, 14 of them after the header.
    const size_t total = size_t(orderLength) + 13;
    if (!head.ok || total > length)
        return false;
    // Set from the declared length, not from what gets read, so surplus bytes and unknown types
    // are stepped over correctly.
    used = total;
    RdpByteReader r(data + 6, total - 6);
    switch (type) {
    case ORDER_TYPE_BITMAP_UNCOMPRESSED:
    case ORDER_TYPE_CACHE_BITMAP_COMPRESSED: {
        CACHE_BITMAP_ORDER o {};
        o.compressed = type == ORDER_TYPE_CACHE_BITMAP_COMPRESSED;
        o.cacheId = r.u8();
        r.u8();
        o.bitmapWidth = r.u8();
        o.bitmapHeight = r.u8();
        o.bitmapBpp = r.u8();
        o.bitmapLength = r.u16();
        o.cacheIndex = r.u16();
        // If the flag is clear, compressed data starts with an 8-byte header that is counted in
        // the length. It is skipped and deducted: 108 becomes 100. The test for less than 8
        // prevents the subtraction from wrapping.
        if (o.compressed && !(extraFlags & 0x0400)) {
            if (o.bitmapLength < 8 || !r.skip(8))
                return false;
            o.bitmapLength -= 8;
        }
        // No copy is made here, so the handler gets the received bytes themselves and must copy
        // what it wants to keep.
        o.bitmapDataStream = r.take(o.bitmapLength);
        if (!r.ok)
            return false;
        CacheBitmap.invoke(context, &o);
        break;
    }
    case ORDER_TYPE_BITMAP_UNCOMPRESSED_V2:
    case ORDER_TYPE_BITMAP_COMPRESSED_V2: {
        static const uint8_t kBpp[8] = { 0, 0, 0, 8, 16, 24, 32, 0 };
        CACHE_BITMAP_V2_ORDER o {};
        o.compressed = type == ORDER_TYPE_BITMAP_COMPRESSED_V2;
        // The cache id, depth code and flags are packed into the header's extra flags. 0x0421
        // gives cache 1, depth code 4 for 16 bpp, and flags 0x08.
        o.cacheId = extraFlags & 0x0003;
        o.flags = (extraFlags >> 7) & 0x01FF;
        o.bitmapBpp = kBpp[(extraFlags >> 3) & 0x07];
        if (o.flags & 0x02) { // persistent key present
            o.key1 = r.u32();
            o.key2 = r.u32();
        }
        o.bitmapWidth = twoByteUnsigned(r);
        // Flag 0x01 marks a square bitmap, for which no height is sent; reading one would shift
        // every field after it.
        o.bitmapHeight = (o.flags & 0x01) ? o.bitmapWidth : twoByteUnsigned(r);
        o.bitmapLength = fourByteUnsigned(r);
        o.cacheIndex = twoByteUnsigned(r);
        // The same header rule as in the first version: flag 0x08 is bit 0x0400 of the extra flags
        // after the shift by 7.
        if (o.compressed && !(o.flags & 0x08)) {
            if (o.bitmapLength < 8 || !r.skip(8))
                return false;
            o.bitmapLength -= 8;
        }
        o.bitmapDataStream = r.take(o.bitmapLength);
        if (!r.ok)
            return false;
        CacheBitmapV2.invoke(context, &o);
        break;
    }
    case ORDER_TYPE_BITMAP_COMPRESSED_V3: {
        static const uint8_t kBpp[8] = { 0, 0, 0, 8, 16, 24, 32, 0 };
        CACHE_BITMAP_V3_ORDER o {};
        // Same packing of the extra flags as in version 2, but the body uses fixed-width fields,
        // and the bitmap brings its own depth and a codec number.
        o.cacheId = extraFlags & 0x0003;
        o.flags = (extraFlags >> 7) & 0x01FF;
        o.bpp = kBpp[(extraFlags >> 3) & 0x07];
        o.cacheIndex = r.u16();
        o.key1 = r.u32();
        o.key2 = r.u32();
        o.bitmapData.bpp = r.u8();
        r.u8();
        r.u8();
        o.bitmapData.codecID = r.u8();
        o.bitmapData.width = r.u16();
        o.bitmapData.height = r.u16();
        o.bitmapData.length = r.u32();
        o.bitmapData.data = r.take(o.bitmapData.length);
        if (!r.ok)
            return false;
        CacheBitmapV3.invoke(context, &o);
        break;
    }
    case ORDER_TYPE_CACHE_COLOR_TABLE: {
        CACHE_COLOR_TABLE_ORDER o {};
        o.cacheIndex = r.u8();
        o.numberColors = r.u16();
        // Only full tables are accepted, so the loop below can use a fixed count.
        if (o.numberColors != 256)
            return false;
        for (uint32_t i = 0; i < 256; ++i)
            o.colorTable[i] = r.u32();
        if (!r.ok)
            return false;
        CacheColorTable.invoke(context, &o);
        break;
    }
    case ORDER_TYPE_CACHE_GLYPH: {
        // Both glyph layouts arrive under the same order type and nothing in the order tells them
        // apart, so this setting has to match what the server sends.
        if (glyphV2) {
            auto o = std::make_unique<CACHE_GLYPH_V2_ORDER>();
            o->cacheId = extraFlags & 0x000F;
            if (o->cacheId >= kGlyphCaches)
                return false;
            o->flags = (extraFlags >> 4) & 0x000F;
            // At most 255, as it is the high byte of a 16-bit value.
            o->cGlyphs = extraFlags >> 8;
            // Counts the glyphs read completely, which is also the number that own a buffer. The
            // break on failure skips the increment, so the cleanup below frees exactly those.
            uint32_t read = 0;
            for (; read < o->cGlyphs && r.ok; ++read) {
                GLYPH_DATA& g = o->glyphData[read];
                g.cacheIndex = r.u8();
                g.x = twoByteSigned(r);
                g.y = twoByteSigned(r);
                g.cx = twoByteUnsigned(r);
                g.cy = twoByteUnsigned(r);
                if (!r.ok || !glyphBits(r, g))
                    break;
            }
            if (read < o->cGlyphs || !r.ok) {
                freeGlyphs(o->glyphData, read);
                return false;
            }
            // The characters follow after all the glyphs, not beside each one. This is bit 0x0010
            // of the extra flags, the one the other layout tests directly.
            if (o->flags & 0x01)
                for (uint32_t i = 0; i < o->cGlyphs; ++i)
                    o->unicodeCharacters[i] = r.u16();
            CacheGlyphV2.invoke(context, o.get());
            // Frees the buffers the handler has not taken over; one that takes a buffer has to
            // clear aj so that it is not freed here.
            freeGlyphs(o->glyphData, o->cGlyphs);
        } else {
            auto o = std::make_unique<CACHE_GLYPH_ORDER>();
            o->cacheId = r.u8();
            o->cGlyphs = r.u8();
            if (o->cacheId >= kGlyphCaches)
                return false;
            uint32_t read = 0;
            for (; read < o->cGlyphs && r.ok; ++read) {
                GLYPH_DATA& g = o->glyphData[read];
                // This layout has fixed 16-bit fields where the other uses the packed forms, and
                // its cache id and count come from the body.
                g.cacheIndex = r.u16();
                g.x = r.i16();
                g.y = r.i16();
                g.cx = r.u16();
                g.cy = r.u16();
                if (!r.ok || !glyphBits(r, g))
                    break;
            }
            if (read < o->cGlyphs || !r.ok) {
                freeGlyphs(o->glyphData, read);
                return false;
            }
            if (extraFlags & 0x0010)
                for (uint32_t i = 0; i < o->cGlyphs; ++i)
                    o->unicodeCharacters[i] = r.u16();
            CacheGlyph.invoke(context, o.get());
            freeGlyphs(o->glyphData, o->cGlyphs);
        }
        break;
    }
    case ORDER_TYPE_CACHE_BRUSH: {
        static const uint8_t kBpp[8] = { 0, 1, 0, 8, 16, 24, 32, 0 };
        CACHE_BRUSH_ORDER o {};
        o.index = r.u8();
        if (o.index >= kBrushCacheEntries)
            return false;
        const uint8_t format = r.u8();
        // Format 3 means 8 bpp. The codes 0, 2 and 7 give 0 and are refused below, together with
        // any brush that is not 8 by 8.
        o.bpp = kBpp[format & 0x07];
        o.cx = r.u8();
        o.cy = r.u8();
        o.style = r.u8();
        o.length = r.u8();
        if (o.bpp == 0 || o.cx != 8 || o.cy != 8)
            return false;
        const uint8_t* bytes = r.take(o.length);
        if (!r.ok)
            return false;
        if (o.bpp == 1) {
            // Eight rows of one byte each; any other length would make the reversal below read the
            // wrong bytes.
            if (o.length != 8)
                return false;
            for (int i = 0; i < 8; ++i) // rows arrive bottom up
                o.data[i] = bytes[7 - i];
        } else {
            // Either 64 pixels at the depth, or the 2-bit indexed form (16 bytes) with a palette of 4 colours.
            const uint32_t full = 64 * ((o.bpp + 7) / 8);
            // At 16 bpp a full brush has 128 bytes and an indexed one 24, at 8 bpp 64 and 20. The
            // length alone tells the two forms apart, and that decides the compressed flag below.
            const uint32_t indexed = 16 + 4 * ((o.bpp + 7) / 8);
            if (o.length != full && o.length != indexed && !(o.bpp == 16 && o.length == 16 + 8))
                return false;
            o.compressed = o.length != full;
            std::memcpy(o.data, bytes, std::min<size_t>(o.length, sizeof(o.data)));
        }
        CacheBrush.invoke(context, &o);
        break;
    }
    default:
        // Unknown secondary orders carry their length: skipped.
        break;
    }
    // Only types with a name are counted; an unknown one still returns true, as its length lets
    // the caller go on.
    if (const char* name = rdp_secondary_order_name(type); name != nullptr)
        ++stats.secondary[type & 0x0F];
    return true;
}

bool RdpUpdateObject::recvAltSecOrder(const uint8_t* data, size_t length, size_t& used, uint8_t flags)
{
    // The upper six bits of the first byte, so 0x2E gives 0x0B, the window order.
    const uint8_t type = flags >> 2;
    RdpByteReader r(data, length);
    r.u8();
    switch (type) {
    case ORDER_TYPE_SWITCH_SURFACE: {
        SWITCH_SURFACE_ORDER o {};
        o.bitmapId = r.u16();
        if (!r.ok)
            return false;
        SwitchSurface.invoke(context, &o);
        break;
    }
    case ORDER_TYPE_CREATE_OFFSCREEN_BITMAP: {
        CREATE_OFFSCREEN_BITMAP_ORDER o {};
        const uint16_t bitmapFlags = r.u16();
        // The top bit says that a list of indices follows the size, the other 15 are the id:
        // 0x8005 is id 5 with a list.
        o.id = bitmapFlags & 0x7FFF;
        o.cx = r.u16();
        o.cy = r.u16();
        std::vector<uint16_t> indices;
        if (bitmapFlags & 0x8000) {
            o.cIndices = r.u16();
            // Checked before the vector grows, so the memory requested never exceeds what the data
            // can fill.
            if (!r.need(size_t(o.cIndices) * 2))
                return false;
            indices.resize(o.cIndices);
            for (auto& index : indices)
                index = r.u16();
        }
        if (!r.ok)
            return false;
        // Points into the local vector, so the list is valid only while the handler runs.
        o.indices = indices.data();
        CreateOffscreenBitmap.invoke(context, &o);
        break;
    }
    case ORDER_TYPE_FRAME_MARKER: {
        RdpSurfaceFrameMarker marker {};
        marker.frameAction = r.u32();
        if (!r.ok)
            return false;
        SurfaceFrameMarker.invoke(context, &marker);
        break;
    }
    case ORDER_TYPE_WINDOW: {
        size_t windowUsed = 0;
        // The window parser gets the data after the first byte and reports its own size. The
        // subtraction cannot wrap, since recvOrders calls only with at least one byte left.
        if (!rdp_recv_window_order(&window, context, data + 1, length - 1, windowUsed))
            return false;
        ++stats.windowOrders;
        // The reader r has passed only the first byte here, so its position would be wrong; that
        // is why this case sets used itself and returns early.
        used = 1 + windowUsed;
        ++stats.altsec[type];
        return true;
    }
    default:
        // The other alternate secondary orders are never asked for, and without their lengths the rest of the
        // update cannot be found.
        return false;
    }
    used = r.pos;
    ++stats.altsec[type];
    return true;
}
