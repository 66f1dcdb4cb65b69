/*
 * Checks the texts and figures that a connection info object derives from a recording connection:
 * duration, resolution, title, sizes, byte rates and the multi-line info text. Tests that need a
 * connection build an InfoFixture, whose clock is a plain number moved by hand, so time-based
 * results are exact. They place a dictionary in the connection's info field, which the info object
 * reads when rates or text are asked for. Rates depend on order: set the counters, move the clock,
 * then call updateRates, which compares with the previous sample. The last test covers the notify
 * icon record.
 */
#include "session/ZVRemoteConnectionInfo.h"

#include <gtest/gtest.h>

#include "CvShared/core/NNumber.h"
#include "ZVTestConnection.h"
#include "session/ZVNotifyIcon.h"

using namespace zvtest;

namespace {

// An info object over an initialised VNC connection. The name given here comes back as the title,
// and the address as the user name while no other is set.
struct InfoFixture {
    explicit InfoFixture(const char* name = "Studio", const char* address = "10.1.2.3")
    {
        connection = new RecordingConnection(MVNCKind::kClassName);
        NSmartPtr<ZVRemoteConnectionInitArgs> args = ZVRemoteConnectionInitArgs::create();
        args->settings = RFBServerSettings::createForConnectionType(NSTR("connectionTypeVNC"),
            NString::stringWithUTF8String(name), NString::stringWithUTF8String(address), nullptr);
        connection->init(args);
        info = ZVRemoteConnectionInfo::create(connection);
        // The lambda holds the address of this fixture, so a copied or moved fixture would still
        // read the clock of the first one. Build it in place.
        info->setClock([this] { return now; });
    }

    std::string text() const { return info->infoText()->stdString(); }

    // Counted in seconds: adding 3599 gives a duration of 59:59.
    double now = 1000.0;
    NSmartPtr<RecordingConnection> connection;
    NSmartPtr<ZVRemoteConnectionInfo> info;
};

// Entries are written key first, while setObject takes the value first.
NSmartPtr<NMutableDictionary> dictionary(std::initializer_list<std::pair<NString*, NSmartPtr<NObject>>> entries)
{
    NSmartPtr<NMutableDictionary> result = NMutableDictionary::dictionary();
    for (const auto& [key, value] : entries)
        result->setObject(value, key);
    return result;
}

NSmartPtr<NObject> integer(int64_t value)
{
    return NNumber::numberWithInt64(value);
}

// Typed as NObject so that it fits the value half of a dictionary entry.
NSmartPtr<NObject> text(const char* value)
{
    return NString::stringWithUTF8String(value);
}

} // namespace

// The duration is the time since the first start minus the time spent reconnecting. For { 90, 30 }
// the clock moves 60 s, then 30 s inside the reconnect, and 60 s remain: "01:00". Fractions are
// dropped, so 0.9 s is "00:00", and the hours field appears from 3600 s.
TEST(ZVRemoteConnectionInfoTest, DurationLeavesOutReconnectsAndSwitchesToHours)
{
    const struct {
        double connected;
        double reconnecting;
        const char* line;
    } cases[] = {
        { 3599, 0, "Duration: 59:59" },
        { 3600, 0, "Duration: 01:00:00" },
        { 90, 30, "Duration: 01:00" },
        { 0.9, 0, "Duration: 00:00" },
        { 100000, 0, "Duration: 27:46:40" },
    };
    for (const auto& c : cases) {
        // A new fixture for each case, so that start time and reconnect time do not carry over.
        InfoFixture f;
        f.info->connectionStarted();
        f.now += c.connected - c.reconnecting;
        f.info->reconnectStarted();
        f.now += c.reconnecting;
        f.info->reconnectFinished();
        // A later picture keeps the first start time.
        f.info->connectionStarted();
        // The resolution is 0x0 because no renderer was set.
        EXPECT_EQ(f.text(), std::string(c.line) + "\nResolution: 0x0");
    }
}

// While the connection reports playback, the Duration line is left out altogether instead of
// showing zero.
TEST(ZVRemoteConnectionInfoTest, PlaybackShowsNoDurationAndTheRendererGivesTheResolution)
{
    InfoFixture f;
    f.connection->playing = true;
    f.connection->setRenderer(TestRenderer::create({ 0, 0, 2560, 1440 }));
    EXPECT_EQ(f.text(), "Resolution: 2560x1440");
}

TEST(ZVRemoteConnectionInfoTest, SizeAndRateTexts)
{
    // The unit is chosen before rounding, so 1048575 bytes, one short of a megabyte, still print
    // as "1024.0 KB". UINT64_MAX divided by 2^30 rounds to 2^34, which is the 17179869184.00 GB of
    // the last row.
    const struct {
        uint64_t bytes;
        const char* text;
    } sizes[] = { { 0, "0.0 KB" }, { 1048575, "1024.0 KB" }, { 1048576, "1.0 MB" }, { 1073741823, "1024.0 MB" },
        { 1073741824, "1.00 GB" }, { UINT64_MAX, "17179869184.00 GB" } };
    for (const auto& c : sizes)
        EXPECT_EQ(ZVRemoteConnectionInfo::sizeString(c.bytes)->stdString(), c.text);
    const struct {
        float rate;
        const char* text;
    } rates[] = { { 0, "0 B/s" }, { 1023, "1023 B/s" }, { 1024, "1.0 KB/s" }, { 1048575, "1024.0 KB/s" },
        { 1048576, "1.00 MB/s" } };
    for (const auto& c : rates)
        EXPECT_EQ(ZVRemoteConnectionInfo::rateString(c.rate)->stdString(), c.text);
}

TEST(ZVRemoteConnectionInfoTest, TitleAndUserName)
{
    // Forty characters are the longest title kept whole. The 41st is cut and three dots are added,
    // so a shortened title is 43 characters long.
    const std::string forty(40, 'x');
    InfoFixture exact(forty.c_str());
    EXPECT_EQ(exact.info->title()->stdString(), forty);
    InfoFixture longer((forty + "y").c_str());
    EXPECT_EQ(longer.info->title()->stdString(), forty + "...");

    InfoFixture f("Studio", "studio.example.test");
    EXPECT_EQ(f.info->userName()->stdString(), "studio.example.test");
    // A null image is accepted along with a name, and the name then replaces the address.
    f.info->setUserInfo(nullptr, NSTR("anna"));
    EXPECT_EQ(f.info->userName()->stdString(), "anna");
    EXPECT_FALSE(f.info->userImage());
}

TEST(ZVRemoteConnectionInfoTest, RatesFromTheByteCounters)
{
    InfoFixture f;
    f.info->updateRates(); // no dictionary: only the sample time moves
    EXPECT_EQ(f.info->rateIn(), 0);
    auto counters = [&](uint64_t in, uint64_t out) {
        f.connection->info = dictionary({ { kRemoteConnectionTotalBytesIn, NNumber::numberWithUnsignedInt64(in) },
            { kRemoteConnectionTotalBytesOut, NNumber::numberWithUnsignedInt64(out) } });
    };
    counters(0, 0);
    f.info->updateRates();
    counters(4096, 2048);
    // 4096 bytes in and 2048 out over 2 seconds give 2048 and 1024 bytes per second.
    f.now += 2;
    f.info->updateRates();
    EXPECT_EQ(f.info->rateIn(), 2048);
    EXPECT_EQ(f.info->rateOut(), 1024);

    // No time passed: the rates stay.
    counters(8192, 4096);
    f.info->updateRates();
    EXPECT_EQ(f.info->rateIn(), 2048);
    EXPECT_EQ(f.info->rateOut(), 1024);
    // The call without elapsed time must not have taken 8192 as its new base: the rate is now
    // (8192 - 4096) / 1 = 4096, and would otherwise be 0.
    f.now += 1;
    f.info->updateRates();
    EXPECT_EQ(f.info->rateIn(), 4096);

    // A reconnect restarted the inbound counter: rate 0, and the new count is the base.
    counters(100, 5120);
    // The directions are handled apart: inbound fell from 8192 to 100, yet outbound still gives
    // 5120 - 4096 = 1024.
    f.now += 1;
    f.info->updateRates();
    EXPECT_EQ(f.info->rateIn(), 0);
    EXPECT_EQ(f.info->rateOut(), 1024);
    counters(1124, 5120);
    f.now += 1;
    f.info->updateRates();
    EXPECT_EQ(f.info->rateIn(), 1024);
    EXPECT_EQ(f.info->rateOut(), 0);

    // A counter of another class counts as absent.
    f.connection->info = dictionary({ { kRemoteConnectionTotalBytesIn, text("many") },
        { kRemoteConnectionTotalBytesOut, NNumber::numberWithUnsignedInt64(1) } });
    // An absent counter keeps the previous rate; it does not reset it to 0.
    f.now += 1;
    f.info->updateRates();
    EXPECT_EQ(f.info->rateIn(), 1024);
}

TEST(ZVRemoteConnectionInfoTest, InfoTextOfOneDisplay)
{
    InfoFixture f;
    f.connection->playing = true;
    auto display = dictionary({ { kRemoteConnectionPhysWidth, integer(1920) },
        { kRemoteConnectionPhysHeight, integer(1080) }, { kRemoteConnectionZVPVideoCaptureDelay, integer(5) },
        { kRemoteConnectionZVPVideoEncodingDelay, integer(10) }, { kRemoteConnectionZVPVideoBufferDelay, integer(2) },
        { kRemoteConnectionZVPVideoDecodingDelay, integer(3) },
        { kRemoteConnectionZVPVideoQuality, NNumber::numberWithDouble(0.755) },
        { kRemoteConnectionZVPVideoFPS, NNumber::numberWithDouble(29.97) },
        { kRemoteConnectionZVPVideoRate, integer(2047) }, { kRemoteConnectionZVPVideoEncoderName, text("H264") },
        { kRemoteConnectionZVPVideoEncoderFrameDelay, integer(1) },
        { kRemoteConnectionZVPVideoDecoderName, text("openh264") }, { kRemoteConnectionZVPVideoInName, text("cap") },
        { kRemoteConnectionZVPVideoEncoderDebugInfo, text("dbg") } });
    // Values about the whole connection sit beside the display entry, not inside it. The
    // encryption entry adds no line to the expected text.
    f.connection->info = dictionary({ { kRemoteConnectionZVPVideoDisplay0, display },
        { kRemoteConnectionZVPRTT, integer(20) }, { kRemoteConnectionTotalBytesIn, integer(2048) },
        { kRemoteConnectionTotalBytesOut, integer(1073741824) }, { kRemoteConnectionTransport, text("Direct TCP") },
        { kRemoteConnectionEncryption, integer(5) }, { kRemoteConnectionZVPAudioEncodingDelay, integer(7) },
        { kRemoteConnectionZVPAudioEncoderName, text("opus") }, { kRemoteConnectionZVPAudioDecoderName, text("opus") },
        { kRemoteConnectionZVPAudioBufferedTime, integer(40) },
        { kRemoteConnectionZVPAudioJitter, NNumber::numberWithDouble(0.0125) } });
    // The latency of 30 ms fits 5 + 10 + 2 + 3 plus half of the 20 ms round trip. The video rate
    // is cut to whole kilobytes, 2047 / 1024 giving 1, and the jitter of 0.0125 s shows as 12 ms.
    // Both byte rates are 0 because updateRates was not called. With a single display the lines
    // carry no prefix.
    EXPECT_EQ(f.text(),
        "Resolution: 0x0\n"
        "Phys resolution: 1920x1080\n"
        "Capture delay: 5 ms\nEncoding: 10 ms\nBuffer delay: 2 ms\nDecoding: 3 ms\nLatency: 30 ms\n"
        "Quality: 0.76\nFPS: 29.97\nRate: 1 KB/s\nVE: H264\nFrame delay: 1\nVD: openh264\nVI: cap\nDBG: dbg\n"
        "Bytes in/out: 2.0 KB / 1.00 GB\nRate in/out: 0 B/s / 0 B/s\n"
        "RTT: 20 ms\nTransport: Direct TCP\n"
        "AET: 7 ms\nAEN: opus\nADN: opus\nABT: 40 ms\nAJ: 12 ms");
}

TEST(ZVRemoteConnectionInfoTest, SeveralDisplaysArePrefixedAndIncompleteDelaysGiveNoLatency)
{
    InfoFixture f;
    f.connection->playing = true;
    // Only the capture delay is given, so no Latency line may appear for these displays.
    auto display = [](int64_t width) {
        return dictionary({ { kRemoteConnectionPhysWidth, integer(width) },
            { kRemoteConnectionPhysHeight, integer(600) }, { kRemoteConnectionZVPVideoCaptureDelay, integer(5) } });
    };
    // The formats entry belongs to the connection, so it prints once at the end and without a
    // display prefix.
    NSmartPtr<NMutableDictionary> info = dictionary({ { kRemoteConnectionZVPVideoDisplay0, display(800) },
        { kRemoteConnectionZVPVideoDisplay1, display(1024) }, { ZVRemoteConnectionInfo::displayKey(2), display(1280) },
        { kRemoteConnectionZVPVideoServerFormats, NArray::arrayWithSingleObject(text("H264")) } });
    f.connection->info = info;
    EXPECT_EQ(f.text(),
        "Resolution: 0x0\n"
        "D0 Phys resolution: 800x600\nD0 Capture delay: 5 ms\n"
        "D1 Phys resolution: 1024x600\nD1 Capture delay: 5 ms\n"
        "D2 Phys resolution: 1280x600\nD2 Capture delay: 5 ms\n"
        "OMRA formats: [H264]");
}

TEST(ZVRemoteConnectionInfoTest, DisplayKeysExistForTenDisplays)
{
    // Valid indexes run from 0 to 9; the neighbours on both sides, -1 and 10, give null.
    EXPECT_TRUE(ZVRemoteConnectionInfo::displayKey(0)->isEqual(kRemoteConnectionZVPVideoDisplay0));
    EXPECT_EQ(ZVRemoteConnectionInfo::displayKey(9)->stdString(), "kRemoteConnectionZVPVideoDisplay9");
    EXPECT_FALSE(ZVRemoteConnectionInfo::displayKey(10));
    EXPECT_FALSE(ZVRemoteConnectionInfo::displayKey(-1));
}

TEST(ZVNotifyIconTest, RecordHoldsItsIdsAndGetsItsImageLater)
{
    NSmartPtr<ZVNotifyIcon> icon = ZVNotifyIcon::create(7, 42);
    EXPECT_EQ(icon->iconId(), 7u);
    EXPECT_EQ(icon->ownerId(), 42u);
    EXPECT_FALSE(icon->image());
    NSmartPtr<NObject> image = text("picture");
    icon->setImage(image);
    // Compares addresses: the record hands back the very object it was given.
    EXPECT_EQ(icon->image().get(), image.get());
    EXPECT_EQ(icon->queryInterface(ZVNotifyIcon::kClassName), icon.get());
    EXPECT_STREQ(icon->className(), "ZVNotifyIcon");
}
