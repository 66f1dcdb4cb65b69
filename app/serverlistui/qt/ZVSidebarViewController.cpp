/*
 * Fills the sidebar: three fixed items (cloud, quick connect, nearby) above a tree of the stored
 * groups, and turns clicks, keys, menus and drops into calls on the server list, the main
 * controller or the delegate. m_rows is the shared state: entry 0 stands for the heading and entry
 * n for the n-th group, and it has to match the tree, since selection, rename and drag and drop
 * index into it. The choice is either a fixed item or a tree row, and m_reloading keeps the
 * controller's own changes to the tree from being reported as a choice. loadView makes the
 * widgets; after cleanup serverList() returns null, and each caller checks for that.
 */
#include "app/serverlistui/qt/ZVSidebarViewController.h"

#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "app/mainwindow/ZVMainWindowControllerCore.h"
#include "app/serverlistui/ZVScannersPayload.h"
#include "app/serverlistui/ZVServersPayload.h"
#include "app/serverlistui/qt/ZVSidebarViews.h"
#include "cloud/gateway/ZVGSConnection.h"
#include "serverlist/list/ZVNetScannerInet.h"
#include "serverlist/list/ZVNetScannerStored.h"
#include "serverlist/list/ZVServerList.h"
#include "serverlist/list/ZVServerListView.h"
#include "serverlist/scanners/ZVNetScannerLocal.h"
#include "settings/ZVCommonSettings.h"
#include "ui-platform/CvQtBridge.h"
#include "ui-platform/color/ZVColor.h"

namespace {

constexpr const char kTag[] = "Sidebar";

// Null becomes an empty string, so callers cannot tell a missing text from an empty one.
std::string stdText(const NString* text)
{
    return text != nullptr ? text->stdString() : std::string();
}

NSmartPtr<NString> str(const std::string& text)
{
    return NString::stringWithStdString(text);
}

// False for a null scanner and for one without a type key, so callers may pass the result of a
// lookup unchecked.
bool isType(ZVNetScanner* scanner, const char* type)
{
    NSmartPtr<NString> key = scanner != nullptr ? scanner->typeKey() : nullptr;
    return key != nullptr && key->isEqual(NString::stringWithUTF8String(type));
}

// Compares the origin carried by the drag with this process's own; writeScannerRow puts the same
// value into the drags it makes.
bool fromThisProcess(const QMimeData* mime)
{
    return mime != nullptr
        && mime->data(QString::fromLatin1(kZVServersOriginMimeType)) == QByteArray::fromStdString(ZVServersPayloadOrigin());
}

NSmartPtr<NData> dataOf(const QByteArray& bytes)
{
    return NData::dataWithBytes(bytes.constData(), uint64_t(bytes.size()));
}

// The account's picture inside the circle of its square.
QImage circularPicture(const NData* data)
{
    QImage picture;
    // Missing or undecodable data gives a null image, which updateCloudControl takes as the sign
    // to draw the cloud symbol instead.
    if (data == nullptr
        || !picture.loadFromData(reinterpret_cast<const uchar*>(data->bytes()), int(data->length())))
        return QImage();
    QImage round(picture.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels. Nothing is drawn outside the ellipse, so this fill is
    // what makes the corners transparent.
    round.fill(Qt::transparent);
    QPainter painter(&round);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath oval;
    // The ellipse fills the whole picture: one of 80 by 80 gives a circle, one of 80 by 60 an oval
    // of that width and height.
    oval.addEllipse(QRectF(0, 0, picture.width(), picture.height()));
    painter.setClipPath(oval);
    painter.drawImage(0, 0, picture);
    return round;
}

} // namespace

ZVSidebarViewController::ZVSidebarViewController(ZVMainWindowControllerCore* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("ZVSidebar"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ZVColor::sidebarBackgroundColor(ZVColor::isDarkTheme()));
    setPalette(palette);
}

ZVSidebarViewController::~ZVSidebarViewController()
{
    NLog(kTag, nullptr, kNLogDebug, "dealloc.");
}

// Fetched from the controller at each call rather than kept, so there is no second pointer to the
// list that cleanup would have to clear.
ZVServerList* ZVSidebarViewController::serverList() const
{
    return m_controller != nullptr && !m_isDying ? m_controller->serverList() : nullptr;
}

ZVServerListView* ZVSidebarViewController::listView() const
{
    // A delegate may supply its own list view and then takes precedence. m_isDying is not asked
    // here, but cleanup also clears m_controller, so the fallback is null afterwards.
    if (m_delegate.serverListView)
        return m_delegate.serverListView();
    return m_controller != nullptr ? m_controller->serverListView() : nullptr;
}

// Builds the widgets in the order in which they need each other: updateCloudControl and
// updateNearbyControl write into their items, and reloadScannerList needs both the tree and its
// model. The click handlers name m_outlineView before it exists, which works because they run only
// on a later click.
void ZVSidebarViewController::loadView()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_cloudItem = new ZVSBCloudItem(this);
    m_cloudItem->setAction([this] {
        NLogAction(kTag, nullptr, "fixed item %d clicked.", int(kZVSidebarCloudItem));
        selectFixedItem(kZVSidebarCloudItem);
        // The tree gets the keyboard focus although the fixed item holds the selection.
        m_outlineView->setFocus(Qt::OtherFocusReason);
    });
    m_cloudItem->setMenuProvider([this](ZVSBFixedItem* item) { return contextMenuForItem(item); });
    ZVServerList* list = serverList();
    // Without a list or a cloud scanner the item starts out with status 0.
    updateCloudControl(list != nullptr && list->inetScanner() != nullptr ? int32_t(list->inetScanner()->status()) : 0);
    m_qcItem = new ZVSBQuickConnectItem(this);
    m_qcItem->setAction([this] {
        NLogAction(kTag, nullptr, "fixed item %d clicked.", int(kZVSidebarQuickConnectItem));
        selectFixedItem(kZVSidebarQuickConnectItem);
        m_outlineView->setFocus(Qt::OtherFocusReason);
    });
    m_nearbyItem = new ZVSBNearbyItem(this);
    m_nearbyItem->setAction([this] {
        NLogAction(kTag, nullptr, "fixed item %d clicked.", int(kZVSidebarNearbyItem));
        selectFixedItem(kZVSidebarNearbyItem);
        m_outlineView->setFocus(Qt::OtherFocusReason);
    });
    m_nearbyItem->setMenuProvider([this](ZVSBFixedItem* item) { return contextMenuForItem(item); });
    updateNearbyControl();

    m_outlineView = new ZVScannerListView(this);
    m_model = new QStandardItemModel(this);
    m_outlineView->setModel(m_model);
    m_outlineView->setItemDelegate(new ZVSBTreeItemDelegate(this, m_outlineView));
    // The selection model comes with setModel, so the connection is made after it. Giving the view
    // another model would leave this connection on the old selection model; reloadScannerList
    // therefore clears and refills the same one.
    connect(m_outlineView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        [this] { outlineSelectionChanged(); });
    reloadScannerList();

    layout->addWidget(m_cloudItem);
    layout->addWidget(m_qcItem);
    layout->addWidget(m_nearbyItem);
    // The stretch factor gives the tree all the height that the three fixed items leave over.
    layout->addWidget(m_outlineView, 1);
}

void ZVSidebarViewController::resizeEvent(QResizeEvent* event)
{
    // A resize can arrive before loadView has made the widgets, hence the null checks below.
    QWidget::resizeEvent(event);
    // Where the rows are: what a test that drags onto them needs to know.
    if (m_outlineView != nullptr) {
        const QPoint origin = m_outlineView->viewport()->mapTo(window(), QPoint(0, 0));
        NLog(kTag, nullptr, kNLogDebug, "outline at %d,%d in the window, rows of 22.", origin.x(), origin.y());
    }
    if (m_cloudItem != nullptr) {
        const QPoint centre = m_cloudItem->mapTo(window(), m_cloudItem->rect().center());
        NLog(kTag, nullptr, kNLogDebug, "cloud item at %d,%d in the window.", centre.x(), centre.y());
    }
}

// Lets go of the controller, which is held as a plain pointer. The child widgets stay and are
// deleted with this widget, so events can still reach the methods here after this call.
void ZVSidebarViewController::cleanup()
{
    m_isDying = true;
    m_selectedScannerUid = nullptr;
    m_controller = nullptr;
}

// ---- rows

ZVSidebarPermissions ZVSidebarViewController::permissions() const
{
    // Worked out anew at each call. Without a gateway connection both flags come out false.
    ZVSidebarPermissions permissions;
    ZVServerList* list = serverList();
    ZVGSConnection* gateway = list != nullptr ? list->gsConnection() : nullptr;
    permissions.hasGateway = gateway != nullptr;
    permissions.canEditGroups = gateway != nullptr && gateway->canEditGroups();
    return permissions;
}

bool ZVSidebarViewController::canRenameScanner(ZVNetScanner* scanner) const
{
    // A scanner that is not a stored group gives null here and so counts as not being the group of
    // all computers.
    auto* group = queryInterfaceAs<ZVNetScannerStored>(scanner);
    return scanner != nullptr
        && ZVSidebarCanRename(scanner->kind(), group != nullptr && group->isAllServers(), permissions());
}

// Works out the permissions for this one row. reloadScannerList uses the other overload, so that
// it asks the gateway once for the whole list.
ZVSidebarScannerRow ZVSidebarViewController::cellDataForScannerView(ZVNetScannerView* view) const
{
    return cellDataForScannerView(view, permissions());
}

ZVSidebarScannerRow ZVSidebarViewController::cellDataForScannerView(
    ZVNetScannerView* view, const ZVSidebarPermissions& granted) const
{
    // A null view or a view without a scanner returns this row with its default values.
    ZVSidebarScannerRow row;
    ZVNetScanner* scanner = view != nullptr ? view->scanner() : nullptr;
    if (scanner == nullptr)
        return row;
    row.scannerUid = stdText(scanner->uid());
    // Only scanners of kind 0 get a category. For the others it stays empty, and acceptDrop
    // refuses computers dropped on a row with an empty category.
    if (scanner->kind() == 0)
        row.categoryUid = row.scannerUid;
    row.serversCount = view->items() != nullptr ? int64_t(view->items()->count()) : 0;
    row.name = stdText(scanner->title());
    row.additionalInfo = stdText(scanner->subtitle());
    row.scannerType = ZVSidebarScannerType(stdText(scanner->typeKey()), row.scannerUid);
    auto* group = queryInterfaceAs<ZVNetScannerStored>(scanner);
    row.canBeRenamed = ZVSidebarCanRename(scanner->kind(), group != nullptr && group->isAllServers(), granted);
    return row;
}

// Brings m_rows and the tree in line with the stored scanners. If the uids and their order are
// unchanged, the differing rows are patched in place; otherwise the tree is rebuilt. Three groups
// give four rows in m_rows and one heading with three children in the model; no groups give an
// empty m_rows and no heading.
void ZVSidebarViewController::reloadScannerList()
{
    ZVServerList* list = serverList();
    if (m_model == nullptr || list == nullptr)
        return;
    NMutableArray* stored = list->storedScanners();
    ZVServerListView* views = listView();
    const ZVSidebarPermissions granted = permissions();
    std::vector<ZVSidebarScannerRow> rows;
    if (stored != nullptr && stored->count() > 0) {
        rows.reserve(size_t(stored->count()) + 1);
        // The blank entry for the heading, which makes a group's index in m_rows one more than its
        // index among the stored scanners.
        rows.emplace_back();
        for (uint64_t i = 0; i < stored->count(); ++i) {
            auto* scanner = static_cast<ZVNetScanner*>(stored->rawObjectAtIndex(i));
            ZVNetScannerView* view = views != nullptr ? views->viewForScanner(scanner) : nullptr;
            ZVSidebarScannerRow row;
            if (view != nullptr) {
                row = cellDataForScannerView(view, granted);
            } else {
                // A list view that has not caught up yet: the row without its count.
                row.scannerUid = stdText(scanner->uid());
                row.categoryUid = row.scannerUid;
                row.name = stdText(scanner->title());
                row.scannerType = ZVSidebarScannerType(stdText(scanner->typeKey()), row.scannerUid);
                auto* group = queryInterfaceAs<ZVNetScannerStored>(scanner);
                row.canBeRenamed = ZVSidebarCanRename(scanner->kind(), group != nullptr && group->isAllServers(), granted);
            }
            rows.push_back(std::move(row));
        }
    }
    // The sizes are compared first, because std::equal reads as many entries from m_rows as there
    // are in rows. The model must also hold exactly one heading, or nothing when there are no
    // groups. Two groups that changed places fail the test and cause a rebuild.
    const bool sameGroups = rows.size() == m_rows.size() && m_model->rowCount() == (rows.empty() ? 0 : 1)
        && std::equal(rows.begin(), rows.end(), m_rows.begin(),
            [](const ZVSidebarScannerRow& a, const ZVSidebarScannerRow& b) { return a.scannerUid == b.scannerUid; });
    // Clearing and selecting below make the selection model signal; while this is set,
    // outlineSelectionChanged returns at once. Every way out from here on has to reset it, or
    // later choices in the tree would go unreported.
    m_reloading = true;
    if (sameGroups) {
        // The same groups in the same order: only what changed is set, the selection stays as it is.
        for (size_t row = 1; row < rows.size(); ++row) {
            // An unchanged row is left alone, so its item sends no needless change to the view.
            if (rows[row] == m_rows[row])
                continue;
            if (QStandardItem* item = m_model->itemFromIndex(indexOfRow(int(row))))
                applyRow(item, rows[row]);
        }
        m_rows = std::move(rows);
        m_reloading = false;
        return;
    }
    // Noted before clear(), which also drops the selection. m_selectedScannerUid keeps the last
    // group even while a fixed item is chosen, so it counts only when a group row is really
    // selected.
    const QString selected = selectedRow() >= 1 ? QStringFromNString(m_selectedScannerUid) : QString();
    m_model->clear();
    m_rows = std::move(rows);
    if (!m_rows.empty()) {
        auto* section = new QStandardItem(QString::fromStdString(ZVSidebarGroupName(0)));
        section->setData(true, kIsSectionRole);
        // The heading cannot be selected or dragged, but it takes drops, because a group moved
        // between its neighbours lands on the heading with a child index.
        section->setFlags(Qt::ItemIsEnabled | Qt::ItemIsDropEnabled);
        QList<QStandardItem*> children;
        for (size_t row = 1; row < m_rows.size(); ++row) {
            auto* item = new QStandardItem;
            applyRow(item, m_rows[row]);
            children.append(item);
        }
        // The heading takes over the items and the model takes over the heading; the next clear()
        // deletes them all, so no item pointer may be kept across a rebuild.
        section->appendRows(children);
        m_model->appendRow(section);
    }
    // Newly inserted nodes start collapsed in a tree view, which would hide the groups.
    m_outlineView->expandAll();
    // The selection stays on its group through a rebuild; the owner chooses again when the group is gone.
    for (size_t row = 1; !selected.isEmpty() && row < m_rows.size(); ++row) {
        if (QString::fromStdString(m_rows[row].scannerUid) == selected)
            m_outlineView->setCurrentIndex(indexOfRow(int(row)));
    }
    m_reloading = false;
    NLog(kTag, nullptr, kNLogDebug, "groups listed: %d.", int(m_rows.empty() ? 0 : m_rows.size() - 1));
}

void ZVSidebarViewController::applyRow(QStandardItem* item, const ZVSidebarScannerRow& row)
{
    item->setText(QString::fromStdString(row.name));
    item->setData(QString::fromStdString(row.scannerUid), kScannerUidRole);
    item->setData(QString::fromStdString(row.categoryUid), kCategoryUidRole);
    item->setData(qlonglong(row.serversCount), kServersCountRole);
    item->setData(row.scannerType, kScannerTypeRole);
    item->setData(row.canBeRenamed, kCanBeRenamedRole);
    item->setData(QString::fromStdString(row.additionalInfo), kAdditionalInfoRole);
    // As far as the flags go, every group can be dragged and dropped on; writeScannerRow and
    // validateDrop decide each case. Only the editable flag depends on the row, and without it the
    // in-place editor does not open.
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    if (row.canBeRenamed)
        flags |= Qt::ItemIsEditable;
    item->setFlags(flags);
}

// Gives the position in m_rows, not among the stored scanners: the first stored scanner yields 1.
// The result is -1 without a list, for another type of scanner and for a scanner that is not in
// the list, and never 0, the heading's row.
int64_t ZVSidebarViewController::indexForScanner(ZVNetScanner* scanner) const
{
    ZVServerList* list = serverList();
    if (list == nullptr || !isType(scanner, "kNetScannerTypeStored") || list->storedScanners() == nullptr)
        return -1;
    const uint64_t index = list->storedScanners()->indexOfObject(scanner);
    // An index at or past the count means the scanner was not found.
    if (index >= list->storedScanners()->count())
        return -1;
    return int64_t(index) + 1;
}

// Maps a position in m_rows to the tree: 0 is the heading and 3 is the heading's child 2. A
// negative row, or a tree without a heading, gives an invalid index.
QModelIndex ZVSidebarViewController::indexOfRow(int row) const
{
    const QModelIndex section = m_model != nullptr ? m_model->index(0, 0) : QModelIndex();
    if (row == 0)
        return section;
    return row > 0 && section.isValid() ? m_model->index(row - 1, 0, section) : QModelIndex();
}

// The reverse of indexOfRow: child 2 of the heading gives 3, the heading 0 and an invalid index
// -1.
int ZVSidebarViewController::rowOfIndex(const QModelIndex& index) const
{
    if (!index.isValid())
        return -1;
    return index.parent().isValid() ? index.row() + 1 : 0;
}

// Refreshes what is shown for a single scanner without a reload. The unified scanner has no row in
// the tree, so its count goes to the badge of the nearby item; a stored group has its entry in
// m_rows and its tree item updated together.
void ZVSidebarViewController::updateCellForScannerView(ZVNetScannerView* view)
{
    ZVNetScanner* scanner = view != nullptr ? view->scanner() : nullptr;
    if (scanner == nullptr || m_model == nullptr)
        return;
    if (isType(scanner, "kNetScannerTypeUnified")) {
        const uint64_t count = view->items() != nullptr ? view->items()->count() : 0;
        m_nearbyItem->badge()->setText(QString::fromStdString(ZVSidebarNearbyBadge(count)));
        updateNearbyControl();
        return;
    }
    const int64_t row = indexForScanner(scanner);
    // The stored scanners can be ahead of m_rows until the next reload. With three groups listed
    // m_rows has four entries, so a fourth group would be row 4 and is skipped here.
    if (row < 1 || size_t(row) >= m_rows.size())
        return;
    const ZVSidebarScannerRow updated = cellDataForScannerView(view);
    m_rows[size_t(row)] = updated;
    if (QStandardItem* item = m_model->itemFromIndex(indexOfRow(int(row))))
        applyRow(item, updated);
}

// ---- selection

int32_t ZVSidebarViewController::selectedRow() const
{
    if (m_outlineView == nullptr)
        return -1;
    const QModelIndexList selected = m_outlineView->selectionModel()->selectedRows();
    return selected.isEmpty() ? -1 : rowOfIndex(selected.first());
}

// Looks up the group last chosen in the tree, which is not always the current choice: selecting a
// fixed item leaves m_selectedScannerUid as it was. That is why scannerListCanDelete and
// scannerListContextMenu check selectedRow() first. The result is null when no scanner has that
// uid any more.
NSmartPtr<ZVNetScanner> ZVSidebarViewController::selectedScanner() const
{
    ZVServerList* list = serverList();
    return list != nullptr && m_selectedScannerUid != nullptr ? list->scannerByUid(m_selectedScannerUid) : nullptr;
}

NSmartPtr<NString> ZVSidebarViewController::selectedUid() const
{
    ZVServerList* list = serverList();
    // A chosen fixed item takes precedence over the tree. The nearby scanner's uid is read from
    // the scanner itself and passed in, as it is not known to the mapping.
    if (m_selectedFixedItem >= 0) {
        ZVNetScannerLocal* nearby = list != nullptr ? list->unifiedScanner() : nullptr;
        return str(ZVSidebarFixedItemUid(m_selectedFixedItem, nearby != nullptr ? stdText(nearby->uid()) : ""));
    }
    const int32_t row = selectedRow();
    if (row >= 1 && size_t(row) < m_rows.size())
        return str(m_rows[size_t(row)].scannerUid);
    return nullptr;
}

void ZVSidebarViewController::selectFixedItem(int32_t index)
{
    if (m_cloudItem == nullptr)
        return;
    ZVSBFixedItem* const items[] = { m_cloudItem, m_qcItem, m_nearbyItem };
    // Lights the item at the index and puts out the other two, so no two fixed items are shown as
    // selected together.
    for (int32_t i = 0; i < 3; ++i)
        items[i]->setSelected(i == index);
    // The tree loses its selection quietly, so that only the fixed item is reported, at the end of
    // this method.
    m_reloading = true;
    m_outlineView->clearSelection();
    m_reloading = false;
    m_selectedFixedItem = index;
    ZVServerList* list = serverList();
    ZVNetScannerLocal* nearby = list != nullptr ? list->unifiedScanner() : nullptr;
    const std::string uid = ZVSidebarFixedItemUid(index, nearby != nullptr ? stdText(nearby->uid()) : "");
    NLog(kTag, nullptr, kNLogDebug, "fixed item %d selected.", index);
    // Told last, when the items, the tree and m_selectedFixedItem already agree, so a handler that
    // asks for selectedUid() gets the new choice. An empty uid is not reported.
    if (m_delegate.sidebarDidSelectItem && !uid.empty())
        m_delegate.sidebarDidSelectItem(str(uid));
}

void ZVSidebarViewController::selectItem(const NString* uid)
{
    ZVServerList* list = serverList();
    if (list == nullptr)
        return;
    // The item uids and the uids the items report both name the cloud and quick-connect items.
    const int32_t fixed = ZVSidebarFixedItemForUid(stdText(uid), "");
    if (fixed >= 0) {
        selectFixedItem(fixed);
        return;
    }
    // A null or unknown uid falls back to the group of all computers. A scanner of the unified
    // type is passed on to the nearby item by selectScanner.
    NSmartPtr<ZVNetScanner> scanner = uid != nullptr ? list->scannerByUid(uid) : nullptr;
    if (scanner == nullptr)
        scanner = list->allServersScanner();
    selectScanner(scanner, true);
}

void ZVSidebarViewController::selectScanner(ZVNetScanner* scanner, bool scroll)
{
    if (scanner == nullptr || m_outlineView == nullptr)
        return;
    if (isType(scanner, "kNetScannerTypeUnified")) {
        selectFixedItem(kZVSidebarNearbyItem);
        m_outlineView->setFocus(Qt::OtherFocusReason);
        return;
    }
    const int64_t row = indexForScanner(scanner);
    // A scanner without a row in the tree gives an invalid index, and the present choice stays.
    const QModelIndex index = row >= 1 ? indexOfRow(int(row)) : QModelIndex();
    if (!index.isValid())
        return;
    // The selection model does not signal when the same row is selected again, so the handler has
    // to be called directly.
    if (selectedRow() == int32_t(row) && m_selectedFixedItem < 0) {
        // Already selected: the owner is told again, as a new choice would.
        outlineSelectionChanged();
    } else {
        // Nothing is reported from here: the change of selection signals, and
        // outlineSelectionChanged updates the state and tells the delegate.
        m_outlineView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    }
    if (scroll)
        m_outlineView->scrollTo(index);
}

// Where every choice of a group ends, whether it came from the mouse, a key or selectScanner. The
// row is turned into a uid and looked up in the list, and the delegate is told only when the
// scanner still exists.
void ZVSidebarViewController::outlineSelectionChanged()
{
    if (m_reloading)
        return;
    const int32_t row = selectedRow();
    if (row >= 1 && size_t(row) < m_rows.size()) {
        ZVServerList* list = serverList();
        NSmartPtr<NString> uid = str(m_rows[size_t(row)].scannerUid);
        NSmartPtr<ZVNetScanner> scanner = list != nullptr ? list->scannerByUid(uid) : nullptr;
        if (scanner != nullptr) {
            // All state is set before the delegate is called, since its handler may ask this
            // controller what is selected.
            m_selectedScannerUid = uid;
            for (ZVSBFixedItem* item : std::initializer_list<ZVSBFixedItem*> { m_cloudItem, m_qcItem, m_nearbyItem })
                item->setSelected(false);
            m_selectedFixedItem = -1;
            if (m_delegate.sidebarDidSelectItem)
                m_delegate.sidebarDidSelectItem(uid);
            return;
        }
    }
    // Reached when a row is selected but its scanner is not found: the fixed items are put out so
    // that only the row looks chosen, while m_selectedScannerUid keeps its value and the delegate
    // hears nothing.
    if (row >= 1) {
        for (ZVSBFixedItem* item : std::initializer_list<ZVSBFixedItem*> { m_cloudItem, m_qcItem, m_nearbyItem })
            item->setSelected(false);
        m_selectedFixedItem = -1;
    }
}

bool ZVSidebarViewController::scannerListArrowDown()
{
    // ZVSidebarArrowDown works on this copy and writes the new choice into it. When it returns
    // true, the method returns at once and the real selection is untouched; otherwise the copy is
    // applied below, as a fixed item or as a row.
    ZVSidebarSelection selection { m_selectedFixedItem, selectedRow() };
    if (ZVSidebarArrowDown(selection))
        return true;
    if (selection.fixedItem >= 0)
        selectFixedItem(selection.fixedItem);
    else if (selection.row >= 1 && size_t(selection.row) < m_rows.size())
        m_outlineView->selectionModel()->setCurrentIndex(indexOfRow(selection.row), QItemSelectionModel::ClearAndSelect);
    return false;
}

bool ZVSidebarViewController::scannerListArrowUp()
{
    ZVSidebarSelection selection { m_selectedFixedItem, selectedRow() };
    if (ZVSidebarArrowUp(selection))
        return true;
    // Only a move to a different fixed item is applied; comparing with the present one keeps the
    // delegate from being told again when nothing moved. A step between rows of the tree is not
    // made here.
    if (selection.fixedItem >= 0 && selection.fixedItem != m_selectedFixedItem)
        selectFixedItem(selection.fixedItem);
    return false;
}

// ---- fixed items

void ZVSidebarViewController::updateCloudControl(int32_t status)
{
    if (m_cloudItem == nullptr)
        return;
    ZVServerList* list = serverList();
    ZVGSConnection* gateway = list != nullptr ? list->gsConnection() : nullptr;
    ZVNetScannerInet* cloud = list != nullptr ? list->inetScanner() : nullptr;
    NSmartPtr<NString> email = gateway != nullptr ? gateway->userEmail() : nullptr;
    std::string account;
    // The account is the display name if there is one, otherwise the email address. Without an
    // email address it stays empty, even if a display name exists.
    if (email != nullptr && email->length() > 0) {
        NSmartPtr<NString> name = cloud != nullptr ? cloud->userDisplayName() : nullptr;
        account = name != nullptr && name->length() > 0 ? name->stdString() : email->stdString();
    }
    NSmartPtr<NString> statusText = ZVNetScannerInet::statusText(uint32_t(status));
    const ZVSidebarCloudItemTexts texts = ZVSidebarCloudTexts(status, account, stdText(statusText));
    m_cloudItem->label()->setText(QString::fromStdString(texts.label));
    m_cloudItem->sublabel()->setText(QString::fromStdString(texts.sublabel));
    m_cloudItem->showSublabel(texts.sublabelShown);
    QImage picture;
    if (cloud != nullptr && cloud->isLoggedIn()) {
        NSmartPtr<NData> data = cloud->userImage();
        picture = circularPicture(data);
    }
    // Covers three cases at once: no cloud scanner, not logged in, and a picture that is missing
    // or cannot be decoded.
    if (picture.isNull())
        picture = ZVTintedTemplateImage(
            ZVSidebarTemplateImage(QStringLiteral("SBCloud"), 40), ZVColor::linkColor(ZVColor::isDarkTheme()));
    m_cloudItem->iconView()->setImage(picture);
    m_cloudItem->iconView()->update();
    m_cloudItem->setProperty("zvStatus", status);
}

void ZVSidebarViewController::updateNearbyControl()
{
    if (m_nearbyItem == nullptr)
        return;
    ZVServerList* list = serverList();
    ZVNetScannerLocal* nearby = list != nullptr ? list->unifiedScanner() : nullptr;
    m_nearbyItem->label()->setText(QStringLiteral("Nearby"));
    // Without a nearby scanner the text is the one for the LAN setting being off.
    m_nearbyItem->sublabel()->setText(QString::fromStdString(
        ZVSidebarNearbySublabel(nearby != nullptr && nearby->boolForKey(NSTR("kNetScannerUnifiedUseLAN")))));
}

// Builds a new menu for each call, with this widget as its parent. The result is null without a
// list, without the scanner behind the item, or for an item other than cloud and nearby, so the
// caller has to check.
QMenu* ZVSidebarViewController::contextMenuForItem(ZVSBFixedItem* item)
{
    ZVServerList* list = serverList();
    if (list == nullptr)
        return nullptr;
    if (item == m_cloudItem) {
        ZVNetScannerInet* cloud = list->inetScanner();
        if (cloud == nullptr)
            return nullptr;
        auto* menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("ZVSidebarCloudMenu"));
        // The titles depend on the status, but each of them runs the same logout.
        for (const std::string& title : ZVSidebarCloudMenu(int32_t(cloud->status())))
            menu->addAction(QString::fromStdString(title), this, [this] { cloudLogoutAction(); });
        return menu;
    }
    if (item == m_nearbyItem) {
        ZVNetScannerLocal* nearby = list->unifiedScanner();
        if (nearby == nullptr)
            return nullptr;
        auto* menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("ZVSidebarNearbyMenu"));
        for (const ZVSidebarMenuEntry& entry :
            ZVSidebarNearbyMenu(nearby->boolForKey(NSTR("kNetScannerUnifiedUseLAN")), nearby->isScanning())) {
            QAction* action = menu->addAction(QString::fromStdString(entry.title));
            action->setCheckable(entry.command == "useLAN");
            action->setChecked(entry.checked);
            // An entry without a command is a line of text only: it is shown disabled and does
            // nothing.
            action->setEnabled(!entry.command.empty());
            // Copied for the handler, because the entries live only as long as the loop and the
            // action is triggered later.
            const std::string command = entry.command;
            connect(action, &QAction::triggered, this, [this, command] {
                if (command == "refreshStart")
                    refreshStartAction();
                else if (command == "refreshStop")
                    refreshStopAction();
                else if (command == "useLAN")
                    useLANAction();
            });
        }
        return menu;
    }
    return nullptr;
}

void ZVSidebarViewController::cloudLogoutAction()
{
    ZVServerList* list = serverList();
    if (list == nullptr)
        return;
    NLogAction(kTag, nullptr, "cloud logout.");
    list->logout();
}

void ZVSidebarViewController::refreshStartAction()
{
    ZVServerList* list = serverList();
    if (list == nullptr || list->unifiedScanner() == nullptr)
        return;
    NLogAction(kTag, nullptr, "refresh start.");
    list->unifiedScanner()->start();
}

void ZVSidebarViewController::refreshStopAction()
{
    ZVServerList* list = serverList();
    if (list == nullptr || list->unifiedScanner() == nullptr)
        return;
    NLogAction(kTag, nullptr, "refresh stop.");
    list->unifiedScanner()->stop();
}

void ZVSidebarViewController::useLANAction()
{
    ZVServerList* list = serverList();
    ZVNetScannerLocal* nearby = list != nullptr ? list->unifiedScanner() : nullptr;
    if (nearby == nullptr)
        return;
    NLogAction(kTag, nullptr, "use LAN.");
    const bool useLAN = nearby->boolForKey(NSTR("kNetScannerUnifiedUseLAN"));
    // Written before the restart, so that start() finds the new value and updateNearbyControl
    // shows it in the sublabel.
    nearby->setValueForKey(NNumber::numberWithBool(!useLAN), NSTR("kNetScannerUnifiedUseLAN"));
    // A scan in progress runs with the old members: it starts again with the new ones.
    nearby->stop();
    nearby->start();
    updateNearbyControl();
}

// ---- outline commands

void ZVSidebarViewController::scannerListRenameAction()
{
    NSmartPtr<ZVNetScanner> scanner = selectedScanner();
    const int32_t row = selectedRow();
    // The row's own flag is used, as set by the last reload or update. The heading, row 0, is
    // excluded along with a missing selection.
    if (scanner == nullptr || row < 1 || size_t(row) >= m_rows.size() || !m_rows[size_t(row)].canBeRenamed)
        return;
    // Only opens the editor in the row; renameScanner is what writes a name.
    m_outlineView->edit(indexOfRow(row));
}

void ZVSidebarViewController::renameScanner(const QString& uid, const QString& name)
{
    ZVServerList* list = serverList();
    NSmartPtr<ZVNetScanner> scanner = list != nullptr ? list->scannerByUid(NStringFromQString(uid)) : nullptr;
    // An empty name would leave the group without a title: the old one stays.
    const QString trimmed = name.trimmed();
    // The trimmed name is compared, so entering "Office " for a group called "Office" ends here
    // without a write.
    if (scanner == nullptr || trimmed.isEmpty() || trimmed == QStringFromNString(scanner->title()))
        return;
    NLogAction(kTag, nullptr, "rename.");
    scanner->setValueForKey(NStringFromQString(trimmed), NSTR("kNetScannerStoredCategoryName"));
    list->replaceScanner(scanner);
}

// No row or uid is passed on: the controller decides which scanner is meant. Refresh and log out
// below work the same way.
void ZVSidebarViewController::scannerListDeleteAction()
{
    if (m_controller != nullptr && !m_isDying)
        m_controller->removeCurrentScanner();
}

void ZVSidebarViewController::scannerListRefreshAction()
{
    if (m_controller != nullptr && !m_isDying)
        m_controller->refreshScanner();
}

void ZVSidebarViewController::scannerListLogoutAction()
{
    if (m_controller != nullptr && !m_isDying)
        m_controller->logoutScanner();
}

bool ZVSidebarViewController::scannerListCanDelete() const
{
    // With a fixed item chosen there is no row, so the scanner is null and the rule gets kind -1
    // instead of the group chosen before.
    NSmartPtr<ZVNetScanner> scanner = selectedRow() >= 1 ? selectedScanner() : nullptr;
    auto* group = queryInterfaceAs<ZVNetScannerStored>(scanner.get());
    return ZVSidebarCanDelete(scanner != nullptr, scanner != nullptr ? scanner->kind() : -1,
        group != nullptr && group->isAllServers(), permissions());
}

bool ZVSidebarViewController::scannerListShouldLogoutFromCloud() const
{
    NSmartPtr<ZVNetScanner> scanner = selectedScanner();
    auto* cloud = queryInterfaceAs<ZVNetScannerInet>(scanner.get());
    // Both the class and the type key have to fit, and logging out makes sense only while logged
    // in; scannerListContextMenu uses the answer to enable its entry.
    return cloud != nullptr && isType(scanner, "kNetScannerTypeInet") && cloud->isLoggedIn();
}

QMenu* ZVSidebarViewController::scannerListContextMenu(QWidget* parent)
{
    // Unlike contextMenuForItem this does not return null: without a selected group the menu comes
    // back empty. The parent passed in owns it.
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("ZVScannerListContextMenu"));
    NSmartPtr<ZVNetScanner> scanner = selectedRow() >= 1 ? selectedScanner() : nullptr;
    if (scanner == nullptr)
        return menu;
    if (canRenameScanner(scanner))
        menu->addAction(QStringLiteral("Rename..."), this, [this] { scannerListRenameAction(); });
    if (scanner->canRefresh()) {
        NSmartPtr<NMutableArray> errors = scanner->validate();
        // No list of errors and an empty list both mean valid. Otherwise the entry is still shown,
        // but disabled and without a handler.
        const bool valid = errors == nullptr || errors->count() == 0;
        QAction* refresh = menu->addAction(scanner->isScanning() ? QStringLiteral("Stop") : QStringLiteral("Refresh"));
        refresh->setEnabled(valid);
        // Stop and Refresh run the same command; only the title tells them apart here.
        if (valid)
            connect(refresh, &QAction::triggered, this, [this] { scannerListRefreshAction(); });
    }
    if (scannerListCanDelete())
        menu->addAction(QStringLiteral("Delete"), this, [this] { scannerListDeleteAction(); });
    if (queryInterfaceAs<ZVNetScannerInet>(scanner.get()) != nullptr && isType(scanner, "kNetScannerTypeInet")) {
        QAction* logout = menu->addAction(QStringLiteral("Log out"), this, [this] { scannerListLogoutAction(); });
        logout->setEnabled(scannerListShouldLogoutFromCloud());
    }
    return menu;
}

// ---- drag and drop

QMimeData* ZVSidebarViewController::writeScannerRow(int row)
{
    // Row 0 is refused because the heading is no group. A null result, here or for a failed
    // encoding, means there is nothing to drag.
    if (!ZVSidebarCanDragGroup(permissions()) || row < 1 || size_t(row) >= m_rows.size())
        return nullptr;
    NSmartPtr<NData> payload = ZVEncodeScannerRowPayload(m_rows[size_t(row)]);
    if (payload == nullptr)
        return nullptr;
    auto* mime = new QMimeData;
    // This QByteArray constructor copies the bytes, so the payload may be released when the method
    // returns.
    mime->setData(QString::fromLatin1(kZVScannersMimeType),
        QByteArray(reinterpret_cast<const char*>(payload->bytes()), qsizetype(payload->length())));
    // Without this mark validateDrop would ignore the drag, even within the same window.
    mime->setData(QString::fromLatin1(kZVServersOriginMimeType), QByteArray::fromStdString(ZVServersPayloadOrigin()));
    return mime;
}

// Knows two kinds of drop: computers onto a group row, which adds them to the group and is
// therefore a copy, and a group onto the heading at a child index, which reorders the groups and
// is a move. Every other combination is ignored. The drag's data is decoded but nothing is
// changed.
Qt::DropAction ZVSidebarViewController::validateDrop(const QMimeData* mime, int row, int childIndex) const
{
    // Nothing of another process's drag is read.
    if (mime == nullptr || row < 0 || size_t(row) >= m_rows.size() || !fromThisProcess(mime))
        return Qt::IgnoreAction;
    // Always true here, since drags from other processes have already been turned away above.
    const bool local = true;
    if (row >= 1) {
        if (!mime->hasFormat(QString::fromLatin1(kZVServersMimeType)))
            return Qt::IgnoreAction;
        std::string category;
        std::vector<std::string> uids;
        if (!ZVDecodeServersPayload(dataOf(mime->data(QString::fromLatin1(kZVServersMimeType))), category, uids))
            return Qt::IgnoreAction;
        return ZVSidebarValidateServersDrop(m_rows[size_t(row)].categoryUid, category, uids.size(), local)
            ? Qt::CopyAction
            : Qt::IgnoreAction;
    }
    // A child index below 0 names no place between the groups, so there would be no position to
    // move to.
    if (childIndex < 0 || !mime->hasFormat(QString::fromLatin1(kZVScannersMimeType)))
        return Qt::IgnoreAction;
    ZVSidebarScannerRow dragged;
    if (!ZVDecodeScannerRowPayload(dataOf(mime->data(QString::fromLatin1(kZVScannersMimeType))), dragged))
        return Qt::IgnoreAction;
    // The row check at the top guarantees at least one entry, so begin() + 1 is valid; starting
    // there leaves out the heading. acceptDrop repeats the same search to find the old position.
    const bool inSection = std::find(m_rows.begin() + 1, m_rows.end(), dragged) != m_rows.end();
    ZVServerList* list = serverList();
    NSmartPtr<ZVNetScannerStored> all = list != nullptr ? list->allServersScanner() : nullptr;
    const bool isAll = all != nullptr && dragged.scannerUid == stdText(all->uid());
    return ZVSidebarValidateGroupDrop(dragged.scannerUid, childIndex, inSection, isAll, local) ? Qt::MoveAction
                                                                                                : Qt::IgnoreAction;
}

// Checks the drop again before acting, so a caller need not have called validateDrop. False means
// that nothing was changed.
bool ZVSidebarViewController::acceptDrop(const QMimeData* mime, int row, int childIndex)
{
    ZVServerList* list = serverList();
    if (list == nullptr || validateDrop(mime, row, childIndex) == Qt::IgnoreAction)
        return false;
    if (mime->hasFormat(QString::fromLatin1(kZVScannersMimeType)) && row == 0) {
        ZVSidebarScannerRow dragged;
        if (!ZVDecodeScannerRowPayload(dataOf(mime->data(QString::fromLatin1(kZVScannersMimeType))), dragged))
            return false;
        const auto found = std::find(m_rows.begin() + 1, m_rows.end(), dragged);
        if (found == m_rows.end())
            return false;
        // Turns a position in m_rows into one among the stored scanners: a group found at entry 3
        // has the old index 2.
        const size_t oldIndex = size_t(found - m_rows.begin()) - 1;
        // An empty target means there is no move to make, and the drop is refused.
        const std::optional<size_t> target = ZVSidebarGroupMoveTarget(oldIndex, childIndex);
        if (!target)
            return false;
        NLogAction(kTag, nullptr, "move group %d to %d.", int(oldIndex), int(*target));
        // m_rows is not changed here. Once the stored scanners come in another order,
        // reloadScannerList finds the uids out of step and rebuilds the tree.
        list->moveCategory(oldIndex, *target);
        return true;
    }
    const std::string category = m_rows[size_t(row)].categoryUid;
    std::string from;
    std::vector<std::string> uids;
    if (!ZVDecodeServersPayload(dataOf(mime->data(QString::fromLatin1(kZVServersMimeType))), from, uids))
        return false;
    NLog(kTag, nullptr, kNLogDebug, "dropped %u server(s) to category %s.", unsigned(uids.size()),
        category.empty() ? "(null)" : category.c_str());
    // Both checks come before the loop, so a refused drop has not changed some of the computers
    // already.
    if (category.empty() || uids.empty())
        return false;
    NSmartPtr<NString> group = str(category);
    for (const std::string& uid : uids) {
        NSmartPtr<NString> serverUid = str(uid);
        // The present groups are gathered in a new array, so the stored settings are not altered
        // directly; setServerCategories does the writing. A computer that is not stored starts
        // with an empty array.
        NSmartPtr<NMutableArray> categories = NMutableArray::array();
        if (NSmartPtr<ZVCommonSettings> stored = list->storedServerByUid(serverUid)) {
            if (NSmartPtr<NArray> current = stored->categories())
                categories->addObjectsFromArray(current);
        }
        // Dropping adds and never removes: a computer in A and B dropped on C ends up in A, B and
        // C. One that is already in C is not written again.
        if (!categories->containsObject(group)) {
            categories->addObject(group);
            list->setServerCategories(categories, serverUid);
        }
    }
    // The target group becomes the choice, which the delegate hears about as if it had been
    // clicked. This happens even when every computer was already in the group.
    if (NSmartPtr<ZVNetScanner> target = list->scannerByUid(group))
        selectScanner(target, true);
    return true;
}
