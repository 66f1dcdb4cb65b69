#include "net/NUDPPacket.h"

#include <algorithm>
#include <cstring>

#include "CvShared/core/NData.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/io/NAESCryptor.h"

using namespace NUDPWire;

const uint8_t kNUDPPayloadIV[16]
    = { 0x5a, 0x3e, 0x91, 0xc7, 0xd2, 0x40, 0x6b, 0x8f, 0xe4, 0xa7, 0x1c, 0x39, 0x26, 0xd5, 0x8b, 0x0e };

namespace {

constexpr const char* kTag = "NUDPPacket";
constexpr char kMagic[8] = { 'N', 'U', 'D', 'P', '1', '0', '2', 0 };
constexpr size_t kControlLength = 16;
constexpr size_t kShortControlLength = 12;
constexpr size_t kShiftLength = 5;
constexpr uint32_t kBlockHeader = 3;

bool isControl(uint8_t type)
{
    return type == kNUDPConnect || type == kNUDPAccept || type == kNUDPReject || type == kNUDPDisconnect;
}

bool hasWindow(uint8_t type)
{
    return type == kNUDPConnect || type == kNUDPAccept;
}

// Header length of the types that carry bytes after their fixed fields; 0 for the others.
uint32_t payloadOffset(uint8_t type)
{
    if (type == kNUDPData)
        return kNUDPDataHeader;
    if (NUDPPacket::isMessage(type))
        return kNUDPMessageHeader;
    if (type == kNUDPAck)
        return kNUDPAckHeader;
    return 0;
}

// Writes every field but the payload; gives the payload's offset, or 0 for an unknown type.
size_t writeHeader(const NUDPPacket& record, uint8_t* buffer)
{
    buffer[0] = record.type;
    if (isControl(record.type)) {
        std::memcpy(buffer + 1, kMagic, sizeof kMagic);
        put16(buffer + 9, record.attempt);
        buffer[11] = 0;
        if (!hasWindow(record.type))
            return kShortControlLength;
        put32(buffer + 12, record.window);
        return kControlLength;
    }
    if (record.type == kNUDPShiftSequence) {
        put16(buffer + 1, record.skipTo);
        put16(buffer + 3, record.transmission);
        return kShiftLength;
    }
    uint32_t offset = payloadOffset(record.type);
    if (offset == 0)
        return 0;
    put16(buffer + 1, record.seq);
    put16(buffer + 3, record.transmission);
    if (record.type == kNUDPData) {
        buffer[5] = uint8_t(record.channel);
    } else if (record.type == kNUDPAck) {
        put32(buffer + 5, record.receivedAt);
        put32(buffer + 9, record.sentAt);
        put32(buffer + 13, record.window);
    } else {
        put16(buffer + 5, record.channel);
    }
    return offset;
}

int32_t unknownType(const NUDPPacket& record, size_t* outLength)
{
    NLog(kTag, nullptr, kNLogDebug, "unknown packet type %d", int32_t(record.type));
    *outLength = 1;
    return kNResultFail;
}

} // namespace

int32_t NUDPPacket::packetize(const NUDPPacket& record, uint8_t* buffer, size_t* outLength)
{
    size_t offset = writeHeader(record, buffer);
    if (offset == 0)
        return unknownType(record, outLength);
    uint32_t length = payloadOffset(record.type) != 0 ? record.payloadLength : 0;
    if (length > kNUDPMaxPayload) {
        *outLength = 1;
        return kNResultFail;
    }
    std::memcpy(buffer + offset, record.payload, length);
    *outLength = offset + length;
    return kNResultOK;
}

int32_t NUDPPacket::packetizeEncrypted(
    const NUDPPacket& record, uint8_t* buffer, size_t* outLength, NAESCryptorCBC* cryptor)
{
    bool encrypted
        = cryptor != nullptr && (isMessage(record.type) || (record.type == kNUDPData && record.payloadLength > 0));
    if (!encrypted)
        return packetize(record, buffer, outLength);
    uint32_t length = record.payloadLength;
    if (length > kNUDPMaxPayload) {
        *outLength = 1;
        return kNResultFail;
    }
    size_t offset = writeHeader(record, buffer);
    // The plain block: length, one random byte, the payload, zero padding to whole blocks.
    uint32_t blockLength = (length + kBlockHeader + 15) / 16 * 16;
    uint8_t* block = buffer + offset;
    put16(block, uint16_t(length));
    block[2] = uint8_t(NRandomNumber());
    std::memcpy(block + kBlockHeader, record.payload, length);
    std::memset(block + kBlockHeader + length, 0, blockLength - kBlockHeader - length);
    if (cryptor->resetIV(kNUDPPayloadIV) != kNResultOK || cryptor->encrypt(block, blockLength, nullptr) != kNResultOK) {
        *outLength = 1;
        return kNResultFail;
    }
    *outLength = offset + blockLength;
    return kNResultOK;
}

int32_t NUDPPacket::depacketize(NUDPPacket* record, const uint8_t* bytes, size_t length, uint32_t maxPayload)
{
    if (length < 3)
        return kNResultFail;
    uint8_t type = bytes[0];
    record->type = type;
    record->payloadLength = 0;
    if (maxPayload > kNUDPMaxPayload)
        maxPayload = kNUDPMaxPayload;
    if (isControl(type)) {
        // Only "NUDP" is compared: peers of another protocol version still get an answer.
        size_t expected = hasWindow(type) ? kControlLength : kShortControlLength;
        if (length != expected || std::memcmp(bytes + 1, kMagic, 4) != 0)
            return kNResultFail;
        std::memcpy(record->magic, bytes + 1, sizeof record->magic);
        record->attempt = get16(bytes + 9);
        record->reserved = bytes[11];
        record->window = hasWindow(type) ? get32(bytes + 12) : 0;
        return kNResultOK;
    }
    if (type == kNUDPShiftSequence) {
        if (length != kShiftLength)
            return kNResultFail;
        record->skipTo = get16(bytes + 1);
        record->transmission = get16(bytes + 3);
        return kNResultOK;
    }
    uint32_t offset = payloadOffset(type);
    if (offset == 0) {
        NLog(kTag, nullptr, kNLogDebug, "unknown packet type %d len %d", int32_t(type), int32_t(length - 1));
        return kNResultFail;
    }
    // A datagram too short for its header fails like one too long for the record.
    if (length < offset || length - offset > maxPayload)
        return -12;
    record->seq = get16(bytes + 1);
    record->transmission = get16(bytes + 3);
    if (type == kNUDPData) {
        record->channel = bytes[5];
    } else if (type == kNUDPAck) {
        record->receivedAt = get32(bytes + 5);
        record->sentAt = get32(bytes + 9);
        record->window = get32(bytes + 13);
    } else {
        record->channel = get16(bytes + 5);
    }
    record->payloadLength = uint32_t(length - offset);
    std::memcpy(record->payload, bytes + offset, record->payloadLength);
    return kNResultOK;
}

namespace {

// Decrypts a payload block into out (which may be the block itself): the plain payload's length,
// or -1 for a block that is not whole blocks or whose length field claims more than it holds.
int32_t decryptBlock(
    uint8_t type, const uint8_t* cipher, uint32_t length, uint8_t* out, uint32_t* plainLength, NAESCryptorCBC* cryptor)
{
    auto refuse = [type, length] {
        if (type == kNUDPData)
            NLog(kTag, nullptr, kNLogDebug, "wrong data packet size %d for decrypt, failing", int32_t(length));
        else
            NLog(kTag, nullptr, kNLogDebug, "wrong msg packet size for decrypt, failing");
        return kNResultFail;
    };
    if (length == 0 || length % 16 != 0 || length > kNUDPMaxPayload)
        return refuse();
    uint8_t first[16];
    if (cryptor->resetIV(kNUDPPayloadIV) != kNResultOK || cryptor->decrypt(cipher, 16, first) != kNResultOK)
        return kNResultFail;
    uint32_t plain = get16(first);
    if (plain > length - kBlockHeader)
        return refuse();
    // The later blocks go straight to their place, three bytes ahead; in place they are moved after.
    uint32_t head = std::min<uint32_t>(plain, 16 - kBlockHeader);
    if (length > 16) {
        bool inPlace = out == cipher;
        if (cryptor->decrypt(cipher + 16, length - 16, inPlace ? nullptr : out + head) != kNResultOK)
            return kNResultFail;
        if (inPlace)
            std::memmove(out + head, out + 16, plain - head);
    }
    std::memcpy(out, first + kBlockHeader, head);
    *plainLength = plain;
    return kNResultOK;
}

} // namespace

int32_t NUDPPacket::decrypt(NUDPPacket* record, NAESCryptorCBC* cryptor)
{
    if (!carriesPayload(record->type))
        return kNResultOK;
    return decryptBlock(
        record->type, record->payload, record->payloadLength, record->payload, &record->payloadLength, cryptor);
}

int32_t NUDPPacket::decryptInto(const NUDPPacket& encrypted, NUDPPacket* plain, NAESCryptorCBC* cryptor)
{
    if (!carriesPayload(encrypted.type)) {
        plain->copyFrom(encrypted);
        return kNResultOK;
    }
    std::memcpy(static_cast<void*>(plain), &encrypted, offsetof(NUDPPacket, payload));
    return decryptBlock(
        encrypted.type, encrypted.payload, encrypted.payloadLength, plain->payload, &plain->payloadLength, cryptor);
}

int NUDPPacket::compareSequence(uint16_t a, uint16_t b)
{
    int32_t difference = int32_t(a) - int32_t(b);
    if (difference == 0)
        return 0;
    bool wrapped = difference >= 32767 || difference <= -32767;
    bool after = wrapped ? difference < 0 : difference > 0;
    return after ? 1 : -1;
}

void NUDPPacket::copyFrom(const NUDPPacket& other)
{
    std::memcpy(static_cast<void*>(this), &other, offsetof(NUDPPacket, payload));
    std::memcpy(payload, other.payload, other.payloadLength <= sizeof payload ? other.payloadLength : sizeof payload);
}

std::unique_ptr<NUDPPacket> NUDPPacketPool::take()
{
    if (m_records.empty())
        return std::make_unique<NUDPPacket>();
    auto record = std::move(m_records.back());
    m_records.pop_back();
    return record;
}

void NUDPPacketPool::recycle(std::unique_ptr<NUDPPacket> record)
{
    if (record)
        m_records.push_back(std::move(record));
}
