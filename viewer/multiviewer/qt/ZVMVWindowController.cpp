// The engine's headers come before Qt's: Qt's keyword macros ("slots") would rewrite them.
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NLocalization.h"
#include "settings/RFBServerSettings.h"
// clang-format off
#include "viewer/multiviewer/qt/ZVMVWindowController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScreen>
#include <QToolBar>
// clang-format on

namespace {

const char* const kTag = "MVWindowController";
const char* const kProductName = "Orbelia Vantoria";

QString qstr(const NString* text)
{
    return text != nullptr ? QString::fromStdString(text->stdString()) : QString();
}

QString loc(const char* text, const char* comment)
{
    return qstr(NLocalizedString(text, comment).get());
}

QString fill(QString pattern, std::initializer_list<QString> values)
{
    QString out;
    auto next = values.begin();
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == QLatin1Char('%') && i + 1 < pattern.size()
            && (pattern[i + 1] == QLatin1Char('@') || pattern[i + 1] == QLatin1Char('d'))) {
            if (next != values.end())
                out += *next++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

bool boolOf(NDictionary* request, const char* key)
{
    return request->boolForKey(NString::stringWithUTF8String(key));
}

QString stringOf(NDictionary* request, const char* key)
{
    return qstr(request->stringObjectForKey(NString::stringWithUTF8String(key)).get());
}

} // namespace

ZVMVWindowController::ZVMVWindowController(ZVMVWindowEvents* viewer)
    : m_viewer(viewer)
    , m_toolbarController(new ZVMVToolbarController(viewer, this))
{
    NLog(kTag, this, kNLogDebug, "init.");
    resize(800, 600);
    setMinimumSize(320, 480);
    addToolBar(Qt::TopToolBarArea, m_toolbarController->toolbar());
    setUnifiedTitleAndToolBarOnMac(true);
    setWindowTitleExtra(QString());
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

ZVMVWindowController::~ZVMVWindowController()
{
    // The sheets go first: ending with the window, they would report to a controller already half gone.
    if (m_optionsSheetController != nullptr) {
        m_optionsSheetController->disconnect(this);
        delete m_optionsSheetController.data();
    }
    if (m_sheetController != nullptr) {
        m_sheetController->disconnect(this);
        delete m_sheetController.data();
    }
    NLog(kTag, this, kNLogDebug, "fini.");
}

void ZVMVWindowController::setWindowTitleExtra(const QString& extra)
{
    m_windowTitleExtra = extra;
    updateWindowTitle();
}

void ZVMVWindowController::setItemCount(int32_t count)
{
    m_itemCount = count;
    updateWindowTitle();
}

void ZVMVWindowController::updateWindowTitle()
{
    const QString product = QString::fromLatin1(kProductName), count = QString::number(m_itemCount);
    const QString title = m_windowTitleExtra.isEmpty()
        ? fill(loc("%@ - Observing (%d)", "[Mac] MultiViewer - window title; product name, item count"),
            { product, count })
        : fill(loc("%@ - Observing (%d) - %@",
                   "[Mac] MultiViewer - window title; product name, item count, server name + extra"),
            { product, count, m_windowTitleExtra });
    if (title == windowTitle())
        return;
    setWindowTitle(title);
    if (m_titleChanged)
        m_titleChanged(title);
}

void ZVMVWindowController::setShowSkipButton(bool show)
{
    if (m_sheetController != nullptr)
        m_sheetController->setShowSkipButton(show);
}

ZVMVSheetController* ZVMVWindowController::newSheet(NDictionary* request, const char* kind, const char* kindText)
{
    if (m_sheetController != nullptr) {
        m_sheetController->disconnect(this);
        m_sheetController->hide();
        m_sheetController->deleteLater();
    }
    m_sheetResponse = nullptr;
    auto* sheet = new ZVMVSheetController(this, this);
    m_sheetController = sheet;
    connect(sheet, &QDialog::finished, this, [this] { windowDidEndSheet(); });
    const QString name = stringOf(request, "name");
    sheet->setName(name);
    const QString extra = QStringLiteral("%1: %2").arg(name, loc(kindText, "[Mac] MultiViewer - window title extra"));
    sheet->setWindowTitle(extra);
    setWindowTitleExtra(extra);
    if (m_sheetShown)
        m_sheetShown(kind);
    return sheet;
}

void ZVMVWindowController::requestSecurityType(NDictionary* request)
{
    ZVMVSheetController* sheet = newSheet(request, "security", "Authentication");
    NSmartPtr<RFBServerSettings> settings = request->objectForKeyAs<RFBServerSettings>(NSTR("settings"));
    sheet->requestSecurityType(
        settings, request->arrayForKey(NSTR("availableTypes")), boolOf(request, "useTheseCredentials"));
    sheet->open();
}

void ZVMVWindowController::requestSessionSelect(NDictionary* request)
{
    ZVMVSheetController* sheet = newSheet(request, "session", "Select session");
    sheet->requestSessionSelect(stringOf(request, "userOnConsole"), stringOf(request, "userLoggingIn"),
        boolOf(request, "wouldAsk"), boolOf(request, "wouldLogin"), stringOf(request, "name"));
    sheet->open();
}

void ZVMVWindowController::requestSSHKeyPassphrase(NDictionary* request)
{
    ZVMVSheetController* sheet = newSheet(request, "ssh-passphrase", "SSH key passphrase");
    sheet->requestSSHKeyPassphrase(boolOf(request, "storeAuth"), boolOf(request, "useTheseCredentials"));
    sheet->open();
}

void ZVMVWindowController::requestSSHPassword(NDictionary* request)
{
    ZVMVSheetController* sheet = newSheet(request, "ssh-password", "SSH password");
    sheet->requestSSHPassword(boolOf(request, "storeAuth"), boolOf(request, "useTheseCredentials"));
    sheet->open();
}

void ZVMVWindowController::requestZVPAuthType(NDictionary* request)
{
    ZVMVSheetController* sheet = newSheet(request, "zvp-auth", "OMRA authentication");
    sheet->requestZVPAuthType(request->arrayForKey(NSTR("availableTypes")), boolOf(request, "useTheseCredentials"));
    sheet->open();
}

void ZVMVWindowController::requestZVPSessionSelect(NDictionary* request)
{
    ZVMVSheetController* sheet = newSheet(request, "zvp-session", "Select OMRA session");
    sheet->requestZVPSessionSelect(request->arrayForKey(NSTR("sessions")));
    sheet->open();
}

void ZVMVWindowController::dismissSheet()
{
    m_sheetResponse = nullptr;
    setWindowTitleExtra(QString());
    if (m_sheetController != nullptr) {
        ZVMVSheetController* sheet = m_sheetController;
        m_sheetController = nullptr;
        sheet->disconnect(this);
        sheet->hide();
        sheet->deleteLater();
    }
}

void ZVMVWindowController::showNotice(const QString& title, const QString& message)
{
    NLog(kTag, nullptr, kNLogDebug, "notice: %s %s", title.toUtf8().constData(), message.toUtf8().constData());
    auto* box = new QMessageBox(QMessageBox::Information, title, title, QMessageBox::Ok, this);
    box->setInformativeText(message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void ZVMVWindowController::showOptionsSheet(NDictionary* properties)
{
    if (m_optionsSheetController == nullptr) {
        m_optionsSheetController = new ZVMVOptionsSheetController(this, properties, this);
        connect(m_optionsSheetController, &QDialog::finished, this, [this] { windowDidEndSheet(); });
    }
    if (m_sheetShown)
        m_sheetShown("options");
    m_optionsSheetController->open();
}

void ZVMVWindowController::optionsSheetClose()
{
    if (m_optionsSheetController != nullptr)
        m_optionsSheetController->done(QDialog::Accepted);
}

void ZVMVWindowController::answer(const char* log, const char* action, NDictionary* data)
{
    NLog(kTag, this, kNLogDebug, "%s", log);
    NSmartPtr<NMutableDictionary> response = NMutableDictionary::dictionary();
    response->setObject(NString::stringWithUTF8String(action), NSTR("action"));
    if (data != nullptr)
        response->setObject(data, NSTR("data"));
    m_sheetResponse = response;
    // The title first: the answer may bring up the next prompt, whose title must stay.
    setWindowTitleExtra(QString());
    if (m_sheetController != nullptr)
        m_sheetController->done(QDialog::Accepted);
}

void ZVMVWindowController::sheetCancel()
{
    answer("sheet action: cancel.", "cancel", nullptr);
}
void ZVMVWindowController::sheetCancelAll()
{
    answer("sheet action: cancel all.", "cancelAll", nullptr);
}
void ZVMVWindowController::sheetSkip()
{
    answer("sheet action: skip.", "skip", nullptr);
}
void ZVMVWindowController::sheetSecurityDataReady(NDictionary* data)
{
    answer("sheet action: security data entered.", "securityData", data);
}
void ZVMVWindowController::sheetSessionSelected(NDictionary* data)
{
    answer("sheet action: session selected.", "sessionSelect", data);
}
void ZVMVWindowController::sheetSSHKeyPassphraseReady(NDictionary* data)
{
    answer("sheet action: SSH key passphrase ready.", "sshKeyPassphrase", data);
}
void ZVMVWindowController::sheetSSHPasswordReady(NDictionary* data)
{
    answer("sheet action: SSH password ready.", "sshPassword", data);
}
void ZVMVWindowController::sheetZVPAuthDataReady(NDictionary* data)
{
    answer("sheet action: ZVP auth data ready.", "zvpAuthData", data);
}
void ZVMVWindowController::sheetZVPSessionSelected(NDictionary* data)
{
    answer("sheet action: ZVP session selected.", "zvpSessionSelect", data);
}

void ZVMVWindowController::windowDidEndSheet()
{
    NLog(kTag, this, kNLogDebug, "windowDidEndSheet.");
    NSmartPtr<NMutableDictionary> response = std::move(m_sheetResponse);
    m_sheetResponse = nullptr;
    if (!response) {
        if (m_sheetEnded)
            m_sheetEnded(QStringLiteral("-"));
        return;
    }
    const std::string action = response->stringObjectForKey(NSTR("action"))->stdString();
    NLog(kTag, this, kNLogDebug, "action: %s.", action.c_str());
    if (m_sheetEnded)
        m_sheetEnded(QString::fromStdString(action));
    NSmartPtr<NDictionary> data = response->dictionaryForKey(NSTR("data"));
    NSmartPtr<NMutableDictionary> out = NMutableDictionary::dictionary();
    // (from, to, kind): b bool, i int number, s string.
    auto copy = [&](const char* from, const char* to, char kind) {
        if (!data)
            return;
        NSmartPtr<NString> source = NString::stringWithUTF8String(from), target = NString::stringWithUTF8String(to);
        if (kind == 'b')
            out->setBool(data->boolForKey(source), target);
        else if (kind == 'i')
            out->setObject(NNumber::numberWithInt(data->intForKey(source)), target);
        else if (NSmartPtr<NString> text = data->stringObjectForKey(source))
            out->setObject(text, target);
    };
    auto credentialFlags = [&] {
        copy("useTheseCredentials", "useTheseCredentials", 'b');
        copy("storeAuth", "storeAuth", 'b');
    };
    if (action == "cancel") {
        m_viewer->sheetCancelled();
    } else if (action == "cancelAll") {
        m_viewer->sheetCancelledAll();
    } else if (action == "skip") {
        m_viewer->sheetSkipped();
    } else if (action == "securityData") {
        credentialFlags();
        copy("selectedSecurityType", "selectedSecurityType", 'i');
        copy("username", "username", 's');
        copy("password", "password", 's');
        m_viewer->sheetSecurityDataReady(out);
    } else if (action == "sessionSelect") {
        copy("useVirtual", "useVirtual", 'b');
        copy("rememberSelection", "rememberSelection", 'b');
        m_viewer->sheetSessionSelected(out);
    } else if (action == "sshKeyPassphrase") {
        credentialFlags();
        copy("passphrase", "sshPassphrase", 's');
        m_viewer->sheetSSHKeyPassphraseReady(out);
    } else if (action == "sshPassword") {
        credentialFlags();
        copy("password", "sshPassword", 's');
        m_viewer->sheetSSHPasswordReady(out);
    } else if (action == "zvpAuthData") {
        credentialFlags();
        copy("selectedAuthType", "zvpSelectedAuthType", 'i');
        copy("username", "zvpUsername", 's');
        copy("password", "zvpPassword", 's');
        m_viewer->sheetZVPAuthDataReady(out);
    } else if (action == "zvpSessionSelect") {
        copy("sessionID", "selectedSessionID", 's');
        m_viewer->sheetZVPSessionSelected(out);
    }
}

void ZVMVWindowController::toggleFullScreen()
{
    if (isFullScreen()) {
        qApp->removeEventFilter(this);
        showNormal();
        m_toolbarController->toolbar()->show();
        return;
    }
    qApp->installEventFilter(this);
    showFullScreen();
    m_toolbarController->toolbar()->hide();
}

void ZVMVWindowController::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_viewer != nullptr)
        m_viewer->windowActivated();
    if (event->type() == QEvent::WindowStateChange && !isFullScreen())
        m_toolbarController->toolbar()->show();
    QMainWindow::changeEvent(event);
}

bool ZVMVWindowController::eventFilter(QObject* watched, QEvent* event)
{
    // In full screen the toolbar shows while the pointer is at the top edge.
    if (isFullScreen() && event->type() == QEvent::MouseMove) {
        const QPoint at = mapFromGlobal(QCursor::pos());
        QToolBar* toolbar = m_toolbarController->toolbar();
        if (at.y() <= 2 && toolbar->isHidden())
            toolbar->show();
        else if (at.y() > toolbar->height() + 8 && !toolbar->isHidden())
            toolbar->hide();
    }
    return QMainWindow::eventFilter(watched, event);
}

void ZVMVWindowController::closeEvent(QCloseEvent* event)
{
    if (m_closing) {
        event->accept();
        return;
    }
    m_closing = true;
    NLog(kTag, this, kNLogDebug, "windowWillClose.");
    event->accept();
    if (m_viewer != nullptr)
        m_viewer->windowWillClose();
}
