// The packets of the gateway's HTTP transport, the NTLM challenge of its 401 answers and the local-address rule.
#include <arpa/inet.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "rdp/core/base64.h"
#include "rdp/core/bytereader.h"
#include "rdp/core/rdg.h"
#include "rdp/core/settings.h"
#include "rdp/core/wire.h"

using rdp_wire::le16;
using rdp_wire::le32;

namespace {

// Frames a body for every writer except rdg_write_data: two bytes of type, two zero bytes, then a
// little-endian length that counts the header too. An empty body, as in a keepalive, therefore
// gives a packet of length 8.
std::vector<uint8_t> packet(uint16_t type, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> out;
    out.reserve(kRdgHeaderLength + body.size());
    le16(out, type);
    le16(out, 0);
    le32(out, uint32_t(kRdgHeaderLength + body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Writes each UTF-16 unit low byte first and then a zero unit, so it adds (size + 1) * 2 bytes.
// The callers put that same number in the length field just before the text.
void appendUtf16z(std::vector<uint8_t>& out, const std::u16string& text)
{
    for (char16_t c : text)
        le16(out, uint16_t(c));
    le16(out, 0);
}

// The body after the header of a whole packet of the given type, or false.
bool bodyOf(const uint8_t* packet, size_t length, uint16_t type, RdpByteReader& reader)
{
    // The null and length tests must come first, because rdg_packet_type reads two bytes without
    // checking.
    if (packet == nullptr || length < kRdgHeaderLength || rdg_packet_type(packet) != type)
        return false;
    RdpByteReader header(packet, length);
    header.u32();
    // The announced length must equal the given one exactly, so a buffer with a second packet
    // behind the first is refused as well as a truncated one.
    if (header.u32() != length)
        return false;
    reader = RdpByteReader(packet + kRdgHeaderLength, length - kRdgHeaderLength);
    return true;
}

// Takes exactly the given number of bytes from the reader, but the text ends at the first zero
// unit: the six bytes 41 00 42 00 00 00 give "AB". An odd byte count fails and leaves the text as
// it was.
bool readUtf16(RdpByteReader& reader, size_t bytes, std::u16string* text)
{
    const uint8_t* p = reader.take(bytes);
    if (p == nullptr || bytes % 2 != 0)
        return false;
    text->clear();
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        char16_t c = char16_t(p[i] | p[i + 1] << 8);
        if (c == 0)
            break;
        *text += c;
    }
    return true;
}

} // namespace

int32_t rdg_error_result(uint32_t hresult)
{
    switch (hresult) {
    case E_PROXY_RAP_ACCESSDENIED:
        return kRdgResultRapDenied;
    case E_PROXY_NAP_ACCESSDENIED:
        return kRdgResultNapDenied;
    // The gateway names the target it could not reach by the bare code or as an HRESULT.
    case E_PROXY_TS_CONNECTFAILED:
    // The combined value is 0x800759DD; both spellings must lead to the same result.
    case 0x80070000 | E_PROXY_TS_CONNECTFAILED:
        return kRdgResultTargetUnreachable;
    default:
        return kRdgResultError;
    }
}

int rdg_packet_length(const uint8_t* data, size_t available)
{
    // The length field ends at byte 7, so nothing can be judged before the whole header is there.
    if (available < kRdgHeaderLength)
        return 0;
    const uint32_t length = uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16
        | uint32_t(data[7]) << 24;
    // A bad length is reported as soon as the header is in, without waiting for a body. The upper
    // bound also keeps the later cast to int in range.
    if (length < kRdgHeaderLength || length > kRdgMaximumPacket)
        return -1;
    // With an announced length of 12 and 10 bytes available the answer is 0; once 12 or more are
    // there it is 12, and the rest belongs to the next packet.
    return available >= length ? int(length) : 0;
}

uint16_t rdg_packet_type(const uint8_t* packet)
{
    return uint16_t(packet[0] | packet[1] << 8);
}

std::vector<uint8_t> rdg_write_handshake_request(uint16_t extendedAuth)
{
    std::vector<uint8_t> body;
    body.push_back(1); // version 1.0
    body.push_back(0);
    le16(body, 0); // client version
    le16(body, extendedAuth);
    return packet(PKT_TYPE_HANDSHAKE_REQUEST, body);
}

std::vector<uint8_t> rdg_write_tunnel_create(uint32_t capabilities)
{
    std::vector<uint8_t> body;
    le32(body, capabilities);
    le16(body, 0); // no PAA cookie
    le16(body, 0);
    return packet(PKT_TYPE_TUNNEL_CREATE, body);
}

std::vector<uint8_t> rdg_write_tunnel_auth(const std::u16string& clientName)
{
    std::vector<uint8_t> body;
    le16(body, 0); // no statement of health
    // The length is in bytes and includes the terminator: a two-letter name gives 6.
    le16(body, uint16_t((clientName.size() + 1) * 2));
    appendUtf16z(body, clientName);
    return packet(PKT_TYPE_TUNNEL_AUTH, body);
}

std::vector<uint8_t> rdg_write_channel_create(const std::u16string& host, uint16_t port)
{
    std::vector<uint8_t> body;
    body.push_back(1); // one resource
    body.push_back(0); // no alternates
    le16(body, port);
    le16(body, RDG_PROTOCOL_RDP);
    le16(body, uint16_t((host.size() + 1) * 2));
    appendUtf16z(body, host);
    return packet(PKT_TYPE_CHANNEL_CREATE, body);
}

// Appends straight to out instead of going through packet(), so several data packets can be
// gathered in one buffer without a temporary for each. Three bytes of data make a packet of 8 + 2
// + 3 = 13 bytes, with 13 in the header and 3 in the inner length.
void rdg_write_data(std::vector<uint8_t>& out, const uint8_t* data, size_t length)
{
    le16(out, PKT_TYPE_DATA);
    le16(out, 0);
    le32(out, uint32_t(kRdgHeaderLength + 2 + length));
    le16(out, uint16_t(length));
    out.insert(out.end(), data, data + length);
}

std::vector<uint8_t> rdg_write_keepalive()
{
    return packet(PKT_TYPE_KEEPALIVE, {});
}

// The type comes from the caller because a close request and its response share this body of one
// status word.
std::vector<uint8_t> rdg_write_close_channel(uint16_t type, uint32_t status)
{
    std::vector<uint8_t> body;
    le32(body, status);
    return packet(type, body);
}

bool rdg_read_handshake_response(const uint8_t* packet, size_t length, RdgHandshakeResponse* response)
{
    // An empty placeholder; bodyOf replaces it with a reader over the body once the header has
    // been accepted.
    RdpByteReader r(nullptr, 0);
    if (!bodyOf(packet, length, PKT_TYPE_HANDSHAKE_RESPONSE, r))
        return false;
    *response = {};
    response->errorCode = r.u32();
    // An error code counts only if it was really read, hence the test of ok first. A body too
    // short for it falls through and fails at the final return.
    if (r.ok && response->errorCode != 0)
        return true;
    response->verMajor = r.u8();
    response->verMinor = r.u8();
    response->serverVersion = r.u16();
    response->extendedAuth = r.u16();
    return r.ok;
}

bool rdg_read_tunnel_response(const uint8_t* packet, size_t length, RdgTunnelResponse* response)
{
    RdpByteReader r(nullptr, 0);
    if (!bodyOf(packet, length, PKT_TYPE_TUNNEL_RESPONSE, r))
        return false;
    *response = {};
    response->serverVersion = r.u16();
    response->statusCode = r.u32();
    if (r.ok && response->statusCode != 0)
        return true;
    response->fieldsPresent = r.u16();
    // Two bytes between the flags and the optional fields are read and dropped to keep the reader
    // aligned; the two responses below do the same.
    r.u16();
    if (response->fieldsPresent & HTTP_TUNNEL_RESPONSE_FIELD_TUNNEL_ID)
        response->tunnelId = r.u32();
    if (response->fieldsPresent & HTTP_TUNNEL_RESPONSE_FIELD_CAPS)
        response->capabilities = r.u32();
    // Nothing here is kept, yet it must be stepped over: the consent message follows it, and its
    // length would otherwise be read out of the nonce.
    if (response->fieldsPresent & HTTP_TUNNEL_RESPONSE_FIELD_SOH_REQ) {
        r.take(20); // nonce
        const uint16_t certificateBytes = r.u16();
        r.take(certificateBytes);
    }
    if (response->fieldsPresent & HTTP_TUNNEL_RESPONSE_FIELD_CONSENT_MSG) {
        const uint16_t messageBytes = r.u16();
        // The message is attempted only when its length was read, and a failure here ends the call
        // at once because an odd byte count need not show in r.ok.
        if (r.ok && !readUtf16(r, messageBytes, &response->consentMessage))
            return false;
    }
    return r.ok;
}

bool rdg_read_tunnel_auth_response(const uint8_t* packet, size_t length, RdgTunnelAuthResponse* response)
{
    RdpByteReader r(nullptr, 0);
    if (!bodyOf(packet, length, PKT_TYPE_TUNNEL_AUTH_RESPONSE, r))
        return false;
    *response = {};
    response->errorCode = r.u32();
    if (r.ok && response->errorCode != 0)
        return true;
    response->fieldsPresent = r.u16();
    r.u16();
    if (response->fieldsPresent & HTTP_TUNNEL_AUTH_RESPONSE_FIELD_REDIR_FLAGS)
        response->redirectFlags = r.u32();
    if (response->fieldsPresent & HTTP_TUNNEL_AUTH_RESPONSE_FIELD_IDLE_TIMEOUT)
        response->idleTimeout = r.u32();
    // The last optional field, whose content is not used. Taking it still proves that its
    // announced length lies inside the packet.
    if (response->fieldsPresent & HTTP_TUNNEL_AUTH_RESPONSE_FIELD_SOH_RESPONSE) {
        const uint16_t bytes = r.u16();
        r.take(bytes);
    }
    return r.ok;
}

bool rdg_read_channel_response(const uint8_t* packet, size_t length, RdgChannelResponse* response)
{
    RdpByteReader r(nullptr, 0);
    if (!bodyOf(packet, length, PKT_TYPE_CHANNEL_RESPONSE, r))
        return false;
    *response = {};
    response->errorCode = r.u32();
    if (r.ok && response->errorCode != 0)
        return true;
    response->fieldsPresent = r.u16();
    r.u16();
    if (response->fieldsPresent & HTTP_CHANNEL_RESPONSE_FIELD_CHANNELID)
        response->channelId = r.u32();
    if (response->fieldsPresent & HTTP_CHANNEL_RESPONSE_FIELD_UDPPORT)
        response->udpPort = r.u16();
    // The cookie's flag is the lower bit, but its bytes come after the UDP port. Reading in flag
    // order would take the cookie's length for the port.
    if (response->fieldsPresent & HTTP_CHANNEL_RESPONSE_FIELD_AUTHNCOOKIE) {
        const uint16_t bytes = r.u16();
        r.take(bytes);
    }
    return r.ok;
}

// Hands out a pointer rather than a copy, and writes both results only on success. Bytes of the
// packet beyond the inner count are ignored.
bool rdg_read_data(const uint8_t* packet, size_t length, const uint8_t** data, size_t* dataLength)
{
    RdpByteReader r(nullptr, 0);
    if (!bodyOf(packet, length, PKT_TYPE_DATA, r))
        return false;
    const uint16_t count = r.u16();
    const uint8_t* bytes = r.take(count);
    if (!r.ok)
        return false;
    *data = bytes;
    *dataLength = count;
    return true;
}

bool rdg_read_service_message(const uint8_t* packet, size_t length, std::u16string* message)
{
    RdpByteReader r(nullptr, 0);
    if (!bodyOf(packet, length, PKT_TYPE_SERVICE_MESSAGE, r))
        return false;
    const uint16_t bytes = r.u16();
    return r.ok && readUtf16(r, bytes, message);
}

bool rdg_read_close_status(const uint8_t* packet, size_t length, uint32_t* status)
{
    RdpByteReader r(nullptr, 0);
    // Passing the packet's own type to bodyOf accepts both close packets, and any other type too,
    // so the caller must have chosen by type already. The null and length tests are repeated here
    // because that argument is evaluated before bodyOf can make its own.
    if (packet == nullptr || length < kRdgHeaderLength || !bodyOf(packet, length, rdg_packet_type(packet), r))
        return false;
    *status = r.u32();
    return r.ok;
}

bool rdg_ntlm_challenge(const std::vector<std::string>& values, std::vector<uint8_t>* token)
{
    for (const std::string& listed : values) {
        // A field may list several challenges separated by commas; NTLM's token holds none.
        size_t start = 0;
        // The bound includes size() so that an empty last piece is still visited; after the final
        // piece start becomes size() + 1 and the loop ends. "Negotiate, NTLM abc" gives
        // "Negotiate" and then " NTLM abc".
        while (start <= listed.size()) {
            size_t comma = listed.find(',', start);
            std::string value = listed.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            // Start has to move on before the continue statements below, or a skipped piece would
            // be examined forever.
            start = comma == std::string::npos ? listed.size() + 1 : comma + 1;
            size_t first = value.find_first_not_of(" \t");
            if (first == std::string::npos)
                continue;
            value = value.substr(first);
            size_t end = value.find_first_of(" \t");
            // Without a blank, end is npos and the whole piece is the scheme, as with a bare
            // "NTLM". Scheme names are compared without regard to case.
            std::string scheme = value.substr(0, end);
            for (char& c : scheme)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            if (scheme != "ntlm")
                continue;
            std::string rest = end == std::string::npos ? std::string() : value.substr(end);
            size_t a = rest.find_first_not_of(" \t");
            size_t b = rest.find_last_not_of(" \t");
            rest = a == std::string::npos ? std::string() : rest.substr(a, b - a + 1);
            // The caller's token is touched only once an NTLM entry has been found.
            token->clear();
            if (rest.empty())
                return true;
            uint8_t* bytes = nullptr;
            size_t count = 0;
            // A token that does not decode ends the search; later values are not tried.
            if (!crypto_base64_decode(rest.c_str(), rest.size(), &bytes, &count))
                return false;
            token->assign(bytes, bytes + count);
            std::free(bytes);
            return true;
        }
    }
    return false;
}

bool rdg_is_local_address(const char* host)
{
    if (host == nullptr)
        return false;
    std::string text = host;
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (text == "localhost")
        return true;
    // Strips the brackets of an IPv6 literal such as "[::1]", which inet_pton does not accept.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    in_addr v4 {};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        const uint32_t a = ntohl(v4.s_addr);
        return (a >> 24) == 127 || (a >> 24) == 10 || (a >> 20) == (0xAC10 >> 4) || (a >> 16) == 0xC0A8
            || (a >> 16) == 0xA9FE;
    }
    in6_addr v6 {};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        static const uint8_t kLoopback[16] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };
        const uint8_t* b = v6.s6_addr;
        if (std::memcmp(b, kLoopback, 16) == 0)
            return true;
        // The unique local range fc00::/7 and the link-local range fe80::/10; the masks drop the
        // bits outside each prefix.
        if ((b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80))
            return true;
        // An IPv4 address mapped into IPv6 follows the IPv4 rule.
        static const uint8_t kMapped[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF };
        if (std::memcmp(b, kMapped, 12) == 0) {
            char v4text[INET_ADDRSTRLEN];
            in_addr mapped {};
            std::memcpy(&mapped, b + 12, 4);
            return inet_ntop(AF_INET, &mapped, v4text, sizeof(v4text)) != nullptr && rdg_is_local_address(v4text);
        }
    }
    // Other host names end here; they are not resolved, so a name that points to a private address
    // does not count as local.
    return false;
}

bool rdg_use_gateway(const rdpSettings* settings, const char* host)
{
    if (settings == nullptr || !settings->gatewayEnabled || !settings->gatewayHttpTransport
        || settings->gatewayHostname == nullptr || *settings->gatewayHostname == '\0')
        return false;
    // A null host is not local, so it goes through the gateway even with the bypass on.
    return !(settings->gatewayBypassLocal && rdg_is_local_address(host));
}
