/*
 * Shows the import offer as an application-modal dialog and carries out the answer. A bridge
 * object, registered with the class factory, creates the window at the first request and reuses it
 * for later ones. Each button handler closes the window, which ends the modal loop in
 * showDialog(); importing also calls the main window's commands, and declining for good writes a
 * setting.
 */
#include "app/mainwindow/qt/ZVStorageDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NAppSettings.h"
#include "app/actions/ZVActionsServices.h"
#include "app/mainwindow/ZVStorageDialogController.h"
#include "app/shell/ZVShellPlatformHelper.h"

namespace {

constexpr const char kWindowTag[] = "StorageDlgWnd";
constexpr const char kBridgeTag[] = "StorageDlgBridge";

// Stands between the class factory and the Qt window, so that code asking for the bridge interface
// needs no Qt types.
class ZVStorageDialogBridge final : public NObject, public MZVStorageDialogBridge {
    N_CLASS_NAME(ZVStorageDialogBridge)
public:
    N_QUERY_INTERFACE(NObject, MZVStorageDialogBridge)

    ZVStorageDialogBridge() { NLog(kBridgeTag, this, kNLogDebug, "ctor."); }

    // Blocks until the dialog closes, since the window runs its own event loop. The window is kept
    // afterwards, so state left from one showing must be reset before the next.
    void showDialog() override
    {
        if (m_window == nullptr)
            m_window = new ZVStorageDialogWindowController;
        m_window->showDialog();
    }

private:
    ~ZVStorageDialogBridge() override
    {
        NLog(kBridgeTag, this, kNLogDebug, "dtor.");
        // The window is created without a parent, so no Qt object deletes it and the bridge is its
        // sole owner. Deleting null is fine if the dialog was not asked for.
        delete m_window;
    }

    ZVStorageDialogWindowController* m_window = nullptr;
};

} // namespace

void ZVStorageDialogUseWindow()
{
    // The function-local static registers on the first call only; later calls find it already
    // built and do nothing.
    static const NClassRegistrar registrar(
        ZVStorageDialogBridge::kClassName, MZVStorageDialogBridge::kClassName,
        []() -> NObject* { return new ZVStorageDialogBridge; }, 1);
}

ZVStorageDialogWindowController::ZVStorageDialogWindowController(QWidget* parent)
    : QDialog(parent)
    , m_hintView(new QLabel(this))
    , m_iconView(new QLabel(this))
    , m_dontAskAgainButton(new QCheckBox(this))
    , m_closeButton(new QPushButton(this))
    , m_importButton(new QPushButton(this))
{
    setObjectName(QStringLiteral("StorageImportDialog"));
    m_hintView->setObjectName(QStringLiteral("m_hintView"));
    m_iconView->setObjectName(QStringLiteral("m_iconView"));
    m_dontAskAgainButton->setObjectName(QStringLiteral("m_dontAskAgainButton"));
    m_closeButton->setObjectName(QStringLiteral("m_closeButton"));
    m_importButton->setObjectName(QStringLiteral("m_importButton"));
    m_hintView->setWordWrap(true);
    m_hintView->setMinimumWidth(360);
    // Without an application icon the label stays empty and the dialog still works.
    const QIcon icon = QApplication::windowIcon();
    if (!icon.isNull())
        m_iconView->setPixmap(icon.pixmap(64, 64));

    auto* top = new QHBoxLayout;
    top->addWidget(m_iconView, 0, Qt::AlignTop);
    top->addWidget(m_hintView, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_dontAskAgainButton);
    bottom->addStretch(1);
    bottom->addWidget(m_closeButton);
    bottom->addWidget(m_importButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(bottom);

    connect(m_importButton, &QPushButton::clicked, this, &ZVStorageDialogWindowController::importAction);
    connect(m_closeButton, &QPushButton::clicked, this, &ZVStorageDialogWindowController::closeAction);
    // The check box's own state is not read: clicking it is the answer.
    connect(m_dontAskAgainButton, &QCheckBox::clicked, this, &ZVStorageDialogWindowController::dontShowAgainAction);
    localizeThis();
    // Return then triggers Import, even though Close stands before it in the row.
    m_importButton->setDefault(true);
    m_importButton->setFocus();
}

void ZVStorageDialogWindowController::localizeThis()
{
    setWindowTitle(tr("Import", "[Mac] Storage Dialog - title"));
    m_dontAskAgainButton->setText(tr("Don't show again", "[Mac] Storage Dialog - checkbox"));
    m_closeButton->setText(tr("Close", "[Mac] Storage Dialog - button"));
    m_importButton->setText(tr("Import", "[Mac] Storage Dialog - button"));
    // The product name is put in after translation, so a translation can place %N wherever its
    // grammar needs it.
    m_hintView->setText(
        tr("%N uses separate storage for each account. You can import computers and settings from "
           "the legacy storage by using the File > Import legacy storage menu. If you want to import "
           "them now, click Import.",
            "[Desktop] Storage Dialog - label")
            .replace(QLatin1String("%N"), QString::fromUtf8(ZVShellPlatformHelper::staticProductName())));
}

void ZVStorageDialogWindowController::showDialog()
{
    NLog(kBridgeTag, this, kNLogDebug, "show dialog.");
    // A second exec() on a visible dialog would nest another event loop, so a repeated request is
    // dropped.
    if (isVisible())
        return;
    // Clicking the box leaves it checked, and the window is reused. setChecked() does not emit
    // clicked(), so clearing it here does not run dontShowAgainAction().
    m_dontAskAgainButton->setChecked(false);
    // The size must be settled before centring, because rect() is read next. On a free area of
    // 1920 by 1080 at the origin, a 500 by 200 dialog moves to (959 - 249, 539 - 99), that is
    // (710, 440).
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // Modal for the application until the window closes, whichever way it closes.
    exec();
}

void ZVStorageDialogWindowController::importAction()
{
    NLogAction(kWindowTag, this, "import.");
    // The dialog is hidden before the import starts, but exec() returns only after this handler
    // does, so importLegacyStorage() is called while showDialog() is still on the stack. Without a
    // commands instance the dialog just closes.
    close();
    if (NSmartPtr<ZVMainWindowCommands> commands = ZVMainWindowCommands::instance())
        commands->importLegacyStorage();
}

void ZVStorageDialogWindowController::closeAction()
{
    NLogAction(kWindowTag, this, "close.");
    close();
}

void ZVStorageDialogWindowController::dontShowAgainAction()
{
    NLogAction(kWindowTag, this, "don't show again.");
    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    // showDialog() does not consult this setting; whether to open the dialog at all is for its
    // caller to decide. The key must stay the same for earlier answers to count.
    NAppSettings::setBool(settings, NSTR("doNotShowStorageImportDialog"), true);
    (void)settings->synchronize();
    close();
}
