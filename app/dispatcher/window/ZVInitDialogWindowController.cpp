#include "app/dispatcher/window/ZVInitDialogWindowController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QUrl>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/sockets/NSSLCertificate.h"
#include "app/shell/ZVShellPlatformHelper.h"
#include "settings/ZVKeyStrings.h"
#include "ui-platform/CvQtBridge.h"
#include "ui-platform/color/ZVColor.h"

namespace {

constexpr const char kTag[] = "InitDlgWnd";

// Behind the stand-ins of programs that register their own window, ahead of the headless one; only where a
// Qt application runs.
const NClassRegistrar gQtWindow(
    ZVInitDialogWindowController::kClassName, ZVInitDialogWindow::kClassName,
    []() -> NObject* {
        if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
            return nullptr;
        return new ZVInitDialogWindowController;
    },
    50);

QString tr(const char* text, const char* comment)
{
    return NLocalizedQString(text, comment);
}

void placeIn(QWidget* widget, const ZVLayoutRect& rect, double viewHeight)
{
    const ZVLayoutRect flipped = qtRect(rect, viewHeight);
    widget->setGeometry(int(flipped.x), int(flipped.y), int(flipped.width), int(flipped.height));
}

NSmartPtr<NNumber> boolNumber(bool value)
{
    return NNumber::numberWithBool(value);
}

bool saveCredentialsByDefault()
{
    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    return settings != nullptr && NAppSettings::boolForKey(settings, NSTR("kZVSettingsKeySaveCredentialsByDefault"));
}

QString htmlEscaped(const QString& text)
{
    return text.toHtmlEscaped();
}

} // namespace

// ---- the content view and the panel

void ZVInitDialogView::setShadeType(int32_t type)
{
    if (m_shadeType == type)
        return;
    m_shadeType = type;
    update();
}

void ZVInitDialogView::paintEvent(QPaintEvent*)
{
    if (m_shadeType != 2)
        return;
    QPainter painter(this);
    const QColor header = ZVColor::initDialogAuthHeaderColor(ZVColor::isDarkTheme());
    painter.fillRect(rect(), header);
    // The shadow under the header band, 3 high, from the header's colour down to the window's, darkened.
    const QColor window = palette().color(QPalette::Window);
    const QColor shadow = QColor::fromRgbF(window.redF() * 0.7f, window.greenF() * 0.7f, window.blueF() * 0.7f);
    const QRectF strip(0, kZVInitDialogHeaderHeight - 3, kZVInitDialogContentWidth, 3);
    QLinearGradient gradient(strip.topLeft(), strip.bottomLeft());
    gradient.setColorAt(0, header);
    gradient.setColorAt(1, shadow);
    painter.fillRect(strip, gradient);
}

void ZVInitDialog::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // A focused push button (a session, a changed key's Cancel) is what Return means; else the action button.
        // A status screen's Stop is not: with its action button hidden, Return there does nothing, so that a Return
        // meant for another window, reaching this one as it comes to the front, leaves the attempt going.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget());
            button != nullptr && button->isVisible() && button->objectName() != QLatin1String("stopButton")) {
            if (button->isEnabled())
                button->click();
            return;
        }
        if (onEnter)
            onEnter();
        return;
    }
    if (key == Qt::Key_Escape) {
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ZVInitDialog::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (onWillClose)
        onWillClose();
}

// ---- the window controller

ZVInitDialogWindowController::ZVInitDialogWindowController()
    : m_context(std::make_unique<QObject>())
{
}

ZVInitDialogWindowController::~ZVInitDialogWindowController()
{
    NLog(kTag, this, kNLogDebug, "dealloc {%p}.", static_cast<const void*>(this));
    m_context.reset();
    forgetCertificateWindow();
    if (m_activeRequester != nullptr)
        m_activeRequester->setDelegate(nullptr);
    if (m_dialog != nullptr) {
        m_dialog->onEnter = nullptr;
        m_dialog->onWillClose = nullptr;
        m_dialog->hide();
        m_dialog->deleteLater();
    }
}

void ZVInitDialogWindowController::setUp(ZVInitDialogController* controller, RFBServerSettings* settings)
{
    NLog(kTag, this, kNLogDebug, "init {%p}.", static_cast<const void*>(this));
    m_controller = controller;
    m_settings = settings;
    buildWindow();
}

QString ZVInitDialogWindowController::computerName() const
{
    return m_settings != nullptr ? QStringFromNString(m_settings->name()) : QString();
}

std::string ZVInitDialogWindowController::oldUsername() const
{
    return m_oldUsername != nullptr ? m_oldUsername->stdString() : std::string();
}

void ZVInitDialogWindowController::buildWindow()
{
    m_dialog = new ZVInitDialog;
    m_dialog->setObjectName("InitDialog");
    m_dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    m_dialog->onEnter = [this] { requesterEnterPressed(); };
    m_dialog->onWillClose = [this] {
        NSmartPtr<ZVInitDialogWindowController> keep(this);
        windowWillClose();
    };
    m_contentView = new ZVInitDialogView(m_dialog);
    m_contentView->setObjectName("InitDialogView");
    m_holder = new QWidget(m_contentView);
    m_holder->setObjectName("holder");

    m_authHeaderView = new QWidget(m_contentView);
    m_authHeaderView->setObjectName("authHeader");
    m_authHeaderView->resize(int(kZVInitDialogContentWidth), int(kZVInitDialogHeaderHeight));
    m_authIcon = new QLabel(m_authHeaderView);
    m_authIcon->setObjectName("authIcon");
    m_authIcon->setGeometry(20, 20, 48, 48);
    setHeaderIcon(false);
    m_authLabel = new QLabel(m_authHeaderView);
    m_authLabel->setWordWrap(true);
    m_authHeaderView->hide();

    m_actionButton = new QPushButton(m_contentView);
    m_actionButton->setObjectName("actionButton");
    m_actionButton->setAutoDefault(false);
    m_actionButton->hide();
    QObject::connect(m_actionButton, &QPushButton::clicked, m_context.get(), [this] {
        NSmartPtr<ZVInitDialogWindowController> keep(this);
        if (m_action)
            m_action();
    });

    // The close box and Escape cancel a prompt as well; a button says so where a window manager shows no close box.
    m_cancelButton = new QPushButton(tr("Cancel", "Init Dialog - button"), m_contentView);
    m_cancelButton->setObjectName("cancelButton");
    m_cancelButton->setAutoDefault(false);
    m_cancelButton->hide();
    QObject::connect(m_cancelButton, &QPushButton::clicked, m_context.get(), [this] {
        NSmartPtr<ZVInitDialogWindowController> keep(this);
        rightButtonAction();
    });

    m_connectingView = buildConnectingView();
    m_progressView = buildProgressView();
    m_errorView = buildErrorView();
    m_sessionSelectView = buildSessionSelectView();
    setActiveView(nullptr, false);
}

QWidget* ZVInitDialogWindowController::buildConnectingView()
{
    auto* view = new QWidget(m_holder);
    view->setObjectName("connectingView");
    view->resize(456, 60);
    m_connectingLabel = new QLabel(view);
    m_connectingLabel->setGeometry(0, 0, 456, 22);
    m_connectingBar = new QProgressBar(view);
    m_connectingBar->setGeometry(0, 30, 360, 20);
    m_connectingBar->setRange(0, 0);
    m_connectingBar->setTextVisible(false);
    m_connectingButton = buildStopButton(view);
    view->hide();
    return view;
}

QPushButton* ZVInitDialogWindowController::buildStopButton(QWidget* view)
{
    auto* button = new QPushButton(tr("Stop", "Init Dialog - button"), view);
    button->setObjectName("stopButton");
    button->setAutoDefault(false);
    button->setGeometry(370, 26, 86, 28);
    QObject::connect(button, &QPushButton::clicked, m_context.get(), [this] {
        NSmartPtr<ZVInitDialogWindowController> keep(this);
        rightButtonAction();
    });
    return button;
}

QWidget* ZVInitDialogWindowController::buildProgressView()
{
    auto* view = new QWidget(m_holder);
    view->setObjectName("progressView");
    view->resize(456, 60);
    m_progressLabel = new QLabel(view);
    m_progressLabel->setGeometry(0, 0, 456, 22);
    m_progressBar = new QProgressBar(view);
    m_progressBar->setGeometry(0, 30, 360, 20);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    // A server that never sends its screen must not leave the user without a way out.
    m_progressButton = buildStopButton(view);
    view->hide();
    return view;
}

QWidget* ZVInitDialogWindowController::buildErrorView()
{
    auto* view = new QWidget(m_holder);
    view->setObjectName("errorView");
    view->resize(456, 48);
    auto* icon = new QLabel(view);
    icon->setObjectName("errorIcon");
    icon->setPixmap(m_dialog->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    icon->setGeometry(8, 0, 48, 48);
    m_errorLabel = new QLabel(view);
    m_errorLabel->setObjectName("errorLabel");
    m_errorLabel->setWordWrap(true);
    view->hide();
    return view;
}

QWidget* ZVInitDialogWindowController::buildSessionSelectView()
{
    auto* view = new QWidget(m_holder);
    view->setObjectName("sessionSelectView");
    view->resize(456, 150);
    m_sessionSelectLabel = new QLabel(view);
    m_sessionSelectLabel->setWordWrap(true);
    m_sessionSelectLabel->setGeometry(0, 0, 456, 40);
    m_sessionSelectGuestButton = new QPushButton(tr("Ask to share the display", "Init Dialog - button"), view);
    m_sessionSelectGuestButton->setAutoDefault(false);
    m_sessionSelectGuestButton->setGeometry(0, 48, 200, 28);
    m_sessionSelectGuestHint = new QLabel(view);
    m_sessionSelectGuestHint->setWordWrap(true);
    m_sessionSelectGuestHint->setGeometry(210, 48, 246, 40);
    m_sessionSelectVirtualButton = new QPushButton(tr("Log in to your own desktop", "Init Dialog - button"), view);
    m_sessionSelectVirtualButton->setAutoDefault(false);
    m_sessionSelectVirtualButton->setGeometry(0, 98, 200, 28);
    m_sessionSelectVirtualHint = new QLabel(view);
    m_sessionSelectVirtualHint->setWordWrap(true);
    m_sessionSelectVirtualHint->setGeometry(210, 98, 196, 44);
    m_sessionSelectVirtualImage = new QLabel(view);
    m_sessionSelectVirtualImage->setGeometry(412, 98, 44, 44);
    auto choose = [this](const char* logLine, int32_t code) {
        NSmartPtr<ZVInitDialogWindowController> keep(this);
        NLogAction(kTag, this, logLine);
        m_sessionSelectGuestButton->setEnabled(false);
        m_sessionSelectVirtualButton->setEnabled(false);
        sendAction(code);
    };
    QObject::connect(m_sessionSelectGuestButton, &QPushButton::clicked, m_context.get(),
        [choose] { choose("SS: guest.", kZVInitDialogActionSessionGuest); });
    QObject::connect(m_sessionSelectVirtualButton, &QPushButton::clicked, m_context.get(),
        [choose] { choose("SS: virtual.", kZVInitDialogActionSessionVirtual); });
    view->hide();
    return view;
}

void ZVInitDialogWindowController::setWindowTitle(const QString& title)
{
    m_dialog->setWindowTitle(
        QString::fromStdString(initDialogTitle(computerName().toStdString(), title.toStdString())));
}

void ZVInitDialogWindowController::setActiveView(QWidget* view, bool isAuthDialog)
{
    m_skipCloseHandling = false;
    QWidget* previous = m_activeView;
    if (previous != nullptr && previous != view) {
        previous->hide();
        const bool lasting = previous == m_connectingView || previous == m_progressView || previous == m_errorView
            || previous == m_sessionSelectView;
        if (!lasting) {
            if (previous == m_activeRequester.data())
                m_activeRequester->setDelegate(nullptr);
            previous->deleteLater();
        }
    }
    if (view != nullptr) {
        view->setParent(m_holder);
        view->move(0, 0);
        view->show();
    }
    m_activeView = view;
    if (isAuthDialog != m_isAuthDialog)
        m_authHeaderView->setVisible(isAuthDialog);
    m_isAuthDialog = isAuthDialog;
    const int labelHeight
        = m_authLabel->heightForWidth(350) > 0 ? m_authLabel->heightForWidth(350) : m_authLabel->sizeHint().height();
    m_authLabel->setGeometry(86, int((kZVInitDialogHeaderHeight - labelHeight) * 0.5), 350, labelHeight);
    updateLayout();
    if (!m_dialog->isVisible()) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            m_dialog->move(area.center() - QPoint(m_dialog->width() / 2, m_dialog->height() / 2));
        }
    }
    bringToFront();
}

void ZVInitDialogWindowController::updateLayout()
{
    const double active = m_activeView != nullptr ? m_activeView->height() : 1;
    const bool buttonShown = !m_actionButton->isHidden();
    const double header = m_isAuthDialog ? kZVInitDialogHeaderHeight : 0;
    const ZVInitDialogFrame frame = initDialogFrame(active, buttonShown, header);
    const double height = frame.contentHeight;
    // Qt keeps the window's top-left corner when it resizes: the top edge stays.
    m_dialog->setFixedSize(int(frame.contentWidth), int(height));
    m_contentView->setGeometry(0, 0, int(frame.contentWidth), int(height));
    placeIn(m_holder, frame.holder, height);
    if (m_isAuthDialog)
        placeIn(m_authHeaderView, { 0, frame.headerY, kZVInitDialogContentWidth, kZVInitDialogHeaderHeight }, height);
    placeIn(m_actionButton, { kZVInitDialogContentWidth - 20 - 140, 18, 140, 30 }, height);
    placeIn(m_cancelButton, { kZVInitDialogContentWidth - 20 - 140 - 10 - 140, 18, 140, 30 }, height);
    m_dialog->update();
}

void ZVInitDialogWindowController::bringToFront()
{
    m_dialog->show();
    m_dialog->raise();
    m_dialog->activateWindow();
}

void ZVInitDialogWindowController::setActionButton(bool shown, const QString& title, std::function<void()> action)
{
    m_actionButton->setText(title);
    m_actionButton->setEnabled(shown);
    m_actionButton->setVisible(shown);
    m_cancelButton->hide();
    m_action = std::move(action);
}

void ZVInitDialogWindowController::show()
{
    bringToFront();
}

void ZVInitDialogWindowController::hide()
{
    m_dialog->hide();
}

void ZVInitDialogWindowController::close()
{
    NLog(kTag, this, kNLogDebug, "close.");
    NSmartPtr<ZVInitDialogWindowController> keep(this);
    m_skipCloseHandling = true;
    forgetCertificateWindow();
    m_dialog->close();
    m_skipCloseHandling = false;
}

void ZVInitDialogWindowController::windowWillClose()
{
    NLog(kTag, this, kNLogDebug, "notification: windowWillClose.");
    if (m_skipCloseHandling) {
        m_skipCloseHandling = false;
        return;
    }
    rightButtonAction();
    m_skipCloseHandling = false;
}

void ZVInitDialogWindowController::rightButtonAction()
{
    NLog(kTag, this, kNLogDebug, "right button action.");
    NSmartPtr<ZVInitDialogWindowController> keep(this);
    m_skipCloseHandling = true;
    const bool closing = m_closeAction == 1;
    if (observer)
        observer(closing ? "close" : "cancel", nullptr);
    if (m_controller != nullptr) {
        if (closing)
            m_controller->close();
        else
            m_controller->cancel();
    } else {
        m_dialog->close();
    }
}

void ZVInitDialogWindowController::reconnectAction()
{
    sendAction(kZVInitDialogActionReconnect);
}

void ZVInitDialogWindowController::openURLAction()
{
    NLogAction(kTag, this, "openURL.");
    NSmartPtr<NString> address = NStringFromQString(m_currentURLString);
    if (NSmartPtr<ZVShellPlatformHelper> helper = ZVShellPlatformHelper::instance())
        helper->openURL(address, false);
    else
        QDesktopServices::openUrl(QUrl(m_currentURLString));
    rightButtonAction();
}

void ZVInitDialogWindowController::sendAnswer(NDictionary* answer)
{
    NSmartPtr<ZVInitDialogWindowController> keep(this);
    if (observer)
        observer("answer", answer);
    if (m_controller != nullptr)
        m_controller->handleDialogAction(answer);
}

void ZVInitDialogWindowController::sendAction(int32_t code)
{
    NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
    answer->setObject(NNumber::numberWithInt(code), NSTR("action"));
    sendAnswer(answer);
}

// ---- status and error screens

void ZVInitDialogWindowController::showConnectingMessage()
{
    NLog(kTag, this, kNLogDebug, "showing Connecting message.");
    setActionButton(false, QString(), nullptr);
    m_closeAction = 0;
    m_contentView->setShadeType(1);
    setWindowTitle(QString());
    m_connectingLabel->setText(tr("Connecting...", "Init Dialog - label"));
    setActiveView(m_connectingView, false);
}

void ZVInitDialogWindowController::showReconnectingMessage()
{
    NLog(kTag, this, kNLogDebug, "showing Reconnecting message.");
    setActionButton(false, QString(), nullptr);
    m_closeAction = 0;
    m_contentView->setShadeType(1);
    setWindowTitle(QString());
    m_connectingLabel->setText(tr("Reconnecting...", "Init Dialog - label"));
    setActiveView(m_connectingView, false);
}

void ZVInitDialogWindowController::showProgressBar(const NString* label)
{
    NLog(kTag, this, kNLogDebug, "showing Progress Bar.");
    setActionButton(false, QString(), nullptr);
    m_closeAction = 0;
    m_contentView->setShadeType(1);
    setWindowTitle(QString());
    m_progressLabel->setText(QStringFromNString(label));
    setActiveView(m_progressView, false);
}

void ZVInitDialogWindowController::changeProgressBarValue(int32_t percent)
{
    NLog(kTag, this, kNLogDebug, "changing Progress Bar value to %d.", percent);
    setActionButton(false, QString(), nullptr);
    m_closeAction = 0;
    m_contentView->setShadeType(1);
    m_progressBar->setValue(std::clamp(percent, 0, 100));
    updateLayout();
}

void ZVInitDialogWindowController::setErrorText(const QString& text, Qt::TextFormat format, bool selectable)
{
    m_errorLabel->setTextFormat(format);
    m_errorLabel->setText(text);
    m_errorLabel->setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
    const int labelHeight = m_errorLabel->heightForWidth(390);
    const ZVErrorViewLayout layout = errorViewLayout(labelHeight > 0 ? labelHeight : m_errorLabel->sizeHint().height());
    m_errorView->resize(m_errorView->width(), int(layout.viewHeight));
    placeIn(m_errorLabel, layout.label, layout.viewHeight);
}

void ZVInitDialogWindowController::showError(const NString* message, bool allowReconnect)
{
    NLog(kTag, this, kNLogDebug, "showing Error.");
    NLog(kTag, this, kNLogDebug, "error text: %N", message);
    if (allowReconnect)
        setActionButton(true, tr("Reconnect", "Init Dialog - button"), [this] { reconnectAction(); });
    else
        setActionButton(true, tr("Close", "Init Dialog - button"), [this] { rightButtonAction(); });
    m_closeAction = 1;
    m_contentView->setShadeType(0);
    setWindowTitle(tr("Error", "Init Dialog - label"));
    setErrorText(QStringFromNString(message), Qt::PlainText, true);
    setActiveView(m_errorView, false);
}

void ZVInitDialogWindowController::showAuthError(int32_t code, const NString* extendedError)
{
    NLog(kTag, this, kNLogDebug, "showing Auth Error.");
    setActionButton(true, tr("Reconnect", "Init Dialog - button"), [this] { reconnectAction(); });
    m_closeAction = 1;
    m_contentView->setShadeType(0);
    setWindowTitle(tr("Authentication failed", "Init Dialog - label"));
    setErrorText(QStringFromNString(ZVKeyStrings::errorMessageForCode(code, extendedError)), Qt::PlainText, true);
    setActiveView(m_errorView, false);
}

void ZVInitDialogWindowController::showInvalidAgentPlanError(const NString* link)
{
    NLog(kTag, this, kNLogDebug, "showing Invalid Agent Plan Error.");
    setActionButton(true, tr("Apply remote management plan", "[Mac] Init Dialog - invalid agent plan alert button"),
        [this] { openURLAction(); });
    m_closeAction = 1;
    m_contentView->setShadeType(0);
    setWindowTitle(QString());
    const QString heading
        = tr("Enable the feature on %@", "[Mac] Init Dialog - invalid agent plan alert label; workload name")
              .replace("%@", computerName());
    const QString message = tr("To use this feature, apply a remote management plan that has the corresponding "
                               "feature enabled to the workload.",
        "[Mac] Init Dialog - invalid agent plan alert message");
    setErrorText(
        QString("<span style=\"font-size:16px\">%1</span><br><br>%2").arg(htmlEscaped(heading), htmlEscaped(message)),
        Qt::RichText, false);
    m_currentURLString = QStringFromNString(link);
    setActiveView(m_errorView, false);
}

// ---- credential prompts

NSmartPtr<NMutableDictionary> ZVInitDialogWindowController::securityTypeProperties(const NArray* types) const
{
    NSmartPtr<NMutableDictionary> properties = NMutableDictionary::dictionary();
    if (m_settings != nullptr)
        properties->setObject(m_settings, NSTR("settings"));
    properties->setObject(
        types != nullptr ? const_cast<NArray*>(types) : NMutableArray::array().get(), NSTR("availableTypes"));
    if (m_oldUsername != nullptr)
        properties->setObject(m_oldUsername, NSTR("oldUsername"));
    properties->setObject(boolNumber(false), NSTR("isMultiViewer"));
    const bool doNotSave = m_settings != nullptr && m_settings->boolForKey(NSTR("settings.doNotSaveSettings"));
    properties->setObject(boolNumber(!doNotSave), NSTR("showSaveCredentialsSwitch"));
    properties->setObject(boolNumber(saveCredentialsByDefault()), NSTR("shouldSaveCredentials"));
    return properties;
}

NSmartPtr<NMutableDictionary> ZVInitDialogWindowController::sshProperties(bool passphrase) const
{
    NSmartPtr<NMutableDictionary> properties = NMutableDictionary::dictionary();
    properties->setObject(boolNumber(passphrase), NSTR("isKeyPassphraseRequester"));
    properties->setObject(boolNumber(false), NSTR("isMultiViewer"));
    properties->setObject(boolNumber(saveCredentialsByDefault()), NSTR("needStoreAuth"));
    return properties;
}

NSmartPtr<NMutableDictionary> ZVInitDialogWindowController::rdpProperties(
    const NString* user, const NString* password, const NString* domain) const
{
    NSmartPtr<NMutableDictionary> properties = NMutableDictionary::dictionary();
    const NString* shownUser = m_oldUsername != nullptr ? m_oldUsername.get() : user;
    if (shownUser != nullptr)
        properties->setObject(const_cast<NString*>(shownUser), NSTR("username"));
    if (password != nullptr)
        properties->setObject(const_cast<NString*>(password), NSTR("password"));
    if (domain != nullptr)
        properties->setObject(const_cast<NString*>(domain), NSTR("domain"));
    properties->setObject(boolNumber(saveCredentialsByDefault()), NSTR("shouldSaveCredentials"));
    const bool doNotSave = m_settings != nullptr && m_settings->boolForKey(NSTR("settings.doNotSaveSettings"));
    properties->setObject(boolNumber(!doNotSave), NSTR("showSaveCredentialsSwitch"));
    return properties;
}

void ZVInitDialogWindowController::setHeaderIcon(bool warning)
{
    m_authIcon->setPixmap(m_dialog->style()
                              ->standardIcon(warning ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation)
                              .pixmap(48, 48));
}

void ZVInitDialogWindowController::startCredentialPrompt(const char* logLine, const char* buttonComment,
    const char* title, const char* titleComment, const char* header, const char* headerComment,
    std::function<void()> action)
{
    if (logLine != nullptr)
        NLog(kTag, this, kNLogDebug, logLine);
    setActionButton(true, tr("Connect", buttonComment), std::move(action));
    m_cancelButton->setEnabled(true);
    m_cancelButton->show();
    m_closeAction = 0;
    m_contentView->setShadeType(2);
    setHeaderIcon(false);
    setWindowTitle(tr(title, titleComment));
    m_authLabel->setText(tr(header, headerComment));
}

void ZVInitDialogWindowController::finishCredentialPrompt(ZVInitDialogRequester* requester, bool isRDPGateway)
{
    requester->setDelegate(this);
    setActiveView(requester, true);
    m_activeRequester = requester;
    m_isRDPGateway = isRDPGateway;
    requester->focusTextField();
    m_actionButton->setEnabled(requester->validateControls());
    bringToFront();
}

void ZVInitDialogWindowController::requestSecurityType(const NArray* types)
{
    startCredentialPrompt("requesting Security Type.", "[Mac] Init Dialog - button", "Authentication",
        "[Mac] Init Dialog - label", "To proceed, select authentication type and provide credentials.",
        "[Mac] Init Dialog - label", [this] { credentialAnswer(kZVInitDialogActionSecurityData); });
    m_requesterKind = kZVInitDialogActionSecurityData;
    finishCredentialPrompt(
        new ZVPasswordRequester(ZVPasswordRequester::Kind::VNC, securityTypeProperties(types), m_holder), false);
}

void ZVInitDialogWindowController::requestZVPAuth(const NArray* types)
{
    startCredentialPrompt("requesting ZVP Auth Type.", "[Mac] Init Dialog - button", "Authentication",
        "[Mac] Init Dialog - label", "To proceed, select authentication type and provide credentials.",
        "[Mac] Init Dialog - label", [this] { credentialAnswer(kZVInitDialogActionZVPAuth); });
    m_requesterKind = kZVInitDialogActionZVPAuth;
    NSmartPtr<NMutableDictionary> properties = securityTypeProperties(types);
    properties->removeObjectForKey(NSTR("settings"));
    finishCredentialPrompt(new ZVPasswordRequester(ZVPasswordRequester::Kind::ZVP, properties, m_holder), false);
}

void ZVInitDialogWindowController::requestSSHKeyPassphrase()
{
    startCredentialPrompt("requesting SSH Key Passphrase.", "Init Dialog - button", "SSH authentication",
        "Init Dialog - label", "To proceed, enter the SSH key passphrase.", "Init Dialog - label",
        [this] { credentialAnswer(kZVInitDialogActionSSHPassphrase); });
    m_requesterKind = kZVInitDialogActionSSHPassphrase;
    auto* requester = new ZVSSHPasswordRequester(sshProperties(true), m_holder);
    requester->focusTextField();
    finishCredentialPrompt(requester, false);
}

void ZVInitDialogWindowController::requestSSHPassword()
{
    startCredentialPrompt("requesting SSH Password.", "Init Dialog - button", "SSH authentication",
        "Init Dialog - label", "To proceed, enter the SSH password.", "Init Dialog - label",
        [this] { credentialAnswer(kZVInitDialogActionSSHPassword); });
    m_requesterKind = kZVInitDialogActionSSHPassword;
    auto* requester = new ZVSSHPasswordRequester(sshProperties(false), m_holder);
    requester->focusTextField();
    finishCredentialPrompt(requester, false);
}

// Like OpenSSH: the fingerprint to compare, once; a key that changed says so plainly, and Return refuses it.
void ZVInitDialogWindowController::requestSSHHostKey(const NDictionary* question)
{
    NLog(kTag, this, kNLogDebug, "requesting SSH host key acceptance.");
    auto text = [question](const char* key) {
        return question != nullptr
            ? QStringFromNString(question->stringObjectForKey(NString::stringWithUTF8String(key)).get())
            : QString();
    };
    const QString previous = text("previousFingerprint");
    const bool changed = !previous.isEmpty();
    setActionButton(true, changed ? tr("Accept New Key", "Init Dialog - button") : tr("Accept", "Init Dialog - button"),
        [this] { sshHostKeyAcceptedAction(); });
    m_cancelButton->setEnabled(true);
    m_cancelButton->show();
    m_closeAction = 0;
    m_contentView->setShadeType(2);
    // A changed key is a warning, as OpenSSH's is.
    setHeaderIcon(changed);
    setWindowTitle(tr("SSH host key", "Init Dialog - label"));
    m_authLabel->setText(changed
            ? tr("Warning! The host key of the SSH server has changed!", "Init Dialog - label")
            : tr("The authenticity of the SSH server cannot be established.", "Init Dialog - label"));

    const QString server = tr("SSH server: %1, port %2", "Init Dialog - SSH host key; host, port")
                               .arg(text("host"))
                               .arg(question != nullptr ? question->intForKey(NSTR("port")) : 0);
    const QString presented = tr("%1 key fingerprint: %2", "Init Dialog - SSH host key; key type, fingerprint")
                                  .arg(text("keyType"), text("fingerprint"));
    QStringList lines { server };
    if (changed) {
        lines << tr("Accepted before: %1", "Init Dialog - SSH host key; fingerprint").arg(previous)
              << tr("Presented now: %1", "Init Dialog - SSH host key; key type and fingerprint").arg(presented)
              << QString()
              << tr("Someone could be intercepting the connection, or the server was given a new host key. Accept the "
                    "new key only if you know that it was replaced.",
                     "Init Dialog - SSH host key");
    } else {
        lines << presented << QString()
              << tr("Accept it only if it is the fingerprint of the server's key. Once accepted, it is remembered for "
                    "this server.",
                     "Init Dialog - SSH host key");
    }
    auto* body = new QLabel(lines.join('\n'), m_holder);
    body->setObjectName("hostKeyLabel");
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->setFixedWidth(456);
    body->resize(456, body->heightForWidth(456));
    m_requesterKind = kZVInitDialogActionSSHHostKey;
    setActiveView(body, true);
    // Return means Cancel for a changed key: accepting it takes the button itself.
    if (changed)
        m_cancelButton->setFocus(Qt::OtherFocusReason);
    else
        m_actionButton->setFocus(Qt::OtherFocusReason);
}

void ZVInitDialogWindowController::sshHostKeyAcceptedAction()
{
    NLogAction(kTag, this, "SSH host key accepted.");
    // Nothing more to press while the session goes on: a second Return would reach Cancel.
    m_actionButton->setEnabled(false);
    m_cancelButton->setEnabled(false);
    sendAction(kZVInitDialogActionSSHHostKey);
}

void ZVInitDialogWindowController::requestRDPAuth(
    const NString* user, const NString* password, const NString* domain, bool, bool isGateway)
{
    const int32_t code = isGateway ? kZVInitDialogActionRDGatewayAuth : kZVInitDialogActionRDPAuth;
    startCredentialPrompt(nullptr, "Init Dialog - button",
        isGateway ? "RDP gateway authentication" : "RDP authentication", "Init Dialog - label",
        isGateway ? "To proceed, provide RDP gateway credentials." : "To proceed, provide RDP credentials.",
        "Init Dialog - label", [this] { credentialAnswer(m_isRDPGateway ? 10 : 8); });
    m_requesterKind = code;
    finishCredentialPrompt(new ZVRDPPasswordRequester(rdpProperties(user, password, domain), m_holder), isGateway);
}

void ZVInitDialogWindowController::credentialAnswer(int32_t code)
{
    ZVInitDialogRequester* requester = m_activeRequester.data();
    if (requester == nullptr)
        return;
    NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
    answer->setObject(NNumber::numberWithInt(code), NSTR("action"));
    auto text = [&](const QString& value, const char* key) {
        answer->setObject(NStringFromQString(value.isNull() ? QString("") : value), NString::stringWithUTF8String(key));
    };
    QString username;
    if (auto* password = qobject_cast<ZVPasswordRequester*>(requester)) {
        answer->setObject(NNumber::numberWithInt(password->selectedType()),
            code == kZVInitDialogActionZVPAuth ? NSTR("selectedAuthType") : NSTR("selectedSecurityType"));
        username = password->username();
        text(username, "username");
        text(password->password(), "password");
        answer->setObject(boolNumber(password->storeAuth()), NSTR("storeAuth"));
    } else if (auto* rdp = qobject_cast<ZVRDPPasswordRequester*>(requester)) {
        username = rdp->username();
        text(username, "username");
        text(rdp->password(), "password");
        text(rdp->domain(), "domain");
        answer->setObject(boolNumber(rdp->storeAuth()), NSTR("storeAuth"));
    } else if (auto* ssh = qobject_cast<ZVSSHPasswordRequester*>(requester)) {
        text(ssh->password(), "password");
        answer->setObject(boolNumber(ssh->storeAuth()), NSTR("storeAuth"));
    } else {
        return;
    }
    if (code != kZVInitDialogActionSSHPassphrase && code != kZVInitDialogActionSSHPassword)
        m_oldUsername = NStringFromQString(username.isNull() ? QString("") : username);
    requester->disableControls();
    m_actionButton->setEnabled(false);
    sendAnswer(answer);
}

// ---- choices

void ZVInitDialogWindowController::requestSessionSelect(
    const NString* consoleUser, const NString* userLoggingIn, bool wouldAsk, bool wouldLogin)
{
    NLog(kTag, this, kNLogDebug, "requesting Session Select choice.");
    setActionButton(false, QString(), nullptr);
    m_closeAction = 0;
    m_contentView->setShadeType(0);
    setWindowTitle(tr("Select session", "Init Dialog - label"));
    const QString console = QStringFromNString(consoleUser);
    const QString user = console.isEmpty() ? tr("Remote user", "Init Dialog - remote user name if no name from server")
                                           : QString("\"%1\"").arg(console);
    // Placeholders in order: the text has two "%@".
    auto fill = [](QString format, const QStringList& values) {
        for (const QString& value : values) {
            const int at = int(format.indexOf(QLatin1String("%@")));
            if (at < 0)
                break;
            format.replace(at, 2, value);
        }
        return format;
    };
    m_sessionSelectLabel->setText(fill(
        tr("%@ is currently using the display on \"%@\"", "Init Dialog - label; %@ - username, %@ - computer name"),
        { user, computerName() }));
    m_sessionSelectGuestHint->setText(wouldAsk
            ? fill(tr("%@ will be asked to grant permission and will be able to see all activities.",
                       "Init Dialog - hint; %@ - username"),
                { user })
            : fill(
                tr("Share the display with %@ and see all actions.", "Init Dialog - hint; %@ - username"), { user }));
    if (wouldLogin) {
        m_sessionSelectVirtualHint->setText(
            fill(tr("Log in without interrupting %@.", "Init Dialog - hint; %@ - username"), { user }));
        m_sessionSelectImageName = "IDSessionSelectVirtualLogin";
    } else {
        m_sessionSelectVirtualHint->setText(fill(
            tr("Log in as \"%@\" without interrupting %@ and view your desktop.", "Init Dialog - hint; %@ - usernames"),
            { QStringFromNString(userLoggingIn), user }));
        m_sessionSelectImageName = "IDSessionSelectVirtual";
    }
    if (NSmartPtr<ZVShellPlatformHelper> helper = ZVShellPlatformHelper::instance()) {
        auto* desktop = queryInterfaceAs<ZVPlatformHelperLinux>(helper.get());
        NSmartPtr<NString> path
            = desktop != nullptr ? desktop->imagePath(NStringFromQString(m_sessionSelectImageName)) : nullptr;
        m_sessionSelectVirtualImage->setPixmap(path != nullptr
                ? QPixmap(QStringFromNString(path)).scaled(44, 44, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                : QPixmap());
    }
    m_sessionSelectGuestButton->setEnabled(true);
    m_sessionSelectVirtualButton->setEnabled(true);
    setActiveView(m_sessionSelectView, false);
}

void ZVInitDialogWindowController::showSessionSelectError()
{
    setActionButton(true, tr("Retry", "Init Dialog - button"), [this] {
        NLogAction(kTag, this, "SS: retry.");
        sendAction(kZVInitDialogActionSessionRetry);
    });
    m_closeAction = 1;
    m_contentView->setShadeType(1);
    setWindowTitle(tr("Error", "Init Dialog - label"));
    auto* label = new QLabel(tr("Your request was declined.", "Init Dialog - Session select declined"), m_holder);
    label->setObjectName("declinedLabel");
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(14);
    label->setFont(font);
    label->resize(456, 22);
    setActiveView(label, false);
}

void ZVInitDialogWindowController::requestZVPSessionSelect(const NArray* sessions)
{
    NLog(kTag, this, kNLogDebug, "requesting ZVP session.");
    // The entries' names are user names, which no log line carries: the count stands for the list.
    NLog(kTag, this, kNLogDebug, "sessions: %d.", sessions != nullptr ? int(sessions->count()) : 0);
    setActionButton(true, QString(), [this] { zvpSessionSelectAction(); });
    m_actionButton->hide();
    m_closeAction = 0;
    m_contentView->setShadeType(0);
    setWindowTitle(tr("Select session", "[Mac] Init Dialog - label"));
    NSmartPtr<NMutableDictionary> properties = NMutableDictionary::dictionary();
    properties->setObject(
        sessions != nullptr ? const_cast<NArray*>(sessions) : NMutableArray::array().get(), NSTR("sessions"));
    auto* requester = new ZVZVPSessionRequester(properties, m_holder);
    requester->setDelegate(this);
    m_requesterKind = kZVInitDialogActionZVPSession;
    setActiveView(requester, false);
    m_activeRequester = requester;
    bringToFront();
}

void ZVInitDialogWindowController::zvpSessionSelectAction()
{
    auto* requester = qobject_cast<ZVZVPSessionRequester*>(m_activeRequester.data());
    // Return before any session was chosen is no answer.
    if (requester == nullptr || requester->selectedIndex() < -2)
        return;
    NSmartPtr<NString> identifier = requester->selectedSessionID();
    NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
    answer->setObject(NNumber::numberWithInt(kZVInitDialogActionZVPSession), NSTR("action"));
    if (identifier != nullptr)
        answer->setObject(identifier, NSTR("sessionID"));
    NLog(kTag, this, kNLogDebug, "selected session: %s.", identifier != nullptr ? identifier->UTF8String() : "NULL");
    m_actionButton->setEnabled(false);
    sendAnswer(answer);
}

// ---- the certificate

void ZVInitDialogWindowController::requestRDPCertificateAcceptance(
    const NString* host, NObject* certificate, bool changed, const NData* previous)
{
    setActionButton(true, tr("Accept", "Init Dialog - button"), [this] { rdpCertificateAcceptedAction(); });
    m_closeAction = 0;
    m_contentView->setShadeType(2);
    setHeaderIcon(false);
    // A VNC server's VeNCrypt X.509 certificate comes to the same prompt: the title names the computer's protocol.
    const bool vnc = m_settings != nullptr && NSTR("connectionTypeVNC")->isEqual(m_settings->connectionType().get());
    setWindowTitle(vnc ? tr("VNC certificate", "Init Dialog - label") : tr("RDP certificate", "Init Dialog - label"));

    NSmartPtr<NData> der;
    if (auto* ssl = queryInterfaceAs<NSSLCertificate>(certificate))
        der = ssl->derData();
    else if (auto* data = queryInterfaceAs<NData>(certificate))
        der = data;
    std::vector<uint8_t> bytes;
    if (der != nullptr && der->length() > 0)
        bytes.assign(der->bytes(), der->bytes() + der->length());
    const QString format = changed
        ? tr("Warning! The certificate for host '%@' has changed! Do you want to continue?", "")
        : tr("The certificate for host '%@' cannot be verified back to the root certificate. Do you want to "
             "continue?",
            "");
    QString message = format;
    message.replace(QLatin1String("%@"), QStringFromNString(host));

    forgetCertificateWindow();
    std::vector<uint8_t> before;
    if (changed && previous != nullptr && previous->length() > 0) {
        before.assign(previous->bytes(), previous->bytes() + previous->length());
        const std::optional<ZVCertificateDetails> was = readCertificateDetails(before.data(), before.size());
        const std::optional<ZVCertificateDetails> is = readCertificateDetails(bytes.data(), bytes.size());
        // What the prompt puts side by side, for the log: only the fingerprints.
        const std::string wasText = was ? "SHA-256 " + was->sha256
            : before.size() == 20       ? "SHA-1 " + certificateHexPairs(before.data(), before.size())
                                        : "SHA-1 " + sha1Fingerprint(before.data(), before.size());
        NLog(kTag, this, kNLogInfo, "certificate changed: accepted before %s, presented SHA-256 %s.", wasText.c_str(),
            is ? is->sha256.c_str() : "none");
    }
    m_certificateWindow = new ZVRDPCertificateWindow(bytes, message, m_dialog->windowTitle(), before);
    m_certificateWindow->setDelegate(this);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        m_certificateWindow->move(
            area.center() - QPoint(m_certificateWindow->width() / 2, m_certificateWindow->height() / 2));
    }
    m_certificateWindow->show();
    m_certificateWindow->raise();
    m_certificateWindow->activateWindow();
    m_dialog->hide();
}

void ZVInitDialogWindowController::forgetCertificateWindow()
{
    if (m_certificateWindow == nullptr)
        return;
    ZVRDPCertificateWindow* window = m_certificateWindow.data();
    m_certificateWindow = nullptr;
    window->setDelegate(nullptr);
    window->close();
    window->deleteLater();
}

void ZVInitDialogWindowController::certificateAccepted(ZVRDPCertificateWindow*)
{
    NSmartPtr<ZVInitDialogWindowController> keep(this);
    forgetCertificateWindow();
    rdpCertificateAcceptedAction();
}

void ZVInitDialogWindowController::certificateNotAccepted(ZVRDPCertificateWindow*)
{
    NSmartPtr<ZVInitDialogWindowController> keep(this);
    forgetCertificateWindow();
    rightButtonAction();
}

void ZVInitDialogWindowController::rdpCertificateAcceptedAction()
{
    NLogAction(kTag, this, "RDP cert accepted.");
    m_actionButton->setEnabled(false);
    sendAction(kZVInitDialogActionRDPCertificate);
}

// ---- requester reports

void ZVInitDialogWindowController::requesterHeightChanged()
{
    NLog(kTag, this, kNLogDebug, "requester: height changed.");
    NSmartPtr<ZVInitDialogWindowController> keep(this);
    if (m_activeView != nullptr)
        updateLayout();
}

void ZVInitDialogWindowController::requesterValid(bool valid)
{
    NLog(kTag, this, kNLogDebug, "requester valid: %d.", int(valid));
    m_actionButton->setEnabled(valid);
}

void ZVInitDialogWindowController::requesterEnterPressed()
{
    NLog(kTag, this, kNLogDebug, "requester: enter pressed.");
    NSmartPtr<ZVInitDialogWindowController> keep(this);
    if (m_actionButton->isEnabled())
        m_actionButton->click();
}

void ZVInitDialogWindowController::requesterEscPressed()
{
    NLog(kTag, this, kNLogDebug, "requester: esc pressed.");
    NSmartPtr<ZVInitDialogWindowController> keep(this);
    m_dialog->close();
}

void ZVInitDialogUseQtWindow()
{
    // The registrar sits in this file: a program that calls this links it.
    (void)gQtWindow;
}
