#include "rdp/core/nego.h"

#include "CvShared/core/NLogger.h"
#include "rdp/core/certificate.h"
#include "rdp/core/settings.h"
#include "rdp/core/tls.h"
#include "rdp/core/transport.h"
#include "rdp/portability/wStream.h"

namespace {

constexpr const char* kTag = "rdpNego";

} // namespace

uint32_t nego_requested_protocols(const rdpSettings* settings)
{
    uint32_t protocols = PROTOCOL_RDP;
    if (settings->tlsSecurity)
        protocols |= PROTOCOL_SSL;
    if (settings->nlaSecurity)
        protocols |= PROTOCOL_HYBRID | PROTOCOL_SSL;
    if (settings->extSecurity)
        protocols |= PROTOCOL_HYBRID_EX;
    protocols &= settings->negotiationProtocols;
    if (settings->protocolsFlag)
        protocols = 9;
    return protocols;
}

void nego_init(rdpNego* nego, rdpSettings* settings)
{
    *nego = rdpNego();
    nego->settings = settings;
    if (settings->serverHostname != nullptr)
        nego->hostname = settings->serverHostname;
    nego->port = settings->serverPort;
    if (settings->routingToken != nullptr && settings->routingTokenLength != 0)
        nego->routingToken.assign(reinterpret_cast<const char*>(settings->routingToken), settings->routingTokenLength);
    else if (settings->username != nullptr && settings->username[0] != '\0')
        nego->cookie = settings->username;
    nego->sendPreconnectionPdu = settings->sendPreconnectionPdu;
    nego->preconnectionId = settings->preconnectionId;
    if (settings->preconnectionBlob != nullptr)
        nego->preconnectionBlob = settings->preconnectionBlob;
    nego->securityNegotiation = settings->negotiateSecurityLayer;
    nego->requestedProtocols = nego_requested_protocols(settings);
}

bool nego_write_request(const rdpNego* nego, wStream* s)
{
    std::string text;
    if (!nego->routingToken.empty()) {
        text = nego->routingToken;
    } else if (!nego->cookie.empty()) {
        // The cookie ends at its line break: a name with one would end it early.
        std::string name = nego->cookie.substr(0, nego->cookie.find_first_of("\r\n"));
        text = "Cookie: mstshash=" + name + "\r\n";
    }
    const bool negData = nego->securityNegotiation || nego->requestedProtocols != PROTOCOL_RDP;
    const size_t length = 4 + 7 + text.size() + (negData ? 8 : 0);
    if (length > kTransportMaximumPdu || !s->growToLength(length))
        return false;
    s->setPosition(0);
    s->writeUInt8(3);
    s->writeUInt8(0);
    s->writeUInt16BE(uint16_t(length));
    s->writeUInt8(uint8_t(length - 5)); // length indicator
    s->writeUInt8(0xE0); // CR with credit 0
    s->writeUInt16(0); // destination reference
    s->writeUInt16(0); // source reference
    s->writeUInt8(0); // class 0
    s->writeBytes(text.data(), text.size());
    if (negData) {
        s->writeUInt8(TYPE_RDP_NEG_REQ);
        s->writeUInt8(nego->settings != nullptr && nego->settings->restrictedAdminModeRequired
                ? RESTRICTED_ADMIN_MODE_REQUIRED
                : 0);
        s->writeUInt16(8);
        s->writeUInt32(nego->requestedProtocols);
    }
    s->sealLength();
    return length - 5 <= 0xFE;
}

bool nego_write_preconnection_pdu(const rdpNego* nego, wStream* s)
{
    std::u16string blob;
    for (unsigned char c : nego->preconnectionBlob)
        blob += char16_t(c); // the blob is an id string; ASCII is what servers take
    const bool v2 = !nego->preconnectionBlob.empty();
    const size_t length = 16 + (v2 ? 2 + (blob.size() + 1) * 2 : 0);
    if (!s->growToLength(length))
        return false;
    s->setPosition(0);
    s->writeUInt32(uint32_t(length));
    s->writeUInt32(0); // flags
    s->writeUInt32(v2 ? 2 : 1);
    s->writeUInt32(nego->preconnectionId);
    if (v2) {
        s->writeUInt16(uint16_t(blob.size() + 1));
        for (char16_t c : blob)
            s->writeUInt16(c);
        s->writeUInt16(0);
    }
    s->sealLength();
    return true;
}

bool nego_read_response(rdpNego* nego, const uint8_t* pdu, size_t length)
{
    nego->responseKind = NEGO_RESPONSE_NONE;
    if (!tpkt_x224_valid(pdu, length) || (size_t(pdu[2]) << 8 | pdu[3]) != length) {
        nego->state = NEGO_STATE_FAIL;
        return false;
    }
    auto s = wStream::wStreamWithBuffer(const_cast<uint8_t*>(pdu), length, false);
    s->setPosition(4);
    uint8_t li = s->readUInt8();
    uint8_t code = 0;
    if (!s->tryReadUInt8(code) || (code & 0xF0) != 0xD0 || li < 6) {
        nego->state = NEGO_STATE_FAIL;
        return false;
    }
    if (length == 11) {
        // No negotiation data: the server speaks standard RDP security only.
        nego->selectedProtocol = PROTOCOL_RDP;
        nego->state = NEGO_STATE_FINAL;
        return true;
    }
    // The negotiation data follows the 7-byte X.224 header and must be whole.
    s->setPosition(11);
    uint8_t type = 0, flags = 0;
    uint16_t negLength = 0;
    uint32_t value = 0;
    if (!s->tryReadFields(type, flags, negLength, value) || negLength != 8) {
        nego->state = NEGO_STATE_FAIL;
        return false;
    }
    nego->responseFlags = flags;
    if (type == TYPE_RDP_NEG_RSP) {
        nego->responseKind = NEGO_RESPONSE_RSP;
        nego->selectedProtocol = value;
        nego->state = NEGO_STATE_FINAL;
        return true;
    }
    if (type == TYPE_RDP_NEG_FAILURE) {
        nego->responseKind = NEGO_RESPONSE_FAILURE;
        nego->failureCode = value;
        nego->state = NEGO_STATE_FAIL;
        return true;
    }
    nego->state = NEGO_STATE_FAIL;
    return false;
}

int32_t nego_failure_result(uint32_t failureCode)
{
    switch (failureCode) {
    case SSL_REQUIRED_BY_SERVER:
        return kRdpResultTlsRequired;
    case SSL_NOT_ALLOWED_BY_SERVER:
        return kRdpResultTlsNotAllowed;
    case SSL_CERT_NOT_ON_SERVER:
        return kRdpResultNoServerCertificate;
    case INCONSISTENT_FLAGS:
        return kRdpResultInconsistentProtocols;
    case HYBRID_REQUIRED_BY_SERVER:
        return kRdpResultNlaRequired;
    case SSL_WITH_USER_AUTH_REQUIRED_BY_SERVER:
        return kRdpResultClientCertificateRequired;
    default:
        return kRdpResultSecurityRefused;
    }
}

namespace {

void failNegotiation(rdpTransport* transport, int32_t result)
{
    transport_set_connect_error(transport, FREERDP_ERROR_SECURITY_NEGO_CONNECT_FAILED);
    if (result != 0 && transport->failureResult == 0)
        transport->failureResult = result;
}

} // namespace

bool nego_connect(rdpNego* nego, rdpTransport* transport)
{
    auto s = nMake<wStream>(size_t(64));
    if (nego->sendPreconnectionPdu) {
        if (!nego_write_preconnection_pdu(nego, s.get()) || transport_write(transport, s.get()) < 0) {
            transport_set_connect_error(transport, FREERDP_ERROR_CONNECT_TRANSPORT_FAILED);
            return false;
        }
    }
    if (!nego_write_request(nego, s.get()) || transport_write(transport, s.get()) < 0) {
        transport_set_connect_error(transport, FREERDP_ERROR_CONNECT_TRANSPORT_FAILED);
        return false;
    }
    NLog(kTag, nego, kNLogDebug, "requested protocols 0x%08x", nego->requestedProtocols);
    int length = transport_read_pdu(transport, s.get());
    if (length < 0) {
        // Bytes that cannot start a PDU are an answer that cannot be read; none at all (a time-out, a close) is
        // no answer.
        const size_t available = transport->pending.size() - transport->pendingOffset;
        const bool unreadable = available > 0
            && transport_pdu_length(transport->pending.data() + transport->pendingOffset, available, nullptr) < 0;
        NLog(kTag, nego, kNLogDebug, unreadable ? "no valid connection confirm" : "no connection confirm");
        failNegotiation(transport, unreadable ? kRdpResultInvalidConfirm : 0);
        return false;
    }
    if (!nego_read_response(nego, s->buffer(), size_t(length))) {
        NLog(kTag, nego, kNLogDebug, "no valid connection confirm");
        failNegotiation(transport, kRdpResultInvalidConfirm);
        return false;
    }
    if (nego->responseKind == NEGO_RESPONSE_FAILURE) {
        NLog(kTag, nego, kNLogDebug, "negotiation failure %u", nego->failureCode);
        failNegotiation(transport, nego_failure_result(nego->failureCode));
        return false;
    }
    const uint32_t selected = nego->selectedProtocol;
    const bool offered = selected == PROTOCOL_RDP ? nego->settings == nullptr || nego->settings->rdpSecurity
                                                  : (selected & ~nego->requestedProtocols) == 0
            && (selected == PROTOCOL_SSL || selected == PROTOCOL_HYBRID || selected == PROTOCOL_HYBRID_EX);
    if (!offered) {
        // A protocol the client did not ask for (or standard security when it is off) is no agreement.
        NLog(kTag, nego, kNLogDebug, "server selected 0x%08x, not offered", selected);
        nego->state = NEGO_STATE_FAIL;
        failNegotiation(transport, kRdpResultProtocolNotOffered);
        return false;
    }
    if (nego->settings != nullptr)
        nego->settings->selectedProtocol = selected;
    return true;
}

bool nego_check_standard_security(
    const rdpNego* nego, const rdpCertificate* certificate, const NHostEndpoint* serverAddress, bool* outAccepted)
{
    if (outAccepted != nullptr)
        *outAccepted = false;
    const rdpSettings* settings = nego->settings;
    if (settings == nullptr || !settings->rdpSecurity || !certificate_has_key(certificate))
        return false;
    const bool tlsRequested = (nego->requestedProtocols & (PROTOCOL_SSL | PROTOCOL_HYBRID | PROTOCOL_HYBRID_EX)) != 0;
    if (!tlsRequested || settings->ignoreCertificate) {
        if (outAccepted != nullptr)
            *outAccepted = true;
        return true;
    }
    uint8_t digest[20];
    if (!certificate_key_digest(certificate, digest) || settings->certificateOwner == nullptr)
        return false;
    bool accepted = settings->certificateOwner->verifyServerKey(serverAddress, digest, true);
    if (outAccepted != nullptr)
        *outAccepted = accepted;
    return accepted;
}
