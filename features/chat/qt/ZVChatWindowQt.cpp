/*
 * Builds the chat window's widgets, lays them out by hand and passes window events to
 * ZVChatWindowController, which calls back through the ZVChatWindowUI methods. The constructor
 * makes the widgets and the notifier first, then the controller that receives them, and then gives
 * both views their controllers before the first fill. Typing in the search field, activation,
 * minimising, resizing and closing go to the controller; badge, titles and notifications come back
 * from it. The destructor ends the controller before the widgets.
 */
#include "features/chat/qt/ZVChatWindowQt.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>

#include "features/chat/ZVChatViewRules.h"
#include "features/chat/qt/ZVChatNotifierQt.h"
#include "ui-platform/CvQtBridge.h"

namespace {

// The conversion to int drops a fraction, so 12.9 becomes 12. QFont accepts pixel sizes above 0
// only.
QFont pointFont(qreal points)
{
    QFont font;
    // The layout's sizes are in device-independent pixels, the fonts with them.
    font.setPixelSize(int(points));
    return font;
}

QLabel* titleLine(QWidget* parent, const char* name, qreal points, bool secondary)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignCenter);
    label->setFont(pointFont(points));
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    // The dimmed colour is the palette's text colour at 55 % opacity, taken once when the label is
    // made.
    if (secondary) {
        QPalette palette = label->palette();
        QColor color = palette.color(QPalette::WindowText);
        color.setAlphaF(0.55f);
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    }
    return label;
}

} // namespace

ZVChatWindowQt::ZVChatWindowQt(
    ZVChatWindowControllerDelegate* delegate, MZVChatDelegate* chatDelegate, const NString* alertTitle, ZVChat* chat)
    : QWidget(nullptr, Qt::Window)
    , m_searchView(new QWidget(this))
    , m_searchField(new QLineEdit(m_searchView))
    , m_titleView(new QWidget(this))
    , m_titleField(titleLine(m_titleView, "m_titleField", 14, false))
    , m_subtitleField(titleLine(m_titleView, "m_subtitleField", 12, true))
    , m_dialogList(new ZVChatDialogListViewQt(this))
    , m_dialogView(new ZVChatDialogViewQt(this))
    , m_notifier(new ZVChatNotifierQt(this))
{
    setObjectName(QStringLiteral("window"));
    m_searchView->setObjectName(QStringLiteral("m_searchView"));
    m_titleView->setObjectName(QStringLiteral("m_titleView"));
    m_searchField->setObjectName(QStringLiteral("m_searchField"));
    m_searchField->setPlaceholderText(NLocalizedQString("Search", "[Mac] Chat Window - search field placeholder"));
    m_searchField->setClearButtonEnabled(true);
    // The size is set before m_controller exists, which is one reason why resizeEvent() checks it
    // for null.
    resize(ZVChatViewRules::kWindowWidth, ZVChatViewRules::kWindowHeight);
    setMinimumSize(ZVChatViewRules::kWindowMinWidth, ZVChatViewRules::kWindowMinHeight);
    // The alert title is the product's name; the toolkit's display name is only the program's file name.
    m_baseTitle = QStringFromNString(ZVChatWindowController::windowTitle(
        alertTitle != nullptr ? alertTitle : NStringFromQString(QGuiApplication::applicationDisplayName()).get()));
    setWindowTitle(m_baseTitle);

    // The controller gets this window as its UI, and calls such as setBadgeLabel() use m_baseTitle
    // and m_notifier, so all of that is set up before this point.
    m_controller = std::make_unique<ZVChatWindowController>(
        delegate, chatDelegate, alertTitle, this, m_dialogList, m_dialogView, chat);
    m_dialogList->setController(&m_controller->list());
    m_dialogView->setController(&m_controller->dialogView());
    // The first fill needs the controllers set just above.
    m_controller->list().updateDialogs();
    m_dialogView->reloadRows();

    // Edits by the user only: the controller's own clearing tells the list itself.
    connect(m_searchField, &QLineEdit::textEdited, this,
        [this](const QString& text) { m_controller->searchTextDidChange(NStringFromQString(text)); });
    // The clear button's clearing is the user's too.
    connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.isEmpty() && m_searchField->isEnabled())
            m_controller->searchTextDidChange(nullptr);
    });
    // The lambda reads m_controller when it is called, so it may be set on the notifier at any
    // point in this constructor.
    m_notifier->onActivated
        = [this](const NString* dialogUID, int reason) { m_controller->notificationActivated(dialogUID, reason); };
}

ZVChatWindowQt::~ZVChatWindowQt()
{
    // Done here while the child views and the notifier, which the controller can still reach
    // through its pointers, are alive; QWidget's destructor deletes them later.
    m_controller.reset();
}

bool ZVChatWindowQt::isKeyWindow() const
{
    return isVisible() && isActiveWindow();
}

bool ZVChatWindowQt::isMiniaturized() const
{
    return isMinimized();
}

void ZVChatWindowQt::activateWindow()
{
    // This method hides QWidget's method of the same name, so the call at the end has to be
    // qualified, or it would recurse. Clearing just the minimised bit keeps a maximised window
    // maximised.
    notice("activate");
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    QWidget::activateWindow();
}

void ZVChatWindowQt::setBadgeLabel(const std::string& label, bool)
{
    // No dock tile here: the window title, the launcher's count and the places onBadgeLabel serves carry it.
    m_badgeLabel = label;
    // Built from m_baseTitle and not from the current title, so that successive badges do not pile
    // up.
    setWindowTitle(QString::fromStdString(ZVChatViewRules::titleWithBadge(m_baseTitle.toStdString(), label)));
    m_notifier->setLauncherCount(label);
    if (onBadgeLabel)
        onBadgeLabel(label);
}

bool ZVChatWindowQt::isSearchFieldEnabled() const
{
    return m_searchField->isEnabled();
}

void ZVChatWindowQt::setSearchFieldEnabled(bool enabled)
{
    m_searchField->setEnabled(enabled);
}

void ZVChatWindowQt::clearSearchField()
{
    // Without the blocker, textChanged would reach the constructor's second connection and call
    // searchTextDidChange() in the middle of the controller's own clearing.
    const QSignalBlocker blocker(m_searchField);
    m_searchField->clear();
}

void ZVChatWindowQt::setTitleBar(const NString* title, const NString* subtitle)
{
    // Null leaves a line as it is; an empty string clears it.
    if (title != nullptr)
        m_titleField->setText(QStringFromNString(title));
    if (subtitle != nullptr)
        m_subtitleField->setText(QStringFromNString(subtitle));
}

void ZVChatWindowQt::postNotification(const ZVChatNotification& notification)
{
    notice("notify");
    m_notifier->post(notification);
}

void ZVChatWindowQt::removeDeliveredNotifications()
{
    m_notifier->closeAll();
}

void ZVChatWindowQt::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        const bool active = isKeyWindow();
        // Activation events can repeat without a change of state, so the controller hears of real
        // changes only. m_wasActive is updated before the calls, so that an event raised during
        // them compares with the new state.
        if (active == m_wasActive)
            return;
        m_wasActive = active;
        if (active)
            m_controller->windowDidBecomeKey();
        else
            m_controller->windowDidResignKey();
        notice(active ? "key" : "resign");
    } else if (event->type() == QEvent::WindowStateChange) {
        auto* change = static_cast<QWindowStateChangeEvent*>(event);
        const bool was = change->oldState() & Qt::WindowMinimized;
        // A change between normal and maximised leaves both values false and is passed over; the
        // old state comes from the event, the new one from the window.
        if (was != isMinimized()) {
            if (isMinimized())
                m_controller->windowDidMiniaturize();
            else
                m_controller->windowDidDeminiaturize();
        }
    }
}

void ZVChatWindowQt::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    using namespace ZVChatViewRules;
    const int w = width(), h = height();
    m_searchView->setGeometry(0, 0, kSearchBarWidth, kTopRowHeight);
    m_searchField->setGeometry(14, 10, kSearchBarWidth - 28, kTopRowHeight - 20);
    m_titleView->setGeometry(kSearchBarWidth, 0, w - kSearchBarWidth, kTopRowHeight);
    // 14 pixels of margin on each side make the 28, and a window narrower than that gives 0
    // instead of a negative width. The labels' coordinates are relative to m_titleView, not to the
    // window.
    const int titleWidth = std::max(0, w - kSearchBarWidth - 28);
    const int titleHeight = m_titleField->sizeHint().height();
    m_titleField->setGeometry(14, 4, titleWidth, titleHeight);
    m_subtitleField->setGeometry(14, 4 + titleHeight, titleWidth, m_subtitleField->sizeHint().height());
    m_dialogList->setGeometry(0, kTopRowHeight, kDialogListWidth, h - kTopRowHeight);
    m_dialogView->setGeometry(kDialogListWidth, kTopRowHeight, w - kDialogListWidth, h - kTopRowHeight);
    // Told last, so that the controller finds the views at their new sizes.
    if (m_controller != nullptr)
        m_controller->windowDidResize();
}

void ZVChatWindowQt::closeEvent(QCloseEvent* event)
{
    // The controller hears of the closing while the window is still shown; the base class then
    // accepts the event.
    m_controller->windowWillClose();
    QWidget::closeEvent(event);
}

void ZVChatWindowQt::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& colors = palette();
    painter.fillRect(rect(), colors.color(QPalette::Base));
    QColor line = colors.color(QPalette::Text);
    // The lines are the text colour at a tenth of its opacity, so they follow light and dark
    // palettes.
    line.setAlphaF(0.1f);
    painter.setPen(line);
    // The search bar's right edge, the rule under the top row and the list's right edge.
    painter.drawLine(
        ZVChatViewRules::kSearchBarWidth - 1, 0, ZVChatViewRules::kSearchBarWidth - 1, ZVChatViewRules::kTopRowHeight);
    painter.drawLine(0, ZVChatViewRules::kTopRowHeight - 1, width(), ZVChatViewRules::kTopRowHeight - 1);
}
