// zvtool rdp connect and rdp cert: the first steps of an RDP connection against a real server (TCP, the security
// negotiation, TLS with the certificate decision), and the server certificate blob of standard security.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NCommandLine.h"
#include "CvShared/sockets/NSSLCertificate.h"
#include "CvShared/text/NString.h"
#include "ZvTool.h"
#include "ngl/imaging/linux/NImageCodersPNGJPEG.h"
#include "rdp/core/certificate.h"
#include "rdp/core/connection.h"
#include "rdp/core/errors.h"
#include "rdp/core/input.h"
#include "rdp/core/license.h"
#include "rdp/core/mcs.h"
#include "rdp/core/nego.h"
#include "rdp/core/nla.h"
#include "rdp/core/settings.h"
#include "rdp/core/tls.h"
#include "rdp/core/transport.h"
#include "rdp/core/update.h"
#include "rdp/gdi/Cache.h"
#include "rdp/gdi/GdiSurface.h"
#include "rdp/portability/Handles.h"
#include "rdp/portability/wStream.h"
#include "tests/rdp/ToolRdpChannelTrace.h"

namespace {

using zvtool::Arguments;

std::string hexOf(const uint8_t* data, size_t length)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 15];
    }
    return text;
}

// The owner's answer from the command line: exactly the pinned digest, or anything with --accept-cert; the
// gateway's certificate has options of its own.
class ToolOwner : public MRDPCertificateOwner {
public:
    bool verifyCertificate(const NHostEndpoint*, NSSLCertificate* certificate, uint32_t, bool gateway) override
    {
        NSmartPtr<NData> digest = certificate != nullptr ? certificate->digest() : nullptr;
        const std::string hex = digest ? hexOf(digest->bytes(), digest->length()) : std::string();
        if (gateway) {
            gatewayAnswer = (!gatewayPin.empty() && hex == gatewayPin) ? "pinned" : gatewayAcceptAny ? "user" : "no";
            return gatewayAnswer != "no";
        }
        return decide(hex);
    }
    bool verifyServerKey(const NHostEndpoint*, const uint8_t digest[20], bool) override
    {
        return decide(hexOf(digest, 20));
    }
    bool decide(const std::string& digest)
    {
        if (!pin.empty() && digest == pin)
            answer = "pinned";
        else if (acceptAny)
            answer = "user";
        else
            answer = "no";
        return answer != "no";
    }
    std::string pin;
    bool acceptAny = false;
    std::string answer = "no";
    std::string gatewayPin;
    bool gatewayAcceptAny = false;
    std::string gatewayAnswer = "no";
};

// The gateway's line before the negotiation's, when one was given.
void printGatewayTransport(const rdpSettings* settings, const std::string& host)
{
    if (settings->gatewayEnabled)
        std::printf("transport=%s\n", rdg_use_gateway(settings, host.c_str()) ? "RDG HTTP" : "TCP");
}

// The gateway's certificate, and what its connection ended with when it failed.
void printGateway(const rdpTransport* transport, const ToolOwner& owner)
{
    const rdpTls* tls = transport->rdg ? transport->rdg->outTls.get() : nullptr;
    if (tls != nullptr && tls->peerCertificate) {
        NSmartPtr<NData> digest = tls->peerCertificate->digest();
        std::printf("gateway-cert-sha1=%s\n", digest ? hexOf(digest->bytes(), digest->length()).c_str() : "");
        std::printf("gateway-cert-accepted=%s\n",
            tls->acceptance == RdpCertificateAcceptance::system ? "system"
                : tls->acceptance == RdpCertificateAcceptance::owner ? owner.gatewayAnswer.c_str()
                                                                     : "no");
    }
    if (transport->rdg && !transport->rdg->errorDescription.empty())
        std::printf("gateway-error=%s\n", transport->rdg->errorDescription.c_str());
    std::fflush(stdout);
}

struct SettingsHolder {
    rdpSettings* settings = freerdp_settings_new(nullptr);
    ~SettingsHolder() { freerdp_settings_free(settings); }
};

bool splitHostPort(const std::string& text, std::string& host, uint32_t& port)
{
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    uint64_t value = 0;
    if (!zvtool::parseUnsigned(text.substr(colon + 1), 65535, value) || value == 0)
        return false;
    port = uint32_t(value);
    return true;
}

const char* protocolName(uint32_t selected)
{
    switch (selected) {
    case PROTOCOL_RDP:
        return "rdp";
    case PROTOCOL_SSL:
        return "tls";
    default:
        return "nla";
    }
}

// The logger options (--nlog:stderr=LEVEL and the rest) applied and taken out.
Arguments withoutLoggerOptions(const Arguments& arguments)
{
    Arguments rest;
    for (const std::string& argument : arguments) {
        if (argument.rfind("--nlog", 0) == 0
            && NCommandLine::applyLogOption(NString::stringWithUTF8String(argument.c_str()), NLogger::shared()))
            continue;
        rest.push_back(argument);
    }
    return rest;
}

// Standard security: the server's certificate comes with the MCS Connect Response; its RSA key is what the
// owner judges when TLS had been asked for.
int standardSecurity(rdpTransport* transport, rdpNego* nego, ToolOwner& owner)
{
    auto s = nMake<wStream>(size_t(512));
    rdpServerSecurityData security;
    int length = -1;
    if (mcs_write_connect_initial(nego->settings, PROTOCOL_RDP, s.get()) && transport_write(transport, s.get()) >= 0)
        length = transport_read_pdu(transport, s.get());
    rdpCertificate* certificate = certificate_new();
    bool read = length > 0 && mcs_read_connect_response(s->buffer(), size_t(length), &security)
        && certificate != nullptr
        && certificate_read_server_certificate(
            certificate, security.serverCertificate.data(), security.serverCertificate.size());
    uint8_t digest[20];
    if (!read || !certificate_key_digest(certificate, digest)) {
        certificate_free(certificate);
        transport_disconnect(transport);
        return zvtool::resultError(-1);
    }
    std::printf("cert-sha1=%s\n", hexOf(digest, 20).c_str());
    bool accepted = false;
    bool allowed = nego_check_standard_security(nego, certificate, transport->serverAddress.get(), &accepted);
    const bool tlsRequested = (nego->requestedProtocols & (PROTOCOL_SSL | PROTOCOL_HYBRID)) != 0;
    std::printf("cert-accepted=%s\n", !allowed ? "no" : tlsRequested ? owner.answer.c_str() : "standard");
    std::fflush(stdout);
    certificate_free(certificate);
    transport_disconnect(transport);
    return allowed ? 0 : zvtool::resultError(-1);
}

const char* encryptionName(uint32_t method)
{
    switch (method) {
    case ENCRYPTION_METHOD_40BIT:
        return "40";
    case ENCRYPTION_METHOD_56BIT:
        return "56";
    case ENCRYPTION_METHOD_128BIT:
        return "128";
    case ENCRYPTION_METHOD_FIPS:
        return "fips";
    default:
        return "none";
    }
}

// The result code of a connection that ended: the server's error first, then the connect error.
int32_t connectionResult(const RdpCoreConnection* rdp)
{
    if (rdp->lastError != 0)
        return rdp->lastError;
    const uint32_t error = rdp->connectError;
    if (error == FREERDP_ERROR_LICENSING_FAILED || error == FREERDP_ERROR_GATEWAY_FAILED)
        return rdp_error_to_result_code(error);
    return transport_connect_error_result(error);
}

// The TLS certificate's lines, when the handshake got that far: false when there was none.
bool printTlsCertificate(const rdpTls* tls, const ToolOwner& owner)
{
    if (tls == nullptr || !tls->peerCertificate)
        return false;
    NSmartPtr<NData> digest = tls->peerCertificate->digest();
    std::printf("cert-sha1=%s\n", digest ? hexOf(digest->bytes(), digest->length()).c_str() : "");
    std::printf("cert-verdict=%d\n", tls->systemVerdict);
    const char* accepted = tls->acceptance == RdpCertificateAcceptance::system ? "system"
        : tls->acceptance == RdpCertificateAcceptance::owner                   ? owner.answer.c_str()
                                                                               : "no";
    std::printf("cert-accepted=%s\n", accepted);
    return true;
}

void printCertificate(const RdpCoreConnection* rdp, const ToolOwner& owner)
{
    if (printTlsCertificate(rdp->transport->tls.get(), owner))
        return;
    uint8_t digest[20];
    if (rdp->standardSecurity && rdp->settings->serverCertificate != nullptr
        && certificate_key_digest(rdp->settings->serverCertificate, digest)) {
        std::printf("cert-sha1=%s\n", hexOf(digest, 20).c_str());
        const bool tlsRequested = (rdp->nego.requestedProtocols & (PROTOCOL_SSL | PROTOCOL_HYBRID)) != 0;
        const bool refused = rdp->state <= CONNECTION_STATE_MCS_CONNECT;
        std::printf("cert-accepted=%s\n", refused ? "no" : tlsRequested ? owner.answer.c_str() : "standard");
    }
}

bool parseSize(const std::string& text, uint32_t& width, uint32_t& height)
{
    size_t x = text.find('x');
    uint64_t w = 0, h = 0;
    if (x == std::string::npos || !zvtool::parseUnsigned(text.substr(0, x), 8192, w)
        || !zvtool::parseUnsigned(text.substr(x + 1), 8192, h) || w < 200 || h < 200)
        return false;
    width = uint32_t(w);
    height = uint32_t(h);
    return true;
}

// What an active session does on the command line: input after the first update, then updates until enough
// frames came or the screen settled; --stats prints what the update object counted.
struct SessionPlan {
    uint64_t frames = 0;
    double settle = 0;
    bool stats = false;
    bool click = false;
    uint16_t clickX = 0, clickY = 0;
    std::vector<std::pair<uint16_t, uint16_t>> keys; // (flags, code)
    std::u16string unicode;
    bool wanted() const { return frames > 0 || settle > 0 || stats || click || !keys.empty() || !unicode.empty(); }
};

bool parseSessionPlan(const Arguments& arguments, SessionPlan& plan)
{
    if (!zvtool::option(arguments, "--frames").empty()
        && !zvtool::parseUnsigned(zvtool::option(arguments, "--frames"), 1000000, plan.frames))
        return zvtool::usageError("--frames takes a count") == 0;
    if (!zvtool::doubleOption(arguments, "--settle", 0, 0, 600, plan.settle))
        return false;
    plan.stats = zvtool::hasFlag(arguments, "--stats");
    const std::string click = zvtool::option(arguments, "--click");
    if (!click.empty()) {
        const size_t comma = click.find(',');
        uint64_t x = 0, y = 0;
        if (comma == std::string::npos || !zvtool::parseUnsigned(click.substr(0, comma), 65535, x)
            || !zvtool::parseUnsigned(click.substr(comma + 1), 65535, y))
            return zvtool::usageError("--click takes X,Y") == 0;
        plan.click = true;
        plan.clickX = uint16_t(x);
        plan.clickY = uint16_t(y);
    }
    const std::string keys = zvtool::option(arguments, "--keys");
    for (size_t start = 0; !keys.empty() && start <= keys.size();) {
        const size_t comma = keys.find(',', start);
        std::string key = keys.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        uint16_t flags = 0;
        if (key.size() > 2 && (key.compare(0, 2, "e0") == 0 || key.compare(0, 2, "E0") == 0)) {
            flags = KBD_FLAGS_EXTENDED;
            key = key.substr(2);
        }
        char* end = nullptr;
        const unsigned long code = key.empty() ? 256 : std::strtoul(key.c_str(), &end, 16);
        if (code > 0xFF || end == nullptr || *end != 0)
            return zvtool::usageError("--keys takes hex scan codes, e0-prefixed when extended") == 0;
        plan.keys.emplace_back(flags, uint16_t(code));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    const std::string text = zvtool::option(arguments, "--unicode");
    for (size_t i = 0; i < text.size();) {
        // UTF-8 to UTF-16 code units; a broken sequence becomes U+FFFD.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t cp = 0xFFFD;
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        if (i + n > text.size())
            n = 1;
        else if (n == 1)
            cp = c < 0x80 ? c : 0xFFFD;
        else {
            cp = c & (0x7F >> n);
            for (size_t k = 1; k < n; ++k)
                cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            plan.unicode += char16_t(0xD800 | (cp >> 10));
            plan.unicode += char16_t(0xDC00 | (cp & 0x3FF));
        } else {
            plan.unicode += char16_t(cp);
        }
    }
    return true;
}

bool sendPlannedInput(RdpCoreConnection* rdp, const SessionPlan& plan)
{
    bool ok = true;
    if (plan.click) {
        ok = ok && input_send_mouse_event(rdp, PTR_FLAGS_MOVE, plan.clickX, plan.clickY);
        ok = ok && input_send_mouse_event(rdp, PTR_FLAGS_DOWN | PTR_FLAGS_BUTTON1, plan.clickX, plan.clickY);
        ok = ok && input_send_mouse_event(rdp, PTR_FLAGS_BUTTON1, plan.clickX, plan.clickY);
    }
    for (const auto& [flags, code] : plan.keys) {
        ok = ok && input_send_keyboard_event(rdp, uint16_t(flags | KBD_FLAGS_DOWN), code);
        ok = ok && input_send_keyboard_event(rdp, uint16_t(flags | KBD_FLAGS_RELEASE), code);
    }
    for (char16_t c : plan.unicode) {
        ok = ok && input_send_unicode_keyboard_event(rdp, 0, uint16_t(c));
        ok = ok && input_send_unicode_keyboard_event(rdp, KBD_FLAGS_RELEASE, uint16_t(c));
    }
    return ok;
}

void printStats(const RdpUpdateStats& stats)
{
    std::printf("updates=%u\n", stats.updates);
    for (int i = 0; i < 32; ++i)
        if (stats.primary[i] != 0)
            std::printf("order %s=%u\n", rdp_primary_order_name(uint8_t(i)), stats.primary[i]);
    for (int i = 0; i < 16; ++i)
        if (stats.secondary[i] != 0)
            std::printf("secondary %s=%u\n", rdp_secondary_order_name(uint8_t(i)), stats.secondary[i]);
    for (int i = 0; i < 64; ++i)
        if (stats.altsec[i] != 0)
            std::printf("altsec %s=%u\n", rdp_altsec_order_name(uint8_t(i)), stats.altsec[i]);
    std::printf("bitmap-rects=%u\n", stats.bitmapRects);
    std::printf("surface-bits=%u\n", stats.surfaceBits);
    for (int i = 0; i < 256; ++i)
        if (stats.surfaceBitsCodec[i] != 0)
            std::printf("surface-bits-codec %d=%u\n", i, stats.surfaceBitsCodec[i]);
    std::printf("frame-acks=%u\n", stats.frameAcks);
    static const char* const kKinds[6] = { "position", "system", "color", "new", "cached", "large" };
    for (int i = 0; i < 6; ++i)
        if (stats.pointers[i] != 0)
            std::printf("pointer %s=%u\n", kKinds[i], stats.pointers[i]);
    std::printf("window-orders=%u\n", stats.windowOrders);
    std::printf("compressed-pdus=%u\n", stats.compressedPdus);
}

// The primary surface as an opaque PNG of the desktop size.
bool writeSurfacePng(const rdpGdi& gdi, const std::string& path)
{
    if (gdi.width == 0 || gdi.height == 0)
        return false;
    // A surface of another depth is read through a 32-bit copy.
    std::vector<uint8_t> converted;
    const uint8_t* pixels = gdi.primary.data();
    size_t stride = gdi.stride;
    if (gdi.format != kRdpFormatXRGB32) {
        stride = size_t(gdi.width) * 4;
        converted.resize(stride * gdi.height);
        image_copy_convert(converted.data(), kRdpFormatXRGB32, int32_t(stride), 0, 0, int32_t(gdi.width),
            int32_t(gdi.height), gdi.primary.data(), gdi.format, int32_t(gdi.stride), 0, 0, gdi.paletteBGRX);
        pixels = converted.data();
    }
    auto image = nMake<NExportImage>(gdi.width, gdi.height);
    for (uint32_t y = 0; y < gdi.height; ++y) {
        const uint8_t* in = pixels + size_t(y) * stride;
        uint8_t* out = image->pixels() + int64_t(y) * image->bytesPerRow();
        for (uint32_t x = 0; x < gdi.width; ++x) {
            out[x * 4 + 0] = in[x * 4 + 2];
            out[x * 4 + 1] = in[x * 4 + 1];
            out[x * 4 + 2] = in[x * 4 + 0];
            out[x * 4 + 3] = 0xFF;
        }
    }
    auto encoder = nMake<NImageEncoderPNGJPEG>();
    auto data = NMutableData::data();
    if (encoder->setType(kNImageTypePNG) != 0 || encoder->encodeExportImage(image.get(), data.get()) != 0)
        return false;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data->bytes()), std::streamsize(data->length()));
    return bool(file);
}

// 0 when the session ran as planned, negative when it failed.
// The software GDI with the caches it draws from, on an update object's lists.
struct ToolGdi {
    rdpGdi gdi;
    NSmartPtr<rdpBitmapCache> bitmaps;
    NSmartPtr<rdpGlyphCache> glyphs;
    NSmartPtr<rdpBrushCache> brushes;
    NSmartPtr<rdpOffscreenCache> offscreen;
    NSmartPtr<rdpPaletteCache> palettes;

    ToolGdi(rdpSettings* settings, RdpUpdateObject* update)
        : gdi(settings->desktopWidth, settings->desktopHeight)
        , bitmaps(nMake<rdpBitmapCache>(settings))
        , glyphs(nMake<rdpGlyphCache>(settings))
        , brushes(nMake<rdpBrushCache>(settings))
        , offscreen(nMake<rdpOffscreenCache>(settings))
        , palettes(nMake<rdpPaletteCache>(settings))
    {
        gdi.sessionBpp = settings->colorDepth;
        rdpGdiCaches caches;
        caches.bitmap = bitmaps.get();
        caches.glyph = glyphs.get();
        caches.brush = brushes.get();
        caches.offscreen = offscreen.get();
        caches.palette = palettes.get();
        gdi.registerUpdateCallbacks(update, caches);
    }

    void printStats() const
    {
        std::printf("bitmap-refusals=%u\n", gdi.refused);
        std::printf("cache-hits bitmap=%u\n", gdi.bitmapHits);
        std::printf("cache-hits glyph=%u\n", gdi.glyphHits);
        std::printf("cache-hits brush=%u\n", gdi.brushHits);
        std::printf("cache-hits offscreen=%u\n", gdi.offscreenHits);
        std::printf("cache-refusals=%u\n", gdi.refused);
    }
};

// The channels of --trace and --dvc, when given: their writes go out after every read.
ToolChannelTrace* gChannelTrace = nullptr;

void pumpChannels()
{
    if (gChannelTrace != nullptr)
        gChannelTrace->pump();
}

int runSession(RdpCoreConnection* rdp, const SessionPlan& plan, double timeout)
{
    RdpUpdateObject* update = rdp->update.get();
    uint64_t lastUpdate = monotonicMilliseconds();
    const uint64_t started = lastUpdate;
    uint32_t endPaints = 0;
    update->EndPaint.append([&](rdpContext*, const RdpNoRecord*) {
        ++endPaints;
        lastUpdate = monotonicMilliseconds();
    });
    bool inputSent = !plan.click && plan.keys.empty() && plan.unicode.empty();
    // Without --settle the session waits for its frames (or input) up to the connection's time-out.
    const double settle = plan.settle > 0 ? plan.settle : 10;
    const uint64_t latest = started + uint64_t((plan.settle > 0 ? settle * 10 : timeout) * 1000);
    int status = 0;
    while (status == 0) {
        if (plan.frames > 0 && endPaints >= plan.frames && inputSent)
            break;
        const uint64_t now = monotonicMilliseconds();
        const uint64_t quiet = lastUpdate + uint64_t(settle * 1000);
        if (now >= latest || (now >= quiet && inputSent && (plan.frames == 0 || plan.settle > 0)))
            break;
        const uint64_t until = std::min(latest, quiet > now ? quiet : now + 100);
        if (rdp_check_fds(rdp, double(until - now) / 1000.0) < 0 || rdp->disconnect) {
            status = -1;
            break;
        }
        pumpChannels();
        if (!inputSent && endPaints > 0) {
            if (!sendPlannedInput(rdp, plan))
                status = -1;
            inputSent = true;
            std::printf("input=sent\n");
            std::fflush(stdout);
            lastUpdate = monotonicMilliseconds();
        }
    }
    std::printf("frames=%u\n", endPaints);
    if (plan.stats)
        printStats(update->stats);
    std::fflush(stdout);
    return status;
}

void printNla(const RdpCoreConnection* rdp)
{
    if (rdp->credsspPeerVersion != 0)
        std::printf("credssp-version=%u\n", rdp->credsspPeerVersion);
}

// --until mcs, licensed or active: the connection sequence of the core.
int connectSequence(const Arguments& arguments, rdpSettings* settings, ToolOwner& owner, const std::string& until,
    double timeout, const std::vector<std::string>& dvcNames)
{
    if (zvtool::hasFlag(arguments, "--size") || !zvtool::option(arguments, "--size").empty()) {
        if (!parseSize(zvtool::option(arguments, "--size"), settings->desktopWidth, settings->desktopHeight))
            return zvtool::usageError("--size takes WxH (200 to 8192)");
    }
    if (!zvtool::option(arguments, "--bpp").empty()) {
        uint64_t bpp = 0;
        if (!zvtool::parseUnsigned(zvtool::option(arguments, "--bpp"), 32, bpp)
            || (bpp != 8 && bpp != 15 && bpp != 16 && bpp != 24 && bpp != 32))
            return zvtool::usageError("--bpp takes 8, 15, 16, 24 or 32");
        settings->colorDepth = uint32_t(bpp);
    }
    std::string channels = zvtool::option(arguments, "--channels");
    settings->channelCount = 0;
    for (size_t start = 0; !channels.empty() && start <= channels.size();) {
        size_t comma = channels.find(',', start);
        std::string name = channels.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (name.empty() || name.size() > 7 || settings->channelCount >= settings->channelDefArraySize)
            return zvtool::usageError("--channels takes names of 1 to 7 characters");
        // With --sound-out the sound channel's plug-in announces rdpsnd itself.
        if (name == "rdpsnd" && !zvtool::option(arguments, "--sound-out").empty()) {
            if (comma == std::string::npos)
                break;
            start = comma + 1;
            continue;
        }
        rdpChannelDef& def = settings->channelDefArray[settings->channelCount++];
        std::memset(&def, 0, sizeof(def));
        std::memcpy(def.name, name.c_str(), name.size());
        def.options = 0x80000000 | 0x40000000; // initialized, encrypt RDP
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    settings->bitmapCacheEnabled = true;
    double hold = 0;
    if (!zvtool::doubleOption(arguments, "--hold", 0, 0, 3600, hold))
        return 2;
    const std::string certFile = zvtool::option(arguments, "--save-server-cert");
    SessionPlan plan;
    if (!parseSessionPlan(arguments, plan))
        return 2;
    if (zvtool::hasFlag(arguments, "--compression"))
        settings->compressionEnabled = true;
    // The codecs of surface bits, with the capabilities a RemoteFX session needs beside them.
    if (zvtool::hasFlag(arguments, "--rfx") || zvtool::hasFlag(arguments, "--rfx-image")) {
        settings->bitmapCacheV3 = 1;
        settings->remoteFxCodec = 1;
        settings->remoteFxCaptureFlag = 1;
        settings->fastPathOutput = 1;
        settings->colorDepth = 32;
        settings->frameAcknowledge = 1;
        settings->performanceFlags = 0;
        settings->largePointer = 1;
        settings->remoteFxCodecMode = zvtool::hasFlag(arguments, "--rfx-image") ? 2 : 0;
    }
    if (zvtool::hasFlag(arguments, "--nsc")) {
        settings->nsCodec = 1;
        settings->bitmapCacheV3 = 1;
    }

    // --trace NAME,... and --dvc NAME: the static channel manager with drdynvc on the connection.
    std::vector<std::string> traced;
    for (size_t start = 0, comma = 0; comma != std::string::npos; start = comma + 1) {
        const std::string list = zvtool::option(arguments, "--trace");
        if (list.empty())
            break;
        comma = list.find(',', start);
        traced.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    }
    const std::string soundSpec = zvtool::option(arguments, "--sound-out");
    const std::string micSpec = zvtool::option(arguments, "--mic");
    rdpsound::Output sound = rdpsound::outputOf(soundSpec, [](const std::string& text) {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    });
    if (!sound.valid)
        return zvtool::usageError("--sound-out takes none|pulse|fake:RATE/CHANNELS/BITS,...[@BUFFERED_MS]");
    int64_t quality = 0;
    if (!zvtool::parseInteger(zvtool::option(arguments, "--quality", "0"), 0, 2, quality))
        return zvtool::usageError("--quality takes 0|1|2");
    const rdpsound::Mic mic = rdpsound::micOf(micSpec);
    if (!micSpec.empty() && !mic.valid)
        return zvtool::usageError("--mic takes none|pulse|fake:RATE/CHANNELS/BITS");
    std::unique_ptr<ToolChannelTrace> channelTrace;
    if (!traced.empty() || !dvcNames.empty() || !soundSpec.empty() || !micSpec.empty()) {
        channelTrace = std::make_unique<ToolChannelTrace>(traced, dvcNames);
        if (!soundSpec.empty())
            channelTrace->setSound(sound, uint16_t(quality));
        if (!micSpec.empty())
            channelTrace->setMic(mic);
        channelTrace->load(settings);
    }
    auto rdp = rdp_new(settings);
    rdp->stage = until;
    if (channelTrace)
        channelTrace->attach(rdp.get());
    gChannelTrace = channelTrace.get();
    printGatewayTransport(settings, settings->serverHostname);
    std::printf("requested=%u\n", nego_requested_protocols(settings));
    int status = rdp_client_connect_sequence(rdp.get(), timeout);
    printGateway(rdp->transport.get(), owner);
    for (int redirections = 0; status == 0 && rdp->redirectionPending && redirections < 4; ++redirections) {
        std::printf("redirected=%s\n", rdp->redirection.targetNetAddress.c_str());
        status = rdp_client_follow_redirection(rdp.get(), timeout);
    }
    if (rdp->nego.responseKind == NEGO_RESPONSE_FAILURE)
        std::printf("failure=%u\n", rdp->nego.failureCode);
    else if (rdp->nego.state == NEGO_STATE_FINAL)
        std::printf("selected=%s\n", protocolName(rdp->nego.selectedProtocol));
    printCertificate(rdp.get(), owner);
    printNla(rdp.get());
    if (rdp->credsspPeerVersion != 0 && rdp->state >= CONNECTION_STATE_MCS_CONNECT)
        std::printf("nla=ok\n");
    if (!certFile.empty() && !rdp->serverData.security.serverCertificate.empty()) {
        std::ofstream file(certFile, std::ios::binary);
        file.write(reinterpret_cast<const char*>(rdp->serverData.security.serverCertificate.data()),
            std::streamsize(rdp->serverData.security.serverCertificate.size()));
    }
    if (rdp->state > CONNECTION_STATE_MCS_CONNECT) {
        std::printf("encryption=%s\n", encryptionName(rdp->serverData.security.encryptionMethod));
        for (uint32_t i = 0; i < settings->channelCount; ++i)
            if (settings->channelDefArray[i].joined)
                std::printf("channel %s=%u\n", settings->channelDefArray[i].name,
                    unsigned(settings->channelDefArray[i].channelId));
    }
    if (rdp->state >= CONNECTION_STATE_CAPABILITY)
        std::printf("licensed=1\n");
    if (status == 0 && rdp->state == CONNECTION_STATE_ACTIVE) {
        std::printf("state=active\n");
        std::printf("desktop=%ux%ux%u\n", settings->desktopWidth, settings->desktopHeight, settings->colorDepth);
    }
    std::fflush(stdout);
    const std::string pngPath = zvtool::option(arguments, "--png");
    std::unique_ptr<ToolGdi> gdi;
    if (status == 0 && rdp->state == CONNECTION_STATE_ACTIVE && !pngPath.empty())
        gdi = std::make_unique<ToolGdi>(settings, rdp->update.get());
    // --record FILE: the update bodies from here on, each as its kind (1 byte), length (4, little-endian) and bytes.
    const std::string recordPath = zvtool::option(arguments, "--record");
    std::FILE* record = nullptr;
    if (status == 0 && rdp->state == CONNECTION_STATE_ACTIVE && !recordPath.empty()) {
        record = std::fopen(recordPath.c_str(), "wb");
        if (!record) {
            std::fprintf(stderr, "zvtool: cannot write %s\n", recordPath.c_str());
            status = -1;
        } else {
            rdp->update->recorder = [record](uint8_t kind, const uint8_t* data, size_t length) {
                const uint8_t header[5]
                    = { kind, uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24) };
                std::fwrite(header, 1, sizeof(header), record);
                std::fwrite(data, 1, length, record);
            };
        }
    }
    if (status == 0 && rdp->state == CONNECTION_STATE_ACTIVE && (plan.wanted() || gdi || record))
        status = runSession(rdp.get(), plan, timeout);
    if (record) {
        rdp->update->recorder = nullptr;
        if (std::fclose(record) != 0) {
            std::fprintf(stderr, "zvtool: cannot write %s\n", recordPath.c_str());
            status = -1;
        }
    }
    if (status == 0 && gdi) {
        if (plan.stats)
            gdi->printStats();
        if (!writeSurfacePng(gdi->gdi, pngPath)) {
            std::fprintf(stderr, "zvtool: cannot write %s\n", pngPath.c_str());
            status = -1;
        }
    }
    if (status == 0 && hold > 0) {
        const uint64_t deadline = monotonicMilliseconds() + uint64_t(hold * 1000);
        while (status == 0) {
            const uint64_t now = monotonicMilliseconds();
            if (now >= deadline)
                break;
            // Plug-in threads queue writes too: with channels the wait is cut into slices that let them out.
            const uint64_t slice = gChannelTrace != nullptr ? std::min<uint64_t>(deadline - now, 100) : deadline - now;
            const int read = rdp_check_fds(rdp.get(), double(slice) / 1000.0);
            pumpChannels();
            if (read < 0)
                status = -1;
            else if (rdp->redirectionPending) {
                // The session moves on to the host the server named.
                std::printf("redirected=%s\n", rdp->redirection.targetNetAddress.c_str());
                status = rdp_client_follow_redirection(rdp.get(), timeout);
                if (status == 0 && rdp->state == CONNECTION_STATE_ACTIVE)
                    std::printf("state=active\n");
                std::fflush(stdout);
            }
        }
    }
    if (rdp->errorInfo != 0)
        std::printf("error-info=0x%X\n", rdp->errorInfo);
    std::fflush(stdout);
    rdp_client_disconnect(rdp.get(), status == 0);
    gChannelTrace = nullptr;
    channelTrace.reset();
    if (status != 0)
        return zvtool::resultError(connectionResult(rdp.get()));
    return 0;
}

// --until nla: TCP, the negotiation, TLS and NLA through the core's hook, then the connection ends.
int connectNla(rdpSettings* settings, ToolOwner& owner, const std::string& host, uint32_t port, double timeout)
{
    auto rdp = rdp_new(settings);
    rdpTransport* transport = rdp->transport.get();
    nego_init(&rdp->nego, settings);
    rdp->nego.cookie = settings->username != nullptr ? settings->username : "";
    printGatewayTransport(settings, host);
    std::printf("requested=%u\n", rdp->nego.requestedProtocols);
    bool connected = transport_connect(transport, host.c_str(), port, timeout) && nego_connect(&rdp->nego, transport);
    printGateway(transport, owner);
    if (rdp->nego.responseKind == NEGO_RESPONSE_FAILURE)
        std::printf("failure=%u\n", rdp->nego.failureCode);
    else if (rdp->nego.state == NEGO_STATE_FINAL)
        std::printf("selected=%s\n", protocolName(rdp->nego.selectedProtocol));
    const uint32_t selected = rdp->nego.selectedProtocol;
    if (connected && selected != PROTOCOL_RDP)
        connected = transport_connect_tls(transport, selected == PROTOCOL_SSL);
    printTlsCertificate(transport->tls.get(), owner);
    const bool nla = selected == PROTOCOL_HYBRID || selected == PROTOCOL_HYBRID_EX;
    if (connected && nla)
        connected = rdp->nlaAuthenticate && rdp->nlaAuthenticate(rdp.get());
    printNla(rdp.get());
    if (connected && nla)
        std::printf("nla=ok\n");
    std::fflush(stdout);
    transport_disconnect(transport);
    if (!connected) {
        if (rdp->lastError != 0)
            return zvtool::resultError(rdp->lastError);
        return zvtool::resultError(transport_result(transport));
    }
    return 0;
}

int connect(const Arguments& given)
{
    const Arguments arguments = withoutLoggerOptions(given);
    Arguments words;
    const zvtool::Syntax syntax({ "--security", "--until", "--cert-sha1", "--user", "--domain", "--password",
                                    "--timeout", "--size", "--bpp", "--channels", "--hold", "--save-server-cert",
                                    "--frames", "--settle", "--click", "--keys", "--unicode", "--png", "--gateway",
                                    "--gateway-user", "--gateway-password", "--gateway-domain", "--gateway-cert-sha1",
                                    "--record", "--trace", "--sound-out", "--mic", "--quality" },
        { "--accept-cert", "--stats", "--compression", "--gateway-accept-cert", "--gateway-bypass-local", "--rfx",
            "--rfx-image", "--nsc" },
        1, 1, { "--dvc" });
    if (!zvtool::checkSyntax(arguments, syntax, &words))
        return 2;
    std::string host;
    uint32_t port = 0;
    if (!splitHostPort(words[0], host, port))
        return zvtool::usageError("connect takes HOST:PORT");
    const std::string security = zvtool::option(arguments, "--security", "auto");
    if (security != "auto" && security != "rdp" && security != "tls" && security != "nla" && security != "nla-ex")
        return zvtool::usageError("--security takes auto, rdp, tls, nla or nla-ex");
    const std::string until = zvtool::option(arguments, "--until", "active");
    if (until != "nego" && until != "tls" && until != "nla" && until != "mcs" && until != "licensed"
        && until != "active")
        return zvtool::usageError("--until takes nego, tls, nla, mcs, licensed or active");
    double timeout = 30;
    if (!zvtool::doubleOption(arguments, "--timeout", 30, 0.1, 3600, timeout))
        return 2;
    ToolOwner owner;
    owner.pin = zvtool::option(arguments, "--cert-sha1");
    for (char& c : owner.pin)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string pinBytes;
    if (!owner.pin.empty() && (!zvtool::parseHexBytes(owner.pin, pinBytes) || pinBytes.size() != 20))
        return zvtool::usageError("--cert-sha1 takes 40 hex digits");
    owner.acceptAny = zvtool::hasFlag(arguments, "--accept-cert");
    owner.gatewayPin = zvtool::option(arguments, "--gateway-cert-sha1");
    for (char& c : owner.gatewayPin)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (!owner.gatewayPin.empty() && (!zvtool::parseHexBytes(owner.gatewayPin, pinBytes) || pinBytes.size() != 20))
        return zvtool::usageError("--gateway-cert-sha1 takes 40 hex digits");
    owner.gatewayAcceptAny = zvtool::hasFlag(arguments, "--gateway-accept-cert");
    std::string gatewayHost;
    uint32_t gatewayPort = 0;
    const std::string gateway = zvtool::option(arguments, "--gateway");
    if (!gateway.empty() && !splitHostPort(gateway, gatewayHost, gatewayPort))
        return zvtool::usageError("--gateway takes HOST:PORT");

    SettingsHolder holder;
    rdpSettings* settings = holder.settings;
    if (settings == nullptr)
        return zvtool::resultError(-1);
    settings->certificateOwner = &owner;
    settings->rdpSecurity = security == "auto" || security == "rdp";
    settings->tlsSecurity = security == "auto" || security == "tls";
    settings->nlaSecurity = security == "auto" || security == "nla" || security == "nla-ex";
    settings->extSecurity = security == "nla-ex";
    freerdp_settings_set_string(&settings->serverHostname, host.c_str());
    settings->serverPort = port;
    for (auto [name, field] : { std::pair { "--user", &settings->username }, { "--domain", &settings->domain },
             { "--password", &settings->password } }) {
        if (zvtool::hasFlag(arguments, name) || !zvtool::option(arguments, name).empty())
            freerdp_settings_set_string(field, zvtool::option(arguments, name).c_str());
    }
    if (!gateway.empty()) {
        settings->gatewayEnabled = true;
        settings->gatewayBypassLocal = zvtool::hasFlag(arguments, "--gateway-bypass-local");
        freerdp_settings_set_string(&settings->gatewayHostname, gatewayHost.c_str());
        settings->gatewayPort = gatewayPort;
        for (auto [name, field] : { std::pair { "--gateway-user", &settings->gatewayUsername },
                 { "--gateway-domain", &settings->gatewayDomain },
                 { "--gateway-password", &settings->gatewayPassword } }) {
            if (zvtool::hasFlag(arguments, name) || !zvtool::option(arguments, name).empty())
                freerdp_settings_set_string(field, zvtool::option(arguments, name).c_str());
        }
    }

    if (until == "nla")
        return connectNla(settings, owner, host, port, timeout);
    if (until != "nego" && until != "tls")
        return connectSequence(arguments, settings, owner, until, timeout, zvtool::optionValues(arguments, syntax, "--dvc"));

    auto transport = transport_new(settings);
    printGatewayTransport(settings, host);
    const bool transported = transport_connect(transport.get(), host.c_str(), port, timeout);
    printGateway(transport.get(), owner);
    if (!transported)
        return zvtool::resultError(transport_result(transport.get()));
    rdpNego nego;
    nego_init(&nego, settings);
    std::printf("requested=%u\n", nego.requestedProtocols);
    std::fflush(stdout);
    bool agreed = nego_connect(&nego, transport.get());
    if (nego.responseKind == NEGO_RESPONSE_FAILURE) {
        std::printf("failure=%u\n", nego.failureCode);
        return zvtool::resultError(-1);
    }
    if (!agreed)
        return zvtool::resultError(-1);
    std::printf("selected=%s\n", protocolName(nego.selectedProtocol));
    std::fflush(stdout);
    if (nego.selectedProtocol == PROTOCOL_RDP)
        return standardSecurity(transport.get(), &nego, owner);
    if (until == "nego") {
        transport_disconnect(transport.get());
        return 0;
    }
    bool connected = transport_connect_tls(transport.get(), nego.selectedProtocol == PROTOCOL_SSL);
    printTlsCertificate(transport->tls.get(), owner);
    std::fflush(stdout);
    transport_disconnect(transport.get());
    if (!connected)
        return zvtool::resultError(transport_connect_error_result(transport->connectError));
    return 0;
}

int cert(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }, &words))
        return 2;
    std::ifstream file(words[0], std::ios::binary);
    if (!file)
        return zvtool::resultError(-1);
    std::string blob((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    rdpCertificate* certificate = certificate_new();
    bool read = certificate != nullptr
        && certificate_read_server_certificate(certificate, reinterpret_cast<const uint8_t*>(blob.data()), blob.size());
    if (!read || !certificate_has_key(certificate)) {
        certificate_free(certificate);
        return zvtool::resultError(-1);
    }
    const rdpCertInfo& info = certificate->cert_info;
    std::string modulus(reinterpret_cast<const char*>(info.Modulus), info.ModulusLength);
    std::string bigEndian(modulus.rbegin(), modulus.rend());
    uint32_t exponent = 0;
    std::memcpy(&exponent, info.exponent, 4);
    std::printf("kind=%s\n", certificate->x509_cert_chain != nullptr ? "x509" : "proprietary");
    std::printf("chain=%u\n", certificate->x509_cert_chain != nullptr ? certificate->x509_cert_chain->count : 0);
    std::printf("modulus=%s\n", hexOf(reinterpret_cast<const uint8_t*>(bigEndian.data()), bigEndian.size()).c_str());
    std::printf("exponent=%u\n", exponent);
    certificate_free(certificate);
    return 0;
}

// A recording of --record drawn again into a fresh GDI of the given size and depth.
int replay(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--size", "--bpp", "--png" }, { "--stats" }, 1, 1 }, &words))
        return 2;
    std::ifstream file(words[0], std::ios::binary);
    if (!file)
        return zvtool::resultError(-1);
    const std::string recording((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    SettingsHolder holder;
    rdpSettings* settings = holder.settings;
    uint64_t bpp = 32;
    if (!parseSize(zvtool::option(arguments, "--size"), settings->desktopWidth, settings->desktopHeight)
        || (!zvtool::option(arguments, "--bpp").empty()
            && !zvtool::parseUnsigned(zvtool::option(arguments, "--bpp"), 32, bpp)))
        return 2;
    settings->colorDepth = uint32_t(bpp);
    RdpUpdateObject update;
    ToolGdi gdi(settings, &update);
    const bool whole
        = rdp_replay_updates(&update, reinterpret_cast<const uint8_t*>(recording.data()), recording.size());
    std::printf("records=%s\n", whole ? "whole" : "cut");
    if (zvtool::hasFlag(arguments, "--stats")) {
        printStats(update.stats);
        gdi.printStats();
    }
    const std::string png = zvtool::option(arguments, "--png");
    if (!png.empty() && !writeSurfacePng(gdi.gdi, png)) {
        std::fprintf(stderr, "zvtool: cannot write %s\n", png.c_str());
        return zvtool::resultError(-1);
    }
    return whole ? 0 : zvtool::resultError(-1);
}

} // namespace

ZV_TOOL_COMMAND("rdp replay",
    "FILE --size WxH [--bpp N] [--png FILE] [--stats] (a recording of rdp connect --record drawn into a fresh GDI; "
    "prints records=whole|cut and, with --stats, what rdp connect --stats prints of updates and caches)",
    replay);
ZV_TOOL_COMMAND("rdp connect",
    "HOST:PORT [--security auto|rdp|tls|nla|nla-ex] [--until nego|tls|nla|mcs|licensed|active] [--cert-sha1 HEX] "
    "[--accept-cert] [--user U] [--domain D] [--password P] [--timeout S] [--size WxH] [--bpp N] "
    "[--channels NAME,...] [--trace CHANNEL,...] [--dvc NAME[:refuse]]... [--sound-out none|pulse|fake:FORMATS[@MS]] "
    "[--quality 0|1|2] [--mic none|pulse|fake:RATE/CHANNELS/BITS] [--hold S] [--save-server-cert FILE] [--frames N] [--settle S] [--stats] [--compression] "
    "[--click X,Y] [--keys HEX,...] [--unicode TEXT] [--png FILE] [--record FILE] [--rfx | --rfx-image] [--nsc] "
    "[--gateway HOST:PORT [--gateway-user U] "
    "[--gateway-password P] [--gateway-domain D] [--gateway-cert-sha1 HEX | --gateway-accept-cert] "
    "[--gateway-bypass-local]] [--nlog:stderr=LEVEL] (prints transport=RDG HTTP|TCP with a gateway, gateway-error= "
    "when it failed; requested=, "
    "selected= or failure=, with TLS cert-sha1=, cert-verdict=, cert-accepted=; with NLA credssp-version=N and nla=ok; "
    "then encryption=, channel NAME=ID, "
    "licensed=1, state=active, desktop=WxHxBPP, input=sent, frames=N, with --stats updates=, order NAME=, "
    "secondary NAME=, altsec NAME=, bitmap-rects=, surface-bits=, surface-bits-codec ID=N, frame-acks=, "
    "pointer KIND=, window-orders=, "
    "compressed-pdus=; recv CHANNEL HEX and send CHANNEL HEX of the traced static channels (drdynvc, and rail with "
    "its handler when traced) and dvc-open NAME ID, "
    "dvc-data NAME ID HEX, dvc-close NAME ID of the --dvc listeners; and "
    "error-info=0xN when the server ended the session)",
    connect);
ZV_TOOL_COMMAND("rdp cert",
    "FILE (a server certificate blob; prints kind=proprietary|x509, chain=, modulus= big-endian hex, exponent=)", cert);
