/*
 * Draws a chat dialog and passes user input on to its controller. The controller supplies row
 * kinds, row objects and heights, while the model holds a row count and the delegate asks for the
 * rest when it measures or paints. Table row 0 is the newest end and view rows run the other way,
 * so calls crossing between controller and list convert the row first. Measuring, painting and
 * link lookup share one text layout routine and one text origin, which must stay in step. Typing,
 * Return, the send button and scrolling go back to the controller, and are ignored while it is
 * null.
 */
#include "features/chat/qt/ZVChatDialogViewQt.h"

#include <QAbstractListModel>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QUrl>
#include <cmath>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NLocalization.h"
#include "features/chat/ZVChatViewRules.h"
#include "ui-platform/CvQtBridge.h"

namespace {

// Shared by all views of the process. While it is null, isDarkTheme() falls back to the palette.
bool (*g_darkThemeQuery)() = nullptr;

// Read by fadeOpacity(), which turns the time since a row's insertion into an opacity between 0
// and 1.
constexpr double kFadeSeconds = 0.25;

QFont pointFont(qreal points)
{
    QFont font;
    // The layout's sizes are in device-independent pixels, the fonts with them.
    font.setPixelSize(int(points));
    return font;
}

QFont messageFont()
{
    return pointFont(ZVChatViewRules::kMessageFontPoints);
}

QString qtext(const NString* text)
{
    return QStringFromNString(text);
}

QString selectChatText()
{
    return NLocalizedQString("To start sending messages, select a chat.", "[Mac] Chat Window - empty dialog label");
}

QString notLoggedInText()
{
    return NLocalizedQString("To start sending messages, log in with your Orbelia Vantoria account.",
        "[Mac] Chat Window - not logged in label");
}

// The body laid out at WIDTH in the message font, its links blue and underlined.
struct LaidOutText {
    std::unique_ptr<QTextLayout> layout;
    std::vector<ZVChatViewRules::Link> links;
    double height = 0;
};

// Wraps BODY into lines stacked from y = 0 and reports their total height. Without links, COLOR is
// unused and no formats are set, which is enough for measuring. Formats change just colour and
// underline, so the height is the same either way and a measured row fits the text painted later.
LaidOutText layOut(const QString& body, double width, const QColor& color, bool withLinks)
{
    LaidOutText out;
    out.layout = std::make_unique<QTextLayout>(body, messageFont());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    out.layout->setTextOption(option);
    if (withLinks) {
        // Link positions count UTF-16 units, as QTextLayout does, so they serve as format ranges
        // here and as cursor positions in linkAt() without conversion.
        out.links = ZVChatViewRules::linksInText(
            std::u16string_view(reinterpret_cast<const char16_t*>(body.utf16()), size_t(body.size())));
        // The range for the whole body comes first and the link ranges after it, so that blue and
        // underline go on top of the text colour.
        QList<QTextLayout::FormatRange> formats;
        QTextLayout::FormatRange all;
        all.start = 0;
        all.length = int(body.size());
        all.format.setForeground(color);
        formats << all;
        for (const auto& link : out.links) {
            QTextLayout::FormatRange range;
            range.start = int(link.location);
            range.length = int(link.length);
            range.format.setForeground(QColor(0, 122, 255));
            range.format.setFontUnderline(true);
            formats << range;
        }
        out.layout->setFormats(formats);
    }
    out.layout->beginLayout();
    double y = 0;
    // createLine() hands out the next line until the text is used up, then an invalid one. Each
    // line needs its width before its height is read, since the width decides what fits on it.
    for (;;) {
        QTextLine line = out.layout->createLine();
        if (!line.isValid())
            break;
        // A very narrow window can bring the width down to 0 or below; one pixel is the least a
        // line is given.
        line.setLineWidth(std::max(1.0, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    out.layout->endLayout();
    // Two lines of 15.3 make 30.6 and are reported as 31, so the fraction of the last line is not
    // cut off.
    out.height = std::ceil(y);
    return out;
}

// Where the message text starts inside a row of the given kind.
QPointF textOrigin(const QRect& row, bool first)
{
    return QPointF(row.left() + 30, row.top() + (first ? 36 : 10));
}

} // namespace

// A flat list that knows a count and no messages. The count moves between the begin and end calls
// that tell the list view about it, and row conversion in the view relies on this count, not on
// the controller's numberOfRows().
class ZVChatMessageModel final : public QAbstractListModel {
public:
    explicit ZVChatMessageModel(ZVChatDialogViewQt* owner)
        : QAbstractListModel(owner)
        , m_owner(owner)
    {
    }
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : m_count; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // Painting goes through the delegate, so the one role answered is the accessible text: the
        // row's items joined by spaces.
        if (!index.isValid() || role != Qt::AccessibleTextRole)
            return {};
        return m_owner->rowItems(m_owner->tableRowForViewRow(index.row())).join(QLatin1Char(' '));
    }
    void reset(int count)
    {
        beginResetModel();
        m_count = count;
        endResetModel();
    }
    // Table rows [t, t + n) appear: in view rows they sit above the table row below them.
    void insertTableRows(uint64_t t, int n)
    {
        // View row = count - 1 - table row. With 5 rows, inserting table rows 1 and 2 gives first
        // = 5 - 1 = 4 and last = 5; once the count is 7, table row 2 is view row 4 and table row 1
        // is view row 5. This has to be worked out with the old count, before m_count grows.
        const int first = m_count - int(t);
        beginInsertRows(QModelIndex(), first, first + n - 1);
        m_count += n;
        endInsertRows();
    }
    void changed(int viewRow) { emit dataChanged(index(viewRow), index(viewRow)); }
    int count() const { return m_count; }

private:
    ZVChatDialogViewQt* m_owner;
    int m_count = 0;
};

// Measures and paints rows from the controller's data. It stores nothing about a row, so a repaint
// is enough to show a changed status, fade or typing progress.
class ZVChatMessageDelegate final : public QStyledItemDelegate {
public:
    explicit ZVChatMessageDelegate(ZVChatDialogViewQt* owner)
        : QStyledItemDelegate(owner)
        , m_owner(owner)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        // Without a controller the model still has one row, set by reloadRows(), and it gets the
        // typing row's height.
        ZVChatDialogViewController* controller = m_owner->controller();
        if (controller == nullptr)
            return QSize(0, int(ZVChatViewRules::kTypingRowHeight));
        const double height = controller->rowHeight(m_owner->tableRowForViewRow(index.row()));
        // The height is rounded up so that a fractional row height does not cut the row's last
        // pixel.
        return QSize(int(m_owner->tableWidth()), int(std::ceil(height)));
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        ZVChatDialogViewController* controller = m_owner->controller();
        if (controller == nullptr)
            return;
        const uint64_t tableRow = m_owner->tableRowForViewRow(index.row());
        // Clip, opacity, pen and font are set per row. restore() undoes them, otherwise a fading
        // message would leave its opacity to the rows painted after it.
        painter->save();
        painter->setClipRect(option.rect);
        switch (controller->rowKind(tableRow)) {
        case ZVChatDialogViewController::kTypingRow:
            paintTyping(painter, option);
            break;
        case ZVChatDialogViewController::kDateRow:
            paintDate(painter, option, controller->rowObject(tableRow));
            break;
        case ZVChatDialogViewController::kFirstMessageRow:
        case ZVChatDialogViewController::kMessageRow:
            paintMessage(painter, option, tableRow);
            break;
        case ZVChatDialogViewController::kNoRow:
            break;
        }
        painter->restore();
    }

private:
    // The label fades and slides together: at progress 0.5 its alpha is 0.275 and it sits 19
    // pixels below its resting place, and at 1 it is in place. At 0 nothing is drawn, though the
    // row keeps its space.
    void paintTyping(QPainter* painter, const QStyleOptionViewItem& option) const
    {
        const double progress = m_owner->typingProgress();
        if (progress <= 0)
            return;
        QColor color = option.palette.color(QPalette::Text);
        color.setAlphaF(float(0.55 * progress));
        painter->setPen(color);
        painter->setFont(pointFont(10));
        const QRect r = option.rect.adjusted(19, 0, -20, 0).translated(0, int((1 - progress) * 38));
        painter->drawText(
            r, Qt::AlignLeft | Qt::AlignVCenter, NLocalizedQString("Typing...", "[Mac] Chat Window - typing label"));
    }

    void paintDate(QPainter* painter, const QStyleOptionViewItem& option, const NSmartPtr<NObject>& row) const
    {
        const QString text
            = QString::fromStdString(ZVChatViewRules::dateSeparatorText(queryInterfaceAs<NDate>(row.get())));
        const QFont font = pointFont(10);
        const int width = QFontMetrics(font).horizontalAdvance(text);
        const QRect r = option.rect;
        // Centres the text between two rules that stop 10 pixels short of it. In a row 400 wide
        // from x = 0, a text of 60 starts at 170, the left rule ends at 160 and the right one
        // starts at 240.
        const int left = r.left() + (r.width() - width) / 2;
        QColor rule = option.palette.color(QPalette::Text);
        rule.setAlphaF(0.1f);
        painter->setPen(rule);
        const int y = r.center().y();
        painter->drawLine(r.left(), y, left - 10, y);
        painter->drawLine(left + width + 10, y, r.right(), y);
        QColor color = option.palette.color(QPalette::Text);
        color.setAlphaF(0.3f);
        painter->setPen(color);
        painter->setFont(font);
        painter->drawText(QRect(left, r.top(), width + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
    }

    // Paints from the strings of rowItems(), by position: 1 sender, 3 time, 4 indicator, 5 error
    // icon, 6 red, 7 tint. A change of order there must be made here too. value() gives an empty
    // string past the end, so a short list simply leaves those parts out. The body is read from
    // the message itself.
    void paintMessage(QPainter* painter, const QStyleOptionViewItem& option, uint64_t tableRow) const
    {
        ZVChatDialogViewController* controller = m_owner->controller();
        NSmartPtr<NObject> object = controller->rowObject(tableRow);
        auto* message = queryInterfaceAs<NDictionary>(object.get());
        const bool first = controller->rowKind(tableRow) == ZVChatDialogViewController::kFirstMessageRow;
        const QStringList items = m_owner->rowItems(tableRow);
        const QRect r = option.rect;
        // Applies to everything drawn below, tint included, so a new row fades in as a whole.
        painter->setOpacity(m_owner->fadeOpacity(object.get()));
        const bool tint = items.value(7) == QLatin1String("1");
        if (tint) {
            QColor fill(240, 240, 241);
            fill.setAlphaF(m_owner->darkTheme() ? 0.3f : 1.0f);
            painter->fillRect(r, fill);
        }
        const bool red = items.value(6) == QLatin1String("1");
        const QColor textColor = red ? QColor(255, 59, 48) : option.palette.color(QPalette::Text);
        // The header is measured from the right edge: 16 margin, 30 for the time, a gap of 12, 10
        // for the status mark, a gap of 16, then the sender. In a row 400 wide from x = 0,
        // timeRight is 383, the time starts at 353, the mark at 331, and the sender runs from 20
        // for 295 pixels to 315.
        const int timeRight = r.right() - 16;
        const int timeTop = r.top() + (first ? 17 : 12);
        if (first) {
            QColor purple(175, 82, 222);
            purple.setAlphaF(0.8f);
            painter->setPen(purple);
            painter->setFont(pointFont(14));
            // The width is held at 0 or more, since in a narrow window the fixed parts alone
            // exceed the row.
            const QRect senderRect(
                r.left() + 20, r.top() + 12, std::max(0, timeRight - 30 - 12 - 10 - 16 - r.left() - 20), 20);
            painter->drawText(senderRect, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(painter->font()).elidedText(items.value(1), Qt::ElideLeft, senderRect.width()));
        }
        QColor tertiary = option.palette.color(QPalette::Text);
        tertiary.setAlphaF(0.3f);
        painter->setPen(tertiary);
        painter->setFont(pointFont(10));
        painter->drawText(QRect(timeRight - 30, timeTop, 30, 14), Qt::AlignRight | Qt::AlignTop, items.value(3));
        const QRect status(timeRight - 30 - 12 - 10, timeTop + 1, 10, 10);
        painter->setRenderHint(QPainter::Antialiasing, true);
        if (items.value(4) == QLatin1String("spinning")) {
            // The angle comes from the clock, so no state is kept per row: 4 ms a degree makes a
            // turn every 1440 ms. drawArc() counts in sixteenths of a degree, counter-clockwise
            // when positive, hence the factor 16 and the minus sign for a clockwise turn.
            const int angle = int((QDateTime::currentMSecsSinceEpoch() / 4) % 360);
            painter->setPen(QPen(tertiary, 1.5));
            painter->drawArc(status, -angle * 16, 270 * 16);
            // Each paint of a spinning mark asks for the next one, and the chain ends by itself
            // when no such row is painted any more. The viewport is the timer's context, so the
            // call is dropped if the viewport is gone by then.
            QTimer::singleShot(50, m_owner->tableView()->viewport(), qOverload<>(&QWidget::update));
        } else if (items.value(5) == QLatin1String("1")) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(QColor(255, 59, 48));
            painter->drawEllipse(status.adjusted(-1, -1, 1, 1));
            painter->setPen(Qt::white);
            painter->setFont(pointFont(7));
            painter->drawText(status, Qt::AlignCenter, QStringLiteral("!"));
        }
        NSmartPtr<NString> body = message != nullptr ? message->objectForKeyAs<NString>(NSTR("body")) : nullptr;
        if (body != nullptr) {
            // The same width and origin as in linkAt() and linkPoints(). If one of them changed
            // alone, clicks would miss the links as painted.
            const double width = ZVChatViewRules::textWidthForTableWidth(m_owner->tableWidth());
            LaidOutText text = layOut(qtext(body), width, textColor, true);
            text.layout->draw(painter, textOrigin(r, first));
        }
        // Keeps repainting about every 16 ms until the fade reaches 1; a row without a fade has
        // opacity 1 and asks for nothing.
        if (m_owner->fadeOpacity(object.get()) < 1.0)
            QTimer::singleShot(16, m_owner->tableView()->viewport(), qOverload<>(&QWidget::update));
    }

    ZVChatDialogViewQt* m_owner;
};

// ---- the table

ZVChatDialogTableView::ZVChatDialogTableView(ZVChatDialogViewQt* owner)
    : QListView(owner)
    , m_owner(owner)
{
    setObjectName(QStringLiteral("messageTable"));
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    // A click on the messages leaves the keyboard focus in the input.
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll bar's value must be in pixels: keepingBottomDistance() and distanceToTop()
    // compute with it as a distance.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setResizeMode(QListView::Adjust);
    // Without tracking, mouse moves arrive just while a button is held, and the hand cursor over
    // links would not appear.
    setMouseTracking(true);
    // The space above rows that do not fill the view looks like the rows' own background.
    QPalette colors = palette();
    colors.setColor(QPalette::Window, colors.color(QPalette::Base));
    setPalette(colors);
    setAutoFillBackground(true);
}

void ZVChatDialogTableView::layoutNow()
{
    // Does work when a layout is pending and returns at once otherwise, so callers can use it
    // freely before reading the scroll range.
    executeDelayedItemsLayout();
}

void ZVChatDialogTableView::keepingBottomDistance(const std::function<void()>& change)
{
    // Pending layout is finished first, so that the distance belongs to the state before CHANGE.
    // With maximum 500 and value 480 the distance is 20; if the change adds 60 pixels of rows, the
    // maximum becomes 560 and the value 540. Rows added above or below leave the distance to the
    // bottom as it was.
    layoutNow();
    QScrollBar* bar = verticalScrollBar();
    const int fromBottom = bar->maximum() - bar->value();
    change();
    layoutNow();
    bar->setValue(bar->maximum() - fromBottom);
}

void ZVChatDialogTableView::updateGeometries()
{
    QListView::updateGeometries();
    // Rows that do not fill the view sit at its bottom, above the input, as the newest end.
    const int available = viewport()->height() + m_topMargin;
    const int content = contentsSize().height();
    const int margin = std::max(0, available - content);
    // Setting the margins resizes the viewport, which brings control back here. The new margin is
    // stored before that call, so the nested pass finds it unchanged and the recursion ends.
    if (margin != m_topMargin) {
        m_topMargin = margin;
        setViewportMargins(0, margin, 0, 0);
    }
}

void ZVChatDialogTableView::mouseReleaseEvent(QMouseEvent* event)
{
    QListView::mouseReleaseEvent(event);
    const QString url = m_owner->linkAt(event->position().toPoint());
    if (!url.isEmpty())
        QDesktopServices::openUrl(QUrl(url));
}

void ZVChatDialogTableView::mouseMoveEvent(QMouseEvent* event)
{
    QListView::mouseMoveEvent(event);
    if (m_owner->linkAt(event->position().toPoint()).isEmpty())
        viewport()->unsetCursor();
    else
        viewport()->setCursor(Qt::PointingHandCursor);
}

void ZVChatDialogTableView::contextMenuEvent(QContextMenuEvent* event)
{
    // A null string stands for a place without a message body, such as a date row, and opens no
    // menu.
    const QString body = m_owner->bodyAt(event->pos());
    if (body.isNull())
        return;
    QMenu menu(this);
    QAction* copy = menu.addAction(NLocalizedQString("Copy", "[Desktop] Chat Window - message menu"));
    // exec() waits for the choice and returns null when the menu is dismissed. BODY is a copy
    // taken before, so the text copied is that of the row clicked even if rows move meanwhile.
    if (menu.exec(event->globalPos()) == copy)
        QGuiApplication::clipboard()->setText(body);
}

// ---- the input

ZVChatDialogTextView::ZVChatDialogTextView(QWidget* parent)
    : QTextEdit(parent)
{
    setObjectName(QStringLiteral("m_textView"));
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFont(pointFont(12));
    // With no document margin, the document height read in updateInputHeight() is that of the text
    // alone; the space above and below comes from the viewport margins.
    document()->setDocumentMargin(0);
    setViewportMargins(0, 13, 0, 13);
}

// Return, or Enter on the keypad, runs onLineBreak; with Shift it runs onNewline. Neither key
// reaches QTextEdit, even when no callback is set, so the key press itself adds no line to the
// text.
void ZVChatDialogTextView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Only Shift is looked at: Return with any other modifier sends too.
        if (event->modifiers() & Qt::ShiftModifier) {
            if (onNewline)
                onNewline();
        } else if (onLineBreak) {
            onLineBreak();
        }
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

// ---- the dialog view

ZVChatDialogViewQt::ZVChatDialogViewQt(QWidget* parent)
    : QWidget(parent)
    , m_tableView(new ZVChatDialogTableView(this))
    , m_model(new ZVChatMessageModel(this))
    , m_inputView(new QWidget(this))
    , m_textView(new ZVChatDialogTextView(m_inputView))
    , m_sendButton(new QToolButton(m_inputView))
    , m_placeholderLabel(new QLabel(this))
{
    setObjectName(QStringLiteral("dialogView"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    m_tableView->setModel(m_model);
    m_tableView->setItemDelegate(new ZVChatMessageDelegate(this));
    m_inputView->setObjectName(QStringLiteral("m_inputView"));
    m_sendButton->setObjectName(QStringLiteral("m_sendButton"));
    m_sendButton->setFocusPolicy(Qt::NoFocus);
    m_sendButton->setAutoRaise(true);
    m_sendButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_sendButton->setAccessibleName(NLocalizedQString("Send", "[Desktop] Chat Window - send button"));
    {
        // 40 device pixels at a ratio of 2 make an image of 20 by 20 units. The ratio is set
        // before the painter starts, so the arrow's coordinates are in those units.
        QPixmap image(40, 40);
        image.setDevicePixelRatio(2);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath arrow;
        arrow.moveTo(2, 3);
        arrow.lineTo(18, 10);
        arrow.lineTo(2, 17);
        arrow.lineTo(5, 10);
        arrow.closeSubpath();
        painter.fillPath(arrow, palette().color(QPalette::Highlight));
        m_sendButton->setIcon(QIcon(image));
        m_sendButton->setIconSize(QSize(20, 20));
    }
    m_placeholderLabel->setObjectName(QStringLiteral("m_placeholderLabel"));
    m_placeholderLabel->setAlignment(Qt::AlignCenter);
    m_placeholderLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_placeholderLabel->setFont(pointFont(13));
    {
        QPalette labelPalette = m_placeholderLabel->palette();
        QColor secondary = labelPalette.color(QPalette::WindowText);
        secondary.setAlphaF(0.55f);
        labelPalette.setColor(QPalette::WindowText, secondary);
        m_placeholderLabel->setPalette(labelPalette);
    }

    m_textView->onLineBreak = [this] {
        if (m_controller != nullptr)
            m_controller->insertLineBreakCommand();
    };
    m_textView->onNewline = [this] {
        if (m_controller != nullptr)
            m_controller->insertNewlineCommand();
    };
    // Runs for typed and for programmatic changes. The height must follow both, but the controller
    // hears just of those made outside setInputText(), which raises m_settingText around its
    // change.
    connect(m_textView, &QTextEdit::textChanged, this, [this] {
        updateInputHeight();
        if (!m_settingText && m_controller != nullptr)
            m_controller->textDidChange(NDate::currentTime());
    });
    connect(m_sendButton, &QToolButton::clicked, this, [this] {
        if (m_controller != nullptr)
            m_controller->send();
    });
    // Fires for scrolling by the user and also when the program moves the bar, as
    // keepingBottomDistance() does. VALUE is the distance to the top in pixels. Without an open
    // dialog there is no history to ask for.
    connect(m_tableView->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (m_controller != nullptr && m_controller->dialog() != nullptr)
            m_controller->requestHistoryIfContentIsNotEnough(value);
    });
    m_typingAnimation.setDuration(100);
    connect(&m_typingAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_typingProgress = value.toDouble();
        m_tableView->viewport()->update();
    });
    // Asked here once and then in changeEvent(); a query set later reaches an existing view with
    // its next palette, theme or style change.
    m_darkTheme = isDarkTheme();
    showSelectChatPlaceholder();
    updateInputHeight();
}

void ZVChatDialogViewQt::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange
        || event->type() == QEvent::ThemeChange || event->type() == QEvent::StyleChange)
        m_darkTheme = isDarkTheme();
}

ZVChatDialogViewQt::~ZVChatDialogViewQt() = default;

void ZVChatDialogViewQt::setDarkThemeQuery(bool (*query)())
{
    g_darkThemeQuery = query;
}

bool ZVChatDialogViewQt::isDarkTheme()
{
    // A query that has been set decides alone. Otherwise a window colour with lightness under 128,
    // on a scale of 0 to 255, counts as dark, and without an application object the answer is
    // false.
    if (g_darkThemeQuery != nullptr)
        return g_darkThemeQuery();
    return qGuiApp != nullptr && QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

int ZVChatDialogViewQt::inputHeight() const
{
    return m_textView->height();
}

// Sizes the input to its wrapped text: the document is given the viewport's width, its height is
// read, and ZVChatViewRules turns that into the input's height.
void ZVChatDialogViewQt::updateInputHeight()
{
    m_textView->document()->setTextWidth(std::max(1, m_textView->viewport()->width()));
    const double used = m_textView->document()->size().height();
    const int height = int(std::ceil(ZVChatViewRules::inputHeightForTextHeight(used)));
    if (m_textView->height() != height) {
        m_textView->setFixedHeight(height);
        // The view's own size has not changed, so Qt would send it no resize event. Its handler is
        // called directly to move the input up or down and give the table the rest; it reads the
        // text view's height, which therefore has to be set first.
        QResizeEvent event(size(), size());
        resizeEvent(&event);
    }
}

void ZVChatDialogViewQt::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int width = this->width();
    const int textHeight = m_textView->height();
    const int sendWidth = 24;
    const int inputHeight = textHeight + 1;
    // isHidden() tells whether the input was hidden on purpose. isVisible() would also be false
    // while the window itself is not yet shown, and the table would be laid out over the input's
    // space.
    const bool inputShown = !m_inputView->isHidden();
    m_inputView->setGeometry(0, height() - inputHeight, width, inputHeight);
    // For a width of 400 the text gets 400 - 20 - 16 - 24 - 16 = 324 pixels, from 20 to 344, and
    // the button stands from 360 to 384.
    m_textView->setGeometry(20, 1, std::max(0, width - 20 - 16 - sendWidth - 16), textHeight);
    m_sendButton->setGeometry(width - 16 - sendWidth, 1 + (textHeight - sendWidth) / 2, sendWidth, sendWidth);
    // For a height of 600 and a text height of 46, the input takes 47 pixels from y = 553, and the
    // table fills the 552 from y = 1 down to it.
    m_tableView->setGeometry(0, 1, width, std::max(0, height() - 1 - (inputShown ? inputHeight : 0)));
    m_placeholderLabel->setGeometry(0, 0, width, height());
}

void ZVChatDialogViewQt::placeholder(const QString& text)
{
    m_tableView->hide();
    m_inputView->hide();
    m_placeholderLabel->setText(text);
    m_placeholderLabel->show();
    update();
}

void ZVChatDialogViewQt::showDialog()
{
    m_placeholderLabel->hide();
    m_tableView->show();
    m_inputView->show();
    // The table's height depends on whether the input is shown, so the geometry is computed again
    // after both are made visible.
    QResizeEvent event(size(), size());
    resizeEvent(&event);
    update();
    m_textView->setFocus();
}

void ZVChatDialogViewQt::showSelectChatPlaceholder()
{
    placeholder(selectChatText());
}
void ZVChatDialogViewQt::showNotLoggedInPlaceholder()
{
    placeholder(notLoggedInText());
}

// Starts over with the controller's rows. Cached heights and fades are keyed by object addresses
// from the old rows, so they are dropped before the model is reset. Without a controller one row
// is left.
void ZVChatDialogViewQt::reloadRows()
{
    m_heights.clear();
    m_fades.clear();
    m_model->reset(m_controller != nullptr ? int(m_controller->numberOfRows()) : 1);
    // The newest message shown: the table's rows run from the newest, under the typing row.
    const uint64_t rows = m_controller != nullptr ? m_controller->numberOfRows() : 0;
    // Rows without a message, such as the typing and date rows, are passed over until the first
    // message is logged.
    for (uint64_t row = 0; row < rows; ++row) {
        if (logMessageRow("newest row", row))
            break;
    }
}

// Which message a row shows, by id and sender: the text stays out of the log. False for a row without one.
bool ZVChatDialogViewQt::logMessageRow(const char* what, uint64_t row) const
{
    NSmartPtr<NObject> object = m_controller != nullptr ? m_controller->rowObject(row) : nullptr;
    auto* message = queryInterfaceAs<NDictionary>(object.get());
    if (message == nullptr)
        return false;
    NSmartPtr<NNumber> uid = message->objectForKeyAs<NNumber>(NSTR("uid"));
    NSmartPtr<NNumber> status = message->objectForKeyAs<NNumber>(NSTR("status"));
    NSmartPtr<NString> from = message->objectForKeyAs<NString>(NSTR("from"));
    // Missing fields are logged as -1 or a dash, so that an incomplete message still leaves a
    // line.
    NLog("ChatDialogView", nullptr, kNLogDebug, "%s %d: uid %lld from %s, status %d.", what, int(row),
        uid != nullptr ? (long long)uid->int64Value() : -1LL, from != nullptr ? from->UTF8String() : "-",
        status != nullptr ? int(status->int64Value()) : -1);
    return true;
}

// TABLERows are indices after the insertion, in ascending order, and the controller has to hold
// the new rows already, since they are measured in here.
void ZVChatDialogViewQt::insertRows(const std::vector<uint64_t>& tableRows, bool animated)
{
    m_tableView->keepingBottomDistance([&] {
        // Neighbouring indices go to the model as one run: 1, 2, 5 become the run 1 to 2 and then
        // row 5. Going upward matters, because each run is placed by the count that the earlier
        // ones have left.
        for (size_t i = 0; i < tableRows.size();) {
            size_t end = i + 1;
            while (end < tableRows.size() && tableRows[end] == tableRows[end - 1] + 1)
                ++end;
            m_model->insertTableRows(tableRows[i], int(end - i));
            i = end;
        }
    });
    for (uint64_t row : tableRows)
        logMessageRow("message row", row);
    if (!animated || m_controller == nullptr)
        return;
    for (uint64_t row : tableRows) {
        NSmartPtr<NObject> object = m_controller->rowObject(row);
        // The fade belongs to the row's object, not its index, so it stays with the message when
        // later insertions shift the rows.
        if (object != nullptr)
            m_fades[object.get()].start();
    }
    m_tableView->viewport()->update();
}

double ZVChatDialogViewQt::fadeOpacity(const NObject* row) const
{
    auto found = m_fades.constFind(row);
    if (found == m_fades.constEnd())
        return 1.0;
    // 100 ms after the start gives 0.1 / 0.25 = 0.4. From 250 ms on the result is held at 1, so a
    // finished entry can stay in the table until the next reload.
    return std::min(1.0, double(found->elapsed()) / 1000.0 / kFadeSeconds);
}

void ZVChatDialogViewQt::refreshRow(uint64_t tableRow)
{
    m_model->changed(viewRowForTableRow(tableRow));
}

void ZVChatDialogViewQt::rowHeightsChanged()
{
    // Every row's height is asked again at the new width, without animation.
    m_tableView->relayout();
}

void ZVChatDialogViewQt::scrollToNewest()
{
    // Pending rows are laid out first, otherwise the scroll would end at the old bottom. The
    // bottom is table row 0, the typing row.
    m_tableView->layoutNow();
    m_tableView->scrollToBottom();
}

void ZVChatDialogViewQt::setTyping(bool typing)
{
    if (typing == m_typing)
        return;
    m_typing = typing;
    m_typingAnimation.stop();
    // Starts from the progress reached so far, so a change in the middle of an animation turns it
    // round without a jump.
    m_typingAnimation.setStartValue(m_typingProgress);
    m_typingAnimation.setEndValue(typing ? 1.0 : 0.0);
    m_typingAnimation.start();
}

std::u16string ZVChatDialogViewQt::inputText() const
{
    const QString text = m_textView->toPlainText();
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
}

void ZVChatDialogViewQt::setInputText(const std::u16string& text)
{
    // A change by program is no typing.
    m_settingText = true;
    m_textView->setPlainText(QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size())));
    m_settingText = false;
}

void ZVChatDialogViewQt::insertNewlineInInput()
{
    // Replaces a selection, if there is one. m_settingText is not raised, so the controller is
    // told of this change as of typing.
    m_textView->textCursor().insertText(QStringLiteral("\n"));
    m_textView->ensureCursorVisible();
}

double ZVChatDialogViewQt::tableWidth() const
{
    // The width without the scroll bar whether or not it shows: its coming and going during a layout would
    // otherwise change every row's height twice.
    return std::max(0, m_tableView->width() - m_tableView->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
}

double ZVChatDialogViewQt::distanceToTop()
{
    // Laid out first, so that rows just added count in the distance. It is 0 when the rows do not
    // fill the view.
    m_tableView->layoutNow();
    return m_tableView->verticalScrollBar()->value();
}

// Keeps one height per body object, for the width asked last; another width replaces it. The
// comparison is by address and width, not by text. The key is made on first use with width -1 and
// no body, so a new entry is measured before it is returned.
double ZVChatDialogViewQt::textHeight(const NString* body, double width) const
{
    if (body == nullptr)
        return 0;
    CachedHeight& cached = m_heights[body];
    if (cached.body.get() == body && cached.width == width)
        return cached.height;
    cached.body = const_cast<NString*>(body);
    cached.width = width;
    cached.height = layOut(qtext(body), width, QColor(), false).height;
    return cached.height;
}

uint64_t ZVChatDialogViewQt::tableRowForViewRow(int viewRow) const
{
    const int count = m_model->count();
    // With 5 rows, view row 4 is table row 0 and view row 0 is table row 4. A view row outside the
    // list gives 0, the typing row.
    return viewRow >= 0 && viewRow < count ? uint64_t(count - 1 - viewRow) : 0;
}

int ZVChatDialogViewQt::viewRowForTableRow(uint64_t tableRow) const
{
    // The reverse conversion, without a range check: with 5 rows, table row 5 gives -1, for which
    // the model's index() is invalid.
    return m_model->count() - 1 - int(tableRow);
}

QStringList ZVChatDialogViewQt::rowItems(uint64_t tableRow) const
{
    if (m_controller == nullptr)
        return {};
    const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    switch (m_controller->rowKind(tableRow)) {
    case ZVChatDialogViewController::kTypingRow:
        return { QStringLiteral("typing"),
            m_typing ? NLocalizedQString("Typing...", "[Mac] Chat Window - typing label") : QString() };
    case ZVChatDialogViewController::kDateRow:
        return { QStringLiteral("date"),
            QString::fromStdString(
                ZVChatViewRules::dateSeparatorText(queryInterfaceAs<NDate>(m_controller->rowObject(tableRow).get()))) };
    case ZVChatDialogViewController::kNoRow:
        return {};
    case ZVChatDialogViewController::kFirstMessageRow:
    case ZVChatDialogViewController::kMessageRow:
        break;
    }
    NSmartPtr<NObject> object = m_controller->rowObject(tableRow);
    auto* message = queryInterfaceAs<NDictionary>(object.get());
    const bool first = m_controller->rowKind(tableRow) == ZVChatDialogViewController::kFirstMessageRow;
    QString sender;
    // Just the first message of a group carries a sender. One's own message shows "You" even if a
    // username is known; otherwise the username is taken, and the raw "from" value when that is
    // missing or empty.
    if (first) {
        NSmartPtr<NString> name = m_controller->usernameForMessage(message);
        NSmartPtr<NString> from = message->objectForKeyAs<NString>(NSTR("from"));
        if (m_controller->isOwnMessage(message))
            sender = NLocalizedQString("You", "[Mac] Chat - message from label");
        else if (name != nullptr && name->length() > 0)
            sender = qtext(name);
        else if (from != nullptr)
            sender = qtext(from);
    }
    const ZVChatViewRules::CellState state
        = ZVChatViewRules::cellStateForStatus(message->objectForKeyAs<NNumber>(NSTR("status")).get());
    NSmartPtr<NString> body = message->objectForKeyAs<NString>(NSTR("body"));
    NSmartPtr<NDate> ts = message->objectForKeyAs<NDate>(NSTR("ts"));
    // paintMessage() reads these by position, and flags are the strings "1" and "0". An unset
    // errorIcon counts as off.
    return { first ? QStringLiteral("first") : QStringLiteral("message"), sender, qtext(body),
        QString::fromStdString(ZVChatViewRules::timeText(ts)),
        QString::fromUtf8(ZVChatViewRules::indicatorName(state.indicator)), flag(state.errorIcon.value_or(false)),
        flag(state.red), flag(state.tint) };
}

// Lays the body out again as it was painted and looks for the character under POINT. The typing,
// date and empty rows are ruled out first, since they have no text to hit.
QString ZVChatDialogViewQt::linkAt(const QPoint& point) const
{
    const QModelIndex index = m_tableView->indexAt(point);
    if (!index.isValid() || m_controller == nullptr)
        return {};
    const uint64_t tableRow = tableRowForViewRow(index.row());
    const auto kind = m_controller->rowKind(tableRow);
    if (kind != ZVChatDialogViewController::kFirstMessageRow && kind != ZVChatDialogViewController::kMessageRow)
        return {};
    auto* message = queryInterfaceAs<NDictionary>(m_controller->rowObject(tableRow).get());
    NSmartPtr<NString> body = message != nullptr ? message->objectForKeyAs<NString>(NSTR("body")) : nullptr;
    if (body == nullptr)
        return {};
    const QRect rect = m_tableView->visualRect(index);
    LaidOutText text = layOut(qtext(body), ZVChatViewRules::textWidthForTableWidth(tableWidth()), QColor(), true);
    // visualRect() and POINT are both in viewport coordinates, so subtracting the text's origin
    // gives a place within the layout.
    const QPointF local = QPointF(point) - textOrigin(rect, kind == ZVChatDialogViewController::kFirstMessageRow);
    for (int i = 0; i < text.layout->lineCount(); ++i) {
        QTextLine line = text.layout->lineAt(i);
        // The blank space right of a line's text is refused. xToCursor() would otherwise pick the
        // nearest character, and a click far beside a link at the line's end would open it.
        if (local.y() < line.y() || local.y() >= line.y() + line.height() || local.x() < 0
            || local.x() > line.naturalTextWidth())
            continue;
        const size_t position = size_t(line.xToCursor(local.x(), QTextLine::CursorOnCharacter));
        for (const auto& link : text.links) {
            // The end is exclusive: a link at 5 with length 4 covers positions 5 to 8.
            if (position >= link.location && position < link.location + link.length)
                return QString::fromStdString(link.url);
        }
    }
    return {};
}

// The counterpart of linkAt(), with the same layout and origin: it goes from a link to a point,
// where linkAt() goes from a point to a link.
QList<QPair<QString, QPoint>> ZVChatDialogViewQt::linkPoints(uint64_t tableRow) const
{
    QList<QPair<QString, QPoint>> out;
    if (m_controller == nullptr)
        return out;
    const auto kind = m_controller->rowKind(tableRow);
    if (kind != ZVChatDialogViewController::kFirstMessageRow && kind != ZVChatDialogViewController::kMessageRow)
        return out;
    auto* message = queryInterfaceAs<NDictionary>(m_controller->rowObject(tableRow).get());
    NSmartPtr<NString> body = message != nullptr ? message->objectForKeyAs<NString>(NSTR("body")) : nullptr;
    if (body == nullptr)
        return out;
    const QRect rect = m_tableView->visualRect(m_model->index(viewRowForTableRow(tableRow)));
    LaidOutText text = layOut(qtext(body), ZVChatViewRules::textWidthForTableWidth(tableWidth()), QColor(), true);
    const QPointF origin = textOrigin(rect, kind == ZVChatDialogViewController::kFirstMessageRow);
    for (const auto& link : text.links) {
        // The middle of the link's second character, on the line that holds it.
        const int position = int(link.location) + (link.length > 1 ? 1 : 0);
        QTextLine line = text.layout->lineForTextPosition(position);
        if (!line.isValid())
            continue;
        // Halfway between the character's two edges, so that rounding to whole pixels keeps the
        // point inside it. For a link at 5 with length 10 that is the middle between cursor
        // positions 6 and 7.
        const double x = (line.cursorToX(position) + line.cursorToX(position + 1)) / 2;
        out.append({ QString::fromStdString(link.url), (origin + QPointF(x, line.y() + line.height() / 2)).toPoint() });
    }
    return out;
}

QString ZVChatDialogViewQt::bodyAt(const QPoint& point) const
{
    const QModelIndex index = m_tableView->indexAt(point);
    if (!index.isValid() || m_controller == nullptr)
        return {};
    // Date rows hold an NDate, not a dictionary, so they end up with the null string that
    // contextMenuEvent() tests for.
    auto* message = queryInterfaceAs<NDictionary>(m_controller->rowObject(tableRowForViewRow(index.row())).get());
    NSmartPtr<NString> body = message != nullptr ? message->objectForKeyAs<NString>(NSTR("body")) : nullptr;
    return body != nullptr ? qtext(body) : QString();
}
