/*
 * Carries one remote desktop session from the first connect through reconnects to its end. A
 * session thread in threadMain prepares an attempt and calls run, which connects the core and then
 * loops over socket data, queued input, clipboard commands and channel events. The core calls back
 * into preConnect, authenticate, the certificate checks, postConnect and the paint handlers; these
 * lock the connection mutex themselves, so run lets go of it around calls into the core. Calls
 * from the application change state or fill queues under that mutex and wake the loop through
 * signalQueue. Where the session needs a decision, it clears an answer slot, raises an event and
 * sleeps in waitForAnswer until a setter or cancel notifies it.
 */
#include "rdp/client/RDPConnection.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NClock.h"
#include "CvShared/core/NGeometry.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NSystemDirectories.h"
#include "CvShared/sockets/NSSLCertificate.h"
#include "CvShared/threads/posix/NWaitHandlePosix.h"
#include "connector/ZVRemoteConnector.h"
#include "rdp/channels/RDPAudinPlugin.h"
#include "rdp/channels/RDPChannelPlugins.h"
#include "rdp/channels/RDPDispPlugin.h"
#include "rdp/channels/RDPGFXClientContext.h"
#include "rdp/channels/RDPGFXPlugin.h"
#include "rdp/channels/RDPGFXVideoManager.h"
#include "rdp/channels/RDPRail.h"
#include "rdp/client/RDPGFXSessionWindows.h"
#include "rdp/codec/ColorConv.h"
#include "rdp/codec/ImageCopy.h"
#include "rdp/core/connection.h"
#include "rdp/core/crypto.h"
#include "rdp/core/input.h"
#include "rdp/core/settings.h"
#include "rdp/core/transport.h"
#include "rdp/core/update.h"
#include "rdp/gdi/Cache.h"
#include "rdp/gdi/GdiSurface.h"
#include "rdp/gdi/RDPWindowList.h"
#include "session/ZVKeysyms.h"
#include "session/ZVPLayer.h"
#include "session/ZVRemoteConnectionInfo.h"
#include "settings/ZVConnInfoGS.h"
#include "settings/protocols/RDPSettings.h"

namespace {

constexpr const char* kTag = "RDPConnection";
constexpr double kConnectTimeout = 30.0;
// The longest sleep of an idle loop, 10 ms. The time limits and the progress report have no
// wake-up of their own, so this also bounds how late run looks at them.
constexpr int64_t kLoopWaitMicroseconds = 10000;
// PDUs handled in one pass before the queue gets its turn again.
constexpr int kPdusPerPass = 64;

// Bits of options(). In proxy mode the paint handlers return at once, several drawing orders are
// not announced, and run raises framebufferValidated itself because no painted frame would do it.
constexpr uint32_t kOptionProxyMode = 0x8000;
constexpr uint32_t kOptionDisconnectNotice = 0x800;
constexpr uint32_t kOptionFrameMarker = 0x400;

// Results that run and the input methods hand out. kResultCancelled has a second use: run returns
// it after a refused logon that authenticationFinished has already told, and the closing report in
// threadMain leaves it out.
constexpr int32_t kResultCancelled = -3;
constexpr int32_t kResultNotReady = -120;
// The fallback when reading from the core fails but the core has recorded no error of its own.
constexpr int32_t kResultConnectionError = -1502;
constexpr int32_t kResultReconnecting = -1504;
constexpr int32_t kResultAuthFailed = -2050;
constexpr int32_t kResultCommonCredentialFailed = -2062;
constexpr int32_t kResultSessionLimit = -2071;
constexpr int32_t kResultIdleLimit = -2072;
constexpr int32_t kResultEOF = -103;
constexpr int32_t kResultCloudRelayFailed = -10148;

// Its constructor does the work, during static initialization: it enters RDPConnection under the
// name of its base class together with a function that creates one. Nothing else in the code
// refers to the object.
const NClassRegistrar gRegistrar(
    RDPConnection::kClassName, ZVRemoteConnection::kClassName, []() -> NObject* { return new RDPConnection; }, 1);

NSmartPtr<NString> str(const std::string& text)
{
    return NString::stringWithUTF8String(text.c_str());
}

// A credential part for a requester: an empty one is none, so that the requester's focus starts at the first
// field left to fill, not after an empty user name.
NSmartPtr<NString> given(const std::string& text)
{
    return text.empty() ? nullptr : str(text);
}

// A null string becomes an empty one, so callers can compare a setting's text without a null
// check. An unset value and an empty one therefore look the same here.
std::string utf8(const NString* text)
{
    return text != nullptr ? std::string(text->UTF8String()) : std::string();
}

// Overwrites a secret before its memory goes back.
void wipe(std::string& secret)
{
    if (!secret.empty())
        crypto_cleanse(secret.data(), secret.size());
    // Clearing comes second: it sets the length to zero, and the overwrite above needs the old
    // length to know how many bytes to cover.
    secret.clear();
}

// Allocates with malloc because freeSecret gives the memory back with free. The copy includes the
// terminator, so "abc" takes 4 bytes; the result is null when the allocation fails.
char* duplicate(const std::string& text)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Takes the pointer by reference and leaves it null, so a second call does nothing. The length
// comes from strlen, which means the value must be a terminated string.
void freeSecret(char*& value)
{
    if (value != nullptr) {
        crypto_cleanse(value, std::strlen(value));
        std::free(value);
        value = nullptr;
    }
}

// Names the framebuffer format with the same byte order as the GDI's pixels, so that these can be
// shown without conversion. A format without a case of its own is taken as 32-bit BGRA.
int32_t bitmapFormatForGdi(uint32_t format)
{
    switch (format) {
    case kRdpFormatXBGR32:
    case kRdpFormatABGR32:
        return kNBitmapFormatRGBA32;
    case kRdpFormatRGB555:
        return kNBitmapFormatRGB555;
    case kRdpFormatRGB565:
        return kNBitmapFormatRGB565;
    default:
        return kNBitmapFormatBGRA32;
    }
}

} // namespace

// The GDI's primary surface as the framebuffer's bitmap, without a copy: it follows the GDI through resizes.
class NBitmapRDPGDI final : public NBitmap {
    N_CLASS_NAME(NBitmapRDPGDI)
public:
    N_QUERY_INTERFACE(NBitmap)

    explicit NBitmapRDPGDI(rdpGdi* gdi)
        : m_gdi(gdi)
    {
        // The format is fixed here, while size, stride and pixel address are read from the GDI at
        // each call. That is how the bitmap follows a resize, and why a GDI of another format
        // needs a new bitmap object.
        m_format = bitmapFormatForGdi(gdi->format);
    }
    // Refused: the size belongs to the GDI and changes through its own resize.
    int32_t setSize(int64_t, int64_t) override { return -1; }
    int64_t bytesPerPixel() const override { return m_gdi->bytesPerPixel; }
    int64_t bytesPerRow() const override { return m_gdi->stride; }
    // The row offset is computed in 64 bits: with a stride of 4096, row 10 starts at byte 40960.
    // The row number is not checked, so callers must keep it from 0 to height - 1.
    uint8_t* rowAddress(int64_t y) const override { return m_gdi->primary.data() + y * int64_t(m_gdi->stride); }
    uint8_t* data() const override { return m_gdi->primary.data(); }
    NIntSize size() const override { return { int64_t(m_gdi->width), int64_t(m_gdi->height) }; }
    int64_t byteSize() const override { return int64_t(m_gdi->stride) * m_gdi->height; }

private:
    ~NBitmapRDPGDI() override = default;
    // Not owned. The framebuffer must be given another bitmap before the GDI goes away, which
    // detachGdi does by putting a copy of the pixels in its place.
    rdpGdi* m_gdi;
};

// What post-connect builds for one attempt: the GDI and its caches.
struct RDPGdiSet {
    // Declared first and so destroyed last: the caches and the pointer shapes below are gone
    // before the GDI that was registered to use them.
    std::unique_ptr<rdpGdi> gdi;
    NSmartPtr<rdpBitmapCache> bitmaps;
    NSmartPtr<rdpGlyphCache> glyphs;
    NSmartPtr<rdpBrushCache> brushes;
    NSmartPtr<rdpOffscreenCache> offscreen;
    NSmartPtr<rdpPaletteCache> palettes;
    // Owned, though a plain pointer: the destructor releases it. onPointer uses it to convert
    // pointer shapes.
    ColorConv* colours = nullptr;
    // Pointer shapes the server cached, by index: BGRA pixels, size and hot spot.
    struct Shape {
        std::vector<uint8_t> pixels;
        uint32_t width = 0, height = 0, hotX = 0, hotY = 0;
    };
    // The position in the vector is the server's cache index. Storing at index 5 first makes slots
    // 0 to 4 as well; their empty pixels mark them as not filled, and onPointer ignores a request
    // for such a slot.
    std::vector<Shape> pointers;

    ~RDPGdiSet()
    {
        if (colours != nullptr)
            color_conv_destroy(colours);
    }
};

// ---- the core of one attempt ----

RDPSessionCore::RDPSessionCore(MRDPOps* owner)
    : m_instance(nMake<freerdp>())
{
    m_instance->owner = owner;
}

RDPSessionCore::~RDPSessionCore() = default;

NSmartPtr<RDPSessionCore> RDPSessionCore::createDefault(MRDPOps* owner)
{
    return NSmartPtr<RDPSessionCore>(new RDPSessionCore(owner));
}

// Opens the streams through the connector when there is one and then starts the protocol on them.
// A connector failure is returned unchanged and the core is not touched, so instance errors say
// nothing about that case.
int32_t RDPSessionCore::connect(ZVRemoteConnector* connector, bool silent, double timeout)
{
    RdpConnector streams;
    bool haveStreams = false;
    if (connector != nullptr) {
        const int32_t r = connector->connect(silent);
        if (r < 0)
            return r;
        streams.input = connector->inputStream();
        streams.output = connector->outputStream();
        streams.address = connector->endpoint();
        // Small messages go out at once: the connection sequence's back-to-back PDUs would otherwise wait on the
        // server's delayed acknowledgement (40 ms each on Linux).
        if (NSmartPtr<NSocketConnector> sockets = connector->socketConnector())
            if (NSmartPtr<NSocket> socket = sockets->socket())
                (void)socket->enableNoDelay();
        // Both directions are needed. If either stream is missing, the core receives no streams at
        // all and dials the address from its settings itself.
        haveStreams = streams.input && streams.output;
    }
    return m_instance->connect(haveStreams ? &streams : nullptr, timeout);
}

// Handles input that is ready, without waiting. The loop in run reads the result this way: above
// zero something was handled and more may follow, zero means nothing is left, below zero the
// connection has failed.
int RDPSessionCore::checkFds()
{
    rdpContext* context = m_instance->context;
    if (context == nullptr)
        return -1;
    return rdp_check_fds(context->rdp, 0);
}

// The socket to sleep on, or -1 when there is no context, no transport or no socket behind the
// input stream. With -1 the loop in run waits for the queue signal alone.
int64_t RDPSessionCore::descriptor() const
{
    rdpContext* context = m_instance->context;
    if (context == nullptr || !context->rdp->transport)
        return -1;
    NSmartPtr<NSocket> socket = ZVRemoteConnection::socketForInputStream(context->rdp->transport->tcpIn.get());
    return socket ? socket->descriptor() : -1;
}

// Sends one queued event. processEvents calls it on the session thread with the mutex released,
// and a false result ends the session there.
bool RDPSessionCore::sendInput(const RDPInputEvent& event)
{
    rdpContext* context = m_instance->context;
    if (context == nullptr)
        return false;
    RdpCoreConnection* rdp = context->rdp;
    switch (event.kind) {
    case RDPInputEvent::kMouse:
        return input_send_mouse_event(rdp, event.flags, event.x, event.y);
    case RDPInputEvent::kExtendedMouse:
        return input_send_extended_mouse_event(rdp, event.flags, event.x, event.y);
    case RDPInputEvent::kKeyboard:
        // The low 8 bits go out as the scan code, while keyboardFlags sees the whole code: 0x11D
        // is sent as 0x1D, and what the higher bit means has to travel in the flags.
        return input_send_keyboard_event(
            rdp, rdp_rules::keyboardFlags(event.code, event.down), uint16_t(event.code & 0xFF));
    case RDPInputEvent::kUnicode:
        // The code is one UTF-16 unit. A character that takes two units arrives as separate
        // events, each with its own press and release; a press has no flag and a release is
        // marked.
        return input_send_unicode_keyboard_event(rdp, event.down ? 0 : KBD_FLAGS_RELEASE, uint16_t(event.code));
    }
    return false;
}

void RDPSessionCore::disconnect(bool sendNotice)
{
    m_instance->disconnect(sendNotice);
}

// Cancels both streams of the transport so that a session thread held in a read or write can come
// back. It is called from cancel, usually on another thread, and does nothing before a transport
// exists.
void RDPSessionCore::stopBlocking()
{
    rdpContext* context = m_instance->context;
    if (context == nullptr || !context->rdp->transport)
        return;
    rdpTransport* transport = context->rdp->transport.get();
    if (transport->tcpIn)
        transport->tcpIn->cancel();
    if (transport->tcpOut)
        transport->tcpOut->cancel();
}

std::vector<uint8_t> RDPSessionCore::serverCookie() const
{
    rdpContext* context = m_instance->context;
    if (context == nullptr || context->settings->serverAutoReconnectCookie == nullptr)
        return {};
    const uint8_t* bytes = context->settings->serverAutoReconnectCookie->bytes;
    // Four zero bytes at the front mean that the server has given no cookie. threadMain applies
    // the same test to the kept copy, so the two must stay alike.
    if (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0)
        return {};
    return std::vector<uint8_t>(bytes, bytes + 28);
}

// ---- construction ----

RDPConnection::RDPConnection()
    : m_coreFactory([](MRDPOps* owner) { return RDPSessionCore::createDefault(owner); })
{
    NLog(kTag, this, kNLogDebug, "RDPConnection");
    setUpClipboardBridge();
    // Made once and kept through reconnects. Each attempt gives it a new rail context in
    // postConnect, and detachRail takes that away again.
    m_railBridge = nMake<RDPRailBridge>(static_cast<MZVWindowOperations*>(this), railHost());
}

RDPConnection::~RDPConnection()
{
    // Cancelling first wakes the session thread from whatever it waits for; without that the join
    // below could last as long as the session.
    cancel();
    // The session thread holds a reference of its own, so the last one may be dropped there and
    // this destructor may run on it. A thread cannot join itself, hence the test.
    if (m_thread && m_thread != NThread::currentThread())
        m_thread->join();
    releaseAttempt();
    crypto_cleanse(m_cookie.data(), m_cookie.size());
    NLog(kTag, this, kNLogDebug, "dtor");
}

void RDPConnection::init(const ZVRemoteConnectionInitArgs* args)
{
    ZVRemoteConnection::init(args);
}

// Null settings are refused, as are settings of another protocol.
bool RDPConnection::acceptsSettings(const RFBServerSettings* settings) const
{
    return settings != nullptr && settings->queryInterface(RDPSettings::kClassName) != nullptr;
}

// Hands out a copy made under the mutex, so a caller that changes it does not touch what the
// session is using. Edits come back through applyLiveSettings.
NSmartPtr<RFBServerSettings> RDPConnection::settings() const
{
    Lock lock(m_lock);
    NSmartPtr<RFBServerSettings> settings = settingsObject();
    return settings ? RFBServerSettings::copySettings(settings) : nullptr;
}

// Moves edited values into the running session's settings, limited to the keys that can change
// without a reconnect. Listeners hear settingsChanged once at the end, and not at all when no
// value differed.
void RDPConnection::applyLiveSettings(RFBServerSettings* edited)
{
    Lock lock(m_lock);
    NSmartPtr<RFBServerSettings> current = settingsObject();
    if (!current || !edited || !acceptsSettings(edited))
        return;
    NLog(kTag, this, kNLogDebug, "applying live settings.");
    // Copies one value from the edited settings to the current ones and tells whether it had
    // changed.
    auto take = [&](const char* key) { return MZVLiveSettings::takeChangedValue(current.get(), edited, key); };
    bool changed = false;
    if (take("clipboard.isAutoSyncEnabled")) {
        NLog(kTag, this, kNLogDebug, "clipboard auto-sync %s.", clipboardAutoSync() ? "on" : "off");
        changed = true;
    }
    // Read again at every key: the next one goes in the new mode, typed text in the new layout's keys.
    for (const char* key : { "droid.keyboardType", "categories", "rdp.keyboardMode", "serverKeyboardLayout",
             "hideLocalCursor", "alwaysShowCursor" })
        changed |= take(key);
    // Width and height are taken over for a custom size alone. setDesktopSize keeps the
    // application's measured size under the same two keys, and an older edited copy would
    // overwrite that answer.
    const bool custom
        = utf8(edited->stringForKey(NSTR("rdp.desktopSizeProfile")).get()) == "rdp.desktopSizeProfileCustom";
    // Joined with |= and not with ||, so that each take call runs; a short circuit would leave
    // later keys uncopied after the first change.
    bool layout = take("rdp.desktopScaleProfile");
    layout |= take("rdp.desktopSizeProfile");
    if (custom) {
        layout |= take("rdp.desktopWidth");
        layout |= take("rdp.desktopHeight");
    }
    if (layout) {
        // The session thread sends it as soon as display control is up; later layouts read the same keys.
        NLog(kTag, this, kNLogDebug, "desktop scale %s, size %s: a new layout.",
            settingString("rdp.desktopScaleProfile").c_str(), settingString("rdp.desktopSizeProfile").c_str());
        // Marks the work and leaves it to the session thread: processEvents computes the size and
        // sends the layout, possibly after waiting for the application's answer.
        m_resizePending = true;
        signalQueue();
        changed = true;
    }
    changed |= take("generic.appSpecificSettings");
    if (changed)
        settingsChanged.invokeAll(this);
}

// Gives an empty string for missing settings as well as for a missing value. Where unset must
// differ from empty, as with the sound and NLA defaults in preConnect, callers test valueForKey
// first.
std::string RDPConnection::settingString(const char* key) const
{
    NSmartPtr<RFBServerSettings> settings = settingsObject();
    return settings ? utf8(settings->stringForKey(str(key).get()).get()) : std::string();
}

bool RDPConnection::settingBool(const char* key) const
{
    NSmartPtr<RFBServerSettings> settings = settingsObject();
    return settings && settings->boolForKey(str(key).get());
}

size_t RDPConnection::pendingInput() const
{
    Lock lock(m_lock);
    return m_queue.size();
}

uint64_t RDPConnection::paintCount() const
{
    Lock lock(m_lock);
    return m_paints;
}

// Takes its own reference to the thread under the mutex and joins after releasing it, because the
// session thread needs the mutex to finish. Called on the session thread, it returns at once.
void RDPConnection::join()
{
    NSmartPtr<NThread> thread;
    {
        Lock lock(m_lock);
        thread = m_thread;
    }
    if (thread && thread != NThread::currentThread())
        thread->join();
}

// Kept in microseconds: 1.5 seconds becomes 1500000. Zero or a negative value stores 0, which run
// reads as no limit.
void RDPConnection::setSessionLimit(double seconds)
{
    Lock lock(m_lock);
    m_sessionLimit = seconds > 0 ? int64_t(seconds * 1e6) : 0;
}

// Takes effect at the next prepareAttempt; a core that is already running stays as it is.
void RDPConnection::setCoreFactory(std::function<NSmartPtr<RDPSessionCore>(MRDPOps*)> factory)
{
    Lock lock(m_lock);
    m_coreFactory = std::move(factory);
}

// Sets both the delay that grows from attempt to attempt and the starting value that onEndPaint
// goes back to once a reconnect has succeeded.
void RDPConnection::setReconnectDelay(double seconds)
{
    Lock lock(m_lock);
    m_reconnectDelay = m_firstReconnectDelay = seconds;
}

std::array<uint8_t, 28> RDPConnection::keptCookie() const
{
    Lock lock(m_lock);
    return m_cookie;
}

// The values used here are 0 for a prepared attempt, 1 running, 2 pause requested, 3 paused and 7
// cancelled.
int32_t RDPConnection::sessionState() const
{
    Lock lock(m_lock);
    return m_state;
}

int64_t RDPConnection::reconnectCount() const
{
    Lock lock(m_lock);
    return m_reconnectCount;
}

// Null until the first postConnect. The same object is then used again after a reconnect, so a
// holder keeps a valid framebuffer while the attempts behind it change.
NSmartPtr<RFBFramebuffer> RDPConnection::framebuffer() const
{
    Lock lock(m_lock);
    return m_framebuffer;
}

// ---- lifecycle ----

void RDPConnection::start()
{
    Lock lock(m_lock);
    // A connection runs one session thread in its life. The thread pointer is not cleared when the
    // thread ends, so a later start does nothing, just like a start after cancel.
    if (m_cancelled || m_thread)
        return;
    // The thread keeps the connection alive while it runs and lets go when it ends, so that the thread object the
    // connection keeps makes no cycle.
    auto holder = std::make_shared<NSmartPtr<RDPConnection>>(this);
    m_thread = NThread::threadWithSelector(NSelector::withFunction([holder] {
        NSmartPtr<RDPConnection> self = std::move(*holder);
        self->threadMain();
    }).get(),
        "RDPConnection", true);
    m_thread->start();
}

bool RDPConnection::isCancelled() const
{
    Lock lock(m_lock);
    return m_cancelled;
}

// Ends the session from any thread. It does not wait for the session thread; join does that.
void RDPConnection::cancel()
{
    Lock lock(m_lock);
    if (m_cancelled)
        return;
    NLog(kTag, this, kNLogDebug, "Cancelling RDP...");
    // Set before anything is woken: the waits test this flag, and a thread that woke and found it
    // unset would go back to sleep.
    m_cancelled = true;
    if (NSmartPtr<MZVRemoteConnector> connector = this->connector())
        connector->cancel();
    if (m_core)
        m_core->stopBlocking();
    if (m_handleWait)
        m_handleWait->interrupt();
    // Done while the mutex is still held, so the session thread finds no listeners left when it
    // wakes and winds down.
    removeAllListeners();
    m_state = 7;
    m_answerCondition.notify_all();
    m_pauseCondition.notify_all();
    NLog(kTag, this, kNLogDebug, "Cancelled RDP");
}

void RDPConnection::continueWithInit()
{
    Lock lock(m_lock);
    // Answers the waits that follow framebufferValidated and authenticationFinished. The slot is
    // cleared before those events are raised, so an answer given with no wait pending has no
    // effect on the next one.
    m_continueAnswer = Answer::kYes;
    // A certificate is accepted only by its own answer: a going-on answer meanwhile refuses it.
    if (m_certificatePending && m_certificateAnswer == Answer::kNone)
        m_certificateAnswer = Answer::kNo;
    m_answerCondition.notify_all();
}

// Asks for a pause, and only in the running state. The session thread turns state 2 into 3 at the
// top of its next pass and stops reading the socket, so PDUs already being handled are still
// finished.
void RDPConnection::pause()
{
    Lock lock(m_lock);
    if (m_state != 1)
        return;
    m_state = 2;
    // Time spent in a pause must not end the session, so run skips the idle check while this is
    // set.
    m_idleSuspended = true;
    setPaused(true);
    signalQueue();
}

// Accepts both pause states: when the loop has not reached state 3 yet, going back to 1 simply
// withdraws the request. Otherwise the notification ends the wait in run.
void RDPConnection::resume()
{
    Lock lock(m_lock);
    if (m_state != 2 && m_state != 3)
        return;
    m_state = 1;
    m_idleSuspended = false;
    setPaused(false);
    m_pauseCondition.notify_all();
}

// cancel calls this with the mutex already held, so the mutex has to be recursive. An event added
// to the class belongs in this list too, or its listeners would outlive a cancel.
void RDPConnection::removeAllListeners()
{
    Lock lock(m_lock);
    credentialsNeeded.removeAll();
    certificateToConfirm.removeAll();
    gatewayCredentialsNeeded.removeAll();
    extendedInputEnabled.removeAll();
    desktopSizeRequested.removeAll();
    fullScreenSizeRequested.removeAll();
    remoteClipboardOffered.removeAll();
    remoteClipboardData.removeAll();
    localClipboardRequested.removeAll();
    clipboardFailed.removeAll();
    clipboardReadyChanged.removeAll();
    clipboardRequestSent.removeAll();
    clipboardDataSent.removeAll();
    workAreaRequested.removeAll();
    displayConfigRequested.removeAll();
    windowCreated.removeAll();
    windowMoved.removeAll();
    windowShowStateChanged.removeAll();
    windowTitleChanged.removeAll();
    windowIconChanged.removeAll();
    notifyIconCreated.removeAll();
    notifyIconUpdated.removeAll();
    notifyIconDeleted.removeAll();
    zOrderChanged.removeAll();
    windowDestroyed.removeAll();
    monitoringEnded.removeAll();
    ZVRemoteConnection::removeAllListeners();
}

NSmartPtr<NObject> RDPConnection::lastError() const
{
    Lock lock(m_lock);
    return m_lastErrorDescription;
}

// Sleeps, with the mutex released, until the slot is filled or the connection is cancelled; there
// is no timeout. Callers must set the slot to kNone before raising the event, since a listener may
// answer from inside it. True means that some answer came, kNo included; false means cancelled.
bool RDPConnection::waitForAnswer(Lock& lock, Answer& slot)
{
    m_answerCondition.wait(lock, [&] { return m_cancelled || slot != Answer::kNone; });
    return !m_cancelled;
}

// Wakes the session loop in two ways: through the descriptor it sleeps on and by interrupting the
// wait itself. Either object can be missing before the first preConnect has made it.
void RDPConnection::signalQueue()
{
    if (m_queueSignal)
        m_queueSignal->signal();
    if (m_handleWait)
        m_handleWait->interrupt();
}

// ---- the session thread ----

void RDPConnection::threadMain()
{
    // The mutex is held through the whole life of the thread, except where run, a condition wait
    // or a listener's answer lets go of it.
    Lock lock(m_lock);
    int32_t reported = 0;
    for (;;) {
        prepareAttempt(lock);
        // Gives the server's cookie from the last session to the new core, which lets the server
        // take the client back. The settings belong to the new instance, so this has to follow
        // prepareAttempt and come before run.
        if (m_reconnecting && (m_cookie[0] | m_cookie[1] | m_cookie[2] | m_cookie[3]) != 0) {
            rdpContext* context = m_core->instance()->context;
            if (context != nullptr && context->settings->serverAutoReconnectCookie != nullptr)
                std::memcpy(context->settings->serverAutoReconnectCookie->bytes, m_cookie.data(), 28);
        }
        const int32_t r = run(lock);
        // These two results are passed on as 0, so listeners do not hear them as errors.
        reported = (r == -3009 || r == -3010) ? 0 : r;
        if (rdp_rules::isTerminalResult(reported)) {
            errorOccurred.invokeAll(this, reported);
            releaseAttempt();
            return;
        }
        if (m_cancelled) {
            releaseAttempt();
            return;
        }
        const bool cookieKept = (m_cookie[0] | m_cookie[1] | m_cookie[2] | m_cookie[3]) != 0;
        // A retry needs the option, a kept cookie and a count below 20. The count goes up once per
        // retry, so 0 to 19 pass, which makes 20 tries in a row; onEndPaint sets it back to 0 when
        // a picture arrives.
        if (!(options() & kZVConnectionOptionAutoReconnect) || !cookieKept || m_reconnectCount > 19)
            break;
        NLog(kTag, this, kNLogDebug, "************** RECONNECTING %d **********", int(m_reconnectCount));
        // The event is raised once for a series of attempts. The flag stays set until the first
        // painted frame, and meanwhile input and clipboard calls return kResultReconnecting.
        if (!m_reconnecting) {
            m_reconnecting = true;
            reconnecting.invokeAll(this, nullptr, nullptr);
        }
        // The first retry goes out at once; the wait starts with the second.
        if (m_reconnectCount != 0) {
            NLog(kTag, this, kNLogDebug, "*** WAITING %2.2f SEC BEFORE RECONNECT ***", m_reconnectDelay);
            const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(m_reconnectDelay);
            // Releases the mutex while it waits and ends early on cancel, so a long delay does not
            // hold up closing.
            m_answerCondition.wait_until(lock, until, [&] { return m_cancelled; });
            m_reconnectDelay = rdp_rules::nextReconnectDelay(m_reconnectDelay, m_firstReconnectDelay);
        }
        if (m_cancelled) {
            releaseAttempt();
            return;
        }
        if (NSmartPtr<MZVRemoteConnector> old = connector())
            old->cancel();
        ++m_reconnectCount;
        NSmartPtr<RFBServerSettings> settings = settingsObject();
        // The old connector was cancelled above and its streams are spent, so each retry gets a
        // new one made from the current settings.
        NSmartPtr<MZVRemoteConnector> fresh = MZVRemoteConnector::create(
            settings.get(), sshTunnelSettings().get(), serverListOptions().get(), options());
        setConnector(fresh.get());
    }
    releaseAttempt();
    // By now the attempt is released, so listeners that react to the error meet a connection
    // without a core. A cancelled result is not reported.
    if (reported != kResultCancelled)
        errorOccurred.invokeAll(this, reported);
}

// Separates the framebuffer from a GDI that is about to go. The order matters: first the picture
// is copied and swapped in, then the graphics pipeline is stopped, and the GDI that both draw on
// is freed last.
void RDPConnection::detachGdi()
{
    // The framebuffer outlives the GDI whose pixels it shows: it keeps a copy of the last picture.
    if (m_gdi && m_gdi->gdi && m_framebuffer) {
        const rdpGdi& gdi = *m_gdi->gdi;
        // Held across the copy and the swap, so that nobody reads the framebuffer's pixels while
        // its bitmap changes.
        RFBFramebufferPixelsLock pixelsLock(*m_framebuffer);
        NSmartPtr<NBitmapGeneric> copy = NBitmapGeneric::createWithBytes(
            bitmapFormatForGdi(gdi.format), gdi.width, gdi.height, gdi.stride, false, gdi.primary.data(), true);
        m_framebuffer->setBitmap(copy.get());
    }
    if (m_gfx) {
        // The pipeline's surfaces go with the GDI they are drawn into.
        m_gfx->Terminated();
        m_gfx->setClientContext(nullptr);
    }
    m_gfxContext = nullptr;
    m_gdi.reset();
}

// Takes one attempt apart in order of dependence: channels first, while the instance they are
// closed with still exists, then GDI and rail, and the core last. Each step accepts parts that
// were not built, so it also serves a failed attempt and the destructor.
void RDPConnection::releaseAttempt()
{
    // Terminating joins the plug-ins' workers; a second close of the same attempt changes nothing.
    if (NSmartPtr<RDPChanMan> channels = m_channels)
        channels->close(m_core ? m_core->instance() : nullptr);
    m_channels = nullptr;
    detachGdi();
    detachRail();
    m_core = nullptr;
}

RDPGFXPlugin* RDPConnection::graphicsPipeline() const
{
    Lock lock(m_lock);
    return m_gfx.get();
}

ZVPLayer* RDPConnection::graphicsVideoLayer() const
{
    Lock lock(m_lock);
    return m_videoLayer.get();
}

bool RDPConnection::presentVideo(NMediaSample* sample, uint32_t width, uint32_t height)
{
    // On the session thread, from the pipeline's data: the decoded picture goes to the video layer as it is.
    NSmartPtr<ZVPLayer> layer;
    {
        Lock lock(m_lock);
        // The layer is made with the first decoded picture, so a session without video keeps its
        // framebuffer layer. False is returned when no layer can be made.
        if (!m_videoLayer) {
            m_videoLayer = ZVPMakeVideoLayer();
            if (!m_videoLayer) {
                NLog(kTag, this, kNLogWarn, "no video layer maker is registered: the picture is refused.");
                return false;
            }
            if (NSmartPtr<MZVPRenderer> renderer = this->renderer()) {
                // The video layer takes the place of the layers shown so far.
                // placeFrameBufferLayer checks for it later and does not put the framebuffer layer
                // back.
                renderer->removeAllLayers();
                renderer->addLayer(m_videoLayer.get());
            }
        }
        layer = m_videoLayer;
    }
    // The layer takes its render manager's lock: not under the connection's.
    auto* video = queryInterfaceAs<MZVPVideoLayer>(layer.get());
    return video != nullptr && video->pushSample(sample, { 0, 0, int64_t(width), int64_t(height) }) == 0;
}

// The core's context and the bridge both hold plain pointers to the rail context, so both are
// cleared before it is destroyed.
void RDPConnection::detachRail()
{
    if (m_core && m_core->instance()->context)
        m_core->instance()->context->rail = nullptr;
    m_railBridge->setRailContext(nullptr);
    m_rail.reset();
}

// Brings the connection to a clean start before a first connect or a reconnect. The caller holds
// the mutex, which the unused parameter shows. What must outlast an attempt is left alone: the
// framebuffer, the cookie and the retry count.
void RDPConnection::prepareAttempt(Lock&)
{
    // The GDI draws from the instance's update object: both go together.
    detachGdi();
    detachRail();
    m_endRequested = false;
    if (NSmartPtr<RDPChanMan> channels = m_channels)
        channels->close(m_core ? m_core->instance() : nullptr);
    // A closed manager is not used again: preConnect loads fresh plug-ins into a new one.
    m_channels = nMake<RDPChanMan>();
    // Plug-in threads that queued a write or an event wake the session loop at once.
    m_channels->setWakeup([this] { signalQueue(); });
    // Requests and offers belong to the session they were made in. An offer kept over a reconnect
    // would let the application ask the new server for formats it has not announced.
    m_clipboardBridge.reset();
    m_clipboardQueue.clear();
    m_serverOffer = nullptr;
    m_clipboardLoaded = false;
    m_core = m_coreFactory(static_cast<MRDPOps*>(this));
    // The new server knows of no pressed buttons. Keeping the old state would make the first mouse
    // event look like a change from it.
    m_previousButtons = 0;
    freerdp* instance = m_core->instance();
    NSmartPtr<RDPConnection> self(this);
    instance->logonErrorHandlers.push_back([this](uint32_t type, uint32_t data) { onLogonError(type, data); });
    // Has to be set before newContext, which allocates the context.
    instance->contextSize = 128;
    // When the context cannot be made, the attempt still goes on with a null context; the methods
    // that read it test for that.
    if (instance->newContext()) {
        rdpSettings* settings = instance->context->settings;
        settings->softwareGdi = 1;
        settings->certificateOwner = static_cast<MRDPCertificateOwner*>(this);
        NSmartPtr<RFBServerSettings> computer = settingsObject();
        // A stored choice decides. Without one, the certificate question is skipped when the
        // computer is reached through the cloud agent or when the connection's options say so.
        NSmartPtr<NObject> ignore = computer ? computer->valueForKey(NSTR("rdp.ignoreCert")) : nullptr;
        if (NSmartPtr<NNumber> number = ignore.as<NNumber>())
            settings->ignoreCertificate = number->boolValue();
        else
            settings->ignoreCertificate = ZVConnInfoGS::usesCloudAgent(computer.get())
                || (options() & kZVConnectionOptionIgnoreCertificate) != 0;
        if (options() & kOptionFrameMarker)
            settings->altSecFrameMarker = 1;
    }
    // Keys and clicks meant for the old session must not reach the new one.
    m_queue.clear();
    // Makes the first painted frame count as a first one again; in a reconnect this is what ends
    // the reconnecting state in onEndPaint.
    m_firstFrameDone = false;
    m_state = 0;
    m_resizePending = false;
    m_displayControlConnected = false;
    m_extendedInput = false;
    m_connected = false;
}

// Tells the reporter that a session has started; the outcome is null for success and otherwise a
// word for the failure. Nothing is reported without a reporter or after cancel.
void RDPConnection::report(Lock&, const char* outcome)
{
    NSmartPtr<NObject> object = connInfoReporter();
    ZVConnInfoGS* reporter = object ? queryInterfaceAs<ZVConnInfoGS>(object.get()) : nullptr;
    if (reporter == nullptr || m_cancelled)
        return;
    NSmartPtr<MZVRemoteConnector> connector = this->connector();
    NSmartPtr<NDictionary> info = connector ? connector->connectionInfo() : nullptr;
    m_startReported = true;
    reporter->reportStarted(settingsObject().get(), 0, info.get(), outcome ? str(outcome).get() : nullptr, nullptr);
}

// Closes what report opened. The flag is cleared first, so a second call does nothing.
void RDPConnection::reportFinished(Lock&)
{
    if (!m_startReported)
        return;
    m_startReported = false;
    NSmartPtr<NObject> object = connInfoReporter();
    if (ZVConnInfoGS* reporter = object ? queryInterfaceAs<ZVConnInfoGS>(object.get()) : nullptr)
        reporter->reportFinished(0, 0, 0, nullptr);
}

// One attempt from connect to disconnect. It is entered and left with the mutex held; the result
// is 0 or a negative code, from which threadMain decides on a retry.
int32_t RDPConnection::run(Lock& lock)
{
    // A reference of its own keeps the core alive during the stretches without the mutex.
    NSmartPtr<RDPSessionCore> core = m_core;
    freerdp* instance = core->instance();
    // The connector opens the streams (directly, or through a tunnel); without one the core dials itself. Through
    // an RD gateway it does: the gateway's transport is two HTTPS channels of its own (or, bypassed for a local
    // address, the computer itself), and the connector's one stream would lead around the gateway.
    NSmartPtr<ZVRemoteConnector> connector = this->connector().as<ZVRemoteConnector>();
    if (ZVConnInfoGS::usesCloudAgent(settingsObject().get()) || rdGatewaySettings() != nullptr)
        connector = nullptr;
    // Read under the mutex, before it is released. In a reconnect the connector is told to be
    // silent.
    const bool silent = m_reconnecting;
    // connect runs preConnect, authentication and postConnect inside itself. They lock the mutex
    // and some wait for the application; held here as well, it would keep the answering thread
    // out.
    lock.unlock();
    int32_t r = core->connect(connector.get(), silent, kConnectTimeout);
    lock.lock();
    if (r < 0) {
        // These two results only say that connecting failed, so the instance's own error is
        // translated into a more telling one. Other results pass through as they are.
        if (r == -1 || r == -12000) {
            r = rdp_rules::resultForConnectError(instance->connectError());
            NLog(kTag, this, kNLogDebug, "connect failed with %d", int(r));
            // The core fails NLA with -1 and keeps the refusal as its last error: a refused logon all the same.
            if (instance->lastError() == kResultAuthFailed)
                r = kResultAuthFailed;
        } else {
            NLog(kTag, this, kNLogDebug, "connect failed with %d", int(r));
        }
        {
            // Through the cloud agent a closed stream is a failure of the relay and gets a code of
            // its own.
            if (r == kResultEOF && ZVConnInfoGS::usesCloudAgent(settingsObject().get())) {
                report(lock, "FAILED");
                core->disconnect(false);
                return kResultCloudRelayFailed;
            }
            // A refused logon is told through authenticationFinished, with another code when a
            // shared credential was used. The cancelled result then keeps threadMain's closing
            // report from telling it again as an error.
            if (r == kResultAuthFailed) {
                authenticationFinished.invokeAll(
                    this, commonCredential() ? kResultCommonCredentialFailed : kResultAuthFailed);
                report(lock, "LOGIN_FAILED");
                core->disconnect(false);
                return kResultCancelled;
            }
        }
        if (m_cancelled) {
            NLog(kTag, this, kNLogDebug, "connection was cancelled, finishing");
            reportFinished(lock);
            core->disconnect(false);
            return kResultCancelled;
        }
        // The core's last error, when there is one, is more exact than the connect result and
        // brings its description along.
        if (instance->lastError() < 0) {
            r = instance->lastError();
            m_lastErrorDescription = instance->errorDescription();
        }
        report(lock, "LOGON_ERROR");
        core->disconnect(false);
        return r;
    }
    report(lock, nullptr);
    const int64_t socket = core->descriptor();
    if (rdpContext* context = instance->context; context != nullptr && context->rdp->transport)
        if (NSmartPtr<NSocket> peer = socketForInputStream(context->rdp->transport->tcpIn.get()))
            if (NSmartPtr<NSocketEndpoint> endpoint = peer->peerEndpoint())
                learnMacAddress(endpoint->address());
    // Set on the first successful connect and kept through reconnects, so the session limit counts
    // from the first one and a retry does not start it anew.
    if (m_sessionStart == 0)
        m_sessionStart = NUptimeMicroseconds();
    recordActivity();
    m_state = 1;
    m_connected = true;
    // No frame is validated through painting in this mode, so the event is raised here and the
    // loop starts after continueWithInit.
    if (options() & kOptionProxyMode) {
        NLog(kTag, this, kNLogDebug, "RDPProxy mode, forced validateFB callback");
        m_continueAnswer = Answer::kNone;
        framebufferValidated.invokeAll(this);
        waitForAnswer(lock, m_continueAnswer);
    }
    r = 0;
    bool first = true, hadWork = false;
    while (!m_cancelled) {
        // Each pass first asks whether the session is to end and then handles pause, sleep,
        // socket, queues, channels and limits. A break leads to the shared ending below, which
        // saves the cookie and closes the channels.
        if (instance->shallDisconnect()) {
            NLog(kTag, this, kNLogDebug, "shall disconnect");
            r = instance->lastError();
            m_lastErrorDescription = instance->errorDescription();
            break;
        }
        // While paused the socket is not read. The wait ends on resume or cancel, and after a
        // second at the latest the conditions at the top of the loop are looked at again.
        if (m_state == 3) {
            m_pauseCondition.wait_for(lock, std::chrono::seconds(1), [&] { return m_cancelled || m_state != 3; });
            continue;
        }
        if (m_state == 2) {
            m_state = 3;
            continue;
        }
        int64_t handles[2] = { m_queueSignal ? m_queueSignal->descriptor() : -1, socket };
        // Without a usable socket the array's second entry is left out of the wait.
        const int64_t count = socket >= 1 ? 2 : 1;
        // The loop does not sleep on its first pass, since data may have come in while connecting,
        // nor after a pass that did work, nor with input queued. So a busy session is served
        // without the 10 ms pauses.
        if (!first && !hadWork && m_handleWait && m_queue.empty()) {
            NSmartPtr<NMultipleHandleWait> wait = m_handleWait;
            lock.unlock();
            (void)wait->wait(handles, count, nullptr, 0, kLoopWaitMicroseconds);
            lock.lock();
            if (m_cancelled)
                break;
        }
        first = false;
        hadWork = false;
        // An error can be recorded outside the read below, for instance while a channel is
        // handled, so it is looked for before reading on.
        if (const int32_t e = instance->lastError(); e < 0) {
            NLog(kTag, this, kNLogDebug, "Error reported externally %d", int(e));
            m_lastErrorDescription = instance->errorDescription();
            r = e;
            break;
        }
        // What TLS already decrypted is not on the socket any more: read until nothing is left.
        lock.unlock();
        int checked = 0;
        // At most 64 PDUs are handled in a row. When the limit is reached hadWork is set, so the
        // next pass reads on without sleeping, but queued input has had its turn in between.
        for (int i = 0; i < kPdusPerPass; ++i) {
            checked = core->checkFds();
            if (checked <= 0)
                break;
            hadWork = true;
        }
        lock.lock();
        if (checked < 0) {
            const int32_t e = instance->lastError();
            NLog(kTag, this, kNLogDebug, "Failed to check fd %d ret\n", int(e));
            // Prefers the core's recorded error; a failed read without one counts as a connection
            // error, so the result is not 0.
            r = e != 0 ? e : kResultConnectionError;
            break;
        }
        if (m_cancelled)
            break;
        if (const int32_t processed = processEvents(lock); processed < 0) {
            r = processed;
            break;
        }
        // The channel manager is served without the mutex. The events it has collected are then
        // handled with the mutex held, because they change the connection's state and raise its
        // events.
        if (NSmartPtr<RDPChanMan> channels = m_channels) {
            lock.unlock();
            const bool pending = channels->check_fds(instance);
            lock.lock();
            if (pending) {
                hadWork = true;
                processChannelEvents(lock);
            }
            if (m_cancelled)
                break;
        }
        if (NSmartPtr<NObject> object = connInfoReporter(); object && m_startReported)
            if (ZVConnInfoGS* reporter = queryInterfaceAs<ZVConnInfoGS>(object.get()))
                reporter->reportOngoing();
        const uint64_t now = NUptimeMicroseconds();
        // A limit of 0 is off. The comparison is strict: with a limit of 60 seconds the session
        // ends at the first pass after more than 60000000 microseconds.
        if (m_sessionLimit > 0 && now - m_sessionStart > uint64_t(m_sessionLimit)) {
            NLog(kTag, this, kNLogDebug, "session time limit reached");
            r = kResultSessionLimit;
            break;
        }
        if (!m_idleSuspended && idleLimitExceeded(now)) {
            NLog(kTag, this, kNLogDebug, "idle time limit reached");
            r = kResultIdleLimit;
            break;
        }
    }
    if (rdpContext* context = instance->context; context != nullptr && context->rdp && context->rdp->update)
        NLog(kTag, this, kNLogDebug, "drawing received: %s",
            rdp_update_stats_summary(context->rdp->update->stats).c_str());
    // The disconnect wipes the cookie in the core's record: keep it first.
    if (std::vector<uint8_t> cookie = core->serverCookie(); cookie.size() == 28) {
        NLog(kTag, this, kNLogDebug, "updating reconnect cookie");
        // The kept cookie goes into the next attempt's settings, and without it threadMain does
        // not reconnect. The temporary copy is overwritten right after.
        std::memcpy(m_cookie.data(), cookie.data(), 28);
        crypto_cleanse(cookie.data(), cookie.size());
    }
    const bool notice = (options() & kOptionDisconnectNotice) != 0;
    // Cleared before the mutex is released below, so input that arrives during closing is refused
    // with kResultNotReady.
    m_connected = false;
    NSmartPtr<RDPChanMan> channels = m_channels;
    // Closing joins the plug-ins' workers and disconnecting may write to the socket. With the
    // mutex held, a thread waiting for it could not finish.
    lock.unlock();
    if (channels)
        channels->close(instance);
    core->disconnect(notice);
    lock.lock();
    reportFinished(lock);
    return r;
}

// Does the session thread's share of queued work: clipboard, input, layout, remote windows, in
// that order. It is called with the mutex held; a negative result ends the session and becomes
// run's result.
int32_t RDPConnection::processEvents(Lock& lock)
{
    NSmartPtr<RDPSessionCore> core = m_core;
    while (!m_clipboardQueue.empty()) {
        // Taken off the queue before it is processed, because the bridge raises events whose
        // listeners may queue another command.
        ClipboardCommand command = std::move(m_clipboardQueue.front());
        m_clipboardQueue.pop_front();
        if (command.request)
            m_clipboardBridge.processRequest(command.clipboard.as<RDPClipboard>().get());
        else
            m_clipboardBridge.processSend(command.clipboard.get());
    }
    while (!m_queue.empty()) {
        recordActivity();
        // Copied out and removed while the mutex is held; other threads may append to the queue
        // during the unlocked send. One thread sends, so the order of the queue is kept.
        const RDPInputEvent event = m_queue.front();
        m_queue.pop_front();
        lock.unlock();
        const bool sent = core->sendInput(event);
        lock.lock();
        if (!sent)
            return -1;
    }
    if (m_resizePending) {
        uint32_t width = 0, height = 0, desktopScale = 0, deviceScale = 0;
        desktopSize(lock, width, height, desktopScale, deviceScale);
        // The display-control channel arrives with the channel plug-ins; until then the layout waits.
        if (m_displayControlConnected) {
            m_resizePending = false;
            m_resizeWaitLogged = false;
            sendMonitorLayout(lock, width, height, desktopScale, deviceScale);
        } else if (!m_resizeWaitLogged) {
            // Once per request: the loop passes here until display control is up.
            m_resizeWaitLogged = true;
            NLog(kTag, this, kNLogDebug, "no disp connected and can't autoreconnect");
        }
    }
    m_railBridge->runQueued();
    // Set by the rail host's endSession. The check stands behind runQueued, so an end that the
    // queued window work asks for takes effect in the same pass.
    if (m_endRequested)
        return m_endCode;
    // Reset after the queues were worked off. Input added later sets the signal again, and run
    // also looks at m_queue before it sleeps.
    if (m_queueSignal)
        m_queueSignal->reset();
    return 0;
}

// ---- pre-connect: the settings into the core's record ----

void RDPConnection::readCredentials(std::string& user, std::string& password, std::string& domain) const
{
    // The domain comes from the computer's settings in both cases; a shared credential replaces
    // user and password alone. Splitting the user name comes last, because it may put the domain
    // found in the name in place of the stored one.
    domain = settingString("rdp.domain");
    if (NSmartPtr<ZVCommonCredential> credential = commonCredential()) {
        user = utf8(credential->username().get());
        password = utf8(credential->password().get());
    } else {
        user = settingString("rdp.username");
        password = settingString("rdp.password");
    }
    if (rdp_rules::splitUserName(user, domain))
        NLog(kTag, this, kNLogDebug, "Username splitted into %s and %s", domain.c_str(), user.c_str());
}

// A shared credential counts as complete. Otherwise the user name must not be empty, but the
// password only has to be present: a stored empty password is a valid choice and is not asked for
// again.
bool RDPConnection::credentialsComplete() const
{
    if (commonCredential())
        return true;
    NSmartPtr<RFBServerSettings> settings = settingsObject();
    return settings && !settingString("rdp.username").empty() && settings->valueForKey(NSTR("rdp.password")) != nullptr;
}

// Finds the size and scale to ask the server for. Full screen asks the application, fit to window
// uses the view's size, and other profiles come from the settings. It may wait with the mutex
// released, and after a cancel it still returns a usable size, so callers that care must check
// m_cancelled.
void RDPConnection::desktopSize(
    Lock& lock, uint32_t& width, uint32_t& height, uint32_t& desktopScale, uint32_t& deviceScale)
{
    std::string profile = settingString("rdp.desktopSizeProfile");
    // Remote application windows are laid out on a desktop as large as the screen, whatever size
    // is stored.
    if (settingBool("rdp.remoteAppMode"))
        profile = "rdp.desktopSizeProfileFullscreen";
    NSmartPtr<RFBServerSettings> settings = settingsObject();
    if (rdp_rules::isFullScreenProfile(profile)) {
        m_sizeAnswer = Answer::kNone;
        // The argument is true for landscape: it is false for the portrait profile and for no
        // other.
        fullScreenSizeRequested.invokeAll(this, profile != "rdp.desktopSizeProfileFullscreenPortrait");
        // Without a listener nobody could answer, so waiting would not end; the size falls back to
        // 1024 by 768. With an answer, setDesktopSize has stored the size in the settings read
        // here.
        if (fullScreenSizeRequested.count() != 0 && waitForAnswer(lock, m_sizeAnswer)) {
            width = uint32_t(settings->intForKey(NSTR("rdp.desktopWidth")));
            height = uint32_t(settings->intForKey(NSTR("rdp.desktopHeight")));
        } else {
            width = 1024;
            height = 768;
        }
    } else if (rdp_rules::isFitToWindowProfile(profile)) {
        // The view is asked once. Afterwards the size is kept and viewResized updates it, so later
        // layouts go out without another question.
        if (m_fitWidth == 0 || m_fitHeight == 0) {
            if (desktopSizeRequested.count() != 0) {
                m_sizeAnswer = Answer::kNone;
                desktopSizeRequested.invokeAll(this);
                if (waitForAnswer(lock, m_sizeAnswer)) {
                    m_fitWidth = settings->intForKey(NSTR("rdp.desktopWidth"));
                    m_fitHeight = settings->intForKey(NSTR("rdp.desktopHeight"));
                }
            }
            // The fallback is stored too, so the question is not put again until viewResized
            // brings the real size.
            if (m_fitWidth <= 0 || m_fitHeight <= 0) {
                m_fitWidth = 1024;
                m_fitHeight = 768;
            }
        }
        // The view's size is in window units. The factor turns it into pixels: a view of 1001 by
        // 700 at 1.5 gives 1501 by 1050, with the fraction cut off.
        const double factor = (profile == "rdp.desktopSizeProfileAutofitRetina" || settingBool("rdp.optimizeForRetina"))
            ? m_retinaScale
            : m_windowScale;
        width = uint32_t(factor * double(m_fitWidth));
        height = uint32_t(factor * double(m_fitHeight));
    } else {
        NIntSize size { 1024, 768 };
        RDPSettings::desktopSizeForProfile(settings.get(), &size);
        width = uint32_t(size.width);
        height = uint32_t(size.height);
    }
    // Keeps each side from 200 to 8192: a view 100 wide is asked for as 200, one 10000 wide as
    // 8192.
    width = std::clamp<uint32_t>(width, 200, 8192);
    height = std::clamp<uint32_t>(height, 200, 8192);
    rdp_rules::scaleFactors(settingString("rdp.desktopScaleProfile"), profile, settingBool("rdp.optimizeForRetina"),
        m_retinaScale, &desktopScale, &deviceScale);
}

// Builds the device redirection from the chosen folder mode and the printer setting. It returns
// null when there is neither a folder nor printers, and preConnect then loads no device channel.
NSmartPtr<rdpdrPlugin> RDPConnection::devicePlugin() const
{
    const std::string mode = settingString("rdp.redirectFilesMode");
    const bool printers = settingBool("rdp.redirectPrinters");
    NSmartPtr<NString> clientName = NSTR("Orbelia Radozir"), shareName, path;
    NSmartPtr<NSystemDirectories> directories = NSystemDirectories::create();
    if (mode == "rdp.redirectDisksMode.allDisks") {
        clientName = NSTR("Orbelia Vantoria");
        shareName = NSTR("Files");
        path = NSTR("/");
    } else if (mode == "rdp.redirectDisksMode.home") {
        shareName = NSTR("Home");
        path = directories ? directories->homeDirectory() : nullptr;
    } else if (mode == "rdp.redirectDisksMode.documents") {
        shareName = NSTR("Documents");
        path = directories ? directories->documentsDirectory() : nullptr;
    } else if (mode == "rdp.redirectDisksMode.customFolder") {
        shareName = NSTR("Files");
        const std::string folder = settingString("rdp.redirectDisksCustomFolder");
        path = folder.empty() ? nullptr : NString::stringWithUTF8String(folder.c_str());
    }
    // An empty path counts as no folder. With printers switched on the plug-in is still made, just
    // without a path to share.
    if (path && path->length() == 0)
        path = nullptr;
    if (!path && !printers)
        return nullptr;
    return nMake<rdpdrPlugin>(clientName.get(), shareName.get(), path.get(), printers);
}

// Called by the core during connect, before anything is negotiated. It loads the channel plug-ins
// and fills the core's settings from the computer's, asking the application for what is missing. A
// negative result stops the attempt.
int32_t RDPConnection::preConnect(freerdp* instance, const RdpConnector*, double)
{
    Lock lock(m_lock);
    NLog(kTag, this, kNLogDebug, "preconnect");
    rdpSettings* settings = instance->context->settings;
    NSmartPtr<RFBServerSettings> computer = settingsObject();
    if (!computer)
        return -1;
    settings->useMultimon = settingBool("rdp.useMultimon");
    if (options() & kZVConnectionOptionClipboard) {
        m_channels->loadPlugin(settings, nMake<cliprdrPlugin>().get());
        // Lets queueClipboard accept commands. They wait in the queue until the session loop runs.
        m_clipboardLoaded = true;
        // The computer's clipboard abilities start switched off and are switched on by the
        // bridge's channelReady, once the server's side is usable.
        computer->setClipboardAutoSyncAvailable(false);
        computer->setClipboardCanSendPromises(false);
        computer->setClipboardCanUserRequest(false);
        computer->setClipboardCanUserSend(false);
    }
    NLog(kTag, this, kNLogDebug, "preconnect1");
    settings->audioPlayback = 0;
    settings->audioCapture = 0;
    settings->remoteConsoleAudio = 0;
    // A missing sound setting means dynamic quality, which is why it is tested before it is read.
    // An explicit none leaves the sound plug-in out here.
    if (const std::string sound = computer->valueForKey(NSTR("rdp.redirectSound"))
                ? settingString("rdp.redirectSound")
                : std::string("rdp.redirectSoundQualityDynamic");
        sound != "rdp.redirectSoundNone") {
        // The number given to the plug-in: dynamic is 0, medium 1 and high 2. Play-on-computer
        // keeps the 2 and leaves playback off.
        uint16_t quality = 2;
        if (sound == "rdp.redirectSoundQualityHigh" || sound == "rdp.redirectSoundQualityMedium"
            || sound == "rdp.redirectSoundQualityDynamic") {
            settings->audioPlayback = 1;
            quality = sound == "rdp.redirectSoundQualityMedium" ? 1 : sound == "rdp.redirectSoundQualityHigh" ? 2 : 0;
        } else if (sound == "rdp.redirectSoundPlayOnComputer") {
            settings->remoteConsoleAudio = 1;
        }
        m_channels->loadPlugin(settings, nMake<rdpsndPlugin>(quality).get());
    }
    NLog(kTag, this, kNLogDebug, "preconnect2");
    // The dynamic channels' carrier is loaded in every session (display control rides on it).
    auto dynamicChannels = nMake<RDPDRDynVCPlugin>();
    dynamicChannels->setContext(instance->context);
    if (settingBool("rdp.redirectSoundRecording")) {
        settings->audioCapture = 1;
        dynamicChannels->addDynamicPlugin(nMake<RDPAudinPlugin>().get());
    }
    // Display control in every session: the caps message tells that layouts may go out.
    m_disp = nMake<RDPDispPlugin>();
    m_disp->addCapsObserver(NSelector::withFunction([this] { onDisplayControlConnected(); }));
    dynamicChannels->addDynamicPlugin(m_disp.get());
    // Dropped before the setting is read, so a pipeline from the previous attempt does not stay
    // when it has been switched off since.
    m_gfx = nullptr;
    m_gfxContext = nullptr;
    settings->supportGraphicsPipeline = 0;
    if (settingBool("rdp.enableEGFX")) {
        // The server learns of the pipeline from the early capability flags; the plug-in then offers its sets.
        settings->supportGraphicsPipeline = 1;
        m_gfx = nMake<RDPGFXPlugin>();
        const bool h264 = !settingBool("rdp.disableEGFXH264");
        // One setting decides all three H.264 entries, so they are offered together or not at all.
        m_gfx->settings = RDPGFXSettings { false, false, h264, h264, h264 };
        dynamicChannels->addDynamicPlugin(m_gfx.get());
    }
    m_channels->loadPlugin(settings, dynamicChannels.get());
    NLog(kTag, this, kNLogDebug, "preconnect3");
    if (NSmartPtr<rdpdrPlugin> devices = devicePlugin()) {
        m_channels->loadPlugin(settings, devices.get());
        NLog(kTag, this, kNLogDebug, "preconnect4");
        // The device channel needs the sound channel beside it: opened with playback off when sound is off.
        if (settingString("rdp.redirectSound") == "rdp.redirectSoundNone"
            && computer->valueForKey(NSTR("rdp.redirectSound")))
            m_channels->loadPlugin(settings, nMake<rdpsndPlugin>(uint16_t(0)).get());
    }
    if (settingBool("rdp.remoteAppMode")) {
        settings->remoteApplicationMode = 1;
        m_channels->loadPlugin(settings,
            nMake<railPlugin>(RailSettings { settingString("rdp.remoteAppProgram"), settingString("rdp.remoteAppWorkDir"),
                                  settingString("rdp.remoteAppCmdLine") })
                .get());
    }
    NLog(kTag, this, kNLogDebug, "preconnect5");
    settings->serverPort = uint32_t(computer->port());
    freerdp_settings_set_string(&settings->serverHostname, utf8(computer->address().get()).c_str());
    // Complete credentials let the server log on without showing its own prompt.
    settings->autoLogonEnabled = credentialsComplete();
    std::string user, password, domain;
    readCredentials(user, password, domain);
    // Empty parts are passed as null, so an unset name is absent and not a blank one.
    freerdp_settings_set_string(&settings->username, user.empty() ? nullptr : user.c_str());
    freerdp_settings_set_string(&settings->password, password.empty() ? nullptr : password.c_str());
    freerdp_settings_set_string(&settings->domain, domain.empty() ? nullptr : domain.c_str());
    // The core's record must hold its own copy by now, because this one is overwritten.
    wipe(password);
    // NLA is on unless the settings hold a value that turns it off; settingBool alone would read a
    // missing value as off.
    settings->nlaSecurity = computer->valueForKey(NSTR("rdp.enableNLA")) ? settingBool("rdp.enableNLA") : 1;
    uint32_t width = 0, height = 0, desktopScale = 0, deviceScale = 0;
    desktopSize(lock, width, height, desktopScale, deviceScale);
    // desktopSize may have waited for the application, and a cancel meanwhile still gives it a
    // size, so the flag has to be checked here.
    if (m_cancelled)
        return kResultCancelled;
    settings->desktopWidth = width;
    settings->desktopHeight = height;
    settings->desktopScaleFactor = desktopScale;
    settings->deviceScaleFactor = deviceScale;
    // Over all monitors the client data carries them, and the desktop starts as large as all of them together: a
    // server that takes display-control layouts as one screen of their size sees the monitors here.
    settings->monitorCount = 0;
    if (settings->useMultimon) {
        std::vector<DISPLAY_CONTROL_MONITOR_LAYOUT> monitors;
        if (!localMonitors(lock, desktopScale, deviceScale, monitors))
            return kResultCancelled;
        // Limited by the monitors found, the room in the core's array and 16: twenty monitors are
        // cut to the first sixteen.
        const uint32_t count = std::min<uint32_t>({ uint32_t(monitors.size()), settings->monitorDefArraySize, 16u });
        NIntRect all {};
        for (uint32_t i = 0; i < count; ++i) {
            const DISPLAY_CONTROL_MONITOR_LAYOUT& m = monitors[i];
            rdpMonitorDef& def = settings->monitorDefArray[i];
            def = {};
            def.x = int32_t(m.left);
            def.y = int32_t(m.top);
            def.width = int32_t(m.width);
            def.height = int32_t(m.height);
            def.isPrimary = m.flags & DISPLAYCONTROL_MONITOR_PRIMARY;
            const NIntRect monitor { def.x, def.y, def.width, def.height };
            // The first monitor starts the rectangle and the others widen it. Two of 1920 by 1080
            // side by side, at x 0 and 1920, give a desktop of 3840 by 1080.
            all = i == 0 ? monitor : NIntRectUnion(all, monitor);
            NLog(kTag, this, kNLogDebug, "client monitor %d:%d %dx%d%s.", def.x, def.y, def.width, def.height,
                def.isPrimary ? " primary" : "");
        }
        if (count > 0) {
            settings->monitorCount = count;
            settings->desktopWidth = uint32_t(std::clamp<int64_t>(all.width, 200, 8192));
            settings->desktopHeight = uint32_t(std::clamp<int64_t>(all.height, 200, 8192));
        }
    }
    // Takes over the listed depths only; any other value, a missing one included, leaves the
    // core's default in place.
    const int32_t depth = computer->intForKey(NSTR("rdp.colorDepth"));
    if (depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32)
        settings->colorDepth = uint32_t(depth);
    settings->consoleSession = settingBool("rdp.consoleSession");
    // Scan codes are chosen for the layout that key sequences are made for: the server must read them in it.
    NSmartPtr<NString> layout = computer->serverKeyboardLayout();
    settings->keyboardLayout = rdp_rules::keyboardLayoutId(layout ? utf8(layout.get()) : std::string());
    const std::string shell = settingString("rdp.alternateShell");
    const std::string folder = settingString("rdp.shellWorkingDirectory");
    freerdp_settings_set_string(&settings->alternateShell, shell.empty() ? nullptr : shell.c_str());
    freerdp_settings_set_string(&settings->shellWorkingDirectory, folder.empty() ? nullptr : folder.c_str());
    const bool wallpaper = settingBool("rdp.enableWallpaper"), drag = settingBool("rdp.enableFullWindowDrag"),
               animations = settingBool("rdp.enableMenuAnimations"), theming = settingBool("rdp.enableTheming"),
               smoothing = settingBool("rdp.enableFontSmoothing"),
               composition = settingBool("rdp.enableDesktopComposition");
    // The stored settings say what to show, while the core's record says what to leave out, hence
    // the negations. Smoothing and composition are positive on both sides.
    settings->disableWallpaper = !wallpaper;
    settings->disableFullWindowDrag = !drag;
    settings->disableMenuAnimations = !animations;
    settings->disableThemes = !theming;
    settings->allowFontSmoothing = smoothing;
    settings->allowDesktopComposition = composition;
    settings->compressionEnabled = settingBool("rdp.compression");
    settings->performanceFlags = 7;
    m_performanceProfile = str(settingString("rdp.performanceProfile"));
    const std::string profile = utf8(m_performanceProfile.get());
    // A custom profile builds its flags from the single switches, and a named one fills connection
    // type and flags from a table. The 7 set above remains when the profile is not known. Network
    // detection is turned on for the automatic profile alone.
    if (profile == "rdp.performanceProfileCustom")
        settings->performanceFlags = rdp_rules::customPerformanceFlags(smoothing, composition, wallpaper, drag,
            animations, theming, settingBool("rdp.enableCursorShadow"), settingBool("rdp.enableCursorSettings"));
    else if (rdp_rules::performanceProfile(profile, &settings->connectionType, &settings->performanceFlags)
        && profile == "rdp.performanceProfileAuto")
        settings->networkAutoDetect = 1;
    // Comes after the depth and the performance profile on purpose: RemoteFX overrides both, with
    // 32 bits per pixel and no performance flags.
    if (settingBool("rdp.enableRemoteFX")) {
        settings->bitmapCacheV3 = 1;
        settings->remoteFxCodec = 1;
        settings->remoteFxCaptureFlag = 1;
        settings->fastPathOutput = 1;
        settings->colorDepth = 32;
        settings->frameAcknowledge = 1;
        settings->performanceFlags = 0;
        settings->largePointer = 1;
        settings->remoteFxCodecMode = settingString("rdp.RemoteFXMode") == "rdp.RemoteFXMode.image" ? 2 : 0;
    }
    if (settingBool("rdp.enableNSCodec")) {
        settings->nsCodec = 1;
        settings->bitmapCacheV3 = 1;
    }
    NLog(kTag, this, kNLogDebug, "preconnect6");
    if (NSmartPtr<RDGServerSettings> gateway = rdGatewaySettings()) {
        settings->gatewayEnabled = 1;
        settings->gatewayBypassLocal = gateway->boolForKey(NSTR("rdp.tsgBypassLocal"));
        freerdp_settings_set_string(
            &settings->gatewayHostname, utf8(gateway->stringForKey(NSTR("rdp.tsgHost")).get()).c_str());
        // Without a stored gateway port, 443 is used.
        settings->gatewayPort
            = gateway->valueForKey(NSTR("rdp.tsgPort")) ? uint32_t(gateway->intForKey(NSTR("rdp.tsgPort"))) : 443;
        std::string gatewayUser, gatewayPassword, gatewayDomain;
        // The gateway can share the computer's credentials. If they are incomplete, the computer's
        // own request is raised and, after the answer, they are read again from the settings,
        // where setCredentials has put them.
        if (gateway->boolForKey(NSTR("rdp.tsgUseSameCredentials"))) {
            readCredentials(gatewayUser, gatewayPassword, gatewayDomain);
            if (gatewayUser.empty() || gatewayPassword.empty()) {
                NLog(kTag, this, kNLogDebug, "useSameCreds, but RDP creds are empty");
                m_credentialsAnswer = Answer::kNone;
                credentialsNeeded.invokeAll(this, given(gatewayUser).get(), nullptr, given(gatewayDomain).get());
                if (!waitForAnswer(lock, m_credentialsAnswer))
                    return kResultCancelled;
                wipe(gatewayPassword);
                readCredentials(gatewayUser, gatewayPassword, gatewayDomain);
            }
        } else {
            // Used before and after asking, because setGatewayCredentials writes its answer into
            // the gateway's settings and not into these variables.
            auto read = [&] {
                gatewayUser = utf8(gateway->stringForKey(NSTR("rdp.tsgUsername")).get());
                gatewayPassword = utf8(gateway->stringForKey(NSTR("rdp.tsgPassword")).get());
                gatewayDomain = utf8(gateway->stringForKey(NSTR("rdp.tsgDomain")).get());
            };
            read();
            // The request names what is already known, user and domain, but not the password. It
            // shares the answer slot with the computer's credentials, which works because the
            // session thread asks one question at a time.
            if (gatewayUser.empty() || gatewayPassword.empty()) {
                m_credentialsAnswer = Answer::kNone;
                gatewayCredentialsNeeded.invokeAll(this, given(gatewayUser).get(), nullptr, given(gatewayDomain).get());
                if (!waitForAnswer(lock, m_credentialsAnswer))
                    return kResultCancelled;
                wipe(gatewayPassword);
                read();
            }
            rdp_rules::splitUserName(gatewayUser, gatewayDomain);
        }
        // Without a user name none of the three gateway credentials is set.
        if (!gatewayUser.empty()) {
            freerdp_settings_set_string(&settings->gatewayUsername, gatewayUser.c_str());
            freerdp_settings_set_string(
                &settings->gatewayPassword, gatewayPassword.empty() ? nullptr : gatewayPassword.c_str());
            freerdp_settings_set_string(
                &settings->gatewayDomain, gatewayDomain.empty() ? nullptr : gatewayDomain.c_str());
        }
        wipe(gatewayPassword);
    }
    NLog(kTag, this, kNLogDebug, "preconnect7");
    // The plug-ins get their turn after they are loaded and the settings they read are filled in,
    // and before the core connects.
    m_channels->pre_connect(instance);
    const bool proxy = (options() & kOptionProxyMode) != 0;
    settings->bitmapCacheEnabled = 1;
    uint8_t* order = settings->orderSupport;
    // Clears the whole table first, so a drawing order not named below is not offered to the
    // server. Those tied to !proxy are offered in a normal session and withheld in proxy mode.
    std::memset(order, 0, 32);
    for (int index : { 0, 1, 2, 10 })
        order[index] = 1;
    order[3] = settings->bitmapCacheEnabled;
    // Follows the bitmap cache switch like the entry above, but is withheld in proxy mode as well.
    order[13] = settings->bitmapCacheEnabled && !proxy;
    order[4] = settings->softwareGdi && !proxy;
    order[20] = order[21] = !settings->softwareGdi && !proxy;
    for (int index : { 8, 18, 19, 22, 24, 27 })
        order[index] = !proxy;
    settings->osMajorType = 4;
    settings->osMinorType = 7;
    if (proxy)
        settings->glyphSupportLevel = 0;
    // Each attempt gets a new queue signal, while the wait object is made once and kept. Before
    // this point input has no descriptor with which to wake the loop.
    NSmartPtr<NWaitHandlePosix> signal = NWaitHandlePosix::create();
    if (!signal) {
        NLog(kTag, this, kNLogWarn, "pipe creation failed");
        return -1;
    }
    m_queueSignal = signal;
    if (!m_handleWait)
        m_handleWait = NClassFactory::create<NMultipleHandleWait>();
    NLog(kTag, this, kNLogDebug, "preconnect8");
    // The waits above may have ended by a cancel, so the attempt is stopped here before the core
    // goes on.
    return m_cancelled ? kResultCancelled : 0;
}

// ---- credentials and certificates ----

bool RDPConnection::authenticate(freerdp*, char** username, char** password, char** domain)
{
    // The core asks this when it needs credentials. The three strings belong to the caller but are
    // replaced here: the old ones are wiped and freed, and the new ones are allocated with malloc.
    Lock lock(m_lock);
    if (m_cancelled) {
        NLog(kTag, this, kNLogDebug, "auth fail, not asked");
        return false;
    }
    if (!credentialsComplete()) {
        m_credentialsAnswer = Answer::kNone;
        // User and domain already known are passed along to fill the form; the password is not
        // handed to listeners.
        credentialsNeeded.invokeAll(
            this, given(*username ? *username : "").get(), nullptr, given(*domain ? *domain : "").get());
        // Without a listener there would be no answer to wait for, so the logon fails at once.
        if (credentialsNeeded.count() == 0 || !waitForAnswer(lock, m_credentialsAnswer)) {
            NLog(kTag, this, kNLogDebug, "auth fail, not asked");
            return false;
        }
    }
    std::string user, secret, realm;
    readCredentials(user, secret, realm);
    freeSecret(*username);
    freeSecret(*password);
    freeSecret(*domain);
    *username = duplicate(user);
    *password = duplicate(secret);
    *domain = duplicate(realm);
    wipe(secret);
    return true;
}

// Decides on a server's identity by its digest. A digest stored for this host and port is accepted
// without a question; a new or changed one goes to the application. Missing settings, a missing
// digest, no listener, a cancel or any answer but yes refuse it.
bool RDPConnection::decideCertificate(
    const std::string& host, uint32_t port, NData* digest, NSSLCertificate* certificate)
{
    Lock lock(m_lock);
    NSmartPtr<RFBServerSettings> settings = settingsObject();
    if (!settings || m_cancelled || digest == nullptr)
        return false;
    NSmartPtr<RDPCertStore> store = RDPCertStore::create(settings->dictionaryForKey(NSTR("rdp.certStore")).get());
    NSmartPtr<NData> stored = store->digestForEndpoint(host, port);
    NLog(kTag, this, kNLogInfo, "host %s port %d", host.c_str(), int(port));
    if (stored && stored->isEqual(digest))
        return true;
    if (certificateToConfirm.count() == 0)
        return false;
    m_certificateAnswer = Answer::kNone;
    // While this is set, continueWithInit counts as a refusal, so a general go-ahead cannot pass
    // for consent to the certificate.
    m_certificatePending = true;
    // What was accepted for this endpoint earlier goes along with the question, so the application
    // can show that the certificate has changed.
    NSmartPtr<NData> previous = store->acceptedForEndpoint(host, port);
    certificateToConfirm.invokeAll(this, str(host).get(), int64_t(port), certificate, previous.get());
    const bool answered = waitForAnswer(lock, m_certificateAnswer);
    m_certificatePending = false;
    if (!answered || m_certificateAnswer != Answer::kYes)
        return false;
    NSmartPtr<NData> der = certificate != nullptr ? certificate->derData() : nullptr;
    store->setAccepted(host, port, der.get(), digest);
    // The accepted digest is written back into the settings and announced, so that it can be saved
    // and the next connect passes without asking. The certificate's own data is null when the
    // server showed a bare key.
    settings->setValueForKey(store->dictionary().get(), NSTR("rdp.certStore"));
    settingsChanged.invokeAll(this);
    return true;
}

bool RDPConnection::verifyCertificate(
    const NHostEndpoint* serverAddress, NSSLCertificate* certificate, uint32_t, bool isGatewayTransport)
{
    NSmartPtr<RFBServerSettings> settings = settingsObject();
    std::string host;
    uint32_t port = 0;
    // The computer's own address names the endpoint (the transport may hold it resolved); a gateway's certificate
    // is kept under the gateway's name.
    if (settings && !isGatewayTransport) {
        host = utf8(settings->address().get());
        port = uint32_t(settings->port());
    } else if (serverAddress != nullptr) {
        host = utf8(serverAddress->host());
        port = uint32_t(serverAddress->port());
    }
    // Without a certificate the digest stays null, which decideCertificate refuses.
    NSmartPtr<NData> digest = certificate != nullptr ? certificate->digest() : nullptr;
    return decideCertificate(host, port, digest.get(), certificate);
}

// For servers that prove themselves by a key without a certificate: the 20-byte digest takes the
// place of a certificate's and goes through the same store and question. The address the core used
// steps in only if the settings have none.
bool RDPConnection::verifyServerKey(const NHostEndpoint* serverAddress, const uint8_t digest[20], bool)
{
    NSmartPtr<RFBServerSettings> settings = settingsObject();
    std::string host = settings ? utf8(settings->address().get()) : std::string();
    uint32_t port = settings ? uint32_t(settings->port()) : 0;
    if (host.empty() && serverAddress != nullptr) {
        host = utf8(serverAddress->host());
        port = uint32_t(serverAddress->port());
    }
    NSmartPtr<NData> data = NData::dataWithBytes(digest, 20);
    return decideCertificate(host, port, data.get(), nullptr);
}

// Ends the wait of a credentials request, the gateway's included, since both use this slot.
void RDPConnection::cancelCredentialsRequest()
{
    Lock lock(m_lock);
    m_credentialsAnswer = Answer::kNo;
    m_answerCondition.notify_all();
}

// Stores the answer in the settings before waking the session thread, which reads the values from
// there and not from this call. The flag says whether the credentials are to be saved.
void RDPConnection::setCredentials(const NString* user, const NString* password, const NString* domain, bool store)
{
    Lock lock(m_lock);
    if (NSmartPtr<RFBServerSettings> settings = settingsObject()) {
        settings->setValueForKey(const_cast<NString*>(user), NSTR("rdp.username"));
        settings->setValueForKey(const_cast<NString*>(password), NSTR("rdp.password"));
        settings->setValueForKey(const_cast<NString*>(domain), NSTR("rdp.domain"));
        settings->setNeedStoreAuth(store);
    }
    m_credentialsAnswer = Answer::kYes;
    m_answerCondition.notify_all();
}

void RDPConnection::acceptCertificate(bool accept)
{
    Lock lock(m_lock);
    m_certificateAnswer = accept ? Answer::kYes : Answer::kNo;
    m_answerCondition.notify_all();
}

void RDPConnection::setGatewayCredentials(const NString* user, const NString* password, const NString* domain)
{
    Lock lock(m_lock);
    if (NSmartPtr<RDGServerSettings> gateway = rdGatewaySettings()) {
        gateway->setValueForKey(const_cast<NString*>(user), NSTR("rdp.tsgUsername"));
        gateway->setValueForKey(const_cast<NString*>(password), NSTR("rdp.tsgPassword"));
        gateway->setValueForKey(const_cast<NString*>(domain), NSTR("rdp.tsgDomain"));
    }
    m_credentialsAnswer = Answer::kYes;
    m_answerCondition.notify_all();
}

void RDPConnection::setPerformanceProfile(const NString* profile)
{
    Lock lock(m_lock);
    m_performanceProfile = profile != nullptr ? NMutableString::stringWithString(profile) : nullptr;
    m_answerCondition.notify_all();
}

bool RDPConnection::isExtendedInputEnabled() const
{
    Lock lock(m_lock);
    return m_extendedInput;
}

// The core reports logon trouble while it reads. The event is raised here and the session goes on;
// if it is to end, the result comes from run.
void RDPConnection::onLogonError(uint32_t type, uint32_t data)
{
    Lock lock(m_lock);
    NLog(kTag, this, kNLogDebug, "logon error %d:%d", int32_t(type), int32_t(data));
    logonError.invokeAll(this, rdp_rules::logonErrorResult(int32_t(type), data));
}

// ---- desktop size ----

void RDPConnection::setDesktopSize(int64_t width, int64_t height, double normalScale, double deviceScale)
{
    // The answer to both size questions. The size goes into the settings, where desktopSize picks
    // it up after waking, so it must be written before the slot is set.
    Lock lock(m_lock);
    if (NSmartPtr<RFBServerSettings> settings = settingsObject()) {
        settings->setInt64ForKey(width, NSTR("rdp.desktopWidth"));
        settings->setInt64ForKey(height, NSTR("rdp.desktopHeight"));
    }
    // A scale of zero or less is replaced by 1.0, because desktopSize multiplies by it and would
    // otherwise end at the smallest size.
    m_windowScale = normalScale > 0 ? normalScale : 1.0;
    m_retinaScale = deviceScale > 0 ? deviceScale : 1.0;
    m_sizeAnswer = Answer::kYes;
    m_answerCondition.notify_all();
}

// Both are needed: a profile that follows the window and a server that takes layouts.
bool RDPConnection::canResize() const
{
    Lock lock(m_lock);
    return rdp_rules::isFitToWindowProfile(settingString("rdp.desktopSizeProfile")) && m_displayControlConnected;
}

void RDPConnection::viewResized(int64_t width, int64_t height)
{
    Lock lock(m_lock);
    // Views report their size repeatedly; without this test each report would send a layout and
    // make the server redraw.
    if (width == m_fitWidth && height == m_fitHeight)
        return;
    // Over several monitors the layout comes from the display configuration, not from the size of
    // the view.
    if (settingBool("rdp.useMultimon"))
        return;
    // Kept under other profiles too, so a later change to fit-to-window starts from the current
    // size.
    m_fitWidth = width;
    m_fitHeight = height;
    if (rdp_rules::isFitToWindowProfile(settingString("rdp.desktopSizeProfile"))) {
        m_resizePending = true;
        signalQueue();
    }
}

void RDPConnection::onDisplayControlConnected()
{
    Lock lock(m_lock);
    NLog(kTag, this, kNLogDebug, "enabling RDP resize");
    // From here on processEvents sends layouts. One that was requested earlier is still marked as
    // pending, and the signal below gets it sent at once.
    m_displayControlConnected = true;
    if (rdp_rules::isFitToWindowProfile(settingString("rdp.desktopSizeProfile"))) {
        if (NSmartPtr<RFBServerSettings> computer = settingsObject())
            computer->setValueForKey(NNumber::numberWithBool(true).get(), NSTR("isViewResizeable"));
        settingsChanged.invokeAll(this);
    }
    signalQueue();
}

void RDPConnection::setDisplayConfig(ZVDisplayConfig* config)
{
    Lock lock(m_lock);
    m_displayConfig = NSmartPtr<ZVDisplayConfig>(config);
    m_displayConfigAnswer = Answer::kYes;
    m_answerCondition.notify_all();
}

// Asks the application for its monitors. False means cancelled and nothing else; an empty list
// with true means one monitor, because the setting is off, nobody listens or the configuration
// yields none.
bool RDPConnection::localMonitors(
    Lock& lock, uint32_t desktopScale, uint32_t deviceScale, std::vector<DISPLAY_CONTROL_MONITOR_LAYOUT>& monitors)
{
    monitors.clear();
    if (!settingBool("rdp.useMultimon") || displayConfigRequested.count() == 0)
        return true;
    m_displayConfigAnswer = Answer::kNone;
    // Cleared with the slot before the event is raised, so an old configuration is not taken for
    // the new answer.
    m_displayConfig = nullptr;
    displayConfigRequested.invokeAll(this);
    if (!waitForAnswer(lock, m_displayConfigAnswer))
        return false;
    monitors = rdp_rules::monitorLayout(m_displayConfig.get(), desktopScale, deviceScale);
    return true;
}

void RDPConnection::sendMonitorLayout(
    Lock& lock, uint32_t width, uint32_t height, uint32_t desktopScale, uint32_t deviceScale)
{
    // A local reference keeps the plug-in alive while the mutex is released for sending.
    NSmartPtr<RDPDispPlugin> disp = m_disp;
    if (!disp)
        return;
    std::vector<DISPLAY_CONTROL_MONITOR_LAYOUT> monitors;
    if (!localMonitors(lock, desktopScale, deviceScale, monitors))
        return;
    for (const DISPLAY_CONTROL_MONITOR_LAYOUT& m : monitors)
        NLog(kTag, this, kNLogDebug, "sending monitor %d:%d %ux%u%s scale: desktop %u, device %u.", int32_t(m.left),
            int32_t(m.top), m.width, m.height, m.flags != 0 ? " primary" : "", m.desktopScaleFactor,
            m.deviceScaleFactor);
    // Without a display configuration the single-monitor layout stands for the multi-monitor one as well.
    if (monitors.empty()) {
        NLog(kTag, this, kNLogDebug, "sending dcml %d:%d scale: desktop %d, device %d.", width, height, desktopScale,
            deviceScale);
        monitors.push_back(
            { DISPLAYCONTROL_MONITOR_PRIMARY, 0, 0, width, height, width, height, 0, desktopScale, deviceScale });
    }
    // Sending goes through the channel and must not hold up the application's calls. Width, scale
    // and monitors are already in local variables.
    lock.unlock();
    const int32_t sent = disp->sendMonitorLayout(uint32_t(monitors.size()), monitors.data());
    lock.lock();
    if (sent != 0)
        NLog(kTag, this, kNLogDebug, "monitor layout not sent");
}

// ---- post-connect: the GDI into the framebuffer ----

int32_t RDPConnection::postConnect(freerdp* instance)
{
    // Called by the core once the server has accepted the connection and the final desktop size
    // and depth are in the settings. It builds what drawing needs, hangs it on the core's update
    // object and joins it to the framebuffer. The mutex is taken here because run has released it.
    Lock lock(m_lock);
    NLog(kTag, this, kNLogDebug, "postconnect");
    rdpContext* context = instance->context;
    rdpSettings* settings = context->settings;
    const uint32_t depth = settings->colorDepth;
    // The depth picks the drawing flags: 8 bits has its own set, 15 and 16 share one, and above
    // that the framebuffer's 32-bit format decides between two. The GDI and the colour converter
    // must get the same value.
    const uint32_t flags = depth == 8 ? 11 : depth < 17 ? 9 : (framebufferFormat32() == 0 ? 35 : 33);
    // Built in a local set and stored in m_gdi further down, so an incomplete one is not seen
    // there.
    auto set = std::make_unique<RDPGdiSet>();
    set->colours = color_conv_create(flags);
    set->gdi = std::make_unique<rdpGdi>(settings->desktopWidth, settings->desktopHeight, depth, flags);
    set->gdi->sessionBpp = depth;
    set->bitmaps = nMake<rdpBitmapCache>(settings);
    set->glyphs = nMake<rdpGlyphCache>(settings);
    set->brushes = nMake<rdpBrushCache>(settings);
    set->offscreen = nMake<rdpOffscreenCache>(settings);
    set->palettes = nMake<rdpPaletteCache>(settings);
    RdpUpdateObject* update = context->rdp->update.get();
    rdpGdiCaches caches;
    caches.bitmap = set->bitmaps.get();
    caches.glyph = set->glyphs.get();
    caches.brush = set->brushes.get();
    caches.offscreen = set->offscreen.get();
    caches.palette = set->palettes.get();
    // Registered before the paint handlers are appended below, so that the GDI does its part of an
    // update before the connection looks at the result.
    set->gdi->registerUpdateCallbacks(update, caches);
    m_rail = std::make_unique<RailContext>(settings, m_railBridge.get());
    context->rail = m_rail.get();
    m_railBridge->setRailContext(m_rail.get());
    rail_register_window_orders(context, update);
    context->gdi = set->gdi.get();
    auto bitmap = nMake<NBitmapRDPGDI>(set->gdi.get());
    // Made on the first connect and used again later: the application and the layer hold this
    // object, so a reconnect changes the bitmap inside it.
    if (!m_framebuffer) {
        m_framebuffer = RFBFramebuffer::create(kRFBFramebufferLentBitmap);
        if (NSmartPtr<MZVPRenderer> renderer = this->renderer())
            instance->ownerObject = NSmartPtr<NObject>(dynamic_cast<NObject*>(renderer.get()));
    } else {
        NLog(kTag, this, kNLogDebug, "using existing FB");
    }
    m_framebuffer->setScale(1.0);
    m_framebuffer->setBitmap(bitmap.get());
    m_framebuffer->setPhysicalSize(settings->desktopWidth, settings->desktopHeight);
    if (NSmartPtr<MZVPRenderer> renderer = this->renderer())
        renderer->setDesktopRect(0, 0, settings->desktopWidth, settings->desktopHeight);
    if (!m_frameBufferLayer)
        m_frameBufferLayer = ZVPMakeFrameBufferLayer(m_framebuffer.get());
    // Over several monitors too the session's one window shows the whole desktop, the monitors side by side in it.
    placeFrameBufferLayer(settings->desktopWidth, settings->desktopHeight, true);
    // Moving the set changes its owner, not its address, so the plain pointers given to the
    // bitmap, the context and the callbacks stay valid.
    m_gdi = std::move(set);
    if (m_gfx) {
        // The pipeline's surfaces reach the screen through the GDI's primary and the paint handlers below; a reset
        // to another size goes through the desktop-resize handlers with the size in the settings.
        m_gfxContext = nMake<RDPGFXClientContext>(
            m_gfx.get(), m_gdi->gdi.get(), update, (flags & kGdiFlagExchange) != 0);
        m_gfxContext->onDesktopResize = [settings](uint32_t w, uint32_t h) {
            settings->desktopWidth = w;
            settings->desktopHeight = h;
        };
        m_gfxContext->setWindows(m_rail->windowList.get(), std::make_shared<RDPGFXSessionWindows>(m_framebuffer));
        m_gfxContext->makeVideoDecoder = [this] {
            return std::make_shared<RDPGFXVideoPath>(
                [this](NMediaSample* sample, uint32_t w, uint32_t h) { return presentVideo(sample, w, h); });
        };
        m_gfx->setClientContext(m_gfxContext.get());
    }
    if (settings->softwareGdi) {
        update->BeginPaint.append([this](rdpContext*, const RdpNoRecord*) { onBeginPaint(); });
        update->EndPaint.append([this](rdpContext*, const RdpNoRecord*) { onEndPaint(); });
        update->DesktopResize.append([this](rdpContext*, const RdpNoRecord*) { onDesktopResize(); });
    }
    update->Heartbeat.append([this](rdpContext*, const RdpNoRecord*) { NLog(kTag, this, kNLogDebug, "got hb"); });
    // One handler serves the five kinds of pointer update; onPointer tells them apart by the kind
    // in the record.
    auto pointer = [this](rdpContext*, const RdpPointerUpdate* p) { onPointer(p); };
    update->pointer.color = pointer;
    update->pointer.newPointer = pointer;
    update->pointer.large = pointer;
    update->pointer.cached = pointer;
    update->pointer.system = pointer;
    // Success is told on the first connect and then waits for continueWithInit. A reconnect goes
    // on without a question, as the user has already passed this point.
    if (!m_reconnecting && authenticationFinished.count() != 0) {
        m_continueAnswer = Answer::kNone;
        authenticationFinished.invokeAll(this, 0);
        if (!waitForAnswer(lock, m_continueAnswer))
            return kResultCancelled;
    }
    // The monitors went out with the client data; this sends them again as a layout as soon as
    // display control is up.
    if (settings->useMultimon)
        m_resizePending = true;
    if (NSmartPtr<RDPChanMan> channels = m_channels) {
        // The plug-ins start their work here, and their callbacks may take the mutex.
        lock.unlock();
        channels->post_connect(instance);
        lock.lock();
    }
    return m_cancelled ? kResultCancelled : 0;
}

// Under the connection's lock: the layer shows the whole desktop; GIVE places it in the renderer once.
void RDPConnection::placeFrameBufferLayer(uint32_t width, uint32_t height, bool give)
{
    if (!m_frameBufferLayer)
        return;
    {
        // The layer has a mutex of its own. Both rectangles change under it, so a drawing pass
        // does not see one new and one old.
        NRecursiveLock layerLock(m_frameBufferLayer->mutex());
        m_frameBufferLayer->setSourceRect({ 0, 0, int64_t(width), int64_t(height) });
        m_frameBufferLayer->setFrame({ 0, 0, int64_t(width), int64_t(height) });
    }
    NSmartPtr<MZVPRenderer> renderer = this->renderer();
    // With a video layer in place the framebuffer layer is resized but not put back over it.
    if (!give || !renderer || m_videoLayer)
        return;
    // On a reconnect the layer may still be in the renderer. Looking for it first keeps it from
    // being added twice.
    NSmartPtr<NArray> placed = renderer->layers();
    for (uint64_t i = 0; placed && i < placed->count(); ++i)
        if (placed->rawObjectAtIndex(i) == static_cast<NObject*>(m_frameBufferLayer.get()))
            return;
    renderer->addLayer(m_frameBufferLayer.get());
}

// Empties the invalid rectangle, so that onEndPaint sees just what this paint has touched.
void RDPConnection::onBeginPaint()
{
    Lock lock(m_lock);
    if ((options() & kOptionProxyMode) || !m_gdi)
        return;
    rdpGdi& gdi = *m_gdi->gdi;
    gdi.invalidLeft = gdi.invalidTop = gdi.invalidRight = gdi.invalidBottom = 0;
}

void RDPConnection::onEndPaint()
{
    Lock lock(m_lock);
    if ((options() & kOptionProxyMode) || !m_gdi || !m_framebuffer)
        return;
    rdpGdi& gdi = *m_gdi->gdi;
    // A paint that changed nothing does not count as a frame and does not validate the
    // framebuffer.
    if (gdi.invalidRight <= gdi.invalidLeft || gdi.invalidBottom <= gdi.invalidTop)
        return;
    ++m_paints;
    // The GDI keeps edges while the framebuffer takes a position and size: left 10 and right 110
    // become x 10 and width 100.
    m_framebuffer->addDirtyRect(
        { gdi.invalidLeft, gdi.invalidTop, gdi.invalidRight - gdi.invalidLeft, gdi.invalidBottom - gdi.invalidTop });
    const NIntRect dirty = m_framebuffer->dirtyRect();
    gdi.invalidLeft = gdi.invalidTop = gdi.invalidRight = gdi.invalidBottom = 0;
    // What follows is for the first frame of an attempt alone.
    if (m_firstFrameDone)
        return;
    if (!m_reconnecting && framebufferProgress.count() != 0) {
        const NIntSize size = m_framebuffer->size();
        const int64_t area = size.width * size.height;
        // The share of the desktop painted so far, in percent: a dirty area of 512 by 768 on 1024
        // by 768 gives 50. An empty framebuffer gives 0 and avoids the division.
        framebufferProgress.invokeAll(this, area > 0 ? dirty.width * dirty.height * 100 / area : 0);
    }
    m_firstFrameDone = true;
    m_framebuffer->setValid(true);
    if (!m_reconnecting) {
        m_continueAnswer = Answer::kNone;
        framebufferValidated.invokeAll(this);
        // This runs inside the core's read, so the session stands still until the application
        // calls continueWithInit or cancels.
        if (framebufferValidated.count() != 0)
            waitForAnswer(lock, m_continueAnswer);
    } else {
        // A reconnect counts as done when a picture has arrived, not when the connection stands.
        // Input is accepted again, the next loss is retried at once, and the wait after that
        // starts at half the first delay, 2 seconds for a first delay of 4.
        m_reconnecting = false;
        m_reconnectCount = 0;
        m_reconnectDelay = m_firstReconnectDelay / 2;
        reconnectFinished.invokeAll(this);
    }
}

// Follows a size that the core has already written into its settings. The GDI, the framebuffer,
// the renderer and the layer have to change together, and the application hears of it last.
void RDPConnection::onDesktopResize()
{
    Lock lock(m_lock);
    if (!m_core || !m_gdi || !m_framebuffer)
        return;
    rdpSettings* settings = m_core->instance()->context->settings;
    const uint32_t w = settings->desktopWidth, h = settings->desktopHeight;
    NLog(kTag, this, kNLogDebug, "swDesktopResize to %d:%d", int(w), int(h));
    if (NSmartPtr<MZVPRenderer> renderer = this->renderer())
        renderer->setDesktopRect(0, 0, w, h);
    {
        // Resizing replaces the pixels that the framebuffer lends out. The lock keeps readers away
        // until the new bitmap and size are set.
        RFBFramebufferPixelsLock pixelsLock(*m_framebuffer);
        m_gdi->gdi->resize(w, h);
        m_framebuffer->setBitmap(nMake<NBitmapRDPGDI>(m_gdi->gdi.get()).get());
        m_framebuffer->setPhysicalSize(w, h);
        // Starts the resized desktop black rather than with remains of the old picture; in proxy
        // mode the pixels are left alone.
        if (!(options() & kOptionProxyMode))
            std::fill(m_gdi->gdi->primary.begin(), m_gdi->gdi->primary.end(), uint8_t(0));
        m_framebuffer->setScale(1.0);
    }
    placeFrameBufferLayer(w, h, false);
    desktopResized.invokeAll(this, int64_t(w), int64_t(h));
}

void RDPConnection::onPointer(const RdpPointerUpdate* pointer)
{
    Lock lock(m_lock);
    if (!m_gdi || pointer == nullptr)
        return;
    RDPGdiSet::Shape shape;
    if (pointer->kind == POINTER_CACHED) {
        // An index beyond the table or a slot without pixels is ignored, and the cursor stays as
        // it was.
        if (pointer->cacheIndex >= m_gdi->pointers.size() || m_gdi->pointers[pointer->cacheIndex].pixels.empty())
            return;
        shape = m_gdi->pointers[pointer->cacheIndex];
    } else if (pointer->kind == POINTER_COLOR || pointer->kind == POINTER_NEW || pointer->kind == POINTER_LARGE) {
        // Colour pointers carry no depth field of their own and are read as 24 bits per pixel.
        const uint32_t bpp = pointer->kind == POINTER_COLOR ? 24 : pointer->xorBpp;
        // The server chooses these sizes. The limit of 384 on each side keeps the converted shape
        // to at most 589824 bytes.
        if (pointer->width == 0 || pointer->height == 0 || pointer->width > 384 || pointer->height > 384 || bpp == 0
            || pointer->xorMaskData == nullptr)
            return;
        shape.width = pointer->width;
        shape.height = pointer->height;
        shape.hotX = pointer->xorHotSpot;
        shape.hotY = pointer->yorHotSpot;
        // Four bytes per pixel, so 32 by 32 takes 4096. Starting from zero leaves pixels
        // transparent where the conversion writes nothing.
        shape.pixels.assign(size_t(shape.width) * shape.height * 4, 0);
        if (!pointer_convert_to_argb(shape.pixels.data(), pointer->xorMaskData, pointer->lengthXorMask,
                pointer->andMaskData, pointer->lengthAndMask, int(shape.width), int(shape.height), int(bpp),
                m_gdi->colours))
            return;
        // The index comes from the server, so the table stops growing at 1024 slots. A shape with
        // a higher index is still shown but not kept.
        if (pointer->cacheIndex < 1024) {
            if (m_gdi->pointers.size() <= pointer->cacheIndex)
                m_gdi->pointers.resize(pointer->cacheIndex + 1);
            m_gdi->pointers[pointer->cacheIndex] = shape;
        }
    } else {
        // The system pointers bring no shape to convert, so they are noted and the cursor image is
        // not changed.
        NLog(kTag, this, kNLogDebug, pointer->systemType == 0 ? "pointerSetNull" : "pointerSetDefault");
        return;
    }
    NSmartPtr<NBitmapGeneric> bitmap = NBitmapGeneric::createWithBytes(
        kNBitmapFormatBGRA32, shape.width, shape.height, int64_t(shape.width) * 4, false, shape.pixels.data(), true);
    m_cursor = bitmap;
    m_cursorHotX = shape.hotX;
    m_cursorHotY = shape.hotY;
    setCursorImage(bitmap.get(), shape.hotX, shape.hotY, cursorScale());
    cursorShapeChanged.invokeAll(this, bitmap.get(), int64_t(shape.hotX), int64_t(shape.hotY), cursorScale());
}

// ---- input ----

int32_t RDPConnection::inputState() const
{
    // Called with the mutex held. Reconnecting is tested first, because the connection is also not
    // ready then and the caller should learn the more exact reason.
    if (m_reconnecting)
        return kResultReconnecting;
    if (!m_framebuffer || !m_connected)
        return kResultNotReady;
    return 0;
}

// Puts the events of one call into the queue under one lock, so a press and its release are not
// separated by input from another thread. Without the check, the caller must have tested
// inputState itself.
int32_t RDPConnection::queueInput(const std::vector<RDPInputEvent>& events, bool checked)
{
    Lock lock(m_lock);
    if (checked) {
        if (const int32_t state = inputState(); state < 0)
            return state;
    }
    for (const RDPInputEvent& event : events)
        m_queue.push_back(event);
    signalQueue();
    return 0;
}

int32_t RDPConnection::sendKeyEvent(uint32_t keysym, bool down)
{
    uint32_t virtualKey = 0;
    // AltGr (ISO_Level3_Shift, Mode_switch) has no virtual key of its own: Windows servers read it as the right Alt.
    if (keysym == 0xFE03 || keysym == 0xFF7E)
        virtualKey = 0xA5;
    else if (keysymToVirtualKey(keysym, &virtualKey) < 0) {
        NLog(kTag, this, kNLogDebug, "failed to find virtual keycode for XK %s", "<REDACTED>");
        return -1;
    }
    // Key codes are what the user typed: they never reach the log.
    NLog(kTag, this, kNLogDebug, "RDP sending key event");
    // One key can need several events; rdp_rules works them out from the virtual key.
    return queueInput(rdp_rules::keyEvents(virtualKey, down), true);
}

int32_t RDPConnection::sendUnicodeCharacter(uint16_t code, bool down)
{
    return queueInput({ { RDPInputEvent::kUnicode, 0, 0, 0, code, down } }, false);
}

bool RDPConnection::supportsHorizontalScroll() const
{
    Lock lock(m_lock);
    return m_core && m_core->instance()->context && m_core->instance()->context->settings->hasHorizontalWheel;
}

// Chooses between sending the character itself and sending a key. The character way needs a server
// that takes Unicode input, the Unicode keyboard mode, no modifier held and a keysym that stands
// for a character; otherwise, as with Ctrl and C, the key is sent.
int32_t RDPConnection::sendXKeysym(uint32_t keysym, const NString* characters, bool down, bool)
{
    bool unicode = false;
    {
        Lock lock(m_lock);
        const bool serverUnicode
            = m_core && m_core->instance()->context && m_core->instance()->context->settings->unicodeInput;
        unicode = serverUnicode && settingString("rdp.keyboardMode") == "vnc.keyboardModeUnicode"
            && !isAnyModifierPressed() && characters != nullptr && characters->length() > 0
            && !isNonCharacterKeysym(keysym);
    }
    if (unicode) {
        if (const int32_t state =
                [&] {
                    Lock lock(m_lock);
                    return inputState();
                }();
            state < 0)
            return state;
        // The first UTF-16 unit alone is sent, with the caller's press or release state.
        // sendString is the way for whole texts.
        return sendUnicodeCharacter(characters->characterAtIndex(0), down);
    }
    return sendKeyEvent(keysym, down);
}

// Types a text either as Unicode events or as key sequences for a keyboard layout. The mutex stays
// held, so the text enters the queue in one piece.
int32_t RDPConnection::sendString(const NString* text, const NString* layout, uint32_t flag)
{
    if (text == nullptr)
        return -1;
    Lock lock(m_lock);
    if (const int32_t state = inputState(); state < 0)
        return state;
    const bool serverUnicode
        = m_core && m_core->instance()->context && m_core->instance()->context->settings->unicodeInput;
    // Held modifiers rule out Unicode only when the caller sets the lowest bit of the flag; then
    // the text goes as keys, which the modifiers can act on.
    if (serverUnicode && settingString("rdp.keyboardMode") == "vnc.keyboardModeUnicode"
        && !(isAnyModifierPressed() && (flag & 1))) {
        std::vector<RDPInputEvent> events;
        // Each UTF-16 unit is pressed and released, so "ab" gives four events.
        for (uint64_t i = 0; i < text->length(); ++i) {
            const uint32_t unit = text->characterAtIndex(i);
            events.push_back({ RDPInputEvent::kUnicode, 0, 0, 0, unit, true });
            events.push_back({ RDPInputEvent::kUnicode, 0, 0, 0, unit, false });
        }
        for (const RDPInputEvent& event : events)
            m_queue.push_back(event);
        signalQueue();
        return 0;
    }
    NSmartPtr<ZVKeymap> keymap = this->keymap();
    if (!keymap)
        return -1;
    // The caller's layout goes first and the one from the settings second. The server must read
    // scan codes in the same layout, which preConnect has announced to it.
    NSmartPtr<NString> chosen = layout != nullptr ? NMutableString::stringWithString(layout) : nullptr;
    if (!chosen)
        if (NSmartPtr<RFBServerSettings> settings = settingsObject())
            chosen = settings->serverKeyboardLayout();
    // With a modifier held a capital letter is looked up as its small one, so that "C" does not
    // bring a Shift into a Ctrl combination.
    NSmartPtr<NString> typed
        = isAnyModifierPressed() ? text->lowercaseString() : NMutableString::stringWithString(text);
    // Scan codes name keys: a character behind AltGr goes as its key on the session's layout, not as its keysym.
    NSmartPtr<NArray> sequences = keymap->keySequencesForText(typed.get(), chosen.get());
    if (!sequences)
        return -1;
    return sendKeySequence(sequences.get());
}

int32_t RDPConnection::sendPointerEvent(uint32_t buttons, int64_t x, int64_t y, uint32_t)
{
    Lock lock(m_lock);
    if (const int32_t state = inputState(); state < 0)
        return state;
    NIntSize size = m_framebuffer->size();
    if (NSmartPtr<MZVPRenderer> renderer = this->renderer()) {
        const NIntRect desktop = renderer->desktopRect();
        // The renderer's desktop rectangle takes precedence over the framebuffer's size when it is
        // not empty.
        if (desktop.width > 0 && desktop.height > 0)
            size = { desktop.width, desktop.height };
    }
    // Keeps the pointer on the desktop: with a width of 1920, x ends at 1919. The inner maximum
    // covers a width of 0, where the upper bound would fall below the lower one.
    x = std::clamp<int64_t>(x, 0, std::max<int64_t>(size.width - 1, 0));
    y = std::clamp<int64_t>(y, 0, std::max<int64_t>(size.height - 1, 0));
    setCursorPosition(x, y);
    // The protocol wants changes and not states, so the new buttons are compared with the previous
    // ones. Five button bits are used and higher ones are dropped; the new state is stored after
    // the comparison.
    std::vector<RDPInputEvent> events
        = rdp_rules::mouseEvents(m_previousButtons, uint16_t(buttons & 0x1F), uint16_t(x), uint16_t(y));
    m_previousButtons = uint16_t(buttons & 0x1F);
    for (const RDPInputEvent& event : events)
        m_queue.push_back(event);
    signalQueue();
    return 0;
}

int32_t RDPConnection::sendScrollWheelEvent(int64_t x, int64_t y, uint32_t, float deltaX, float deltaY)
{
    Lock lock(m_lock);
    if (const int32_t state = inputState(); state < 0)
        return state;
    const bool horizontal
        = m_core && m_core->instance()->context && m_core->instance()->context->settings->hasHorizontalWheel;
    if (deltaX != 0 && !horizontal)
        NLog(kTag, this, kNLogDebug, "server does not support horizontal scroll");
    // The position is limited to 16 bits, not to the desktop: -5 becomes 0 and 70000 becomes
    // 65535. Horizontal movement counts only if the server has announced support.
    for (const RDPInputEvent& event : rdp_rules::wheelEvents(deltaX, deltaY, uint16_t(std::clamp<int64_t>(x, 0, 65535)),
             uint16_t(std::clamp<int64_t>(y, 0, 65535)), horizontal))
        m_queue.push_back(event);
    signalQueue();
    return 0;
}

// ---- connection information ----

NSmartPtr<NDictionary> RDPConnection::connectionInfo() const
{
    Lock lock(m_lock);
    // Null unless the session is running; paused and reconnecting sessions give nothing.
    if (m_state != 1 || !m_core || m_core->instance()->context == nullptr)
        return nullptr;
    rdpContext* context = m_core->instance()->context;
    rdpTransport* transport = context->rdp->transport.get();
    auto info = NMutableDictionary::dictionary();
    const rdpSettings* settings = context->settings;
    const bool cloud = ZVConnInfoGS::usesCloudAgent(settingsObject().get());
    if (transport != nullptr) {
        // A plain TCP layer means that the protocol encrypts by itself, so its method is named.
        // The bits are tested in a fixed order and the first match wins: a mask of 0x3 gives "128
        // bit". With no known bit the entry is left out.
        if (transport->layer == TRANSPORT_LAYER_TCP) {
            const char* method = nullptr;
            if (!settings->encryption)
                method = "None";
            else if (settings->encryptionMethods & 0x2)
                method = "128 bit";
            else if (settings->encryptionMethods & 0x8)
                method = "56 bit";
            else if (settings->encryptionMethods & 0x1)
                method = "40 bit";
            else if (settings->encryptionMethods & 0x10)
                method = "FIPS";
            if (method != nullptr)
                info->setObject(str(method).get(), kRemoteConnectionEncryption);
        } else {
            info->setObject(NSTR("TLS"), kRemoteConnectionEncryption);
        }
        if (!cloud)
            info->setObject(transport->rdg ? NSTR("RDG HTTP") : NSTR("TCP"), kRemoteConnectionRDPTransportLayer);
        if (transport->tcpIn)
            info->setObject(
                NNumber::numberWithInt64(int64_t(transport->tcpIn->bytesRead())).get(), kRemoteConnectionTotalBytesIn);
        if (NSmartPtr<NSocket> socket = socketForInputStream(transport->tcpIn.get()))
            info->setObject(
                NNumber::numberWithInt64(socket->totalBytesWritten()).get(), kRemoteConnectionTotalBytesOut);
    }
    if (cloud)
        if (NSmartPtr<NString> mode = transportModeName())
            info->setObject(mode.get(), kRemoteConnectionTransport);
    if (m_gfx) {
        static const std::map<uint32_t, const char*> names = { { 0, "uncompressed" }, { 3, "cavideo" }, { 8, "clear" },
            { 10, "planar" }, { 11, "avc420" }, { 12, "alpha" }, { 14, "avc444" }, { 15, "avc444v2" } };
        // A codec without a name in the table adds no entry, as is the case before the pipeline
        // has drawn anything with a known one.
        if (auto found = names.find(m_gfx->lastCodecId()); found != names.end())
            info->setObject(str(found->second).get(), kRemoteConnectionRDPEGFXCodec);
    }
    return info;
}

// ---- static channels and the clipboard ----

void RDPConnection::receiveChannelData(
    freerdp* instance, uint16_t channelId, const uint8_t* data, size_t size, uint32_t flags, uint32_t total)
{
    // On the session thread, inside the core's read, without the connection mutex.
    if (NSmartPtr<RDPChanMan> channels = m_channels)
        channels->channel_data(instance, channelId, data, size, flags, total);
}

// Empties the manager's event queue on the session thread with the mutex held. Each event taken is
// owned here and freed at the end of its pass, so handlers must copy what they want to keep.
void RDPConnection::processChannelEvents(Lock& lock)
{
    NSmartPtr<RDPChanMan> channels = m_channels;
    while (RDP_EVENT* event = channels ? channels->pop_event() : nullptr) {
        switch (event->eventClass) {
        case RDP_EVENT_CLASS_CLIPRDR:
            m_clipboardBridge.processChannelEvent(event);
            break;
        case RDP_EVENT_CLASS_RAIL:
            if (event->eventType == RDP_EVENT_TYPE_RAIL_CHANNEL_GET_SYSPARAMS) {
                // The handshake waits for the application's work area, when someone is there to give it.
                m_workAreaGiven = false;
                // Without a listener the question is skipped and the handshake goes on without a
                // work area. The answer must be in before the bridge handles the event, because it
                // reads m_workAreaGiven through the host.
                if (workAreaRequested.count() != 0) {
                    m_workAreaAnswer = Answer::kNone;
                    workAreaRequested.invokeAll(this);
                    m_workAreaGiven = waitForAnswer(lock, m_workAreaAnswer);
                }
            }
            m_railBridge->processRailEvent(event);
            break;
        case RDP_EVENT_CLASS_TSMF:
            NLog(kTag, this, kNLogDebug, "rdpProcessTsmfEvent %d", int(event->eventType));
            NLog(kTag, this, kNLogDebug,
                event->eventType == RDP_EVENT_TYPE_TSMF_VIDEO_FRAME ? "tsmfVideoFrameEvent" : "tsmfRedrawEvent");
            break;
        default:
            break;
        }
        rdp_channel_event_free(event);
    }
}

// ---- remote applications ----

RDPRailHost RDPConnection::railHost()
{
    // Called on the session thread, from the window-order handlers and the channel events.
    RDPRailHost host;
    // The host lends the rail bridge what it needs from the connection. The functions hold a plain
    // pointer to the connection, which owns the bridge and so outlives its use of them.
    host.sendRailEvent = [this](uint16_t type, const void* payload) { return sendRailEvent(type, payload); };
    host.framebuffer = [this] { return m_framebuffer; };
    // The windows share the desktop's framebuffer layer (made at post-connect), each drawing its rectangle of it.
    host.desktopLayer = [this] { return m_frameBufferLayer; };
    host.desktopScale = [this] {
        // Zero stands for unknown, before a context exists and after the core is released.
        return m_core && m_core->instance()->context ? m_core->instance()->context->settings->desktopScaleFactor : 0u;
    };
    host.desktopWidth = [this] {
        return m_core && m_core->instance()->context ? m_core->instance()->context->settings->desktopWidth : 0u;
    };
    host.desktopHeight = [this] {
        return m_core && m_core->instance()->context ? m_core->instance()->context->settings->desktopHeight : 0u;
    };
    // Windows show video with the framebuffer's transparency once the pipeline sends H.264 4:4:4.
    host.videoAlpha = [this] { return m_gfxContext && m_gfxContext->UsesVideoLayer(); };
    host.requestWorkArea = [this] { return m_workAreaGiven; };
    // Only marks the end. The handlers that call this run deep inside the loop, and processEvents
    // returns the code once they are done.
    host.endSession = [this](int32_t code) {
        m_endRequested = true;
        m_endCode = code;
        signalQueue();
    };
    return host;
}

// Sends an order to the rail channel. The order is cloned because the channel works on it later,
// when the caller's payload may be gone. False means no channels, a failed clone or a refused
// event.
bool RDPConnection::sendRailEvent(uint16_t type, const void* payload)
{
    NSmartPtr<RDPChanMan> channels = m_channels;
    void* copy = channels ? rail_clone_order(type, payload) : nullptr;
    if (copy == nullptr)
        return false;
    // The event carries the function that frees its copy, so whoever frees the event releases the
    // order too. After send_event the event belongs to the manager.
    RDP_EVENT* event = rdp_channel_event_new(
        RDP_EVENT_CLASS_RAIL, type,
        [](RDP_EVENT* e) {
            rail_free_cloned_order(e->eventType, e->userData);
            e->userData = nullptr;
        },
        copy);
    return channels->send_event(event) == 0;
}

bool RDPConnection::showsRemoteApplicationWindows() const
{
    Lock lock(m_lock);
    return settingBool("rdp.remoteAppMode");
}

// The bridge notes the change first, and waking the loop afterwards lets processEvents reach
// runQueued without waiting out the sleep. The other window calls below follow the same order.
void RDPConnection::sendShowState(ZVWindow* window)
{
    m_railBridge->windowStateChanged(window);
    Lock lock(m_lock);
    signalQueue();
}

void RDPConnection::activateWindow(ZVWindow* window, bool activate)
{
    m_railBridge->activateWindow(window, activate);
    Lock lock(m_lock);
    signalQueue();
}

void RDPConnection::sendNotifyIconAction(ZVNotifyIcon* icon, int32_t button)
{
    m_railBridge->notifyIconClicked(icon, button);
    Lock lock(m_lock);
    signalQueue();
}

void RDPConnection::actualizeWindowPos(ZVWindow* window)
{
    m_railBridge->actualizeWindowPos(window);
    Lock lock(m_lock);
    signalQueue();
}

// Stores the area before setting the answer, since the session thread goes on with the handshake
// as soon as it wakes.
void RDPConnection::setWorkArea(int64_t x, int64_t y, int64_t width, int64_t height)
{
    Lock lock(m_lock);
    m_railBridge->setWorkArea(x, y, width, height);
    m_workAreaAnswer = Answer::kYes;
    m_answerCondition.notify_all();
}

bool RDPConnection::clipboardAutoSync() const
{
    NSmartPtr<RFBServerSettings> computer = settingsObject();
    // An RDP computer follows the clipboard unless its settings or the connection say otherwise.
    const bool stored = !computer || !computer->valueForKey(NSTR("clipboard.isAutoSyncEnabled"))
        || computer->isClipboardAutoSyncEnabled();
    // The stored setting and the connection's own switch must both allow it.
    return stored && isClipboardAutoSyncEnabled();
}

void RDPConnection::setUpClipboardBridge()
{
    // Everything here runs on the session thread under the connection mutex. The manager only queues for the
    // plug-in's worker, which never takes the connection mutex, so sending under it cannot deadlock.
    m_clipboardBridge.sendEvent = [this](RDP_EVENT* event) -> int32_t {
        // Ownership came with the call, so without a manager the event has to be freed here. The
        // nonzero result tells the bridge that nothing was sent.
        if (!m_channels) {
            rdp_channel_event_free(event);
            return 1;
        }
        return m_channels->send_event(event);
    };
    m_clipboardBridge.autoSyncEnabled = [this] { return clipboardAutoSync(); };
    m_clipboardBridge.channelReady = [this] {
        // Runs the settings part only if it has not been done, so listeners are not told of a
        // change that is none. With automatic syncing available, the manual request and send
        // actions stay off.
        if (NSmartPtr<RFBServerSettings> computer = settingsObject(); computer && !computer->isClipboardAutoSyncAvailable()) {
            computer->setClipboardAutoSyncAvailable(true);
            computer->setClipboardCanSendPromises(true);
            computer->setClipboardCanUserRequest(false);
            computer->setClipboardCanUserSend(false);
            // The session's clipboard reads these from a copy of the settings: it syncs only once told.
            settingsChanged.invokeAll(this);
        }
        clipboardReadyChanged.invokeAll(this, true);
    };
    m_clipboardBridge.formatsOffered = [this](RDPClipboard* clipboard) {
        NLog(kTag, this, kNLogDebug, "clipboard: S->C: offered");
        // Kept so that requestClipboardData can choose a format the server really has. A new offer
        // replaces it, and prepareAttempt drops it.
        m_serverOffer = clipboard;
        remoteClipboardOffered.invokeAll(this, clipboard);
    };
    m_clipboardBridge.dataReceived = [this](RDPClipboard* clipboard, int32_t status) {
        // A null clipboard stands for failure, and the status then says why.
        if (clipboard != nullptr)
            remoteClipboardData.invokeAll(this, clipboard);
        else
            clipboardFailed.invokeAll(this, status);
    };
    m_clipboardBridge.dataRequested = [this](RDPClipboard* clipboard) {
        // The bridge names one type in the clipboard; an empty list gives listeners a null type.
        NSmartPtr<NArray> types = clipboard->types();
        NSmartPtr<NString> type = types && types->count() != 0 ? types->objectAtIndex(0).as<NString>() : nullptr;
        localClipboardRequested.invokeAll(this, type.get());
    };
    m_clipboardBridge.dataSent = [this](int32_t status) {
        // A failure is told twice: as the outcome of the send and as a general clipboard failure.
        clipboardDataSent.invokeAll(this, status);
        if (status < 0)
            clipboardFailed.invokeAll(this, status);
    };
    m_clipboardBridge.dataRequestSent = [this] { clipboardRequestSent.invokeAll(this); };
}

NSmartPtr<ZVClipboard> RDPConnection::createClipboard()
{
    return nMake<RDPClipboard>();
}

// Called with the mutex held. It hands a command to the session thread, where processEvents gives
// it to the bridge. The result 0 means queued, not delivered; without the clipboard plug-in the
// command is refused.
int32_t RDPConnection::queueClipboard(ZVClipboard* clipboard, bool request)
{
    if (m_reconnecting)
        return kResultReconnecting;
    if (clipboard == nullptr || !m_clipboardLoaded)
        return -1;
    m_clipboardQueue.push_back({ NSmartPtr<ZVClipboard>(clipboard), request });
    signalQueue();
    return 0;
}

int32_t RDPConnection::sendClipboardPromises(ZVClipboard* clipboard)
{
    Lock lock(m_lock);
    NLog(kTag, this, kNLogDebug, "clipboard: C->S: sending promises.");
    if (m_reconnecting)
        return kResultReconnecting;
    // With syncing switched off the call succeeds and does nothing, so the application does not
    // have to treat it as an error.
    if (!clipboardAutoSync())
        return 0;
    return queueClipboard(clipboard, false);
}

// Takes the same way as promises: both are queued as a send, and the bridge works with what the
// clipboard holds.
int32_t RDPConnection::sendClipboardData(ZVClipboard* clipboard)
{
    Lock lock(m_lock);
    NLog(kTag, this, kNLogDebug, "clipboard: C->S: sending data.");
    if (m_reconnecting)
        return kResultReconnecting;
    if (!clipboardAutoSync())
        return 0;
    return queueClipboard(clipboard, false);
}

// Translates the application's type into a clipboard format and queues a request for it. Automatic
// syncing is not checked here, because this is an explicit question. An unknown type, or a format
// the clipboard refuses, gives -1.
int32_t RDPConnection::requestClipboardData(const NString* type)
{
    Lock lock(m_lock);
    NLog(kTag, this, kNLogDebug, "clipboard: S->C: sending data request.");
    auto clipboard = nMake<RDPClipboard>();
    uint32_t format = 0;
    // The formats the server has offered, or 0 without an offer. For text, a mask of 0x004 asks
    // for plain text, while 0x006 and 0 both ask for Unicode text.
    const uint32_t mask = m_serverOffer ? m_serverOffer->serverFormatMask() : 0;
    // Without a type the offer's own format is asked for; with neither type nor offer the request
    // falls through to text.
    if (type == nullptr && m_serverOffer)
        format = m_serverOffer->format();
    else if (type == nullptr || type->isEqual(kZVClipboardTypeUTF8Text) || type->isEqual(kZVClipboardTypeUTF16Text)
        || type->isEqual(kZVClipboardTypeUTF16ExternalText))
        // Plain text only when the server has no Unicode text.
        format = (mask & 0x004) && !(mask & 0x002) ? CB_FORMAT_TEXT : CB_FORMAT_UNICODETEXT;
    else if (type->isEqual(kZVClipboardTypeHTML))
        format = CB_FORMAT_HTML;
    else if (type->isEqual(kZVClipboardTypeRTF))
        format = CB_FORMAT_RTF;
    else if (type->isEqual(kZVClipboardTypePNG))
        format = CB_FORMAT_PNG;
    else if (type->isEqual(kZVClipboardTypeJPEG))
        format = CB_FORMAT_JPEG;
    else if (type->isEqual(kZVClipboardTypeGIF))
        format = CB_FORMAT_GIF;
    else if (type->isEqual(kZVClipboardTypeDIB) || type->isEqual(kZVClipboardTypeBMP))
        format = CB_FORMAT_DIB;
    else if (type->isEqual(kZVClipboardTypeDIBV5))
        format = CB_FORMAT_DIBV5;
    else
        return -1;
    if (clipboard->setRequestedFormat(int32_t(format)) < 0)
        return -1;
    return queueClipboard(clipboard.get(), true);
}
