#include "rdp/client/RDPSessionRules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "CvShared/io/NDigest.h"
#include "rdp/core/input.h"
#include "session/ZVDisplayConfig.h"

namespace rdp_rules {

namespace {

struct VirtualKeyCode {
    uint8_t virtualKey;
    uint16_t code;
};

// Windows virtual keys to set-1 scan codes, 0x100 marking the extended keys.
constexpr VirtualKeyCode kScanCodes[] = { { 0x08, 0x0E }, { 0x09, 0x0F }, { 0x0D, 0x1C }, { 0x10, 0x2A },
    { 0x12, 0x38 }, { 0x13, 0x146 }, { 0x14, 0x3A }, { 0x1B, 0x01 }, { 0x20, 0x39 }, { 0x21, 0x149 }, { 0x22, 0x151 },
    { 0x23, 0x14F }, { 0x24, 0x147 }, { 0x25, 0x14B }, { 0x26, 0x148 }, { 0x27, 0x14D }, { 0x28, 0x150 },
    { 0x2A, 0x137 }, { 0x2B, 0x137 }, { 0x2C, 0x137 }, { 0x2D, 0x152 }, { 0x2E, 0x153 }, { 0x2F, 0x63 }, { 0x30, 0x0B },
    { 0x31, 0x02 }, { 0x32, 0x03 }, { 0x33, 0x04 }, { 0x34, 0x05 }, { 0x35, 0x06 }, { 0x36, 0x07 }, { 0x37, 0x08 },
    { 0x38, 0x09 }, { 0x39, 0x0A }, { 0x41, 0x1E }, { 0x42, 0x30 }, { 0x43, 0x2E }, { 0x44, 0x20 }, { 0x45, 0x12 },
    { 0x46, 0x21 }, { 0x47, 0x22 }, { 0x48, 0x23 }, { 0x49, 0x17 }, { 0x4A, 0x24 }, { 0x4B, 0x25 }, { 0x4C, 0x26 },
    { 0x4D, 0x32 }, { 0x4E, 0x31 }, { 0x4F, 0x18 }, { 0x50, 0x19 }, { 0x51, 0x10 }, { 0x52, 0x13 }, { 0x53, 0x1F },
    { 0x54, 0x14 }, { 0x55, 0x16 }, { 0x56, 0x2F }, { 0x57, 0x11 }, { 0x58, 0x2D }, { 0x59, 0x15 }, { 0x5A, 0x2C },
    { 0x5B, 0x15B }, { 0x5C, 0x15C }, { 0x5D, 0x15D }, { 0x5F, 0x5F }, { 0x60, 0x52 }, { 0x61, 0x4F }, { 0x62, 0x50 },
    { 0x63, 0x51 }, { 0x64, 0x4B }, { 0x65, 0x4C }, { 0x66, 0x4D }, { 0x67, 0x47 }, { 0x68, 0x48 }, { 0x69, 0x49 },
    { 0x6A, 0x37 }, { 0x6B, 0x4E }, { 0x6D, 0x4A }, { 0x6E, 0x53 }, { 0x6F, 0x135 }, { 0x70, 0x3B }, { 0x71, 0x3C },
    { 0x72, 0x3D }, { 0x73, 0x3E }, { 0x74, 0x3F }, { 0x75, 0x40 }, { 0x76, 0x41 }, { 0x77, 0x42 }, { 0x78, 0x43 },
    { 0x79, 0x44 }, { 0x7A, 0x57 }, { 0x7B, 0x58 }, { 0x7C, 0x64 }, { 0x7D, 0x65 }, { 0x7E, 0x66 }, { 0x7F, 0x67 },
    { 0x80, 0x68 }, { 0x81, 0x69 }, { 0x82, 0x6A }, { 0x83, 0x6B }, { 0x84, 0x6C }, { 0x85, 0x6D }, { 0x86, 0x6E },
    { 0x87, 0x6F }, { 0x90, 0x45 }, { 0x91, 0x46 }, { 0xA0, 0x2A }, { 0xA1, 0x36 }, { 0xA2, 0x1D }, { 0xA3, 0x11D },
    { 0xA4, 0x38 }, { 0xA5, 0x138 }, { 0xBA, 0x27 }, { 0xBB, 0x0D }, { 0xBC, 0x33 }, { 0xBD, 0x0C }, { 0xBE, 0x34 },
    { 0xBF, 0x35 }, { 0xC0, 0x29 }, { 0xC1, 0x73 }, { 0xC2, 0x7E }, { 0xDB, 0x1A }, { 0xDC, 0x2B }, { 0xDD, 0x1B },
    { 0xDE, 0x28 }, { 0xDF, 0x1D }, { 0xE2, 0x56 }, { 0xFB, 0x62 } };

constexpr uint32_t kVirtualKeyPause = 0x13;

RDPInputEvent mouse(uint16_t flags, uint16_t x, uint16_t y, bool extended = false)
{
    return { extended ? RDPInputEvent::kExtendedMouse : RDPInputEvent::kMouse, flags, x, y, 0, false };
}

// A rotation as the 9-bit two's complement of the wheel flags, below the sign bit.
uint16_t negativeRotation(uint32_t notches)
{
    return uint16_t(uint8_t(-int32_t(std::min<uint32_t>(notches, 127))));
}

} // namespace

uint32_t scanCodeForVirtualKey(uint32_t virtualKey)
{
    for (const VirtualKeyCode& entry : kScanCodes)
        if (entry.virtualKey == virtualKey)
            return entry.code;
    return 0;
}

std::vector<RDPInputEvent> keyEvents(uint32_t virtualKey, bool down)
{
    if (virtualKey == kVirtualKeyPause)
        return { { RDPInputEvent::kKeyboard, 0, 0, 0, 0x21D, down },
            { RDPInputEvent::kKeyboard, 0, 0, 0, 0x45, down } };
    const uint32_t code = scanCodeForVirtualKey(virtualKey);
    if (code == 0)
        return {};
    return { { RDPInputEvent::kKeyboard, 0, 0, 0, code, down } };
}

uint32_t keyboardLayoutId(const std::string& name)
{
    static const struct {
        const char* name;
        uint32_t layout;
    } kLayouts[] = { { "ar-AR", 0x0401 }, { "cs-CZ", 0x0405 }, { "da-DK", 0x0406 }, { "en-US", 0x0409 },
        { "en-GB", 0x0809 }, { "en-IE", 0x1809 }, { "fi-FI", 0x040B }, { "fr-FR", 0x040C }, { "fr-CH", 0x100C },
        { "fr-CA", 0x0C0C }, { "fr-BE", 0x080C }, { "de-DE", 0x0407 }, { "de-CH", 0x0807 }, { "gr-EL", 0x0408 },
        { "he-IL", 0x040D }, { "hu-HU", 0x040E }, { "it-IT", 0x0410 }, { "ko-KO", 0x0412 }, { "nb-NO", 0x0414 },
        { "ru-RU", 0x0419 }, { "es-ES", 0x040A }, { "sv-SE", 0x041D }, { "tr-TR", 0x041F } };
    for (const auto& entry : kLayouts)
        if (name == entry.name)
            return entry.layout;
    return 0x0409;
}

uint16_t keyboardFlags(uint32_t code, bool down)
{
    uint16_t flags = down ? KBD_FLAGS_DOWN : KBD_FLAGS_RELEASE;
    if (code & 0x100)
        flags |= KBD_FLAGS_EXTENDED;
    if (code & 0x200)
        flags |= KBD_FLAGS_EXTENDED1;
    return flags;
}

std::vector<RDPInputEvent> mouseEvents(uint16_t previous, uint16_t buttons, uint16_t x, uint16_t y)
{
    std::vector<RDPInputEvent> events;
    const uint16_t changed = previous ^ buttons;
    auto button = [&](uint16_t bit, uint16_t flags, bool extended) {
        if (changed & bit)
            events.push_back(mouse(uint16_t(flags | ((buttons & bit) ? 0x8000 : 0)), x, y, extended));
    };
    button(0x1, 0x1000, false);
    button(0x4, 0x2000, false);
    button(0x2, 0x4000, false);
    button(0x8, 0x0001, true);
    button(0x10, 0x0002, true);
    if (events.empty())
        events.push_back(mouse(0x0800, x, y));
    return events;
}

std::vector<RDPInputEvent> wheelEvents(float deltaX, float deltaY, uint16_t x, uint16_t y, bool horizontalWheel)
{
    std::vector<RDPInputEvent> events;
    if (deltaY != 0 && std::isfinite(deltaY)) {
        const uint32_t n = std::max<uint32_t>(1, uint32_t(std::min(std::fabs(2.0 * deltaY), 65535.0)));
        events.push_back(deltaY > 0 ? mouse(uint16_t(0x0200 | std::min<uint32_t>(n, 128)), 0, 0)
                                    : mouse(uint16_t(0x0300 | negativeRotation(n)), 0, 0));
    }
    if (deltaX != 0 && std::isfinite(deltaX) && horizontalWheel) {
        const uint32_t n = std::max<uint32_t>(1, uint32_t(std::min(std::fabs(double(deltaX)), 65535.0)));
        events.push_back(deltaX < 0 ? mouse(uint16_t(0x0400 | std::min<uint32_t>(n, 128)), x, y)
                                    : mouse(uint16_t(0x0500 | negativeRotation(n)), x, y));
    }
    return events;
}

bool splitUserName(std::string& user, std::string& domain)
{
    if (user.empty() || !domain.empty())
        return false;
    const size_t slash = user.find('\\');
    if (slash == std::string::npos || slash == 0 || slash + 1 >= user.size())
        return false;
    domain = user.substr(0, slash);
    user = user.substr(slash + 1);
    return true;
}

std::string certificateStoreKey(const std::string& host, uint32_t port)
{
    std::string key = host;
    for (char& c : key)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return key + ":" + std::to_string(port);
}

int32_t resultForConnectError(uint32_t connectError)
{
    switch (connectError) {
    case 10001:
    case 10002:
    case 10003:
        return -1502;
    case 10008:
        return -3013;
    case 10010:
        return -3030;
    case 10011:
        return -3011;
    default:
        return -1;
    }
}

bool isTerminalResult(int32_t result)
{
    switch (result) {
    case 0:
    case -2071:
    case -2072:
    case -3005:
    case -3009:
    case -3100:
    case -3102:
    case -3103:
    case -3104:
    case -10002:
    case -14058:
        return true;
    default:
        return false;
    }
}

int32_t logonErrorResult(int32_t type, uint32_t data)
{
    switch (type) {
    case -7:
        return -3023;
    case -6:
        return -3022;
    case -5:
        return -3019;
    case -4:
        return -3024;
    case -3:
        return -3021;
    case -2:
        return -3020;
    case 0:
        return data <= 3 ? -3015 - int32_t(data) : 0;
    default:
        return -3025;
    }
}

double nextReconnectDelay(double delay, double first)
{
    return std::min(delay * 2.0, first * 8.0);
}

bool performanceProfile(const std::string& profile, uint32_t* connectionType, uint32_t* flags)
{
    if (profile == "rdp.performanceProfileAuto") {
        *connectionType = 7;
        return true;
    }
    if (profile == "rdp.performanceProfile3G") {
        *connectionType = 1;
        *flags = 0x0F;
        return true;
    }
    if (profile == "rdp.performanceProfileBroadband") {
        *connectionType = 4;
        *flags = 0x01;
        return true;
    }
    if (profile == "rdp.performanceProfileLAN") {
        *connectionType = 6;
        *flags = 0x180;
        return true;
    }
    return false;
}

uint32_t customPerformanceFlags(bool fontSmoothing, bool composition, bool wallpaper, bool drag, bool animations,
    bool theming, bool shadow, bool cursorSettings)
{
    uint32_t flags = 0;
    if (fontSmoothing)
        flags |= 0x80;
    if (composition)
        flags |= 0x100;
    if (!wallpaper)
        flags |= 0x1;
    if (!drag)
        flags |= 0x2;
    if (!animations)
        flags |= 0x4;
    if (!theming)
        flags |= 0x8;
    if (!shadow)
        flags |= 0x20;
    if (!cursorSettings)
        flags |= 0x40;
    return flags;
}

void scaleFactors(const std::string& scaleProfile, const std::string& sizeProfile, bool optimizeForRetina,
    double retinaScale, uint32_t* desktopScale, uint32_t* deviceScale)
{
    *desktopScale = 0;
    *deviceScale = 0;
    for (uint32_t percent : { 100u, 125u, 150u, 175u, 200u }) {
        if (scaleProfile == "rdp.desktopScaleProfile" + std::to_string(percent)) {
            *desktopScale = percent;
            *deviceScale = 100;
            return;
        }
    }
    if (scaleProfile == "rdp.desktopScaleProfileAuto" && sizeProfile == "rdp.desktopSizeProfileAutofit"
        && optimizeForRetina && retinaScale > 0 && std::isfinite(retinaScale)) {
        *desktopScale = uint32_t(std::min(retinaScale * 100.0, 500.0));
        *deviceScale = 100;
    }
}

bool isFitToWindowProfile(const std::string& profile)
{
    return profile == "rdp.desktopSizeProfileAutofit" || profile == "rdp.desktopSizeProfileAutofitRetina";
}

bool isFullScreenProfile(const std::string& profile)
{
    return profile == "rdp.desktopSizeProfileFullscreen" || profile == "rdp.desktopSizeProfileFullscreenPortrait"
        || profile == "rdp.desktopSizeProfileFullscreenLandscape";
}

std::vector<uint8_t> monitorLayoutEntry(bool primary, int32_t left, int32_t top, uint32_t width, uint32_t height,
    uint32_t physicalWidthMm, uint32_t physicalHeightMm, uint32_t desktopScale, uint32_t deviceScale)
{
    std::vector<uint8_t> entry;
    for (uint32_t value : { uint32_t(primary ? 1 : 0), uint32_t(left), uint32_t(top), width, height, physicalWidthMm,
             physicalHeightMm, 0u, desktopScale, deviceScale })
        for (int i = 0; i < 4; ++i)
            entry.push_back(uint8_t(value >> (8 * i)));
    return entry;
}

std::vector<DISPLAY_CONTROL_MONITOR_LAYOUT> monitorLayout(
    const ZVDisplayConfig* config, uint32_t desktopScale, uint32_t deviceScale)
{
    std::vector<DISPLAY_CONTROL_MONITOR_LAYOUT> monitors;
    NSmartPtr<NArray> displays = config != nullptr ? config->displays() : nullptr;
    if (!displays || displays->count() == 0)
        return monitors;
    // A layout has exactly one primary: the first display stands in for a main display the list lacks.
    NSmartPtr<ZVDisplayInfo> main = config->displayWithId(config->mainDisplayId());
    if (!main)
        main = NSmartPtr<ZVDisplayInfo>(dynamic_cast<ZVDisplayInfo*>(displays->rawObjectAtIndex(0)));
    const NIntRect origin = main ? main->logicalRect() : NIntRect {};
    for (uint64_t i = 0; i < displays->count(); ++i) {
        auto* display = dynamic_cast<ZVDisplayInfo*>(displays->rawObjectAtIndex(i));
        if (display == nullptr)
            continue;
        const NIntRect logical = display->logicalRect();
        const NIntRect physical = display->physicalRect();
        const bool primary = main && display->displayId() == main->displayId();
        monitors.push_back(
            { primary ? uint32_t(DISPLAYCONTROL_MONITOR_PRIMARY) : 0u, uint32_t(int32_t(logical.x - origin.x)),
                uint32_t(int32_t(logical.y - origin.y)), uint32_t(logical.width), uint32_t(logical.height),
                uint32_t(physical.width), uint32_t(physical.height), 0u, desktopScale, deviceScale });
    }
    return monitors;
}

} // namespace rdp_rules

namespace {

constexpr uint64_t kDigestLength = 20;

} // namespace

NSmartPtr<RDPCertStore> RDPCertStore::create(const NDictionary* stored)
{
    auto store = nMake<RDPCertStore>();
    NSmartPtr<NMutableDictionary> entries;
    if (stored != nullptr)
        entries = stored->mutableCopy().as<NMutableDictionary>();
    store->m_entries = entries ? entries : NMutableDictionary::dictionary();
    return store;
}

NSmartPtr<NData> RDPCertStore::acceptedForEndpoint(const std::string& host, uint32_t port) const
{
    NSmartPtr<NString> key = NString::stringWithUTF8String(rdp_rules::certificateStoreKey(host, port).c_str());
    NSmartPtr<NObject> value = m_entries->objectForKey(key.get());
    if (NSmartPtr<NData> data = value.as<NData>())
        return data->length() > 0 ? data : nullptr;
    // A store written as text (JSON) keeps the digest in hex.
    if (NSmartPtr<NString> hex = value.as<NString>())
        return NData::dataWithHexString(hex.get());
    return nullptr;
}

NSmartPtr<NData> RDPCertStore::digestForEndpoint(const std::string& host, uint32_t port) const
{
    NSmartPtr<NData> accepted = acceptedForEndpoint(host, port);
    if (accepted == nullptr || accepted->length() == kDigestLength)
        return accepted;
    return NSHA::sha1OfData(accepted);
}

void RDPCertStore::setAccepted(const std::string& host, uint32_t port, NData* certificate, NData* digest)
{
    NSmartPtr<NString> key = NString::stringWithUTF8String(rdp_rules::certificateStoreKey(host, port).c_str());
    NData* kept = certificate != nullptr && certificate->length() > 0 ? certificate : digest;
    if (kept != nullptr)
        m_entries->setObject(kept, key.get());
}
