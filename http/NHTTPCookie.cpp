#include "http/NHTTPCookie.h"

#include <cstdio>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/sockets/NSocketAddress.h"

namespace {

constexpr const char* kTag = "NHTTPCookie";
const char* const kMonths[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
const char* const kWeekdays[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };

NString* pieceAt(NArray* pieces, uint64_t index)
{
    return queryInterfaceAs<NString>(pieces->rawObjectAtIndex(index));
}

// Splits at the first "=": false when there is none or the name is empty.
bool splitPair(const NString* text, NSmartPtr<NString>& name, NSmartPtr<NString>& value)
{
    NRange equals = text->rangeOfString(NSTR("="));
    if (equals.location == NNotFound || equals.location == 0)
        return false;
    name = text->substringToIndex(equals.location);
    value = text->substringFromIndex(equals.location + 1);
    return true;
}

// A decimal number, or 0 for text that is not one (as the expiry form counts it).
int decimal(const NString* text)
{
    std::string digits = text->stdString();
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoi(digits);
}

bool parseInt32(const NString* text, int32_t& value)
{
    std::string digits = text->stdString();
    size_t start = !digits.empty() && (digits[0] == '-' || digits[0] == '+') ? 1 : 0;
    if (digits.size() == start || digits.size() - start > 10
        || digits.find_first_not_of("0123456789", start) != std::string::npos)
        return false;
    long long parsed = std::stoll(digits);
    if (parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    value = int32_t(parsed);
    return true;
}

NSmartPtr<NString> withoutLeadingDot(const NString* text)
{
    if (text != nullptr && text->length() > 0 && text->characterAtIndex(0) == u'.')
        return text->substringFromIndex(1);
    return const_cast<NString*>(text);
}

} // namespace

NSmartPtr<NHTTPCookie> NHTTPCookie::cookie()
{
    return nMake<NHTTPCookie>();
}

NSmartPtr<NHTTPCookie> NHTTPCookie::cookieWithHeader(
    const NString* value, const NString* host, const NString* defaultPath)
{
    NSmartPtr<NHTTPCookie> cookie = nMake<NHTTPCookie>();
    if (cookie->parse(value, host, defaultPath) < 0)
        return nullptr;
    return cookie;
}

bool NHTTPCookie::isCookieChar(char16_t c)
{
    return c == 0x21 || (c >= 0x23 && c <= 0x2B) || (c >= 0x2D && c <= 0x3A) || (c >= 0x3C && c <= 0x5B)
        || (c >= 0x5D && c <= 0x7E);
}

NSmartPtr<NString> NHTTPCookie::sanitize(const NString* text)
{
    if (text == nullptr)
        return nullptr;
    std::u16string_view units = text->view();
    std::u16string kept;
    bool reported = false;
    for (char16_t unit : units) {
        if (isCookieChar(unit)) {
            kept.push_back(unit);
            continue;
        }
        if (!reported)
            NLog(kTag, nullptr, kNLogDebug, "Bad cookie char %c", unit < 0x80 ? char(unit) : '?');
        reported = true;
    }
    if (!reported)
        return const_cast<NString*>(text);
    return NString::stringWithUTF16(std::move(kept));
}

bool NHTTPCookie::domainMatches(const NString* domain, const NString* host)
{
    if (domain == nullptr || host == nullptr)
        return false;
    NSmartPtr<NString> bare = withoutLeadingDot(domain);
    if (bare->length() == 0)
        return false;
    if (host->compare(bare, kNCompareCaseInsensitive) == 0)
        return true;
    if (host->length() <= bare->length() + 1 || NSocketAddress::addressWithString(host) != nullptr)
        return false;
    uint64_t start = host->length() - bare->length();
    return host->characterAtIndex(start - 1) == u'.'
        && host->compare(bare, kNCompareCaseInsensitive, start, bare->length()) == 0;
}

void NHTTPCookie::setCookie(const NString* name, const NString* value)
{
    if (name == nullptr)
        return;
    m_cookies->setObject(const_cast<NString*>(value), const_cast<NString*>(name));
    for (auto& pair : m_pairs) {
        if (pair.first->isEqual(name)) {
            pair.second = const_cast<NString*>(value);
            return;
        }
    }
    m_pairs.emplace_back(const_cast<NString*>(name), const_cast<NString*>(value));
}

void NHTTPCookie::addPair(const NString* name, const NString* value)
{
    if (name == nullptr)
        return;
    if (m_cookies->objectForKey(name) == nullptr)
        m_cookies->setObject(const_cast<NString*>(value), const_cast<NString*>(name));
    m_pairs.emplace_back(const_cast<NString*>(name), const_cast<NString*>(value));
}

int32_t NHTTPCookie::parse(const NString* value, const NString* host, const NString* defaultPath)
{
    if (value == nullptr)
        return kNResultFail;
    NSmartPtr<NMutableArray> segments = value->componentsSeparatedByString(NSTR(";"));
    if (segments == nullptr)
        return kNResultFail;
    bool domainSet = false;
    bool pathSet = false;
    for (uint64_t i = 0; i < segments->count(); ++i) {
        NSmartPtr<NString> segment = pieceAt(segments, i)->stringByTrimmingWhitespace();
        NSmartPtr<NString> name, item;
        if (i == 0) {
            NSmartPtr<NMutableArray> pieces = segment->componentsSeparatedByString(NSTR(","));
            for (uint64_t j = 0; pieces != nullptr && j < pieces->count(); ++j) {
                if (!splitPair(pieceAt(pieces, j), name, item) || item->length() == 0)
                    return kNResultFail;
                NSmartPtr<NString> decodedName = name->stringByRemovingPercentEscapes();
                NSmartPtr<NString> decodedValue = item->stringByRemovingPercentEscapes();
                if (decodedName == nullptr || decodedValue == nullptr)
                    return kNResultFail;
                setCookie(decodedName, decodedValue);
            }
            continue;
        }
        if (segment->compare(NSTR("secure"), kNCompareCaseInsensitive) == 0) {
            m_secure = true;
            continue;
        }
        if (segment->compare(NSTR("httponly"), kNCompareCaseInsensitive) == 0) {
            m_httpOnly = true;
            continue;
        }
        if (!splitPair(segment, name, item)) {
            NLog(kTag, this, kNLogDebug, "ignoring cookie %N", segment.get());
            continue;
        }
        NSmartPtr<NString> key = name->stringByTrimmingWhitespace()->lowercaseString();
        item = item->stringByTrimmingWhitespace();
        if (key->isEqual(NSTR("path"))) {
            m_path = item;
            pathSet = true;
        } else if (key->isEqual(NSTR("expires"))) {
            m_expires = parseExpiry(item);
        } else if (key->isEqual(NSTR("domain"))) {
            m_domain = item;
            domainSet = true;
        } else if (key->isEqual(NSTR("max-age"))) {
            int32_t seconds = 0;
            if (parseInt32(item, seconds))
                m_maxAge = seconds;
        }
    }
    if (!domainSet && host != nullptr)
        m_domain = host->length() > 0 && host->characterAtIndex(0) == u'.'
            ? NSmartPtr<NString>(const_cast<NString*>(host))
            : NString::stringWithCFormat(".%N", host);
    if (!pathSet)
        m_path = const_cast<NString*>(defaultPath);
    return kNResultOK;
}

NSmartPtr<NDate> NHTTPCookie::parseExpiry(const NString* text)
{
    if (text == nullptr)
        return nullptr;
    NSmartPtr<NMutableArray> halves = text->componentsSeparatedByString(NSTR(","));
    if (halves == nullptr || halves->count() != 2)
        return nullptr;
    NSmartPtr<NMutableArray> parts
        = pieceAt(halves, 1)->stringByTrimmingWhitespace()->componentsSeparatedByString(NSTR(" "));
    if (parts == nullptr || parts->count() != 3)
        return nullptr;
    NSmartPtr<NMutableArray> date = pieceAt(parts, 0)->componentsSeparatedByString(NSTR("-"));
    NSmartPtr<NMutableArray> time = pieceAt(parts, 1)->componentsSeparatedByString(NSTR(":"));
    if (date == nullptr || time == nullptr || date->count() != 3 || time->count() != 3)
        return nullptr;
    int day = decimal(pieceAt(date, 0));
    int year = decimal(pieceAt(date, 2));
    int hour = decimal(pieceAt(time, 0));
    int minute = decimal(pieceAt(time, 1));
    int second = decimal(pieceAt(time, 2));
    int month = 0;
    for (int i = 0; i < 12; ++i) {
        if (pieceAt(date, 1)->compare(NString::stringWithUTF8String(kMonths[i]), kNCompareCaseInsensitive) == 0)
            month = i + 1;
    }
    if (day < 0 || day > 31 || month == 0 || year < 1970 || year > 2100 || hour > 23 || minute > 59 || second > 59)
        return nullptr;
    return NDate::dateWithComponents(day, month, year, hour, minute, second, true);
}

NSmartPtr<NString> NHTTPCookie::setCookieHeaderValue() const
{
    NSmartPtr<NMutableString> text = NMutableString::string();
    for (const auto& [name, value] : m_pairs) {
        if (text->length() > 0)
            text->appendString(NSTR(","));
        text->appendString(sanitize(name));
        if (value != nullptr) {
            text->appendString(NSTR("="));
            text->appendString(sanitize(value));
        }
        if (m_domain != nullptr)
            text->appendString(NString::stringWithCFormat("; Domain=\"%N\"", m_domain.get()));
        if (m_maxAge >= 1)
            text->appendString(NString::stringWithCFormat("; Max-Age=%d", m_maxAge));
        int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, weekday = 0;
        if (m_expires != nullptr && m_expires->components(true, &day, &month, &year, &hour, &minute, &second, &weekday)
            && month >= 1 && month <= 12 && weekday >= 0 && weekday <= 6) {
            char when[64];
            std::snprintf(when, sizeof when, "; Expires=%s, %02d-%s-%02d %02d:%02d:%02d GMT", kWeekdays[weekday], day,
                kMonths[month - 1], year, hour, minute, second);
            text->appendCString(when, kNStringEncodingASCII);
        }
        if (m_path != nullptr)
            text->appendString(NString::stringWithCFormat("; Path=%N", m_path.get()));
        text->appendString(NSTR("; Version=\"1\""));
        if (m_secure)
            text->appendString(NSTR("; Secure"));
        if (m_httpOnly)
            text->appendString(NSTR("; HttpOnly"));
    }
    return text;
}

NSmartPtr<NString> NHTTPCookie::cookieHeaderValue() const
{
    NSmartPtr<NMutableString> text = NMutableString::string();
    for (const auto& [name, value] : m_pairs) {
        if (text->length() > 0)
            text->appendString(NSTR("; "));
        text->appendString(sanitize(name));
        if (value != nullptr) {
            text->appendString(NSTR("="));
            text->appendString(sanitize(value));
        }
    }
    return text;
}

NSmartPtr<NString> NHTTPCookie::description() const
{
    NSmartPtr<NMutableString> text = NMutableString::stringWithString(NSTR("<NHTTPCookie:"));
    if (m_domain != nullptr)
        text->appendString(NString::stringWithCFormat(" domain: %N", m_domain.get()));
    if (m_path != nullptr)
        text->appendString(NString::stringWithCFormat(" path: %N", m_path.get()));
    if (m_maxAge >= 0)
        text->appendString(NString::stringWithCFormat(" maxage: %d", m_maxAge));
    if (m_expires != nullptr)
        text->appendString(NString::stringWithCFormat(" expire: %N", m_expires.get()));
    text->appendString(NString::stringWithCFormat(" cookies: %N", m_cookies.get()));
    if (m_secure)
        text->appendString(NSTR(" secure "));
    if (m_httpOnly)
        text->appendString(NSTR(" httpOnly "));
    text->appendString(NSTR(">"));
    return text;
}
