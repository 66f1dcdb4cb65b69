#include "features/filetransfer/qt/ZVFileTransferSupervisorQt.h"


#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "features/filetransfer/qt/ZVFTWindowController.h"
#include "features/filetransfer/qt/ZVFXControllerQt.h"
#include "ui-platform/CvQtBridge.h"

namespace {

constexpr const char* kTag = "CocoaFTSupervisor";
constexpr int32_t kDebug = 3;

const NClassRegistrar gRegistrar(ZVFileTransferSupervisorQt::kClassName, ZVFileTransferSupervisor::kClassName,
    []() -> NObject* { return new ZVFileTransferSupervisorQt; }, 1);

} // namespace

void zvRegisterFileTransferSupervisor()
{
    // The registrar sits in this file: a program that calls this links it.
    (void)gRegistrar;
}

ZVFileTransferSupervisorQt::ZVFileTransferSupervisorQt() = default;

ZVFileTransferSupervisorQt::~ZVFileTransferSupervisorQt()
{
    NNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr);
    if (m_window)
        m_window->cleanup();
}

void ZVFileTransferSupervisorQt::initialize()
{
    if (m_initialized)
        return;
    m_initialized = true;
    NLog(kTag, this, kDebug, "initializing.");
    NNotificationCenter::defaultCenter()->addObserver(
        NSelectorMake(this, &ZVFileTransferSupervisorQt::onSessionState).get(),
        NString::stringWithUTF8String(kZVFTSessionStateNotification).get(), nullptr);
}

ZVFTWindowController* ZVFileTransferSupervisorQt::windowController()
{
    // The window is made when first needed: the program's start, which may be opening a session, does not wait
    // for its widgets. Made later, it fills itself from the sessions followed until then.
    if (!m_window && m_initialized)
        m_window = std::make_unique<ZVFTWindowController>(this);
    return m_window.get();
}

void ZVFileTransferSupervisorQt::onSessionState(NNotification* notification)
{
    auto* manager = queryInterfaceAs<NNumber>(notification->object());
    auto* session = queryInterfaceAs<NDictionary>(notification->userInfo());
    if (manager == nullptr || session == nullptr)
        return;
    const bool added = updateSession(session, manager->int64Value());
    if (added)
        bringWindowToFront();
    if (m_window)
        m_window->update();
    windowUpdated();
}

void ZVFileTransferSupervisorQt::bringWindowToFront()
{
    ZVFTWindowController* window = windowController();
    if (window == nullptr)
        return;
    window->show();
    window->raise();
    window->activateWindow();
    windowBroughtToFront();
}

void ZVFileTransferSupervisorQt::showWindow()
{
    NLog(kTag, this, kDebug, "showing \xE2\x80\xA0ransfers window.");
    bringWindowToFront();
}

void ZVFileTransferSupervisorQt::reveal(int index)
{
    NLogAction(kTag, this, "reveal.");
    NSmartPtr<NString> path = revealPath(index);
    NLog(kTag, this, kDebug, "%s", path ? path->stdString().c_str() : "NULL");
    if (path)
        revealInFileManager(QStringFromNString(path.get()));
}

void ZVFileTransferSupervisorQt::revealInFileManager(const QString& path)
{
    ZVFXControllerQt::revealInFileManager(path);
}

void ZVFileTransferSupervisorQt::stop(int index)
{
    NLogAction(kTag, this, "stop.");
    ZVFileTransferSupervisor::stop(index);
}

void ZVFileTransferSupervisorQt::clear()
{
    NLogAction(kTag, this, "clear.");
    ZVFileTransferSupervisor::clear();
}

void ZVFileTransferSupervisorQt::sessionsCleared()
{
    if (m_window)
        m_window->update();
    windowUpdated();
}
