// One named request to the cloud gateway and its reply: the parameters go out as a binary property
// list, the reply is decoded by its content type and its "status" becomes the result. Unauthorized
// and expired-session replies park the message until its session is connected again.
#pragma once

#include <cstdint>

#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/text/NURL.h"
#include "http/NHTTPConnection.h"

class ZVGSConnection;

// Why the gateway session went down.
enum ZVGSDisconnectReason : int32_t {
    kZVGSDisconnectOther = 0,
    kZVGSDisconnectTLS = 1,
    kZVGSDisconnectProxy = 2,
    kZVGSDisconnectServerError = 3,
    kZVGSDisconnectCloudAccess = 4,
    kZVGSDisconnectAgent = 5,
};

inline constexpr int32_t kZVGSResultNotOK = -1;
inline constexpr int32_t kZVGSResultTimeout = -2;
inline constexpr int32_t kZVGSResultBadReply = -601;
inline constexpr int32_t kZVGSResultUnauthorized = -604;
inline constexpr int32_t kZVGSResultSessionExpired = -10005;
inline constexpr int32_t kZVGSResultUpgradeRequired = -10009;
inline constexpr int32_t kZVGSResultServerError = -10051;

class ZVGSMessage final : public NObject {
    N_CLASS_NAME(ZVGSMessage)
public:
    N_QUERY_INTERFACE(NObject)

    ZVGSMessage(const NURL* baseURL, ZVGSConnection* session, const NString* name, const NDictionary* parameters,
        bool longPoll, const NString* userAgent);

    // May be called again: a parked message re-sends itself this way. From another thread both are
    // posted to the main thread, where the HTTP events of the message arrive.
    void send();
    void cancel();
    void setTimeout(double seconds) { m_timeout = seconds; }
    void setJSON(bool json) { m_json = json; }

    ZVGSConnection* connection() const { return m_session; }
    NSmartPtr<NString> name() const { return m_name; }
    NSmartPtr<NURL> url() const { return m_url; }
    NSmartPtr<NDictionary> parameters() const { return m_parameters; }
    int32_t result() const { return m_result; }
    bool isWaitingForSession() const { return m_waiting; }
    // send was called at least once.
    bool isSent() const { return m_sent; }
    NSmartPtr<NObject> loginChallenge() const { return m_loginChallenge; }

    NSelectorList<ZVGSMessage*, NDictionary*> didSucceed;
    NSelectorList<ZVGSMessage*> didRequestLogin;
    NSelectorList<ZVGSMessage*> didTimeOut;
    NSelectorList<ZVGSMessage*, int32_t> didFail;

    // The base URL's scheme, host and port with the component appended to its path: a "/" goes
    // between unless the path ends with one; an empty path gives "/" and the component.
    static NSmartPtr<NURL> urlAppending(const NURL* base, const NString* component);
    // The reply evaluated: the result code and, when the body decodes to one, its dictionary.
    // Never trusts the body: any bytes give a result.
    static int32_t evaluateReply(int32_t httpStatus, const NString* contentType, const NData* body, bool json,
        NSmartPtr<NDictionary>* dictionary);
    // The reason a failure nobody listens for hands the session.
    static ZVGSDisconnectReason disconnectReasonForCode(int32_t code);
    // The parameters as they may be logged: session ids, tickets and credentials replaced, the device's
    // identifiers shortened, in nested dictionaries too.
    static NSmartPtr<NDictionary> redactedParameters(const NDictionary* parameters, uint32_t depth = 0);
    // An identifier as the log shows it: its first characters.
    static NSmartPtr<NString> shortIdentifier(const NString* identifier);
    // "%02X%02X%02X%02X" of four random bytes, "XXXXXXXX" when the random source fails.
    static NSmartPtr<NString> correlationToken();
    // Test hook: the random source fails while set.
    static void setRandomFailsForTesting(bool fails);

    // Called by the session while the message waits for it.
    void sessionStateChanged(ZVGSConnection* session);

    // HTTP events.
    void httpResponse(NHTTPConnection* connection, NHTTPResponse* response);
    void httpData(NHTTPConnection* connection, NData* data);
    void httpFinished(NHTTPConnection* connection);
    void httpFailed(NHTTPConnection* connection, NError* error);
    void httpChallenge(NHTTPConnection* connection, NHTTPAuthChallenge* challenge);

protected:
    ~ZVGSMessage() override;

private:
    void sendOnThisThread();
    void cancelOnThisThread();
    void handleReply();
    void badReply(int32_t status, int64_t length);
    void notifyFailure(int32_t code);
    void waitForSession();
    void stopWaiting();
    void dropConnection();

    ZVGSConnection* m_session;
    double m_timeout = -1.0;
    NSmartPtr<NURL> m_url;
    NSmartPtr<NHTTPConnection> m_connection;
    NSmartPtr<NMutableData> m_replyData = NMutableData::data();
    NSmartPtr<NString> m_name;
    NSmartPtr<NHTTPResponse> m_response;
    NSmartPtr<NDictionary> m_parameters;
    int32_t m_result = 0;
    NSmartPtr<NObject> m_loginChallenge;
    bool m_longPoll;
    NSmartPtr<NString> m_userAgent;
    bool m_waiting = false;
    bool m_json = false;
    bool m_sent = false;
};
