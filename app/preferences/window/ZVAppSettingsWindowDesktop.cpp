#include "app/preferences/window/ZVAppSettingsWindowDesktop.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "app/actions/ZVActionsController.h"
#include "app/dispatcher/ZVDispatcher.h"
#include "app/gate/ZVMasterPasswordController.h"
#include "app/preferences/credentials/ZVPreferencesEditorServices.h"
#include "app/preferences/window/ZVAppSettingsWindowController.h"
#include "app/preferences/window/ZVAppSettingsWindowServices.h"
#include "app/shell/ZVShellPlatformHelper.h"
#include "app/shell/ZVTrayMenuController.h"
#include "cloud/gateway/ZVGSConnection.h"
#include "cloud/gateway/ZVGSConnectivityCheck.h"
#include "keychain/NKeychain.h"
#include "serverlist/list/ZVServerList.h"
#include "serverlist/storage/NKeychainCloud.h"
#include "serverlist/storage/ZVServerStorage.h"
#include "settings/RDGServerSettings.h"
#include "settings/SSHServerSettings.h"
#include "settings/ZVCommonCredential.h"

namespace {

const char* const kTag = "AppSettingsWindow";

using Kind = ZVCredentialsRules::Kind;

std::string text(const NString* value)
{
    return value != nullptr ? value->stdString() : std::string();
}

NSmartPtr<NString> string(const std::string& value)
{
    return NString::stringWithStdString(value);
}

// What the window asks of the program, answered by the program's own objects; what the desktop build has no
// object for is logged and refused.
class DesktopServices final : public ZVAppSettingsWindowServices, public ZVPreferencesEditorServices {
public:
    bool isWebAPIRunning() override
    {
        NSmartPtr<ZVDispatcher> dispatcher = ZVDispatcher::instance();
        NSmartPtr<NArray> endpoints
            = dispatcher && dispatcher->localAPI() ? dispatcher->localAPI()->listeningEndpoints() : nullptr;
        return endpoints != nullptr && endpoints->count() > 0;
    }
    void performAction(int actionID) override
    {
        if (NSmartPtr<ZVActionsController> actions = ZVActionsController::instance())
            actions->performAction(actionID);
        else
            refused("action");
    }
    std::string productName() override { return ZVShellPlatformHelper::staticProductName(); }
    std::string cloudServiceName() override { return productName() + " Cloud"; }
    std::string hubServiceName() override { return productName() + " Hub"; }
    void setFileLogLevel(int level) override
    {
        if (NSmartPtr<ZVShellPlatformHelper> helper = ZVShellPlatformHelper::instance())
            helper->setFileLogLevel(level);
        else
            refused("file log level");
    }
    void setStatusItemShown(bool shown) override
    {
        if (NSmartPtr<ZVTrayMenuController> tray = ZVTrayMenuController::instance())
            tray->setShowingIcon(shown);
        else
            refused("status item");
    }
    void applyAppcastChannel() override
    {
        if (NSmartPtr<ZVShellPlatformHelper> helper = ZVShellPlatformHelper::instance())
            helper->applyAppcastURL();
        else
            refused("update channel");
    }
    void showLogsFolder() override
    {
        NSmartPtr<ZVShellPlatformHelper> helper = ZVShellPlatformHelper::instance();
        if (helper == nullptr)
            return refused("logs folder");
        NLog(kTag, nullptr, kNLogDebug, "showing logs folder.");
        // The current log file selected in its folder; the folder alone before the file exists.
        NSmartPtr<NString> file = helper->logFile();
        if ((file == nullptr || helper->revealFile(file, helper->logsFolder()) < 0)
            && helper->revealFile(helper->logsFolder(), nullptr) < 0)
            NLog(kTag, nullptr, kNLogWarn, "no file manager showed the logs folder.");
    }
    void retab(bool) override { }
    bool isMasterPasswordSet() override
    {
        NSmartPtr<ZVMasterPasswordController> gate = ZVMasterPasswordController::instance();
        return gate != nullptr && gate->isPasswordSet();
    }
    bool checkMasterPassword(const std::string& password) override
    {
        NSmartPtr<ZVMasterPasswordController> gate = ZVMasterPasswordController::instance();
        return gate != nullptr && gate->checkPassword(string(password));
    }
    void setMasterPassword(const std::string& password) override
    {
        NSmartPtr<ZVMasterPasswordController> gate = ZVMasterPasswordController::instance();
        if (gate == nullptr)
            return refused("master password");
        gate->setPassword(password.empty() ? nullptr : string(password).get());
    }

    bool hasServerList() override { return list() != nullptr; }
    int cloudKeychainState() override
    {
        ZVServerStorage* storage = this->storage();
        NKeychainCloud* cloud = storage != nullptr ? storage->cloudKeychain() : nullptr;
        return cloud != nullptr ? int(cloud->state()) : 0;
    }
    int gatewayLoginState() override
    {
        NSmartPtr<ZVGSConnection> gateway = ZVGSConnection::shared();
        return gateway != nullptr ? int(gateway->loginState()) : 0;
    }
    std::string gatewayBaseURL() override
    {
        NSmartPtr<ZVServerList> servers = list();
        return servers ? text(servers->cloudServerURL()) : std::string();
    }
    std::string defaultGatewayURL() override { return gatewayBaseURL(); }
    void setCloudSyncEnabled(int kind) override
    {
        if (NSmartPtr<ZVServerList> servers = list())
            servers->setCloudSyncEnabled(uint32_t(kind));
        else
            refused("cloud sync");
    }
    int32_t setCloudKeychainPassword(const std::optional<std::string>& password, bool change) override
    {
        NSmartPtr<ZVServerList> servers = list();
        if (servers == nullptr) {
            refused("cloud keychain password");
            return kNResultNotImplemented;
        }
        return servers->setCloudKeychainPassword(password ? string(*password).get() : nullptr, change);
    }
    void deleteCloudKeychain() override
    {
        ZVServerStorage* storage = this->storage();
        NKeychainCloud* cloud = storage != nullptr ? storage->cloudKeychain() : nullptr;
        if (cloud == nullptr)
            return refused("cloud keychain");
        const int32_t result = cloud->deleteAll();
        if (result < 0)
            NLog(kTag, nullptr, kNLogWarn, "deleting the cloud keychain's items failed: %d.", result);
    }

    // The Credentials pane keeps its own working copies.
    bool hasWorkingCopy(int) override { return false; }
    int shownEditor() override { return -1; }
    bool checkStopEdit(int, std::function<void(int)>) override { return true; }
    void dropWorkingCopy(int) override { }
    void updateListControls(int) override { }
    void reloadCredentialsTable() override { }
    ZVPreferencesEditorServices* editorServices() override { return this; }

    NSmartPtr<NKeychain> keychain() override
    {
        ZVServerStorage* storage = this->storage();
        return storage != nullptr && storage->cloudKeychain() != nullptr
            ? NSmartPtr<NKeychain>(storage->cloudKeychain())
            : NKeychain::instance();
    }
    NSmartPtr<NArray> entries(Kind kind) override
    {
        NMutableArray* stored = storedList(kind);
        return stored != nullptr ? NSmartPtr<NArray>(stored) : NSmartPtr<NArray>(NMutableArray::array());
    }
    NSmartPtr<ZVSettingsModel> entryByUid(Kind kind, const NString* uid) override
    {
        ZVServerStorage* storage = this->storage();
        if (storage == nullptr)
            return nullptr;
        if (kind == ZVCredentialsRules::SSH)
            return storage->sshServerByUid(uid, true);
        if (kind == ZVCredentialsRules::RDG)
            return storage->rdGatewayByUid(uid, true);
        return storage->commonCredentialByUid(uid, true);
    }
    void save(Kind kind, ZVSettingsModel* entry) override
    {
        NSmartPtr<ZVServerList> servers = list();
        ZVServerStorage* storage = this->storage();
        if (servers == nullptr || storage == nullptr)
            return refused("save");
        int32_t result = kNResultInvalidArguments;
        if (auto* tunnel = queryInterfaceAs<SSHServerSettings>(entry)) {
            result = storage->saveSSHServer(tunnel);
            servers->m_sshServersChanged.invokeAll(servers.get());
        } else if (auto* gateway = queryInterfaceAs<RDGServerSettings>(entry)) {
            result = storage->saveRDGateway(gateway);
            servers->m_rdGatewaysChanged.invokeAll(servers.get());
        } else if (auto* credential = queryInterfaceAs<ZVCommonCredential>(entry)) {
            result = storage->saveCommonCredential(credential);
            servers->m_commonCredentialsChanged.invokeAll(servers.get());
        }
        if (result < 0) {
            NLog(
                kTag, nullptr, kNLogWarn, "saving the %s entry failed: %d.", ZVCredentialsRules::logWord(kind), result);
            NSmartPtr<NString> name;
            if (auto* gateway = queryInterfaceAs<ZVGatewaySettings>(entry))
                name = gateway->displayTitle();
            else if (auto* credential = queryInterfaceAs<ZVCommonCredential>(entry))
                name = credential->name();
            servers->tellNotSaved(name.get(), result);
        }
    }
    bool isUnsaved(Kind, const NString* uid) override
    {
        ZVServerStorage* storage = this->storage();
        return storage != nullptr && storage->isUnsaved(uid);
    }
    NSmartPtr<NArray> serversUsing(Kind kind, const NString* uid) override
    {
        NSmartPtr<ZVServerList> servers = list();
        if (servers == nullptr)
            return NMutableArray::array();
        if (kind == ZVCredentialsRules::SSH)
            return servers->serversUsingSSHServer(uid);
        if (kind == ZVCredentialsRules::RDG)
            return servers->serversUsingRDGateway(uid);
        return servers->serversUsingCommonCredential(uid);
    }
    int32_t remove(Kind kind, const NString* uid, bool update) override
    {
        NSmartPtr<ZVServerList> servers = list();
        if (servers == nullptr)
            return kNResultFail;
        if (kind == ZVCredentialsRules::SSH)
            return servers->removeSSHServer(uid, update);
        if (kind == ZVCredentialsRules::RDG)
            return servers->removeRDGateway(uid, update);
        return servers->removeCommonCredential(uid, update);
    }

    void reconnectCloud() override
    {
        if (NSmartPtr<ZVServerList> servers = list())
            servers->reconnectCloud();
    }
    void setCloudServerURL(const std::string& url) override
    {
        if (NSmartPtr<ZVServerList> servers = list())
            servers->setCloudServerURL(string(url));
    }
    void startGatewayCheck(const std::string& url, std::function<void(int)> done) override
    {
        detachGatewayCheck();
        NSmartPtr<ZVServerList> servers = list();
        NSmartPtr<NURL> address = NURL::URLWithString(string(url));
        if (servers == nullptr || address == nullptr) {
            refused("gateway check");
            if (done)
                done(kZVGSConnNoConnection);
            return;
        }
        m_gatewayCheck = servers->makeConnectivityCheck(address);
        m_gatewayReport = nMake<GatewayReport>(std::move(done));
        m_gatewayCheck->result.add(m_gatewayReport.get(), &GatewayReport::reported);
        m_gatewayCheck->run();
    }
    void detachGatewayCheck() override
    {
        // The editor no longer waits: its answer is dropped, and the check's session stops with the check.
        if (m_gatewayCheck != nullptr && m_gatewayReport != nullptr)
            m_gatewayCheck->result.removeTarget(m_gatewayReport.get());
        if (m_gatewayCheck != nullptr && m_gatewayCheck->session() != nullptr)
            m_gatewayCheck->session()->stop();
        m_gatewayCheck = nullptr;
        m_gatewayReport = nullptr;
    }
    void restartWebAPI() override
    {
        if (NSmartPtr<ZVDispatcher> dispatcher = ZVDispatcher::instance())
            dispatcher->restartWebAPI();
        else
            refused("local API restart");
    }

private:
    // Hands the gateway check's one state to the editor's completion.
    struct GatewayReport final : NObject {
        explicit GatewayReport(std::function<void(int)> done)
            : m_done(std::move(done))
        {
        }
        void reported(ZVGSConnState state)
        {
            // The completion may drop the check and this report: both stay until it returns.
            NSmartPtr<GatewayReport> self(this);
            std::function<void(int)> done = m_done;
            if (done)
                done(int(state));
        }
        std::function<void(int)> m_done;
    };

    static void refused(const char* what) { NLog(kTag, nullptr, kNLogWarn, "%s: not available here.", what); }

    NSmartPtr<ZVGSConnectivityCheck> m_gatewayCheck;
    NSmartPtr<GatewayReport> m_gatewayReport;

    static NSmartPtr<ZVServerList> list() { return ZVServerList::instance(); }

    ZVServerStorage* storage() const
    {
        NSmartPtr<ZVServerList> servers = list();
        return servers ? servers->serverStorage() : nullptr;
    }

    NMutableArray* storedList(Kind kind) const
    {
        ZVServerStorage* storage = this->storage();
        if (storage == nullptr)
            return nullptr;
        return kind == ZVCredentialsRules::SSH ? storage->sshServers()
            : kind == ZVCredentialsRules::RDG  ? storage->rdGateways()
                                               : storage->commonCredentials();
    }
};

// The window's host with the services it borrows, both kept as long as the settings controller keeps this.
class DesktopWindow final : public NObject, public MZVAppSettingsWindow {
    N_CLASS_NAME(ZVAppSettingsWindowDesktop)
public:
    N_QUERY_INTERFACE(NObject, MZVAppSettingsWindow)

    DesktopWindow()
        : m_host(nMake<ZVAppSettingsWindowHost>(&m_services))
    {
    }

    void showWithKeyMapperProfile(NString* profile) override { m_host->showWithKeyMapperProfile(profile); }
    void selectSSHTunnelsPane() override { m_host->selectSSHTunnelsPane(); }
    void selectRDGatewaysPane() override { m_host->selectRDGatewaysPane(); }
    void selectCommonCredsPane() override { m_host->selectCommonCredsPane(); }
    void cleanup() override { m_host->cleanup(); }

private:
    ~DesktopWindow() override = default;

    DesktopServices m_services;
    NSmartPtr<ZVAppSettingsWindowHost> m_host;
};

const NClassRegistrar gRegistrar(
    DesktopWindow::kClassName, "ZVAppSettingsWindowController", []() -> NObject* { return new DesktopWindow; }, 1);

} // namespace

void ZVAppSettingsWindowUseDesktop()
{
    // The registration above is what a program keeps by naming this.
}
