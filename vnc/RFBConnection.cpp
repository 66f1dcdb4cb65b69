/*
 * Runs one VNC session on a worker thread: it opens a connector, drives an RFBClientEngine over
 * the connector's streams and passes the engine's callbacks on to the application's listeners.
 * workerLoop() repeats connectOnce(), runSession() and handleFailure() until the session is
 * cancelled or a failure is not worth another try. The application's threads share the engine, the
 * login answer and the state flags with the worker under m_lock, and one condition wakes the
 * worker from its waits. The lock is let go around connecting, the engine's handshake and reads,
 * and the questions put to the user, so that cancel(), setCredentials() and input can get in. The
 * framebuffer and the accepted login answer outlive a single engine, which lets a reconnect go on
 * without asking again.
 */
#include "vnc/RFBConnection.h"

#include <algorithm>
#include <cmath>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NClock.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NDigest.h"
#include "CvShared/sockets/NSSLCertificate.h"
#include "CvShared/threads/NSync.h"
#include "connector/ZVRemoteConnector.h"
#include "session/ZVKeysyms.h"
#include "session/ZVRemoteConnectionInfo.h"
#include "settings/ZVConnInfoGS.h"
#include "settings/protocols/RFBSettings.h"

namespace {

constexpr const char* kTag = "RFBConn";

const NClassRegistrar gRegistrar(
    RFBConnection::kClassName, ZVRemoteConnection::kClassName, []() -> NObject* { return new RFBConnection; }, 1);

// The text is handed over by c_str(), so it ends at its first zero byte; text whose length matters
// has to travel as NData instead.
NSmartPtr<NString> str(const std::string& text)
{
    return NString::stringWithUTF8String(text.c_str());
}

// Null and empty text both come out empty: a caller that must tell a missing value from an empty
// one checks the pointer first, as chooseAnswer() does for passwords.
std::string utf8(const NString* text)
{
    return text != nullptr ? std::string(text->UTF8String()) : std::string();
}

bool contains(const std::vector<int32_t>& values, int32_t value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

// Code points of a UTF-16 text; unpaired surrogates are dropped.
std::vector<uint32_t> codePoints(const NString* text)
{
    std::vector<uint32_t> points;
    const uint64_t length = text != nullptr ? text->length() : 0;
    for (uint64_t i = 0; i < length; ++i) {
        const uint32_t unit = text->characterAtIndex(i);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length) {
            const uint32_t low = text->characterAtIndex(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Joins the two halves of a pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600. The extra step of i passes the low half, which would otherwise be
                // looked at again as a unit of its own.
                points.push_back(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
            }
            // A high surrogate without its low half is dropped alone; the unit after it gets its
            // own turn in the next round and is kept if it is an ordinary character.
            continue;
        }
        // Also catches a high surrogate at the very end of the text, where there is no next unit
        // to look at.
        if (unit < 0xD800 || unit > 0xDFFF)
            points.push_back(unit);
    }
    return points;
}

// Codes after which the session does not come back by itself.
bool isFinal(int32_t code)
{
    // A server that sent what cannot be read, or stopped answering, does the same on the next connection: the user
    // is told at once, where reconnecting would leave the last picture up without a word, 20 times or for ever.
    return code == kRFBResultAuthFailed || code == kRFBResultTooManyConnections || code == kRFBResultWrongSecurityType
        || code == kNResultCancelled || code == ZVRemoteConnector::kResultOwnScreen
        || code == kRFBResultInvalidServerData || code == kNResultTimeout;
}

} // namespace

void ZVAppleDrag::finishSession()
{
    NLog(kTag, this, kNLogDebug, "finishing session.");
}

RFBConnection::RFBConnection()
    : m_framebuffer(RFBFramebuffer::create(kRFBFramebufferOwnBitmap))
{
}

// The worker's selector holds a reference to the connection, so this does not run while the worker
// still needs the object. For a connection that was never cancelled, cancel() here closes the open
// report and the connector.
RFBConnection::~RFBConnection()
{
    cancel();
    NLog(kTag, this, kNLogDebug, "dtor.");
}

void RFBConnection::init(const ZVRemoteConnectionInitArgs* args)
{
    ZVRemoteConnection::init(args);
}

bool RFBConnection::acceptsSettings(const RFBServerSettings* settings) const
{
    return settings != nullptr && settings->queryInterface(RFBSettings::kClassName) != nullptr;
}

// Null both when there are no settings and when they belong to another kind of connection, so
// callers test the result before use.
NSmartPtr<RFBSettings> RFBConnection::rfbSettings() const
{
    NSmartPtr<RFBServerSettings> settings = settingsObject();
    return NSmartPtr<RFBSettings>(settings ? queryInterfaceAs<RFBSettings>(settings.get()) : nullptr);
}

// An explicit "macosx" host system decides first, then whether the settings describe an Apple
// server. Without settings the Windows keys are assumed.
bool RFBConnection::remoteUsesWindowsKeys() const
{
    Lock lock(m_lock);
    NSmartPtr<RFBSettings> settings = rfbSettings();
    if (!settings)
        return true;
    NSmartPtr<NString> os = settings->hostOS();
    if (os && os->isEqual(NSTR("macosx")))
        return false;
    return !settings->isAppleServer();
}

// Hands out a copy, so that edits made by the caller reach the session only through
// applyLiveSettings().
NSmartPtr<RFBServerSettings> RFBConnection::settings() const
{
    Lock lock(m_lock);
    NSmartPtr<RFBServerSettings> settings = settingsObject();
    return settings ? RFBServerSettings::copySettings(settings) : nullptr;
}

void RFBConnection::applyLiveSettings(RFBServerSettings* edited)
{
    Lock lock(m_lock);
    NSmartPtr<RFBServerSettings> current = settingsObject();
    if (!current || !edited || !acceptsSettings(edited))
        return;
    NLog(kTag, this, kNLogDebug, "applying live settings.");
    bool changed = false;
    // The result is gathered with |= and not with a short-circuiting ||, because each key has to
    // be taken over even after an earlier one has changed.
    for (const char* key : { "hostOS", "vnc.keyboardMode", "serverKeyboardLayout", "clipboard.isAutoSyncEnabled",
             "hideLocalCursor", "alwaysShowCursor", "generic.appSpecificSettings" })
        changed |= MZVLiveSettings::takeChangedValue(current.get(), edited, key);
    if (MZVLiveSettings::takeChangedValue(current.get(), edited, "generic.preferredBpp")) {
        changed = true;
        // A later connection starts in it as well: its engine reads the session's settings.
        const int32_t bpp = rfbSettings()->preferredBpp();
        // Only an engine past its login is asked, and only for a depth it can decode. Another
        // value stays in the settings, and engineOptions() turns it into 32 for the next
        // connection.
        if (m_engine && m_authenticated && (bpp == 8 || bpp == 16 || bpp == 32)) {
            NLog(kTag, this, kNLogDebug, "asking for %d bits per pixel.", bpp);
            // A refusal is logged and nothing more: the session goes on in its present format, and
            // the new depth still applies from the next connection.
            if (const int32_t result = m_engine->requestPixelFormat(bpp); result < 0)
                NLog(kTag, this, kNLogWarn, "pixel format change failed: %s.", NResultText(result));
        }
    }
    if (changed)
        settingsChanged.invokeAll(this);
}

// ---- the rules ----

int32_t RFBConnection::requesterType(int32_t offered)
{
    // Folds the protocol's types into the few a user can tell apart: 1 needs nothing, 2 a
    // password, the others a user name and a password. Encrypted and plain variants share one
    // entry, and strongestVariant() later turns the entry back into a type the server offered. -1
    // marks a type this client cannot answer.
    switch (offered) {
    case kRFBSecurityNone:
    case kRFBVeNCryptTLSNone:
    case kRFBVeNCryptX509None:
        return 1;
    case kRFBSecurityVNCAuth:
    case kRFBVeNCryptTLSVnc:
    case kRFBVeNCryptX509Vnc:
        return 2;
    // One user name and password type, as for the other two: the strongest variant offered is chosen.
    case kRFBVeNCryptPlain:
    case kRFBVeNCryptTLSPlain:
    case kRFBVeNCryptX509Plain:
        return kRFBVeNCryptTLSPlain;
    case kRFBSecurityDH:
    case kRFBSecurityMSLogon2:
        return offered;
    default:
        return -1;
    }
}

// Lists what the user may choose from, in the server's order and without repeats. An offer of
// Plain, TLSPlain and VNCAuth gives kRFBVeNCryptTLSPlain and 2, with Plain itself passed over; an
// offer of Plain alone also gives kRFBVeNCryptTLSPlain, since nothing else can be answered.
std::vector<int32_t> RFBConnection::requesterTypes(const std::vector<int32_t>& offered)
{
    // Plain sends the password in the clear: only when the server leaves no other way.
    const bool onlyPlain = std::all_of(offered.begin(), offered.end(),
        [](int32_t type) { return type == kRFBVeNCryptPlain || requesterType(type) < 0; });
    std::vector<int32_t> types;
    for (int32_t type : offered) {
        if (type == kRFBVeNCryptPlain && !onlyPlain)
            continue;
        const int32_t shown = requesterType(type);
        if (shown >= 0 && !contains(types, shown))
            types.push_back(shown);
    }
    return types;
}

int32_t RFBConnection::strongestVariant(int32_t type, const std::vector<int32_t>& offered)
{
    std::vector<int32_t> order;
    switch (type) {
    case 1:
        order = { kRFBVeNCryptX509None, kRFBVeNCryptTLSNone, kRFBSecurityNone };
        break;
    case 2:
        order = { kRFBVeNCryptX509Vnc, kRFBVeNCryptTLSVnc, kRFBSecurityVNCAuth };
        break;
    case kRFBVeNCryptTLSPlain:
        order = { kRFBVeNCryptX509Plain, kRFBVeNCryptTLSPlain, kRFBVeNCryptPlain };
        break;
    case kRFBVeNCryptX509Plain:
        // A choice of exactly this variant has no weaker one to fall back on, unlike the general
        // user name and password entry above.
        order = { kRFBVeNCryptX509Plain };
        break;
    case kRFBSecurityDH:
    case kRFBSecurityMSLogon2:
        order = { type };
        break;
    default:
        return -1;
    }
    for (int32_t variant : order) {
        if (contains(offered, variant))
            return variant;
    }
    return -1;
}

// Looks for an answer that needs no prompt, in a fixed order: the computer's own stored login, the
// common credential, then a server that wants no login at all. The answer is filled in for these
// three results and left alone for kAsk.
RFBConnection::AnswerSource RFBConnection::chooseAnswer(
    const std::vector<int32_t>& types, RFBSettings* settings, ZVCommonCredential* credential, Answer* answer)
{
    auto filled = [](const NSmartPtr<NString>& text) { return text && text->length() > 0; };
    int32_t stored = settings ? settings->securityType() : -1;
    // The X.509 variant is listed as the user name and password type it is a variant of.
    if (stored == kRFBVeNCryptX509Plain)
        stored = kRFBVeNCryptTLSPlain;
    // A stored type counts only while the server still offers it. Reaching this block also proves
    // that settings is not null, because stored is -1 without them.
    if (stored >= 0 && contains(types, stored)) {
        Answer candidate;
        candidate.type = stored;
        candidate.store = settings->needStoreAuth();
        bool usable = false;
        if (stored == 1) {
            usable = true;
        } else if (stored == 2) {
            NSmartPtr<NString> password = settings->vncPassword();
            // An empty VNC password counts as none, so the search goes on and may end in a prompt.
            usable = filled(password);
            candidate.password = utf8(password.get());
        } else {
            NSmartPtr<NString> user;
            NSmartPtr<NString> password;
            if (stored == kRFBVeNCryptTLSPlain) {
                user = settings->plainUsername();
                password = settings->plainPassword();
            } else if (stored == kRFBSecurityDH) {
                user = settings->appleUsername();
                password = settings->applePassword();
            } else if (stored == kRFBSecurityMSLogon2) {
                user = settings->ultraUsername();
                password = settings->ultraPassword();
            }
            // The user name must have text, but the password only has to exist: an account with an
            // empty password can be stored and used without a prompt.
            usable = filled(user) && password;
            candidate.userName = utf8(user.get());
            candidate.password = utf8(password.get());
        }
        if (usable) {
            *answer = candidate;
            return AnswerSource::kStored;
        }
    }
    // The common credential serves only types that send a user name, so it is never tried as a
    // bare VNC password. The first such type in the server's order is taken, and the answer is
    // marked as not to be stored.
    if (credential != nullptr && filled(credential->username())) {
        for (int32_t type : types) {
            if (type == kRFBVeNCryptTLSPlain || type == kRFBSecurityDH || type == kRFBSecurityMSLogon2) {
                answer->type = type;
                answer->userName = utf8(credential->username().get());
                answer->password = utf8(credential->password().get());
                answer->store = false;
                return AnswerSource::kCommon;
            }
        }
    }
    // Going on without a login is decided here only when it is the server's sole choice. Where a
    // password type is offered beside it, the user picks.
    if (types.size() == 1 && types.front() == 1) {
        *answer = Answer();
        answer->type = 1;
        return AnswerSource::kNoneOnly;
    }
    return AnswerSource::kAsk;
}

// All conditions must hold: a real failure that is not final, automatic reconnecting switched on,
// a first screen once seen, and attempts left. A computer that never showed a picture thus fails
// to the user at once, where a mistyped address would otherwise be tried over and over.
bool RFBConnection::mayReconnect(int32_t code, uint32_t options, int64_t reconnectCount, bool hadFirstFrame)
{
    if (code >= 0 || isFinal(code))
        return false;
    if ((options & kZVConnectionOptionAutoReconnect) == 0)
        return false;
    return hadFirstFrame && reconnectCount < kMaxReconnects;
}

// The count starts again only after a screen has stayed up for kSettledSeconds. Were any first
// screen enough, a server that drops the connection right after sending it would be tried without
// end.
int64_t RFBConnection::reconnectsInARow(int64_t reconnectCount, bool screenShown, double screenSeconds)
{
    return screenShown && screenSeconds >= kSettledSeconds ? 0 : reconnectCount;
}

// An empty result tells the caller to send the pressed keysym itself. A list holds one keysym for
// each character the key produced.
std::vector<uint32_t> RFBConnection::unicodeKeysyms(
    bool unicodeMode, uint32_t keysym, const NString* characters, bool modifierPressed)
{
    std::vector<uint32_t> keysyms;
    // Shortcuts and keys without a character go as pressed, whatever the mode.
    if (!unicodeMode || modifierPressed || isNonCharacterKeysym(keysym) || (keysym & 0xFF00) == 0xFF00)
        return keysyms;
    for (uint32_t point : codePoints(characters)) {
        // One control character voids the whole list, so that the key goes as pressed and not as a
        // mixture of characters and controls.
        if (point < 0x20 || point == 0x7F)
            return {};
        // Characters with no keysym of their own use X11's rule for Unicode: U+1F600 goes as
        // 0x0101F600, while a point below 0x100 is its own keysym, such as 0xE9 for é.
        uint32_t sent = 0;
        if (unicodeToKeysym(point, &sent) < 0)
            sent = point >= 0x100 ? 0x01000000 | point : point;
        keysyms.push_back(sent);
    }
    return keysyms;
}

// Turns scroll distances into button clicks and keeps the part too small for a click in the
// remainder for the next event. Slow, fine scrolling therefore adds up to clicks instead of being
// lost.
std::vector<std::pair<uint8_t, int32_t>> RFBConnection::wheelButtons(
    float deltaX, float deltaY, WheelRemainder* remainder)
{
    std::vector<std::pair<uint8_t, int32_t>> buttons;
    auto add = [&buttons](float delta, float& left, uint8_t positive, uint8_t negative) {
        // A value that is not finite would stay in the remainder and spoil every later step, so it
        // is dropped before it is added.
        if (!std::isfinite(delta) || delta == 0)
            return;
        // Turning back starts a step afresh.
        if (left != 0 && (left > 0) != (delta > 0))
            left = 0;
        left += delta;
        // Rounds towards zero in both directions, so a click needs a full kWheelStep up or down.
        const float steps = std::trunc(left / kWheelStep);
        if (steps == 0)
            return;
        // All whole steps are taken off, including those above the limit of 10 clicks. A jump of
        // 12.5 steps gives 10 clicks and leaves half a step; the other two are dropped, not sent
        // with the next event.
        left -= steps * kWheelStep;
        buttons.push_back({ steps > 0 ? positive : negative, int32_t(std::min(std::fabs(steps), 10.0f)) });
    };
    // Positive vertical deltas scroll up (button 4), positive horizontal ones left (button 6).
    add(deltaY, remainder->y, 4, 5);
    add(deltaX, remainder->x, 6, 7);
    return buttons;
}

// ---- lifecycle ----

void RFBConnection::start()
{
    // A connection runs once: a second call while the worker exists does nothing, nor does one
    // after cancel(), which clears m_thread but leaves m_cancelled set.
    Lock lock(m_lock);
    if (m_cancelled || m_thread)
        return;
    // Read once for the whole session: announceClipboard() and serverCutText() go by this value,
    // so both agree on whether the clipboard is carried.
    m_clipboardEnabled = isClipboardEnabled();
    // The reference captured by the selector keeps the connection alive while the worker runs,
    // even if the application lets go of it first.
    NSmartPtr<RFBConnection> self(this);
    m_thread = NThread::threadWithSelector(
        NSelector::withFunction([self] { self->workerLoop(); }).get(), "RFBConnection", true);
    m_thread->start();
}

bool RFBConnection::isCancelled() const
{
    Lock lock(m_lock);
    return m_cancelled;
}

// Ends the session from any thread, and a second call does nothing. The worker is told to stop but
// is not joined here, so it may still be on its way out when this returns.
void RFBConnection::cancel()
{
    NSmartPtr<MZVRemoteConnector> connector;
    {
        Lock lock(m_lock);
        if (m_cancelled)
            return;
        NLog(kTag, this, kNLogDebug, "cancel");
        // Reported here rather than when the worker ends: the application may release the session first.
        reportFinished(lock);
        m_cancelled = true;
        // Wakes whichever wait the worker is in: for a login answer, a certificate answer, the
        // application's go-ahead or the pause before a reconnect. Each of them tests m_cancelled
        // again after waking.
        m_condition.notify_all();
        // Taken under the lock because handleFailure() puts a fresh connector in its place for
        // every attempt; it is cancelled after the lock is released.
        connector = this->connector();
        if (m_thread)
            m_thread->cancel();
        m_thread = nullptr;
    }
    // Closing the connector's streams wakes a worker blocked in a read.
    if (connector)
        connector->cancel();
}

void RFBConnection::continueWithInit()
{
    Lock lock(m_lock);
    // A count and not a flag: the application may answer both the login and the first screen
    // before the worker gets round to waiting, and neither answer may be lost.
    ++m_continues;
    m_condition.notify_all();
}

void RFBConnection::waitForContinue(Lock& lock, uint32_t count)
{
    // Waits for a total of answers, not for a new one, so it returns at once when they have
    // already come. Cancelling ends it as well.
    while (!m_cancelled && m_continues < count)
        (void)condWaitSeconds(m_condition, lock, 0.5);
}

void RFBConnection::pause()
{
    Lock lock(m_lock);
    setPaused(true);
    // Kept beside the engine's own state because an engine lasts for one connection only:
    // connectOnce() passes the pause on to the next one.
    m_updatesPaused = true;
    if (m_engine)
        (void)m_engine->setUpdatesPaused(true);
}

void RFBConnection::resume()
{
    Lock lock(m_lock);
    setPaused(false);
    recordActivity();
    m_updatesPaused = false;
    if (m_engine)
        (void)m_engine->setUpdatesPaused(false);
}

void RFBConnection::removeAllListeners()
{
    securityTypeRequested.removeAll();
    sessionSelectionWaiting.removeAll();
    sessionSelectionRequested.removeAll();
    sessionSelectionFailed.removeAll();
    certificateToConfirm.removeAll();
    remoteClipboardOffered.removeAll();
    remoteClipboardData.removeAll();
    localClipboardRequested.removeAll();
    clipboardFailed.removeAll();
    clipboardReadyChanged.removeAll();
    desktopSizeRequested.removeAll();
    appleUserInfoReceived.removeAll();
    cutTextReceived.removeAll();
    desktopSizeAnswered.removeAll();
    ZVRemoteConnection::removeAllListeners();
}

NSmartPtr<NObject> RFBConnection::lastError() const
{
    Lock lock(m_lock);
    return m_lastError;
}

// Collects what the next engine starts with. It is called for every connection, so settings
// changed during a session take effect at the next reconnect.
RFBClientOptions RFBConnection::engineOptions() const
{
    RFBClientOptions options;
    options.framebuffer = m_framebuffer;
    NSmartPtr<RFBSettings> settings = rfbSettings();
    if (settings) {
        const int32_t bpp = settings->preferredBpp();
        // Anything but the three depths the engine knows, an unset value included, falls back to
        // 32.
        options.bitsPerPixel = bpp == 8 || bpp == 16 || bpp == 32 ? bpp : 32;
        if (NSmartPtr<NArray> preferred = settings->preferredEncodings()) {
            std::vector<int32_t> encodings;
            for (uint64_t i = 0; i < preferred->count(); ++i) {
                // Each entry is a pair of encoding name and enabled flag. Entries that are too
                // short, switched off or of an unknown name are passed over, and the order of the
                // rest is the order of preference.
                const NArray* pair = queryInterfaceAs<NArray>(preferred->objectAtIndex(i).get());
                if (pair == nullptr || pair->count() < 2)
                    continue;
                const NNumber* enabled = queryInterfaceAs<NNumber>(pair->objectAtIndex(1).get());
                const NString* name = queryInterfaceAs<NString>(pair->objectAtIndex(0).get());
                const int32_t number = name ? RFBSettings::encodingNumber(name) : -1;
                if (enabled && enabled->boolValue() && number >= 0)
                    encodings.push_back(number);
            }
            // With nothing usable in the list the default encodings of RFBClientOptions stay,
            // since an empty list would leave the server without a real choice.
            if (!encodings.empty())
                options.encodings = encodings;
        }
        NSmartPtr<NString> host;
        int64_t port = -1;
        if (NSmartPtr<ZVRemoteConnector> connector = this->connector().as<ZVRemoteConnector>())
            connector->resolveTarget(host, port);
        options.hostName = utf8(host.get());
    }
    options.verifyCertificate = (this->options() & kZVConnectionOptionIgnoreCertificate) == 0;
    options.extendedClipboard = isClipboardEnabled();
    return options;
}

// Each round is one connection from start to failure. A session ends only with a negative result
// or by cancelling, so handleFailure() sees every other end and decides whether there is a next
// round.
void RFBConnection::workerLoop()
{
    Lock lock(m_lock);
    for (;;) {
        if (m_cancelled)
            break;
        int32_t result = connectOnce(lock);
        if (result >= 0 && !m_cancelled)
            result = runSession(lock);
        if (m_cancelled)
            break;
        if (!handleFailure(lock, result))
            break;
    }
    // Does nothing when cancel() or handleFailure() has already closed the report. The engine is
    // then released before the relay, because the engine still holds the relay's streams.
    reportFinished(lock);
    m_engine = nullptr;
    m_cloudRelay = nullptr;
    NLog(kTag, this, kNLogDebug, "thread finished");
}

int32_t RFBConnection::openStreams(Lock& lock, NSmartPtr<NInputStream>* input, NSmartPtr<NOutputStream>* output)
{
    NSmartPtr<ZVRemoteConnector> connector = this->connector().as<ZVRemoteConnector>();
    if (!connector)
        return kNResultFail;
    // Everything needed from the settings is read before the lock is let go, since they may be
    // edited while the connection is being made.
    NSmartPtr<RFBSettings> settings = rfbSettings();
    NSmartPtr<NString> kind = settings ? settings->agentKind() : nullptr;
    const bool cloud = kind && kind->isEqual(NSTR("agent.useCloud"));
    const bool silent = m_reconnecting;
    const int64_t port = settings ? settings->port() : RFBSettings::kDefaultPort;
    // Connecting can take long; with the lock held, cancel() could not even mark the session as
    // cancelled until it was over.
    lock.unlock();
    int32_t result = cloud ? connector->connectViaCloud() : connector->connect(silent);
    NSmartPtr<ZVConnectorRelay> relay;
    // The agent relays the computer's VNC port in place of its own protocol.
    if (result >= 0 && cloud)
        result = connector->openCloudRelay(uint16_t(port), &relay, input, output);
    lock.lock();
    // Tested before the result: closing the connector makes the attempt fail with some error of
    // its own, which must not be taken for a failure worth reporting or retrying.
    if (m_cancelled)
        return kNResultCancelled;
    if (result < 0) {
        NLog(kTag, this, kNLogDebug, cloud ? "cloud connect failed %d" : "connect failed %d", result);
        return result;
    }
    if (!cloud) {
        *input = connector->inputStream();
        *output = connector->outputStream();
        // Small messages go out at once: the handshake's and the input's writes would otherwise wait on the
        // peer's delayed acknowledgement (40 ms each on Linux).
        if (NSmartPtr<NSocketConnector> sockets = connector->socketConnector())
            if (NSmartPtr<NSocket> socket = sockets->socket())
                (void)socket->enableNoDelay();
    }
    // The relay's streams live as long as the relay.
    m_cloudRelay = relay;
    // A connector may report success and still have no streams to give; that counts as a failure
    // here, before an engine is built on them.
    return *input && *output ? 0 : kNResultFail;
}

// Opens the streams and takes a new engine through its handshake. Called and left with the lock
// held; a negative result goes to handleFailure().
int32_t RFBConnection::connectOnce(Lock& lock)
{
    NSmartPtr<NInputStream> input;
    NSmartPtr<NOutputStream> output;
    if (int32_t result = openStreams(lock, &input, &output); result < 0)
        return result;
    // These describe one connection and start afresh with it. m_answer and m_haveAnswer are
    // deliberately not among them, as a reconnect logs in with the earlier answer.
    m_securityStarted = false;
    m_authenticated = false;
    m_validated = false;
    m_encodingsSeen.clear();
    m_engine
        = nMake<RFBClientEngine>(input.get(), output.get(), static_cast<MRFBClientEngineOwner*>(this), engineOptions());
    if (m_updatesPaused)
        (void)m_engine->setUpdatesPaused(true);
    NSmartPtr<RFBClientEngine> engine = m_engine;
    // During the handshake the engine calls back into this object, and those callbacks take the
    // lock themselves and may wait for the user, whose answer needs it too.
    lock.unlock();
    int32_t result = engine->handshake();
    lock.lock();
    if (m_cancelled)
        return kNResultCancelled;
    if (result < 0) {
        NLog(kTag, this, kNLogDebug, "handshake failed %d", result);
        if (!engine->errorDetail().empty())
            m_lastError = str(engine->errorDetail());
        // Refused during the security handshake: the application hears it as the login's end.
        if (m_securityStarted && !m_authenticated) {
            // A report is opened even for a refused login, with its outcome, and closed later by
            // reportFinished() like any other.
            reportStarted(lock, NSTR("LOGIN_FAILED"));
            lock.unlock();
            authenticationFinished.invokeAll(this, result);
            lock.lock();
        }
    }
    return result;
}

int32_t RFBConnection::runSession(Lock& lock)
{
    NSmartPtr<RFBClientEngine> engine = m_engine;
    NSmartPtr<ZVConnInfoGS> reporter = this->reporter();
    int32_t result = 0;
    // Without the lock: an input call blocked in a write must not stop the reader that lets it finish.
    lock.unlock();
    while (!m_cancelled && result >= 0) {
        // The reporter itself keeps to one report a minute.
        if (reporter)
            reporter->reportOngoing();
        // The short wait bounds how long a quiet server can keep the loop from noticing
        // m_cancelled, and it gives idle() its regular turn.
        result = engine->waitForMessage(0.5);
        // Silence is normal on a still screen. The code is replaced by idle()'s answer, because
        // kNResultTimeout left in result would end the session, and isFinal() would rule out a
        // reconnect. A timeout in the middle of a message comes from processMessage() and does end
        // it.
        if (result == kNResultSocketEmpty || result == kNResultTimeout)
            result = engine->idle();
        else if (result >= 0)
            result = engine->processMessage();
    }
    lock.lock();
    return m_cancelled ? kNResultCancelled : result;
}

// Returns true when a fresh connector is in place and the worker should try again, false when the
// session is over. Called with the lock held, which is released for listeners and for the pause.
bool RFBConnection::handleFailure(Lock& lock, int32_t code)
{
    NLog(kTag, this, kNLogDebug, "failed with %d", code);
    m_lastErrorCode = code;
    // Has to come before m_validated is cleared, which tells whether this connection showed a
    // screen and so whether m_screenSince belongs to it.
    m_reconnectCount = reconnectsInARow(m_reconnectCount, m_validated, NMonotonicSeconds() - m_screenSince);
    m_validated = false;
    if (mayReconnect(code, options(), m_reconnectCount, m_hadFirstFrame)) {
        ++m_reconnectCount;
        // The application hears of a reconnect once, however many attempts it takes.
        const bool started = !m_reconnecting;
        // Stays set until the new connection's first whole screen arrives in updateEnded(), so
        // several failed attempts count as one reconnect for the application.
        m_reconnecting = true;
        m_engine = nullptr;
        reportFinished(lock);
        if (started) {
            lock.unlock();
            reconnecting.invokeAll(this, nullptr, nullptr);
            lock.lock();
        }
        const double deadline = NMonotonicSeconds() + m_reconnectDelay;
        // The condition is also notified for other reasons, such as continueWithInit(), so the
        // wait resumes for whatever is left until the deadline.
        while (!m_cancelled && NMonotonicSeconds() < deadline)
            (void)condWaitSeconds(m_condition, lock, deadline - NMonotonicSeconds());
        if (m_cancelled)
            return false;
        // A fresh connector for every attempt.
        setConnector(MZVRemoteConnector::create(
            settingsObject().get(), sshTunnelSettings().get(), serverListOptions().get(), options())
                         .get());
        NLog(kTag, this, kNLogDebug, "reconnect %d", int32_t(m_reconnectCount));
        return true;
    }
    // The application hears of an error at most once in the life of this connection.
    if (!m_errorReported) {
        m_errorReported = true;
        lock.unlock();
        errorOccurred.invokeAll(this, code);
        lock.lock();
    }
    return false;
}

// ---- security ----

int32_t RFBConnection::chooseSecurityType(const std::vector<uint8_t>& offered)
{
    // VeNCrypt carries the stronger variants of everything: its subtypes decide.
    if (std::find(offered.begin(), offered.end(), kRFBSecurityVeNCrypt) != offered.end())
        return kRFBSecurityVeNCrypt;
    std::vector<int32_t> types(offered.begin(), offered.end());
    // No later prompt is allowed here: without VeNCrypt there is no certificate check after which
    // the question could be put.
    return decideSecurity(types, false);
}

int32_t RFBConnection::chooseVeNCryptSubtype(const std::vector<int32_t>& subtypes, const std::vector<uint8_t>& others)
{
    std::vector<int32_t> types = subtypes;
    // Types offered outside VeNCrypt join the list, but only its subtypes can be chosen from here.
    for (uint8_t type : others) {
        const int32_t variant = requesterType(type);
        // An outside type is added only when no subtype serves the same choice. With TLSVnc among
        // the subtypes, VNCAuth from outside is left out, while Diffie-Hellman joins.
        if (variant >= 0 && strongestVariant(variant, subtypes) < 0)
            types.push_back(type);
    }
    const int32_t chosen = decideSecurity(types, true);
    // Numbers below kRFBVeNCryptPlain are the outside types that joined the list above. They could
    // be shown to the user but cannot be sent as a subtype, so choosing one ends the handshake.
    // Negative codes, such as a cancelled prompt, pass through unchanged.
    if (chosen > 0 && chosen < kRFBVeNCryptPlain)
        return kRFBResultWrongSecurityType;
    if (chosen == kRFBVeNCryptPlain)
        NLog(kTag, this, kNLogWarn, "the server offers no encryption: the password goes in the clear");
    return chosen;
}

static bool isX509(int32_t subtype)
{
    return subtype == kRFBVeNCryptX509None || subtype == kRFBVeNCryptX509Vnc || subtype == kRFBVeNCryptX509Plain;
}

int32_t RFBConnection::askAnswer(Lock& lock, const std::vector<int32_t>& types)
{
    auto list = nMake<NMutableArray>();
    for (int32_t type : types)
        list->addObject(NNumber::numberWithInt(type).get());
    // Set before the lock is let go, because a listener may answer from within the call itself and
    // setCredentials() ignores answers nobody asked for.
    m_asking = true;
    m_answered = false;
    lock.unlock();
    securityTypeRequested.invokeAll(this, list.get());
    lock.lock();
    // There is no time limit: the user may take as long as the server allows. The half-second
    // slices only make the loop test its conditions again.
    while (!m_cancelled && !m_answered)
        (void)condWaitSeconds(m_condition, lock, 0.5);
    m_asking = false;
    if (m_cancelled)
        return kNResultCancelled;
    // m_answered is left set on purpose: securityAccepted() takes it as the sign that the login
    // was entered by the user and should be kept.
    m_haveAnswer = true;
    return 0;
}

// Settles which type goes to the server and where its credentials come from, and returns the
// number for the wire or a negative code. It runs on the worker during the handshake and may wait
// there for the user.
int32_t RFBConnection::decideSecurity(const std::vector<int32_t>& offered, bool mayAskAfterTLS)
{
    Lock lock(m_lock);
    m_securityStarted = true;
    m_askAfterTLS = false;
    m_offered = offered;
    const std::vector<int32_t> types = requesterTypes(offered);
    // The settings learn what this server supports, in the folded types of requesterTypes().
    if (NSmartPtr<RFBSettings> settings = rfbSettings()) {
        auto list = nMake<NMutableArray>();
        for (int32_t type : types)
            list->addObject(NNumber::numberWithInt(type).get());
        settings->setSupportedSecurityTypes(list.get());
    }
    // A reconnect answers with what worked before.
    if (!(m_haveAnswer && contains(types, m_answer.type))) {
        Answer answer;
        const AnswerSource source = chooseAnswer(types, rfbSettings().get(), commonCredential().get(), &answer);
        if (source != AnswerSource::kAsk) {
            m_answer = answer;
            m_haveAnswer = true;
        } else if (mayAskAfterTLS && types.size() == 1 && isX509(strongestVariant(types.front(), offered))) {
            // One way to log in, over a certificate: the user is asked to trust the server before being asked for
            // a password, once the certificate has been checked (credentialsNeeded).
            m_answer = Answer();
            m_answer.type = types.front();
            // m_answer holds only the type for now. That is enough to pick the X.509 variant
            // below, and credentialsNeeded() fetches the name and password once TLS is up.
            m_askAfterTLS = true;
        } else if (const int32_t asked = askAnswer(lock, types); asked < 0) {
            return asked;
        }
    }
    // Turns the choice into an offered type. With Plain and TLSVnc offered, only 2 is put to the
    // user; an answer of kRFBVeNCryptTLSPlain would still resolve to Plain here and is refused by
    // the test that follows. A choice the server lacks gives -1, which ends the handshake.
    const int32_t wire = strongestVariant(m_answer.type, offered);
    NLog(kTag, this, kNLogDebug, "security type %d as %d", m_answer.type, wire);
    // Plain sends the password in the clear: never while the server offers anything else.
    if (wire == kRFBVeNCryptPlain && !contains(types, kRFBVeNCryptTLSPlain))
        return kRFBResultWrongSecurityType;
    return wire;
}

void RFBConnection::setCredentials(int32_t securityType, const NString* userName, const NString* password, bool store)
{
    Lock lock(m_lock);
    // Answers outside an open question are dropped, so a late one cannot change the credentials
    // the engine is already using.
    if (!m_asking)
        return;
    m_answer = Answer();
    m_answer.type = securityType;
    m_answer.userName = utf8(userName);
    m_answer.password = utf8(password);
    m_answer.store = store;
    m_answered = true;
    m_condition.notify_all();
}

// The certificates the user accepted, by endpoint ("host:port"): the DER certificate itself, so that a changed one
// can be shown beside it, or the SHA-1 digest (20 bytes) that earlier versions kept.
static const NString* const kCertificateStoreKey = NSTR("vnc.certStore");
constexpr uint64_t kDigestLength = 20;

static NSmartPtr<NData> acceptedCertificate(const NDictionary* store, const NString* endpoint)
{
    NSmartPtr<NObject> kept = store != nullptr ? store->objectForKey(endpoint) : nullptr;
    NSmartPtr<NData> data = kept.as<NData>();
    // A missing entry, one of another kind and an empty one all count as nothing kept.
    return data && data->length() > 0 ? data : nullptr;
}

static bool isAccepted(const NData* accepted, const NData* digest)
{
    if (accepted == nullptr)
        return false;
    // The length tells the two kept forms apart, as a DER certificate is far longer than 20 bytes.
    // A kept certificate is hashed first, so both forms are compared as SHA-1 digests.
    if (accepted->length() == kDigestLength)
        return accepted->isEqual(digest);
    NSmartPtr<NData> acceptedDigest = NSHA::sha1OfData(accepted);
    return acceptedDigest && acceptedDigest->isEqual(digest);
}

// Called by the engine for a certificate the system does not vouch for. One the user accepted
// before for the same endpoint passes without a question; any other is put to the user, and the
// worker waits for the answer.
bool RFBConnection::confirmCertificate(NSSLCertificate* certificate)
{
    Lock lock(m_lock);
    NSmartPtr<RFBSettings> settings = rfbSettings();
    // A certificate without a digest cannot be compared with a kept one and is refused without
    // asking.
    NSmartPtr<NData> digest = certificate != nullptr ? certificate->digest() : nullptr;
    if (!settings || m_cancelled || !digest)
        return false;
    NSmartPtr<NString> host = settings->address();
    const int64_t port = settings->port();
    NSmartPtr<NString> endpoint = str(utf8(host.get()) + ":" + std::to_string(port));
    NSmartPtr<NDictionary> store = settings->dictionaryForKey(kCertificateStoreKey);
    NSmartPtr<NData> stored = acceptedCertificate(store.get(), endpoint.get());
    const bool accepted = isAccepted(stored.get(), digest.get());
    NLog(kTag, this, kNLogDebug, "certificate for %s: %s.", utf8(endpoint.get()).c_str(),
        stored == nullptr ? "none kept"
            : accepted    ? "kept"
                          : "another kept");
    if (accepted)
        return true;
    // With no listener nobody could ever answer, so the certificate is refused instead of leaving
    // the worker waiting.
    if (certificateToConfirm.count() == 0)
        return false;
    // Opened before the lock is let go, so that acceptCertificate() works from inside the
    // listener. The answer is 0 while open, 1 for yes and -1 for no.
    m_certificateAsked = true;
    m_certificateAnswer = 0;
    lock.unlock();
    // The listener also gets what was kept for this endpoint, if anything, so it can tell a
    // changed certificate from a first one.
    certificateToConfirm.invokeAll(this, host.get(), port, certificate, stored.get());
    lock.lock();
    while (!m_cancelled && m_certificateAnswer == 0)
        (void)condWaitSeconds(m_condition, lock, 0.5);
    m_certificateAsked = false;
    if (m_cancelled || m_certificateAnswer < 0)
        return false;
    // The whole dictionary is written back, so it starts as a copy of the old one: a new
    // dictionary would forget the certificates of all other endpoints.
    NSmartPtr<NMutableDictionary> updated = store
        ? NSmartPtr<NMutableDictionary>(queryInterfaceAs<NMutableDictionary>(store->mutableCopy().get()))
        : nMake<NMutableDictionary>();
    NSmartPtr<NData> der = certificate->derData();
    // Keeps the certificate itself where it can be had and the digest otherwise. isAccepted()
    // reads either form.
    updated->setObject(der && der->length() > 0 ? der.get() : digest.get(), endpoint.get());
    settings->setValueForKey(updated.get(), kCertificateStoreKey);
    lock.unlock();
    settingsChanged.invokeAll(this);
    lock.lock();
    return true;
}

void RFBConnection::acceptCertificate(bool accept)
{
    Lock lock(m_lock);
    // An answer counts only while confirmCertificate() is waiting; one that comes too early or too
    // late changes nothing.
    if (!m_certificateAsked)
        return;
    m_certificateAnswer = accept ? 1 : -1;
    m_condition.notify_all();
}

void RFBConnection::sendScreenSharingCommand(bool)
{
    // Only Apple servers ask, and none is spoken to here.
}

int32_t RFBConnection::credentialsNeeded()
{
    Lock lock(m_lock);
    // Nothing to do when decideSecurity() already had the credentials; only the postponed case
    // goes on to ask.
    if (!m_askAfterTLS)
        return 0;
    m_askAfterTLS = false;
    // Remembered before the question, because setCredentials() replaces the whole answer, type
    // included, and the subtype can no longer change once TLS runs on it.
    const std::vector<int32_t> types { m_answer.type };
    if (const int32_t asked = askAnswer(lock, types); asked < 0)
        return asked;
    // The prompt offered the one type the server's subtype was chosen for.
    return m_answer.type == types.front() ? 0 : kRFBResultWrongSecurityType;
}

std::string RFBConnection::password()
{
    Lock lock(m_lock);
    return m_answer.password;
}

std::string RFBConnection::userName()
{
    Lock lock(m_lock);
    return m_answer.userName;
}

// Writes an accepted login to the settings, each type to its own fields. The unnamed lock
// parameter only records that the caller holds it.
void RFBConnection::keepAnswer(Lock&)
{
    NSmartPtr<RFBSettings> settings = rfbSettings();
    if (!settings || m_answer.type < 0)
        return;
    // The folded type is stored, not the variant on the wire, so the next login matches it against
    // requesterTypes() and may use a stronger variant if the server has gained one.
    settings->setSecurityType(m_answer.type);
    NSmartPtr<NString> user = str(m_answer.userName);
    NSmartPtr<NString> password = str(m_answer.password);
    switch (m_answer.type) {
    case 2:
        settings->setVncPassword(password.get());
        break;
    case kRFBVeNCryptTLSPlain:
    case kRFBVeNCryptX509Plain:
        settings->setPlainUsername(user.get(), password.get());
        break;
    case kRFBSecurityDH:
        settings->setAppleUsername(user.get(), password.get());
        break;
    case kRFBSecurityMSLogon2:
        settings->setUltraUsername(user.get(), password.get());
        break;
    default:
        break;
    }
    // Passed on with the credentials, so that the settings know whether the user wanted them kept.
    settings->setNeedStoreAuth(m_answer.store);
}

void RFBConnection::announceClipboard()
{
    NSmartPtr<RFBServerSettings> settings = settingsObject();
    if (!settings)
        return;
    // Cut text goes both ways whenever the session carries the clipboard: synchronised as the computer's switch
    // says, sent and fetched by hand otherwise. Its data travel with the offer, never as a promise.
    const bool enabled = m_clipboardEnabled;
    settings->setClipboardAutoSyncAvailable(enabled);
    settings->setClipboardCanUserSend(enabled);
    settings->setClipboardCanUserRequest(enabled);
    settings->setClipboardCanSendPromises(false);
}

int32_t RFBConnection::securityAccepted()
{
    announceClipboard();
    Lock lock(m_lock);
    m_authenticated = true;
    // Only now is an entered login written to the settings, once the server has accepted it, so a
    // mistyped password is not kept. Stored and common answers do not set m_answered and are not
    // written back.
    if (m_answered) {
        keepAnswer(lock);
        m_answered = false;
    }
    reportStarted(lock, nullptr);
    // The application heard of the first login only: to it a reconnect's login would be a new session, with
    // a new viewer waiting for a first screen that the reconnect reports as its end instead.
    if (m_reconnecting)
        return m_cancelled ? kNResultCancelled : 0;
    // The server's initialisation, the pixel format, the encodings and the first update request follow at once:
    // they need only what the connection started with. The application's answer to the login is counted, and
    // the session waits for it, with the answer to the first screen, once that screen has come.
    m_continues = 0;
    lock.unlock();
    authenticationFinished.invokeAll(this, 0);
    lock.lock();
    return m_cancelled ? kNResultCancelled : 0;
}

// ---- reports to the gateway ----

NSmartPtr<ZVConnInfoGS> RFBConnection::reporter() const
{
    NSmartPtr<NObject> object = connInfoReporter();
    return NSmartPtr<ZVConnInfoGS>(object ? queryInterfaceAs<ZVConnInfoGS>(object.get()) : nullptr);
}

void RFBConnection::reportStarted(Lock&, const NString* outcome)
{
    NSmartPtr<ZVConnInfoGS> reporter = this->reporter();
    // No report is opened once the session is cancelled: cancel() has already closed the last one,
    // and a new one might never be closed.
    if (!reporter || m_cancelled)
        return;
    NSmartPtr<MZVRemoteConnector> connector = this->connector();
    NSmartPtr<NDictionary> info = connector ? connector->connectionInfo() : nullptr;
    m_startReported = true;
    reporter->reportStarted(settingsObject().get(), 0, info.get(), outcome, nullptr);
}

void RFBConnection::reportFinished(Lock&)
{
    // Makes the call harmless to repeat, so cancel(), handleFailure() and the end of the worker
    // can all make it and only the first closes the report.
    if (!m_startReported)
        return;
    m_startReported = false;
    if (NSmartPtr<ZVConnInfoGS> reporter = this->reporter())
        reporter->reportFinished(0, 0, 0, nullptr);
}

// ---- server events ----

void RFBConnection::updateEnded()
{
    // Runs on the worker without the lock, after each update. It separates three cases: a screen
    // not yet valid, the first valid one of this connection, and later ones, which matter here
    // only after a change of size.
    ++m_updates;
    if (!m_framebuffer->isValid())
        return;
    if (m_validated) {
        // The server changed its size: the view takes the new one once the whole screen has come at it.
        if (m_sizeChanged) {
            m_sizeChanged = false;
            Lock lock(m_lock);
            showFrameBuffer(lock);
        }
        return;
    }
    Lock lock(m_lock);
    if (m_validated)
        return;
    m_validated = true;
    // A change of size during the first screen needs no second showing, since the screen is shown
    // at its final size just below.
    m_sizeChanged = false;
    m_hadFirstFrame = true;
    m_screenSince = NMonotonicSeconds();
    showFrameBuffer(lock);
    // After a reconnect the application already has its viewer, so it hears reconnectFinished in
    // place of framebufferValidated, and nothing waits for its answer.
    if (m_reconnecting) {
        m_reconnecting = false;
        lock.unlock();
        reconnectFinished.invokeAll(this);
        return;
    }
    lock.unlock();
    // The moment the benchmarks read beside the window's: the whole first screen is in the framebuffer.
    NLog(kTag, this, kNLogDebug, "first screen decoded.");
    framebufferValidated.invokeAll(this);
    lock.lock();
    // The two answers are to the login and to this screen, counted since securityAccepted(). The
    // worker is held here in the middle of a message, so no further server message is handled
    // until both have come.
    waitForContinue(lock, 2);
}

// Under the connection's lock, let go while the listeners hear of a size other than the one shown before (a
// server's own resize, or a reconnect to a screen of another size).
void RFBConnection::showFrameBuffer(Lock& lock)
{
    if (NSmartPtr<MZVPRenderer> renderer = this->renderer())
        placeFrameBufferLayer(renderer.get());
    const NIntSize size = m_framebuffer->size();
    const NIntSize before = m_shownSize;
    m_shownSize = size;
    // A width of 0 means nothing was shown before: the first screen is announced by
    // framebufferValidated and not as a change of size.
    if (before.width == 0 || (before.width == size.width && before.height == size.height))
        return;
    NLog(kTag, this, kNLogDebug, "the screen is %d x %d now.", int32_t(size.width), int32_t(size.height));
    lock.unlock();
    desktopResized.invokeAll(this, size.width, size.height);
    lock.lock();
}

// Under the connection's lock. One layer for the connection's one frame buffer, placed once in each renderer.
void RFBConnection::placeFrameBufferLayer(MZVPRenderer* renderer)
{
    const NIntSize size = m_framebuffer->size();
    // The rectangles are set again on every call, also for a layer that is already in place,
    // because this is how a new desktop size reaches the renderer.
    renderer->setDesktopRect(0, 0, size.width, size.height);
    if (m_frameBufferLayer == nullptr)
        m_frameBufferLayer = ZVPMakeFrameBufferLayer(m_framebuffer.get());
    m_frameBufferLayer->setSourceRect({ 0, 0, size.width, size.height });
    m_frameBufferLayer->setFrame({ 0, 0, size.width, size.height });
    // The renderer's list is searched so that the layer is added once, however often a resize or a
    // reconnect comes through here.
    NSmartPtr<NArray> placed = renderer->layers();
    for (uint64_t i = 0; placed != nullptr && i < placed->count(); ++i)
        if (placed->rawObjectAtIndex(i) == static_cast<NObject*>(m_frameBufferLayer.get()))
            return;
    renderer->addLayer(m_frameBufferLayer.get());
}

void RFBConnection::setRenderer(MZVPRenderer* renderer)
{
    NSmartPtr<MZVPRenderer> old = this->renderer();
    ZVRemoteConnection::setRenderer(renderer);
    Lock lock(m_lock);
    // Before the first screen there is no layer to move; showFrameBuffer() places it in the
    // renderer of that time. The same renderer set again needs no change either.
    if (m_frameBufferLayer == nullptr || old.get() == renderer)
        return;
    if (old != nullptr)
        old->removeLayer(m_frameBufferLayer.get());
    if (renderer != nullptr && m_hadFirstFrame)
        placeFrameBufferLayer(renderer);
}

void RFBConnection::rectangleDecoded(int32_t encoding, const NIntRect&)
{
    // What each server chose of what was offered, once a connection.
    if (m_encodingsSeen.insert(encoding).second) {
        const char* name = RFBEncodingShortName(encoding);
        NLog(kTag, this, kNLogDebug, "first rectangle in encoding %d (%s).", int(encoding), name ? name : "other");
    }
    // Negative numbers are pseudo-encodings such as cursor shapes; they must not replace the
    // picture's encoding that connectionInfo() reports.
    if (encoding >= 0)
        m_lastEncoding = encoding;
}

void RFBConnection::bell()
{
    bellReceived.invokeAll(this);
}

void RFBConnection::serverCutText(const std::string& text)
{
    NLog(kTag, this, kNLogDebug, "server cut text: %d bytes%s.", int(text.size()),
        m_clipboardEnabled ? "" : ", the clipboard is off");
    if (!m_clipboardEnabled)
        return;
    NSmartPtr<NString> string = str(text);
    auto clipboard = nMake<ZVClipboard>();
    clipboard->setData(kZVClipboardTypeUTF8Text, NData::dataWithBytes(text.data(), text.size()).get());
    {
        // A mutex of its own lets requestClipboardData() fetch the clipboard without waiting for
        // m_lock. The object is replaced and not altered, so a reader that took the earlier one
        // keeps its text.
        std::lock_guard lock(m_clipboardMutex);
        m_remoteClipboard = clipboard;
    }
    // With synchronisation off the text waits for the user's Get Clipboard, as a copy here waits for Send.
    if (NSmartPtr<RFBServerSettings> settings = settingsObject(); settings && !settings->isClipboardAutoSyncEnabled()) {
        NLog(kTag, this, kNLogDebug, "clipboard synchronisation is off: kept for Get Clipboard.");
        return;
    }
    cutTextReceived.invokeAll(this, string.get());
    remoteClipboardOffered.invokeAll(this, clipboard.get());
    remoteClipboardData.invokeAll(this, clipboard.get());
}

void RFBConnection::desktopSizeChanged(int32_t, int32_t)
{
    // Only noted here. The framebuffer's new size holds no complete picture yet, and updateEnded()
    // passes it on when one has arrived.
    m_sizeChanged = true;
}

void RFBConnection::desktopSizeResult(int32_t status)
{
    desktopSizeAnswered.invokeAll(this, status);
}

// ---- input ----

int32_t RFBConnection::sendKeyEvent(uint32_t keysym, bool down)
{
    // sendXKeysym() and sendString() call this with the lock already held, so m_lock has to be one
    // that a thread can take again.
    Lock lock(m_lock);
    recordActivity();
    if (!m_engine || !m_authenticated)
        return kNResultNotReady;
    return m_engine->sendKeyEvent(keysym, down);
}

int32_t RFBConnection::sendPointerEvent(uint32_t buttons, int64_t x, int64_t y, uint32_t synthetic)
{
    Lock lock(m_lock);
    // Only the user's own movements count as activity; synthetic ones leave the record alone.
    if (synthetic == 0)
        recordActivity();
    setCursorPosition(x, y);
    // Keeps the three real buttons and masks off the rest, as the bits above them mean wheel
    // clicks in the protocol. The state is remembered for sendScrollWheelEvent().
    m_buttons = buttons & 0x7;
    if (!m_engine || !m_authenticated)
        return kNResultNotReady;
    return m_engine->sendPointerEvent(int32_t(x), int32_t(y), uint8_t(m_buttons));
}

int32_t RFBConnection::sendScrollWheelEvent(int64_t x, int64_t y, uint32_t, float deltaX, float deltaY)
{
    Lock lock(m_lock);
    recordActivity();
    if (!m_engine || !m_authenticated)
        return kNResultNotReady;
    for (const auto& [button, count] : wheelButtons(deltaX, deltaY, &m_wheelRemainder)) {
        // Button 4 is bit 3, so one step up with the left button held sends mask 9 and then 1.
        // Each click needs its release, and buttons that are down must stay in both masks or the
        // server would see them let go.
        const auto mask = uint8_t(m_buttons | (1u << (button - 1)));
        for (int32_t i = 0; i < count; ++i) {
            RFB_TRY(m_engine->sendPointerEvent(int32_t(x), int32_t(y), mask));
            RFB_TRY(m_engine->sendPointerEvent(int32_t(x), int32_t(y), uint8_t(m_buttons)));
        }
    }
    return 0;
}

int32_t RFBConnection::sendXKeysym(uint32_t keysym, const NString* characters, bool down, bool)
{
    Lock lock(m_lock);
    NSmartPtr<RFBSettings> settings = rfbSettings();
    NSmartPtr<NString> mode = settings ? settings->keyboardMode() : nullptr;
    // Every mode but the keysym one, a missing setting included, sends characters.
    const bool unicode = !mode || !mode->isEqual(NSTR("vnc.keyboardModeKeysyms"));
    std::vector<uint32_t> sent;
    if (down) {
        sent = unicodeKeysyms(unicode, keysym, characters, isAnyModifierPressed());
        if (sent.empty())
            sent = { keysym };
        // What was sent for the press is kept under the physical key. By the time it is released
        // the modifiers or the mode may differ, and working the keysyms out again could release
        // others and leave these stuck down.
        m_pressed[keysym] = sent;
        for (uint32_t each : sent)
            RFB_TRY(sendKeyEvent(each, true));
        return 0;
    }
    auto found = m_pressed.find(keysym);
    if (found != m_pressed.end()) {
        sent = found->second;
        m_pressed.erase(found);
    } else {
        // A release without a recorded press goes out as it is, so the server can still let go of
        // a key it believes is down.
        sent = { keysym };
    }
    // Released in the reverse order of the press, like keys held one after another.
    for (auto each = sent.rbegin(); each != sent.rend(); ++each)
        RFB_TRY(sendKeyEvent(*each, false));
    return 0;
}

int32_t RFBConnection::sendString(const NString* text, const NString* layout, uint32_t)
{
    Lock lock(m_lock);
    NSmartPtr<RFBSettings> settings = rfbSettings();
    NSmartPtr<NString> mode = settings ? settings->keyboardMode() : nullptr;
    const bool unicode = !mode || !mode->isEqual(NSTR("vnc.keyboardModeKeysyms"));
    if (!unicode) {
        // The layout's keys for each character, as a user at that keyboard would type them.
        NSmartPtr<ZVKeymap> keymap = this->keymap();
        NSmartPtr<NArray> sequences = keymap ? keymap->sequencesForText(text, layout,
                                          remoteUsesWindowsKeys() ? kZVKeymapPlatformWindows : kZVKeymapPlatformMac)
                                             : nullptr;
        // Without a keymap or a way to type the text on this layout nothing is sent, rather than a
        // part of it.
        if (!sequences)
            return -1;
        return sendKeySequence(sequences.get());
    }
    for (uint32_t point : codePoints(text)) {
        uint32_t keysym = 0;
        // Line ends and tabs go as the X11 keys Return and Tab; as characters they would be
        // controls that type nothing.
        if (point == '\n' || point == '\r')
            keysym = 0xFF0D;
        else if (point == '\t')
            keysym = 0xFF09;
        else if (unicodeToKeysym(point, &keysym) < 0)
            keysym = point >= 0x100 ? 0x01000000 | point : point;
        RFB_TRY(sendKeyEvent(keysym, true));
        RFB_TRY(sendKeyEvent(keysym, false));
    }
    return 0;
}

// ---- clipboard and desktop size ----

NSmartPtr<ZVClipboard> RFBConnection::createClipboard()
{
    return nMake<ZVClipboard>();
}

int32_t RFBConnection::sendClipboardPromises(ZVClipboard* clipboard)
{
    // Cut text carries its data at once: a promise is sent complete.
    return sendClipboardData(clipboard);
}

int32_t RFBConnection::sendClipboardData(ZVClipboard* clipboard)
{
    if (clipboard == nullptr || !isClipboardEnabled())
        return -1;
    NSmartPtr<NData> data = clipboard->dataForType(kZVClipboardTypeUTF8Text);
    if (!data)
        return -1;
    // Built from pointer and length, as the data need not end in a zero byte.
    const std::string text(reinterpret_cast<const char*>(data->bytes()), data->length());
    Lock lock(m_lock);
    if (!m_engine || !m_authenticated)
        return kNResultNotReady;
    return m_engine->sendCutText(text);
}

int32_t RFBConnection::requestClipboardData(const NString* type)
{
    NSmartPtr<ZVClipboard> clipboard;
    {
        std::lock_guard lock(m_clipboardMutex);
        clipboard = m_remoteClipboard;
    }
    // No type is the whole clipboard: cut text is all a VNC server has.
    if (!clipboard || (type != nullptr && !type->isEqual(kZVClipboardTypeUTF8Text)))
        return -1;
    remoteClipboardData.invokeAll(this, clipboard.get());
    return 0;
}

void RFBConnection::setDesktopSize(int64_t width, int64_t height, double, double)
{
    Lock lock(m_lock);
    int32_t result = m_engine && m_authenticated ? m_engine->sendSetDesktopSize(int32_t(width), int32_t(height))
                                                 : kNResultNotReady;
    // A request that could not be sent is answered through the same event as the server's reply:
    // negative values come from this side, 0 and above from the server. The lock is released first
    // so that the listener may call back.
    if (result < 0) {
        lock.unlock();
        desktopSizeAnswered.invokeAll(this, result);
    }
}

NSmartPtr<NDictionary> RFBConnection::connectionInfo() const
{
    Lock lock(m_lock);
    auto info = nMake<NMutableDictionary>();
    const NIntSize size = m_framebuffer->size();
    info->setObject(NNumber::numberWithInt64(size.width).get(), kRemoteConnectionPhysWidth);
    info->setObject(NNumber::numberWithInt64(size.height).get(), kRemoteConnectionPhysHeight);
    // Between two connections there is no engine, and the traffic and encryption entries are left
    // out. The byte counts belong to the present engine and so begin again after a reconnect.
    if (m_engine) {
        info->setObject(NNumber::numberWithUnsignedInt64(m_engine->bytesIn()).get(), kRemoteConnectionTotalBytesIn);
        info->setObject(NNumber::numberWithUnsignedInt64(m_engine->bytesOut()).get(), kRemoteConnectionTotalBytesOut);
        info->setObject(str(m_engine->encryptionName()).get(), kRemoteConnectionEncryption);
    }
    if (const char* name = RFBEncodingShortName(m_lastEncoding))
        info->setObject(str(name).get(), kRemoteConnectionVNCEncoding);
    NSmartPtr<NString> transport = transportModeName();
    info->setObject(transport ? transport.get() : NSTR("TCP"), kRemoteConnectionTransport);
    return info;
}
