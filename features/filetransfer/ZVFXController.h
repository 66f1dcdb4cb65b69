// The model behind the two-pane file manager of an own-protocol session: each side's shares or folder
// with history, sort order, selection and busy state as rows for the window's tables, and every
// operation the window offers, run as tasks over the local file manager or the session's FILE client.
// Main thread only; the window is reached through the companion.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NIndexSet.h"
#include "CvShared/text/NLocalization.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NTimer.h"
#include "features/filetransfer/ZVFXControllerMac.h"
#include "features/filetransfer/ZVFXSessionTask.h"
#include "features/filetransfer/ZVFXTask.h"
#include "settings/ZVCommonSettings.h"

// Both panes run on the same code: many public calls come in local and remote pairs that pick
// m_local or m_remote and pass that Side to one private method. Answers to tasks come back the
// same way, through callbacks that pick the Side again before the shared handler runs. A Side
// holds what belongs to one pane, while the task list, the event list, the hidden-files switch and
// the temporary folder are shared by the two. A null path in a Side means that no folder is open
// there, and many of the queries rest on that test.
class ZVPFileManagerAsync;

class ZVFXController final : public NObject {
    N_CLASS_NAME(ZVFXController)
public:
    N_QUERY_INTERFACE(NObject)
    using CompanionFactory = std::function<std::unique_ptr<ZVFXControllerMac>(ZVFXController*)>;
    static constexpr double kEventInterval = 0.5;
    static constexpr uint64_t kLargeTransfer = 1048576;

    // The owner is kept as a plain pointer and so has to outlive the controller; the file client
    // and the settings are held through smart pointers. No member stores the factory.
    ZVFXController(MZVFXControllerOwner* owner, MZVFXFileClient* remoteFiles, ZVCommonSettings* serverSettings,
        const CompanionFactory& makeCompanion);
    ~ZVFXController() override;

    // Life cycle.
    void show();
    void cleanup();
    void windowClosed();

    // Navigation and view state of one side.
    void localHome() { home(m_local); }
    void remoteHome() { home(m_remote); }
    void localBack() { back(m_local); }
    void remoteBack() { back(m_remote); }
    void localUp() { up(m_local); }
    void remoteUp() { up(m_remote); }
    void localDown(uint64_t row) { down(m_local, row); }
    void remoteDown(uint64_t row) { down(m_remote, row); }
    void localPathSelector(uint64_t index) { pathSelector(m_local, index); }
    void remotePathSelector(uint64_t index) { pathSelector(m_remote, index); }
    void localReload() { reload(m_local); }
    void remoteReload() { reload(m_remote); }
    void localSetSort(NString* key, bool ascending) { setSort(m_local, key, ascending); }
    void remoteSetSort(NString* key, bool ascending) { setSort(m_remote, key, ascending); }
    void localSelectionChanged(NIndexSet* rows) { selectionChanged(m_local, rows); }
    void remoteSelectionChanged(NIndexSet* rows) { selectionChanged(m_remote, rows); }
    void toggleShowHiddenFiles();
    // The icon arrives later through a task, so the row asked for is kept in m_iconRows until
    // applyIcon needs it.
    void requestIcon(uint64_t row, bool isLocal);

    // Queries of the window.
    NArray* localItems() const { return m_local.items.get(); }
    NArray* remoteItems() const { return m_remote.items.get(); }
    NSmartPtr<NArray> pathComponents(bool isLocal) const;
    NSmartPtr<NString> serverName() const;
    bool showsHiddenFiles() const { return m_showHidden; }
    bool localInFolder() const { return m_local.path != nullptr; }
    bool remoteInFolder() const { return m_remote.path != nullptr; }
    // History is dereferenced without a null test, so each Side needs its array before the window
    // can ask this.
    bool localCanGoBack() const { return m_local.history->count() > 0; }
    bool remoteCanGoBack() const { return m_remote.history->count() > 0; }
    bool localIdle() const { return !m_local.busy; }
    bool remoteIdle() const { return !m_remote.busy; }
    // Stricter than localIdle: with no folder open and nothing running, localIdle is true but this
    // is false, because folderIdle also needs a path.
    bool localFolderIdle() const { return folderIdle(m_local); }
    bool remoteFolderIdle() const { return folderIdle(m_remote); }
    bool localSelectionActionable() const { return selectionActionable(m_local); }
    bool remoteSelectionActionable() const { return selectionActionable(m_remote); }
    bool localSelectionIdle() const { return selectionIdle(m_local); }
    bool remoteSelectionIdle() const { return selectionIdle(m_remote); }
    bool localSingleSelectedIsDir() const { return singleSelectedIsDir(m_local); }
    bool remoteSingleSelectedIsDir() const { return singleSelectedIsDir(m_remote); }
    bool canSend() const;
    bool canReceive() const;
    bool remoteCanDrop(int64_t row) const;
    // Names are locked only while a share list exists and no folder is open. With shares null the
    // answer is true even without a path; with shares set it turns true once a path is set.
    bool localNamesEditable() const { return m_local.shares == nullptr || m_local.path != nullptr; }

    // Operations; rows are NArrays of NNumber rows of that side, a negative destination row the side's folder.
    void localCreateDir(NString* name) { createDir(m_local, name); }
    void remoteCreateDir(NString* name) { createDir(m_remote, name); }
    void localDelete(NArray* rows) { deleteRows(m_local, rows); }
    void remoteDelete(NArray* rows) { deleteRows(m_remote, rows); }
    void localRename(uint64_t row, NString* name) { rename(m_local, row, name); }
    void remoteRename(uint64_t row, NString* name) { rename(m_remote, row, name); }
    void localSend(NArray* rows, int64_t destinationRow);
    // Takes paths instead of rows, so the sources need not be listed in the local pane.
    void localSendPaths(NArray* paths, int64_t destinationRow);
    void remoteSend(NArray* rows, int64_t destinationRow);
    void localQuickLook(NArray* rows);
    void remoteQuickLook(NArray* rows);
    void localOpen(NArray* rows);
    void remoteOpen(NArray* rows);
    void localReveal(uint64_t row);
    NSmartPtr<NString> largeTransferMessage() const;
    NSmartPtr<NArray> visibleTasks() const;
    void cancelTask(ZVFXTask* task);
    void clearFinishedTasks();
    NArray* events() const { return m_events.get(); }
    NSmartPtr<NString> eventsText() const;
    bool canClose() const;

    NArray* tasks() const { return m_tasks.get(); }
    NString* connectionTempFolder() const { return m_tempFolder.get(); }

    // Task and timer callbacks.
    void localTaskStateChanged(ZVFXTask* task) { taskStateChanged(m_local, task); }
    void remoteTaskStateChanged(ZVFXTask* task) { taskStateChanged(m_remote, task); }
    void localTaskEvent(ZVFXTask* task, NString* text);
    void remoteTaskEvent(ZVFXTask* task, NString* text);
    void eventTimerFired(NTimer* timer);

private:
    enum class Level { Shares, Folder };
    struct Side {
        // A new Side counts as local, so m_remote must have this set to false before use;
        // otherwise sideName would return "local" for it.
        bool isLocal = true;
        NSmartPtr<NArray> shares;
        NSmartPtr<NString> separator;
        // Zero is both the default and the first index, so this value alone does not show whether
        // a share is open; path does.
        uint64_t shareIndex = 0;
        NSmartPtr<NString> path;
        bool busy = false;
        NSmartPtr<NMutableArray> items;
        NSmartPtr<NString> sortKey;
        bool ascending = true;
        NSmartPtr<NMutableArray> history;
        // navigate is given this choice as a parameter but recordHistory gets only the Side, so
        // the field can carry it from one to the other.
        bool pushHistory = false;
        NSmartPtr<NIndexSet> selection;
        // Names survive a new order where row numbers do not. If "b" is selected at row 1 of a, b,
        // a descending sort puts it at row 0, and rowsOfNames finds it there by name.
        NSmartPtr<NArray> rememberedNames;
        NSmartPtr<NString> selectPath;
        // Held so that cancelStats, which is given only the Side, can reach the running task.
        NSmartPtr<ZVFXStatsTask> statsTask;
    };

    MZVPFileAsync* filesOf(const Side& side) const;
    const char* sideName(const Side& side) const { return side.isLocal ? "local" : "remote"; }
    ZVPFileClientShare* currentShare(const Side& side) const;
    ZVPFileClientShare* shareAt(const Side& side, uint64_t index) const;
    NMutableDictionary* rowAt(const Side& side, uint64_t row) const;
    NSmartPtr<NString> pathOfRow(const Side& side, uint64_t row) const;
    NSmartPtr<NArray> pathsOfRows(const Side& side, NArray* rows) const;

    void updateLocalShares();
    void updateRemoteShares();
    void updateShares(Side& side);
    void navigate(Side& side, NString* path, bool pushHistory);
    void listFolder(Side& side, NString* path);
    void updateDir(Side& side);
    void home(Side& side);
    void back(Side& side);
    void up(Side& side);
    void down(Side& side, uint64_t row);
    // The index counts the entries of pathSelectorEntries, whose two vectors run in parallel.
    // Index 0 therefore carries a null path, the same value that marks a Side with no folder open.
    void pathSelector(Side& side, uint64_t index);
    void reload(Side& side);
    void setSort(Side& side, NString* key, bool ascending);
    void selectionChanged(Side& side, NIndexSet* rows);
    void cancelStats(Side& side);

    void recordHistory(Side& side);
    void updateItems(Side& side, NString* path, NArray* entries);
    void showShares(Side& side);
    // The new rows sorted, selected and sent to the window.
    void presentItems(Side& side);
    // (display entries, the paths they lead to); the first is "All shares" with a null path.
    void pathSelectorEntries(
        const Side& side, std::vector<NSmartPtr<NString>>& texts, std::vector<NSmartPtr<NString>>& paths) const;
    // Sorting moves rows, so a selection held as row numbers must be worked out again afterwards.
    void sortItems(Side& side);
    NSmartPtr<NIndexSet> rowsOfNames(const Side& side, NArray* names) const;
    void rememberSelection(Side& side);
    void sendItems(Side& side, NIndexSet* rows, bool shouldScroll);
    void sendItem(Side& side, uint64_t row);
    void updateStats(Side& side, NDictionary* statistics);
    void applyIcon(Side& side, ZVFXGetIconTask* task);

    void addTask(Side& side, ZVFXTask* task);
    void taskStateChanged(Side& side, ZVFXTask* task);
    void sessionFinished(ZVFXSessionTask* task);
    void removeTask(ZVFXTask* task);
    void appendEvent(NString* text);

    bool folderIdle(const Side& side) const { return side.path && !side.busy; }
    bool selectionActionable(const Side& side) const;
    bool selectionIdle(const Side& side) const;
    bool singleSelectedIsDir(const Side& side) const;

    void createDir(Side& side, NString* name);
    void deleteRows(Side& side, NArray* rows);
    void rename(Side& side, uint64_t row, NString* name);
    // The row is signed because a negative one means the folder itself. That case must be settled
    // before calling pathOfRow or rowAt, which take unsigned rows: -1 would become
    // 18446744073709551615.
    NSmartPtr<NString> remotePathForRow(int64_t row) const;
    void sendPaths(NArray* paths, int64_t destinationRow);
    // Returns the task so that a caller can keep it in m_quickLookTransfer or m_openTransfer and
    // recognise it when sessionFinished receives it.
    NSmartPtr<ZVFXSessionTask> receivePaths(NArray* paths, NString* destination, bool forQuickLook, bool forOpen);
    void getStats(Side& side, NArray* paths);
    void markSizeNotReady(Side& side, uint64_t row);
    NSmartPtr<NString> createTaskTempFolder();
    // The remote file rows' names as paths in the folder, or the skipped names' events.
    void collectDownloads(NArray* rows, NString* folder, NMutableArray* remotePaths, NMutableArray* localPaths,
        NSmartPtr<NString>* firstFolder, NMutableArray* folderPaths);
    void openShare(Side& side, NArray* rows);

    MZVFXControllerOwner* m_owner;
    NSmartPtr<ZVPFileManagerAsync> m_localFiles;
    NSmartPtr<MZVFXFileClient> m_remoteFiles;
    NSmartPtr<ZVCommonSettings> m_serverSettings;
    NSmartPtr<NString> m_tempFolder;
    bool m_tempFolderOwned = false;
    std::vector<NSmartPtr<NString>> m_madeTaskFolders;
    Side m_local;
    Side m_remote;
    NSmartPtr<NMutableArray> m_tasks;
    NSmartPtr<NMutableArray> m_events;
    bool m_showHidden = false;
    // Quick look and open each have their own task and path list, so one can wait while the other
    // runs. Each field holds a single transfer, and assigning a new one drops the reference to the
    // one before.
    NSmartPtr<ZVFXSessionTask> m_quickLookTransfer;
    NSmartPtr<NArray> m_quickLookPaths;
    NSmartPtr<ZVFXSessionTask> m_openTransfer;
    NSmartPtr<NArray> m_openPaths;
    NSmartPtr<NTimer> m_eventTimer;
    uint64_t m_notifiedEventCount = 0;
    NSmartPtr<NDateFormatter> m_dateFormatter;
    // The row each icon task was asked for.
    std::unordered_map<const ZVFXTask*, uint64_t> m_iconRows;
    bool m_cleanedUp = false;
    // Declared last and therefore destroyed first, so the companion goes while the sides, tasks
    // and events it can reach through the controller still exist. Keep it at the end when adding
    // members.
    std::unique_ptr<ZVFXControllerMac> m_companion;
};
