// The system's proxy settings on Linux: the proxy environment variables, read afresh at every
// question. Credentials come from each URL's user information (there is no keychain entry for them).
// no_proxy lists the hosts reached directly, as curl and other programs read it.
#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NURL.h"
#include "net/NProxySettings.h"

namespace {

class NProxySettingsEnvironment final : public NProxySettings {
    N_CLASS_NAME(NProxySettingsEnvironment)
public:
    N_QUERY_INTERFACE(NProxySettings)

    NSmartPtr<NProxyInfo> proxyForURL(const NString* scheme) override;
    bool bypassesProxy(const NString* host, int64_t port) override;
    bool isSystem() const override { return true; }
};

N_REGISTER_CLASS(NProxySettingsEnvironment, NProxySettings)

// The first of the variables that is set and not empty.
const char* variable(const char* name, const char* alternative = nullptr)
{
    const char* value = std::getenv(name);
    if ((value == nullptr || *value == '\0') && alternative != nullptr)
        value = std::getenv(alternative);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

NSmartPtr<NString> decoded(const NString* text)
{
    return text != nullptr ? text->stringByRemovingPercentEscapes() : nullptr;
}

// The host as the connector takes it: an IPv6 literal without its brackets.
NSmartPtr<NString> bareHost(NString* host)
{
    int64_t length = int64_t(host->length());
    if (length >= 2 && host->characterAtIndex(0) == u'[' && host->characterAtIndex(length - 1) == u']')
        return host->substringWithRange(1, length - 2);
    return host;
}

// A proxy record of the type from a proxy URL; a value without a scheme is an HTTP proxy's
// address, as other programs read these variables.
NSmartPtr<NProxyInfo> candidate(const char* value, const NString* type, int64_t defaultPort)
{
    if (value == nullptr)
        return nullptr;
    NSmartPtr<NString> text = NString::stringWithUTF8String(value);
    if (text == nullptr)
        return nullptr;
    if (text->rangeOfString(NSTR("://")).location == NNotFound)
        text = NString::stringWithCFormat("http://%N", text.get());
    NSmartPtr<NURL> url = NURL::URLWithString(text);
    if (url == nullptr || url->host() == nullptr || url->host()->length() == 0)
        return nullptr;
    // Without a port the URL holds its scheme's default, if the scheme has one.
    NSmartPtr<NNumber> given = url->port();
    int64_t port = given != nullptr ? given->int64Value() : defaultPort;
    if (port <= 0)
        return nullptr;
    return nMake<NProxyInfo>(type, bareHost(url->host()), port, decoded(url->user()), decoded(url->password()));
}

// The SOCKS candidate: only a socks scheme makes one.
NSmartPtr<NProxyInfo> socksCandidate()
{
    const char* value = variable("all_proxy", "ALL_PROXY");
    if (value == nullptr)
        return nullptr;
    NSmartPtr<NString> text = NString::stringWithUTF8String(value);
    uint64_t separator = text != nullptr ? text->rangeOfString(NSTR("://")).location : NNotFound;
    if (separator == NNotFound)
        return nullptr;
    NSmartPtr<NString> scheme = text->substringToIndex(separator)->lowercaseString();
    const NString* type = nullptr;
    if (scheme->isEqual(NSTR("socks")) || scheme->isEqual(NSTR("socks5")) || scheme->isEqual(NSTR("socks5h")))
        type = NSTR("socks");
    else if (scheme->isEqual(NSTR("socks4")) || scheme->isEqual(NSTR("socks4a")))
        type = NSTR("socks4");
    else
        return nullptr;
    return candidate(value, type, 1080);
}

// A numeric address: its family and bytes (4 or 16 of them).
struct Address {
    int family = 0;
    std::array<uint8_t, 16> bytes {};
};

bool parseAddress(const std::string& text, Address& address)
{
    if (inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1)
        address.family = AF_INET;
    else if (inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1)
        address.family = AF_INET6;
    else
        return false;
    return true;
}

bool parseDecimal(const std::string& text, int64_t limit, int64_t& value)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoll(text);
    return value <= limit;
}

// An address entry ("a.b.c.d", "v6", either with "/bits") against the host's address.
bool addressMatches(const std::string& entry, const Address& host)
{
    size_t slash = entry.find('/');
    Address listed;
    if (!parseAddress(entry.substr(0, slash), listed) || listed.family != host.family)
        return false;
    int64_t bits = host.family == AF_INET ? 32 : 128;
    if (slash != std::string::npos && !parseDecimal(entry.substr(slash + 1), bits, bits))
        return false;
    for (int64_t i = 0; i < bits; i += 8) {
        int64_t left = std::min<int64_t>(bits - i, 8);
        auto mask = uint8_t(0xFF << (8 - left));
        if (((listed.bytes[size_t(i / 8)] ^ host.bytes[size_t(i / 8)]) & mask) != 0)
            return false;
    }
    return true;
}

// One entry of the list: a name (leading dots ignored) that matches itself and its sub-domains, "*",
// or an address or address prefix; each with an optional ":port" ("[v6]:port" for IPv6).
bool entryMatches(std::string entry, const std::string& host, const Address* hostAddress, int64_t port)
{
    int64_t listedPort = -1;
    if (entry.front() == '[') {
        size_t close = entry.find(']');
        if (close == std::string::npos)
            return false;
        std::string rest = entry.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || !parseDecimal(rest.substr(1), 65535, listedPort)))
            return false;
        entry = entry.substr(1, close - 1);
    } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
        size_t colon = entry.find(':');
        if (!parseDecimal(entry.substr(colon + 1), 65535, listedPort))
            return false;
        entry.resize(colon);
    }
    if (listedPort >= 0 && listedPort != port)
        return false;
    if (entry == "*")
        return true;
    if (hostAddress != nullptr)
        return addressMatches(entry, *hostAddress);
    entry.erase(0, entry.find_first_not_of('.'));
    if (!entry.empty() && entry.back() == '.')
        entry.pop_back();
    if (entry.empty())
        return false;
    return host == entry
        || (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0
            && host[host.size() - entry.size() - 1] == '.');
}

// Whether a no_proxy list names the host: entries separated by commas (or white space), names
// compared without regard to case, a numeric host only against numeric entries.
bool listMatches(const std::string& list, std::string host, int64_t port)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (!host.empty() && host.back() == '.')
        host.pop_back();
    if (host.empty())
        return false;
    Address address;
    bool numeric = parseAddress(host, address);
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find_first_of(", \t", at);
        if (end == std::string::npos)
            end = list.size();
        std::string entry = list.substr(at, end - at);
        at = end + 1;
        if (entry.empty())
            continue;
        std::transform(
            entry.begin(), entry.end(), entry.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (entryMatches(entry, host, numeric ? &address : nullptr, port))
            return true;
    }
    return false;
}

bool NProxySettingsEnvironment::bypassesProxy(const NString* host, int64_t port)
{
    // The lower-case name first, as for the other variables but http_proxy.
    const char* list = variable("no_proxy", "NO_PROXY");
    return list != nullptr && host != nullptr && listMatches(list, host->stdString(), port);
}

NSmartPtr<NProxyInfo> NProxySettingsEnvironment::proxyForURL(const NString* scheme)
{
    // Only the lower-case name: a CGI program gets HTTP_PROXY from a request's "Proxy" field.
    NSmartPtr<NProxyInfo> http = candidate(variable("http_proxy"), NSTR("http"), 0);
    NSmartPtr<NProxyInfo> https = candidate(variable("https_proxy", "HTTPS_PROXY"), NSTR("https"), 0);
    if (scheme != nullptr && (scheme->isEqual(NSTR("http")) || scheme->isEqual(NSTR("ws"))) && http != nullptr)
        return http;
    if (scheme != nullptr && (scheme->isEqual(NSTR("https")) || scheme->isEqual(NSTR("wss"))) && https != nullptr)
        return https;
    return socksCandidate();
}

} // namespace
