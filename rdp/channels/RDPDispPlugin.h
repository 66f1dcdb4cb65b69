// Display control over the dynamic channel "Microsoft::Windows::RDS::DisplayControl" (MS-RDPEDISP): the server's
// monitor limits arrive in its caps message, and the client sends monitor layouts so that the remote desktop is
// resized rather than scaled.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "CvShared/core/NSelector.h"
#include "rdp/channels/ZVWTS.h"

class RDPDispPlugin;
class RDPDispChannelCallback;

inline constexpr const char* kDispChannelName = "Microsoft::Windows::RDS::DisplayControl";
inline constexpr uint32_t DISPLAYCONTROL_PDU_TYPE_MONITOR_LAYOUT = 2;
inline constexpr uint32_t DISPLAYCONTROL_PDU_TYPE_CAPS = 5;
inline constexpr uint32_t DISPLAYCONTROL_MONITOR_PRIMARY = 1;
// What a manager answers for a message it could not read.
inline constexpr uint32_t kDispInvalidData = 13;

// One DISPLAYCONTROL_MONITOR_LAYOUT record, fields in wire order.
struct DISPLAY_CONTROL_MONITOR_LAYOUT {
    uint32_t flags;
    uint32_t left, top, width, height;
    uint32_t physicalWidth, physicalHeight;
    uint32_t orientation;
    uint32_t desktopScaleFactor, deviceScaleFactor;
};

class RDPDispListenerCallback : public NObject, public ZVWTSListenerCallback {
    N_CLASS_NAME(RDPDispListenerCallback)
public:
    N_QUERY_INTERFACE(NObject, ZVWTSListenerCallback)

    RDPDispListenerCallback(RDPDispPlugin* plugin, ZVWTSVirtualChannelManager* manager)
        : m_plugin(plugin)
        , m_manager(manager)
    {
    }
    uint32_t OnNewChannelConnection(ZVWTSVirtualChannel* channel, const uint8_t* data, int32_t* accept,
        NSmartPtr<ZVWTSVirtualChannelCallback>& callbackOut) override;
    NSmartPtr<RDPDispChannelCallback> channelCallback() const;

private:
    ~RDPDispListenerCallback() override;

    RDPDispPlugin* m_plugin; // the plug-in owns this callback
    ZVWTSVirtualChannelManager* m_manager;
    mutable std::mutex m_mutex;
    NSmartPtr<RDPDispChannelCallback> m_channelCallback;
};

class RDPDispChannelCallback : public NObject, public ZVWTSVirtualChannelCallback {
    N_CLASS_NAME(RDPDispChannelCallback)
public:
    N_QUERY_INTERFACE(NObject, ZVWTSVirtualChannelCallback)

    RDPDispChannelCallback(RDPDispPlugin* plugin, ZVWTSVirtualChannelManager* manager, ZVWTSVirtualChannel* channel)
        : m_plugin(plugin)
        , m_manager(manager)
        , m_channel(channel)
    {
    }
    // One server message: 13 when shorter than its header, else 0.
    uint32_t OnDataReceived(uint32_t size, const uint8_t* data) override;
    uint32_t OnOpen() override { return 0; }
    // The channel goes away after this call: nothing is written to it again.
    uint32_t OnClose() override;
    // The channel's write result, or 1 when the channel has closed.
    uint32_t write(uint32_t size, const uint8_t* data);

private:
    ~RDPDispChannelCallback() override;

    RDPDispPlugin* m_plugin;
    ZVWTSVirtualChannelManager* m_manager;
    std::mutex m_mutex;
    ZVWTSVirtualChannel* m_channel; // the channel holds this callback until it closes
};

class RDPDispPlugin : public NObject, public ZVWTSPlugin {
    N_CLASS_NAME(RDPDispPlugin)
public:
    N_QUERY_INTERFACE(NObject, ZVWTSPlugin)

    RDPDispPlugin() = default;

    NSmartPtr<NString> GetName() override;
    uint32_t Initialize(ZVWTSVirtualChannelManager* manager) override;
    uint32_t Terminated() override { return 0; }

    // Run, in the order added, after every caps message.
    void addCapsObserver(NSmartPtr<NSelector> observer);
    // Sends the first records (as many as the server allows), their widths and heights brought within the
    // protocol's limits and written back into the records: 0 when the channel took the PDU, else -1.
    int32_t sendMonitorLayout(uint32_t count, DISPLAY_CONTROL_MONITOR_LAYOUT* monitors);

    uint32_t maxNumMonitors() const;
    uint32_t maxMonitorWidth() const; // the caps' area factor A
    uint32_t maxMonitorHeight() const; // the caps' area factor B

    // A caps message body (after the header).
    void receiveCaps(const uint8_t* body, uint32_t size);
    // The limits of the caps message, in the order of the message.
    void setCaps(uint32_t maxNumMonitors, uint32_t factorA, uint32_t factorB);

protected:
    ~RDPDispPlugin() override;

private:
    ZVWTSListener* m_listener = nullptr;
    NSmartPtr<RDPDispListenerCallback> m_listenerCallback;
    mutable std::mutex m_mutex;
    uint32_t m_maxNumMonitors = 16;
    uint32_t m_maxMonitorWidth = 8192;
    uint32_t m_maxMonitorHeight = 8192;
    std::vector<NSmartPtr<NSelector>> m_capsObservers;
};
