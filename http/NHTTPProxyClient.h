// The proxy client for HTTP proxies. Type "https" opens a tunnel to the target with a CONNECT request
// (Basic credentials when a user and a password are given); type "http" needs no handshake: requests
// then go to the proxy in absolute form.
#pragma once

#include <cstdint>

#include "CvShared/threads/NSync.h"
#include "http/NHTTPMessageInputStream.h"
#include "net/NProxyClient.h"

class NHTTPProxyClient final : public NProxyClient {
    N_CLASS_NAME(NHTTPProxyClient)
public:
    N_QUERY_INTERFACE(NProxyClient)

    // Type "http" or "https".
    bool canHandle(const NProxyInfo* proxy) override;
    int32_t handshake(const NString* type, NInputStream* input, NOutputStream* output, const NHostEndpoint* target,
        const NString* user, const NString* password) override;
    int32_t handshakeAsync(NRunLoop* runLoop, const NString* type, NInputStream* input, NOutputStream* output,
        const NHostEndpoint* target, const NString* user, const NString* password, Completion* completion) override;
    void cancelHandshake() override;
    // After a tunnel: the answer's reader, which serves the bytes that came with the answer before
    // those still in the socket (the synchronous form hands it out only when such bytes came).
    NSmartPtr<NInputStream> inputStream() override;
    NSmartPtr<NOutputStream> outputStream() override;
    void cancel() override;

    // The CONNECT request's bytes; null when the target or the credentials cannot go into it.
    static NSmartPtr<NData> connectRequest(const NHostEndpoint* target, const NString* user, const NString* password);

    NHTTPProxyClient() = default;

protected:
    ~NHTTPProxyClient() override;

private:
    // 0 for status 200, else the refusal: -702 or -703 for 407 or 401 by the credentials given, -700.
    int32_t resultForStatus(int32_t status, bool hasCredentials, const NObject* answer);
    void written(NOutputStream* stream, int32_t result);
    void headerReceived(NHTTPMessageInputStream* reader, int32_t result);
    void finish(NRecursiveLock& lock, int32_t result);

    NRecursiveMutex m_mutex;
    NSmartPtr<NInputStream> m_input;
    NSmartPtr<NOutputStream> m_output;
    NSmartPtr<NRunLoop> m_runLoop;
    NSmartPtr<NString> m_user;
    NSmartPtr<NHTTPMessageInputStream> m_reader;
    NSmartPtr<Completion> m_completion;
    NSmartPtr<MOutputStreamAsyncWrite::Completion> m_writeHandler;
    bool m_cancelled = false;
};
