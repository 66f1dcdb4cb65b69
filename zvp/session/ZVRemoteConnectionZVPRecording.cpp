// Recording a session and playing a recording back: the recording follows the channels from their start
// (a running session reconnects once for it), and a playback session reads the recording instead of a
// transport, opening and closing the recorded channels as the records come.
#include <cstring>

#include "CvShared/core/NClock.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "zvp/session/ZVRemoteConnectionZVP.h"
#include "zvp/wire/ZVPTransportSrc.h"

namespace {

constexpr const char* kTag = "RemoteConnZVP";

// The length must be the prefix's own, since the bytes are compared without a terminator. A null
// name, or one shorter than the prefix, is no match, and the length test keeps memcmp from reading
// past the end of a 4-byte name.
bool startsWith(const NData* name, const char* prefix, uint64_t length)
{
    return name != nullptr && name->length() >= length && std::memcmp(name->bytes(), prefix, length) == 0;
}

} // namespace

// Puts a playback source where a live session has its transport. The handlers are added before
// openPlayback, so events find a listener from the opening on. A negative result goes straight to
// the caller, with m_source already set but the state not yet moved.
int32_t ZVRemoteConnectionZVP::openRecording()
{
    auto source = nMake<ZVPTransportSrc>(nullptr);
    m_source = source;
    source->withEvents([this](ZVPTransportSrc::Events& list) {
        list.recordedChannelOpen.add(this, &ZVRemoteConnectionZVP::onRecordedChannelOpen);
        list.recordedChannelClose.add(this, &ZVRemoteConnectionZVP::onRecordedChannelClose);
        list.recordedReconnect.add(this, &ZVRemoteConnectionZVP::onRecordedReconnect);
        list.recordedEnd.add(this, &ZVRemoteConnectionZVP::onRecordedEnd);
    });
    int32_t version[3] = {};
    NSmartPtr<NDictionary> information;
    if (int32_t result = source->openPlayback(m_playbackStream.get(), version, &information); result < 0)
        return result;
    // The recorded number is divided by 1000, so 90500 becomes 90.5. A recording without a
    // duration gives 0.
    NSmartPtr<NNumber> duration = information->objectForKey(NSTR("duration")).as<NNumber>();
    m_playbackDuration = duration ? static_cast<double>(duration->int64Value()) / 1000.0 : 0.0;
    NSmartPtr<NString> machine = information->objectForKey(NSTR("machineuid")).as<NString>();
    NSmartPtr<RFBServerSettings> settings = settingsObject();
    if (machine && settings)
        settings->setValueForKey(machine.get(), NSTR("agent.machineUID"));
    // Reached only after a successful opening. From this state on, setPlaybackStream restarts the
    // playback instead of just storing the stream.
    setState(kStateClientStarted);
    // The rate is kept in the session, so what setPlaybackRate stored for an earlier source is
    // given to this new one as well.
    source->setPlaybackSpeed(m_playbackRateNumerator, m_playbackRateDenominator);
    return 0;
}

// Needs m_recording to be set, as it is used without a check. The machine's id goes into the
// trailer under the key that openRecording looks up; when it is not known the trailer is null. The
// recording is dropped even if finishing it fails, so it cannot be finished twice.
void ZVRemoteConnectionZVP::finishRecording()
{
    NLog(kTag, this, kNLogDebug, "finishing recording with duration %f", static_cast<double>(m_connectedTime) / 1e6);
    NSmartPtr<NMutableDictionary> trailer;
    NSmartPtr<RFBServerSettings> settings = settingsObject();
    if (NSmartPtr<NString> machine = settings ? settings->agentMachineUID() : nullptr) {
        trailer = NMutableDictionary::dictionary();
        trailer->setObject(machine.get(), NSTR("machineuid"));
    }
    if (m_recording->finish(trailer.get()) < 0)
        NLog(kTag, this, kNLogWarn, "failed to finish recording!");
    m_recording = nullptr;
}

// Returning 0 says only that the request was taken. The reconnect happens later on the worker, and
// a failure of the file is told through recordingStateChanged. Before kStateClientStarted no
// reconnect is asked for, because the channels have yet to start.
int32_t ZVRemoteConnectionZVP::startRecording(NOutputStream* output)
{
    Lock lock(m_lock);
    m_recordingStarted = true;
    m_recording = output ? nMake<ZVPRecording>(output) : nullptr;
    if (m_state >= kStateClientStarted && !m_cancelled) {
        // The worker reconnects, so that the recording holds the channels from their start; it owns
        // reconnecting, and a full reconnect must not block the caller.
        m_recordingReconnectPending = true;
        // The flag is set under the lock before this wake, so the worker sees it as soon as it
        // gets the lock.
        m_condition.notify_all();
    }
    return 0;
}

void ZVRemoteConnectionZVP::stopRecording()
{
    Lock lock(m_lock);
    // Comes before finishRecording, which reads m_connectedTime, and runs even when nothing is
    // being recorded. A second stop then returns at the next check and sends no second event.
    closeConnectedPeriod();
    if (!m_recording || !m_source)
        return;
    finishRecording();
    recordingStateChanged.invokeAll(this, false, 0);
}

// Takes no lock and uses m_recording unchecked, so the caller must hold m_lock, as the other users
// of the recording do, and must have a recording.
void ZVRemoteConnectionZVP::stopFailedRecording()
{
    // The file cannot take more (a full disk): what it holds is closed so that it plays, and the application is
    // told why the recording stopped.
    const int32_t failure = m_recording->failure();
    NLog(kTag, this, kNLogWarn, "recording stopped, its file failed: %d", failure);
    // The failure code has to be read before this call, which clears m_recording.
    finishRecording();
    // The last argument tells listeners this stop from an ordinary one, for which stopRecording
    // sends 0.
    recordingStateChanged.invokeAll(this, false, failure);
}

// Before the session has started and has a worker, the stream is simply stored. After that the
// running source still reads from the old one, so the new stream is parked in
// m_pendingPlaybackStream for the worker to take up.
void ZVRemoteConnectionZVP::setPlaybackStream(NInputStream* stream)
{
    Lock lock(m_lock);
    if (m_state < kStateClientStarted && !m_thread) {
        m_playbackStream = stream;
        return;
    }
    NLog(kTag, this, kNLogDebug, "restarting playback");
    m_pendingPlaybackStream = stream;
    if (m_source)
        m_source->cancel();
    // The worker may be reading from the source or waiting on the condition: the cancel is for the
    // first case, this wake for the second.
    m_condition.notify_all();
}

bool ZVRemoteConnectionZVP::isPlaybackSession() const
{
    Lock lock(m_lock);
    return isPlaybackLocked();
}

// Fails with -1 outside a playback or before there is a source, and then leaves the stored rate as
// it was. The sound client gets the same pair as the source, so that sound and picture keep the
// same pace.
int32_t ZVRemoteConnectionZVP::setPlaybackRate(int64_t numerator, int64_t denominator)
{
    Lock lock(m_lock);
    if (!isPlaybackLocked() || !m_source)
        return -1;
    m_playbackRateNumerator = numerator;
    m_playbackRateDenominator = denominator;
    m_source->setPlaybackSpeed(numerator, denominator);
    if (m_soundClient)
        m_soundClient->setRate(numerator, denominator);
    return 0;
}

// The source counts in millionths, so 1500000 is returned as 1.5. Without a source the position is
// 0.
double ZVRemoteConnectionZVP::playbackPosition() const
{
    Lock lock(m_lock);
    return m_source ? static_cast<double>(m_source->playbackPosition()) / 1e6 : 0.0;
}

double ZVRemoteConnectionZVP::playbackDuration() const
{
    Lock lock(m_lock);
    return m_playbackDuration;
}

bool ZVRemoteConnectionZVP::isPlaying() const
{
    Lock lock(m_lock);
    // A live session is never "playing": the connection information would drop its duration.
    return isPlaybackLocked() && m_source && !m_source->isPaused();
}

void ZVRemoteConnectionZVP::pausePlayback()
{
    Lock lock(m_lock);
    if (m_source)
        m_source->pause();
}

void ZVRemoteConnectionZVP::resumePlayback()
{
    Lock lock(m_lock);
    if (m_source)
        m_source->resume();
    m_condition.notify_all();
}

double ZVRemoteConnectionZVP::playbackVolume() const
{
    Lock lock(m_lock);
    return m_playbackVolume;
}

// The volume is kept in the session, so it can be set and read back while there is no sound
// client.
void ZVRemoteConnectionZVP::setPlaybackVolume(double volume)
{
    Lock lock(m_lock);
    m_playbackVolume = volume;
    if (m_soundClient)
        m_soundClient->setVolume(volume);
}

// ---- the recording player's events (on the worker thread, inside its read) ----

void ZVRemoteConnectionZVP::onRecordedChannelOpen(int64_t channel, NData* name)
{
    Lock lock(m_lock);
    if (m_cancelled)
        return;
    // The first VIDEO channel goes to the main display and further ones become other displays. The
    // test is whether the main display has a client, not a count: VIDEO, VIDEO, SOUND gives the
    // main display, one other display and the sound. Channels with other names are ignored.
    if (startsWith(name, "VIDEO", 5)) {
        if (!m_mainDisplay->videoClient) {
            startMainVideo(channel);
        } else {
            NLog(kTag, this, kNLogDebug, "recorded open chan %d, adding other display", channel);
            (void)addOtherDisplay(nullptr, channel);
        }
    } else if (startsWith(name, "SOUND", 5)) {
        startSound(channel);
    }
}

void ZVRemoteConnectionZVP::onRecordedChannelClose(int64_t channel)
{
    Lock lock(m_lock);
    if (m_cancelled)
        return;
    NLog(kTag, this, kNLogDebug, "recorded close of channel %d", channel);
    for (auto it = m_otherDisplays.begin(); it != m_otherDisplays.end(); ++it) {
        if ((*it)->videoClient && (*it)->videoClient->channelId() == channel) {
            NLog(kTag, this, kNLogDebug, "closing disp %x", (*it)->displayId);
            // The client is stopped while the list still holds the display. The erase makes the
            // iterator invalid, so the loop must be left right after it.
            stopVideoClient(it->get());
            m_otherDisplays.erase(it);
            return;
        }
    }
    bool found = false;
    if (m_mainDisplay->videoClient && m_mainDisplay->videoClient->channelId() == channel) {
        NLog(kTag, this, kNLogDebug, "closing main video channel");
        // Only the client is stopped. The main display itself stays, since the rest of the session
        // uses m_mainDisplay without a null check.
        stopVideoClient(m_mainDisplay.get());
        found = true;
    }
    if (m_soundClient && m_soundClient->channelId() == channel) {
        NLog(kTag, this, kNLogDebug, "closing main sound channel");
        stopSound();
        found = true;
    }
    if (!found)
        NLog(kTag, this, kNLogDebug, "channel %d for close is not found", channel);
}

void ZVRemoteConnectionZVP::onRecordedReconnect()
{
    Lock lock(m_lock);
    if (m_cancelled)
        return;
    NLog(kTag, this, kNLogDebug, "recorded reconnect");
    (void)failWithError(lock, kZVPSessionPlaybackReconnect);
}

// The session has two playback interfaces, each with an event of this name, so both are named in
// full and fired in turn. Nothing is stopped here; the source stays in place.
void ZVRemoteConnectionZVP::onRecordedEnd()
{
    Lock lock(m_lock);
    if (m_cancelled)
        return;
    NLog(kTag, this, kNLogDebug, "recorded EOF");
    MZVPlaybackControl::playbackFinished.invokeAll(this);
    MZVPlaybackInput::playbackFinished.invokeAll(this);
}

void ZVRemoteConnectionZVP::onRecordedStartVideo(ZVPVideoClient* client, uint32_t displayId)
{
    Lock lock(m_lock);
    if (m_cancelled)
        return;
    NLog(kTag, this, kNLogDebug, "got recorded startvideo for display %x", displayId);
    NSmartPtr<ZVRemoteDisplay> display = displayOfClient(client);
    if (!display) {
        NLog(kTag, this, kNLogDebug, "display with video client not found, ignoring start video");
        // Its decoder waits for an answer; unanswered it would never end.
        client->wake();
        return;
    }
    // The id must be stored before reconfigurePlaybackDisplays runs, which chooses the layout by
    // the displays' ids.
    display->displayId = displayId;
    if (NSmartPtr<ZVDisplayInfo> info = remoteDisplayWithId(displayId, nullptr))
        client->setDisplayRect(info->logicalRect());
    // Comes after the rectangle is set, so the decoder goes on with it already in place. If the id
    // is not among the remote displays, the client keeps the rectangle it had.
    client->wake();
    reconfigurePlaybackDisplays();
}

// Chooses between the whole desktop with several displays and one single display, then announces
// the resulting size. It takes no lock itself; onRecordedStartVideo calls it with m_lock held.
void ZVRemoteConnectionZVP::reconfigurePlaybackDisplays()
{
    NLog(kTag, this, kNLogDebug, "Reconfiguring displays (playback)");
    ensureRenderer();
    NSmartPtr<MZVPRenderer> renderer = this->renderer();
    if (renderer)
        renderer->setDisplayArrangement(true);
    // Another display with one of these two ids does not count as a separate display. With
    // 0xFFFFFFFF as the only other id, several stays false; with 0x2 it becomes true.
    constexpr uint32_t kAll = 0xFFFFFFFF, kSplit = 0xFFFFFFFE;
    bool several = false;
    for (const auto& display : m_otherDisplays)
        several = several || (display->displayId != kAll && display->displayId != kSplit);
    int64_t width = 0, height = 0;
    if (several) {
        if (renderer)
            renderer->setDesktopRect(
                m_remoteLogicalRect.x, m_remoteLogicalRect.y, m_remoteLogicalRect.width, m_remoteLogicalRect.height);
        // Set before the loop, which finds the main display's rectangle by this id.
        m_mainDisplay->displayId = m_remoteMainDisplayId;
        for (uint64_t i = 0; m_remoteDisplays && i < m_remoteDisplays->count(); ++i) {
            NSmartPtr<ZVDisplayInfo> info = m_remoteDisplays->objectAtIndex(i).as<ZVDisplayInfo>();
            if (!info)
                continue;
            if (info->displayId() == m_mainDisplay->displayId && m_mainDisplay->videoClient)
                m_mainDisplay->videoClient->setDisplayRect(info->logicalRect());
            for (auto& display : m_otherDisplays) {
                if (display->displayId == info->displayId() && display->videoClient)
                    display->videoClient->setDisplayRect(info->logicalRect());
            }
        }
        width = m_remoteLogicalRect.width;
        height = m_remoteLogicalRect.height;
    } else {
        NLog(kTag, this, kNLogDebug, "main display id %x", m_mainDisplay->displayId);
        NSmartPtr<ZVDisplayInfo> display = remoteDisplayWithId(m_mainDisplay->displayId, nullptr);
        // An id that matches no remote display falls back to the first one in the list. If there
        // is none at all, width and height stay 0 and are announced so.
        if (!display && m_remoteDisplays && m_remoteDisplays->count() > 0)
            display = m_remoteDisplays->objectAtIndex(0).as<ZVDisplayInfo>();
        if (display)
            showSingleDisplay(display.get(), &width, &height);
    }
    announceDesktopSize(width, height);
}
