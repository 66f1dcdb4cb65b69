// The gateway's two HTTPS channels, their NTLM authentication, the tunnel set-up and the tunnel's byte streams.
#include "rdp/core/rdg.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"
#include "CvShared/text/NString.h"
#include "http/NHTTPMessage.h"
#include "net/NSocketConnector.h"
#include "rdp/core/base64.h"
#include "rdp/core/crypto.h"
#include "rdp/core/settings.h"
#include "rdp/portability/Handles.h"
#include "rdp/portability/Paths.h"
#include "rdp/portability/rpc.h"
#include "rdp/portability/sspi.h"

namespace {

constexpr const char* kTag = "rdg";

std::u16string utf16Of(const char* text)
{
    std::u16string out;
    if (text == nullptr)
        return out;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s != 0) {
        uint32_t cp = *s++;
        int more = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
        if (more > 0)
            cp &= 0x3F >> more;
        while (more-- > 0 && (*s & 0xC0) == 0x80)
            cp = cp << 6 | (*s++ & 0x3F);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += char16_t(0xD800 | (cp >> 10));
            out += char16_t(0xDC00 | (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

std::string utf8Of(const std::u16string& text)
{
    NSmartPtr<NString> string = NString::stringWithUTF16(text);
    return string ? string->stdString() : std::string();
}

void wipeString(char** field)
{
    if (*field == nullptr)
        return;
    crypto_cleanse(*field, std::strlen(*field));
    std::free(*field);
    *field = nullptr;
}

} // namespace

// One HTTPS connection to the gateway.
class RdgChannel {
public:
    NSmartPtr<NInputStream> tcpIn;
    NSmartPtr<NOutputStream> tcpOut;
    NSmartPtr<rdpTls> tls;
    NInputStream* in() const { return tls ? tls->tlsInput.get() : nullptr; }
    NOutputStream* out() const { return tls ? tls->tlsOutput.get() : nullptr; }
    void close()
    {
        if (tcpIn)
            tcpIn->cancel();
        if (tcpOut)
            tcpOut->cancel();
    }
};

namespace {

// The tunnel's streams: RDP bytes in data packets.
class RdgInputStream final : public NInputStream {
    N_CLASS_NAME(RdgInputStream)
public:
    explicit RdgInputStream(rdpRdg* rdg)
        : m_rdg(rdg)
    {
    }
    int32_t waitForData(double seconds) override
    {
        if (isCancelled())
            return kNResultCancelled;
        return rdg_wait(m_rdg.get(), seconds);
    }
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override
    {
        if (outCount != nullptr)
            *outCount = 0;
        if (isCancelled())
            return kNResultCancelled;
        int count = rdg_read(m_rdg.get(), static_cast<uint8_t*>(buffer), size_t(length));
        if (count < 0)
            return m_rdg->closed && m_rdg->result == 0 ? kNResultEOF : kNResultFail;
        if (count == 0)
            return kNResultSocketEmpty;
        if (outCount != nullptr)
            *outCount = uint64_t(count);
        NRecursiveLock lock(m_mutex);
        m_bytesRead += uint64_t(count);
        return kNResultOK;
    }

private:
    NSmartPtr<rdpRdg> m_rdg;
};

class RdgOutputStream final : public NOutputStream {
    N_CLASS_NAME(RdgOutputStream)
public:
    explicit RdgOutputStream(rdpRdg* rdg)
        : m_rdg(rdg)
    {
    }
    int32_t write(const void* bytes, uint64_t length) override
    {
        if (isCancelled())
            return kNResultCancelled;
        int32_t status = rdg_write(m_rdg.get(), static_cast<const uint8_t*>(bytes), size_t(length));
        if (status == 0) {
            NRecursiveLock lock(m_mutex);
            m_bytesWritten += length;
        }
        return status;
    }

private:
    NSmartPtr<rdpRdg> m_rdg;
};

bool fail(rdpRdg* rdg, int32_t result, const std::string& description = std::string())
{
    if (rdg->result == 0) {
        rdg->result = result;
        rdg->errorDescription = description;
    }
    NLog(kTag, rdg, kNLogDebug, "gateway failure %d %s", int(result), description.c_str());
    return false;
}

bool failHresult(rdpRdg* rdg, const char* what, uint32_t hresult)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", hresult);
    NLog(kTag, rdg, kNLogDebug, "%s failed: %s", what, text);
    return fail(rdg, rdg_error_result(hresult), text);
}

int32_t writeAll(NOutputStream* output, const std::vector<uint8_t>& bytes)
{
    return output != nullptr ? output->write(bytes.data(), bytes.size()) : kNResultFail;
}

// The gateway's NTLM credentials: its own keys, or the session's when it has none.
struct GatewayCredentials {
    const char* user;
    const char* domain;
    const char* password;
};

GatewayCredentials credentialsOf(const rdpSettings* settings)
{
    if (settings->gatewayUsername != nullptr && *settings->gatewayUsername != '\0')
        return { settings->gatewayUsername, settings->gatewayDomain, settings->gatewayPassword };
    return { settings->username, settings->domain, settings->password };
}

// NTLM through the SSPI table for one HTTP connection.
class HttpNtlm {
public:
    ~HttpNtlm()
    {
        if (m_table != nullptr) {
            if (!sspi_SecureHandleIsEmpty(&m_context))
                m_table->DeleteSecurityContext(&m_context);
            if (m_haveCredentials)
                m_table->FreeCredentialsHandle(&m_credentials);
            if (m_package != nullptr)
                m_table->FreeContextBuffer(m_package);
        }
        sspi_FreeAuthIdentity(&m_identity);
    }
    bool init(const GatewayCredentials& credentials, const std::string& spn, const SecPkgContext_Bindings* bindings)
    {
        sspi_SecureHandleInvalidate(&m_context);
        sspi_SecureHandleInvalidate(&m_credentials);
        m_spn = spn;
        m_bindings = bindings;
        if (!sspi_SetAuthIdentity(&m_identity, credentials.user, credentials.domain, credentials.password))
            return false;
        sspi_GlobalInit();
        m_table = InitSecurityInterfaceA();
        if (m_table == nullptr || m_table->QuerySecurityPackageInfoA("NTLM", &m_package) != SEC_E_OK)
            return false;
        if (m_table->AcquireCredentialsHandleA(nullptr, "NTLM", SECPKG_CRED_OUTBOUND, nullptr, &m_identity, nullptr,
                nullptr, &m_credentials, nullptr)
            != SEC_E_OK)
            return false;
        m_haveCredentials = true;
        return true;
    }
    // The next token for the challenge (none on the first leg): true with the token, false on failure.
    bool step(const std::vector<uint8_t>* challenge, std::vector<uint8_t>* token)
    {
        SecBuffer outBuffer = { 0, SECBUFFER_TOKEN, nullptr };
        sspi_SecBufferAlloc(&outBuffer, m_package->cbMaxToken);
        SecBufferDesc output = { 0, 1, &outBuffer };
        std::vector<uint8_t> input = challenge != nullptr ? *challenge : std::vector<uint8_t>();
        SecBuffer inBuffers[2] = { { uint32_t(input.size()), SECBUFFER_TOKEN, input.data() },
            { m_bindings != nullptr ? m_bindings->BindingsLength : 0, SECBUFFER_CHANNEL_BINDINGS,
                m_bindings != nullptr ? m_bindings->Bindings : nullptr } };
        SecBufferDesc inputDesc
            = { 0, m_bindings != nullptr && m_bindings->Bindings != nullptr ? 2u : 1u, inBuffers };
        uint32_t attributes = 0;
        SECURITY_STATUS status = m_table->InitializeSecurityContextA(&m_credentials,
            challenge == nullptr ? nullptr : &m_context, m_spn.c_str(), ISC_REQ_CONFIDENTIALITY, 0,
            SECURITY_NATIVE_DREP, challenge == nullptr ? nullptr : &inputDesc, 0, &m_context, &output, &attributes,
            nullptr);
        if (status == SEC_I_COMPLETE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE) {
            if (m_table->CompleteAuthToken != nullptr)
                m_table->CompleteAuthToken(&m_context, &output);
            status = status == SEC_I_COMPLETE_NEEDED ? SEC_E_OK : SEC_I_CONTINUE_NEEDED;
        }
        const bool ok = status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED;
        if (ok) {
            const auto* bytes = static_cast<const uint8_t*>(outBuffer.pvBuffer);
            token->assign(bytes, bytes + outBuffer.cbBuffer);
        } else {
            NLog(kTag, nullptr, kNLogDebug, "InitializeSecurityContext status: 0x%08X", status);
        }
        sspi_SecBufferFree(&outBuffer);
        return ok && !token->empty();
    }

private:
    SecurityFunctionTableA* m_table = nullptr;
    SecPkgInfoA* m_package = nullptr;
    CredHandle m_credentials {};
    CtxtHandle m_context {};
    bool m_haveCredentials = false;
    SEC_WINNT_AUTH_IDENTITY m_identity {};
    std::string m_spn;
    const SecPkgContext_Bindings* m_bindings = nullptr;
};

enum class BodyKind { empty, chunked };

NSmartPtr<NData> requestBytes(rdpRdg* rdg, const char* method, const std::string& authorization, BodyKind body)
{
    auto message = NHTTPMessage::newRequest(NString::stringWithUTF8String(method).get(),
        NString::stringWithUTF8String("/remoteDesktopGateway/").get(), NString::stringWithUTF8String("HTTP/1.1").get());
    auto header = NHTTPHeader::header();
    auto set = [&](const char* name, const std::string& value) {
        header->addField(NString::stringWithUTF8String(name).get(), NString::stringWithUTF8String(value.c_str()).get());
    };
    std::string host = rdg->settings->gatewayHostname;
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    if (rdg->settings->gatewayPort != 443)
        host.append(":").append(std::to_string(rdg->settings->gatewayPort));
    set("Host", host);
    set("Accept", "*/*");
    set("Cache-Control", "no-cache");
    set("Pragma", "no-cache");
    set("Connection", "Keep-Alive");
    set("RDG-Connection-Id", rdg->connectionId);
    if (!authorization.empty())
        set("Authorization", authorization);
    if (body == BodyKind::chunked)
        set("Transfer-Encoding", "chunked");
    else
        set("Content-Length", "0");
    message->setHeader(header.get());
    return message->serializedData();
}

} // namespace

int32_t rdg_read_http_response(NInputStream* input, std::vector<std::string>* challenges, bool wholeMessage)
{
    auto response = NHTTPMessage::newResponseParser();
    if (response->readHeaderFromStream(input) < 0)
        return 0;
    const int32_t status = response->statusCode();
    NSmartPtr<NArray> values
        = response->header()->valuesForField(NString::stringWithUTF8String("WWW-Authenticate").get());
    challenges->clear();
    for (uint64_t i = 0; values && i < values->count(); ++i)
        if (auto* text = dynamic_cast<NString*>(values->objectAtIndex(i).get()))
            challenges->push_back(text->stdString());
    const int64_t length = response->header()->contentLength();
    // An answer before the last leg has a small body, or none; a larger one is no gateway's.
    if (wholeMessage && length > kRdgMaximumAnswerBody)
        return 0;
    if (wholeMessage && length > 0 && response->readMessageFromStream(input) < 0)
        return 0;
    return status;
}

namespace {

bool openChannel(rdpRdg* rdg, RdgChannel* channel, bool outChannel, double timeout)
{
    rdpSettings* settings = rdg->settings;
    const char* what = outChannel ? "OUT" : "IN";
    auto endpoint = NHostEndpoint::create(
        NString::stringWithUTF8String(settings->gatewayHostname).get(), settings->gatewayPort);
    auto connector = NSocketConnector::create();
    if (connector->connect(endpoint.get(), nullptr, timeout) != 0 || !connector->inputStream()
        || !connector->outputStream()) {
        NLog(kTag, rdg, kNLogDebug, "%s channel: no connection to %s:%u", what, settings->gatewayHostname,
            unsigned(settings->gatewayPort));
        return fail(rdg, kRdgResultNoGateway);
    }
    connector->inputStream()->setTimeout(timeout);
    connector->outputStream()->setTimeout(timeout);
    channel->tcpIn = connector->inputStream();
    channel->tcpOut = connector->outputStream();
    channel->tls = tls_new(settings, true, false);
    tls_set_streams(channel->tls.get(), channel->tcpIn.get(), channel->tcpOut.get(), endpoint.get());
    if (outChannel)
        rdg->outTls = channel->tls;
    if (tls_connect(channel->tls.get()) < 0) {
        NLog(kTag, rdg, kNLogDebug, "%s channel: TLS with the gateway failed", what);
        return fail(rdg, kRdgResultNoGateway);
    }
    NInputStream* input = channel->in();
    NOutputStream* output = channel->out();
    input->setTimeout(timeout);
    output->setTimeout(timeout);
    const char* method = outChannel ? "RDG_OUT_DATA" : "RDG_IN_DATA";
    const BodyKind lastBody = outChannel ? BodyKind::empty : BodyKind::chunked;
    auto send = [&](const std::string& authorization, BodyKind body) {
        NSmartPtr<NData> bytes = requestBytes(rdg, method, authorization, body);
        return bytes && output->write(bytes->bytes(), bytes->length()) == 0;
    };
    auto noAnswer = [&]() {
        NLog(kTag, rdg, kNLogDebug, "%s channel: the gateway did not answer", what);
        return fail(rdg, kRdgResultNoGateway);
    };
    auto unexpected = [&](int32_t status) {
        return fail(rdg, kRdgResultError, "HTTP " + std::to_string(status));
    };
    // The OUT channel's 200 has no entity length; its body opens with 100 random bytes for proxies on the way.
    auto openOut = [&]() {
        uint8_t skipped[100];
        uint64_t count = 0;
        return (input->readFully(skipped, sizeof(skipped), &count) == 0 && count == sizeof(skipped)) || noAnswer();
    };

    std::vector<std::string> challenges;
    if (!send(std::string(), BodyKind::empty))
        return noAnswer();
    // A gateway that asks for no authentication answers 200 at once.
    int32_t status = rdg_read_http_response(input, &challenges, true);
    if (status == 0)
        return noAnswer();
    if (status == 200)
        return outChannel ? openOut() : send(std::string(), lastBody) || noAnswer();
    if (status != 401)
        return unexpected(status);
    std::vector<uint8_t> token;
    if (!rdg_ntlm_challenge(challenges, &token)) {
        NLog(kTag, rdg, kNLogDebug, "%s channel: the gateway offers no NTLM", what);
        return fail(rdg, kRdgResultAuthentication);
    }
    HttpNtlm ntlm;
    // The service principal "HTTP/host", sized by the builder's first call.
    uint32_t spnSize = 0;
    makeServicePrincipalName("HTTP", settings->gatewayHostname, nullptr, 0, nullptr, &spnSize, nullptr);
    std::string spn(spnSize, '\0');
    if (spnSize == 0
        || makeServicePrincipalName("HTTP", settings->gatewayHostname, nullptr, 0, nullptr, &spnSize, spn.data()) != 0)
        return fail(rdg, kRdgResultAuthentication);
    spn.resize(spnSize > 0 ? spnSize - 1 : 0);
    if (!ntlm.init(credentialsOf(settings), spn, &channel->tls->Bindings) || !ntlm.step(nullptr, &token))
        return fail(rdg, kRdgResultAuthentication);
    auto authorization = [](const std::vector<uint8_t>& bytes) {
        char* text = crypto_base64_encode(bytes.data(), bytes.size());
        std::string value = std::string("NTLM ") + (text != nullptr ? text : "");
        std::free(text);
        return value;
    };
    if (!send(authorization(token), BodyKind::empty))
        return noAnswer();
    status = rdg_read_http_response(input, &challenges, true);
    if (status == 0)
        return noAnswer();
    if (status != 401)
        return unexpected(status);
    std::vector<uint8_t> challenge;
    if (!rdg_ntlm_challenge(challenges, &challenge) || challenge.empty() || !ntlm.step(&challenge, &token))
        return fail(rdg, kRdgResultAuthentication);
    if (!send(authorization(token), lastBody))
        return noAnswer();
    // The IN channel's request goes on as the body of our packets: the gateway answers it only to refuse.
    if (!outChannel)
        return true;
    status = rdg_read_http_response(input, &challenges, false);
    if (status == 0)
        return noAnswer();
    if (status == 401)
        return fail(rdg, kRdgResultAuthentication);
    if (status != 200)
        return unexpected(status);
    return openOut();
}

// Whether the gateway spoke on the IN channel, where it answers only to refuse our request or close: then the
// result says how. Nothing is waited for while the channel is quiet.
bool inChannelSpoke(rdpRdg* rdg)
{
    NInputStream* input = rdg->in != nullptr ? rdg->in->in() : nullptr;
    if (input == nullptr || !rdg->in->tcpIn || rdg->in->tcpIn->waitForData(0) != 0)
        return false;
    uint8_t first = 0;
    uint64_t count = 0;
    const int32_t read = input->read(&first, 1, &count);
    if (read == kNResultSocketEmpty)
        return false; // TLS housekeeping only
    if (read != 0 || count == 0) {
        fail(rdg, kRdgResultNoGateway, "the IN channel closed");
        return true;
    }
    input->setTimeout(2);
    auto response = NHTTPMessage::newResponseParser();
    const int32_t status = response->appendBytes(&first, 1, nullptr, 0) >= 0
            && response->readHeaderFromStream(input) >= 0
        ? response->statusCode()
        : 0;
    if (status == 401)
        fail(rdg, kRdgResultAuthentication);
    else
        fail(rdg, kRdgResultError, "HTTP " + std::to_string(status));
    return true;
}

// Fills pending until one whole packet is there, waiting up to the deadline: its length, or -1.
int nextPacket(rdpRdg* rdg, uint64_t deadline)
{
    NInputStream* input = rdg->out->in();
    while (true) {
        const uint8_t* head = rdg->pending.data() + rdg->pendingOffset;
        const size_t available = rdg->pending.size() - rdg->pendingOffset;
        int length = rdg_packet_length(head, available);
        if (length < 0) {
            fail(rdg, kRdgResultError, "bad packet length");
            return -1;
        }
        if (length > 0)
            return length;
        const size_t filled = rdg->pending.size();
        rdg->pending.resize(filled + 65536);
        uint64_t count = 0;
        int32_t status = input->read(rdg->pending.data() + filled, 65536, &count);
        rdg->pending.resize(filled + (status == 0 ? size_t(count) : 0));
        if (status == 0 && count > 0)
            continue;
        if (status != kNResultSocketEmpty && !(status == 0 && count == 0))
            return -1;
        const uint64_t now = monotonicMilliseconds();
        if (now >= deadline || inChannelSpoke(rdg))
            return -1;
        // In slices, so that a refusal on the IN channel is seen without waiting out the time.
        const int32_t waited = input->waitForData(std::min(double(deadline - now) / 1000.0, 0.25));
        if (waited != 0 && waited != kNResultSocketEmpty)
            return -1;
    }
}

void takePacket(rdpRdg* rdg, size_t length)
{
    rdg->pendingOffset += length;
    if (rdg->pendingOffset == rdg->pending.size()) {
        rdg->pending.clear();
        rdg->pendingOffset = 0;
    } else if (rdg->pendingOffset >= 262144) {
        rdg->pending.erase(rdg->pending.begin(), rdg->pending.begin() + long(rdg->pendingOffset));
        rdg->pendingOffset = 0;
    }
}

// The next set-up answer, of the given type: its bytes, or empty (result set).
std::vector<uint8_t> expectPacket(rdpRdg* rdg, uint16_t type, const char* what)
{
    const uint64_t deadline = monotonicMilliseconds() + uint64_t(rdg->timeout * 1000);
    while (true) {
        int length = nextPacket(rdg, deadline);
        if (length < 0) {
            if (rdg->result == 0)
                inChannelSpoke(rdg);
            if (rdg->result == 0)
                fail(rdg, kRdgResultError, std::string("no ") + what);
            return {};
        }
        const uint8_t* packet = rdg->pending.data() + rdg->pendingOffset;
        std::vector<uint8_t> bytes(packet, packet + length);
        takePacket(rdg, size_t(length));
        const uint16_t got = rdg_packet_type(bytes.data());
        if (got == type)
            return bytes;
        // The gateway may speak of other things while the tunnel is set up.
        if (got == PKT_TYPE_KEEPALIVE || got == PKT_TYPE_SERVICE_MESSAGE || got == PKT_TYPE_REAUTH_MESSAGE) {
            rdg_process_packet(rdg, bytes.data(), bytes.size());
            continue;
        }
        char text[64];
        std::snprintf(text, sizeof(text), "packet type 0x%X instead of 0x%X", unsigned(got), unsigned(type));
        fail(rdg, kRdgResultError, text);
        return {};
    }
}

bool sendPacket(rdpRdg* rdg, const std::vector<uint8_t>& packet)
{
    if (rdg_write(rdg, nullptr, 0) < 0) // nothing, but a failed tunnel says so
        return false;
    char head[16];
    int n = std::snprintf(head, sizeof(head), "%zx\r\n", packet.size());
    std::vector<uint8_t> chunk(head, head + n);
    chunk.insert(chunk.end(), packet.begin(), packet.end());
    chunk.push_back('\r');
    chunk.push_back('\n');
    if (writeAll(rdg->in->out(), chunk) != 0)
        return fail(rdg, kRdgResultNoGateway);
    return true;
}

bool handshake(rdpRdg* rdg, const char* target, uint16_t port)
{
    if (!sendPacket(rdg, rdg_write_handshake_request(HTTP_EXTENDED_AUTH_NONE)))
        return false;
    std::vector<uint8_t> packet = expectPacket(rdg, PKT_TYPE_HANDSHAKE_RESPONSE, "handshake response");
    RdgHandshakeResponse handshakeResponse;
    if (packet.empty())
        return false;
    if (!rdg_read_handshake_response(packet.data(), packet.size(), &handshakeResponse))
        return fail(rdg, kRdgResultError, "malformed handshake response");
    if (handshakeResponse.errorCode != 0)
        return failHresult(rdg, "handshake", handshakeResponse.errorCode);
    NLog(kTag, rdg, kNLogDebug, "gateway version %u.%u", unsigned(handshakeResponse.verMajor),
        unsigned(handshakeResponse.verMinor));

    if (!sendPacket(rdg, rdg_write_tunnel_create(HTTP_CAPABILITY_IDLE_TIMEOUT | HTTP_CAPABILITY_MESSAGING_SERVICE_MSG)))
        return false;
    packet = expectPacket(rdg, PKT_TYPE_TUNNEL_RESPONSE, "tunnel response");
    RdgTunnelResponse tunnel;
    if (packet.empty())
        return false;
    if (!rdg_read_tunnel_response(packet.data(), packet.size(), &tunnel))
        return fail(rdg, kRdgResultError, "malformed tunnel response");
    if (tunnel.statusCode != 0)
        return failHresult(rdg, "tunnel", tunnel.statusCode);
    rdg->tunnelId = tunnel.tunnelId;
    if (!tunnel.consentMessage.empty())
        NLog(kTag, rdg, kNLogInfo, "gateway message: %s", utf8Of(tunnel.consentMessage).c_str());

    const char* clientName = rdg->settings->clientHostName[0] != '\0' ? rdg->settings->clientHostName
        : rdg->settings->computerName != nullptr                    ? rdg->settings->computerName
                                                                    : "zevolan";
    std::string name(clientName, strnlen(clientName, 32));
    if (!sendPacket(rdg, rdg_write_tunnel_auth(utf16Of(name.c_str()))))
        return false;
    packet = expectPacket(rdg, PKT_TYPE_TUNNEL_AUTH_RESPONSE, "tunnel authorisation response");
    RdgTunnelAuthResponse auth;
    if (packet.empty())
        return false;
    if (!rdg_read_tunnel_auth_response(packet.data(), packet.size(), &auth))
        return fail(rdg, kRdgResultError, "malformed tunnel authorisation response");
    if (auth.errorCode != 0)
        return failHresult(rdg, "tunnel authorisation", auth.errorCode);
    rdg->idleTimeout = auth.idleTimeout;

    if (!sendPacket(rdg, rdg_write_channel_create(utf16Of(target), port)))
        return false;
    packet = expectPacket(rdg, PKT_TYPE_CHANNEL_RESPONSE, "channel response");
    RdgChannelResponse channel;
    if (packet.empty())
        return false;
    if (!rdg_read_channel_response(packet.data(), packet.size(), &channel))
        return fail(rdg, kRdgResultError, "malformed channel response");
    if (channel.errorCode != 0)
        return failHresult(rdg, "channel", channel.errorCode);
    rdg->channelId = channel.channelId;
    return true;
}

} // namespace

rdpRdg::rdpRdg(rdpSettings* settings_)
    : settings(settings_)
    , out(new RdgChannel)
    , in(new RdgChannel)
{
}

rdpRdg::~rdpRdg()
{
    out->close();
    in->close();
    delete out;
    delete in;
}

NSmartPtr<rdpRdg> rdg_new(rdpSettings* settings)
{
    return nMake<rdpRdg>(settings);
}

bool rdg_connect(rdpRdg* rdg, const char* target, uint16_t port, double timeout)
{
    rdpSettings* settings = rdg->settings;
    rdg->timeout = timeout;
    rdg->result = 0;
    rdg->errorDescription.clear();
    UUID id;
    char* text = nullptr;
    if (uuidCreate(&id) != RPC_S_OK || uuidToString(&id, &text) != RPC_S_OK)
        return fail(rdg, kRdgResultError, "no connection id");
    rdg->connectionId = std::string("{") + text + "}";
    rpcStringFree(&text);
    NLog(kTag, rdg, kNLogDebug, "Trying rdg http transport");
    bool ok = openChannel(rdg, rdg->out, true, timeout) && openChannel(rdg, rdg->in, false, timeout);
    // The secrets were for NTLM only; the tunnel does not need them again.
    wipeString(&settings->gatewayPassword);
    wipeString(&settings->gatewayUsername);
    wipeString(&settings->gatewayDomain);
    ok = ok && handshake(rdg, target, port);
    if (!ok) {
        rdg->out->close();
        rdg->in->close();
        return false;
    }
    return true;
}

NSmartPtr<NInputStream> rdg_input_stream(rdpRdg* rdg)
{
    return nMake<RdgInputStream>(rdg);
}

NSmartPtr<NOutputStream> rdg_output_stream(rdpRdg* rdg)
{
    return nMake<RdgOutputStream>(rdg);
}

int rdg_process_packet(rdpRdg* rdg, const uint8_t* packet, size_t length)
{
    switch (rdg_packet_type(packet)) {
    case PKT_TYPE_DATA: {
        const uint8_t* bytes = nullptr;
        size_t count = 0;
        if (!rdg_read_data(packet, length, &bytes, &count)) {
            fail(rdg, kRdgResultError, "bad data packet");
            return -1;
        }
        if (rdg->dataOffset == rdg->data.size()) {
            rdg->data.clear();
            rdg->dataOffset = 0;
        }
        rdg->data.insert(rdg->data.end(), bytes, bytes + count);
        return 1;
    }
    case PKT_TYPE_KEEPALIVE:
        return 1;
    case PKT_TYPE_SERVICE_MESSAGE: {
        std::u16string message;
        if (rdg_read_service_message(packet, length, &message))
            NLog(kTag, rdg, kNLogInfo, "gateway service message: %s", utf8Of(message).c_str());
        return 1;
    }
    case PKT_TYPE_REAUTH_MESSAGE:
        NLog(kTag, rdg, kNLogDebug, "gateway asks for re-authentication: ignored");
        return 1;
    case PKT_TYPE_CLOSE_CHANNEL: {
        uint32_t status = 0;
        rdg_read_close_status(packet, length, &status);
        NLog(kTag, rdg, kNLogDebug, "gateway closed the channel: 0x%08X", status);
        if (!rdg->closed && rdg->in->out() != nullptr) {
            rdg->closed = true;
            sendPacket(rdg, rdg_write_close_channel(PKT_TYPE_CLOSE_CHANNEL_RESPONSE, 0));
        }
        rdg->closed = true;
        return 0;
    }
    default: {
        char text[48];
        std::snprintf(text, sizeof(text), "unexpected packet type 0x%X", unsigned(rdg_packet_type(packet)));
        fail(rdg, kRdgResultError, text);
        return -1;
    }
    }
}

namespace {

// Takes the packets already received; -1 once the tunnel failed.
int processPending(rdpRdg* rdg)
{
    while (!rdg->closed) {
        int length = rdg_packet_length(
            rdg->pending.data() + rdg->pendingOffset, rdg->pending.size() - rdg->pendingOffset);
        if (length < 0) {
            fail(rdg, kRdgResultError, "bad packet length");
            return -1;
        }
        if (length == 0)
            return 0;
        const uint8_t* packet = rdg->pending.data() + rdg->pendingOffset;
        int status = rdg_process_packet(rdg, packet, size_t(length));
        takePacket(rdg, size_t(length));
        if (status < 0)
            return -1;
    }
    return 0;
}

// One read from the OUT channel without waiting: 1 bytes came, 0 none, -1 failure or end.
int pump(rdpRdg* rdg)
{
    NInputStream* input = rdg->out->in();
    if (input == nullptr)
        return -1;
    const size_t filled = rdg->pending.size();
    rdg->pending.resize(filled + 65536);
    uint64_t count = 0;
    int32_t status = input->read(rdg->pending.data() + filled, 65536, &count);
    rdg->pending.resize(filled + (status == 0 ? size_t(count) : 0));
    if (status == kNResultSocketEmpty)
        return 0;
    if (status != 0 || count == 0) {
        rdg->closed = true;
        return -1;
    }
    return processPending(rdg) < 0 ? -1 : 1;
}

} // namespace

int rdg_read(rdpRdg* rdg, uint8_t* buffer, size_t length)
{
    if (rdg->result != 0)
        return -1;
    if (rdg->dataOffset == rdg->data.size() && !rdg->closed) {
        if (pump(rdg) < 0 && rdg->dataOffset == rdg->data.size())
            return -1;
    }
    const size_t available = rdg->data.size() - rdg->dataOffset;
    if (available == 0)
        return rdg->closed ? -1 : 0;
    const size_t count = std::min(available, length);
    std::memcpy(buffer, rdg->data.data() + rdg->dataOffset, count);
    rdg->dataOffset += count;
    return int(count);
}

int32_t rdg_wait(rdpRdg* rdg, double seconds)
{
    const uint64_t deadline = monotonicMilliseconds() + uint64_t(seconds * 1000);
    while (true) {
        if (rdg->result != 0)
            return kNResultFail;
        if (rdg->dataOffset != rdg->data.size() || rdg->closed)
            return kNResultOK;
        NInputStream* input = rdg->out->in();
        if (input == nullptr)
            return kNResultFail;
        int pumped = pump(rdg);
        if (pumped < 0)
            return rdg->dataOffset != rdg->data.size() || rdg->result == 0 ? kNResultOK : kNResultFail;
        if (pumped > 0)
            continue;
        const uint64_t now = monotonicMilliseconds();
        if (now >= deadline)
            return kNResultSocketEmpty;
        int32_t waited = input->waitForData(double(deadline - now) / 1000.0);
        if (waited == kNResultEOF)
            continue; // the next read tells
        if (waited != 0 && waited != kNResultSocketEmpty)
            return waited;
    }
}

int32_t rdg_write(rdpRdg* rdg, const uint8_t* bytes, size_t length)
{
    if (rdg->result != 0 || rdg->in->out() == nullptr)
        return kNResultFail;
    if (length == 0)
        return kNResultOK;
    if (rdg->closed)
        return kNResultEOF;
    // Each write is one chunk of the IN channel's body holding as many data packets as the bytes need.
    std::vector<uint8_t> chunk;
    const size_t packets = (length + kRdgMaximumData - 1) / kRdgMaximumData;
    const size_t body = length + packets * (kRdgHeaderLength + 2);
    char head[16];
    int n = std::snprintf(head, sizeof(head), "%zx\r\n", body);
    chunk.reserve(size_t(n) + body + 2);
    chunk.insert(chunk.end(), head, head + n);
    for (size_t offset = 0; offset < length; offset += kRdgMaximumData)
        rdg_write_data(chunk, bytes + offset, std::min(kRdgMaximumData, length - offset));
    chunk.push_back('\r');
    chunk.push_back('\n');
    int32_t status = writeAll(rdg->in->out(), chunk);
    if (status != 0) {
        fail(rdg, kRdgResultError, "write to the gateway failed");
        return status;
    }
    return kNResultOK;
}

void rdg_close(rdpRdg* rdg)
{
    if (rdg->result == 0 && !rdg->closed && rdg->in->out() != nullptr) {
        sendPacket(rdg, rdg_write_close_channel(PKT_TYPE_CLOSE_CHANNEL, 0));
        rdg->closed = true;
    }
    rdg->out->close();
    rdg->in->close();
}
