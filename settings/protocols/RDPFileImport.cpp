#include "settings/protocols/RDPFileImport.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "CvShared/core/NLogger.h"
#include "CvShared/text/NPropertyList.h"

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

// The first unit equal to the given one at or after from, or npos. Eight units per compare where
// SSE2 exists: junk and long lines are scanned at memory speed rather than one unit per step.
size_t findUnit(std::u16string_view text, char16_t wanted, size_t from = 0)
{
    const char16_t* units = text.data();
    size_t i = from;
#if defined(__SSE2__)
    const __m128i pattern = _mm_set1_epi16(static_cast<short>(wanted));
    for (; i + 8 <= text.size(); i += 8) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(block, pattern));
        if (mask != 0)
            return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
    }
#endif
    for (; i < text.size(); ++i) {
        if (units[i] == wanted)
            return i;
    }
    return std::u16string_view::npos;
}

NSmartPtr<NString> stringOf(std::u16string_view text)
{
    return NString::stringWithCharacters(text.data(), text.size());
}

// Names are compared in ASCII lower case: a locale's own rules (a Turkish dotless i) must not change them.
void asciiLowercase(std::u16string_view text, std::u16string& lower)
{
    lower.assign(text);
    for (char16_t& unit : lower) {
        if (unit >= u'A' && unit <= u'Z')
            unit = char16_t(unit - u'A' + u'a');
    }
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

// Compared in place: an entry is checked against some forty names, and a string object made per
// comparison was most of an import's cost.
bool nameIs(const NString* name, const char* expected)
{
    const std::u16string_view units = name->view();
    size_t i = 0;
    for (; i < units.size(); ++i) {
        if (expected[i] == '\0' || units[i] != char16_t(static_cast<unsigned char>(expected[i])))
            return false;
    }
    return expected[i] == '\0';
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

// A well-formed XML document starts with "<" after its byte-order mark and blanks, in UTF-8 or UTF-16
// (the zero bytes). Anything else would only cost the XML parser's set-up to be refused.
bool mayBeXML(const NData* data)
{
    const auto* bytes = static_cast<const uint8_t*>(data->bytes());
    for (size_t i = 0; i < data->length(); ++i) {
        switch (bytes[i]) {
        case 0x00:
        case 0xEF:
        case 0xBB:
        case 0xBF:
        case 0xFE:
        case 0xFF:
        case ' ':
        case '\t':
        case '\r':
        case '\n':
            continue;
        default:
            return bytes[i] == '<';
        }
    }
    return false;
}

} // namespace

namespace RDPFileImport {

NSmartPtr<NMutableDictionary> parseText(const NString* text)
{
    NSmartPtr<NMutableDictionary> entries = NMutableDictionary::dictionary();
    if (text == nullptr)
        return entries;
    // A later line replaces an earlier one of the same name, so the objects are made once per name,
    // for its last valid line, and entered in the order the names first appeared (the dictionary then
    // holds them as if every line had been entered in turn).
    struct Value {
        std::u16string_view text;
        bool isNumber = false;
        int32_t number = 0;
    };
    std::unordered_map<std::u16string, Value> values;
    std::vector<const std::u16string*> order;
    std::u16string name;
    std::u16string_view rest = text->view();
    while (!rest.empty()) {
        size_t end = findUnit(rest, u'\n');
        std::u16string_view line = rest.substr(0, end);
        rest = end == rest.npos ? std::u16string_view() : rest.substr(end + 1);
        size_t first = findUnit(line, u':');
        if (first == line.npos)
            continue;
        size_t second = findUnit(line, u':', first + 1);
        if (second == line.npos)
            continue;
        std::u16string_view written = trimmed(line.substr(0, first));
        std::u16string_view type = trimmed(line.substr(first + 1, second - first - 1));
        Value value { trimmed(line.substr(second + 1)) };
        if (written.empty() || type.empty() || value.text.empty())
            continue;
        if (type == u"i") {
            if (!stringOf(value.text)->getIntValue(&value.number).ok())
                continue;
            value.isNumber = true;
        } else if (type != u"s") {
            continue;
        }
        asciiLowercase(written, name);
        auto [entry, added] = values.try_emplace(name, value);
        if (added)
            order.push_back(&entry->first);
        else
            entry->second = value;
    }
    for (const std::u16string* key : order) {
        const Value& value = values.find(*key)->second;
        NSmartPtr<NObject> stored;
        if (value.isNumber)
            stored = NNumber::numberWithInt(value.number);
        else
            stored = stringOf(value.text);
        entries->setObject(stored, NString::stringWithCharacters(key->data(), key->size()));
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
    if (mayBeXML(data)) {
        if (NSmartPtr<NDictionary> root = NPropertyList::readXMLData(data).as<NDictionary>()) {
            result = importDictionary(name, root, settings, true, keychain);
            if (result >= 0)
                return result;
        }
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
