// The graphics pipeline as a sequence of well-formed commands built from the fuzzer's bytes, each PDU in RDP 8.0
// segmented data of its own (now and then several in one message), so that the state is what gets confused:
// surfaces created, deleted and created again with other sizes in the middle of a frame, cache slots filled from
// deleted surfaces and evicted while in use, a reset to another desktop size between a frame's commands (the
// desktop follows it as the session's does), surfaces mapped outside the desktop, codecs of every kind into
// surfaces that no longer exist, the channel closed and opened again with frames open. The desktop's drawing
// surface keeps its size, its pixels and its invalid area consistent throughout.
#include <algorithm>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "rdp/channels/RDPGFXClientContext.h"
#include "rdp/channels/RDPGFXPlugin.h"
#include "rdp/core/update.h"
#include "rdp/gdi/GdiSurface.h"

namespace {

// The desktop the fuzzer lets a reset make (the session clamps at the interleaved codec's limit).
constexpr uint32_t kMaxDesktop = 320;

class NullChannel : public NObject, public ZVWTSVirtualChannel {
    N_CLASS_NAME(NullChannel)
public:
    N_QUERY_INTERFACE(NObject, ZVWTSVirtualChannel)
    uint32_t Write(uint32_t size, const uint8_t* data, void*) override
    {
        ZV_FUZZ_CHECK(size >= 8 && (data[0] == 13 || data[0] == 18 || data[0] == 16 || data[0] == 22));
        return 0;
    }
    uint32_t Close() override { return 0; }
    uint32_t GetChannelId() override { return 3; }
};

class Commands {
public:
    explicit Commands(ZvFuzzInput& input)
        : m_input(input)
    {
    }

    bool more() const { return m_input.length > 0; }
    uint8_t take() { return m_input.takeByte(); }
    uint16_t take16() { return uint16_t(take() | take() << 8); }

    // One PDU: its command id and body.
    std::string pdu(uint16_t& kind, bool& reopen)
    {
        reopen = false;
        m_body.clear();
        const uint8_t op = take() % 21;
        switch (op) {
        case 0:
            kind = RDPGFX_CMDID_CREATESURFACE;
            u16(surface());
            u16(side());
            u16(side());
            u8(take() < 200 ? (take() & 1 ? GFX_PIXEL_FORMAT_ARGB_8888 : GFX_PIXEL_FORMAT_XRGB_8888) : take());
            break;
        case 1:
            kind = RDPGFX_CMDID_DELETESURFACE;
            u16(surface());
            break;
        case 2:
            kind = RDPGFX_CMDID_STARTFRAME;
            u32(0);
            u32(take());
            break;
        case 3:
            kind = RDPGFX_CMDID_ENDFRAME;
            u32(take());
            break;
        case 4: {
            kind = RDPGFX_CMDID_SOLIDFILL;
            u16(surface());
            u32(uint32_t(take()) * 0x01010101u);
            const uint16_t count = take() % 4;
            u16(count);
            for (uint16_t i = 0; i < count; ++i)
                rect();
            break;
        }
        case 5: {
            kind = RDPGFX_CMDID_SURFACETOSURFACE;
            u16(surface());
            u16(surface());
            rect();
            const uint16_t count = take() % 4;
            u16(count);
            for (uint16_t i = 0; i < count; ++i)
                point();
            break;
        }
        case 6:
            kind = RDPGFX_CMDID_SURFACETOCACHE;
            u16(surface());
            u32(take());
            u32(0);
            u16(slot());
            rect();
            break;
        case 7: {
            kind = RDPGFX_CMDID_CACHETOSURFACE;
            u16(slot());
            u16(surface());
            const uint16_t count = take() % 4;
            u16(count);
            for (uint16_t i = 0; i < count; ++i)
                point();
            break;
        }
        case 8:
            kind = RDPGFX_CMDID_EVICTCACHEENTRY;
            u16(slot());
            break;
        case 9: {
            kind = RDPGFX_CMDID_RESETGRAPHICS;
            const uint8_t how = take();
            u32(how < 230 ? 1 + take() % 300 : uint32_t(take16()) << (take() % 17));
            u32(how < 230 ? 1 + take() % 300 : uint32_t(take16()) << (take() % 17));
            const uint32_t monitors = take() % 3;
            u32(monitors);
            for (uint32_t i = 0; i < monitors; ++i) {
                u32(0);
                u32(0);
                u32(take());
                u32(take());
                u32(i == 0 ? 1 : 0);
            }
            m_body.resize(std::max<size_t>(m_body.size(), 332), '\0');
            break;
        }
        case 10:
            kind = RDPGFX_CMDID_MAPSURFACETOOUTPUT;
            u16(surface());
            u16(0);
            u32(take() < 220 ? take() % 80 : take16());
            u32(take() < 220 ? take() % 80 : take16());
            break;
        case 11:
        case 12:
        case 13:
        case 14: {
            static constexpr uint16_t kCodecs[]
                = { RDPGFX_CODECID_UNCOMPRESSED, RDPGFX_CODECID_PLANAR, RDPGFX_CODECID_CLEARCODEC, RDPGFX_CODECID_ALPHA,
                      RDPGFX_CODECID_CAVIDEO, RDPGFX_CODECID_AVC420, RDPGFX_CODECID_AVC444, RDPGFX_CODECID_AVC444V2 };
            kind = RDPGFX_CMDID_WIRETOSURFACE_1;
            const uint16_t codec = op == 11 ? RDPGFX_CODECID_UNCOMPRESSED : kCodecs[take() % 8];
            u16(surface());
            u16(codec);
            u8(take() < 230 ? GFX_PIXEL_FORMAT_XRGB_8888 : take());
            uint16_t left = 0, top = 0, right = 0, bottom = 0;
            rect(&left, &top, &right, &bottom);
            size_t length = take();
            if (codec == RDPGFX_CODECID_UNCOMPRESSED && right >= left && bottom >= top && take() < 220)
                length = size_t(right - left) * size_t(bottom - top) * 4;
            length = std::min<size_t>(length, 65536);
            u32(uint32_t(length));
            data(length);
            break;
        }
        case 15:
            kind = RDPGFX_CMDID_WIRETOSURFACE_2;
            u16(surface());
            u16(RDPGFX_CODECID_CAPROGRESSIVE);
            u32(take() % 3);
            u8(GFX_PIXEL_FORMAT_XRGB_8888);
            data(take());
            break;
        case 16:
            kind = RDPGFX_CMDID_DELETEENCODINGCONTEXT;
            u16(surface());
            u32(take() % 3);
            break;
        case 17: {
            kind = RDPGFX_CMDID_CACHEIMPORTREPLY;
            const uint16_t count = take() < 240 ? take() % 8 : 5462;
            u16(count);
            for (uint16_t i = 0; i < count; ++i)
                u16(slot());
            break;
        }
        case 18:
            kind = RDPGFX_CMDID_CAPSCONFIRM;
            u32(take() & 1 ? RDPGFX_CAPVERSION_81 : RDPGFX_CAPVERSION_10);
            u32(4);
            u32(take());
            break;
        case 19:
            kind = RDPGFX_CMDID_MAPSURFACETOWINDOW;
            u16(surface());
            u32(take());
            u32(0);
            u32(take16());
            u32(take16());
            break;
        default:
            // The channel closed and opened again, then any command at all.
            reopen = true;
            kind = take() % 24;
            data(take() % 32);
            break;
        }
        return m_body;
    }

private:
    uint16_t surface() { return take() < 240 ? take() % 4 : take16(); }
    uint16_t slot()
    {
        static constexpr uint16_t kEdges[] = { 0, kRdpgfxCacheSlots, kRdpgfxCacheSlots + 1, 0xFFFF };
        return take() < 230 ? 1 + take() % 8 : kEdges[take() % 4];
    }
    uint16_t side()
    {
        static constexpr uint16_t kSides[] = { 0, 1, 3, 16, 63, 64, 65, 130, 256 };
        return take() < 240 ? kSides[take() % 9] : take16();
    }
    void rect(uint16_t* left = nullptr, uint16_t* top = nullptr, uint16_t* right = nullptr, uint16_t* bottom = nullptr)
    {
        uint16_t l = 0, t = 0, r = 0, b = 0;
        if (take() < 220) {
            l = take() % 70;
            t = take() % 70;
            r = uint16_t(l + take() % 40);
            b = uint16_t(t + take() % 40);
        } else {
            l = take16();
            t = take16();
            r = take16();
            b = take16();
        }
        u16(l);
        u16(t);
        u16(r);
        u16(b);
        if (left != nullptr) {
            *left = l;
            *top = t;
            *right = r;
            *bottom = b;
        }
    }
    void point()
    {
        u16(take() < 220 ? take() % 80 : take16());
        u16(take() < 220 ? take() % 80 : take16());
    }
    void u8(uint32_t value) { m_body.push_back(char(value)); }
    void u16(uint32_t value)
    {
        u8(value);
        u8(value >> 8);
    }
    void u32(uint32_t value)
    {
        u16(value);
        u16(value >> 16);
    }
    void data(size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            u8(more() ? take() : uint8_t(i * 13));
    }

    ZvFuzzInput& m_input;
    std::string m_body;
};

std::string framed(uint16_t kind, const std::string& body)
{
    std::string pdu(8, '\0');
    const uint32_t length = uint32_t(body.size() + 8);
    pdu[0] = char(kind);
    pdu[1] = char(kind >> 8);
    for (int i = 0; i < 4; ++i)
        pdu[4 + i] = char(length >> (8 * i));
    return pdu + body;
}

// RDP 8.0 segmented data: one segment of plain bytes, or several behind the multipart header.
std::string segmented(const std::string& plain)
{
    if (plain.size() < 60000)
        return std::string("\xE0\x04", 2) + plain;
    std::string out = "\xE1";
    const size_t pieces = (plain.size() + 59999) / 60000;
    out += char(pieces);
    out += char(pieces >> 8);
    for (int i = 0; i < 4; ++i)
        out += char(plain.size() >> (8 * i));
    for (size_t at = 0; at < plain.size(); at += 60000) {
        const size_t length = std::min<size_t>(60000, plain.size() - at) + 1;
        for (int i = 0; i < 4; ++i)
            out += char(length >> (8 * i));
        out += '\x04';
        out += plain.substr(at, length - 1);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    const uint8_t setup = input.takeByte();
    auto plugin = nMake<RDPGFXPlugin>();
    plugin->settings.smallCache = (setup & 2) != 0;
    rdpGdi gdi(64, 64);
    RdpUpdateObject update;
    uint32_t wantedWidth = 64, wantedHeight = 64;
    auto context = nMake<RDPGFXClientContext>(plugin.get(), &gdi, &update, (setup & 1) != 0);
    // As the session: the reset's size goes to the settings, and the desktop-resize handlers make the drawing
    // surface that size.
    context->onDesktopResize = [&](uint32_t w, uint32_t h) {
        wantedWidth = w;
        wantedHeight = h;
    };
    update.DesktopResize.append([&](rdpContext*, const RdpNoRecord*) {
        gdi.resize(std::min(wantedWidth, kMaxDesktop), std::min(wantedHeight, kMaxDesktop));
    });
    plugin->setClientContext(context.get());
    auto channel = nMake<NullChannel>();
    plugin->channelOpened(channel.get());
    Commands commands(input);
    for (int messages = 0; commands.more() && messages < 96; ++messages) {
        std::string plain;
        const int count = commands.take() < 230 ? 1 : 2 + commands.take() % 3;
        bool reopen = false;
        for (int i = 0; i < count; ++i) {
            uint16_t kind = 0;
            bool closes = false;
            const std::string body = commands.pdu(kind, closes);
            reopen = reopen || closes;
            plain += framed(kind, body);
        }
        if (reopen) {
            plugin->channelClosed();
            plugin->channelOpened(channel.get());
        }
        const std::string message = segmented(plain);
        (void)plugin->receive(reinterpret_cast<const uint8_t*>(message.data()), uint32_t(message.size()));
        ZV_FUZZ_CHECK(gdi.primary.size() == size_t(gdi.stride) * gdi.height);
        ZV_FUZZ_CHECK(gdi.invalidLeft >= 0 && gdi.invalidTop >= 0);
        ZV_FUZZ_CHECK(gdi.invalidRight <= int32_t(gdi.width) && gdi.invalidBottom <= int32_t(gdi.height));
    }
    plugin->Terminated();
    plugin->setClientContext(nullptr);
    return 0;
}
