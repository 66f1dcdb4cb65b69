// A viewer and its session over recorded facts: the session answers from a state dictionary (the keys of
// zvtool viewermodel's STATE) and both write every call they get as one line "OPERATION ARG...".
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NString.h"
#include "app/sessionwindow/ZVDesktopViewer.h"
#include "app/sessionwindow/ZVViewerSession.h"

namespace viewerfakes {

using Calls = std::vector<std::string>;

// Gives one word for null, the plain text of a string, the digits of a number, and the object's
// own description for other types. A null argument is therefore logged exactly like the string
// "null".
inline std::string textOf(const NObject* object)
{
    if (object == nullptr)
        return "null";
    if (auto* string = queryInterfaceAs<NString>(object))
        return string->stdString();
    if (auto* number = queryInterfaceAs<NNumber>(object)) {
        // Integers avoid %g, which keeps six significant digits: 1234567 is logged in full here
        // but would come out as 1.23457e+06 below.
        if (number->isInteger())
            return std::to_string(number->int64Value());
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%g", number->doubleValue());
        return buffer;
    }
    return object->description()->stdString();
}

// Drops trailing zeros, so 0.50 becomes "0.5" and 1.0 becomes "1". The longest %g result, with
// sign and exponent, fits well within the 32 bytes.
inline std::string number(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// Commands are logged and do not alter later answers: after play(), isPlaying() still returns what
// the state recorded. A test that needs another answer changes the state or one of the public
// fields. The exception is copyToPasteboard, which stores its text.
class RecordingViewerSession final : public ZVViewerSession {
    N_CLASS_NAME(RecordingViewerSession)
public:
    N_QUERY_INTERFACE(ZVViewerSession)

    // state: the STATE keys; appSettings: application settings the viewer reads through the session.
    RecordingViewerSession(Calls& calls, RFBServerSettings* settings, const NDictionary* state)
        : m_calls(calls)
        , m_settings(settings)
        , m_state(state != nullptr ? NSmartPtr<NDictionary>(const_cast<NDictionary*>(state))
                                   : NSmartPtr<NDictionary>(NMutableDictionary::dictionary()))
    {
        // The mere presence of the dictionary makes this a playback session, even if it is empty.
        // Volume and playing state are copied once here, whereas position, duration and speed are
        // looked up at each call.
        NSmartPtr<NDictionary> playback = m_state->dictionaryForKey(NSTR("playback"));
        m_playback = playback != nullptr;
        if (playback) {
            m_volume = real(playback, "volume");
            m_playing = flag(playback, "isPlaying");
        }
    }

    // The viewer passed in is not kept, so this session never calls back into it.
    void attachViewer(ZVViewer*) override { note("attachViewer"); }
    void detachViewer() override { note("detachViewer"); }
    void viewerActivated() override { note("viewerActivated"); }
    void viewerDeactivated() override { note("viewerDeactivated"); }
    bool isObserveMode() const override { return flag(m_state, "observe"); }
    bool isObserveModeForced() const override { return flag(m_state, "observeForced"); }
    // A missing number reads as 0, and a fraction is cut off by the conversion.
    int32_t keyboardMode() const override { return int32_t(real(m_state, "keyboardMode")); }
    NSmartPtr<NString> keyboardProfileName() const override { return NSTR("profile"); }
    double recordingStartTime() const override { return recordingStart; }
    bool isPlayback() const override { return m_playback; }
    // Outside playback the dictionary is null, which flag() answers with false.
    bool isEndOfRecording() const override { return flag(playbackState(), "isFinished"); }
    NSmartPtr<NString> playbackSpeedName() const override
    {
        NSmartPtr<NDictionary> playback = playbackState();
        // A session without playback and a playback without a speed both end up as "1x".
        NSmartPtr<NString> speed = playback ? playback->stringForKey(NSTR("speed")) : nullptr;
        return speed ? speed : NSmartPtr<NString>(NSTR("1x"));
    }
    uint32_t state() const override { return sessionState; }
    NSmartPtr<RFBServerSettings> liveSettings() const override { return m_settings; }
    bool hasRemoteConnection() const override { return remoteConnection; }
    int32_t closeBlocker() const override { return blocker; }
    // Logs the same word as pausePlayback, so a "pause" line alone does not tell which of the two
    // was called.
    void pauseRemote() override { note("pause"); }
    void resumeRemote() override { note("resume"); }
    void updateStatistics() override { note("updateStatistics"); }
    void reconnectStarted() override { note("reconnectStarted"); }
    void reconnectFinished() override { note("reconnectFinished"); }
    NSmartPtr<NString> connectionInfoText() const override { return NSTR("Name\nID\nStatistics"); }
    // Leaves no line in the call list; a test reads the pasteboard field instead. The text must
    // not be null.
    void copyToPasteboard(const NString* text) override { pasteboard = text->stdString(); }
    bool hasScreenLocking() const override
    {
        // The presence of the "locked" key is enough, whatever its value: a state with locked set
        // to false has screen locking but is not locked.
        return flag(m_state, "lockSupported") || m_state->objectForKey(NSTR("locked"));
    }
    bool isScreenLockSupported() const override { return flag(m_state, "lockSupported"); }
    bool isLockStateConfirmed() const override { return flag(m_state, "lockConfirmed"); }
    bool isScreenLocked() const override { return flag(m_state, "locked"); }
    // Locking without a message logs "setScreenLocked 1 null". The answer of isScreenLocked stays
    // as recorded.
    void setScreenLocked(bool locked, const NString* message) override
    {
        note("setScreenLocked", { locked ? "1" : "0", message ? message->stdString() : "null" });
    }
    bool hasViewResize() const override { return true; }
    // Without settings the view counts as not resizeable.
    bool isViewResizeable() const override { return m_settings && m_settings->boolForKey(NSTR("isViewResizeable")); }
    // Accepts the first two numbers unchanged and ignores the other two, so a request for 800 by
    // 600 comes back as 800 by 600.
    void proposedSize(int64_t a, int64_t b, int64_t, int64_t, int64_t& width, int64_t& height) override
    {
        width = a;
        height = b;
    }
    void setSize(int64_t width, int64_t height) override
    {
        note("setSize", { std::to_string(width), std::to_string(height) });
    }
    bool hasPlaybackControl() const override { return m_playback; }
    void play() override { note("play"); }
    void pausePlayback() override { note("pause"); }
    bool isPlaying() const override { return m_playing; }
    // Still the recorded volume after setVolume, which only writes a line.
    double volume() const override { return m_volume; }
    void setVolume(double volume) override { note("setVolume", { number(volume) }); }
    // Like duration, this is 0 when there is no playback or the number is missing.
    double position() const override { return real(playbackState(), "position"); }
    double duration() const override { return real(playbackState(), "duration"); }
    void playbackSpeedDown() override { note("playbackSpeedDown"); }
    void playbackSpeedUp() override { note("playbackSpeedUp"); }
    void setObserveMode(bool on) override { note("setObserveMode", { on ? "1" : "0" }); }
    void toggleClipboardAutoSync() override { note("toggleClipboardAutoSync"); }
    void setClipboardAutoSync(bool on) override { note("setClipboardAutoSync", { on ? "1" : "0" }); }
    void sendClipboard() override { note("sendClipboard"); }
    void getClipboard() override { note("getClipboard"); }
    void takeScreenshot() override { note("takeScreenshot"); }
    void startRecording() override { note("startRecording"); }
    void stopRecording() override { note("stopRecording"); }
    void toggleHideLocalCursor() override { note("toggleHideLocalCursor"); }
    void toggleAlwaysShowCursor() override { note("toggleAlwaysShowCursor"); }
    void setDisplay(uint32_t index) override { note("setDisplay", { std::to_string(index) }); }
    void setDisplayMode(int64_t display, NNumber* modeId) override
    {
        // A null mode is logged as a word of its own: display 1 without a mode gives
        // "setDisplayMode 1 null".
        note("setDisplayMode", { std::to_string(display), textOf(modeId) });
    }
    void setRDPScale(const NString* profile) override { note("setRDPScale", { textOf(profile) }); }
    void setBPP(int32_t bpp) override { note("setBPP", { std::to_string(bpp) }); }
    void setAppleQuality(const NString* quality) override { note("setAppleQuality", { textOf(quality) }); }
    void setOMRAQuality(const NString* quality) override { note("setOMRAQuality", { textOf(quality) }); }
    void toggleAppleServerScaling() override { note("toggleAppleServerScaling"); }
    void setServerOS(const NString* os) override { note("setServerOS", { textOf(os) }); }
    // The closing "null" is a fixed word, not an argument of this call.
    void sendShortcut(const NString* name) override { note("sendShortcut", { textOf(name), "null" }); }
    void toggleSound() override { note("toggleSound"); }
    void setProfileMode(const NString* profile, int32_t mode) override
    {
        // The last "1" is fixed as well; only the profile and the mode come from the caller.
        note("setProfileMode", { textOf(profile), std::to_string(mode), "1" });
    }
    // Builds the facts anew from the state at each call. The two dictionaries are independent:
    // either may be absent, and the fields it would fill then keep the defaults of
    // ZVViewerCloudFacts.
    ZVViewerCloudFacts cloudFacts() const override
    {
        ZVViewerCloudFacts facts;
        NSmartPtr<NDictionary> cloud = m_state->dictionaryForKey(NSTR("cloud"));
        NSmartPtr<NDictionary> info = m_state->dictionaryForKey(NSTR("serverInfo"));
        if (cloud) {
            // Both facts follow from the dictionary being there, so a state cannot describe a
            // cloud entry without a gateway.
            facts.hasCloudEntry = true;
            facts.hasGateway = true;
            facts.machineId = cloud->stringForKey(NSTR("machineId"));
            facts.canViewReports = flag(cloud, "canViewReports");
            facts.canRunSystemActions = flag(cloud, "canRunSystemActions");
            facts.canChat = flag(cloud, "canChat");
            // The settings object is created only when the nested dictionary exists; otherwise the
            // field is left alone.
            if (NSmartPtr<NDictionary> zvp = cloud->dictionaryForKey(NSTR("zvpSettings")))
                facts.zvpSettings = RFBServerSettings::createFromDictionary(zvp, nullptr, true);
        }
        if (info) {
            facts.hasServerInfo = true;
            facts.allowsSystemReporting = flag(info, "allowsSystemReporting");
            facts.allowsSystemActions = flag(info, "allowsSystemActions");
            facts.supportsChat = flag(info, "supportsChat");
            facts.hasFileTransferService = flag(info, "hasFileTransferService");
        }
        return facts;
    }
    void openHubPage(const NString* machineId, const NString* path) override
    {
        note("openHubPage", { textOf(machineId), textOf(path) });
    }
    void openChat(const NString* machineId) override { note("openChat", { textOf(machineId) }); }
    void startFileTransfer(RFBServerSettings* settings) override
    {
        // Only the connection type is logged, and the settings must not be null.
        note("startFileTransfer", { textOf(settings->connectionType()) });
    }
    void activateMainWindow() override { note("activate"); }
    bool appSetting(const NString* key) const override
    {
        // Each application setting reads as false when the state has no appSettings dictionary.
        NSmartPtr<NDictionary> settings = m_state->dictionaryForKey(NSTR("appSettings"));
        return settings != nullptr && settings->boolForKey(key);
    }

    // Joins the operation and its arguments with single spaces: setSize(800, 600) becomes "setSize
    // 800 600". Nothing is quoted, so a message with spaces runs on as several words and tests
    // must compare whole lines.
    void note(const char* operation, std::initializer_list<std::string> arguments = {})
    {
        std::string line = operation;
        for (const std::string& argument : arguments)
            line += " " + argument;
        m_calls.push_back(line);
    }

    // This and the public fields below do not come from the state dictionary; a test sets them
    // directly, and the matching queries return the new value from then on.
    uint32_t sessionState = 13;
    bool remoteConnection = true;
    int32_t blocker = 0;
    double recordingStart = 0;
    std::string pasteboard;

private:
    // Private, so an instance cannot be a local variable or be deleted from outside; it has to be
    // created with new and held by reference counting.
    ~RecordingViewerSession() override = default;

    // Null outside playback. Callers hand the result to flag() or real(), which accept null, or
    // test it themselves.
    NSmartPtr<NDictionary> playbackState() const { return m_state->dictionaryForKey(NSTR("playback")); }
    static bool flag(const NDictionary* dictionary, const char* key)
    {
        return dictionary != nullptr && dictionary->boolForKey(NString::stringWithUTF8String(key));
    }
    // Null dictionaries and missing keys both give 0, so a recorded 0 cannot be told from an
    // absent value.
    static double real(const NDictionary* dictionary, const char* key)
    {
        NSmartPtr<NNumber> value
            = dictionary != nullptr ? dictionary->numberObjectForKey(NString::stringWithUTF8String(key)) : nullptr;
        return value != nullptr ? value->doubleValue() : 0;
    }

    // A reference, so the list must outlive the session. Giving the same list to the viewer puts
    // the lines of both into one sequence, in the order of the calls.
    Calls& m_calls;
    // May be null; liveSettings then returns null and the viewer is built without a connection
    // type.
    NSmartPtr<RFBServerSettings> m_settings;
    // Never null, because the constructor puts an empty dictionary in place of a missing state;
    // the queries rely on this and do not test it. The constructor casts const away only to hold
    // the object, which is just read here.
    NSmartPtr<NDictionary> m_state;
    bool m_playback = false;
    bool m_playing = false;
    double m_volume = 0;
};

// The window side of a viewer reduced to its calls.
class RecordingViewer final : public ZVDesktopViewer {
    N_CLASS_NAME(RecordingViewer)
public:
    N_QUERY_INTERFACE(ZVDesktopViewer)

    RecordingViewer(Calls& calls, RecordingViewerSession* session)
        : ZVDesktopViewer(session, session->liveSettings() ? session->liveSettings()->connectionType().get() : nullptr)
        , m_calls(calls)
    {
    }

    // The viewer facts of the state: set through the viewer's own operations, their calls then forgotten.
    void applyState(const NDictionary* state)
    {
        // Returns before the clearing at the end, so with a null state the calls already logged
        // remain.
        if (state == nullptr)
            return;
        auto flag = [&](const char* key) { return state->boolForKey(NString::stringWithUTF8String(key)); };
        // These three setters run for every state, passing false for flags that are off. The steps
        // after them run only when their flag is set.
        setRecording(flag("recording"));
        setAutofocusEnabled(flag("autofocus"));
        setZoomControlStates(flag("zoomActualEnabled"), flag("zoomFitEnabled"));
        // The shown state is reached through the same action a user would send, with no parameter.
        if (flag("connectionInfoShown"))
            performAction(NSTR("connectionInfoShow"), nullptr);
        if (flag("reconnecting"))
            autoreconnectStarted(nullptr, nullptr);
        // A pending lock is brought about by asking for one without a message, so whatever the
        // viewer does on such a request happens here too.
        if (flag("lockPending"))
            lockScreen(nullptr);
        // Empties the whole list, including lines the session wrote earlier if it shares the list.
        // Apply the state before the operations whose calls are to be checked.
        m_calls.clear();
    }

    void updateWindowTitles() override { note("updateWindowTitles"); }
    void updateSettings() override { note("updateSettings"); }
    void showObservingNotifier() override { note("showObservingNotifier"); }
    void updateConnectionInfo() override { note("updateConnectionInfo"); }
    // The flag is part of the logged text, so a forced update reads "updatePlayerPanel 1".
    void updatePlayerPanel(bool force) override { note(force ? "updatePlayerPanel 1" : "updatePlayerPanel 0"); }
    void updateRecordingControl() override { note("updateRecordingControl"); }
    void requestLockMessage() override { note("requestLockMessage"); }
    void updateActionsModel() override { note("updateActionsModel"); }
    // The one override here that logs nothing itself; it has the settings read again, so a test
    // can change them and then call this.
    void appSettingsChanged() override { reloadAppSettings(); }
    void unknownAction(const NString* action) override
    {
        // The base class goes first, so any line it causes stands before the "unknown-action"
        // line.
        ZVDesktopViewer::unknownAction(action);
        m_calls.push_back("unknown-action " + textOf(action));
    }

private:
    // Private as in the session, with the same effect on how instances are created and released.
    ~RecordingViewer() override = default;
    // Takes a finished line, unlike the session's note, which joins arguments.
    void note(const char* call) { m_calls.emplace_back(call); }

    // Must outlive the viewer.
    Calls& m_calls;
};

} // namespace viewerfakes
