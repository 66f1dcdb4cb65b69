#include "app/filetransfer/ZVDesktopFileTransferWindow.h"

#include <QApplication>
#include <QTimer>
#include <utility>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "app/sessioncontroller/ZVServerConnection.h"
#include "features/filetransfer/ZVFXChannelFileClient.h"
#include "features/filetransfer/qt/ZVFXControllerQt.h"
#include "features/filetransfer/qt/ZVFileTransferSupervisorQt.h"
#include "zvp/files/ZVPFileClient.h"
#include "zvp/session/ZVRemoteConnectionZVP.h"

namespace {

constexpr const char* kTag = "FXController";

} // namespace

// Tells the session that the window closed, after the window's close has returned: the session may end
// and clean this window up, which must not delete the window inside its own close.
class ZVDesktopFileTransferWindow::Owner final : public MZVFXControllerOwner {
public:
    explicit Owner(ZVServerConnection* session)
        : m_session(session)
    {
    }
    void forget() { m_session = nullptr; }
    void viewerWindowClosed(int32_t code) override
    {
        NSmartPtr<ZVServerConnection> session = m_session;
        if (session == nullptr)
            return;
        QTimer::singleShot(0, qApp, [session, code] { session->viewerWindowClosed(code); });
    }

private:
    ZVServerConnection* m_session;
};

ZVDesktopFileTransferWindow::ZVDesktopFileTransferWindow() = default;

ZVDesktopFileTransferWindow::~ZVDesktopFileTransferWindow()
{
    if (m_controller)
        m_controller->cleanup();
}

void ZVDesktopFileTransferWindow::registerClass()
{
    static bool registered = false;
    if (std::exchange(registered, true))
        return;
    zvRegisterFileTransferSupervisor();
    NClassFactory::shared()->registerClass(
        kClassName, ZVFileTransferWindow::kClassName,
        []() -> NObject* { return qApp != nullptr ? new ZVDesktopFileTransferWindow : nullptr; }, 0);
}

void ZVDesktopFileTransferWindow::setUp(ZVServerConnection* session, NObject* connection, RFBServerSettings* settings)
{
    auto* zvp = queryInterfaceAs<ZVRemoteConnectionZVP>(connection);
    NSmartPtr<MZVPFileClient> client = zvp != nullptr ? zvp->fileClient() : nullptr;
    auto* channel = queryInterfaceAs<ZVPFileClient>(client.get());
    if (channel == nullptr) {
        NLog(kTag, this, kNLogWarn, "the session has no FILE client: the file manager is not shown.");
        return;
    }
    m_owner = std::make_unique<Owner>(session);
    m_files = nMake<ZVFXChannelFileClient>(channel);
    m_controller = nMake<ZVFXController>(m_owner.get(), m_files.get(), settings, ZVFXControllerQt::factory());
}

void ZVDesktopFileTransferWindow::showWindow()
{
    if (m_controller)
        m_controller->show();
}

void ZVDesktopFileTransferWindow::cleanup()
{
    if (m_owner)
        m_owner->forget();
    NSmartPtr<ZVFXController> controller = std::exchange(m_controller, nullptr);
    if (controller == nullptr)
        return;
    controller->cleanup();
    // The window goes with the controller: a cleanup from the window's own close lets that close return first.
    QTimer::singleShot(0, qApp, [controller, files = m_files] {
        (void)controller;
        (void)files;
    });
}
