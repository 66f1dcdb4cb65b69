// Screenshots, recordings, playback and the keyboard of the session controller.
#include <ctime>
#include <string>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NResult.h"
#include "CvShared/core/posix/NResultPosix.h"
#include "CvShared/io/NFileInputStream.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/io/NFileOutputStream.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/platform/NOpenSavePanel.h"
#include "CvShared/platform/NSystemDirectories.h"
#include "CvShared/text/NLocalization.h"
#include "app/preferences/ZVKeyMapper.h"
#include "app/preferences/ZVShortcutMapping.h"
#include "app/sessioncontroller/ZVServerConnection.h"
#include "serverlist/list/ZVServerList.h"
#include "settings/ZVCloudSettings.h"
#include "settings/protocols/RDPSettings.h"
#include "settings/protocols/RFBSettings.h"

namespace {

constexpr const char kTag[] = "ServerConnection";
constexpr int32_t kInformationalAlert = 2;

// c_str() ends at the first NUL byte, so text with an embedded zero would be cut there.
NSmartPtr<NString> utf8(const std::string& text)
{
    return NString::stringWithUTF8String(text.c_str());
}

// Null becomes an empty string, so callers can compare or append the result without a null check;
// setUpKeyboardProfile() relies on this for a missing OS.
std::string text(const NString* value)
{
    return value ? value->UTF8String() : std::string();
}

NSmartPtr<NArray> arrayOf(NObject* value)
{
    auto array = nMake<NMutableArray>();
    array->addObject(value);
    return array;
}

// Runs a save panel as a sheet; its answer goes to the handler.
void runSavePanel(ZVServerConnection* session, const NString* title, const NString* folder, const NString* name,
    const NString* description, const char* extension, void (ZVServerConnection::*handler)(NString*))
{
    NSmartPtr<NSavePanel> panel = NSavePanel::create();
    // Without a panel the handler still runs, with null. The path handlers log null as a cancel
    // and stop, so the callers need no check of their own.
    if (!panel) {
        (session->*handler)(nullptr);
        return;
    }
    panel->setTitle(title);
    panel->setInitialDirectory(folder);
    panel->setInitialFilename(name);
    // Description and extension go in as two one-element lists. The const_cast is needed because
    // arrayOf() takes a non-const object; the string is not changed here.
    panel->setAllowedFileTypes(arrayOf(const_cast<NString*>(description)).get(),
        arrayOf(NString::stringWithUTF8String(extension).get()).get());
    auto options = nMake<NMutableDictionary>();
    options->setObject(NNumber::trueNumber(), NSTR("showAsSheet"));
    panel->setOptions(options.get());
    // The handler is added before begin(), so an answer given while begin() is still running
    // reaches it too.
    panel->completed.add(session, handler);
    panel->begin();
}

// tm counts years from 1900 and months from 0, so tm_mon 0 prints as 01. The time is joined with
// dots because the text becomes part of a file name, where a colon is not allowed on every
// platform.
std::string dateText(const struct tm& time, bool seconds)
{
    // With a four-digit year the text takes 19 characters with seconds and 16 without; snprintf
    // stops at the buffer's end in any case.
    char buffer[64];
    if (seconds)
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d.%02d.%02d", time.tm_year + 1900, time.tm_mon + 1,
            time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
    else
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d.%02d", time.tm_year + 1900, time.tm_mon + 1,
            time.tm_mday, time.tm_hour, time.tm_min);
    return buffer;
}

struct tm localNow()
{
    // localtime_r needs seconds since 1970, so the distance from there to the reference date is
    // added to currentTime(). The cast drops the fraction of a second.
    const time_t now = time_t(NDate::currentTime() + NDate::timeIntervalBetween1970AndReferenceDate());
    // Zeroed first, so that dateText() does not read uninitialised fields if the conversion fails.
    struct tm local {};
    localtime_r(&now, &local);
    return local;
}

} // namespace

// ---- names and paths

NSmartPtr<NString> ZVServerConnection::baseName(
    const RFBServerSettings* settings, const char* fallback, const char* comment) const
{
    // Null settings, a missing name and an empty name all lead to the localized fallback, which is
    // returned as it is; only a stored name passes through fileSafeName().
    NSmartPtr<NString> name = settings ? settings->stringForKey(NSTR("name")) : nullptr;
    if (!name || name->length() == 0)
        return NLocalizedString(fallback, comment);
    // A scanned or account-supplied name may carry path separators.
    return ZVServerList::fileSafeName(name.get());
}

// The time includes seconds, so shots taken in different seconds are offered different names. A
// server named Office gives "Office", a space, the date and the time.
NSmartPtr<NString> ZVServerConnection::screenshotName(const RFBServerSettings* settings, const struct tm& time) const
{
    NSmartPtr<NString> base = baseName(settings, "Screenshot", "[Desktop] Screenshot - default filename");
    return utf8(text(base.get()) + " " + dateText(time, true));
}

// Unlike a screenshot's name, this one stops at the minute: two recordings begun within the same
// minute are offered the same name.
NSmartPtr<NString> ZVServerConnection::recordingName(const RFBServerSettings* settings, const struct tm& time) const
{
    std::string name = text(baseName(settings, "Record", "[Desktop] Recording save panel - default filename").get());
    // A subsetting session gets the machine UID of its cloud server in brackets, so a UID of ab12
    // gives "Office (ab12)" before the time.
    if (settings && settings->boolForKey(NSTR("settings.isSubsetting"))) {
        NSmartPtr<ZVServerList> list = ZVServerListService::instance().as<ZVServerList>();
        NSmartPtr<NString> uid = settings->stringForKey(NSTR("serverUid"));
        // Each lookup depends on the one before it. If the list, the uid, the cloud entry or the
        // machine UID is missing, the name simply goes without the suffix.
        NSmartPtr<ZVCloudSettings> cloud = list && uid ? list->cloudServerForSubsettingUid(uid.get()) : nullptr;
        NSmartPtr<NString> machine = cloud ? cloud->stringForKey(NSTR("agent.machineUID")) : nullptr;
        if (machine)
            name += " (" + text(ZVServerList::fileSafeName(machine.get()).get()) + ")";
    }
    return utf8(name + " " + dateText(time, false));
}

// Makes the path end in the wanted extension, after trimming surrounding whitespace. A null path
// would give just the dot and the extension, so both path handlers deal with null before they call
// this.
NSmartPtr<NString> ZVServerConnection::cookedPath(const NString* path, const char* extension)
{
    std::string cooked = text(path ? path->stringByTrimmingWhitespace().get() : nullptr);
    const size_t slash = cooked.rfind('/');
    // Only the part after the last slash is searched, so a dot in a folder name does not count:
    // "/a/v1.2/shot" has the last part "shot" and becomes "/a/v1.2/shot.png".
    const std::string last = slash == std::string::npos ? cooked : cooked.substr(slash + 1);
    const size_t dot = last.rfind('.');
    // The comparison is case-sensitive, and a different extension is kept, not replaced:
    // "shot.png" stays as it is, "shot.jpg" becomes "shot.jpg.png" and "shot.PNG" becomes
    // "shot.PNG.png".
    if (dot == std::string::npos || last.substr(dot + 1) != extension)
        cooked += std::string(".") + extension;
    return utf8(cooked);
}

// ---- screenshots

void ZVServerConnection::takeScreenshot()
{
    NLog(kTag, this, kNLogDebug, "taking screenshot.");
    // The live connection's settings come first; m_settings serves when there is no connection.
    NSmartPtr<RFBServerSettings> settings = m_remoteConnection ? m_remoteConnection->settings() : m_settings;
    NSmartPtr<NSystemDirectories> folders = NSystemDirectories::create();
    // Only the path is asked for here. The image is fetched in onScreenshotPathChosen(), so the
    // file shows the session at the time of the answer, while the suggested name carries the time
    // of the command. The temporaries passed with get() live until runSavePanel() returns.
    runSavePanel(this, NLocalizedString("Save screenshot", "[Desktop] Viewer Toolbar - screenshot save dialog").get(),
        folders ? folders->desktopDirectory().get() : nullptr, screenshotName(settings.get(), localNow()).get(),
        NLocalizedString("PNG images", "[Desktop] Screenshot - PNG filter").get(), "png",
        &ZVServerConnection::onScreenshotPathChosen);
}

// Null ends the command. Otherwise the path gets its extension, the viewer supplies the image and
// the file manager writes it; what goes wrong after the choice is reported in the log only.
void ZVServerConnection::onScreenshotPathChosen(NString* path)
{
    if (!path) {
        NLog(kTag, this, kNLogDebug, "screenshot: canceled.");
        return;
    }
    NLog(kTag, this, kNLogDebug, "screenshot: selected path: [%N].", path);
    NSmartPtr<NString> cooked = cookedPath(path, "png");
    NLog(kTag, this, kNLogDebug, "screenshot: cookedPath: %N.", cooked.get());
    NSmartPtr<NData> data = m_viewer ? m_viewer->screenshotData() : nullptr;
    if (!data) {
        NLog(kTag, this, kNLogDebug, "screenshot: screenshotData() == NULL.");
        return;
    }
    if (const int32_t result = NFileManager::defaultManager()->writeFileAtPath(cooked.get(), data.get()))
        NLog(kTag, this, kNLogDebug, "screenshot: %s (%d).", NResultText(result), result);
    else
        NLog(kTag, this, kNLogDebug, "screenshot: done.");
}

// ---- recordings

void ZVServerConnection::startRecording()
{
    NLog(kTag, this, kNLogDebug, "starting recording.");
    NSmartPtr<RFBServerSettings> settings = m_remoteConnection ? m_remoteConnection->settings() : m_settings;
    NSmartPtr<NSystemDirectories> folders = NSystemDirectories::create();
    // The product name is filled in after translation, so a translation has to keep the %N
    // placeholder.
    NSmartPtr<NString> filter
        = NString::stringWithFormat(NLocalizedString("%N recording", "[Desktop] Recording save panel - file filter; "
                                                                     "product name")
                                        .get(),
            ZVPlatformHelper::staticProductName());
    runSavePanel(this, NLocalizedString("Save recording", "[Desktop] Recording save panel - title").get(),
        folders ? folders->documentsDirectory().get() : nullptr, recordingName(settings.get(), localNow()).get(),
        filter.get(), "crec", &ZVServerConnection::onRecordingPathChosen);
}

// Success returns from inside the else branch. Both failures only fill in the message and fall
// through to the single alert at the end.
void ZVServerConnection::onRecordingPathChosen(NString* path)
{
    if (!path) {
        NLog(kTag, this, kNLogDebug, "recording: canceled.");
        return;
    }
    NLog(kTag, this, kNLogDebug, "recording: selected path: [%N].", path);
    NSmartPtr<NString> cooked = cookedPath(path, "crec");
    NLog(kTag, this, kNLogDebug, "recording: cookedPath: %N.", cooked.get());
    NSmartPtr<NString> message;
    if (!m_recordingControl) {
        NLog(kTag, this, kNLogWarn, "no recording control.");
        message = NSTR("Internal error");
    } else {
        NSmartPtr<NFileOutputStream> stream;
        const int32_t result = NFileOutputStream::openOutputStream(cooked.get(), stream);
        // A negative result and a missing stream both count as failure, so the recording control
        // is not handed a null stream.
        if (result < 0 || !stream) {
            NLog(kTag, this, kNLogWarn, "can't open output stream: [%N], %s.", cooked.get(), NResultText(result));
            message = NLocalizedString("Failed to open the output file", "[Desktop] Recording error -  message");
        } else {
            // Stored before startRecording(), so that onRecordingFailed() can name the file even
            // if the failure is reported during the start. A failed open leaves the earlier path
            // in place.
            m_recordingPath = cooked;
            m_recordingControl->startRecording(stream.get());
            m_recordingStarted = NDate::currentTime();
            return;
        }
    }
    if (NSmartPtr<ZVPlatformHelper> helper = ZVPlatformHelper::required("recording alert"))
        helper->showAlert(NLocalizedString("Save recording", "[Desktop] Recording error - panel title").get(),
            message.get(), NLocalizedString("OK", "").get(), kInformationalAlert);
}

// Tells the user which file was affected and why. stopRecording() does not clear m_recordingPath,
// so the name is still there for a failure reported after the stop.
void ZVServerConnection::onRecordingFailed(int32_t code)
{
    const std::string reason = NResultPosix::reasonText(code);
    NLog(kTag, this, kNLogWarn, "recording: failed: [%N], %s.", m_recordingPath.get(), reason.c_str());
    // The arguments are matched by position: a translation has to keep the %N of the path before
    // the %s of the reason.
    NSmartPtr<NString> message = NString::stringWithFormat(
        NLocalizedString("The recording could not be saved to \"%N\": %s. It stopped; what was recorded until then "
                         "is kept.",
            "[Desktop] Recording error - message: the file's path, the system's reason")
            .get(),
        m_recordingPath.get(), reason.c_str());
    if (NSmartPtr<ZVPlatformHelper> helper = ZVPlatformHelper::required("recording alert"))
        helper->showAlert(NLocalizedString("Save recording", "[Desktop] Recording error - panel title").get(),
            message.get(), NLocalizedString("OK", "").get(), kInformationalAlert);
}

void ZVServerConnection::stopRecording()
{
    if (m_recordingControl)
        m_recordingControl->stopRecording();
}

// ---- playback

void ZVServerConnection::playRecording(NString* path)
{
    // Replaces the current connection with a new one that is fed from a file: the old connection
    // is released, the new one created and wired, the file opened, and only then is the renderer
    // started.
    NLog(kTag, this, kNLogDebug, "******** PLAY RECORDING ********");
    // Set before the new connection is wired, so callbacks from then on find a playback session.
    // sendXKeysym() also refuses keys while this is true.
    m_isPlayback = true;
    NSmartPtr<ZVRemoteConnectionInitArgs> args = ZVRemoteConnectionInitArgs::create();
    args->settings = m_settings;
    releaseConnection();
    m_remoteConnection = ZVRemoteConnection::create(args.get());
    m_connectionInfo = m_remoteConnection ? ZVRemoteConnectionInfo::create(m_remoteConnection.get()) : nullptr;
    if (m_remoteConnection)
        wireCallbacks();
    // This method does not set m_playbackControl itself; the check comes after the new connection
    // has been created and wired.
    if (!m_playbackControl) {
        NLog(kTag, this, kNLogWarn, "no playback control.");
        // The state changes before the delegate is called, so a delegate that asks for the state
        // sees the error.
        setState(kZVServerConnectionError);
        if (m_delegate)
            m_delegate->connectionError(this, kNResultNotImplemented);
        return;
    }
    NSmartPtr<NFileInputStream> stream;
    // A null path skips the open call and takes the same error route as a file that cannot be
    // opened.
    const int32_t result = path ? NFileInputStream::openInputStream(path, stream) : kNResultInvalidArguments;
    if (result < 0 || !stream) {
        NLog(kTag, this, kNLogWarn, "can't open input stream: [%s], %s.", path ? path->UTF8String() : "(null)",
            NResultText(result));
        setState(kZVServerConnectionError);
        // A result that is not negative but came without a stream is turned into kNResultFail, so
        // the delegate is not given a success code as an error.
        if (m_delegate)
            m_delegate->connectionError(this, result < 0 ? result : kNResultFail);
        return;
    }
    m_playbackControl->setInputStream(stream.get());
    // Remembered only once the file has been opened; restartPlayback() opens this path again.
    m_playbackPath = path;
    createRendererAndStart();
}

void ZVServerConnection::pause()
{
    NLog(kTag, this, kNLogDebug, "******** PAUSE ********");
    // Allowed only from the fetched state, so a second pause does nothing. The key-sending methods
    // below require the same state and therefore refuse input while the session is paused.
    if (m_state != kZVServerConnectionFramebufferFetched || !m_remoteConnection)
        return;
    m_remoteConnection->pause();
    setState(kZVServerConnectionPaused);
}

void ZVServerConnection::resume()
{
    NLog(kTag, this, kNLogDebug, "******** RESUME ********");
    // The mirror of pause(): only a paused session goes back to the fetched state, so a session in
    // the error state cannot slip out of it here.
    if (m_state != kZVServerConnectionPaused || !m_remoteConnection)
        return;
    m_remoteConnection->resume();
    setState(kZVServerConnectionFramebufferFetched);
}

bool ZVServerConnection::restartPlayback()
{
    // Opening the file anew makes reading begin at its start. Without a control or a path only the
    // ended flag is cleared, and the answer is still true.
    if (m_playbackControl && m_playbackPath) {
        NSmartPtr<NFileInputStream> stream;
        const int32_t result = NFileInputStream::openInputStream(m_playbackPath.get(), stream);
        if (result < 0 || !stream) {
            NLog(kTag, this, kNLogWarn, "can't open input stream: [%s], %s.", m_playbackPath->UTF8String(),
                NResultText(result));
            // pause() has to come before the error state, because it acts only in the fetched
            // state and would do nothing afterwards. m_playbackEnded keeps its value on this
            // route.
            pause();
            setState(kZVServerConnectionError);
            if (m_delegate)
                m_delegate->connectionError(this, result < 0 ? result : kNResultFail);
            return false;
        }
        m_playbackControl->setInputStream(stream.get());
    }
    m_playbackEnded = false;
    return true;
}

void ZVServerConnection::applyPlaybackSpeed()
{
    // An entry holds the speed as a fraction: numer 1 and denom 2 are passed on as 1/2. If either
    // is missing, or there is no control, the speed stays as it was, though the index may already
    // have moved.
    NSmartPtr<NDictionary> entry = m_playbackSpeeds->objectAtIndex(m_playbackSpeedIndex).as<NDictionary>();
    NSmartPtr<NNumber> numer = entry ? entry->numberObjectForKey(NSTR("numer")) : nullptr;
    NSmartPtr<NNumber> denom = entry ? entry->numberObjectForKey(NSTR("denom")) : nullptr;
    if (!numer || !denom || !m_playbackControl)
        return;
    NLog(kTag, this, kNLogDebug, "setting playback speed: %d/%d.", numer->intValue(), denom->intValue());
    m_playbackControl->setPlaybackSpeed(numer->intValue(), denom->intValue());
}

void ZVServerConnection::slowerPlayback()
{
    if (m_playbackSpeedIndex > 0)
        --m_playbackSpeedIndex;
    applyPlaybackSpeed();
}

void ZVServerConnection::fasterPlayback()
{
    // The last entry is the limit: with 5 entries, index 3 moves to 4 and index 4 stays. The speed
    // is applied again even if the index did not move.
    if (m_playbackSpeedIndex + 1 < m_playbackSpeeds->count())
        ++m_playbackSpeedIndex;
    applyPlaybackSpeed();
}

NSmartPtr<NString> ZVServerConnection::playbackSpeedName() const
{
    // The list and the index are checked first, so a caller gets "N/A" when no speed entry can be
    // found.
    NSmartPtr<NDictionary> entry = m_playbackSpeeds && m_playbackSpeedIndex < m_playbackSpeeds->count()
        ? m_playbackSpeeds->objectAtIndex(m_playbackSpeedIndex).as<NDictionary>()
        : nullptr;
    NSmartPtr<NString> name = entry ? entry->stringForKey(NSTR("name")) : nullptr;
    return name ? name : NSmartPtr<NString>(NSTR("N/A"));
}

// Without a viewer the delegate gets the empty-recording code. With one, the playback is marked as
// ended until restartPlayback() clears the mark.
void ZVServerConnection::onPlaybackFinished()
{
    if (!m_remoteConnection)
        return;
    if (!m_viewer) {
        NLog(kTag, this, kNLogDebug, "playback finished without viewer.");
        if (m_delegate)
            m_delegate->connectionError(this, kZVServerConnectionEmptyRecording);
    } else if (m_isPlayback) {
        NLog(kTag, this, kNLogDebug, "end of recording.");
        m_playbackEnded = true;
    }
}

void ZVServerConnection::showFileTransferWindow()
{
    if (m_fileTransfer)
        m_fileTransfer->showWindow();
}

void ZVServerConnection::closeFileTransfer()
{
    if (m_fileTransfer)
        m_fileTransfer->cleanup();
}

// ---- keyboard

uint32_t ZVServerConnection::modifierMask(const NArray* names)
{
    // Left and right keys share a bit, so a shortcut matches whichever side is held: right shift
    // and left ctrl give 1 | 4 = 5. The bits have to agree with kOrder in sendMappedShortcut().
    static const struct {
        const char* name;
        uint32_t bit;
    } kBits[] = { { "modifier_shift", 1 }, { "modifier_shift_right", 1 }, { "modifier_alt", 2 },
        { "modifier_alt_right", 2 }, { "modifier_ctrl", 4 }, { "modifier_ctrl_right", 4 }, { "modifier_cmd", 8 },
        { "modifier_cmd_right", 8 }, { "modifier_win", 16 }, { "modifier_win_right", 16 } };
    uint32_t mask = 0;
    // A null list gives 0, and names outside the table add no bit.
    for (uint64_t i = 0; names && i < names->count(); ++i) {
        const std::string name = text(names->objectAtIndex(i).as<NString>().get());
        for (const auto& entry : kBits) {
            if (name == entry.name)
                mask |= entry.bit;
        }
    }
    return mask;
}

// Picks the profile name from the kind of connection; updateKeyboardProfile() then looks up its
// mode and modifier map. Without settings the earlier profile stays.
void ZVServerConnection::setUpKeyboardProfile()
{
    NSmartPtr<RFBServerSettings> settings = m_remoteConnection ? m_remoteConnection->settings() : m_settings;
    if (!settings)
        return;
    NSmartPtr<NString> os;
    // For a subsetting session the cloud server's OS takes precedence; the session's own settings
    // are asked only if that gives none.
    if (settings->boolForKey(NSTR("settings.isSubsetting"))) {
        NSmartPtr<ZVServerList> list = ZVServerListService::instance().as<ZVServerList>();
        NSmartPtr<NString> uid = settings->stringForKey(NSTR("serverUid"));
        if (NSmartPtr<ZVCloudSettings> cloud = list && uid ? list->cloudServerForSubsettingUid(uid.get()) : nullptr)
            os = cloud->osKind();
    }
    if (!os)
        os = settings->osKind();
    // The first matching test wins. For connectionTypeZVP only "macosx" gives macOMRA; another or
    // a missing OS gives winOMRA. What matches no test keeps "other".
    const char* profile = "other";
    if (text(settings->connectionType().get()) == "connectionTypeZVP")
        profile = text(os.get()) == "macosx" ? "macOMRA" : "winOMRA";
    else if (const RFBSettings* rfb = queryInterfaceAs<RFBSettings>(settings.get()); rfb && rfb->isAppleServer())
        profile = "macSS";
    else if (queryInterfaceAs<RDPSettings>(settings.get()))
        profile = "winRDP";
    m_keyboardProfile = NString::stringWithUTF8String(profile);
    NLog(kTag, this, kNLogDebug, "set up keyboard profile: [%s].", profile);
    updateKeyboardProfile();
}

// Also runs when the app settings change, possibly without a connection: the mode is then still
// updated, and only the modifier map is not sent.
void ZVServerConnection::updateKeyboardProfile()
{
    if (!m_keyboardProfile)
        return;
    NSmartPtr<ZVKeyMapper> mapper = ZVKeyMapper::instance();
    m_keyboardMode = mapper ? mapper->modeForProfile(m_keyboardProfile.get()) : kZVKeyboardModeSmart;
    NLog(kTag, this, kNLogDebug, "updating keyboard profile: [%s], mode: %d.", m_keyboardProfile->UTF8String(),
        m_keyboardMode);
    if (m_remoteConnection) {
        // A profile without a map sends an empty one, so that the call is still made and the map
        // of an earlier profile does not stay in force.
        NSmartPtr<NMutableDictionary> map = mapper ? mapper->modifiersForProfile(m_keyboardProfile.get()) : nullptr;
        if (!map)
            map = nMake<NMutableDictionary>();
        NLog(kTag, this, kNLogDebug, "modifier map:");
        NLog(kTag, this, kNLogDebug, "%N", map.get());
        m_remoteConnection->setModifierMapping(map.get());
    }
    // In a focused session a new mode takes effect at once: the raw mode with shortcuts announces
    // the focus to the delegate, and the other modes ask it to drop the global input lock.
    if (m_focused && m_delegate) {
        if (m_keyboardMode == kZVKeyboardModeRawWithShortcuts)
            m_delegate->connectionFocused(this);
        else
            m_delegate->disableGlobalInputLock(this);
    }
}

void ZVServerConnection::onAppSettingsChanged(NNotification*)
{
    NLog(kTag, this, kNLogDebug, "notification: app settings changed.");
    updateKeyboardProfile();
    if (ZVViewerWithActions* viewer = viewerWithActions())
        viewer->updateAppSettings();
}

// Keys go out only to a focused session in the fetched state that accepts input and is not a
// playback; otherwise the call returns quietly. With unicodeAllowed false the characters are
// withheld and the keysym goes alone.
void ZVServerConnection::sendXKeysym(uint32_t keysym, const NString* characters, bool unicodeAllowed, bool down)
{
    if (!m_remoteConnection || m_state != kZVServerConnectionFramebufferFetched || inputBlocked() || !m_focused
        || m_isPlayback)
        return;
    // The X keysyms of the dead keys (dead_grave to dead_greek and the later ones of the block).
    const bool deadKey = keysym >= 0xFE50 && keysym <= 0xFE8F;
    const int32_t result
        = m_remoteConnection->sendXKeysym(keysym, unicodeAllowed ? characters : nullptr, down, deadKey);
    if (result < 0)
        NLog(kTag, this, kNLogWarn, "failed to send XKeysym: %s.", NResultText(result));
}

// True means that a mapping was found and its keys were sent; false leaves the key to the caller.
// The held modifiers are swapped for the mapped ones, the key is sent down and up, and the held
// ones are put back.
bool ZVServerConnection::sendMappedShortcut(uint32_t keysym)
{
    if (!m_remoteConnection || m_state != kZVServerConnectionFramebufferFetched || inputBlocked() || !m_focused)
        return false;
    // This list has to keep the modifiers the user really holds while others are set below,
    // because it is what gets restored.
    NSmartPtr<NMutableArray> pressed = m_remoteConnection->pressedKeyModifiers();
    const uint32_t mask = modifierMask(pressed.get());
    NSmartPtr<ZVKeyMapper> mapper = ZVKeyMapper::instance();
    // The mask is at most 1 + 2 + 4 + 8 + 16 = 31, so the cast to 16 bits loses nothing.
    NSmartPtr<ZVShortcutMapping> mapping
        = mapper && m_keyboardProfile ? mapper->findMapping(m_keyboardProfile.get(), uint16_t(mask), keysym) : nullptr;
    if (!mapping) {
        NLog(kTag, this, kNLogDebug, "not mapped, ignoring.");
        return false;
    }
    NLog(kTag, this, kNLogDebug, "found mapping: %N.", mapping.get());
    NLog(kTag, this, kNLogDebug, ">>>> sending mapped sequence...");
    // The table fixes the order of the mapped modifiers, with ctrl before alt: a toModifiers() of
    // 6 gives modifier_ctrl (4), then modifier_alt (2).
    static const struct {
        const char* name;
        uint32_t bit;
    } kOrder[] = { { "modifier_shift", 1 }, { "modifier_ctrl", 4 }, { "modifier_alt", 2 }, { "modifier_cmd", 8 },
        { "modifier_win", 16 } };
    auto mapped = nMake<NMutableArray>();
    for (const auto& entry : kOrder) {
        if (mapping->toModifiers() & entry.bit)
            mapped->addObject(NString::stringWithUTF8String(entry.name).get());
    }
    // The set is replaced as a whole before the key goes out; otherwise the modifiers being held
    // would mix with those of the mapped shortcut.
    m_remoteConnection->setPressedKeyModifiers(mapped.get());
    m_remoteConnection->sendXKeysym(mapping->toXKeysym(), nullptr, true, false);
    m_remoteConnection->sendXKeysym(mapping->toXKeysym(), nullptr, false, false);
    // If no list was reported, an empty one is set, so that the mapped modifiers do not stay
    // pressed.
    m_remoteConnection->setPressedKeyModifiers(pressed ? pressed.get() : nMake<NMutableArray>().get());
    NLog(kTag, this, kNLogDebug, "<<<< done.");
    if (ZVViewerWithActions* viewer = viewerWithActions()) {
        const std::string profile = text(m_keyboardProfile.get());
        viewer->showMappedShortcut(mapping.get(), profile != "macOMRA" && profile != "macSS");
    }
    return true;
}

// A release passes without the focus, a press does not: a modifier let go after the focus was lost
// would otherwise stay down on the remote side.
void ZVServerConnection::changeKeyModifierState(const NString* modifier, bool down)
{
    if (!m_remoteConnection || m_state != kZVServerConnectionFramebufferFetched || inputBlocked()
        || (down && !m_focused))
        return;
    m_remoteConnection->changeKeyModifierState(modifier, down);
}

void ZVServerConnection::changeCapsLockState(bool down, bool active, bool willSendUp)
{
    if (!m_remoteConnection || m_state != kZVServerConnectionFramebufferFetched || inputBlocked()
        || (down && !m_focused))
        return;
    NLog(kTag, this, kNLogDebug, "caps lock state: %d %d %d.", int(down), int(active), int(willSendUp));
    m_remoteConnection->changeCapsLockState(down, active, willSendUp);
}

void ZVServerConnection::sendUnicodeString(const NString* value)
{
    if (!m_remoteConnection || m_state != kZVServerConnectionFramebufferFetched || inputBlocked() || !m_focused
        || !value)
        return;
    // Only the length is logged, which keeps typed text out of the log.
    NLog(kTag, this, kNLogDebug, "sending unicode string (len %d).", int(value->length()));
    m_remoteConnection->sendString(value, nullptr, 0);
}

// One held modifier with an entry in the map is enough, whatever its target, "modifier_null"
// included.
bool ZVServerConnection::hasRemappedModifierPressed() const
{
    if (!m_remoteConnection)
        return false;
    NSmartPtr<NMutableArray> pressed = m_remoteConnection->pressedKeyModifiers();
    NSmartPtr<NDictionary> map = m_remoteConnection->modifierMapping();
    for (uint64_t i = 0; pressed && map && i < pressed->count(); ++i) {
        NSmartPtr<NString> name = pressed->objectAtIndex(i).as<NString>();
        if (name && map->objectForKey(name.get()))
            return true;
    }
    return false;
}

bool ZVServerConnection::isModifierDisabled(const NString* name) const
{
    NSmartPtr<NDictionary> map = m_remoteConnection ? m_remoteConnection->modifierMapping() : nullptr;
    NSmartPtr<NString> target = map && name ? map->stringForKey(name) : nullptr;
    return target && text(target.get()) == "modifier_null";
}

// Gives null for a mode outside the three known ones, so callers have to allow for it.
NSmartPtr<NString> ZVServerConnection::keyboardModeName() const
{
    switch (m_keyboardMode) {
    case kZVKeyboardModeSmart:
        return NLocalizedString("Smart", "[Desktop] Viewer - keyboard mode");
    case kZVKeyboardModeRaw:
        return NLocalizedString("Raw", "[Desktop] Viewer - keyboard mode");
    case kZVKeyboardModeRawWithShortcuts:
        return NLocalizedString("Raw, all shortcuts", "[Desktop] Viewer - keyboard mode");
    default:
        NLog(kTag, this, kNLogDebug, "unknown keyboard mode [%d].", m_keyboardMode);
        return nullptr;
    }
}

// Null can mean that the focus is missing or that the mode is unknown.
NSmartPtr<NString> ZVServerConnection::focusedKeyboardModeName() const
{
    return m_focused ? keyboardModeName() : nullptr;
}
