#include "rdp/channels/RDPChanMan.h"

#include <algorithm>
#include <cstring>

#include "CvShared/core/NLogger.h"
#include "rdp/channels/RDPSVCPlugin.h"
#include "rdp/core/freerdp.h"
#include "rdp/core/settings.h"

namespace {

constexpr const char* kTag = "RDPChanMan";

// The channel that serves each event class.
const char* channelForClass(uint16_t eventClass)
{
    static const char* const kNames[] = { "rdpdbg", "cliprdr", "tsmf", "rail" };
    return eventClass < 4 ? kNames[eventClass] : nullptr;
}

// The settings' channel definition with that name, or null.
rdpChannelDef* settingsChannel(rdpSettings* settings, const char* name)
{
    if (settings == nullptr || settings->channelDefArray == nullptr)
        return nullptr;
    const uint32_t count = std::min(settings->channelCount, settings->channelDefArraySize);
    for (uint32_t i = 0; i < count; ++i)
        if (std::strncmp(settings->channelDefArray[i].name, name, 8) == 0)
            return &settings->channelDefArray[i];
    return nullptr;
}

} // namespace

RDPChanMan::RDPChanMan()
    : m_plugins(NMutableArray::array())
{
    NLog(kTag, this, kNLogDebug, "create begin");
    NLog(kTag, this, kNLogDebug, "create finish");
}

RDPChanMan::~RDPChanMan()
{
    NLog(kTag, this, kNLogDebug, "dtor");
    for (RDP_EVENT* event : m_pendingEvents)
        rdp_channel_event_free(event);
}

void RDPChanMan::setWakeup(std::function<void()> wakeup)
{
    std::lock_guard lock(m_mutex);
    m_wakeup = std::move(wakeup);
}

void RDPChanMan::wake()
{
    std::function<void()> wakeup;
    {
        std::lock_guard lock(m_mutex);
        wakeup = m_wakeup;
    }
    if (wakeup)
        wakeup();
}

int RDPChanMan::channelCount() const
{
    std::lock_guard lock(m_mutex);
    return m_channelCount;
}

RDPChanMan::ChannelEntry RDPChanMan::channelEntry(int index) const
{
    std::lock_guard lock(m_mutex);
    return index >= 0 && index < m_channelCount ? m_channels[index] : ChannelEntry {};
}

bool RDPChanMan::isConnected() const
{
    std::lock_guard lock(m_mutex);
    return m_connected;
}

size_t RDPChanMan::pendingEventCount() const
{
    std::lock_guard lock(m_mutex);
    return m_pendingEvents.size();
}

int RDPChanMan::findChannelByName(const char* name) const
{
    for (int i = 0; i < m_channelCount; ++i)
        if (std::strcmp(m_channels[i].name, name) == 0)
            return i;
    return -1;
}

int RDPChanMan::findChannelByHandle(uint32_t handle) const
{
    for (int i = 0; i < m_channelCount; ++i)
        if (m_channels[i].handle == handle)
            return i;
    return -1;
}

NSmartPtr<RDPSVCPlugin> RDPChanMan::findPluginByHandle(uint32_t handle) const
{
    std::lock_guard lock(m_mutex);
    for (uint64_t i = 0; i < m_plugins->count(); ++i) {
        NSmartPtr<RDPSVCPlugin> plugin = m_plugins->objectAtIndex(i).as<RDPSVCPlugin>();
        if (plugin && plugin->channelHandle() == handle)
            return plugin;
    }
    return nullptr;
}

bool RDPChanMan::loadPlugin(rdpSettings* settings, RDPSVCPlugin* plugin)
{
    std::lock_guard lock(m_mutex);
    m_inEntry = true;
    m_settings = settings;
    m_plugins->addObject(plugin);
    plugin->setManager(this);
    const int32_t r = initChannel(plugin->channelName(), plugin->channelOptions(), 1);
    m_inEntry = false;
    m_settings = nullptr;
    if (r != CHANNEL_RC_OK) {
        NLog(kTag, this, kNLogDebug, "export function call failed");
        return true;
    }
    return false;
}

int32_t RDPChanMan::initChannel(const char* name, uint32_t options, int32_t version)
{
    std::lock_guard lock(m_mutex);
    if (!m_inEntry) {
        NLog(kTag, this, kNLogDebug, "error not in entry");
        return CHANNEL_RC_NOT_IN_VIRTUALCHANNELENTRY;
    }
    if (m_channelCount >= kChanManMaxChannels) {
        NLog(kTag, this, kNLogDebug, "error too many channels");
        return CHANNEL_RC_TOO_MANY_CHANNELS;
    }
    if (m_connected) {
        NLog(kTag, this, kNLogDebug, "error already connected");
        return CHANNEL_RC_ALREADY_CONNECTED;
    }
    if (version != 1)
        NLog(kTag, this, kNLogDebug, "warning version");
    char shortName[8] = {};
    std::strncpy(shortName, name != nullptr ? name : "", 7);
    for (int i = 0; i < m_channelCount; ++i)
        if (std::strcmp(m_channels[i].name, shortName) == 0) {
            NLog(kTag, this, kNLogDebug, "error channel already used");
            return CHANNEL_RC_BAD_CHANNEL;
        }
    ChannelEntry& entry = m_channels[m_channelCount];
    entry.state = 1;
    std::memcpy(entry.name, shortName, 8);
    entry.handle = m_nextHandle++;
    entry.options = options;
    NLog(kTag, this, kNLogDebug, "channel '%s' handle %d", entry.name, int(entry.handle));
    ++m_channelCount;
    rdpSettings* settings = m_settings;
    if (settings == nullptr || settings->channelDefArray == nullptr)
        return CHANNEL_RC_OK;
    if (settings->channelCount >= kSettingsMaxChannels || settings->channelCount >= settings->channelDefArraySize) {
        NLog(kTag, this, kNLogDebug, "warning! more than 16 channels");
        return CHANNEL_RC_OK;
    }
    rdpChannelDef& definition = settings->channelDefArray[settings->channelCount++];
    std::memset(&definition, 0, sizeof(definition));
    std::memcpy(definition.name, shortName, 8);
    definition.options = options;
    return CHANNEL_RC_OK;
}

int32_t RDPChanMan::pre_connect(freerdp* instance)
{
    std::lock_guard lock(m_mutex);
    NLog(kTag, this, kNLogDebug, "RDPChanMan::pre_connect");
    if (findChannelByName("rdpsnd") >= 0 && findChannelByName("rdpdr") < 0) {
        // Servers only play sound to clients that also announce device redirection.
        m_inEntry = true;
        m_settings = instance != nullptr && instance->context != nullptr ? instance->context->settings : nullptr;
        initChannel("rdpdr", 0xC0000000, 1);
        m_inEntry = false;
        m_settings = nullptr;
        NLog(kTag, this, kNLogDebug, "registered fake rdpdr for rdpsnd.");
    }
    return 0;
}

int32_t RDPChanMan::post_connect(freerdp* instance)
{
    NSmartPtr<NArray> plugins;
    {
        std::lock_guard lock(m_mutex);
        m_connected = true;
        plugins = NArray::arrayWithArray(m_plugins.get());
    }
    const char* host = "";
    if (instance != nullptr && instance->context != nullptr && instance->context->settings->serverHostname != nullptr)
        host = instance->context->settings->serverHostname;
    NLog(kTag, this, kNLogDebug, "hostname [%s] m_num_libs [%d]", host, int(plugins->count()));
    for (uint64_t i = 0; i < plugins->count(); ++i)
        if (NSmartPtr<RDPSVCPlugin> plugin = plugins->objectAtIndex(i).as<RDPSVCPlugin>())
            processConnected(plugin.get(), CHANNEL_EVENT_CONNECTED, host, uint32_t(std::strlen(host)));
    return 0;
}

void RDPChanMan::processConnected(RDPSVCPlugin* plugin, uint32_t initEvent, const void* data, uint32_t length)
{
    if (initEvent == CHANNEL_EVENT_TERMINATED) {
        svc_plugin_process_terminated(plugin);
    } else if (initEvent == CHANNEL_EVENT_CONNECTED) {
        if (open_channel(plugin) == CHANNEL_RC_OK)
            svc_plugin_start(plugin, data, length);
        else
            NLog(kTag, this, kNLogWarn, "svc_plugin_process_connected: open failed\n");
    }
}

int32_t RDPChanMan::open_channel(RDPSVCPlugin* plugin)
{
    std::lock_guard lock(m_mutex);
    if (!m_connected) {
        NLog(kTag, this, kNLogDebug, "error not connected");
        return CHANNEL_RC_NOT_CONNECTED;
    }
    const int index = findChannelByName(plugin->channelName());
    if (index < 0) {
        NLog(kTag, this, kNLogDebug, "error chan name");
        return CHANNEL_RC_UNKNOWN_CHANNEL_NAME;
    }
    if (m_channels[index].state == 2) {
        NLog(kTag, this, kNLogDebug, "error chan already open");
        return CHANNEL_RC_ALREADY_OPEN;
    }
    m_channels[index].state = 2;
    plugin->setChannelHandle(m_channels[index].handle);
    return CHANNEL_RC_OK;
}

int32_t RDPChanMan::close_channel(uint32_t handle)
{
    std::lock_guard lock(m_mutex);
    const int index = findChannelByHandle(handle);
    if (index < 0) {
        NLog(kTag, this, kNLogDebug, "error bad channels");
        return CHANNEL_RC_BAD_CHANNEL_HANDLE;
    }
    if (m_channels[index].state != 2) {
        NLog(kTag, this, kNLogDebug, "error not open");
        return CHANNEL_RC_NOT_OPEN;
    }
    m_channels[index].state = 0;
    return CHANNEL_RC_OK;
}

int32_t RDPChanMan::channel_data(
    freerdp* instance, uint32_t channelId, const uint8_t* data, size_t size, uint32_t flags, uint32_t total)
{
    rdpSettings* settings = instance != nullptr && instance->context != nullptr ? instance->context->settings : nullptr;
    const rdpChannelDef* definition = nullptr;
    if (settings != nullptr && settings->channelDefArray != nullptr) {
        const uint32_t count = std::min(settings->channelCount, settings->channelDefArraySize);
        for (uint32_t i = 0; i < count; ++i)
            if (settings->channelDefArray[i].channelId == channelId) {
                definition = &settings->channelDefArray[i];
                break;
            }
    }
    if (definition == nullptr) {
        NLog(kTag, this, kNLogDebug, "could not find channel id %d", int(channelId));
        return 1;
    }
    char name[8] = {};
    std::memcpy(name, definition->name, 7);
    uint32_t handle = 0;
    {
        std::lock_guard lock(m_mutex);
        const int index = findChannelByName(name);
        if (index < 0) {
            NLog(kTag, this, kNLogDebug, "could not find channel name");
            return 1;
        }
        handle = m_channels[index].handle;
    }
    svc_plugin_open_event(handle, CHANNEL_EVENT_DATA_RECEIVED, data, uint32_t(std::min<size_t>(size, UINT32_MAX)),
        total, flags);
    return 0;
}

void RDPChanMan::svc_plugin_open_event(
    uint32_t handle, uint32_t openEvent, const void* data, uint32_t size, uint32_t total, uint32_t flags)
{
    NSmartPtr<RDPSVCPlugin> plugin = findPluginByHandle(handle);
    if (!plugin) {
        NLog(kTag, this, kNLogDebug, "svc_plugin_open_event: error no match %d\n", int(handle));
        if (openEvent == CHANNEL_EVENT_USER)
            rdp_channel_event_free(static_cast<RDP_EVENT*>(const_cast<void*>(data)));
        return;
    }
    switch (openEvent) {
    case CHANNEL_EVENT_DATA_RECEIVED:
        svc_plugin_process_received(plugin.get(), data, size, total, flags);
        break;
    case CHANNEL_EVENT_USER:
        svc_plugin_process_event(plugin.get(), static_cast<RDP_EVENT*>(const_cast<void*>(data)));
        break;
    default:
        break;
    }
}

int32_t RDPChanMan::VirtualChannelWrite(
    uint32_t handle, const uint8_t* data, uint32_t length, NSmartPtr<wStream> userData)
{
    {
        std::lock_guard lock(m_mutex);
        const int index = findChannelByHandle(handle);
        if (index < 0) {
            NLog(kTag, this, kNLogDebug, "error bad chanhan");
            return CHANNEL_RC_BAD_CHANNEL_HANDLE;
        }
        if (!m_connected) {
            NLog(kTag, this, kNLogDebug, "error not connected");
            return CHANNEL_RC_NOT_CONNECTED;
        }
        if (data == nullptr) {
            NLog(kTag, this, kNLogDebug, "error bad pData");
            return CHANNEL_RC_NULL_DATA;
        }
        if (length == 0) {
            NLog(kTag, this, kNLogDebug, "error bad dataLength");
            return CHANNEL_RC_ZERO_LENGTH;
        }
        if (m_channels[index].state != 2) {
            NLog(kTag, this, kNLogDebug, "error not open");
            return CHANNEL_RC_NOT_OPEN;
        }
        m_writeQueue.push_back({ data, length, std::move(userData), index });
    }
    wake();
    return CHANNEL_RC_OK;
}

int32_t RDPChanMan::VirtualChannelEventPush(uint32_t handle, RDP_EVENT* event)
{
    {
        std::lock_guard lock(m_mutex);
        const int index = findChannelByHandle(handle);
        if (index < 0) {
            NLog(kTag, this, kNLogDebug, "error bad chanhan");
            return CHANNEL_RC_BAD_CHANNEL_HANDLE;
        }
        if (!m_connected) {
            NLog(kTag, this, kNLogDebug, "error not connected");
            return CHANNEL_RC_NOT_CONNECTED;
        }
        if (event == nullptr) {
            NLog(kTag, this, kNLogDebug, "error bad event");
            return CHANNEL_RC_NULL_DATA;
        }
        if (m_channels[index].state != 2) {
            NLog(kTag, this, kNLogDebug, "error not open");
            return CHANNEL_RC_NOT_OPEN;
        }
        m_pendingEvents.push_back(event);
    }
    wake();
    return CHANNEL_RC_OK;
}

bool RDPChanMan::check_fds(freerdp* instance)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_writeQueue.empty() && m_pendingEvents.empty())
            return false;
    }
    flushWrites(instance);
    return true;
}

void RDPChanMan::flushWrites(freerdp* instance)
{
    for (;;) {
        WriteRequest request;
        char name[8] = {};
        {
            std::lock_guard lock(m_mutex);
            if (m_writeQueue.empty())
                return;
            request = std::move(m_writeQueue.front());
            m_writeQueue.pop_front();
            std::memcpy(name, m_channels[request.index].name, 8);
        }
        rdpSettings* settings
            = instance != nullptr && instance->context != nullptr ? instance->context->settings : nullptr;
        if (const rdpChannelDef* definition = settingsChannel(settings, name); definition != nullptr
            && instance->channelSend)
            instance->channelSend(instance, definition->channelId, request.data, request.length);
        // The write is complete whether or not the core took it: the stream goes.
        request.userData = nullptr;
    }
}

RDP_EVENT* RDPChanMan::pop_event()
{
    std::lock_guard lock(m_mutex);
    if (m_pendingEvents.empty())
        return nullptr;
    RDP_EVENT* event = m_pendingEvents.front();
    m_pendingEvents.pop_front();
    return event;
}

int32_t RDPChanMan::send_event(RDP_EVENT* event)
{
    if (event == nullptr)
        return 1;
    const char* name = channelForClass(event->eventClass);
    if (name == nullptr) {
        NLog(kTag, this, kNLogDebug, "unknown event_class %d", int(event->eventClass));
        rdp_channel_event_free(event);
        return 1;
    }
    uint32_t handle = 0;
    {
        std::lock_guard lock(m_mutex);
        const int index = findChannelByName(name);
        if (index < 0) {
            NLog(kTag, this, kNLogDebug, "could not find channel name %s", name);
            rdp_channel_event_free(event);
            return 1;
        }
        handle = m_channels[index].handle;
    }
    svc_plugin_open_event(handle, CHANNEL_EVENT_USER, event, 0, 0, 0);
    return 0;
}

void RDPChanMan::close(freerdp* instance)
{
    NLog(kTag, this, kNLogDebug, "closing");
    NSmartPtr<NArray> plugins;
    {
        std::lock_guard lock(m_mutex);
        m_connected = false;
        plugins = NArray::arrayWithArray(m_plugins.get());
    }
    check_fds(instance);
    for (uint64_t i = 0; i < plugins->count(); ++i)
        if (NSmartPtr<RDPSVCPlugin> plugin = plugins->objectAtIndex(i).as<RDPSVCPlugin>())
            processConnected(plugin.get(), CHANNEL_EVENT_TERMINATED, nullptr, 0);
}
