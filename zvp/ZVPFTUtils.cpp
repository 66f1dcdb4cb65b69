#include "zvp/ZVPFTUtils.h"

#include "CvShared/NLogger.h"
#include "CvShared/NResult.h"
#include "CvShared/NThread.h"
#include "zvp/ZVPFileMessages.h"
#include "zvp/ZVPFileTree.h"

namespace {
constexpr const char* kTag = "ZVPFTUtils";

// Over the Linux layer with plain byte paths: one look at each item; a link is counted and never
// followed, so the look that does not follow it also answers for files and folders.
int32_t walk(const std::string& path, ZVPFTUtilsStats* stats, std::string* lastPath, MZVPFileCancellator* cancellator,
    MZVPFTUtilsStatsProgress* progress)
{
    uint64_t size = 0;
    const ZVPFileLocal::ItemKind kind = ZVPFileLocal::itemKind(path, &size);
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
    const std::string prefix = path.empty() || path.back() == '/' ? path : path + "/";
    const int32_t result = ZVPFileLocal::eachName(path, [&](const std::string& name) -> int32_t {
        if (cancellator && cancellator->isCancelled())
            return kNResultCancelled;
        return walk(prefix + name, stats, lastPath, cancellator, progress);
    });
    if (result < 0) {
        if (result != kNResultCancelled && *lastPath == path)
            NLog(kTag, nullptr, kNLogInfo, "attributes retrieving error: %s", NResultText(result));
        return result;
    }
    ++stats->folders;
    return kNResultOK;
}
} // namespace

namespace ZVPFTUtils {

int32_t pathStats(NString* path, ZVPFTUtilsStats* stats, NSmartPtr<NString>* lastPath, MZVPFileCancellator* cancellator)
{
    if (path == nullptr)
        return kNResultFail;
    auto* progress = cancellator ? queryInterfaceAs<MZVPFTUtilsStatsProgress>(cancellator) : nullptr;
    std::string last;
    const int32_t result = walk(path->stdString(), stats, &last, cancellator, progress);
    *lastPath = NString::stringWithStdString(last);
    return result;
}

int32_t pathListStats(
    NArray* paths, ZVPFTUtilsStats* stats, NSmartPtr<NString>* lastPath, MZVPFileCancellator* cancellator)
{
    for (uint64_t index = 0; paths && index < paths->count(); ++index) {
        if (cancellator && cancellator->isCancelled())
            return kNResultCancelled;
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
    if (begin == end || name == "." || name == "..")
        return false;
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
