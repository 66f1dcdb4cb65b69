#include "app/preferences/serversettings/ZVServerSettingsController.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NSelector.h"

N_REGISTER_CLASS(ZVServerSettingsSheetHeadless, MZVServerSettingsSheet)

namespace {

ZVServerSettingsServices* gSharedServices = nullptr;

} // namespace

void ZVServerSettingsSheetHeadless::begin(ZVServerSettingsBridge* bridge, const Request&)
{
    NLog("SrvSettingsSheet", this, kNLogInfo, "no window toolkit: the settings sheet ends as cancelled.");
    bridge->endSheet(0);
}

ZVServerSettingsBridge::ZVServerSettingsBridge(
    ZVCommonSettings* settings, bool isNew, bool selectSecurityTab, NObject* connection)
    : m_settings(settings)
    , m_activeConnection(connection)
    , m_isNew(isNew)
    , m_selectSecurityTab(selectSecurityTab)
{
}

ZVServerSettingsBridge::~ZVServerSettingsBridge()
{
    NLog("SrvSettingsBridge", this, kNLogDebug, "destructor {%p}.", static_cast<const void*>(this));
    if (auto sheet = m_sheet.as<MZVServerSettingsSheet>())
        sheet->detachBridge();
}

void ZVServerSettingsBridge::addListener(NObject* target, std::function<void(bool)> listener)
{
    m_listeners.push_back({ target, std::move(listener) });
}

int ZVServerSettingsBridge::showSheet(QWidget* parent, ZVServerSettingsServices* services)
{
    m_sheet = NClassFactory::shared()->createInstance(kNClassFactoryById, MZVServerSettingsSheet::kClassName);
    auto sheet = m_sheet.as<MZVServerSettingsSheet>();
    if (sheet == nullptr) {
        NLog("SrvSettingsBridge", this, kNLogWarn, "no settings sheet is registered.");
        return 0;
    }
    MZVServerSettingsSheet::Request request;
    request.settings = m_settings;
    request.connection = m_activeConnection;
    request.isNew = m_isNew;
    request.selectSecurityTab = m_selectSecurityTab;
    request.services = services;
    request.parent = parent;
    sheet->begin(this, request);
    return 0;
}

void ZVServerSettingsBridge::endSheet(int returnCode)
{
    m_sheet = nullptr;
    const bool saved = returnCode == 1;
    for (const auto& listener : m_listeners) {
        NSmartPtr<NObject> target(listener.target);
        std::function<void(bool)> function = listener.function;
        NSelector::performOnRunLoop(
            NSelector::withFunction([target, function, saved] { function(saved); }), nullptr, false);
    }
}

ZVServerSettingsController::ZVServerSettingsController(
    ZVCommonSettings* settings, bool isNew, bool selectSecurityTab, NObject* activeConnection)
    : m_activeConnection(activeConnection)
    , m_isNew(isNew)
    , m_selectSecurityTab(selectSecurityTab)
{
    NLog("SrvSettingsCtrl", this, kNLogDebug, "ctor, isNew %d.", int32_t(isNew));
    // With a pending connection the sheet completes that connection's own settings.
    m_settings = activeConnection != nullptr ? NSmartPtr<ZVCommonSettings>(settings)
                                             : ZVCommonSettings::copySettings(settings);
    m_bridge = new ZVServerSettingsBridge(m_settings, m_isNew, m_selectSecurityTab, m_activeConnection);
}

ZVServerSettingsController::~ZVServerSettingsController()
{
    NLog("SrvSettingsCtrl", this, kNLogDebug, "dtor.");
    delete m_bridge;
}

int ZVServerSettingsController::show(QWidget* parent)
{
    m_bridge->addListener(this, [this](bool saved) { onSheetEnded(saved); });
    return m_bridge->showSheet(parent, m_services ? m_services : gSharedServices);
}

void ZVServerSettingsController::onSheetEnded(bool saved)
{
    if (m_delegate != nullptr)
        m_delegate->serverSettingsDidEnd(this, saved);
}

ZVServerSettingsServices* ZVServerSettingsController::sharedServices()
{
    return gSharedServices;
}

void ZVServerSettingsController::setSharedServices(ZVServerSettingsServices* services)
{
    gSharedServices = services;
}
