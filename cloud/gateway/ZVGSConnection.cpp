#include "cloud/gateway/ZVGSConnection.h"

#include <arpa/inet.h>
#include <cctype>
#include <string>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NDigest.h"
#include "CvShared/io/NRandomStream.h"
#include "CvShared/platform/NDeviceInfo.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NLocalization.h"
#include "CvShared/threads/NMainThread.h"
#include "cloud/gateway/ZVGSCloudAccess.h"
#include "cloud/gateway/ZVGSLoopback.h"
#include "http/NHTTPCookieManager.h"
#include "net/NNetworkReachability.h"

N_REGISTER_MODULE(ZVGSConnection)

namespace {

constexpr const char* kTag = "ZVGSConnection";

template <class... Args> void logDebug(const char* format, const Args&... args)
{
    NLog(kTag, nullptr, kNLogDebug, format, args...);
}

bool isIdle(ZVGSConnState state)
{
    return state == kZVGSConnNoConnection || state == kZVGSConnServerError || state == kZVGSConnSSLError
        || state == kZVGSConnProxyError;
}

bool hasText(const NString* text)
{
    return text != nullptr && text->length() > 0;
}

// The session id as the log may show it: enough to tell two apart, too little to use one.
NSmartPtr<NString> loggableSessionId(const NString* id)
{
    return id->length() > 4 ? id->substringToIndex(4) : NSmartPtr<NString>(const_cast<NString*>(id));
}

uint32_t randomWord()
{
    uint32_t value = 0;
    uint64_t count = 0;
    if (NSmartPtr<NRandomStream> random = NRandomStream::create())
        random->readFully(&value, sizeof value, &count);
    return value;
}

} // namespace

bool zvgsAllowsScheme(const NURL* url)
{
    if (url == nullptr || url->scheme() == nullptr || url->host() == nullptr)
        return false;
    std::string scheme = url->scheme()->stdString();
    for (char& c : scheme)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "https")
        return true;
    if (scheme != "http")
        return false;
    // Secrets travel in this session: in clear only to this machine.
    std::string host = url->host()->stdString();
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host == "localhost")
        return true;
    in_addr v4 {};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6 {};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string zvgsFormEscaped(const NString* text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text != nullptr ? text->stdString() : std::string()) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

ZVGSConnection::ZVGSConnection()
    : m_reachability(NNetworkReachability::create())
{
    if (m_reachability != nullptr)
        m_reachability->addListener(this, &ZVGSConnection::reachabilityChanged);
}

ZVGSConnection::~ZVGSConnection()
{
    cancelRequests();
    dropScheduledStart();
    m_running = false;
    m_connState = kZVGSConnNoConnection;
    m_loginState = kZVGSLoginNone;
    if (m_reachability != nullptr)
        m_reachability->removeListener(this);
    if (m_agentClient != nullptr) {
        m_agentClient->connected.removeTarget(this);
        m_agentClient->error.removeTarget(this);
    }
}

NSmartPtr<ZVGSConnection> ZVGSConnection::shared()
{
    NSmartPtr<NObject> object = NClassFactory::shared()->singleton(kNClassFactoryById, kClassName);
    return object != nullptr ? object.as<ZVGSConnection>() : nullptr;
}

NSmartPtr<ZVGSConnection> ZVGSConnection::create()
{
    return nMake<ZVGSConnection>();
}

const char* ZVGSConnection::connStateName(uint32_t state)
{
    static const char* const names[] = { "NoConnection", "Connecting", "Connected", "UpgradeRequired", "ServerError",
        "SSLError", "ProxyError", "SessionExpired" };
    return state < 8 ? names[state] : nullptr;
}

const char* ZVGSConnection::loginStateName(uint32_t state)
{
    static const char* const names[] = { "NoLogin", "WrongLogin", "LoggingIn", "LoggedIn", "LoggingOut" };
    return state < 5 ? names[state] : nullptr;
}

int32_t ZVGSConnection::init(const NURL* url, const NString* productId, const NString* clientName,
    const NString* productVersion, uint32_t mode, const NDictionary* extraParameters, const NString* deviceUID,
    const NString* deviceUIDSoftware)
{
    if (!zvgsAllowsScheme(url)) {
        logDebug("bad GS url.");
        return -1;
    }
    if (!hasText(deviceUID) || !hasText(deviceUIDSoftware)) {
        logDebug("bad devuid [%N] or devuidsw [%N].", ZVGSMessage::shortIdentifier(deviceUID).get(),
            ZVGSMessage::shortIdentifier(deviceUIDSoftware).get());
        return -1;
    }
    m_baseURL = const_cast<NURL*>(url);
    m_currentURL = m_baseURL;
    logDebug("primary URL: [%N].", m_baseURL->absoluteString().get());
    m_productId = const_cast<NString*>(productId);
    m_clientName = const_cast<NString*>(clientName);
    m_productVersion = const_cast<NString*>(productVersion);
    m_mode = mode;
    m_extraParameters = const_cast<NDictionary*>(extraParameters);
    m_deviceUID = const_cast<NString*>(deviceUID);
    m_deviceUIDSoftware = const_cast<NString*>(deviceUIDSoftware);
    m_clientModeStarted = false;
    buildUserAgent();
    return 0;
}

void ZVGSConnection::buildUserAgent()
{
    std::string text = m_clientName != nullptr ? m_clientName->stdString() : std::string();
    if (m_clientName != nullptr && m_productVersion != nullptr) {
        text += ' ';
        text += m_productVersion->stdString();
    }
    if (m_machineUID != nullptr) {
        if (!text.empty())
            text += " ";
        text += m_machineUID->stdString();
    }
    m_userAgent = NString::stringWithStdString(text);
}

void ZVGSConnection::setStates(ZVGSConnState connState, ZVGSLoginState loginState)
{
    bool changed = false;
    if (loginState != m_loginState) {
        logDebug("change state: loginState -> %d", int32_t(loginState));
        m_loginState = loginState;
        changed = true;
    }
    if (connState != m_connState) {
        logDebug("change state: connState -> %d", int32_t(connState));
        m_connState = connState;
        changed = true;
    }
    if (changed) {
        NSmartPtr<ZVGSConnection> self(this);
        stateChanged.invokeAll(this);
    }
}

void ZVGSConnection::stop()
{
    cancelRequests();
    dropScheduledStart();
    m_running = false;
    m_connState = kZVGSConnNoConnection;
    clearConnectionInfoTimeout();
}

void ZVGSConnection::clearConnectionInfoTimeout()
{
    m_connInfoTimeoutSet = false;
    m_connInfoTimeout = -1.0;
}

void ZVGSConnection::start()
{
    if (m_baseURL == nullptr)
        return; // not configured
    m_running = true;
    bool credentials
        = m_accessToken != nullptr || (m_login != nullptr && m_passwordHash != nullptr) || m_clientModeToken != nullptr;
    setStates(kZVGSConnConnecting, credentials ? kZVGSLoginLoggingIn : kZVGSLoginNone);
    m_waitingForReconnect = false;
    connect();
}

void ZVGSConnection::startIfIdle()
{
    if (isIdle(m_connState))
        start();
}

void ZVGSConnection::connect()
{
    if (m_cloudAccessClientId != nullptr && m_cloudAccessClientSecret != nullptr) {
        NSmartPtr<NURL> base = NURL::URLWithString(m_cloudAccessBaseURL);
        if (m_cloudAccess != nullptr) {
            m_cloudAccess->cancel();
            m_cloudAccess->result.removeTarget(this);
        }
        m_cloudAccess = nMake<ZVGSCloudAccess>(base, m_cloudAccessClientId, m_cloudAccessClientSecret);
        m_cloudAccess->result.add(this, &ZVGSConnection::cloudAccessResult);
        m_cloudAccess->start();
        return;
    }
    if (m_agentClient != nullptr) {
        if (m_cloudAccessToken == nullptr) {
            m_agentClient->connect();
        } else {
            logDebug("already have cloud access token");
            NSmartPtr<ZVGSConnection> self(this);
            NSelector::performOnMainThread(NSelector::withFunction([self] { self->cloudTokenContinuation(); }), false);
        }
        return;
    }
    if (m_clientModeToken != nullptr && m_clientModeStarted) {
        logDebug("Force start client, doing nothing, must not be here");
        return;
    }
    sendRegister();
}

void ZVGSConnection::sendRegister()
{
    logDebug("sending client register message");
    logDebug("devUID [%N], sw [%N].", ZVGSMessage::shortIdentifier(m_deviceUID).get(),
        ZVGSMessage::shortIdentifier(m_deviceUIDSoftware).get());
    NSmartPtr<NMutableDictionary> parameters = NMutableDictionary::dictionary();
    NSmartPtr<NDeviceInfo> device = NDeviceInfo::shared();
    NSmartPtr<NString> computer = device != nullptr ? device->computerName() : nullptr;
    parameters->setObject(computer != nullptr ? computer.get() : NSTR("<unknown>"), NSTR("machinename"));
    parameters->setObject(m_deviceUID, NSTR("deviceuid"));
    if (!m_deviceUIDSoftware->isEqual(m_deviceUID))
        parameters->setObject(m_deviceUIDSoftware, NSTR("deviceuidsw"));
    NSmartPtr<NMutableDictionary> info;
    if (device != nullptr)
        info = device->properties();
    if (info == nullptr)
        info = NMutableDictionary::dictionary();
    info->setObject(m_deviceUID, NSTR("deviceuid"));
    info->setObject(m_deviceUIDSoftware, NSTR("deviceuidsw"));
    parameters->setObject(info, NSTR("deviceinfodict"));
    if (m_productId != nullptr)
        parameters->setObject(m_productId, NSTR("product_id"));
    if (m_productVersion != nullptr)
        parameters->setObject(m_productVersion, NSTR("product_version"));
    if (m_accessToken != nullptr) {
        parameters->setObject(m_accessToken, NSTR("access_token"));
    } else if (m_login != nullptr && m_passwordHash != nullptr) {
        parameters->setObject(m_login, NSTR("login"));
        parameters->setObject(m_passwordHash, NSTR("password"));
    }
    if (m_forcedACL != nullptr)
        parameters->setObject(m_forcedACL, NSTR("acl"));
    if (m_forcedPermissions != nullptr)
        parameters->setObject(m_forcedPermissions, NSTR("permissions"));
    if (m_capabilities != nullptr)
        parameters->setObject(m_capabilities, NSTR("capabilities"));
    if (m_agentSettings != nullptr) {
        NSmartPtr<NMutableDictionary> agent = NMutableDictionary::dictionary();
        for (NString* key : { NSTR("config_version"), NSTR("config_token") }) {
            if (NSmartPtr<NObject> value = m_agentSettings->objectForKey(key))
                agent->setObject(value, key);
        }
        parameters->setObject(agent, NSTR("agent_settings"));
    }
    if (m_clientModeToken != nullptr) {
        parameters->setObject(m_clientModeToken, NSTR("token"));
        m_clientModeStarted = true;
    }
    if (m_extraParameters != nullptr) {
        NSmartPtr<NArray> keys = m_extraParameters->allKeys();
        for (uint64_t i = 0; i < keys->count(); ++i)
            parameters->setObject(m_extraParameters->objectForKey(keys->objectAtIndex(i)), keys->objectAtIndex(i));
    }
    if (m_registerMessage != nullptr)
        m_registerMessage->cancel();
    m_registerMessage = sendMessage(NSTR("register"), parameters);
}

NSmartPtr<ZVGSMessage> ZVGSConnection::createMessage(const NString* name, const NDictionary* parameters, bool longPoll)
{
    return nMake<ZVGSMessage>(m_currentURL, this, name, parameters, longPoll, m_userAgent);
}

NSmartPtr<ZVGSMessage> ZVGSConnection::sendMessage(const NString* name, const NDictionary* parameters)
{
    logDebug(
        "sending msg [%N] to [%N].", name, m_currentURL != nullptr ? m_currentURL->absoluteString().get() : nullptr);
    NSmartPtr<ZVGSMessage> message = createMessage(name, parameters, false);
    message->didSucceed.add(this, &ZVGSConnection::messageSucceeded);
    message->send();
    return message;
}

void ZVGSConnection::messageSucceeded(ZVGSMessage* message, NDictionary* reply)
{
    NSmartPtr<ZVGSConnection> self(this);
    m_reconnectDelay = 5.0;
    logDebug("httpfinish: %N", message->name().get());
    if (message->name()->isEqual(NSTR("register"))) {
        handleRegisterReply(message, reply);
    } else if (message->name()->isEqual(NSTR("logout"))) {
        logDebug("logged out");
        setStates(kZVGSConnNoConnection, kZVGSLoginNone);
        if (isIdle(m_connState))
            start();
    }
}

void ZVGSConnection::handleRegisterReply(ZVGSMessage* message, NDictionary* reply)
{
    m_machineUID = reply != nullptr ? reply->objectForKeyAs<NString>(NSTR("machineuid")) : nullptr;
    if (m_machineUID != nullptr) {
        NLog(kTag, nullptr, kNLogInfo, "Computer ID: %N", m_machineUID.get());
        buildUserAgent();
    }
    m_machineName = reply != nullptr ? reply->objectForKeyAs<NString>(NSTR("machine_name")) : nullptr;
    m_sessionId = nullptr;
    m_loginStatus = nullptr;
    m_forcedACL = nullptr;
    NSmartPtr<NURL> url = message->url();
    if (url != nullptr && url->host() != nullptr) {
        NSmartPtr<NString> path = url->path() != nullptr ? url->path() : NSmartPtr<NString>(NSTR("/"));
        if (NSmartPtr<NHTTPCookie> cookie = NHTTPCookieManager::shared()->cookieForHost(url->host(), path, true)) {
            m_sessionId = cookie->cookies()->objectForKeyAs<NString>(NSTR("sessionid"));
            if (cookie->cookies()->objectForKey(NSTR("QTVSERVICEROUTENA")) != nullptr) {
                m_routeCookie = cookie->cookieHeaderValue();
                logDebug("got route cookie");
            }
        }
    }
    if (m_sessionId == nullptr && reply != nullptr)
        m_sessionId = reply->objectForKeyAs<NString>(NSTR("session_id"));
    if (m_sessionId == nullptr) {
        logDebug("no session id");
        disconnect(kZVGSDisconnectServerError);
        return;
    }
    logDebug("got session '%N'", loggableSessionId(m_sessionId).get());
    m_loginStatus = reply->objectForKeyAs<NNumber>(NSTR("login_status"));
    if (m_loginStatus == nullptr)
        m_loginStatus = NNumber::numberWithInt(1);
    m_hubInfo = reply->objectForKeyAs<NDictionary>(NSTR("hub_info"));
    if (m_hubInfo != nullptr)
        logDebug("hub info: %N.", m_hubInfo.get());
    m_validatedACL = reply->objectForKeyAs<NArray>(NSTR("validated_acl"));
    if (m_validatedACL != nullptr)
        logDebug("validated acl %N", m_validatedACL.get());
    m_teams = reply->objectForKeyAs<NArray>(NSTR("teams"));
    if (m_teams != nullptr)
        logDebug("teams: %N.", m_teams.get());
    m_permissions = reply->objectForKeyAs<NDictionary>(NSTR("permissions"));
    if (m_permissions != nullptr)
        logDebug("permissions %N", m_permissions.get());
    m_tokenInfo = reply->objectForKeyAs<NDictionary>(NSTR("token_info"));
    m_userInfo = reply->objectForKeyAs<NDictionary>(NSTR("user_info"));
    m_userPermissions = reply->objectForKeyAs<NArray>(NSTR("user_permissions"));
    if (NSmartPtr<NNumber> timeout = reply->objectForKeyAs<NNumber>(NSTR("conninfo_timeout"))) {
        m_connInfoTimeoutSet = true;
        m_connInfoTimeout = double(timeout->int64Value());
    }
    m_agents = reply->objectForKeyAs<NArray>(NSTR("agents"));
    NSmartPtr<NNumber> multiview = reply->objectForKeyAs<NNumber>(NSTR("multiview"));
    m_multiview = multiview != nullptr && multiview->boolValue();
    evaluateLoginStatus();
    sendPushTokenIfDue();
}

void ZVGSConnection::evaluateLoginStatus()
{
    int32_t status = m_loginStatus != nullptr ? int32_t(m_loginStatus->int64Value()) : 0;
    switch (status) {
    case 1:
        setStates(kZVGSConnConnected, kZVGSLoginLoggedIn);
        return;
    case -2:
        logDebug("half login state");
        setStates(kZVGSConnConnected, kZVGSLoginHalf);
        return;
    case -1:
        if (m_accessToken != nullptr && m_refreshToken != nullptr) {
            m_expiredAccessToken = m_accessToken;
            m_accessToken = nullptr;
            logDebug("access token expired, trying to refresh");
            refreshAccessToken();
        } else if (m_expiredAccessToken != nullptr) {
            logDebug("already have expired token, refresh failed?");
            setStates(kZVGSConnConnected, kZVGSLoginWrong);
        } else {
            setStates(kZVGSConnConnected, kZVGSLoginNone);
        }
        return;
    default:
        logDebug("login result %d", status);
        m_expiredAccessToken = nullptr;
        m_accessToken = nullptr;
        m_refreshToken = nullptr;
        setStates(kZVGSConnConnected, kZVGSLoginNone);
        return;
    }
}

void ZVGSConnection::scheduleStart(double seconds, bool ifIdle)
{
    dropScheduledStart();
    m_lastScheduledDelay = seconds;
    ++m_scheduledStarts;
    // The timer holds no reference: destruction and stop invalidate it.
    auto fire = [this, ifIdle] {
        m_startTimer = nullptr;
        if (ifIdle)
            startIfIdle();
        else
            start();
    };
    struct Target final : NObject {
        std::function<void()> function;
        void fired(NTimer*) { function(); }
    };
    auto target = nMake<Target>();
    target->function = fire;
    m_startTimer
        = NTimer::timer(NSelectorMakeRetaining(target.get(), &Target::fired), false, nullptr, seconds * m_delayScale);
}

void ZVGSConnection::dropScheduledStart()
{
    if (m_startTimer != nullptr) {
        m_startTimer->invalidate();
        m_startTimer = nullptr;
    }
}

void ZVGSConnection::disconnect(ZVGSDisconnectReason reason)
{
    if (m_waitingForReconnect)
        return;
    m_waitingForReconnect = true;
    switch (reason) {
    case kZVGSDisconnectTLS:
        setStates(kZVGSConnSSLError, kZVGSLoginNone);
        break;
    case kZVGSDisconnectProxy:
        setStates(kZVGSConnProxyError, kZVGSLoginNone);
        break;
    case kZVGSDisconnectServerError: {
        double floor = 30.0 + double(randomWord() % 60);
        if (m_reconnectDelay < floor)
            m_reconnectDelay = floor;
        setStates(kZVGSConnServerError, kZVGSLoginNone);
        break;
    }
    default:
        setStates(kZVGSConnNoConnection, kZVGSLoginNone);
        break;
    }
    m_hubInfo = nullptr;
    clearConnectionInfoTimeout();
    if (m_running) {
        logDebug("scheduling reconnect in %1.1f sec", m_reconnectDelay);
        scheduleStart(m_reconnectDelay, true);
        if (reason != kZVGSDisconnectOther || m_mode == 1 || m_mode == 2) {
            m_reconnectDelay *= 2.0;
            if (m_reconnectDelay > 120.0)
                m_reconnectDelay = 120.0;
        }
    }
}

void ZVGSConnection::sessionExpired()
{
    if (!m_running)
        return;
    NSmartPtr<ZVGSConnection> self(this);
    NSelector::performOnMainThread(NSelector::withFunction([self] {
        if (self->m_waitingForReconnect) {
            logDebug("already waiting for reconnect");
        } else if (self->m_clientModeToken != nullptr && self->m_clientModeStarted) {
            logDebug("session expired in client mode");
            self->setStates(kZVGSConnSessionExpired, kZVGSLoginNone);
        } else {
            self->m_waitingForReconnect = true;
            self->setStates(kZVGSConnNoConnection, kZVGSLoginNone);
            self->start();
        }
    }),
        false);
}

void ZVGSConnection::notifyUnauthorized()
{
    logDebug("notify unauthorized");
    if (m_agentClient != nullptr)
        m_agentClient->stop();
    m_cloudAccessToken = nullptr;
    if (m_waitingForReconnect) {
        logDebug("already waiting for reconnect");
        return;
    }
    m_waitingForReconnect = true;
    setStates(kZVGSConnNoConnection, kZVGSLoginNone);
    if (m_running) {
        logDebug("force starting in %f", m_reconnectDelay);
        scheduleStart(m_reconnectDelay, false);
    }
}

void ZVGSConnection::upgradeRequired()
{
    if (!m_running)
        return;
    logDebug("server told upgrade is required");
    setStates(kZVGSConnUpgradeRequired, kZVGSLoginNone);
}

void ZVGSConnection::reachabilityChanged(bool reachable)
{
    if (reachable && m_waitingForReconnect) {
        logDebug("Reachability changed (now reachable).");
        startIfIdle();
    }
}

void ZVGSConnection::setLogin(const NString* login, const NString* passwordHash)
{
    m_login = const_cast<NString*>(login);
    if (!hasText(passwordHash))
        return;
    m_passwordHash = const_cast<NString*>(passwordHash);
    if (m_running)
        start();
}

void ZVGSConnection::setTokens(const NString* accessToken, const NString* refreshToken)
{
    m_accessToken = const_cast<NString*>(accessToken);
    m_refreshToken = const_cast<NString*>(refreshToken);
    m_expiredAccessToken = nullptr;
    logDebug("setTokens");
    if (m_running)
        start();
}

void ZVGSConnection::logout()
{
    cancelRequests();
    m_login = nullptr;
    m_passwordHash = nullptr;
    m_accessToken = nullptr;
    m_expiredAccessToken = nullptr;
    m_refreshToken = nullptr;
    m_tokenInfo = nullptr;
    m_userInfo = nullptr;
    clearConnectionInfoTimeout();
    setStates(m_connState, kZVGSLoginLoggingOut);
    if (m_connState == kZVGSConnConnected)
        m_logoutMessage = sendMessage(NSTR("logout"), nullptr);
}

void ZVGSConnection::cancelRequests()
{
    if (m_registerMessage != nullptr) {
        m_registerMessage->cancel();
        m_registerMessage = nullptr;
    }
    if (m_refreshLoader != nullptr) {
        m_refreshLoader->cancel();
        m_refreshLoader = nullptr;
    }
    if (m_pushTokenMessage != nullptr) {
        m_pushTokenMessage->cancel();
        m_pushTokenMessage = nullptr;
    }
    if (m_logoutMessage != nullptr) {
        m_logoutMessage->cancel();
        m_logoutMessage = nullptr;
    }
    if (m_cloudAccess != nullptr) {
        m_cloudAccess->cancel();
        m_cloudAccess->result.removeTarget(this);
        m_cloudAccess = nullptr;
    }
    if (m_pingMessage != nullptr) {
        m_pingMessage->cancel();
        m_pingMessage = nullptr;
    }
    if (m_pingTimer != nullptr) {
        m_pingTimer->invalidate();
        m_pingTimer = nullptr;
    }
    if (m_agentClient != nullptr)
        m_agentClient->stop();
}
