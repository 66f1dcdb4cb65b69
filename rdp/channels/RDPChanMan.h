// The static virtual channels of one RDP connection: the plug-ins' channels registered before the connection (in
// the manager's table and in the settings' channel list the core announces), opened after it, incoming chunks
// routed to their plug-in, writes and events of plug-in threads queued for the connection thread, application
// events routed by class, and termination at disconnection.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NObject.h"
#include "rdp/core/channel_event.h"
#include "rdp/portability/wStream.h"

class freerdp;
class RDPSVCPlugin;
struct rdpSettings;

// Result codes of the manager's operations.
inline constexpr int32_t CHANNEL_RC_OK = 0;
inline constexpr int32_t CHANNEL_RC_ALREADY_CONNECTED = 3;
inline constexpr int32_t CHANNEL_RC_NOT_CONNECTED = 4;
inline constexpr int32_t CHANNEL_RC_TOO_MANY_CHANNELS = 5;
inline constexpr int32_t CHANNEL_RC_BAD_CHANNEL = 6;
inline constexpr int32_t CHANNEL_RC_BAD_CHANNEL_HANDLE = 7;
inline constexpr int32_t CHANNEL_RC_NOT_OPEN = 10;
inline constexpr int32_t CHANNEL_RC_UNKNOWN_CHANNEL_NAME = 13;
inline constexpr int32_t CHANNEL_RC_ALREADY_OPEN = 14;
inline constexpr int32_t CHANNEL_RC_NOT_IN_VIRTUALCHANNELENTRY = 15;
inline constexpr int32_t CHANNEL_RC_NULL_DATA = 16;
inline constexpr int32_t CHANNEL_RC_ZERO_LENGTH = 17;

// Open events and init events handed to the plug-ins.
inline constexpr uint32_t CHANNEL_EVENT_DATA_RECEIVED = 10;
inline constexpr uint32_t CHANNEL_EVENT_WRITE_COMPLETE = 11;
inline constexpr uint32_t CHANNEL_EVENT_USER = 1000;
inline constexpr uint32_t CHANNEL_EVENT_CONNECTED = 1;
inline constexpr uint32_t CHANNEL_EVENT_TERMINATED = 4;

inline constexpr int kChanManMaxChannels = 29;
inline constexpr uint32_t kSettingsMaxChannels = 16;

class RDPChanMan : public NObject {
    N_CLASS_NAME(RDPChanMan)
public:
    N_QUERY_INTERFACE(NObject)

    struct ChannelEntry {
        char name[8];
        uint32_t handle;
        uint32_t options;
        uint32_t state; // 1 registered, 2 open, 0 closed again
    };

    RDPChanMan();

    // Registers the plug-in's channel; true on failure (the plug-in stays in the list all the same).
    bool loadPlugin(rdpSettings* settings, RDPSVCPlugin* plugin);
    // The registration step of loadPlugin and pre_connect; a result code.
    int32_t initChannel(const char* name, uint32_t options, int32_t version);
    int32_t pre_connect(freerdp* instance);
    int32_t post_connect(freerdp* instance);
    // One chunk from the core for an MCS channel id: 0 delivered, 1 no such channel.
    int32_t channel_data(
        freerdp* instance, uint32_t channelId, const uint8_t* data, size_t size, uint32_t flags, uint32_t total);
    // Hands queued writes to the core; true when writes or events were pending.
    bool check_fds(freerdp* instance);
    // The oldest event for the application, or null; the caller frees it.
    RDP_EVENT* pop_event();
    // Routes an application event to the plug-in of its class: 0, or 1 when not routed (the event is freed).
    int32_t send_event(RDP_EVENT* event);
    void close(freerdp* instance);

    int32_t VirtualChannelWrite(uint32_t handle, const uint8_t* data, uint32_t length, NSmartPtr<wStream> userData);
    int32_t VirtualChannelEventPush(uint32_t handle, RDP_EVENT* event);
    int32_t open_channel(RDPSVCPlugin* plugin);
    int32_t close_channel(uint32_t handle);
    void svc_plugin_open_event(
        uint32_t handle, uint32_t openEvent, const void* data, uint32_t size, uint32_t total, uint32_t flags);

    // Called (outside the manager's lock) when a plug-in queued a write or an event, so that the connection thread
    // hands them on at once instead of at its next time-out.
    void setWakeup(std::function<void()> wakeup);

    int channelCount() const;
    ChannelEntry channelEntry(int index) const;
    bool isConnected() const;
    size_t pendingEventCount() const;

protected:
    ~RDPChanMan() override;

private:
    struct WriteRequest {
        const uint8_t* data;
        uint32_t length;
        NSmartPtr<wStream> userData;
        int index;
    };
    int findChannelByName(const char* name) const;
    int findChannelByHandle(uint32_t handle) const;
    NSmartPtr<RDPSVCPlugin> findPluginByHandle(uint32_t handle) const;
    void processConnected(RDPSVCPlugin* plugin, uint32_t initEvent, const void* data, uint32_t length);
    void flushWrites(freerdp* instance);
    void wake();

    mutable std::recursive_mutex m_mutex;
    NSmartPtr<NMutableArray> m_plugins;
    ChannelEntry m_channels[kChanManMaxChannels] {};
    int m_channelCount = 0;
    bool m_inEntry = false;
    rdpSettings* m_settings = nullptr;
    bool m_connected = false;
    std::deque<WriteRequest> m_writeQueue;
    std::deque<RDP_EVENT*> m_pendingEvents;
    uint32_t m_nextHandle = 1;
    std::function<void()> m_wakeup;
};
