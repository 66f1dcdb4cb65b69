// The wire formats of the peer connection set-up: messages, peer information, candidates, the check
// block, punch datagrams and the NAT kinds the discovery tells from two replies.
#include <gtest/gtest.h>
#include <string>

#include "CvShared/core/NNumber.h"
#include "CvShared/io/NRandomStream.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "cloud/zurar/ZVHyperMessage.h"
#include "cloud/zurar/ZVHyperP2P.h"
#include "cloud/zurar/ZVHyperPeerInfo.h"
#include "cloud/zurar/ZVHyperUDP.h"

namespace {

NSmartPtr<NString> str(const char* text)
{
    return NString::stringWithUTF8String(text);
}

NSmartPtr<NAESCryptor> cryptor(const char* key = "0123456789abcdef")
{
    return NAESCryptorECB::create(key, 128);
}

std::string text(const NObject* object)
{
    auto* string = queryInterfaceAs<NString>(object);
    return string ? string->stdString() : std::string("<none>");
}

std::vector<std::string> descriptions(const NArray* array)
{
    std::vector<std::string> result;
    for (uint64_t i = 0; array && i < array->count(); ++i)
        result.push_back(array->objectAtIndex(i)->description()->stdString());
    return result;
}

NSmartPtr<NArray> strings(std::initializer_list<const char*> items)
{
    NSmartPtr<NMutableArray> array = NMutableArray::array();
    for (const char* item : items)
        array->addObject(str(item));
    return array;
}

TEST(ZurarMessageTest, DictionaryFormAndReading)
{
    NSmartPtr<NMutableDictionary> payload = NMutableDictionary::dictionary();
    payload->setObject(str("abc"), str("token"));
    NSmartPtr<NMutableDictionary> form = ZVHyperMessage::request(str("clientinfo"), payload)->dictionary();
    EXPECT_EQ(text(form->objectForKey(str("type"))), "request");
    EXPECT_EQ(text(form->objectForKey(str("message"))), "clientinfo");
    EXPECT_EQ(text(form->objectForKey(str("token"))), "abc");

    // A payload "type" wins over the message's own.
    payload->setObject(str("response"), str("type"));
    EXPECT_EQ(text(ZVHyperMessage::request(str("x"), payload)->dictionary()->objectForKey(str("type"))), "response");
    EXPECT_EQ(ZVHyperMessage::response(str("p2p"), nullptr)->description()->stdString(), "ZVHyperMessage p2p");

    NSmartPtr<NMutableDictionary> received = NMutableDictionary::dictionary();
    received->setObject(str("whatever"), str("type"));
    EXPECT_FALSE(ZVHyperMessage::messageWithDictionary(received)) << "no message name";
    received->setObject(NNumber::numberWithInt(1), str("message"));
    EXPECT_FALSE(ZVHyperMessage::messageWithDictionary(received)) << "a name that is no string";
    received->setObject(str("peerinfo"), str("message"));
    received->setObject(str("1.2.3.4"), str("external_ip"));
    NSmartPtr<ZVHyperMessage> message = ZVHyperMessage::messageWithDictionary(received);
    ASSERT_TRUE(message);
    EXPECT_FALSE(message->isRequest()) << "any type but \"request\" reads as a response";
    EXPECT_EQ(message->name()->stdString(), "peerinfo");
    EXPECT_TRUE(message->dictionary()->isEqual(received)) << "written again, the same dictionary";
    received->setObject(str("request"), str("type"));
    EXPECT_TRUE(ZVHyperMessage::messageWithDictionary(received)->isRequest());
}

TEST(ZurarPeerInfoTest, VersionParsing)
{
    struct Case {
        const char* text;
        int32_t major, minor;
    } cases[] = { { "1.1", 1, 1 }, { "2.7", 2, 7 }, { "1.1.0", 0, 0 }, { "x.y", 0, 0 }, { "3", 0, 0 }, { "", 0, 0 },
        { nullptr, 0, 0 } };
    for (const Case& c : cases) {
        int32_t major = -1, minor = -1;
        ZVHyperPeerInfo::parseVersion(c.text ? str(c.text).get() : nullptr, &major, &minor);
        EXPECT_EQ(major, c.major) << (c.text ? c.text : "null");
        EXPECT_EQ(minor, c.minor) << (c.text ? c.text : "null");
    }
}

TEST(ZurarPeerInfoTest, PeerInfoMessageAndOwnExternalEndpoint)
{
    NSmartPtr<NMutableDictionary> peer = NMutableDictionary::dictionary();
    peer->setObject(str("203.0.113.5"), str("external_ip"));
    peer->setObject(str("not-an-address"), str("internal_ip"));
    peer->setObject(str("AGENT-UID"), str("machineuid"));
    peer->setObject(str("1.1"), str("hyperversion"));
    peer->setObject(strings({ "nudp" }), str("udp_protocols"));
    peer->setObject(NNumber::numberWithInt(3), str("proto")); // wrong type: missing
    peer->setObject(NArray::emptyArray(), str("crypt_methods"));
    NSmartPtr<NMutableDictionary> message = NMutableDictionary::dictionary();
    message->setObject(peer, str("peerinfo"));
    message->setObject(str("198.51.100.9"), str("external_ip"));

    NSmartPtr<ZVHyperPeerInfo> info;
    NSmartPtr<NSocketEndpoint> own;
    ZVHyperPeer::parsePeerInfo(message, info, own);
    ASSERT_TRUE(info);
    EXPECT_FALSE(own) << "external_ip without external_port";
    EXPECT_EQ(info->externalAddress()->stringValue()->stdString(), "203.0.113.5");
    EXPECT_FALSE(info->internalAddress());
    EXPECT_FALSE(info->proto());
    EXPECT_EQ(info->machineUID()->stdString(), "AGENT-UID");
    EXPECT_EQ(info->versionMajor(), 1);
    EXPECT_EQ(info->versionMinor(), 1);
    EXPECT_TRUE(info->supportsNUDP());
    EXPECT_TRUE(info->cryptMethods()) << "an empty list still counts";
    EXPECT_TRUE(ZVHyperPeer::createCryptor(info, NData::dataWithBytes("0123456789abcdef", 16)));

    message->setObject(NNumber::numberWithInt(40001), str("external_port"));
    ZVHyperPeer::parsePeerInfo(message, info, own);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->description()->stdString(), "198.51.100.9:40001");
    message->setObject(str("host.example"), str("external_ip"));
    NSmartPtr<NSocketEndpoint> none;
    ZVHyperPeer::parsePeerInfo(message, info, none);
    EXPECT_FALSE(none) << "an address text that is no numeric address";
}

TEST(ZurarPeerInfoTest, TCPEntryPointPolicy)
{
    struct Case {
        const char* peer;
        const char* own;
        bool crypt;
        bool allowed;
    } cases[] = {
        { "203.0.113.5", "203.0.113.5", false, true }, // same external address
        { "10.1.2.3", "192.168.1.4", false, true }, // both private: over a VPN
        { "fd00::1", "172.16.0.9", false, true }, // private in both families
        { "10.1.2.3", "203.0.113.5", false, false }, // different, no cryptor
        { "10.1.2.3", "203.0.113.5", true, true }, // different, but sealed
        { nullptr, "203.0.113.5", false, false }, // peer's address unknown
        { nullptr, nullptr, true, true }, // only the crypt methods decide
    };
    for (const Case& c : cases) {
        auto info
            = nMake<ZVHyperPeerInfo>(nullptr, c.peer ? NSocketAddress::addressWithString(str(c.peer)).get() : nullptr,
                nullptr, nullptr, nullptr, nullptr, nullptr, c.crypt ? NArray::emptyArray().get() : nullptr);
        NSmartPtr<NSocketEndpoint> own = c.own ? NSocketEndpoint::createWithString(str(c.own), 1) : nullptr;
        EXPECT_EQ(ZVHyperPeer::tcpEntryPointsAllowed(info, own), c.allowed)
            << (c.peer ? c.peer : "-") << " vs " << (c.own ? c.own : "-");
    }
    NSmartPtr<NMutableArray> all
        = ZVHyperPeer::buildCandidates(strings({ "udp://1.2.3.4:5" }), true, strings({ "tcp://1.2.3.4:6" }));
    EXPECT_EQ(descriptions(all), (std::vector<std::string> { "tcp://1.2.3.4:6", "udp://1.2.3.4:5" }));
    EXPECT_EQ(
        ZVHyperPeer::buildCandidates(strings({ "udp://1.2.3.4:5" }), false, strings({ "tcp://1.2.3.4:6" }))->count(),
        1u);
}

TEST(ZurarPeerInfoTest, CandidateParsingTakesNumericHostsOnly)
{
    NSmartPtr<NArray> list
        = strings({ "udp://198.51.100.7:40001?type=local", "tcp://198.51.100.7:5900", "udp://198.51.100.8",
            "udp://peer.example:4000", "udp://[2001:db8::1]:7", "not a url", "udp://198.51.100.9:70000" });
    EXPECT_EQ(descriptions(ZVHyperPeer::endpointsForScheme(list, str("udp"))),
        (std::vector<std::string> { "198.51.100.7:40001", "2001:0db8::0001:7" }));
    EXPECT_EQ(descriptions(ZVHyperPeer::endpointsForScheme(list, str("tcp"))),
        (std::vector<std::string> { "198.51.100.7:5900" }));

    auto bound = NSocketEndpoint::createWithString(str("0.0.0.0"), 4242);
    NSmartPtr<NMutableArray> addresses = NMutableArray::array();
    addresses->addObject(NSocketAddress::addressWithString(str("192.168.7.2")));
    addresses->addObject(NSocketAddress::addressWithString(str("fe80::1")));
    addresses->addObject(NSocketAddress::addressWithString(str("10.0.0.3")));
    EXPECT_EQ(descriptions(ZVHyperPeer::localCandidates(bound, addresses)),
        (std::vector<std::string> { "udp://192.168.7.2:4242?type=local", "udp://10.0.0.3:4242?type=local" }));
    EXPECT_EQ(ZVHyperPeer::localCandidates(nullptr, addresses)->count(), 0u);
    EXPECT_EQ(ZVHyperPeer::candidateString("tcp", NSocketAddress::addressWithString(str("::1")), 80)->stdString(),
        "tcp://::0001:80");
}

TEST(ZurarPeerInfoTest, ClientInformation)
{
    NSmartPtr<NArray> addresses = NArray::arrayWithObjects2(
        NSocketAddress::addressWithString(str("10.0.0.3")), NSocketAddress::addressWithString(str("fe80::1")));
    NSmartPtr<NMutableDictionary> client
        = ZVHyperPeer::clientInfo(str("OWN"), str("PEER"), str("TOKEN"), addresses, true);
    EXPECT_EQ(text(client->objectForKey(str("machineuid"))), "OWN");
    EXPECT_EQ(text(client->objectForKey(str("targetmachineuid"))), "PEER");
    EXPECT_EQ(text(client->objectForKey(str("token"))), "TOKEN");
    EXPECT_EQ(text(client->objectForKey(str("hyperversion"))), "1.1");
    EXPECT_EQ(descriptions(client->arrayForKey(str("internal_addresses"))),
        (std::vector<std::string> { "10.0.0.3", "fe80::0001" }));
    EXPECT_EQ(descriptions(client->arrayForKey(str("crypt_methods"))), (std::vector<std::string> { "aes128_cbc" }));
    EXPECT_EQ(descriptions(client->arrayForKey(str("udp_protocols"))), (std::vector<std::string> { "nudp" }));
    NSmartPtr<NMutableDictionary> agent = ZVHyperPeer::clientInfo(str("OWN"), nullptr, str("T"), nullptr, false);
    EXPECT_FALSE(agent->objectForKey(str("targetmachineuid")));
    EXPECT_FALSE(agent->objectForKey(str("udp_protocols")));
}

TEST(ZurarCheckBlockTest, MadeAndVerified)
{
    NSmartPtr<NAESCryptor> key = cryptor();
    const std::string uid(30, 'u');
    const std::string token(40, 't');
    NSmartPtr<NMutableData> block = ZVHyperPeer::makeCheckBlock(key, str(uid.c_str()), str(token.c_str()));
    ASSERT_TRUE(block);
    ASSERT_EQ(block->length(), 1024u);
    EXPECT_EQ(ZVHyperPeer::verifyCheckBlock(key, block, str(token.c_str()), str(uid.c_str())), 0);

    // The plaintext: L, the property list, then random bytes (two blocks differ only there).
    NSmartPtr<NMutableData> plain = key->decryptData(block);
    const uint32_t length
        = plain->bytes()[0] | plain->bytes()[1] << 8 | plain->bytes()[2] << 16 | plain->bytes()[3] << 24;
    ASSERT_LT(length, 1019u);
    NSmartPtr<NObject> root = NPropertyList::parseBinary(plain->bytes() + 4, length);
    ASSERT_TRUE(queryInterfaceAs<NDictionary>(root.get()));
    NSmartPtr<NMutableData> again
        = key->decryptData(ZVHyperPeer::makeCheckBlock(key, str(uid.c_str()), str(token.c_str())));
    EXPECT_EQ(std::memcmp(plain->bytes(), again->bytes(), 4 + length), 0);
    EXPECT_NE(std::memcmp(plain->bytes() + 4 + length, again->bytes() + 4 + length, 1020 - length), 0);

    std::string other = token;
    other.back() = 's';
    EXPECT_EQ(ZVHyperPeer::verifyCheckBlock(key, block, str(other.c_str()), str(uid.c_str())), -1);
    EXPECT_EQ(ZVHyperPeer::verifyCheckBlock(key, block, str(token.c_str()), str("someone else")), -1);
    EXPECT_EQ(
        ZVHyperPeer::verifyCheckBlock(cryptor("fedcba9876543210"), block, str(token.c_str()), str(uid.c_str())), -1);
    EXPECT_EQ(ZVHyperPeer::verifyCheckBlock(
                  key, NData::dataWithBytes(block->bytes(), 1000), str(token.c_str()), str(uid.c_str())),
        -1)
        << "unaligned";

    // A length past the block, and a missing token against a present one.
    plain->mutableBytes()[0] = 2000 & 0xff;
    plain->mutableBytes()[1] = 2000 >> 8;
    EXPECT_EQ(ZVHyperPeer::verifyCheckBlock(key, key->encryptData(plain), str(token.c_str()), str(uid.c_str())), -1);
    NSmartPtr<NMutableData> noToken = ZVHyperPeer::makeCheckBlock(key, str(uid.c_str()), nullptr);
    EXPECT_EQ(ZVHyperPeer::verifyCheckBlock(key, noToken, str(token.c_str()), str(uid.c_str())), -1);
    EXPECT_EQ(ZVHyperPeer::verifyCheckBlock(key, noToken, nullptr, str(uid.c_str())), 0);
}

TEST(ZurarCheckBlockTest, PropertyListThatDoesNotFitMakesNoBlock)
{
    NSmartPtr<NAESCryptor> key = cryptor();
    // Find the longest UID that still fits, then one more character must fail.
    std::string uid;
    while (ZVHyperPeer::makeCheckBlock(key, str(uid.c_str()), str("t")))
        uid.push_back('u');
    NSmartPtr<NMutableDictionary> fields = NMutableDictionary::dictionary();
    fields->setObject(str(uid.c_str()), str("machine_uid"));
    fields->setObject(str("t"), str("token"));
    EXPECT_GT(NPropertyListWriter::binaryData(fields)->length(), 1019u);
    uid.pop_back();
    fields->setObject(str(uid.c_str()), str("machine_uid"));
    EXPECT_LE(NPropertyListWriter::binaryData(fields)->length(), 1019u);
}

TEST(ZurarPunchDatagramTest, SealedAndPlainLayouts)
{
    NSmartPtr<NRandomStream> random = NRandomStream::create();
    NSmartPtr<NMutableData> plain = ZVHyperP2P::makeDatagram(str("ME"), true, str("TOK"), nullptr, 16, random);
    NSmartPtr<NDictionary> fields = ZVHyperP2P::openDatagram(plain->bytes(), plain->length(), nullptr, 16);
    ASSERT_TRUE(fields);
    EXPECT_EQ(text(fields->objectForKey(str("machine_uid"))), "ME");
    EXPECT_TRUE(fields->boolForKey(str("is_ack")));
    EXPECT_EQ(text(fields->objectForKey(str("token"))), "TOK");
    NSmartPtr<NDictionary> unacked
        = ZVHyperP2P::openDatagram(ZVHyperP2P::makeDatagram(str("ME"), false, nullptr, nullptr, 16, random)->bytes(),
            ZVHyperP2P::makeDatagram(str("ME"), false, nullptr, nullptr, 16, random)->length(), nullptr, 16);
    ASSERT_TRUE(unacked);
    EXPECT_FALSE(unacked->objectForKey(str("is_ack")));
    EXPECT_FALSE(unacked->objectForKey(str("token")));

    // Sealed: 4 + L + 1..16 random bytes, to the next multiple of 16, for every property-list length.
    NSmartPtr<NAESCryptor> key = cryptor();
    for (int n = 0; n < 40; ++n) {
        std::string uid(n, 'm');
        uint64_t listLength = ZVHyperP2P::makeDatagram(str(uid.c_str()), false, nullptr, nullptr, 16, random)->length();
        NSmartPtr<NMutableData> sealed = ZVHyperP2P::makeDatagram(str(uid.c_str()), false, nullptr, key, 16, random);
        uint64_t expected = (4 + listLength + 1 + 15) / 16 * 16;
        EXPECT_EQ(sealed->length(), expected) << "property list of " << listLength;
        NSmartPtr<NDictionary> opened = ZVHyperP2P::openDatagram(sealed->bytes(), sealed->length(), key, 16);
        ASSERT_TRUE(opened);
        EXPECT_EQ(text(opened->objectForKey(str("machine_uid"))), uid);
    }
    NSmartPtr<NMutableData> sealed = ZVHyperP2P::makeDatagram(str("ME"), false, nullptr, key, 16, random);
    sealed->appendBytes("x", 1);
    EXPECT_FALSE(ZVHyperP2P::openDatagram(sealed->bytes(), sealed->length(), key, 16)) << "unaligned";
    EXPECT_FALSE(ZVHyperP2P::openDatagram(sealed->bytes(), 16, cryptor("fedcba9876543210"), 16));
}

TEST(ZurarDiscoveryTest, NATKindsFromTwoReplies)
{
    struct Case {
        const char* a;
        int64_t portA;
        const char* b;
        int64_t portB;
        int32_t kind;
        std::vector<std::string> candidates;
    } cases[] = {
        { "203.0.113.1", 40000, "203.0.113.1", 40000, 1, { "udp://203.0.113.1:40000" } },
        { "203.0.113.1", 40000, "203.0.113.1", 40002, 2,
            { "udp://203.0.113.1:40003", "udp://203.0.113.1:40004", "udp://203.0.113.1:40005" } },
        { "203.0.113.1", 40010, "203.0.113.1", 40008, 3,
            { "udp://203.0.113.1:40007", "udp://203.0.113.1:40006", "udp://203.0.113.1:40005" } },
        { "203.0.113.1", 40000, "203.0.113.1", 40004, 4, { "udp://203.0.113.1:40004", "udp://203.0.113.1:40000" } },
        { "203.0.113.1", 40000, "203.0.113.2", 40000, 5, {} },
    };
    for (const Case& c : cases) {
        NSmartPtr<NMutableArray> candidates = NMutableArray::array();
        EXPECT_EQ(ZVHyperUDP::compareReplies(NSocketAddress::addressWithString(str(c.a)), c.portA,
                      NSocketAddress::addressWithString(str(c.b)), c.portB, candidates),
            c.kind);
        EXPECT_EQ(descriptions(candidates), c.candidates) << "kind " << c.kind;
    }
}

} // namespace
