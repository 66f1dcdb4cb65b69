/*
 * Shows the computers as a table, as list rows or as a grid of tiles, all fed from the one row
 * vector m_cellData through one model and one shared selection model, with an actions pane beside
 * them. Changes in the server list are gathered into one queued reload, which chooses between
 * placeholder and rows, rebuilds the rows, resets the model and puts the selection back. A
 * selection made by the user goes to serverSelectionChangedTo, which marks the rows and rebuilds
 * the actions; reloadSelection carries the marks back to the views, with m_applyingSelection set
 * so that this is not taken for a click. Column widths use m_applyingColumns in the same way, and
 * are neither fitted nor stored until a resize has marked the table as laid out. After cleanup the
 * controller pointer is null and reloads no longer run.
 */
#include "app/serverlistui/qt/ZVServerListViewController.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDrag>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NFileStorage.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/platform/NAppSettingsByName.h"
#include "app/actions/ServerActions.h"
#include "app/actions/ZVServerAction.h"
#include "app/dispatcher/ZVDispatcher.h"
#include "app/mainwindow/ZVMainWindowControllerCore.h"
#include "app/preferences/ZVAppSettingsController.h"
#include "app/serverlistui/ZVServerListCells.h"
#include "app/serverlistui/ZVServersPayload.h"
#include "app/serverlistui/qt/ZVActionsPane.h"
#include "app/serverlistui/qt/ZVServersPlaceholderView.h"
#include "cloud/gateway/ZVGSConnection.h"
#include "serverlist/list/ZVNetScannerStored.h"
#include "serverlist/list/ZVServerList.h"
#include "serverlist/list/ZVServerListView.h"
#include "serverlist/storage/ZVServerStorage.h"
#include "settings/RFBServerSettings.h"
#include "settings/ZVCloudSettings.h"
#include "settings/ZVCommonSettings.h"
#include "settings/ZVServerInfo.h"
#include "ui-platform/CvQtBridge.h"
#include "ui-platform/color/ZVColor.h"

namespace {

constexpr const char kTag[] = "ServerList";
constexpr const char kTableTag[] = "ServerListTable";
// The model answers this role with the row's server uid, whatever the column.
constexpr int kRowRole = Qt::UserRole + 1;

NSmartPtr<NAppSettings> settings()
{
    return NAppSettings::shared();
}

// A null string becomes an empty one, so callers cannot tell a missing text from an empty text
// afterwards.
std::string stdText(const NString* text)
{
    return text != nullptr ? text->stdString() : std::string();
}

// A null array gives an empty vector. Elements that are not strings are skipped, so the result can
// be shorter than the array and its positions need not match.
std::vector<std::string> strings(const NArray* array)
{
    std::vector<std::string> out;
    for (uint64_t i = 0; array != nullptr && i < array->count(); ++i) {
        if (auto* text = queryInterfaceAs<NString>(array->rawObjectAtIndex(i)))
            out.push_back(text->stdString());
    }
    return out;
}

NSmartPtr<NMutableArray> nArray(const std::vector<std::string>& values)
{
    NSmartPtr<NMutableArray> array = NMutableArray::array();
    for (const std::string& value : values)
        array->addObject(NString::stringWithStdString(value));
    return array;
}

// Each missing step (no action, no parameters, no entry, an entry that is not a number) counts as
// false, so an action is menu-only just when its parameters say so.
bool isMenuOnly(const ZVServerAction* action)
{
    NDictionary* parameters = action != nullptr ? action->parameters() : nullptr;
    NSmartPtr<NObject> value = parameters != nullptr ? parameters->objectForKey(NSTR("isMenuOnly")) : nullptr;
    auto* number = queryInterfaceAs<NNumber>(value.get());
    return number != nullptr && number->boolValue();
}

QString joined(const std::vector<std::string>& labels)
{
    QStringList list;
    for (const std::string& label : labels)
        list << QString::fromStdString(label);
    return list.join(QLatin1Char(' '));
}

// The list mode's 100-point rows: thumbnail (or the system's placeholder), name, address and status.
class ZVServerItemDelegate final : public QStyledItemDelegate {
public:
    ZVServerItemDelegate(ZVServerListViewController* owner, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_owner(owner)
    {
    }

    // One delegate class serves all three modes and asks the owner for the mode on every paint, so
    // a mode switch needs no new delegate. The row number is checked against m_cellData because
    // the painters take a reference into that vector.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (m_owner->isShownAsTable()) {
            paintTableCell(painter, option, index);
            return;
        }
        const int row = index.row();
        if (row < 0 || size_t(row) >= m_owner->cellData().size())
            return;
        const ZVServerCellData& data = m_owner->cellData()[size_t(row)];
        const bool selected = option.state & QStyle::State_Selected;
        if (m_owner->isShownAsGrid())
            m_owner->cellPainter().paintTile(painter, option.rect, data, selected, option.font, m_owner->spinnerPhase());
        else
            m_owner->cellPainter().paintListRow(painter, option.rect, data, selected,
                option.state & QStyle::State_Active, option.font, m_owner->spinnerPhase());
    }

    // List rows and tiles have fixed heights and ignore their content; a list row takes the width
    // it is offered, a tile has its own. Table cells fall back to the size of their text.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (m_owner->isShownAsTable())
            return QStyledItemDelegate::sizeHint(option, index);
        if (m_owner->isShownAsGrid())
            return QSize(int(kZVGridTileWidth), int(kZVGridTileHeight));
        return QSize(option.rect.width(), int(kZVListRowHeight));
    }

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (m_owner->isShownAsGrid()) {
            editor->setGeometry(ZVServerCellPainter::tileNameRect(option.rect));
        } else if (!m_owner->isShownAsTable()) {
            editor->setGeometry(ZVServerCellPainter::listRowNameRect(option.rect));
        } else {
            // The text cell's editor: 6 further right, 4 lower, 6 narrower.
            QStyledItemDelegate::updateEditorGeometry(editor, option, index);
            // For a cell 100 wide and 25 high at 0,0 the editor lies at 6,4 and is 94 wide and 21
            // high. The width is held at zero or more for columns narrower than 6.
            const QRect frame = option.rect;
            editor->setGeometry(frame.x() + 6, frame.y() + 4, std::max(0, frame.width() - 6), frame.height() - 4);
        }
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        QStyledItemDelegate::setEditorData(editor, index);
        // The call is queued because the selection to be undone is made after this method returns.
        // The field is also the call's context object, so if the editor is destroyed first, Qt
        // drops the call instead of running it on a dead widget.
        if (auto* field = qobject_cast<QLineEdit*>(editor)) {
            // The caret after the name, once the view's own full selection has been made.
            QMetaObject::invokeMethod(
                field,
                [field] {
                    field->deselect();
                    field->end(false);
                },
                Qt::QueuedConnection);
        }
    }

private:
    // The style first draws the cell with its text removed, which gives the background and
    // selection; the text then goes on top in a rectangle that depends on the column, with room
    // for the online dot or the address icon.
    void paintTableCell(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
    {
        // The cast is unchecked, so the views must have a ZVServerTableModel set directly; a proxy
        // model in between would break it.
        const std::string identifier
            = static_cast<const ZVServerTableModel*>(index.model())->identifierAt(index.column());
        const int row = index.row();
        if (row < 0 || size_t(row) >= m_owner->cellData().size())
            return;
        const ZVServerCellData& data = m_owner->cellData()[size_t(row)];
        QStyleOptionViewItem base = option;
        initStyleOption(&base, index);
        // The text has to be kept before it is cleared: the style would otherwise draw it too, at
        // its own position, under the text drawn below.
        const QString text = base.text;
        base.text.clear();
        QStyle* style = base.widget != nullptr ? base.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &base, painter, base.widget);
        painter->save();
        painter->setPen(
            base.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        const QFontMetricsF metrics(option.font);
        const ZVRect bounds { double(option.rect.x()), double(option.rect.y()), double(option.rect.width()),
            double(option.rect.height()) };
        ZVRect title;
        // An unknown online state is treated as offline here: no dot is drawn, and the title
        // rectangle is asked for with online set to false.
        if (identifier == "isonline") {
            const bool online = data.isOnline.value_or(false);
            title = ZVStatusCellTitleRect(bounds, metrics.height(), online);
            const ZVRect dot = ZVStatusCellDotRect(bounds, metrics.height(), online);
            if (online) {
                painter->setRenderHint(QPainter::Antialiasing);
                painter->setBrush(QColor(52, 199, 89));
                painter->setPen(Qt::NoPen);
                painter->drawEllipse(QRectF(dot.x, dot.y, dot.width, dot.height));
                painter->setPen(base.palette.color(QPalette::Text));
            }
        } else if (identifier == "normaladdress" && data.isStoredScanner) {
            title = ZVAddressCellTitleRect(bounds, bounds.width - 28, metrics.height());
            const ZVRect icon = ZVAddressCellIconRect(bounds, data.isCloud);
            if (data.isCloud) {
                painter->setRenderHint(QPainter::Antialiasing);
                painter->setBrush(option.state & QStyle::State_Selected ? QColor(Qt::white) : QColor(0, 122, 255));
                painter->setPen(Qt::NoPen);
                painter->drawRoundedRect(QRectF(icon.x, icon.y, icon.width, icon.height), 4, 4);
                painter->setPen(base.palette.color(QPalette::Text));
            }
        } else if (identifier == "hasmatchedstored") {
            // This column has no text in the model, so the star is the whole content. The branch
            // returns before the common text drawing and must therefore restore the painter
            // itself.
            if (data.hasMatchedStored.value_or(false))
                painter->drawText(option.rect, Qt::AlignCenter, QStringLiteral("\u2605"));
            painter->restore();
            return;
        } else {
            // Centred vertically, 8 in on both sides.
            title = { bounds.x + 8, bounds.y + (bounds.height - metrics.height()) / 2, bounds.width - 16,
                metrics.height() };
        }
        // A column can be as narrow as 15, and the general case takes 16 off for the margins,
        // which gives -1; the width is raised to 0 so that the eliding and drawing below never get
        // a negative one.
        const QRectF rect(title.x, title.y, std::max(0.0, title.width), title.height);
        painter->drawText(
            rect, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(text, Qt::ElideRight, rect.width()));
        painter->restore();
    }

    ZVServerListViewController* m_owner;
};

// Hears the server list's changes of its computers for the controller.
class ZVServerListObserver final : public NObject {
public:
    explicit ZVServerListObserver(ZVServerListViewController* owner)
        : m_owner(owner)
    {
    }
    // The QPointer turns null when the controller is destroyed, so a notification that still
    // arrives after that does nothing.
    void onServers(ZVServerList*)
    {
        if (m_owner != nullptr)
            m_owner->serversChanged();
    }

private:
    QPointer<ZVServerListViewController> m_owner;
};

} // namespace

// ---- model

ZVServerTableModel::ZVServerTableModel(ZVServerListViewController* owner)
    : QAbstractTableModel(owner)
    , m_owner(owner)
{
}

// The model is flat: a valid parent is a cell, and cells have no children, so Qt must get 0 for
// them.
int ZVServerTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_owner->cellData().size());
}

// List rows and tiles are drawn whole by the delegate and need just one column. Since the count
// depends on the view mode, the model has to be reset whenever the mode or the columns change.
int ZVServerTableModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return m_owner->isShownAsTable() ? int(m_owner->columns().size()) : 1;
}

// Takes the logical column, not its place on screen after the user has moved it. Outside table
// mode the single column counts as the name, which is what makes renaming work there; a column out
// of range gives an empty identifier that matches no case in data or flags.
std::string ZVServerTableModel::identifierAt(int column) const
{
    if (!m_owner->isShownAsTable())
        return "normalname";
    const auto& columns = m_owner->columns();
    return column >= 0 && size_t(column) < columns.size() ? columns[size_t(column)].identifier : std::string();
}

// Display, edit and tool tip roles share one text, so a shortened cell shows its full content in
// the tip and the name editor starts with the name. Columns without a case here, such as the
// star's, give an empty value.
QVariant ZVServerTableModel::data(const QModelIndex& index, int role) const
{
    const auto& rows = m_owner->cellData();
    if (!index.isValid() || size_t(index.row()) >= rows.size())
        return {};
    const ZVServerCellData& row = rows[size_t(index.row())];
    const std::string identifier = identifierAt(index.column());
    if (role == kRowRole)
        return QString::fromStdString(row.serverUid);
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole)
        return {};
    if (identifier == "normalname")
        return QString::fromStdString(row.name);
    if (identifier == "normaladdress")
        return QString::fromStdString(row.address);
    if (identifier == "serveros")
        return QString::fromStdString(row.osReadable);
    if (identifier == "username")
        return QString::fromStdString(row.username);
    if (identifier == "protocolheuristics")
        return joined(row.protocols);
    if (identifier == "isonline")
        return QString::fromStdString(ZVServerStatusCellText(row.connectionState, row.isOnline.value_or(false)));
    return {};
}

// The name can be edited in rows marked as coming from a stored scanner, and also in the one row
// whose uid renameCurrentServer has put into the zvRenamingUid property. That property is how a
// rename by command opens an editor that a click would not.
Qt::ItemFlags ZVServerTableModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (!index.isValid())
        return flags;
    flags |= Qt::ItemIsDragEnabled;
    const auto& rows = m_owner->cellData();
    if (identifierAt(index.column()) == "normalname" && size_t(index.row()) < rows.size()) {
        const ZVServerCellData& row = rows[size_t(index.row())];
        if (row.isStoredScanner || m_owner->property("zvRenamingUid").toString().toStdString() == row.serverUid)
            flags |= Qt::ItemIsEditable;
    }
    return flags;
}

bool ZVServerTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const auto& rows = m_owner->cellData();
    if (role != Qt::EditRole || !index.isValid() || size_t(index.row()) >= rows.size())
        return false;
    // The uid is copied, not referenced, because saving the name below notifies others of the
    // change and this method should not depend on the row vector after that.
    const std::string uid = rows[size_t(index.row())].serverUid;
    // The permission for a rename by command ends with the commit, before the name is looked at,
    // so a refused name clears it as well.
    m_owner->setProperty("zvRenamingUid", QVariant());
    // Surrounding blanks are dropped: "  Office " becomes "Office", while a name of blanks alone
    // becomes empty and is refused, so the old name stays.
    const QString name = value.toString().trimmed();
    if (uid.empty() || name.isEmpty())
        return false;
    // The row itself is not written here. The name goes to the stored settings, and m_cellData
    // gets it when the rows are next rebuilt.
    m_owner->server(NString::stringWithStdString(uid), NStringFromQString(name));
    return true;
}

QVariant ZVServerTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || !m_owner->isShownAsTable())
        return {};
    const auto& columns = m_owner->columns();
    return section >= 0 && size_t(section) < columns.size() ? QString::fromStdString(columns[size_t(section)].title)
                                                            : QVariant();
}

QStringList ZVServerTableModel::mimeTypes() const
{
    return { QString::fromLatin1(kZVServersMimeType), QString::fromLatin1(kZVServersOriginMimeType) };
}

// Builds the drag data from the rows behind the indexes, in screen order and each row once:
// indexes in rows 2, 0 and 2 give rows 0 and 2. The data carries the current scanner's uid with
// the rows. A null result means there is nothing to drag, and ZVServerTableView::startDrag then
// stops.
QMimeData* ZVServerTableModel::mimeData(const QModelIndexList& indexes) const
{
    std::vector<int> rowNumbers;
    for (const QModelIndex& index : indexes)
        rowNumbers.push_back(index.row());
    std::sort(rowNumbers.begin(), rowNumbers.end());
    rowNumbers.erase(std::unique(rowNumbers.begin(), rowNumbers.end()), rowNumbers.end());
    std::vector<ZVServerCellData> dragged;
    for (int row : rowNumbers) {
        if (row >= 0 && size_t(row) < m_owner->cellData().size())
            dragged.push_back(m_owner->cellData()[size_t(row)]);
    }
    NSmartPtr<ZVNetScanner> scanner = m_owner->currentScanner();
    NSmartPtr<NData> payload = ZVEncodeServersPayload(scanner != nullptr ? stdText(scanner->uid()) : "", dragged);
    if (payload == nullptr)
        return nullptr;
    auto* mime = new QMimeData;
    // QByteArray copies the bytes at this constructor, so the mime data stays valid after the
    // payload object is released at the end of the method.
    mime->setData(QString::fromLatin1(kZVServersMimeType),
        QByteArray(reinterpret_cast<const char*>(payload->bytes()), qsizetype(payload->length())));
    mime->setData(QString::fromLatin1(kZVServersOriginMimeType), QByteArray::fromStdString(ZVServersPayloadOrigin()));
    return mime;
}

// ---- header

ZVServerTableHeader::ZVServerTableHeader(ZVServerListViewController* owner)
    : QHeaderView(Qt::Horizontal, owner)
    , m_owner(owner)
{
    setSectionsMovable(true);
    setSectionsClickable(true);
    setHighlightSections(false);
    // Qt's own sort arrow is off because paintSection draws one from the controller's sort
    // descriptor; with both on, a section could show two.
    setSortIndicatorShown(false);
    setTextElideMode(Qt::ElideRight);
}

// Draws the background through the style, then the arrow, then the title, so that the title can be
// shortened by the arrow's room. A section without a matching column gets the background alone.
void ZVServerTableHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    if (!rect.isValid())
        return;
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.rect = rect;
    option.section = logicalIndex;
    style()->drawControl(QStyle::CE_HeaderSection, &option, painter, this);
    const auto& columns = m_owner->columns();
    if (logicalIndex < 0 || size_t(logicalIndex) >= columns.size())
        return;
    const ZVServerColumn& column = columns[size_t(logicalIndex)];
    const int inset = int(kZVHeaderTitleInset);
    QRect title = rect.adjusted(inset, 0, -inset, 0);
    std::vector<std::string> keys;
    if (m_owner->hasSortDescriptor())
        keys.push_back(m_owner->sortDescriptor().key);
    // A negative priority means no arrow for this column. The key list holds at most one entry,
    // the current sort column, and is empty before a sort order is known.
    const int32_t priority = ZVHeaderSortIndicatorPriority(column.sortable, column.identifier, keys);
    if (priority >= 0) {
        QStyleOptionHeader arrow = option;
        // The arrow takes the 10 pixels before the right inset. The title's right edge moves in by
        // 12, so a long title is elided before it reaches the arrow.
        arrow.rect = QRect(rect.right() - inset - 10, rect.top(), 10, rect.height());
        arrow.sortIndicator
            = m_owner->sortDescriptor().descending ? QStyleOptionHeader::SortDown : QStyleOptionHeader::SortUp;
        style()->drawPrimitive(QStyle::PE_IndicatorHeaderArrow, &arrow, painter, this);
        title.setRight(title.right() - 12);
    }
    if (!column.title.empty()) {
        painter->save();
        painter->setPen(palette().color(QPalette::ButtonText));
        painter->drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
            fontMetrics().elidedText(QString::fromStdString(column.title), Qt::ElideRight, title.width()));
        painter->restore();
    }
}

void ZVServerTableHeader::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click on a divider fits the column to its widest cell.
    const int position = int(event->position().x());
    const int at = logicalIndexAt(position);
    if (at >= 0) {
        const int left = sectionViewportPosition(at);
        const int right = left + sectionSize(at);
        int column = -1;
        if (position >= right - 4)
            column = at;
        else if (position <= left + 4)
            column = logicalIndex(std::max(0, visualIndex(at) - 1));
        if (column >= 0 && column != at - 0 - (position <= left + 4 && visualIndex(at) == 0 ? at + 1 : 0)) {
            // The order matters: asking for the width also sets m_sizeToFitRequested, and the
            // resize that follows reaches columnResized, which sees the mark and fits the other
            // columns to the view again.
            const float width = m_owner->sizeToFitWidthOfColumn(column);
            resizeSection(column, int(std::lround(width)));
            return;
        }
    }
    QHeaderView::mouseDoubleClickEvent(event);
}

// ---- table view

ZVServerTableView::ZVServerTableView(ZVServerListViewController* owner)
    : QTableView(owner)
    , m_owner(owner)
{
    setObjectName(QStringLiteral("ZVServerTableView"));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A double click is left out of the edit triggers because it opens the connection; names are
    // edited by a click on a selected row or by the edit key.
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setShowGrid(false);
    setWordWrap(false);
    setFocusPolicy(Qt::StrongFocus);
    // No horizontal scroll bar is needed since the columns are fitted to the viewport's width
    // after each resize of the table.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
}

// Return connects and Delete or Backspace removes, in every view of the list while no row is being edited.
bool ZVServerListViewController::handleKey(QKeyEvent* event)
{
    // Returns true when the key was used up; on false the calling view passes the event on to its
    // base class.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        defaultConnectionAction();
        event->accept();
        return true;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        // Without a delete route the key counts as unhandled, so the view still gets it.
        if (!isDeleteActionAvailable())
            return false;
        deleteAction();
        event->accept();
        return true;
    default:
        return false;
    }
}

void ZVServerTableView::keyPressEvent(QKeyEvent* event)
{
    // While a name is being edited, Return and Delete belong to the editor; without this test they
    // would connect to or remove the computer.
    if (state() != QAbstractItemView::EditingState && m_owner->handleKey(event))
        return;
    QTableView::keyPressEvent(event);
}

void ZVServerTableView::contextMenuEvent(QContextMenuEvent* event)
{
    // A right click on an unselected row selects that row alone, while one on a selected row keeps
    // a selection of several. This has to come before the menu is built: the selection change
    // rebuilds the action entries at once, and contextMenu reads them.
    const QModelIndex index = indexAt(viewport()->mapFromGlobal(event->globalPos()));
    if (index.isValid() && !selectionModel()->isRowSelected(index.row(), QModelIndex()))
        selectRow(index.row());
    QMenu* menu = m_owner->contextMenu(this);
    // popup returns at once with the menu still open, so the menu cannot be deleted here and
    // instead deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void ZVServerTableView::mousePressEvent(QMouseEvent* event)
{
    // The index is taken before the base class handles the press. The base call then updates the
    // selection, so the clicked row is already selected when a star below moves on to another
    // computer.
    const QModelIndex index = indexAt(event->position().toPoint());
    QTableView::mousePressEvent(event);
    // The star takes the user to the matching stored computer.
    if (event->button() == Qt::LeftButton && index.isValid() && !m_owner->isShownAsTable()) {
        const auto& rows = m_owner->cellData();
        // In list mode a row is one cell, so the star is found by its rectangle within the row. In
        // table mode, further down, the star has its own column and a click anywhere in that cell
        // counts.
        if (size_t(index.row()) < rows.size() && rows[size_t(index.row())].hasMatchedStored.value_or(false)
            && !rows[size_t(index.row())].serverUid.empty()
            && ZVServerCellPainter::listRowStarRect(visualRect(index)).contains(event->position().toPoint()))
            m_owner->serverSelectMatchedStored(NString::stringWithStdString(rows[size_t(index.row())].serverUid));
    }
    if (event->button() == Qt::LeftButton && index.isValid() && m_owner->isShownAsTable()) {
        const auto* model = static_cast<const ZVServerTableModel*>(this->model());
        const auto& rows = m_owner->cellData();
        if (model->identifierAt(index.column()) == "hasmatchedstored" && size_t(index.row()) < rows.size()
            && rows[size_t(index.row())].hasMatchedStored.value_or(false)
            && !rows[size_t(index.row())].serverUid.empty())
            m_owner->serverSelectMatchedStored(NString::stringWithStdString(rows[size_t(index.row())].serverUid));
    }
}

bool ZVServerTableView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    // Renaming starts by a click into the name, as into the row's name field; in list mode the row is more than
    // its name (in table mode only the name column is editable).
    if (trigger == SelectedClicked && !m_owner->isShownAsTable() && event != nullptr
        && (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonPress)) {
        // The test applies to mouse clicks alone. A rename by command calls the view's edit with
        // no event, skips this test and goes straight to the base class.
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        if (!ZVServerCellPainter::listRowNameRect(visualRect(index)).contains(at))
            return false;
    }
    return QTableView::edit(index, trigger, event);
}

// The base class is not called, so the double click neither opens an editor nor sends Qt's
// double-click signal. On empty space nothing happens.
void ZVServerTableView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (indexAt(event->position().toPoint()).isValid())
        m_owner->defaultConnectionAction();
}

void ZVServerTableView::startDrag(Qt::DropActions supportedActions)
{
    // Only computers of a stored scanner are dragged, and only with the permission to edit groups.
    if (!m_owner->isCurrentScannerStored())
        return;
    // The permission is asked for when there is a list with a gateway connection; without either,
    // the drag goes ahead.
    if (ZVServerList* list = m_owner->mainController() != nullptr ? m_owner->mainController()->serverList() : nullptr) {
        if (list->gsConnection() != nullptr && !list->gsConnection()->canEditGroups())
            return;
    }
    // The selection is remembered before the drag because exec below runs its own event loop, in
    // which the list and its selection can change before the drop is done.
    m_owner->draggingSessionWillBegin();
    QModelIndexList rows = selectionModel()->selectedRows();
    QMimeData* mime = model()->mimeData(rows);
    if (mime == nullptr)
        return;
    auto* drag = new QDrag(this);
    // The drag object takes ownership of the mime data, so it must not be deleted here.
    drag->setMimeData(mime);
    const Qt::DropAction result = drag->exec(supportedActions, Qt::MoveAction);
    m_owner->draggingSessionEndedWithOperation(result);
}

// ---- controller

ZVServerListViewController::ZVServerListViewController(ZVMainWindowControllerCore* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("ZVServerListView"));
    setMinimumWidth(int(ZVListSplitLimits::kRightMin) + 1);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_leftStack = new QStackedWidget(this);
    m_listPage = new QWidget(m_leftStack);
    auto* listLayout = new QVBoxLayout(m_listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    m_model = new ZVServerTableModel(this);
    m_tableView = new ZVServerTableView(this);
    // The header must be in place before the signal connections further down: they attach to
    // whatever horizontalHeader returns at that moment, and a header set later would not be heard.
    m_tableView->setHorizontalHeader(new ZVServerTableHeader(this));
    m_tableView->setModel(m_model);
    m_tableView->setItemDelegate(new ZVServerItemDelegate(this, m_tableView));
    // The grid shows the same rows with the same selection.
    m_gridView = new ZVServerGridView(this);
    m_gridView->setModel(m_model);
    // setModel has just given the grid a selection model of its own. After the swap nobody uses
    // it, and Qt does not delete a replaced selection model at once, so it is deleted here. The
    // order is fixed: setting the model again later would give the grid a separate selection once
    // more.
    QItemSelectionModel* own = m_gridView->selectionModel();
    m_gridView->setSelectionModel(m_tableView->selectionModel());
    delete own;
    m_gridView->setItemDelegate(new ZVServerItemDelegate(this, m_gridView));
    m_gridView->hide();
    m_spinnerTimer = new QTimer(this);
    m_spinnerTimer->setInterval(80);
    // A tick just repaints the visible rows; how far the spinner has turned comes from the clock
    // in spinnerPhase, so a late or lost tick causes a jump but no drift.
    connect(m_spinnerTimer, &QTimer::timeout, this, [this] { currentListView()->viewport()->update(); });
    m_statusView = new QWidget(m_listPage);
    m_statusView->setObjectName(QStringLiteral("ZVServerListStatusView"));
    m_statusView->setFixedHeight(20);
    m_statusView->setAutoFillBackground(true);
    QPalette statusPalette = m_statusView->palette();
    statusPalette.setColor(QPalette::Window, ZVColor::statusBarBackgroundColor(ZVColor::isDarkTheme()));
    statusPalette.setColor(QPalette::WindowText, ZVColor::statusBarTextColor(ZVColor::isDarkTheme()));
    m_statusView->setPalette(statusPalette);
    auto* statusLayout = new QHBoxLayout(m_statusView);
    statusLayout->setContentsMargins(8, 2, 8, 2);
    statusLayout->setSpacing(4);
    m_statusField = new QLabel(m_statusView);
    m_statusField->setObjectName(QStringLiteral("statusField"));
    QFont statusFont = m_statusField->font();
    statusFont.setPointSize(11);
    m_statusField->setFont(statusFont);
    statusLayout->addWidget(m_statusField);
    statusLayout->addStretch(1);
    listLayout->addWidget(m_tableView, 1);
    listLayout->addWidget(m_gridView, 1);
    listLayout->addWidget(m_statusView);
    m_placeholder = new ZVServersPlaceholderView(m_leftStack);
    m_leftStack->addWidget(m_listPage);
    m_leftStack->addWidget(m_placeholder);
    m_divider = new QWidget(this);
    m_divider->setObjectName(QStringLiteral("ZVSLSplitViewDivider"));
    m_divider->setFixedWidth(1);
    m_divider->setAutoFillBackground(true);
    QPalette dividerPalette = m_divider->palette();
    dividerPalette.setColor(QPalette::Window, ZVColor::dividerColor(ZVColor::isDarkTheme()));
    m_divider->setPalette(dividerPalette);
    m_divider->setCursor(Qt::SplitHCursor);
    // The divider is a plain widget without code of its own; its mouse events arrive in this
    // controller's eventFilter, which does the dragging.
    m_divider->installEventFilter(this);
    m_actionsPane = new ZVActionsPaneController(this);
    m_actionsPane->setPerformHandler([this](int index) { performItemAction(index, false); });
    layout->addWidget(m_leftStack, 1);
    layout->addWidget(m_divider);
    layout->addWidget(m_actionsPane);
    m_actionsPane->setFixedWidth(int(m_actionsPanelWidth));

    // Both views share this selection model, so one connection covers table, list and grid. The
    // flag keeps out changes made by the controller itself, which would otherwise come back as new
    // selections.
    connect(m_tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_applyingSelection)
            serverSelectionChangedTo(selectedServerUIDs());
    });
    connect(m_tableView->horizontalHeader(), &QHeaderView::sectionResized, this,
        [this](int column, int, int width) { columnResized(column, width); });
    // Moving a column changes its place and not its width, so columnResized is not involved and
    // the new order is stored from here.
    connect(m_tableView->horizontalHeader(), &QHeaderView::sectionMoved, this, [this] {
        if (isShownAsTable())
            storeTableSettings();
    });
    connect(m_tableView->horizontalHeader(), &QHeaderView::sectionClicked, this,
        [this](int column) { sortColumnClicked(column); });

    m_viewMode = NSharedIntSetting("mac.serverListMode");
    updateViewMode();
    // Starts from an empty selection, which fills the actions pane and the status text. Both
    // widgets have to exist by now.
    serverSelectionChangedTo(nullptr);
    if (ZVServerList* list = m_controller != nullptr ? m_controller->serverList() : nullptr) {
        auto observer = nMake<ZVServerListObserver>(this);
        // The observer is removed again through m_observedList, not through the controller, whose
        // pointer may already be cleared by then.
        list->m_serversChanged.add(observer.get(), &ZVServerListObserver::onServers);
        m_listObserver = observer;
        m_observedList = list;
    }
}

// Runs from cleanup and again from the destructor; after the first time both pointers are null and
// the second does nothing.
void ZVServerListViewController::stopObserving()
{
    if (m_observedList != nullptr && m_listObserver != nullptr)
        m_observedList->m_serversChanged.removeTarget(m_listObserver.get());
    m_listObserver = nullptr;
    m_observedList = nullptr;
}

// Gathers a burst of changes into one reload: fifty notifications before the event loop turns set
// the flag once and queue one call. The reload thus also runs outside the notification that asked
// for it.
void ZVServerListViewController::serversChanged()
{
    if (m_reloadQueued || m_isDying)
        return;
    m_reloadQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The flag is cleared before the reload, so a change that arrives during the reload
            // queues another one and is not lost. Dying is tested again because cleanup can run
            // between the queuing and the call.
            m_reloadQueued = false;
            if (m_isDying)
                return;
            // A reload function that has been set takes the place of reloadServerList, it is not
            // run in addition to it.
            if (m_reload)
                m_reload();
            else
                reloadServerList();
        },
        Qt::QueuedConnection);
}

ZVServerListViewController::~ZVServerListViewController()
{
    stopObserving();
    NLog(kTag, nullptr, kNLogDebug, "dealloc.");
}

// The flag goes up first, so a reload that is already queued returns without touching the rows.
// With the controller pointer null, the scanner lookups give null and the delete action stops
// early.
void ZVServerListViewController::cleanup()
{
    m_isDying = true;
    stopObserving();
    m_actionsPane->cleanup();
    m_placeholder->cleanup();
    m_controller = nullptr;
}

// Looks the scanner up by uid on each call, so a scanner that is gone from the list is not kept in
// use. With no uid, or one the list does not know, the scanner of all computers takes its place;
// null is left for the case without a list.
NSmartPtr<ZVNetScanner> ZVServerListViewController::currentScanner() const
{
    ZVServerList* list = m_controller != nullptr ? m_controller->serverList() : nullptr;
    if (list == nullptr)
        return nullptr;
    NSmartPtr<ZVNetScanner> scanner = m_scannerUID != nullptr ? list->scannerByUid(m_scannerUID) : nullptr;
    if (scanner == nullptr)
        scanner = list->allServersScanner();
    return scanner;
}

NSmartPtr<ZVNetScannerView> ZVServerListViewController::currentScannerView() const
{
    ZVServerListView* view = m_controller != nullptr ? m_controller->serverListView() : nullptr;
    NSmartPtr<ZVNetScanner> scanner = currentScanner();
    return view != nullptr && scanner != nullptr ? view->viewForScanner(scanner) : nullptr;
}

// Kind 0 is a stored scanner and kind 1 a nearby one; with no scanner both questions are answered
// with false.
bool ZVServerListViewController::isCurrentScannerStored() const
{
    NSmartPtr<ZVNetScanner> scanner = currentScanner();
    return scanner != nullptr && scanner->kind() == 0;
}

bool ZVServerListViewController::isCurrentScannerNearby() const
{
    NSmartPtr<ZVNetScanner> scanner = currentScanner();
    return scanner != nullptr && scanner->kind() == 1;
}

void ZVServerListViewController::setScanner(ZVNetScanner* scanner)
{
    // The uid is recorded before the test below, so it changes even when the method returns early.
    // That happens for a stored scanner the list does not contain: rows and selection are left as
    // they are.
    m_scannerUID = scanner != nullptr ? scanner->uid() : nullptr;
    ZVServerList* list = m_controller != nullptr ? m_controller->serverList() : nullptr;
    if (scanner != nullptr && scanner->kind() == 0 && list != nullptr && list->storedScanners() != nullptr
        && !list->storedScanners()->containsObject(scanner))
        return;
    // The selection is cleared before the reload because the rebuild is handed the old rows, whose
    // isSelected marks belong to the previous scanner.
    clearSelection();
    reloadServerList();
}

void ZVServerListViewController::setViewMode(int32_t mode)
{
    if (mode == m_viewMode)
        return;
    NLog(kTag, nullptr, kNLogDebug, "setting view mode to %d.", mode);
    m_viewMode = mode;
    updateViewMode();
}

void ZVServerListViewController::updateViewMode()
{
    // A mode outside 0 to 2 changes nothing on screen.
    if (m_viewMode < 0 || m_viewMode > 2)
        return;
    // The column count differs between modes, so the model is reset once the mode has changed. A
    // reset empties the shared selection; reloadSelection at the end restores it from the
    // isSelected marks in the rows.
    m_model->reset();
    if (isShownAsTable()) {
        // The columns are set up before applyColumns, which writes their widths into the header,
        // and that in turn needs the header sections the reset model provides.
        setupColumns();
        m_tableView->horizontalHeader()->show();
        m_tableView->setAlternatingRowColors(true);
        m_tableView->verticalHeader()->setDefaultSectionSize(25);
        m_tableView->verticalHeader()->setMinimumSectionSize(25);
        reloadSortSettings();
        applyColumns();
    } else {
        m_tableView->horizontalHeader()->hide();
        m_tableView->setAlternatingRowColors(false);
        m_tableView->verticalHeader()->setMinimumSectionSize(25);
        m_tableView->verticalHeader()->setDefaultSectionSize(100);
        // Outside table mode the single column has to fill the whole width; applyColumns switches
        // the stretching off again for the table.
        m_tableView->horizontalHeader()->setStretchLastSection(true);
    }
    m_gridView->setVisible(isShownAsGrid());
    m_tableView->setVisible(!isShownAsGrid());
    if (isShownAsGrid())
        m_gridView->layoutTiles();
    reloadSelection();
    layoutSplit();
}

QAbstractItemView* ZVServerListViewController::currentListView() const
{
    if (isShownAsGrid())
        return m_gridView;
    return m_tableView;
}

// One turn takes a second: at 250 milliseconds past the full second the phase is 0.25. All
// spinners read the same clock and so turn together.
double ZVServerListViewController::spinnerPhase() const
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    return double(now % 1000) / 1000.0;
}

// Called after a reload and when the list is shown or hidden, which are the moments the answer can
// change.
void ZVServerListViewController::updateSpinners()
{
    const bool spinning = std::any_of(m_cellData.begin(), m_cellData.end(),
        [](const ZVServerCellData& row) { return ZVServerImageShowsProgress(row.connectionState); });
    // The table shows the state as text; list rows and tiles spin, and only while seen: a hidden list would wake
    // the program many times a second for nothing. The phase follows the clock, so it resumes in step.
    if (spinning && !isShownAsTable() && isVisible())
        m_spinnerTimer->start();
    else
        m_spinnerTimer->stop();
}

void ZVServerListViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateSpinners();
}

void ZVServerListViewController::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    updateSpinners();
}

// ---- columns

void ZVServerListViewController::setupColumns()
{
    NSmartPtr<NObject> stored = settings()->objectForKey(NSTR("tableColumnsState"));
    std::vector<ZVStoredColumn> state;
    auto* array = queryInterfaceAs<NArray>(stored.get());
    for (uint64_t i = 0; array != nullptr && i < array->count(); ++i) {
        ZVStoredColumn entry;
        if (auto* item = queryInterfaceAs<NDictionary>(array->rawObjectAtIndex(i))) {
            if (auto identifier = item->objectForKeyAs<NString>(NSTR("identifier")))
                entry.identifier = identifier->stdString();
            if (auto width = item->objectForKeyAs<NNumber>(NSTR("width")))
                entry.width = width->floatValue();
        }
        // An entry is added even when its identifier or width is missing, with the defaults in
        // their place; it is left to ZVServerColumnsFromState to accept the state or give none.
        // Without a result, or without a stored array, the default columns are used.
        state.push_back(entry);
    }
    std::optional<std::vector<ZVServerColumn>> columns
        = array != nullptr ? ZVServerColumnsFromState(state) : std::nullopt;
    if (columns) {
        NLog(kTableTag, nullptr, kNLogDebug, "setting up table columns with stored settings.");
        m_columns = *columns;
    } else {
        NLog(kTableTag, nullptr, kNLogDebug, "setting up table columns with default settings.");
        m_columns = ZVDefaultServerColumns();
    }
    // The number of columns may have changed, and the header has to learn of it before widths are
    // set by index.
    m_model->reset();
}

// The viewport's width, not the table's, since a vertical scroll bar or frame takes room the
// columns cannot use.
float ZVServerListViewController::tableWidth() const
{
    return float(m_tableView->viewport()->width());
}

void ZVServerListViewController::applyColumns()
{
    if (!isShownAsTable())
        return;
    // Each resizeSection below sends sectionResized. Without the flag columnResized would treat
    // these as drags by the user, write half-applied widths back and start another fitting.
    m_applyingColumns = true;
    QHeaderView* header = m_tableView->horizontalHeader();
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(15);
    for (size_t i = 0; i < m_columns.size(); ++i) {
        m_tableView->setColumnHidden(int(i), m_columns[i].hidden);
        header->resizeSection(int(i), int(std::lround(m_columns[i].width)));
        // A column with a maximum width cannot be dragged by the user. The same test keeps
        // columnResized from giving such a column the leftover width.
        header->setSectionResizeMode(int(i), m_columns[i].maxWidth > 0 ? QHeaderView::Fixed : QHeaderView::Interactive);
    }
    m_applyingColumns = false;
    header->viewport()->update();
}

void ZVServerListViewController::updateColumnsVisibility()
{
    // Before the first layout the table's width means nothing yet, so hiding or fitting columns by
    // it would spoil the stored widths.
    if (!isShownAsTable() || !m_isTableLaidOut)
        return;
    ZVUpdateColumnsVisibility(m_columns, NSharedBoolSetting("isShowingOSColumn"), NSharedBoolSetting("isShowingUsernameColumn"),
        NSharedBoolSetting("isShowingProtocolsColumn"), isCurrentScannerNearby(), tableWidth(), 0);
    applyColumns();
}

void ZVServerListViewController::sizeColumnsToFitStartingWith(int64_t column)
{
    NLog(kTableTag, nullptr, kNLogDebug, "sizing columns to fit view width: %f (available %f).", double(tableWidth()),
        double(ZVAvailableColumnsWidth(m_columns, tableWidth(), 0)));
    ZVSizeColumnsToFit(m_columns, column, tableWidth(), 0);
    applyColumns();
}

// More than a query: it also records the column in m_sizeToFitRequested, so the caller is expected
// to resize the column next. An unknown column gives 50 and records nothing. The widths are those
// of the display texts of all rows in the table's font.
float ZVServerListViewController::sizeToFitWidthOfColumn(int column)
{
    if (column < 0 || size_t(column) >= m_columns.size())
        return 50;
    std::vector<float> widths;
    const QFontMetrics metrics(m_tableView->font());
    for (int row = 0; row < m_model->rowCount(); ++row)
        widths.push_back(
            float(metrics.horizontalAdvance(m_model->data(m_model->index(row, column), Qt::DisplayRole).toString())));
    m_sizeToFitRequested = column;
    return ZVSizeToFitColumnWidth(m_columns[size_t(column)].identifier, widths);
}

void ZVServerListViewController::columnResized(int column, int width)
{
    if (m_applyingColumns || !isShownAsTable() || column < 0 || size_t(column) >= m_columns.size())
        return;
    // The new width is kept even before the first layout, but fitting and storing wait until the
    // table has a real width.
    m_columns[size_t(column)].width = float(width);
    if (!m_isTableLaidOut) {
        NLog(kTableTag, nullptr, kNLogDebug, "RESIZE: view not laid out yet, skipping.");
        return;
    }
    // After a double click on a divider the remaining columns are fitted around the new width. The
    // mark is removed first so that later drags by hand count as ordinary ones.
    if (m_sizeToFitRequested != -1) {
        m_sizeToFitRequested = -1;
        sizeColumnsToFitStartingWith(-1);
    }
    if (ZVShouldStoreColumns(m_columns, tableWidth(), 0)) {
        storeTableSettings();
        return;
    }
    NLog(kTableTag, nullptr, kNLogDebug, "RESIZE: calculated width doesn't match view width, asking view to re-fit.");
    // The last shown column takes the difference.
    for (size_t i = m_columns.size(); i > 0; --i) {
        // Goes from the last column backwards and stops at the first that is shown and has no
        // maximum width; this goes by the order in m_columns, not by the order on screen.
        if (m_columns[i - 1].hidden || m_columns[i - 1].maxWidth > 0)
            continue;
        ZVServerColumn& last = m_columns[i - 1];
        // The available width may be negative: a last column of 200 with -30 available becomes
        // 170, but with a minimum width of 180 it stays at 180.
        last.width = std::max(last.minWidth, last.width + ZVAvailableColumnsWidth(m_columns, tableWidth(), 0));
        break;
    }
    applyColumns();
    if (ZVShouldStoreColumns(m_columns, tableWidth(), 0))
        storeTableSettings();
}

void ZVServerListViewController::storeTableSettings()
{
    // Keeps the widths set while the window is being built from overwriting those the user has
    // stored.
    if (!m_isTableLaidOut) {
        NLog(kTableTag, nullptr, kNLogDebug, "not laid out yet, not storing columns state.");
        return;
    }
    // In the header's current order, hidden columns included.
    QHeaderView* header = m_tableView->horizontalHeader();
    NSmartPtr<NMutableArray> state = NMutableArray::array();
    // Walks the places on screen and looks up the column at each: if columns A, B, C are shown as
    // C, A, B, they are written in that order. Just identifier and width are saved; whether a
    // column is hidden is worked out again from the settings by updateColumnsVisibility.
    for (int visual = 0; visual < int(m_columns.size()); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (logical < 0 || size_t(logical) >= m_columns.size())
            continue;
        NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
        entry->setObject(NString::stringWithStdString(m_columns[size_t(logical)].identifier), NSTR("identifier"));
        entry->setObject(NNumber::numberWithFloat(m_columns[size_t(logical)].width), NSTR("width"));
        state->addObject(entry);
    }
    settings()->setObjectForKey(state, NSTR("tableColumnsState"));
    (void)settings()->synchronize();
}

void ZVServerListViewController::reloadSortSettings()
{
    if (!isShownAsTable())
        return;
    std::optional<ZVSortKey> key = ZVSortKeyForType(NSharedIntSetting("mac.serversSortType"));
    // A stored sort type without a matching key leaves the present sort order and its arrow alone.
    if (!key)
        return;
    m_sortDescriptor = *key;
    m_hasSortDescriptor = true;
    m_tableView->horizontalHeader()->viewport()->update();
}

void ZVServerListViewController::sortColumnClicked(int column)
{
    if (!isShownAsTable() || column < 0 || size_t(column) >= m_columns.size() || !m_columns[size_t(column)].sortable)
        return;
    const std::string& key = m_columns[size_t(column)].identifier;
    // A second click on the sorted column turns the order round.
    const bool descending = m_hasSortDescriptor && m_sortDescriptor.key == key ? !m_sortDescriptor.descending : false;
    // For example, the first click on a column sorts ascending, the second descending, and a click
    // on another column starts ascending again. A negative type means this column and direction
    // have no stored sort type, and then neither arrow nor setting changes.
    const int32_t type = ZVSortTypeForColumn(key, descending);
    if (type < 0)
        return;
    m_sortDescriptor = { key, descending };
    m_hasSortDescriptor = true;
    m_tableView->horizontalHeader()->viewport()->update();
    // The rows are not sorted here; the method sets the arrow and saves the type. Going through
    // the settings controller also notifies others of the change, while the fallback just writes
    // the value.
    if (NSmartPtr<ZVAppSettingsController> controller = ZVAppSettingsController::instance())
        controller->setIntAndNotify(NSTR("mac.serversSortType"), type);
    else
        NAppSettings::setInt(settings(), NSTR("mac.serversSortType"), type);
}

void ZVServerListViewController::appSettingsChanged()
{
    if (isShownAsTable())
        updateColumnsVisibility();
}

// ---- rows

ZVServerRowLookups ZVServerListViewController::lookups()
{
    // The functions hold raw pointers to the list and the thumbnail store, so the result is meant
    // for one rebuild and must not be kept. Without a list it is returned as constructed.
    ZVServerRowLookups found;
    ZVServerList* list = m_controller != nullptr ? m_controller->serverList() : nullptr;
    if (list == nullptr)
        return found;
    found.isStored
        = [list](const std::string& uid) { return list->indexOfServerWithUid(NString::stringWithStdString(uid)) >= 0; };
    found.storedUsername = [list](const std::string& uid) -> std::optional<std::string> {
        NSmartPtr<ZVCommonSettings> stored = list->storedServerByUid(NString::stringWithStdString(uid));
        auto* computer = queryInterfaceAs<RFBServerSettings>(stored.get());
        // No value means the uid is not a stored computer of this settings type; a stored computer
        // without a user name gives an empty text instead.
        if (computer == nullptr)
            return std::nullopt;
        return stdText(computer->userName());
    };
    ZVServerStorage* storage = list->serverStorage();
    NFileStorage* thumbnails = storage != nullptr ? storage->thumbnailStorage() : nullptr;
    // One look at the folder per rebuild; the files only when it changed.
    m_thumbnails.beginPass(thumbnails != nullptr && thumbnails->directory() != nullptr
            ? thumbnails->directory()->stdString()
            : std::string());
    found.thumbnail = [this, thumbnails](const std::string& uid) -> std::shared_ptr<const std::string> {
        if (thumbnails == nullptr)
            return nullptr;
        // The path is worked out in a callback, so its cost arises just when the cache asks for
        // it. For the uid "42" the name is thumb_42.png. The uid is checked before it becomes part
        // of a file name, and an empty path says there is no file.
        return m_thumbnails.readKeyed(uid, [thumbnails, &uid]() -> std::string {
            NSmartPtr<NString> nuid = NString::stringWithStdString(uid);
            if (!ZVServerStorage::isUsableUid(nuid))
                return std::string();
            NSmartPtr<NString> path
                = thumbnails->pathForName(NString::stringWithStdString("thumb_" + uid + ".png"), false);
            return path != nullptr ? path->stdString() : std::string();
        });
    };
    return found;
}

// Flattens the settings objects into plain values, so the row rebuild needs to know nothing of the
// list's classes. Items that are not computer settings are skipped, so places in the result need
// not match those in the view.
std::vector<ZVServerRowSource> ZVServerListViewController::sources(ZVNetScannerView* view)
{
    std::vector<ZVServerRowSource> out;
    NMutableArray* items = view != nullptr ? view->items() : nullptr;
    NSmartPtr<ZVDispatcher> dispatcher = ZVDispatcher::instance();
    for (uint64_t i = 0; items != nullptr && i < items->count(); ++i) {
        auto* server = queryInterfaceAs<ZVCommonSettings>(items->rawObjectAtIndex(i));
        if (server == nullptr)
            continue;
        ZVServerRowSource source;
        NSmartPtr<NString> uid = server->serverUid();
        source.serverUid = stdText(uid);
        source.name = stdText(server->name());
        source.address = stdText(server->displayAddress());
        // Without a dispatcher or a uid the session state is 0.
        source.sessionState
            = dispatcher != nullptr && uid != nullptr ? dispatcher->connectionStateForServerUid(uid) : 0;
        source.os = stdText(server->osKind());
        source.osReadable = stdText(server->osDisplayName());
        source.protocols = strings(server->protocolLabels());
        source.isCloud = queryInterfaceAs<ZVCloudSettings>(server) != nullptr;
        auto* computer = queryInterfaceAs<RFBServerSettings>(server);
        source.isComputerSettings = computer != nullptr;
        if (computer != nullptr)
            source.username = stdText(computer->userName());
        if (NSmartPtr<ZVServerInfo> info = server->scannedServerInfo()) {
            // Recorded apart from the online state so that a computer known to be offline can be
            // told from one no scan has said anything about.
            source.hasScannedRecord = true;
            source.isOnline = info->isOnline();
        }
        if (NSmartPtr<ZVServerInfoConnection> connection = server->scannedServerInfoConnection()) {
            source.hasScannedConnection = true;
            source.matchedStoredUid = stdText(connection->matchedStoredUid());
        }
        out.push_back(std::move(source));
    }
    return out;
}

void ZVServerListViewController::reloadView()
{
    NSmartPtr<ZVNetScannerView> view = currentScannerView();
    // An empty view leads to the placeholder, but a missing view does not: without a scanner view
    // the list page stays or comes up.
    if (view != nullptr && (view->items() == nullptr || view->items()->count() == 0)) {
        loadNoContentView();
        clearSelection();
        return;
    }
    // The view mode is applied again just on the way back from the placeholder, not on every
    // reload, as it resets the model and sets up the columns.
    if (!m_isServerListShown) {
        m_isServerListShown = true;
        m_leftStack->setCurrentWidget(m_listPage);
        updateViewMode();
    }
}

void ZVServerListViewController::loadNoContentView()
{
    NSmartPtr<ZVNetScannerView> view = currentScannerView();
    NSmartPtr<ZVNetScanner> scanner = currentScanner();
    NSmartPtr<ZVNetScannerForm> form = scanner != nullptr && view != nullptr
        ? scanner->emptyStateForm(view->filter(), view->items() != nullptr ? view->items()->count() : 0)
        : nullptr;
    // Without a form for the empty state there is nothing to put on the placeholder, so the list
    // page is shown even though it has no rows.
    if (form == nullptr) {
        if (!m_isServerListShown) {
            m_isServerListShown = true;
            m_leftStack->setCurrentWidget(m_listPage);
            updateViewMode();
        }
        return;
    }
    // reloadServerList reads this flag right after reloadView and then empties the rows instead of
    // rebuilding them.
    m_isServerListShown = false;
    const QString title = scanner != nullptr ? QStringFromNString(scanner->title()) : QString();
    m_placeholder->setHeaderStringAndScannerForm(title, stdText(form->kind()), stdText(form->message()));
    m_leftStack->setCurrentWidget(m_placeholder);
}

// The order counts: first the page is chosen, then the rows are rebuilt and the model reset, then
// the selection is put back, and at the end the details are compared, which reads that restored
// selection.
void ZVServerListViewController::reloadServerList()
{
    if (m_isDying)
        return;
    reloadView();
    if (!m_isServerListShown) {
        m_cellData.clear();
        m_model->reset();
        updateStatusText();
        NLog(kTag, nullptr, kNLogDebug, "rows: 0, placeholder shown.");
        return;
    }
    ZVServerRowOptions options;
    // An override, if set, wins over the stored setting, even when it is false.
    options.showUsername = m_usernameColumnOverride.value_or(NSharedBoolSetting("isShowingUsernameColumn"));
    ZVServerList* list = m_controller != nullptr ? m_controller->serverList() : nullptr;
    options.renameEnabled
        = list != nullptr && list->gsConnection() != nullptr && list->gsConnection()->canEditMachines();
    options.currentScannerStored = isCurrentScannerStored();
    NSmartPtr<ZVNetScannerView> view = currentScannerView();
    // The old rows go in along with the new sources; the assignment replaces them after the
    // rebuild has finished with them.
    m_cellData = ZVRebuildServerRows(m_cellData, sources(view), options, lookups());
    // The reset empties the views' selection. The flag keeps that from being reported as the user
    // deselecting everything, which would wipe the isSelected marks before reloadSelection can use
    // them.
    m_applyingSelection = true;
    m_model->reset();
    m_applyingSelection = false;
    if (isShownAsTable() && m_isTableLaidOut) {
        // Whether the current scanner is a nearby one affects which columns are shown, so this
        // follows each reload and not just a change of settings.
        updateColumnsVisibility();
    }
    if (isShownAsGrid())
        m_gridView->layoutTiles();
    // Has to wait until m_cellData holds the new rows, since what counts as no longer shown is
    // decided by them.
    m_cellPainter.prune();
    updateSpinners();
    reloadSelection();
    updateStatusText();
    refreshSelectionDetails();
    NLog(kTag, nullptr, kNLogDebug, "rows: %d.", int(m_cellData.size()));
}

void ZVServerListViewController::updateStatusText()
{
    m_statusField->setText(QString::fromStdString(statusText()));
}

std::string ZVServerListViewController::statusText() const
{
    return ZVServerListStatusText(m_cellData.size(), selectedServersCount());
}

// ---- selection

NSmartPtr<NArray> ZVServerListViewController::selectedServerUIDs() const
{
    // Qt gives the selected rows in no promised order; sorting the numbers puts the uids in screen
    // order. Rows without a uid are left out, so there can be fewer uids than selected rows. The
    // result is never null, at most empty.
    std::vector<std::string> uids;
    QModelIndexList rows = m_tableView->selectionModel()->selectedRows();
    std::vector<int> numbers;
    for (const QModelIndex& index : rows)
        numbers.push_back(index.row());
    std::sort(numbers.begin(), numbers.end());
    for (int row : numbers) {
        if (size_t(row) < m_cellData.size() && !m_cellData[size_t(row)].serverUid.empty())
            uids.push_back(m_cellData[size_t(row)].serverUid);
    }
    return nArray(uids);
}

size_t ZVServerListViewController::selectedServersCount() const
{
    return size_t(m_tableView->selectionModel()->selectedRows().size());
}

void ZVServerListViewController::selectServers(const NArray* uids)
{
    // First marks the rows and updates the actions, then lets reloadSelection turn the marks into
    // a selection in the views. The other way round the old marks would be shown.
    serverSelectionChangedTo(uids);
    reloadSelection();
}

void ZVServerListViewController::clearSelection()
{
    // The views are emptied silently, then the change is reported once, by hand. This also covers
    // a selection that was already empty, for which Qt would send no signal.
    m_applyingSelection = true;
    m_tableView->clearSelection();
    m_applyingSelection = false;
    serverSelectionChangedTo(nullptr);
}

void ZVServerListViewController::reloadSelection()
{
    m_applyingSelection = true;
    QItemSelection selection;
    int first = -1;
    // selectedRows reports just rows selected in every column, so each range runs from column 0 to
    // the last one; a narrower range would make the row count as unselected.
    const int lastColumn = std::max(0, m_model->columnCount() - 1);
    for (size_t row = 0; row < m_cellData.size(); ++row) {
        if (!m_cellData[row].isSelected)
            continue;
        if (first < 0)
            first = int(row);
        selection.select(m_model->index(int(row), 0), m_model->index(int(row), lastColumn));
    }
    // An empty selection is applied as well and then clears whatever the views still had.
    m_tableView->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (first >= 0) {
        // NoUpdate moves the keyboard's starting point to the first selected row without touching
        // the selection, which with several rows would otherwise shrink to one.
        m_tableView->selectionModel()->setCurrentIndex(m_model->index(first, 0), QItemSelectionModel::NoUpdate);
        currentListView()->scrollTo(m_model->index(first, 0));
    }
    m_applyingSelection = false;
    updateStatusText();
}

// The one place where a selection takes effect: it refreshes the actions, the marks in the rows,
// the callback, the status text and the pane. It does not touch the views, so callers that start
// from uids call reloadSelection afterwards.
void ZVServerListViewController::serverSelectionChangedTo(const NArray* uids)
{
    NLog(kTag, nullptr, kNLogDebug, "selection changed to %d computers", int(uids != nullptr ? uids->count() : 0));
    const std::vector<std::string> selected = strings(uids);
    // Kept, along with the description below, so that refreshSelectionDetails can tell after a
    // reload whether anything about the selection has changed.
    m_describedSelection = selected;
    // Model and entries are parallel: index i means the same action in both. They must be replaced
    // together, since the menus and performItemAction test the entry and then fetch the action by
    // the same index.
    m_currentActionsModel = actionsModelFor(selected);
    m_actionEntries = entriesOf(m_currentActionsModel);
    for (ZVServerCellData& row : m_cellData)
        row.isSelected = std::find(selected.begin(), selected.end(), row.serverUid) != selected.end();
    // An empty selection is passed on as null, never as an empty array.
    if (m_selectionChanged)
        m_selectionChanged(selected.empty() ? nullptr : uids);
    updateStatusText();
    m_selectionDescription = describe(selected);
    m_actionsPane->setActionsModel(m_currentActionsModel, m_selectionDescription);
}

NSmartPtr<NArray> ZVServerListViewController::actionsModelFor(const std::vector<std::string>& selected) const
{
    NSmartPtr<ZVNetScanner> scanner = currentScanner();
    ZVServerList* list = m_controller != nullptr ? m_controller->serverList() : nullptr;
    NSmartPtr<ZVNetScannerStored> all = list != nullptr ? list->allServersScanner() : nullptr;
    // Tells whether the scanner of all computers is the current one, since the available actions
    // are asked for with that knowledge.
    const bool allServers = scanner != nullptr && all != nullptr && scanner->isEqual(all);
    NSmartPtr<NArray> model = selected.empty() ? NSmartPtr<NArray>(NMutableArray::array())
                                               : ServerActions::actionsForServers(nArray(selected), allServers);
    // Callers read from the model without a null test, so a missing one is replaced by an empty
    // array.
    return model != nullptr ? model : NSmartPtr<NArray>(NMutableArray::array());
}

std::vector<ZVActionEntry> ZVServerListViewController::entriesOf(const NArray* model)
{
    std::vector<ZVActionEntry> entries;
    for (uint64_t i = 0; model != nullptr && i < model->count(); ++i) {
        auto* action = queryInterfaceAs<ZVServerAction>(model->rawObjectAtIndex(i));
        // An element that is not an action still gets an entry, with an empty type. Skipping it
        // would shift all later indexes against the model.
        entries.push_back({ action != nullptr ? stdText(action->actionId()) : "", isMenuOnly(action) });
    }
    return entries;
}

ZVSelectionDescription ZVServerListViewController::describe(const std::vector<std::string>& selected) const
{
    ZVServerList* list = m_controller != nullptr ? m_controller->serverList() : nullptr;
    // A uid the list no longer knows gives no value. A computer without scan data is passed on
    // with its online state left unset, not as offline.
    return ZVServerSelectionDescription(selected, [list](const std::string& uid) -> std::optional<ZVSelectedServer> {
        NSmartPtr<ZVCommonSettings> server
            = list != nullptr ? list->findServerByUid(NString::stringWithStdString(uid)) : nullptr;
        if (server == nullptr)
            return std::nullopt;
        ZVSelectedServer found;
        found.name = stdText(server->name());
        found.protocols = strings(server->protocolLabels());
        if (NSmartPtr<ZVServerInfo> info = server->scannedServerInfo())
            found.isOnline = info->isOnline();
        return found;
    });
}

// Runs after each reload but passes the selection on just when something differs, so that a reload
// without a visible change does not rebuild the actions pane or call the selection callback.
void ZVServerListViewController::refreshSelectionDetails()
{
    // A selected computer that was removed or filtered out leaves the selection; a renamed, connected or
    // disconnected one changes its name or its actions: the actions pane and the menus follow.
    NSmartPtr<NArray> uids = selectedServerUIDs();
    const std::vector<std::string> selected = strings(uids);
    // Compares type and menu-only mark pairwise; given both ends, std::equal also reports lists of
    // different length as unequal.
    auto same = [](const std::vector<ZVActionEntry>& a, const std::vector<ZVActionEntry>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ZVActionEntry& x, const ZVActionEntry& y) {
            return x.type == y.type && x.isMenuOnly == y.isMenuOnly;
        });
    };
    // With a different selection the answer is already known, so the description is not worked out
    // and an empty one stands in.
    const ZVSelectionDescription now = selected == m_describedSelection ? describe(selected) : ZVSelectionDescription();
    if (selected != m_describedSelection || now.title != m_selectionDescription.title
        || now.subtitle != m_selectionDescription.subtitle || now.isOnline != m_selectionDescription.isOnline
        || !same(entriesOf(actionsModelFor(selected)), m_actionEntries))
        serverSelectionChangedTo(uids);
}

// Rebuilds the actions without the comparison refreshSelectionDetails makes, for when the caller
// knows they are out of date.
void ZVServerListViewController::reloadSelectedServersActions()
{
    serverSelectionChangedTo(selectedServerUIDs());
}

// True means the command was dealt with here. Tag 304 deletes and 305 selects everything; other
// tags are left to the caller.
bool ZVServerListViewController::performEditCommand(int32_t tag)
{
    if (m_isDying)
        return false;
    // An open name editor takes the command as the text field it is.
    if (QWidget* focus = QApplication::focusWidget(); qobject_cast<QLineEdit*>(focus) != nullptr && isAncestorOf(focus))
        return false;
    if (tag == 304) {
        NLogAction(kTag, nullptr, "delete.");
        // The command counts as handled even if nothing may be deleted, so it does not travel on
        // to another receiver.
        if (isDeleteActionAvailable())
            deleteAction();
        return true;
    }
    if (tag == 305) {
        currentListView()->selectAll();
        return true;
    }
    return false;
}

void ZVServerListViewController::draggingSessionWillBegin()
{
    m_serverSelectionBeforeDragging = selectedServerUIDs();
}

void ZVServerListViewController::draggingSessionEndedWithOperation(Qt::DropAction action)
{
    // Just a move restores the remembered selection, as a move can take rows out of the list and
    // the selection with them. After a copy or a cancelled drag the selection stays as it is.
    if (action != Qt::MoveAction || m_serverSelectionBeforeDragging == nullptr)
        return;
    NSmartPtr<NArray> remembered = m_serverSelectionBeforeDragging;
    // Let go of before it is applied, so one drag restores the selection once.
    m_serverSelectionBeforeDragging = nullptr;
    serverSelectionChangedTo(remembered);
    reloadSelection();
}

// ---- actions

void ZVServerListViewController::performItemAction(int64_t index, bool ignoreMenuOnlyActions)
{
    // Has to come before the lookup: the index is signed and is cast to unsigned below, where -1
    // would become a huge position.
    if (!ZVShouldPerformAction(m_actionEntries, index, ignoreMenuOnlyActions, m_isDying))
        return;
    auto* action = queryInterfaceAs<ZVServerAction>(m_currentActionsModel->rawObjectAtIndex(uint64_t(index)));
    if (action != nullptr)
        ServerActions::performAction(action);
}

// Return, Enter and a double click in the table end up here and ask for the first entry of the
// current actions, with menu-only ones to be ignored.
void ZVServerListViewController::defaultConnectionAction()
{
    performItemAction(0, true);
}

bool ZVServerListViewController::isDeleteActionAvailable() const
{
    return ZVServerListDeleteRoute(m_actionEntries) != ZVDeleteRoute::None;
}

void ZVServerListViewController::deleteAction()
{
    if (m_isDying || m_controller == nullptr)
        return;
    // The uids and the route both come from the state at this moment: the selected rows and the
    // entries built for them.
    NSmartPtr<NArray> uids = selectedServerUIDs();
    const ZVDeleteRoute route = ZVServerListDeleteRoute(m_actionEntries);
    NLog(kTag, nullptr, kNLogDebug, "delete: route %d for %d computers.", int(route), int(uids->count()));
    switch (route) {
    case ZVDeleteRoute::Remove: {
        NLogAction(kTag, nullptr, "remove.");
        // From a group the computers stay: only the all-computers scanner removes.
        NSmartPtr<ZVNetScanner> current = m_controller->currentScanner();
        ZVServerList* list = m_controller->serverList();
        NSmartPtr<ZVNetScannerStored> all = list != nullptr ? list->allServersScanner() : nullptr;
        if (current != nullptr && all != nullptr && current->isEqual(all))
            m_controller->removeServers(uids);
        break;
    }
    case ZVDeleteRoute::RemoveFromGroup:
        NLog(kTag, nullptr, kNLogDebug, "remove from current group.");
        m_controller->removeServersFromGroup(uids);
        break;
    // Uses the same removal as the first case, but without the condition that the scanner of all
    // computers is the current one.
    case ZVDeleteRoute::RemoveFromCloud:
        NLogAction(kTag, nullptr, "remove from cloud.");
        m_controller->removeServers(uids);
        break;
    case ZVDeleteRoute::None:
        break;
    }
}

void ZVServerListViewController::server(const NString* uid, const NString* name)
{
    ZVServerList* list = m_controller != nullptr ? m_controller->serverList() : nullptr;
    NSmartPtr<ZVCommonSettings> found = list != nullptr ? list->findServerByUid(uid) : nullptr;
    if (found == nullptr || name == nullptr)
        return;
    // The new name is set on a copy, so the settings object in the list stays unchanged until the
    // save. An unchanged name is not saved, which spares the notification and the reload that may
    // follow.
    NSmartPtr<ZVCommonSettings> copy = ZVCommonSettings::copySettings(found);
    if (copy == nullptr || (copy->name() != nullptr && copy->name()->isEqual(name)))
        return;
    copy->setName(name);
    list->saveServerAndNotify(copy);
    reloadSelection();
}

// The uid names the scanned computer, not the stored one: its scan connection holds the uid of the
// match, and that is the computer shown. Without a match nothing happens.
void ZVServerListViewController::serverSelectMatchedStored(const NString* uid)
{
    ZVServerList* list = m_controller != nullptr ? m_controller->serverList() : nullptr;
    NSmartPtr<ZVCommonSettings> found = list != nullptr ? list->findServerByUid(uid) : nullptr;
    NSmartPtr<ZVServerInfoConnection> connection = found != nullptr ? found->scannedServerInfoConnection() : nullptr;
    if (connection == nullptr || connection->matchedStoredUid() == nullptr)
        return;
    m_controller->showServer(connection->matchedStoredUid());
}

void ZVServerListViewController::renameCurrentServer()
{
    // The command edits the name of one stored computer in place; cloud computers need the cloud's permission,
    // which their rows carry.
    QModelIndexList rows = m_tableView->selectionModel()->selectedRows();
    if (rows.size() != 1 || !isCurrentScannerStored())
        return;
    const int row = rows.first().row();
    if (size_t(row) >= m_cellData.size())
        return;
    const ZVServerCellData& data = m_cellData[size_t(row)];
    if (data.isCloud && !data.isStoredScanner)
        return;
    // In the table the name can sit in any column, so its logical index is looked up; in list and
    // grid the loop does not run and the only column, 0, is used.
    int column = 0;
    for (size_t i = 0; isShownAsTable() && i < m_columns.size(); ++i) {
        if (m_columns[i].identifier == "normalname")
            column = int(i);
    }
    // Must be set before edit: the view asks the model's flags whether the cell can be edited, and
    // flags looks for this uid. setData clears it when the name is committed.
    setProperty("zvRenamingUid", QString::fromStdString(data.serverUid));
    const QModelIndex index = m_model->index(row, column);
    currentListView()->setCurrentIndex(index);
    currentListView()->edit(index);
}

QMenu* ZVServerListViewController::contextMenu(QWidget* parent)
{
    // The caller gets the menu with its parent set and has to show it. The entries come from the
    // current action model, so the selection must be settled before the call.
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("ZVServerListContextMenu"));
    if (!isCurrentScannerNearby()) {
        QMenu* sub = menu->addMenu(QStringLiteral("New connection"));
        for (const char* type : { "connectionTypeVNC", "connectionTypeRDP", "connectionTypeSSH" }) {
            // The common start "connectionType" is 14 characters long, so "connectionTypeVNC"
            // gives the label "VNC" while the full text is passed on when the entry is chosen.
            const QString name = QString::fromLatin1(type).mid(14);
            // Capturing the bare pointer is sound because it points to a string literal, which
            // lives as long as the program.
            sub->addAction(name, this, [this, type] {
                if (m_controller != nullptr)
                    m_controller->newServer(NString::stringWithUTF8String(type));
            });
        }
    }
    for (size_t i = 0; i < m_actionEntries.size(); ++i) {
        // Just entries marked as menu-only go into the context menu; fillActionsMenu takes the
        // others too.
        if (!m_actionEntries[i].isMenuOnly)
            continue;
        if (m_actionEntries[i].type == "_separator") {
            menu->addSeparator();
        } else if (m_actionEntries[i].type != "_flex") {
            auto* action = queryInterfaceAs<ZVServerAction>(m_currentActionsModel->rawObjectAtIndex(i));
            // The position is captured, not the action: performItemAction looks it up in the model
            // that is current when the entry is chosen.
            menu->addAction(QStringFromNString(ServerActions::actionName(action)), this,
                [this, i] { performItemAction(int64_t(i), false); });
        }
    }
    if (!menu->actions().isEmpty())
        menu->addSeparator();
    menu->addAction(
        QStringLiteral("Select all"), QKeySequence::SelectAll, currentListView(), &QAbstractItemView::selectAll);
    return menu;
}

void ZVServerListViewController::fillActionsMenu(QMenu* menu)
{
    for (size_t i = 0; i < m_actionEntries.size(); ++i) {
        const ZVActionEntry& entry = m_actionEntries[i];
        // A "_flex" entry is spacing and has no place in a menu. An "edit" entry is skipped if it
        // is menu-only, so the shortcut below goes to the ordinary one.
        if (entry.type == "_flex" || (entry.type == "edit" && entry.isMenuOnly))
            continue;
        if (entry.type == "_separator") {
            menu->addSeparator();
            continue;
        }
        auto* action = queryInterfaceAs<ZVServerAction>(m_currentActionsModel->rawObjectAtIndex(i));
        QAction* item = menu->addAction(QStringFromNString(ServerActions::actionName(action)), this,
            [this, i] { performItemAction(int64_t(i), false); });
        // On macOS Qt maps META to the Control key, so the shortcut there is Control-E and not
        // Command-E.
        if (entry.type == "edit")
            item->setShortcut(QKeySequence(Qt::META | Qt::Key_E));
    }
}

void ZVServerListViewController::focusOnList()
{
    // While the placeholder is up the list view is hidden and the focus stays where it is.
    if (currentListView()->isVisible())
        currentListView()->setFocus(Qt::OtherFocusReason);
}

void ZVServerListViewController::windowDidResignKey()
{
    m_actionsPane->removeFocus();
}

// ---- split

QWidget* ZVServerListViewController::actionsPaneView() const
{
    return m_actionsPane;
}

double ZVServerListViewController::actionsPaneWidth() const
{
    return double(m_actionsPane->width());
}

void ZVServerListViewController::setActionsPanelWidth(double width)
{
    // Stores the wished width rounded to whole pixels; the limits are applied in layoutSplit and
    // do not change the wish.
    m_actionsPanelWidth = std::round(width);
    layoutSplit();
}

// Works out the shown width from the wish each time. Since the wish is kept, a pane squeezed by a
// small window gets its width back when the window grows.
void ZVServerListViewController::layoutSplit()
{
    const double total = double(width());
    // Before the widget has a width there is no total to divide, so the wish is just held between
    // 200 and 400: 150 gives 200 and 450 gives 400.
    const double right = total > 0 ? ZVListSplitRightWidth(m_actionsPanelWidth, total, true)
                                   : std::clamp(m_actionsPanelWidth, 200.0, 400.0);
    m_actionsPane->setFixedWidth(int(right));
}

void ZVServerListViewController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutSplit();
    const QPoint origin = currentListView()->viewport()->mapTo(window(), QPoint(0, 0));
    NLog(kTag, nullptr, kNLogDebug, "rows at %d,%d in the window.", origin.x(), origin.y());
    const QPoint pane = m_actionsPane->viewport()->mapTo(window(), QPoint(0, 0));
    NLog(kTag, nullptr, kNLogDebug, "actions pane at %d,%d in the window.", pane.x(), pane.y());
    // The first resize that leaves the table a width marks it as laid out. The flag must be set
    // before updateColumnsVisibility, which returns at once without it. From then on each resize
    // fits the columns again.
    if (isShownAsTable() && tableWidth() > 0) {
        const bool first = !m_isTableLaidOut;
        m_isTableLaidOut = true;
        if (first) {
            NLog(kTableTag, nullptr, kNLogDebug, "tableView laid out, updating columns.");
            updateColumnsVisibility();
        }
        sizeColumnsToFitStartingWith(-1);
    }
}

bool ZVServerListViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_divider) {
        if (event->type() == QEvent::MouseButtonPress) {
            // Global coordinates are used because the divider moves under the pointer during the
            // drag, so positions relative to it would shift with each step.
            m_dragOrigin = static_cast<QMouseEvent*>(event)->globalPosition().x();
            m_dragOriginWidth = double(m_actionsPane->width());
            return true;
        }
        if (event->type() == QEvent::MouseMove && m_dragOrigin >= 0) {
            const double x = static_cast<QMouseEvent*>(event)->globalPosition().x();
            // Moving right narrows the pane.
            m_actionsPanelWidth = std::round(m_dragOriginWidth - (x - m_dragOrigin));
            // Reckoned from the start of the drag and not from the last step, so rounding does not
            // add up: a pane 300 wide grabbed at x 1000 and pulled to 1040 becomes 260, and back
            // at 1000 it is 300 again.
            layoutSplit();
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease && m_dragOrigin >= 0) {
            m_dragOrigin = -1;
            // During the drag the wish can go past the limits while the pane stops at them. On
            // release the shown width becomes the wish, so the next layout starts from what the
            // user sees.
            m_actionsPanelWidth = std::max(ZVListSplitLimits::kRightMin, double(m_actionsPane->width()));
            layoutSplit();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
