// A scripted protocol connection and recording delegates and viewer for the session controller's
// tests. The connection accepts settings whose address is "fake", records every call it gets as one
// line, and fires its events from whatever thread the test chooses.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NClock.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "app/sessioncontroller/ZVServerConnection.h"
#include "clipboard/ZVClipboard.h"
#include "tests/app/HeadlessPlatformHelper.h"
#include "vnc/RFBConnection.h"

namespace sessiontest {

// One log shared by the fakes, so that tests see the order across them.
inline std::vector<std::string>& events()
{
    static std::vector<std::string> lines;
    return lines;
}
inline std::mutex& eventsMutex()
{
    static std::mutex mutex;
    return mutex;
}
inline void record(const std::string& line)
{
    std::lock_guard lock(eventsMutex());
    events().push_back(line);
}
inline std::vector<std::string> takeEvents()
{
    std::lock_guard lock(eventsMutex());
    std::vector<std::string> lines;
    lines.swap(events());
    return lines;
}

inline std::string str(const NString* value)
{
    return value ? value->UTF8String() : "-";
}

class FakeConnection final : public ZVRemoteConnection,
                             public MZVRemoteConnectionRFB,
                             public MZVClipboardOperations,
                             public MZVAppleGestures,
                             public MZVPlaybackInput,
                             public MZVRecordingControl,
                             public MZVLiveSettings,
                             public MZVDesktopSize,
                             public MZVTabletEvents {
    N_CLASS_NAME(FakeConnection)
public:
    N_QUERY_INTERFACE(ZVRemoteConnection, MZVRemoteConnectionRFB, MZVClipboardOperations, MZVAppleGestures,
        MZVPlaybackInput, MZVRecordingControl, MZVLiveSettings, MZVDesktopSize, MZVTabletEvents)

    static inline FakeConnection* last = nullptr;
    static inline bool gestures = true;
    // Whether the remote takes pen events; without, they are refused with -1.
    static inline bool tablets = false;
    static inline bool observeOnly = false;

    static void registerOnce()
    {
        static bool done = false;
        if (done)
            return;
        done = true;
        NClassFactory::shared()->registerClass(
            kClassName, ZVRemoteConnection::kClassName, []() -> NObject* { return new FakeConnection; }, 0);
    }

    FakeConnection() { last = this; }

    void init(const ZVRemoteConnectionInitArgs* args) override
    {
        ZVRemoteConnection::init(args);
        char line[96];
        std::snprintf(line, sizeof line, "init options 0x%08X timeout %.1f", args->options, args->idleTimeout);
        record(line);
        m_live = settingsObject();
    }
    bool acceptsSettings(const RFBServerSettings* settings) const override
    {
        return settings && str(settings->address().get()) == "fake";
    }
    int32_t sendKeyEvent(uint32_t keysym, bool down) override
    {
        record("key " + std::to_string(keysym) + (down ? " down" : " up"));
        return 0;
    }
    bool isCancelled() const override { return m_cancelled; }
    void cancel() override
    {
        m_cancelled = true;
        record("cancel");
    }
    void start() override { record(std::string("start renderer ") + (renderer() ? "yes" : "no")); }
    void continueWithInit() override { record("continue"); }
    void acceptCertificate(bool accept) override { record("certificate " + std::to_string(accept)); }
    void pause() override { record("pause"); }
    void resume() override { record("resume"); }
    void applyLiveSettings() override { record("apply"); }
    NSmartPtr<RFBServerSettings> settings() const override { return RFBServerSettings::copySettings(m_live.get()); }
    int32_t sendPointerEvent(uint32_t buttons, int64_t x, int64_t y, uint32_t) override
    {
        record("pointer " + std::to_string(buttons) + " " + std::to_string(x) + "," + std::to_string(y));
        return 0;
    }
    int32_t sendScrollWheelEvent(int64_t x, int64_t y, uint32_t, float, float dy) override
    {
        record("wheel " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(int(dy)));
        return 0;
    }
    int32_t sendString(const NString* text, const NString*, uint32_t) override
    {
        record("string " + str(text));
        return 0;
    }
    int32_t sendXKeysym(uint32_t keysym, const NString* characters, bool down, bool deadKey) override
    {
        record("keysym " + std::to_string(keysym) + (down ? " down" : " up")
            + (characters != nullptr ? " text " + str(characters) : "") + (deadKey ? " dead" : ""));
        return 0;
    }
    NSmartPtr<NObject> lastError() const override { return NSTR("details"); }
    bool isObserveOnly() const override { return observeOnly; }
    bool supportsHorizontalScroll() const override { return true; }
    bool supportsExtendedInput() const override { return true; }
    bool isInputAllowed() const override { return true; }
    int32_t changeKeyModifierState(const NString* name, bool down) override
    {
        record("modifier " + str(name) + (down ? " down" : " up"));
        return 0;
    }
    int32_t changeCapsLockState(bool down, bool, bool) override
    {
        record(std::string("capslock ") + (down ? "down" : "up"));
        return 0;
    }
    int32_t setPressedKeyModifiers(const NArray* names) override
    {
        std::string line = "held";
        for (uint64_t i = 0; names && i < names->count(); ++i)
            line.append(" ").append(str(names->objectAtIndex(i).as<NString>().get()));
        record(line);
        m_held = names ? NMutableArray::arrayWithArray(names) : nMake<NMutableArray>();
        return 0;
    }
    NSmartPtr<NMutableArray> pressedKeyModifiers() const override
    {
        return m_held ? NMutableArray::arrayWithArray(m_held.get()) : nMake<NMutableArray>();
    }
    void releaseAllModifiers() override { record("release modifiers"); }

    // MZVRemoteConnectionRFB
    void setCredentials(int32_t, const NString*, const NString*, bool) override { }
    void sendScreenSharingCommand(bool) override { }
    // MZVClipboardOperations
    NSmartPtr<ZVClipboard> createClipboard() override { return nMake<ZVClipboard>(); }
    int32_t sendClipboardPromises(ZVClipboard* clipboard) override
    {
        record("send promises " + typesOf(clipboard));
        return 0;
    }
    int32_t sendClipboardData(ZVClipboard* clipboard) override
    {
        record("send data " + typesOf(clipboard));
        return 0;
    }
    int32_t requestClipboardData(const NString* type) override
    {
        record("request " + str(type));
        return 0;
    }
    // MZVAppleGestures
    bool gesturesAvailable() const override { return gestures; }
    int32_t gestureStart(uint32_t, int64_t, int64_t) override { return gesture("start"); }
    int32_t lookUp(int64_t, int64_t) override { return gesture("lookup"); }
    int32_t magnify(int64_t, int64_t, double) override { return gesture("magnify"); }
    int32_t pageSwipe(double) override { return gesture("swipe"); }
    int32_t rotate(int64_t, int64_t, double) override { return gesture("rotate"); }
    int32_t otherGesture(uint32_t) override { return gesture("other"); }
    int32_t scrollWithPhase(int64_t, int64_t, double, double, uint32_t) override { return gesture("scroll"); }
    int32_t smartMagnify(int64_t, int64_t) override { return gesture("smart"); }
    int32_t gestureEnd(uint32_t, int64_t, int64_t) override { return gesture("end"); }
    // MZVPlaybackInput
    void setInputStream(NInputStream* input) override { record(std::string("input ") + (input ? "set" : "none")); }
    void setPlaybackSpeed(int32_t numerator, int32_t denominator) override
    {
        record("speed " + std::to_string(numerator) + "/" + std::to_string(denominator));
    }
    // MZVRecordingControl
    int32_t startRecording(NOutputStream*) override
    {
        record("record start");
        return 0;
    }
    void stopRecording() override { record("record stop"); }
    // MZVLiveSettings
    NSmartPtr<RFBServerSettings> liveSettings() override { return m_live; }
    void applyLiveSettings(RFBServerSettings* settings) override
    {
        record(std::string("apply ") + (settings == m_live.get() ? "live" : "other"));
    }
    // MZVTabletEvents
    int32_t sendTabletEvent(const NTabletPointEvent& event) override
    {
        char line[128];
        std::snprintf(line, sizeof line, "tablet point %g,%g pressure %g tilt %g,%g type %u buttons %u",
            event.location.x, event.location.y, event.pressure, event.tiltX, event.tiltY, unsigned(event.pointerType),
            unsigned(event.buttons));
        record(line);
        return tablets ? 0 : -1;
    }
    int32_t sendTabletProximity(const NTabletProximityEvent& event) override
    {
        record(std::string("tablet proximity ") + (event.enteringProximity ? "in" : "out") + " type "
            + std::to_string(event.pointerType));
        return tablets ? 0 : -1;
    }
    bool isTabletSupported() const override { return tablets; }
    // MZVDesktopSize
    void setDesktopSize(int64_t width, int64_t height, double, double scale) override
    {
        record("desktop " + std::to_string(width) + "x" + std::to_string(height) + " " + std::to_string(int(scale)));
    }
    void setWorkArea(int64_t x, int64_t y, int64_t width, int64_t height) override
    {
        record("desktop work area " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x"
            + std::to_string(height));
    }
    void setDisplayConfig(ZVDisplayConfig* config) override
    {
        record(config != nullptr ? "desktop displays " + std::to_string(config->displays()->count())
                                 : std::string("desktop no displays"));
    }

    NSmartPtr<RFBServerSettings> m_live;

private:
    ~FakeConnection() override
    {
        if (last == this)
            last = nullptr;
        record("connection gone");
    }
    static std::string typesOf(ZVClipboard* clipboard)
    {
        std::string line;
        NSmartPtr<NArray> types = clipboard ? clipboard->types() : nullptr;
        for (uint64_t i = 0; types && i < types->count(); ++i)
            line.append(i ? "," : "").append(str(types->objectAtIndex(i).as<NString>().get()));
        return line.empty() ? "empty" : line;
    }
    int32_t gesture(const char* name)
    {
        record(std::string("gesture ") + name);
        return 0;
    }

    bool m_cancelled = false;
    NSmartPtr<NMutableArray> m_held;
};

class RecordingDelegate final : public NObject,
                                public MZVServerConnectionDelegate,
                                public MZVServerConnectionInitDelegate {
    N_CLASS_NAME(RecordingDelegate)
public:
    N_QUERY_INTERFACE(NObject, MZVServerConnectionDelegate, MZVServerConnectionInitDelegate)

    // Run inside connectionInitialized, before the controller goes on.
    std::function<void(ZVServerConnection*)> onInitialized;

    void connectionError(ZVServerConnection* s, int32_t code) override
    {
        log(s, "connectionError " + std::to_string(code));
    }
    void connectionInitialized(ZVServerConnection* s) override
    {
        log(s, "connectionInitialized");
        if (onInitialized)
            onInitialized(s);
    }
    void framebufferProgress(ZVServerConnection* s, int32_t percent) override
    {
        log(s, "framebufferProgress " + std::to_string(percent));
    }
    void framebufferFetched(ZVServerConnection* s) override { log(s, "framebufferFetched"); }
    void fileManagerReady(ZVServerConnection* s) override { log(s, "fileManagerReady"); }
    void connectionFocused(ZVServerConnection* s) override { log(s, "connectionFocused"); }
    void connectionUnfocused(ZVServerConnection* s) override { log(s, "connectionUnfocused"); }
    void viewerWindowClosed(ZVServerConnection* s, int32_t code) override
    {
        log(s, "viewerWindowClosed " + std::to_string(code));
    }
    void viewerError(ZVServerConnection* s, NObject*) override { log(s, "viewerError"); }
    void disableGlobalInputLock(ZVServerConnection* s) override { log(s, "disableGlobalInputLock"); }
    void multiWindowLoaded(ZVServerConnection* s) override { log(s, "multiWindowLoaded"); }
    void requestSecurityType(ZVServerConnection* s, NArray* types) override
    {
        log(s, "requestSecurityType " + std::to_string(types ? types->count() : 0));
    }
    void requestSSHPassphrase(ZVServerConnection* s) override { log(s, "requestSSHPassphrase"); }
    void requestSSHPassword(ZVServerConnection* s) override { log(s, "requestSSHPassword"); }
    void requestSSHHostKey(ZVServerConnection* s, NDictionary*) override { log(s, "requestSSHHostKey"); }
    void requestSessionSelect(ZVServerConnection* s, NString* user, bool, bool) override
    {
        log(s, "requestSessionSelect " + str(user));
    }
    void requestRDPAuth(ZVServerConnection* s, NString* user, NString*, NString*) override
    {
        log(s, "requestRDPAuth " + str(user));
    }
    void requestRDPCertificate(ZVServerConnection* s, NObject*, NObject*, NObject*) override
    {
        log(s, "requestRDPCertificate");
    }
    void requestRDGatewayAuth(ZVServerConnection* s, NString* user, NString*, NString*) override
    {
        log(s, "requestRDGatewayAuth " + str(user));
    }
    void requestZVPAuthType(ZVServerConnection* s, NArray*) override { log(s, "requestZVPAuthType"); }
    void requestZVPSessionSelect(ZVServerConnection* s, NArray*) override { log(s, "requestZVPSessionSelect"); }
    void authenticationFailed(ZVServerConnection* s, int32_t code, NObject* details) override
    {
        log(s, "authenticationFailed " + std::to_string(code) + " " + str(queryInterfaceAs<NString>(details)));
    }
    void sessionSelectFailed(ZVServerConnection* s) override { log(s, "sessionSelectFailed"); }
    void msrdpDialogVisibilityChanged(ZVServerConnection* s, bool visible) override
    {
        log(s, "msrdpDialogVisibilityChanged " + std::to_string(int(visible)));
    }

private:
    // Each delegate call with the state the controller is in when it makes it.
    static void log(ZVServerConnection* s, const std::string& line)
    {
        record("delegate " + line + " @" + std::to_string(s->state()));
    }
};

class RecordingViewer final : public ZVViewerWithActions {
    N_CLASS_NAME(RecordingViewer)
public:
    N_QUERY_INTERFACE(ZVViewerWithActions)

    void start() override { record("viewer start"); }
    void cleanup() override { record("viewer cleanup"); }
    void updateCursor(NBitmap*, NIntPoint, NIntPoint, double) override { record("viewer cursor"); }
    NSmartPtr<NData> screenshotData() override { return png; }
    void showClipboardNotice(ZVClipboardNotice notice) override
    {
        record("notice " + std::to_string(int(notice)));
    }
    void refreshConnectionInfo() override { record("viewer info"); }
    void updateAppSettings() override { record("viewer settings"); }
    void setFocused(bool focused) override { record(std::string("viewer focus ") + (focused ? "on" : "off")); }
    void showMappedShortcut(ZVShortcutMapping*, bool windowsNames) override
    {
        record(std::string("viewer shortcut ") + (windowsNames ? "win" : "mac"));
    }

    NSmartPtr<NData> png;

private:
    ~RecordingViewer() override { record("viewer gone"); }
};

// Runs the main loop until the condition holds or five seconds pass.
inline bool runUntil(const std::function<bool()>& condition, double seconds = 5)
{
    const double deadline = NMonotonicSeconds() + seconds;
    while (!condition()) {
        if (NMonotonicSeconds() > deadline)
            return false;
        NMainThreadLoop::mainRunLoop()->runForInterval(0.005);
    }
    return true;
}

// Runs what is queued on the main loop now.
inline void drain()
{
    for (int i = 0; i < 5; ++i)
        NMainThreadLoop::mainRunLoop()->runForInterval(0.002);
}

} // namespace sessiontest
