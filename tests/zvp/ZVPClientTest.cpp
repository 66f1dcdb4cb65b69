// The control client's state table over a scripted source and destination, the Diffie-Hellman answer,
// and the channel module base's reassembly.
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "CvShared/core/NNumber.h"
#include "CvShared/io/NCryptStream.h"
#include "CvShared/io/NDataInputStream.h"
#include "CvShared/io/NDigest.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "tests/zvp/ZVPTestSupport.h"
#include "zvp/wire/ZVPClientAsync.h"
#include "zvp/wire/ZVPClientModule.h"
#include "zvp/wire/ZVPModExp.h"

namespace {

using Sent = std::vector<std::pair<uint32_t, Bytes>>;

// Gives the message body that deliver() passes on beside the type. A failed encode is recorded
// with EXPECT, because ASSERT cannot be used in a function that returns a value, so the bytes
// written so far still go back to the caller.
Bytes encode(const ZVPMessage& message)
{
    NWriteByteBuffer out;
    EXPECT_EQ(message.encode(&out), 0);
    return Bytes(out.bytes(), out.bytes() + out.length());
}

// Walks the bytes frame by frame: a cut gives the type, where the body starts and how many bytes
// the whole frame takes, so the body runs from bodyOffset to consumed. The walk ends at the first
// cut that does not return 0, and what is left is dropped without a failure; a test sees that only
// as a missing message.
Sent cutAll(const Bytes& bytes, ZVPFraming framing)
{
    Sent messages;
    uint64_t offset = 0;
    ZVPWire::ControlCut cut;
    while (offset < bytes.size() && ZVPWire::cutControl(bytes.data() + offset, bytes.size() - offset, framing, &cut) == 0) {
        messages.push_back({ cut.type,
            Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset + cut.bodyOffset),
                bytes.begin() + static_cast<std::ptrdiff_t>(offset + cut.consumed)) });
        offset += cut.consumed;
    }
    return messages;
}

// Supplies the key that encryption starts with. sentEncrypted() spells out the same sixteen bytes,
// so the two must change together. No endpoint or socket is offered, as the fixture hands the
// client its streams directly.
class KeyInfo final : public NObject, public MZVPConnectionInfo {
    N_CLASS_NAME(KeyInfo)
public:
    N_QUERY_INTERFACE(NObject, MZVPConnectionInfo)
    NSmartPtr<NData> keyData() override { return NData::dataWithBytes("0123456789abcdef", 16); }
    int32_t kind() override { return 2; }
    NSmartPtr<NSocketEndpoint> endpoint() override { return nullptr; }
    NSmartPtr<NSocket> createSocket() override { return nullptr; }
};

// Turns client events into lines of text in arrival order, so that a test compares plain values.
// Error codes go to a list of their own, which lets a test require that no error was raised while
// another event was.
struct Recorder : NObject {
    N_CLASS_NAME(Recorder)
    std::vector<std::string> events;
    std::vector<int32_t> errors;
    void onAuthTypes(NArray* types) { events.push_back("auth-types " + std::to_string(types->count())); }
    void onAuthFailed(int32_t result, NString* text, NArray*)
    {
        // A missing text is written as "-"; result 7 with the text "no" becomes "auth-failed 7
        // no".
        events.push_back("auth-failed " + std::to_string(result) + " " + (text ? text->stdString() : "-"));
    }
    void onSessions(NArray* sessions) { events.push_back("sessions " + std::to_string(sessions->count())); }
    void onStarted() { events.push_back("started"); }
    void onError(int32_t code) { errors.push_back(code); }
};

// Holds a started client whose output is collected in memory. Tests feed it through deliver() and
// read the answers with sent(), or with sentEncrypted() once toClientInfoSent() has run. No test
// here puts bytes into the input stream.
struct ClientFixture {
    NSmartPtr<ChunkInput> input = nMake<ChunkInput>();
    NSmartPtr<CollectingOutput> output = nMake<CollectingOutput>();
    NSmartPtr<ZVPTransportDest> destination = nMake<ZVPTransportDest>();
    // Built from the destination, so it has to stay declared after it: members are initialised in
    // declaration order.
    NSmartPtr<ZVPTransportSrc> source = nMake<ZVPTransportSrc>(destination.get());
    NSmartPtr<ZVPClientAsyncImpl> client = nMake<ZVPClientAsyncImpl>();
    NSmartPtr<Recorder> recorder = nMake<Recorder>();
    // Length of the output when encryption begins. It stays 0 until toClientInfoSent() sets it,
    // and sentEncrypted() takes everything behind it as cipher text.
    uint64_t clearBytes = 0;

    explicit ClientFixture(bool withKey = false, bool authFailedListener = false)
    {
        client->setStreams(input.get(), output.get(), withKey ? nMake<KeyInfo>().get() : nullptr);
        client->withEvents([&](ZVPClientAsyncImpl::Events& events) {
            events.authTypes.add(recorder.get(), &Recorder::onAuthTypes);
            // Optional because its presence changes the outcome: without this listener a refused
            // login arrives as a kAuthFailed error instead.
            if (authFailedListener)
                events.authFailed.add(recorder.get(), &Recorder::onAuthFailed);
            events.sessions.add(recorder.get(), &Recorder::onSessions);
            events.started.add(recorder.get(), &Recorder::onStarted);
            events.error.add(recorder.get(), &Recorder::onError);
        });
        // The listeners are in place before this call, so they see whatever the client raises from
        // here on. 101 is the client kind, which comes back as the single byte in message 11. On
        // return the client is already in kHelloSent.
        client->start(101, nullptr, source.get(), destination.get());
    }
    ~ClientFixture()
    {
        client->cancel();
        source->cancel();
        destination->cancel();
    }
    // Calls the client's message handler directly, past the input stream and the framing, so a
    // test can check the effects as soon as the call returns.
    void deliver(uint32_t type, const Bytes& body = {}) { client->onControlMessage(type, body.data(), body.size()); }
    void deliver(uint32_t type, const ZVPMessage& message) { deliver(type, encode(message)); }
    // What the client wrote in clear, cut in the framing given.
    Sent sent(ZVPFraming framing = ZVPFraming::kLegacy)
    {
        // Bytes may still be held in the destination's output stream, so they are pushed through
        // before the collected output is read. The output is not emptied: a second call returns
        // the earlier messages again, followed by the new ones.
        if (auto* flusher = queryInterfaceAs<MOutputStreamFlush>(destination->outputStream().get()))
            (void)flusher->flush();
        return cutAll(output->bytes(), framing);
    }
    std::vector<uint32_t> sentTypes(ZVPFraming framing = ZVPFraming::kLegacy)
    {
        std::vector<uint32_t> types;
        for (const auto& message : sent(framing))
            types.push_back(message.first);
        return types;
    }
    // Takes the client from kHelloSent through the server's hello to a chosen login type. Message
    // 12, the list of types, is left out, as the client takes credentials without having received
    // it. The default type 6 leads to message 13, while type 4 fails the client.
    void toAuthChosen(int32_t type = 6, int32_t minor = 2)
    {
        deliver(1, ZVPMessageHello(1, minor, 0));
        auto credentials = nMake<ZVPClientAuthCredentials>();
        credentials->m_authType = type;
        client->setAuthCredentials(credentials.get());
    }
    // Needs a fixture built with a key, since message 19 is refused without one. A failed ASSERT
    // leaves this function only; the test that called it goes on.
    void toClientInfoSent()
    {
        toAuthChosen();
        ZVPMessageAuthResult ok;
        deliver(16, ok);
        ASSERT_EQ(client->state(), ZVPClientAsyncImpl::kEncryptionRequested);
        (void)sent();
        // The flush in sent() has to come first: clear bytes still buffered would land behind this
        // mark and be decrypted as cipher text. The mark also has to be set before message 19,
        // after which the client writes its first encrypted message.
        clearBytes = output->bytes().size();
        deliver(19, Bytes(5, 0));
        ASSERT_EQ(client->state(), ZVPClientAsyncImpl::kClientInfoSent);
    }
    // What the client wrote after the encryption started, decrypted with the gateway key.
    Sent sentEncrypted()
    {
        if (auto* flusher = queryInterfaceAs<MOutputStreamFlush>(destination->outputStream().get()))
            (void)flusher->flush();
        const Bytes all = output->bytes();
        auto cipher = NDataInputStream::inputStreamWithData(
            NData::dataWithBytes(all.data() + clearBytes, all.size() - clearBytes));
        // A new stream decrypts from the first encrypted byte on each call, so the method can be
        // repeated and gives the whole sequence again.
        auto plain = nMake<NCryptInputStream>(cipher.get());
        EXPECT_EQ(plain->setKey(NData::dataWithBytes("0123456789abcdef", 16).get()), 0);
        Bytes decrypted;
        uint8_t buffer[4096];
        for (;;) {
            uint64_t count = 0;
            const int32_t result = plain->read(buffer, sizeof buffer, &count);
            // The bytes are added before the result is looked at, so a read that returns data
            // together with an error loses none of it.
            decrypted.insert(decrypted.end(), buffer, buffer + count);
            if (result < 0 || count == 0)
                break;
        }
        return cutAll(decrypted, ZVPFraming::kLegacy);
    }
};

TEST(ZVPClientAsyncTest, HandshakeStatesAcceptTheirMessagesAndFailOnOthers)
{
    {
        ClientFixture fixture;
        EXPECT_EQ(fixture.client->state(), ZVPClientAsyncImpl::kHelloSent);
        fixture.deliver(62);
        EXPECT_EQ(fixture.client->state(), ZVPClientAsyncImpl::kHelloSent);
        // The list of login types is valid only after the server's hello, so here it fails the
        // client, whereas message 62 just before it was accepted without a change of state.
        fixture.deliver(12, Bytes { 1, 5 });
        EXPECT_EQ(fixture.client->state(), ZVPClientAsyncImpl::kFailed);
        EXPECT_EQ(fixture.recorder->errors, (std::vector<int32_t> { ZVPClientAsyncImpl::kUnexpectedMessage }));
        EXPECT_TRUE(fixture.client->isCancelled());
        const auto sent = fixture.sent();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].second.size(), 15u);
        EXPECT_EQ(sent[1].first, 61u);
        // Failures after the first are silent.
        fixture.deliver(99);
        EXPECT_EQ(fixture.recorder->errors.size(), 1u);
    }
    struct Case {
        const char* what;
        int32_t minor;
        ZVPFraming framing;
    };
    // Minor version 2 leaves the client on the legacy framing and 3 moves it to k13. The hello is
    // not affected, having gone out before the server's version was known.
    for (const Case& item : { Case { "1.2 keeps legacy", 2, ZVPFraming::kLegacy }, Case { "1.3 switches", 3, ZVPFraming::k13 } }) {
        ClientFixture fixture;
        fixture.deliver(1, ZVPMessageHello(1, item.minor, 9));
        EXPECT_EQ(fixture.client->state(), ZVPClientAsyncImpl::kAuthTypesRequested) << item.what;
        Bytes all = fixture.output->bytes();
        (void)fixture.sent();
        // Read only after sent() has flushed, so that message 11 is certain to be in the collected
        // bytes. The cut made by sent() itself is ignored, because it assumes legacy framing
        // throughout.
        all = fixture.output->bytes();
        // The hello takes 19 bytes in both cases, its 15-byte body and 4 bytes of legacy header.
        // It has to be skipped because one cutAll() call handles a single framing.
        const Bytes afterHello(all.begin() + 19, all.end());
        const Sent request = cutAll(afterHello, item.framing);
        ASSERT_EQ(request.size(), 1u) << item.what;
        // One byte, the client kind: a varint count of 1 (0x02) and 101.
        EXPECT_EQ(request[0], (std::pair<uint32_t, Bytes> { 11, Bytes { 2, 101 } })) << item.what;
        fixture.deliver(62);
        // 4 is the varint for a count of 2, and the types 5 and 6 follow as one byte each. The
        // state stays as it is, since the client now waits for credentials.
        fixture.deliver(12, Bytes { 4, 5, 6 });
        EXPECT_EQ(fixture.client->state(), ZVPClientAsyncImpl::kAuthTypesRequested);
        EXPECT_EQ(fixture.recorder->events, (std::vector<std::string> { "auth-types 2" }));
        // The state is checked ahead of the body: an empty message 14 is reported as unexpected
        // here, not as broken, because no login type has been chosen yet.
        fixture.deliver(14, Bytes {});
        EXPECT_EQ(fixture.recorder->errors, (std::vector<int32_t> { ZVPClientAsyncImpl::kUnexpectedMessage }));
    }
}

TEST(ZVPClientAsyncTest, AuthenticationResultsAndCredentialTypes)
{
    {
        ClientFixture fixture;
        // A type the client cannot answer fails it without an error event and without message 13.
        // No message 61 is written either, unlike after an unexpected message.
        fixture.toAuthChosen(4);
        EXPECT_EQ(fixture.client->state(), ZVPClientAsyncImpl::kFailed);
        EXPECT_TRUE(fixture.recorder->errors.empty());
        EXPECT_EQ(fixture.sentTypes(), (std::vector<uint32_t> { 0, 11 }));
    }
    // The same refusal runs twice. It reaches exactly one of the two events: authFailed if
    // somebody listens to it, otherwise error.
    for (bool listener : { false, true }) {
        ClientFixture fixture(false, listener);
        fixture.toAuthChosen();
        EXPECT_EQ(fixture.sentTypes(), (std::vector<uint32_t> { 0, 11, 13 }));
        ZVPMessageAuthResult refused;
        refused.m_result = 7;
        refused.m_text = NString::stringWithUTF8String("no");
        fixture.deliver(16, refused);
        EXPECT_EQ(fixture.client->state(), ZVPClientAsyncImpl::kFailed);
        if (listener) {
            EXPECT_EQ(fixture.recorder->events.back(), "auth-failed 7 no");
            EXPECT_TRUE(fixture.recorder->errors.empty());
        } else {
            EXPECT_EQ(fixture.recorder->errors, (std::vector<int32_t> { ZVPClientAsyncImpl::kAuthFailed }));
        }
    }
    {
        // Success without any key: message 18 goes out, but message 19 must not start a link in clear.
        ClientFixture fixture;
        fixture.toAuthChosen(0);
        ZVPMessageAuthResult ok;
        ok.m_token = NData::dataWithBytes(std::string(64, 't').data(), 64);
        fixture.deliver(16, ok);
        EXPECT_EQ(fixture.client->state(), ZVPClientAsyncImpl::kEncryptionRequested);
        EXPECT_EQ(fixture.sentTypes().back(), 18u);
        EXPECT_EQ(fixture.client->sessionToken()->length(), 64u);
        // Message 41 belongs after the encryption has started. Before that it is ignored: the
        // state stays, and the single error found below comes from message 19.
        fixture.deliver(41, Bytes { 0, 0 });
        EXPECT_EQ(fixture.client->state(), ZVPClientAsyncImpl::kEncryptionRequested);
        fixture.deliver(19, Bytes(5, 0));
        EXPECT_EQ(fixture.recorder->errors, (std::vector<int32_t> { ZVPClientAsyncImpl::kBrokenMessage }));
    }
    {
        ClientFixture fixture(true);
        fixture.toAuthChosen();
        fixture.deliver(16, ZVPMessageAuthResult());
        // Here a key is present, so the length alone is at fault: 4 bytes are refused where
        // toClientInfoSent() gets through with 5.
        fixture.deliver(19, Bytes(4, 0));
        EXPECT_EQ(fixture.recorder->errors, (std::vector<int32_t> { ZVPClientAsyncImpl::kBrokenMessage }));
    }
}

// Pads with zeros in front to a fixed length. The value must not be longer than length, as the
// unsigned subtraction would wrap round to a huge count.
Bytes bigEndian(const ZVPBigEndian& value, size_t length)
{
    Bytes out(length - value.size(), 0);
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// An odd number of length bytes with its top bit set; primality does not matter to the client.
ZVPBigEndian oddModulus(size_t length, uint8_t seed)
{
    ZVPBigEndian modulus(length);
    for (size_t i = 0; i < length; ++i)
        modulus[i] = static_cast<uint8_t>(seed * 31 + i * 17 + 1);
    modulus[0] |= 0x80;
    modulus[length - 1] |= 1;
    return modulus;
}

TEST(ZVPClientAsyncTest, DiffieHellmanParametersAreCheckedBeforeAnyComputation)
{
    const ZVPBigEndian p = oddModulus(64, 3);
    ZVPBigEndian pMinus1 = p;
    // The modulus is odd, so its last byte is at least 1 and the subtraction needs no borrow from
    // the byte before.
    pMinus1.back() -= 1;
    struct Case {
        const char* what;
        uint16_t generator;
        ZVPBigEndian prime;
        ZVPBigEndian serverPublic;
        bool accepted;
    };
    const Case cases[] = {
        { "good", 2, p, ZVPBigEndian { 5 }, true },
        { "prime of 32 bytes", 2, oddModulus(32, 1), ZVPBigEndian { 5 }, false },
        { "prime of 1025 bytes", 2, oddModulus(1025, 1), ZVPBigEndian { 5 }, false },
        { "generator 1", 1, p, ZVPBigEndian { 5 }, false },
        { "B = 1", 2, p, ZVPBigEndian { 1 }, false },
        { "B = p - 1", 2, p, pMinus1, false },
    };
    for (const Case& item : cases) {
        ClientFixture fixture;
        fixture.toAuthChosen();
        ZVPMessageDHParams parameters;
        parameters.m_generator = item.generator;
        parameters.m_prime = NData::dataWithBytes(item.prime.data(), item.prime.size());
        // The server's value is padded to the size of the prime in each case, so that a refusal
        // comes from the defect the case names and not from a length that does not match.
        const Bytes b = bigEndian(item.serverPublic, item.prime.size());
        parameters.m_serverPublic = NData::dataWithBytes(b.data(), b.size());
        fixture.deliver(14, parameters);
        if (item.accepted) {
            EXPECT_EQ(fixture.sentTypes().back(), 17u) << item.what;
            EXPECT_TRUE(fixture.recorder->errors.empty()) << item.what;
        } else {
            // Message 13 is still the last one, so no answer 17 was written for the refused
            // parameters, and no message 61 either.
            EXPECT_EQ(fixture.sentTypes().back(), 13u) << item.what;
            EXPECT_EQ(fixture.recorder->errors, (std::vector<int32_t> { ZVPClientAsyncImpl::kBrokenMessage })) << item.what;
        }
    }
}

TEST(ZVPClientAsyncTest, TheAnswerCarriesTheCredentialsUnderTheSharedKey)
{
    // With B = g^b for a known b, the test derives the same key and reads the credentials back.
    const ZVPBigEndian p = oddModulus(64, 9);
    const ZVPBigEndian b { 0x12, 0x34, 0x56 };
    ZVPBigEndian B;
    // Raising the client's A to b gives the same value as raising B to the client's own exponent,
    // both being g to the product of the two exponents modulo p. That holds for any modulus, so p
    // need not be prime here.
    ASSERT_EQ(ZVPModExp(ZVPBigEndian { 2 }, b, p, &B), 0);
    ZVPMessageDHParams parameters;
    parameters.m_generator = 2;
    parameters.m_prime = NData::dataWithBytes(p.data(), p.size());
    const Bytes paddedB = bigEndian(B, 64);
    parameters.m_serverPublic = NData::dataWithBytes(paddedB.data(), paddedB.size());
    auto credentials = nMake<ZVPClientAuthCredentials>();
    credentials->m_authType = 6;
    credentials->setCredentials(NString::stringWithUTF8String("ann"), NString::stringWithUTF8String("secret"));
    auto authenticator = nMake<ZVPClientAuthDH2>();
    NSmartPtr<NData> answer;
    ASSERT_EQ(authenticator->answer(parameters, credentials.get(), &answer), 0);
    // The answer is a block of 128 encrypted bytes with the credentials, followed by the client's
    // public value at the 64 bytes of the prime.
    ASSERT_EQ(answer->length(), 128u + 64u);
    const ZVPBigEndian A(answer->bytes() + 128, answer->bytes() + 192);
    ZVPBigEndian K;
    ASSERT_EQ(ZVPModExp(A, b, p, &K), 0);
    Bytes alignedK(64, 0);
    // The shared value is aligned to the front, the reverse of bigEndian(): if it has fewer than
    // 64 bytes, the zeros stand behind it. The digest covers all 64 bytes, so the alignment
    // decides the key whenever the value is short.
    std::copy(K.begin(), K.end(), alignedK.begin());
    uint8_t key[16];
    NMD5::digest(alignedK.data(), alignedK.size(), key);
    EXPECT_EQ(Bytes(key, key + 16), Bytes(authenticator->key()->bytes(), authenticator->key()->bytes() + 16));
    auto cryptor = NAESCryptorECB::create(key, 128);
    Bytes block(128);
    ASSERT_TRUE(cryptor->decrypt(answer->bytes(), 128, block.data()).ok());
    // The strings carry varint lengths, which hold twice the number: 6 stands for the three
    // letters of the name and 12 for the six of the password. Only these first 11 bytes are
    // compared, not the rest of the block.
    const Bytes expected { 6, 'a', 'n', 'n', 12, 's', 'e', 'c', 'r', 'e', 't' };
    EXPECT_EQ(Bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
}

TEST(ZVPClientAsyncTest, AfterEncryptionTheClientExchangesInformationAndChoosesASession)
{
    NSmartPtr<NMutableArray> one = NMutableArray::array();
    auto entry = NMutableDictionary::dictionary();
    entry->setObject(NString::stringWithUTF8String("s1"), NString::stringWithUTF8String("sessionID"));
    one->addObject(entry.get());
    NSmartPtr<NMutableArray> nameless = NMutableArray::array();
    nameless->addObject(NMutableDictionary::dictionary().get());
    NSmartPtr<NMutableArray> none = NMutableArray::array();
    NSmartPtr<NMutableArray> two = NMutableArray::array();
    two->addObject(entry.get());
    two->addObject(entry.get());
    struct Case {
        const char* what;
        std::vector<int64_t> accepted;
        // Borrowed from the smart pointers above, which have to outlive the cases. Null means that
        // message 43 is not delivered at all, while an empty array is delivered as an empty list.
        NArray* sessions;
        std::vector<uint32_t> expected;
        bool pausedForChoice;
    };
    const Case cases[] = {
        { "no session select", { 62 }, nullptr, { 40, 10 }, false },
        { "no sessions", { 42, 44 }, none.get(), { 40, 42, 10 }, false },
        { "one session", { 42, 44 }, one.get(), { 40, 42, 44 }, false },
        { "one without id", { 42, 44 }, nameless.get(), { 40, 42, 10 }, false },
        { "two sessions", { 42, 44 }, two.get(), { 40, 42 }, true },
    };
    for (const Case& item : cases) {
        ClientFixture fixture(true);
        fixture.toClientInfoSent();
        ZVPMessageError error;
        error.m_code = -77;
        error.m_message = NString::stringWithUTF8String("server says");
        // A server error in this state is passed on with its code and text but does not end the
        // connection, so each case carries on from kClientInfoSent.
        fixture.deliver(101, error);
        EXPECT_EQ(fixture.recorder->errors, (std::vector<int32_t> { -77 })) << item.what;
        EXPECT_EQ(fixture.client->errorText()->stdString(), "server says");
        EXPECT_EQ(fixture.client->state(), ZVPClientAsyncImpl::kClientInfoSent);
        ZVPMessageServerInfo info;
        info.m_acceptedMessages = item.accepted;
        fixture.deliver(41, info);
        if (item.sessions != nullptr) {
            ZVPMessageSessions sessions;
            sessions.m_sessions = item.sessions;
            fixture.deliver(43, sessions);
        }
        std::vector<uint32_t> types;
        // Collected before a choice is made below, so the case with two sessions ends at 42 and
        // has no 44 in its list.
        for (const auto& message : fixture.sentEncrypted())
            types.push_back(message.first);
        EXPECT_EQ(types, item.expected) << item.what;
        // With two sessions the client cannot choose by itself. It pauses the source until
        // selectSession() is called, so nothing more is read in the meantime.
        EXPECT_EQ(fixture.source->isPaused(), item.pausedForChoice) << item.what;
        if (item.pausedForChoice) {
            fixture.client->selectSession(NString::stringWithUTF8String("s1"));
            EXPECT_FALSE(fixture.source->isPaused());
            EXPECT_EQ(fixture.client->state(), ZVPClientAsyncImpl::kSessionSelected);
        }
        // Only the cases that selected a session wait for message 45. Those that sent message 10
        // are in kRunning already, and delivering 45 to them would test something else.
        if (fixture.client->state() == ZVPClientAsyncImpl::kSessionSelected)
            fixture.deliver(45, Bytes { 0 });
        EXPECT_EQ(fixture.client->state(), ZVPClientAsyncImpl::kRunning) << item.what;
        EXPECT_EQ(fixture.recorder->events.back(), "started") << item.what;
    }
}

// Records what the module base hands over, and can be made to fail on demand by a message of the
// single byte 0xEE.
class EchoModule final : public ZVPClientModule {
    N_CLASS_NAME(EchoModule)
public:
    N_QUERY_INTERFACE(ZVPClientModule)
    std::vector<Bytes> messages;
    std::vector<std::pair<int64_t, int64_t>> confirms;
    std::vector<int32_t> errors;
    void onOpenConfirm(ZVPTransportDest*, int64_t channel, int64_t status) override { confirms.push_back({ channel, status }); }
    void onChannelOwnerEvent() override { }
    int32_t onMessage(const uint8_t* bytes, uint64_t length) override
    {
        // Copied because the memory may serve another message after the call. The message is noted
        // before the result is chosen, so a failing one is in the list as well.
        messages.push_back(Bytes(bytes, bytes + length));
        return length == 1 && bytes[0] == 0xEE ? -33 : 0;
    }
    void onError(ZVPClientModule*, int32_t code, NString*) { errors.push_back(code); }
};

TEST(ZVPClientAsyncTest, RunningClientKeepsRoundTripsAndConfirmsChannels)
{
    ClientFixture fixture(true);
    fixture.toClientInfoSent();
    // With no accepted messages listed there is no session to ask for, and the client goes
    // straight to kRunning.
    fixture.deliver(41, ZVPMessageServerInfo());
    ASSERT_EQ(fixture.client->state(), ZVPClientAsyncImpl::kRunning);
    ZVPMessageRoundTrip roundTrip;
    roundTrip.m_roundTrip = 4321;
    fixture.deliver(60, roundTrip);
    EXPECT_EQ(fixture.client->roundTripTime(), 4321);
    auto module = nMake<EchoModule>();
    int64_t channel = 0;
    ASSERT_EQ(module->openChannel(fixture.source.get(), fixture.destination.get(), NData::dataWithBytes("INPUT", 5).get(), &channel), 0);
    EXPECT_EQ(channel, 1);
    ZVPMessageOpenConfirm confirm;
    confirm.m_channel = 1;
    confirm.m_status = -5;
    fixture.deliver(51, confirm);
    // No channel 9 was opened. Its confirmation is dropped: the module sees only the one for
    // channel 1, and no error is raised.
    confirm.m_channel = 9;
    fixture.deliver(51, confirm);
    EXPECT_EQ(module->confirms, (std::vector<std::pair<int64_t, int64_t>> { { 1, -5 } }));
    EXPECT_TRUE(fixture.recorder->errors.empty());
    // Once the client runs, a message from the login phase is reported as kNResultFail, not as
    // kUnexpectedMessage as during the handshake.
    fixture.deliver(12, Bytes { 0 });
    EXPECT_EQ(fixture.recorder->errors, (std::vector<int32_t> { kNResultFail }));
}

TEST(ZVPClientModuleTest, ReassemblesMessagesCutAnywhere)
{
    // Channel numbers come from the source, starting at 1, so the test can do without a
    // destination. The data is then given to the module directly.
    auto source = nMake<ZVPTransportSrc>(nullptr);
    auto module = nMake<EchoModule>();
    module->addChannelErrorListener(module.get(), &EchoModule::onError);
    int64_t channel = 0;
    ASSERT_EQ(module->openChannel(source.get(), nullptr, NData::dataWithBytes("VIDEO", 5).get(), &channel), 0);
    EXPECT_EQ(channel, 1);
    auto other = nMake<EchoModule>();
    ASSERT_EQ(other->openChannel(source.get(), nullptr, nullptr, &channel), 0);
    EXPECT_EQ(channel, 2);
    EXPECT_EQ(source->handlerForChannel(1)->m_handler.get(), static_cast<MZVPTransportCallback*>(module.get()));
    // Two messages and an empty one in one delivery; then one split over three.
    const Bytes two { 2, 'a', 0, 4, 'c', 'd' };
    ASSERT_EQ(module->onData(1, two.data(), two.size()), 0);
    EXPECT_EQ(module->messages, (std::vector<Bytes> { { 'a' }, {}, { 'c', 'd' } }));
    // The prefix 0x0A is a length of 5. The three deliveries hold the prefix, then "he", then
    // "llo", so after the second one there are still only the three earlier messages.
    const Bytes big { 0x0A, 'h', 'e', 'l', 'l', 'o' };
    ASSERT_EQ(module->onData(1, big.data(), 1), 0);
    ASSERT_EQ(module->onData(1, big.data() + 1, 2), 0);
    EXPECT_EQ(module->messages.size(), 3u);
    ASSERT_EQ(module->onData(1, big.data() + 3, 3), 0);
    EXPECT_EQ(module->messages.back(), (Bytes { 'h', 'e', 'l', 'l', 'o' }));
    EXPECT_EQ(module->sendMessage("x", 1), kNResultNotReady);
    // A failing message and an announced length past the limit report and drop what is buffered.
    const Bytes failing { 2, 0xEE, 2 };
    EXPECT_EQ(module->onData(1, failing.data(), failing.size()), -33);
    module->setMessageLimit(100);
    // Only the length is sent, without a body: 101 is over the limit of 100 and is refused as soon
    // as the prefix has been read.
    NWriteByteBuffer huge;
    (void)huge.writeVarint(101);
    EXPECT_EQ(module->onData(1, huge.bytes(), huge.length()), kNResultFail);
    EXPECT_EQ(module->errors, (std::vector<int32_t> { -33, kNResultFail }));
    const Bytes after { 2, 'z' };
    ASSERT_EQ(module->onData(1, after.data(), after.size()), 0);
    EXPECT_EQ(module->messages.back(), (Bytes { 'z' }));
    source->cancel();
}

TEST(ZVPClientModuleTest, SameMessagesWhereverTheStreamIsCut)
{
    // Lengths around the one- and two-byte prefixes, a three-byte prefix, and the empty message.
    const std::vector<uint64_t> lengths { 0, 1, 63, 64, 65, 200, 8191, 8192, 70000, 3, 0, 64 };
    std::vector<Bytes> expected;
    NWriteByteBuffer out;
    // A prefix holds twice the length in groups of seven bits. 63 gives 126 and fits one byte, 64
    // gives 128 and needs two; 8191 gives 16382 in two bytes, 8192 gives 16384 in three.
    for (size_t i = 0; i < lengths.size(); ++i) {
        Bytes message(lengths[i]);
        // The content depends on both the message and the position, so bytes that are shifted or
        // come from the wrong message show up in the comparison.
        for (uint64_t j = 0; j < message.size(); ++j)
            message[j] = static_cast<uint8_t>(i * 31 + j * 7);
        (void)out.writeVarint(static_cast<int64_t>(message.size()));
        (void)out.appendBytes(message.data(), message.size());
        expected.push_back(message);
    }
    const Bytes stream(out.bytes(), out.bytes() + out.length());
    struct Case {
        const char* what;
        std::vector<uint64_t> pieces; // repeated until the stream ends
    };
    const std::vector<Case> cases {
        { "whole", { stream.size() } },
        { "bytes", { 1 } },
        { "pairs", { 2 } },
        { "odd", { 3, 7, 1, 64, 5 } },
        { "prefix halves", { 65, 1, 1, 63 } },
        { "large", { 8193, 65535, 2 } },
    };
    for (const auto& item : cases) {
        // A new module for each case, so nothing left over from one way of cutting can help or
        // harm the next. Reassembly works without an opened channel.
        auto module = nMake<EchoModule>();
        module->addChannelErrorListener(module.get(), &EchoModule::onError);
        uint64_t offset = 0;
        for (size_t k = 0; offset < stream.size(); ++k) {
            // The piece sizes are taken in turn, and the last piece is shortened to what is left
            // of the stream.
            const uint64_t piece = std::min<uint64_t>(item.pieces[k % item.pieces.size()], stream.size() - offset);
            ASSERT_EQ(module->onData(1, stream.data() + offset, piece), 0) << item.what << " at " << offset;
            offset += piece;
        }
        EXPECT_EQ(module->messages, expected) << item.what;
        EXPECT_TRUE(module->errors.empty()) << item.what;
    }
}

// Keeps the block of every message gathered from several deliveries, as a decoder that keeps a value in place.
class KeepingModule final : public ZVPClientModule {
    N_CLASS_NAME(KeepingModule)
public:
    N_QUERY_INTERFACE(ZVPClientModule)
    std::vector<NSmartPtr<NData>> kept;
    std::vector<Bytes> copies;
    void onOpenConfirm(ZVPTransportDest*, int64_t, int64_t) override { }
    void onChannelOwnerEvent() override { }
    int32_t onMessage(const uint8_t* bytes, uint64_t length) override
    {
        // The storage is null for a message that lay whole in one delivery. Otherwise it must
        // describe exactly the bytes passed in; a mismatch returns -34, which makes the ASSERT
        // around onData() fail.
        NData* storage = messageStorage();
        if (storage != nullptr && (storage->bytes() != bytes || storage->length() != length))
            return -34;
        // A null is stored as well, so that kept and copies have the same index for a message. The
        // copy is taken at once and shows later whether a kept block was written again.
        kept.push_back(storage);
        copies.push_back(Bytes(bytes, bytes + length));
        return 0;
    }
};

TEST(ZVPClientModuleTest, KeptBlocksAreNeverWrittenAgain)
{
    // Split messages small and long (huge pages), with one in place between them: a kept block holds its own
    // message however many follow; an unkept one may serve the next.
    NWriteByteBuffer out;
    const std::vector<uint64_t> lengths { 300, 5, 300, 5u << 20, 200 };
    for (size_t i = 0; i < lengths.size(); ++i) {
        Bytes message(lengths[i], static_cast<uint8_t>('a' + i));
        (void)out.writeVarint(static_cast<int64_t>(message.size()));
        (void)out.appendBytes(message.data(), message.size());
    }
    auto module = nMake<KeepingModule>();
    // The first message takes bytes 0 to 301 and crosses the cut at 256. The five-byte one lies at
    // 302 to 307, inside the second piece, and the third, at 308 to 609, crosses the cut at 512.
    for (uint64_t offset = 0; offset < out.length(); offset += 256)
        ASSERT_EQ(module->onData(1, out.bytes() + offset, std::min<uint64_t>(256, out.length() - offset)), 0);
    ASSERT_EQ(module->kept.size(), lengths.size());
    for (size_t i = 0; i < lengths.size(); ++i) {
        EXPECT_EQ(module->copies[i].size(), lengths[i]) << i;
        if (!module->kept[i])
            continue;
        EXPECT_EQ(Bytes(module->kept[i]->bytes(), module->kept[i]->bytes() + module->kept[i]->length()),
            module->copies[i]) << i;
    }
    // The five-byte message after a cut one lay whole in the delivery.
    EXPECT_EQ(module->kept[1].get(), nullptr);
    // Both messages have 300 bytes, so the first block would fit the third message exactly. It is
    // still held in kept, so another block has to be used.
    EXPECT_NE(module->kept[0].get(), module->kept[2].get());
}

TEST(ZVPClientModuleTest, PrefixOfTenContinuationBytesFails)
{
    // Ten continuation bytes can end no length: refused at the tenth, whole or a byte at a time, and what
    // follows is read afresh.
    const Bytes endless(10, 0x80);
    const Bytes after { 2, 'z' };
    // Byte by byte, the continuation bytes have to be remembered from one delivery to the next,
    // and the single error expected below shows that the first nine were not refused.
    for (uint64_t piece : { uint64_t(10), uint64_t(1) }) {
        auto module = nMake<EchoModule>();
        module->addChannelErrorListener(module.get(), &EchoModule::onError);
        int32_t last = 0;
        for (uint64_t offset = 0; offset < endless.size(); offset += piece)
            last = module->onData(1, endless.data() + offset, piece);
        EXPECT_EQ(last, kNResultFail) << piece;
        EXPECT_EQ(module->errors, (std::vector<int32_t> { kNResultFail })) << piece;
        ASSERT_EQ(module->onData(1, after.data(), after.size()), 0);
        EXPECT_EQ(module->messages, (std::vector<Bytes> { { 'z' } })) << piece;
    }
}

// Reports channel errors on demand; its own listener, which notes each call and on the first one has another thread
// report while it is still inside.
class ReportingModule final : public ZVPClientModule {
    N_CLASS_NAME(ReportingModule)
public:
    N_QUERY_INTERFACE(ZVPClientModule)
    struct Call {
        int32_t code;
        std::thread::id thread;
        bool overlapped;
    };
    std::vector<Call> calls;
    std::atomic<bool> inside { false };
    void onOpenConfirm(ZVPTransportDest*, int64_t, int64_t) override { }
    void onChannelOwnerEvent() override { }
    int32_t onMessage(const uint8_t*, uint64_t) override { return 0; }
    void report(int32_t code) { reportChannelError(code, static_cast<NString*>(nullptr)); }
    // The flag is set on entry and cleared on exit, so a call that finds it already set is running
    // beside or inside another one. The calls list has no lock and relies on the same rule, that
    // listener calls do not overlap.
    void onError(ZVPClientModule*, int32_t code, NString*)
    {
        const bool overlapped = inside.exchange(true);
        calls.push_back({ code, std::this_thread::get_id(), overlapped });
        // The join happens inside the listener, so a report that waited for the running call to
        // end would block for good. It has to leave its error for the firing thread and return.
        // Only code 1 starts a thread, which keeps report(2) from starting another.
        if (code == 1)
            std::thread([this] { report(2); }).join();
        inside = false;
    }
};

TEST(ZVPClientModuleTest, ErrorsReportedWhileAnotherThreadFiresWaitForIt)
{
    // The channel closed on one thread while the client's own thread fails: the second report is fired after the
    // first, on the thread that fires, never beside it.
    auto module = nMake<ReportingModule>();
    module->addChannelErrorListener(module.get(), &ReportingModule::onError);
    module->report(1);
    // Both calls are complete when report(1) returns, as the thread that fires also delivers what
    // was left for it in the meantime.
    ASSERT_EQ(module->calls.size(), 2u);
    EXPECT_EQ(module->calls[0].code, 1);
    EXPECT_EQ(module->calls[1].code, 2);
    for (const ReportingModule::Call& call : module->calls) {
        EXPECT_FALSE(call.overlapped) << call.code;
        EXPECT_EQ(call.thread, std::this_thread::get_id()) << call.code;
    }
    // Afterwards a report from another thread fires at once there.
    std::thread([&] { module->report(3); }).join();
    // Nothing is firing now, so the new thread delivers its own report. The join before this line
    // makes the list safe to read here.
    ASSERT_EQ(module->calls.size(), 3u);
    EXPECT_NE(module->calls[2].thread, std::this_thread::get_id());
}

} // namespace
