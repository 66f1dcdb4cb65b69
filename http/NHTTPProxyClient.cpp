#include "http/NHTTPProxyClient.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NBase64.h"
#include "CvShared/text/NURL.h"
#include "http/NHTTPRequest.h"

N_REGISTER_CLASS(NHTTPProxyClient, NProxyClient)

namespace {

constexpr const char* kTag = "NHTTPProxyClient";
constexpr int32_t kStatusOK = 200;
constexpr int32_t kStatusUnauthorized = 401;
constexpr int32_t kStatusProxyAuthenticationRequired = 407;

bool isType(const NString* type, const NString* name)
{
    return type != nullptr && type->isEqual(name);
}

// An IPv6 literal goes into the request target and "Host" in brackets.
NSmartPtr<NString> authorityHost(const NString* host)
{
    if (host->rangeOfString(NSTR(":")).location != NNotFound && host->characterAtIndex(0) != u'[')
        return NString::stringWithCFormat("[%N]", host);
    return const_cast<NString*>(host);
}

} // namespace

NHTTPProxyClient::~NHTTPProxyClient()
{
    if (m_reader != nullptr)
        m_reader->stopReading();
}

bool NHTTPProxyClient::canHandle(const NProxyInfo* proxy)
{
    NString* type = proxy != nullptr ? proxy->type() : nullptr;
    return isType(type, NSTR("http")) || isType(type, NSTR("https"));
}

NSmartPtr<NInputStream> NHTTPProxyClient::inputStream()
{
    NRecursiveLock lock(m_mutex);
    return m_input;
}

NSmartPtr<NOutputStream> NHTTPProxyClient::outputStream()
{
    NRecursiveLock lock(m_mutex);
    return m_output;
}

void NHTTPProxyClient::cancel()
{
    NSmartPtr<NInputStream> input;
    NSmartPtr<NOutputStream> output;
    {
        NRecursiveLock lock(m_mutex);
        m_cancelled = true;
        input = m_input;
        output = m_output;
    }
    if (input != nullptr)
        input->cancel();
    if (output != nullptr)
        output->cancel();
}

NSmartPtr<NData> NHTTPProxyClient::connectRequest(
    const NHostEndpoint* target, const NString* user, const NString* password)
{
    if (target == nullptr || target->host() == nullptr || target->host()->length() == 0 || !isSafeText(target->host())
        || !isSafeText(user) || !isSafeText(password))
        return nullptr;
    NSmartPtr<NURL> url = NURL::URLWithComponents(NSTR("http"), authorityHost(target->host()),
        NNumber::numberWithInt64(target->port()), nullptr, nullptr, nullptr, nullptr);
    NSmartPtr<NMutableHTTPRequest> request
        = NMutableHTTPRequest::requestWithURL(url, NSTR("CONNECT"), NSTR("HTTP/1.1"));
    if (user != nullptr && password != nullptr) {
        NSmartPtr<NString> pair = NString::stringWithCFormat("%N:%N", user, password);
        NSmartPtr<NData> bytes = pair != nullptr ? pair->dataUsingEncoding(kNStringEncodingUTF8) : nullptr;
        if (bytes != nullptr) {
            request->header()->setField(
                NSTR("Proxy-Authorization"), NString::stringWithCFormat("Basic %N", NBase64Encode(bytes).get()));
        } else {
            NLog(kTag, nullptr, kNLogDebug, "Bad data in proxy username/password");
        }
    }
    return request->serializedData(false);
}

int32_t NHTTPProxyClient::resultForStatus(int32_t status, bool hasCredentials, const NObject* answer)
{
    if (status == kStatusOK)
        return kNResultOK;
    if (answer != nullptr)
        NLog(kTag, this, kNLogDebug, "%N", answer);
    // Some proxies (tinyproxy) refuse wrong credentials with 401 instead of 407.
    if (status == kStatusProxyAuthenticationRequired || status == kStatusUnauthorized)
        return hasCredentials ? kNResultProxyBadAuthenticationType : kNResultProxyAuthenticationRequired;
    return kNResultProxyInvalidResponse;
}

int32_t NHTTPProxyClient::handshake(const NString* type, NInputStream* input, NOutputStream* output,
    const NHostEndpoint* target, const NString* user, const NString* password)
{
    if (input == nullptr || output == nullptr)
        return kNResultInvalidArguments;
    {
        NRecursiveLock lock(m_mutex);
        m_input = input;
        m_output = output;
    }
    if (isType(type, NSTR("http")))
        return kNResultOK;
    if (!isType(type, NSTR("https"))) {
        NLog(kTag, this, kNLogDebug, "Unknown scheme for http proxy %N, ignoring", type);
        return kNResultOK;
    }
    NSmartPtr<NData> request = connectRequest(target, user, password);
    if (request == nullptr)
        return kNResultInvalidArguments;
    int32_t result = output->write(request->bytes(), request->length());
    if (result < 0)
        return result;
    // What follows the answer's empty line belongs to the target: the reader keeps it for the tunnel.
    auto reader = nMake<NHTTPMessageInputStream>(input, false);
    result = reader->readHeader();
    if (result < 0)
        return result;
    result = resultForStatus(reader->message()->statusCode(), user != nullptr && password != nullptr, nullptr);
    if (result < 0)
        return result;
    // Only an answer that came with the target's first bytes needs the reader in front of the socket.
    if (reader->bufferedLength() > 0) {
        NRecursiveLock lock(m_mutex);
        m_input = reader;
    }
    return kNResultOK;
}

int32_t NHTTPProxyClient::handshakeAsync(NRunLoop* runLoop, const NString* type, NInputStream* input,
    NOutputStream* output, const NHostEndpoint* target, const NString* user, const NString* password,
    Completion* completion)
{
    if (runLoop == nullptr || input == nullptr || output == nullptr)
        return kNResultInvalidArguments;
    NRecursiveLock lock(m_mutex);
    if (m_cancelled)
        return kNResultCancelled;
    m_runLoop = runLoop;
    m_input = input;
    m_output = output;
    m_user = const_cast<NString*>(user);
    if (isType(type, NSTR("http"))) {
        lock.unlock();
        if (completion != nullptr)
            completion->perform(this, kNResultOK);
        return kNResultOK;
    }
    if (!isType(type, NSTR("https")))
        return kNResultFail;
    auto* asyncOutput = queryInterfaceAs<MOutputStreamAsyncWrite>(output);
    NSmartPtr<NData> request = connectRequest(target, user, password);
    if (request == nullptr)
        return kNResultInvalidArguments;
    if (asyncOutput == nullptr)
        return kNResultFail;
    m_completion = completion;
    if (m_writeHandler == nullptr)
        m_writeHandler = NSelectorMake(this, &NHTTPProxyClient::written);
    int32_t result = asyncOutput->writeAsync(runLoop, request->bytes(), request->length(), m_writeHandler);
    if (result < 0)
        m_completion = nullptr;
    return result;
}

void NHTTPProxyClient::written(NOutputStream*, int32_t result)
{
    NSmartPtr<NHTTPProxyClient> self(this);
    NRecursiveLock lock(m_mutex);
    if (m_completion == nullptr)
        return;
    if (result < 0)
        return finish(lock, result);
    m_reader = nMake<NHTTPMessageInputStream>(m_input, false);
    m_reader->headerReceived().add(this, &NHTTPProxyClient::headerReceived);
    m_reader->readAsync(m_runLoop);
}

void NHTTPProxyClient::headerReceived(NHTTPMessageInputStream* reader, int32_t result)
{
    NSmartPtr<NHTTPProxyClient> self(this);
    NRecursiveLock lock(m_mutex);
    if (m_completion == nullptr || reader != m_reader.get())
        return;
    if (result < 0)
        return finish(lock, result);
    NSmartPtr<NHTTPResponse> response = reader->response();
    if (response == nullptr)
        return finish(lock, kNResultProxyInvalidResponse);
    result = resultForStatus(response->statusCode(), m_user != nullptr, response);
    // The answer's reader holds what came after its empty line: the tunnel reads through it.
    if (result == kNResultOK)
        m_input = m_reader;
    finish(lock, result);
}

void NHTTPProxyClient::finish(NRecursiveLock& lock, int32_t result)
{
    NSmartPtr<Completion> completion = std::move(m_completion);
    lock.unlock();
    if (completion != nullptr)
        completion->perform(this, result);
}

void NHTTPProxyClient::cancelHandshake()
{
    NSmartPtr<NHTTPMessageInputStream> reader;
    {
        NRecursiveLock lock(m_mutex);
        m_cancelled = true;
        m_completion = nullptr;
        reader = m_reader;
        if (auto* output = queryInterfaceAs<MOutputStreamAsyncWrite>(m_output.get()))
            output->cancelAsyncWrites();
    }
    if (reader != nullptr)
        reader->stopReading();
}
