// The local microphone over the dynamic channel "AUDIO_INPUT": the server's formats answered with those the capture
// device delivers (or an encoder makes from what it delivers), capture opened in the format the server picks, and
// every captured sample written from the capture thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "media/NAudioIn.h"
#include "media/NMediaTransform.h"
#include "rdp/channels/RDPSoundChannel.h"
#include "rdp/channels/ZVWTS.h"

inline constexpr const char* kAudinChannelName = "AUDIO_INPUT";
inline constexpr uint8_t MSG_SNDIN_VERSION = 0x01;
inline constexpr uint8_t MSG_SNDIN_FORMATS = 0x02;
inline constexpr uint8_t MSG_SNDIN_OPEN = 0x03;
inline constexpr uint8_t MSG_SNDIN_OPEN_REPLY = 0x04;
inline constexpr uint8_t MSG_SNDIN_DATA_INCOMING = 0x05;
inline constexpr uint8_t MSG_SNDIN_DATA = 0x06;
inline constexpr uint8_t MSG_SNDIN_FORMATCHANGE = 0x07;

class RDPAudinPlugin;

class RDPAudinChannelCallback final : public NObject, public ZVWTSVirtualChannelCallback {
    N_CLASS_NAME(RDPAudinChannelCallback)
public:
    N_QUERY_INTERFACE(NObject, ZVWTSVirtualChannelCallback)

    RDPAudinChannelCallback(RDPAudinPlugin* plugin, ZVWTSVirtualChannel* channel);
    uint32_t OnDataReceived(uint32_t size, const uint8_t* data) override;
    uint32_t OnOpen() override { return 0; }
    uint32_t OnClose() override;

    size_t acceptedCount() const { return m_formats.size(); }
    // On the capture thread.
    void onSample(NAudioIn* source, NMediaSample* sample);
    void onError(NAudioIn* source, int32_t code);

protected:
    ~RDPAudinChannelCallback() override;

private:
    uint32_t processVersion(const uint8_t* data, uint32_t size);
    uint32_t processFormats(const uint8_t* data, uint32_t size);
    uint32_t processOpen(const uint8_t* data, uint32_t size);
    uint32_t processFormatChange(const uint8_t* data, uint32_t size);
    uint32_t write(const std::vector<uint8_t>& bytes);
    void writeIndexed(uint8_t id, uint32_t value);
    // Sets the device up for the type, directly or through an encoder (the preferred one tried first); the encoder
    // in use (none when direct) goes to encoderOut. False when nothing works.
    bool configure(NAudioIn* device, NMediaType* type, NAudioEncoder* preferred, NSmartPtr<NAudioEncoder>& encoderOut);
    void subscribe(NAudioIn* device);
    void unsubscribe(NAudioIn* device);

    RDPAudinPlugin* m_plugin; // owns the listener that owns this callback
    NSmartPtr<ZVWTSVirtualChannel> m_channel;
    std::vector<RDPAudioFormat> m_formats;
};

class RDPAudinListenerCallback final : public NObject, public ZVWTSListenerCallback {
    N_CLASS_NAME(RDPAudinListenerCallback)
public:
    N_QUERY_INTERFACE(NObject, ZVWTSListenerCallback)

    explicit RDPAudinListenerCallback(RDPAudinPlugin* plugin)
        : m_plugin(plugin)
    {
    }
    uint32_t OnNewChannelConnection(ZVWTSVirtualChannel* channel, const uint8_t* data, int32_t* accept,
        NSmartPtr<ZVWTSVirtualChannelCallback>& callbackOut) override;
    RDPAudinChannelCallback* current() const { return m_current.get(); }

protected:
    ~RDPAudinListenerCallback() override;

private:
    RDPAudinPlugin* m_plugin;
    NSmartPtr<RDPAudinChannelCallback> m_current;
};

class RDPAudinPlugin : public NObject, public ZVWTSPlugin {
    N_CLASS_NAME(RDPAudinPlugin)
public:
    N_QUERY_INTERFACE(NObject, ZVWTSPlugin)

    using DeviceMaker = std::function<NSmartPtr<NAudioIn>()>;
    using EncoderMaker = std::function<std::vector<NSmartPtr<NAudioEncoder>>()>;

    RDPAudinPlugin() = default;
    // Before the channel opens: where capture devices and encoders come from (the class registry by default).
    void setDeviceMaker(DeviceMaker maker) { m_deviceMaker = std::move(maker); }
    void setEncoderMaker(EncoderMaker maker) { m_encoderMaker = std::move(maker); }

    NSmartPtr<NString> GetName() override;
    uint32_t Initialize(ZVWTSVirtualChannelManager* manager) override;
    uint32_t Terminated() override;

    NSmartPtr<NAudioIn> device() const;
    NSmartPtr<NAudioEncoder> encoder() const;
    RDPAudinChannelCallback* channelCallback() const { return m_listener ? m_listener->current() : nullptr; }

protected:
    ~RDPAudinPlugin() override = default;

private:
    friend class RDPAudinChannelCallback;
    NSmartPtr<NAudioIn> makeDevice() const;
    std::vector<NSmartPtr<NAudioEncoder>> makeEncoders() const;
    void setDevice(NSmartPtr<NAudioIn> device);
    void setEncoder(NSmartPtr<NAudioEncoder> encoder);

    DeviceMaker m_deviceMaker;
    EncoderMaker m_encoderMaker;
    NSmartPtr<RDPAudinListenerCallback> m_listener;
    // The capture thread reads the encoder while the session thread may replace it.
    mutable std::mutex m_mutex;
    NSmartPtr<NAudioIn> m_device;
    NSmartPtr<NAudioEncoder> m_encoder;
};
