// The sidebar of the main window: the three fixed items (cloud account, quick connect, nearby) over the outline of
// the stored groups under the section "STORED", the all-computers group first. Choosing an entry tells the delegate
// (the main window) the uid of what to show; the outline renames, deletes and reorders groups and takes computers
// dropped onto a group. The rows are rebuilt from the server list; the rules are ZVSidebarRules'. Main thread only.
#pragma once

#include <QStandardItemModel>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "CvShared/text/NString.h"
#include "app/serverlistui/ZVScannersPayload.h"
#include "app/serverlistui/ZVSidebarRules.h"

class QMenu;
class QMimeData;
class ZVMainWindowControllerCore;
class ZVNetScanner;
class ZVNetScannerView;
class ZVSBCloudItem;
class ZVSBFixedItem;
class ZVSBNearbyItem;
class ZVSBQuickConnectItem;
class ZVScannerListView;
class ZVServerList;
class ZVServerListView;


// What the sidebar asks of its owner.
struct ZVSidebarControllerDelegate {
    std::function<ZVServerListView*()> serverListView;
    std::function<void(const NString* uid)> sidebarDidSelectItem;
};

class ZVSidebarViewController final : public QWidget {
    Q_OBJECT
public:
    // Model roles of the outline's rows.
    enum Role {
        kScannerUidRole = Qt::UserRole + 1,
        kCategoryUidRole,
        kServersCountRole,
        kScannerTypeRole,
        kCanBeRenamedRole,
        kIsSectionRole,
        kAdditionalInfoRole,
    };

    // The delegate must be set before loadView: the rows are counted in its list view.
    ZVSidebarViewController(ZVMainWindowControllerCore* controller, QWidget* parent = nullptr);
    ~ZVSidebarViewController() override;
    void setDelegate(ZVSidebarControllerDelegate delegate) { m_delegate = std::move(delegate); }
    void loadView();
    void cleanup();

    // Rows.
    void reloadScannerList();
    void updateCellForScannerView(ZVNetScannerView* view);
    ZVSidebarScannerRow cellDataForScannerView(ZVNetScannerView* view) const;
    ZVSidebarScannerRow cellDataForScannerView(ZVNetScannerView* view, const ZVSidebarPermissions& granted) const;
    bool canRenameScanner(ZVNetScanner* scanner) const;
    int64_t indexForScanner(ZVNetScanner* scanner) const;
    // The rows as shown: the section first, then its groups.
    const std::vector<ZVSidebarScannerRow>& rows() const { return m_rows; }

    // Selection.
    void selectItem(const NString* uid);
    void selectFixedItem(int32_t index);
    int32_t selectedFixedItem() const { return m_selectedFixedItem; }
    void selectCloudControl() { selectFixedItem(kZVSidebarCloudItem); }
    void selectScanner(ZVNetScanner* scanner, bool scroll);
    NSmartPtr<ZVNetScanner> selectedScanner() const;
    // The outline's selected row, -1 when none (row 0 is the section row).
    int32_t selectedRow() const;
    // The uid of what is selected: a fixed item's reported uid or the selected group's, null when nothing is.
    NSmartPtr<NString> selectedUid() const;

    // Fixed items.
    void updateCloudControl(int32_t status);
    void updateNearbyControl();
    QMenu* contextMenuForItem(ZVSBFixedItem* item);
    void cloudLogoutAction();
    void refreshStartAction();
    void refreshStopAction();
    void useLANAction();

    // Outline commands.
    void scannerListRenameAction();
    void scannerListDeleteAction();
    void scannerListRefreshAction();
    void scannerListLogoutAction();
    bool scannerListCanDelete() const;
    bool scannerListShouldLogoutFromCloud() const;
    QMenu* scannerListContextMenu(QWidget* parent);
    bool scannerListArrowUp();
    bool scannerListArrowDown();
    // A name typed into a group's row.
    void renameScanner(const QString& uid, const QString& name);

    // Drag and drop.
    QMimeData* writeScannerRow(int row);
    Qt::DropAction validateDrop(const QMimeData* mime, int row, int childIndex) const;
    bool acceptDrop(const QMimeData* mime, int row, int childIndex);

    ZVSBCloudItem* cloudItem() const { return m_cloudItem; }
    ZVSBQuickConnectItem* quickConnectItem() const { return m_qcItem; }
    ZVSBNearbyItem* nearbyItem() const { return m_nearbyItem; }
    ZVScannerListView* outlineView() const { return m_outlineView; }
    QStandardItemModel* model() const { return m_model; }
    ZVServerList* serverList() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void outlineSelectionChanged();
    ZVSidebarPermissions permissions() const;
    ZVServerListView* listView() const;
    QModelIndex indexOfRow(int row) const;
    static void applyRow(QStandardItem* item, const ZVSidebarScannerRow& row);
    int rowOfIndex(const QModelIndex& index) const;

    ZVMainWindowControllerCore* m_controller;
    ZVSidebarControllerDelegate m_delegate;
    int32_t m_selectedFixedItem = -1;
    ZVSBCloudItem* m_cloudItem = nullptr;
    ZVSBQuickConnectItem* m_qcItem = nullptr;
    ZVSBNearbyItem* m_nearbyItem = nullptr;
    ZVScannerListView* m_outlineView = nullptr;
    QStandardItemModel* m_model = nullptr;
    std::vector<ZVSidebarScannerRow> m_rows;
    NSmartPtr<NString> m_selectedScannerUid;
    bool m_reloading = false;
    bool m_isDying = false;
};
