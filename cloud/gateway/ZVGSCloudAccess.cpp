#include "cloud/gateway/ZVGSCloudAccess.h"

#include <cctype>
#include <string>

#include "CvShared/core/NLogger.h"
#include "CvShared/text/NJSON.h"
#include "cloud/gateway/ZVGSLoopback.h"
#include "cloud/gateway/ZVGSMessage.h"

namespace {

constexpr const char* kTag = "GSCloudAccess";

template <class... Args> void logDebug(const char* format, const Args&... args)
{
    NLog(kTag, nullptr, kNLogDebug, format, args...);
}

NSmartPtr<NData> ascii(const std::string& text)
{
    return NData::dataWithBytes(text.data(), text.size());
}

} // namespace

ZVGSCloudAccess::ZVGSCloudAccess(const NURL* baseURL, const NString* clientId, const NString* clientSecret)
    : m_baseURL(const_cast<NURL*>(baseURL))
    , m_clientId(const_cast<NString*>(clientId))
    , m_clientSecret(const_cast<NString*>(clientSecret))
{
}

ZVGSCloudAccess::~ZVGSCloudAccess()
{
    cancel();
}

NSmartPtr<NData> ZVGSCloudAccess::assertionBody(const NString* securityToken)
{
    return ascii("assertion=" + zvgsFormEscaped(securityToken)
        + "&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer");
}

NSmartPtr<NString> ZVGSCloudAccess::tokenFromReply(
    int32_t loaderResult, const NHTTPResponse* response, const NData* body)
{
    if (loaderResult != 0 || response == nullptr || response->statusCode() != 200 || body == nullptr)
        return nullptr;
    NSmartPtr<NString> text = NString::stringWithData(body, kNStringEncodingUTF8);
    if (text == nullptr)
        return nullptr;
    NSmartPtr<NObject> object;
    if (NJSON::parse(text, object) < 0 || object == nullptr)
        return nullptr;
    NSmartPtr<NDictionary> dictionary = object.as<NDictionary>();
    return dictionary != nullptr ? dictionary->objectForKeyAs<NString>(NSTR("access_token")) : nullptr;
}

void ZVGSCloudAccess::start()
{
    logDebug("Running within Orbelia DC, authenticating");
    m_second = false;
    NSmartPtr<NURL> url = ZVGSMessage::urlAppending(m_baseURL, NSTR("/api/2/idp/token/"));
    // The client secret goes in clear only to this machine.
    if (!zvgsAllowsScheme(url)) {
        logDebug("Failed to obtain security token");
        NSmartPtr<ZVGSCloudAccess> self(this);
        NSelector::performOnMainThread(NSelector::withFunction([self] { self->finish(-1, nullptr); }), false);
        return;
    }
    NSmartPtr<NMutableHTTPRequest> request = NMutableHTTPRequest::requestWithURL(url, NSTR("POST"));
    request->header()->setField(NSTR("Content-Type"), NSTR("application/x-www-form-urlencoded"));
    request->header()->setBasicAuthorization(m_clientId, m_clientSecret);
    request->setBody(ascii("grant_type=client_credentials"));
    load(request);
}

void ZVGSCloudAccess::load(NHTTPRequest* request)
{
    logDebug("sending POST %N", request->url()->absoluteString().get());
    if (m_loader != nullptr) {
        m_loader->cancel();
        m_loader->completed.removeTarget(this);
    }
    m_loader = NHTTPURLLoader::loaderWithRequest(request);
    m_loader->setConnectionFlags(NHTTPConnection::kOwnSockets);
    m_loader->completed.add(this, &ZVGSCloudAccess::loaded);
    m_loader->start(60.0);
}

void ZVGSCloudAccess::cancel()
{
    if (m_loader != nullptr) {
        m_loader->cancel();
        m_loader->completed.removeTarget(this);
        m_loader = nullptr;
    }
}

void ZVGSCloudAccess::finish(int32_t code, NString* token)
{
    NSmartPtr<ZVGSCloudAccess> self(this);
    result.invokeAll(code, token);
}

void ZVGSCloudAccess::loaded(NHTTPURLLoader*, int32_t code, NHTTPResponse* response, NData* data)
{
    NSmartPtr<ZVGSCloudAccess> self(this);
    logDebug("response status %d", response != nullptr ? response->statusCode() : -1);
    NSmartPtr<NString> token = tokenFromReply(code, response, data);
    if (!m_second) {
        if (token == nullptr) {
            logDebug("Failed to obtain security token");
            finish(-1, nullptr);
            return;
        }
        logDebug("Obtained security token");
        m_second = true;
        NSmartPtr<NURL> url = ZVGSMessage::urlAppending(m_baseURL, NSTR("/bc/idp/token"));
        NSmartPtr<NMutableHTTPRequest> request = NMutableHTTPRequest::requestWithURL(url, NSTR("POST"));
        request->header()->setField(NSTR("Content-Type"), NSTR("application/x-www-form-urlencoded"));
        request->setBody(assertionBody(token));
        load(request);
        return;
    }
    if (token == nullptr) {
        logDebug("Failed to obtain access token");
        finish(-1, nullptr);
        return;
    }
    logDebug("Obtained access token");
    finish(0, token);
}
