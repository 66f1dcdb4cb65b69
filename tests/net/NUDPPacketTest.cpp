// The NUDP wire format: every packet type byte-exact, the length and magic rules of parsing, the
// payload encryption and the 16-bit sequence arithmetic.
#include "net/NUDPPacket.h"

#include <gtest/gtest.h>
#include <string>

#include "CvShared/core/NData.h"
#include "CvShared/io/NAESCryptor.h"
#include "NUDPTestSupport.h"

namespace {

// Comparing as hex makes a failed expectation print both datagrams legibly.
std::string hexOf(const uint8_t* bytes, size_t length)
{
    return NData::dataWithBytes(bytes, length)->hexString()->UTF8String();
}

// A null result becomes an empty string, which parse refuses with -1, so a bad literal fails its
// test without a null dereference.
std::string bytesOf(const std::string& hex)
{
    auto data = NData::dataWithHexCString(hex.c_str());
    return data ? data->stdString() : std::string();
}

// Returns depacketize's code unchanged: 0, -1 or -12. The default limit of 1500 is the largest
// payload the tests see accepted; those about the limit itself pass their own.
int32_t parse(NUDPPacket* record, const std::string& bytes, uint32_t maxPayload = 1500)
{
    return NUDPPacket::depacketize(record, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), maxPayload);
}

using nudptest::packet;
using nudptest::payloadOf;

const char kKey[] = "000102030405060708090a0b0c0d0e0f";

// Every call makes a separate object with the same key and IV. CBC carries chaining state from one
// call to the next, so a test that wants independent sender and receiver state takes two. The 128
// is the key size in bits.
NSmartPtr<NAESCryptorCBC> cryptor()
{
    auto key = NData::dataWithHexCString(kKey);
    return NAESCryptorCBC::create(key->bytes(), 128, kNUDPPayloadIV);
}

} // namespace

// The wire strings are written out by hand, so a change in field order, width or byte order fails
// here even when builder and parser change together.
TEST(NUDPPacketTest, EveryTypeHasItsGoldenBytesBothWays)
{
    NUDPPacket connect;
    connect.type = kNUDPConnect;
    connect.attempt = 3;
    connect.window = 1048576;
    NUDPPacket accept = connect;
    accept.type = kNUDPAccept;
    accept.attempt = 0;
    NUDPPacket reject;
    reject.type = kNUDPReject;
    NUDPPacket disconnect;
    disconnect.type = kNUDPDisconnect;
    // An ack carries its ranges as payload, pairs of 16-bit first and last numbers: here 7-9 and
    // 11-11.
    NUDPPacket ack = packet(kNUDPAck, 5, 9, 0, bytesOf("00070009000b000b"));
    ack.receivedAt = 1000;
    ack.sentAt = 1010;
    ack.window = 0x000ffc00;
    NUDPPacket shift;
    shift.type = kNUDPShiftSequence;
    shift.skipTo = 20;
    shift.transmission = 3;
    // Values such as 0x1234 and 0x0102 have unequal bytes, so a swapped byte order would show. The
    // channel takes one byte in data packets and two in message packets, hence the different
    // header lengths of 6 and 7.
    const struct {
        NUDPPacket record;
        const char* wire;
    } cases[] = {
        { connect,
            "004e55445031303200000300"
            "00100000" },
        { accept,
            "014e55445031303200000000"
            "00100000" },
        { reject, "024e55445031303200000000" },
        { disconnect, "054e55445031303200000000" },
        { packet(kNUDPData, 0x1234, 0x0102, 7, "abc"), "031234010207616263" },
        { packet(kNUDPData, 0, 4, 0, ""), "030000000400" },
        { ack, "0400050009000003e8000003f2000ffc0000070009000b000b" },
        { packet(kNUDPMessageFirst, 16, 17, 0x0102, "hi"),
            "06001000110102"
            "6869" },
        { packet(kNUDPMessageMiddle, 16, 17, 0x0102, "hi"),
            "07001000110102"
            "6869" },
        { packet(kNUDPMessageLast, 16, 17, 0x0102, "hi"),
            "08001000110102"
            "6869" },
        { packet(kNUDPMessageWhole, 65535, 65535, 65535, "hi"),
            "09ffffffffffff"
            "6869" },
        { shift, "0a00140003" },
    };
    for (const auto& c : cases) {
        uint8_t buffer[kNUDPMaxDatagram];
        size_t length = 0;
        ASSERT_EQ(NUDPPacket::packetize(c.record, buffer, &length), 0) << c.wire;
        EXPECT_EQ(hexOf(buffer, length), c.wire);

        // The golden bytes are parsed and the result is built again. A field that the parser
        // dropped or misplaced would change the second datagram, so the fields need no comparison
        // one by one.
        NUDPPacket parsed;
        ASSERT_EQ(parse(&parsed, bytesOf(c.wire)), 0) << c.wire;
        uint8_t again[kNUDPMaxDatagram];
        ASSERT_EQ(NUDPPacket::packetize(parsed, again, &length), 0);
        EXPECT_EQ(hexOf(again, length), c.wire);
        EXPECT_EQ(parsed.type, c.record.type);
        EXPECT_EQ(payloadOf(parsed), payloadOf(c.record)) << c.wire;
    }
}

// One record is reused for several parses, so each parse has to overwrite the fields its type
// uses.
TEST(NUDPPacketTest, ParsedFieldsLandInTheRecord)
{
    NUDPPacket record;
    ASSERT_EQ(parse(&record, bytesOf("0400050009000003e8000003f2000ffc0000070009")), 0);
    EXPECT_EQ(record.seq, 5);
    EXPECT_EQ(record.transmission, 9);
    // Times travel as whole milliseconds: 0x3e8 is 1000, read as 1.0 seconds, and 0x3f2 is 1010,
    // read as 1.01.
    EXPECT_DOUBLE_EQ(record.receivedAtSeconds(), 1.0);
    EXPECT_DOUBLE_EQ(record.sentAtSeconds(), 1.01);
    EXPECT_EQ(record.window, 0x000ffc00u);
    // The bytes after the 17-byte ack header, one range of 4 bytes.
    EXPECT_EQ(record.payloadLength, 4u);

    ASSERT_EQ(parse(&record, bytesOf("004e5544503130320000070000100000")), 0);
    EXPECT_EQ(record.attempt, 7);
    EXPECT_EQ(record.window, 1048576u);
    // The length of 8 takes in the literal's terminating zero, which is part of the magic on the
    // wire.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record.magic), 8), std::string("NUDP102", 8));

    ASSERT_EQ(parse(&record, bytesOf("0a00140003")), 0);
    EXPECT_EQ(record.skipTo, 20);
    EXPECT_EQ(record.transmission, 3);

    // The header contains zero bytes, so its length of 7 is given explicitly.
    ASSERT_EQ(parse(&record, std::string("\x09\x00\x07\x00\x01\x00\x05", 7) + std::string(100, 'm')), 0);
    EXPECT_EQ(record.payloadLength, 100u);
    EXPECT_EQ(record.channel, 5);

    // The fraction of a millisecond is cut off, not rounded: 12345.6 becomes 12345.
    record.setReceivedAt(12.3456);
    EXPECT_EQ(record.receivedAt, 12345u);
}

// The result tells which rule failed. Under three bytes, an unknown type, a wrong magic, or a
// wrong size of a fixed-size packet gives -1; a data, ack or message packet that is too short or
// has too much payload gives -12.
TEST(NUDPPacketTest, LengthAndMagicRulesDecideWhatParses)
{
    const std::string connect = bytesOf("004e5544503130320000030000100000");
    const std::string reject = bytesOf("024e55445031303200000000");
    // The minimum of three bytes comes before the rules of the type: "0300" is a data packet by
    // its first byte and still gives -1, while "030000" gives -12. The variable packets are tried
    // on both sides of their smallest size, 6 for data, 17 for an ack and 7 for a message. The
    // magic is not compared in full, as a differing version part still parses.
    const struct {
        const char* what;
        std::string bytes;
        int32_t result;
    } cases[] = {
        { "empty", "", -1 },
        { "two bytes", bytesOf("0300"), -1 },
        { "connect of 16", connect, 0 },
        { "connect of 15", connect.substr(0, 15), -1 },
        { "connect of 17", connect + "x", -1 },
        { "connect of 9", connect.substr(0, 9), -1 },
        { "reject of 12", reject, 0 },
        { "reject of 16", std::string("\x02").append(connect, 1, 15), -1 },
        { "disconnect of 11", std::string("\x05").append(reject, 1, 10), -1 },
        { "other version", bytesOf("024e55445039393900000000"), 0 },
        { "wrong magic", bytesOf("025855445031303200000000"), -1 },
        { "keep-alive of 6", bytesOf("030000000100"), 0 },
        { "data of 5", bytesOf("0300000001"), -12 },
        { "data of 3", bytesOf("030000"), -12 },
        { "data of 6 + 1500", bytesOf("030001000100") + std::string(1500, 'd'), 0 },
        { "data of 6 + 1501", bytesOf("030001000100") + std::string(1501, 'd'), -12 },
        { "ack of 17", bytesOf("0400050009000003e8000003f2000ffc00"), 0 },
        { "ack of 16", bytesOf("0400050009000003e8000003f2000ffc"), -12 },
        { "message of 7", bytesOf("09000100010002"), 0 },
        { "message of 6", bytesOf("090001000100"), -12 },
        { "message of 7 + 1501", bytesOf("09000100010002") + std::string(1501, 'm'), -12 },
        { "shift of 5", bytesOf("0a00140003"), 0 },
        { "shift of 6", bytesOf("0a0014000300"), -1 },
        { "shift of 4", bytesOf("0a001400"), -1 },
        { "type 11", bytesOf("0b00140003"), -1 },
        { "type 255", bytesOf("ff00140003"), -1 },
    };
    for (const auto& c : cases) {
        NUDPPacket record;
        EXPECT_EQ(parse(&record, c.bytes), c.result) << c.what;
        // The type is stored even when the parse fails, provided three bytes arrived, so a caller
        // can still see what kind of packet was refused.
        if (c.bytes.size() >= 3) {
            EXPECT_EQ(record.type, uint8_t(c.bytes[0])) << c.what;
        }
    }
    NUDPPacket record;
    // The limit applies to the payload without its header: 101 bytes against a limit of 100.
    EXPECT_EQ(parse(&record, bytesOf("030001000100") + std::string(101, 'd'), 100), -12);
    // A caller's larger limit never lets a payload past the record's room.
    EXPECT_EQ(parse(&record, bytesOf("030001000100") + std::string(1501, 'd'), 4000), -12);
}

TEST(NUDPPacketTest, PacketizeRefusesUnknownTypesAndOversizedPayloads)
{
    uint8_t buffer[kNUDPMaxDatagram];
    size_t length = 0;
    // Type 11 is the first number past the shift packet's 10.
    NUDPPacket record = packet(11, 1, 1, 0, "x");
    EXPECT_EQ(NUDPPacket::packetize(record, buffer, &length), -1);
    // The output length is not zero after this refusal, so a caller must go by the result and not
    // by the length.
    EXPECT_EQ(length, 1u);
    record = packet(kNUDPData, 1, 1, 0, "");
    // Only the length field is raised; no such payload exists. The size therefore has to be
    // checked before anything is copied out of the record.
    record.payloadLength = kNUDPMaxPayload + 1;
    EXPECT_EQ(NUDPPacket::packetize(record, buffer, &length), -1);
    EXPECT_EQ(NUDPPacket::packetizeEncrypted(record, buffer, &length, cryptor()), -1);
}

// Each datagram is header + payload + 3 rounded up to 16. For 1366 that is 1369, rounded to 1376,
// and a message with 100 bytes gives 7 + 112.
TEST(NUDPPacketTest, EncryptedPayloadsFillWholeBlocksAndDecryptBack)
{
    auto sending = cryptor();
    auto receiving = cryptor();
    const struct {
        uint8_t type;
        size_t payload;
        size_t datagram;
    } cases[] = {
        { kNUDPData, 1, 6 + 16 },
        { kNUDPData, 13, 6 + 16 },
        { kNUDPData, 14, 6 + 32 },
        { kNUDPData, 1366, 6 + 1376 },
        { kNUDPMessageWhole, 100, 7 + 112 },
        { kNUDPMessageFirst, 1360, 7 + 1376 },
    };
    for (const auto& c : cases) {
        std::string plain(c.payload, '\0');
        // The bytes change with their position, so blocks that are shifted or swapped with a
        // neighbour do not compare equal.
        for (size_t i = 0; i < plain.size(); ++i)
            plain[i] = char(i * 7 + 1);
        NUDPPacket record = packet(c.type, 300, 301, 2, plain);
        uint8_t buffer[kNUDPMaxDatagram];
        size_t length = 0;
        ASSERT_EQ(NUDPPacket::packetizeEncrypted(record, buffer, &length, sending), 0);
        EXPECT_EQ(length, c.datagram) << c.payload;
        // Encryption works on the output buffer and leaves the record alone, so the same record
        // can be packetized again.
        EXPECT_EQ(payloadOf(record), plain) << "the record keeps its plain payload";
        NUDPPacket parsed;
        // Parsing does not decrypt. Until decrypt is called the payload is ciphertext, with the
        // length prefix and fill still inside and payloadLength counting whole blocks.
        ASSERT_EQ(NUDPPacket::depacketize(&parsed, buffer, length, 1500), 0);
        EXPECT_EQ(parsed.seq, 300);
        EXPECT_NE(payloadOf(parsed).substr(0, 16), plain.substr(0, 16));
        ASSERT_EQ(NUDPPacket::decrypt(&parsed, receiving), 0) << c.payload;
        EXPECT_EQ(payloadOf(parsed), plain) << c.payload;
    }
}

// An empty data packet and an ack come out the same with or without a key, the ack's ranges
// included.
TEST(NUDPPacketTest, OnlyPayloadPacketsAreEncrypted)
{
    auto key = cryptor();
    NUDPPacket keepAlive = packet(kNUDPData, 0, 4, 0, "");
    NUDPPacket ack = packet(kNUDPAck, 5, 9, 0, bytesOf("00070009"));
    for (const NUDPPacket& record : { keepAlive, ack }) {
        uint8_t plain[kNUDPMaxDatagram], encrypted[kNUDPMaxDatagram];
        size_t plainLength = 0, encryptedLength = 0;
        ASSERT_EQ(NUDPPacket::packetize(record, plain, &plainLength), 0);
        ASSERT_EQ(NUDPPacket::packetizeEncrypted(record, encrypted, &encryptedLength, key), 0);
        EXPECT_EQ(hexOf(plain, plainLength), hexOf(encrypted, encryptedLength));
    }
    NUDPPacket parsedAck = ack;
    // Decrypting an ack succeeds and changes nothing, so its 4 bytes of ranges are not refused for
    // failing to fill a block.
    EXPECT_EQ(NUDPPacket::decrypt(&parsedAck, key), 0);
    EXPECT_EQ(payloadOf(parsedAck), payloadOf(ack));
}

TEST(NUDPPacketTest, MalformedEncryptedPayloadsAreRefused)
{
    auto key = cryptor();
    // Neither 20 nor 17 is a multiple of 16, so there is no whole number of blocks to decrypt.
    NUDPPacket notBlocks = packet(kNUDPData, 1, 1, 0, std::string(20, 'x'));
    EXPECT_EQ(NUDPPacket::decrypt(&notBlocks, key), -1);
    NUDPPacket message = packet(kNUDPMessageWhole, 1, 1, 0, std::string(17, 'x'));
    EXPECT_EQ(NUDPPacket::decrypt(&message, key), -1);

    // A block whose length field claims more than the block holds.
    uint8_t block[16] = { 0, 14 };
    // The same cryptor has been used above, and CBC would chain this block to whatever came
    // before. The IV is set again so that the block decrypts to the intended prefix. encrypt then
    // works in place, and the array holds the ciphertext that becomes the payload.
    ASSERT_EQ(key->resetIV(kNUDPPayloadIV), 0);
    ASSERT_EQ(key->encrypt(block, 16, nullptr), 0);
    NUDPPacket overlong = packet(kNUDPData, 1, 1, 0, std::string(reinterpret_cast<char*>(block), 16));
    EXPECT_EQ(NUDPPacket::decrypt(&overlong, key), -1);

    // 13 is the most a 16-byte block holds.
    uint8_t full[16] = { 0, 13, 0x55, 'a' };
    ASSERT_EQ(key->resetIV(kNUDPPayloadIV), 0);
    ASSERT_EQ(key->encrypt(full, 16, nullptr), 0);
    NUDPPacket fits = packet(kNUDPData, 1, 1, 0, std::string(reinterpret_cast<char*>(full), 16));
    EXPECT_EQ(NUDPPacket::decrypt(&fits, key), 0);
    EXPECT_EQ(fits.payloadLength, 13u);
    EXPECT_EQ(fits.payload[0], 'a');
}

// A plain difference below 32767 compares as usual; from 32767 on the order is reversed. So 32767
// against 1, a difference of 32766, is newer, while 32768 against 1 is older. Swapping the
// arguments flips the sign, as 1 against 32768 shows.
TEST(NUDPPacketTest, SequenceNumbersCompareAcrossTheWrap)
{
    const struct {
        uint16_t a, b;
        int expected;
    } cases[] = {
        { 1, 65535, 1 },
        { 65535, 1, -1 },
        { 40000, 7000, -1 },
        { 7000, 40000, 1 },
        { 32768, 1, -1 },
        { 32767, 1, 1 },
        { 1, 32768, 1 },
        { 0, 0, 0 },
        { 500, 499, 1 },
        { 0, 65535, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(NUDPPacket::compareSequence(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // The steps from the second number forward to the first, modulo 65536: from 65534 through
    // 65535, 0 and 1 to 2 is four.
    EXPECT_EQ(NUDPPacket::forwardDistance(2, 65534), 4);
    EXPECT_EQ(NUDPPacket::forwardDistance(10, 3), 7);
}

// The pool works as a stack: the record recycled last is the next one taken.
TEST(NUDPPacketTest, PoolHandsOutItsLastRecord)
{
    NUDPPacketPool pool;
    auto first = pool.take();
    auto second = pool.take();
    // The address is noted before the move, since the pool owns the record afterwards. Finding it
    // again proves that take reused a stored record.
    NUDPPacket* secondAddress = second.get();
    pool.recycle(std::move(first));
    pool.recycle(std::move(second));
    EXPECT_EQ(pool.count(), 2u);
    EXPECT_EQ(pool.take().get(), secondAddress);
}
