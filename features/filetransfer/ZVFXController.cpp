/*
 * Drives the two panes of the file transfer window, each described by a Side: the shares list when
 * side.path is null, otherwise one folder. Commands become tasks that addTask() starts, and
 * taskStateChanged() receives their results, stores them in the Side, sorts the rows and hands
 * them to m_companion for display. What a command wants done after the listing, such as a history
 * entry or a row to select, waits in the Side until the new rows arrive. Remote events are
 * collected and announced at a limited rate.
 */
#include "features/filetransfer/ZVFXController.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "CvShared/core/NDate.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NResult.h"
#include "CvShared/core/NSet.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/platform/NSystemDirectories.h"
#include "CvShared/text/NStringConversion.h"
#include "features/filetransfer/ZVFXControllerRows.h"
#include "features/filetransfer/ZVFXTempFolder.h"
#include "session/ZVRemoteConnectionInfo.h"
#include "zvp/files/ZVPFileManagerAsync.h"

namespace {

constexpr const char* kTag = "FXController";
constexpr int32_t kDebug = kNLogDebug;

using ZVFXText::format;

using ZVFXRows::boolOf;
using ZVFXRows::rowNumbers;
using ZVFXRows::stdOf;
using ZVFXRows::text;

NSmartPtr<NString> localizedText(const char* english, const char* comment)
{
    return NLocalizedString(english, comment);
}

NSmartPtr<NString> nameOf(const NDictionary* row)
{
    return row->objectForKeyAs<NString>(NSTR("name"));
}

NSmartPtr<NString> joinPath(NString* folder, NString* name)
{
    return folder && name ? folder->stringByAppendingPathComponent(name) : nullptr;
}

// What the comparators read of a row, taken once per sort. The case-insensitive orders compare fully case-folded
// texts, as the case-insensitive string compare does, folded once per row rather than once per comparison.
struct SortKey {
    // The pointers hold no references: they rely on the rows in side.items, which sortItems()
    // replaces only after the sorted array has taken the rows over.
    NObject* row;
    NString* name;
    // Views into the sort's buffer of folded texts; a null text has none.
    bool hasName;
    // Filled for the shares list only; folder rows leave the native path null.
    bool hasNativePath;
    std::u16string_view foldedName;
    std::u16string_view foldedNativePath;
    bool isDir;
    int64_t size;
    // False until a folder's size is known and while it is still being counted; such folders sort
    // after the counted ones.
    bool dirSizeKnown;
    uint64_t dirSize;
    NDate* creationDate;
    NDate* modificationDate;
    bool isVolume;
    NString* nativePath;
};

enum class SortBy { Name, Size, CreationDate, ModificationDate };

SortBy sortByOf(NString* key)
{
    const std::string name = stdOf(key);
    if (name == "size")
        return SortBy::Size;
    if (name == "cDate")
        return SortBy::CreationDate;
    if (name == "mDate")
        return SortBy::ModificationDate;
    // Any other key, the initial "name" included, sorts by name.
    return SortBy::Name;
}

// Only what the order reads: a sort by name of a large folder looks up one value a row.
SortKey sortKeyOf(NMutableDictionary* row, bool isShares, SortBy by)
{
    // Value-initialised, so what the chosen order does not read stays null, false or 0.
    // sortItems() gives a null text an empty span.
    SortKey key {};
    key.row = row;
    if (isShares) {
        // The shares list has one order, volumes first and then by native path, so the column in
        // by is not looked at.
        key.isVolume = (row->int64ForKey(NSTR("shareFlags")) & ZVPFileClientShare::kConfigured) != 0;
        key.nativePath = row->objectForKeyAs<NString>(NSTR("shareNativePath")).get();
        key.hasNativePath = key.nativePath != nullptr;
        return key;
    }
    key.name = row->objectForKeyAs<NString>(NSTR("name")).get();
    key.hasName = key.name != nullptr;
    if (by == SortBy::Size) {
        key.isDir = boolOf(row, NSTR("isDir"));
        key.size = row->int64ForKey(NSTR("size"));
        auto dirSize = row->objectForKeyAs<NNumber>(NSTR("dirSize"));
        // The row gets both values from updateStats(). A partial sum does not count as known while
        // isSizeNotReady is set.
        key.dirSizeKnown = dirSize && !boolOf(row, NSTR("isSizeNotReady"));
        key.dirSize = dirSize ? dirSize->unsignedInt64Value() : 0;
    }
    if (by == SortBy::CreationDate)
        key.creationDate = row->objectForKeyAs<NDate>(NSTR("creationDate")).get();
    if (by == SortBy::ModificationDate)
        key.modificationDate = row->objectForKeyAs<NDate>(NSTR("modificationDate")).get();
    return key;
}

template <class T> int order(T a, T b)
{
    // Compares instead of subtracting, because the difference of two 64-bit sizes can overflow or
    // lose its sign when cut to int.
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Case-insensitive: the folded texts by code unit, equal ones shorter first; a missing text first.
int compareFolded(bool hasA, bool hasB, std::u16string_view a, std::u16string_view b, const NString* originalA,
    const NString* originalB)
{
    // Two missing texts are equal; one missing text goes before a present one, and after it once
    // the caller reverses a descending order.
    if (!hasA || !hasB)
        return hasA == hasB ? 0 : (hasA ? 1 : -1);
    const int result = a.compare(b);
    if (result != 0)
        return result < 0 ? -1 : 1;
    // Different texts can fold to the same one: "straße" and "strasse" both become "strasse", and
    // the lengths 6 and 7 put the first one ahead.
    return order(originalA ? originalA->length() : 0, originalB ? originalB->length() : 0);
}

int compareNames(const SortKey& a, const SortKey& b, bool ascending)
{
    const int result = compareFolded(a.hasName, b.hasName, a.foldedName, b.foldedName, a.name, b.name);
    return ascending ? result : -result;
}

int compareFolderRows(const SortKey& a, const SortKey& b, SortBy by, bool ascending)
{
    // Reverses a result for descending order. The results returned without it below hold in both
    // directions.
    const auto directed = [ascending](int result) { return ascending ? result : -result; };
    switch (by) {
    case SortBy::Name:
        return compareNames(a, b, ascending);
    case SortBy::CreationDate:
    case SortBy::ModificationDate: {
        NDate* first = by == SortBy::CreationDate ? a.creationDate : a.modificationDate;
        NDate* second = by == SortBy::CreationDate ? b.creationDate : b.modificationDate;
        if (first && second)
            return directed(NDate::compare(first, second));
        // A row without a date goes last whichever way the column is sorted. Two rows without one
        // are ordered by name.
        if (first || second)
            return first ? -1 : 1;
        return compareNames(a, b, ascending);
    }
    case SortBy::Size:
        // Folders stay above files in both directions. Descending, folders of 10, unknown and 30
        // bytes with files of 5 and 7 come out as 30, 10, unknown, 7, 5.
        if (a.isDir != b.isDir)
            return a.isDir ? -1 : 1;
        if (!a.isDir)
            return directed(order(a.size, b.size));
        if (a.dirSizeKnown && b.dirSizeKnown && a.dirSize != b.dirSize)
            return directed(order(a.dirSize, b.dirSize));
        if (a.dirSizeKnown != b.dirSizeKnown)
            return a.dirSizeKnown ? -1 : 1;
        // Reached by folders whose sizes are equal or both unknown; their names run upwards even
        // when the sizes run downwards.
        return NString::compareNullable(a.name, b.name);
    }
    return 0;
}

int compareShareRows(const SortKey& a, const SortKey& b, bool ascending)
{
    // Volumes stay above the other shares in both directions.
    if (a.isVolume != b.isVolume)
        return a.isVolume ? -1 : 1;
    const int result = compareFolded(
        a.hasNativePath, b.hasNativePath, a.foldedNativePath, b.foldedNativePath, a.nativePath, b.nativePath);
    return ascending ? result : -result;
}

// The rows of an index set, in order.
std::vector<uint64_t> indexesOf(const NIndexSet* set)
{
    std::vector<uint64_t> out;
    if (set == nullptr)
        return out;
    // NNotFound ends the walk, so an empty set gives an empty vector.
    for (uint64_t index = set->firstIndex(); index != NNotFound; index = set->indexGreaterThanIndex(index))
        out.push_back(index);
    return out;
}

// The accumulated path is the share's own path or lies above it.
bool atOrAboveShare(NString* accumulated, NString* sharePath)
{
    const std::string path = stdOf(accumulated);
    const std::string share = stdOf(sharePath);
    if (path == share || path == "/")
        return true;
    // The character after the prefix has to be a slash. For the share "/srv/data", "/srv" matches,
    // while "/srv/da" is a prefix too but is followed by "t" and does not.
    return share.size() > path.size() && share.compare(0, path.size(), path) == 0 && share[path.size()] == '/';
}

} // namespace

// ---- construction ----

ZVFXController::ZVFXController(MZVFXControllerOwner* owner, MZVFXFileClient* remoteFiles,
    ZVCommonSettings* serverSettings, const CompanionFactory& makeCompanion)
    : m_owner(owner)
    , m_localFiles(nMake<ZVPFileManagerAsync>(NFileManager::defaultManager().get()))
    , m_remoteFiles(remoteFiles)
    , m_serverSettings(serverSettings)
    , m_tasks(NMutableArray::array())
    , m_events(NMutableArray::array())
    , m_dateFormatter(NDateFormatter::create())
{
    NSmartPtr<NString> base = ZVFXTempFolder::privateBase();
    NSmartPtr<NString> uid = serverSettings ? serverSettings->serverUid() : nullptr;
    // The folder is named after the server's uid. Where the uid or the name made from it cannot
    // serve as a plain file name, a fixed name takes its place, so that the uid cannot lead to
    // another folder.
    NSmartPtr<NString> name = text("ZVFT_" + stdOf(uid.get()));
    if (!ZVFXTempFolder::isPlainName(uid.get()) || !ZVFXTempFolder::isPlainName(name.get()))
        name = NSTR("ZVFT_");
    NLog(kTag, this, kDebug, "creating connection temp folder: [%N].", joinPath(base.get(), name.get()));
    bool made = false;
    const int32_t result
        = base ? ZVFXTempFolder::makeFolder(base.get(), name.get(), true, m_tempFolder, made) : kNResultNotFound;
    if (result != 0) {
        NLog(kTag, this, kNLogWarn, "temp folder [%N] creation error: %s.", joinPath(base.get(), name.get()),
            NResultText(result));
        // The connection goes on without a folder of its own and uses the base folder directly.
        m_tempFolder = base;
    }
    // Keeps whether makeFolder() created the folder, as opposed to finding one.
    m_tempFolderOwned = made;

    // Both sides need their arrays and selection before the share updates at the end, which use
    // them without null checks.
    for (Side* side : { &m_local, &m_remote }) {
        side->isLocal = side == &m_local;
        side->items = NMutableArray::array();
        side->sortKey = NSTR("name");
        side->history = NMutableArray::array();
        side->selection = NMutableIndexSet::indexSet();
    }
    const char16_t separator = remoteFiles ? remoteFiles->pathSeparator() : u'/';
    m_remote.separator = NString::stringWithCharacters(&separator, 1);
    // The factory is handed this controller, so the sides are filled first; the share updates
    // below call the companion, so it has to exist by then.
    m_companion = makeCompanion(this);
    m_local.separator = NSTR("/");
    // The local list is complete when this returns, while the remote one arrives later through its
    // task.
    updateLocalShares();
    updateRemoteShares();
}

ZVFXController::~ZVFXController()
{
    NLog(kTag, this, kDebug, "dtor.");
    // cleanup() may have run before; m_cleanedUp keeps it from running twice.
    if (!m_cleanedUp)
        cleanup();
}

void ZVFXController::show()
{
    if (m_companion)
        m_companion->show();
}

void ZVFXController::windowClosed()
{
    if (m_owner)
        m_owner->viewerWindowClosed(0);
}

NSmartPtr<NString> ZVFXController::serverName() const
{
    return m_serverSettings ? m_serverSettings->name() : nullptr;
}

// ---- helpers ----

MZVPFileAsync* ZVFXController::filesOf(const Side& side) const
{
    return side.isLocal ? static_cast<MZVPFileAsync*>(m_localFiles.get())
                        : static_cast<MZVPFileAsync*>(m_remoteFiles.get());
}

ZVPFileClientShare* ZVFXController::shareAt(const Side& side, uint64_t index) const
{
    // An index past the end gives null, and so does a side whose shares have not arrived yet, so
    // callers check the result.
    if (!side.shares || index >= side.shares->count())
        return nullptr;
    return queryInterfaceAs<ZVPFileClientShare>(side.shares->objectAtIndex(index).get());
}

ZVPFileClientShare* ZVFXController::currentShare(const Side& side) const
{
    return shareAt(side, side.shareIndex);
}

NMutableDictionary* ZVFXController::rowAt(const Side& side, uint64_t row) const
{
    if (row >= side.items->count())
        return nullptr;
    return queryInterfaceAs<NMutableDictionary>(side.items->objectAtIndex(row).get());
}

NSmartPtr<NString> ZVFXController::pathOfRow(const Side& side, uint64_t row) const
{
    NMutableDictionary* item = rowAt(side, row);
    if (item == nullptr)
        return nullptr;
    // In a folder the path is the folder's plus the row's name. In the shares list the row number
    // says nothing after sorting, so the row carries the index of its share.
    if (side.path)
        return joinPath(side.path.get(), nameOf(item).get());
    ZVPFileClientShare* share = shareAt(side, static_cast<uint64_t>(item->int64ForKey(NSTR("shareIndex"))));
    return share ? NSmartPtr<NString>(share->path()) : nullptr;
}

NSmartPtr<NArray> ZVFXController::pathsOfRows(const Side& side, NArray* rows) const
{
    auto paths = NMutableArray::array();
    // Rows without a path are left out, so the result can be shorter than rows and its positions
    // need not match.
    for (uint64_t row : rowNumbers(rows)) {
        if (NSmartPtr<NString> path = pathOfRow(side, row))
            paths->addObject(path.get());
    }
    return paths;
}

// ---- shares ----

void ZVFXController::updateLocalShares()
{
    NLog(kTag, this, kDebug, "local: updating shares.");
    auto shares = NMutableArray::array();
    NSmartPtr<NArray> volumes = m_companion ? m_companion->localVolumes() : nullptr;
    for (uint64_t i = 0; volumes && i < volumes->count(); ++i) {
        auto* volume = queryInterfaceAs<NDictionary>(volumes->objectAtIndex(i).get());
        NSmartPtr<NString> path = volume ? volume->stringForKey(NSTR("path")) : nullptr;
        if (!path)
            continue;
        // A volume without a name is shown under the last component of its path.
        NSmartPtr<NString> name = volume->stringForKey(NSTR("name"));
        if (!name)
            name = path->lastPathComponent();
        // This flag marks a volume: the sort puts such rows first, and showShares() leaves their
        // names without a path in brackets.
        uint32_t flags = ZVPFileClientShare::kConfigured;
        if (volume->boolForKey(NSTR("isReadCapable")))
            flags |= ZVPFileClientShare::kReadable;
        if (volume->boolForKey(NSTR("isWriteCapable")))
            flags |= ZVPFileClientShare::kWritable;
        shares->addObject(nMake<ZVPFileClientShare>(path.get(), path.get(), name.get(), flags).get());
    }
    NSmartPtr<NSystemDirectories> directories = NSystemDirectories::create();
    if (directories) {
        // These folders carry only their own flag, not kConfigured, so they sort below the volumes
        // and show their path after the name.
        const struct {
            NSmartPtr<NString> path;
            const char* name;
            uint32_t flag;
        } specials[] = {
            { directories->homeDirectory(), "Home", ZVPFileClientShare::kHome },
            { directories->desktopDirectory(), "Desktop", ZVPFileClientShare::kDesktop },
            { directories->documentsPath(), "Documents", ZVPFileClientShare::kDocuments },
            { directories->downloadsDirectory(), "Downloads", ZVPFileClientShare::kDownloads },
            { directories->musicDirectory(), "Music", ZVPFileClientShare::kMusic },
            { directories->picturesDirectory(), "Pictures", ZVPFileClientShare::kPictures },
            { directories->moviesDirectory(), "Videos", ZVPFileClientShare::kVideos },
        };
        NSmartPtr<NFileManager> files = NFileManager::defaultManager();
        for (const auto& special : specials) {
            // The XDG lookup names a conventional folder even where none was ever made.
            bool isDirectory = false;
            if (!special.path || !files->fileExistsAtPath(special.path.get(), true, &isDirectory) || !isDirectory)
                continue;
            NSmartPtr<NString> name = localizedText(special.name, "[Desktop] FT - share name");
            shares->addObject(
                nMake<ZVPFileClientShare>(special.path.get(), special.path.get(), name.get(), special.flag).get());
        }
    }
    // The list is replaced before showShares() reads it, and the side goes back to the shares list
    // whatever folder was open.
    m_local.shares = shares;
    showShares(m_local);
    m_companion->updateControls();
}

void ZVFXController::updateRemoteShares()
{
    NLog(kTag, this, kDebug, "remote: updating shares.");
    // Set before the task starts, because taskStateChanged() clears it: set afterwards, it would
    // stay on for a task that finished within start().
    m_remote.busy = true;
    m_companion->updateControls();
    addTask(m_remote, nMake<ZVFXSharesTask>(m_remoteFiles.get()).get());
}

void ZVFXController::updateShares(Side& side)
{
    if (side.isLocal)
        updateLocalShares();
    else
        updateRemoteShares();
}

// ---- navigation ----

void ZVFXController::cancelStats(Side& side)
{
    // The local reference keeps the task alive during cancel(), as a state change caused by it can
    // reset side.statsTask.
    if (NSmartPtr<ZVFXStatsTask> stats = side.statsTask)
        stats->cancel(false);
}

void ZVFXController::navigate(Side& side, NString* path, bool pushHistory)
{
    // Only noted here. recordHistory() acts on it when the new rows are in, while side.path still
    // names the place being left.
    side.pushHistory = pushHistory;
    // Folder sizes being counted for the old listing are of no use to the next one.
    cancelStats(side);
    if (path == nullptr) {
        NLog(kTag, this, kDebug, "%s: navigating to shares.", sideName(side));
        showShares(side);
        m_companion->updateControls();
        return;
    }
    NLog(kTag, this, kDebug, "%s: navigating to path: [%N].", sideName(side), path);
    listFolder(side, path);
}

void ZVFXController::listFolder(Side& side, NString* path)
{
    // side.path and the rows stay as they are until the listing succeeds, so a folder that cannot
    // be read leaves the old one on screen.
    side.busy = true;
    m_companion->updateControls();
    addTask(side, nMake<ZVFXBrowseDirTask>(side.isLocal, filesOf(side), side.separator.get(), path).get());
}

void ZVFXController::updateDir(Side& side)
{
    if (!side.path)
        return;
    NLog(kTag, this, kDebug, "%s: updating dir: [%N].", sideName(side), side.path);
    // Held by a local reference, since updateItems() assigns side.path and could release the
    // string that listFolder() still uses.
    NSmartPtr<NString> path = side.path;
    listFolder(side, path.get());
}

void ZVFXController::home(Side& side)
{
    NLogAction(kTag, this, "%s: home.", sideName(side));
    navigate(side, nullptr, true);
}

void ZVFXController::back(Side& side)
{
    NLogAction(kTag, this, "%s: back.", sideName(side));
    NLogString(kTag, this, kDebug, side.history.get());
    // With no history there is nowhere to go, and the side stays where it is.
    if (side.history->count() == 0)
        return;
    // An empty string stands for the shares list. Going from there to "/srv" and on to "/srv/data"
    // leaves "" and "/srv" in the history; the first step back opens "/srv", the second the shares
    // list.
    auto last = NSmartPtr<NString>(queryInterfaceAs<NString>(side.history->lastObject().get()));
    side.history->removeLastObject();
    // False, so that a step back is not itself recorded, or two steps back would lead to where the
    // first one started.
    navigate(side, last && last->length() > 0 ? last.get() : nullptr, false);
}

void ZVFXController::up(Side& side)
{
    NLogAction(kTag, this, "%s: up.", sideName(side));
    if (!side.path)
        return;
    ZVPFileClientShare* share = currentShare(side);
    // From the share's own folder, up leads to the shares list and not to the parent folder on
    // disk. The share is then selected there by its path.
    if (share && share->path() && share->path()->isEqual(side.path.get())) {
        NLog(kTag, this, kDebug, "up on shares level.");
        side.selectPath = share->path();
        navigate(side, nullptr, true);
        return;
    }
    // The folder being left becomes the selected row of its parent: up from "/srv/data/in" lists
    // "/srv/data" with "in" selected.
    side.selectPath = side.path;
    NSmartPtr<NString> parent = side.path->stringByDeletingLastPathComponent();
    navigate(side, parent.get(), true);
}

void ZVFXController::down(Side& side, uint64_t row)
{
    NLogAction(kTag, this, "%s: down: %llu.", sideName(side), static_cast<unsigned long long>(row));
    NMutableDictionary* item = rowAt(side, row);
    if (item == nullptr)
        return;
    if (side.path) {
        NSmartPtr<NString> path = joinPath(side.path.get(), nameOf(item).get());
        navigate(side, path.get(), true);
        return;
    }
    const uint64_t index = static_cast<uint64_t>(item->int64ForKey(NSTR("shareIndex")));
    ZVPFileClientShare* share = shareAt(side, index);
    if (share == nullptr)
        return;
    // Set before the navigation, because up() and the path selector take the current share from
    // it.
    side.shareIndex = index;
    navigate(side, share->path(), true);
}

void ZVFXController::pathSelector(Side& side, uint64_t index)
{
    NLogAction(kTag, this, "%s: path selector: %llu.", sideName(side), static_cast<unsigned long long>(index));
    // The entry "All shares" fetches the shares anew instead of showing the list already held.
    if (index == 0) {
        updateShares(side);
        return;
    }
    // The entries are built again by the same method that fills the selector, so index means the
    // same entry here as in pathComponents() as long as the side's path and share are unchanged.
    std::vector<NSmartPtr<NString>> texts;
    std::vector<NSmartPtr<NString>> paths;
    pathSelectorEntries(side, texts, paths);
    if (index < paths.size() && paths[index])
        navigate(side, paths[index].get(), true);
}

void ZVFXController::reload(Side& side)
{
    NLogAction(kTag, this, "%s: reload.", sideName(side));
    // Kept by name, since the fresh listing may put the same files on other rows.
    rememberSelection(side);
    if (side.path)
        updateDir(side);
    else
        updateShares(side);
}

void ZVFXController::setSort(Side& side, NString* key, bool ascending)
{
    // Choosing the order already in force does nothing, so the rows are not sent again.
    if (key == nullptr || (key->isEqual(side.sortKey.get()) && ascending == side.ascending))
        return;
    NLogAction(kTag, this, "%s: set sort: %N %d.", sideName(side), key, ascending ? 1 : 0);
    side.sortKey = key;
    side.ascending = ascending;
    // The selection holds row numbers of the old order, so its names have to be taken before the
    // sort and looked up again after it.
    rememberSelection(side);
    sortItems(side);
    sendItems(side, rowsOfNames(side, side.rememberedNames.get()).get(), false);
}

void ZVFXController::selectionChanged(Side& side, NIndexSet* rows)
{
    // Null becomes an empty set, because the queries below call count() on the selection without a
    // check.
    side.selection = rows ? NSmartPtr<NIndexSet>(rows) : NSmartPtr<NIndexSet>(NMutableIndexSet::indexSet());
    m_companion->updateControls();
}

void ZVFXController::toggleShowHiddenFiles()
{
    m_showHidden = !m_showHidden;
    for (Side* side : { &m_local, &m_remote }) {
        // updateItems() drops hidden entries while it builds the rows, so an open folder has to be
        // listed again. The shares list has nothing to hide.
        if (!side->path)
            continue;
        rememberSelection(*side);
        updateDir(*side);
    }
}

// ---- rows ----

void ZVFXController::recordHistory(Side& side)
{
    if (!side.pushHistory)
        return;
    // Runs before the callers assign side.path, so this is the place being left, with "" for the
    // shares list. The flag works once; later refreshes of the same folder add no entry.
    side.history->addObject(side.path ? side.path.get() : NSTR(""));
    side.pushHistory = false;
}

void ZVFXController::updateItems(Side& side, NString* path, NArray* entries)
{
    recordHistory(side);
    side.path = path;
    auto items = NMutableArray::array();
    // Folders often hold many files of one size: each size is formatted once.
    std::unordered_map<uint64_t, NSmartPtr<NString>> sizeTexts;
    for (uint64_t i = 0; entries && i < entries->count(); ++i) {
        auto* entry = queryInterfaceAs<ZVPFileDirEntry>(entries->objectAtIndex(i).get());
        // Hidden entries get no row at all, so row numbers count the shown entries only.
        if (entry == nullptr || (!m_showHidden && entry->hidden()))
            continue;
        // A link with a valid target counts as what it points to, so a link to a folder sorts and
        // opens as a folder. A broken link stays a link. "type" below keeps the entry's own kind
        // in both cases.
        const uint8_t kind = entry->kind() == ZVPFileDirEntry::kSymbolicLink && entry->linkTargetValid()
            ? entry->linkTargetKind()
            : entry->kind();
        const bool isDir = kind == ZVPFileDirEntry::kDirectory;
        auto row = NMutableDictionary::dictionary();
        row->setObject(entry->name(), NSTR("name"));
        row->setObject(NNumber::numberWithInt(entry->kind()).get(), NSTR("type"));
        row->setObject(NNumber::numberWithInt64(entry->size()).get(), NSTR("size"));
        NSmartPtr<NString> sizeText = NSTR("");
        // A negative size is shown as an empty text. Folders start empty as well and get a size
        // from updateStats().
        if (!isDir && entry->size() >= 0) {
            NSmartPtr<NString>& known = sizeTexts[static_cast<uint64_t>(entry->size())];
            if (!known)
                known = ZVRemoteConnectionInfo::sizeString(static_cast<uint64_t>(entry->size()));
            sizeText = known;
        }
        row->setObject(sizeText.get(), NSTR("sizeString"));
        row->setObject(NNumber::numberWithBool(isDir).get(), NSTR("isDir"));
        // A missing date leaves the key out, and the sort by date puts such rows last.
        if (entry->creationDate())
            row->setObject(entry->creationDate(), NSTR("creationDate"));
        if (entry->modificationDate())
            row->setObject(entry->modificationDate(), NSTR("modificationDate"));
        items->addObject(row.get());
    }
    side.items = items;
    presentItems(side);
}

void ZVFXController::showShares(Side& side)
{
    recordHistory(side);
    side.path = nullptr;
    auto items = NMutableArray::array();
    for (uint64_t index = 0; side.shares && index < side.shares->count(); ++index) {
        ZVPFileClientShare* share = shareAt(side, index);
        if (share == nullptr)
            continue;
        NSmartPtr<NString> name = share->name() ? NSmartPtr<NString>(share->name()) : NSmartPtr<NString>(NSTR(""));
        // A special folder shows where it lies: "Documents" at "/srv/docs" becomes "Documents
        // (/srv/docs)". Volumes, and names equal to the native path, stay as they are.
        if (!(share->flags() & ZVPFileClientShare::kConfigured) && !name->isEqual(share->nativePath()))
            name = text(stdOf(name.get()) + " (" + stdOf(share->nativePath()) + ")");
        auto row = NMutableDictionary::dictionary();
        // Share rows have the same keys as folder rows, so the view and the queries treat both
        // alike; isDir is true, since a share can be opened.
        row->setObject(NNumber::numberWithInt(0).get(), NSTR("type"));
        row->setObject(NNumber::numberWithInt64(-1).get(), NSTR("size"));
        row->setObject(NSTR(""), NSTR("sizeString"));
        row->setObject(NNumber::trueNumber().get(), NSTR("isDir"));
        row->setObject(name.get(), NSTR("name"));
        // The position in side.shares, which pathOfRow() and down() need once the rows are sorted.
        row->setObject(NNumber::numberWithUnsignedInt64(index).get(), NSTR("shareIndex"));
        row->setObject(NNumber::numberWithUnsignedInt(share->flags()).get(), NSTR("shareFlags"));
        row->setObject(share->nativePath() ? share->nativePath() : NSTR(""), NSTR("shareNativePath"));
        items->addObject(row.get());
    }
    side.items = items;
    presentItems(side);
}

void ZVFXController::presentItems(Side& side)
{
    sortItems(side);
    // A path to select, left by up(), a new folder or a rename, takes precedence over the
    // remembered names and applies to one listing.
    if (!side.selectPath) {
        sendItems(side, rowsOfNames(side, side.rememberedNames.get()).get(), true);
        return;
    }
    auto selected = NMutableIndexSet::indexSet();
    // In a folder only a row of the path's last name can match: the paths of the others are never built.
    NSmartPtr<NString> last = side.path ? side.selectPath->lastPathComponent() : nullptr;
    for (uint64_t row = 0; row < side.items->count(); ++row) {
        if (last && !last->isEqual(nameOf(rowAt(side, row)).get()))
            continue;
        NSmartPtr<NString> path = pathOfRow(side, row);
        if (path && path->isEqual(side.selectPath.get()))
            selected->addIndex(row);
    }
    // Cleared before the rows go out, so that the next listing falls back to the remembered names.
    side.selectPath = nullptr;
    sendItems(side, selected.get(), true);
}

void ZVFXController::sortItems(Side& side)
{
    // Which comparator applies follows from the path, so callers have to set side.path before they
    // sort.
    const bool isShares = !side.path;
    const SortBy by = sortByOf(side.sortKey.get());
    std::vector<SortKey> keys;
    keys.reserve(side.items->count());
    for (uint64_t row = 0; row < side.items->count(); ++row) {
        if (NMutableDictionary* item = rowAt(side, row))
            keys.push_back(sortKeyOf(item, isShares, by));
    }
    // The folded texts side by side in one buffer: a sort of many rows reads them far less scattered.
    std::u16string folded;
    std::vector<std::pair<size_t, size_t>> names(keys.size()), natives(keys.size());
    // Returns offsets and not views, because the buffer may move while it grows. The names "B.txt"
    // and "a" give the buffer "b.txta" with the spans (0, 5) and (5, 1).
    const auto append = [&folded](const NString* text) {
        const size_t at = folded.size();
        if (text)
            folded += NStringMapCase(text->view(), NStringCaseMapping::Fold);
        return std::pair<size_t, size_t>(at, folded.size() - at);
    };
    for (size_t i = 0; i < keys.size(); ++i) {
        names[i] = append(keys[i].name);
        natives[i] = append(keys[i].nativePath);
    }
    // The views are made once the buffer has its final length; nothing may be appended after this.
    for (size_t i = 0; i < keys.size(); ++i) {
        keys[i].foldedName = std::u16string_view(folded).substr(names[i].first, names[i].second);
        keys[i].foldedNativePath = std::u16string_view(folded).substr(natives[i].first, natives[i].second);
    }
    const bool ascending = side.ascending;
    if (!isShares) {
        // Stable, so rows that compare equal, such as files of one size, keep the order they had
        // before.
        std::stable_sort(keys.begin(), keys.end(),
            [by, ascending](const SortKey& a, const SortKey& b) { return compareFolderRows(a, b, by, ascending) < 0; });
    } else {
        std::stable_sort(keys.begin(), keys.end(),
            [ascending](const SortKey& a, const SortKey& b) { return compareShareRows(a, b, ascending) < 0; });
    }
    auto sorted = NMutableArray::array();
    for (const SortKey& key : keys)
        sorted->addObject(key.row);
    // The old array is released here, after sorted has taken the rows that the keys point to.
    side.items = sorted;
}

NSmartPtr<NIndexSet> ZVFXController::rowsOfNames(const Side& side, NArray* names) const
{
    auto selected = NMutableIndexSet::indexSet();
    if (names == nullptr || names->count() == 0)
        return selected;
    // A set answers each row's lookup directly, so a large selection in a large folder takes one
    // pass. Names no longer in the folder simply select nothing.
    auto wanted = NMutableSet::set();
    wanted->addObjectsFromArray(names);
    for (uint64_t row = 0; row < side.items->count(); ++row) {
        NSmartPtr<NString> name = nameOf(rowAt(side, row));
        if (name && wanted->containsObject(name.get()))
            selected->addIndex(row);
    }
    return selected;
}

void ZVFXController::rememberSelection(Side& side)
{
    auto names = NMutableArray::array();
    for (uint64_t row : indexesOf(side.selection.get())) {
        // A selected row past the end of the current rows is skipped.
        if (NMutableDictionary* item = rowAt(side, row))
            names->addObject(nameOf(item).get());
    }
    side.rememberedNames = names;
}

void ZVFXController::sendItems(Side& side, NIndexSet* rows, bool shouldScroll)
{
    if (side.isLocal)
        m_companion->updateLocalItems(rows, shouldScroll);
    else
        m_companion->updateRemoteItems(rows, shouldScroll);
}

void ZVFXController::sendItem(Side& side, uint64_t row)
{
    if (side.isLocal)
        m_companion->updateLocalItem(row);
    else
        m_companion->updateRemoteItem(row);
}

void ZVFXController::pathSelectorEntries(
    const Side& side, std::vector<NSmartPtr<NString>>& texts, std::vector<NSmartPtr<NString>>& paths) const
{
    // texts and paths grow in step, so one index serves both; the null path stands for the shares
    // list.
    texts.push_back(localizedText("All shares", "[Desktop] FT - shares selector"));
    paths.push_back(nullptr);
    if (!side.path)
        return;
    ZVPFileClientShare* share = currentShare(side);
    if (share) {
        texts.push_back(share->nativePath() ? NSmartPtr<NString>(share->nativePath()) : NSmartPtr<NString>(NSTR("")));
        paths.push_back(share->path());
    }
    // For the share "/srv/data" and the folder "/srv/data/in/new" the entries are "All shares",
    // the share, "/srv/data/in" and "/srv/data/in/new". "/" and "/srv" lie above the share and are
    // left out.
    NSmartPtr<NMutableArray> components = side.path->pathComponents();
    NSmartPtr<NString> accumulated = NSTR("");
    for (uint64_t i = 0; components && i < components->count(); ++i) {
        auto* component = queryInterfaceAs<NString>(components->objectAtIndex(i).get());
        accumulated = accumulated->stringByAppendingPathComponent(component);
        // Entries at or above the share stand for the share's own entry.
        if (share && atOrAboveShare(accumulated.get(), share->path()))
            continue;
        // The shown text uses the side's separator, while the path for navigation keeps the
        // internal form.
        texts.push_back(accumulated->pathWithSeparator(side.separator.get()));
        paths.push_back(accumulated);
    }
}

NSmartPtr<NArray> ZVFXController::pathComponents(bool isLocal) const
{
    std::vector<NSmartPtr<NString>> texts;
    std::vector<NSmartPtr<NString>> paths;
    pathSelectorEntries(isLocal ? m_local : m_remote, texts, paths);
    auto out = NMutableArray::array();
    for (const auto& entry : texts)
        out->addObject(entry.get());
    return out;
}

// ---- statistics and icons ----

void ZVFXController::updateStats(Side& side, NDictionary* statistics)
{
    // Statistics can still arrive after the side has gone back to the shares list, where no row
    // matches them.
    if (!side.path || statistics == nullptr)
        return;
    for (uint64_t row = 0; row < side.items->count(); ++row) {
        NMutableDictionary* item = rowAt(side, row);
        // The statistics are keyed by full path, so results for a folder left meanwhile match no
        // row here.
        NSmartPtr<NString> path = joinPath(side.path.get(), nameOf(item).get());
        auto stats = path ? statistics->objectForKeyAs<NDictionary>(path.get()) : nullptr;
        if (!stats)
            continue;
        item->setObject(NNumber::numberWithBool(stats->boolForKey(NSTR("isRunning"))).get(), NSTR("isSizeNotReady"));
        auto bytes = stats->numberForKey(NSTR("bytes"));
        // A status other than 0 blanks the size text instead of showing a sum that may be
        // incomplete.
        if (stats->intForKey(NSTR("status")) != 0) {
            item->setObject(NSTR(""), NSTR("sizeString"));
        } else if (bytes) {
            item->setObject(NNumber::numberWithUnsignedInt64(bytes->unsignedInt64Value()).get(), NSTR("dirSize"));
            item->setObject(ZVRemoteConnectionInfo::sizeString(bytes->unsignedInt64Value()).get(), NSTR("sizeString"));
        }
    }
    // Sizes coming in can change the order, so the rows are sorted again at each update; the
    // selection follows by name, and the view is told not to scroll.
    rememberSelection(side);
    sortItems(side);
    sendItems(side, rowsOfNames(side, side.rememberedNames.get()).get(), false);
}

void ZVFXController::requestIcon(uint64_t row, bool isLocal)
{
    Side& side = isLocal ? m_local : m_remote;
    NSmartPtr<NString> path = pathOfRow(side, row);
    if (!path)
        return;
    // The view may ask for the same icon again while the first request is still running; the
    // waiting task then serves both.
    for (uint64_t i = 0; i < m_tasks->count(); ++i) {
        auto* icon = queryInterfaceAs<ZVFXGetIconTask>(m_tasks->objectAtIndex(i).get());
        if (icon && icon->isLocal() == isLocal && path->isEqual(icon->path()))
            return;
    }
    auto task = nMake<ZVFXGetIconTask>(isLocal, filesOf(side), side.separator.get(), path.get());
    // Noted before addTask() starts the task, since applyIcon() looks for the row when the task
    // finishes.
    m_iconRows[task.get()] = row;
    addTask(side, task.get());
}

void ZVFXController::applyIcon(Side& side, ZVFXGetIconTask* task)
{
    bool found = false;
    uint64_t last = 0;
    // The row it was asked for still holds the path unless the listing changed meanwhile: then the rows are
    // searched, so that scrolling through a large folder does not cost a search per icon.
    auto hint = m_iconRows.find(task);
    if (hint != m_iconRows.end()) {
        const uint64_t row = hint->second;
        // A hint serves once, and the path check below tells whether the row still shows the same
        // item.
        m_iconRows.erase(hint);
        NSmartPtr<NString> path = pathOfRow(side, row);
        if (path && path->isEqual(task->path())) {
            rowAt(side, row)->setObject(NNumber::numberWithInt64(task->cacheID()).get(), NSTR("iconCacheID"));
            sendItem(side, row);
            if (task->iconData())
                m_companion->newIcon(task->iconData(), task->cacheID(), side.isLocal);
            return;
        }
    }
    for (uint64_t row = 0; row < side.items->count(); ++row) {
        NSmartPtr<NString> path = pathOfRow(side, row);
        if (!path || !path->isEqual(task->path()))
            continue;
        rowAt(side, row)->setObject(NNumber::numberWithInt64(task->cacheID()).get(), NSTR("iconCacheID"));
        found = true;
        last = row;
    }
    if (found)
        sendItem(side, last);
    // Passed on even if no row has the path any more: the icon is filed under its cache id, not
    // under a row.
    if (task->iconData())
        m_companion->newIcon(task->iconData(), task->cacheID(), side.isLocal);
}

// ---- tasks ----

void ZVFXController::addTask(Side& side, ZVFXTask* task)
{
    NSmartPtr<ZVFXTask> keep(task);
    // The task is listed and its handlers are attached before start(), so that a state change
    // raised within start() is not missed.
    m_tasks->addObject(task);
    if (side.isLocal) {
        // The callbacks carry no side, so each side has handlers of its own.
        task->onStateChanged.add(this, &ZVFXController::localTaskStateChanged);
        task->onEvent.add(this, &ZVFXController::localTaskEvent);
    } else {
        task->onStateChanged.add(this, &ZVFXController::remoteTaskStateChanged);
        task->onEvent.add(this, &ZVFXController::remoteTaskEvent);
    }
    task->start();
}

void ZVFXController::removeTask(ZVFXTask* task)
{
    task->onStateChanged.removeTarget(this);
    task->onEvent.removeTarget(this);
    // The key is the task's bare address, which a later task could receive again along with this
    // row.
    m_iconRows.erase(task);
    m_tasks->removeObject(task);
}

void ZVFXController::taskStateChanged(Side& side, ZVFXTask* task)
{
    // removeTask() may drop the last other reference, while the task is still used after it.
    NSmartPtr<ZVFXTask> keep(task);
    NLog(kTag, this, kDebug, "%s task state changed: %N, isFinished %d, state %d.", sideName(side), task,
        task->finished() ? 1 : 0, task->state());
    auto* stats = queryInterfaceAs<ZVFXStatsTask>(task);
    // Unfinished tasks report progress only: running folder counts update the sizes, and the side
    // stays busy.
    if (!task->finished()) {
        if (stats)
            updateStats(side, stats->statistics());
        m_companion->updateTasks();
        return;
    }
    auto* shares = queryInterfaceAs<ZVFXSharesTask>(task);
    auto* browse = queryInterfaceAs<ZVFXBrowseDirTask>(task);
    const bool controlsDue = shares || browse;
    // Cleared on failure too, or the pane would stay locked after a folder that could not be
    // listed.
    if (controlsDue)
        side.busy = false;
    if (shares) {
        if (task->state() == ZVFXTask::kStateSuccess) {
            side.shares = shares->shares();
            showShares(side);
        } else {
            NLog(kTag, this, kNLogWarn, "failed to get shares, terminating.");
            // Without the shares there is nothing to browse, so this failure goes to
            // failWithMessage(), whereas a failed folder listing leaves the old rows in place.
            m_companion->failWithMessage(
                localizedText("Failed to get the shares list.", "[Desktop] FT - error message").get());
        }
    } else if (browse) {
        if (task->state() == ZVFXTask::kStateSuccess)
            updateItems(side, browse->path(), browse->entries());
    } else if (auto* icon = queryInterfaceAs<ZVFXGetIconTask>(task)) {
        applyIcon(side, icon);
    } else if (auto* create = queryInterfaceAs<ZVFXCreateDirTask>(task)) {
        // Listed again whatever the outcome; if the folder was not made, no row matches the path
        // and nothing is selected.
        side.selectPath = create->path();
        updateDir(side);
    } else if (queryInterfaceAs<ZVFXDeleteItemsTask>(task)) {
        // Also after a failure, as some of the items may be gone by then.
        updateDir(side);
    } else if (auto* rename = queryInterfaceAs<ZVFXRenameTask>(task)) {
        if (task->state() == ZVFXTask::kStateSuccess) {
            side.selectPath = rename->destination();
            updateDir(side);
        }
    } else if (stats) {
        updateStats(side, stats->statistics());
        // A newer count may have taken this one's place in the side; that one must stay.
        if (side.statsTask.get() == stats)
            side.statsTask = nullptr;
    } else if (auto* session = queryInterfaceAs<ZVFXSessionTask>(task)) {
        sessionFinished(session);
    }
    // sessionFinished() may have removed the task already, hence the second test.
    if (!task->keepWhenFinished() && m_tasks->containsObject(task))
        removeTask(task);
    // Follows the handling above, so that the controls are set from the new path, rows and busy
    // flag.
    if (controlsDue)
        m_companion->updateControls();
    m_companion->updateTasks();
}

void ZVFXController::sessionFinished(ZVFXSessionTask* task)
{
    // A session started on the local side writes to the remote one and the other way round, so the
    // folder listed again is the one on the receiving side.
    if (task->isLocal() && m_remote.path)
        updateDir(m_remote);
    if (!task->isLocal() && m_local.path)
        updateDir(m_local);
    if (task == m_quickLookTransfer.get()) {
        if (task->state() == ZVFXTask::kStateSuccess) {
            m_companion->quickLookFilesReady(m_quickLookPaths.get());
            // Removed here even if the task would be kept when finished, because a transfer made
            // only for a preview has served its purpose. A failed one is left to the caller's
            // rule.
            removeTask(task);
        }
        // Reset after a failure too, so that the next preview starts afresh.
        m_quickLookTransfer = nullptr;
        m_quickLookPaths = nullptr;
    } else if (task == m_openTransfer.get()) {
        if (task->state() == ZVFXTask::kStateSuccess) {
            m_companion->openFiles(m_openPaths.get());
            removeTask(task);
        }
        m_openTransfer = nullptr;
        m_openPaths = nullptr;
    }
}

void ZVFXController::localTaskEvent(ZVFXTask*, NString* event)
{
    // The local side's texts only go to the log: the event log tells what the remote computer did.
    NLog(kTag, this, kDebug, "local event: %N.", event);
}

void ZVFXController::remoteTaskEvent(ZVFXTask*, NString* event)
{
    appendEvent(event);
}

void ZVFXController::appendEvent(NString* event)
{
    NSmartPtr<NDate> now = NDate::date();
    NSmartPtr<NString> stamp = m_dateFormatter ? m_dateFormatter->stringFromDate(now.get()) : now->description();
    auto entry = NMutableDictionary::dictionary();
    entry->setObject(now.get(), NSTR("timestamp"));
    entry->setObject(event ? event : NSTR(""), NSTR("text"));
    // The finished line is stored with the entry, so that eventsText() only has to join them.
    entry->setObject(
        text(std::string("[").append(stdOf(stamp.get())).append("] ").append(stdOf(event))).get(), NSTR("logLine"));
    m_events->addObject(entry.get());
    if (m_eventTimer)
        return;
    // The first event is announced at once and starts a repeating timer; those that follow wait
    // for its next tick. Three events in quick succession cause two updates: one with the first,
    // and one at the tick for the other two.
    m_eventTimer
        = NTimer::timer(NSelectorMake(this, &ZVFXController::eventTimerFired).get(), true, nullptr, kEventInterval);
    m_notifiedEventCount = m_events->count();
    m_companion->updateEvents();
}

void ZVFXController::eventTimerFired(NTimer* timer)
{
    // A call from a timer that has been replaced or dropped is ignored.
    if (timer != m_eventTimer.get())
        return;
    if (m_events->count() != m_notifiedEventCount) {
        m_notifiedEventCount = m_events->count();
        m_companion->updateEvents();
        return;
    }
    // A tick without new events ends the timer, and the next event is again announced at once.
    m_eventTimer->invalidate();
    m_eventTimer = nullptr;
}

NSmartPtr<NString> ZVFXController::eventsText() const
{
    std::string out;
    for (uint64_t i = 0; i < m_events->count(); ++i) {
        auto* entry = queryInterfaceAs<NDictionary>(m_events->objectAtIndex(i).get());
        // The separator goes between the lines, so the text does not end with an empty one.
        if (i > 0)
            out += "\r\n";
        out += stdOf(entry ? entry->stringForKey(NSTR("logLine")).get() : nullptr);
    }
    return text(out);
}

// ---- queries ----

bool ZVFXController::selectionActionable(const Side& side) const
{
    // Needs an open folder: a selected share does not count here, while it does for
    // selectionIdle().
    return side.path && side.selection->count() > 0 && !side.busy;
}

bool ZVFXController::selectionIdle(const Side& side) const
{
    return side.selection->count() > 0 && !side.busy;
}

bool ZVFXController::singleSelectedIsDir(const Side& side) const
{
    if (side.selection->count() != 1)
        return false;
    // The index comes from the view and may lie past the current rows; rowAt() then gives null and
    // the answer is false.
    NMutableDictionary* item = rowAt(side, side.selection->firstIndex());
    return item && boolOf(item, NSTR("isDir"));
}

bool ZVFXController::canSend() const
{
    // A transfer needs a folder open on both sides, one as source and one as destination.
    return m_local.path && m_remote.path && m_local.selection->count() > 0 && !m_local.busy && !m_remote.busy;
}

bool ZVFXController::canReceive() const
{
    return m_local.path && m_remote.path && !m_remote.busy && m_remote.selection->count() > 0;
}

bool ZVFXController::remoteCanDrop(int64_t row) const
{
    if (m_remote.busy)
        return false;
    // A negative row means a drop on the list as a whole, which needs an open folder as its
    // target. A drop on a row needs a folder there; rows of the shares list qualify, as
    // showShares() marks them as folders.
    if (row < 0)
        return m_remote.path != nullptr;
    NMutableDictionary* item = rowAt(m_remote, static_cast<uint64_t>(row));
    return item && boolOf(item, NSTR("isDir"));
}
