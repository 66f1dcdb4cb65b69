// Test support: a protocol connection that records what it is asked to send, a renderer with a
// fixed desktop rectangle, and settings kinds that the fake protocols accept.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "CvShared/core/NNumber.h"
#include "CvShared/text/NString.h"
#include "session/MZVPlaybackControl.h"
#include "session/ZVRemoteConnection.h"

namespace zvtest {

// Marker interfaces that a fake protocol's settings kind answers.
struct MVNCKind : public virtual MObject {
    N_CLASS_NAME(MVNCKind)
};
struct MRDPKind : public virtual MObject {
    N_CLASS_NAME(MRDPKind)
};
struct MZVPKind : public virtual MObject {
    N_CLASS_NAME(MZVPKind)
};

template <class Kind> class KindSettings final : public RFBServerSettings, public Kind {
    N_CLASS_NAME(KindSettings)
public:
    N_QUERY_INTERFACE(RFBServerSettings, Kind)

    static NSmartPtr<RFBServerSettings> create(const char* connectionType)
    {
        NSmartPtr<RFBServerSettings> settings(new KindSettings);
        settings->setValueForKey(NString::stringWithUTF8String(connectionType), NSTR("connectionType"));
        return settings;
    }

private:
    ~KindSettings() override = default;
};

class TestRenderer final : public NObject, public MZVPRenderer {
    N_CLASS_NAME(TestRenderer)
public:
    N_QUERY_INTERFACE(NObject, MZVPRenderer)

    static NSmartPtr<TestRenderer> create(const NIntRect& desktop)
    {
        NSmartPtr<TestRenderer> renderer(new TestRenderer);
        renderer->m_desktop = desktop;
        return renderer;
    }
    NIntRect desktopRect() const override { return m_desktop; }
    void setDesktopRect(int64_t x, int64_t y, int64_t width, int64_t height) override
    {
        m_desktop = { x, y, width, height };
    }
    void setDisplayArrangement(bool) override { }
    void refresh() override { }
    void removeLayer(NObject*) override { }

private:
    ~TestRenderer() override = default;
    NIntRect m_desktop;
};

// A key sequence as text: keysyms as at least four lower-case hex digits, arrays in brackets with
// one space between elements ([ffe1 0041], [[ffe7 0065] [0065]]); "none" for null.
inline std::string notation(const NObject* sequence)
{
    if (sequence == nullptr)
        return "none";
    if (const NNumber* number = queryInterfaceAs<NNumber>(sequence)) {
        char text[16];
        std::snprintf(text, sizeof text, "%04x", number->unsignedIntValue());
        return text;
    }
    const NArray* array = queryInterfaceAs<NArray>(sequence);
    std::string result = "[";
    for (uint64_t i = 0; array != nullptr && i < array->count(); ++i)
        result.append(i ? " " : "").append(notation(array->objectAtIndex(i)));
    return result + "]";
}

// Counts the fake connections alive, so that tests see every candidate released.
inline std::atomic<int>& liveConnections()
{
    static std::atomic<int> count { 0 };
    return count;
}

// A protocol connection that accepts the settings answering Kind and records its sends as lines
// ("key K down", "pointer B X Y S"); a send of failKeysym records its line and fails with -1.
class RecordingConnection : public ZVRemoteConnection, public MZVPlaybackControl {
    N_CLASS_NAME(RecordingConnection)
public:
    N_QUERY_INTERFACE(ZVRemoteConnection, MZVPlaybackControl)

    explicit RecordingConnection(NClassId acceptedKind = nullptr)
        : m_acceptedKind(acceptedKind)
    {
        ++liveConnections();
    }

    NClassId acceptedKind() const { return m_acceptedKind; }

    bool remoteUsesWindowsKeys() const override { return windowsKeys; }
    int32_t sendKeyEvent(uint32_t keysym, bool down) override
    {
        NRecursiveLock lock(m_lock);
        record(NString::stringWithCFormat("key %04x %s", keysym, down ? "down" : "up"));
        recordActivity();
        return hasFailKeysym && keysym == failKeysym ? -1 : 0;
    }
    bool isCancelled() const override { return cancelled; }
    bool acceptsSettings(const RFBServerSettings* settings) const override
    {
        return settings != nullptr && m_acceptedKind != nullptr && settings->queryInterface(m_acceptedKind) != nullptr;
    }
    void cancel() override { cancelled = true; }
    void start() override { }
    void continueWithInit() override { }
    void pause() override { setPaused(true); }
    void resume() override { setPaused(false); }
    void applyLiveSettings() override { }
    NSmartPtr<RFBServerSettings> settings() const override { return RFBServerSettings::copySettings(settingsObject()); }
    int32_t sendPointerEvent(uint32_t buttons, int64_t x, int64_t y, uint32_t synthetic) override
    {
        NRecursiveLock lock(m_lock);
        record(NString::stringWithCFormat("pointer %u %d %d %u", buttons, x, y, synthetic));
        setCursorPosition(x, y);
        recordActivity();
        return 0;
    }
    int32_t sendScrollWheelEvent(int64_t, int64_t, uint32_t, float, float) override { return 0; }
    int32_t sendString(const NString*, const NString*, uint32_t) override { return 0; }
    int32_t sendXKeysym(uint32_t keysym, const NString*, bool down, bool) override
    {
        NRecursiveLock lock(m_lock);
        record(NString::stringWithCFormat("xkeysym %04x %s", keysym, down ? "down" : "up"));
        return 0;
    }
    NSmartPtr<NObject> lastError() const override { return nullptr; }
    bool isObserveOnly() const override { return false; }
    bool supportsHorizontalScroll() const override { return true; }
    bool supportsExtendedInput() const override { return false; }
    bool isInputAllowed() const override { return true; }
    NSmartPtr<NDictionary> connectionInfo() const override
    {
        NRecursiveLock lock(m_lock);
        return info;
    }
    bool isPlaying() const override { return playing; }

    // The recorded lines since the last call.
    std::vector<std::string> takeEvents()
    {
        NRecursiveLock lock(m_lock);
        return std::exchange(m_events, {});
    }

    bool windowsKeys = true;
    bool cancelled = false;
    bool playing = false;
    bool hasFailKeysym = false;
    uint32_t failKeysym = 0;
    NSmartPtr<NDictionary> info;
    // Called with each recorded line as it happens (zvtool prints them at once).
    void (*onEvent)(const std::string& line) = nullptr;

protected:
    ~RecordingConnection() override { --liveConnections(); }

private:
    void record(const NSmartPtr<NString>& line)
    {
        std::string text = line->stdString();
        if (onEvent != nullptr)
            onEvent(text);
        m_events.push_back(std::move(text));
    }

    NClassId m_acceptedKind;
    std::vector<std::string> m_events;
};

} // namespace zvtest
