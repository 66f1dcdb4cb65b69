// One call of a Dropbox-v2-style API: a POST whose argument travels in a request header or as a JSON
// body and whose result comes back in a reply header or in the body. Talks to Dropbox itself or to
// our own storage server, which differ in header names and in how errors are reported.
#pragma once

#include <cstdint>
#include <string>

#include "CvShared/core/NData.h"
#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/text/NString.h"
#include "CvShared/text/NURL.h"

class NError;
class NHTTPConnection;
class NHTTPResponse;

class NHTTPJSONMessage final : public NObject {
    N_CLASS_NAME(NHTTPJSONMessage)
public:
    N_QUERY_INTERFACE(NObject)

    enum : uint32_t { kKindUpload = 0, kKindDownload = 1, kKindCall = 2 };
    enum : int32_t { kStatusOK = 0, kStatusFailed = -600, kStatusBadRequest = -603, kStatusUnauthorized = -604 };

    NHTTPJSONMessage(const NString* url, const NObject* argument, const NString* accessToken, uint32_t kind);
    ~NHTTPJSONMessage() override;

    void setTimeout(double seconds) { m_timeout = seconds; }
    void setBodyData(const NData* data) { m_body = const_cast<NData*>(data); }
    void setLocalChange(bool flag) { m_localChange = flag; }
    bool isLocalChange() const { return m_localChange; }
    uint32_t kind() const { return m_kind; }
    // The local relative path the caller sent this request for; the message only keeps it.
    void setRequestedPath(const std::string& path) { m_requestedPath = path; }
    const std::string& requestedPath() const { return m_requestedPath; }
    bool isOwnServer() const { return m_ownServer; }
    // The server flavour, taken from the host name at construction ("dropbox" in it: Dropbox). A
    // caller that knows which server it talks to (a Dropbox stand-in on another host) says so.
    void setOwnServer(bool flag) { m_ownServer = flag; }
    NSmartPtr<NObject> argument() const { return m_argument; }
    NSmartPtr<NData> data() const { return m_reply; }
    // The HTTP status of the reply, 0 before one arrived.
    int32_t httpStatus() const;
    // The reply's "Retry-After" in seconds, or -1 when absent or not a plain number.
    double retryAfter() const;

    void start();
    void cancel();

    // (message, result or null, status code, parse code), once per request unless cancelled.
    NSelectorList<NHTTPJSONMessage*, NObject*, int32_t, int32_t> finished;

    // The reply decoding on its own, for the finished event and for tests: result, parse code.
    static NSmartPtr<NObject> decodeBody(const NData* body, const NString* contentType, int32_t& parseCode);
    static int32_t dropboxStatus(int32_t httpStatus);

private:
    void didReceiveResponse(NHTTPConnection* connection, NHTTPResponse* response);
    void didReceiveData(NHTTPConnection* connection, NData* data);
    void didFinish(NHTTPConnection* connection);
    void didFail(NHTTPConnection* connection, NError* error);
    void detach();

    bool m_ownServer = false;
    double m_timeout = 60.0;
    NSmartPtr<NURL> m_url;
    NSmartPtr<NHTTPConnection> m_connection;
    NSmartPtr<NHTTPResponse> m_response;
    NSmartPtr<NMutableData> m_reply;
    NSmartPtr<NObject> m_argument;
    NSmartPtr<NString> m_token;
    uint32_t m_kind;
    NSmartPtr<NData> m_body;
    bool m_localChange = false;
    std::string m_requestedPath;
};
