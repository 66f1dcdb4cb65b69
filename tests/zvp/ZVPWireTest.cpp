// The own protocol's wire format: golden bytes of the version text and both control framings,
// cutting messages from a buffer, and every control message class through its decoder and encoder.
#include "zvp/wire/ZVPWire.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/core/NDictionary.h"
#include "zvp/wire/ZVPMessage.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the written bytes into a vector, so the result stays valid after the local writer of a
// helper is gone.
Bytes bytesOf(const NWriteByteBuffer& writer)
{
    return Bytes(writer.bytes(), writer.bytes() + writer.length());
}

// Uses EXPECT rather than ASSERT because gtest's fatal checks only work in functions that return
// void. After a failed encode the caller therefore goes on with whatever bytes were written.
Bytes encoded(const ZVPMessage& message)
{
    NWriteByteBuffer writer;
    EXPECT_EQ(message.encode(&writer), 0);
    return bytesOf(writer);
}

// Returns the decoder's status only. Bytes left over after a successful decode do not show here; a
// test that cares has to look at the reader's position itself, as the round trip at the end does.
// The reader points into body, which must outlive the call.
int32_t decodeAll(ZVPMessage& message, const Bytes& body)
{
    NReadByteBuffer reader { body.data(), body.size(), 0 };
    return message.decode(reader);
}

// Builds a complete control message, header and body, from raw body bytes, so tests can frame
// bodies that no message class would write.
Bytes framed(uint32_t type, const Bytes& body, ZVPFraming framing)
{
    NWriteByteBuffer writer;
    EXPECT_EQ(ZVPWire::frameControlBody(type, body.data(), body.size(), framing, &writer), 0);
    return bytesOf(writer);
}

TEST(ZVPWireTest, HelloIsFifteenBytesAndReadersRefuseOtherLengths)
{
    // The explicit length keeps the closing NUL, which is the fifteenth byte on the wire. Building
    // the string from the literal alone would stop before it and give 14 bytes.
    const std::string text("ZVP001.004.000\0", 15);
    EXPECT_EQ(encoded(ZVPMessageHello()), Bytes(text.begin(), text.end()));
    struct Case {
        std::string body;
        int32_t result;
    };
    // One case is accepted and four differ from a valid text in a single respect: a byte too many,
    // the NUL missing, a wrong letter, a wrong separator. Only the short text counts as
    // insufficient data; the other three are plain failures.
    for (const Case& item :
        { Case { std::string("ZVP001.003.007\0", 15), 0 }, Case { std::string("ZVP001.004.000\0\0", 16), kNResultFail },
            Case { std::string("ZVP001.004.000", 14), kNResultInsufficientData },
            Case { std::string("ZVQ001.004.000\0", 15), kNResultFail },
            Case { std::string("ZVP001x004.000\0", 15), kNResultFail } }) {
        ZVPMessageHello hello;
        EXPECT_EQ(decodeAll(hello, Bytes(item.body.begin(), item.body.end())), item.result) << item.body;
        // The accepted text carries 1.3.7 while a default hello encodes 1.4.0, so these values can
        // only have come from the parsed digits.
        if (item.result == 0) {
            EXPECT_EQ(hello.m_major, 1);
            EXPECT_EQ(hello.m_minor, 3);
            EXPECT_EQ(hello.m_patch, 7);
        }
    }
}

TEST(ZVPWireTest, ServersFromVersionOneThreeSpeakTheNewFraming)
{
    // The major number decides before the minor one: 2.0 has the new framing although its minor is
    // below 3, and 0.9 has the legacy one although its minor is above 3.
    EXPECT_FALSE(ZVPWire::usesFraming13(1, 2));
    EXPECT_TRUE(ZVPWire::usesFraming13(1, 3));
    EXPECT_TRUE(ZVPWire::usesFraming13(2, 0));
    EXPECT_FALSE(ZVPWire::usesFraming13(0, 9));
}

TEST(ZVPWireTest, FramingsOfAMessageWithoutBodyAndWithOne)
{
    // In the new framing the length counts the type as well as the body. Both are varints that
    // store a non-negative n as 2n: 0x02 is length 1 and 0x14 is type 10. The legacy header is the
    // type and then the body length alone, two little-endian bytes each.
    EXPECT_EQ(framed(kZVPMessageStart, {}, ZVPFraming::k13), (Bytes { 0x02, 0x14 }));
    EXPECT_EQ(framed(kZVPMessageStart, {}, ZVPFraming::kLegacy), (Bytes { 0x0A, 0x00, 0x00, 0x00 }));
    ZVPMessageOpenConfirm confirm;
    confirm.m_channel = 3;
    confirm.m_status = -1;
    NWriteByteBuffer legacy, modern;
    ASSERT_EQ(ZVPWire::frameControl(kZVPMessageOpenConfirm, &confirm, ZVPFraming::kLegacy, &legacy), 0);
    ASSERT_EQ(ZVPWire::frameControl(kZVPMessageOpenConfirm, &confirm, ZVPFraming::k13, &modern), 0);
    // The body is the same in both framings: channel 3 becomes 0x06 and status -1 becomes 0x01,
    // since a negative n is stored as -2n - 1. Legacy announces 2 body bytes; the new framing
    // announces 3 (0x06), because type 51 (0x66) takes one byte more.
    EXPECT_EQ(bytesOf(legacy), (Bytes { 51, 0, 2, 0, 0x06, 0x01 }));
    EXPECT_EQ(bytesOf(modern), (Bytes { 0x06, 0x66, 0x06, 0x01 }));
}

TEST(ZVPWireTest, CutsWholeMessagesAndKeepsTheRestForLater)
{
    for (ZVPFraming framing : { ZVPFraming::kLegacy, ZVPFraming::k13 }) {
        Bytes stream = framed(kZVPMessageKeepAlive, {}, framing);
        // The body reads as code 4 (0x08), text length 2 (0x04) and the text itself.
        Bytes second = framed(kZVPMessageError, { 0x08, 0x04, 'h', 'i' }, framing);
        stream.insert(stream.end(), second.begin(), second.end() - 2); // one and a half messages
        ZVPWire::ControlCut cut;
        ASSERT_EQ(ZVPWire::cutControl(stream.data(), stream.size(), framing, &cut), 0);
        EXPECT_EQ(cut.type, kZVPMessageKeepAlive);
        EXPECT_EQ(cut.bodyLength, 0u);
        // consumed covers header and body, so adding it to the start pointer leads to the next
        // message.
        const uint64_t rest = stream.size() - cut.consumed;
        // The header of the second message is whole and only two body bytes are absent. The cutter
        // must ask for more data here rather than hand out a short body.
        EXPECT_EQ(ZVPWire::cutControl(stream.data() + cut.consumed, rest, framing, &cut), kNResultIncomplete);
        // The insert may move the vector's storage, so the calls below take stream.data() afresh
        // instead of keeping an earlier pointer.
        stream.insert(stream.end(), second.end() - 2, second.end());
        // Found from the sizes rather than from cut, so the test does not depend on what the
        // incomplete call left in it.
        const uint64_t offset = stream.size() - second.size();
        ASSERT_EQ(ZVPWire::cutControl(stream.data() + offset, second.size(), framing, &cut), 0);
        EXPECT_EQ(cut.type, kZVPMessageError);
        EXPECT_EQ(cut.consumed, second.size());
        ZVPMessageError error;
        // bodyOffset counts from the pointer given to cutControl, not from the start of the
        // stream, hence the added offset.
        NReadByteBuffer reader { stream.data() + offset + cut.bodyOffset, cut.bodyLength, 0 };
        ASSERT_EQ(error.decode(reader), 0);
        EXPECT_EQ(error.m_code, 4);
        EXPECT_STREQ(error.m_message->UTF8String(), "hi");
    }
}

TEST(ZVPWireTest, NewFramingRefusesBadAndOversizedLengthsBeforeWaiting)
{
    ZVPWire::ControlCut cut;
    // A 64-bit varint takes at most ten bytes of seven bits each. Ten bytes that all announce
    // another one can never become valid, while nine could still be completed by a tenth, so only
    // the nine are worth waiting for.
    const Bytes tenContinued(10, 0x80);
    EXPECT_EQ(ZVPWire::cutControl(tenContinued.data(), tenContinued.size(), ZVPFraming::k13, &cut), kNResultFail);
    const Bytes nineContinued(9, 0x80);
    EXPECT_EQ(
        ZVPWire::cutControl(nineContinued.data(), nineContinued.size(), ZVPFraming::k13, &cut), kNResultIncomplete);
    // 1 MiB + 1 announced with nothing after it: refused at once rather than waited for.
    NWriteByteBuffer header;
    (void)header.writeVarint((1 << 20) + 1);
    EXPECT_EQ(ZVPWire::cutControl(header.bytes(), header.length(), ZVPFraming::k13, &cut), kNResultFail);
    // 0x01 decodes to a length of -1. Treated as unsigned it would turn into a huge size, so it
    // has to be refused before any arithmetic with it.
    const Bytes negative = { 0x01, 0x14 };
    EXPECT_EQ(ZVPWire::cutControl(negative.data(), negative.size(), ZVPFraming::k13, &cut), kNResultFail);
    // The announced 3 bytes are all there, so this is not a matter of waiting. The type is 0x10 <<
    // 14 = 262144, halved to 131072, which is more than the 16 bits a legacy header has for it.
    const Bytes hugeType = { 0x06, 0x80, 0x80, 0x10 };
    EXPECT_EQ(ZVPWire::cutControl(hugeType.data(), hugeType.size(), ZVPFraming::k13, &cut), kNResultFail);
}

TEST(ZVPWireTest, AuthResultTakesItsOptionalPartsOnlyWhenPresent)
{
    struct Case {
        Bytes body;
        int32_t result;
        bool token;
        const char* text;
    };
    // Layout: a four-byte result, a flag byte for the token, 64 token bytes if it is set, then a
    // flag byte for the text with a length varint and the characters. 0x06 announces the three
    // characters of "ok!".
    Bytes withToken = { 0, 0, 0, 0, 1 };
    withToken.insert(withToken.end(), 64, 0xAB);
    Bytes withTokenAndText = withToken;
    withTokenAndText.insert(withTokenAndText.end(), { 1, 0x06, 'o', 'k', '!' });
    // The token flag is mandatory, so four bytes are too short, but the body may end right after
    // the token part. A set flag makes its part mandatory: one token byte out of 64 is
    // insufficient data.
    const std::vector<Case> cases = {
        { { 1, 0, 0, 0 }, kNResultInsufficientData, false, nullptr },
        { { 1, 0, 0, 0, 0 }, 0, false, nullptr },
        { { 1, 0, 0, 0, 0, 0 }, 0, false, nullptr },
        { { 0, 0, 0, 0, 1, 0xAB }, kNResultInsufficientData, false, nullptr },
        { withToken, 0, true, nullptr },
        { withTokenAndText, 0, true, "ok!" },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        ZVPMessageAuthResult message;
        EXPECT_EQ(decodeAll(message, cases[i].body), cases[i].result) << i;
        if (cases[i].result != 0)
            continue;
        EXPECT_EQ(bool(message.m_token), cases[i].token) << i;
        // "-" stands for an absent text on both sides, because a std::string must not be built
        // from a null pointer.
        EXPECT_EQ(message.m_text ? std::string(message.m_text->UTF8String()) : std::string("-"),
            cases[i].text ? cases[i].text : "-")
            << i;
    }
}

TEST(ZVPWireTest, DecodersFailCleanlyOnShortOrHostileBodies)
{
    struct Case {
        uint32_t type;
        Bytes body;
        int32_t result;
    };
    // Length varints hold twice their value. The DH parameters give one size for prime and public
    // value together: size 4 needs 8 bytes and finds 5, size 2 needs the 4 that are there. 0x80
    // 0x80 0x08 is 131072 / 2 = 65536, and 0x03 is -2; both overflow. 0x7E announces 63 list
    // entries where one byte follows.
    const std::vector<Case> cases = {
        { kZVPMessageDHParams, { 2, 0, 4, 0, 1, 2, 3, 4, 5 }, kNResultInsufficientData },
        { kZVPMessageDHParams, { 2, 0, 2, 0, 1, 2, 3, 4 }, 0 },
        { kZVPMessageDHResponse, { 0x80, 0x80, 0x08 }, kNResultOverflow }, // 65536
        { kZVPMessageAuthTypes, { 0x08, 1, 2 }, kNResultInsufficientData },
        { kZVPMessageAuthTypes, { 0x03 }, kNResultOverflow },
        { kZVPMessageServerInfo, { 0x02, 'm', 0x00 }, 0 },
        { kZVPMessageServerInfo, { 0x02, 'm', 0x00, 0x7E, 1 }, kNResultInsufficientData },
        { kZVPMessageClientInfo, { 0x00, 0x00, 0x02, 0x04 }, 0 },
        { kZVPMessageError, { 0x08, 0x04, 0xFF, 0xFE }, 0 },
        { kZVPMessageRoundTrip, { 1, 2, 3 }, kNResultInsufficientData },
        { kZVPMessageSessions, { 0x06, 'n', 'o', 'p' }, 0 },
        { kZVPMessageChannelOpen, { 0x02, 0x0A, 'V', 'I' }, kNResultInsufficientData },
    };
    for (const Case& item : cases) {
        NSmartPtr<ZVPMessage> message = ZVPMessageForType(item.type);
        // Fatal, because the next line dereferences the pointer.
        ASSERT_TRUE(message);
        EXPECT_EQ(decodeAll(*message, item.body), item.result) << "type " << item.type;
    }
    ZVPMessageServerInfo info;
    ASSERT_EQ(decodeAll(info, { 0x02, 'm', 0x00 }), 0);
    EXPECT_STREQ(info.m_platform->UTF8String(), "m");
    // A string of length 0 reads back as null, not as an empty string. The two lists after it may
    // be left out of the body altogether and then stay empty.
    EXPECT_FALSE(info.m_platformVersion);
    EXPECT_TRUE(info.m_capabilities.empty() && info.m_acceptedMessages.empty());
    ZVPMessageError error;
    ASSERT_EQ(decodeAll(error, { 0x08, 0x04, 0xFF, 0xFE }), 0);
    EXPECT_FALSE(error.m_message); // no UTF-8: absent, not an error
    ZVPMessageSessions sessions;
    ASSERT_EQ(decodeAll(sessions, { 0x06, 'n', 'o', 'p' }), 0);
    // A session list that cannot be parsed still leaves an array behind, so count() can be called
    // on it.
    EXPECT_EQ(sessions.m_sessions->count(), 0u);
}

TEST(ZVPWireTest, EveryMessageClassReadsBackWhatItWrote)
{
    std::vector<NSmartPtr<ZVPMessage>> messages;
    auto relay = nMake<ZVPMessageRelayRequest>();
    relay->m_inPlace = true;
    relay->m_port = 5900;
    messages.push_back(relay);
    messages.push_back(nMake<ZVPMessageEncryptionRequest>());
    auto types = nMake<ZVPMessageAuthTypes>();
    types->m_types = { 0, 5, 6, 9 };
    messages.push_back(types);
    auto params = nMake<ZVPMessageDHParams>();
    params->m_generator = 2;
    // Prime and public value share one size field in the message, so both are given four bytes.
    params->m_prime = NData::dataWithBytes("\xff\xff\xff\xfb", 4);
    params->m_serverPublic = NData::dataWithBytes("\x01\x02\x03\x04", 4);
    messages.push_back(params);
    auto result = nMake<ZVPMessageAuthResult>();
    result->m_result = 7;
    // The token has no length on the wire and must be exactly 64 bytes.
    result->m_token = NData::dataWithBytes(std::string(64, 't').data(), 64);
    result->m_text = NString::stringWithUTF8String("Zugang verweigert \xE2\x80\x94 bitte erneut");
    messages.push_back(result);
    auto answer = nMake<ZVPMessageDHResponse>();
    // 300 bytes need a two-byte length varint: 600 is written as 0xD8 0x04.
    answer->m_answer = NData::dataWithBytes(std::string(300, 'a').data(), 300);
    messages.push_back(answer);
    auto client = nMake<ZVPMessageClientInfo>();
    client->m_platform = NString::stringWithUTF8String("linux");
    client->m_platformVersion = NString::stringWithUTF8String("6.1.0");
    client->m_capabilities = { 1, 300, -5 };
    messages.push_back(client);
    auto server = nMake<ZVPMessageServerInfo>();
    server->m_platform = NString::stringWithUTF8String("mac");
    // Version and capabilities stay unset, so the accepted messages must still be found behind the
    // empty fields.
    server->m_acceptedMessages = { 61, 62 };
    messages.push_back(server);
    auto sessions = nMake<ZVPMessageSessions>();
    auto session = nMake<NMutableDictionary>();
    // The object comes first and its key second.
    session->setObject(NString::stringWithUTF8String("s-1"), NString::stringWithUTF8String("sessionID"));
    auto list = nMake<NMutableArray>();
    list->addObject(session);
    sessions->m_sessions = list;
    messages.push_back(sessions);
    auto select = nMake<ZVPMessageSessionSelect>();
    select->m_sessionId = NString::stringWithUTF8String("s-1");
    messages.push_back(select);
    auto open = nMake<ZVPMessageChannelOpen>();
    open->m_channel = 4;
    open->m_name = "CLIPBOARD";
    messages.push_back(open);
    auto disconnect = nMake<ZVPMessageDisconnect>();
    disconnect->m_value = -10101;
    messages.push_back(disconnect);
    auto trip = nMake<ZVPMessageRoundTrip>();
    // Above the signed 32-bit maximum, so a sign extension on the way would change the bytes.
    trip->m_value = 0xDEADBEEF;
    trip->m_roundTrip = 12345;
    messages.push_back(trip);
    auto observe = nMake<ZVPMessageNotifyObserve>();
    observe->m_value = 1;
    messages.push_back(observe);
    auto error = nMake<ZVPMessageError>();
    error->m_code = 3;
    error->m_message = NString::stringWithUTF8String("session gone");
    messages.push_back(error);

    for (const auto& message : messages) {
        SCOPED_TRACE(message->className());
        const Bytes first = encoded(*message);
        NSmartPtr<NObject> copy = nullptr;
        NSmartPtr<ZVPMessage> again;
        // Finds the type number by trying them in turn and comparing class names, then decodes
        // into that fresh object. This also proves that ZVPMessageForType can create the class.
        // Numbers without a class give null and are passed over.
        for (uint32_t type = 0; type <= kZVPMessageError && !again; ++type) {
            NSmartPtr<ZVPMessage> candidate = ZVPMessageForType(type);
            if (candidate && std::string(candidate->className()) == message->className())
                again = candidate;
        }
        ASSERT_TRUE(again);
        NReadByteBuffer reader { first.data(), first.size(), 0 };
        ASSERT_EQ(again->decode(reader), 0);
        // The decoder must have used the whole body; otherwise the comparison below could pass
        // with bytes left unread.
        EXPECT_EQ(reader.position, first.size());
        // Comparing encodings works through the base class, without knowing the fields. A field is
        // tested only if it was given a telling value above, so set new fields there.
        EXPECT_EQ(encoded(*again), first);
    }
}

} // namespace
