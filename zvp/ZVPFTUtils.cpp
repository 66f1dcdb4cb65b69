#include "zvp/ZVPFTUtils.h"

#include "CvShared/NDictionary.h"
#include "CvShared/NError.h"
#include "CvShared/NFileManager.h"
#include "CvShared/NLogger.h"
#include "CvShared/NNumber.h"
#include "CvShared/NResult.h"
#include "CvShared/NThread.h"
#include "zvp/ZVPFileMessages.h"

namespace {
constexpr const char* kTag = "ZVPFTUtils";

int32_t walk(NFileManager* manager, NString* path, ZVPFTUtilsStats* stats, NSmartPtr<NString>* lastPath,
    MZVPFileCancellator* cancellator, MZVPFTUtilsStatsProgress* progress)
{
    const bool link = manager->isSymbolicLinkAtPath(path);
    *lastPath = path;
    if (NThread::isCurrentThreadCancelled())
        return kNResultCancelled;
    if (link) {
        ++stats->links;
        return kNResultOK;
    }
    bool directory = false;
    if (!manager->fileExistsAtPath(path, true, &directory))
        return kNResultFail;
    if (!directory) {
        NSmartPtr<NError> error;
        NSmartPtr<NDictionary> attributes = manager->attributesOfItemAtPath(path, &error);
        if (!attributes) {
            const int32_t code = error ? error->code() : kNResultFail;
            NLog(kTag, nullptr, kNLogInfo, "attributes retrieving error: %s", NResultText(code));
            return code < 0 ? code : kNResultFail;
        }
        NSmartPtr<NNumber> size = attributes->numberForKey(kNFileManagerFileSize);
        stats->bytes += size ? static_cast<uint64_t>(size->int64Value()) : 0;
        ++stats->files;
        if (progress)
            progress->report(*stats);
        return kNResultOK;
    }
    NSmartPtr<NDirectoryEnumerator> enumerator;
    if (int32_t result = manager->enumeratorAtPath(path, enumerator); result < 0 || !enumerator)
        return result < 0 ? result : kNResultFail;
    while (NSmartPtr<NObject> next = enumerator->nextObject()) {
        auto* name = queryInterfaceAs<NString>(next.get());
        if (name == nullptr)
            continue;
        if (cancellator && cancellator->isCancelled())
            return kNResultCancelled;
        NSmartPtr<NString> child = path->stringByAppendingPathComponent(name);
        if (int32_t result = walk(manager, child.get(), stats, lastPath, cancellator, progress); result < 0)
            return result;
    }
    ++stats->folders;
    return kNResultOK;
}
} // namespace

namespace ZVPFTUtils {

int32_t pathStats(NString* path, ZVPFTUtilsStats* stats, NSmartPtr<NString>* lastPath, MZVPFileCancellator* cancellator)
{
    NSmartPtr<NFileManager> manager = NFileManager::defaultManager();
    if (!manager || path == nullptr)
        return kNResultFail;
    auto* progress = cancellator ? queryInterfaceAs<MZVPFTUtilsStatsProgress>(cancellator) : nullptr;
    return walk(manager.get(), path, stats, lastPath, cancellator, progress);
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
