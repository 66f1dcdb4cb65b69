// The gateway access token of a machine client inside the operator's data center: an OAuth 2.0
// client-credentials grant for a security token, then a JWT-bearer grant that exchanges it for the
// access token. Lives on the main thread.
#pragma once

#include <cstdint>

#include "CvShared/core/NSelectorList.h"
#include "CvShared/text/NURL.h"
#include "http/NHTTPURLLoader.h"

class ZVGSCloudAccess final : public NObject {
    N_CLASS_NAME(ZVGSCloudAccess)
public:
    N_QUERY_INTERFACE(NObject)

    ZVGSCloudAccess(const NURL* baseURL, const NString* clientId, const NString* clientSecret);

    void start();
    // No listener is called after this.
    void cancel();

    // (0, access token) or (-1, null), once per run.
    NSelectorList<int32_t, NString*> result;

    // The body of the second request: the assertion percent-escaped (a JWT is unchanged by it).
    static NSmartPtr<NData> assertionBody(const NString* securityToken);
    // The string "access_token" of a 200 JSON dictionary reply, else null.
    static NSmartPtr<NString> tokenFromReply(int32_t loaderResult, const NHTTPResponse* response, const NData* body);

    void loaded(NHTTPURLLoader* loader, int32_t code, NHTTPResponse* response, NData* data);

protected:
    ~ZVGSCloudAccess() override;

private:
    void load(NHTTPRequest* request);
    void finish(int32_t code, NString* token);

    NSmartPtr<NURL> m_baseURL;
    NSmartPtr<NString> m_clientId;
    NSmartPtr<NString> m_clientSecret;
    NSmartPtr<NHTTPURLLoader> m_loader;
    bool m_second = false;
};
