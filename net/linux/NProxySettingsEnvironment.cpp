// The system's proxy settings on Linux: the proxy environment variables, read afresh at every
// question. Credentials come from each URL's user information (there is no keychain entry for them).
#include <cstdlib>

#include "CvShared/NClassFactory.h"
#include "CvShared/NNumber.h"
#include "CvShared/NURL.h"
#include "net/NProxySettings.h"

namespace {

class NProxySettingsEnvironment final : public NProxySettings {
    N_CLASS_NAME(NProxySettingsEnvironment)
public:
    N_QUERY_INTERFACE(NProxySettings)

    NSmartPtr<NProxyInfo> proxyForURL(const NString* scheme) override;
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
