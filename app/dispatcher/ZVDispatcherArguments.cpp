// The application controller's ways in from outside: command-line arguments, files and URLs handed over
// by the system, recordings, the start after launch with its queued arguments, and the checks that keep
// the main window back behind the master password.
#include "CvShared/core/NData.h"
#include "CvShared/core/NError.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/platform/NSystemDirectories.h"
#include "CvShared/text/NLocalization.h"
#include "CvShared/text/NURL.h"
#include "app/dispatcher/ZVDispatcher.h"
#include "app/gate/ZVMasterPasswordController.h"
#include "serverlist/list/ZVServerList.h"
#include "session/ZVPlatformHelper.h"
#include "settings/ZVSettingsFromURL.h"
#include "settings/protocols/RDPFileImport.h"
#include "settings/protocols/ZVPSettings.h"

namespace {

constexpr const char kTag[] = "Dispatcher";

bool equalTexts(const NString* a, const NString* b)
{
    return a != nullptr && b != nullptr && a->isEqual(b);
}

bool equalIgnoringCase(const NString* a, const NString* b)
{
    return a != nullptr && b != nullptr && a->lowercaseString()->isEqual(b->lowercaseString());
}

NSmartPtr<NString> fullscreenKey()
{
    return NSTR("kRFBServerSettingsKeyViewerStartFullscreen");
}

// Set by the import of a connection file that turned on the sharing of folders or printers, until the user
// answered the question before the computer's first connection.
NSmartPtr<NString> pendingSharingKey()
{
    return NSTR("rdp.importedRedirectionPending");
}

NSmartPtr<NString> pathWithoutSlash(NSmartPtr<NString> path)
{
    if (path != nullptr && path->length() > 1 && path->hasSuffix(NSTR("/")))
        return path->substringToIndex(path->length() - 1);
    return path;
}

// What the computer's sessions give the remote computer of this one, a line each: the shared folder (as the
// session shares it) and the printers.
NSmartPtr<NMutableArray> sharedDevices(const RFBServerSettings* settings)
{
    NSmartPtr<NMutableArray> lines = NMutableArray::array();
    NSmartPtr<NString> mode = settings->stringForKey(NSTR("rdp.redirectFilesMode"));
    NSmartPtr<NSystemDirectories> directories = NSystemDirectories::create();
    NSmartPtr<NString> folder;
    constexpr const char* kComment = "[Common] Shared devices question - item";
    if (equalTexts(mode, NSTR("rdp.redirectDisksMode.allDisks")))
        folder = NSTR("/");
    else if (equalTexts(mode, NSTR("rdp.redirectDisksMode.home")))
        folder = directories != nullptr ? directories->homeDirectory() : nullptr;
    else if (equalTexts(mode, NSTR("rdp.redirectDisksMode.documents")))
        folder = directories != nullptr ? directories->documentsDirectory() : nullptr;
    else if (equalTexts(mode, NSTR("rdp.redirectDisksMode.customFolder")))
        folder = settings->stringForKey(NSTR("rdp.redirectDisksCustomFolder"));
    folder = pathWithoutSlash(folder);
    if (folder != nullptr && folder->length() > 0)
        lines->addObject(NString::stringWithFormat(
            NLocalizedString("- the folder %N and everything in it, to read, change and delete", kComment).get(),
            folder.get()));
    if (settings->boolForKey(NSTR("rdp.redirectPrinters")))
        lines->addObject(NLocalizedString("- your printers, to print on", kComment));
    return lines;
}

} // namespace

bool ZVDispatcher::confirmImportedSharing(RFBServerSettings* settings)
{
    if (settings == nullptr || !settings->boolForKey(pendingSharingKey()))
        return true;
    NSmartPtr<NMutableArray> shared = sharedDevices(settings);
    const bool stored = m_serverList != nullptr
        && m_serverList->indexOfServerWithUid(settings->serverUid()) != ZVServerList::kNotFound;
    auto remember = [&] {
        settings->setValueForKey(nullptr, pendingSharingKey());
        if (stored)
            m_serverList->saveServerAndNotify(settings);
    };
    // Turned off in the settings since: nothing left to ask about.
    if (shared->count() == 0) {
        remember();
        return true;
    }
    constexpr const char* kComment = "[Common] Shared devices question";
    NSmartPtr<NString> title = NLocalizedString("Share this computer's files or printers?", kComment);
    NSmartPtr<NString> message = NString::stringWithFormat(
        NLocalizedString("The connection file of \u201c%N\u201d shares these with the remote computer %N:", kComment)
            .get(),
        settings->name().get(), settings->address().get());
    NSmartPtr<NString> detail = NString::stringWithFormat(
        NLocalizedString("%N\n\nShare them only with a computer you trust. Your answer is remembered for this "
                         "computer; its settings can change it later.",
            kComment)
            .get(),
        shared->componentsJoinedByString(NSTR("\n")).get());
    NSmartPtr<NMutableArray> buttons = NMutableArray::array();
    buttons->addObject(NLocalizedString("Share and Connect", kComment));
    buttons->addObject(NLocalizedString("Connect Without Sharing", kComment));
    buttons->addObject(NLocalizedString("Cancel", kComment));
    NLog(kTag, this, kNLogInfo, "asking before %N shares %d devices.", settings->name().get(), int(shared->count()));
    NSmartPtr<ZVPlatformHelper> helper = ZVPlatformHelper::required("the question before sharing");
    const int32_t answer = helper != nullptr ? helper->askQuestion(title, message, detail, buttons, 3) : 2;
    if (answer == 0) {
        NLog(kTag, this, kNLogInfo, "sharing with %N accepted.", settings->name().get());
        remember();
        return true;
    }
    if (answer == 1) {
        NLog(kTag, this, kNLogInfo, "connecting to %N without sharing.", settings->name().get());
        settings->setBoolForKey(false, NSTR("rdp.redirectPrinters"));
        settings->setValueForKey(NSTR("rdp.redirectDisksMode.none"), NSTR("rdp.redirectFilesMode"));
        remember();
        return true;
    }
    NLog(kTag, this, kNLogInfo, "not connecting to %N: sharing not answered.", settings->name().get());
    return false;
}

// A URL as the log may show it: scheme, host, port and path, then the parameters with every value but
// a few harmless ones redacted; user and password never. Text that does not parse is not shown.
NSmartPtr<NString> ZVDispatcher::loggableURL(const NString* text)
{
    NSmartPtr<NURL> url = text != nullptr ? NURL::URLWithString(text) : nullptr;
    if (url == nullptr || url->scheme() == nullptr)
        return NSTR("<REDACTED>");
    NSmartPtr<NMutableString> out = NMutableString::string();
    out->appendString(url->scheme());
    out->appendUTF8CString("://");
    if (url->user() != nullptr)
        out->appendUTF8CString("<REDACTED>@");
    out->appendString(url->host());
    if (url->port() != nullptr)
        out->appendCFormat(":%d", url->port()->intValue());
    out->appendString(url->path());
    NSmartPtr<NMutableDictionary> parameters = url->parameters();
    if (parameters != nullptr && parameters->count() > 0) {
        NSmartPtr<NDictionary> shown = ZVSettingsFromURL::redactedParameters(parameters);
        NSmartPtr<NMutableArray> keys = shown != nullptr ? shown->allKeys() : nullptr;
        for (uint64_t i = 0; keys != nullptr && i < keys->count(); ++i) {
            NObject* key = keys->rawObjectAtIndex(i);
            NSmartPtr<NObject> value = shown->objectForKey(key);
            out->appendUTF8CString(i == 0 ? "?" : "&");
            out->appendString(key->description());
            out->appendUTF8CString("=");
            out->appendString(value != nullptr ? value->description().get() : nullptr);
        }
    }
    return out;
}

bool ZVDispatcher::processArguments(NArray* arguments)
{
    NSmartPtr<NMutableArray> shown = NMutableArray::array();
    for (uint64_t i = 0; arguments != nullptr && i < arguments->count(); ++i) {
        auto* word = queryInterfaceAs<NString>(arguments->rawObjectAtIndex(i));
        if (word != nullptr)
            shown->addObject(
                word->hasPrefix(NSTR("-")) || NFileManager::defaultManager()->fileExistsAtPath(word, nullptr)
                    ? NSmartPtr<NString>(word)
                    : loggableURL(word));
    }
    NLog(kTag, this, kNLogDebug, "processing args: %N.", shown.get());
    bool started = false;
    NSmartPtr<NMutableArray> urls = NMutableArray::array();
    for (uint64_t i = 0; arguments != nullptr && i < arguments->count(); ++i) {
        auto* word = queryInterfaceAs<NString>(arguments->rawObjectAtIndex(i));
        if (word == nullptr)
            continue;
        NSmartPtr<NString> trimmed = word->stringByTrimmingWhitespace();
        // Options of the start-up and of the logger, never files or URLs.
        if (trimmed->lowercaseString()->hasPrefix(NSTR("-")))
            continue;
        if (NFileManager::defaultManager()->fileExistsAtPath(trimmed, nullptr)) {
            started |= openFile(trimmed);
            continue;
        }
        if (NURL::URLWithString(trimmed) != nullptr)
            urls->addObject(trimmed);
    }
    for (uint64_t i = 0; i < urls->count(); ++i)
        started |= processURL(urls->objectAtIndex(i).as<NString>());
    argumentsHandled.invokeAll(this, arguments);
    return started;
}

bool ZVDispatcher::processURL(const NString* given)
{
    NSmartPtr<NString> shown = loggableURL(given);
    NLog(kTag, this, kNLogDebug, "processing URL: [%N].", shown.get());
    NSmartPtr<NString> text
        = given != nullptr ? given->stringByReplacingOccurrencesOfString(NSTR("_rfb._tcp."), NSTR("")) : nullptr;
    NSmartPtr<NURL> url = text != nullptr ? NURL::URLWithString(text) : nullptr;
    if (url == nullptr) {
        showAlert(NLocalizedString("URL error", "[Common] Invalid URL alert - title"),
            NLocalizedString("Parse error", "[Common] Invalid URL alert - error text"), 4);
        return false;
    }
    NSmartPtr<NMutableDictionary> parameters = url->parameters();
    bool fullscreen = false;
    if (parameters != nullptr && parameters->count() > 0) {
        NSmartPtr<NString> value = parameters->stringObjectForKey(NSTR("fullscreen"));
        fullscreen = value != nullptr && value->lowercaseString()->isEqual(NSTR("yes"));
    }
    NSmartPtr<NString> message;
    if (url->host() != nullptr && url->host()->lowercaseString()->isEqual(NSTR("stored"))) {
        NLog(kTag, this, kNLogDebug, "stored host.");
        NSmartPtr<NString> name = parameters != nullptr ? parameters->stringObjectForKey(NSTR("byName")) : nullptr;
        NSmartPtr<RFBServerSettings> stored;
        for (uint64_t i = 0; name != nullptr && m_serverList != nullptr && m_serverList->storedServers() != nullptr
             && i < m_serverList->storedServers()->count();
             ++i) {
            auto* candidate = queryInterfaceAs<RFBServerSettings>(m_serverList->storedServers()->rawObjectAtIndex(i));
            if (candidate != nullptr && equalIgnoringCase(candidate->name(), name)) {
                stored = candidate;
                break;
            }
        }
        if (name == nullptr) {
            message = NLocalizedString("Specify the 'byName' parameter.", "[Common] Alert - text");
        } else if (stored == nullptr) {
            message = NString::stringWithFormat(
                NLocalizedString("The server '%N' was not found.", "[Common] Alert - text").get(), name.get());
        } else {
            // Any web page can open such a URL: it may choose how the viewer starts, never where the
            // connection goes or with which credentials, and nothing it chose is saved.
            NSmartPtr<RFBServerSettings> copy = RFBServerSettings::copySettings(stored);
            copy->setValueForKey(NNumber::numberWithBool(fullscreen), fullscreenKey());
            m_urlApplied[copy->serverUid() != nullptr ? copy->serverUid()->stdString() : std::string()]
                = stored->valueForKey(fullscreenKey());
            connectToServer(copy, false, false, false);
            return true;
        }
    } else {
        NLog(kTag, this, kNLogDebug, "generate settings and connect");
        NSmartPtr<NError> error;
        uint32_t flags = 0;
        NSmartPtr<RFBServerSettings> settings
            = ZVSettingsFromURL::settingsFromURL(url, error, flags, storageKeychain());
        if (settings != nullptr) {
            settings->setValueForKey(NNumber::numberWithBool(true), NSTR("settings.doNotSaveSettings"));
            settings->setValueForKey(NNumber::numberWithBool(fullscreen), fullscreenKey());
            if ((flags & ZVSettingsFromURL::kSettingsFromURLFileTransferOnly) != 0)
                connectFileTransfer(settings);
            else
                connectToServer(settings, false, false, false);
            return true;
        }
        message = error != nullptr ? error->humanReadableDescription() : nullptr;
        NLog(kTag, this, kNLogWarn, "settings generation error %N for URL %N.", message.get(), shown.get());
    }
    if (message == nullptr)
        message = NString::stringWithFormat(
            NLocalizedString("URL %N cannot be opened.", "[Common] Alert - text").get(), given);
    showAlert(NLocalizedString("URL error", "Invalid URL - title"), message, 4);
    return false;
}

void ZVDispatcher::restoreURLAppliedKeys(RFBServerSettings* settings)
{
    if (settings == nullptr || m_urlApplied.empty())
        return;
    auto found = m_urlApplied.find(settings->serverUid() != nullptr ? settings->serverUid()->stdString() : "");
    if (found == m_urlApplied.end())
        return;
    settings->setValueForKey(found->second, fullscreenKey());
}

bool ZVDispatcher::openFile(const NString* path)
{
    NSmartPtr<NString> extension = path != nullptr ? path->pathExtension() : nullptr;
    if (equalTexts(extension, NSTR("zvrec")) || equalTexts(extension, NSTR("crec"))) {
        startRecordingPlayer(path);
        return true;
    }
    NSmartPtr<RFBServerSettings> settings = importFile(path, true);
    if (settings == nullptr)
        return false;
    NLog(kTag, this, kNLogDebug, "imported successfully, trying to connect.");
    connectToServer(settings, false, false, false);
    return true;
}

NSmartPtr<RFBServerSettings> ZVDispatcher::importFile(const NString* path, bool reuseStored)
{
    NSmartPtr<NString> extension = path != nullptr ? path->pathExtension() : nullptr;
    if (extension == nullptr || extension->length() == 0)
        return nullptr;
    extension = extension->lowercaseString();
    NSmartPtr<NString> name = path->lastPathComponent()->stringByDeletingPathExtension();
    NLog(kTag, this, kNLogDebug, "file %N name %N", path, name.get());
    NSmartPtr<RFBServerSettings> settings;
    int32_t result = -1;
    if (extension->isEqual(NSTR("rdp")) || extension->isEqual(NSTR("vncloc"))) {
        NSmartPtr<NData> data = NData::dataWithContentsOfFile(path);
        if (data == nullptr)
            result = -9;
        else if (extension->isEqual(NSTR("rdp")))
            result = RDPFileImport::importData(name, data, settings, storageKeychain());
        else
            result = ZVPSettings::importVNCLocationFile(name, data, storageKeychain(), settings);
    }
    if (result < 0 || settings == nullptr) {
        if (extension->isEqual(NSTR("rdp")) || extension->isEqual(NSTR("vncloc")))
            showImportError(path, extension, result);
        return nullptr;
    }
    if (reuseStored && m_serverList != nullptr && m_serverList->storedServers() != nullptr) {
        NMutableArray* stored = m_serverList->storedServers();
        for (uint64_t i = 0; i < stored->count(); ++i) {
            auto* candidate = queryInterfaceAs<RFBServerSettings>(stored->rawObjectAtIndex(i));
            if (candidate != nullptr && equalTexts(candidate->connectionType(), settings->connectionType())
                && equalTexts(candidate->name(), settings->name())
                && equalTexts(candidate->address(), settings->address())) {
                NLog(kTag, this, kNLogDebug, "we already have server with %N name and %N address, using it",
                    candidate->name().get(), candidate->address().get());
                return NSmartPtr<RFBServerSettings>(candidate);
            }
        }
    }
    if (result != 0 || m_serverList == nullptr)
        return nullptr;
    settings->setName(m_serverList->uniqueServerName(settings->name(), nullptr));
    if (settings->serverUid() == nullptr)
        settings->generateServerUid();
    if (extension->isEqual(NSTR("rdp")) && sharedDevices(settings)->count() > 0)
        settings->setBoolForKey(true, pendingSharingKey());
    m_serverList->saveServerAndNotify(settings);
    return settings;
}

// A file the user opened that yields no computer says why: silence would look like a file never opened.
void ZVDispatcher::showImportError(const NString* path, const NString* extension, int32_t result)
{
    constexpr const char* kComment = "[Common] File import alert - text";
    NSmartPtr<NString> format;
    if (result == -9)
        format = NLocalizedString("The file '%N' cannot be read.", kComment);
    else if (extension->isEqual(NSTR("rdp")))
        format = NLocalizedString("The file '%N' is not an RDP connection file that names a computer.", kComment);
    else
        format = NLocalizedString("The file '%N' is not a VNC location file that holds a URL.", kComment);
    NSmartPtr<NString> message = NString::stringWithFormat(format.get(), path->lastPathComponent().get());
    NLog(kTag, this, kNLogWarn, "file not imported (%d): %N", result, message.get());
    showAlert(NLocalizedString("Import error", "[Common] File import alert - title"), message, 4);
}

void ZVDispatcher::startRecordingPlayer(const NString* path)
{
    NLog(kTag, this, kNLogDebug, "starting recording player.");
    if (path == nullptr)
        return;
    NSmartPtr<RFBServerSettings> settings = RFBServerSettings::createForConnectionType(
        NSTR("connectionTypeZVP"), path->lastPathComponent(), NSTR("recording"), storageKeychain());
    if (settings == nullptr)
        return;
    settings->generateServerUid();
    // A recording is never a stored computer, nor are its thumbnail and window state kept.
    settings->setValueForKey(NNumber::numberWithBool(true), NSTR("settings.doNotSaveSettings"));
    auto session = nMake<ZVServerConnection>(this, this, settings);
    auto dialog = nMake<ZVInitDialogController>(settings);
    auto record = nMake<ZVConnection>(session.get(), dialog.get(), nullptr, 0);
    appendRecord(record);
    dialog->showConnectingMessage();
    session->playRecording(const_cast<NString*>(path));
}

void ZVDispatcher::processDelayedArguments()
{
    const bool wasReady = m_interfaceReady;
    if (!openDelayedArguments() && !wasReady)
        showMainWindowAtStart();
}

bool ZVDispatcher::openDelayedArguments()
{
    if (m_interfaceReady)
        return false;
    m_interfaceReady = true;
    NLog(kTag, this, kNLogDebug, "processing delayed command line arguments.");
    bool started = false;
    while (!started && m_pendingArguments->count() > 0) {
        NSmartPtr<NArray> arguments = m_pendingArguments->objectAtIndex(0).as<NArray>();
        m_pendingArguments->removeObjectAtIndex(0);
        started = processArguments(arguments);
    }
    return started;
}

void ZVDispatcher::showMainWindowAtStart()
{
    const bool show = NAppSettings::boolForKey(NAppSettings::shared(), NSTR("isShowingServerListAtStart"));
    NLog(kTag, this, kNLogDebug, "no usable command-line arguments, showing main window at startup [%d].", int(show));
    if (show && m_mainWindowAtStart)
        ZVMainWindowController::instance()->activateMainWindow();
}

bool ZVDispatcher::isMainWindowActivationBlocked()
{
    if (m_interfaceReady || (m_masterPasswordUnlocked && ZVMasterPasswordController::instance()->isUnlocked()))
        return false;
    ZVMainWindowController::instance()->showMasterPasswordWindow();
    return true;
}
