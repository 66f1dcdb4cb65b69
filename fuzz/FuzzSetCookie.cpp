// "Set-Cookie" values from servers. A value that parses writes out with only the characters a cookie
// may carry, and the jar stores it only for a domain the host belongs to and sends it back to that host.
#include <string>

#include "CvShared/text/NURL.h"
#include "fuzz/FuzzSupport.h"
#include "http/NHTTPCookieManager.h"

namespace {

bool onlyCookieText(const NString* text)
{
    for (char16_t unit : text->view()) {
        if (!NHTTPCookie::isCookieChar(unit) && unit != u' ' && unit != u';' && unit != u'=')
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto value = NString::stringWithBytes(data, size, kNStringEncodingUTF8);
    if (value == nullptr)
        return 0;
    static NSmartPtr<NURL> url = NURL::URLWithString(NSTR("https://www.example.test/a/b"));
    auto cookie = NHTTPCookie::cookieWithHeader(value, url->host(), url->path());
    if (cookie != nullptr) {
        ZV_FUZZ_CHECK(onlyCookieText(cookie->cookieHeaderValue()));
        (void)cookie->setCookieHeaderValue();
        (void)cookie->description();
    }
    auto jar = nMake<NHTTPCookieManager>();
    bool stored = jar->setCookieFromHeader(value, url);
    ZV_FUZZ_CHECK(!stored || cookie != nullptr);
    if (stored)
        ZV_FUZZ_CHECK(NHTTPCookie::domainMatches(cookie->domain(), url->host()));
    NSmartPtr<NHTTPCookie> sent = jar->cookieForURL(url);
    if (sent != nullptr)
        ZV_FUZZ_CHECK(onlyCookieText(sent->cookieHeaderValue()));
    return 0;
}
