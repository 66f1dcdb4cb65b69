#include "http/NHTTPCookieManager.h"

#include <algorithm>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NNumber.h"

N_REGISTER_MODULE(NHTTPCookieManager)

namespace {

NSmartPtr<NString> bareDomain(const NString* domain)
{
    if (domain != nullptr && domain->length() > 0 && domain->characterAtIndex(0) == u'.')
        return domain->substringFromIndex(1);
    return const_cast<NString*>(domain);
}

bool sameDomain(const NString* a, const NString* b)
{
    return NObjectEquals(bareDomain(a).get(), bareDomain(b).get());
}

bool isSecureScheme(const NString* scheme)
{
    return scheme != nullptr && (scheme->isEqual(NSTR("https")) || scheme->isEqual(NSTR("wss")));
}

} // namespace

NSmartPtr<NHTTPCookieManager> NHTTPCookieManager::shared()
{
    return NClassFactory::singletonOf<NHTTPCookieManager>();
}

bool NHTTPCookieManager::pathMatches(const NString* recordPath, const NString* requestPath)
{
    if (recordPath == nullptr || requestPath == nullptr)
        return false;
    NSmartPtr<NMutableArray> record = recordPath->pathComponents();
    NSmartPtr<NMutableArray> request = requestPath->pathComponents();
    if (record->count() > request->count())
        return false;
    for (uint64_t i = 0; i < record->count(); ++i) {
        if (!record->rawObjectAtIndex(i)->isEqual(request->rawObjectAtIndex(i)))
            return false;
    }
    return true;
}

NSmartPtr<NHTTPCookie> NHTTPCookieManager::cookieForHost(const NString* host, const NString* path, bool secureRequest)
{
    std::vector<NHTTPCookie*> matches;
    NRecursiveLock lock(m_mutex);
    for (uint64_t i = 0; i < m_cookies->count(); ++i) {
        auto* record = queryInterfaceAs<NHTTPCookie>(m_cookies->rawObjectAtIndex(i));
        if (record == nullptr || !sameDomain(record->domain(), host) || !pathMatches(record->path(), path))
            continue;
        if (record->secure() && !secureRequest)
            continue;
        matches.push_back(record);
    }
    if (matches.empty())
        return nullptr;
    // RFC 6265 5.4: longer paths first; among equal paths the earlier stored first.
    std::stable_sort(matches.begin(), matches.end(),
        [](NHTTPCookie* a, NHTTPCookie* b) { return a->path()->length() > b->path()->length(); });
    NSmartPtr<NHTTPCookie> answer = NHTTPCookie::cookie();
    answer->setDomain(matches.front()->domain());
    answer->setPath(matches.front()->path());
    for (NHTTPCookie* record : matches) {
        for (const auto& [name, value] : record->pairs())
            answer->addPair(name, value);
    }
    return answer;
}

NSmartPtr<NHTTPCookie> NHTTPCookieManager::cookieForURL(const NURL* url)
{
    if (url == nullptr)
        return nullptr;
    NSmartPtr<NString> path = url->path();
    return cookieForHost(url->host(), path->length() > 0 ? path.get() : NSTR("/"), isSecureScheme(url->scheme()));
}

void NHTTPCookieManager::setCookie(const NHTTPCookie* cookie)
{
    if (cookie == nullptr)
        return;
    NRecursiveLock lock(m_mutex);
    for (const auto& [name, value] : cookie->pairs()) {
        NSmartPtr<NHTTPCookie> single = NHTTPCookie::cookie();
        single->setCookie(name, value);
        single->setDomain(cookie->domain());
        single->setPath(cookie->path());
        single->setMaxAge(cookie->maxAge());
        single->setExpires(cookie->expires());
        single->setSecure(cookie->secure());
        single->setHttpOnly(cookie->httpOnly());
        bool replaced = false;
        for (uint64_t i = 0; i < m_cookies->count() && !replaced; ++i) {
            auto* stored = queryInterfaceAs<NHTTPCookie>(m_cookies->rawObjectAtIndex(i));
            if (stored == nullptr || !sameDomain(stored->domain(), single->domain())
                || !NObjectEquals(stored->path().get(), single->path().get()) || stored->pairs().empty()
                || !stored->pairs().front().first->isEqual(name))
                continue;
            m_cookies->replaceObjectAtIndex(i, single);
            replaced = true;
        }
        if (!replaced)
            m_cookies->addObject(single);
    }
}

bool NHTTPCookieManager::setCookieFromHeader(const NString* value, const NURL* url)
{
    if (url == nullptr || url->host() == nullptr)
        return false;
    NSmartPtr<NString> path = url->path();
    NSmartPtr<NHTTPCookie> cookie
        = NHTTPCookie::cookieWithHeader(value, url->host(), path->length() > 0 ? path.get() : NSTR("/"));
    if (cookie == nullptr || cookie->pairs().empty())
        return false;
    // A server may set cookies for its own domain and those above it, never for another.
    if (!NHTTPCookie::domainMatches(cookie->domain(), url->host()))
        return false;
    setCookie(cookie);
    return true;
}

NSmartPtr<NArray> NHTTPCookieManager::cookies() const
{
    NRecursiveLock lock(m_mutex);
    return NMutableArray::arrayWithArray(m_cookies);
}
