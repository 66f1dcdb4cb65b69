// The static channel plug-ins of the session: each names its channel and options and makes the channel's protocol
// handler when the channel connects.
#pragma once

#include <cstdint>
#include <functional>

#include "CvShared/text/NString.h"
#include "rdp/channels/RDPClipboardChannel.h"
#include "rdp/channels/RDPDRChannel.h"
#include "rdp/channels/RDPDynVC.h"
#include "rdp/channels/RDPSVCPlugin.h"
#include "rdp/channels/RDPSoundChannel.h"

struct rdpContext;

class cliprdrPlugin : public RDPSVCPlugin {
    N_CLASS_NAME(cliprdrPlugin)
public:
    N_QUERY_INTERFACE(RDPSVCPlugin)

    cliprdrPlugin() = default;
    void onConnected() override;
    void onReceive(NSmartPtr<wStream> stream) override;
    void onEvent(RDP_EVENT* event) override;
    void onTerminated() override;
    const char* channelName() const override { return "cliprdr"; }
    uint32_t channelOptions() const override { return 0xC0A00000; }
    // The handler while the channel is connected, for the tests.
    NSmartPtr<RDPClipboardChannel> handler() const;

protected:
    ~cliprdrPlugin() override = default;
    // The handler made at connect; the tests' harnesses put their own in its place.
    virtual NSmartPtr<RDPClipboardChannel> makeHandler();

private:
    mutable std::mutex m_handlerMutex;
    NSmartPtr<RDPClipboardChannel> m_handler;
};

class rdpsndPlugin : public RDPSVCPlugin, public RDPSoundHost {
    N_CLASS_NAME(rdpsndPlugin)
public:
    N_QUERY_INTERFACE(RDPSVCPlugin)

    explicit rdpsndPlugin(uint16_t quality)
        : m_quality(quality)
    {
    }
    void onConnected() override;
    void onReceive(NSmartPtr<wStream> stream) override;
    void onEvent(RDP_EVENT* event) override { rdp_channel_event_free(event); }
    void onInterval() override;
    void onTerminated() override;
    const char* channelName() const override { return "rdpsnd"; }
    uint32_t channelOptions() const override { return 0xC0000000; }
    uint16_t quality() const { return m_quality; }
    // Called on the worker with the new channel before it starts (the tools give it their output and clock).
    void setChannelSetup(std::function<void(RDPSoundChannel*)> setup) { m_setup = std::move(setup); }
    // The channel while connected; touched only on the worker.
    RDPSoundChannel* channel() const { return m_channel.get(); }

    int32_t sendSoundPdu(NSmartPtr<wStream> stream) override;
    void setSoundInterval(int32_t milliseconds) override { m_interval = milliseconds; }

protected:
    ~rdpsndPlugin() override = default;

private:
    uint16_t m_quality; // 0 dynamic, 1 medium, 2 high
    std::function<void(RDPSoundChannel*)> m_setup;
    NSmartPtr<RDPSoundChannel> m_channel;
};

class RDPDRDynVCPlugin : public RDPSVCPlugin {
    N_CLASS_NAME(RDPDRDynVCPlugin)
public:
    N_QUERY_INTERFACE(RDPSVCPlugin)

    RDPDRDynVCPlugin() = default;
    // The session whose last error the channel sets, and its dynamic plug-ins; both before the connection.
    void setContext(rdpContext* context) { m_context = context; }
    void addDynamicPlugin(NObject* plugin);
    void onConnected() override;
    void onReceive(NSmartPtr<wStream> stream) override;
    void onEvent(RDP_EVENT* event) override { rdp_channel_event_free(event); }
    void onTerminated() override;
    // Dynamic-channel traffic is handled in the session loop itself.
    bool usesWorkerThread() const override { return false; }
    const char* channelName() const override { return "drdynvc"; }
    uint32_t channelOptions() const override { return 0xC0800000; }
    // The handler while the channel is connected.
    NSmartPtr<RDPDynVC> handler() const;

protected:
    ~RDPDRDynVCPlugin() override = default;

private:
    mutable std::mutex m_handlerMutex;
    rdpContext* m_context = nullptr;
    NSmartPtr<NMutableArray> m_dynamicPlugins = NMutableArray::array();
    NSmartPtr<RDPDynVC> m_handler;
};

class rdpdrPlugin : public RDPSVCPlugin {
    N_CLASS_NAME(rdpdrPlugin)
public:
    N_QUERY_INTERFACE(RDPSVCPlugin)

    // Any string may be null; without a path no disk is shared.
    rdpdrPlugin(const NString* clientName, const NString* shareName, const NString* path, bool printers);
    void onConnected() override;
    void onReceive(NSmartPtr<wStream> stream) override;
    void onEvent(RDP_EVENT* event) override { rdp_channel_event_free(event); }
    void onTerminated() override;
    const char* channelName() const override { return "rdpdr"; }
    uint32_t channelOptions() const override { return 0xC0800000; }
    // The channel while connected, for the tests and tools.
    NSmartPtr<RDPDRChannel> channel() const;

protected:
    ~rdpdrPlugin() override;

private:
    NSmartPtr<NString> m_clientName, m_shareName, m_path;
    bool m_printers;
    mutable std::mutex m_channelMutex;
    NSmartPtr<RDPDRChannel> m_channel;
};
