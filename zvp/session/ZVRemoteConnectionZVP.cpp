/*
 * Runs one ZVP session. A worker thread connects, reads the transport and carries out reconnects,
 * while callbacks from the control client and the channel clients move m_state forward under
 * m_lock. The path is channels started, display info with input and clipboard settled,
 * authentication announced, first frame, validation, playing. Callbacks mostly park a failure as a
 * pending error; the worker classifies it and then reconnects or ends the session. Methods holding
 * m_lock call others that take it again, so it has to be recursive, and the worker gives it up
 * around blocking connects and reads.
 */
#include "zvp/session/ZVRemoteConnectionZVP.h"

#include <algorithm>
#include <cmath>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NClock.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "connector/ZVRemoteConnector.h"
#include "net/NSocketNUDP.h"
#include "settings/protocols/ZVPSettings.h"

namespace {

constexpr const char* kTag = "RemoteConnZVP";

// The creator hands out a bare object in its initial state; nothing connects until start().
const NClassRegistrar gRegistrar(
    ZVRemoteConnectionZVP::kClassName, ZVRemoteConnection::kClassName,
    []() -> NObject* { return new ZVRemoteConnectionZVP; }, 1);

// A bit of options(). When set, sound is neither announced to the server in connect() nor started
// in startSound(), whatever the zvp.enableSound setting says.
constexpr uint32_t kOptionSoundOff = 1u << 14;
constexpr uint32_t kOptionHardwareDecodingOff = 1u << 12;
constexpr uint32_t kOptionHevcOff = 1u << 18;
// Read once, in start(). From then on setNotifyObserve() decides, and its value outlives
// reconnects in m_notifyObserve.
constexpr uint32_t kOptionNotifyObserve = 1u << 23;
// Pseudo display ids that share the field of real ones. As signed numbers they are -1 and -2, the
// two entries publishDisplays() puts ahead of the real displays, so code that looks up a display
// must sort them out first.
constexpr uint32_t kAllDisplays = 0xFFFFFFFF;
constexpr uint32_t kSplitDisplays = 0xFFFFFFFE;

NSmartPtr<NString> str(const char* text)
{
    return NString::stringWithUTF8String(text);
}

bool contains(const std::vector<int64_t>& values, int64_t value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

// Elements that are not numbers are dropped instead of being read as 0. That matters for
// authentication types, where 0 is a valid type that is answered without a name or password. A
// null array gives an empty list.
std::vector<int64_t> numbers(const NArray* array)
{
    std::vector<int64_t> values;
    for (uint64_t i = 0; array != nullptr && i < array->count(); ++i) {
        if (const NNumber* number = queryInterfaceAs<NNumber>(array->objectAtIndex(i).get()))
            values.push_back(number->int64Value());
    }
    return values;
}

bool nonEmpty(const NString* text)
{
    return text != nullptr && text->length() > 0;
}

// Wall clock, used for both ends of the reconnect watchdog. The handshake deadline uses the
// monotonic clock instead, so the two kinds of time must not be compared with each other.
double secondsSinceReference()
{
    return NWallClockSeconds() - kNReferenceDateFrom1970;
}

} // namespace

ZVRemoteDisplay::ZVRemoteDisplay(bool main, uint32_t framebufferFormat)
    : isMain(main)
    , framebuffer(RFBFramebuffer::create(kRFBFramebufferOwnBitmap))
{
    // The framebuffer owns its bitmap; without a format it has none, and a tile decoder could not draw.
    framebuffer->setInternalFormat(int32_t(framebufferFormat));
}

// The main display object outlives reconnects; stopping the channels takes away only its video
// client. It has to exist before the body runs, because resetState() reaches into its framebuffer.
ZVRemoteConnectionZVP::ZVRemoteConnectionZVP()
    : m_mainDisplay(nMake<ZVRemoteDisplay>(true, framebufferFormat32()))
{
    resetState();
}

ZVRemoteConnectionZVP::~ZVRemoteConnectionZVP()
{
    // Does nothing beyond logging if the session was cancelled before. The worker's function holds
    // a strong reference to the session, so the loop is not running when this is reached through
    // the last release.
    cancel();
    NLog(kTag, this, kNLogDebug, "dtor.");
}

void ZVRemoteConnectionZVP::init(const ZVRemoteConnectionInitArgs* args)
{
    ZVRemoteConnection::init(args);
}

bool ZVRemoteConnectionZVP::acceptsSettings(const RFBServerSettings* settings) const
{
    return settings != nullptr && settings->queryInterface(ZVPSettings::kClassName) != nullptr;
}

NSmartPtr<ZVPSettings> ZVRemoteConnectionZVP::zvpSettings() const
{
    NSmartPtr<RFBServerSettings> settings = settingsObject();
    return NSmartPtr<ZVPSettings>(settings ? queryInterfaceAs<ZVPSettings>(settings.get()) : nullptr);
}

// A missing settings object, a missing key and a value that is not a number all read as false, so
// a caller cannot tell "off" from "never set".
bool ZVRemoteConnectionZVP::boolSetting(const char* key) const
{
    NSmartPtr<RFBServerSettings> settings = settingsObject();
    NSmartPtr<NObject> value = settings ? settings->valueForKey(str(key).get()) : nullptr;
    const NNumber* number = value ? queryInterfaceAs<NNumber>(value.get()) : nullptr;
    return number != nullptr && number->boolValue();
}

// The caller gets the result of copySettings(), not the object the session itself reads and
// writes.
NSmartPtr<RFBServerSettings> ZVRemoteConnectionZVP::settings() const
{
    Lock lock(m_lock);
    NSmartPtr<RFBServerSettings> settings = settingsObject();
    return settings ? RFBServerSettings::copySettings(settings) : nullptr;
}

// Callers hold m_lock, apart from the constructor. States are also compared by order, as in
// m_state >= kStateValidate, so the numeric order of the state constants is part of the logic and
// a new state must be placed with care.
void ZVRemoteConnectionZVP::setState(int32_t state)
{
    NLog(kTag, this, kNLogDebug, "state change %d -> %d", m_state, state);
    m_state = state;
}

int32_t ZVRemoteConnectionZVP::state() const
{
    Lock lock(m_lock);
    return m_state;
}

// Clears what belongs to one connection. The session token, m_authNotified, m_hadFirstFrame, the
// reconnect counters and the server scales are left alone on purpose of the reconnect path: it
// needs them to log in again, to skip the authentication notice and to count its attempts.
void ZVRemoteConnectionZVP::resetState()
{
    setState(kStateInitial);
    m_mainDisplay->framebuffer->setValid(false);
    m_desktopSizeRequested = false;
    m_desktopSizeNegotiated = false;
    m_viewResizable = false;
    m_clipboardReady = false;
    m_clipboardGetSetAvailable = false;
    m_serverObserveOnly = false;
    m_errorReported = false;
    m_displayInfoReceived = false;
    // This flag and m_clipboardDone mean "settled", not "working": they also become true when the
    // channel failed, is disabled or has no class. readinessCheck() waits for both in a live
    // session.
    m_inputReady = false;
    m_clipboardDone = false;
}

// ---- lifecycle ----

void ZVRemoteConnectionZVP::start()
{
    Lock lock(m_lock);
    // A second call is ignored while a thread exists. A cancelled session stays cancelled, since
    // nothing in cancel() or resetState() clears the flag.
    if (m_cancelled || m_thread)
        return;
    m_notifyObserve = (options() & kOptionNotifyObserve) != 0;
    // The captured reference keeps the session alive for as long as the worker's function exists,
    // even if the owner lets go of it.
    NSmartPtr<ZVRemoteConnectionZVP> self(this);
    m_thread = NThread::threadWithSelector(NSelector::withFunction([self] { self->workerLoop(); }).get(), "ZVP", true);
    m_thread->start();
    NLog(kTag, this, kNLogDebug, "thread %p created", static_cast<const void*>(m_thread.get()));
}

bool ZVRemoteConnectionZVP::isCancelled() const
{
    Lock lock(m_lock);
    return m_cancelled;
}

// Each turn does one read, then looks in this order at cancellation, a pause, a parked error, the
// recording, the two time limits, the resulting error and finally a requested restart. The
// variable result carries the outcome from one turn into the next: a reconnect that fails at the
// bottom skips the read and is handled as an error on the next turn. The lock must be held exactly
// once here, or unlocking it for the read would not free it.
void ZVRemoteConnectionZVP::workerLoop()
{
    Lock lock(m_lock);
    if (m_cancelled)
        return;
    int32_t result = connect(lock);
    for (;;) {
        if (m_cancelled)
            break;
        // A local reference, because the member can be replaced or cleared by another thread while
        // the lock is released.
        NSmartPtr<ZVPTransportSrc> source = m_source;
        if (source && result >= 0) {
            // The read runs without the lock so that cancel(), pause() and the callbacks, which
            // take it, are not held up by a quiet connection.
            lock.unlock();
            result = source->readOnce(1.0);
            lock.lock();
        }
        if (result >= 0 && source && source->isPaused()) {
            // A paused source is not read. resume(), cancel() and a parked error notify the
            // condition, and the 0.1 s limit covers a source that was resumed without a
            // notification.
            while (!m_cancelled && !m_hasPendingError && source->isPaused())
                (void)condWaitSeconds(m_condition, lock, 0.1);
        }
        if (m_cancelled)
            break;
        if (m_hasPendingError) {
            NLog(kTag, this, kNLogDebug, "has pending error %d, handling", m_pendingError);
            // The parked error replaces the result of the read. It usually tells the cause, while
            // the read merely shows that the connection has ended or still works.
            result = m_pendingError;
            m_hasPendingError = false;
        }
        if (m_recording && m_recording->failure() < 0)
            stopFailedRecording();
        // A deadline of 0 means the clock is off, which is the case while the user is being asked
        // and after the handshake. The check comes after a read, so the limit is noticed only once
        // that read has returned.
        if (result >= 0 && m_handshakeDeadline > 0 && NMonotonicSeconds() > m_handshakeDeadline) {
            NLog(kTag, this, kNLogDebug, "handshake not done within %f s", m_handshakeTimeout);
            m_handshakeDeadline = 0;
            result = kNResultTimeout;
        }
        if (m_reconnectInProgress && m_reconnectStartTime > 0
            && secondsSinceReference() - m_reconnectStartTime > m_reconnectWatchdog) {
            // A negative start time disarms the watchdog, so it fires once and not on each
            // following turn. A full reconnect arms it again after its delay.
            m_reconnectStartTime = -1.0;
            result = kZVPSessionForcedReconnect;
        }
        if (result == kNResultCancelled) {
            // Only cancel and a playback restart do this; wait for them rather than spin.
            if (!m_pendingPlaybackStream)
                (void)condWaitSeconds(m_condition, lock, 0.1);
        } else if (result < 0) {
            // False means the session has been cancelled and the loop must end. True means a
            // reconnect was begun, so the error is cleared below and reading goes on with the new
            // source.
            if (!failWithError(lock, result))
                break;
            result = 0;
        }
        if (m_cancelled)
            break;
        if (m_pendingPlaybackStream) {
            // Moving the stream out of the pending slot before reconnecting makes one request
            // cause one restart; connect() then opens it because m_playbackStream is set.
            m_playbackStream = std::move(m_pendingPlaybackStream);
            result = reconnect(lock, true, str("Restarting playback...").get());
        } else if (m_recordingReconnectPending) {
            m_recordingReconnectPending = false;
            // Before this state the channels are not up yet, and startChannels() will write the
            // header for a recording that is already set. Only a session that is past that point
            // has to start its channels anew.
            if (m_state >= kStateClientStarted)
                result = reconnect(lock, false, str("Starting recording...").get());
        }
    }
    NLog(kTag, this, kNLogDebug, "thread %p finished", static_cast<const void*>(m_thread.get()));
}

// Opens the transport, hooks up the control client and starts the handshake; the session then goes
// on in the callbacks. A result of 0 therefore means "started", not "logged in". A playback has no
// control client and takes the other path at once.
int32_t ZVRemoteConnectionZVP::connect(Lock& lock)
{
    if (m_playbackStream)
        return openRecording();
    if (int32_t result = openTransport(lock); result < 0) {
        NLog(kTag, this, kNLogDebug, "zvpclient connect fail %d", result);
        return result;
    }
    // The listeners are added before the client starts, so none of its early events is missed.
    NSmartPtr<ZVPClientAsyncImpl> events = m_client.as<ZVPClientAsyncImpl>();
    if (events) {
        events->withEvents([this](ZVPClientAsyncImpl::Events& list) {
            list.authTypes.add(this, &ZVRemoteConnectionZVP::onAuthTypes);
            list.sessions.add(this, &ZVRemoteConnectionZVP::onSessions);
            list.authFailed.add(this, &ZVRemoteConnectionZVP::onAuthFailed);
            list.started.add(this, &ZVRemoteConnectionZVP::onStarted);
            list.error.add(this, &ZVRemoteConnectionZVP::onClientError);
        });
    }
    // The same two conditions guard startSound(), so what is announced here and what is started
    // later agree.
    if (boolSetting("zvp.enableSound") && (options() & kOptionSoundOff) == 0)
        m_client->setClientCapabilities({ 0 });
    const int32_t kind = fileTransferOnly() ? 102 : 101;
    m_destination = nMake<ZVPTransportDest>();
    m_source = nMake<ZVPTransportSrc>(m_destination.get());
    NSmartPtr<RFBServerSettings> settings = settingsObject();
    NSmartPtr<NObject> url = settings ? settings->valueForKey(NSTR("zvp.configURL")) : nullptr;
    NSmartPtr<ZVPClientAsync> client = m_client;
    NSmartPtr<ZVPTransportSrc> source = m_source;
    NSmartPtr<ZVPTransportDest> destination = m_destination;
    // Armed before start(): if a callback ran during that call and switched the clock off, arming
    // it afterwards would undo that and end a healthy session with a timeout.
    startHandshakeClock();
    // The client's lock comes after ours.
    client->start(kind, url.as<NString>().get(), source.get(), destination.get());
    // The client may answer with a source of its own; the worker has to read that one and not the
    // one created above.
    if (NSmartPtr<ZVPTransportSrc> started = client->transportSrc())
        m_source = started;
    (void)lock;
    return 0;
}

// Connects through the cloud or directly and builds the control client on the resulting streams.
// The lock is released for the connect, so the caller must hold it exactly once, and members read
// before that point may have changed after it.
int32_t ZVRemoteConnectionZVP::openTransport(Lock& lock)
{
    NSmartPtr<ZVRemoteConnector> connector = this->connector().as<ZVRemoteConnector>();
    if (!connector)
        return kNResultFail;
    NSmartPtr<RFBServerSettings> settings = settingsObject();
    NSmartPtr<NString> agentKind = settings ? settings->valueForKey(NSTR("agent.useAgentKind")).as<NString>() : nullptr;
    const bool cloud = agentKind && agentKind->isEqual(NSTR("agent.useCloud"));
    int32_t result;
    lock.unlock();
    if (cloud) {
        result = connector->connectViaCloud();
    } else {
        NSmartPtr<NString> protocol = settings ? settings->valueForKey(NSTR("zvp.protocol")).as<NString>() : nullptr;
        const bool tcp = protocol && protocol->isEqual(NSTR("zvp.protocol.tcp"));
        NSmartPtr<NSocketFactory> factory;
        // UDP is the default: a missing setting or one with any value other than the TCP one gets
        // the UDP factory. With TCP the connector is given a null factory.
        if (!tcp)
            factory = nMake<NUDPSocketFactory>();
        result = connector->connectDirect(factory.get());
    }
    lock.lock();
    // The session may have been cancelled while the lock was released. Checking this before the
    // result keeps a cancelled connect from being treated as a connection error and retried.
    if (m_cancelled)
        return kNResultCancelled;
    if (result < 0) {
        NLog(kTag, this, kNLogDebug,
            cloud ? "connector failed to connect to cloud with %d result"
                  : "connector failed to connect with %d result",
            result);
        return result;
    }
    m_client = NClassFactory::create<ZVPClientAsync>();
    if (!m_client)
        return kNResultFail;
    // Stays null for a direct connection; only the cloud path has a connection object that can
    // supply it.
    NSmartPtr<MZVPConnectionInfo> info;
    if (cloud) {
        if (NSmartPtr<ZVHyperConnection> hyper = connector->hyperConnection())
            info = NSmartPtr<MZVPConnectionInfo>(queryInterfaceAs<MZVPConnectionInfo>(hyper.get()));
    }
    m_client->setStreams(connector->inputStream().get(), connector->outputStream().get(), info.get());
    m_socket = socketForInputStream(m_client->inputStream().get());
    // The session's streams are cancelled on the window's thread and on the session's own: neither
    // may wait there for a peer that stopped acknowledging.
    if (auto* nudp = queryInterfaceAs<NSocketNUDP>(m_socket.get()))
        nudp->setClosesInBackground(true);
    return 0;
}

// Adds the time since the channels started to the total. Setting the start back to 0 makes a
// second call harmless, as when failWithError() is followed by cancel(). For example, a start at
// 5,000,000 µs closed at 65,000,000 µs adds 60,000,000 once.
void ZVRemoteConnectionZVP::closeConnectedPeriod()
{
    if (m_connectedSince >= 1) {
        m_connectedTime += static_cast<int64_t>(NUptimeMicroseconds() - m_connectedSince);
        m_connectedSince = 0;
    }
}

// Sorts an error code by what should follow. -10141 and -10126 force a reconnect, and so does
// -10118 as a change of session, except in a file transfer session, where it stays an ordinary
// error. -10128 and -10108 become 0, which mayReconnect() turns down, so the session ends and
// reports 0. Codes not listed pass through unchanged and unforced.
ZVRemoteConnectionZVP::FailureClass ZVRemoteConnectionZVP::classifyFailure(int32_t code, bool fileTransferOnly)
{
    FailureClass result { code, false, false, false };
    switch (code) {
    case -10141:
    case -10126:
        result.force = true;
        break;
    case -10128:
    case -10108:
        result.code = 0;
        break;
    case -10118:
        if (!fileTransferOnly) {
            result.force = true;
            result.fastAllowed = true;
            result.sessionChange = true;
        }
        break;
    case -10112:
        result.code = -109;
        break;
    default:
        break;
    }
    return result;
}

bool ZVRemoteConnectionZVP::mayReconnect(int32_t code, uint32_t options, int64_t reconnectCount, bool hadFirstFrame)
{
    // These codes end the session even when automatic reconnecting is on. A code of 0 or more does
    // too, which is how the codes mapped to 0 by classifyFailure() end up here.
    static constexpr int32_t kFinal[] = { -10150, -10135, -10133, -10132, -10131, -10120, -10119, -10109 };
    if (code >= 0 || std::find(std::begin(kFinal), std::end(kFinal), code) != std::end(kFinal))
        return false;
    if ((options & kZVConnectionOptionAutoReconnect) == 0 || (options & kZVConnectionOptionFileTransferOnly) != 0)
        return false;
    // The count is read before it is raised, so 0 to 19 pass and the twentieth attempt in a row is
    // the last. A session that never showed a picture is not retried at all.
    return reconnectCount <= 19 && hadFirstFrame;
}

// Forced failures skip the option, the list of final codes and the first-frame rule of
// mayReconnect(); their only limit is the number of forced attempts. When that limit is reached
// the code is replaced, so the owner is told about the repeated forcing and not about the latest
// cause.
bool ZVRemoteConnectionZVP::decideReconnect(
    FailureClass* failure, uint32_t options, int64_t reconnectCount, int64_t forcedCount, bool hadFirstFrame)
{
    if (!failure->force)
        return mayReconnect(failure->code, options, reconnectCount, hadFirstFrame);
    // Forced attempts are bounded as well: the watchdog alone would retry forever.
    if (forcedCount >= kMaxForcedReconnects) {
        failure->code = kZVPSessionForcedReconnect;
        return false;
    }
    return true;
}

// Decides between a reconnect and the end. True tells the worker to carry on, false that the
// session is cancelled. It runs on the worker, since a full reconnect waits and connects.
bool ZVRemoteConnectionZVP::failWithError(Lock& lock, int32_t code)
{
    NLog(kTag, this, kNLogDebug, "fail with error %d", code);
    FailureClass failure = classifyFailure(code, fileTransferOnly());
    if (failure.force)
        NLog(kTag, this, kNLogDebug, failure.sessionChange ? "Session change, forcing reconnect" : "Forced reconnect");
    closeConnectedPeriod();
    const bool reconnectWanted = decideReconnect(&failure, options(), m_reconnectCount, m_forcedCount, m_hadFirstFrame);
    if (!reconnectWanted && failure.force)
        NLog(kTag, this, kNLogDebug, "%d forced reconnects without a frame, giving up",
            static_cast<int32_t>(m_forcedCount));
    if (reconnectWanted) {
        NLog(kTag, this, kNLogDebug, "reconnecting: force %d", failure.force ? 1 : 0);
        // The clock is paused here and resumed in onNewFrame() when the first frame after the
        // reconnect is there.
        if (m_recording) {
            // A playback does not wait through the reconnection.
            m_recording->pauseClock();
            (void)m_recording->writeReconnectMarker();
        }
        // Both counters rise before the attempt and go back to 0 only when a frame arrives, so
        // they count attempts in a row. A forced attempt counts in both.
        ++m_reconnectCount;
        if (failure.force)
            ++m_forcedCount;
        NSmartPtr<NString> message = failure.sessionChange ? str("Changing session...") : nullptr;
        // A playback and a change of session ask for the fast way, which keeps the connection.
        // This is only a wish: reconnect() still takes the full way if the server cannot close
        // single channels.
        const int32_t result = reconnect(lock, !m_playbackStream && !failure.sessionChange, message.get());
        if (result >= 0)
            return true;
        // The session could not be set up again, so the newer error is the one reported.
        failure.code = result;
    }
    completelyFail(lock, failure.code);
    return false;
}

// Ends the session and reports the error once per connection, as resetState() clears the flag. The
// event must fire before cancel(), because cancel() removes the listeners that would receive it.
void ZVRemoteConnectionZVP::completelyFail(Lock& lock, int32_t code)
{
    if (!m_errorReported) {
        NLog(kTag, this, kNLogDebug, "completely failing with error %d", code);
        m_errorReported = true;
        errorOccurred.invokeAll(this, code);
    } else {
        NLog(kTag, this, kNLogDebug, "error was already reported %d", code);
    }
    (void)lock;
    cancel();
}

// Restarts the session in one of two ways. The fast way closes the channels and opens them again
// over the connection that is still up; the full way drops the control client, waits
// m_reconnectDelay and connects from the start. Either way m_reconnectInProgress stays set until
// the first frame, and during that time the user is not asked for credentials or a session. It
// must be called with the lock held exactly once, since the wait and the connect release it.
int32_t ZVRemoteConnectionZVP::reconnect(Lock& lock, bool full, NString* message)
{
    NLog(kTag, this, kNLogDebug, "reconnect forced %d", full ? 1 : 0);
    // Set only at the first attempt, so a reconnect that fails and is tried again still counts as
    // the same one. A full attempt restarts the time below, after its delay.
    if (!m_reconnectInProgress) {
        m_reconnectInProgress = true;
        m_reconnectStartTime = secondsSinceReference();
    }
    // Has to come before the channels are stopped, because the layers are taken from the video
    // clients that stopping removes.
    saveLayers();
    bool fast = false;
    if (!full && m_playbackStream)
        fast = true;
    else if (!full && m_client)
        fast = contains(m_client->serverMessages(), kZVPMessageChannelClose);
    if (fast) {
        NLog(kTag, this, kNLogDebug, "server supports channel closing, fast reconnect");
        stopChannels();
    } else {
        NLog(kTag, this, kNLogDebug, "forced reconnect");
        stopControlClient(false);
    }
    // Comes after stopping, so that no old channel can set a flag again once it has been cleared.
    resetState();
    NLog(kTag, this, kNLogDebug, "will start reconnect CB");
    reconnecting.invokeAll(this, message, nullptr);
    if (!fast) {
        NLog(kTag, this, kNLogDebug, "reconnecting after %f", m_reconnectDelay);
        const double deadline = NMonotonicSeconds() + m_reconnectDelay;
        // A loop and not a single wait, because the condition is also notified by resume(), by
        // errors and by others; only the deadline or a cancellation may end the delay.
        while (!m_cancelled && NMonotonicSeconds() < deadline)
            (void)condWaitSeconds(m_condition, lock, deadline - NMonotonicSeconds());
        // Success is returned although nothing was connected: the worker checks m_cancelled right
        // after and leaves its loop, while an error would be reported to the owner.
        if (m_cancelled)
            return 0;
        m_reconnectStartTime = secondsSinceReference();
        // stopControlClient() cancelled the old connector, so a live session needs a new one. A
        // playback reads its stream and needs none.
        if (!m_playbackStream)
            setConnector(MZVRemoteConnector::create(
                settingsObject().get(), sshTunnelSettings().get(), serverListOptions().get(), options())
                             .get());
        return connect(lock);
    }
    if (m_playbackStream) {
        NLog(kTag, this, kNLogDebug, "continuing playback stream");
        // A playback that continues has no handshake, so it is put straight into the state that
        // startChannels() would set, ready for the next display info.
        setState(kStateClientStarted);
        if (m_source)
            m_source->resume();
        return 0;
    }
    startChannels();
    return 0;
}

void ZVRemoteConnectionZVP::startHandshakeClock()
{
    m_handshakeDeadline = NMonotonicSeconds() + m_handshakeTimeout;
}

// Takes down the control client, the transport, the channels and the connector, in that order. The
// argument only selects the reason given to the server: 0 for a normal end, the forced-reconnect
// code otherwise.
void ZVRemoteConnectionZVP::stopControlClient(bool graceful)
{
    m_handshakeDeadline = 0;
    if (m_client) {
        NLog(kTag, this, kNLogDebug, "gracefully stopping ZVP client");
        NSmartPtr<ZVPClientAsync> client = m_client;
        // Cleared before disconnecting, so that anything running from here on finds no client;
        // onClientError() and the authentication callbacks return early in that case.
        m_client = nullptr;
        if (NSmartPtr<ZVPClientAsyncImpl> events = client.as<ZVPClientAsyncImpl>())
            events->withEvents([this](ZVPClientAsyncImpl::Events& list) {
                list.authTypes.removeTarget(this);
                list.sessions.removeTarget(this);
                list.authFailed.removeTarget(this);
                list.started.removeTarget(this);
                list.error.removeTarget(this);
            });
        client->disconnect(graceful ? 0 : kZVPSessionForcedReconnect);
        // Let the goodbye leave before the transport goes.
        if (NSmartPtr<ZVPTransportDest> destination = client->transportDest()) {
            if (NSmartPtr<ZVPMultichannelWriter> writer = destination->writer())
                (void)writer->waitUntilDrained(1.0);
        }
        client->cancel();
        if (m_source)
            m_source->cancel();
        if (m_destination)
            m_destination->cancel();
        m_source = nullptr;
        // A playback has a source but no control client, so only the source is left to cancel.
        m_destination = nullptr;
    } else if (m_playbackStream && m_source) {
        m_source->cancel();
        m_source = nullptr;
    }
    stopChannels();
    if (NSmartPtr<MZVRemoteConnector> connector = this->connector())
        connector->cancel();
}

// Each client is stopped the same way: first its listeners go, then it is stopped, then the
// pointer is cleared. With the listeners gone, an event fired by stop() cannot come back into the
// session, and the cleared pointer lets startChannels() build a new client. Clients that do not
// exist are skipped, so calling it twice does no harm.
void ZVRemoteConnectionZVP::stopChannels()
{
    if (m_inputClient) {
        NLog(kTag, this, kNLogDebug, "stopping input client");
        m_inputClient->ready.removeTarget(this);
        m_inputClient->failed.removeTarget(this);
        m_inputClient->stop();
        m_inputClient = nullptr;
    }
    if (m_mainDisplay->videoClient) {
        NLog(kTag, this, kNLogDebug, "stopping main display client %p",
            static_cast<const void*>(m_mainDisplay->videoClient.get()));
        stopVideoClient(m_mainDisplay.get());
    }
    for (auto& display : m_otherDisplays) {
        NLog(kTag, this, kNLogDebug, "stopping additional display client %p",
            static_cast<const void*>(display->videoClient.get()));
        stopVideoClient(display.get());
    }
    // The other displays are dropped with their framebuffers and created again from the next
    // display info, while the main display stays.
    m_otherDisplays.clear();
    if (m_soundClient) {
        NLog(kTag, this, kNLogDebug, "stopping sound client");
        m_soundClient->failed.removeTarget(this);
        m_soundClient->stop();
        m_soundClient = nullptr;
    }
    if (m_clipboardClient) {
        NLog(kTag, this, kNLogDebug, "stopping clipboard client");
        m_clipboardClient->started.removeTarget(this);
        m_clipboardClient->failed.removeTarget(this);
        m_clipboardClient->serverCapsReceived.removeTarget(this);
        m_clipboardClient->dataRequested.removeTarget(this);
        m_clipboardClient->dataSent.removeTarget(this);
        m_clipboardClient->promisesReceived.removeTarget(this);
        m_clipboardClient->waitingForData.removeTarget(this);
        m_clipboardClient->dataReceived.removeTarget(this);
        m_clipboardClient->setRendererHolder(nullptr);
        m_clipboardClient->stop();
        m_clipboardClient = nullptr;
        m_clipboardReady = false;
    }
    if (m_fileClient) {
        NLog(kTag, this, kNLogDebug, "stopping file client");
        m_fileClient->started.removeTarget(this);
        m_fileClient->failed.removeTarget(this);
        m_fileClient->stop();
        m_fileClient = nullptr;
    }
    stopPrinter();
}

// Ends the session for good; it can be called from the owner, the destructor or the worker itself.
// A second call returns early, which also ends the circle when tearing down leads back here.
void ZVRemoteConnectionZVP::cancel()
{
    NLog(kTag, this, kNLogDebug, "cancel");
    Lock lock(m_lock);
    if (m_cancelled)
        return;
    closeConnectedPeriod();
    // The recording is finished while the source still exists and before the flag is set, so what
    // finishing needs is still in place.
    if (m_recording && m_source)
        finishRecording();
    if (m_source)
        m_source->cancel();
    // Set before the notification, so that a thread woken from one of the waits sees it and
    // leaves.
    m_cancelled = true;
    if (m_thread)
        m_thread->cancel();
    m_condition.notify_all();
    // Done before the teardown, so the owner hears nothing more while the clients are being
    // stopped. An error therefore has to be reported before cancel() is called.
    removeAllListeners();
    stopControlClient(true);
    m_thread = nullptr;
    // The timer is created once in startChannels() and runs through reconnects, so this is where
    // it has to be stopped.
    if (m_limitTimer) {
        m_limitTimer->invalidate();
        m_limitTimer = nullptr;
    }
}

// Takes the lock again when called from cancel(). A list added to this class or to its interfaces
// must be added here as well, or its listeners would still be called during the teardown.
void ZVRemoteConnectionZVP::removeAllListeners()
{
    Lock lock(m_lock);
    credentialsRequested.removeAll();
    sessionSelectionRequested.removeAll();
    screenLockChanged.removeAll();
    desktopSizeRequested.removeAll();
    // The base class is named because the plain name does not select one list. playbackFinished
    // below shows it: two bases have a list of that name, and both are emptied.
    MZVClipboardOperations::remoteClipboardOffered.removeAll();
    remoteClipboardData.removeAll();
    localClipboardRequested.removeAll();
    clipboardFailed.removeAll();
    clipboardReadyChanged.removeAll();
    MZVPlaybackControl::playbackFinished.removeAll();
    MZVPlaybackInput::playbackFinished.removeAll();
    recordingStateChanged.removeAll();
    printerDataReceived.removeAll();
    ZVRemoteConnection::removeAllListeners();
}

// Pausing the source is what stops the worker: after its current read it waits until the source is
// no longer paused.
void ZVRemoteConnectionZVP::pause()
{
    Lock lock(m_lock);
    NLog(kTag, this, kNLogDebug, "pausing...");
    if (m_source)
        m_source->pause();
    setPaused(true);
}

void ZVRemoteConnectionZVP::resume()
{
    Lock lock(m_lock);
    NLog(kTag, this, kNLogDebug, "resuming...");
    if (m_source)
        m_source->resume();
    setPaused(false);
    // Counts as activity, so the time spent paused does not at once trip the idle limit.
    recordActivity();
    m_condition.notify_all();
}

void ZVRemoteConnectionZVP::onClientError(int32_t code)
{
    Lock lock(m_lock);
    if (m_cancelled)
        return;
    // A late error of a client that is being taken down; that connection is already gone, so there
    // is nothing to reconnect.
    if (!m_client) {
        NLog(kTag, this, kNLogDebug, "zvpClientError without zvpClient");
        return;
    }
    NLog(kTag, this, kNLogDebug, "zvpclient err %d", code);
    // Fetched now, because by the time the worker handles the error the client may have been
    // replaced.
    m_lastErrorDetail = m_client->errorText();
    m_hasPendingError = true;
    m_pendingError = code;
    m_condition.notify_all();
}

// Failures found on the main thread are handled by the worker, which owns reconnecting: a full
// reconnect waits and connects, which must not block the main thread.
void ZVRemoteConnectionZVP::failFromCallback(int32_t code)
{
    // The caller holds m_lock. There is one slot, so a second error that comes before the worker
    // looks replaces the first.
    m_hasPendingError = true;
    m_pendingError = code;
    m_condition.notify_all();
}

NSmartPtr<NObject> ZVRemoteConnectionZVP::lastError() const
{
    Lock lock(m_lock);
    return m_lastErrorDetail;
}

bool ZVRemoteConnectionZVP::isObserveOnly() const
{
    Lock lock(m_lock);
    return m_serverObserveOnly;
}

// Input needs three things: a state of at least kStateValidate, an input client that has not
// failed, and a server that did not declare the session observe-only.
bool ZVRemoteConnectionZVP::isInputAllowed() const
{
    Lock lock(m_lock);
    return m_state >= kStateValidate && m_inputClient && !m_serverObserveOnly;
}

bool ZVRemoteConnectionZVP::isBusy() const
{
    Lock lock(m_lock);
    return m_fileClient && m_fileClient->isBusy();
}

NSmartPtr<MZVPFileClient> ZVRemoteConnectionZVP::fileClient() const
{
    Lock lock(m_lock);
    return m_fileClient;
}

NSmartPtr<ZVRemoteDisplay> ZVRemoteConnectionZVP::mainDisplay() const
{
    return m_mainDisplay;
}

NSmartPtr<RFBFramebuffer> ZVRemoteConnectionZVP::otherDisplayFramebuffer(int64_t index) const
{
    Lock lock(m_lock);
    // Index 0 is the first additional display; the main display is not in this list. The list is
    // rebuilt whenever the displays are reconfigured, so an index is good only until then.
    if (index < 0 || index >= static_cast<int64_t>(m_otherDisplays.size()))
        return nullptr;
    return m_otherDisplays[size_t(index)]->framebuffer;
}

// ---- authentication ----

int32_t ZVRemoteConnectionZVP::mapAuthFailure(int32_t serverCode, bool fileTransferOnly, bool commonCredential)
{
    // Translates the server's reason into the program's own codes. Two depend on the session: -5
    // differs for a file transfer session, and -1 differs when a common credential was used.
    // Reasons not listed become -1, the same as -12.
    switch (serverCode) {
    case -16:
        return -10150;
    case -15:
        return -10146;
    case -14:
        return -13;
    case -13:
        return -10142;
    case -12:
        return -1;
    case -11:
        return -10138;
    case -10:
        return -10132;
    case -9:
        return -10131;
    case -8:
        return -10129;
    case -7:
        return -10121;
    case -6:
        return -10119;
    case -5:
        return fileTransferOnly ? -10124 : -2053;
    case -4:
        return -10151;
    case -3:
        return -10109;
    case -2:
        return kZVPSessionTokenExpired;
    case -1:
        return commonCredential ? -2062 : -2050;
    default:
        return -1;
    }
}

// Picks an answer to the offered types without asking anybody, working only from its arguments.
// The order is the session token during a reconnect, the common credential, the stored settings,
// and type 0. If none fits, the result says whether to ask the user, to end quietly or to report
// that nothing was offered. *answer is set only with kAnswer.
ZVRemoteConnectionZVP::AuthDecision ZVRemoteConnectionZVP::chooseAuthAnswer(const std::vector<int64_t>& offered,
    bool reconnecting, NData* token, ZVCommonCredential* credential, RFBServerSettings* settings,
    NSmartPtr<ZVPClientAuthCredentials>* answer)
{
    auto make = [answer](int32_t type) {
        *answer = nMake<ZVPClientAuthCredentials>();
        (*answer)->m_authType = type;
        return *answer;
    };
    // The token from the earlier login comes first, but only during a reconnect and only if the
    // server offers type 9. onAuthFailed() clears the token once it has expired, so the next
    // attempt gets past this point.
    if (reconnecting && token != nullptr && contains(offered, 9)) {
        make(9)->m_token = token;
        return AuthDecision::kAnswer;
    }
    // A common credential excludes the other ways: if it does not fit, the result is a mismatch
    // and neither stored settings nor type 0 is tried. With a user name set and types 0 and 5
    // offered, the answer is a mismatch even though type 0 would need no password.
    if (credential != nullptr) {
        NSmartPtr<NString> user = credential->username();
        NSmartPtr<NString> password = credential->password();
        if (nonEmpty(user.get())) {
            if (!contains(offered, 6))
                return AuthDecision::kCredentialMismatch;
            make(6)->setCredentials(user.get(), password.get());
            return AuthDecision::kAnswer;
        }
        // Without a user name only the password type is left, and it needs a password that is not
        // empty.
        if (nonEmpty(password.get()) && contains(offered, 5)) {
            make(5)->m_password = password;
            return AuthDecision::kAnswer;
        }
        return AuthDecision::kCredentialMismatch;
    }
    const bool store = settings != nullptr && settings->needStoreAuth();
    NSmartPtr<NNumber> stored = settings ? settings->valueForKey(NSTR("zvp.authType")).as<NNumber>() : nullptr;
    // Means that the stored type is among those offered, not that it could be answered. If type 5
    // is stored without a password and 0 and 5 are offered, this stays true, so type 0 is not
    // taken in its place and the user is asked.
    bool usable = false;
    if (stored && contains(offered, stored->int64Value())) {
        usable = true;
        const int32_t type = stored->intValue();
        NSmartPtr<NString> user = settings->valueForKey(NSTR("zvp.username")).as<NString>();
        NSmartPtr<NString> password = settings->valueForKey(NSTR("zvp.password")).as<NString>();
        switch (type) {
        case 0:
            make(0);
            return AuthDecision::kAnswer;
        // These types need no stored name or password, so the type alone is the answer.
        case 2:
        case 3:
        case 8:
            make(type)->m_store = store;
            return AuthDecision::kAnswer;
        case 5:
            if (password) {
                make(5)->m_password = password;
                (*answer)->m_store = store;
                return AuthDecision::kAnswer;
            }
            break;
        case 6:
            // The name must not be empty, but the password only has to exist: an account with an
            // empty password can still be answered.
            if (nonEmpty(user.get()) && password) {
                make(6)->setCredentials(user.get(), password.get());
                (*answer)->m_store = store;
                return AuthDecision::kAnswer;
            }
            break;
        default:
            break;
        }
    }
    if (!usable && contains(offered, 0)) {
        make(0);
        return AuthDecision::kAnswer;
    }
    // During a reconnect the result is never kAsk; without an automatic answer the session ends.
    if (reconnecting)
        return AuthDecision::kEndQuietly;
    return offered.empty() ? AuthDecision::kNoTypes : AuthDecision::kAsk;
}

// Answers the server's list of types, or hands the question to the owner. The handshake clock is
// switched off wherever the owner is involved, and setCredentials() starts it again.
void ZVRemoteConnectionZVP::onAuthTypes(NArray* offered)
{
    Lock lock(m_lock);
    if (m_cancelled || !m_client)
        return;
    NLog(kTag, this, kNLogDebug, "client requesting auth type: %N", offered);
    NSmartPtr<ZVPClientAuthCredentials> answer;
    NSmartPtr<ZVCommonCredential> credential = commonCredential();
    if (credential)
        NLog(kTag, this, kNLogDebug, "using common credential %N", credential->name().get());
    const AuthDecision decision = chooseAuthAnswer(numbers(offered), m_reconnectInProgress, m_sessionToken.get(),
        credential.get(), settingsObject().get(), &answer);
    switch (decision) {
    case AuthDecision::kAnswer:
        if (answer->m_authType == 9)
            NLog(kTag, this, kNLogDebug, "auth using session token");
        m_client->setAuthCredentials(answer.get());
        break;
    case AuthDecision::kEndQuietly:
        // Nobody is asked during a reconnect; without an answer the session ends as a failure, not as a
        // normal end.
        completelyFail(lock, kZVPSessionNoAutomaticAnswer);
        break;
    case AuthDecision::kAsk: {
        auto types = nMake<NMutableArray>();
        for (int64_t type : numbers(offered)) {
            // Type 9 is the session token, which a user cannot enter, so it is left out of the
            // choices.
            if (type != 9)
                types->addObject(NNumber::numberWithInt64(type).get());
        }
        // The user's time is not the server's.
        m_handshakeDeadline = 0;
        credentialsRequested.invokeAll(this, types.get());
        break;
    }
    case AuthDecision::kNoTypes:
        m_handshakeDeadline = 0;
        authenticationFinished.invokeAll(this, kZVPSessionNoAutomaticAnswer);
        break;
    case AuthDecision::kCredentialMismatch:
        m_handshakeDeadline = 0;
        authenticationFinished.invokeAll(this, kZVPSessionCommonCredentialMismatch);
        break;
    }
}

void ZVRemoteConnectionZVP::onSessions(NArray* sessions)
{
    Lock lock(m_lock);
    if (m_cancelled || !m_client)
        return;
    NLog(kTag, this, kNLogDebug, "requestSessionSelect %N", sessions);
    // The reconnect must go through without the user, so a null id is sent and the choice is left
    // to the server.
    if (m_reconnectInProgress) {
        NLog(kTag, this, kNLogDebug, "using default sessin");
        m_client->selectSession(nullptr);
        return;
    }
    NLog(kTag, this, kNLogDebug, "asking user");
    // The clock stands still while the user chooses; selectSession() starts it again.
    m_handshakeDeadline = 0;
    sessionSelectionRequested.invokeAll(this, sessions);
}

void ZVRemoteConnectionZVP::onAuthFailed(int32_t serverCode, NString* text, NArray*)
{
    Lock lock(m_lock);
    if (m_cancelled)
        return;
    const int32_t code = mapAuthFailure(serverCode, fileTransferOnly(), commonCredential() != nullptr);
    if (serverCode == -11)
        NLog(kTag, this, kNLogDebug, "auth fail: session limit");
    if (serverCode == -2) {
        NLog(kTag, this, kNLogDebug, "wrong session, probably session expired, reconnecting with default auth");
        if (m_reconnectInProgress) {
            // The token has to go before the error is parked. If it stayed, chooseAuthAnswer()
            // would pick it again on the next attempt and fail the same way; without it the stored
            // credentials get their turn. Outside a reconnect the code is reported like any other.
            m_sessionToken = nullptr;
            failFromCallback(kZVPSessionTokenExpired);
            return;
        }
    }
    // Nobody can be asked for a better password during a reconnect, so a refusal ends the session.
    if (m_reconnectInProgress) {
        completelyFail(lock, code);
        return;
    }
    m_lastErrorDetail = text;
    // The user decides now: ask again or give up.
    m_handshakeDeadline = 0;
    authenticationFinished.invokeAll(this, code);
}

// Takes the user's answer, stores it in the live settings and sends it on. Storing it is what lets
// chooseAuthAnswer() log in by itself during a later reconnect.
void ZVRemoteConnectionZVP::setCredentials(ZVPClientAuthCredentials* answer)
{
    Lock lock(m_lock);
    if (!m_client) {
        NLog(kTag, this, kNLogDebug, "zvp client died before we finished auth");
        return;
    }
    if (answer == nullptr)
        return;
    if (NSmartPtr<RFBServerSettings> settings = settingsObject()) {
        settings->setValueForKey(NNumber::numberWithInt(answer->m_authType).get(), NSTR("zvp.authType"));
        // Fields that the chosen type does not use are cleared, so a name or password from an
        // earlier choice cannot stay next to a type it does not belong to. Type 5 keeps only the
        // password, type 6 both, the others neither.
        if (answer->m_authType == 5) {
            settings->setValueForKey(nullptr, NSTR("zvp.username"));
            settings->setValueForKey(answer->m_password.get(), NSTR("zvp.password"));
        } else if (answer->m_authType == 6) {
            settings->setValueForKey(answer->m_userName.get(), NSTR("zvp.username"));
            settings->setValueForKey(answer->m_password.get(), NSTR("zvp.password"));
        } else {
            settings->setValueForKey(nullptr, NSTR("zvp.username"));
            settings->setValueForKey(nullptr, NSTR("zvp.password"));
        }
        settings->setNeedStoreAuth(answer->m_store);
    }
    startHandshakeClock();
    m_client->setAuthCredentials(answer);
}

void ZVRemoteConnectionZVP::selectSession(NString* sessionId)
{
    Lock lock(m_lock);
    if (m_client) {
        startHandshakeClock();
        m_client->selectSession(sessionId);
    }
}

// Remembered as well as sent, because startChannels() passes the value on again after each
// reconnect. Without a client it simply takes effect later.
void ZVRemoteConnectionZVP::setNotifyObserve(bool flag)
{
    Lock lock(m_lock);
    m_notifyObserve = flag;
    if (m_client)
        m_client->setNotifyObserve(flag);
}

// ---- channels ----

void ZVRemoteConnectionZVP::onStarted()
{
    Lock lock(m_lock);
    if (m_cancelled || !m_client)
        return;
    m_handshakeDeadline = 0;
    startChannels();
}

// Opens the channels over a connection whose login is done; it serves the first start and the fast
// reconnect alike. The control client must exist. Sound is not started here but in readyStep(),
// once the displays are known.
void ZVRemoteConnectionZVP::startChannels()
{
    recordActivity();
    // One timer serves the whole session; a reconnect finds it here and does not create a second
    // one.
    if (!m_limitTimer) {
        NSmartPtr<NSelectorFor<NTimer*>> selector = NSelectorMake(this, &ZVRemoteConnectionZVP::onLimitTimer);
        m_limitTimer = NTimer::timer(selector.get(), true, nullptr, 3.0);
    }
    m_connectedSince = NUptimeMicroseconds();
    setState(kStateClientStarted);
    NSmartPtr<NString> platform = m_client->serverPlatform();
    if (NSmartPtr<ZVPSettings> settings = zvpSettings()) {
        // Only these two platform names are translated. With another name the host system in the
        // settings stays as it was.
        if (platform && platform->isEqual(NSTR("macOS")))
            settings->setHostOS(NSTR("macosx"));
        else if (platform && platform->isEqual(NSTR("windows")))
            settings->setHostOS(NSTR("windows"));
    }
    installDefaultCursor(platform.get());
    m_serverObserveOnly = contains(m_client->serverCapabilities(), 0);
    // Kept for the next reconnect, where it lets chooseAuthAnswer() log in without credentials.
    m_sessionToken = m_client->sessionToken();
    NSmartPtr<ZVPTransportSrc> source = m_client->transportSrc();
    NSmartPtr<ZVPTransportDest> destination = m_client->transportDest();
    if (source)
        m_source = source;
    if (destination)
        m_destination = destination;
    // Runs on each start of the channels, so a recording gets the server's version again after a
    // reconnect.
    if (m_recording && !fileTransferOnly()) {
        recordingStateChanged.invokeAll(this, true, 0);
        int32_t version[3] = {};
        m_client->serverVersion(&version[0], &version[1], &version[2]);
        (void)m_recording->writeHeader(version[0], version[1], version[2]);
    }
    // A file transfer session has this one channel and nothing else. It never passes
    // readinessCheck(); onFileStarted() moves it straight to playing.
    if (fileTransferOnly()) {
        NLog(kTag, this, kNLogDebug, "Starting files");
        m_fileClient = MZVPFileClient::create();
        if (m_fileClient) {
            m_fileClient->started.add(this, &ZVRemoteConnectionZVP::onFileStarted);
            m_fileClient->failed.add(this, &ZVRemoteConnectionZVP::onFileFailed);
            (void)m_fileClient->start(m_source.get(), m_destination.get());
        }
        return;
    }
    m_client->setNotifyObserve(m_notifyObserve);
    startMainVideo();
    NLog(kTag, this, kNLogDebug, "Starting input");
    m_inputClient = ZVPInputClient::create();
    if (m_inputClient) {
        m_inputClient->ready.add(this, &ZVRemoteConnectionZVP::onInputReady);
        m_inputClient->failed.add(this, &ZVRemoteConnectionZVP::onInputFailed);
        (void)m_inputClient->start(m_source.get(), m_destination.get());
    } else {
        NLog(kTag, this, kNLogWarn, "no class registered for %s", ZVPInputClient::kClassName);
        // With no class there will be no event, so input is counted as settled here; otherwise the
        // session would wait for it forever.
        m_inputReady = true;
    }
    if (isClipboardEnabled()) {
        NLog(kTag, this, kNLogDebug, "Starting clipboard");
        m_clipboardClient = ZVPClipboardClient::create();
        if (m_clipboardClient) {
            m_clipboardClient->started.add(this, &ZVRemoteConnectionZVP::onClipboardStarted);
            m_clipboardClient->failed.add(this, &ZVRemoteConnectionZVP::onClipboardFailed);
            m_clipboardClient->serverCapsReceived.add(this, &ZVRemoteConnectionZVP::onClipboardCaps);
            m_clipboardClient->dataRequested.add(this, &ZVRemoteConnectionZVP::onClipboardDataRequested);
            m_clipboardClient->dataSent.add(this, &ZVRemoteConnectionZVP::onClipboardDataSent);
            m_clipboardClient->promisesReceived.add(this, &ZVRemoteConnectionZVP::onClipboardPromises);
            m_clipboardClient->waitingForData.add(this, &ZVRemoteConnectionZVP::onClipboardWaiting);
            m_clipboardClient->dataReceived.add(this, &ZVRemoteConnectionZVP::onClipboardData);
            (void)m_clipboardClient->start(m_source.get(), m_destination.get());
        } else {
            NLog(kTag, this, kNLogWarn, "no class registered for %s", ZVPClipboardClient::kClassName);
            m_clipboardDone = true;
        }
    } else {
        NLog(kTag, this, kNLogDebug, "not starting cb, it's disabled");
        m_clipboardDone = true;
    }
    startPrinter();
}

// Called whenever one of its conditions may have become true, in any order. A live session needs
// display info, input and clipboard; a playback needs only display info. If input settles first,
// then the clipboard, the display info is what lets it pass.
void ZVRemoteConnectionZVP::readinessCheck()
{
    if (m_state == kStateClientStarted && m_displayInfoReceived
        && (m_playbackStream || (m_inputReady && m_clipboardDone))) {
        // The state changes before the step runs, so a later call no longer matches
        // kStateClientStarted and the step is done once per connection.
        setState(kStateReady);
        readyStep();
    }
}

// Goes from "ready" to the authentication notice. If the server wants the viewer to choose the
// desktop size, the notice waits until setDesktopSize() brings it; otherwise the displays are
// published and arranged first.
void ZVRemoteConnectionZVP::readyStep()
{
    if (m_cancelled || (!m_client && !m_playbackStream))
        return;
    if (m_customSizeRequested) {
        m_desktopSizeNegotiated = true;
        if (!m_desktopSizeRequested) {
            m_desktopSizeRequested = true;
            setState(kStateDesktopSize);
            // Nothing is read until the owner has answered; setDesktopSize() resumes the source.
            if (m_source)
                m_source->pause();
            desktopSizeRequested.invokeAll(this);
        } else {
            authenticatedNotice();
        }
    } else {
        if (NSmartPtr<RFBServerSettings> settings = settingsObject()) {
            // The display info came in earlier and only its fields were kept, so it is put
            // together again for publishDisplays().
            auto info = nMake<ZVPVideoDisplayInfo>();
            info->mainDisplayId = m_remoteMainDisplayId;
            info->physicalRect = m_remotePhysicalRect;
            info->logicalRect = m_remoteLogicalRect;
            info->displays = m_remoteDisplays;
            publishDisplays(settings.get(), info.get());
        }
        reconfigureDisplays();
        authenticatedNotice();
    }
    if (!m_playbackStream)
        startSound();
}

// The owner's answer to desktopSizeRequested. It resumes the source paused in readyStep(), gives
// the renderer the size that startVideoStream() will later request, and continues with the
// authentication notice.
void ZVRemoteConnectionZVP::setDesktopSize(int64_t width, int64_t height, double normalScale, double deviceScale)
{
    Lock lock(m_lock);
    if (m_cancelled)
        return;
    NLog(kTag, this, kNLogDebug, "desktop size %d:%d, normscale %f devscale %f", width, height, normalScale,
        deviceScale);
    if (m_source)
        m_source->resume();
    m_condition.notify_all();
    ensureRenderer();
    if (NSmartPtr<MZVPRenderer> renderer = this->renderer())
        renderer->setDesktopRect(0, 0, width, height);
    authenticatedNotice();
}

void ZVRemoteConnectionZVP::authenticatedNotice()
{
    NLog(kTag, this, kNLogDebug, "preAuthNotify");
    // The owner is told of the login once per session. After a reconnect the flag is still set, so
    // the video starts at once and no call of continueWithInit() is awaited.
    if (m_authNotified) {
        setState(kStateWaitFirstFrame);
        startVideoStream();
        return;
    }
    m_authNotified = true;
    setState(kStateWaitAuth);
    // The source rests until the owner calls continueWithInit().
    if (m_source)
        m_source->pause();
    authenticationFinished.invokeAll(this, 0);
}

// The owner calls this at two stops: after the successful authentication notice, and after
// framebufferValidated. Both times the source was paused for it. In the first case the video is
// started, in the second the next frame is let through and the session counts as playing. In other
// states the call has no effect.
void ZVRemoteConnectionZVP::continueWithInit()
{
    Lock lock(m_lock);
    if (m_cancelled)
        return;
    if (m_state == kStateWaitAuth) {
        NLog(kTag, this, kNLogDebug, "continueWithInit in waitauth");
        if (m_source)
            m_source->resume();
        m_condition.notify_all();
        setState(kStateWaitFirstFrame);
        startVideoStream();
    } else if (m_state == kStateValidate) {
        if (m_source)
            m_source->resume();
        m_condition.notify_all();
        NLog(kTag, this, kNLogDebug, "continueWithInit in validate");
        if (fileTransferOnly())
            NLog(kTag, this, kNLogDebug, "FT is now ready");
        else if (m_mainDisplay->videoClient)
            m_mainDisplay->videoClient->wake();
        setState(kStatePlaying);
    }
}

// A channel number of 0 or more plays recorded sound from that channel; a negative one starts live
// sound. It does nothing if a sound client is already there or sound is switched off, so callers
// need not check.
void ZVRemoteConnectionZVP::startSound(int64_t recordedChannel)
{
    if (m_soundClient || !boolSetting("zvp.enableSound") || (options() & kOptionSoundOff) != 0)
        return;
    NLog(kTag, this, kNLogDebug, "Starting sound");
    m_soundClient = ZVPSoundClient::create(m_recording != nullptr);
    if (!m_soundClient) {
        NLog(kTag, this, kNLogWarn, "no class registered for %s", ZVPSoundClient::kClassName);
        return;
    }
    // The rate, the listener and the volume are set before the start, so the first samples already
    // meet them.
    m_soundClient->setRate(m_playbackRateNumerator, m_playbackRateDenominator);
    m_soundClient->failed.add(this, &ZVRemoteConnectionZVP::onSoundFailed);
    if (recordedChannel >= 0) {
        m_soundClient->setVolume(m_playbackVolume);
        (void)m_soundClient->startRecorded(m_source.get(), recordedChannel);
    } else {
        (void)m_soundClient->startLive(m_source.get(), m_destination.get(), m_recording.get());
    }
}

void ZVRemoteConnectionZVP::stopSound()
{
    if (!m_soundClient)
        return;
    NLog(kTag, this, kNLogDebug, "stopping sound channel");
    m_soundClient->failed.removeTarget(this);
    m_soundClient->stop();
    m_soundClient = nullptr;
}

void ZVRemoteConnectionZVP::onInputReady(ZVPInputClient* client)
{
    Lock lock(m_lock);
    // A client that is no longer the current one may still deliver an event; it must not mark the
    // new connection's input as ready.
    if (m_cancelled || client != m_inputClient.get())
        return;
    m_inputReady = true;
    readinessCheck();
}

void ZVRemoteConnectionZVP::onInputFailed(ZVPInputClient* client, int32_t, NString*)
{
    Lock lock(m_lock);
    if (m_cancelled || client != m_inputClient.get())
        return;
    NLog(kTag, this, kNLogDebug, "input failed, continuing");
    m_inputClient->ready.removeTarget(this);
    m_inputClient->failed.removeTarget(this);
    m_inputClient = nullptr;
    // A session without input is still worth having, so the failure counts as settled and the
    // picture comes up. isInputAllowed() then answers false, because the client is gone.
    m_inputReady = true;
    readinessCheck();
}

void ZVRemoteConnectionZVP::clipboardChannelStarted(ZVPClipboardClient* client)
{
    Lock lock(m_lock);
    if (m_cancelled || client != m_clipboardClient.get())
        return;
    NLog(kTag, this, kNLogDebug, "clipboard started");
    // Done says the session need not wait any longer; ready says the clipboard can be used. After
    // a failure only the first is true.
    m_clipboardDone = m_clipboardReady = true;
    clipboardReadyChanged.invokeAll(this, true);
    readinessCheck();
}

void ZVRemoteConnectionZVP::clipboardChannelFailed(ZVPClipboardClient* client)
{
    Lock lock(m_lock);
    if (m_cancelled || client != m_clipboardClient.get())
        return;
    m_clipboardDone = true;
    NLog(kTag, this, kNLogDebug, "clipboard failed, disabling it.");
    // The owner is told of the loss only if it was told of the readiness before; a channel that
    // failed on opening stays silent.
    if (m_clipboardReady) {
        m_clipboardReady = false;
        clipboardReadyChanged.invokeAll(this, false);
    }
    if (NSmartPtr<RFBServerSettings> settings = settingsObject()) {
        // These settings say what the clipboard can do; with the channel gone, all three are
        // switched off.
        settings->setValueForKey(NNumber::numberWithBool(false).get(), NSTR("clipboard.isAutoSyncAvailable"));
        settings->setValueForKey(NNumber::numberWithBool(false).get(), NSTR("clipboard.canUserSend"));
        settings->setValueForKey(NNumber::numberWithBool(false).get(), NSTR("clipboard.canUserRequest"));
    }
    if (m_state >= kStateWaitFirstFrame)
        settingsChanged.invokeAll(this);
    readinessCheck();
}

// Sound is not essential: the failure is written to the log and the session goes on. The client
// stays set, so startSound() does not try again until the channels have been stopped.
void ZVRemoteConnectionZVP::onSoundFailed(ZVPSoundClient*, int32_t code, NString* detail)
{
    Lock lock(m_lock);
    if (m_cancelled)
        return;
    if (detail)
        NLog(kTag, this, kNLogDebug, "sound failed: %d, %N", code, detail);
    else
        NLog(kTag, this, kNLogDebug, "sound failed: %d (no description)", code);
}

void ZVRemoteConnectionZVP::onFileStarted(MZVPFileClient*)
{
    Lock lock(m_lock);
    if (m_cancelled)
        return;
    NLog(kTag, this, kNLogDebug, "fileDidStart");
    setState(kStatePlaying);
    fileClientReady.invokeAll(this);
}

// Without its only channel a file transfer session has nothing left, so it ends here and does not
// go through the worker's reconnect decision.
void ZVRemoteConnectionZVP::onFileFailed(MZVPFileClient*, int32_t code, NString* detail)
{
    Lock lock(m_lock);
    if (m_cancelled)
        return;
    NLog(kTag, this, kNLogDebug, "fileDidFail %d %s", code, detail ? detail->UTF8String() : "(null)");
    m_lastErrorDetail = detail;
    completelyFail(lock, code);
}

void ZVRemoteConnectionZVP::onLimitTimer(NTimer*)
{
    Lock lock(m_lock);
    if (m_cancelled)
        return;
    // A running transfer counts as activity, so a long copy without any input does not reach the
    // idle limit.
    if (m_fileClient && m_fileClient->isBusy())
        recordActivity();
    if (idleLimitExceeded(NUptimeMicroseconds())) {
        NLog(kTag, this, kNLogDebug, "idle time limit reached");
        completelyFail(lock, kZVPSessionIdleLimit);
    }
}

// ---- displays and video ----

int32_t ZVRemoteConnectionZVP::qualityLevel(const NString* name)
{
    if (name == nullptr)
        return 0;
    if (name->isEqual(NSTR("zvp.qualityLevel.balanced")))
        return 1;
    if (name->isEqual(NSTR("apple.qualityLevel.sharp")))
        return 2;
    return 0;
}

// Works out the size to request for the main display: the logical width times the server scale
// with a margin of 1.2, never more than the physical size. With 3840x2160 physical, 1920 logical
// and a scale of 1.0, s is 0.6 and the result is 2304x1296. With a scale of 2.0, s is 1.2 and the
// physical size is kept.
void ZVRemoteConnectionZVP::mainVideoSize(int64_t physicalWidth, int64_t physicalHeight, int64_t logicalWidth,
    double serverScale, bool scaling, int64_t* width, int64_t* height)
{
    *width = physicalWidth;
    *height = physicalHeight;
    // A width of 0 would be divided by below; the size is then passed on unchanged.
    if (physicalWidth <= 0)
        return;
    const float s
        = static_cast<float>(serverScale) * static_cast<float>(logicalWidth) * 1.2f / static_cast<float>(physicalWidth);
    if (scaling && s < 1.0f) {
        // Adding 1 and clearing the lowest bit rounds an odd width up and keeps an even one: 2303
        // gives 2304, and 2304 becomes 2305 and then 2304 again. The height follows from the
        // rounded width, so the proportions stay close.
        int64_t scaled = static_cast<int64_t>(s * static_cast<float>(physicalWidth)) + 1;
        scaled -= scaled & 1;
        *height = physicalHeight * scaled / physicalWidth;
        *width = scaled;
    }
}

void ZVRemoteConnectionZVP::otherVideoSize(int64_t physicalWidth, int64_t physicalHeight, int64_t logicalWidth,
    double serverScale, bool scaling, int64_t* width, int64_t* height)
{
    *width = physicalWidth;
    *height = physicalHeight;
    // A display that reports no width has no scale: it is requested as it is.
    if (physicalWidth <= 0)
        return;
    // The same factor as for the main display, but width and height are each cut to whole numbers,
    // without making the width even. For 3840x2160 physical, 1920 logical and a scale of 0.5, s is
    // 0.3 and the result is 1152x648.
    const float s
        = static_cast<float>(serverScale) * static_cast<float>(logicalWidth) * 1.2f / static_cast<float>(physicalWidth);
    if (scaling && s < 1.0f) {
        *width = static_cast<int64_t>(static_cast<float>(physicalWidth) * s);
        *height = static_cast<int64_t>(static_cast<float>(physicalHeight) * s);
    }
}

// Rebuilds the list of displays in the settings from what the server reported, and keeps the
// user's choice of display valid. It writes to the settings object it is given.
void ZVRemoteConnectionZVP::publishDisplays(RFBServerSettings* settings, const ZVPVideoDisplayInfo* info)
{
    const uint32_t active = settings->activeDisplayId();
    auto list = nMake<NMutableArray>();
    // The two pseudo displays come first, both with the size of the whole desktop. As unsigned ids
    // they equal kAllDisplays and kSplitDisplays.
    for (int32_t id : { -1, -2 }) {
        auto entry = nMake<NMutableDictionary>();
        entry->setObject(NNumber::numberWithInt(id).get(), NSTR("displayId"));
        entry->setObject(NNumber::numberWithInt64(info->physicalRect.width).get(), NSTR("width"));
        entry->setObject(NNumber::numberWithInt64(info->physicalRect.height).get(), NSTR("height"));
        list->addObject(entry.get());
    }
    bool found = false;
    ZVPSettings* zvp = queryInterfaceAs<ZVPSettings>(settings);
    for (uint64_t i = 0; info->displays && i < info->displays->count(); ++i) {
        NSmartPtr<ZVDisplayInfo> display = info->displays->objectAtIndex(i).as<ZVDisplayInfo>();
        if (!display)
            continue;
        auto modes = nMake<NMutableArray>();
        for (uint64_t m = 0; display->modes() && m < display->modes()->count(); ++m) {
            NSmartPtr<ZVDisplayMode> mode = display->modes()->objectAtIndex(m).as<ZVDisplayMode>();
            if (!mode)
                continue;
            auto entry = nMake<NMutableDictionary>();
            entry->setObject(NNumber::numberWithUnsignedInt(mode->modeId()).get(), NSTR("modeId"));
            entry->setObject(NNumber::numberWithInt64(mode->pixelWidth()).get(), NSTR("physicalWidth"));
            entry->setObject(NNumber::numberWithInt64(mode->pixelHeight()).get(), NSTR("physicalHeight"));
            entry->setObject(NNumber::numberWithInt64(mode->width()).get(), NSTR("logicalWidth"));
            entry->setObject(NNumber::numberWithInt64(mode->height()).get(), NSTR("logicalHeight"));
            entry->setObject(NNumber::numberWithDouble(mode->scale()).get(), NSTR("scale"));
            entry->setObject(
                NNumber::numberWithInt64(static_cast<int64_t>(mode->refreshRate())).get(), NSTR("refreshRate"));
            entry->setObject(NNumber::numberWithBool(mode->interlaced()).get(), NSTR("interlaced"));
            modes->addObject(entry.get());
        }
        auto entry = nMake<NMutableDictionary>();
        entry->setObject(NNumber::numberWithUnsignedInt(display->displayId()).get(), NSTR("displayId"));
        entry->setObject(NNumber::numberWithInt64(display->physicalRect().width).get(), NSTR("width"));
        entry->setObject(NNumber::numberWithInt64(display->physicalRect().height).get(), NSTR("height"));
        entry->setObject(modes.get(), NSTR("modes"));
        list->addObject(entry.get());
        // The settings have a fixed number of keys for modes, addressed by position and not by
        // display id. Displays beyond that number are still listed, but their mode is not stored.
        // 0xFFFFFFFF stands for "no current mode".
        if (zvp != nullptr && i < static_cast<uint64_t>(ZVPSettings::kModeKeys)) {
            NSmartPtr<ZVDisplayMode> current = display->currentMode();
            zvp->setDisplayModeIdForDisplay(static_cast<int32_t>(i), current ? current->modeId() : 0xFFFFFFFF);
        }
        if (display->displayId() == active)
            found = true;
    }
    settings->setDisplayList(list.get());
    // If the chosen display is no longer there, the choice falls back to all displays. The split
    // view is no real display and is never found in the list, so it is exempt here.
    if (!found && active != kSplitDisplays)
        settings->setActiveDisplayId(kAllDisplays);
}

// The index is the position in the server's own list, which requestVideo() is given along with the
// id. It is written only when the display is found, so callers must set it beforehand.
NSmartPtr<ZVDisplayInfo> ZVRemoteConnectionZVP::remoteDisplayWithId(uint32_t displayId, int64_t* index) const
{
    for (uint64_t i = 0; m_remoteDisplays && i < m_remoteDisplays->count(); ++i) {
        NSmartPtr<ZVDisplayInfo> display = m_remoteDisplays->objectAtIndex(i).as<ZVDisplayInfo>();
        if (display && display->displayId() == displayId) {
            if (index)
                *index = static_cast<int64_t>(i);
            return display;
        }
    }
    return nullptr;
}

// Finds the display a client belongs to. Null means the client has been replaced or stopped, and
// the callbacks use that to ignore its late events.
NSmartPtr<ZVRemoteDisplay> ZVRemoteConnectionZVP::displayOfClient(ZVPVideoClient* client) const
{
    if (client != nullptr && m_mainDisplay->videoClient.get() == client)
        return m_mainDisplay;
    for (const auto& display : m_otherDisplays) {
        if (display->videoClient.get() == client)
            return display;
    }
    return nullptr;
}

// Creates a renderer only if none is set. There may still be none afterwards, when no class is
// registered, so callers check for null.
void ZVRemoteConnectionZVP::ensureRenderer()
{
    if (renderer())
        return;
    if (NSmartPtr<MZVPRenderer> renderer = NClassFactory::create<MZVPRenderer>())
        setRenderer(renderer.get());
}

void ZVRemoteConnectionZVP::subscribeVideo(ZVPVideoClient* client, bool main)
{
    client->displayInfoReceived.add(this, &ZVRemoteConnectionZVP::onDisplayInfo);
    client->videoSizeChanged.add(this, &ZVRemoteConnectionZVP::onVideoSize);
    client->newFrame.add(this, &ZVRemoteConnectionZVP::onNewFrame);
    client->recordedStartVideo.add(this, &ZVRemoteConnectionZVP::onRecordedStartVideo);
    client->failed.add(this, &ZVRemoteConnectionZVP::onVideoFailed);
    // The pointer, the lock status and the resizing concern the session as a whole, so they are
    // heard from the main client only; otherwise each display would report them again.
    if (!main)
        return;
    client->cursorImage.add(this, &ZVRemoteConnectionZVP::onCursorImage);
    client->cursorLocation.add(this, &ZVRemoteConnectionZVP::onCursorLocation);
    client->cursorVisibility.add(this, &ZVRemoteConnectionZVP::onCursorVisibility);
    client->lockScreenStatus.add(this, &ZVRemoteConnectionZVP::onLockStatus);
    client->stateChanged.add(this, &ZVRemoteConnectionZVP::onViewResizable);
}

void ZVRemoteConnectionZVP::stopVideoClient(ZVRemoteDisplay* display)
{
    if (!display->videoClient)
        return;
    NSmartPtr<ZVPVideoClient> client = display->videoClient;
    // Cleared before stop(), so an event that is already on its way no longer finds a display for
    // this client.
    display->videoClient = nullptr;
    client->displayInfoReceived.removeTarget(this);
    client->videoSizeChanged.removeTarget(this);
    client->newFrame.removeTarget(this);
    client->recordedStartVideo.removeTarget(this);
    client->failed.removeTarget(this);
    client->cursorImage.removeTarget(this);
    client->cursorLocation.removeTarget(this);
    client->cursorVisibility.removeTarget(this);
    client->lockScreenStatus.removeTarget(this);
    client->stateChanged.removeTarget(this);
    client->stop();
}

// A channel number of 0 or more means a recorded channel. Without a video class a playback goes on
// with no picture, while a live session fails through the worker.
void ZVRemoteConnectionZVP::startMainVideo(int64_t recordedChannel)
{
    NLog(kTag, this, kNLogDebug, "Starting video");
    NSmartPtr<ZVPVideoClient> client = ZVPVideoClient::create(
        (options() & kOptionHardwareDecodingOff) != 0, (options() & kOptionHevcOff) != 0, false, m_recording.get());
    if (!client && m_playbackStream) {
        // A playback keeps its timeline (sound, markers, its end) without pictures.
        NLog(kTag, this, kNLogWarn, "no class registered for %s", ZVPVideoClient::kClassName);
        return;
    }
    if (!client) {
        // Without a picture a live session could only wait; a program built without the class says so.
        NLog(kTag, this, kNLogWarn, "no class registered for %s, failing", ZVPVideoClient::kClassName);
        m_lastErrorDetail = NString::stringWithFormat(str("%s: none registered").get(), ZVPVideoClient::kClassName);
        failFromCallback(kNResultFail);
        return;
    }
    NLog(kTag, this, kNLogDebug, "created video client %p", static_cast<const void*>(client.get()));
    // Set before the client starts, because onDisplayInfo() compares the sender with this pointer
    // and would take an early report for one from an old client.
    m_mainDisplay->videoClient = client;
    subscribeVideo(client.get(), true);
    if (recordedChannel >= 0)
        (void)client->startRecorded(m_source.get(), recordedChannel);
    else
        (void)client->startLive(m_source.get(), m_destination.get(), zvpSettings().get());
}

// Creates and starts the client of one additional display and adds it to the list. Null means
// there is no video class; the list is then unchanged. The info may be null, in which case the id
// and the rectangle are left for later.
NSmartPtr<ZVRemoteDisplay> ZVRemoteConnectionZVP::addOtherDisplay(ZVDisplayInfo* info, int64_t recordedChannel)
{
    NSmartPtr<ZVPVideoClient> client = ZVPVideoClient::create((options() & kOptionHardwareDecodingOff) != 0,
        (options() & kOptionHevcOff) != 0, true, m_recording.get());
    if (!client)
        return nullptr;
    NLog(kTag, this, kNLogDebug, "created video client %p", static_cast<const void*>(client.get()));
    subscribeVideo(client.get(), false);
    if (recordedChannel >= 0)
        (void)client->startRecorded(m_source.get(), recordedChannel);
    else
        (void)client->startLive(m_source.get(), m_destination.get(), zvpSettings().get());
    auto display = nMake<ZVRemoteDisplay>(false, framebufferFormat32());
    display->videoClient = client;
    if (info) {
        display->displayId = info->displayId();
        client->setDisplayRect(info->logicalRect());
    }
    m_otherDisplays.push_back(display);
    return display;
}

// Brings the clients in line with the reported displays and the user's choice. The main client is
// reset and kept; the others are stopped and made anew. It only arranges things: the pictures are
// requested by startVideoStream().
void ZVRemoteConnectionZVP::reconfigureDisplays()
{
    if (m_playbackStream) {
        reconfigurePlaybackDisplays();
        return;
    }
    NLog(kTag, this, kNLogDebug, "Reconfiguring displays");
    if (m_mainDisplay->videoClient)
        m_mainDisplay->videoClient->reset();
    for (auto& display : m_otherDisplays) {
        if (display->videoClient) {
            display->videoClient->displayInfoReceived.removeTarget(this);
            display->videoClient->videoSizeChanged.removeTarget(this);
            display->videoClient->newFrame.removeTarget(this);
            display->videoClient->recordedStartVideo.removeTarget(this);
            display->videoClient->failed.removeTarget(this);
            display->videoClient->stop();
        }
    }
    m_otherDisplays.clear();
    ensureRenderer();
    NSmartPtr<MZVPRenderer> renderer = this->renderer();
    NSmartPtr<RFBServerSettings> settings = settingsObject();
    uint32_t active = settings ? settings->activeDisplayId() : kAllDisplays;
    // The chosen display may have been unplugged since; its id is then treated as "all displays".
    if (active != kAllDisplays && active != kSplitDisplays && !remoteDisplayWithId(active, nullptr))
        active = kAllDisplays;
    const uint64_t count = m_remoteDisplays ? m_remoteDisplays->count() : 0;
    int64_t width = 0, height = 0;
    // Several clients are used only if there are at least two displays. With a single one, "all"
    // and "split" mean the same and the simpler branch below serves it.
    if ((active == kAllDisplays || active == kSplitDisplays) && count >= 2) {
        if (renderer) {
            renderer->setDisplayArrangement(active == kAllDisplays);
            renderer->setDesktopRect(
                m_remoteLogicalRect.x, m_remoteLogicalRect.y, m_remoteLogicalRect.width, m_remoteLogicalRect.height);
        }
        // In this view the main client shows the server's main display, wherever that stands in
        // the list, and each of the rest gets a client of its own.
        m_mainDisplay->displayId = m_remoteMainDisplayId;
        for (uint64_t i = 0; i < count; ++i) {
            NSmartPtr<ZVDisplayInfo> display = m_remoteDisplays->objectAtIndex(i).as<ZVDisplayInfo>();
            if (!display)
                continue;
            if (display->displayId() == m_remoteMainDisplayId) {
                if (m_mainDisplay->videoClient)
                    m_mainDisplay->videoClient->setDisplayRect(display->logicalRect());
            } else {
                (void)addOtherDisplay(display.get());
            }
        }
        width = m_remoteLogicalRect.width;
        height = m_remoteLogicalRect.height;
    } else {
        if (renderer)
            renderer->setDisplayArrangement(true);
        // Shows one display with the main client: the chosen one, or else the first in the list.
        // With an empty list nothing is shown and the size stays 0x0.
        NSmartPtr<ZVDisplayInfo> display;
        if (active != kAllDisplays && active != kSplitDisplays)
            display = remoteDisplayWithId(active, nullptr);
        if (!display) {
            if (active != kAllDisplays && active != kSplitDisplays)
                NLog(kTag, this, kNLogDebug, "didn't find display %x, using first display", active);
            if (count > 0)
                display = m_remoteDisplays->objectAtIndex(0).as<ZVDisplayInfo>();
        }
        if (display)
            showSingleDisplay(display.get(), &width, &height);
    }
    announceDesktopSize(width, height);
}

void ZVRemoteConnectionZVP::showSingleDisplay(ZVDisplayInfo* display, int64_t* width, int64_t* height)
{
    const NIntRect logical = display->logicalRect();
    if (NSmartPtr<MZVPRenderer> renderer = this->renderer())
        renderer->setDesktopRect(0, 0, logical.width, logical.height);
    m_mainDisplay->displayId = display->displayId();
    // Shown alone, the display is the whole desktop: at its origin, wherever it stands among the remote's displays.
    if (m_mainDisplay->videoClient)
        m_mainDisplay->videoClient->setDisplayRect(NIntRect { 0, 0, logical.width, logical.height });
    *width = logical.width;
    *height = logical.height;
}

void ZVRemoteConnectionZVP::announceDesktopSize(int64_t width, int64_t height)
{
    // The event is for a change from one known size to another. 0 means unknown, so the first size
    // is only stored: 0x0 to 1920x1080 is silent, and a later 2560x1440 fires.
    if (m_desktopWidth != 0 && m_desktopHeight != 0 && width != 0 && height != 0
        && (width != m_desktopWidth || height != m_desktopHeight))
        desktopResized.invokeAll(this, width, height);
    m_desktopWidth = width;
    m_desktopHeight = height;
}

// Requests the picture for the current arrangement and scales; it runs at the first start and
// again after each change of displays or scale. The displays must have been arranged before. If
// the main display's id is not in the server's list, no request is made for it.
void ZVRemoteConnectionZVP::startVideoStream()
{
    NLog(kTag, this, kNLogDebug, "starting video");
    NSmartPtr<RFBServerSettings> settings = settingsObject();
    NSmartPtr<NString> qualityName = settings ? settings->valueForKey(NSTR("zvp.qualityLevel")).as<NString>() : nullptr;
    const int32_t quality = qualityLevel(qualityName.get());
    m_mainDisplay->videoStarted = true;
    m_mainDisplay->hadFrame = false;
    ensureRenderer();
    NSmartPtr<MZVPRenderer> renderer = this->renderer();
    NSmartPtr<ZVPVideoClient> client = m_mainDisplay->videoClient;
    if (client && m_playbackStream) {
        (void)client->renderRecordedVideo(m_mainDisplay->framebuffer.get(), renderer.get());
    } else if (client) {
        // When the viewer chose the size, the renderer's rectangle is that size, and it is
        // requested one to one. Scaling applies only to a desktop whose size the server has set.
        if (m_desktopSizeNegotiated) {
            const NIntRect rect = renderer ? renderer->desktopRect() : NIntRect {};
            (void)client->requestVideo(m_mainDisplay->framebuffer.get(), m_mainDisplay->displayId, 0, rect, rect.width,
                rect.height, quality, renderer.get());
        } else {
            int64_t index = 0;
            if (NSmartPtr<ZVDisplayInfo> info = remoteDisplayWithId(m_mainDisplay->displayId, &index)) {
                const NIntRect physical = info->physicalRect();
                const NIntRect logical = info->logicalRect();
                // A display for which no scale was ever set counts as 1.0.
                double scale = 1.0;
                for (const auto& [id, value] : m_serverScales) {
                    if (id == info->displayId())
                        scale = value;
                }
                int64_t width = 0, height = 0;
                mainVideoSize(physical.width, physical.height, logical.width, scale, boolSetting("zvp.enableScaling"),
                    &width, &height);
                NLog(kTag, this, kNLogDebug, "resulting physical %d:%d for main display", width, height);
                (void)client->requestVideo(m_mainDisplay->framebuffer.get(), info->displayId(), index,
                    NIntRect { 0, 0, logical.width, logical.height }, width, height, quality, renderer.get());
            }
        }
    }
    // Clearing the flags makes startOtherVideo() request these displays again; it skips those
    // already started.
    for (auto& display : m_otherDisplays)
        display->videoStarted = false;
    startOtherVideo();
    // The input client has to learn which display is the main one, since that can change with the
    // user's choice.
    if (m_inputClient)
        (void)m_inputClient->setMainDisplayId(m_mainDisplay->displayId);
}

// Can be called at any time: it starts only displays whose info has arrived and which are not
// started yet. It therefore serves both startVideoStream() and the arrival of info for a single
// display.
void ZVRemoteConnectionZVP::startOtherVideo()
{
    NSmartPtr<RFBServerSettings> settings = settingsObject();
    NSmartPtr<NString> qualityName = settings ? settings->valueForKey(NSTR("zvp.qualityLevel")).as<NString>() : nullptr;
    const int32_t quality = qualityLevel(qualityName.get());
    NSmartPtr<MZVPRenderer> renderer = this->renderer();
    for (auto& display : m_otherDisplays) {
        if (!display->displayInfoArrived || display->videoStarted || !display->videoClient)
            continue;
        display->videoStarted = true;
        if (m_playbackStream) {
            (void)display->videoClient->renderRecordedVideo(display->framebuffer.get(), renderer.get());
            continue;
        }
        int64_t index = 0;
        NSmartPtr<ZVDisplayInfo> info = remoteDisplayWithId(display->displayId, &index);
        if (!info)
            continue;
        const NIntRect physical = info->physicalRect();
        const NIntRect logical = info->logicalRect();
        double scale = 1.0;
        for (const auto& [id, value] : m_serverScales) {
            if (id == info->displayId())
                scale = value;
        }
        int64_t width = 0, height = 0;
        // A size agreed with the viewer already fits, so scaling is left out then.
        otherVideoSize(physical.width, physical.height, logical.width, scale,
            boolSetting("zvp.enableScaling") && !m_desktopSizeNegotiated, &width, &height);
        NLog(kTag, this, kNLogDebug, "resulting physical %d:%d for display %d", width, height, info->displayId());
        (void)display->videoClient->requestVideo(display->framebuffer.get(), info->displayId(), index,
            NIntRect { 0, 0, logical.width, logical.height }, width, height, quality, renderer.get());
    }
}

// Takes in the report of a video client. For an additional display it only starts that display's
// picture. The main client's report describes the whole desktop; what follows depends on how far
// the session has come.
void ZVRemoteConnectionZVP::onDisplayInfo(ZVPVideoClient* client, ZVPVideoDisplayInfo* info)
{
    Lock lock(m_lock);
    if (m_cancelled || info == nullptr)
        return;
    if (m_mainDisplay->videoClient.get() != client) {
        NSmartPtr<ZVRemoteDisplay> other = displayOfClient(client);
        if (!other) {
            NLog(kTag, this, kNLogDebug, "msg from old %p video client, ignoring", static_cast<const void*>(client));
            return;
        }
        other->displayInfoArrived = true;
        // The new info makes the old request void, so the display is marked as not started and the
        // call below requests it again.
        other->videoStarted = other->hadFrame = false;
        NLog(kTag, this, kNLogDebug, "didReceiveDisplayInfoOther for display %x", other->displayId);
        startOtherVideo();
        return;
    }
    ensureRenderer();
    if (m_clipboardClient) {
        if (NSmartPtr<MZVPRenderer> renderer = this->renderer())
            m_clipboardClient->attachToRenderer(renderer.get());
    }
    NLog(kTag, this, kNLogDebug, "Got display info phys %d:%d %d:%d log %d:%d %d:%d hasCustom %d", info->physicalRect.x,
        info->physicalRect.y, info->physicalRect.width, info->physicalRect.height, info->logicalRect.x,
        info->logicalRect.y, info->logicalRect.width, info->logicalRect.height, info->customSize ? 1 : 0);
    if (info->physicalRect.width == 0 || info->physicalRect.height == 0) {
        NLog(kTag, this, kNLogDebug, "bad display info, failing");
        // A desktop without an area cannot be shown or scaled. The error goes to the worker, as do
        // the other failures that may lead to a reconnect.
        failFromCallback(kZVPSessionBadDisplayInfo);
        return;
    }
    m_haveDisplayInfo = true;
    m_remoteMainDisplayId = info->mainDisplayId;
    m_remotePhysicalRect = info->physicalRect;
    m_remoteLogicalRect = info->logicalRect;
    m_remoteDisplays = info->displays;
    m_customSizeRequested = info->customSize;
    m_mainDisplay->displayInfoArrived = true;
    m_mainDisplay->videoStarted = m_mainDisplay->hadFrame = false;
    NSmartPtr<RFBServerSettings> settings = settingsObject();
    switch (m_state) {
    case kStateReconfigured:
    case kStatePlaying:
        NLog(kTag, this, kNLogDebug, "di in playing or waitnextframe");
        if (settings)
            publishDisplays(settings.get(), info);
        reconfigureDisplays();
        settingsChanged.invokeAll(this);
        // Set before the video is requested, so that the next frame is taken as an ordinary one:
        // onNewFrame() just wakes the client and does not ask the owner to validate the
        // framebuffer again.
        setState(kStateReconfigured);
        startVideoStream();
        break;
    case kStateWaitFirstFrame:
        NLog(kTag, this, kNLogDebug, "di in waitfirstframe");
        if (settings)
            publishDisplays(settings.get(), info);
        // The first frame is still to come, so the state stays as it is and that frame will go
        // through validation.
        reconfigureDisplays();
        settingsChanged.invokeAll(this);
        startVideoStream();
        break;
    case kStateClientStarted:
        NLog(kTag, this, kNLogDebug, "di in clientstarted");
        // Too early to arrange anything: the report is kept in the members, and readyStep()
        // publishes it when input and clipboard are settled too.
        m_displayInfoReceived = true;
        readinessCheck();
        break;
    default:
        break;
    }
}

void ZVRemoteConnectionZVP::onVideoSize(ZVPVideoClient* client, int64_t width, int64_t height)
{
    Lock lock(m_lock);
    if (m_cancelled)
        return;
    NSmartPtr<ZVRemoteDisplay> display = displayOfClient(client);
    if (!display)
        return;
    NSmartPtr<MZVPRenderer> renderer = this->renderer();
    // With a size chosen by the viewer, the server's answer may differ from the wish, so the
    // desktop follows the size that really arrives.
    if (m_customSizeRequested && renderer) {
        renderer->setDesktopRect(0, 0, width, height);
        if (m_mainDisplay->videoClient)
            m_mainDisplay->videoClient->setDisplayRect(NIntRect { 0, 0, width, height });
    }
    const NIntRect desktop = renderer ? renderer->desktopRect() : NIntRect {};
    // The scale is video width by desktop width, at most 1. For a desktop 1920 wide, a video of
    // 960 gives 0.5 and one of 2304 gives 1.0, not 1.2. A width of 0 leaves the scale alone.
    if (desktop.width > 0)
        display->framebuffer->setScale(std::min(static_cast<double>(width) / static_cast<double>(desktop.width), 1.0));
    if (renderer)
        renderer->refresh();
    client->wake();
}

// Each frame must be answered with wake(), or the client does not decode the next one. The
// exception is the first frame of a connection, where the answer is put off until the owner calls
// continueWithInit().
void ZVRemoteConnectionZVP::onNewFrame(ZVPVideoClient* client)
{
    Lock lock(m_lock);
    if (m_cancelled)
        return;
    if (m_mainDisplay->videoClient.get() != client) {
        NSmartPtr<ZVRemoteDisplay> other = displayOfClient(client);
        if (!other)
            return;
        NLog(kTag, this, kNLogDebug, "didReceiveNewFrame for display %x", other->displayId);
        other->hadFrame = true;
        client->wake();
        return;
    }
    NLog(kTag, this, kNLogDebug, "didReceiveNewFrame for main display %x", m_mainDisplay->displayId);
    m_mainDisplay->hadFrame = true;
    // The layers kept from before the reconnect are let go only now that there is a new picture to
    // take their place.
    dropSavedLayers();
    m_hadFirstFrame = true;
    if (m_state == kStateReconfigured || m_state == kStatePlaying) {
        NLog(kTag, this, kNLogDebug, "didReceiveNewFrame");
        client->wake();
        return;
    }
    applyPendingLock();
    if (m_state != kStateWaitFirstFrame)
        return;
    if (m_reconnectInProgress) {
        NLog(kTag, this, kNLogDebug, "did finish reconnect cb");
        if (m_recording)
            m_recording->resumeClock();
        reconnectFinished.invokeAll(this);
        // The picture is back, so the limits on attempts start afresh. Until here the counters
        // kept growing with each try.
        m_reconnectCount = 0;
        m_forcedCount = 0;
        m_reconnectInProgress = false;
        bool scaleChanged = false;
        for (auto it = m_pendingServerScales.begin(); it != m_pendingServerScales.end(); ++it) {
            if (it->first == m_mainDisplay->displayId) {
                const double scale = it->second;
                // The scale is copied before its entry is erased, and the loop ends right after,
                // because erasing makes the iterator invalid.
                m_pendingServerScales.erase(it);
                scaleChanged = applyServerScale(m_mainDisplay->displayId, scale);
                break;
            }
        }
        if (NSmartPtr<RFBServerSettings> pending = std::move(m_pendingLiveSettings)) {
            NLog(kTag, this, kNLogDebug, "we have pending settings, applying");
            applySettingsNow(pending.get(), scaleChanged);
        } else if (scaleChanged) {
            startVideoStream();
        }
    }
    // The session stops here until the owner has accepted the framebuffer. The client is not woken
    // either; both happen in continueWithInit().
    if (m_source)
        m_source->pause();
    m_mainDisplay->framebuffer->setValid(true);
    setState(kStateValidate);
    framebufferValidated.invokeAll(this);
}

// A failure of any display's client counts for the whole session, and the worker decides what
// follows. Events of replaced clients are ignored.
void ZVRemoteConnectionZVP::onVideoFailed(ZVPVideoClient* client, int32_t code, NString* detail)
{
    Lock lock(m_lock);
    if (m_cancelled || !displayOfClient(client))
        return;
    NLog(kTag, this, kNLogDebug, "video failed");
    if (detail)
        m_lastErrorDetail = detail;
    failFromCallback(code);
}

// Stores a display's scale and tells whether the picture must be requested again. False does not
// always mean the value was refused: it may be stored for the next request, for example while
// scaling is switched off or the session is not yet validated.
bool ZVRemoteConnectionZVP::applyServerScale(uint32_t displayId, double scale)
{
    NLog(kTag, this, kNLogDebug, "set server scale %f for display %d", scale, displayId);
    double current = 1.0;
    auto found = std::find_if(m_serverScales.begin(), m_serverScales.end(),
        [displayId](const auto& entry) { return entry.first == displayId; });
    if (found != m_serverScales.end())
        current = found->second;
    // Small steps down are ignored, as they would cost a new request for little gain; steps up are
    // taken at once, for the sake of sharpness. From 1.0, a change to 0.85 is ignored and one to
    // 0.75 is taken; from 0.75, even 0.8 is taken.
    if (current > scale && current - scale < 0.2) {
        NLog(kTag, this, kNLogDebug, "little scale change %f for display %d, ignoring", scale, displayId);
        return false;
    }
    // Equal but for rounding: nothing to store and nothing to request.
    if (std::fabs(scale - current) <= 0.00001)
        return false;
    if (found != m_serverScales.end())
        found->second = scale;
    else
        m_serverScales.emplace_back(displayId, scale);
    return boolSetting("zvp.enableScaling") && m_state >= kStateValidate && !m_cancelled && !m_reconnectInProgress;
}

int32_t ZVRemoteConnectionZVP::setServerScale(double scale)
{
    Lock lock(m_lock);
    return setServerScaleForDisplay(m_mainDisplay->displayId, scale);
}

int32_t ZVRemoteConnectionZVP::setServerScaleForDisplay(uint32_t displayId, double scale)
{
    Lock lock(m_lock);
    if (m_reconnectInProgress) {
        NLog(kTag, this, kNLogDebug, "postponing set server scale %f", scale);
        // Only the latest wish per display is kept while the reconnect runs. onNewFrame() picks up
        // the main display's one when the picture is back.
        std::erase_if(m_pendingServerScales, [displayId](const auto& entry) { return entry.first == displayId; });
        m_pendingServerScales.emplace_back(displayId, scale);
        return 0;
    }
    if (applyServerScale(displayId, scale))
        startVideoStream();
    return 0;
}

void ZVRemoteConnectionZVP::saveLayers()
{
    // Layers from an earlier attempt are still waiting for a frame. They show the last good
    // picture, so a second failed attempt must not replace or add to them.
    if (!m_savedLayers.empty())
        return;
    NLog(kTag, this, kNLogDebug, "saving layers");
    if (m_mainDisplay->videoClient) {
        if (NSmartPtr<NObject> layer = m_mainDisplay->videoClient->takeLayer())
            m_savedLayers.push_back(layer);
    }
    for (auto& display : m_otherDisplays) {
        if (display->videoClient) {
            if (NSmartPtr<NObject> layer = display->videoClient->takeLayer())
                m_savedLayers.push_back(layer);
        }
    }
}

// Removes the old layers from the renderer before the references go. Without a renderer there is
// nothing to remove them from, and only the list is emptied.
void ZVRemoteConnectionZVP::dropSavedLayers()
{
    if (m_savedLayers.empty())
        return;
    if (NSmartPtr<MZVPRenderer> renderer = this->renderer()) {
        NLog(kTag, this, kNLogDebug, "dropping saved layers");
        for (auto& layer : m_savedLayers)
            renderer->removeLayer(layer.get());
    }
    m_savedLayers.clear();
}
