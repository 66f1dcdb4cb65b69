// The engine's headers come before Qt's: Qt's keyword macros ("slots") would rewrite them.
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NLocalization.h"
#include "settings/RFBServerSettings.h"
// clang-format off
#include "viewer/multiviewer/qt/ZVMVSheetController.h"
#include "ui-platform/color/ZVColor.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <cmath>
// clang-format on

namespace {

// Builds one prompt sheet with hand-set geometry and turns the user's response into a single call
// on the delegate. A request method creates a requester or fills the session-choice view, sets the
// label text and the Connect button, and then hands the view to setActiveView, which swaps it in
// and recomputes the sheet's height. Buttons, keys and requester callbacks meet in a few answer
// methods that share m_answered, so the first answer wins. An application-wide event filter
// follows Alt to switch Cancel to Cancel all.
const char* const kTag = "MVSheet";
constexpr int kHeaderHeight = 60;
constexpr int kHolderWidth = 456;

QString loc(const char* text, const char* comment)
{
    return QString::fromStdString(NLocalizedString(text, comment)->stdString());
}

// Each placeholder takes the next value; with none left it is dropped, and surplus values are
// ignored. Inserted text is not scanned again, so a user name that itself contains "%@" stays as
// it is. For example "%@ on %@" with { "Ann", "mini" } gives "Ann on mini".
QString format(const QString& pattern, std::initializer_list<QString> values)
{
    // "%@" in order, as the localised formats carry them.
    QString out;
    auto next = values.begin();
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == QLatin1Char('%') && i + 1 < pattern.size() && pattern[i + 1] == QLatin1Char('@')) {
            if (next != values.end())
                out += *next++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

NSmartPtr<NString> nstr(const QString& text)
{
    return NString::stringWithStdString(text.toStdString());
}

// The authentication header: the header colour with a shaded band at the top and the bottom.
class AuthHeaderView final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Reads the palette at each paint, so a theme change shows at the next repaint. A window
    // colour with lightness below 128 counts as dark: 0.214 * 255 rounds to 55, and the light
    // value 0.8862745 * 255 to 226.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const bool dark = palette().color(QPalette::Window).lightness() < 128;
        const int white = int(std::lround((dark ? 0.214 : 0.8862745) * 255));
        const QColor header(white, white, white);
        p.fillRect(rect(), header);
        const QColor window = palette().color(QPalette::Window);
        const QColor shade(int(window.red() * 0.7), int(window.green() * 0.7), int(window.blue() * 0.7));
        auto band = [&](int y, const QColor& top, const QColor& bottom) {
            QLinearGradient gradient(0, y, 0, y + 3);
            gradient.setColorAt(0, top);
            gradient.setColorAt(1, bottom);
            p.fillRect(QRect(0, y, 480, 3), gradient);
        };
        // Top band from the header colour into the shade; the bottom band back.
        band(0, header, shade);
        band(height() - 3, shade, header);
    }
};

} // namespace

// Asks the system for the keys held right now, because a sheet that opens with Alt already down
// has had no key event of its own to go by.
bool ZVMVSheetController::altHeld()
{
    return (QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier) != 0;
}

ZVMVSheetController::ZVMVSheetController(ZVMVSheetDelegate* delegate, QWidget* parent)
    : QDialog(parent)
    , m_delegate(delegate)
{
    NLog(kTag, this, kNLogDebug, "init {%p}.", static_cast<void*>(this));
    setWindowModality(Qt::WindowModal);
    m_label = new QLabel(this);
    m_label->setGeometry(20, 10, 250, 22);
    QFont bold = m_label->font();
    bold.setBold(true);
    m_label->setFont(bold);
    m_skipButton = new QPushButton(loc("Skip", "[Mac] MultiViewer sheet - button"), this);
    m_cancelButton = new QPushButton(loc("Cancel", ""), this);
    m_actionButton = new QPushButton(this);
    // With auto-default on, Enter would click whichever button has the focus, Cancel included.
    // Turning it off leaves Enter to keyPressEvent, which treats it as Connect.
    for (QPushButton* button : { m_skipButton, m_cancelButton, m_actionButton }) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    // The row is laid out from the right edge: with kWidth 496, Skip spans 248 to 358 and Cancel
    // 366 to 476, leaving a gap of 8 and a margin of 20.
    m_skipButton->setGeometry(kWidth - 20 - 2 * 110 - 8, 7, 110, 28);
    m_cancelButton->setGeometry(kWidth - 20 - 110, 7, 110, 28);
    m_skipButton->hide();
    connect(m_skipButton, &QPushButton::clicked, this, [this] { skipAction(); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancelButtonClicked(); });
    connect(m_actionButton, &QPushButton::clicked, this, [this] { actionButtonClicked(); });

    m_contentView = new QWidget(this);
    m_authHeaderView = new AuthHeaderView(this);
    m_authHeaderView->setGeometry(0, 40, kWidth, kHeaderHeight);
    m_authHeaderView->hide();
    m_authLabel = new QLabel(m_authHeaderView);
    m_authLabel->setWordWrap(true);

    // Created without a parent: setActiveView gives it one while it is shown and takes it away
    // afterwards.
    m_sessionSelectView = new QWidget;
    m_sessionSelectView->resize(kHolderWidth, 230);
    m_sessionSelectLabel = new QLabel(m_sessionSelectView);
    m_sessionSelectLabel->setWordWrap(true);
    m_sessionSelectLabel->setGeometry(0, 0, kHolderWidth, 40);
    m_guestButton = new QPushButton(loc("Share display", "[Mac] Init Dialog - button"), m_sessionSelectView);
    m_guestButton->setGeometry(0, 50, 200, 28);
    m_guestHint = new QLabel(m_sessionSelectView);
    m_guestHint->setWordWrap(true);
    m_guestHint->setGeometry(0, 82, kHolderWidth, 40);
    m_virtualButton = new QPushButton(loc("Log in", "[Mac] Init Dialog - button"), m_sessionSelectView);
    m_virtualButton->setGeometry(0, 132, 200, 28);
    m_virtualHint = new QLabel(m_sessionSelectView);
    m_virtualHint->setWordWrap(true);
    m_virtualHint->setGeometry(0, 164, kHolderWidth - 70, 60);
    m_virtualImage = new QLabel(m_sessionSelectView);
    m_virtualImage->setGeometry(kHolderWidth - 64, 160, 64, 64);
    for (QPushButton* button : { m_guestButton, m_virtualButton })
        button->setAutoDefault(false);
    connect(m_guestButton, &QPushButton::clicked, this, [this] { sessionSelectAction(false); });
    connect(m_virtualButton, &QPushButton::clicked, this, [this] { sessionSelectAction(true); });

    // Key events go to the focused widget, which may be a field inside a requester, so the
    // dialog's own handlers could miss Alt. A filter on the application sees them first.
    qApp->installEventFilter(this);
    setActiveView(nullptr, false);
}

// The filter comes off before anything is destroyed. A requester still on show is a child of
// m_contentView and goes with it.
ZVMVSheetController::~ZVMVSheetController()
{
    qApp->removeEventFilter(this);
    // The session view is only a child while it is shown.
    if (m_sessionSelectView->parent() == nullptr)
        delete m_sessionSelectView;
    NLog(kTag, this, kNLogDebug, "fini {%p}.", static_cast<void*>(this));
}

void ZVMVSheetController::setName(const QString& name)
{
    m_label->setText(name);
}

// Ignored until a requester is active, so call it after the request method. The session-choice
// view sets none, so on a sheet that shows only that view Skip stays hidden.
void ZVMVSheetController::setShowSkipButton(bool show)
{
    if (m_activeRequester != nullptr)
        m_skipButton->setVisible(show);
}

void ZVMVSheetController::updateCancelButtonState(bool all)
{
    m_cancelAll = all;
    m_cancelButton->setText(all ? loc("Cancel all", "[Mac] MultiViewer sheet - button") : loc("Cancel", ""));
}

void ZVMVSheetController::altPressed(bool down)
{
    updateCancelButtonState(down);
}

// Shared path of the four credential prompts. The header text and Connect's visibility have to be
// set before setActiveView, because it measures the text and sizes the sheet by whether Connect is
// hidden. The requester passes to setActiveView, which later schedules it for deletion when
// another view replaces it.
void ZVMVSheetController::prepareCredentials(
    const char* log, Action action, const char* header, ZVInitDialogRequester* requester, bool focusFirst)
{
    NLog(kTag, this, kNLogDebug, "%s", log);
    updateCancelButtonState(altHeld());
    m_action = action;
    m_actionButton->setText(loc("Connect", "Init Dialog - button"));
    m_actionButton->setEnabled(true);
    m_actionButton->show();
    m_authLabel->setText(loc(header, "[Mac] Init Dialog - label"));
    requester->setDelegate(this);
    if (focusFirst)
        requester->focusTextField();
    setActiveView(requester, true);
    m_activeRequester = requester;
    requester->focusTextField();
    // Replaces the provisional enabled state with the requester's own verdict, so Connect starts
    // disabled when the controls do not validate.
    m_actionButton->setEnabled(requester->validateControls());
}

// Both pointers may be null: a null object is left out of the properties, and without settings
// shouldSaveCredentials is false.
void ZVMVSheetController::requestSecurityType(RFBServerSettings* settings, NArray* types, bool useTheseCredentials)
{
    NSmartPtr<NMutableDictionary> properties = NMutableDictionary::dictionary();
    if (settings != nullptr)
        properties->setObject(settings, NSTR("settings"));
    if (types != nullptr)
        properties->setObject(types, NSTR("availableTypes"));
    properties->setBool(true, NSTR("isMultiViewer"));
    properties->setBool(useTheseCredentials, NSTR("useTheseCredentials"));
    properties->setBool(false, NSTR("showSaveCredentialsSwitch"));
    properties->setBool(settings != nullptr && settings->needStoreAuth(), NSTR("shouldSaveCredentials"));
    auto* requester = new ZVPasswordRequester(ZVPasswordRequester::Kind::VNC, properties);
    prepareCredentials("requesting Security Type.", Action::SecurityData,
        "To proceed, select authentication type and provide credentials.", requester, false);
}

// Uses the same requester class as requestSSHPassword. isKeyPassphraseRequester tells the
// requester which prompt it is, and the action tells actionButtonClicked which key and delegate
// method to use, so the two must agree.
void ZVMVSheetController::requestSSHKeyPassphrase(bool storeAuth, bool useTheseCredentials)
{
    NSmartPtr<NMutableDictionary> properties = NMutableDictionary::dictionary();
    properties->setBool(true, NSTR("isKeyPassphraseRequester"));
    properties->setBool(true, NSTR("isMultiViewer"));
    properties->setBool(useTheseCredentials, NSTR("useTheseCredentials"));
    properties->setBool(storeAuth, NSTR("needStoreAuth"));
    auto* requester = new ZVSSHPasswordRequester(properties);
    prepareCredentials("requesting SSH key passphrase.", Action::SSHPassphrase,
        "To proceed, enter the SSH key passphrase.", requester, true);
}

void ZVMVSheetController::requestSSHPassword(bool storeAuth, bool useTheseCredentials)
{
    NSmartPtr<NMutableDictionary> properties = NMutableDictionary::dictionary();
    properties->setBool(false, NSTR("isKeyPassphraseRequester"));
    properties->setBool(true, NSTR("isMultiViewer"));
    properties->setBool(useTheseCredentials, NSTR("useTheseCredentials"));
    properties->setBool(storeAuth, NSTR("needStoreAuth"));
    auto* requester = new ZVSSHPasswordRequester(properties);
    prepareCredentials(
        "requesting SSH password.", Action::SSHPassword, "To proceed, enter the SSH password.", requester, true);
}

// Shares ZVPasswordRequester with requestSecurityType but takes no settings, so
// shouldSaveCredentials is always false here.
void ZVMVSheetController::requestZVPAuthType(NArray* types, bool useTheseCredentials)
{
    NSmartPtr<NMutableDictionary> properties = NMutableDictionary::dictionary();
    if (types != nullptr)
        properties->setObject(types, NSTR("availableTypes"));
    properties->setBool(true, NSTR("isMultiViewer"));
    properties->setBool(useTheseCredentials, NSTR("useTheseCredentials"));
    properties->setBool(false, NSTR("showSaveCredentialsSwitch"));
    properties->setBool(false, NSTR("shouldSaveCredentials"));
    auto* requester = new ZVPasswordRequester(ZVPasswordRequester::Kind::ZVP, properties);
    prepareCredentials("requesting ZVP auth.", Action::ZVPAuth,
        "To proceed, select authentication type and provide credentials.", requester, false);
}

// Has no Connect button: the answer comes when Enter is reported, and requesterEnterPressed
// recognises this requester by its class. That is why the action stays None.
void ZVMVSheetController::requestZVPSessionSelect(NArray* sessions)
{
    NLog(kTag, this, kNLogDebug, "requesting ZVP session select.");
    updateCancelButtonState(altHeld());
    m_action = Action::None;
    m_actionButton->hide();
    m_authLabel->setText(loc("To proceed, select a session.", "[Mac] Init Dialog - label"));
    NSmartPtr<NMutableDictionary> properties = NMutableDictionary::dictionary();
    if (sessions != nullptr)
        properties->setObject(sessions, NSTR("sessions"));
    auto* requester = new ZVZVPSessionRequester(properties);
    requester->setDelegate(this);
    setActiveView(requester, true);
    m_activeRequester = requester;
}

// Fills the reusable choice view, with no header and no Connect; its two buttons answer through
// sessionSelectAction. The flags change only the hints and the image's object name, and both
// choices stay enabled.
void ZVMVSheetController::requestSessionSelect(const QString& userOnConsole, const QString& userLoggingIn,
    bool wouldAsk, bool wouldLogin, const QString& computerName)
{
    NLog(kTag, this, kNLogDebug, "requesting Session Select choice.");
    updateCancelButtonState(altHeld());
    m_action = Action::None;
    m_actionButton->hide();
    // A known name gets its quotes here, so the formats use it bare; an empty one becomes the
    // localised "Remote user" without quotes. userLoggingIn is different: its quotes are in the
    // format.
    const QString user = userOnConsole.isEmpty()
        ? loc("Remote user", "[Mac] Init Dialog - remote user name if no name from server")
        : QStringLiteral("\"%1\"").arg(userOnConsole);
    m_sessionSelectLabel->setText(format(loc("%@ is currently using the display on \"%@\"",
                                             "[Mac] Init Dialog - label; %@ - username, %@ - computer name"),
        { user, computerName }));
    m_guestHint->setText(format(wouldAsk
            ? loc("%@ will be asked to grant permission and will be able to see all activities.",
                "[Mac] Init Dialog - hint; %@ - username")
            : loc("Share the display with %@ and see all actions.", "[Mac] Init Dialog - hint; %@ - username"),
        { user }));
    if (wouldLogin) {
        m_virtualHint->setText(
            format(loc("Log in without interrupting %@.", "[Mac] Init Dialog - hint; %@ - username"), { user }));
        m_virtualImage->setObjectName(QStringLiteral("IDSessionSelectVirtualLogin"));
    } else {
        m_virtualHint->setText(format(loc("Log in as \"%@\" without interrupting %@ and view your desktop.",
                                          "[Mac] Init Dialog - hint; %@ - usernames"),
            { userLoggingIn, user }));
        m_virtualImage->setObjectName(QStringLiteral("IDSessionSelectVirtual"));
    }
    m_guestButton->setEnabled(true);
    m_virtualButton->setEnabled(true);
    setActiveView(m_sessionSelectView, false);
}

// Takes over the view it is given and refits the sheet; null leaves an empty holder one pixel
// high. A requester is destroyed once replaced, but the session-choice view is only detached, so
// that it can be shown again.
void ZVMVSheetController::setActiveView(QWidget* view, bool isAuthDialog)
{
    if (m_activeView != nullptr) {
        m_activeView->hide();
        m_activeView->setParent(nullptr);
        // deleteLater waits for the event loop, so a requester whose own callback led here is not
        // destroyed under its running code.
        if (m_activeView != m_sessionSelectView)
            m_activeView->deleteLater();
    }
    if (view != nullptr) {
        view->setParent(m_contentView);
        view->move(0, 0);
        m_contentView->resize(view->size());
        view->show();
    } else {
        m_contentView->resize(kHolderWidth, 1);
    }
    m_activeView = view;
    if (isAuthDialog != m_isAuthDialog) {
        m_isAuthDialog = isAuthDialog;
        m_authHeaderView->setVisible(isAuthDialog);
        if (isAuthDialog) {
            const int height = m_authLabel->heightForWidth(370) > 0 ? m_authLabel->heightForWidth(370)
                                                                    : m_authLabel->sizeHint().height();
            m_authLabel->setGeometry(86, (kHeaderHeight - height) / 2, 370, height);
        }
    }
    // Runs even if the header was already up, since the next prompt's text may need another
    // height. The label is centred in the header: a text 32 high gets y = (60 - 32) / 2 = 14.
    if (isAuthDialog) {
        const int height = m_authLabel->heightForWidth(370);
        m_authLabel->setGeometry(86, (kHeaderHeight - height) / 2, 370, height);
    }
    updateLayout();
}

// Must run after a change to the view's height, the header flag or Connect's visibility. A
// requester 150 high with header and Connect gives 60 + 150 + 60 + 40 + 20 = 330, and the holder
// starts at 330 - 61 - 150 = 119. The session-choice view, 230 high with neither, gives 20 + 230 +
// 0 + 40 + 20 = 310 and starts at 60.
void ZVMVSheetController::updateLayout()
{
    // isHidden is used because isVisible is false for a child until the sheet itself is on screen,
    // which would give the wrong height before the first show.
    const int buttonsArea = m_actionButton->isHidden() ? 20 : 60;
    const int headerHeight = m_isAuthDialog ? kHeaderHeight : 0;
    const int viewHeight = m_activeView != nullptr ? m_activeView->height() : 1;
    const int height = int(std::lround(float(buttonsArea + viewHeight + headerHeight + 40 + 20)));
    m_contentHeight = height;
    // Top-down coordinates: the holder ends 20 (or 61 above the Connect button) from the bottom; the header
    // starts 40 from the top, under the name row.
    m_contentView->move(20, height - (m_actionButton->isHidden() ? 20 : 61) - m_contentView->height());
    m_authHeaderView->move(0, 40);
    m_actionButton->setGeometry(kWidth - 20 - 110, height - 20 - 28, 110, 28);
    // A resize keeps the top edge where it is; the sheet grows or shrinks at its bottom.
    setFixedSize(kWidth, height);
}

// The holder does not follow its child by itself, so it copies the view's new size before
// updateLayout positions it by that height.
void ZVMVSheetController::requesterHeightChanged()
{
    NLog(kTag, this, kNLogDebug, "requester: height changed.");
    if (m_activeView != nullptr)
        m_contentView->resize(m_activeView->size());
    updateLayout();
}

// Connect's enabled state also decides whether Enter gets through in requesterEnterPressed, so
// both routes obey the same check.
void ZVMVSheetController::requesterValid(bool valid)
{
    NLog(kTag, this, kNLogDebug, "requester valid: %d.", int(valid));
    m_actionButton->setEnabled(valid);
}

// Serves the requester's callback and the dialog's own key handler. Credentials go through a click
// on Connect, so Enter does nothing while that button is hidden or disabled; a ZVP session
// requester answers directly.
void ZVMVSheetController::requesterEnterPressed()
{
    NLog(kTag, this, kNLogDebug, "requester: enter pressed.");
    if (auto* sessions = qobject_cast<ZVZVPSessionRequester*>(m_activeRequester.data())) {
        if (m_answered)
            return;
        m_answered = true;
        NLog(kTag, this, kNLogInfo, "action: ZVP session selected.");
        NSmartPtr<NMutableDictionary> data = NMutableDictionary::dictionary();
        // Without a selection the sessionID key is absent, but the answer still goes out, so the
        // delegate has to allow for that.
        if (NSmartPtr<NString> identifier = sessions->selectedSessionID())
            data->setObject(identifier, NSTR("sessionID"));
        m_delegate->sheetZVPSessionSelected(data);
        return;
    }
    if (m_actionButton->isVisible() && m_actionButton->isEnabled())
        m_actionButton->click();
}

void ZVMVSheetController::requesterEscPressed()
{
    cancelAction();
}

// Common end of Escape, the window's close and the plain Cancel button. Escape cancels only this
// prompt even while Alt is held; Cancel all needs the button.
void ZVMVSheetController::cancelAction()
{
    if (m_answered)
        return;
    // Set before the delegate is called: if the delegate closes the sheet, reject comes back here
    // and must find the prompt answered.
    m_answered = true;
    NLog(kTag, this, kNLogInfo, "action: cancel.");
    m_delegate->sheetCancel();
}

// Follows m_cancelAll instead of asking for Alt again, so a click does what the button's text
// says.
void ZVMVSheetController::cancelButtonClicked()
{
    if (!m_cancelAll) {
        cancelAction();
        return;
    }
    if (m_answered)
        return;
    m_answered = true;
    NLog(kTag, this, kNLogInfo, "action: cancel all.");
    m_delegate->sheetCancelAll();
}

void ZVMVSheetController::skipAction()
{
    if (m_answered)
        return;
    m_answered = true;
    NLog(kTag, this, kNLogInfo, "action: skip.");
    m_delegate->sheetSkip();
}

// Alt has a second meaning here: held during the click, it sets rememberSelection in the answer.
void ZVMVSheetController::sessionSelectAction(bool useVirtual)
{
    if (m_answered)
        return;
    m_answered = true;
    NLog(kTag, this, kNLogInfo, useVirtual ? "action: session select: virtual." : "action: session select: guest.");
    NSmartPtr<NMutableDictionary> data = NMutableDictionary::dictionary();
    data->setBool(useVirtual, NSTR("useVirtual"));
    data->setBool(altHeld(), NSTR("rememberSelection"));
    m_delegate->sheetSessionSelected(data);
}

// Collects the input first and marks the sheet answered only once a known requester has supplied
// it. Any other class returns early, which leaves Cancel and Skip working.
void ZVMVSheetController::actionButtonClicked()
{
    if (m_answered || m_activeRequester == nullptr)
        return;
    NSmartPtr<NMutableDictionary> data = NMutableDictionary::dictionary();
    if (auto* password = qobject_cast<ZVPasswordRequester*>(m_activeRequester.data())) {
        // The same class serves two prompts, so the action picks the key under which the chosen
        // type is reported.
        data->setObject(NNumber::numberWithInt(password->selectedType()),
            NString::stringWithUTF8String(m_action == Action::ZVPAuth ? "selectedAuthType" : "selectedSecurityType"));
        data->setObject(nstr(password->username()), NSTR("username"));
        data->setObject(nstr(password->password()), NSTR("password"));
        data->setBool(password->storeAuth(), NSTR("storeAuth"));
        data->setBool(password->useTheseCredentials(), NSTR("useTheseCredentials"));
    } else if (auto* ssh = qobject_cast<ZVSSHPasswordRequester*>(m_activeRequester.data())) {
        data->setObject(nstr(ssh->password()),
            NString::stringWithUTF8String(m_action == Action::SSHPassphrase ? "passphrase" : "password"));
        data->setBool(ssh->storeAuth(), NSTR("storeAuth"));
        data->setBool(ssh->useTheseCredentials(), NSTR("useTheseCredentials"));
    } else {
        return;
    }
    m_answered = true;
    switch (m_action) {
    case Action::SecurityData:
        NLog(kTag, this, kNLogInfo, "action: security data entered.");
        m_delegate->sheetSecurityDataReady(data);
        break;
    case Action::SSHPassphrase:
        NLog(kTag, this, kNLogInfo, "action: SSH key passphrase entered.");
        m_delegate->sheetSSHKeyPassphraseReady(data);
        break;
    case Action::SSHPassword:
        NLog(kTag, this, kNLogInfo, "action: SSH password entered.");
        m_delegate->sheetSSHPasswordReady(data);
        break;
    case Action::ZVPAuth:
        NLog(kTag, this, kNLogInfo, "action: ZVP auth data entered.");
        m_delegate->sheetZVPAuthDataReady(data);
        break;
    // Nothing was sent, so the flag is taken back and the sheet can still be answered.
    case Action::None:
        m_answered = false;
        break;
    }
}

// Gets the keys that the focused child did not use. Return, the keypad's Enter and Escape are
// handled here and do not reach QDialog, which has its own actions for them.
void ZVMVSheetController::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        requesterEnterPressed();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        cancelAction();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ZVMVSheetController::keyReleaseEvent(QKeyEvent* event)
{
    QDialog::keyReleaseEvent(event);
}

// Watches without consuming: the base class supplies the result, so the key still reaches its
// widget. An event that travels up through parent widgets can pass here several times, which is
// harmless because setting the same state again changes nothing.
bool ZVMVSheetController::eventFilter(QObject* watched, QEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && widget != nullptr
        && widget->window() == this) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Alt && !key->isAutoRepeat())
            altPressed(event->type() == QEvent::KeyPress);
    }
    return QDialog::eventFilter(watched, event);
}

// Replaces QDialog::reject without calling it, so the sheet is not hidden here and taking it down
// is left to the delegate. Once an answer has been given, a further call does nothing.
void ZVMVSheetController::reject()
{
    // Escape, or the window manager's close: a cancel, never a hidden sheet left unanswered.
    cancelAction();
}
