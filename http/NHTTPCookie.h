// One cookie record as a "Set-Cookie" field brings it and a "Cookie" field sends it back: one or more
// name/value pairs that share a domain, a path, an expiry and the secure and httponly flags.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "CvShared/core/NDate.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"

class NHTTPCookie final : public NObject {
    N_CLASS_NAME(NHTTPCookie)
public:
    N_QUERY_INTERFACE(NObject)

    NHTTPCookie() = default;

    static NSmartPtr<NHTTPCookie> cookie();
    // A cookie parsed from one "Set-Cookie" value, with the request's host and path as defaults;
    // null when the value does not parse.
    static NSmartPtr<NHTTPCookie> cookieWithHeader(
        const NString* value, const NString* host, const NString* defaultPath);
    // The value restricted to the characters a cookie name or value may carry.
    static NSmartPtr<NString> sanitize(const NString* text);
    static bool isCookieChar(char16_t character);
    // RFC 6265 5.1.3 (letters compared without case): the host is the domain, or ends with "." and
    // the domain and is no numeric address. A leading "." of the domain is ignored.
    static bool domainMatches(const NString* domain, const NString* host);

    // 0, or -1 when the first segment holds no valid pair.
    int32_t parse(const NString* value, const NString* host, const NString* defaultPath);

    // The pairs by name; the record also keeps them in the order they were set.
    NSmartPtr<NDictionary> cookies() const { return m_cookies; }
    // The pairs in order; a merged record may hold one name more than once.
    const std::vector<std::pair<NSmartPtr<NString>, NSmartPtr<NString>>>& pairs() const { return m_pairs; }
    // Sets one pair, replacing a pair of the same name.
    void setCookie(const NString* name, const NString* value);
    // Appends a pair even when the name is there already (the dictionary keeps the first).
    void addPair(const NString* name, const NString* value);

    NSmartPtr<NString> domain() const { return m_domain; }
    NSmartPtr<NString> path() const { return m_path; }
    int32_t maxAge() const { return m_maxAge; }
    NSmartPtr<NDate> expires() const { return m_expires; }
    bool httpOnly() const { return m_httpOnly; }
    bool secure() const { return m_secure; }
    void setDomain(const NString* domain) { m_domain = const_cast<NString*>(domain); }
    void setPath(const NString* path) { m_path = const_cast<NString*>(path); }
    void setMaxAge(int32_t seconds) { m_maxAge = seconds; }
    void setSecure(bool secure) { m_secure = secure; }
    void setHttpOnly(bool httpOnly) { m_httpOnly = httpOnly; }
    void setExpires(NDate* date) { m_expires = date; }

    // The record as a "Set-Cookie" value, the attributes repeated after every pair.
    NSmartPtr<NString> setCookieHeaderValue() const;
    // The pairs as a "Cookie" value: "name=value" joined by "; ".
    NSmartPtr<NString> cookieHeaderValue() const;
    NSmartPtr<NString> description() const override;

    // The expiry form "Wdy, DD-Mon-YYYY HH:MM:SS GMT"; null for anything else.
    static NSmartPtr<NDate> parseExpiry(const NString* text);

protected:
    ~NHTTPCookie() override = default;

private:
    NSmartPtr<NMutableDictionary> m_cookies = NMutableDictionary::dictionary();
    std::vector<std::pair<NSmartPtr<NString>, NSmartPtr<NString>>> m_pairs;
    NSmartPtr<NString> m_domain;
    NSmartPtr<NString> m_path;
    int32_t m_maxAge = -1;
    NSmartPtr<NDate> m_expires;
    bool m_httpOnly = false;
    bool m_secure = false;
};
