// The client's session with the cloud gateway: registers the device, logs the user in with a login
// and password hash or an access token, keeps the connection and login states, refreshes an expired
// access token, keeps the session alive with pings and reconnects on its own after failures. The
// factory of every gateway message. One instance is the registry module "ZVGSConnection" (shared);
// the pool and the connectivity check make their own. Lives on the main thread.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/text/NURL.h"
#include "CvShared/threads/NTimer.h"
#include "cloud/gateway/ZVGSAgentClient.h"
#include "cloud/gateway/ZVGSMessage.h"
#include "http/NHTTPURLLoader.h"

class NNetworkReachability;
class ZVGSCloudAccess;

enum ZVGSConnState : uint32_t {
    kZVGSConnNoConnection = 0,
    kZVGSConnConnecting = 1,
    kZVGSConnConnected = 2,
    kZVGSConnUpgradeRequired = 3,
    kZVGSConnServerError = 4,
    kZVGSConnSSLError = 5,
    kZVGSConnProxyError = 6,
    kZVGSConnSessionExpired = 7,
};

enum ZVGSLoginState : uint32_t {
    kZVGSLoginNone = 0,
    kZVGSLoginWrong = 1,
    kZVGSLoginLoggingIn = 2,
    kZVGSLoginLoggedIn = 3,
    kZVGSLoginLoggingOut = 4,
    kZVGSLoginHalf = 5,
};

class ZVGSConnection final : public NObject {
    N_CLASS_NAME(ZVGSConnection)
public:
    N_QUERY_INTERFACE(NObject)

    ZVGSConnection();

    static NSmartPtr<ZVGSConnection> shared();
    static NSmartPtr<ZVGSConnection> create();

    // 0, or -1 for a URL that is not http(s) (http only to a loopback host) or missing device UIDs.
    int32_t init(const NURL* url, const NString* productId, const NString* clientName, const NString* productVersion,
        uint32_t mode, const NDictionary* extraParameters, const NString* deviceUID, const NString* deviceUIDSoftware);
    void stop();
    void start();
    void startIfIdle();
    void disconnect(ZVGSDisconnectReason reason);
    void sessionExpired();
    void notifyUnauthorized();
    void upgradeRequired();
    void setLogin(const NString* login, const NString* passwordHash);
    void setTokens(const NString* accessToken, const NString* refreshToken);
    void logout();
    void cancelRequests();

    NSmartPtr<ZVGSMessage> createMessage(const NString* name, const NDictionary* parameters, bool longPoll);
    NSmartPtr<ZVGSMessage> sendMessage(const NString* name, const NDictionary* parameters);

    ZVGSConnState connState() const { return m_connState; }
    ZVGSLoginState loginState() const { return m_loginState; }
    const char* connStateName() const { return connStateName(m_connState); }
    const char* loginStateName() const { return loginStateName(m_loginState); }
    static const char* connStateName(uint32_t state);
    static const char* loginStateName(uint32_t state);
    bool isConnected() const { return m_connState == kZVGSConnConnected; }
    bool isRunning() const { return m_running; }

    NSmartPtr<NString> machineUID() const { return m_machineUID; }
    NSmartPtr<NString> deviceUID() const { return m_deviceUID; }
    NSmartPtr<NString> machineName() const { return m_machineName; }
    NSmartPtr<NString> sessionId() const { return m_sessionId; }
    NSmartPtr<NNumber> loginStatus() const { return m_loginStatus; }
    NSmartPtr<NArray> validatedACL() const { return m_validatedACL; }
    NSmartPtr<NDictionary> permissions() const { return m_permissions; }
    NSmartPtr<NArray> teams() const { return m_teams; }
    NSmartPtr<NArray> agents() const { return m_agents; }
    bool multiview() const { return m_multiview; }
    NSmartPtr<NDictionary> hubInfo() const { return m_hubInfo; }
    NSmartPtr<NDictionary> tokenInfo() const { return m_tokenInfo; }
    NSmartPtr<NDictionary> userInfo() const { return m_userInfo; }
    NSmartPtr<NArray> userPermissions() const { return m_userPermissions; }
    bool connectionInfoTimeoutSet() const { return m_connInfoTimeoutSet; }
    double connectionInfoTimeout() const { return m_connInfoTimeout; }
    NSmartPtr<NString> accessToken() const { return m_accessToken; }
    NSmartPtr<NString> refreshToken() const { return m_refreshToken; }
    NSmartPtr<NString> routeCookie() const { return m_routeCookie; }
    NSmartPtr<NURL> currentURL() const { return m_currentURL; }
    // The gateway's base URL, under which the storage server answers.
    NSmartPtr<NURL> baseURL() const { return m_baseURL; }
    NSmartPtr<NString> userAgent() const { return m_userAgent; }
    NSmartPtr<NString> cloudAccessToken() const { return m_cloudAccessToken; }
    NSmartPtr<NString> selectedDataCenter() const { return m_selectedDataCenter; }
    NSmartPtr<NString> chatServiceLocation() const { return m_chatServiceLocation; }

    // Tokens, keep-alive and account data.
    void refreshAccessToken();
    void startPing();
    void setPushToken(const NString* token, uint64_t notificationTypes);
    NSmartPtr<NString> userEmail() const;
    NSmartPtr<NString> userName() const;
    NSmartPtr<NData> profileImage() const;
    NSmartPtr<NString> passwordHash() const;
    NSmartPtr<NString> authToken() const;
    bool canEditGroups() const { return hasUserPermission("edit_groups"); }
    bool canEditMachines() const { return hasUserPermission("edit_machines"); }
    bool canViewReports() const { return hasUserPermission("reports"); }
    bool canRemoteControl() const { return hasUserPermission("remote_control"); }
    bool canRunSystemActions() const { return hasUserPermission("system_actions"); }
    bool canChat() const { return hasUserPermission("chat"); }
    void setLoginPassword(const NString* login, const NString* password);
    void setForcedACL(const NArray* acl, const NDictionary* permissions, const NArray* capabilities,
        const NDictionary* agentSettings);
    void setAgentClient(ZVGSAgentClient* client);
    void didSelectDataCenter(int32_t result, const NString* baseURL);
    void didLocateChatService(int32_t result, const NString* location);
    NSmartPtr<ZVGSMessage> createChatMessage(const NString* name, const NDictionary* parameters);
    // The machine-client credentials of the operator's identity service; cloud access by client
    // credentials is used while both the id and the secret are set.
    void setCloudAccess(const NString* baseURL, const NString* clientId, const NString* clientSecret);

    // Test hook: every delay of the session (reconnects, forced starts, the ping) is multiplied by it.
    void setDelayScale(double scale) { m_delayScale = scale; }
    double delayScale() const { return m_delayScale; }
    // The reconnect delay in unscaled seconds, and the delay of the start last scheduled.
    double reconnectDelay() const { return m_reconnectDelay; }
    double lastScheduledDelay() const { return m_lastScheduledDelay; }
    uint64_t scheduledStartCount() const { return m_scheduledStarts; }
    // The reachability event, as the monitor delivers it.
    void reachabilityChanged(bool reachable);

    NSelectorList<> tokensRefreshed;
    NSelectorList<ZVGSConnection*> stateChanged;

    // Message replies, refresh, ping, cloud access and agent events.
    void messageSucceeded(ZVGSMessage* message, NDictionary* reply);
    void refreshCompleted(NHTTPURLLoader* loader, int32_t result, NHTTPResponse* response, NData* data);
    void pingSucceeded(ZVGSMessage* message, NDictionary* reply);
    void pingFailed(ZVGSMessage* message, int32_t code);
    void cloudAccessResult(int32_t result, NString* token);
    void agentConnected(int32_t result, ZVGSAgentConnectionInfo* info);
    void agentError(int32_t result);

protected:
    ~ZVGSConnection() override;

private:
    void connect();
    void sendRegister();
    void handleRegisterReply(ZVGSMessage* message, NDictionary* reply);
    void evaluateLoginStatus();
    void setStates(ZVGSConnState connState, ZVGSLoginState loginState);
    void buildUserAgent();
    void scheduleStart(double seconds, bool ifIdle);
    void dropScheduledStart();
    void sendPushTokenIfDue();
    void cloudTokenContinuation();
    bool hasUserPermission(const char* name) const;
    void clearConnectionInfoTimeout();

    NSmartPtr<NString> m_selectedDataCenter;
    NSmartPtr<NURL> m_baseURL;
    NSmartPtr<NURL> m_currentURL;
    NSmartPtr<ZVGSMessage> m_registerMessage;
    NSmartPtr<NHTTPURLLoader> m_refreshLoader;
    NSmartPtr<ZVGSMessage> m_pushTokenMessage;
    NSmartPtr<ZVGSMessage> m_logoutMessage;
    uint32_t m_mode = 0;
    NSmartPtr<NString> m_productId;
    NSmartPtr<NString> m_clientName;
    NSmartPtr<NString> m_productVersion;
    NSmartPtr<NString> m_machineUID;
    NSmartPtr<NString> m_machineName;
    NSmartPtr<NDictionary> m_extraParameters;
    NSmartPtr<NString> m_deviceUID;
    NSmartPtr<NString> m_deviceUIDSoftware;
    bool m_pushTokenSet = false;
    NSmartPtr<NString> m_pushToken;
    uint64_t m_notificationTypes = 0;
    bool m_pushTokenSent = false;
    NSmartPtr<NString> m_sessionId;
    NSmartPtr<NNumber> m_loginStatus;
    double m_reconnectDelay = 5.0;
    bool m_running = false;
    ZVGSConnState m_connState = kZVGSConnNoConnection;
    bool m_waitingForReconnect = false;
    ZVGSLoginState m_loginState = kZVGSLoginNone;
    NSmartPtr<NString> m_login;
    NSmartPtr<NString> m_passwordHash;
    NSmartPtr<NArray> m_forcedACL;
    NSmartPtr<NArray> m_validatedACL;
    NSmartPtr<NDictionary> m_forcedPermissions;
    NSmartPtr<NDictionary> m_permissions;
    NSmartPtr<NArray> m_capabilities;
    NSmartPtr<NDictionary> m_agentSettings;
    NSmartPtr<NArray> m_teams;
    NSmartPtr<NArray> m_agents;
    bool m_multiview = false;
    NSmartPtr<NDictionary> m_hubInfo;
    NSmartPtr<NDictionary> m_tokenInfo;
    NSmartPtr<NString> m_accessToken;
    NSmartPtr<NString> m_expiredAccessToken;
    NSmartPtr<NString> m_refreshToken;
    NSmartPtr<NDictionary> m_userInfo;
    NSmartPtr<NArray> m_userPermissions;
    NSmartPtr<NNetworkReachability> m_reachability;
    NSmartPtr<NString> m_userAgent;
    bool m_connInfoTimeoutSet = false;
    double m_connInfoTimeout = -1.0;
    NSmartPtr<NString> m_cloudAccessBaseURL;
    NSmartPtr<NString> m_cloudAccessClientId;
    NSmartPtr<NString> m_cloudAccessClientSecret;
    NSmartPtr<ZVGSCloudAccess> m_cloudAccess;
    NSmartPtr<NString> m_cloudAccessToken;
    NSmartPtr<ZVGSAgentClient> m_agentClient;
    NSmartPtr<NString> m_clientModeToken;
    bool m_clientModeStarted = false;
    NSmartPtr<ZVGSMessage> m_pingMessage;
    NSmartPtr<NTimer> m_pingTimer;
    NSmartPtr<NString> m_routeCookie;
    NSmartPtr<NString> m_chatServiceLocation;

    NSmartPtr<NTimer> m_startTimer; // the scheduled or forced start
    double m_delayScale = 1.0;
    double m_lastScheduledDelay = 0.0;
    uint64_t m_scheduledStarts = 0;
};
