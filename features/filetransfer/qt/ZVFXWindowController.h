// The two-pane file manager window: the local computer on the left, the remote one on the right, the
// task list and the event log below. It shows what the controller holds, turns the user's actions into
// controller calls and asks for confirmations and names. Main thread only.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NIndexSet.h"
#include "ui-platform/CvTableView.h"

class QAbstractButton;
class QComboBox;
class QLabel;
class QMenu;
class QMessageBox;
class QMimeData;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTableView;
class QTextBrowser;
class QToolButton;
class ZVFXController;
class ZVFXWindowController;

namespace ZVFXWindowLogic {

// What the window decides without a display, kept apart so it can be checked on its own.
enum Column { kIconColumn = 0, kNameColumn, kSizeColumn, kCDateColumn, kMDateColumn, kColumnCount };
const char* columnIdentifier(int column);
// "Size" → "size", "CDate" → "cDate", "MDate" → "mDate", anything else "name".
const char* controllerSortKey(const char* identifier);
// The path selector's entries: the controller's components reversed, the current folder first.
QStringList selectorEntries(NArray* components);
// The controller's index of the selector entry at position among count entries.
uint64_t selectorIndex(int position, int count);
// By share flags: "volume", "home", "desktop", "documents", "downloads" or "folder".
const char* shareIconKind(int64_t flags);
// The text after the last "." of the last path component; empty without one.
QString extensionOf(const QString& name);
// The template image of a task state; unknown states (compared unsigned) fail.
const char* stateImageName(int32_t state);

// A drag between the panes: the rows of one table of one window.
struct DragPayload {
    quint64 window = 0;
    qint64 process = 0;
    std::vector<uint64_t> rows;
};
QByteArray encodePayload(const DragPayload& payload);
bool decodePayload(const QByteArray& bytes, DragPayload& payload);
constexpr const char* kLocalPathsType = "zv/localpaths";
constexpr const char* kRemotePathsType = "zv/remotepaths";

// Whether opening the file may run it: desktop entries, executable types, files with an execute bit.
bool mayRunWhenOpened(const QString& path);
// Clears the execute bits of a downloaded copy; false when the mode could not be changed.
bool clearExecuteBits(const QString& path);

// The state of each control of one pane, from the controller's queries.
struct PaneControls {
    bool home = false, back = false, up = false, reload = true, send = false, quickLook = false, createDir = false,
         deleteItems = false, tableEnabled = false, namesEditable = false;
};
PaneControls paneControls(const ZVFXController* controller, bool isLocal);

// One entry of the Actions menu: its title, key and whether it acts for the active side.
struct MenuEntry {
    QString title;
    QString key;
    bool enabled = false;
    bool separator = false;
};
// side: 1 local, 2 remote, 0 none.
std::vector<MenuEntry> actionsMenuEntries(const ZVFXController* controller, int side);

} // namespace ZVFXWindowLogic

// The table of one side; disabled it ignores the pointer and the keys and is drawn faded.
class ZVFXTableView final : public CvTableView {
    Q_OBJECT
public:
    ZVFXTableView(ZVFXWindowController* window, bool isLocal, QWidget* parent);

    void setTableEnabled(bool enabled);
    bool tableEnabled() const { return m_isEnabled; }
    void setNeighborView(QWidget* neighbor) { m_neighborView = neighbor; }
    bool isLocal() const { return m_isLocal; }
    // The destination row of a drop at the point: a folder row dropped on, or -1 between rows.
    int64_t dropRowAt(const QPoint& point, bool* onRow) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void startDrag(Qt::DropActions actions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    ZVFXWindowController* m_window;
    bool m_isLocal;
    bool m_isEnabled = false;
    QWidget* m_neighborView = nullptr;
};

// The header of a file table; a right click chooses the date column.
class ZVFXTableHeaderView final : public QHeaderView {
    Q_OBJECT
public:
    ZVFXTableHeaderView(ZVFXWindowController* window, QWidget* parent);
    void setActiveColumns(const QStringList& columns) { m_activeColumns = columns; }
    // The menu a right click opens.
    QMenu* makeMenu(QWidget* parent);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    ZVFXWindowController* m_delegate;
    QStringList m_activeColumns;
};

// The rename-in-place editor: Tab does nothing, Escape puts the old name back and ends the editing.
class ZVFXWindowFieldEditor final : public QLineEdit {
    Q_OBJECT
public:
    explicit ZVFXWindowFieldEditor(QWidget* parent);
    void setInitialString(const QString& text) { m_initialString = text; }
    void cancelOperation();

signals:
    void editingEnded(QWidget* editor);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    QString m_initialString;
};

// The preview of files: images, text, or the name with a button that opens it with its application.
// Downloaded copies are deleted when it closes, local files never.
class ZVFXPreviewDialog final : public QDialog {
    Q_OBJECT
public:
    ZVFXPreviewDialog(const QStringList& paths, bool shouldRemove, std::function<void(const QString&)> open,
        QWidget* parent);
    ~ZVFXPreviewDialog() override;
    void showItem(int index);
    int currentIndex() const { return m_index; }
    // "image", "text" or "other".
    QString currentKind() const { return m_kind; }
    const QStringList& paths() const { return m_paths; }

private:
    void removeFiles();

    QStringList m_paths;
    bool m_shouldRemove;
    bool m_removed = false;
    std::function<void(const QString&)> m_open;
    int m_index = -1;
    QString m_kind;
    QLabel* m_title;
    QStackedWidget* m_stack;
    QLabel* m_image;
    QTextBrowser* m_text;
    QLabel* m_otherName;
    QPushButton* m_previous;
    QPushButton* m_next;
};

// A one-line name prompt: trimmed, at most 255 characters, OK only while not empty; Return and Escape.
class ZVFXNamePrompt final : public QDialog {
    Q_OBJECT
public:
    ZVFXNamePrompt(const QString& label, const QString& okTitle, QWidget* parent);
    QString name() const { return m_field->text().trimmed(); }
    QLineEdit* field() const { return m_field; }
    QPushButton* okButton() const { return m_ok; }
    QString labelText() const;

private:
    QLabel* m_label;
    QLineEdit* m_field;
    QPushButton* m_ok;
};

class ZVFXItemModel;
class ZVFXTaskModel;
class ZVFXEventModel;

class ZVFXWindowController final : public QMainWindow, public CvTableViewDelegate {
    Q_OBJECT
public:
    // What a test or a tool watches; every member may stay empty.
    struct Hooks {
        std::function<void(const QString&)> titleChanged;
        std::function<void()> geometryChanged;
        std::function<void(bool isLocal, int rows)> rowsReloaded;
        std::function<void(QMessageBox*)> alertOpened;
        std::function<void(ZVFXNamePrompt*)> promptOpened;
        std::function<void(ZVFXPreviewDialog*)> previewOpened;
        std::function<void()> closed;
    };

    explicit ZVFXWindowController(ZVFXController* controller);
    ~ZVFXWindowController() override;

    // The open file manager windows, for the quit check.
    static const std::vector<ZVFXWindowController*>& openWindows();
    // True while a transfer runs that closing would cancel.
    bool shouldCancelAppTermination() const;

    // For the controller through its companion.
    void cleanup();
    void updateControls();
    void updateLocalItemsAndSelect(NIndexSet* rows, bool shouldScroll) { updateItems(true, rows, shouldScroll); }
    void updateRemoteItemsAndSelect(NIndexSet* rows, bool shouldScroll) { updateItems(false, rows, shouldScroll); }
    void updateLocalItem(uint64_t row) { updateItem(true, row); }
    void updateRemoteItem(uint64_t row) { updateItem(false, row); }
    void updateTasks();
    void updateEvents();
    void newIcon(NData* data, int64_t cacheID, bool isLocal);
    void quickLookFilesReady(NArray* paths);
    void quickLookLocalFiles(NArray* paths);
    void failWithMessage(NString* text);
    // Opens the files with their applications, asking first for one that may run. Downloaded copies lose
    // their execute bits first.
    void openPaths(NArray* paths, bool downloaded);
    // Hands one path to the desktop; a test may replace it.
    std::function<bool(const QString&)> openWithSystem;

    // The button of an alert by the order it was added in, 0 the first.
    static QAbstractButton* alertButton(QMessageBox* box, int order);
    static void addAlertButton(QMessageBox* box, const QString& title, int role);

    Hooks hooks;
    ZVFXController* controller() const { return m_fxController; }
    quint64 identity() const { return m_identity; }

    // Actions, as the buttons, menus and keys send them.
    void homeAction(bool isLocal);
    void backAction(bool isLocal);
    void upAction(bool isLocal);
    void reloadAction(bool isLocal);
    void pathSelectorAction(bool isLocal, int position);
    void sendAction(bool isLocal);
    void quickLookAction(bool isLocal);
    void createDirAction(bool isLocal);
    void deleteAction(bool isLocal);
    void openAction(bool isLocal);
    void downAction(bool isLocal);
    void localRevealAction();
    void toggleShowHiddenFilesAction();
    void clearTasksAction();
    void cancelTaskAction(int row);
    void copyEventsAction();
    void cDateColumnSelectedAction();
    void mDateColumnSelectedAction();

    // The file tables' behaviour.
    void tableViewRemoveAction(CvTableView* tableView) override;
    QMenu* tableViewContextMenu(ZVFXTableView* table);
    QMimeData* dragData(bool isLocal) const;
    // The drop operation accepted at the row (-1 between rows): true to accept.
    bool validateDrop(bool isLocal, const QMimeData* data, int64_t row, bool onRow) const;
    bool acceptDrop(bool isLocal, const QMimeData* data, int64_t row);
    void selectionChanged(bool isLocal);
    void renameItem(bool isLocal, uint64_t row, const QString& name);
    void sortChanged(bool isLocal, int column, Qt::SortOrder order);
    void updateActiveColumns();

    // Parts of the window, for tests and tools.
    ZVFXTableView* table(bool isLocal) const { return isLocal ? m_localTableView : m_remoteTableView; }
    ZVFXTableHeaderView* header(bool isLocal) const { return isLocal ? m_localTableHeaderView : m_remoteTableHeaderView; }
    QComboBox* pathSelector(bool isLocal) const { return isLocal ? m_localPathSelector : m_remotePathSelector; }
    QLabel* caption(bool isLocal) const { return isLocal ? m_localComputerNameLabel : m_remoteComputerNameLabel; }
    QToolButton* button(bool isLocal, const char* name) const;
    QTableView* tasksTable() const { return m_tasksTableView; }
    QTableView* eventsTable() const { return m_eventsTableView; }
    QTabWidget* tabs() const { return m_tabs; }
    QMenu* actionsMenu() const { return m_actionsMenu; }
    QPushButton* clearTasksButton() const { return m_clearTasksButton; }
    const QStringList& activeColumns() const { return m_activeColumns; }
    ZVFXPreviewDialog* previewDialog() const { return m_preview; }
    ZVFXWindowFieldEditor* fieldEditor() const { return m_fieldEditor; }
    QIcon iconOf(bool isLocal, uint64_t row);
    // 1 the local table has the focus, 2 the remote one, 0 neither.
    int activeSide() const;
    void updateActionsMenu();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend class ZVFXItemModel;
    friend class ZVFXTaskModel;
    friend class ZVFXEventModel;
    friend class ZVFXNameDelegate;

    QWidget* makePane(bool isLocal);
    void updatePaneControls(bool isLocal);
    void updateItems(bool isLocal, NIndexSet* rows, bool shouldScroll);
    void updateItem(bool isLocal, uint64_t row);
    NSmartPtr<NArray> selectedRows(bool isLocal) const;
    NDictionary* itemAt(bool isLocal, uint64_t row) const;
    void cancelRename();
    void navigate(bool isLocal, const char* what, void (ZVFXController::*local)(), void (ZVFXController::*remote)());
    void confirmLargeTransfer(const char* message, const char* comment, const char* proceedLog,
        const char* cancelLog, std::function<void()> proceed);
    void presentAlert(QMessageBox* box, std::function<void(int)> done);
    void showPreview(const QStringList& paths, bool shouldRemove);
    void setTitle(const QString& title);
    void editorEnded(QWidget* editor);

    ZVFXController* m_fxController;
    quint64 m_identity;
    QLabel* m_localComputerNameLabel = nullptr;
    QLabel* m_remoteComputerNameLabel = nullptr;
    QMap<QString, QToolButton*> m_localButtons;
    QMap<QString, QToolButton*> m_remoteButtons;
    QComboBox* m_localPathSelector = nullptr;
    QComboBox* m_remotePathSelector = nullptr;
    ZVFXTableView* m_localTableView = nullptr;
    ZVFXTableView* m_remoteTableView = nullptr;
    ZVFXTableHeaderView* m_localTableHeaderView = nullptr;
    ZVFXTableHeaderView* m_remoteTableHeaderView = nullptr;
    ZVFXItemModel* m_localModel = nullptr;
    ZVFXItemModel* m_remoteModel = nullptr;
    QTabWidget* m_tabs = nullptr;
    QTableView* m_tasksTableView = nullptr;
    ZVFXTaskModel* m_taskModel = nullptr;
    QPushButton* m_clearTasksButton = nullptr;
    QTableView* m_eventsTableView = nullptr;
    ZVFXEventModel* m_eventModel = nullptr;
    QPushButton* m_copyEventsButton = nullptr;
    QMenu* m_actionsMenu = nullptr;
    QMap<qint64, QIcon> m_localIconCache;
    QMap<qint64, QIcon> m_remoteIconCache;
    QMap<QString, QIcon> m_shareIcons;
    QStringList m_activeColumns;
    ZVFXWindowFieldEditor* m_fieldEditor = nullptr;
    QPointer<ZVFXPreviewDialog> m_preview;
    bool m_applyingItems = false;
    bool m_closeAnswered = false;
};
