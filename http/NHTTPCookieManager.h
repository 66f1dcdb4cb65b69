// The process-wide cookie jar of the HTTP client: records stored from "Set-Cookie" fields, one per
// name, domain and path, kept in memory for the life of the process and sent back to the exact host
// they came from.
#pragma once

#include "CvShared/core/NArray.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NURL.h"
#include "CvShared/threads/NSync.h"
#include "http/NHTTPCookie.h"

class NHTTPCookieManager : public NObject {
    N_CLASS_NAME(NHTTPCookieManager)
public:
    N_QUERY_INTERFACE(NObject)

    NHTTPCookieManager() = default;

    // The shared jar, the class registry's module "NHTTPCookieManager".
    static NSmartPtr<NHTTPCookieManager> shared();
    // Path rule: the record path's components lead the request path's; an empty record path matches all.
    static bool pathMatches(const NString* recordPath, const NString* requestPath);

    // One record with the pairs of every stored record for the host (leading "." ignored, letters
    // exact) whose path matches, longest path first; secure records only for a secure request. Null
    // when none applies.
    NSmartPtr<NHTTPCookie> cookieForHost(const NString* host, const NString* path, bool secureRequest = false);
    // The same for a request URL: secure for "https" and "wss".
    NSmartPtr<NHTTPCookie> cookieForURL(const NURL* url);
    // Stores each pair of the record on its own, replacing a stored pair of equal domain, path and name.
    void setCookie(const NHTTPCookie* cookie);
    // Parses one "Set-Cookie" value of an answer to the URL and stores it: false when it does not parse
    // or names a domain the URL's host does not belong to.
    bool setCookieFromHeader(const NString* value, const NURL* url);
    // The stored records (one pair each), in the order they were first stored.
    NSmartPtr<NArray> cookies() const;

protected:
    ~NHTTPCookieManager() override = default;

private:
    mutable NRecursiveMutex m_mutex;
    NSmartPtr<NMutableArray> m_cookies = NMutableArray::array();
};
