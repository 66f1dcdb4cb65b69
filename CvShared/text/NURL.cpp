#include "CvShared/text/NURL.h"

#include <string>
#include <string_view>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NString.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

NSmartPtr<NString> makeString(std::u16string_view units)
{
    return NString::stringWithCharacters(units.data(), units.size());
}

std::u16string_view viewOf(const NString* string)
{
    return string == nullptr ? std::u16string_view() : string->view();
}

bool isControl(char16_t unit)
{
    return unit < 0x20 || unit == 0x7F;
}

void appendEscapedByte(std::u16string& out, uint8_t byte)
{
    out.push_back(u'%');
    out.push_back(char16_t(kHexDigits[byte >> 4]));
    out.push_back(char16_t(kHexDigits[byte & 0xF]));
}

// Components made by callers go into text with their control characters escaped, so that no
// carriage return or line feed can ever reach a request line.
void appendComponent(std::u16string& out, std::u16string_view component)
{
    for (char16_t unit : component) {
        if (isControl(unit))
            appendEscapedByte(out, uint8_t(unit));
        else
            out.push_back(unit);
    }
}

bool isPathCharacter(char unit)
{
    if ((unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z') || (unit >= '0' && unit <= '9'))
        return true;
    return std::string_view("/-._~!$&'()*+,;=:@").find(unit) != std::string_view::npos;
}

// A decoded path as it must appear in text: everything but the path characters of RFC 3986 is
// escaped, "%" included, so that decoding the text gives the path back.
std::u16string escapePath(const NString* path)
{
    std::u16string out;
    if (path == nullptr)
        return out;
    std::string bytes = path->stdString();
    for (char byte : bytes) {
        if (isPathCharacter(byte))
            out.push_back(char16_t(byte));
        else
            appendEscapedByte(out, uint8_t(byte));
    }
    return out;
}

// Reads a decimal port of 0 to 65535; anything else is no port.
bool parsePort(std::u16string_view text, int64_t& port)
{
    if (text.empty() || text.size() > 5)
        return false;
    port = 0;
    for (char16_t unit : text) {
        if (unit < u'0' || unit > u'9')
            return false;
        port = port * 10 + (unit - u'0');
    }
    return port <= 65535;
}

// Percent escapes for a query key or value: those of the string, and also "&", "=" and "+", which
// would otherwise split the pair or read back as a space.
std::u16string escapeParameter(const NString* text)
{
    std::u16string out;
    NSmartPtr<NString> escaped = text->stringByAddingPercentEscapes();
    for (char16_t unit : viewOf(escaped)) {
        if (unit == u'&' || unit == u'=' || unit == u'+')
            appendEscapedByte(out, uint8_t(unit));
        else
            out.push_back(unit);
    }
    return out;
}

// A key or value whose escapes do not decode to UTF-8 ("%ff") is kept as written rather than lost.
NSmartPtr<NString> decodeParameter(std::u16string_view text)
{
    std::u16string units(text);
    for (char16_t& unit : units) {
        if (unit == u'+')
            unit = u' ';
    }
    NSmartPtr<NString> decoded = makeString(units)->stringByRemovingPercentEscapes();
    return decoded != nullptr ? decoded : makeString(text);
}

bool isHexDigit(char16_t unit)
{
    return (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f') || (unit >= u'A' && unit <= u'F');
}

// Dotted decimal, four numbers of 0 to 255.
bool isIPv4Address(std::u16string_view text)
{
    int parts = 0;
    while (parts < 4) {
        size_t digits = 0;
        int value = 0;
        while (digits < text.size() && text[digits] >= u'0' && text[digits] <= u'9' && digits < 3)
            value = value * 10 + (text[digits++] - u'0');
        if (digits == 0 || value > 255)
            return false;
        text.remove_prefix(digits);
        if (++parts < 4) {
            if (text.empty() || text[0] != u'.')
                return false;
            text.remove_prefix(1);
        }
    }
    return text.empty();
}

// The text between the brackets of an address literal: eight groups of up to four hex digits, one
// "::" standing for the missing ones, the last two groups optionally in dotted decimal.
bool isIPv6Address(std::u16string_view text)
{
    int groups = 0;
    bool elided = false;
    if (text.substr(0, 2) == u"::") {
        elided = true;
        text.remove_prefix(2);
    }
    while (!text.empty()) {
        size_t digits = 0;
        while (digits < text.size() && isHexDigit(text[digits]))
            ++digits;
        if (digits < text.size() && text[digits] == u'.') {
            if (!isIPv4Address(text))
                return false;
            groups += 2;
            break;
        }
        if (digits == 0 || digits > 4)
            return false;
        ++groups;
        text.remove_prefix(digits);
        if (text.empty())
            break;
        if (text[0] != u':' || text.size() == 1)
            return false;
        text.remove_prefix(1);
        if (text[0] == u':') {
            if (elided)
                return false;
            elided = true;
            text.remove_prefix(1);
        }
    }
    return elided ? groups < 8 : groups == 8;
}

// A host name or IPv4 address: letters, digits, "-._~", the sub-delimiters and escapes, and any
// non-ASCII character of an international name; no blank, no colon, never empty.
bool isHostName(std::u16string_view text)
{
    if (text.empty())
        return false;
    for (char16_t unit : text) {
        bool allowed = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z')
            || (unit >= u'0' && unit <= u'9')
            || std::u16string_view(u"-._~!$&'()*+,;=%").find(unit) != std::u16string_view::npos || unit >= 0x80;
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace

NURL::~NURL() = default;

NSmartPtr<NURL> NURL::URLWithString(const NString* text)
{
    if (text == nullptr)
        return nullptr;
    std::u16string_view rest = text->view();
    // A URL with control characters could smuggle a line break into a request.
    for (char16_t unit : rest) {
        if (isControl(unit))
            return nullptr;
    }
    size_t colon = rest.find(u':');
    if (colon == rest.npos)
        return nullptr;
    NSmartPtr<NURL> url = nMake<NURL>();
    url->m_scheme = makeString(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);

    // The fragment starts at the first "#" and the query at the first "?" before it: a "?" or "#"
    // further on is part of them, and the written URL reads back the same.
    size_t hash = rest.find(u'#');
    if (hash != rest.npos) {
        url->m_fragment = makeString(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    size_t question = rest.find(u'?');
    if (question != rest.npos) {
        url->m_query = makeString(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }

    if (rest.empty() || rest[0] != u'/')
        return nullptr;
    if (rest.size() < 2 || rest[1] != u'/') {
        NLog("NURL", nullptr, kNLogDebug, "notimpl");
        return nullptr;
    }
    rest.remove_prefix(2);

    std::u16string_view authority = rest;
    size_t slash = rest.find(u'/');
    if (slash != rest.npos) {
        authority = rest.substr(0, slash);
        url->m_rawPath = makeString(rest.substr(slash));
        url->m_path = url->m_rawPath->stringByRemovingPercentEscapes();
        if (url->m_path == nullptr)
            return nullptr;
    } else {
        url->m_rawPath = NString::emptyString();
        url->m_path = url->m_rawPath;
    }

    // User information ends at the last "@": "a:b@c@host" names host, as browsers read it.
    std::u16string_view hostPart = authority;
    size_t at = authority.rfind(u'@');
    if (at != authority.npos) {
        std::u16string_view userInfo = authority.substr(0, at);
        hostPart = authority.substr(at + 1);
        size_t separator = userInfo.find(u':');
        url->m_user = makeString(userInfo.substr(0, separator));
        if (separator != userInfo.npos)
            url->m_password = makeString(userInfo.substr(separator + 1));
    }

    std::u16string_view portText;
    bool hasPort = false;
    if (!hostPart.empty() && hostPart[0] == u'[') {
        size_t close = hostPart.find(u']');
        if (close == hostPart.npos)
            return nullptr;
        std::u16string_view after = hostPart.substr(close + 1);
        // Only a port may follow an address literal; anything else would name a different host to
        // different readers of the text.
        if ((!after.empty() && after[0] != u':') || !isIPv6Address(hostPart.substr(1, close - 1)))
            return nullptr;
        url->m_host = makeString(hostPart.substr(0, close + 1));
        hasPort = !after.empty();
        if (hasPort)
            portText = after.substr(1);
    } else {
        size_t lastColon = hostPart.rfind(u':');
        // An empty authority names no host ("unix:///path"); the network schemes always need one.
        bool noAuthority = authority.empty() && defaultPortForScheme(url->m_scheme) == nullptr;
        if (!noAuthority && !isHostName(hostPart.substr(0, lastColon)))
            return nullptr;
        url->m_host = makeString(hostPart.substr(0, lastColon));
        hasPort = lastColon != hostPart.npos;
        if (hasPort)
            portText = hostPart.substr(lastColon + 1);
    }
    if (hasPort) {
        int64_t port;
        if (!parsePort(portText, port))
            return nullptr;
        url->m_port = NNumber::numberWithInt64(port);
    } else {
        url->m_port = defaultPortForScheme(url->m_scheme);
    }
    return url;
}

NSmartPtr<NURL> NURL::URLWithComponents(const NString* scheme, const NString* host, const NNumber* port,
    const NString* path, const NString* query, const NString* user, const NString* password)
{
    NSmartPtr<NURL> url = nMake<NURL>();
    url->m_scheme = const_cast<NString*>(scheme);
    url->m_host = const_cast<NString*>(host);
    url->m_port = const_cast<NNumber*>(port);
    url->m_path = const_cast<NString*>(path);
    if (path != nullptr)
        url->m_rawPath = makeString(escapePath(path));
    url->m_query = const_cast<NString*>(query);
    url->m_user = const_cast<NString*>(user);
    url->m_password = const_cast<NString*>(password);
    return url;
}

NSmartPtr<NNumber> NURL::defaultPortForScheme(const NString* scheme)
{
    std::u16string_view name = viewOf(scheme);
    if (name == u"http" || name == u"ws")
        return NNumber::numberWithInt(80);
    if (name == u"https" || name == u"wss")
        return NNumber::numberWithInt(443);
    if (name == u"vnc")
        return NNumber::numberWithInt(5900);
    if (name == u"ssh")
        return NNumber::numberWithInt(22);
    if (name == u"rdp")
        return NNumber::numberWithInt(3389);
    return nullptr;
}

NSmartPtr<NString> NURL::buildString(bool withAuthority, bool maskPassword) const
{
    std::u16string text;
    if (withAuthority) {
        appendComponent(text, viewOf(m_scheme));
        text += u"://";
        if (m_user != nullptr) {
            appendComponent(text, viewOf(m_user));
            if (m_password != nullptr) {
                text += u':';
                if (maskPassword)
                    text += u"***";
                else
                    appendComponent(text, viewOf(m_password));
            }
            text += u'@';
        }
        appendComponent(text, viewOf(m_host));
        NSmartPtr<NNumber> defaultPort = defaultPortForScheme(m_scheme);
        if (m_port != nullptr && (defaultPort == nullptr || !m_port->isEqual(defaultPort))) {
            text += u':';
            for (char unit : std::to_string(m_port->int64Value()))
                text.push_back(char16_t(unit));
        }
    }
    std::u16string_view path = viewOf(m_rawPath);
    if (!path.empty())
        appendComponent(text, path);
    else if (!withAuthority)
        text += u'/';
    if (!viewOf(m_query).empty()) {
        text += u'?';
        appendComponent(text, viewOf(m_query));
    }
    if (!viewOf(m_fragment).empty()) {
        text += u'#';
        appendComponent(text, viewOf(m_fragment));
    }
    return makeString(text);
}

NSmartPtr<NString> NURL::absoluteString() const
{
    return buildString(true, false);
}

NSmartPtr<NString> NURL::relativeString() const
{
    return buildString(false, false);
}

NSmartPtr<NMutableDictionary> NURL::parameters() const
{
    if (m_query == nullptr && m_fragment == nullptr)
        return nullptr;
    if (m_fragment == nullptr)
        return parseParameters(m_query);
    if (m_query == nullptr)
        return parseParameters(m_fragment);
    NSmartPtr<NMutableDictionary> result = parseParameters(m_query);
    result->addEntriesFromDictionary(parseParameters(m_fragment));
    return result;
}

NSmartPtr<NMutableDictionary> NURL::parseParameters(const NString* text)
{
    NSmartPtr<NMutableDictionary> result = NMutableDictionary::dictionary();
    std::u16string_view rest = viewOf(text);
    while (!rest.empty()) {
        size_t ampersand = rest.find(u'&');
        std::u16string_view piece = rest.substr(0, ampersand);
        rest = ampersand == rest.npos ? std::u16string_view() : rest.substr(ampersand + 1);
        size_t equals = piece.find(u'=');
        if (equals == piece.npos)
            continue;
        NSmartPtr<NString> key = decodeParameter(piece.substr(0, equals));
        NSmartPtr<NString> value = decodeParameter(piece.substr(equals + 1));
        result->setObject(value, key);
    }
    return result;
}

NSmartPtr<NString> NURL::queryStringFromParameters(const NDictionary* parameters)
{
    std::u16string text;
    if (parameters == nullptr)
        return makeString(text);
    NDictionaryIterator iterator(parameters, true);
    NSmartPtr<NObject> valueObject;
    while (NSmartPtr<NObject> keyObject = iterator.nextKey(valueObject)) {
        const NString* key = queryInterfaceAs<NString>(keyObject);
        if (key == nullptr)
            continue;
        if (!text.empty())
            text += u'&';
        text += escapeParameter(key);
        if (const NString* value = queryInterfaceAs<NString>(valueObject)) {
            std::u16string escaped = escapeParameter(value);
            if (!escaped.empty()) {
                text += u'=';
                text += escaped;
            }
        }
    }
    return makeString(text);
}

bool NURL::isEqual(const NObject* other) const
{
    const NURL* url = queryInterfaceAs<NURL>(other);
    if (url == nullptr)
        return false;
    return url == this || absoluteString()->isEqual(url->absoluteString());
}

uint64_t NURL::hash() const
{
    uint64_t result = 0;
    for (const NObject* field :
        { static_cast<const NObject*>(m_scheme.get()), static_cast<const NObject*>(m_host.get()),
            static_cast<const NObject*>(m_query.get()), static_cast<const NObject*>(m_fragment.get()),
            static_cast<const NObject*>(m_path.get()), static_cast<const NObject*>(m_port.get()),
            static_cast<const NObject*>(m_user.get()), static_cast<const NObject*>(m_password.get()) }) {
        if (field != nullptr)
            result ^= field->hash();
    }
    return result;
}

NSmartPtr<NString> NURL::description() const
{
    return NString::stringWithCFormat("<url: %N>", buildString(true, true).get());
}

NSmartPtr<NObject> NURL::copy() const
{
    return URLWithString(absoluteString());
}
