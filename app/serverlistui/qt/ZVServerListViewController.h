// The server list on the right of the main window: the computers of the chosen scanner or group as a table of
// seven columns or a list of 100-point rows, the status line under them, and the actions pane that names the
// selection and offers its actions. The rows come from the rules in ZVServerListRows; the views read them on
// every paint and hand every gesture back to the controller. Main thread only.
#pragma once

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QPointer>
#include <QTableView>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/text/NString.h"
#include "app/serverlistui/ZVServerListRows.h"
#include "app/serverlistui/ZVServersPayload.h"
#include "app/serverlistui/ZVThumbnailCache.h"
#include "app/serverlistui/qt/ZVServerListCells.h"
#include "app/shell/ZVMainMenu.h"
#include "serverlist/list/ZVServerList.h"

class QLabel;
class QMenu;
class QStackedWidget;
class QTimer;
class ZVServersPlaceholderView;
class ZVActionsPaneController;
class ZVMainWindowControllerCore;
class ZVNetScanner;
class ZVServerList;
class ZVNetScannerView;
class ZVServerListViewController;
class ZVServerTableView;


// The rows of the controller as one model: table mode has the seven (or stored) columns, list mode one.
class ZVServerTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ZVServerTableModel(ZVServerListViewController* owner);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction | Qt::CopyAction; }
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

    void reset() { beginResetModel(), endResetModel(); }
    std::string identifierAt(int column) const;

private:
    ZVServerListViewController* m_owner;
};

// Section painter: the title 8 points in from each side and the sort indicator of the table's own descriptor.
class ZVServerTableHeader final : public QHeaderView {
    Q_OBJECT
public:
    explicit ZVServerTableHeader(ZVServerListViewController* owner);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    ZVServerListViewController* m_owner;
};

class ZVServerListViewController final : public QWidget, public ZVEditCommandTarget {
    Q_OBJECT
public:
    ZVServerListViewController(ZVMainWindowControllerCore* controller, QWidget* parent = nullptr);
    ~ZVServerListViewController() override;

    void cleanup();
    // A change of the stored computers: one rebuild once the current events are done.
    void serversChanged();
    void stopObserving();
    // Told after every change of the selection, with the selected uids.
    void setSelectionChangedHandler(std::function<void(const NArray*)> handler)
    {
        m_selectionChanged = std::move(handler);
    }
    // How a change of the stored computers rebuilds the rows (the owner's reload); the own reload without one.
    void setReloadHandler(std::function<void()> handler) { m_reload = std::move(handler); }

    // A choice of the user-name column in place of the "isShowingUsernameColumn" setting (zvtool's own).
    void setUsernameColumnOverride(std::optional<bool> shown) { m_usernameColumnOverride = shown; }

    void setScanner(ZVNetScanner* scanner);
    NSmartPtr<ZVNetScanner> currentScanner() const;
    NSmartPtr<ZVNetScannerView> currentScannerView() const;
    bool isCurrentScannerStored() const;
    bool isCurrentScannerNearby() const;
    void setViewMode(int32_t mode);
    int32_t viewMode() const { return m_viewMode; }
    void reloadServerList();
    void reloadSortSettings();
    void appSettingsChanged();

    const std::vector<ZVServerCellData>& cellData() const { return m_cellData; }
    const std::vector<ZVServerColumn>& columns() const { return m_columns; }
    bool isShownAsTable() const { return m_viewMode == 0; }
    bool isShownAsGrid() const { return m_viewMode == 2; }
    ZVServerCellPainter& cellPainter() { return m_cellPainter; }
    // The spinners' turn, 0 to 1, for rows that are connecting, connected or failed.
    double spinnerPhase() const;
    bool isServerListShown() const { return m_isServerListShown; }

    NSmartPtr<NArray> selectedServerUIDs() const;
    size_t selectedServersCount() const;
    void selectServers(const NArray* uids);
    void clearSelection();
    void reloadSelection();
    void serverSelectionChangedTo(const NArray* uids);
    void reloadSelectedServersActions();
    // Edit › Delete removes the selected computers, Edit › Select all selects every row.
    bool performEditCommand(int32_t tag) override;

    const std::vector<ZVActionEntry>& actionEntries() const { return m_actionEntries; }
    // What the actions pane was last told of the selection.
    const ZVSelectionDescription& selectionDescription() const { return m_selectionDescription; }
    NArray* actionsModel() const { return m_currentActionsModel; }
    void performItemAction(int64_t index, bool ignoreMenuOnlyActions);
    void defaultConnectionAction();
    void deleteAction();
    bool isDeleteActionAvailable() const;
    // The keys every view of the list shares; true when the key was taken.
    bool handleKey(QKeyEvent* event);
    void server(const NString* uid, const NString* name);
    void serverSelectMatchedStored(const NString* uid);
    void renameCurrentServer();
    QMenu* contextMenu(QWidget* parent);
    void fillActionsMenu(QMenu* menu);
    void draggingSessionWillBegin();
    void draggingSessionEndedWithOperation(Qt::DropAction action);
    void focusOnList();
    void windowDidResignKey();

    double actionsPaneWidth() const;
    void setActionsPanelWidth(double width);

    // Column state: fitting to the table's width, storing it, the divider double click.
    void storeTableSettings();
    void sizeColumnsToFitStartingWith(int64_t column);
    float sizeToFitWidthOfColumn(int column);
    void columnResized(int column, int width);
    void sortColumnClicked(int column);
    float tableWidth() const;
    // The sort key the header shows, "" without one.
    const ZVSortKey& sortDescriptor() const { return m_sortDescriptor; }
    bool hasSortDescriptor() const { return m_hasSortDescriptor; }

    ZVServerTableView* tableView() const { return m_tableView; }
    ZVServerGridView* gridView() const { return m_gridView; }
    // The view that shows the rows in the current mode.
    QAbstractItemView* currentListView() const;
    ZVActionsPaneController* actionsPane() const { return m_actionsPane; }
    QLabel* statusField() const { return m_statusField; }
    ZVServersPlaceholderView* placeholder() const { return m_placeholder; }
    QWidget* actionsPaneView() const;
    std::string statusText() const;
    ZVMainWindowControllerCore* mainController() const { return m_controller; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateViewMode();
    // The actions and the description of a selection, as the actions pane and the menus show them.
    NSmartPtr<NArray> actionsModelFor(const std::vector<std::string>& selected) const;
    static std::vector<ZVActionEntry> entriesOf(const NArray* model);
    ZVSelectionDescription describe(const std::vector<std::string>& selected) const;
    void refreshSelectionDetails();
    void loadNoContentView();
    void reloadView();
    void updateStatusText();
    void setupColumns();
    void applyColumns();
    void updateColumnsVisibility();
    void layoutSplit();
    void updateSpinners();
    std::vector<ZVServerRowSource> sources(ZVNetScannerView* view);
    ZVServerRowLookups lookups();

    ZVMainWindowControllerCore* m_controller;
    std::function<void(const NArray*)> m_selectionChanged;
    std::function<void()> m_reload;
    NSmartPtr<NObject> m_listObserver;
    NSmartPtr<ZVServerList> m_observedList;
    bool m_reloadQueued = false;
    std::optional<bool> m_usernameColumnOverride;
    bool m_isDying = false;
    bool m_isServerListShown = false;
    bool m_applyingSelection = false;
    bool m_applyingColumns = false;
    bool m_isTableLaidOut = false;
    int32_t m_viewMode = -1;
    NSmartPtr<NString> m_scannerUID;
    std::vector<ZVServerCellData> m_cellData;
    std::vector<ZVServerColumn> m_columns;
    ZVSortKey m_sortDescriptor;
    bool m_hasSortDescriptor = false;
    int64_t m_sizeToFitRequested = -1;
    NSmartPtr<NArray> m_serverSelectionBeforeDragging;
    NSmartPtr<NArray> m_currentActionsModel;
    std::vector<ZVActionEntry> m_actionEntries;
    ZVSelectionDescription m_selectionDescription;
    // The selection the actions model and the actions pane were built for.
    std::vector<std::string> m_describedSelection;
    double m_actionsPanelWidth = 200;
    double m_dragOrigin = -1;
    double m_dragOriginWidth = 0;
    ZVThumbnailCache m_thumbnails;

    QWidget* m_left = nullptr;
    QStackedWidget* m_leftStack = nullptr;
    QWidget* m_listPage = nullptr;
    QWidget* m_divider = nullptr;
    ZVServerTableModel* m_model = nullptr;
    ZVServerTableView* m_tableView = nullptr;
    ZVServerGridView* m_gridView = nullptr;
    ZVServerCellPainter m_cellPainter;
    QTimer* m_spinnerTimer = nullptr;
    ZVServersPlaceholderView* m_placeholder = nullptr;
    QWidget* m_statusView = nullptr;
    QLabel* m_statusField = nullptr;
    ZVActionsPaneController* m_actionsPane = nullptr;
};

// The table: Return and Enter open, Delete and Backspace remove when the list allows it, a right click on an
// unselected row selects only that row.
class ZVServerTableView final : public QTableView {
    Q_OBJECT
public:
    explicit ZVServerTableView(ZVServerListViewController* owner);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    // A click on a selected row renames it only when it lands on the name itself.
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

private:
    ZVServerListViewController* m_owner;
};
