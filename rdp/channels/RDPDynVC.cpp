/*
 * Server PDUs enter at processPDU, which splits the header byte and passes the rest to a handler
 * for the command; the handlers work through RDPDVCMan, which finds a channel by id and calls its
 * callback. Writes run the other way, from a channel's Write through the manager to
 * RDPDynVC::writeData and the virtual send. Plug-ins are registered before start, which hands them
 * the manager so that they can create the listeners that a later CREATE is matched against by
 * name. Manager and channels hold references to one another, and the manager keeps a plain pointer
 * to its handler, so terminate has to run to undo both.
 */
#include "rdp/channels/RDPDynVC.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CvShared/core/NLogger.h"
#include "rdp/channels/RDPChanMan.h"
#include "rdp/channels/RDPSVCPlugin.h"
#include "rdp/core/freerdp.h"

namespace {

constexpr const char* kManTag = "RDPDVCMan";
constexpr const char* kTag = "RDPDynVC";
// Compressed data (commands 6 and 7) belongs to version 3, which is never answered.
constexpr uint16_t kHighestVersion = 2;
// Reassembly storage up to this size is reserved at once and kept between messages.
constexpr uint32_t kKeptBuffer = 8u << 20;

// Reads a field whose width the header gave as a two-bit code. False means that the PDU ended too
// early, and value is then left as it was.
bool readValue(wStream* s, uint8_t code, uint32_t& value)
{
    switch (code) {
    case 0: {
        uint8_t v = 0;
        if (!s->tryReadUInt8(v))
            return false;
        value = v;
        return true;
    }
    case 1: {
        uint16_t v = 0;
        if (!s->tryReadUInt16(v))
            return false;
        value = v;
        return true;
    }
    // Codes 2 and 3 are both read as four bytes, in step with the last case of writeValue and
    // drdynvc_code_width.
    default:
        return s->tryReadUInt32(value);
    }
}

// The code must fit the value, as the casts cut off higher bits: 300 written with code 0 would
// become 44. Callers take it from drdynvc_value_code.
void writeValue(wStream* s, uint8_t code, uint32_t value)
{
    if (code == 0)
        s->writeUInt8(uint8_t(value));
    else if (code == 1)
        s->writeUInt16(uint16_t(value));
    else
        s->writeUInt32(value);
}

} // namespace

// Picks the narrowest width: 255 gives 0, 256 and 65535 give 1, 65536 gives 2.
uint8_t drdynvc_value_code(uint32_t value)
{
    return value < 256 ? 0 : value < 65536 ? 1 : 2;
}

size_t drdynvc_code_width(uint8_t code)
{
    return code == 0 ? 1 : code == 1 ? 2 : 4;
}

// ---- channel ----

RDPDVCManChannel::RDPDVCManChannel(RDPDVCMan* manager, uint32_t channelId)
    : m_manager(manager)
    , m_channelId(channelId)
{
}

RDPDVCManChannel::~RDPDVCManChannel()
{
    closed();
}

// Reached from the manager when a channel leaves its list and again from the destructor. The flag
// is set before OnClose runs, so neither the second call nor a call made from within OnClose tells
// the callback twice.
void RDPDVCManChannel::closed()
{
    if (m_closed)
        return;
    m_closed = true;
    if (m_callback)
        m_callback->OnClose();
    m_buffer = {};
    m_reassembling = false;
    m_callback = nullptr;
}

// The manager reference is cleared once the channel is out of the list, so a plug-in that still
// holds the channel gets 1 here and nothing is sent.
uint32_t RDPDVCManChannel::Write(uint32_t size, const uint8_t* data, void*)
{
    return m_manager ? m_manager->writeData(m_channelId, data, size) : 1;
}

// Only logs. The real closing is done by RDPDVCMan::closeChannel, which calls this and then
// closed(), so a plug-in calling Close leaves the channel open.
uint32_t RDPDVCManChannel::Close()
{
    NLog(kManTag, this, kNLogDebug, "id=%d", int(m_channelId));
    return 1;
}

// ---- manager ----

RDPDVCMan::RDPDVCMan(RDPDynVC* owner)
    : m_owner(owner)
    , m_pluginNames(NMutableArray::array())
    , m_plugins(NMutableArray::array())
{
    m_listeners.reserve(8);
    NLog(kManTag, this, kNLogDebug, "created");
}

// Listed channels hold a reference to the manager, so this runs only after they have gone.
// Listeners live until here, which keeps the pointers given out by CreateListener valid for the
// manager's lifetime. The name comes from strdup and therefore goes back through free, not delete.
RDPDVCMan::~RDPDVCMan()
{
    terminate();
    for (ZVWTSListener* listener : m_listeners) {
        std::free(listener->name);
        delete listener;
    }
    NLog(kManTag, this, kNLogDebug, "dtor");
}

// The callback must outlive its use by createChannel, since no reference is taken. Names may
// repeat; createChannel then picks the listener added first.
uint32_t RDPDVCMan::CreateListener(
    const char* name, uint32_t flags, ZVWTSListenerCallback* listenerCallback, ZVWTSListener** listenerOut)
{
    std::lock_guard lock(m_mutex);
    NLog(kManTag, this, kNLogDebug, "CreateListener %d.%s.", int(m_listeners.size()), name != nullptr ? name : "");
    auto* listener = new ZVWTSListener { this, strdup(name != nullptr ? name : ""), flags, listenerCallback };
    m_listeners.push_back(listener);
    if (listenerOut != nullptr)
        *listenerOut = listener;
    return 0;
}

// Takes over the event: after terminate there is no owner to pass it to, so it is freed here and
// the caller gets 1. The lock covers only the reading of the owner, not the push.
uint32_t RDPDVCMan::PushEvent(RDP_EVENT* event)
{
    RDPDynVC* owner = nullptr;
    {
        std::lock_guard lock(m_mutex);
        owner = m_owner;
    }
    if (owner == nullptr) {
        rdp_channel_event_free(event);
        return 1;
    }
    return owner->pushEvent(event);
}

// Returns a counted reference, so that the channel stays alive after the lock is released even if
// another thread removes it from the list.
NSmartPtr<RDPDVCManChannel> RDPDVCMan::findChannel(uint32_t id) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& channel : m_channels)
        if (channel->GetChannelId() == id)
            return channel;
    return nullptr;
}

NSmartPtr<ZVWTSVirtualChannel> RDPDVCMan::FindChannelById(uint32_t id)
{
    return NSmartPtr<ZVWTSVirtualChannel>(findChannel(id).get());
}

void RDPDVCMan::addPlugin(ZVWTSPlugin* plugin)
{
    std::lock_guard lock(m_mutex);
    NLog(kManTag, this, kNLogDebug, "num_plugins %d", int(m_plugins->count()));
    NSmartPtr<NString> name = plugin->GetName();
    // A plug-in without a name is entered as an empty string, which keeps the names and the
    // plug-ins at matching indexes.
    m_pluginNames->addObject(name ? name.get() : NString::stringWithUTF8String("").get());
    m_plugins->addObject(plugin->object());
}

// Works on a copy of the list, so Initialize runs without the lock and can call back into the
// manager, for instance to create listeners or add plug-ins, without disturbing the loop.
void RDPDVCMan::initializePlugins()
{
    NSmartPtr<NArray> plugins;
    {
        std::lock_guard lock(m_mutex);
        plugins = NArray::arrayWithArray(m_plugins.get());
    }
    for (uint64_t i = 0; i < plugins->count(); ++i)
        if (NSmartPtr<ZVWTSPlugin> plugin = plugins->objectAtIndex(i).as<ZVWTSPlugin>())
            plugin->Initialize(this);
}

NSmartPtr<NArray> RDPDVCMan::pluginNames() const
{
    std::lock_guard lock(m_mutex);
    return NArray::arrayWithArray(m_pluginNames.get());
}

size_t RDPDVCMan::channelCount() const
{
    std::lock_guard lock(m_mutex);
    return m_channels.size();
}

// The listener is looked up under the lock but asked without it. The channel enters the list only
// after the listener has accepted, so findChannel doesn't see it during OnNewChannelConnection.
uint32_t RDPDVCMan::createChannel(uint32_t id, const char* name)
{
    NLog(kManTag, this, kNLogDebug, "attempting to create channel %d - %s", int(id), name);
    ZVWTSListenerCallback* listener = nullptr;
    const char* listenerName = "";
    {
        std::lock_guard lock(m_mutex);
        if (m_terminated)
            return 1;
        for (ZVWTSListener* candidate : m_listeners)
            if (std::strcmp(candidate->name, name) == 0) {
                listener = candidate->callback;
                listenerName = candidate->name;
                break;
            }
    }
    if (listener == nullptr)
        return 1;
    auto channel = nMake<RDPDVCManChannel>(this, id);
    // Starts as accepted, so a listener only has to touch it to refuse. Acceptance takes all
    // three: a zero result, accept still 1 and a callback.
    int32_t accept = 1;
    NSmartPtr<ZVWTSVirtualChannelCallback> callback;
    if (listener->OnNewChannelConnection(channel.get(), nullptr, &accept, callback) != 0 || accept != 1 || !callback) {
        NLog(kManTag, this, kNLogWarn, "channel rejected by plugin");
        channel->m_closed = true; // no callback to tell
        // Drops the reference to the manager, so that a plug-in that kept the rejected channel
        // can't write through it.
        channel->m_manager = nullptr;
        return 1;
    }
    NLog(kManTag, this, kNLogDebug, "listener %s created new channel %d", listenerName, int(id));
    channel->m_callback = callback;
    std::lock_guard lock(m_mutex);
    // A second CREATE of an id in use replaces the old channel, which the server has forgotten.
    for (auto it = m_channels.begin(); it != m_channels.end(); ++it)
        if ((*it)->GetChannelId() == id) {
            // This reference keeps the old channel alive past the erase, which may drop the last
            // other one, until closed() has run.
            NSmartPtr<RDPDVCManChannel> old = *it;
            m_channels.erase(it);
            old->closed();
            old->m_manager = nullptr;
            break;
        }
    m_channels.push_back(channel);
    return 0;
}

uint32_t RDPDVCMan::openChannel(uint32_t id)
{
    NSmartPtr<RDPDVCManChannel> channel = findChannel(id);
    // The copied reference keeps the callback alive while OnOpen runs, even if the channel is
    // closed meanwhile. A channel that is unknown or already closed gives 1.
    NSmartPtr<ZVWTSVirtualChannelCallback> callback = channel ? channel->m_callback : nullptr;
    const uint32_t r = callback ? callback->OnOpen() : 1;
    NLog(kManTag, this, kNLogDebug, r == 0 ? "channel opened" : "channel not opened");
    return r;
}

// Prepares the channel for the fragments that receiveData will append. A message still unfinished
// on this channel is dropped.
uint32_t RDPDVCMan::startDataFirst(uint32_t id, uint32_t length)
{
    NSmartPtr<RDPDVCManChannel> channel = findChannel(id);
    if (!channel) {
        NLog(kManTag, this, kNLogWarn, "ChannelId %d not found!", int(id));
        return 1;
    }
    std::lock_guard lock(m_mutex);
    channel->m_buffer.clear();
    channel->m_reassembling = false;
    // A length of exactly 64 MiB (67108864) still passes; one byte more is refused.
    if (length > kDrdynvcMaxMessage) {
        channel->m_buffer = {};
        NLog(kManTag, this, kNLogWarn, "message of %u bytes refused", length);
        return 1;
    }
    // Beyond a few megabytes the storage grows as the data comes, so that a length announced and never sent costs
    // little.
    channel->m_buffer.reserve(std::min<uint32_t>(length, kKeptBuffer));
    channel->m_declared = length;
    channel->m_reassembling = true;
    return 0;
}

// Outside a reassembly, the PDU is a whole message and goes to the callback straight from the
// PDU's memory, without a copy. Otherwise the bytes are collected until the declared length is
// reached: with 3000 declared, a first part of 1596 returns 0 and a second of 1404 delivers all
// 3000. Data for an unknown channel is logged and ignored with 0, so it doesn't become an error of
// the session.
uint32_t RDPDVCMan::receiveData(uint32_t id, const uint8_t* data, uint32_t count)
{
    std::unique_lock lock(m_mutex);
    RDPDVCManChannel* channel = nullptr;
    for (const auto& candidate : m_channels)
        if (candidate->GetChannelId() == id) {
            channel = candidate.get();
            break;
        }
    if (channel == nullptr) {
        lock.unlock();
        NLog(kManTag, this, kNLogWarn, "ChannelId %d not found!", int(id));
        return 0;
    }
    if (!channel->m_reassembling) {
        NSmartPtr<ZVWTSVirtualChannelCallback> callback = channel->m_callback;
        lock.unlock();
        return callback ? callback->OnDataReceived(count, data) : 0;
    }
    std::vector<uint8_t>& buffer = channel->m_buffer;
    // Checked before the insert, so the buffer never grows beyond the declared length. The whole
    // message is dropped, not just the excess.
    if (buffer.size() + count > channel->m_declared) {
        NLog(kManTag, this, kNLogWarn, "data exceeding declared length!");
        buffer = {};
        channel->m_reassembling = false;
        return 1;
    }
    buffer.insert(buffer.end(), data, data + count);
    if (buffer.size() < channel->m_declared)
        return 0;
    channel->m_reassembling = false;
    // The callback may cause the channel to be closed. Without this reference, the channel and the
    // buffer that is used after the call could be gone by then.
    NSmartPtr<RDPDVCManChannel> keep(channel);
    NSmartPtr<ZVWTSVirtualChannelCallback> callback = channel->m_callback;
    lock.unlock();
    // Only the thread that delivers server PDUs touches the reassembly buffer, so it is read here without the lock
    // and kept for the next message unless it is a large one.
    const uint32_t r = callback ? callback->OnDataReceived(uint32_t(buffer.size()), buffer.data()) : 0;
    buffer.clear();
    if (buffer.capacity() > kKeptBuffer)
        buffer = {};
    return r;
}

// The channel leaves the list under the lock, but OnClose runs after its release. By then a lookup
// of the id no longer finds it.
bool RDPDVCMan::closeChannel(uint32_t id)
{
    NSmartPtr<RDPDVCManChannel> channel;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_channels.begin(); it != m_channels.end(); ++it)
            if ((*it)->GetChannelId() == id) {
                channel = *it;
                m_channels.erase(it);
                break;
            }
    }
    if (!channel) {
        NLog(kManTag, this, kNLogWarn, "ChannelId %d not found!", int(id));
        return false;
    }
    NLog(kManTag, this, kNLogDebug, "RDPDVCMan_close_channel: channel %d closed", int(id));
    channel->Close();
    channel->closed();
    channel->m_manager = nullptr;
    return true;
}

void RDPDVCMan::terminate()
{
    std::vector<NSmartPtr<RDPDVCManChannel>> channels;
    NSmartPtr<NArray> plugins;
    {
        std::lock_guard lock(m_mutex);
        if (m_terminated)
            return;
        m_terminated = true;
        // Cleared before any OnClose runs, so a write made from there fails with 1 instead of
        // reaching a handler that may be in its destructor.
        m_owner = nullptr;
        channels.swap(m_channels);
        plugins = NArray::arrayWithArray(m_plugins.get());
    }
    for (auto& channel : channels) {
        channel->closed();
        // Breaks the cycle between manager and channel; otherwise a channel still held by a
        // plug-in would keep the manager alive.
        channel->m_manager = nullptr;
    }
    channels.clear();
    for (uint64_t i = 0; i < plugins->count(); ++i)
        if (NSmartPtr<ZVWTSPlugin> plugin = plugins->objectAtIndex(i).as<ZVWTSPlugin>())
            plugin->Terminated();
}

// The lock is held across the owner's call, so terminate can't clear the owner in the middle of a
// write. RDPDynVC::writeData takes the same mutex again, which is why it has to be recursive.
uint32_t RDPDVCMan::writeData(uint32_t channelId, const uint8_t* data, uint32_t size)
{
    std::lock_guard lock(m_mutex);
    return m_owner != nullptr ? m_owner->writeData(channelId, data, size) : 1;
}

// ---- protocol handler ----

RDPDynVC::RDPDynVC(RDPSVCPlugin* host, rdpContext* context)
    : m_context(context)
{
    plugin = host;
    m_manager = nMake<RDPDVCMan>(this);
    NLog(kTag, this, kNLogDebug, "created");
}

RDPDynVC::~RDPDynVC()
{
    NLog(kTag, this, kNLogDebug, "dtor");
    // The manager may outlive this object through references held elsewhere; terminate clears its
    // plain pointer back to here.
    terminate();
}

void RDPDynVC::terminate()
{
    if (m_manager)
        m_manager->terminate();
}

// Accepts a null list and skips objects that aren't plug-ins. Call it before start, which
// initializes just the plug-ins known at that moment.
void RDPDynVC::registerPlugins(NArray* plugins)
{
    for (uint64_t i = 0; plugins != nullptr && i < plugins->count(); ++i)
        if (NSmartPtr<ZVWTSPlugin> candidate = plugins->objectAtIndex(i).as<ZVWTSPlugin>())
            m_manager->addPlugin(candidate.get());
}

void RDPDynVC::start()
{
    NLog(kTag, this, kNLogDebug, "connecting");
    m_manager->initializePlugins();
}

int32_t RDPDynVC::send(NSmartPtr<wStream> stream)
{
    return plugin != nullptr ? svc_plugin_send(plugin, std::move(stream)) : CHANNEL_RC_NOT_CONNECTED;
}

// Virtual like send, so a subclass can replace the transport. Without a host the event is freed
// here, because the caller has given it up.
int32_t RDPDynVC::sendEvent(RDP_EVENT* event)
{
    if (plugin == nullptr) {
        rdp_channel_event_free(event);
        return CHANNEL_RC_NOT_CONNECTED;
    }
    return svc_plugin_send_event(plugin, event);
}

uint32_t RDPDynVC::pushEvent(RDP_EVENT* event)
{
    // Read before sending, because the event may no longer exist after sendEvent and the log lines
    // still need its type.
    const int type = event != nullptr ? int(event->eventType) : -1;
    const int32_t error = sendEvent(event);
    if (error == 0) {
        NLog(kTag, this, kNLogDebug, "event_type %d pushed.", type);
        return 0;
    }
    NLog(kTag, this, kNLogWarn, "event_type %d push failed.", type);
    std::fprintf(stderr, "Warning %s (%d): pVirtualChannelEventPush failed %d\n", "pushEvent", __LINE__, int(error));
    return 1;
}

uint32_t RDPDynVC::writeData(uint32_t channelId, const uint8_t* data, uint32_t size)
{
    std::lock_guard lock(m_manager->mutex());
    const uint8_t idCode = drdynvc_value_code(channelId);
    const size_t idWidth = drdynvc_code_width(idCode);
    size_t offset = 0;
    bool first = true;
    // The test on first makes an empty message go out as one DATA PDU without payload.
    while (first || offset < size) {
        // Every byte up to the position is written below: the storage needs no zeroing.
        auto s = nMake<wStream>(std::malloc(kDrdynvcChunkSize), kDrdynvcChunkSize, true);
        if (s->buffer() == nullptr)
            return 1;
        size_t room = kDrdynvcChunkSize - 1 - idWidth;
        // With a one-byte id, up to 1598 bytes fit into a single DATA PDU. A message of 1599
        // starts with DATA_FIRST, header 0x24: its two-byte length leaves room for 1596 bytes, and
        // the other 3 follow in a DATA PDU.
        if (first && 1 + idWidth + size > kDrdynvcChunkSize) {
            const uint8_t lengthCode = drdynvc_value_code(size);
            s->writeUInt8(uint8_t(DRDYNVC_DATA_FIRST << 4 | lengthCode << 2 | idCode));
            writeValue(s.get(), idCode, channelId);
            writeValue(s.get(), lengthCode, size);
            room -= drdynvc_code_width(lengthCode);
        } else {
            s->writeUInt8(uint8_t(DRDYNVC_DATA << 4 | idCode));
            writeValue(s.get(), idCode, channelId);
        }
        const size_t n = std::min(room, size_t(size) - offset);
        if (n != 0)
            s->writeBytes(data + offset, n);
        offset += n;
        first = false;
        // Stops at the first failure. Fragments already sent stay sent, so 1 doesn't mean that the
        // server received nothing.
        if (const int32_t error = send(std::move(s)); error != 0) {
            std::fprintf(stderr, "Warning %s (%d): VirtualChannelWrite failed %d\n", "writeData", __LINE__, int(error));
            return 1;
        }
    }
    return 0;
}

void RDPDynVC::processPDU(NSmartPtr<wStream> stream)
{
    if (!stream)
        return;
    wStream* s = stream.get();
    uint8_t header = 0;
    // Reset first, so that an empty PDU, which returns just below, doesn't leave the result of an
    // earlier one standing.
    m_lastResult = 0;
    if (!s->tryReadUInt8(header))
        return;
    // For example, 0x24 splits into command 2 (DATA_FIRST), sp 1 and cbChId 0: a two-byte length
    // and a one-byte channel id.
    const uint8_t cmd = header >> 4, sp = (header >> 2) & 3, cbChId = header & 3;
    uint32_t result = 0;
    switch (cmd) {
    case DRDYNVC_CAPABILITY:
        result = processCapabilityRequest(s);
        break;
    case DRDYNVC_CREATE:
        result = processCreateRequest(s, cbChId);
        break;
    case DRDYNVC_DATA_FIRST:
        result = processDataFirst(s, cbChId, sp);
        break;
    case DRDYNVC_DATA:
        result = processData(s, cbChId);
        break;
    case DRDYNVC_CLOSE:
        processClose(s, cbChId);
        break;
    default:
        NLog(kTag, this, kNLogWarn, "unknown drdynvc cmd 0x%x", int(cmd));
        break;
    }
    m_lastResult = result;
    // Results returned by plug-in callbacks from OnOpen and OnDataReceived arrive here too, not
    // only protocol errors. A success leaves the context's last error alone.
    if (result != 0)
        rdp_set_last_error_from_channel(m_context, result);
}

uint32_t RDPDynVC::processCapabilityRequest(wStream* s)
{
    uint16_t version = 0;
    if (!s->trySkip(1) || !s->tryReadUInt16(version))
        return 1;
    if (version == 2 || version == 3) {
        // Read into a local array first, so a truncated PDU leaves the stored charges unchanged.
        uint16_t charges[4];
        if (!s->tryReadFields(charges[0], charges[1], charges[2], charges[3]))
            return 1;
        std::copy(charges, charges + 4, m_charges);
    }
    m_version = version;
    NLog(kTag, this, kNLogDebug, "capability version %d", int(version));
    auto answer = nMake<wStream>(size_t(4));
    answer->writeUInt8(0x50);
    answer->writeUInt8(0x00);
    // A server offering 3 is answered with 2, giving the bytes 50 00 02 00; one offering 1 gets 1.
    // m_version keeps what the server offered, not what was answered.
    answer->writeUInt16(std::min(version, kHighestVersion));
    return send(std::move(answer)) == 0 ? 0 : 1;
}

uint32_t RDPDynVC::processCreateRequest(wStream* s, uint8_t cbChId)
{
    const size_t idAt = s->position();
    uint32_t channelId = 0;
    if (!readValue(s, cbChId, channelId))
        return 1;
    const size_t idWidth = s->position() - idAt;
    // The name runs to its zero or to the end of the PDU.
    const auto* name = reinterpret_cast<const char*>(s->pointer());
    const size_t nameLength = strnlen(name, s->remainingLength());
    const std::string channelName(name, nameLength);
    const uint32_t created = m_manager->createChannel(channelId, channelName.c_str());
    auto answer = nMake<wStream>(1 + idWidth + 4);
    answer->writeUInt8(uint8_t(DRDYNVC_CREATE << 4 | cbChId));
    // The id is echoed byte for byte in the width the server chose, matching cbChId in the
    // answer's header. Id 7 in one byte, accepted, gives 10 07 00 00 00 00.
    answer->writeBytes(s->buffer() + idAt, idWidth);
    answer->writeUInt32(created == 0 ? 0 : 0xFFFFFFFF);
    NLog(kTag, this, kNLogDebug, created == 0 ? "channel created" : "no listener");
    const bool sent = send(std::move(answer)) == 0;
    if (!sent)
        return 1;
    // OnOpen comes after the answer has been sent, so anything a plug-in writes from it follows
    // the confirmation of the channel. A refused channel counts as handled: the server has been
    // told, and the result is 0.
    return created == 0 ? m_manager->openChannel(channelId) : 0;
}

uint32_t RDPDynVC::processDataFirst(wStream* s, uint8_t cbChId, uint8_t sp)
{
    uint32_t channelId = 0, length = 0;
    if (!readValue(s, cbChId, channelId) || !readValue(s, sp, length))
        return 1;
    if (const uint32_t r = m_manager->startDataFirst(channelId, length); r != 0)
        return r;
    // The rest of this PDU is already the first part of the message and may even complete it.
    const uint32_t r = m_manager->receiveData(channelId, s->pointer(), uint32_t(s->remainingLength()));
    if (r != 0)
        NLog(kTag, this, kNLogDebug, "channel %d fail %d", int(channelId), int(r));
    return r;
}

uint32_t RDPDynVC::processData(wStream* s, uint8_t cbChId)
{
    uint32_t channelId = 0;
    if (!readValue(s, cbChId, channelId))
        return 1;
    const uint32_t r = m_manager->receiveData(channelId, s->pointer(), uint32_t(s->remainingLength()));
    if (r != 0)
        NLog(kTag, this, kNLogDebug, "channel %d fail %d", int(channelId), int(r));
    return r;
}

void RDPDynVC::processClose(wStream* s, uint8_t cbChId)
{
    uint32_t channelId = 0;
    if (!readValue(s, cbChId, channelId))
        return;
    // The server frees the id once the client confirmed the close; an unknown id gets no answer.
    if (m_manager->closeChannel(channelId))
        sendClose(channelId);
}

// Encodes the id afresh in its narrowest form, whatever width the server used. The manager's mutex
// keeps this PDU from landing between the fragments of a message another thread is writing.
void RDPDynVC::sendClose(uint32_t channelId)
{
    std::lock_guard lock(m_manager->mutex());
    const uint8_t idCode = drdynvc_value_code(channelId);
    auto s = nMake<wStream>(1 + drdynvc_code_width(idCode));
    s->writeUInt8(uint8_t(DRDYNVC_CLOSE << 4 | idCode));
    writeValue(s.get(), idCode, channelId);
    send(std::move(s));
}
