// The file manager's operations besides navigation: create, delete, rename, copies both ways, open,
// Quick Look, reveal, folder sizes, the task list, the close check and the clean-up.
#include "CvShared/core/NDate.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NResult.h"
#include "CvShared/io/NFileManager.h"
#include "features/filetransfer/ZVFXController.h"
#include "features/filetransfer/ZVFXControllerRows.h"
#include "features/filetransfer/ZVFXTempFolder.h"
#include "zvp/files/ZVPFileManagerAsync.h"

namespace {

constexpr const char* kTag = "FXController";
constexpr int32_t kDebug = kNLogDebug;

using ZVFXText::format;

using ZVFXRows::isDirRow;
using ZVFXRows::stdOf;
using ZVFXRows::text;

} // namespace

void ZVFXController::createDir(Side& side, NString* name)
{
    NLogAction(kTag, this, "%s: create.", sideName(side));
    if (!side.path || name == nullptr)
        return;
    NSmartPtr<NString> path = side.path->stringByAppendingPathComponent(name);
    NLog(kTag, this, kDebug, "%s: creating dir: [%N].", sideName(side), path);
    addTask(side, nMake<ZVFXCreateDirTask>(side.isLocal, filesOf(side), side.separator.get(), path.get()).get());
}

void ZVFXController::deleteRows(Side& side, NArray* rows)
{
    NLogAction(kTag, this, "%s: delete.", sideName(side));
    if (!side.path)
        return;
    NSmartPtr<NArray> paths = pathsOfRows(side, rows);
    if (paths->count() == 0)
        return;
    NLog(kTag, this, kDebug, "%s: deleting:", sideName(side));
    NLogString(kTag, this, kDebug, paths.get());
    addTask(side, nMake<ZVFXDeleteItemsTask>(side.isLocal, filesOf(side), side.separator.get(), paths.get()).get());
}

void ZVFXController::rename(Side& side, uint64_t row, NString* name)
{
    NLogAction(kTag, this, "%s: rename: %llu, [%N].", sideName(side), static_cast<unsigned long long>(row), name);
    NMutableDictionary* item = rowAt(side, row);
    if (!side.path || item == nullptr || name == nullptr)
        return;
    NSmartPtr<NString> oldName = item->objectForKeyAs<NString>(NSTR("name"));
    if (name->isEqual(oldName.get())) {
        NLog(kTag, this, kDebug, "name was not changed.");
        return;
    }
    NSmartPtr<NString> source = side.path->stringByAppendingPathComponent(oldName.get());
    NSmartPtr<NString> destination = side.path->stringByAppendingPathComponent(name);
    NLog(kTag, this, kDebug, "%s: renaming.", sideName(side));
    addTask(side,
        nMake<ZVFXRenameTask>(side.isLocal, filesOf(side), side.separator.get(), source.get(), destination.get())
            .get());
}

// ---- copies ----

NSmartPtr<NString> ZVFXController::remotePathForRow(int64_t row) const
{
    if (row < 0)
        return m_remote.path;
    return pathOfRow(m_remote, static_cast<uint64_t>(row));
}

void ZVFXController::localSend(NArray* rows, int64_t destinationRow)
{
    NLogAction(kTag, this, "local: send.");
    if (!m_local.path)
        return;
    sendPaths(pathsOfRows(m_local, rows).get(), destinationRow);
}

void ZVFXController::localSendPaths(NArray* paths, int64_t destinationRow)
{
    NLogAction(kTag, this, "local: send paths.");
    sendPaths(paths, destinationRow);
}

void ZVFXController::sendPaths(NArray* paths, int64_t destinationRow)
{
    NSmartPtr<NString> destination = remotePathForRow(destinationRow);
    if (!destination || paths == nullptr || paths->count() == 0)
        return;
    NLog(kTag, this, kDebug, "sending:");
    NLogString(kTag, this, kDebug, paths);
    addTask(m_remote,
        nMake<ZVFXSessionTask>(true, m_remoteFiles.get(), paths, destination.get(), kZVFXSessionPurposeTransfer).get());
}

void ZVFXController::remoteSend(NArray* rows, int64_t destinationRow)
{
    NLogAction(kTag, this, "remote: send.");
    if (!m_remote.path || !m_local.path)
        return;
    NSmartPtr<NString> destination = m_local.path;
    if (destinationRow >= 0) {
        NMutableDictionary* item = rowAt(m_local, static_cast<uint64_t>(destinationRow));
        if (item == nullptr)
            return;
        destination = m_local.path->stringByAppendingPathComponent(item->objectForKeyAs<NString>(NSTR("name")).get());
    }
    NSmartPtr<NArray> paths = pathsOfRows(m_remote, rows);
    if (paths->count() > 0)
        (void)receivePaths(paths.get(), destination.get(), false, false);
}

NSmartPtr<ZVFXSessionTask> ZVFXController::receivePaths(
    NArray* paths, NString* destination, bool forQuickLook, bool forOpen)
{
    NLog(kTag, this, kDebug, "receiving:");
    NLogString(kTag, this, kDebug, paths);
    const uint32_t purpose = forOpen ? kZVFXSessionPurposeOpen
                                     : (forQuickLook ? kZVFXSessionPurposeQuickLook : kZVFXSessionPurposeTransfer);
    auto task = nMake<ZVFXSessionTask>(false, m_remoteFiles.get(), paths, destination, purpose);
    if (forQuickLook)
        m_quickLookTransfer = task;
    if (forOpen)
        m_openTransfer = task;
    addTask(m_remote, task.get());
    return task;
}

// ---- Quick Look, open, reveal ----

void ZVFXController::markSizeNotReady(Side& side, uint64_t row)
{
    NMutableDictionary* item = rowAt(side, row);
    item->setObject(NSTR("..."), NSTR("sizeString"));
    item->setObject(NNumber::trueNumber().get(), NSTR("isSizeNotReady"));
    sendItem(side, row);
}

void ZVFXController::collectDownloads(NArray* rows, NString* folder, NMutableArray* remotePaths,
    NMutableArray* localPaths, NSmartPtr<NString>* firstFolder, NMutableArray* folderPaths)
{
    for (uint64_t row : ZVFXRows::rowNumbers(rows)) {
        NMutableDictionary* item = rowAt(m_remote, row);
        if (item == nullptr)
            continue;
        NSmartPtr<NString> name = item->objectForKeyAs<NString>(NSTR("name"));
        NSmartPtr<NString> path = pathOfRow(m_remote, row);
        if (isDirRow(item)) {
            if (folderPaths) {
                markSizeNotReady(m_remote, row);
                folderPaths->addObject(path.get());
            }
            if (firstFolder && !*firstFolder)
                *firstFolder = path;
            continue;
        }
        // The name comes from the peer: it must name one entry inside the task's folder.
        NSmartPtr<NString> local = ZVFXTempFolder::isPlainName(name.get()) && folder
            ? folder->stringByAppendingPathComponent(name.get())
            : nullptr;
        if (!local || !ZVFXTempFolder::isInside(folder, local.get())) {
            NLog(kTag, this, kNLogWarn, "skipping remote name [%N]: not a plain file name.", name);
            appendEvent(
                text(format(ZVFXText::localized("Skipped \"%s\": the name cannot be used for a local file.").c_str(),
                         stdOf(name.get()).c_str()))
                    .get());
            continue;
        }
        remotePaths->addObject(path.get());
        localPaths->addObject(local.get());
    }
}

void ZVFXController::localQuickLook(NArray* rows)
{
    NLogAction(kTag, this, "local: quicklook.");
    if (!m_local.path)
        return;
    auto folders = NMutableArray::array();
    auto files = NMutableArray::array();
    for (uint64_t row : ZVFXRows::rowNumbers(rows)) {
        NMutableDictionary* item = rowAt(m_local, row);
        if (item == nullptr)
            continue;
        NSmartPtr<NString> path = pathOfRow(m_local, row);
        if (isDirRow(item)) {
            markSizeNotReady(m_local, row);
            folders->addObject(path.get());
        } else {
            files->addObject(path.get());
        }
    }
    if (folders->count() > 0)
        getStats(m_local, folders.get());
    if (files->count() > 0)
        m_companion->quickLookLocalFiles(files.get());
}

void ZVFXController::remoteQuickLook(NArray* rows)
{
    NLogAction(kTag, this, "remote: quicklook.");
    if (!m_remote.path)
        return;
    NSmartPtr<NString> folder = createTaskTempFolder();
    auto remotePaths = NMutableArray::array();
    auto localPaths = NMutableArray::array();
    auto folders = NMutableArray::array();
    collectDownloads(rows, folder.get(), remotePaths.get(), localPaths.get(), nullptr, folders.get());
    if (folders->count() > 0)
        getStats(m_remote, folders.get());
    if (remotePaths->count() > 0) {
        m_quickLookPaths = localPaths;
        (void)receivePaths(remotePaths.get(), folder.get(), true, false);
    }
}

void ZVFXController::localOpen(NArray* rows)
{
    NLogAction(kTag, this, "local: open.");
    if (!m_local.path) {
        openShare(m_local, rows);
        return;
    }
    NSmartPtr<NString> folder;
    auto files = NMutableArray::array();
    for (uint64_t row : ZVFXRows::rowNumbers(rows)) {
        NMutableDictionary* item = rowAt(m_local, row);
        if (item == nullptr)
            continue;
        NSmartPtr<NString> path = pathOfRow(m_local, row);
        if (!isDirRow(item))
            files->addObject(path.get());
        else if (!folder)
            folder = path;
    }
    if (folder)
        navigate(m_local, folder.get(), true);
    if (files->count() > 0)
        m_companion->openLocalFiles(files.get());
}

void ZVFXController::remoteOpen(NArray* rows)
{
    NLogAction(kTag, this, "remote: open.");
    if (!m_remote.path) {
        openShare(m_remote, rows);
        return;
    }
    NSmartPtr<NString> folder = createTaskTempFolder();
    NSmartPtr<NString> firstFolder;
    auto remotePaths = NMutableArray::array();
    auto localPaths = NMutableArray::array();
    collectDownloads(rows, folder.get(), remotePaths.get(), localPaths.get(), &firstFolder, nullptr);
    if (firstFolder)
        navigate(m_remote, firstFolder.get(), true);
    if (remotePaths->count() > 0) {
        m_openPaths = localPaths;
        (void)receivePaths(remotePaths.get(), folder.get(), false, true);
    }
}

void ZVFXController::openShare(Side& side, NArray* rows)
{
    std::vector<uint64_t> list = ZVFXRows::rowNumbers(rows);
    NMutableDictionary* item = list.empty() ? nullptr : rowAt(side, list.front());
    if (item == nullptr)
        return;
    const uint64_t index = static_cast<uint64_t>(item->int64ForKey(NSTR("shareIndex")));
    ZVPFileClientShare* share = shareAt(side, index);
    if (share == nullptr)
        return;
    side.shareIndex = index;
    navigate(side, share->path(), true);
}

void ZVFXController::localReveal(uint64_t row)
{
    NLogAction(kTag, this, "local: reveal: %llu.", static_cast<unsigned long long>(row));
    if (NSmartPtr<NString> path = pathOfRow(m_local, row))
        m_companion->revealFile(path.get());
}

void ZVFXController::getStats(Side& side, NArray* paths)
{
    NLog(kTag, this, kDebug, "%s: getting stats:", sideName(side));
    NLogString(kTag, this, kDebug, paths);
    cancelStats(side);
    auto task = nMake<ZVFXStatsTask>(side.isLocal, filesOf(side), side.separator.get(), paths);
    side.statsTask = task;
    addTask(side, task.get());
}

NSmartPtr<NString> ZVFXController::createTaskTempFolder()
{
    if (!m_tempFolder)
        return nullptr;
    const std::string name = format("%lf", NDate::currentTime());
    NLog(kTag, this, kDebug, "creating task temp folder: [%s].", (stdOf(m_tempFolder.get()) + "/" + name).c_str());
    NSmartPtr<NString> folder;
    bool made = false;
    const int32_t result = ZVFXTempFolder::makeFolder(m_tempFolder.get(), text(name).get(), false, folder, made);
    if (result != 0) {
        // The fallback stays inside the private folders: the connection's own.
        NLog(kTag, this, kNLogWarn, "temp folder [%s] creation error: %s.",
            (stdOf(m_tempFolder.get()) + "/" + name).c_str(), NResultText(result));
        return m_tempFolder;
    }
    m_madeTaskFolders.push_back(folder);
    return folder;
}

// ---- the warning, the task list, the close check ----

NSmartPtr<NString> ZVFXController::largeTransferMessage() const
{
    uint64_t sum = 0;
    for (uint64_t row = m_remote.selection->firstIndex(); row != NNotFound;
         row = m_remote.selection->indexGreaterThanIndex(row)) {
        NMutableDictionary* item = rowAt(m_remote, row);
        if (item && !isDirRow(item))
            sum += static_cast<uint64_t>(item->int64ForKey(NSTR("size")));
    }
    if (sum <= kLargeTransfer)
        return nullptr;
    const std::string size = sum >= (uint64_t(1) << 30)
        ? format(stdOf(NLocalizedString("%.2f GB", "[Desktop] FT - size string; size in gigabytes").get()).c_str(),
            static_cast<double>(sum) / 1073741824.0)
        : format(stdOf(NLocalizedString("%.1f MB", "[Desktop] FT - size string; size in megabytes").get()).c_str(),
            static_cast<double>(sum) / 1048576.0);
    const std::string message = stdOf(NLocalizedString(
        "You will transfer a large amount of data (%N).", "[Desktop] FT - large files alert; size string")
                                          .get());
    const size_t at = message.find("%N");
    return text(at == std::string::npos ? message : message.substr(0, at) + size + message.substr(at + 2));
}

NSmartPtr<NArray> ZVFXController::visibleTasks() const
{
    auto out = NMutableArray::array();
    for (uint64_t i = m_tasks->count(); i > 0; --i) {
        auto* task = queryInterfaceAs<ZVFXTask>(m_tasks->objectAtIndex(i - 1).get());
        if (task && task->keepWhenFinished())
            out->addObject(task);
    }
    return out;
}

void ZVFXController::cancelTask(ZVFXTask* task)
{
    NLogAction(kTag, this, "cancel task.");
    if (task == nullptr)
        return;
    NSmartPtr<ZVFXTask> keep(task);
    const bool wasLocalStats = m_local.statsTask.get() == task;
    const bool wasRemoteStats = m_remote.statsTask.get() == task;
    task->cancel(false);
    for (Side* side : { &m_local, &m_remote }) {
        if (!(side->isLocal ? wasLocalStats : wasRemoteStats))
            continue;
        for (uint64_t row = 0; row < side->items->count(); ++row) {
            NMutableDictionary* item = rowAt(*side, row);
            auto notReady = item->objectForKeyAs<NNumber>(NSTR("isSizeNotReady"));
            if (notReady && notReady->boolValue())
                item->setObject(NSTR(""), NSTR("sizeString"));
        }
        side->statsTask = nullptr;
        sendItems(*side, side->selection.get(), false);
    }
    m_companion->updateTasks();
}

void ZVFXController::clearFinishedTasks()
{
    NLogAction(kTag, this, "clear finished tasks.");
    for (uint64_t i = m_tasks->count(); i > 0; --i) {
        auto* task = queryInterfaceAs<ZVFXTask>(m_tasks->objectAtIndex(i - 1).get());
        if (task && task->finished())
            removeTask(task);
    }
    m_companion->updateTasks();
}

bool ZVFXController::canClose() const
{
    for (uint64_t i = 0; i < m_tasks->count(); ++i) {
        auto* session = queryInterfaceAs<ZVFXSessionTask>(m_tasks->objectAtIndex(i).get());
        if (session && session->purpose() == kZVFXSessionPurposeTransfer && session->state() == ZVFXTask::kStateCopying)
            return false;
    }
    return true;
}

void ZVFXController::cleanup()
{
    if (m_cleanedUp)
        return;
    m_cleanedUp = true;
    NLog(kTag, this, kDebug, "cleanup.");
    if (m_companion)
        m_companion->close();
    m_local.statsTask = nullptr;
    m_remote.statsTask = nullptr;
    m_quickLookTransfer = nullptr;
    m_openTransfer = nullptr;
    NSmartPtr<NMutableArray> tasks = NMutableArray::arrayWithArray(m_tasks.get());
    for (uint64_t i = 0; i < tasks->count(); ++i) {
        auto* task = queryInterfaceAs<ZVFXTask>(tasks->objectAtIndex(i).get());
        NLog(kTag, this, kDebug, "canceling task: %N.", task);
        task->cancel(true);
        task->onStateChanged.removeTarget(this);
        task->onEvent.removeTarget(this);
    }
    m_tasks->removeAllObjects();
    m_localFiles->stop();
    if (m_eventTimer) {
        m_eventTimer->invalidate();
        m_eventTimer = nullptr;
    }
    NSmartPtr<NFileManager> files = NFileManager::defaultManager();
    NSmartPtr<NString> base = ZVFXTempFolder::privateBase();
    std::vector<NSmartPtr<NString>> made = m_madeTaskFolders;
    if (m_tempFolderOwned)
        made.push_back(m_tempFolder);
    for (const auto& folder : made) {
        // Only what was made here, and only inside the private base.
        if (!ZVFXTempFolder::isInside(base.get(), folder.get())
            && !ZVFXTempFolder::isInside(m_tempFolder.get(), folder.get()))
            continue;
        NLog(kTag, this, kDebug, "removing connection temp folder: [%N].", folder);
        const int32_t result = files->removeItemAtPath(folder.get());
        if (result != 0 && result != kNResultFileNoSuchFile)
            NLog(kTag, this, kNLogWarn, "connection temp folder [%N] remove error: %s.", folder, NResultText(result));
    }
    m_madeTaskFolders.clear();
}
