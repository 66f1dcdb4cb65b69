#include "clipboard/ZVPClipboardFileIndexator.h"

#include <optional>
#include <vector>

#include "CvShared/core/NDate.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "clipboard/ZVFileContract.h"
#include "clipboard/ZVFileIdentity.h"

namespace {

constexpr const char* kTag = "ZVPFCIndex";
// Folders this many levels below a proposed folder are listed but not walked.
constexpr size_t kMaxWalkDepth = 64;

NString* const kPathKey = NSTR("path");
NString* const kIsDirectoryKey = NSTR("is_dir");
NString* const kIsSymbolicLinkKey = NSTR("is_sym");
NString* const kDestinationKey = NSTR("dest");
NString* const kSizeKey = NSTR("size");

// A folder still to list, with the folders on its own path from the proposed one down to itself.
struct PendingFolder {
    NSmartPtr<NString> path;
    std::vector<ZVFileIdentity> lineage;
};

NSmartPtr<NString> entryPath(NObject* entry)
{
    NSmartPtr<NObject> object(entry);
    if (auto path = object.as<NString>())
        return path;
    if (auto folder = object.as<NDictionary>())
        return folder->stringObjectForKey(kPathKey);
    return nullptr;
}

NSmartPtr<NString> forwardSlashes(const NString* path)
{
    return path->stringByReplacingOccurrencesOfString(NSTR("\\"), NSTR("/"));
}

uint64_t separatorCount(const NString* path)
{
    uint64_t count = 0;
    for (char16_t unit : path->view())
        count += unit == u'/' || unit == u'\\';
    return count;
}

NSmartPtr<NMutableDictionary> folderEntry(NString* path)
{
    auto entry = NMutableDictionary::dictionary();
    entry->setObject(path, kPathKey);
    entry->setObject(NNumber::trueNumber(), kIsDirectoryKey);
    return entry;
}

bool stopSeen(const std::atomic<bool>* stop)
{
    return stop != nullptr && stop->load();
}

// Calls the function with the path and index of every entry in order, testing the stop flag before each; false when
// stopped.
template <class Function> bool forEachEntryPath(const NArray* entries, const std::atomic<bool>* stop, Function function)
{
    for (uint64_t i = 0; i < entries->count(); ++i) {
        if (stopSeen(stop))
            return false;
        if (auto path = entryPath(entries->rawObjectAtIndex(i)))
            function(path.get(), i);
    }
    return true;
}

// The proposal with every file, folder and link below its folders, each folder before its contents.
// Each entry found by the walk has its look at itself kept in statuses, at its index, for the contract.
int32_t expandProposal(const NArray* proposal, const std::atomic<bool>* stop, NFileManager* files,
    NSmartPtr<NMutableArray>& entries, std::vector<std::optional<ZVFileEntryStatus>>& statuses)
{
    entries = NMutableArray::arrayWithArray(proposal);
    statuses.assign(size_t(entries->count()), std::nullopt);
    std::vector<PendingFolder> stack;
    for (uint64_t i = 0; i < proposal->count(); ++i) {
        if (stopSeen(stop))
            return kNResultCancelled;
        auto folder = proposal->objectAtIndex(i).as<NDictionary>();
        auto path = folder ? folder->stringObjectForKey(kPathKey) : nullptr;
        if (!path)
            continue;
        ZVFileIdentity identity;
        std::vector<ZVFileIdentity> lineage;
        if (ZVFileIdentityOfPath(path, identity))
            lineage.push_back(identity);
        stack.push_back({ path, std::move(lineage) });
    }
    while (!stack.empty()) {
        if (stopSeen(stop))
            return kNResultCancelled;
        PendingFolder folder = std::move(stack.back());
        stack.pop_back();
        auto names = files->contentsOfDirectoryAtPath(folder.path, nullptr);
        for (uint64_t i = 0; names && i < names->count(); ++i) {
            auto name = names->objectAtIndex(i).as<NString>();
            if (!name)
                continue;
            auto path = folder.path->stringByAppendingPathComponent(name);
            // One look at the entry itself; a link's target is looked at as well.
            ZVFileEntryStatus status;
            if (!ZVFileEntryStatusOfPath(path, status))
                continue;
            bool isDirectory = status.isDirectory;
            if (status.isSymbolicLink && !files->fileExistsAtPath(path, true, &isDirectory))
                continue;
            statuses.push_back(status);
            if (!isDirectory) {
                entries->addObject(path);
                continue;
            }
            entries->addObject(folderEntry(path));
            // A link back to a folder on its own path would make the walk endless: it is listed, not walked.
            ZVFileIdentity identity;
            if (!ZVFileIdentityOfPath(path, identity) || folder.lineage.size() >= kMaxWalkDepth)
                continue;
            bool cycle = false;
            for (const auto& ancestor : folder.lineage)
                cycle = cycle || ancestor == identity;
            if (cycle)
                continue;
            std::vector<ZVFileIdentity> lineage = folder.lineage;
            lineage.push_back(identity);
            stack.push_back({ path, std::move(lineage) });
        }
    }
    return kNResultOK;
}

NSmartPtr<NDate> dateOf(int64_t seconds, uint32_t nanoseconds)
{
    return NDate::dateWithTimeIntervalSince1970(double(seconds) + nanoseconds / 1e9);
}

// The contract entry of one item: null when the item is left out. One look at the entry itself answers for
// everything but a link, whose target is looked at as well.
NSmartPtr<NMutableDictionary> contractEntry(const NString* path, const NString* relative,
    const std::optional<ZVFileEntryStatus>& known, NFileManager* files, const char* tag)
{
    ZVFileEntryStatus status;
    if (known)
        status = *known;
    else if (!ZVFileEntryStatusOfPath(path, status))
        return nullptr;
    auto entry = NMutableDictionary::dictionary();
    if (status.isSymbolicLink) {
        bool isDirectory = false;
        if (!files->fileExistsAtPath(path, true, &isDirectory))
            return nullptr;
        if (isDirectory)
            return folderEntry(const_cast<NString*>(relative));
        NSmartPtr<NString> destination;
        if (files->destinationOfSymbolicLinkAtPath(path, destination) < 0 || !destination)
            return nullptr;
        entry->setObject(NNumber::trueNumber(), kIsSymbolicLinkKey);
        entry->setObject(const_cast<NString*>(relative), kPathKey);
        entry->setObject(destination, kDestinationKey);
        return entry;
    }
    if (status.isDirectory)
        return folderEntry(const_cast<NString*>(relative));
    NSmartPtr<NFileHandle> handle;
    if (files->openForReading(path, handle) < 0 || !handle) {
        NLog(tag, nullptr, kNLogDebug, "Failed to open file path: %N", path);
        return nullptr;
    }
    int64_t size = handle->seekToEndOfFile();
    handle->closeFile();
    entry->setObject(NNumber::numberWithInt64(size < 0 ? -1 : size), kSizeKey);
    entry->setObject(const_cast<NString*>(relative), kPathKey);
    entry->setObject(
        dateOf(status.modificationSeconds, status.modificationNanoseconds), kNFileManagerFileModificationDate);
    if (status.hasCreation)
        entry->setObject(dateOf(status.creationSeconds, status.creationNanoseconds), kNFileManagerFileCreationDate);
    entry->setObject(NNumber::numberWithUnsignedInt(status.mode), kNFilePosixPermissions);
    return entry;
}

} // namespace

int32_t ZVBuildFileContract(
    const NArray* proposal, const NString* root, const std::atomic<bool>* stop, const char* tag, NSmartPtr<NData>& out)
{
    out = nullptr;
    if (proposal == nullptr)
        return kNResultInvalidArguments;
    auto files = NFileManager::defaultManager();
    NSmartPtr<NMutableArray> entries;
    std::vector<std::optional<ZVFileEntryStatus>> statuses;
    if (expandProposal(proposal, stop, files, entries, statuses) != kNResultOK)
        return kNResultCancelled;

    NSmartPtr<NString> nativeRoot;
    uint64_t fewest = UINT64_MAX;
    bool walked = forEachEntryPath(entries, stop, [&](NString* path, uint64_t) {
        auto parent = path->stringByDeletingLastPathComponent();
        uint64_t depth = separatorCount(parent);
        if (depth < fewest) {
            fewest = depth;
            nativeRoot = parent;
        }
    });
    if (!walked)
        return kNResultCancelled;
    uint64_t rootLength = nativeRoot ? nativeRoot->length() : 0;

    auto paths = NMutableArray::array();
    walked = forEachEntryPath(entries, stop, [&](NString* path, uint64_t index) {
        NLog(tag, nullptr, kNLogDebug, "processing path [%N].", path);
        auto relative = forwardSlashes(
            path->length() > rootLength ? path->substringFromIndex(rootLength) : NSmartPtr<NString>(path));
        if (auto entry = contractEntry(path, relative, statuses[size_t(index)], files, tag))
            paths->addObject(entry);
    });
    if (!walked)
        return kNResultCancelled;
    if (paths->count() == 0)
        return kNResultFail;
    auto contract = NMutableDictionary::dictionary();
    contract->setObject(paths, NSTR("paths"));
    if (nativeRoot)
        contract->setObject(forwardSlashes(nativeRoot), NSTR("native_root"));
    if (root != nullptr)
        contract->setObject(forwardSlashes(root), NSTR("root"));
    NSmartPtr<NData> data = NPropertyListWriter::binaryData(contract);
    if (!data)
        return kNResultFail;
    ZVProducedContracts::note(data);
    out = data;
    return kNResultOK;
}

NSmartPtr<NData> ZVClipboard::fileContractDataForPaths(const NArray* paths, const NString* root)
{
    NSmartPtr<NData> data;
    ZVBuildFileContract(paths, root, nullptr, "ZVClipboard", data);
    return data;
}

ZVPClipboardFileIndexator::ZVPClipboardFileIndexator(
    MZVPClipboardFileIndexatorDelegate* delegate, ZVClipboard* clipboard)
    : m_delegate(delegate)
    , m_clipboard(clipboard)
{
    NRecursiveLock lock(m_mutex);
    m_thread = NThread::threadWithSelector(NSelector::withFunction([this] { run(); }), "FileIndexatorThread", false);
    if (m_thread)
        m_thread->start();
}

ZVPClipboardFileIndexator::~ZVPClipboardFileIndexator()
{
    stop();
}

void ZVPClipboardFileIndexator::stop()
{
    if (!m_stopped.exchange(true)) {
        m_stopRequested = true;
        if (m_thread) {
            m_thread->cancel();
            m_thread->join();
        }
    }
    NRecursiveLock lock(m_mutex);
    m_clipboard = nullptr;
    m_delegate = nullptr;
}

void ZVPClipboardFileIndexator::run()
{
    NSmartPtr<ZVClipboard> clipboard;
    NSmartPtr<MZVPClipboardFileIndexatorDelegate> delegate;
    {
        NRecursiveLock lock(m_mutex);
        clipboard = m_clipboard;
        delegate = m_delegate;
    }
    NLog(kTag, this, kNLogDebug, "Clipboard indexing start: %p", static_cast<void*>(clipboard.get()));
    NSmartPtr<NData> data;
    int32_t result = kNResultFail;
    NSmartPtr<NArray> proposal = clipboard ? clipboard->fileContractProposal() : nullptr;
    if (!proposal)
        result = kNResultInvalidArguments;
    else
        result = ZVBuildFileContract(proposal, nullptr, &m_stopRequested, kTag, data);
    if (result == kNResultCancelled)
        NLog(kTag, this, kNLogDebug, "Clipboard indexing cancelled: %p", static_cast<void*>(clipboard.get()));
    else
        NLog(kTag, this, kNLogDebug, "Clipboard indexing result: %d", result);
    if (delegate)
        delegate->indexingFinished(data, result);
}
