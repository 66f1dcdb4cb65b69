#include "rdp/core/connection.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "CvShared/core/NLogger.h"
#include "rdp/core/capabilities.h"
#include "rdp/core/certificate.h"
#include "rdp/core/crypto.h"
#include "rdp/core/errors.h"
#include "rdp/core/info.h"
#include "rdp/core/license.h"
#include "rdp/core/nla.h"
#include "rdp/core/settings.h"
#include "rdp/core/wire.h"
#include "rdp/portability/Handles.h"
#include "rdp/portability/UnicodeConversion.h"
#include "rdp/portability/wStream.h"

namespace {

constexpr const char* kTag = "rdp";

using Bytes = std::vector<uint8_t>;

using rdp_wire::le16;
using rdp_wire::le32;

bool sendTpkt(RdpCoreConnection* rdp, wStream* s)
{
    return transport_write(rdp->transport.get(), s) >= 0;
}

bool failStep(RdpCoreConnection* rdp, const char* message)
{
    NLog(kTag, rdp, kNLogDebug, "%s", message);
    return false;
}

// ---- state handlers ----

bool recvConnectResponse(RdpCoreConnection* rdp, wStream* s)
{
    rdpServerData& server = rdp->serverData;
    if (!mcs_read_connect_response_data(s->buffer(), s->length(), &server))
        return failStep(rdp, "rdp_client_connect_mcs_connect_response: mcs_recv_connect_response failed\n");
    rdpSettings* settings = rdp->settings;
    // Channel ids in the order of the request; a server that sends fewer leaves the rest unjoined.
    const uint32_t channels = std::min(settings->channelCount, settings->channelDefArraySize);
    for (uint32_t i = 0; i < channels; ++i)
        settings->channelDefArray[i].channelId = i < server.channelIds.size() ? server.channelIds[i] : 0;
    if (rdp->standardSecurity) {
        const rdpServerSecurityData& security = server.security;
        if (security.encryptionMethod != ENCRYPTION_METHOD_NONE) {
            if (security.serverRandom.size() != 32)
                return failStep(rdp, "server random of the wrong length");
            rdpCertificate* certificate = certificate_new();
            if (certificate == nullptr
                || !certificate_read_server_certificate(
                    certificate, security.serverCertificate.data(), security.serverCertificate.size())) {
                certificate_free(certificate);
                return failStep(rdp, "server certificate unreadable");
            }
            certificate_free(settings->serverCertificate);
            settings->serverCertificate = certificate;
            if (!nego_check_standard_security(&rdp->nego, certificate, rdp->transport->serverAddress.get()))
                return failStep(rdp, "server key refused");
        } else if (!settings->rdpSecurity) {
            return false;
        }
    }
    auto out = nMake<wStream>(size_t(64));
    if (!mcs_write_erect_domain_request(out.get()) || !sendTpkt(rdp, out.get())
        || !mcs_write_attach_user_request(out.get()) || !sendTpkt(rdp, out.get()))
        return false;
    rdp_enter_state(rdp, CONNECTION_STATE_MCS_ATTACH_USER);
    return true;
}

bool sendJoin(RdpCoreConnection* rdp, uint16_t channelId)
{
    auto out = nMake<wStream>(size_t(16));
    return mcs_write_channel_join_request(out.get(), rdp->userId, channelId) && sendTpkt(rdp, out.get());
}

bool recvAttachUserConfirm(RdpCoreConnection* rdp, const McsDomainMessage& message)
{
    if (message.type != MCS_ATTACH_USER_CONFIRM || message.result != 0 || message.initiator == 0)
        return failStep(rdp, "attach user refused");
    rdp->userId = message.initiator;
    rdp->joinIndex = 0;
    rdp->joinedUser = rdp->joinedGlobal = rdp->joinedMessage = false;
    if (!sendJoin(rdp, rdp->userId))
        return false;
    rdp_enter_state(rdp, CONNECTION_STATE_MCS_CHANNEL_JOIN);
    return true;
}

// Static channels that the server gave an id, in the settings' order.
bool nextStaticJoin(RdpCoreConnection* rdp)
{
    rdpSettings* settings = rdp->settings;
    const uint32_t channels = std::min(settings->channelCount, settings->channelDefArraySize);
    while (rdp->joinIndex < channels && settings->channelDefArray[rdp->joinIndex].channelId == 0)
        ++rdp->joinIndex;
    if (rdp->joinIndex >= channels)
        return false;
    const rdpChannelDef& channel = settings->channelDefArray[rdp->joinIndex];
    NLog(kTag, rdp, kNLogDebug, "sending %s join request %d", channel.name, int(channel.channelId));
    return true;
}

bool securityExchange(RdpCoreConnection* rdp)
{
    rdpSettings* settings = rdp->settings;
    const rdpServerSecurityData& server = rdp->serverData.security;
    if (server.encryptionMethod == ENCRYPTION_METHOD_NONE)
        return true;
    std::free(settings->clientRandom);
    settings->clientRandom = static_cast<uint8_t*>(std::calloc(32, 1));
    settings->clientRandomLength = 32;
    if (settings->clientRandom == nullptr || !crypto_nonce(settings->clientRandom, 32))
        return false;
    const rdpCertInfo& key = settings->serverCertificate->cert_info;
    Bytes encrypted(key.ModulusLength + 8, 0);
    if (crypto_rsa_public_encrypt(
            settings->clientRandom, 32, key.ModulusLength, key.Modulus, key.exponent, encrypted.data())
        < 0)
        return false;
    Bytes payload;
    le16(payload, SEC_EXCHANGE_PKT);
    le16(payload, 0);
    le32(payload, uint32_t(encrypted.size()));
    payload.insert(payload.end(), encrypted.begin(), encrypted.end());
    auto out = nMake<wStream>(size_t(payload.size() + 16));
    if (!mcs_write_send_data_header(out.get(), rdp->userId, MCS_GLOBAL_CHANNEL_ID, payload.size()))
        return false;
    out->writeBytes(payload.data(), payload.size());
    out->sealLength();
    if (!sendTpkt(rdp, out.get()))
        return false;
    // Salted MACs start once the server's General set says it takes them.
    rdp->security
        = security_establish_keys(server.encryptionMethod, false, settings->clientRandom, server.serverRandom.data());
    return rdp->security != nullptr;
}

bool allJoined(RdpCoreConnection* rdp)
{
    if (rdp->stage == "mcs") {
        rdp_enter_state(rdp, CONNECTION_STATE_LICENSING);
        return true;
    }
    if (rdp->standardSecurity && !securityExchange(rdp))
        return failStep(rdp, "security exchange failed");
    if (!rdp_info_send_client_info(rdp))
        return failStep(rdp, "sending client info failed");
    rdp_enter_state(rdp, CONNECTION_STATE_LICENSING);
    return true;
}

bool recvChannelJoinConfirm(RdpCoreConnection* rdp, const McsDomainMessage& message)
{
    if (message.type != MCS_CHANNEL_JOIN_CONFIRM || message.result != 0)
        return failStep(rdp, "channel join refused");
    rdpSettings* settings = rdp->settings;
    const uint16_t channel = message.channelId != 0 ? message.channelId : message.requested;
    if (!rdp->joinedUser) {
        if (channel != rdp->userId)
            return false;
        rdp->joinedUser = true;
        NLog(kTag, rdp, kNLogDebug, "user channel joined");
        NLog(kTag, rdp, kNLogDebug, "sending global join request %d", int(MCS_GLOBAL_CHANNEL_ID));
        return sendJoin(rdp, MCS_GLOBAL_CHANNEL_ID);
    }
    if (!rdp->joinedGlobal) {
        if (channel != MCS_GLOBAL_CHANNEL_ID)
            return false;
        rdp->joinedGlobal = true;
        NLog(kTag, rdp, kNLogDebug, "global channel joined");
        if (rdp->serverData.messageChannelId != 0) {
            NLog(kTag, rdp, kNLogDebug, "sending message join request %d", int(rdp->serverData.messageChannelId));
            return sendJoin(rdp, rdp->serverData.messageChannelId);
        }
        rdp->joinedMessage = true;
    } else if (!rdp->joinedMessage) {
        if (channel != rdp->serverData.messageChannelId)
            return false;
        rdp->joinedMessage = true;
        NLog(kTag, rdp, kNLogDebug, "message channel joined");
    } else {
        const uint32_t channels = std::min(settings->channelCount, settings->channelDefArraySize);
        if (rdp->joinIndex >= channels || settings->channelDefArray[rdp->joinIndex].channelId != channel)
            return false;
        settings->channelDefArray[rdp->joinIndex].joined = 1;
        NLog(kTag, rdp, kNLogDebug, "channel %s joined", settings->channelDefArray[rdp->joinIndex].name);
        ++rdp->joinIndex;
    }
    if (nextStaticJoin(rdp))
        return sendJoin(rdp, settings->channelDefArray[rdp->joinIndex].channelId);
    return allJoined(rdp);
}

bool sendFinalisation(RdpCoreConnection* rdp)
{
    Bytes body;
    rdp_write_synchronize(body, 1002); // the server's own channel
    if (!rdp_send_data_pdu(rdp, DATA_PDU_TYPE_SYNCHRONIZE, body))
        return false;
    rdp_write_control(body, CTRLACTION_COOPERATE);
    if (!rdp_send_data_pdu(rdp, DATA_PDU_TYPE_CONTROL, body))
        return false;
    rdp_write_control(body, CTRLACTION_REQUEST_CONTROL);
    if (!rdp_send_data_pdu(rdp, DATA_PDU_TYPE_CONTROL, body))
        return false;
    if (rdp->settings->bitmapCacheEnabled && rdp->settings->persistentBitmapCache) {
        rdp_write_persistent_key_list(body);
        if (!rdp_send_data_pdu(rdp, DATA_PDU_TYPE_BITMAP_CACHE_PERSISTENT_LIST, body))
            return false;
    }
    rdp_write_font_list(body);
    return rdp_send_data_pdu(rdp, DATA_PDU_TYPE_FONT_LIST, body);
}

// State 8: a Demand Active answered with the Confirm Active and the finalisation PDUs.
int recvDemandActive(RdpCoreConnection* rdp, wStream* s)
{
    rdpSettings* settings = rdp->settings;
    rdp->widthBeforeActivation = settings->desktopWidth;
    rdp->heightBeforeActivation = settings->desktopHeight;
    RdpDemandActive demand;
    if (!rdp_read_demand_active(s, settings, &demand))
        return -1;
    rdp->shareId = demand.shareId;
    rdp->serverCapabilities = std::move(demand.capabilities);
    // The Deactivation-Reactivation Sequence runs the capability exchange and the finalisation again as for a new
    // connection: the server encodes its next primary orders from a history started afresh (xrdp's first MemBlt
    // after a resize gives its width and height as deltas from zero), so the client's starts afresh too.
    rdp->update->reset();
    rdp->update->multifragMaxRequestSize = settings->multifragMaxRequestSize;
    rdp->update->glyphV2 = settings->glyphSupportLevel == 3; // GLYPH_SUPPORT_ENCODE
    for (const auto& [type, body] : rdp->serverCapabilities) {
        // extraFlags of the General set: ENC_SALTED_CHECKSUM.
        if (type == CAPSET_TYPE_GENERAL && body.size() >= 12 && (body[10] & 0x10) && settings->saltedChecksum
            && rdp->security)
            rdp->security->saltedChecksum = true;
    }
    if (rdp->disconnect)
        return 0;
    Bytes confirm;
    rdp_write_confirm_active(settings, rdp->shareId, confirm);
    if (!rdp_send_pdu(rdp, PDU_TYPE_CONFIRM_ACTIVE, confirm))
        return -1;
    // The update object's handlers hear of the new size whether or not the owner hook is set.
    if (settings->desktopWidth != rdp->widthBeforeActivation
        || settings->desktopHeight != rdp->heightBeforeActivation) {
        if (rdp->onDesktopResize)
            rdp->onDesktopResize(settings->desktopWidth, settings->desktopHeight);
        rdp->update->DesktopResize.invoke(rdp->update->context, nullptr);
    }
    rdp->outputBeforeFontMap = false;
    rdp_enter_state(rdp, CONNECTION_STATE_FINALIZATION);
    rdp->finalizeSeen = 0;
    return sendFinalisation(rdp) ? 1 : -1;
}

// The share control PDUs of one channel payload, one after the other.
int recvShareControl(RdpCoreConnection* rdp, const uint8_t* data, size_t length)
{
    int result = 0;
    size_t offset = 0;
    while (offset + 2 <= length) {
        const uint16_t total = uint16_t(data[offset] | data[offset + 1] << 8);
        if (total == 0x8000) { // flow control PDU, eight bytes
            offset += 8;
            continue;
        }
        if (total < 6 || total > length - offset)
            return -1;
        auto s = wStream::wStreamWithBuffer(const_cast<uint8_t*>(data + offset), total, false);
        s->seek(2);
        const uint16_t type = s->readUInt16() & 0x0F;
        s->seek(2); // source
        int handled = 0;
        switch (type) {
        case PDU_TYPE_DEMAND_ACTIVE:
            if (rdp->state != CONNECTION_STATE_CAPABILITY && rdp->state != CONNECTION_STATE_ACTIVE
                && rdp->state != CONNECTION_STATE_FINALIZATION)
                return -1;
            handled = recvDemandActive(rdp, s.get());
            break;
        case PDU_TYPE_DEACTIVATE_ALL:
            // Reactivation: capabilities and finalisation again, no second Client Info.
            NLog(kTag, rdp, kNLogDebug, "deactivate all");
            rdp_enter_state(rdp, CONNECTION_STATE_CAPABILITY);
            handled = 1;
            break;
        case PDU_TYPE_DATA:
            if (rdp->state == CONNECTION_STATE_CAPABILITY) {
                // Not a Demand Active: read as a data PDU, successful only when the reader handled it.
                handled = rdp_recv_data_pdu(rdp, s.get()) == 1 ? 1 : -1;
            } else {
                handled = rdp_recv_data_pdu(rdp, s.get());
            }
            break;
        case PDU_TYPE_SERVER_REDIRECTION:
            s->seek(2); // pad
            if (!rdp_read_server_redirection(s.get(), &rdp->redirection))
                return -1;
            rdp->redirectionPending = true;
            handled = 1;
            break;
        default:
            break;
        }
        if (handled < 0)
            return -1;
        result = std::max(result, handled);
        offset += total;
    }
    return result;
}

void noteFinalisation(RdpCoreConnection* rdp, uint32_t flag)
{
    rdp->finalizeSeen |= flag;
    if (rdp->state == CONNECTION_STATE_FINALIZATION && rdp->finalizeSeen == FINALIZE_SC_COMPLETE) {
        rdp->activatedOnce = true;
        rdp_enter_state(rdp, CONNECTION_STATE_ACTIVE);
    }
}

std::string utf8Of(const uint8_t* data, size_t length)
{
    std::u16string wide;
    for (size_t i = 0; i + 1 < length; i += 2) {
        char16_t c = char16_t(data[i] | data[i + 1] << 8);
        if (c == 0)
            break;
        wide.push_back(c);
    }
    if (wide.empty())
        return std::string();
    int bytes = wideToMultiByte(65001, 0, wide.data(), int(wide.size()), nullptr, 0);
    std::string text(size_t(std::max(bytes, 0)), '\0');
    if (bytes > 0)
        wideToMultiByte(65001, 0, wide.data(), int(wide.size()), text.data(), bytes);
    return text;
}

// Whether graphics output counts now: in the active state, and during the finalisation as well, since the server
// may start drawing once it has the client's Font List, before its own Font Map arrives (xrdp over Xorg does after
// a resize). Output before that is read and dropped.
bool takesOutput(RdpCoreConnection* rdp)
{
    if (rdp->state == CONNECTION_STATE_FINALIZATION && !rdp->outputBeforeFontMap) {
        rdp->outputBeforeFontMap = true;
        NLog(kTag, rdp, kNLogDebug, "graphics output before the server's Font Map");
    }
    return rdp->state == CONNECTION_STATE_ACTIVE || rdp->state == CONNECTION_STATE_FINALIZATION;
}

// A fast-path update: only decrypted, to keep the cipher's state in step (the update reader is elsewhere).
int recvFastPathUpdates(RdpCoreConnection* rdp, const uint8_t* data, size_t length)
{
    if (!takesOutput(rdp))
        return 1;
    return rdp->update->recvFastPath(data, length) ? 1 : -1;
}

int recvFastPath(RdpCoreConnection* rdp, wStream* s)
{
    const uint8_t header = s->buffer()[0];
    size_t offset = (s->buffer()[1] & 0x80) ? 3 : 2;
    if (s->length() < offset)
        return -1;
    if (!(header & 0x80))
        return recvFastPathUpdates(rdp, s->buffer() + offset, s->length() - offset);
    RdpSecurity* security = rdp->security.get();
    if (security == nullptr)
        return -1;
    if (security->method == ENCRYPTION_METHOD_FIPS) {
        if (s->length() < offset + 12)
            return -1;
        const size_t padding = s->buffer()[offset + 3];
        uint8_t* body = s->buffer() + offset + 12;
        const size_t encrypted = s->length() - offset - 12;
        uint8_t expected[8];
        if (encrypted % 8 != 0 || padding > encrypted || !security_fips_decrypt(security, body, encrypted))
            return -1;
        security_fips_signature(security, body, encrypted - padding, security->decryptCount - 1, expected);
        if (std::memcmp(expected, s->buffer() + offset + 4, 8) != 0)
            return -1;
        return recvFastPathUpdates(rdp, body, encrypted - padding);
    }
    if (s->length() < offset + 8)
        return -1;
    uint8_t* body = s->buffer() + offset + 8;
    const size_t plain = s->length() - offset - 8;
    if (!security_decrypt(security, body, plain))
        return -1;
    uint8_t expected[8];
    security_mac_signature(security, body, plain, (header & 0x40) != 0, security->decryptCount - 1, expected);
    if (std::memcmp(expected, s->buffer() + offset, 8) != 0)
        return -1;
    return recvFastPathUpdates(rdp, body, plain);
}

} // namespace

RdpCoreConnection::RdpCoreConnection(rdpSettings* settings_)
    : settings(settings_)
    , update(std::make_unique<RdpUpdateObject>())
    , compressor(bulk_compressor_new(2))
{
    update->rdp = this;
}

RdpCoreConnection::~RdpCoreConnection()
{
    bulk_compressor_free(compressor);
    if (!redirection.password.empty())
        crypto_cleanse(redirection.password.data(), redirection.password.size());
}

NSmartPtr<RdpCoreConnection> rdp_new(rdpSettings* settings)
{
    auto rdp = nMake<RdpCoreConnection>(settings);
    rdp->transport = transport_new(settings);
    rdp->license = nMake<RdpLicense>();
    rdp->nlaAuthenticate = [](RdpCoreConnection* core) { return transport_connect_nla(core, {}); };
    return rdp;
}

void rdp_enter_state(RdpCoreConnection* rdp, RdpConnectionState state)
{
    NLog(kTag, rdp, kNLogDebug, "rdp -> %d", int(state));
    rdp->state = state;
}

void rdp_set_connect_error(RdpCoreConnection* rdp, uint32_t error)
{
    if (rdp->connectError == 0)
        rdp->connectError = error;
}

void rdp_set_last_error(RdpCoreConnection* rdp, int32_t result)
{
    if (rdp->lastError == 0)
        rdp->lastError = result;
}

bool rdp_send_on_channel(
    RdpCoreConnection* rdp, uint16_t channelId, uint16_t securityFlags, const uint8_t* data, size_t length)
{
    Bytes wrapped;
    const uint8_t* payload = data;
    size_t payloadLength = length;
    if (rdp->security || securityFlags != 0) {
        RdpSecurity* security = rdp->security.get();
        // Client licensing PDUs are encrypted only when the server asked for it.
        if ((securityFlags & SEC_LICENSE_PKT) && !(rdp->license && rdp->license->encryptToServer))
            security = nullptr;
        if (!security_wrap(security, securityFlags, data, length, wrapped))
            return false;
        payload = wrapped.data();
        payloadLength = wrapped.size();
    }
    auto out = nMake<wStream>(payloadLength + 16);
    if (!mcs_write_send_data_header(out.get(), rdp->userId, channelId, payloadLength))
        return false;
    out->writeBytes(payload, payloadLength);
    out->sealLength();
    return sendTpkt(rdp, out.get());
}

bool rdp_send_pdu(RdpCoreConnection* rdp, uint16_t type, const std::vector<uint8_t>& body)
{
    Bytes pdu;
    le16(pdu, uint16_t(body.size() + 6));
    le16(pdu, uint16_t(type | 0x10));
    le16(pdu, rdp->userId);
    pdu.insert(pdu.end(), body.begin(), body.end());
    return rdp_send_on_channel(rdp, MCS_GLOBAL_CHANNEL_ID, 0, pdu.data(), pdu.size());
}

bool rdp_send_data_pdu(RdpCoreConnection* rdp, uint8_t type, const std::vector<uint8_t>& body)
{
    Bytes data;
    le32(data, rdp->shareId);
    data.push_back(0);
    data.push_back(1); // low stream priority
    le16(data, uint16_t(body.size() + 18));
    data.push_back(type);
    data.push_back(0); // not compressed
    le16(data, 0);
    data.insert(data.end(), body.begin(), body.end());
    return rdp_send_pdu(rdp, PDU_TYPE_DATA, data);
}

namespace {
int recvDataPdu(RdpCoreConnection* rdp, uint8_t type, wStream* s);
constexpr uint32_t CHANNEL_PACKET_COMPRESSED = 0x00200000;
} // namespace

int rdp_recv_data_pdu(RdpCoreConnection* rdp, wStream* s)
{
    uint32_t shareId = 0;
    uint8_t pad = 0, stream = 0, type = 0, compressed = 0;
    uint16_t uncompressedLength = 0, compressedLength = 0;
    if (!s->tryReadFields(shareId, pad, stream, uncompressedLength, type, compressed, compressedLength))
        return -1;
    if (compressed & PACKET_COMPRESSED) {
        // The body lies in the session's history after decoding; parse it from there.
        uint32_t offset = 0, plainLength = 0;
        const size_t remaining = s->remainingLength();
        const size_t payload = compressedLength >= 18 ? std::min<size_t>(compressedLength - 18, remaining) : 0;
        RdpUpdateObject* update = rdp->update.get();
        if (!mppc_decompress_by_type(&update->bulk, s->pointer(), int(payload), compressed, &offset, &plainLength)) {
            NLog(kTag, rdp, kNLogDebug, "data PDU decompression failed");
            return -1;
        }
        ++update->stats.compressedPdus;
        std::vector<uint8_t> plain(update->bulk.history + offset, update->bulk.history + offset + plainLength);
        auto body = wStream::wStreamWithBuffer(plain.data(), plain.size(), false);
        return recvDataPdu(rdp, type, body.get());
    }
    return recvDataPdu(rdp, type, s);
}

namespace {
int recvDataPdu(RdpCoreConnection* rdp, uint8_t type, wStream* s)
{
    switch (type) {
    case DATA_PDU_TYPE_SYNCHRONIZE:
        noteFinalisation(rdp, FINALIZE_SC_SYNCHRONIZE_PDU);
        return 1;
    case DATA_PDU_TYPE_CONTROL: {
        uint16_t action = 0;
        if (!s->tryReadUInt16(action))
            return -1;
        if (action == CTRLACTION_COOPERATE)
            noteFinalisation(rdp, FINALIZE_SC_CONTROL_COOPERATE_PDU);
        else if (action == CTRLACTION_GRANTED_CONTROL)
            noteFinalisation(rdp, FINALIZE_SC_CONTROL_GRANTED_PDU);
        return 1;
    }
    case DATA_PDU_TYPE_FONT_MAP:
        noteFinalisation(rdp, FINALIZE_SC_FONT_MAP_PDU);
        return 1;
    case DATA_PDU_TYPE_SET_ERROR_INFO: {
        uint32_t code = 0;
        if (!s->tryReadUInt32(code))
            return -1;
        rdp->errorInfo = code;
        NLog(kTag, rdp, kNLogDebug, "set error info 0x%08x", code);
        if (code != 0)
            rdp_set_last_error(rdp, rdp_error_to_result_code(code));
        return 1;
    }
    case DATA_PDU_TYPE_SAVE_SESSION_INFO:
        return rdp_info_read_save_session_info(rdp, s) ? 1 : -1;
    case DATA_PDU_TYPE_SHUTDOWN_DENIED:
        // Our shutdown request was denied: the client ends the session itself.
        rdp->disconnect = true;
        return 1;
    case DATA_PDU_TYPE_MONITOR_LAYOUT: {
        uint32_t count = 0;
        if (!s->tryReadUInt32(count) || size_t(count) * 20 > s->remainingLength())
            return -1;
        return 1;
    }
    case DATA_PDU_TYPE_PLAY_SOUND: {
        uint32_t duration = 0, frequency = 0;
        return s->tryReadFields(duration, frequency) ? 1 : -1;
    }
    case DATA_PDU_TYPE_UPDATE:
        if (!takesOutput(rdp))
            return 1;
        return rdp->update->recvSlowPathUpdate(s->pointer(), s->remainingLength()) ? 1 : -1;
    case DATA_PDU_TYPE_POINTER:
        if (!takesOutput(rdp))
            return 1;
        return rdp->update->recvSlowPathPointer(s->pointer(), s->remainingLength()) ? 1 : -1;
    case DATA_PDU_TYPE_SET_KEYBOARD_INDICATORS:
    case DATA_PDU_TYPE_ARC_STATUS:
    case DATA_PDU_TYPE_STATUS_INFO:
        return 1;
    default:
        return 0;
    }
}

} // namespace

bool rdp_read_server_redirection(wStream* s, RdpRedirection* redirection)
{
    uint16_t flags = 0, length = 0;
    uint32_t sessionId = 0, redirFlags = 0;
    if (!s->tryReadFields(flags, length, sessionId, redirFlags) || flags != 0x0400)
        return false;
    *redirection = RdpRedirection();
    redirection->flags = redirFlags;
    redirection->sessionId = sessionId;
    auto field = [s](std::vector<uint8_t>& out) {
        uint32_t fieldLength = 0;
        if (!s->tryReadUInt32(fieldLength))
            return false;
        const uint8_t* data = s->tryTake(fieldLength);
        if (data == nullptr)
            return false;
        out.assign(data, data + fieldLength);
        return true;
    };
    auto text = [&field](std::string& out) {
        std::vector<uint8_t> bytes;
        if (!field(bytes))
            return false;
        out = utf8Of(bytes.data(), bytes.size());
        return true;
    };
    std::vector<uint8_t> skipped;
    if ((redirFlags & LB_TARGET_NET_ADDRESS) && !text(redirection->targetNetAddress))
        return false;
    if ((redirFlags & LB_LOAD_BALANCE_INFO) && !field(redirection->loadBalanceInfo))
        return false;
    if ((redirFlags & LB_USERNAME) && !text(redirection->userName))
        return false;
    if ((redirFlags & LB_DOMAIN) && !text(redirection->domain))
        return false;
    if ((redirFlags & LB_PASSWORD) && !field(redirection->password))
        return false;
    if ((redirFlags & LB_TARGET_FQDN) && !text(redirection->targetFqdn))
        return false;
    if ((redirFlags & LB_TARGET_NETBIOS_NAME) && !text(redirection->targetNetBiosName))
        return false;
    return true;
}

int rdp_recv_message_channel_pdu(RdpCoreConnection* rdp, const uint8_t* data, size_t length)
{
    if (length < 4)
        return -1;
    const uint16_t flags = uint16_t(data[0] | data[1] << 8);
    const uint8_t* body = data + 4;
    const size_t bodyLength = length - 4;
    if (flags & SEC_AUTODETECT_REQ) {
        if (bodyLength < 6 || body[0] < 6 || body[0] > bodyLength || body[1] != 0x00)
            return -1;
        const uint16_t sequence = uint16_t(body[2] | body[3] << 8);
        const uint16_t request = uint16_t(body[4] | body[5] << 8);
        Bytes response;
        response.push_back(6);
        response.push_back(0x01); // autodetect response
        le16(response, sequence);
        if (request == 0x0001 || request == 0x1001) { // RTT measure request
            le16(response, 0x0000);
        } else if (request == 0x002B || request == 0x0429 || request == 0x0629) { // bandwidth measure stop
            response[0] = 14;
            le16(response, request == 0x002B ? 0x0003 : 0x000B);
            le32(response, 0); // time delta
            le32(response, 0); // byte count
        } else {
            return 1; // start, payload and results need no answer
        }
        ++rdp->autoDetectAnswers;
        return rdp_send_on_channel(
                   rdp, rdp->serverData.messageChannelId, SEC_AUTODETECT_RSP, response.data(), response.size())
            ? 1
            : -1;
    }
    if (flags & SEC_TRANSPORT_REQ) {
        if (bodyLength < 24)
            return -1;
        Bytes response;
        response.insert(response.end(), body, body + 4); // request id
        le32(response, 0x80004004); // E_ABORT: the client does not take the side channel
        return rdp_send_on_channel(
                   rdp, rdp->serverData.messageChannelId, SEC_TRANSPORT_RSP, response.data(), response.size())
            ? 1
            : -1;
    }
    if (flags & SEC_HEARTBEAT) {
        ++rdp->heartbeats;
        rdp->update->Heartbeat.invoke(rdp->update->context, nullptr);
        return 1;
    }
    return 1;
}

int rdp_client_recv_by_state(RdpCoreConnection* rdp, wStream* s)
{
    if (s->length() < 1)
        return -1;
    if (s->buffer()[0] != 0x03) // fast-path
        return rdp->state >= CONNECTION_STATE_LICENSING ? recvFastPath(rdp, s) : -1;
    if (rdp->state == CONNECTION_STATE_MCS_CONNECT)
        return recvConnectResponse(rdp, s) ? 1 : -1;
    McsDomainMessage message;
    if (!mcs_read_domain_pdu(s->buffer(), s->length(), &message))
        return -1;
    if (message.type == MCS_DISCONNECT_PROVIDER_ULTIMATUM) {
        NLog(kTag, rdp, kNLogDebug, "disconnect provider ultimatum, reason %d", int(message.reason));
        rdp->disconnect = true;
        if (rdp->state != CONNECTION_STATE_ACTIVE)
            rdp_set_connect_error(rdp, FREERDP_ERROR_CONNECT_CLOSED);
        return -1;
    }
    if (rdp->state == CONNECTION_STATE_MCS_ATTACH_USER)
        return recvAttachUserConfirm(rdp, message) ? 1 : -1;
    if (rdp->state == CONNECTION_STATE_MCS_CHANNEL_JOIN)
        return recvChannelJoinConfirm(rdp, message) ? 1 : -1;
    if (message.type != MCS_SEND_DATA_INDICATION)
        return -1;
    uint8_t* data = const_cast<uint8_t*>(message.data);
    size_t length = message.dataLength;
    // Licensing and message-channel PDUs always carry a security header; others only with standard security.
    const bool messageChannel
        = rdp->serverData.messageChannelId != 0 && message.channelId == rdp->serverData.messageChannelId;
    uint16_t flags = 0;
    if (rdp->security || rdp->state == CONNECTION_STATE_LICENSING || messageChannel) {
        size_t offset = 0, bodyLength = 0;
        if (!security_unwrap(rdp->security.get(), data, length, &flags, &offset, &bodyLength))
            return failStep(rdp, "security header check failed") ? 1 : -1;
        if (messageChannel) {
            // The message channel handler reads the header again; hand it the plain flags and body.
            data[offset - 4] = uint8_t(flags);
            data[offset - 3] = uint8_t(flags >> 8);
            data[offset - 2] = data[offset - 1] = 0;
            return rdp_recv_message_channel_pdu(rdp, data + offset - 4, bodyLength + 4);
        }
        data += offset;
        length = bodyLength;
    }
    if (message.channelId != MCS_GLOBAL_CHANNEL_ID && message.channelId != rdp->serverData.ioChannelId) {
        if (rdp->state == CONNECTION_STATE_ACTIVE && length >= 8 && rdp->onChannelData) {
            const uint32_t total = uint32_t(data[0] | data[1] << 8 | data[2] << 16 | uint32_t(data[3]) << 24);
            const uint32_t chunkFlags = uint32_t(data[4] | data[5] << 8 | data[6] << 16 | uint32_t(data[7]) << 24);
            if (chunkFlags & CHANNEL_PACKET_COMPRESSED) {
                // Never asked for, but a compressed chunk is still read, with the channels' own history.
                BulkDecompressor* bulk = &rdp->update->channelBulk;
                uint32_t offset = 0, plainLength = 0;
                if (!mppc_decompress_by_type(
                        bulk, data + 8, int(length - 8), (chunkFlags >> 16) & 0xFF, &offset, &plainLength))
                    return -1;
                rdp->onChannelData(
                    message.channelId, bulk->history + offset, plainLength, chunkFlags & ~uint32_t(0x00FF0000), total);
                return 1;
            }
            rdp->onChannelData(message.channelId, data + 8, length - 8, chunkFlags, total);
        }
        return 1;
    }
    if (rdp->state == CONNECTION_STATE_LICENSING) {
        if (license_recv(rdp, data, length, flags) < 0)
            return -1;
        if (rdp->license->state == LICENSE_STATE_ABORTED) {
            NLog(kTag, rdp, kNLogDebug, "license connection sequence aborted.\n");
            rdp_set_connect_error(rdp, FREERDP_ERROR_LICENSING_FAILED);
            return -1;
        }
        if (rdp->license->state == LICENSE_STATE_COMPLETED)
            rdp_enter_state(rdp, CONNECTION_STATE_CAPABILITY);
        return 1;
    }
    if (flags & SEC_REDIRECTION_PKT) {
        auto r = wStream::wStreamWithBuffer(data, length, false);
        if (!rdp_read_server_redirection(r.get(), &rdp->redirection))
            return -1;
        rdp->redirectionPending = true;
        return 1;
    }
    return recvShareControl(rdp, data, length);
}

int rdp_check_fds(RdpCoreConnection* rdp, double seconds)
{
    auto s = nMake<wStream>(size_t(4096));
    rdpTransport* transport = rdp->transport.get();
    const double saved = transport->timeout;
    transport->timeout = seconds;
    int length = transport_read_pdu(transport, s.get());
    transport->timeout = saved;
    if (length < 0) {
        if (!transport->failed && transport->tcpIn)
            return 0; // nothing within the time
        if (rdp->state != CONNECTION_STATE_ACTIVE)
            rdp_set_connect_error(rdp, FREERDP_ERROR_CONNECT_CLOSED);
        if (transport->rdg && transport->rdg->result != 0)
            rdp_set_last_error(rdp, transport->rdg->result);
        return -1;
    }
    return rdp_client_recv_by_state(rdp, s.get()) < 0 ? -1 : 1;
}

namespace {

std::string negotiationCookie(const rdpSettings* settings)
{
    if (settings->gatewayEnabled) {
        std::string domain = settings->domain != nullptr && *settings->domain ? settings->domain
            : settings->computerName != nullptr                               ? settings->computerName
                                                                              : "";
        for (char& c : domain)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        return domain + "\\" + (settings->username != nullptr ? settings->username : "");
    }
    return settings->username != nullptr ? settings->username : "";
}

} // namespace

int rdp_client_connect_sequence(RdpCoreConnection* rdp, double timeout)
{
    rdpSettings* settings = rdp->settings;
    rdpTransport* transport = rdp->transport.get();
    nego_init(&rdp->nego, settings);
    rdp->nego.cookie = negotiationCookie(settings);
    if (settings->routingToken != nullptr && settings->routingTokenLength != 0)
        rdp->nego.routingToken.assign(
            reinterpret_cast<const char*>(settings->routingToken), settings->routingTokenLength);
    if (settings->protocolsFlag)
        rdp->nego.requestedProtocols = 9;
    const char* host = settings->serverHostname != nullptr ? settings->serverHostname : "";
    bool connected = (transport->tcpIn || transport_connect(transport, host, settings->serverPort, timeout))
        && nego_connect(&rdp->nego, transport);
    const uint32_t selected = rdp->nego.selectedProtocol;
    if (connected && selected != PROTOCOL_RDP)
        connected = transport_connect_tls(transport, selected == PROTOCOL_SSL);
    if (connected && (selected == PROTOCOL_HYBRID || selected == PROTOCOL_HYBRID_EX))
        connected = rdp->nlaAuthenticate && rdp->nlaAuthenticate(rdp);
    if (!connected) {
        rdp_set_connect_error(
            rdp, transport->connectError != 0 ? transport->connectError : FREERDP_ERROR_CONNECT_TRANSPORT_FAILED);
        // A refused negotiation or a failed TLS handshake says what failed, where its connect error says less.
        if (transport->failureResult != 0)
            rdp_set_last_error(rdp, transport->failureResult);
        // The gateway's refusals have results of their own; its description carries the HRESULT.
        if (transport->rdg && transport->rdg->result != 0) {
            rdp_set_last_error(rdp, transport->rdg->result);
            if (rdp->errorDescription.empty())
                rdp->errorDescription = transport->rdg->errorDescription;
        }
        NLog(kTag, rdp, kNLogDebug, "Error: protocol security negotiation or connection failure %d", -1);
        return -1;
    }
    settings->selectedProtocol = selected;
    rdp->standardSecurity = selected == PROTOCOL_RDP;
    if ((selected == PROTOCOL_RDP || (selected & PROTOCOL_SSL)) && settings->username != nullptr
        && (settings->password != nullptr
            || (settings->redirectionCookie != nullptr && settings->redirectionCookieLength)))
        settings->autoLogonEnabled = 1;
    NLog(kTag, rdp, kNLogDebug, "Nego OK");
    rdp_enter_state(rdp, CONNECTION_STATE_MCS_CONNECT);
    rdp->finalizeSeen = 0;
    auto s = nMake<wStream>(size_t(1024));
    if (!mcs_write_connect_initial(settings, selected, s.get()) || transport_write(transport, s.get()) < 0) {
        rdp_set_connect_error(rdp, FREERDP_ERROR_MCS_CONNECT_INITIAL_ERROR);
        NLog(kTag, rdp, kNLogDebug, "Error: unable to send MCS Connect Initial\n");
        return -1;
    }
    const RdpConnectionState goal = rdp->stage == "mcs" ? CONNECTION_STATE_LICENSING
        : rdp->stage == "licensed"                      ? CONNECTION_STATE_CAPABILITY
                                                        : CONNECTION_STATE_ACTIVE;
    const uint64_t deadline = monotonicMilliseconds() + uint64_t(timeout * 1000);
    while (rdp->state < goal) {
        const uint64_t now = monotonicMilliseconds();
        if (now >= deadline)
            return -1;
        int status = rdp_check_fds(rdp, double(deadline - now) / 1000.0);
        if (status < 0)
            return -1;
        if (rdp->redirectionPending)
            return 0;
    }
    return 0;
}

int rdp_client_follow_redirection(RdpCoreConnection* rdp, double timeout)
{
    rdpSettings* settings = rdp->settings;
    RdpRedirection redirection = rdp->redirection;
    rdp->redirectionPending = false;
    transport_disconnect(rdp->transport.get());
    rdp->disconnect = false;
    rdp->security = nullptr;
    rdp->license = nMake<RdpLicense>();
    rdp->transport = transport_new(settings);
    rdp->serverData = rdpServerData();
    rdp->state = CONNECTION_STATE_INITIAL;
    settings->redirectedSessionId = redirection.sessionId;
    if (!(redirection.flags & LB_LOAD_BALANCE_INFO)) {
        const std::string* host = (redirection.flags & LB_TARGET_NET_ADDRESS) ? &redirection.targetNetAddress
            : (redirection.flags & LB_TARGET_FQDN)                            ? &redirection.targetFqdn
            : (redirection.flags & LB_TARGET_NETBIOS_NAME)                    ? &redirection.targetNetBiosName
                                                                              : nullptr;
        if (host == nullptr) {
            NLog(kTag, rdp, kNLogInfo, "redirection packet flags %d", int(redirection.flags));
            return -1;
        }
        freerdp_settings_set_string(&settings->serverHostname, host->c_str());
    } else {
        std::free(settings->routingToken);
        settings->routingToken
            = static_cast<uint8_t*>(std::malloc(std::max<size_t>(redirection.loadBalanceInfo.size(), 1)));
        if (settings->routingToken == nullptr)
            return -1;
        std::memcpy(settings->routingToken, redirection.loadBalanceInfo.data(), redirection.loadBalanceInfo.size());
        settings->routingTokenLength = uint32_t(redirection.loadBalanceInfo.size());
    }
    if (redirection.flags & LB_USERNAME)
        freerdp_settings_set_string(&settings->username, redirection.userName.c_str());
    if (redirection.flags & LB_DOMAIN)
        freerdp_settings_set_string(&settings->domain, redirection.domain.c_str());
    if (settings->redirectionCookie != nullptr) {
        crypto_cleanse(settings->redirectionCookie, settings->redirectionCookieLength);
        std::free(settings->redirectionCookie);
        settings->redirectionCookie = nullptr;
        settings->redirectionCookieLength = 0;
    }
    if (redirection.flags & LB_PASSWORD) {
        // The cookie logs on without a password: sent to the new host only over TLS or NLA.
        settings->rdpSecurity = false;
        settings->redirectionCookie
            = static_cast<uint8_t*>(std::malloc(std::max<size_t>(redirection.password.size(), 1)));
        if (settings->redirectionCookie == nullptr)
            return -1;
        std::memcpy(settings->redirectionCookie, redirection.password.data(), redirection.password.size());
        settings->redirectionCookieLength = uint32_t(redirection.password.size());
    }
    if (!redirection.password.empty())
        crypto_cleanse(redirection.password.data(), redirection.password.size());
    if (!rdp->redirection.password.empty())
        crypto_cleanse(rdp->redirection.password.data(), rdp->redirection.password.size());
    rdp->redirection = RdpRedirection();
    return rdp_client_connect_sequence(rdp, timeout);
}

bool rdp_client_disconnect(RdpCoreConnection* rdp, bool sendUltimatum)
{
    bool ok = true;
    if (sendUltimatum && rdp->transport && rdp->transport->tcpOut) {
        auto s = nMake<wStream>(size_t(16));
        ok = mcs_write_disconnect_provider_ultimatum(s.get()) && sendTpkt(rdp, s.get());
    }
    if (rdp->transport)
        transport_disconnect(rdp->transport.get());
    rdpSettings* settings = rdp->settings;
    // Auto-reconnect cookies and redirection cookies log on without a password: gone with the connection.
    crypto_cleanse(settings->serverAutoReconnectCookie->bytes, 28);
    crypto_cleanse(settings->clientAutoReconnectCookie->bytes, 28);
    if (settings->redirectionCookie != nullptr)
        crypto_cleanse(settings->redirectionCookie, settings->redirectionCookieLength);
    return ok;
}
