#include "rdp/core/mcs.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "rdp/core/settings.h"
#include "rdp/core/wire.h"
#include "rdp/portability/wStream.h"

namespace {

using Bytes = std::vector<uint8_t>;

using rdp_wire::le16;
using rdp_wire::le32;

// BER: tag bytes, a definite length, the content.
Bytes ber(std::initializer_list<uint8_t> tag, const Bytes& content)
{
    Bytes b(tag);
    size_t n = content.size();
    if (n < 0x80) {
        b.push_back(uint8_t(n));
    } else if (n < 0x100) {
        b.push_back(0x81);
        b.push_back(uint8_t(n));
    } else {
        b.push_back(0x82);
        b.push_back(uint8_t(n >> 8));
        b.push_back(uint8_t(n));
    }
    b.insert(b.end(), content.begin(), content.end());
    return b;
}

Bytes berInteger(uint32_t v)
{
    Bytes content;
    if (v < 0x80)
        content = { uint8_t(v) };
    else if (v < 0x8000)
        content = { uint8_t(v >> 8), uint8_t(v) };
    else if (v < 0x800000)
        content = { uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v) };
    else
        content = { 0, uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v) };
    return ber({ 0x02 }, content);
}

Bytes domainParameters(std::initializer_list<uint32_t> values)
{
    Bytes content;
    for (uint32_t v : values) {
        Bytes i = berInteger(v);
        content.insert(content.end(), i.begin(), i.end());
    }
    return ber({ 0x30 }, content);
}

// PER length: one byte below 0x80, else two with the top bit set.
void perLength(Bytes& b, size_t n)
{
    if (n < 0x80) {
        b.push_back(uint8_t(n));
    } else {
        b.push_back(uint8_t(0x80 | n >> 8));
        b.push_back(uint8_t(n));
    }
}

void block(Bytes& blocks, uint16_t type, const Bytes& body)
{
    le16(blocks, type);
    le16(blocks, uint16_t(body.size() + 4));
    blocks.insert(blocks.end(), body.begin(), body.end());
}

// Early capability flags of the client core data.
constexpr uint16_t RNS_UD_CS_SUPPORT_ERRINFO_PDU = 0x0001;
constexpr uint16_t RNS_UD_CS_WANT_32BPP_SESSION = 0x0002;
constexpr uint16_t RNS_UD_CS_SUPPORT_STATUSINFO_PDU = 0x0004;
constexpr uint16_t RNS_UD_CS_STRONG_ASYMMETRIC_KEYS = 0x0008;
constexpr uint16_t RNS_UD_CS_VALID_CONNECTION_TYPE = 0x0020;
constexpr uint16_t RNS_UD_CS_SUPPORT_MONITOR_LAYOUT_PDU = 0x0040;
constexpr uint16_t RNS_UD_CS_SUPPORT_NETCHAR_AUTODETECT = 0x0080;
constexpr uint16_t RNS_UD_CS_SUPPORT_DYNVC_GFX_PROTOCOL = 0x0100;
constexpr uint16_t RNS_UD_CS_SUPPORT_HEARTBEAT_PDU = 0x0400;

Bytes coreData(const rdpSettings* settings, uint32_t selectedProtocol)
{
    Bytes core;
    le32(core, settings->rdpVersion >= 10 ? 0x00080005 : 0x00080004);
    le16(core, uint16_t(settings->desktopWidth));
    le16(core, uint16_t(settings->desktopHeight));
    le16(core, 0xCA01); // colour depth: 8 bpp, superseded below
    le16(core, 0xAA03); // SAS sequence
    le32(core, settings->keyboardLayout);
    le32(core, settings->clientBuild);
    char16_t name[16] = {};
    for (int i = 0; i < 15 && settings->clientHostName[i] != '\0'; ++i)
        name[i] = char16_t(static_cast<unsigned char>(settings->clientHostName[i]));
    for (char16_t c : name)
        le16(core, c);
    le32(core, settings->keyboardType);
    le32(core, settings->keyboardSubType);
    le32(core, settings->keyboardFunctionKeys);
    core.resize(core.size() + 64, 0); // IME file name
    le16(core, 0xCA01); // post-beta colour depth
    le16(core, 1); // client product id
    le32(core, 0); // serial number
    const uint32_t depth = settings->colorDepth;
    le16(core, uint16_t(depth == 32 ? 24 : depth == 0 ? 16 : depth)); // high colour depth
    le16(core, 0x000F); // 24, 16, 15 and 32 bpp supported
    uint16_t early = RNS_UD_CS_SUPPORT_ERRINFO_PDU | RNS_UD_CS_SUPPORT_STATUSINFO_PDU | RNS_UD_CS_STRONG_ASYMMETRIC_KEYS
        | RNS_UD_CS_SUPPORT_MONITOR_LAYOUT_PDU | RNS_UD_CS_SUPPORT_HEARTBEAT_PDU;
    if (depth == 32)
        early |= RNS_UD_CS_WANT_32BPP_SESSION;
    if (settings->connectionType != 0)
        early |= RNS_UD_CS_VALID_CONNECTION_TYPE;
    if (settings->networkAutoDetect)
        early |= RNS_UD_CS_SUPPORT_NETCHAR_AUTODETECT;
    if (settings->supportGraphicsPipeline)
        early |= RNS_UD_CS_SUPPORT_DYNVC_GFX_PROTOCOL;
    le16(core, early);
    core.resize(core.size() + 64, 0); // digital product id
    core.push_back(uint8_t(settings->connectionType));
    core.push_back(0); // padding
    le32(core, selectedProtocol);
    if (settings->desktopScaleFactor != 0 && settings->deviceScaleFactor != 0) {
        le32(core, 0); // physical width and height unknown
        le32(core, 0);
        le16(core, 0); // landscape
        le32(core, settings->desktopScaleFactor);
        le32(core, settings->deviceScaleFactor);
    }
    return core;
}

Bytes clientData(const rdpSettings* settings, uint32_t selectedProtocol)
{
    Bytes blocks;
    block(blocks, 0xC001, coreData(settings, selectedProtocol));

    Bytes cluster;
    // Redirection supported, version 4; the session id of a redirection.
    uint32_t clusterFlags = 0x01 | (3 << 2);
    if (settings->redirectedSessionId != 0)
        clusterFlags |= 0x02;
    if (settings->consoleSession)
        clusterFlags |= 0x02;
    le32(cluster, clusterFlags);
    le32(cluster, settings->redirectedSessionId);
    block(blocks, 0xC004, cluster);

    Bytes security;
    // With TLS the methods stay zero; standard security offers 40, 56 and 128-bit RC4 and FIPS.
    const uint32_t methods = settings->encryptionMethods != 0 ? settings->encryptionMethods : 0x1B;
    le32(security, selectedProtocol == 0 ? methods : 0);
    le32(security, 0);
    block(blocks, 0xC002, security);

    Bytes network;
    const uint32_t channels = std::min(settings->channelCount, settings->channelDefArraySize);
    le32(network, channels);
    for (uint32_t i = 0; i < channels; ++i) {
        const rdpChannelDef& channel = settings->channelDefArray[i];
        char name[8] = {};
        std::memcpy(name, channel.name, 7);
        network.insert(network.end(), name, name + 8);
        le32(network, channel.options);
    }
    block(blocks, 0xC003, network);

    if (settings->useMultimon && settings->monitorCount > 0) {
        Bytes monitors;
        const uint32_t count = std::min({ settings->monitorCount, settings->monitorDefArraySize, 16u });
        le32(monitors, 0);
        le32(monitors, count);
        for (uint32_t i = 0; i < count; ++i) {
            const rdpMonitorDef& m = settings->monitorDefArray[i];
            le32(monitors, uint32_t(m.x));
            le32(monitors, uint32_t(m.y));
            le32(monitors, uint32_t(m.x + m.width - 1));
            le32(monitors, uint32_t(m.y + m.height - 1));
            le32(monitors, m.isPrimary ? 1 : 0);
        }
        block(blocks, 0xC005, monitors);
    }
    if (settings->networkAutoDetect) {
        Bytes message;
        le32(message, 0);
        block(blocks, 0xC006, message);
    }
    return blocks;
}

// The GCC Conference Create Request around the client data (T.124 PER).
Bytes conferenceCreateRequest(const Bytes& blocks)
{
    Bytes inner = { 0x00, 0x08, 0x00, 0x10, 0x00, 0x01, 0xC0, 0x00, 'D', 'u', 'c', 'a' };
    perLength(inner, blocks.size());
    inner.insert(inner.end(), blocks.begin(), blocks.end());
    Bytes b = { 0x00, 0x05, 0x00, 0x14, 0x7C, 0x00, 0x01 };
    perLength(b, inner.size());
    b.insert(b.end(), inner.begin(), inner.end());
    return b;
}

bool readBerLength(wStream* s, size_t& length)
{
    uint8_t first = 0;
    if (!s->tryReadUInt8(first))
        return false;
    if (first < 0x80) {
        length = first;
        return true;
    }
    if (first == 0x81) {
        uint8_t v = 0;
        if (!s->tryReadUInt8(v))
            return false;
        length = v;
        return true;
    }
    if (first == 0x82) {
        uint16_t v = 0;
        if (!s->tryReadUInt16BE(v))
            return false;
        length = v;
        return true;
    }
    return false;
}

// A universal element of the given tag whose content is skipped (or kept).
bool readElement(wStream* s, uint8_t tag, const uint8_t** content = nullptr, size_t* contentLength = nullptr)
{
    uint8_t got = 0;
    size_t length = 0;
    if (!s->tryReadUInt8(got) || got != tag || !readBerLength(s, length) || length > s->remainingLength())
        return false;
    if (content != nullptr)
        *content = s->pointer();
    if (contentLength != nullptr)
        *contentLength = length;
    s->seek(length);
    return true;
}

bool readServerBlocks(const uint8_t* data, size_t length, rdpServerData* server)
{
    auto s = wStream::wStreamWithBuffer(const_cast<uint8_t*>(data), length, false);
    rdpServerSecurityData* security = &server->security;
    bool sawSecurity = false;
    while (s->remainingLength() >= 4) {
        uint16_t type = 0, blockLength = 0;
        s->tryReadFields(type, blockLength);
        if (blockLength < 4 || size_t(blockLength) - 4 > s->remainingLength())
            return false;
        const size_t end = s->position() + blockLength - 4;
        auto body = wStream::wStreamWithBuffer(s->pointer(), blockLength - 4u, false);
        switch (type) {
        case 0x0C01: // core
            if (!body->tryReadUInt32(server->version))
                return false;
            body->tryReadUInt32(server->clientRequestedProtocols);
            body->tryReadUInt32(server->earlyCapabilityFlags);
            break;
        case 0x0C02: { // security
            uint32_t method = 0, level = 0, randomLength = 0, certificateLength = 0;
            if (!body->tryReadFields(method, level))
                return false;
            security->encryptionMethod = method;
            security->encryptionLevel = level;
            if (method != 0 || level != 0) {
                if (!body->tryReadFields(randomLength, certificateLength) || randomLength > 256
                    || size_t(randomLength) + certificateLength > body->remainingLength())
                    return false;
                security->serverRandom.assign(body->pointer(), body->pointer() + randomLength);
                body->seek(randomLength);
                security->serverCertificate.assign(body->pointer(), body->pointer() + certificateLength);
            }
            sawSecurity = true;
            break;
        }
        case 0x0C03: { // network
            uint16_t ioChannel = 0, count = 0;
            if (!body->tryReadFields(ioChannel, count) || size_t(count) * 2 > body->remainingLength())
                return false;
            server->ioChannelId = ioChannel;
            server->channelIds.clear();
            for (uint16_t i = 0; i < count; ++i)
                server->channelIds.push_back(body->readUInt16());
            break;
        }
        case 0x0C04: // message channel
            if (!body->tryReadUInt16(server->messageChannelId))
                return false;
            break;
        case 0x0C08: // multitransport
            body->tryReadUInt32(server->multitransportFlags);
            break;
        default:
            break;
        }
        s->setPosition(end);
    }
    return sawSecurity;
}

// The PER length of a domain PDU's payload.
bool readPerLength(wStream* s, size_t& length)
{
    uint8_t first = 0;
    if (!s->tryReadUInt8(first))
        return false;
    if (!(first & 0x80)) {
        length = first;
        return true;
    }
    uint8_t second = 0;
    if (!s->tryReadUInt8(second))
        return false;
    length = size_t(first & 0x7F) << 8 | second;
    return true;
}

// TPKT and the X.224 data header of a PDU of length bytes in all, from the stream's start.
void writeTpktHeader(wStream* s, size_t length)
{
    s->setPosition(0);
    s->writeUInt8(3);
    s->writeUInt8(0);
    s->writeUInt16BE(uint16_t(length));
    s->writeUInt8(2); // X.224 data
    s->writeUInt8(0xF0);
    s->writeUInt8(0x80);
}

bool writeDomainPdu(wStream* s, const Bytes& body)
{
    const size_t length = 7 + body.size();
    if (!s->growToLength(length))
        return false;
    writeTpktHeader(s, length);
    s->writeBytes(body.data(), body.size());
    s->sealLength();
    return true;
}

} // namespace

bool mcs_write_connect_initial(const rdpSettings* settings, uint32_t selectedProtocol, wStream* s)
{
    Bytes body;
    auto add = [&body](const Bytes& b) { body.insert(body.end(), b.begin(), b.end()); };
    add(ber({ 0x04 }, { 0x01 })); // calling domain selector
    add(ber({ 0x04 }, { 0x01 })); // called domain selector
    add(ber({ 0x01 }, { 0xFF })); // upward flag
    add(domainParameters({ 34, 2, 0, 1, 0, 1, 0xFFFF, 2 }));
    add(domainParameters({ 1, 1, 1, 1, 0, 1, 0x420, 2 }));
    add(domainParameters({ 0xFFFF, 0xFC17, 0xFFFF, 1, 0, 1, 0xFFFF, 2 }));
    add(ber({ 0x04 }, conferenceCreateRequest(clientData(settings, selectedProtocol))));
    Bytes initial = ber({ 0x7F, 0x65 }, body);
    const size_t length = 7 + initial.size();
    if (length > 0xFFFF || !s->growToLength(length))
        return false;
    writeTpktHeader(s, length);
    s->writeBytes(initial.data(), initial.size());
    s->sealLength();
    return true;
}

bool mcs_read_connect_response_data(const uint8_t* pdu, size_t length, rdpServerData* server)
{
    if (length < 7 || pdu[0] != 3 || pdu[4] != 2 || pdu[5] != 0xF0)
        return false;
    auto s = wStream::wStreamWithBuffer(const_cast<uint8_t*>(pdu), length, false);
    s->setPosition(7);
    uint8_t tag0 = 0, tag1 = 0;
    size_t bodyLength = 0;
    if (!s->tryReadFields(tag0, tag1) || tag0 != 0x7F || tag1 != 0x66 || !readBerLength(s.get(), bodyLength)
        || bodyLength > s->remainingLength())
        return false;
    const uint8_t* result = nullptr;
    size_t resultLength = 0;
    const uint8_t* userData = nullptr;
    size_t userDataLength = 0;
    if (!readElement(s.get(), 0x0A, &result, &resultLength) || resultLength != 1 || result[0] != 0
        || !readElement(s.get(), 0x02) || !readElement(s.get(), 0x30)
        || !readElement(s.get(), 0x04, &userData, &userDataLength))
        return false;
    // The GCC Conference Create Response: the server data follow the "McDn" key and their PER length.
    static const uint8_t kKey[] = { 'M', 'c', 'D', 'n' };
    for (size_t i = 0; i + 4 <= userDataLength && i < 64; ++i) {
        if (std::memcmp(userData + i, kKey, 4) != 0)
            continue;
        size_t at = i + 4;
        if (at >= userDataLength)
            return false;
        size_t blocks = userData[at++];
        if (blocks & 0x80) {
            if (at >= userDataLength)
                return false;
            blocks = (blocks & 0x7F) << 8 | userData[at++];
        }
        if (blocks > userDataLength - at)
            return false;
        return readServerBlocks(userData + at, blocks, server);
    }
    return false;
}

bool mcs_read_connect_response(const uint8_t* pdu, size_t length, rdpServerSecurityData* security)
{
    rdpServerData server;
    if (!mcs_read_connect_response_data(pdu, length, &server))
        return false;
    *security = server.security;
    return true;
}

bool mcs_write_erect_domain_request(wStream* s)
{
    // subHeight and subInterval, both 0 as PER integers.
    return writeDomainPdu(s, { MCS_ERECT_DOMAIN_REQUEST << 2, 0x01, 0x00, 0x01, 0x00 });
}

bool mcs_write_attach_user_request(wStream* s)
{
    return writeDomainPdu(s, { MCS_ATTACH_USER_REQUEST << 2 });
}

bool mcs_write_channel_join_request(wStream* s, uint16_t userId, uint16_t channelId)
{
    const uint16_t initiator = uint16_t(userId - MCS_BASE_CHANNEL_ID);
    return writeDomainPdu(s,
        { MCS_CHANNEL_JOIN_REQUEST << 2, uint8_t(initiator >> 8), uint8_t(initiator), uint8_t(channelId >> 8),
            uint8_t(channelId) });
}

bool mcs_write_disconnect_provider_ultimatum(wStream* s)
{
    // Reason rn-user-requested (3) in the three bits after the choice.
    return writeDomainPdu(s, { MCS_DISCONNECT_PROVIDER_ULTIMATUM << 2 | 0x01, 0x80 });
}

bool mcs_write_send_data_header(wStream* s, uint16_t userId, uint16_t channelId, size_t payloadLength)
{
    const size_t length = 7 + 8 + payloadLength;
    if (payloadLength > 0x3FFF || length > 0xFFFF || !s->growToLength(length))
        return false;
    const uint16_t initiator = uint16_t(userId - MCS_BASE_CHANNEL_ID);
    writeTpktHeader(s, length);
    s->writeUInt8(MCS_SEND_DATA_REQUEST << 2);
    s->writeUInt16BE(initiator);
    s->writeUInt16BE(channelId);
    s->writeUInt8(0x70); // high priority, begin and end of segmentation
    s->writeUInt16BE(uint16_t(0x8000 | payloadLength));
    return true;
}

bool mcs_read_domain_pdu(const uint8_t* pdu, size_t length, McsDomainMessage* message)
{
    if (length < 8 || pdu[0] != 3 || pdu[4] != 2 || pdu[5] != 0xF0 || size_t(pdu[2] << 8 | pdu[3]) != length)
        return false;
    auto s = wStream::wStreamWithBuffer(const_cast<uint8_t*>(pdu), length, false);
    s->setPosition(7);
    const uint8_t choice = s->readUInt8();
    *message = McsDomainMessage();
    message->type = McsDomainPdu(choice >> 2);
    uint16_t initiator = 0;
    switch (message->type) {
    case MCS_ATTACH_USER_CONFIRM:
        if (!s->tryReadUInt8(message->result))
            return false;
        if (choice & 0x02) {
            if (!s->tryReadUInt16BE(initiator))
                return false;
            message->initiator = uint16_t(initiator + MCS_BASE_CHANNEL_ID);
        }
        return true;
    case MCS_CHANNEL_JOIN_CONFIRM:
        if (!s->tryReadUInt8(message->result) || !s->tryReadUInt16BE(initiator)
            || !s->tryReadUInt16BE(message->requested))
            return false;
        message->initiator = uint16_t(initiator + MCS_BASE_CHANNEL_ID);
        if (choice & 0x02) {
            if (!s->tryReadUInt16BE(message->channelId))
                return false;
        }
        return true;
    case MCS_SEND_DATA_INDICATION:
    case MCS_SEND_DATA_REQUEST: {
        uint8_t flags = 0;
        size_t dataLength = 0;
        if (!s->tryReadUInt16BE(initiator) || !s->tryReadUInt16BE(message->channelId) || !s->tryReadUInt8(flags)
            || !readPerLength(s.get(), dataLength) || dataLength > s->remainingLength())
            return false;
        message->initiator = uint16_t(initiator + MCS_BASE_CHANNEL_ID);
        message->data = s->pointer();
        message->dataLength = dataLength;
        return true;
    }
    case MCS_DISCONNECT_PROVIDER_ULTIMATUM: {
        uint8_t next = 0;
        s->tryReadUInt8(next);
        message->reason = uint8_t((choice & 0x03) << 1 | next >> 7);
        return true;
    }
    default:
        return true;
    }
}
