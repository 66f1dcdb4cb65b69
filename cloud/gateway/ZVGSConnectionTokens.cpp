// The gateway session's token refresh, keep-alive ping, push token, account data and the optional
// sources of its credentials and URL.
#include <string>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NDigest.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NLocalization.h"
#include "CvShared/threads/NMainThread.h"
#include "cloud/gateway/ZVGSCloudAccess.h"
#include "cloud/gateway/ZVGSConnection.h"
#include "cloud/gateway/ZVGSLoopback.h"

namespace {

constexpr const char* kTag = "ZVGSConnection";

template <class... Args> void logDebug(const char* format, const Args&... args)
{
    NLog(kTag, nullptr, kNLogDebug, format, args...);
}

std::string escaped(const NString* text)
{
    return zvgsFormEscaped(text);
}

NSmartPtr<NURL> originWithPath(const NURL* origin, const NString* path)
{
    return NURL::URLWithComponents(origin->scheme(), origin->host(), origin->port(), path, nullptr, nullptr, nullptr);
}

} // namespace

void ZVGSConnection::refreshAccessToken()
{
    NSmartPtr<NString> refresh = m_tokenInfo != nullptr ? m_tokenInfo->objectForKeyAs<NString>(NSTR("token")) : nullptr;
    NSmartPtr<NURL> base = refresh != nullptr ? NURL::URLWithString(refresh) : nullptr;
    // Without an endpoint, or one that would carry the tokens in clear, the refresh cannot be made.
    if (base == nullptr || !zvgsAllowsScheme(base)) {
        logDebug("no usable token refresh URL");
        disconnect(kZVGSDisconnectOther);
        return;
    }
    std::string query = "client_id=" + escaped(m_productId) + "&access_token=" + escaped(m_expiredAccessToken)
        + "&refresh_token=" + escaped(m_refreshToken) + "&grant_type=refresh_token";
    std::string text = refresh->stdString() + "?" + query;
    logDebug("refreshing tokens at %N?client_id=%N&grant_type=refresh_token", refresh.get(), m_productId.get());
    NSmartPtr<NURL> url = NURL::URLWithString(NString::stringWithStdString(text));
    if (url == nullptr) {
        disconnect(kZVGSDisconnectOther);
        return;
    }
    if (m_refreshLoader != nullptr) {
        m_refreshLoader->cancel();
        m_refreshLoader->completed.removeTarget(this);
    }
    m_refreshLoader = NHTTPURLLoader::loaderWithRequest(NMutableHTTPRequest::requestWithURL(url, NSTR("GET")));
    m_refreshLoader->setConnectionFlags(NHTTPConnection::kOwnSockets);
    m_refreshLoader->completed.add(this, &ZVGSConnection::refreshCompleted);
    m_refreshLoader->start(60.0);
}

void ZVGSConnection::refreshCompleted(NHTTPURLLoader*, int32_t result, NHTTPResponse* response, NData* data)
{
    NSmartPtr<ZVGSConnection> self(this);
    NSmartPtr<NDictionary> reply;
    if (result == 0 && response != nullptr && response->statusCode() == 200 && data != nullptr && data->length() > 0) {
        NSmartPtr<NString> text = NString::stringWithData(data, kNStringEncodingUTF8);
        NSmartPtr<NObject> object;
        if (text != nullptr && NJSON::parse(text, object) >= 0 && object != nullptr)
            reply = object.as<NDictionary>();
    }
    if (reply == nullptr) {
        logDebug("token refresh failed");
        disconnect(kZVGSDisconnectOther);
        return;
    }
    NSmartPtr<NNumber> status = reply->objectForKeyAs<NNumber>(NSTR("status"));
    if (status == nullptr) {
        logDebug("Refresh token bad status from server");
        setStates(kZVGSConnConnected, kZVGSLoginWrong);
        return;
    }
    if (status->int64Value() != 0) {
        logDebug("Refresh token status %d", int32_t(status->int64Value()));
        setStates(kZVGSConnConnected, kZVGSLoginWrong);
        return;
    }
    m_accessToken = reply->objectForKeyAs<NString>(NSTR("access_token"));
    m_expiredAccessToken = nullptr;
    m_refreshToken = reply->objectForKeyAs<NString>(NSTR("refresh_token"));
    logDebug("tokens refreshed");
    tokensRefreshed.invokeAll();
    start();
}

void ZVGSConnection::startPing()
{
    logDebug("start client ping [%p]", static_cast<const void*>(this));
    if (m_pingMessage != nullptr)
        m_pingMessage->cancel();
    m_pingMessage = createMessage(NSTR("ping"), nullptr, false);
    m_pingMessage->didSucceed.add(this, &ZVGSConnection::pingSucceeded);
    m_pingMessage->didFail.add(this, &ZVGSConnection::pingFailed);
    m_pingMessage->send();
}

void ZVGSConnection::pingSucceeded(ZVGSMessage*, NDictionary* reply)
{
    logDebug("got GS ping reply [%p]", static_cast<const void*>(this));
    if (NSmartPtr<NString> id = reply != nullptr ? reply->objectForKeyAs<NString>(NSTR("session_id")) : nullptr) {
        logDebug("got new session id");
        m_sessionId = id;
    }
    struct Target final : NObject {
        ZVGSConnection* session;
        void fired(NTimer*) { session->startPing(); }
    };
    auto target = nMake<Target>();
    target->session = this; // the timer is invalidated before the session goes
    if (m_pingTimer != nullptr)
        m_pingTimer->invalidate();
    m_pingTimer
        = NTimer::timer(NSelectorMakeRetaining(target.get(), &Target::fired), false, nullptr, 60.0 * m_delayScale);
}

void ZVGSConnection::pingFailed(ZVGSMessage*, int32_t code)
{
    logDebug("failed GS ping reply %d [%p]", code, static_cast<const void*>(this));
    setStates(kZVGSConnServerError, kZVGSLoginNone);
}

void ZVGSConnection::setPushToken(const NString* token, uint64_t notificationTypes)
{
    m_pushTokenSet = true;
    m_pushToken = const_cast<NString*>(token);
    m_notificationTypes = notificationTypes;
    sendPushTokenIfDue();
}

void ZVGSConnection::sendPushTokenIfDue()
{
    if (m_pushTokenSent || !m_pushTokenSet || m_connState != kZVGSConnConnected)
        return;
    m_pushTokenSent = true;
    NSmartPtr<NMutableDictionary> parameters = NMutableDictionary::dictionary();
    if (m_pushToken != nullptr) {
        parameters->setObject(m_pushToken, NSTR("push_token"));
        parameters->setObject(NNumber::numberWithUnsignedInt64(m_notificationTypes), NSTR("notification_types"));
        if (NSmartPtr<NString> locale = NLocale::currentPreferredLanguage())
            parameters->setObject(locale, NSTR("locale"));
    }
    if (m_pushTokenMessage != nullptr)
        m_pushTokenMessage->cancel();
    m_pushTokenMessage = sendMessage(NSTR("pushtokenupdate"), parameters);
}

NSmartPtr<NString> ZVGSConnection::userEmail() const
{
    if (NSmartPtr<NString> email = m_userInfo != nullptr ? m_userInfo->objectForKeyAs<NString>(NSTR("email")) : nullptr)
        return email;
    return m_login;
}

NSmartPtr<NString> ZVGSConnection::userName() const
{
    return m_userInfo != nullptr ? m_userInfo->objectForKeyAs<NString>(NSTR("name")) : nullptr;
}

NSmartPtr<NData> ZVGSConnection::profileImage() const
{
    NSmartPtr<NDictionary> image
        = m_userInfo != nullptr ? m_userInfo->objectForKeyAs<NDictionary>(NSTR("profileimage")) : nullptr;
    return image != nullptr ? image->objectForKeyAs<NData>(NSTR("data")) : nullptr;
}

NSmartPtr<NString> ZVGSConnection::passwordHash() const
{
    return m_passwordHash;
}

NSmartPtr<NString> ZVGSConnection::authToken() const
{
    return m_tokenInfo != nullptr ? m_tokenInfo->objectForKeyAs<NString>(NSTR("auth")) : nullptr;
}

bool ZVGSConnection::hasUserPermission(const char* name) const
{
    return m_userPermissions == nullptr || m_userPermissions->containsObject(NString::stringWithUTF8String(name).get());
}

void ZVGSConnection::setLoginPassword(const NString* login, const NString* password)
{
    if (password != nullptr && password->length() > 0)
        setLogin(login, NMD5::hexDigestOfString(password, 0));
    else
        setLogin(login, nullptr);
}

void ZVGSConnection::setForcedACL(
    const NArray* acl, const NDictionary* permissions, const NArray* capabilities, const NDictionary* agentSettings)
{
    if (acl != nullptr) {
        m_forcedACL = acl->copy().as<NArray>();
        logDebug("set forced ACL");
    }
    if (permissions != nullptr)
        m_forcedPermissions = permissions->copy().as<NDictionary>();
    if (capabilities != nullptr)
        m_capabilities = capabilities->copy().as<NArray>();
    if (agentSettings != nullptr)
        m_agentSettings = const_cast<NDictionary*>(agentSettings);
    if (m_running)
        start();
}

void ZVGSConnection::setCloudAccess(const NString* baseURL, const NString* clientId, const NString* clientSecret)
{
    m_cloudAccessBaseURL = const_cast<NString*>(baseURL);
    m_cloudAccessClientId = const_cast<NString*>(clientId);
    m_cloudAccessClientSecret = const_cast<NString*>(clientSecret);
}

void ZVGSConnection::cloudAccessResult(int32_t result, NString* token)
{
    NSmartPtr<ZVGSConnection> self(this);
    if (result < 0 || token == nullptr) {
        logDebug("Failed to obtain cloud access token");
        disconnect(kZVGSDisconnectCloudAccess);
        return;
    }
    m_cloudAccessToken = token;
    m_reconnectDelay = 5.0;
    sendRegister();
}

void ZVGSConnection::setAgentClient(ZVGSAgentClient* client)
{
    if (m_agentClient != nullptr) {
        m_agentClient->connected.removeTarget(this);
        m_agentClient->error.removeTarget(this);
    }
    m_agentClient = client;
    if (m_agentClient != nullptr) {
        m_agentClient->connected.add(this, &ZVGSConnection::agentConnected);
        m_agentClient->error.add(this, &ZVGSConnection::agentError);
    }
}

void ZVGSConnection::agentConnected(int32_t result, ZVGSAgentConnectionInfo* info)
{
    if (result < 0 || info == nullptr) {
        logDebug("ostrel connect FAIL %d", result);
        m_cloudAccessToken = nullptr;
        disconnect(kZVGSDisconnectAgent);
        return;
    }
    logDebug("ostrel connect OK");
    NSmartPtr<NString> text = info->gatewayURL();
    NSmartPtr<NURL> agentURL = text != nullptr ? NURL::URLWithString(text) : nullptr;
    if (agentURL != nullptr && zvgsAllowsScheme(agentURL) && m_baseURL != nullptr) {
        m_currentURL = originWithPath(agentURL, m_baseURL->rawPath());
        logDebug("modified URL is %N", m_currentURL->absoluteString().get());
    }
    m_cloudAccessToken = info->accessToken();
    NSmartPtr<ZVGSConnection> self(this);
    NSelector::performOnMainThread(NSelector::withFunction([self] { self->cloudTokenContinuation(); }), false);
}

void ZVGSConnection::agentError(int32_t result)
{
    if (result == kZVGSResultUnauthorized) {
        logDebug("Unauthorized response from JWKS updater");
        notifyUnauthorized();
    }
}

void ZVGSConnection::cloudTokenContinuation()
{
    m_reconnectDelay = 5.0;
    m_machineUID = NSTR("");
    m_machineName = nullptr;
    m_sessionId = NSTR("outdated");
    m_forcedACL = nullptr;
    m_loginStatus = NNumber::numberWithInt(1);
    evaluateLoginStatus();
}

void ZVGSConnection::didSelectDataCenter(int32_t result, const NString* baseURL)
{
    logDebug("Select DC result %d -> %N", result, baseURL);
    if (result < 0 || baseURL == nullptr) {
        disconnect(kZVGSDisconnectOther);
        return;
    }
    NSmartPtr<NURL> url = NURL::URLWithString(
        NString::stringWithStdString(baseURL->stdString() + "/share/api/vantor_desktop_service/v1/td"));
    if (url == nullptr || !zvgsAllowsScheme(url)) {
        logDebug("bad GS url.");
        disconnect(kZVGSDisconnectOther);
        return;
    }
    m_selectedDataCenter = const_cast<NString*>(baseURL);
    m_baseURL = url;
    m_currentURL = url;
    connect();
}

void ZVGSConnection::didLocateChatService(int32_t result, const NString* location)
{
    if (result < 0 || location == nullptr) {
        logDebug("Failed to obtain vantor-chat-service unit location");
        return;
    }
    logDebug("Got vantor-chat-service unit location: %N", location);
    m_chatServiceLocation = const_cast<NString*>(location);
}

NSmartPtr<ZVGSMessage> ZVGSConnection::createChatMessage(const NString* name, const NDictionary* parameters)
{
    if (m_chatServiceLocation == nullptr || m_currentURL == nullptr)
        return nullptr;
    NSmartPtr<NURL> chat = originWithPath(m_currentURL, NSTR("/api/vantor_chat_service/v1"));
    return nMake<ZVGSMessage>(chat, this, name, parameters, false, m_userAgent);
}
