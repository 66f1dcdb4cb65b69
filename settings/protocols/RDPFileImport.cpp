#include "settings/protocols/RDPFileImport.h"

#include <string>
#include <string_view>

#include "CvShared/NLogger.h"
#include "CvShared/NPropertyList.h"

namespace {

constexpr const char* kTag = "RDPFileImport";

bool isSpace(char16_t unit)
{
    switch (unit) {
    case u' ':
    case u'\t':
    case u'\n':
    case u'\r':
    case u'\v':
    case u'\f':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return unit >= 0x2000 && unit <= 0x200A;
    }
}

std::u16string_view trimmed(std::u16string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

NSmartPtr<NString> stringOf(std::u16string_view text)
{
    return NString::stringWithCharacters(text.data(), text.size());
}

// Names are compared in ASCII lower case: a locale's own rules (a Turkish dotless i) must not change them.
NSmartPtr<NString> asciiLowercase(std::u16string_view text)
{
    std::u16string lower(text);
    for (char16_t& unit : lower) {
        if (unit >= u'A' && unit <= u'Z')
            unit = char16_t(unit - u'A' + u'a');
    }
    return NString::stringWithUTF16(std::move(lower));
}

struct Address {
    std::u16string_view host;
    bool hasPort = false;
    std::u16string_view port;
};

// "host", "host:port", "[v6]" and "[v6]:port"; several colons without brackets are an address literal
// without port.
Address splitAddress(std::u16string_view text)
{
    Address address;
    address.host = text;
    if (!text.empty() && text.front() == u'[') {
        size_t close = text.find(u']');
        if (close == text.npos)
            return address;
        std::u16string_view after = text.substr(close + 1);
        if (!after.empty() && after.front() != u':')
            return address;
        address.host = text.substr(1, close - 1);
        if (!after.empty()) {
            address.hasPort = true;
            address.port = after.substr(1);
        }
        return address;
    }
    size_t colon = text.find(u':');
    if (colon == text.npos || text.find(u':', colon + 1) != text.npos)
        return address;
    address.host = text.substr(0, colon);
    address.hasPort = true;
    address.port = text.substr(colon + 1);
    return address;
}

NSmartPtr<NNumber> numberOf(const NObject* value)
{
    return NSmartPtr<NNumber>(const_cast<NNumber*>(queryInterfaceAs<NNumber>(value)));
}

NSmartPtr<NString> textOf(const NObject* value)
{
    return NSmartPtr<NString>(const_cast<NString*>(queryInterfaceAs<NString>(value)));
}

bool nameIs(const NString* name, const char* expected)
{
    return name->isEqual(NString::stringWithUTF8String(expected));
}

bool nameIsOneOf(const NString* name, std::initializer_list<const char*> expected)
{
    for (const char* candidate : expected) {
        if (nameIs(name, candidate))
            return true;
    }
    return false;
}

struct SizeProfile {
    int32_t width;
    int32_t height;
    const char* profile;
};

constexpr SizeProfile kOfferedSizes[] = {
    { 2048, 1536, "rdp.desktopSizeProfile2048x1536" },
    { 1920, 1080, "rdp.desktopSizeProfile1920x1080" },
    { 1440, 900, "rdp.desktopSizeProfile1440x900" },
    { 1280, 1024, "rdp.desktopSizeProfile1280x1024" },
    { 1280, 800, "rdp.desktopSizeProfile1280x800" },
    { 1136, 640, "rdp.desktopSizeProfile1136x640" },
    { 1024, 768, "rdp.desktopSizeProfile1024x768" },
    { 1024, 640, "rdp.desktopSizeProfile1024x640" },
    { 960, 640, "rdp.desktopSizeProfile960x640" },
    { 800, 600, "rdp.desktopSizeProfile800x600" },
};

// Names whose values the debug log never shows.
bool isSecretName(const NString* name)
{
    return name->lowercaseString()->rangeOfString(NSTR("password")).location != NNotFound;
}

void logUnknown(const NString* name, const NObject* value)
{
    if (isSecretName(name))
        NLog(kTag, nullptr, kNLogDebug, "unknown parameter %N with value %s", name, kNLogRedacted);
    else if (const NString* text = queryInterfaceAs<NString>(value))
        NLog(kTag, nullptr, kNLogDebug, "unknown parameter %N with value %N", name, text);
    else if (const NNumber* number = queryInterfaceAs<NNumber>(value))
        NLog(kTag, nullptr, kNLogDebug, "unknown parameter %N with value %d", name, number->intValue());
    else
        NLog(kTag, nullptr, kNLogDebug, "unknown parameter %N fook", name);
}

// One entry of the import dictionary; the desktop width and height are only remembered.
void applyEntry(RFBServerSettings* settings, const NString* name, const NObject* value, int64_t& width, int64_t& height)
{
    NSmartPtr<NNumber> number = numberOf(value);
    NSmartPtr<NString> text = textOf(value);
    auto setFlag = [&](const char* key, bool inverted) {
        if (number != nullptr)
            settings->setBoolForKey(number->boolValue() != inverted, NString::stringWithUTF8String(key));
    };
    auto setText = [&](const char* key) {
        if (text != nullptr)
            settings->setValueForKey(text, NString::stringWithUTF8String(key));
    };
    if (nameIsOneOf(name, { "redirectprinters", "PrinterRedirection" })) {
        setFlag("rdp.redirectPrinters", false);
    } else if (nameIsOneOf(name, { "redirectdrives", "audioqualitymode" })) {
        // Known and deliberately not used.
    } else if (nameIs(name, "DriveRedirectionMode")) {
        if (number == nullptr)
            return;
        const char* modes[] = { nullptr, "rdp.redirectDisksMode.allDisks", "rdp.redirectDisksMode.home",
            "rdp.redirectDisksMode.documents" };
        int64_t mode = number->int64Value();
        if (mode >= 1 && mode <= 3)
            settings->setValueForKey(NString::stringWithUTF8String(modes[mode]), NSTR("rdp.redirectFilesMode"));
    } else if (nameIs(name, "DesktopSize")) {
        const NDictionary* size = queryInterfaceAs<NDictionary>(value);
        NSmartPtr<NNumber> w = size != nullptr ? size->numberObjectForKey(NSTR("DesktopWidth")) : nullptr;
        NSmartPtr<NNumber> h = size != nullptr ? size->numberObjectForKey(NSTR("DesktopHeight")) : nullptr;
        if (w != nullptr && h != nullptr)
            RDPFileImport::applyDesktopSize(w->intValue(), h->intValue(), settings);
    } else if (nameIs(name, "desktopwidth")) {
        if (number != nullptr)
            width = number->int64Value();
    } else if (nameIs(name, "desktopheight")) {
        if (number != nullptr)
            height = number->int64Value();
    } else if (nameIs(name, "compression")) {
        if (number != nullptr)
            settings->setIntForKey(number->boolValue() ? 1 : 0, NSTR("rdp.compression"));
    } else if (nameIs(name, "session bpp")) {
        if (number != nullptr)
            settings->setIntForKey(number->intValue(), NSTR("rdp.colorDepth"));
    } else if (nameIs(name, "ColorDepth")) {
        if (number != nullptr)
            settings->setIntForKey(number->int64Value() == 1 ? 16 : 32, NSTR("rdp.colorDepth"));
    } else if (nameIsOneOf(name, { "audiomode", "AudioRedirectionMode" })) {
        if (number == nullptr)
            return;
        const char* modes[] = { "rdp.redirectSoundQualityDynamic", "rdp.redirectSoundPlayOnComputer",
            "rdp.redirectSoundNone" };
        int64_t mode = number->int64Value();
        if (mode >= 0 && mode <= 2)
            settings->setValueForKey(NString::stringWithUTF8String(modes[mode]), NSTR("rdp.redirectSound"));
    } else if (nameIs(name, "audiocapturemode")) {
        setFlag("rdp.redirectSoundRecording", false);
    } else if (nameIs(name, "disable wallpaper")) {
        setFlag("rdp.enableWallpaper", true);
    } else if (nameIs(name, "Wallpaper")) {
        setFlag("rdp.enableWallpaper", false);
    } else if (nameIsOneOf(name, { "allow font smoothing", "FontSmoothing" })) {
        setFlag("rdp.enableFontSmoothing", false);
    } else if (nameIs(name, "allow desktop composition")) {
        setFlag("rdp.enableDesktopComposition", false);
    } else if (nameIs(name, "disable full window drag")) {
        setFlag("rdp.enableFullWindowDrag", true);
    } else if (nameIs(name, "FullWindowDrag")) {
        setFlag("rdp.enableFullWindowDrag", false);
    } else if (nameIs(name, "disable menu anims")) {
        setFlag("rdp.enableMenuAnimations", true);
    } else if (nameIs(name, "MenuAnimations")) {
        setFlag("rdp.enableMenuAnimations", false);
    } else if (nameIs(name, "disable themes")) {
        setFlag("rdp.enableTheming", true);
    } else if (nameIs(name, "Themes")) {
        setFlag("rdp.enableTheming", false);
    } else if (nameIs(name, "disable cursor setting")) {
        setFlag("rdp.enableCursorSettings", true);
    } else if (nameIs(name, "connect to console")) {
        setFlag("rdp.consoleSession", false);
    } else if (nameIs(name, "alternate shell")) {
        setText("rdp.alternateShell");
    } else if (nameIs(name, "shell working directory")) {
        setText("rdp.shellWorkingDirectory");
    } else if (nameIsOneOf(name, { "remoteapplicationmode", "RemoteApplication" })) {
        setFlag("rdp.remoteAppMode", false);
    } else if (nameIsOneOf(name, { "remoteapplicationprogram", "ApplicationPath" })) {
        setText("rdp.remoteAppProgram");
    } else if (nameIs(name, "remoteapplicationcmdline")) {
        setText("rdp.remoteAppCmdLine");
    } else if (nameIs(name, "gatewayhostname")) {
        if (text == nullptr)
            return;
        NSmartPtr<NString> host;
        NSmartPtr<NNumber> port;
        RDPFileImport::splitHostAndPort(text, host, port);
        if (host != nullptr)
            settings->setValueForKey(host, NSTR("rdp.tsgHost"));
        if (port != nullptr)
            settings->setValueForKey(port, NSTR("rdp.tsgPort"));
        settings->setBoolForKey(true, NSTR("rdp.tsgEnabled"));
    } else {
        logUnknown(name, value);
    }
}

} // namespace

namespace RDPFileImport {

NSmartPtr<NMutableDictionary> parseText(const NString* text)
{
    NSmartPtr<NMutableDictionary> entries = NMutableDictionary::dictionary();
    if (text == nullptr)
        return entries;
    std::u16string_view rest = text->view();
    while (!rest.empty()) {
        size_t end = rest.find(u'\n');
        std::u16string_view line = rest.substr(0, end);
        rest = end == rest.npos ? std::u16string_view() : rest.substr(end + 1);
        size_t first = line.find(u':');
        if (first == line.npos)
            continue;
        size_t second = line.find(u':', first + 1);
        if (second == line.npos)
            continue;
        std::u16string_view name = trimmed(line.substr(0, first));
        std::u16string_view type = trimmed(line.substr(first + 1, second - first - 1));
        std::u16string_view value = trimmed(line.substr(second + 1));
        if (name.empty() || type.empty() || value.empty())
            continue;
        NSmartPtr<NObject> stored;
        if (type == u"i") {
            int32_t number = 0;
            if (!stringOf(value)->getIntValue(&number).ok())
                continue;
            stored = NNumber::numberWithInt(number);
        } else if (type == u"s") {
            stored = stringOf(value);
        } else {
            continue;
        }
        entries->setObject(stored, asciiLowercase(name));
    }
    return entries;
}

void splitHostAndPort(const NString* text, NSmartPtr<NString>& host, NSmartPtr<NNumber>& port)
{
    host = nullptr;
    port = nullptr;
    if (text == nullptr)
        return;
    Address address = splitAddress(text->view());
    host = stringOf(address.host);
    int64_t value = 0;
    if (address.hasPort && stringOf(address.port)->getLongLongValue(&value).ok())
        port = NNumber::numberWithInt64(value);
}

void splitUserAndDomain(NSmartPtr<NString>& domain, NSmartPtr<NString>& user)
{
    if (user == nullptr || domain != nullptr)
        return;
    std::u16string_view text = user->view();
    size_t at = text.find(u'@');
    if (at != text.npos) {
        domain = stringOf(text.substr(at + 1));
        user = stringOf(text.substr(0, at));
        return;
    }
    size_t backslash = text.find(u'\\');
    if (backslash != text.npos) {
        domain = stringOf(text.substr(0, backslash));
        user = stringOf(text.substr(backslash + 1));
    }
}

void applyDesktopSize(int32_t width, int32_t height, RFBServerSettings* settings)
{
    NString* profile = NSTR("rdp.desktopSizeProfileCustom");
    NSmartPtr<NString> fixed;
    for (const SizeProfile& size : kOfferedSizes) {
        if (size.width == width && size.height == height) {
            fixed = NString::stringWithUTF8String(size.profile);
            profile = fixed;
        }
    }
    settings->setValueForKey(profile, NSTR("rdp.desktopSizeProfile"));
    settings->setIntForKey(width, NSTR("rdp.desktopWidth"));
    settings->setIntForKey(height, NSTR("rdp.desktopHeight"));
}

int32_t importDictionary(const NString* name, const NDictionary* entries, NSmartPtr<RFBServerSettings>& settings,
    bool fromPropertyList, NKeychain* keychain)
{
    if (entries == nullptr)
        return -1;
    NSmartPtr<RFBServerSettings> made;
    if (NSmartPtr<NString> full = entries->stringObjectForKey(NSTR("full address"))) {
        NSmartPtr<NString> host;
        NSmartPtr<NNumber> port;
        splitHostAndPort(full, host, port);
        if (port == nullptr)
            port = entries->numberObjectForKey(NSTR("server port"));
        int32_t portValue = port != nullptr ? port->intValue() : 3389;
        made = RFBServerSettings::createForConnectionType(NSTR("connectionTypeRDP"), name, host, keychain);
        made->setPort(portValue);
    } else {
        NSmartPtr<NString> connection = entries->stringObjectForKey(NSTR("ConnectionString"));
        if (connection == nullptr)
            return -1;
        Address address = splitAddress(connection->view());
        if (address.hasPort && (address.host.empty() || address.port.empty()))
            return -1;
        made = RFBServerSettings::createForConnectionType(NSTR("connectionTypeRDP"), name, stringOf(address.host),
            keychain);
        if (address.hasPort)
            made->setPort(stringOf(address.port)->intValue());
    }

    NSmartPtr<NString> domain = entries->stringObjectForKey(NSTR("Domain"));
    if (domain == nullptr)
        domain = entries->stringObjectForKey(NSTR("domain"));
    NSmartPtr<NString> user = entries->stringObjectForKey(NSTR("UserName"));
    if (user == nullptr)
        user = entries->stringObjectForKey(NSTR("username"));
    splitUserAndDomain(domain, user);
    if (domain != nullptr && domain->length() != 0)
        made->setValueForKey(domain, NSTR("rdp.domain"));
    if (user != nullptr && user->length() != 0)
        made->setValueForKey(user, NSTR("rdp.username"));

    if (fromPropertyList)
        made->setValueForKey(NSTR("rdp.performanceProfileCustom"), NSTR("rdp.performanceProfile"));

    int64_t width = 0;
    int64_t height = 0;
    NSmartPtr<NMutableArray> names = entries->allKeys();
    for (uint64_t i = 0; i < names->count(); ++i) {
        const NString* entryName = queryInterfaceAs<NString>(names->rawObjectAtIndex(i));
        if (entryName == nullptr)
            continue;
        applyEntry(made, entryName, entries->objectForKey(entryName), width, height);
    }
    if (width >= 1 && height >= 1 && width <= INT32_MAX && height <= INT32_MAX)
        applyDesktopSize(int32_t(width), int32_t(height), made);
    settings = made;
    return 0;
}

int32_t importData(const NString* name, const NData* data, NSmartPtr<RFBServerSettings>& settings, NKeychain* keychain)
{
    if (data == nullptr)
        return -5;
    int32_t result = -1;
    if (NSmartPtr<NDictionary> root = NPropertyList::readXMLData(data).as<NDictionary>()) {
        result = importDictionary(name, root, settings, true, keychain);
        if (result >= 0)
            return result;
    }

    const auto* bytes = static_cast<const uint8_t*>(data->bytes());
    size_t length = data->length();
    // The byte-order mark decides; without one the bytes are read little-endian, as files of this
    // kind are written.
    NStringEncoding wide = kNStringEncodingUTF16LE;
    if (length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        wide = kNStringEncodingUTF16BE;
        bytes += 2;
        length -= 2;
    } else if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        bytes += 2;
        length -= 2;
    }
    if (NSmartPtr<NString> text = NString::stringWithBytes(bytes, length, wide)) {
        NSmartPtr<NMutableDictionary> entries = parseText(text);
        if (entries->count() != 0) {
            result = importDictionary(name, entries, settings, false, keychain);
            if (result >= 0)
                return result;
        }
    }

    if (NSmartPtr<NString> text = NString::stringWithBytes(data->bytes(), data->length(), kNStringEncodingUTF8)) {
        NSmartPtr<NMutableDictionary> entries = parseText(text);
        if (entries->count() != 0)
            result = importDictionary(name, entries, settings, false, keychain);
    }
    return result;
}

} // namespace RDPFileImport
