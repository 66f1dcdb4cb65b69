#include "rdp/core/mcs.h"

#include <cstring>
#include <string>

#include "rdp/core/settings.h"
#include "rdp/portability/wStream.h"

namespace {

using Bytes = std::vector<uint8_t>;

void le16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void le32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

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

Bytes clientData(const rdpSettings* settings, uint32_t selectedProtocol)
{
    Bytes core;
    le32(core, 0x00080004); // RDP 5 and later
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
    le16(core, uint16_t(settings->colorDepth)); // high colour depth
    le16(core, 0x000F); // 24, 16, 15 and 32 bpp supported
    le16(core, 0x0001); // early capability flags: error info PDU supported
    core.resize(core.size() + 64, 0); // digital product id
    core.push_back(0); // connection type
    core.push_back(0); // padding
    le32(core, selectedProtocol);

    Bytes blocks;
    le16(blocks, 0xC001);
    le16(blocks, uint16_t(core.size() + 4));
    blocks.insert(blocks.end(), core.begin(), core.end());
    le16(blocks, 0xC002); // security: 40, 56 and 128-bit RC4 and FIPS
    le16(blocks, 12);
    le32(blocks, 0x1B);
    le32(blocks, 0);
    le16(blocks, 0xC003); // network: no static channels
    le16(blocks, 8);
    le32(blocks, 0);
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

bool readServerBlocks(const uint8_t* data, size_t length, rdpServerSecurityData* security)
{
    auto s = wStream::wStreamWithBuffer(const_cast<uint8_t*>(data), length, false);
    bool sawSecurity = false;
    while (s->remainingLength() >= 4) {
        uint16_t type = 0, blockLength = 0;
        s->tryReadFields(type, blockLength);
        if (blockLength < 4 || size_t(blockLength) - 4 > s->remainingLength())
            return false;
        const size_t end = s->position() + blockLength - 4;
        if (type == 0x0C02) {
            uint32_t method = 0, level = 0, randomLength = 0, certificateLength = 0;
            if (!s->tryReadFields(method, level))
                return false;
            security->encryptionMethod = method;
            security->encryptionLevel = level;
            if (method != 0 || level != 0) {
                if (!s->tryReadFields(randomLength, certificateLength) || randomLength > 256
                    || size_t(randomLength) + certificateLength > end - s->position())
                    return false;
                security->serverRandom.assign(s->pointer(), s->pointer() + randomLength);
                s->seek(randomLength);
                security->serverCertificate.assign(s->pointer(), s->pointer() + certificateLength);
            }
            sawSecurity = true;
        }
        s->setPosition(end);
    }
    return sawSecurity;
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
    s->setPosition(0);
    s->writeUInt8(3);
    s->writeUInt8(0);
    s->writeUInt16BE(uint16_t(length));
    s->writeUInt8(2); // X.224 data
    s->writeUInt8(0xF0);
    s->writeUInt8(0x80);
    s->writeBytes(initial.data(), initial.size());
    s->sealLength();
    return true;
}

bool mcs_read_connect_response(const uint8_t* pdu, size_t length, rdpServerSecurityData* security)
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
        return readServerBlocks(userData + at, blocks, security);
    }
    return false;
}
