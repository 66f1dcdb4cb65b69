// The system loader on Linux: requests handed to libcurl, one multi handle driven by the main run
// loop (its sockets become run-loop sources, its time-outs a loop timer), no thread of its own.
// Redirects are not left to libcurl: each hop is built by the own client's rules and offered to
// willSendRequest. Challenges, didUseSocket and target addresses stay with the own-socket client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CvShared/io/NZLibHelper.h"
#include "http/NHTTPBodyBlock.h"
#include "http/NHTTPConnection.h"

class NHTTPConnectionCurl final : public NHTTPConnection {
    N_CLASS_NAME(NHTTPConnectionCurl)
public:
    N_QUERY_INTERFACE(NHTTPConnection)

    NHTTPConnectionCurl();

    bool isSystemLoader() const override { return true; }
    void setRequest(NHTTPRequest* request) override;
    void setPipelining(bool pipelining) override;
    void setCookieManager(NHTTPCookieManager* manager) override;
    void setCredentialStorage(NHTTPCredentialStorage*) override { }
    void setUseProxySettings(bool) override { }
    void setValidatesCertificates(bool validates) override;
    void start() override;
    void cancel() override;
    void setTimeout(double seconds) override;
    NSmartPtr<NHTTPRequest> request() const override { return m_request; }
    void cancelAuthenticationChallenge(NHTTPAuthChallenge*) override { }
    void continueWithoutCredential(NHTTPAuthChallenge*) override { }
    void useCredential(NHTTPCredential*, NHTTPAuthChallenge*) override { }

    // libcurl's result codes as the system's result codes.
    static int32_t resultForCurlCode(int code);

    // From the multi handle's driver, on the main thread.
    size_t headerLine(const char* bytes, size_t length);
    size_t bodyBytes(const char* bytes, size_t length);
    void transferDone(int code);
    bool isCancelled() const { return m_cancelled; }

protected:
    ~NHTTPConnectionCurl() override;

private:
    int32_t startTransfer();
    void endTransfer();
    void headerComplete();
    // An inflater for the body of the response just announced when it is gzip'd or deflated.
    void startInflater();
    // Inflates a piece of the body and hands on what comes out; false ends the transfer.
    bool inflateBody(const uint8_t* bytes, size_t length);
    // Hands a piece of the body to the subscribers; false when there is no room for it.
    bool deliver(const uint8_t* bytes, size_t length);
    void fail(int32_t code);

    void* m_easy = nullptr; // CURL*
    void* m_headerList = nullptr; // curl_slist*
    NSmartPtr<NHTTPRequest> m_request;
    bool m_pipelining = true;
    NSmartPtr<NHTTPCookieManager> m_cookieManager;
    double m_timeout = 60.0;
    bool m_started = false;
    bool m_cancelled = false;
    // The response being received: status line and fields as they come.
    int32_t m_status = 0;
    NSmartPtr<NString> m_version;
    NSmartPtr<NString> m_reason;
    NSmartPtr<NHTTPHeader> m_header;
    NSmartPtr<NHTTPResponse> m_redirectResponse;
    int m_redirects = 0;
    // The block the next piece of body is copied into, kept between pieces that nobody retained.
    NSmartPtr<NHTTPBodyBlock> m_bodyBlock;
    NSmartPtr<NZLibHelper> m_inflater;
    int32_t m_inflateFormat = 0;
    bool m_inflateEnded = false;
    std::vector<uint8_t> m_inflated;
    // Why the body stopped the transfer (inflate errors), given instead of libcurl's write error.
    int32_t m_bodyFailure = 0;
};
