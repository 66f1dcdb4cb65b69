// The INPUT channel through the channel harness: golden bytes, the tagged scheme's rules (defaults,
// unknown fields, missing fields), the client's gating by started and by the server's types, server
// errors, and messages cut anywhere.
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "CvShared/io/NBinaryCoder.h"
#include "tests/zvp/ZVPChannelHarness.h"
#include "zvp/channels/ZVPChannelMessage.h"
#include "zvp/channels/ZVPInputClientImpl.h"
#include "zvp/channels/ZVPInputMessages.h"

namespace {

Bytes encoded(MDataCoding* message)
{
    auto encoder = nMake<NBinaryEncoder>();
    EXPECT_EQ(message->encodeWithEncoder(encoder.get()), 0);
    NMutableData* data = encoder->buffer();
    return Bytes(data->bytes(), data->bytes() + data->length());
}

// Decodes the body as the handler does (type first, then the message) into the given message.
int32_t decodeInto(const Bytes& body, MDataCoding* message, uint8_t* type = nullptr)
{
    NBinaryDecoder decoder;
    uint8_t kind = 0;
    if (int32_t result = ZVPScheme::readType(&decoder, body.data(), body.size(), &kind); result < 0)
        return result;
    if (type)
        *type = kind;
    return message->decodeWithDecoder(&decoder);
}

std::vector<int64_t> fieldNumbers(const Bytes& body)
{
    NBinaryDecoder decoder;
    EXPECT_EQ(decoder.scanFields(body.data(), body.size()), 0);
    std::vector<int64_t> numbers;
    for (uint64_t i = 0; i < decoder.fieldCount(); ++i)
        numbers.push_back(decoder.fieldNumberAtIndex(i));
    return numbers;
}

Bytes serverCaps(bool flag1, std::vector<std::string> shortcuts, std::vector<int64_t> types, int flag4 = -1)
{
    auto encoder = nMake<NBinaryEncoder>();
    (void)encoder->encodeUInt8(kZVPInputServerCaps, 0);
    (void)encoder->encodeUInt8(flag1 ? 1 : 0, 1);
    for (const auto& name : shortcuts)
        (void)encoder->encodeString(NString::stringWithUTF8String(name.c_str()).get(), 2);
    for (int64_t type : types)
        (void)encoder->encodeLong(type, 3);
    if (flag4 >= 0)
        (void)encoder->encodeUInt8(static_cast<uint8_t>(flag4), 4);
    NMutableData* data = encoder->buffer();
    return Bytes(data->bytes(), data->bytes() + data->length());
}

Bytes errorMessage(uint32_t code, const char* text)
{
    ZVPInputMessageError error;
    error.m_code = code;
    error.m_text = text ? NString::stringWithUTF8String(text) : nullptr;
    return encoded(&error);
}

struct Failure {
    int32_t code;
    std::string text;
    bool hasText;
};

class Observer final : public NObject {
    N_CLASS_NAME(Observer)
public:
    N_QUERY_INTERFACE(NObject)
    void onReady(ZVPInputClient*) { ++readyCount; }
    void onFailed(ZVPInputClient*, int32_t code, NString* text)
    {
        failures.push_back({ code, text ? text->stdString() : std::string(), text != nullptr });
    }
    int readyCount = 0;
    std::vector<Failure> failures;
};

class InputClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        client = nMake<ZVPInputClientImpl>();
        observer = nMake<Observer>();
        client->ready.add(observer.get(), &Observer::onReady);
        client->failed.add(observer.get(), &Observer::onFailed);
        ASSERT_EQ(client->start(harness.source.get(), harness.destination.get()), 0);
        channel = harness.lastOpenedChannel();
    }
    void TearDown() override { client->stop(); }
    void open()
    {
        ASSERT_TRUE(harness.confirm(channel, 0));
        ASSERT_TRUE(harness.channel(channel)->waitForMessages(1));
    }
    void startWith(const Bytes& caps)
    {
        open();
        ASSERT_EQ(harness.deliverMessage(channel, caps), 0);
        ASSERT_TRUE(client->isStarted());
    }
    std::vector<Bytes> sent() { return harness.channel(channel)->messages(); }

    ZVPChannelHarness harness;
    NSmartPtr<ZVPInputClientImpl> client;
    NSmartPtr<Observer> observer;
    int64_t channel = -1;
};

TEST(InputMessageTest, ClientCapsIsTheTypeAlone)
{
    ZVPInputMessageClientCaps caps;
    EXPECT_EQ(encoded(&caps), (Bytes { 0x00, 0x00 }));
}

TEST(InputMessageTest, ServerCapsDefaultsWhenOptionalFieldsAreAbsent)
{
    ZVPInputMessageServerCaps caps;
    caps.m_types = { 99 };
    caps.m_flag4 = false;
    ASSERT_EQ(decodeInto(serverCaps(true, {}, {}), &caps), 0);
    EXPECT_TRUE(caps.m_flag1);
    EXPECT_TRUE(caps.m_flag4);
    EXPECT_TRUE(caps.m_types.empty());
    ASSERT_TRUE(caps.m_shortcuts);
    EXPECT_EQ(caps.m_shortcuts->count(), 0u);
    ASSERT_EQ(decodeInto(serverCaps(false, { "copy", "paste", "undo" }, { 12, 14, 13 }, 0), &caps), 0);
    EXPECT_FALSE(caps.m_flag4);
    EXPECT_EQ(caps.m_types, (std::vector<int64_t> { 12, 14, 13 }));
    ASSERT_EQ(caps.m_shortcuts->count(), 3u);
    EXPECT_EQ(queryInterfaceAs<NString>(caps.m_shortcuts->objectAtIndex(2).get())->stdString(), "undo");
}

TEST(InputMessageTest, EmptyArraysAreAbsentAndThreeElementsAreThreeOccurrences)
{
    ZVPInputMessageServerCaps caps;
    EXPECT_EQ(fieldNumbers(encoded(&caps)), (std::vector<int64_t> { 0, 1, 4 }));
    caps.m_types = { 3, 1, 2 };
    const Bytes body = encoded(&caps);
    EXPECT_EQ(fieldNumbers(body), (std::vector<int64_t> { 0, 1, 3, 3, 3, 4 }));
    ZVPInputMessageServerCaps back;
    ASSERT_EQ(decodeInto(body, &back), 0);
    EXPECT_EQ(back.m_types, (std::vector<int64_t> { 3, 1, 2 }));
}

TEST(InputMessageTest, UnknownFieldsAreSkippedAndMissingRequiredFieldsFail)
{
    ZVPInputMessageMouse mouse;
    mouse.m_time = 7.5;
    mouse.m_x = 100.25;
    mouse.m_y = 50;
    mouse.m_buttons = 5;
    mouse.m_flag = true;
    mouse.m_dx = -3;
    mouse.m_dy = 4;
    Bytes body = encoded(&mouse);
    auto extra = nMake<NBinaryEncoder>();
    (void)extra->encodeString(NSTR("later"), 40);
    body.insert(body.end(), extra->buffer()->bytes(), extra->buffer()->bytes() + extra->buffer()->length());
    ZVPInputMessageMouse back;
    ASSERT_EQ(decodeInto(body, &back), 0);
    EXPECT_EQ(back.m_time, 7.5);
    EXPECT_EQ(back.m_x, 100.25);
    EXPECT_EQ(back.m_buttons, 5u);
    EXPECT_TRUE(back.m_flag);
    EXPECT_EQ(back.m_dy, 4);

    // Without field 7: -9, the members read before it keep their new values.
    auto cut = nMake<NBinaryEncoder>();
    (void)cut->encodeUInt8(kZVPInputMouse, 0);
    (void)cut->encodeDouble(1.0, 1);
    (void)cut->encodeFloat(2, 2);
    (void)cut->encodeFloat(3, 3);
    (void)cut->encodeUInt32(1, 4);
    (void)cut->encodeUInt8(0, 5);
    (void)cut->encodeFloat(4, 6);
    ZVPInputMessageMouse partial;
    EXPECT_EQ(decodeInto(Bytes(cut->buffer()->bytes(), cut->buffer()->bytes() + cut->buffer()->length()), &partial),
        kNResultNotFound);
    EXPECT_EQ(partial.m_dx, 4);

    // A required field of another wire type is missing too.
    auto wrong = nMake<NBinaryEncoder>();
    (void)wrong->encodeUInt8(kZVPInputSetDisplay, 0);
    (void)wrong->encodeString(NSTR("1"), 1);
    ZVPInputMessageSetDisplay display;
    EXPECT_EQ(
        decodeInto(Bytes(wrong->buffer()->bytes(), wrong->buffer()->bytes() + wrong->buffer()->length()), &display),
        kNResultNotFound);
}

TEST(InputMessageTest, KeyboardFromTheClientHasNoCharactersAndReadsThemAsNull)
{
    ZVPInputMessageKeyboard key;
    key.m_time = 2;
    key.m_keysym = 0xff0d;
    key.m_down = true;
    const Bytes body = encoded(&key);
    EXPECT_EQ(fieldNumbers(body), (std::vector<int64_t> { 0, 1, 2, 4 }));
    ZVPInputMessageKeyboard back;
    ASSERT_EQ(decodeInto(body, &back), 0);
    EXPECT_FALSE(back.m_characters);
    EXPECT_EQ(back.m_keysym, 0xff0d);
    EXPECT_TRUE(back.m_down);
}

TEST(InputMessageTest, TabletFieldsFollowTheFlags)
{
    struct Case {
        uint32_t flags;
        std::vector<int64_t> fields;
    };
    const Case points[] = {
        { 0, { 0, 1, 2, 3, 4, 5, 6, 7, 8 } },
        { 1, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 14, 15 } },
        { 8 | 16, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 } },
        { 2 | 4 | 32 | 64 | 256, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 16, 17, 18, 19 } },
    };
    for (const Case& c : points) {
        ZVPInputMessageTabletPoint point;
        point.m_event.capabilities = c.flags;
        point.m_event.absoluteX = -7;
        point.m_event.vendor3 = -2;
        point.m_event.deviceID = 0xF000000000000001ull;
        const Bytes body = encoded(&point);
        EXPECT_EQ(fieldNumbers(body), c.fields) << c.flags;
        ZVPInputMessageTabletPoint back;
        ASSERT_EQ(decodeInto(body, &back), 0);
        EXPECT_EQ(back.m_event.deviceID, 0xF000000000000001ull);
        EXPECT_EQ(back.m_event.absoluteX, (c.flags & 1) ? -7 : 0);
    }
    const Case proximities[] = {
        { 0, { 0, 1, 2, 3, 4, 5 } },
        { 8, { 0, 1, 2, 3, 4, 5, 10, 11 } },
        { 128 | 1, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 } },
        { 256, { 0, 1, 2, 3, 4, 5, 12, 13, 14, 15, 16, 17, 18 } },
    };
    for (const Case& c : proximities) {
        ZVPInputMessageTabletProximity proximity;
        proximity.m_event.capabilities = c.flags;
        proximity.m_event.uniqueID = 77;
        EXPECT_EQ(fieldNumbers(encoded(&proximity)), c.fields) << c.flags;
    }
}

TEST(InputMessageTest, TabletOptionalFieldsAreReadWhateverTheFlagsSay)
{
    auto encoder = nMake<NBinaryEncoder>();
    ZVPInputMessageTabletProximity proximity;
    proximity.m_event.capabilities = 0;
    Bytes body = encoded(&proximity);
    (void)encoder->encodeInt32(42, 8);
    body.insert(body.end(), encoder->buffer()->bytes(), encoder->buffer()->bytes() + encoder->buffer()->length());
    ZVPInputMessageTabletProximity back;
    ASSERT_EQ(decodeInto(body, &back), 0);
    EXPECT_EQ(back.m_event.absoluteX, 42);
}

TEST_F(InputClientTest, OpensInputAtPriorityNineAndSendsClientCaps)
{
    const auto opens = harness.transport->opens();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].second, "INPUT");
    EXPECT_EQ(channel, 1);
    open();
    EXPECT_EQ(harness.channel(channel)->bytes(), (Bytes { 0x04, 0x00, 0x00 }));
    EXPECT_EQ(harness.channel(channel)->priority(), 9);
}

TEST_F(InputClientTest, RefusesInputBeforeServerCapsAndAfterStop)
{
    open();
    EXPECT_EQ(client->sendMouse(0, 0, 1, 2, 3, 0, 0), kNResultNotReady);
    EXPECT_EQ(client->sendKeyboard(65, true, 1), kNResultNotReady);
    EXPECT_EQ(client->sendShortcut(NSTR("copy")), kNResultNotReady);
    EXPECT_EQ(client->sendWheel(0, 1, 2, 3, 1, 1), kNResultNotReady);
    EXPECT_FALSE(client->serverShortcuts());
    EXPECT_EQ(sent().size(), 1u);

    ASSERT_EQ(harness.deliverMessage(channel, serverCaps(true, { "copy" }, {})), 0);
    EXPECT_EQ(observer->readyCount, 1);
    EXPECT_EQ(client->sendMouse(1, 1, 10, 20, 30, 1, 2), 0);
    EXPECT_EQ(client->sendUnicode(NSTR("héllo"), 11), 0);
    EXPECT_EQ(client->sendShortcut(NSTR("copy")), 0);
    ASSERT_EQ(sent().size(), 4u);
    ZVPInputMessageUnicode unicode;
    uint8_t type = 0;
    ASSERT_EQ(decodeInto(sent()[2], &unicode, &type), 0);
    EXPECT_EQ(type, kZVPInputUnicode);
    EXPECT_EQ(unicode.m_text->stdString(), "héllo");

    client->stop();
    EXPECT_EQ(harness.transport->closes(), (std::vector<int64_t> { channel }));
    EXPECT_EQ(client->sendMouse(1, 1, 10, 20, 30, 1, 2), kNResultNotReady);
    EXPECT_EQ(client->sendSetDisplay(2), kNResultNotReady);
    EXPECT_FALSE(client->serverCapsFlag());
    EXPECT_TRUE(client->serverFlag1());
    EXPECT_EQ(sent().size(), 4u);
}

TEST_F(InputClientTest, TabletSendsAreGatedByTheServersTypes)
{
    startWith(serverCaps(false, {}, { 12 }));
    EXPECT_TRUE(client->supportsTabletPoint());
    EXPECT_FALSE(client->hasServerCapability14());
    EXPECT_TRUE(client->serverCapsFlag());
    NTabletPointEvent point;
    point.location = { 5, 6 };
    EXPECT_EQ(client->sendTabletPoint(point), 0);
    EXPECT_EQ(client->sendTabletProximity(NTabletProximityEvent {}), kNResultNotReady);
    ASSERT_EQ(sent().size(), 2u);

    // A second ServerCaps replaces the record and fires again.
    ASSERT_EQ(harness.deliverMessage(channel, serverCaps(false, {}, { 13, 14 }, 0)), 0);
    EXPECT_EQ(observer->readyCount, 2);
    EXPECT_FALSE(client->supportsTabletPoint());
    EXPECT_TRUE(client->hasServerCapability14());
    EXPECT_FALSE(client->serverCapsFlag());
    EXPECT_EQ(client->sendTabletPoint(point), kNResultNotReady);
    EXPECT_EQ(client->sendTabletProximity(NTabletProximityEvent {}), 0);
}

TEST_F(InputClientTest, ServerErrorsReachTheListenersOnlyOnceStarted)
{
    open();
    EXPECT_EQ(harness.deliverMessage(channel, errorMessage(5, "early")), 0);
    EXPECT_TRUE(observer->failures.empty());
    ASSERT_EQ(harness.deliverMessage(channel, serverCaps(false, {}, {})), 0);
    EXPECT_EQ(harness.deliverMessage(channel, errorMessage(7, "denied")), 0);
    EXPECT_EQ(harness.deliverMessage(channel, errorMessage(8, nullptr)), 0);
    ASSERT_EQ(observer->failures.size(), 2u);
    EXPECT_EQ(observer->failures[0].code, 7);
    EXPECT_EQ(observer->failures[0].text, "denied");
    EXPECT_FALSE(observer->failures[1].hasText);
}

TEST_F(InputClientTest, UndecodableMessagesFailTheChannel)
{
    open();
    struct Case {
        Bytes body;
        int32_t code;
    };
    ZVPInputMessageMouse mouse;
    const Case cases[] = {
        { encoded(&mouse), kNResultFail }, // a type the client never receives
        { Bytes { 0x00, 0x1e }, kNResultFail }, // type 15
        { Bytes { 0x00, 0x02 }, kNResultNotFound }, // ServerCaps without its flag
        { Bytes { 0x0e }, kNResultFail }, // wire type 7
    };
    for (const Case& c : cases) {
        observer->failures.clear();
        EXPECT_EQ(harness.deliverMessage(channel, c.body), c.code);
        ASSERT_EQ(observer->failures.size(), 1u);
        EXPECT_EQ(observer->failures[0].code, c.code);
        EXPECT_EQ(observer->failures[0].text, "decoding message fail");
    }
    EXPECT_FALSE(client->isStarted());
}

TEST_F(InputClientTest, MessagesCutAnywhereReadAsWhole)
{
    open();
    const Bytes stream = ZVPChannelHarness::framed(serverCaps(true, { "a", "bb" }, { 12, 13 }))
        + ZVPChannelHarness::framed(errorMessage(3, "x"));
    for (size_t at = 0; at <= stream.size(); ++at) {
        observer->failures.clear();
        ASSERT_EQ(harness.deliver(channel, stream, { at }), 0) << at;
        EXPECT_EQ(observer->failures.size(), 1u) << at;
    }
    // One byte per delivery.
    std::vector<size_t> everyByte;
    for (size_t at = 1; at < stream.size(); ++at)
        everyByte.push_back(at);
    ASSERT_EQ(harness.deliver(channel, stream, everyByte), 0);
    EXPECT_EQ(observer->readyCount, static_cast<int>(stream.size()) + 2);
}

TEST_F(InputClientTest, OpenFailureAndServerCloseReachTheListeners)
{
    ASSERT_TRUE(harness.confirm(channel, -6));
    ASSERT_EQ(observer->failures.size(), 1u);
    EXPECT_EQ(observer->failures[0].code, -6);
    EXPECT_EQ(observer->failures[0].text, "open channel fail");
    EXPECT_EQ(client->sendMouse(0, 0, 0, 0, 0, 0, 0), kNResultNotReady);
    ASSERT_TRUE(harness.closeByServer(channel));
    ASSERT_EQ(observer->failures.size(), 2u);
    EXPECT_EQ(observer->failures[1].code, kNResultEOF);
    EXPECT_FALSE(observer->failures[1].hasText);
}

TEST_F(InputClientTest, TheSessionSeamSendsMouseKeysAndDisplay)
{
    startWith(serverCaps(false, {}, {}));
    EXPECT_TRUE(client->isControlAllowed());
    ZVPInputClient* seam = client.get();
    EXPECT_EQ(seam->sendPointer(3, 1, 123, 40, 50, 0, 0), 0);
    EXPECT_EQ(seam->sendKey(0xffe1, true, 124), 0);
    EXPECT_EQ(seam->setMainDisplayId(2), 0);
    const auto messages = sent();
    ASSERT_EQ(messages.size(), 4u);
    ZVPInputMessageMouse mouse;
    ASSERT_EQ(decodeInto(messages[1], &mouse), 0);
    EXPECT_EQ(mouse.m_buttons, 3u);
    EXPECT_EQ(mouse.m_x, 40);
    // Calendar seconds since 2001, not the caller's uptime.
    EXPECT_GT(mouse.m_time, 8e8);
    ZVPInputMessageSetDisplay display;
    ASSERT_EQ(decodeInto(messages[3], &display), 0);
    EXPECT_EQ(display.m_display, 2u);
}

TEST_F(InputClientTest, SendsFromManyThreadsLeaveWholeAndInOrderPerThread)
{
    startWith(serverCaps(false, {}, { 12 }));
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                (void)client->sendMouse(static_cast<uint32_t>(t), 0, i, 0, 0, 0, 0);
        });
    }
    // The server's caps again meanwhile, on the reader thread.
    ASSERT_EQ(harness.deliverMessage(channel, serverCaps(false, {}, { 12 })), 0);
    for (auto& sender : senders)
        sender.join();
    const auto messages = sent();
    ASSERT_EQ(messages.size(), 1u + kThreads * kEach);
    std::vector<double> last(kThreads, -1);
    for (size_t i = 1; i < messages.size(); ++i) {
        ZVPInputMessageMouse mouse;
        ASSERT_EQ(decodeInto(messages[i], &mouse), 0) << i;
        ASSERT_LT(mouse.m_buttons, static_cast<uint32_t>(kThreads));
        EXPECT_GT(mouse.m_time, last[mouse.m_buttons]);
        last[mouse.m_buttons] = mouse.m_time;
    }
}

TEST(ChannelHarnessTest, RecordsControlsStreamsAndSteeredWaits)
{
    ZVPChannelHarness harness;
    auto first = nMake<ZVPInputClientImpl>();
    auto second = nMake<ZVPInputClientImpl>();
    ASSERT_EQ(first->start(harness.source.get(), harness.destination.get()), 0);
    ASSERT_EQ(second->start(harness.source.get(), harness.destination.get()), 0);
    const auto opens = harness.transport->opens();
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0].first, 1);
    EXPECT_EQ(opens[1].first, 2);
    EXPECT_EQ(harness.moduleOf(2).get(), static_cast<ZVPClientModule*>(second.get()));
    EXPECT_FALSE(harness.confirm(9, 0));
    EXPECT_EQ(harness.deliver(9, Bytes { 0x02, 0x00 }), kNResultNotFound);

    // A wait held by the test ends when released, answering by the buffered count.
    NSmartPtr<HarnessChannelDest> stream = harness.channel(5);
    stream->setBufferedCount(100);
    stream->holdWaits(true);
    int32_t answer = 1;
    std::thread waiter([&] { answer = stream->waitBufferedBelow(10, 30000000); });
    ASSERT_TRUE(stream->waitForWaitCount(1));
    stream->setBufferedCount(5);
    stream->releaseWaits();
    waiter.join();
    EXPECT_EQ(answer, 0);
    stream->holdWaits(false);
    stream->setBufferedCount(50);
    EXPECT_EQ(stream->waitBufferedBelow(10, 0), kNResultSocketInProgress);
    EXPECT_EQ(stream->bufferedBytes(), 50u);

    // The server's bytes arrive on the bench's reader thread.
    std::thread::id seen;
    harness.onReader([&] { seen = std::this_thread::get_id(); });
    EXPECT_EQ(seen, harness.readerThread());
    first->stop();
    second->stop();
    EXPECT_EQ(harness.transport->closes(), (std::vector<int64_t> { 1, 2 }));
    EXPECT_TRUE(harness.moduleOf(1).get() == nullptr);
}

// A handler of played channels: the messages that reach it, cut by the channel base.
class PlayedModule final : public ZVPClientModule {
    N_CLASS_NAME(PlayedModule)
public:
    N_QUERY_INTERFACE(ZVPClientModule)
    void onOpenConfirm(ZVPTransportDest*, int64_t, int64_t) override { }
    void onChannelOwnerEvent() override { }
    int32_t onMessage(const uint8_t* bytes, uint64_t length) override
    {
        messages.emplace_back(bytes, bytes + length);
        return 0;
    }
    void onOpen(int64_t channel, NData* name)
    {
        names.emplace_back(name->bytes(), name->bytes() + name->length());
        source->addChannelHandler(channel, this, name);
    }
    ZVPTransportSrc* source = nullptr;
    std::vector<std::string> names;
    std::vector<Bytes> messages;
};

TEST(ChannelHarnessTest, PlaybackDeliversTheRecordedMessages)
{
    HarnessPlayback playback({ { 1, "INPUT" } }, { { 1, serverCaps(true, {}, { 12 }) }, { 1, Bytes { 0x00, 0x10 } } });
    auto module = nMake<PlayedModule>();
    module->source = playback.source.get();
    playback.source->withEvents(
        [&](ZVPTransportSrc::Events& events) { events.recordedChannelOpen.add(module.get(), &PlayedModule::onOpen); });
    ASSERT_EQ(playback.open(), 0);
    ASSERT_EQ(playback.playToEnd(), 0);
    EXPECT_EQ(module->names, (std::vector<std::string> { "INPUT" }));
    ASSERT_EQ(module->messages.size(), 2u);
    EXPECT_EQ(module->messages[1], (Bytes { 0x00, 0x10 }));
}

} // namespace
