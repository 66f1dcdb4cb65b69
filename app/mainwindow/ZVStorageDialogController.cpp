#include "app/mainwindow/ZVStorageDialogController.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NAppSettings.h"
#include "serverlist/list/ZVServerList.h"

N_REGISTER_MODULE(ZVStorageDialogController)

namespace {
constexpr const char kTag[] = "StorageDlgCtrl";
} // namespace

ZVStorageDialogController::ZVStorageDialogController()
    : m_bridge(NClassFactory::shared()->createInstance(kNClassFactoryById, MZVStorageDialogBridge::kClassName))
{
    NLog(kTag, this, kNLogDebug, "ctor.");
}

ZVStorageDialogController::~ZVStorageDialogController()
{
    NLog(kTag, this, kNLogDebug, "dtor.");
}

NSmartPtr<ZVStorageDialogController> ZVStorageDialogController::instance()
{
    return NClassFactory::shared()->singleton(kNClassFactoryById, kClassName).as<ZVStorageDialogController>();
}

void ZVStorageDialogController::setServerList(ZVServerList* list)
{
    m_serverList = list;
}

bool ZVStorageDialogController::showIfNeeded()
{
    if (NAppSettings::boolForKey(NAppSettings::shared(), NSTR("doNotShowStorageImportDialog")))
        return true;
    NSmartPtr<ZVServerList> list = m_serverList != nullptr ? m_serverList : ZVServerList::instance();
    if (list == nullptr || !list->needsLocalStorageImport())
        return false;
    if (auto* bridge = queryInterfaceAs<MZVStorageDialogBridge>(m_bridge.get()))
        bridge->showDialog();
    else
        NLog(kTag, this, kNLogWarn, "no dialog in this program.");
    return true;
}
