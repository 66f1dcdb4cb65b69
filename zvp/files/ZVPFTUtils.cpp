/*
 * Counts file trees by walking them depth first, and checks that a name is one plain file name.
 * pathListStats calls pathStats for each path; that looks at the starting item and gives it to
 * Walk, which calls itself for the entries of an open folder. The counts are added to the caller's
 * struct and not reset here, so several paths share one total. A negative result ends the walk and
 * goes up unchanged.
 */
#include "zvp/files/ZVPFTUtils.h"

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"
#include "CvShared/threads/NThread.h"
#include "zvp/files/ZVPFileMessages.h"
#include "zvp/files/ZVPFileTree.h"

namespace {
constexpr const char* kTag = "ZVPFTUtils";

// Over the Linux layer with plain byte paths: one look at each item, relative to its open folder; a
// link is counted and never followed, so the look that does not follow it answers for files and folders.
struct Walk {
    ZVPFTUtilsStats* stats;
    std::string* lastPath;
    MZVPFileCancellator* cancellator;
    MZVPFTUtilsStatsProgress* progress;

    int32_t item(const std::string& path, ZVPFileLocal::ItemKind kind, uint64_t size, int parent, const char* name)
    {
        *lastPath = path;
        if (NThread::isCurrentThreadCancelled())
            return kNResultCancelled;
        switch (kind) {
        case ZVPFileLocal::ItemKind::kLink:
            ++stats->links;
            return kNResultOK;
        case ZVPFileLocal::ItemKind::kMissing:
            return kNResultFail;
        case ZVPFileLocal::ItemKind::kOther:
            stats->bytes += size;
            ++stats->files;
            if (progress)
                progress->report(*stats);
            return kNResultOK;
        case ZVPFileLocal::ItemKind::kFolder:
            break;
        }
        // Below the start a folder is opened by its bare name relative to the open parent; the
        // start itself has parent -1 and is opened by its full path.
        const int32_t folder = ZVPFileLocal::openFolder(parent >= 0 ? std::string(name) : path, parent);
        if (folder < 0) {
            NLog(kTag, nullptr, kNLogInfo, "attributes retrieving error: %s", NResultText(folder));
            return folder;
        }
        // "/a" becomes "/a/" while "/" stays as it is, so an entry b is reported as "/a/b" or
        // "/b".
        const std::string prefix = path.empty() || path.back() == '/' ? path : path + "/";
        const int32_t result = ZVPFileLocal::eachEntry(
            folder, [&](const char* entry, ZVPFileLocal::ItemKind entryKind, uint64_t entrySize) -> int32_t {
                if (cancellator && cancellator->isCancelled())
                    return kNResultCancelled;
                return this->item(prefix + entry, entryKind, entrySize, folder, entry);
            });
        // Closed before the result is looked at, so a walk that fails or is cancelled leaves no
        // folder open.
        ZVPFileLocal::closeFolder(folder);
        if (result < 0)
            return result;
        // Counted after its contents, so a folder whose walk broke off is missing from the counts.
        ++stats->folders;
        return kNResultOK;
    }
};
} // namespace

namespace ZVPFTUtils {

int32_t pathStats(NString* path, ZVPFTUtilsStats* stats, NSmartPtr<NString>* lastPath, MZVPFileCancellator* cancellator)
{
    if (path == nullptr)
        return kNResultFail;
    auto* progress = cancellator ? queryInterfaceAs<MZVPFTUtilsStatsProgress>(cancellator) : nullptr;
    std::string last;
    const std::string start = path->stdString();
    uint64_t size = 0;
    const ZVPFileLocal::ItemKind kind = ZVPFileLocal::itemKind(start, &size);
    const int32_t result = Walk { stats, &last, cancellator, progress }.item(start, kind, size, -1, nullptr);
    *lastPath = NString::stringWithStdString(last);
    return result;
}

int32_t pathListStats(
    NArray* paths, ZVPFTUtilsStats* stats, NSmartPtr<NString>* lastPath, MZVPFileCancellator* cancellator)
{
    for (uint64_t index = 0; paths && index < paths->count(); ++index) {
        if (cancellator && cancellator->isCancelled())
            return kNResultCancelled;
        // An entry that is not a string turns into null here, and pathStats ends the list with a
        // failure.
        auto* path = queryInterfaceAs<NString>(paths->objectAtIndex(index).get());
        if (int32_t result = pathStats(path, stats, lastPath, cancellator); result < 0)
            return result;
    }
    return kNResultOK;
}

int32_t statusForResult(int32_t result)
{
    return ZVPFileWire::statusForResult(result);
}

bool isValidFileName(const std::string& name)
{
    const auto blank = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    size_t begin = 0, end = name.size();
    while (begin < end && blank(static_cast<unsigned char>(name[begin])))
        ++begin;
    while (end > begin && blank(static_cast<unsigned char>(name[end - 1])))
        --end;
    // The trimming serves this test alone: " a " passes with its blanks, "   " does not.
    if (begin == end || name == "." || name == "..")
        return false;
    // Read as unsigned, the bytes of UTF-8 text from 0x80 up pass; as negative chars they would
    // fall below 0x20.
    for (unsigned char c : name) {
        // A NUL would cut the name short in every system call ("..\0x" is ".."); control bytes have no
        // business in a name either.
        if (c == '/' || c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

bool isValidFileName(NString* name)
{
    return name != nullptr && isValidFileName(name->stdString());
}

} // namespace ZVPFTUtils
