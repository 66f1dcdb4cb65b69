// The sound server's devices: every sink (output) and source (input, monitors of sinks included), the defaults of
// the server, and a registry that forwards the server's device events to the callbacks registered per
// (device, property).
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/text/NString.h"
#include "CvShared/threads/NSync.h"
#include "media/NMediaTransform.h"
#include "media/NMediaType.h"

// Device identifiers of the events: 0 is the server; sinks and sources by their server index.
inline constexpr uint32_t kNAudioDeviceServer = 0;
inline constexpr uint32_t kNAudioDeviceSourceBit = 0x80000000u;
inline uint32_t nAudioSinkDevice(uint32_t index)
{
    return index + 1;
}
inline uint32_t nAudioSourceDevice(uint32_t index)
{
    return kNAudioDeviceSourceBit | (index + 1);
}

// Properties of the events.
inline constexpr uint32_t kNAudioPropertyDeviceList = nFourCC('d', 'e', 'v', '#');
inline constexpr uint32_t kNAudioPropertyDefaultDevice = nFourCC('d', 'f', 'l', 't');
inline constexpr uint32_t kNAudioPropertyVolume = nFourCC('v', 'o', 'l', 'm');
// "device-list", "default-device", "volume"; null for another code.
const char* nAudioPropertyName(uint32_t property);
// 0 for a name that is none of them.
uint32_t nAudioPropertyFromName(const char* name);

class NPulseAudioDevice final : public NAudioDevice {
    N_CLASS_NAME(NPulseAudioDevice)
public:
    N_QUERY_INTERFACE(NAudioDevice)

    // A sink or source by its name, described by its description.
    NPulseAudioDevice(uint32_t identifier, NString* uid, NString* name);

    static NSmartPtr<NPulseAudioDevice> defaultInputDevice();
    static NSmartPtr<NPulseAudioDevice> defaultOutputDevice();

    uint32_t identifier() const { return m_identifier; }
    NSmartPtr<NString> name() override { return m_name; }
    NSmartPtr<NString> uid() override { return m_uid; }
    int32_t setAsDefaultInputDevice() override;
    int32_t setAsDefaultOutputDevice() override;
    bool hasInput() override;
    bool hasOutput() override;
    // The source's own format first, then 48000 and 44100 Hz at its channel count in 16 bits; empty for a device
    // that is no source, none when the server cannot be asked.
    NSmartPtr<NArray> inputTypes() override;

    NSmartPtr<NString> description() const override;

private:
    uint32_t m_identifier;
    NSmartPtr<NString> m_uid;
    NSmartPtr<NString> m_name;
};

class NPulseAudioDevices final : public NAudioDevices {
    N_CLASS_NAME(NPulseAudioDevices)
public:
    N_QUERY_INTERFACE(NAudioDevices)

    static NObject* createObject() { return new NPulseAudioDevices(); }

    // The sinks, then the sources, each in the server's order; none when the server cannot be reached.
    NSmartPtr<NArray> devices() override;
    NSmartPtr<NAudioDevice> defaultInputDevice() override;
    NSmartPtr<NAudioDevice> defaultOutputDevice() override;
};

inline constexpr char kNAudioEventsModuleName[] = "NAudioEvents";

// One entry per (device, property) with at least one callback; callbacks run on the sound server's thread with
// the registry's lock held, so they must not wait for the server themselves.
class NPulseAudioEvents final : public NObject {
    N_CLASS_NAME(NPulseAudioEvents)
public:
    N_QUERY_INTERFACE(NObject)

    using Callback = int32_t (*)(uint32_t device, uint32_t channel, bool isInput, uint32_t property, void* context);

    NPulseAudioEvents() = default;
    ~NPulseAudioEvents() override;
    static NObject* createObject() { return new NPulseAudioEvents(); }
    // The module's shared registry.
    static NSmartPtr<NPulseAudioEvents> shared();

    // 0, or -1 when the server's events cannot be had (nothing is added then).
    int32_t addListener(uint32_t device, uint32_t property, Callback callback, void* context);
    void removeListener(uint32_t device, uint32_t property, Callback callback, void* context);
    // Calls the callbacks of the pair in registration order.
    void notify(uint32_t device, uint32_t channel, bool isInput, uint32_t property);

    size_t entryCount() const;
    // Whether the registry listens to the server (some entry exists).
    bool isInstalled() const;

private:
    struct Entry {
        uint32_t device;
        uint32_t property;
        std::vector<std::pair<Callback, void*>> callbacks;
    };
    Entry* find(uint32_t device, uint32_t property);
    void attach();
    void detach();

    mutable NRecursiveMutex m_mutex;
    std::vector<Entry> m_entries;
    bool m_destroying = false;
};
