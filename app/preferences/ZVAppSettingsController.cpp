#include "app/preferences/ZVAppSettingsController.h"

#include "CvShared/NAppSettings.h"
#include "CvShared/NArray.h"
#include "CvShared/NClassFactory.h"
#include "CvShared/NLocalization.h"
#include "CvShared/NLogger.h"
#include "CvShared/NNotificationCenter.h"
#include "CvShared/NNull.h"
#include "CvShared/NSelector.h"
#include "CvShared/NString.h"
#include "settings/ZVCommonSettings.h"

NString* const kZVAppSettingsChangedNotification = NSTR("ZVAppSettingsChanged");

N_REGISTER_CLASS(ZVAppSettingsController, ZVAppSettingsController)

namespace {

constexpr const char* kTag = "AppSettings";

enum class Step { Bool, Int, Int64, Double, String, SyncMethod, LegacyCloudSync, LegacyDevelGS, AppcastChannel };

struct Default {
    Step step;
    const char* key;
    double number;
    const char* text;
};

// The order is the order of writing: the legacy "mac.cloudSyncServers" must come after "syncMethod" is
// normalised, so that the "sync.icloud" it leaves lasts for this start only.
constexpr Default kDefaults[] = {
    { Step::Bool, "isShowingIconInDock", 1, nullptr },
    { Step::Bool, "isShowingServerListAtStart", 1, nullptr },
    { Step::Bool, "isAutoMergingViewerWindows", 1, nullptr },
    { Step::Bool, "isShowingOSColumn", 1, nullptr },
    { Step::Bool, "isShowingUsernameColumn", 1, nullptr },
    { Step::Bool, "isShowingProtocolsColumn", 1, nullptr },
    { Step::Int, "kZVSettingsKeyDefaultConnectionMode", 1, nullptr },
    { Step::Bool, "assistMode", 1, nullptr },
    { Step::Bool, "isDefaultSyncClipboard", 1, nullptr },
    { Step::Bool, "isInputLockIndicatorEnabled", 1, nullptr },
    { Step::Bool, "isClipboardNotifierEnabled", 1, nullptr },
    { Step::Bool, "isViewerAutofocusEnabled", 1, nullptr },
    { Step::Bool, "shouldConfirmViewerClose", 0, nullptr },
    { Step::Bool, "mac.showMainWindowTitle", 1, nullptr },
    { Step::Int, "mac.serverListMode", 1, nullptr },
    { Step::Bool, "mac.showScannerList", 1, nullptr },
    { Step::Int, "mac.serversSortType", 2, nullptr },
    { Step::Int, "mac.mainWindowWidth", 800, nullptr },
    { Step::Int, "mac.mainWindowHeight", 400, nullptr },
    { Step::Bool, "mac.mainWindowWasMaximized", 0, nullptr },
    { Step::Int, "mac.scannerPanelWidth", 200, nullptr },
    { Step::Int, "mac.actionsPanelWidth", 200, nullptr },
    { Step::Bool, "pauseViewerOnHide", 0, nullptr },
    { Step::Bool, "magnifyGestureGoesToServer", 1, nullptr },
    { Step::Bool, "enableAutoreconnect", 1, nullptr },
    { Step::Bool, "enableHEVC", 0, nullptr },
    { Step::Bool, "viewer.blackBackground", 0, nullptr },
    { Step::Double, "multiViewerGridItemWidth", 0.3, nullptr },
    { Step::Double, "multiViewerSlideshowPeriod", 2.0, nullptr },
    { Step::Bool, "multiViewerShowServerInfo", 1, nullptr },
    { Step::Int, "multiViewerServerTitleType", 0, nullptr },
    { Step::Bool, "multiViewerShowUserIcon", 1, nullptr },
    { Step::Int, "multiViewerImageQuality", 1, nullptr },
    { Step::Bool, "multiViewerMoveMouseOnConnect", 0, nullptr },
    { Step::Int, "win.skippedUpdateVersion", 0, nullptr },
    { Step::Bool, "isShowingIconInMenubar", 1, nullptr },
    { Step::Bool, "disableHWDecoders", 0, nullptr },
    { Step::SyncMethod, "syncMethod", 0, "sync.folder" },
    { Step::Bool, "uploadConnInfo", 1, nullptr },
    { Step::Bool, "kZVSettingsKeySaveCredentialsByDefault", 1, nullptr },
    { Step::LegacyCloudSync, "mac.cloudSyncServers", 0, "sync.icloud" },
    { Step::Bool, "isCloudKeychainEnabled", 0, nullptr },
    { Step::Int, "proxyType", 1, nullptr },
    { Step::LegacyDevelGS, "adv.useDevelGS", 0, nullptr },
    { Step::AppcastChannel, "appcastChannel", 0, "standard" },
    { Step::Bool, "webapi.isEnabled", 0, nullptr },
    { Step::String, "webapi.address", 0, "127.0.0.1" },
    { Step::Int, "webapi.port", 8181, nullptr },
    { Step::Bool, "isP2PUDPEnabled", 1, nullptr },
    { Step::Bool, "isP2PLocalTCPEnabled", 1, nullptr },
    { Step::Int64, "viewerAutocloseTimeout", 0, nullptr },
    { Step::Bool, "doNotShowStorageImportDialog", 0, nullptr },
    { Step::Bool, "isAutoShowingChatWindow", 1, nullptr },
};

NString* const kSyncMethodKey = NSTR("syncMethod");

// The stored string when it is one of the two allowed ones; otherwise the first of them is stored.
void keepAllowedString(NAppSettings* store, const NString* key, const char* first, const char* second)
{
    auto value = NAppSettings::stringForKey(store, key);
    if (value && (value->stdString() == first || value->stdString() == second))
        return;
    store->setObjectForKey(NString::stringWithUTF8String(first), key);
}

void applyDefault(NAppSettings* store, const Default& entry)
{
    auto key = NString::stringWithUTF8String(entry.key);
    switch (entry.step) {
    case Step::SyncMethod:
        keepAllowedString(store, key, "sync.folder", "sync.zvcloud");
        return;
    case Step::AppcastChannel:
        keepAllowedString(store, key, "standard", "testing");
        return;
    case Step::LegacyCloudSync:
        if (store->hasValue(key)) {
            store->setObjectForKey(NString::stringWithUTF8String(entry.text), kSyncMethodKey);
            store->removeObjectForKey(key);
        }
        return;
    case Step::LegacyDevelGS:
        if (store->hasValue(key))
            store->removeObjectForKey(key);
        return;
    default:
        break;
    }
    if (store->hasValue(key))
        return;
    switch (entry.step) {
    case Step::Bool:
        NAppSettings::setBool(store, key, entry.number != 0);
        break;
    case Step::Int:
        NAppSettings::setInt(store, key, int32_t(entry.number));
        break;
    case Step::Int64:
        NAppSettings::setInt64(store, key, int64_t(entry.number));
        break;
    case Step::Double:
        NAppSettings::setDouble(store, key, entry.number);
        break;
    case Step::String:
        store->setObjectForKey(NString::stringWithUTF8String(entry.text), key);
        break;
    default:
        break;
    }
}

template <class T> T* registeredSingleton(const char* name)
{
    auto object = NClassFactory::shared()->singleton(kNClassFactoryByName, name);
    return queryInterfaceAs<T>(object.get());
}

} // namespace

// ---- window bridge

ZVAppSettingsWindowBridge::ZVAppSettingsWindowBridge()
    : m_windowController(NClassFactory::shared()->createInstance(kNClassFactoryByName, "ZVAppSettingsWindowController"))
{
}

ZVAppSettingsWindowBridge::ZVAppSettingsWindowBridge(NObject* windowController)
    : m_windowController(windowController)
{
}

MZVAppSettingsWindow* ZVAppSettingsWindowBridge::window() const
{
    return queryInterfaceAs<MZVAppSettingsWindow>(m_windowController.get());
}

void ZVAppSettingsWindowBridge::show()
{
    auto target = window();
    if (target == nullptr) {
        NLog(kTag, nullptr, 1, "no preferences window.");
        return;
    }
    NSmartPtr<NString> profile;
    if (auto dispatcher = registeredSingleton<MZVActiveKeyboardProfile>("ZVDispatcher"))
        profile = dispatcher->activeConnectionKeyboardProfile();
    target->showWithKeyMapperProfile(profile);
}

void ZVAppSettingsWindowBridge::showSSHTunnelsPane()
{
    show();
    if (auto target = window())
        target->selectSSHTunnelsPane();
}

void ZVAppSettingsWindowBridge::showRDGatewaysPane()
{
    show();
    if (auto target = window())
        target->selectRDGatewaysPane();
}

void ZVAppSettingsWindowBridge::showCommonCredsPane()
{
    show();
    if (auto target = window())
        target->selectCommonCredsPane();
}

void ZVAppSettingsWindowBridge::cleanup()
{
    if (auto target = window())
        target->cleanup();
}

// ---- controller

NSmartPtr<ZVAppSettingsController> ZVAppSettingsController::instance()
{
    return NClassFactory::singletonOf<ZVAppSettingsController>();
}

void ZVAppSettingsController::registerDefaults()
{
    auto store = NAppSettings::shared();
    if (!store)
        return;
    for (const auto& entry : kDefaults)
        applyDefault(store, entry);
    store->synchronize();
}

void ZVAppSettingsController::postSettingsChanged()
{
    NNotificationCenter::defaultCenter()->postNotification(kZVAppSettingsChangedNotification, NNull::null(), nullptr);
}

ZVAppSettingsController::ZVAppSettingsController()
{
    NLog(kTag, this, 3, "constructor.");
    observe();
    m_bridge = std::make_unique<ZVAppSettingsWindowBridge>();
}

ZVAppSettingsController::ZVAppSettingsController(std::unique_ptr<ZVAppSettingsWindowBridge> bridge)
{
    NLog(kTag, this, 3, "constructor.");
    observe();
    m_bridge = std::move(bridge);
}

ZVAppSettingsController::~ZVAppSettingsController()
{
    // The center holds no reference to the controller: an entry left behind would call a freed object.
    cancel();
}

void ZVAppSettingsController::observe()
{
    auto center = NNotificationCenter::defaultCenter();
    center->addObserver(
        NSelectorMake(this, &ZVAppSettingsController::onSettingsChanged), kZVAppSettingsChangedNotification, nullptr);
    center->addObserver(NSelectorMake(this, &ZVAppSettingsController::onSettingsChangedExternally),
        kNAppSettingsDidChangeExternallyNotification, nullptr);
}

void ZVAppSettingsController::onSettingsChanged(NNotification*)
{
    NLog(kTag, this, 3, "notification: app settings changed.");
    if (auto mainWindow = registeredSingleton<MZVAppSettingsView>("ZVMainWindowController"))
        mainWindow->updateAppSettings();
}

void ZVAppSettingsController::onSettingsChangedExternally(NNotification*)
{
    NLog(kTag, this, 3, "notification: app settings changed externally, resend internal notification.");
    postSettingsChanged();
}

void ZVAppSettingsController::setBoolAndNotify(const NString* key, bool value)
{
    auto store = NAppSettings::shared();
    if (!store)
        return;
    NAppSettings::setBool(store, key, value);
    store->synchronize();
    postSettingsChanged();
}

void ZVAppSettingsController::setIntAndNotify(const NString* key, int32_t value)
{
    auto store = NAppSettings::shared();
    if (!store)
        return;
    NAppSettings::setInt(store, key, value);
    store->synchronize();
    postSettingsChanged();
}

void ZVAppSettingsController::showPreferences()
{
    if (m_bridge)
        m_bridge->show();
}

void ZVAppSettingsController::showSSHTunnels()
{
    if (m_bridge)
        m_bridge->showSSHTunnelsPane();
}

void ZVAppSettingsController::showRDGateways()
{
    if (m_bridge)
        m_bridge->showRDGatewaysPane();
}

void ZVAppSettingsController::showCommonCredentials()
{
    if (m_bridge)
        m_bridge->showCommonCredsPane();
}

void ZVAppSettingsController::cleanup()
{
    if (m_bridge)
        m_bridge->cleanup();
}

void ZVAppSettingsController::cancel()
{
    NNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr);
}

NSmartPtr<NString> ZVAppSettingsController::removalMessage(const NString* lead, const NArray* computers)
{
    constexpr const char* kComment = "[Mac] App Settings - remove dialog message";
    auto text = NMutableString::string();
    if (lead != nullptr) {
        text->appendString(lead);
        text->appendUTF8CString("\n\n");
    }
    uint64_t count = computers != nullptr ? computers->count() : 0;
    if (count == 0) {
        text->appendString(NLocalizedString("No computers currently use it.", kComment));
        return text;
    }
    text->appendString(NLocalizedString(
        count == 1 ? "This computer currently uses it:" : "These computers currently use it:", kComment));
    text->appendUTF8CString("\n");
    uint64_t listed = count < 3 ? count : 3;
    for (uint64_t index = 0; index < listed; ++index) {
        auto computer = queryInterfaceAs<ZVCommonSettings>(computers->rawObjectAtIndex(index));
        if (auto name = computer != nullptr ? computer->name() : nullptr)
            text->appendString(name);
        if (index + 1 < listed)
            text->appendUTF8CString(", ");
    }
    if (count > listed)
        text->appendUTF8CString(", ...");
    return text;
}
