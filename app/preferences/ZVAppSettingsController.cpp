#include "app/preferences/ZVAppSettingsController.h"

#include <limits>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNull.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/text/NLocalization.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NNotificationCenter.h"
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

// The defaults of one start, set in the store with a single write: the store writes its whole file for each
// change, and an empty one takes every default.
class PendingDefaults {
public:
    explicit PendingDefaults(NAppSettings* store)
        : m_store(store)
        , m_values(NMutableDictionary::dictionary())
    {
    }

    NSmartPtr<NObject> value(const NString* key) const
    {
        if (NSmartPtr<NObject> pending = m_values->objectForKey(key))
            return pending;
        return m_store->objectForKey(key);
    }
    void set(NObject* value, const NString* key) { m_values->setObject(value, key->copy()); }
    // Removals are rare (a legacy key) and go to the store at once.
    void remove(const NString* key) { m_store->removeObjectForKey(key); }
    NAppSettings* store() const { return m_store; }
    void write() { m_store->setObjectsForKeys(m_values); }

private:
    NAppSettings* m_store;
    NSmartPtr<NMutableDictionary> m_values;
};

// The stored string when it is one of the two allowed ones; otherwise the first of them is stored.
void keepAllowedString(PendingDefaults& defaults, const NString* key, const char* first, const char* second)
{
    auto value = NSmartPtr<NString>(queryInterfaceAs<NString>(defaults.value(key).get()));
    if (value && (value->stdString() == first || value->stdString() == second))
        return;
    defaults.set(NString::stringWithUTF8String(first), key);
}

void applyDefault(PendingDefaults& defaults, const Default& entry)
{
    auto key = NString::stringWithUTF8String(entry.key);
    switch (entry.step) {
    case Step::SyncMethod:
        keepAllowedString(defaults, key, "sync.folder", "sync.zvcloud");
        return;
    case Step::AppcastChannel:
        keepAllowedString(defaults, key, "standard", "testing");
        return;
    case Step::LegacyCloudSync:
        if (defaults.store()->hasValue(key)) {
            defaults.set(NString::stringWithUTF8String(entry.text), kSyncMethodKey);
            defaults.remove(key);
        }
        return;
    case Step::LegacyDevelGS:
        if (defaults.store()->hasValue(key))
            defaults.remove(key);
        return;
    default:
        break;
    }
    if (defaults.value(key) != nullptr)
        return;
    switch (entry.step) {
    case Step::Bool:
        defaults.set(entry.number != 0 ? NNumber::trueNumber() : NNumber::falseNumber(), key);
        break;
    case Step::Int:
        defaults.set(NNumber::numberWithInt(int32_t(entry.number)), key);
        break;
    case Step::Int64: {
        const auto value = int64_t(entry.number);
        const bool fits = value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
        defaults.set(fits ? NNumber::numberWithInt(int32_t(value)) : NNumber::numberWithInt64(value), key);
        break;
    }
    case Step::Double:
        defaults.set(NNumber::numberWithDouble(entry.number), key);
        break;
    case Step::String:
        defaults.set(NString::stringWithUTF8String(entry.text), key);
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
    PendingDefaults defaults(store.get());
    for (const auto& entry : kDefaults)
        applyDefault(defaults, entry);
    defaults.write();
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
