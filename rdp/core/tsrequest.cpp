#include "rdp/core/tsrequest.h"

#include "rdp/core/ber.h"
#include "rdp/core/crypto.h"
#include "rdp/portability/wStream.h"

namespace {

// ---- sizes ----

size_t sizeofContextualInteger(uint32_t value)
{
    size_t integer = ber_sizeof_integer(value);
    return ber_sizeof_contextual_tag(integer) + integer;
}

size_t sizeofContextualOctetString(size_t length)
{
    size_t octets = ber_sizeof_octet_string(length);
    return ber_sizeof_contextual_tag(octets) + octets;
}

// negoTokens: [1] SEQUENCE OF SEQUENCE { [0] OCTET STRING }.
size_t sizeofNegoTokens(size_t length)
{
    size_t token = sizeofContextualOctetString(length);
    size_t sequenceOf = ber_sizeof_sequence(ber_sizeof_sequence(token));
    return ber_sizeof_contextual_tag(sequenceOf) + sequenceOf;
}

size_t sizeofContent(const TSRequest& request, uint32_t peerVersion)
{
    size_t length = sizeofContextualInteger(request.version);
    if (!request.negoToken.empty())
        length += sizeofNegoTokens(request.negoToken.size());
    if (!request.authInfo.empty())
        length += sizeofContextualOctetString(request.authInfo.size());
    if (!request.pubKeyAuth.empty())
        length += sizeofContextualOctetString(request.pubKeyAuth.size());
    if (credssp_ts_request_carries_error_code(request, peerVersion))
        length += sizeofContextualInteger(request.errorCode);
    if (!request.clientNonce.empty())
        length += sizeofContextualOctetString(request.clientNonce.size());
    return length;
}

// ---- writing ----

void writeContextualInteger(wStream* s, uint8_t tag, uint32_t value)
{
    ber_write_contextual_tag(s, tag, ber_sizeof_integer(value), true);
    ber_write_integer(s, value);
}

void writeContextualOctetString(wStream* s, uint8_t tag, const uint8_t* data, size_t length)
{
    ber_write_contextual_tag(s, tag, ber_sizeof_octet_string(length), true);
    ber_write_octet_string(s, data, length);
}

void writeContextualOctetString(wStream* s, uint8_t tag, const std::vector<uint8_t>& bytes)
{
    writeContextualOctetString(s, tag, bytes.data(), bytes.size());
}

void writeNegoTokens(wStream* s, const std::vector<uint8_t>& token)
{
    size_t inner = sizeofContextualOctetString(token.size());
    size_t sequence = ber_sizeof_sequence(inner);
    ber_write_contextual_tag(s, 1, ber_sizeof_sequence(sequence), true);
    ber_write_sequence_tag(s, sequence);
    ber_write_sequence_tag(s, inner);
    writeContextualOctetString(s, 0, token);
}

// ---- reading ----

// The element of length bytes at the position, as a stream of its own (borrowing the bytes); the outer stream
// moves past it. The length was checked against the bytes left when it was read.
wStream takeElement(wStream* s, size_t length)
{
    uint8_t* start = s->pointer();
    s->seek(length);
    return wStream(start, length, false);
}

bool readOctetString(wStream* s, std::vector<uint8_t>& bytes)
{
    size_t length;
    if (!ber_read_octet_string_tag(s, &length))
        return false;
    const uint8_t* data = s->tryTake(length);
    if (data == nullptr)
        return false;
    bytes.assign(data, data + length);
    return true;
}

// [tag] OCTET STRING when the element is there; false only for a malformed one.
bool readOptionalOctetString(wStream* s, uint8_t tag, std::vector<uint8_t>& bytes, bool& present)
{
    size_t length;
    present = ber_read_contextual_tag(s, tag, &length, true);
    if (!present)
        return !s->failed();
    wStream element = takeElement(s, length);
    return readOctetString(&element, bytes);
}

bool readNegoTokens(wStream* s, std::vector<uint8_t>& token)
{
    size_t length;
    if (!ber_read_contextual_tag(s, 1, &length, true))
        return !s->failed();
    wStream element = takeElement(s, length);
    size_t sequenceOf, sequence, tokenLength;
    if (!ber_read_sequence_tag(&element, &sequenceOf) || !ber_read_sequence_tag(&element, &sequence)
        || !ber_read_contextual_tag(&element, 0, &tokenLength, true))
        return false;
    wStream tokenElement = takeElement(&element, tokenLength);
    return readOctetString(&tokenElement, token);
}

bool readContextualInteger(wStream* s, uint8_t tag, uint32_t* value, bool required, bool& present)
{
    size_t length;
    present = ber_read_contextual_tag(s, tag, &length, true);
    if (!present)
        return !required && !s->failed();
    wStream element = takeElement(s, length);
    return ber_read_integer(&element, value);
}

// ---- credentials ----

void writeUTF16(wStream* s, std::u16string_view text)
{
    for (char16_t unit : text)
        s->writeUInt16(uint16_t(unit));
}

size_t sizeofPasswordCredsContent(
    std::u16string_view domainName, std::u16string_view userName, std::u16string_view password)
{
    return sizeofContextualOctetString(domainName.size() * 2) + sizeofContextualOctetString(userName.size() * 2)
        + sizeofContextualOctetString(password.size() * 2);
}

size_t sizeofPasswordCreds(std::u16string_view domainName, std::u16string_view userName, std::u16string_view password)
{
    return ber_sizeof_sequence(sizeofPasswordCredsContent(domainName, userName, password));
}

void writeContextualText(wStream* s, uint8_t tag, std::u16string_view text)
{
    size_t bytes = text.size() * 2;
    ber_write_contextual_tag(s, tag, ber_sizeof_octet_string(bytes), true);
    ber_write_octet_string_tag(s, bytes);
    writeUTF16(s, text);
}

bool readContextualText(wStream* s, uint8_t tag, std::u16string& text)
{
    size_t length, bytes;
    if (!ber_read_contextual_tag(s, tag, &length, true))
        return false;
    wStream element = takeElement(s, length);
    if (!ber_read_octet_string_tag(&element, &bytes) || bytes % 2 != 0)
        return false;
    text.resize(bytes / 2);
    for (char16_t& unit : text)
        unit = char16_t(element.readUInt16());
    return true;
}

void wipe(std::u16string& text)
{
    crypto_cleanse(text.data(), text.size() * sizeof(char16_t));
    text.clear();
}

} // namespace

bool credssp_ts_request_carries_error_code(const TSRequest& request, uint32_t peerVersion)
{
    return request.errorCode != 0 && (peerVersion == 3 || peerVersion == 4 || peerVersion >= 6);
}

size_t credssp_sizeof_ts_request(const TSRequest& request, uint32_t peerVersion)
{
    return ber_sizeof_sequence(sizeofContent(request, peerVersion));
}

void credssp_write_ts_request(wStream* s, const TSRequest& request, uint32_t peerVersion)
{
    ber_write_sequence_tag(s, sizeofContent(request, peerVersion));
    writeContextualInteger(s, 0, request.version);
    if (!request.negoToken.empty())
        writeNegoTokens(s, request.negoToken);
    if (!request.authInfo.empty())
        writeContextualOctetString(s, 2, request.authInfo);
    if (!request.pubKeyAuth.empty())
        writeContextualOctetString(s, 3, request.pubKeyAuth);
    if (credssp_ts_request_carries_error_code(request, peerVersion))
        writeContextualInteger(s, 4, request.errorCode);
    if (!request.clientNonce.empty())
        writeContextualOctetString(s, 5, request.clientNonce);
}

NSmartPtr<wStream> credssp_encode_ts_request(const TSRequest& request, uint32_t peerVersion)
{
    size_t length = credssp_sizeof_ts_request(request, peerVersion);
    auto s = nMake<wStream>(length);
    if (s->capacity() < length)
        return nullptr;
    credssp_write_ts_request(s, request, peerVersion);
    s->setPosition(0);
    return s;
}

bool credssp_read_ts_request(wStream* s, TSRequest& request, uint32_t* peerVersion)
{
    request = TSRequest();
    size_t length;
    if (!ber_read_sequence_tag(s, &length))
        return false;
    wStream body = takeElement(s, length);
    bool present;
    if (!readContextualInteger(&body, 0, &request.version, true, present))
        return false;
    if (*peerVersion == 0)
        *peerVersion = request.version;
    else if (*peerVersion != request.version)
        return false;
    if (!readNegoTokens(&body, request.negoToken) || !readOptionalOctetString(&body, 2, request.authInfo, present)
        || !readOptionalOctetString(&body, 3, request.pubKeyAuth, present))
        return false;
    if (*peerVersion < 3)
        return true;
    if (!readContextualInteger(&body, 4, &request.errorCode, false, present))
        return false;
    if (*peerVersion < 5)
        return true;
    return readOptionalOctetString(&body, 5, request.clientNonce, present);
}

long credssp_ts_request_pdu_length(const uint8_t* bytes, size_t available)
{
    if (available < 2)
        return available == 1 && bytes[0] != 0x30 ? -1 : 0;
    if (bytes[0] != 0x30)
        return -1;
    size_t header, content;
    if (bytes[1] < 0x80) {
        header = 2;
        content = bytes[1];
    } else if (bytes[1] == 0x81) {
        if (available < 3)
            return 0;
        header = 3;
        content = bytes[2];
    } else if (bytes[1] == 0x82) {
        if (available < 4)
            return 0;
        header = 4;
        content = size_t(bytes[2]) << 8 | bytes[3];
    } else {
        return -1;
    }
    if (header + content > kTSRequestMaxLength)
        return -1;
    return long(header + content);
}

TSPasswordCreds::~TSPasswordCreds()
{
    wipe(domainName);
    wipe(userName);
    wipe(password);
}

size_t credssp_sizeof_ts_credentials(
    std::u16string_view domainName, std::u16string_view userName, std::u16string_view password)
{
    size_t credentials = sizeofPasswordCreds(domainName, userName, password);
    return ber_sizeof_sequence(sizeofContextualInteger(1) + sizeofContextualOctetString(credentials));
}

NSmartPtr<wStream> credssp_encode_ts_credentials(
    std::u16string_view domainName, std::u16string_view userName, std::u16string_view password)
{
    size_t length = credssp_sizeof_ts_credentials(domainName, userName, password);
    auto s = nMake<wStream>(length);
    s->setWipeOnFree(true);
    if (s->capacity() < length)
        return nullptr;
    size_t credentials = sizeofPasswordCreds(domainName, userName, password);
    ber_write_sequence_tag(s, sizeofContextualInteger(1) + sizeofContextualOctetString(credentials));
    writeContextualInteger(s, 0, 1);
    ber_write_contextual_tag(s, 1, ber_sizeof_octet_string(credentials), true);
    ber_write_octet_string_tag(s, credentials);
    ber_write_sequence_tag(s, sizeofPasswordCredsContent(domainName, userName, password));
    writeContextualText(s, 0, domainName);
    writeContextualText(s, 1, userName);
    writeContextualText(s, 2, password);
    s->setPosition(0);
    return s;
}

bool credssp_read_ts_credentials(wStream* s, TSPasswordCreds& credentials)
{
    size_t length, octets;
    uint32_t credType;
    bool present;
    if (!ber_read_sequence_tag(s, &length))
        return false;
    wStream body = takeElement(s, length);
    if (!readContextualInteger(&body, 0, &credType, true, present) || credType != 1
        || !ber_read_contextual_tag(&body, 1, &length, true))
        return false;
    wStream element = takeElement(&body, length);
    if (!ber_read_octet_string_tag(&element, &octets))
        return false;
    wStream passwordCreds = takeElement(&element, octets);
    if (!ber_read_sequence_tag(&passwordCreds, &length))
        return false;
    wStream fields = takeElement(&passwordCreds, length);
    return readContextualText(&fields, 0, credentials.domainName)
        && readContextualText(&fields, 1, credentials.userName) && readContextualText(&fields, 2, credentials.password);
}
