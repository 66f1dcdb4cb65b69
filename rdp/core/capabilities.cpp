#include "rdp/core/capabilities.h"

#include <algorithm>
#include <cstring>

#include "rdp/core/settings.h"
#include "rdp/core/update.h"
#include "rdp/core/wire.h"
#include "rdp/portability/wStream.h"

// CA8D1BB9-000F-154F-589F-AE2D1A87E2D6 and 76772F12-BD72-4463-AFB3-B73C9C6F7886, fields little-endian.
const uint8_t kCodecGuidNSCodec[16]
    = { 0xB9, 0x1B, 0x8D, 0xCA, 0x0F, 0x00, 0x4F, 0x15, 0x58, 0x9F, 0xAE, 0x2D, 0x1A, 0x87, 0xE2, 0xD6 };
const uint8_t kCodecGuidRemoteFx[16]
    = { 0x12, 0x2F, 0x77, 0x76, 0x72, 0xBD, 0x63, 0x44, 0xAF, 0xB3, 0xB7, 0x3C, 0x9C, 0x6F, 0x78, 0x86 };

namespace {

using Bytes = std::vector<uint8_t>;

void le8(Bytes& b, uint8_t v)
{
    b.push_back(v);
}

using rdp_wire::le16;
using rdp_wire::le32;

void zeros(Bytes& b, size_t n)
{
    b.resize(b.size() + n, 0);
}

// One capability set: type, length, body.
struct SetWriter {
    Bytes& out;
    uint16_t& count;
    void add(uint16_t type, const Bytes& body)
    {
        le16(out, type);
        le16(out, uint16_t(body.size() + 4));
        out.insert(out.end(), body.begin(), body.end());
        ++count;
    }
};

Bytes general(const rdpSettings* settings)
{
    Bytes b;
    le16(b, uint16_t(settings->osMajorType));
    le16(b, uint16_t(settings->osMinorType));
    le16(b, 0x0200); // protocol version
    le16(b, 0);
    le16(b, 0); // compression types
    uint16_t extra = 0x0004 | 0x0400; // long credentials, no bitmap compression header
    if (settings->fastPathOutput)
        extra |= 0x0001;
    if (settings->autoReconnectionEnabled)
        extra |= 0x0008;
    if (settings->saltedChecksum)
        extra |= 0x0010;
    le16(b, extra);
    le16(b, 0); // update capability
    le16(b, 0); // remote unshare
    le16(b, 0); // compression level
    le8(b, settings->refreshRect ? 1 : 0);
    le8(b, settings->suppressOutput ? 1 : 0);
    return b;
}

Bytes bitmap(const rdpSettings* settings)
{
    Bytes b;
    le16(b, uint16_t(settings->colorDepth));
    le16(b, 1);
    le16(b, 1);
    le16(b, 1);
    le16(b, uint16_t(settings->desktopWidth));
    le16(b, uint16_t(settings->desktopHeight));
    le16(b, 0);
    le16(b, settings->desktopResize ? 1 : 0);
    le16(b, 1); // bitmap compression
    le8(b, 0); // high colour flags
    le8(b, settings->drawGdiPlus ? 0 : 0x02 | 0x08); // 32-bit skip-alpha and subsampling allowed
    le16(b, 1); // multiple rectangles
    le16(b, 0);
    return b;
}

Bytes order(const rdpSettings* settings)
{
    Bytes b;
    zeros(b, 16); // terminal descriptor
    le32(b, 0);
    le16(b, 1); // desktop save granularity
    le16(b, 20);
    le16(b, 0);
    le16(b, 1); // maximum order level
    le16(b, 0); // number of fonts
    le16(b, 0x0002 | 0x0008 | 0x0020 | 0x0080); // negotiate, zero bounds deltas, colour index, extra flags
    for (uint8_t support : settings->orderSupport)
        le8(b, support ? 1 : 0);
    le16(b, 0); // text flags
    uint16_t extra = 0;
    if (settings->bitmapCacheV3)
        extra |= 0x0002;
    if (settings->altSecFrameMarker)
        extra |= 0x0004;
    le16(b, extra);
    le32(b, 0);
    le32(b, 230400); // desktop save size
    le16(b, 0);
    le16(b, 0);
    le16(b, 0); // ANSI code page
    le16(b, 0);
    return b;
}

Bytes bitmapCacheV2(const rdpSettings* settings)
{
    Bytes b;
    uint16_t flags = 0x0002; // cache waiting list
    if (settings->persistentBitmapCache)
        flags |= 0x0001;
    le16(b, flags);
    le8(b, 0);
    const uint32_t cells = std::min<uint32_t>(settings->bitmapCacheV2NumCells, 5);
    le8(b, uint8_t(cells));
    for (uint32_t i = 0; i < 5; ++i) {
        const rdpBitmapCacheCellInfo& cell = settings->bitmapCacheV2CellInfo[i];
        le32(b, i < cells ? (cell.numEntries & 0x7FFFFFFF) | (cell.persistent ? 0x80000000u : 0) : 0);
    }
    zeros(b, 12);
    return b;
}

Bytes input(const rdpSettings* settings)
{
    Bytes b;
    uint16_t flags = 0x0001 | 0x0004; // scan codes, extended mouse
    if (settings->fastPathInput)
        flags |= 0x0008 | 0x0020; // fast-path input
    if (settings->unicodeInput)
        flags |= 0x0010;
    if (settings->hasHorizontalWheel)
        flags |= 0x0100;
    le16(b, flags);
    le16(b, 0);
    le32(b, settings->keyboardLayout);
    le32(b, settings->keyboardType);
    le32(b, settings->keyboardSubType);
    le32(b, settings->keyboardFunctionKeys);
    zeros(b, 64);
    return b;
}

Bytes glyphCache(const rdpSettings* settings)
{
    Bytes b;
    for (const rdpGlyphCacheDefinition& cache : settings->glyphCache) {
        le16(b, cache.cacheEntries);
        le16(b, cache.cacheMaximumCellSize);
    }
    le16(b, settings->fragCache.cacheEntries);
    le16(b, settings->fragCache.cacheMaximumCellSize);
    le16(b, uint16_t(settings->glyphSupportLevel));
    le16(b, 0);
    return b;
}

Bytes bitmapCodecs(const rdpSettings* settings)
{
    Bytes b;
    uint8_t count = 0;
    Bytes codecs;
    if (settings->nsCodec) {
        codecs.insert(codecs.end(), kCodecGuidNSCodec, kCodecGuidNSCodec + 16);
        le8(codecs, uint8_t(kRdpCodecIdNSCodec));
        le16(codecs, 3);
        le8(codecs, 1); // dynamic fidelity
        le8(codecs, 1); // subsampling
        le8(codecs, 3); // colour loss level
        ++count;
    }
    if (settings->remoteFxCodec) {
        codecs.insert(codecs.end(), kCodecGuidRemoteFx, kCodecGuidRemoteFx + 16);
        le8(codecs, uint8_t(kRdpCodecIdRemoteFx));
        le16(codecs, 49);
        le32(codecs, 49); // properties length
        le32(codecs, settings->remoteFxCaptureFlag ? 0 : 1); // capture flags: card-only mode off
        le32(codecs, 37); // caps length
        le16(codecs, 0xCBC0); // TS_RFX_CAPS
        le32(codecs, 8);
        le16(codecs, 1);
        le16(codecs, 0xCBC1); // TS_RFX_CAPSET
        le32(codecs, 29);
        le8(codecs, 1);
        le16(codecs, 0xCFC0);
        le16(codecs, 2);
        le16(codecs, 8);
        for (uint8_t entropy : { 1, 4 }) { // RLGR1, RLGR3
            le16(codecs, 0x0100);
            le16(codecs, 0x0040);
            le8(codecs, 0);
            le8(codecs, 1);
            le8(codecs, 1);
            le8(codecs, entropy);
        }
        ++count;
    }
    le8(b, count);
    b.insert(b.end(), codecs.begin(), codecs.end());
    return b;
}

} // namespace

bool rdp_read_demand_active(wStream* s, rdpSettings* settings, RdpDemandActive* demand)
{
    uint16_t sourceLength = 0, capabilitiesLength = 0, count = 0, pad = 0;
    if (!s->tryReadFields(demand->shareId, sourceLength, capabilitiesLength) || !s->trySkip(sourceLength)
        || !s->tryReadFields(count, pad))
        return false;
    demand->capabilities.clear();
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t type = 0, length = 0;
        if (!s->tryReadFields(type, length))
            return false;
        if (length < 4)
            break;
        const uint8_t* body = s->tryTake(length - 4u);
        if (body == nullptr)
            return false;
        demand->capabilities.emplace_back(type, std::vector<uint8_t>(body, body + length - 4));
        if (type < sizeof(settings->receivedCapabilities))
            settings->receivedCapabilities[type] = 1;
        auto set = wStream::wStreamWithBuffer(const_cast<uint8_t*>(body), length - 4u, false);
        if (type == CAPSET_TYPE_BITMAP) {
            uint16_t depth = 0, r1 = 0, r4 = 0, r8 = 0, width = 0, height = 0;
            if (set->tryReadFields(depth, r1, r4, r8, width, height)) {
                if (width == 0 || height == 0 || width > kRdpMaxDesktopSide || height > kRdpMaxDesktopSide)
                    return false;
                if (depth != 0)
                    settings->colorDepth = depth;
                settings->desktopWidth = width;
                settings->desktopHeight = height;
            }
        } else if (type == CAPSET_TYPE_MULTI_FRAGMENT_UPDATE) {
            uint32_t size = 0;
            if (set->tryReadUInt32(size) && size < settings->multifragMaxRequestSize)
                settings->multifragMaxRequestSize = size;
        } else if (type == CAPSET_TYPE_INPUT) {
            uint16_t flags = 0;
            if (set->tryReadUInt16(flags)) {
                if (!(flags & (0x0008 | 0x0020)))
                    settings->fastPathInput = false;
                settings->unicodeInput = (flags & 0x0010) != 0;
                settings->hasHorizontalWheel = (flags & 0x0100) != 0;
            }
        } else if (type == CAPSET_TYPE_GENERAL) {
            uint16_t major = 0, minor = 0, version = 0, pad2 = 0, compression = 0, extra = 0;
            if (set->tryReadFields(major, minor, version, pad2, compression, extra) && !(extra & 0x0001))
                settings->fastPathOutput = false;
        }
    }
    // The session id follows the sets; older servers leave it out.
    return true;
}

void rdp_write_confirm_active(const rdpSettings* settings, uint32_t shareId, std::vector<uint8_t>& out)
{
    Bytes sets;
    uint16_t count = 0;
    SetWriter w { sets, count };
    w.add(CAPSET_TYPE_GENERAL, general(settings));
    w.add(CAPSET_TYPE_BITMAP, bitmap(settings));
    w.add(CAPSET_TYPE_ORDER, order(settings));
    if (settings->bitmapCacheEnabled)
        w.add(CAPSET_TYPE_BITMAP_CACHE_V2, bitmapCacheV2(settings));
    {
        Bytes b;
        le16(b, 0);
        le16(b, 0);
        le16(b, 2); // control interest: never
        le16(b, 2);
        w.add(CAPSET_TYPE_CONTROL, b);
    }
    w.add(CAPSET_TYPE_ACTIVATION, Bytes(8, 0));
    {
        Bytes b;
        le16(b, settings->colorPointer ? 1 : 0);
        le16(b, uint16_t(settings->pointerCacheSize));
        le16(b, uint16_t(settings->pointerCacheSize));
        w.add(CAPSET_TYPE_POINTER, b);
    }
    if (settings->largePointer) {
        Bytes b;
        le16(b, 0x0001); // 96x96 pointers
        w.add(CAPSET_TYPE_LARGE_POINTER, b);
    }
    w.add(CAPSET_TYPE_SHARE, Bytes(4, 0));
    {
        Bytes b;
        le16(b, 6);
        le16(b, 0);
        w.add(CAPSET_TYPE_COLOR_CACHE, b);
    }
    {
        Bytes b;
        le16(b, settings->soundBeeps ? 1 : 0);
        le16(b, 0);
        w.add(CAPSET_TYPE_SOUND, b);
    }
    w.add(CAPSET_TYPE_INPUT, input(settings));
    {
        Bytes b;
        le16(b, 1);
        le16(b, 0);
        w.add(CAPSET_TYPE_FONT, b);
    }
    {
        Bytes b;
        le32(b, 1); // colour 8x8 brushes
        w.add(CAPSET_TYPE_BRUSH, b);
    }
    w.add(CAPSET_TYPE_GLYPH_CACHE, glyphCache(settings));
    {
        Bytes b;
        le32(b, settings->offscreenSupportLevel);
        le16(b, uint16_t(settings->offscreenCacheSize));
        le16(b, uint16_t(settings->offscreenCacheEntries));
        w.add(CAPSET_TYPE_OFFSCREEN_CACHE, b);
    }
    {
        Bytes b;
        le32(b, 0); // no compression
        le32(b, settings->virtualChannelChunkSize);
        w.add(CAPSET_TYPE_VIRTUAL_CHANNEL, b);
    }
    {
        Bytes b;
        le32(b, settings->orderSupport[7] ? 2 : 0); // DrawNineGrid order supported, revision 2
        le16(b, uint16_t(settings->drawNineGridCacheSize));
        le16(b, uint16_t(settings->drawNineGridCacheEntries));
        w.add(CAPSET_TYPE_DRAW_NINE_GRID_CACHE, b);
    }
    {
        Bytes b;
        le32(b, settings->multifragMaxRequestSize);
        w.add(CAPSET_TYPE_MULTI_FRAGMENT_UPDATE, b);
    }
    {
        Bytes b;
        le32(b, 0x02 | 0x10 | 0x40); // set surface bits, frame marker, stream surface bits
        le32(b, 0);
        w.add(CAPSET_TYPE_SURFACE_COMMANDS, b);
    }
    w.add(CAPSET_TYPE_BITMAP_CODECS, bitmapCodecs(settings));
    if (settings->frameAcknowledge != 0) {
        Bytes b;
        le32(b, settings->frameAcknowledge);
        w.add(CAPSET_TYPE_FRAME_ACKNOWLEDGE, b);
    }
    if (settings->remoteApplicationMode) {
        Bytes rail;
        le32(rail, 0x01 | 0x02); // remote programs, docked language bar
        w.add(CAPSET_TYPE_RAIL, rail);
        Bytes window;
        le32(window, 2); // window list support level
        le8(window, uint8_t(settings->numIconCaches));
        le16(window, uint16_t(settings->numIconCacheEntries));
        w.add(CAPSET_TYPE_WINDOW, window);
    }

    static const char kSource[] = "MSTSC";
    out.clear();
    le32(out, shareId);
    le16(out, 0x03EA); // originator: the server channel
    le16(out, sizeof(kSource));
    le16(out, uint16_t(sets.size() + 4));
    out.insert(out.end(), kSource, kSource + sizeof(kSource));
    le16(out, count);
    le16(out, 0);
    out.insert(out.end(), sets.begin(), sets.end());
}

void rdp_write_synchronize(std::vector<uint8_t>& out, uint16_t targetUser)
{
    out.clear();
    le16(out, 1); // SYNCMSGTYPE_SYNC
    le16(out, targetUser);
}

void rdp_write_control(std::vector<uint8_t>& out, uint16_t action)
{
    out.clear();
    le16(out, action);
    le16(out, 0); // grant id
    le32(out, 0); // control id
}

void rdp_write_persistent_key_list(std::vector<uint8_t>& out)
{
    // No persistent keys: every count zero, the first and last PDU of the list.
    out.assign(20, 0);
    le8(out, 0x01 | 0x02);
    le8(out, 0);
    le16(out, 0);
}

void rdp_write_font_list(std::vector<uint8_t>& out)
{
    out.clear();
    le16(out, 0);
    le16(out, 0);
    le16(out, 0x0003); // first and last
    le16(out, 0x0032); // entry size
}
