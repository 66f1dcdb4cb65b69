// The VIDEO channel through the channel harness: message bytes and round trips, the start-up exchange
// and what the client offers, the decoding thread with NVS into the framebuffer and H.264 (made by
// ffmpeg) into the video layer, acknowledgements, the cursor cache, the fall-backs, fatal ends, stop and
// playback.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NClock.h"
#include "CvShared/core/NNumber.h"
#include "NVSFrameWriter.h"
#include "media/NAnnexB2AVCCConverter.h"
#include "media/linux/NAVDecoder.h"
#include "media/linux/NOpenH264Decoder.h"
#include "settings/RFBServerSettings.h"
#include "tests/zvp/ZVPChannelHarness.h"
#include "zvp/channels/ZVPVideoClientImpl.h"
#include "zvp/channels/ZVPVideoMessages.h"
#include "zvp/nvs/ZVPNVSDecoder.h"

namespace {

// Gives the message as type and fields, without the length that ZVPChannelHarness::framed puts in
// front. The bytes are copied out because the buffer belongs to the local encoder. The check is an
// EXPECT since ASSERT cannot be used in a function that returns a value.
Bytes encode(MDataCoding* message)
{
    auto encoder = nMake<NBinaryEncoder>();
    EXPECT_EQ(message->encodeWithEncoder(encoder.get()), 0);
    NMutableData* data = encoder->buffer();
    return Bytes(data->bytes(), data->bytes() + data->length());
}

// Reads the type byte but does not compare it with T, so callers that do not know the type ask
// typeOf first. A negative code from either step gives null, and result, when passed, receives
// that code. If the type cannot be read, the fields are not tried.
template <class T> NSmartPtr<T> decode(const Bytes& bytes, int32_t* result = nullptr)
{
    NBinaryDecoder decoder;
    uint8_t type = 0;
    int32_t r = ZVPScheme::readType(&decoder, bytes.data(), bytes.size(), &type);
    auto message = nMake<T>();
    if (r >= 0)
        r = message->decodeWithDecoder(&decoder);
    if (result)
        *result = r;
    return r >= 0 ? message : nullptr;
}

uint8_t typeOf(const Bytes& bytes)
{
    NBinaryDecoder decoder;
    // The start value is what the caller gets when readType fails without storing a type.
    uint8_t type = 0xFF;
    (void)ZVPScheme::readType(&decoder, bytes.data(), bytes.size(), &type);
    return type;
}

// Two screens side by side: the first at two pixels to a point, the second at one. The second
// starts where the first ends, at 2560 in pixels and 1280 in points, so together they span 4480 x
// 1600 pixels and 3200 x 1080 points, the rectangles GoldenBytesAndRoundTrips puts in its message.
NSmartPtr<NArray> twoDisplays()
{
    auto modesA = nMake<NMutableArray>();
    modesA->addObject(nMake<ZVDisplayMode>(7, 2560, 1600, 1280, 800, 60.0, 32, 2.0, false).get());
    modesA->addObject(nMake<ZVDisplayMode>(8, 1280, 800, 1280, 800, 0.0, 0, 1.0, true).get());
    auto modesB = nMake<NMutableArray>();
    modesB->addObject(nMake<ZVDisplayMode>(9, 1920, 1080, 1920, 1080, 30.0, 24, 1.0, false).get());
    auto displays = nMake<NMutableArray>();
    displays->addObject(
        nMake<ZVDisplayInfo>(1, NIntRect { 0, 0, 2560, 1600 }, NIntRect { 0, 0, 1280, 800 }, modesA.get(), 3).get());
    displays->addObject(nMake<ZVDisplayInfo>(
        2, NIntRect { 2560, 0, 1920, 1080 }, NIntRect { 1280, 0, 1920, 1080 }, modesB.get(), 0)
                            .get());
    return displays;
}

// One display with id 1 and no modes. Its pixel and point rectangles are equal, so the size the
// session asks for in StartVideo is the width and height given here.
Bytes displayInfo(int width, int height)
{
    ZVPVideoMessageDisplayInfo info;
    info.m_mainDisplayId = 1;
    info.m_physicalRect = { 0, 0, width, height };
    info.m_logicalRect = { 0, 0, width, height };
    auto displays = nMake<NMutableArray>();
    displays->addObject(nMake<ZVDisplayInfo>(
        1, NIntRect { 0, 0, width, height }, NIntRect { 0, 0, width, height }, nMake<NMutableArray>().get(), 0)
                            .get());
    info.m_displays = displays;
    return encode(&info);
}

Bytes mediaType(NMediaType* type)
{
    ZVPVideoMessageMediaType message;
    message.m_type = type;
    return encode(&message);
}

// Sets the subtype and the size and no decoder configuration. That is enough for NVS and for the
// types meant to be refused; a test that needs an avcC record adds it itself.
NSmartPtr<NMediaType> videoType(uint32_t subtype, int width, int height)
{
    auto type = NMutableMediaType::createVideoType(subtype);
    type->setInt64(kNMediaTypeWidth, width);
    type->setInt64(kNMediaTypeHeight, height);
    return type;
}

// time is what the acknowledgement carries back, so tests tell frames apart by it. With a null
// type the frame names no format of its own and depends on the media type message delivered before
// it.
Bytes frameData(const Bytes& payload, double time, bool ack, NMediaType* type = nullptr, bool statistics = false)
{
    ZVPVideoMessageFrameData frame;
    frame.m_sample = NMutableMediaSample::create(
        type, nMake<NMediaSampleBuffer>(payload.data(), payload.size(), uint8_t(0)).get(), 0, time);
    frame.m_ackRequested = ack;
    if (statistics) {
        frame.m_hasStatistics = true;
        frame.m_captureDelay = 1500;
        frame.m_encodingDelay = 700;
        frame.m_encoderName = NSTR("nvs-enc");
        frame.m_hasRate = true;
        frame.m_rate = 30;
        // Travels as an attachment of the sample and not as a member of the message; the client
        // hands it out again as statistics.ori.
        frame.m_sample->setAttachment(NSTR("ori"), NNumber::numberWithInt64(3).get());
    }
    return encode(&frame);
}

Bytes serverInfo()
{
    ZVPVideoMessageServerInfo info;
    info.m_version = 3;
    info.m_codecs = { 1, 2 };
    // An arbitrary code that the start-up test expects to find unchanged in serverExtraCodes().
    info.m_extraCodes = { 77 };
    return encode(&info);
}

Bytes solidFrame(int width, int height, uint8_t red, uint8_t green, uint8_t blue)
{
    NVSFrameWriter f;
    f.flags(false, false, false);
    f.rect(0, 0, uint32_t(width), uint32_t(height));
    // One solid colour for each 8 x 8 tile, with partial tiles at the edge counted as whole ones:
    // 16 x 16 gives 2 * 2 = 4 tiles, and a width of 20 would give 3 columns.
    for (int n = 0; n < ((width + 7) / 8) * ((height + 7) / 8); ++n)
        f.solid(red, green, blue);
    return f.end();
}

// Stands in for the view and keeps a list of the layers it was given. The smart pointers hold the
// layers alive until they are removed. Tests that read layers must take mutex themselves, because
// the client may add or remove on another thread.
class Renderer final : public NObject, public MZVPRenderer {
    N_CLASS_NAME(Renderer)
public:
    N_QUERY_INTERFACE(NObject, MZVPRenderer)
    NIntRect desktopRect() const override { return {}; }
    void setDesktopRect(int64_t, int64_t, int64_t, int64_t) override { }
    void setDisplayArrangement(bool) override { }
    void refresh() override { }
    void addLayer(NObject* layer) override
    {
        std::lock_guard lock(mutex);
        layers.emplace_back(layer);
    }
    void removeLayer(NObject* layer) override
    {
        std::lock_guard lock(mutex);
        // Compares object identity. A layer that is not in the list changes nothing.
        std::erase_if(layers, [&](const NSmartPtr<NObject>& l) { return l.get() == layer; });
    }
    std::mutex mutex;
    std::vector<NSmartPtr<NObject>> layers;
};

// Plays the session: asks for the video at the display information, sizes the framebuffer at each media
// type and answers every event that waits for it.
class Session final : public NObject {
    N_CLASS_NAME(Session)
public:
    N_QUERY_INTERFACE(NObject)
    Session(ZVPVideoClientImpl* c)
        : client(c)
    {
        // Has no size yet; onVideoSize gives it one when a media type arrives.
        framebuffer = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
        // Four bytes a pixel with red first, which is what the pixel checks in the tests index by.
        framebuffer->setInternalFormat(kNBitmapFormatRGBA32);
        renderer = nMake<Renderer>();
        // The handlers are added before the client is started, so no event of the start-up can be
        // missed.
        c->displayInfoReceived.add(this, &Session::onDisplayInfo);
        c->videoSizeChanged.add(this, &Session::onVideoSize);
        c->newFrame.add(this, &Session::onNewFrame);
        c->recordedStartVideo.add(this, &Session::onRecorded);
        c->failed.add(this, &Session::onFailed);
        c->cursorImage.add(this, &Session::onCursor);
        c->beep.add(this, &Session::onBeep);
        c->lockScreenStatus.add(this, &Session::onLock);
    }
    void onDisplayInfo(ZVPVideoClient*, ZVPVideoDisplayInfo* info)
    {
        // Noted before the request is made. A test that has seen display-info therefore cannot
        // assume that StartVideo has gone out and has to wait for the message as well.
        note("display-info");
        (void)client->requestVideo(framebuffer.get(), info->mainDisplayId, 0, info->logicalRect,
            info->physicalRect.width, info->physicalRect.height, 1, renderer.get());
    }
    void onVideoSize(ZVPVideoClient*, int64_t width, int64_t height)
    {
        note("mediatype " + std::to_string(width) + "x" + std::to_string(height));
        // A type without a usable size must not resize the framebuffer, but the wake below still
        // has to happen.
        if (width > 0 && height > 0)
            (void)framebuffer->setPhysicalSize(width, height);
        // The decoding thread waits for this answer before it goes on, so it is given for a zero
        // size too. It comes after the resize so that the thread finds the new size.
        client->wake();
    }
    void onNewFrame(ZVPVideoClient*)
    {
        note("newframe");
        // The new frame event also waits for an answer; without it the frames that follow would
        // not be decoded.
        client->wake();
    }
    void onRecorded(ZVPVideoClient*, uint32_t id)
    {
        note("recorded-start " + std::to_string(id));
        (void)client->renderRecordedVideo(framebuffer.get(), renderer.get());
    }
    void onFailed(ZVPVideoClient*, int32_t code, NString* text)
    {
        // A missing text is written as a dash, so failed -10120 - means a code without text.
        note("failed " + std::to_string(code) + " " + (text ? text->stdString() : "-"));
    }
    void onCursor(ZVPVideoClient*, NBitmap* bitmap, int32_t hx, int32_t hy, double)
    {
        // A null bitmap is noted as none. Otherwise the width stands for the image, so tests give
        // their images different widths.
        note("cursor " + (bitmap ? std::to_string(bitmap->size().width) : std::string("none")) + " "
            + std::to_string(hx) + " " + std::to_string(hy));
    }
    void onBeep(ZVPVideoClient*) { note("beep"); }
    void onLock(ZVPVideoClient*, bool locked, bool available)
    {
        note("lock " + std::to_string(locked) + " " + std::to_string(available));
    }
    // Every handler reports through here, on whatever thread the client raises the event. The lock
    // covers the list, and the notification makes waitFor count again.
    void note(const std::string& event)
    {
        std::lock_guard lock(mutex);
        events.push_back(event);
        changed.notify_all();
    }
    // Counts exact matches since the session was made, not since the call. An event that has
    // already happened satisfies it at once, so waiting for a repeat needs a count of 2. Returns
    // false after the time limit.
    bool waitFor(const std::string& event, size_t count = 1, double seconds = 30)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::duration<double>(seconds),
            [&] { return size_t(std::count(events.begin(), events.end(), event)) >= count; });
    }
    // Returns a copy, so a test can walk the events without holding the lock while more arrive.
    std::vector<std::string> snapshot()
    {
        std::lock_guard lock(mutex);
        return events;
    }
    // Not owned. Whoever makes the session must keep the client for as long as events can arrive.
    ZVPVideoClientImpl* client;
    NSmartPtr<RFBFramebuffer> framebuffer;
    NSmartPtr<Renderer> renderer;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
};

// The one setting that matters here decides whether codec 2 is offered: with it the client lists 2
// and 1, without it just 1.
NSmartPtr<RFBServerSettings> settings(bool h264)
{
    NSmartPtr<RFBServerSettings> computer
        = RFBServerSettings::createForConnectionType(NSTR("connectionTypeZVP"), NSTR("t"), NSTR("127.0.0.1"), nullptr);
    (void)computer->setValueForKey(NNumber::numberWithBool(h264).get(), NSTR("zvp.enableH264"));
    return computer;
}

class VideoClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        client = nMake<ZVPVideoClientImpl>();
        // Made after the client because its constructor registers with the client's events.
        session = nMake<Session>(client.get());
    }
    // Stops the client while the session and the harness still exist. Tests that have already
    // stopped it rely on a second stop doing nothing.
    void TearDown() override { client->stop(); }

    // Opens and confirms the channel, answers the hello with ServerInfo: the channel number.
    int64_t startUp(bool h264 = true, bool noHardware = false)
    {
        // The first argument turns hardware decoding off. It is set before start so that it
        // already holds when decoders are looked up.
        client->configure(noHardware, false, false, nullptr);
        EXPECT_EQ(client->start(harness.source.get(), harness.destination.get(), settings(h264).get()), 0);
        // The number is known only once start has opened the channel, and the confirmation and
        // ServerInfo are addressed to it.
        const int64_t channel = harness.lastOpenedChannel();
        EXPECT_TRUE(harness.confirm(channel, 0));
        EXPECT_EQ(harness.deliverMessage(channel, serverInfo()), 0);
        return channel;
    }
    std::vector<Bytes> sent(int64_t channel) { return harness.channel(channel)->messages(); }
    // Goes through everything sent on the channel each time, so the result is the full list in
    // sending order and index 0 is the first acknowledgement ever sent.
    std::vector<NSmartPtr<ZVPVideoMessageFrameAck>> acks(int64_t channel)
    {
        std::vector<NSmartPtr<ZVPVideoMessageFrameAck>> found;
        for (const Bytes& m : sent(channel))
            if (typeOf(m) == kZVPVideoFrameAck)
                found.push_back(decode<ZVPVideoMessageFrameAck>(m));
        return found;
    }
    bool waitForAcks(int64_t channel, size_t count)
    {
        // Other messages, such as a repeated StartVideo, also end the inner wait, so the
        // acknowledgements are counted again each time round. One may also arrive between the
        // count and the call of sent(); the wait would then ask for one message too many, and its
        // 0.2 second limit brings the loop back to count again.
        for (double deadline = NMonotonicSeconds() + 30; NMonotonicSeconds() < deadline;) {
            if (acks(channel).size() >= count)
                return true;
            (void)harness.channel(channel)->waitForMessages(sent(channel).size() + 1, 0.2);
        }
        return false;
    }
    // A fall-back sends a complete new request, so the last one is what the client currently asks
    // for. Null if none was sent.
    NSmartPtr<ZVPVideoMessageStartVideo> lastStartVideo(int64_t channel)
    {
        NSmartPtr<ZVPVideoMessageStartVideo> last;
        for (const Bytes& m : sent(channel))
            if (typeOf(m) == kZVPVideoStartVideo)
                last = decode<ZVPVideoMessageStartVideo>(m);
        return last;
    }

    // Members are destroyed in reverse order: the session first, then the client it points to, and
    // the harness with its source and destination last.
    ZVPChannelHarness harness;
    NSmartPtr<ZVPVideoClientImpl> client;
    NSmartPtr<Session> session;
};

TEST(VideoMessagesTest, GoldenBytesAndRoundTrips)
{
    ZVPVideoMessageBeep beep;
    // Type 19 travels doubled, 2 * 19 = 0x26, behind a zero byte.
    EXPECT_EQ(encode(&beep), (Bytes { 0x00, 0x26 }));
    // The length in front is doubled in the same way: two bytes of message give 0x04.
    EXPECT_EQ(ZVPChannelHarness::framed(encode(&beep)), (Bytes { 0x04, 0x00, 0x26 }));

    ZVPVideoMessageStartVideo start;
    start.m_displayId = 5;
    start.m_logicalRect = { 1, 2, 1280, 800 };
    start.m_physicalSize = { 2560, 1600 };
    start.m_quality = 2;
    start.m_codecs = { 2, 1 };
    start.m_h264 = { 4, 52, 4096, 2304, 36864 };
    auto back = decode<ZVPVideoMessageStartVideo>(encode(&start));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->m_displayId, 5u);
    EXPECT_EQ(back->m_logicalRect.width, 1280);
    EXPECT_EQ(back->m_physicalSize.height, 1600);
    EXPECT_EQ(back->m_quality, 2);
    EXPECT_EQ(back->m_codecs, (std::vector<int64_t> { 2, 1 }));
    EXPECT_EQ(back->m_h264, start.m_h264);
    // The HEVC record was left unset and must come back empty, not filled from the H.264 record
    // beside it.
    EXPECT_EQ(back->m_hevc, ZVPDecoderCapability {});

    ZVPVideoMessageDisplayInfo info;
    info.m_mainDisplayId = 1;
    info.m_physicalRect = { 0, 0, 4480, 1600 };
    info.m_logicalRect = { 0, 0, 3200, 1080 };
    // The member holds a mutable array while twoDisplays() returns the plain type, hence the copy.
    // The temporary copy lives to the end of the statement, long enough for the smart pointer to
    // take it over.
    info.m_displays = NSmartPtr<NMutableArray>(static_cast<NMutableArray*>(twoDisplays()->mutableCopy().get()));
    info.m_serverFlag = true;
    auto di = decode<ZVPVideoMessageDisplayInfo>(encode(&info));
    ASSERT_TRUE(di);
    ASSERT_EQ(di->m_displays->count(), 2u);
    auto* first = queryInterfaceAs<ZVDisplayInfo>(di->m_displays->objectAtIndex(0));
    auto* second = queryInterfaceAs<ZVDisplayInfo>(di->m_displays->objectAtIndex(1));
    EXPECT_EQ(first->displayId(), 1u);
    EXPECT_EQ(second->displayId(), 2u);
    ASSERT_EQ(first->modes()->count(), 2u);
    auto* mode = queryInterfaceAs<ZVDisplayMode>(first->modes()->objectAtIndex(1));
    EXPECT_EQ(mode->modeId(), 8u);
    EXPECT_TRUE(mode->interlaced());
    EXPECT_EQ(queryInterfaceAs<ZVDisplayMode>(first->modes()->objectAtIndex(0))->refreshRate(), 60.0);
    EXPECT_TRUE(di->m_serverFlag);

    // Without the statistics block only fields 1 to 4 travel.
    auto frame = decode<ZVPVideoMessageFrameData>(frameData({ 1, 2, 3 }, 0.5, true));
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->m_ackRequested);
    EXPECT_FALSE(frame->m_hasQuality);
    EXPECT_FALSE(frame->m_hasRate);
    EXPECT_FALSE(frame->m_encoderName);
    EXPECT_EQ(frame->m_sample->time(), 0.5);
    EXPECT_EQ(frame->m_sample->buffer()->length(), 3u);
}

TEST(VideoMessagesTest, CursorImagesAreCheckedBeforeUse)
{
    const uint8_t pixels[2 * 2 * 4] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
    ZVPVideoMessageNewCursorImage image;
    image.m_bitmap = NBitmapGeneric::createWithBytes(kNBitmapFormatRGBA32, 2, 2, 8, false, pixels, true);
    image.m_hotspotX = 1;
    image.m_slot = -1;
    const Bytes bytes = encode(&image);
    auto back = decode<ZVPVideoMessageNewCursorImage>(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->m_slot, -1);
    EXPECT_EQ(back->m_hotspotX, 1);
    // The last byte of the last row: row 1 starts at byte 8, so index 7 is byte 15, which holds
    // 16. A wrong row length would move it.
    EXPECT_EQ(back->m_bitmap->rowAddress(1)[7], 16);

    // Hand-made images: width, height, format and byte count each out of bounds fail the message.
    struct Case {
        int32_t width, height, format;
        size_t bytes;
        bool ok;
    } cases[] = {
        { 2, 2, 0, 16, true },
        { 2, 2, 1, 8, true },
        { 2, 2, 0, 15, false },
        { 0, 2, 0, 16, false },
        { 1025, 1, 0, 4100, false },
        { 2, 2, 4, 16, false },
        { 2, 2, -1, 16, false },
        { 1024, 1024, 2, 1024 * 1024 * 4, true },
    };
    for (const Case& c : cases) {
        // The message is put together field by field so that it can carry values no real bitmap
        // has. The image is a nested encoder in field 1, with width, height, format and bytes as
        // fields 0 to 3; the fields 2 and 3 of the outer message follow it.
        auto encoder = nMake<NBinaryEncoder>();
        (void)encoder->encodeUInt8(kZVPVideoNewCursorImage, 0);
        NSmartPtr<MDataEncoder> child = encoder->createEncoder();
        (void)child->encodeInt32(c.width, 0);
        (void)child->encodeInt32(c.height, 1);
        (void)child->encodeInt32(c.format, 2);
        Bytes data(c.bytes, 0x7F);
        (void)child->encodeBytes(data.data(), data.size(), 3);
        (void)encoder->encodeEncoder(child.get(), 1);
        (void)encoder->encodeInt32(0, 2);
        (void)encoder->encodeInt32(0, 3);
        const Bytes message(encoder->buffer()->bytes(), encoder->buffer()->bytes() + encoder->buffer()->length());
        int32_t result = 0;
        (void)decode<ZVPVideoMessageNewCursorImage>(message, &result);
        // Compares success alone, since the code of a refusal is not part of what is tested.
        EXPECT_EQ(result >= 0, c.ok) << c.width << "x" << c.height << " f" << c.format << " " << c.bytes;
    }
}

TEST_F(VideoClientTest, StartUpOrderAndWhatIsOffered)
{
    const int64_t channel = startUp(true);
    ASSERT_EQ(harness.transport->opens().back().second, "VIDEO");
    std::vector<Bytes> messages = sent(channel);
    // ClientHello and ClientInfo have gone out when startUp returns. StartVideo must not be among
    // them, because it waits for the display information.
    ASSERT_EQ(messages.size(), 2u);
    auto hello = decode<ZVPVideoMessageClientHello>(messages[0]);
    ASSERT_TRUE(hello);
    EXPECT_EQ(typeOf(messages[0]), kZVPVideoClientHello);
    EXPECT_EQ(hello->m_version, 3);
    auto info = decode<ZVPVideoMessageClientInfo>(messages[1]);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->m_codecs, (std::vector<int64_t> { 2, 1 }));
    // The record of the registered decoder that takes the largest frames, the first of equal ones.
    ZVPDecoderCapability best;
    // Works the offer out again without asking the client: the factory is asked for alternative 0,
    // 1, 2 and so on until it has no more.
    for (uint64_t alternative = 0;; ++alternative) {
        NSmartPtr<NVideoDecoder> decoder = NClassFactory::create<NVideoDecoder>(alternative);
        if (!decoder)
            break;
        auto* params = queryInterfaceAs<MH264DecoderParams>(decoder.get());
        ASSERT_NE(params, nullptr);
        ZVPDecoderCapability found;
        NIntSize size;
        uint64_t macroblocks = 0;
        (void)params->profileAndLevel(&found.profile, &found.level);
        (void)params->maxSize(&size);
        (void)params->maxMacroblocks(&macroblocks);
        found.maxWidth = size.width;
        found.maxHeight = size.height;
        found.maxMacroblocks = int64_t(macroblocks);
        // The strict comparison keeps the earlier decoder when two are equal, the same choice the
        // client has to make.
        if (found.maxMacroblocks > best.maxMacroblocks)
            best = found;
    }
    EXPECT_EQ(info->m_h264, best);
    // libavcodec takes larger frames than openh264 (1920 x 1080): its record is offered.
    auto av = nMake<NAVH264Decoder>();
    uint64_t avMacroblocks = 0;
    (void)av->maxMacroblocks(&avMacroblocks);
    EXPECT_EQ(info->m_h264.maxMacroblocks, int64_t(avMacroblocks));
    // 1920 * 1080 / 256 = 8100 macroblocks, so a larger value shows that the offer does not come
    // from the smaller decoder.
    EXPECT_GT(info->m_h264.maxMacroblocks, 8100);
    EXPECT_EQ(info->m_hevc, ZVPDecoderCapability {});
    EXPECT_EQ(info->m_cursorSlots, 32);
    EXPECT_EQ(client->serverCodecs(), (std::vector<int64_t> { 1, 2 }));
    EXPECT_EQ(client->serverExtraCodes(), (std::vector<int64_t> { 77 }));

    // The display information starts the thread once; the session's answer sends StartVideo.
    ASSERT_EQ(harness.deliverMessage(channel, displayInfo(64, 48)), 0);
    ASSERT_TRUE(session->waitFor("display-info"));
    // The event is noted before the session makes its request, so the third message needs a wait
    // of its own.
    ASSERT_TRUE(harness.channel(channel)->waitForMessages(3));
    auto start = lastStartVideo(channel);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->m_quality, 1);
    EXPECT_EQ(start->m_physicalSize.width, 64);
    EXPECT_EQ(start->m_codecs, (std::vector<int64_t> { 2, 1 }));
    EXPECT_TRUE(client->hasThread());
    ASSERT_EQ(harness.deliverMessage(channel, displayInfo(64, 48)), 0);
    ASSERT_TRUE(session->waitFor("display-info", 2));
    // A window list and an unknown code are ignored; the channel stays.
    ZVPVideoMessageWindowList windows;
    windows.m_windows = NSTR("w");
    ASSERT_EQ(harness.deliverMessage(channel, encode(&windows)), 0);
    // Type 25 in its doubled form, with no fields.
    ASSERT_EQ(harness.deliverMessage(channel, Bytes { 0x00, 2 * 25 }), 0);
    ZVPVideoMessageBeep beep;
    ASSERT_EQ(harness.deliverMessage(channel, encode(&beep)), 0);
    // Messages are handled in order, so once the beep is noted the two before it have been dealt
    // with. Without this wait the check for failures could run too early.
    ASSERT_TRUE(session->waitFor("beep"));
    for (const std::string& event : session->snapshot())
        EXPECT_EQ(event.rfind("failed", 0), std::string::npos) << event;
}

TEST_F(VideoClientTest, CodecListFollowsTheH264Setting)
{
    const int64_t channel = startUp(false);
    // The second message is ClientInfo. at() throws if it is missing, where an index would read
    // past the end.
    auto info = decode<ZVPVideoMessageClientInfo>(sent(channel).at(1));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->m_codecs, (std::vector<int64_t> { 1 }));
    EXPECT_GT(info->m_h264.maxWidth, 0) << "the record still travels";
}

TEST_F(VideoClientTest, NVSFramesDrawIntoTheFramebufferAndAreAcknowledged)
{
    const int64_t channel = startUp();
    ASSERT_EQ(harness.deliverMessage(channel, displayInfo(16, 16)), 0);
    ASSERT_TRUE(session->waitFor("display-info"));
    // A frame before any media type is skipped and still acknowledged.
    ASSERT_EQ(harness.deliverMessage(channel, frameData({ 0xFF }, 0.25, true)), 0);
    ASSERT_TRUE(waitForAcks(channel, 1));
    EXPECT_EQ(acks(channel)[0]->m_sampleTime, 0.25);
    ASSERT_EQ(harness.deliverMessage(channel, mediaType(videoType(kNMediaTypeNVS, 16, 16).get())), 0);
    ASSERT_TRUE(session->waitFor("mediatype 16x16"));
    // Taken after the first acknowledgement and before the next frames, in seconds of the same
    // clock the acknowledgements use. It is the lower bound for their receipt times.
    const double before = static_cast<double>(NUptimeMicroseconds()) / 1e6;
    ASSERT_EQ(harness.deliverMessage(channel, frameData(solidFrame(16, 16, 10, 20, 30), 1.0, true)), 0);
    // Asks for no acknowledgement. Four frames are delivered in all, and the acknowledgements
    // expected are those for 0.25, 1.0 and 3.0.
    ASSERT_EQ(harness.deliverMessage(channel, frameData(solidFrame(16, 16, 40, 50, 60), 2.0, false)), 0);
    ASSERT_EQ(harness.deliverMessage(channel, frameData(solidFrame(16, 16, 70, 80, 90), 3.0, true, nullptr, true)), 0);
    ASSERT_TRUE(waitForAcks(channel, 3));
    ASSERT_TRUE(session->waitFor("newframe"));
    const auto all = acks(channel);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1]->m_sampleTime, 1.0);
    EXPECT_EQ(all[2]->m_sampleTime, 3.0);
    const double after = static_cast<double>(NUptimeMicroseconds()) / 1e6;
    // Starts at 1 because the skipped frame was received before the lower bound was taken.
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_GE(all[i]->m_receiptTime, before);
        EXPECT_LE(all[i]->m_receiptTime, after);
        EXPECT_GE(all[i]->m_processingTime, 0.0);
        EXPECT_LE(all[i]->m_receiptTime + all[i]->m_processingTime, after);
    }
    const auto events = session->snapshot();
    // Three frames were drawn but the event comes once, so it must not be used to count frames.
    EXPECT_EQ(std::count(events.begin(), events.end(), "newframe"), 1);
    // The bottom right pixel, row 15 and column 15 at four bytes each, lies in the last tile and
    // so shows that the whole frame was drawn. It is read without a lock: the test relies on the
    // third acknowledgement following the drawing of that frame.
    const uint8_t* pixel = session->framebuffer->pixels() + 15 * session->framebuffer->bytesPerRow() + 15 * 4;
    EXPECT_EQ(pixel[0], 70);
    EXPECT_EQ(pixel[1], 80);
    EXPECT_EQ(pixel[2], 90);
    EXPECT_TRUE(session->framebuffer->isValid());
    EXPECT_EQ(client->decoderName()->stdString(), ZVPNVSDecoder::create()->name()->stdString());
    EXPECT_EQ(client->layerSize().width, 16);
    // The acknowledgement may be out before the thread has finished its bookkeeping, so the
    // statistics are read once it is idle.
    ASSERT_TRUE(client->waitUntilIdle(30));
    const ZVPVideoStatistics statistics = client->statistics();
    EXPECT_EQ(statistics.captureDelay, 1500);
    EXPECT_EQ(statistics.encodingDelay, 700);
    EXPECT_EQ(statistics.encoderName->stdString(), "nvs-enc");
    EXPECT_TRUE(statistics.hasRate);
    EXPECT_FALSE(statistics.hasQuality);
    EXPECT_EQ(statistics.ori, 3);
    EXPECT_GE(statistics.decodingDelay, 0);
    // The acknowledgement has seconds and the statistics have whole microseconds. Adding 0.5
    // rounds to the nearest one, since a product such as 1234566.9999 would otherwise be cut to
    // 1234566.
    EXPECT_EQ(statistics.receiptTime, uint64_t(all[2]->m_receiptTime * 1e6 + 0.5));
    {
        // Held in a block of its own: stop() below makes the renderer remove its layers under the
        // same mutex, and would wait forever if the test still had it.
        std::lock_guard lock(session->renderer->mutex);
        ASSERT_EQ(session->renderer->layers.size(), 1u);
        EXPECT_NE(queryInterfaceAs<MZVPFrameBufferLayer>(session->renderer->layers[0].get()), nullptr);
    }
    // Stop twice: the second does nothing; the layers are gone from the renderer.
    client->stop();
    client->stop();
    std::lock_guard lock(session->renderer->mutex);
    EXPECT_TRUE(session->renderer->layers.empty());
}

// An H.264 stream made by ffmpeg, as AVCC access units and their type.
struct H264Stream {
    NSmartPtr<NMediaType> type;
    std::vector<Bytes> units;
};

// Returns a stream with a null type and no units when ffmpeg cannot be run or fails, so the caller
// checks the type first.
H264Stream ffmpegStream(int width, int height, int frames)
{
    H264Stream stream;
    // The process number and the width keep test runs at the same time from writing to the same
    // file.
    const std::filesystem::path dir = std::filesystem::temp_directory_path()
        / ("zvp-video-" + std::to_string(::getpid()) + "-" + std::to_string(width));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "s.h264").string();
    // Without B-frames (-bf 0) the pictures leave the decoder in the order of the units, so they
    // can be compared by index. The inserted access unit delimiters mark where each unit begins.
    const std::string command = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=" + std::to_string(width) + "x"
        + std::to_string(height) + ":rate=25 -frames:v " + std::to_string(frames)
        + " -c:v libx264 -preset ultrafast -bf 0 -pix_fmt yuv420p -bsf:v h264_metadata=aud=insert -f h264 " + file;
    if (std::system(command.c_str()) != 0)
        return stream;
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses round the first iterator keep the line from being read as the
    // declaration of a function.
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(dir);
    auto converter = NAnnexB2AVCCConverter::create();
    uint8_t changed = 0;
    NSmartPtr<NMutableArray> samples = converter->convert(bytes.data(), bytes.size(), width, height, 0, &changed);
    stream.type = converter->outputType();
    // samples is null when the conversion fails; the stream then has no units and the caller's
    // count check reports it.
    for (uint64_t i = 0; samples && i < samples->count(); ++i) {
        auto* sample = queryInterfaceAs<NMediaSample>(samples->objectAtIndex(i));
        stream.units.emplace_back(sample->buffer()->bytes(), sample->buffer()->bytes() + sample->buffer()->length());
    }
    return stream;
}

TEST_F(VideoClientTest, H264PicturesReachTheVideoLayerAsTheDecoderMakesThem)
{
    const H264Stream stream = ffmpegStream(64, 48, 5);
    ASSERT_TRUE(stream.type);
    ASSERT_EQ(stream.units.size(), 5u);
    // The reference: the same units through openh264 on its own.
    auto reference = nMake<NOpenH264Decoder>();
    ASSERT_EQ(reference->setInputType(stream.type.get()), 0);
    std::vector<Bytes> expected;
    for (size_t i = 0; i < stream.units.size(); ++i) {
        auto sample = NMediaSample::createWithBytes(
            stream.type.get(), stream.units[i].data(), stream.units[i].size(), 0, nullptr, double(i));
        ASSERT_EQ(reference->pushSample(sample.get()), 0);
        // Pulls until nothing is left, because a push need not give exactly one picture.
        while (NSmartPtr<NMediaSample> picture = reference->pullSample())
            expected.emplace_back(picture->buffer()->bytes(), picture->buffer()->bytes() + picture->buffer()->length());
    }
    ASSERT_EQ(expected.size(), 5u);

    // Without hardware decoding the libavcodec decoder is skipped and openh264 decodes.
    const int64_t channel = startUp(true, true);
    ASSERT_EQ(harness.deliverMessage(channel, displayInfo(64, 48)), 0);
    ASSERT_TRUE(session->waitFor("display-info"));
    ASSERT_EQ(harness.deliverMessage(channel, mediaType(stream.type.get())), 0);
    for (size_t i = 0; i < stream.units.size(); ++i)
        ASSERT_EQ(harness.deliverMessage(channel, frameData(stream.units[i], double(i), true)), 0);
    ASSERT_TRUE(waitForAcks(channel, 5));
    ASSERT_TRUE(session->waitFor("newframe"));
    // The comparison below is byte for byte, which is fair only if the client chose the same
    // decoder as the reference.
    EXPECT_EQ(client->decoderName()->stdString(), reference->name()->stdString());
    NSmartPtr<NObject> layerObject = client->takeLayer();
    auto* layer = queryInterfaceAs<ZVPPlainVideoLayer>(layerObject.get());
    ASSERT_NE(layer, nullptr);
    // Takes the pictures queued in the layer. The five acknowledgements have been seen by then, so
    // all five are expected to be there.
    const auto pictures = layer->takeSamples();
    ASSERT_EQ(pictures.size(), 5u);
    for (size_t i = 0; i < pictures.size(); ++i) {
        const Bytes got(
            pictures[i]->buffer()->bytes(), pictures[i]->buffer()->bytes() + pictures[i]->buffer()->length());
        EXPECT_EQ(got, expected[i]) << "picture " << i;
    }
    EXPECT_EQ(layer->contentRect().width, 64);
}

// The client is to answer a type it cannot decode by asking again with less, and to stay usable.
// Each step therefore checks the newest StartVideo and, at the end, that no failure was reported.
TEST_F(VideoClientTest, FallBacksResendStartVideoAndSkipUntilTheNextType)
{
    const int64_t channel = startUp();
    ASSERT_EQ(harness.deliverMessage(channel, displayInfo(2560, 1440)), 0);
    ASSERT_TRUE(session->waitFor("display-info"));
    ASSERT_TRUE(harness.channel(channel)->waitForMessages(3));
    // An HEVC type: no decoder, codec 5 leaves the request.
    ASSERT_EQ(harness.deliverMessage(channel, mediaType(videoType(kNMediaTypeHVCC, 640, 480).get())), 0);
    ASSERT_TRUE(harness.channel(channel)->waitForMessages(4));
    auto again = lastStartVideo(channel);
    ASSERT_TRUE(again);
    EXPECT_EQ(std::count(again->m_codecs.begin(), again->m_codecs.end(), 5), 0);
    // Belongs to the refused type, so it is not decoded, yet the acknowledgement must still be
    // sent.
    ASSERT_EQ(harness.deliverMessage(channel, frameData({ 0, 0, 0, 1 }, 4.0, true)), 0);
    ASSERT_TRUE(waitForAcks(channel, 1));
    // An H.264 type 2560 wide that no decoder takes (its avcC record is broken): H.264 is capped.
    auto wide = NMutableMediaType::createVideoType(kNMediaTypeAVCC);
    wide->setInt64(kNMediaTypeWidth, 2560);
    wide->setInt64(kNMediaTypeHeight, 1440);
    // Two bytes end before the level and the parameter sets an avcC record has to contain, so a
    // decoder cannot be set up from it.
    const uint8_t broken[2] = { 0x01, 0x64 };
    wide->setData(kNMediaTypeExtraDataAVCC, NData::dataWithBytes(broken, sizeof broken).get());
    ASSERT_EQ(harness.deliverMessage(channel, mediaType(wide.get())), 0);
    // The sixth message: hello, client information, StartVideo, the request after HEVC, one
    // acknowledgement and now the request after H.264.
    ASSERT_TRUE(harness.channel(channel)->waitForMessages(6));
    auto capped = lastStartVideo(channel);
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->m_h264.maxWidth, 1920);
    EXPECT_EQ(capped->m_h264.maxHeight, 1080);
    for (const std::string& event : session->snapshot())
        EXPECT_EQ(event.rfind("failed", 0), std::string::npos) << event;
}

TEST_F(VideoClientTest, FatalEndsReachTheSession)
{
    const int64_t channel = startUp();
    ASSERT_EQ(harness.deliverMessage(channel, displayInfo(16, 16)), 0);
    ASSERT_TRUE(session->waitFor("display-info"));
    // A server error is passed on and is not fatal.
    ZVPVideoMessageError error;
    error.m_code = 42;
    error.m_text = NSTR("busy");
    ASSERT_EQ(harness.deliverMessage(channel, encode(&error)), 0);
    // Code and text arrive as the server sent them. The next step needs the thread to be still
    // running.
    ASSERT_TRUE(session->waitFor("failed 42 busy"));
    // A type no decoder takes ends the thread with -10120.
    ASSERT_EQ(harness.deliverMessage(channel, mediaType(videoType(kNMediaTypeJPEG, 16, 16).get())), 0);
    ASSERT_TRUE(session->waitFor("failed -10120 -"));
    // Undecodable bytes and the channel's close.
    EXPECT_LT(harness.deliverMessage(channel, Bytes { 0x00, 2 * 7 }), 0);
    // The decoding thread has already ended at this point. Bad bytes and the close are still
    // reported, so those reports do not depend on it.
    ASSERT_TRUE(session->waitFor("failed -9 decoding message fail"));
    ASSERT_TRUE(harness.closeByServer(channel));
    ASSERT_TRUE(session->waitFor("failed -103 -"));
}

TEST_F(VideoClientTest, CursorCacheKeepsOnlyItsOwnSlots)
{
    const int64_t channel = startUp();
    ASSERT_EQ(harness.deliverMessage(channel, displayInfo(16, 16)), 0);
    ASSERT_TRUE(session->waitFor("display-info"));
    // Big enough for the widest image sent here, 4 x 3 at four bytes a pixel. Narrower images use
    // the beginning of it.
    const uint8_t pixels[4 * 3 * 4] = {};
    auto send = [&](int32_t slot, int32_t width, int32_t hx) {
        ZVPVideoMessageNewCursorImage image;
        image.m_bitmap = NBitmapGeneric::createWithBytes(kNBitmapFormatRGBA32, width, 3, width * 4, false, pixels, true);
        image.m_hotspotX = hx;
        image.m_hotspotY = 2;
        image.m_slot = slot;
        ASSERT_EQ(harness.deliverMessage(channel, encode(&image)), 0);
    };
    auto use = [&](int32_t slot) {
        ZVPVideoMessageUseCachedCursor cached;
        cached.m_slot = slot;
        ASSERT_EQ(harness.deliverMessage(channel, encode(&cached)), 0);
    };
    // Traced through: slot 3 gives cursor 4 1 2 and is kept; slot 40 lies outside the 32 slots, so
    // its image is shown as cursor 2 0 2 but not kept. Using slot 3 repeats the first. Slots 40
    // and 5 hold nothing, and the two uses together give a single cursor none -1 -1.
    send(3, 4, 1);
    send(40, 2, 0);
    use(3);
    use(40);
    use(5);
    ZVPVideoLockScreenStatus status;
    status.m_locked = 1;
    status.m_available = true;
    ASSERT_EQ(harness.deliverMessage(channel, encode(&status)), 0);
    // Sent last, so once it is noted the cursor events before it are complete.
    ASSERT_TRUE(session->waitFor("lock 1 1"));
    std::vector<std::string> cursors;
    for (const std::string& event : session->snapshot())
        if (event.rfind("cursor", 0) == 0)
            cursors.push_back(event);
    EXPECT_EQ(cursors, (std::vector<std::string> { "cursor 4 1 2", "cursor 2 0 2", "cursor 4 1 2", "cursor none -1 -1" }));
}

TEST_F(VideoClientTest, QueueOverflowFailsTheChannel)
{
    const int64_t channel = startUp();
    // No display information yet, so nothing is taken from the queue.
    const Bytes big(32u << 20, 0x11);
    const Bytes frame = frameData(big, 0.0, false);
    for (int i = 0; i < 7; ++i)
        ASSERT_EQ(harness.deliverMessage(channel, frame), 0);
    EXPECT_TRUE(session->snapshot().empty());
    // Delivery itself still returns 0 here; the overflow reaches the session as an event and not
    // as the result of the call.
    ASSERT_EQ(harness.deliverMessage(channel, frame), 0);
    ASSERT_EQ(harness.deliverMessage(channel, frame), 0);
    ASSERT_TRUE(session->waitFor("failed -1 video queue overflow"));
    // Two frames follow the seventh, but the failure is reported once.
    EXPECT_EQ(session->snapshot().size(), 1u);
    // Beyond the channel's limit a message is refused outright.
    EXPECT_LT(harness.deliverMessage(channel, frameData(Bytes((64u << 20) + 16, 0), 0.0, false)), 0);
}

// The session stops its clients under its own lock, which its event handlers take too.
class LockingSession final : public NObject {
    N_CLASS_NAME(LockingSession)
public:
    N_QUERY_INTERFACE(NObject)
    void onDisplayInfo(ZVPVideoClient*, ZVPVideoDisplayInfo*)
    {
        {
            // Tells the test that the handler is running, under a lock other than sessionMutex.
            // The test holds sessionMutex while it waits, so using that one here would block
            // before the news got out.
            std::lock_guard lock(mutex);
            entered = true;
            changed.notify_all();
        }
        // Blocks until the test lets go of its lock, which keeps the client's thread inside the
        // event while stop() is called.
        std::lock_guard sessionLock(sessionMutex);
    }
    std::mutex sessionMutex;
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
};

TEST_F(VideoClientTest, StopUnderTheSessionsLockWhileAnEventWaitsForIt)
{
    auto locking = nMake<LockingSession>();
    // Replaces the fixture session's handler, so no video is requested and the thread meets just
    // the handler that blocks.
    client->displayInfoReceived.removeAll();
    client->displayInfoReceived.add(locking.get(), &LockingSession::onDisplayInfo);
    const int64_t channel = startUp();
    {
        // Taken before the display information is delivered, so the handler is certain to find it
        // held. The block ends after stop(), which releases it and lets the handler finish.
        std::unique_lock sessionLock(locking->sessionMutex);
        ASSERT_EQ(harness.deliverMessage(channel, displayInfo(16, 16)), 0);
        {
            std::unique_lock lock(locking->mutex);
            ASSERT_TRUE(locking->changed.wait_for(lock, std::chrono::seconds(30), [&] { return locking->entered; }));
        }
        // Returns although the thread is held inside the event.
        client->stop();
    }
    // The thread leaves once the handler has its lock; the client outlives it.
    EXPECT_TRUE(client->waitUntilIdle(30));
}

// Plays a recorded channel through the client. There is no server to answer, so the recorded
// StartVideo takes the place of the request and the session replies to it with
// renderRecordedVideo.
TEST(VideoPlaybackTest, RecordedStreamDrawsWithoutAcknowledgements)
{
    const int64_t channel = 3;
    ZVPVideoMessageStartVideo start;
    start.m_displayId = 1;
    start.m_logicalRect = { 0, 0, 16, 16 };
    start.m_physicalSize = { 16, 16 };
    // The order is that of a live channel: server information, display information, the client's
    // own StartVideo, then the media type the frames need.
    std::vector<HarnessPlayback::Record> records { { channel, serverInfo() }, { channel, displayInfo(16, 16) },
        { channel, encode(&start) }, { channel, mediaType(videoType(kNMediaTypeNVS, 16, 16).get()) } };
    // Red rises by 10 with each frame: 0, 10, 20, 30. The final check for 30 shows that the last
    // frame was drawn and not an earlier one. The frames ask for acknowledgements, which playback
    // must not send.
    for (int i = 0; i < 4; ++i)
        records.push_back({ channel, frameData(solidFrame(16, 16, uint8_t(i * 10), 1, 2), double(i), true) });
    HarnessPlayback playback({ { channel, "VIDEO" } }, records);
    auto client = nMake<ZVPVideoClientImpl>();
    auto session = nMake<Session>(client.get());
    // The client attaches to the channel before the playback is opened, so it sees the records
    // from the first one.
    ASSERT_EQ(client->startRecorded(playback.source.get(), channel), 0);
    ASSERT_EQ(playback.open(), 0);
    ASSERT_EQ(playback.playToEnd(), 0);
    ASSERT_TRUE(session->waitFor("recorded-start 1"));
    ASSERT_TRUE(session->waitFor("newframe"));
    // No acknowledgement shows when the last frame is drawn, so the test waits for the idle thread
    // before it reads the pixels.
    ASSERT_TRUE(client->waitUntilIdle(30));
    // The server information is kept; nothing is sent in playback.
    EXPECT_EQ(client->serverCodecs(), (std::vector<int64_t> { 1, 2 }));
    client->stop();
    // stop() must also take the client off the source, or later records would be handed to a
    // stopped client.
    EXPECT_TRUE(playback.source->handlerForChannel(channel) == nullptr);
    const uint8_t* pixel = session->framebuffer->pixels();
    EXPECT_EQ(pixel[0], 30);
}

} // namespace
