#include "http/NHTTPConnection.h"

#include "CvShared/core/NClassFactory.h"
#include "net/NProxySettings.h"

namespace {

bool sameText(const NString* a, const NString* b, bool ignoringCase)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->compare(b, ignoringCase ? kNCompareCaseInsensitive : 0) == 0;
}

bool sameOrigin(const NURL* a, const NURL* b)
{
    int64_t portA = a->port() != nullptr ? a->port()->int64Value() : -1;
    int64_t portB = b->port() != nullptr ? b->port()->int64Value() : -1;
    return sameText(a->scheme(), b->scheme(), true) && sameText(a->host(), b->host(), true) && portA == portB;
}

NSmartPtr<NURL> resolveLocation(const NURL* base, const NString* location)
{
    if (NSmartPtr<NURL> absolute = NURL::URLWithString(location))
        return absolute;
    if (base == nullptr || base->scheme() == nullptr || base->host() == nullptr || location == nullptr)
        return nullptr;
    std::string text = location->stdString();
    std::string scheme = base->scheme()->stdString();
    if (text.rfind("//", 0) == 0)
        return NURL::URLWithString(NString::stringWithStdString(scheme + ":" + text));
    std::string origin = scheme + "://" + base->host()->stdString();
    if (base->port() != nullptr) {
        origin += ':';
        origin += std::to_string(base->port()->int64Value());
    }
    if (text.empty() || text[0] != '/') {
        std::string path = base->rawPath() != nullptr ? base->rawPath()->stdString() : std::string();
        size_t slash = path.rfind('/');
        text = (slash == std::string::npos ? std::string("/") : path.substr(0, slash + 1)) + text;
    }
    return NURL::URLWithString(NString::stringWithStdString(origin + text));
}

} // namespace

NSmartPtr<NHTTPConnection> NHTTPConnection::createImplementation(uint64_t index)
{
    NSmartPtr<NObject> object = NClassFactory::shared()->createInstance(kNClassFactoryById, kClassName, index);
    return object != nullptr ? object.as<NHTTPConnection>() : nullptr;
}

NSmartPtr<NHTTPConnection> NHTTPConnection::create(NHTTPRequest* request, uint32_t flags)
{
    bool wantSystem = false;
    if ((flags & kNoProxySettings) == 0) {
        NSmartPtr<NProxySettings> settings = NProxySettings::current();
        wantSystem = settings == nullptr || settings->isSystem();
    }
    uint64_t count = NClassFactory::shared()->implementationCount(kNClassFactoryById, kClassName);
    NSmartPtr<NHTTPConnection> connection;
    if (count == 1) {
        connection = createImplementation(0);
    } else {
        for (uint64_t index = 0; index < count && connection == nullptr; ++index) {
            NSmartPtr<NHTTPConnection> candidate = createImplementation(index);
            if (candidate == nullptr)
                continue;
            bool fits
                = (flags & kOwnSockets) != 0 ? !candidate->isSystemLoader() : candidate->isSystemLoader() == wantSystem;
            if (fits)
                connection = candidate;
        }
    }
    if (connection == nullptr)
        return nullptr;
    connection->setRequest(request);
    connection->setPipelining((flags & kNoPipelining) == 0);
    connection->setUseProxySettings((flags & kNoProxySettings) == 0);
    connection->setValidatesCertificates((flags & kNoCertificateCheck) == 0);
    return connection;
}

NSmartPtr<NMutableHTTPRequest> NHTTPConnection::redirectRequest(
    const NHTTPRequest* current, const NString* location, int32_t status)
{
    if (current == nullptr)
        return nullptr;
    NSmartPtr<NURL> url = resolveLocation(current->url(), location);
    if (url == nullptr)
        return nullptr;
    NSmartPtr<NMutableHTTPRequest> proposed = current->mutableCopy().as<NMutableHTTPRequest>();
    if (proposed == nullptr)
        return nullptr;
    NSmartPtr<NURL> from = current->url();
    proposed->setURL(url);
    NSmartPtr<NHTTPHeader> header = proposed->header();
    // "Host" follows the URL; the next exchange writes it anew in any case.
    header->removeField(NSTR("Host"));
    if (from == nullptr || !sameOrigin(from, url)) {
        // What vouches for the user at one origin is not handed to another.
        header->removeField(NSTR("Authorization"));
        header->removeField(NSTR("Proxy-Authorization"));
        header->removeField(NSTR("Cookie"));
    }
    if (status == 303 && !sameText(proposed->method(), NSTR("HEAD"), true)) {
        proposed->setMethod(NSTR("GET"));
        proposed->setBody(nullptr);
        proposed->setParts(nullptr);
        header->removeField(NSTR("Content-Length"));
        header->removeField(NSTR("Content-Type"));
        header->removeField(NSTR("Transfer-Encoding"));
    }
    return proposed;
}

bool NHTTPConnection::isSecureDowngrade(const NURL* from, const NURL* to)
{
    return from != nullptr && to != nullptr && sameText(from->scheme(), NSTR("https"), true)
        && sameText(to->scheme(), NSTR("http"), true);
}
