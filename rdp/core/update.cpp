// Slow-path and fast-path update readers, pointers, palette, bitmap updates and surface commands.
#include "rdp/core/update.h"

#include <cstring>
#include <memory>

#include "CvShared/core/NLogger.h"
#include "rdp/core/bytereader.h"
#include "rdp/core/connection.h"
#include "rdp/core/settings.h"
#include "rdp/core/wire.h"

namespace {

const char* const kTag = "update";

enum : uint8_t {
    FASTPATH_UPDATETYPE_ORDERS = 0x0,
    FASTPATH_UPDATETYPE_BITMAP = 0x1,
    FASTPATH_UPDATETYPE_PALETTE = 0x2,
    FASTPATH_UPDATETYPE_SYNCHRONIZE = 0x3,
    FASTPATH_UPDATETYPE_SURFCMDS = 0x4,
    FASTPATH_UPDATETYPE_PTR_NULL = 0x5,
    FASTPATH_UPDATETYPE_PTR_DEFAULT = 0x6,
    FASTPATH_UPDATETYPE_PTR_POSITION = 0x8,
    FASTPATH_UPDATETYPE_COLOR = 0x9,
    FASTPATH_UPDATETYPE_CACHED = 0xA,
    FASTPATH_UPDATETYPE_POINTER = 0xB,
    FASTPATH_UPDATETYPE_LARGE_POINTER = 0xC,
};

enum : uint16_t {
    UPDATETYPE_ORDERS = 0,
    UPDATETYPE_BITMAP = 1,
    UPDATETYPE_PALETTE = 2,
    UPDATETYPE_SYNCHRONIZE = 3,
};

enum : uint16_t {
    PTR_MSG_TYPE_SYSTEM = 1,
    PTR_MSG_TYPE_POSITION = 3,
    PTR_MSG_TYPE_COLOR = 6,
    PTR_MSG_TYPE_CACHED = 7,
    PTR_MSG_TYPE_POINTER = 8,
    PTR_MSG_TYPE_LARGE = 9,
};

constexpr uint8_t FASTPATH_FRAGMENT_SINGLE = 0, FASTPATH_FRAGMENT_LAST = 1, FASTPATH_FRAGMENT_FIRST = 2,
                  FASTPATH_FRAGMENT_NEXT = 3;

constexpr uint16_t CMDTYPE_SET_SURFACE_BITS = 0x0001;
constexpr uint16_t CMDTYPE_FRAME_MARKER = 0x0004;
constexpr uint16_t CMDTYPE_STREAM_SURFACE_BITS = 0x0006;

constexpr uint8_t DATA_PDU_TYPE_FRAME_ACKNOWLEDGE = 0x38;

} // namespace

bool rdp_pointer_masks_valid(
    uint32_t width, uint32_t height, uint32_t xorBpp, uint32_t lengthAndMask, uint32_t lengthXorMask)
{
    if (width > 384 || height > 384)
        return false;
    if (xorBpp != 1 && xorBpp != 4 && xorBpp != 8 && xorBpp != 16 && xorBpp != 24 && xorBpp != 32)
        return false;
    const uint32_t xorStride = (width * xorBpp + 15) / 16 * 2;
    const uint32_t andStride = (width + 15) / 16 * 2;
    if (lengthXorMask != xorStride * height)
        return false;
    // An absent AND mask is allowed (32-bpp pointers carry their own alpha).
    return lengthAndMask == 0 || lengthAndMask == andStride * height;
}

std::string rdp_update_stats_summary(const RdpUpdateStats& stats)
{
    std::string text
        = "updates " + std::to_string(stats.updates) + ", bitmap rectangles " + std::to_string(stats.bitmapRects);
    auto list = [&text](const char* title, const uint32_t* counts, int size, auto name) {
        std::string items;
        for (int i = 0; i < size; ++i)
            if (counts[i] != 0) {
                const char* known = name(i);
                items += std::string(items.empty() ? "" : " ") + (known != nullptr ? known : std::to_string(i)) + " "
                    + std::to_string(counts[i]);
            }
        if (!items.empty())
            text += std::string(", ") + title + " " + items;
    };
    list("orders", stats.primary, 32, [](int i) { return rdp_primary_order_name(uint8_t(i)); });
    list("secondary orders", stats.secondary, 16, [](int i) { return rdp_secondary_order_name(uint8_t(i)); });
    list("alternate secondary orders", stats.altsec, 64, [](int i) { return rdp_altsec_order_name(uint8_t(i)); });
    list("surface bits by codec", stats.surfaceBitsCodec, 256, [](int) -> const char* { return nullptr; });
    static const char* const kPointers[6] = { "position", "system", "color", "new", "cached", "large" };
    list("pointers", stats.pointers, 6, [](int i) { return kPointers[i]; });
    text += ", compressed PDUs " + std::to_string(stats.compressedPdus);
    return text;
}

RdpUpdateObject::RdpUpdateObject()
{
    bulk_decompressor_init(&bulk);
    bulk_decompressor_init(&channelBulk);
    std::memset(&primary, 0, sizeof(primary));
}

RdpUpdateObject::~RdpUpdateObject()
{
    std::free(primary.fastGlyph.glyphData.aj);
    bulk_decompressor_free(&bulk);
    bulk_decompressor_free(&channelBulk);
}

void RdpUpdateObject::reset()
{
    std::free(primary.fastGlyph.glyphData.aj);
    std::memset(&primary, 0, sizeof(primary));
    orderInfo = RdpOrderInfo();
    m_fragments.clear();
    m_fragmentCode = -1;
    frameMarkers = false;
}

bool RdpUpdateObject::recvBitmapUpdate(const uint8_t* data, size_t length)
{
    RdpByteReader r(data, length);
    const uint16_t count = r.u16();
    if (!r.ok || size_t(count) * 18 > r.remaining())
        return false;
    std::unique_ptr<RdpBitmapData[]> rects(new RdpBitmapData[count > 0 ? count : 1]);
    for (uint32_t i = 0; i < count; ++i) {
        RdpBitmapData& b = rects[i];
        b.destLeft = r.u16();
        b.destTop = r.u16();
        b.destRight = r.u16();
        b.destBottom = r.u16();
        b.width = r.u16();
        b.height = r.u16();
        b.bitsPerPixel = r.u16();
        b.flags = r.u16();
        b.bitmapLength = r.u16();
        b.compressed = (b.flags & 0x0001) != 0;
        if (b.compressed && !(b.flags & 0x0400)) {
            r.u16(); // first row size
            const uint16_t body = r.u16();
            r.u16(); // scan width
            r.u16(); // uncompressed size
            if (!r.ok || b.bitmapLength < 8 || body > b.bitmapLength - 8)
                return false;
            b.bitmapDataStream = r.take(b.bitmapLength - 8);
            b.bitmapLength = body;
        } else {
            b.bitmapDataStream = r.take(b.bitmapLength);
        }
        if (!r.ok)
            return false;
    }
    RdpBitmapUpdate update { count, rects.get() };
    stats.bitmapRects += count;
    BitmapUpdate.invoke(context, &update);
    return true;
}

bool RdpUpdateObject::recvPalette(const uint8_t* data, size_t length)
{
    RdpByteReader r(data, length);
    RdpPaletteUpdate palette {};
    palette.number = r.u32();
    if (!r.ok || palette.number > 256 || size_t(palette.number) * 3 > r.remaining())
        return false;
    for (uint32_t i = 0; i < palette.number; ++i) {
        palette.entries[i].red = r.u8();
        palette.entries[i].green = r.u8();
        palette.entries[i].blue = r.u8();
    }
    Palette.invoke(context, &palette);
    return true;
}

bool RdpUpdateObject::recvSurfaceCommands(const uint8_t* data, size_t length)
{
    RdpByteReader r(data, length);
    while (r.remaining() > 0) {
        const uint16_t type = r.u16();
        if (type == CMDTYPE_SET_SURFACE_BITS || type == CMDTYPE_STREAM_SURFACE_BITS) {
            RdpSurfaceBits bits {};
            bits.cmdType = type;
            bits.destLeft = r.u16();
            bits.destTop = r.u16();
            r.u16(); // right and bottom follow from the bitmap's size
            r.u16();
            bits.bpp = r.u8();
            const uint8_t flags = r.u8();
            r.u8();
            bits.codecID = r.u8();
            bits.width = r.u16();
            bits.height = r.u16();
            bits.bitmapDataLength = r.u32();
            if (flags & 0x01) // the extended compressed bitmap header
                r.skip(24);
            bits.bitmapData = r.take(bits.bitmapDataLength);
            if (!r.ok)
                return false;
            ++stats.surfaceBits;
            ++stats.surfaceBitsCodec[bits.codecID & 0xFF];
            SurfaceBits.invoke(context, &bits);
        } else if (type == CMDTYPE_FRAME_MARKER) {
            RdpSurfaceFrameMarker marker {};
            marker.frameAction = r.u16();
            marker.frameId = r.u32();
            if (!r.ok)
                return false;
            frameMarkers = true;
            SurfaceFrameMarker.invoke(context, &marker);
            // Acknowledged only when the client announced the Frame Acknowledge set.
            if (marker.frameAction == 1 && rdp != nullptr && rdp->settings != nullptr
                && rdp->settings->frameAcknowledge != 0) {
                std::vector<uint8_t> body;
                rdp_wire::le32(body, marker.frameId);
                if (!rdp_send_data_pdu(rdp, DATA_PDU_TYPE_FRAME_ACKNOWLEDGE, body))
                    return false;
                ++stats.frameAcks;
            }
        } else {
            NLog(kTag, this, kNLogDebug, "unknown surface command 0x%04x", unsigned(type));
            return false;
        }
    }
    return true;
}

bool RdpUpdateObject::recvPointer(uint16_t type, const uint8_t* data, size_t length)
{
    RdpByteReader r(data, length);
    RdpPointerUpdate p {};
    auto colour = [&r, &p] {
        p.cacheIndex = r.u16();
        p.xorHotSpot = r.u16();
        p.yorHotSpot = r.u16();
        p.width = r.u16();
        p.height = r.u16();
        p.lengthAndMask = r.u16();
        p.lengthXorMask = r.u16();
        if (!r.ok || !rdp_pointer_masks_valid(p.width, p.height, p.xorBpp, p.lengthAndMask, p.lengthXorMask))
            return false;
        p.xorMaskData = r.take(p.lengthXorMask);
        p.andMaskData = r.take(p.lengthAndMask);
        return r.ok;
    };
    const std::function<void(rdpContext*, const RdpPointerUpdate*)>* slot = nullptr;
    switch (type) {
    case PTR_MSG_TYPE_POSITION:
        p.kind = POINTER_POSITION;
        p.xPos = r.u16();
        p.yPos = r.u16();
        slot = &pointer.position;
        break;
    case PTR_MSG_TYPE_SYSTEM:
        p.kind = POINTER_SYSTEM;
        p.systemType = r.u32();
        slot = &pointer.system;
        break;
    case PTR_MSG_TYPE_COLOR:
        p.kind = POINTER_COLOR;
        p.xorBpp = 24;
        if (!colour())
            return false;
        slot = &pointer.color;
        break;
    case PTR_MSG_TYPE_POINTER:
        p.kind = POINTER_NEW;
        p.xorBpp = r.u16();
        if (!r.ok || !colour())
            return false;
        slot = &pointer.newPointer;
        break;
    case PTR_MSG_TYPE_CACHED:
        p.kind = POINTER_CACHED;
        p.cacheIndex = r.u16();
        slot = &pointer.cached;
        break;
    case PTR_MSG_TYPE_LARGE:
        p.kind = POINTER_LARGE;
        p.xorBpp = r.u16();
        p.cacheIndex = r.u16();
        p.xorHotSpot = r.u16();
        p.yorHotSpot = r.u16();
        p.width = r.u16();
        p.height = r.u16();
        p.lengthAndMask = r.u32();
        p.lengthXorMask = r.u32();
        if (!r.ok || !rdp_pointer_masks_valid(p.width, p.height, p.xorBpp, p.lengthAndMask, p.lengthXorMask))
            return false;
        p.xorMaskData = r.take(p.lengthXorMask);
        p.andMaskData = r.take(p.lengthAndMask);
        slot = &pointer.large;
        break;
    default:
        return true; // unknown pointer messages are ignored
    }
    if (!r.ok)
        return false;
    ++stats.pointers[p.kind];
    if (*slot)
        (*slot)(context, &p);
    return true;
}

bool RdpUpdateObject::recvSlowPathPointer(const uint8_t* data, size_t length)
{
    if (recorder)
        recorder(2, data, length);
    if (length < 4)
        return false;
    const uint16_t type = uint16_t(data[0] | data[1] << 8);
    return recvPointer(type, data + 4, length - 4);
}

bool RdpUpdateObject::recvSlowPathUpdate(const uint8_t* data, size_t length)
{
    if (recorder)
        recorder(1, data, length);
    RdpByteReader r(data, length);
    const uint16_t type = r.u16();
    if (!r.ok)
        return false;
    ++stats.updates;
    BeginPaint.invoke(context, nullptr);
    bool ok = true;
    switch (type) {
    case UPDATETYPE_ORDERS: {
        r.u16();
        const uint16_t count = r.u16();
        r.u16();
        ok = r.ok && recvOrders(data + r.pos, r.remaining(), count);
        break;
    }
    case UPDATETYPE_BITMAP:
        ok = recvBitmapUpdate(data + 2, length - 2);
        break;
    case UPDATETYPE_PALETTE:
        ok = length >= 4 && recvPalette(data + 4, length - 4);
        break;
    case UPDATETYPE_SYNCHRONIZE:
        break;
    default:
        break;
    }
    ++stats.endPaints;
    EndPaint.invoke(context, nullptr);
    return ok;
}

bool RdpUpdateObject::dispatchFastPathUpdate(uint8_t code, const uint8_t* data, size_t length)
{
    switch (code) {
    case FASTPATH_UPDATETYPE_ORDERS:
        return length >= 2 && recvOrders(data + 2, length - 2, uint32_t(data[0] | data[1] << 8));
    case FASTPATH_UPDATETYPE_BITMAP:
        return length >= 2 && recvBitmapUpdate(data + 2, length - 2);
    case FASTPATH_UPDATETYPE_PALETTE:
        return length >= 4 && recvPalette(data + 4, length - 4);
    case FASTPATH_UPDATETYPE_SYNCHRONIZE:
        return true;
    case FASTPATH_UPDATETYPE_SURFCMDS:
        return recvSurfaceCommands(data, length);
    case FASTPATH_UPDATETYPE_PTR_NULL:
    case FASTPATH_UPDATETYPE_PTR_DEFAULT: {
        const uint8_t system[4] = { 0, uint8_t(code == FASTPATH_UPDATETYPE_PTR_NULL ? 0 : 0x7F), 0, 0 };
        return recvPointer(PTR_MSG_TYPE_SYSTEM, system, 4);
    }
    case FASTPATH_UPDATETYPE_PTR_POSITION:
        return recvPointer(PTR_MSG_TYPE_POSITION, data, length);
    case FASTPATH_UPDATETYPE_COLOR:
        return recvPointer(PTR_MSG_TYPE_COLOR, data, length);
    case FASTPATH_UPDATETYPE_CACHED:
        return recvPointer(PTR_MSG_TYPE_CACHED, data, length);
    case FASTPATH_UPDATETYPE_POINTER:
        return recvPointer(PTR_MSG_TYPE_POINTER, data, length);
    case FASTPATH_UPDATETYPE_LARGE_POINTER:
        return recvPointer(PTR_MSG_TYPE_LARGE, data, length);
    default:
        NLog(kTag, this, kNLogDebug, "unknown fast-path update 0x%x", unsigned(code));
        return true;
    }
}

bool RdpUpdateObject::recvFastPath(const uint8_t* data, size_t length)
{
    if (recorder)
        recorder(0, data, length);
    RdpByteReader r(data, length);
    while (r.remaining() > 0) {
        const uint8_t header = r.u8();
        const uint8_t code = header & 0x0F;
        const uint8_t fragmentation = (header >> 4) & 0x03;
        uint8_t compression = 0;
        if ((header >> 6) & 0x02)
            compression = r.u8();
        const uint16_t size = r.u16();
        const uint8_t* payload = r.take(size);
        if (!r.ok)
            return false;
        const uint8_t* plain = payload;
        size_t plainLength = size;
        if (compression & PACKET_COMPRESSED) {
            uint32_t offset = 0, outLength = 0;
            if (!mppc_decompress_by_type(&bulk, payload, size, compression, &offset, &outLength)) {
                NLog(kTag, this, kNLogDebug, "fast-path update decompression failed");
                return false;
            }
            ++stats.compressedPdus;
            plain = bulk.history + offset;
            plainLength = outLength;
        }
        if (fragmentation == FASTPATH_FRAGMENT_SINGLE) {
            if (m_fragmentCode >= 0) // a single update in the middle of a fragmented one
                return false;
        } else {
            if (fragmentation == FASTPATH_FRAGMENT_FIRST) {
                if (m_fragmentCode >= 0)
                    return false;
                m_fragments.clear();
                m_fragmentCode = code;
            } else if (m_fragmentCode != code) {
                return false;
            }
            if (m_fragments.size() + plainLength > multifragMaxRequestSize) {
                NLog(kTag, this, kNLogDebug, "fragmented update beyond the multifragment size");
                m_fragments.clear();
                m_fragmentCode = -1;
                return false;
            }
            m_fragments.insert(m_fragments.end(), plain, plain + plainLength);
            if (fragmentation != FASTPATH_FRAGMENT_LAST)
                continue;
            m_fragmentCode = -1;
        }
        std::vector<uint8_t> whole;
        if (fragmentation == FASTPATH_FRAGMENT_LAST) {
            whole.swap(m_fragments);
            plain = whole.data();
            plainLength = whole.size();
        } else if (plain != payload) {
            // The decompressed bytes live in the history; later updates of this PDU overwrite it.
            whole.assign(plain, plain + plainLength);
            plain = whole.data();
        }
        const bool paints = code <= FASTPATH_UPDATETYPE_SURFCMDS && code != FASTPATH_UPDATETYPE_SYNCHRONIZE;
        if (paints) {
            ++stats.updates;
            BeginPaint.invoke(context, nullptr);
        }
        const bool ok = dispatchFastPathUpdate(code, plain, plainLength);
        if (paints) {
            ++stats.endPaints;
            EndPaint.invoke(context, nullptr);
        }
        if (!ok)
            return false;
    }
    return true;
}

bool rdp_replay_updates(RdpUpdateObject* update, const uint8_t* data, size_t size)
{
    size_t at = 0;
    while (size - at >= 5) {
        const uint8_t kind = data[at];
        const size_t length = size_t(data[at + 1]) | size_t(data[at + 2]) << 8 | size_t(data[at + 3]) << 16
            | size_t(data[at + 4]) << 24;
        at += 5;
        if (length > size - at)
            return false;
        const uint8_t* body = data + at;
        at += length;
        if (kind == 0)
            update->recvFastPath(body, length);
        else if (kind == 1)
            update->recvSlowPathUpdate(body, length);
        else if (kind == 2)
            update->recvSlowPathPointer(body, length);
    }
    return at == size;
}
