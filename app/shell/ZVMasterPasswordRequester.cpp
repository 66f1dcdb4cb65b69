#include "app/shell/ZVMasterPasswordRequester.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "app/gate/ZVMasterPasswordController.h"
#include "app/shell/ZVApplicationDelegate.h"
#include "app/shell/ZVShellPlatformHelper.h"
#include "ui-platform/CvQtBridge.h"
#include "ui-platform/color/ZVColor.h"

namespace {

constexpr const char kTag[] = "MPassRequester";
constexpr int kResetButton = 1000;

QString productName()
{
    return QString::fromUtf8(ZVShellPlatformHelper::staticProductName());
}

// The window behind the gate's interface; made when the gate first shows it and kept for the process.
class ZVMasterPasswordRequesterQt final : public NObject, public MZVMasterPasswordRequester {
    N_CLASS_NAME(ZVMasterPasswordRequesterQt)
public:
    N_QUERY_INTERFACE(NObject, MZVMasterPasswordRequester)

    void present() override { window()->present(); }
    void dismiss() override
    {
        if (m_window != nullptr)
            m_window->hide();
    }
    bool isShown() override { return m_window != nullptr && m_window->isVisible(); }

private:
    ~ZVMasterPasswordRequesterQt() override { delete m_window; }
    ZVMasterPasswordRequesterController* window()
    {
        if (m_window == nullptr)
            m_window = new ZVMasterPasswordRequesterController;
        return m_window;
    }

    ZVMasterPasswordRequesterController* m_window = nullptr;
};

} // namespace

void ZVMasterPasswordRequesterUseWindow()
{
    static const NClassRegistrar registrar(
        ZVMasterPasswordRequesterQt::kClassName, MZVMasterPasswordRequester::kClassName,
        []() -> NObject* { return new ZVMasterPasswordRequesterQt; }, 1);
}

// ---- the link-style button

ZVButtonWithLink::ZVButtonWithLink(const QString& title, QWidget* parent)
    : QPushButton(title, parent)
{
    setFocusPolicy(Qt::TabFocus);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void ZVButtonWithLink::setHovered(bool hovered)
{
    m_isHovered = hovered;
    update();
}

QSize ZVButtonWithLink::sizeHint() const
{
    QFont font = this->font();
    font.setPointSize(12);
    const QFontMetrics metrics(font);
    return QSize(metrics.horizontalAdvance(text()) + 2, metrics.height() + 2);
}

void ZVButtonWithLink::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QFont font = this->font();
    font.setPointSize(12);
    font.setUnderline(m_isHovered);
    painter.setFont(font);
    painter.setPen(ZVColor::linkColor(ZVColor::isDarkTheme()));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
}

void ZVButtonWithLink::enterEvent(QEnterEvent* event)
{
    setHovered(true);
    QPushButton::enterEvent(event);
}

void ZVButtonWithLink::leaveEvent(QEvent* event)
{
    setHovered(false);
    QPushButton::leaveEvent(event);
}

// ---- the window

ZVMasterPasswordRequesterController::ZVMasterPasswordRequesterController(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint)
    , m_messageField(new QLabel(this))
    , m_passwordField(new QLineEdit(this))
    , m_enterButton(new QPushButton(this))
    , m_quitButton(new QPushButton(this))
    , m_forgotButton(new ZVButtonWithLink(QString(), this))
{
    setObjectName(QStringLiteral("MasterPasswordRequester"));
    m_messageField->setObjectName(QStringLiteral("m_messageField"));
    m_messageField->setWordWrap(true);
    m_passwordField->setObjectName(QStringLiteral("m_passwordField"));
    m_passwordField->setEchoMode(QLineEdit::Password);
    m_enterButton->setObjectName(QStringLiteral("m_enterButton"));
    m_quitButton->setObjectName(QStringLiteral("m_quitButton"));
    m_forgotButton->setObjectName(QStringLiteral("m_forgotButton"));
    m_enterButton->setDefault(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_messageField);
    layout->addWidget(m_passwordField);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_forgotButton);
    buttons->addStretch(1);
    buttons->addWidget(m_quitButton);
    buttons->addWidget(m_enterButton);
    layout->addLayout(buttons);
    setFixedWidth(420);

    connect(m_enterButton, &QPushButton::clicked, this, &ZVMasterPasswordRequesterController::enterAction);
    connect(m_passwordField, &QLineEdit::returnPressed, this, &ZVMasterPasswordRequesterController::enterAction);
    connect(m_quitButton, &QPushButton::clicked, this, &ZVMasterPasswordRequesterController::quitAction);
    connect(m_forgotButton, &QPushButton::clicked, this, &ZVMasterPasswordRequesterController::forgotAction);
    localizeThis();
}

ZVMasterPasswordRequesterController::~ZVMasterPasswordRequesterController() = default;

void ZVMasterPasswordRequesterController::localizeThis()
{
    setWindowTitle(tr("%@ Master Password", "[Mac] Master Password - window title; product name")
                       .replace(QLatin1String("%@"), productName()));
    m_messageField->setText(
        tr("%@ is password-protected. Enter the master password:", "[Mac] Master Password - message; product name")
            .replace(QLatin1String("%@"), productName()));
    m_forgotButton->setText(tr("Forgot password?", "[Mac] Master Password - button"));
    m_quitButton->setText(tr("Quit", "[Mac] Master Password - button"));
    m_enterButton->setText(tr("Enter", "[Mac] Master Password - button"));
}

void ZVMasterPasswordRequesterController::present()
{
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();
    raise();
    activateWindow();
    if (m_passwordField->isEnabled())
        m_passwordField->setFocus();
}

void ZVMasterPasswordRequesterController::enterAction()
{
    NLogAction(kTag, this, "enter.");
    const QString typed = m_passwordField->text();
    m_passwordField->setEnabled(false);
    NSmartPtr<ZVMasterPasswordController> gate = ZVMasterPasswordController::instance();
    if (gate != nullptr && gate->checkPassword(NStringFromQString(typed).get())) {
        NLog(kTag, this, kNLogDebug, "SUCCESS.");
        m_passwordField->clear();
        m_passwordField->setEnabled(true);
        hide();
        gate->startApplication();
        return;
    }
    NLog(kTag, this, kNLogDebug, "FAIL.");
    shake();
}

void ZVMasterPasswordRequesterController::shake()
{
    // A click during the shake starts it afresh from where the window rests.
    QPoint origin = pos();
    if (m_shake != nullptr) {
        origin = m_shake->startValue().toPoint();
        m_shake->stop();
        delete m_shake;
        m_shake = nullptr;
    }
    const int offset = std::max(1, int(width() * kShakeShare + 0.5));
    m_shake = new QPropertyAnimation(this, "pos", this);
    m_shake->setDuration(kShakeMs);
    m_shake->setStartValue(origin);
    m_shake->setEndValue(origin);
    const int steps = 2 * kShakeCount + 1;
    for (int i = 1; i < steps; ++i) {
        const int side = i % 2 == 1 ? -offset : offset;
        m_shake->setKeyValueAt(double(i) / steps, origin + QPoint(side, 0));
    }
    connect(m_shake, &QPropertyAnimation::finished, this, &ZVMasterPasswordRequesterController::shakeEnded);
    m_shake->start();
}

void ZVMasterPasswordRequesterController::shakeEnded()
{
    if (m_shake != nullptr) {
        move(m_shake->startValue().toPoint());
        m_shake->deleteLater();
        m_shake = nullptr;
    }
    NLog(kTag, this, kNLogDebug, "shake ended.");
    // The typed text stays for the user to correct.
    m_passwordField->setEnabled(true);
    m_passwordField->setFocus();
}

void ZVMasterPasswordRequesterController::quitAction()
{
    NLogAction(kTag, this, "quit.");
    if (ZVApplicationDelegate* delegate = ZVApplicationDelegate::current())
        delegate->requestQuit();
    else
        QCoreApplication::quit();
}

void ZVMasterPasswordRequesterController::forgotAction()
{
    NLogAction(kTag, this, "forgot.");
    if (m_forgotAlert != nullptr)
        return;
    auto* alert = new QMessageBox(this);
    m_forgotAlert = alert;
    alert->setObjectName(QStringLiteral("forgotAlert"));
    alert->setWindowTitle(productName());
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(QMessageBox::Warning);
    alert->setText(tr("I forgot my password", "[Mac] Master Password - title"));
    alert->setInformativeText(tr("All your stored passwords will be reset.", "[Mac] Master Password - message"));
    QPushButton* reset
        = alert->addButton(tr("Reset password", "[Mac] Master Password - button"), QMessageBox::DestructiveRole);
    reset->setObjectName(QStringLiteral("resetButton"));
    QPushButton* cancel = alert->addButton(tr("Cancel", ""), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    alert->setDefaultButton(cancel);
    connect(alert, &QMessageBox::finished, this, [this, alert, reset](int) {
        if (m_forgotAlert != alert)
            return;
        m_forgotAlert = nullptr;
        alert->deleteLater();
        forgotAnswered(alert->clickedButton() == reset ? kResetButton : 0);
    });
    alert->open();
}

void ZVMasterPasswordRequesterController::forgotAnswered(int button)
{
    if (button != kResetButton) {
        NLogAction(kTag, this, "alert: cancel.");
        return;
    }
    NLogAction(kTag, this, "alert: reset.");
    NSmartPtr<ZVMasterPasswordController> gate = ZVMasterPasswordController::instance();
    if (gate == nullptr)
        return;
    gate->reset();
    hide();
    gate->startApplication();
}

void ZVMasterPasswordRequesterController::closeEvent(QCloseEvent* event)
{
    // The window's close box is not a way past the gate: the program stays locked and the window stays up. The
    // program's own quit closes it (a refusal would stop the quit).
    ZVApplicationDelegate* delegate = ZVApplicationDelegate::current();
    if (delegate != nullptr && delegate->isQuitting())
        event->accept();
    else
        event->ignore();
}
