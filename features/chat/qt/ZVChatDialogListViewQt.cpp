/*
 * Shows the controller's dialogs in a Qt list view and reports the user's selection back to the
 * controller. reloadData makes the model take a fresh snapshot of the rows and subscribe to each
 * dialog, whose later events repaint just its own row. The cell delegate paints straight from the
 * dialog object, not from model roles. A flag separates selection changes made by code from those
 * made by the user, so that only the latter reach the controller.
 */
#include "features/chat/qt/ZVChatDialogListViewQt.h"

#include <QAbstractListModel>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <vector>

#include "CvShared/core/NLogger.h"
#include "features/chat/ZVChatViewRules.h"
#include "ui-platform/CvQtBridge.h"

namespace {

QString qtext(const NString* text)
{
    return QStringFromNString(text);
}

QFont sizedFont(qreal points, bool bold = false)
{
    // The fractional part of the size is cut off, as pixel sizes are whole numbers.
    QFont font;
    // The layout's sizes are in device-independent pixels, the fonts with them.
    font.setPixelSize(int(points));
    font.setBold(bold);
    return font;
}

} // namespace

// The rows are the controller's dialogs; every listed dialog's own events repaint its row.
class ZVChatDialogListModel final : public QAbstractListModel {
public:
    explicit ZVChatDialogListModel(QObject* parent)
        : QAbstractListModel(parent)
    {
    }
    // Dialogs can outlive the model, so their signals must not keep it as a target.
    ~ZVChatDialogListModel() override { unwatch(); }

    void setController(ZVChatDialogListController* controller) { m_controller = controller; }

    // Replaces the whole snapshot between the begin and end of a model reset, so the view drops
    // its old indexes. Old subscriptions go first; otherwise a dialog that stays listed would be
    // subscribed twice. With no controller the list becomes empty.
    void reload()
    {
        beginResetModel();
        unwatch();
        const uint64_t count = m_controller != nullptr ? m_controller->numberOfRows() : 0;
        for (uint64_t i = 0; i < count; ++i) {
            ZVChatDialog* dialog = m_controller->dialogAtRow(i);
            // The model holds a reference of its own, so a row stays valid for painting until the
            // next reload even if the chat drops the dialog.
            m_dialogs.emplace_back(dialog);
            dialog->unreadCountChanged.add(this, &ZVChatDialogListModel::unreadChanged);
            dialog->typingChanged.add(this, &ZVChatDialogListModel::typingChanged);
            dialog->onlineStatusChanged.add(this, &ZVChatDialogListModel::onlineChanged);
        }
        endResetModel();
    }

    ZVChatDialog* dialogAt(int row) const
    {
        // Null for a row outside the snapshot, including the -1 of an invalid index; callers test
        // for it.
        return row >= 0 && size_t(row) < m_dialogs.size() ? m_dialogs[size_t(row)].get() : nullptr;
    }

    // A flat list: a valid parent is a row, and rows have no children.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(m_dialogs.size()); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        ZVChatDialog* dialog = dialogAt(index.row());
        if (dialog == nullptr)
            return {};
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return qtext(dialog->title());
        if (role == Qt::SizeHintRole)
            return QSize(0, int(ZVChatDialogListController::kRowHeight));
        return {};
    }

private:
    // Targets are removed before the vector is cleared, because clearing may release the last
    // reference to a dialog.
    void unwatch()
    {
        for (auto& dialog : m_dialogs) {
            dialog->unreadCountChanged.removeTarget(this);
            dialog->typingChanged.removeTarget(this);
            dialog->onlineStatusChanged.removeTarget(this);
        }
        m_dialogs.clear();
    }
    // Finds the row by pointer and goes through the whole list, so a dialog listed more than once
    // has each of its rows repainted. An unlisted dialog changes nothing.
    void changed(ZVChatDialog* dialog)
    {
        for (size_t i = 0; i < m_dialogs.size(); ++i) {
            if (m_dialogs[i].get() == dialog)
                emit dataChanged(index(int(i)), index(int(i)));
        }
    }
    // The count is used for the log only; the repaint reads it again from the dialog.
    void unreadChanged(ZVChatDialog* dialog, uint64_t count)
    {
        NLog("ChatWindow", nullptr, kNLogDebug, "dialog %N badge: [%s].", dialog->chatUID(),
            ZVChatViewRules::unreadBadge(count).c_str());
        changed(dialog);
    }
    void typingChanged(ZVChatDialog* dialog, bool) { changed(dialog); }
    void onlineChanged(ZVChatDialog* dialog) { changed(dialog); }

    // Not owned; read only during reload.
    ZVChatDialogListController* m_controller = nullptr;
    std::vector<NSmartPtr<ZVChatDialog>> m_dialogs;
};

namespace {

// One row: online mark 13 points in, the title 12 after it, the typing icon 8 after the title, the badge
// at the right; lines centred as the cell's rules place them.
class DialogCellDelegate final : public QStyledItemDelegate {
public:
    DialogCellDelegate(ZVChatDialogListModel* model, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_model(model)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return QSize(ZVChatViewRules::kDialogListWidth, int(ZVChatDialogListController::kRowHeight));
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        ZVChatDialog* dialog = m_model->dialogAt(index.row());
        if (dialog == nullptr)
            return;
        // Paired with the restore at the end, so the pen, brush, font and antialiasing set here
        // don't leak into the next row.
        painter->save();
        const QRect r = option.rect;
        const QPalette& palette = option.palette;
        const bool selected = option.state & QStyle::State_Selected;
        painter->fillRect(
            r, selected ? palette.color(QPalette::Highlight).lighter(160) : palette.color(QPalette::Base));
        QColor separator = palette.color(QPalette::Text);
        separator.setAlphaF(0.1f);
        painter->setPen(separator);
        // Drawn before antialiasing is turned on, which keeps the one-pixel line sharp.
        painter->drawLine(r.left() + 1, r.bottom(), r.right() - 1, r.bottom());

        painter->setRenderHint(QPainter::Antialiasing, true);
        const int markSize = 8;
        // In a 70-high row at the origin the centre is y 34, so the mark covers x 13 to 20 and
        // starts at y 30.
        const QRect mark(r.left() + 13, r.center().y() - markSize / 2, markSize, markSize);
        painter->setPen(Qt::NoPen);
        painter->setBrush(dialog->isOnline() ? QColor(52, 199, 89) : QColor(174, 174, 178));
        painter->drawEllipse(mark);

        const ZVChatViewRules::DialogLines lines
            = ZVChatViewRules::dialogLines(dialog->subtitle(), dialog->statusSubtitle(), dialog->isOnline());
        // An empty badge text means no pill, and the space for it goes to the text.
        const QString badge = QString::fromStdString(ZVChatViewRules::unreadBadge(dialog->unreadCount()));
        const QFont badgeFont = sizedFont(10, true);
        // Six units of padding on each side, and never narrower than 15: a text 6 wide gives 18.
        const int badgeWidth
            = badge.isEmpty() ? 0 : std::max(15, QFontMetrics(badgeFont).horizontalAdvance(badge) + 12);
        // QRect's right() is the last pixel inside, hence the +1: the mark ends at 20, so text
        // starts at 33.
        const int textLeft = mark.right() + 1 + 12;
        // In a row 200 wide, right() is 199; a badge 18 wide leaves 199 - 8 - 18 - 8 = 165 for the
        // text edge, and no badge leaves 191.
        const int rightEdge = r.right() - 8 - badgeWidth - (badge.isEmpty() ? 0 : 8);
        const bool typing = dialog->isTyping();
        // Reserves an 8 gap and 11 for the dots while typing, so with an edge of 165 the title
        // must end by 146. Only the title gives way; the lower lines keep the full width.
        const int titleRight = rightEdge - (typing ? 8 + 11 : 0);

        const QFont titleFont = sizedFont(14);
        const QFont lineFont = sizedFont(12);
        const int titleHeight = QFontMetrics(titleFont).height();
        const int lineHeight = QFontMetrics(lineFont).height();
        // Starting point for a title alone, centred in the row; the branches below move it when
        // more lines show.
        int titleTop = r.center().y() - titleHeight / 2;
        int secondTop = 0, thirdTop = 0;
        // Two lines: in a 70-high row at y 0, bottom() is 69, so with a line height of 15 the
        // title starts at 16 and the second line at 69 - 19 - 15 = 35.
        if (lines.secondVisible && !lines.thirdVisible) {
            titleTop = r.top() + 16;
            secondTop = r.bottom() - 19 - lineHeight;
        } else if (lines.secondVisible) {
            // Three lines: the title moves up to 9, the second line follows directly below it, and
            // the third is placed from the bottom, at 69 - 9 - 15 = 45 for the same line height.
            titleTop = r.top() + 9;
            secondTop = titleTop + titleHeight;
            thirdTop = r.bottom() - 9 - lineHeight;
        }
        const QString title = qtext(dialog->title());
        painter->setFont(titleFont);
        painter->setPen(palette.color(QPalette::Text));
        // In a very narrow row the text edge can fall left of the text start, so the width for
        // eliding is held at zero or more.
        const QString shownTitle
            = QFontMetrics(titleFont).elidedText(title, Qt::ElideRight, std::max(0, titleRight - textLeft));
        painter->drawText(QRect(textLeft, titleTop, titleRight - textLeft, titleHeight), Qt::AlignLeft, shownTitle);
        QColor secondary = palette.color(QPalette::Text);
        secondary.setAlphaF(0.55f);
        painter->setFont(lineFont);
        painter->setPen(secondary);
        // Shared by the second and third lines, which are elided at rightEdge and so don't shift
        // when typing starts or stops.
        const auto drawLine = [&](const std::string& text, int top) {
            const QString shown = QFontMetrics(lineFont).elidedText(
                QString::fromStdString(text), Qt::ElideRight, std::max(0, rightEdge - textLeft));
            painter->drawText(QRect(textLeft, top, rightEdge - textLeft, lineHeight), Qt::AlignLeft, shown);
        };
        if (lines.secondVisible)
            drawLine(lines.second, secondTop);
        if (lines.thirdVisible)
            drawLine(lines.third, thirdTop);
        if (typing) {
            // Three dots, their centre 2 points below the title's.
            const int width = std::min(QFontMetrics(titleFont).horizontalAdvance(shownTitle), titleRight - textLeft);
            // Follows the title as shown after eliding, so the dots sit right behind a short title
            // and still fit behind a cut one.
            const int x = textLeft + width + 8;
            const int y = titleTop + titleHeight / 2 + 2;
            painter->setPen(Qt::NoPen);
            painter->setBrush(secondary);
            // Centres lie at 1.5, 5.5 and 9.5 from x with radius 1.4, so the dots span about 0.1
            // to 10.9 and fit the 11 reserved above.
            for (int dot = 0; dot < 3; ++dot)
                painter->drawEllipse(QPointF(x + 1.5 + dot * 4, y), 1.4, 1.4);
        }
        if (!badge.isEmpty()) {
            const int height = QFontMetrics(badgeFont).height() + 2;
            const QRect pill(r.right() - 8 - badgeWidth, r.center().y() - height / 2, badgeWidth, height - 2);
            QPainterPath path;
            // A radius of half the height makes the ends full half circles.
            path.addRoundedRect(pill, pill.height() / 2.0, pill.height() / 2.0);
            QColor fill = palette.color(QPalette::Text);
            fill.setAlphaF(0.3f);
            painter->fillPath(path, fill);
            painter->setFont(badgeFont);
            painter->setPen(palette.color(QPalette::Base));
            painter->drawText(pill, Qt::AlignCenter, badge);
        }
        painter->restore();
    }

private:
    ZVChatDialogListModel* m_model;
};

} // namespace

ZVChatDialogListViewQt::ZVChatDialogListViewQt(QWidget* parent)
    : QListView(parent)
    , m_model(new ZVChatDialogListModel(this))
{
    setObjectName(QStringLiteral("dialogList"));
    setModel(m_model);
    // The view doesn't take ownership of a delegate, so the parent given here is what deletes it.
    setItemDelegate(new DialogCellDelegate(m_model, this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Every row has the same size hint, which lets Qt measure one item instead of all.
    setUniformItemSizes(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Clicking a row selects it without taking keyboard focus from another widget.
    setFocusPolicy(Qt::NoFocus);
    // Must come after setModel, which gives the view a new selection model; a connection made
    // earlier would listen to the old one.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
        [this](const QItemSelection&, const QItemSelection&) { selectionDidChange(); });
}

ZVChatDialogListViewQt::~ZVChatDialogListViewQt() = default;

// Only stores the pointer here and in the model; the rows appear with the next reloadData.
void ZVChatDialogListViewQt::setController(ZVChatDialogListController* controller)
{
    m_controller = controller;
    m_model->setController(controller);
}

void ZVChatDialogListViewQt::reloadData()
{
    // Clearing the selection can emit selectionChanged; the flag keeps the controller from taking
    // that for the user's choice. No row is selected afterwards, so a selection that should
    // survive has to be set again through setSelectedRow.
    m_settingSelection = true;
    m_model->reload();
    selectionModel()->clearSelection();
    m_settingSelection = false;
    QStringList rows;
    for (int i = 0; i < m_model->rowCount(QModelIndex()); ++i)
        rows << rowDescription(i);
    NLog("ChatWindow", nullptr, kNLogDebug, "dialogs listed: %d [%s].", int(rows.size()),
        rows.join(QStringLiteral("; ")).toUtf8().constData());
}

int64_t ZVChatDialogListViewQt::selectedRow() const
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    // -1 stands for no selection, and setSelectedRow accepts it back as a request to clear.
    return rows.isEmpty() ? -1 : rows.first().row();
}

void ZVChatDialogListViewQt::setSelectedRow(int64_t row, bool scrollToVisible)
{
    m_settingSelection = true;
    // With three rows, 0 to 2 select, while -1 and 3 clear the selection.
    if (row < 0 || row >= m_model->rowCount(QModelIndex())) {
        selectionModel()->clearSelection();
    } else {
        const QModelIndex index = m_model->index(int(row));
        selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
        // Moves the current item along with the selection; NoUpdate leaves the selection just made
        // as it is.
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        if (scrollToVisible)
            scrollTo(index);
    }
    m_settingSelection = false;
}

void ZVChatDialogListViewQt::selectionDidChange()
{
    // Passes on changes that came from the user, and only once a controller is set. If the change
    // left nothing selected, the controller receives -1.
    if (m_settingSelection || m_controller == nullptr)
        return;
    m_controller->tableSelectionDidChange(selectedRow());
}

QStringList ZVChatDialogListViewQt::titles() const
{
    QStringList out;
    // Read through the model's display role, so the result is what the view's own data gives and
    // not a second lookup in the controller.
    for (int i = 0; i < m_model->rowCount(QModelIndex()); ++i)
        out << m_model->data(m_model->index(i), Qt::DisplayRole).toString();
    return out;
}

QString ZVChatDialogListViewQt::rowDescription(int row) const
{
    ZVChatDialog* dialog = m_model->dialogAt(row);
    if (dialog == nullptr)
        return {};
    // Uses the same rules as the painting, so the text names the lines the row shows.
    const ZVChatViewRules::DialogLines lines
        = ZVChatViewRules::dialogLines(dialog->subtitle(), dialog->statusSubtitle(), dialog->isOnline());
    // The single arg call fills all six places in one pass, so a title that itself contains %2 is
    // not expanded. A title T with both lines hidden, no badge text and an offline, idle dialog
    // gives "T |  |  | badge= typing=0 online=0".
    return QStringLiteral("%1 | %2 | %3 | badge=%4 typing=%5 online=%6")
        .arg(qtext(dialog->title()), lines.secondVisible ? QString::fromStdString(lines.second) : QString(),
            lines.thirdVisible ? QString::fromStdString(lines.third) : QString(),
            QString::fromStdString(ZVChatViewRules::unreadBadge(dialog->unreadCount())),
            QString::number(int(dialog->isTyping())), QString::number(int(dialog->isOnline())));
}
