/*
 * Turns touch calls into touch PDUs on a dynamic virtual channel. touchBegin, touchUpdate and
 * touchEnd record a change in a fixed table of contacts and wake the thread in threadMain, which
 * builds a frame from the table and writes it. Incoming PDUs reach receive through the listener
 * and channel callbacks; the server's ready PDU is answered before the registered handlers run.
 * One recursive mutex guards the table, the channel pointer and the flags, and two condition
 * variables signal new changes and finished frames. Initialize starts the thread and Terminated
 * joins it.
 */
#include "rdp/channels/RDPEIPlugin.h"

#include <algorithm>
#include <chrono>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NSelector.h"
#include "rdp/core/utils.h"
#include "rdp/portability/wStream.h"

namespace {

constexpr const char* kTag = "RDPEI";
// Thirty bits: the four-byte form spends two bits of its first byte on the count of extra bytes,
// which leaves 6 + 24 for the value.
constexpr uint32_t kFourByteMax = (1u << 30) - 1;
constexpr size_t kHeaderSize = 6;

// Writes first, then the low extraBytes bytes of value, highest first. The caller has already
// packed the bits above those into first and reserved the space.
void writeBigEndian(wStream* s, uint8_t first, uint64_t value, int extraBytes)
{
    s->writeUInt8(first);
    for (int i = extraBytes - 1; i >= 0; --i)
        s->writeUInt8(uint8_t(value >> (8 * i)));
}

const char* flagName(uint32_t flag)
{
    switch (flag) {
    case CONTACT_FLAG_DOWN:
        return "CONTACT_FLAG_DOWN";
    case CONTACT_FLAG_UPDATE:
        return "CONTACT_FLAG_UPDATE";
    case CONTACT_FLAG_UP:
        return "CONTACT_FLAG_UP";
    case CONTACT_FLAG_INRANGE:
        return "CONTACT_FLAG_INRANGE";
    case CONTACT_FLAG_INCONTACT:
        return "CONTACT_FLAG_INCONTACT";
    default:
        return "CONTACT_FLAG_CANCELED";
    }
}

class RDPEIChannelCallback : public NObject, public ZVWTSVirtualChannelCallback {
    N_CLASS_NAME(RDPEIChannelCallback)
public:
    N_QUERY_INTERFACE(NObject, ZVWTSVirtualChannelCallback)
    RDPEIChannelCallback(RDPEIPlugin* plugin, ZVWTSVirtualChannel* channel)
        : m_plugin(plugin)
        , m_channel(channel)
    {
    }
    uint32_t OnDataReceived(uint32_t size, const uint8_t* data) override { return m_plugin->receive(data, size); }
    uint32_t OnOpen() override
    {
        m_plugin->channelOpened(m_channel);
        return 0;
    }
    uint32_t OnClose() override
    {
        m_plugin->channelClosed(m_channel);
        return 0;
    }

private:
    ~RDPEIChannelCallback() override = default;
    RDPEIPlugin* m_plugin; // not retained: the plug-in outlives its channels
    ZVWTSVirtualChannel* m_channel; // the channel holds this callback
};

class RDPEIListenerCallback : public NObject, public ZVWTSListenerCallback {
    N_CLASS_NAME(RDPEIListenerCallback)
public:
    N_QUERY_INTERFACE(NObject, ZVWTSListenerCallback)
    explicit RDPEIListenerCallback(RDPEIPlugin* plugin)
        : m_plugin(plugin)
    {
    }
    uint32_t OnNewChannelConnection(ZVWTSVirtualChannel* channel, const uint8_t*, int32_t*,
        NSmartPtr<ZVWTSVirtualChannelCallback>& callbackOut) override
    {
        // The callback keeps the channel pointer and hands it back on open and close, so that the
        // plug-in can tell one channel from another.
        callbackOut = nMake<RDPEIChannelCallback>(m_plugin, channel);
        return 0;
    }

private:
    ~RDPEIListenerCallback() override = default;
    RDPEIPlugin* m_plugin;
};

} // namespace

N_REGISTER_CLASS(RDPEIPlugin, ZVWTSPlugin)

bool rdpei_write_2byte_unsigned(wStream* s, uint32_t value)
{
    if (value > 0x7FFF || !s->reserveRemaining(2))
        return false;
    // The top bit marks the two-byte form. The one-byte form ends at 0x7E here, so 0x7F goes out
    // as 0x80 0x7F, and 300 (0x12C) as 0x81 0x2C.
    if (value < 0x7F)
        s->writeUInt8(uint8_t(value));
    else
        writeBigEndian(s, uint8_t(0x80 | value >> 8), value, 1);
    return true;
}

bool rdpei_write_2byte_signed(wStream* s, int32_t value)
{
    // Negating in 64 bits keeps INT32_MIN from overflowing; its magnitude of 2^31 is then refused
    // by the range check.
    const uint32_t magnitude = value < 0 ? uint32_t(-int64_t(value)) : uint32_t(value);
    if (magnitude > 0x3FFF || !s->reserveRemaining(2))
        return false;
    // Sign and magnitude are kept apart, with 0x40 as the sign bit: -5 is the single byte 0x45,
    // and -100 is 0xC0 0x64.
    const uint8_t sign = value < 0 ? 0x40 : 0;
    if (magnitude < 0x3F)
        s->writeUInt8(uint8_t(sign | magnitude));
    else
        writeBigEndian(s, uint8_t(0x80 | sign | magnitude >> 8), magnitude, 1);
    return true;
}

bool rdpei_write_4byte_unsigned(wStream* s, uint32_t value)
{
    if (value > kFourByteMax || !s->reserveRemaining(4))
        return false;
    // The top two bits hold the count of extra bytes, the smallest that fits the value. 1000
    // (0x3E8) exceeds 0x3F, so extra is 1 and the bytes are 0x43 0xE8.
    int extra = value <= 0x3F ? 0 : value <= 0x3FFF ? 1 : value <= 0x3FFFFF ? 2 : 3;
    writeBigEndian(s, uint8_t(extra << 6 | value >> (8 * extra)), value, extra);
    return true;
}

bool rdpei_write_4byte_signed(wStream* s, int32_t value)
{
    const uint32_t magnitude = value < 0 ? uint32_t(-int64_t(value)) : uint32_t(value);
    if (magnitude > 0x1FFFFFFF || !s->reserveRemaining(4))
        return false;
    const uint8_t sign = value < 0 ? 0x20 : 0;
    // The sign takes bit 0x20, so each size holds one bit less than in the unsigned form. For
    // -100, extra is 1 and the bytes are 0x60 0x64.
    int extra = magnitude <= 0x1F ? 0 : magnitude <= 0x1FFF ? 1 : magnitude < (1u << 21) ? 2 : 3;
    writeBigEndian(s, uint8_t(extra << 6 | sign | magnitude >> (8 * extra)), magnitude, extra);
    return true;
}

bool rdpei_write_8byte_unsigned(wStream* s, uint64_t value)
{
    if (value >= (uint64_t(1) << 53) || !s->reserveRemaining(8))
        return false;
    // The count takes the top three bits. 16000 (0x3E80) is above 2^13, so two bytes follow the
    // first: 0x40 0x3E 0x80.
    if (value <= 0x1F)
        s->writeUInt8(uint8_t(value));
    else if (value < (1u << 13))
        writeBigEndian(s, uint8_t(0x20 | value >> 8), value, 1);
    else if (value < (1u << 21))
        writeBigEndian(s, uint8_t(0x40 | value >> 16), value, 2);
    else
        // Past 21 bits the first byte carries only the count and every value byte follows it.
        for (int extra = 4; extra <= 7; ++extra)
            if (value < (uint64_t(1) << (8 * extra - 3)) || extra == 7) {
                // The limit is 2^29 for four bytes, 2^37 for five and 2^45 for six; seven take the
                // rest. 2^21 goes out as 0x80 0x00 0x20 0x00 0x00.
                writeBigEndian(s, uint8_t(extra << 5), value, extra);
                break;
            }
    return true;
}

// ---- client context ----

int32_t RDPEIClientContext::TouchBegin(uint32_t externalId, int32_t x, int32_t y)
{
    return m_plugin->touchBegin(externalId, x, y);
}

int32_t RDPEIClientContext::TouchUpdate(uint32_t externalId, int32_t x, int32_t y)
{
    return m_plugin->touchUpdate(externalId, x, y);
}

int32_t RDPEIClientContext::TouchEnd(uint32_t externalId, int32_t x, int32_t y)
{
    return m_plugin->touchEnd(externalId, x, y);
}

// ---- plug-in ----

RDPEIPlugin::RDPEIPlugin()
    : m_context(nMake<RDPEIClientContext>(this))
    , m_contacts(kMaxTouchContacts)
    , m_frame(kMaxTouchContacts)
    , m_clock(get_wall_clock_ms)
{
}

RDPEIPlugin::~RDPEIPlugin()
{
    // The thread works on a raw pointer to this object, so it has to be joined before the members
    // go away. After an earlier Terminated there is no thread left to join.
    Terminated();
}

NSmartPtr<NString> RDPEIPlugin::GetName()
{
    return NString::stringWithUTF8String(kRdpeiChannelName);
}

uint32_t RDPEIPlugin::Initialize(ZVWTSVirtualChannelManager* manager)
{
    std::lock_guard lock(m_mutex);
    m_listener = nMake<RDPEIListenerCallback>(this);
    const uint32_t r = manager->CreateListener(kRdpeiChannelName, 0, m_listener.get(), nullptr);
    // A second call makes a new listener but keeps the running thread.
    if (!m_thread) {
        m_stop = false;
        m_thread = NThread::threadWithSelector(
            NSelector::withFunction([this] { threadMain(); }).get(), "RDPEIPlugin", false);
        m_running = true;
        m_thread->start();
    }
    return r;
}

uint32_t RDPEIPlugin::Terminated()
{
    NSmartPtr<NThread> thread;
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        // Moving the thread out lets a repeated call find nothing to join. The join comes after
        // the lock is released, as threadMain needs the mutex to wake from its wait and leave.
        thread = std::move(m_thread);
        m_channel = nullptr;
    }
    m_condition.notify_all();
    if (thread)
        thread->join();
    std::lock_guard lock(m_mutex);
    // Releases callers still waiting in touchEnd or waitFramesSent for a frame that will not come.
    m_running = false;
    m_sentCondition.notify_all();
    return 0;
}

void RDPEIPlugin::addReadyHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    m_ready.push_back(std::move(handler));
}

void RDPEIPlugin::setClock(std::function<uint64_t()> clock)
{
    std::lock_guard lock(m_mutex);
    m_clock = std::move(clock);
}

bool RDPEIPlugin::waitFramesSent(double seconds)
{
    std::unique_lock lock(m_mutex);
    // Without a running thread the result is true at once. The wait gives up the mutex, which the
    // thread needs to send anything.
    return m_sentCondition.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
        return !m_running || (!m_building && std::none_of(m_contacts.begin(), m_contacts.end(), [](const Entry& e) {
            return e.dirty;
        }));
    });
}

void RDPEIPlugin::channelOpened(ZVWTSVirtualChannel* channel)
{
    std::lock_guard lock(m_mutex);
    m_channel = channel;
}

void RDPEIPlugin::channelClosed(ZVWTSVirtualChannel* channel)
{
    std::lock_guard lock(m_mutex);
    // A late close of an older channel must not drop the one opened after it.
    if (m_channel.get() == channel)
        m_channel = nullptr;
}

RDPEIPlugin::Entry* RDPEIPlugin::activeEntry(uint32_t externalId)
{
    // The table keeps its size after construction, so the pointer stays valid while touchEnd waits
    // with the mutex released.
    for (Entry& entry : m_contacts)
        if (entry.active && entry.externalId == externalId)
            return &entry;
    return nullptr;
}

void RDPEIPlugin::setContact(Entry& entry, int32_t x, int32_t y, uint32_t flags)
{
    Contact& contact = entry.data;
    // Starts from an empty record, so no optional field is carried over from an earlier change.
    // Callers hold m_mutex.
    contact = Contact {};
    contact.contactId = entry.contactId;
    contact.x = x;
    contact.y = y;
    contact.contactFlags = flags;
    for (uint32_t bit = 1; bit <= CONTACT_FLAG_CANCELED; bit <<= 1)
        if (flags & bit)
            NLog(kTag, this, kNLogDebug, "contact %d %s", int(entry.contactId), flagName(bit));
    entry.dirty = true;
    m_condition.notify_all();
}

int32_t RDPEIPlugin::touchBegin(uint32_t externalId, int32_t x, int32_t y)
{
    std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < m_contacts.size(); ++i) {
        Entry& entry = m_contacts[i];
        if (entry.active)
            continue;
        entry.active = true;
        // The slot index doubles as the contact id, so ids run from 0 to 9 and the id of an ended
        // contact is used again.
        entry.contactId = uint32_t(i);
        entry.externalId = externalId;
        entry.x = x;
        entry.y = y;
        setContact(entry, x, y, CONTACT_FLAG_DOWN | CONTACT_FLAG_INRANGE | CONTACT_FLAG_INCONTACT);
        return int32_t(i);
    }
    return -1;
}

int32_t RDPEIPlugin::touchUpdate(uint32_t externalId, int32_t x, int32_t y)
{
    std::lock_guard lock(m_mutex);
    Entry* entry = activeEntry(externalId);
    if (entry == nullptr)
        return -1;
    entry->x = x;
    entry->y = y;
    setContact(*entry, x, y, CONTACT_FLAG_UPDATE | CONTACT_FLAG_INRANGE | CONTACT_FLAG_INCONTACT);
    return int32_t(entry->contactId);
}

int32_t RDPEIPlugin::touchEnd(uint32_t externalId, int32_t x, int32_t y)
{
    std::unique_lock lock(m_mutex);
    Entry* entry = activeEntry(externalId);
    if (entry == nullptr)
        return -1;
    const int32_t id = int32_t(entry->contactId);
    if (entry->x != x || entry->y != y) {
        // The move goes out in a frame of its own, before the UP.
        touchUpdate(externalId, x, y);
        // touchUpdate has dropped its own hold on the recursive mutex by now, so the wait really
        // frees it for the thread. Without the wait, the UP below would overwrite the move before
        // buildFrame copied it.
        m_sentCondition.wait(lock, [&] { return !entry->dirty || !m_running; });
    }
    setContact(*entry, x, y, CONTACT_FLAG_UP);
    entry->active = false;
    entry->externalId = 0;
    return id;
}

void RDPEIPlugin::threadMain()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // The mutex is free only during this wait; a touch call made while a frame is built and
        // written blocks until that is done. Changes still pending when m_stop is seen are not
        // sent.
        m_condition.wait(lock, [&] {
            return m_stop || std::any_of(m_contacts.begin(), m_contacts.end(), [](const Entry& e) { return e.dirty; });
        });
        if (m_stop)
            break;
        m_building = true;
        buildFrame();
        if (m_frameCount != 0)
            sendFrame();
        m_building = false;
        m_sentCondition.notify_all();
    }
    m_building = false;
    m_sentCondition.notify_all();
}

void RDPEIPlugin::buildFrame()
{
    m_frameCount = 0;
    // A frame holds the active contacts, changed or not, and those just ended. A resting contact
    // turns from DOWN to UPDATE: with contact 0 down and still while contact 1 moves, the next
    // frame has UPDATE for both. m_frame has a slot for each entry, so the index stays in range.
    for (Entry& entry : m_contacts) {
        if (entry.dirty) {
            m_frame[m_frameCount++] = entry.data;
            entry.dirty = false;
        } else if (entry.active) {
            if (entry.data.contactFlags & CONTACT_FLAG_DOWN)
                entry.data.contactFlags = CONTACT_FLAG_UPDATE | CONTACT_FLAG_INRANGE | CONTACT_FLAG_INCONTACT;
            m_frame[m_frameCount++] = entry.data;
        }
    }
}

void RDPEIPlugin::sendFrame()
{
    const uint64_t now = m_clock ? m_clock() : get_wall_clock_ms();
    m_currentFrameTime = now;
    // A wall clock set back gives offset 0 rather than a wrapped one.
    m_frameOffset = m_framesSent && now > m_previousFrameTime ? now - m_previousFrameTime : 0;
    m_framesSent = true;
    // A contact takes at most 31 bytes (1 + 2 + 4 + 4 + 4 + 4 x 2 + 4 + 4) and the part before the
    // contacts 22, so this size is enough.
    auto s = nMake<wStream>(size_t(64) + m_frameCount * 32);
    s->seek(kHeaderSize);
    // Past the longest form (about 12 days) the time is clamped rather than left out.
    rdpei_write_4byte_unsigned(s.get(), uint32_t(std::min<uint64_t>(m_frameOffset, kFourByteMax)));
    rdpei_write_2byte_unsigned(s.get(), 1);
    rdpei_write_2byte_unsigned(s.get(), m_frameCount);
    // The same gap in microseconds: 16 ms gives 16000.
    rdpei_write_8byte_unsigned(s.get(), m_frameOffset * 1000);
    for (uint32_t i = 0; i < m_frameCount; ++i) {
        const Contact& contact = m_frame[i];
        if (!s->reserveRemaining(1))
            return;
        s->writeUInt8(uint8_t(contact.contactId));
        rdpei_write_2byte_unsigned(s.get(), contact.fieldsPresent | CONTACT_DATA_CONTACTRECT_PRESENT);
        rdpei_write_4byte_signed(s.get(), contact.x);
        rdpei_write_4byte_signed(s.get(), contact.y);
        rdpei_write_4byte_unsigned(s.get(), contact.contactFlags);
        // The rectangle reaches 2 beyond the point on each side. rdpei_write_2byte_signed writes
        // nothing for a value out of range, which would shift the fields after it, hence the
        // clamp: x = 16383 gives a right edge of 16383, not 16385.
        for (int32_t value : { contact.x - 2, contact.y - 2, contact.x + 2, contact.y + 2 })
            rdpei_write_2byte_signed(s.get(), std::clamp(value, -0x3FFF, 0x3FFF));
        if (contact.fieldsPresent & CONTACT_DATA_ORIENTATION_PRESENT)
            rdpei_write_4byte_unsigned(s.get(), contact.orientation);
        if (contact.fieldsPresent & CONTACT_DATA_PRESSURE_PRESENT)
            rdpei_write_4byte_unsigned(s.get(), contact.pressure);
    }
    // The length counts the header too. The position returns to the end afterwards, because write
    // takes it as the number of bytes to send.
    const size_t end = s->position();
    s->setPosition(0);
    s->writeUInt16(EVENTID_TOUCH);
    s->writeUInt32(uint32_t(end));
    s->setPosition(end);
    write(s.get());
    m_previousFrameTime = now;
    m_frameCount = 0;
}

uint32_t RDPEIPlugin::write(const wStream* s)
{
    // Writing goes through a local pointer, so a channelClosed on another thread cannot null it
    // halfway. With no channel open nothing is sent and the result is 1.
    NSmartPtr<ZVWTSVirtualChannel> channel;
    {
        std::lock_guard lock(m_mutex);
        channel = m_channel;
    }
    if (!channel)
        return 1;
    return channel->Write(uint32_t(s->position()), s->buffer(), nullptr);
}

uint32_t RDPEIPlugin::sendReady()
{
    auto s = nMake<wStream>(size_t(16));
    s->writeUInt16(EVENTID_CS_READY);
    // The length covers the whole PDU: 2 + 4 + 4 + 4 + 2.
    s->writeUInt32(16);
    s->writeUInt32(0x00000001); // show touch visuals
    s->writeUInt32(0x00010000);
    s->writeUInt16(kMaxTouchContacts);
    return write(s.get());
}

uint32_t RDPEIPlugin::receive(const uint8_t* data, uint32_t size)
{
    auto s = nMake<wStream>(const_cast<uint8_t*>(data), size, false);
    uint16_t eventId = 0;
    if (!s->tryReadUInt16(eventId) || !s->trySkip(4))
        return 0;
    switch (eventId) {
    case EVENTID_SC_READY: {
        uint32_t version = 0;
        // A PDU that ends before the version leaves it at 0 and is still answered.
        s->tryReadUInt32(version);
        NLog(kTag, this, kNLogDebug, "[MS-RDPEI] protocolVersion: 0x%08X\n", version);
        sendReady();
        std::vector<std::function<void()>> handlers;
        {
            std::lock_guard lock(m_mutex);
            // The handlers run from a copy with the mutex released, so a slow one does not hold up
            // the touch thread, and one that adds another handler does not disturb the loop.
            handlers = m_ready;
        }
        for (auto& handler : handlers)
            handler();
        break;
    }
    case EVENTID_SUSPEND_TOUCH:
        NLog(kTag, this, kNLogDebug, "recv_suspend_touch_pdu");
        break;
    case EVENTID_RESUME_TOUCH:
        NLog(kTag, this, kNLogDebug, "recv_resume_touch_pdu");
        break;
    default:
        break;
    }
    return 0;
}
