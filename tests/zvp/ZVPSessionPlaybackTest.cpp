// A playback session on its worker thread over recordings made by the recording writer (no channel client
// is registered, so the recorded channels open nothing): a recorded reconnect continues the playback, the
// end is announced, the trailer's machine id lands in the settings, a new stream restarts the playback,
// and a file that is no recording ends the session.
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

#include "CvShared/io/NDataInputStream.h"
#include "CvShared/io/NDataOutputStream.h"
#include "settings/RFBServerSettings.h"
#include "zvp/session/ZVRemoteConnectionZVP.h"
#include "zvp/wire/ZVPRecording.h"
#include "zvp/wire/ZVPTransportSrc.h"

namespace {

using Session = ZVRemoteConnectionZVP;

struct Events : NObject {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    void add(const std::string& line)
    {
        std::lock_guard lock(mutex);
        lines.push_back(line);
        changed.notify_all();
    }
    void onFinished(MZVPlaybackControl*) { add("finished"); }
    void onAppFinished(MZVPlaybackInput*) { add("app-finished"); }
    void onReconnecting(ZVRemoteConnection*, NString* message, NString*)
    {
        add(std::string("reconnecting ") + (message ? message->UTF8String() : "-"));
    }
    void onError(ZVRemoteConnection*, int32_t code) { add("error " + std::to_string(code)); }
    // Until the line has appeared count times.
    bool waitFor(const std::string& line, size_t count = 1)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20),
            [&] { return size_t(std::count(lines.begin(), lines.end(), line)) >= count; });
    }
    std::vector<std::string> snapshot()
    {
        std::lock_guard lock(mutex);
        return lines;
    }
};

NSmartPtr<NMutableData> recording()
{
    NSmartPtr<NMutableData> data = NMutableData::data();
    auto recording = nMake<ZVPRecording>(nMake<NDataOutputStream>(data.get()).get());
    EXPECT_EQ(recording->writeHeader(1, 4, 0), 0);
    NSmartPtr<NData> video = NData::dataWithBytes("VIDEO", 5);
    EXPECT_GE(recording->writeChannelOpen(1, video.get()), 0);
    const uint8_t message[] = { 1, 2, 3 };
    EXPECT_GE(recording->writeData(1, message, sizeof message), 0);
    EXPECT_GE(recording->writeChannelClose(1), 0);
    EXPECT_GE(recording->writeReconnectMarker(), 0);
    EXPECT_GE(recording->writeChannelOpen(2, video.get()), 0);
    auto trailer = nMake<NMutableDictionary>();
    trailer->setObject(NSTR("machine-7"), NSTR("machineuid"));
    EXPECT_EQ(recording->finish(trailer.get()), 0);
    return data;
}

NSmartPtr<Session> playbackSession(Events* events)
{
    NSmartPtr<ZVRemoteConnectionInitArgs> init = ZVRemoteConnectionInitArgs::create();
    init->settings = RFBServerSettings::createForConnectionType(
        NSTR("connectionTypeZVP"), NSTR("pc"), NSTR("127.0.0.1"), nullptr);
    NSmartPtr<Session> session = nMake<Session>();
    session->init(init.get());
    session->m_reconnectDelay = 0.01;
    session->MZVPlaybackControl::playbackFinished.add(events, &Events::onFinished);
    session->MZVPlaybackInput::playbackFinished.add(events, &Events::onAppFinished);
    session->reconnecting.add(events, &Events::onReconnecting);
    session->errorOccurred.add(events, &Events::onError);
    return session;
}

TEST(ZVPSessionPlayback, PlaysThroughARecordedReconnectToTheEndAndRestartsFromANewStream)
{
    NSmartPtr<NMutableData> file = recording();
    auto events = nMake<Events>();
    NSmartPtr<Session> session = playbackSession(events.get());
    session->setPlaybackStream(NDataInputStream::inputStreamWithData(file.get()).get());
    session->start();
    ASSERT_TRUE(events->waitFor("finished")) << ::testing::PrintToString(events->snapshot());
    EXPECT_TRUE(events->waitFor("app-finished"));
    // The recorded reconnect went through a fast reconnect without a message.
    EXPECT_EQ(events->snapshot(), (std::vector<std::string> { "reconnecting -", "finished", "app-finished" }));
    EXPECT_EQ(session->state(), Session::kStateClientStarted);
    EXPECT_TRUE(session->isPlaybackSession());
    // Stopped at the end.
    EXPECT_FALSE(session->isPlaying());
    EXPECT_GE(session->playbackDuration(), 0.0);
    NSmartPtr<NString> machine = session->settings()->valueForKey(NSTR("agent.machineUID")).as<NString>();
    ASSERT_TRUE(machine);
    EXPECT_STREQ(machine->UTF8String(), "machine-7");
    EXPECT_EQ(session->setPlaybackRate(2, 1), 0);

    session->setPlaybackStream(NDataInputStream::inputStreamWithData(file.get()).get());
    ASSERT_TRUE(events->waitFor("finished", 2)) << ::testing::PrintToString(events->snapshot());
    const std::vector<std::string> lines = events->snapshot();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "reconnecting Restarting playback..."), lines.end());
    session->cancel();
}

TEST(ZVPSessionPlayback, AFileThatIsNoRecordingEndsTheSession)
{
    auto events = nMake<Events>();
    NSmartPtr<Session> session = playbackSession(events.get());
    const std::string garbage(64, 'x');
    NSmartPtr<NData> bytes = NData::dataWithBytes(garbage.data(), garbage.size());
    session->setPlaybackStream(NDataInputStream::inputStreamWithData(bytes.get()).get());
    session->start();
    ASSERT_TRUE(events->waitFor("error " + std::to_string(ZVPTransportSrc::kBadPlayback)))
        << ::testing::PrintToString(events->snapshot());
    session->cancel();
}

} // namespace
