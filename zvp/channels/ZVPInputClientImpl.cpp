/*
 * Runs the client end of the input channel, from opening it to refusing input after stop. start
 * asks for the channel, onOpenConfirm attaches the stream and sends the client's capabilities, and
 * onMessage marks the client started once the server's capabilities arrive. From then on the send
 * methods fill a message on the stack and pass it to sendIfStarted. m_started and m_serverCaps are
 * shared between these paths and guarded by m_moduleMutex, which must be recursive because some
 * methods take it again through others.
 */
#include "zvp/channels/ZVPInputClientImpl.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NLogger.h"
#include "net/MChannelStream.h"

N_REGISTER_CLASS(ZVPInputClientImpl, ZVPInputClient)

namespace {
constexpr const char* kTag = "ZVPInputClient";
} // namespace

// Starts with a default capabilities object, so the getters that do not check m_started have
// something to read before the server has answered.
ZVPInputClientImpl::ZVPInputClientImpl()
    : m_serverCaps(nMake<ZVPInputMessageServerCaps>())
{
    // The base reports undecodable messages to its own listeners; the session listens to `failed`.
    addChannelErrorListener(this, &ZVPInputClientImpl::forwardFailure);
}

// Passes this client on as the sender in place of the module argument.
void ZVPInputClientImpl::forwardFailure(ZVPClientModule*, int32_t code, NString* text)
{
    failed.fire(this, code, text);
}

// Success means only that opening was requested; sends are still refused until the server's
// capabilities arrive. The channel number returned here is dropped, as onOpenConfirm is given it
// again. The length 5 leaves the terminating zero out of the name.
int32_t ZVPInputClientImpl::start(ZVPTransportSrc* source, ZVPTransportDest* destination)
{
    NLog(kTag, this, kNLogDebug, "starting input");
    int64_t channel = -1;
    return openChannel(source, destination, NData::dataWithBytes("INPUT", 5).get(), &channel);
}

// The flag falls first, so that sends are already refused while the channel closes. The inner
// scope releases the lock before closeOwnChannel is called. m_serverCaps is left as it is.
void ZVPInputClientImpl::stop()
{
    {
        NRecursiveLock lock(m_moduleMutex);
        m_started = false;
    }
    closeOwnChannel();
}

void ZVPInputClientImpl::onOpenConfirm(ZVPTransportDest* destination, int64_t channel, int64_t status)
{
    if (status < 0) {
        NLog(kTag, this, kNLogWarn, "input open failed");
        reportChannelError(static_cast<int32_t>(status), "open channel fail");
        return;
    }
    NRecursiveLock lock(m_moduleMutex);
    // Without a destination or its multichannel interface the stream is null, and null is then
    // what setChannelStream receives.
    NSmartPtr<MMultichannelDest> channels = destination ? destination->multichannelDest() : nullptr;
    NSmartPtr<NOutputStream> stream = channels ? channels->openChannel(channel) : nullptr;
    // The priority is set before the stream is put to use, so it already applies to the
    // capabilities message below.
    if (auto* priority = queryInterfaceAs<MStreamPriority>(stream.get()))
        priority->setPriority(kChannelPriority);
    setChannelStream(stream.get());
    NLog(kTag, this, kNLogDebug, "input opened");
    ZVPInputMessageClientCaps caps;
    (void)m_sender.send(this, &caps);
}

void ZVPInputClientImpl::onChannelClosed(int64_t)
{
    // The cast picks the NString overload; a bare nullptr would fit the one for C strings as well.
    reportChannelError(kNResultEOF, static_cast<NString*>(nullptr));
}

// Accepts two types, the server's capabilities and its error; others are answered with
// kNResultFail. A negative result tells the base class that the message could not be decoded.
int32_t ZVPInputClientImpl::onMessage(const uint8_t* bytes, uint64_t length)
{
    NBinaryDecoder decoder;
    uint8_t type = 0;
    if (int32_t result = ZVPScheme::readType(&decoder, bytes, length, &type); result < 0)
        return result;
    if (type == kZVPInputServerCaps) {
        // Decoding into a new object keeps the previous capabilities intact if it fails.
        auto caps = nMake<ZVPInputMessageServerCaps>();
        const int32_t result = caps->decodeWithDecoder(&decoder);
        if (result < 0)
            return result;
        {
            // Both members change under one lock, so a sender that sees m_started also sees the
            // capabilities that belong to it. A later capabilities message replaces them and fires
            // ready again.
            NRecursiveLock lock(m_moduleMutex);
            m_serverCaps = caps;
            m_started = true;
        }
        NLog(kTag, this, kNLogDebug, "got server caps, inform we've started");
        // Fired without the client's lock: the session calls in under its own lock.
        ready.fire(this);
        return result;
    }
    if (type == kZVPInputError) {
        NLog(kTag, this, kNLogDebug, "error from server");
        ZVPInputMessageError error;
        const int32_t result = error.decodeWithDecoder(&decoder);
        // An error that arrives before the start or after stop is decoded but not reported, and
        // still counts as handled. The code is unsigned on the wire and signed here: 4294967176
        // becomes -120.
        if (result >= 0 && isStarted())
            reportChannelError(static_cast<int32_t>(error.m_code), error.m_text.get());
        return result;
    }
    return kNResultFail;
}

bool ZVPInputClientImpl::isStarted()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_started;
}

// The lock is held from the check through the send, so stop cannot clear m_started between the
// two.
int32_t ZVPInputClientImpl::sendIfStarted(MDataCoding* message)
{
    NRecursiveLock lock(m_moduleMutex);
    if (!m_started)
        return kNResultNotReady;
    // The send's own result is not the caller's business once started.
    (void)m_sender.send(this, message);
    return kNResultOK;
}

int32_t ZVPInputClientImpl::sendMouse(
    uint32_t buttons, uint8_t flag, double time, double x, double y, double dx, double dy)
{
    ZVPInputMessageMouse message;
    message.m_time = time;
    message.m_x = x;
    message.m_y = y;
    message.m_buttons = buttons;
    message.m_flag = flag != 0;
    message.m_dx = dx;
    message.m_dy = dy;
    return sendIfStarted(&message);
}

// dx and dy widen to double in the message and are narrowed again when encoded, which loses
// nothing.
int32_t ZVPInputClientImpl::sendWheel(uint8_t flags, double time, double x, double y, float dx, float dy)
{
    ZVPInputMessageWheel message;
    message.m_time = time;
    message.m_x = x;
    message.m_y = y;
    message.m_dx = dx;
    message.m_dy = dy;
    message.m_flags = flags;
    return sendIfStarted(&message);
}

// Sets no characters, so the optional field 3 of the message is not written.
int32_t ZVPInputClientImpl::sendKeyboard(int32_t keysym, bool down, double time)
{
    ZVPInputMessageKeyboard message;
    message.m_time = time;
    message.m_keysym = keysym;
    message.m_down = down;
    return sendIfStarted(&message);
}

int32_t ZVPInputClientImpl::sendSetDisplay(uint32_t display)
{
    ZVPInputMessageSetDisplay message;
    message.m_display = display;
    return sendIfStarted(&message);
}

int32_t ZVPInputClientImpl::sendUnicode(NString* text, double time)
{
    ZVPInputMessageUnicode message;
    message.m_time = time;
    message.m_text = text;
    return sendIfStarted(&message);
}

int32_t ZVPInputClientImpl::sendShortcut(NString* name)
{
    ZVPInputMessageShortcut message;
    message.m_name = name;
    return sendIfStarted(&message);
}

int32_t ZVPInputClientImpl::sendTabletPoint(const NTabletPointEvent& event)
{
    // Held over both the check and the send, so that the capabilities tested are still in force
    // when the record goes out. supportsTabletPoint and sendIfStarted take the same lock again.
    NRecursiveLock lock(m_moduleMutex);
    if (!supportsTabletPoint())
        return kNResultNotReady;
    ZVPInputMessageTabletPoint message;
    message.m_event = event;
    return sendIfStarted(&message);
}

int32_t ZVPInputClientImpl::sendTabletProximity(const NTabletProximityEvent& event)
{
    NRecursiveLock lock(m_moduleMutex);
    if (!m_started || !m_serverCaps->acceptsType(kZVPInputTabletProximity))
        return kNResultNotReady;
    ZVPInputMessageTabletProximity message;
    message.m_event = event;
    return sendIfStarted(&message);
}

NSmartPtr<NArray> ZVPInputClientImpl::serverShortcuts()
{
    NRecursiveLock lock(m_moduleMutex);
    // New capabilities come in a new object, so an array handed out earlier is not refilled behind
    // the caller's back.
    return m_started ? m_serverCaps->m_shortcuts : nullptr;
}

bool ZVPInputClientImpl::supportsTabletPoint()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_started && m_serverCaps->acceptsType(kZVPInputTabletPoint);
}

bool ZVPInputClientImpl::hasServerCapability14()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_started && m_serverCaps->acceptsType(kZVPInputCapability14);
}

// Differs from serverFlag4 in that it answers false while the client is not started, whatever the
// flag says.
bool ZVPInputClientImpl::serverCapsFlag()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_started && m_serverCaps->m_flag4;
}

bool ZVPInputClientImpl::serverFlag1()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_serverCaps->m_flag1;
}

bool ZVPInputClientImpl::serverFlag4()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_serverCaps->m_flag4;
}

// Returns a copy made under the lock, so later capabilities do not alter it.
std::vector<int64_t> ZVPInputClientImpl::serverTypes()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_serverCaps->m_types;
}

// The session's seam: its times are uptimes, the wire's are calendar seconds, taken at the call.
int32_t ZVPInputClientImpl::sendPointer(
    uint32_t buttons, uint32_t flags, int64_t, double x, double y, double dx, double dy)
{
    // The flags shrink to one bit: 0 stays 0, while 4 and 6 both become 1.
    return sendMouse(buttons, flags != 0 ? 1 : 0, NDate::currentTime(), x, y, dx, dy);
}

// The caller's time is ignored in favour of the current one. The cast keeps the key's 32 bits,
// which the message holds as a signed number.
int32_t ZVPInputClientImpl::sendKey(uint32_t keysym, bool down, int64_t)
{
    return sendKeyboard(static_cast<int32_t>(keysym), down, NDate::currentTime());
}

int32_t ZVPInputClientImpl::setMainDisplayId(uint32_t displayId)
{
    return sendSetDisplay(displayId);
}

bool ZVPInputClientImpl::isControlAllowed()
{
    return isStarted();
}
