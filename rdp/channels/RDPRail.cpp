/*
 * Speaks the remote-application channel: railPlugin receives stream data and application events,
 * and rdpRailOrder turns them into records and PDUs. Server orders go from onReceive through
 * receivePdu to notifyApplication; application events go from onEvent through a send method to
 * svc_plugin_send. The first handshake, from the server or started by the client after a timeout,
 * sends the client's status and offers default system parameters to the application, whose
 * SET_SYSPARAMS event then triggers EXEC. The recursive m_mutex guards the shared state, because
 * these paths call back into locking methods.
 */
#include "rdp/channels/RDPRail.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NSelector.h"
#include "rdp/core/utils.h"
#include "rdp/portability/UnicodeConversion.h"
#include "rdp/portability/wStream.h"

namespace {

constexpr const char* kOrdersTag = "RDPRailOrders";
constexpr const char* kTag = "RDPRailChannel";
// Order type and order length, 16 bits each; the length on the wire includes these four bytes.
constexpr size_t kHeaderLength = 4;
constexpr uint32_t kClientBuild = 7600;
constexpr uint32_t kClientStatusFlags = 0x00000011; // local move/size allowed, resize margins supported
constexpr uint64_t kHandshakeWaitMs = 2000;

// UTF-16LE with its terminating zero counted; an empty text is no bytes at all.
std::string utf16Of(const std::string& text)
{
    if (text.empty())
        return {};
    char16_t* wide = nullptr;
    // Length -1 makes the conversion run through the terminating zero, so "ab" gives 3 units and 6
    // bytes. A failed conversion gives no units, and the result stays empty.
    const int units = multiByteToWideAlloc(65001, 0, text.c_str(), -1, &wide, 0);
    std::string out;
    for (int i = 0; i < units; ++i) {
        // Low byte first, whatever the byte order of the host.
        out += char(wide[i] & 0xFF);
        out += char(wide[i] >> 8);
    }
    std::free(wide);
    return out;
}

// A steady clock, so a change of the system time neither shortens nor prolongs the handshake wait.
uint64_t monotonicMs()
{
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Release callback of the events made in notifyApplication. The event type goes along because it
// tells which kind of record is being freed.
void freeRailEvent(RDP_EVENT* event)
{
    rail_free_cloned_order(event->eventType, event->userData);
    event->userData = nullptr;
}

} // namespace

const char* rail_order_name(uint16_t orderType)
{
    static const char* const kNames[]
        = { "", "Execute", "Activate", "System Parameters Update", "System Command", "Handshake", "Notify Event", "",
              "Window Move", "Local Move/Size", "Min Max Info", "Client Status", "System Menu", "Language Bar Info",
              "Get Application ID Request", "Get Application ID Response", "Execute Result" };
    // Folds the sparse order types into the table: the low four bits count as they are, and the
    // bits above add 2 for each 0x10. 0x0080 gives 16 + 0 = 16, Execute Result; 0x0013 gives 2 + 3
    // = 5, the same Handshake name as 0x0005.
    const unsigned index = ((orderType >> 3) & 0x1E) + (orderType & 0x0F);
    return index <= 16 ? kNames[index] : "Unknown";
}

// ---- orders ----

rdpRailOrder::rdpRailOrder(railPlugin* plugin, RailSettings settings)
    : m_plugin(plugin)
    , m_settings(std::move(settings))
{
}

rdpRailOrder::~rdpRailOrder()
{
    // The colour scheme is the one buffer sysparam owns; updateSysParams allocates it.
    rail_unicode_string_free(&sysparam.highContrast.colorScheme);
}

// Puts the header before a finished body. The body's write position is taken as its size, so
// callers pass the stream just as they left it after writing; a null body gives a bare header. The
// 4-byte handshake body, for example, goes out with length 8.
void rdpRailOrder::sendPdu(uint16_t orderType, wStream* body)
{
    const size_t bodyLength = body != nullptr ? body->position() : 0;
    auto s = nMake<wStream>(kHeaderLength + bodyLength);
    s->writeUInt16(orderType);
    s->writeUInt16(uint16_t(kHeaderLength + bodyLength));
    if (bodyLength != 0)
        s->writeBytes(body->buffer(), bodyLength);
    NLog(kOrdersTag, this, kNLogDebug, "Sending %s PDU, length:%d", rail_order_name(orderType),
        int(kHeaderLength + bodyLength));
    m_plugin->sendPdu(std::move(s));
}

void rdpRailOrder::sendHandshake()
{
    auto s = nMake<wStream>(size_t(4));
    s->writeUInt32(kClientBuild);
    sendPdu(RDP_RAIL_ORDER_HANDSHAKE, s.get());
}

void rdpRailOrder::sendClientStatus(uint32_t flags)
{
    auto s = nMake<wStream>(size_t(4));
    s->writeUInt32(flags);
    sendPdu(RDP_RAIL_ORDER_CLIENTSTATUS, s.get());
}

// Sends the program to start: flags, three byte lengths, then the three texts in the same order.
// The lengths are 16 bits wide, so a text over 0xFFFF bytes means nothing is sent.
void rdpRailOrder::sendExec()
{
    const std::string program = utf16Of(m_settings.program), dir = utf16Of(m_settings.workingDir),
                      args = utf16Of(m_settings.arguments);
    // A program of fewer than 2 characters or an application alias ("||name") is not a file to expand.
    const bool alias = m_settings.program.size() < 2 || m_settings.program.rfind("||", 0) == 0;
    // "||calc" gets 0x0008, while a path such as "C:\a.exe" gets 0x000C.
    execFlags = alias ? 0x0008 : 0x000C;
    if (program.size() > 0xFFFF || dir.size() > 0xFFFF || args.size() > 0xFFFF)
        return;
    auto s = nMake<wStream>(8 + program.size() + dir.size() + args.size());
    s->writeUInt16(execFlags);
    s->writeUInt16(uint16_t(program.size()));
    s->writeUInt16(uint16_t(dir.size()));
    s->writeUInt16(uint16_t(args.size()));
    s->writeBytes(program.data(), program.size());
    s->writeBytes(dir.data(), dir.size());
    s->writeBytes(args.data(), args.size());
    sendPdu(RDP_RAIL_ORDER_EXEC, s.get());
}

// Writes the parameter's number and then a value whose layout depends on that number. Only the
// field belonging to param is read from the record.
void rdpRailOrder::sendOneSysParam(uint32_t param, const RAIL_SYSPARAM_ORDER& p)
{
    const RAIL_UNICODE_STRING& scheme = p.highContrast.colorScheme;
    // The 16 bytes cover the fixed fields of the largest case, high contrast; the scheme's own
    // bytes come on top.
    auto s = nMake<wStream>(size_t(16) + scheme.length);
    s->writeUInt32(param);
    switch (param) {
    case SPI_SETHIGHCONTRAST:
        s->writeUInt32(p.highContrast.flags);
        s->writeUInt32(scheme.length + 2);
        rail_write_unicode_string(s.get(), &scheme);
        break;
    case RAIL_SPI_DISPLAYCHANGE:
        rail_write_rectangle_16(s.get(), &p.displayChange);
        break;
    case SPI_SETWORKAREA:
        rail_write_rectangle_16(s.get(), &p.workArea);
        break;
    case SPI_SETDRAGFULLWINDOWS:
        s->writeUInt8(p.dragFullWindows);
        break;
    case SPI_SETKEYBOARDPREF:
        s->writeUInt8(p.keyboardPref);
        break;
    case SPI_SETKEYBOARDCUES:
        s->writeUInt8(p.keyboardCues);
        break;
    case SPI_SETMOUSEBUTTONSWAP:
        s->writeUInt8(p.mouseButtonSwap);
        break;
    default:
        // A number without a layout here sends nothing; the stream begun above is simply dropped.
        return;
    }
    sendPdu(RDP_RAIL_ORDER_SYSPARAM, s.get());
}

// One PDU for each bit set in params, in the order of this table rather than of the bits. The mask
// 0x9F from processHandshake selects everything but the display change, which makes six PDUs with
// the work area last.
void rdpRailOrder::sendSysParams(const RAIL_SYSPARAM_ORDER& p)
{
    const std::pair<uint32_t, uint32_t> order[] = { { SPI_MASK_SET_HIGH_CONTRAST, SPI_SETHIGHCONTRAST },
        { SPI_MASK_SET_DISPLAY_CHANGE, RAIL_SPI_DISPLAYCHANGE },
        { SPI_MASK_SET_DRAG_FULL_WINDOWS, SPI_SETDRAGFULLWINDOWS }, { SPI_MASK_SET_KEYBOARD_PREF, SPI_SETKEYBOARDPREF },
        { SPI_MASK_SET_KEYBOARD_CUES, SPI_SETKEYBOARDCUES }, { SPI_MASK_SET_MOUSE_BUTTON_SWAP, SPI_SETMOUSEBUTTONSWAP },
        { SPI_MASK_SET_WORK_AREA, SPI_SETWORKAREA } };
    for (const auto& [bit, param] : order)
        if (p.params & bit)
            sendOneSysParam(param, p);
}

void rdpRailOrder::sendActivate(const RAIL_ACTIVATE_ORDER& order)
{
    auto s = nMake<wStream>(size_t(5));
    s->writeUInt32(order.windowId);
    s->writeUInt8(order.enabled ? 1 : 0);
    sendPdu(RDP_RAIL_ORDER_ACTIVATE, s.get());
}

void rdpRailOrder::sendSysMenu(const RAIL_SYSMENU_ORDER& order)
{
    auto s = nMake<wStream>(size_t(8));
    s->writeUInt32(order.windowId);
    // The cast keeps the bit pattern of a negative coordinate: -8 goes out as 0xFFF8.
    s->writeUInt16(uint16_t(order.left));
    s->writeUInt16(uint16_t(order.top));
    sendPdu(RDP_RAIL_ORDER_SYSMENU, s.get());
}

void rdpRailOrder::sendSysCommand(const RAIL_SYSCOMMAND_ORDER& order)
{
    auto s = nMake<wStream>(size_t(6));
    s->writeUInt32(order.windowId);
    s->writeUInt16(order.command);
    sendPdu(RDP_RAIL_ORDER_SYSCOMMAND, s.get());
}

void rdpRailOrder::sendNotifyEvent(const RAIL_NOTIFY_EVENT_ORDER& order)
{
    auto s = nMake<wStream>(size_t(12));
    s->writeUInt32(order.windowId);
    s->writeUInt32(order.notifyIconId);
    s->writeUInt32(order.message);
    sendPdu(RDP_RAIL_ORDER_NOTIFY_EVENT, s.get());
}

void rdpRailOrder::sendWindowMove(const RAIL_WINDOW_MOVE_ORDER& order)
{
    auto s = nMake<wStream>(size_t(12));
    s->writeUInt32(order.windowId);
    // The four edges follow the window id in exactly this order, 4 + 4 * 2 = 12 bytes in all.
    for (int16_t v : { order.left, order.top, order.right, order.bottom })
        s->writeUInt16(uint16_t(v));
    sendPdu(RDP_RAIL_ORDER_WINDOWMOVE, s.get());
}

void rdpRailOrder::sendGetAppIdRequest(const RAIL_GET_APPID_REQ_ORDER& order)
{
    auto s = nMake<wStream>(size_t(4));
    s->writeUInt32(order.windowId);
    sendPdu(RDP_RAIL_ORDER_GET_APPID_REQ, s.get());
}

void rdpRailOrder::sendLangBarInfo(const RAIL_LANGBAR_INFO_ORDER& order)
{
    auto s = nMake<wStream>(size_t(4));
    s->writeUInt32(order.languageBarStatus);
    sendPdu(RDP_RAIL_ORDER_LANGBARINFO, s.get());
}

// Answers the server or, when called from checkHandshakeTimeout with build 0, opens the exchange;
// the number is only logged. No program is started here: that waits for the application's
// SET_SYSPARAMS event.
void rdpRailOrder::processHandshake(uint32_t buildNumber)
{
    NLog(kOrdersTag, this, kNLogDebug, "server build %u", buildNumber);
    sendHandshake();
    sendClientStatus(kClientStatusFlags);
    // Must come before the reset below, which would otherwise lose the only pointer to the old
    // scheme.
    rail_unicode_string_free(&sysparam.highContrast.colorScheme);
    sysparam = RAIL_SYSPARAM_ORDER {};
    sysparam.params = 0x9F;
    sysparam.workArea = { 0, 0, 1024, 768 };
    sysparam.highContrast.flags = 0x7E;
    m_plugin->notifyApplication(RDP_EVENT_TYPE_RAIL_CHANNEL_GET_SYSPARAMS, &sysparam);
}

// Parses one order and passes its record to the application. The records live on this stack frame,
// which suffices because notifyApplication clones them. An order too short for its fields is
// dropped without an event.
void rdpRailOrder::receivePdu(wStream* whole)
{
    uint16_t orderType = 0, orderLength = 0;
    if (!whole->tryReadUInt16(orderType) || !whole->tryReadUInt16(orderLength))
        return;
    NLog(kOrdersTag, this, kNLogDebug, "Received %s PDU, length:%d", rail_order_name(orderType), int(orderLength));
    // Every length inside the order is read against the order's own bytes.
    if (orderLength < kHeaderLength || orderLength > whole->length())
        return;
    // The body starts after the header and ends where the order's length says: a length of 12
    // leaves 8 bytes to read, and anything after them in the stream is ignored.
    wStream body(whole->buffer() + kHeaderLength, orderLength - kHeaderLength, false);
    wStream* s = &body;
    switch (orderType) {
    case RDP_RAIL_ORDER_HANDSHAKE:
    case RDP_RAIL_ORDER_HANDSHAKE_EX: {
        uint32_t buildNumber = 0, flags = 0;
        if (!s->tryReadUInt32(buildNumber))
            return;
        if (orderType == RDP_RAIL_ORDER_HANDSHAKE_EX) {
            if (!s->tryReadUInt32(flags))
                return;
            // Noted even if the handshake itself has already been taken and gets no answer.
            m_plugin->setHandshakeEx();
        }
        // A server that answers the client's own opening is not answered again.
        if (m_plugin->takeServerHandshake())
            processHandshake(buildNumber);
        return;
    }
    case RDP_RAIL_ORDER_SYSPARAM: {
        // Zeroed first, so a parameter other than the two below still reaches the application with
        // its number and both flags 0.
        RAIL_SYSPARAM_ORDER server {};
        uint8_t value = 0;
        if (!s->tryReadUInt32(server.param) || !s->tryReadUInt8(value))
            return;
        if (server.param == SPI_SETSCREENSAVESECURE)
            server.screenSaverSecure = value != 0;
        else if (server.param == SPI_SETSCREENSAVEACTIVE)
            server.screenSaverActive = value != 0;
        m_plugin->notifyApplication(RDP_EVENT_TYPE_RAIL_CHANNEL_SERVER_SYSPARAM, &server);
        return;
    }
    case RDP_RAIL_ORDER_LOCALMOVESIZE: {
        RAIL_LOCALMOVESIZE_ORDER order {};
        uint16_t start = 0;
        // The start flag takes 16 bits on the wire but is a bool in the record, hence the detour
        // through a local.
        if (!s->tryReadFields(order.windowId, start, order.moveSizeType, order.posX, order.posY))
            return;
        order.isMoveSizeStart = start != 0;
        m_plugin->notifyApplication(RDP_EVENT_TYPE_RAIL_CHANNEL_SERVER_LOCALMOVESIZE, &order);
        return;
    }
    case RDP_RAIL_ORDER_MINMAXINFO: {
        RAIL_MINMAXINFO_ORDER o {};
        if (!s->tryReadFields(o.windowId, o.maxWidth, o.maxHeight, o.maxPosX, o.maxPosY, o.minTrackWidth,
                o.minTrackHeight, o.maxTrackWidth, o.maxTrackHeight))
            return;
        m_plugin->notifyApplication(RDP_EVENT_TYPE_RAIL_CHANNEL_SERVER_MINMAXINFO, &o);
        return;
    }
    case RDP_RAIL_ORDER_LANGBARINFO: {
        RAIL_LANGBAR_INFO_ORDER o {};
        if (!s->tryReadUInt32(o.languageBarStatus))
            return;
        m_plugin->notifyApplication(RDP_EVENT_TYPE_RAIL_CHANNEL_LANGBARINFO, &o);
        return;
    }
    case RDP_RAIL_ORDER_GET_APPID_RESP: {
        RAIL_GET_APPID_RESP_ORDER o {};
        if (!s->tryReadUInt32(o.windowId) || !s->tryReadBytes(o.applicationIdBuffer, 512))
            return;
        // The length is the full 512 bytes of the field, not that of the text in it. The string
        // points into o itself and is valid only as long as o is.
        o.applicationId.length = 512;
        o.applicationId.string = o.applicationIdBuffer;
        m_plugin->notifyApplication(RDP_EVENT_TYPE_RAIL_CHANNEL_APPID_RESP, &o);
        return;
    }
    case RDP_RAIL_ORDER_EXEC_RESULT: {
        RAIL_EXEC_RESULT_ORDER o {};
        // Flags, ExecResult, RawResult, then two bytes of padding before the file's length and bytes.
        if (!s->tryReadFields(o.flags, o.execResult, o.rawResult) || !s->trySkip(2)
            || !rail_read_unicode_string(s, &o.exeOrFile)) {
            // The record began zeroed, so this also holds when reading stopped before the string.
            rail_unicode_string_free(&o.exeOrFile);
            return;
        }
        m_plugin->notifyApplication(RDP_EVENT_TYPE_RAIL_CHANNEL_EXEC_RESULTS, &o);
        rail_unicode_string_free(&o.exeOrFile);
        return;
    }
    default:
        NLog(kOrdersTag, this, kNLogDebug, "Unknown RAIL PDU order reveived.");
        return;
    }
}

// ---- plug-in ----

railPlugin::railPlugin(RailSettings settings)
    : m_settings(std::move(settings))
    , m_clock(monotonicMs)
{
}

// The waiting thread uses a plain this pointer, so it has to be finished before the members go
// away.
railPlugin::~railPlugin()
{
    stopWaiting();
}

// Has to precede onConnected, which takes its start time from this clock and decides there whether
// to start the thread.
void railPlugin::setClock(std::function<uint64_t()> clock, bool withThread)
{
    std::lock_guard lock(m_mutex);
    m_clock = std::move(clock);
    m_withThread = withThread;
}

// Creates the order handler, without which events and received data are discarded, and starts the
// handshake wait. The thread cannot look at the state before this method releases the lock.
void railPlugin::onConnected()
{
    std::lock_guard lock(m_mutex);
    NLog(kTag, this, kNLogDebug, "connecting");
    m_order = std::make_unique<rdpRailOrder>(this, m_settings);
    m_connectedAt = m_clock();
    if (m_withThread && !m_waiter) {
        m_waiter = NThread::threadWithSelector(
            NSelector::withFunction([this] { waitForHandshake(); }).get(), "RDPRailHandshake", false);
        m_waiter->start();
    }
}

// Body of the waiting thread. It sleeps until the handshake is seen, a stop is requested or the
// time is up, and checks all three again after each wake-up, since a condition variable may also
// wake without cause.
void railPlugin::waitForHandshake()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_stopWaiting || m_handshakeSeen)
            return;
        const uint64_t elapsed = m_clock() - m_connectedAt;
        if (elapsed >= kHandshakeWaitMs)
            break;
        // Waits for the rest of the time plus 1 ms to make up for rounding: after 1500 ms that is
        // 501. The wait gives up one level of the recursive lock, so the mutex must be held just
        // once here.
        m_condition.wait_for(lock, std::chrono::milliseconds(kHandshakeWaitMs - elapsed + 1));
    }
    checkHandshakeTimeout();
}

// Test and set under one lock, so that of the server's handshake and the client's timeout just one
// leads to processHandshake. The notification lets the waiting thread end early.
bool railPlugin::takeServerHandshake()
{
    std::lock_guard lock(m_mutex);
    if (m_handshakeSeen)
        return false;
    m_handshakeSeen = true;
    m_condition.notify_all();
    return true;
}

void railPlugin::checkHandshakeTimeout()
{
    std::lock_guard lock(m_mutex);
    if (m_handshakeSeen || !m_order || m_clock() - m_connectedAt < kHandshakeWaitMs)
        return;
    // Some servers (xrdp's chansrv) wait for the client: it opens, and goes on as after a server handshake.
    NLog(kTag, this, kNLogDebug, "no server handshake: the client starts");
    // Set before sending, so that the server's reply to this opening finds the handshake already
    // taken.
    m_handshakeSeen = true;
    m_order->processHandshake(0);
}

// Can be called repeatedly: the thread is moved out under the lock, so only one caller gets to
// join it.
void railPlugin::stopWaiting()
{
    NSmartPtr<NThread> waiter;
    {
        std::lock_guard lock(m_mutex);
        m_stopWaiting = true;
        waiter = std::move(m_waiter);
    }
    m_condition.notify_all();
    // Joined after the lock is released, because the thread needs m_mutex to wake up and leave;
    // holding it here would deadlock. A thread cannot join itself, hence the comparison.
    if (waiter && waiter != NThread::currentThread())
        waiter->join();
}

// Data that arrives before onConnected, or is too short for a header, is ignored. The lock stays
// held while the order is handled, including the replies it causes.
void railPlugin::onReceive(NSmartPtr<wStream> stream)
{
    std::lock_guard lock(m_mutex);
    if (!m_order || !stream)
        return;
    if (stream->remainingLength() < kHeaderLength)
        return;
    m_order->receivePdu(stream.get());
}

// Takes over the event and frees it on every path. The event type alone decides which record type
// userData is cast to, so a sender must pair them correctly; a null record sends nothing, except
// that SET_SYSPARAMS still starts the program.
void railPlugin::onEvent(RDP_EVENT* event)
{
    std::unique_lock lock(m_mutex);
    if (!m_order || event->eventClass != RDP_EVENT_CLASS_RAIL) {
        rdp_channel_event_free(event);
        return;
    }
    const void* record = event->userData;
    switch (event->eventType) {
    case RDP_EVENT_TYPE_RAIL_CLIENT_SET_SYSPARAMS:
        // Starting the program: the system parameters of the record, then EXEC.
        if (record != nullptr)
            updateSysParams(*static_cast<const RAIL_SYSPARAM_ORDER*>(record));
        m_order->sendExec();
        break;
    case RDP_EVENT_TYPE_RAIL_CLIENT_EXEC_REMOTE_APP:
        // Only logged; the program is started by the SET_SYSPARAMS event above.
        NLog(kTag, this, kNLogDebug, "rail_recv_exec_remote_app_event");
        break;
    case RDP_EVENT_TYPE_RAIL_CLIENT_ACTIVATE:
        if (record != nullptr)
            m_order->sendActivate(*static_cast<const RAIL_ACTIVATE_ORDER*>(record));
        break;
    case RDP_EVENT_TYPE_RAIL_CLIENT_SYSMENU:
        if (record != nullptr)
            m_order->sendSysMenu(*static_cast<const RAIL_SYSMENU_ORDER*>(record));
        break;
    case RDP_EVENT_TYPE_RAIL_CLIENT_SYSCOMMAND:
        if (record != nullptr)
            m_order->sendSysCommand(*static_cast<const RAIL_SYSCOMMAND_ORDER*>(record));
        break;
    case RDP_EVENT_TYPE_RAIL_CLIENT_NOTIFY_EVENT:
        if (record != nullptr)
            m_order->sendNotifyEvent(*static_cast<const RAIL_NOTIFY_EVENT_ORDER*>(record));
        break;
    case RDP_EVENT_TYPE_RAIL_CLIENT_WINDOW_MOVE:
        if (record != nullptr)
            m_order->sendWindowMove(*static_cast<const RAIL_WINDOW_MOVE_ORDER*>(record));
        break;
    case RDP_EVENT_TYPE_RAIL_CLIENT_APPID_REQ:
        if (record != nullptr)
            m_order->sendGetAppIdRequest(*static_cast<const RAIL_GET_APPID_REQ_ORDER*>(record));
        break;
    case RDP_EVENT_TYPE_RAIL_CLIENT_LANGBARINFO:
        if (record != nullptr)
            m_order->sendLangBarInfo(*static_cast<const RAIL_LANGBAR_INFO_ORDER*>(record));
        break;
    default:
        break;
    }
    // The record belongs to the event, so the event is freed only after the sends; its release
    // callback then runs without the lock.
    lock.unlock();
    rdp_channel_event_free(event);
}

void railPlugin::onTerminated()
{
    stopWaiting();
}

// Keeps a deep copy of the record in the order handler and sends the parameters its mask selects.
// The lock is taken a second time when the call comes from onEvent.
void railPlugin::updateSysParams(const RAIL_SYSPARAM_ORDER& p)
{
    std::lock_guard lock(m_mutex);
    if (!m_order)
        return;
    RAIL_SYSPARAM_ORDER& mine = m_order->sysparam;
    // Given the handler's own record, copying would first free the very scheme it is about to
    // read; that record is just sent.
    if (&mine != &p) {
        rail_unicode_string_free(&mine.highContrast.colorScheme);
        mine = p;
        // The assignment also copied the caller's string pointer. Clearing it keeps two records
        // from owning one buffer, and leaves an empty scheme when there is nothing to copy.
        mine.highContrast.colorScheme = {};
        const RAIL_UNICODE_STRING& scheme = p.highContrast.colorScheme;
        if (scheme.length != 0 && scheme.string != nullptr) {
            rail_unicode_string_alloc(&mine.highContrast.colorScheme, scheme.length);
            std::memcpy(mine.highContrast.colorScheme.string, scheme.string, scheme.length);
        }
    }
    m_order->sendSysParams(mine);
}

// The caller keeps its record. The clone belongs to the event once that exists, and freeRailEvent
// releases it; if no event can be made, it is freed here. A record that cannot be cloned sends no
// event.
void railPlugin::notifyApplication(uint16_t eventType, const void* record)
{
    void* copy = rail_clone_order(eventType, record);
    if (copy == nullptr)
        return;
    RDP_EVENT* event = rdp_channel_event_new(RDP_EVENT_CLASS_RAIL, eventType, freeRailEvent, copy);
    if (event == nullptr) {
        rail_free_cloned_order(eventType, copy);
        return;
    }
    svc_plugin_send_event(this, event);
}

// Hands the stream over, header included; the caller must not use it afterwards.
void railPlugin::sendPdu(NSmartPtr<wStream> stream)
{
    svc_plugin_send(this, std::move(stream));
}
