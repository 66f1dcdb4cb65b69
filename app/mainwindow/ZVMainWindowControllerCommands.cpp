// The main window controller's commands that open file panels, report the legacy import, open chats and hub pages,
// build the cloud web pages' addresses and take the cloud login's tokens. Main thread only.
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/platform/NOpenSavePanel.h"
#include "CvShared/platform/NSystemDirectories.h"
#include "CvShared/text/NLocalization.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "app/mainwindow/ZVMainWindowControllerCore.h"
#include "cloud/gateway/ZVGSConnection.h"
#include "serverlist/list/ZVNetScannerInet.h"
#include "serverlist/list/ZVServerList.h"
#include "settings/RFBServerSettings.h"

namespace {

constexpr const char kTag[] = "MainWindowController";

// A null string becomes an empty one, so the result can go into alerts and names without a null
// check.
std::string textOf(const NString* text)
{
    return text != nullptr ? text->stdString() : std::string();
}

std::string localized(const char* text, const char* comment)
{
    return textOf(NLocalizedString(text, comment));
}

// Returns null when the system directories can't be had; the panel setters then receive that null.
// With trailingSlash a "/" is appended only if the path lacks one, so "/home/a/Documents" becomes
// "/home/a/Documents/" and a path that already ends in "/" stays as it is.
NSmartPtr<NString> documentsFolder(bool trailingSlash)
{
    NSmartPtr<NSystemDirectories> directories = NSystemDirectories::create();
    NSmartPtr<NString> folder = directories != nullptr ? directories->documentsDirectory() : nullptr;
    if (folder == nullptr || !trailingSlash || folder->hasSuffix(NSTR("/")))
        return folder;
    return folder->stringByAppendingString(NSTR("/"));
}

NSmartPtr<NDictionary> panelOptions(bool showHiddenFiles)
{
    NSmartPtr<NMutableDictionary> options = NMutableDictionary::dictionary();
    options->setObject(NNumber::numberWithBool(true), NSTR("showAsSheet"));
    options->setObject(NNumber::numberWithBool(showHiddenFiles), NSTR("showHiddenFiles"));
    return options;
}

// The panel's completion: fires once, then goes; it keeps the controller and the panel alive until then.
struct PanelReceiver {
    NSmartPtr<ZVMainWindowControllerCore> controller;
    NSmartPtr<NOpenPanel> panel;
    void (ZVMainWindowControllerCore::*done)(const NArray*);
    // Calls the stored member function on the controller this receiver holds, then ends the
    // receiver's own life.
    void completed(NArray* paths)
    {
        (controller.get()->*done)(paths);
        // Must stay the last statement: it releases the references to the controller and the
        // panel, and no member may be touched after it. It also means that the receiver has to be
        // created with new, as runPanel() does.
        delete this;
    }
};

// Runs the panel as a sheet with the completion as its completion event, or modally with the completion at once.
void runPanel(
    ZVMainWindowControllerCore* controller, NOpenPanel* panel, void (ZVMainWindowControllerCore::*done)(const NArray*))
{
    // Both branches end in the same done function, so the panel handlers needn't know which way
    // the panel ran. In the asynchronous branch this function returns before the user has chosen
    // anything.
    if (panel->isAsynchronous()) {
        auto* receiver = new PanelReceiver { NSmartPtr<ZVMainWindowControllerCore>(controller),
            NSmartPtr<NOpenPanel>(panel), done };
        // Connected before begin(), so that a completion that arrives while the panel is starting
        // is not missed.
        panel->completed.add(receiver, &PanelReceiver::completed);
        panel->begin();
        return;
    }
    // The local smart pointer keeps the path array alive while the handler reads it through a
    // plain pointer.
    NSmartPtr<NArray> paths = panel->runModal();
    (controller->*done)(paths.get());
}

} // namespace

// ---- panels

void ZVMainWindowControllerCore::importFiles()
{
    NSmartPtr<NOpenPanel> panel = NOpenPanel::create();
    if (panel == nullptr)
        return;
    panel->setTitle(NLocalizedString("Import RDP or VNCLOC files", "[Desktop] Main Window - import dialog title"));
    // This panel gets its start folder with a trailing slash and shows hidden files; the recording
    // panel uses neither.
    panel->setInitialDirectory(documentsFolder(true));
    panel->setOptions(panelOptions(true));
    NSmartPtr<NArray> types = NArray::arrayWithObjects2(NSTR("RDP"), NSTR("VNCLOC"));
    panel->setAllowedFileTypes(types, types);
    panel->setChooseDirectories(false);
    panel->setAllowsMultipleSelection(true);
    runPanel(this, panel.get(), &ZVMainWindowControllerCore::onImportPanelDone);
}

void ZVMainWindowControllerCore::openRecording()
{
    NSmartPtr<NOpenPanel> panel = NOpenPanel::create();
    if (panel == nullptr)
        return;
    panel->setTitle(NLocalizedString("Open recording file", "[Desktop] Main Window - recording dialog title"));
    panel->setInitialDirectory(documentsFolder(false));
    panel->setOptions(panelOptions(false));
    NSmartPtr<NArray> types = NArray::arrayWithObject(NSTR("CREC"));
    panel->setAllowedFileTypes(types, types);
    panel->setChooseDirectories(false);
    panel->setAllowsMultipleSelection(false);
    runPanel(this, panel.get(), &ZVMainWindowControllerCore::onRecordingPanelDone);
}

// A null or empty array counts as nothing chosen and ends the import quietly. One file that fails
// does not stop the files after it.
void ZVMainWindowControllerCore::onImportPanelDone(const NArray* paths)
{
    if (paths == nullptr || paths->count() == 0)
        return;
    int32_t imported = 0;
    for (uint64_t i = 0; i < paths->count(); ++i) {
        NSmartPtr<NString> path = paths->objectAtIndex(i).as<NString>();
        if (path == nullptr)
            continue;
        NLog(kTag, this, kNLogDebug, "importing: %N.", path.get());
        // Counts a file only when the host hands back settings for it. With three paths, of which
        // one isn't a string and one gives null, the count is 1. Without an importFile function
        // the count stays 0.
        if (m_host.importFile && m_host.importFile(path) != nullptr)
            ++imported;
    }
    NLog(kTag, this, kNLogDebug, "imported %d servers.", imported);
}

void ZVMainWindowControllerCore::onRecordingPanelDone(const NArray* paths)
{
    // The player takes a single file, so anything other than exactly one path is ignored.
    if (paths == nullptr || paths->count() != 1)
        return;
    NSmartPtr<NString> path = paths->objectAtIndex(0).as<NString>();
    if (path != nullptr && m_host.startRecordingPlayer)
        m_host.startRecordingPlayer(path);
}

// ---- legacy storage

int32_t ZVMainWindowControllerCore::importLegacyStorage()
{
    NSmartPtr<ZVStorageImportStats> stats;
    // A negative result is a failure: it is shown with its number and returned at once. The "do
    // not show" setting below is then left unwritten, and stats is not read.
    const int32_t result = m_serverList->importLocalStorage(stats);
    if (result < 0) {
        showModalAlert(m_host.productName, "Import failed with error: " + std::to_string(result) + ".");
        return result;
    }
    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    // Written after every import that did not fail, even one that found nothing, and synchronized
    // before the alert comes up.
    NAppSettings::setBool(settings, NSTR("doNotShowStorageImportDialog"), true);
    (void)settings->synchronize();
    // The sum only chooses the text. Two groups and nothing else give 2 and the success message;
    // all counts at zero give "No new data was found."
    const int64_t total = stats->computers + stats->sshServers + stats->rdGateways + stats->commonCredentials
        + stats->groups + stats->cloudComputerSettings;
    const std::string text = total >= 1
        ? localized("Your data was successfully imported!", "Legacy import stats message")
        : localized("No new data was found.", "Legacy import stats message");
    // The casts make each argument match its %d, whatever integer type the statistics use.
    NLog(kTag, this, kNLogDebug,
        "Imported %d computers, %d SSH gateways, %d RD gateways, %d common credentials, %d groups, %d cloud computer "
        "settings.",
        int32_t(stats->computers), int32_t(stats->sshServers), int32_t(stats->rdGateways),
        int32_t(stats->commonCredentials), int32_t(stats->groups), int32_t(stats->cloudComputerSettings));
    showModalAlert(m_host.productName, text);
    return result;
}

// ---- chats and hub pages

void ZVMainWindowControllerCore::showChatWindow()
{
    NLog(kTag, this, kNLogDebug, "showing chat.");
    if (m_bridge != nullptr)
        m_bridge->showChatWindow();
}

// Without a bridge the request is logged and dropped; it is not kept for a window that is made
// later.
void ZVMainWindowControllerCore::showFirstUnreadChat()
{
    NLog(kTag, this, kNLogDebug, "showing first unread chat.");
    if (m_bridge != nullptr)
        m_bridge->showFirstUnreadChat();
}

void ZVMainWindowControllerCore::openChat(const NString* machineUid)
{
    NLog(kTag, this, kNLogDebug, "showing chat for machineUID: %N.", machineUid);
    if (m_bridge != nullptr && machineUid != nullptr)
        m_bridge->openChat(machineUid);
}

// Needs both the machine and the action path; if either is null, nothing is opened.
void ZVMainWindowControllerCore::openHubPage(const NString* machineUid, const NString* actionPath)
{
    if (m_bridge != nullptr && machineUid != nullptr && actionPath != nullptr)
        m_bridge->openHubPage(machineUid, actionPath);
}

// ---- web pages

NSmartPtr<NDictionary> ZVMainWindowControllerCore::webPageParameters()
{
    // Both entries are optional. A dark theme with the language "de" gives params=dark and
    // lang=de; an unknown theme and no language give an empty dictionary, not null.
    NSmartPtr<NMutableDictionary> parameters = NMutableDictionary::dictionary();
    const int dark = m_host.darkTheme ? m_host.darkTheme() : -1;
    if (dark >= 0)
        parameters->setObject(dark != 0 ? NSTR("dark") : NSTR("light"), NSTR("params"));
    // The host's language comes first. The locale is asked only when the host has no such function
    // or returns null.
    NSmartPtr<NString> language = m_host.preferredLanguage ? m_host.preferredLanguage() : nullptr;
    if (language == nullptr)
        if (NSmartPtr<NLocale> locale = NLocale::create())
            language = locale->preferredLanguage();
    if (language != nullptr)
        parameters->setObject(language, NSTR("lang"));
    return parameters;
}

// Null when the server list has no cloud scanner; cloudLogin() turns that null into an alert.
NSmartPtr<NString> ZVMainWindowControllerCore::cloudLoginUrl()
{
    ZVNetScannerInet* cloud = m_serverList->inetScanner();
    return cloud != nullptr ? cloud->authURL(webPageParameters()) : nullptr;
}

NSmartPtr<NString> ZVMainWindowControllerCore::cloudStartPageUrl()
{
    ZVNetScannerInet* cloud = m_serverList->inetScanner();
    return cloud != nullptr ? cloud->startPageURL(webPageParameters()) : nullptr;
}

// The uid and the path are handed on unchecked, unlike in openHubPage(), which drops null ones.
NSmartPtr<NString> ZVMainWindowControllerCore::hubPageUrl(const NString* machineUid, const NString* actionPath)
{
    ZVNetScannerInet* cloud = m_serverList->inetScanner();
    return cloud != nullptr ? cloud->controlsURL(machineUid, actionPath, webPageParameters()) : nullptr;
}

// The login is announced to the host before the pane gets the address, because tokens count only
// within a time that starts with beginWebLogin. Without an address no login is announced.
void ZVMainWindowControllerCore::cloudLogin()
{
    NSmartPtr<NString> url = cloudLoginUrl();
    if (url == nullptr)
        showModalAlert("Cloud Login", "Server Error: Bad WebAuth URL");
    else if (m_host.beginWebLogin)
        m_host.beginWebLogin();
    // Looked at after the alert on purpose: showModalAlert() may have initialized the controller
    // and so made the bridge. The pane is shown for a null address too.
    if (m_bridge != nullptr)
        m_bridge->showCloudPane(url);
}

void ZVMainWindowControllerCore::onAuthTokensNotification(NNotification* notification)
{
    // The dictionary travels as the notification's object; a user-information dictionary is taken as well.
    NObject* carried = notification != nullptr ? notification->object() : nullptr;
    // If neither the object nor the user information is a dictionary, null goes on to
    // onAuthTokens(), which reports "Internal error".
    auto* parameters = queryInterfaceAs<NDictionary>(carried);
    if (parameters == nullptr && notification != nullptr)
        parameters = queryInterfaceAs<NDictionary>(notification->userInfo());
    onAuthTokens(parameters);
}

// Checks run in a fixed order and the first that fails sets the message: no dictionary, no usable
// status, a status other than 0, then a missing or empty token. Tokens are handed on only when all
// of them pass, so a refused answer leaves the gateway's tokens untouched.
void ZVMainWindowControllerCore::onAuthTokens(const NDictionary* parameters)
{
    std::string failure;
    if (parameters == nullptr) {
        failure = "Internal error";
    } else {
        NLog(kTag, this, kNLogDebug, "got auth tokens.");
        // The fragment's values are texts; a number is taken as well.
        NSmartPtr<NObject> status = parameters->objectForKey(NSTR("status"));
        NSmartPtr<NString> access = parameters->stringObjectForKey(NSTR("access_token"));
        NSmartPtr<NString> refresh = parameters->stringObjectForKey(NSTR("refresh_token"));
        int64_t code = 0;
        bool numeric = false;
        if (auto* number = queryInterfaceAs<NNumber>(status.get())) {
            code = number->int64Value();
            numeric = true;
        } else if (auto* text = queryInterfaceAs<NString>(status.get())) {
            // Accepts an optional minus sign followed by digits, at most nine characters in all,
            // so std::stoll can neither throw nor overflow. "0" gives 0 and goes on to the tokens,
            // "-12" gives -12 and "Server error: -12", while "", "-" and "12a" give "Bad server
            // response (1)".
            const std::string digits = text->stdString();
            numeric = !digits.empty() && digits.size() < 10
                && digits.find_first_not_of("0123456789", digits[0] == '-' ? 1 : 0) == std::string::npos
                && digits != "-";
            code = numeric ? std::stoll(digits) : 0;
        }
        if (status == nullptr)
            failure = "Bad server response (1)";
        else if (!numeric)
            failure = "Bad server response (1)";
        else if (code != 0)
            failure = "Server error: " + std::to_string(code);
        else if (access == nullptr || refresh == nullptr || access->length() == 0 || refresh->length() == 0)
            failure = "Bad server response (2)";
        else if (m_host.setGatewayTokens)
            m_host.setGatewayTokens(access, refresh);
        else if (ZVGSConnection* gateway = m_serverList->gsConnection())
            gateway->setTokens(access, refresh);
    }
    // An empty text means that no check failed, so each message set above has to be non-empty to
    // be shown.
    if (!failure.empty()) {
        NLog(kTag, this, kNLogInfo, "cloud login refused: %s.", failure.c_str());
        showModalAlert("Cloud Login", failure);
    }
}

// Builds a refusal with one button and passes no answer function, so callers go on without
// learning when the alert is closed.
void ZVMainWindowControllerCore::showModalAlert(const std::string& title, const std::string& text)
{
    ZVMainWindowAlert alert;
    alert.refusal = true;
    alert.message = title;
    alert.informative = text;
    alert.buttons = { "OK" };
    alert.style = ZVMainWindowAlert::kInformational;
    // Lets a message appear before the window was ever opened, by initializing on demand. After
    // destroy() m_initialized is still true, so no second window is made and the text goes to the
    // log instead.
    if (m_bridge == nullptr && !m_initialized)
        initialize();
    if (m_bridge != nullptr)
        m_bridge->showAlert(alert, nullptr);
    else
        NLog(kTag, this, kNLogWarn, "no window for the alert: %s", text.c_str());
}
