/*
 * Stands between the viewer's controls and the session: named actions enter through
 * performAction(), pass along a chain of handlers and become session calls, followed where needed
 * by a refresh of the interface. start() reads the app settings, attaches the viewer to the
 * session and starts three timers, which keep the statistics, the player panel and the recording
 * control up to date. The methods share m_session, which cleanup() sets to null; after that the
 * queries give neutral answers and actions are only logged. Further helpers fill the menus and
 * work out the opening size.
 */
#include "app/sessionwindow/ZVDesktopViewer.h"

#include <algorithm>
#include <cmath>

#include "CvShared/core/NDate.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "app/sessionwindow/ZVViewerActionsModel.h"
#include "app/sessionwindow/ZVViewerMenus.h"
#include "session/ZVPlatformHelper.h"

namespace {

constexpr const char kTag[] = "ViewerA";

bool is(const NString* action, const char* name)
{
    return action != nullptr && action->isEqual(NString::stringWithUTF8String(name));
}

bool setting(const char* key)
{
    return NAppSettings::boolForKey(NAppSettings::shared().get(), NString::stringWithUTF8String(key).get());
}

// The main menu's scale numbers and the profiles they stand for.
NSmartPtr<NString> scaleProfileOf(const NNumber* percent)
{
    // Fractions and numbers outside the list give null, and "scaleSet" then changes nothing: 125
    // has a profile, 110 and 125.5 have none. The caller has to pass a number, not null.
    if (!percent->isInteger())
        return nullptr;
    switch (percent->int64Value()) {
    case 0:
        return NSTR("rdp.desktopScaleProfileAuto");
    case 100:
        return NSTR("rdp.desktopScaleProfile100");
    case 125:
        return NSTR("rdp.desktopScaleProfile125");
    case 150:
        return NSTR("rdp.desktopScaleProfile150");
    case 175:
        return NSTR("rdp.desktopScaleProfile175");
    case 200:
        return NSTR("rdp.desktopScaleProfile200");
    default:
        return nullptr;
    }
}

} // namespace

// The session is only stored here. attachViewer() waits for initialize(), by which time the parts
// of a derived viewer have been built as well.
ZVDesktopViewer::ZVDesktopViewer(ZVViewerSession* session, const NString* connectionType)
    : m_session(session)
    , m_sessionHold(session)
    , m_connectionType(const_cast<NString*>(connectionType))
{
    NLog(kTag, this, kNLogDebug, "ctor.");
    m_autofocusEnabled = setting("isViewerAutofocusEnabled");
    m_inputLockIndicatorEnabled = setting("isInputLockIndicatorEnabled");
}

// The timers call back into this object, so they are stopped here too in case cleanup() did not
// run. After cleanup() the three pointers are null and the loop does nothing.
ZVDesktopViewer::~ZVDesktopViewer()
{
    NLog(kTag, this, kNLogDebug, "dtor.");
    for (NSmartPtr<NTimer>* timer : { &m_statisticsTimer, &m_playerTimer, &m_recordingTimer }) {
        if (*timer)
            (*timer)->invalidate();
    }
}

// ---- the session controller's calls

void ZVDesktopViewer::start()
{
    // The app settings are read first, so that the viewer is attached with current values.
    reloadAppSettings();
    initialize(isObserveMode());
}

void ZVDesktopViewer::updateCursor(NBitmap* image, NIntPoint hotSpot, NIntPoint position, double scale)
{
    setCursor(image, hotSpot.x, hotSpot.y, position.x, position.y, scale);
}

void ZVDesktopViewer::showClipboardNotice(ZVClipboardNotice notice)
{
    switch (notice) {
    case ZVClipboardNotice::kSending:
        clipboardSending();
        break;
    case ZVClipboardNotice::kSendError:
        clipboardSendError();
        break;
    case ZVClipboardNotice::kSent:
        clipboardSent();
        break;
    // A sent request shows no notice of its own; the case is listed so that the switch covers
    // every value of the enum.
    case ZVClipboardNotice::kRequestSent:
        break;
    case ZVClipboardNotice::kReceiving:
        clipboardReceiving();
        break;
    case ZVClipboardNotice::kReceivingError:
        clipboardReceiveError();
        break;
    case ZVClipboardNotice::kReceived:
        clipboardReceived();
        break;
    }
}

// Accepts a third argument for callers that pass one; it has no effect here.
void ZVDesktopViewer::performAction(const NString* name, NObject* argument, uint32_t)
{
    performAction(name, argument);
}

// ---- life cycle

void ZVDesktopViewer::replaceTimer(NSmartPtr<NTimer>& timer, void (ZVDesktopViewer::*tick)(NTimer*), double interval)
{
    // The old timer is stopped before it is replaced, so a second initialize() does not leave two
    // timers calling the same tick.
    if (timer)
        timer->invalidate();
    timer = NTimer::timer(NSelectorMake(this, tick).get(), true, nullptr, interval);
}

void ZVDesktopViewer::initialize(bool)
{
    updateSettings();
    if (m_session)
        m_session->attachViewer(this);
    // The player panel is refreshed five times as often as the other two (0.2 against 1.0). The
    // timers run whether or not there is work; each tick method decides that for itself.
    replaceTimer(m_statisticsTimer, &ZVDesktopViewer::onStatisticsTimer, 1.0);
    replaceTimer(m_playerTimer, &ZVDesktopViewer::onPlayerTimer, 0.2);
    replaceTimer(m_recordingTimer, &ZVDesktopViewer::onRecordingTimer, 1.0);
}

// Takes the viewer out of service. With m_session null, ticks and window events that still arrive
// do nothing. A second call finds no session and no timers and only repeats the removal of the
// observers.
void ZVDesktopViewer::cleanup()
{
    NLog(kTag, this, kNLogDebug, "cleanup.");
    NNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr);
    if (m_session) {
        // The session is told while the pointer is still set. m_session is cleared before
        // m_sessionHold, so that it does not remain set after the hold has been given up.
        m_session->detachViewer();
        m_session = nullptr;
        m_sessionHold = nullptr;
    }
    for (NSmartPtr<NTimer>* timer : { &m_statisticsTimer, &m_playerTimer, &m_recordingTimer }) {
        if (*timer)
            (*timer)->invalidate();
        *timer = nullptr;
    }
}

void ZVDesktopViewer::statisticsTick()
{
    if (!m_session)
        return;
    // The statistics are updated on every tick, also while the connection info is hidden, so that
    // it has current values when it is shown.
    m_session->updateStatistics();
    if (m_connectionInfoShown)
        updateConnectionInfo();
}

void ZVDesktopViewer::playerTick()
{
    if (m_session && isPlayback())
        updatePlayerPanel(false);
}

void ZVDesktopViewer::recordingTick()
{
    if (m_session)
        updateRecordingControl();
}

void ZVDesktopViewer::reloadAppSettings()
{
    m_inputLockIndicatorEnabled = setting("isInputLockIndicatorEnabled");
    m_defaultSyncClipboard = setting("isDefaultSyncClipboard");
    const bool pause = setting("pauseViewerOnHide");
    // Only the change from on to off matters here. Once the setting is off, windowShown() returns
    // early, so a connection paused while its window was hidden would stay paused if it were not
    // resumed now.
    if (!pause && m_pauseViewerOnHide) {
        NLog(kTag, this, kNLogDebug, "pause on hide switched to DISABLED, forcing viewer resume.");
        if (m_session && m_session->hasRemoteConnection())
            m_session->resumeRemote();
    }
    // Stored after the comparison above, which needs the old value.
    m_pauseViewerOnHide = pause;
}

// ---- queries

NSmartPtr<RFBServerSettings> ZVDesktopViewer::connectionSettings() const
{
    return m_session ? m_session->liveSettings() : nullptr;
}

// Observing can be the user's choice or forced. While it is forced the answer stays true, even
// after setObserveMode(false).
bool ZVDesktopViewer::isObserveMode() const
{
    return m_session && (m_session->isObserveMode() || m_session->isObserveModeForced());
}

bool ZVDesktopViewer::isObserveModeForced() const
{
    return m_session && m_session->isObserveModeForced();
}

bool ZVDesktopViewer::isScreenLockSupported() const
{
    return m_session && m_session->hasScreenLocking() && m_session->isScreenLockSupported();
}

bool ZVDesktopViewer::canChangeScreenLock() const
{
    // A request that is still pending blocks another one. lockScreen() and the "screenUnlock"
    // action set the flag, and cancelLockRequest() takes it back.
    return isScreenLockSupported() && m_session->isLockStateConfirmed() && !m_lockRequestPending;
}

bool ZVDesktopViewer::isScreenLocked() const
{
    // isScreenLockSupported() is false without a session, so m_session can be used after the &&
    // without a check of its own.
    return isScreenLockSupported() && m_session->isScreenLocked();
}

bool ZVDesktopViewer::isPlayback() const
{
    return m_session && m_session->isPlayback();
}

int32_t ZVDesktopViewer::keyboardMode() const
{
    return m_session ? m_session->keyboardMode() : 0;
}

double ZVDesktopViewer::recordingDuration() const
{
    // Measures from the stored start time without asking whether a recording is running, so the
    // value has a meaning only while one is.
    return m_session ? NDate::currentTime() - m_session->recordingStartTime() : 0;
}

bool ZVDesktopViewer::isViewResizeable() const
{
    return m_session && m_session->hasViewResize() && m_session->isViewResizeable();
}

void ZVDesktopViewer::proposedSize(int64_t a, int64_t b, int64_t c, int64_t d, int64_t& width, int64_t& height)
{
    // Both results are set first, so a caller gets 0 x 0 when there is no session or it cannot
    // resize, not whatever the variables held before.
    width = 0;
    height = 0;
    if (m_session && m_session->hasViewResize())
        m_session->proposedSize(a, b, c, d, width, height);
}

void ZVDesktopViewer::setSize(int64_t width, int64_t height)
{
    NLog(kTag, this, kNLogDebug, "setSize: %d x %d.", int32_t(width), int32_t(height));
    if (m_session && m_session->hasViewResize())
        m_session->setSize(width, height);
}

void ZVDesktopViewer::setZoomControlStates(bool actualEnabled, bool fitEnabled)
{
    m_zoomActualEnabled = actualEnabled;
    m_zoomFitEnabled = fitEnabled;
    updateActionsModel();
}

// ---- windows, reconnects, closing

void ZVDesktopViewer::windowShown()
{
    // With the setting off, showing and hiding the window leave the connection alone. If it is
    // switched off while the window is hidden, reloadAppSettings() does the resuming.
    if (!m_pauseViewerOnHide)
        return;
    NLog(kTag, this, kNLogDebug, "viewer window shown, resuming connection.");
    if (m_session && m_session->hasRemoteConnection())
        m_session->resumeRemote();
}

void ZVDesktopViewer::windowHidden()
{
    if (!m_pauseViewerOnHide)
        return;
    NLog(kTag, this, kNLogDebug, "viewer window hidden, pausing connection.");
    if (m_session && m_session->hasRemoteConnection())
        m_session->pauseRemote();
}

void ZVDesktopViewer::windowActivated(NObject*)
{
    // The session hears of an activation only while autofocus is off, but windowDeactivated()
    // reports in both cases.
    if (m_session && !m_autofocusEnabled)
        m_session->viewerActivated();
}

void ZVDesktopViewer::windowDeactivated()
{
    if (m_session)
        m_session->viewerDeactivated();
}

void ZVDesktopViewer::autoreconnectStarted(NObject*, NObject*)
{
    if (!m_session)
        return;
    NLog(kTag, this, kNLogInfo, "autoreconnect: started.");
    // The session is told first and the flag follows; autoreconnectFinished() keeps the same
    // order. Without a session neither of them touches the flag.
    m_session->reconnectStarted();
    m_reconnecting = true;
}

void ZVDesktopViewer::autoreconnectFinished(NObject*)
{
    if (!m_session)
        return;
    NLog(kTag, this, kNLogInfo, "autoreconnect: finished.");
    m_session->reconnectFinished();
    m_reconnecting = false;
}

// A blocker reported by the session comes first and is returned as it is, even when the user has
// turned the question off. The general question needs the setting, a session that is not a
// playback, and state 13.
int32_t ZVDesktopViewer::shouldConfirmClose()
{
    if (m_session && m_session->hasRemoteConnection()) {
        if (int32_t blocker = m_session->closeBlocker())
            return blocker;
    }
    if (setting("shouldConfirmViewerClose") && m_session && !isPlayback()
        && m_session->state() == 13 /* the remote frame buffer is shown */)
        return kCloseConfirmSession;
    return kCloseWithoutQuestion;
}

void ZVDesktopViewer::copyConnectionInfo()
{
    if (!m_session)
        return;
    if (NSmartPtr<NString> text = m_session->connectionInfoText())
        m_session->copyToPasteboard(text);
}

void ZVDesktopViewer::lockScreen(const NString* message)
{
    if (!m_session || !m_session->hasScreenLocking())
        return;
    // An empty message is passed as null, so the session has just one form of "no message" to deal
    // with.
    m_session->setScreenLocked(true, message != nullptr && message->length() > 0 ? message : nullptr);
    // Makes canChangeScreenLock() false, so that the refreshed controls do not offer a second
    // request.
    m_lockRequestPending = true;
    updateActionsModel();
}

void ZVDesktopViewer::cancelLockRequest()
{
    m_lockRequestPending = false;
    updateActionsModel();
}

NSmartPtr<NMutableDictionary> ZVDesktopViewer::toolbarModel(NObject* windowReference) const
{
    // The inputs are collected once and also decide the kind of model, so the choice between
    // player and live toolbar matches the values inside it.
    ZVViewerModelInputs inputs = ZVViewerModelInputs::of(this);
    return inputs.playback ? ZVViewerActionsModel::playerModel(inputs, windowReference)
                           : ZVViewerActionsModel::liveModel(inputs, windowReference);
}

// The menu host is one shared object, so only the key window may fill it; otherwise a viewer in
// the background would replace the menus of the one in front.
void ZVDesktopViewer::installMenus(bool windowIsKey) const
{
    // The menus need the connection's live settings.
    if (!windowIsKey || connectionSettings() == nullptr)
        return;
    ZVViewerModelInputs inputs = ZVViewerModelInputs::of(this);
    NSmartPtr<ZVViewerMenuHost> host = ZVViewerMenuHost::instance();
    host->setViewMenu(ZVViewerActionsModel::viewMenu(inputs));
    host->setActionsMenu(ZVViewerActionsModel::actionsMenu(inputs));
}

// ---- initial size

void ZVDesktopViewer::initialSize(const RFBServerSettings* settings, int64_t& width, int64_t& height)
{
    // Null settings lead to the default size. The temporary behind get() lives until the call has
    // returned.
    initialSizeFromAppSettings(settings ? settings->appSpecificSettings().get() : nullptr, width, height);
}

void ZVDesktopViewer::initialSizeFromAppSettings(const NDictionary* appSpecific, int64_t& width, int64_t& height)
{
    // The defaults are written first, so each early return below leaves a complete size of 1024 x
    // 768.
    width = 1024;
    height = 768;
    if (appSpecific == nullptr) {
        NLog(kTag, nullptr, kNLogDebug, "no app specific settings.");
        return;
    }
    NSmartPtr<NDictionary> states = appSpecific->dictionaryForKey(NSTR("windowState"));
    if (states == nullptr) {
        NLog(kTag, nullptr, kNLogWarn, "bad window state dict.");
        return;
    }
    // Display 0's window state when stored, else the lowest display index's: the desktop of the whole
    // session opens at the size the first window had.
    NSmartPtr<NDictionary> state;
    int64_t lowest = 0;
    NSmartPtr<NArray> keys = states->allKeys();
    for (uint64_t i = 0; keys && i < keys->count(); ++i) {
        NObject* key = keys->rawObjectAtIndex(i);
        // Keys that are not numbers, and below them values that are not dictionaries, are passed
        // over without giving up the search.
        auto* number = queryInterfaceAs<NNumber>(key);
        if (number == nullptr)
            continue;
        NSmartPtr<NDictionary> candidate = states->dictionaryForKey(key);
        if (candidate == nullptr)
            continue;
        // Takes the smallest number, whatever the order of the keys: 2, 0 and 1 give 0, while 3
        // and 1 give 1. The null test lets the first candidate in, since the initial 0 of lowest
        // is not a real key.
        if (state == nullptr || number->int64Value() < lowest) {
            state = candidate;
            lowest = number->int64Value();
        }
    }
    NSmartPtr<NNumber> contentWidth = state ? state->numberObjectForKey(NSTR("contentWidth")) : nullptr;
    NSmartPtr<NNumber> contentHeight = state ? state->numberObjectForKey(NSTR("contentHeight")) : nullptr;
    // Non-finite or negative sizes count as missing: they would not convert to a size.
    auto usable = [](const NNumber* number) {
        return number != nullptr && std::isfinite(number->doubleValue()) && number->doubleValue() >= 0;
    };
    // Width and height count only as a pair: if one of them is unusable, both defaults stay. The
    // null test inside usable() also covers the case that no state was found.
    if (!usable(contentWidth) || !usable(contentHeight)) {
        NLog(kTag, nullptr, kNLogWarn, "bad contentWidth or contentHeight.");
        return;
    }
    // Small stored sizes are raised to a minimum, each side on its own: 300 x 900 opens as 420 x
    // 900, and 0 x 0 as 420 x 300.
    const double w = std::max(contentWidth->doubleValue(), 420.0);
    const double h = std::max(contentHeight->doubleValue(), 300.0);
    NLog(kTag, nullptr, kNLogDebug, "::initialSize(): stored content size: %f x %f.", w, h);
    // The cast cuts off fractions, so 800.7 becomes 800.
    width = int64_t(w);
    height = int64_t(h);
}

double ZVDesktopViewer::currentScreenScale()
{
    NSmartPtr<ZVPlatformHelper> helper = ZVPlatformHelper::instance();
    // Without a platform helper a scale of 1.0 is assumed.
    return helper ? helper->backingScaleFactor() : 1.0;
}

// ---- action dispatch

void ZVDesktopViewer::performAction(const NString* action, NObject* param)
{
    NLogAction(kTag, this, "%N.", action);
    if (action == nullptr)
        return;
    // The handlers below use m_session without checking it, so they rely on this test and should
    // be reached only through here.
    if (!m_session) {
        NLog(kTag, this, kNLogWarn, "no session for action: %N", action);
        return;
    }
    // The handlers are tried in this order and the first true ends the chain. True means that the
    // name was recognised, not that something was done: a known action with an unsuitable argument
    // also returns true and so causes no warning.
    if (performModeAction(action, param) || performLockAction(action) || performSettingsAction(action, param)
        || performCloudAction(action) || performLocalAction(action, param) || performPlaybackAction(action, param))
        return;
    unknownAction(action);
}

void ZVDesktopViewer::unknownAction(const NString* action)
{
    NLog(kTag, this, kNLogWarn, "unknown action: %N", action);
}

bool ZVDesktopViewer::performModeAction(const NString* action, NObject*)
{
    if (is(action, "observeModeToggle")) {
        // Read before the change, because the notifier below should appear only when observing
        // begins, not when it ends.
        const bool wasObserve = isObserveMode();
        m_session->setObserveMode(!wasObserve);
        // Comes after the session call, so that the refresh works with the new mode.
        updateSettings();
        if (!wasObserve)
            showObservingNotifier();
    } else if (is(action, "observeMode")) {
        m_session->setObserveMode(true);
        updateSettings();
        showObservingNotifier();
    } else if (is(action, "controlMode")) {
        m_session->setObserveMode(false);
        updateSettings();
    } else if (is(action, "zoomActual") || is(action, "zoomFit")) {
        // The derived viewer zooms its view.
    } else if (is(action, "clipboardAutosyncToggle")) {
        m_session->toggleClipboardAutoSync();
        updateActionsModel();
    } else if (is(action, "clipboardAutosyncEnable")) {
        m_session->setClipboardAutoSync(true);
        updateActionsModel();
    } else if (is(action, "clipboardAutosyncDisable")) {
        m_session->setClipboardAutoSync(false);
        updateActionsModel();
    } else if (is(action, "clipboardSend")) {
        m_session->sendClipboard();
    } else if (is(action, "clipboardGet")) {
        m_session->getClipboard();
    } else {
        return false;
    }
    return true;
}

bool ZVDesktopViewer::performLockAction(const NString* action)
{
    if (is(action, "screenLock")) {
        // Locking takes two steps: this only asks for the message, and lockScreen() then sends the
        // request. Unlocking needs no message and goes out directly.
        if (m_session->hasScreenLocking() && !m_session->isScreenLocked())
            requestLockMessage();
    } else if (is(action, "screenUnlock")) {
        if (m_session->hasScreenLocking()) {
            m_session->setScreenLocked(false, nullptr);
            m_lockRequestPending = true;
            updateActionsModel();
        }
    } else if (is(action, "screenshot")) {
        m_session->takeScreenshot();
    } else if (is(action, "recordingStart")) {
        m_session->startRecording();
    } else if (is(action, "recordingStop")) {
        m_session->stopRecording();
    } else if (is(action, "hideLocalCursorToggle")) {
        m_session->toggleHideLocalCursor();
    } else if (is(action, "alwaysShowCursorToggle")) {
        m_session->toggleAlwaysShowCursor();
    } else if (is(action, "connectionInfoShow")) {
        // statisticsTick() reads this flag and refreshes the connection info only while it is
        // true.
        m_connectionInfoShown = true;
        updateActionsModel();
    } else if (is(action, "connectionInfoHide")) {
        m_connectionInfoShown = false;
        updateActionsModel();
    } else {
        return false;
    }
    return true;
}

bool ZVDesktopViewer::performSettingsAction(const NString* action, NObject* param)
{
    // The argument is tried as a number and as a string; a type that does not fit gives null. Each
    // branch tests the one it needs and otherwise leaves the session unchanged.
    auto* number = queryInterfaceAs<NNumber>(param);
    auto* text = queryInterfaceAs<NString>(param);
    if (is(action, "displaySelect")) {
        if (number)
            m_session->setDisplay(number->unsignedIntValue());
    } else if (is(action, "displayModeSelect")) {
        auto* mode = queryInterfaceAs<NDictionary>(param);
        NSmartPtr<NNumber> display = mode ? mode->numberObjectForKey(NSTR("displayNum")) : nullptr;
        NSmartPtr<NNumber> modeId = mode ? mode->numberObjectForKey(NSTR("modeID")) : nullptr;
        // Both values have to be present, since a mode ID is of use only together with its
        // display.
        if (display && modeId)
            m_session->setDisplayMode(display->int64Value(), modeId);
    } else if (is(action, "scaleSet")) {
        // A string is taken as the profile name itself, while a number goes through
        // scaleProfileOf(): 150 gives "rdp.desktopScaleProfile150", and 110 gives null and is
        // ignored.
        NSmartPtr<NString> profile = text ? NSmartPtr<NString>(text) : number ? scaleProfileOf(number) : nullptr;
        if (profile) {
            m_session->setRDPScale(profile);
            updateSettings();
        }
    } else if (is(action, "bppSet")) {
        if (number)
            m_session->setBPP(number->intValue());
    } else if (is(action, "appleQualitySet")) {
        if (text)
            m_session->setAppleQuality(text);
    } else if (is(action, "omraQualitySet")) {
        if (text)
            m_session->setOMRAQuality(text);
    } else if (is(action, "serverScalingToggle")) {
        m_session->toggleAppleServerScaling();
    } else if (is(action, "serverOSSet")) {
        if (text)
            m_session->setServerOS(text);
    } else if (is(action, "forceQuitSequenceSend")) {
        m_session->sendShortcut(NSTR("force_quit"));
    } else if (is(action, "cadSequenceSend")) {
        m_session->sendShortcut(NSTR("ctrlaltdel"));
    } else {
        return false;
    }
    return true;
}

bool ZVDesktopViewer::performCloudAction(const NString* action)
{
    // The names are checked before anything is asked of the session, so an action that belongs to
    // a later handler leaves here at once.
    const bool fileTransfer = is(action, "fileTransfer");
    const bool power = is(action, "logout") || is(action, "reboot") || is(action, "sleep") || is(action, "shutdown")
        || is(action, "emptyTrash");
    if (!fileTransfer && !power && !is(action, "reports") && !is(action, "chat"))
        return false;
    NSmartPtr<RFBServerSettings> settings = connectionSettings();
    // A session of this type can start the transfer with its own settings and needs no cloud
    // entry. Other types go on and use the ZVP settings of their cloud entry, if it has them.
    if (fileTransfer && settings && settings->connectionType()
        && settings->connectionType()->isEqual(NSTR("connectionTypeZVP"))) {
        m_session->startFileTransfer(settings);
        return true;
    }
    // Without a cloud entry there is no machine to address. The action still counts as handled, so
    // it does nothing and does not appear as unknown.
    const ZVViewerCloudFacts cloud = m_session->cloudFacts();
    if (!cloud.hasCloudEntry)
        return true;
    if (fileTransfer) {
        if (cloud.zvpSettings)
            m_session->startFileTransfer(cloud.zvpSettings);
    } else if (is(action, "reports")) {
        m_session->openHubPage(cloud.machineId, NSTR("reports/overview"));
    } else if (is(action, "chat")) {
        m_session->openChat(cloud.machineId);
    } else {
        // The power actions are carried out on the console's page.
        m_session->openHubPage(cloud.machineId, NSTR("manage/actions"));
    }
    return true;
}

bool ZVDesktopViewer::performLocalAction(const NString* action, NObject* param)
{
    auto* number = queryInterfaceAs<NNumber>(param);
    if (is(action, "soundToggle")) {
        m_session->toggleSound();
        updateActionsModel();
    } else if (is(action, "keyboardModeSet")) {
        // Only the three modes: another number would be stored as a profile's mode and read back as none.
        if (number && number->isInteger() && number->int64Value() >= 0 && number->int64Value() <= 2)
            m_session->setProfileMode(m_session->keyboardProfileName(), number->intValue());
        // Also runs when the number was refused, so the controls go back to the mode that is still
        // in force.
        updateActionsModel();
        updateWindowTitles();
    } else if (is(action, "autofocusSet")) {
        if (number)
            setAutofocusEnabled(number->boolValue());
        updateActionsModel();
    } else if (is(action, "mainWindowShow")) {
        m_session->activateMainWindow();
    } else {
        return false;
    }
    return true;
}

bool ZVDesktopViewer::performPlaybackAction(const NString* action, NObject* param)
{
    // Asked once for all branches. Without a playback control the names are still recognised, but
    // the session is left alone.
    const bool control = m_session->hasPlaybackControl();
    if (is(action, "play")) {
        if (control)
            m_session->play();
    } else if (is(action, "pause")) {
        if (control)
            m_session->pausePlayback();
    } else if (is(action, "playPauseToggle")) {
        // At the end of the recording the toggle does nothing, though "play" and "pause" are still
        // passed on.
        if (control && !m_session->isEndOfRecording()) {
            if (m_session->isPlaying())
                m_session->pausePlayback();
            else
                m_session->play();
        }
    } else if (is(action, "speedDown")) {
        if (control)
            m_session->playbackSpeedDown();
    } else if (is(action, "speedUp")) {
        if (control)
            m_session->playbackSpeedUp();
    } else if (is(action, "volumeDown")) {
        // The step is 0.1 and stops at the limits: from 0.05 it goes to 0.0, and "volumeUp" takes
        // 0.95 to 1.0.
        if (control)
            m_session->setVolume(std::max(m_session->volume() - 0.1, 0.0));
    } else if (is(action, "volumeUp")) {
        if (control)
            m_session->setVolume(std::min(m_session->volume() + 0.1, 1.0));
    } else if (is(action, "volumeSet")) {
        // NaN has to be ruled out separately, because each comparison with it is false and
        // std::clamp would hand it back unchanged. A value of 1.5 becomes 1.0, and -2 becomes 0.0.
        auto* number = queryInterfaceAs<NNumber>(param);
        // A volume is a share of full loudness: what lies outside is clamped, not passed on.
        if (control && number && !std::isnan(number->doubleValue()))
            m_session->setVolume(std::clamp(number->doubleValue(), 0.0, 1.0));
    } else {
        return false;
    }
    // Reached by each recognised player action, even one that changed nothing, so the panel
    // matches the session again; playerTick() makes the same call with false.
    updatePlayerPanel(true);
    return true;
}
